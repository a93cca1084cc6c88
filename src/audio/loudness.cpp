// Sample peak, RMS, true peak and BS.1770 integrated loudness of a buffer, all in double
// precision.
#include "audio/loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavro {

namespace {

using Biquad = LoudnessBiquad;

// K-weighting stage 1: the high-shelf pre-filter, derived for rate fs.
Biquad shelvingFilter(double fs) {
    const double f0 = 1681.974450955533;
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double K = std::tan(std::numbers::pi * f0 / fs);
    const double a0 = 1.0 + K / Q + K * K;
    Biquad f;
    f.b0 = (Vh + Vb * K / Q + K * K) / a0;
    f.b1 = 2.0 * (K * K - Vh) / a0;
    f.b2 = (Vh - Vb * K / Q + K * K) / a0;
    f.a1 = 2.0 * (K * K - 1.0) / a0;
    f.a2 = (1.0 - K / Q + K * K) / a0;
    return f;
}

// K-weighting stage 2: the RLB high-pass (numerator 1, -2, 1).
Biquad highPassFilter(double fs) {
    const double f0 = 38.13547087602444;
    const double Q = 0.5003270373238773;
    const double K = std::tan(std::numbers::pi * f0 / fs);
    const double a0 = 1.0 + K / Q + K * K;
    Biquad f;
    f.b0 = 1.0;
    f.b1 = -2.0;
    f.b2 = 1.0;
    f.a1 = 2.0 * (K * K - 1.0) / a0;
    f.a2 = (1.0 - K / Q + K * K) / a0;
    return f;
}

double blockLoudness(double z) { return -0.691 + 10.0 * std::log10(z); }

double peakToDb(double b) { return b > 1e-10 ? 20.0 * std::log10(b) : -200.0; }

}  // namespace

LoudnessReport measureLoudness(const AudioBuffer& buffer) {
    LoudnessReport r;
    r.hasNonFinite = buffer.hasNonFinite();
    double sum = 0.0;
    double peak = 0.0;
    uint64_t n = 0;
    for (const auto& ch : buffer.channels) {
        const size_t frames = std::min(ch.size(), static_cast<size_t>(std::max<int64_t>(buffer.frames, 0)));
        for (size_t i = 0; i < frames; ++i) {
            const float s = ch[i];
            if (std::isfinite(s)) {
                const double v = s;
                sum += v * v;
                peak = std::max(peak, std::fabs(v));
            }
        }
        n += frames;
    }
    if (peak > 1e-10) {
        r.samplePeakDb = 20.0 * std::log10(peak);
        r.silent = r.samplePeakDb < -120.0;
    }
    if (n > 0) {
        const double rms = std::sqrt(sum / static_cast<double>(n));
        if (rms > 1e-10) r.rmsDb = 20.0 * std::log10(rms);
    }
    if (!r.hasNonFinite) {
        r.truePeakDb = truePeak(buffer);
        r.lufs = integratedLoudness(buffer);
    }
    return r;
}

