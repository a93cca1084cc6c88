// What a producer meets on a first walk through the program, in a real window under Xvfb and
// driven through the App's frame: long values (folder paths, device and renderer names) stay
// inside the home screen's status panel, the new project dialog and the narrow docked system
// monitor; a docked panel opened from its button comes to the front of its tabs; the history
// panel's description field shows its whole hint in a narrow dock; the mastering window holds a
// whole result without scrolling; the same message twice is one toast. Screenshots go to the
// artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "imgui_internal.h"
#include "support/app_window_test.h"
#include "ui/dock.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class WalkUi : public test::AppWindowTest {
protected:
    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        shotPrefix = "walk_";
        shotSuffix = ".png";
        // A deep projects folder, as a user's home gives one.
        const fs::path deep = config->root() / "home" / "productora_de_prueba" / "Documentos" /
                              "TAVRO STUDIO AI" / "Proyectos de la temporada";
        fs::create_directories(deep);
        app->settings.projectsDir = pathToUtf8(deep);
    }
    void TearDown() override {
        closePopups();
        if (app && app->mastering.cancel) app->mastering.cancel->store(true);
        stopApp();
    }
    void openDemo(int seconds = 1) {
        app->projectOpen = true;
        app->project.name = "Demo";
        app->project.sampleRate = 48000;
        auto item = test::addMedia(app->media, "m1",
                                   {test::sine(48000LL * seconds, 220.0, 48000, 0.3f),
                                    test::sine(48000LL * seconds, 330.0, 48000, 0.2f)});
        Track* t = app->project.addTrack("Mezcla", TrackRole::Instrumental);
        app->project.addMediaClip(t->id, *item, 0);
        app->syncEngine();
        frames(3);
    }
    // The first window whose name holds `part` and that was drawn in the last frame.
    static ImGuiWindow* drawnWindow(const std::string& part) {
        ImGuiContext& g = *GImGui;
        for (ImGuiWindow* w : g.Windows)
            if (w->WasActive && !w->Hidden && std::string(w->Name).find(part) != std::string::npos) return w;
        return nullptr;
    }
    // How far the window's items reached past the right edge of its work area (0 when inside).
    static float overflow(ImGuiWindow* w) { return std::max(0.0f, w->DC.CursorMaxPos.x - w->WorkRect.Max.x); }
};

