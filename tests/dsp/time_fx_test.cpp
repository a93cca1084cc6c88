// Reverb, delay and saturation: identities, line lengths seen through impulse responses,
// tempo-synced echo times, ping-pong echoes and the saturation curves.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fx_test_util.h"

using namespace tavro;
using namespace fxtest;

namespace {

size_t firstNonZero(const std::vector<float>& x, size_t from = 0) {
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] != 0.0f) return i;
    return x.size();
}

}  // namespace

TEST(Reverb, MixZeroIsIdentity) {
    auto rev = createFx(4, 48000);
    ParamValues p = fxDefaults(4);
    p[fxparam::reverb::kMix] = 0.0f;
    Stereo s(20000);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t i = 0; i < s.size(); ++i) {
        s.l[i] = d(rng);
        s.r[i] = d(rng);
    }
    const Stereo in = s;
    run(*rev, s, p, 120.0, {100, 256, 7});
    EXPECT_EQ(s.l, in.l);
    EXPECT_EQ(s.r, in.r);
}

// The reverb works a sub-block at a time; fed one frame per call it runs frame by frame.
// Both must give the same bits, with every parameter away from its default and a
// predelay shorter than a sub-block (its line is read inside the block it was written)
// and one at the longest (its reads catch up with the block's writes from behind),
// and so must the combs on 256-bit lanes (where the CPU has them) against the plain loop.
TEST(Reverb, SubBlocksGiveTheSameBitsAsFrameByFrame) {
    using namespace tavro::fxparam::reverb;
    for (const float predelay : {0.0f, 0.4f, 35.0f, 200.0f}) {
        SCOPED_TRACE(predelay);
        tavro::ParamValues p = tavro::fxDefaults(4);
        p[kSize] = 85.0f;
        p[kDamping] = 30.0f;
        p[kPredelay] = predelay;
        p[kWidth] = 70.0f;
        p[kLowCut] = 120.0f;
        p[kHighCut] = 9000.0f;
        p[kMix] = 60.0f;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        Stereo a(24000);
        for (size_t i = 0; i < 2000; ++i) {
            a.l[i] = d(rng);
            a.r[i] = d(rng);
        }
        const bool wide = tavro::fxWideLanes.load();
        for (bool useWide : {true, false}) {
            SCOPED_TRACE(useWide ? "wide lanes" : "plain loop");
            Stereo one = a, blocks = a, plain = a;
            tavro::fxWideLanes = wide && useWide;
            auto byFrame = tavro::createFx(4, 48000);
            auto bySubBlock = tavro::createFx(4, 48000);
            run(*byFrame, one, p, 120.0, {1});
            run(*bySubBlock, blocks, p, 120.0, {256, 7, 64, 1, 1000});
            tavro::fxWideLanes = false;
            auto reference = tavro::createFx(4, 48000);
            run(*reference, plain, p, 120.0, {1});
            tavro::fxWideLanes = wide;
            EXPECT_EQ(one.l, plain.l);
            EXPECT_EQ(one.r, plain.r);
            EXPECT_EQ(blocks.l, plain.l);
            EXPECT_EQ(blocks.r, plain.r);
        }
    }
}

TEST(Reverb, LineLengthsAndWidth) {
    struct Case {
        int rate;
        float predelayMs;
        size_t left, right;
    } cases[] = {
        {44100, 0, 1116, 1139},  // lengths are the base values at 44100 Hz
        {48000, 0, 1214, 1239},  // 1116 x 48000 / 44100 truncated
        {48000, 200, 9600 + 1214, 9600 + 1239},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " predelay " << c.predelayMs);
        auto rev = createFx(4, c.rate);
        ParamValues p = fxDefaults(4);
        p[fxparam::reverb::kPredelay] = c.predelayMs;
        p[fxparam::reverb::kWidth] = 100.0f;  // width 100: the channels do not cross
        p[fxparam::reverb::kLowCut] = 20.0f;  // tone filters off, so the first arrival is exact
        p[fxparam::reverb::kHighCut] = 20000.0f;
        p[fxparam::reverb::kMix] = 100.0f;
        Stereo s(16000);
        s.l[0] = 1.0f;
        run(*rev, s, p);
        EXPECT_EQ(s.l[0], 0.0f);
        EXPECT_EQ(firstNonZero(s.l, 1), c.left) << c.rate;
        EXPECT_EQ(firstNonZero(s.r), c.right) << c.rate;
    }
    // Width 0: both outputs carry the same wet signal.
    auto rev = createFx(4, 48000);
    ParamValues p = fxDefaults(4);
    p[fxparam::reverb::kWidth] = 0.0f;
    p[fxparam::reverb::kMix] = 100.0f;
    Stereo s(8000);
    s.l[0] = 1.0f;
    run(*rev, s, p);
    EXPECT_EQ(s.l, s.r);
}

