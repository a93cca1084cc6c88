// Click repair and declipping on sox material judged against the clean original, the AR
// model and interpolation against known processes, and the edge cases of both stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>
#include <random>

#include "clipfx/declick.h"
#include "restore_test_material.h"

using namespace tavro;

namespace {

// The sample counts below follow from this rate: 2 ms is 96 samples, and a 440 Hz period is about
// 109.
constexpr int32_t kRate = 48000;

std::vector<float> sine(int64_t count, double freq, double amp) {
    std::vector<float> x(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        x[static_cast<size_t>(i)] =
            static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / kRate));
    return x;
}

// Clean music-like material with low noise, the same with 20 single-sample spikes of 0.8
// added, and the spike positions.
struct Clicky {
    std::vector<float> clean, damaged;
    std::vector<int64_t> spikes;
};

// The hiss goes into the clean signal before the copy is taken, so the two versions differ at the
// spike positions and nowhere else. Any error measured against the clean signal is then due to the
// spikes or to their repair.
Clicky clickyMusic() {
    Clicky c;
    c.clean = test::musicLike(kRate, 5.0);
    const std::vector<float> hiss = test::whiteNoise(static_cast<int64_t>(c.clean.size()), 1e-3, 21);
    for (size_t i = 0; i < c.clean.size(); ++i) c.clean[i] += hiss[i];
    c.damaged = c.clean;
    for (int k = 0; k < 20; ++k) {
        // The last spike lands at 6000 + 19 * 11311 = 220909. The step is no multiple of 2048, so
        // the spikes fall at different offsets within blocks of that size: 1904 for the first, 927
        // for the second.
        const int64_t at = 6000 + static_cast<int64_t>(k) * 11311;
        c.spikes.push_back(at);
        c.damaged[static_cast<size_t>(at)] += 0.8f;
    }
    return c;
}

// Tells whether the repair may touch sample i: the spike and two samples on each side, so 5998 to
// 6002 for the spike at 6000.
bool inRebuiltSpan(const std::vector<int64_t>& spikes, int64_t i) {
    for (const int64_t s : spikes) {
        if (i >= s - 2 && i <= s + 2) return true;
    }
    return false;
}

}  // namespace

TEST(ArModel, RecoversAKnownProcessAndIsZeroWhenItCannot) {
    // x[t] = 1.6 x[t-1] - 0.8 x[t-2] + e[t]
    const int32_t count = 8192;
    const std::vector<float> e = test::whiteNoise(count, 0.01, 31);
    std::vector<float> x(static_cast<size_t>(count), 0.0f);
    // The first two samples stay zero because the recursion reads two back. Its poles are 0.8 ±
    // 0.4i with magnitude about 0.894, inside the unit circle, so the signal stays bounded over
    // all 8192 steps.
    for (size_t t = 2; t < x.size(); ++t) x[t] = 1.6f * x[t - 1] - 0.8f * x[t - 2] + e[t];
    const std::vector<double> c = restore::arModel(x.data(), count, 2);
    ASSERT_EQ(c.size(), 2u);
    // The order and signs are those of a predictor: c[0] multiplies x[t-1] and c[1] multiplies
    // x[t-2]. Estimates from 8192 samples of this process scatter by about sqrt((1 - 0.64) / 8192)
    // = 0.0066, so 0.02 leaves roughly three times that.
    EXPECT_NEAR(c[0], 1.6, 0.02);
    EXPECT_NEAR(c[1], -0.8, 0.02);

    const std::vector<float> silence(100, 0.0f);
    struct Case {
        const char* name;
        const float* samples;
        int32_t count;
        int32_t order;
    };
    // The first case passes exactly as many samples as the order, 24 and 24, so equality already
    // has to give zeros. The pointers borrow from x and silence, which must outlive the loop.
    const std::vector<Case> cases = {
        {"fewer samples than the order", x.data(), 24, 24},
        {"47 samples, order 48", x.data(), 47, 48},
        {"silence", silence.data(), 100, 24},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<double> z = restore::arModel(k.samples, k.count, k.order);
        // The result keeps one entry per order even when no model can be fitted, so code that
        // indexes it by order needs no special case.
        EXPECT_EQ(z, std::vector<double>(static_cast<size_t>(k.order), 0.0));
    }
}

