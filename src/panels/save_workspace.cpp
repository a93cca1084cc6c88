// The "Guardar espacio de trabajo" dialog: names the current panel layout and saves it through
// App::saveWorkspace. UI thread only.
#include "app/app.h"
#include "imgui.h"

namespace tavro {

void App::drawSaveWorkspace() {
    if (windows.saveWorkspace.open) {
        ImGui::OpenPopup("Guardar espacio de trabajo");
        windows.saveWorkspace.open = false;
    }
    if (!ImGui::BeginPopupModal("Guardar espacio de trabajo", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::TextUnformatted("Guarda la disposicion actual de paneles con un nombre.");
    ImGui::InputText("##ws", windows.saveWorkspace.name, sizeof windows.saveWorkspace.name);
    if (ImGui::Button("Guardar")) {
        std::string error;
        if (saveWorkspace(windows.saveWorkspace.name, error))
            toast("Espacio de trabajo guardado", toast_colour::kSuccess, 4.0);
        else
            toast(error, toast_colour::kError, 4.0);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancelar")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace tavro
