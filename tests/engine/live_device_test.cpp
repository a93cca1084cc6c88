// The live engine on real devices: a PulseAudio server started by the test with a null
// sink (listed, opened through the PulseAudio back-end, running at the device's rate),
// and no sound server at all (the silent mode on the null back-end), with the status
// snapshot, period clamping, graph retirement under a running device thread and a stress
// run against that thread.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "engine/audio_engine.h"
#include "render_test_util.h"
#include "support/pulse_server.h"
#include "support/test_support.h"

extern char** environ;

namespace tavro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kNoInput = "No se pudo abrir la entrada de audio (sin microfono, sin permiso o en uso)";

using test::kSinkName;
using test::PulseDaemon;
using test::PulseServerVariable;
using test::waitFor;

// One second of a running device: the playhead moves by exactly the frames each callback
// is given, so it measures the device's pace, and the callback count over the same time.
struct Pace {
    double framesPerSecond = 0.0;
    int64_t frames = 0;
    int64_t callbacks = 0;
};
Pace measurePace(AudioEngine& e) {
    e.play();
    EXPECT_TRUE(waitFor([&] { return e.published.playing.load(); }));
    std::this_thread::sleep_for(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t p0 = e.published.playhead.load(), c0 = e.published.callbacks.load();
    std::this_thread::sleep_for(1000ms);
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t c1 = e.published.callbacks.load(), p1 = e.published.playhead.load();
    e.stop();
    Pace pace;
    pace.frames = p1 - p0;
    pace.callbacks = c1 - c0;
    pace.framesPerSecond = double(pace.frames) / std::chrono::duration<double>(t1 - t0).count();
    return pace;
}

// A private sound server with its null sink, the process pointed at it while the object lives.
struct SinkServer {
    PulseDaemon daemon;
    std::optional<PulseServerVariable> variable;
    // Whether it runs; `why` says why not.
    bool start(std::string& why) {
        if (!test::haveTool("pulseaudio")) {
            why = "pulseaudio is installed by scripts/setup";
            return false;
        }
        if (!daemon.start(why)) return false;
        variable.emplace(daemon.server());
        return true;
    }
};

// The null sink at 48 kHz with 256-frame periods.
AudioDeviceConfig sinkConfig() {
    AudioDeviceConfig cfg;
    cfg.outputDevice = kSinkName;
    cfg.sampleRate = 48000;
    cfg.bufferFrames = 256;
    return cfg;
}

// The device runs at its rate and calls back once per `periodsPerCallback` granted periods
// (one on the null back-end; on PulseAudio the server asks for its whole stream buffer, all
// the periods, at once).
void expectDevicePace(AudioEngine& e, int rate, int periodsPerCallback) {
    const int block = e.status().periodFrames * periodsPerCallback;
    const Pace pace = measurePace(e);
    EXPECT_GT(pace.framesPerSecond, rate * 0.7);
    EXPECT_LT(pace.framesPerSecond, rate * 1.3);
    EXPECT_NEAR(double(pace.callbacks) * block, double(pace.frames), 2.0 * block);
}

TEST(LiveDevice, PulseAudioNullSinkIsListedOpenedAndRunsAtItsRate) {
    SinkServer sink;
    std::string why;
    ASSERT_TRUE(sink.start(why)) << why;

    AudioEngine e;
    std::string error;
    ASSERT_TRUE(e.ensureContext(error)) << error;
    const std::vector<std::string> outputs = e.listOutputDevices();
    ASSERT_NE(std::find(outputs.begin(), outputs.end(), kSinkName), outputs.end()) << sink.daemon.log();
    EXPECT_EQ(e.defaultOutputDevice(), kSinkName);

    AudioDeviceConfig cfg = sinkConfig();
    ASSERT_TRUE(e.open(cfg, error)) << error;
    AudioStatus s = e.status();
    EXPECT_TRUE(s.open);
    EXPECT_FALSE(s.silent);
    EXPECT_EQ(s.backend, "PulseAudio");
    EXPECT_EQ(s.device, kSinkName);
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(e.requests.deviceRate.load(), 48000);
    EXPECT_EQ(s.periodFrames, 256);  // the buffer asked for, in two periods
    EXPECT_EQ(s.periods, 2);
    EXPECT_NEAR(s.outputLatencyMs, s.periodFrames * std::max(s.periods, 1) * 1000.0 / 48000.0, 1e-9);
    EXPECT_FALSE(s.inputActive);
    EXPECT_TRUE(s.inputError.empty());

    expectDevicePace(e, 48000, s.periods);
    s = e.status();
    EXPECT_GT(s.callbacks, 0);
    EXPECT_GE(s.loadAverage, 0.0f);
    EXPECT_GT(s.loadPeak, 0.0f);
    EXPECT_GE(s.overloads, 0);
    EXPECT_LE(s.overloads, s.callbacks);

    // What the engine plays reaches the sink: its monitor, recorded by PulseAudio's own
    // recorder and measured by sox, carries the preview (a 0.5 sine at -3 dB per channel).
    AudioBuffer tone;
    tone.sampleRate = 48000;
    tone.frames = 48000 * 4;
    tone.channels = {test::sine(tone.frames, 1000.0)};
    e.startPreview(&tone);
    const fs::path wav = test::makeTempDir("monitor") / "monitor.wav";
    test::runCommand({"timeout", "-s", "INT", "1.5", "parecord", "--device=tavro_null.monitor",
                      "--file-format=wav", "--format=float32le", "--rate=48000", "--channels=2",
                      wav.string()});
    std::string stat;
    EXPECT_EQ(test::runCommand({"sox", wav.string(), "-n", "stat"}, &stat), 0) << stat;
    const size_t at = stat.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stat;
    EXPECT_NEAR(std::stod(stat.substr(at + 18)), 0.5 * 0.7071, 0.03) << stat;
    e.startPreview(nullptr);
    const int64_t seen = e.published.callbacks.load();  // a callback still reading the tone ends first
    EXPECT_TRUE(waitFor([&] { return e.published.callbacks.load() > seen + 1; }));

    // A named output that does not exist falls back to the system default (the null
    // sink); a named input that does not exist opens duplex with the default input.
    cfg.outputDevice = "Salida que no existe";
    cfg.inputEnabled = true;
    cfg.inputDevice = "Entrada que no existe";
    ASSERT_TRUE(e.open(cfg, error)) << error;
    s = e.status();
    EXPECT_FALSE(s.silent);
    EXPECT_EQ(s.device, kSinkName);
    EXPECT_TRUE(s.inputActive);
    EXPECT_TRUE(e.isInputActive());
    EXPECT_TRUE(s.inputError.empty());
    EXPECT_FALSE(s.inputDevice.empty());
    EXPECT_GT(s.inputLatencyMs, 0.0);
    EXPECT_TRUE(waitFor([&] { return e.published.callbacks.load() > 10; }));

    e.closeDevice();
    EXPECT_FALSE(e.isOpen());
    EXPECT_FALSE(e.isInputActive());
    sink.daemon.stop();
}

int threadsOfThisProcess() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// The render workers start with the device and stop with it: twenty closes and reopens on
// the null sink end with the threads the first close left (the sound server's own
// connection threads stay with the context).
TEST(LiveDevice, ReopeningTheDeviceTwentyTimesLeavesNoRenderThread) {
    SinkServer sink;
    std::string why;
    ASSERT_TRUE(sink.start(why)) << why;
    AudioEngine e;
    std::string error;
    const AudioDeviceConfig cfg = sinkConfig();
    ASSERT_TRUE(e.open(cfg, error)) << error;
    e.closeDevice();
    const int closed = threadsOfThisProcess();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(e.open(cfg, error)) << error;
        ASSERT_NE(e.renderPool, nullptr);
        EXPECT_EQ(e.render->threads(), std::min(RenderPool::kMaxThreads, RenderPool::hardwareThreads()));
        const int64_t seen = e.published.callbacks.load();
        EXPECT_TRUE(test::waitFor([&] { return e.published.callbacks.load() > seen + 2; }));
        e.closeDevice();
        EXPECT_EQ(e.renderPool, nullptr);
        EXPECT_EQ(e.render->threads(), 1);
        EXPECT_EQ(threadsOfThisProcess(), closed) << "cycle " << i;
    }
}

