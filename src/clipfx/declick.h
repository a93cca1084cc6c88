// Repair of short damage in one channel, in place: declipping (clipped tops rebuilt by a
// polynomial fitted to the undamaged samples around them) and click repair (bursts that a
// linear predictor cannot explain from either side, rebuilt by least-squares
// autoregressive interpolation). Single-precision samples, double-precision arithmetic.
// Pure functions of their arguments, run on a job thread.
#pragma once

#include <cstdint>
#include <vector>

#include "clipfx/restore_progress.h"

namespace tavro::restore {

struct DeclipResult {
    int32_t runs = 0;     // clipped runs found; -1 when cancelled
    int64_t samples = 0;  // samples in those runs
    float peak = 0.0f;    // the channel's absolute peak; 0 when no run was found
};

struct DeclickSettings {
    float sensitivity = 1.0f;  // higher finds more clicks; limited to 0.3..4
    float maxClickMs = 2.0f;   // longest repairable click
};

// AR coefficients c1..cp (x[t] = c1 x[t-1] + ... + cp x[t-p], and the same backwards) by
// the autocorrelation method on a half-sample-offset Hann window; zeros when p >= count
// or the samples are silent.
std::vector<double> arModel(const float* samples, int32_t count, int32_t order);

// Rebuilds the samples at the `missing` indices (ascending, no duplicates) by minimising
// the prediction error of the coefficients around them. A singular system changes nothing.
void arInterpolate(float* samples, int64_t count, const std::vector<int64_t>& missing,
                   const std::vector<double>& coefficients);

// Rebuilds runs of three or more samples stuck at the channel's peak. sampleRate is unused.
DeclipResult declip(float* samples, int64_t count, int32_t sampleRate, const Progress& progress);

// Base detection threshold 10 / sensitivity (sensitivity limited to 0.3..4); the first
// pass uses four times it, the later ones the value itself.
double clickBaseThreshold(float sensitivity);

// Finds and repairs clicks; returns the clicks newly repaired (a place that a later pass
// repairs again is not counted twice), or -1 when cancelled (repairs made stay).
int32_t declick(float* samples, int64_t count, int32_t sampleRate, const DeclickSettings& settings,
                const Progress& progress);

}  // namespace tavro::restore
