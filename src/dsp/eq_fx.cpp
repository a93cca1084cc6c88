// The equaliser effect (kind 0): the coefficient design shared with the editor's curve and
// the processor that runs the eight sections. Processing runs on the audio thread (or an
// offline render job) and allocates nothing.
#include "dsp/eq_fx.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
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

#if defined(__SSE2__)
// The N enabled sections in pairs on 256-bit lanes: pair p holds sections 2p and 2p + 1,
// each with left and right, so one instruction steps two sections. A wavefront like the
// 128-bit form below, with the same operations in the same order per lane (no fused
// multiply-add is enabled here), so the output is the same to the bit. Section 2p works
// on sample m - 3p in step m and section 2p + 1 on m - 3p - 2: the odd section takes what
// its pair gave two steps before, so a pair's register never waits on its own previous
// step for its input. At the edges of a block the sections still outside it keep their
// state through a blend; an odd N gets a last section of zeros whose output nobody reads.
template <int N>
struct SectionPairs {
    static constexpr int P = (N + 1) / 2;
    static constexpr int skew(int k) { return 3 * (k / 2) + 2 * (k % 2); }
    static constexpr int kLastLane = ((N - 1) % 2) * 2;  // where section N - 1 sits in its pair
    static constexpr int kLastSkew = skew(N - 1);
    __m256d b0[P], b1[P], b2[P], a1[P], a2[P], z1[P], z2[P];
    // What pair p gave one step ago and two steps ago: [2p L, 2p R, 2p+1 L, 2p+1 R].
    __m128 out1[P], out2[P];

