// Pitch detection and pitch tracks: detector sizes, the worked tones, voicing limits, the
// clean-up passes, track lengths and cancellation, and accuracy on vowel-like voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "dsp/pitch_track.h"
#include "pitch_test_signals.h"
#include "support/alloc_guard.h"

using namespace tavro::pitch;

namespace {

PitchResult detectSine(double freq, int rate, double amp = 0.5) {
    Detector d;
    d.init(rate);
    std::vector<float> w(static_cast<size_t>(d.windowSize));
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate));
    return detectPitch(d, w.data());
}

}  // namespace

TEST(PitchDetector, SizesFollowTheRate) {
    struct Row {
        int rate, D, maxLag, minLag, decSize, window, minDec, maxDec, hop;
    } rows[] = {
        {44100, 4, 679, 44, 344, 1376, 11, 171, 221},
        {48000, 4, 739, 48, 374, 1496, 12, 186, 240},
        {96000, 9, 1477, 96, 334, 3006, 10, 166, 480},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "rate " << r.rate);
        Detector d;
        d.init(r.rate);
        EXPECT_EQ(d.decimation, r.D) << r.rate;
        EXPECT_EQ(d.maxLag, r.maxLag) << r.rate;
        EXPECT_EQ(d.minLag, r.minLag) << r.rate;
        EXPECT_EQ(d.decimatedSize, r.decSize) << r.rate;
        EXPECT_EQ(d.windowSize, r.window) << r.rate;
        EXPECT_EQ(d.minLagDec, r.minDec) << r.rate;
        EXPECT_EQ(d.maxLagDec, r.maxDec) << r.rate;
        EXPECT_EQ(d.integrationSize, r.maxDec) << r.rate;
        EXPECT_EQ(static_cast<int>(d.decimated.size()), r.decSize);
        EXPECT_EQ(static_cast<int>(d.cmnd.size()), r.maxDec + 2);
        EXPECT_EQ(hopFor(r.rate), r.hop);
    }
    Detector low;
    low.init(4000);
    EXPECT_EQ(low.sampleRate, 8000);
    EXPECT_EQ(maxLagFor(4000), 62);  // no lower limit on the rate here
}

TEST(PitchDetector, SilenceIsUnvoiced) {
    Detector d;
    d.init(48000);
    std::vector<float> w(static_cast<size_t>(d.windowSize), 0.0f);
    const PitchResult r = detectPitch(d, w.data());
    EXPECT_FALSE(r.voiced);
    EXPECT_EQ(r.confidence, 0.0f);
    EXPECT_EQ(r.rms, 0.0f);
    EXPECT_EQ(r.f0, 0.0f);
}

TEST(PitchDetector, WorkedTones) {
    const PitchResult a = detectSine(440.0, 48000);
    EXPECT_TRUE(a.voiced);
    EXPECT_NEAR(a.f0, 440.0, 0.01);
    EXPECT_NEAR(a.period, 48000.0 / 440.0, 0.01);
    EXPECT_GT(a.confidence, 0.99f);

    const PitchResult hi = detectSine(1000.0, 48000);
    EXPECT_TRUE(hi.voiced);
    EXPECT_NEAR(hi.period, 48.0, 0.05);
    const PitchResult lo = detectSine(65.0, 48000);
    EXPECT_TRUE(lo.voiced);
    EXPECT_NEAR(lo.period, 738.5, 0.2);
}

TEST(PitchDetector, VoicingLimits) {
    // 60 Hz: the difference keeps falling up to the longest computed lag.
    const PitchResult low = detectSine(60.0, 48000);
    EXPECT_FALSE(low.voiced);
    EXPECT_EQ(low.f0, 0.0f);
    EXPECT_EQ(low.period, 0.0f);
    // 1100 Hz lies below the shortest lag and is read at twice its period.
    const PitchResult high = detectSine(1100.0, 48000);
    EXPECT_TRUE(high.voiced);
    EXPECT_NEAR(high.f0, 550.0, 1.0);
    // A clean but quiet tone (RMS 0.001) is unvoiced, keeping its confidence and level.
    const PitchResult quiet = detectSine(440.0, 48000, 0.001 * std::sqrt(2.0));
    EXPECT_FALSE(quiet.voiced);
    EXPECT_NEAR(quiet.rms, 0.001, 0.00005);
    EXPECT_GT(quiet.confidence, 0.9f);
}

