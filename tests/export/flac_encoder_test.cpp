// Decisions of the FLAC frame encoder: subframe kinds, stereo modes, the predictor and
// partition orders tried, Rice parameters and their 5-bit form, against the examples the
// encoder is built to and against a plain evaluation of every candidate; and the exact bit
// counts against the frames written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "export/flac_encoder.h"
#include "export/target_clones.h"

using namespace tavro;

namespace {

// Every candidate costed one by one, the way the encoder's choice is defined.
FlacSubframePlan plainPlan(const std::vector<int32_t>& x, int w) {
    const int n = static_cast<int>(x.size());
    FlacSubframePlan best;
    bool constant = true;
    for (int i = 1; i < n; ++i) constant = constant && x[static_cast<size_t>(i)] == x[0];
    if (n <= 1 || constant) {
        best.kind = FlacSubframeKind::Constant;
        best.totalBits = static_cast<uint64_t>(w) + 8;
        return best;
    }
    best.kind = FlacSubframeKind::Verbatim;
    best.totalBits = static_cast<uint64_t>(n) * static_cast<uint64_t>(w) + 8;
    for (int p = 0; p <= 4 && p < n; ++p) {
        std::vector<int64_t> r(static_cast<size_t>(n), 0);
        for (int i = p; i < n; ++i) {
            const int64_t a = x[static_cast<size_t>(i)];
            const int64_t b = i >= 1 ? x[static_cast<size_t>(i - 1)] : 0;
            const int64_t c = i >= 2 ? x[static_cast<size_t>(i - 2)] : 0;
            const int64_t d = i >= 3 ? x[static_cast<size_t>(i - 3)] : 0;
            const int64_t e = i >= 4 ? x[static_cast<size_t>(i - 4)] : 0;
            const int64_t v[5] = {a, a - b, a - 2 * b + c, a - 3 * b + 3 * c - d,
                                  a - 4 * b + 6 * c - 4 * d + e};
            r[static_cast<size_t>(i)] = v[p];
        }
        uint64_t bestBits = UINT64_MAX;
        int bestK = 0;
        bool bestRice2 = false;
        std::vector<int> bestParams;
        for (int k = 0; k <= 8; ++k) {
            if (k > 0 && (n % (1 << k) != 0 || (n >> k) <= p)) break;
            uint64_t bits = 6;
            std::vector<int> params;
            for (int j = 0; j < (1 << k); ++j) {
                const int begin = j == 0 ? p : j * (n >> k), end = (j + 1) * (n >> k);
                uint64_t s = 0;
                for (int i = begin; i < end; ++i) {
                    const int64_t v = r[static_cast<size_t>(i)];
                    s += static_cast<uint64_t>(v >= 0 ? 2 * v : -2 * v - 1);
                }
                const uint64_t b = static_cast<uint64_t>(end - begin);
                int e = 0;
                while (e < 30 && !(s < (b << (e + 1)))) ++e;
                uint64_t bestLen = UINT64_MAX;
                int bestT = 0;
                for (int t = std::max(e - 1, 0); t <= std::min(e + 1, 30); ++t) {
                    uint64_t len = b * static_cast<uint64_t>(t + 1);
                    for (int i = begin; i < end; ++i) {
                        const int64_t v = r[static_cast<size_t>(i)];
                        len += static_cast<uint64_t>(v >= 0 ? 2 * v : -2 * v - 1) >> t;
                    }
                    if (len < bestLen) {
                        bestLen = len;
                        bestT = t;
                    }
                }
                bits += bestLen;
                params.push_back(bestT);
            }
            const bool rice2 = *std::max_element(params.begin(), params.end()) > 14;
            bits += static_cast<uint64_t>(1 << k) * (rice2 ? 5 : 4);
            if (bits < bestBits) {
                bestBits = bits;
                bestK = k;
                bestRice2 = rice2;
                bestParams = params;
            }
        }
        const uint64_t total = bestBits + static_cast<uint64_t>(p) * static_cast<uint64_t>(w) + 8;
        if (total < best.totalBits) {
            best.kind = FlacSubframeKind::Fixed;
            best.order = p;
            best.partitionOrder = bestK;
            best.rice2 = bestRice2;
            for (size_t j = 0; j < bestParams.size(); ++j)
                best.parameters[j] = static_cast<uint8_t>(bestParams[j]);
            best.totalBits = total;
        }
    }
    return best;
}

void expectSamePlan(const FlacSubframePlan& got, const FlacSubframePlan& want) {
    EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind));
    EXPECT_EQ(got.totalBits, want.totalBits);
    if (want.kind != FlacSubframeKind::Fixed) return;
    EXPECT_EQ(got.order, want.order);
    EXPECT_EQ(got.partitionOrder, want.partitionOrder);
    EXPECT_EQ(got.rice2, want.rice2);
    for (int j = 0; j < (1 << want.partitionOrder); ++j)
        EXPECT_EQ(got.parameters[static_cast<size_t>(j)], want.parameters[static_cast<size_t>(j)])
            << "partition " << j;
}

