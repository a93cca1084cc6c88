// FLAC frame encoder (see flac_encoder.h). Runs on the file writer's thread.
#include "export/flac_encoder.h"

#include <algorithm>
#include <cstring>

namespace tavro {

namespace {

struct CrcTables {
    uint8_t crc8[256];
    uint16_t crc16[256];
    CrcTables() {
        for (int i = 0; i < 256; ++i) {
            uint8_t c8 = static_cast<uint8_t>(i);
            for (int b = 0; b < 8; ++b) c8 = static_cast<uint8_t>((c8 & 0x80) ? (c8 << 1) ^ 0x07 : (c8 << 1));
            crc8[i] = c8;
            uint16_t c16 = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : (c16 << 1));
            crc16[i] = c16;
        }
    }
};

const CrcTables& crcTables() {
    static const CrcTables tables;
    return tables;
}

uint8_t crc8(const uint8_t* data, size_t size) {
    const auto& t = crcTables().crc8;
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = t[crc ^ data[i]];
    return crc;
}

uint16_t crc16(const uint8_t* data, size_t size) {
    const auto& t = crcTables().crc16;
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[(crc >> 8) ^ data[i]]);
    return crc;
}

// A residual folded to an unsigned value: 2r for r >= 0, -2r - 1 for r < 0.
inline uint32_t fold(int32_t r) {
    return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
}

// The sums of u >> t, u >> (t + 1) and u >> (t + 2) over one partition. Every caller's t
// lies at most one below the partition's estimate, which bounds the sums far below 2^32.
inline void shiftSums(const uint32_t* u, int count, int t, uint32_t& s0, uint32_t& s1, uint32_t& s2) {
    uint32_t a0 = 0, a1 = 0, a2 = 0;
    const int t1 = t + 1, t2 = t + 2;
    for (int i = 0; i < count; ++i) {
        const uint32_t v = u[i];
        a0 += v >> t;
        a1 += v >> t1;
        a2 += v >> t2;
    }
    s0 = a0;
    s1 = a1;
    s2 = a2;
}

// Smallest e in 0..29 with sum < count * 2^(e + 1); 30 when there is none.
inline int riceEstimate(uint64_t sum, int count) {
    int e = 0;
    const uint64_t b = static_cast<uint64_t>(count);
    while (e < 30 && sum >= (b << (e + 1))) ++e;
    return e;
}

struct PartitionChoice {
    uint64_t bits = 0;
    bool rice2 = false;
    std::array<uint8_t, 1 << kFlacMaxPartitionOrder> parameters{};
};

void putFrameNumber(FlacBitWriter& bw, uint64_t x) {
    if (x < 0x80) {
        bw.put(static_cast<uint32_t>(x), 8);
        return;
    }
    int bytes = 2;
    if (x >= 0x800) bytes = 3;
    if (x >= 0x10000) bytes = 4;
    if (x >= 0x200000) bytes = 5;
    if (x >= 0x4000000) bytes = 6;
    if (x >= 0x80000000ull) bytes = 7;
    const int continuation = bytes - 1;
    const uint32_t leadOnes = (0xFF00u >> bytes) & 0xFFu;  // `bytes` leading one bits
    const uint32_t leadPayload = static_cast<uint32_t>(x >> (6 * continuation)) & (0x7Fu >> bytes);
    bw.put(leadOnes | leadPayload, 8);
    for (int i = continuation - 1; i >= 0; --i) bw.put(0x80u | (static_cast<uint32_t>(x >> (6 * i)) & 0x3Fu), 8);
}

}  // namespace

void fixedResidual(const int32_t* samples, int count, int order, std::vector<int32_t>& residual) {
    residual.resize(static_cast<size_t>(std::max(count, 0)));
    // Unsigned arithmetic wraps like the format's 32-bit integer arithmetic, without overflow.
    const uint32_t* x = reinterpret_cast<const uint32_t*>(samples);
    int32_t* r = residual.data();
    switch (order) {
        case 0:
            for (int i = 0; i < count; ++i) r[i] = static_cast<int32_t>(x[i]);
            break;
        case 1:
            for (int i = 1; i < count; ++i) r[i] = static_cast<int32_t>(x[i] - x[i - 1]);
            break;
        case 2:
            for (int i = 2; i < count; ++i) r[i] = static_cast<int32_t>(x[i] - 2 * x[i - 1] + x[i - 2]);
            break;
        case 3:
            for (int i = 3; i < count; ++i)
                r[i] = static_cast<int32_t>(x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]);
            break;
        default:
            for (int i = 4; i < count; ++i)
                r[i] = static_cast<int32_t>(x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]);
            break;
    }
}

