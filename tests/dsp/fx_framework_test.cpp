// The effect base class: 32-sample smoothing grid across uneven blocks, snapping after
// construction and reset, validation of targets, glide end points, tempo changes, and the
// factory with its latency table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/fx_processor.h"

using namespace tavro;

namespace {

// Records when the base class smooths and what values it hands over.
class Probe final : public FxProcessor {
public:
    explicit Probe(FxKind k, int rate = 48000) : FxProcessor(k, rate) {}

    struct Apply {
        int64_t at;
        std::array<float, 16> values;
        double bpm;
    };
    std::vector<Apply> applied;
    std::vector<int64_t> subBlockStarts;
    std::vector<int> blockSizes;
    int64_t samples = 0;
    int resets = 0;

    void run(int frames, const ParamValues& targets, double bpm = 120.0) {
        std::vector<float> l(std::max(frames, 0)), r(std::max(frames, 0));
        process(l.data(), r.data(), frames, targets, bpm);
    }

protected:
    void resetState() override { ++resets; }
    void applyParams(const float* v, const double& bpm) override {
        Apply a{samples, {}, bpm};
        for (int i = 0; i < 16; ++i) a.values[i] = v[i];
        applied.push_back(a);
    }
    void processBlock(float*, float*, int frames) override {
        blockSizes.push_back(frames);
        samples += frames;
    }
    void onSubBlock() override { subBlockStarts.push_back(samples); }
};

}  // namespace

// A number below the normal range becomes zero as an operand and as a result while the
// guard lives, and behaves as before once it is gone.
TEST(FxFramework, FlushDenormalsGuardFlushesOnlyWhileItLives) {
    volatile float tiny = 1e-39f;  // subnormal
    volatile float one = 1.0f;
    volatile float small = 1e-30f;
    ASSERT_NE(tiny * one, 0.0f);
    {
        const ScopedFlushDenormals guard;
        EXPECT_EQ(tiny * one, 0.0f);           // denormal operand read as zero
        EXPECT_EQ(small * 1e-9f * one, 0.0f);  // a result below the normal range flushed
    }
    EXPECT_NE(tiny * one, 0.0f);
    EXPECT_NE(small * 1e-9f * one, 0.0f);
}

TEST(FxFramework, ConstructionFields) {
    Probe p(FxKind::Eq);
    EXPECT_EQ(p.resetEpoch, 0);
    EXPECT_EQ(p.wet, 0.0f);
    EXPECT_TRUE(p.snap);
    EXPECT_EQ(p.subBlockPos, 0);
    EXPECT_NEAR(p.smoothCoef, 0.0220, 0.0001);
    EXPECT_FLOAT_EQ(p.smoothCoef, static_cast<float>(1.0 - std::exp(-32.0 / (0.03 * 48000.0))));
    EXPECT_EQ(p.reductionDb.load(), 0.0f);
    EXPECT_EQ(p.latencySamples(), 0);
    Probe low(FxKind::Gate, 100);
    EXPECT_EQ(low.sampleRate, 8000);
    EXPECT_EQ(low.fs, 8000.0);
}

TEST(FxFramework, SmoothsOnThe32SampleGridAcrossUnevenBlocks) {
    Probe p(FxKind::Eq);
    const ParamValues t = fxDefaults(0);
    p.run(10, t);
    p.run(50, t);
    EXPECT_EQ(p.subBlockStarts, (std::vector<int64_t>{0, 32}));
    EXPECT_EQ(p.blockSizes, (std::vector<int>{10, 22, 28}));
    EXPECT_EQ(p.subBlockPos, 28);
    p.run(3, t);
    p.run(1, t);
    p.run(100, t);
    EXPECT_EQ(p.subBlockStarts, (std::vector<int64_t>{0, 32, 64, 96, 128, 160}));
    p.run(0, t);
    p.run(-5, t);
    EXPECT_EQ(p.samples, 164);
}

TEST(FxFramework, SnapsToTargetsAfterConstructionAndReset) {
    Probe p(FxKind::Compressor);
    ParamValues t = fxDefaults(1);
    t[fxparam::comp::kThreshold] = -30.0f;
    t[fxparam::comp::kRatio] = 500.0f;  // beyond the maximum: limited to 20
    p.run(64, t);
    ASSERT_EQ(p.applied.size(), 1u);  // snapped once, then steady: no recomputation
    EXPECT_EQ(p.applied[0].values[fxparam::comp::kThreshold], -30.0f);
    EXPECT_EQ(p.applied[0].values[fxparam::comp::kRatio], 20.0f);
    EXPECT_FALSE(p.snap);

    t[fxparam::comp::kThreshold] = -10.0f;
    p.run(5, t);
    p.reset();
    EXPECT_EQ(p.resets, 1);
    EXPECT_TRUE(p.snap);
    EXPECT_EQ(p.subBlockPos, 0);
    const size_t before = p.applied.size();
    p.run(1, t);
    ASSERT_EQ(p.applied.size(), before + 1);
    EXPECT_EQ(p.applied.back().values[fxparam::comp::kThreshold], -10.0f);  // no glide after a reset
}

