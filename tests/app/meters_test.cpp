// Meter ballistics from the engine's meter bank, with the frame times given explicitly:
// falling peaks and 1.5 s holds, the master's smoothed RMS and clip flag, and the
// gain-reduction readings taken from the live effect instances.
#include <gtest/gtest.h>

#include <cmath>

#include "app_test_util.h"
#include "engine/renderer.h"

namespace tavro {
namespace {

// Runs the real update with hand-picked times: updateMeters(now, dt) gets both the clock and the
// frame length, so no test waits on real time.
struct MeterFixture : ::testing::Test {
    // Members are built in this order and destroyed in reverse, so the config exists before the
    // App and outlives it.
    test::FreshConfig config;
    App app{nullptr, "", ""};
    std::string track;
    int slot = -1;

    void SetUp() override {
        track = test::addVoiceTrack(app);
        app.syncEngine();  // assigns the meter slots
        slot = meterSlotOf(app.meterSlots, track);
        ASSERT_GE(slot, 0);
    }
    // Follows the published pointer afresh on each call, so no reference to a bank is kept across
    // a syncEngine.
    MeterBank& bank() { return *app.engine.published.meters; }
    const MeterState& trackMeter() { return app.meters.at(slot); }
};

TEST(MeterLevel, ConvertsLinearValuesToDbWithTheSilenceFloor) {
    struct Row {
        float linear, db;
    };
    // One millionth sits exactly on the floor, 20 * log10(1e-6) = -120, and 1.1 millionths lies
    // just above it. Zero has no logarithm and must give the floor too.
    for (const Row& r : {Row{1.0f, 0.0f}, Row{0.5f, -6.0206f}, Row{0.000001f, -120.0f},
                         Row{0.0000011f, -119.172f}, Row{0.0f, -120.0f}}) {
        SCOPED_TRACE(r.linear);
        EXPECT_NEAR(meterDb(r.linear), r.db, 0.001f);
    }
}

TEST_F(MeterFixture, APeakOfHalfFallsAt26DbPerSecondWhileTheHoldStaysForOneAndAHalfSeconds) {
    bank().slots[size_t(slot)].peakL.store(0.5f);
    bank().slots[size_t(slot)].peakR.store(0.25f);
    app.updateMeters(10.0, 0.016);
    EXPECT_NEAR(trackMeter().peakL, -6.02f, 0.005f);
    EXPECT_NEAR(trackMeter().holdL, -6.02f, 0.005f);
    EXPECT_NEAR(trackMeter().peakR, -12.04f, 0.005f);
    EXPECT_EQ(bank().slots[size_t(slot)].peakL.load(), 0.0f) << "taken with an exchange with 0";

    // 60 ms later, no signal.
    app.updateMeters(10.06, 0.06);
    // 26 dB/s over 0.06 s is 1.56 dB, so the peak goes from -6.02 to -7.58.
    EXPECT_NEAR(trackMeter().peakL, -7.58f, 0.005f);
    EXPECT_NEAR(trackMeter().holdL, -6.02f, 0.005f);

    // Still held at 1.5 s, dropped to the current value just after.
    app.updateMeters(11.5, 1.44);
    // 11.5 - 10.0 is exactly the hold time, so the limit itself still counts as held.
    EXPECT_NEAR(trackMeter().holdL, -6.02f, 0.005f);
    EXPECT_NEAR(trackMeter().peakL, -7.58f - 26.0f * 1.44f, 0.005f);
    app.updateMeters(11.51, 0.01);
    // The hold drops to the level of the incoming signal, here silence, and not to the falling
    // bar, which is still near -45.3 dB.
    EXPECT_EQ(trackMeter().holdL, -120.0f);
    EXPECT_EQ(trackMeter().holdR, -120.0f);
}

TEST_F(MeterFixture, AHigherValueRaisesPeakAndHoldAtOnce) {
    bank().slots[size_t(slot)].peakL.store(0.25f);
    app.updateMeters(1.0, 0.016);
    bank().slots[size_t(slot)].peakL.store(1.0f);
    app.updateMeters(1.016, 0.016);
    EXPECT_NEAR(trackMeter().peakL, 0.0f, 1e-4f);
    EXPECT_NEAR(trackMeter().holdL, 0.0f, 1e-4f);
    // The new peak also restamps the hold, so its 1.5 s count again from 1.016.
    EXPECT_DOUBLE_EQ(trackMeter().holdTimeL, 1.016);
}

TEST_F(MeterFixture, MasterRmsOfAFullScaleSineMovesFifteenPercentAFrameTowardsMinus3Db) {
    const int frames = 800;
    double expect = -120.0;
    for (int i = 0; i < 40; ++i) {
        // The update takes these sums and leaves the frame count at 0, so they must be stored
        // again for each frame.
        bank().masterFrames.store(frames);
        // A full-scale sine has a mean square of 0.5, and 10 * log10(0.5) = -3.0103 dB.
        bank().masterSumSqL.store(0.5f * frames);
        bank().masterSumSqR.store(0.5f * frames);
        app.updateMeters(1.0 + i / 60.0, 1 / 60.0);
        expect = 0.85 * expect + 0.15 * -3.0103;
        ASSERT_NEAR(app.masterMeter.rmsDb, expect, 0.001) << "frame " << i;
    }
    // After 40 frames 0.85^40, about 0.0015, of the initial 117 dB gap remains: roughly 0.18 dB,
    // just inside the tolerance.
    EXPECT_NEAR(app.masterMeter.rmsDb, -3.01, 0.2);
    EXPECT_EQ(bank().masterFrames.load(), 0);
}

TEST_F(MeterFixture, MasterRmsFalls30DbPerSecondWhenStoppedAndStopsAtTheFloor) {
    // No master frames are stored in this test, which selects the fall at a fixed rate instead of
    // the smoothing: 0.1 s takes off 3 dB.
    app.masterMeter.rmsDb = -3.0;
    app.updateMeters(1.0, 0.1);
    EXPECT_NEAR(app.masterMeter.rmsDb, -6.0, 1e-9);
    app.updateMeters(2.0, 1.0);
    EXPECT_NEAR(app.masterMeter.rmsDb, -36.0, 1e-9);
    app.updateMeters(10.0, 8.0);
    // An unlimited fall would reach -36 - 240 = -276; the exact comparison shows the clamp.
    EXPECT_EQ(app.masterMeter.rmsDb, -120.0);
}

TEST_F(MeterFixture, MasterPeaksAndTheStickyClipFlag) {
    bank().masterPeakL.store(0.5f);
    bank().masterPeakR.store(1.0f);
    bank().masterOvers.store(3);
    app.updateMeters(1.0, 0.016);
    EXPECT_NEAR(app.masterMeter.peakL, -6.02f, 0.005f);
    EXPECT_NEAR(app.masterMeter.peakR, 0.0f, 1e-4f);
    EXPECT_TRUE(app.masterMeter.clipped);
    // No new overs arrive before this second update, so the flag is true from the first one alone.
    app.updateMeters(1.1, 0.1);
    EXPECT_TRUE(app.masterMeter.clipped) << "only its display clears it";
    EXPECT_EQ(bank().masterOvers.load(), 0);
}

TEST_F(MeterFixture, AGainReductionShowsAtOnceAndRecoversAt20DbPerSecond) {
    Effect comp;
    comp.id = "comp1";
    comp.type = FxKind::Compressor;
    Effect eq;
    eq.id = "eq1";
    eq.type = FxKind::Eq;
    app.project.findTrack(track)->inserts = {eq, comp};
    app.syncEngine();
    FxProcessor* fx = findFxInstance(app.fxInstances, "comp1");
    ASSERT_NE(fx, nullptr);

    fx->reductionDb.store(-6.0f);
    app.updateMeters(1.0, 0.016);
    EXPECT_FLOAT_EQ(app.reductionMeters.at("comp1"), -6.0f);
    EXPECT_EQ(app.reductionMeters.count("eq1"), 0u) << "the equaliser has no reduction meter";
    // The reading is reset when taken, so the following frames see no reduction and the shown
    // value can recover.
    EXPECT_EQ(fx->reductionDb.load(), 0.0f);

    struct Row {
        double dt;
        float shown;
    };
    double now = 1.0;
    // Each step adds 20 * dt: -6 + 2 = -4, then -3, -1 and 0. The last row shows that recovery
    // stops at 0 and never turns positive.
    for (const Row& r :
         {Row{0.1, -4.0f}, Row{0.05, -3.0f}, Row{0.1, -1.0f}, Row{0.05, 0.0f}, Row{0.1, 0.0f}}) {
        now += r.dt;
        app.updateMeters(now, r.dt);
        EXPECT_NEAR(app.reductionMeters.at("comp1"), r.shown, 1e-4f) << "at " << now;
    }
    // A deeper reduction again follows at once.
    fx->reductionDb.store(-2.5f);
    app.updateMeters(now + 0.016, 0.016);
    EXPECT_FLOAT_EQ(app.reductionMeters.at("comp1"), -2.5f);

    // Removing the effect removes its entry on the next frame.
    app.project.findTrack(track)->inserts = {eq};
    // The sync brings the instances in line with the project; the meter entry goes in the update
    // after it.
    app.syncEngine();
    app.updateMeters(now + 0.032, 0.016);
    EXPECT_EQ(app.reductionMeters.count("comp1"), 0u);
}

}  // namespace
}  // namespace tavro
