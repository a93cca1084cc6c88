// TD-PSOLA pitch shifter. process() and everything below it run on the audio thread inside
// the tune effect: the rings are sized once by init as powers of two, so every index is a
// mask, and nothing here allocates. shiftChannel runs on a tuned render's job thread.
#include "dsp/pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavro::pitch {

namespace {

constexpr int kBlock = 256;
// Upper bound on the grains laid by one synthesize call, which limits the work on the audio
// thread.
constexpr int kMaxInstantsPerCall = 4096;

float sanitizeRatio(float ratio) {
    // std::clamp would pass NaN on, so non-finite ratios become 1, meaning no shift.
    if (!std::isfinite(ratio)) return 1.0f;
    return std::clamp(ratio, 0.5f, 2.0f);
}

}  // namespace

int shifterLatency(int sampleRate) {
    // Must stay in step with the latency computed in Shifter::init, including the lower limit on
    // the rate.
    const int r = std::max(sampleRate, 8000);
    return hopFor(r) + 2 * maxLagFor(r) + 32;
}

void Shifter::init(int rate, int channelCount) {
    sampleRate = std::max(rate, 8000);
    channels = std::clamp(channelCount, 1, 2);
    maxPeriod = maxLagFor(sampleRate);
    hop = hopFor(sampleRate);
    latency = hop + 2 * maxPeriod + 32;
    // About 4 ms, the grain spacing for unvoiced input: 192 samples at 48000 Hz, never below 16
    // unless maxPeriod is smaller.
    defaultPeriod = std::min(maxPeriod, std::max(16, static_cast<int>(std::lround(0.004 * sampleRate))));
    const int need = hop + 6 * maxPeriod + 608;
    int size = 1;
    while (size < need) size <<= 1;
    mask = size - 1;
    for (int c = 0; c < 2; ++c) {
        input[c].assign(static_cast<size_t>(size), 0.0f);
        output[c].assign(static_cast<size_t>(size), 0.0f);
    }
    weight.assign(static_cast<size_t>(size), 0.0f);
    marks.fill(Mark{});
    grains.fill(Grain{});
    reset();
}

void Shifter::reset() {
    for (int c = 0; c < 2; ++c) {
        std::fill(input[c].begin(), input[c].end(), 0.0f);
        std::fill(output[c].begin(), output[c].end(), 0.0f);
    }
    std::fill(weight.begin(), weight.end(), 0.0f);
    // Old marks and grains stay in their arrays, but zero counts make them unreachable.
    markCount = 0;
    grainCount = 0;
    nextGrainPos = 0.0;
    nextSynthPos = 0.0;
    written = 0;
}

void Shifter::pushMark(int64_t time, float period, float ratio) {
    // The ring keeps the last 256 marks and a new one overwrites the oldest. markCount itself
    // never wraps, so it also gives the age of each mark.
    Mark& m = marks[static_cast<size_t>(markCount & 255)];
    m.time = time;
    m.period = (std::isfinite(period) && period >= 0.0f) ? period : 0.0f;
    m.ratio = sanitizeRatio(ratio);
    ++markCount;
}

void Shifter::markAt(double x, float& period, float& ratio) const {
    period = 0.0f;
    ratio = 1.0f;
    if (markCount == 0) return;
    const int64_t count = std::min<int64_t>(256, markCount);
    const int64_t oldest = markCount - count;
    auto at = [&](int64_t j) -> const Mark& { return marks[static_cast<size_t>(j & 255)]; };
    const Mark& first = at(oldest);
    const Mark& newest = at(markCount - 1);
    if (x < static_cast<double>(first.time)) {
        period = first.period;
        ratio = first.ratio;
        return;
    }
    // Past the newest mark its values are held, so late marks freeze the pitch rather than stop
    // the output.
    if (x >= static_cast<double>(newest.time)) {
        period = newest.period;
        ratio = newest.ratio;
        return;
    }
    // Latest mark with time <= x (exists, and is not the newest).
    int64_t lo = oldest, hi = markCount - 1;  // at(lo).time <= x < at(hi).time
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (static_cast<double>(at(mid).time) <= x)
            lo = mid;
        else
            hi = mid;
    }
    const Mark& A = at(lo);
    const Mark& B = at(lo + 1);
    const double span = static_cast<double>(B.time - A.time);
    const double u = span != 0.0 ? (x - static_cast<double>(A.time)) / span : 0.0;
    ratio = static_cast<float>(A.ratio + (B.ratio - A.ratio) * u);
    // Periods are blended only between two voiced marks, since mixing with 0 would give a false
    // short period. Otherwise the nearer mark decides: from 100 to 0, u = 0.4 gives 100 and u =
    // 0.5 gives 0.
    if (A.period > 0.0f && B.period > 0.0f)
        period = static_cast<float>(A.period + (B.period - A.period) * u);
    else
        period = (span == 0.0 || u < 0.5) ? A.period : B.period;
}

