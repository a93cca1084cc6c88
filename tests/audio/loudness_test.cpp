// Loudness and true peak, judged by libebur128 on the EBU Tech 3341 signals that follow
// from their definitions and on music-like material made with sox, plus the exact figures
// of sines and constants.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "audio/audio_decoder.h"
#include "audio/loudness.h"
#include "audio_test_files.h"
#include "support/test_support.h"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

// The one figure of each kind that the tests compare against. truePeakDb is in decibels relative
// to full scale and takes -200 where the peak is zero.
struct Reference {
    double lufs;
    double truePeakDb;
};

// libebur128 on the same buffer (integrated loudness and the largest channel true peak).
Reference libebur128(const AudioBuffer& b) {
    const unsigned channels = static_cast<unsigned>(b.channels.size());
    // The modes chosen here decide what can be asked later: the global loudness query needs the
    // integrated mode and the per-channel peak query needs the true-peak mode, otherwise they
    // return an error.
    ebur128_state* st = ebur128_init(channels, b.sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE(st, nullptr);
    const std::vector<float> inter = tavro::test::interleave(b);
    // The count is in frames, not samples, so it does not grow with the channel count even though
    // the interleaved data does.
    EXPECT_EQ(ebur128_add_frames_float(st, inter.data(), static_cast<size_t>(b.frames)), EBUR128_SUCCESS);
    Reference r{};
    EXPECT_EQ(ebur128_loudness_global(st, &r.lufs), EBUR128_SUCCESS);
    double tp = 0.0;
    for (unsigned c = 0; c < channels; ++c) {
        double v = 0.0;
        EXPECT_EQ(ebur128_true_peak(st, c, &v), EBUR128_SUCCESS);
        // libebur128 reports the peak as a linear amplitude for each channel. The largest is kept
        // here and turned into decibels once, after the loop.
        tp = std::max(tp, v);
    }
    // log10(0) would be minus infinity, so a zero peak becomes -200, the same floor the measured
    // reports use.
    r.truePeakDb = tp > 0 ? 20.0 * std::log10(tp) : -200.0;
    ebur128_destroy(&st);
    return r;
}

// A sine in segments of (seconds, dBFS) in every channel.
AudioBuffer sineSegments(uint32_t rate, int channels, double freq,
                         const std::vector<std::pair<double, double>>& segments, double phase = 0.0) {
    // Each segment is rounded on its own, exactly as in the fill loop below, so the frames written
    // add up to the allocated length. Rounding the summed seconds instead could differ by a frame
    // and leave the last write out of range or a sample unset.
    int64_t total = 0;
    for (const auto& s : segments) total += static_cast<int64_t>(std::llround(s.first * rate));
    AudioBuffer b;
    b.allocate(channels, static_cast<uint64_t>(total), rate);
    // This position runs on across segments and feeds the sine's argument, so the phase is
    // continuous and only the level jumps at a boundary.
    int64_t at = 0;
    for (const auto& s : segments) {
        const int64_t n = std::llround(s.first * rate);
        // The level is that of the sine's peak, not its RMS: -20 dBFS gives an amplitude of 0.1.
        const double amp = std::pow(10.0, s.second / 20.0);
        for (int64_t i = 0; i < n; ++i, ++at) {
            const float v =
                static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * at / rate + phase));
            for (auto& ch : b.channels) ch[static_cast<size_t>(at)] = v;
        }
    }
    return b;
}

// The expected loudness equals the dBFS level for a steady stereo tone near 1 kHz: each channel
// has a mean square of A²/2, the two add up to A², and the weighting filter's gain there cancels
// the formula's constant offset.
struct SineCase {
    const char* name;
    std::vector<std::pair<double, double>> segments;
    double expectedLufs;
};

