// The application object in a real 1600 x 940 window under Xvfb: the five workspace presets
// (placed windows stand in for the panels under their "###" ids), named layouts, the layout
// file, toasts, the adaptive menus, and touch gestures fed as synthetic window-system events.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/touch_gestures.h"
#include "app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui_internal.h"
#include "panels/frame.h"
#include "support/app_window_test.h"
#include "ui/dock.h"

namespace tavro {
namespace test {
// Polls about every 10 ms for up to 500 sleeps, roughly five seconds, then asks once more so that
// a change during the last sleep still counts. A condition that holds at once is evaluated twice,
// so `ready` must be repeatable.
template <class F>
bool waitUntil(F ready) {
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready();
}
}  // namespace test

namespace {

namespace fs = std::filesystem;
// kSep is the gap in pixels between two neighbouring dock nodes; it is taken off a length before a
// split ratio is applied. kTol absorbs the rounding of node edges.
constexpr float W = 1600, H = 940, kSep = 2, kTol = 1.5f;

using test::slurp;

// Each test gets an App on the shared test window with a configuration folder of its own. A test
// sets flags or requests on `app`, runs frames that draw the workspace, and then reads the result
// back through the dock functions and ImGui's own window records.
class AppUiTest : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        // A fatal assertion in the base set-up returns from that function alone, so without this
        // check the lines below would go on without a usable window.
        if (HasFatalFailure()) return;
        ImGui::GetIO().ConfigWindowsMoveFromTitleBarOnly = true;
        // Menus take another form after touch input, so the source is set to the mouse before a
        // test begins.
        ImGui::GetIO().AddMouseSourceEvent(ImGuiMouseSource_Mouse);
        resetWindow(int(W), int(H));
        // The folder has to be in place before the first appDataDir() call below and before the
        // App is built, so that the paths they use belong to this test.
        config = std::make_unique<test::FreshConfig>();
        fs::create_directories(appDataDir() / "workspaces");
        app = std::make_unique<App>(window(), test::fontDir().parent_path().string(), "");
        app->layoutIniPath = pathToUtf8(appDataDir() / "layout.ini");
    }
    void TearDown() override {
        // The App goes first: the configuration object puts the old XDG_CONFIG_HOME back when
        // destroyed, and the App should not outlive its folder setting.
        app.reset();
        config.reset();
    }

    // The workspace, then a window for every panel flag under the panels' "###" ids.
    void workspaceFrame() {
        // Drawn before the panels, so that a requested preset has set the flags and the dock tree
        // by the time the windows below are begun.
        app->drawWorkspace();
        struct Panel {
            const char* name;
            bool* flag;
        };
        const Panel panels[] = {
            {"Playlist###playlist", &app->showPlaylist},
            {"Navegador###browser", &app->windows.browser.show},
            {"Inspector###inspector", &app->windows.inspector.show},
            {"Mezclador###mixer", &app->windows.mixer.show},
            {"Voice Lab###voicelab", &app->windows.voiceLab.show},
            {"Historial###history", &app->windows.history.show},
            {"Monitor###monitor", &app->windows.monitor.show},
        };
        for (const Panel& p : panels) {
            // The pointer to "###" serves as the end of the text, so just the visible title is
            // printed; each name in the table must therefore contain it. ImGui hashes an id from
            // "###" onwards, which is why tests can look up "Mezclador###mixer" as "###mixer".
            // dock::end() is called whatever begin returned.
            if (dock::begin(p.name, p.flag)) ImGui::TextUnformatted(p.name, std::strstr(p.name, "###"));
            dock::end();
        }
    }
    void workspaceFrames(int n) {
        run(n, [&] { workspaceFrame(); });
    }
    // Leaves the request for drawWorkspace to pick up, then runs three frames so that the tree is
    // built and the windows have settled before a test measures them.
    void choose(const char* preset) {
        app->pendingWorkspace = preset;
        workspaceFrames(3);
    }

    // The leaf belongs to the dock tree and has a rectangle even when the window asked about is
    // hidden, whereas dock::windowRect gives zero width for a hidden window. Ratios are therefore
    // measured on leaves and visibility on window rectangles.
    ImRect leafOf(const char* window) { return dock::findNode(dock::windowNode(window)).rect; }
    // Checks one side of a split: axis 0 is the width and 1 the height. The separator comes off
    // first, so a 0.19 column of the 1600 px window is 0.19 x 1598 = 303.62 px. The outer edge
    // must match exactly, while the size may differ by kTol.
    void expectShare(const ImRect& part, const ImRect& whole, int axis, float ratio, bool atStart,
                     const char* what) {
        EXPECT_NEAR(part.Max[axis] - part.Min[axis], ratio * (whole.Max[axis] - whole.Min[axis] - kSep), kTol)
            << what;
        if (atStart)
            EXPECT_EQ(part.Min[axis], whole.Min[axis]) << what;
        else
            EXPECT_EQ(part.Max[axis], whole.Max[axis]) << what;
    }
    void expectShown(const char* window) {
        const ImRect r = dock::windowRect(window);
        EXPECT_GT(r.GetWidth(), 0.0f) << window << " is shown";
        const ImRect l = leafOf(window);
        EXPECT_TRUE(l.Contains(r)) << window << " lies in its leaf";
    }
    void expectSameLeaf(const char* a, const char* b) {
        // Two windows that are not docked would both give node 0 and compare equal, so 0 is ruled
        // out first.
        EXPECT_NE(dock::windowNode(a), 0u) << a;
        EXPECT_EQ(dock::windowNode(a), dock::windowNode(b)) << a << " beside " << b;
    }
};

