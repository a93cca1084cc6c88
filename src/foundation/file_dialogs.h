// File dialogs (open, save, folder picker) and handing files, folders and web addresses to
// the desktop. All paths are UTF-8. Called on the UI thread; a dialog blocks it until the
// user closes the dialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// The outcome of every dialog. `native` false means no system dialog could be shown (no
// dialog program, no display): the caller offers its own way to give the path.
struct FileDialogResult {
    bool native = true;
    bool accepted = false;
    std::vector<std::string> paths;  // the chosen files or folder; empty unless accepted
};

// One filter of an open or save dialog: a description and its patterns separated by ";"
// ("*.wav;*.flac", "*.*" for all files). The first filter is selected when the dialog opens.
struct FileFilter {
    std::string description;
    std::string pattern;
};

// Open dialog for existing files; several may be chosen when `multiple` is set.
FileDialogResult openFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                bool multiple);

// The fixed open dialogs: "Abrir proyecto", "Importar letra", "Importar MIDI".
FileDialogResult openProjectFileDialog();
FileDialogResult openLyricsFileDialog();
FileDialogResult openMidiFileDialog();

// Open dialog for WAV, FLAC and MP3 files with the caller's title.
FileDialogResult openAudioFileDialog(const std::string& title, bool multiple);

// Save dialog with one filter "<description> (*.<extension>)"; asks before an existing file is
// replaced, and appends ".<extension>" to a name chosen without an extension.
FileDialogResult saveFileDialog(const std::string& title, const std::string& suggestedName,
                                const std::string& filterDescription, const std::string& extension);

// Folder picker; `initialFolder` may be empty or missing, then the dialog opens where the
// system chooses.
FileDialogResult pickFolderDialog(const std::string& title, const std::string& initialFolder);

// Opens a file or folder with the desktop's associated program (xdg-open), without waiting.
// False when no opener could be found; whether anything opened is not known.
bool shellOpen(const std::string& path);

// Opens an http:// or https:// address in the desktop's browser. Anything else (files,
// programs, other schemes) is refused with false.
bool openUrl(const std::string& url);

// True for an address that openUrl accepts: "http://" or "https://" (scheme in any case)
// followed by at least one byte, and no control characters or blanks.
bool isWebAddress(std::string_view url);

}  // namespace tavro
