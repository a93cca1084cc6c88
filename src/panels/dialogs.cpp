// The dialog host: every modal dialog and popup of the main window drawn from one place in a
// fixed order, whether a project is open or the home screen shows; the crash-recovery
// dialog, About, unsaved changes and the path prompt. UI thread only.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "panels/shell_rules.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "imgui.h"
#include "ui/theme.h"

namespace tavro {

namespace fs = std::filesystem;

void drawInfoRow(const char* label, const std::string& value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextDisabled("%s", label);
    ImGui::TableSetColumnIndex(1);
    // Long values (device names, renderer strings, paths) wrap inside their column rather than
    // running out of a narrow docked window.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(value.c_str());
    ImGui::PopTextWrapPos();
}

void App::drawDialogs() {
    drawNewProjectDialog();
    drawFirstRun();
    drawAudioSettings();
    if (windows.exportDialog.open) drawExportDialog();
    drawCommandPalette();
    drawAbout();
    drawUnsavedChanges();
    drawPathPrompt();
    drawMyProjects();
    drawSaveWorkspace();
    drawRecovery();
}

void App::drawRecovery() {
    // The offer waits while the first-run dialog is pending: its flag is cleared in the frame
    // its popup opens, and a second modal opened beside it would replace it.
    const bool firstRunPending = windows.firstRun.open || ImGui::IsPopupOpen("Bienvenido a TAVRO STUDIO AI");
    if (!recoveryAutosavePath.empty() && !firstRunPending && !ImGui::IsPopupOpen("Recuperar trabajo"))
        ImGui::OpenPopup("Recuperar trabajo");
    if (!ImGui::BeginPopupModal("Recuperar trabajo", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted("La sesion anterior no se cerro correctamente.");
    ImGui::TextUnformatted("Hay un autoguardado de recuperacion disponible.");
    if (!recoveryProjectFile.empty()) {
        ImGui::TextUnformatted("Proyecto original:");
        ImGui::SameLine();
        ImGui::TextDisabled("%s", recoveryProjectFile.c_str());
    }
    const auto amber = colorVec4(ThemeColor::Warning, 1.0f);
    if (recoveryStale)
        ImGui::TextColored(ImVec4(amber[0], amber[1], amber[2], amber[3]), "%s",
                           "El proyecto se guardo despues de este autoguardado: recuperarlo deshace esos "
                           "cambios");
    else
        ImGui::TextDisabled("El archivo original no se ha modificado.");
    ImGui::Separator();
    // The default button takes the keyboard focus and answers Enter: "Descartar" when the
    // project file is newer than the copy, else "Recuperar".
    const bool enter = ImGui::IsWindowAppearing() ? false
                                                  : ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                                        ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    bool recover = ImGui::Button("Recuperar");
    if (!recoveryStale) ImGui::SetItemDefaultFocus();
    ImGui::SameLine();
    bool discard = ImGui::Button("Descartar");
    if (recoveryStale) ImGui::SetItemDefaultFocus();
    if (enter && !recover && !discard) (recoveryStale ? discard : recover) = true;
    if (recover) {
        recoverAutosave();
        ImGui::CloseCurrentPopup();
    } else if (discard) {
        discardRecovery(fileTimestamp());
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void App::drawAbout() {
    if (windows.about.open) {
        ImGui::OpenPopup("Acerca de");
        windows.about.open = false;
    }
    if (!ImGui::BeginPopupModal("Acerca de", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (uiFonts().title) ImGui::PushFont(uiFonts().title);
    ImGui::TextUnformatted("TAVRO STUDIO AI");
    if (uiFonts().title) ImGui::PopFont();
    ImGui::TextUnformatted("Version 1.0.0  -  QUENDARIS");
    ImGui::Separator();
    ImGui::TextUnformatted("Componentes de terceros (ver carpeta licenses/):");
    for (const char* line : {"Dear ImGui - MIT", "SDL2 - zlib", "miniaudio - dominio publico / MIT-0",
                             "nlohmann/json - MIT", "Inter y JetBrains Mono - SIL Open Font License 1.1"})
        ImGui::BulletText("%s", line);
    if (ImGui::Button("Cerrar")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void App::drawUnsavedChanges() {
    if (windows.unsavedChanges.open) {
        ImGui::OpenPopup("Cambios sin guardar");
        windows.unsavedChanges.open = false;
    }
    if (!ImGui::BeginPopupModal("Cambios sin guardar", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("El proyecto \"%s\" tiene cambios sin guardar.", project.name.c_str());
    // The shutdown pauses a running training and records it before the jobs stop.
    if (training.task == "train") ImGui::TextDisabled("El entrenamiento de voz en curso se pausara y se guardara.");
    ImGui::Separator();
    if (ImGui::Button("Guardar y salir")) {
        // A failed save keeps the program running; its error toast says why.
        if (saveProject()) quitRequested = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Salir sin guardar")) {
        quitRequested = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancelar")) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void App::drawPathPrompt() {
    if (windows.pathPrompt.open) {
        ImGui::OpenPopup("Ruta");
        windows.pathPrompt.open = false;
        windows.pathPrompt.focus = true;
    }
    const float s = uiScaleFactor();
    const float workW = ImGui::GetMainViewport()->WorkSize.x;
    ImGui::SetNextWindowSize(ImVec2(std::min(workW - 16.0f * s, 640.0f * s), 0.0f));
    if (!ImGui::BeginPopupModal("Ruta", nullptr, ImGuiWindowFlags_NoResize)) return;
    ImGui::TextWrapped("%s", windows.pathPrompt.title.c_str());
    ImGui::TextDisabled(
        "No hay dialogo de archivos del sistema disponible. Tambien puedes usar el Navegador.");
    if (windows.pathPrompt.focus) {
        ImGui::SetKeyboardFocusHere();
        windows.pathPrompt.focus = false;
    }
    ImGui::SetNextItemWidth(-1.0f);
    const bool enter = ImGui::InputText("##p", windows.pathPrompt.input, sizeof windows.pathPrompt.input,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    const bool accept = ImGui::Button("Aceptar") || enter;
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancelar");
    if (accept) {
        // A copy: the callback may open the prompt again and replace itself.
        const auto callback = windows.pathPrompt.callback;
        const std::string text = windows.pathPrompt.input;
        ImGui::CloseCurrentPopup();
        if (callback) callback(text);
    } else if (cancel) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace tavro