void Shifter::placeGrains(double x) {
    // Lays grain centres along the input, one local period apart, until the next would lie beyond
    // x. The newest grain is then the last one at or before x.
    while (nextGrainPos <= x) {
        float p, r;
        markAt(nextGrainPos, p, r);
        Grain& g = grains[static_cast<size_t>(grainCount & 511)];
        g.pos = nextGrainPos;
        if (p > 0.0f) {
            g.voiced = true;
            // The lower limit keeps the loop advancing; the upper one bounds how far a grain
            // reaches, which processBlock relies on.
            g.period = std::min(static_cast<float>(maxPeriod), std::max(8.0f, p));
        } else {
            g.voiced = false;
            g.period = static_cast<float>(defaultPeriod);
        }
        ++grainCount;
        nextGrainPos += g.period;
    }
}

float Shifter::readInput(int ch, double x) const {
    const double kf = std::floor(x);
    const int64_t k = static_cast<int64_t>(kf);
    if (k < -1) return 0.0f;
    const std::vector<float>& ring = input[ch];
    auto s = [&](int64_t j) { return (j >= 0 && j < written) ? ring[static_cast<size_t>(j & mask)] : 0.0f; };
    const float sk = s(k);
    // There is no right neighbour yet, so the sample is returned without interpolation. Positions
    // before 0 or not yet written read as silence.
    if (k + 1 >= written) return sk;
    const float f = static_cast<float>(x - kf);
    return sk + f * (s(k + 1) - sk);
}

void Shifter::addGrain(const Grain& g, double a, double halfWidth) {
    // The Hann window is never wider than the grain's own period. Raising the pitch narrows it to
    // the output spacing, where neighbouring windows add up to 1.
    const double b = std::min(halfWidth, static_cast<double>(g.period));
    if (!(b > 0.0)) return;
    const int64_t first = static_cast<int64_t>(std::ceil(a - b));
    const int64_t last = static_cast<int64_t>(std::floor(a + b));
    // Moves the window from output time to the grain's place in the input. The offset is usually
    // fractional, hence the interpolating read.
    const double offset = g.pos - a;
    const double scale = std::numbers::pi / b;
    for (int64_t i = first; i <= last; ++i) {
        const float w = static_cast<float>(0.5 + 0.5 * std::cos(scale * (static_cast<double>(i) - a)));
        if (w <= 0.0f) continue;
        const size_t slot = static_cast<size_t>(i & mask);
        const double x = static_cast<double>(i) + offset;
        for (int c = 0; c < channels; ++c) output[c][slot] += w * readInput(c, x);
        weight[slot] += w;
    }
}

void Shifter::synthesize(double x) {
    // Output and input share one time axis, so duration is kept: the walk resumes where the last
    // call stopped and uses the input grain current at each instant.
    double a = nextSynthPos;
    for (int instants = 0; instants < kMaxInstantsPerCall; ++instants) {
        if (a > x) break;
        placeGrains(a);
        float p, r;
        markAt(a, p, r);
        if (grainCount == 0) break;
        const Grain& latest = grains[static_cast<size_t>((grainCount - 1) & 511)];
        if (p > 0.0f) {
            r = std::clamp(r, 0.5f, 2.0f);
            // The output spacing sets the new pitch. With a period of 200, ratio 2 gives a spacing
            // of 100 and uses each grain about twice; ratio 0.5 gives 400 and skips every other
            // grain.
            const double P = static_cast<double>(p) / r;
            addGrain(latest, a, P);
            a += std::max(P, 8.0);
        } else {
            // Unvoiced grains are copied to their own input position, so noise passes unshifted
            // and the ratio is ignored. The small tolerance absorbs rounding when the newest grain
            // already lies at a.
            const double d = latest.pos >= a - 1e-9 ? latest.pos : nextGrainPos;
            // The grain is not due yet; a stays unchanged and the next call tries again.
            if (d > x) break;
            placeGrains(d);
            const Grain g = grains[static_cast<size_t>((grainCount - 1) & 511)];
            addGrain(g, g.pos, g.period);
            a = g.pos + g.period;
        }
        nextSynthPos = a;
    }
    nextSynthPos = a;
}

