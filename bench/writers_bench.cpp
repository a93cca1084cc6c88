// FLAC encoding against the reference encoder, all timed in the same run on one core:
// writeFlac on a 3-minute 44.1 kHz stereo 16-bit song-like buffer (several instruments,
// noise and dynamics made with sox, decoded once before timing) against "flac -2" (the
// reference level that also uses only fixed predictors) and "flac -5" (its default) on the
// same WAV; the same song without its noise instrument as a second case. Counters: times in ms, file sizes in
// bytes, time_ratio_vs_flac2 = ours / flac -2 (goal <= 1), size_ratio_vs_flac2 = our bytes / flac -2 bytes
// (goal <= 1), size_gap_vs_flac5 = our bytes / flac -5 bytes, and (untimed) size_ratio_vs_flac2_b4096 = our
// bytes / the bytes of "flac -2 -b 4096", the reference held to our fixed 4096-frame blocks. Files go to a
// memory-backed folder when there is one, so the disk does not time itself. Also WAV writing per minute of
// audio.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_decoder.h"
#include "bench_inputs.h"
#include "export/flac_writer.h"
#include "export/wav_writer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every core this process may use, taken before the song's set-up pins it to one.
cpu_set_t& allCores() {
    static cpu_set_t set = [] {
        cpu_set_t s;
        CPU_ZERO(&s);
        sched_getaffinity(0, sizeof s, &s);
        return s;
    }();
    return set;
}
[[maybe_unused]] const bool kAllCoresTaken = (allCores(), true);

using tavro::bench::run;

// The folder of the benchmark's files: a memory-backed one when there is one, so the disk does
// not time itself.
fs::path scratchBase() {
    return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
}

struct Song {
    std::unique_ptr<tavro::bench::ScratchFolder> scratch;
    fs::path dir;
    fs::path wav;
    std::shared_ptr<tavro::AudioBuffer> buffer;
    bool ok = false;

    // withDrums false: the same song without its noise "hat" (an acoustic arrangement).
    explicit Song(bool withDrums) {
        // One core for us and for the reference encoder (children inherit the mask).
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        scratch = std::make_unique<tavro::bench::ScratchFolder>(
            withDrums ? "tavro-writers-bench-band" : "tavro-writers-bench-acoustic", scratchBase());
        dir = scratch->path();
        wav = dir / "song.wav";
        const fs::path tones = dir / "tones.wav", drums = dir / "drums.wav";
        // Chords of plucked strings and a sawtooth bass moving through four keys, a noise
        // "hat" pulsing with a tremolo, a slow swell over the whole song and a quiet break.
        ok = run({"sox",
                  "-R",
                  "-n",
                  "-r",
                  "44100",
                  "-c",
                  "2",
                  "-b",
                  "16",
                  tones.string(),
                  "synth",
                  "180",
                  "pluck",
                  "C3",
                  "pluck",
                  "E4",
                  "sawtooth",
                  "G2",
                  "sine",
                  "B4",
                  "remix",
                  "1,3v0.4,4v0.2",
                  "2,3v0.4,4v0.3",
                  "bend",
                  "45,300,20",
                  "bend",
                  "45,-500,30",
                  "tremolo",
                  "0.25",
                  "40",
                  "lowpass",
                  "6000"}) == 0 &&
             run({"sox",         "-R",           "-n",    "-r",
                  "44100",       "-c",           "2",     "-b",
                  "16",          drums.string(), "synth", "180",
                  "whitenoise",  "brownnoise",   "remix", "1v0.5,2v0.5",
                  "1v0.4,2v0.6", "highpass",     "3000",  "tremolo",
                  "8",           "95",           "gain",  withDrums ? "-20" : "-200"}) == 0 &&
             run({"sox", "-R", "-m", tones.string(), drums.string(), wav.string(), "fade", "q", "5", "180",
                  "8", "tremolo", "0.02", "50", "gain", "-n", "-1"}) == 0;
        fs::remove(tones);
        fs::remove(drums);
        if (ok) {
            std::string err;
            buffer = tavro::decodeAudioFile(wav, 0, err);
            ok = buffer && buffer->channels.size() == 2;
        }
    }
};

