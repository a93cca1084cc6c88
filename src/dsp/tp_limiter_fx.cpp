// The true-peak limiter (kind 9): a look-ahead brick-wall limiter whose detector
// estimates inter-sample peaks by 4x interpolation with the same filter taps as the
// engine's true-peak meter, at the points of the ITU-R BS.1770 Annex 2 interpolator and by
// a short half-way interpolator, so that the ceiling holds as a BS.1770 meter (and
// libebur128's) reads it, and also by a long interpolator at 16 points per sample, so that
// full-band material (clipped noise, noisy drums) stays under the ceiling as a 16x meter
// with a long sinc reads it too. The long interpolator reaches further ahead than the
// others; that reach is taken from the look-ahead, so the latency stays look-ahead + 11
// samples. All rings are sized in the constructor (powers of two, so positions are
// masked); processing runs on the audio thread (or an offline render job) and allocates
// nothing.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include "audio/true_peak_taps.h"
#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"

namespace tavro {

namespace {

// The 48-tap interpolation filter of ITU-R BS.1770 Annex 2 as its four phases of 12 taps
// (the last two are the first two reversed). Applied to the samples s + 6 - m (m = 0..11)
// the phases give the points 1/8, 3/8, 5/8 and 7/8 of the way from s to s + 1, the
// segment the shared taps cover. The standard's filter is not flat: its middle phases
// read up to about 0.22 dB above the signal (around 4, 12 and 19 kHz at 48 kHz), where
// the longer shared taps read the signal itself, so a gain driven by the shared points
// alone lets a BS.1770 meter see the output over the ceiling. Short meter interpolators
// (libebur128's Hann-windowed sinc over +-6 samples) read the half-way point up to about
// 0.11 dB high around 16 kHz, so that point is taken by such a filter too. The gain
// answers to the largest of them all.
// clang-format off
constexpr float kBs1770Phase0[12] = {0.0017089843750f,  0.0109863281250f, -0.0196533203125f, 0.0332031250000f,
                                     -0.0594482421875f, 0.1373291015625f, 0.9721679687500f,  -0.1022949218750f,
                                     0.0476074218750f,  -0.0266113281250f, 0.0148925781250f, -0.0083007812500f};
constexpr float kBs1770Phase1[12] = {-0.0291748046875f, 0.0292968750000f,  -0.0517578125000f, 0.0891113281250f,
                                     -0.1665039062500f, 0.4650878906250f,  0.7797851562500f,  -0.2003173828125f,
                                     0.1015625000000f,  -0.0582275390625f, 0.0330810546875f,  -0.0189208984375f};
// clang-format on

int64_t nextPowerOfTwoAbove(int64_t v) {
    int64_t p = 1;
    while (p <= v) p <<= 1;
    return p;
}

class TpLimFx final : public FxProcessor {
public:
    explicit TpLimFx(int rate) : FxProcessor(FxKind::TpLimiter, rate) {
        double designed[3][24];
        designTruePeakTaps(designed);
        for (int k = 0; k < 3; ++k)
            for (int m = 0; m < 24; ++m) taps_[k][m] = static_cast<float>(designed[k][m]);
        // The filter bank over the 24 samples s - 11 .. s + 12 around the segment s .. s + 1
        // that the detector reads: columns 0-2 are the shared taps, columns 3-6 the BS.1770
        // phases on the samples s - 5 .. s + 6 (bank rows 6 to 17).
        for (int m = 0; m < 24; ++m) {
            for (int j = 0; j < kBank; ++j) bank_[m][j] = 0.0f;
            for (int k = 0; k < 3; ++k) bank_[m][k] = taps_[k][m];
        }
        for (int mb = 0; mb < 12; ++mb) {
            bank_[17 - mb][3] = kBs1770Phase0[mb];
            bank_[17 - mb][4] = kBs1770Phase1[mb];
            bank_[17 - mb][5] = kBs1770Phase1[11 - mb];
            bank_[17 - mb][6] = kBs1770Phase0[11 - mb];
        }
        // Column 7: the half-way point by a short interpolator, a sinc with a Hann window
        // over +-6 samples (the half-sample phase of libebur128's 49-tap filter), on the
        // samples s - 5 .. s + 6, each weighted by its distance d from the point.
        auto hannSinc = [](double d) {
            using std::numbers::pi;
            return std::sin(pi * d) / (pi * d) * 0.5 * (1.0 + std::cos(pi * d / 6.0));
        };
        for (int q = 0; q < 6; ++q) {
            bank_[11 - q][7] = static_cast<float>(hannSinc(0.5 + q));  // sample s - q
            bank_[12 + q][7] = static_cast<float>(hannSinc(0.5 + q));  // sample s + 1 + q
        }
        // Columns 8 and 9: the same interpolator's quarter points s + 1/4 and s + 3/4,
        // which read up to about half as high as its half-way point.
        for (int q = 0; q < 6; ++q) {
            bank_[11 - q][8] = static_cast<float>(hannSinc(0.25 + q));  // sample s - q
            bank_[12 + q][8] = static_cast<float>(hannSinc(0.75 + q));  // sample s + 1 + q
            bank_[11 - q][9] = static_cast<float>(hannSinc(0.75 + q));
            bank_[12 + q][9] = static_cast<float>(hannSinc(0.25 + q));
        }
        bankGainBound_ = 1.0f;
        for (int j = 0; j < kBank; ++j) {
            double l1 = 0.0;
            for (int m = 0; m < 24; ++m) l1 += std::fabs(bank_[m][j]);
            bankGainBound_ = std::max(bankGainBound_, static_cast<float>(l1 * (1.0 + 1e-5)));
        }
        lookahead_ =
            std::max<int32_t>(8, static_cast<int32_t>(std::lround(0.002 * static_cast<double>(rate))));
        latency_ = lookahead_ + 11;
        // The long interpolator reaches half_ samples each side of the half-way point it
        // computes, and its second stage kFineReach / 2 more; those samples come out of the
        // look-ahead, so the gain ramps over fewer samples (70 instead of 96 at 48 kHz) and
        // the latency stays look-ahead + 11. At low rates the reach shrinks so that the
        // ramp keeps 34 samples, down to where the segment sits 12 samples behind the
        // newest input as for the 24-sample window and the ramp takes the whole look-ahead.
        half_ = std::clamp(lookahead_ - 24, 12 - kFineReach / 2, kLongHalf);
        behind_ = half_ + kFineReach / 2;
        ramp_ = lookahead_ + 12 - behind_;
        designLongBank();
        const int64_t g = nextPowerOfTwoAbove(lookahead_ + 3);
        const int64_t s = nextPowerOfTwoAbove(latency_ + 4159);
        gainMask_ = static_cast<int32_t>(g - 1);
        sampleMask_ = s - 1;
        wetL_.assign(s, 0.0f);
        wetR_.assign(s, 0.0f);
        dryL_.assign(s, 0.0f);
        dryR_.assign(s, 0.0f);
        gainRing_.assign(g, 1.0f);
        minRing_.assign(g, 1.0f);
        indexRing_.assign(g, 0);
        resetState();
    }

