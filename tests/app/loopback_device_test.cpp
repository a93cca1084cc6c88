// A real round trip on a private PulseAudio server: the App opens a duplex device on the null
// sink with the sink's own monitor as its input, so what the engine plays comes back through
// the server. The App's frames are driven at about a hundred per second of real time, with
// its UI clock following the steady clock. Three measurements must agree, and a take recorded
// over a clip with one impulse, shifted back by that measurement, must put the recorded
// impulse where the source impulse lies on the timeline.
//
// The device runs with 1024-frame periods. With 256 frames the client library asks the
// server for a playback buffer of one period, and the null sink then runs with a latency of
// 1.3 ms; on a loaded machine the server runs dry ("Implicit underrun" in its log), each time
// inserting silence ahead of the engine's later output, and the bursts of one measurement
// come back at delays that differ by hundreds of frames. The server's log is kept at debug
// level so that a failure here shows whether it ran dry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app_test_util.h"
#include "support/pulse_server.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::kSinkName;

constexpr int kRate = 48000;
constexpr int64_t kImpulseAt = 60000;  // timeline frame of the source impulse

class NullSinkLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pulse_.start("debug"); }
    static void TearDownTestSuite() { pulse_.stop(); }
    void SetUp() override {
        pulse_.requireRunning();
        if (HasFatalFailure()) return;
        app.settings.outputDevice = kSinkName;
        app.settings.inputEnabled = true;
        app.settings.inputDevice = std::string("Monitor of ") + kSinkName;
        app.settings.bufferFrames = 1024;
        app.settings.sampleRate = kRate;
        app.settings.monitorInput = false;  // the input mixed into the output would loop back
        app.settings.metronome = false;
        app.settings.countInBars = 0;
        app.settings.projectsDir = test::makeTempDir("loopback").string();
        app.projectOpen = true;
        app.project.sampleRate = kRate;
    }
    void TearDown() override { app.engine.closeDevice(); }

    // The App's frames every 10 ms until `done` holds; false after `limit` of real time.
    template <class F>
    bool pump(F done, std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > limit) return false;
            std::this_thread::sleep_for(10ms);
            const auto t = std::chrono::steady_clock::now();
            const double dt = std::chrono::duration<double>(t - last).count();
            last = t;
            now += dt;
            app.updateAudioInput(now, dt);
        }
        return true;
    }
    std::string underruns() const { return "server underruns:\n" + pulse_.daemon().logLines("nderrun"); }

    static inline test::SuitePulseServer pulse_;
    test::FreshConfig config;
    App app{nullptr, "", ""};
    double now = 10.0;
};

TEST_F(NullSinkLoopback, ThreeMeasurementsAgreeAndACompensatedTakeLandsOnItsSource) {
    app.openAudioDevice();
    const AudioStatus st = app.engine.status();
    ASSERT_TRUE(st.open) << pulse_.daemon().log();
    ASSERT_TRUE(st.inputActive) << st.inputError;
    EXPECT_EQ(st.backend, "PulseAudio");
    EXPECT_EQ(st.inputDevice, std::string("Monitor of ") + kSinkName);
    EXPECT_EQ(st.periodFrames, 1024);
    const std::string key = std::string(kSinkName) + "|Monitor of " + kSinkName + "|48000|1024";
    EXPECT_EQ(app.latencyConfigKey(), key);

    // Three measurements in a row: each one stable over its five bursts, all three equal.
    std::vector<int64_t> delays;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        app.startLatencyTest(now);
        ASSERT_TRUE(app.latencyTest.running);
        ASSERT_TRUE(pump([&] { return !app.latencyTest.running; }, 20s));
        const LatencyResult& r = app.latencyTest.result;
        ASSERT_TRUE(r.ok) << r.message << "\n" << underruns();
        EXPECT_EQ(r.found, 5);
        EXPECT_GT(r.minCorrelation, 0.9);
        EXPECT_FALSE(r.polarityInverted);
        EXPECT_EQ(app.settings.measuredLatency, r.delayFrames);
        EXPECT_EQ(app.settings.measuredLatencyKey, key);
        // More than the two periods of each side, less than the search window.
        EXPECT_GT(r.delayFrames, 2 * 1024);
        EXPECT_LT(r.delayFrames, kRate * 4 / 10);
        delays.push_back(r.delayFrames);
    }
    const auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_LE(*hi - *lo, 2) << underruns();

    // A take over a clip with one impulse, compensated by the last measurement.
    const auto source = test::addMedia(app.media, "fuente", {test::impulse(3 * kRate, kImpulseAt, 0.8f)});
    Track* src = app.project.addTrack("Fuente", TrackRole::LeadVocal);
    app.project.addMediaClip(src->id, *source, 0);
    const std::string voice = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.selectedTrackId = voice;
    app.syncEngine();
    app.engine.seek(0);
    ASSERT_TRUE(pump([&] { return app.engine.published.playhead.load() == 0; }, 2s));
    ASSERT_TRUE(app.startRecording());
    const int64_t latency = app.settings.measuredLatency;
    ASSERT_TRUE(
        pump([&] { return app.engine.published.playhead.load() > kImpulseAt + latency + kRate / 2; }, 10s));
    app.stop();
    ASSERT_TRUE(pump([&] { return !app.recording.active; }, 5s));

    const Track* rec = app.project.findTrack(voice);
    ASSERT_EQ(rec->clips.size(), 1u) << (app.toasts.empty() ? "" : app.toasts.back().text);
    const Clip& clip = rec->clips[0];
    EXPECT_EQ(clip.start, 0);
    EXPECT_EQ(clip.offset, latency);
    char expected[96];
    std::snprintf(expected, sizeof expected, ". Latencia compensada: %.1f ms (medida)",
                  latency * 1000.0 / kRate);
    const std::string toast = app.toasts.empty() ? "" : app.toasts.back().text;
    EXPECT_NE(toast.find(expected), std::string::npos) << toast;
    EXPECT_EQ(app.engine.published.droppedFrames.load(), 0);

    const AudioBuffer& taken = *app.media.at(clip.mediaId)->buffer;
    const std::vector<float>& x = taken.channels[0];
    const auto peak =
        std::max_element(x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    ASSERT_GT(std::fabs(*peak), 0.1f) << "the impulse came back through the sink's monitor";
    const int64_t landed = clip.start + (int64_t(peak - x.begin()) - clip.offset);
    EXPECT_LE(std::llabs(landed - kImpulseAt), 2) << "recorded impulse at timeline frame " << landed << "\n"
                                                  << underruns();

    // The stored value holds for its configuration: the device opened again measures the same.
    app.applyAudioSettings();
    ASSERT_TRUE(app.engine.isInputActive());
    EXPECT_EQ(app.latencyConfigKey(), key);
    app.startLatencyTest(now);
    ASSERT_TRUE(pump([&] { return !app.latencyTest.running; }, 20s));
    ASSERT_TRUE(app.latencyTest.result.ok) << app.latencyTest.result.message << "\n" << underruns();
    EXPECT_LE(std::llabs(app.latencyTest.result.delayFrames - latency), 2) << underruns();
}

}  // namespace
}  // namespace tavro
