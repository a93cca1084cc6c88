// The time-domain effects: reverb (kind 4, a Freeverb-style comb and all-pass network),
// the tempo-aware stereo delay (kind 5) and the saturation (kind 6). All have zero
// latency. Delay lines are allocated in the constructors from the sample rate; processing
// runs on the audio thread (or an offline render job) and allocates nothing.
#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "dsp/fast_math.h"
#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"

namespace tavro {

namespace {

using fxdsp::flush;

#if defined(__SSE2__)
// v[c] holds row c of an 8 x 8 block of floats; afterwards v[n] holds column n.
__attribute__((target("avx"), always_inline)) inline void transpose8(__m256 (&v)[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}
#endif

// The "lowcut" high-pass and "highcut" low-pass pair of the reverb and the delay. A filter
// that switches off keeps its coefficients and state and resumes from them when it
// switches back on; only a reset clears it.
struct ToneFilters {
    fxdsp::StereoBiquad hp, lp;
    bool hpOn = false, lpOn = false;

    void design(float lowcut, float highcut, double fs) {
        hpOn = lowcut > 20.5f;
        lpOn = highcut < 19999.0f;
        if (hpOn) hp.c = fxdsp::designHighPass(lowcut, fs, 1.41421356);
        if (lpOn) lp.c = fxdsp::designLowPass(highcut, fs, 1.41421356);
    }
    inline void run(float& l, float& r) {
        if (hpOn) {
            l = static_cast<float>(hp.run(0, l));
            r = static_cast<float>(hp.run(1, r));
        }
        if (lpOn) {
            l = static_cast<float>(lp.run(0, l));
            r = static_cast<float>(lp.run(1, r));
        }
    }
    void clearState() {
        hp.clearState();
        lp.clearState();
    }

    // run() over a block: left and right in the two lanes of a double vector, the low-pass
    // one frame behind the high-pass, so the two recursions advance side by side. Each
    // lane runs the operations of run() in the same order, so the bits are the same.
    void runBlock(float* left, float* right, int frames) {
#if defined(__SSE2__)
        if (hpOn && lpOn) {
            Lanes h(hp), l(lp);
            __m128 handOver = _mm_setzero_ps();
            for (int m = 0; m <= frames; ++m) {
                if (m >= 1) {
                    const __m128 out = l.step(handOver);
                    _mm_store_ss(left + m - 1, out);
                    _mm_store_ss(right + m - 1, _mm_shuffle_ps(out, out, 1));
                }
                if (m < frames) handOver = h.step(_mm_setr_ps(left[m], right[m], 0.0f, 0.0f));
            }
            h.store(hp);
            l.store(lp);
            return;
        }
        if (hpOn || lpOn) {
            fxdsp::StereoBiquad& only = hpOn ? hp : lp;
            Lanes f(only);
            for (int n = 0; n < frames; ++n) {
                const __m128 out = f.step(_mm_setr_ps(left[n], right[n], 0.0f, 0.0f));
                _mm_store_ss(left + n, out);
                _mm_store_ss(right + n, _mm_shuffle_ps(out, out, 1));
            }
            f.store(only);
        }
#else
        for (int n = 0; n < frames; ++n) run(left[n], right[n]);
#endif
    }

private:
#if defined(__SSE2__)
    // One section's coefficients and the state of both channels in double lanes.
    struct Lanes {
        __m128d b0, b1, b2, a1, a2, z1, z2;
        explicit Lanes(const fxdsp::StereoBiquad& s)
            : b0(_mm_set1_pd(s.c.b0)),
              b1(_mm_set1_pd(s.c.b1)),
              b2(_mm_set1_pd(s.c.b2)),
              a1(_mm_set1_pd(s.c.a1)),
              a2(_mm_set1_pd(s.c.a2)),
              z1(_mm_set_pd(s.z1[1], s.z1[0])),
              z2(_mm_set_pd(s.z2[1], s.z2[0])) {}
        // Left and right input in lanes 0 and 1; the output rounded to float, likewise.
        inline __m128 step(__m128 in) {
            const __m128d x = _mm_cvtps_pd(in);
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
            z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
            z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
            return _mm_cvtpd_ps(y);
        }
        void store(fxdsp::StereoBiquad& s) const {
            _mm_storel_pd(&s.z1[0], z1);
            _mm_storeh_pd(&s.z1[1], z1);
            _mm_storel_pd(&s.z2[0], z2);
            _mm_storeh_pd(&s.z2[1], z2);
        }
    };
#endif
};

class RevFx final : public FxProcessor {
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;

    explicit RevFx(int rate) : FxProcessor(FxKind::Reverb, rate) {
        static constexpr int kCombBase[kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static constexpr int kAllPassBase[kAllPasses] = {556, 441, 341, 225};
        for (int ch = 0; ch < 2; ++ch) {
            const int spread = ch == 0 ? 0 : 23;
            for (int c = 0; c < kCombs; ++c)
                combs_[ch][c].line.assign(lineLength(kCombBase[c] + spread), 0.0f);
            for (int a = 0; a < kAllPasses; ++a)
                allPasses_[ch][a].line.assign(lineLength(kAllPassBase[a] + spread), 0.0f);
        }
        pre_.assign(static_cast<size_t>(static_cast<int64_t>(0.2 * fs) + 4), 0.0f);
        resetState();
    }

protected:
    void resetState() override {
        for (int ch = 0; ch < 2; ++ch) {
            for (Comb& c : combs_[ch]) {
                std::fill(c.line.begin(), c.line.end(), 0.0f);
                c.pos = 0;
                c.filterStore = 0.0f;
            }
            for (AllPass& a : allPasses_[ch]) {
                std::fill(a.line.begin(), a.line.end(), 0.0f);
                a.pos = 0;
            }
        }
        std::fill(pre_.begin(), pre_.end(), 0.0f);
        prePos_ = 0;
        tone_.clearState();
    }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::reverb;
        feedback_ = 0.28f * v[kSize] / 100.0f + 0.7f;
        damp1_ = 0.4f * v[kDamping] / 100.0f;
        damp2_ = 1.0f - damp1_;
        wet1_ = v[kWidth] / 100.0f * 0.5f + 0.5f;
        wet2_ = (1.0f - v[kWidth] / 100.0f) * 0.5f;
        mix_ = v[kMix] / 100.0f;
        const int64_t want = static_cast<int64_t>(v[kPredelay] * 0.001 * fs);
        predelaySamples_ = static_cast<int>(std::min<int64_t>(want, static_cast<int64_t>(pre_.size()) - 1));
        tone_.design(v[kLowCut], v[kHighCut], fs);
    }

    // A sub-block (at most 32 frames) at a time. Every delay line is longer than that, so
    // within a sub-block a line's reads are of samples written before it began: each comb
    // keeps its damping state in a register across the block with all eight combs of a
    // channel side by side, and each all-pass runs over the whole block as a plain loop.
    // Every sample sees the same operations in the same order as frame-by-frame
    // processing, so the result is the same to the bit.
    void processBlock(float* left, float* right, int frames) override {
        const int preLen = static_cast<int>(pre_.size());
        float x[kSubBlock];
        if (predelaySamples_ + frames <= preLen) {
            // No frame reads a cell this block writes later on, so the writes can all go
            // first and the reads follow, each as at most two contiguous runs.
            float* line = pre_.data();
            for (int done = 0; done < frames;) {
                const int run = std::min(frames - done, preLen - prePos_);
                float* cell = line + prePos_;
                for (int i = 0; i < run; ++i) cell[i] = (left[done + i] + right[done + i]) * 0.015f;
                prePos_ += run;
                if (prePos_ == preLen) prePos_ = 0;
                done += run;
            }
            int rd = prePos_ - frames - predelaySamples_;
            while (rd < 0) rd += preLen;
            for (int done = 0; done < frames;) {
                const int run = std::min(frames - done, preLen - rd);
                std::copy_n(line + rd, run, x + done);
                rd += run;
                if (rd == preLen) rd = 0;
                done += run;
            }
        } else {
            for (int n = 0; n < frames; ++n) {
                pre_[prePos_] = (left[n] + right[n]) * 0.015f;
                int rd = prePos_ - predelaySamples_;
                if (rd < 0) rd += preLen;
                x[n] = pre_[rd];
                if (++prePos_ == preLen) prePos_ = 0;
            }
        }

        float out[2][kSubBlock];
        bool combsDone = false;
#if defined(__SSE2__)
        if (fxWideLanes.load(std::memory_order_relaxed)) {
            runCombsWide(x, out, frames);
            combsDone = true;
        }
#endif
        for (int ch = 0; ch < 2; ++ch) {
            float* s = out[ch];
            if (!combsDone) runCombs(combs_[ch], x, s, frames);
            for (AllPass& a : allPasses_[ch]) runAllPass(a, s, frames);
        }
        float wL[kSubBlock], wR[kSubBlock];
        for (int n = 0; n < frames; ++n) {
            wL[n] = out[0][n] * wet1_ + out[1][n] * wet2_;
            wR[n] = out[1][n] * wet1_ + out[0][n] * wet2_;
        }
        tone_.runBlock(wL, wR, frames);
        for (int n = 0; n < frames; ++n) {
            left[n] = wL[n] * 3.0f * mix_ + (1.0f - mix_) * left[n];
            right[n] = wR[n] * 3.0f * mix_ + (1.0f - mix_) * right[n];
        }
    }

private:
    struct Comb {
        std::vector<float> line;
        int pos = 0;
        float filterStore = 0.0f;
    };
    struct AllPass {
        std::vector<float> line;
        int pos = 0;
    };

    // The eight combs of one channel over the block: s[n] = sum of their outputs (in comb
    // order), each comb writing back its damped output times the feedback plus x[n].
    void runCombs(Comb (&combs)[kCombs], const float* x, float* s, int frames) {
        float* line[kCombs];
        int len[kCombs], pos[kCombs];
        float store[kCombs];
        for (int c = 0; c < kCombs; ++c) {
            line[c] = combs[c].line.data();
            len[c] = static_cast<int>(combs[c].line.size());
            pos[c] = combs[c].pos;
            store[c] = combs[c].filterStore;
        }
        const float damp1 = damp1_, damp2 = damp2_, feedback = feedback_;
        for (int n = 0; n < frames; ++n) {
            float sum = 0.0f;
            for (int c = 0; c < kCombs; ++c) {
                float& cell = line[c][pos[c]];
                const float o = cell;
                store[c] = flush(damp1 * store[c] + damp2 * o);
                cell = store[c] * feedback + x[n];
                pos[c] = pos[c] + 1 == len[c] ? 0 : pos[c] + 1;
                sum += o;
            }
            s[n] = sum;
        }
        for (int c = 0; c < kCombs; ++c) {
            combs[c].pos = pos[c];
            combs[c].filterStore = store[c];
        }
    }

#if defined(__SSE2__)
    // The same eight combs of each channel on the eight lanes of a 256-bit register, one
    // lane per comb, both channels side by side:
    // each comb's reads for the block (a contiguous run of its line, as every line is
    // longer than a block) are copied out as a row, the rows turned into columns so that
    // one instruction steps all eight damping states, and the written values turned back
    // into rows. Every lane runs the same operations in the same order as the plain loop
    // above, and the sum over the combs is taken in comb order, so the bits are the same.
    __attribute__((target("avx"))) void runCombsWide(const float* x, float (&out)[2][kSubBlock], int frames) {
        constexpr int kPadded = kSubBlock;  // a whole number of 8-frame blocks
        // Usually the block is whole 8-frame blocks (the 32-frame grid) and a comb's run
        // lies inside its line: its row is then read and written in place.
        const bool whole = frames % 8 == 0;
        bool inPlace[2][kCombs];
        alignas(32) float copies[2][kCombs][kPadded];
        float* rows[2][kCombs];
        for (int ch = 0; ch < 2; ++ch) {
            for (int c = 0; c < kCombs; ++c) {
                Comb& comb = combs_[ch][c];
                inPlace[ch][c] = whole && comb.pos + frames <= static_cast<int>(comb.line.size());
                if (inPlace[ch][c]) {
                    rows[ch][c] = comb.line.data() + comb.pos;
                    continue;
                }
                rows[ch][c] = copies[ch][c];
                const int len = static_cast<int>(comb.line.size());
                const int first = std::min(frames, len - comb.pos);
                std::copy_n(comb.line.data() + comb.pos, first, copies[ch][c]);
                std::copy_n(comb.line.data(), frames - first, copies[ch][c] + first);
                std::fill(copies[ch][c] + frames, copies[ch][c] + kPadded, 0.0f);
            }
            float* s = out[ch];
            for (int n = 0; n < frames; n += 8) {
                __m256 sum = _mm256_setzero_ps();
                for (int c = 0; c < kCombs; ++c) sum = _mm256_add_ps(sum, _mm256_loadu_ps(rows[ch][c] + n));
                if (n + 8 <= frames) {
                    _mm256_storeu_ps(s + n, sum);
                } else {
                    alignas(32) float lanes[8];
                    _mm256_store_ps(lanes, sum);
                    std::copy_n(lanes, frames - n, s + n);
                }
            }
        }
        // Both channels' damping states step in the same loop: two independent chains.
        alignas(32) float stores[2][kCombs];
        for (int ch = 0; ch < 2; ++ch)
            for (int c = 0; c < kCombs; ++c) stores[ch][c] = combs_[ch][c].filterStore;
        __m256 storeL = _mm256_load_ps(stores[0]), storeR = _mm256_load_ps(stores[1]);
        const __m256 damp1 = _mm256_set1_ps(damp1_), damp2 = _mm256_set1_ps(damp2_);
        const __m256 feedback = _mm256_set1_ps(feedback_), tiny = _mm256_set1_ps(1e-20f);
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        for (int n0 = 0; n0 < frames; n0 += 8) {
            __m256 vl[8], vr[8];
            for (int c = 0; c < kCombs; ++c) {
                vl[c] = _mm256_loadu_ps(rows[0][c] + n0);
                vr[c] = _mm256_loadu_ps(rows[1][c] + n0);
            }
            transpose8(vl);  // vl[i]: what the eight left combs read at frame n0 + i
            transpose8(vr);
            const int count = std::min(8, frames - n0);
            for (int i = 0; i < count; ++i) {
                const __m256 in = _mm256_set1_ps(x[n0 + i]);
                const __m256 dl = _mm256_add_ps(_mm256_mul_ps(damp1, storeL), _mm256_mul_ps(damp2, vl[i]));
                const __m256 dr = _mm256_add_ps(_mm256_mul_ps(damp1, storeR), _mm256_mul_ps(damp2, vr[i]));
                const __m256 smallL = _mm256_cmp_ps(_mm256_and_ps(dl, magnitude), tiny, _CMP_LT_OQ);
                const __m256 smallR = _mm256_cmp_ps(_mm256_and_ps(dr, magnitude), tiny, _CMP_LT_OQ);
                storeL = _mm256_andnot_ps(smallL, dl);  // flush()
                storeR = _mm256_andnot_ps(smallR, dr);
                vl[i] = _mm256_add_ps(_mm256_mul_ps(storeL, feedback), in);
                vr[i] = _mm256_add_ps(_mm256_mul_ps(storeR, feedback), in);
            }
            transpose8(vl);  // back to rows: vl[c] holds comb c's writes
            transpose8(vr);
            for (int c = 0; c < kCombs; ++c) {
                _mm256_storeu_ps(rows[0][c] + n0, vl[c]);
                _mm256_storeu_ps(rows[1][c] + n0, vr[c]);
            }
        }
        _mm256_store_ps(stores[0], storeL);
        _mm256_store_ps(stores[1], storeR);
        for (int ch = 0; ch < 2; ++ch) {
            for (int c = 0; c < kCombs; ++c) {
                Comb& comb = combs_[ch][c];
                const int len = static_cast<int>(comb.line.size());
                if (!inPlace[ch][c]) {
                    const int first = std::min(frames, len - comb.pos);
                    std::copy_n(copies[ch][c], first, comb.line.data() + comb.pos);
                    std::copy_n(copies[ch][c] + first, frames - first, comb.line.data());
                }
                comb.pos = (comb.pos + frames) % len;
                comb.filterStore = stores[ch][c];
            }
        }
    }
#endif

    // One all-pass over the block, in at most two contiguous runs of its line.
    static void runAllPass(AllPass& a, float* s, int frames) {
        const int len = static_cast<int>(a.line.size());
        int n = 0;
        while (n < frames) {
            const int run = std::min(frames - n, len - a.pos);
            float* cell = a.line.data() + a.pos;
            float* v = s + n;
            for (int i = 0; i < run; ++i) {
                const float b = cell[i];
                cell[i] = flush(v[i] + 0.5f * b);
                v[i] = b - v[i];
            }
            a.pos += run;
            if (a.pos == len) a.pos = 0;
            n += run;
        }
    }

    size_t lineLength(int samplesAt44k) const {
        const int64_t len = static_cast<int64_t>(samplesAt44k * fs / 44100.0);
        return static_cast<size_t>(len > 4 ? len : 4);
    }

    Comb combs_[2][kCombs];
    AllPass allPasses_[2][kAllPasses];
    std::vector<float> pre_;
    int prePos_ = 0, predelaySamples_ = 0;
    ToneFilters tone_;
    float feedback_ = 0.0f, damp1_ = 0.0f, damp2_ = 1.0f, wet1_ = 1.0f, wet2_ = 0.0f, mix_ = 0.0f;
};

class DelayFx final : public FxProcessor {
public:
    explicit DelayFx(int rate) : FxProcessor(FxKind::Delay, rate) {
        n_ = static_cast<int>(4.0 * fs) + 8;
        lineL_.assign(n_, 0.0f);
        lineR_.assign(n_, 0.0f);
        resetState();
    }

protected:
    void resetState() override {
        std::fill(lineL_.begin(), lineL_.end(), 0.0f);
        std::fill(lineR_.begin(), lineR_.end(), 0.0f);
        writePos_ = 0;
        tone_.clearState();
    }

    // Also runs on a tempo change alone, so synced echoes re-time without a reset.
    void applyParams(const float* v, const double& bpm) override {
        using namespace fxparam::delay;
        double t;
        const double sync = std::round(v[kSync]);
        if (sync >= 1.0) {
            const double tempo = bpm > 0.0 ? bpm : 120.0;
            t = delaySyncBeats(static_cast<int>(std::min(sync, 100.0))) * 60.0 / tempo;
        } else {
            t = v[kTime] / 1000.0;
        }
        delaySamples_ = std::min(static_cast<double>(n_ - 4), std::max(1.0, t * fs));
        fb_ = v[kFeedback] / 100.0f;
        mix_ = v[kMix] / 100.0f;
        pingPong_ = v[kPingPong] >= 0.5f;
        tone_.design(v[kLowCut], v[kHighCut], fs);
    }

    void processBlock(float* left, float* right, int frames) override {
        // With the read point more than a block behind the write point, no frame reads
        // what this block writes: the reads, the tone filters and the writes then run as
        // passes over the block (the same operations per frame, so the same bits).
        if (delaySamples_ > frames + 1.0 && frames <= kSubBlock) {
            processPasses(left, right, frames);
            return;
        }
        for (int k = 0; k < frames; ++k) {
            double r = writePos_ - delaySamples_;
            if (r < 0.0) r += n_;
            int i = static_cast<int>(r);
            if (i >= n_) i -= n_;
            const float f = static_cast<float>(r - i);
            const int i1 = i + 1 == n_ ? 0 : i + 1;
            float yL = lineL_[i] + f * (lineL_[i1] - lineL_[i]);
            float yR = lineR_[i] + f * (lineR_[i1] - lineR_[i]);
            tone_.run(yL, yR);
            const float inL = left[k], inR = right[k];
            if (pingPong_) {
                lineL_[writePos_] = flush((inL + inR) * 0.5f + fb_ * yR);
                lineR_[writePos_] = flush(fb_ * yL);
            } else {
                lineL_[writePos_] = flush(inL + fb_ * yL);
                lineR_[writePos_] = flush(inR + fb_ * yR);
            }
            if (++writePos_ == n_) writePos_ = 0;
            left[k] = (1.0f - mix_) * inL + mix_ * yL;
            right[k] = (1.0f - mix_) * inR + mix_ * yR;
        }
    }

private:
    void processPasses(float* left, float* right, int frames) {
        float yL[kSubBlock], yR[kSubBlock];
        const float* lineL = lineL_.data();
        const float* lineR = lineR_.data();
        int w = writePos_;
        for (int k = 0; k < frames; ++k) {
            double r = w - delaySamples_;
            if (r < 0.0) r += n_;
            int i = static_cast<int>(r);
            if (i >= n_) i -= n_;
            const float f = static_cast<float>(r - i);
            const int i1 = i + 1 == n_ ? 0 : i + 1;
            yL[k] = lineL[i] + f * (lineL[i1] - lineL[i]);
            yR[k] = lineR[i] + f * (lineR[i1] - lineR[i]);
            if (++w == n_) w = 0;
        }
        tone_.runBlock(yL, yR, frames);
        // The writes in at most two contiguous runs of the lines, then the mix.
        const float fb = fb_, mix = mix_, dry = 1.0f - mix_;
        for (int done = 0; done < frames;) {
            const int run = std::min(frames - done, n_ - writePos_);
            float* outL = lineL_.data() + writePos_;
            float* outR = lineR_.data() + writePos_;
            const float* inL = left + done;
            const float* inR = right + done;
            const float* eL = yL + done;
            const float* eR = yR + done;
            if (pingPong_) {
                for (int k = 0; k < run; ++k) {
                    outL[k] = flush((inL[k] + inR[k]) * 0.5f + fb * eR[k]);
                    outR[k] = flush(fb * eL[k]);
                }
            } else {
                for (int k = 0; k < run; ++k) {
                    outL[k] = flush(inL[k] + fb * eL[k]);
                    outR[k] = flush(inR[k] + fb * eR[k]);
                }
            }
            writePos_ += run;
            if (writePos_ == n_) writePos_ = 0;
            done += run;
        }
        for (int k = 0; k < frames; ++k) {
            left[k] = dry * left[k] + mix * yL[k];
            right[k] = dry * right[k] + mix * yR[k];
        }
    }

    int n_ = 0, writePos_ = 0;
    std::vector<float> lineL_, lineR_;
    double delaySamples_ = 1.0;
    float fb_ = 0.0f, mix_ = 0.0f;
    bool pingPong_ = false;
    ToneFilters tone_;
};

// The saturation curves over one channel: x = (dry x + wet curve(drive x)) out. Plain
// loops without branches, built for 256-bit lanes and the baseline (the same bits).
struct SatMix {
    float drive, dry, wet, out;
};

TAVRO_VECTOR_CLONES void satSoft(float* x, int frames, SatMix m) {
    for (int n = 0; n < frames; ++n) x[n] = (m.dry * x[n] + m.wet * fxdsp::fastTanh(x[n] * m.drive)) * m.out;
}

TAVRO_VECTOR_CLONES void satTape(float* x, int frames, SatMix m) {
    for (int n = 0; n < frames; ++n) {
        const float u = x[n] * m.drive;
        x[n] = (m.dry * x[n] + m.wet * (u / (std::fabs(u) + 1.0f))) * m.out;
    }
}

// The tube curve before its DC blocker: tanh of the biased input, less its value at rest.
TAVRO_VECTOR_CLONES void satTubeCurve(const float* x, float* v, int frames, float drive) {
    for (int n = 0; n < frames; ++n) v[n] = fxdsp::fastTanh(x[n] * drive + 0.2f) - 0.19737533f;
}

TAVRO_VECTOR_CLONES void satHard(float* x, int frames, SatMix m) {
    for (int n = 0; n < frames; ++n) {
        const float u = x[n] * m.drive;
        const float y = u < -1.0f ? -1.0f : (u > 1.0f ? 1.0f : u);
        x[n] = (m.dry * x[n] + m.wet * y) * m.out;
    }
}

class SatFx final : public FxProcessor {
public:
    explicit SatFx(int rate) : FxProcessor(FxKind::Saturation, rate) {
        dcCoef_ = static_cast<float>(1.0 - 62.8318530717958 / fs);
        resetState();
    }

protected:
    void resetState() override {
        vPrev_[0] = vPrev_[1] = 0.0f;
        yPrev_[0] = yPrev_[1] = 0.0f;
    }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::sat;
        drive_ = fxdsp::dbToLin(v[kDrive]);
        type_ = static_cast<int32_t>(std::round(v[kType]));
        outGain_ = fxdsp::dbToLin(v[kOutput]);
        mix_ = v[kMix] / 100.0f;
    }

    // Every curve works sample by sample (the tube's DC blocker carries its state across
    // calls), so settled blocks run whole.
    int maxBlockFrames() const override { return 1 << 20; }

    // One loop per curve, each free of branches so that it runs on vector lanes; only the
    // DC blocker of the asymmetric curve is a serial pass of its own.
    void processBlock(float* left, float* right, int frames) override {
        float* chans[2] = {left, right};
        const SatMix m{drive_, 1.0f - mix_, mix_, outGain_};
        for (int ch = 0; ch < 2; ++ch) {
            float* x = chans[ch];
            switch (type_) {
                case 1: satTape(x, frames, m); break;
                case 2: {
                    float v[kSubBlock];
                    float vPrev = vPrev_[ch], yPrev = yPrev_[ch];
                    for (int done = 0; done < frames; done += kSubBlock) {
                        const int count = std::min(kSubBlock, frames - done);
                        float* xs = x + done;
                        satTubeCurve(xs, v, count, m.drive);
                        for (int n = 0; n < count; ++n) {
                            const float y = v[n] - vPrev + dcCoef_ * yPrev;
                            vPrev = v[n];
                            yPrev = flush(y);
                            xs[n] = (m.dry * xs[n] + m.wet * y) * m.out;
                        }
                    }
                    vPrev_[ch] = vPrev;
                    yPrev_[ch] = yPrev;
                    break;
                }
                case 3: satHard(x, frames, m); break;
                default: satSoft(x, frames, m); break;
            }
        }
    }

private:
    float drive_ = 1.0f, outGain_ = 1.0f, mix_ = 1.0f, dcCoef_ = 0.0f;
    int32_t type_ = 0;
    float vPrev_[2] = {0.0f, 0.0f}, yPrev_[2] = {0.0f, 0.0f};
};

}  // namespace

std::shared_ptr<FxProcessor> fxbuiltin::makeRevFx(int rate) { return std::make_shared<RevFx>(rate); }
std::shared_ptr<FxProcessor> fxbuiltin::makeDelayFx(int rate) { return std::make_shared<DelayFx>(rate); }
std::shared_ptr<FxProcessor> fxbuiltin::makeSatFx(int rate) { return std::make_shared<SatFx>(rate); }

}  // namespace tavro
