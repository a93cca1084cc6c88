// TUNE back-ends against reference tools on the same 3-minute 48 kHz mono voice-like take
// (sung phrases of changing notes with vibrato, breaths between them), each pair timed in
// the same run (wall clock):
//  - analyzeRegion beside "aubiopitch -p yin" on the file: times faster than real time;
//  - renderTuned with every note moved to its nearest semitone, given the analysis's track
//    (as the render job does when the window's analysis matches) and without one (analysing
//    first), beside "sox <file> <out> pitch 50": times faster than real time;
//  - one frame of the TUNE and restoration schedulers over 200 tuned and restored clips of
//    500 notes each whose renders are all ready (the steady state), in microseconds: both
//    passes, then each alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "clipfx/render_cache.h"
#include "clipfx/tune_analysis.h"
#include "clipfx/tune_render.h"
#include "foundation/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tavro;

namespace {

constexpr int kRate = 48000;
// Length of the generated take and also the numerator of the speed counters, so the two cannot
// drift apart. At 48 kHz it makes 8,640,000 samples.
constexpr double kSeconds = 180.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Output is read and thrown away, since only the time and the exit status matter. Success needs
// both a started process and exit code 0.
bool run(const std::vector<std::string>& argv) {
    int32_t code = -1;
    const bool started = runProcess(
        argv, [](const std::string&) {}, nullptr, code, 0);
    return started && code == 0;
}

// Phrases of four 0.45 s notes a little off pitch with 5.5 Hz vibrato, then 0.4 s of breath.
std::vector<float> take() {
    const int64_t n = static_cast<int64_t>(kSeconds * kRate);
    std::vector<float> x(static_cast<size_t>(n));
    // MIDI note numbers, each at most 0.4 from a whole semitone, so rounding in the render
    // benchmark moves every note by a small, known direction: 57.3 goes down to 57.
    const double notes[] = {57.3, 59.2, 60.1, 62.4, 64.2, 62.1, 60.3, 59.4};
    double phase = 0.0;
    uint32_t noise = 1;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double inPhrase = std::fmod(t, 2.2);
        // Counts notes across phrases: at t = 3.0 s one phrase is complete and 0.8 s of the next
        // has passed, so 4 + 1 = 5 selects 62.1. During the breath the index is already one too
        // far, but it is not used there.
        const int note = static_cast<int>(t / 2.2) * 4 + static_cast<int>(inPhrase / 0.45);
        // A small generator that relies on unsigned wrap-around, so the noise is identical in
        // every run.
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits are mapped to the range from -1 up to just below 1, then scaled to
        // 0.003.
        const double hiss = 0.003 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        if (inPhrase >= 1.8) {
            // The phase stands still during a breath, and the next phrase continues from it.
            x[static_cast<size_t>(i)] = static_cast<float>(hiss);
            continue;
        }
        const double midi = notes[note % 8] + 0.25 * std::sin(2.0 * std::numbers::pi * 5.5 * t);
        // Note 69 is 440 Hz and 12 semitones double the frequency, so 57 gives 220 Hz.
        const double f = 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
        double v = 0.0;
        // Ten harmonics falling off as 1/k give a voice-like buzz. The highest note reaches about
        // 338 Hz, so the tenth harmonic stays far below half the sample rate.
        for (int k = 1; k <= 10; ++k) v += std::sin(k * phase) / k;
        x[static_cast<size_t>(i)] = static_cast<float>(0.25 * v + hiss);
        // Adding up the phase sample by sample keeps the wave continuous while vibrato and note
        // changes move the frequency; computing it from t * f would make it jump.
        phase += 2.0 * std::numbers::pi * f / kRate;
        // One subtraction is enough, as a step is a small part of a turn. Whole multiples of the
        // phase are unaffected by it.
        if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
    return x;
}

// Writes a mono 32-bit float WAV, so the reference tools read exactly the samples our code gets.
// Numbers go out in the machine's byte order, which suits WAV on little-endian hosts.
void writeFloatWav(const fs::path& path, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t bytes = static_cast<uint32_t>(x.size() * 4);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size counts everything after this field: 36 header bytes plus the samples, here
    // 34,560,036.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    // Format 3 marks IEEE float samples; 1 would announce integer PCM.
    u16(3);
    u16(1);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(bytes));
}

struct Material {
    // Has to stay above the path below, which is initialised from it: members are built in order
    // of declaration.
    tavro::bench::ScratchFolder scratch{"tavro-tune-bench"};
    fs::path dir = scratch.path(), wav;
    AudioBuffer buffer;
    Material() {
        wav = dir / "toma.wav";
        std::vector<float> x = take();
        // File and frame count come first, because the samples are then moved into the buffer and
        // x is no longer usable.
        writeFloatWav(wav, x);
        buffer.sampleRate = kRate;
        buffer.frames = static_cast<int64_t>(x.size());
        buffer.channels.push_back(std::move(x));
    }
};

// Built once, before the first caller's timed loop, and shared by both comparisons, which only
// read it.
Material& material() {
    static Material m;
    return m;
}

