// Sample-rate conversion of imported audio: a linear-phase windowed-sinc (Kaiser) polyphase
// converter for any pair of rates, used by the decoder after it has read a file at the file's
// own rate. Immutable once built, so one converter serves every channel of a file; runs on
// the decoding job's thread.
//  - Passband flat (within 0.01 dB) up to 0.91 of the lower of the two Nyquist frequencies,
//    stopband from that Nyquist frequency on, at least 115 dB down: images of an upsampled
//    signal and aliases of a downsampled one stay below -110 dB.
//  - Time-aligned: output frame k is the input's value at time k / outRate (no delay).
//  - Samples outside the input count as zeros.
//  - Where the reduced ratio has few phases each phase has its own exact filter; otherwise a
//    table of kFinePhases phases is interpolated linearly between neighbouring phases.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro {

class Resampler {
public:
    Resampler(uint32_t inRate, uint32_t outRate);

    uint32_t inRate() const { return inRate_; }
    uint32_t outRate() const { return outRate_; }
    // Filter length in input samples (each output sample reads this many).
    int taps() const { return taps_; }
    // True when every output phase has its own exact filter.
    bool exactPhases() const { return exact_; }

    // Output frames [first, first + count) of `input` (inFrames samples of one channel)
    // into out[0 .. count).
    void process(const float* input, int64_t inFrames, int64_t first, int64_t count, float* out) const;

    // Phases of the interpolated table used where the ratio has more phases than
    // kMaxExactPhases.
    static constexpr int kFinePhases = 1024;
    static constexpr int kMaxExactPhases = 2048;
    // Limits for rates no real file has (a damaged header claiming hundreds of megahertz):
    // the filter is cut to kMaxTaps and the fine table thinned so that it stays within
    // kMaxTableFloats coefficients; ordinary rate pairs are far inside both.
    static constexpr int kMaxTaps = 1 << 16;
    static constexpr int64_t kMaxTableFloats = int64_t{1} << 22;

private:
    uint32_t inRate_ = 0, outRate_ = 0;
    int64_t step_ = 1;    // input samples per output sample = step_ / phases_ (reduced)
    int64_t phases_ = 1;  // denominator of the output times in input samples
    int half_ = 0;        // taps on each side of the output time
    int taps_ = 0;        // 2 * half_, rounded up to a multiple of 8 (padding coefficients are 0)
    bool exact_ = true;
    int64_t fine_ = kFinePhases;  // phases of the interpolated table
    std::vector<float> table_;    // rows of taps_ coefficients, one row per phase (+1 when fine)
};

}  // namespace tavro
