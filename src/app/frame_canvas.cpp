// The framebuffer that holds the window's picture between frames. UI thread, with the
// window's OpenGL context current.
#include "app/frame_canvas.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"

namespace tavro {

// The framebuffer-object entry points (OpenGL 3.0), looked up once through SDL.
struct FrameCanvas::Gl {
    // All six pointers stay null until load() runs, which the constructor does once, so a context
    // must be current by then.
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
    bool load() {
        genFramebuffers =
            reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
        deleteFramebuffers =
            reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        bindFramebuffer =
            reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
        framebufferTexture2D =
            reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
        checkFramebufferStatus = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
            SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
        blitFramebuffer =
            reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
        // One missing entry point is enough to give up the canvas, because ensure() and draw()
        // call them without checking each one.
        return genFramebuffers && deleteFramebuffers && bindFramebuffer && framebufferTexture2D &&
               checkFramebufferStatus && blitFramebuffer;
    }
};

// A failed load only rules out the kept framebuffer: in direct mode draw() never reaches ensure(),
// so partial drawing still works there.
FrameCanvas::FrameCanvas(bool keepsBackBuffer) : gl_(new Gl), direct_(keepsBackBuffer) {
    if (!gl_->load()) failed_ = true;
}

// Draws one colour, swaps, draws a second, reads a pixel, swaps again and reads the same pixel.
// With a blue of 51, the second background has 52: reading 52 after the swap means the buffer was
// kept, 51 means the older one came back. An empty drawable or a pending GL error counts as not
// kept.
bool FrameCanvas::keptAcrossSwap(SDL_Window* window, const float clear[4]) {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    if (width <= 0 || height <= 0) return false;
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glClearColor(clear[0], clear[1], clear[2] + 1.0f / 255.0f, clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char drawn[4] = {}, kept[4] = {};
    glReadBuffer(GL_BACK);
    // The reference is read back instead of computed from `clear`, so the buffer's own rounding
    // affects both samples alike.
    glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, drawn);
    SDL_GL_SwapWindow(window);
    glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, kept);
    // A driver that swaps between two buffers hands back the first background here.
    return glGetError() == GL_NO_ERROR && std::memcmp(drawn, kept, 3) == 0;
}

FrameCanvas::~FrameCanvas() {
    release();
    delete gl_;
}

void FrameCanvas::release() {
    // A non-zero fbo_ implies that load() succeeded, so the pointer is valid here. Zeroing the
    // names below makes a second call harmless, such as the destructor's after an explicit
    // release, and the zeroed size makes the next draw() a whole one.
    if (fbo_) gl_->deleteFramebuffers(1, &fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
    fbo_ = texture_ = 0;
    width_ = height_ = 0;
}

// Makes the framebuffer match the size, reusing it when nothing changed. The caller's texture and
// framebuffer bindings are put back on success and on failure alike.
bool FrameCanvas::ensure(int width, int height) {
    if (failed_) return false;
    if (fbo_ && width == width_ && height == height_) return true;
    release();
    // Read after release(), since deleting a bound object resets its binding to 0 and a name saved
    // earlier could be a deleted one.
    GLint lastTexture = 0, lastFbo = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &lastFbo);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_->genFramebuffers(1, &fbo_);
    gl_->bindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl_->framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = gl_->checkFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl_->bindFramebuffer(GL_FRAMEBUFFER, GLuint(lastFbo));
    glBindTexture(GL_TEXTURE_2D, GLuint(lastTexture));
    if (!complete) {
        release();
        // release() leaves this flag alone, so creation is not tried again for the life of the
        // object.
        failed_ = true;  // drawn whole into the back buffer from now on
        return false;
    }
    width_ = width, height_ = height;
    return true;
}

