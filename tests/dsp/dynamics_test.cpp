// Compressor, de-esser, gate and sample-peak limiter: static curves, settling levels,
// bit-exact neutral settings, gate hysteresis and hold, the limiter's ceiling and the
// behaviour of the gain-reduction meter.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fx_test_util.h"

using namespace tavro;
using namespace fxtest;

namespace {

// Builds constant, noise and sine buffers and feeds them to processors made by createFx, where 1
// is the compressor, 2 the de-esser, 3 the gate and 7 the limiter. Each test starts from the
// default parameters, overrides a few, and lets run overwrite the buffer, so a copy of the input
// is kept where the two are compared. A processor carries its state from one run to the next,
// which the gate and meter tests rely on. Results are read from the settled tail, the first
// samples or the gain-reduction meter.
Stereo dc(float level, size_t n) {
    Stereo s(n);
    std::fill(s.l.begin(), s.l.end(), level);
    std::fill(s.r.begin(), s.r.end(), level);
    return s;
}

// Decibels to amplitude: -20 gives 0.1, and 6 gives about 1.995.
float lin(float db) { return std::pow(10.0f, db / 20.0f); }

Stereo noise(size_t n, float amp, unsigned seed) {
    Stereo s(n);
    // A fixed seed repeats the same samples on every run, so a failing index can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    for (size_t i = 0; i < n; ++i) {
        s.l[i] = d(rng);
        s.r[i] = d(rng);
    }
    return s;
}

}  // namespace

TEST(Compressor, StaticCurve) {
    struct Case {
        float threshold, knee, ratio, levelDb, gainDb;
    } cases[] = {
        {-18, 6, 4, -18, -0.5625f},  // inside the knee: -0.75 x 3^2 / 12
        {-18, 6, 4, -15, -2.25f},    // knee edge meets the straight line
        {-18, 6, 4, -6, -9.0f},      // 12 dB over at 4:1
        {-18, 0, 4, -12, -4.5f},     // hard knee
        {-18, 0, 4, -24, 0.0f},      // below the threshold
        {-30, 0, 20, -10, -19.0f},   // 20 dB over at 20:1
        {-18, 6, 4, -21.5f, 0.0f},   // below the knee
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "threshold " << c.threshold << " knee " << c.knee << " level " << c.levelDb);
        // A new compressor for each case keeps the previous level out of the detector.
        auto comp = createFx(1, 48000);
        ParamValues p = fxDefaults(1);
        p[fxparam::comp::kThreshold] = c.threshold;
        p[fxparam::comp::kRatio] = c.ratio;
        p[fxparam::comp::kKnee] = c.knee;
        const float x = lin(c.levelDb);
        // One second of constant level lets the detector settle, so the last sample shows the
        // static gain alone.
        Stereo s = dc(x, 48000);
        run(*comp, s, p);
        EXPECT_NEAR(db(s.l.back() / x), c.gainDb, 0.002) << c.threshold << " " << c.knee << " " << c.levelDb;
        EXPECT_EQ(s.l.back(), s.r.back());
        EXPECT_NEAR(comp->takeReductionDb(), std::min(c.gainDb, 0.0f), 0.01);
    }
}

TEST(Compressor, NeutralSettings) {
    const Stereo in = noise(9600, 0.9f, 3);
    {  // ratio 1: only the make-up share of the mix changes the level
        auto comp = createFx(1, 48000);
        ParamValues p = fxDefaults(1);
        p[fxparam::comp::kRatio] = 1.0f;
        p[fxparam::comp::kMakeup] = 6.0f;
        p[fxparam::comp::kMix] = 50.0f;
        Stereo s = in;
        run(*comp, s, p);
        // 0.115129255 is ln(10)/20, so the 6 dB make-up is a factor of about 1.995. Half of that
        // plus half of the dry signal gives about 1.498.
        const float g = 0.5f * std::exp(0.115129255f * 6.0f) + 0.5f;
        for (size_t i = 0; i < s.size(); ++i) ASSERT_FLOAT_EQ(s.l[i], in.l[i] * g) << i;
    }
    {  // mix 0: the input passes unchanged whatever the settings
        auto comp = createFx(1, 48000);
        ParamValues p = fxDefaults(1);
        p[fxparam::comp::kThreshold] = -60.0f;
        p[fxparam::comp::kRatio] = 20.0f;
        p[fxparam::comp::kMakeup] = 24.0f;
        p[fxparam::comp::kMix] = 0.0f;
        Stereo s = in;
        run(*comp, s, p);
        EXPECT_EQ(s.l, in.l);
        EXPECT_EQ(s.r, in.r);
    }
}

