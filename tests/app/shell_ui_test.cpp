// The shell in a real window under Xvfb: the home screen wide and narrow, the top bar in its
// four width classes, the new-project and first-run dialogs, the recovery modal (and its
// wait while the first-run dialog is pending), the path prompt accepted empty, and the
// new-project folder button with a real zenity and with no dialog program at all.
// Screenshots are kept in the build tree for review.
#include <gtest/gtest.h>

#include <map>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui_internal.h"
#include "panels/frame.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class ShellUiTest : public test::AppWindowTest {
protected:
    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        app->settings.projectsDir = pathToUtf8(config->root() / "Proyectos");
    }
    void TearDown() override {
        closePopups();
        app.reset();
        config.reset();
    }
};

TEST_F(ShellUiTest, HomeWideAndNarrow) {
    app->settings.recentProjects = {pathToUtf8(config->root() / "Proyectos" / "Borrado" / "Borrado.tavro")};
    frames(4);
    EXPECT_EQ(ImGui::FindWindowByName("##home")->Size.x, 1600.0f);
    shot("shell_home_wide.png");
    setWindowSize(690, 940);
    frames(4);
    shot("shell_home_narrow.png");
    // The bars took their strips off the work area the home screen covers.
    ImGuiWindow* home = ImGui::FindWindowByName("##home");
    ASSERT_NE(home, nullptr);
    EXPECT_GT(home->Pos.y, 40.0f);
    EXPECT_LT(home->Pos.y + home->Size.y, 940.0f - 20.0f);
    setWindowSize(1600, 940);
}

TEST_F(ShellUiTest, TopBarInItsFourClasses) {
    app->projectOpen = true;
    app->project.name = "Demo";
    app->dirty = true;
    struct Row {
        int width;
        const char* file;
    };
    const Row rows[] = {{519, "shell_topbar_very_narrow.png"},
                        {1099, "shell_topbar_narrow.png"},
                        {1100, "shell_topbar_medium.png"},
                        {1640, "shell_topbar_wide.png"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        setWindowSize(r.width, 940);
        frames(4);
        ImGuiWindow* bar = topBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->Size.x, float(r.width));
        EXPECT_EQ(bar->Size.y, 44.0f);
        // Nothing of the bar runs past its right edge.
        EXPECT_LE(bar->DC.CursorMaxPos.x, bar->Pos.x + bar->Size.x + 1.0f);
        shot(r.file);
    }
    setWindowSize(1600, 940);
}

TEST_F(ShellUiTest, TheBarsButtonsStayInPlaceWhenTheSaveStateChanges) {
    // A click aimed at the metronome right after the first edit must not land on the record
    // button because "guardado" became "cambios sin guardar": at every width, every button of
    // the bar keeps its rectangle across the three states of the title.
    app->projectOpen = true;
    app->project.name = "Demo";
    struct State {
        const char* state;
        bool dirty;
        const char* path;
    };
    const State states[] = {{"guardado", false, "/p/Demo/Demo.tavro"},
                            {"cambios sin guardar", true, "/p/Demo/Demo.tavro"},
                            {"sin guardar", true, ""}};
    const char* buttons[] = {"undo", "redo", "start", "back",   "play",   "stop", "rec",
                             "loop", "metro", "import", "gpu", "save", "export", "menu"};
    for (int width : {1024, 1280, 1600, 1640}) {
        setWindowSize(width, 940);
        std::map<std::string, ImRect> first;
        for (const State& st : states) {
            SCOPED_TRACE(std::to_string(width) + " px, " + st.state);
            app->dirty = st.dirty;
            app->projectPath = st.path;
            frames(3);
            ImGuiWindow* bar = topBar();
            EXPECT_LE(bar->DC.CursorMaxPos.x, bar->Pos.x + bar->Size.x + 1.0f) << "nothing past the edge";
            for (const char* b : buttons) {
                ImRect rect;
                const bool drawn = locate(topBar(), idIn(topBar(), b, "##ib"), rect);
                if (st.state == states[0].state) {
                    if (drawn) first[b] = rect;
                    continue;
                }
                ASSERT_EQ(drawn, first.count(b) == 1) << b;
                if (!drawn) continue;
                EXPECT_EQ(rect.Min.x, first[b].Min.x) << b;
                EXPECT_EQ(rect.Min.y, first[b].Min.y) << b;
                EXPECT_EQ(rect.GetWidth(), first[b].GetWidth()) << b;
            }
        }
        EXPECT_GE(first.size(), 10u) << width << " px: most buttons were found";
        shot("shell_topbar_states_" + std::to_string(width) + ".png");
    }
    setWindowSize(1600, 940);
}

