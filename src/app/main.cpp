// The program's entry point and main loop: creates the window with its OpenGL 3.3 context and
// the UI library with its two back-ends, builds the one application object, runs the event and
// frame loop on the UI thread until the user quits, then tears down in a fixed order.
// The loop is idle-friendly: it waits for events at most 50 ms when nothing moves and polls
// while something on screen changes by itself. Every pass runs the UI, but a frame whose draw
// data is the last drawn frame's is neither drawn nor swapped, a frame that differs redraws only
// the rectangles that changed (FrameCanvas says where the picture is kept), and a loop whose swap
// does not wait for the display is held to the display's refresh rate.
// With TAVRO_FRAME_LOG set (non-empty) in the environment, each drawn frame prints a line
// "[frame] <count> <milliseconds since start> whole|part <pixels drawn>" to the standard error
// stream, for tests, and
// TAVRO_FRAME_CANVAS set keeps the picture in a framebuffer even where the driver keeps the
// back buffer across swaps (both ways of drawing only what changed can then be tested).
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/frame_canvas.h"
#include "app/frame_damage.h"
#include "app/frame_pacing.h"
#include "app/touch_gestures.h"
#include "foundation/dynamic_library.h"
#include "foundation/job_log.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "imgui_internal.h"
#include "ui/dock.h"
#include "ui/item_probe.h"

namespace {

void failBox(const char* message, SDL_Window* parent) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "TAVRO STUDIO AI", message, parent);
}

// The platform back-end's new frame, keeping the pointer where the window's own events put it.
// While the window has the keyboard focus the back-end adds, every frame, a pointer position
// read from the window system's global pointer query, meant for a pointer outside the window.
// On X11 SDL caches that query and refreshes it only on button events and raw device motion,
// so after a pointer that was warped or moved by a synthetic device (xdotool, remote desktops,
// tablets) it still names where the last click was; queued after the motion events, it would
// win every frame, and the next press would land on the previous click's spot. The window's
// motion and button events carry the pointer whenever it is over the window or captured, and
// a single window needs nothing outside it, so those extra positions are dropped; the
// back-end's "pointer left the window" position is kept.
void platformNewFrame() {
    ImVector<ImGuiInputEvent>& queue = ImGui::GetCurrentContext()->InputEventsQueue;
    const int before = queue.Size;
    ImGui_ImplSDL2_NewFrame();
    for (int i = queue.Size - 1; i >= before; --i)
        if (queue[i].Type == ImGuiInputEventType_MousePos && queue[i].MousePos.PosX != -FLT_MAX)
            queue.erase(queue.Data + i);
}

// The refresh rate of the display the window is on.
int windowRefreshRate(SDL_Window* window) {
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return tavro::refreshRateOrDefault(0);
    return tavro::refreshRateOrDefault(mode.refresh_rate);
}

}  // namespace

