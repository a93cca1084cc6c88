// The clip selection rule and the edit operations on it (cut, copy, paste, delete, duplicate,
// split, new track) on an App built without a window or a device: each edit is one undo step
// with its label, a refused one leaves none, and the graph published after it (rendered
// offline here) has the new content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app_test_util.h"

namespace tavro {
namespace {

using test::FreshConfig;

// Shared ending of the copy and cut messages. The part before it changes with the count and the
// verb, so one clip copied reads "1 clip copiado" followed by this text.
const std::string kTail = ": se pega en el cursor (Ctrl+V o menu Edicion de clips)";

struct ClipEditFixture : ::testing::Test {
    // Declared before `app` because members are built in declaration order and destroyed in
    // reverse, so the configuration is in place before the App starts and outlives it. GoogleTest
    // builds a new fixture for each test, so undo steps, toasts and clipboard do not carry over
    // between tests.
    FreshConfig config;
    App app{nullptr, "", ""};

    // Adds the track straight to the project, not through the App's edit operations, so setup
    // leaves no undo step. It returns the id, which still finds the track after an undo has put an
    // earlier project back.
    std::string track(const char* name, TrackRole role = TrackRole::Other) {
        return app.project.addTrack(name, role)->id;
    }
    // A clip of `frames` frames of a 440 Hz sine on the track.
    std::string clip(const std::string& trackId, int64_t start, int64_t frames = 48000) {
        // The pool size gives each item its own name as long as the pool grows: with one item
        // already in it the next is "m1".
        const std::string name = "m" + std::to_string(app.media.size());
        // One channel of sine, as long as the clip. With the default 48000 frames a clip at 48000
        // covers frames 48000 to 95999, the range the split tests count on.
        auto item = test::addMedia(app.media, name, {test::sine(frames, 440.0)});
        return app.project.addMediaClip(trackId, *item, start);
    }
    // Needs at least one toast, since `back()` on an empty list is undefined. Tests that expect no
    // toast check `toasts.empty()` instead.
    const Toast& lastToast() { return app.toasts.back(); }
    size_t steps() const { return app.history.undoStack.size(); }
    // The engine's newest graph, rendered offline from `start`.
    test::Rendered renderPublished(int64_t start, int frames) {
        const RenderGraph* g = app.engine.requests.graph.load();
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions that
        // return void.
        EXPECT_NE(g, nullptr);
        return test::renderOffline(*g, start, frames);
    }
    // Largest absolute sample of the left channel; the right one is not looked at. Near 0 means
    // silence, and the tests take more than 0.3 as a sounding clip.
    static float peak(const test::Rendered& r) {
        float p = 0.0f;
        for (float v : r.left) p = std::max(p, std::fabs(v));
        return p;
    }
};

TEST_F(ClipEditFixture, AListWithoutTheActiveClipCountsAsTheActiveClipAlone) {
    const std::string t = track("A");
    const std::string a = clip(t, 0), b = clip(t, 100000), c = clip(t, 200000);

    app.activeClipId = a;
    // The active clip `a` is missing from the list, so the list as a whole is ignored: `b` and `c`
    // do not count although both exist.
    app.selectedClipIds = {b, c};
    EXPECT_EQ(app.currentClipSelection(), std::vector<std::string>{a});
    EXPECT_TRUE(app.isClipSelected(a));
    EXPECT_FALSE(app.isClipSelected(b));
    EXPECT_FALSE(app.isClipSelected(""));

    // Now the list contains the active clip, so it counts. Dropping the unknown id and the second
    // `b` leaves {b, a}, in list order and not in timeline order.
    app.selectedClipIds = {b, "missing", a, b};
    EXPECT_EQ(app.currentClipSelection(), (std::vector<std::string>{b, a})) << "existing ids, in order, once";
    EXPECT_TRUE(app.isClipSelected(b));
    EXPECT_FALSE(app.isClipSelected(c));

    // The list still names two real clips here, which shows that it has no weight without a valid
    // active clip.
    app.activeClipId = "missing";
    EXPECT_TRUE(app.currentClipSelection().empty()) << "a missing active clip selects nothing";
    app.activeClipId.clear();
    EXPECT_TRUE(app.currentClipSelection().empty());
}

TEST_F(ClipEditFixture, ClickAndToggleClickFollowTheActiveClip) {
    const std::string t1 = track("A"), t2 = track("B");
    const std::string a = clip(t1, 0), b = clip(t2, 0);

    app.selectClip(a, false);
    EXPECT_EQ(app.activeClipId, a);
    EXPECT_EQ(app.selectedTrackId, t1);

    // The second argument asks for a toggle. The clip was not selected, so it is added, becomes
    // the active one and takes the selected track along to its own.
    app.selectClip(b, true);
    EXPECT_EQ(app.currentClipSelection(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(app.activeClipId, b);
    EXPECT_EQ(app.selectedTrackId, t2);

    // Toggling the active clip off must hand the active role to a clip that stays. If
    // `activeClipId` kept naming `b`, the selection rule would give {b} and not {a}.
    app.selectClip(b, true);
    EXPECT_EQ(app.currentClipSelection(), std::vector<std::string>{a})
        << "the first remaining clip is active";
    EXPECT_EQ(app.selectedTrackId, t1);

    app.selectClip(a, true);
    EXPECT_TRUE(app.currentClipSelection().empty()) << "toggling the only clip empties the selection";
    EXPECT_TRUE(app.activeClipId.empty());
    EXPECT_EQ(app.selectedTrackId, t1) << "and keeps the track";
}

TEST_F(ClipEditFixture, SelectAllTakesEveryClipInProjectOrder) {
    const std::string t1 = track("A"), t2 = track("B");
    const std::string a = clip(t1, 0), b = clip(t1, 50000), c = clip(t2, 0);
    app.selectAllClips();
    EXPECT_EQ(app.currentClipSelection(), (std::vector<std::string>{a, b, c}));
    // The selected track goes with the first clip in project order, not with the last one.
    EXPECT_EQ(app.selectedTrackId, t1);
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(lastToast().text, "3 clips seleccionados");
    EXPECT_EQ(lastToast().colour, 0x9CA5B8u);
    EXPECT_EQ(lastToast().expiry, 2.0);

    // An empty project for the case without clips. The toasts are cleared too, because the call
    // above left one that would hide the result.
    app.project = Project{};
    app.toasts.clear();
    app.selectAllClips();
    EXPECT_TRUE(app.toasts.empty()) << "no toast without clips";
}

TEST_F(ClipEditFixture, CopyAndCutSayWhatTheyDid) {
    const std::string t = track("A");
    const std::string a = clip(t, 0), b = clip(t, 60000), c = clip(t, 120000);

    struct Row {
        bool cut;
        const char* text;
    };
    // With nothing selected, both forms answer with their own hint and touch neither the history
    // nor the clipboard.
    for (const Row& r : {Row{false, "Selecciona uno o varios clips para copiar"},
                         Row{true, "Selecciona uno o varios clips para cortar"}}) {
        SCOPED_TRACE(r.text);
        app.copyClips(r.cut);
        EXPECT_EQ(lastToast().text, r.text);
        EXPECT_EQ(lastToast().expiry, 4.0);
        EXPECT_EQ(steps(), 0u);
        EXPECT_TRUE(app.clipboard.empty());
    }

    app.setClipSelection({b});
    // A full copy of the project, so the comparison after copying covers every field that
    // Project's equality looks at.
    const Project before = app.project;
    app.copyClips(false);
    EXPECT_EQ(lastToast().text, "1 clip copiado" + kTail);
    EXPECT_EQ(lastToast().expiry, 3.0);
    EXPECT_EQ(lastToast().colour, 0x9CA5B8u);
    EXPECT_EQ(app.project, before) << "a copy changes nothing";
    EXPECT_EQ(steps(), 0u);
    ASSERT_EQ(app.clipboard.size(), 1u);
    // The clipboard entry keeps the id of its source clip. New ids are given on paste, which is
    // what lets one copy be pasted several times.
    EXPECT_EQ(app.clipboard[0].clip.id, b);

    // The cut replaces the clipboard rather than adding to it: it held one clip and holds 3
    // afterwards, not 4.
    app.setClipSelection({a, b, c});
    app.copyClips(true);
    EXPECT_EQ(lastToast().text, "3 clips cortados" + kTail);
    EXPECT_TRUE(app.project.tracks[0].clips.empty());
    EXPECT_TRUE(app.activeClipId.empty());
    EXPECT_TRUE(app.selectedClipIds.empty());
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Cortar clips");
    EXPECT_EQ(app.clipboard.size(), 3u);

    // Brings the three clips back. Without it `a` would name no clip, the selection would be empty
    // and the second cut would be refused.
    app.undo();
    app.setClipSelection({a});
    app.copyClips(true);
    EXPECT_EQ(lastToast().text, "1 clip cortado" + kTail);
    EXPECT_EQ(app.history.undoLabel(), "Cortar clip");
}

TEST_F(ClipEditFixture, PastingTwiceGivesTwoSetsOfNewClipsAtThePlayhead) {
    const std::string t1 = track("A"), t2 = track("B");
    const std::string a = clip(t1, 30000);
    // Empties the list so that the toast read below can come only from the paste.
    app.toasts.clear();
    app.pasteClips();
    EXPECT_EQ(lastToast().text, "No hay clips copiados");
    EXPECT_EQ(lastToast().expiry, 4.0);
    EXPECT_EQ(steps(), 0u);

    app.setClipSelection({a});
    app.copyClips(false);
    // Track and playhead are changed after the copy, so a paste that used the clip's own place
    // would land on the first track at 30000 and fail the checks below.
    app.selectedTrackId = t2;
    app.seek(200000);

    app.pasteClips();
    const std::vector<std::string> first = app.currentClipSelection();
    // Sets the target track again, so the second paste does not depend on what the first one left
    // selected.
    app.selectedTrackId = t2;
    app.pasteClips();
    const std::vector<std::string> second = app.currentClipSelection();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0], second[0]);
    EXPECT_NE(first[0], a);
    for (const std::string& id : {first[0], second[0]}) {
        // Both pastes start at the same frame on the same track: a paste neither moves the
        // playhead on nor avoids a clip already there.
        EXPECT_EQ(app.project.findClip(id)->start, 200000);
        EXPECT_EQ(app.project.trackIndexOfClip(id), 1);
    }
    EXPECT_EQ(app.project.findTrack(t2)->clips.size(), 2u);
    // One step for each paste and none for the copy.
    EXPECT_EQ(steps(), 2u);
    EXPECT_EQ(app.history.undoLabel(), "Pegar clip");
    EXPECT_EQ(app.clipboard.size(), 1u) << "the clipboard stays";
}

TEST_F(ClipEditFixture, DuplicatingABlockRepeatsItRightAfterItselfOnTheSameTracks) {
    // T1 and T4 stand on either side of the tracks in use, so a copy that slipped a track up or
    // down would show as a wrong index and not as a missing track.
    track("T1");
    const std::string t2 = track("T2"), t3 = track("T3");
    track("T4");
    // The block runs from 100000 to the end of `b` at 500000, so it is 400000 frames long and each
    // copy moves by that amount: 100000 becomes 500000, 400000 becomes 800000, and `c` goes from
    // 200000 to 600000. The gap between the clips is kept.
    const std::string a = clip(t2, 100000, 100000), b = clip(t2, 400000, 100000);
    const std::string c = clip(t3, 200000, 100000);
    app.setClipSelection({a, b, c});

    app.duplicateSelection();
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Duplicar clips");
    const std::vector<std::string> sel = app.currentClipSelection();
    ASSERT_EQ(sel.size(), 3u);
    std::vector<std::pair<int32_t, int64_t>> placed;
    for (const std::string& id : sel)
        placed.push_back({app.project.trackIndexOfClip(id), app.project.findClip(id)->start});
    // Sorted by track and then by start, because the order of the new selection is not what is
    // tested.
    std::sort(placed.begin(), placed.end());
    const std::vector<std::pair<int32_t, int64_t>> expected = {{1, 500000}, {1, 800000}, {2, 600000}};
    EXPECT_EQ(placed, expected);
    EXPECT_EQ(app.project.tracks.size(), 4u);
}

TEST_F(ClipEditFixture, DuplicatingOneClipOrATrack) {
    const std::string t = track("A");
    const std::string a = clip(t, 1000);
    app.setClipSelection({a});
    app.duplicateSelection();
    ASSERT_EQ(app.currentClipSelection().size(), 1u);
    const std::string copy = app.currentClipSelection()[0];
    EXPECT_NE(copy, a);
    // The copy starts where the source ends: 1000 + 48000 = 49000.
    EXPECT_EQ(app.project.findClip(copy)->start, 49000);
    EXPECT_EQ(app.history.undoLabel(), "Duplicar clip");

    // The clip selection has to go first, as `duplicateSelection` falls back to the selected track
    // only when no clip is selected.
    app.clearSelection();
    app.selectedTrackId = t;
    app.duplicateSelection();
    EXPECT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.selectedTrackId, app.project.tracks[1].id);
    EXPECT_EQ(app.history.undoLabel(), "Duplicar pista");
    EXPECT_EQ(steps(), 2u);
}

TEST_F(ClipEditFixture, SplitCutsStrictlyInsideOnly) {
    const std::string t = track("A");
    const std::string a = clip(t, 48000);
    app.setClipSelection({a});
    // The clip covers 48000 up to, but not including, 96000. The three frames are its first frame,
    // its end and a place before it; a cut at either edge would make an empty part, so all three
    // are refused.
    for (int64_t at : {int64_t(48000), int64_t(96000), int64_t(10)}) {
        SCOPED_TRACE(at);
        app.seek(at);
        app.splitAtCursor();
        EXPECT_EQ(app.project.tracks[0].clips.size(), 1u);
        EXPECT_EQ(lastToast().text, "Coloca el cursor sobre un clip seleccionado para dividirlo");
        EXPECT_EQ(steps(), 0u);
    }
    app.seek(60000);
    app.splitAtCursor();
    ASSERT_EQ(app.project.tracks[0].clips.size(), 2u);
    EXPECT_EQ(app.history.undoLabel(), "Dividir clip");
    // Cut at 60000, the left part has 60000 - 48000 = 12000 frames and the right one the other
    // 36000.
    EXPECT_EQ(app.project.findClip(a)->length, 12000) << "the left part keeps the id";
    ASSERT_EQ(app.currentClipSelection().size(), 1u);
    const Clip* right = app.project.findClip(app.currentClipSelection()[0]);
    EXPECT_EQ(right->start, 60000);
    EXPECT_EQ(right->length, 36000);

    // Nothing selected but the track: its clips under the playhead.
    app.clearSelection();
    app.selectedTrackId = t;
    // The track now holds 48000 to 60000 and 60000 to 96000. Frame 90000 lies inside the second
    // clip alone, so one cut brings the count to 3.
    app.seek(90000);
    app.splitAtCursor();
    EXPECT_EQ(app.project.tracks[0].clips.size(), 3u);
}

TEST_F(ClipEditFixture, ATakeGroupIsCutAtTheSameFrameAndTheAudibleRightPartEndsSelected) {
    const std::string t = track("Voz");
    const std::string take1 = clip(t, 0), take2 = clip(t, 0), other = clip(t, 0);
    // Group, number and mute are written straight into the project, so they add no undo step. Take
    // 1 is muted and take 2 is audible; `other` shares their track and frames but not their group.
    for (Clip& c : app.project.tracks[0].clips) {
        if (c.id == other) continue;
        c.takeGroup = "g1";
        c.takeNo = c.id == take1 ? 1 : 2;
        c.muted = c.id == take1;
    }
    // The muted take is the one selected, so the checks below prove that the cut reaches take 2
    // through the group and that the selection moves over to the audible take.
    app.setClipSelection({take1});
    app.seek(20000);
    app.splitAtCursor();
    ASSERT_EQ(steps(), 1u);
    // Plural although one clip was selected: the label counts the clips cut, here both takes.
    EXPECT_EQ(app.history.undoLabel(), "Dividir clips");
    EXPECT_EQ(app.project.findClip(take1)->length, 20000);
    EXPECT_EQ(app.project.findClip(take2)->length, 20000);
    EXPECT_EQ(app.project.findClip(other)->length, 48000) << "outside the group";
    const std::vector<std::string> sel = app.currentClipSelection();
    ASSERT_EQ(sel.size(), 1u);
    const Clip* right = app.project.findClip(sel[0]);
    EXPECT_EQ(right->takeGroup, "g1");
    EXPECT_EQ(right->takeNo, 2);
    EXPECT_FALSE(right->muted);
    EXPECT_EQ(right->start, 20000);
}

TEST_F(ClipEditFixture, DeletingTheSelectedTrackSaysHowToGetItBack) {
    const std::string t1 = track("A"), t2 = track("B");
    clip(t2, 0);
    app.selectedTrackId = t2;
    // No clip is selected, so the deletion falls to the selected track.
    app.deleteSelection();
    EXPECT_EQ(app.project.tracks.size(), 1u);
    EXPECT_TRUE(app.selectedTrackId.empty());
    EXPECT_EQ(lastToast().text, "Pista eliminada (Ctrl+Z para recuperarla)");
    EXPECT_EQ(lastToast().expiry, 4.0);
    EXPECT_EQ(app.history.undoLabel(), "Eliminar pista");
    app.undo();
    ASSERT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.project.tracks[1].id, t2);
    EXPECT_EQ(app.project.tracks[1].clips.size(), 1u);

