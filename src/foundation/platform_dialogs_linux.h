// The pieces of the Linux dialogs and shell open that need no desktop: zenity argument
// vectors, reading zenity's output, and the xdg-open argument vector. The dialog functions
// of file_dialogs.h put them together with runProcess.
#pragma once

#include "foundation/file_dialogs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::desktop {

// One "--file-filter=" argument: the description (a "|" in it becomes "/", since zenity ends
// the name at the first "|"), " | ", then the patterns separated by blanks. "*.*" becomes
// "*"; the letters of other patterns match either case ("*.wav" becomes "*.[wW][aA][vV]").
std::string zenityFilter(const FileFilter& filter);

// zenity --file-selection for existing files; with `multiple`, paths come one per line.
std::vector<std::string> zenityOpenArgs(const std::string& zenity, const std::string& title,
                                        const std::vector<FileFilter>& filters, bool multiple);

// zenity --file-selection --save --confirm-overwrite with one filter for the extension and
// the suggested name (cut to 4095 bytes, never inside a UTF-8 sequence).
std::vector<std::string> zenitySaveArgs(const std::string& zenity, const std::string& title,
                                        const std::string& suggestedName,
                                        const std::string& filterDescription, const std::string& extension);

// zenity --file-selection --directory, opening inside `initialFolder` when one is given.
std::vector<std::string> zenityFolderArgs(const std::string& zenity, const std::string& title,
                                          const std::string& initialFolder);

// zenity --question asking whether an existing file may be replaced (the save dialog's own
// confirmation cannot know about an extension appended afterwards).
std::vector<std::string> zenityReplaceQuestionArgs(const std::string& zenity, const std::string& title,
                                                   const std::string& path);

// What a dialog returns: files or a folder that must exist (open dialogs, folder picker),
// or the name of a file to write, whose folder must exist (save dialog).
enum class ZenityChoice { Existing, NewFile };

// The dialog result from what zenity did. `started` false, an exit code other than 0 and 1,
// or exit code 1 with "cannot open display" in the output: no dialog was shown (`native`
// false). Exit code 1 otherwise: cancelled. Exit code 0: the chosen paths. zenity's own
// stderr noise is mixed into the same output and never starts with "/", while a chosen
// name may hold line breaks, so a path starts at a line that begins with "/" and takes as
// many of the following lines as make an existing path (the longest such); lines that
// make none are dropped. Only the first path unless `multiple`. For NewFile the path runs
// from its first line to the end, less trailing lines that are GLib log messages, and
// counts when its folder exists. No path: not accepted.
FileDialogResult parseZenityOutput(bool started, int32_t exitCode, const std::vector<std::string>& lines,
                                   bool multiple, ZenityChoice choice = ZenityChoice::Existing);

// The path with "." and the extension appended when its file name has no extension.
std::string withDefaultExtension(const std::string& path, const std::string& extension);

// The xdg-open argument vector for a path or address: one argument, "./" put before a
// relative path that starts with "-" so that it cannot be read as an option.
std::vector<std::string> xdgOpenArgs(const std::string& opener, const std::string& target);

}  // namespace tavro::desktop