TEST(DeEsser, FullSignalSettlesAtRange) {
    auto de = createFx(2, 48000);
    ParamValues p = fxDefaults(2);
    p[fxparam::deess::kFreq] = 6000.0f;
    p[fxparam::deess::kThreshold] = -16.0f;  // the 10 kHz tone's high-passed peak sits about 10 dB above
    p[fxparam::deess::kRange] = 8.0f;
    p[fxparam::deess::kMode] = 1.0f;  // "Senal completa"
    Stereo s = sine(10000.0, 0.5, 48000.0, 48000);
    run(*de, s, p);
    // The first half second is left out so that settling does not blur the level. The tone is
    // about 10 dB over the threshold, yet the cut expected is the 8 dB range.
    EXPECT_NEAR(db(amplitudeAt(s.l, 24000, 24000, 10000.0, 48000.0) / 0.5), -8.0, 0.05);
    EXPECT_NEAR(de->takeReductionDb(), -8.0f, 0.05f);
}

TEST(DeEsser, HighOnlyWithoutSibilanceIsBitExact) {
    auto de = createFx(2, 48000);
    Stereo s = sine(200.0, 0.5, 48000.0, 24000);
    const Stereo in = s;
    run(*de, s, fxDefaults(2), 120.0, {17, 256, 64});
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
    EXPECT_EQ(de->takeReductionDb(), 0.0f);
}

TEST(DeEsser, HighOnlyShelfCutsSibilanceOnly) {
    auto de = createFx(2, 48000);
    ParamValues p = fxDefaults(2);
    p[fxparam::deess::kThreshold] = -30.0f;
    p[fxparam::deess::kRange] = 12.0f;
    const double fs = 48000.0;
    Stereo s(48000);
    // Two equal tones share the signal. The measured half second holds whole cycles of both, 100
    // and 5000, so each level can be read without the other disturbing it.
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / fs;
        s.l[i] = s.r[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 200 * t) +
                                             0.3 * std::sin(2 * std::numbers::pi * 10000 * t));
    }
    run(*de, s, p);
    EXPECT_NEAR(db(amplitudeAt(s.l, 24000, 24000, 200.0, fs) / 0.3), 0.0, 0.1);
    EXPECT_LT(db(amplitudeAt(s.l, 24000, 24000, 10000.0, fs) / 0.3), -6.0);
}

TEST(DeEsser, ListenGivesTheSideChainInBothModes) {
    for (float mode : {0.0f, 1.0f}) {
        auto de = createFx(2, 48000);
        ParamValues p = fxDefaults(2);
        p[fxparam::deess::kMode] = mode;
        p[fxparam::deess::kListen] = 1.0f;
        const double fs = 48000.0;
        Stereo s(48000);
        for (size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / fs;
            s.l[i] = s.r[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 200 * t) +
                                                 0.3 * std::sin(2 * std::numbers::pi * 12000 * t));
        }
        run(*de, s, p);
        // The side chain is high-passed: the 200 Hz tone must nearly vanish, while the 12 kHz tone
        // keeps its level within 1 dB even though the de-esser is running.
        EXPECT_LT(db(amplitudeAt(s.l, 24000, 24000, 200.0, fs) / 0.3), -50.0) << mode;
        EXPECT_NEAR(db(amplitudeAt(s.l, 24000, 24000, 12000.0, fs) / 0.3), 0.0, 1.0) << mode;
    }
}

TEST(Gate, HysteresisKeepsState) {
    // -47 dB lies between the opening level of -45 and the closing level of -49, so the gate's
    // earlier state decides the result.
    const float quiet = lin(-47.0f);
    ParamValues p = fxDefaults(3);  // threshold -45, hysteresis 4, range 40
    {                               // open gate stays open at -47 dB
        auto gate = createFx(3, 48000);
        Stereo s = dc(lin(-30.0f), 4800);
        run(*gate, s, p);
        // The same gate takes the second buffer, still open from the first.
        Stereo q = dc(quiet, 96000);
        run(*gate, q, p);
        EXPECT_FLOAT_EQ(q.l.back(), quiet);
    }
    {  // closed gate stays closed at -47 dB
        auto gate = createFx(3, 48000);
        Stereo s(96000);
        run(*gate, s, p);
        Stereo q = dc(quiet, 96000);
        run(*gate, q, p);
        EXPECT_NEAR(db(q.l.back() / quiet), -40.0, 0.01);
        EXPECT_NEAR(gate->takeReductionDb(), -40.0f, 0.01f);
    }
}

