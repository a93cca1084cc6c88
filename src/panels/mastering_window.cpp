// The mastering window: target, true-peak ceiling and the two options for the next run, start
// and cancel, and the applied result (before/after table with decimal commas, the report, the
// A/B switch, removal and the master-fader warning). Keeps no state of its own: it edits
// App::mastering and reads the project. Drawn once per frame while App::windows.mastering.show is set;
// UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "app/window_placement.h"
#include "imgui.h"

namespace tavro {

namespace {

// Splits 0xRRGGBB into channels from 0 to 1 with full alpha: 0xF5BB4B gives 245, 187 and 75, or
// about 0.96, 0.73 and 0.29. Being constexpr, it lets the colours below be compile-time constants.
constexpr ImVec4 rgb(uint32_t c) {
    return ImVec4(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                  1.0f);
}
constexpr ImVec4 kViolet = rgb(0xA88AFF);
constexpr ImVec4 kAmber = rgb(0xF5BB4B);
constexpr ImVec4 kGreen = rgb(0x3DDA92);

// A table cell's figure with every "." shown as ",".
void commaCell(const char* format, double value) {
    char text[64];
    // The format must take exactly one double. With "%.1f LUFS", -14.26 is first written as "-14.3
    // LUFS" and then shown as "-14,3 LUFS".
    std::snprintf(text, sizeof text, format, value);
    std::replace(text, text + sizeof text, '.', ',');
    ImGui::TextUnformatted(text);
}

// The text goes through "%s", so a percent sign in a preset's message is printed and not read as a
// format.
void dimText(const char* text) { ImGui::TextDisabled("%s", text); }

}  // namespace

// Runs top to bottom each frame: window placement, the check for an open project, the settings,
// then either progress or the start button, and last the applied result if the project has one.
// Each early return has to close the window with End first.
void drawMastering(App& app) {
    const float s = app.uiScaleFactor();
    // Tall enough for the settings and a whole result (the table, the steps and the A/B row)
    // without scrolling, within the screen.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // At scale 1 on a 1280 x 640 work area this gives 560 x 600: the width fits as it is, the
    // height is cut to the area less 40.
    const ImVec2 first(std::min(560.0f * s, vp->WorkSize.x), std::min(660.0f * s, vp->WorkSize.y - 40.0f * s));
    // Opened by the assistant's plan, it leaves the keyboard in the request input.
    const ImGuiWindowFlags placed =
        placeFloatingWindow("Mastering###mastering", first, app.windows.producer.focusInput);
    ImGui::SetNextWindowSize(first, ImGuiCond_FirstUseEver);
    // A size kept from a larger screen never runs past this one's work area.
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(0.0f, 0.0f), ImVec2(vp->WorkSize.x, std::max(100.0f * s, vp->WorkSize.y - 40.0f * s)));
    // ImGui requires End even when Begin returns false for a collapsed or clipped window.
    if (!ImGui::Begin("Mastering###mastering", &app.windows.mastering.show, placed)) {
        ImGui::End();
        return;
    }
    // Clearing the flag does not stop this frame: the rest is still drawn, End is reached, and the
    // window is gone from the next one.
    if (escapeClosesWindow(app.popupOpenAtFrameEnd)) app.windows.mastering.show = false;
    ImGui::TextColored(kViolet, "Mastering automatico");
    ImGui::TextWrapped(
        "Prepara la cancion para publicarla: limpia los subgraves, corrige el equilibrio tonal si se aleja "
        "mucho de lo normal, une la mezcla con un compresor suave y la sube hasta la sonoridad del objetivo "
        "con un limitador true peak (picos entre muestras medidos con sobremuestreo 4x). Todo queda al final "
        "del master, con deshacer.");
    if (!app.projectOpen) {
        dimText("Abre o crea un proyecto.");
        ImGui::End();
        return;
    }
    ImGui::Separator();

