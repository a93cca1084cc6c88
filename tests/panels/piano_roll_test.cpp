// The piano roll's decisions on an App built without a window or a sound device: the geometry,
// and the gestures, shortcuts, clipboard, quantising and computer-keyboard piano driven frame by
// frame through the input record the window fills. The canvas here is 1056 x 500 at scale 1, so
// the note area is 1000 pixels wide (x 56 .. 1056) and the rows start at y 18.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app_test_util.h"
#include "engine/render_graph.h"
#include "export/offline_render.h"
#include "panels/piano_roll_rules.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::FreshConfig;

struct PianoRoll : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    std::string trackId, clipId;
    PianoRollGeometry g;

    void SetUp() override {
        app.projectOpen = true;
        app.registerCommands();
        trackId = app.createInstrumentTrack(0);
        clipId = app.newMidiClip(trackId, 0);  // one bar: 96000 frames at 120 bpm, 48 kHz
        ASSERT_FALSE(clipId.empty());
        app.history.undoStack.clear();
        layout();
    }
    void layout() {
        g = pianoRollGeometry(0, 0, 1056, 500, app.windows.pianoRoll.rowHeight, 1.0f);
        if (Clip* c = clip()) pianoRollFitAndScroll(app.windows.pianoRoll, g, *c);
    }
    Clip* clip() { return pianoRollClip(app); }
    PianoRollState& st() { return app.windows.pianoRoll; }
    // The pointer over pitch p at timeline frame f.
    float xOf(double f) const { return pianoRollXOf(f, g, app.windows.pianoRoll); }
    float yOf(int p) const { return pianoRollRowY(p, g, app.windows.pianoRoll.scrollY) + g.row * 0.5f; }
    PianoRollInput at(float x, float y) {
        PianoRollInput in;
        in.mx = x, in.my = y;
        in.canvasHovered = true;
        in.focused = true;
        return in;
    }
    void frame(PianoRollInput in) { pianoRollEdit(app, in, g, nullptr); }
    // Left (or another) button: press at a, moves in steps to b, release there.
    void drag(float ax, float ay, float bx, float by, int button = 0, int steps = 10, bool alt = false) {
        PianoRollInput p = at(ax, ay);
        p.pressed[button] = p.down[button] = true;
        p.alt = alt;
        frame(p);
        for (int i = 1; i <= steps; ++i) {
            PianoRollInput m = at(ax + (bx - ax) * float(i) / float(steps), ay + (by - ay) * float(i) / float(steps));
            m.down[button] = true;
            m.alt = alt;
            frame(m);
        }
        PianoRollInput r = at(bx, by);
        r.released[button] = true;
        r.alt = alt;
        frame(r);
    }
    void key(PianoKey k, bool ctrl = false, bool shift = false) {
        PianoRollInput in = at(-1000, -1000);
        in.canvasHovered = false;
        in.ctrl = ctrl, in.shift = shift;
        in.keyPressed[int(k)] = in.keyRepeat[int(k)] = in.keyDown[int(k)] = true;
        frame(in);
        PianoRollInput up = at(-1000, -1000);
        up.canvasHovered = false;
        frame(up);
    }
    size_t steps() const { return app.history.undoStack.size(); }
};

TEST(PianoRollRules, RulerNumbersStayFortyPixelsApartAtAnyZoom) {
    constexpr double kBar = 96000;  // 4/4 at 120 bpm, 48 kHz
    struct Case {
        double framesPerPixel, bars;
    };
    for (const Case& c : {Case{100, 1}, Case{2400, 1}, Case{2401, 4}, Case{9600, 4}, Case{9601, 16},
                          Case{38400, 16}, Case{38401, 64}})
        EXPECT_EQ(pianoRollRulerBars(kBar, c.framesPerPixel), c.bars) << c.framesPerPixel;
    // A clip of 2^40 frames fitted into 1000 pixels: a few dozen numbers, not millions.
    for (double length : {2.1e11, 1099511627776.0}) {
        const double fpp = length / 1000.0 * 1.05;
        const double every = pianoRollRulerBars(kBar, fpp) * kBar / fpp;  // pixels between numbers
        EXPECT_GE(every, 40.0) << length;
        EXPECT_LT(every, 160.0) << length;
    }
    EXPECT_EQ(pianoRollRulerBars(0.0, 100.0), 1.0);
}

