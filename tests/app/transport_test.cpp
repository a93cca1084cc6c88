// Snapping, the position text, the transport driven through the real engine (the test runs the
// audio callback), the loop switch and the nudge, on an App built without a window or a device.
#include <gtest/gtest.h>

#include <vector>

#include "app_test_util.h"
#include "imgui.h"

namespace tavro {
namespace {

using test::FreshConfig;

// The configuration is declared first, so it is in place when the App is built and remains until
// the App is gone. startup() is not called: the engine moves only when a test runs callbacks().
struct TransportFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};

    // Periods of the audio thread, run by the test.
    void callbacks(int64_t frames, int period = 512) {
        // Two floats per frame, reused for each period. The loop runs whole periods, so the count
        // is rounded up: 48000 frames at 512 are 94 periods, or 48128 frames. Tests that need an
        // exact position choose a period that divides the count.
        std::vector<float> out(size_t(2 * period));
        for (int64_t done = 0; done < frames; done += period) app.engine.process(out.data(), nullptr, period);
    }
    // The values go straight into the project with no check, which lets the rows try a tempo or a
    // sample rate of zero.
    void metre(int rate, double bpm, int num, int den) {
        app.project.sampleRate = rate;
        app.project.bpm = bpm;
        app.project.timeSigNum = num;
        app.project.timeSigDen = den;
    }
    // An audio track with one clip of `frames` frames of sine starting at `start`.
    std::string addClip(int64_t start, int64_t frames = 48000) {
        // The name comes from the number of media items, so each call adds an item of its own. The
        // track is made only on the first call; later clips join the front track.
        const std::string name = "m" + std::to_string(app.media.size());
        auto item = test::addMedia(app.media, name, {test::sine(frames, 440.0)});
        Track* t = app.project.tracks.empty() ? app.project.addTrack("Voz", TrackRole::LeadVocal)
                                              : &app.project.tracks.front();
        return app.project.addMediaClip(t->id, *item, start);
    }
};

TEST(SnapModeNames, AreTheTableNamesAndEmptyOutsideIt) {
    const char* names[] = {"Libre", "Compas",   "Negra",   "Corchea", "Semicorchea",
                           "Fusa",  "Tresillo", "Segundo", "10 ms",   "Muestra"};
    // The table has exactly ten entries, 0 to 9. EXPECT_STREQ tells an empty string from a null
    // pointer, so the two calls after the loop demand a real empty string.
    for (int m = 0; m < 10; ++m) EXPECT_STREQ(snapModeName(m), names[m]) << m;
    EXPECT_STREQ(snapModeName(-1), "");
    EXPECT_STREQ(snapModeName(10), "");
}

TEST_F(TransportFixture, GridStepRoundsEachModeToWholeFrames) {
    struct Row {
        int rate;
        double bpm;
        int mode;
        int64_t step;
    };
    // 44100 Hz at 130: Q = 20353.846..., so every musical step has a fraction; at 140 the
    // sixty-fourth-note-like "Fusa" step is exactly 2362.5 and rounds away from zero.
    const Row rows[] = {
        {44100, 130, 0, 1},    {44100, 130, 1, 81415}, {44100, 130, 2, 20354}, {44100, 130, 3, 10177},
        {44100, 130, 4, 5088}, {44100, 130, 5, 2544},  {44100, 130, 6, 6785},  {44100, 130, 7, 44100},
        {44100, 130, 8, 441},  {44100, 130, 9, 1},     {44100, 130, 10, 1},    {44100, 130, -1, 1},
        {44100, 140, 5, 2363}, {44150, 140, 8, 441},   {48000, 0, 2, 24000},   {48000, -3, 1, 96000},
    };
    // A bar is rounded once, from the exact value: 4 x 20353.846 = 81415.38 gives 81415, while
    // four rounded quarters would give 81416. The 10 ms step drops its fraction instead, as 441.5
    // frames at 44150 Hz become 441. A tempo of 0 or below counts as 120, and a mode outside the
    // table steps by one frame.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.bpm) + ", mode " +
                     std::to_string(r.mode));
        metre(r.rate, r.bpm, 4, 4);
        app.snapMode = r.mode;
        EXPECT_EQ(app.gridStep(), r.step);
    }
}

