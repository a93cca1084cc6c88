// The UI library's item hooks as this program uses them: the library is built with its
// test-engine hooks on, and each of the two item hooks calls the handler installed here (none by default, and
// the library calls no hook at all until the context's TestEngineHookItems is set).
#pragma once

#include "imgui.h"

struct ImGuiContext;
struct ImRect;

struct ImGuiItemHooks {
    // An item was added with this bounding rectangle.
    void (*itemAdd)(ImGuiContext* ctx, ImGuiID id, const ImRect& bb) = nullptr;
    // An item added before in this frame has this label.
    void (*itemInfo)(ImGuiContext* ctx, ImGuiID id, const char* label, int flags) = nullptr;
};

ImGuiItemHooks& imguiItemHooks();
