// The global keyboard shortcuts under the UI fixture: key events injected through the UI
// library's io reach App::handleShortcuts (directly, or through App::frame), and the focus
// rules (text fields, the piano roll, TAVRO TUNE, popups) decide which keys act.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <SDL.h>

#include "app_test_util.h"
#include "imgui_impl_sdl2.h"
#include "panels/frame.h"
#include "support/fake_dialog.h"
#include "imgui_internal.h"
#include "ui/dock.h"
#include "ui/ui_helpers.h"

namespace tavro {
namespace {

// Fixture that calls App::handleShortcuts on its own, without the rest of the program's frame, so
// a test sees the effect of the keys and nothing else. Tests that need bars, panels and popups
// bypass body() and call runFrame themselves. Most checks read the undo stack, because an edit
// that went through leaves a step there.
class ShortcutsTest : public test::StyledUiTest {
protected:
    std::unique_ptr<test::FreshConfig> config;
    std::unique_ptr<App> app;
    // Starts as an empty function so that body() can call it without a check; a test assigns its
    // own drawing code here.
    std::function<void()> extra = [] {};
    std::string trackId;

    void SetUp() override {
        StyledUiTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the code below would go on without a window.
        if (HasFatalFailure()) return;
        setWindowSize(1280, 800);
        config = std::make_unique<test::FreshConfig>();
        app = std::make_unique<App>(window(), test::fontDir().parent_path().string(), "");
        app->projectOpen = true;
        trackId = app->project.addTrack("Voz", TrackRole::LeadVocal)->id;
        idle(2);
    }
    void TearDown() override {
        // The app is destroyed before the config it was created under, the reverse of SetUp.
        app.reset();
        config.reset();
    }

    // One UI frame: the shortcuts first, as the frame runs them, then whatever the test draws.
    void body() {
        // Because the shortcuts run before the drawing, a window or field drawn by `extra` can
        // influence them from the next frame on, not in the frame that first draws it. This is why
        // tests idle a little after changing `extra`.
        app->handleShortcuts();
        extra();
    }
    void idle(int n) {
        run(n, [&] { body(); });
    }
    // Presses the keys together, holds them for `hold` frames, then lets go.
    void press(std::initializer_list<ImGuiKey> keys, int hold = 1) {
        for (ImGuiKey k : keys) key(k, true);
        // All keys are already down when the first of these frames runs, so a chord is seen whole.
        // The release below gets a frame of its own, which makes a later press of the same key
        // count as a new one.
        idle(hold);
        for (ImGuiKey k : keys) key(k, false);
        idle(1);
    }
    std::string addClip(int64_t start, int64_t frames = 48000) {
        // The name comes from the current number of media ("m0", then "m1"), so clips added one
        // after another do not share a name. The clip goes straight into the project and leaves no
        // undo step, so steps() still counts only what the keys did.
        const std::string name = "m" + std::to_string(app->media.size());
        auto item = test::addMedia(app->media, name, {test::sine(frames, 440.0)});
        return app->project.addMediaClip(trackId, *item, start);
    }
    size_t steps() const { return app->history.undoStack.size(); }
    // Looks at the first track only, which is the one addClip fills; a split there turns 1 into 2.
    // Without tracks it gives 0 instead of indexing an empty vector.
    size_t clipCount() const { return app->project.tracks.empty() ? 0 : app->project.tracks[0].clips.size(); }
};

// First in this program, while no playlist window exists yet.
TEST_F(ShortcutsTest, FShowsTenSecondsOfAnEmptyProjectAndTheWholeSongInThePlaylist) {
    // The first half of the test depends on this: with no playlist window to measure, the zoom has
    // to come from an assumed lane width.
    ASSERT_EQ(ImGui::FindWindowByName("###playlist"), nullptr);
    app->playlist.scrollSamples = 5000.0;
    press({ImGuiKey_F});
    EXPECT_EQ(app->playlist.scrollSamples, 0.0);
    EXPECT_DOUBLE_EQ(app->playlist.samplesPerPixel, 504.0) << "480000 frames over 1000 pixels, 5 % room";

    // A playlist 1220 pixels wide leaves 1000 for the lanes; a song of 2000000 frames.
    addClip(2000000 - 48000);
    extra = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1220, 400));
        // The UI library takes a window's identity from "###" onwards, so this window is the one
        // found as "###playlist" whatever title stands before it.
        ImGui::Begin("Playlist###playlist");
        ImGui::End();
    };
    idle(2);
    press({ImGuiKey_F});
    // The clip starts at 1952000 and is 48000 long, so the song ends at 2000000. Over 1000 pixels
    // that is 2000 samples per pixel, and 2100 with the 5 % of room.
    EXPECT_DOUBLE_EQ(app->playlist.samplesPerPixel, 2000000.0 / 1000.0 * 1.05);
}