TEST(ArInterpolate, RebuildsAGapOfASmoothSignal) {
    const int64_t count = 4096;
    std::vector<float> x = sine(count, 440.0, 0.5);
    const std::vector<float> truth = x;
    std::vector<int64_t> missing;
    // The gap is 40 samples, over a third of a 440 Hz period, so joining its ends with a straight
    // line would not follow the curve.
    for (int64_t i = 2000; i < 2040; ++i) {
        missing.push_back(i);
        x[static_cast<size_t>(i)] = 0.0f;
    }
    // The model is fitted to the first 1900 samples only, which end before the gap; the zeros
    // written there would otherwise distort the coefficients.
    const std::vector<double> c = restore::arModel(x.data(), 1900, 32);
    restore::arInterpolate(x.data(), count, missing, c);
    float worst = 0.0f;
    // The maximum runs over the whole signal, so it also catches a change to samples that were not
    // listed as missing.
    for (int64_t i = 0; i < count; ++i)
        worst = std::max(worst, std::fabs(x[static_cast<size_t>(i)] - truth[static_cast<size_t>(i)]));
    EXPECT_LT(worst, 0.01f);
    // Nothing missing: nothing changes.
    const std::vector<float> before = x;
    restore::arInterpolate(x.data(), count, {}, c);
    EXPECT_EQ(x, before);
}

TEST(Declick, TwentySpikesInMusicAreRepairedAndNothingElseChanges) {
    const Clicky c = clickyMusic();
    ASSERT_FALSE(c.clean.empty());
    const int64_t count = static_cast<int64_t>(c.damaged.size());
    std::vector<float> x = c.damaged;
    EXPECT_EQ(restore::declick(x.data(), count, kRate, {}, {}), 20);
    const double before = test::errorEnergy(c.damaged, c.clean, 0, count);
    const double after = test::errorEnergy(x, c.clean, 0, count);
    std::cout << "[ figures ] click error energy " << before << " -> " << after << " dB\n";
    // Both figures are in dB, so 20 less means the repair leaves at most a hundredth of the error
    // energy.
    EXPECT_LE(after, before - 20.0);
    int64_t changedOutside = 0;
    for (int64_t i = 0; i < count; ++i) {
        // Comparing bytes is stricter than comparing values: a sample rewritten from 0.0 to -0.0
        // would count as changed.
        if (!inRebuiltSpan(c.spikes, i) &&
            std::memcmp(&x[static_cast<size_t>(i)], &c.damaged[static_cast<size_t>(i)], sizeof(float)) != 0) {
            ++changedOutside;
        }
    }
    EXPECT_EQ(changedOutside, 0);
    // Over the repaired signal a second run finds nothing left to count.
    EXPECT_EQ(restore::declick(x.data(), count, kRate, {}, {}), 0);
}

TEST(Declick, ABurstLongerThanAClickIsLeftAlone) {
    // 3 ms of crackle in steady low noise, longer than the 2 ms a click may last. It starts
    // with its loudest sample, where the detector opens the click, so the click spans the
    // whole burst and is too long to repair.
    std::vector<float> x = test::whiteNoise(5 * kRate, 1e-3, 42);
    std::mt19937 gen(41);
    std::uniform_real_distribution<float> mag(0.3f, 0.6f);
    // The burst starts at 41660, 700 samples into a block of 2048, and its 144 samples end at
    // offset 843, so it never crosses into the next block.
    const int64_t start = 2048 * 20 + 700;
    x[static_cast<size_t>(start)] = 0.9f;
    for (int64_t i = start + 1; i < start + 3 * kRate / 1000; ++i) {
        x[static_cast<size_t>(i)] = (gen() & 1 ? 1.0f : -1.0f) * mag(gen);
    }
    const std::vector<float> before = x;
    // A click that is too long is left out of the returned count as well as out of the repair.
    EXPECT_EQ(restore::declick(x.data(), static_cast<int64_t>(x.size()), kRate, {}, {}), 0);
    EXPECT_EQ(x, before);
}

TEST(Declick, SensitivityThresholdsAndLimits) {
    EXPECT_EQ(restore::clickBaseThreshold(1.0f), 10.0);  // passes at 40, then 10
    EXPECT_EQ(4.0 * restore::clickBaseThreshold(1.0f), 40.0);
    // The threshold is 10 divided by the sensitivity, in double. The float 0.3f is slightly above
    // 0.3, which is why the quotient falls just short of 33.3333333.
    EXPECT_EQ(restore::clickBaseThreshold(0.3f), 33.333332008785725);
    EXPECT_EQ(restore::clickBaseThreshold(4.0f), 2.5);
    const Clicky c = clickyMusic();
    const int64_t count = static_cast<int64_t>(c.damaged.size());
    // Sensitivity is held between 0.3 and 4. Without those limits 0.1 would give a threshold of
    // 100 and 10 would give 1. Running the whole stage on both values shows that the limits hold
    // there too, not just in the helper.
    const std::vector<std::pair<float, float>> same = {{0.1f, 0.3f}, {10.0f, 4.0f}};
    for (const auto& [given, limit] : same) {
        SCOPED_TRACE(given);
        EXPECT_EQ(restore::clickBaseThreshold(given), restore::clickBaseThreshold(limit));
        std::vector<float> a = c.damaged, b = c.damaged;
        restore::DeclickSettings sa, sb;
        sa.sensitivity = given;
        sb.sensitivity = limit;
        EXPECT_EQ(restore::declick(a.data(), count, kRate, sa, {}),
                  restore::declick(b.data(), count, kRate, sb, {}));
        EXPECT_EQ(a, b);
    }
}