    template <bool Edge>
    __attribute__((target("avx"), always_inline)) inline void step(int m, float* left, float* right,
                                                                   int frames) {
        __m128 prev = Edge
                          ? _mm_setr_ps(0.0f, 0.0f, m < frames ? left[m] : 0.0f, m < frames ? right[m] : 0.0f)
                          : _mm_setr_ps(0.0f, 0.0f, left[m], right[m]);
        for (int p = 0; p < P; ++p) {
            // Section 2p takes what 2p - 1 gave a step ago, section 2p + 1 what 2p gave two.
            // Inside the block the first pair's input is put together straight from the
            // channels.
            const __m128 in =
                !Edge && p == 0
                    ? _mm_movelh_ps(_mm_unpacklo_ps(_mm_load_ss(left + m), _mm_load_ss(right + m)), out2[0])
                    : _mm_shuffle_ps(prev, out2[p], _MM_SHUFFLE(1, 0, 3, 2));
            prev = out1[p];
            const __m256d x = _mm256_cvtps_pd(in);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[p], x), z1[p]);
            __m256d n1 =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[p], x), _mm256_mul_pd(a1[p], y)), z2[p]);
            __m256d n2 = _mm256_sub_pd(_mm256_mul_pd(b2[p], x), _mm256_mul_pd(a2[p], y));
            if (Edge) {
                const int lo = skew(2 * p), hi = skew(2 * p + 1);
                const int64_t okLo = (m >= lo && m - lo < frames) ? -1 : 0;
                const int64_t okHi = (2 * p + 1 < N && m >= hi && m - hi < frames) ? -1 : 0;
                const __m256d keep = _mm256_castsi256_pd(_mm256_setr_epi64x(okLo, okLo, okHi, okHi));
                n1 = _mm256_blendv_pd(z1[p], n1, keep);
                n2 = _mm256_blendv_pd(z2[p], n2, keep);
            }
            z1[p] = n1;
            z2[p] = n2;
            out2[p] = out1[p];
            out1[p] = _mm256_cvtpd_ps(y);
        }
        const int n = m - kLastSkew;
        if (!Edge || (n >= 0 && n < frames)) {
            alignas(16) float o[4];
            _mm_store_ps(o, out1[P - 1]);
            left[n] = o[kLastLane];
            right[n] = o[kLastLane + 1];
        }
    }

    // An edge step of a block of at least kLastSkew frames at a position known when
    // compiling: in the head (Tail false) step J, where every input sample exists and no
    // output is ready yet; in the tail step frames + J, with no input left and one output
    // each step. Which sections lie inside the block is then known too, so only the
    // sections outside it pay for a blend. The same arithmetic as step<true>.
    template <bool Tail, int J>
    __attribute__((target("avx"), always_inline)) inline void edgeStep(float* left, float* right,
                                                                       int frames) {
        const int m = Tail ? frames + J : J;
        __m128 prev = Tail ? _mm_setzero_ps() : _mm_setr_ps(0.0f, 0.0f, left[m], right[m]);
        for (int p = 0; p < P; ++p) {
            const __m128 in = _mm_shuffle_ps(prev, out2[p], _MM_SHUFFLE(1, 0, 3, 2));
            prev = out1[p];
            const __m256d x = _mm256_cvtps_pd(in);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[p], x), z1[p]);
            __m256d n1 =
                _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[p], x), _mm256_mul_pd(a1[p], y)), z2[p]);
            __m256d n2 = _mm256_sub_pd(_mm256_mul_pd(b2[p], x), _mm256_mul_pd(a2[p], y));
            const int lo = skew(2 * p), hi = skew(2 * p + 1);
            const bool okLo = Tail ? J < lo : J >= lo;
            const bool okHi = 2 * p + 1 < N && (Tail ? J < hi : J >= hi);
            if (!okLo || !okHi) {
                const int64_t kLo = okLo ? -1 : 0, kHi = okHi ? -1 : 0;
                const __m256d keep = _mm256_castsi256_pd(_mm256_setr_epi64x(kLo, kLo, kHi, kHi));
                n1 = _mm256_blendv_pd(z1[p], n1, keep);
                n2 = _mm256_blendv_pd(z2[p], n2, keep);
            }
            z1[p] = n1;
            z2[p] = n2;
            out2[p] = out1[p];
            out1[p] = _mm256_cvtpd_ps(y);
        }
        if (Tail) {
            const int n = m - kLastSkew;
            alignas(16) float o[4];
            _mm_store_ps(o, out1[P - 1]);
            left[n] = o[kLastLane];
            right[n] = o[kLastLane + 1];
        }
    }

    template <bool Tail, int... J>
    __attribute__((target("avx"), always_inline)) inline void edgeSteps(std::integer_sequence<int, J...>,
                                                                        float* left, float* right,
                                                                        int frames) {
        (edgeStep<Tail, J>(left, right, frames), ...);
    }

    __attribute__((target("avx"), always_inline)) inline void run(EqSection* sections, const int* active,
                                                                  float* left, float* right, int frames) {
        for (int p = 0; p < P; ++p) {
            double c[5][4] = {}, s1[4] = {}, s2[4] = {};
            for (int h = 0; h < 2; ++h) {
                const int k = 2 * p + h;
                if (k >= N) continue;
                const EqSection& s = sections[active[k]];
                for (int ch = 0; ch < 2; ++ch) {
                    const int lane = 2 * h + ch;
                    c[0][lane] = s.b0;
                    c[1][lane] = s.b1;
                    c[2][lane] = s.b2;
                    c[3][lane] = s.a1;
                    c[4][lane] = s.a2;
                    s1[lane] = s.z1[ch];
                    s2[lane] = s.z2[ch];
                }
            }
            b0[p] = _mm256_loadu_pd(c[0]);
            b1[p] = _mm256_loadu_pd(c[1]);
            b2[p] = _mm256_loadu_pd(c[2]);
            a1[p] = _mm256_loadu_pd(c[3]);
            a2[p] = _mm256_loadu_pd(c[4]);
            z1[p] = _mm256_loadu_pd(s1);
            z2[p] = _mm256_loadu_pd(s2);
            out1[p] = out2[p] = _mm_setzero_ps();
        }
        // Steps m in [kLastSkew, frames) have every section inside the block.
        const int steps = frames + kLastSkew;
        if (frames >= kLastSkew) {
            edgeSteps<false>(std::make_integer_sequence<int, kLastSkew>(), left, right, frames);
            for (int m = kLastSkew; m < frames; ++m) step<false>(m, left, right, frames);
            edgeSteps<true>(std::make_integer_sequence<int, kLastSkew>(), left, right, frames);
            storeState(sections, active);
            return;
        }
        const int mainFrom = std::min(kLastSkew, steps), mainTo = std::max(mainFrom, frames);
        for (int m = 0; m < mainFrom; ++m) step<true>(m, left, right, frames);
        for (int m = mainFrom; m < mainTo; ++m) step<false>(m, left, right, frames);
        for (int m = mainTo; m < steps; ++m) step<true>(m, left, right, frames);
        storeState(sections, active);
    }

    __attribute__((target("avx"), always_inline)) inline void storeState(EqSection* sections,
                                                                         const int* active) {
        for (int p = 0; p < P; ++p) {
            alignas(32) double v1[4], v2[4];
            _mm256_store_pd(v1, z1[p]);
            _mm256_store_pd(v2, z2[p]);
            for (int h = 0; h < 2; ++h) {
                const int k = 2 * p + h;
                if (k >= N) continue;
                EqSection& s = sections[active[k]];
                s.z1[0] = v1[2 * h];
                s.z1[1] = v1[2 * h + 1];
                s.z2[0] = v2[2 * h];
                s.z2[1] = v2[2 * h + 1];
            }
        }
    }
};

// The state lives in a local the stores to the channels cannot reach, so it stays in registers.
template <int N>
__attribute__((target("avx"))) void runSectionPairs(EqSection* sections, const int* active, float* left,
                                                    float* right, int frames) {
    SectionPairs<N> pairs;
    pairs.run(sections, active, left, right, frames);
}
#endif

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
        if (count >= 3 && fxWideLanes.load(std::memory_order_relaxed)) {
            EqSection* sec = bank_.sections;
            switch (count) {
                case 3: runSectionPairs<3>(sec, active, left, right, frames); break;
                case 4: runSectionPairs<4>(sec, active, left, right, frames); break;
                case 5: runSectionPairs<5>(sec, active, left, right, frames); break;
                case 6: runSectionPairs<6>(sec, active, left, right, frames); break;
                case 7: runSectionPairs<7>(sec, active, left, right, frames); break;
                default: runSectionPairs<8>(sec, active, left, right, frames); break;
            }
            count = 0;  // done
        }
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
