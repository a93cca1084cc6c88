// The graph renderer: turns a RenderGraph into stereo audio block by block. The live
// engine owns one RenderContext and calls it from the audio device thread; each offline
// render owns its own on its job thread. Rendering allocates nothing, takes no lock and
// never touches the project.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/render_graph.h"

namespace tavro {

// Level meters written by a render and taken by the UI once per frame (each field
// exchanged with 0). The renderer is the only writer.
struct MeterBank {
    struct Slot {
        std::atomic<float> peakL{0.0f};
        std::atomic<float> peakR{0.0f};
    };
    std::array<Slot, kMeterSlots> slots;
    std::atomic<float> masterPeakL{0.0f};
    std::atomic<float> masterPeakR{0.0f};
    std::atomic<float> masterSumSqL{0.0f};
    std::atomic<float> masterSumSqR{0.0f};
    std::atomic<int32_t> masterFrames{0};
    std::atomic<int32_t> masterOvers{0};
};

// Constant-power pan law: left = cos((pan + 1) pi/4), right = sin((pan + 1) pi/4); exact 0
// on the far side of a hard pan.
void panGains(float pan, float& left, float& right);
// Balance law: the far side is lowered linearly, the near side stays at 1.
void balanceGains(float pan, float& left, float& right);

class RenderContext {
public:
    static constexpr int kMaxBlock = 2048;

    RenderContext();
    // rate = max(8000, rate); the smoothing coefficient follows a 5 ms time constant.
    void setSampleRate(int rate);
    // New epoch: smoothers snap, track chains are primed again, and every effect and
    // instrument resets at its first use.
    void reset();
    // Track chains are primed again at their next block (the timeline jumped), without
    // resetting effects or smoothers.
    void reprime();
    // Renders `frames` frames of the timeline from `startFrame`, overwriting outL/outR, in
    // slices of at most 2048 frames. With `playing` false only tracks whose instrument is
    // busy are rendered.
    void render(const RenderGraph& graph, int64_t startFrame, int frames, float* outL, float* outR,
                MeterBank* meters, bool playing);

    // The live transport's loop [start, end), set by the engine before each piece it renders
    // (off by default; offline renders never loop). A track reads ahead of the block by its
    // path latency; while the block lies before the loop's end, what it reads beyond the end
    // is taken from the loop's start, so the audio reaching the output wraps exactly where
    // the timeline does.
    void setLoop(bool on, int64_t start, int64_t end) {
        loopOn_ = on && start < end;
        loopStart_ = start;
        loopEnd_ = end;
    }

    int sampleRate() const { return sampleRate_; }
    float coefficient() const { return coefficient_; }
    uint32_t epoch() const { return epoch_; }

private:
    struct SlotState {
        float gains[4] = {0, 0, 0, 0};  // pan-law L/R, balance-law L/R, times the channel gain
        float polarity = 1.0f;
        float mute = 1.0f;
        float sends[kMaxGraphSends] = {};
        bool initialised = false;
        bool primed = false;
    };
    enum Lane { Mono = 0, StereoL, StereoR, Automation, TrackL, TrackR, AuxL, AuxR, LaneCount };

    void renderBlock(const RenderGraph& g, int64_t start, int n, float* outL, float* outR, MeterBank* meters,
                     bool playing);
    void renderTrack(const RenderGraph& g, const GraphTrack& t, int64_t start, int n, int busCount,
                     float* outL, float* outR, MeterBank* meters, bool playing);
    void renderChain(const std::vector<GraphInsert>& inserts, float* left, float* right, int n, double bpm);
    void renderClips(const GraphTrack& t, int64_t from, int n, bool& monoUsed, bool& stereoUsed);
    void primeTrack(const GraphTrack& t, int64_t from, int64_t frames, double bpm);
    void mixTrack(const GraphTrack& t, SlotState& s, int n, bool monoUsed, bool stereoUsed, bool automation,
                  float* destL, float* destR, MeterBank* meters, double bpm);
    void fillAutomation(const std::vector<VolumePoint>& points, int64_t start, int n);
    // The clips and instrument of T for n frames read from `r` for a block at `start`:
    // in one piece, or in pieces that follow the loop's wrap.
    void readTrack(const GraphTrack& t, int64_t start, int64_t r, int n, bool playing, bool& monoUsed,
                   bool& stereoUsed);

    inline void smooth(float& current, float target) const {
        const float d = target - current;
        if (d < 1e-6f && d > -1e-6f)
            current = target;
        else
            current += d * coefficient_;
    }

    float* lane(Lane l) { return lanes_.get() + size_t(l) * kMaxBlock; }
    float* busLeft(int b) { return buses_.get() + size_t(b) * 2 * kMaxBlock; }
    float* busRight(int b) { return buses_.get() + (size_t(b) * 2 + 1) * kMaxBlock; }

    std::unique_ptr<float[]> lanes_;
    std::unique_ptr<float[]> buses_;
    std::unique_ptr<SlotState[]> slots_;
    float masterGain_ = 1.0f;
    bool masterInitialised_ = false;
    float coefficient_ = 0.004f;
    int sampleRate_ = 48000;
    uint32_t epoch_ = 1;
    bool loopOn_ = false;
    int64_t loopStart_ = 0, loopEnd_ = 0;
    int laneAt_ = 0;  // where renderClips writes inside the lanes (a piece of a wrapped read)
};

}  // namespace tavro
