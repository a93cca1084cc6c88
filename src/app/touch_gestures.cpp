// Touch gestures to mouse and wheel input (see touch_gestures.h). UI thread only.
#include "app/touch_gestures.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "app/app.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace tavro {

namespace {

float fontSize() {
    // Without a context, or before a font is set, the size would be 0 and the wheel divisions by
    // it would give infinities, so 15 is used instead.
    const float f = ImGui::GetCurrentContext() ? ImGui::GetFontSize() : 0.0f;
    return f > 0.0f ? f : 15.0f;
}

float distance(TouchVec a, TouchVec b) { return std::hypot(a.x - b.x, a.y - b.y); }

// True when the front-most window under `p`, or a window that contains it, is the playlist or
// the mixer: those panels take touch drags themselves.
bool overSelfScrollingPanel(TouchVec p) {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    // ImGui keeps Windows in back-to-front order, so the walk starts at the end. The first visible
    // window holding the point decides alone: an unrelated window lying over the playlist gives
    // false.
    for (int i = g->Windows.Size - 1; i >= 0; --i) {
        ImGuiWindow* w = g->Windows[i];
        if (!w->WasActive || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
        if (!w->Rect().Contains(ImVec2(p.x, p.y))) continue;
        for (ImGuiWindow* c = w; c; c = c->ParentWindow)
            if (std::strstr(c->Name, "###playlist") || std::strstr(c->Name, "###mixer")) return true;
        return false;
    }
    return false;
}

bool wantsText() { return ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput; }

void releaseLeft() {
    if (ImGui::GetCurrentContext()) ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
}

}  // namespace

bool TouchGestures::processEvent(const SDL_Event& e, SDL_Window* window) {
    int w = 1, h = 1;
    // SDL reports finger positions as fractions of the window. With a null window the size stays 1
    // by 1, so they remain fractions.
    if (window) SDL_GetWindowSize(window, &w, &h);
    const float fs = fontSize();

    switch (e.type) {
        // Mouse events that SDL makes from touches pass until a gesture takes over, which keeps a
        // plain tap working as a left click. Events from a real mouse pass in either case.
        case SDL_MOUSEMOTION: return e.motion.which == SDL_TOUCH_MOUSEID && consumed;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.which == SDL_TOUCH_MOUSEID && consumed;
        case SDL_FINGERDOWN: {
            const TouchVec p{e.tfinger.x * float(w), e.tfinger.y * float(h)};
            fingers[int64_t(e.tfinger.fingerId)] = p;
            if (fingers.size() == 1) {
                startPos = lastCentre = p;
                downTicks = e.tfinger.timestamp;
                moved = false;
            } else if (fingers.size() == 2) {
                pinching = true;
                scrolling = false;
                consumed = true;
                // The first finger's left press has already reached ImGui, and its matching
                // release will be swallowed while consumed is set. Without this release the button
                // would stay down.
                releaseLeft();
                // The map is ordered by finger id, so the pair is the two lowest ids, here and in
                // the motion case.
                auto it = fingers.begin();
                const TouchVec a = it->second, b = std::next(it)->second;
                lastCentre = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
                lastDistance = distance(a, b);
                pendingMouse = true;
                pendingMousePos = lastCentre;
            }
            return false;
        }
        case SDL_FINGERUP:
            fingers.erase(int64_t(e.tfinger.fingerId));
            if (fingers.size() < 2) pinching = false;
            // After a pinch, consumed holds until the last finger lifts, so the finger left behind
            // neither scrolls nor counts as a long press.
            if (fingers.empty()) scrolling = consumed = false;
            return false;
        case SDL_FINGERMOTION: {
            auto found = fingers.find(int64_t(e.tfinger.fingerId));
            if (found == fingers.end()) return false;
            const TouchVec p{e.tfinger.x * float(w), e.tfinger.y * float(h)};
            found->second = p;
            if (pinching && fingers.size() >= 2) {
                auto it = fingers.begin();
                const TouchVec a = it->second, b = std::next(it)->second;
                const float d = distance(a, b);
                const TouchVec c{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
                pendingMouse = true;
                pendingMousePos = c;
                // Several motions may arrive before one frame, so they add up. With a 15 px font,
                // moving the centre 60 px gives one wheel unit.
                wheel.x += (c.x - lastCentre.x) / (4.0f * fs);
                wheel.y += (c.y - lastCentre.y) / (4.0f * fs);
                // Ratios multiply: 100 to 110 to 121 px yields 1.21. Distances of 1 px or less are
                // left out to avoid dividing by almost nothing.
                if (lastDistance > 1.0f && d > 1.0f) {
                    pinchScale *= d / lastDistance;
                    pinchCentre = c;
                }
                lastDistance = d;
                lastCentre = c;
            } else if (fingers.size() == 1) {
                if (distance(p, startPos) > 10.0f) moved = true;
                if (scrolling) {
                    wheel.y += (p.y - lastCentre.y) / (5.0f * fs);
                    lastCentre.y = p.y;
                } else if (!consumed) {
                    const float dy = std::fabs(p.y - startPos.y), dx = std::fabs(p.x - startPos.x);
                    // The drag must be clearly vertical: 30 px down with 10 across starts
                    // scrolling, 30 with 15 does not.
                    if (dy > 14.0f && dy > 2.0f * dx && !overSelfScrollingPanel(p) && !wantsText()) {
                        scrolling = consumed = true;
                        if (ImGui::GetCurrentContext()) ImGui::ClearActiveID();
                        releaseLeft();
                        // Scrolling counts from here, so the distance spent on recognising the
                        // drag causes no jump.
                        lastCentre.y = p.y;
                    }
                }
            }
            return false;
        }
        default: return false;
    }
}

bool TouchGestures::longPressPossible() const {
    return fingers.size() == 1 && !consumed && !pinching && !moved;
}

bool TouchGestures::beforeFrame(App& app, uint32_t nowTicks) {
    ImGuiIO& io = ImGui::GetIO();
    bool fired = false;
    // Both times must come from the same clock, with nowTicks not before the landing. A hold of
    // 549 ms does nothing yet, 550 fires. Setting consumed below stops a second firing.
    if (longPressPossible() && !io.WantTextInput && nowTicks - downTicks > kLongPressMs) {
        ImGui::ClearActiveID();
        app.touchRightClick = true;
        io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        io.AddMouseButtonEvent(ImGuiMouseButton_Right, true);
        io.AddMouseButtonEvent(ImGuiMouseButton_Right, false);
        consumed = true;
        fired = true;
    }
    if (pendingMouse) {
        // The position is queued before the wheel so that the scroll goes to the window under the
        // fingers.
        io.AddMousePosEvent(pendingMousePos.x, pendingMousePos.y);
        pendingMouse = false;
    }
    if (wheel.x != 0.0f || wheel.y != 0.0f) {
        io.AddMouseWheelEvent(wheel.x, wheel.y);
        wheel = {};
    }
    if (pinchScale != 1.0f) {
        app.pinchZoom *= pinchScale;
        app.pinchFocusX = pinchCentre.x;
        app.pinchFocusY = pinchCentre.y;
        pinchScale = 1.0f;
    }
    return fired;
}

}  // namespace tavro
