// The floating windows' placement rule and their shared Escape key (see window_placement.h).
// UI thread only.
#include "app/window_placement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/dock.h"

namespace tavro {

namespace {

bool hasArea(const ImRect& r) { return r.GetWidth() > 0.0f && r.GetHeight() > 0.0f; }

bool inside(const ImRect& outer, const ImRect& r) {
    constexpr float kSlack = 0.5f;
    return r.Min.x >= outer.Min.x - kSlack && r.Min.y >= outer.Min.y - kSlack && r.Max.x <= outer.Max.x + kSlack &&
           r.Max.y <= outer.Max.y + kSlack;
}

ImVec2 clampInto(const ImRect& work, ImVec2 pos, ImVec2 size) {
    return ImVec2(std::clamp(pos.x, work.Min.x, std::max(work.Min.x, work.Max.x - size.x)),
                  std::clamp(pos.y, work.Min.y, std::max(work.Min.y, work.Max.y - size.y)));
}

}  // namespace

bool placementIsFree(const PlacementScene& scene, ImVec2 pos) {
    const ImRect r(pos, ImVec2(pos.x + scene.size.x, pos.y + scene.size.y));
    if (!inside(scene.work, r)) return false;
    if (hasArea(scene.input) && r.Overlaps(scene.input)) return false;
    for (const ImRect& f : scene.floating)
        if (hasArea(f) && r.Overlaps(f)) return false;
    return true;
}

ImVec2 placeWindow(const PlacementScene& in) {
    PlacementScene scene = in;
    scene.size.x = std::min(scene.size.x, scene.work.GetWidth());
    scene.size.y = std::min(scene.size.y, scene.work.GetHeight());
    const ImVec2 size = scene.size;
    const float step = std::max(scene.step, 1.0f);
    const ImRect& o = scene.opener;

    // 1. Beside the opener: right, left, below, above, each slid along the shared edge (first
    //    aligned with the opener, then a step at a time away from it) until it is free. The
    //    opener itself is never covered here.
    if (hasArea(o)) {
        PlacementScene beside = scene;
        beside.floating.push_back(o);
        struct Side {
            ImVec2 start;
            bool vertical;  // slides up and down (true) or left and right
        };
        const Side sides[] = {{ImVec2(o.Max.x, o.Min.y), true},
                              {ImVec2(o.Min.x - size.x, o.Min.y), true},
                              {ImVec2(o.Min.x, o.Max.y), false},
                              {ImVec2(o.Min.x, o.Min.y - size.y), false}};
        for (const Side& side : sides) {
            const float span = side.vertical ? scene.work.GetHeight() : scene.work.GetWidth();
            const int steps = int(std::ceil(span / step));
            for (int k = 0; k <= steps; ++k) {
                for (int sign : {+1, -1}) {
                    if (k == 0 && sign < 0) continue;
                    ImVec2 p = side.start;
                    (side.vertical ? p.y : p.x) += float(sign * k) * step;
                    // Only the sliding axis may be pulled into the work area: the other one
                    // decides whether the side has room at all.
                    const ImVec2 c = clampInto(scene.work, p, size);
                    if (side.vertical)
                        p.y = c.y;
                    else
                        p.x = c.x;
                    if (placementIsFree(beside, p)) return p;
                }
            }
        }
    }

    // 2. A docked opener (a wide panel such as the mixer or the playlist) without room beside
    //    it: at the work area's right edge level with the panel's outer edge (its bottom for a
    //    panel in the lower half, its top otherwise), so that the panel's first items stay in
    //    view and a window this one opens in turn has room on its left; else over the panel's
    //    far half at that level, from its far end a step at a time toward its middle. Where all
    //    are taken, the first of them that leaves the input and the other windows' title bars
    //    clear.
    if (hasArea(o) && scene.openerDocked) {
        const bool lower = o.GetCenter().y > scene.work.GetCenter().y;
        const float y = lower ? o.Max.y - size.y : o.Min.y;
        std::vector<ImVec2> places{clampInto(scene.work, ImVec2(scene.work.Max.x - size.x, y), size)};
        const float middle = o.GetCenter().x - size.x * 0.5f;
        for (float x = o.Max.x - size.x; places.size() == 1 || x >= middle; x -= step)
            places.push_back(clampInto(scene.work, ImVec2(x, y), size));
        for (const ImVec2& p : places)
            if (placementIsFree(scene, p)) return p;
        for (const ImVec2& p : places) {
            const ImRect r(p, ImVec2(p.x + size.x, p.y + size.y));
            if (hasArea(scene.input) && r.Overlaps(scene.input)) continue;
            bool titleCovered = false;
            for (const ImRect& f : scene.floating)
                titleCovered = titleCovered || r.Overlaps(ImRect(f.Min, ImVec2(f.Max.x, f.Min.y + step)));
            if (!titleCovered) return p;
        }
    }

    // 3. Cascaded a title bar's height at a time from the opener (or the work area's corner):
    //    it may overlap other windows but leaves their title bars readable and the input clear.
    const ImVec2 base = hasArea(o) ? o.Min : scene.work.Min;
    ImVec2 last(-1e9f, -1e9f);
    for (int k = 1; k < 256; ++k) {
        const ImVec2 p = clampInto(scene.work, ImVec2(base.x + float(k) * step, base.y + float(k) * step), size);
        if (p.x == last.x && p.y == last.y) break;
        last = p;
        const ImRect r(p, ImVec2(p.x + size.x, p.y + size.y));
        if (hasArea(scene.input) && r.Overlaps(scene.input)) continue;
        bool titleClash = false;
        for (const ImRect& f : scene.floating)
            titleClash = titleClash || (std::fabs(f.Min.x - p.x) < step && std::fabs(f.Min.y - p.y) < step);
        if (hasArea(o) && std::fabs(o.Min.x - p.x) < step && std::fabs(o.Min.y - p.y) < step) titleClash = true;
        if (!titleClash) return p;
    }

    // 4. Centred in the work area.
    return ImVec2(std::floor(scene.work.GetCenter().x - size.x * 0.5f),
                  std::floor(scene.work.GetCenter().y - size.y * 0.5f));
}

bool textInputHasKeyboard() {
    const ImGuiContext& g = *GImGui;
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
}

ImGuiWindowFlags placeFloatingWindow(const char* name, ImVec2 firstSize, bool keepKeyboard) {
    ImGuiContext& g = *GImGui;
    if (dock::windowNode(name) != 0) return 0;  // docked: the dock lays it out
    ImGuiWindow* self = ImGui::FindWindowByName(name);
    if (self && self->WasActive) return 0;  // already shown: where it is (or the user moved it)

    // Windows placed earlier in this frame are not active yet; remember them for this frame.
    static int placedFrame = -1;
    static std::vector<ImRect> placedNow;
    if (placedFrame != g.FrameCount) {
        placedFrame = g.FrameCount;
        placedNow.clear();
    }

    const ImGuiViewport* vp = ImGui::GetMainViewport();
    PlacementScene scene;
    scene.work = ImRect(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
    scene.step = ImGui::GetFrameHeight();
    scene.floating = placedNow;
    for (ImGuiWindow* w : g.Windows) {
        if (w == self || !w->WasActive || w->Hidden || w->IsFallbackWindow || w->ParentWindow) continue;
        if (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip |
                        ImGuiWindowFlags_NoMove))
            continue;  // docked windows, bars, the home screen and toasts are not floating windows
        scene.floating.push_back(w->Rect());
    }
    const bool quiet = keepKeyboard || textInputHasKeyboard();
    if (ImGuiWindow* focus = g.NavWindow ? g.NavWindow->RootWindow : nullptr) {
        // The focused window opened it, unless that is the dock space's host (the whole work
        // area) or a bar outside it.
        ImRect opener = focus->Rect();
        opener.ClipWithFull(scene.work);
        const bool whole = opener.GetWidth() >= scene.work.GetWidth() - 1.0f &&
                           opener.GetHeight() >= scene.work.GetHeight() - 1.0f;
        if (focus != self && hasArea(opener) && !whole) {
            scene.opener = opener;
            scene.openerDocked = dock::windowNode(focus->Name) != 0;
        }
    }
    if (textInputHasKeyboard() && g.ActiveIdWindow)
        scene.input = ImGui::WindowRectRelToAbs(g.ActiveIdWindow, g.ActiveIdWindow->NavRectRel[0]);

    // The size it will show with: the one it had, the one the layout file kept, or the first.
    ImVec2 size = firstSize;
    bool saved = false;
    ImVec2 savedPos;
    if (self) {
        size = self->SizeFull, savedPos = self->Pos, saved = true;
    } else if (ImGuiWindowSettings* st = ImGui::FindWindowSettingsByID(ImHashStr(name))) {
        savedPos = ImVec2(st->Pos.x, st->Pos.y), saved = true;
        if (st->Size.x > 0 && st->Size.y > 0) size = ImVec2(st->Size.x, st->Size.y);
    }
    scene.size = ImVec2(std::min(size.x, scene.work.GetWidth()), std::min(size.y, scene.work.GetHeight()));
    const ImVec2 pos = saved && placementIsFree(scene, savedPos) ? savedPos : placeWindow(scene);
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    placedNow.push_back(ImRect(pos, ImVec2(pos.x + scene.size.x, pos.y + scene.size.y)));
    return quiet ? ImGuiWindowFlags_NoFocusOnAppearing : 0;
}

bool escapeClosesWindow(bool popupWasOpen) {
    const ImGuiContext& g = *GImGui;
    // Docked windows (which the dock lays out unmovable) keep Escape for the main window.
    if (ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_NoMove) return false;
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return false;
    if (!ImGui::IsKeyPressed(ImGuiKey_Escape, false)) return false;
    // A text field or a drag holds the key (the keyboard navigation may have let go of it
    // already in this frame, so last frame's counts too); a popup (open now or closed by this
    // very press) takes it first.
    if (g.ActiveId != 0 || g.ActiveIdPreviousFrame != 0 || popupWasOpen) return false;
    return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

}  // namespace tavro