TEST_F(ShortcutsTest, TypingSIntoATextFieldNeverSplits) {
    const std::string id = addClip(0);
    app->setClipSelection({id});
    // The playhead is put in the middle of the selected clip, which covers 0 to 48000. An S that
    // got past the text field would therefore split it, and the count below would show it.
    app->seek(24000);
    char text[32] = "";
    bool focus = true;
    extra = [&] {
        ImGui::SetNextWindowPos(ImVec2(300, 300));
        ImGui::Begin("Campo");
        // Focus is requested in the first frame only; after that the field has to hold it by
        // itself.
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##campo", text, sizeof text);
        ImGui::End();
    };
    idle(3);
    // Without this precondition the test could pass with a field that never took the keyboard.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    key(ImGuiKey_S, true);
    // The key event and the typed character are separate inputs to the UI library: the first is
    // what shortcuts look at, the second is what lands in the field. Both are sent, as a real key
    // press would do.
    ImGui::GetIO().AddInputCharacter('s');
    idle(2);
    key(ImGuiKey_S, false);
    idle(2);
    EXPECT_STREQ(text, "s") << "the field got the letter";
    EXPECT_EQ(clipCount(), 1u) << "and the clip was not split";

    // The same key outside the field splits.
    extra = [] {};
    // The field is no longer drawn, and these frames let the UI library drop it as the active item
    // before S is pressed again.
    idle(2);
    press({ImGuiKey_S});
    EXPECT_EQ(clipCount(), 2u);
}

TEST_F(ShortcutsTest, WithoutAProjectCtrlZAndSpaceDoNothing) {
    // Made through edit(), so there is a step to undo; the fixture's own track was added directly
    // and has none. Ctrl+Z can therefore take the project from 2 tracks to 1 and no further.
    app->edit("Crear pista", [](Project& p) {
        p.addTrack("B", TrackRole::Other);
        return true;
    });
    app->projectOpen = false;
    press({ImGuiMod_Ctrl, ImGuiKey_Z});
    press({ImGuiKey_Space});
    EXPECT_EQ(app->project.tracks.size(), 2u);
    EXPECT_EQ(app->engine.requests.play.load(), 0);

    app->projectOpen = true;
    // The same chord now works, which shows that the step was there all along and that only the
    // closed project held it back.
    press({ImGuiMod_Ctrl, ImGuiKey_Z});
    EXPECT_EQ(app->project.tracks.size(), 1u);
}