TEST_F(ShellUiTest, NewProjectDialogClampsItsFields) {
    app->windows.newProject.open = true;
    frames(3);
    EXPECT_TRUE(popupOpen("Nuevo proyecto"));
    EXPECT_EQ(std::string(app->windows.newProject.folder), app->settings.projectsDir)
        << "folder filled from the settings";
    app->windows.newProject.tempo = 1000.0;
    app->windows.newProject.beatsPerBar = 40;
    app->windows.newProject.beatUnit = 16;
    frames(1);
    EXPECT_EQ(app->windows.newProject.tempo, 999.0);
    EXPECT_EQ(app->windows.newProject.beatsPerBar, 32);
    EXPECT_EQ(app->windows.newProject.beatUnit, 16);
    app->windows.newProject.tempo = 5.0;
    app->windows.newProject.beatsPerBar = 7;
    app->windows.newProject.beatUnit = 3;
    frames(2);
    EXPECT_EQ(app->windows.newProject.tempo, 20.0);
    EXPECT_EQ(app->windows.newProject.beatUnit, 4);
    shot("shell_new_project.png");
}

TEST_F(ShellUiTest, CtrlNOpensTheNewProjectDialog) {
    frames(2);
    key(ImGuiMod_Ctrl, true);
    key(ImGuiKey_LeftCtrl, true);
    key(ImGuiKey_N, true);
    frames(1);
    key(ImGuiKey_N, false);
    key(ImGuiKey_LeftCtrl, false);
    key(ImGuiMod_Ctrl, false);
    frames(2);
    EXPECT_TRUE(popupOpen("Nuevo proyecto"));
}

TEST_F(ShellUiTest, FirstRunThenRecovery) {
    const fs::path autosave = appDataDir() / "Recovery" / "autosave.tavro";
    fs::create_directories(autosave.parent_path());
    std::ofstream(autosave) << "{}";
    app->recoveryAutosavePath = pathToUtf8(autosave);
    app->recoveryProjectFile = "/home/ana/Proyectos/Demo/Demo.tavro";
    app->windows.firstRun.open = true;
    frames(3);
    EXPECT_TRUE(popupOpen("Bienvenido a TAVRO STUDIO AI"));
    EXPECT_FALSE(popupOpen("Recuperar trabajo")) << "recovery waits for the first-run dialog";
    shot("shell_first_run.png");
    // "Empezar" is the only way out.
    key(ImGuiKey_Escape, true);
    frames(1);
    key(ImGuiKey_Escape, false);
    frames(1);
    EXPECT_TRUE(popupOpen("Bienvenido a TAVRO STUDIO AI"));
    ImGuiWindow* w = ImGui::FindWindowByName("Bienvenido a TAVRO STUDIO AI");
    ASSERT_NE(w, nullptr);
    // Click "Empezar": the last button of the dialog, at its bottom left.
    const ImVec2 at(w->Pos.x + w->WindowPadding.x + 40.0f, w->Pos.y + w->Size.y - w->WindowPadding.y - 8.0f);
    click(at, [&] { runFrame(*app); });
    frames(2);
    EXPECT_TRUE(app->settings.firstRunDone);
    EXPECT_FALSE(popupOpen("Bienvenido a TAVRO STUDIO AI"));
    frames(2);
    EXPECT_TRUE(popupOpen("Recuperar trabajo"));
    shot("shell_recovery.png");
}

