// Where plug-in code may come from, and what a saved state may reach: a bundle named from
// outside the plug-in folders (directly, through "..", through links) is never opened, one
// inside them is; a state's parameter ids reach the plug-in only when it listed them; a
// parameter changed while nothing plays is in the processor before its state is read, and
// while another thread processes, that thread hands it over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "support/test_support.h"
#include "vst3/plugin.h"
#include "vst3/plugin_folders.h"
#include "vst3/plugin_state.h"
#include "vst3_test_util.h"

namespace tavro::vst3 {
namespace {

namespace fs = std::filesystem;
using test::fixtureBundle;
using test::fixtureLibrary;
using test::fixtureStats;

// A bundle "util.vst3" around a copy of the marker fixture, whose library's constructor
// writes the file named by TAVRO_FIXTURE_MARKER the moment it is opened.
fs::path markerBundle(const fs::path& folder) {
    const fs::path lib = folder / "util.vst3/Contents/x86_64-linux";
    fs::create_directories(lib);
    fs::copy_file(fixtureLibrary("TavroMarker"), lib / "util.so");
    return folder / "util.vst3";
}

TEST(PluginFolders, ABundleOutsideTheFoldersIsNeverOpenedUntilItsFolderIsAdded) {
    const fs::path tmp = test::makeTempDir("vst3trust");
    const fs::path allowed = tmp / "plugins";
    const fs::path project = tmp / "proyecto";
    fs::create_directories(allowed / "enlaces");
    const fs::path foreign = markerBundle(project / "Plugins");
    const fs::path marker = tmp / "marca";
    setenv("TAVRO_FIXTURE_MARKER", marker.c_str(), 1);
    test::allowPluginFolder(allowed.string());

    // Inside the allowed folder in name only: a link to the foreign bundle, and a bundle of its
    // own whose library is a link to the foreign one.
    fs::create_directory_symlink(foreign, allowed / "enlaces" / "util.vst3");
    fs::create_directories(allowed / "own.vst3/Contents/x86_64-linux");
    fs::create_symlink(foreign / "Contents/x86_64-linux/util.so", allowed / "own.vst3/Contents/x86_64-linux/own.so");
    fs::copy_file(fixtureLibrary("TavroMarker"), project / "suelto.vst3");

    const std::vector<std::string> paths = {
        foreign.string(),
        (allowed / ".." / "proyecto" / "Plugins" / "util.vst3").string(),
        (allowed / "enlaces" / "util.vst3").string(),
        (allowed / "own.vst3").string(),
        (project / "suelto.vst3").string(),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_EQ(Plugin::load(path, "", 48000, 2048, error), nullptr);
        EXPECT_EQ(error, kOutsidePluginFolders + path);
        EXPECT_FALSE(fs::exists(marker)) << "the library was opened";
    }

    // The folder the producer is offered is the real one holding the bundle; once added, the
    // bundle loads (and its code runs: the producer chose it).
    EXPECT_EQ(pluginFolderFor(paths[1]), fs::canonical(project / "Plugins").string());
    test::allowPluginFolder(pluginFolderFor(paths[1]));
    std::string error;
    auto p = Plugin::load(foreign.string(), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->info().name, "TavroMarker");
    EXPECT_TRUE(fs::exists(marker));
    unsetenv("TAVRO_FIXTURE_MARKER");
}

TEST(PluginFolders, ParameterIdsTheControllerNeverListedReachNoPluginCall) {
    FixtureStats* stats = fixtureStats("TavroPass");
    ASSERT_NE(stats, nullptr);
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroPass"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    std::string saved;
    ASSERT_TRUE(captureState(*p, saved));
    std::string comp, ctrl;
    std::vector<StateEntry> entries;
    ASSERT_TRUE(parseState(saved, comp, ctrl, &entries));

    // 1000 ids the plug-in never listed (its own are 100..103), around one it did.
    std::mt19937 rng(55);
    std::vector<StateEntry> hostile;
    while (hostile.size() < 1000) {
        const uint32_t id = uint32_t(rng());
        if (id < 100 || id > 103) hostile.push_back({id, double(rng() % 1000) / 1000.0});
    }
    hostile.insert(hostile.begin() + 500, StateEntry{101, 0.625});
    const int before = stats->unlistedIds.load();
    ASSERT_TRUE(applyState(*p, writeState(comp, ctrl, hostile)));
    float l[64] = {}, r[64] = {};
    p->process(l, r, 64, 120.0);
    EXPECT_EQ(stats->unlistedIds.load(), before);
    EXPECT_EQ(p->getParam(101), 0.625) << "a listed id is still applied";
    EXPECT_EQ(stats->received[1], 0.625);
}

TEST(PluginFolders, AChangeMadeWhileNothingPlaysIsInTheProcessorBeforeTheStateIsRead) {
    FixtureStats* stats = fixtureStats("TavroPass");
    ASSERT_NE(stats, nullptr);
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroPass"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    stats->processCalls = 0;
    p->setParam(100, 0.8);
    std::string blob;
    ASSERT_TRUE(captureState(*p, blob));
    ASSERT_EQ(stats->processCalls.load(), 1) << "one call of one silent frame";
    EXPECT_EQ(stats->frames[0], 1);
    EXPECT_EQ(stats->changedParams[0], 3) << "the load's queue of the three writable ones";
    EXPECT_EQ(stats->received[0], 0.8);
    // Nothing queued: a capture calls nothing.
    ASSERT_TRUE(captureState(*p, blob));
    EXPECT_EQ(stats->processCalls.load(), 1);
}

// While the audio side keeps processing, each capture waits for it to take the queued change
// (no flush of its own); the value is in the processor when the state is read.
TEST(PluginFolders, ACaptureWhileTheAudioSideProcessesWaitsForItToTakeTheChange) {
    FixtureStats* stats = fixtureStats("TavroPass");
    ASSERT_NE(stats, nullptr);
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroPass"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    stats->processCalls = 0;
    std::atomic<bool> run{true};
    std::atomic<int> calls{0};
    std::thread audio([&] {
        float l[64] = {}, r[64] = {};
        while (run.load()) {
            p->process(l, r, 64, 120.0);
            calls++;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    while (calls.load() < 3) std::this_thread::yield();
    for (int i = 1; i <= 40; ++i) {
        const double v = double(i) / 64.0;
        p->setParam(100, v);
        std::string blob;
        ASSERT_TRUE(captureState(*p, blob));
        EXPECT_EQ(stats->received[0], v) << i;
    }
    run = false;
    audio.join();
    const int logged = std::min(stats->processCalls.load(), FixtureStats::kLog);
    for (int i = 0; i < logged; ++i) EXPECT_EQ(stats->frames[i], 64) << "the audio side's own calls only";
}

}  // namespace
}  // namespace tavro::vst3
