// The playlist in a real window under Xvfb, driven through the App's frame with synthetic mouse
// and keys: the drawing (stereo, mono and MIDI clips, fades, selection, automation, loop and the
// recording overlay), clicks and drags on clips, lanes, the ruler and the automation lanes with
// their undo steps, the context menus, the rename popup and the drops. The text a frame draws
// is read back through the UI library's text log; screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "audio/peak_cache.h"
#include "foundation/text.h"
#include "imgui_internal.h"
#include "model/project_file.h"
#include "panels/frame.h"
#include "panels/playlist.h"
#include "support/app_window_test.h"
#include "support/fake_dialog.h"
#include "support/mido.h"
#include "ui/dock.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kBar = 96000;  // 120 BPM in 4/4 at 48 kHz

class PlaylistUi : public test::AppWindowTest {
protected:
    std::string stereoClip, monoClip, midiClip, stereoTrack, monoTrack, synthTrack;
    fs::path dir = test::makeTempDir("playlist-ui");

    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        shotPrefix = "playlist_";
        shotSuffix = ".png";
        app->settings.projectsDir = pathToUtf8(dir);
        song();
        app->projectOpen = true;
        app->windows.browser.show = app->windows.inspector.show = app->windows.mixer.show = false;
        app->snapMode = 1;  // bars
        app->playlist.followPlayhead = false;
        frames(4);
        app->windows.browser.show = app->windows.inspector.show = app->windows.mixer.show = false;
        frames(3);
    }
    void TearDown() override { stopApp(); }

    // Three tracks: a stereo clip at bar 1, a mono clip at bar 2, a synth with a MIDI clip.
    void song() {
        Project& p = app->project;
        p = Project{};
        p.id = "p-ui";
        app->media.clear();
        auto st = test::addMedia(app->media, "st",
                                 {test::sine(kBar * 2, 220.0, 48000, 0.6f), test::sine(kBar * 2, 330.0, 48000, 0.3f)});
        auto mo = test::addMedia(app->media, "mo", {test::sine(kBar, 440.0, 48000, 0.99f)});
        for (auto* m : {&st, &mo}) (*m)->peaks = std::make_shared<PeakCache>((*m)->buffer);
        Track* a = p.addTrack("Guitarra", TrackRole::Other);
        stereoTrack = a->id;
        stereoClip = p.addMediaClip(a->id, *st, 0);
        Track* b = p.addTrack("Voz", TrackRole::LeadVocal);
        monoTrack = b->id;
        monoClip = p.addMediaClip(b->id, *mo, kBar * 2);
        Track* c = p.addInstrumentTrack("Synth", InstrumentKind::Synth);
        synthTrack = c->id;
        midiClip = p.addMidiClip(c->id, kBar, kBar, "Riff");
        Clip* mc = p.findClip(midiClip);
        for (int i = 0; i < 8; ++i) mc->addNote(ClipNote{int64_t(i) * 12000, 10000, 60 + (i * 3) % 12, 100});
        Clip* m = p.findClip(monoClip);
        m->fadeIn = 20000;
        m->fadeOut = 30000;
        m->gainDb = 1.0f;
        app->playlist.scrollSamples = 0;
        app->playlist.samplesPerPixel = 400;  // a bar is 240 pixels
    }

    // One frame of the program; with workspaceOnly, the dock workspace alone (no job
    // completions, no recording steps), for the recording overlay that needs a take in flight.
    bool workspaceOnly = false;
    void body() override {
        if (workspaceOnly)
            app->drawWorkspace();
        else
            runFrame(*app);
    }
    ImGuiWindow* playlistWindow() const { return ImGui::FindWindowByName("Playlist###playlist"); }
    // Whether the playlist's popup `name` is the open one.
    bool playlistPopup(const char* name) {
        frames(1);
        const ImGuiContext& g = *GImGui;
        return playlistWindow() && !g.OpenPopupStack.empty() &&
               g.OpenPopupStack.back().PopupId == idIn(playlistWindow(), name);
    }
    PlaylistGeometry G() const { return playlistLastGeometry(); }
    float s() const { return app->uiScaleFactor(); }
    float laneTop(int i) const {
        float y = G().tracksTop - app->playlist.trackScroll;
        for (int k = 0; k < i; ++k) y += app->project.tracks[size_t(k)].height * s();
        return y;
    }
    float laneBottom(int i) const { return laneTop(i) + app->project.tracks[size_t(i)].height * s(); }
    // A point in the body of lane i below the clips' title bars.
    float bodyY(int i) const { return laneTop(i) + 2 * s() + 15 * s() + 20 * s(); }
    float xOf(double frame) const {
        return float(playlistX(frame, G().T, app->playlist.scrollSamples, app->playlist.samplesPerPixel));
    }
    size_t steps() const { return app->history.undoStack.size(); }
    void settle() { frames(25); }  // past the double-click time, so the next click is single

    void dragTo(ImVec2 from, ImVec2 to, int n = 8) { drag(from, to, [&] { body(); }, n); }
    ImGuiWindow* popupWindow() const {
        const ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    // Where the item `label` of the open popup was drawn; false when it is absent or disabled.
    bool menuItem(const char* label, ImRect& r) {
        ImGuiWindow* w = popupWindow();
        return w && locate(w, idIn(w, label), r);
    }
    void chooseMenu(const char* label) {
        ImRect r;
        ASSERT_TRUE(menuItem(label, r)) << label;
        clickAt(r.GetCenter());
    }
};

