// The item probe for program walks (see item_probe.h). UI thread only.
#include "ui/item_probe.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_item_hooks.h"

namespace tavro::item_probe {

namespace {

std::string gPath;
std::string gFrame, gWritten;
// The rectangles of this frame's items by id: a labelled item's own, whatever the library's
// last-item record holds when it names the label (a tab's does not).
std::unordered_map<ImGuiID, ImRect> gRects;

void onAdd(ImGuiContext*, ImGuiID id, const ImRect& bb) { gRects[id] = bb; }

void clean(std::string& out, const char* text) {
    for (const char* c = text; c && *c; ++c) out += (*c == '\t' || *c == '\n' || *c == '\r') ? ' ' : *c;
}

void onItem(ImGuiContext* ctx, ImGuiID id, const char* label, int) {
    if (!label || !ctx->CurrentWindow) return;
    const auto known = gRects.find(id);
    const ImRect r = known != gRects.end() ? known->second : ctx->LastItemData.Rect;
    char idText[16];
    std::snprintf(idText, sizeof idText, "%08X\t", unsigned(id));
    gFrame += idText;
    clean(gFrame, ctx->CurrentWindow->Name);
    gFrame += '\t';
    clean(gFrame, label);
    char nums[96];
    std::snprintf(nums, sizeof nums, "\t%.0f\t%.0f\t%.0f\t%.0f\n", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
    gFrame += nums;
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
    if (gFrame != gWritten) {
        const std::string tmp = gPath + ".tmp";
        if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
            const bool ok = std::fwrite(gFrame.data(), 1, gFrame.size(), f) == gFrame.size();
            if (std::fclose(f) == 0 && ok && std::rename(tmp.c_str(), gPath.c_str()) == 0) gWritten = gFrame;
        }
    }
    gFrame.clear();
    gRects.clear();
}

}  // namespace tavro::item_probe
