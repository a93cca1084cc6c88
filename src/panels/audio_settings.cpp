// The window "Audio y dispositivos": the output device, the period size and (without a project)
// the sample rate, applied by reopening the device; the engine's real state; and the input and
// recording section inside it. Drawn every frame by the dialog host. UI thread only.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/app.h"
#include "engine/render_graph.h"
#include "imgui.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Only a display text: the default device is stored as an empty settings.outputDevice, never as
// this label.
constexpr const char* kDefaultOutput = "Predeterminada del sistema";

// Push and pop test the same condition so that the font stack stays balanced; without a bold font
// the text is drawn in the current one.
void boldText(const char* text) {
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(text);
    if (uiFonts().bold) ImGui::PopFont();
}

std::string frames(int64_t n) { return std::to_string(n) + " muestras"; }

// fmt must consume exactly two doubles. Results longer than 127 characters are cut off.
std::string format(const char* fmt, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

}  // namespace

// The widgets write straight into settings, but the device is only touched by the "Aplicar"
// button. show and shownLastFrame together reveal the frames on which the window opens and closes:
// opening sizes it and lists the devices, closing saves the settings once.
void App::drawAudioSettings() {
    AudioSettingsWindow& w = windows.audioSettings;
    if (!w.show) {
        // The close button clears w.show inside Begin while that frame is still being drawn, so
        // the save happens on the next call. Resetting the flag keeps it from being repeated on
        // every hidden frame.
        if (w.shownLastFrame) {
            std::string error;
            settings.save(error);  // a failed save keeps the choices for this run only
            w.shownLastFrame = false;
        }
        return;
    }
    const float s = uiScaleFactor();
    // These SetNextWindow calls apply to the next Begin, so they must come before it. At scale 1,
    // a work area 1280 wide gives a width of 600, and one 500 wide gives 484. Later frames skip
    // this, which lets the user move and resize the window.
    if (!w.shownLastFrame) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // Within the work area, between the top bar and the status bar, on small screens too.
        ImGui::SetNextWindowSize(ImVec2(std::min(vp->WorkSize.x - 16.0f * s, 600.0f * s),
                                        std::min(vp->WorkSize.y - 16.0f * s, 760.0f * s)));
        ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        // The list is kept between frames and renewed only here and by the detect button, so
        // devices are not enumerated on every frame.
        w.outputNames = engine.listOutputDevices();
    }
    // Set before Begin, so that a frame which returns early also counts as shown; otherwise the
    // next frame would place the window and list the devices again.
    w.shownLastFrame = true;
    if (!ImGui::Begin("Audio y dispositivos", &w.show, ImGuiWindowFlags_NoCollapse)) {
        // ImGui requires End even when Begin returns false.
        ImGui::End();
        return;
    }

    ImGui::Separator();
    // Output device.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Salida");
    sameLineIfRoom(s, 170.0f);
    ImGui::SetNextItemWidth(-1.0f);
    // The preview comes from the setting, not the list, so a chosen device that is no longer
    // detected still shows its name while no row is marked.
    const std::string outPreview = settings.outputDevice.empty() ? kDefaultOutput : settings.outputDevice;
    if (ImGui::BeginCombo("##out", outPreview.c_str())) {
        if (ImGui::Selectable(kDefaultOutput, settings.outputDevice.empty())) settings.outputDevice.clear();
        for (size_t i = 0; i < w.outputNames.size(); ++i) {
            const std::string& name = w.outputNames[i];
            // Two devices can report the same name; the index keeps their ids apart.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(name.c_str(), name == settings.outputDevice)) settings.outputDevice = name;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::Button("Volver a detectar dispositivos")) w.outputNames = engine.listOutputDevices();

    // Period size.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Bufer");
    sameLineIfRoom(s, 170.0f);
    ImGui::SetNextItemWidth(160.0f * s);
    // A stored size outside the list still appears as the preview: 480 shows "480 muestras" with
    // no row marked.
    if (ImGui::BeginCombo("##buf", frames(settings.bufferFrames).c_str())) {
        for (int n : {32, 64, 128, 256, 512, 1024})
            if (ImGui::Selectable(frames(n).c_str(), settings.bufferFrames == n)) settings.bufferFrames = n;
        ImGui::EndCombo();
    }

    // Sample rate: the project's while one is open.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Frecuencia");
    sameLineIfRoom(s, 170.0f);
    // While a project is open, settings.sampleRate is neither shown nor changed here.
    if (projectOpen) {
        ImGui::Text("%d Hz (la del proyecto)", project.sampleRate);
        ImGui::SameLine();
        helpMarker(
            "El dispositivo se abre a la frecuencia del proyecto. Si el hardware usa otra, el sistema "
            "convierte "
            "automaticamente.");
    } else {
        if (ImGui::RadioButton("44,1 kHz", settings.sampleRate == 44100)) settings.sampleRate = 44100;
        ImGui::SameLine();
        // Any rate other than 44100 counts as 48 kHz, so one of the two buttons is always marked.
        if (ImGui::RadioButton("48 kHz", settings.sampleRate != 44100)) settings.sampleRate = 48000;
    }

    if (ImGui::Button("Aplicar", ImVec2(120.0f * s, 0.0f))) applyAudioSettings();
    ImGui::SameLine();
    ImGui::TextDisabled("El cambio reinicia el dispositivo sin perder la posicion.");

    ImGui::Separator();
    // One status is read for the whole frame, so the table and the silent warning below describe
    // the same moment.
    const AudioStatus st = audioStatus();
    boldText("Estado real del motor");
    if (ImGui::BeginTable("##st", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed, 170.0f * s);
        ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch);
        const std::string none = "-";
        drawInfoRow("Sistema de audio", st.open ? st.backend : std::string("detenido"));
        drawInfoRow("Dispositivo", st.open ? st.device : none);
        drawInfoRow("Frecuencia", st.open ? std::to_string(st.sampleRate) + " Hz" : none);
        char granted[96];
        // A period count of 0 is shown as 1. The text is built even with the device closed, but
        // the row then shows "-".
        std::snprintf(granted, sizeof granted, "%d muestras x %d periodos", st.periodFrames,
                      std::max(st.periods, 1));
        drawInfoRow("Bufer concedido", st.open ? std::string(granted) : none);
        char latency[96];
        std::snprintf(latency, sizeof latency, "%.2f ms (estimacion por bufer, no medicion fisica)",
                      st.outputLatencyMs);
        drawInfoRow("Latencia de salida", st.open ? std::string(latency) : none);
        // Tells an input that is switched on but not running ("no disponible") from one switched
        // off in the settings ("desactivada").
        drawInfoRow("Entrada", st.inputActive          ? st.inputDevice
                               : settings.inputEnabled ? std::string("no disponible")
                                                       : std::string("desactivada"));
        // The delay the effects of the longest track path add (true-peak look-ahead,
        // plug-ins), which the render graph compensates.
        const int64_t fxLatency = effectsLatencyFrames();
        char fx[64];
        std::snprintf(fx, sizeof fx, "%" PRId64 " muestras", fxLatency);
        drawInfoRow("Latencia de efectos",
                    fxLatency == 0 ? std::string("0 muestras (los efectos TAVRO no anaden retardo)") : fx);
        // The loads are fractions: 0.253 is shown as 25.3 %.
        drawInfoRow("Carga del callback",
                    format("%.1f %% (pico %.1f %%)", st.loadAverage * 100.0, st.loadPeak * 100.0));
        drawInfoRow("Sobrecargas (>90 %)", std::to_string(st.overloads));
        drawInfoRow("Callbacks", std::to_string(st.callbacks));
        ImGui::EndTable();
    }

    ImGui::Spacing();
    ImGui::Separator();
    drawInputSettings();
    ImGui::Spacing();
    pendingBadge("ASIO: pendiente (se usa WASAPI en Windows).");
    if (st.silent) {
        ImGui::PushStyleColor(ImGuiCol_Text,
                              ImGui::ColorConvertU32ToFloat4(colorU32(ThemeColor::Warning, 1.0f)));
        ImGui::TextWrapped(
            "No se encontro ningun dispositivo de salida. El reloj del motor avanza, pero no suena "
            "nada.");
        ImGui::PopStyleColor();
    }
    ImGui::End();
}

}  // namespace tavro