// EBU Tech 3341 cases 1 to 5 (1 kHz stereo sines, with the gating cases) and the steady
// levels -20, -26 and -40 dBFS.
TEST(Loudness, SinesAndGatingCasesAgreeWithLibebur128) {
    // Case 3 needs the relative gate: the ungated mean is about -24.2 LUFS, which puts the gate
    // near -34.2, so the -36 parts drop out and -23 remains. In case 4 the -72 parts fall to the
    // absolute gate at -70 first. In case 5 nothing is gated, and the power mean (40 s at -26,
    // 20.1 s at -20) comes to -23.0.
    const std::vector<SineCase> cases = {
        {"-20 dBFS", {{10, -20}}, -20.0},
        {"-26 dBFS", {{10, -26}}, -26.0},
        {"-40 dBFS", {{10, -40}}, -40.0},
        {"3341 case 1", {{20, -23}}, -23.0},
        {"3341 case 2", {{20, -33}}, -33.0},
        {"3341 case 3", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"3341 case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"3341 case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    // The weighting filter depends on the sample rate, so the same levels have to come out at 44.1
    // kHz as well as at 48 kHz.
    for (const uint32_t rate : {48000u, 44100u}) {
        for (const SineCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
            const AudioBuffer b = sineSegments(rate, 2, 1000.0, c.segments);
            const double ours = integratedLoudness(b);
            const Reference ref = libebur128(b);
            // Loudness is held to both the reference and the known answer. True peak gets a wider
            // tolerance, since it depends on the interpolation filter and the two implementations
            // need not share one.
            EXPECT_NEAR(ours, ref.lufs, 0.1);
            EXPECT_NEAR(ours, c.expectedLufs, 0.1);
            EXPECT_NEAR(truePeak(b), ref.truePeakDb, 0.3);
        }
    }
}

// Real material: sox-made music-like files, decoded by our decoder, measured both ways.
TEST(Loudness, MusicLikeMaterialAgreesWithLibebur128) {
    ASSERT_TRUE(tavro::test::haveTool("sox"));
    const fs::path dir = tavro::test::makeTempDir("loudness");
    // Runs from 0 to 8 over all the rates so that each file gets its own name, while v restarts at
    // 0 for each rate and selects the material.
    int variant = 0;
    for (const uint32_t rate : {44100u, 48000u, 96000u}) {
        for (int v = 0; v < 3; ++v, ++variant) {
            SCOPED_TRACE("variant " + std::to_string(v) + " at " + std::to_string(rate));
            const fs::path p = dir / ("m" + std::to_string(variant) + ".wav");
            ASSERT_TRUE(tavro::test::makeMusicWav(p, 12.0, rate, v));
            std::string err;
            // A target rate of 0 keeps the file's own rate, so no resampling comes between the
            // material and the measurement.
            auto b = decodeAudioFile(p, 0, err);
            ASSERT_NE(b, nullptr) << err;
            const LoudnessReport r = measureLoudness(*b);
            const Reference ref = libebur128(*b);
            EXPECT_NEAR(r.lufs, ref.lufs, 0.1);
            EXPECT_NEAR(r.truePeakDb, ref.truePeakDb, 0.3);
            // Holds because the samples themselves take part in the true peak along with the
            // interpolated points.
            EXPECT_GE(r.truePeakDb, r.samplePeakDb);
            EXPECT_FALSE(r.silent);
        }
    }
}

// A full-scale sine has a mean square of 1/2, which is -3.01 dB. Loudness adds the channels'
// powers, so stereo reads 0.00 and mono -3.01, whereas RMS averages over the channels and stays at
// -3.01 for both. 997 shares no factor with 48000, so the samples step through 48000 different
// phases and one of them lands on the crest.
TEST(Loudness, FullScale997HzSine) {
    const AudioBuffer stereo = sineSegments(48000, 2, 997.0, {{2.0, 0.0}});
    const LoudnessReport s = measureLoudness(stereo);
    EXPECT_NEAR(s.lufs, 0.00, 0.01);
    EXPECT_NEAR(s.rmsDb, -3.01, 0.005);
    EXPECT_NEAR(s.samplePeakDb, 0.0, 0.001);
    const AudioBuffer mono = sineSegments(48000, 1, 997.0, {{2.0, 0.0}});
    const LoudnessReport m = measureLoudness(mono);
    EXPECT_NEAR(m.lufs, -3.01, 0.01);
    EXPECT_NEAR(m.rmsDb, -3.01, 0.005);
    EXPECT_NEAR(m.lufs, libebur128(mono).lufs, 0.1);
}

TEST(Loudness, TruePeakOfTheQuarterRateSineAt45Degrees) {
    AudioBuffer b;
    b.allocate(1, 4800, 48000);
    // The samples fall at 45, 135, 225 and 315 degrees, so each has magnitude 0.7071 (-3.01 dB)
    // and the crests lie halfway between samples, where only interpolation finds them.
    for (int64_t n = 0; n < b.frames; ++n)
        b.channels[0][static_cast<size_t>(n)] =
            static_cast<float>(std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4));
    const LoudnessReport r = measureLoudness(b);
    EXPECT_NEAR(r.samplePeakDb, -3.01, 0.005);
    EXPECT_NEAR(r.truePeakDb, 0.11, 0.005);
    EXPECT_NEAR(r.truePeakDb, libebur128(b).truePeakDb, 0.3);
}

// EBU Tech 3341 true-peak signals of the quarter-rate sine: -6 dBFS at 48 kHz with the
// phases 0, 45, 60 and 67.5 degrees read -6.0 dBTP within +0.2 / -0.4 dB.
TEST(Loudness, QuarterRateTruePeakCasesOfTech3341) {
    // The phase sets how far the crest lies from the nearest sample: none at 0 degrees, then a
    // half, a third and a quarter of a sample. The sample peak alone would read about -9.0, -7.2
    // and -6.7 dB for the last three, and all but the first miss the lower limit of -6.4.
    for (const double degrees : {0.0, 45.0, 60.0, 67.5}) {
        SCOPED_TRACE(degrees);
        const double amp = std::pow(10.0, -6.0 / 20.0);
        AudioBuffer b;
        b.allocate(2, 48000, 48000);
        for (int64_t n = 0; n < b.frames; ++n) {
            const float v = static_cast<float>(
                amp * std::sin(std::numbers::pi / 2 * n + degrees * std::numbers::pi / 180.0));
            b.channels[0][static_cast<size_t>(n)] = v;
            b.channels[1][static_cast<size_t>(n)] = v;
        }
        const double tp = truePeak(b);
        EXPECT_LE(tp, -6.0 + 0.2);
        EXPECT_GE(tp, -6.0 - 0.4);
        EXPECT_NEAR(tp, libebur128(b).truePeakDb, 0.3);
    }
}

TEST(Loudness, TruePeakOfAShortConstantSeesTheSilenceAround) {
    AudioBuffer b;
    b.allocate(1, 200, 48000);
    for (float& s : b.channels[0]) s = 0.5f;
    // -4.94 dB is about 0.566, above the constant 0.5 itself (-6.02 dB). The excess comes from the
    // ends, where the interpolation overshoots at the step between the signal and the zeros
    // assumed outside.
    EXPECT_NEAR(truePeak(b), -4.94, 0.005);
    const LoudnessReport r = measureLoudness(b);
    EXPECT_NEAR(r.samplePeakDb, -6.02, 0.005);
    EXPECT_EQ(r.lufs, -200.0);  // shorter than one 400 ms block
}

TEST(Loudness, EdgeCases) {
    AudioBuffer empty;
    LoudnessReport e = measureLoudness(empty);
    EXPECT_EQ(e.samplePeakDb, -200.0);
    EXPECT_EQ(e.truePeakDb, -200.0);
    EXPECT_EQ(e.rmsDb, -200.0);
    EXPECT_EQ(e.lufs, -200.0);
    EXPECT_TRUE(e.silent);
    EXPECT_FALSE(e.hasNonFinite);
    // A second kind of empty: two channels exist but hold no frames, unlike the
    // default-constructed buffer above.
    empty.allocate(2, 0, 48000);
    EXPECT_EQ(measureLoudness(empty).truePeakDb, -200.0);

    // One NaN: peak and RMS computed with it as 0 (it still counts), no true peak or LUFS.
    AudioBuffer nan;
    nan.allocate(1, 4, 48000);
    nan.channels[0] = {0.5f, std::nanf(""), -0.25f, 0.0f};
    const LoudnessReport n = measureLoudness(nan);
    EXPECT_TRUE(n.hasNonFinite);
    EXPECT_NEAR(n.samplePeakDb, -6.0206, 1e-3);
    // The divisor is 4, not 3: the NaN adds no energy but keeps its place in the count, giving
    // about -11.07 dB rather than -9.82.
    EXPECT_NEAR(n.rmsDb, 20 * std::log10(std::sqrt((0.25 + 0.0625) / 4)), 1e-9);
    EXPECT_EQ(n.truePeakDb, -200.0);
    EXPECT_EQ(n.lufs, -200.0);
    AudioBuffer inf = nan;
    // Infinity takes the NaN's place and must also count as 0, otherwise the sample peak would be
    // infinite.
    inf.channels[0][1] = std::numeric_limits<float>::infinity();
    EXPECT_NEAR(measureLoudness(inf).samplePeakDb, -6.0206, 1e-3);

    // Valid peaks and RMS, but no loudness, for 0.39 s.
    const AudioBuffer shortSine = sineSegments(48000, 2, 1000.0, {{0.39, -10}});
    // 0.39 s is 18720 frames, short of the 19200 in a 400 ms block, so loudness stays at the floor
    // while the RMS is the sine's peak level less 3.01 dB.
    const LoudnessReport sh = measureLoudness(shortSine);
    EXPECT_EQ(sh.lufs, -200.0);
    EXPECT_NEAR(sh.rmsDb, -13.01, 0.01);
    EXPECT_GT(sh.truePeakDb, -10.1);

    // Every block below -70 LUFS.
    EXPECT_EQ(integratedLoudness(sineSegments(48000, 2, 1000.0, {{3, -75}})), -200.0);

    // Silence thresholds: a peak of exactly 1e-10 is not measured; -119 dBFS is not silent.
    AudioBuffer tiny;
    tiny.allocate(1, 10, 48000);
    float atMost = 1e-10f;  // the largest float not above 1e-10
    while (static_cast<double>(atMost) > 1e-10) atMost = std::nextafter(atMost, 0.0f);
    // Negative, so the threshold is tested on the magnitude.
    tiny.channels[0][3] = -atMost;
    const LoudnessReport t = measureLoudness(tiny);
    EXPECT_EQ(t.samplePeakDb, -200.0);
    EXPECT_TRUE(t.silent);
    // The next float up is enough to be measured, at a hair above -200 dB, and yet the buffer is
    // still silent: the silence threshold lies higher than the measuring floor.
    tiny.channels[0][3] = std::nextafter(atMost, 1.0f);
    const LoudnessReport above = measureLoudness(tiny);
    EXPECT_NEAR(above.samplePeakDb, -200.0, 1e-3);
    EXPECT_GT(above.samplePeakDb, -200.0);
    EXPECT_TRUE(above.silent);
    tiny.channels[0][3] = static_cast<float>(std::pow(10.0, -119.0 / 20.0));
    const LoudnessReport q = measureLoudness(tiny);
    EXPECT_NEAR(q.samplePeakDb, -119.0, 0.01);
    EXPECT_FALSE(q.silent);
}

// The measurement written the plain way, one frame at a time, taps outside the buffer left
// out: the library's figure must be the same to the bit for any length and content.
double plainTruePeak(const AudioBuffer& buffer) {
    // Row k interpolates the point (k + 1) / 4 of the way from frame n to n + 1, and column j + 11
    // weights the sample at n + j.
    double taps[3][24];
    designTruePeakTaps(taps);
    double b = 0.0;
    for (const auto& ch : buffer.channels) {
        const int64_t frames = std::min<int64_t>(buffer.frames, static_cast<int64_t>(ch.size()));
        for (int64_t n = 0; n < frames; ++n) {
            // The argument order matters for NaN: std::max returns its first argument when the
            // comparison is false, so keeping b first drops a NaN instead of letting it replace
            // the peak.
            b = std::max(b, std::fabs(static_cast<double>(ch[static_cast<size_t>(n)])));
            double y[3] = {0.0, 0.0, 0.0};
            // Clamping j leaves out taps beyond either end, as if the signal were zero there; a
            // one-frame buffer uses j = 0 alone. The ascending order is part of the result,
            // because floating-point addition in another order can change the last bits.
            for (int64_t j = std::max<int64_t>(-11, -n); j <= std::min<int64_t>(12, frames - 1 - n); ++j)
                for (int k = 0; k < 3; ++k)
                    y[k] += static_cast<double>(ch[static_cast<size_t>(n + j)]) *
                            taps[k][static_cast<size_t>(j + 11)];
            // A NaN at frame m spoils the sums of the 24 frames from m - 12 to m + 11. With b
            // first in the list those are passed over, and the other frames still count.
            b = std::max({b, std::fabs(y[0]), std::fabs(y[1]), std::fabs(y[2])});
        }
    }
    return b > 1e-10 ? 20.0 * std::log10(b) : -200.0;
}

TEST(Loudness, TruePeakEqualsThePlainFrameByFrameSumToTheBit) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2^32, and the signed reading divided by 2^31 lies
        // between -1 and 1. The fixed seed makes each run use the same samples.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    };
    // Lengths on both sides of the 24-tap window, so that some buffers never hold a full window
    // and others hold just one or a few.
    for (int64_t frames : {1, 2, 11, 12, 23, 24, 25, 26, 37, 1000, 4801}) {
        for (const bool withNaN : {false, true}) {
            SCOPED_TRACE("frames " + std::to_string(frames) + (withNaN ? " with a NaN" : ""));
            AudioBuffer buf;
            buf.sampleRate = 48000;
            buf.frames = frames;
            buf.channels.assign(2, std::vector<float>(static_cast<size_t>(frames)));
            for (auto& ch : buf.channels)
                for (auto& v : ch) v = 0.9f * next();
            // Only the second channel gets the NaN. truePeak is expected to return a figure here,
            // unlike measureLoudness, which reports -200 for such a buffer.
            if (withNaN)
                buf.channels[1][static_cast<size_t>(frames / 2)] = std::numeric_limits<float>::quiet_NaN();
            const double ours = truePeak(buf);
            const double plain = plainTruePeak(buf);
            // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(&ours, &plain, sizeof ours), 0) << ours << " vs " << plain;
        }
    }
}

