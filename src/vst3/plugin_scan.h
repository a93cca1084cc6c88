// Finding VST3 bundles without loading them: a walk of the search folders for entries named
// *.vst3 (a bundle folder or a single-file module), and the audio classes a bundle's
// "Contents/Resources/moduleinfo.json" lists. No plug-in library is opened here.
//
// Threads: any (the program scans on the UI thread); nothing shared, never throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "vst3/plugin.h"

namespace tavro::vst3 {

// One bundle found by a scan.
struct PluginInfo {
    std::string path;  // UTF-8
    std::string name;  // file name without the extension
};

inline constexpr size_t kMaxScannedBundles = 2000;
inline constexpr int kMaxScanDepth = 4;  // 0 = a direct child of a search folder
inline constexpr uintmax_t kMaxModuleInfoBytes = 4194304;

// The system's VST3 folders, in search order. On Linux: "$HOME/.vst3" (when HOME is set and not
// empty), "/usr/lib/vst3", "/usr/local/lib/vst3". Whether they exist is not tested.
std::vector<std::string> defaultSearchFolders();
// The bundles under the folders (missing or unreadable folders give nothing), sorted by
// lower-cased name with repeated paths removed; once 2000 are found, those in discovery order.
std::vector<PluginInfo> scanBundles(const std::vector<std::string>& folders);
// The "Audio Module Class" entries of the bundle's module information, in file order; empty
// when the file is missing, larger than 4 MiB, unreadable or not JSON of the expected shape.
std::vector<ClassInfo> readModuleInfo(const PluginInfo& bundle);
// The string value of `key` in `object`; empty when absent or not a string.
std::string jsonString(const nlohmann::json& object, const char* key);

}  // namespace tavro::vst3
