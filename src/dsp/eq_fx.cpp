// The equaliser effect (kind 0): the coefficient design shared with the editor's curve and
// the processor that runs the eight sections. Processing runs on the audio thread (or an
// offline render job) and allocates nothing.
#include "dsp/eq_fx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"

namespace tavro {

namespace {

void setCoefs(EqSection& s, const fxdsp::BiquadCoefs& c) {
    s.b0 = c.b0;
    s.b1 = c.b1;
    s.b2 = c.b2;
    s.a1 = c.a1;
    s.a2 = c.a2;
}

}  // namespace

void designEq(EqCoeffs& eq, const float* v, double fs) {
    using namespace fxparam::eq;
    using namespace fxdsp;
    const double hpf = v[kHpf], lpf = v[kLpf];
    eq.enabled[0] = eq.enabled[1] = hpf > 20.5;
    eq.enabled[2] = std::fabs(v[kLsGain]) > 0.01f;
    eq.enabled[3] = std::fabs(v[kP1Gain]) > 0.01f;
    eq.enabled[4] = std::fabs(v[kP2Gain]) > 0.01f;
    eq.enabled[5] = std::fabs(v[kP3Gain]) > 0.01f;
    eq.enabled[6] = std::fabs(v[kHsGain]) > 0.01f;
    eq.enabled[7] = lpf < 19999.0;
    if (eq.enabled[0]) {
        setCoefs(eq.sections[0], designHighPass(hpf, fs, 1.0823922));
        setCoefs(eq.sections[1], designHighPass(hpf, fs, 2.61312593));
    }
    if (eq.enabled[2]) setCoefs(eq.sections[2], designLowShelf(v[kLsFreq], fs, v[kLsGain]));
    if (eq.enabled[3]) setCoefs(eq.sections[3], designPeak(v[kP1Freq], fs, v[kP1Gain], v[kP1Q]));
    if (eq.enabled[4]) setCoefs(eq.sections[4], designPeak(v[kP2Freq], fs, v[kP2Gain], v[kP2Q]));
    if (eq.enabled[5]) setCoefs(eq.sections[5], designPeak(v[kP3Freq], fs, v[kP3Gain], v[kP3Q]));
    if (eq.enabled[6]) setCoefs(eq.sections[6], designHighShelf(v[kHsFreq], fs, v[kHsGain]));
    if (eq.enabled[7]) setCoefs(eq.sections[7], designLowPass(lpf, fs, 1.41421356));
    eq.gain = fxdsp::dbToLin(v[kOutput]);
}

double EqCoeffs::responseDb(double f, double fs) const {
    double db = 20.0 * std::log10(std::max(static_cast<double>(gain), 1e-9));
    const double w = 2.0 * std::numbers::pi * f / fs;
    const double c1 = std::cos(w), c2 = std::cos(2.0 * w), s1 = std::sin(w), s2 = std::sin(2.0 * w);
    for (int i = 0; i < kSections; ++i) {
        if (!enabled[i]) continue;
        const EqSection& s = sections[i];
        const double nr = s.b0 + s.b1 * c1 + s.b2 * c2, ni = s.b1 * s1 + s.b2 * s2;
        const double dr = 1.0 + s.a1 * c1 + s.a2 * c2, di = s.a1 * s1 + s.a2 * s2;
        const double n = nr * nr + ni * ni, d = dr * dr + di * di;
        db += 10.0 * std::log10(std::max(n, 1e-30) / std::max(d, 1e-30));
    }
    return db;
}

namespace {

class EqFx final : public FxProcessor {
public:
    explicit EqFx(int rate) : FxProcessor(FxKind::Eq, rate) { resetState(); }

protected:
    void resetState() override {
        for (EqSection& s : bank_.sections) {
            s.z1[0] = s.z1[1] = 0.0;
            s.z2[0] = s.z2[1] = 0.0;
        }
    }

    void applyParams(const float* values, const double&) override {
        EqCoeffs next = bank_;
        designEq(next, values, fs);
        for (int i = 0; i < EqCoeffs::kSections; ++i) {
            EqSection& s = next.sections[i];
            if (!next.enabled[i]) {
                s.b0 = 1.0;
                s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
            } else if (!bank_.enabled[i]) {
                // A section switching on starts from silence; one that stays on keeps its
                // state while its coefficients glide, so changes never click.
                s.z1[0] = s.z1[1] = 0.0;
                s.z2[0] = s.z2[1] = 0.0;
            }
        }
        bank_ = next;
    }