    int latencySamples() const override { return latency_; }

    void readDelayedDry(float* left, float* right, int frames) override {
        for (int n = 0; n < frames; ++n) {
            const int64_t idx = pos_ - frames - latency_ + n;
            if (idx < 0) {
                left[n] = right[n] = 0.0f;
            } else {
                left[n] = dryL_[idx & sampleMask_];
                right[n] = dryR_[idx & sampleMask_];
            }
        }
    }

protected:
    void resetState() override {
        std::fill(wetL_.begin(), wetL_.end(), 0.0f);
        std::fill(wetR_.begin(), wetR_.end(), 0.0f);
        std::fill(dryL_.begin(), dryL_.end(), 0.0f);
        std::fill(dryR_.begin(), dryR_.end(), 0.0f);
        std::fill(gainRing_.begin(), gainRing_.end(), 1.0f);
        std::fill(minRing_.begin(), minRing_.end(), 1.0f);
        head_ = tail_ = pos_ = 0;
        resumCount_ = 0;
        sum_ = ramp_;
        gain_ = 1.0f;
        prevPeak_ = 0.0f;
        fineGain_ = 1.0f;
        prevFine_ = 0.0f;
        std::fill(std::begin(winL_), std::end(winL_), 0.0f);
        std::fill(std::begin(winR_), std::end(winR_), 0.0f);
        winPos_ = 0;
        busy_ = 0;
        std::fill(std::begin(midL_), std::end(midL_), 0.0f);
        std::fill(std::begin(midR_), std::end(midR_), 0.0f);
        midPos_ = 0;
    }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::tplimiter;
        inGain_ = fxdsp::dbToLin(v[kGain]);
        detectCeiling_ = fxdsp::dbToLin(v[kCeiling] - 0.02f);
        ceiling_ = fxdsp::dbToLin(v[kCeiling]);
        releaseCoef_ = fxdsp::timeCoef(v[kRelease], fs);
        fineReleaseCoef_ = std::min(releaseCoef_, fxdsp::timeCoef(kFineReleaseMs, fs));
    }

