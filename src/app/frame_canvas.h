// Where a frame is drawn so that only the rectangles that changed (FrameDamage) need drawing.
// OpenGL leaves the back buffer's content undefined after a swap, but many drivers (software
// renderers above all) copy it to the window and keep it: a probe at start-up tells, and then
// the changed rectangles are drawn straight into the back buffer. Otherwise the picture is kept
// in a framebuffer of its own, redrawn where it changed and copied whole to the back buffer each
// frame. Without framebuffer objects every frame is drawn whole, as before. Either way a whole
// redraw comes once every 60 partial frames, so a driver that changed its ways while running
// shows a stale rectangle for a second at most. UI thread, with the window's context current.
#pragma once

#include "app/frame_damage.h"

struct ImDrawData;
struct SDL_Window;

namespace tavro {

class FrameCanvas {
public:
    // `keepsBackBuffer`: what keptAcrossSwap found.
    explicit FrameCanvas(bool keepsBackBuffer);

    // Probes the window's swap: whether the back buffer still holds the frame just swapped.
    // Swaps twice a background of `clear` (with one step of blue more the second time).
    static bool keptAcrossSwap(SDL_Window* window, const float clear[4]);
    ~FrameCanvas();
    FrameCanvas(const FrameCanvas&) = delete;
    FrameCanvas& operator=(const FrameCanvas&) = delete;

    // Draws `data` into the canvas of `width` x `height` pixels (made or remade at that size,
    // which redraws everything) where `damage` says, then copies the canvas to the back buffer.
    // `clear` is the window's background colour (RGBA). True when it was drawn whole.
    bool draw(ImDrawData& data, const FrameDamageResult& damage, int width, int height, const float clear[4]);

    // Frees the framebuffer; called while the context is still current (before it is deleted).
    void release();

private:
    bool ensure(int width, int height);
    void render(ImDrawData& data, const FrameDamageResult& damage, int width, int height) const;

    struct Gl;
    Gl* gl_ = nullptr;
    unsigned fbo_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
    bool failed_ = false, direct_ = false;
    int partials_ = 0;
};

}  // namespace tavro
