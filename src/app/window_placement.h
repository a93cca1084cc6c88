// Where a floating window first shows, and the keys every floating window shares. One rule for
// all of them: a window shown for the first time (ever, or since it was closed) goes where it
// covers no other open floating window and not the text input that has the keyboard, inside
// the work area between the top bar and the status bar: beside the window that opened it when
// there is room; opened from a docked panel with no room beside it, at the work area's right
// edge level with the panel's outer edge (so that the panel's first items stay in view and the
// window has room on its left for one it opens) or over the panel's far half, over other
// windows' bodies when those are taken but never their title bars; else cascaded by a title
// bar's height from the opener, else centred. A position the
// user left in the layout file (or earlier in the run) wins while it is still free. UI thread.
#pragma once

#include <vector>

#include "imgui.h"
#include "imgui_internal.h"  // ImRect

namespace tavro {

// What the rule looks at, all in screen pixels. Empty rectangles (ImRect() has zero area)
// stand for "none".
struct PlacementScene {
    ImRect work;                  // the work area between the bars
    ImVec2 size;                  // the window's size
    std::vector<ImRect> floating;  // the other open floating windows
    ImRect opener;                // the window that opened it (docked or floating)
    ImRect input;                 // the focused text input
    float step = 0.0f;            // a title bar's height: the cascade's step
    bool openerDocked = false;    // the opener is a docked panel
};

// The top-left corner for the window. Pure: no UI context needed.
ImVec2 placeWindow(const PlacementScene& scene);

// True when a window of `size` at `pos` is free in `scene`: inside the work area, over no
// floating window and not over the input.
bool placementIsFree(const PlacementScene& scene, ImVec2 pos);

// Call right before the Begin of a floating window titled `name` ("Title###key"), every frame
// it is drawn. On the frame it appears it places it by the rule (its saved position wins
// while free) and, while a text input has the keyboard, returns ImGuiWindowFlags_NoFocusOnAppearing
// so that a window a plan or a job opens leaves the keyboard where it is; else returns 0.
// `firstSize` is the window's first-use size; `keepKeyboard` says the opener is about to give
// its text input the keyboard back (a request just sent). A window docked through the dock
// layer is left to it.
ImGuiWindowFlags placeFloatingWindow(const char* name, ImVec2 firstSize, bool keepKeyboard = false);

// True while a text input holds the keyboard (the window opening now must not take it).
bool textInputHasKeyboard();

// Call right after a floating window's Begin: true when Escape was pressed for it, that is the
// window has the keyboard focus and no popup, text field or drag holds the key. `popupWasOpen`:
// a popup was open at the end of the last frame (this press closed it).
bool escapeClosesWindow(bool popupWasOpen);

}  // namespace tavro
