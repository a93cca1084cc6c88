// The application object's device operations on a private PulseAudio server with a null
// sink: opening from the settings with the outcome toasts, the project's rate requested,
// reopening while playing, graph retirement against the running device thread, the device
// following an opened project's rate, and preview buffers released behind the callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app_test_util.h"
#include "support/pulse_server.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::kSinkName;
using test::waitFor;

// Each test gets its own App, while the sound server is shared by the whole suite. A test
// therefore starts with no device open and must set its settings before calling openAudioDevice,
// which reads them.
class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pulse_.start(); }
    static void TearDownTestSuite() { pulse_.stop(); }
    void SetUp() override {
        pulse_.requireRunning();
        // A fatal assertion inside requireRunning only returns from that function, so SetUp has to
        // look for the failure itself before it goes on to the engine.
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(app.engine.ensureContext(error)) << error;
    }
    // Runs before the members are destroyed, so no callback is left running into an App being torn
    // down. GoogleTest also calls it when SetUp failed, with no device open.
    void TearDown() override { app.engine.closeDevice(); }

    bool hasToast(const std::string& text) {
        for (const Toast& t : app.toasts)
            if (t.text == text) return true;
        return false;
    }

    static inline test::SuitePulseServer pulse_;
    // Declared before app, so it is constructed before the App and destroyed after it; keep this
    // order.
    test::FreshConfig config;
    App app{nullptr, "", ""};
};

TEST_F(DeviceTest, TheNamedNullSinkOpensForRealAndCallsBack) {
    app.settings.outputDevice = kSinkName;
    app.openAudioDevice();
    const AudioStatus s = app.engine.status();
    ASSERT_TRUE(s.open) << pulse_.daemon().log();
    EXPECT_FALSE(s.silent);
    EXPECT_EQ(s.backend, "PulseAudio");
    EXPECT_EQ(s.device, kSinkName);
    // The message reads front() only when the expectation fails, which is when there is at least
    // one toast.
    EXPECT_TRUE(app.toasts.empty()) << app.toasts.front().text;
    const int64_t c0 = app.engine.published.callbacks.load();
    EXPECT_TRUE(waitFor([&] { return app.engine.published.callbacks.load() > c0 + 10; }));
}

TEST_F(DeviceTest, AMissingNamedOutputFallsBackToTheDefaultAndNamesIt) {
    app.settings.outputDevice = "Altavoces que no existen";
    app.openAudioDevice();
    const AudioStatus s = app.engine.status();
    ASSERT_TRUE(s.open);
    EXPECT_FALSE(s.silent);
    // Fatal, because the lines below index the first toast; it also proves that the fallback is
    // reported once.
    ASSERT_EQ(app.toasts.size(), 1u);
    EXPECT_EQ(app.toasts[0].text,
              std::string("El dispositivo elegido no esta disponible; se usa: ") + s.device);
    EXPECT_EQ(app.toasts[0].colour, 0xF5BB4Bu);
    EXPECT_DOUBLE_EQ(app.toasts[0].expiry, 10.0);
    // The private server's null sink is what the default resolves to, so the name in the toast is
    // the device really opened and not the missing one asked for.
    EXPECT_EQ(s.device, kSinkName);
}

TEST_F(DeviceTest, AnOpenProjectsRateIsRequestedInsteadOfTheSettings) {
    struct Row {
        bool projectOpen;
        int projectRate, expect;
    };
    app.settings.sampleRate = 48000;
    // Both rows carry a project rate of 44100 against 48000 in the settings, so only projectOpen
    // decides: the first expects 44100, the second ignores the project and expects 48000. The
    // second pass also opens over a device that is already open.
    for (const Row& r : {Row{true, 44100, 44100}, Row{false, 44100, 48000}}) {
        SCOPED_TRACE(r.projectOpen);
        app.projectOpen = r.projectOpen;
        app.project.sampleRate = r.projectRate;
        app.openAudioDevice();
        EXPECT_EQ(app.engine.config.sampleRate, r.expect);
        EXPECT_EQ(app.engine.status().sampleRate, r.expect);
        EXPECT_EQ(app.engine.requests.deviceRate.load(), r.expect);
    }
    EXPECT_NE(app.engine.requests.graph.load(), nullptr) << "an open project's graph is published again";
}

