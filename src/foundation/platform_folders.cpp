// Per-user folders on Linux, after the XDG base-directory and user-dirs conventions.
// When a base folder cannot be told, the folders fall back to the home folder itself,
// never to the shared temporary folder (another user could plant files there).
// Runs on any thread; keeps no state.
#include "foundation/user_folders.h"

#include "foundation/files.h"

#include <pwd.h>
#include <unistd.h>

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

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documentos" or
// with an absolute path. Empty when the file or the line is missing or malformed.
fs::path documentsFromUserDirs(const fs::path& configHome, const fs::path& home) {
    std::string text, error;
    if (configHome.empty() || !readFile(configHome / "user-dirs.dirs", text, error)) return {};
    std::istringstream lines(text);
    std::string line;
    fs::path found;
    while (std::getline(lines, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        const std::string key = "XDG_DOCUMENTS_DIR=";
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
        case KnownFolder::Documents: {
            fs::path docs = documentsFromUserDirs(configHome, home);
            return docs.empty() ? underHome("Documents") : docs;
        }
    }
    return {};
}

fs::path appDataDir() { return baseOrHome(KnownFolder::RoamingAppData) / "QUENDARIS" / "TavroStudioAI"; }

fs::path voiceEngineDir() {
    return baseOrHome(KnownFolder::LocalAppData) / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine";
}

fs::path defaultProjectsDir() { return baseOrHome(KnownFolder::Documents) / "TAVRO STUDIO AI"; }

}  // namespace tavro
