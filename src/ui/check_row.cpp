// Report check rows (see check_row.h). UI thread.
#include "ui/check_row.h"

#include "imgui.h"
#include "ui/widgets.h"

namespace tavro {

void drawCheckRow(float scale, bool ok, const char* label) {
    const float h = ImGui::GetTextLineHeight();
    // Items follow each other on one line; one that would run past the edge starts the next.
    const float width = 16.0f * scale + ImGui::CalcTextSize(label).x;
    if (ImGui::GetCursorPosX() > ImGui::GetCursorStartPos().x + 1.0f &&
        ImGui::GetContentRegionAvail().x < width)
        ImGui::NewLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(16.0f * scale, h));
    const uint32_t colour = ok ? IM_COL32(0x3D, 0xDA, 0x92, 0xFF) : IM_COL32(0xFF, 0x45, 0x5D, 0xFF);
    drawIcon(ImGui::GetWindowDrawList(), ok ? IconCheck : IconCross,
             ImVec2(at.x + 8.0f * scale, at.y + h * 0.5f), 12.0f * scale, colour);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
}

}  // namespace tavro
