// The tune effect through the effect factory: latency, the note read-out, pulling a tone to
// the scale, hysteresis between neighbouring notes, glide speed, amount and mix, unvoiced
// input, reset, the delayed dry signal and allocation-free processing.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/fx_processor.h"
#include "dsp/tune_fx.h"
#include "pitch_test_signals.h"
#include "support/alloc_guard.h"

using namespace tavro;

namespace {

constexpr int kRate = 48000;

// Fields not set here stay zero from the value initialisation. Speed is in milliseconds; amount
// and mix are percentages, so 100 means full.
ParamValues tuneParams(float key, float scale, float speedMs, float amountPct, float mixPct) {
    ParamValues v{};
    v[fxparam::tune::kKey] = key;
    v[fxparam::tune::kScale] = scale;
    v[fxparam::tune::kSpeed] = speedMs;
    v[fxparam::tune::kAmount] = amountPct;
    v[fxparam::tune::kMix] = mixPct;
    return v;
}

// The cast result is dereferenced unchecked, so pass only effects created with id 8. The reference
// does not extend the effect's life: the shared pointer must outlive it.
TuneFx& asTune(const std::shared_ptr<FxProcessor>& fx) { return *dynamic_cast<TuneFx*>(fx.get()); }

// Runs a mono signal through the effect in 128-frame blocks (both channels the same) and
// returns the left output; `perHop` is called after every block that ends a 240-frame hop.
template <class Fn>
std::vector<float> run(FxProcessor& fx, const std::vector<float>& in, const ParamValues& p, Fn perBlock,
                       int block = 128) {
    // Processing works in place, so both channels are copies and the caller's input stays intact
    // for later comparison.
    std::vector<float> l = in, r = in;
    const double bpm = 120.0;
    for (size_t pos = 0; pos < in.size(); pos += static_cast<size_t>(block)) {
        // The last block is shortened to whatever input remains.
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - pos));
        fx.process(l.data() + pos, r.data() + pos, n, p, bpm);
        // The callback receives the number of frames processed so far, that is, the position just
        // past the block.
        perBlock(pos + static_cast<size_t>(n));
    }
    return l;
}

std::vector<float> run(FxProcessor& fx, const std::vector<float>& in, const ParamValues& p) {
    return run(fx, in, p, [](size_t) {});
}

}  // namespace

TEST(TuneFx, LatencyAndFactory) {
    const auto fx = createFx(8, kRate);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->latencySamples(), 1750);
    EXPECT_EQ(fxLatencySamples(8, kRate), 1750);
    // The free function must agree with a real instance at other rates too, not only at 48 kHz.
    for (int rate : {8000, 44100, 96000, 4000})
        EXPECT_EQ(createFx(8, rate)->latencySamples(), fxLatencySamples(8, rate)) << rate;
    const TuneFx& t = asTune(fx);
    EXPECT_EQ(t.analysisHop, 240);
    EXPECT_EQ(t.analysisSize, 1496);
    // The masks are ring sizes minus one, so each size must be a power of two; 2048 is the
    // smallest that holds the 1496-frame analysis window.
    EXPECT_EQ(t.analysisMask + 1, 2048);
    EXPECT_EQ(t.dryMask + 1, 8192);
    EXPECT_EQ(t.key, 9);
    EXPECT_EQ(t.scale, 2);
    // -1 means that no note is held yet.
    EXPECT_EQ(t.heldTarget, -1.0f);
}

TEST(TuneFx, NotesReadOut) {
    // Two different odd values, so that a write to either output on the failing calls below would
    // show.
    float detected = -5.0f, target = -6.0f;
    EXPECT_FALSE(tuneFxNotes(nullptr, detected, target));
    const auto comp = createFx(1, kRate);
    ASSERT_NE(comp, nullptr);
    EXPECT_FALSE(tuneFxNotes(comp.get(), detected, target));
    EXPECT_EQ(detected, -5.0f);
    EXPECT_EQ(target, -6.0f);
    const auto fx = createFx(8, kRate);
    EXPECT_TRUE(tuneFxNotes(fx.get(), detected, target));
    EXPECT_EQ(detected, 0.0f);
    EXPECT_EQ(target, 0.0f);
}

