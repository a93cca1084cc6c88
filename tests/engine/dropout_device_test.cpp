// Drop-outs of live playback on a real PulseAudio server: the engine plays a sine through
// a private server's null sink at each buffer size the settings offer, PulseAudio's own
// recorder takes the sink's monitor, and numpy counts the frames lost in silent runs and
// the phase jumps of the tone. The machine is loaded on purpose while it plays (a busy
// thread per core, for the few seconds of each case): a buffer the server runs dry only
// shows on a busy machine. It judges the fraction of the tone that was lost, not a single
// glitch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/audio_engine.h"
#include "render_test_util.h"
#include "support/pulse_server.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

struct Gaps {
    int64_t frames = 0;
    int64_t lost = 0;
    double fraction = 1.0;
    int gaps = 0;
    int jumps = 0;
};

// The figures of count_gaps.py for one recording of a 1 kHz tone.
bool countGaps(const fs::path& raw, Gaps& g, std::string& text) {
    const std::string script = std::string(TAVRO_TEST_DATA_DIR) + "/count_gaps.py";
    if (test::runCommand({kPython, script, raw.string(), "1000"}, &text) != 0) return false;
    std::istringstream in(text);
    std::string key;
    double meanGap = 0.0;
    in >> key >> g.frames >> key >> g.lost >> key >> g.fraction >> key >> g.gaps >> key >> meanGap >> key >>
        g.jumps;
    return bool(in);
}

// Plays `seconds` of the tone on the engine at `bufferFrames` and records the monitor.
Gaps playAndCount(const test::PulseDaemon& daemon, int bufferFrames, double seconds, std::string& text) {
    AudioEngine e;
    std::string error;
    AudioDeviceConfig cfg;
    cfg.outputDevice = test::kSinkName;
    cfg.sampleRate = 48000;
    cfg.bufferFrames = bufferFrames;
    Gaps g;
    EXPECT_TRUE(e.open(cfg, error)) << error;
    if (!e.isOpen()) return g;
    AudioBuffer tone;
    tone.sampleRate = 48000;
    tone.frames = int64_t((seconds + 1.0) * 48000);
    tone.channels = {test::sine(tone.frames, 1000.0)};
    const fs::path raw = test::makeTempDir("dropout") / "monitor.raw";
    // The recorder runs in the background through a shell, for a fixed time.
    std::ostringstream rec;
    rec << "timeout -s INT " << seconds << " parec --device=tavro_null.monitor --format=float32le"
        << " --rate=48000 --channels=2 --raw > '" << raw.string() << "'";
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            volatile uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    std::thread recorder([&] { test::runCommand({"sh", "-c", rec.str()}); });
    e.startPreview(&tone);
    recorder.join();
    busy = false;
    for (std::thread& t : load) t.join();
    e.startPreview(nullptr);
    const int64_t seen = e.published.callbacks.load();
    EXPECT_TRUE(test::waitFor([&] { return e.published.callbacks.load() > seen + 1; }));
    const AudioStatus s = e.status();
    e.closeDevice();
    EXPECT_TRUE(countGaps(raw, g, text)) << text << daemon.log();
    text = "buffer " + std::to_string(bufferFrames) + " (period " + std::to_string(s.periodFrames) + " x " +
           std::to_string(s.periods) + ", " + std::to_string(s.outputLatencyMs) + " ms): " + text;
    return g;
}

TEST(Dropouts, EveryBufferSizePlaysATonePracticallyWhole) {
    if (!test::haveTool("pulseaudio") || !test::haveTool("parec")) GTEST_SKIP() << "no pulseaudio or parec";
    test::PulseDaemon daemon;
    std::string why;
    ASSERT_TRUE(daemon.start(why)) << why;
    test::PulseServerVariable server(daemon.server());
    const double seconds =
        std::getenv("TAVRO_DROPOUT_SECONDS") ? std::atof(std::getenv("TAVRO_DROPOUT_SECONDS")) : 4.0;
    for (int frames : {128, 256, 512, 1024}) {
        SCOPED_TRACE(frames);
        std::string text;
        const Gaps g = playAndCount(daemon, frames, seconds, text);
        std::printf("%s", text.c_str());
        // At least a second of the tone reached the sink (the recorder takes a while to
        // start). 128 frames (a 5.3 ms buffer) is the edge of what a server without
        // real-time scheduling keeps fed on a busy machine: reported, not judged. From the
        // default 256 up, at most 0.6 % of the tone lost: a stray drop-out may happen, a
        // buffer the server runs dry lost 1.4 to 2.3 % here.
        EXPECT_GT(g.frames, int64_t(48000)) << text;
        if (frames >= 256) {
            EXPECT_LT(g.fraction, 0.006) << text;
        }
    }
}

}  // namespace
}  // namespace tavro