int flacMaxPredictorOrder(int count) { return std::min(4, count - 1); }

int flacMaxPartitionOrder(int count, int order) {
    int k = 0;
    while (k + 1 <= kFlacMaxPartitionOrder && count % (1 << (k + 1)) == 0 && (count >> (k + 1)) > order) ++k;
    return k;
}

FlacSubframePlan planSubframe(const int32_t* samples, int count, int bitsPerSample, std::vector<int32_t>& scratch) {
    FlacSubframePlan best;
    const uint64_t w = static_cast<uint64_t>(bitsPerSample);
    bool constant = true;
    for (int i = 1; i < count && constant; ++i) constant = samples[i] == samples[0];
    if (count <= 1 || constant) {
        best.kind = FlacSubframeKind::Constant;
        best.totalBits = w + 8;
        return best;
    }
    const uint64_t n = static_cast<uint64_t>(count);
    best.kind = FlacSubframeKind::Verbatim;
    best.totalBits = n * w + 8;

    uint64_t partSums[1 << kFlacMaxPartitionOrder];
    PartitionChoice choice;
    for (int p = 0; p <= flacMaxPredictorOrder(count); ++p) {
        fixedResidual(samples, count, p, scratch);
        uint32_t* u = reinterpret_cast<uint32_t*>(scratch.data());
        for (int i = p; i < count; ++i) u[i] = fold(scratch[static_cast<size_t>(i)]);

        const int kmax = flacMaxPartitionOrder(count, p);
        // Sums of the finest partitions; coarser ones add neighbours pairwise.
        const int finest = 1 << kmax;
        const int finestLength = count >> kmax;
        for (int j = 0; j < finest; ++j) {
            const int begin = j == 0 ? p : j * finestLength;
            const int end = (j + 1) * finestLength;
            uint64_t s = 0;
            for (int i = begin; i < end; ++i) s += u[i];
            partSums[j] = s;
        }
        PartitionChoice bestK;
        int bestOrder = -1;
        for (int k = kmax; k >= 0; --k) {
            if (k < kmax) {
                for (int j = 0; j < (1 << k); ++j) partSums[j] = partSums[2 * j] + partSums[2 * j + 1];
            }
            const int parts = 1 << k;
            const int length = count >> k;
            choice.bits = 0;
            int largest = 0;
            for (int j = 0; j < parts; ++j) {
                const int begin = j == 0 ? p : j * length;
                const int b = (j + 1) * length - begin;
                const int e = riceEstimate(partSums[j], b);
                const int tLow = std::max(e - 1, 0);
                const int tHigh = std::min(e + 1, 30);
                uint32_t sums[3];
                shiftSums(u + begin, b, tLow, sums[0], sums[1], sums[2]);
                uint64_t bestLength = UINT64_MAX;
                int bestT = tLow;
                for (int t = tLow; t <= tHigh; ++t) {
                    const uint64_t len = static_cast<uint64_t>(b) * static_cast<uint64_t>(t + 1) + sums[t - tLow];
                    if (len < bestLength) {
                        bestLength = len;
                        bestT = t;
                    }
                }
                choice.parameters[static_cast<size_t>(j)] = static_cast<uint8_t>(bestT);
                largest = std::max(largest, bestT);
                choice.bits += bestLength;
            }
            choice.rice2 = largest > 14;
            choice.bits += static_cast<uint64_t>(parts) * (choice.rice2 ? 5u : 4u) + 6u;
            // Orders are visited from the finest down, so on equal bits the smaller order wins.
            if (bestOrder < 0 || choice.bits <= bestK.bits) {
                bestK = choice;
                bestOrder = k;
            }
        }
        const uint64_t total = bestK.bits + static_cast<uint64_t>(p) * w + 8;
        if (total < best.totalBits) {
            best.kind = FlacSubframeKind::Fixed;
            best.order = p;
            best.partitionOrder = bestOrder;
            best.rice2 = bestK.rice2;
            best.parameters = bestK.parameters;
            best.totalBits = total;
        }
    }
    return best;
}

int flacSampleRateCode(uint32_t sampleRate) {
    switch (sampleRate) {
        case 88200: return 1;
        case 176400: return 2;
        case 192000: return 3;
        case 8000: return 4;
        case 16000: return 5;
        case 22050: return 6;
        case 24000: return 7;
        case 32000: return 8;
        case 44100: return 9;
        case 48000: return 10;
        case 96000: return 11;
        default: return 0;
    }
}

FlacEncoder::FlacEncoder(std::FILE* out, int channels, uint32_t sampleRate, int bitsPerSample)
    : out_(out), channels_(channels), sampleRate_(sampleRate), bitsPerSample_(bitsPerSample) {}