// Material of many shapes: smooth tones, noise at several levels, loud and silent stretches,
// steps and spikes, within the signed range of `bits`.
std::vector<int32_t> material(int n, int bits, int kind, std::mt19937& rng) {
    std::vector<int32_t> x(static_cast<size_t>(n));
    const double full = static_cast<double>(1 << (bits - 1)) - 1;
    std::normal_distribution<double> g(0.0, 1.0);
    double phase = 0, level = 0.5;
    for (int i = 0; i < n; ++i) {
        double v = 0;
        switch (kind % 6) {
            case 0:
                v = 0.7 * std::sin(phase) + 1e-4 * g(rng);
                phase += 0.031;
                break;
            case 1: v = 0.9 * (std::uniform_real_distribution<double>(-1, 1)(rng)); break;
            case 2:
                v = (i / 300) % 2 ? 0.0 : 0.3 * std::sin(phase) + 0.01 * g(rng);
                phase += 0.2;
                break;
            case 3: v = ((i / 50) % 7) * 0.1 - 0.3 + 0.001 * g(rng); break;
            case 4:
                level *= 0.999;
                v = level * g(rng) * 0.2 + (i % 97 == 0 ? 0.9 : 0.0);
                break;
            default:
                v = 0.3 * std::sin(phase) * std::sin(phase * 0.01) + 2e-3 * g(rng);
                phase += 0.5;
                break;
        }
        x[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp(v, -1.0, 1.0) * full);
    }
    return x;
}

TEST(FlacPlanner, ChoosesExactlyWhatCostingEveryCandidateChooses) {
    std::mt19937 rng(42);
    const int sizes[] = {4096, 4096, 1000, 1001, 1808, 4095, 192, 48, 17, 3, 2};
    int cases = 0;
    // Each width with the AVX2 kernels, then with the plain loops.
    const int widths[] = {16, 17, 24, 25};
    for (int pass = 0; pass < 8; ++pass) {
        const int bits = widths[pass % 4];
        allowAvx2Kernels(pass < 4);
        for (int kind = 0; kind < 6; ++kind) {
            for (int n : sizes) {
                const std::vector<int32_t> x = material(n, bits, kind, rng);
                SCOPED_TRACE(std::string(pass < 4 ? "kernels" : "plain loops") + " bits " +
                             std::to_string(bits) + " kind " + std::to_string(kind) + " n " +
                             std::to_string(n));
                std::vector<int32_t> scratch;
                const FlacSubframePlan want = plainPlan(x, bits);
                expectSamePlan(planSubframe(x.data(), n, bits, scratch), want);
                // A budget the best plan meets changes nothing; one it misses gives a total above it.
                expectSamePlan(planSubframe(x.data(), n, bits, scratch, want.totalBits), want);
                EXPECT_GT(planSubframe(x.data(), n, bits, scratch, want.totalBits - 1).totalBits,
                          want.totalBits - 1);
                ++cases;
            }
        }
    }
    allowAvx2Kernels(true);
    EXPECT_EQ(cases, 2 * 4 * 6 * 11);
}

