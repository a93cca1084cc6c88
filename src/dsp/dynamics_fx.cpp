// The level-control effects: compressor (kind 1), de-esser (kind 2), noise gate (kind 3)
// and sample-peak limiter (kind 7). All have zero latency, link both channels through one
// detector and one gain, and report their deepest gain change per block through
// reductionDb. Processing runs on the audio thread (or an offline render job) and
// allocates nothing.
#include <algorithm>
#include <cmath>

#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"

namespace tavro {

namespace {

using fxdsp::dbToLin;
using fxdsp::linToDb;
using fxdsp::timeCoef;

class CompFx final : public FxProcessor {
public:
    explicit CompFx(int rate) : FxProcessor(FxKind::Compressor, rate) {
        peakDecay_ = timeCoef(5.0, fs);
        resetState();
    }

protected:
    void resetState() override {
        env_ = 0.0f;
        gainDb_ = 0.0f;
    }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::comp;
        threshold_ = v[kThreshold];
        slope_ = v[kRatio] > 1.0f ? 1.0f / v[kRatio] - 1.0f : 0.0f;
        knee_ = v[kKnee];
        makeup_ = dbToLin(v[kMakeup]);
        mix_ = v[kMix] / 100.0f;
        attackCoef_ = timeCoef(v[kAttack], fs);
        releaseCoef_ = timeCoef(v[kRelease], fs);
    }

    void processBlock(float* left, float* right, int frames) override {
        float minGain = 0.0f;
        const float wetGain = mix_ * makeup_, dry = 1.0f - mix_;
        for (int n = 0; n < frames; ++n) {
            const float x = std::max(std::fabs(left[n]), std::fabs(right[n]));
            env_ = std::max(env_ * peakDecay_, x);
            const float over = linToDb(env_) - threshold_;
            float target;
            if (knee_ > 0.0f && knee_ >= 2.0f * std::fabs(over)) {
                const float t = over + knee_ / 2.0f;
                target = slope_ * t * t / (2.0f * knee_);
            } else {
                target = over > 0.0f ? slope_ * over : 0.0f;
            }
            const float k = target < gainDb_ ? attackCoef_ : releaseCoef_;
            gainDb_ = target * (1.0f - k) + gainDb_ * k;
            minGain = std::min(minGain, gainDb_);
            const float g = wetGain * dbToLin(gainDb_) + dry;
            left[n] *= g;
            right[n] *= g;
        }
        env_ = fxdsp::flush(env_);
        gainDb_ = fxdsp::flush(gainDb_);
        lowerReductionDb(minGain);
    }

private:
    float env_ = 0.0f, gainDb_ = 0.0f, peakDecay_ = 0.0f;
    float threshold_ = 0.0f, slope_ = 0.0f, knee_ = 0.0f, makeup_ = 1.0f, mix_ = 1.0f;
    float attackCoef_ = 0.0f, releaseCoef_ = 0.0f;
};

class DeEssFx final : public FxProcessor {
public:
    explicit DeEssFx(int rate) : FxProcessor(FxKind::DeEsser, rate) {
        detDecay_ = timeCoef(10.0, fs);
        attackCoef_ = timeCoef(1.0, fs);
        releaseCoef_ = timeCoef(60.0, fs);
        resetState();
    }

protected:
    void resetState() override {
        env_ = 0.0f;
        grDb_ = 0.0f;
        shelfDb_ = 0.0f;
        side_.clearState();
        shelf_.clearState();
    }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::deess;
        side_.c = fxdsp::designHighPass(v[kFreq], fs, 1.41421356);
        if (v[kFreq] != freq_) {
            freq_ = v[kFreq];
            if (shelfDb_ != 0.0f) shelf_.c = fxdsp::designHighShelf(freq_, fs, shelfDb_);
        }
        threshold_ = v[kThreshold];
        range_ = v[kRange];
        split_ = v[kMode] < 0.5f;
        listen_ = v[kListen] >= 0.5f;
    }

    // The shelf follows the detector in 32-sample steps with a 0.05 dB dead band.
    void onSubBlock() override {
        if (!split_ || listen_) return;
        if (std::fabs(grDb_ - shelfDb_) <= 0.05f) return;
        if (shelfDb_ == 0.0f) shelf_.clearState();
        if (grDb_ > -0.05f) {
            shelf_.c = fxdsp::designHighShelf(freq_, fs, 0.0);
            shelfDb_ = 0.0f;
        } else {
            shelf_.c = fxdsp::designHighShelf(freq_, fs, grDb_);
            shelfDb_ = grDb_;
        }
    }

