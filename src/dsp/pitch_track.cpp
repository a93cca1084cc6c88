// Pitch detection and pitch tracks. detectPitch runs on the audio thread inside the tune
// effect and must not allocate; computeTrack and cleanTrack run on analysis job threads.
#include "dsp/pitch_track.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavro::pitch {

namespace {

// Estimates pitch in two passes: a normalised difference over averaged samples picks a rough
// period, then a search at the full rate around it sharpens the value. Detector::init must run
// first, because it sizes the window and the scratch buffers that detectPitch overwrites on each
// call. computeTrack centres that window on each hop of a signal, turns voiced results into MIDI
// notes and hands the notes to cleanTrack. A note of 0 means unvoiced throughout.
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// The detector's sums in double precision over eight interleaved lanes (element j goes to
// lane j % 8), then the lanes added pairwise. The SSE2 form and the plain form below give
// the same bits: every float difference is exact in double, and each lane adds its terms
// in the same order.
constexpr int kLanes = 8;

double addLanes(const double* lane) {
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Sum over j < n of (a[j] - b[j])^2 (b == nullptr: of a[j]^2).
double sumSquares(const float* a, const float* b, int n) {
    alignas(16) double lane[kLanes] = {};
    int j = 0;
#if defined(__SSE2__)
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    for (; j + kLanes <= n; j += kLanes) {
        __m128 d0 = _mm_loadu_ps(a + j);
        __m128 d1 = _mm_loadu_ps(a + j + 4);
        if (b != nullptr) {
            d0 = _mm_sub_ps(d0, _mm_loadu_ps(b + j));
            d1 = _mm_sub_ps(d1, _mm_loadu_ps(b + j + 4));
        }
        const __m128d e0 = _mm_cvtps_pd(d0);
        // movehl brings the upper two floats down, since cvtps_pd widens just the lower two; e0 to
        // e3 thus hold elements 0-1, 2-3, 4-5 and 6-7.
        const __m128d e1 = _mm_cvtps_pd(_mm_movehl_ps(d0, d0));
        const __m128d e2 = _mm_cvtps_pd(d1);
        const __m128d e3 = _mm_cvtps_pd(_mm_movehl_ps(d1, d1));
        s0 = _mm_add_pd(s0, _mm_mul_pd(e0, e0));
        s1 = _mm_add_pd(s1, _mm_mul_pd(e1, e1));
        s2 = _mm_add_pd(s2, _mm_mul_pd(e2, e2));
        s3 = _mm_add_pd(s3, _mm_mul_pd(e3, e3));
    }
    _mm_store_pd(lane + 0, s0);
    _mm_store_pd(lane + 2, s1);
    _mm_store_pd(lane + 4, s2);
    _mm_store_pd(lane + 6, s3);
#endif
    // After the vector loop j is a multiple of 8, so the tail starts again at lane 0: with n =
    // 171, elements 168 to 170 go to lanes 0 to 2.
    for (; j < n; ++j) {
        // Subtract in float before widening, as the vector loop does; subtracting in double would
        // round differently and change the bits.
        const float diff = b != nullptr ? a[j] - b[j] : a[j];
        lane[j % kLanes] += static_cast<double>(diff) * static_cast<double>(diff);
    }
    return addLanes(lane);
}

}  // namespace

// At 44100 Hz this gives decimation 4, maxLag 679, n = 170, decimatedSize 344, windowSize 1376 and
// searched lags 11 to 171. The longest lag reads up to decimated element maxLagDec +
// integrationSize - 1 = 2n + 1, inside the 2n + 4 available, so these sizes must change together.
void Detector::init(int rate) {
    sampleRate = std::max(rate, 8000);
    decimation = std::max(1, roundHalfAway(sampleRate / 11025.0));
    maxLag = maxLagFor(sampleRate);
    minLag = std::max(2, sampleRate / 1000);
    const int d = decimation;
    const int n = (maxLag + d - 1) / d;
    decimatedSize = 2 * n + 4;
    windowSize = d * decimatedSize;
    minLagDec = std::max(2, minLag / d);
    maxLagDec = n + 1;
    integrationSize = n + 1;
    decimated.assign(static_cast<size_t>(decimatedSize), 0.0f);
    cmnd.assign(static_cast<size_t>(maxLagDec + 2), 0.0f);
}

int hopFor(int sampleRate) { return std::max(1, roundHalfAway(0.005 * sampleRate)); }

int maxLagFor(int sampleRate) { return static_cast<int>(std::ceil(static_cast<double>(sampleRate) / 65.0)); }

float median(std::vector<float>& values) {
    const size_t count = values.size();
    if (count == 0) return 0.0f;
    const size_t mid = count / 2;
    // Leaves nothing larger than values[mid] before it, so for an even count the lower middle
    // value is the maximum of that front part: {60, 72, 61, 62} gives 62 and 61, hence 61.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const float upper = values[mid];
    if (count % 2 == 1) return upper;
    const float lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) * 0.5f;
}

