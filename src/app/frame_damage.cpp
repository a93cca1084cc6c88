// The changed rectangles between two UI frames. UI thread only.
#include "app/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavro {

namespace {

// Rectangles closer than this are merged: two redraws that near cost more than one.
constexpr float kNear = 8.0f;
// Past this share of the display one full redraw is cheaper than the rectangles.
constexpr float kFullShare = 0.6f;

// The smallest rectangle that holds both, so it can also cover ground that neither had: two small
// squares at opposite corners of a panel unite to the whole panel.
DamageRect unite(const DamageRect& a, const DamageRect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
// True also for rectangles that overlap or touch. Both axes must pass: with equal y ranges, one
// ending at x 100 is near one starting at 108 but not one starting at 109.
bool near(const DamageRect& a, const DamageRect& b) {
    return a.x0 <= b.x1 + kNear && b.x0 <= a.x1 + kNear && a.y0 <= b.y1 + kNear && b.y0 <= a.y1 + kNear;
}
// Without an overlap the result is inverted: x 0 to 10 clipped to 50 to 90 gives x0 50 and x1 10.
// Nothing is rejected here; addDamage drops what is still inverted when it gets there.
DamageRect clipTo(const DamageRect& r, const ImVec4& clip) {
    return {std::max(r.x0, clip.x), std::max(r.y0, clip.y), std::min(r.x1, clip.z), std::min(r.y1, clip.w)};
}
// Compared member by member because padding bytes in the struct could make memcmp report a
// difference where there is none.
bool sameCmd(const ImDrawCmd& a, const ImDrawCmd& b) {
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
           a.ClipRect.w == b.ClipRect.w && a.TextureId == b.TextureId && a.VtxOffset == b.VtxOffset &&
           a.IdxOffset == b.IdxOffset && a.ElemCount == b.ElemCount && a.UserCallback == b.UserCallback &&
           a.UserCallbackData == b.UserCallbackData;
}
void grow(DamageRect& r, const ImVec2& p) {
    r.x0 = std::min(r.x0, p.x), r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x), r.y1 = std::max(r.y1, p.y);
}
// Inverted bounds, so the first point passed to grow() sets all four edges. While no point has
// been added x1 stays below x0, which is what the callers test before they use the rectangle.
constexpr DamageRect kEmpty{1e30f, 1e30f, -1e30f, -1e30f};

// The area each command of a list covers: the bounds of its triangles within its clip rectangle.
template <class Add>
void addCommandAreas(const ImDrawVert* vtx, size_t vtxCount, const ImDrawIdx* idx, const ImDrawCmd* cmds,
                     size_t cmdCount, Add&& add) {
    for (size_t c = 0; c < cmdCount; ++c) {
        const ImDrawCmd& cmd = cmds[c];
        // What a callback paints cannot be read from vertices, so its whole clip rectangle counts.
        if (cmd.UserCallback) {
            add(DamageRect{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w});
            continue;
        }
        DamageRect r = kEmpty;
        for (unsigned e = 0; e < cmd.ElemCount; ++e) {
            const size_t v = size_t(idx[cmd.IdxOffset + e]) + cmd.VtxOffset;
            // An index past the vertex buffer is skipped rather than read.
            if (v < vtxCount) grow(r, vtx[v].pos);
        }
        if (r.x1 >= r.x0) add(clipTo(r, cmd.ClipRect));
    }
}

}  // namespace

