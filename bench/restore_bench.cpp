// Restoration back-ends against reference tools, each pair timed in the same run:
//  - fft at 2048 and 4096 points in ns per transform beside numpy.fft.fft on a batch of the
//    same size (numpy is called once on all rows, so Python's call cost is spread out;
//    numpy computes in double precision, ours in single): counter ratio = ours / numpy;
//  - reduceNoise, declick and renderRestored (all stages) on 60 s of 48 kHz stereo
//    music-like material with noise, as times faster than real time, with "sox noisered"
//    on the same file beside the noise figure;
//  - renderRestored with every stage on a 3-minute stereo song, in seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "bench_inputs.h"
#include "clipfx/declick.h"
#include "clipfx/noise_reduction.h"
#include "clipfx/restore_fft.h"
#include "clipfx/restore_render.h"
#include "foundation/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tavro;

namespace {

// Fixed interpreter path, so numpy must be installed for this Python. Otherwise the script fails
// and the fft benchmark reports an error.
constexpr const char* kNumpyPython = "/usr/bin/python3";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a program; returns its output lines, or nothing when it failed.
bool run(const std::vector<std::string>& argv, std::vector<std::string>* lines = nullptr) {
    // Starts as a failure, so a program that never delivers an exit code is not taken for a
    // success.
    int32_t code = -1;
    const bool started = runProcess(
        argv,
        [&](const std::string& l) {
            // Without a list the output is still consumed but dropped, which is how the sox calls
            // use it.
            if (lines) lines->push_back(l);
        },
        nullptr, code, 0);
    return started && code == 0;
}

// numpy's time per transform of n points on a batch of `rows` rows, best of `reps`.
double numpyNsPerTransform(int n, int rows, int reps) {
    // The first transform in the script is left untimed so that one-time setup does not count. The
    // script prints a single number, the best batch time divided by the rows, in nanoseconds.
    const std::string script = R"(
import sys, time, numpy as np
n, rows, reps = map(int, sys.argv[1:4])
rng = np.random.default_rng(1)
x = (rng.uniform(-1, 1, (rows, n)) + 1j * rng.uniform(-1, 1, (rows, n))).astype(np.complex64)
np.fft.fft(x, axis=1)
best = float("inf")
for _ in range(reps):
    t = time.perf_counter()
    y = np.fft.fft(x, axis=1)
    best = min(best, time.perf_counter() - t)
print(best / rows * 1e9)
)";
    std::vector<std::string> lines;
    // What follows the script text reaches Python as sys.argv[1] to [3], in the order n, rows,
    // reps that the script unpacks.
    if (!run({kNumpyPython, "-c", script, std::to_string(n), std::to_string(rows), std::to_string(reps)},
             &lines) ||
        lines.empty()) {
        // No real time is negative, so the caller recognises the failure by testing for a value of
        // zero or less.
        return -1.0;
    }
    // Only the last line is parsed, so anything printed before the number does no harm.
    return std::stod(lines.back());
}

// Both sides take the best of 20 passes over 2000 rows, which keeps a moment of system load out of
// the figures. The fixed seed gives our fft the same input in every run; numpy draws its own
// values, and only the batch size is shared.
void BM_FftVsNumpy(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int rows = 2000;
    const int reps = 20;
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // Two floats per point, real and imaginary interleaved: at 2048 points 2 * 2048 * 2000 =
    // 8,192,000 floats.
    std::vector<float> batch(2 * static_cast<size_t>(n) * rows);
    for (auto& v : batch) v = dist(gen);
    std::vector<float> work(batch.size());
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        double best = 1e30;
        for (int r = 0; r < reps; ++r) {
            // The transform works in place, so each pass needs the original input again; otherwise
            // it would transform its own results. The copy is made before the clock starts.
            std::memcpy(work.data(), batch.data(), batch.size() * sizeof(float));
            const auto t0 = Clock::now();
            for (int row = 0; row < rows; ++row)
                restore::fft(work.data() + 2 * static_cast<size_t>(n) * row, n, false);
            benchmark::DoNotOptimize(work.data());
            best = std::min(best, seconds(Clock::now() - t0));
        }
        // From seconds per batch to nanoseconds per transform: 0.02 s for 2000 rows gives 10,000
        // ns.
        ours = best / rows * 1e9;
        theirs = numpyNsPerTransform(n, rows, reps);
        if (theirs <= 0) state.SkipWithError("numpy could not be run");
    }
    state.counters["ours_ns"] = ours;
    state.counters["numpy_ns"] = theirs;
    state.counters["ratio"] = ours / theirs;
}
// One iteration is enough because the repetitions happen inside it. The time the library prints
// also covers copying and starting Python, so read the counters instead.
BENCHMARK(BM_FftVsNumpy)->Arg(2048)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 60 s (or 180 s) of 48 kHz stereo music-like material with hiss, a little hum, clicks
// and clipped peaks, as a WAV file for sox and decoded for our stages.
struct Material {
    // Owns the folder that holds every path below, so it has to live as long as the files are in
    // use.
    std::unique_ptr<tavro::bench::ScratchFolder> scratch;
    fs::path dir, wav, profile;
    std::shared_ptr<AudioBuffer> buffer;
    // Must be checked before the buffer is touched: after a failed sox step the buffer is null.
    bool ok = false;

