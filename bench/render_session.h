// The mixing session the render and export benchmarks share: N tracks of 10 s stereo clips
// (placed back to back for a longer song), each with an EQ running four bands, a compressor and a saturation, and a send to one of 8
// buses holding a reverb or a delay; a true-peak limiter on the master.
#pragma once

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/render_graph.h"
#include "model/model_ops.h"
#include "model/project.h"

namespace {

using namespace tavro;

constexpr int kRate = 48000;
constexpr int kBlock = 256;

enum class Variant { Full, NoTrackFx, MixOnly };

struct Song {
    Project project;
    MediaPool pool;
};

// Sets an effect parameter by its file key, so the bench reads like a session setup.
void setParam(Effect& e, const char* key, float value) {
    const FxDesc& d = fxDesc(static_cast<int>(e.type));
    for (int i = 0; i < d.paramCount; ++i)
        if (std::strcmp(d.params[i].key, key) == 0) e.params[size_t(i)] = value;
}

// `seconds`: the song's length, a whole number of 10 s clips per track.
std::unique_ptr<Song> makeSong(int tracks, Variant variant, int seconds = 10) {
    auto s = std::make_unique<Song>();
    const int64_t frames = int64_t(kRate) * 10;
    for (int m = 0; m < 8; ++m) {
        auto item = std::make_shared<MediaItem>();
        item->id = "m" + std::to_string(m);
        auto buf = std::make_shared<AudioBuffer>();
        buf->allocate(2, uint64_t(frames), kRate);
        for (int64_t i = 0; i < frames; ++i) {
            buf->channels[0][size_t(i)] = 0.1f * float(std::sin(0.01 * double(i) * (m + 1)));
            buf->channels[1][size_t(i)] = 0.1f * float(std::cos(0.013 * double(i) * (m + 1)));
        }
        item->buffer = buf;
        s->pool[item->id] = item;
    }
    std::vector<std::string> buses;
    if (variant != Variant::MixOnly) {
        for (int b = 0; b < 8; ++b) {
            buses.push_back(s->project.addBus("Bus " + std::to_string(b)));
            addBuiltinEffect(s->project.findBus(buses.back())->inserts,
                             b % 2 ? FxKind::Reverb : FxKind::Delay);
        }
    }
    for (int t = 0; t < tracks; ++t) {
        Track* tr = s->project.addTrack("Pista " + std::to_string(t), TrackRole::Other);
        const std::string id = tr->id;
        for (int64_t at = 0; at < int64_t(seconds) * kRate; at += frames)
            s->project.addMediaClip(id, *s->pool["m" + std::to_string(t % 8)], at);
        if (variant == Variant::Full) {
            auto& inserts = s->project.findTrack(id)->inserts;
            for (FxKind k : {FxKind::Eq, FxKind::Compressor, FxKind::Saturation})
                addBuiltinEffect(inserts, k);
            Effect& eq = inserts.front();
            setParam(eq, "hpf", 40.0f);
            setParam(eq, "ls_gain", 2.0f);
            setParam(eq, "p1_gain", -3.0f);
            setParam(eq, "p2_gain", 1.5f);
            setParam(eq, "hs_gain", 2.5f);
        }
        if (variant != Variant::MixOnly) s->project.setSend(id, buses[size_t(t % 8)], -12.0f, false);
    }
    if (variant != Variant::MixOnly) addBuiltinEffect(s->project.masterInserts, FxKind::TpLimiter);
    return s;
}

}  // namespace
