// The effect base class (smoothing, 32-sample sub-block scheduling, reset protocol,
// gain-reduction meter), the factory of the built-in effects and their latency table.
#include "dsp/fx_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fx_builtin.h"
#include "dsp/tune_fx.h"

namespace tavro {

namespace {
// Runs an effect over audio buffers of any length while moving its parameters in steps of 32
// samples. process calls smoothParams at each sub-block start, which glides the current values
// toward the targets and calls applyParams when something changed; processBlock then does the
// audio. The position in the sub-block carries over between calls, and reset makes the next step
// jump to its targets. Two free functions create an effect by kind number and give its latency
// without creating it.
bool cpuHasAvx() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();  // this may run among the static constructors
    return __builtin_cpu_supports("avx") != 0;
#else
    return false;
#endif
}
}  // namespace

std::atomic<bool> fxWideLanes{cpuHasAvx()};

// smoothCoef is the share of the remaining distance covered per sub-block for a 30 ms time
// constant, about 0.022 at 48000 Hz. It reads fs, so fs must be declared before it in the class.
FxProcessor::FxProcessor(FxKind k, int rate)
    : kind(k),
      sampleRate(std::max(rate, 8000)),
      fs(static_cast<double>(std::max(rate, 8000))),
      smoothCoef(static_cast<float>(1.0 - std::exp(-32.0 / (0.03 * fs)))),
      desc_(&fxDesc(static_cast<int>(k))) {
    std::fill(std::begin(current), std::end(current), 0.0f);
}

FxProcessor::~FxProcessor() = default;

int FxProcessor::latencySamples() const { return 0; }

void FxProcessor::readDelayedDry(float*, float*, int) {}

void FxProcessor::onSubBlock() {}

int FxProcessor::maxBlockFrames() const { return kSubBlock; }

void FxProcessor::reset() {
    // Values jump instead of gliding from the old ones, and position 0 below makes the parameter
    // step run before any audio is processed.
    snap = true;
    settled = false;
    subBlockPos = 0;
    resetState();
}

void FxProcessor::lowerReductionDb(float db) {
    // Keeps the lowest value: -3, -6, then -4 leaves -6. A NaN fails the comparison and is
    // dropped.
    if (db < reductionDb.load(std::memory_order_relaxed)) {
        reductionDb.store(db, std::memory_order_relaxed);
    }
}

void FxProcessor::process(float* left, float* right, int frames, const ParamValues& targets,
                          const double& bpm) {
    const int longest = maxBlockFrames();
    int done = 0;
    bool still = false;
    while (done < frames) {
        if (subBlockPos == 0) {
            still = smoothParams(targets, bpm);
            onSubBlock();
        }
        // Stops at the sub-block's end, so 50 frames run as 32 and 18, and the next call takes 14
        // before parameters move again.
        int n = std::min(frames - done, kSubBlock - subBlockPos);
        // Once the values have settled, an effect that accepts longer blocks gets them, without
        // onSubBlock calls for the sub-blocks inside. A call that begins mid sub-block first
        // finishes it, since still starts false.
        if (still && longest > kSubBlock) n = std::min(frames - done, longest);
        processBlock(left + done, right + done, n);
        subBlockPos = (subBlockPos + n) % kSubBlock;
        done += n;
    }
}

bool FxProcessor::smoothParams(const ParamValues& targets, const double& bpm) {
    const int count = desc_->paramCount;
    // The usual case: nothing moved since the values settled.
    if (settled && !snap && bpm == lastBpm &&
        std::memcmp(targets.data(), settledTargets.data(), sizeof(float) * size_t(count)) == 0)
        return true;
    settled = false;
    float valid[kMaxParams];
    for (int i = 0; i < count; ++i) {
        const ParamDesc& p = desc_->params[i];
        float t = targets[i];
        if (!std::isfinite(t)) t = p.defaultValue;
        valid[i] = std::min(std::max(t, p.minValue), p.maxValue);
    }
    if (snap) {
        for (int i = 0; i < count; ++i) current[i] = valid[i];
        snap = false;
        lastBpm = bpm;
        applyParams(current, bpm);
        settled = bpm == bpm;
        if (settled) settledTargets = targets;
        return settled;
    }
    bool changed = !(bpm == lastBpm);  // a NaN tempo always counts as a change
    for (int i = 0; i < count; ++i) {
        const float target = valid[i];
        float& cur = current[i];
        if (cur == target) continue;
        const ParamDesc& p = desc_->params[i];
        switch (p.kind) {
            case ParamKind::Logarithmic:
                // Covers equal ratios per step: from 1000 to 2000 Hz at 48000 Hz the first step
                // gives about 1015 Hz. The current value must not be 0, which holds once a snap
                // has replaced the constructor's zeros.
                cur = cur * std::pow(target / cur, smoothCoef);
                if (std::fabs(cur / target - 1.0f) < 0.0001f) cur = target;
                break;
            case ParamKind::Choice:
            case ParamKind::Toggle: cur = target; break;
            case ParamKind::Linear:
            default:
                cur = cur + (target - cur) * smoothCoef;
                // The glide only approaches its target, so it lands once within a ten-thousandth
                // of the range (0.0036 dB for a range of 36 dB). Settling needs exact equality.
                if (std::fabs(target - cur) < (p.maxValue - p.minValue) * 0.0001f) cur = target;
                break;
        }
        changed = true;
    }
    lastBpm = bpm;
    if (changed) applyParams(current, bpm);
    settled = bpm == bpm;
    for (int i = 0; i < count && settled; ++i) settled = current[i] == valid[i];
    // Stores the raw targets, as the early exit compares raw bits; limited values would not match
    // an out-of-range target.
    if (settled) settledTargets = targets;
    return settled;
}

std::shared_ptr<FxProcessor> createFx(int kind, int sampleRate) {
    using namespace fxbuiltin;
    switch (kind) {
        case 0: return makeEqFx(sampleRate);
        case 1: return makeCompFx(sampleRate);
        case 2: return makeDeEssFx(sampleRate);
        case 3: return makeGateFx(sampleRate);
        case 4: return makeRevFx(sampleRate);
        case 5: return makeDelayFx(sampleRate);
        case 6: return makeSatFx(sampleRate);
        case 7: return makeLimFx(sampleRate);
        case 8: return makeTuneFx(sampleRate);
        case 9: return makeTpLimFx(sampleRate);
        // Unlike fxDesc there is no clamping: kind 64 and unknown numbers give null, so callers
        // must check.
        default: return nullptr;
    }
}

int fxLatencySamples(int kind, int sampleRate) {
    if (kind == static_cast<int>(FxKind::TpLimiter)) {
        const long lookahead = std::lround(0.002 * static_cast<double>(sampleRate));
        // The look-ahead is at least 8 samples, hence 8 + 11 = 19. At 48000 Hz it is 96, giving
        // 107.
        return lookahead < 8 ? 19 : static_cast<int>(lookahead) + 11;
    }
    if (kind == static_cast<int>(FxKind::Tune)) {
        const double r = static_cast<double>(std::max(sampleRate, 8000));
        const long h = std::max(1L, std::lround(0.005 * r));
        const long m = static_cast<long>(std::ceil(r / 65.0));
        // At 48000 Hz h is 240 and m is 739, so the result is 240 + 1478 + 32 = 1750 samples.
        return static_cast<int>(h + 2 * m + 32);
    }
    return 0;
}

}  // namespace tavro