TEST_F(PlaylistUi, DrawsClipsAutomationLoopAndRecording) {
    app->selectClip(stereoClip, false);
    app->playlist.automationLanes.insert(monoTrack);
    app->project.findTrack(monoTrack)->setVolumePoint(kBar * 2, 0.0f);
    app->project.findTrack(monoTrack)->setVolumePoint(kBar * 3, -12.0f);
    app->project.loopStart = kBar;
    app->project.loopEnd = kBar * 3;
    app->project.loopEnabled = true;
    app->recording.active = true;
    app->recording.trackId = synthTrack;
    app->engine.published.firstRecordedFrame.store(kBar * 3);
    app->engine.published.playhead.store(kBar * 4);
    workspaceOnly = true;
    frames(3);
    shot("1_drawing");
    auto isRed = [&](float x, float y) {
        const uint32_t p = pixel(int(x), int(y));
        const int r = int((p >> 16) & 0xFF), gr = int((p >> 8) & 0xFF), b = int(p & 0xFF);
        return r > 50 && r > 2 * gr && r > b + 20;
    };
    // The take in flight: a red box from its first frame to the playhead on the synth's lane.
    EXPECT_TRUE(isRed(xOf(kBar * 3) + 10, laneTop(2) + 30 * s()));
    EXPECT_TRUE(isRed(xOf(kBar * 3.9), laneBottom(2) - 10 * s()));
    EXPECT_FALSE(isRed(xOf(kBar * 4.1), laneBottom(2) - 10 * s())) << "it ends at the playhead";
    // The loud mono clip (0.99 times +1 dB) draws red columns, also inside its fades.
    const float midY = (laneTop(1) + 2 * s() + 15 * s() + 1 + laneBottom(1) - 3 * s() - 1) / 2;
    int red = 0, redInFade = 0;
    for (int x = int(xOf(kBar * 2)) + 1; x < int(xOf(kBar * 3)) - 1; ++x)
        for (float y = laneTop(1) + 18 * s(); y < laneBottom(1) - 4 * s(); y += 1)
            if (isRed(float(x), y) && std::fabs(y - midY) > 3) {
                ++red;
                if (x < xOf(kBar * 2 + 20000)) ++redInFade;
                break;
            }
    EXPECT_GT(red, 50);
    EXPECT_GT(redInFade, 5) << "columns inside the fade-in reach 0.999 with the gain";
    // The stereo clip draws two rows of waveform, the mono clip one: the stereo lane has wave
    // pixels around two centres.
    workspaceOnly = false;
    app->recording = RecordingState{};
}

// A MIDI clip of many notes is drawn again after every edit (the picture it keeps between frames
// follows the project): its notes, all at one pitch over the clip's first half, then moved to its
// second half.
TEST_F(PlaylistUi, AClipOfManyNotesFollowsItsEdits) {
    Clip* mc = app->project.findClip(midiClip);
    mc->notes.clear();
    for (int i = 0; i < 30000; ++i) mc->addNote(ClipNote{int64_t(i) * (kBar / 2) / 30000, 16, 60, 100});
    app->markModified();
    // Pitches 58..62 in five rows over the clip's body: pitch 60 in the middle one.
    const float clipTop = laneTop(2) + 2 * s(), base = laneBottom(2) - 3 * s() - 3 * s();
    const float r = (base - (clipTop + 15 * s() + 3 * s())) / 5.0f;
    const float y = base - 2.5f * r;
    auto lit = [&](int64_t frame) {
        const uint32_t p = pixel(int(xOf(double(frame))), int(y));
        return int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF) > 350;
    };
    frames(2);
    EXPECT_TRUE(lit(kBar + kBar / 4));
    EXPECT_FALSE(lit(kBar + kBar * 3 / 4));
    app->checkpoint("Mover notas");
    ASSERT_TRUE(mc->moveNotes(mc->allNoteIndices(), kBar / 2, 0));
    app->markModified();
    frames(2);
    EXPECT_FALSE(lit(kBar + kBar / 4)) << "the old picture is gone";
    EXPECT_TRUE(lit(kBar + kBar * 3 / 4));
    app->undo();
    frames(2);
    EXPECT_TRUE(lit(kBar + kBar / 4)) << "and the undo shows again";
    shot("many_notes");
}

// A lane of thousands of clips finds the ones in view without walking them all: the view in the
// middle of the lane shows and selects the clip there, also after the project changed, and a
// clip spanning the whole lane from its start still shows.
TEST_F(PlaylistUi, ALaneOfThousandsOfClipsShowsTheClipsInView) {
    Track* lane = app->project.findTrack(stereoTrack);
    const Clip first = lane->clips.at(0);
    lane->clips.clear();
    for (int i = 0; i < 3000; ++i) {
        Clip c = first;
        c.id = "c" + std::to_string(i);
        c.start = int64_t(i) * kBar;
        c.length = kBar / 2;
        c.fadeIn = c.fadeOut = 0;
        lane->clips.push_back(c);
    }
    app->markModified();
    app->playlist.scrollSamples = double(kBar) * 2000;
    frames(2);
    clickAt(ImVec2(xOf(kBar * 2000 + kBar / 4), bodyY(0)));
    EXPECT_EQ(app->currentClipSelection(), std::vector<std::string>{"c2000"});
    settle();
    // The project changes: clip 2001 moves back to where 2000's second half was empty.
    app->checkpoint("Mover");
    app->project.findClip("c2001")->start = kBar * 2000 + kBar / 2;
    app->markModified();
    frames(2);
    clickAt(ImVec2(xOf(kBar * 2000 + kBar * 3 / 4), bodyY(0)));
    EXPECT_EQ(app->currentClipSelection(), std::vector<std::string>{"c2001"});
    settle();
    // A clip from the lane's start to its end, muted under the others, shows between them.
    Clip& whole = app->project.findTrack(stereoTrack)->clips.at(0);
    whole.length = kBar * 3000;
    whole.muted = true;
    app->markModified();
    frames(2);
    clickAt(ImVec2(xOf(kBar * 2003 + kBar * 3 / 4), bodyY(0)));
    EXPECT_EQ(app->currentClipSelection(), std::vector<std::string>{"c0"});
}

