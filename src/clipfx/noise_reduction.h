// Spectral noise reduction of one channel: the noise profile (typical magnitude per bin of
// the square-root-Hann-windowed frame) and the short-time spectral gain that turns down
// the bins holding mostly noise. Pure functions, run on a job thread.
#pragma once

#include <cstdint>
#include <vector>

#include "clipfx/restore_progress.h"

namespace tavro::restore {

struct NoiseSettings {
    float reductionDb = 12.0f;  // largest reduction applied; 0 or less: none
    float sensitivity = 1.0f;   // profile over-subtraction is 2 x this, limited to 0.1..5
};

// Noise level of each of the N / 2 + 1 bins (N = fftSizeForRate) over the region: frames
// every N / 4 samples lying wholly inside it (one zero-padded frame when count <= N).
// automatic: 2.73 x the 10th percentile of each bin (the region holds other sounds too);
// otherwise the mean (the region holds noise only).
std::vector<float> noiseProfile(const float* samples, int64_t count, int32_t sampleRate, bool automatic);

// Writes the noise-reduced input to output (they may be the same array). A profile of the
// wrong length copies the input and reports success. Returns false only when the callback
// asked to stop; the output is then untouched.
bool reduceNoise(const float* input, float* output, int64_t count, int32_t sampleRate,
                 const std::vector<float>& profile, const NoiseSettings& settings, const Progress& progress);

}  // namespace tavro::restore
