// The history panel: the project's revisions (saved and restored from here) and the undoable
// actions of this run, newest first. Docked by the workspace presets beside the inspector.
// The revision list and the labels are read anew every frame. UI thread only.
#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "foundation/paths.h"
#include "imgui.h"
#include "ui/dock.h"
#include "ui/theme.h"

namespace tavro {

namespace {

constexpr size_t kShownActions = 200;

void boldText(const char* text) {
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(text);
    if (uiFonts().bold) ImGui::PopFont();
}

void colouredText(uint32_t rgb, const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colorU32(rgb, 1.0f)));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// The file name without its extension, as UTF-8 ("REV03 - mezcla").
std::string revisionTitle(const std::string& path) {
    try {
        return pathToUtf8(utf8ToPath(path).stem());
    } catch (const std::exception&) {
        return path;
    }
}

}  // namespace

void App::drawHistory() {
    if (!dock::begin("Historial###history", &windows.history.show)) {
        dock::end();
        return;
    }
    const float s = uiScaleFactor();

    boldText("Revisiones");
    // The description and the button share a row only where both fit whole; in a narrow dock
    // the field takes the full width and the button goes below, so the hint is not cut.
    const ImGuiStyle& style = ImGui::GetStyle();
    const char* hint = "descripcion (opcional)";
    const float buttonW = ImGui::CalcTextSize("Guardar revision").x + 2.0f * style.FramePadding.x;
    const float hintW = ImGui::CalcTextSize(hint).x + 2.0f * style.FramePadding.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool oneRow = avail >= hintW + style.ItemSpacing.x + buttonW;
    ImGui::SetNextItemWidth(oneRow ? std::max(1.0f, avail - buttonW - style.ItemSpacing.x) : -1.0f);
    ImGui::InputTextWithHint("##revlbl", hint, windows.history.revisionDescription,
                             sizeof windows.history.revisionDescription);
    if (oneRow) ImGui::SameLine();
    if (ImGui::Button("Guardar revision", ImVec2(-1.0f, 0.0f))) {
        std::string error;
        const std::string name = createRevision(windows.history.revisionDescription, error);
        if (!name.empty()) {
            toast("Revision " + name + " guardada en Revisions/", toast_colour::kSuccess, 4.0);
            windows.history.revisionDescription[0] = '\0';
        } else {
            toast(error, toast_colour::kWarning, 4.0);
        }
    }

    const std::vector<std::string> revisions = listRevisions();
    if (revisions.empty()) {
        ImGui::TextDisabled("%s", projectPath.empty() ? "Guarda el proyecto para crear revisiones."
                                                      : "Aun no hay revisiones.");
    }
    for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
        ImGui::PushID(it->c_str());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(revisionTitle(*it).c_str());
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 70.0f * s);
        if (ImGui::SmallButton("Restaurar")) {
            std::string error;
            if (restoreRevision(*it, error))
                toast("Revision restaurada (Ctrl+Z vuelve al estado anterior)", toast_colour::kSuccess, 4.0);
            else
                toast(error, toast_colour::kError, 8.0);
        }
        ImGui::PopID();
    }

    ImGui::Separator();
    boldText("Acciones");
    const std::vector<std::string> labels = history.undoLabels();
    if (labels.empty()) ImGui::TextDisabled("Sin cambios en esta sesion.");
    size_t shown = 0;
    for (auto it = labels.rbegin(); it != labels.rend() && shown < kShownActions; ++it, ++shown)
        colouredText(shown == 0 ? ThemeColor::Text : ThemeColor::Muted, *it);
    dock::end();
}

}  // namespace tavro
