// Whole program frames at 3840 x 2160 on the software renderer (Mesa under Xvfb): the App's
// frame (UI and draw lists), the OpenGL draw of the frame and glFinish. Once on an empty
// project, once with the mixer showing 64 tracks of 8 effects and 8 sends each, 32 buses and
// the master, in the same run. The figure to read is the mixer frame's ratio to the empty
// frame (goal: at most 2). Runs on the benchmark's thread, which is the UI thread.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <fcntl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "engine/render_test_util.h"
#include "model/model_ops.h"
#include "support/ui_fixture.h"
#include "ui/dock.h"
#include "ui/theme.h"

namespace {

// The Xvfb screen argument in OwnDisplay::start spells out the same 3840x2160, so a change of size
// has to be made in both places.
constexpr int kW = 3840, kH = 2160;

// An Xvfb screen of the frame's size for this process, stopped at exit.
struct OwnDisplay {
    // Stays -1 until fork succeeds; the destructor signals only values above 0, because kill with
    // -1 would reach every process the user may signal.
    pid_t pid = -1;
    // With -displayfd Xvfb picks a free display number itself and writes it to the pipe once it is
    // ready, so reading that line also waits for the server.
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3840x2160x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached only when execlp fails; the exit closes the child's pipe end, so the parent
            // reads end of file and start returns false.
            _exit(127);
        }
        // While the parent held its own copy of the write end, a dead child would never show as
        // end of file and the loop would sit out the poll timeout.
        close(fds[1]);
        std::string num;
        pollfd p{fds[0], POLLIN, 0};
        while (num.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            num.append(buf, size_t(n));
        }
        close(fds[0]);
        if (num.empty()) return false;
        // The text "57\n" read from the pipe becomes DISPLAY ":57".
        setenv("DISPLAY", (":" + num.substr(0, num.find('\n'))).c_str(), 1);
        return true;
    }
    ~OwnDisplay() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
};

// The UI fixture's window and context, used outside a test.
struct Harness : tavro::test::UiTest {
    void TestBody() override {}
    static bool open() {
        setWindowSize(kW, kH);
        SetUpTestSuite();
        if (!window()) return false;
        tavro::dock::init();
        // The texture has to be rebuilt along with the atlas: glyph coordinates from the newly
        // loaded fonts would not match the old image.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        tavro::loadFonts(tavro::test::fontDir().parent_path().string(), 1.0f);
        ImGui::GetIO().Fonts->Build();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        tavro::applyStyle(1.0f);
        return true;
    }
    using UiTest::window;
};

// The display is declared before the app, so it is destroyed after it and the X server outlives
// the App.
struct Session {
    OwnDisplay display;
    std::unique_ptr<tavro::App> app;
    bool ok = false;
    Session() {
        unsetenv("PULSE_SERVER");
        setenv("PULSE_SERVER", "unix:/nonexistent/tavro-bench", 1);
        // The order matters: opening the window needs the DISPLAY that start sets. On failure app
        // stays null, so callers check ok before anything else.
        if (!display.start() || !Harness::open()) return;
        app = std::make_unique<tavro::App>(Harness::window(), tavro::test::fontDir().parent_path().string(), "");
        ok = true;
    }
    void frame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kW), float(kH));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        // A fixed step keeps time-based UI behaviour independent of how slowly the renderer runs.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        app->frame();
        ImGui::Render();
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Waits until the drawing is complete, so the measured time includes rasterising and not
        // just queuing commands.
        glFinish();
    }
    void emptyProject() {
        app->project = tavro::Project{};
        app->media.clear();
        app->projectOpen = true;
        app->syncEngine();
        // Untimed frames, so that first-use work and layout settling stay out of the measurement.
        for (int i = 0; i < 5; ++i) frame();
    }
    void bigMix() {
        using namespace tavro;
        app->project = Project{};
        app->media.clear();
        auto m = test::addMedia(app->media, "m", {test::sine(48000, 220.0)});
        for (int b = 0; b < 32; ++b) app->project.addBus("");
        for (int t = 0; t < 64; ++t) {
            Track* tr = app->project.addTrack("Pista " + std::to_string(t + 1), TrackRole::Other);
            app->project.addMediaClip(tr->id, *m, 0);
            for (int e = 0; e < 8; ++e) addBuiltinEffect(tr->inserts, FxKind(e % 8));
            // The buses must already exist here. The modulo wraps the sends around: track index 30
            // feeds buses 30, 31 and 0 to 5, and every bus receives 16 sends.
            for (int s = 0; s < 8; ++s) app->project.setSend(tr->id, app->project.buses[size_t((t + s) % 32)].id, -12.0f, false);
        }
        app->projectOpen = true;
        app->showMixer = true;
        app->syncEngine();
        for (int i = 0; i < 5; ++i) frame();
    }
};

// Built on the first call and shared by both benchmarks; a failed setup is not retried.
Session& session() {
    static Session s;
    return s;
}

// Zero means the empty case has not been timed, for example when filtered out, and the ratio is
// then omitted.
double emptyFrameNs = 0.0;

void BM_EmptyProjectFrame(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("no window");
        return;
    }
    s.emptyProject();
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        s.frame();
        ++n;
    }
    emptyFrameNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) /
                   double(std::max<int64_t>(1, n));
    state.counters["ms_per_frame"] = emptyFrameNs / 1e6;
}

void BM_MixerFrame64Tracks32Buses(benchmark::State& state) {
    Session& s = session();
    if (!s.ok) {
        state.SkipWithError("no window");
        return;
    }
    s.bigMix();
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        s.frame();
        ++n;
    }
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) /
                      double(std::max<int64_t>(1, n));
    state.counters["ms_per_frame"] = ns / 1e6;
    if (emptyFrameNs > 0) state.counters["ratio_to_empty"] = ns / emptyFrameNs;
}

// Registered first because the mixer case divides by its result, and because bigMix turns
// showMixer on while emptyProject never turns it off.
BENCHMARK(BM_EmptyProjectFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MixerFrame64Tracks32Buses)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