// The meter fed in pieces (each part at its own pace, the pieces of random length) gives
// measureLoudness's figures of the finished buffer to the bit.
TEST(LoudnessMeter, PiecesGiveTheOnePassFiguresToTheBit) {
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    };
    struct Case {
        const char* name;
        int channels;
        int64_t frames;
        // Scales the random part only; the 0.3 sine is added whatever this value is.
        float noise;
        bool nan;
    } cases[] = {
        {"stereo 3 s", 2, 144000, 0.3f, false}, {"mono 1 s", 1, 48000, 0.5f, false},
        {"shorter than a block", 2, 15000, 0.4f, false}, {"with a NaN", 2, 60000, 0.2f, true},
        {"silence", 2, 50000, 0.0f, false}, {"three channels", 3, 30000, 0.3f, false},
        {"a few frames", 2, 30, 0.6f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer buf;
        buf.allocate(c.channels, static_cast<uint64_t>(c.frames), 48000);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int64_t i = 0; i < c.frames; ++i)
                buf.channels[size_t(ch)][size_t(i)] =
                    c.noise * next() + 0.3f * float(std::sin(0.05 * double(i) * (ch + 1)));
        if (c.nan) buf.channels[1][size_t(c.frames / 3)] = std::numeric_limits<float>::quiet_NaN();
        const LoudnessReport whole = measureLoudness(buf);
        // Each round feeds the meter differently: 0 with samples and power in step, 1 with lags, 2
        // with channels apart, 3 not at all for the meter that is compared, 4 with the true peak
        // worked out in pieces beforehand.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            LoudnessMeter meter(buf);
            if (round == 4) {  // the true peak in time pieces of random length, the last first
                for (size_t ch = 0; ch < meter.channels(); ++ch) {
                    // Consecutive entries delimit one piece. The loop relies on truePeakBound
                    // returning more than the previous bound and finally reaching the frame count.
                    std::vector<int64_t> bounds{0};
                    while (bounds.back() < c.frames)
                        bounds.push_back(meter.truePeakBound(bounds.back() + 2 + int64_t((next() + 1.0f) * 7000.0f)));
                    double peak = 0.0;
                    // Pieces are combined by maximum, so they may be computed in any order; going
                    // backwards shows that no piece leans on an earlier one.
                    for (size_t k = bounds.size() - 1; k > 0; --k)
                        peak = std::max(peak, meter.truePeakPiece(ch, bounds[k - 1], bounds[k]));
                    meter.addTruePeakPieces(ch, c.frames, peak);
                }
            }
            int64_t arrived = 0;
            while (arrived < c.frames) {
                // The added 1 guarantees progress even when the random step is 0, and the minimum
                // stops at the buffer's end.
                arrived = std::min<int64_t>(c.frames, arrived + 1 + int64_t((next() + 1.0f) * 9000.0f));
                // Every part lags by its own amount, as when each runs on a thread of its own.
                meter.addSamples(arrived - (round & 1) * 7);
                // The lag can make the argument negative, and in the 30-frame case it does so on
                // every call of rounds 1 to 4. The last call also stops short of the end, so
                // finish() has to make up the remainder for the figures to match.
                meter.addPower(arrived - round * 333);
                if (round == 2) {  // channel by channel, each at its own pace
                    for (size_t ch = 0; ch < meter.channels(); ++ch)
                        meter.addTruePeak(ch, meter.truePeakEnd(arrived - int64_t(ch) * 1001));
                } else if (round != 4) {
                    meter.addTruePeak(meter.truePeakEnd(arrived));
                }
            }
            // Round 3 sets the fed meter aside and finishes a fresh one, so finish() alone must do
            // the whole measurement.
            const LoudnessReport piece = round == 3 ? LoudnessMeter(buf).finish() : meter.finish();
            for (auto [ours, ref] : {std::pair{piece.samplePeakDb, whole.samplePeakDb},
                                     {piece.truePeakDb, whole.truePeakDb},
                                     {piece.rmsDb, whole.rmsDb},
                                     {piece.lufs, whole.lufs}})
                EXPECT_EQ(std::memcmp(&ours, &ref, sizeof ours), 0) << ours << " vs " << ref;
            EXPECT_EQ(piece.hasNonFinite, whole.hasNonFinite);
            EXPECT_EQ(piece.silent, whole.silent);
        }
        // Guards against both sides agreeing merely on the -200 floor. Of the cases above only the
        // 3 s stereo one meets the condition.
        if (!c.nan && c.noise > 0 && c.frames > 48000) {
            EXPECT_GT(whole.lufs, -40.0);  // the figures compared are measured ones
        }
    }
}

TEST(TruePeakTaps, RowsInterpolateASlowSineAndSumNearOne) {
    double taps[3][24];
    designTruePeakTaps(taps);
    for (int k = 0; k < 3; ++k) {
        const double d = 0.25 * (k + 1);
        double sum = 0.0, y = 0.0;
        for (int c = 0; c < 24; ++c) {
            sum += taps[k][c];
            // The slow sine is sampled around position 100, where it crosses zero, so the three
            // rows should give about 0.016, 0.031 and 0.047. Neighbouring rows differ by more than
            // the 0.01 tolerance, so swapped rows or a shift in the wrong direction would fail.
            y += std::sin(2 * std::numbers::pi * 0.01 * (100 + c - 11)) * taps[k][c];
        }
        EXPECT_NEAR(sum, 1.0, 0.01) << k;
        EXPECT_NEAR(y, std::sin(2 * std::numbers::pi * 0.01 * (100 + d)), 0.01) << k;
    }
    // Column 11 is j = 0: x = -d, the tap nearest the interpolated point for d = 0.25.
    EXPECT_GT(taps[0][11], 0.8);
    // For d = 0.75 the nearest sample is the following one, j = 1, hence column 12.
    EXPECT_GT(taps[2][12], 0.8);
}

}  // namespace
