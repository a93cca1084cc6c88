// The true-peak limiter: latency and delayed dry signal, exact settling on an impulse, and
// its dBTP ceiling judged by an independent 4x-oversampling meter built here from the
// BS.1770 definition (not by the limiter's own detector). The ceiling holds on a
// quarter-rate sine at 45 degrees and on band-limited material driven hard; on
// Nyquist-heavy material (full-scale squares, clipped drums made with sox) the limiter's
// 24-tap detector under-reads, and the tests bound and print the overshoot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "fx_test_util.h"
#include "support/test_support.h"

using namespace tavro;
using namespace fxtest;

namespace {

// The true-peak definition of BS.1770: the largest magnitude of the signal oversampled
// 4x (the samples themselves and the points a quarter, a half and three quarters of the
// way to the next sample). The interpolation here is a long Kaiser-windowed sinc, far more
// exact than the limiter's own 24-tap detector, with each phase normalised to unit gain.
constexpr int kHalf = 48;
struct Interpolator {
    double taps[3][2 * kHalf];
    Interpolator() {
        const double beta = 10.0;
        auto bessel0 = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 40; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        for (int p = 0; p < 3; ++p) {
            const double d = 0.25 * (p + 1);
            double sum = 0.0;
            for (int j = -kHalf + 1; j <= kHalf; ++j) {
                const double t = d - j;  // distance from sample n + j to the point n + d
                const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
                const double r = t / kHalf;
                const double w = std::fabs(r) < 1.0 ? bessel0(beta * std::sqrt(1.0 - r * r)) / bessel0(beta) : 0.0;
                taps[p][j + kHalf - 1] = sinc * w;
                sum += sinc * w;
            }
            for (double& v : taps[p]) v /= sum;
        }
    }
};

// True peak in dBTP of one channel over the points from `from` up to `to` (exclusive;
// -1 for the end); samples outside the signal count as silence.
double truePeakDb(const std::vector<float>& x, long from = 0, long to = -1) {
    static const Interpolator ip;
    const long n = static_cast<long>(x.size());
    if (to < 0) to = n;
    double peak = 0.0;
    for (long i = from; i < to; ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
        for (int p = 0; p < 3; ++p) {
            double y = 0.0;
            for (int j = -kHalf + 1; j <= kHalf; ++j) {
                const long k = i + j;
                if (k >= 0 && k < n) y += ip.taps[p][j + kHalf - 1] * x[k];
            }
            peak = std::max(peak, std::fabs(y));
        }
    }
    return 20.0 * std::log10(std::max(peak, 1e-12));
}

double truePeakDb(const Stereo& s) { return std::max(truePeakDb(s.l), truePeakDb(s.r)); }

ParamValues tpParams(float gainDb, float ceilingDb) {
    ParamValues p = fxDefaults(9);
    p[0] = gainDb;
    p[1] = ceilingDb;
    return p;
}

// Limits `s` with the settings, padded with silence so the delayed tail comes out too.
Stereo limit(Stereo s, const ParamValues& p, std::vector<int> blocks = {256}) {
    auto tp = createFx(9, 48000);
    const size_t n = s.size();
    s.l.resize(n + 256, 0.0f);
    s.r.resize(n + 256, 0.0f);
    run(*tp, s, p, 120.0, std::move(blocks));
    return s;
}

// Hard, Nyquist-heavy material (full-scale squares, clipped noise): the limiter's 24-tap
// detector under-reads inter-sample peaks that a long interpolator finds, so the output's
// measured true peak may pass the ceiling by a bounded amount (the sample peaks never
// do). The figures are printed so they can be compared run to run.
void checkHardCase(const Stereo& in, const Stereo& out, float ceilingDb, const std::string& name) {
    float samplePeak = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) samplePeak = std::max({samplePeak, std::fabs(out.l[i]), std::fabs(out.r[i])});
    const double inTp = truePeakDb(in), outTp = truePeakDb(out);
    std::printf("  %-34s input %+6.2f dBTP  output %+6.2f dBTP  ceiling %+5.2f\n", name.c_str(), inTp, outTp,
                ceilingDb);
    EXPECT_LE(samplePeak, std::exp(0.115129255f * ceilingDb)) << name;
    EXPECT_LE(outTp, ceilingDb + 2.0) << name;
    EXPECT_LT(outTp, inTp - 1.0) << name;
}

}  // namespace

