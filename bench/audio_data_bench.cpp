// Audio data against the reference tools, each pair timed in the same run:
//  - decoding a 5-minute stereo FLAC with decodeAudioFile against "flac -d" on the same file
//    (flac writes to /dev/null), counter ratio = ours / flac;
//  - measureLoudness against libebur128 (integrated loudness and true peak) on the same
//    5-minute buffer, counter ratio = ours / libebur128;
//  - building the peak cache of one minute of 48 kHz stereo audio.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/loudness.h"
#include "audio/peak_cache.h"
#include "bench_inputs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tavro::bench::run;

struct Material {
    tavro::bench::ScratchFolder scratch{"tavro-audio-bench"};
    fs::path dir = scratch.path();
    fs::path flac;
    std::shared_ptr<tavro::AudioBuffer> buffer;  // the decoded FLAC
    bool ok = false;

    Material() {
        const fs::path wav = dir / "song.wav";
        flac = dir / "song.flac";
        // Five minutes of music-like stereo material at 44.1 kHz, 16 bit.
        ok = run({"sox",     "-n",      "-r",    "44100", "-c",    "2",  "-b",        "16",    wav.string(),
                  "synth",   "300",     "pluck", "C3",    "pluck", "E4", "pinknoise", "remix", "1,3v0.3",
                  "2,3v0.3", "tremolo", "0.7",   "60",    "gain",  "-n", "-3"}) == 0 &&
             run({"flac", "-s", "-f", "-5", "-o", flac.string(), wav.string()}) == 0;
        fs::remove(wav);
        if (ok) {
            std::string err;
            buffer = tavro::decodeAudioFile(flac, 0, err);
            ok = buffer != nullptr;
        }
    }
};

Material& material() {
    static Material m;
    return m;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_DecodeFlac5MinVsFlacTool(benchmark::State& state) {
    Material& m = material();
    if (!m.ok) {
        state.SkipWithError("sox or flac could not make the 5-minute FLAC");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string err;
        auto b = tavro::decodeAudioFile(m.flac, 0, err);
        benchmark::DoNotOptimize(b);
        auto t1 = Clock::now();
        if (run({"flac", "-d", "-s", "-f", "-c", m.flac.string()}) != 0)
            state.SkipWithError("flac -d failed");
        auto t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["flac_d_ms"] = theirs / n * 1e3;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_DecodeFlac5MinVsFlacTool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MeasureLoudness5MinVsLibebur128(benchmark::State& state) {
    Material& m = material();
    if (!m.ok) {
        state.SkipWithError("no material");
        return;
    }
    const tavro::AudioBuffer& b = *m.buffer;
    std::vector<float> inter(static_cast<size_t>(b.frames) * 2);
    for (size_t i = 0; i < static_cast<size_t>(b.frames); ++i) {
        inter[2 * i] = b.channels[0][i];
        inter[2 * i + 1] = b.channels[1][i];
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const tavro::LoudnessReport r = tavro::measureLoudness(b);
        benchmark::DoNotOptimize(r);
        auto t1 = Clock::now();
        ebur128_state* st = ebur128_init(2, b.sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float(st, inter.data(), static_cast<size_t>(b.frames));
        double lufs = 0, tp0 = 0, tp1 = 0;
        ebur128_loudness_global(st, &lufs);
        ebur128_true_peak(st, 0, &tp0);
        ebur128_true_peak(st, 1, &tp1);
        ebur128_destroy(&st);
        benchmark::DoNotOptimize(lufs + tp0 + tp1);
        auto t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["libebur128_ms"] = theirs / n * 1e3;
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_MeasureLoudness5MinVsLibebur128)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Time per iteration = time to build the cache of one minute of audio.
void BM_PeakCacheBuildPerMinute(benchmark::State& state) {
    auto b = std::make_shared<tavro::AudioBuffer>();
    b->allocate(2, 48000 * 60, 48000);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& ch : b->channels)
        for (float& s : ch) s = u(rng);
    for (auto _ : state) {
        tavro::PeakCache cache(b);
        benchmark::DoNotOptimize(cache.levels.data());
    }
    state.counters["minutes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakCacheBuildPerMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