namespace {

#if defined(__SSE2__)
// Two consecutive floats from any address (samples are only 4-byte aligned) into the low
// half of a register, the high half zero; through the unaligned 64-bit load, so no 8-byte
// alignment is assumed.
inline __m128 loadTwoFloats(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
#endif

// Largest magnitude of the sample and of the three interpolated points after it, for frame
// n of a channel, with the taps that fall outside [0, frames) left out.
double edgePeak(const float* x, int64_t n, int64_t frames, const double (&taps)[3][24], double b) {
    b = std::max(b, std::fabs(static_cast<double>(x[n])));
    const int64_t jLo = std::max<int64_t>(-11, -n);
    const int64_t jHi = std::min<int64_t>(12, frames - 1 - n);
    double y0 = 0.0, y1 = 0.0, y2 = 0.0;
    for (int64_t j = jLo; j <= jHi; ++j) {
        const double v = x[n + j];
        const size_t t = static_cast<size_t>(j + 11);
        y0 += v * taps[0][t];
        y1 += v * taps[1][t];
        y2 += v * taps[2][t];
    }
    return std::max({b, std::fabs(y0), std::fabs(y1), std::fabs(y2)});
}

double truePeakFrames(const float* x, int64_t frames, int64_t from, int64_t to, const double (&taps)[3][24],
                      double b) {
    // Taps j = -11 .. 12 read x[n + j]; samples outside the buffer are 0. Frames whose taps
    // all fall inside are done two at a time, each lane adding its products in the same
    // order as the edge frames, so the figure is the same to the bit.
    const int64_t innerFirst = 11;
    const int64_t innerLast = frames - 13;  // last n with n + 12 < frames
    int64_t n = from;
    for (; n < std::min(innerFirst, to); ++n) b = edgePeak(x, n, frames, taps, b);
#if defined(__SSE2__)
    const int64_t pairsEnd = std::min(innerLast, to - 1);  // last n whose pair (n, n + 1) is done here
    if (n + 1 <= pairsEnd) {
        const __m128d signMask = _mm_set1_pd(-0.0);
        __m128d peak = _mm_set1_pd(b);
        for (; n + 1 <= pairsEnd; n += 2) {
            __m128d y0 = _mm_setzero_pd(), y1 = _mm_setzero_pd(), y2 = _mm_setzero_pd();
            const float* p = x + n - 11;
            for (int t = 0; t < 24; ++t) {
                const __m128d v = _mm_cvtps_pd(loadTwoFloats(p + t));
                y0 = _mm_add_pd(y0, _mm_mul_pd(v, _mm_set1_pd(taps[0][t])));
                y1 = _mm_add_pd(y1, _mm_mul_pd(v, _mm_set1_pd(taps[1][t])));
                y2 = _mm_add_pd(y2, _mm_mul_pd(v, _mm_set1_pd(taps[2][t])));
            }
            const __m128d s = _mm_cvtps_pd(loadTwoFloats(x + n));
            // max(candidate, peak) keeps the peak when the candidate is not a number.
            peak = _mm_max_pd(_mm_andnot_pd(signMask, s), peak);
            peak = _mm_max_pd(_mm_andnot_pd(signMask, y0), peak);
            peak = _mm_max_pd(_mm_andnot_pd(signMask, y1), peak);
            peak = _mm_max_pd(_mm_andnot_pd(signMask, y2), peak);
        }
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, peak);
        b = std::max({b, lanes[0], lanes[1]});
    }
#endif
    for (; n < to; ++n) b = edgePeak(x, n, frames, taps, b);
    return b;
}

}  // namespace

double truePeak(const AudioBuffer& buffer) {
    if (buffer.channels.empty() || buffer.frames <= 0) return -200.0;
    double taps[3][24];
    designTruePeakTaps(taps);
    double b = 0.0;
    for (const auto& ch : buffer.channels) {
        const int64_t frames = std::min<int64_t>(buffer.frames, static_cast<int64_t>(ch.size()));
        b = truePeakFrames(ch.data(), frames, 0, frames, taps, b);
    }
    return peakToDb(b);
}

KWeightedPower::KWeightedPower(const AudioBuffer& buffer) : buffer_(&buffer) {
    if (buffer.channels.empty() || buffer.frames <= 0 || buffer.sampleRate == 0) return;
    const double fs = buffer.sampleRate;
    frames_ = buffer.frames;
    blockLen_ = static_cast<int64_t>(std::round(0.4 * fs));
    hop_ = static_cast<int64_t>(std::round(0.1 * fs));
    if (blockLen_ <= 0 || hop_ <= 0 || frames_ < blockLen_) return;
    for (const auto& ch : buffer.channels)
        if (static_cast<int64_t>(ch.size()) < frames_) return;
    pre_ = shelvingFilter(fs);
    hp_ = highPassFilter(fs);
    state_.assign(buffer.channels.size(), KWeightState{});
    const size_t blockCount = static_cast<size_t>((frames_ - blockLen_) / hop_ + 1);
    atStart_.assign(blockCount, 0.0);
    atEnd_.assign(blockCount, 0.0);
    measurable_ = true;
}

namespace {

// One frame of one channel through both K-weighting stages (transposed direct form II);
// the squared output.
inline double kWeighted(double x, const LoudnessBiquad& pre, const LoudnessBiquad& hp, KWeightState& st) {
    const double y = pre.b0 * x + st.s1a;
    st.s1a = pre.b1 * x - pre.a1 * y + st.s2a;
    st.s2a = pre.b2 * x - pre.a2 * y;
    const double z = hp.b0 * y + st.s1b;
    st.s1b = hp.b1 * y - hp.a1 * z + st.s2b;
    st.s2b = hp.b2 * y - hp.a2 * z;
    return z * z;
}

// Frames [from, to) of `count` channels (N of them when N > 0) added to the running sum of
// the squared outputs, frame by frame; the states and coefficients are held in locals for
// the run, the operations those of one frame at a time.
template <size_t N>
double kWeightedRun(const float* const* x, size_t count, KWeightState* states, LoudnessBiquad pre, LoudnessBiquad hp,
                    int64_t from, int64_t to, double running) {
    const size_t channels = N > 0 ? N : count;
    KWeightState local[N > 0 ? N : 1];
    KWeightState* st = N > 0 ? local : states;
    if (N > 0)
        for (size_t c = 0; c < channels; ++c) local[c] = states[c];
    for (int64_t i = from; i < to; ++i) {
        double framePower = 0.0;
        for (size_t c = 0; c < channels; ++c) framePower += kWeighted(double(x[c][i]), pre, hp, st[c]);
        running += framePower;
    }
    if (N > 0)
        for (size_t c = 0; c < channels; ++c) states[c] = local[c];
    return running;
}

}  // namespace

