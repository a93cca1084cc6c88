// Linux file dialogs through zenity and shell open through xdg-open, both started with an
// argument vector by runProcess (never through a shell). Dialogs run on the UI thread and
// block it until zenity ends; shell open hands the child to a detached thread that reaps it.
#include "foundation/platform_dialogs_linux.h"

#include "foundation/file_dialogs.h"
#include "foundation/process.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

namespace tavro {
namespace desktop {
namespace {

// Counted in bytes, not characters; zenitySaveArgs shortens a longer name.
constexpr std::size_t kMaxSuggestedName = 4095;
// The most output lines one chosen name is looked for in (names with line breaks).
constexpr std::size_t kMaxLinesInName = 16;

// A message of GLib's log writer, the way GTK prints warnings on standard error:
// "(zenity:42): Gtk-WARNING **: 10:00:00.001: ..." or "Gtk-Message: 10:00:00.000: ...",
// that is [** ][(<program>:<pid>): ][<domain>-]<level>[ **]: .
bool isGlibLogLine(std::string_view line) {
    // Drops the prefix from the front of `line` when it is there and tells whether it was, so each
    // call goes on where the previous one stopped.
    const auto take = [&line](std::string_view prefix) {
        if (line.substr(0, prefix.size()) != prefix) return false;
        line.remove_prefix(prefix.size());
        return true;
    };
    // The result is ignored because this mark is optional.
    take("** ");
    if (!line.empty() && line[0] == '(') {
        const std::size_t close = line.find("): ");
        // Searching backwards from the parenthesis finds the colon before the process number even
        // if the program name holds colons. The number must have at least one digit and nothing
        // but digits.
        const std::size_t colon = line.rfind(':', close);
        if (close == std::string_view::npos || colon == std::string_view::npos || colon + 1 == close)
            return false;
        for (std::size_t i = colon + 1; i < close; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        line.remove_prefix(close + 3);
    }
    std::size_t word = 0;
    while (word < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[word])) || line[word] == '_' || line[word] == '.'))
        ++word;
    // Only a word followed by '-' is a domain. "Gtk-WARNING" loses "Gtk-", while in a bare
    // "Message: ..." the word ends at ':' and is left for the level test.
    if (word > 0 && word < line.size() && line[word] == '-') line.remove_prefix(word + 1);
    bool level = false;
    for (std::string_view name : {"ERROR", "CRITICAL", "WARNING", "Message", "INFO", "DEBUG"})
        level = level || take(name);
    if (!level) return false;
    take(" **");
    // The " **" is optional but the colon and blank are required, so text that merely starts with
    // a level word is not taken for a log line.
    return take(": ");
}

// Strips spaces and tabs at both ends; text made only of them becomes empty, which zenityFilter
// uses to drop blank pieces.
std::string trimBlanks(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// A glob that matches the pattern in any letter case, as the patterns of the program's
// filters are meant ("VOZ.WAV" is an audio file too).
std::string anyCase(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        // Only ASCII letters are widened, so "*.wav" becomes "*.[wW][aA][vV]". Other bytes,
        // including those of multi-byte UTF-8 characters, are copied unchanged.
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
            const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
            out += '[';
            out += l;
            out += u;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Turns a ';' separated pattern list into zenity's "name | pattern pattern" form. "*.lrc;*.txt"
// described as "Letra" gives "--file-filter=Letra | *.[lL][rR][cC] *.[tT][xX][tT]".
std::string zenityFilter(const FileFilter& filter) {
    std::string name = filter.description;
    for (char& c : name) {
        // zenity takes '|' as the border between name and patterns, so one inside the name would
        // end it early.
        if (c == '|') c = '/';
    }
    std::string patterns;
    const std::string_view list = filter.pattern;
    std::size_t pos = 0;
    // The last piece has no ';' after it: `semi` becomes the list's size and `pos` ends one past
    // it, which stops the loop. An empty list still makes one pass, with an empty piece.
    while (pos <= list.size()) {
        std::size_t semi = list.find(';', pos);
        if (semi == std::string_view::npos) semi = list.size();
        const std::string piece = trimBlanks(list.substr(pos, semi - pos));
        if (!piece.empty()) {
            if (!patterns.empty()) patterns += ' ';
            // "*.*" would hide names without a dot, so it is widened to "*".
            patterns += (piece == "*.*" || piece == "*") ? std::string("*") : anyCase(piece);
        }
        pos = semi + 1;
    }
    // A list with no usable pattern shows every file instead of none.
    if (patterns.empty()) patterns.push_back('*');
    std::string arg = "--file-filter=";
    arg += name;
    arg += " | ";
    arg += patterns;
    return arg;
}

std::vector<std::string> zenityOpenArgs(const std::string& zenity, const std::string& title,
                                        const std::vector<FileFilter>& filters, bool multiple) {
    std::vector<std::string> args{zenity, "--file-selection", "--title=" + title};
    if (multiple) {
        args.push_back("--multiple");
        // One path per line is what parseZenityOutput expects; zenity's default separator would
        // run the paths together on one line.
        args.push_back("--separator=\n");
    }
    for (const FileFilter& f : filters) args.push_back(zenityFilter(f));
    return args;
}

std::vector<std::string> zenitySaveArgs(const std::string& zenity, const std::string& title,
                                        const std::string& suggestedName,
                                        const std::string& filterDescription, const std::string& extension) {
    std::vector<std::string> args{zenity, "--file-selection", "--save", "--confirm-overwrite",
                                  "--title=" + title};
    std::string name = suggestedName;
    if (name.size() > kMaxSuggestedName) {
        // name[cut] is the first byte dropped. While it is a UTF-8 continuation byte (10xxxxxx)
        // the cut moves back, so no character is split: a two-byte character at 4094 and 4095
        // makes the cut 4094.
        std::size_t cut = kMaxSuggestedName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (!name.empty()) args.push_back("--filename=" + name);
    // `extension` comes without its dot: "wav" gives the pattern "*.wav" and adds "(*.wav)" to the
    // description.
    args.push_back(zenityFilter({filterDescription + " (*." + extension + ")", "*." + extension}));
    return args;
}

std::vector<std::string> zenityFolderArgs(const std::string& zenity, const std::string& title,
                                          const std::string& initialFolder) {
    std::vector<std::string> args{zenity, "--file-selection", "--directory", "--title=" + title};
    if (!initialFolder.empty()) {
        // The trailing slash makes zenity open inside the folder instead of selecting it.
        std::string folder = initialFolder;
        if (folder.back() != '/') folder += '/';
        args.push_back("--filename=" + folder);
    }
    return args;
}

std::vector<std::string> zenityReplaceQuestionArgs(const std::string& zenity, const std::string& title,
                                                   const std::string& path) {
    // Without a '/' find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is the
    // name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // With --no-markup, characters such as '&' or '<' in a file name are shown as they are instead
    // of being parsed as markup.
    return {zenity, "--question", "--title=" + title, "--no-markup",
            "--text=Ya existe un archivo llamado \"" + name + "\". \xC2\xBFQuieres reemplazarlo?"};
}

// Separates three outcomes: no dialog could be shown (native false), the user cancelled (accepted
// false, no paths), or paths were chosen. The lines may hold GTK's log messages as well as paths,
// and a name with line breaks arrives as several lines, so paths have to be picked out and put
// together again.
FileDialogResult parseZenityOutput(bool started, int32_t exitCode, const std::vector<std::string>& lines,
                                   bool multiple, ZenityChoice choice) {
    FileDialogResult result;
    if (!started) {
        result.native = false;
        return result;
    }
    if (exitCode == 1) {
        // GTK ends with 1 when it finds no display, the same code as a cancelled dialog.
        for (const std::string& line : lines) {
            if (line.find("cannot open display") != std::string::npos) {
                result.native = false;
                break;
            }
        }
        return result;
    }
    // Codes other than 0 and 1 count as a dialog that did not work, not as a cancellation.
    if (exitCode != 0) {
        result.native = false;
        return result;
    }
    // Rebuilds a name from lines first..last, both included, putting back the line breaks at which
    // the output was split.
    const auto joined = [&lines](std::size_t first, std::size_t last) {
        std::string path = lines[first];
        for (std::size_t k = first + 1; k <= last; ++k) {
            path += '\n';
            path += lines[k];
        }
        return path;
    };
    const auto startsPath = [](const std::string& line) { return !line.empty() && line[0] == '/'; };
    // The file to be saved may not exist yet, so existence can't tell where its name ends.
    // Everything from the first line starting with '/' is taken as the name, less any log lines at
    // the end.
    if (choice == ZenityChoice::NewFile) {
        std::size_t first = 0;
        while (first < lines.size() && !startsPath(lines[first])) ++first;
        if (first == lines.size()) return result;
        // Stops at `first` at the latest, so the path line itself is always kept.
        std::size_t last = lines.size() - 1;
        while (last > first && isGlibLogLine(lines[last])) --last;
        const std::string path = joined(first, last);
        std::error_code ec;
        // The folder is the one part that must already exist. The error_code overload reports a
        // failed query as false instead of throwing.
        if (std::filesystem::is_directory(std::filesystem::path(path).parent_path(), ec)) {
            result.paths.push_back(path);
            result.accepted = true;
        }
        return result;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!startsPath(lines[i])) continue;
        // Limits the file system queries for each starting line to kMaxLinesInName joined
        // candidates.
        const std::size_t longest = std::min(lines.size() - 1, i + kMaxLinesInName - 1);
        // The longest join is tried first: if both "/m/a" and a file named "/m/a", line break,
        // "b.wav" exist, trying the short one first would return the wrong file. Two separate
        // choices joined normally name nothing, so the search shrinks to the single line. The
        // decrement sits in the condition so the unsigned counter visits i itself without going
        // below it.
        for (std::size_t last = longest + 1; last-- > i;) {
            const std::string path = joined(i, last);
            std::error_code ec;
            if (std::filesystem::exists(path, ec)) {
                result.paths.push_back(path);
                // Skips the lines this name used; the outer ++i then moves to the one after it.
                i = last;
                break;
            }
        }
        if (!multiple && !result.paths.empty()) break;
    }
    // Exit code 0 without a line that names something existing is not an acceptance, so callers
    // may read paths[0] once accepted is true.
    result.accepted = !result.paths.empty();
    return result;
}

// "Voz" with "wav" becomes "Voz.wav", and "Voz.mp3" is kept. Whatever follows the last dot counts
// as an extension, so "Tema 1.5" is kept too, while a leading dot does not: ".voz" becomes
// ".voz.wav".
std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    if (extension.empty()) return path;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.empty() || !std::filesystem::path(name).extension().empty()) return path;
    return path + "." + extension;
}

std::vector<std::string> xdgOpenArgs(const std::string& opener, const std::string& target) {
    // A target starting with '-' would be read as an option; "./-x.wav" names the same file and
    // can't be.
    if (!target.empty() && target[0] == '-') return {opener, "./" + target};
    return {opener, target};
}

}  // namespace desktop

