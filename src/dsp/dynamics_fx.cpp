// The level-control effects: compressor (kind 1), de-esser (kind 2), noise gate (kind 3)
// and sample-peak limiter (kind 7). All have zero latency, link both channels through one
// detector and one gain, and report their deepest gain change per block through
// reductionDb. Processing runs on the audio thread (or an offline render job) and
// allocates nothing.
#include <algorithm>
#include <cmath>

#include "dsp/fast_math.h"
#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"

namespace tavro {

namespace {

using fxdsp::dbToLin;
using fxdsp::fastDbToLin;
using fxdsp::fastLinToDb;
using fxdsp::linToDb;
using fxdsp::timeCoef;

// The detectors below run in passes over a sub-block (at most 32 frames): the serial
// steps (peak envelope, attack/release smoothing, gate state) stay sample by sample, and
// the level conversions between them run as plain loops over the block on vector lanes,
// with the fast log and exp (within 1e-4 dB of the library).
constexpr int kPass = FxProcessor::kSubBlock;

// The compressor's passes that run on vector lanes, built for 256-bit lanes and the
// baseline (the same bits).

// Louder channel's magnitude per frame.
TAVRO_VECTOR_CLONES void peaksOf(const float* left, const float* right, float* peak, int frames) {
    for (int n = 0; n < frames; ++n) peak[n] = std::max(std::fabs(left[n]), std::fabs(right[n]));
}

// The static curve: the wanted gain change in dB for each envelope level.
TAVRO_VECTOR_CLONES void compCurve(const float* level, float* target, int frames, float threshold,
                                   float slope, float knee) {
    if (knee > 0.0f) {
        const float halfKnee = knee / 2.0f, twoKnee = 2.0f * knee;
        for (int n = 0; n < frames; ++n) {
            const float over = fastLinToDb(level[n]) - threshold;
            const float t = over + halfKnee;
            const float soft = slope * t * t / twoKnee;
            const float hard = over > 0.0f ? slope * over : 0.0f;
            target[n] = knee >= 2.0f * std::fabs(over) ? soft : hard;
        }
    } else {
        for (int n = 0; n < frames; ++n) {
            const float over = fastLinToDb(level[n]) - threshold;
            target[n] = over > 0.0f ? slope * over : 0.0f;
        }
    }
}

// Both channels times wet x 10^(gain / 20) + dry, the gain in dB per frame.
TAVRO_VECTOR_CLONES void applyGainDb(float* left, float* right, const float* gainDb, int frames,
                                     float wetGain, float dry) {
    for (int n = 0; n < frames; ++n) {
        const float g = wetGain * fastDbToLin(gainDb[n]) + dry;
        left[n] *= g;
        right[n] *= g;
    }
}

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
        // Envelope level under which the curve asks for no gain change (a hair below the
        // knee's lower end, or the threshold with a hard knee).
        quietBelow_ = dbToLin(threshold_ - (knee_ > 0.0f ? knee_ / 2.0f : 0.0f) - 0.01f);
    }

    // Every step works sample by sample and the passes' shortcuts (no log below the knee,
    // one conversion while the gain holds) give the values the full passes would, so
    // settled blocks run whole, in passes of up to kChunk frames.
    int maxBlockFrames() const override { return 1 << 20; }

    void processBlock(float* left, float* right, int frames) override {
        for (int done = 0; done < frames; done += kChunk)
            processChunk(left + done, right + done, std::min(kChunk, frames - done));
    }

private:
    static constexpr int kChunk = 256;
    static constexpr int kSegment = 32;