    explicit Material(int secs) {
        scratch =
            std::make_unique<tavro::bench::ScratchFolder>("tavro-restore-bench-" + std::to_string(secs));
        dir = scratch->path();
        wav = dir / "take.wav";
        profile = dir / "noise.prof";
        const fs::path clean = dir / "clean.wav";
        const fs::path hiss = dir / "hiss.wav";
        const std::string len = std::to_string(secs);
        // The steps depend on each other and the chain stops at the first failure: the mix needs
        // both parts, and the noise profile is taken from the first second of the finished mix.
        ok = run({"sox",     "-n",      "-r",      "48000", "-c",    "2",    "-b",   "16", clean.string(),
                  "synth",   len,       "pluck",   "C3",    "pluck", "E4",   "sine", "G3", "remix",
                  "1,3v0.5", "2,3v0.5", "tremolo", "0.7",   "60",    "gain", "-n",   "-1"}) &&
             run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", hiss.string(), "synth", len,
                  "whitenoise", "synth", "sine", "mix", "50", "gain", "-30"}) &&
             run({"sox", "-m", clean.string(), hiss.string(), wav.string()}) &&
             run({"sox", wav.string(), "-n", "trim", "0", "1", "noiseprof", profile.string()});
        if (!ok) return;
        std::string err;
        buffer = decodeAudioFile(wav, 0, err);
        // Two channels are required because the per-channel figure of the noise benchmark divides
        // by a fixed 2.
        ok = buffer != nullptr && buffer->channels.size() == 2;
        if (!ok) return;
        // Clicks: a spike every 0.37 s in each channel.
        for (auto& ch : buffer->channels) {
            // 17760 samples are 0.37 * 48000. In 60 s that makes 162 spikes per channel, a
            // reference point for the "clicks" counter. They are set only in the decoded buffer;
            // the WAV that sox reads stays without them.
            for (size_t i = 4000; i < ch.size(); i += 17760) ch[i] = 0.8f;
        }
    }
    double secondsOfAudio() const { return static_cast<double>(buffer->frames) / buffer->sampleRate; }
};

// Built on the first call and kept until the program ends, so three benchmarks share one take and
// none may change its buffer. A failed build is kept too, and each of them then skips. Callers
// fetch it before their timed loop.
Material& minute() {
    static Material m(60);
    return m;
}

