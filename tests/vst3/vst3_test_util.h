// Shared by the VST3 tests: where the fixture bundles are (a plug-in folder for these tests),
// their call records, and the zam-plugins bundles of the system VST3 folder.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_stats.h"
#include "support/zam.h"
#include "vst3/plugin_folders.h"

namespace tavro::test {

inline std::string fixtureBundle(const std::string& name) {
    return std::string(TAVRO_VST3_FIXTURES) + "/" + name + ".vst3";
}

inline std::string fixtureLibrary(const std::string& name) {
    return fixtureBundle(name) + "/Contents/x86_64-linux/" + name + ".so";
}

// The call record of a fixture. The test keeps its own reference to the library, so the
// record outlives the host's loads and unloads.
inline FixtureStats* fixtureStats(const std::string& name) {
    void* h = dlopen(fixtureLibrary(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    auto fn = reinterpret_cast<FixtureStatsFn>(dlsym(h, "tavroFixtureStats"));
    return fn ? fn() : nullptr;
}

inline bool haveZam() { return std::filesystem::exists(zamBundle("ZamComp")); }

// Makes `folder` one of the plug-in folders the loader opens libraries from.
inline void allowPluginFolder(const std::string& folder) {
    std::vector<std::string> folders = vst3::pluginFolders();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    vst3::setPluginFolders(std::move(folders));
}

// The fixture bundles load in every test of these binaries, as the system's folders do.
inline const bool kFixtureFolderAllowed = (allowPluginFolder(TAVRO_VST3_FIXTURES), true);

}  // namespace tavro::test
