// Fader law, meter scale and the dB and pan texts.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/widgets.h"

using namespace tavro;

// The expected values fit pos = 10^((dB - 6) / 40): 0 dB gives 10^-0.15 = 0.70795. At -120 dB that
// formula would still give about 0.0007, outside the 1e-4 tolerance, so the bottom must be an
// exact cut to 0.
TEST(FaderLaw, DbToPosition) {
    struct Case {
        float db;
        float pos;
    } cases[] = {
        {0.0f, 0.70795f}, {6.0f, 1.0f}, {12.0f, 1.0f}, {-120.0f, 0.0f}, {-130.0f, 0.0f}, {-40.0f, 0.070795f},
    };
    for (const Case& c : cases) EXPECT_NEAR(dbToFaderPos(c.db), c.pos, 1e-4f) << c.db;
}

TEST(FaderLaw, PositionToDb) {
    EXPECT_FLOAT_EQ(faderPosToDb(1.0f), 6.0f);
    EXPECT_FLOAT_EQ(faderPosToDb(2.0f), 6.0f);
    // Positions up to 0.0015 must snap to the floor, though the curve alone would give about -107
    // dB there; 0.0016 is back on it at 40 * log10(0.0016) + 6 = -105.84.
    EXPECT_FLOAT_EQ(faderPosToDb(0.001f), -120.0f);
    EXPECT_FLOAT_EQ(faderPosToDb(0.0015f), -120.0f);
    EXPECT_FLOAT_EQ(faderPosToDb(0.0f), -120.0f);
    EXPECT_NEAR(faderPosToDb(0.0016f), -105.84f, 0.02f);
}

TEST(FaderLaw, RoundTripOverTheUsableRange) {
    // Starts at -100 dB, position about 0.0022, to stay above the snap zone, where the round trip
    // cannot hold. Steps of 0.5 are exact in float, so 6 dB is reached.
    for (float db = -100.0f; db <= 6.0f; db += 0.5f)
        EXPECT_NEAR(faderPosToDb(dbToFaderPos(db)), db, 1e-3f) << db;
}

TEST(MeterScale, Fractions) {
    EXPECT_FLOAT_EQ(meterFraction(-60.0f), 0.0f);
    // Linear in dB over a 66 dB span: (-6 + 60) / 66.
    EXPECT_FLOAT_EQ(meterFraction(-6.0f), 54.0f / 66.0f);
    EXPECT_FLOAT_EQ(meterFraction(0.0f), 60.0f / 66.0f);
    EXPECT_FLOAT_EQ(meterFraction(6.0f), 1.0f);
    EXPECT_FLOAT_EQ(meterFraction(12.0f), 1.0f);
    EXPECT_FLOAT_EQ(meterFraction(-200.0f), 0.0f);
}

TEST(DbText, Formats) {
    // -119.96 shows that the "-inf" choice uses the unrounded value.
    struct Case {
        float db;
        const char* text;
    } cases[] = {
        {-120.0f, "-inf"}, {-200.0f, "-inf"}, {-119.96f, "-120.0"},
        {0.0f, "+0.0"},    {-3.5f, "-3.5"},   {6.0f, "+6.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatDb(c.db), c.text) << c.db;
}

TEST(PanText, RoundsToPercentWithSide) {
    // 0.004 is 0.4 percent, which rounds to 0 and drops the side letter; 0.006 rounds up to 1.
    struct Case {
        float pan;
        const char* text;
    } cases[] = {
        {0.0f, "Panorama: centro"}, {-0.004f, "Panorama: centro"}, {0.004f, "Panorama: centro"},
        {-0.25f, "Panorama: 25 I"}, {0.25f, "Panorama: 25 D"},     {-1.0f, "Panorama: 100 I"},
        {1.0f, "Panorama: 100 D"},  {0.006f, "Panorama: 1 D"},
    };
    for (const Case& c : cases) EXPECT_EQ(panTooltipText(c.pan), c.text) << c.pan;
}