namespace {

// zenity's full path, or empty when it is missing or there is no display to show it on.
std::string dialogProgram() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Checked before zenity is started; an empty variable counts the same as an unset one.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return {};
    return findProgramOnPath("zenity");
}

bool runCollecting(const std::vector<std::string>& args, std::vector<std::string>& lines, int32_t& code) {
    return runProcess(
        args, [&lines](const std::string& line) { lines.push_back(line); }, nullptr, code, 0);
}

FileDialogResult runDialog(const std::vector<std::string>& args, bool multiple,
                           desktop::ZenityChoice choice = desktop::ZenityChoice::Existing) {
    std::vector<std::string> lines;
    int32_t code = -1;
    const bool started = runCollecting(args, lines, code);
    return desktop::parseZenityOutput(started, code, lines, multiple, choice);
}

FileDialogResult noDialog() {
    FileDialogResult r;
    r.native = false;
    return r;
}

// Built on first use and kept until the program ends, so the returned reference stays valid.
const std::vector<FileFilter>& audioFilters() {
    static const std::vector<FileFilter> filters{
        {"Audio (WAV, FLAC, MP3)", "*.wav;*.wave;*.flac;*.mp3"},
        {"Todos los archivos", "*.*"},
    };
    return filters;
}

bool startDetached(const std::vector<std::string>& args) {
    try {
        // The arguments are copied into the lambda because the detached thread outlives this call
        // and the caller's vector.
        std::thread([args] {
            int32_t code = -1;
            runProcess(
                args, [](const std::string&) {}, nullptr, code, 0);
        }).detach();
        // True only means that the thread started; whether the program ran or succeeded is not
        // reported back.
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

FileDialogResult openFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                bool multiple) {
    // Looked up again for each dialog, so a change in the display variables or the program path
    // takes effect at once.
    const std::string zenity = dialogProgram();
    if (zenity.empty()) return noDialog();
    return runDialog(desktop::zenityOpenArgs(zenity, title, filters, multiple), multiple);
}

FileDialogResult openProjectFileDialog() {
    return openFileDialog("Abrir proyecto", {{"Proyecto TAVRO (*.tavro)", "*.tavro"}}, false);
}

FileDialogResult openLyricsFileDialog() {
    return openFileDialog("Importar letra",
                          {{"Letra (LRC, TXT)", "*.lrc;*.txt"}, {"Todos los archivos", "*.*"}}, false);
}

FileDialogResult openMidiFileDialog() {
    return openFileDialog("Importar MIDI",
                          {{"Archivo MIDI (*.mid, *.midi)", "*.mid;*.midi"}, {"Todos los archivos", "*.*"}},
                          false);
}

FileDialogResult openAudioFileDialog(const std::string& title, bool multiple) {
    return openFileDialog(title, audioFilters(), multiple);
}

FileDialogResult saveFileDialog(const std::string& title, const std::string& suggestedName,
                                const std::string& filterDescription, const std::string& extension) {
    const std::string zenity = dialogProgram();
    if (zenity.empty()) return noDialog();
    FileDialogResult result =
        runDialog(desktop::zenitySaveArgs(zenity, title, suggestedName, filterDescription, extension), false,
                  desktop::ZenityChoice::NewFile);
    // Covers both a cancelled dialog and one that couldn't be shown; paths[0] below exists only
    // after acceptance.
    if (!result.accepted) return result;

    const std::string chosen = desktop::withDefaultExtension(result.paths[0], extension);
    // True only when an extension was added. For a typed "Voz" zenity asked about "Voz", but the
    // file to be written is "Voz.wav".
    if (chosen != result.paths[0]) {
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link with a missing target also counts as
        // existing and brings up the question.
        if (::lstat(chosen.c_str(), &st) == 0) {
            // zenity confirmed the name as typed; the completed name needs its own answer.
            std::vector<std::string> lines;
            int32_t code = -1;
            const bool asked =
                runCollecting(desktop::zenityReplaceQuestionArgs(zenity, title, chosen), lines, code);
            // Anything but a clear yes (exit code 0), including a question that could not be
            // shown, drops the choice so that nothing gets replaced unasked.
            if (!asked || code != 0) {
                result.accepted = false;
                result.paths.clear();
                return result;
            }
        }
        result.paths[0] = chosen;
    }
    return result;
}

FileDialogResult pickFolderDialog(const std::string& title, const std::string& initialFolder) {
    const std::string zenity = dialogProgram();
    if (zenity.empty()) return noDialog();
    // The default choice, Existing, applies: the folder must be there when the answer is parsed.
    return runDialog(desktop::zenityFolderArgs(zenity, title, initialFolder), false);
}

bool shellOpen(const std::string& path) {
    if (path.empty()) return false;
    const std::string opener = findProgramOnPath("xdg-open");
    if (opener.empty()) return false;
    // The result says whether opening was started, not whether an application took the target.
    return startDetached(desktop::xdgOpenArgs(opener, path));
}

bool isWebAddress(std::string_view url) {
    auto startsWithNoCase = [url](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://")) return false;
    for (char c : url) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool openUrl(const std::string& url) {
    // Limits this entry point to http and https; shellOpen itself would also hand over file paths
    // and other schemes.
    if (!isWebAddress(url)) return false;
    return shellOpen(url);
}

}  // namespace tavro
