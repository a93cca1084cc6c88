// The piano roll's decisions, kept apart from the window (its state record is
// app/piano_roll_state.h): the grid table and the frame lengths it gives, the geometry of the
// canvas (rows, pitch at a height, frame at an x, fit and centring, grid lines), the toolbar's
// wrapping, and the mouse gestures, the editing shortcuts, the note clipboard, quantising and
// the computer-keyboard piano, all driven by one input record the window fills from the UI
// library once per frame. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/piano_roll_state.h"
#include "model/project.h"

namespace tavro {

class App;

struct PianoRollGrid {
    const char* label;
    double beats;  // 0: free
};
inline constexpr int kPianoRollGridCount = 8;
extern const PianoRollGrid pianoRollGrids[kPianoRollGridCount];

// Frame lengths of this frame: beat (tempo 120 when the project's is 0 or less), grid (0 for
// "Libre"), step (the grid, or a quarter beat when free) and bar.
struct PianoRollTiming {
    double beatFrames = 0.0;
    int64_t gridFrames = 0;
    int64_t step = 1;
    double barFrames = 0.0;
};
PianoRollTiming pianoRollTiming(int sampleRate, double bpm, int beatsPerBar, int beatUnit, int grid);

// The canvas: keyboard strip, note area, ruler and velocity lane, in pixels.
struct PianoRollGeometry {
    float x0 = 0, y0 = 0, w = 0, h = 0;
    float left = 0, right = 0;        // note area columns
    float top = 0, noteBottom = 0;    // note area rows
    float laneTop = 0, bottom = 0;    // velocity lane
    float row = 14;                   // row height, scaled
    float scale = 1;
};
PianoRollGeometry pianoRollGeometry(float x0, float y0, float availW, float availH, float rowHeight, float scale);

// Pitch of the row at height y (clamped to 0..127), and the top of a pitch's row.
int32_t pianoRollPitchAt(float y, const PianoRollGeometry& g, float scrollY);
float pianoRollRowY(int32_t pitch, const PianoRollGeometry& g, float scrollY);
double pianoRollFrameAt(float x, const PianoRollGeometry& g, const PianoRollState& s);
float pianoRollXOf(double frame, const PianoRollGeometry& g, const PianoRollState& s);

// Fits the clip when framesPerPixel asks for it, centres the rows when scrollY asks for it,
// and keeps scrollY inside the rows.
void pianoRollFitAndScroll(PianoRollState& s, const PianoRollGeometry& g, const Clip& clip);

// Frames of the vertical lines `spacing` frames apart that fall in the note area, the first at
// the multiple at or before viewStart; none when they would stand closer than 6 pixels.
std::vector<double> pianoRollGridLines(double spacing, const PianoRollGeometry& g, const PianoRollState& s);

// The width a group of the toolbar needs: every label's width plus twice the frame padding plus
// 30 x scale each.
float toolbarItemWidth(const std::vector<float>& labelWidths, float framePaddingX, float scale);

// Keys the piano roll reads, by meaning (the window maps the UI library's keys to these).
enum class PianoKey : int32_t {
    Z, S, X, D, C, V, G, B, H, N, J, M, Comma, Q, Num2, W, Num3, E, R, Num5, T, Num6, Y, Num7, U, I,
    PageUp, PageDown, Delete, Backspace, Escape, Up, Down, Left, Right, A, Count
};
inline constexpr int kPianoKeyCount = int(PianoKey::Count);

// One piano-roll key and the semitone above the octave's C it plays.
struct PianoRollKey {
    PianoKey key;
    int32_t semitone;
};
extern const PianoRollKey pianoRollKeyMap[26];
int32_t pianoRollKeyPitch(int32_t semitone, int32_t octave);

// What the window saw this frame.
struct PianoRollInput {
    float mx = -1e9f, my = -1e9f;
    bool canvasHovered = false;       // the mouse is over the canvas (and no popup covers it)
    bool pressed[3] = {}, down[3] = {}, released[3] = {};  // left, right, middle
    float wheel = 0.0f, wheelH = 0.0f;
    bool ctrl = false, shift = false, alt = false;
    bool focused = false;    // the window or a child of it has the keyboard focus
    bool textInput = false;  // the UI takes text input
    bool keyPressed[kPianoKeyCount] = {};  // this frame, no repeat
    bool keyRepeat[kPianoKeyCount] = {};   // this frame, with repeat
    bool keyDown[kPianoKeyCount] = {};
    bool playing = false;
    int64_t playhead = 0;
};

// What the pointer rests on, for the cursor and the tooltip.
struct PianoRollHover {
    int32_t note = -1;
    bool onHandle = false;
};

// One frame of editing on the shown clip: hover, gestures, wheel, shortcuts, then the keyboard
// piano. Changes go through the App's checkpoints and markModified. The clip must be a MIDI clip
// of the open project; `hover` receives what the pointer rests on.
void pianoRollEdit(App& app, const PianoRollInput& in, const PianoRollGeometry& g, PianoRollHover* hover);

void pianoRollQuantize(App& app, bool withEnds);
void pianoRollCopy(App& app);
void pianoRollPaste(App& app, int64_t playhead);
void pianoRollDuplicate(App& app);

}  // namespace tavro