void BM_ReduceNoise60sStereoVsSoxNoisered(benchmark::State& state) {
    Material& m = minute();
    if (!m.ok) {
        state.SkipWithError("sox could not make the material");
        return;
    }
    const AudioBuffer& b = *m.buffer;
    const int32_t rate = static_cast<int32_t>(b.sampleRate);
    // One channel long and reused: the second channel overwrites the first, since only the time
    // matters.
    std::vector<float> out(static_cast<size_t>(b.frames));
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const auto& ch : b.channels) {
            // Our time includes making a profile for each channel, while sox's profile was written
            // beforehand with the material. Sox's time in turn includes starting the process and
            // its file reading and writing.
            const std::vector<float> profile = restore::noiseProfile(ch.data(), rate, rate, false);
            restore::reduceNoise(ch.data(), out.data(), b.frames, rate, profile, restore::NoiseSettings{},
                                 {});
            benchmark::DoNotOptimize(out.data());
        }
        const auto t1 = Clock::now();
        if (!run({"sox", m.wav.string(), (m.dir / "sox_out.wav").string(), "noisered", m.profile.string(),
                  "0.21"})) {
            state.SkipWithError("sox noisered failed");
        }
        const auto t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double iters = static_cast<double>(state.iterations());
    const double audio = m.secondsOfAudio();
    // The measured time covers both channels, hence the halving. With 6 s over 3 iterations, one
    // pass takes 2 s: 60 s of audio gives 30 times real time in stereo and 60 per channel.
    state.counters["ours_x_realtime_per_channel"] = audio / (ours / iters / 2.0);
    state.counters["ours_x_realtime_stereo"] = audio / (ours / iters);
    state.counters["sox_noisered_x_realtime_stereo"] = audio / (theirs / iters);
    // Below 1 means ours took less time; the iteration count cancels out.
    state.counters["ratio_time"] = ours / theirs;
}
BENCHMARK(BM_ReduceNoise60sStereoVsSoxNoisered)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Declick60sStereo(benchmark::State& state) {
    Material& m = minute();
    if (!m.ok) {
        state.SkipWithError("sox could not make the material");
        return;
    }
    const AudioBuffer& b = *m.buffer;
    double ours = 0.0;
    int32_t clicks = 0;
    for (auto _ : state) {
        // Declicking edits the samples in place. Without a fresh copy the second iteration would
        // get repaired audio, and the shared material would be spoilt for the other benchmarks.
        // The copy stays outside our own clock.
        std::vector<std::vector<float>> work = b.channels;
        const auto t0 = Clock::now();
        // Reset in every iteration, so the counter shows the clicks of one pass over both
        // channels, not a sum over all passes.
        clicks = 0;
        for (auto& ch : work) {
            clicks += restore::declick(ch.data(), b.frames, static_cast<int32_t>(b.sampleRate),
                                       restore::DeclickSettings{}, {});
        }
        ours += seconds(Clock::now() - t0);
    }
    state.counters["x_realtime_stereo"] =
        m.secondsOfAudio() / (ours / static_cast<double>(state.iterations()));
    state.counters["clicks"] = clicks;
}
BENCHMARK(BM_Declick60sStereo)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Shared by the 60 s and the 3-minute render, so their speeds can be compared. The hum frequency
// matches the 50 Hz sine that Material mixes into the hiss.
restore::RestoreSettings allStages() {
    restore::RestoreSettings s;
    s.source = "take";
    s.noise = true;
    s.clicks = true;
    s.declip = true;
    s.humHz = 50;
    s.humHarmonics = 8;
    return s;
}

void BM_RenderRestoredAllStages60sStereo(benchmark::State& state) {
    Material& m = minute();
    if (!m.ok) {
        state.SkipWithError("sox could not make the material");
        return;
    }
    double ours = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = restore::renderRestored(*m.buffer, allStages(), nullptr, {});
        benchmark::DoNotOptimize(r);
        // Read before the result goes out of scope, so freeing the rendered audio is not part of
        // our figure.
        ours += seconds(Clock::now() - t0);
    }
    state.counters["x_realtime_stereo"] =
        m.secondsOfAudio() / (ours / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RenderRestoredAllStages60sStereo)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Goal: a 3-minute stereo song within 15 s.
void BM_RenderRestoredAllStages3MinStereo(benchmark::State& state) {
    static Material m(180);
    if (!m.ok) {
        state.SkipWithError("sox could not make the material");
        return;
    }
    double ours = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = restore::renderRestored(*m.buffer, allStages(), nullptr, {});
        benchmark::DoNotOptimize(r);
        ours += seconds(Clock::now() - t0);
    }
    // The value to hold against the goal: 15 s for 180 s of audio corresponds to 12 times real
    // time in the next counter.
    state.counters["seconds"] = ours / static_cast<double>(state.iterations());
    state.counters["x_realtime_stereo"] =
        m.secondsOfAudio() / (ours / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RenderRestoredAllStages3MinStereo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
