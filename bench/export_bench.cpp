// Export speed on the render benchmark's 64-track session (10 s at 48 kHz), on one thread:
//  - BM_RenderOffline: renderRange of the whole song, as times faster than real time.
//  - BM_Export/<format>: runExport (render, measure, write, read back and compare) to
//    WAV 24, FLAC 24 and MP3 320, as times faster than real time.
//  - BM_Mp3StepVsLame: our MP3 step alone (writeMp3 of the rendered song) beside the lame
//    program ("lame -q 2 -b 320") on the same rendered song written as a 24-bit WAV, both
//    timed in the same run; "ours_over_lame" is our time divided by lame's (goal: <= 1.2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "bench_inputs.h"
#include "export/export_job.h"
#include "export/lame_library.h"
#include "export/wav_writer.h"
#include "render_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kSongSeconds = 10.0;

using tavro::bench::run;

fs::path benchDir() {
    static const fs::path dir = tavro::bench::scratchDir("tavro-export-bench");
    return dir;
}

struct Session {
    std::unique_ptr<Song> song = makeSong(64, Variant::Full);
    std::unique_ptr<RenderGraph> graph() const {
        MeterSlotMap slots;
        return buildRenderGraph(song->project, song->pool, slots, nullptr, nullptr);
    }
    int64_t frames() const { return int64_t(kRate * kSongSeconds); }
};

Session& session() {
    static Session s;
    return s;
}

void BM_RenderOffline(benchmark::State& state) {
    Session& s = session();
    double seconds = 0;
    for (auto _ : state) {
        auto g = s.graph();
        const auto t0 = Clock::now();
        auto out = renderRange(*g, 0, s.frames(), nullptr);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["x_realtime"] = kSongSeconds * double(state.iterations()) / seconds;
}
BENCHMARK(BM_RenderOffline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Export(benchmark::State& state) {
    Session& s = session();
    const int kind = int(state.range(0));
    ExportSettings settings;
    settings.wav.format = WavFormat::Pcm24;
    settings.flac = kind == 1;
    settings.mp3 = kind == 2;
    settings.mp3Options = {320, false, 0, "Bench"};
    settings.endFrame = s.frames();
    settings.path = benchDir() / (kind == 0 ? "song.wav" : kind == 1 ? "song.flac" : "song.mp3");
    state.SetLabel(kind == 0 ? "WAV 24" : kind == 1 ? "FLAC 24" : "MP3 320");
    if (settings.mp3 && !isMp3Available()) {
        state.SkipWithError("libmp3lame0 missing");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        auto g = s.graph();
        const auto t0 = Clock::now();
        ExportResult r = runExport(*g, settings, nullptr);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r.ok || !r.verification.passed()) state.SkipWithError("export failed");
    }
    state.counters["x_realtime"] = kSongSeconds * double(state.iterations()) / seconds;
}
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Mp3StepVsLame(benchmark::State& state) {
    if (!isMp3Available()) {
        state.SkipWithError("libmp3lame0 missing");
        return;
    }
    Session& s = session();
    auto g = s.graph();
    auto rendered = renderRange(*g, 0, s.frames(), nullptr);
    const fs::path wav = benchDir() / "rendered.wav";
    std::string err;
    WavOptions w;
    w.format = WavFormat::Pcm24;
    if (!writeWav(wav, *rendered, w, err)) {
        state.SkipWithError("writeWav failed");
        return;
    }
    double ours = 0, lame = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!writeMp3(benchDir() / "ours.mp3", *rendered, {320, false, 0, "Bench"}, err))
            state.SkipWithError("writeMp3 failed");
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        if (run({"lame", "--quiet", "-q", "2", "-b", "320", wav.string(),
                 (benchDir() / "lame.mp3").string()}) != 0)
            state.SkipWithError("lame failed");
        lame += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double n = double(state.iterations());
    state.counters["ours_x_realtime"] = kSongSeconds * n / ours;
    state.counters["lame_x_realtime"] = kSongSeconds * n / lame;
    state.counters["ours_over_lame"] = ours / lame;
}
BENCHMARK(BM_Mp3StepVsLame)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