TEST(Declick, ShortChannelUsesZeroModelsAndSilenceFindsNothing) {
    // 40 samples: zero coefficients for detection and repair, so the spike's span is zeroed.
    std::vector<float> x = test::whiteNoise(40, 1e-3, 51);
    x[20] = 0.8f;
    EXPECT_EQ(restore::declick(x.data(), 40, kRate, {}, {}), 1);
    // These are the spike at 20 and two samples on each side, the same span that inRebuiltSpan
    // allows. With zero coefficients every neighbour predicts 0, so the rebuilt values are exactly
    // 0.
    for (int i = 18; i <= 22; ++i) EXPECT_EQ(x[static_cast<size_t>(i)], 0.0f) << i;
    std::vector<float> silence(10000, 0.0f);
    EXPECT_EQ(restore::declick(silence.data(), 10000, kRate, {}, {}), 0);
    EXPECT_EQ(restore::declick(silence.data(), 0, kRate, {}, {}), 0);
}

TEST(Declick, CancelAtTheFirstReport) {
    Clicky c = clickyMusic();
    std::vector<float> reports;
    // Cancelling gives -1, which keeps it apart from 0, the result for a signal without clicks.
    EXPECT_EQ(restore::declick(c.damaged.data(), static_cast<int64_t>(c.damaged.size()), kRate, {},
                               [&](float f) {
                                   reports.push_back(f);
                                   return false;
                               }),
              -1);
    ASSERT_EQ(reports.size(), 1u);
    const float blocks = std::ceil(static_cast<float>(c.damaged.size()) / 2048.0f);
    // The first report is one block's share of a third of the work. For 240000 samples that is 118
    // blocks, the last one partly filled, and a value of about 0.0028.
    EXPECT_FLOAT_EQ(reports[0], 1.0f / blocks / 3.0f);
}

namespace {

struct ClipCase {
    const char* name;
    std::vector<float> clean;
    double fraction;  // clip level as a fraction of the peak
};

std::vector<float> hardClip(const std::vector<float>& x, float level) {
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = std::clamp(x[i], -level, level);
    return y;
}

}  // namespace

TEST(Declip, ClippedSineAndMusicComeCloserToTheOriginal) {
    const std::vector<float> tone = sine(kRate, 440.0, 0.9);
    const std::vector<float> music = test::musicLike(kRate, 3.0);
    ASSERT_FALSE(music.empty());
    const std::vector<ClipCase> cases = {{"sine at 80 %", tone, 0.8},
                                         {"sine at 60 %", tone, 0.6},
                                         {"music at 80 %", music, 0.8},
                                         {"music at 60 %", music, 0.6}};
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        float peak = 0.0f;
        for (float v : c.clean) peak = std::max(peak, std::fabs(v));
        // The product is formed in double and rounded once to float. hardClip then writes this
        // very value into the signal, which lets the reported peak be compared exactly.
        const float level = static_cast<float>(peak * c.fraction);
        const std::vector<float> clipped = hardClip(c.clean, level);
        std::vector<float> x = clipped;
        const int64_t count = static_cast<int64_t>(x.size());
        const restore::DeclipResult r = restore::declip(x.data(), count, kRate, {});
        EXPECT_GT(r.runs, 0);
        // The reported peak is that of the clipped input, not of the rebuilt signal, whose samples
        // may rise above it.
        EXPECT_EQ(r.peak, level);

        double before = 0.0, after = 0.0;
        int64_t clippedSamples = 0;
        // Samples within a hundred-thousandth of the level count as clipped. For the tone at 80 %
        // the level is 0.72 and the cap of 1.4 * h is about 1.008, above the true peak of 0.9. At
        // 60 % the cap is about 0.756, so the tops cannot be restored in full.
        const float h = 0.99999f * level;
        for (size_t i = 0; i < x.size(); ++i) {
            // Rebuilding may only push samples outward, since clipping can only have lowered their
            // magnitude.
            EXPECT_GE(std::fabs(x[i]), std::fabs(clipped[i])) << i;
            EXPECT_LE(std::fabs(x[i]), 1.4f * h * 1.000001f) << i;
            if (std::fabs(clipped[i]) >= h) {
                ++clippedSamples;
                before += std::pow(static_cast<double>(clipped[i]) - c.clean[i], 2);
                after += std::pow(static_cast<double>(x[i]) - c.clean[i], 2);
            }
        }
        // Without clipped samples both sums would be 0 and the final comparison would pass without
        // testing anything.
        EXPECT_GT(clippedSamples, 0);
        std::cout << "[ figures ] declip " << c.name << ": error over clipped runs "
                  << 10 * std::log10(before) << " -> " << 10 * std::log10(after) << " dB, " << r.runs
                  << " runs\n";
        EXPECT_LE(after, 0.5 * before);
    }
}

