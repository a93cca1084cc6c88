// The mastering engine on synthetic mixes (multisine noise shaped to a chosen spectral tilt,
// sines, silence) and on music-like mixes made by sox, the mastered results judged by
// libebur128: loudness within 0.5 LU of the target, true peak under the ceiling, and our
// own figures within 0.1 LU of the reference meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "audio/loudness.h"
#include "clipfx/restore_fft.h"
#include "dsp/fx_kinds.h"
#include "export/mastering.h"
#include "mastering_test_util.h"

using namespace tavro;
using namespace tavro::test;

namespace {

// Builds deterministic test mixes in memory and runs them through analysis, plan building and
// rendering. The helpers make buffers of known slope, level or peak, so expected figures can be
// worked out by hand. Most tests pass such a buffer to buildMasterPlan and check the plan's
// effects, notes and measured results. The last two tests render with processThroughEffects, and
// the final one has a separate meter judge the output. Tests share no mutable state and can run in
// any order. The notes are checked by position and exact Spanish wording, so adding or reordering
// one breaks several tests.
constexpr int kN = 4096;
// Octave band centres in Hz. Index 4, 1000 Hz, is the zero point for tilt, so a band's distance
// from it in octaves is its index minus 4.
constexpr double kCentres[9] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Stereo (both channels equal) random-phase multisine whose octave bands, as the analysis
// measures them, follow `tilt` dB per octave exactly: each band gets components every third
// bin, far enough from the band edges that the window's leakage stays inside the band, with
// a total power of 10^(tilt * octave / 10). `frames4096` frames, each with new phases; the
// whole scaled to an RMS of `rms`.
AudioBuffer tiltMix(double tilt, int frames4096, double rms = 0.1, uint32_t rate = 48000) {
    // The fixed seed makes repeated calls with the same arguments return the same mix, so a test
    // can build it twice and compare two meters on it.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    AudioBuffer b;
    b.allocate(2, uint64_t(frames4096) * kN, rate);
    std::vector<float> data(2 * kN);
    for (int f = 0; f < frames4096; ++f) {
        std::fill(data.begin(), data.end(), 0.0f);
        for (int band = 0; band < 9; ++band) {
            // A band runs from its centre divided by the square root of 2 up to its centre times
            // that root, so neighbouring bands meet without overlapping.
            const double lo = kCentres[band] / std::numbers::sqrt2, hi = kCentres[band] * std::numbers::sqrt2;
            std::vector<int> bins;
            for (int k = 2; k < kN / 2 - 1; ++k) {
                auto inBand = [&](int bin) {
                    const double fr = double(bin) * rate / kN;
                    return fr >= lo && fr < hi;
                };
                // Both neighbours must lie in the band too, and chosen bins are at least three
                // apart. At 48 kHz a bin is 11.72 Hz wide, so the 63 Hz band (44.5 to 89.1 Hz)
                // holds bins 4 to 7. Only 5 and 6 have both neighbours inside, and 6 is too close
                // to 5, so this band gets bin 5 alone.
                if (inBand(k - 1) && inBand(k) && inBand(k + 1) && (bins.empty() || k - bins.back() >= 3))
                    bins.push_back(k);
            }
            // With a tilt of -3, band 0 gets 10^1.2 = 15.8, band 4 gets 1 and band 8 gets 0.063.
            // The next line splits that power evenly over the band's bins, so a wide band with
            // many bins isn't louder than intended.
            const double power = std::pow(10.0, tilt * (band - 4) / 10.0);
            const double a = std::sqrt(power / double(bins.size()));
            for (int k : bins) {
                const double ph = phase(rng);
                data[2 * k] = float(a * std::cos(ph));
                data[2 * k + 1] = float(a * std::sin(ph));
                // The mirrored bin holds the complex conjugate, which makes the transformed signal
                // real. Without it, keeping only the real part below would discard part of the
                // signal.
                data[2 * (kN - k)] = float(a * std::cos(ph));
                data[2 * (kN - k) + 1] = float(-a * std::sin(ph));
            }
        }
        restore::fft(data.data(), kN, true);
        for (int j = 0; j < kN; ++j) b.channels[0][size_t(f) * kN + j] = data[2 * j];
    }
    // Measuring the left channel is enough because the right is copied from it afterwards. This
    // final scaling also cancels whatever constant factor the transform applies, so only the
    // ratios between bands matter above.
    double sum = 0.0;
    for (float v : b.channels[0]) sum += double(v) * v;
    const float g = float(rms / std::sqrt(sum / double(b.frames)));
    for (float& v : b.channels[0]) v *= g;
    b.channels[1] = b.channels[0];
    return b;
}

AudioBuffer sineMix(int64_t frames, double amp, double freq = 1000.0, uint32_t rate = 48000) {
    AudioBuffer b;
    b.allocate(2, uint64_t(frames), rate);
    for (int64_t i = 0; i < frames; ++i) {
        const float v = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
        b.channels[0][size_t(i)] = v;
        b.channels[1][size_t(i)] = v;
    }
    return b;
}

// Applies one gain to the whole buffer, from our own meter's reading. A mix at -18 LUFS brought to
// -30 needs -12 dB, a factor of 0.251. The mix must have a measurable loudness, or the gain means
// nothing.
void scaleTo(AudioBuffer& b, double lufs) {
    const float g = float(std::pow(10.0, (lufs - integratedLoudness(b)) / 20.0));
    for (auto& ch : b.channels)
        for (float& v : ch) v *= g;
}

MasteringOptions options(double target, double ceiling, bool tonal, bool glue) {
    MasteringOptions o;
    o.targetLufs = target;
    o.ceilingDb = ceiling;
    o.tonal = tonal;
    o.glue = glue;
    return o;
}

bool hasNoteStarting(const MasterPlan& plan, const std::string& prefix) {
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test and doesn't find the text further inside a note.
    return std::any_of(plan.notes.begin(), plan.notes.end(),
                       [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

float param(const Effect& fx, int index) { return fx.params[size_t(index)]; }

}  // namespace

TEST(MasteringPresets, TableAndCaseSensitiveLookup) {
    const auto& t = masteringPresets();
    ASSERT_EQ(t.size(), 4u);
    const char* ids[] = {"streaming", "apple", "loud", "podcast"};
    const double targets[] = {-14, -16, -9, -16};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(t[i].id, ids[i]);
        EXPECT_EQ(t[i].targetLufs, targets[i]);
        // Compares addresses: the lookup must return the table's own entry, not an equal copy.
        EXPECT_EQ(findMasteringPreset(ids[i]), &t[i]);
    }
    EXPECT_EQ(t[0].label, "Streaming (Spotify, YouTube, Tidal)");
    EXPECT_EQ(t[2].message, "Mucho mas fuerte: el limitador trabaja mas y se pierde pegada.");
    for (const char* bad : {"Loud", "LOUD", "Streaming", "", "loud ", "none"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(findMasteringPreset(bad), nullptr);
    }
}

TEST(MasteringFormat, DecimalCommaBetweenDigitsOnly) {
    EXPECT_EQ(formatDecimalComma("%.1f LUFS", -14.0), "-14,0 LUFS");
    EXPECT_EQ(formatDecimalComma("%+.1f dB", 1.3), "+1,3 dB");
    EXPECT_EQ(formatDecimalComma("%.1f antes, %.1f despues.", -18.04, -9.96), "-18,0 antes, -10,0 despues.");
    // The dot after "Fin" follows a letter and the last one ends the text, so both stay. In the
    // next case the dot before "x" has a digit on one side only and stays as well.
    EXPECT_EQ(formatDecimalComma("Fin. %.0f dB.", -20.0), "Fin. -20 dB.");
    EXPECT_EQ(formatDecimalComma("v%.2f.x", 1.5), "v1,50.x");
}

TEST(MasteringAnalysis, TiltOfShapedNoiseIsMeasured) {
    for (double tilt : {-4.5, -3.0, -1.5, 0.0}) {
        SCOPED_TRACE(tilt);
        const MixAnalysis a = analyzeMix(tiltMix(tilt, 12));
        ASSERT_FALSE(a.silent);
        // Twelve blocks of 4096 samples must count as exactly twelve spectrum frames, so none was
        // gated out or counted twice.
        EXPECT_EQ(a.spectrumFrames, 12);
        EXPECT_NEAR(a.tiltDbPerOctave, tilt, 0.01);
        // Bands are given relative to 1 kHz, so this one is exactly zero. At a tilt of -4.5 the
        // outer bands, four octaves away, should read +18 dB and -18 dB.
        EXPECT_EQ(a.bandsDb[4], 0.0);
        EXPECT_NEAR(a.bandsDb[0], -4 * tilt, 0.05);  // 63 Hz is measured too
        EXPECT_NEAR(a.bandsDb[8], 4 * tilt, 0.05);
        const ReferenceLevels ref = ebur128Levels(tiltMix(tilt, 12));
        EXPECT_NEAR(a.lufs, ref.lufs, 0.1);
        EXPECT_GT(a.loudBlockDb, -60.0);
    }
}

TEST(MasteringAnalysis, EmptyAndSilentBuffers) {
    AudioBuffer none;
    MixAnalysis a = analyzeMix(none);
    EXPECT_TRUE(a.silent);
    // An empty buffer reports the -200 floor rather than minus infinity or NaN.
    EXPECT_EQ(a.lufs, -200.0);
    EXPECT_EQ(a.loudBlockDb, -200.0);
    AudioBuffer quiet = sineMix(48000, 1e-5);  // about -97 LUFS
    a = analyzeMix(quiet);
    EXPECT_TRUE(a.silent);
    EXPECT_LT(a.lufs, -70.0);
}

// The tonal rule on mixes of known tilt: the reference is -3 dB per octave, nothing within
// one dB of it, 1.25 dB of correction per dB beyond, at most 2 dB, in mirrored 0.1 dB steps.
TEST(MasteringPlan, TonalCorrectionFollowsTheTilt) {
    // Worked through for -1.5: it is 1.5 dB flatter than the reference, 0.5 beyond the tolerance,
    // and 0.5 * 1.25 = 0.625 rounds to 0.6. For 0.0 the excess is 2, giving 2.5, which is capped
    // at 2. A mix that is too bright gets more bass and less treble, and a dark one the reverse.
    struct Case {
        double tilt, bass, treble;
        bool normalLine;
    } cases[] = {
        {-3.0, 0, 0, true},       {-2.2, 0, 0, true},      {-3.8, 0, 0, true},       {-1.5, 0.6, -0.6, false},
        {-4.5, -0.6, 0.6, false}, {0.0, 2.0, -2.0, false}, {-7.0, -2.0, 2.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tilt);
        const MasterPlan plan = buildMasterPlan(tiltMix(c.tilt, 12), options(-14, -1, true, false), 120.0);
        ASSERT_TRUE(plan.ok) << plan.error;
        EXPECT_NEAR(plan.bassDb, c.bass, 1e-9);
        EXPECT_NEAR(plan.trebleDb, c.treble, 1e-9);
        const Effect& eq = plan.effects.front();
        EXPECT_FLOAT_EQ(param(eq, fxparam::eq::kLsGain), float(c.bass));
        EXPECT_FLOAT_EQ(param(eq, fxparam::eq::kHsGain), float(c.treble));
        // Stops here if the list is too short, since indexing notes[3] past the end would be
        // undefined behaviour.
        ASSERT_GE(plan.notes.size(), 4u);
        if (c.normalLine) {
            EXPECT_EQ(plan.notes[3],
                      formatDecimalComma("Equilibrio tonal dentro de lo normal (pendiente %.1f "
                                         "dB/octava): sin correccion.",
                                         plan.before.tiltDbPerOctave));
        } else {
            EXPECT_EQ(plan.notes[3].rfind("Correccion tonal suave: graves ", 0), 0u) << plan.notes[3];
            EXPECT_NE(plan.notes[3].find("(la mezcla tenia una pendiente de "), std::string::npos);
        }
    }
    const MasterPlan p = buildMasterPlan(tiltMix(-1.5, 12), options(-14, -1, true, false), 120.0);
    EXPECT_EQ(p.notes[3],
              "Correccion tonal suave: graves +0,6 dB, agudos -0,6 dB (la mezcla tenia una pendiente de -1,5 "
              "dB/octava).");
}

// Without any measured spectrum frame (too short, or every frame under the gate) no shelves
// are applied and the report says the balance could not be measured.
TEST(MasteringPlan, NoSpectrumMeansNoShelves) {
    // The two cases reach zero spectrum frames by different routes. The short one lasts 0.5 s,
    // enough for a loudness block, but its 4000 samples don't fill one 4096-sample frame. The
    // gated one has plenty of frames, but they are too quiet to count. Both must still give a
    // valid plan.
    struct Case {
        const char* name;
        AudioBuffer mix;
    } cases[] = {
        // Loudness needs a 400 ms block, so a short mix that can be measured at all runs at a
        // low rate: 4000 frames at 8 kHz.
        {"short", sineMix(4000, 0.3, 400.0, 8000)},
        {"gated", sineMix(48000 * 3, 1e-3)},  // mean square 5e-7 per frame, about -61 LUFS
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MasterPlan plan = buildMasterPlan(c.mix, options(-14, -1, true, false), 120.0);
        ASSERT_TRUE(plan.ok) << plan.error;
        EXPECT_EQ(plan.before.spectrumFrames, 0);
        EXPECT_EQ(plan.before.tiltDbPerOctave, 0.0);
        EXPECT_EQ(plan.bassDb, 0.0);
        EXPECT_EQ(plan.trebleDb, 0.0);
        ASSERT_GE(plan.notes.size(), 4u);
        EXPECT_EQ(plan.notes[3],
                  "Mezcla demasiado corta o baja para medir el equilibrio tonal: sin correccion.");
    }
}

TEST(MasteringPlan, BothOptionsOffGiveEqAndLimiter) {
    // A flat mix would earn the full 2 dB shelves if tonal correction were on, so the zero gains
    // below show that the option is respected.
    const MasterPlan plan = buildMasterPlan(tiltMix(0.0, 12), options(-16, -0.5, false, false), 120.0);
    ASSERT_TRUE(plan.ok) << plan.error;
    ASSERT_EQ(plan.effects.size(), 2u);
    const Effect& eq = plan.effects[0];
    EXPECT_EQ(eq.type, FxKind::Eq);
    EXPECT_TRUE(eq.enabled);
    EXPECT_TRUE(eq.id.empty());
    // Starts from the defaults and changes five values, then compares the whole set, so an
    // unintended change to another EQ parameter fails too.
    ParamValues expected = fxDefaults(int(FxKind::Eq));
    expected[fxparam::eq::kHpf] = 25;
    expected[fxparam::eq::kLsFreq] = 150;
    expected[fxparam::eq::kLsGain] = 0;
    expected[fxparam::eq::kHsFreq] = 5000;
    expected[fxparam::eq::kHsGain] = 0;
    EXPECT_EQ(eq.params, expected);
    const Effect& lim = plan.effects[1];
    EXPECT_EQ(lim.type, FxKind::TpLimiter);
    EXPECT_FLOAT_EQ(param(lim, fxparam::tplimiter::kCeiling), -0.5f);
    EXPECT_FLOAT_EQ(param(lim, fxparam::tplimiter::kGain), float(plan.limiterGainDb));
    EXPECT_FLOAT_EQ(param(lim, fxparam::tplimiter::kRelease),
                    fxDefaults(int(FxKind::TpLimiter))[fxparam::tplimiter::kRelease]);
    // Notes 1, 2, 3 and 6 only.
    ASSERT_EQ(plan.notes.size(), 4u);
    EXPECT_EQ(plan.notes[2], "EQ: corte de subgraves por debajo de 25 Hz.");
    EXPECT_EQ(plan.notes[3], formatDecimalComma("Limitador true peak: %+.1f dB de entrada, techo %.1f dBTP.",
                                                plan.limiterGainDb, -0.5));
}

TEST(MasteringPlan, GlueCompressorSettings) {
    const MasterPlan plan = buildMasterPlan(tiltMix(-3.0, 12), options(-14, -1, true, true), 120.0);
    ASSERT_TRUE(plan.ok) << plan.error;
    ASSERT_EQ(plan.effects.size(), 3u);
    const Effect& c = plan.effects[1];
    EXPECT_EQ(c.type, FxKind::Compressor);
    // The threshold sits 2 dB under the loud-block level, rounded to a whole dB and kept within
    // -60 to 0. A level of -18.4 gives -20.4 and so -20.
    EXPECT_EQ(plan.glueThresholdDb, std::clamp(std::round(plan.before.loudBlockDb - 2.0), -60.0, 0.0));
    namespace cp = fxparam::comp;
    EXPECT_FLOAT_EQ(param(c, cp::kThreshold), float(plan.glueThresholdDb));
    EXPECT_FLOAT_EQ(param(c, cp::kRatio), 1.5f);
    EXPECT_FLOAT_EQ(param(c, cp::kAttack), 30.0f);
    EXPECT_FLOAT_EQ(param(c, cp::kRelease), 250.0f);
    EXPECT_FLOAT_EQ(param(c, cp::kKnee), 6.0f);
    EXPECT_FLOAT_EQ(param(c, cp::kMakeup), 0.0f);
    EXPECT_FLOAT_EQ(param(c, cp::kMix), 100.0f);
    // The limiter has to come last: an effect after it could push peaks over the ceiling again.
    EXPECT_EQ(plan.effects[2].type, FxKind::TpLimiter);
    EXPECT_TRUE(hasNoteStarting(plan, "Compresor suave 1,5:1 con el umbral en "));
}

// A mix the limiter leaves alone lands on the target with the first gain; progress rises and
// never passes 0.94 before its final 1.
TEST(MasteringPlan, SearchStopsAfterOneRunWithinTenthOfLu) {
    AudioBuffer mix = tiltMix(-3.0, 24);
    // From -30 to -16 LUFS takes about 14 dB, which leaves the peaks of this noise below the
    // ceiling. Loudness then follows the gain directly and one run is enough.
    scaleTo(mix, -30.0);
    std::atomic<double> progress{0.0};
    std::atomic<bool> stop{false};
    std::vector<double> seen;
    // Polls without pause and stores a value only when it changes. It may miss values, the final 1
    // included, so that one is read directly from the atomic below.
    std::thread watcher([&] {
        double last = -1;
        while (!stop.load()) {
            const double p = progress.load();
            if (p != last) seen.push_back(last = p);
        }
    });
    const MasterPlan plan = buildMasterPlan(mix, options(-16, -1, false, false), 120.0, nullptr, &progress);
    stop = true;
    // The join must come before the first ASSERT, because returning with a joinable thread would
    // terminate the program. It also makes reading `seen` without a lock valid, as only the
    // watcher writes to it.
    watcher.join();
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_EQ(plan.searchRuns, 1);
    EXPECT_LT(std::fabs(plan.lufsAfter - -16.0), 0.1);
    EXPECT_EQ(progress.load(), 1.0);
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != 1.0) {
            EXPECT_LE(seen[i], 0.94 + 1e-12) << i;
        }
        if (i > 0) {
            EXPECT_GE(seen[i], seen[i - 1]) << i;
        }
    }
}

TEST(MasteringPlan, FarBelowTheTargetStopsAtTheGainLimit) {
    AudioBuffer mix = tiltMix(-3.0, 24);
    // Reaching -9 would take about 31 dB, but the gain stops at 24, which leaves the result
    // roughly 7 LU short and triggers the warning.
    scaleTo(mix, -40.0);
    const MasterPlan plan = buildMasterPlan(mix, options(-9, -1, false, false), 120.0);
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_EQ(plan.limiterGainDb, 24.0);
    EXPECT_LE(plan.searchRuns, 8);
    EXPECT_GT(std::fabs(plan.lufsAfter - -9.0), 0.5);
    EXPECT_EQ(plan.notes.back(),
              formatDecimalComma("Aviso: no se llega al objetivo (%.1f LUFS en vez de %.1f).", plan.lufsAfter,
                                 -9.0));
}

TEST(MasteringPlan, OriginalAbove0dBTPGetsTheLastWarning) {
    const MasterPlan plan =
        buildMasterPlan(sineMix(48000 * 3, 1.3, 997.0), options(-14, -1, true, true), 120.0);
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_GT(plan.before.truePeakDb, 0.0);
    EXPECT_EQ(plan.notes.back(),
              "La mezcla original pasaba de 0 dBTP: en un WAV de 16/24 bits se recortaba.");
    EXPECT_LE(plan.truePeakAfter, -1.0 + 0.1);
}

TEST(MasteringPlan, SilentOrNonFiniteMixHasNothingToMaster) {
    AudioBuffer nan = tiltMix(-3.0, 4);
    // A single bad sample, here in one channel only, is enough to reject the whole mix. The failed
    // plan must also carry no effects or notes that a caller might use by mistake.
    nan.channels[0][1000] = std::numeric_limits<float>::quiet_NaN();
    AudioBuffer inf = tiltMix(-3.0, 4);
    inf.channels[1][5] = std::numeric_limits<float>::infinity();
    AudioBuffer zero;
    zero.allocate(2, 48000, 48000);
    AudioBuffer none;
    struct Case {
        const char* name;
        const AudioBuffer* mix;
    } cases[] = {{"nan", &nan}, {"inf", &inf}, {"zero", &zero}, {"none", &none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MasterPlan plan = buildMasterPlan(*c.mix, options(-14, -1, true, true), 120.0);
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.error, "La mezcla esta en silencio (o casi): no hay nada que masterizar.");
        EXPECT_TRUE(plan.effects.empty());
        EXPECT_TRUE(plan.notes.empty());
    }
}

TEST(MasteringPlan, CancelledPlanSaysCancelado) {
    // The flag is set before the call, so the outcome doesn't depend on timing.
    std::atomic<bool> cancel{true};
    const MasterPlan plan = buildMasterPlan(tiltMix(-3.0, 12), options(-14, -1, true, true), 120.0, &cancel);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.error, "Cancelado");
}

