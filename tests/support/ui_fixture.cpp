// Xvfb, SDL2 window, OpenGL 3.3 core context and Dear ImGui for UI tests.
#include "support/ui_fixture.h"

#include "support/png_writer.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tavro::test {

namespace {

// Stays 0 when DISPLAY was already set, since that server is not ours to stop; stopXvfb ignores 0.
pid_t gXvfb = 0;

// One window, GL context and font for the whole process, shared by every suite built on UiTest.
// `ready` turns true only after the last setup step; until then `error` holds the reason that
// SetUp reports.
struct UiState {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImFont* font = nullptr;
    int w = 1280, h = 800;
    bool ready = false;
    std::string error;
};

UiState& ui() {
    static UiState s;
    return s;
}

}  // namespace

// With -displayfd, Xvfb picks a free display itself and writes its number to the pipe once it
// accepts connections, so the returned name can be used at once: "99\n" becomes ":99".
std::string startXvfb(int w, int h, pid_t& pid) {
    pid = 0;
    int fds[2];
    // A plain pipe without close-on-exec, because the write end has to survive execlp for Xvfb to
    // write to it.
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be executed. _exit skips the exit handlers and static
        // destructors copied by fork, which would otherwise delete the parent's temporary folder.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies makes read return 0, and the loop below
    // stops at once instead of using up its tries.
    close(fds[1]);
    std::string num;
    pollfd p{fds[0], POLLIN, 0};
    // Up to 100 polls of 100 ms, so a silent server is given up after about 10 s. The number may
    // arrive in pieces, hence the wait for the newline.
    for (int i = 0; i < 100 && num.find('\n') == std::string::npos; ++i) {
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            num.append(buf, size_t(n));
        }
    }
    close(fds[0]);
    while (!num.empty() && (num.back() == '\n' || num.back() == '\r')) num.pop_back();
    // No number means no usable server: the child is killed and reaped here, and `pid` stays 0, so
    // the caller has nothing to stop.
    if (num.empty()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return {};
    }
    pid = child;
    return ":" + num;
}

void stopXvfb(pid_t pid) {
    // Also keeps kill from getting 0, which would signal this process's whole group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
}

namespace {
void stopSharedXvfb() {
    stopXvfb(gXvfb);
    gXvfb = 0;
}
}  // namespace

// A DISPLAY that is already set is taken as it is, without trying to connect. Otherwise the shared
// server's name goes into DISPLAY, so later calls return at the first check and start no second
// server.
bool ensureDisplay() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return true;
    const std::string display = startXvfb(1920, 1200, gXvfb);
    if (display.empty()) return false;
    std::atexit(stopSharedXvfb);
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

std::filesystem::path fontDir() { return std::filesystem::path(TAVRO_BINARY_DIR) / "assets" / "fonts"; }

// Runs once for each suite but does the work only until it has succeeded. A failure is only
// recorded here; SetUp turns it into a failure of each test.
void UiTest::SetUpTestSuite() {
    UiState& s = ui();
    if (s.ready) return;
    if (!ensureDisplay()) {
        s.error = "no X display and Xvfb could not be started";
        return;
    }
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        s.error = std::string("SDL_Init: ") + SDL_GetError();
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    s.window = SDL_CreateWindow("TAVRO STUDIO AI - pruebas", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                s.w, s.h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!s.window) {
        s.error = std::string("SDL_CreateWindow: ") + SDL_GetError();
        return;
    }
    s.gl = SDL_GL_CreateContext(s.window);
    if (!s.gl) {
        s.error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        return;
    }
    SDL_GL_MakeCurrent(s.window, s.gl);
    // No waiting for vertical sync, so frames run as fast as they can be drawn.
    SDL_GL_SetSwapInterval(0);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui neither loads nor saves window layouts, so one run cannot affect the next.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.DisplaySize = ImVec2(float(s.w), float(s.h));
    const auto font = fontDir() / "Inter-Regular.ttf";
    s.font = io.Fonts->AddFontFromFileTTF(font.c_str(), 16.0f);
    if (!s.font) {
        s.error = "font not loaded: " + font.string();
        return;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        s.error = "ImGui OpenGL3 back-end failed";
        return;
    }
    s.ready = true;
}

void UiTest::TearDownTestSuite() {
    // The window and context live for the whole process: several suites share them.
}

void UiTest::SetUp() {
    // A fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise use a
    // missing window or context.
    if (!ui().ready) FAIL() << "UI fixture unavailable: " << ui().error;
}

// Call it between frames: newFrame lays out for the stored size and render reads it again for the
// viewport and the pixel copy, so a change in between would make them disagree.
void UiTest::setWindowSize(int w, int h) {
    UiState& s = ui();
    s.w = w;
    s.h = h;
    if (s.window) SDL_SetWindowSize(s.window, w, h);
}

int UiTest::width() { return ui().w; }
int UiTest::height() { return ui().h; }
SDL_Window* UiTest::window() { return ui().window; }
ImFont* UiTest::defaultFont() { return ui().font; }

// No SDL back-end feeds ImGui, so size, scale and time are set by hand. The fixed step makes 30
// frames last half a second of ImGui time on a machine of any speed.
void UiTest::newFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(ui().w), float(ui().h));
    // One ImGui unit is one pixel, so the coordinates a test gives to the mouse are those it
    // passes to pixel().
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
}

void UiTest::render() {
    UiState& s = ui();
    ImGui::Render();
    int w = s.w, h = s.h;
    glViewport(0, 0, w, h);
    glClearColor(((clearColor >> 16) & 0xFF) / 255.0f, ((clearColor >> 8) & 0xFF) / 255.0f,
                 (clearColor & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    std::vector<uint8_t> flipped(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The frame is read before the swap, since the back buffer's content is undefined afterwards.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    pixels_.resize(flipped.size());
    // OpenGL's first row is the bottom one: at a height of 800, output row 0 is copied from row
    // 799.
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels_.data() + size_t(y) * size_t(w) * 4,
                    flipped.data() + size_t(h - 1 - y) * size_t(w) * 4, size_t(w) * 4);
    pixW_ = w;
    pixH_ = h;
    SDL_GL_SwapWindow(s.window);
    SDL_Event e;
    // Window events are discarded, as input comes from the test through ImGui's io; this only
    // keeps the queue empty.
    while (SDL_PollEvent(&e)) {}
}

uint32_t UiTest::pixel(int x, int y) const {
    // Also covers a call before the first render, when both sizes are 0. The result differs from
    // the background, which reads as 0xFF101010.
    if (x < 0 || y < 0 || x >= pixW_ || y >= pixH_) return 0;
    const uint8_t* p = pixels_.data() + (size_t(y) * size_t(pixW_) + size_t(x)) * 4;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

bool UiTest::saveScreenshot(const std::filesystem::path& path) const {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    return writePng(path, pixW_, pixH_, pixels_);
}

std::filesystem::path UiTest::artifactDir() {
    auto p = std::filesystem::path(TAVRO_BINARY_DIR) / "test-artifacts";
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace tavro::test