    // The undo restored the track but did not select it again, so this deletion has no target. The
    // stack is empty as well, its one step having been undone.
    app.toasts.clear();
    app.deleteSelection();
    EXPECT_EQ(steps(), 0u) << "nothing selected: nothing happens";
    EXPECT_TRUE(app.toasts.empty());
    (void)t1;
}

TEST_F(ClipEditFixture, ANewTrackIsNamedAfterItsRoleAndTheTrackCount) {
    // Four tracks beforehand, so the number in the new name is 4 + 1 = 5.
    for (const char* n : {"1", "2", "3", "4"}) track(n);
    const std::string c = clip(app.project.tracks[0].id, 0);
    // A selection is made first so that the check below can see the new track clear it.
    app.setClipSelection({c});
    const std::string id = app.createTrack(TrackRole::Drums, "");
    ASSERT_EQ(app.project.tracks.size(), 5u);
    EXPECT_EQ(app.project.tracks[4].id, id);
    EXPECT_EQ(app.project.tracks[4].name, "Bateria 5");
    EXPECT_EQ(app.project.tracks[4].role, TrackRole::Drums);
    EXPECT_EQ(app.project.tracks[4].color, roleColor(TrackRole::Drums));
    EXPECT_EQ(app.selectedTrackId, id);
    EXPECT_TRUE(app.currentClipSelection().empty());
    EXPECT_EQ(app.history.undoLabel(), "Crear pista");
    // A name that is given is used as it is, without role or number.
    EXPECT_EQ(app.project.findTrack(app.createTrack(TrackRole::LeadVocal, "Coro"))->name, "Coro");
}