PitchResult detectPitch(Detector& det, const float* x) {
    PitchResult result;
    const int N = det.windowSize;
    const int D = det.decimation;
    const int W = det.integrationSize;
    if (N <= 0 || x == nullptr) return result;

    const double energy = sumSquares(x, nullptr, N);
    result.rms = static_cast<float>(std::sqrt(energy / N));
    if (result.rms < 1e-7f) return result;

    float* dec = det.decimated.data();
    const float invD = 1.0f / static_cast<float>(D);
    for (int k = 0; k < det.decimatedSize; ++k) {
        float sum = 0.0f;
        const float* p = x + static_cast<std::ptrdiff_t>(k) * D;
        for (int q = 0; q < D; ++q) sum += p[q];
        dec[k] = sum * invD;
    }

    float* cmnd = det.cmnd.data();
    cmnd[0] = 1.0f;
    double running = 0.0;
    for (int t = 1; t <= det.maxLagDec; ++t) {
        const double d = sumSquares(dec, dec + t, W);
        running += d;
        // The difference at lag t over the mean of those at lags 1 to t: a lag that matches the
        // period falls towards 0, whatever the loudness. While no difference has appeared, as with
        // a constant level, 1 avoids a division by zero.
        cmnd[t] = running > 0.0 ? static_cast<float>(t * d / running) : 1.0f;
    }

    if (det.minLagDec > det.maxLagDec) return result;
    int tau = -1;
    for (int t = det.minLagDec; t <= det.maxLagDec; ++t) {
        // Takes the first dip below 0.15 rather than the deepest, since multiples of the period
        // match about as well and would read too low. The inner loop then descends to the bottom
        // of that dip.
        if (cmnd[t] < 0.15f) {
            tau = t;
            while (tau < det.maxLagDec && cmnd[tau + 1] < cmnd[tau]) ++tau;
            break;
        }
    }
    // No clear dip: fall back to the smallest value. It can still end up voiced, as 0.25 gives
    // confidence 0.75.
    if (tau < 0) {
        tau = det.minLagDec;
        for (int t = det.minLagDec + 1; t <= det.maxLagDec; ++t)
            if (cmnd[t] < cmnd[tau]) tau = t;
    }
    result.confidence = std::clamp(1.0f - cmnd[tau], 0.0f, 1.0f);
    // The last lag has no computed right neighbour for the parabola below, so the result stays
    // unvoiced but keeps its confidence.
    if (tau == det.maxLagDec) return result;

    double m = tau;
    {
        const double a = cmnd[tau - 1], b = cmnd[tau], c = cmnd[tau + 1];
        const double den = a - 2.0 * b + c;
        // Vertex of the parabola through three points: 0.3, 0.1, 0.2 gives 0.1 * 0.5 / 0.3, a
        // shift of about 0.17 towards the lower neighbour.
        if (den > 1e-12) m = tau + std::clamp((a - c) * 0.5 / den, -0.5, 0.5);
    }

    const int L0 = roundHalfAway(D * m);
    const int lo = std::max(2, L0 - D);
    const int hi = std::min(L0 + D, det.maxLag + 4 * D + 1);
    // E has 64 entries, so K, the last index, stops at 63.
    const int K = std::min(63, hi - lo);
    double period = D * m;
    if (hi > lo) {
        // The compared stretch x[s .. s + M + L0) is centred on the middle of the window, the
        // sample the detection stands for, so a moving pitch is read where it is and not at
        // the start of the window. s always leaves room for the longest lag searched.
        double E[64];
        const int M = N - det.maxLag - 4 * D - 2;
        // At 44100 Hz with L0 = 201, M is 679 and s = 688 - 439 = 249. The upper bound keeps s +
        // hi + M within the window.
        const int s = M > 0 ? std::clamp(N / 2 - (M - 1 + L0) / 2, 0, N - M - hi) : 0;
        for (int k = 0; k <= K; ++k) E[k] = M > 0 ? sumSquares(x + s, x + s + lo + k, M) : 0.0;
        int best = 0;
        for (int k = 1; k <= K; ++k)
            if (E[k] < E[best]) best = k;
        double L = lo + best;
        if (best > 0 && best < K) {
            const double p = E[best - 1], q = E[best], r = E[best + 1];
            const double den = p - 2.0 * q + r;
            if (den > 1e-18) L += std::clamp((p - r) * 0.5 / den, -0.5, 0.5);
        }
        period = L;
    }

    const double f0 = det.sampleRate / period;
    result.period = static_cast<float>(period);
    result.f0 = static_cast<float>(f0);
    result.voiced =
        result.confidence >= 0.7f && result.rms >= 0.0018f && result.f0 >= 63.05f && result.f0 <= 1030.0f;
    if (!result.voiced) {
        result.period = 0.0f;
        result.f0 = 0.0f;
    }
    return result;
}

