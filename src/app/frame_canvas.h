// The window's picture kept in an OpenGL framebuffer of its own, so that a frame redraws only
// the rectangles that changed (FrameDamage) and is then copied whole to the window's back
// buffer, whose content is undefined after every swap. Without framebuffer objects (or when
// one cannot be made) every frame is drawn whole into the back buffer, as before. UI thread,
// with the window's OpenGL context current.
#pragma once

#include "app/frame_damage.h"

struct ImDrawData;

namespace tavro {

class FrameCanvas {
public:
    FrameCanvas();
    ~FrameCanvas();
    FrameCanvas(const FrameCanvas&) = delete;
    FrameCanvas& operator=(const FrameCanvas&) = delete;

    // Draws `data` into the canvas of `width` x `height` pixels (made or remade at that size,
    // which redraws everything) where `damage` says, then copies the canvas to the back buffer.
    // `clear` is the window's background colour (RGBA).
    void draw(ImDrawData& data, const FrameDamageResult& damage, int width, int height, const float clear[4]);

    // Whether the last draw went through the canvas (false: drawn whole into the back buffer).
    bool usedCanvas() const { return usedCanvas_; }

private:
    bool ensure(int width, int height);
    void release();

    struct Gl;
    Gl* gl_ = nullptr;
    unsigned fbo_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
    bool failed_ = false, usedCanvas_ = false;
};

}  // namespace tavro
