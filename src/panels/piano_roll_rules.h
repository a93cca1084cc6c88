// The piano roll's decisions, kept apart from the window (its state record is
// app/piano_roll_state.h): the grid table and the frame lengths it gives, the geometry of the
// canvas (rows, pitch at a height, frame at an x, fit and centring, grid lines), the toolbar's
// wrapping, and the mouse gestures, the editing shortcuts, the note clipboard, quantising and
// the computer-keyboard piano, all driven by one input record the window fills from the UI
// library once per frame. UI thread only.
#pragma once

#include <algorithm>
#include <cmath>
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

// Bars from one numbered tick of the ruler to the next: every bar while a bar is at least 40
// pixels wide, else the fewest of 4, 16, 64, ... bars that span 40 pixels, so the numbers never
// crowd together however far the view is zoomed out (and their count stays within the width).
double pianoRollRulerBars(double barFrames, double framesPerPixel);

// What a drawing of a clip's notes kept from frame to frame depends on besides its view: the
// project's state (the engine's graph serial, which every change of the project moves on) and
// the note list itself. A clip of kKeptNotesDrawing notes or more keeps its drawing so; a
// smaller one is drawn afresh every frame.
struct NotesSource {
    int64_t serial = -1;
    const ClipNote* notes = nullptr;
    size_t count = 0;
    bool operator==(const NotesSource&) const = default;
};
inline constexpr size_t kKeptNotesDrawing = 20000;

// Notes too narrow to tell apart, gathered per pixel column of a row: a dense view then draws one
// rectangle per run of equal cells, however many notes lie under it. Each cell keeps the largest
// value given to it (0 is empty). The cells are reused from frame to frame (the size of the view,
// never of the notes). UI thread only.
class NoteCells {
public:
    // Columns from floor(left) to ceil(right), rows 0 .. rows - 1; all empty.
    void reset(float left, float right, int rows);
    // Marks the columns a note from x1 to x2 touches in `row` (outside the cells: nothing).
    // Inline: a dense view calls it once a note.
    void add(int row, float x1, float x2, uint16_t value) {
        if (unsigned(row) >= unsigned(rows_) || value == 0 || !(x2 >= x1)) return;
        // Far outside the cells a position only needs to stay outside them.
        const float lo = float(x0_) - 2.0f, hi = float(x0_ + columns_) + 2.0f;
        const int a = int(std::floor(std::clamp(x1, lo, hi))) - x0_;
        const int b = std::max(a + 1, int(std::ceil(std::clamp(x2, lo, hi))) - x0_);
        const int c0 = std::max(0, a), c1 = std::min(columns_, b);
        uint16_t* cells = cells_.data() + size_t(row) * size_t(columns_);
        for (int c = c0; c < c1; ++c) cells[c] = std::max(cells[c], value);
    }
    // Every run of equal non-empty cells of a row, left to right and row after row:
    // fn(row, x0, x1, value) with x0 and x1 the run's pixel edges.
    template <class F>
    void runs(F&& fn) const {
        for (int r = 0; r < rows_; ++r) {
            const uint16_t* row = &cells_[size_t(r) * size_t(columns_)];
            for (int c = 0; c < columns_;) {
                const uint16_t v = row[c];
                int e = c + 1;
                while (e < columns_ && row[e] == v) ++e;
                if (v != 0) fn(r, float(x0_ + c), float(x0_ + e), v);
                c = e;
            }
        }
    }
    int columns() const { return columns_; }

private:
    std::vector<uint16_t> cells_;
    int x0_ = 0, columns_ = 0, rows_ = 0;
};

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
// piano. Changes go through App::edit, a drag through its gesture form. The clip must be a MIDI clip
// of the open project; `hover` receives what the pointer rests on.
void pianoRollEdit(App& app, const PianoRollInput& in, const PianoRollGeometry& g, PianoRollHover* hover);

void pianoRollQuantize(App& app, bool withEnds);
void pianoRollCopy(App& app);
void pianoRollPaste(App& app, int64_t playhead);
void pianoRollDuplicate(App& app);

}  // namespace tavro