// With the echo more than a block behind, the delay reads, filters and writes in passes
// over the block; with a shorter echo (1 ms at 8 kHz: 8 samples inside a 32-frame block)
// it runs frame by frame. Fed a frame at a time it always takes the passes, so each echo
// time must give the same bits in single frames as in whole blocks, with and without
// ping-pong and with the tone filters on, through a time change that crosses the line.
TEST(Delay, PassesGiveTheSameBitsAsFrameByFrame) {
    using namespace tavro::fxparam::delay;
    for (const bool pingPong : {false, true}) {
        SCOPED_TRACE(pingPong ? "ping-pong" : "stereo");
        tavro::ParamValues p = tavro::fxDefaults(5);
        p[kSync] = 0.0f;
        p[kTime] = 1.0f;
        p[kFeedback] = 80.0f;
        p[kPingPong] = pingPong ? 1.0f : 0.0f;
        p[kLowCut] = 150.0f;
        p[kHighCut] = 3000.0f;
        p[kMix] = 50.0f;
        tavro::ParamValues longer = p;
        longer[kTime] = 9.0f;  // 72 samples: past a block
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> d(-0.5f, 0.5f);
        Stereo a(12000);
        for (size_t i = 0; i < 3000; ++i) {
            a.l[i] = d(rng);
            a.r[i] = d(rng);
        }
        Stereo b = a;
        auto one = tavro::createFx(5, 8000);
        auto blocks = tavro::createFx(5, 8000);
        for (size_t pos = 0; pos < a.size(); pos += 32) {
            const tavro::ParamValues& v = pos < 6000 ? p : longer;
            for (size_t i = pos; i < pos + 32; ++i) one->process(&a.l[i], &a.r[i], 1, v, 120.0);
            blocks->process(&b.l[pos], &b.r[pos], 32, v, 120.0);
        }
        EXPECT_EQ(a.l, b.l);
        EXPECT_EQ(a.r, b.r);
    }
}

TEST(Delay, SyncedEchoFollowsTheTempo) {
    auto dl = createFx(5, 48000);
    ParamValues p = fxDefaults(5);  // sync "1/4"
    p[fxparam::delay::kFeedback] = 0.0f;
    p[fxparam::delay::kLowCut] = 20.0f;
    p[fxparam::delay::kHighCut] = 20000.0f;
    p[fxparam::delay::kMix] = 100.0f;
    Stereo s(60000);
    s.l[0] = 1.0f;
    run(*dl, s, p, 120.0);
    EXPECT_EQ(firstNonZero(s.l), 24000u);
    EXPECT_EQ(s.l[24000], 1.0f);
    EXPECT_EQ(firstNonZero(s.l, 24001), s.size());  // feedback 0, mix 100: one echo only
    // The tempo alone re-times the echo, without a reset.
    Stereo t(60000);
    t.l[0] = 1.0f;
    run(*dl, t, p, 60.0);
    EXPECT_EQ(firstNonZero(t.l), 48000u);
}

