// Our own FLAC encoder: one block of interleaved 16- or 24-bit integer samples (mono or
// stereo) becomes one FLAC frame. For every block it picks the stereo decorrelation mode and
// for every channel the subframe coding (CONSTANT, VERBATIM or FIXED with Rice-coded
// residuals) of the smallest exact bit count among the candidates it tries; no LPC, no
// wasted bits, no escape codes, fixed block size. It keeps the figures the STREAMINFO block
// needs. Runs entirely on the thread of the file writer that owns it (the export job's).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "export/md5.h"

namespace tavro {

inline constexpr int kFlacBlockFrames = 4096;
inline constexpr int kFlacMaxPartitionOrder = 8;

// The bits of one frame, most significant first. Complete 32-bit words go to `bytes` as they
// fill; finish() writes out the rest. `length` is the number of bytes written so far (the
// vector is sized ahead and trimmed by finish()).
struct FlacBitWriter {
    std::vector<uint8_t> bytes;
    size_t length = 0;
    uint64_t accumulator = 0;
    int pending = 0;  // bits waiting in the accumulator, below 32 between calls

    void reset(size_t capacity) {
        if (bytes.size() < capacity + 8) bytes.resize(capacity + 8);
        length = 0;
        accumulator = 0;
        pending = 0;
    }
    // Appends the low `bits` bits (0 to 32) of value.
    void put(uint32_t value, int bits) {
        if (bits <= 0) return;
        const uint64_t mask = (bits >= 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1);
        accumulator = (accumulator << bits) | (value & mask);
        pending += bits;
        writeFullWord();
    }
    // As put, for a value known to fit in `bits` (1 to 32) bits.
    void putFitting(uint32_t value, int bits) {
        accumulator = (accumulator << bits) | value;
        pending += bits;
        writeFullWord();
    }
    // Writes out the complete bytes still waiting (fewer than 8 bits stay pending).
    void flushBytes() {
        while (pending >= 8) {
            pending -= 8;
            if (length + 1 > bytes.size()) bytes.resize(bytes.size() * 2 + 64);
            bytes[length++] = static_cast<uint8_t>(accumulator >> pending);
        }
        accumulator &= (1ull << pending) - 1;
    }
    // Zero bits up to the next byte boundary, then every complete byte written out.
    void alignToByte() {
        if (pending % 8 != 0) put(0, 8 - pending % 8);
        flushBytes();
    }
    // The frame's bytes (after alignToByte).
    const uint8_t* data() const { return bytes.data(); }

private:
    // Once 32 bits or more are pending, the oldest 32 go out as four bytes, most significant first.
    [[gnu::always_inline]] void writeFullWord() {
        if (pending >= 32) {
            pending -= 32;
            if (length + 4 > bytes.size()) bytes.resize(bytes.size() * 2 + 64);
            const uint32_t word = static_cast<uint32_t>(accumulator >> pending);
            uint8_t* out = bytes.data() + length;
            out[0] = static_cast<uint8_t>(word >> 24);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 8);
            out[3] = static_cast<uint8_t>(word);
            length += 4;
            accumulator &= (1ull << pending) - 1;
        }
    }
};

enum class FlacSubframeKind : int { Constant = 0, Verbatim = 1, Fixed = 2 };

// The chosen coding of one channel of one block.
struct FlacSubframePlan {
    FlacSubframeKind kind = FlacSubframeKind::Verbatim;
    int order = 0;           // fixed predictor order 0..4
    int partitionOrder = 0;  // 0..8
    bool rice2 = false;      // 5-bit parameters (coding method 1) when any parameter is above 14
    std::array<uint8_t, 1 << kFlacMaxPartitionOrder> parameters{};  // one per partition, 0..30
    uint64_t totalBits = 0;  // exact length including the 8-bit subframe header
};

// Residual of the fixed predictor of `order` (0..4) for indices order..count-1, in 32-bit
// wrapping arithmetic; residual is resized to count and its first `order` entries are left
// as they were.
void fixedResidual(const int32_t* samples, int count, int order, std::vector<int32_t>& residual);

// Highest predictor order tried for a block of count samples: min(4, count - 1).
int flacMaxPredictorOrder(int count);
// Highest partition order tried for predictor order `order`: the largest k up to 8 such that
// every order below it also qualifies, count is divisible by 2^k and count >> k > order.
int flacMaxPartitionOrder(int count, int order);

// Chooses the coding of one channel of a block: CONSTANT when every sample is equal (or at
// most one sample), else the smallest of VERBATIM and FIXED orders 0..4 with the best
// partition order and Rice parameters; ties keep VERBATIM, then the lower order, the lower
// partition order and the smaller parameter. bitsPerSample is the channel's width (one more
// for a side channel). scratch is reused residual storage; on return, when the plan is
// FIXED, it holds the plan's folded residuals (2r for r >= 0, -2r - 1 below) at
// [order * count + order, order * count + count).
// A caller that can only use a plan of at most `budget` bits may say so: when no candidate
// can cost that little, the result is some plan whose total is above the budget (not
// necessarily the cheapest); otherwise it is the choice above.
FlacSubframePlan planSubframe(const int32_t* samples, int count, int bitsPerSample,
                              std::vector<int32_t>& scratch, uint64_t budget = UINT64_MAX);