// These frames draw no bars around the workspace, so the dock area is the whole window.
const ImRect kAll(ImVec2(0, 0), ImVec2(W, H));

// The dock tree of a layout text: its node lines without the last laid-out sizes and front
// tabs, and its window assignments.
std::vector<std::string> dockTree(const std::string& text) {
    std::vector<std::string> out;
    const size_t at = text.find("[TavroDock][Layout]");
    if (at == std::string::npos) return out;
    size_t pos = text.find('\n', at) + 1;
    // The section ends at the next line that opens with a bracket, or at the end of the text.
    while (pos < text.size() && text[pos] != '[') {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Cuts each key from its leading space up to the next space, or to the end of the line
        // when it comes last: "a Size=3,4 b" becomes "a b". Those values can change as frames are
        // drawn, and would make equal trees compare as different.
        for (const char* key : {" Selected=", " Size="}) {
            const size_t k = line.find(key);
            if (k != std::string::npos)
                line.erase(k, line.find(' ', k + 1) == std::string::npos ? std::string::npos
                                                                         : line.find(' ', k + 1) - k);
        }
        if (!line.empty()) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// --- Workspaces --------------------------------------------------------------------------------

TEST_F(AppUiTest, TheFivePresetsPlaceAndShowThePanels) {
    struct Row {
        const char* preset;
        bool browser, inspector, mixer, playlist, history, voicelab;
    };
    // The flags expected after each preset, in the order of the Row fields. The monitor has no
    // column because it is expected to be hidden in all five.
    const Row rows[] = {
        {"Produccion", true, true, true, true, false, false},
        {"Edicion", false, true, true, true, true, false},
        {"Mezcla", true, true, true, true, false, false},
        {"Movil", true, true, true, true, false, false},
        {"Voice Lab", true, false, false, true, false, true},
    };
    app->projectOpen = true;
    // All rows run in the same App, so each preset also has to undo the one before it: Edicion
    // closes the browser, for instance, and Mezcla must bring it back.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.preset);
        // TAVRO TUNE and the restoration window, open before, are hidden by every preset.
        app->windows.tune.show = app->windows.restore.show = true;
        choose(r.preset);
        EXPECT_EQ(app->currentWorkspace, r.preset);
        EXPECT_FALSE(app->windows.tune.show);
        EXPECT_FALSE(app->windows.restore.show);
        // The dock shows neither, not even as a tab.
        EXPECT_EQ(dock::tabRect("###tune").GetArea(), 0.0f) << "TAVRO TUNE still has a tab";
        EXPECT_EQ(dock::tabRect("###restore").GetArea(), 0.0f) << "the restoration still has a tab";
        EXPECT_EQ(app->windows.browser.show, r.browser);
        EXPECT_EQ(app->windows.inspector.show, r.inspector);
        EXPECT_EQ(app->windows.mixer.show, r.mixer);
        EXPECT_EQ(app->showPlaylist, r.playlist);
        EXPECT_EQ(app->windows.history.show, r.history);
        EXPECT_EQ(app->windows.voiceLab.show, r.voicelab);
        EXPECT_FALSE(app->windows.monitor.show);
        expectShown("###playlist");
        const std::string name = r.preset;
        if (name == "Produccion") {
            const ImRect left = leafOf("###browser"), right = leafOf("###inspector");
            expectShare(left, kAll, 0, 0.19f, true, "browser on the left");
            // Ratios of later splits apply to what the earlier ones left, so the remaining
            // rectangle is rebuilt step by step. Here it starts one separator past the browser, at
            // about 305.6 px, and a fifth-like share of 0.21 comes to at least 271 px.
            const ImRect rest(ImVec2(left.Max.x + kSep, 0), ImVec2(W, H));
            // The column takes at least its fifth, and room for the restoration's widest row.
            EXPECT_GE(right.GetWidth(), 0.21f * (rest.GetWidth() - kSep) - kTol) << "inspector on the right";
            EXPECT_NEAR(right.Max.x, rest.Max.x, kTol) << "inspector on the right";
            EXPECT_GE(right.GetWidth(), ImGui::CalcTextSize("Perfil automatico (las partes mas silenciosas)").x +
                                            ImGui::GetFrameHeight() + ImGui::GetStyle().IndentSpacing)
                << "the restoration's widest row";
            // Taken from the inspector's measured edge, so the checks below hold however wide that
            // column became. Of the 938 px of height left by the separator, the mixer gets 337.68
            // and the playlist 600.32.
            const ImRect rest2(rest.Min, ImVec2(right.Min.x - kSep, H));
            expectShare(leafOf("###mixer"), rest2, 1, 0.36f, false, "mixer at the bottom");
            expectShare(leafOf("###playlist"), rest2, 1, 0.64f, true, "playlist in the centre");
            expectSameLeaf("###history", "###inspector");
            expectSameLeaf("###voicelab", "###playlist");
            // workspaceFrame does not draw the tune, piano roll or restoration windows, so the
            // node found for them comes from the preset's assignment alone. It decides where they
            // appear once they are opened.
            expectSameLeaf("###tune", "###mixer");
            expectSameLeaf("###pianoroll", "###mixer");
            expectSameLeaf("###monitor", "###inspector");
            expectSameLeaf("###restore", "###inspector");
            for (const char* w : {"###browser", "###inspector", "###mixer"}) expectShown(w);
            EXPECT_EQ(dock::windowRect("###history").GetWidth(), 0.0f) << "docked but hidden";
            saveScreenshot(artifactDir() / "app_workspace_produccion.png");
        } else if (name == "Edicion") {
            const ImRect right = leafOf("###inspector");
            expectShare(right, kAll, 0, 0.24f, false, "inspector on the right");
            // The inspector takes the full height here, so the mixer's 0.22 is a share of the
            // column to its left: 0.22 x 938 = 206.36 px high.
            const ImRect rest(ImVec2(0, 0), ImVec2(right.Min.x - kSep, H));
            expectShare(leafOf("###mixer"), rest, 1, 0.22f, false, "mixer at the bottom");
            expectSameLeaf("###history", "###inspector");
            expectSameLeaf("###pianoroll", "###mixer");
            EXPECT_EQ(dock::windowRect("###browser").GetWidth(), 0.0f) << "the browser is hidden";
        } else if (name == "Mezcla") {
            // The mixer is split off first and spans the full width, 0.58 x 938 = 544.04 px high.
            // The inspector then shares only the strip above it, so it ends one separator above
            // the mixer.
            const ImRect bottom = leafOf("###mixer");
            expectShare(bottom, kAll, 1, 0.58f, false, "mixer at the bottom");
            const ImRect top(ImVec2(0, 0), ImVec2(W, bottom.Min.y - kSep));
            expectShare(leafOf("###inspector"), top, 0, 0.24f, false, "inspector on the right");
            expectSameLeaf("###browser", "###inspector");
            expectSameLeaf("###lyrics", "###inspector");
        } else if (name == "Movil") {
            // A single split: the other panels are tabs of the mixer's leaf, so the test checks
            // which leaf they belong to and not a place of their own.
            expectShare(leafOf("###mixer"), kAll, 1, 0.42f, false, "mixer at the bottom");
            expectShare(leafOf("###playlist"), kAll, 1, 0.58f, true, "playlist on top");
            for (const char* w :
                 {"###browser", "###inspector", "###history", "###voicelab", "###stems", "###tune"})
                expectSameLeaf(w, "###mixer");
        } else {
            // This branch is reached by "Voice Lab", the one remaining row. A preset added to the
            // table needs a branch of its own, or it would be measured against these ratios.
            const ImRect left = leafOf("###browser");
            expectShare(left, kAll, 0, 0.22f, true, "browser on the left");
            const ImRect rest(ImVec2(left.Max.x + kSep, 0), ImVec2(W, H));
            expectShare(leafOf("###playlist"), rest, 1, 0.35f, false, "playlist at the bottom");
            expectShown("###voicelab");
            expectSameLeaf("###stems", "###voicelab");
            expectSameLeaf("###pianoroll", "###playlist");
        }
    }
    // Any other name builds "Produccion".
    choose("cualquier otro");
    EXPECT_EQ(app->currentWorkspace, "Produccion");
    // The preset before this one gave the browser 0.22 of the width, about 351.6 px, so finding
    // 303.62 shows that the tree was rebuilt and not merely renamed.
    EXPECT_NEAR(leafOf("###browser").GetWidth(), 0.19f * (W - kSep), kTol);
}

TEST_F(AppUiTest, ADamagedLayoutFileRebuildsProduccionAtStartUp) {
    // The text has a genuine section header, so it passes for a layout at first sight, followed by
    // a broken node line and an unclosed window header. It must be on disk before startup() runs.
    std::ofstream(appDataDir() / "layout.ini") << "[TavroDock][Layout]\nnode=\xff\xfe garbage\n[Window][";
    // The font texture is dropped before startup() and the atlas is built and uploaded again after
    // it, so that the frames below draw with a texture that matches the atlas.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    app->startup();
    ImGui::GetIO().Fonts->Build();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    EXPECT_FALSE(app->needDockLayout) << "the file exists";
    app->projectOpen = true;
    // Another preset's name is set on purpose: finding "Produccion" afterwards then proves that
    // the rebuild wrote it, not that it was there from the start.
    app->currentWorkspace = "Mezcla";
    workspaceFrames(3);
    EXPECT_EQ(app->currentWorkspace, "Produccion");
    EXPECT_NEAR(leafOf("###browser").GetWidth(), 0.19f * (W - kSep), kTol);
    expectShown("###mixer");
    app->shutdown();
    // The layout file now holds the rebuilt layout, written whole.
    const std::string text = slurp(appDataDir() / "layout.ini");
    size_t size = 0;
    // No frame runs between shutdown() and this call, so ImGui's settings in memory can be
    // compared with the file byte for byte. The text is null-terminated, so the size output is not
    // needed.
    EXPECT_EQ(text, std::string(ImGui::SaveIniSettingsToMemory(&size)));
    EXPECT_NE(text.find("[TavroDock][Layout]"), std::string::npos);
    EXPECT_FALSE(fs::exists(appDataDir() / "layout.ini.tmp"));
}

TEST_F(AppUiTest, ASavedWorkspaceReloadsByteForByte) {
    app->projectOpen = true;
    choose("Mezcla");
    std::string error;
    ASSERT_TRUE(app->saveWorkspace("Mi espacio", error)) << error;
    const std::string saved = slurp(appDataDir() / "workspaces" / "Mi espacio.ini");
    size_t size = 0;
    ASSERT_EQ(saved, std::string(ImGui::SaveIniSettingsToMemory(&size)));

    // Where each window sits in the saved arrangement.
    const char* const windows[] = {"###playlist", "###browser", "###inspector", "###mixer", "###history"};
    // Both the node id and the rectangle are kept, since a reloaded tree must give each window the
    // same node and not just a similar place.
    std::vector<std::pair<ImGuiID, ImRect>> before;
    for (const char* w : windows) before.emplace_back(dock::windowNode(w), leafOf(w));

    // Moves to a different arrangement first; otherwise the reload would have nothing to change
    // and would pass without doing anything.
    choose("Voice Lab");
    app->pendingLayoutIni = saved;  // as the top bar does when the saved layout is chosen
    // Applied between frames, while no window is being drawn. It also empties the request, so the
    // same text is not loaded again by a later frame.
    app->applyPendingLayout();
    EXPECT_TRUE(app->pendingLayoutIni.empty());
    EXPECT_FALSE(app->windows.mixer.show) << "loading a layout leaves the panel flags";
    // With the panels of the saved moment shown again, every window is back in its place.
    app->windows.mixer.show = app->windows.inspector.show = true;
    app->windows.voiceLab.show = false;
    workspaceFrames(2);
    // The trees are compared through dockTree because the raw texts may differ in laid-out sizes
    // and front tabs.
    EXPECT_EQ(dockTree(ImGui::SaveIniSettingsToMemory(&size)), dockTree(saved));
    for (size_t i = 0; i < std::size(windows); ++i) {
        SCOPED_TRACE(windows[i]);
        EXPECT_EQ(dock::windowNode(windows[i]), before[i].first);
        EXPECT_EQ(leafOf(windows[i]).Min.x, before[i].second.Min.x);
        EXPECT_EQ(leafOf(windows[i]).Max.y, before[i].second.Max.y);
    }
    EXPECT_EQ(app->currentWorkspace, "Voice Lab") << "a saved layout leaves the preset name";
    EXPECT_NEAR(leafOf("###mixer").GetHeight(), 0.58f * (H - kSep), kTol);
}

TEST_F(AppUiTest, TheSaveDialogWritesAFileSafeNameAndToasts) {
    app->projectOpen = true;
    choose("Produccion");
    // The slash and the colon each become an underscore in the file name while the space stays, so
    // "Voz/Final: B" is stored as "Voz_Final_ B.ini".
    std::snprintf(app->windows.saveWorkspace.name, sizeof app->windows.saveWorkspace.name, "%s",
                  "Voz/Final: B");
    app->windows.saveWorkspace.open = true;
    // The dialog is part of the body of each frame from here on, clicks included, because ImGui
    // shows a popup only in frames that submit it.
    auto body = [&] {
        workspaceFrame();
        app->drawSaveWorkspace();
    };
    run(3, body);
    EXPECT_FALSE(app->windows.saveWorkspace.open) << "the request is taken in the frame";
    // ImGui keeps the record of a window after it closes, so finding it by name does not show that
    // it is open. The activity flags tell whether it was drawn: WasActive for the frame before the
    // last, Active for the last one.
    ImGuiWindow* modal = ImGui::FindWindowByName("Guardar espacio de trabajo");
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(modal->WasActive);
    // "Guardar" opens the third line: the text, the name field, then the buttons.
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 start = modal->DC.CursorStartPos;
    // The sum skips the text line and the name field with their spacing, then goes half a frame
    // height down to the middle of the button row; 12 px in from the left lies inside the first
    // button.
    const ImVec2 guardar(start.x + 12.0f, start.y + ImGui::GetTextLineHeight() + st.ItemSpacing.y +
                                              ImGui::GetFrameHeight() + st.ItemSpacing.y +
                                              ImGui::GetFrameHeight() * 0.5f);
    click(guardar, body);
    run(2, body);
    EXPECT_TRUE(fs::exists(appDataDir() / "workspaces" / "Voz_Final_ B.ini"));
    EXPECT_EQ(listWorkspaces(), (std::vector<std::string>{"Voz_Final_ B"}));
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "Espacio de trabajo guardado");
    EXPECT_EQ(app->toasts.back().colour, 0x3DDA92u);
    EXPECT_FALSE(ImGui::FindWindowByName("Guardar espacio de trabajo")->Active) << "the modal closed";
}

