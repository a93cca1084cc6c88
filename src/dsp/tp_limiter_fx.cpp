// The true-peak limiter (kind 9): a look-ahead brick-wall limiter whose detector
// estimates inter-sample peaks by 4x interpolation with the same filter taps as the
// engine's true-peak meter. Latency is look-ahead + 11 samples. All rings are sized in
// the constructor (powers of two, so positions are masked); processing runs on the audio
// thread (or an offline render job) and allocates nothing.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"
#include "engine/true_peak_taps.h"

namespace tavro {

namespace {

int64_t nextPowerOfTwoAbove(int64_t v) {
    int64_t p = 1;
    while (p <= v) p <<= 1;
    return p;
}

class TpLimFx final : public FxProcessor {
public:
    explicit TpLimFx(int rate) : FxProcessor(FxKind::TpLimiter, rate) {
        double d[3][24];
        designTruePeakTaps(d);
        for (int k = 0; k < 3; ++k)
            for (int m = 0; m < 24; ++m) taps_[k][m] = static_cast<float>(d[k][m]);
        lookahead_ = std::max<int32_t>(8, static_cast<int32_t>(std::lround(0.002 * static_cast<double>(rate))));
        latency_ = lookahead_ + 11;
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
        sum_ = lookahead_;
        gain_ = 1.0f;
        prevPeak_ = 0.0f;
    }

    void applyParams(const float* v, const double&) override {
        inGain_ = fxdsp::dbToLin(v[0]);
        detectCeiling_ = fxdsp::dbToLin(v[1] - 0.02f);
        ceiling_ = fxdsp::dbToLin(v[1]);
        releaseCoef_ = fxdsp::timeCoef(v[2], fs);
    }

    void processBlock(float* left, float* right, int frames) override {
        const int64_t sm = sampleMask_;
        const int32_t gm = gainMask_;
        const int32_t L = lookahead_;
        float minC = 1.0f;
        for (int n = 0; n < frames; ++n) {
            const int64_t i = pos_;
            dryL_[i & sm] = left[n];
            dryR_[i & sm] = right[n];
            wetL_[i & sm] = left[n] * inGain_;
            wetR_[i & sm] = right[n] * inGain_;

            // Inter-sample peak between i - 12 and i - 11, both channels.
            float t = 0.0f;
            for (const std::vector<float>* ring : {&wetL_, &wetR_}) {
                const float* w = ring->data();
                t = std::max(t, std::fabs(w[(i - 12) & sm]));
                t = std::max(t, std::fabs(w[(i - 11) & sm]));
                float acc0 = 0.0f, acc1 = 0.0f, acc2 = 0.0f;
                for (int m = 0; m < 24; ++m) {
                    const float x = w[(i - 23 + m) & sm];
                    acc0 += x * taps_[0][m];
                    acc1 += x * taps_[1][m];
                    acc2 += x * taps_[2][m];
                }
                t = std::max(t, std::max(std::fabs(acc0), std::max(std::fabs(acc1), std::fabs(acc2))));
            }
            const float peak = std::max(prevPeak_, t);
            prevPeak_ = t;
            const float target = detectCeiling_ < peak ? detectCeiling_ / peak : 1.0f;
            gain_ = std::min(1.0f - (1.0f - gain_) * releaseCoef_, target);
            gainRing_[i & gm] = gain_;

            // Sliding minimum of the gain over the last L samples (monotonic queue).
            while (tail_ > head_ && gainRing_[indexRing_[(tail_ - 1) & gm] & gm] >= gain_) --tail_;
            indexRing_[tail_ & gm] = i;
            ++tail_;
            while (indexRing_[head_ & gm] <= i - L) ++head_;
            const float mn = gainRing_[indexRing_[head_ & gm] & gm];

            sum_ += static_cast<double>(mn) - minRing_[(i - L) & gm];
            minRing_[i & gm] = mn;
            if (++resumCount_ > 65535) {
                // Recompute the running sum now and then so rounding cannot drift.
                resumCount_ = 0;
                double s = mn;
                for (int j = 1; j < L; ++j) s += minRing_[(i - j) & gm];
                sum_ = s;
            }
            const float c = std::min(static_cast<float>(sum_ / L), 1.0f);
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
    float taps_[3][24];
    int32_t lookahead_ = 8, latency_ = 19, gainMask_ = 0;
    int64_t sampleMask_ = 0;
    std::vector<float> wetL_, wetR_, dryL_, dryR_, gainRing_, minRing_;
    std::vector<int64_t> indexRing_;
    int64_t head_ = 0, tail_ = 0, pos_ = 0;
    int32_t resumCount_ = 0;
    double sum_ = 0.0;
    float gain_ = 1.0f, prevPeak_ = 0.0f;
    float inGain_ = 1.0f, detectCeiling_ = 1.0f, ceiling_ = 1.0f, releaseCoef_ = 0.0f;
};

}  // namespace

std::shared_ptr<FxProcessor> fxbuiltin::makeTpLimFx(int rate) { return std::make_shared<TpLimFx>(rate); }

}  // namespace tavro