TEST(FlacPlanner, OrdersTriedDependOnTheBlockLength) {
    struct Case {
        int n, order, partitionOrder;
    };
    const Case cases[] = {
        {4096, 0, 8}, {4096, 4, 8}, {1000, 0, 3}, {1000, 4, 3}, {1001, 0, 0}, {1808, 0, 4},
        {32, 4, 2},   {32, 3, 3},   {16, 4, 1},   {3, 2, 0},    {4095, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flacMaxPartitionOrder(c.n, c.order), c.partitionOrder)
            << c.n << " frames, order " << c.order;
    EXPECT_EQ(flacMaxPredictorOrder(3), 2);
    EXPECT_EQ(flacMaxPredictorOrder(4), 3);
    EXPECT_EQ(flacMaxPredictorOrder(4096), 4);

    // A block whose halves differ in level wants many partitions: 1000 frames get 8 at most.
    std::mt19937 rng(7);
    std::vector<int32_t> x(1000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int32_t>(std::normal_distribution<double>(0, (i / 125) % 2 ? 3000.0 : 3.0)(rng));
    std::vector<int32_t> scratch;
    FlacSubframePlan plan = planSubframe(x.data(), 1000, 16, scratch);
    EXPECT_EQ(plan.kind, FlacSubframeKind::Fixed);
    EXPECT_EQ(plan.partitionOrder, 3);
    x.push_back(5);
    plan = planSubframe(x.data(), 1001, 16, scratch);
    EXPECT_EQ(plan.partitionOrder, 0) << "an odd block has one partition";

    // Three frames of a ramp: order 2 (two warm-up samples and one zero residual, 51 bits)
    // beats VERBATIM (56); order 3 is never tried.
    const int32_t three[] = {100, 1100, 2100};
    plan = planSubframe(three, 3, 16, scratch);
    EXPECT_EQ(plan.kind, FlacSubframeKind::Fixed);
    EXPECT_EQ(plan.order, 2);
    EXPECT_EQ(plan.totalBits, 51u);
}

TEST(FlacPlanner, ConstantVerbatimAndRiceParameterWidths) {
    std::vector<int32_t> scratch;
    const std::vector<int32_t> silence(4096, 0);
    FlacSubframePlan plan = planSubframe(silence.data(), 4096, 16, scratch);
    EXPECT_EQ(plan.kind, FlacSubframeKind::Constant);
    EXPECT_EQ(plan.totalBits, 24u);
    EXPECT_EQ(planSubframe(silence.data(), 4096, 17, scratch).totalBits, 25u);
    const int32_t one = 12345;
    EXPECT_EQ(planSubframe(&one, 1, 24, scratch).kind, FlacSubframeKind::Constant);

    // Full-scale white noise: no fixed order beats n x w + 8 bits.
    std::mt19937 rng(3);
    std::vector<int32_t> noise(4096);
    for (auto& v : noise) v = std::uniform_int_distribution<int32_t>(-32768, 32767)(rng);
    plan = planSubframe(noise.data(), 4096, 16, scratch);
    EXPECT_EQ(plan.kind, FlacSubframeKind::Verbatim);
    EXPECT_EQ(plan.totalBits, 4096u * 16 + 8);

    // Loud 24-bit noise on a slow swing: fixed prediction still pays, with parameters of 15
    // and more, so the subframe uses 5-bit parameters; quiet 16-bit material keeps 4 bits.
    std::vector<int32_t> loud(4096);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<int32_t>(6e6 * std::sin(static_cast<double>(i) * 0.001) +
                                       std::normal_distribution<double>(0, 60000)(rng));
    plan = planSubframe(loud.data(), 4096, 24, scratch);
    ASSERT_EQ(plan.kind, FlacSubframeKind::Fixed);
    EXPECT_TRUE(plan.rice2);
    int largest = 0;
    for (int j = 0; j < (1 << plan.partitionOrder); ++j)
        largest = std::max<int>(largest, plan.parameters[static_cast<size_t>(j)]);
    EXPECT_GE(largest, 15);
    EXPECT_LE(largest, 30);
    std::vector<int32_t> quiet(4096);
    for (size_t i = 0; i < quiet.size(); ++i)
        quiet[i] = static_cast<int32_t>(std::normal_distribution<double>(0, 200)(rng));
    plan = planSubframe(quiet.data(), 4096, 16, scratch);
    ASSERT_EQ(plan.kind, FlacSubframeKind::Fixed);
    EXPECT_FALSE(plan.rice2);
}

// One block through a real encoder on a scratch stream: the encoder and the frame's bytes.
struct Encoded {
    std::unique_ptr<FlacEncoder> encoder;
    std::string frame;
};

Encoded encodeOne(const std::vector<int32_t>& interleaved, int channels, int bits) {
    Encoded e;
    std::FILE* f = std::tmpfile();
    e.encoder = std::make_unique<FlacEncoder>(f, channels, 44100, bits);
    e.encoder->encodeBlock(interleaved.data(), static_cast<int>(interleaved.size()) / channels);
    std::fflush(f);
    e.frame.resize(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(e.frame.data(), 1, e.frame.size(), f), e.frame.size());
    std::fclose(f);
    return e;
}

TEST(FlacEncoderBlock, StereoModesFollowTheBitCounts) {
    // Digital silence: L, R and M cost 24 bits each and S 25, so independent stereo wins, 48
    // bits against 49.
    Encoded e = encodeOne(std::vector<int32_t>(2 * 4096, 0), 2, 16);
    const FlacEncoder* enc = e.encoder.get();
    EXPECT_EQ(enc->lastChannelAssignment(), kFlacIndependentStereo);
    EXPECT_EQ(enc->lastPlan(0).kind, FlacSubframeKind::Constant);
    EXPECT_EQ(enc->lastPlan(0).totalBits + enc->lastPlan(1).totalBits, 48u);

    // Identical channels: the side channel is constant zero (w + 9 bits), so left/side wins
    // over independent, and mid/side (mid = left) ties and is not taken.
    std::mt19937 rng(11);
    std::vector<int32_t> same(2 * 4096);
    for (int i = 0; i < 4096; ++i) {
        const auto v =
            static_cast<int32_t>(8000 * std::sin(i * 0.05) + std::normal_distribution<double>(0, 30)(rng));
        same[static_cast<size_t>(2 * i)] = same[static_cast<size_t>(2 * i + 1)] = v;
    }
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        e = encodeOne(same, 2, bits);
        enc = e.encoder.get();
        EXPECT_EQ(enc->lastChannelAssignment(), kFlacLeftSide);
        EXPECT_EQ(enc->lastPlan(1).kind, FlacSubframeKind::Constant);
        EXPECT_EQ(enc->lastPlan(1).totalBits, static_cast<uint64_t>(bits + 9));
    }

    // One frame: CONSTANT subframes.
    e = encodeOne({5, -9}, 2, 16);
    enc = e.encoder.get();
    EXPECT_EQ(enc->lastPlan(0).kind, FlacSubframeKind::Constant);
    EXPECT_EQ(enc->lastPlan(1).kind, FlacSubframeKind::Constant);

    // Mono: assignment 0.
    e = encodeOne(std::vector<int32_t>(100, 3), 1, 24);
    enc = e.encoder.get();
    EXPECT_EQ(enc->lastChannelAssignment(), kFlacIndependentMono);
}

TEST(FlacEncoderBlock, FrameLengthIsTheSumOfThePlannedBits) {
    // Header: sync and flags (2 bytes), size and rate codes, assignment and width codes, frame
    // number 0, 16-bit block size, CRC-8 = 8 bytes; then the subframes, padding and CRC-16.
    std::mt19937 rng(5);
    for (int kind = 0; kind < 6; ++kind) {
        for (int n : {4096, 1000, 7}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " n " + std::to_string(n));
            const std::vector<int32_t> l = material(n, 16, kind, rng), r = material(n, 16, kind + 1, rng);
            std::vector<int32_t> inter(static_cast<size_t>(2 * n));
            for (int i = 0; i < n; ++i) {
                inter[static_cast<size_t>(2 * i)] = l[static_cast<size_t>(i)];
                inter[static_cast<size_t>(2 * i + 1)] = r[static_cast<size_t>(i)];
            }
            const Encoded e = encodeOne(inter, 2, 16);
            const FlacEncoder* enc = e.encoder.get();
            const std::string& frame = e.frame;
            const uint64_t bits = enc->lastPlan(0).totalBits + enc->lastPlan(1).totalBits;
            EXPECT_EQ(frame.size(), 8 + (bits + 7) / 8 + 2);
            EXPECT_EQ(enc->minFrameSize(), frame.size());
            EXPECT_EQ(enc->maxFrameSize(), frame.size());
            EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0xFF);
            EXPECT_EQ(static_cast<uint8_t>(frame[1]), 0xF8);
            EXPECT_EQ(static_cast<uint8_t>(frame[2]), 0x79) << "block size code 7, rate code 9";
        }
    }
}

TEST(FlacBitWriter, PacksBitsMostSignificantFirst) {
    FlacBitWriter bw;
    bw.reset(16);
    bw.put(0b101, 3);
    bw.put(0, 0);
    bw.put(0xFFFFFFFFu, 5);  // only the low 5 bits count
    bw.put(-2, 8);           // two's complement low bits
    bw.put(0xDEADBEEF, 32);
    bw.put(1, 1);
    bw.alignToByte();
    const std::vector<uint8_t> got(bw.data(), bw.data() + bw.length);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xBF, 0xFE, 0xDE, 0xAD, 0xBE, 0xEF, 0x80}));
    EXPECT_EQ(flacSampleRateCode(44100), 9);
    EXPECT_EQ(flacSampleRateCode(11025), 0);
    EXPECT_EQ(flacSampleRateCode(64000), 0);
    EXPECT_EQ(flacSampleRateCode(96000), 11);
}

}  // namespace
