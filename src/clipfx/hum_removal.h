// Mains hum: detection of 50 or 60 Hz hum in a buffer (Goertzel powers of the first
// harmonics against their neighbourhood over at most the first ten seconds) and its
// removal from one channel with zero-phase notches at the frequency and its multiples.
// Pure functions apart from their output; run on a job thread.
#pragma once

#include <cstdint>

#include "audio/audio_buffer.h"

namespace tavro::restore {

struct HumSettings {
    int32_t hz = 50;           // mains frequency; must be positive
    int32_t harmonics = 8;     // multiples of hz removed, counting hz itself
    float bandwidthHz = 4.0f;  // width of each notch (at least 0.5)
};

// 50, 60, or 0 when no hum stands out (also for a buffer without channels or shorter than
// one second). The channels are mixed to mono first.
int32_t detectHum(const AudioBuffer& buffer);
int32_t detectMainsHum(const float* samples, int64_t count, int32_t sampleRate);

// Notches hz, 2 hz, ... up to `harmonics` multiples below 0.45 x the sample rate, each run
// forwards and backwards. input and output may be the same array.
void removeHum(const float* input, float* output, int64_t count, int32_t sampleRate,
               const HumSettings& settings);

}  // namespace tavro::restore
