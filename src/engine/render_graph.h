// The immutable render snapshot of a project. Built on the UI thread after every edit (or
// on the thread that launches an offline render) and read by exactly one rendering thread.
// Everything the renderer needs is resolved here: linear gains, bus indices, clips pointing
// straight at decoded samples, sorted notes, effect and instrument instances, latencies
// and the ring-out tail. The graph keeps alive every buffer and instance it points to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/audio_buffer.h"
#include "dsp/fx_processor.h"
#include "dsp/instrument_engine.h"
#include "engine/instance_maps.h"
#include "model/project.h"

namespace tavro {

constexpr int kMaxGraphBuses = 32;
constexpr int kMaxGraphInserts = 8;
constexpr int kMaxGraphSends = 8;

struct GraphInsert {
    FxProcessor* processor = nullptr;  // never null
    bool enabled = true;
    ParamValues params{};  // clamped to the kind's ranges
};

struct GraphClip {
    const float* left = nullptr;
    const float* right = nullptr;  // null for a mono buffer
    int channelCount = 1;
    int64_t bufferFrames = 0;
    int64_t start = 0;
    int64_t length = 0;
    int64_t offset = 0;
    float gain = 1.0f;
    int64_t fadeIn = 0;
    int64_t fadeOut = 0;
    int64_t crossfadeIn = 0;
    int64_t crossfadeOut = 0;
};

struct GraphSend {
    int bus = 0;
    float gain = 0.0f;
    bool preFader = false;
};

using GraphSample = SampleView;

struct GraphTrack {
    int slot = 0;
    float gain = 1.0f;
    float pan = 0.0f;
    bool audible = true;
    bool invertPolarity = false;
    bool monoSource = true;
    int outputBus = -1;
    int64_t pathLatency = 0;
    int chainLatency = 0;
    std::vector<GraphClip> clips;
    // The track's volume points (null without any); immutable, so graphs built while they stay
    // the same share one list.
    std::shared_ptr<const std::vector<VolumePoint>> volumePoints;
    std::vector<GraphInsert> inserts;
    std::vector<GraphSend> sends;
    InstrumentProcessor* instrument = nullptr;
    ParamValues instrumentParams{};
    GraphSample sample{};
    std::vector<GraphNote> notes;
};

struct GraphBus {
    int slot = -1;
    float gain = 1.0f;
    float pan = 0.0f;
    bool audible = true;
    std::vector<GraphInsert> inserts;
};

struct RenderGraph {
    int64_t serial = 0;
    int sampleRate = 48000;
    double bpm = 120.0;
    float masterGain = 1.0f;
    int64_t lengthFrames = 0;
    int64_t tailFrames = 0;
    int preRollFrames = 0;
    std::vector<GraphTrack> tracks;
    std::vector<GraphBus> buses;
    std::vector<GraphInsert> masterInserts;
    std::vector<std::shared_ptr<AudioBuffer>> buffers;
    std::vector<std::shared_ptr<FxProcessor>> effects;
    std::vector<std::shared_ptr<InstrumentProcessor>> instruments;
};

// Linear gain of a level: 0 at or below the floor (-120 dB for tracks, buses, clips and the
// master; -60 dB for sends), else 10^(dB/20).
float levelGain(float db, float floorDb = -120.0f);

// The volume point lists of the last graph built, by track id: the next graph takes a track's
// list from here while the track's points are the same, instead of a copy of its own.
using GraphPointsMap = std::unordered_map<std::string, std::shared_ptr<const std::vector<VolumePoint>>>;

// Builds a graph of the project. `fx` and `instruments` may be null: every instance is then
// made anew for this graph alone (offline renders); so may `points` (every list is copied).
// Never fails; what cannot be rendered is left out.
std::unique_ptr<RenderGraph> buildRenderGraph(const Project& project, const MediaPool& media,
                                              MeterSlotMap& slots, FxInstanceMap* fx,
                                              InstrumentInstanceMap* instruments, GraphPointsMap* points = nullptr);

// Automatic crossfades between neighbours in start order that partly overlap.
void applyAutoCrossfades(std::vector<GraphClip>& clips);

}  // namespace tavro