TEST_F(TransportFixture, SnapLandsOnTheExactGrid) {
    struct Row {
        int num, den, mode;
        int64_t pos, expected;
    };
    // A position goes to the nearest grid line, and one exactly halfway goes up: with a step of
    // 8000, 100000 is 12.5 steps and lands on 13 x 8000 = 104000. Modes 0, 9 and unknown ones
    // leave the position alone. Negative positions end at 0 in every mode tried, the free one
    // included.
    const Row rows[] = {
        // 48000 Hz, 120, 4/4: Q = B = 24000, L = 96000.
        {4, 4, 2, 11999, 0},
        {4, 4, 2, 12000, 24000},
        {4, 4, 2, 36001, 48000},
        {4, 4, 6, 3999, 0},
        {4, 4, 6, 4000, 8000},
        {4, 4, 6, 20001, 24000},
        {4, 4, 6, 100000, 104000},
        {4, 4, 1, 47999, 0},
        {4, 4, 1, 48000, 96000},
        {4, 4, 1, 250000, 288000},
        {4, 4, 8, 239, 0},
        {4, 4, 8, 240, 480},
        {4, 4, 8, 1000, 960},
        {4, 4, 7, 23999, 0},
        {4, 4, 7, 24000, 48000},
        {4, 4, 3, 6000, 12000},
        {4, 4, 4, 2999, 0},
        {4, 4, 5, 1500, 3000},
        {4, 4, 0, 12345, 12345},
        {4, 4, 9, 12345, 12345},
        {4, 4, 42, 12345, 12345},
        {4, 4, 2, -5000, 0},
        {4, 4, 0, -5000, 0},
        {4, 4, 1, -60000, 0},
        // 6/8: B = 12000, L = 72000.
        {6, 8, 2, 5999, 0},
        {6, 8, 2, 6000, 12000},
        {6, 8, 1, 35999, 0},
        {6, 8, 1, 36000, 72000},
        {6, 8, 6, 2000, 4000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.num) + "/" + std::to_string(r.den) + " mode " + std::to_string(r.mode) +
                     " at " + std::to_string(r.pos));
        metre(48000, 120, r.num, r.den);
        app.snapMode = r.mode;
        EXPECT_EQ(app.snapPosition(r.pos), r.expected);
    }
    // The beat follows the denominator: a quarter of 24000 frames x 4/8 = 12000, and six of them
    // make a bar of 72000. gridStep has to agree with the grid that snapPosition used in the 6/8
    // rows.
    metre(48000, 120, 6, 8);
    app.snapMode = 2;
    EXPECT_EQ(app.gridStep(), 12000);
    app.snapMode = 1;
    EXPECT_EQ(app.gridStep(), 72000);
}

TEST_F(TransportFixture, AltHeldReturnsThePositionClamped) {
    // The other snapping tests run without an ImGui context, so snapPosition has to work with and
    // without one. The context is destroyed at the end to leave later tests as they were; the
    // checks between are EXPECTs, which do not return early.
    ImGuiContext* ctx = ImGui::CreateContext();
    metre(48000, 120, 4, 4);
    app.snapMode = 2;
    ImGui::GetIO().KeyAlt = true;
    // 12001 lies just past the middle of a beat, so snapping would move it to 24000, as it does
    // once Alt is released. A position already on the grid would prove nothing.
    EXPECT_EQ(app.snapPosition(12001), 12001);
    EXPECT_EQ(app.snapPosition(-7), 0);
    ImGui::GetIO().KeyAlt = false;
    EXPECT_EQ(app.snapPosition(12001), 24000);
    ImGui::DestroyContext(ctx);
}