TEST_F(ShortcutsTest, RedoKeysRedoOnceAndCtrlShiftSDoesNothing) {
    struct Row {
        const char* what;
        std::vector<ImGuiKey> keys;
        // How many steps the chord moves from the redo stack back to the undo stack.
        size_t redone;
    };
    const Row rows[] = {
        {"Ctrl+Y", {ImGuiMod_Ctrl, ImGuiKey_Y}, 1},
        {"Ctrl+Shift+Z", {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_Z}, 1},
        {"Ctrl+Shift+Y", {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_Y}, 1},
        {"Ctrl+Shift+Y+Z", {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_Y, ImGuiKey_Z}, 1},
        {"Ctrl+Shift+S", {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_S}, 0},
        {"Ctrl+Z", {ImGuiMod_Ctrl, ImGuiKey_Z}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Only the two stack sizes are compared, so tracks brought back by earlier rows do not
        // matter.
        app->history = UndoHistory{};
        for (int i = 0; i < 2; ++i) app->createTrack(TrackRole::Other, "");
        app->undo();
        app->undo();
        // Two steps were made and both undone, so each row starts with 2 to redo and 0 to undo.
        // One redo gives 1 and 1; a chord that also fired a second redo would give 0 and 2. Ctrl+Z
        // finds nothing to undo and leaves 2 and 0.
        ASSERT_EQ(app->history.redoStack.size(), 2u);
        for (ImGuiKey k : r.keys) key(k, true);
        idle(1);
        for (ImGuiKey k : r.keys) key(k, false);
        idle(1);
        EXPECT_EQ(app->history.redoStack.size(), 2u - r.redone);
        EXPECT_EQ(app->history.undoStack.size(), r.redone);
    }
}

TEST_F(ShortcutsTest, ThePianoRollKeepsItsKeysButSpaceStillPlays) {
    const std::string id = addClip(48000);
    app->setClipSelection({id});
    // Inside the clip, which covers 48000 to 96000, so that S would have something to split if it
    // got through.
    app->seek(60000);
    // Set by hand, since these frames draw no piano roll that could take the focus.
    app->windows.pianoRoll.focused = true;
    for (ImGuiKey k : {ImGuiKey_Delete, ImGuiKey_Backspace, ImGuiKey_S, ImGuiKey_LeftArrow,
                       ImGuiKey_RightArrow, ImGuiKey_M, ImGuiKey_L, ImGuiKey_Escape})
        press({k});
    press({ImGuiMod_Ctrl, ImGuiKey_D});
    press({ImGuiMod_Ctrl, ImGuiKey_X});
    // Each of these checks catches a different leak: the count catches delete, cut, split and
    // duplicate; the start catches the arrows; the undo stack catches mutes and other edits; the
    // active clip catches Escape.
    EXPECT_EQ(clipCount(), 1u);
    EXPECT_EQ(app->project.findClip(id)->start, 48000);
    EXPECT_EQ(steps(), 0u);
    EXPECT_EQ(app->activeClipId, id);

    press({ImGuiKey_Space});
    EXPECT_EQ(app->engine.requests.play.load(), 1) << "Space still toggles playback";
    app->engine.stop();

    app->createTrack(TrackRole::Other, "");
    press({ImGuiMod_Ctrl, ImGuiKey_Z});
    EXPECT_EQ(app->project.tracks.size(), 1u) << "Ctrl+Z stays on";
}

TEST_F(ShortcutsTest, TavroTuneKeepsDeleteAndTheArrows) {
    const std::string id = addClip(48000);
    app->setClipSelection({id});
    app->seek(60000);
    // Keeps fewer keys than the piano roll does: Delete and the arrows must not reach the clip,
    // while S still passes through to the playlist.
    app->windows.tune.focused = true;
    press({ImGuiKey_Delete});
    press({ImGuiKey_RightArrow});
    EXPECT_EQ(clipCount(), 1u);
    EXPECT_EQ(app->project.findClip(id)->start, 48000);
    press({ImGuiKey_S});
    EXPECT_EQ(clipCount(), 2u) << "S still splits";
}

TEST_F(ShortcutsTest, EscapeClearsTheSelectionUnlessAPopupIsOpen) {
    // Done before the first whole frame; the other test that calls runFrame begins the same way.
    dock::init();
    const std::string id = addClip(0);
    struct Row {
        const char* what;
        int popup;  // 0 none, 1 a plain popup, 2 a modal
        bool cleared;
    };
    const Row rows[] = {{"a plain popup", 1, false}, {"a modal", 2, false}, {"no popup", 0, true}};
    // The bars and panels exist before any popup opens, as in the running program (a window
    // that appears takes the focus and closes popups opened elsewhere).
    run(2, [&] { runFrame(*app); });
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        app->setClipSelection({id});
        // The popup is opened in the first frame only. Asking again in every frame would reopen it
        // after Escape or Alt had closed it.
        bool open = r.popup != 0;
        // Drawn before the frame's own work, as a panel of the frame would be.
        auto frame = [&] {
            if (open) {
                ImGui::OpenPopup(r.popup == 2 ? "Dialogo" : "Menu");
                open = false;
            }
            if (r.popup == 1 && ImGui::BeginPopup("Menu")) {
                ImGui::TextUnformatted("Menu");
                ImGui::EndPopup();
            }
            if (r.popup == 2 && ImGui::BeginPopupModal("Dialogo")) {
                // Gives the test a way to close the modal that is not Escape, the key being
                // tested. The call has to stand between the popup's begin and end.
                if (ImGui::GetIO().KeyAlt) ImGui::CloseCurrentPopup();
                ImGui::TextUnformatted("Dialogo");
                ImGui::EndPopup();
            }
            runFrame(*app);
        };
        run(3, frame);
        // Confirms that the row is in the state it names before Escape is sent; otherwise a popup
        // that failed to open would test the wrong case.
        EXPECT_EQ(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup), r.popup != 0);
        key(ImGuiKey_Escape, true);
        run(1, frame);
        key(ImGuiKey_Escape, false);
        run(1, frame);
        // Escape may close the plain popup, but that same press must not clear the clip selection
        // as well.
        EXPECT_EQ(app->activeClipId.empty(), r.cleared);
        // Close the modal so the next row starts clean.
        key(ImGuiMod_Alt, true);
        run(1, frame);
        key(ImGuiMod_Alt, false);
        run(2, frame);
        ASSERT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup));
    }
}

