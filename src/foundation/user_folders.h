// The program's per-user folders: configuration (settings, layouts, recovery), the local AI
// engine, and the program's folder under the user's documents. Nothing here creates a
// folder; callers create what they need. Stateless; callable from any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace tavro {

// The per-user base folders the program builds on.
enum class KnownFolder {
    RoamingAppData,  // $XDG_CONFIG_HOME, else ~/.config
    LocalAppData,    // $XDG_DATA_HOME, else ~/.local/share
    Documents,       // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
    Music,           // XDG_MUSIC_DIR, else ~/Music
    Desktop,         // XDG_DESKTOP_DIR, else ~/Desktop
    Downloads,       // XDG_DOWNLOAD_DIR, else ~/Downloads
};

// The folder's path; empty when it cannot be told (no usable home folder).
std::filesystem::path knownFolder(KnownFolder folder);

// The user's home folder ($HOME, else the password database); empty when unknown.
std::filesystem::path homeFolder();

// The roots of the mounted volumes the browser offers: "/" first, then the volumes mounted
// under /media/<user>, /run/media/<user> and /mnt, in path order.
std::vector<std::filesystem::path> volumeRoots();

// <roaming>/QUENDARIS/TavroStudioAI: "settings.json", layouts, session lock, recovery.
std::filesystem::path appDataDir();

// <local>/QUENDARIS/TavroStudioAI/VoiceEngine: the local AI engine.
std::filesystem::path voiceEngineDir();

// <documents>/TAVRO STUDIO AI; callers append "Proyectos" and their own sub-folders.
std::filesystem::path defaultProjectsDir();

}  // namespace tavro
