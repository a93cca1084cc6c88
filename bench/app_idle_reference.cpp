// Reference for the idle benchmark: the smallest SDL2 + OpenGL 3.3 window that does what a UI
// loop must do at least. Without arguments it is an idle loop: wait up to 50 ms for an event,
// then clear and swap once. With "--fps N" it is a busy one: clear and swap N times a second,
// sleeping until each next frame time (the swap may or may not wait for the display).
// "--at X" puts the window's left edge at X (else it is centred).
#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    double fps = 0.0;
    int x = SDL_WINDOWPOS_CENTERED;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--fps") == 0) fps = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--at") == 0) x = std::atoi(argv[i + 1]);
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* w = SDL_CreateWindow("Referencia", x, SDL_WINDOWPOS_CENTERED, 1600, 940,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    if (!w) return 1;
    SDL_GLContext gl = SDL_GL_CreateContext(w);
    if (!gl) return 1;
    SDL_GL_SetSwapInterval(1);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(fps > 0.0 ? 1.0 / fps : 0.0));
    auto next = std::chrono::steady_clock::now();
    bool running = true;
    while (running) {
        SDL_Event e;
        if (fps > 0.0) {
            next += period;
            std::this_thread::sleep_until(next);
            while (SDL_PollEvent(&e))
                if (e.type == SDL_QUIT) running = false;
        } else if (SDL_WaitEventTimeout(&e, 50)) {
            do {
                if (e.type == SDL_QUIT) running = false;
            } while (SDL_PollEvent(&e));
        }
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(w, &dw, &dh);
        glViewport(0, 0, dw, dh);
        glClearColor(0.043f, 0.051f, 0.071f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(w);
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
