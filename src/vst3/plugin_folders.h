// The folders plug-in code may come from. A project names its plug-ins by path, and a project
// can come from anyone: only a library that lies, by its real path (links and ".." resolved),
// inside one of these folders is ever opened. The program sets them to the folders it scans
// (the system's VST3 folders and the user's own); until then they are the system's folders.
//
// Threads: any; the list is guarded by its own mutex.
#pragma once

#include <string>
#include <vector>

namespace tavro::vst3 {

// The first words of the loader's message for a bundle outside the plug-in folders; the path
// follows them.
inline constexpr const char* kOutsidePluginFolders = "El plugin no esta en las carpetas de plugins: ";

void setPluginFolders(std::vector<std::string> folders);
std::vector<std::string> pluginFolders();
// Whether the real path of `file` lies inside the real path of one of the plug-in folders
// (a folder that does not exist holds nothing).
bool inPluginFolders(const std::string& file);
// The folder that, added to the plug-in folders, lets the bundle at `bundlePath` load: the
// real path of the folder holding it. Empty when the path cannot be resolved.
std::string pluginFolderFor(const std::string& bundlePath);

}  // namespace tavro::vst3
