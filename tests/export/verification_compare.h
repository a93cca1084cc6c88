// Two read-back verifications compared field by field, the decibel figures to the bit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "export/export_verify.h"

namespace tavro::test {

// Compares two ExportVerification records with non-fatal expectations, so one run reports each
// field that differs. The peak figures are compared as bytes: identical NaNs count as equal and
// 0.0 differs from -0.0, the reverse of what == says.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline void expectSameVerification(const ExportVerification& v, const ExportVerification& w) {
    EXPECT_EQ(v.readable, w.readable);
    EXPECT_EQ(v.framesMatch, w.framesMatch);
    EXPECT_EQ(v.channelsMatch, w.channelsMatch);
    EXPECT_EQ(v.rateMatch, w.rateMatch);
    EXPECT_EQ(v.audible, w.audible);
    EXPECT_EQ(v.peakMatch, w.peakMatch);
    EXPECT_EQ(v.samplesMatch, w.samplesMatch);
    EXPECT_EQ(v.expectedFrames, w.expectedFrames);
    EXPECT_EQ(v.actualFrames, w.actualFrames);
    // The values are printed too, since a failed sameBits would show only false.
    EXPECT_TRUE(sameBits(v.expectedPeakDb, w.expectedPeakDb)) << v.expectedPeakDb << " " << w.expectedPeakDb;
    EXPECT_TRUE(sameBits(v.actualPeakDb, w.actualPeakDb)) << v.actualPeakDb << " " << w.actualPeakDb;
    EXPECT_EQ(v.message, w.message);
}

}  // namespace tavro::test