void KWeightedPower::add(int64_t upTo) {
    if (!measurable_) return;
    upTo = std::min(upTo, frames_);
    // K-weight every channel (each filter chain starting from rest) frame by frame and
    // keep the running sum of the squared outputs of all channels. A block [k hop,
    // k hop + blockLen) needs that sum only at its two ends, so only those are kept.
    const size_t blockCount = atStart_.size();
    const size_t channelCount = state_.size();
    std::vector<const float*> x(channelCount);
    for (size_t c = 0; c < channelCount; ++c) x[c] = buffer_->channels[c].data();
    for (int64_t i = done_;;) {
        while (nextStart_ < blockCount && static_cast<int64_t>(nextStart_) * hop_ == i)
            atStart_[nextStart_++] = running_;
        while (nextEnd_ < blockCount && blockLen_ + static_cast<int64_t>(nextEnd_) * hop_ == i)
            atEnd_[nextEnd_++] = running_;
        if (i >= upTo) break;
        // The frames up to the next block end, the next block start or upTo, whichever comes first.
        int64_t to = upTo;
        if (nextStart_ < blockCount) to = std::min(to, static_cast<int64_t>(nextStart_) * hop_);
        if (nextEnd_ < blockCount) to = std::min(to, blockLen_ + static_cast<int64_t>(nextEnd_) * hop_);
        switch (channelCount) {
            case 1: running_ = kWeightedRun<1>(x.data(), 1, state_.data(), pre_, hp_, i, to, running_); break;
            case 2: running_ = kWeightedRun<2>(x.data(), 2, state_.data(), pre_, hp_, i, to, running_); break;
            default:
                running_ = kWeightedRun<0>(x.data(), channelCount, state_.data(), pre_, hp_, i, to, running_);
                break;
        }
        i = to;
    }
    done_ = std::max(done_, upTo);
}

double KWeightedPower::integratedLoudness() const {
    if (!measurable_ || done_ < frames_) return -200.0;
    const size_t blockCount = atStart_.size();
    std::vector<double> blocks(blockCount);
    for (size_t k = 0; k < blockCount; ++k)
        blocks[k] = (atEnd_[k] - atStart_[k]) / static_cast<double>(blockLen_);

    double absSum = 0.0;
    size_t absCount = 0;
    for (double z : blocks)
        if (z > 0.0 && blockLoudness(z) > -70.0) {
            absSum += z;
            ++absCount;
        }
    if (absCount == 0) return -200.0;
    const double relative = blockLoudness(absSum / static_cast<double>(absCount)) - 10.0;

    double sum = 0.0;
    size_t count = 0;
    for (double z : blocks)
        if (z > 0.0) {
            const double l = blockLoudness(z);
            if (l > -70.0 && l > relative) {
                sum += z;
                ++count;
            }
        }
    if (count == 0) return -200.0;
    return blockLoudness(sum / static_cast<double>(count));
}

double integratedLoudness(const AudioBuffer& buffer) {
    KWeightedPower power(buffer);
    power.add(buffer.frames);
    return power.integratedLoudness();
}

LoudnessMeter::LoudnessMeter(const AudioBuffer& buffer) : buffer_(&buffer), power_(buffer) {
    designTruePeakTaps(taps_);
    const size_t channels = buffer.channels.size();
    frames_ = std::max<int64_t>(buffer.frames, 0);
    for (size_t c = 0; c < channels; ++c)
        channelFrames_.push_back(std::min<int64_t>(frames_, static_cast<int64_t>(buffer.channels[c].size())));
    truePeakDone_.assign(channels, 0);
    truePeak_.assign(channels, 0.0);
}

int64_t LoudnessMeter::truePeakEnd(int64_t arrived) const {
    if (arrived >= frames_) return frames_;
    // The interpolation at frame n reads up to n + 12; the pairs of the one-pass scan start
    // at frame 11, so a piece ends where a pair would.
    int64_t to = arrived - 12;
    if (to > 11 && (to - 11) % 2 != 0) --to;
    return std::max<int64_t>(to, 0);
}

