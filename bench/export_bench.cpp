// Export speed on the render benchmark's 64-track session, 3 minutes at 48 kHz:
//  - BM_RenderOffline: renderRange of the whole song (every core), as times faster than real
//    time.
//  - BM_Export/<format>/<normalise>, WAV 24, FLAC 24 and MP3 320: every iteration times, one
//    after another on the same song, the render alone, the writer alone on that render
//    (writeWav, writeFlac, writeMp3: for MP3 the LAME encoder's own time), runExport (render,
//    levels, write, read back and compare, side by side) and the same steps one after
//    another on one thread (as the export ran before), so that the ratios compare figures
//    taken under the same load. "export_s", "one_step_s", "render_s" and "writer_s" are the
//    mean seconds; "over_goal" is the export's time over its goal (met at most 1): without
//    normalisation 1.25 x the render for WAV and FLAC and 1.1 x the encoder alone for MP3,
//    with peak normalisation (the whole render comes first) the render plus 1.25 x the
//    writer; "one_step_over_goal" the same for the one-step export.
//  - BM_Mp3StepVsLame: our MP3 step alone (writeMp3 of the rendered song) beside the lame
//    program ("lame -q 2 -b 320") on the same rendered song written as a 24-bit WAV;
//    "ours_over_lame" is our time divided by lame's.
//  - BM_ReadBack/<format>/<step>, WAV 24 and FLAC 24 of the rendered song: the whole decode
//    alone (decodeAudioFile, what the read-back began with before it read in pieces), the
//    decode in pieces on the cores (decodeAudioFileInPieces) and the whole read-back
//    (verifyExport: decoded and compared in pieces; for MP3 320 verifyMp3Export, whole);
//    step 3, FLAC only: the read-back as the export makes it, its pieces started at the
//    frames the writer placed; "read_ms" is the mean time of one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench_inputs.h"
#include "export/export_job.h"
#include "export/export_verify.h"
#include "export/flac_encoder.h"
#include "export/flac_writer.h"
#include "export/lame_library.h"
#include "audio/audio_decoder.h"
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
    std::shared_ptr<AudioBuffer> rendered;  // the whole song, for the lame comparison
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
    state.counters["x_realtime"] = kSongSeconds * double(state.iterations()) / seconds;
}
BENCHMARK(BM_RenderOffline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool writeAlone(const ExportSettings& s, const AudioBuffer& audio) {
    std::string err;
    return s.mp3 ? writeMp3(s.path, audio, s.mp3Options, err)
                 : s.flac ? writeFlac(s.path, audio, s.wav, err) : writeWav(s.path, audio, s.wav, err);
}

// The steps of an export one after another on this thread.
bool oneStepExport(const RenderGraph& graph, const ExportSettings& s) {
    auto buffer = renderRange(graph, s.startFrame, s.endFrame, nullptr);
    if (!buffer) return false;
    if (s.normalize) normalizePeak(*buffer, s.normalizeDb);
    benchmark::DoNotOptimize(measureLoudness(*buffer));
    if (!writeAlone(s, *buffer)) return false;
    const ExportVerification v = s.mp3 ? verifyMp3Export(s.path, *buffer) : verifyExport(s.path, *buffer, s.wav);
    return v.passed();
}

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
    ExportSettings alone = settings;
    alone.path = benchDir() / (std::string("alone-") + kindFile(kind));
    double render = 0, writer = 0, piped = 0, oneStep = 0;
    const auto timed = [](double& total, auto&& step) {
        const auto t0 = Clock::now();
        const bool ok = step();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        return ok;
    };
    for (auto _ : state) {
        std::shared_ptr<AudioBuffer> audio;
        timed(render, [&] {
            audio = renderRange(*s.graph(), 0, s.frames(), nullptr);
            return true;
        });
        if (normalize) normalizePeak(*audio, settings.normalizeDb);
        if (!timed(writer, [&] { return writeAlone(alone, *audio); })) state.SkipWithError("writer failed");
        audio.reset();
        auto g = s.graph();
        if (!timed(piped, [&] {
                const ExportResult r = runExport(*g, settings, nullptr);
                return r.ok && r.verification.passed();
            }))
            state.SkipWithError("export failed");
        g = s.graph();
        if (!timed(oneStep, [&] { return oneStepExport(*g, settings); })) state.SkipWithError("one-step export failed");
    }
    const double n = double(state.iterations());
    render /= n;
    writer /= n;
    piped /= n;
    oneStep /= n;
    const double goal = normalize ? render + 1.25 * writer : kind == 2 ? 1.1 * writer : 1.25 * render;
    state.counters["render_s"] = render;
    state.counters["writer_s"] = writer;
    state.counters["export_s"] = piped;
    state.counters["one_step_s"] = oneStep;
    state.counters["x_realtime"] = kSongSeconds / piped;
    state.counters["over_goal"] = piped / goal;
    state.counters["one_step_over_goal"] = oneStep / goal;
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

void BM_ReadBack(benchmark::State& state) {
    Session& s = session();
    const AudioBuffer& rendered = s.audio();
    const bool flac = state.range(0) == 1;
    const bool mp3 = state.range(0) == 2;
    const int step = int(state.range(1));
    if (mp3 && (step != 2 || !isMp3Available())) {
        state.SkipWithError("MP3 is read back whole, with libmp3lame0");
        return;
    }
    if (step == 3 && !flac) {
        state.SkipWithError("only a FLAC file has frame starts");
        return;
    }
    const fs::path file = benchDir() / (mp3    ? "readback.mp3"
                                        : flac ? (step == 3 ? "readback-starts.flac" : "readback.flac")
                                               : "readback.wav");
    WavOptions w;
    w.format = WavFormat::Pcm24;
    std::string err;
    FlacFrameStarts starts{uint32_t(kFlacBlockFrames), {}};
    WriteSteps steps;
    steps.frameOffsets = &starts.offsets;
    if (step == 3 && !writeFlac(file, rendered, w, err, 0, &steps)) {
        state.SkipWithError("writer failed");
        return;
    }
    if (!fs::exists(file) && !(mp3    ? writeMp3(file, rendered, kMp3, err)
                               : flac ? writeFlac(file, rendered, w, err)
                                      : writeWav(file, rendered, w, err))) {
        state.SkipWithError("writer failed");
        return;
    }
    state.SetLabel(std::string(mp3 ? "MP3 320" : flac ? "FLAC 24" : "WAV 24") +
                   (step == 0   ? ", whole decode"
                    : step == 1 ? ", decode in pieces"
                    : step == 2 ? ", verifyExport"
                                : ", verifyExport from the writer's frames"));
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool ok = false;
        if (step == 3) {
            ok = verifyExport(file, rendered, w, nullptr, &starts).passed();
        } else if (step == 2) {
            ok = (mp3 ? verifyMp3Export(file, rendered) : verifyExport(file, rendered, w)).passed();
        } else {
            auto decoded = step == 1 ? decodeAudioFileInPieces(file, threads, err) : decodeAudioFile(file, 0, err);
            ok = decoded && decoded->frames == rendered.frames;
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) state.SkipWithError("read-back failed");
    }
    state.counters["read_ms"] = 1000.0 * seconds / double(state.iterations());
}
BENCHMARK(BM_ReadBack)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
