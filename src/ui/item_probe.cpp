// The item probe for program walks (see item_probe.h). UI thread only.
#include "ui/item_probe.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_item_hooks.h"

namespace tavro::item_probe {

namespace {

std::string gPath;
std::string gWritten;

// This frame's labelled items, and the rectangles of every item added in it by id. A label can
// come before its item is added (a tab names itself first), so the lines are made at the end
// of the frame.
struct Labelled {
    ImGuiID id;
    std::string window, label;
    ImRect fallback;  // the library's last-item rectangle when the label came
};
std::vector<Labelled> gItems;
std::unordered_map<ImGuiID, ImRect> gRects;

void clean(std::string& out, const std::string& text) {
    for (char c : text) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
}

void onAdd(ImGuiContext*, ImGuiID id, const ImRect& bb) { gRects[id] = bb; }

void onItem(ImGuiContext* ctx, ImGuiID id, const char* label, int) {
    if (!label || !ctx->CurrentWindow) return;
    gItems.push_back({id, ctx->CurrentWindow->Name, label, ctx->LastItemData.Rect});
}

}  // namespace

bool startFromEnvironment() {
    const char* path = std::getenv("TAVRO_UI_PROBE");
    if (!path || !*path || !ImGui::GetCurrentContext()) return false;
    gPath = path;
    imguiItemHooks().itemAdd = onAdd;
    imguiItemHooks().itemInfo = onItem;
    GImGui->TestEngineHookItems = true;
    return true;
}

void endFrame() {
    if (gPath.empty()) return;
    std::string frame;
    for (const Labelled& it : gItems) {
        const auto known = gRects.find(it.id);
        const ImRect r = known != gRects.end() ? known->second : it.fallback;
        char idText[16];
        std::snprintf(idText, sizeof idText, "%08X\t", unsigned(it.id));
        frame += idText;
        clean(frame, it.window);
        frame += '\t';
        clean(frame, it.label);
        char nums[96];
        std::snprintf(nums, sizeof nums, "\t%.0f\t%.0f\t%.0f\t%.0f\n", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
        frame += nums;
    }
    // The shown windows themselves (not their child regions), so that a walk can tell where each
    // window is and which cover which.
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        char idText[16];
        std::snprintf(idText, sizeof idText, "%08X\t", unsigned(w->ID));
        frame += idText;
        clean(frame, w->Name);
        frame += "\t##window";
        char nums[96];
        std::snprintf(nums, sizeof nums, "\t%.0f\t%.0f\t%.0f\t%.0f\n", w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x,
                      w->Pos.y + w->Size.y);
        frame += nums;
    }
    gItems.clear();
    gRects.clear();
    if (frame == gWritten) return;
    const std::string tmp = gPath + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        const bool ok = std::fwrite(frame.data(), 1, frame.size(), f) == frame.size();
        if (std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), gPath.c_str()) == 0) gWritten = frame;
    }
}

}  // namespace tavro::item_probe
