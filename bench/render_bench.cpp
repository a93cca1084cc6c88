// Offline render speed of the shared mixing session (render_session.h) in 256-frame blocks
// on one thread: N tracks of stereo clips with EQ, compressor and saturation, sends to 8
// reverb or delay buses, a true-peak limiter on the master.
//  - BM_Render/<tracks>: the whole session, as times faster than real time ("x_realtime")
//    and nanoseconds per frame and track ("ns_per_track_frame": flat when the cost is
//    linear in tracks).
//  - the same session without the track effects, and without those and the buses, sends
//    and master limiter: the differences split the cost into effects, buses and mixing,
//    printed as ns per output frame by BM_CostSplit.
//  - BM_LiveCallback32Tracks: the live engine's process() for 32 tracks at 128 frames,
//    the median time of a period as a percentage of the period's length.
//  - graph construction, reusing instances and with every instance made anew.
//  - BM_RenderThreads/<tracks>/<threads>: the session offline as the export renders it
//    (calls of RenderContext::kOfflineCall frames, 2048-frame blocks) on a pool of 1, 2, 4,
//    8 and every hardware thread, in wall-clock time: "x_realtime" and "speedup" over the
//    one-thread figure of the same run. BM_RenderThreadsBlockCalls: 64 tracks in calls of
//    one block each.
//  - BM_LivePool/<tracks>/<threads>: the live process() at 128 frames, the device thread
//    alone (1) or with the pool: median and p99 as a share of the period; the small counts
//    are where the engine's small-graph threshold is read.
//  - BM_PoolWakeUp: what run() costs the rendering thread when every worker sleeps (the
//    futex wake-up), with tasks that do nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_engine.h"
#include "engine/render_graph.h"
#include "engine/renderer.h"
#include "model/model_ops.h"
#include "model/project.h"
#include "render_session.h"