TEST_F(DeviceTest, ApplyingAudioSettingsWhilePlayingResumesAtTheSameFrame) {
    test::addVoiceTrack(app);
    app.openAudioDevice();
    app.engine.play();
    // Playing past frame 24000 first makes a restart from zero visible, since the position after
    // reopening must not be below this one.
    ASSERT_TRUE(waitFor([&] { return app.engine.published.playhead.load() > 24000; }));
    const int64_t before = app.engine.published.playhead.load();
    app.settings.bufferFrames = 512;
    app.applyAudioSettings();
    EXPECT_EQ(app.engine.config.bufferFrames, 512);
    ASSERT_TRUE(waitFor([&] { return app.engine.published.playing.load(); }));
    const int64_t after = app.engine.published.playhead.load();
    EXPECT_GE(after, before) << "not back at the start";
    // The upper bound catches a jump ahead. With before at 24500, the new position must lie from
    // 24500 to 48499, which leaves room for the frames played while waiting.
    EXPECT_LT(after, before + 24000) << "resumed where it was";
    app.engine.stop();
    // The settings were saved.
    Settings saved;
    std::string error;
    // A second Settings object is loaded, so the value compared comes from what was stored and not
    // from the App's memory.
    ASSERT_TRUE(saved.load(error)) << error;
    EXPECT_EQ(saved.bufferFrames, 512);
}

TEST_F(DeviceTest, ApplyingAudioSettingsWhileStoppedStaysStoppedAtThePlayhead) {
    app.openAudioDevice();
    app.engine.seek(12345);
    // The seek takes effect asynchronously, so the test waits for it to be published; otherwise
    // the reopening could race with it.
    ASSERT_TRUE(waitFor([&] { return app.engine.published.playhead.load() == 12345; }));
    app.applyAudioSettings();
    // That nothing starts cannot be waited for as a condition, so the device gets a fixed time in
    // which a wrong start would show.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(app.engine.published.playing.load());
    EXPECT_EQ(app.engine.published.playhead.load(), 12345);
}

TEST_F(DeviceTest, OlderGraphsAreFreedOnlyAfterTheDeviceThreadAcknowledgesTheNewOne) {
    const std::string id = test::addVoiceTrack(app);
    app.openAudioDevice();
    app.syncEngine();
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        const int64_t previous = app.engine.requests.graph.load()->serial;
        app.edit("Volumen de pista", [&](Project& p) {
            // Runs from -1 to -20 dB, so each round is a real change with its own graph and its
            // own undo step.
            p.findTrack(id)->volumeDb = float(-round);
            return true;
        });
        const int64_t serial = app.engine.requests.graph.load()->serial;
        ASSERT_EQ(serial, previous + 1);
        // Sampled before ackSerial is read, and the order matters. If the serial is still
        // unacknowledged afterwards, it was so at the sampling too, and the old graph had to be
        // there. An acknowledgement arriving in between merely skips the check.
        const bool previousKept = std::any_of(app.engine.graphs.begin(), app.engine.graphs.end(),
                                              [&](const auto& g) { return g->serial == previous; });
        if (app.engine.published.ackSerial.load() < serial) {
            EXPECT_TRUE(previousKept) << "freed before acknowledgement";
        }
        ASSERT_TRUE(waitFor([&] { return app.engine.published.ackSerial.load() == serial; }));
        app.engine.collectGraphs();  // as every frame does
        // Only the newest graph remains, so each round starts with exactly one and the next
        // round's previous serial is this one.
        ASSERT_EQ(app.engine.graphs.size(), 1u);
        EXPECT_EQ(app.engine.graphs[0]->serial, serial);
    }
    EXPECT_EQ(app.history.undoStack.size(), 20u);
}

