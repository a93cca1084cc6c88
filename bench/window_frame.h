// A whole program frame for the window benchmarks: a real SDL2 window with an OpenGL 3.3 core
// context on an Xvfb screen of the bench's own (software OpenGL), the UI library with the
// program's fonts, style and dock layer, and the App drawing into it. One frame is the UI
// (runFrame: the App's tick and the panels' drawing pass), the draw lists, the OpenGL draw and
// glFinish, so the figure includes the renderer's work. Each bench measures its case beside the empty workspace of the same program
// in the same run and reports the ratio. Bench thread only (it is the UI thread).
#pragma once

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "panels/frame.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "xvfb.h"

namespace tavro::bench {

class WindowFrame {
public:
    // The screen, window and UI context at w x h; false (and a reason on stderr) when no
    // display or context can be had.
    bool start(int w, int h) {
        w_ = w, h_ = h;
        if (!ensureDisplay(w, h)) return fail("no X display and Xvfb could not be started");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window_ = SDL_CreateWindow("TAVRO STUDIO AI", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (!window_) return fail(SDL_GetError());
        gl_ = SDL_GL_CreateContext(window_);
        if (!gl_) return fail(SDL_GetError());
        SDL_GL_MakeCurrent(window_, gl_);
        SDL_GL_SetSwapInterval(0);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        dock::init();
        ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        loadFonts(assetsDir(), 1.0f);
        applyStyle(1.0f);
        ImGui_ImplOpenGL3_CreateFontsTexture();
        return true;
    }
    ~WindowFrame() {
        if (ImGui::GetCurrentContext()) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext();
        }
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        xvfb_.stop();
    }
    SDL_Window* window() const { return window_; }
    static std::string assetsDir() { return std::string(TAVRO_BINARY_DIR) + "/assets"; }

    // One whole frame of `body` (normally runFrame(app)).
    void frame(const std::function<void()>& body) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(w_), float(h_));
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        body();
        ImGui::Render();
        glViewport(0, 0, w_, h_);
        glClearColor(0.043f, 0.051f, 0.071f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }

private:
    bool fail(const char* why) {
        std::fprintf(stderr, "window frame: %s\n", why);
        return false;
    }
    bool ensureDisplay(int w, int h) {
        // A screen of the bench's own, as large as the case, on the software renderer.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        return xvfb_.start(w, h);
    }

    int w_ = 0, h_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    XvfbScreen xvfb_;
};

// A fresh open project named "Banco" with nothing in it and every panel the default workspace
// shows, the browser on `emptyFolder`, after five frames.
inline std::unique_ptr<App> freshBenchApp(WindowFrame& window, const std::filesystem::path& emptyFolder) {
    auto app = std::make_unique<App>(window.window(), WindowFrame::assetsDir(), "");
    app->registerCommands();
    app->projectOpen = true;
    app->project.name = "Banco";
    app->openBrowserFolder(emptyFolder.string());
    for (int i = 0; i < 5; ++i) window.frame([&] { runFrame(*app); });
    return app;
}

// A silent media item "m" named "tono" of `channels` x `frames` at 48 kHz in the App's pool.
inline std::shared_ptr<MediaItem> benchMedia(App& app, int channels, uint64_t frames) {
    auto media = std::make_shared<MediaItem>();
    media->id = "m";
    media->name = "tono";
    media->buffer = std::make_shared<AudioBuffer>();
    media->buffer->allocate(channels, frames, 48000);
    app.media[media->id] = media;
    return media;
}

// A synth track with one MIDI clip of `count` notes `spacing` frames apart and `length` long, a
// melody over five octaves, the clip fitted to them; its id.
inline std::string benchMidiClip(App& app, int count, int64_t spacing, int64_t length) {
    const std::string track = app.createInstrumentTrack(0);
    const std::string id = app.newMidiClip(track, 0);
    Clip* c = app.project.findClip(id);
    c->notes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) c->addNote({int64_t(i) * spacing, length, 36 + (i * 7) % 60, 40 + i % 80});
    c->fitLengthToNotes(c->length);
    app.markModified();
    return id;
}

// The bench's HOME and configuration folder under `root`, and no sound server to reach.
inline void useBenchHome(const std::filesystem::path& root) {
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (root / "no-server").string()).c_str(), 1);
}

// Starts a window of w x h into `window`, runs the benchmarks the command line names on it,
// then ends `app` and removes `root`. The program's exit status.
inline int runOnWindow(int argc, char** argv, const std::filesystem::path& root, int w, int h,
                       WindowFrame*& window, std::unique_ptr<App>& app) {
    WindowFrame frame;
    if (!frame.start(w, h)) return 1;
    window = &frame;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app.reset();
    window = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

}  // namespace tavro::bench
