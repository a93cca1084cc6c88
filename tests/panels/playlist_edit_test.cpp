// The playlist's editing on an App built without a window or a sound device: the gestures
// (clip move across tracks with snap, trims, fades, volume points, marquee, loop region, scrub,
// scroll bar, wheel zoom), the menus they open and the menus' edits, and the drops, driven
// frame by frame through the input record the window fills. The canvas is 1200 x 600 at scale
// 1 with the view at frame 0 and 400 frames a pixel, so the timeline starts at x 210, a bar
// (96000 frames at 120 bpm) is 240 pixels, the ruler ends at y 30 and each lane is 84 high.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "app_test_util.h"
#include "audio/peak_cache.h"
#include "panels/playlist_edit.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// At 400 frames a pixel the literal distances in the tests are easy to turn into bars: 312 pixels
// are 124800 frames, or 1.3 bars, and 20 pixels are 8000 frames, well under the half bar at which
// rounding would move on to the next one.
constexpr int64_t kBar = 96000;

// A struct, so its members are public: the tables below hold lambdas that take the fixture as a
// PlaylistEdit& and call its helpers and read its ids from outside the class.
struct PlaylistEdit : ::testing::Test {
    test::FreshConfig config;
    App app{nullptr, "", ""};
    PlaylistGeometry g = playlistGeometry(0, 0, 1200, 600, 1.0f);
    std::string guitar, voice, synth;            // tracks 0, 1, 2
    std::string stereoClip, monoClip, midiClip;  // bar 1-2 on guitar, bar 3 on voice, bar 2 on synth
    // Overwritten by every call of frame(), so it has to be read before the next frame runs.
    PlaylistEditResult result;                   // of the last frame
    // A click is two frames and the release frame replaces result, so what a press asks for (a
    // menu, the rename field) is read from here.
    PlaylistEditResult pressResult;              // of the last click's press

    // The table tests call this again before each case, so it has to reset the project, media,
    // view, selection and undo stack itself, and the ids are assigned anew each time.
    void SetUp() override {
        app.projectOpen = true;
        app.project = Project{};
        app.media.clear();
        app.playlist.automationLanes.clear();
        app.playlist.trackScroll = 0.0f;
        app.clearSelection();
        Project& p = app.project;
        auto st = test::addMedia(app.media, "st", {test::sine(kBar * 2, 220.0), test::sine(kBar * 2, 330.0)});
        auto mo = test::addMedia(app.media, "mo", {test::sine(kBar * 2, 440.0)});
        guitar = p.addTrack("Guitarra", TrackRole::Other)->id;
        stereoClip = p.addMediaClip(guitar, *st, 0);
        voice = p.addTrack("Voz", TrackRole::LeadVocal)->id;
        monoClip = p.addMediaClip(voice, *mo, kBar * 2);
        // The source is two bars long but the clip shows one of them, so it covers frames 192000
        // to 288000, x 690 to 930, and bars 1 and 2 of the voice lane stay empty for the marquee,
        // seek and volume point tests.
        p.findClip(monoClip)->length = kBar;
        synth = p.addInstrumentTrack("Synth", InstrumentKind::Synth)->id;
        midiClip = p.addMidiClip(synth, kBar, kBar, "Riff");
        app.snapMode = 1;  // bars
        app.playlist.followPlayhead = false;
        app.playlist.scrollSamples = 0.0;
        app.playlist.samplesPerPixel = 400.0;
        // Cleared last, so that the tests count undo steps from zero.
        app.history.undoStack.clear();
    }