TEST(LiveDevice, WithoutASoundServerOpenRunsSilentOnTheNullBackend) {
    const fs::path nowhere = test::makeTempDir("no-pulse") / "native";
    PulseServerVariable server("unix:" + nowhere.string());

    AudioEngine e;
    std::string error;
    AudioDeviceConfig cfg;
    cfg.inputEnabled = true;
    ASSERT_TRUE(e.open(cfg, error)) << error;
    AudioStatus s = e.status();
    EXPECT_TRUE(s.open);
    EXPECT_TRUE(s.silent);
    EXPECT_EQ(s.backend, "Null");
    EXPECT_FALSE(s.device.empty());
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.periodFrames, 256);
    EXPECT_EQ(s.periods, 2);
    EXPECT_NEAR(s.outputLatencyMs, 10.6666666667, 1e-6);
    EXPECT_FALSE(s.inputActive);
    EXPECT_FALSE(e.isInputActive());
    EXPECT_EQ(s.inputError, kNoInput);
    EXPECT_TRUE(s.inputDevice.empty());
    EXPECT_EQ(s.inputLatencyMs, 0.0);

    // The null device keeps time: transport and the callback count run without sound.
    expectDevicePace(e, 48000, 1);

    // A closed engine reports no device but keeps the input error and the load figures.
    e.closeDevice();
    const int64_t counted = e.published.callbacks.load();
    s = e.status();
    EXPECT_FALSE(s.open);
    EXPECT_FALSE(s.silent);
    EXPECT_TRUE(s.backend.empty());
    EXPECT_TRUE(s.device.empty());
    EXPECT_EQ(s.sampleRate, 0);
    EXPECT_EQ(s.outputLatencyMs, 0.0);
    EXPECT_EQ(s.inputLatencyMs, 0.0);
    EXPECT_EQ(s.inputError, kNoInput);
    EXPECT_EQ(s.callbacks, counted);
    EXPECT_GT(s.callbacks, 0);
    EXPECT_FALSE(e.published.playing.load());
}