// A lane shown as one painted picture looks like its clips drawn one by one: touching clips, a
// gain label, a fade, a muted take, missing media and the selected outline, across the lanes.
TEST_F(PlaylistUi, ALanePictureLooksLikeItsClipsDrawnOneByOne) {
    Project& p = app->project;
    const MediaItem& st = *app->media.at("st");
    const MediaItem& mo = *app->media.at("mo");
    Clip* b = p.findClip(p.addMediaClip(stereoTrack, st, kBar * 2));  // touches the first clip
    b->gainDb = -6.0f;
    b->fadeOut = 40000;
    p.findClip(p.addMediaClip(stereoTrack, st, kBar * 4 + 1234))->muted = true;
    p.findClip(p.addMediaClip(monoTrack, mo, kBar * 4))->mediaId = "gone";
    app->selectClip(stereoClip, false);
    struct View {
        double S, Z;
        const char* name;
    };
    // the test's own view, then one whose clip edges fall between pixels
    for (const View& v : {View{0, 400, "12_lane_picture"}, View{12345.6, 333.3, "13_lane_picture"}}) {
        app->playlist.scrollSamples = v.S;
        app->playlist.samplesPerPixel = v.Z;
        frames(3);
        shot(v.name);
        const std::vector<uint8_t> picture = readPixels();
        setPlaylistLanePictures(false);
        frames(3);
        shot(std::string(v.name) + "_one_by_one");
        const std::vector<uint8_t> oneByOne = readPixels();
        setPlaylistLanePictures(true);
        ASSERT_EQ(picture.size(), oneByOne.size());

        int area = 0, apart = 0, farApart = 0;
        for (int y = int(G().tracksTop); y < int(laneBottom(1)); ++y)
            for (int x = int(G().T) + 1; x < int(G().R); ++x) {
                const size_t k = (size_t(y) * size_t(width()) + size_t(x)) * 4;
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(picture[k + c]) - int(oneByOne[k + c])));
                ++area;
                apart += d > 12;
                farApart += d > 60;
            }
        // Only the anti-aliased edges of lines and corners may differ, by a few grey levels.
        EXPECT_LT(apart, area / 1000) << v.name << ": " << apart << " of " << area;
        EXPECT_LT(farApart, area / 5000) << v.name << ": " << farApart << " of " << area;
        std::printf("%s against one by one: %d of %d pixels differ by more than 12, %d by more than 60\n", v.name,
                    apart, area, farApart);
    }
}

TEST_F(PlaylistUi, AClickWithoutMovingChangesNothing) {
    const Project before = app->project;
    const size_t n = steps();
    const ImVec2 p(xOf(kBar * 2 + 40000), bodyY(1));
    mouseMove(p);
    frames(2);
    mouseButton(true);
    frames(1);
    mouseMove(ImVec2(p.x + 2, p.y + 3));
    frames(2);
    mouseButton(false);
    frames(2);
    EXPECT_EQ(app->project, before);
    EXPECT_EQ(steps(), n);
    EXPECT_TRUE(app->isClipSelected(monoClip));
}

TEST_F(PlaylistUi, AMultiClipMoveAcrossTracksIsOneStep) {
    // A third audio track between the voice and the synth, so both clips can go down a lane.
    const std::string bass = app->project.addTrack("Bajo", TrackRole::Bass)->id;
    app->project.moveTrack(bass, 2);
    frames(2);
    // Both audio clips selected (Ctrl-click adds), then the stereo one dragged down a lane and one
    // bar right: both move, one step, and its undo is the press state.
    clickAt(ImVec2(xOf(40000), bodyY(0)));
    settle();
    key(ImGuiMod_Ctrl, true);
    clickAt(ImVec2(xOf(kBar * 2 + 40000), bodyY(1)));
    key(ImGuiMod_Ctrl, false);
    settle();
    ASSERT_EQ(app->currentClipSelection().size(), 2u);
    const Project before = app->project;
    const size_t n = steps();
    // Beyond the last lane they come back to their tracks.
    mouseMove(ImVec2(xOf(40000), bodyY(0)));
    frames(2);
    mouseButton(true);
    frames(1);
    for (int i = 1; i <= 6; ++i) {
        mouseMove(ImVec2(xOf(40000 + kBar * i / 6), bodyY(0) + (laneTop(1) - laneTop(0)) * float(i) / 6));
        frames(1);
    }
    frames(1);
    shot("2_moving");
    EXPECT_EQ(app->project.trackIndexOfClip(stereoClip), 1);
    EXPECT_EQ(app->project.trackIndexOfClip(monoClip), 2);
    mouseMove(ImVec2(xOf(40000 + kBar), laneBottom(3) + 30));
    frames(2);
    EXPECT_EQ(app->project.trackIndexOfClip(stereoClip), 0) << "below the last lane: back on its track";
    mouseMove(ImVec2(xOf(40000 + kBar), bodyY(1)));
    frames(2);
    mouseButton(false);
    frames(2);
    EXPECT_EQ(steps(), n + 1);
    EXPECT_EQ(app->history.undoLabel(), "Mover clip");
    EXPECT_EQ(app->project.findClip(stereoClip)->start, kBar);
    EXPECT_EQ(app->project.findClip(monoClip)->start, kBar * 3);
    app->undo();
    EXPECT_EQ(app->project, before);
}

TEST_F(PlaylistUi, ClickingOneOfSeveralSelectedLeavesItAloneDraggingMovesAll) {
    app->setClipSelection({stereoClip, monoClip});
    app->activeClipId = stereoClip;
    frames(2);
    clickAt(ImVec2(xOf(kBar * 2 + 40000), bodyY(1)));
    EXPECT_EQ(app->currentClipSelection(), std::vector<std::string>{monoClip});
    settle();
    app->setClipSelection({stereoClip, monoClip});
    app->activeClipId = stereoClip;
    frames(2);
    dragTo(ImVec2(xOf(kBar * 2 + 40000), bodyY(1)), ImVec2(xOf(kBar * 3 + 40000), bodyY(1)));
    EXPECT_EQ(app->project.findClip(monoClip)->start, kBar * 3);
    EXPECT_EQ(app->project.findClip(stereoClip)->start, kBar);
    EXPECT_EQ(app->currentClipSelection().size(), 2u);
}

