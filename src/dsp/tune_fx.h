// The tune effect (kind 8): real-time pitch correction of a monophonic voice. Every 5 ms it
// detects the pitch of the mono mix, snaps it to the chosen key and scale with hysteresis,
// glides the correction at the chosen speed and drives a PSOLA shifter over both channels.
//
// Threads: created on the UI thread (or an offline render's job thread) through createFx;
// process, reset and readDelayedDry run on the processing thread and allocate nothing. The
// detected and target notes are relaxed atomics that the effect editor reads through
// tuneFxNotes from the UI thread while the effect runs.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "dsp/fx_processor.h"
#include "dsp/pitch_shifter.h"
#include "dsp/pitch_track.h"

namespace tavro {

class TuneFx : public FxProcessor {
public:
    explicit TuneFx(int sampleRate);
    ~TuneFx() override;

    int latencySamples() const override;
    void readDelayedDry(float* left, float* right, int frames) override;

    std::atomic<float> detectedNote{0.0f};  // MIDI, 0 when unvoiced; read by the UI
    std::atomic<float> targetNote{0.0f};    // held target, 0 when unvoiced; read by the UI
    pitch::Detector detector;
    pitch::Shifter shifter;
    int32_t analysisHop = 0;
    int32_t analysisSize = 0;
    int32_t latency = 0;
    int32_t analysisMask = 0;
    int32_t dryMask = 0;
    std::vector<float> analysisRing;
    std::vector<float> dryLeft;
    std::vector<float> dryRight;
    std::vector<float> analysisWindow;
    int64_t frameCount = 0;
    int32_t key = 9;
    int32_t scale = 2;
    float speedCoef = 1.0f;  // per-hop glide coefficient, 1 = instant
    float amount = 1.0f;
    float mix = 1.0f;
    float heldTarget = -1.0f;
    float correction = 0.0f;  // semitones applied at the last analysis hop
    bool wasVoiced = false;

protected:
    void resetState() override;
    void applyParams(const float* values, const double& bpm) override;
    void processBlock(float* left, float* right, int frames) override;

private:
    void analyse();
};

// The maker the effect factory calls for kind 8.
std::shared_ptr<FxProcessor> makeTuneFx(int sampleRate);

// The detected and target notes of a tune effect; false (outputs untouched) for null or an
// effect of another kind.
bool tuneFxNotes(const FxProcessor* effect, float& detected, float& target);

}  // namespace tavro