TEST(TpLimiterMeter, ReadsKnownTruePeaks) {
    // Quarter-rate sine at 45 degrees: sample peaks 0.707, true peak 1.0.
    // Away from the abrupt start and end (which really do overshoot) a sine reads its
    // amplitude; the 4x grid may only under-read, by at most a few hundredths of a dB.
    Stereo s = sine(12000.0, 1.0, 48000.0, 4800, std::numbers::pi / 4);
    EXPECT_NEAR(20 * std::log10(std::fabs(s.l[100])), -3.01, 0.01);
    EXPECT_NEAR(truePeakDb(s.l, 200, 4600), 0.0, 0.001);
    for (double f : {997.0, 12000.0, 18000.0, 21000.0}) {
        for (double phase : {0.1, 0.5, 1.3}) {
            const Stereo t = sine(f, 0.5, 48000.0, 4800, phase);
            const double got = truePeakDb(t.l, 200, 4600) - 20 * std::log10(0.5);
            EXPECT_LE(got, 0.001) << f << " " << phase;
            EXPECT_GE(got, -0.07) << f << " " << phase;
        }
    }
}

TEST(TpLimiter, LatencyAndDelayedDry) {
    for (int rate : {48000, 44100}) {
        auto tp = createFx(9, rate);
        const int lat = tp->latencySamples();
        EXPECT_EQ(lat, rate == 48000 ? 107 : 99);
        Stereo s = sine(1000.0, 0.9, rate, 400);
        const Stereo in = s;
        size_t pos = 0;
        for (int n : {5, 60, 3, 100, 232}) {
            Stereo dry(n);
            std::copy(in.l.begin() + pos, in.l.begin() + pos + n, dry.l.begin());
            std::copy(in.r.begin() + pos, in.r.begin() + pos + n, dry.r.begin());
            tp->process(s.l.data() + pos, s.r.data() + pos, n, tpParams(0, -1), 120.0);
            tp->readDelayedDry(dry.l.data(), dry.r.data(), n);
            for (int i = 0; i < n; ++i) {
                const size_t at = pos + i;
                const float wantDry = at < static_cast<size_t>(lat) ? 0.0f : in.l[at - lat];
                ASSERT_EQ(dry.l[i], wantDry) << at;
                if (at < static_cast<size_t>(lat)) {
                    ASSERT_EQ(s.l[at], 0.0f) << at;
                    ASSERT_EQ(s.r[at], 0.0f) << at;
                }
            }
            pos += n;
        }
    }
}

TEST(TpLimiter, InputGainAppliesToWetOnly) {
    auto tp = createFx(9, 48000);
    Stereo s = sine(440.0, 0.01, 48000.0, 2048);
    const Stereo in = s;
    Stereo dry = in;
    tp->process(s.l.data(), s.r.data(), 2048, tpParams(24, -1), 120.0);
    tp->readDelayedDry(dry.l.data(), dry.r.data(), 2048);
    const float g = std::exp(0.115129255f * 24.0f);
    for (size_t i = 107; i < 2048; ++i) {
        ASSERT_EQ(dry.l[i], in.l[i - 107]);
        ASSERT_FLOAT_EQ(s.l[i], in.l[i - 107] * g);
    }
}

TEST(TpLimiter, ImpulseSettlesExactlyAtTheDetectionCeiling) {
    Stereo s(1000);
    s.l[300] = 2.0f;
    const Stereo out = limit(s, tpParams(0, 0));
    EXPECT_NEAR(out.l[407], std::pow(10.0, -0.02 / 20.0), 1e-6);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out.l[i]), 1.0f);
        ASSERT_EQ(out.r[i], 0.0f);
    }
}

TEST(TpLimiter, HoldsCeilingOnQuarterRateSine) {
    for (float ceiling : {-1.0f, -3.0f, 0.0f}) {
        const Stereo in = sine(12000.0, 1.0, 48000.0, 48000, std::numbers::pi / 4);
        const Stereo out = limit(in, tpParams(0, ceiling), {256, 13, 1000});
        EXPECT_LE(truePeakDb(out), ceiling + 0.005) << ceiling;
        EXPECT_GT(truePeakDb(out), ceiling - 0.5) << ceiling;  // limited, not crushed
    }
}

