// The command palette in a real window under Xvfb: the filter, Enter on a typed line, on a
// word and on an unknown line, clicks on commands with and without an argument, and what a
// reopening shows. Screenshots are kept in the build tree for review.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "imgui_internal.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

class PaletteUiTest : public test::AppWindowTest {
protected:
    void SetUp() override {
        if (!setUpApp(1400, 900)) return;
        app->registerCommands();
        app->projectOpen = true;
        app->settings.firstRunDone = true;
    }
    void TearDown() override {
        closePopups();
        app.reset();
        config.reset();
    }
    void open() {
        app->windows.palette.open = true;
        frames(3);
    }
    void type(const char* text) { AppWindowTest::type(text, 2); }
    void enter() {
        press(ImGuiKey_Enter);
        frames(1);
    }
    bool isOpen() { return popupOpen("##palette"); }
    ImGuiWindow* list() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, "##list") && w->WasActive) return w;
        return nullptr;
    }
    // The middle of the first listed row.
    ImVec2 firstRow() {
        ImGuiWindow* w = list();
        return ImVec2(w->Pos.x + 40.0f, w->Pos.y + w->WindowPadding.y + ImGui::GetTextLineHeight() * 0.5f);
    }
    void clickFirstRow() { clickAt(firstRow()); }
};

TEST_F(PaletteUiTest, FilterListsAndHeights) {
    open();
    ASSERT_TRUE(isOpen());
    ImGuiWindow* l = list();
    ASSERT_NE(l, nullptr);
    const float s = app->uiScaleFactor();
    EXPECT_FLOAT_EQ(l->Size.y, 320.0f * s) << "57 rows are capped";
    EXPECT_GT(l->ContentSize.y, 57 * ImGui::GetTextLineHeight()) << "all 57 are listed";
    shot("palette_all.png");
    // "vol": the two volume commands by id (their labels hold "vol" too), nothing else.
    type("vol");
    EXPECT_FLOAT_EQ(list()->Size.y, 2 * 26.0f * s + 8.0f);
    shot("palette_vol.png");
}

TEST_F(PaletteUiTest, EnterRunsTheLineOrTheFirstMatch) {
    app->createTrack(TrackRole::LeadVocal, "Voz");
    open();
    type("track.set_volume -3");
    enter();
    EXPECT_EQ(app->project.tracks[0].volumeDb, -3.0f);
    EXPECT_EQ(app->windows.palette.lastResult, "Volumen: -3.0 dB");
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().colour, 0x3DDA92u);
    EXPECT_FALSE(isOpen()) << "success closes";

    open();
    type("audio");
    enter();
    ASSERT_EQ(app->project.tracks.size(), 2u) << "track.create ran";
    EXPECT_FALSE(isOpen());

    open();
    type("zzz nada");
    enter();
    EXPECT_EQ(app->windows.palette.lastResult, "Comando desconocido: zzz");
    EXPECT_EQ(app->toasts.back().colour, 0xF5BB4Bu);
    EXPECT_TRUE(isOpen()) << "a refusal keeps it open";
    EXPECT_STREQ(app->windows.palette.input, "zzz nada");
    shot("palette_unknown.png");

    run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    open();
    EXPECT_STREQ(app->windows.palette.input, "") << "reopening empties the input";
    EXPECT_EQ(app->windows.palette.lastResult, "Comando desconocido: zzz") << "and keeps the last result";
    shot("palette_reopened.png");
}

TEST_F(PaletteUiTest, ClicksFillOrRun) {
    open();
    type("track.rename");
    clickFirstRow();
    EXPECT_STREQ(app->windows.palette.input, "track.rename ");
    EXPECT_TRUE(isOpen());
    EXPECT_TRUE(app->windows.palette.lastResult.empty()) << "nothing ran";

    run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    open();
    type("transport.play");
    clickFirstRow();
    EXPECT_EQ(app->windows.palette.lastResult, "Reproduciendo");
    EXPECT_FALSE(isOpen());
}