    void processBlock(float* left, float* right, int frames) override {
        const int64_t sm = sampleMask_;
        const int32_t gm = gainMask_;
        const int32_t R = ramp_;  // the gain ramps down over R samples
        float minC = 1.0f;
        for (int n = 0; n < frames; ++n) {
            const int64_t i = pos_;
            dryL_[i & sm] = left[n];
            dryR_[i & sm] = right[n];
            wetL_[i & sm] = left[n] * inGain_;
            wetR_[i & sm] = right[n] * inGain_;

            // Detector window: the last kWin gained samples i - kWin + 1 .. i of each
            // channel, contiguous in a mirrored ring so the filter banks read them straight.
            winPos_ = (winPos_ + 1) & (kWin - 1);
            winL_[winPos_] = winL_[winPos_ + kWin] = wetL_[i & sm];
            winR_[winPos_] = winR_[winPos_ + kWin] = wetR_[i & sm];
            const float* wl = winL_ + winPos_ + 1;  // wl[m] is the sample i - kWin + 1 + m
            const float* wr = winR_ + winPos_ + 1;

            // First stage of the long interpolator: the half-way point between i - half_
            // and i - half_ + 1, kept in a short mirrored ring of half-way points.
            midPos_ = (midPos_ + 1) & (kMid - 1);
            float ml = 0.0f, mr = 0.0f;
            halfwayPoint(wl + kWin - longLen_, wr + kWin - longLen_, ml, mr);
            midL_[midPos_] = midL_[midPos_ + kMid] = ml;
            midR_[midPos_] = midR_[midPos_ + kMid] = mr;

            // Inter-sample peak of the segment from s = i - behind_ to s + 1, both channels:
            // the two samples, the three points of the shared taps, the four BS.1770
            // points, the short interpolator's half-way and quarter points and the fifteen
            // points k / 16 of the long interpolator.
            const float* xl = wl + kWin - 1 - behind_ - 11;  // xl[11] is the sample s
            const float* xr = wr + kWin - 1 - behind_ - 11;
            const float* midl = midL_ + midPos_ + kMid + 1;
            const float* midr = midR_ + midPos_ + kMid + 1;
            float t = std::max(std::max(std::fabs(xl[11]), std::fabs(xl[12])),
                               std::max(std::fabs(xr[11]), std::fabs(xr[12])));
            float tf = 0.0f;
            // No point can exceed the largest sample it is made of times the largest sum of
            // tap magnitudes of its bank. While those bounds stay under the detection
            // ceiling the points would ask for no reduction, so they are not computed;
            // once a bound passes it they are computed for the next kBusySamples too, so
            // on loud material the test does not flip back and forth.
            if (busy_ > 0 || !underCeiling(xl, xr, midl, midr)) {
                busy_ = busy_ > 0 ? busy_ - 1 : kBusySamples;
                t = std::max(t, bankPeak(xl, xr));
                tf = finePeak(xl + 11, xr + 11, midl, midr);
            }
            const float peak = std::max(prevPeak_, t);
            prevPeak_ = t;
            const float target = detectCeiling_ < peak ? detectCeiling_ / peak : 1.0f;
            gain_ = std::min(1.0f - (1.0f - gain_) * releaseCoef_, target);
            // The gain that answers to the long interpolator's points releases within
            // kFineReleaseMs: the overs only it sees come from content near the Nyquist
            // rate, short-lived, and holding them for the whole release would cost loudness
            // far from them.
            const float finePeakHeld = std::max(prevFine_, tf);
            prevFine_ = tf;
            const float fineTarget = detectCeiling_ < finePeakHeld ? detectCeiling_ / finePeakHeld : 1.0f;
            fineGain_ = std::min(1.0f - (1.0f - fineGain_) * fineReleaseCoef_, fineTarget);
            const float g = std::min(gain_, fineGain_);
            gainRing_[i & gm] = g;

            // Sliding minimum of the gain over the last R samples (monotonic queue).
            while (tail_ > head_ && gainRing_[indexRing_[(tail_ - 1) & gm] & gm] >= g) --tail_;
            indexRing_[tail_ & gm] = i;
            ++tail_;
            while (indexRing_[head_ & gm] <= i - R) ++head_;
            const float mn = gainRing_[indexRing_[head_ & gm] & gm];

            sum_ += static_cast<double>(mn) - minRing_[(i - R) & gm];
            minRing_[i & gm] = mn;
            if (++resumCount_ > 65535) {
                // Recompute the running sum now and then so rounding cannot drift.
                resumCount_ = 0;
                double s = mn;
                for (int j = 1; j < R; ++j) s += minRing_[(i - j) & gm];
                sum_ = s;
            }
            const float c = std::min(static_cast<float>(sum_ / R), 1.0f);
            minC = std::min(minC, c);

            const int64_t out = i - latency_;
            if (out < 0) {
                left[n] = right[n] = 0.0f;
            } else {
                left[n] = std::clamp(wetL_[out & sm] * c, -ceiling_, ceiling_);
                right[n] = std::clamp(wetR_[out & sm] * c, -ceiling_, ceiling_);
            }
            pos_ = i + 1;
        }
        if (frames > 0) lowerReductionDb(20.0f * std::log10(std::max(minC, 1e-12f)));
    }

private:
    // Whether both banks' points are bounded under the detection ceiling: the largest
    // magnitude of the 24 samples around the segment and of the half-way points the
    // second stage reads, times each bank's largest sum of tap magnitudes (at least 1, so
    // the two samples of the segment are under the ceiling too).
    bool underCeiling(const float* xl, const float* xr, const float* midl, const float* midr) const {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 big = _mm_setzero_ps();
        for (int m = 0; m < 24; m += 4) {
            big = _mm_max_ps(big, _mm_and_ps(_mm_loadu_ps(xl + m), absMask));
            big = _mm_max_ps(big, _mm_and_ps(_mm_loadu_ps(xr + m), absMask));
        }
        big = _mm_max_ps(big, _mm_movehl_ps(big, big));
        big = _mm_max_ss(big, _mm_shuffle_ps(big, big, 1));
        const float samples = _mm_cvtss_f32(big);
#else
        float samples = 0.0f;
        for (int m = 0; m < 24; ++m)
            samples = std::max(samples, std::max(std::fabs(xl[m]), std::fabs(xr[m])));
#endif
        float halfway = samples;
        for (int j = -kFineReach - 1; j < 0; ++j)
            halfway = std::max(halfway, std::max(std::fabs(midl[j]), std::fabs(midr[j])));
        return samples * bankGainBound_ <= detectCeiling_ && halfway * fineGainBound_ <= detectCeiling_;
    }

