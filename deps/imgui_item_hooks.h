// The UI library's item hooks as this program uses them: the library is built with its
// test-engine hooks on, and each hook calls the handler installed here (none by default, and
// the library calls no hook at all until the context's TestEngineHookItems is set).
#pragma once

#include "imgui.h"

struct ImGuiContext;
struct ImRect;

struct ImGuiItemHooks {
    // An item with a label was submitted; its rectangle is the context's last item rectangle.
    void (*itemInfo)(ImGuiContext* ctx, ImGuiID id, const char* label, int flags) = nullptr;
};

ImGuiItemHooks& imguiItemHooks();