TEST(LiveDevice, PeriodIsClampedAndTheRateFollowsTheRequest) {
    const fs::path nowhere = test::makeTempDir("no-pulse") / "native";
    PulseServerVariable server("unix:" + nowhere.string());
    struct Case {
        int32_t rate, bufferFrames, wantPeriod;
    };
    const Case cases[] = {{48000, 16, 32}, {48000, 8192, 4096}, {44100, 512, 512}, {96000, 32, 32}};
    AudioEngine e;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bufferFrames << " frames");
        AudioDeviceConfig cfg;
        cfg.sampleRate = c.rate;
        cfg.bufferFrames = c.bufferFrames;
        std::string error;
        ASSERT_TRUE(e.open(cfg, error)) << error;
        const AudioStatus s = e.status();
        EXPECT_TRUE(s.silent);
        EXPECT_EQ(s.periodFrames, c.wantPeriod);
        EXPECT_EQ(s.sampleRate, c.rate);
        EXPECT_EQ(e.requests.deviceRate.load(), c.rate);
        EXPECT_EQ(e.render->sampleRate(), c.rate);
        EXPECT_EQ(e.accentClick.size(), size_t(c.rate * 30 / 1000));
        EXPECT_EQ(e.config.bufferFrames, c.bufferFrames);  // the request as given
        EXPECT_TRUE(waitFor([&] { return e.published.callbacks.load() >= 2; }));
    }
}

// Closing clears what the audio thread was doing but not what the UI asked for: a device
// reopened while play is requested plays from its first callbacks.
TEST(LiveDevice, ClosingEndsACountInAndReopeningKeepsThePlayRequest) {
    const fs::path nowhere = test::makeTempDir("no-pulse") / "native";
    PulseServerVariable server("unix:" + nowhere.string());
    AudioEngine e;
    AudioDeviceConfig cfg;
    cfg.bufferFrames = 64;
    std::string error;
    ASSERT_TRUE(e.open(cfg, error)) << error;
    e.playWithCountIn(48000 * 60);
    ASSERT_TRUE(waitFor([&] { return e.published.countingIn.load(); }));
    e.closeDevice();
    EXPECT_FALSE(e.published.countingIn.load());
    EXPECT_FALSE(e.published.playing.load());
    EXPECT_EQ(e.requests.play.load(), 1);

    e.seek(500);  // closed and stopped: applied at once
    EXPECT_EQ(e.published.playhead.load(), 500);
    ASSERT_TRUE(e.open(cfg, error)) << error;
    ASSERT_TRUE(waitFor([&] { return e.published.playing.load() && e.published.playhead.load() > 500; }));
    EXPECT_FALSE(e.published.countingIn.load());  // the count-in request was used by the first start
    e.stop();
    EXPECT_TRUE(waitFor([&] { return !e.published.playing.load(); }));
}