int main(int argc, char** argv) {
    using tavro::App;

    // 1. Command-line paths: every argument not beginning with "-". They are handed to the open
    // operations after the first presented frame, as if dropped.
    std::vector<std::string> startupPaths;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && argv[i][0] != '-') startupPaths.emplace_back(argv[i]);

    // 2. The DPI-awareness hint is a Windows one (nothing here); the IME window is wanted.
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");

    // 3. Window system.
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        failBox("No se pudo iniciar el sistema de ventanas.", nullptr);
        return 1;
    }

    // 4. OpenGL 3.3 core, double buffered, no depth, 8 stencil bits.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    // 5. Display scale. X servers (Xvfb above all) report missing or absurd DPI values, so the
    // scale is held to 1..4.
    float ddpi = 96.0f;
    float scale = 1.0f;
    if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0.0f) scale = ddpi / 96.0f;
    scale = std::clamp(scale, 1.0f, 4.0f);

    // 6. Window size within the usable screen.
    SDL_Rect usable{0, 0, 1600, 900};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int width = std::min(usable.w, int(1600.0f * scale));
    const int height = std::min(usable.h, int(940.0f * scale));
    SDL_Window* window =
        SDL_CreateWindow("TAVRO STUDIO AI", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        failBox("No se pudo crear la ventana (OpenGL 3.3 necesario).", nullptr);
        SDL_Quit();
        return 1;
    }

    // 7.
    SDL_SetWindowMinimumSize(window, 1024, 640);
    if (width >= usable.w - 40) SDL_MaximizeWindow(window);

    // 8. OpenGL context with vertical sync.
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        std::fprintf(stderr, "SDL_GL_CreateContext: %s\n", SDL_GetError());
        failBox("Tu tarjeta grafica o su controlador no ofrece OpenGL 3.3.", window);
        SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);

    // 9. UI library: keyboard navigation, our dock layer, moving by the title bar only.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    tavro::dock::init();
    tavro::item_probe::startFromEnvironment();
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 330 core");
#if defined(__SANITIZE_ADDRESS__)
    // The OpenGL driver keeps some of its allocations past its unloading at exit; kept loaded,
    // the leak report names it and tests/lsan.supp suppresses it by that name.
    tavro::keepGlDriversLoaded();