    void processChunk(float* left, float* right, int frames) {
        float level[kChunk], target[kChunk];
        // Peak envelope of the louder channel: the peaks on vector lanes, then the serial
        // decay-and-hold step. The chunk goes in segments, and each segment's envelope runs
        // in the same loop as the previous segment's attack and release: two independent
        // serial chains side by side.
        peaksOf(left, right, level, frames);
        const float peakDecay = peakDecay_;
        float env = env_, envMax = 0.0f;
        const int first = std::min(kSegment, frames);
        for (int n = 0; n < first; ++n) {
            env = std::max(env * peakDecay, level[n]);
            level[n] = env;
            envMax = std::max(envMax, env);
        }
        wantedGain(level, target, first, envMax);
        float gainDb = gainDb_, minGain = 0.0f;
        bool still = true;
        for (int a = 0; a < frames; a += kSegment) {
            const int count = std::min(kSegment, frames - a);
            const int b = a + count, nextCount = std::min(kSegment, frames - b);
            envMax = 0.0f;
            for (int i = 0; i < count; ++i) {
                if (i < nextCount) {  // the next segment's envelope
                    env = std::max(env * peakDecay, level[b + i]);
                    level[b + i] = env;
                    envMax = std::max(envMax, env);
                }
                // Attack and release towards the wanted gain.
                const int n = a + i;
                const float k = target[n] < gainDb ? attackCoef_ : releaseCoef_;
                const float next = target[n] * (1.0f - k) + gainDb * k;
                still = still && next == gainDb;
                gainDb = next;
                level[n] = gainDb;
                minGain = std::min(minGain, gainDb);
            }
            if (nextCount > 0) wantedGain(level + b, target + b, nextCount, envMax);
        }
        env_ = env;
        // The gain itself; one conversion for the block while it holds still (nothing to
        // do when that gives exactly 1).
        const float wetGain = mix_ * makeup_, dry = 1.0f - mix_;
        if (still) {
            const float g = wetGain * fastDbToLin(gainDb) + dry;
            if (g != 1.0f) {
                for (int n = 0; n < frames; ++n) {
                    left[n] *= g;
                    right[n] *= g;
                }
            }
        } else {
            applyGainDb(left, right, level, frames, wetGain, dry);
        }
        env_ = fxdsp::flush(env_);
        gainDb_ = fxdsp::flush(gainDb);
        lowerReductionDb(minGain);
    }

    // The static curve in dB for `frames` envelope levels whose largest is `envMax`. Below
    // the knee's lower end nothing is wanted: the log pass is skipped when every level
    // stays there.
    void wantedGain(const float* level, float* target, int frames, float envMax) const {
        if (envMax < quietBelow_)
            std::fill(target, target + frames, 0.0f);
        else
            compCurve(level, target, frames, threshold_, slope_, knee_);
    }

    float quietBelow_ = 0.0f;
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
        float sideL[kPass], sideR[kPass], level[kPass];
        // Side-chain high-pass and its peak envelope.
        float env = env_;
        for (int n = 0; n < frames; ++n) {
            const double sL = side_.run(0, left[n]);
            const double sR = side_.run(1, right[n]);
            sideL[n] = static_cast<float>(sL);
            sideR[n] = static_cast<float>(sR);
            env = std::max(env * detDecay_, static_cast<float>(std::max(std::fabs(sL), std::fabs(sR))));
            level[n] = env;
        }
        env_ = env;
        for (int n = 0; n < frames; ++n) level[n] = fastLinToDb(level[n]) - threshold_;
        // Attack and release of the gain reduction.
        float grDb = grDb_, minGr = 0.0f;
        for (int n = 0; n < frames; ++n) {
            const float over = level[n];
            const float target = over > 0.0f ? -std::min(over, range_) : 0.0f;
            const float k = target < grDb ? attackCoef_ : releaseCoef_;
            grDb = target * (1.0f - k) + grDb * k;
            level[n] = grDb;
            minGr = std::min(minGr, grDb);
        }
        grDb_ = grDb;
        if (listen_) {
            std::copy(sideL, sideL + frames, left);
            std::copy(sideR, sideR + frames, right);
        } else if (!split_) {
            for (int n = 0; n < frames; ++n) {
                const float g = fastDbToLin(level[n]);
                left[n] *= g;
                right[n] *= g;
            }
        } else if (shelfDb_ != 0.0f) {
            for (int n = 0; n < frames; ++n) {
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
        float levelDb[kPass];
        float env = env_;
        for (int n = 0; n < frames; ++n) {
            env = std::max(env * peakDecay_, std::max(std::fabs(left[n]), std::fabs(right[n])));
            levelDb[n] = env;
        }
        env_ = env;
        for (int n = 0; n < frames; ++n) levelDb[n] = fastLinToDb(levelDb[n]);
        float minGain = 1.0f;
        for (int n = 0; n < frames; ++n) {
            const float e = levelDb[n];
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
