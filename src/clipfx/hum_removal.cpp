// Mains hum detection and removal (see hum_removal.h), all arithmetic in double precision.
#include "clipfx/hum_removal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tavro::restore {
namespace {

// Mean over the blocks of the Goertzel power at f.
double goertzelPower(const float* samples, int64_t blockLength, int64_t blocks, double f,
                     int32_t sampleRate) {
    // Goertzel recursion: one multiplication per sample yields the power at a single frequency
    // without a full transform.
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * f / sampleRate);
    double sum = 0.0;
    for (int64_t b = 0; b < blocks; ++b) {
        // The filter state restarts with each block, so powers are averaged and phase drift
        // between blocks does not matter.
        const float* x = samples + b * blockLength;
        double s1 = 0.0, s2 = 0.0;
        for (int64_t i = 0; i < blockLength; ++i) {
            const double s = static_cast<double>(x[i]) + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        sum += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return sum / static_cast<double>(blocks);
}

}  // namespace

int32_t detectHum(const AudioBuffer& buffer) {
    if (buffer.channels.empty()) return 0;
    const size_t frames = buffer.frames > 0 ? static_cast<size_t>(buffer.frames) : 0;
    std::vector<float> mono(frames, 0.0f);
    const float channelCount = static_cast<float>(buffer.channels.size());
    for (const auto& channel : buffer.channels) {
        const size_t n = std::min(frames, channel.size());
        // Dividing by the channel count keeps the mix in range; a channel shorter than the buffer
        // counts as silent beyond its end.
        for (size_t i = 0; i < n; ++i) mono[i] += channel[i] / channelCount;
    }
    return detectMainsHum(mono.data(), static_cast<int64_t>(frames), static_cast<int32_t>(buffer.sampleRate));
}

int32_t detectMainsHum(const float* samples, int64_t count, int32_t sampleRate) {
    if (sampleRate <= 0 || count < sampleRate) return 0;
    // Blocks last one second, so every whole-number frequency completes whole cycles in a block
    // and 43, 50 and 57 Hz separate cleanly.
    const int64_t blocks = std::min<int64_t>(10, count / sampleRate);
    const auto power = [&](double f) { return goertzelPower(samples, sampleRate, blocks, f, sampleRate); };

    int32_t best = 0;
    double bestScore = 0.0;
    for (const int32_t candidate : {50, 60}) {
        double r[3];
        for (int h = 1; h <= 3; ++h) {
            const double f = static_cast<double>(h * candidate);
            const double around = 0.5 * (power(f + 7.0) + power(f - 7.0));
            // A tenfold power over the neighbourhood gives about 1. The small constants keep
            // digital silence finite, at -12.
            r[h - 1] = std::log10(power(f) / (around + 1e-12) + 1e-12);
        }
        // The mean catches hum whose fundamental is weak: 0.5, 2.0 and 1.1 average 1.2 and pass
        // the limit of 1.
        const double score = std::max(r[0], (r[0] + r[1] + r[2]) / 3.0);
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    return bestScore > 1.0 ? best : 0;
}

void removeHum(const float* input, float* output, int64_t count, int32_t sampleRate,
               const HumSettings& settings) {
    if (count < 1) return;
    // Filtering works on a double-precision copy, which also allows output to be the input array.
    std::vector<double> x(input, input + count);
    const double width = std::max(static_cast<double>(settings.bandwidthHz), 0.5);
    const int32_t harmonics = std::max(1, settings.harmonics);
    for (int32_t h = 1; h <= harmonics; ++h) {
        const double f = static_cast<double>(h) * settings.hz;
        if (f >= 0.45 * sampleRate) break;
        const double a = 2.0 * std::numbers::pi * f / sampleRate;
        // The quality factor f / width grows with the harmonic, so every notch has about the same
        // width in Hz: at 180 Hz and width 4 it is 45.
        const double q = std::sin(a) / (2.0 * f / width);
        const double g = 1.0 / (1.0 + q);
        const double m = -2.0 * std::cos(a) / (1.0 + q);
        const double l = (1.0 - q) / (1.0 + q);
        // One step of a second-order filter whose two state values carry over from sample to
        // sample.
        const auto step = [&](double& v, double& z1, double& z2) {
            const double in = v;
            const double y = g * in + z1;
            z1 = m * in - m * y + z2;
            z2 = g * in - l * y;
            v = y;
        };
        double z1 = 0.0, z2 = 0.0;
        for (int64_t i = 0; i < count; ++i) step(x[static_cast<size_t>(i)], z1, z2);
        // The state is cleared before the backward run. That run cancels the phase shift of the
        // forward one and applies the attenuation a second time.
        z1 = z2 = 0.0;
        for (int64_t i = count; i-- > 0;) step(x[static_cast<size_t>(i)], z1, z2);
    }
    for (int64_t i = 0; i < count; ++i) output[i] = static_cast<float>(x[static_cast<size_t>(i)]);
}

}  // namespace tavro::restore
