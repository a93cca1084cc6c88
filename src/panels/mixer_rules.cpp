// The mixer's, effect editor's and inspector's window-free decisions (see mixer_rules.h).
#include "panels/mixer_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dsp/eq_fx.h"
#include "foundation/text.h"
#include "ui/widgets.h"

namespace tavro {

// Works byte by byte, which suits UTF-8 because the byte for "%" never occurs inside a multi-byte
// character. "50% wet" becomes "50%% wet".
std::string escapePercent(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

double eqPlotMaxHz(double sampleRate) { return std::min(0.49 * sampleRate, 20000.0); }

// The limit is inclusive. At a rate of 16000 Hz fmax is 7840, so the 10k line is dropped and 5k is
// the last. The labels point to string literals, so the returned copies stay valid.
std::vector<EqGridLine> eqGridLines(double fmax) {
    static const EqGridLine all[] = {{50, "50"},    {100, "100"}, {200, "200"}, {500, "500"},
                                     {1000, "1k"},  {2000, "2k"}, {5000, "5k"}, {10000, "10k"}};
    std::vector<EqGridLine> out;
    for (const EqGridLine& l : all)
        if (l.hz <= fmax) out.push_back(l);
    return out;
}

std::vector<EqPlotPoint> eqPlotPoints(const ParamValues& values, double sampleRate) {
    EqCoeffs coeffs;  // unity: every section passes the signal unchanged, gain 1
    designEq(coeffs, values.data(), sampleRate);
    const double fmax = eqPlotMaxHz(sampleRate);
    std::vector<EqPlotPoint> out;
    out.reserve(kEqPlotPoints);
    for (int j = 0; j < kEqPlotPoints; ++j) {
        // Equal steps of j are equal frequency ratios, so the points are evenly spaced once
        // eqPlotX takes the logarithm: j = 0 gives 20 Hz and j = 179 gives fmax.
        const double f = 20.0 * std::pow(fmax / 20.0, double(j) / double(kEqPlotPoints - 1));
        double db = coeffs.responseDb(f, sampleRate);
        // Must come before the clamp, which would let NaN through. Plus infinity goes to the top
        // of the plot, while minus infinity and NaN go to the bottom.
        if (!std::isfinite(db)) db = db > 0 ? kEqPlotRangeDb : -kEqPlotRangeDb;
        out.push_back({f, std::clamp(db, double(-kEqPlotRangeDb), double(kEqPlotRangeDb))});
    }
    return out;
}

float eqPlotX(double hz, double fmax, float left, float width) {
    // The position depends on the ratio to 20 Hz, so hz must be above zero. With fmax at 20000,
    // about 632 Hz falls at half the width.
    return left + float(std::log(hz / 20.0) / std::log(fmax / 20.0)) * width;
}

float eqPlotY(double db, float top, float height) {
    return top + height / 2.0f - float(db / kEqPlotRangeDb) * (height / 2.0f - 4.0f);
}

std::string eqPlotTooltip(double fmax) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "Respuesta en frecuencia calculada con los coeficientes del filtro (de 20 Hz a %.0f kHz, "
                  "+-24 dB)",
                  fmax / 1000.0);
    return buf;
}

std::string reductionText(float reductionDb) {
    return "Reduccion de ganancia: " + (reductionDb > -0.05f ? std::string("0,0") : formatDb(reductionDb)) +
           " dB";
}

float reductionBarFraction(float reductionDb) {
    // Written as a negated comparison so that NaN also gives an empty bar. A reduction of -6 dB
    // fills 0.25 of the slot.
    if (!(reductionDb < -0.1f)) return 0.0f;
    return std::min(-reductionDb / 24.0f, 1.0f);
}

std::string masterPeakText(float holdL, float holdR, bool* overPeak) {
    const float peak = std::max(holdL, holdR);
    if (overPeak) *overPeak = peak > 0.0f;
    return "Pico " + (peak > -119.0f ? formatDb(peak) : std::string("-inf"));
}