namespace {

using namespace tavro;

std::unique_ptr<RenderGraph> makeGraph(const Song& song, MeterSlotMap& slots, FxInstanceMap* fx = nullptr,
                                       InstrumentInstanceMap* inst = nullptr) {
    return buildRenderGraph(song.project, song.pool, slots, fx, inst);
}

// Nanoseconds of CPU per output frame of one render of the session, over `blocks` blocks.
double renderNsPerFrame(int tracks, Variant variant, int blocks) {
    auto song = makeSong(tracks, variant);
    MeterSlotMap slots;
    auto graph = makeGraph(*song, slots);
    RenderContext ctx(1);
    ctx.setSampleRate(kRate);
    ctx.reset();
    MeterBank meters;
    std::vector<float> l(kBlock), r(kBlock);
    int64_t pos = 0;
    for (int i = 0; i < 64; ++i) {  // warm up: chains primed, caches filled
        ctx.render(*graph, pos, kBlock, l.data(), r.data(), &meters, true);
        pos += kBlock;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) {
        ctx.render(*graph, pos, kBlock, l.data(), r.data(), &meters, true);
        pos = (pos + kBlock) % (int64_t(kRate) * 10);
        benchmark::DoNotOptimize(l.data());
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    return ns / (double(blocks) * kBlock);
}

void BM_Render(benchmark::State& state) {
    const int tracks = int(state.range(0));
    auto song = makeSong(tracks, Variant::Full);
    MeterSlotMap slots;
    auto graph = makeGraph(*song, slots);
    RenderContext ctx(1);
    ctx.setSampleRate(kRate);
    ctx.reset();
    MeterBank meters;
    std::vector<float> l(kBlock), r(kBlock);
    int64_t pos = 0;
    for (auto _ : state) {
        ctx.render(*graph, pos, kBlock, l.data(), r.data(), &meters, true);
        pos = (pos + kBlock) % (int64_t(kRate) * 10);
        benchmark::DoNotOptimize(l.data());
    }
    const double frames = double(state.iterations()) * kBlock;
    // Frames per second of CPU time divided by the sample rate: times faster than real time.
    state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
    state.counters["ns_per_track_frame"] =
        benchmark::Counter(frames * tracks * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Render)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->ArgName("tracks")->Unit(benchmark::kMicrosecond);

// Where the time of the 64-track session goes, in ns per output frame.
void BM_CostSplit64Tracks(benchmark::State& state) {
    double full = 0, noFx = 0, mix = 0;
    for (auto _ : state) {
        full = renderNsPerFrame(64, Variant::Full, 400);
        noFx = renderNsPerFrame(64, Variant::NoTrackFx, 400);
        mix = renderNsPerFrame(64, Variant::MixOnly, 400);
    }
    state.counters["mixing_ns"] = mix;
    state.counters["buses_and_master_ns"] = noFx - mix;
    state.counters["track_effects_ns"] = full - noFx;
    state.counters["total_ns"] = full;
}
BENCHMARK(BM_CostSplit64Tracks)->Iterations(3)->Unit(benchmark::kMillisecond);

// The live engine's callback with 32 tracks at 128 frames, driven through process() the way
// the device thread calls it: the median period time as a share of the period.
void BM_LiveCallback32Tracks(benchmark::State& state) {
    constexpr int kPeriod = 128;
    auto song = makeSong(32, Variant::Full);
    MeterSlotMap slots;
    AudioEngine engine;
    engine.setGraph(makeGraph(*song, slots));
    engine.play();
    std::vector<float> out(size_t(kPeriod) * 2);
    std::vector<double> times;
    times.reserve(1 << 16);
    for (int i = 0; i < 200; ++i) engine.process(out.data(), nullptr, kPeriod);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        engine.process(out.data(), nullptr, kPeriod);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(out.data());
    }
    std::sort(times.begin(), times.end());
    const double periodUs = 1e6 * kPeriod / kRate;
    const double median = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["median_us"] = median;
    state.counters["median_pct_of_period"] = 100.0 * median / periodUs;
    state.counters["p99_pct_of_period"] =
        times.empty() ? 0.0 : 100.0 * times[times.size() * 99 / 100] / periodUs;
}
BENCHMARK(BM_LiveCallback32Tracks)->Iterations(4000)->Unit(benchmark::kMicrosecond);

void BM_BuildGraph64Tracks(benchmark::State& state) {
    auto song = makeSong(64, Variant::Full);
    MeterSlotMap slots;
    FxInstanceMap fx;
    InstrumentInstanceMap inst;
    auto graph = makeGraph(*song, slots, &fx, &inst);
    for (auto _ : state) {
        graph = makeGraph(*song, slots, &fx, &inst);
        benchmark::DoNotOptimize(graph.get());
    }
}
BENCHMARK(BM_BuildGraph64Tracks)->Unit(benchmark::kMicrosecond);

void BM_BuildGraph64TracksFresh(benchmark::State& state) {
    auto song = makeSong(64, Variant::Full);
    for (auto _ : state) {
        MeterSlotMap slots;
        auto graph = makeGraph(*song, slots);
        benchmark::DoNotOptimize(graph.get());
    }
}
BENCHMARK(BM_BuildGraph64TracksFresh)->Unit(benchmark::kMicrosecond);

// The one-thread figure of each session size, for the speed-up of the others (the
// one-thread case of a size runs first).
std::map<int, double>& oneThreadRate() {
    static std::map<int, double> rates;
    return rates;
}

// An offline render of `call` frames per render() call, as the export asks.
void renderThreads(benchmark::State& state, int kOffline, std::map<int, double>& oneThread) {
    const int tracks = int(state.range(0));
    const int threads = state.range(1) == 0 ? RenderPool::hardwareThreads() : int(state.range(1));
    auto song = makeSong(tracks, Variant::Full);
    MeterSlotMap slots;
    auto graph = makeGraph(*song, slots);
    RenderContext ctx(threads);
    ctx.setSampleRate(kRate);
    ctx.reset();
    MeterBank meters;
    std::vector<float> l(kOffline), r(kOffline);
    int64_t pos = 0;
    for (int i = 0; i < 8; ++i) {  // warm up
        ctx.render(*graph, pos, kOffline, l.data(), r.data(), &meters, true);
        pos += kOffline;
    }
    if (ctx.pool()) {
        ctx.pool()->setProfiling(true);
        ctx.pool()->clearProfile();
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ctx.render(*graph, pos, kOffline, l.data(), r.data(), &meters, true);
        pos = (pos + kOffline) % (int64_t(kRate) * 10);
        benchmark::DoNotOptimize(l.data());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double x = double(state.iterations()) * kOffline / kRate / wall;
    if (ctx.pool()) {
        // Where the threads' time went: in tasks (the rendering thread's master chains run
        // beside the tasks included), per 2048-frame block, and the share of threads x wall.
        double busy = 0.0;
        for (int t = 0; t < threads; ++t) busy += double(ctx.pool()->busyNs(t));
        const double blocks = double(state.iterations()) * kOffline / RenderContext::kMaxBlock;
        state.counters["task_us_per_block"] = busy * 1e-3 / blocks;
        state.counters["wall_us_per_block"] = wall * 1e6 / blocks;
        state.counters["task_share"] = busy * 1e-9 / (wall * threads);
        ctx.pool()->setProfiling(false);
    }
    if (threads == 1) oneThread[tracks] = x;
    state.counters["threads"] = threads;
    state.counters["x_realtime"] = x;
    const auto one = oneThread.find(tracks);
    state.counters["speedup"] = one != oneThread.end() ? x / one->second : 0.0;
}

void BM_RenderThreads(benchmark::State& state) {
    renderThreads(state, RenderContext::kOfflineCall, oneThreadRate());
}
BENCHMARK(BM_RenderThreads)
    ->ArgsProduct({{16, 64, 128, 256}, {1, 2, 4, 8, 0}})
    ->ArgNames({"tracks", "threads"})
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same in calls of one block (2048 frames): each call's last master chain runs alone.
void BM_RenderThreadsBlockCalls(benchmark::State& state) {
    static std::map<int, double> rates;
    renderThreads(state, RenderContext::kMaxBlock, rates);
}
BENCHMARK(BM_RenderThreadsBlockCalls)
    ->ArgsProduct({{64}, {1, 4, 0}})
    ->ArgNames({"tracks", "threads"})
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The live callback at 128 frames with `threads` threads (1: the device thread alone).
void BM_LivePool(benchmark::State& state) {
    constexpr int kPeriod = 128;
    const int tracks = int(state.range(0));
    const int threads = state.range(1) == 0 ? RenderPool::hardwareThreads() : int(state.range(1));
    auto song = makeSong(tracks, Variant::Full);
    MeterSlotMap slots;
    AudioEngine engine;
    engine.startRenderPool(threads);
    engine.render->setParallelThreshold(1);  // measured as asked, whatever the threshold
    engine.setGraph(makeGraph(*song, slots));
    engine.play();
    std::vector<float> out(size_t(kPeriod) * 2);
    std::vector<double> times;
    times.reserve(1 << 16);
    const double periodUs = 1e6 * kPeriod / kRate;
    for (int i = 0; i < 200; ++i) engine.process(out.data(), nullptr, kPeriod);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        engine.process(out.data(), nullptr, kPeriod);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(us);
        benchmark::DoNotOptimize(out.data());
        // The device's pace: the next period comes a period later, so the workers sleep in
        // between as they do live (the figure includes waking them).
        state.PauseTiming();
        const auto until = t0 + std::chrono::duration<double, std::micro>(periodUs);
        while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
        state.ResumeTiming();
    }
    engine.stopRenderPool();
    std::sort(times.begin(), times.end());
    state.counters["threads"] = threads;
    state.counters["median_pct_of_period"] = times.empty() ? 0.0 : 100.0 * times[times.size() / 2] / periodUs;
    state.counters["p99_pct_of_period"] =
        times.empty() ? 0.0 : 100.0 * times[times.size() * 99 / 100] / periodUs;
}
BENCHMARK(BM_LivePool)
    ->ArgsProduct({{4, 16, 32, 64, 96, 128}, {1, 0}})
    ->ArgsProduct({{256}, {1, 0}})
    ->ArgNames({"tracks", "threads"})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// The rendering thread's cost of a block whose workers all sleep: publishing it, the futex
// wake-up, and running the (empty) tasks itself.
void BM_PoolWakeUp(benchmark::State& state) {
    RenderPool pool(RenderPool::hardwareThreads());
    const int tasks = pool.threads();
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // every worker asleep
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        pool.run(tasks, [](void*, int, int) {}, nullptr);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_us"] = times.empty() ? 0.0 : times[times.size() / 2];
    state.counters["p99_us"] = times.empty() ? 0.0 : times[times.size() * 99 / 100];
    state.counters["futex_calls_per_run"] = double(pool.wakeCalls()) / double(std::max<size_t>(1, times.size()));
}
BENCHMARK(BM_PoolWakeUp)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