TEST_F(AppUiTest, AWorkspaceThatCannotBeWrittenToastsTheWritersError) {
    app->projectOpen = true;
    choose("Produccion");
    fs::remove_all(appDataDir() / "workspaces");
    // An ordinary file takes the folder's name, so nothing can be created beneath it. Unlike a
    // read-only folder, this also fails for a user whom permissions do not stop.
    std::ofstream(appDataDir() / "workspaces") << "un archivo, no una carpeta";
    std::string error;
    EXPECT_FALSE(app->saveWorkspace("Mi espacio", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(AppUiTest, OnlyExactIniFilesAreListedInByteOrder) {
    const fs::path dir = appDataDir() / "workspaces";
    // Expected out are the wrong extension, the upper-case one and the one with a further suffix.
    // Byte order puts capitals before the underscore and the underscore before small letters,
    // hence B, Zeta, _1, a, b.
    for (const char* f :
         {"b.ini", "B.ini", "a.ini", "Zeta.ini", "otro.txt", "MAYUS.INI", "x.ini.bak", "_1.ini"})
        std::ofstream(dir / f) << "[x]\n";
    fs::create_directories(dir / "carpeta");
    EXPECT_EQ(listWorkspaces(), (std::vector<std::string>{"B", "Zeta", "_1", "a", "b"}));
    fs::remove_all(dir);
    EXPECT_TRUE(listWorkspaces().empty()) << "a missing folder gives an empty list";
}

// --- Toasts ---------------------------------------------------------------------------------------

TEST_F(AppUiTest, SixToastsInOneFrameLeaveTheNewestFiveNewestAtTheBottom) {
    // All six are raised before the first draw and live five seconds, so none can expire here: it
    // is the limit of five that removes "Aviso 1". The second frame lets the windows take their
    // final size before they are measured.
    run(1, [&] {
        for (int i = 1; i <= 6; ++i) app->toast("Aviso " + std::to_string(i), 0x3DDA92, 5.0);
        app->drawToasts();
    });
    run(1, [&] { app->drawToasts(); });
    ASSERT_EQ(app->toasts.size(), 5u);
    EXPECT_EQ(app->toasts.front().text, "Aviso 2");
    EXPECT_EQ(app->statusText, "Aviso 6");
    // n = 0 is the newest, at the bottom-right corner; each older one sits 6 px above the next.
    float lastTop = H;
    // Walks upwards from the newest. Its bottom edge is at 940 - 12 = 928, and each later one is
    // compared with the top edge measured in the step before, so the texts' heights need not be
    // known.
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        ImGuiWindow* w = ImGui::FindWindowByName(("##toast" + std::to_string(n)).c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->Pos.x + w->Size.x, W - 16.0f, 0.5f);
        const float bottom = w->Pos.y + w->Size.y;
        EXPECT_NEAR(bottom, n == 0 ? H - 12.0f : lastTop - 6.0f, 0.5f);
        lastTop = w->Pos.y;
    }
    // The window may not exist at all, or exist without being drawn; both mean that no sixth toast
    // was shown.
    EXPECT_EQ(
        ImGui::FindWindowByName("##toast5") == nullptr || !ImGui::FindWindowByName("##toast5")->WasActive,
        true);
    saveScreenshot(artifactDir() / "app_toasts.png");
}

TEST_F(AppUiTest, AToastExpiresInTheFirstFrameAfterItsTimeAndTheStatusTextStays) {
    run(1, [&] { app->toast("Exportado", 0x3DDA92, 2.0); });
    run(1, [&] { app->toast("Guardado", 0x9CA5B8, 10.0); });
    // The expiry is on ImGui's clock, so the steps below are computed from it and not slept
    // through: the first frame lands 10 ms before it and the next 10 ms after. The second toast,
    // with ten seconds, outlives both.
    const double expiry = app->toasts.front().expiry;
    // Advance to just before the expiry, then past it.
    frameAfter(expiry - ImGui::GetTime() - 0.01, [&] { app->drawToasts(); });
    ASSERT_EQ(app->toasts.size(), 2u);
    frameAfter(0.02, [&] { app->drawToasts(); });
    ASSERT_EQ(app->toasts.size(), 1u);
    EXPECT_EQ(app->toasts.front().text, "Guardado");
    frameAfter(10.0, [&] { app->drawToasts(); });
    EXPECT_TRUE(app->toasts.empty());
    EXPECT_EQ(app->statusText, "Guardado");
}

// A native dialog (zenity) holds the frame that opened it: the UI clock, read when the frame
// began, then jumps over the whole wait in the next frame. A message raised after the dialog
// (the result of the import the user just chose) still gets its whole time on screen.
TEST_F(AppUiTest, AToastRaisedAfterADialogHeldTheFrameGetsItsWholeTime) {
    // Real time is measured around the whole held frame, sleep included, so the next step is at
    // least 1.5 s. That exceeds the toast's 1.0 s, so a life counted from the start of the held
    // frame would be over before the toast was first drawn.
    const auto started = std::chrono::steady_clock::now();
    frameAfter(1.0 / 60.0, [&] {
        runFrame(*app);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the user in the dialog
        app->toast("MIDI importado: 3 notas en 2 pistas", 0x3DDA92, 1.0);
    });
    // The next frame's time step is the whole frame, as the window back-end measures it.
    const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto shown = [&] {
        return std::any_of(app->toasts.begin(), app->toasts.end(),
                           [](const Toast& t) { return t.text == "MIDI importado: 3 notas en 2 pistas"; });
    };
    frameAfter(held, [&] { runFrame(*app); });
    EXPECT_TRUE(shown()) << "gone before it was ever seen";
    saveScreenshot(artifactDir() / "app_toast_after_dialog.png");
    // It still ends after its own second.
    frameAfter(1.1, [&] { runFrame(*app); });
    EXPECT_FALSE(shown());
}

TEST_F(AppUiTest, ToastMarginsGrowWithTheUiSize) {
    app->settings.uiScale = 2.0f;
    // Raised in the first frame alone and measured after the second, once the window has its size.
    // At scale 2 the margins of 16 and 12 px become 32 and 24.
    run(2, [&] {
        if (app->toasts.empty()) app->toast("Un aviso", 0xF5BB4B, 5.0);
        app->drawToasts();
    });
    ImGuiWindow* w = ImGui::FindWindowByName("##toast0");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->Pos.x + w->Size.x, W - 32.0f, 0.5f);
    EXPECT_NEAR(w->Pos.y + w->Size.y, H - 24.0f, 0.5f);
}

// --- One frame ---------------------------------------------------------------------------------

TEST_F(AppUiTest, AFrameRunsJobCompletionsAndSetsTheWindowTitle) {
    bool completed = false;
    // The job's function returns a second function, the completion, which is what sets the flag.
    // The completion is meant to run inside runFrame on this thread, so a plain bool captured by
    // reference is enough.
    app->jobs.submit("aviso", [&](Job&) -> JobManager::Completion { return [&] { completed = true; }; });
    // A job that has left the snapshot counts as finished, just like one at full progress. The
    // short sleep afterwards gives a completion run on the wrong thread time to show itself.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto jobs = app->jobs.snapshot();
        return jobs.empty() || jobs[0].progress >= 1.0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(completed) << "completions run only on the UI thread's frame";
    // Progress can reach the end slightly before the completion is ready to be taken, so frames
    // are repeated, up to 200 with 5 ms between them, until it has run.
    for (int i = 0; i < 200 && !completed; ++i) {
        run(1, [&] { runFrame(*app); });
        if (!completed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(completed);

    struct Row {
        bool open, dirty;
        const char* title;
    };
    app->project.name = "Demo";
    // The first row is closed yet dirty: without an open project neither the name nor the star may
    // appear.
    for (const Row& r : {Row{false, true, "TAVRO STUDIO AI"}, Row{true, false, "Demo - TAVRO STUDIO AI"},
                         Row{true, true, "* Demo - TAVRO STUDIO AI"}}) {
        app->projectOpen = r.open;
        app->dirty = r.dirty;
        run(1, [&] { runFrame(*app); });
        EXPECT_STREQ(SDL_GetWindowTitle(window()), r.title);
    }
}

// --- Adaptive menus ---------------------------------------------------------------------------

TEST_F(AppUiTest, MenusBecomeTreeNodesOnNarrowWindowsOrAfterTouch) {
    struct Row {
        const char* what;
        int width;
        float uiScale;
        bool touch;
        bool tree;
    };
    // The limit grows with the UI size: 600 px at size 1 still gives a menu, 599 does not, and
    // 1100 px at size 2 counts as 550. The last row shows that touch alone is enough, whatever the
    // width.
    const Row rows[] = {
        {"wide window", 1600, 1.0f, false, false},
        {"600 px window", 600, 1.0f, false, false},
        {"599 px window", 599, 1.0f, false, true},
        {"1100 px window at UI size 2", 1100, 2.0f, false, true},
        {"wide window after touch", 1600, 1.0f, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        app->settings.uiScale = r.uiScale;
        setWindowSize(r.width, int(H));
        ImGui::GetIO().AddMouseSourceEvent(r.touch ? ImGuiMouseSource_TouchScreen : ImGuiMouseSource_Mouse);
        mouseMove(ImVec2(-900, -900));  // the source travels with the next mouse event
        run(1, [] {});
        // Open it: a tree node opens programmatically; a menu by a click on its title.
        ImRect item;
        bool opened = false;
        size_t depth = 0;
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(300, 300));
            ImGui::Begin("Menus", nullptr, ImGuiWindowFlags_MenuBar);
            if (ImGui::BeginMenuBar()) {
                // This asks the next tree node to open, which is why the other case has to click
                // the title instead.
                if (r.tree) ImGui::SetNextItemOpen(true);
                opened = app->beginMenu("Archivo");
                // Read straight after beginMenu, before another item replaces ImGui's last-item
                // record. While the menu is closed this is its title, the target of the click
                // below. The stack depth is also taken here, because endMenu pops the entry.
                item = ImGui::GetCurrentContext()->LastItemData.Rect;
                depth = app->menuStack.size();
                if (opened) {
                    ImGui::MenuItem("Guardar");
                    app->endMenu();
                }
                ImGui::EndMenuBar();
            }
            ImGui::End();
        };
        run(2, body);
        if (!r.tree) {
            EXPECT_FALSE(opened);
            click(item.GetCenter(), body);
            run(1, body);
        }
        EXPECT_TRUE(opened);
        EXPECT_EQ(depth, 1u);
        EXPECT_TRUE(app->menuStack.empty()) << "endMenu pops what beginMenu pushed";
        // Moves the mouse away and presses Escape so that an open menu closes, then runs frames
        // without the window, so the next row starts from nothing.
        mouseMove(ImVec2(-1000, -1000));
        key(ImGuiKey_Escape, true);
        run(1, body);
        key(ImGuiKey_Escape, false);
        run(2, [] {});
    }
    setWindowSize(int(W), int(H));
    ImGui::GetIO().AddMouseSourceEvent(ImGuiMouseSource_Mouse);
    mouseMove(ImVec2(-1000, -1000));
}

TEST_F(AppUiTest, ADisabledCompactMenuDoesNotOpen) {
    setWindowSize(500, int(H));
    // Starts as true, so that the false expected below has to come from beginMenu. The node is
    // also asked to open, and being disabled must win over that request.
    bool opened = true;
    run(2, [&] {
        ImGui::Begin("Menus");
        ImGui::SetNextItemOpen(true);
        opened = app->beginMenu("Editar", false);
        if (opened) app->endMenu();
        ImGui::End();
    });
    EXPECT_FALSE(opened);
    EXPECT_TRUE(app->menuStack.empty());
    setWindowSize(int(W), int(H));
}

// --- Touch gestures ---------------------------------------------------------------------------

SDL_Event fingerEvent(uint32_t type, int64_t id, float x, float y, uint32_t ticks) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.type = type;
    e.tfinger.timestamp = ticks;
    e.tfinger.fingerId = id;
    // SDL gives finger positions as fractions of the window, so the pixels used by the tests are
    // divided by its size: x = 400 becomes 0.25.
    e.tfinger.x = x / W;
    e.tfinger.y = y / H;
    return e;
}

// SDL marks the mouse events it makes from touches with the device id SDL_TOUCH_MOUSEID; another
// id, such as 0, stands for a real mouse.
SDL_Event mouseMotion(uint32_t which) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.which = which;
    return e;
}