TEST(Delay, LongBarIsCappedAndFreeTimeIsUsed) {
    auto dl = createFx(5, 48000);
    ParamValues p = fxDefaults(5);
    p[fxparam::delay::kSync] = 9.0f;  // "1 compas" at 40 bpm: 6 s requested
    p[fxparam::delay::kFeedback] = 0.0f;
    p[fxparam::delay::kLowCut] = 20.0f;
    p[fxparam::delay::kHighCut] = 20000.0f;
    p[fxparam::delay::kMix] = 100.0f;
    Stereo s(4 * 48000 + 100);
    s.l[0] = 1.0f;
    run(*dl, s, p, 40.0);
    EXPECT_EQ(firstNonZero(s.l), static_cast<size_t>(4 * 48000 + 4));

    auto free = createFx(5, 48000);
    p[fxparam::delay::kSync] = 0.0f;  // "Libre"
    p[fxparam::delay::kTime] = 10.0f;
    Stereo f(2000);
    f.l[0] = 1.0f;
    run(*free, f, p, 120.0);
    EXPECT_EQ(firstNonZero(f.l), 480u);
}

TEST(Delay, PingPongAlternatesSides) {
    auto dl = createFx(5, 48000);
    ParamValues p = fxDefaults(5);
    p[fxparam::delay::kSync] = 0.0f;
    p[fxparam::delay::kTime] = 10.0f;  // 480 samples
    p[fxparam::delay::kFeedback] = 50.0f;
    p[fxparam::delay::kPingPong] = 1.0f;
    p[fxparam::delay::kLowCut] = 20.0f;
    p[fxparam::delay::kHighCut] = 20000.0f;
    p[fxparam::delay::kMix] = 100.0f;
    Stereo s(2000);
    s.l[0] = 1.0f;
    run(*dl, s, p);
    const float fb = 0.5f;
    EXPECT_FLOAT_EQ(s.l[480], 0.5f);
    EXPECT_EQ(s.r[480], 0.0f);
    EXPECT_FLOAT_EQ(s.r[960], 0.5f * fb);
    EXPECT_EQ(s.l[960], 0.0f);
    EXPECT_FLOAT_EQ(s.l[1440], 0.5f * fb * fb);
    EXPECT_EQ(s.r[1440], 0.0f);
}

TEST(Delay, ToneFiltersShapeEveryRepeat) {
    auto dl = createFx(5, 48000);
    ParamValues p = fxDefaults(5);  // lowcut 200 Hz, highcut 6000 Hz
    p[fxparam::delay::kMix] = 100.0f;
    Stereo s = sine(50.0, 0.5, 48000.0, 96000);
    run(*dl, s, p, 120.0);
    EXPECT_LT(db(amplitudeAt(s.l, 48000, 48000, 50.0, 48000.0) / 0.5), -20.0);
}

TEST(Saturation, Curves) {
    struct Case {
        float type, drive, x, y;
    } cases[] = {
        {1, 0, 1.0f, 0.5f},  // "Cinta": u / (|u| + 1)
        {1, 0, -1.0f, -0.5f},
        {0, 0, 1.0f, std::tanh(1.0f)},
        {3, 6, 0.25f, 0.25f * std::exp(0.115129255f * 6.0f)},
        {3, 6, 0.9f, 1.0f},
    };
    for (const Case& c : cases) {
        auto sat = createFx(6, 48000);
        ParamValues p = fxDefaults(6);
        p[fxparam::sat::kDrive] = c.drive;
        p[fxparam::sat::kType] = c.type;
        Stereo s(1);
        s.l[0] = s.r[0] = c.x;
        run(*sat, s, p);
        EXPECT_FLOAT_EQ(s.l[0], c.y) << c.type << " " << c.x;
    }
}

TEST(Saturation, TubeSettlesToSilenceAndHardNeverExceedsOutput) {
    auto tube = createFx(6, 48000);
    ParamValues p = fxDefaults(6);
    p[fxparam::sat::kType] = 2.0f;
    Stereo s(96000);
    run(*tube, s, p);
    EXPECT_EQ(s.l.back(), 0.0f);
    EXPECT_EQ(s.r.back(), 0.0f);

    auto hard = createFx(6, 48000);
    ParamValues h = fxDefaults(6);
    h[fxparam::sat::kDrive] = 36.0f;
    h[fxparam::sat::kType] = 3.0f;
    h[fxparam::sat::kOutput] = -6.0f;
    const float outGain = std::exp(0.115129255f * -6.0f);
    Stereo n(20000);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (size_t i = 0; i < n.size(); ++i) n.l[i] = n.r[i] = d(rng);
    run(*hard, n, h);
    for (float v : n.l) ASSERT_LE(std::fabs(v), outGain);
}