void FlacEncoder::writeStreamHeader() {
    uint8_t h[42] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    auto put24 = [&](int at, uint32_t v) {
        h[at] = static_cast<uint8_t>(v >> 16);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
        h[at + 2] = static_cast<uint8_t>(v);
    };
    h[8] = kFlacBlockFrames >> 8;
    h[9] = kFlacBlockFrames & 0xFF;
    h[10] = kFlacBlockFrames >> 8;
    h[11] = kFlacBlockFrames & 0xFF;
    put24(12, maxFrameSize_ == 0 ? 0 : (minFrameSize_ & 0xFFFFFF));
    put24(15, maxFrameSize_ & 0xFFFFFF);
    const uint64_t packed = (static_cast<uint64_t>(sampleRate_ & 0xFFFFF) << 44) |
                            (static_cast<uint64_t>(channels_ - 1) << 41) |
                            (static_cast<uint64_t>(bitsPerSample_ - 1) << 36) |
                            (samplesWritten_ & 0xFFFFFFFFFull);
    for (int i = 0; i < 8; ++i) h[18 + i] = static_cast<uint8_t>(packed >> (56 - 8 * i));
    std::memcpy(h + 26, digest_.data(), 16);
    std::fwrite(h, 1, sizeof h, out_);
}

void FlacEncoder::finishSignature() { digest_ = md5_.finish(); }

void FlacEncoder::writeSubframe(FlacBitWriter& bw, const FlacSubframePlan& plan, const int32_t* samples, int n,
                                int width) {
    switch (plan.kind) {
        case FlacSubframeKind::Constant:
            bw.put(0x00, 8);  // zero bit, type 000000, no wasted bits
            bw.put(static_cast<uint32_t>(samples[0]), width);
            return;
        case FlacSubframeKind::Verbatim:
            bw.put(0x02, 8);  // type 000001
            for (int i = 0; i < n; ++i) bw.put(static_cast<uint32_t>(samples[i]), width);
            return;
        case FlacSubframeKind::Fixed: break;
    }
    const int p = plan.order;
    bw.put(static_cast<uint32_t>((8 | p) << 1), 8);  // type 001ppp
    for (int i = 0; i < p; ++i) bw.put(static_cast<uint32_t>(samples[i]), width);
    fixedResidual(samples, n, p, residual_);
    bw.put(plan.rice2 ? 1u : 0u, 2);
    bw.put(static_cast<uint32_t>(plan.partitionOrder), 4);
    const int parts = 1 << plan.partitionOrder;
    const int length = n >> plan.partitionOrder;
    const int paramBits = plan.rice2 ? 5 : 4;
    for (int j = 0; j < parts; ++j) {
        const int t = plan.parameters[static_cast<size_t>(j)];
        bw.put(static_cast<uint32_t>(t), paramBits);
        const int begin = j == 0 ? p : j * length;
        const int end = (j + 1) * length;
        const uint32_t lowMask = (1u << t) - 1;
        for (int i = begin; i < end; ++i) {
            const uint32_t u = fold(residual_[static_cast<size_t>(i)]);
            uint32_t q = u >> t;
            if (q + 1 + static_cast<uint32_t>(t) <= 32) {
                // q zero bits, the stop bit and the low bits in one piece.
                bw.put((1u << t) | (u & lowMask), static_cast<int>(q) + 1 + t);
            } else {
                while (q >= 32) {
                    bw.put(0, 32);
                    q -= 32;
                }
                bw.put(1, static_cast<int>(q) + 1);
                bw.put(u & lowMask, t);
            }
        }
    }
}