// Keeps the rectangles in `rects` more than kNear apart from each other, provided they were so
// before the call. `maxRects` must be at least 1, since a full list has to hold a rectangle to
// merge into.
void addDamage(std::vector<DamageRect>& rects, DamageRect r, size_t maxRects) {
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return;
    // The scan restarts after each merge because the larger rectangle can reach one already passed
    // over. A tall bar at the left and a wide bar along the top unite to a square, which may now
    // contain a small rectangle that was near neither.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size(); ++i)
            if (near(rects[i], r)) {
                r = unite(rects[i], r);
                rects.erase(rects.begin() + std::ptrdiff_t(i));
                merged = true;
                break;
            }
    }
    if (rects.size() < maxRects) {
        rects.push_back(r);
        return;
    }
    size_t best = 0;
    float bestGrowth = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        // For a 10 by 10 square at x 30, a square of that size at x 0 grows from 100 to 400 and
        // one at x 100 from 100 to 800, so the first is chosen with a growth of 300.
        const float growth = unite(rects[i], r).area() - rects[i].area();
        if (i == 0 || growth < bestGrowth) best = i, bestGrowth = growth;
    }
    const DamageRect u = unite(rects[best], r);
    rects.erase(rects.begin() + std::ptrdiff_t(best));
    // The union may now be near other rectangles, so it goes through the merging again. The list
    // is one shorter after the erase, so this second call finds room and the recursion ends there.
    addDamage(rects, u, maxRects);
}