void Shifter::processBlock(const float* const* in, float* const* out, int offset, int n) {
    const int64_t W = written;
    for (int c = 0; c < channels; ++c) {
        std::vector<float>& ring = input[c];
        const float* src = in[c] + offset;
        for (int k = 0; k < n; ++k) ring[static_cast<size_t>((W + k) & mask)] = src[k];
    }
    // Must precede synthesize, because readInput treats anything from written onwards as silence.
    // All input is also stored before any output is written, so in and out may share buffers.
    written = W + n;
    // A grain reaches back at most maxPeriod, so going this far past the last sample to be emitted
    // completes the whole block. Grains read forward by at most maxPeriod too, which the latency
    // covers with hop + 32 samples to spare.
    synthesize(static_cast<double>(W + n - latency + maxPeriod - 1));
    for (int k = 0; k < n; ++k) {
        const int64_t t = W + k - latency;
        const size_t slot = static_cast<size_t>(t & mask);
        if (t < 0) {
            for (int c = 0; c < channels; ++c) out[c][offset + k] = 0.0f;
        } else {
            const float wsum = weight[slot];
            // Dividing by the summed windows evens out the overlap. The gain stops at 2 so thinly
            // covered samples are not blown up, and it meets 1 / wsum at 0.5 without a step.
            const float g = wsum > 0.5f ? 1.0f / wsum : 2.0f;
            for (int c = 0; c < channels; ++c) out[c][offset + k] = output[c][slot] * g;
        }
        // Slots are reused on the next lap of the ring and addGrain only adds, so each must be
        // zeroed after reading. This includes negative times, where the first grains spill over.
        for (int c = 0; c < channels; ++c) output[c][slot] = 0.0f;
        weight[slot] = 0.0f;
    }
}

void Shifter::process(const float* const* in, float* const* out, int frames) {
    for (int done = 0; done < frames;) {
        // Short blocks bound how much of the rings one step needs, whatever the caller's frame
        // count.
        const int n = std::min(kBlock, frames - done);
        processBlock(in, out, done, n);
        done += n;
    }
}

bool shiftChannel(const float* const* in, int channels, int64_t length, int sampleRate, const Track& track,
                  const std::vector<float>& curve, float* const* out, const ProgressFn& progress) {
    const int ch = std::clamp(channels, 1, 2);
    Shifter sh;
    sh.init(sampleRate, ch);
    const int64_t L = sh.latency;
    const int64_t h = std::max(1, track.hop);
    const size_t hops = track.midi.size();
    if (hops == 0) sh.pushMark(0, 0.0f, 1.0f);

    float inBuf[2][kBlock];
    float outBuf[2][kBlock];
    const float* inPtr[2] = {inBuf[0], inBuf[1]};
    float* outPtr[2] = {outBuf[0], outBuf[1]};

    // The extra L frames of silence push the last real samples out of the shifter.
    const int64_t total = std::max<int64_t>(0, length) + L;
    size_t nextMark = 0;
    int64_t fed = 0;
    int64_t lastReport = 0;
    while (fed < total) {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, total - fed));
        // Marks are pushed until one lies beyond the end of this block, so markAt has a later mark
        // to interpolate towards while the track lasts.
        while (nextMark < hops && static_cast<int64_t>(nextMark) * h <= fed + h + kBlock) {
            const float m = track.midi[nextMark];
            // Note number to period in samples: at 48000 Hz, 69 is 440 Hz or about 109.1 samples,
            // and 57 is twice that.
            const float period =
                m > 0.0f ? static_cast<float>(sampleRate / (440.0 * std::pow(2.0, (m - 69.0) / 12.0))) : 0.0f;
            // Semitones to a frequency ratio: 12 gives 2 and -12 gives 0.5. Hops beyond the end of
            // the curve are not shifted.
            const float ratio =
                nextMark < curve.size() ? static_cast<float>(std::pow(2.0, curve[nextMark] / 12.0)) : 1.0f;
            sh.pushMark(static_cast<int64_t>(nextMark) * h, period, ratio);
            ++nextMark;
        }
        for (int c = 0; c < ch; ++c)
            for (int k = 0; k < n; ++k) {
                const int64_t p = fed + k;
                inBuf[c][k] = p < length ? in[c][p] : 0.0f;
            }
        sh.process(inPtr, outPtr, n);
        for (int k = 0; k < n; ++k) {
            // Drops the first L output frames, which lines the result up with the input.
            const int64_t q = fed + k - L;
            if (q >= 0 && q < length)
                for (int c = 0; c < ch; ++c) out[c][q] = outBuf[c][k];
        }
        fed += n;
        if (progress && fed - lastReport >= 48000) {
            lastReport = fed;
            // Cancelling leaves out filled only up to this point.
            if (!progress(static_cast<float>(fed) / static_cast<float>(total))) return false;
        }
    }
    if (progress) progress(1.0f);
    return true;
}

}  // namespace tavro::pitch