TEST(Gate, HoldKeepsTheGateOpenFor2400Samples) {
    auto gate = createFx(3, 48000);
    ParamValues p = fxDefaults(3);  // hold 50 ms
    // The tail is very quiet but not zero: a zero sample stays zero under any gain, and the search
    // below could not see the gate start to close.
    const float loud = lin(-44.0f), tiny = lin(-100.0f);
    Stereo s = dc(loud, 9600);
    for (size_t i = 2400; i < s.size(); ++i) s.l[i] = s.r[i] = tiny;
    const Stereo in = s;
    run(*gate, s, p);
    // The 10 ms peak detector falls below the -45 dB open threshold `cross` samples later.
    const double decay = std::exp(-1.0 / 480.0);
    // From -44 dB the detector must fall 1 dB. At a decay of exp(-1/480) per sample that takes
    // 55.3 samples, rounded up to 56, so the first change is expected near 2400 + 56 + 2400 =
    // 4856.
    const int cross =
        static_cast<int>(std::ceil(std::log(std::pow(10.0, -45.0 / 20.0) / loud) / std::log(decay)));
    // If no sample changes this stays 0, which is far from the expected index and fails the check.
    size_t firstChange = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s.l[i] != in.l[i]) {
            firstChange = i;
            break;
        }
    EXPECT_NEAR(static_cast<double>(firstChange), 2400.0 + cross + 2400.0, 2.0);
}

TEST(Limiter, NeverAboveCeilingFromTheFirstSample) {
    for (float ceilingDb : {-1.0f, -6.0f, 0.0f}) {
        SCOPED_TRACE(testing::Message() << "ceiling " << ceilingDb);
        auto lim = createFx(7, 48000);
        ParamValues p = fxDefaults(7);
        // 24 dB is a factor of about 15.8, which drives most of the noise far over each ceiling.
        p[fxparam::limiter::kGain] = 24.0f;
        p[fxparam::limiter::kCeiling] = ceilingDb;
        const float ceiling = std::exp(0.115129255f * ceilingDb);
        Stereo s = noise(20000, 1.0f, 11);
        // A full-scale first sample leaves no time for a gradual attack: the gain must already be
        // right at index 0.
        s.l[0] = 1.0f;
        run(*lim, s, p, 120.0, {1, 31, 256});
        for (size_t i = 0; i < s.size(); ++i) {
            // No tolerance is allowed, so even a rounding error above the ceiling fails.
            ASSERT_LE(std::fabs(s.l[i]), ceiling) << i;
            ASSERT_LE(std::fabs(s.r[i]), ceiling) << i;
        }
        EXPECT_FLOAT_EQ(s.l[0], ceiling);
        // After a reset the first sample must again land on the ceiling, this time with a negative
        // sign.
        lim->reset();
        Stereo again = dc(-1.0f, 4);
        run(*lim, again, p);
        EXPECT_FLOAT_EQ(again.l[0], -ceiling);
    }
}

TEST(Dynamics, ReductionMeterOnlyDeepensUntilTaken) {
    for (int kind : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        auto fx = createFx(kind, 48000);
        ParamValues p = fxDefaults(kind);
        // The boost lifts the 0.9 peak to about 3.6, so the limiter has something to reduce.
        if (kind == 7) p[fxparam::limiter::kGain] = 12.0f;
        Stereo loud = sine(8000.0, 0.9, 48000.0, 4800);
        run(*fx, loud, p);
        // load only looks at the meter; takeReductionDb further down returns the reading and sets
        // it back to 0.
        const float r1 = fx->reductionDb.load();
        EXPECT_LT(r1, 0.0f) << kind;
        Stereo silent(4800);
        run(*fx, silent, p);
        const float r2 = fx->reductionDb.load();
        if (kind == 3) {
            EXPECT_LE(r2, r1);  // the gate closes on silence: a deeper reading
        } else {
            // Silence needs no reduction, but the meter must still hold the deepest value from the
            // loud part.
            EXPECT_EQ(r2, r1) << kind;
        }
        EXPECT_EQ(fx->takeReductionDb(), r2);
        EXPECT_EQ(fx->reductionDb.load(), 0.0f);
    }
    // These kinds must leave the meter at 0 even with a loud input.
    for (int kind : {0, 4, 5, 6}) {
        auto fx = createFx(kind, 48000);
        Stereo loud = sine(8000.0, 0.9, 48000.0, 4800);
        run(*fx, loud, fxDefaults(kind));
        EXPECT_EQ(fx->reductionDb.load(), 0.0f) << kind;
    }
}
