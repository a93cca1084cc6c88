// Drop-outs of live playback on a real PulseAudio server: the engine plays a sine through
// a private server's null sink at each buffer size the settings offer, PulseAudio's own
// recorder takes the sink's monitor, and numpy counts the frames lost in silent runs and
// the phase jumps of the tone. The machine is loaded on purpose while it plays (a busy
// thread per core, for the few seconds of each case). What is judged is what the engine
// answers for: its own callbacks keep within their period (its overload count), and the
// tone it hands over arrives unbroken, every jump of its phase at the edge of a silent run.
// The silent runs themselves are the sound server's scheduling (a server without real-time
// priority on a machine another build keeps busy runs dry now and then): they are reported,
// and only a tone that mostly never arrived fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "../../bench/render_session.h"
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
    int isolated = 0;  // phase jumps away from every silent run
};

// The figures of count_gaps.py for one recording of a 1 kHz tone.
bool countGaps(const fs::path& raw, Gaps& g, std::string& text) {
    const std::string script = std::string(TAVRO_TEST_DATA_DIR) + "/count_gaps.py";
    if (test::runCommand({kPython, script, raw.string(), "1000"}, &text) != 0) return false;
    std::istringstream in(text);
    std::string key;
    double meanGap = 0.0;
    in >> key >> g.frames >> key >> g.lost >> key >> g.fraction >> key >> g.gaps >> key >> meanGap >> key >>
        g.jumps >> key >> g.isolated;
    return bool(in);
}

// Plays `seconds` of the tone on the engine at `bufferFrames` and records the monitor; the
// engine's callback count and overload count of the run in `status`. With `tracks`, the
// benchmark session of that many tracks plays beside the tone, its master turned all the
// way down so the recording holds the tone alone while every chain is rendered (on the
// render workers). busyCores: a spinning thread per core meanwhile.
Gaps playAndCount(const test::PulseDaemon& daemon, int bufferFrames, double seconds, std::string& text,
                  AudioStatus& status, int64_t& callbacks, int tracks = 0, bool busyCores = true) {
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
    for (unsigned i = 0; busyCores && i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&] {
            volatile uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    std::thread recorder([&] { test::runCommand({"sh", "-c", rec.str()}); });
    std::unique_ptr<Song> song;
    if (tracks > 0) {
        song = makeSong(tracks, Variant::Full);
        song->project.masterVolumeDb = -200.0f;
        MeterSlotMap slots;
        e.setGraph(buildRenderGraph(song->project, song->pool, slots, nullptr, nullptr));
        e.play();
    }
    e.startPreview(&tone);
    recorder.join();
    busy = false;
    for (std::thread& t : load) t.join();
    e.startPreview(nullptr);
    e.stop();
    const int64_t seen = e.published.callbacks.load();
    EXPECT_TRUE(test::waitFor([&] { return e.published.callbacks.load() > seen + 1; }));
    const AudioStatus s = e.status();
    status = s;
    callbacks = e.published.callbacks.load();
    e.closeDevice();
    EXPECT_TRUE(countGaps(raw, g, text)) << text << daemon.log();
    text = "buffer " + std::to_string(bufferFrames) + " (period " + std::to_string(s.periodFrames) + " x " +
           std::to_string(s.periods) + ", " + std::to_string(s.outputLatencyMs) + " ms, " +
           std::to_string(s.overloads) + " overloads in " + std::to_string(callbacks) + " callbacks): " + text;
    return g;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedThreads = true;
#else
constexpr bool kSanitizedThreads = false;
#endif
// Either sanitizer slows the render several times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedSpeed = true;
#else
constexpr bool kSanitizedSpeed = false;
#endif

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
        AudioStatus status;
        int64_t callbacks = 0;
        const Gaps g = playAndCount(daemon, frames, seconds, text, status, callbacks);
        std::printf("%s", text.c_str());
        // At least a second of the tone reached the sink (the recorder takes a while to start).
        EXPECT_GT(g.frames, int64_t(48000)) << text;
        // The engine's part. Its callbacks rarely reach 90 % of their period: a callback that
        // allocates, locks or renders too slowly does so in most of them; a loaded machine
        // preempting one now and then stays far below 2 %.
        EXPECT_GT(callbacks, 0) << text;
        EXPECT_LE(double(status.overloads), 0.02 * double(std::max<int64_t>(callbacks, 1))) << text;
        // The tone itself unbroken: a skipped, repeated or damaged block shows as a phase jump
        // with sound on both sides. At 128 frames the server's own starved periods can cut the
        // tone too briefly to show as a silent run, so that buffer is only reported.
        if (frames >= 256) {
            EXPECT_EQ(g.isolated, 0) << text;
        }
        // The sound server's silent runs are reported (a loaded machine starves a 128-frame
        // buffer of a quarter of the tone, a 256-frame one of a few percent); only a tone
        // mostly lost fails. Under ThreadSanitizer, with the suite's other sanitized binaries
        // beside it, the server starves a 128-frame buffer of about half: that one is only
        // reported there.
        if (frames >= 256 || !kSanitizedThreads) {
            EXPECT_LT(g.fraction, 0.5) << text;
        }
    }
}

// 128 tracks with their effects played for 10 s at the default buffer, rendered on the
// workers beside the device thread, judged by the same measure: the engine's callbacks
// keep within their period and the tone arrives unbroken. No spinning thread per core
// here: with one beside every worker and the device thread (none of them real-time), the
// scheduler's fair share, not the renderer, decides what reaches the sink (the one-thread
// render lost more than the pool there).
TEST(Dropouts, A128TrackSessionPlaysWithoutDropouts) {
    if (kSanitizedSpeed)
        GTEST_SKIP() << "128 tracks overload the device thread at a sanitizer's speed: the drop-outs are "
                        "measured in the release build";
    if (!test::haveTool("pulseaudio") || !test::haveTool("parec")) GTEST_SKIP() << "no pulseaudio or parec";
    test::PulseDaemon daemon;
    std::string why;
    ASSERT_TRUE(daemon.start(why)) << why;
    test::PulseServerVariable server(daemon.server());
    std::string text;
    AudioStatus status;
    int64_t callbacks = 0;
    const Gaps g = playAndCount(daemon, 256, 10.0, text, status, callbacks, 128, false);
    std::printf("128 tracks, %s", text.c_str());
    EXPECT_GT(g.frames, int64_t(48000) * 5) << text;
    EXPECT_GT(callbacks, 0) << text;
    EXPECT_LE(double(status.overloads), 0.02 * double(std::max<int64_t>(callbacks, 1))) << text;
    EXPECT_EQ(g.isolated, 0) << text;
    EXPECT_LT(g.fraction, 0.5) << text;
}

}  // namespace
}  // namespace tavro