#endif

    // 10. The application object, with the base path the window system reports.
    std::string base = "./";
    if (char* p = SDL_GetBasePath()) {
        base = p;
        SDL_free(p);
    }
    static std::unique_ptr<App> app;
    app = std::make_unique<App>(window, base + "assets", base);
    app->dpiScale = scale;
    tavro::setJobLogLines(true);  // the log names every background job the program runs
    const GLubyte* renderer = glGetString(GL_RENDERER);
    app->glRenderer = renderer ? reinterpret_cast<const char*>(renderer) : "";

    // 11.
    app->startup();

    std::vector<std::string> droppedPaths;
    tavro::TouchGestures touch;
    int framesToPoll = 3;
    bool running = true;
    const Uint32 windowId = SDL_GetWindowID(window);
    tavro::FramePacer pacer(windowRefreshRate(window));
    tavro::FrameDamage damage;
    const char* frameLogVar = std::getenv("TAVRO_FRAME_LOG");
    const bool frameLog = frameLogVar && *frameLogVar;
    static constexpr float kBackground[4] = {0.043f, 0.051f, 0.071f, 1.0f};
    const char* canvasVar = std::getenv("TAVRO_FRAME_CANVAS");  // tests: the framebuffer way always
    const bool keptAcrossSwap =
        !(canvasVar && *canvasVar) && tavro::FrameCanvas::keptAcrossSwap(window, kBackground);
    tavro::FrameCanvas canvas(keptAcrossSwap);
    if (frameLog)
        std::fprintf(stderr, "[frames] the back buffer is %s across a swap\n",
                     keptAcrossSwap ? "kept" : "not kept");
    // The next frame is drawn whole, whatever it shows.
    auto drawWhole = [&] {
        pacer.damage();
        damage.invalidate();
    };
    const auto loopStart = std::chrono::steady_clock::now();

    // One window-system event, as step 2 of a pass handles it.
    auto handleEvent = [&](SDL_Event& event) {
        if (tavro::eventDamagesPicture(event, windowId)) {
            drawWhole();
            if (event.type == SDL_DISPLAYEVENT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED))
                pacer.setRefreshRate(windowRefreshRate(window));
        }
        if (touch.processEvent(event, window)) return;
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
             event.window.windowID == windowId)) {
            if (app->requestQuit()) running = false;
        } else if (event.type == SDL_DROPBEGIN) {
            droppedPaths.clear();
        } else if (event.type == SDL_DROPFILE) {
            if (event.drop.file) droppedPaths.emplace_back(event.drop.file);
            SDL_free(event.drop.file);
        } else if (event.type == SDL_DROPTEXT) {
            SDL_free(event.drop.file);
        } else if (event.type == SDL_DROPCOMPLETE) {
            const std::vector<std::string> paths = std::move(droppedPaths);
            droppedPaths.clear();
            if (!paths.empty()) app->openPaths(paths);
        }
    };

    while (running) {
        // 1. Wait or poll.
        const tavro::AudioEngine& engine = app->engine;
        const bool poll =
            engine.published.playing.load() || engine.requests.play.load() != 0 || app->jobs.busy() ||
            engine.requests.preview.load() != nullptr ||
            ImGui::GetCurrentContext()->InputEventsQueue.Size > 0 || framesToPoll != 0 ||
            touch.longPressPossible() || (app->windows.audioSettings.show && app->engine.isInputActive()) ||
            engine.published.countingIn.load() || app->recording.active || app->latencyTest.running;
        SDL_Event event;
        bool have;
        if (poll) {
            if (framesToPoll > 0) --framesToPoll;
            have = SDL_PollEvent(&event) != 0;
        } else {
            have = SDL_WaitEventTimeout(&event, 50) != 0;
        }

        // 2. This event and every further one already queued.
        if (have) {
            framesToPoll = 3;
            do {
                handleEvent(event);
            } while (SDL_PollEvent(&event));
        }

        // 3.
        if (app->quitRequested) running = false;

        // 4. Minimised: no frame.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) {
            SDL_Delay(30);
            continue;
        }

        // 5. Touch, fonts, pending layout, then one frame.
        if (touch.beforeFrame(*app, SDL_GetTicks())) framesToPoll = 10;
        if (app->fontsDirty) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            app->rebuildFonts();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            drawWhole();  // the new texture may reuse the old one's name
        }
        app->applyPendingLayout();

        // The refresh-rate hold: a frame that would begin sooner than one refresh period after
        // the last one (its swap did not wait for the display, or it was skipped) sleeps until
        // then, and takes the input that arrived meanwhile.
        if (const auto due = pacer.holdUntil(std::chrono::steady_clock::now())) {
            std::this_thread::sleep_until(*due);
            SDL_Event queued;
            while (SDL_PollEvent(&queued)) {
                framesToPoll = 3;
                handleEvent(queued);
            }
            if (app->quitRequested) running = false;
        }
        const auto frameStart = std::chrono::steady_clock::now();

        ImGui_ImplOpenGL3_NewFrame();
        platformNewFrame();
        ImGui::NewFrame();
        app->tick();
        app->drawFrame();
        ImGui::Render();
        tavro::item_probe::endFrame();
        // A frame that puts the same picture on screen as the last one drawn is not drawn: the
        // window keeps showing it.
        ImDrawData& drawData = *ImGui::GetDrawData();
        if (pacer.shouldDraw(tavro::drawDataHash(drawData))) {
            int dw = 0, dh = 0;
            SDL_GL_GetDrawableSize(window, &dw, &dh);
            // Only what changed since the last drawn frame is drawn again.
            const tavro::FrameDamageResult changed = damage.update(drawData);
            const bool whole = canvas.draw(drawData, changed, dw, dh, kBackground);
            SDL_GL_SwapWindow(window);
            const auto swapEnd = std::chrono::steady_clock::now();
            if (frameLog) {
                float pixels = 0;
                for (const tavro::DamageRect& r : changed.rects) pixels += r.area();
                std::fprintf(
                    stderr, "[frame] %llu %lld %s %.0f\n", static_cast<unsigned long long>(pacer.drawn()),
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(swapEnd - loopStart).count()),
                    whole ? "whole" : "part", whole ? float(dw) * float(dh) : pixels);
            }
        }
        pacer.frameDone(frameStart);
        if (!startupPaths.empty()) {
            const std::vector<std::string> paths = std::move(startupPaths);
            startupPaths.clear();
            app->openPaths(paths);
        }
    }

    canvas.release();
    app->shutdown();
    // The application object goes now, not among the exit handlers: those run the destructors
    // of every plug-in library's globals first (the libraries were loaded after the object was
    // made), and a plug-in's module exit would then touch what they freed.
    app.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