// With a device thread running, a graph is freed only once the callback has moved on to
// a newer one; closing the device frees every older graph at once.
TEST(LiveDevice, GraphsAreRetiredOnlyAfterTheCallbackAcknowledgesANewerOne) {
    const fs::path nowhere = test::makeTempDir("no-pulse") / "native";
    PulseServerVariable server("unix:" + nowhere.string());
    Project p;
    MediaPool pool;
    auto m = test::addMedia(pool, "m", {test::sine(4800, 440.0)});
    p.addMediaClip(p.addTrack("t", TrackRole::Other)->id, *m, 0);

    AudioEngine e;
    AudioDeviceConfig cfg;
    cfg.bufferFrames = 64;
    std::string error;
    ASSERT_TRUE(e.open(cfg, error)) << error;
    for (int round = 1; round <= 20; ++round) {
        e.setGraph(test::build(p, pool));
        const bool hadPrevious = std::any_of(e.graphs.begin(), e.graphs.end(),
                                             [&](const auto& g) { return g->serial == round - 1; });
        const int64_t ack = e.published.ackSerial.load();
        // A graph gone means its successor had already been acknowledged.
        if (round > 1 && !hadPrevious) {
            EXPECT_GE(ack, round);
        }
        if (round > 1 && ack < round) {
            EXPECT_TRUE(hadPrevious);
        }
        ASSERT_TRUE(waitFor([&] { return e.published.ackSerial.load() == round; }));
        e.collectGraphs();
        ASSERT_EQ(e.graphs.size(), size_t(1));
        EXPECT_EQ(e.graphs[0]->serial, round);
    }
    e.closeDevice();
    e.setGraph(test::build(p, pool));
    e.setGraph(test::build(p, pool));
    ASSERT_EQ(e.graphs.size(), size_t(1));
    EXPECT_EQ(e.graphs[0]->serial, 22);
}

// The library's own device thread (the null back-end, 32-frame periods) runs the callback
// while this thread publishes and collects graphs and starts previews, test signals and
// transport requests as fast as it can. Run under ThreadSanitizer in the sanitizer build.
TEST(LiveDevice, StressAgainstTheDeviceThread) {
    const fs::path nowhere = test::makeTempDir("no-pulse") / "native";
    PulseServerVariable server("unix:" + nowhere.string());
    Project p;
    MediaPool pool;
    auto m = test::addMedia(pool, "m", {test::sine(48000, 440.0)});
    Track* t = p.addTrack("t", TrackRole::Other);
    p.addMediaClip(t->id, *m, 0);
    addBuiltinEffect(p.findTrack(t->id)->inserts, FxKind::Delay);
    std::vector<std::unique_ptr<RenderGraph>> ready;
    for (int i = 0; i < 400; ++i) ready.push_back(test::build(p, pool));

    AudioBuffer a, b, signal;
    a.frames = 300;
    a.channels = {test::sine(300, 500.0)};
    b.frames = 90;
    b.channels = {test::sine(90, 600.0), test::sine(90, 700.0)};
    signal.frames = 200;
    signal.channels = {test::noise(200, 5)};

    AudioEngine e;
    AudioDeviceConfig cfg;
    cfg.bufferFrames = 32;
    std::string error;
    ASSERT_TRUE(e.open(cfg, error)) << error;
    const int64_t startCallbacks = e.published.callbacks.load();
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    size_t next = 0;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        switch (i % 9) {
            case 0:
                if (next < ready.size()) e.setGraph(std::move(ready[next++]));
                break;
            case 1: e.collectGraphs(); break;
            case 2: e.startPreview(i % 2 ? &a : (i % 3 ? &b : nullptr)); break;
            case 3: e.playTestSignal(i % 4 ? &signal : nullptr, 50); break;
            case 4: i % 5 ? e.play() : e.stop(); break;
            case 5: e.seek(i % 40000); break;
            case 6: e.playWithCountIn(i % 3 * 200); break;
            case 7: e.setLoop(true, 100, 100 + i % 5000); break;
            case 8: e.setMetronome(i % 2, 90.0 + i % 100, 4, -6.0f); break;
        }
        if (i % 32 == 0) {
            (void)e.status();
            (void)e.previewProgress();
            std::this_thread::sleep_for(50us);
        }
    }
    // Let the callback finish with the buffers before they go.
    e.startPreview(nullptr);
    e.playTestSignal(nullptr, 0);
    const int64_t seen = e.published.callbacks.load();
    ASSERT_TRUE(waitFor([&] { return e.published.callbacks.load() > seen + 1; }));
    EXPECT_GT(e.published.callbacks.load() - startCallbacks, 500);
    EXPECT_GT(next, size_t(100));
    e.closeDevice();
    e.collectGraphs();
    EXPECT_EQ(e.graphs.size(), size_t(1));
}

}  // namespace
}  // namespace tavro