TEST(PitchDetector, DetectionAllocatesNothing) {
    Detector d;
    d.init(48000);
    const std::vector<float> w = tavro::test::makeSine(220.0, 0.05, 48000);
    tavro::test::AllocCounter counter;
    const PitchResult r = detectPitch(d, w.data());
    EXPECT_EQ(counter.count(), 0);
    EXPECT_TRUE(r.voiced);
}

TEST(PitchMedian, OddEvenEmpty) {
    std::vector<float> none;
    EXPECT_EQ(median(none), 0.0f);
    std::vector<float> odd = {5, 1, 3};
    EXPECT_EQ(median(odd), 3.0f);
    std::vector<float> even = {4, 1, 3, 2};
    EXPECT_EQ(median(even), 2.5f);
}

TEST(PitchClean, OctaveRepair) {
    std::vector<float> m(20, 60.0f);
    m[10] = 72.0f;
    cleanTrack(m);
    EXPECT_FLOAT_EQ(m[10], 60.0f);
    // Not moved when the octave move lands 3 semitones or more from the neighbours.
    std::vector<float> far(20, 60.0f);
    far[10] = 75.0f;
    cleanTrack(far);
    EXPECT_FLOAT_EQ(far[10], 60.0f);  // the 3-point median takes it back instead
    std::vector<float> far2(20, 60.0f);
    far2[10] = 75.0f;
    far2[11] = 75.0f;
    cleanTrack(far2);
    EXPECT_FLOAT_EQ(far2[10], 75.0f);
}

