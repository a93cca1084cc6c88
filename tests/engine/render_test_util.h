// Small projects for render tests: synthetic media (sines, impulses, DC, noise) placed on
// tracks, and offline renders of a whole graph.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/render_graph.h"
#include "engine/renderer.h"
#include "model/model_ops.h"
#include "model/project.h"

namespace tavro::test {

// The frame count is taken from the first channel, so the channels passed in should have equal
// lengths; an empty list gives zero frames. The item is stored in the pool under its id, replacing
// an earlier one with that id, and the returned pointer shares it with the pool.
inline std::shared_ptr<MediaItem> addMedia(MediaPool& pool, const std::string& id,
                                           std::vector<std::vector<float>> channels, uint32_t rate = 48000) {
    auto item = std::make_shared<MediaItem>();
    item->id = id;
    item->name = id;
    item->path = "/synthetic/" + id + ".wav";
    auto buf = std::make_shared<AudioBuffer>();
    buf->sampleRate = rate;
    buf->frames = channels.empty() ? 0 : int64_t(channels[0].size());
    buf->channels = std::move(channels);
    item->buffer = buf;
    item->probe.ok = true;
    item->probe.sampleRate = rate;
    // Counted from the buffer, because the argument was moved from above and no longer holds the
    // channels.
    item->probe.channels = uint32_t(buf->channels.size());
    item->probe.lengthFrames = uint64_t(buf->frames);
    pool[id] = item;
    return item;
}

inline std::vector<float> constant(int64_t n, float v) { return std::vector<float>(size_t(n), v); }

inline std::vector<float> impulse(int64_t n, int64_t at, float v = 1.0f) {
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    // A position outside the buffer writes nothing and leaves plain silence.
    if (at >= 0 && at < n) x[size_t(at)] = v;
    return x;
}

inline std::vector<float> sine(int64_t n, double hz, double rate = 48000.0, float amp = 0.5f) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        x[size_t(i)] = amp * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

inline std::vector<float> noise(int64_t n, uint32_t seed, float amp = 0.25f) {
    std::vector<float> x(static_cast<size_t>(n));
    // Zero would stay zero through the shifts and xors below, so seed 0 is replaced by 1.
    uint32_t s = seed ? seed : 1;
    for (auto& v : x) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Dividing by 2^31 maps the 32-bit state to 0..2, and subtracting 1 centres it, so samples
        // stay within -amp..amp.
        v = amp * (float(s) / 2147483648.0f - 1.0f);
    }
    return x;
}

struct Rendered {
    std::vector<float> left, right;
};

// Renders `frames` frames from `start` with a fresh context, as an offline render does.
inline Rendered renderOffline(const RenderGraph& g, int64_t start, int frames, MeterBank* meters = nullptr,
                              RenderContext* ctx = nullptr) {
    // Owns the context when the caller passes none. A caller's context is neither reset nor given
    // the graph's rate here, so successive calls with it continue from its earlier state.
    std::unique_ptr<RenderContext> own;
    if (!ctx) {
        own = std::make_unique<RenderContext>();
        ctx = own.get();
        ctx->setSampleRate(g.sampleRate);
        ctx->reset();
    }
    Rendered r;
    r.left.assign(size_t(frames), 0.0f);
    r.right.assign(size_t(frames), 0.0f);
    ctx->render(g, start, frames, r.left.data(), r.right.data(), meters, true);
    return r;
}

// The slot map lives for this call alone, so each build assigns meter slots from scratch. Tests
// that play two graphs through one context call buildRenderGraph with a shared map instead.
inline std::unique_ptr<RenderGraph> build(const Project& p, const MediaPool& pool) {
    MeterSlotMap slots;
    return buildRenderGraph(p, pool, slots, nullptr, nullptr);
}

}  // namespace tavro::test