// The result is relative to the data of the previous call, drawn or not. A caller that discards a
// result without drawing it must call invalidate(), or those areas keep their old picture.
FrameDamageResult FrameDamage::update(const ImDrawData& data) {
    FrameDamageResult result;
    const bool sameFrame = valid_ && data.DisplayPos.x == pos_.x && data.DisplayPos.y == pos_.y &&
                           data.DisplaySize.x == size_.x && data.DisplaySize.y == size_.y &&
                           data.FramebufferScale.x == scale_.x && data.FramebufferScale.y == scale_.y &&
                           size_t(data.CmdListsCount) == lists_.size();
    // Starting from sameFrame matters: it has established that lists_ holds CmdListsCount entries,
    // so indexing it below stays in range. Windows that swap places in the order fail the owner
    // test and give a full redraw.
    bool sameLists = sameFrame;
    for (int i = 0; sameLists && i < data.CmdListsCount; ++i) {
        const char* owner = data.CmdLists[i]->_OwnerName;
        sameLists = lists_[size_t(i)].owner == (owner ? owner : "");
    }
    const DamageRect display{data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                             data.DisplayPos.y + data.DisplaySize.y};
    // Every rectangle found below passes through here. One from x 10.2 to 20.5 becomes 9 to 22,
    // and even one of zero width ends up two pixels wide or more, so addDamage does not drop it as
    // empty.
    auto add = [&](DamageRect r) {
        // Whole pixels, one more on each side for the rounding of the rasteriser.
        r = {std::floor(r.x0) - 1, std::floor(r.y0) - 1, std::ceil(r.x1) + 1, std::ceil(r.y1) + 1};
        // The widening can step over the display's edge. A rectangle wholly outside comes out
        // inverted and is dropped by addDamage.
        r = {std::max(r.x0, display.x0), std::max(r.y0, display.y0), std::min(r.x1, display.x1),
             std::min(r.y1, display.y1)};
        addDamage(result.rects, r, kMaxRects);
    };

    if (!sameLists) {
        result.full = true;
    } else {
        std::vector<char> changed;
        for (int i = 0; i < data.CmdListsCount; ++i) {
            const ImDrawList& now = *data.CmdLists[i];
            const List& was = lists_[size_t(i)];
            // Equal sizes are the condition for the memcmp calls and the loops by index below;
            // without it they could run past the end of the shorter buffer.
            const bool sameShape = size_t(now.VtxBuffer.Size) == was.vtx.size() &&
                                   size_t(now.IdxBuffer.Size) == was.idx.size() &&
                                   size_t(now.CmdBuffer.Size) == was.cmds.size();
            const bool sameVtx = sameShape && std::memcmp(now.VtxBuffer.Data, was.vtx.data(),
                                                          was.vtx.size() * sizeof(ImDrawVert)) == 0;
            const bool sameIdx = sameShape && std::memcmp(now.IdxBuffer.Data, was.idx.data(),
                                                          was.idx.size() * sizeof(ImDrawIdx)) == 0;
            bool sameCmds = sameShape;
            for (size_t c = 0; sameCmds && c < was.cmds.size(); ++c)
                sameCmds = sameCmd(now.CmdBuffer[int(c)], was.cmds[c]);
            if (sameVtx && sameIdx && sameCmds) continue;
            // Since the list did change, only its vertices can differ here, and vertex n of the
            // old frame corresponds to vertex n of the new one.
            if (sameIdx && sameCmds) {
                // Only vertices moved or changed colour: the triangles touching them, old and new.
                changed.assign(was.vtx.size(), 0);
                for (size_t v = 0; v < was.vtx.size(); ++v)
                    changed[v] = std::memcmp(&now.VtxBuffer.Data[v], &was.vtx[v], sizeof(ImDrawVert)) != 0;
                for (const ImDrawCmd& cmd : was.cmds) {
                    if (cmd.UserCallback) {
                        add(DamageRect{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w});
                        continue;
                    }
                    DamageRect r = kEmpty;
                    // Written as e + 2 < ElemCount because ElemCount - 2 would wrap around for an
                    // empty command. Six elements give triangles at 0 and 3.
                    for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                        size_t v[3];
                        bool touched = false, inRange = true;
                        for (int k = 0; k < 3; ++k) {
                            // Indices count from the command's VtxOffset: index 5 with an offset
                            // of 1000 is vertex 1005.
                            v[k] = size_t(was.idx[cmd.IdxOffset + e + unsigned(k)]) + cmd.VtxOffset;
                            inRange = inRange && v[k] < changed.size();
                            touched = touched || (inRange && changed[v[k]]);
                        }
                        if (!inRange) result.full = true;  // never in valid draw data
                        if (!touched || !inRange) continue;
                        // The old position has to be repainted to remove the triangle and the new
                        // one to show it. One set of indices serves both, as they are equal in
                        // this branch.
                        for (int k = 0; k < 3; ++k) {
                            grow(r, was.vtx[v[k]].pos);
                            grow(r, now.VtxBuffer.Data[v[k]].pos);
                        }
                        // Rectangles far apart within one command (a playhead and a meter) stay apart.
                        if (r.x1 - r.x0 > 64 || r.y1 - r.y0 > 64) {
                            add(clipTo(r, cmd.ClipRect));
                            r = kEmpty;
                        }
                    }
                    // What has gathered since the last rectangle was handed over; still kEmpty if
                    // no triangle was touched.
                    if (r.x1 >= r.x0) add(clipTo(r, cmd.ClipRect));
                }
            } else {
                // Vertices can no longer be paired, so the old areas are added to erase what went
                // away and the new ones to paint what came.
                addCommandAreas(was.vtx.data(), was.vtx.size(), was.idx.data(), was.cmds.data(),
                                was.cmds.size(), add);
                addCommandAreas(now.VtxBuffer.Data, size_t(now.VtxBuffer.Size), now.IdxBuffer.Data,
                                now.CmdBuffer.Data, size_t(now.CmdBuffer.Size), add);
            }
        }
        // The rectangles do not overlap after addDamage, so the sum counts no pixel twice. On a
        // 1000 by 500 display the limit is 300000.
        float area = 0;
        for (const DamageRect& r : result.rects) area += r.area();
        if (area > kFullShare * (display.x1 - display.x0) * (display.y1 - display.y0)) result.full = true;
    }
    if (result.full) result.rects.clear();

    // Keep this frame for the next comparison.
    valid_ = true;
    // Stored after a full redraw too, and only once the comparison is finished, because `was`
    // refers into lists_. The buffers are copied since the UI library reuses its draw lists for
    // the next frame.
    pos_ = data.DisplayPos, size_ = data.DisplaySize, scale_ = data.FramebufferScale;
    lists_.resize(size_t(data.CmdListsCount));
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& l = *data.CmdLists[i];
        List& keep = lists_[size_t(i)];
        keep.owner = l._OwnerName ? l._OwnerName : "";
        keep.vtx.assign(l.VtxBuffer.Data, l.VtxBuffer.Data + l.VtxBuffer.Size);
        keep.idx.assign(l.IdxBuffer.Data, l.IdxBuffer.Data + l.IdxBuffer.Size);
        keep.cmds.assign(l.CmdBuffer.Data, l.CmdBuffer.Data + l.CmdBuffer.Size);
    }
    return result;
}

}  // namespace tavro