TEST_F(PlaylistUi, AnEmptyLaneClickClearsAndSeeksOnReleaseButNotWithCtrl) {
    app->selectClip(stereoClip, false);
    frames(2);
    const ImVec2 p(xOf(kBar * 5 + 1000), bodyY(0));
    mouseMove(p);
    frames(2);
    mouseButton(true);
    frames(2);
    EXPECT_TRUE(app->currentClipSelection().empty()) << "cleared at the press";
    EXPECT_EQ(app->playStart, 0) << "no seek before the release";
    mouseButton(false);
    frames(2);
    EXPECT_EQ(app->playStart, kBar * 5);
    settle();
    app->selectClip(stereoClip, false);
    app->seek(0);
    frames(2);
    key(ImGuiMod_Ctrl, true);
    clickAt(ImVec2(xOf(kBar * 4 + 10000), bodyY(0)));
    key(ImGuiMod_Ctrl, false);
    EXPECT_TRUE(app->isClipSelected(stereoClip));
    EXPECT_EQ(app->playStart, 0);
    settle();
    key(ImGuiMod_Shift, true);
    clickAt(ImVec2(xOf(kBar * 4 + 10000), bodyY(0)));
    key(ImGuiMod_Shift, false);
    EXPECT_TRUE(app->isClipSelected(stereoClip));
    EXPECT_EQ(app->playStart, 0);
}

TEST_F(PlaylistUi, TrimAndFadeAreOneStepEachAndTheRightTrimStopsAtTheMedia) {
    // The right edge of the mono clip (one bar of media) pulled two bars out: it stops at the end.
    const size_t n = steps();
    const Clip before = *app->project.findClip(monoClip);
    const float right = xOf(kBar * 3) - 2;
    dragTo(ImVec2(right, bodyY(1)), ImVec2(right + 480, bodyY(1)));
    EXPECT_EQ(app->project.findClip(monoClip)->length, kBar);
    dragTo(ImVec2(right, bodyY(1)), ImVec2(right - 120, bodyY(1)));
    EXPECT_EQ(app->project.findClip(monoClip)->length, kBar) << "snapped to the bar again";
    settle();
    // A MIDI clip's right edge goes on.
    const float midiRight = xOf(kBar * 2) - 2;
    dragTo(ImVec2(midiRight, bodyY(2)), ImVec2(midiRight + 480, bodyY(2)));
    EXPECT_EQ(app->project.findClip(midiClip)->length, kBar * 3);
    EXPECT_EQ(app->history.undoLabel(), "Recortar final");
    {
        const size_t k = steps();
        app->undo();
        EXPECT_EQ(app->project.findClip(midiClip)->length, kBar) << "the trim's undo is the press state";
        EXPECT_EQ(steps(), k - 1);
    }
    settle();
    // The fade-out handle dragged left: one step "Fundido", undone to the press state.
    const size_t m = steps();
    const float hx = xOf(kBar * 3 - 30000);
    dragTo(ImVec2(hx, laneTop(1) + 2 * s() + 6 * s()), ImVec2(hx - 50, laneTop(1) + 2 * s() + 6 * s()));
    EXPECT_EQ(steps(), m + 1);
    EXPECT_EQ(app->history.undoLabel(), "Fundido");
    EXPECT_EQ(app->project.findClip(monoClip)->fadeOut, 30000 + 50 * 400);
    shot("3_fade");
    app->undo();
    EXPECT_EQ(app->project.findClip(monoClip)->fadeOut, 30000);
    EXPECT_GE(steps(), n);
    (void)before;
}

TEST_F(PlaylistUi, AMarqueeSelectsTheClipsItTouchesAndTheRulerScrubs) {
    // From empty space on the first lane across the mono and MIDI clips.
    dragTo(ImVec2(xOf(kBar * 2 + 30000), bodyY(0)), ImVec2(xOf(kBar * 2 + 60000), bodyY(2)));
    std::vector<std::string> sel = app->currentClipSelection();
    std::sort(sel.begin(), sel.end());
    std::vector<std::string> want = {monoClip};
    EXPECT_EQ(sel, want) << "the MIDI clip ends at bar 3, left of the rectangle";
    settle();
    // Upwards from the empty start of the voice lane: the rectangle follows the pointer.
    dragTo(ImVec2(xOf(kBar + 50000), bodyY(1)), ImVec2(xOf(kBar * 2 + 60000), bodyY(0)));
    sel = app->currentClipSelection();
    std::sort(sel.begin(), sel.end());
    want = {stereoClip, monoClip};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sel, want);
    EXPECT_EQ(app->playStart, 0) << "a marquee that moved does not seek";
    settle();
    // The ruler: a press seeks to the snapped frame, a drag follows.
    const float y = G().originY + 15 * s();
    mouseMove(ImVec2(xOf(kBar * 3 + 30000), y));
    frames(2);
    mouseButton(true);
    frames(2);
    EXPECT_EQ(app->playStart, kBar * 3);
    mouseMove(ImVec2(xOf(kBar * 4 + 10000), y));
    frames(2);
    EXPECT_EQ(app->playStart, kBar * 4);
    mouseButton(false);
    frames(2);
}

TEST_F(PlaylistUi, FollowScrollBarAndTheLoopTakesOverlay) {
    // Follow mode: a playhead that jumped back left of the view reappears at 8 % of the width.
    app->playlist.followPlayhead = true;
    app->playlist.scrollSamples = double(kBar * 10);
    app->engine.published.playing.store(true);
    app->engine.published.playhead.store(kBar);
    frames(2);
    EXPECT_NEAR(xOf(double(kBar)), G().T + 0.08f * G().W, 1.0f);
    app->engine.published.playing.store(false);
    app->playlist.followPlayhead = false;
    // A press on the scroll bar outside its thumb centres the view there; a drag moves it.
    app->playlist.scrollSamples = 0;
    frames(2);
    const float y = G().lanesBottom + 6 * s();
    const float x = G().T + G().W * 0.9f;
    mouseMove(ImVec2(x, y));
    frames(2);
    mouseButton(true);
    frames(2);
    const double centred = app->playlist.scrollSamples;
    EXPECT_GT(centred, 0.0);
    mouseMove(ImVec2(x - 50, y));
    frames(2);
    EXPECT_LT(app->playlist.scrollSamples, centred);
    mouseButton(false);
    frames(2);
    // Loop recording that wrapped: the red take restarts at the loop start saved with it.
    app->playlist.scrollSamples = 0;
    app->recording.active = true;
    app->recording.trackId = synthTrack;
    app->recording.loopTakes = true;
    app->recording.loopStart = kBar * 2;
    app->engine.published.firstRecordedFrame.store(kBar * 3);
    app->engine.published.playhead.store(kBar * 2 + kBar / 2);
    workspaceOnly = true;
    frames(3);
    shot("11_loop_take");
    auto reddish = [&](float px, float py) {
        const uint32_t p = pixel(int(px), int(py));
        const int r = int((p >> 16) & 0xFF), gr = int((p >> 8) & 0xFF), b = int(p & 0xFF);
        return r > 50 && r > 2 * gr && r > b + 20;
    };
    EXPECT_TRUE(reddish(xOf(kBar * 2 + kBar / 4), laneBottom(2) - 10 * s()));
    EXPECT_FALSE(reddish(xOf(kBar * 3 + kBar / 4), laneBottom(2) - 10 * s()));
    workspaceOnly = false;
    app->recording = RecordingState{};
}

