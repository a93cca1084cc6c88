// The tune effect. Everything but construction and tuneFxNotes runs on the processing thread
// (audio device or offline render job): rings are powers of two sized in the constructor, so
// processing indexes by mask and allocates nothing.
#include "dsp/tune_fx.h"

#include <algorithm>
#include <cmath>

#include "dsp/pitch_scale.h"

namespace tavro {

namespace {

// Smallest power of two strictly above n.
int powerOfTwoAbove(int n) {
    int size = 1;
    while (size <= n) size <<= 1;
    return size;
}

}  // namespace

TuneFx::TuneFx(int rate) : FxProcessor(FxKind::Tune, rate) {
    // The detector and shifter are initialised first because the window size and latency read
    // below come from them, and every ring length depends on those two values.
    detector.init(sampleRate);
    shifter.init(sampleRate, 2);
    analysisHop = pitch::hopFor(sampleRate);
    analysisSize = detector.windowSize;
    latency = shifter.latency;
    analysisMask = powerOfTwoAbove(analysisHop + analysisSize + 63) - 1;
    // readDelayedDry looks back a whole block plus the latency from the newest frame, so the ring
    // must span both. Rounding up from latency + 4159 leaves room for blocks of at least 4160
    // frames.
    dryMask = powerOfTwoAbove(latency + 4159) - 1;
    analysisRing.assign(static_cast<size_t>(analysisMask) + 1, 0.0f);
    dryLeft.assign(static_cast<size_t>(dryMask) + 1, 0.0f);
    dryRight.assign(static_cast<size_t>(dryMask) + 1, 0.0f);
    analysisWindow.assign(static_cast<size_t>(analysisSize), 0.0f);
    // The scale tables are built on first use; build them here, off the audio thread.
    (void)pitch::scaleMask(1, 0);
}

TuneFx::~TuneFx() = default;

int TuneFx::latencySamples() const { return latency; }

void TuneFx::readDelayedDry(float* left, float* right, int frames) {
    for (int t = 0; t < frames; ++t) {
        // Expects processBlock to have already counted this block in frameCount. With frameCount
        // 1000, 100 frames and a latency of 300, the first frame returned is 600. Negative frames
        // precede the stream and read as silence.
        const int64_t f = frameCount - frames + t - latency;
        if (f < 0) {
            left[t] = 0.0f;
            right[t] = 0.0f;
        } else {
            left[t] = dryLeft[static_cast<size_t>(f & dryMask)];
            right[t] = dryRight[static_cast<size_t>(f & dryMask)];
        }
    }
}

// Clears signal history but keeps the parameters. The shifter restarts together with frameCount
// because its marks are given on that time line.
void TuneFx::resetState() {
    shifter.reset();
    std::fill(analysisRing.begin(), analysisRing.end(), 0.0f);
    std::fill(dryLeft.begin(), dryLeft.end(), 0.0f);
    std::fill(dryRight.begin(), dryRight.end(), 0.0f);
    frameCount = 0;
    wasVoiced = false;
    heldTarget = -1.0f;
    correction = 0.0f;
    detectedNote.store(0.0f, std::memory_order_relaxed);
    targetNote.store(0.0f, std::memory_order_relaxed);
}

void TuneFx::applyParams(const float* values, const double&) {
    using namespace fxparam::tune;
    key = static_cast<int32_t>(std::lround(values[kKey]));
    scale = std::clamp(static_cast<int32_t>(std::lround(values[kScale])), 0, 5);
    const double speedMs = values[kSpeed];
    // One-pole glide applied once per hop, closing about 63% of the gap in speedMs. A 5 ms hop at
    // 50 ms gives 1 - exp(-0.1), about 0.095. The 0.5 ms cut-off also keeps zero out of the
    // division.
    speedCoef =
        speedMs <= 0.5 ? 1.0f : static_cast<float>(1.0 - std::exp(-analysisHop / (speedMs * 0.001 * fs)));
    amount = std::clamp(values[kAmount] / 100.0f, 0.0f, 1.0f);
    mix = std::clamp(values[kMix] / 100.0f, 0.0f, 1.0f);
}

void TuneFx::processBlock(float* left, float* right, int frames) {
    int done = 0;
    while (done < frames) {
        // Chunks stop at hop boundaries, so analysis times do not depend on the block size. With a
        // hop of 240, frameCount 200 and 512 frames, the chunks are 40, 240 and 232.
        const int chunk =
            std::min<int>(frames - done, analysisHop - static_cast<int>(frameCount % analysisHop));
        float* l = left + done;
        float* r = right + done;
        for (int k = 0; k < chunk; ++k) {
            const int64_t n = frameCount + k;
            // The input must be stored before the shifter runs, since it writes its output over
            // the same buffers.
            analysisRing[static_cast<size_t>(n & analysisMask)] = (l[k] + r[k]) * 0.5f;
            dryLeft[static_cast<size_t>(n & dryMask)] = l[k];
            dryRight[static_cast<size_t>(n & dryMask)] = r[k];
        }
        float* io[2] = {l, r};
        shifter.process(io, io, chunk);
        if (mix < 1.0f) {
            for (int k = 0; k < chunk; ++k) {
                // The dry signal is delayed by the latency to line up with the shifted one; before
                // it begins, it counts as zero.
                const int64_t d = frameCount + k - latency;
                if (d < 0) {
                    l[k] *= mix;
                    r[k] *= mix;
                } else {
                    const float dl = dryLeft[static_cast<size_t>(d & dryMask)];
                    const float dr = dryRight[static_cast<size_t>(d & dryMask)];
                    l[k] = dl + (l[k] - dl) * mix;
                    r[k] = dr + (r[k] - dr) * mix;
                }
            }
        }
        frameCount += chunk;
        if (frameCount % analysisHop == 0) analyse();
        done += chunk;
    }
}

void TuneFx::analyse() {
    const int64_t n = frameCount;
    for (int k = 0; k < analysisSize; ++k) {
        const int64_t f = n - analysisSize + k;
        analysisWindow[static_cast<size_t>(k)] =
            f < 0 ? 0.0f : analysisRing[static_cast<size_t>(f & analysisMask)];
    }
    const pitch::PitchResult res = pitch::detectPitch(detector, analysisWindow.data());
    // The result is attributed to the middle of the window, not to its newest frame.
    const int64_t markTime = n - analysisSize / 2;
    if (!res.voiced) {
        // Forgetting the target lets the next voiced hop take the nearest scale note without
        // hysteresis.
        heldTarget = -1.0f;
        detectedNote.store(0.0f, std::memory_order_relaxed);
        targetNote.store(0.0f, std::memory_order_relaxed);
        wasVoiced = false;
        shifter.pushMark(markTime, 0.0f, 1.0f);
        return;
    }
    const float g = static_cast<float>(69.0 + 12.0 * std::log2(static_cast<double>(res.f0) / 440.0));
    const float s = pitch::snapToScale(g, key, scale);
    // A new note must be closer than the held one by more than 0.15 semitones. Holding 60 with 61
    // as the candidate, 60.55 stays (0.55 - 0.45 = 0.10) and 60.60 switches (0.20).
    if (heldTarget < 0.0f || (s != heldTarget && std::fabs(g - heldTarget) - std::fabs(g - s) > 0.15f))
        heldTarget = s;
    float c = std::clamp((heldTarget - g) * amount, -12.0f, 12.0f);
    // After an unvoiced hop a gliding correction starts from zero, while an instant one applies in
    // full at once. Heading for -0.4 with a coefficient of 0.095, the first two hops give 0 and
    // -0.038.
    if (wasVoiced)
        c = correction + (c - correction) * speedCoef;
    else if (speedCoef < 1.0f)
        c = 0.0f;
    correction = c;
    const float ratio = static_cast<float>(std::pow(2.0, c / 12.0));
    detectedNote.store(g, std::memory_order_relaxed);
    targetNote.store(heldTarget, std::memory_order_relaxed);
    wasVoiced = true;
    shifter.pushMark(markTime, res.period, ratio);
}

std::shared_ptr<FxProcessor> makeTuneFx(int sampleRate) { return std::make_shared<TuneFx>(sampleRate); }

bool tuneFxNotes(const FxProcessor* effect, float& detected, float& target) {
    // The cast yields null both for a null effect and for another kind, so one test covers both.
    const TuneFx* tune = dynamic_cast<const TuneFx*>(effect);
    if (tune == nullptr) return false;
    // Each load is atomic on its own, so the two notes may come from different hops.
    detected = tune->detectedNote.load(std::memory_order_relaxed);
    target = tune->targetNote.load(std::memory_order_relaxed);
    return true;
}

}  // namespace tavro
