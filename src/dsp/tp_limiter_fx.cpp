// The true-peak limiter (kind 9): a look-ahead brick-wall limiter whose detector
// estimates inter-sample peaks by 4x interpolation with the same filter taps as the
// engine's true-peak meter, at the points of the ITU-R BS.1770 Annex 2 interpolator and by
// a short half-way interpolator, so that the ceiling holds as a BS.1770 meter (and
// libebur128's) reads it, and also by a long interpolator at 16 points per sample, so that
// full-band material (clipped noise, noisy drums) stays under the ceiling as a 16x meter
// with a long sinc reads it too. The long interpolator reaches further ahead than the
// others; that reach is taken from the look-ahead, so the latency stays look-ahead + 11
// samples. The detector's filter banks run over up to 64 samples at a time, one sample per
// lane (256-bit lanes where the CPU has AVX2), before the gain steps through them in order.
// All rings are sized in the constructor (powers of two, so positions are masked);
// processing runs on the audio thread (or an offline render job) and allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

#include "audio/true_peak_taps.h"
#include "dsp/fast_math.h"
#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"
#include "dsp/fx_processor.h"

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

// The detector's filter banks over a run of consecutive samples, one sample per lane: every
// point is summed in the same order as in the per-sample form (the plain functions below),
// so the 256-bit build, the baseline build and the plain forms give the same bits. Inputs
// and outputs run past `count` to the next multiple of 8; the callers' buffers leave room.
constexpr int kBank = 12;                  // filter-bank columns: 3 shared, 4 BS.1770, 3 short, 2 unused
constexpr int kBankUsed = 10;              // the columns that hold a point
constexpr int kFineReach = 4;              // the second stage's reach each side, in doubled samples
constexpr int kRows = 2 * kFineReach + 1;  // doubled samples the second stage reads
constexpr int kFinePoints = 15;            // the points k / 16 of a segment
static_assert(kFineReach % 2 == 0, "the second stage reads whole samples each side");

typedef float Lanes8 __attribute__((vector_size(32), aligned(4)));
typedef int32_t Mask8 __attribute__((vector_size(32), aligned(4)));

// Helpers take their vectors by reference, so no vector crosses a call boundary by value.
inline void load8(Lanes8& v, const float* p) { __builtin_memcpy(&v, p, sizeof v); }

inline void store8(float* p, const Lanes8& v) { __builtin_memcpy(p, &v, sizeof v); }

// mx = max(mx, |v|) lane by lane.
inline void maxAbs8(Lanes8& mx, const Lanes8& v) {
    const Lanes8 a = reinterpret_cast<Lanes8>(reinterpret_cast<Mask8>(v) & 0x7fffffff);
    mx = a > mx ? a : mx;
}

// outl[n], outr[n] for n < count: the half-way points of both channels from x[n] .. x[n + len - 1]
// with the taps h (len a multiple of 4): four partial sums over the taps m = j (mod 4), then
// (s0 + s1) + (s2 + s3).
TAVRO_VECTOR_CLONES void halfwayWide(const float* xl, const float* xr, const float* h, int len, float* outl,
                                     float* outr, int count) {
    for (int n = 0; n < count; n += 8) {
        // Both channels at once: eight independent sums in registers.
        Lanes8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
        for (int m = 0; m < len; m += 4) {
            Lanes8 x0, x1, x2, x3, y0, y1, y2, y3;
            load8(x0, xl + n + m);
            load8(x1, xl + n + m + 1);
            load8(x2, xl + n + m + 2);
            load8(x3, xl + n + m + 3);
            load8(y0, xr + n + m);
            load8(y1, xr + n + m + 1);
            load8(y2, xr + n + m + 2);
            load8(y3, xr + n + m + 3);
            a0 += x0 * h[m];
            b0 += y0 * h[m];
            a1 += x1 * h[m + 1];
            b1 += y1 * h[m + 1];
            a2 += x2 * h[m + 2];
            b2 += y2 * h[m + 2];
            a3 += x3 * h[m + 3];
            b3 += y3 * h[m + 3];
        }
        const Lanes8 vl = (a0 + a1) + (a2 + a3), vr = (b0 + b1) + (b2 + b3);
        store8(outl + n, vl);
        store8(outr + n, vr);
    }
}

