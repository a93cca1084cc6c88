// The true-peak limiter: latency and delayed dry signal, exact settling on an impulse, and
// its dBTP ceiling judged from outside the limiter. The judge is a meter written here from
// the ITU-R BS.1770 definition (4x oversampling with the 48-tap interpolation filter of its
// Annex 2), cross-checked by libebur128's true peak on the same outputs; full-band material
// is also judged by a 16x long-sinc meter written here and by scipy's 16x resampler. The
// hard cases are a quarter-rate sine at 45 degrees, full-scale squares with abrupt starts
// and ends, clipped noise and clipped drums made with sox; music-like material made with
// sox shows that the gain reduction stays where it belongs on ordinary programme.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>

#include "fx_test_util.h"
#include "support/test_support.h"

using namespace tavro;
using namespace fxtest;

namespace {

// ITU-R BS.1770 Annex 2: the 48-tap interpolation filter for 4x oversampling, as its four
// phases of 12 taps. The two later phases are the first two reversed (the filter is
// symmetric about its centre, between taps 23 and 24), so the four phases give the points
// 1/8, 3/8, 5/8 and 7/8 of the way from one input sample to the next.
constexpr double kBs1770Phases[2][12] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
};

double phaseTap(int p, int m) { return p < 2 ? kBs1770Phases[p][m] : kBs1770Phases[3 - p][11 - m]; }