// The limiter's look-ahead is compensated: an impulse comes out where it went in, the length
// is the input's, a mono input feeds both sides, and the reduction output sees the limiter.
TEST(MasteringRender, ProcessThroughEffectsIsAlignedAndSized) {
    AudioBuffer mono;
    mono.allocate(1, 10000, 48000);
    mono.channels[0][4321] = 0.25f;
    Effect lim;
    lim.type = FxKind::TpLimiter;
    lim.params = fxDefaults(int(FxKind::TpLimiter));
    // Starts at a value the quiet impulse can't produce, so the zero expected below proves that
    // the call wrote the output.
    float gr = 1.0f;
    auto out = processThroughEffects(mono, {lim}, 120.0, &gr);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->channels.size(), 2u);
    EXPECT_EQ(out->frames, 10000);
    EXPECT_EQ(out->sampleRate, 48000u);
    for (int c = 0; c < 2; ++c) {
        const auto& ch = out->channels[c];
        // Finds the largest sample by magnitude, so a peak of inverted sign would still be located
        // and then fail the value check.
        const auto at = std::max_element(ch.begin(), ch.end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(at - ch.begin(), 4321) << c;
        EXPECT_NEAR(*at, 0.25f, 1e-4) << c;
    }
    EXPECT_EQ(gr, 0.0f);
    // A loud sine 12 dB over the ceiling: the reduction is deep and the output under it.
    lim.params[fxparam::tplimiter::kGain] = 12.0f;
    // A 0.5 sine peaks at -6 dB, and 12 dB of input gain lifts it to about +6 dB. Holding that to
    // the -1 dBTP checked below takes about 7 dB of reduction, reported as a negative number,
    // hence the -6 limit.
    out = processThroughEffects(sineMix(48000, 0.5), {lim}, 120.0, &gr);
    ASSERT_TRUE(out);
    EXPECT_LT(gr, -6.0f);
    EXPECT_LE(truePeak(*out), -1.0 + 0.05);
    std::atomic<bool> cancel{true};
    EXPECT_EQ(processThroughEffects(mono, {lim}, 120.0, nullptr, &cancel), nullptr);
}

