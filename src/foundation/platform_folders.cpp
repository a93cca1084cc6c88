// Per-user folders on Linux, after the XDG base-directory and user-dirs conventions.
// When a base folder cannot be told, the folders fall back to the home folder itself,
// never to the shared temporary folder (another user could plant files there).
// Runs on any thread; keeps no state.
#include "foundation/user_folders.h"

#include "foundation/files.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tavro {

namespace {

// An environment value that names an absolute folder; relative values are ignored, as the
// XDG conventions ask.
fs::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return fs::path(value);
}

// One folder of user-dirs.dirs: a line such as XDG_DOCUMENTS_DIR="$HOME/Documentos" or
// with an absolute path. Empty when the file or the line is missing or malformed.
fs::path fromUserDirs(const fs::path& configHome, const fs::path& home, const std::string& name) {
    std::string text, error;
    if (configHome.empty() || !readFile(configHome / "user-dirs.dirs", text, error)) return {};
    std::istringstream lines(text);
    std::string line;
    fs::path found;
    while (std::getline(lines, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        const std::string key = name + "=";
        if (line.compare(i, key.size(), key) != 0) continue;
        i += key.size();
        if (i >= line.size() || line[i] != '"') continue;
        std::string value;
        bool closed = false;
        for (++i; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) continue;
            found = value.size() == 5 ? home : home / value.substr(6);
        } else if (!value.empty() && value[0] == '/') {
            found = value;
        }
        // The last valid line wins, as the shell that sources this file would have it.
    }
    return found;
}

fs::path baseOrHome(KnownFolder folder) {
    fs::path base = knownFolder(folder);
    if (base.empty()) base = homeFolder();
    return base;
}

}  // namespace

fs::path homeFolder() {
    fs::path home = absoluteEnv("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return {};
}

fs::path knownFolder(KnownFolder folder) {
    const fs::path home = homeFolder();
    const auto underHome = [&](const char* rel) { return home.empty() ? fs::path() : home / rel; };
    fs::path configHome = absoluteEnv("XDG_CONFIG_HOME");
    if (configHome.empty()) configHome = underHome(".config");
    switch (folder) {
        case KnownFolder::RoamingAppData: return configHome;
        case KnownFolder::LocalAppData: {
            fs::path data = absoluteEnv("XDG_DATA_HOME");
            return data.empty() ? underHome(".local/share") : data;
        }
        case KnownFolder::Documents:
        case KnownFolder::Music:
        case KnownFolder::Desktop:
        case KnownFolder::Downloads: {
            struct Names {
                const char* key;
                const char* fallback;
            };
            static const Names names[] = {{"XDG_DOCUMENTS_DIR", "Documents"},
                                          {"XDG_MUSIC_DIR", "Music"},
                                          {"XDG_DESKTOP_DIR", "Desktop"},
                                          {"XDG_DOWNLOAD_DIR", "Downloads"}};
            const Names& n = names[int(folder) - int(KnownFolder::Documents)];
            fs::path found = fromUserDirs(configHome, home, n.key);
            return found.empty() ? underHome(n.fallback) : found;
        }
    }
    return {};
}

std::vector<fs::path> volumeRoots() {
    std::vector<fs::path> roots{fs::path("/")};
    std::string user;
    {
        std::vector<char> buf(16384);
        struct passwd pw {};
        struct passwd* result = nullptr;
        if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name)
            user = result->pw_name;
    }
    std::vector<std::string> parents{"/mnt/"};
    if (!user.empty() && user.find('/') == std::string::npos) {
        parents.push_back("/media/" + user + "/");
        parents.push_back("/run/media/" + user + "/");
    }
    // The mount table names every mounted volume; spaces and the like come octal-escaped.
    std::string table, error;
    if (!readFile("/proc/self/mounts", table, error)) return roots;
    std::istringstream lines(table);
    std::string line;
    std::vector<std::string> found;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, raw;
        if (!(fields >> device >> raw)) continue;
        std::string point;
        for (size_t i = 0; i < raw.size(); ++i) {
            const auto octal = [&](size_t k) { return raw[k] >= '0' && raw[k] <= '7'; };
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] <= '3' && octal(i + 1) && octal(i + 2) &&
                octal(i + 3)) {
                point += char((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0'));
                i += 3;
            } else {
                point += raw[i];
            }
        }
        for (const std::string& parent : parents)
            if (point.size() > parent.size() && point.compare(0, parent.size(), parent) == 0) found.push_back(point);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::string& f : found) roots.emplace_back(f);
    return roots;
}

fs::path appDataDir() { return baseOrHome(KnownFolder::RoamingAppData) / "QUENDARIS" / "TavroStudioAI"; }

fs::path voiceEngineDir() {
    return baseOrHome(KnownFolder::LocalAppData) / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine";
}

fs::path defaultProjectsDir() { return baseOrHome(KnownFolder::Documents) / "TAVRO STUDIO AI"; }

}  // namespace tavro