TEST(TuneFx, PullsToTheScale) {
    struct Case {
        // 450 Hz lies 12 * log2(450 / 440) = 0.389 semitones above note 69, so the expected
        // correction is about -0.389; 440 Hz needs none.
        double freq;
        double expectDetected;
    } cases[] = {{440.0, 69.0}, {450.0, 69.0 + 12.0 * std::log2(450.0 / 440.0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "freq " << c.freq);
        const auto fx = createFx(8, kRate);
        const std::vector<float> in = tavro::test::makeSine(c.freq, 1.5, kRate);
        const std::vector<float> out = run(*fx, in, tuneParams(0, 1, 10, 100, 100));
        float detected = 0, target = 0;
        ASSERT_TRUE(tuneFxNotes(fx.get(), detected, target));
        EXPECT_NEAR(detected, c.expectDetected, 0.002) << c.freq;
        EXPECT_EQ(target, 69.0f) << c.freq;
        EXPECT_NEAR(asTune(fx).correction, 69.0 - c.expectDetected, 0.002) << c.freq;
        // Measuring starts half a second in, past the latency and the 10 ms glide, and ends at
        // sample 56768 of 72000.
        const double f = tavro::test::peakFrequency(out.data() + 24000, 32768, kRate);
        EXPECT_NEAR(tavro::test::centsBetween(f, 440.0), 0.0, 2.0) << c.freq;
    }
}

TEST(TuneFx, HysteresisBetweenNeighbours) {
    // A tone gliding from 69.3 up to 69.7 and back in the chromatic scale.
    const double seconds = 3.0;
    std::vector<float> in(static_cast<size_t>(seconds * kRate));
    double phase = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The glide moves 0.4 semitones in 1.5 s, about 0.0013 per 240-frame hop, so a switch is
        // seen very close to its threshold.
        const double midi = t < 1.5 ? 69.3 + 0.4 * t / 1.5 : 69.7 - 0.4 * (t - 1.5) / 1.5;
        in[i] = static_cast<float>(0.5 * std::sin(phase));
        // The phase is accumulated step by step, so the changing frequency never makes the
        // waveform jump.
        phase += 2.0 * std::numbers::pi * 440.0 * std::pow(2.0, (midi - 69.0) / 12.0) / kRate;
    }
    const auto fx = createFx(8, kRate);
    float prevTarget = 0.0f;
    int switchesUp = 0, switchesDown = 0;
    // Blocks of 240 frames match the analysis hop, so the callback looks at the notes once per
    // hop.
    run(
        *fx, in, tuneParams(0, 0, 0, 100, 100),
        [&](size_t) {
            float d = 0, t = 0;
            tuneFxNotes(fx.get(), d, t);
            // Hops without a detected pitch leave prevTarget alone, so the first real note does
            // not count as a switch.
            if (d == 0.0f) return;
            if (prevTarget == 69.0f && t == 70.0f) {
                ++switchesUp;
                // The switch comes 0.075 past the midpoint 69.5, at 69.575, reached about 1.03 s
                // in; the small range above it allows for the hop step. Downwards the threshold
                // mirrors to 69.425, about 2.53 s in.
                EXPECT_GT(d, 69.575f);
                EXPECT_LT(d, 69.59f);
            }
            if (prevTarget == 70.0f && t == 69.0f) {
                ++switchesDown;
                EXPECT_LT(d, 69.425f);
                EXPECT_GT(d, 69.41f);
            }
            if (prevTarget == 69.0f && t == 69.0f) {
                EXPECT_LE(d, 69.575f + 1e-4f);
            }
            if (prevTarget == 70.0f && t == 70.0f) {
                EXPECT_GE(d, 69.425f - 1e-4f);
            }
            prevTarget = t;
        },
        240);
    // Exactly one switch each way shows that the target does not flicker around the midpoint.
    EXPECT_EQ(switchesUp, 1);
    EXPECT_EQ(switchesDown, 1);
}