TEST_F(ShortcutsTest, ArrowsRepeatWhileHeldAndOtherKeysActOncePerPress) {
    const std::string id = addClip(480000);
    // The clip starts far from zero, so it has room for the whole bar that Shift+Left takes it
    // back.
    app->setClipSelection({id});
    app->snapMode = 8;
    press({ImGuiKey_RightArrow}, 60);  // one second at 60 frames per second
    const int64_t moved = app->project.findClip(id)->start - 480000;
    EXPECT_EQ(moved % 480, 0);
    EXPECT_GT(moved / 480, 5) << "repeated while held";
    // Ties the two counts together: ten repeats, for example, would move the clip by 4800 and
    // leave ten steps. A repeat that moved without recording a step, or the reverse, fails here.
    EXPECT_EQ(steps(), size_t(moved / 480)) << "one undo step per move";

    press({ImGuiMod_Shift, ImGuiKey_LeftArrow});
    EXPECT_EQ(app->project.findClip(id)->start, 480000 + moved - 96000) << "Shift moves one bar";

    // Delete held for a second deletes the clip once, not then the track too.
    press({ImGuiKey_Delete}, 60);
    EXPECT_EQ(clipCount(), 0u);
    // With no clip selected, Delete removes the selected track. If the key repeated, the first
    // firing would take the clip and the next one the track.
    EXPECT_EQ(app->project.tracks.size(), 1u);
}

TEST_F(ShortcutsTest, MMakesAMixedSelectionUniformOrMutesTheSelectedTrack) {
    const std::string a = addClip(0), b = addClip(100000);
    // One clip muted and one not: flipping each by itself would only swap them. The key must bring
    // both to the same state, here unmuted, in a single step.
    app->project.findClip(a)->muted = true;
    app->setClipSelection({a, b});
    press({ImGuiKey_M});
    EXPECT_FALSE(app->project.findClip(a)->muted);
    EXPECT_FALSE(app->project.findClip(b)->muted);
    EXPECT_EQ(app->history.undoLabel(), "Silenciar clip");
    EXPECT_EQ(steps(), 1u);

    app->clearSelection();
    // Clearing the clips leaves the track selected, and the next M depends on that to mute the
    // track instead.
    ASSERT_EQ(app->selectedTrackId, trackId);
    press({ImGuiKey_M});
    EXPECT_TRUE(app->project.tracks[0].mute);
    EXPECT_EQ(app->history.undoLabel(), "Silenciar pista");

    app->selectedTrackId.clear();
    press({ImGuiKey_M});
    // Still the two steps from before, one for the clips and one for the track.
    EXPECT_EQ(steps(), 2u) << "nothing selected: nothing happens";
}

