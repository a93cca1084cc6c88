// The mixer's, effect editor's and inspector's window-free decisions: the EQ plot against the
// equaliser's own design and response, the readout and send texts at their edges, the slot's
// gain-reduction bar, the strip's effects-area rows, and the inspector's conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/eq_fx.h"
#include "dsp/fx_kinds.h"
#include "foundation/text.h"
#include "panels/mixer_rules.h"

namespace tavro {
namespace {

// Starts from the EQ's defaults and overrides four values, so the settings it leaves alone still
// shape the response under test.
ParamValues boostedEq() {
    ParamValues v = fxDefaults(int(FxKind::Eq));
    v[fxparam::eq::kHpf] = 80.0f;
    v[fxparam::eq::kP2Freq] = 1000.0f;
    v[fxparam::eq::kP2Gain] = 30.0f;  // above the plot's +24 dB: drawn on the top edge
    v[fxparam::eq::kP2Q] = 2.0f;
    return v;
}

TEST(EqPlot, PointsAreTheDesignedResponseOverTheSpan) {
    // 48000 and 44100 both reach the 20 kHz cap. 8000 cannot: its span ends at 3920 Hz, 0.49 times
    // the rate and just under the 4 kHz Nyquist limit.
    for (double rate : {48000.0, 8000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const ParamValues v = boostedEq();
        EqCoeffs c;
        // The reference comes from designing the same parameters here, so the plot must match the
        // equaliser's own coefficients at this rate, not a separate approximation.
        designEq(c, v.data(), rate);
        const auto pts = eqPlotPoints(v, rate);
        ASSERT_EQ(pts.size(), 180u);
        const double fmax = rate == 48000.0 ? 20000.0 : rate == 8000.0 ? 3920.0 : 20000.0;
        EXPECT_DOUBLE_EQ(eqPlotMaxHz(rate), fmax);
        EXPECT_NEAR(pts.front().hz, 20.0, 1e-9);
        EXPECT_NEAR(pts.back().hz, fmax, 1e-6);
        bool sawTop = false;
        for (size_t j = 0; j < pts.size(); ++j) {
            // Points are evenly spaced in log frequency: j = 0 gives 20 Hz, j = 179 gives fmax,
            // and with fmax at 20 kHz each is about 3.9 % above the last. The tolerance scales
            // with f for the same reason.
            const double f = 20.0 * std::pow(fmax / 20.0, double(j) / 179.0);
            ASSERT_NEAR(pts[j].hz, f, 1e-9 * f) << j;
            const double expected = std::clamp(c.responseDb(f, rate), -24.0, 24.0);
            ASSERT_NEAR(pts[j].db, expected, 1e-12) << j;
            // Exact equality is meant: a clamped value is the bound itself, not something near it.
            if (pts[j].db == 24.0) {
                sawTop = true;
            }
        }
        if (rate != 8000.0) {
            EXPECT_TRUE(sawTop) << "a 30 dB boost stays on the top edge";
        }
    }
}

TEST(EqPlot, GridLinesStopAtTheTopFrequency) {
    // Joins the labels in order, so a missing, extra or misplaced line changes the string.
    auto labels = [](double fmax) {
        std::string out;
        for (const EqGridLine& l : eqGridLines(fmax)) out += std::string(l.label) + " ";
        return out;
    };
    EXPECT_EQ(labels(eqPlotMaxHz(48000)), "50 100 200 500 1k 2k 5k 10k ");
    // The span ends at 3920 Hz, so 2k is the last line that fits; the tooltip rounds that same end
    // to 4 kHz.
    EXPECT_EQ(labels(eqPlotMaxHz(8000)), "50 100 200 500 1k 2k ");
    EXPECT_EQ(eqPlotTooltip(eqPlotMaxHz(8000)),
              "Respuesta en frecuencia calculada con los coeficientes del filtro (de 20 Hz a 4 kHz, +-24 dB)");
}

TEST(EqPlot, AxesMapTheEdges) {
    EXPECT_FLOAT_EQ(eqPlotX(20.0, 20000.0, 10.0f, 300.0f), 10.0f);
    EXPECT_FLOAT_EQ(eqPlotX(20000.0, 20000.0, 10.0f, 300.0f), 310.0f);
    // The 140 px height keeps a 4 px margin at top and bottom: 24 dB spans 66 px either side of
    // the centre at 70, and larger y means lower gain.
    EXPECT_FLOAT_EQ(eqPlotY(0.0, 0.0f, 140.0f), 70.0f);
    EXPECT_FLOAT_EQ(eqPlotY(24.0, 0.0f, 140.0f), 4.0f);
    EXPECT_FLOAT_EQ(eqPlotY(-24.0, 0.0f, 140.0f), 136.0f);
}

// Rows sit on both sides of each switch. A send at -60 reads -inf, while -59.6 still rounds to
// -60. The peak shows the louder channel, so -20 and 0.5 give +0.5. Percent signs are doubled so
// that a printf-style format prints them literally.
TEST(Readouts, TextsAtTheirEdges) {
    struct Row {
        std::string got, want;
    } rows[] = {
        {sendText("Reverb", -60.0f, false, false), "Reverb -inf"},
        {sendText("Reverb", -59.6f, false, true), "Reverb -60"},
        {sendText("Reverb", -12.0f, false, false), "Reverb -12 dB"},
        {sendText("Reverb", -12.0f, true, true), "Reverb pre -12"},
        {sendText("50% wet %s%n", 0.0f, false, true), "50%% wet %%s%%n 0"},
        {reductionText(-0.04f), "Reduccion de ganancia: 0,0 dB"},
        {reductionText(0.0f), "Reduccion de ganancia: 0,0 dB"},
        {reductionText(-3.46f), "Reduccion de ganancia: -3.5 dB"},
        {masterPeakText(-119.0f, -130.0f), "Pico -inf"},
        {masterPeakText(-118.9f, -120.0f), "Pico -118.9"},
        {masterPeakText(-20.0f, 0.5f), "Pico +0.5"},
        {masterRmsText(-119.0), "RMS  -inf"},
        {masterRmsText(-118.9), "RMS  -118.9"},
        {volumeReadoutText(-120.0f), "-inf dB"},
        {volumeReadoutText(0.0f), "+0.0 dB"},
        {escapePercent("100%"), "100%%"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
    // Starts true so the first call has to clear it: a peak of exactly 0 dB is not over, 0.1 is.
    bool over = true;
    masterPeakText(-1.0f, 0.0f, &over);
    EXPECT_FALSE(over);
    masterPeakText(-1.0f, 0.1f, &over);
    EXPECT_TRUE(over);
    EXPECT_FALSE(volumeReadoutAmber(0.05f));
    EXPECT_TRUE(volumeReadoutAmber(0.1f));
}

TEST(Readouts, ReductionBarCoversItsShareOfTheSlot) {
    // Full width stands for 24 dB, so -12 fills half and -30 is held at 1. A reduction of 0.1 dB
    // gives exactly 0, not 0.1 / 24.
    EXPECT_FLOAT_EQ(reductionBarFraction(-12.0f), 0.5f);
    EXPECT_FLOAT_EQ(reductionBarFraction(-30.0f), 1.0f);
    EXPECT_FLOAT_EQ(reductionBarFraction(-24.0f), 1.0f);
    EXPECT_FLOAT_EQ(reductionBarFraction(-0.1f), 0.0f);
    EXPECT_FLOAT_EQ(reductionBarFraction(0.0f), 0.0f);
}

TEST(StripSizes, EffectsAreaRowsAndHeight) {
    EXPECT_EQ(stripFxRows(0, 0, false), 1);
    // An empty track strip still needs "+ FX", "+ Envio" and the output selector. When full, both
    // add rows go: 8 + 8 + 1 = 17.
    EXPECT_EQ(stripFxRows(0, 0, true), 3);
    EXPECT_EQ(stripFxRows(8, 8, true), 17);  // no "+ FX", no "+ Envio"
    EXPECT_EQ(stripFxRows(8, 0, false), 8);
    // Wanted height when it fits; cut to the room above the fader, but never under 36.
    EXPECT_FLOAT_EQ(stripFxHeight(3, 1.0f, 4.0f, 1000.0f, 20.0f), 3 * 21.0f + 4.0f);
    // 17 rows want 17 * 21 + 4 = 361, but only 162 is left here. With 100 available the room would
    // be -38, so the floor of 36 applies.
    EXPECT_FLOAT_EQ(stripFxHeight(17, 1.0f, 4.0f, 300.0f, 20.0f), 300.0f - 32.0f - 6.0f - 100.0f);
    EXPECT_FLOAT_EQ(stripFxHeight(17, 1.0f, 4.0f, 100.0f, 20.0f), 36.0f);
    // The insert list takes what the add row (and a track's output selector) leave, never
    // under one row; the kept height holds one row and them.
    EXPECT_FLOAT_EQ(stripInsertListHeight(200.0f, 17.0f, 2.0f, false), 200.0f - 19.0f);
    EXPECT_FLOAT_EQ(stripInsertListHeight(200.0f, 17.0f, 2.0f, true), 200.0f - 19.0f - 4.0f - 19.0f);
    // 30 - 42 would be negative, so the list keeps one row of 17 + 2.
    EXPECT_FLOAT_EQ(stripInsertListHeight(30.0f, 17.0f, 2.0f, true), 19.0f);
    // The two functions must agree: a kept height of 61 less the 42 taken below the list leaves
    // exactly one row of 19.
    EXPECT_FLOAT_EQ(stripFxKeptHeight(17.0f, 2.0f, true), 19.0f + 19.0f + 4.0f + 19.0f);
    EXPECT_FLOAT_EQ(stripFxKeptHeight(17.0f, 2.0f, false), 38.0f);
}

TEST(InspectorConversions, PositionsFadesAndNames) {
    EXPECT_EQ(secondsToFrame(1.5, 48000), 72000);
    EXPECT_EQ(secondsToFrame(-3.0, 48000), 0);
    EXPECT_EQ(secondsToFrame(0.0000104, 48000), 0);  // 0.4992 frames
    EXPECT_EQ(secondsToFrame(0.0000105, 48000), 1);  // 0.504 frames, half away from zero
    EXPECT_EQ(secondsToFrame(36000.0, 48000), 36000LL * 48000);
    EXPECT_EQ(fadeFromMs(10.0, 48000, 48000, 0), 480);
    // 2000 ms is 96000 frames, cut to 48000 - 12000. When the other fade fills the whole length,
    // nothing is left and the result is 0.
    EXPECT_EQ(fadeFromMs(2000.0, 48000, 48000, 12000), 36000);  // stops at length - other fade
    EXPECT_EQ(fadeFromMs(100.0, 48000, 48000, 48000), 0);
    EXPECT_EQ(fadeFromMs(-5.0, 48000, 48000, 0), 0);
    // An empty name, an unchanged one and invalid UTF-8 are all refused; \xC3 opens a two-byte
    // character whose second byte is absent.
    EXPECT_FALSE(acceptTypedName("", "Voz"));
    EXPECT_FALSE(acceptTypedName("Voz", "Voz"));
    EXPECT_FALSE(acceptTypedName("Vo\xC3", "Voz"));  // a cut character
    EXPECT_TRUE(acceptTypedName("Coros", "Voz"));
    // The first argument picks the wording: 0 is a track, 1 a bus, and 2 the master, which is
    // written without a quoted name.
    EXPECT_EQ(fxPlaceText(0, "Voz"), "Pista \"Voz\"");
    EXPECT_EQ(fxPlaceText(1, "Reverb"), "Bus \"Reverb\"");
    EXPECT_EQ(fxPlaceText(2, ""), "Master");
}

}  // namespace
}  // namespace tavro