TEST(TuneFx, GlideSpeed) {
    const std::vector<float> in = tavro::test::makeSine(450.0, 0.5, kRate);
    const float full = static_cast<float>(69.0 - (69.0 + 12.0 * std::log2(450.0 / 440.0)));
    struct Case {
        float speedMs;
        // The values fit 1 - exp(-hop / speed) with a 5 ms hop: 10 ms gives 1 - exp(-0.5) =
        // 0.3935. For 0.5 ms the result is 0.99995, within the tolerance of 1.
        float coef;
    } cases[] = {{0.0f, 1.0f}, {0.5f, 1.0f}, {10.0f, 0.3935f}, {100.0f, 0.0488f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speedMs);
        // A fresh effect for each speed, so no correction carries over from the previous case.
        const auto fx = createFx(8, kRate);
        TuneFx& t = asTune(fx);
        std::vector<float> corrections;
        bool seenVoiced = false;
        run(
            *fx, in, tuneParams(0, 1, c.speedMs, 100, 100),
            [&](size_t) {
                // Only voiced hops are collected, which makes the first entry the correction at
                // the onset of the note.
                if (t.wasVoiced) {
                    seenVoiced = true;
                    corrections.push_back(t.correction);
                }
            },
            240);
        ASSERT_TRUE(seenVoiced);
        EXPECT_NEAR(t.speedCoef, c.coef, 0.0001) << c.speedMs;
        if (c.coef >= 1.0f) {
            EXPECT_NEAR(corrections.front(), full, 0.01) << c.speedMs;  // jumps at once
        } else {
            EXPECT_EQ(corrections.front(), 0.0f) << c.speedMs;  // glide starts from nothing
            // Each hop closes the given share of the remaining distance.
            ASSERT_GT(corrections.size(), 6u);
            // At 10 ms about 0.053 semitones remain at index 4 and 0.032 at index 5, a ratio of
            // 0.607. This early the distance is still large enough to divide by reliably.
            const float ratio = (corrections[5] - full) / (corrections[4] - full);
            EXPECT_NEAR(ratio, 1.0f - c.coef, 0.01) << c.speedMs;
        }
    }
}

TEST(TuneFx, AmountAndMix) {
    const std::vector<float> in = tavro::test::makeSine(450.0, 1.0, kRate);
    const float detected = static_cast<float>(69.0 + 12.0 * std::log2(450.0 / 440.0));

    const auto halfFx = createFx(8, kRate);
    run(*halfFx, in, tuneParams(0, 1, 0, 50, 100));
    // Half the amount gives half the correction, about -0.195 semitones; speed 0 leaves no glide
    // to wait for.
    EXPECT_NEAR(asTune(halfFx).correction, (69.0f - detected) * 0.5f, 0.002);

    // Mix 0: the dry input delayed by the latency.
    const auto dryFx = createFx(8, kRate);
    const std::vector<float> dry = run(*dryFx, in, tuneParams(0, 1, 0, 100, 0));
    // The comparison is exact, so at mix 0 the dry path must pass samples through without any
    // rounding.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(dry[i], i < 1750 ? 0.0f : in[i - 1750]) << i;

    // Mix 50: the average of the delayed dry and the fully shifted signal.
    const auto wetFx = createFx(8, kRate);
    const std::vector<float> wet = run(*wetFx, in, tuneParams(0, 1, 0, 100, 100));
    const auto halfMixFx = createFx(8, kRate);
    const std::vector<float> mixed = run(*halfMixFx, in, tuneParams(0, 1, 0, 100, 50));
    // This holds only if dry and wet share the same delay and the mix is linear.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(mixed[i], 0.5f * (dry[i] + wet[i]), 1e-5) << i;
}