TEST_F(WalkUi, LongValuesStayInsideTheirWindows) {
    struct Case {
        const char* what;
        const char* window;  // a part of the window's name
        const char* table;   // a table of label and value rows in it, or null
        std::function<void()> show;
    };
    const std::vector<Case> cases = {
        {"the home screen's system status (voice models folder)", "/##status_", nullptr, [] {}},
        {"the home screen's recent projects (where a project lies)", "/##recent_", nullptr,
         [&] {
             const fs::path file = utf8ToPath(app->settings.projectsDir) / "Tema" / "Tema.tavro";
             fs::create_directories(file.parent_path());
             std::ofstream(file) << "{}";
             app->settings.recentProjects = {pathToUtf8(file)};
         }},
        {"Mis proyectos (the projects folder it lists)", "Mis proyectos", nullptr,
         [&] { app->windows.myProjects.open = true; }},
        {"the export window (the folder it writes to)", "Exportar###exportwin", nullptr,
         [&] {
             openDemo();
             app->windows.exportDialog.open = true;
         }},
        {"the new project dialog (the path it will create)", "Nuevo proyecto", nullptr,
         [&] { app->windows.newProject.open = true; }},
        {"the docked system monitor (device, format and renderer)", "###monitor", "##mon",
         [&] {
             openDemo();
             app->windows.monitor.show = true;
             // A renderer string as long as a real driver's.
             app->glRenderer =
                 "Mesa Intel(R) UHD Graphics 620 (KBL GT2) OpenGL 4.6 (Core Profile) Mesa 22.3.6";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        frames(4);
        ImGuiWindow* w = drawnWindow(c.window);
        ASSERT_NE(w, nullptr);
        EXPECT_LE(overflow(w), 1.0f) << "items reach " << w->DC.CursorMaxPos.x << ", the window ends at "
                                     << w->WorkRect.Max.x;
        if (c.table) {
            // A table clips each cell: what its value column drew against where the column ends.
            ImGuiTable* t = ImGui::TableFindByID(ImHashStr(c.table, 0, w->ID));
            ASSERT_NE(t, nullptr);
            const ImGuiTableColumn& value = t->Columns[1];
            EXPECT_LE(value.ContentMaxXUnfrozen, value.MaxX + 1.0f)
                << "values reach " << value.ContentMaxXUnfrozen << ", the column ends at " << value.MaxX;
        }
        std::string name = c.window;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        shot(name.c_str());
        run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    }
}

// After an export the window lists the file's checks in one row; the row wraps at the edge of
// the result box instead of cutting the last check off.
TEST_F(WalkUi, TheExportChecksWrapInsideTheResultBox) {
    // A short destination: the window is no wider than its fields need.
    app->settings.projectsDir = pathToUtf8(config->root() / "P");
    openDemo();
    app->windows.exportDialog.open = true;
    frames(3);
    app->exportChoices.format = 1;
    app->startExport();
    app->jobs.waitAll();
    frames(4);
    ASSERT_EQ(app->exportResults.size(), 1u);
    ASSERT_TRUE(app->exportResults[0].ok) << app->exportResults[0].error;
    ImGuiWindow* box = drawnWindow("##exportresults");
    ASSERT_NE(box, nullptr);
    shot("export_checks");
    EXPECT_LE(overflow(box), 1.0f) << "the checks reach " << box->DC.CursorMaxPos.x << ", the box ends at "
                                   << box->WorkRect.Max.x;
}

TEST_F(WalkUi, APanelOpenedFromItsButtonComesToTheFrontOfItsTabs) {
    openDemo();
    // The history and the monitor share the right-hand leaf of the production layout.
    app->windows.history.show = true;
    frames(3);
    ASSERT_GT(dock::windowRect("###history").GetWidth(), 0.0f) << "the history is shown";
    app->windows.monitor.show = true;  // the top bar's monitor button
    frames(3);
    shot("monitor_opened");
    ASSERT_EQ(dock::windowNode("###monitor"), dock::windowNode("###history")) << "one leaf, two tabs";
    EXPECT_GT(dock::windowRect("###monitor").GetWidth(), 0.0f) << "the monitor the user asked for is shown";
    EXPECT_EQ(dock::windowRect("###history").GetWidth(), 0.0f) << "behind it, the history";
    // Closed and opened again from the menu: the history comes back in front.
    app->windows.history.show = false;
    frames(2);
    app->windows.history.show = true;
    frames(3);
    EXPECT_GT(dock::windowRect("###history").GetWidth(), 0.0f);
    EXPECT_EQ(dock::windowRect("###monitor").GetWidth(), 0.0f);
}

TEST_F(WalkUi, TheMonitorButtonShowsTheMonitorOnTheHomeScreenToo) {
    ASSERT_FALSE(app->projectOpen);
    frames(2);
    app->windows.monitor.show = true;  // the top bar's monitor button
    frames(3);
    shot("monitor_home");
    ImGuiWindow* w = ImGui::FindWindowByName("Monitor del sistema###monitor");
    ASSERT_NE(w, nullptr) << "nothing shown for the button";
    EXPECT_TRUE(w->WasActive && !w->Hidden);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    EXPECT_TRUE(ImRect(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y))
                    .Contains(w->Rect()))
        << "on screen";
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
    ImGuiContext& g = *GImGui;
    EXPECT_EQ(g.Windows.back()->RootWindow, w) << "in front of the home screen";
    // Its close button hides it again.
    app->windows.monitor.show = false;
    frames(2);
    EXPECT_FALSE(w->WasActive);
}

TEST_F(WalkUi, TheHistoryDescriptionShowsItsWholeHintInANarrowDock) {
    openDemo();
    app->windows.history.show = true;
    frames(3);
    ImGuiWindow* w = ImGui::FindWindowByName("Historial###history");
    ASSERT_NE(w, nullptr);
    ASSERT_LT(w->Size.x, 400.0f) << "the production layout's right leaf is narrow";
    ImRect field;
    ASSERT_TRUE(locate(w, ImHashStr("##revlbl", 0, w->ID), field));
    const float hint =
        ImGui::CalcTextSize("descripcion (opcional)").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    EXPECT_GE(field.GetWidth(), hint) << "the hint is cut";
    ImRect button;
    ASSERT_TRUE(locate(w, ImHashStr("Guardar revision", 0, w->ID), button));
    EXPECT_LE(button.Max.x, w->WorkRect.Max.x + 1.0f);
    shot("history_narrow");
}

TEST_F(WalkUi, TheMasteringWindowHoldsAWholeResultWithoutScrolling) {
    openDemo(8);
    app->windows.mastering.show = true;
    frames(3);
    std::string error;
    ASSERT_TRUE(app->masteringStart("streaming", error)) << error;
    for (int i = 0; i < 5000 && app->mastering.running; ++i) {
        frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(app->mastering.running);
    ASSERT_TRUE(app->project.mastering.applied) << app->mastering.message;
    frames(4);
    ImGuiWindow* w = ImGui::FindWindowByName("Mastering###mastering");
    ASSERT_NE(w, nullptr);
    shot("mastering_result");
    EXPECT_EQ(w->ScrollMax.y, 0.0f) << "the A/B row and the steps need scrolling";
    EXPECT_LE(w->Pos.y + w->Size.y,
              ImGui::GetMainViewport()->WorkPos.y + ImGui::GetMainViewport()->WorkSize.y)
        << "the window fits on the screen";
}

TEST_F(WalkUi, OnASmallScreenTheWindowsOpenBetweenTheTopBarAndTheStatusBar) {
    setWindowSize(1280, 720);
    openDemo();
    struct Case {
        const char* window;
        bool* flag;
    };
    const Case cases[] = {{"Audio y dispositivos", &app->windows.audioSettings.show},
                          {"Mastering###mastering", &app->windows.mastering.show},
                          {"Exportar###exportwin", &app->windows.exportDialog.open}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        *c.flag = true;
        frames(4);
        ImGuiWindow* w = ImGui::FindWindowByName(c.window);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->WasActive);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        const ImRect work(vp->WorkPos,
                          ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
        EXPECT_TRUE(work.Contains(w->Rect())) << "window " << w->Pos.y << ".." << w->Pos.y + w->Size.y
                                              << ", work area " << work.Min.y << ".." << work.Max.y;
        std::string name = std::string("small_") + c.window;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        shot(name.c_str());
        *c.flag = false;
        frames(2);
    }
    setWindowSize(1600, 940);
}

TEST_F(WalkUi, TheSameMessageTwiceIsOneToast) {
    const std::string silent =
        "No hay dispositivo de salida: el motor funciona en modo silencioso (sin hardware).";
    run(1, [&] {
        app->toast("Guardado", 0x9CA5B8, 5.0);
        app->toast(silent, 0xF5BB4B, 5.0);
        app->toast(silent, 0xF5BB4B, 8.0);  // the device opened again, the same news
        app->drawToasts();
    });
    run(1, [&] { app->drawToasts(); });
    ASSERT_EQ(app->toasts.size(), 2u);
    EXPECT_EQ(app->toasts.front().text, "Guardado");
    EXPECT_EQ(app->toasts.back().text, silent);
    EXPECT_GT(app->toasts.back().expiry, ImGui::GetTime() + 7.0) << "the later one's time";
    EXPECT_EQ(app->statusText, silent);
}

}  // namespace
}  // namespace tavro
