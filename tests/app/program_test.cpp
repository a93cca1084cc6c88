// The program itself: build/tavro_studio started under Xvfb with a fresh HOME and no sound
// server. Its window appears with its title, it reports the silent mode, writes the session
// lock, and on SIGTERM shuts down in order (layout and settings written, lock removed). A
// damaged settings file is reported and replaced by the defaults; a project file given on the
// command line is opened after the first frame.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/project_folder.h"
#include "nlohmann/json.hpp"
#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/test_support.h"
#include "support/ui_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::slurp;

template <class F>
bool waitFor(F ready, std::chrono::milliseconds limit) {
    return test::waitFor(ready, limit, 20ms);
}

// The top-level window whose name is `title`, searched through the whole tree; 0 when none.
Window findWindow(Display* d, Window w, const char* title) {
    return test::findWindow(d, w, [&](const std::string& name) { return name == title; });
}

// The program under a fresh HOME, its output in HOME/program.log.
class Program : public test::ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;

    bool start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> extra;
        if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
            // A sanitized build: the leak check must see whole stacks to tell the OpenGL
            // driver's own leftovers (suppressed) from ours, and the slow unwinder deadlocks
            // inside llvmpipe's JIT, so the driver is the plain software one.
            extra.push_back(std::string("LSAN_OPTIONS=") + lsan + ":fast_unwind_on_malloc=0");
            extra.push_back("GALLIUM_DRIVER=softpipe");
        }
        return ProgramProcess::start(
            args, [](const std::string& var) { return var.rfind("LSAN_OPTIONS=", 0) == 0; }, extra);
    }
    // SIGTERM, then the exit status (-1 when it did not end within 15 s).
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 15000ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(fs::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    // Waits for the window; then keeps a screenshot of it and tells whether a toast's amber
    // border shows in its bottom-right corner.
    bool windowShown(Program& p, const char* shot, bool* amberToast) {
        Window w = 0;
        if (!waitFor(
                [&] { return (w = findWindow(display, DefaultRootWindow(display), "TAVRO STUDIO AI")) != 0; },
                20000ms))
            return false;
        EXPECT_TRUE(waitFor([&] { return p.log().find("[aviso]") != std::string::npos; }, 10000ms))
            << p.log();
        // Screenshots until the toast shows (a sanitized build draws its first frames slowly).
        std::vector<uint8_t> rgba;
        int amber = 0, width = 0, height = 0;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        do {
            std::this_thread::sleep_for(200ms);
            XWindowAttributes a{};
            XGetWindowAttributes(display, w, &a);
            width = a.width, height = a.height;
            XImage* img = XGetImage(display, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
            if (!img) return false;
            rgba.assign(size_t(width) * size_t(height) * 4, 0);
            amber = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const unsigned long px = XGetPixel(img, x, y);
                    const uint8_t r = uint8_t((px >> 16) & 0xFF), g = uint8_t((px >> 8) & 0xFF),
                                  b = uint8_t(px & 0xFF);
                    uint8_t* o = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
                    o[0] = r, o[1] = g, o[2] = b, o[3] = 255;
                    if (x > width / 2 && y > height * 3 / 4 && r > 150 && g > 100 && g < 200 && b < 90)
                        ++amber;
                }
            XDestroyImage(img);
        } while (amber <= 100 && std::chrono::steady_clock::now() < deadline);
        EXPECT_GE(width, 1024);
        EXPECT_GE(height, 640);
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / shot, width, height, rgba);
        *amberToast = amber > 100;
        return true;
    }

    Display* display = nullptr;
};

TEST_F(ProgramTest, StartsSilentlyWithItsWindowAndLockAndShutsDownInOrderOnSigterm) {
    const fs::path home = test::makeTempDir("program-home");
    Program p(home);
    ASSERT_TRUE(p.start());
    bool amber = false;
    ASSERT_TRUE(windowShown(p, "app_program_start.png", &amber)) << p.log();
    EXPECT_TRUE(amber) << "the silent-mode toast shows in amber";
    EXPECT_NE(
        p.log().find(
            "[aviso] No hay dispositivo de salida: el motor funciona en modo silencioso (sin hardware)."),
        std::string::npos)
        << p.log();
    EXPECT_TRUE(fs::exists(p.config() / "session.lock"));
    EXPECT_TRUE(fs::is_directory(p.config() / "Recovery"));
    EXPECT_TRUE(fs::is_directory(p.config() / "workspaces"));
    EXPECT_FALSE(fs::exists(p.config() / "settings.json")) << "written at shutdown";

    ASSERT_EQ(p.terminate(), 0) << p.log();
    EXPECT_FALSE(fs::exists(p.config() / "session.lock"));
    ASSERT_TRUE(fs::exists(p.config() / "layout.ini"));
    ASSERT_TRUE(fs::exists(p.config() / "settings.json"));
    EXPECT_LE(fs::last_write_time(p.config() / "layout.ini"),
              fs::last_write_time(p.config() / "settings.json"))
        << "the layout is saved before the settings";
    const auto settings = nlohmann::json::parse(slurp(p.config() / "settings.json"));
    EXPECT_EQ(settings.value("projectsDir", ""),
              (home / "Documents" / "TAVRO STUDIO AI" / "Proyectos").string());
    for (const fs::path& f : {p.config() / "settings.json.tmp", p.config() / "layout.ini.tmp"})
        EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(ProgramTest, ADamagedSettingsFileIsReportedAndReplacedByTheDefaults) {
    const fs::path home = test::makeTempDir("program-home");
    Program p(home);
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json") << "{\"uiScale\": 1.5, \"projectsDir\": ";
    ASSERT_TRUE(p.start());
    bool amber = false;
    ASSERT_TRUE(windowShown(p, "app_program_damaged_settings.png", &amber)) << p.log();
    EXPECT_TRUE(amber);
    EXPECT_NE(p.log().find("[aviso] Preferencias danadas, se usan valores por defecto: "), std::string::npos)
        << p.log();
    ASSERT_EQ(p.terminate(), 0) << p.log();
    const auto settings = nlohmann::json::parse(slurp(p.config() / "settings.json"));
    EXPECT_EQ(settings.value("uiScale", 0.0), 1.0);
    EXPECT_EQ(settings.value("projectsDir", ""),
              (home / "Documents" / "TAVRO STUDIO AI" / "Proyectos").string());
}

TEST_F(ProgramTest, ACommandLineProjectIsOpenedAfterTheFirstFrame) {
    const fs::path home = test::makeTempDir("program-home");
    std::string error;
    const fs::path file = createProjectFolder(home, "Linea", error);
    ASSERT_FALSE(file.empty()) << error;
    Project project;
    project.id = "linea-1";
    project.name = "Linea";
    ASSERT_TRUE(saveProjectFile(file, project, {}, error)) << error;
    Program p(home);
    ASSERT_TRUE(p.start({"--ignored", file.string()}));
    EXPECT_TRUE(waitFor([&] { return p.log().find("[aviso] Proyecto abierto: Linea") != std::string::npos; },
                        20000ms))
        << p.log();
    ASSERT_EQ(p.terminate(), 0) << p.log();
    const auto settings = nlohmann::json::parse(slurp(p.config() / "settings.json"));
    ASSERT_TRUE(settings.contains("recentProjects")) << settings.dump();
    EXPECT_EQ(settings["recentProjects"].at(0), file.string());
}

}  // namespace
}  // namespace tavro
