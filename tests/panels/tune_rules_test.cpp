// The window-free decisions of the TAVRO TUNE and Restore windows, as tables of cases: note
// drags and arrow keys, the ruler's ticks, fitting and zooming the view, the hit test, the
// notes a button acts on, note names with cents, the loop region as a noise profile, the
// render percentage, the report line, the main button and the A/B wait for a first render.
#include <gtest/gtest.h>

#include <memory>

#include "panels/tune_rules.h"

namespace tavro {
namespace {

pitch::NoteSegment note(int32_t first, int32_t last, float detected, float target) {
    return pitch::NoteSegment{first, last, detected, target};
}

TEST(TuneRules, DragTargets) {
    const float pps = 20.0f;
    struct Row {
        const char* name;
        float start, semitonesUp;
        bool alt;
        float expected;
    } rows[] = {
        {"2.4 up snaps to the nearest semitone", 60.3f, 2.4f, false, 63.0f},
        {"2.4 up with Alt is free", 60.3f, 2.4f, true, 62.7f},
        {"down 1.6 snaps", 60.0f, -1.6f, false, 58.0f},
        {"no travel keeps a whole target", 57.0f, 0.0f, false, 57.0f},
        {"held at the top", 100.0f, 20.0f, false, 108.0f},
        {"held at the top with Alt", 107.5f, 3.3f, true, 108.0f},
        {"held at the bottom", 30.0f, -12.0f, false, 24.0f},
        {"held at the bottom with Alt", 25.0f, -1.7f, true, 24.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Up on screen is a negative y travel.
        EXPECT_NEAR(tuneDragTarget(r.start, -r.semitonesUp * pps, pps, r.alt), r.expected, 1e-4f);
    }
}

TEST(TuneRules, ArrowKeyTargets) {
    struct Row {
        float target;
        int direction;
        bool alt;
        float expected;
    } rows[] = {
        {60.0f, +1, false, 61.0f}, {60.0f, -1, false, 59.0f},   {60.0f, +1, true, 60.1f},
        {60.0f, -1, true, 59.9f},  {108.0f, +1, false, 108.0f}, {24.05f, -1, true, 24.0f},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(tuneNudgeTarget(r.target, r.direction, r.alt), r.expected, 1e-4f) << r.target;
}

TEST(TuneRules, TickStepsKeepSeventyPixelsAndTheirLabels) {
    struct Row {
        double secondsPerPixel;
        float scale;
        double step;
    } rows[] = {
        {0.001, 1.0f, 0.1},    // 100 px per 0.1 s
        {0.002, 1.0f, 0.25},   // 0.1 s would be 50 px
        {0.0035, 1.0f, 0.25},  // 71 px
        {0.004, 1.0f, 0.5},    // 0.25 s would be 62.5 px
        {0.02, 1.0f, 2.0},     // 1 s is 50 px, 2 s 100 px
        {0.02, 2.0f, 5.0},     // twice the spacing at scale 2
        {0.5, 1.0f, 60.0},     // 30 s is 60 px: the last step
    };
    for (const Row& r : rows) {
        const double step = tuneTickStep(r.secondsPerPixel, r.scale);
        EXPECT_DOUBLE_EQ(step, r.step) << r.secondsPerPixel << " x" << r.scale;
        EXPECT_GE(step / r.secondsPerPixel, 70.0 * r.scale - 1e-9);
    }
    EXPECT_EQ(tuneTickLabel(0.75, 0.25), "0.75 s");
    EXPECT_EQ(tuneTickLabel(1.5, 0.5), "1.50 s");
    EXPECT_EQ(tuneTickLabel(4.0, 2.0), "4 s");
    EXPECT_EQ(tuneTickLabel(60.0, 60.0), "60 s");
}

TEST(TuneRules, FittingTheView) {
    TuneGeometry g;
    g.width = 800.0f;
    g.height = 280.0f;
    // Nothing voiced and no note: centre 60, span 28 rows.
    pitch::Track silent;
    silent.midi.assign(100, 0.0f);
    tuneFitView(g, &silent, {}, 4.0, 1.0f);
    EXPECT_FLOAT_EQ(g.pixelsPerSemitone, 10.0f);
    EXPECT_FLOAT_EQ(g.topPitch, 74.0f);
    EXPECT_FLOAT_EQ(g.topPitch - g.height / g.pixelsPerSemitone, 46.0f);
    EXPECT_DOUBLE_EQ(g.secondsPerPixel, 4.0 / 800.0);
    EXPECT_DOUBLE_EQ(g.viewStart, 0.0);

    // Sung 57..59 and a note aimed at 62: at least twelve rows around 59.5.
    pitch::Track sung;
    sung.midi = {0.0f, 57.0f, 58.0f, 59.0f, 0.0f};
    g.viewStart = 3.0;
    tuneFitView(g, &sung, {note(1, 3, 58.0f, 62.0f)}, 4.0, 1.0f);
    EXPECT_FLOAT_EQ(g.pixelsPerSemitone, 280.0f / 12.0f);
    EXPECT_FLOAT_EQ(g.topPitch, 59.5f + 6.0f);
    EXPECT_DOUBLE_EQ(g.viewStart, 0.0);

    // A wide range: the rows are never thinner than 6 px (times the scale).
    sung.midi = {30.0f, 100.0f};
    tuneFitView(g, &sung, {}, 0.001, 1.0f);
    EXPECT_FLOAT_EQ(g.pixelsPerSemitone, 6.0f);
    EXPECT_DOUBLE_EQ(g.secondsPerPixel, 0.0001);
    // A null track with no note is the empty case.
    tuneFitView(g, nullptr, {}, 4.0, 1.0f);
    EXPECT_FLOAT_EQ(g.topPitch, 74.0f);
}

TEST(TuneRules, ZoomKeepsTheTimeUnderThePointerAndTheViewIsHeld) {
    TuneGeometry g;
    g.left = 100.0f;
    g.width = 1000.0f;
    g.secondsPerPixel = 0.01;
    g.viewStart = 2.0;
    const float x = 600.0f;
    const double under = g.timeAt(x);
    tuneZoom(g, 1.0f, x, 180.0);
    EXPECT_NEAR(g.secondsPerPixel, 0.0085, 1e-12);
    EXPECT_NEAR(g.timeAt(x), under, 1e-9);
    // Zooming out stops at a hundredth of the duration per pixel.
    for (int i = 0; i < 100; ++i) tuneZoom(g, -1.0f, x, 180.0);
    EXPECT_DOUBLE_EQ(g.secondsPerPixel, 1.8);
    // And in at 0.0001.
    for (int i = 0; i < 200; ++i) tuneZoom(g, 1.0f, x, 180.0);
    EXPECT_DOUBLE_EQ(g.secondsPerPixel, 0.0001);

    g.secondsPerPixel = 0.01;
    g.viewStart = -5.0;
    g.topPitch = 120.0f;
    tuneClampView(g, 20.0);
    EXPECT_DOUBLE_EQ(g.viewStart, 0.0);
    EXPECT_FLOAT_EQ(g.topPitch, 110.0f);
    g.viewStart = 50.0;
    g.topPitch = 10.0f;
    tuneClampView(g, 20.0);
    EXPECT_DOUBLE_EQ(g.viewStart, 10.0);  // 20 s less the 10 s shown
    EXPECT_FLOAT_EQ(g.topPitch, 30.0f);
    tuneClampView(g, 5.0);  // shorter than the view: from the start
    EXPECT_DOUBLE_EQ(g.viewStart, 0.0);
}

TEST(TuneRules, HitTest) {
    TuneGeometry g;
    g.left = 0.0f;
    g.top = 0.0f;
    g.width = 1000.0f;
    g.height = 500.0f;
    g.viewStart = 0.0;
    g.secondsPerPixel = 0.001;  // a hop of 5 ms is 5 px
    g.hopSeconds = 0.005;
    g.topPitch = 70.0f;
    g.pixelsPerSemitone = 20.0f;
    const std::vector<pitch::NoteSegment> notes = {
        note(10, 50, 60.3f, 62.0f),    // x 47.5..252.5, block y 151.6..168.4, detected 186..202
        note(40, 80, 60.0f, 60.0f),    // x 197.5..402.5, block y 191.6..208.4
        note(-1, 5, 60.0f, 60.0f),     // a first hop before the track: never drawn
        note(190, 250, 60.0f, 60.0f),  // past the track's 200 hops
    };
    struct Row {
        const char* name;
        float x, y;
        int expected;
    } rows[] = {
        {"on the first note's block", 100.0f, 160.0f, 0},
        {"on the first note's detected band", 100.0f, 190.0f, 0},
        {"between block and band", 100.0f, 175.0f, -1},
        {"left of every note", 20.0f, 150.0f, -1},
        {"both notes qualify: the last wins", 220.0f, 200.0f, 1},
        {"only the first note's block", 220.0f, 160.0f, 0},
        {"a note outside the track", 10.0f, 200.0f, -1},
        {"a note past the track", 1000.0f, 200.0f, -1},
    };
    for (const Row& r : rows) EXPECT_EQ(tuneHitNote(g, notes, 200, r.x, r.y), r.expected) << r.name;
    // A note scrolled wholly out of the area is neither drawn nor hit.
    g.viewStart = 1.0;
    EXPECT_FALSE(tuneNoteDrawn(g, notes[0], 200));
    EXPECT_EQ(tuneHitNote(g, notes, 200, 0.0f, 150.0f), -1);
}

TEST(TuneRules, ChosenNotes) {
    TuneState tune;
    ClipTune edit;
    edit.notes.assign(4, note(0, 1, 60.0f, 60.0f));
    struct Row {
        const char* name;
        std::set<int32_t> selection;
        std::vector<int32_t> expected;
    } rows[] = {
        {"none selected: all", {}, {0, 1, 2, 3}},
        {"two selected: those two, ascending", {3, 1}, {1, 3}},
        {"indices past the notes are left out", {2, 7, -1}, {2}},
        {"only stale indices: nothing", {9}, {}},
    };
    for (const Row& r : rows) {
        tune.selection = r.selection;
        EXPECT_EQ(tuneChosenNotes(tune, edit), r.expected) << r.name;
    }
    tune.selection.clear();
    EXPECT_TRUE(tuneChosenNotes(tune, ClipTune{}).empty());
}

TEST(TuneRules, NoteWithCents) {
    struct Row {
        float pitch;
        const char* expected;
    } rows[] = {
        {69.0f, "La4 +0 cents"},  {69.12f, "La4 +12 cents"}, {68.7f, "La4 -30 cents"},
        {60.3f, "Do4 +30 cents"}, {58.4f, "La#3 +40 cents"}, {61.96f, "Re4 -4 cents"},
    };
    for (const Row& r : rows) EXPECT_EQ(noteWithCents(r.pitch), r.expected) << r.pitch;
}

TEST(TuneRules, LoopProfileNeedsAFifthOfASecondOverTheClip) {
    const int32_t sr = 48000;  // sr / 5 = 9600 frames
    struct Row {
        const char* name;
        int64_t loopStart, loopEnd;
        bool usable;
        int64_t first, length;
    } rows[] = {
        {"inside the clip", 150000, 200000, true, 150000, 50000},
        {"exactly sr / 5 over the clip's start", 90400, 109600, true, 100000, 9600},
        {"one frame short", 90400, 109599, false, 100000, 9599},
        {"over the clip's end", 290000, 400000, true, 290000, 10000},
        {"outside the clip", 0, 90000, false, 0, 0},
        {"loop start after its end", 200000, 150000, false, 0, 0},
        {"loop start equal to its end", 150000, 150000, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const LoopOverlap o = restoreLoopOverlap(r.loopStart, r.loopEnd, 100000, 200000, sr);
        EXPECT_EQ(o.usable, r.usable);
        EXPECT_EQ(o.first, r.first);
        EXPECT_EQ(o.length, r.length);
    }
    // sr / 5 is integer division.
    EXPECT_TRUE(restoreLoopOverlap(0, 8820, 0, 100000, 44104).usable);
    EXPECT_FALSE(restoreLoopOverlap(0, 8819, 0, 100000, 44104).usable);
}

TEST(TuneRules, RenderPercentIsTruncated) {
    struct Row {
        float progress;
        int percent;
    } rows[] = {{0.999f, 99}, {0.0f, 0}, {0.5f, 50}, {0.019f, 1}, {1.0f, 100}, {-0.2f, 0}, {1.7f, 100}};
    for (const Row& r : rows) EXPECT_EQ(renderPercent(r.progress), r.percent) << r.progress;
}

TEST(TuneRules, ReportLine) {
    restore::Report report;
    report.clicks = 12;
    report.clippedRuns = 3;
    report.clippedSamples = 4800;
    ClipRestore s;
    struct Row {
        const char* name;
        bool noise, clicks, declip;
        float noiseDb;
        int32_t humHz;
        const char* expected;
    } rows[] = {
        {"clicks only", false, true, false, 12.0f, 0, "Ultimo calculo: 12 clics reparados."},
        {"all stages", true, true, true, 18.7f, 50,
         "Ultimo calculo: 12 clics reparados. 3 tramos recortados (100 ms). Ruido reducido hasta 18 dB. "
         "Zumbido de 50 Hz."},
        {"hum only", false, false, false, 12.0f, 60, "Ultimo calculo: Zumbido de 60 Hz."},
        {"noise and declip", true, false, true, 12.0f, 0,
         "Ultimo calculo: 3 tramos recortados (100 ms). Ruido reducido hasta 12 dB."},
    };
    for (const Row& r : rows) {
        s.noise = r.noise;
        s.clicks = r.clicks;
        s.declip = r.declip;
        s.noiseDb = r.noiseDb;
        s.humHz = r.humHz;
        EXPECT_EQ(restoreReportLine(s, report, 48000), r.expected) << r.name;
    }
    report.clippedSamples = 4799;  // 99.98 ms: whole milliseconds, truncated
    s = ClipRestore{};
    s.declip = true;
    EXPECT_EQ(restoreReportLine(s, report, 48000), "Ultimo calculo: 3 tramos recortados (99 ms).");
}

TEST(TuneRules, MainRestoreButton) {
    Clip clip;
    clip.mediaId = "m1";
    ClipRestore edit;
    EXPECT_FALSE(restoreApplyEnabled(clip, edit)) << "no stage on";
    edit.clicks = true;
    edit.declip = true;
    EXPECT_TRUE(restoreApplyEnabled(clip, edit)) << "a first restoration";

    // A restored clip: the same settings (the working copy carries no source) disable it.
    clip.restore = edit;
    clip.restore.source = "m1";
    clip.restore.restored = restore::cacheKey(clip.restore);
    EXPECT_FALSE(restoreApplyEnabled(clip, edit));
    ClipRestore moved = edit;
    moved.clickSensitivity = 2.0f;
    EXPECT_TRUE(restoreApplyEnabled(clip, moved));
    moved.clickSensitivity = 1.0f;  // and back
    EXPECT_FALSE(restoreApplyEnabled(clip, moved));
    // A stage switched off and on with the same values, and the A/B state, change nothing.
    moved.clicks = false;
    EXPECT_TRUE(restoreApplyEnabled(clip, moved));
    moved.clicks = true;
    moved.active = false;
    EXPECT_FALSE(restoreApplyEnabled(clip, moved));
    moved.humHz = 50;
    EXPECT_TRUE(restoreApplyEnabled(clip, moved));
}

TEST(TuneRules, HumItems) {
    struct Row {
        int32_t hz;
        int item;
    } rows[] = {{0, 0}, {50, 1}, {60, 2}, {55, 0}, {-1, 0}};
    for (const Row& r : rows) EXPECT_EQ(restoreHumItem(r.hz), r.item) << r.hz;
    EXPECT_EQ(restoreHumHz(0), 0);
    EXPECT_EQ(restoreHumHz(1), 50);
    EXPECT_EQ(restoreHumHz(2), 60);
}

TEST(TuneRules, FirstRenderPending) {
    MediaPool pool;
    pool["m1"] = std::make_shared<MediaItem>();
    pool["empty"] = nullptr;
    EXPECT_FALSE(firstRenderPending(pool, "m1"));
    EXPECT_TRUE(firstRenderPending(pool, "tune-0123456789abcdef"));
    EXPECT_TRUE(firstRenderPending(pool, "empty"));
    EXPECT_TRUE(firstRenderPending(pool, ""));
}

}  // namespace
}  // namespace tavro
