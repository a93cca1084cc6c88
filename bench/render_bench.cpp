// Offline render speed of a 64-track project (stereo clips; EQ, compressor and saturation
// on every track; 8 buses with a reverb or a delay; a true-peak limiter on the master) in
// 256-frame blocks on one thread, and the time to build its render graph.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "engine/render_graph.h"
#include "engine/renderer.h"
#include "model/model_ops.h"
#include "model/project.h"

namespace {

using namespace tavro;

struct Song {
    Project project;
    MediaPool pool;
};

std::unique_ptr<Song> makeSong() {
    auto s = std::make_unique<Song>();
    const int64_t frames = 48000 * 10;
    for (int m = 0; m < 8; ++m) {
        auto item = std::make_shared<MediaItem>();
        item->id = "m" + std::to_string(m);
        auto buf = std::make_shared<AudioBuffer>();
        buf->allocate(2, uint64_t(frames), 48000);
        for (int64_t i = 0; i < frames; ++i) {
            buf->channels[0][size_t(i)] = 0.1f * float(std::sin(0.01 * double(i) * (m + 1)));
            buf->channels[1][size_t(i)] = 0.1f * float(std::cos(0.013 * double(i) * (m + 1)));
        }
        item->buffer = buf;
        s->pool[item->id] = item;
    }
    std::vector<std::string> buses;
    for (int b = 0; b < 8; ++b) {
        buses.push_back(s->project.addBus("Bus " + std::to_string(b)));
        addBuiltinEffect(s->project.findBus(buses.back())->inserts, b % 2 ? FxKind::Reverb : FxKind::Delay);
    }
    for (int t = 0; t < 64; ++t) {
        Track* tr = s->project.addTrack("Pista " + std::to_string(t), TrackRole::Other);
        const std::string id = tr->id;
        s->project.addMediaClip(id, *s->pool["m" + std::to_string(t % 8)], 0);
        for (FxKind k : {FxKind::Eq, FxKind::Compressor, FxKind::Saturation})
            addBuiltinEffect(s->project.findTrack(id)->inserts, k);
        s->project.setSend(id, buses[size_t(t % 8)], -12.0f, false);
    }
    addBuiltinEffect(s->project.masterInserts, FxKind::TpLimiter);
    return s;
}

void BM_Render64Tracks(benchmark::State& state) {
    auto song = makeSong();
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> graph;
    buildRenderGraph(graph, song->project, song->pool, slots, nullptr, nullptr);
    RenderContext ctx;
    ctx.setSampleRate(48000);
    ctx.reset();
    MeterBank meters;
    std::vector<float> l(256), r(256);
    int64_t pos = 0;
    for (auto _ : state) {
        ctx.render(*graph, pos, 256, l.data(), r.data(), &meters, true);
        pos = (pos + 256) % (48000 * 10);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * 256);
    // Frames per second of CPU time divided by the sample rate: times faster than real time.
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * 256.0 / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render64Tracks)->Unit(benchmark::kMicrosecond);

void BM_BuildGraph64Tracks(benchmark::State& state) {
    auto song = makeSong();
    MeterSlotMap slots;
    FxInstanceMap fx;
    InstrumentInstanceMap inst;
    std::unique_ptr<RenderGraph> graph;
    buildRenderGraph(graph, song->project, song->pool, slots, &fx, &inst);
    for (auto _ : state) {
        buildRenderGraph(graph, song->project, song->pool, slots, &fx, &inst);
        benchmark::DoNotOptimize(graph.get());
    }
}
BENCHMARK(BM_BuildGraph64Tracks)->Unit(benchmark::kMicrosecond);

void BM_BuildGraph64TracksFresh(benchmark::State& state) {
    auto song = makeSong();
    std::unique_ptr<RenderGraph> graph;
    for (auto _ : state) {
        MeterSlotMap slots;
        buildRenderGraph(graph, song->project, song->pool, slots, nullptr, nullptr);
        benchmark::DoNotOptimize(graph.get());
    }
}
BENCHMARK(BM_BuildGraph64TracksFresh)->Unit(benchmark::kMicrosecond);

}  // namespace