TEST_F(ShortcutsTest, EachKeyReachesItsAction) {
    struct Row {
        const char* what;
        std::vector<ImGuiKey> keys;
        const char* label;  // the undo step it leaves, or "" for none
    };
    const Row rows[] = {
        {"Ctrl+D", {ImGuiMod_Ctrl, ImGuiKey_D}, "Duplicar clip"},
        {"Ctrl+Shift+D", {ImGuiMod_Ctrl, ImGuiMod_Shift, ImGuiKey_D}, "Duplicar clip"},
        {"Ctrl+X", {ImGuiMod_Ctrl, ImGuiKey_X}, "Cortar clip"},
        {"Ctrl+C", {ImGuiMod_Ctrl, ImGuiKey_C}, ""},
        {"Ctrl+V", {ImGuiMod_Ctrl, ImGuiKey_V}, "Pegar clip"},
        {"Delete", {ImGuiKey_Delete}, "Eliminar clip"},
        {"Backspace", {ImGuiKey_Backspace}, "Eliminar clip"},
        {"S", {ImGuiKey_S}, "Dividir clip"},
        {"L", {ImGuiKey_L}, "Loop"},
        {"Right", {ImGuiKey_RightArrow}, "Empujar clips"},
        {"Ctrl+A", {ImGuiMod_Ctrl, ImGuiKey_A}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts over with an empty history, one selected clip and no toasts, so one
        // step or one toast can only come from this row's keys.
        app->history = UndoHistory{};
        app->project.tracks[0].clips.clear();
        const std::string id = addClip(48000);
        app->setClipSelection({id});
        // Filled directly, so the Ctrl+V row does not rely on the Ctrl+C row having run before it.
        app->clipboard = app->project.copyClips({id});
        // Inside the clip (48000 to 96000), as the S row needs in order to split it.
        app->seek(60000);
        app->toasts.clear();
        // Does by hand what press() does, because press() takes an initializer list and the rows
        // hold vectors.
        for (ImGuiKey k : r.keys) key(k, true);
        idle(1);
        for (ImGuiKey k : r.keys) key(k, false);
        idle(1);
        if (*r.label) {
            ASSERT_EQ(steps(), 1u);
            EXPECT_EQ(app->history.undoLabel(), r.label);
        } else {
            EXPECT_EQ(steps(), 0u);
            // Copy and select all change nothing that can be undone, so a toast is the sign that
            // the key arrived.
            ASSERT_FALSE(app->toasts.empty()) << "it said what it did";
        }
    }

    // Moves the playhead off zero first, so that finding it at 0 afterwards is the work of Home.
    app->seek(123456);
    press({ImGuiKey_Home});
    EXPECT_EQ(app->engine.published.playhead.load(), 0);
}

TEST_F(ShortcutsTest, CtrlSSavesAndCtrlORefusesOverUnsavedChanges) {
    // A temporary folder, so that the save below does not write into a real projects folder.
    app->settings.projectsDir = test::makeTempDir("keys").string();
    app->settings.copyMediaIntoProject = false;
    app->project.name = "Teclas";
    app->dirty = true;
    press({ImGuiMod_Ctrl, ImGuiKey_O});
    EXPECT_EQ(app->toasts.back().text, "Guarda el proyecto actual antes de abrir otro");
    // The refusal must leave the unsaved state alone; Ctrl+S below then has something to save.
    EXPECT_TRUE(app->dirty);

    press({ImGuiMod_Ctrl, ImGuiKey_S});
    EXPECT_EQ(app->toasts.back().text, "Guardado");
    EXPECT_FALSE(app->dirty);
    // Nothing in the test sets projectPath, so this also shows that the save recorded where it
    // wrote.
    EXPECT_TRUE(std::filesystem::is_regular_file(app->projectPath));
}

TEST_F(ShortcutsTest, DeleteWithOnlyATrackSelectedRemovesItAndCtrlZBringsItBack) {
    addClip(0);
    // The clip must not be selected, or Delete would take it and leave the track.
    app->clearSelection();
    app->selectedTrackId = trackId;
    press({ImGuiKey_Delete});
    EXPECT_TRUE(app->project.tracks.empty());
    EXPECT_EQ(app->toasts.back().text, "Pista eliminada (Ctrl+Z para recuperarla)");
    press({ImGuiMod_Ctrl, ImGuiKey_Z});
    ASSERT_EQ(app->project.tracks.size(), 1u);
    // Undo has to bring back the same track, with its old id and its clip, not a new one with the
    // same name.
    EXPECT_EQ(app->project.tracks[0].id, trackId);
    EXPECT_EQ(app->project.tracks[0].clips.size(), 1u);
}

TEST_F(ShortcutsTest, TheFrameRunsTheShortcutsAndSpaceToggles) {
    dock::init();
    addClip(0, 480000);
    // The clip was put into the project directly, so the engine is brought up to date by hand
    // before playback starts.
    app->syncEngine();
    std::vector<float> out(2 * 512);
    auto frame = [&] {
        runFrame(*app);
        // The test stands in for the audio device: four blocks of 512 advance the engine by 2048
        // frames per UI frame. The six UI frames from the first Space on come to 12288 at most,
        // far short of the 480000-frame clip, so playback stops because of the second Space and
        // not by reaching the end.
        for (int i = 0; i < 4; ++i) app->engine.process(out.data(), nullptr, 512);
    };
    run(2, frame);
    key(ImGuiKey_Space, true);
    run(1, frame);
    key(ImGuiKey_Space, false);
    run(2, frame);
    EXPECT_TRUE(app->engine.published.playing.load());
    key(ImGuiKey_Space, true);
    run(1, frame);
    key(ImGuiKey_Space, false);
    run(2, frame);
    EXPECT_FALSE(app->engine.published.playing.load());
    EXPECT_EQ(app->engine.published.playhead.load(), 0) << "stopped back where play was pressed";
}

// A chord whose key events come in one burst, as a macro pad, a remote desktop, a loaded machine
// or xdotool without delays send it, is handed to the UI library as SDL events through its SDL
// back-end, the way the program's event pump does. The burst may land in one frame or be cut
// between two at any event; in every case the chord runs its command once and never the plain
// key's, and the plain key alone never runs the chord's.
TEST_F(ShortcutsTest, BurstChordsRunTheirCommandAndNeverThePlainKey) {
    // Held in a named variable so that it lasts for the whole test.
    test::NoDisplay noDisplay;  // Ctrl+I: the import path prompt, not a native dialog
    app->settings.projectsDir = test::makeTempDir("burst").string();
    app->settings.copyMediaIntoProject = false;
    app->project.name = "Rafaga";

    struct Key {
        SDL_Keycode sym;
        Uint16 mod;
    };
    // xdotool releases the modifiers before the key; a keyboard lets go of the key first.
    auto burst = [](std::vector<Key> mods, SDL_Keycode sym, bool modsUpFirst) {
        std::vector<SDL_Event> out;
        auto ev = [&](Uint32 type, SDL_Keycode k, Uint16 mod) {
            SDL_Event e{};
            e.type = type;
            e.key.type = type;
            e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.key.keysym.sym = k;
            e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
            // The UI library's SDL back-end reads the modifier state from this field on every key
            // event, so it has to agree with the keys held at that point of the burst.
            e.key.keysym.mod = mod;
            out.push_back(e);
        };
        Uint16 held = 0;
        // `held` is updated and passed in the same expression. For Ctrl+Shift+Z the Ctrl event
        // carries Ctrl alone, the Shift event carries both, and Z goes down with both.
        for (const Key& m : mods) ev(SDL_KEYDOWN, m.sym, held |= m.mod);
        ev(SDL_KEYDOWN, sym, held);
        if (modsUpFirst) {
            for (const Key& m : mods) ev(SDL_KEYUP, m.sym, held &= Uint16(~m.mod));
            // By now `held` is back to 0, so the key is let go with no modifier down. This is the
            // order in which a chord could most easily be mistaken for the plain key.
            ev(SDL_KEYUP, sym, held);
        } else {
            ev(SDL_KEYUP, sym, held);
            // The modifiers come up in the reverse of the order in which they went down.
            for (auto m = mods.rbegin(); m != mods.rend(); ++m) ev(SDL_KEYUP, m->sym, held &= Uint16(~m->mod));
        }
        return out;
    };
    const Key ctrl{SDLK_LCTRL, KMOD_LCTRL}, shift{SDLK_LSHIFT, KMOD_LSHIFT};

    struct State {
        bool saved = false;
        size_t clips = 0, undo = 0, redo = 0;
        bool prompt = false, exportWindow = false, palette = false;
        // Compares every member, so one comparison catches any side effect and not just the one a
        // row is about.
        bool operator==(const State&) const = default;
    };
    auto state = [&] {
        return State{!app->dirty,
                     clipCount(),
                     steps(),
                     app->history.redoStack.size(),
                     app->windows.pathPrompt.open,
                     app->windows.exportDialog.open,
                     app->windows.palette.open};
    };
    // Before every try: a clip under the cursor, selected; one step to undo and one to redo;
    // unsaved changes.
    const State before{false, 1, 1, 1, false, false, false};
    // Builds an expected state from `before` plus the differences, so a row names only what its
    // keys change and everything else must stay as it was.
    auto with = [&](auto change) {
        State s = before;
        change(s);
        return s;
    };
    struct Row {
        const char* what;
        std::vector<Key> mods;
        SDL_Keycode sym;
        State expected;
    };
    // From one step each way, Ctrl+Z gives 0 to undo and 2 to redo, and Ctrl+Shift+Z gives 2 and
    // 0. A plain S adds the split as a new step, which empties the redo stack: 2 and 0, with 2
    // clips. Z, I, E and K alone must change nothing.
    const Row rows[] = {
        {"Ctrl+S", {ctrl}, SDLK_s, with([](State& s) { s.saved = true; })},
        {"S", {}, SDLK_s, with([](State& s) { s.clips = 2, s.undo = 2, s.redo = 0; })},
        {"Ctrl+Z", {ctrl}, SDLK_z, with([](State& s) { s.undo = 0, s.redo = 2; })},
        {"Ctrl+Shift+Z", {ctrl, shift}, SDLK_z, with([](State& s) { s.undo = 2, s.redo = 0; })},
        {"Z", {}, SDLK_z, before},
        {"Ctrl+I", {ctrl}, SDLK_i, with([](State& s) { s.prompt = true; })},
        {"I", {}, SDLK_i, before},
        {"Ctrl+E", {ctrl}, SDLK_e, with([](State& s) { s.exportWindow = true; })},
        {"E", {}, SDLK_e, before},
        {"Ctrl+K", {ctrl}, SDLK_k, with([](State& s) { s.palette = true; })},
        {"K", {}, SDLK_k, before},
    };
    int failures = 0;
    for (const Row& r : rows) {
        for (bool modsUpFirst : {true, false}) {
            const std::vector<SDL_Event> events = burst(r.mods, r.sym, modsUpFirst);
            // cut = events.size(): the whole burst before one frame.
            for (size_t cut = 1; cut <= events.size(); ++cut) {
                SCOPED_TRACE(std::string(r.what) + (modsUpFirst ? ", modifiers up first" : ", key up first") +
                             ", cut after event " + std::to_string(cut) + " of " + std::to_string(events.size()));
                app->history = UndoHistory{};
                // Drops the tracks left by the previous try, directly and so without an undo step.
                app->project.tracks.resize(1);
                app->project.tracks[0].clips.clear();
                const std::string id = addClip(48000);
                app->createTrack(TrackRole::Other, "");
                app->createTrack(TrackRole::Other, "");
                // Two tracks created and one undone leave exactly one step to undo and one to
                // redo. The clip counts for neither, because addClip bypasses the history.
                app->undo();
                app->setClipSelection({id});
                app->seek(60000);
                // Set after the edits above, so the try starts with unsaved changes whatever they
                // did to the flag; a later false can then only come from saving.
                app->dirty = true;
                app->windows.pathPrompt.open = app->windows.exportDialog.open = app->windows.palette.open =
                    false;
                // Stops the test if the setup itself has drifted, since every expected state is
                // written relative to this one.
                ASSERT_EQ(state(), before);

                for (size_t i = 0; i < cut; ++i) ImGui_ImplSDL2_ProcessEvent(&events[i]);
                idle(1);
                for (size_t i = cut; i < events.size(); ++i) ImGui_ImplSDL2_ProcessEvent(&events[i]);
                // The UI library may spread events that arrive together over several frames, so a
                // few more frames run before the result is read.
                idle(4);
                // A modifier left down would carry over into the next try and turn its plain key
                // into a chord.
                ASSERT_FALSE(ImGui::GetIO().KeyCtrl || ImGui::GetIO().KeyShift) << "every key is up again";
                const State got = state();
                EXPECT_EQ(got.saved, r.expected.saved);
                EXPECT_EQ(got.clips, r.expected.clips) << "2: the plain S split the clip";
                EXPECT_EQ(got.undo, r.expected.undo);
                EXPECT_EQ(got.redo, r.expected.redo);
                EXPECT_EQ(got.prompt, r.expected.prompt);
                EXPECT_EQ(got.exportWindow, r.expected.exportWindow);
                EXPECT_EQ(got.palette, r.expected.palette);
                // Counts tries, not fields: the checks above say which field was wrong, and the
                // total at the end says how many of the cuts went wrong.
                if (!(got == r.expected)) ++failures;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tavro
