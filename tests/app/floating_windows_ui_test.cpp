// The floating windows in the default workspace at 1600 x 900 and at 1280 x 720, in a real
// window under Xvfb and
// driven through the App's frame: the mastering window a request to TAVRO PRODUCER opens comes
// up beside it and leaves the keyboard in its input; the piano roll shows two octaves around its
// clip's notes; the effect editor opened from the mixer
// leaves the playlist's toolbar clear; Escape closes the focused export, effect, mastering and
// prompter windows, not while a text field holds the key; the export window's close button
// stays put when its report appears. Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/window_placement.h"
#include "app_test_util.h"
#include "imgui_internal.h"
#include "foundation/paths.h"
#include "model/model_ops.h"
#include "panels/piano_roll_rules.h"
#include "support/app_window_test.h"
#include "ui/dock.h"

namespace tavro {
namespace {

struct Screen {
    int w, h;
    const char* tag;
    float pianoRollRows;  // the rows the piano roll shows at least
};

class FloatingWindowsUi : public test::AppWindowTest, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override {
        if (!setUpApp(GetParam().w, GetParam().h)) return;
        shotPrefix = std::string("floating_") + GetParam().tag + "_";
        shotSuffix = ".png";
        app->projectOpen = true;
        app->project.name = "Tema";
        app->settings.projectsDir = pathToUtf8(config->root());
        app->project.sampleRate = 48000;
        auto item = test::addMedia(app->media, "m1",
                                   {test::sine(48000LL * 4, 220.0, 48000, 0.3f),
                                    test::sine(48000LL * 4, 330.0, 48000, 0.2f)});
        Track* t = app->project.addTrack("Mezcla", TrackRole::Instrumental);
        app->project.addMediaClip(t->id, *item, 0);
        app->syncEngine();
        app->registerCommands();
        frames(4);
    }
    void TearDown() override {
        closePopups();
        if (app && app->mastering.cancel) app->mastering.cancel->store(true);
        stopApp();
    }
    static ImRect rectOf(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->WasActive && !w->Hidden ? w->Rect() : ImRect();
    }
    static bool shown(const char* name) { return rectOf(name).GetArea() > 0.0f; }
};

TEST_P(FloatingWindowsUi, APlanOpensMasteringBesideTheAssistantAndTheInputKeepsTheKeyboard) {
    app->producer.confirmBeforeRun = false;
    app->windows.producer.show = true;
    app->windows.producer.focusInput = true;
    frames(4);
    ASSERT_TRUE(shown("TAVRO PRODUCER###producer"));
    ASSERT_TRUE(textInputHasKeyboard()) << "the request input has the keyboard";
    type("masteriza para streaming");
    press(ImGuiKey_Enter);
    ASSERT_TRUE(
        framesUntil([&] { return app->windows.mastering.show && shown("Mastering###mastering"); }, 200))
        << [&] {
               std::string log = "input '" + std::string(app->windows.producer.input) + "'; log:";
               for (const ProducerLogEntry& e : app->producer.log) log += "\n" + e.text;
               return log;
           }();
    frames(3);
    const ImRect producer = rectOf("TAVRO PRODUCER###producer"), mastering = rectOf("Mastering###mastering");
    shot("mastering_beside_producer");
    EXPECT_FALSE(mastering.Overlaps(producer))
        << "mastering " << mastering.Min.x << "," << mastering.Min.y << " - " << mastering.Max.x << ","
        << mastering.Max.y << " over the assistant " << producer.Min.x << "," << producer.Min.y << " - "
        << producer.Max.x << "," << producer.Max.y;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImRect work(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
    EXPECT_TRUE(work.Contains(mastering));

    // The next request reaches the input, not the main window's one-key shortcuts.
    ASSERT_TRUE(textInputHasKeyboard());
    const bool loopBefore = app->project.loopEnabled;
    type("sube la voz");
    EXPECT_EQ(std::string(app->windows.producer.input), "sube la voz");
    EXPECT_EQ(app->project.loopEnabled, loopBefore) << "L reached the loop shortcut";
    shot("next_request_typed");
}

TEST_P(FloatingWindowsUi, TheEffectEditorFromTheMixerLeavesThePlaylistToolbarClear) {
    Track& t = app->project.tracks.front();
    const std::string fx = addBuiltinEffect(t.inserts, FxKind(0));
    ASSERT_FALSE(fx.empty());
    app->syncEngine();
    frames(2);
    const ImRect playlist = dock::windowRect("###playlist");
    ASSERT_GT(playlist.GetArea(), 0.0f);
    // The toolbar is the playlist's first row of buttons.
    const ImRect toolbar(playlist.Min, ImVec2(playlist.Max.x, playlist.Min.y + 2.0f * ImGui::GetFrameHeightWithSpacing()));
    // Opened from the mixer, as a click on the strip's slot does.
    ImGui::FocusWindow(ImGui::FindWindowByName("Mezclador###mixer"));
    app->windows.fxEditor.effectId = fx;
    app->windows.fxEditor.show = app->windows.fxEditor.focus = true;
    ASSERT_TRUE(framesUntil([&] { return shown("Efecto###fxeditor"); }, 20));
    frames(2);
    const ImRect editor = rectOf("Efecto###fxeditor");
    shot("fx_editor_from_mixer");
    EXPECT_FALSE(editor.Overlaps(toolbar)) << "editor top " << editor.Min.y << ", toolbar bottom " << toolbar.Max.y;
    EXPECT_FALSE(editor.Overlaps(dock::windowRect("###browser"))) << "over the browser";
}

// A MIDI clip of notes from C4 up to C5 opened in the piano roll: its tab beside the mixer
// shows two octaves and more (the playlist above lending it height), with every note of the
// clip on a row in view; closed, the playlist gets its height back.
TEST_P(FloatingWindowsUi, ThePianoRollShowsTwoOctavesAroundItsClipsNotes) {
    const std::string track = app->createInstrumentTrack(0);
    const std::string clipId = app->newMidiClip(track, 0);
    Clip* clip = app->project.findClip(clipId);
    ASSERT_NE(clip, nullptr);
    for (int i = 0; i < 6; ++i) clip->addNote({int64_t(i) * 12000, 6000, 60 + 2 * i + (i == 5 ? 2 : 0), 100});
    const float playlistHeight = dock::windowRect("###playlist").GetHeight();
    app->openPianoRoll(clipId);
    ImGuiWindow* w = nullptr;
    ASSERT_TRUE(framesUntil([&] { return (w = ImGui::FindWindowByName("Piano roll###pianoroll")) && w->WasActive; }, 20));
    frames(3);
    shot("piano_roll_opened");
    ImRect c;
    ASSERT_TRUE(locate(w, idIn(w, "##canvas"), c));
    const PianoRollGeometry g =
        pianoRollGeometry(c.Min.x, c.Min.y, c.GetWidth(), c.GetHeight(), app->windows.pianoRoll.rowHeight, 1.0f);
    const float rows = (g.noteBottom - g.top) / g.row;
    EXPECT_GE(rows, GetParam().pianoRollRows) << "rows in view, the note area " << g.noteBottom - g.top << " px";
    for (const ClipNote& n : clip->notes) {
        const float y = pianoRollRowY(n.pitch, g, app->windows.pianoRoll.scrollY);
        EXPECT_GE(y, g.top) << "pitch " << n.pitch << " above the view";
        EXPECT_LE(y + g.row, g.noteBottom) << "pitch " << n.pitch << " below the view";
    }
    // The playlist above keeps its toolbar, its ruler and a lane; closed, the piano roll gives it
    // its height back.
    EXPECT_GE(dock::windowRect("###playlist").GetHeight(), 150.0f);
    app->windows.pianoRoll.show = false;
    frames(3);
    EXPECT_EQ(dock::windowRect("###playlist").GetHeight(), playlistHeight);
}

TEST_P(FloatingWindowsUi, EscapeClosesTheFocusedFloatingWindow) {
    Track& t = app->project.tracks.front();
    app->windows.fxEditor.effectId = addBuiltinEffect(t.inserts, FxKind(0));
    app->syncEngine();
    struct Case {
        const char* window;
        bool* flag;
    };
    const Case cases[] = {{"Exportar###exportwin", &app->windows.exportDialog.open},
                          {"Efecto###fxeditor", &app->windows.fxEditor.show},
                          {"Mastering###mastering", &app->windows.mastering.show},
                          {"Apuntador###prompter", &app->windows.prompter.show}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        *c.flag = true;
        frames(4);
        ASSERT_TRUE(shown(c.window));
        ImGui::FocusWindow(ImGui::FindWindowByName(c.window));
        frames(1);
        press(ImGuiKey_Escape);
        frames(2);
        EXPECT_FALSE(*c.flag);
        EXPECT_FALSE(shown(c.window));
    }

    // A text field that has the key keeps the window: Escape leaves the field first.
    app->windows.exportDialog.open = true;
    frames(4);
    ImGuiWindow* w = ImGui::FindWindowByName("Exportar###exportwin");
    ASSERT_TRUE(focus(idIn(w, "##fname")));
    ASSERT_TRUE(textInputHasKeyboard());
    press(ImGuiKey_Escape);
    EXPECT_TRUE(app->windows.exportDialog.open) << "Escape in the name field closed the window";
    frames(2);
    press(ImGuiKey_Escape);
    frames(2);
    EXPECT_FALSE(app->windows.exportDialog.open) << "the second Escape, with the field left, closes it";
}

TEST_P(FloatingWindowsUi, TheExportWindowsCloseButtonStaysPutWhenItsReportAppears) {
    // Two tracks as stems: a report of three files, as tall as the report box gets.
    auto item = test::addMedia(app->media, "m2", {test::sine(48000LL * 4, 440.0, 48000, 0.2f)});
    app->project.addMediaClip(app->project.addTrack("Voz", TrackRole::LeadVocal)->id, *item, 0);
    app->syncEngine();
    app->exportChoices.stems = true;
    app->windows.exportDialog.open = true;
    frames(4);
    ImGuiWindow* w = ImGui::FindWindowByName("Exportar###exportwin");
    ASSERT_NE(w, nullptr);
    const ImVec2 cornerBefore(w->Pos.x + w->Size.x, w->Pos.y);
    const float heightBefore = w->Size.y;
    shot("export_before");
    app->startExport();
    ASSERT_TRUE(framesUntil([&] { return !app->exporting && !app->exportResults.empty(); }));
    ASSERT_TRUE(app->exportResults[0].ok) << app->exportResults[0].error;
    frames(4);
    shot("export_report");
    EXPECT_GT(w->Size.y, heightBefore) << "the report is shown";
    EXPECT_EQ(w->Pos.x + w->Size.x, cornerBefore.x) << "the close button moved sideways";
    EXPECT_EQ(w->Pos.y, cornerBefore.y) << "the close button moved up";
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    EXPECT_LE(w->Pos.y + w->Size.y, vp->WorkPos.y + vp->WorkSize.y + 0.5f) << "below the status bar";
}

// At 1280 x 720 the playlist keeps its first lane and lends the piano roll what is left, for a
// toolbar of three lines.
INSTANTIATE_TEST_SUITE_P(Screens, FloatingWindowsUi,
                         ::testing::Values(Screen{1600, 900, "1600x900", 24.0f}, Screen{1280, 720, "1280x720", 16.0f}),
                         [](const ::testing::TestParamInfo<Screen>& screen) { return std::string(screen.param.tag); });

}  // namespace
}  // namespace tavro