TEST(Declip, FullScaleSquareWaveCountsItsRunsAndStaysAsItIs) {
    std::vector<float> x(10000);
    // Each level lasts 50 samples, so 10000 samples make 200 runs. Every sample sits at the peak,
    // which leaves none below it to rebuild from; the runs are counted all the same.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    const std::vector<float> before = x;
    const restore::DeclipResult r = restore::declip(x.data(), 10000, kRate, {});
    EXPECT_EQ(r.runs, 200);
    EXPECT_EQ(r.samples, 10000);
    EXPECT_EQ(r.peak, 1.0f);
    EXPECT_EQ(x, before);
}

TEST(Declip, ShapesThatAreNotRuns) {
    std::vector<float> twoSamplePeak = sine(4800, 440.0, 0.5);
    // At 0.9 these two samples are the signal's peak, well above the 0.5 sine, so it is the length
    // of the run that rules them out and not their level.
    twoSamplePeak[1000] = twoSamplePeak[1001] = 0.9f;
    std::vector<float> alternating = sine(4800, 440.0, 0.5);
    // Ten neighbouring samples share the peak magnitude, but a run has to keep one sign.
    for (int i = 2000; i < 2010; ++i) alternating[static_cast<size_t>(i)] = i % 2 ? 0.9f : -0.9f;
    std::vector<float> silence(4800, 0.0f);
    const std::vector<std::pair<const char*, std::vector<float>*>> cases = {
        {"two-sample peak", &twoSamplePeak}, {"alternating signs", &alternating}, {"silence", &silence}};
    for (const auto& [name, x] : cases) {
        SCOPED_TRACE(name);
        const std::vector<float> before = *x;
        const restore::DeclipResult r =
            restore::declip(x->data(), static_cast<int64_t>(x->size()), kRate, {});
        EXPECT_EQ(r.runs, 0);
        EXPECT_EQ(r.samples, 0);
        // The peak stays 0 when there are no runs, although two of these signals do reach 0.9.
        EXPECT_EQ(r.peak, 0.0f);
        EXPECT_EQ(*x, before);
    }
}

TEST(Declip, RunAtTheStartIsRebuiltFromTheRightSide) {
    // A cosine starting at its clipped top: anchors exist only to the right of the run.
    std::vector<float> clean(2000);
    // The top lies at sample 5 and the cosine stays above 0.75 for about 22 samples after it, so
    // samples 0 to 27 are clipped and the run has no left neighbour.
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = static_cast<float>(
            0.9 * std::cos(2.0 * std::numbers::pi * 200.0 * (static_cast<double>(i) - 5.0) / kRate));
    std::vector<float> x = hardClip(clean, 0.75f);
    const std::vector<float> clipped = x;
    const restore::DeclipResult r = restore::declip(x.data(), 2000, kRate, {});
    EXPECT_GE(r.runs, 1);
    // Sample 3 lies inside that first run, where the clean value is about 0.899 against the
    // clipped 0.75. A strict rise proves that this run was rebuilt and not merely counted.
    EXPECT_GT(x[3], clipped[3]);
}

TEST(Declip, CancelStopsWithMinusOne) {
    std::vector<float> x = hardClip(sine(kRate, 440.0, 0.9), 0.6f);
    // Cancellation shows in the runs field, as the result is a struct and has no separate error
    // value.
    const restore::DeclipResult r = restore::declip(x.data(), kRate, kRate, [](float) { return false; });
    EXPECT_EQ(r.runs, -1);
}
