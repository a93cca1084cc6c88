// Streaming TD-PSOLA pitch shifter with a fixed latency, and the offline shift of whole
// channels along a per-hop correction curve. The tune effect runs one Shifter on the audio
// thread (after init elsewhere): reset, pushMark and process allocate nothing and take no lock.
// Tuned clip renders call shiftChannel on a job thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/pitch_track.h"

namespace tavro::pitch {

// hopFor(r) + 2 x maxLagFor(r) + 32 with r = max(rate, 8000).
int shifterLatency(int sampleRate);

class Shifter {
public:
    struct Mark {
        int64_t time = 0;     // input sample described
        float period = 0.0f;  // samples, 0 when unvoiced
        float ratio = 1.0f;   // output over input frequency, 0.5..2
    };
    struct Grain {
        double pos = 0.0;     // input position of the grain's centre
        float period = 0.0f;  // spacing to the next grain and half-width
        bool voiced = false;
    };

    int32_t sampleRate = 0;
    int32_t channels = 1;
    int32_t maxPeriod = 0;
    int32_t hop = 0;
    int32_t latency = 0;
    int32_t defaultPeriod = 0;
    int32_t mask = 0;
    std::vector<float> input[2];
    std::vector<float> output[2];
    std::vector<float> weight;
    std::array<Mark, 256> marks{};
    int64_t markCount = 0;
    std::array<Grain, 512> grains{};
    int64_t grainCount = 0;
    double nextGrainPos = 0.0;
    double nextSynthPos = 0.0;
    int64_t written = 0;

    // Sizes and zeroes everything for the rate and channel count (1 or 2). Allocates.
    void init(int rate, int channelCount);
    // Forgets the signal and the marks; keeps the sizes.
    void reset();
    // Marks must come in increasing time order and before synthesis reaches their time.
    void pushMark(int64_t time, float period, float ratio);
    // Pushes `frames` frames and writes as many output frames; in and out may be the same.
    void process(const float* const* in, float* const* out, int frames);

private:
    void markAt(double x, float& period, float& ratio) const;
    void placeGrains(double x);
    void synthesize(double x);
    void addGrain(const Grain& g, double a, double halfWidth);
    void processBlock(const float* const* in, float* const* out, int offset, int n);
    float readInput(int ch, double x) const;
};

// Shifts `channels` (limited to 1..2) channels of `length` samples along `curve` (semitones
// per track hop). The output is aligned with the input. False when `progress` cancelled.
bool shiftChannel(const float* const* in, int channels, int64_t length, int sampleRate, const Track& track,
                  const std::vector<float>& curve, float* const* out, const ProgressFn& progress);

}  // namespace tavro::pitch