// Enter answers the recovery dialog with its default: "Descartar" when the project file was
// saved after the copy (with the amber line saying so), else "Recuperar".
TEST_F(ShellUiTest, RecoveryEnterTakesTheDefaultButton) {
    const fs::path autosave = appDataDir() / "Recovery" / "autosave.tavro";
    fs::create_directories(autosave.parent_path());
    const auto enter = [&] {
        key(ImGuiKey_Enter, true);
        frames(1);
        key(ImGuiKey_Enter, false);
        frames(2);
    };
    for (const bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale" : "fresh");
        std::ofstream(autosave) << "{}";
        app->recoveryAutosavePath = pathToUtf8(autosave);
        app->recoveryProjectFile = "/home/ana/Proyectos/Demo/Demo.tavro";
        app->recoveryStale = stale;
        frames(3);
        ASSERT_TRUE(popupOpen("Recuperar trabajo"));
        if (stale) shot("shell_recovery_stale.png");
        enter();
        EXPECT_FALSE(popupOpen("Recuperar trabajo"));
        EXPECT_TRUE(app->recoveryAutosavePath.empty());
        // Discarded: renamed away. Recovered: opened (this copy is no project, so the open says so).
        EXPECT_EQ(fs::exists(autosave), !stale);
        if (!stale) {
            EXPECT_EQ(app->toasts.back().text.rfind("No se pudo abrir el proyecto: ", 0), 0u);
        }
    }
}

TEST_F(ShellUiTest, AboutAndTheLicenceTextsBesideTheProgram) {
    app->windows.about.open = true;
    frames(3);
    EXPECT_TRUE(popupOpen("Acerca de"));
    shot("shell_about.png");
    const fs::path licenses = test::fontDir().parent_path().parent_path() / "licenses";
    for (const char* name : {"Dear-ImGui.txt", "SDL2.txt", "miniaudio.txt", "nlohmann-json.txt", "Inter.txt",
                             "JetBrains-Mono.txt"}) {
        SCOPED_TRACE(name);
        std::error_code ec;
        EXPECT_GT(fs::file_size(licenses / name, ec), 200u);
    }
}

// Width of what the status bar drew this frame, from its left edge.
float statusContentWidth() {
    ImGuiWindow* w = ImGui::FindWindowByName("##StatusBar");
    return w ? w->DC.CursorMaxPos.x - w->Pos.x : -1.0f;
}