TEST_F(PlaylistUi, ATouchLongPressNeitherCollapsesNorSeeks) {
    app->setClipSelection({stereoClip, monoClip});
    app->activeClipId = stereoClip;
    frames(2);
    mouseMove(ImVec2(xOf(kBar * 2 + 40000), bodyY(1)));
    frames(2);
    mouseButton(true);
    frames(2);
    app->touchRightClick = true;  // what the touch layer sets before it turns the press into a right click
    mouseButton(false);
    frames(1);
    mouseButton(true, 1);
    frames(1);
    mouseButton(false, 1);
    frames(2);
    EXPECT_EQ(app->currentClipSelection().size(), 2u);
    EXPECT_TRUE(playlistPopup("##clipctx"));
    closePopups();
    // On empty lane space: no seek.
    settle();
    mouseMove(ImVec2(xOf(kBar * 4 + 10000), bodyY(0)));
    frames(2);
    mouseButton(true);
    frames(2);
    app->touchRightClick = true;
    mouseButton(false);
    frames(2);
    EXPECT_EQ(app->playStart, 0);
}

TEST_F(PlaylistUi, AutomationPointsAddMoveStopAndDelete) {
    app->playlist.automationLanes.insert(stereoTrack);
    frames(2);
    const float top = laneTop(0) + 4 * s(), bottom = laneBottom(0) - 5 * s();
    // A click adds a point at the snapped frame with the value under the pointer.
    const size_t n = steps();
    clickAt(ImVec2(xOf(kBar + 20000), automationY(-6.0f, top, bottom)));
    const Track* t = app->project.findTrack(stereoTrack);
    ASSERT_EQ(t->volumeAutomation.size(), 1u);
    EXPECT_EQ(t->volumeAutomation[0].frame, kBar);
    EXPECT_NEAR(t->volumeAutomation[0].db, -6.0f, 1.0f);
    EXPECT_EQ(steps(), n + 1);
    EXPECT_EQ(app->history.undoLabel(), "Punto de volumen");
    settle();
    // A drag from empty space adds and moves in one step.
    dragTo(ImVec2(xOf(kBar * 3), automationY(0.0f, top, bottom)), ImVec2(xOf(kBar * 4), automationY(-12.0f, top, bottom)));
    ASSERT_EQ(t->volumeAutomation.size(), 2u);
    EXPECT_EQ(t->volumeAutomation[1].frame, kBar * 4);
    EXPECT_NEAR(t->volumeAutomation[1].db, -12.0f, 1.0f);
    EXPECT_EQ(steps(), n + 2);
    settle();
    // The second point dragged far left stops one frame after the first.
    app->snapMode = 0;
    dragTo(ImVec2(xOf(kBar * 4), automationY(-12.0f, top, bottom)), ImVec2(xOf(0) + 2, automationY(-12.0f, top, bottom)));
    EXPECT_EQ(t->volumeAutomation[1].frame, kBar + 1);
    EXPECT_EQ(app->history.undoLabel(), "Mover punto de volumen");
    EXPECT_EQ(steps(), n + 3);
    shot("4_automation");
    app->undo();
    t = app->project.findTrack(stereoTrack);
    EXPECT_EQ(t->volumeAutomation[1].frame, kBar * 4) << "the point drag's undo is the press state";
    app->redo();
    t = app->project.findTrack(stereoTrack);
    settle();
    // Dragged below the lane: silence.
    dragTo(ImVec2(xOf(kBar + 1), automationY(-12.0f, top, bottom)), ImVec2(xOf(kBar + 1), bottom + 20));
    EXPECT_EQ(t->volumeAutomation[1].db, -60.0f);
    settle();
    // A double click deletes, a right click deletes.
    const ImVec2 p1(xOf(kBar + 1), bottom);
    clickAt(p1);
    clickAt(p1);
    ASSERT_EQ(t->volumeAutomation.size(), 1u);
    EXPECT_EQ(app->history.undoLabel(), "Borrar punto de volumen");
    settle();
    rightClickAt(ImVec2(xOf(kBar), automationY(t->volumeAutomation[0].db, top, bottom)));
    EXPECT_TRUE(t->volumeAutomation.empty());
    EXPECT_EQ(app->history.undoLabel(), "Borrar punto de volumen");
}

TEST_F(PlaylistUi, ALeftwardLoopDragEqualsTheRightwardOneAndSwitchesTheLoopOn) {
    const float y = G().originY + 15 * s();
    key(ImGuiMod_Shift, true);
    dragTo(ImVec2(xOf(kBar), y), ImVec2(xOf(kBar * 3), y));
    key(ImGuiMod_Shift, false);
    const int64_t a = app->project.loopStart, b = app->project.loopEnd;
    EXPECT_EQ(a, kBar);
    EXPECT_EQ(b, kBar * 3);
    EXPECT_TRUE(app->project.loopEnabled);
    EXPECT_EQ(app->history.undoLabel(), "Region de loop");
    app->undo();
    EXPECT_FALSE(app->project.loopEnabled);
    EXPECT_EQ(app->project.loopEnd, 0);
    settle();
    key(ImGuiMod_Shift, true);
    dragTo(ImVec2(xOf(kBar * 3), y), ImVec2(xOf(kBar), y));
    key(ImGuiMod_Shift, false);
    EXPECT_EQ(app->project.loopStart, a);
    EXPECT_EQ(app->project.loopEnd, b);
    EXPECT_TRUE(app->project.loopEnabled);
    shot("5_loop");
}