TEST(PianoRollRules, GridLinesOfAFarZoomAreNoneAndNeverMoreThanTheWidthHolds) {
    const PianoRollGeometry g = pianoRollGeometry(0, 0, 1056, 500, 14.0f, 1.0f);
    PianoRollState s;
    s.viewStart = 2.1e11;
    for (double fpp : {2.0, 20000.0, 2.2e8}) {
        s.framesPerPixel = fpp;
        for (double spacing : {750.0, 24000.0, 96000.0}) {
            const std::vector<double> lines = pianoRollGridLines(spacing, g, s);
            EXPECT_LE(double(lines.size()), (g.right - g.left) / 6.0 + 2.0) << fpp << " " << spacing;
            if (spacing / fpp < 6.0) {
                EXPECT_TRUE(lines.empty());
            }
        }
    }
}

TEST(PianoRollRules, NoteCellsDrawOneRunPerStretchOfEqualCells) {
    NoteCells cells;
    cells.reset(10.0f, 20.0f, 2);
    ASSERT_EQ(cells.columns(), 10);
    // A thousand notes over columns 12..14 of row 0, the loudest wins; a sliver marks its column.
    for (int i = 0; i < 1000; ++i) cells.add(0, 12.0f + float(i % 3) * 0.5f, 13.2f + float(i % 3) * 0.5f, uint16_t(1 + i % 50));
    cells.add(1, 15.3f, 15.4f, 7);
    cells.add(1, -100.0f, 5.0f, 9);   // wholly left of the cells
    cells.add(1, 19.5f, 400.0f, 3);   // runs out on the right: cut at the last column
    cells.add(2, 12.0f, 13.0f, 9);    // no such row
    struct Run {
        int row;
        float x0, x1;
        uint16_t value;
        bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    cells.runs([&](int row, float x0, float x1, uint16_t v) { runs.push_back({row, x0, x1, v}); });
    const std::vector<Run> want = {{0, 12, 15, 50}, {1, 15, 16, 7}, {1, 19, 20, 3}};
    EXPECT_EQ(runs, want);
    // A new frame starts empty.
    cells.reset(0.0f, 4.0f, 1);
    int count = 0;
    cells.runs([&](int, float, float, uint16_t) { ++count; });
    EXPECT_EQ(count, 0);
}

TEST_F(PianoRoll, OpeningFitsTheClipAndCentresPitch60) {
    EXPECT_TRUE(st().show) << "a new MIDI clip opens in the piano roll";
    EXPECT_EQ(st().clipId, clipId);
    EXPECT_DOUBLE_EQ(st().framesPerPixel, 100.8);
    EXPECT_DOUBLE_EQ(st().viewStart, 0.0) << "never before frame 0";
    // A clip at 2 s: the view starts 806.4 frames before it.
    app.project.findClip(clipId)->start = 96000;
    st().framesPerPixel = 0;
    layout();
    EXPECT_DOUBLE_EQ(st().viewStart, 96000 - 806.4);
    // The empty clip's rows are centred on pitch 60 (row 67 from the top).
    const float middle = (g.top + g.noteBottom) * 0.5f;
    EXPECT_EQ(pianoRollPitchAt(middle, g, st().scrollY), 60);
}

TEST_F(PianoRoll, WheelZoomAndRowHeightStayInTheirRanges) {
    PianoRollInput in = at(500, 200);
    in.ctrl = true;
    const double under = pianoRollFrameAt(500, g, st());
    in.wheel = 3;
    frame(in);
    EXPECT_NEAR(pianoRollFrameAt(500, g, st()), under, 1e-6) << "the frame under the pointer stays";
    for (int i = 0; i < 200; ++i) frame(in);
    EXPECT_DOUBLE_EQ(st().framesPerPixel, 2.0);
    in.wheel = -3;
    for (int i = 0; i < 400; ++i) frame(in);
    EXPECT_DOUBLE_EQ(st().framesPerPixel, 20000.0);
    PianoRollInput alt = at(500, 200);
    alt.alt = true;
    alt.wheel = 10;
    for (int i = 0; i < 20; ++i) frame(alt);
    EXPECT_FLOAT_EQ(st().rowHeight, 40.0f);
    alt.wheel = -10;
    for (int i = 0; i < 20; ++i) frame(alt);
    EXPECT_FLOAT_EQ(st().rowHeight, 6.0f);
}

TEST_F(PianoRoll, ADragOnEmptySpaceAddsOneNoteOneUndoRemoves) {
    drag(xOf(12000) + 1, yOf(64), xOf(12000) + 41, yOf(64));
    ASSERT_EQ(clip()->notes.size(), 1u);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Anadir nota");
    EXPECT_EQ(clip()->notes[0].pitch, 64);
    EXPECT_EQ(st().selection, std::vector<int32_t>{0});
    app.undo();
    EXPECT_TRUE(app.project.findClip(clipId)->notes.empty());
}

TEST_F(PianoRoll, AGestureInsideAnAssistantPlansOpenGroupBelongsToThePlansStep) {
    // The plan's own checkpoint, then its group: the drag adds no step, and one undo removes both.
    app.checkpoint("Plan");
    app.undoGroupDepth = 1;
    drag(xOf(12000) + 1, yOf(64), xOf(12000) + 41, yOf(64));
    app.undoGroupDepth = 0;
    ASSERT_EQ(clip()->notes.size(), 1u);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Plan");
    app.undo();
    EXPECT_TRUE(clip()->notes.empty());
    EXPECT_EQ(steps(), 0u);
}

TEST_F(PianoRoll, AClickThatOnlySelectsOrMovesUnder3PixelsAddsNoStep) {
    clip()->addNote({12000, 6000, 60, 100});
    drag(xOf(12000) + 20, yOf(60), xOf(12000) + 22, yOf(60) + 2);
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(clip()->notes[0].start, 12000);
    EXPECT_EQ(st().selection, std::vector<int32_t>{0});
    // Right click on empty space erases nothing.
    drag(xOf(60000), yOf(40), xOf(60000), yOf(40), 1, 1);
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(clip()->notes.size(), 1u);
}

TEST_F(PianoRoll, AMoveSnapsToTheNearestGridLineUnlessAltAndNeverDrifts) {
    clip()->addNote({0, 3000, 60, 100});
    st().grid = 2;  // 1/16: 6000 frames
    const float x = xOf(0) + 10, y = yOf(60);
    // A delta that puts the start on 8999 snaps to 6000, on 9000 to 12000.
    const auto moveBy = [&](int64_t frames, bool alt) {
        const float dx = float(double(frames) / st().framesPerPixel);
        drag(x, y, x + dx, y, 0, 20, alt);
    };
    moveBy(8999, false);
    EXPECT_EQ(clip()->notes[0].start, 6000);
    app.undo();
    moveBy(9000, false);
    EXPECT_EQ(clip()->notes[0].start, 12000);
    app.undo();
    moveBy(8999, true);
    EXPECT_NEAR(double(clip()->notes[0].start), 8999.0, st().framesPerPixel) << "Alt leaves it where the pointer puts it";
    EXPECT_EQ(steps(), 1u);
    app.undo();
    // A long drag back and forth re-applies the whole delta each frame: no drift.
    PianoRollInput p = at(x, y);
    p.pressed[0] = p.down[0] = true;
    p.alt = true;
    frame(p);
    for (int i = 0; i < 200; ++i) {
        PianoRollInput m = at(x + float(i % 7) * 13.0f, y);
        m.down[0] = m.alt = true;
        frame(m);
    }
    PianoRollInput back = at(x, y);
    back.down[0] = back.alt = true;
    frame(back);
    back.down[0] = false, back.released[0] = true;
    frame(back);
    EXPECT_EQ(clip()->notes[0].start, 0);
}

TEST_F(PianoRoll, ResizeStopsAt16FramesAndPitchMovesStopAtTheEdges) {
    clip()->addNote({12000, 12000, 100, 100});
    clip()->addNote({12000, 12000, 120, 100});
    st().scrollY = -1;
    layout();
    st().selection = {0, 1};
    // Resize from the handle of note 0 far to the left, free of the grid.
    const float handle = xOf(24000) - 3;
    drag(handle, yOf(100), handle - 600, yOf(100), 0, 10, true);
    EXPECT_EQ(clip()->notes[0].length, 16);
    EXPECT_EQ(app.history.undoLabel(), "Cambiar duracion");
    app.undo();
    // Dragging up by 20 rows moves the pair only as far as 127 allows.
    st().selection = {0, 1};
    drag(xOf(15000), yOf(100), xOf(15000), yOf(100) - 20 * g.row, 0, 10, true);
    EXPECT_EQ(clip()->notes[1].pitch, 127);
    EXPECT_EQ(clip()->notes[0].pitch, 107);
}

TEST_F(PianoRoll, RectangleSelectionEraseSweepVelocityStripAndPan) {
    for (int i = 0; i < 4; ++i) clip()->addNote({int64_t(i) * 12000, 6000, 60 + i, 100});
    // Shift-drag a rectangle over the first two notes.
    PianoRollInput p = at(xOf(0) + 2, yOf(58));
    p.pressed[0] = p.down[0] = p.shift = true;
    frame(p);
    PianoRollInput m = at(xOf(18000), yOf(62));
    m.down[0] = m.shift = true;
    frame(m);
    m.down[0] = false, m.released[0] = true;
    frame(m);
    EXPECT_EQ(st().selection, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(steps(), 0u);
    // Velocity lane over note 0 and 1 (the selection): one step.
    const float lx = xOf(0);
    drag(lx, g.laneTop + 10, lx, g.bottom - 10, 0, 4);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Velocidad");
    EXPECT_LT(clip()->notes[0].velocity, 20);
    EXPECT_EQ(clip()->notes[2].velocity, 100);
    // A right-button sweep erases the notes it passes, in one step.
    PianoRollInput e = at(xOf(24000) + 5, yOf(62));
    e.pressed[1] = e.down[1] = true;
    frame(e);
    PianoRollInput e2 = at(xOf(36000) + 5, yOf(63));
    e2.down[1] = true;
    frame(e2);
    e2.down[1] = false, e2.released[1] = true;
    frame(e2);
    EXPECT_EQ(clip()->notes.size(), 2u);
    EXPECT_EQ(steps(), 2u);
    EXPECT_EQ(app.history.undoLabel(), "Borrar notas");
    // The keyboard strip sounds the pitch under the pointer while it is held.
    PianoRollInput k = at(20, yOf(72));
    k.pressed[0] = k.down[0] = true;
    frame(k);
    EXPECT_EQ(st().mouseNote, 72);
    k.pressed[0] = false;
    k.my = yOf(74);
    frame(k);
    EXPECT_EQ(st().mouseNote, 74);
    k.down[0] = false, k.released[0] = true;
    frame(k);
    EXPECT_EQ(st().mouseNote, -1);
    // The middle button pans.
    const double start = st().viewStart = 10000;
    drag(500, 200, 400, 250, 2, 2);
    EXPECT_NEAR(st().viewStart, start + 100 * st().framesPerPixel, 1e-6);
}

TEST_F(PianoRoll, ShortcutsEditTheSelectionOneStepEach) {
    clip()->addNote({6000, 6000, 60, 100});
    clip()->addNote({12000, 1000, 64, 100});
    key(PianoKey::A, true);
    EXPECT_EQ(st().selection, (std::vector<int32_t>{0, 1}));
    key(PianoKey::Up);
    EXPECT_EQ(clip()->notes[0].pitch, 61);
    key(PianoKey::Down, false, true);
    EXPECT_EQ(clip()->notes[0].pitch, 49);
    key(PianoKey::Right);
    EXPECT_EQ(clip()->notes[0].start, 12000);
    key(PianoKey::Left);
    EXPECT_EQ(clip()->notes[0].start, 6000);
    EXPECT_EQ(steps(), 4u);
    EXPECT_EQ(app.history.undoLabel(), "Mover notas");
    // Duplicate: the two notes span 7000 frames, the copies go 12000 later on a 6000 grid.
    key(PianoKey::D, true);
    ASSERT_EQ(clip()->notes.size(), 4u);
    EXPECT_EQ(clip()->notes[2].start, 18000);
    EXPECT_EQ(clip()->notes[3].start, 24000);
    EXPECT_EQ(app.history.undoLabel(), "Duplicar notas");
    // Copy and paste at the playhead snapped down to the grid.
    st().selection = {0, 1};
    key(PianoKey::C, true);
    PianoRollInput v = at(-1000, -1000);
    v.canvasHovered = false;
    v.ctrl = true;
    v.playhead = 50999;
    v.keyPressed[int(PianoKey::V)] = v.keyDown[int(PianoKey::V)] = true;
    frame(v);
    ASSERT_EQ(clip()->notes.size(), 6u);
    EXPECT_EQ(clip()->notes[4].start, 48000);
    EXPECT_EQ(clip()->notes[5].start, 54000);
    EXPECT_EQ(app.history.undoLabel(), "Pegar notas");
    // Ctrl+X cuts, Delete deletes, Escape clears.
    st().selection = {5};
    key(PianoKey::X, true);
    EXPECT_EQ(clip()->notes.size(), 5u);
    EXPECT_EQ(app.history.undoLabel(), "Cortar notas");
    st().selection = {4};
    key(PianoKey::Delete);
    EXPECT_EQ(clip()->notes.size(), 4u);
    st().selection = {0};
    key(PianoKey::Escape);
    EXPECT_TRUE(st().selection.empty());
    // Shortcuts wait while a text field takes the keys or the window has no focus.
    PianoRollInput typing = at(-1000, -1000);
    typing.canvasHovered = false;
    typing.ctrl = true;
    typing.textInput = true;
    typing.keyPressed[int(PianoKey::A)] = true;
    frame(typing);
    EXPECT_TRUE(st().selection.empty());
}

TEST_F(PianoRoll, PasteBeforeTheOriginKeepsRelativePositions) {
    Clip* c = clip();
    c->start = 96000;
    c->addNote({3000, 1000, 60, 100});
    c->addNote({5000, 1000, 62, 100});
    st().selection = {0, 1};
    pianoRollCopy(app);
    pianoRollPaste(app, 1000);
    ASSERT_EQ(clip()->notes.size(), 4u);
    EXPECT_EQ(clip()->notes[2].start, 0);
    EXPECT_EQ(clip()->notes[3].start, 2000);
}

TEST_F(PianoRoll, QuantiseToastsTheCountEvenWhenNothingMoves) {
    clip()->addNote({6100, 1000, 60, 100});
    clip()->addNote({11900, 1000, 62, 100});
    key(PianoKey::Q, false, true);
    EXPECT_EQ(clip()->notes[0].start, 6000);
    EXPECT_EQ(clip()->notes[1].start, 12000);
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "2 notas cuantizadas");
    EXPECT_EQ(st().heldNotes.count(pianoRollKeyPitch(12, 3)), 0u) << "Shift+Q does not play Q's pitch";
    key(PianoKey::Q, false, true);
    EXPECT_EQ(app.toasts.back().text, "0 notas cuantizadas");
    EXPECT_EQ(app.toasts.back().colour, 0x9CA5B8u);
    st().grid = 7;  // free: nothing to quantise to
    const size_t before = steps();
    pianoRollQuantize(app, false);
    EXPECT_EQ(steps(), before);
}

TEST_F(PianoRoll, TheKeyboardPianoMapsOctavesAndReleasesOnOctaveChange) {
    EXPECT_EQ(pianoRollKeyPitch(0, 3), 48);
    EXPECT_EQ(pianoRollKeyPitch(12, 3), 60);
    EXPECT_EQ(pianoRollKeyPitch(24, 3), 72);
    EXPECT_EQ(pianoRollKeyPitch(24, 8), 127);
    // Z held, then Page Up: 48 released, 60 not sounded until Z is pressed again.
    PianoRollInput z = at(-1000, -1000);
    z.canvasHovered = false;
    z.keyPressed[int(PianoKey::Z)] = z.keyDown[int(PianoKey::Z)] = true;
    frame(z);
    EXPECT_EQ(st().heldNotes.count(48), 1u);
    PianoRollInput up = z;
    up.keyPressed[int(PianoKey::Z)] = false;
    up.keyPressed[int(PianoKey::PageUp)] = true;
    frame(up);
    EXPECT_EQ(st().octave, 4);
    EXPECT_TRUE(st().heldNotes.empty());
    // Ctrl+C copies and does not play C's pitch.
    PianoRollInput c = at(-1000, -1000);
    c.canvasHovered = false;
    c.ctrl = true;
    c.keyPressed[int(PianoKey::C)] = c.keyDown[int(PianoKey::C)] = true;
    frame(c);
    EXPECT_TRUE(st().heldNotes.empty());
}

TEST_F(PianoRoll, NotesPlayedWhilePlayingAreRecordedAtTheirRelease) {
    st().recordNotes = true;
    PianoRollInput in = at(-1000, -1000);
    in.canvasHovered = false;
    in.playing = true;
    in.playhead = 24000;
    in.keyPressed[int(PianoKey::Z)] = in.keyDown[int(PianoKey::Z)] = true;
    frame(in);
    in.keyPressed[int(PianoKey::Z)] = false;
    in.playhead = 36000;
    frame(in);
    in.keyDown[int(PianoKey::Z)] = false;
    in.playhead = 40000;
    frame(in);
    ASSERT_EQ(clip()->notes.size(), 1u);
    EXPECT_EQ(clip()->notes[0].start, 24000);
    EXPECT_EQ(clip()->notes[0].length, 16000);
    EXPECT_EQ(clip()->notes[0].pitch, 48);
    EXPECT_EQ(app.history.undoLabel(), "Grabar nota");
    EXPECT_EQ(steps(), 1u);
    {
        // An offline render of the project hears the recorded note where it was played.
        MeterSlotMap slots;
        const auto graph = buildRenderGraph(app.project, app.media, slots, nullptr, nullptr);
        const auto out = renderRange(*graph, 0, 48000, nullptr);
        ASSERT_TRUE(out);
        const auto peakIn = [&](int64_t a, int64_t b) {
            float m = 0.0f;
            for (int64_t i = a; i < b; ++i) m = std::max(m, std::fabs(out->channels[0][size_t(i)]));
            return m;
        };
        EXPECT_LT(peakIn(0, 23000), 1e-6f);
        EXPECT_GT(peakIn(26000, 38000), 0.01f);
    }
    // No advance between press and release: one step long.
    in.keyPressed[int(PianoKey::X)] = in.keyDown[int(PianoKey::X)] = true;
    frame(in);
    in.keyPressed[int(PianoKey::X)] = in.keyDown[int(PianoKey::X)] = false;
    frame(in);
    EXPECT_EQ(clip()->notes.back().length, 6000);
    // Focus lost while held: recorded up to that frame; past the clip's end the clip grows.
    in.playhead = 90000;
    in.keyPressed[int(PianoKey::C)] = in.keyDown[int(PianoKey::C)] = true;
    frame(in);
    in.keyPressed[int(PianoKey::C)] = false;
    in.focused = false;
    in.playhead = 120000;
    frame(in);
    EXPECT_EQ(clip()->notes.back().length, 30000);
    EXPECT_GE(clip()->length, 120000);
    // A press while stopped records nothing, even if playback starts before the release.
    const size_t notes = clip()->notes.size();
    PianoRollInput stopped = at(-1000, -1000);
    stopped.canvasHovered = false;
    stopped.keyPressed[int(PianoKey::V)] = stopped.keyDown[int(PianoKey::V)] = true;
    frame(stopped);
    stopped.keyPressed[int(PianoKey::V)] = false;
    stopped.playing = true;
    stopped.playhead = 1000;
    frame(stopped);
    stopped.keyDown[int(PianoKey::V)] = false;
    stopped.playhead = 9000;
    frame(stopped);
    EXPECT_EQ(clip()->notes.size(), notes);
}

TEST_F(PianoRoll, TheWaysInOpenTheRightClip) {
    // An audio clip only shows the window.
    auto item = test::addMedia(app.media, "m1", {test::sine(48000, 440.0)});
    Track* audio = app.project.addTrack("Voz", TrackRole::LeadVocal);
    const std::string audioClip = app.project.addMediaClip(audio->id, *item, 0);
    st().show = false;
    app.activeClipId = audioClip;
    std::string result;
    EXPECT_TRUE(app.runCommand("view.pianoroll", result));
    EXPECT_EQ(result, "Piano roll");
    EXPECT_TRUE(st().show);
    EXPECT_EQ(st().clipId, clipId);
    // A second MIDI clip, made active and opened by the command.
    const std::string second = app.newMidiClip(trackId, 96000 * 2);
    EXPECT_EQ(st().clipId, second);
    app.activeClipId = clipId;
    EXPECT_TRUE(app.runCommand("view.pianoroll", result));
    EXPECT_EQ(st().clipId, clipId);
    EXPECT_DOUBLE_EQ(st().framesPerPixel, 0.0) << "another clip starts fitted";
}

}  // namespace
}  // namespace tavro
