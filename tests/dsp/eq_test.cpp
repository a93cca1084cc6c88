// The equaliser: default passthrough, the editor's response curve against the measured
// response of the processor, section switching thresholds and the design limits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "dsp/eq_fx.h"
#include "fx_test_util.h"

using namespace tavro;
using namespace fxtest;

TEST(Eq, DefaultsPassBitExact) {
    auto eq = createFx(0, 48000);
    Stereo s(10000);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t i = 0; i < s.size(); ++i) {
        s.l[i] = d(rng);
        s.r[i] = d(rng);
    }
    const Stereo in = s;
    run(*eq, s, fxDefaults(0), 120.0, {7, 256, 1, 33, 1024});
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
}

// The processor runs its sections side by side on vector lanes (pairs of sections on
// 256-bit lanes, or one section's two channels on 128-bit lanes); its output must equal,
// bit for bit, the plain cascade: every enabled section over each channel in turn, in
// double precision, rounded to float between sections, then the output gain.
TEST(Eq, SectionsGiveTheSameBitsAsThePlainCascade) {
    using namespace fxparam::eq;
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> set;
    };
    const Case cases[] = {
        {"one peak", {{kP2Gain, 4.0f}}},
        {"high-pass only (two sections)", {{kHpf, 80.0f}}},
        {"three sections", {{kHpf, 80.0f}, {kP3Gain, -5.0f}}},
        {"five sections", {{kHpf, 80.0f}, {kP1Gain, 2.0f}, {kP2Gain, -2.0f}, {kP3Gain, 7.0f}}},
        {"seven sections",
         {{kLsGain, 3.0f},
          {kP1Gain, 2.0f},
          {kP2Gain, -2.0f},
          {kP3Gain, 7.0f},
          {kHsGain, -6.0f},
          {kLpf, 12000.0f},
          {kHpf, 30.0f}}},
        {"four bands", {{kHpf, 40.0f}, {kLsGain, 2.0f}, {kP1Gain, -3.0f}, {kP2Gain, 1.5f}, {kHsGain, 2.5f}}},
        {"every section and gain",
         {{kHpf, 60.0f},
          {kLsGain, -4.0f},
          {kP1Gain, 6.0f},
          {kP1Q, 4.0f},
          {kP2Gain, -9.0f},
          {kP3Gain, 3.0f},
          {kHsGain, -2.0f},
          {kLpf, 9000.0f},
          {kOutput, -3.0f}}},
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamValues v = fxDefaults(0);
        for (const auto& [index, value] : c.set) v[size_t(index)] = value;
        Stereo s(6000);
        for (size_t i = 0; i < s.size(); ++i) {
            s.l[i] = 0.5f * d(rng);
            s.r[i] = 0.5f * d(rng);
        }
        Stereo want = s;
        EqCoeffs bank;
        designEq(bank, v.data(), 48000.0);
        for (int k = 0; k < EqCoeffs::kSections; ++k) {
            if (!bank.enabled[k]) continue;
            const EqSection& sec = bank.sections[k];
            for (std::vector<float>* ch : {&want.l, &want.r}) {
                double z1 = 0.0, z2 = 0.0;
                for (float& sample : *ch) {
                    const double x = sample;
                    const double y = sec.b0 * x + z1;
                    z1 = sec.b1 * x - sec.a1 * y + z2;
                    z2 = sec.b2 * x - sec.a2 * y;
                    sample = static_cast<float>(y);
                }
            }
        }
        if (bank.gain != 1.0f)
            for (size_t i = 0; i < want.size(); ++i) {
                want.l[i] *= bank.gain;
                want.r[i] *= bank.gain;
            }
        // Both forms of the processor: 256-bit lanes where the CPU has them, and 128-bit.
        const bool wide = fxWideLanes.load();
        for (bool useWide : {true, false}) {
            SCOPED_TRACE(useWide ? "wide lanes" : "128-bit lanes");
            fxWideLanes = wide && useWide;
            Stereo got = s;
            auto eq = createFx(0, 48000);
            run(*eq, got, v, 120.0, {7, 256, 1, 33, 1024, 3});
            EXPECT_EQ(got.l, want.l);
            EXPECT_EQ(got.r, want.r);
        }
        fxWideLanes = wide;
    }
}

TEST(Eq, ResponseCurveMatchesMeasuredSines) {
    using namespace fxparam::eq;
    struct Setting {
        const char* name;
        std::vector<std::pair<int, float>> values;
    };
    const Setting settings[] = {
        {"hpf 120", {{kHpf, 120}}},
        {"lpf 5000", {{kLpf, 5000}}},
        {"low shelf +6 at 200", {{kLsFreq, 200}, {kLsGain, 6}}},
        {"band 1 -12 at 250 Q 0.5", {{kP1Freq, 250}, {kP1Gain, -12}, {kP1Q, 0.5f}}},
        {"band 2 +12 at 1000 Q 8", {{kP2Freq, 1000}, {kP2Gain, 12}, {kP2Q, 8}}},
        {"band 3 +4 at 7000 Q 0.2", {{kP3Freq, 7000}, {kP3Gain, 4}, {kP3Q, 0.2f}}},
        {"high shelf -9 at 6000", {{kHsFreq, 6000}, {kHsGain, -9}}},
        {"everything",
         {{kHpf, 60},
          {kLsFreq, 150},
          {kLsGain, -4},
          {kP1Freq, 400},
          {kP1Gain, 3},
          {kP1Q, 2},
          {kP2Freq, 2500},
          {kP2Gain, -6},
          {kP2Q, 1.5f},
          {kP3Freq, 9000},
          {kP3Gain, 5},
          {kP3Q, 3},
          {kHsFreq, 10000},
          {kHsGain, 6},
          {kLpf, 15000},
          {kOutput, -3}}},
    };
    const double fs = 48000.0;
    const double freqs[] = {30, 100, 200, 250, 440, 1000, 1500, 3000, 5000, 7000, 10000, 15000, 20000};
    for (const Setting& st : settings) {
        SCOPED_TRACE(st.name);
        ParamValues p = fxDefaults(0);
        for (auto [i, v] : st.values) p[i] = v;
        EqCoeffs curve;
        designEq(curve, p.data(), fs);
        for (double f : freqs) {
            auto eq = createFx(0, 48000);
            Stereo s = sine(f, 0.25, fs, 96000);
            run(*eq, s, p);
            const double measured = db(amplitudeAt(s.l, 48000, 48000, f, fs) / 0.25);
            EXPECT_NEAR(measured, curve.responseDb(f, fs), 0.05) << st.name << " at " << f << " Hz";
            EXPECT_EQ(s.l, s.r);
        }
    }
}