    void processBlock(float* left, float* right, int frames) override {
        float minGr = 0.0f;
        const bool shelfOn = shelfDb_ != 0.0f;
        for (int n = 0; n < frames; ++n) {
            const double sL = side_.run(0, left[n]);
            const double sR = side_.run(1, right[n]);
            const float peak = static_cast<float>(std::max(std::fabs(sL), std::fabs(sR)));
            env_ = std::max(env_ * detDecay_, peak);
            const float over = linToDb(env_) - threshold_;
            const float target = over > 0.0f ? -std::min(over, range_) : 0.0f;
            const float k = target < grDb_ ? attackCoef_ : releaseCoef_;
            grDb_ = target * (1.0f - k) + grDb_ * k;
            minGr = std::min(minGr, grDb_);
            if (listen_) {
                left[n] = static_cast<float>(sL);
                right[n] = static_cast<float>(sR);
            } else if (!split_) {
                const float g = dbToLin(grDb_);
                left[n] *= g;
                right[n] *= g;
            } else if (shelfOn) {
                left[n] = static_cast<float>(shelf_.run(0, left[n]));
                right[n] = static_cast<float>(shelf_.run(1, right[n]));
            }
        }
        env_ = fxdsp::flush(env_);
        grDb_ = fxdsp::flush(grDb_);
        lowerReductionDb(minGr);
    }

private:
    fxdsp::StereoBiquad side_, shelf_;
    float shelfDb_ = 0.0f, freq_ = 0.0f, env_ = 0.0f, grDb_ = 0.0f;
    float detDecay_ = 0.0f, attackCoef_ = 0.0f, releaseCoef_ = 0.0f;
    float threshold_ = 0.0f, range_ = 0.0f;
    bool split_ = true, listen_ = false;
};

class GateFx final : public FxProcessor {
public:
    explicit GateFx(int rate) : FxProcessor(FxKind::Gate, rate) {
        peakDecay_ = timeCoef(10.0, fs);
        resetState();
    }

protected:
    void resetState() override {
        env_ = 0.0f;
        gain_ = 1.0f;
        open_ = false;
        holdLeft_ = 0;
    }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::gate;
        openDb_ = v[kThreshold];
        closeDb_ = v[kThreshold] - v[kHysteresis];
        floor_ = dbToLin(-v[kRange]);
        attackCoef_ = timeCoef(v[kAttack], fs);
        releaseCoef_ = timeCoef(v[kRelease], fs);
        holdSamples_ = static_cast<int32_t>(v[kHold] * 0.001 * fs);
    }

    void processBlock(float* left, float* right, int frames) override {
        if (frames <= 0) return;
        float minGain = 1.0f;
        for (int n = 0; n < frames; ++n) {
            env_ = std::max(env_ * peakDecay_, std::max(std::fabs(left[n]), std::fabs(right[n])));
            const float e = linToDb(env_);
            float target;
            if (e >= openDb_) {
                open_ = true;
                holdLeft_ = holdSamples_;
                target = 1.0f;
            } else if (holdLeft_ > 0) {
                --holdLeft_;
                target = open_ ? 1.0f : floor_;
            } else if (e < closeDb_) {
                open_ = false;
                target = floor_;
            } else {
                target = open_ ? 1.0f : floor_;  // between the thresholds: keep the state
            }
            const float k = target > gain_ ? attackCoef_ : releaseCoef_;
            gain_ = target * (1.0f - k) + gain_ * k;
            minGain = std::min(minGain, gain_);
            left[n] *= gain_;
            right[n] *= gain_;
        }
        env_ = fxdsp::flush(env_);
        lowerReductionDb(std::min(0.0f, linToDb(minGain)));
    }

private:
    float env_ = 0.0f, peakDecay_ = 0.0f, gain_ = 1.0f;
    float openDb_ = 0.0f, closeDb_ = 0.0f, floor_ = 0.0f, attackCoef_ = 0.0f, releaseCoef_ = 0.0f;
    int32_t holdSamples_ = 0, holdLeft_ = 0;
    bool open_ = false;
};

class LimFx final : public FxProcessor {
public:
    explicit LimFx(int rate) : FxProcessor(FxKind::Limiter, rate) { resetState(); }

protected:
    void resetState() override { gain_ = 1.0f; }

    void applyParams(const float* v, const double&) override {
        using namespace fxparam::limiter;
        inGain_ = dbToLin(v[kGain]);
        ceiling_ = dbToLin(v[kCeiling]);
        releaseCoef_ = timeCoef(v[kRelease], fs);
    }

    void processBlock(float* left, float* right, int frames) override {
        float minGain = 1.0f;
        for (int n = 0; n < frames; ++n) {
            const float xl = left[n] * inGain_, xr = right[n] * inGain_;
            const float p = std::max(std::fabs(xl), std::fabs(xr));
            gain_ = 1.0f - (1.0f - gain_) * releaseCoef_;
            if (gain_ * p > ceiling_) gain_ = ceiling_ / p;  // instant attack
            minGain = std::min(minGain, gain_);
            left[n] = std::clamp(xl * gain_, -ceiling_, ceiling_);
            right[n] = std::clamp(xr * gain_, -ceiling_, ceiling_);
        }
        lowerReductionDb(std::min(0.0f, linToDb(minGain)));
    }

private:
    float gain_ = 1.0f, inGain_ = 1.0f, ceiling_ = 1.0f, releaseCoef_ = 0.0f;
};

}  // namespace

std::shared_ptr<FxProcessor> fxbuiltin::makeCompFx(int rate) { return std::make_shared<CompFx>(rate); }
std::shared_ptr<FxProcessor> fxbuiltin::makeDeEssFx(int rate) { return std::make_shared<DeEssFx>(rate); }
std::shared_ptr<FxProcessor> fxbuiltin::makeGateFx(int rate) { return std::make_shared<GateFx>(rate); }
std::shared_ptr<FxProcessor> fxbuiltin::makeLimFx(int rate) { return std::make_shared<LimFx>(rate); }

}  // namespace tavro