// A dozen lines with long or odd arguments, as a user might type them: every answer is
// shown whole under "Ultimo resultado: " (wrapped inside the palette, nothing cut at its
// right edge), the palette stays on screen clear of the toasts, and it still runs a command
// afterwards.
TEST_F(PaletteUiTest, LongAndOddAnswersFitInsideThePalette) {
    const std::string trackId = test::addVoiceTrack(*app);
    app->selectedTrackId = trackId;
    app->activeClipId = app->project.findTrack(trackId)->clips.front().id;
    const std::string longName(200, 'n');
    const std::vector<std::string> lines = {
        "fx.add Reverb",
        "track.select " + std::string(230, 'x'),
        "audio.analyze",
        "project.set_tempo 120" + std::string(150, 'b'),
        "transport.seek 99:99:99",
        "track.set_volume nan",
        "clip.fade 1e30 1e30",
        "bus.create ../../etc/passwd",
        "track.rename " + longName,
        "track.create \xC3\xB1\xC3\xB1 %s%n \xF0\x9F\x8E\xA4",
        "mixer.master_volume 1,5",
        "render.export WAV",
        "zzz " + std::string(240, 'z'),
        "track.select " + std::string(230, 'y'),
        "track.select " + std::string(230, 'w'),
        "track.select " + std::string(230, 'v'),
        "track.select " + std::string(230, 'u'),
    };
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    int n = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        open();
        type(line.c_str());
        enter();
        if (!isOpen()) open();  // a success closes it; the answer shows on reopening
        frames(2);
        ASSERT_FALSE(app->windows.palette.lastResult.empty());
        ImGuiWindow* l = list();
        ASSERT_NE(l, nullptr);
        ImGuiWindow* popup = l->ParentWindow;
        ASSERT_NE(popup, nullptr);
        // Nothing reaches past the palette's right edge: its widest line fits its content width.
        EXPECT_LE(popup->ContentSize.x, popup->ContentRegionRect.GetWidth() + 1.0f)
            << "answer: " << app->windows.palette.lastResult;
        // The palette is on screen and ends above the lowest toast.
        EXPECT_LE(popup->Pos.y + popup->Size.y, vp->WorkPos.y + vp->WorkSize.y);
        EXPECT_LE(popup->Pos.x + popup->Size.x, vp->WorkPos.x + vp->WorkSize.x);
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, "##toast") && w->WasActive) {
                EXPECT_FALSE(w->Rect().Overlaps(popup->Rect())) << "a toast lies over the palette";
            }
        // A row too long for the list's width ("<nombre>" of track.select) wraps inside it.
        EXPECT_LE(l->ContentSize.x, l->InnerRect.GetWidth() - l->WindowPadding.x * 2.0f + 1.0f);
        char name[48];
        std::snprintf(name, sizeof name, "palette_long_%02d.png", ++n);
        shot(name);
        mouseMove(ImVec2(-1000, -1000));
        run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    }
    EXPECT_EQ(app->project.findTrack(trackId)->name, longName);
    // Still usable: a plain command runs from it and closes it.
    open();
    type("transport.play");
    enter();
    EXPECT_EQ(app->windows.palette.lastResult, "Reproduciendo");
    EXPECT_FALSE(isOpen());
}

TEST_F(PaletteUiTest, CtrlKOpensIt) {
    frames(2);
    key(ImGuiMod_Ctrl, true);
    key(ImGuiKey_K, true);
    frames(1);
    key(ImGuiKey_K, false);
    key(ImGuiMod_Ctrl, false);
    frames(2);
    EXPECT_TRUE(isOpen());
}

// Every row shows its whole label and hint: a long one wraps inside its column instead of being
// cut at the list's edge ("...loud o podcast (po"). Typed filters list the longest labels of
// the table, at a window narrow enough to cut them.
TEST_F(PaletteUiTest, EveryRowShowsItsWholeLabel) {
    setWindowSize(1024, 700);
    for (const char* query : {"", "producer", "mezcla", "track.", "record"}) {
        SCOPED_TRACE(std::string("query \"") + query + "\"");
        open();
        ASSERT_TRUE(isOpen());
        type(query);
        frames(2);
        ImGuiWindow* l = list();
        ASSERT_NE(l, nullptr);
        // Nothing drawn past the list's inner right edge (the scroll bar excluded).
        EXPECT_LE(l->ContentSize.x, l->InnerRect.GetWidth() - l->WindowPadding.x * 2.0f + 1.0f);
        if (std::string(query) == "producer") shot("palette_wrapped.png");
        closePopups();
    }
    setWindowSize(1400, 900);
}

}  // namespace
}  // namespace tavro