// BS.1770 true peak of one channel, linear: the largest magnitude of the 4x-oversampled
// signal, samples outside the signal being silence (so abrupt starts and ends count), and
// never below the sample peak (as libebur128 reports it).
double bs1770PeakLin(const std::vector<float>& x) {
    const long n = static_cast<long>(x.size());
    double peak = 0.0;
    for (long i = 0; i < n; ++i) peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
    for (long k = 0; k < n + 11; ++k) {
        for (int p = 0; p < 4; ++p) {
            double y = 0.0;
            for (int m = 0; m < 12; ++m) {
                const long at = k - m;
                if (at >= 0 && at < n) y += phaseTap(p, m) * x[at];
            }
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

double toDb(double lin) { return 20.0 * std::log10(std::max(lin, 1e-12)); }

double bs1770Db(const Stereo& s) { return toDb(std::max(bs1770PeakLin(s.l), bs1770PeakLin(s.r))); }
double bs1770Db(const std::vector<float>& x) { return toDb(bs1770PeakLin(x)); }

// libebur128 on the same stereo signal at 48 kHz: the largest channel true peak and the
// integrated loudness. The signal is followed by silence so its interpolator sees the end.
struct Ebur128Reading {
    double truePeakDb = -200.0;
    double lufs = -200.0;
};

Ebur128Reading ebur128Read(const Stereo& s) {
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE(st, nullptr);
    std::vector<float> inter(2 * (s.size() + 64), 0.0f);
    for (size_t i = 0; i < s.size(); ++i) {
        inter[2 * i] = s.l[i];
        inter[2 * i + 1] = s.r[i];
    }
    EXPECT_EQ(ebur128_add_frames_float(st, inter.data(), inter.size() / 2), EBUR128_SUCCESS);
    Ebur128Reading r;
    double tp = 0.0;
    for (unsigned c = 0; c < 2; ++c) {
        double v = 0.0;
        EXPECT_EQ(ebur128_true_peak(st, c, &v), EBUR128_SUCCESS);
        tp = std::max(tp, v);
    }
    r.truePeakDb = toDb(tp);
    double lufs = 0.0;
    if (ebur128_loudness_global(st, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) r.lufs = lufs;
    ebur128_destroy(&st);
    return r;
}

// A second, stricter judge for band-limited material: a long Kaiser-windowed sinc (96 taps
// per phase, each phase normalised to unit gain) at the points 1/4, 1/2 and 3/4. It is
// close to the ideal reconstruction, so on band-limited signals it reads what any good
// meter reads. On strong content above about 20 kHz (full-scale squares, above all their
// abrupt ends) it sees more than a 4x meter with the standard's short filter does, and
// more than a 24-sample detector window can (the ideal reconstruction of an abrupt edge
// at the Nyquist rate even grows with the interpolator's length); the limiter's long
// interpolator reads such content too, so the output is held to kSinc16TolDb over the
// ceiling by it. With 16 phases (the points k/16) and 128 taps per phase it is the 16x
// meter that full-band material such as clipped noise is held to.
template <int kPhases, int kHalf>
struct LongSinc {
    double taps[kPhases - 1][2 * kHalf];
    LongSinc() {
        const double beta = 10.0;
        auto bessel0 = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 60; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        for (int p = 0; p < kPhases - 1; ++p) {
            const double d = static_cast<double>(p + 1) / kPhases;
            double sum = 0.0;
            for (int j = -kHalf + 1; j <= kHalf; ++j) {
                const double t = d - j;  // distance from sample n + j to the point n + d
                const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
                const double r = t / kHalf;
                const double w =
                    std::fabs(r) < 1.0 ? bessel0(beta * std::sqrt(1.0 - r * r)) / bessel0(beta) : 0.0;
                taps[p][j + kHalf - 1] = sinc * w;
                sum += sinc * w;
            }
            for (double& v : taps[p]) v /= sum;
        }
    }

    // True peak in dBTP of one channel over the points from `from` up to `to` (exclusive;
    // -1 for the end); samples outside the signal count as silence.
    double peakDb(const std::vector<float>& x, long from = 0, long to = -1) const {
        const long n = static_cast<long>(x.size());
        if (to < 0) to = n;
        double peak = 0.0;
        for (long i = from; i < to; ++i) {
            peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
            for (int p = 0; p < kPhases - 1; ++p) {
                double y = 0.0;
                for (int j = -kHalf + 1; j <= kHalf; ++j) {
                    const long k = i + j;
                    if (k >= 0 && k < n) y += taps[p][j + kHalf - 1] * x[k];
                }
                peak = std::max(peak, std::fabs(y));
            }
        }
        return toDb(peak);
    }
};

double longSincDb(const std::vector<float>& x, long from = 0, long to = -1) {
    static const LongSinc<4, 48> ip;
    return ip.peakDb(x, from, to);
}

double longSincDb(const Stereo& s) { return std::max(longSincDb(s.l), longSincDb(s.r)); }

// The 16x meter: 15 points between samples, 128 taps each.
double sinc16Db(const std::vector<float>& x) {
    static const LongSinc<16, 64> ip;
    return ip.peakDb(x);
}

double sinc16Db(const Stereo& s) { return std::max(sinc16Db(s.l), sinc16Db(s.r)); }

// A second 16x meter written apart from this file's: numpy and scipy (run by the Debian
// interpreter that has them) upsample by 16 with resample_poly through a Kaiser-windowed
// low-pass of 128 taps per phase designed by firwin. NaN when they are not installed.
double scipy16Db(const Stereo& s, const std::filesystem::path& dir) {
    using tavro::test::runCommand;
    if (runCommand({"/usr/bin/python3", "-c", "import numpy, scipy.signal"}) != 0) return std::nan("");
    const std::string raw = (dir / "judge.f32").string();
    {
        std::ofstream f(raw, std::ios::binary);
        for (const std::vector<float>* ch : {&s.l, &s.r})
            f.write(reinterpret_cast<const char*>(ch->data()),
                    static_cast<std::streamsize>(ch->size() * sizeof(float)));
    }
    const std::string script =
        "import sys, numpy as np, scipy.signal as ss\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64).reshape(2, -1)\n"
        "h = ss.firwin(16 * 128 - 1, 1.0 / 16, window=('kaiser', 10.0))\n"
        "pad = np.zeros((2, 200))\n"
        "y = ss.resample_poly(np.concatenate([pad, x, pad], axis=1), 16, 1, axis=1, window=h)\n"
        "print('%.6f' % (20 * np.log10(max(np.abs(y).max(), np.abs(x).max(), 1e-12))))\n";
    std::string out;
    EXPECT_EQ(runCommand({"/usr/bin/python3", "-c", script, raw}, &out), 0) << out;
    return std::strtod(out.c_str(), nullptr);
}

ParamValues tpParams(float gainDb, float ceilingDb) {
    ParamValues p = fxDefaults(9);
    p[fxparam::tplimiter::kGain] = gainDb;
    p[fxparam::tplimiter::kCeiling] = ceilingDb;
    return p;
}

// Limits `s` with the settings, padded with silence so the delayed tail comes out too.
Stereo limit(Stereo s, const ParamValues& p, std::vector<int> blocks = {256}, int rate = 48000) {
    auto tp = createFx(9, rate);
    const size_t n = s.size();
    s.l.resize(n + 256, 0.0f);
    s.r.resize(n + 256, 0.0f);
    run(*tp, s, p, 120.0, std::move(blocks));
    return s;
}

// How far the ceiling may be passed. The BS.1770 meter is the judge: the output must
// stay at or below the ceiling, to 0.005 dB of rounding. libebur128 cross-checks it with
// an interpolator of its own, which reads up to about 0.11 dB above a signal's true peak
// near 16 kHz at its half-way point and about half that at its quarter points (see the
// meter test); the limiter answers to such points as well, so libebur128 too reads the
// output at or below the ceiling, to the same rounding.
constexpr double kTolDb = 0.005;
constexpr double kEburTolDb = 0.005;
// Full-band material on the 16x long-sinc meter: at most 0.5 dB over the ceiling is the
// goal, as peaks of that kind come back after lossy encoding; the limiter's long
// interpolator reads the same points as the meter and keeps within about 0.02 dB.
constexpr double kSinc16TolDb = 0.1;
const float kCeilings[] = {0.0f, -0.1f, -1.0f, -3.0f};

// Runs the limiter over `in` at every ceiling and both input gains and holds the output's
// true peak at the ceiling by the BS.1770 meter and by libebur128, and within
// kSinc16TolDb by the long sinc when it is printed.
void checkHoldsCeiling(const Stereo& in, const std::string& name, std::vector<int> blocks = {256, 77},
                       bool printLongSinc = true) {
    const double inTp = bs1770Db(in);
    for (float gain : {0.0f, 6.0f}) {
        for (float ceiling : kCeilings) {
            const Stereo out = limit(in, tpParams(gain, ceiling), blocks);
            float samplePeak = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
                samplePeak = std::max({samplePeak, std::fabs(out.l[i]), std::fabs(out.r[i])});
            const double bs = bs1770Db(out);
            const double eb = ebur128Read(out).truePeakDb;
            const std::string what = name + " gain " + std::to_string(static_cast<int>(gain)) + " ceiling " +
                                     std::to_string(ceiling);
            if (printLongSinc) {
                const double ls = longSincDb(out);
                std::printf("  %-40s in %+6.2f  BS.1770 %+7.3f  libebur128 %+7.3f  long sinc %+6.2f dBTP\n",
                            what.c_str(), inTp + gain, bs, eb, ls);
                EXPECT_LE(ls, ceiling + kSinc16TolDb) << what;
            } else {
                std::printf("  %-40s in %+6.2f  BS.1770 %+7.3f  libebur128 %+7.3f dBTP\n", what.c_str(),
                            inTp + gain, bs, eb);
            }
            EXPECT_LE(samplePeak, std::exp(0.115129255f * ceiling)) << what;
            EXPECT_LE(bs, ceiling + kTolDb) << what;
            EXPECT_LE(eb, ceiling + kEburTolDb) << what;
            // Limited, not crushed: the loudest point still comes near the ceiling.
            EXPECT_GT(bs, ceiling - 1.5) << what;
        }
    }
}

// Reads a sox-made file back as 32-bit float stereo.
Stereo readWithSox(const std::string& wav, const std::string& raw) {
    std::string log;
    EXPECT_EQ(tavro::test::runCommand(
                  {"sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "2", raw}, &log),
              0)
        << log;
    std::ifstream g(raw, std::ios::binary | std::ios::ate);
    const size_t bytes = static_cast<size_t>(g.tellg());
    g.seekg(0);
    std::vector<float> samples(bytes / sizeof(float));
    g.read(reinterpret_cast<char*>(samples.data()),
           static_cast<std::streamsize>(samples.size() * sizeof(float)));
    Stereo s(samples.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        s.l[i] = samples[2 * i];
        s.r[i] = samples[2 * i + 1];
    }
    return s;
}

// Makes the three drum sounds of a bar with sox (kick, snare, hat) in `dir`.
void makeDrumSounds(const std::filesystem::path& dir) {
    using tavro::test::runCommand;
    const std::string kick = (dir / "kick.wav").string(), snare = (dir / "snare.wav").string();
    const std::string hat = (dir / "hat.wav").string();
    std::string log;
    ASSERT_EQ(
        runCommand(
            {"sox", "-R",    "-n",   "-r",   "48000",  "-c",   "2", "-b",    "32",   "-e", "floating-point",
             kick,  "synth", "0.25", "sine", "150/45", "fade", "q", "0.002", "0.25", "0.2"},
            &log),
        0)
        << log;
    ASSERT_EQ(runCommand({"sox",
                          "-R",
                          "-n",
                          "-r",
                          "48000",
                          "-c",
                          "2",
                          "-b",
                          "32",
                          "-e",
                          "floating-point",
                          snare,
                          "synth",
                          "0.2",
                          "whitenoise",
                          "synth",
                          "0.2",
                          "sine",
                          "mix",
                          "190",
                          "fade",
                          "q",
                          "0.001",
                          "0.2",
                          "0.18"},
                         &log),
              0)
        << log;
    ASSERT_EQ(runCommand({"sox",   "-R",   "-n",         "-r",       "48000",          "-c",
                          "2",     "-b",   "32",         "-e",       "floating-point", hat,
                          "synth", "0.05", "whitenoise", "highpass", "7000",           "fade",
                          "q",     "0",    "0.05",       "0.04"},
                         &log),
              0)
        << log;
}

std::vector<std::string> barOfDrums(const std::filesystem::path& dir) {
    const std::string kick = (dir / "kick.wav").string(), snare = (dir / "snare.wav").string();
    const std::string hat = (dir / "hat.wav").string();
    return {kick, hat, snare, hat, kick, kick, snare, hat};
}

}  // namespace

// A sine whose crest falls `crestAt` samples after sample 1000, faded in and out over
// 2000 samples so its ends do not ring.
Stereo fadedSine(double freq, double amp, double crestAt, size_t n = 12000) {
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        double w = 1.0;
        if (i < 2000) w = 0.5 - 0.5 * std::cos(std::numbers::pi * i / 2000.0);
        if (n - 1 - i < 2000) w = 0.5 - 0.5 * std::cos(std::numbers::pi * (n - 1 - i) / 2000.0);
        const double t = static_cast<double>(i) - 1000.0 - crestAt;
        s.l[i] = s.r[i] = static_cast<float>(w * amp * std::cos(2.0 * std::numbers::pi * freq * t / 48000.0));
    }
    return s;
}

TEST(TpLimiterMeter, JudgesReadKnownSignals) {
    // Steady sines read their amplitude to within what a 4x grid and each interpolator
    // allow: the grid may miss a crest by up to 0.69 dB near Nyquist; the BS.1770 filter
    // reads up to about 0.22 dB high in its middle phases, libebur128's 49-tap filter up to
    // about 0.11 dB high near 16 kHz, the long sinc never high.
    for (double f : {997.0, 4000.0, 9000.0, 12000.0, 16000.0, 18000.0}) {
        for (double crest : {0.0, 0.125, 0.25, 0.375, 0.5, 0.7}) {
            const Stereo s = fadedSine(f, 0.5, crest);
            const double bs = bs1770Db(s.l) - toDb(0.5);
            const double eb = ebur128Read(s).truePeakDb - toDb(0.5);
            const double ls = longSincDb(s.l) - toDb(0.5);
            EXPECT_LE(bs, 0.23) << f << " " << crest;
            EXPECT_GE(bs, -0.7) << f << " " << crest;
            EXPECT_LE(eb, 0.12) << f << " " << crest;
            EXPECT_GE(eb, -0.7) << f << " " << crest;
            EXPECT_LE(ls, 0.001) << f << " " << crest;
            EXPECT_GE(ls, -0.7) << f << " " << crest;
            // The 16x grid misses a crest by at most 1/32 of a sample: 0.024 dB at 18 kHz.
            const double s16 = sinc16Db(s.l) - toDb(0.5);
            EXPECT_LE(s16, 0.001) << f << " " << crest;
            EXPECT_GE(s16, -0.025) << f << " " << crest;
            if (f < 1000.0) {
                EXPECT_NEAR(bs, 0.0, 0.03) << crest;
                EXPECT_NEAR(eb, 0.0, 0.01) << crest;
                EXPECT_NEAR(ls, 0.0, 0.001) << crest;
            }
        }
    }
    // The BS.1770 filter is the standard's, ripple included: a 4 kHz crest on one of its
    // 3/8 points reads about 0.2 dB high; libebur128 reads a 16 kHz crest half-way
    // between samples about 0.1 dB high. Both are properties of those filters, not of
    // the signals, whose true peak is 0.5.
    EXPECT_GT(bs1770Db(fadedSine(4000.0, 0.5, 0.375).l) - toDb(0.5), 0.15);
    EXPECT_GT(ebur128Read(fadedSine(16000.0, 0.5, 0.5)).truePeakDb - toDb(0.5), 0.08);
    EXPECT_LT(bs1770Db(fadedSine(16000.0, 0.5, 0.5).l) - toDb(0.5), 0.05);
    // The quarter-rate sine at 45 degrees: samples at 0.707, crests half-way between.
    const Stereo q = fadedSine(12000.0, 1.0, 0.5);
    EXPECT_NEAR(toDb(std::fabs(q.l[6000])), -3.01, 0.01);
    EXPECT_NEAR(longSincDb(q), 0.0, 0.002);
    EXPECT_NEAR(ebur128Read(q).truePeakDb, 0.0, 0.05);
    EXPECT_NEAR(bs1770Db(q), 0.0, 0.23);
    // Loudness as libebur128 gives it, for the music test below: a full-scale stereo
    // 997 Hz sine is at 0 LUFS, so one of amplitude 0.5 is at -6.02 LUFS.
    EXPECT_NEAR(ebur128Read(sine(997.0, 0.5, 48000.0, 96000)).lufs, toDb(0.5), 0.02);
}

TEST(TpLimiter, LatencyAndDelayedDry) {
    for (int rate : {48000, 44100, 22050}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        auto tp = createFx(9, rate);
        const int lat = tp->latencySamples();
        EXPECT_EQ(lat, rate == 48000 ? 107 : rate == 44100 ? 99 : 55);
        EXPECT_EQ(lat, fxLatencySamples(9, rate));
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
    // Full scale, 45 degrees: sample peaks 0.707, true peak 1.0, started and stopped
    // abruptly.
    const Stereo in = sine(12000.0, 1.0, 48000.0, 24000, std::numbers::pi / 4);
    checkHoldsCeiling(in, "quarter-rate sine 45 deg", {256, 13, 1000});
    // Away from its abrupt ends the limited sine stays within a few hundredths of a dB
    // under the ceiling by every meter, the long sinc included.
    for (float ceiling : kCeilings) {
        const Stereo out = limit(in, tpParams(0, ceiling), {256, 13, 1000});
        const double mid = longSincDb(out.l, 2000, 20000);
        EXPECT_LE(mid, ceiling + 0.005) << ceiling;
        EXPECT_GT(mid, ceiling - 0.1) << ceiling;
    }
}

TEST(TpLimiter, HoldsCeilingOnBandLimitedMaterialDrivenHard) {
    // Gaussian noise low-passed by a long windowed sinc: content up to `cutoff` only, with
    // true peaks far above its sample peaks once driven into the limiter. Band-limited, so
    // the long sinc judges it too.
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
                const double sinc =
                    j == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * j) / (std::numbers::pi * j);
                const double win = 0.42 + 0.5 * std::cos(std::numbers::pi * j / half) +
                                   0.08 * std::cos(2 * std::numbers::pi * j / half);
                acc += white[i + j] * sinc * win;
            }
            in.l[i] = static_cast<float>(2.0 * acc);
            in.r[i] = static_cast<float>(-1.5 * acc);
        }
        for (float gain : {0.0f, 12.0f}) {
            const Stereo out = limit(in, tpParams(gain, -1.0f), {256, 19});
            EXPECT_LE(longSincDb(out), -1.0 + 0.005) << cutoff << " " << gain;
            EXPECT_LE(bs1770Db(out), -1.0 + 0.005) << cutoff << " " << gain;
            EXPECT_LE(ebur128Read(out).truePeakDb, -1.0 + kEburTolDb) << cutoff << " " << gain;
            EXPECT_GT(longSincDb(out), -1.5) << cutoff << " " << gain;
        }
    }
}

TEST(TpLimiter, HoldsCeilingOnFullScaleSquares) {
    // Full-scale squares (odd periods have one more negative sample) that start abruptly
    // after silence and stop abruptly into silence; the right channel is the left negated.
    for (int period : {2, 3, 6, 11, 40, 101}) {
        Stereo in(400 + 12000);
        for (size_t i = 400; i < in.size(); ++i) {
            in.l[i] = (static_cast<int>(i - 400) % period) < period / 2 ? 1.0f : -1.0f;
            in.r[i] = -in.l[i];
        }
        checkHoldsCeiling(in, "square period " + std::to_string(period));
    }
}

TEST(TpLimiter, HoldsCeilingOnClippedDrums) {
    if (!tavro::test::haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const auto dir = tavro::test::makeTempDir("tp-drums");
    makeDrumSounds(dir);
    const std::string clipped = (dir / "clipped.wav").string();
    // A bar of kick, hat, snare, hat, driven 18 dB into 16-bit clipping, twice over.
    std::vector<std::string> cmd{"sox", "-R"};
    for (const std::string& f : barOfDrums(dir)) cmd.push_back(f);
    for (const char* a : {"-b", "16"}) cmd.push_back(a);
    cmd.push_back(clipped);
    for (const char* a : {"gain", "18", "repeat", "1"}) cmd.push_back(a);
    std::string log;
    ASSERT_EQ(tavro::test::runCommand(cmd, &log), 0) << log;
    const Stereo in = readWithSox(clipped, (dir / "clipped.f32").string());
    ASSERT_GT(in.size(), 48000u);
    ASSERT_GT(bs1770Db(in), 0.0);  // the clipped input really goes over full scale
    checkHoldsCeiling(in, "clipped drums", {256, 77}, false);
    // Clipped drums are full-band too: the 16x long-sinc meter holds them to the ceiling.
    for (float ceiling : {0.0f, -1.0f}) {
        const double s16 = sinc16Db(limit(in, tpParams(6.0f, ceiling), {256, 77}));
        std::printf("  clipped drums gain 6 ceiling %+5.2f  16x sinc %+7.3f dBTP\n", ceiling, s16);
        EXPECT_LE(s16, ceiling + kSinc16TolDb) << ceiling;
    }
}

TEST(TpLimiter, KeepsItsGainOnMusicLikeMaterial) {
    // Drums, a bass line and a saw chord made with sox, mixed and peak-normalised to
    // -1 dBFS, then driven into the limiter: the output reaches the ceiling by every meter,
    // the 16x one included, and loses hardly more loudness than a detector reading only
    // the shared 24-tap points asks for (the reference figures were measured with such a
    // detector on this same material, where a BS.1770 meter read its output up to 0.07 dB
    // over the ceiling), nor than the detector of the 24-sample window alone.
    if (!tavro::test::haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    using tavro::test::runCommand;
    const auto dir = tavro::test::makeTempDir("tp-music");
    makeDrumSounds(dir);
    std::string log;
    const std::string drums = (dir / "drums.wav").string(), bass = (dir / "bass.wav").string();
    const std::string chord = (dir / "chord.wav").string(), mix = (dir / "mix.wav").string();
    std::vector<std::string> cmd{"sox", "-R"};
    for (const std::string& f : barOfDrums(dir)) cmd.push_back(f);
    cmd.push_back(drums);
    for (const char* a : {"repeat", "2"}) cmd.push_back(a);
    ASSERT_EQ(runCommand(cmd, &log), 0) << log;
    ASSERT_EQ(runCommand({"sox",   "-R",  "-n",       "-r",     "48000",          "-c",
                          "2",     "-b",  "32",       "-e",     "floating-point", bass,
                          "synth", "3.9", "triangle", "55:110", "lowpass",        "900",
                          "gain",  "-8"},
                         &log),
              0)
        << log;
    ASSERT_EQ(runCommand({"sox",
                          "-R",
                          "-n",
                          "-r",
                          "48000",
                          "-c",
                          "2",
                          "-b",
                          "32",
                          "-e",
                          "floating-point",
                          chord,
                          "synth",
                          "3.9",
                          "sawtooth",
                          "220",
                          "sawtooth",
                          "277.2",
                          "lowpass",
                          "9000",
                          "tremolo",
                          "4",
                          "30",
                          "gain",
                          "-14"},
                         &log),
              0)
        << log;
    ASSERT_EQ(runCommand({"sox", "-R", "-m", drums, bass, chord, "-b", "32", "-e", "floating-point", mix,
                          "gain", "-n", "-1"},
                         &log),
              0)
        << log;
    const Stereo in = readWithSox(mix, (dir / "mix.f32").string());
    ASSERT_GT(in.size(), 96000u);
    struct Case {
        float gain, ceiling;
        double lufsBefore;    // with a detector reading the shared taps only
        double lufsShortWin;  // with the detector of the 24-sample window alone
    };
    const Case cases[] = {{0.0f, -1.0f, -8.2075, -8.2110},
                          {6.0f, -1.0f, -6.6237, -6.6348},
                          {6.0f, -0.1f, -5.8609, -5.8720},
                          {6.0f, -3.0f, -8.3250, -8.3369},
                          {12.0f, -1.0f, -5.8157, -5.8268}};
    const double inLufs = ebur128Read(in).lufs;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " ceiling " << c.ceiling);
        const Stereo out = limit(in, tpParams(c.gain, c.ceiling), {256, 77});
        const Ebur128Reading r = ebur128Read(out);
        const double bs = bs1770Db(out);
        const double s16 = sinc16Db(out);
        std::printf(
            "  music gain %+5.1f ceiling %+5.2f  in %7.3f LUFS  out %7.3f LUFS (24-sample window %7.3f)  "
            "BS.1770 %+7.3f  libebur128 %+7.3f  16x sinc %+7.3f dBTP\n",
            c.gain, c.ceiling, inLufs + c.gain, r.lufs, c.lufsShortWin, bs, r.truePeakDb, s16);
        EXPECT_LE(bs, c.ceiling + kTolDb);
        EXPECT_LE(r.truePeakDb, c.ceiling + kEburTolDb);
        EXPECT_LE(s16, c.ceiling + kSinc16TolDb);
        EXPECT_GT(bs, c.ceiling - 0.3);
        EXPECT_NEAR(r.lufs, c.lufsBefore, 0.1) << c.gain << " " << c.ceiling;
        // The long interpolator costs at most 0.05 LU against the 24-sample window alone
        // (whose output the 16x meter read up to 0.9 dB over the ceiling here).
        EXPECT_GE(r.lufs, c.lufsShortWin - 0.05) << c.gain << " " << c.ceiling;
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

TEST(TpLimiter, HoldsCeilingOnClippedNoiseByA16xMeter) {
    // Gaussian noise clipped hard at full scale: content up to the Nyquist rate, with
    // inter-sample peaks that a 4x grid and 24-tap interpolators read too low (a detector
    // with only those let this material read 1.3 to 1.7 dB over the ceiling on the 16x
    // meter). The 16x long-sinc meter and scipy's 16x resampler must read the output at
    // most kSinc16TolDb over the ceiling, at 44.1 kHz too; at 22.05 kHz, where the
    // look-ahead leaves the long interpolator a shorter reach, within the goal of 0.5 dB.
    // The BS.1770 meter and libebur128 hold it as on the cases above.
    const auto dir = tavro::test::makeTempDir("tp-clipped-noise");
    struct Case {
        int rate;
        float sigma, gain, ceiling;
        double tolDb = kSinc16TolDb;
    };
    const Case cases[] = {{48000, 0.5f, 0.0f, -1.0f}, {48000, 0.5f, 6.0f, -1.0f},
                          {48000, 1.0f, 0.0f, -1.0f}, {48000, 0.5f, 0.0f, -0.3f},
                          {48000, 0.5f, 0.0f, 0.0f},  {48000, 0.5f, 6.0f, -3.0f},
                          {44100, 0.5f, 6.0f, -1.0f}, {22050, 0.5f, 6.0f, -1.0f, 0.5}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.rate) + " Hz sigma " + std::to_string(c.sigma) + " gain " +
                                 std::to_string(static_cast<int>(c.gain)) + " ceiling " +
                                 std::to_string(c.ceiling);
        SCOPED_TRACE(what);
        std::mt19937 rng(11);
        std::normal_distribution<float> d(0.0f, c.sigma);
        Stereo in(24000);
        for (size_t i = 0; i < in.size(); ++i) {
            in.l[i] = std::clamp(d(rng), -1.0f, 1.0f);
            in.r[i] = std::clamp(d(rng), -1.0f, 1.0f);
        }
        const Stereo out = limit(in, tpParams(c.gain, c.ceiling), {256, 77}, c.rate);
        const double s16 = sinc16Db(out);
        const double py = scipy16Db(out, dir);
        const double bs = bs1770Db(out);
        const Ebur128Reading eb = ebur128Read(out);
        std::printf(
            "  clipped noise %-44s 16x sinc %+7.3f  scipy 16x %+7.3f  BS.1770 %+7.3f  libebur128 %+7.3f "
            "dBTP\n",
            what.c_str(), s16, py, bs, eb.truePeakDb);
        EXPECT_LE(s16, c.ceiling + c.tolDb);
        if (!std::isnan(py)) {
            EXPECT_LE(py, c.ceiling + c.tolDb);
            EXPECT_NEAR(py, s16, 0.01);  // the two 16x meters agree
        }
        EXPECT_LE(bs, c.ceiling + kTolDb);
        EXPECT_LE(eb.truePeakDb, c.ceiling + kEburTolDb);
        EXPECT_GT(s16, c.ceiling - 0.3);  // limited, not crushed
    }
}

TEST(TpLimiter, WideAndPlainFormsGiveTheSameBits) {
    // The detector's banks run on 256-bit lanes where the CPU has them and in plain loops
    // otherwise, summing every point in the same order: the output must be the same bits
    // whatever the form and the block sizes, on full-band clipped noise and on music-like
    // material (kick, hats, bass and a naive saw chord), driven so that the gain works all
    // the time, at the rates whose look-ahead gives the long interpolator different reaches.
    struct Case {
        const char* material;
        int rate;
        float gain;
    };
    const Case cases[] = {{"clipped noise", 48000, 0.0f}, {"clipped noise", 44100, 6.0f},
                          {"clipped noise", 22050, 6.0f}, {"clipped noise", 96000, 12.0f},
                          {"music", 48000, 6.0f},         {"music", 44100, 12.0f},
                          {"music", 8000, 6.0f}};
    const std::vector<std::vector<int>> blockPatterns = {{2048}, {1}, {7, 31, 1, 64, 33, 5}, {32}, {65, 300}};
    const bool wide = fxWideLanes.load();
    for (const Case& c : cases) {
        const std::string what = std::string(c.material) + " " + std::to_string(c.rate) + " Hz gain " +
                                 std::to_string(static_cast<int>(c.gain));
        SCOPED_TRACE(what);
        std::mt19937 rng(5);
        std::normal_distribution<float> d(0.0f, 0.5f);
        Stereo in(20000);
        const double fs = c.rate;
        for (size_t i = 0; i < in.size(); ++i) {
            if (c.material[0] == 'c') {
                in.l[i] = std::clamp(d(rng), -1.0f, 1.0f);
                in.r[i] = std::clamp(d(rng), -1.0f, 1.0f);
                continue;
            }
            using std::numbers::pi;
            const double t = double(i) / fs;
            const double beat = std::fmod(t, 0.5), hat = std::fmod(t, 0.125);
            const double kick = 0.8 * std::exp(-beat * 18.0) *
                                std::sin(2.0 * pi * (50.0 + 80.0 * std::exp(-beat * 30.0)) * beat);
            const double hats = 0.15 * std::exp(-hat * 90.0) * d(rng);
            const double bass = 0.3 * std::sin(2.0 * pi * 55.0 * t);
            double saw = 0.0;
            for (double f : {220.0, 277.2, 329.6}) saw += 0.12 * (2.0 * std::fmod(f * t, 1.0) - 1.0);
            in.l[i] = float(kick + hats + bass + saw);
            in.r[i] = float(kick + 0.7 * hats + bass - 0.8 * saw);
        }
        std::vector<Stereo> outs;
        for (int form = 0; form < 2; ++form) {
            fxWideLanes = wide && form == 0;
            for (const std::vector<int>& blocks : blockPatterns)
                outs.push_back(limit(in, tpParams(c.gain, -1.0f), blocks, c.rate));
        }
        fxWideLanes = wide;
        // Limited: the output sits at least 1 dB under the gained input's peak.
        float inPeak = 0.0f, outPeak = 0.0f;
        for (size_t i = 0; i < in.size(); ++i) inPeak = std::max(inPeak, std::fabs(in.l[i]));
        for (float v : outs[0].l) outPeak = std::max(outPeak, std::fabs(v));
        EXPECT_LT(toDb(outPeak), toDb(inPeak) + c.gain - 1.0);
        for (size_t k = 1; k < outs.size(); ++k) {
            SCOPED_TRACE((k < blockPatterns.size() ? "wide" : "plain") + std::string(" block pattern ") +
                         std::to_string(k % blockPatterns.size()));
            size_t firstDiff = outs[0].size();
            for (size_t i = 0; i < outs[0].size() && firstDiff == outs[0].size(); ++i)
                if (std::memcmp(&outs[0].l[i], &outs[k].l[i], sizeof(float)) != 0 ||
                    std::memcmp(&outs[0].r[i], &outs[k].r[i], sizeof(float)) != 0)
                    firstDiff = i;
            EXPECT_EQ(firstDiff, outs[0].size());
        }
    }
}