    // The largest magnitude of the ten interpolated points of both channels over the
    // window (x[m] is the sample s - 11 + m). Each column is summed in tap order, so the
    // vector and the plain forms give the same values.
    float bankPeak(const float* xl, const float* xr) const {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
        __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), l2 = _mm_setzero_ps();
        __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps(), r2 = _mm_setzero_ps();
        for (int m = 0; m < 24; ++m) {
            const __m128 c0 = _mm_loadu_ps(&bank_[m][0]), c1 = _mm_loadu_ps(&bank_[m][4]);
            const __m128 c2 = _mm_loadu_ps(&bank_[m][8]);
            const __m128 a = _mm_set1_ps(xl[m]), b = _mm_set1_ps(xr[m]);
            l0 = _mm_add_ps(l0, _mm_mul_ps(a, c0));
            l1 = _mm_add_ps(l1, _mm_mul_ps(a, c1));
            l2 = _mm_add_ps(l2, _mm_mul_ps(a, c2));
            r0 = _mm_add_ps(r0, _mm_mul_ps(b, c0));
            r1 = _mm_add_ps(r1, _mm_mul_ps(b, c1));
            r2 = _mm_add_ps(r2, _mm_mul_ps(b, c2));
        }
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 v = _mm_max_ps(_mm_max_ps(_mm_and_ps(l0, absMask), _mm_and_ps(l1, absMask)),
                              _mm_max_ps(_mm_and_ps(r0, absMask), _mm_and_ps(r1, absMask)));
        v = _mm_max_ps(v, _mm_max_ps(_mm_and_ps(l2, absMask), _mm_and_ps(r2, absMask)));
        v = _mm_max_ps(v, _mm_movehl_ps(v, v));
        v = _mm_max_ss(v, _mm_shuffle_ps(v, v, 1));
        return _mm_cvtss_f32(v);
#else
        float accL[kBank] = {}, accR[kBank] = {};
        for (int m = 0; m < 24; ++m) {
            for (int j = 0; j < kBank; ++j) {
                accL[j] += xl[m] * bank_[m][j];
                accR[j] += xr[m] * bank_[m][j];
            }
        }
        float t = 0.0f;
        for (int j = 0; j < kBank; ++j) t = std::max(t, std::max(std::fabs(accL[j]), std::fabs(accR[j])));
        return t;
#endif
    }

