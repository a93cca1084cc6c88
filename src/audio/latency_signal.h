// Round-trip latency test: a signal of short Hann-windowed noise bursts, the choice of
// the louder recorded channel, and the analysis that finds each burst again in the
// recording by normalised cross-correlation. Pure computations on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"

namespace tavro {

struct LatencyTestSignal {
    AudioBuffer buffer;                // mono at sampleRate; the buffer given to the engine
    std::vector<int64_t> burstStarts;  // ascending
    int32_t burstLength = 0;           // frames per burst
    int64_t searchWindow = 0;          // largest delay searched, in frames
    int32_t sampleRate = 0;

    LatencyTestSignal(int32_t sampleRate, int burstCount);
};

struct LatencyResult {
    bool ok = false;
    int64_t delayFrames = 0;
    double delayMs = 0.0;
    double minCorrelation = 0.0;
    int64_t spread = 0;
    bool polarityInverted = false;
    int32_t found = 0;
    int32_t expected = 0;
    std::vector<int64_t> delays;
    std::string message;
};

// The channel of an interleaved stereo recording with more energy (left on a tie).
std::vector<float> louderChannel(const std::vector<float>& interleavedStereo);

// `recording` is mono; its frame 0 was captured while frame 0 of the signal was played.
LatencyResult analyzeLatency(const LatencyTestSignal& signal, const std::vector<float>& recording);

}  // namespace tavro
