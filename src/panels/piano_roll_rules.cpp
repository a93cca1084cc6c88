// The piano roll's decisions (see piano_roll_rules.h). UI thread only.
#include "panels/piano_roll_rules.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"

namespace tavro {

// Lengths are in quarter-note beats, so "1/4 tresillo" at 2/3 fits three notes into two beats. A
// value of 0.0 means no snapping: pianoRollTiming turns it into gridFrames 0, which the snap
// helpers treat as "leave the frame alone".
const PianoRollGrid pianoRollGrids[kPianoRollGridCount] = {
    {"1/4", 1.0},           {"1/8", 0.5},           {"1/16", 0.25},           {"1/32", 0.125},
    {"1/4 tresillo", 2.0 / 3.0}, {"1/8 tresillo", 1.0 / 3.0}, {"1/16 tresillo", 1.0 / 6.0}, {"Libre", 0.0},
};

// Semitones count up from the C of the current octave. Comma and Q both give 12, so two physical
// keys can mean one pitch; keyboardPiano therefore tracks held notes by pitch, not by key.
const PianoRollKey pianoRollKeyMap[26] = {
    {PianoKey::Z, 0},     {PianoKey::S, 1},     {PianoKey::X, 2},     {PianoKey::D, 3},     {PianoKey::C, 4},
    {PianoKey::V, 5},     {PianoKey::G, 6},     {PianoKey::B, 7},     {PianoKey::H, 8},     {PianoKey::N, 9},
    {PianoKey::J, 10},    {PianoKey::M, 11},    {PianoKey::Comma, 12}, {PianoKey::Q, 12},   {PianoKey::Num2, 13},
    {PianoKey::W, 14},    {PianoKey::Num3, 15}, {PianoKey::E, 16},    {PianoKey::R, 17},    {PianoKey::Num5, 18},
    {PianoKey::T, 19},    {PianoKey::Num6, 20}, {PianoKey::Y, 21},    {PianoKey::Num7, 22}, {PianoKey::U, 23},
    {PianoKey::I, 24},
};

// A beat here is a quarter note whatever the time signature. At 48000 Hz and 120 bpm beatFrames is
// 24000, the 1/16 grid is 6000 frames and a 6/8 bar is 24000 * 6 * 4 / 8 = 72000. Zero or negative
// tempo and signature values fall back to 120 and 4/4.
PianoRollTiming pianoRollTiming(int sampleRate, double bpm, int beatsPerBar, int beatUnit, int grid) {
    PianoRollTiming t;
    const double tempo = bpm > 0.0 ? bpm : 120.0;
    t.beatFrames = double(sampleRate) * 60.0 / tempo;
    const PianoRollGrid& gr = pianoRollGrids[std::clamp(grid, 0, kPianoRollGridCount - 1)];
    // The minimum of 1 keeps a real grid from rounding to 0, which would read as the free grid.
    t.gridFrames = gr.beats > 0.0 ? std::max<int64_t>(1, std::llround(gr.beats * t.beatFrames)) : 0;
    // Unlike gridFrames, step is at least 1 even on the free grid, where it becomes a quarter of a
    // beat. New notes and arrow-key moves rely on it for a usable size.
    t.step = t.gridFrames > 0 ? t.gridFrames : std::max<int64_t>(1, std::llround(0.25 * t.beatFrames));
    const int num = beatsPerBar > 0 ? beatsPerBar : 4;
    const int den = beatUnit > 0 ? beatUnit : 4;
    t.barFrames = t.beatFrames * double(num) * 4.0 / double(den);
    return t;
}

// Splits the canvas into ruler, key strip, note area and velocity lane, all in screen pixels. With
// scale 1 and h 400 the lane part is min(88, 70) = 70, so noteBottom is y0 + 326, laneTop y0 + 330
// and bottom y0 + 400.
PianoRollGeometry pianoRollGeometry(float x0, float y0, float availW, float availH, float rowHeight, float scale) {
    PianoRollGeometry g;
    g.scale = scale;
    g.x0 = x0, g.y0 = y0;
    // Width and height have minimums, so the geometry can be larger than the space offered.
    g.w = std::max(200.0f * scale, availW);
    g.h = std::max(160.0f * scale, availH);
    g.left = x0 + 56.0f * scale;
    g.right = x0 + g.w;
    g.top = y0 + 18.0f * scale;
    g.noteBottom = y0 + g.h - std::min(0.22f * g.h, 70.0f * scale) - 4.0f * scale;
    g.laneTop = g.noteBottom + 4.0f * scale;
    g.bottom = y0 + g.h;
    // The clamp is applied before scaling, so rowHeight is stored unscaled; wheel() keeps it in
    // the same 6 to 40 range.
    g.row = std::clamp(rowHeight, 6.0f, 40.0f) * scale;
    return g;
}

// Row 0 is pitch 127, so pitch falls as y grows. With rows of 10 and no scroll, 25 pixels below
// the top is row 2, pitch 125. Positions outside the keyboard clamp to 0 or 127, so callers must
// test the area themselves.
int32_t pianoRollPitchAt(float y, const PianoRollGeometry& g, float scrollY) {
    return std::clamp(127 - int32_t(std::floor((y - g.top + scrollY) / g.row)), 0, 127);
}

// Gives the top edge of the row, the inverse of pianoRollPitchAt: pitch 125 with rows of 10 lands
// 20 pixels below g.top.
float pianoRollRowY(int32_t pitch, const PianoRollGeometry& g, float scrollY) {
    return g.top + float(127 - pitch) * g.row - scrollY;
}

// The result is a timeline frame, not a position inside the clip; subtract the clip's origin
// before comparing it with a note's start.
double pianoRollFrameAt(float x, const PianoRollGeometry& g, const PianoRollState& s) {
    return s.viewStart + double(x - g.left) * s.framesPerPixel;
}

// The subtraction stays in double and only the pixel distance becomes float, which keeps precision
// far along the timeline. framesPerPixel must be non-zero, which pianoRollFitAndScroll ensures.
float pianoRollXOf(double frame, const PianoRollGeometry& g, const PianoRollState& s) {
    return g.left + float((frame - s.viewStart) / s.framesPerPixel);
}

void pianoRollFitAndScroll(PianoRollState& s, const PianoRollGeometry& g, const Clip& clip) {
    if (s.framesPerPixel <= 0.0) {
        // A framesPerPixel of zero or less means the zoom has not been chosen yet. A 96000-frame
        // clip in 960 pixels gives 100 * 1.05 = 105, so the clip fills about 95% of the width. The
        // minimums cover an empty clip and a very narrow view.
        s.framesPerPixel = std::max(1.0, double(clip.length) / std::max(100.0, double(g.right - g.left)) * 1.05);
        s.viewStart = std::max(0.0, double(clip.start) - 8.0 * s.framesPerPixel);
    }
    // The furthest scroll that still fills the note area. It goes negative when all 128 rows fit,
    // hence the max with 0 below; clamping with an upper bound under the lower one is undefined.
    const float limit = 128.0f * g.row - (g.noteBottom - g.top);
    if (s.scrollY < 0.0f) {
        // Without notes the view centres 67 rows down, on pitch 60.
        double rowsDown = 67.0;
        if (!clip.notes.empty()) {
            double sum = 0.0;
            for (const ClipNote& n : clip.notes) sum += n.pitch;
            // Centres on the average pitch: notes at 60 and 72 average 66, which is 61 rows down.
            // With rows of 10 and a 300-pixel area, scrollY becomes 610 - 150 = 460.
            rowsDown = 127.0 - sum / double(clip.notes.size());
        }
        s.scrollY = std::clamp(float(g.row * rowsDown) - 0.5f * (g.noteBottom - g.top), 0.0f, std::max(0.0f, limit));
    } else {
        s.scrollY = std::clamp(s.scrollY, 0.0f, std::max(0.0f, limit));
    }
}

std::vector<double> pianoRollGridLines(double spacing, const PianoRollGeometry& g, const PianoRollState& s) {
    std::vector<double> lines;
    // Lines closer than 6 pixels are dropped altogether, which also bounds how many the loop can
    // produce. The negated comparisons reject NaN as well as zero and negative values.
    if (!(spacing > 0.0) || !(s.framesPerPixel > 0.0) || spacing / s.framesPerPixel < 6.0) return lines;
    const double end = pianoRollFrameAt(g.right, g, s);
    // Starts at the line at or before the left edge, so the first one may lie just outside the
    // view: spacing 6000 with viewStart 14000 starts at 12000.
    for (double f = std::floor(s.viewStart / spacing) * spacing; f <= end; f += spacing) lines.push_back(f);
    return lines;
}

// Finds how many bars to put between ruler marks so that they stay at least 40 pixels apart,
// growing by fours. Bars 3 pixels wide try 4 (12 pixels), then 16 (48 pixels), and 16 is returned.
// The 1e300 bound ends the loop even if barPixels has underflowed to 0.
double pianoRollRulerBars(double barFrames, double framesPerPixel) {
    if (!(barFrames > 0.0) || !(framesPerPixel > 0.0)) return 1.0;
    const double barPixels = barFrames / framesPerPixel;
    if (barPixels >= 40.0) return 1.0;
    double bars = 4.0;
    while (bars * barPixels < 40.0 && bars < 1e300) bars *= 4.0;
    return bars;
}

// Covers whole pixel columns, rounding outwards: 10.5 to 20.2 gives x0_ 10 and 11 columns. Earlier
// contents are zeroed, and an inverted range or negative row count yields an empty grid.
void NoteCells::reset(float left, float right, int rows) {
    x0_ = int(std::floor(left));
    columns_ = std::max(0, int(std::ceil(right)) - x0_);
    rows_ = std::max(0, rows);
    cells_.assign(size_t(columns_) * size_t(rows_), 0);
}

// Sums the labels, with padding on both sides and 30 scaled pixels added per label. A 40-pixel
// label with padding 4 at scale 1 takes 78; an empty list takes 0.
float toolbarItemWidth(const std::vector<float>& labelWidths, float framePaddingX, float scale) {
    float w = 0.0f;
    for (float l : labelWidths) w += l + 2.0f * framePaddingX + 30.0f * scale;
    return w;
}

// Octave 4, semitone 0 gives 60. At octave 8 the semitones from 19 up all clamp to 127, so several
// keys can share that pitch.
int32_t pianoRollKeyPitch(int32_t semitone, int32_t octave) { return std::clamp(semitone + 12 * octave + 12, 0, 127); }

namespace {

// The timeline frame where a note start of 0 falls. A clip at 10000 with offset 2000 has origin
// 8000, so a note stored at 500 sounds at 8500.
int64_t originOf(const Clip& c) { return c.start - c.offset; }

// The lower clamp of 1 keeps a live note from being sent with zero velocity.
float velocityFactor(const PianoRollState& s) { return float(std::clamp(s.velocity, 1, 127)) / 127.0f; }

void resetGesture(PianoRollState& s) { s.gesture = PianoRollGesture{}; }

// Grows the clip to its notes (never shrinks it).
void growClip(Clip& c) { c.fitLengthToNotes(c.length); }

// Uses floor because integer division rounds towards zero: with a grid of 6000, frame -1 must go
// to -6000, not 0.
int64_t snapDown(int64_t frame, int64_t grid) {
    if (grid <= 0) return frame;
    return int64_t(std::floor(double(frame) / double(grid))) * grid;
}

// Halves go up: with a grid of 6000, 2999 becomes 0 and 3000 becomes 6000.
int64_t snapNearest(int64_t frame, int64_t grid) {
    if (grid <= 0) return frame;
    return int64_t(std::floor(double(frame) / double(grid) + 0.5)) * grid;
}

// Runs hover, press, active gesture and release in that order, so a press can already act in its
// own frame. What must survive between frames lives in s.gesture; drags are computed from the
// state saved at the press, not from the previous frame.
void gestures(App& app, const PianoRollInput& in, const PianoRollGeometry& g, const PianoRollTiming& tm,
              PianoRollHover* hover) {
    PianoRollState& s = app.windows.pianoRoll;
    PianoRollGesture& ge = s.gesture;
    Track* track = nullptr;
    Clip* clip = pianoRollClip(app, &track);
    if (!clip) return;
    const int64_t origin = originOf(*clip);
    const double s1 = g.scale;
    const int64_t mouseFrame = std::llround(pianoRollFrameAt(in.mx, g, s));
    const int32_t mousePitch = pianoRollPitchAt(in.my, g, s.scrollY);
    const bool inNotes = in.mx >= g.left && in.mx < g.right && in.my >= g.top && in.my < g.noteBottom;
    const bool inStrip = in.mx >= g.x0 && in.mx < g.left && in.my >= g.top && in.my < g.noteBottom;
    const bool inRuler = in.mx >= g.left && in.mx < g.right && in.my >= g.y0 && in.my < g.top;
    // The lane starts at x0, so it includes the column under the key strip. The 4 scaled pixels
    // between noteBottom and laneTop belong to no area.
    const bool inLane = in.mx >= g.x0 && in.mx < g.right && in.my >= g.laneTop && in.my < g.bottom;

    // Hover.
    int32_t under = -1;
    bool onHandle = false;
    if (in.canvasHovered && inNotes) {
        under = clip->noteAt(mouseFrame - origin, mousePitch);
        if (under >= 0) {
            const ClipNote& n = clip->notes[size_t(under)];
            const float x1 = pianoRollXOf(double(origin + n.start), g, s);
            const float x2 = pianoRollXOf(double(origin + n.start + n.length), g, s);
            // The resize handle is the last 6 scaled pixels, and only on notes wider than 12, so
            // that short notes can still be grabbed for moving. At scale 1 a note from x 100 to
            // 130 resizes beyond 124.
            onHandle = x2 - x1 > 12.0 * s1 && in.mx > x2 - 6.0 * s1;
        }
    }
    if (hover) *hover = {under, onHandle};

    // Presses.
    if (in.canvasHovered && in.pressed[0]) {
        resetGesture(s);
        app.beginEditGesture();
        ge.notesAtStart = clip->notes;
        ge.startX = in.mx, ge.startY = in.my;
        ge.startFrame = mouseFrame - origin;
        ge.startPitch = mousePitch;
        if (inRuler) {
            app.seek(std::max<int64_t>(0, mouseFrame));
        } else if (inStrip) {
            s.mouseNote = mousePitch;
            app.liveNoteOn(track->id, mousePitch, velocityFactor(s));
            ge.kind = PianoRollGesture::Keys;
        } else if (inLane) {
            ge.kind = PianoRollGesture::Velocity;
        } else if (inNotes && under < 0 && (in.ctrl || in.shift)) {
            ge.kind = PianoRollGesture::Select;
            ge.savedSelection = s.selection;
        } else if (inNotes && under < 0) {
            s.selection.clear();
            // Snaps down rather than to the nearest line so the note begins in the cell that was
            // clicked: frame 14000 on a 6000 grid starts at 12000.
            const int64_t frame = tm.gridFrames > 0 ? snapDown(mouseFrame, tm.gridFrames) : mouseFrame;
            // Reuses the length of the last note clicked or resized; step is the default until
            // there is one.
            const int64_t length = s.noteLength >= 1 ? s.noteLength : tm.step;
            int32_t index = -1;
            app.gestureEdit("Anadir nota", [&](Project&) {
                index = clip->addNote({std::max<int64_t>(0, frame - origin), length, mousePitch, s.velocity});
                if (origin + clip->notes[size_t(index)].start + clip->notes[size_t(index)].length >
                    clip->start + clip->length)
                    growClip(*clip);
                return true;
            });
            clip = pianoRollClip(app);
            s.selection = {index};
            // The snapshot is taken again with the new note in it. Otherwise the restore in the
            // Move case would remove the note, and ge.anchor would index past the saved list.
            ge.notesAtStart = clip->notes;
            ge.anchor = index;
            // Drawing goes straight into a move, so the new note can be dragged without releasing
            // the button.
            ge.kind = PianoRollGesture::Move;
            pianoRollPreviewKey(app, mousePitch);
        } else if (inNotes) {
            // Ctrl or Shift toggles the note. If that deselects it, the check below fails and no
            // drag starts.
            if (in.ctrl || in.shift) {
                auto it = std::find(s.selection.begin(), s.selection.end(), under);
                if (it == s.selection.end())
                    s.selection.push_back(under);
                else
                    s.selection.erase(it);
            } else if (std::find(s.selection.begin(), s.selection.end(), under) == s.selection.end()) {
                // Only reached for a note outside the selection; a plain click on a selected one
                // keeps the whole group so it can be dragged together.
                s.selection = {under};
            }
            if (std::find(s.selection.begin(), s.selection.end(), under) != s.selection.end()) {
                const ClipNote& n = clip->notes[size_t(under)];
                ge.anchor = under;
                ge.kind = onHandle ? PianoRollGesture::Resize : PianoRollGesture::Move;
                // The clicked note's length and velocity become the defaults for the next notes
                // drawn or played.
                s.noteLength = n.length;
                s.velocity = n.velocity;
                pianoRollPreviewKey(app, n.pitch);
            }
        }
    } else if (in.canvasHovered && in.pressed[1] && inNotes) {
        resetGesture(s);
        app.beginEditGesture();
        ge.kind = PianoRollGesture::Erase;
    } else if (in.canvasHovered && in.pressed[2]) {
        resetGesture(s);
        ge.kind = PianoRollGesture::Pan;
        ge.startX = in.mx, ge.startY = in.my;
        ge.startViewStart = s.viewStart;
        ge.startScrollY = s.scrollY;
    }

    // The gesture of this frame.
    clip = pianoRollClip(app, &track);
    if (!clip) return;
    switch (ge.kind) {
        case PianoRollGesture::Move:
        case PianoRollGesture::Resize: {
            if (!in.down[0]) break;
            // Movement under 3 pixels counts as a click and leaves the notes untouched. Once set,
            // moved stays set, so dragging back to the start still returns the notes to their
            // place.
            if (!ge.moved && (std::fabs(in.mx - ge.startX) >= 3.0f || std::fabs(in.my - ge.startY) >= 3.0f))
                ge.moved = true;
            if (!ge.moved || ge.anchor < 0 || size_t(ge.anchor) >= ge.notesAtStart.size()) break;
            // Restores the notes as they were at the press before applying the full distance
            // dragged. Without this, the shift would be added again in every frame.
            clip->notes = ge.notesAtStart;
            s.selection = clip->validNoteIndices(s.selection);
            if (s.selection.empty()) break;
            const int64_t delta = std::llround(double(in.mx - ge.startX) * s.framesPerPixel);
            const ClipNote anchor = ge.notesAtStart[size_t(ge.anchor)];
            const bool snap = !in.alt && tm.gridFrames > 0;
            app.gestureEdit(ge.kind == PianoRollGesture::Move ? "Mover notas" : "Cambiar duracion", [&](Project&) {
                if (ge.kind == PianoRollGesture::Move) {
                    int64_t target = origin + anchor.start + delta;
                    // Snaps the anchor's timeline position and gives the whole selection the same
                    // shift, so spacing is kept. With origin 0, an anchor at 1000 dragged by 2500
                    // on a 6000 grid goes to 6000, and the shift is 5000 for all.
                    if (snap) target = snapNearest(target, tm.gridFrames);
                    clip->moveNotes(s.selection, target - origin - anchor.start, mousePitch - ge.startPitch);
                    pianoRollPreviewKey(app, clip->notes[size_t(ge.anchor)].pitch);
                } else {
                    int64_t end = origin + anchor.start + delta + anchor.length;
                    if (snap) end = snapNearest(end, tm.gridFrames);
                    // The anchor's end is snapped, not its length, and the change in length is
                    // passed on for the selection. An anchor at 0 of length 6000 dragged by 4000
                    // ends at 10000, snaps to 12000 and gives +6000. The minimum of 16 frames is
                    // measured on the anchor.
                    clip->resizeNotes(s.selection, std::max<int64_t>(16, end - origin - anchor.start) - anchor.length);
                    s.noteLength = clip->notes[size_t(ge.anchor)].length;
                }
                for (const ClipNote& n : clip->notes)
                    if (origin + n.start + n.length > clip->start + clip->length) {
                        growClip(*clip);
                        break;
                    }
                return true;
            });
            break;
        }
        case PianoRollGesture::Select: {
            if (!in.down[0]) break;
            const float xa = std::min(ge.startX, in.mx), xb = std::max(ge.startX, in.mx);
            const float ya = std::min(ge.startY, in.my), yb = std::max(ge.startY, in.my);
            const int64_t fa = std::llround(pianoRollFrameAt(xa, g, s)) - origin;
            const int64_t fb = std::llround(pianoRollFrameAt(xb, g, s)) - origin;
            // Starts from the selection saved at the press in each frame, so notes the rectangle
            // no longer touches drop out while those selected earlier stay.
            std::vector<int32_t> sel = ge.savedSelection;
            // The lower screen edge yb is passed first because a larger y means a lower pitch.
            for (int32_t i : clip->notesInRect(fa, fb, pianoRollPitchAt(yb, g, s.scrollY), pianoRollPitchAt(ya, g, s.scrollY)))
                if (std::find(sel.begin(), sel.end(), i) == sel.end()) sel.push_back(i);
            s.selection = clip->validNoteIndices(sel);
            break;
        }
        case PianoRollGesture::Erase: {
            if (!in.down[1] || !inNotes) break;
            const int32_t hit = clip->noteAt(mouseFrame - origin, mousePitch);
            if (hit < 0) break;
            app.gestureEdit("Borrar notas", [&](Project&) {
                clip->deleteNotes({hit});
                return true;
            });
            // The selection holds indices into clip->notes, which a deletion can shift, so it is
            // dropped.
            s.selection.clear();
            break;
        }
        case PianoRollGesture::Velocity: {
            if (!in.down[0]) break;
            const float span = g.bottom - g.laneTop - 6.0f * g.scale;
            // Maps lane height to velocity, with margins of 2 scaled pixels below and 4 above. At
            // scale 1 with laneTop 330 and bottom 400 the span is 64, so y 366 gives 32 / 64 * 127
            // = 63.5, rounded to 64. Values beyond the margins are clamped to 1..127 when applied.
            const int32_t v = int32_t(std::lroundf((g.bottom - 2.0f * g.scale - in.my) / span * 127.0f));
            // With a selection only its notes can change, which lets one note of a chord be
            // adjusted although the others share its x.
            std::vector<int32_t> pool = s.selection.empty() ? clip->allNoteIndices() : clip->validNoteIndices(s.selection);
            std::vector<int32_t> hits;
            for (int32_t i : pool) {
                const float x = pianoRollXOf(double(origin + clip->notes[size_t(i)].start), g, s);
                // Notes are matched by their start, not their body, within 4 scaled pixels of the
                // pointer.
                if (std::fabs(x - in.mx) <= 4.0f * g.scale) hits.push_back(i);
            }
            if (hits.empty()) break;
            app.gestureEdit("Velocidad", [&](Project&) { return clip->setNotesVelocity(hits, std::clamp(v, 1, 127)); });
            break;
        }
        case PianoRollGesture::Keys:
            // Sliding along the strip releases the old pitch before starting the new one. Leaving
            // the strip keeps the last pitch sounding until the button is released.
            if (in.down[0] && inStrip && mousePitch != s.mouseNote) {
                if (s.mouseNote >= 0) app.liveNoteOff(track->id, s.mouseNote);
                s.mouseNote = mousePitch;
                app.liveNoteOn(track->id, mousePitch, velocityFactor(s));
            }
            break;
        case PianoRollGesture::Pan:
            if (!in.down[2]) break;
            // Measured from the view saved at the press, so the content follows the pointer
            // without accumulating rounding.
            s.viewStart = std::max(0.0, ge.startViewStart - double(in.mx - ge.startX) * s.framesPerPixel);
            s.scrollY = ge.startScrollY - (in.my - ge.startY);
            break;
        default: break;
    }
    if (ge.kind != PianoRollGesture::Idle && (in.released[0] || in.released[1] || in.released[2])) {
        if (ge.kind == PianoRollGesture::Keys && s.mouseNote >= 0) {
            app.liveNoteOff(track->id, s.mouseNote);
            s.mouseNote = -1;
        }
        pianoRollPreviewKey(app, -1);
        if (ge.kind != PianoRollGesture::Pan && ge.kind != PianoRollGesture::Keys) app.endEditGesture();
        ge.kind = PianoRollGesture::Idle;
    }
}

void wheel(App& app, const PianoRollInput& in, const PianoRollGeometry& g) {
    PianoRollState& s = app.windows.pianoRoll;
    if (!in.canvasHovered) return;
    if (in.wheel != 0.0f) {
        if (in.ctrl) {
            const double under = pianoRollFrameAt(in.mx, g, s);
            s.framesPerPixel = std::clamp(s.framesPerPixel * std::pow(0.85, double(in.wheel)), 2.0, 20000.0);
            // Keeps the frame under the pointer in place while zooming, which is why it was read
            // before the scale changed. From viewStart 10000, 200 pixels in at 100 frames per
            // pixel, that frame is 30000; one notch gives 85 and viewStart 13000. Near the
            // timeline's start the clamp at 0 wins and the point shifts.
            s.viewStart = std::max(0.0, under - double(in.mx - g.left) * s.framesPerPixel);
        } else if (in.shift) {
            s.viewStart = std::max(0.0, s.viewStart - double(in.wheel) * 60.0 * g.scale * s.framesPerPixel);
        } else if (in.alt) {
            // Stores the new height only; g still holds the old row size until the geometry is
            // next built.
            s.rowHeight = std::clamp(s.rowHeight * std::pow(1.12f, in.wheel), 6.0f, 40.0f);
        } else {
            s.scrollY -= in.wheel * g.row * 3.0f;
        }
    }
    if (in.wheelH != 0.0f) s.viewStart = std::max(0.0, s.viewStart - double(in.wheelH) * 60.0 * g.scale * s.framesPerPixel);
}

bool key(const PianoRollInput& in, PianoKey k) { return in.keyPressed[int(k)]; }
bool keyRepeat(const PianoRollInput& in, PianoKey k) { return in.keyRepeat[int(k)]; }

void shortcuts(App& app, const PianoRollInput& in, const PianoRollTiming& tm) {
    PianoRollState& s = app.windows.pianoRoll;
    if (!in.focused || in.textInput) return;
    Clip* clip = pianoRollClip(app);
    if (!clip) return;
    // The clip may have changed since the selection was made, so stale indices are removed before
    // any shortcut uses them.
    s.selection = clip->validNoteIndices(s.selection);
    if ((key(in, PianoKey::Delete) || key(in, PianoKey::Backspace)) && !s.selection.empty()) {
        app.edit("Borrar notas", [&](Project&) {
            clip->deleteNotes(s.selection);
            return true;
        });
        s.selection.clear();
        return;
    }
    if (in.ctrl && key(in, PianoKey::A)) {
        s.selection = clip->allNoteIndices();
        return;
    }
    if (!in.ctrl) {
        if (key(in, PianoKey::Escape)) s.selection.clear();
        if (!s.selection.empty()) {
            int32_t pitch = 0;
            int64_t frames = 0;
            const char* label = nullptr;
            if (keyRepeat(in, PianoKey::Up)) pitch = in.shift ? 12 : 1, label = "Transponer";
            if (keyRepeat(in, PianoKey::Down)) pitch = in.shift ? -12 : -1, label = "Transponer";
            if (keyRepeat(in, PianoKey::Right)) frames = tm.step, label = "Mover notas";
            if (keyRepeat(in, PianoKey::Left)) frames = -tm.step, label = "Mover notas";
            // A non-null label doubles as the sign that an arrow fired. Up and Right together make
            // one edit that moves both ways, labelled by the last key tested.
            if (label) {
                app.edit(label, [&](Project&) {
                    clip->moveNotes(s.selection, frames, pitch);
                    return true;
                });
            }
        }
        if (in.shift && key(in, PianoKey::Q)) pianoRollQuantize(app, false);
        return;
    }
    if (key(in, PianoKey::C) && !s.selection.empty()) pianoRollCopy(app);
    if (key(in, PianoKey::X) && !s.selection.empty()) {
        // Copying has to come before the deletion, since it reads the selected notes from the
        // clip.
        pianoRollCopy(app);
        app.edit("Cortar notas", [&](Project&) {
            clip->deleteNotes(s.selection);
            return true;
        });
        s.selection.clear();
    }
    if (key(in, PianoKey::V) && !s.clipboard.empty()) pianoRollPaste(app, in.playhead);
    if (key(in, PianoKey::D) && !s.selection.empty()) pianoRollDuplicate(app);
}

// heldNotes maps a sounding pitch to the frame where it began. New keys are started first, then
// pitches no longer held are stopped and, when recording, written to the clip.
void keyboardPiano(App& app, const PianoRollInput& in, const PianoRollTiming& tm) {
    PianoRollState& s = app.windows.pianoRoll;
    Track* track = nullptr;
    Clip* clip = pianoRollClip(app, &track);
    if (!clip) return;
    const std::string trackId = track->id;
    if (in.focused && !in.textInput && s.computerKeyboard && !in.ctrl && !in.alt) {
        if (key(in, PianoKey::PageUp)) s.octave = std::min(8, s.octave + 1);
        if (key(in, PianoKey::PageDown)) s.octave = std::max(0, s.octave - 1);
        for (const PianoRollKey& k : pianoRollKeyMap) {
            if (!key(in, k.key)) continue;
            // Shift+Q is the quantize shortcut, so it must not also play a note.
            if (k.key == PianoKey::Q && in.shift) continue;
            const int32_t pitch = pianoRollKeyPitch(k.semitone, s.octave);
            if (s.heldNotes.count(pitch)) continue;
            // A start of -1 marks a note begun while stopped; it sounds but is not recorded, even
            // if playback starts before its release.
            s.heldNotes[pitch] = in.playing ? in.playhead : -1;
            app.liveNoteOn(trackId, pitch, velocityFactor(s));
        }
    }
    for (auto it = s.heldNotes.begin(); it != s.heldNotes.end();) {
        const int32_t pitch = it->first;
        bool still = false;
        // A pitch lasts while some mapped key gives it in the current octave. Holding Z at octave
        // 4 sounds 60; after PageUp Z means 72, so 60 is released. Losing focus or turning off
        // computerKeyboard releases everything held.
        if (in.focused && s.computerKeyboard)
            for (const PianoRollKey& k : pianoRollKeyMap)
                if (in.keyDown[int(k.key)] && pianoRollKeyPitch(k.semitone, s.octave) == pitch) still = true;
        if (still) {
            ++it;
            continue;
        }
        app.liveNoteOff(trackId, pitch);
        const int64_t start = it->second;
        if (in.playing && s.recordNotes && start >= 0 && in.playhead >= 0) {
            Clip* c = pianoRollClip(app);
            if (c) {
                const int64_t origin = originOf(*c);
                // If the playhead is not past the start, for instance after jumping back, the
                // difference is no usable length, so step is used instead.
                const int64_t length = start < in.playhead ? in.playhead - start : tm.step;
                // Notes that began before the clip's origin would need a negative start, so they
                // are not recorded.
                if (start - origin >= 0) {
                    int32_t index = -1;
                    app.edit("Grabar nota", [&](Project&) {
                        index = c->addNote({start - origin, length, pitch, s.velocity});
                        if (start + length > c->start + c->length) growClip(*c);
                        return true;
                    });
                    s.selection = {index};
                }
            }
        }
        it = s.heldNotes.erase(it);
    }
}

}  // namespace

// Stores starts relative to the earliest selected note: 12000 and 18000 become 0 and 6000. With
// nothing valid selected it returns early and the old clipboard survives.
void pianoRollCopy(App& app) {
    PianoRollState& s = app.windows.pianoRoll;
    Clip* clip = pianoRollClip(app);
    if (!clip) return;
    const std::vector<int32_t> sel = clip->validNoteIndices(s.selection);
    if (sel.empty()) return;
    int64_t first = INT64_MAX;
    for (int32_t i : sel) first = std::min(first, clip->notes[size_t(i)].start);
    s.clipboard.clear();
    for (int32_t i : sel) {
        ClipNote n = clip->notes[size_t(i)];
        n.start -= first;
        s.clipboard.push_back(n);
    }
}

void pianoRollPaste(App& app, int64_t playhead) {
    PianoRollState& s = app.windows.pianoRoll;
    Clip* clip = pianoRollClip(app);
    if (!clip || s.clipboard.empty()) return;
    const PianoRollTiming tm = pianoRollTiming(app.project.sampleRate, app.project.bpm, app.project.timeSigNum,
                                               app.project.timeSigDen, s.grid);
    const int64_t at = tm.gridFrames > 0 ? snapDown(playhead, tm.gridFrames) : playhead;
    const int64_t origin = originOf(*clip);
    std::vector<int32_t> added;
    app.edit("Pegar notas", [&](Project&) {
        for (const ClipNote& n : s.clipboard) {
            ClipNote c = n;
            // With the playhead at 14000, a 6000 grid and origin 8000, notes shift by 12000 - 8000
            // = 4000. When the paste point is before the origin they go in from the clip's own
            // zero instead.
            if (at >= origin) c.start = n.start + (at - origin);
            added.push_back(clip->addNote(c));
        }
        growClip(*clip);
        return true;
    });
    s.selection = added;
}

void pianoRollDuplicate(App& app) {
    PianoRollState& s = app.windows.pianoRoll;
    Clip* clip = pianoRollClip(app);
    if (!clip) return;
    const std::vector<int32_t> sel = clip->validNoteIndices(s.selection);
    if (sel.empty()) return;
    const PianoRollTiming tm = pianoRollTiming(app.project.sampleRate, app.project.bpm, app.project.timeSigNum,
                                               app.project.timeSigDen, s.grid);
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (int32_t i : sel) {
        first = std::min(first, clip->notes[size_t(i)].start);
        last = std::max(last, clip->notes[size_t(i)].start + clip->notes[size_t(i)].length);
    }
    int64_t span = last - first;
    // Rounds the distance up to whole grid cells so the copies keep their place against the grid:
    // a selection 7000 frames long on a 6000 grid repeats 12000 later. On the free grid the copy
    // starts right where the selection ends.
    if (tm.gridFrames > 0)
        span = std::max(tm.gridFrames, int64_t(std::ceil(double(span) / double(tm.gridFrames))) * tm.gridFrames);
    std::vector<int32_t> added;
    app.edit("Duplicar notas", [&](Project&) {
        // The copies are gathered before any is added, because addNote changes the list that the
        // indices in sel refer to.
        std::vector<ClipNote> copies;
        for (int32_t i : sel) {
            ClipNote n = clip->notes[size_t(i)];
            n.start += span;
            copies.push_back(n);
        }
        for (const ClipNote& n : copies) added.push_back(clip->addNote(n));
        growClip(*clip);
        return true;
    });
    s.selection = added;
}

// Does nothing on the free grid. Without a valid selection it works on the whole clip.
void pianoRollQuantize(App& app, bool withEnds) {
    PianoRollState& s = app.windows.pianoRoll;
    Clip* clip = pianoRollClip(app);
    if (!clip || clip->notes.empty()) return;
    const PianoRollTiming tm = pianoRollTiming(app.project.sampleRate, app.project.bpm, app.project.timeSigNum,
                                               app.project.timeSigDen, s.grid);
    if (tm.gridFrames <= 0) return;
    std::vector<int32_t> notes = clip->validNoteIndices(s.selection);
    if (notes.empty()) notes = clip->allNoteIndices();
    int32_t n = 0;
    app.edit("Cuantizar notas", [&](Project&) {
        n = clip->quantizeNotes(notes, tm.gridFrames, 1.0f, withEnds);
        return true;
    });
    app.toast(std::to_string(n) + " notas cuantizadas", 0x9CA5B8, 2.0);
}

// Timing is worked out once, so all four steps agree on the grid. gestures runs before wheel, so
// the pointer is read against the zoom and scroll that were in place before this frame's wheel
// movement.
void pianoRollEdit(App& app, const PianoRollInput& in, const PianoRollGeometry& g, PianoRollHover* hover) {
    const PianoRollTiming tm =
        pianoRollTiming(app.project.sampleRate, app.project.bpm, app.project.timeSigNum,
                        app.project.timeSigDen, app.windows.pianoRoll.grid);
    gestures(app, in, g, tm, hover);
    wheel(app, in, g);
    shortcuts(app, in, tm);
    keyboardPiano(app, in, tm);
}

}  // namespace tavro