TEST(PitchClean, GapsAndIslands) {
    struct Case {
        std::vector<float> in, out;
    } cases[] = {
        // one-hop dropout between neighbours 0.5 apart: bridged by their mean
        {{60, 60, 60, 0, 60.5f, 60.5f, 60.5f}, {60, 60, 60, 60.25f, 60.5f, 60.5f, 60.5f}},
        // the same dropout 1.5 apart stays
        {{60, 60, 60, 0, 61.5f, 61.5f, 61.5f}, {60, 60, 60, 0, 61.5f, 61.5f, 61.5f}},
        // a two-hop gap is bridged by a straight line
        {{60, 60, 60, 0, 0, 60.6f, 60.6f, 60.6f}, {60, 60, 60, 60.2f, 60.4f, 60.6f, 60.6f, 60.6f}},
        // islands of one and two hops with three unvoiced hops on each side go
        {{0, 0, 0, 62, 0, 0, 0, 63, 63, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // a lone hop with two-hop gaps whose neighbours are close is bridged and stays
        {{60, 60, 60, 0, 0, 60, 0, 0, 60, 60, 60}, {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60}},
        // islands at the very start and end go too
        {{61, 61, 0, 0, 0, 60, 60, 60, 0, 0, 0, 62}, {0, 0, 0, 0, 0, 60, 60, 60, 0, 0, 0, 0}},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        std::vector<float> m = cases[c].in;
        cleanTrack(m);
        ASSERT_EQ(m.size(), cases[c].out.size()) << "case " << c;
        for (size_t i = 0; i < m.size(); ++i)
            EXPECT_NEAR(m[i], cases[c].out[i], 1e-5) << "case " << c << " hop " << i;
    }
}

TEST(PitchClean, ThreePointMedian) {
    std::vector<float> m = {60, 60, 61, 60, 60, 60};
    cleanTrack(m);
    EXPECT_FLOAT_EQ(m[2], 60.0f);
    std::vector<float> tiny = {60, 61};
    cleanTrack(tiny);  // an island of two: removed, no median pass
    EXPECT_EQ(tiny, (std::vector<float>{0, 0}));
}

TEST(PitchTrack, LengthsAndCallbacks) {
    const std::vector<float> s = tavro::test::makeSine(440.0, 1.0, 48000);
    int calls = 0;
    Track one = computeTrack(s.data(), 100, 48000, [&](float) {
        ++calls;
        return true;
    });
    EXPECT_EQ(one.midi.size(), 1u);
    EXPECT_EQ(one.confidence.size(), 1u);
    EXPECT_EQ(one.rms.size(), 1u);
    EXPECT_EQ(calls, 2);  // fraction 0 and the closing 1.0

    calls = 0;
    Track none = computeTrack(s.data(), 0, 48000, [&](float) {
        ++calls;
        return true;
    });
    EXPECT_TRUE(none.midi.empty());
    EXPECT_EQ(none.hop, 240);
    EXPECT_EQ(none.sampleRate, 48000);
    EXPECT_EQ(calls, 0);

    Track cancelled =
        computeTrack(s.data(), static_cast<int64_t>(s.size()), 48000, [](float f) { return f > 0.0f; });
    EXPECT_TRUE(cancelled.midi.empty());
    EXPECT_TRUE(cancelled.rms.empty());
    EXPECT_EQ(cancelled.hop, 240);

    const std::vector<float> longer = tavro::test::makeSine(440.0, 2.0, 48000);
    std::vector<float> fractions;
    Track full = computeTrack(longer.data(), static_cast<int64_t>(longer.size()), 48000, [&](float f) {
        fractions.push_back(f);
        return true;
    });
    ASSERT_EQ(full.midi.size(), 400u);
    EXPECT_EQ(fractions, (std::vector<float>{0.0f, 256.0f / 400.0f, 1.0f}));
    EXPECT_NEAR(full.midi[100], 69.0, 0.001);
}

// Vowel-like voices from 80 to 900 Hz with vibrato and noise: at least 98 % of the voiced
// hops lie within 10 cents of the true pitch, and nearly every hop is voiced.
TEST(PitchTrack, VowelAccuracy) {
    const int rate = 48000;
    const double pitches[] = {80, 110, 147, 220, 311, 440, 622, 900};
    for (double f0 : pitches) {
        const tavro::test::Voice v = tavro::test::makeVowel(f0, 1.5, rate, 25.0, static_cast<uint32_t>(f0));
        const Track t = computeTrack(v.samples.data(), static_cast<int64_t>(v.samples.size()), rate, {});
        int voiced = 0, good = 0, inner = 0;
        for (size_t i = 0; i < t.midi.size(); ++i) {
            const int64_t centre = static_cast<int64_t>(i) * t.hop;
            if (centre < 1000 || centre + 1000 >= static_cast<int64_t>(v.samples.size())) continue;
            ++inner;
            if (!(t.midi[i] > 0.0f)) continue;
            ++voiced;
            if (std::fabs(t.midi[i] - v.midi[static_cast<size_t>(centre)]) * 100.0 <= 10.0) ++good;
        }
        std::printf("vowel %.0f Hz: %d hops, %d voiced, %d within 10 cents\n", f0, inner, voiced, good);
        ASSERT_GT(inner, 0);
        EXPECT_GE(voiced, inner * 95 / 100) << f0 << " Hz";
        EXPECT_GE(good * 100, voiced * 98) << f0 << " Hz: " << good << " of " << voiced;
    }
}

// Vibrato of +-50 cents moves the pitch by up to 17 cents per hop; every voiced hop whose window
// lies inside the signal reads the pitch at its own sample (i x hop), not some samples earlier.
TEST(PitchTrack, VibratoReadAtTheHopsOwnSample) {
    const int rate = 48000;
    Detector d;
    d.init(rate);
    const int64_t half = d.windowSize / 2;
    const double pitches[] = {80, 110, 147, 220, 311, 440, 622, 659, 880, 900};
    for (double f0 : pitches) {
        SCOPED_TRACE(testing::Message() << f0 << " Hz");
        const tavro::test::Voice v =
            tavro::test::makeVowel(f0, 1.5, rate, 50.0, static_cast<uint32_t>(f0) + 7);
        const int64_t n = static_cast<int64_t>(v.samples.size());
        const Track t = computeTrack(v.samples.data(), n, rate, {});
        int inner = 0, voiced = 0, good = 0;
        double worst = 0.0;
        for (size_t i = 0; i < t.midi.size(); ++i) {
            const int64_t centre = static_cast<int64_t>(i) * t.hop;
            if (centre < half || centre + half > n) continue;
            ++inner;
            if (!(t.midi[i] > 0.0f)) continue;
            ++voiced;
            const double cents = std::fabs(t.midi[i] - v.midi[static_cast<size_t>(centre)]) * 100.0;
            worst = std::max(worst, cents);
            if (cents <= 10.0) ++good;
        }
        std::printf("vibrato %.0f Hz: %d hops, %d voiced, %d within 10 cents, worst %.2f cents\n", f0, inner,
                    voiced, good, worst);
        ASSERT_GT(inner, 0);
        EXPECT_GE(voiced, inner * 95 / 100);
        EXPECT_EQ(good, voiced) << "worst " << worst << " cents";
    }
}
