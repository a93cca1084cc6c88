// The four functions the UI library calls when it is built with its test-engine hooks. Only the
// item label hook does anything, and only once a handler is installed (see imgui_item_hooks.h).
#include "imgui_item_hooks.h"

#include "imgui_internal.h"

ImGuiItemHooks& imguiItemHooks() {
    static ImGuiItemHooks hooks;
    return hooks;
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID, const ImRect&, const ImGuiLastItemData*) {}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (auto f = imguiItemHooks().itemInfo) f(ctx, id, label, int(flags));
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
