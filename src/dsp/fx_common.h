// Small helpers shared by the built-in effect units: level and time-constant conversions
// and the second-order filter section they all run (transposed direct form II, double
// precision). Header-only; everything here is allocation-free and real-time safe.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavro::fxdsp {

// A level in dB to a linear factor, e^(0.115129255 x dB) in single precision.
inline float dbToLin(float db) { return std::exp(0.115129255f * db); }

// 20 log10(max(x, 1e-12)).
inline float linToDb(float x) { return 20.0f * std::log10(std::max(x, 1e-12f)); }

// One-pole coefficient of a time constant in milliseconds; 0 (instant) for t <= 0.
inline float timeCoef(double ms, double fs) {
    if (!(ms > 0.0)) return 0.0f;
    return static_cast<float>(std::exp(-1.0 / (ms * 0.001 * fs)));
}

// Flushes values too small to matter, so recursive state never turns denormal.
inline float flush(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }
inline double flush(double v) { return std::fabs(v) < 1e-20 ? 0.0 : v; }

// Normalised biquad coefficients (a0 = 1).
struct BiquadCoefs {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Coefficients with the per-channel state of one stereo section.
struct StereoBiquad {
    BiquadCoefs c;
    double z1[2] = {0.0, 0.0};
    double z2[2] = {0.0, 0.0};

    inline double run(int ch, double x) {
        const double y = c.b0 * x + z1[ch];
        z1[ch] = c.b1 * x - c.a1 * y + z2[ch];
        z2[ch] = c.b2 * x - c.a2 * y;
        return y;
    }
    void clearState() {
        z1[0] = z1[1] = 0.0;
        z2[0] = z2[1] = 0.0;
    }
};

// The frequency a design uses: at least 1 Hz, at most 0.49 fs.
inline double limitFreq(double f, double fs) { return std::min(std::max(f, 1.0), 0.49 * fs); }

// Second-order high-pass with alpha = sin w / qDiv (qDiv = 2Q).
inline BiquadCoefs designHighPass(double f, double fs, double qDiv) {
    const double w = 2.0 * std::numbers::pi * limitFreq(f, fs) / fs;
    const double cw = std::cos(w), alpha = std::sin(w) / qDiv, a0 = 1.0 + alpha;
    return {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0,
            (1.0 - alpha) / a0};
}

// Second-order low-pass with alpha = sin w / qDiv.
inline BiquadCoefs designLowPass(double f, double fs, double qDiv) {
    const double w = 2.0 * std::numbers::pi * limitFreq(f, fs) / fs;
    const double cw = std::cos(w), alpha = std::sin(w) / qDiv, a0 = 1.0 + alpha;
    return {(1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, -2.0 * cw / a0,
            (1.0 - alpha) / a0};
}

// High shelf of slope 1 with `gainDb`.
inline BiquadCoefs designHighShelf(double f, double fs, double gainDb) {
    const double w = 2.0 * std::numbers::pi * limitFreq(f, fs) / fs;
    const double A = std::pow(10.0, gainDb / 40.0), cw = std::cos(w);
    const double beta = 2.0 * std::sqrt(A) * std::sin(w) / 1.41421356;
    const double a0 = (A + 1.0) - (A - 1.0) * cw + beta;
    return {A * ((A + 1.0) + (A - 1.0) * cw + beta) / a0, -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0,
            A * ((A + 1.0) + (A - 1.0) * cw - beta) / a0, 2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0,
            ((A + 1.0) - (A - 1.0) * cw - beta) / a0};
}

// Low shelf of slope 1 with `gainDb`.
inline BiquadCoefs designLowShelf(double f, double fs, double gainDb) {
    const double w = 2.0 * std::numbers::pi * limitFreq(f, fs) / fs;
    const double A = std::pow(10.0, gainDb / 40.0), cw = std::cos(w);
    const double beta = 2.0 * std::sqrt(A) * std::sin(w) / 1.41421356;
    const double a0 = (A + 1.0) + (A - 1.0) * cw + beta;
    return {A * ((A + 1.0) - (A - 1.0) * cw + beta) / a0, 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / a0,
            A * ((A + 1.0) - (A - 1.0) * cw - beta) / a0, -2.0 * ((A - 1.0) + (A + 1.0) * cw) / a0,
            ((A + 1.0) + (A - 1.0) * cw - beta) / a0};
}

// Peaking band with `gainDb` and quality q (q limited to at least 0.05).
inline BiquadCoefs designPeak(double f, double fs, double gainDb, double q) {
    const double w = 2.0 * std::numbers::pi * limitFreq(f, fs) / fs;
    const double A = std::pow(10.0, gainDb / 40.0), alpha = std::sin(w) / (2.0 * std::max(q, 0.05));
    const double a0 = 1.0 + alpha / A, cw = std::cos(w);
    return {(1.0 + alpha * A) / a0, -2.0 * cw / a0, (1.0 - alpha * A) / a0, -2.0 * cw / a0,
            (1.0 - alpha / A) / a0};
}

}  // namespace tavro::fxdsp