    static double bessel0(double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    // A Kaiser-windowed sinc tap at distance x (in the kernel's own sample spacing) from
    // the point, for a kernel reaching `half` samples each side.
    static double kaiserSinc(double x, double half, double beta) {
        using std::numbers::pi;
        const double r = x / half;
        if (std::fabs(r) >= 1.0) return 0.0;
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
        return sinc * bessel0(beta * std::sqrt(1.0 - r * r)) / bessel0(beta);
    }

    // The long interpolator in two stages. The first doubles the rate: a Kaiser-windowed
    // sinc over 2 half_ samples gives the half-way point of each segment. The second reads
    // the doubled signal, whose content fills only half its band, with a short kernel of
    // +-kFineReach doubled samples at the points k / 8 of a doubled sample: the points
    // k / 16 of the segment, 7 each side of its half-way point (column 7 is that point
    // itself).
    void designLongBank() {
        longLen_ = (2 * half_ + 3) / 4 * 4;
        double sum = 0.0;
        double h[kWin] = {};
        for (int m = 0; m < longLen_; ++m) {
            h[m] = kaiserSinc(m - (longLen_ - half_ - 0.5), half_, kLongBeta);
            sum += h[m];
        }
        for (int m = 0; m < kWin; ++m) long_[m] = static_cast<float>(h[m] / sum);
        for (int k = 1; k < 16; ++k) {
            const double p = k / 8.0;  // in doubled samples after the sample s
            double col[kRows] = {}, csum = 0.0;
            for (int q = 0; q < kRows; ++q) {
                col[q] = kaiserSinc(q - (kFineReach - 1) - p, kFineReach, kFineBeta);
                csum += col[q];
            }
            for (int q = 0; q < kRows; ++q) fine_[q][k - 1] = static_cast<float>(col[q] / csum);
        }
        for (int q = 0; q < kRows; ++q) fine_[q][15] = 0.0f;
        fineGainBound_ = 1.0f;
        for (int k = 0; k < 15; ++k) {
            double l1 = 0.0;
            for (int q = 0; q < kRows; ++q) l1 += std::fabs(fine_[q][k]);
            fineGainBound_ = std::max(fineGainBound_, static_cast<float>(l1 * (1.0 + 1e-5)));
        }
    }

    // The half-way point of both channels from the longLen_ samples starting at x (the
    // first longLen_ - 2 half_ taps are 0, so the loop runs in whole vectors).
    void halfwayPoint(const float* xl, const float* xr, float& ml, float& mr) const {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
        __m128 al = _mm_setzero_ps(), ar = _mm_setzero_ps();
        for (int m = 0; m < longLen_; m += 4) {
            const __m128 c = _mm_loadu_ps(&long_[m]);
            al = _mm_add_ps(al, _mm_mul_ps(_mm_loadu_ps(xl + m), c));
            ar = _mm_add_ps(ar, _mm_mul_ps(_mm_loadu_ps(xr + m), c));
        }
        float vl[4], vr[4];
        _mm_storeu_ps(vl, al);
        _mm_storeu_ps(vr, ar);
        ml = (vl[0] + vl[1]) + (vl[2] + vl[3]);
        mr = (vr[0] + vr[1]) + (vr[2] + vr[3]);
#else
        float al[4] = {}, ar[4] = {};
        for (int m = 0; m < longLen_; m += 4) {
            for (int j = 0; j < 4; ++j) {
                al[j] += xl[m + j] * long_[m + j];
                ar[j] += xr[m + j] * long_[m + j];
            }
        }
        ml = (al[0] + al[1]) + (al[2] + al[3]);
        mr = (ar[0] + ar[1]) + (ar[2] + ar[3]);
#endif
    }

    // The largest magnitude of the long interpolator's points of both channels. x points
    // at the sample s (x[-1] .. x[2] are read, with kFineReach 4), mid just past the
    // newest half-way point (mid[-5] .. mid[-1] are the half-way points that follow the
    // samples s - 2 .. s + 2).
    float finePeak(const float* xl, const float* xr, const float* midl, const float* midr) const {
        // The doubled signal from s - 1.5 to s + 2.5: rows q = 0 .. 8 are the doubled
        // samples 2 s - 3 + q.
        float ul[kRows], ur[kRows];
        for (int j = 0; j <= kFineReach; ++j) {
            ul[2 * j] = midl[j - kFineReach - 1];
            ur[2 * j] = midr[j - kFineReach - 1];
        }
        for (int j = 0; j < kFineReach; ++j) {
            ul[2 * j + 1] = xl[j - kFineReach / 2 + 1];
            ur[2 * j + 1] = xr[j - kFineReach / 2 + 1];
        }
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
        __m128 al[4], ar[4];
        for (int v = 0; v < 4; ++v) al[v] = ar[v] = _mm_setzero_ps();
        for (int q = 0; q < kRows; ++q) {
            const __m128 a = _mm_set1_ps(ul[q]), b = _mm_set1_ps(ur[q]);
            for (int v = 0; v < 4; ++v) {
                const __m128 c = _mm_loadu_ps(&fine_[q][4 * v]);
                al[v] = _mm_add_ps(al[v], _mm_mul_ps(a, c));
                ar[v] = _mm_add_ps(ar[v], _mm_mul_ps(b, c));
            }
        }
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 mx = _mm_setzero_ps();
        for (int v = 0; v < 4; ++v)
            mx = _mm_max_ps(mx, _mm_max_ps(_mm_and_ps(al[v], absMask), _mm_and_ps(ar[v], absMask)));
        mx = _mm_max_ps(mx, _mm_movehl_ps(mx, mx));
        mx = _mm_max_ss(mx, _mm_shuffle_ps(mx, mx, 1));
        return _mm_cvtss_f32(mx);
#else
        float accL[16] = {}, accR[16] = {};
        for (int q = 0; q < kRows; ++q) {
            for (int j = 0; j < 16; ++j) {
                accL[j] += ul[q] * fine_[q][j];
                accR[j] += ur[q] * fine_[q][j];
            }
        }
        float t = 0.0f;
        for (int j = 0; j < 16; ++j) t = std::max(t, std::max(std::fabs(accL[j]), std::fabs(accR[j])));
        return t;
#endif
    }

    // Window sizes and the long interpolator's design.
    static constexpr int kWin = 128;          // detector window ring, a power of two above 2 kLongHalf + 16
    static constexpr int kBank = 12;          // filter-bank columns: 3 shared, 4 BS.1770, 3 short, 2 unused
    static constexpr int kLongHalf = 36;      // the first stage's reach each side, in samples
    static constexpr double kLongBeta = 3.0;  // its Kaiser window: within 0.06 dB to 21 kHz
    static constexpr double kFineBeta = 6.0;  // the second stage's Kaiser window
    static constexpr int kMid = 8;            // half-way point ring, a power of two above kFineReach + 1
    static constexpr int kFineReach = 4;      // the second stage's reach each side, in doubled samples
    static constexpr int kRows = 2 * kFineReach + 1;  // doubled samples the second stage reads
    static_assert(kFineReach % 2 == 0, "the second stage reads whole samples each side");
    static constexpr float kFineReleaseMs = 10.0f;  // the shortest release the control offers
    static constexpr int32_t kBusySamples = 256;    // points computed for this long once needed

    // Filter taps, and for each bank the largest sum of tap magnitudes of one point.
    float taps_[3][24];
    float bank_[24][kBank];
    float long_[kWin];
    float fine_[kRows][16];
    float bankGainBound_ = 1.0f, fineGainBound_ = 1.0f;
    int32_t busy_ = 0;  // samples for which the points are computed without testing the bounds

    // Detector rings: the gained input and the first stage's half-way points.
    float winL_[2 * kWin] = {};
    float winR_[2 * kWin] = {};
    int winPos_ = 0;
    float midL_[2 * kMid] = {};
    float midR_[2 * kMid] = {};
    int midPos_ = 0;

    // Timing: the first stage's reach, the segment's distance behind the newest input and
    // the gain ramp's length (behind_ + ramp_ = latency_ + 1).
    int32_t half_ = 9, longLen_ = 20, behind_ = 12, ramp_ = 8;
    int32_t lookahead_ = 8, latency_ = 19, gainMask_ = 0;
    int64_t sampleMask_ = 0;
    std::vector<float> wetL_, wetR_, dryL_, dryR_, gainRing_, minRing_;
    std::vector<int64_t> indexRing_;
    int64_t head_ = 0, tail_ = 0, pos_ = 0;
    int32_t resumCount_ = 0;
    double sum_ = 0.0;
    float gain_ = 1.0f, prevPeak_ = 0.0f, fineGain_ = 1.0f, prevFine_ = 0.0f;
    float inGain_ = 1.0f, detectCeiling_ = 1.0f, ceiling_ = 1.0f, releaseCoef_ = 0.0f;
    float fineReleaseCoef_ = 0.0f;
};

}  // namespace

std::shared_ptr<FxProcessor> fxbuiltin::makeTpLimFx(int rate) { return std::make_shared<TpLimFx>(rate); }

}  // namespace tavro