Track computeTrack(const float* samples, int64_t length, int sampleRate, const ProgressFn& progress) {
    Track track;
    track.sampleRate = sampleRate;
    track.hop = hopFor(sampleRate);
    if (samples == nullptr || length <= 0) return track;

    Detector det;
    det.init(sampleRate);
    const int N = det.windowSize;
    std::vector<float> window(static_cast<size_t>(N));
    const int64_t hop = track.hop;
    // Rounds up so a partial last hop counts: 1000 samples at hop 221 give 5.
    const int64_t count = (length + hop - 1) / hop;
    track.midi.assign(static_cast<size_t>(count), 0.0f);
    track.confidence.assign(static_cast<size_t>(count), 0.0f);
    track.rms.assign(static_cast<size_t>(count), 0.0f);

    for (int64_t i = 0; i < count; ++i) {
        if (progress && i % 256 == 0) {
            if (!progress(static_cast<float>(i) / static_cast<float>(count))) {
                Track cancelled;
                cancelled.sampleRate = sampleRate;
                cancelled.hop = track.hop;
                return cancelled;
            }
        }
        // Hop i stands for sample i * hop, the middle of its window; near both ends the window
        // overhangs the signal and is padded with zeros.
        const int64_t first = i * hop - N / 2;
        if (first >= 0 && first + N <= length) {
            std::copy(samples + first, samples + first + N, window.begin());
        } else {
            for (int j = 0; j < N; ++j) {
                const int64_t pos = first + j;
                window[static_cast<size_t>(j)] = (pos >= 0 && pos < length) ? samples[pos] : 0.0f;
            }
        }
        const PitchResult r = detectPitch(det, window.data());
        if (r.voiced)
            track.midi[static_cast<size_t>(i)] =
                static_cast<float>(69.0 + 12.0 * std::log2(static_cast<double>(r.f0) / 440.0));
        track.confidence[static_cast<size_t>(i)] = r.confidence;
        track.rms[static_cast<size_t>(i)] = r.rms;
    }
    // Only the notes are cleaned, so a bridged hop has a note beside its original low confidence.
    cleanTrack(track.midi);
    if (progress) progress(1.0f);
    return track;
}

void cleanTrack(std::vector<float>& midi) {
    const int n = static_cast<int>(midi.size());
    if (n == 0) return;

    // 1. Octave repair against the median of the voiced neighbours within 7 hops.
    {
        std::vector<float> out = midi;
        std::vector<float> near;
        near.reserve(14);
        for (int i = 0; i < n; ++i) {
            if (!(midi[i] > 0.0f)) continue;
            near.clear();
            for (int j = std::max(0, i - 7); j <= std::min(n - 1, i + 7); ++j)
                if (j != i && midi[j] > 0.0f) near.push_back(midi[j]);
            if (near.size() < 4) continue;
            const float med = median(near);
            const float v = midi[i];
            // Together the two limits accept distances between 9 and 15 semitones: 72 against a
            // median of 60 becomes 60, while a jump of a fifth or of two octaves stays. Writing to
            // out keeps repairs from influencing later medians.
            if (std::fabs(v - med) > 9.0f) {
                const float moved = v > med ? v - 12.0f : v + 12.0f;
                if (std::fabs(moved - med) < 3.0f) out[i] = moved;
            }
        }
        midi.swap(out);
    }

    // 2. Bridge dropouts of one or two hops between neighbours within a semitone.
    for (int j = 1; j <= n - 2; ++j) {
        if (midi[j] > 0.0f || !(midi[j - 1] > 0.0f)) continue;
        int e = 0;
        if (midi[j + 1] > 0.0f)
            e = 2;
        else if (j + 2 < n && midi[j + 2] > 0.0f)
            e = 3;
        if (e == 0) continue;
        const float d = midi[j - 1];
        const float f = midi[j + e - 1];
        if (std::fabs(f - d) < 1.0f) {
            // Linear fill: from 60 to 60.6 across two missing hops (e = 3) gives 60.2 and 60.4.
            for (int m = j; m < j + e - 1; ++m) midi[m] = d + static_cast<float>(m - j + 1) * (f - d) / e;
        }
        j += e - 2;  // continue after the gap
    }

    // 3. Remove voiced islands of one or two hops.
    for (int i = 0; i < n;) {
        if (!(midi[i] > 0.0f)) {
            ++i;
            continue;
        }
        int e = i;
        while (e < n && midi[e] > 0.0f) ++e;
        // Must follow the bridging: two voiced hops, a gap and two more have by then become one
        // stretch of five, which survives.
        if (e - i <= 2)
            for (int k = i; k < e; ++k) midi[k] = 0.0f;
        i = e;
    }

    // 4. Three-point median inside voiced stretches.
    if (n >= 3) {
        std::vector<float> out = midi;
        for (int j = 1; j <= n - 2; ++j) {
            const float a = midi[j - 1], b = midi[j], c = midi[j + 1];
            // Median of three without sorting: 60, 61, 60.2 gives max(60, 60.2) = 60.2. Hops
            // beside an unvoiced one keep their value, so zeros don't drag down the edges.
            if (a > 0.0f && b > 0.0f && c > 0.0f)
                out[j] = std::max(std::min(a, b), std::min(std::max(a, b), c));
        }
        midi.swap(out);
    }
}

}  // namespace tavro::pitch