    MasteringState& st = app.mastering;
    const auto& presets = masteringPresets();
    // The list must hold at least one preset, or the upper bound would be -1 and below the lower
    // one. With 4 presets, an index of 7 becomes 3.
    st.presetIndex = std::clamp(st.presetIndex, 0, int(presets.size()) - 1);
    // Bound before the combo is drawn, so after a new choice the message under it changes on the
    // next frame.
    const MasteringPreset& chosen = presets[size_t(st.presetIndex)];
    ImGui::SetNextItemWidth(320.0f * s);
    if (ImGui::BeginCombo("Objetivo", chosen.label.c_str())) {
        for (size_t i = 0; i < presets.size(); ++i) {
            char item[160];
            // Built for display only, with the target rounded to a whole number; the run below is
            // started with the preset's id. A label too long for the buffer is cut.
            std::snprintf(item, sizeof item, "%s  (%.0f LUFS)", presets[i].label.c_str(),
                          presets[i].targetLufs);
            const bool selected = int(i) == st.presetIndex;
            if (ImGui::Selectable(item, selected)) st.presetIndex = int(i);
            // Opens the list with the current preset focused, so keyboard navigation starts from
            // it.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    dimText(chosen.message.c_str());

    ImGui::SetNextItemWidth(200.0f * s);
    ImGui::SliderFloat("Techo true peak", &st.ceilingDb, -3.0f, -0.1f, "%.1f dBTP");
    // Ctrl+click on a slider lets the user type a number beyond its ends. A typed 2.0 comes back
    // as -0.1.
    st.ceilingDb = std::clamp(st.ceilingDb, -3.0f, -0.1f);
    ImGui::SetItemTooltip(
        "-1 dBTP deja margen para que la conversion a MP3/AAC de las plataformas no sature.");
    ImGui::Checkbox("Correccion tonal suave (como mucho 2 dB)", &st.tonal);
    ImGui::Checkbox("Compresor de pegamento (1,5:1)", &st.glue);

    const ProjectMastering& applied = app.project.mastering;
    // While a run is on, progress and cancel take the place of the start button, so a second run
    // cannot be started from here.
    if (st.running) {
        // The counter may not exist yet; the bar then stands at 0.
        const float p = st.progress ? float(st.progress->load()) : 0.0f;
        ImGui::ProgressBar(p, ImVec2(-1.0f, 0.0f), "Analizando y calculando...");
        // The button has to come first in the condition, or it would not be drawn when there is no
        // cancel flag. Pressing it only raises the flag; running is not touched here, so the bar
        // stays until that is cleared elsewhere.
        if (ImGui::Button("Cancelar") && st.cancel) st.cancel->store(true);
    } else {
        if (ImGui::Button(applied.applied ? "Volver a masterizar" : "Masterizar")) {
            std::string error;
            // The preset is passed by id, not by its place in the list. When the start is refused,
            // the reason comes back in error and is shown as a toast.
            if (!app.masteringStart(chosen.id, error)) app.toast(error, 0xF5BB4B, 5.0);
        }
        ImGui::SetItemTooltip("Se analiza la mezcla entera; tarda unos segundos por minuto de cancion.");
        if (!st.message.empty()) ImGui::TextColored(kAmber, "%s", st.message.c_str());
    }

    // Separate from the running branch above, so an earlier result stays visible while a new one
    // is being calculated.
    if (app.project.mastering.applied) {
        const ProjectMastering& m = app.project.mastering;
        ImGui::Separator();
        // The project stores only the preset's id. If the list does not know it, the id itself is
        // shown in place of a label.
        const MasteringPreset* preset = findMasteringPreset(m.preset);
        ImGui::TextColored(kGreen, "Mastering aplicado: %s",
                           preset ? preset->label.c_str() : m.preset.c_str());
        if (ImGui::BeginTable("##mres", 3, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // Moving on at once leaves the corner cell above the row names empty.
            ImGui::TableNextColumn();
            dimText("Antes");
            ImGui::TableNextColumn();
            dimText("Despues");
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("Sonoridad integrada");
            ImGui::TableNextColumn();
            commaCell("%.1f LUFS", m.lufsBefore);
            ImGui::TableNextColumn();
            commaCell("%.1f LUFS", m.lufsAfter);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("True peak (4x)");
            ImGui::TableNextColumn();
            commaCell("%.1f dBTP", m.tpBefore);
            ImGui::TableNextColumn();
            commaCell("%.1f dBTP", m.tpAfter);
            ImGui::EndTable();
        }
        for (const std::string& note : m.notes) {
            ImGui::Bullet();
            ImGui::TextWrapped("%s", note.c_str());
        }

        // The checkbox flips this local copy; the real state changes only through
        // setMasteringBypass.
        bool bypassed = app.isMasteringBypassed();
        // A difference in loudness units equals the same number of decibels: from -20.0 to -14.0
        // LUFS the tooltip says 6.0 dB.
        const double lift = m.lufsAfter - m.lufsBefore;
        if (ImGui::Checkbox("Escuchar sin mastering (A/B)", &bypassed)) app.setMasteringBypass(bypassed);
        ImGui::SetItemTooltip("Sin mastering suena %.1f dB mas bajo: compara el caracter, no el volumen.",
                              lift);
        ImGui::SameLine();
        if (ImGui::Button("Quitar mastering")) app.removeMastering();
        // Read from the project again because the button above may have cleared the result in this
        // very frame, and what follows describes a result that is still applied.
        if (!app.project.mastering.applied) {  // just removed
            ImGui::End();
            return;
        }
        const float fader = app.project.masterVolumeDb;
        // Below 0.05 dB the warning would print the fader as 0.0: 0.04 shows nothing, while 0.06
        // warns with 0.1 dB.
        if (std::fabs(fader) > 0.05f) {
            // TextWrapped takes no colour, so it is pushed around the call and must be popped
            // again before the dim line below.
            ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
            ImGui::TextWrapped(
                "El fader del master (%.1f dB) va despues del mastering: el resultado ya no es el medido.",
                fader);
            ImGui::PopStyleColor();
        }
        dimText("Si cambias la mezcla, vuelve a masterizar para que la sonoridad siga en el objetivo.");
    }
    ImGui::End();
}

}  // namespace tavro