TEST_F(DeviceTest, OpeningAProjectReopensTheDeviceOnlyForAnotherRate) {
    app.settings.outputDevice = kSinkName;
    app.settings.sampleRate = 48000;
    app.settings.copyMediaIntoProject = false;
    app.openAudioDevice();
    ASSERT_EQ(app.engine.status().sampleRate, 48000);
    const std::filesystem::path root = test::makeTempDir("rates");
    app.createProject("A", root.string(), 44100, 120.0, 4, 4);
    const std::string a = app.projectPath;
    // B becomes the current project at the same rate as A, so opening A below is a real change of
    // project that needs no other device rate.
    app.createProject("B", root.string(), 44100, 120.0, 4, 4);
    const std::string b = app.projectPath;
    EXPECT_EQ(app.engine.status().sampleRate, 44100) << "a 44100 Hz project reopens the 48000 Hz device";

    // Lets the count grow first, so that a counter started over would fall below it.
    ASSERT_TRUE(waitFor([&] { return app.engine.published.callbacks.load() > 20; }));
    const int64_t before = app.engine.published.callbacks.load();
    ASSERT_TRUE(app.openProject(a));
    EXPECT_GE(app.engine.published.callbacks.load(), before) << "the same rate keeps the device running";
    EXPECT_EQ(app.engine.status().sampleRate, 44100);
    (void)b;
}

TEST_F(DeviceTest, PreviewBuffersDroppedInOnePollWaitForTheCallbacks) {
    app.settings.outputDevice = kSinkName;
    app.openAudioDevice();
    ASSERT_TRUE(app.engine.isOpen());
    const std::filesystem::path wav = test::makeTempDir("pv") / "a.wav";
    // One second of silence at 48000 Hz, mono 16-bit.
    test::writeMonoWav16(wav, 48000, 48000, [](uint32_t) { return 0; });
    // All six are requested before waitAll handles the results, twice as many as the three buffers
    // that may stay.
    for (int i = 0; i < 6; ++i) app.previewFile(wav.string());
    app.jobs.waitAll();
    EXPECT_EQ(app.previewBuffers.size(), 3u);
    // Freed only once callbacks have run since; the buffers are then released.
    EXPECT_TRUE(waitFor([&] {
        // Collecting is part of the polled condition because one call may come too early: it has
        // to be repeated until enough callbacks have passed.
        app.collectPreviewBuffers();
        return app.retiredPreviewBuffers.empty();
    }));
    app.stopPreview();
}

// The same file previewed over and over while the device's callback plays each buffer: a buffer
// the callback may still read is never freed under it (an AddressSanitizer build of this test
// reports any read of a freed buffer).
TEST_F(DeviceTest, RepeatedPreviewsOfOneFileStaySoundWhileTheCallbackPlaysThem) {
    app.settings.outputDevice = kSinkName;
    app.openAudioDevice();
    ASSERT_TRUE(app.engine.isOpen());
    const std::filesystem::path wav = test::makeTempDir("pv") / "corto.wav";
    // 50 ms of a ramp at 48000 Hz, mono 16-bit: short enough to end by itself now and then.
    test::writeMonoWav16(wav, 2400, 48000, [](uint32_t i) { return (i * 13) % 8000; });
    const int64_t c0 = app.engine.published.callbacks.load();
    ASSERT_TRUE(waitFor([&] { return app.engine.published.callbacks.load() > c0 + 10; }));
    const int64_t c1 = app.engine.published.callbacks.load();
    for (int round = 0; round < 60; ++round) {
        // Requests one to five previews, as round 3 asks for four and round 5 for one, so rounds
        // fall on both sides of the limit of three.
        for (int i = 0; i <= round % 5; ++i) app.previewFile(wav.string());
        app.jobs.waitAll();
        EXPECT_LE(app.previewBuffers.size(), 3u);
        // Stops in rounds 6, 13 and so on up to 55, so some buffers are dropped by a stop and
        // others by newer previews.
        if (round % 7 == 6) app.stopPreview();
        // Pauses of 0 to 10 ms shift each round against the callback. The cycles of 5, 7 and 11
        // rounds do not line up again within the 60.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 11));
        app.collectPreviewBuffers();
    }
    EXPECT_GT(app.engine.published.callbacks.load(), c1 + 20) << "the callback ran meanwhile";
    EXPECT_TRUE(waitFor([&] {
        app.collectPreviewBuffers();
        return app.retiredPreviewBuffers.empty();
    }));
    app.stopPreview();
}

}  // namespace
}  // namespace tavro
