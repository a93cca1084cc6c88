// The mixer's, effect editor's and inspector's decisions that need no window: the EQ plot's
// axis and points, the readout and send texts, the effects area's size inside a strip, the
// gain-reduction bar of a chain slot, and the conversions of the inspector's rows back into
// the model. Pure functions; UI thread (any thread could call them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/fx_kinds.h"

namespace tavro {

// A copy of `text` in which every "%" is doubled, so that it shows literally when handed to
// the UI library as a printf-style format.
std::string escapePercent(const std::string& text);

// --- EQ response plot.
constexpr int kEqPlotPoints = 180;
constexpr float kEqPlotRangeDb = 24.0f;

// The plot's top frequency: min(0.49 x rate, 20000) Hz.
double eqPlotMaxHz(double sampleRate);

// A vertical grid line of the plot: its frequency and label ("50" .. "10k").
struct EqGridLine {
    double hz;
    const char* label;
};
// The lines of 50, 100, 200, 500, 1k, 2k, 5k and 10k that are not above fmax.
std::vector<EqGridLine> eqGridLines(double fmax);

// One point of the curve: its frequency and the response there, limited to +-24 dB.
struct EqPlotPoint {
    double hz;
    double db;
};
// The 180 points of the curve of an EQ with these 16 values at this rate:
// f_j = 20 x (fmax / 20)^(j / 179) and designEq's responseDb there.
std::vector<EqPlotPoint> eqPlotPoints(const ParamValues& values, double sampleRate);

// Horizontal position of a frequency over a plot `width` wide starting at `left`
// (logarithmic from 20 Hz to fmax), and vertical position of a level on a plot `height` high
// starting at `top` (-24 dB at 4 px above the bottom, +24 dB 4 px below the top).
float eqPlotX(double hz, double fmax, float left, float width);
float eqPlotY(double db, float top, float height);

// "Respuesta en frecuencia calculada con los coeficientes del filtro (de 20 Hz a %.0f kHz,
// +-24 dB)".
std::string eqPlotTooltip(double fmax);

// --- Readouts.
// "Reduccion de ganancia: 0,0 dB" while the reduction is above -0.05 dB, else the dB text.
std::string reductionText(float reductionDb);
// How much of a chain slot's width the gain-reduction bar covers: 0 at -0.1 dB and above,
// else min(-R / 24, 1).
float reductionBarFraction(float reductionDb);
// The master readouts: "Pico %s" from the larger hold level, "RMS  %s" from the RMS level;
// "-inf" at or below -119 dB. overPeak is set when the peak is above 0 dB.
std::string masterPeakText(float holdL, float holdR, bool* overPeak = nullptr);
std::string masterRmsText(double rmsDb);
// A strip's volume readout ("+0.0 dB", "-inf dB"); amber above +0.05 dB.
std::string volumeReadoutText(float volumeDb);
bool volumeReadoutAmber(float volumeDb);

// The text of a send slider: the bus name with "%" escaped, " pre" for a pre-fader send,
// then " -inf" at or below -60 dB, else " %.0f" (compact) or " %.0f dB".
std::string sendText(const std::string& busName, float levelDb, bool preFader, bool compact);

// --- Strip sizes (pixels at the strip's scale).
// Rows of a strip's effects area: the effects, "+ FX" below 8 effects and, for a track, its
// sends, "+ Envio" below 8 sends and the output selector.
int stripFxRows(size_t effects, size_t sends, bool isTrack);
// The area's height: min(rows x (19 s + spacingY / 2) + 4 s, available) where available is
// max(36 s, room below the toggles less the readout and 100 s for the fader).
float stripFxHeight(int rows, float s, float spacingY, float roomBelowTop, float frameHeight);
// The height of a strip's insert list inside its effects area `areaH` tall, rows `rowH` tall
// `spacingY` apart: what is left once the add row and, for a track, the gap and the output
// selector below it are kept in view; at least one row.
float stripInsertListHeight(float areaH, float rowH, float spacingY, bool isTrack);
// The least effects area that shows one insert row, the add row and (a track) the output selector.
float stripFxKeptHeight(float rowH, float spacingY, bool isTrack);

// --- Inspector conversions.
// A typed position in seconds as a start frame: max(0, round half away from zero).
int64_t secondsToFrame(double seconds, int sampleRate);
// A fade typed in milliseconds: min(max(0, truncate(ms / 1000 x R)), length - other fade).
int64_t fadeFromMs(double ms, int sampleRate, int64_t length, int64_t otherFade);
// Whether a typed name may replace `current`: not empty, valid UTF-8 and different.
bool acceptTypedName(const std::string& typed, const std::string& current);

// "Pista \"name\"", "Bus \"name\"" or "Master": where an effect sits.
std::string fxPlaceText(int place, const std::string& name);

}  // namespace tavro
