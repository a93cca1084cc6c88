// Noise profile and spectral noise reduction: the profile's frames and statistics against
// spectra computed here, the identities of the reduction, and its effect on speech-like
// material made with sox plus white noise at 10 dB SNR, judged against the clean original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>

#include "clipfx/noise_reduction.h"
#include "clipfx/restore_fft.h"
#include "restore_test_material.h"

using namespace tavro;

namespace {

constexpr int32_t kRate = 48000;
// A frame of 2048 gives 1025 distinct bins, 23.4375 Hz apart at 48 kHz, and a hop of 512 makes
// each sample fall into up to four frames. The expected values below hold only while these sizes
// match those used by the noise reduction.
constexpr int32_t kN = 2048;
constexpr int32_t kHop = 512;
constexpr int32_t kBins = kN / 2 + 1;

// Bin magnitudes of the windowed frame starting at `start` (zeros past the end).
std::vector<float> frameMagnitudes(const std::vector<float>& x, int64_t start) {
    const std::vector<float> w = restore::sqrtHannWindow(kN);
    std::vector<float> frame(2 * kN, 0.0f);
    for (int k = 0; k < kN; ++k) {
        const int64_t at = start + k;
        frame[2 * static_cast<size_t>(k)] = at < static_cast<int64_t>(x.size())
                                                ? x[static_cast<size_t>(at)] * w[static_cast<size_t>(k)]
                                                : 0.0f;
    }
    restore::fft(frame.data(), kN, false);
    std::vector<float> mags(kBins);
    // For real input the upper half of the spectrum mirrors the lower, so bins 0 to 1024 hold
    // everything.
    for (int b = 0; b < kBins; ++b)
        mags[static_cast<size_t>(b)] =
            std::hypot(frame[2 * static_cast<size_t>(b)], frame[2 * static_cast<size_t>(b) + 1]);
    return mags;
}

// Takes a ratio of powers or energies; ratios of amplitudes are converted with 20 * log10 where
// they occur.
double db(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace

TEST(NoiseProfile, ShortRegionIsOneZeroPaddedFrame) {
    const std::vector<float> x = test::whiteNoise(1500, 0.2, 1);
    const std::vector<float> expected = frameMagnitudes(x, 0);
    const std::vector<float> mean = restore::noiseProfile(x.data(), 1500, kRate, false);
    const std::vector<float> pct = restore::noiseProfile(x.data(), 1500, kRate, true);
    ASSERT_EQ(mean.size(), static_cast<size_t>(kBins));
    ASSERT_EQ(pct.size(), static_cast<size_t>(kBins));
    for (int b = 0; b < kBins; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(mean[static_cast<size_t>(b)], expected[static_cast<size_t>(b)]);
        // With a single frame the mean and the percentile are both that frame. The automatic
        // profile differs from the manual one only by its factor of 2.73.
        EXPECT_EQ(pct[static_cast<size_t>(b)], expected[static_cast<size_t>(b)] * 2.73f);
    }
}

TEST(NoiseProfile, FramesLieWhollyInsideTheRegion) {
    // N + hop samples hold two frames (at 0 and hop); one sample less holds only the first.
    const std::vector<float> x = test::whiteNoise(kN + kHop, 0.2, 2);
    const std::vector<float> f0 = frameMagnitudes(x, 0);
    const std::vector<float> f1 = frameMagnitudes(x, kHop);
    // The second frame covers samples 512 to 2559, so it needs all 2560. With 2559 it would lack
    // one sample and is dropped, not padded; padding is kept for regions shorter than one frame.
    const std::vector<float> two = restore::noiseProfile(x.data(), kN + kHop, kRate, false);
    const std::vector<float> one = restore::noiseProfile(x.data(), kN + kHop - 1, kRate, false);
    for (int b = 0; b < kBins; ++b) {
        SCOPED_TRACE(b);
        // The mean is formed in double and rounded to float once, as the exact comparison
        // requires.
        const double m = (static_cast<double>(f0[static_cast<size_t>(b)]) + f1[static_cast<size_t>(b)]) / 2.0;
        EXPECT_EQ(two[static_cast<size_t>(b)], static_cast<float>(m));
        EXPECT_EQ(one[static_cast<size_t>(b)], f0[static_cast<size_t>(b)]);
    }
}

TEST(NoiseProfile, MeanOfNoiseAndTenthPercentileOfMixedMaterial) {
    // 23 frames of noise whose level changes from frame to frame.
    const int frames = 23;
    const int64_t count = kN + static_cast<int64_t>(frames - 1) * kHop;
    std::vector<float> x = test::whiteNoise(count, 0.1, 3);
    // The gain swings between 0.2 and 1.8 over about one and a half cycles, so quiet and loud
    // frames differ clearly and the percentile lies well away from the mean.
    for (int64_t i = 0; i < count; ++i)
        x[static_cast<size_t>(i)] *= static_cast<float>(1.0 + 0.8 * std::sin(i * 0.0007));
    std::vector<std::vector<float>> lists(kBins);
    for (int f = 0; f < frames; ++f) {
        const std::vector<float> m = frameMagnitudes(x, static_cast<int64_t>(f) * kHop);
        for (int b = 0; b < kBins; ++b) lists[static_cast<size_t>(b)].push_back(m[static_cast<size_t>(b)]);
    }
    const std::vector<float> mean = restore::noiseProfile(x.data(), count, kRate, false);
    const std::vector<float> pct = restore::noiseProfile(x.data(), count, kRate, true);
    for (int b = 0; b < kBins; ++b) {
        SCOPED_TRACE(b);
        auto list = lists[static_cast<size_t>(b)];
        // The sum is taken in frame order, before the list is sorted, because the order of
        // additions can change the rounding and the comparison is exact.
        double sum = 0.0;
        for (float v : list) sum += v;
        EXPECT_EQ(mean[static_cast<size_t>(b)], static_cast<float>(sum / frames));
        std::sort(list.begin(), list.end());
        // 23 / 10 is 2 in integer division, so the value taken is the third smallest of the 23,
        // without interpolation between neighbours.
        EXPECT_EQ(pct[static_cast<size_t>(b)], list[frames / 10] * 2.73f);
    }
}

TEST(NoiseProfile, LongRegionsGiveTheSameStatisticsInEveryBin) {
    // Three minutes at 48 kHz: more magnitudes than are kept at once, so the bins are
    // measured in groups; every group must give the statistics of all frames.
    const int64_t count = 180 * static_cast<int64_t>(kRate);
    std::vector<float> x = test::whiteNoise(count, 0.05, 8);
    for (int64_t i = 0; i < count; ++i)
        x[static_cast<size_t>(i)] *= static_cast<float>(1.0 + 0.5 * std::sin(i * 1e-5));
    // This gives 8637952 / 512 + 1 = 16872 frames, or about 17.3 million magnitudes over all 1025
    // bins.
    const int64_t frames = (count - kN) / kHop + 1;
    // Keeping eight bins limits the reference lists to 134976 values. The choice includes the
    // first and last bins and neighbours in between, so bins from different parts of the spectrum
    // are compared.
    const std::vector<int> probe = {0, 1, 511, 993, 994, 995, 1023, 1024};
    std::vector<std::vector<float>> lists(probe.size());
    for (int64_t f = 0; f < frames; ++f) {
        const std::vector<float> m = frameMagnitudes(x, f * kHop);
        for (size_t p = 0; p < probe.size(); ++p) lists[p].push_back(m[static_cast<size_t>(probe[p])]);
    }
    const std::vector<float> mean = restore::noiseProfile(x.data(), count, kRate, false);
    const std::vector<float> pct = restore::noiseProfile(x.data(), count, kRate, true);
    for (size_t p = 0; p < probe.size(); ++p) {
        SCOPED_TRACE(probe[p]);
        auto list = lists[p];
        double sum = 0.0;
        for (float v : list) sum += v;
        EXPECT_EQ(mean[static_cast<size_t>(probe[p])], static_cast<float>(sum / static_cast<double>(frames)));
        // Puts at index 1687 the value that a full sort would put there, without sorting all
        // 16872. It reorders the list, so the sum has to be finished first.
        std::nth_element(list.begin(), list.begin() + frames / 10, list.end());
        EXPECT_EQ(pct[static_cast<size_t>(probe[p])], list[static_cast<size_t>(frames / 10)] * 2.73f);
    }
}

TEST(NoiseProfile, ConstantMagnitudeGivesThatMagnitude) {
    // A sine centred on bin 64 with a whole number of periods per hop: every frame sees it alike.
    const int64_t count = kN + 9 * kHop;
    std::vector<float> x(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        x[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 64.0 * i / kN));
    const float expected = frameMagnitudes(x, 0)[64];
    const std::vector<float> mean = restore::noiseProfile(x.data(), count, kRate, false);
    // The samples are rounded to float, so the frames agree closely but not bit for bit, and a
    // relative tolerance replaces the exact comparison used elsewhere.
    EXPECT_NEAR(mean[64], expected, 1e-4 * expected);
    const std::vector<float> pct = restore::noiseProfile(x.data(), count, kRate, true);
    EXPECT_NEAR(pct[64], 2.73f * expected, 1e-4 * expected);
}

TEST(ReduceNoise, IdentitiesOfTheResynthesis) {
    // White noise has energy in every bin of every frame.
    const int64_t count = 3 * kRate + 123;
    const std::vector<float> x = test::whiteNoise(count, 0.25, 4);
    const std::vector<float> someProfile = restore::noiseProfile(x.data(), count, kRate, false);
    struct Case {
        const char* name;
        std::vector<float> profile;
        float reductionDb;
    };
    // Both cases reach a gain of 1 in every bin by different routes, so what remains is splitting
    // into frames and adding them up again, which has to return the input.
    const std::vector<Case> cases = {
        {"reduction 0 dB: the floor is 1", someProfile, 0.0f},
        {"all-zero profile: every gain is 1", std::vector<float>(kBins, 0.0f), 12.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value 9 lies far outside the noise, so a sample that was never written would show as
        // a large error.
        std::vector<float> out(static_cast<size_t>(count), 9.0f);
        restore::NoiseSettings s;
        s.reductionDb = c.reductionDb;
        ASSERT_TRUE(restore::reduceNoise(x.data(), out.data(), count, kRate, c.profile, s, {}));
        float worst = 0.0f;
        for (int64_t i = 0; i < count; ++i)
            worst = std::max(worst, std::fabs(out[static_cast<size_t>(i)] - x[static_cast<size_t>(i)]));
        // The forward and inverse transforms work in float and leave a small rounding error, so
        // the output is close to the input but not identical.
        EXPECT_LT(worst, 1e-4f);
    }
}

TEST(ReduceNoise, WrongSizeProfileCopiesExactlyWithoutProgress) {
    const int64_t count = 20000;
    const std::vector<float> x = test::whiteNoise(count, 0.25, 5);
    // The sizes are an empty profile and those one below and one above the 1025 bins that fit.
    for (const size_t size : {size_t{0}, size_t{1024}, size_t{1026}}) {
        SCOPED_TRACE(size);
        std::vector<float> out(static_cast<size_t>(count), 9.0f);
        int calls = 0;
        const restore::Progress p = [&](float) {
            ++calls;
            return true;
        };
        // A profile of the wrong size is not reported as a failure: the result is true and the
        // input is passed through. A false result is left to mean cancellation.
        EXPECT_TRUE(
            restore::reduceNoise(x.data(), out.data(), count, kRate, std::vector<float>(size, 0.1f), {}, p));
        EXPECT_EQ(std::memcmp(out.data(), x.data(), x.size() * sizeof(float)), 0);
        std::vector<float> same = x;
        EXPECT_TRUE(restore::reduceNoise(same.data(), same.data(), count, kRate, {}, {}, p));
        EXPECT_EQ(same, x);
        EXPECT_EQ(calls, 0);
    }
}

TEST(ReduceNoise, CancelAtTheFirstReportLeavesTheOutputUntouched) {
    const int64_t count = 2 * kRate;
    const std::vector<float> x = test::whiteNoise(count, 0.25, 6);
    const std::vector<float> profile = restore::noiseProfile(x.data(), count, kRate, true);
    std::vector<float> out(static_cast<size_t>(count), 7.0f);
    std::vector<float> reports;
    const restore::Progress cancel = [&](float f) {
        reports.push_back(f);
        return false;
    };
    EXPECT_FALSE(restore::reduceNoise(x.data(), out.data(), count, kRate, profile, {}, cancel));
    // The single report of 0 comes before any output is written, so a caller who cancels there
    // keeps the old contents of the buffer.
    EXPECT_EQ(reports, std::vector<float>{0.0f});
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));
    // Nothing to do: true, no report.
    EXPECT_TRUE(restore::reduceNoise(x.data(), out.data(), 0, kRate, profile, {}, cancel));
    EXPECT_EQ(reports.size(), 1u);
}

TEST(ReduceNoise, ProgressRisesToOne) {
    const int64_t count = 10 * kRate;
    const std::vector<float> x = test::whiteNoise(count, 0.25, 7);
    const std::vector<float> profile = restore::noiseProfile(x.data(), count, kRate, true);
    std::vector<float> out(static_cast<size_t>(count));
    std::vector<float> reports;
    ASSERT_TRUE(
        restore::reduceNoise(x.data(), out.data(), count, kRate, profile, {}, test::recordInto(reports)));
    ASSERT_GE(reports.size(), 3u);
    // Sorted order permits repeated values, so progress may stand still but must not go back.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 1.0f);
    // The value before the last is below 1, so 1 is reported once, at the very end.
    EXPECT_LT(reports[reports.size() - 2], 1.0f);
}

namespace {

struct NoisyTake {
    std::vector<float> clean, noisy;
};

NoisyTake withNoiseAt10Db(std::vector<float> clean, int64_t signalFrom, uint32_t seed) {
    const int64_t count = static_cast<int64_t>(clean.size());
    const double signalRms = test::rms(clean.data() + signalFrom, count - signalFrom);
    const std::vector<float> noise = test::whiteNoise(count, signalRms / std::sqrt(10.0), seed);
    NoisyTake t;
    t.noisy.resize(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) t.noisy[i] = clean[i] + noise[i];
    // The clean signal is moved out only after the loop, which still reads it.
    t.clean = std::move(clean);
    return t;
}

double snrDb(const std::vector<float>& clean, const std::vector<float>& x, int64_t from, int64_t to) {
    // errorEnergy already returns dB, so only the signal's energy is converted before the
    // subtraction.
    return db(test::energy(clean.data() + from, to - from)) - test::errorEnergy(x, clean, from, to);
}

}  // namespace

TEST(ReduceNoise, SpeechWithNoiseAt10DbSnr) {
    const NoisyTake take = withNoiseAt10Db(test::speechLike(kRate, 6.0, 1.0), kRate, 11);
    ASSERT_FALSE(take.clean.empty());
    const int64_t count = static_cast<int64_t>(take.noisy.size());
    restore::NoiseSettings s;
    s.reductionDb = 12.0f;
    s.sensitivity = 1.0f;

    const double before = snrDb(take.clean, take.noisy, kRate, count);
    // Confirms that the mix has the intended ratio, as the gains below are counted from it.
    EXPECT_NEAR(before, 10.0, 0.2);
    struct Case {
        const char* name;
        std::vector<float> profile;
        double minSnrGain;
    };
    // The manual profile sees only the first second, before the voice, and has to gain 6 dB. The
    // automatic one is estimated from the whole take with the voice in it, so it is only required
    // not to make the ratio worse.
    const std::vector<Case> cases = {
        {"manual profile on the lead-in", restore::noiseProfile(take.noisy.data(), kRate, kRate, false), 6.0},
        {"automatic profile", restore::noiseProfile(take.noisy.data(), count, kRate, true), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(take.noisy.size());
        ASSERT_TRUE(restore::reduceNoise(take.noisy.data(), out.data(), count, kRate, c.profile, s, {}));
        // The noise-only lead-in, away from the voice's onset.
        const int64_t a = kRate / 20, b = kRate * 9 / 10;
        const double noiseDrop =
            db(test::energy(out.data() + a, b - a) / test::energy(take.noisy.data() + a, b - a));
        const double after = snrDb(take.clean, out, kRate, count);
        // Uses the whole take, so the quieter lead-in counts too; this figure is only printed.
        const double afterWhole = snrDb(take.clean, out, 0, count) - snrDb(take.clean, take.noisy, 0, count);
        std::cout << "[ figures ] " << c.name << ": noise-only part " << noiseDrop << " dB, SNR of the voice "
                  << before << " -> " << after << " dB (gain " << after - before << " dB), whole take gain "
                  << afterWhole << " dB\n";
        // The settings ask for 12 dB, and noise on its own has to fall by at least 10 of them.
        EXPECT_LE(noiseDrop, -10.0);
        EXPECT_GE(after - before, c.minSnrGain);
    }
}

TEST(ReduceNoise, SteadyToneKeepsItsLevel) {
    // 1 s of noise, then a steady 1 kHz tone with the noise at 10 dB SNR.
    const int64_t count = 5 * kRate;
    std::vector<float> clean(static_cast<size_t>(count), 0.0f);
    for (int64_t i = kRate; i < count; ++i)
        clean[static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate));
    const NoisyTake take = withNoiseAt10Db(clean, kRate, 12);
    // Only the first second, which is pure noise, is used; with the tone in the profile, the tone
    // itself would be treated as noise.
    const std::vector<float> profile = restore::noiseProfile(take.noisy.data(), kRate, kRate, false);
    std::vector<float> out(take.noisy.size());
    ASSERT_TRUE(restore::reduceNoise(take.noisy.data(), out.data(), count, kRate, profile, {}, {}));
    // Measuring begins a second after the tone sets in and stops half a second before the end. The
    // 120000 samples hold exactly 2500 periods of 1 kHz.
    const int64_t a = 2 * kRate, b = count - kRate / 2;
    // The reference is the clean tone, not the noisy take, so noise near 1 kHz cannot shift it.
    const double change = 20.0 * std::log10(test::toneAmplitude(out, kRate, 1000.0, a, b) /
                                            test::toneAmplitude(take.clean, kRate, 1000.0, a, b));
    std::cout << "[ figures ] steady tone level change " << change << " dB\n";
    EXPECT_LT(std::fabs(change), 1.0);
}