TEST_F(ShellUiTest, StatusBarJobsMessageAndNarrowForm) {
    // No project: the engine text alone.
    frames(2);
    const float bare = statusContentWidth();
    ASSERT_GT(bare, 0.0f);

    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    auto work = [&](double progress) {
        return [&, progress](Job& job) -> JobManager::Completion {
            job.progress = progress;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++finished;
            return {};
        };
    };
    app->jobs.submit("Importando voz.wav", work(0.25));
    app->jobs.submit("Exportando mezcla", work(0.75));
    frames(2);
    const float withJobs = statusContentWidth();
    const float pairs =
        ImGui::CalcTextSize("Importando voz.wav").x + ImGui::CalcTextSize("Exportando mezcla").x + 2 * 110.0f;
    EXPECT_GT(withJobs, bare + pairs) << "two name-and-bar pairs without a project";
    shot("shell_status_jobs.png");

    // The narrow form shows the message only.
    app->statusText = "Autoguardado 14:03";
    setWindowSize(599, 940);
    frames(2);
    const float narrow = statusContentWidth();
    EXPECT_NEAR(narrow, 10.0f + ImGui::CalcTextSize("Autoguardado 14:03").x, 2.0f);
    setWindowSize(1600, 940);
    frames(2);
    EXPECT_GT(statusContentWidth(), 1500.0f) << "the message ends at the right edge";
    app->statusText.clear();

    // The frame after the jobs end, their bars are gone.
    release = true;
    while (finished < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (true) {
        bool allDone = true;
        for (const JobInfo& j : app->jobs.snapshot()) allDone = allDone && j.progress >= 1.0;
        if (allDone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    frames(1);
    EXPECT_EQ(statusContentWidth(), bare);
}

TEST_F(ShellUiTest, TheMemoryFigureRefreshesAfterOneSecond) {
    app->projectOpen = true;
    setWindowSize(1700, 940);
    // The UI clock is past 1 s (earlier frames of this process): the first frame reads.
    frameAfter(1.5, [&] { runFrame(*app); });
    const double first = app->windows.topBar.memoryTime;
    EXPECT_GT(app->windows.topBar.memory, 0u);
    EXPECT_EQ(first, ImGui::GetTime());
    frameAfter(0.6, [&] { runFrame(*app); });
    EXPECT_EQ(app->windows.topBar.memoryTime, first) << "not again within 1 s";
    frameAfter(0.6, [&] { runFrame(*app); });
    EXPECT_GT(app->windows.topBar.memoryTime, first) << "again once more than 1 s has passed";
    setWindowSize(1600, 940);
}

TEST_F(ShellUiTest, ThePathPromptAcceptedEmptyCallsBack) {
    int calls = 0;
    std::string got = "unset";
    app->windows.pathPrompt.title = "Ruta del archivo";
    app->windows.pathPrompt.callback = [&](const std::string& text) {
        ++calls;
        got = text;
    };
    app->windows.pathPrompt.input[0] = '\0';
    app->windows.pathPrompt.open = true;
    frames(3);
    EXPECT_TRUE(popupOpen("Ruta"));
    key(ImGuiKey_Enter, true);
    frames(1);
    key(ImGuiKey_Enter, false);
    frames(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, "");
    EXPECT_FALSE(popupOpen("Ruta"));
}

// Children of this process named "zenity".
std::vector<pid_t> zenityChildren() {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        const pid_t ppid = pid_t(std::atoi(line.c_str() + close + 4));
        if (comm == "zenity" && ppid == getpid()) out.push_back(pid);
    }
    closedir(d);
    return out;
}

TEST_F(ShellUiTest, ChooseFolderWithZenityAndWithoutADialogProgram) {
    const std::string before = app->settings.projectsDir;
    std::snprintf(app->windows.newProject.folder, sizeof app->windows.newProject.folder, "%s",
                  before.c_str());
    if (test::haveTool("zenity") && test::haveTool("xdotool")) {
        // A real zenity window appears on the display; it is cancelled by ending that process.
        std::atomic<bool> sawWindow{false};
        std::thread closer([&] {
            for (int i = 0; i < 1000; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::vector<pid_t> kids = zenityChildren();
                if (kids.empty()) continue;
                std::string found;
                if (test::runCommand({"xdotool", "search", "--name", "Carpeta de proyectos"}, &found) == 0 &&
                    !found.empty()) {
                    sawWindow = true;
                    // The user's cancel: Escape in the dialog window (zenity then exits 1).
                    const std::string id = found.substr(0, found.find('\n'));
                    for (int k = 0; k < 100 && !zenityChildren().empty(); ++k) {
                        test::runCommand({"xdotool", "windowfocus", "--sync", id});
                        test::runCommand({"xdotool", "key", "Escape"});
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    return;
                }
            }
            for (pid_t pid : zenityChildren()) kill(pid, SIGTERM);
        });
        app->chooseNewProjectFolder();
        closer.join();
        EXPECT_TRUE(sawWindow) << "a zenity window titled \"Carpeta de proyectos\" was shown";
        EXPECT_EQ(std::string(app->windows.newProject.folder), before) << "cancelled: nothing changes";
        for (const Toast& t : app->toasts) ADD_FAILURE() << "toast: " << t.text;
    }
    // With an empty PATH no dialog program exists: the toast asks to type the path.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path empty = test::makeTempDir("nopath");
    setenv("PATH", empty.c_str(), 1);
    app->chooseNewProjectFolder();
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "No hay dialogo de carpetas en este sistema: escribe la ruta");
    EXPECT_EQ(std::string(app->windows.newProject.folder), before);
}

}  // namespace
}  // namespace tavro