// The same for one channel, point by point.
void halfwayPlain(const float* x, const float* h, int len, float* out, int count) {
    for (int n = 0; n < count; ++n) {
        float a[4] = {};
        for (int m = 0; m < len; m += 4)
            for (int j = 0; j < 4; ++j) a[j] += x[n + m + j] * h[m + j];
        out[n] = (a[0] + a[1]) + (a[2] + a[3]);
    }
}

// out[n]: the largest magnitude of the bank's points of both channels over the 24 samples
// from x[n] (each column summed in tap order, from 0).
void bankPeaksPlain(const float* xl, const float* xr, const float (*bank)[kBank], float* out, int count);

// The same on lanes, for a bank whose columns kShort.. are 0 outside the rows kShortFirst to
// kShortLast (the BS.1770 phases and the short interpolator, 12 taps each). Those zero
// products are left out: adding a zero product to a sum leaves it as it was (but for the
// sign of a zero sum, which the magnitude drops), so the points keep their bits.
static_assert(kBankUsed == 10, "the wide bank names its ten sums");
constexpr int kShort = 3, kShortFirst = 6, kShortLast = 17;
TAVRO_VECTOR_CLONES void bankPeaksWide(const float* xl, const float* xr, const float (*bank)[kBank],
                                       float* out, int count) {
    for (int n = 0; n < count; n += 8) {
        Lanes8 mx = {};
        for (const float* x : {xl + n, xr + n}) {
            // One named sum per column, so that all ten stay in registers.
            Lanes8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {}, a8 = {}, a9 = {};
            for (int m = 0; m < 24; ++m) {
                Lanes8 v;
                load8(v, x + m);
                const float* b = bank[m];
                a0 += v * b[0];
                a1 += v * b[1];
                a2 += v * b[2];
                if (m >= kShortFirst && m <= kShortLast) {
                    a3 += v * b[3];
                    a4 += v * b[4];
                    a5 += v * b[5];
                    a6 += v * b[6];
                    a7 += v * b[7];
                    a8 += v * b[8];
                    a9 += v * b[9];
                }
            }
            for (const Lanes8* a : {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9}) maxAbs8(mx, *a);
        }
        store8(out + n, mx);
    }
}

void bankPeaksPlain(const float* xl, const float* xr, const float (*bank)[kBank], float* out, int count) {
    for (int n = 0; n < count; ++n) {
        float t = 0.0f;
        for (const float* x : {xl + n, xr + n}) {
            for (int j = 0; j < kBankUsed; ++j) {
                float acc = 0.0f;
                for (int m = 0; m < 24; ++m) acc += x[m] * bank[m][j];
                t = std::max(t, std::fabs(acc));
            }
        }
        out[n] = t;
    }
}

// out[n]: the largest magnitude of the long interpolator's points of both channels, from the
// doubled signal whose rows 2 j are mid[n + j] and rows 2 j + 1 are x[n + j].
TAVRO_VECTOR_CLONES void finePeaksWide(const float* midl, const float* midr, const float* xl, const float* xr,
                                       const float (*fine)[16], float* out, int count) {
    static_assert(kFinePoints % 5 == 0, "the points go five at a time");
    for (int n = 0; n < count; n += 8) {
        Lanes8 mx = {};
        // Five points of both channels at a time: ten independent sums in registers, each
        // over the rows in order.
        for (int k = 0; k < kFinePoints; k += 5) {
            Lanes8 l0 = {}, l1 = {}, l2 = {}, l3 = {}, l4 = {};
            Lanes8 r0 = {}, r1 = {}, r2 = {}, r3 = {}, r4 = {};
            for (int q = 0; q < kRows; ++q) {
                Lanes8 ul, ur;
                const int off = n + q / 2;  // rows 2 j read mid[j], rows 2 j + 1 read x[j]
                load8(ul, (q % 2 == 0 ? midl : xl) + off);
                load8(ur, (q % 2 == 0 ? midr : xr) + off);
                const float* f = fine[q] + k;
                l0 += ul * f[0];
                r0 += ur * f[0];
                l1 += ul * f[1];
                r1 += ur * f[1];
                l2 += ul * f[2];
                r2 += ur * f[2];
                l3 += ul * f[3];
                r3 += ur * f[3];
                l4 += ul * f[4];
                r4 += ur * f[4];
            }
            for (const Lanes8* v : {&l0, &l1, &l2, &l3, &l4, &r0, &r1, &r2, &r3, &r4}) maxAbs8(mx, *v);
        }
        store8(out + n, mx);
    }
}

