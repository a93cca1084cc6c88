// A whole program frame for the window benchmarks: a real SDL2 window with an OpenGL 3.3 core
// context on an Xvfb screen of the bench's own (software OpenGL), the UI library with the
// program's fonts, style and dock layer, and the App drawing into it. One frame is the UI
// (runFrame: the App's tick and the panels' drawing pass), the draw lists, the OpenGL draw and
// glFinish, so the figure includes the renderer's work. Each bench measures its case beside the empty workspace of the same program
// in the same run and reports the ratio. Bench thread only (it is the UI thread).
#pragma once

#include <SDL.h>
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

}  // namespace tavro::bench
