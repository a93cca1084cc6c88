// The "Nuevo proyecto" dialog (name, folder, rate, tempo and metre of a new project) and the
// first-run dialog "Bienvenido a TAVRO STUDIO AI" (projects folder and audio output). Both are
// modal and drawn every frame by the dialog host. UI thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "panels/shell_rules.h"
#include "foundation/file_dialogs.h"
#include "imgui.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Truncating copy into a fixed text buffer: at most size - 1 bytes are taken and the terminator
// follows, so a 10 byte text put into an 8 byte buffer keeps its first 7. `size` must be at least
// 1, because size - 1 is unsigned and would wrap round.
void copyInto(char* dest, size_t size, const std::string& text) {
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// A label above its control, or beside it (control at 200 x s) when the window is wide.
void fieldLabel(const char* text, bool wide, float s) {
    // Lowers the text to the baseline of a framed control, so that label and field line up when
    // they share a line.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    // The offset counts from the window's left edge and not from the label's end, so controls
    // start in one column however long their labels are.
    if (wide) ImGui::SameLine(200.0f * s);
}

}  // namespace

// Overwrites the form's folder when the system dialog returned a path. A cancelled dialog leaves
// the typed folder as it was, and a system with no native dialog gets a toast asking for the path
// by hand.
void App::chooseNewProjectFolder() {
    const FileDialogResult r = pickFolderDialog("Carpeta de proyectos", windows.newProject.folder);
    if (!r.native)
        toast("No hay dialogo de carpetas en este sistema: escribe la ruta", 0x9CA5B8, 4.0);
    else if (r.accepted && !r.paths.empty() && !r.paths.front().empty())
        copyInto(windows.newProject.folder, sizeof windows.newProject.folder, r.paths.front());
}