void FrameCanvas::render(ImDrawData& data, const FrameDamageResult& damage, int width, int height) const {
    glViewport(0, 0, width, height);
    if (damage.full) {
        glDisable(GL_SCISSOR_TEST);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        return;
    }
    // Each changed rectangle: cleared, then every command drawn clipped to it.
    std::vector<ImVec4> clips;
    // The commands' clip rectangles are saved because the loop below narrows them in place. Each
    // damage rectangle must start from the originals: narrowing an already narrowed clip would
    // lose whatever lies outside the previous rectangle.
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (const ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) clips.push_back(cmd.ClipRect);
    const ImVec2 scale = data.FramebufferScale, origin = data.DisplayPos;
    for (const DamageRect& r : damage.rects) {
        // Rounded outwards so that partly covered pixels are redrawn: at scale 1.5 and origin 0,
        // 11 to 21 becomes 16.5 to 31.5, hence pixels 16 to 32.
        const int x0 = std::max(0, int(std::floor((r.x0 - origin.x) * scale.x)));
        const int y0 = std::max(0, int(std::floor((r.y0 - origin.y) * scale.y)));
        const int x1 = std::min(width, int(std::ceil((r.x1 - origin.x) * scale.x)));
        const int y1 = std::min(height, int(std::ceil((r.y1 - origin.y) * scale.y)));
        if (x1 <= x0 || y1 <= y0) continue;
        glEnable(GL_SCISSOR_TEST);
        // OpenGL counts rows from the bottom: in a height of 600, rows 100 to 150 from the top
        // start at 450. This scissor bounds the clear only; the ImGui back-end sets its own from
        // each command's ClipRect, which is why those are narrowed too.
        glScissor(x0, height - y1, x1 - x0, y1 - y0);
        glClear(GL_COLOR_BUFFER_BIT);
        size_t k = 0;
        for (int i = 0; i < data.CmdListsCount; ++i)
            for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
                const ImVec4& c = clips[k++];
                cmd.ClipRect = ImVec4(std::max(c.x, r.x0), std::max(c.y, r.y0), std::min(c.z, r.x1),
                                      std::min(c.w, r.y1));
            }
        ImGui_ImplOpenGL3_RenderDrawData(&data);
    }
    // Gives the draw data back as it came, walking the commands in the same order as when they
    // were saved.
    size_t k = 0;
    for (int i = 0; i < data.CmdListsCount; ++i)
        for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) cmd.ClipRect = clips[k++];
    glDisable(GL_SCISSOR_TEST);
}

bool FrameCanvas::draw(ImDrawData& data, const FrameDamageResult& damage, int width, int height,
                       const float clear[4]) {
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    FrameDamageResult what = damage;
    // Counts consecutive partial frames: 59 pass as they are and the 60th is made whole, which
    // restarts the count.
    if (!what.full && ++partials_ >= 60) what.full = true;
    if (what.full) partials_ = 0;
    if (direct_) {
        // The back buffer still holds the last frame: only the changes go into it.
        if (width != width_ || height != height_) what.full = true;
        // In direct mode these hold the last drawn size, with no framebuffer behind them; starting
        // at 0, they make the first frame whole.
        width_ = width, height_ = height;
        render(data, what, width, height);
        return what.full;
    }
    // Worked out before ensure(), which overwrites the stored size and would hide the change.
    const bool fresh = !fbo_ || width != width_ || height != height_;
    if (width <= 0 || height <= 0 || !ensure(width, height)) {
        what.full = true;
        render(data, what, width, height);
        return true;
    }
    // A new texture has undefined content, so a partial draw would leave garbage outside the
    // damage.
    if (fresh) what.full = true;
    gl_->bindFramebuffer(GL_FRAMEBUFFER, fbo_);
    render(data, what, width, height);
    // The whole canvas to the back buffer.
    gl_->bindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    // Copied even when no rectangle changed, since the back buffer's content cannot be relied on
    // in this mode. The scissor test would also clip the blit, so it has to be off.
    gl_->bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    gl_->blitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_->bindFramebuffer(GL_FRAMEBUFFER, 0);
    return what.full;
}

}  // namespace tavro