// Music-like mixes from sox at three levels, every preset, two ceilings: libebur128 reads the
// mastered result at the target (unless the plan warns it is out of reach) and under the
// ceiling, and agrees with our figures.
TEST(MasteringJudged, MusicLikeMixesReachTargetUnderCeiling) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox missing";
    const auto dir = makeTempDir("master-judge");
    struct Mix {
        const char* name;
        double lufs;
    } mixes[] = {{"quiet", -30.0}, {"normal", -18.0}, {"hot", -8.0}};
    for (const auto& m : mixes) {
        const AudioBuffer mix = soxMusicMix(dir, 12.0, m.lufs);
        // The mix has no frames when sox fails, and nothing after this point would be meaningful.
        ASSERT_GT(mix.frames, 0);
        const ReferenceLevels refBefore = ebur128Levels(mix);
        for (const auto& preset : masteringPresets()) {
            for (double ceiling : {-1.0, -0.3}) {
                SCOPED_TRACE(std::string(m.name) + " " + preset.id + " " + std::to_string(ceiling));
                const MasterPlan plan =
                    buildMasterPlan(mix, options(preset.targetLufs, ceiling, true, true), 120.0);
                ASSERT_TRUE(plan.ok) << plan.error;
                EXPECT_GE(plan.searchRuns, 1);
                EXPECT_LE(plan.searchRuns, 8);
                EXPECT_NEAR(plan.before.lufs, refBefore.lufs, 0.1);
                // Renders again from the plan's effects alone, so the figures the plan reports are
                // tested against what a caller would really get.
                auto mastered = processThroughEffects(mix, plan.effects, 120.0);
                ASSERT_TRUE(mastered);
                const ReferenceLevels ref = ebur128Levels(*mastered);
                EXPECT_NEAR(plan.lufsAfter, ref.lufs, 0.1);
                // Some pairs may not be reachable, such as the quiet mix with the loud preset,
                // which asks for 21 dB more. The warning excuses only the loudness check; the
                // ceiling must hold either way.
                const bool outOfReach = hasNoteStarting(plan, "Aviso: no se llega al objetivo");
                if (!outOfReach) {
                    EXPECT_NEAR(ref.lufs, preset.targetLufs, 0.5);
                }
                EXPECT_LE(ref.truePeakDb, ceiling + 0.1);
                EXPECT_LE(plan.truePeakAfter, ceiling + 0.1);
            }
        }
    }
}