// `open` is a one-shot request: the frame that sees it opens the popup, fills in defaults and
// clears it. The other values stay in the form between frames, and nothing reaches the project
// before confirmNewProject.
void App::drawNewProjectDialog() {
    NewProjectForm& f = windows.newProject;
    const float s = uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    bool focusName = false;
    if (f.open) {
        ImGui::OpenPopup("Nuevo proyecto");
        f.open = false;
        // Filled in just when empty, so a folder picked earlier is still there when the dialog
        // opens again.
        if (f.folder[0] == '\0') copyInto(f.folder, sizeof f.folder, settings.projectsDir);
        // The dialog offers two rates, so a setting other than 44100 starts on 48 kHz; 96000, for
        // instance, gives index 1.
        f.rateIndex = settings.sampleRate == 44100 ? 0 : 1;
        focusName = true;
    }
    ImGui::SetNextWindowSize(ImVec2(std::min(vp->Size.x - 16.0f * s, 560.0f * s), 0.0f));
    // ImGui wants EndPopup only after a BeginPopupModal that returned true, hence the bare return.
    if (!ImGui::BeginPopupModal("Nuevo proyecto", nullptr, ImGuiWindowFlags_NoResize)) return;
    const bool wide = vp->Size.x >= 600.0f * s;

    fieldLabel("Nombre", wide, s);
    if (focusName) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##name", f.name, sizeof f.name);

    fieldLabel("Carpeta donde se creara", wide, s);
    // Leaves 90 x s for the button on the same line. Measured after the label, so in the wide
    // layout the label's column is already taken off.
    ImGui::SetNextItemWidth(std::max(40.0f * s, ImGui::GetContentRegionAvail().x - 90.0f * s));
    ImGui::InputText("##dir", f.folder, sizeof f.folder);
    ImGui::SameLine();
    if (ImGui::Button("Elegir...", ImVec2(-1.0f, 0.0f))) chooseNewProjectFolder();

    fieldLabel("Frecuencia de muestreo", wide, s);
    ImGui::RadioButton("44,1 kHz", &f.rateIndex, 0);
    ImGui::SameLine();
    ImGui::RadioButton("48 kHz", &f.rateIndex, 1);

    fieldLabel("Tempo", wide, s);
    ImGui::SetNextItemWidth(120.0f * s);
    ImGui::InputDouble("BPM##bpm", &f.tempo, 1.0, 10.0, "%.2f");
    // Runs on each drawn frame, not just after an edit, so the code below sees a tempo that has
    // been through the clamp.
    f.tempo = clampNewProjectTempo(f.tempo);

    fieldLabel("Compas", wide, s);
    ImGui::SetNextItemWidth(120.0f * s);
    // InputInt2 edits two adjacent ints, so the metre goes through an array and is copied back
    // once both numbers have been clamped together.
    int metre[2] = {f.beatsPerBar, f.beatUnit};
    ImGui::InputInt2("##ts", metre);
    clampNewProjectMetre(metre[0], metre[1]);
    f.beatsPerBar = metre[0];
    f.beatUnit = metre[1];

    // The whole path, wrapped: its end (the project's own folder and file) is what matters.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", newProjectPreview(f.folder, f.name).c_str());
    ImGui::PopTextWrapPos();

    // Enter confirms like the button while it is enabled, also from inside a text field.
    const bool can = newProjectCanCreate(f.name, f.folder);
    ImGui::BeginDisabled(!can);
    const bool clicked = ImGui::Button("Crear proyecto", ImVec2(160.0f * s, 0.0f));
    // While the button itself is being pressed the Enter test is skipped, so that press is
    // reported by the button alone.
    const bool held = ImGui::IsItemActive();
    ImGui::EndDisabled();
    const bool enter = !held && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                 ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
    // `can` is tested again because the Enter key does not go through the disabled button.
    if (can && (clicked || enter)) {
        confirmNewProject();
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancelar", ImVec2(110.0f * s, 0.0f)) || ImGui::IsKeyPressed(ImGuiKey_Escape))
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Unlike the new project form, the controls here write straight into `settings`, so the choices
// are already stored when the button calls finishFirstRun. There is no cancel button, and the null
// open flag means no close cross.
void App::drawFirstRun() {
    FirstRunForm& f = windows.firstRun;
    const float s = uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (f.open) {
        ImGui::OpenPopup("Bienvenido a TAVRO STUDIO AI");
        f.open = false;
        copyInto(f.folder, sizeof f.folder, settings.projectsDir);
        // Devices are listed once on opening and kept in the form, which spares an enumeration per
        // frame.
        f.outputs = engine.listOutputDevices();
    }
    ImGui::SetNextWindowSize(ImVec2(std::min(vp->Size.x - 16.0f * s, 620.0f * s), 0.0f));
    if (!ImGui::BeginPopupModal("Bienvenido a TAVRO STUDIO AI", nullptr, ImGuiWindowFlags_NoResize)) return;
    const bool wide = vp->Size.x >= 600.0f * s;

    ImGui::TextWrapped("Configuracion inicial. Puedes cambiar todo despues en el menu (icono de engranaje).");
    ImGui::Separator();

    fieldLabel("Idioma", wide, s);
    ImGui::TextUnformatted("Espanol");
    if (wide) ImGui::SameLine();
    ImGui::TextDisabled("(ingles: preparado, traduccion pendiente)");

    ImGui::TextUnformatted("Carpeta de proyectos");
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::InputText("##pdir", f.folder, sizeof f.folder)) settings.projectsDir = f.folder;

    ImGui::TextUnformatted("Salida de audio");
    ImGui::SetNextItemWidth(-1.0f);
    // An empty outputDevice stands for the system default.
    const std::string preview =
        settings.outputDevice.empty() ? "Predeterminada del sistema" : settings.outputDevice;
    if (ImGui::BeginCombo("##out", preview.c_str())) {
        if (ImGui::Selectable("Predeterminada del sistema", settings.outputDevice.empty()))
            settings.outputDevice.clear();
        for (size_t i = 0; i < f.outputs.size(); ++i) {
            // The index as ID keeps two devices with the same name apart.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(f.outputs[i].c_str(), f.outputs[i] == settings.outputDevice))
                settings.outputDevice = f.outputs[i];
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    fieldLabel("Frecuencia", wide, s);
    if (ImGui::RadioButton("44,1 kHz", settings.sampleRate == 44100)) settings.sampleRate = 44100;
    ImGui::SameLine();
    // A rate other than 44100 shows as 48 kHz, but 48000 is stored only on a click.
    if (ImGui::RadioButton("48 kHz", settings.sampleRate != 44100)) settings.sampleRate = 48000;

    fieldLabel("Bufer", wide, s);
    ImGui::SetNextItemWidth(140.0f * s);
    // Built from the stored value, so a size not in the list, such as 480, is still shown, with no
    // entry marked.
    const std::string bufPreview = std::to_string(settings.bufferFrames) + " muestras";
    if (ImGui::BeginCombo("##buf", bufPreview.c_str())) {
        for (int frames : {64, 128, 256, 512, 1024}) {
            const std::string item = std::to_string(frames) + " muestras";
            if (ImGui::Selectable(item.c_str(), settings.bufferFrames == frames))
                settings.bufferFrames = frames;
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    helpMarker("Bufer pequeno = menos latencia pero mas carga. 256 es un buen punto de partida.");

    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0x9C / 255.0f, 0xA5 / 255.0f, 0xB8 / 255.0f, 1.0f));
    ImGui::TextWrapped(
        "Privacidad: TAVRO STUDIO AI funciona en local. No envia audio, grabaciones, modelos de voz "
        "ni estadisticas a ningun servidor. La telemetria esta desactivada. Los proveedores "
        "externos de IA solo se usaran si los activas expresamente en una version futura.");
    ImGui::PopStyleColor();
    if (ImGui::Button("Empezar", ImVec2(150.0f * s, 0.0f))) {
        finishFirstRun();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace tavro
