// Test signals and measurements shared by the pitch and instrument tests: a vowel-like voice
// (glottal pulses through formant resonators, with vibrato and a little noise) whose pitch is
// known at every sample, a 16-bit WAV writer for external judges, and a spectral peak finder.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace tavro::test {

// Both vectors have the same length and share an index, so a hop centred on sample i can be
// compared directly with midi[i].
struct Voice {
    std::vector<float> samples;
    std::vector<double> midi;  // the true pitch at every sample
};

// A sung vowel "a" at `f0` Hz: Rosenberg glottal pulses (flow derivative), three formant
// resonators, vibrato of `vibratoCents` at 5.5 Hz and white noise 40 dB down.
inline Voice makeVowel(double f0, double seconds, int rate, double vibratoCents = 25.0, uint32_t seed = 1) {
    const int64_t n = static_cast<int64_t>(seconds * rate);
    Voice v;
    v.samples.resize(static_cast<size_t>(n));
    v.midi.resize(static_cast<size_t>(n));
    // Each row holds a centre frequency and a bandwidth in Hz.
    const double formants[3][2] = {{730.0, 90.0}, {1090.0, 110.0}, {2440.0, 170.0}};
    double b1[3], b2[3], g[3], y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // The bandwidth sets the pole radius: 90 Hz at 48000 Hz gives about 0.994. It stays below
        // 1, so the resonators decay. A narrower band moves it closer to 1 and rings longer.
        const double r = std::exp(-std::numbers::pi * formants[k][1] / rate);
        b1[k] = 2.0 * r * std::cos(2.0 * std::numbers::pi * formants[k][0] / rate);
        b2[k] = -r * r;
        g[k] = 1.0 - r;
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    double phase = 0.0, prevFlow = 0.0;
    std::vector<double> raw(static_cast<size_t>(n));
    double peak = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double cents = vibratoCents * std::sin(2.0 * std::numbers::pi * 5.5 * t);
        const double f = f0 * std::pow(2.0, cents / 1200.0);
        v.midi[static_cast<size_t>(i)] = 69.0 + 12.0 * std::log2(f / 440.0);
        // Shares of one period: the flow rises from 0 to 1 up to phase 0.45, falls back to 0 at
        // 0.70 and stays closed for the rest.
        const double tp = 0.45, tn = 0.25;
        double flow = 0.0;
        if (phase < tp)
            flow = 0.5 * (1.0 - std::cos(std::numbers::pi * phase / tp));
        else if (phase < tp + tn)
            flow = std::cos(std::numbers::pi * (phase - tp) / (2.0 * tn));
        const double excitation = flow - prevFlow;
        prevFlow = flow;
        double out = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double y = g[k] * excitation + b1[k] * y1[k] + b2[k] * y2[k];
            // The older state must be saved before y1 is overwritten, or both delays would hold
            // the same sample.
            y2[k] = y1[k];
            y1[k] = y;
            out += y / (k + 1);
        }
        raw[static_cast<size_t>(i)] = out;
        peak = std::max(peak, std::fabs(out));
        // Adding up f / rate keeps the phase continuous while the vibrato changes f, so the pitch
        // stored in midi is the one actually played. One subtraction is enough to wrap as long as
        // f stays below the rate.
        phase += f / rate;
        if (phase >= 1.0) phase -= 1.0;
    }
    // A second pass is needed because the peak is known only at the end. The seed affects just the
    // noise added here, not the pulses or the true pitch.
    for (int64_t i = 0; i < n; ++i)
        v.samples[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * raw[static_cast<size_t>(i)] / peak + 0.005 * noise(rng));
    return v;
}

inline std::vector<float> makeSine(double freq, double seconds, int rate, double amp = 0.5) {
    std::vector<float> s(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] =
            static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    return s;
}

// Writes mono or stereo 16-bit PCM.
inline bool writeWav16(const std::string& path, const std::vector<const float*>& ch, int64_t frames,
                       int rate) {
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    const uint16_t channels = static_cast<uint16_t>(ch.size());
    const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
    // Bytes go out in the host's order, which matches the WAV layout on little-endian machines.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // 36 counts the header bytes after this field: 4 for WAVE, 24 for the format chunk and 8 for
    // the data chunk's header.
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * channels * 2);
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    for (int64_t i = 0; i < frames; ++i)
        for (const float* c : ch) {
            // Without the clamp a sample beyond full scale would wrap around in the conversion to
            // 16 bits. Scaling by 32767 maps -1 to -32767, so both signs are treated alike.
            const double v = std::clamp(static_cast<double>(c[i]), -1.0, 1.0);
            u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))));
        }
    return static_cast<bool>(f);
}

// Frequency of the strongest spectral peak of x[0..n) (Hann window, zero-padded FFT,
// parabolic interpolation on log magnitude), ignoring bins below `minHz`.
inline double peakFrequency(const float* x, size_t n, int rate, double minHz = 20.0) {
    // n must be at least 2, since the window divides by n - 1. For n = 32768 the size is 131072,
    // which at 48000 Hz gives bins about 0.37 Hz apart.
    size_t size = 1;
    while (size < n * 4) size <<= 1;
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                            static_cast<double>(n - 1)));
    // Puts the input in bit-reversed order for the in-place FFT below; the i < j test swaps each
    // pair once instead of swapping it back.
    for (size_t i = 1, j = 0; i < size; ++i) {
        size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < size; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    // Starting at bin 1 or higher, and stopping the search before size / 2 - 1, keeps both
    // neighbours of the best bin inside the lower half of the spectrum.
    const size_t minBin = std::max<size_t>(1, static_cast<size_t>(minHz * size / rate));
    size_t best = minBin;
    for (size_t k = minBin; k < size / 2 - 1; ++k)
        if (std::abs(a[k]) > std::abs(a[best])) best = k;
    // The tiny offset keeps the logarithm finite when a bin is exactly zero, as with silent input.
    const double l = std::log(std::abs(a[best - 1]) + 1e-30), c = std::log(std::abs(a[best]) + 1e-30),
                 r = std::log(std::abs(a[best + 1]) + 1e-30);
    const double den = l - 2.0 * c + r;
    // Offset of the parabola's top from the best bin, in bins: equal neighbours give 0, and a
    // larger right neighbour moves it up. Three values on a straight line have no top, so the bin
    // itself is used.
    const double delta = den != 0.0 ? 0.5 * (l - r) / den : 0.0;
    return (static_cast<double>(best) + delta) * rate / static_cast<double>(size);
}

// Positive when f is above ref: 600 against 300 Hz gives 1200. Both must be greater than zero.
inline double centsBetween(double f, double ref) { return 1200.0 * std::log2(f / ref); }

}  // namespace tavro::test
