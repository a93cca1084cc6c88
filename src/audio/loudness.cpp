// Sample peak, RMS, true peak and BS.1770 integrated loudness of a buffer, all in double
// precision.
#include "audio/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavro {

namespace {

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// K-weighting stage 1: the high-shelf pre-filter, derived for rate fs.
Biquad shelvingFilter(double fs) {
    const double f0 = 1681.974450955533;
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double K = std::tan(std::numbers::pi * f0 / fs);
    const double a0 = 1.0 + K / Q + K * K;
    Biquad f;
    f.b0 = (Vh + Vb * K / Q + K * K) / a0;
    f.b1 = 2.0 * (K * K - Vh) / a0;
    f.b2 = (Vh - Vb * K / Q + K * K) / a0;
    f.a1 = 2.0 * (K * K - 1.0) / a0;
    f.a2 = (1.0 - K / Q + K * K) / a0;
    return f;
}

// K-weighting stage 2: the RLB high-pass (numerator 1, -2, 1).
Biquad highPassFilter(double fs) {
    const double f0 = 38.13547087602444;
    const double Q = 0.5003270373238773;
    const double K = std::tan(std::numbers::pi * f0 / fs);
    const double a0 = 1.0 + K / Q + K * K;
    Biquad f;
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (K * K - 1.0) / a0;
    f.a2 = (1.0 - K / Q + K * K) / a0;
    return f;
}

double blockLoudness(double z) { return -0.691 + 10.0 * std::log10(z); }

}  // namespace

LoudnessReport measureLoudness(const AudioBuffer& buffer) {
    LoudnessReport r;
    r.hasNonFinite = buffer.hasNonFinite();
    double sum = 0.0;
    double peak = 0.0;
    uint64_t n = 0;
    for (const auto& ch : buffer.channels) {
        const size_t frames = std::min(ch.size(), static_cast<size_t>(std::max<int64_t>(buffer.frames, 0)));
        for (size_t i = 0; i < frames; ++i) {
            const float s = ch[i];
            if (std::isfinite(s)) {
                const double v = s;
                sum += v * v;
                peak = std::max(peak, std::fabs(v));
            }
        }
        n += frames;
    }
    if (peak > 1e-10) {
        r.samplePeakDb = 20.0 * std::log10(peak);
        r.silent = r.samplePeakDb < -120.0;
    }
    if (n > 0) {
        const double rms = std::sqrt(sum / static_cast<double>(n));
        if (rms > 1e-10) r.rmsDb = 20.0 * std::log10(rms);
    }
    if (!r.hasNonFinite) {
        r.truePeakDb = truePeak(buffer);
        r.lufs = integratedLoudness(buffer);
    }
    return r;
}

