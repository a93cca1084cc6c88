// The insert-effect base class shared by every built-in effect and the hosted plug-in
// effect, the factory of the built-in effects and their latency table.
//
// Threads: instances are created and destroyed on the UI thread (or on a job thread for
// offline renders); process, reset and everything they call run on one thread at a time
// (the audio device thread, or the job thread of an offline render). Only reductionDb is
// shared while processing runs, as a lock-free meter value.
//
// process() allocates nothing, takes no lock and makes no system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/fx_kinds.h"

namespace tavro {

// Whether the effects may use their 256-bit-lane forms (the EQ's section pairs, the
// reverb's combs): set at start from the CPU (AVX). Each such form gives the same bits as
// the 128-bit one; tests clear the flag to compare the two.
extern std::atomic<bool> fxWideLanes;

class FxProcessor {
public:
    // Parameters are smoothed and coefficients recomputed on this grid of samples.
    static constexpr int kSubBlock = 32;

    FxProcessor(FxKind kind, int sampleRate);
    virtual ~FxProcessor();
    FxProcessor(const FxProcessor&) = delete;
    FxProcessor& operator=(const FxProcessor&) = delete;

    // Processes both channels in place against the target parameter values (descriptor
    // order) and the tempo. Smooths once at every 32 samples of signal, whatever the block
    // size; a sub-block may span two calls.
    virtual void process(float* left, float* right, int frames, const ParamValues& targets,
                         const double& bpm);
    // Samples of delay the effect adds (0 unless overridden).
    virtual int latencySamples() const;
    // Called after process() with a copy of the block's dry input; replaces it with the dry
    // input delayed by latencySamples(), aligned with the processed block. The base leaves
    // the buffers as they are (right for zero latency).
    virtual void readDelayedDry(float* left, float* right, int frames);

    // Back to the state after construction: next smoothing step snaps, a fresh sub-block
    // begins and all signal state is cleared.
    void reset();

    // UI side of the gain-reduction meter: the deepest reduction (dB, <= 0) since the last
    // call, leaving 0.
    float takeReductionDb() { return reductionDb.exchange(0.0f, std::memory_order_relaxed); }

    // Owned by the render chain.
    int32_t resetEpoch = 0;  // reset epoch of the render context at the last chain reset
    float wet = 0.0f;        // bypass crossfade position, 0..1

    // Owned by this base class.
    FxKind kind;
    int32_t sampleRate;  // the constructor's rate raised to at least 8000
    double fs;
    float current[kMaxParams];  // smoothed values the coefficients were last computed from
    bool snap = true;
    int32_t subBlockPos = 0;  // 0..31
    float smoothCoef;         // one-pole step of a 30 ms glide applied once per 32 samples
    double lastBpm = 0.0;
    std::atomic<float> reductionDb{0.0f};
    // Set while every smoothed value sits at its target: the raw targets of that moment,
    // so a later sub-block with the same targets and tempo knows at once it has nothing to do.
    bool settled = false;
    ParamValues settledTargets{};

protected:
    // One smoothing step against the kind's descriptor row; calls applyParams when a value
    // or the tempo changed (always when snapping). True when afterwards every value is at
    // its target and the tempo is unchanged, so further steps against the same targets and
    // tempo change nothing.
    bool smoothParams(const ParamValues& targets, const double& bpm);

    // Most frames one processBlock call may take. A kind whose processing does not depend
    // on where the 32-sample grid falls returns more, and while its parameters are settled
    // the sub-blocks of one process() call run as one longer call (the same result, since
    // the smoothing steps in between would change nothing).
    virtual int maxBlockFrames() const;

    // Lowers reductionDb to `db` when that is deeper than the stored value.
    void lowerReductionDb(float db);

    // Clears filters, envelopes and delay lines as if the effect had been silent forever.
    virtual void resetState() = 0;
    // Recomputes the coefficients from the 16 smoothed values and the tempo.
    virtual void applyParams(const float* values, const double& bpm) = 0;
    // Processes at most maxBlockFrames() frames (32 unless overridden) in place with the
    // current coefficients.
    virtual void processBlock(float* left, float* right, int frames) = 0;
    // Runs at the start of every sub-block, after smoothing.
    virtual void onSubBlock();

private:
    const FxDesc* desc_;
};

// A new built-in effect of the kind (0..9) with its state cleared; null for any other
// kind (64 is built by the plug-in host). Call on the UI thread or a job thread.
std::shared_ptr<FxProcessor> createFx(int kind, int sampleRate);

// The latency an effect of that kind will report, without an instance: kind 9 gives
// look-ahead + 11, kind 8 the tune effect's latency, every other kind 0.
int fxLatencySamples(int kind, int sampleRate);

}  // namespace tavro