TEST_F(AppUiTest, AStillFingerHeld550MsIsOneRightClick) {
    struct Row {
        const char* what;
        uint32_t heldMs;
        float moveBy;
        int rightClicks;
    };
    // The rows sit on both sides of the two limits: 550 ms is long enough and 549 is not, while a
    // finger may drift 10 px but not 11.
    const Row rows[] = {
        {"550 ms still", 550, 0.0f, 1},
        {"549 ms still", 549, 0.0f, 0},
        {"550 ms after 11 px", 550, 11.0f, 0},
        {"550 ms after 10 px", 550, 10.0f, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TouchGestures touch;
        const uint32_t t0 = 1000;
        EXPECT_FALSE(touch.processEvent(fingerEvent(SDL_FINGERDOWN, 7, 400, 300, t0), window()));
        if (r.moveBy > 0)
            touch.processEvent(fingerEvent(SDL_FINGERMOTION, 7, 400 + r.moveBy, 300, t0 + 50), window());
        // Frames while the finger is held, the last one at the hold time; then it is lifted.
        int clicks = 0;
        bool fired = false;
        // A click is visible to ImGui only during the frame that receives it, so it is counted
        // inside each frame. Adding up over all frames also catches a second click.
        auto countClicks = [&] {
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ++clicks;
        };
        for (uint32_t t : {t0 + 100, t0 + r.heldMs}) {
            // beforeFrame stands on the left so that it is called even once `fired` is true; the
            // other order would skip it. Time is passed in by hand, so holding the finger needs no
            // real waiting.
            fired = touch.beforeFrame(*app, t) || fired;
            run(1, countClicks);
        }
        EXPECT_EQ(app->touchRightClick, r.rightClicks == 1);
        touch.processEvent(fingerEvent(SDL_FINGERUP, 7, 400, 300, t0 + r.heldMs + 1), window());
        fired = touch.beforeFrame(*app, t0 + r.heldMs + 16) || fired;
        run(3, countClicks);
        EXPECT_EQ(clicks, r.rightClicks);
        EXPECT_EQ(fired, r.rightClicks == 1);
        EXPECT_FALSE(touch.consumed);
        // The flag stays set on the App, which outlives the row's own TouchGestures, so it is
        // cleared before the next row.
        app->touchRightClick = false;
        run(1, [] {});
    }
}

TEST_F(AppUiTest, AVerticalDragScrollsExceptOverThePlaylistOrTheMixer) {
    struct Row {
        const char* window;
        bool scrolls;
    };
    for (const Row& r : {Row{"Navegador###browser", true}, Row{"Playlist###playlist", false},
                         Row{"Mezclador###mixer", false}}) {
        SCOPED_TRACE(r.window);
        auto body = [&] {
            ImGui::SetNextWindowPos(ImVec2(100, 100));
            ImGui::SetNextWindowSize(ImVec2(600, 600));
            ImGui::Begin(r.window);
            for (int i = 0; i < 100; ++i) ImGui::Text("Fila %d", i);
            ImGui::End();
        };
        // The window must have been drawn before the finger lands, so that there is something at
        // (400, 500) to decide by.
        run(2, body);
        TouchGestures touch;
        touch.processEvent(fingerEvent(SDL_FINGERDOWN, 1, 400, 500, 10), window());
        // The finger goes 20 px up and 1 px sideways, clearly a vertical drag, and the next event
        // adds 60 px more. Moving up gives a negative wheel value, which scrolls towards the later
        // rows.
        touch.processEvent(fingerEvent(SDL_FINGERMOTION, 1, 401, 480, 20), window());
        touch.processEvent(fingerEvent(SDL_FINGERMOTION, 1, 401, 420, 30), window());
        EXPECT_EQ(touch.scrolling, r.scrolls);
        EXPECT_EQ(touch.consumed, r.scrolls);
        if (r.scrolls) {
            EXPECT_LT(touch.wheel.y, 0.0f);
        }
        touch.beforeFrame(*app, 40);
        EXPECT_EQ(touch.wheel.y, 0.0f) << "handed to the UI library";
        touch.processEvent(fingerEvent(SDL_FINGERUP, 1, 401, 420, 50), window());
        EXPECT_FALSE(touch.scrolling);
        run(1, body);
    }
}

TEST_F(AppUiTest, TouchMadeMouseEventsAreSwallowedWhileTwoFingersPinch) {
    TouchGestures touch;
    EXPECT_FALSE(touch.processEvent(mouseMotion(SDL_TOUCH_MOUSEID), window()));
    touch.processEvent(fingerEvent(SDL_FINGERDOWN, 1, 400, 400, 10), window());
    // The second finger starts the pinch. With one finger or none, mouse events made from touch
    // pass through, as the first check shows.
    touch.processEvent(fingerEvent(SDL_FINGERDOWN, 2, 600, 400, 20), window());
    EXPECT_TRUE(touch.pinching);
    EXPECT_TRUE(touch.processEvent(mouseMotion(SDL_TOUCH_MOUSEID), window()));
    EXPECT_FALSE(touch.processEvent(mouseMotion(0), window())) << "a real mouse still passes";

    // Spreading the fingers zooms about their centre.
    touch.processEvent(fingerEvent(SDL_FINGERMOTION, 2, 800, 400, 30), window());
    // Starting from 1 makes the result the factor of this gesture alone: the distance grows from
    // 200 to 400 px, hence 2.0, and the centre between x = 400 and x = 800 is 600.
    app->pinchZoom = 1.0f;
    touch.beforeFrame(*app, 40);
    EXPECT_NEAR(app->pinchZoom, 2.0f, 1e-4f);
    EXPECT_NEAR(app->pinchFocusX, 600.0f, 0.5f);
    EXPECT_NEAR(app->pinchFocusY, 400.0f, 0.5f);

    // Lifting one finger ends the pinch but not the swallowing. Otherwise the finger still down
    // would carry on as a mouse drag.
    touch.processEvent(fingerEvent(SDL_FINGERUP, 2, 800, 400, 50), window());
    EXPECT_FALSE(touch.pinching);
    EXPECT_TRUE(touch.processEvent(mouseMotion(SDL_TOUCH_MOUSEID), window())) << "until every finger is up";
    touch.processEvent(fingerEvent(SDL_FINGERUP, 1, 400, 400, 60), window());
    EXPECT_FALSE(touch.processEvent(mouseMotion(SDL_TOUCH_MOUSEID), window()));
    run(1, [] {});
}

}  // namespace
}  // namespace tavro