    // Reads the current scroll and zoom rather than the starting ones, so it stays right after a
    // test has moved the view. At the start frame 96000 gives 210 + 240 = 450.
    float xOf(int64_t frame) const {
        return float(playlistX(double(frame), g.T, app.playlist.scrollSamples, app.playlist.samplesPerPixel));
    }
    // The middle of a lane, well away from the fade handles near a clip's top: track 1 gives 126
    // pixels below the top of the tracks while nothing is scrolled.
    float laneY(int track) const {
        return g.tracksTop - app.playlist.trackScroll + (float(track) + 0.5f) * 84.0f;
    }
    // The same 2 pixel inset that hits() gives the top of a clip's box; the two must change
    // together.
    float clipTop(int track) const {
        return g.tracksTop - app.playlist.trackScroll + float(track) * 84.0f + 2.0f;
    }
    // The automation span of a lane: 4 px below its top to 5 px above its bottom.
    float spanTop(int track) const { return clipTop(track) + 2.0f; }
    // The -2 takes clipTop back to the lane's top, so the span runs from 4 to 79 pixels below it,
    // as in hits(). A different span here would make the expected decibel values disagree with the
    // ones the edit computes.
    float spanBottom(int track) const { return clipTop(track) - 2.0f + 84.0f - 5.0f; }

    // The hit boxes the lanes would leave in this frame: every clip's box and every shown
    // automation span.
    PlaylistHits hits() const {
        // Built from the project as it is now, so a clip moved by one frame of a drag has its new
        // box in the next frame.
        PlaylistHits h;
        h.lanes = playlistLanes(app, g);
        for (size_t i = 0; i < app.project.tracks.size(); ++i) {
            const Track& t = app.project.tracks[i];
            const PlaylistLane& lane = h.lanes[i];
            for (const Clip& c : t.clips) {
                const float left = xOf(c.start);
                // However short the clip or far out the zoom, its box is at least 2 pixels wide
                // and can still be hit.
                h.clips.push_back({c.id, t.id, left, std::max(left + 2.0f, xOf(c.start + c.length)),
                                   lane.top + 2.0f, lane.bottom - 3.0f});
            }
            if (app.playlist.automationLanes.count(t.id))
                h.spans.push_back({t.id, lane.top + 4.0f, lane.bottom - 5.0f});
        }
        return h;
    }
    // The pointer resting over the canvas with no button or key; callers add what their gesture
    // needs.
    PlaylistInput at(float x, float y) const {
        PlaylistInput in;
        in.mx = x, in.my = y;
        in.hovered = true;
        return in;
    }
    void frame(const PlaylistInput& in) {
        // Scroll and zoom run first. hits() is evaluated afterwards, for the second call, so the
        // boxes match the view that the edit works in.
        playlistScrollZoom(app, in, g);
        playlistEdit(app, in, g, hits(), &result);
    }
    // A left press at a, moves in steps to b, the release there.
    void drag(float ax, float ay, float bx, float by, bool shift = false, int steps = 8) {
        // The press frame has both pressed and down set; the moves that follow have down alone,
        // and the release has released without down.
        PlaylistInput p = at(ax, ay);
        p.pressed[0] = p.down[0] = true;
        p.shift = shift;
        frame(p);
        // Starts at 1 and ends at steps, so the last move is already exactly at b and the release
        // adds no further movement. With 8 steps a 240 pixel drag advances 30 pixels a frame, and
        // the whole gesture takes 10 frames.
        for (int i = 1; i <= steps; ++i) {
            PlaylistInput m =
                at(ax + (bx - ax) * float(i) / float(steps), ay + (by - ay) * float(i) / float(steps));
            m.down[0] = true;
            m.shift = shift;
            frame(m);
        }
        PlaylistInput r = at(bx, by);
        r.released[0] = true;
        r.shift = shift;
        frame(r);
    }
    // Press and release at the same point, in two frames. A double click is one press carrying the
    // flag, not two clicks, and the flag is dropped for buttons other than the left one.
    void click(float x, float y, int button = 0, bool dbl = false) {
        PlaylistInput p = at(x, y);
        p.pressed[button] = p.down[button] = true;
        p.doubleClicked = dbl && button == 0;
        frame(p);
        pressResult = result;
        PlaylistInput r = at(x, y);
        r.released[button] = true;
        frame(r);
    }
    // Dereferences the lookup unchecked, so the id must exist. Looking it up on each call finds
    // the clip again after a drag has put it on another track.
    const Clip& clip(const std::string& id) const { return *app.project.findClip(id); }
};