namespace {

#if defined(__SSE2__)
// Two consecutive floats from any address (samples are only 4-byte aligned) into the low
// half of a register, the high half zero; through the unaligned 64-bit load, so no 8-byte
// alignment is assumed.
inline __m128 loadTwoFloats(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
#endif

// Largest magnitude of the sample and of the three interpolated points after it, for frame
// n of a channel, with the taps that fall outside [0, frames) left out.
double edgePeak(const float* x, int64_t n, int64_t frames, const double (&taps)[3][24], double b) {
    b = std::max(b, std::fabs(static_cast<double>(x[n])));
    const int64_t jLo = std::max<int64_t>(-11, -n);
    const int64_t jHi = std::min<int64_t>(12, frames - 1 - n);
    double y0 = 0.0, y1 = 0.0, y2 = 0.0;
    for (int64_t j = jLo; j <= jHi; ++j) {
        const double v = x[n + j];
        const size_t t = static_cast<size_t>(j + 11);
        y0 += v * taps[0][t];
        y1 += v * taps[1][t];
        y2 += v * taps[2][t];
    }
    return std::max({b, std::fabs(y0), std::fabs(y1), std::fabs(y2)});
}

}  // namespace

double truePeak(const AudioBuffer& buffer) {
    if (buffer.channels.empty() || buffer.frames <= 0) return -200.0;
    double taps[3][24];
    designTruePeakTaps(taps);
    double b = 0.0;
    for (const auto& ch : buffer.channels) {
        const int64_t frames = std::min<int64_t>(buffer.frames, static_cast<int64_t>(ch.size()));
        const float* x = ch.data();
        // Taps j = -11 .. 12 read x[n + j]; samples outside the buffer are 0. Frames whose
        // taps all fall inside are done two at a time, each lane adding its products in the
        // same order as the edge frames, so the figure is the same to the bit.
        const int64_t innerFirst = 11;
        const int64_t innerLast = frames - 13;  // last n with n + 12 < frames
        int64_t n = 0;
        for (; n < std::min(innerFirst, frames); ++n) b = edgePeak(x, n, frames, taps, b);
#if defined(__SSE2__)
        if (innerLast >= innerFirst) {
            const __m128d signMask = _mm_set1_pd(-0.0);
            __m128d peak = _mm_set1_pd(b);
            for (; n + 1 <= innerLast; n += 2) {
                __m128d y0 = _mm_setzero_pd(), y1 = _mm_setzero_pd(), y2 = _mm_setzero_pd();
                const float* p = x + n - 11;
                for (int t = 0; t < 24; ++t) {
                    const __m128d v = _mm_cvtps_pd(loadTwoFloats(p + t));
                    y0 = _mm_add_pd(y0, _mm_mul_pd(v, _mm_set1_pd(taps[0][t])));
                    y1 = _mm_add_pd(y1, _mm_mul_pd(v, _mm_set1_pd(taps[1][t])));
                    y2 = _mm_add_pd(y2, _mm_mul_pd(v, _mm_set1_pd(taps[2][t])));
                }
                const __m128d s = _mm_cvtps_pd(loadTwoFloats(x + n));
                // max(candidate, peak) keeps the peak when the candidate is not a number.
                peak = _mm_max_pd(_mm_andnot_pd(signMask, s), peak);
                peak = _mm_max_pd(_mm_andnot_pd(signMask, y0), peak);
                peak = _mm_max_pd(_mm_andnot_pd(signMask, y1), peak);
                peak = _mm_max_pd(_mm_andnot_pd(signMask, y2), peak);
            }
            alignas(16) double lanes[2];
            _mm_store_pd(lanes, peak);
            b = std::max({b, lanes[0], lanes[1]});
        }
#endif
        for (; n < frames; ++n) b = edgePeak(x, n, frames, taps, b);
    }
    return b > 1e-10 ? 20.0 * std::log10(b) : -200.0;
}

double integratedLoudness(const AudioBuffer& buffer) {
    if (buffer.channels.empty() || buffer.frames <= 0 || buffer.sampleRate == 0) return -200.0;
    const double fs = buffer.sampleRate;
    const int64_t frames = buffer.frames;
    const int64_t blockLen = static_cast<int64_t>(std::round(0.4 * fs));
    const int64_t hop = static_cast<int64_t>(std::round(0.1 * fs));
    if (blockLen <= 0 || hop <= 0 || frames < blockLen) return -200.0;

    // K-weight every channel (each filter chain starting from rest) frame by frame and
    // keep the running sum of the squared outputs of all channels. A block [k hop,
    // k hop + blockLen) needs that sum only at its two ends, so only those are kept.
    const Biquad pre = shelvingFilter(fs);
    const Biquad hp = highPassFilter(fs);
    struct State {
        double s1a = 0, s2a = 0, s1b = 0, s2b = 0;  // transposed direct form II states
    };
    const size_t channelCount = buffer.channels.size();
    std::vector<State> state(channelCount);
    std::vector<const float*> data(channelCount);
    for (size_t c = 0; c < channelCount; ++c) {
        if (static_cast<int64_t>(buffer.channels[c].size()) < frames) return -200.0;
        data[c] = buffer.channels[c].data();
    }
    const size_t blockCount = static_cast<size_t>((frames - blockLen) / hop + 1);
    std::vector<double> atStart(blockCount, 0.0), atEnd(blockCount, 0.0);
    size_t nextStart = 0, nextEnd = 0;  // next block whose start / end sum is wanted
    double running = 0.0;
    for (int64_t i = 0; i <= frames; ++i) {
        while (nextStart < blockCount && static_cast<int64_t>(nextStart) * hop == i)
            atStart[nextStart++] = running;
        while (nextEnd < blockCount && blockLen + static_cast<int64_t>(nextEnd) * hop == i)
            atEnd[nextEnd++] = running;
        if (i == frames) break;
        double framePower = 0.0;
        for (size_t c = 0; c < channelCount; ++c) {
            State& st = state[c];
            const double x = data[c][i];
            const double y = pre.b0 * x + st.s1a;
            st.s1a = pre.b1 * x - pre.a1 * y + st.s2a;
            st.s2a = pre.b2 * x - pre.a2 * y;
            const double z = hp.b0 * y + st.s1b;
            st.s1b = hp.b1 * y - hp.a1 * z + st.s2b;
            st.s2b = hp.b2 * y - hp.a2 * z;
            framePower += z * z;
        }
        running += framePower;
    }
    std::vector<double> blocks(blockCount);
    for (size_t k = 0; k < blockCount; ++k)
        blocks[k] = (atEnd[k] - atStart[k]) / static_cast<double>(blockLen);

    double absSum = 0.0;
    size_t absCount = 0;
    for (double z : blocks)
        if (z > 0.0 && blockLoudness(z) > -70.0) {
            absSum += z;
            ++absCount;
        }
    if (absCount == 0) return -200.0;
    const double relative = blockLoudness(absSum / static_cast<double>(absCount)) - 10.0;

    double sum = 0.0;
    size_t count = 0;
    for (double z : blocks)
        if (z > 0.0) {
            const double l = blockLoudness(z);
            if (l > -70.0 && l > relative) {
                sum += z;
                ++count;
            }
        }
    if (count == 0) return -200.0;
    return blockLoudness(sum / static_cast<double>(count));
}

}  // namespace tavro