// Channel assignment codes of the frame header.
inline constexpr int kFlacIndependentMono = 0;
inline constexpr int kFlacIndependentStereo = 1;
inline constexpr int kFlacLeftSide = 8;
inline constexpr int kFlacRightSide = 9;
inline constexpr int kFlacMidSide = 10;

// Sample rate code of the frame header: 1..11 for the rates the format lists, 0 (taken
// from STREAMINFO) for every other rate.
int flacSampleRateCode(uint32_t sampleRate);

class FlacEncoder {
public:
    // `out` is borrowed: an open binary stream the frames are appended to.
    FlacEncoder(std::FILE* out, int channels, uint32_t sampleRate, int bitsPerSample);

    // Encodes frames (1..4096) interleaved samples as one frame appended to the stream. A
    // failed write leaves the stream's error flag set; the caller checks it once at the end.
    void encodeBlock(const int32_t* interleaved, int frames);
    // encodeBlock in its three steps, so frames can be encoded on several threads (each with
    // an encoder of its own) and appended in order by the writing thread:
    // the samples into the MD5 signature (in stream order);
    void updateSignature(const int32_t* interleaved, int frames);
    // (updateSignature in two halves, so the bytes can be made on another thread: the
    // samples' signature bytes, signatureBytes(frames) of them, and those bytes signed.)
    size_t signatureBytes(int frames) const {
        return static_cast<size_t>(frames) * static_cast<size_t>(channels_) * static_cast<size_t>(bitsPerSample_ / 8);
    }
    void stageSignature(const int32_t* interleaved, int frames, uint8_t* out) const;
    void updateSignatureBytes(const uint8_t* bytes, size_t size);
    // the frame numbered `frameNumber` into `frame`, using only this encoder's scratch (the
    // decisions are kept for lastPlan and lastChannelAssignment);
    void encodeFrame(const int32_t* interleaved, int frames, uint64_t frameNumber, FlacBitWriter& frame);
    // the frame's bytes written out, counted in the STREAMINFO figures.
    void appendFrame(const FlacBitWriter& frame, int frames);
    // The stream marker and STREAMINFO (42 bytes), written at the stream's current position.
    void writeStreamHeader();
    // Completes the MD5 signature of all samples encoded (once, after the last block).
    void finishSignature();

    uint64_t samplesWritten() const { return samplesWritten_; }
    // Where each frame appended so far begins, in bytes from the stream marker (the first
    // behind the 42 header bytes).
    const std::vector<uint64_t>& frameOffsets() const { return frameOffsets_; }
    uint64_t nextFrameNumber() const { return nextFrame_; }
    uint32_t minFrameSize() const { return minFrameSize_; }
    uint32_t maxFrameSize() const { return maxFrameSize_; }
    const std::array<uint8_t, 16>& signature() const { return digest_; }
    // The decisions of the last block encoded, for tests and diagnostics.
    int lastChannelAssignment() const { return lastAssignment_; }
    const FlacSubframePlan& lastPlan(int subframe) const { return lastPlans_[subframe]; }

private:
    // folded: the plan's folded residuals (indices order..n-1) when the planner left them at
    // hand, else null and they are computed again.
    void writeSubframe(FlacBitWriter& bw, const FlacSubframePlan& plan, const int32_t* samples, int n,
                       int width, const uint32_t* folded);

    std::FILE* out_;
    int channels_;
    uint32_t sampleRate_;
    int bitsPerSample_;
    uint64_t nextFrame_ = 0;
    uint64_t samplesWritten_ = 0;
    uint32_t minFrameSize_ = 0xFFFFFF;
    uint32_t maxFrameSize_ = 0;
    uint64_t streamBytes_ = 42;  // the header, then every frame appended
    std::vector<uint64_t> frameOffsets_;
    Md5 md5_;
    std::array<uint8_t, 16> digest_{};
    std::vector<uint8_t> md5Staging_;
    std::vector<int32_t> channel_[2];
    std::vector<int32_t> side_;
    std::vector<int32_t> mid_;
    std::vector<int32_t> residual_;  // residuals the subframe writer computes itself
    // The planner's scratch of each candidate channel (left or mono, right, side, mid): it
    // keeps the folded residuals of every order it costed, which the subframe writer reuses.
    std::vector<int32_t> scratch_[4];
    FlacBitWriter frame_;
    int lastAssignment_ = -1;
    FlacSubframePlan lastPlans_[2];
};

}  // namespace tavro