void BM_AnalyzeRegion3minVsAubiopitch(benchmark::State& state) {
    Material& m = material();
    double ours = 0.0, theirs = 0.0;
    size_t notes = 0;
    for (auto _ : state) {
        tune::Analysis a;
        const auto t0 = Clock::now();
        tune::analyzeRegion(m.buffer, 0, m.buffer.frames, a, {});
        const auto t1 = Clock::now();
        // The tool's time includes starting the process and reading the WAV; ours starts from
        // samples in memory.
        if (!run({"aubiopitch", "-p", "yin", "-i", m.wav.string()})) state.SkipWithError("aubiopitch failed");
        const auto t2 = Clock::now();
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
        notes = a.notes.size();
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["ours_x_realtime"] = kSeconds / (ours / iters);
    state.counters["aubiopitch_yin_x_realtime"] = kSeconds / (theirs / iters);
    // Above 1 means ours is faster.
    state.counters["ratio_speed"] = theirs / ours;
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_AnalyzeRegion3minVsAubiopitch)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderTuned3minVsSoxPitch(benchmark::State& state) {
    Material& m = material();
    const bool withTrack = state.range(0) != 0;
    tune::Analysis a;
    // Runs once outside the timing. Even the variant without a track needs it, because the notes
    // to render come from here.
    tune::analyzeRegion(m.buffer, 0, m.buffer.frames, a, {});
    ClipTune s;
    s.source = "toma";
    s.length = m.buffer.frames;
    s.notes = tune::notesFromAnalysis(a.notes);
    for (auto& n : s.notes) n.target = std::round(n.pitch);
    double ours = 0.0, theirs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto out = tune::renderTuned(m.buffer, s, withTrack ? &a.track : nullptr, {});
        benchmark::DoNotOptimize(out.get());
        const auto t1 = Clock::now();
        if (!run({"sox", m.wav.string(), (m.dir / "sox_pitch.wav").string(), "pitch", "50"}))
            state.SkipWithError("sox pitch failed");
        const auto t2 = Clock::now();
        // A failed render gives a null result, checked only after both clocks have been read.
        if (!out) state.SkipWithError("render failed");
        ours += seconds(t1 - t0);
        theirs += seconds(t2 - t1);
    }
    const double iters = static_cast<double>(state.iterations());
    state.counters["ours_x_realtime"] = kSeconds / (ours / iters);
    state.counters["sox_pitch_x_realtime"] = kSeconds / (theirs / iters);
    state.counters["ratio_speed"] = theirs / ours;
}
BENCHMARK(BM_RenderTuned3minVsSoxPitch)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("track_given")
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SchedulersPerFrame200Clips(benchmark::State& state) {
    const int64_t which = state.range(0);  // 0 both, 1 TUNE only, 2 restoration only
    Project project;
    MediaPool media;
    TuneState tuneState;
    RestoreState restoreState;
    // All media entries share this one 16-frame buffer, three entries per clip, so 200 clips of a
    // nominal 180 s cost hardly any memory.
    auto tiny = std::make_shared<AudioBuffer>();
    tiny->allocate(1, 16, kRate);
    auto add = [&](const std::string& id) {
        auto item = std::make_shared<MediaItem>();
        item->id = id;
        item->buffer = tiny;
        media[id] = item;
    };
    Track& track = project.tracks.emplace_back();
    for (int i = 0; i < 200; ++i) {
        Clip c;
        c.id = "clip" + std::to_string(i);
        c.restore.source = "src" + std::to_string(i);
        c.restore.noise = true;
        // The order of these assignments matters. A key is computed from the finished settings,
        // the restored name becomes the source of the tuning, and the tuned name becomes the
        // clip's media. A field changed after its key would leave the clip with an outdated name.
        c.restore.restored = restore::cacheKey(c.restore);
        c.tune.source = c.restore.restored;
        c.tune.length = 180 * kRate;
        for (int n = 0; n < 500; ++n)
            c.tune.notes.push_back({n * 20, n * 20 + 15, 57.3f + 0.01f * n, 57.0f + 0.01f * n});
        c.tune.tuned = tune::cacheKey(c.tune);
        c.mediaId = c.tune.tuned;
        // Source, restored and tuned audio are all registered, so no render is due. This must
        // happen before the clip is moved into the track.
        add(c.restore.source);
        add(c.restore.restored);
        add(c.tune.tuned);
        track.clips.push_back(std::move(c));
    }
    int starts = 0;
    for (auto _ : state) {
        // Taken anew for each frame, then handed to the passes, restoration first.
        int slots = renderSlots();
        bool changed = false;
        if (which != 1)
            changed = restoreSchedulerPass(project, media, restoreState, slots,
                                           [&](RestoreRenderStart&&) { ++starts; });
        // The call stands left of the "or", so it runs even if the restoration pass already
        // reported a change.
        if (which != 2)
            changed =
                tuneSchedulerPass(project, media, tuneState, slots, [&](TuneRenderStart&&) { ++starts; }) ||
                changed;
        benchmark::DoNotOptimize(changed);
    }
    // Any start means the clips were not in the ready state this benchmark is about, so the figure
    // is rejected.
    if (starts != 0) state.SkipWithError("a render was started in the steady state");
    // The rate is divided by the elapsed time and then inverted: 1000 iterations in 0.5 s give
    // 0.001 / 0.5 = 0.002, inverted 500 microseconds per frame.
    state.counters["us_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SchedulersPerFrame200Clips)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("both_tune_restore")
    ->Unit(benchmark::kMicrosecond);

// The name of one clip of 500 notes hashed from scratch: what the memo saves per clip.
void BM_CacheKey500Notes(benchmark::State& state) {
    ClipTune t;
    t.source = "rest-0123456789abcdef";
    t.length = 180 * kRate;
    for (int n = 0; n < 500; ++n) t.notes.push_back({n * 20, n * 20 + 15, 57.3f + 0.01f * n, 57.0f});
    for (auto _ : state) benchmark::DoNotOptimize(tune::cacheKey(t));
}
BENCHMARK(BM_CacheKey500Notes)->Unit(benchmark::kMicrosecond);

}  // namespace
