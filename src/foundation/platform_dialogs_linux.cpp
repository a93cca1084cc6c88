// Linux file dialogs through zenity and shell open through xdg-open, both started with an
// argument vector by runProcess (never through a shell). Dialogs run on the UI thread and
// block it until zenity ends; shell open hands the child to a detached thread that reaps it.
#include "foundation/platform_dialogs_linux.h"

#include "foundation/file_dialogs.h"
#include "foundation/process.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tavro {
namespace desktop {
namespace {

constexpr std::size_t kMaxSuggestedName = 4095;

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

std::string zenityFilter(const FileFilter& filter) {
    std::string name = filter.description;
    for (char& c : name) {
        if (c == '|') c = '/';
    }
    std::string patterns;
    const std::string_view list = filter.pattern;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t semi = list.find(';', pos);
        if (semi == std::string_view::npos) semi = list.size();
        const std::string piece = trimBlanks(list.substr(pos, semi - pos));
        if (!piece.empty()) {
            if (!patterns.empty()) patterns += ' ';
            patterns += (piece == "*.*" || piece == "*") ? std::string("*") : anyCase(piece);
        }
        pos = semi + 1;
    }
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
        args.push_back("--separator=\n");
    }
    for (const FileFilter& f : filters) args.push_back(zenityFilter(f));
    return args;
}

std::vector<std::string> zenitySaveArgs(const std::string& zenity, const std::string& title,
                                        const std::string& suggestedName,
                                        const std::string& filterDescription,
                                        const std::string& extension) {
    std::vector<std::string> args{zenity, "--file-selection", "--save", "--confirm-overwrite",
                                  "--title=" + title};
    std::string name = suggestedName;
    if (name.size() > kMaxSuggestedName) {
        std::size_t cut = kMaxSuggestedName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (!name.empty()) args.push_back("--filename=" + name);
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
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return {zenity, "--question", "--title=" + title, "--no-markup",
            "--text=Ya existe un archivo llamado \"" + name + "\". \xC2\xBFQuieres reemplazarlo?"};
}

FileDialogResult parseZenityOutput(bool started, int32_t exitCode, const std::vector<std::string>& lines,
                                   bool multiple) {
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
    if (exitCode != 0) {
        result.native = false;
        return result;
    }
    for (const std::string& line : lines) {
        if (line.empty() || line[0] != '/') continue;
        result.paths.push_back(line);
        if (!multiple) break;
    }
    result.accepted = !result.paths.empty();
    return result;
}

std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    if (extension.empty()) return path;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (name.empty() || !std::filesystem::path(name).extension().empty()) return path;
    return path + "." + extension;
}

std::vector<std::string> xdgOpenArgs(const std::string& opener, const std::string& target) {
    if (!target.empty() && target[0] == '-') return {opener, "./" + target};
    return {opener, target};
}

}  // namespace desktop

namespace {

// zenity's full path, or empty when it is missing or there is no display to show it on.
std::string dialogProgram() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return {};
    return findProgramOnPath("zenity");
}

bool runCollecting(const std::vector<std::string>& args, std::vector<std::string>& lines, int32_t& code) {
    return runProcess(args, [&lines](const std::string& line) { lines.push_back(line); }, nullptr, code, 0);
}

FileDialogResult runDialog(const std::vector<std::string>& args, bool multiple) {
    std::vector<std::string> lines;
    int32_t code = -1;
    const bool started = runCollecting(args, lines, code);
    return desktop::parseZenityOutput(started, code, lines, multiple);
}

FileDialogResult noDialog() {
    FileDialogResult r;
    r.native = false;
    return r;
}

const std::vector<FileFilter>& audioFilters() {
    static const std::vector<FileFilter> filters{
        {"Audio (WAV, FLAC, MP3)", "*.wav;*.wave;*.flac;*.mp3"},
        {"Todos los archivos", "*.*"},
    };
    return filters;
}

bool startDetached(const std::vector<std::string>& args) {
    try {
        std::thread([args] {
            int32_t code = -1;
            runProcess(args, [](const std::string&) {}, nullptr, code, 0);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

FileDialogResult openFileDialog(const std::string& title, const std::vector<FileFilter>& filters,
                                bool multiple) {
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
        runDialog(desktop::zenitySaveArgs(zenity, title, suggestedName, filterDescription, extension), false);
    if (!result.accepted) return result;

    const std::string chosen = desktop::withDefaultExtension(result.paths[0], extension);
    if (chosen != result.paths[0]) {
        struct stat st{};
        if (::lstat(chosen.c_str(), &st) == 0) {
            // zenity confirmed the name as typed; the completed name needs its own answer.
            std::vector<std::string> lines;
            int32_t code = -1;
            const bool asked =
                runCollecting(desktop::zenityReplaceQuestionArgs(zenity, title, chosen), lines, code);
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
    return runDialog(desktop::zenityFolderArgs(zenity, title, initialFolder), false);
}

bool shellOpen(const std::string& path) {
    if (path.empty()) return false;
    const std::string opener = findProgramOnPath("xdg-open");
    if (opener.empty()) return false;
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
    if (!isWebAddress(url)) return false;
    return shellOpen(url);
}

}  // namespace tavro