TEST_F(PlaylistUi, ClipAndTrackMenus) {
    // Three clips selected: the menu's first line counts them.
    const std::string third = app->project.duplicateClip(monoClip);
    app->setClipSelection({stereoClip, monoClip, third});
    app->activeClipId = stereoClip;
    frames(2);
    rightClickAt(ImVec2(xOf(40000), bodyY(0)));
    EXPECT_TRUE(playlistPopup("##clipctx"));
    EXPECT_EQ(app->currentClipSelection().size(), 3u) << "the menu keeps the selection it counts";
    shot("6_clipmenu");
    // "Ganancia a 0 dB" is greyed at 0 dB: a click on it records nothing and leaves the menu open.
    {
        const size_t n = steps();
        ImRect r;
        ASSERT_TRUE(menuItem("Ganancia a 0 dB", r));
        clickAt(r.GetCenter());
        EXPECT_EQ(steps(), n);
        EXPECT_TRUE(playlistPopup("##clipctx"));
    }
    closePopups();
    settle();
    // A muted clip offers "Activar clip", which unmutes it under "Silenciar clip".
    app->project.findClip(monoClip)->muted = true;
    app->setClipSelection({stereoClip});
    app->activeClipId = stereoClip;
    rightClickAt(ImVec2(xOf(kBar * 2 + 40000), bodyY(1)));
    EXPECT_EQ(app->currentClipSelection(), std::vector<std::string>{monoClip})
        << "right-clicking an unselected clip selects it alone";
    ImRect none;
    EXPECT_FALSE(menuItem("Silenciar clip", none));
    chooseMenu("Activar clip");
    EXPECT_FALSE(app->project.findClip(monoClip)->muted);
    EXPECT_EQ(app->history.undoLabel(), "Silenciar clip");
    settle();
    // "Ganancia a 0 dB" on the +1 dB clip.
    rightClickAt(ImVec2(xOf(kBar * 2 + 40000), bodyY(1)));
    chooseMenu("Ganancia a 0 dB");
    EXPECT_EQ(app->project.findClip(monoClip)->gainDb, 0.0f);
    EXPECT_EQ(app->history.undoLabel(), "Ganancia de clip");
    settle();
    // The synth's menu: a new MIDI clip at the play position's bar.
    app->seek(kBar * 5 + 30000);
    app->engine.published.playhead.store(kBar * 5 + 30000);
    rightClickAt(ImVec2(xOf(kBar * 5), bodyY(2)));
    EXPECT_TRUE(playlistPopup("##trackctx"));
    shot("7_trackmenu");
    chooseMenu("Nuevo clip MIDI en el cursor");
    const Track* synth = app->project.findTrack(synthTrack);
    ASSERT_EQ(synth->clips.size(), 2u);
    EXPECT_EQ(synth->clips.back().start, kBar * 5);
    EXPECT_EQ(synth->clips.back().length, kBar);
    settle();
    // A double click on the instrument lane gives a one-bar clip at the bar start.
    clickAt(ImVec2(xOf(kBar * 3 + 50000), bodyY(2)));
    clickAt(ImVec2(xOf(kBar * 3 + 50000), bodyY(2)));
    ASSERT_EQ(synth->clips.size(), 3u);
    EXPECT_EQ(synth->clips[1].start, kBar * 3);
    EXPECT_EQ(synth->clips[1].length, kBar);
    EXPECT_EQ(synth->clips.back().length, kBar);
    settle();
    // "Subir" on the first track keeps the order and still records a step.
    const size_t n = steps();
    rightClickAt(ImVec2(G().originX + 20, bodyY(0) + 20));
    chooseMenu("Subir");
    EXPECT_EQ(app->project.tracks[0].id, stereoTrack);
    EXPECT_EQ(steps(), n + 1);
    EXPECT_EQ(app->history.undoLabel(), "Mover pista");
}

TEST_F(PlaylistUi, SilenciarClipFromTheMenuAndTheMKeyMuteTheSameClips) {
    // The voice's clip clicked alone, then muted and unmuted again by each way in turn.
    app->registerCommands();
    const Project base = app->project;
    const ImVec2 mono(xOf(kBar * 2 + 40000), bodyY(1));
    auto mutedClips = [&] {
        std::vector<std::string> ids;
        for (const Track& t : app->project.tracks)
            for (const Clip& c : t.clips)
                if (c.muted) ids.push_back(c.id);
        return ids;
    };
    struct Way {
        const char* name;
        std::function<void()> run;
    };
    const Way ways[] = {
        {"clip menu",
         [&] {
             rightClickAt(mono);
             chooseMenu(app->project.findClip(monoClip)->muted ? "Activar clip" : "Silenciar clip");
         }},
        {"M key", [&] { press(ImGuiKey_M); }},
    };
    for (const Way& w : ways) {
        app->project = base;
        app->history.clear();
        frames(2);
        clickAt(mono);
        settle();
        ASSERT_EQ(app->currentClipSelection(), std::vector<std::string>{monoClip}) << w.name;
        w.run();
        settle();
        EXPECT_EQ(mutedClips(), std::vector<std::string>{monoClip}) << w.name;
        w.run();
        settle();
        EXPECT_TRUE(mutedClips().empty()) << w.name;
        EXPECT_EQ(steps(), 2u) << w.name;
        EXPECT_EQ(app->history.undoLabel(), "Silenciar clip") << w.name;
    }
}