TEST(FxFramework, NonFiniteTargetGlidesToDefault) {
    Probe p(FxKind::Eq);
    ParamValues t = fxDefaults(0);
    t[fxparam::eq::kP1Gain] = 12.0f;
    p.run(32, t);
    t[fxparam::eq::kP1Gain] = std::numeric_limits<float>::quiet_NaN();
    p.run(32, t);
    ASSERT_EQ(p.applied.size(), 2u);
    const float c = p.smoothCoef;
    EXPECT_FLOAT_EQ(p.applied[1].values[fxparam::eq::kP1Gain], 12.0f + (0.0f - 12.0f) * c);
    for (int i = 0; i < 400; ++i) p.run(32, t);
    EXPECT_EQ(p.current[fxparam::eq::kP1Gain], 0.0f);
}

TEST(FxFramework, LinearGlideStopsWithinATenThousandthOfTheRange) {
    Probe p(FxKind::Eq);
    ParamValues t = fxDefaults(0);
    p.run(32, t);
    t[fxparam::eq::kLsGain] = 18.0f;  // range 36 dB
    for (int i = 0; i < 2000; ++i) p.run(32, t);
    const float thr = 36.0f * 0.0001f, c = p.smoothCoef;
    ASSERT_GT(p.applied.size(), 10u);
    EXPECT_EQ(p.applied.back().values[fxparam::eq::kLsGain], 18.0f);
    for (size_t i = 1; i + 1 < p.applied.size(); ++i)
        EXPECT_GE(std::fabs(18.0f - p.applied[i].values[fxparam::eq::kLsGain]), thr);
    const float beforeLast = p.applied[p.applied.size() - 2].values[fxparam::eq::kLsGain];
    EXPECT_LT(std::fabs(18.0f - (beforeLast + (18.0f - beforeLast) * c)), thr);
    const size_t n = p.applied.size();
    p.run(320, t);
    EXPECT_EQ(p.applied.size(), n);  // steady: coefficients are not recomputed
}

TEST(FxFramework, LogarithmicGlideIsMultiplicativeAndStopsAtRelative1e4) {
    Probe p(FxKind::Eq);
    ParamValues t = fxDefaults(0);
    t[fxparam::eq::kP1Freq] = 100.0f;
    p.run(32, t);
    t[fxparam::eq::kP1Freq] = 10000.0f;
    for (int i = 0; i < 2000; ++i) p.run(32, t);
    const float c = p.smoothCoef;
    EXPECT_NEAR(p.applied[1].values[fxparam::eq::kP1Freq], 100.0f * std::pow(100.0f, c), 0.01f);
    EXPECT_EQ(p.applied.back().values[fxparam::eq::kP1Freq], 10000.0f);
    for (size_t i = 1; i + 1 < p.applied.size(); ++i)
        EXPECT_GE(std::fabs(p.applied[i].values[fxparam::eq::kP1Freq] / 10000.0f - 1.0f), 0.0001f);
}