TEST_F(ClipEditFixture, EveryEditIsOneUndoStepWithItsLabel) {
    struct Row {
        const char* label;
        std::function<void(App&, const std::vector<std::string>&, const std::string&)> run;
    };
    // Makes a step that selects the first `n` clips. Each row has two, so `n` may be at most 2;
    // more would run past the end of the vector.
    auto sel = [](int n) {
        return [n](App& a, const std::vector<std::string>& clips, const std::string&) {
            a.setClipSelection(std::vector<std::string>(clips.begin(), clips.begin() + n));
        };
    };
    // Counts as one undo step, since the copy adds none. The paste lands at frame 0, where the
    // loop put the playhead.
    auto copyThenPaste = [](App& a) {
        a.copyClips(false);
        a.pasteClips();
    };
    auto splitAt = [](App& a, int64_t frame) {
        a.seek(frame);
        a.splitAtCursor();
    };
    const Row rows[] = {
        {"Cortar clip",
         [&](App& a, auto& c, auto& t) {
             sel(1)(a, c, t);
             a.copyClips(true);
         }},
        {"Cortar clips",
         [&](App& a, auto& c, auto& t) {
             sel(2)(a, c, t);
             a.copyClips(true);
         }},
        {"Pegar clip",
         [&](App& a, auto& c, auto& t) {
             sel(1)(a, c, t);
             copyThenPaste(a);
         }},
        {"Pegar clips",
         [&](App& a, auto& c, auto& t) {
             sel(2)(a, c, t);
             copyThenPaste(a);
         }},
        {"Eliminar clip",
         [&](App& a, auto& c, auto& t) {
             sel(1)(a, c, t);
             a.deleteSelection();
         }},
        {"Eliminar clips",
         [&](App& a, auto& c, auto& t) {
             sel(2)(a, c, t);
             a.deleteSelection();
         }},
        {"Eliminar pista",
         [](App& a, auto&, auto& t) {
             // Works because the loop cleared the clip selection; a selected clip would be deleted
             // in place of the track.
             a.selectedTrackId = t;
             a.deleteSelection();
         }},
        {"Duplicar clip",
         [&](App& a, auto& c, auto& t) {
             sel(1)(a, c, t);
             a.duplicateSelection();
         }},
        {"Duplicar clips",
         [&](App& a, auto& c, auto& t) {
             sel(2)(a, c, t);
             a.duplicateSelection();
         }},
        {"Duplicar pista",
         [](App& a, auto&, auto& t) {
             a.selectedTrackId = t;
             a.duplicateSelection();
         }},
        {"Dividir clip",
         [&](App& a, auto& c, auto& t) {
             sel(1)(a, c, t);
             // Frame 1000 lies in the first clip alone, as the second starts at 50000.
             splitAt(a, 1000);
         }},
        {"Dividir clips",
         [&](App& a, auto& c, auto& t) {
             sel(2)(a, c, t);
             // The clips cover 0 to 96000 and 50000 to 146000, so 60000 cuts both and gives the
             // plural label.
             splitAt(a, 60000);
         }},
        {"Crear pista", [](App& a, auto&, auto&) { a.createTrack(TrackRole::Bass, ""); }},
        {"Loop", [](App& a, auto&, auto&) { a.toggleLoop(); }},
        {"Empujar clips",
         [&](App& a, auto& c, auto& t) {
             sel(2)(a, c, t);
             a.nudgeSelection(1, false);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // All rows share one App, so each starts from an empty project, history and selection.
        // Otherwise the count of exactly one step and the check of the unsaved mark would see the
        // rows before it.
        app.project = Project{};
        app.history = UndoHistory{};
        app.clearSelection();
        app.selectedTrackId.clear();
        app.dirty = false;
        const std::string t = track("A");
        // Two overlapping clips, so one frame lies inside both.
        const std::vector<std::string> clips = {clip(t, 0, 96000), clip(t, 50000, 96000)};
        app.seek(0);
        app.syncEngine();
        // Taken after the setup and right before the edit, so it is the state that the undo step
        // must hold.
        const Project before = app.project;
        r.run(app, clips, t);
        ASSERT_EQ(steps(), 1u);
        EXPECT_EQ(app.history.undoLabel(), r.label);
        EXPECT_EQ(app.history.undoStack.back().project, before) << "the step holds the project from before";
        EXPECT_NE(app.project, before);
        EXPECT_TRUE(app.dirty);
    }
}

TEST_F(ClipEditFixture, ARefusedOperationLeavesNoUndoStep) {
    const std::string t = track("A");
    clip(t, 0);
    app.activeClipId = "gone";  // not pruned yet
    // A missing active clip means an empty selection, and no track is selected either, so there is
    // nothing to duplicate.
    app.duplicateSelection();
    EXPECT_EQ(steps(), 0u);
    app.activeClipId.clear();
    // An id that is set but names no track: a non-empty string alone must not produce a step, a
    // toast or the unsaved mark.
    app.selectedTrackId = "gone";
    app.toasts.clear();
    app.deleteSelection();
    EXPECT_EQ(steps(), 0u);
    EXPECT_TRUE(app.toasts.empty()) << "no track was removed, so none is announced";
    app.duplicateSelection();
    EXPECT_EQ(steps(), 0u);
    EXPECT_FALSE(app.dirty);
}

TEST_F(ClipEditFixture, TheRenderAfterAnEditHasTheNewContent) {
    const std::string t = track("A");
    const std::string a = clip(t, 0, 96000);
    // Needed because the helpers change the project behind the App's back. The edits below publish
    // their own graph, so no further call follows.
    app.syncEngine();
    const test::Rendered whole = renderPublished(0, 96000);
    // Rules out a comparison of two silent renders, which would agree without proving anything.
    ASSERT_GT(peak(whole), 0.3f);

    // A split clip sounds the same across the cut.
    app.setClipSelection({a});
    app.seek(30001);
    app.splitAtCursor();
    ASSERT_EQ(app.project.tracks[0].clips.size(), 2u);
    const test::Rendered split = renderPublished(0, 96000);
    // Largest difference on either channel over the whole range, cut included. A frame lost or
    // repeated at 30001 would shift the right part and show up here.
    float worst = 0.0f;
    for (size_t i = 0; i < whole.left.size(); ++i) {
        worst = std::max(worst, std::fabs(split.left[i] - whole.left[i]));
        worst = std::max(worst, std::fabs(split.right[i] - whole.right[i]));
    }
    EXPECT_LT(worst, 1e-6f);

    // A deleted clip is silent.
    app.setClipSelection({a});
    app.deleteSelection();
    const test::Rendered after = renderPublished(0, 96000);
    float left = 0.0f, right = 0.0f;
    for (size_t i = 0; i < 30001; ++i) left = std::max(left, std::fabs(after.left[i]));
    for (size_t i = 30001; i < 96000; ++i) right = std::max(right, std::fabs(after.left[i]));
    // Compared with exactly zero, as no other clip covers these frames.
    EXPECT_EQ(left, 0.0f) << "the deleted left part";
    EXPECT_GT(right, 0.3f) << "the right part still sounds";

    // Takes back the deletion alone; the split stays. The render also shows that an undo publishes
    // a new graph by itself.
    app.undo();
    EXPECT_GT(peak(renderPublished(0, 30001)), 0.3f) << "undo brings the sound back";
}

}  // namespace
}  // namespace tavro