void FlacEncoder::encodeBlock(const int32_t* interleaved, int frames) {
    if (frames <= 0) return;
    const int n = frames;
    const size_t total = static_cast<size_t>(n) * static_cast<size_t>(channels_);

    // 1. Signature: every sample as little-endian bytes of the stream's width.
    const int sampleBytes = bitsPerSample_ / 8;
    md5Staging_.resize(total * static_cast<size_t>(sampleBytes));
    uint8_t* m = md5Staging_.data();
    if (sampleBytes == 2) {
        for (size_t i = 0; i < total; ++i) {
            const uint32_t v = static_cast<uint32_t>(interleaved[i]);
            m[0] = static_cast<uint8_t>(v);
            m[1] = static_cast<uint8_t>(v >> 8);
            m += 2;
        }
    } else {
        for (size_t i = 0; i < total; ++i) {
            const uint32_t v = static_cast<uint32_t>(interleaved[i]);
            m[0] = static_cast<uint8_t>(v);
            m[1] = static_cast<uint8_t>(v >> 8);
            m[2] = static_cast<uint8_t>(v >> 16);
            m += 3;
        }
    }
    md5_.update(md5Staging_.data(), md5Staging_.size());

    // 2. Deinterleave.
    for (int c = 0; c < channels_; ++c) {
        channel_[c].resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) channel_[c][static_cast<size_t>(i)] = interleaved[i * channels_ + c];
    }

    // 3-4. Decorrelation and subframe plans.
    const int w = bitsPerSample_;
    int assignment = kFlacIndependentMono;
    const int32_t* data[2] = {channel_[0].data(), nullptr};
    int widths[2] = {w, w};
    if (channels_ == 1) {
        lastPlans_[0] = planSubframe(data[0], n, w, residual_);
    } else {
        const int32_t* left = channel_[0].data();
        const int32_t* right = channel_[1].data();
        side_.resize(static_cast<size_t>(n));
        mid_.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            side_[static_cast<size_t>(i)] =
                static_cast<int32_t>(static_cast<uint32_t>(left[i]) - static_cast<uint32_t>(right[i]));
            mid_[static_cast<size_t>(i)] =
                static_cast<int32_t>((static_cast<int64_t>(left[i]) + static_cast<int64_t>(right[i])) >> 1);
        }
        const FlacSubframePlan pl = planSubframe(left, n, w, residual_);
        const FlacSubframePlan pr = planSubframe(right, n, w, residual_);
        const FlacSubframePlan pm = planSubframe(mid_.data(), n, w, residual_);
        const FlacSubframePlan ps = planSubframe(side_.data(), n, w + 1, residual_);
        uint64_t bestBits = pl.totalBits + pr.totalBits;
        assignment = kFlacIndependentStereo;
        if (pl.totalBits + ps.totalBits < bestBits) {
            bestBits = pl.totalBits + ps.totalBits;
            assignment = kFlacLeftSide;
        }
        if (pr.totalBits + ps.totalBits < bestBits) {
            bestBits = pr.totalBits + ps.totalBits;
            assignment = kFlacRightSide;
        }
        if (pm.totalBits + ps.totalBits < bestBits) {
            bestBits = pm.totalBits + ps.totalBits;
            assignment = kFlacMidSide;
        }
        switch (assignment) {
            case kFlacIndependentStereo:
                lastPlans_[0] = pl;
                lastPlans_[1] = pr;
                data[0] = left;
                data[1] = right;
                break;
            case kFlacLeftSide:
                lastPlans_[0] = pl;
                lastPlans_[1] = ps;
                data[0] = left;
                data[1] = side_.data();
                widths[1] = w + 1;
                break;
            case kFlacRightSide:
                lastPlans_[0] = ps;
                lastPlans_[1] = pr;
                data[0] = side_.data();
                data[1] = right;
                widths[0] = w + 1;
                break;
            default:
                lastPlans_[0] = pm;
                lastPlans_[1] = ps;
                data[0] = mid_.data();
                data[1] = side_.data();
                widths[1] = w + 1;
                break;
        }
    }
    lastAssignment_ = assignment;

    // 5. Frame header.
    FlacBitWriter& bw = frame_;
    bw.bytes.clear();
    bw.accumulator = 0;
    bw.pending = 0;
    bw.bytes.reserve(total * 4 + 64);
    bw.put(0x3FFE, 14);
    bw.put(0, 1);  // reserved
    bw.put(0, 1);  // fixed block size
    bw.put(7, 4);  // block size - 1 follows in 16 bits
    bw.put(static_cast<uint32_t>(flacSampleRateCode(sampleRate_)), 4);
    bw.put(static_cast<uint32_t>(assignment), 4);
    bw.put(bitsPerSample_ == 16 ? 4u : 6u, 3);
    bw.put(0, 1);  // reserved
    putFrameNumber(bw, nextFrame_);
    bw.put(static_cast<uint32_t>(n - 1), 16);
    bw.put(crc8(bw.bytes.data(), bw.bytes.size()), 8);

    // 6. Subframes.
    for (int c = 0; c < channels_; ++c) writeSubframe(bw, lastPlans_[c], data[c], n, widths[c]);

    // 7. Padding and CRC-16.
    bw.alignToByte();
    const uint16_t crc = crc16(bw.bytes.data(), bw.bytes.size());
    bw.put(crc, 16);

    // 8. One write per frame.
    std::fwrite(bw.bytes.data(), 1, bw.bytes.size(), out_);
    const uint32_t size = static_cast<uint32_t>(bw.bytes.size());
    minFrameSize_ = std::min(minFrameSize_, size);
    maxFrameSize_ = std::max(maxFrameSize_, size);
    samplesWritten_ += static_cast<uint64_t>(n);
    ++nextFrame_;
}

}  // namespace tavro