TEST(Eq, SectionSwitchingThresholds) {
    using namespace fxparam::eq;
    auto enabledWith = [](int index, float value, int section, double fs = 48000.0) {
        ParamValues p = fxDefaults(0);
        p[index] = value;
        EqCoeffs c;
        designEq(c, p.data(), fs);
        return c.enabled[section];
    };
    EXPECT_FALSE(enabledWith(kHpf, 20.5f, 0));
    EXPECT_FALSE(enabledWith(kHpf, 20.5f, 1));
    EXPECT_TRUE(enabledWith(kHpf, 21.0f, 0));
    EXPECT_TRUE(enabledWith(kHpf, 21.0f, 1));
    EXPECT_FALSE(enabledWith(kLpf, 19999.0f, 7));
    EXPECT_TRUE(enabledWith(kLpf, 19998.0f, 7));
    EXPECT_FALSE(enabledWith(kP2Gain, 0.005f, 4));
    EXPECT_TRUE(enabledWith(kP2Gain, 0.02f, 4));
    EXPECT_TRUE(enabledWith(kLsGain, -0.02f, 2));
    EXPECT_TRUE(enabledWith(kHsGain, 0.02f, 6));
    EXPECT_FALSE(enabledWith(kHsGain, 0.0f, 6));

    EqCoeffs def;
    designEq(def, fxDefaults(0).data(), 48000.0);
    for (bool e : def.enabled) EXPECT_FALSE(e);
    for (double f : {10.0, 100.0, 1000.0, 23999.0}) EXPECT_EQ(def.responseDb(f, 48000.0), 0.0) << f;

    ParamValues out = fxDefaults(0);
    out[fxparam::eq::kOutput] = 6.0f;
    EqCoeffs o;
    designEq(o, out.data(), 48000.0);
    for (double f : {50.0, 5000.0}) EXPECT_NEAR(o.responseDb(f, 48000.0), 6.0, 1e-5) << f;
}

TEST(Eq, DesignFrequencyLimit) {
    ParamValues p = fxDefaults(0);
    p[fxparam::eq::kP1Freq] = 18000.0f;
    p[fxparam::eq::kP1Gain] = 12.0f;
    p[fxparam::eq::kP1Q] = 4.0f;
    EqCoeffs at8k, at44k;
    designEq(at8k, p.data(), 8000.0);
    designEq(at44k, p.data(), 44100.0);
    // At 8000 Hz the band is designed at 0.49 x 8000 = 3920 Hz, below 18000 at 44100 Hz.
    EXPECT_NEAR(at8k.responseDb(3920.0, 8000.0), 12.0, 1e-6);
    EXPECT_NEAR(at44k.responseDb(18000.0, 44100.0), 12.0, 1e-6);
    // A Q of 0.2 is used as is (the design floor of 0.05 lies below the parameter's range):
    // half the boost is reached where the bandwidth formula puts it.
    p[fxparam::eq::kP1Freq] = 1000.0f;
    p[fxparam::eq::kP1Q] = 0.2f;
    EqCoeffs wide;
    designEq(wide, p.data(), 44100.0);
    EXPECT_NEAR(wide.responseDb(1000.0, 44100.0), 12.0, 1e-6);
    p[fxparam::eq::kP1Q] = 0.05f;  // the minimum of the parameter is 0.2, but the design takes 0.05
    EqCoeffs wider;
    designEq(wider, p.data(), 44100.0);
    EXPECT_GT(wider.responseDb(100.0, 44100.0), wide.responseDb(100.0, 44100.0) + 1.0);
}

TEST(Eq, FrequencySweepKeepsFilterState) {
    // A peak swept while a sine plays must not click: the output never jumps by more than
    // a boosted sine can move in one sample.
    auto eq = createFx(0, 48000);
    ParamValues p = fxDefaults(0);
    p[fxparam::eq::kP2Freq] = 800.0f;
    p[fxparam::eq::kP2Gain] = 12.0f;
    p[fxparam::eq::kP2Q] = 2.0f;
    Stereo s = sine(500.0, 0.2, 48000.0, 48000);
    size_t pos = 0;
    int step = 0;
    while (pos < s.size()) {
        p[fxparam::eq::kP2Freq] =
            (step++ % 200 < 100) ? 800.0f : 3000.0f;  // the smoother glides between them
        eq->process(s.l.data() + pos, s.r.data() + pos, 128, p, 120.0);
        pos += 128;
    }
    const double maxStep = 0.2 * 4.0 * 2.0 * std::numbers::pi * 500.0 / 48000.0 * 1.5;
    for (size_t i = 4800; i < s.size(); ++i) ASSERT_LT(std::fabs(s.l[i] - s.l[i - 1]), maxStep) << i;
}
