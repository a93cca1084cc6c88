// The effects' fast curves and level conversions against the library functions over dense
// grids: the error bounds their header states, the ends of their ranges and non-numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/fast_math.h"

using namespace tavro::fxdsp;

namespace {

TEST(FastMath, TanhStaysWithin4e7OfTheLibraryEverywhere) {
    double worst = 0.0;
    for (int i = -2000000; i <= 2000000; ++i) {
        const float x = static_cast<float>(i) * 6e-6f;  // -12 .. 12
        worst = std::max(worst, std::fabs(double(fastTanh(x)) - std::tanh(double(x))));
    }
    EXPECT_LT(worst, 4e-7);
    for (const float x : {20.0f, 1e6f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(fastTanh(x), 1.0f, 4e-7f);
        EXPECT_NEAR(fastTanh(-x), -1.0f, 4e-7f);
    }
    EXPECT_EQ(fastTanh(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(fastTanh(std::numeric_limits<float>::quiet_NaN())));
}

TEST(FastMath, LevelToDbWithin5e5Db) {
    double worst = 0.0;
    // Every level from -240 dB to +60 dB in small multiplicative steps.
    for (double x = 1e-12; x < 1000.0; x *= 1.0001) {
        const float xf = static_cast<float>(x);
        worst = std::max(worst, std::fabs(double(fastLinToDb(xf)) - 20.0 * std::log10(double(xf))));
    }
    EXPECT_LT(worst, 5e-5);
    EXPECT_FLOAT_EQ(fastLinToDb(0.0f), fastLinToDb(1e-12f));  // floor at -240 dB
    EXPECT_FLOAT_EQ(fastLinToDb(-1.0f), fastLinToDb(1e-12f));
    EXPECT_NEAR(fastLinToDb(1.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(fastLinToDb(0.5f), -6.0206f, 1e-4f);
}

TEST(FastMath, DbToLevelWithin5e6Relative) {
    double worst = 0.0;
    for (int i = -2400000; i <= 600000; ++i) {
        const float db = static_cast<float>(i) * 1e-4f;  // -240 .. +60 dB
        const double ref = std::exp(0.115129255 * double(db));
        worst = std::max(worst, std::fabs(double(fastDbToLin(db)) / ref - 1.0));
    }
    EXPECT_LT(worst, 5e-6);
    EXPECT_FLOAT_EQ(fastDbToLin(0.0f), 1.0f);
    // Held to 2^-126 .. 2^126 at the ends; a NaN gives the bottom end, not undefined behaviour.
    EXPECT_GT(fastDbToLin(-10000.0f), 0.0f);
    EXPECT_LT(fastDbToLin(-10000.0f), 1e-37f);
    EXPECT_TRUE(std::isfinite(fastDbToLin(10000.0f)));
    EXPECT_LT(fastDbToLin(std::numeric_limits<float>::quiet_NaN()), 1e-37f);
}

}  // namespace