TEST(TpLimiter, HoldsCeilingOnBandLimitedMaterialDrivenHard) {
    // Gaussian noise low-passed by a long windowed sinc: content up to `cutoff` only, with
    // true peaks far above its sample peaks once driven into the limiter.
    for (double cutoff : {8000.0, 16000.0, 19000.0}) {
        std::mt19937 rng(3);
        std::normal_distribution<float> d(0.0f, 0.5f);
        std::vector<float> white(48000);
        for (float& v : white) v = d(rng);
        Stereo in(white.size());
        const int half = 64;
        const double fc = cutoff / 48000.0;
        for (size_t i = half; i + half < white.size(); ++i) {
            double acc = 0.0;
            for (int j = -half; j <= half; ++j) {
                const double sinc = j == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * j) / (std::numbers::pi * j);
                const double win = 0.42 + 0.5 * std::cos(std::numbers::pi * j / half) +
                                   0.08 * std::cos(2 * std::numbers::pi * j / half);
                acc += white[i + j] * sinc * win;
            }
            in.l[i] = static_cast<float>(2.0 * acc);
            in.r[i] = static_cast<float>(-1.5 * acc);
        }
        for (float gain : {0.0f, 12.0f}) {
            const Stereo out = limit(in, tpParams(gain, -1.0f), {256, 19});
            EXPECT_LE(truePeakDb(out), -1.0 + 0.005) << cutoff << " " << gain;
            EXPECT_GT(truePeakDb(out), -1.5) << cutoff << " " << gain;
        }
    }
}

TEST(TpLimiter, FullScaleSquares) {
    for (int period : {2, 6, 8, 11, 40, 101}) {
        for (float gain : {0.0f, 6.0f}) {
            Stereo in(30000);
            for (size_t i = 0; i < in.size(); ++i) {
                in.l[i] = (static_cast<int>(i) % period) < period / 2 ? 1.0f : -1.0f;
                in.r[i] = -in.l[i];
            }
            const Stereo out = limit(in, tpParams(gain, -1.0f));
            checkHardCase(in, out, -1.0f, "square period " + std::to_string(period) + " gain " +
                                              std::to_string(static_cast<int>(gain)));
        }
    }
}

TEST(TpLimiter, ClippedDrums) {
    if (!tavro::test::haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const auto dir = tavro::test::makeTempDir("tp-drums");
    const std::string kick = (dir / "kick.wav").string(), snare = (dir / "snare.wav").string();
    const std::string hat = (dir / "hat.wav").string(), clipped = (dir / "clipped.wav").string();
    const std::string raw = (dir / "clipped.f32").string();
    using tavro::test::runCommand;
    std::string log;
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", kick,
                          "synth", "0.25", "sine", "150/45", "fade", "q", "0.002", "0.25", "0.2"},
                         &log), 0) << log;
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", snare,
                          "synth", "0.2", "whitenoise", "synth", "0.2", "sine", "mix", "190", "fade", "q",
                          "0.001", "0.2", "0.18"},
                         &log), 0) << log;
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", hat,
                          "synth", "0.05", "whitenoise", "highpass", "7000", "fade", "q", "0", "0.05", "0.04"},
                         &log), 0) << log;
    // A bar of kick, hat, snare, hat, driven 18 dB into 16-bit clipping, four times over.
    ASSERT_EQ(runCommand({"sox", kick, hat, snare, hat, kick, kick, snare, hat, "-b", "16", clipped,
                          "gain", "18", "repeat", "3"},
                         &log), 0) << log;
    ASSERT_EQ(runCommand({"sox", clipped, "-t", "raw", "-e", "floating-point", "-b", "32", raw}, &log), 0)
        << log;
    std::ifstream g(raw, std::ios::binary | std::ios::ate);
    const size_t bytes = static_cast<size_t>(g.tellg());
    g.seekg(0);
    std::vector<float> samples(bytes / sizeof(float));
    g.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    ASSERT_GT(samples.size(), 48000u);
    Stereo in(samples.size() / 2);
    for (size_t i = 0; i < in.size(); ++i) {
        in.l[i] = samples[2 * i];
        in.r[i] = samples[2 * i + 1];
    }
    ASSERT_GT(truePeakDb(in), 0.0);  // the clipped input really goes over full scale
    for (float gain : {0.0f, 6.0f}) {
        for (float ceiling : {-1.0f, -0.1f}) {
            const Stereo out = limit(in, tpParams(gain, ceiling), {256, 77});
            checkHardCase(in, out, ceiling, "drums gain " + std::to_string(static_cast<int>(gain)) +
                                                " ceiling " + std::to_string(ceiling));
        }
    }
}

TEST(TpLimiter, SteadyGainSurvivesTheRunningSumRefresh) {
    // 80000 samples of a steady over-ceiling tone: the output level stays where it was
    // before the running sum is recomputed at 65536 samples.
    const Stereo in = sine(1000.0, 2.0, 48000.0, 80000);
    const Stereo out = limit(in, tpParams(0, -1));
    const double before = amplitudeAt(out.l, 48000, 9600, 1000.0, 48000.0);
    const double after = amplitudeAt(out.l, 68000, 9600, 1000.0, 48000.0);
    EXPECT_NEAR(after / before, 1.0, 1e-5);
    EXPECT_LT(before, std::pow(10.0, -1.0 / 20.0));
}
