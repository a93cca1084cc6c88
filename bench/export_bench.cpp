// Export speed on the render benchmark's 64-track session, 3 minutes at 48 kHz. Every figure
// comes from the same run, in this order, so the ratios compare steps timed side by side:
//  - BM_RenderOffline: renderRange of the whole song (every core), as times faster than real
//    time.
//  - BM_WriterAlone/<format>: the writer alone on the rendered song (writeWav, writeFlac,
//    writeMp3: for MP3 that is the LAME encoder's own time), WAV 24, FLAC 24 and MP3 320.
//  - BM_Export/<format>/<normalise>: runExport (render, levels, write, read back and compare).
//    "over_render" is its time over the render's; "over_writer" over the writer's alone.
//    "over_goal" is its time over the goal (at most 1 when met): without normalisation
//    1.25 x the render for WAV and FLAC and 1.1 x the encoder alone for MP3; with peak
//    normalisation (the whole render comes first) the render plus 1.25 x the writer alone.
//  - BM_Mp3StepVsLame: our MP3 step alone (writeMp3 of the rendered song) beside the lame
//    program ("lame -q 2 -b 320") on the same rendered song written as a 24-bit WAV;
//    "ours_over_lame" is our time divided by lame's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "bench_inputs.h"
#include "export/export_job.h"
#include "export/flac_writer.h"
#include "export/lame_library.h"
#include "export/wav_writer.h"
#include "render_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kSongSeconds = 180;

using tavro::bench::run;

const fs::path& benchDir() {
    static const tavro::bench::ScratchFolder dir("tavro-export-bench");
    return dir.path();
}

struct Session {
    std::unique_ptr<Song> song = makeSong(64, Variant::Full, kSongSeconds);
    std::shared_ptr<AudioBuffer> rendered;  // the whole song, for the writers alone
    double renderSeconds = 0;               // one render, as timed by BM_RenderOffline
    double writerSeconds[3] = {0, 0, 0};    // one write alone, as timed by BM_WriterAlone
    std::unique_ptr<RenderGraph> graph() const {
        MeterSlotMap slots;
        return buildRenderGraph(song->project, song->pool, slots, nullptr, nullptr);
    }
    int64_t frames() const { return int64_t(kRate) * kSongSeconds; }
    const AudioBuffer& audio() {
        if (!rendered) rendered = renderRange(*graph(), 0, frames(), nullptr);
        return *rendered;
    }
};

Session& session() {
    static Session s;
    return s;
}

const char* kindLabel(int kind) { return kind == 0 ? "WAV 24" : kind == 1 ? "FLAC 24" : "MP3 320"; }
const char* kindFile(int kind) { return kind == 0 ? "song.wav" : kind == 1 ? "song.flac" : "song.mp3"; }
const Mp3Options kMp3{320, false, 0, "Bench"};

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
    s.renderSeconds = seconds / double(state.iterations());
    state.counters["x_realtime"] = kSongSeconds / s.renderSeconds;
}
BENCHMARK(BM_RenderOffline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WriterAlone(benchmark::State& state) {
    Session& s = session();
    const int kind = int(state.range(0));
    state.SetLabel(kind == 2 ? "MP3 320 (LAME encoder alone)" : kindLabel(kind));
    if (kind == 2 && !isMp3Available()) {
        state.SkipWithError("libmp3lame0 missing");
        return;
    }
    const AudioBuffer& audio = s.audio();
    WavOptions wav;
    wav.format = WavFormat::Pcm24;
    const fs::path path = benchDir() / (std::string("alone-") + kindFile(kind));
    std::string err;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = kind == 0   ? writeWav(path, audio, wav, err)
                        : kind == 1 ? writeFlac(path, audio, wav, err)
                                    : writeMp3(path, audio, kMp3, err);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) state.SkipWithError("writer failed");
    }
    s.writerSeconds[kind] = seconds / double(state.iterations());
    state.counters["x_realtime"] = kSongSeconds / s.writerSeconds[kind];
}
BENCHMARK(BM_WriterAlone)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Export(benchmark::State& state) {
    Session& s = session();
    const int kind = int(state.range(0));
    const bool normalize = state.range(1) != 0;
    ExportSettings settings;
    settings.wav.format = WavFormat::Pcm24;
    settings.flac = kind == 1;
    settings.mp3 = kind == 2;
    settings.mp3Options = kMp3;
    settings.endFrame = s.frames();
    settings.normalize = normalize;
    settings.path = benchDir() / kindFile(kind);
    state.SetLabel(std::string(kindLabel(kind)) + (normalize ? ", peak normalised" : ""));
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
    const double t = seconds / double(state.iterations());
    const double writer = s.writerSeconds[kind];
    state.counters["x_realtime"] = kSongSeconds / t;
    if (s.renderSeconds > 0) state.counters["over_render"] = t / s.renderSeconds;
    if (writer > 0) state.counters["over_writer"] = t / writer;
    double goal = 0;
    if (normalize)
        goal = s.renderSeconds > 0 && writer > 0 ? s.renderSeconds + 1.25 * writer : 0;
    else
        goal = kind == 2 ? 1.1 * writer : 1.25 * s.renderSeconds;
    if (goal > 0) state.counters["over_goal"] = t / goal;
}
BENCHMARK(BM_Export)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_Mp3StepVsLame(benchmark::State& state) {
    if (!isMp3Available()) {
        state.SkipWithError("libmp3lame0 missing");
        return;
    }
    Session& s = session();
    const AudioBuffer& rendered = s.audio();
    const fs::path wav = benchDir() / "rendered.wav";
    std::string err;
    WavOptions w;
    w.format = WavFormat::Pcm24;
    if (!writeWav(wav, rendered, w, err)) {
        state.SkipWithError("writeWav failed");
        return;
    }
    double ours = 0, lame = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!writeMp3(benchDir() / "ours.mp3", rendered, kMp3, err)) state.SkipWithError("writeMp3 failed");
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        if (run({"lame", "--quiet", "-q", "2", "-b", "320", wav.string(), (benchDir() / "lame.mp3").string()}) !=
            0)
            state.SkipWithError("lame failed");
        lame += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double n = double(state.iterations());
    state.counters["ours_x_realtime"] = kSongSeconds * n / ours;
    state.counters["lame_x_realtime"] = kSongSeconds * n / lame;
    state.counters["ours_over_lame"] = ours / lame;
}
BENCHMARK(BM_Mp3StepVsLame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