int64_t LoudnessMeter::truePeakBound(int64_t frame) const {
    // Where a pair of the one-pass scan starts, as truePeakEnd.
    const int64_t bound = frame > 11 && (frame - 11) % 2 != 0 ? frame - 1 : frame;
    return std::clamp<int64_t>(bound, 0, frames_);
}

double LoudnessMeter::truePeakPiece(size_t channel, int64_t from, int64_t to) const {
    const int64_t frames = channelFrames_[channel];
    to = std::min(to, frames);
    if (to <= from) return 0.0;
    return truePeakFrames(buffer_->channels[channel].data(), frames, from, to, taps_, 0.0);
}

void LoudnessMeter::addTruePeakPieces(size_t channel, int64_t to, double peak) {
    int64_t& done = truePeakDone_[channel];
    if (std::min(to, frames_) <= done) return;
    // Every figure is a magnitude of finite samples (else the true peak is not reported), so the
    // largest one does not depend on the order the frames were measured in.
    truePeak_[channel] = std::max(truePeak_[channel], peak);
    done = std::min(to, frames_);
}

void LoudnessMeter::addSamples(int64_t upTo) {
    upTo = std::min(upTo, frames_);
    if (upTo <= samplesDone_) return;
    for (size_t c = 0; c < buffer_->channels.size(); ++c) {
        const float* x = buffer_->channels[c].data();
        const int64_t end = std::min(upTo, channelFrames_[c]);
        double peak = peak_;
        double sum = sum0_;
        for (int64_t i = samplesDone_; i < end; ++i) {
            const float s = x[i];
            if (std::isfinite(s)) {
                const double v = s;
                if (c == 0) sum += v * v;
                peak = std::max(peak, std::fabs(v));
            } else {
                nonFinite_ = true;
            }
        }
        peak_ = peak;
        if (c == 0) sum0_ = sum;
    }
    samplesDone_ = upTo;
}

void LoudnessMeter::addTruePeak(int64_t upTo) {
    for (size_t c = 0; c < channelFrames_.size(); ++c) addTruePeak(c, upTo);
}

void LoudnessMeter::addTruePeak(size_t channel, int64_t upTo) {
    const int64_t to = std::min(upTo, frames_);
    int64_t& done = truePeakDone_[channel];
    if (to <= done) return;
    const int64_t frames = channelFrames_[channel];
    truePeak_[channel] = truePeakFrames(buffer_->channels[channel].data(), frames, done, std::min(to, frames), taps_,
                                        truePeak_[channel]);
    done = to;
}

LoudnessReport LoudnessMeter::finish() {
    addSamples(frames_);
    addTruePeak(frames_);
    power_.add(frames_);
    LoudnessReport r;
    // Past the first channel the sum of squares carries on from the one before, in the
    // one-pass order (channel by channel), so it can only be added once the first is done.
    double sum = sum0_;
    uint64_t n = buffer_->channels.empty() ? 0 : static_cast<uint64_t>(channelFrames_[0]);
    for (size_t c = 1; c < buffer_->channels.size(); ++c) {
        const float* x = buffer_->channels[c].data();
        for (int64_t i = 0; i < channelFrames_[c]; ++i) {
            const float s = x[i];
            if (std::isfinite(s)) {
                const double v = s;
                sum += v * v;
            }
        }
        n += static_cast<uint64_t>(channelFrames_[c]);
    }
    // A non-finite sample past a channel's measured frames still counts, as in the buffer's own check.
    r.hasNonFinite = nonFinite_ || tailHasNonFinite();
    if (peak_ > 1e-10) {
        r.samplePeakDb = 20.0 * std::log10(peak_);
        r.silent = r.samplePeakDb < -120.0;
    }
    if (n > 0) {
        const double rms = std::sqrt(sum / static_cast<double>(n));
        if (rms > 1e-10) r.rmsDb = 20.0 * std::log10(rms);
    }
    if (!r.hasNonFinite) {
        // The largest of the channels' peaks is the one-pass scan's, which runs on from
        // channel to channel.
        double b = 0.0;
        for (double p : truePeak_) b = std::max(b, p);
        r.truePeakDb = (buffer_->channels.empty() || buffer_->frames <= 0) ? -200.0 : peakToDb(b);
        r.lufs = power_.integratedLoudness();
    }
    return r;
}

bool LoudnessMeter::tailHasNonFinite() const {
    for (size_t c = 0; c < buffer_->channels.size(); ++c) {
        const auto& ch = buffer_->channels[c];
        for (size_t i = static_cast<size_t>(channelFrames_[c]); i < ch.size(); ++i)
            if (!std::isfinite(ch[i])) return true;
    }
    return false;
}

}  // namespace tavro