    // The sections run the same way wherever a call begins, so settled blocks run whole.
    int maxBlockFrames() const override { return 1 << 20; }

    void processBlock(float* left, float* right, int frames) override {
        int active[EqCoeffs::kSections];
        int count = 0;
        for (int i = 0; i < EqCoeffs::kSections; ++i)
            if (bank_.enabled[i]) active[count++] = i;
#if defined(__SSE2__)
        switch (count) {
            case 0: break;
            case 1: runSections<1>(active, left, right, frames); break;
            case 2: runSections<2>(active, left, right, frames); break;
            case 3: runSections<3>(active, left, right, frames); break;
            case 4: runSections<4>(active, left, right, frames); break;
            case 5: runSections<5>(active, left, right, frames); break;
            case 6: runSections<6>(active, left, right, frames); break;
            case 7: runSections<7>(active, left, right, frames); break;
            default: runSections<8>(active, left, right, frames); break;
        }
#else
        float* ch[2] = {left, right};
        for (int k = 0; k < count; ++k) {
            EqSection& s = bank_.sections[active[k]];
            for (int n = 0; n < frames; ++n) {
                for (int c = 0; c < 2; ++c) {
                    const double x = ch[c][n];
                    const double y = s.b0 * x + s.z1[c];
                    s.z1[c] = s.b1 * x - s.a1 * y + s.z2[c];
                    s.z2[c] = s.b2 * x - s.a2 * y;
                    ch[c][n] = static_cast<float>(y);
                }
            }
        }
#endif
        if (bank_.gain != 1.0f) {
            const float g = bank_.gain;
            for (int n = 0; n < frames; ++n) {
                left[n] *= g;
                right[n] *= g;
            }
        }
    }

private:
#if defined(__SSE2__)
    // The N enabled sections, left and right in the two lanes of a double vector. Each
    // section's input is its predecessor's output rounded to float, and each lane runs the
    // same operations in the same order as one channel of the plain section-by-section
    // loop, so the output is the same to the bit.
    template <int N>
    void runSections(const int* active, float* left, float* right, int frames) {
        __m128d b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
        for (int k = 0; k < N; ++k) {
            const EqSection& s = bank_.sections[active[k]];
            b0[k] = _mm_set1_pd(s.b0);
            b1[k] = _mm_set1_pd(s.b1);
            b2[k] = _mm_set1_pd(s.b2);
            a1[k] = _mm_set1_pd(s.a1);
            a2[k] = _mm_set1_pd(s.a2);
            z1[k] = _mm_set_pd(s.z1[1], s.z1[0]);
            z2[k] = _mm_set_pd(s.z2[1], s.z2[0]);
        }
        // A wavefront: in step m section k works on sample m - k, taking the sample that
        // section k - 1 finished in the step before. Within a step the sections do not
        // wait for each other, so only each section's own recursion limits the pace.
        __m128 handOver[N];
        for (int k = 0; k < N; ++k) handOver[k] = _mm_setzero_ps();
        for (int m = 0; m < frames + N - 1; ++m) {
            for (int k = N - 1; k >= 0; --k) {
                const int n = m - k;
                if (n < 0 || n >= frames) continue;
                const __m128 in = k == 0 ? _mm_setr_ps(left[n], right[n], 0.0f, 0.0f) : handOver[k - 1];
                const __m128d x = _mm_cvtps_pd(in);
                const __m128d y = _mm_add_pd(_mm_mul_pd(b0[k], x), z1[k]);
                z1[k] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1[k], x), _mm_mul_pd(a1[k], y)), z2[k]);
                z2[k] = _mm_sub_pd(_mm_mul_pd(b2[k], x), _mm_mul_pd(a2[k], y));
                const __m128 out = _mm_cvtpd_ps(y);
                if (k == N - 1) {
                    _mm_store_ss(left + n, out);
                    _mm_store_ss(right + n, _mm_shuffle_ps(out, out, 1));
                } else {
                    handOver[k] = out;
                }
            }
        }
        for (int k = 0; k < N; ++k) {
            EqSection& s = bank_.sections[active[k]];
            alignas(16) double v[2];
            _mm_store_pd(v, z1[k]);
            s.z1[0] = v[0];
            s.z1[1] = v[1];
            _mm_store_pd(v, z2[k]);
            s.z2[0] = v[0];
            s.z2[1] = v[1];
        }
    }
#endif

    EqCoeffs bank_;
};

}  // namespace

std::shared_ptr<FxProcessor> fxbuiltin::makeEqFx(int rate) { return std::make_shared<EqFx>(rate); }

}  // namespace tavro