Song& song(bool withDrums = true) {
    static Song band(true);
    if (withDrums) return band;
    static Song acoustic(false);
    return acoustic;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

void writeFlacVsFlac2AndFlac5(benchmark::State& state, bool withDrums) {
    Song& s = song(withDrums);
    if (!s.ok) {
        state.SkipWithError("sox could not make the 3-minute song");
        return;
    }
    const fs::path ours = s.dir / "ours.flac", ref2 = s.dir / "ref2.flac", ref5 = s.dir / "ref5.flac";
    const fs::path ref2b = s.dir / "ref2b4096.flac";
    // The song is 16-bit already: no dither, so the file holds exactly the WAV's samples.
    tavro::WavOptions options;
    options.format = tavro::WavFormat::Pcm16;
    options.dither = false;
    double tOurs = 0, t2 = 0, t5 = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        std::string err;
        if (!tavro::writeFlac(ours, *s.buffer, options, err, 1)) state.SkipWithError(err.c_str());
        auto b = Clock::now();
        if (run({"flac", "-s", "-f", "-2", "-o", ref2.string(), s.wav.string()}) != 0)
            state.SkipWithError("flac -2 failed");
        auto c = Clock::now();
        if (run({"flac", "-s", "-f", "-5", "-o", ref5.string(), s.wav.string()}) != 0)
            state.SkipWithError("flac -5 failed");
        auto d = Clock::now();
        // Untimed: flac -2 held to our block size, which shows what its 1152-frame blocks gain.
        if (run({"flac", "-s", "-f", "-2", "-b", "4096", "-o", ref2b.string(), s.wav.string()}) != 0)
            state.SkipWithError("flac -2 -b 4096 failed");
        tOurs += seconds(b - a);
        t2 += seconds(c - b);
        t5 += seconds(d - c);
    }
    const double n = static_cast<double>(state.iterations());
    const double bytesOurs = static_cast<double>(sizeOf(ours));
    const double bytes2 = static_cast<double>(sizeOf(ref2));
    const double bytes5 = static_cast<double>(sizeOf(ref5));
    const double bytes2b = static_cast<double>(sizeOf(ref2b));
    state.counters["ours_ms"] = tOurs / n * 1e3;
    state.counters["flac2_ms"] = t2 / n * 1e3;
    state.counters["flac5_ms"] = t5 / n * 1e3;
    state.counters["time_ratio_vs_flac2"] = tOurs / t2;
    state.counters["ours_bytes"] = bytesOurs;
    state.counters["flac2_bytes"] = bytes2;
    state.counters["flac5_bytes"] = bytes5;
    state.counters["size_ratio_vs_flac2"] = bytes2 > 0 ? bytesOurs / bytes2 : 0;
    state.counters["size_gap_vs_flac5"] = bytes5 > 0 ? bytesOurs / bytes5 : 0;
    state.counters["size_ratio_vs_flac2_b4096"] = bytes2b > 0 ? bytesOurs / bytes2b : 0;
    std::printf(
        "%s: writeFlac %.0f ms, %.0f bytes | flac -2 %.0f ms, %.0f bytes | flac -5 %.0f ms, %.0f bytes | "
        "time ours/-2 %.3f, size ours/-2 %.4f, size ours/-5 %.4f | flac -2 -b 4096 %.0f bytes, size "
        "ours/that "
        "%.4f\n",
        withDrums ? "band" : "acoustic", tOurs / n * 1e3, bytesOurs, t2 / n * 1e3, bytes2, t5 / n * 1e3,
        bytes5, tOurs / t2, bytes2 > 0 ? bytesOurs / bytes2 : 0, bytes5 > 0 ? bytesOurs / bytes5 : 0, bytes2b,
        bytes2b > 0 ? bytesOurs / bytes2b : 0);
}
// The song as described above.
void BM_WriteFlac3MinVsFlac2AndFlac5(benchmark::State& state) { writeFlacVsFlac2AndFlac5(state, true); }
BENCHMARK(BM_WriteFlac3MinVsFlac2AndFlac5)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same song without the noise instrument, for comparison.
void BM_WriteFlac3MinAcousticVsFlac2AndFlac5(benchmark::State& state) {
    writeFlacVsFlac2AndFlac5(state, false);
}
BENCHMARK(BM_WriteFlac3MinAcousticVsFlac2AndFlac5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// writeFlac on one thread and on every hardware thread beside flac -2, on every core the
// process may use (the reference encoder is single-threaded either way), the same song:
// ratios of the times in the same run, and whether both files have the same bytes.
void BM_WriteFlacThreadsVsFlac2(benchmark::State& state) {
    Song& s = song();
    if (!s.ok) {
        state.SkipWithError("no song");
        return;
    }
    cpu_set_t pinned;
    sched_getaffinity(0, sizeof pinned, &pinned);
    sched_setaffinity(0, sizeof(cpu_set_t), &allCores());
    const fs::path one = s.dir / "one.flac", all = s.dir / "all.flac", ref2 = s.dir / "ref2.flac";
    tavro::WavOptions options;
    options.format = tavro::WavFormat::Pcm16;
    options.dither = false;
    double tOne = 0, tAll = 0, t2 = 0;
    for (auto _ : state) {
        std::string err;
        auto a = Clock::now();
        if (!tavro::writeFlac(one, *s.buffer, options, err, 1)) state.SkipWithError(err.c_str());
        auto b = Clock::now();
        if (!tavro::writeFlac(all, *s.buffer, options, err, 0)) state.SkipWithError(err.c_str());
        auto c = Clock::now();
        if (run({"flac", "-s", "-f", "-2", "-o", ref2.string(), s.wav.string()}) != 0)
            state.SkipWithError("flac -2 failed");
        auto d = Clock::now();
        tOne += seconds(b - a);
        tAll += seconds(c - b);
        t2 += seconds(d - c);
    }
    sched_setaffinity(0, sizeof pinned, &pinned);
    const double n = static_cast<double>(state.iterations());
    std::error_code ec;
    auto contents = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    state.counters["one_thread_ms"] = tOne / n * 1e3;
    state.counters["all_threads_ms"] = tAll / n * 1e3;
    state.counters["flac2_ms"] = t2 / n * 1e3;
    state.counters["one_thread_vs_flac2"] = tOne / t2;
    state.counters["all_threads_vs_flac2"] = tAll / t2;
    state.counters["same_bytes"] = fs::exists(all, ec) && contents(one) == contents(all) ? 1 : 0;
}
BENCHMARK(BM_WriteFlacThreadsVsFlac2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Time per iteration = writing one minute of the song as dithered 24-bit WAV.
void BM_WriteWav24PerMinute(benchmark::State& state) {
    Song& s = song();
    if (!s.ok) {
        state.SkipWithError("no song");
        return;
    }
    tavro::AudioBuffer minute;
    minute.allocate(2, 44100 * 60, 44100);
    for (int c = 0; c < 2; ++c)
        std::copy_n(s.buffer->channels[c].begin(), 44100 * 60, minute.channels[c].begin());
    const fs::path out = s.dir / "minute.wav";
    tavro::WavOptions options;
    for (auto _ : state) {
        std::string err;
        if (!tavro::writeWav(out, minute, options, err)) state.SkipWithError(err.c_str());
    }
}
BENCHMARK(BM_WriteWav24PerMinute)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
