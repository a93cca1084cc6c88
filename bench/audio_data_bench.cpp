// Audio data against the reference tools, each pair timed in the same run:
//  - decoding a 5-minute stereo FLAC with decodeAudioFile against "flac -d" on the same file
//    (flac writes to /dev/null), counter ratio = ours / flac;
//  - measureLoudness against libebur128 (integrated loudness and true peak) on the same
//    5-minute buffer, counter ratio = ours / libebur128;
//  - building the peak cache of one minute of 48 kHz stereo audio;
//  - decoding a 3-minute stereo 44.1 kHz WAV to 48 kHz with decodeAudioFile against
//    "sox in.wav -r 48000 out.wav rate -v" on the same file (ratio = ours / sox), beside the
//    linear conversion the decoder used before (miniaudio's, order-8 low-pass) and the plain
//    decode at the file's own rate.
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

// Three minutes of the same kind of material at 44.1 kHz, 16 bit, as WAV.
struct RateMaterial {
    fs::path dir, wav, out;
    bool ok = false;
    RateMaterial() {
        dir = fs::temp_directory_path() / ("tavro-rate-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        wav = dir / "song.wav";
        out = dir / "sox48.wav";
        ok = run({"sox",     "-n",      "-r",    "44100", "-c",    "2",  "-b",        "16",    wav.string(),
                  "synth",   "180",     "pluck", "C3",    "pluck", "E4", "pinknoise", "remix", "1,3v0.3",
                  "2,3v0.3", "tremolo", "0.7",   "60",    "gain",  "-n", "-3"}) == 0;
    }
    ~RateMaterial() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The decoder's earlier path: miniaudio's linear converter inside the decoder, read in blocks
// of 8192 frames into planar channels.
int64_t decodeLinear(const fs::path& file, uint32_t rate) {
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, rate);
    config.resampling.algorithm = ma_resample_algorithm_linear;
    config.resampling.linear.lpfOrder = 8;
    ma_decoder decoder;
    if (tavro::openDecoder(&decoder, file, &config) != MA_SUCCESS) return 0;
    std::vector<float> block(8192 * 2);
    std::vector<float> left, right;
    int64_t total = 0;
    for (;;) {
        ma_uint64 got = 0;
        const ma_result r = ma_decoder_read_pcm_frames(&decoder, block.data(), 8192, &got);
        for (ma_uint64 i = 0; i < got; ++i) {
            left.push_back(block[2 * i]);
            right.push_back(block[2 * i + 1]);
        }
        total += static_cast<int64_t>(got);
        if (got == 0 || r != MA_SUCCESS) break;
    }
    ma_decoder_uninit(&decoder);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    return total;
}

void BM_Decode3Min44kTo48kVsSoxRateV(benchmark::State& state) {
    static RateMaterial m;
    if (!m.ok) {
        state.SkipWithError("sox could not make the 3-minute WAV");
        return;
    }
    double ours = 0, sox = 0, linear = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::string err;
        auto b = tavro::decodeAudioFile(m.wav, 48000, err);
        benchmark::DoNotOptimize(b);
        auto t1 = Clock::now();
        if (run({"sox", m.wav.string(), "-r", "48000", m.out.string(), "rate", "-v"}) != 0)
            state.SkipWithError("sox rate -v failed");
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(decodeLinear(m.wav, 48000));
        auto t3 = Clock::now();
        auto own = tavro::decodeAudioFile(m.wav, 0, err);
        benchmark::DoNotOptimize(own);
        auto t4 = Clock::now();
        ours += seconds(t1 - t0);
        sox += seconds(t2 - t1);
        linear += seconds(t3 - t2);
        plain += seconds(t4 - t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1e3;
    state.counters["sox_v_ms"] = sox / n * 1e3;
    state.counters["ratio"] = ours / sox;
    state.counters["linear_before_ms"] = linear / n * 1e3;
    state.counters["same_rate_ms"] = plain / n * 1e3;
}
BENCHMARK(BM_Decode3Min44kTo48kVsSoxRateV)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
