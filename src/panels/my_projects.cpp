// "Mis proyectos": a modal list of the project files one folder below the projects folder,
// newest first, rebuilt every frame while it is open. UI thread only.
#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "panels/shell_rules.h"
#include "foundation/paths.h"
#include "imgui.h"

namespace tavro {

namespace fs = std::filesystem;

// Runs every frame: it turns a pending open request into a popup, then lists the projects afresh
// and handles a click on a row. While the popup is closed it returns before touching the disk.
void App::drawMyProjects() {
    const float s = uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The flag is a one-shot request, cleared here so the popup is opened and centred once rather
    // than on every frame.
    if (windows.myProjects.open) {
        ImGui::OpenPopup("Mis proyectos");
        windows.myProjects.open = false;
        ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    ImGui::SetNextWindowSize(ImVec2(std::min(vp->Size.x - 16.0f, 560.0f * s), 0.0f));
    if (!ImGui::BeginPopupModal("Mis proyectos", nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    ImGui::PushTextWrapPos(0.0f);  // a deep projects folder wraps inside the dialog
    ImGui::TextDisabled("%s", settings.projectsDir.c_str());
    ImGui::PopTextWrapPos();
    std::vector<ProjectEntry> rows;
    // A folder that cannot be read gives an empty list instead of ending the frame with an
    // exception.
    try {
        rows = listMyProjects(utf8ToPath(settings.projectsDir));
    } catch (const fs::filesystem_error&) {
        rows.clear();
    }
    // Two rows at s = 1 give 108 px. From nine rows on the height stays at 320 px and the list
    // scrolls.
    const float listH = std::min(34.0f * s * float(rows.size()) + 40.0f * s, 320.0f * s);
    if (ImGui::BeginChild("##plist", ImVec2(-1.0f, listH), false)) {
        if (rows.empty()) ImGui::TextDisabled("Todavia no hay proyectos guardados.");
        for (const ProjectEntry& row : rows) {
            // The path serves as the ID so that projects sharing a name remain separate items.
            ImGui::PushID(row.path.c_str());
            if (ImGui::Selectable(row.name.c_str(), false, ImGuiSelectableFlags_None,
                                  ImVec2(0.0f, 28.0f * s))) {
                if (dirty && projectOpen) {
                    toast("Guarda el proyecto actual antes de abrir otro", 0xF5BB4B, 6.0);
                } else {
                    const std::string chosen = row.path;
                    // The early return skips the closing calls below, so the ID, child and popup
                    // are unwound here in reverse order, before openProject runs. The close
                    // request must precede EndPopup, while this popup is still the current one.
                    ImGui::PopID();
                    ImGui::EndChild();
                    ImGui::CloseCurrentPopup();
                    ImGui::EndPopup();
                    openProject(chosen);
                    return;
                }
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.path.c_str());
            ImGui::PopID();
        }
    }
    // ImGui requires this call even when BeginChild returned false, so it stays outside the if.
    ImGui::EndChild();
    if (ImGui::Button("Cerrar", ImVec2(120.0f * s, 0.0f))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace tavro