// Every drag is one undo step, and Ctrl+Z gives back the project as it was before it.
TEST_F(PlaylistEdit, EachDragIsOneUndoStepThatRestoresTheProject) {
    // The functions capture nothing and get the fixture when they run, so the table can be built
    // once and still use the ids that each SetUp() assigns.
    struct Case {
        const char* name;
        std::function<void(PlaylistEdit&)> drag;
        std::function<void(PlaylistEdit&)> expect;
    };
    const Case cases[] = {
        {"a move down a track and 1.3 bars right, snapped to the bar",
         [](PlaylistEdit& t) { t.drag(t.xOf(kBar / 2), t.laneY(0), t.xOf(kBar / 2) + 312.0f, t.laneY(1)); },
         [](PlaylistEdit& t) {
             EXPECT_EQ(t.app.project.trackIndexOfClip(t.stereoClip), 1);
             // The clip now covers bars 2 and 3 and overlaps the mono clip that starts at frame
             // 192000, which a move allows.
             EXPECT_EQ(t.clip(t.stereoClip).start, kBar);  // 1.3 bars rounds to 1
             EXPECT_EQ(t.app.selectedTrackId, t.voice);
             EXPECT_EQ(t.app.project.tracks[1].clips.front().id, t.stereoClip) << "kept in start order";
         }},
        {"a move up onto the first track past its clip",
         [](PlaylistEdit& t) {
             // 250 pixels are 100000 frames, so the start goes from 192000 to 292000 and snaps
             // back to 288000, clear of the guitar clip that ends at 192000.
             t.drag(t.xOf(kBar * 2 + kBar / 2), t.laneY(1), t.xOf(kBar * 2 + kBar / 2) + 250.0f, t.laneY(0));
         },
         [](PlaylistEdit& t) {
             EXPECT_EQ(t.app.project.trackIndexOfClip(t.monoClip), 0);
             EXPECT_EQ(t.clip(t.monoClip).start, kBar * 3);
         }},
        {"a MIDI clip stays off the audio tracks",
         [](PlaylistEdit& t) {
             t.drag(t.xOf(kBar + kBar / 2), t.laneY(2), t.xOf(kBar + kBar / 2) + 240.0f, t.laneY(0));
         },
         [](PlaylistEdit& t) {
             // The pointer ends on the guitar lane, but just the change of track is refused: the
             // move of 240 pixels, one bar, still applies.
             EXPECT_EQ(t.app.project.trackIndexOfClip(t.midiClip), 2);
             EXPECT_EQ(t.clip(t.midiClip).start, kBar * 2);
         }},
        {"the start trimmed a bar in",
         [](PlaylistEdit& t) { t.drag(t.xOf(0) + 2.0f, t.laneY(0), t.xOf(0) + 2.0f + 250.0f, t.laneY(0)); },
         [](PlaylistEdit& t) {
             // 250 pixels are 100000 frames, snapped to 96000. Start and offset advance by the
             // same amount and the length shrinks by it, so the end stays at 192000 and the
             // remaining audio keeps its place in time.
             const Clip& c = t.clip(t.stereoClip);
             EXPECT_EQ(c.start, kBar);
             EXPECT_EQ(c.offset, kBar);
             EXPECT_EQ(c.length, kBar);
         }},
        {"the end trimmed a bar back",
         [](PlaylistEdit& t) {
             t.drag(t.xOf(kBar * 2) - 2.0f, t.laneY(0), t.xOf(kBar * 2) - 2.0f - 230.0f, t.laneY(0));
         },
         [](PlaylistEdit& t) {
             // The pointer went back 230 pixels, 92000 frames, which brings the end from 192000 to
             // about 100000, and that snaps to 96000.
             EXPECT_EQ(t.clip(t.stereoClip).start, 0);
             EXPECT_EQ(t.clip(t.stereoClip).length, kBar);
         }},
        {"a fade in drawn from its handle",
         [](PlaylistEdit& t) {
             // 0.0 and 400.0 are the scroll and zoom that SetUp() sets. The fade expected is
             // exactly 50 x 400 = 20000 frames although the snap is on bars: fades are not
             // snapped.
             const float hx = fadeInHandleX(t.clip(t.monoClip), t.g.T, 0.0, 400.0, 1.0f);
             t.drag(hx, t.clipTop(1) + 6.0f, hx + 50.0f, t.clipTop(1) + 6.0f);
         },
         [](PlaylistEdit& t) { EXPECT_EQ(t.clip(t.monoClip).fadeIn, 50 * 400); }},
        {"a fade out drawn from its handle",
         [](PlaylistEdit& t) {
             const float hx = fadeOutHandleX(t.clip(t.monoClip), t.g.T, 0.0, 400.0, 1.0f);
             t.drag(hx, t.clipTop(1) + 6.0f, hx - 30.0f, t.clipTop(1) + 6.0f);
         },
         [](PlaylistEdit& t) { EXPECT_EQ(t.clip(t.monoClip).fadeOut, 30 * 400); }},
        {"a loop region drawn on the ruler with Shift, leftwards",
         [](PlaylistEdit& t) { t.drag(t.xOf(kBar * 3) + 5.0f, 15.0f, t.xOf(kBar) - 5.0f, 15.0f, true); },
         [](PlaylistEdit& t) {
             // The press is 5 pixels (2000 frames) past bar 3's end and the release as far before
             // bar 2's start. Both ends snap, and the earlier one becomes loopStart though it was
             // drawn last.
             EXPECT_EQ(t.app.project.loopStart, kBar);
             EXPECT_EQ(t.app.project.loopEnd, kBar * 3);
             EXPECT_TRUE(t.app.project.loopEnabled);
         }},
        {"a volume point added and dragged",
         [](PlaylistEdit& t) {
             // Which lanes are shown is kept in app.playlist and not in the project, so switching
             // one on here does not disturb the comparison with the project after the undo.
             t.app.playlist.automationLanes.insert(t.voice);
             t.drag(t.xOf(kBar), t.laneY(1), t.xOf(kBar * 2) + 4.0f, t.laneY(1) + 20.0f);
         },
         [](PlaylistEdit& t) {
             const Track* v = t.app.project.findTrack(t.voice);
             // A failed ASSERT leaves this lambda alone, before the index below is used; the loop
             // still goes on to its undo checks.
             ASSERT_EQ(v->volumeAutomation.size(), 1u);
             // The release is 4 pixels, 1600 frames, past frame 192000 and snaps to it, while the
             // value follows the pointer's height unsnapped.
             EXPECT_EQ(v->volumeAutomation[0].frame, kBar * 2);
             EXPECT_FLOAT_EQ(v->volumeAutomation[0].db,
                             automationValueAt(t.laneY(1) + 20.0f, t.spanTop(1), t.spanBottom(1)));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app.project.loopEnabled = false;
        app.playlist.automationLanes.clear();
        // Copied after the setup and before the gesture; the comparison covers the project, not
        // the view or the selection.
        const Project before = app.project;
        c.drag(*this);
        c.expect(*this);
        // Without a real change the equality after the undo would prove nothing.
        EXPECT_NE(app.project, before);
        // Ten frames of input, yet one step: a checkpoint taken on every move would show up here.
        EXPECT_EQ(app.history.undoStack.size(), 1u);
        EXPECT_EQ(app.playlist.gesture.mode, PlaylistDragMode::Idle);
        app.undo();
        EXPECT_EQ(app.project, before);
        app.history.undoStack.clear();
        app.history.redoStack.clear();
    }
}

TEST_F(PlaylistEdit, AClickAddsAVolumePointAndADoubleClickOrRightClickRemovesIt) {
    app.playlist.automationLanes.insert(voice);
    const float y = laneY(1) - 10.0f;
    // 30 pixels past the bar line are 12000 frames, so 108000 snaps back to 96000.
    click(xOf(kBar) + 30.0f, y);  // snapped to bar 2
    const Track* v = app.project.findTrack(voice);
    ASSERT_EQ(v->volumeAutomation.size(), 1u);
    EXPECT_EQ(v->volumeAutomation[0].frame, kBar);
    EXPECT_EQ(app.history.undoStack.size(), 1u);
    // Resting on the point: the hand, and its value as the tooltip.
    const float py = automationY(v->volumeAutomation[0].db, spanTop(1), spanBottom(1));
    EXPECT_FLOAT_EQ(v->volumeAutomation[0].db, automationValueAt(y, spanTop(1), spanBottom(1)));
    // The height is computed back from the stored value, so the pointer rests on the point as it
    // is drawn.
    frame(at(xOf(kBar), py));
    EXPECT_EQ(result.cursor, PlaylistCursor::Hand);
    ASSERT_EQ(result.tooltips.size(), 1u);
    EXPECT_EQ(result.tooltips[0], automationValueText(v->volumeAutomation[0].db));
    click(xOf(kBar), py, 1);
    EXPECT_TRUE(app.project.findTrack(voice)->volumeAutomation.empty());
    app.undo();
    ASSERT_EQ(app.project.findTrack(voice)->volumeAutomation.size(), 1u);
    // With no movement between press and release the point has to survive, so that the double
    // click that follows finds it and removes it.
    click(xOf(kBar), py);  // a press on it starts its drag
    click(xOf(kBar), py, 0, true);
    EXPECT_TRUE(app.project.findTrack(voice)->volumeAutomation.empty());
}

TEST_F(PlaylistEdit, AMarqueeSelectsWhatItCrossesAndTakesNoStep) {
    const Project before = app.project;
    // From the empty voice lane before its clip, down over the MIDI clip and right into the mono one.
    drag(xOf(kBar / 4), laneY(1), xOf(kBar * 2) + 20.0f, laneY(2));
    // The rectangle runs from x 270 in the voice lane to x 710 in the synth lane. It reaches 20
    // pixels into the mono clip and covers the MIDI clip, while the stereo clip lies above it.
    // Both lists are sorted because the order of the selection is not being tested.
    std::vector<std::string> sel = app.currentClipSelection();
    std::sort(sel.begin(), sel.end());
    std::vector<std::string> want = {monoClip, midiClip};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sel, want);
    EXPECT_EQ(app.project, before);
    EXPECT_TRUE(app.history.undoStack.empty());
    // The rectangle is for the window to draw while held.
    PlaylistInput p = at(xOf(kBar / 4), laneY(1));
    // Spelled out instead of calling drag(), because the marquee has to be read while the button
    // is still held.
    p.pressed[0] = p.down[0] = true;
    frame(p);
    PlaylistInput m = at(xOf(kBar / 4) + 100.0f, laneY(1) + 10.0f);
    m.down[0] = true;
    frame(m);
    EXPECT_TRUE(result.marquee);
    EXPECT_FLOAT_EQ(result.marqueeX1 - result.marqueeX0, 100.0f);
    // A click on an empty lane without a drag clears the selection and seeks to the snapped frame.
    PlaylistInput r = at(xOf(kBar / 4) + 100.0f, laneY(1) + 10.0f);
    r.released[0] = true;
    frame(r);
    click(xOf(kBar) + 10.0f, laneY(1));
    EXPECT_TRUE(app.currentClipSelection().empty());
    EXPECT_EQ(app.playStart, kBar);
}

TEST_F(PlaylistEdit, ClicksSelectCtrlAddsAndADoubleClickOpensAMidiClip) {
    click(xOf(kBar / 2), laneY(0));
    EXPECT_EQ(app.currentClipSelection(), std::vector<std::string>{stereoClip});
    // Also spelled out, since click() has no Ctrl. The key is set on the press alone, which is the
    // frame that decides the selection here.
    PlaylistInput p = at(xOf(kBar * 2 + kBar / 2), laneY(1));
    p.pressed[0] = p.down[0] = true;
    p.ctrl = true;
    frame(p);
    PlaylistInput r = at(xOf(kBar * 2 + kBar / 2), laneY(1));
    r.released[0] = true;
    frame(r);
    EXPECT_EQ(app.currentClipSelection().size(), 2u);
    // The edges of a clip show the resize cursor.
    frame(at(xOf(0) + 2.0f, laneY(0)));
    EXPECT_EQ(result.cursor, PlaylistCursor::ResizeEW);
    click(xOf(kBar + kBar / 2), laneY(2), 0, true);
    EXPECT_EQ(app.windows.pianoRoll.clipId, midiClip);
    EXPECT_EQ(app.currentClipSelection(), std::vector<std::string>{midiClip});
    // A double click on the synth's empty lane makes a MIDI clip there.
    const size_t clips = app.project.findTrack(synth)->clips.size();
    // The synth's one clip ends at frame 192000, so frame 288000 is empty lane and the double
    // click creates a clip instead of opening one.
    click(xOf(kBar * 3), laneY(2), 0, true);
    EXPECT_EQ(app.project.findTrack(synth)->clips.size(), clips + 1);
}

TEST_F(PlaylistEdit, TheRulerSeeksAndTheScrollBarScrolls) {
    // 20 pixels past the bar line are 8000 frames, so the seek snaps back to 192000. Moving the
    // play start is not an edit of the project and takes no undo step.
    click(xOf(kBar * 2) + 20.0f, 15.0f);
    EXPECT_EQ(app.playStart, kBar * 2);
    EXPECT_TRUE(app.history.undoStack.empty());
    // A press on the scroll bar's track beside its thumb centres the view there.
    click(g.R - 5.0f, g.lanesBottom + 6.0f);
    EXPECT_GT(app.playlist.scrollSamples, 0.0);
}

TEST_F(PlaylistEdit, TheWheelZoomsAboutThePointerAndScrolls) {
    const float x = xOf(kBar) + 0.0f;
    PlaylistInput z = at(x, laneY(0));
    z.wheel = 1.0f;
    z.ctrl = true;
    frame(z);
    EXPECT_LT(app.playlist.samplesPerPixel, 400.0);
    // Zooming changes both scroll and scale, and the frame under the pointer must come out the
    // same to within one frame.
    EXPECT_NEAR(playlistFrameAt(x, g.T, app.playlist.scrollSamples, app.playlist.samplesPerPixel),
                double(kBar), 1.0);
    // Taken after the zoom, which may itself have moved the scroll, so the next check sees the
    // Shift+wheel alone.
    const double S = app.playlist.scrollSamples;
    PlaylistInput h = at(x, laneY(0));
    h.wheel = -1.0f;
    h.shift = true;
    frame(h);
    EXPECT_GT(app.playlist.scrollSamples, S);
    // The tracks scroll no further than their height allows.
    for (int i = 0; i < 20; ++i) app.project.addTrack("Pista", TrackRole::Other);
    PlaylistInput w = at(x, laneY(0));
    // Far more than the tracks can scroll, so the result is the limit itself: 23 lanes of 84
    // pixels (3 from the setup and 20 added) less the visible height, plus 40 pixels of room below
    // the last one.
    w.wheel = -100.0f;
    frame(w);
    EXPECT_FLOAT_EQ(app.playlist.trackScroll, 23.0f * 84.0f - (g.lanesBottom - g.tracksTop) + 40.0f);
}

TEST_F(PlaylistEdit, ARightClickOpensTheMenuOfWhatItRestsOn) {
    // Ten frames are a fortieth of a pixel, so this is right on the clip's left edge, where a left
    // press would start a trim; the right button still gets the clip's menu.
    click(xOf(kBar * 2 + 10), laneY(1), 1);
    EXPECT_EQ(pressResult.menu, PlaylistMenu::Clip);
    EXPECT_EQ(app.activeClipId, monoClip);
    EXPECT_EQ(app.selectedTrackId, voice);
    // Empty lane past the guitar clip: the track is selected and the clip made active by the
    // previous click is let go.
    click(xOf(kBar * 3), laneY(0), 1);
    EXPECT_EQ(pressResult.menu, PlaylistMenu::Track);
    EXPECT_EQ(app.selectedTrackId, guitar);
    EXPECT_TRUE(app.activeClipId.empty());
    // x 50 is left of the timeline, on the track's header, which gives the same menu as its empty
    // lane.
    click(50.0f, laneY(2), 1);
    EXPECT_EQ(pressResult.menu, PlaylistMenu::Track);
    EXPECT_EQ(app.selectedTrackId, synth);
    app.playlist.automationLanes.insert(guitar);
    // The same spot as the second click above; with the automation lane shown it now gives the
    // automation menu.
    click(xOf(kBar * 3), laneY(0), 1);
    EXPECT_EQ(pressResult.menu, PlaylistMenu::Automation);
    EXPECT_EQ(app.selectedTrackId, guitar);
    EXPECT_TRUE(app.history.undoStack.empty());
}

TEST_F(PlaylistEdit, TheMenusAndHeadersEditsAreOneStepEach) {
    struct Case {
        const char* name;
        // The returned bool tells whether the edit was made; the loop expects true from each.
        std::function<bool(PlaylistEdit&)> edit;
        std::function<void(PlaylistEdit&)> expect;
    };
    const Case cases[] = {
        {"Subir", [](PlaylistEdit& t) { return playlistMoveTrack(t.app, t.voice, -1); },
         [](PlaylistEdit& t) { EXPECT_EQ(t.app.project.tracks[0].id, t.voice); }},
        {"Bajar past the last stays last",
         [](PlaylistEdit& t) { return playlistMoveTrack(t.app, t.voice, +5); },
         [](PlaylistEdit& t) { EXPECT_EQ(t.app.project.tracks[2].id, t.voice); }},
        {"Tipo de pista",
         [](PlaylistEdit& t) { return playlistSetTrackRole(t.app, t.guitar, TrackRole::Drums); },
         [](PlaylistEdit& t) {
             // The colour goes with the role, and both have to come back in the single undo below.
             EXPECT_EQ(t.app.project.tracks[0].role, TrackRole::Drums);
             EXPECT_EQ(t.app.project.tracks[0].color, roleColor(TrackRole::Drums));
         }},
        {"Borrar toda la automatizacion",
         [](PlaylistEdit& t) { return playlistClearAutomation(t.app, t.voice); },
         [](PlaylistEdit& t) { EXPECT_TRUE(t.app.project.findTrack(t.voice)->volumeAutomation.empty()); }},
        {"M", [](PlaylistEdit& t) { return playlistToggleTrackMute(t.app, t.synth); },
         [](PlaylistEdit& t) { EXPECT_TRUE(t.app.project.findTrack(t.synth)->mute); }},
        {"S", [](PlaylistEdit& t) { return playlistToggleTrackSolo(t.app, t.synth); },
         [](PlaylistEdit& t) { EXPECT_TRUE(t.app.project.findTrack(t.synth)->solo); }},
        {"Renombrar",
         [](PlaylistEdit& t) {
             // Starting fills the buffer with the current name. Writing over the buffer stands for
             // the user typing, and the rename then takes its text from there.
             playlistStartRename(t.app, t.guitar);
             EXPECT_STREQ(t.app.playlist.renameBuffer.data(), "Guitarra");
             std::snprintf(t.app.playlist.renameBuffer.data(), t.app.playlist.renameBuffer.size(), "Bajo");
             return playlistRenameTrack(t.app);
         },
         [](PlaylistEdit& t) { EXPECT_EQ(t.app.project.findTrack(t.guitar)->name, "Bajo"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Gives the case that clears the automation something to remove. It is set on the track
        // directly, before the copy is taken, so it belongs to the state that the undo must
        // restore and adds no step of its own.
        app.project.findTrack(voice)->setVolumePoint(100, -6.0f);
        const Project before = app.project;
        EXPECT_TRUE(c.edit(*this));
        c.expect(*this);
        EXPECT_EQ(app.history.undoStack.size(), 1u);
        app.undo();
        EXPECT_EQ(app.project, before);
        app.history.undoStack.clear();
        app.history.redoStack.clear();
    }
}

TEST_F(PlaylistEdit, ARenameIsStoredOnlyWhole) {
    playlistStartRename(app, voice);
    // An empty name is refused: the call returns false and the track keeps its name.
    app.playlist.renameBuffer[0] = '\0';
    EXPECT_FALSE(playlistRenameTrack(app));
    // \xC3 opens a two-byte UTF-8 character whose second byte is absent, as when a full buffer
    // cuts a letter in half. Such a name is refused outright rather than stored shortened.
    std::snprintf(app.playlist.renameBuffer.data(), app.playlist.renameBuffer.size(), "Voz \xC3");
    EXPECT_FALSE(playlistRenameTrack(app));
    EXPECT_EQ(app.project.findTrack(voice)->name, "Voz");
    EXPECT_TRUE(app.history.undoStack.empty());
    // A double click on the header starts the rename with the track's name.
    click(50.0f, laneY(2), 0, true);
    EXPECT_TRUE(pressResult.openRename);
    EXPECT_EQ(app.playlist.renameTrackId, synth);
    EXPECT_STREQ(app.playlist.renameBuffer.data(), "Synth");
}

TEST_F(PlaylistEdit, DropsLandOnTheLaneUnderThePointerAtTheSnappedFrame) {
    PlaylistInput hover = at(xOf(kBar * 2) + 30.0f, laneY(1));
    // Handed through to dropTargetTime; 7.5 is exact in binary, so the comparison below can be
    // exact too.
    hover.time = 7.5;
    frame(hover);
    EXPECT_EQ(app.dropTargetTrack, voice);
    // 30 pixels, 12000 frames, past the bar line snap back to 192000. Hovering alone records the
    // target, before anything is dropped.
    EXPECT_EQ(app.dropTargetPos, kBar * 2);
    EXPECT_EQ(app.dropTargetTime, 7.5);

    const fs::path dir = test::makeTempDir("playlist-edit-drop");
    const fs::path wav =
        test::writeMonoWav16(dir / "golpe.wav", 4800, 48000, [](uint32_t i) { return (i * 37) % 4000; });
    PlaylistInput drop = at(xOf(kBar * 3) + 20.0f, laneY(0));
    drop.hovered = false;  // the dragged row keeps its own widget active
    drop.fileDropped = true;
    drop.droppedPath = wav.string();
    frame(drop);
    // The import runs as a job, so the clip is not there when frame() returns. Polling is bounded:
    // 20000 rounds of at least 200 microseconds give it some 4 seconds or more before the loop
    // gives up.
    for (int i = 0; i < 20000 && app.jobs.busy(); ++i) {
        app.jobs.poll();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    app.jobs.waitAll();
    const Track* t = app.project.findTrack(guitar);
    // The clip from the setup and the dropped one; the new one starts later, at 288000, and so is
    // the last in start order.
    ASSERT_EQ(t->clips.size(), 2u);
    EXPECT_EQ(t->clips.back().start, kBar * 3);
}

}  // namespace
}  // namespace tavro