TEST(TuneFx, UnvoicedInputClearsTheNote) {
    const auto fx = createFx(8, kRate);
    std::vector<float> in = tavro::test::makeSine(300.0, 0.5, kRate);
    // The fixed seed repeats the same noise on every run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int i = 0; i < kRate / 2; ++i) in.push_back(noise(rng));
    bool sawVoiced = false;
    run(*fx, in, tuneParams(0, 1, 10, 100, 100), [&](size_t pos) {
        float d = 0, t = 0;
        tuneFxNotes(fx.get(), d, t);
        // Only blocks that end before the noise begins count, so a pitch found in the noise cannot
        // satisfy the check.
        if (pos < static_cast<size_t>(kRate / 2) && d > 0.0f) sawVoiced = true;
    });
    EXPECT_TRUE(sawVoiced);
    // Starting from -1 proves that the zeros below were written by the call.
    float d = -1, t = -1;
    ASSERT_TRUE(tuneFxNotes(fx.get(), d, t));
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(asTune(fx).heldTarget, -1.0f);
    // Masking with 255 wraps the index of the newest mark into its ring; ratio 1 means no shift.
    EXPECT_EQ(asTune(fx).shifter.marks[static_cast<size_t>((asTune(fx).shifter.markCount - 1) & 255)].ratio,
              1.0f);
}

TEST(TuneFx, ResetSilencesTheLatencyAgain) {
    const auto fx = createFx(8, kRate);
    const std::vector<float> in = tavro::test::makeSine(330.0, 0.3, kRate);
    // This first pass fills the buffers, so anything reset leaves behind would sound in the silent
    // stretch checked below.
    run(*fx, in, tuneParams(0, 1, 10, 100, 100));
    fx->reset();
    float d = -1, t = -1;
    tuneFxNotes(fx.get(), d, t);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(asTune(fx).frameCount, 0);
    const std::vector<float> out = run(*fx, in, tuneParams(0, 1, 10, 100, 100));
    for (int i = 0; i < 1750; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // Three points ten samples apart, because a 330 Hz period spans about 145 samples and a single
    // point could fall on a zero crossing.
    EXPECT_GT(std::fabs(out[3000]) + std::fabs(out[3010]) + std::fabs(out[3020]), 0.01f);
}

TEST(TuneFx, DelayedDry) {
    const auto fx = createFx(8, kRate);
    const std::vector<float> in = tavro::test::makeSine(250.0, 0.2, kRate);
    std::vector<float> l = in, r(in.size());
    // The inverted right channel reveals swapped or merged channels.
    for (size_t i = 0; i < in.size(); ++i) r[i] = -in[i];
    const ParamValues p = tuneParams(0, 1, 10, 100, 100);
    const double bpm = 120.0;
    const int block = 512;
    std::vector<float> bl(block), br(block);
    for (size_t pos = 0; pos + block <= in.size(); pos += block) {
        fx->process(l.data() + pos, r.data() + pos, block, p, bpm);
        // Filling with 9 exposes any sample the read leaves unwritten.
        std::fill(bl.begin(), bl.end(), 9.0f);
        std::fill(br.begin(), br.end(), 9.0f);
        fx->readDelayedDry(bl.data(), br.data(), block);
        for (int k = 0; k < block; ++k) {
            // Signed arithmetic, since the source is negative during the latency: it reaches 0 in
            // the fourth block, at 1536 + 214. The comparison uses the input because l and r are
            // overwritten in place.
            const int64_t src = static_cast<int64_t>(pos) + k - 1750;
            ASSERT_EQ(bl[k], src < 0 ? 0.0f : in[static_cast<size_t>(src)]);
            ASSERT_EQ(br[k], src < 0 ? 0.0f : -in[static_cast<size_t>(src)]);
        }
    }
}

TEST(TuneFx, ProcessAllocatesNothing) {
    const auto fx = createFx(8, kRate);
    const tavro::test::Voice v = tavro::test::makeVowel(233.0, 1.0, kRate);
    std::vector<float> l = v.samples, r = v.samples;
    const ParamValues p = tuneParams(2, 3, 30, 80, 70);
    const double bpm = 100.0;
    // The counter starts after the buffers and the effect exist, so only process and reset are
    // measured.
    tavro::test::AllocCounter counter;
    // 100 does not divide the 240-frame hop, so hops also end inside blocks.
    for (size_t pos = 0; pos + 100 <= l.size(); pos += 100)
        fx->process(l.data() + pos, r.data() + pos, 100, p, bpm);
    fx->reset();
    EXPECT_EQ(counter.count(), 0);
}