TEST(FxFramework, ChoiceJumpsAndTempoAloneTriggersApply) {
    Probe p(FxKind::Delay);
    ParamValues t = fxDefaults(5);
    p.run(32, t, 120.0);
    t[fxparam::delay::kSync] = 2.0f;
    p.run(32, t, 120.0);
    ASSERT_EQ(p.applied.size(), 2u);
    EXPECT_EQ(p.applied[1].values[fxparam::delay::kSync], 2.0f);  // no glide for a choice
    p.run(32, t, 90.0);
    ASSERT_EQ(p.applied.size(), 3u);
    EXPECT_EQ(p.applied[2].values, p.applied[1].values);
    EXPECT_EQ(p.applied[2].bpm, 90.0);
    p.run(32, t, 90.0);
    EXPECT_EQ(p.applied.size(), 3u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    p.run(64, t, nan);
    EXPECT_EQ(p.applied.size(), 5u);  // a NaN tempo counts as a change every time
}

TEST(FxFramework, FactoryAndLatency) {
    for (int kind : {10, 12, 63, 64, -1, 1000}) EXPECT_EQ(createFx(kind, 48000), nullptr) << kind;
    for (int kind = 0; kind <= 9; ++kind) {
        auto fx = createFx(kind, 48000);
        if (kind == 8 && !fx) continue;  // the tune effect's unit may be absent from this build
        ASSERT_NE(fx, nullptr) << kind;
        EXPECT_EQ(static_cast<int>(fx->kind), kind);
        EXPECT_EQ(fx->latencySamples(), fxLatencySamples(kind, 48000)) << kind;
    }
    EXPECT_EQ(fxLatencySamples(9, 48000), 107);
    EXPECT_EQ(fxLatencySamples(9, 44100), 99);
    EXPECT_EQ(fxLatencySamples(9, 2000), 19);
    EXPECT_EQ(fxLatencySamples(8, 48000), 1750);
    EXPECT_EQ(fxLatencySamples(8, 1000), fxLatencySamples(8, 8000));
    for (int kind : {0, 1, 4, 5, 7, 64, 12}) EXPECT_EQ(fxLatencySamples(kind, 48000), 0) << kind;
    for (int rate : {44100, 48000, 96000, 4000}) {
        auto tp = createFx(9, rate);
        EXPECT_EQ(tp->latencySamples(), fxLatencySamples(9, rate)) << rate;
    }
}

// Every built-in kind gives the same bits whatever the sizes of the calls: one frame at a
// time (never more than one sub-block per call), uneven sizes, and long blocks that run
// settled sub-blocks as one; and with the 256-bit forms switched off. The parameters glide twice on the way
// (a step in the middle and a tempo change), so both settled and gliding stretches are covered.
TEST(FxFramework, EveryKindGivesTheSameBitsWhateverTheBlockSizes) {
    constexpr int kRate = 48000;
    constexpr size_t kFrames = 9000;
    for (int kind = 0; kind <= 9; ++kind) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        auto probe = createFx(kind, kRate);
        if (!probe) continue;  // the tune effect's unit may be absent from this build
        ParamValues first = fxDefaults(kind);
        ParamValues second = first;
        const FxDesc& d = fxDesc(kind);
        for (int i = 0; i < d.paramCount; ++i) {  // every value somewhere else in its range
            const ParamDesc& p = d.params[i];
            if (p.kind == ParamKind::Linear || p.kind == ParamKind::Logarithmic)
                second[size_t(i)] = p.minValue + 0.3f * (p.maxValue - p.minValue);
        }
        if (kind == 0)
            for (int i : {fxparam::eq::kLsGain, fxparam::eq::kP1Gain, fxparam::eq::kHsGain})
                first[size_t(i)] = 4.0f;
        std::vector<std::vector<float>> outs;
        const bool wide = fxWideLanes.load();
        int pattern = 0;
        for (const std::vector<int>& sizes : {std::vector<int>{1}, std::vector<int>{7, 31, 1, 64, 33, 5},
                                              std::vector<int>{2048, 300}, std::vector<int>{256}}) {
            // The last pattern runs the plain forms of the kinds that have 256-bit ones.
            fxWideLanes = wide && ++pattern < 4;
            auto fx = createFx(kind, kRate);
            std::vector<float> l(kFrames), r(kFrames);
            for (size_t i = 0; i < kFrames; ++i) {
                l[i] =
                    float(0.4 * std::sin(0.031 * double(i)) + 0.2 * std::sin(0.0007 * double(i * i % 7919)));
                r[i] = float(0.3 * std::cos(0.017 * double(i)));
            }
            size_t pos = 0, b = 0;
            while (pos < kFrames) {
                // Calls end at the two changes, so every pattern sees them at the same frame.
                const size_t stop = pos < kFrames / 2 ? kFrames / 2 : (pos < 7000 ? 7000 : kFrames);
                const int n = int(std::min<size_t>(size_t(sizes[b++ % sizes.size()]), stop - pos));
                const bool late = pos >= kFrames / 2;
                fx->process(l.data() + pos, r.data() + pos, n, late ? second : first,
                            pos >= 7000 ? 90.0 : 120.0);
                pos += size_t(n);
            }
            l.insert(l.end(), r.begin(), r.end());
            outs.push_back(std::move(l));
        }
        fxWideLanes = wide;
        for (size_t k = 1; k < outs.size(); ++k) {
            SCOPED_TRACE("size pattern " + std::to_string(k));
            size_t firstDiff = outs[0].size();
            for (size_t i = 0; i < outs[0].size() && firstDiff == outs[0].size(); ++i)
                if (std::memcmp(&outs[0][i], &outs[k][i], sizeof(float)) != 0) firstDiff = i;
            EXPECT_EQ(firstDiff, outs[0].size());
        }
    }
}