TEST_F(TransportFixture, FormatBarBeatCountsBarsBeatsAndThousandths) {
    struct Row {
        int rate;
        double bpm;
        int num, den;
        int64_t pos;
        const char* text;
    };
    // Bars and beats count from 1 and the thousandths are cut, not rounded: 95999 is 3.99996 beats
    // and reads 1.4.999. In 6/8, 90000 is one bar of 72000 plus 18000, or 1.5 beats, so it reads
    // 2.2.500. A tempo of 0 counts as 120, while a rate or numerator of 0 gives the first beat
    // whatever the position.
    const Row rows[] = {
        {48000, 120, 4, 4, 0, "1.1.000"},     {48000, 120, 4, 4, 36000, "1.2.500"},
        {48000, 120, 4, 4, 96000, "2.1.000"}, {48000, 120, 4, 4, 8000, "1.1.333"},
        {48000, 120, 4, 4, 95999, "1.4.999"}, {48000, 0, 4, 4, 36000, "1.2.500"},
        {48000, 120, 6, 8, 90000, "2.2.500"}, {48000, 120, 4, 4, 9600000, "101.1.000"},
        {0, 120, 4, 4, 36000, "1.1.000"},     {48000, 120, 0, 4, 36000, "1.1.000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        metre(r.rate, r.bpm, r.num, r.den);
        EXPECT_EQ(app.formatBarBeat(r.pos), r.text);
    }
}

TEST_F(TransportFixture, StopReturnsToWherePlayStartedThenToTheStart) {
    addClip(0, 480000);
    app.syncEngine();
    app.seek(48000);
    // The published values are read only after some periods have run, because the engine takes up
    // a request while it processes audio.
    callbacks(512);
    EXPECT_EQ(app.playStart, 48000);
    app.play();
    callbacks(48000);
    ASSERT_TRUE(app.engine.published.playing.load());
    // The bound leaves slack: 94 periods make 48128 frames, and 47000 are enough to show that
    // playback went on from the seek position.
    EXPECT_GE(app.engine.published.playhead.load(), 48000 + 47000);

    app.stop();
    callbacks(4096);
    EXPECT_FALSE(app.engine.published.playing.load());
    EXPECT_EQ(app.engine.published.playhead.load(), 48000)
        << "the first stop returns to where play was pressed";
    EXPECT_EQ(app.playStart, 48000);

    // A value other than 0 shows that the second stop also takes the view back to the start.
    app.playlist.scrollSamples = 123456.0;
    app.stop();
    callbacks(512);
    EXPECT_EQ(app.engine.published.playhead.load(), 0) << "a second stop goes to the start";
    EXPECT_EQ(app.playStart, 0);
    EXPECT_EQ(app.playlist.scrollSamples, 0.0);
}

TEST_F(TransportFixture, ASeekMovesTheReturnPointOnlyWhileStopped) {
    addClip(0, 480000);
    app.syncEngine();
    app.seek(10000);
    EXPECT_EQ(app.playStart, 10000);
    app.seek(-300);
    EXPECT_EQ(app.playStart, 0) << "a negative seek goes to 0";
    callbacks(512);
    EXPECT_EQ(app.engine.published.playhead.load(), 0);
    // No period runs between this seek and togglePlay, so play has to take its return point from
    // the requested position and not from the last published playhead, which is still 0.
    app.seek(10000);

    app.togglePlay();
    callbacks(4096);
    ASSERT_TRUE(app.engine.published.playing.load());
    app.seek(200000);
    EXPECT_EQ(app.playStart, 10000) << "a seek while playing keeps the return point";
    callbacks(4096);
    EXPECT_GE(app.engine.published.playhead.load(), 200000);

    // While playing, the toggle acts as stop and not as pause: the playhead goes back to 10000
    // although the seek had moved it past 200000.
    app.togglePlay();
    callbacks(4096);
    EXPECT_FALSE(app.engine.published.playing.load());
    EXPECT_EQ(app.engine.published.playhead.load(), 10000);
}

TEST_F(TransportFixture, PauseStopsWhereThePlayheadIs) {
    addClip(0, 480000);
    app.syncEngine();
    app.play();
    callbacks(48000);
    app.pause();
    callbacks(4096);
    EXPECT_FALSE(app.engine.published.playing.load());
    // stop() would have gone back to 0 here, where play began; pause must leave the playhead at or
    // beyond the frames already played.
    EXPECT_GE(app.engine.published.playhead.load(), 48000);
}

TEST_F(TransportFixture, TheLoopFillsFourBarsFromThePlayheadAndKeepsItsRange) {
    metre(48000, 120, 4, 4);
    addClip(0, 48000);
    app.syncEngine();
    // The loop is placed with no period run after the seek. Bars are 96000 frames, so 100000 lies
    // in the second one: the loop starts at 96000 and ends at 96000 + 4 x 96000 = 480000. The clip
    // takes no part, as it is not the active one.
    app.seek(100000);

    app.toggleLoop();
    EXPECT_TRUE(app.project.loopEnabled);
    EXPECT_EQ(app.project.loopStart, 96000);
    EXPECT_EQ(app.project.loopEnd, 480000);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Loop");
    EXPECT_TRUE(app.dirty);
    // There is no syncEngine call after the toggle, so toggleLoop itself has to pass the switch
    // and the range on to the engine.
    EXPECT_TRUE(app.engine.requests.loopOn.load());
    EXPECT_EQ(app.engine.requests.loopStart.load(), 96000);
    EXPECT_EQ(app.engine.requests.loopEnd.load(), 480000);

    app.toggleLoop();
    EXPECT_FALSE(app.project.loopEnabled);
    EXPECT_EQ(app.project.loopStart, 96000) << "off keeps the range";
    EXPECT_EQ(app.project.loopEnd, 480000);
    EXPECT_FALSE(app.engine.requests.loopOn.load());

    // The playhead goes far outside the stored range, so a range worked out again from it would
    // show at once.
    app.seek(2000000);
    app.toggleLoop();
    EXPECT_TRUE(app.project.loopEnabled);
    EXPECT_EQ(app.project.loopStart, 96000) << "on again reuses the range";
    EXPECT_EQ(app.project.loopEnd, 480000);
    // Each of the three switches left an undo step, the one that turned the loop off included.
    EXPECT_EQ(app.history.undoStack.size(), 3u);
}

TEST_F(TransportFixture, TheLoopTakesTheActiveClipsRangeAndTheEngineLoopsThere) {
    const std::string clip = addClip(1000, 48000);
    app.activeClipId = clip;
    app.syncEngine();
    app.toggleLoop();
    EXPECT_EQ(app.project.loopStart, 1000);
    EXPECT_EQ(app.project.loopEnd, 49000);

    app.seek(1000);
    app.play();
    // A period of 500 divides 60000 exactly, which the exact position below needs; periods of 512
    // would run 60416 frames.
    callbacks(60000, 500);
    ASSERT_TRUE(app.engine.published.playing.load());
    const int64_t at = app.engine.published.playhead.load();
    EXPECT_GE(at, 1000);
    EXPECT_LT(at, 49000) << "the playhead wrapped at the loop's end";
    // The loop is 48000 frames long, so 60000 played frames are one full turn and 12000 more: 1000
    // + 12000 = 13000.
    EXPECT_EQ(at, 1000 + (60000 - 48000));
}

TEST_F(TransportFixture, NudgeMovesTheSelectionByOneStepOrOneBar) {
    struct Row {
        const char* what;
        int mode;
        bool byBar;
        int direction;
        int64_t start, expected;
    };
    const Row rows[] = {
        {"10 ms right", 8, false, +1, 48000, 48480}, {"10 ms left", 8, false, -1, 48000, 47520},
        {"one bar", 8, true, +1, 48000, 144000},     {"a quarter", 2, false, +1, 48000, 72000},
        {"free", 0, false, +1, 48000, 48001},        {"sample", 9, false, -1, 48000, 47999},
        {"clamped at 0", 1, false, -1, 1000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new project and history for each row let the undo stack be counted from zero. The rows
        // rely on the defaults of Project being 48000 Hz, 120 and 4/4, which give 480 frames for
        // 10 ms, 24000 for a quarter and 96000 for a bar.
        app.project = Project{};
        app.history = UndoHistory{};
        const std::string id = addClip(r.start);
        app.setClipSelection({id});
        app.snapMode = r.mode;
        // byBar wins over the snap mode: the "one bar" row is in mode 8 and still moves 96000. The
        // free and sample modes move one frame, and 1000 - 96000 is held at 0.
        app.nudgeSelection(r.direction, r.byBar);
        EXPECT_EQ(app.project.findClip(id)->start, r.expected);
        ASSERT_EQ(app.history.undoStack.size(), 1u);
        EXPECT_EQ(app.history.undoLabel(), "Empujar clips");
        // The undo step holds the project as it was before the move, so the clip in it is still at
        // its old start.
        EXPECT_EQ(app.history.undoStack.back().project.findClip(id)->start, r.start);
    }
}

TEST_F(TransportFixture, ANudgeThatMovesNothingOrRunsInAGroupLeavesNoStepOfItsOwn) {
    const std::string id = addClip(0);
    app.syncEngine();
    app.setClipSelection({id});
    app.snapMode = 8;
    // The clip is already at 0 and cannot go left, so the nudge must not add an undo step or mark
    // the project as changed.
    app.nudgeSelection(-1, false);
    EXPECT_EQ(app.project.findClip(id)->start, 0);
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_FALSE(app.dirty);

    app.nudgeSelection(0, false);
    EXPECT_TRUE(app.history.undoStack.empty());

    app.clearSelection();
    app.nudgeSelection(+1, false);
    EXPECT_EQ(app.project.findClip(id)->start, 0) << "nothing selected";

    // Inside an undo group (an assistant plan): the move happens, the group's one step holds it.
    app.setClipSelection({id});
    // The group's step is taken before the depth goes up; with the depth above 0 the two nudges
    // add none of their own.
    app.checkpoint("Plan");
    ++app.undoGroupDepth;
    app.nudgeSelection(+1, false);
    app.nudgeSelection(+1, true);
    --app.undoGroupDepth;
    // The first nudge moves 10 ms, 480 frames, and the second a bar, 96000; both belong to the
    // single "Plan" step.
    EXPECT_EQ(app.project.findClip(id)->start, 480 + 96000);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Plan");
    EXPECT_TRUE(app.dirty);
}

TEST_F(TransportFixture, ProjectDirIsTheFolderOfTheProjectFile) {
    EXPECT_EQ(app.projectDir(), "");
    app.projectPath = "/home/ana/TAVRO STUDIO AI/Proyectos/Cancion/Cancion.tavro";
    EXPECT_EQ(app.projectDir(), "/home/ana/TAVRO STUDIO AI/Proyectos/Cancion");
    // The escapes are the two UTF-8 bytes of an accented o, which must come back unchanged. Each
    // escape ends at the n that follows, since n is not a hexadecimal digit.
    app.projectPath = "/tmp/Canci\xc3\xb3n/Canci\xc3\xb3n.tavro";
    EXPECT_EQ(app.projectDir(), "/tmp/Canci\xc3\xb3n");
}

}  // namespace
}  // namespace tavro
