// Shared by the VST3 tests: where the fixture bundles are, their call records, and the
// zam-plugins bundles of the system VST3 folder.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "fixture_stats.h"
#include "support/zam.h"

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

}  // namespace tavro::test