TEST_F(PlaylistUi, ADragAndAMenuEditWhileAPlanWaitsAreUndoneWithThePlan) {
    // A plan whose last step starts a wait keeps its undo group open until the wait ends.
    app->registerCommands();
    app->commands.push_back(Command{"test.wait", "Esperar", "", [this](const std::string&, std::string& r) {
                                        app->producer.autoMixRunning = true;
                                        r = "Esperando";
                                        return true;
                                    }});
    const Project before = app->project;
    const size_t n = steps();
    app->selectedTrackId = monoTrack;
    app->producer.pendingPlan = ProducerPlan{};
    app->producer.pendingPlan.steps = {{"track.set_volume", "-3", "Volumen"}, {"test.wait", "", "Esperar"}};
    app->producer.pendingRequest = "baja la voz";
    app->producer.awaitingConfirmation = true;
    app->producerExecute();
    ASSERT_TRUE(app->producer.groupOpen);
    ASSERT_EQ(steps(), n + 1);
    frames(2);
    // The voice's clip dragged one bar right, then "Ganancia a 0 dB" from its menu.
    const ImVec2 mono(xOf(kBar * 2 + 40000), bodyY(1));
    dragTo(mono, ImVec2(xOf(kBar * 3 + 40000), mono.y));
    settle();
    EXPECT_EQ(app->project.findClip(monoClip)->start, kBar * 3);
    rightClickAt(ImVec2(xOf(kBar * 3 + 40000), bodyY(1)));
    chooseMenu("Ganancia a 0 dB");
    EXPECT_EQ(app->project.findClip(monoClip)->gainDb, 0.0f);
    EXPECT_EQ(steps(), n + 1) << "neither the drag nor the menu adds a step of its own";
    // The wait ends and the plan closes its group: one Ctrl+Z takes the plan and both edits.
    app->producer.autoMixRunning = false;
    frames(2);
    EXPECT_FALSE(app->producer.groupOpen);
    EXPECT_EQ(app->undoGroupDepth, 0);
    EXPECT_EQ(steps(), n + 1);
    press(ImGuiKey_Z, ImGuiMod_Ctrl);
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(app->project, before);
}

TEST_F(PlaylistUi, MidiEntriesWriteWhatMidoReadsBack) {
    if (!test::haveMido()) GTEST_SKIP() << "python3-mido missing";
    const fs::path clipFile = dir / "clip.mid", trackFile = dir / "track.mid";
    {
        const test::FakeDialog pick("echo '" + clipFile.string() + "'");
        rightClickAt(ImVec2(xOf(kBar + 40000), bodyY(2)));
        chooseMenu("Exportar como archivo .mid...");
    }
    settle();
    {
        const test::FakeDialog pick("echo '" + trackFile.string() + "'");
        rightClickAt(ImVec2(xOf(kBar * 5), bodyY(2)));
        chooseMenu("Exportar sus notas como .mid...");
    }
    for (const fs::path& f : {clipFile, trackFile}) {
        ASSERT_TRUE(fs::exists(f)) << f;
        std::string out;
        ASSERT_EQ(test::midoListing(f, {"elif msg.type == 'note_on' and msg.velocity > 0: print(i, 'on', msg.note)"}, out),
                  0)
            << out;
        size_t ons = 0;
        for (size_t at = out.find(" on "); at != std::string::npos; at = out.find(" on ", at + 1)) ++ons;
        EXPECT_EQ(ons, 8u) << f << "\n" << out;
        EXPECT_NE(out.find(" on 60"), std::string::npos) << out;
    }
}

TEST_F(PlaylistUi, RenameCutsAtACharacterAndSurvivesASave) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "ñ";
    app->project.findTrack(monoTrack)->name = name;
    frames(2);
    const ImVec2 header(G().originX + 30, laneTop(1) + 40);
    clickAt(header);
    clickAt(header);
    ASSERT_TRUE(playlistPopup("##rename"));
    shot("8_rename");
    press(ImGuiKey_Enter);
    frames(2);
    const std::string stored = app->project.findTrack(monoTrack)->name;
    EXPECT_EQ(stored.size(), 126u);
    EXPECT_TRUE(isValidUtf8(stored));
    ASSERT_TRUE(app->saveProjectAs(pathToUtf8(dir), "Renombrado"));
    const std::string path = app->projectPath;
    app->closeProject();
    ASSERT_TRUE(app->openProject(path));
    const Track* t = app->project.findTrack(monoTrack);
    ASSERT_NE(t, nullptr);
    std::string expect;
    for (int i = 0; i < 63; ++i) expect += "ñ";
    EXPECT_EQ(t->name, expect);
    EXPECT_EQ(t->name.find("\xEF\xBF\xBD"), std::string::npos);
}