std::string masterRmsText(double rmsDb) {
    return "RMS  " + (rmsDb > -119.0 ? formatDb(float(rmsDb)) : std::string("-inf"));
}

std::string volumeReadoutText(float volumeDb) { return formatDb(volumeDb) + " dB"; }

bool volumeReadoutAmber(float volumeDb) { return volumeDb > 0.05f; }

std::string sendText(const std::string& busName, float levelDb, bool preFader, bool compact) {
    std::string out = escapePercent(busName);
    if (preFader) out += " pre";
    if (levelDb <= -60.0f) return out + " -inf";
    char buf[32];
    // Rounding happens after the -60 test, so -59.7 dB still prints as "-60" rather than "-inf".
    std::snprintf(buf, sizeof buf, compact ? " %.0f" : " %.0f dB", double(levelDb));
    return out + buf;
}

int stripFxRows(size_t effects, size_t sends, bool isTrack) {
    // A track with 3 effects and 2 sends needs 3 + 1 + 2 + 1 + 1 = 8 rows.
    int rows = int(effects) + (effects < 8 ? 1 : 0);
    if (isTrack) rows += int(sends) + (sends < 8 ? 1 : 0) + 1;
    return rows;
}

float stripFxHeight(int rows, float s, float spacingY, float roomBelowTop, float frameHeight) {
    const float wanted = float(rows) * (19.0f * s + spacingY / 2.0f) + 4.0f * s;
    // With s = 1, 300 px of room and a 20 px frame, 162 px are available, so 8 rows at 4 px
    // spacing (172 px wanted) are cut to 162. The 36 s floor wins when the room is smaller still.
    const float available =
        std::max(36.0f * s, roomBelowTop - (12.0f * s + frameHeight) - 6.0f * s - 100.0f * s);
    return std::min(wanted, available);
}

namespace {
// The add row and, for a track, the gap and the output selector below the insert list.
float belowInsertList(float rowH, float spacingY, bool isTrack) {
    const float row = rowH + spacingY;
    return row + (isTrack ? spacingY + spacingY + row : 0.0f);
}
}  // namespace

float stripInsertListHeight(float areaH, float rowH, float spacingY, bool isTrack) {
    return std::max(rowH + spacingY, areaH - belowInsertList(rowH, spacingY, isTrack));
}

float stripFxKeptHeight(float rowH, float spacingY, bool isTrack) {
    // Shares belowInsertList with stripInsertListHeight, so an area of exactly this height leaves
    // the list one row. Rows of 19 px spaced 2 px on a track give 21 + 46 = 67.
    return rowH + spacingY + belowInsertList(rowH, spacingY, isTrack);
}

int64_t secondsToFrame(double seconds, int sampleRate) {
    // Rounding infinity or NaN to an integer has no defined result, so both become frame 0.
    if (!std::isfinite(seconds)) return 0;
    return std::max<int64_t>(0, int64_t(std::llround(seconds * double(sampleRate))));
}

int64_t fadeFromMs(double ms, int sampleRate, int64_t length, int64_t otherFade) {
    int64_t f = std::isfinite(ms) ? int64_t(std::trunc(ms / 1000.0 * double(sampleRate))) : 0;
    f = std::max<int64_t>(0, f);
    // The outer max covers another fade longer than the clip, where the difference is negative.
    // With length 1000 and the other fade at 700, a typed 441 frames becomes 300.
    return std::max<int64_t>(0, std::min(f, length - otherFade));
}

bool acceptTypedName(const std::string& typed, const std::string& current) {
    return !typed.empty() && isValidUtf8(typed) && typed != current;
}

std::string fxPlaceText(int place, const std::string& name) {
    if (place == 0) return "Pista \"" + name + "\"";
    if (place == 1) return "Bus \"" + name + "\"";
    return "Master";
}

}  // namespace tavro