void finePeaksPlain(const float* midl, const float* midr, const float* xl, const float* xr,
                    const float (*fine)[16], float* out, int count) {
    for (int n = 0; n < count; ++n) {
        float t = 0.0f;
        for (int c = 0; c < 2; ++c) {
            const float* mid = (c == 0 ? midl : midr) + n;
            const float* x = (c == 0 ? xl : xr) + n;
            float u[kRows];
            for (int j = 0; j <= kFineReach; ++j) u[2 * j] = mid[j];
            for (int j = 0; j < kFineReach; ++j) u[2 * j + 1] = x[j];
            for (int k = 0; k < kFinePoints; ++k) {
                float acc = 0.0f;
                for (int q = 0; q < kRows; ++q) acc += u[q] * fine[q][k];
                t = std::max(t, std::fabs(acc));
            }
        }
        out[n] = t;
    }
}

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
        for (int m = 0; m < 24; ++m)
            for (int j = kShort; j < kBank; ++j)
                if ((m < kShortFirst || m > kShortLast) && bank_[m][j] != 0.0f) bankShort_ = false;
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
        std::fill(std::begin(linL_), std::end(linL_), 0.0f);
        std::fill(std::begin(linR_), std::end(linR_), 0.0f);
        busy_ = 0;
        std::fill(std::begin(midL_), std::end(midL_), 0.0f);
        std::fill(std::begin(midR_), std::end(midR_), 0.0f);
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
        float minC = 1.0f;
        for (int done = 0; done < frames;) {
            const int c = std::min(frames - done, kChunk);
            processChunk(left + done, right + done, c, minC);
            done += c;
        }
        if (frames > 0) lowerReductionDb(20.0f * std::log10(std::max(minC, 1e-12f)));
    }

    // Up to kChunk frames: the detector's points of the whole run first (they depend on the
    // input alone), then the gain, one sample after the other.
    void processChunk(float* left, float* right, int frames, float& minC) {
        const int64_t sm = sampleMask_;
        const int32_t gm = gainMask_;
        const int32_t R = ramp_;  // the gain ramps down over R samples
        const bool wide = fxWideLanes.load(std::memory_order_relaxed);

        // The gained input after the kHist samples before it, and the first stage of the long
        // interpolator: the half-way point between i - half_ and i - half_ + 1 for each new i,
        // after the kMidHist points before them.
        float* const ll = linL_ + kHist;  // ll[n] is the sample of frame n
        float* const lr = linR_ + kHist;
        for (int n = 0; n < frames; ++n) {
            ll[n] = left[n] * inGain_;
            lr[n] = right[n] * inGain_;
        }
        float* const ml = midL_ + kMidHist;  // ml[n] is the half-way point computed at frame n
        float* const mr = midR_ + kMidHist;
        const int first = 1 - longLen_;
        if (wide) {
            halfwayWide(ll + first, lr + first, long_, longLen_, ml, mr, frames);
        } else {
            halfwayPlain(ll + first, long_, longLen_, ml, frames);
            halfwayPlain(lr + first, long_, longLen_, mr, frames);
        }

        // Which frames need the points of the segment from s = i - behind_ to s + 1. No point
        // can exceed the largest sample it is made of times the largest sum of tap
        // magnitudes of its bank. While those bounds stay under the detection ceiling the
        // points would ask for no reduction, so they are not computed; once a bound passes
        // it they are computed for the next kBusySamples too, so on loud material the test
        // does not flip back and forth.
        const int seg = -behind_ - 11;  // ll[n + seg] is the first of the 24 samples of frame n
        bool any = false;
        for (int n = 0; n < frames; ++n) {
            need_[n] = busy_ > 0 || !underCeiling(ll + n + seg, lr + n + seg, ml + n + 1, mr + n + 1);
            if (need_[n]) busy_ = busy_ > 0 ? busy_ - 1 : kBusySamples;
            any = any || need_[n];
        }
        if (any) {
            // The second stage's rows: the half-way points that follow the samples
            // s - kFineReach / 2 .. s + kFineReach / 2 and the samples between them.
            const float* fmL = ml - kFineReach;
            const float* fmR = mr - kFineReach;
            const int fx = -behind_ - kFineReach / 2 + 1;
            if (wide && bankShort_)
                bankPeaksWide(ll + seg, lr + seg, bank_, bankPk_, frames);
            else
                bankPeaksPlain(ll + seg, lr + seg, bank_, bankPk_, frames);
            if (wide)
                finePeaksWide(fmL, fmR, ll + fx, lr + fx, fine_, finePk_, frames);
            else
                finePeaksPlain(fmL, fmR, ll + fx, lr + fx, fine_, finePk_, frames);
        }

        for (int n = 0; n < frames; ++n) {
            const int64_t i = pos_;
            dryL_[i & sm] = left[n];
            dryR_[i & sm] = right[n];
            wetL_[i & sm] = ll[n];
            wetR_[i & sm] = lr[n];

            // Inter-sample peak of the segment, both channels: the two samples, the three
            // points of the shared taps, the four BS.1770 points, the short interpolator's
            // half-way and quarter points and the fifteen points k / 16 of the long
            // interpolator.
            const float* xl = ll + n + seg;  // xl[11] is the sample s
            const float* xr = lr + n + seg;
            float t = std::max(std::max(std::fabs(xl[11]), std::fabs(xl[12])),
                               std::max(std::fabs(xr[11]), std::fabs(xr[12])));
            float tf = 0.0f;
            if (need_[n]) {
                t = std::max(t, bankPk_[n]);
                tf = finePk_[n];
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
            const float cg = std::min(static_cast<float>(sum_ / R), 1.0f);
            minC = std::min(minC, cg);

            const int64_t out = i - latency_;
            if (out < 0) {
                left[n] = right[n] = 0.0f;
            } else {
                left[n] = std::clamp(wetL_[out & sm] * cg, -ceiling_, ceiling_);
                right[n] = std::clamp(wetR_[out & sm] * cg, -ceiling_, ceiling_);
            }
            pos_ = i + 1;
        }

        // Keep the newest samples and half-way points for the next run.
        std::memmove(linL_, linL_ + frames, sizeof(float) * kHist);
        std::memmove(linR_, linR_ + frames, sizeof(float) * kHist);
        std::memmove(midL_, midL_ + frames, sizeof(float) * kMidHist);
        std::memmove(midR_, midR_ + frames, sizeof(float) * kMidHist);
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
        double h[kHist] = {};
        for (int m = 0; m < longLen_; ++m) {
            h[m] = kaiserSinc(m - (longLen_ - half_ - 0.5), half_, kLongBeta);
            sum += h[m];
        }
        for (int m = 0; m < kHist; ++m) long_[m] = static_cast<float>(h[m] / sum);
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

    // Window sizes and the long interpolator's design.
    static constexpr int kHist = 128;  // input kept before a run: above 2 kLongHalf + 3 and behind_ + 11
    static constexpr int kChunk = 64;  // frames whose points are computed in one pass
    static_assert(kChunk % 8 == 0, "a run's lanes end within it");
    static constexpr int kMidHist = 8;              // half-way points kept before a run: at least kFineReach
    static constexpr int kLongHalf = 36;            // the first stage's reach each side, in samples
    static constexpr double kLongBeta = 3.0;        // its Kaiser window: within 0.06 dB to 21 kHz
    static constexpr double kFineBeta = 6.0;        // the second stage's Kaiser window
    static constexpr float kFineReleaseMs = 10.0f;  // the shortest release the control offers
    static constexpr int32_t kBusySamples = 256;    // points computed for this long once needed

    // Filter taps, and for each bank the largest sum of tap magnitudes of one point.
    float taps_[3][24];
    float bank_[24][kBank];
    float long_[kHist];
    float fine_[kRows][16];
    float bankGainBound_ = 1.0f, fineGainBound_ = 1.0f;
    bool bankShort_ = true;  // columns kShort.. hold taps only in rows kShortFirst .. kShortLast
    int32_t busy_ = 0;       // samples for which the points are computed without testing the bounds

    // Detector runs: the gained input and the first stage's half-way points with what came
    // before them, and the points. The lanes past a short run read and write within kChunk.
    float linL_[kHist + kChunk] = {};
    float linR_[kHist + kChunk] = {};
    float midL_[kMidHist + kChunk] = {};
    float midR_[kMidHist + kChunk] = {};
    float bankPk_[kChunk] = {};
    float finePk_[kChunk] = {};
    bool need_[kChunk] = {};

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