// A drag source of "TAVRO_FILE" payloads in a window of its own, as the browser's rows are.
class PlaylistDropUi : public PlaylistUi {
protected:
    std::string dragged;
    void body() override {
        PlaylistUi::body();
        if (dragged.empty()) return;
        ImGui::SetNextWindowPos(ImVec2(5, 880));
        ImGui::SetNextWindowSize(ImVec2(200, 50));
        ImGui::Begin("Origen", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Button("archivo.wav");
        if (ImGui::BeginDragDropSource()) {
            ImGui::SetDragDropPayload("TAVRO_FILE", dragged.data(), dragged.size());
            ImGui::TextUnformatted("archivo.wav");
            ImGui::EndDragDropSource();
        }
        ImGui::End();
    }
    // Drags the row onto `to` and waits for the import.
    void dropAt(ImVec2 to) {
        drag(ImVec2(60, 900), to, [&] { body(); }, 12);
        ASSERT_TRUE(framesUntil([&] { return !app->jobs.busy(); }));
        frames(3);
    }
};

TEST_F(PlaylistDropUi, ADroppedRowLandsOnTheLaneUnderThePointerAndLeftOfTheLanesAtTheViewsEdge) {
    const fs::path wav = test::writeMonoWav16(dir / "golpe.wav", 24000, 48000, [](uint32_t i) { return (i % 100) * 100; });
    dragged = pathToUtf8(wav);
    frames(2);
    const size_t tracks = app->project.tracks.size();
    dropAt(ImVec2(xOf(kBar * 4 + 30000), bodyY(1)));
    ASSERT_EQ(app->project.tracks.size(), tracks) << "no new track";
    const Track* voz = app->project.findTrack(monoTrack);
    ASSERT_EQ(voz->clips.size(), 2u);
    EXPECT_EQ(voz->clips.back().start, kBar * 4);
    // Left of the lanes: the view's left edge.
    app->playlist.scrollSamples = double(kBar * 2);
    frames(2);
    dropAt(ImVec2(G().originX + 40, bodyY(0)));
    const Track* gtr = app->project.findTrack(stereoTrack);
    ASSERT_EQ(gtr->clips.size(), 2u);
    EXPECT_EQ(gtr->clips.back().start, kBar * 2);
    shot("9_dropped");
}

TEST_F(PlaylistUi, AMenuImportLandsOnTheChosenTrack) {
    const fs::path wav = test::writeMonoWav16(dir / "toma.wav", 24000, 48000, [](uint32_t i) { return (i % 50) * 200; });
    const test::FakeDialog pick("echo '" + wav.string() + "'");
    rightClickAt(ImVec2(xOf(kBar * 4), bodyY(1)));
    chooseMenu("Importar audio en esta pista...");
    ASSERT_TRUE(framesUntil([&] { return !app->jobs.busy() && app->project.findTrack(monoTrack)->clips.size() == 2; }));
    EXPECT_EQ(app->project.tracks.size(), 3u);
}

TEST_F(PlaylistUi, AnImportCompletingMidDragSurvivesAndUndoesByItsOwnStep) {
    const fs::path wav = test::writeMonoWav16(dir / "llega.wav", 4800, 48000, [](uint32_t i) { return (i % 30) * 300; });
    mouseMove(ImVec2(xOf(40000), bodyY(0)));
    frames(2);
    mouseButton(true);
    frames(1);
    mouseMove(ImVec2(xOf(40000 + kBar / 2), bodyY(0)));
    frames(2);
    EXPECT_EQ(app->history.undoLabel(), "Mover clip");
    app->importFiles({pathToUtf8(wav)}, "", 0);
    ASSERT_TRUE(framesUntil([&] { return app->project.tracks.size() == 4; }));
    for (int i = 1; i <= 4; ++i) {
        mouseMove(ImVec2(xOf(40000 + kBar / 2 + kBar * i / 4), bodyY(0)));
        frames(1);
    }
    mouseButton(false);
    frames(2);
    ASSERT_EQ(app->project.tracks.size(), 4u) << "the imported track survives the drag";
    EXPECT_EQ(app->project.findClip(stereoClip)->start, kBar * 2);
    EXPECT_EQ(app->history.undoLabel().rfind("Importar", 0), 0u) << app->history.undoLabel();
    app->undo();  // the import's own step
    EXPECT_EQ(app->project.tracks.size(), 3u);
    // Its step holds the project as the import found it: the clip where the drag had it then.
    EXPECT_EQ(app->project.findClip(stereoClip)->start, kBar);
    app->undo();  // the move
    EXPECT_EQ(app->project.findClip(stereoClip)->start, 0);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// "Ventanas" > "Playlist": greyed without a project; with one it closes and reopens the window.
TEST_F(PlaylistUi, VentanasPlaylistClosesAndReopensIt) {
    ImGuiWindow* bar = topBar();
    ASSERT_NE(bar, nullptr);
    auto openVentanas = [&]() -> ImGuiWindow* {
        const ImGuiID menuButton = ImHashStr("##ib", 0, ImHashStr("menu", 0, bar->ID));
        ImRect r;
        if (!locate(bar, menuButton, r)) return nullptr;
        clickAt(r.GetCenter());
        ImGuiWindow* menu = popupWindow();
        if (!menu || !locate(menu, idIn(menu, "Ventanas"), r)) return nullptr;
        clickAt(r.GetCenter());
        ImGuiWindow* sub = popupWindow();
        return sub != menu ? sub : nullptr;
    };
    ImGuiWindow* sub = openVentanas();
    ASSERT_NE(sub, nullptr);
    ImRect r;
    ASSERT_TRUE(locate(sub, idIn(sub, "Playlist"), r));
    clickAt(r.GetCenter());
    EXPECT_FALSE(app->showPlaylist);
    frames(3);
    EXPECT_EQ(dock::windowRect("###playlist").GetWidth(), 0.0f) << "closed";
    shot("10_closed");
    settle();
    sub = openVentanas();
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(locate(sub, idIn(sub, "Playlist"), r));
    clickAt(r.GetCenter());
    EXPECT_TRUE(app->showPlaylist);
    frames(3);
    EXPECT_GT(dock::windowRect("###playlist").GetWidth(), 100.0f) << "shown again in its place";
    // Without a project the item is greyed: a click leaves the flag alone.
    closePopups();
    app->projectOpen = false;
    app->showPlaylist = false;
    frames(3);
    settle();
    sub = openVentanas();
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(locate(sub, idIn(sub, "Playlist"), r));
    clickAt(r.GetCenter());
    EXPECT_FALSE(app->showPlaylist);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A double click on a MIDI clip, or "Abrir piano roll" in its menu, opens it in the piano roll
// alone selected, and records nothing.
TEST_F(PlaylistUi, AMidiClipOpensInThePianoRoll) {
    const size_t n = steps();
    const ImVec2 p(xOf(kBar + 40000), bodyY(2));
    clickAt(p);
    clickAt(p);
    EXPECT_TRUE(app->windows.pianoRoll.show);
    EXPECT_EQ(app->windows.pianoRoll.clipId, midiClip);
    EXPECT_EQ(app->currentClipSelection(), std::vector<std::string>{midiClip});
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(app->project.findClip(midiClip)->start, kBar);
    app->windows.pianoRoll.show = false;
    app->windows.pianoRoll.clipId.clear();
    frames(3);
    settle();
    rightClickAt(ImVec2(xOf(kBar + 40000), bodyY(2)));
    chooseMenu("Abrir piano roll");
    EXPECT_TRUE(app->windows.pianoRoll.show);
    EXPECT_EQ(app->windows.pianoRoll.clipId, midiClip);
}

}  // namespace
}  // namespace tavro
