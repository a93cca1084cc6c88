// Where two UI frames differ: the main loop keeps the picture in a canvas of its own and
// redraws only the rectangles that changed since the last drawn frame (a moving playhead, a
// level meter, a clock), which costs a software OpenGL driver a fraction of a whole window.
// The comparison works on the UI library's draw data: draw lists are matched by their window
// and position; within a list whose commands and indices are the same, the triangles that touch
// a changed vertex are redrawn where they were and where they are now; a list that changed in
// any other way is redrawn over the area of all its old and new commands. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"

namespace tavro {

// A rectangle in the draw data's coordinates (those of the vertices and clip rectangles).
struct DamageRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float area() const { return (x1 - x0) * (y1 - y0); }
};

struct FrameDamageResult {
    bool full = false;              // redraw everything
    std::vector<DamageRect> rects;  // else these, at most FrameDamage::kMaxRects
    bool any() const { return full || !rects.empty(); }
};

class FrameDamage {
public:
    static constexpr size_t kMaxRects = 8;

    // Compares `data` with the frame given to the last call and keeps `data` for the next; the
    // first call, and the first after invalidate(), is a full redraw.
    FrameDamageResult update(const ImDrawData& data);
    void invalidate() { valid_ = false; }

private:
    struct List {
        std::string owner;
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        std::vector<ImDrawCmd> cmds;
    };
    bool valid_ = false;
    ImVec2 pos_{}, size_{}, scale_{};
    std::vector<List> lists_;
};

// Adds `r` to `rects`: merged with every rectangle it overlaps or nearly touches, and when that
// leaves more than `maxRects`, into the one it enlarges least.
void addDamage(std::vector<DamageRect>& rects, DamageRect r, size_t maxRects);

}  // namespace tavro
