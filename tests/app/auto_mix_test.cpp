// The automatic mix on the headless App with sox-made audio and the zam-plugins ZamComp: the
// start's refusals, the live plug-in state reaching the measurement, the faders and the one
// undo step, the hand-over to mastering, cancels (the window's flag, a closed project, the
// same file reopened) and the progress; the plug-in reset as one undo step that moves the
// running plug-in. Also the release of offline graphs on the UI thread.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "app/auto_mix_probe.h"
#include "app_test_util.h"
#include "fixture_stats.h"
#include "producer/producer_state.h"
#include "support/test_support.h"
#include "vst3/plugin_fx.h"
#include "vst3_walk_util.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace test::plugin_walk;

struct AutoMix : ::testing::Test, test::PluginSession {
    fs::path projects = root / "Proyectos";
    std::string voz, beat, compId;

    void SetUp() override {
        if (!fs::exists(zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox is not installed";
        holdZamLibrariesOpen();
        ASSERT_TRUE(test::newHeadlessProject(app, projects, "Tema", kRate));
        app.registerCommands();
    }
    void TearDown() override { app.jobs.waitAll(); }

    // A quiet lead vocal and a loud beat.
    void voiceAndBeat() {
        voz = import(soxSine("voz", 440.0, -30.0));
        beat = import(soxSine("beat", 110.0, -3.0));
        app.project.findTrack(voz)->role = TrackRole::LeadVocal;
        app.project.findTrack(beat)->role = TrackRole::Instrumental;
        app.markModified();
    }
    // ZamComp on the beat, turned live only (the slot still holds the fresh blob): the lowest
    // threshold at the highest ratio without make-up gain.
    void turnedCompOnBeat() {
        compId = addPlugin(beat, zamBundle("ZamComp"));
        ASSERT_FALSE(compId.empty()) << toastTexts();
        PluginFx* comp = live(compId);
        ASSERT_TRUE(comp && comp->plugin);
        comp->plugin->setParam(paramId(*comp->plugin, "Threshold"), 0.0);
        comp->plugin->setParam(paramId(*comp->plugin, "Ratio"), 1.0);
    }
    bool logHas(const std::string& text) const {
        for (const ProducerLogEntry& e : app.producer.log)
            if (e.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::string logText() const {
        std::string all;
        for (const ProducerLogEntry& e : app.producer.log) {
            all += "[" + e.text + "]";
            for (const std::string& l : e.lines) all += " {" + l + "}";
            all += "\n";
        }
        return all;
    }
    float volume(const std::string& id) { return app.project.findTrack(id)->volumeDb; }
    std::string toastTexts() const {
        std::string all;
        for (const Toast& t : app.toasts) all += "[" + t.text + "] ";
        return all;
    }
    // Runs "producer.auto <target>" and waits for the measurement's completion.
    void runAuto(const std::string& target) {
        std::string r;
        ASSERT_TRUE(app.runCommand("producer.auto " + target, r)) << r;
        EXPECT_EQ(r, "Midiendo cada pista para la mezcla automatica...");
        EXPECT_TRUE(app.producer.autoMixRunning);
        while (app.producer.autoMixRunning) {
            app.jobs.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST_F(AutoMix, TheThreeRefusalsChangeNothing) {
    std::string error;
    App closed{nullptr, "", ""};
    EXPECT_FALSE(closed.producerAutoStart("none", error));
    EXPECT_EQ(error, "No hay ningun proyecto abierto");
    voiceAndBeat();
    error.clear();
    EXPECT_FALSE(app.producerAutoStart("fuerte", error));
    EXPECT_EQ(error, "Objetivo de mastering desconocido: fuerte");
    ASSERT_TRUE(app.producerAutoStart("none", error)) << error;
    std::string second;
    EXPECT_FALSE(app.producerAutoStart("none", second));
    EXPECT_EQ(second, "Ya se esta mezclando");
    app.jobs.waitAll();
    EXPECT_FALSE(app.producer.autoMixRunning);
}

TEST_F(AutoMix, NoneMixesThroughTheTurnedCompressorAsOneUndoStep) {
    voiceAndBeat();
    // The beat's fader without the compressor, for comparison.
    runAuto("none");
    ASSERT_TRUE(logHas("Mezcla automatica hecha:")) << logText();
    const float plainBeat = volume(beat);
    const float plainGap = volume(beat) - volume(voz);
    EXPECT_NEAR(volume(voz), 0.0f, 0.05f) << logText();  // the vocal needs the most gain
    EXPECT_LT(plainBeat, -10.0f);
    app.undo();
    EXPECT_NEAR(volume(beat), 0.0f, 1e-6);

    turnedCompOnBeat();
    const std::string fresh = app.project.findEffect(compId)->plugin.state;
    const size_t steps = app.history.undoStack.size();
    app.producer.log.clear();
    runAuto("none");
    ASSERT_TRUE(logHas("Mezcla automatica hecha:")) << logText();
    EXPECT_FALSE(logHas("Masterizando")) << logText();
    ASSERT_EQ(app.history.undoStack.size(), steps + 1);
    EXPECT_EQ(app.history.undoStack.back().label, "Mezcla automatica");
    // The turned state was written into the slot before the measuring copies were made, and
    // the compressed beat measured quieter, so its fader stands higher than without it.
    EXPECT_NE(app.project.findEffect(compId)->plugin.state, fresh);
    EXPECT_GT(volume(beat) - volume(voz), plainGap + 3.0f) << logText();
    EXPECT_NEAR(std::max(volume(voz), volume(beat)), 0.0f, 0.05f) << "the neediest track at 0 dB";
    EXPECT_FALSE(app.project.buses.empty()) << "the reverb bus";
    std::printf("[automix] beat fader %.1f dB plain, %.1f dB through the turned ZamComp\n", plainBeat,
                volume(beat));
}

TEST_F(AutoMix, StreamingMastersAfterTheMixAndARefusedMasteringKeepsTheMix) {
    voiceAndBeat();
    runAuto("streaming");
    EXPECT_TRUE(logHas("Masterizando... el resultado aparece tambien en la ventana Mastering.")) << logText();
    EXPECT_TRUE(app.windows.mastering.show);
    app.jobs.waitAll();
    EXPECT_TRUE(app.project.mastering.applied);

    // Six effects of the user's own on the master leave no room for the mastering's three.
    app.undo();
    app.undo();
    for (int i = 0; i < 6; ++i) addBuiltinEffect(app.project.masterInserts, FxKind::Eq);
    app.markModified();
    app.producer.log.clear();
    runAuto("streaming");
    EXPECT_TRUE(logHas("Mezcla automatica hecha:")) << logText();
    ASSERT_FALSE(app.producer.log.empty());
    EXPECT_EQ(app.producer.log.back().text.rfind("Mastering: ", 0), 0u) << logText();
    EXPECT_EQ(app.producer.log.back().color, producer_colour::kError);
    EXPECT_EQ(app.history.undoStack.back().label, "Mezcla automatica");
    EXPECT_LT(volume(beat), -10.0f);
}

// Cancelled three ways: the window's flag, the project closed, the same file reopened. Each
// leaves the project as it was, logs the cancel and drops the rest of a running plan.
TEST_F(AutoMix, CancelCloseAndReopenApplyNothing) {
    voiceAndBeat();
    ASSERT_TRUE(app.saveProject());
    const std::string path = app.projectPath;
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        app.producer.log.clear();
        const size_t steps = app.history.undoStack.size();
        std::string error;
        ASSERT_TRUE(app.producerAutoStart("none", error)) << error;
        app.producer.runQueue.push_back(PlanStep{});
        if (how == 0) app.producer.autoMixCancel->store(true);
        if (how == 1) app.closeProject();
        if (how == 2) {
            app.closeProject();
            ASSERT_TRUE(app.openProject(path));
            app.engine.closeDevice();
        }
        app.jobs.waitAll();
        EXPECT_FALSE(app.producer.autoMixRunning);
        EXPECT_TRUE(logHas("Mezcla automatica cancelada.")) << logText();
        EXPECT_FALSE(logHas("Mezcla automatica hecha:"));
        EXPECT_TRUE(app.producer.runQueue.empty());
        if (how == 1) {
            ASSERT_TRUE(app.openProject(path));
            app.engine.closeDevice();
            app.jobs.waitAll();
        }
        if (how == 0) {
            EXPECT_EQ(app.history.undoStack.size(), steps);
        }
        voz = app.project.tracks[0].id;
        EXPECT_NEAR(volume(voz), 0.0f, 1e-6);
        EXPECT_TRUE(app.project.buses.empty());
    }
}

// Four tracks: the bar reads 0.25 when the second render starts (each render is held at its
// start until this thread has read the bar) and stays below 0.5 until the third starts; it
// never goes back.
TEST_F(AutoMix, FourTracksMoveTheBarByQuarters) {
    for (int i = 0; i < 4; ++i) import(soxSine("t" + std::to_string(i), 220.0 * (i + 1), -12.0, 20.0));
    std::mutex m;
    std::condition_variable cv;
    int starting = -1;  // the render held at its start, -1 when none
    autoMixRenderStarts = [&](size_t index) {
        std::unique_lock<std::mutex> lock(m);
        starting = int(index);
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return starting < 0; });
    };
    struct Unhook {
        ~Unhook() { autoMixRenderStarts = nullptr; }
    } unhook;
    std::string error;
    ASSERT_TRUE(app.producerAutoStart("none", error)) << error;
    const auto progress = app.producer.autoMixProgress;
    double last = 0.0;
    bool backwards = false;
    std::vector<double> seen;
    std::map<int, double> atStart;
    while (app.producer.autoMixRunning) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (starting >= 0) {
                atStart[starting] = progress->load();
                starting = -1;
                cv.notify_all();
            }
        }
        const double v = progress->load();
        if (v + 1e-12 < last) backwards = true;
        last = v;
        seen.push_back(v);
        app.jobs.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(backwards);
    ASSERT_EQ(atStart.size(), 4u);
    for (const auto& [index, value] : atStart) EXPECT_DOUBLE_EQ(value, index / 4.0) << "render " << index;
    EXPECT_DOUBLE_EQ(atStart[1], 0.25);
    // Each quarter's values stay inside its render's span: from i/4 up to (i + 0.8)/4.
    for (double v : seen) {
        const double within = std::fmod(v * 4.0, 1.0);
        EXPECT_TRUE(within <= 0.8 + 1e-9 || within > 1.0 - 1e-9) << v;
    }
    EXPECT_TRUE(logHas("Mezcla automatica hecha:")) << logText();
}

TEST_F(AutoMix, ResetIsOneStepThatKeepsBypassAndUndoMovesThePlugin) {
    voiceAndBeat();
    turnedCompOnBeat();
    PluginFx* comp = live(compId);
    const uint32_t threshold = paramId(*comp->plugin, "Threshold");
    double def = 0;
    for (const auto& p : comp->plugin->params())
        if (p.id == threshold) def = p.defaultNormalized;
    app.syncPluginStates();  // the turned threshold is in the slot before the reset
    const size_t steps = app.history.undoStack.size();
    Effect* slot = app.project.findEffect(compId);
    app.resetPlugin(*slot);
    ASSERT_EQ(app.history.undoStack.size(), steps + 1);
    EXPECT_EQ(app.history.undoStack.back().label, "Restablecer ZamComp");
    comp = live(compId);
    EXPECT_NEAR(comp->plugin->getParam(threshold), def, 1e-6);
    EXPECT_NEAR(savedValue(app.project.findEffect(compId)->plugin.state, threshold), def, 1e-6);

    // Undo hands the turned blob back to the running plug-in; redo resets it again.
    app.undo();
    comp = live(compId);
    ASSERT_TRUE(comp && comp->plugin);
    EXPECT_NEAR(comp->plugin->getParam(threshold), 0.0, 1e-6);
    app.redo();
    comp = live(compId);
    ASSERT_TRUE(comp && comp->plugin);
    EXPECT_NEAR(comp->plugin->getParam(threshold), def, 1e-6);
    EXPECT_GT(def, 0.05);

    // A slot without a live plug-in: nothing, no step.
    Effect ghost = *app.project.findEffect(compId);
    ghost.id = "ffffffffffffffffffffffffffffffff";
    const size_t before = app.history.undoStack.size();
    app.resetPlugin(ghost);
    EXPECT_EQ(app.history.undoStack.size(), before);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The offline graphs of the measurement, the export and the mastering load fresh instances of
// the fixture plug-in; each is destroyed by its job's completion, on this (the UI) thread.
TEST_F(AutoMix, OfflineGraphsTearTheirPluginsDownOnTheUiThread) {
    const std::string bundle = std::string(TAVRO_VST3_FIXTURES) + "/TavroPass.vst3";
    app.settings.vst3Folders = {TAVRO_VST3_FIXTURES};
    void* lib = dlopen((bundle + "/Contents/x86_64-linux/TavroPass.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    auto stats = reinterpret_cast<FixtureStatsFn>(dlsym(lib, "tavroFixtureStats"))();
    ASSERT_TRUE(stats);
    voiceAndBeat();
    ASSERT_FALSE(addPlugin(beat, bundle).empty()) << toastTexts();
    const uint64_t ui = uint64_t(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    const char* lines[] = {"producer.auto none", "render.run", "master.auto streaming"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        stats->destroyThread.store(0);
        const int before = stats->instances.load();
        std::string r;
        ASSERT_TRUE(app.runCommand(line, r)) << r;
        app.jobs.waitAll();
        EXPECT_EQ(stats->instances.load(), before) << "every offline instance is gone";
        EXPECT_EQ(stats->destroyThread.load(), ui);
    }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Asked for in words, the mix and the mastering it starts are the plan's one undo step; the
// plan runner waits for the measurement and then for the mastering.
TEST_F(AutoMix, FromAPlanMixAndMasteringAreOneUndoStep) {
    voiceAndBeat();
    app.history.clear();
    app.producer.confirmBeforeRun = false;
    app.producerSubmit("haz la mezcla");
    for (int i = 0; i < 20000 && (app.producerBusy() || !app.producer.runQueue.empty() || app.undoGroupDepth > 0);
         ++i) {
        app.jobs.poll();
        app.runProducerPlan();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(logHas("Mezcla automatica hecha:")) << logText();
    EXPECT_TRUE(app.project.mastering.applied) << logText();
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoStack.back().label, "TAVRO PRODUCER: haz la mezcla");
    EXPECT_EQ(app.undoGroupDepth, 0);
    app.undo();
    EXPECT_FALSE(app.project.mastering.applied);
    EXPECT_TRUE(app.project.buses.empty());
    EXPECT_NEAR(volume(beat), 0.0f, 1e-6);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Cancelled while the second of three tracks renders (each through ZamVerb, so a render takes
// a while): the second render stops, the third never starts (the bar stays below 2/3), and
// nothing is applied.
TEST_F(AutoMix, CancelDuringTheSecondOfThreeTracks) {
    if (!fs::exists(zamBundle("ZamVerb"))) GTEST_SKIP() << "no ZamVerb";
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(import(soxSine("larga" + std::to_string(i), 220.0 * (i + 1), -12.0, 40.0)));
        ASSERT_FALSE(addPlugin(ids.back(), zamBundle("ZamVerb")).empty()) << toastTexts();
    }
    const size_t steps = app.history.undoStack.size();
    std::string error;
    ASSERT_TRUE(app.producerAutoStart("none", error)) << error;
    const auto progress = app.producer.autoMixProgress;
    double peak = 0.0;
    bool cancelled = false;
    while (app.producer.autoMixRunning) {
        const double v = progress->load();
        peak = std::max(peak, v);
        if (!cancelled && v > 1.0 / 3.0 + 0.02) {
            app.producer.autoMixCancel->store(true);  // what the window's "Cancelar" does
            cancelled = true;
        }
        app.jobs.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!cancelled) GTEST_SKIP() << "the renders ended before the second could be caught";
    EXPECT_LT(peak, 2.0 / 3.0) << "the third track was not rendered";
    EXPECT_TRUE(logHas("Mezcla automatica cancelada.")) << logText();
    EXPECT_EQ(app.history.undoStack.size(), steps);
    for (const std::string& id : ids) EXPECT_NEAR(volume(id), 0.0f, 1e-6);
    EXPECT_TRUE(app.project.buses.empty());
}

}  // namespace
}  // namespace tavro
