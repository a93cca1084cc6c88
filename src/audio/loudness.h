// Level measurement of finished audio: sample peak, true peak by 4x oversampling, RMS and
// integrated loudness after ITU-R BS.1770 (K-weighting, absolute and relative gating).
// Pure computations; they run on job threads or the UI thread. -200 means not measured.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/true_peak_taps.h"

namespace tavro {

struct LoudnessReport {
    double samplePeakDb = -200.0;
    double truePeakDb = -200.0;
    double rmsDb = -200.0;
    double lufs = -200.0;
    bool hasNonFinite = false;
    bool silent = true;
};

LoudnessReport measureLoudness(const AudioBuffer& buffer);
// Integrated loudness in LUFS with every channel weighted 1; -200 when not measurable.
double integratedLoudness(const AudioBuffer& buffer);
// Largest of the samples and of their interpolated values at +0.25, +0.5 and +0.75, in dBTP.
double truePeak(const AudioBuffer& buffer);

struct LoudnessBiquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
// The two transposed direct form II states of one biquad each, of one channel's K-weighting.
struct KWeightState {
    double s1a = 0, s2a = 0, s1b = 0, s2b = 0;
};

// The K-weighted power of integratedLoudness taken frame by frame as the frames arrive:
// every channel's filters run on from the frame before, so the figure is the one-pass one.
class KWeightedPower {
public:
    // The buffer's sample rate and final frame count; its samples are read by add().
    explicit KWeightedPower(const AudioBuffer& buffer);
    // Frames [done, upTo) have arrived; in frame order.
    void add(int64_t upTo);
    // LUFS once every frame was added; -200 when not measurable (or not complete).
    double integratedLoudness() const;

private:
    const AudioBuffer* buffer_;
    bool measurable_ = false;
    int64_t frames_ = 0, blockLen_ = 0, hop_ = 0, done_ = 0;
    LoudnessBiquad pre_, hp_;
    std::vector<KWeightState> state_;
    std::vector<double> atStart_, atEnd_;  // running sums at each block's two ends
    size_t nextStart_ = 0, nextEnd_ = 0;   // next block whose start / end sum is wanted
    double running_ = 0.0;
};

// measureLoudness of a buffer that is still being filled, fed in pieces as its frames
// arrive: the same figures to the bit as measureLoudness of the finished buffer. The buffer
// (its final frame count and channel arrays) stays in place while fed. The three parts may
// be fed from different threads as long as each one is fed by one thread at a time, and
// finish() runs after all of them.
class LoudnessMeter {
public:
    explicit LoudnessMeter(const AudioBuffer& buffer);
    int64_t frames() const { return frames_; }
    // Sample peak, the first channel's sum of squares and the non-finite flag of frames up to upTo.
    void addSamples(int64_t upTo);
    // The true peak of frames up to upTo, of every channel or of one; a piece must end at
    // truePeakEnd() of what arrived. Each channel may be fed from a thread of its own.
    void addTruePeak(int64_t upTo);
    void addTruePeak(size_t channel, int64_t upTo);
    size_t channels() const { return channelFrames_.size(); }
    int64_t truePeakEnd(int64_t arrived) const;
    // The true peak of a finished buffer in time pieces measured side by side: the figure of
    // one channel's frames [from, to), read from the buffer alone (any thread, the meter
    // unchanged), each bound but the channel's last frame a truePeakBound; then the
    // channel's frames from where its measure stood up to `to` taken in as measured with
    // the largest of those pieces' figures.
    int64_t truePeakBound(int64_t frame) const;
    double truePeakPiece(size_t channel, int64_t from, int64_t to) const;
    void addTruePeakPieces(size_t channel, int64_t to, double peak);
    // The K-weighted power of frames up to upTo.
    void addPower(int64_t upTo) { power_.add(upTo); }
    // Measures what was not fed yet, then the report.
    LoudnessReport finish();

private:
    bool tailHasNonFinite() const;
    const AudioBuffer* buffer_;
    KWeightedPower power_;
    double taps_[3][24];
    int64_t frames_ = 0;
    std::vector<int64_t> channelFrames_;
    int64_t samplesDone_ = 0;
    std::vector<int64_t> truePeakDone_;  // per channel
    std::vector<double> truePeak_;       // per channel
    double peak_ = 0.0, sum0_ = 0.0;
    bool nonFinite_ = false;
};

}  // namespace tavro
