// The four functions the UI library calls when it is built with its test-engine hooks. The two
// item hooks forward to the installed handlers, if any (see imgui_item_hooks.h).
#include "imgui_item_hooks.h"

#include "imgui_internal.h"

ImGuiItemHooks& imguiItemHooks() {
    static ImGuiItemHooks hooks;
    return hooks;
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData*) {
    if (auto f = imguiItemHooks().itemAdd) f(ctx, id, bb);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (auto f = imguiItemHooks().itemInfo) f(ctx, id, label, int(flags));
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
