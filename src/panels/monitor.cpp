// The system monitor: how the audio callback keeps up (a ring of load samples, one per 0.1 s
// of UI time while the window is drawn), the device format, memory, threads, the system, the
// graphics renderer, running jobs and loaded media, and the button that writes the anonymous
// diagnostics file (app/diagnostics.cpp). UI thread only.
#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "foundation/text.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/dock.h"

namespace tavro {

namespace {

std::string loadText(float average, float peak) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %% (pico %.1f %%)", double(average) * 100.0, double(peak) * 100.0);
    return text;
}

}  // namespace

void App::drawMonitor() {
    const float s = uiScaleFactor();
    // The home screen has no dock: there the monitor is a window of its own over it, so its
    // button and menu item show it without a project too.
    const bool floating = !projectOpen;
    if (floating) {
        if (!windows.monitor.show) return;
        // Centred on first showing, unless the caller placed it.
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        const ImGuiNextWindowDataFlags placed = GImGui->NextWindowData.Flags;
        if (!(placed & ImGuiNextWindowDataFlags_HasPos))
            ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        if (!(placed & ImGuiNextWindowDataFlags_HasSize))
            ImGui::SetNextWindowSize(ImVec2(std::min(460.0f * s, vp->WorkSize.x - 16.0f * s),
                                            std::min(440.0f * s, vp->WorkSize.y - 16.0f * s)),
                                     ImGuiCond_Appearing);
        if (!ImGui::Begin("Monitor del sistema###monitor", &windows.monitor.show,
                          ImGuiWindowFlags_NoCollapse)) {
            ImGui::End();
            return;
        }
    } else if (!dock::begin("Monitor del sistema###monitor", &windows.monitor.show)) {
        dock::end();
        return;
    }
    const AudioStatus st = audioStatus();
    const SystemInfo& info = monitorSystemInfo();

    const double now = ImGui::GetTime();
    if (now - windows.monitor.lastSample > 0.1) {
        windows.monitor.load[size_t(windows.monitor.index)] = 100.0f * st.loadAverage;
        windows.monitor.index = (windows.monitor.index + 1) % int(windows.monitor.load.size());
        windows.monitor.lastSample = ImGui::GetTime();
    }

    ImGui::TextDisabled("Carga del callback de audio (%%)");
    // From the write index on, so the oldest sample is drawn first.
    ImGui::PlotLines("##cpu", windows.monitor.load.data(), int(windows.monitor.load.size()),
                     windows.monitor.index, nullptr, 0.0f, 100.0f, ImVec2(-1.0f, 60.0f * s));

    if (ImGui::BeginTable("##mon", 2, ImGuiTableFlags_RowBg)) {
        // The labels' own width, so the values keep the rest of a narrow docked window.
        ImGui::TableSetupColumn("##label", ImGuiTableColumnFlags_WidthFixed,
                                ImGui::CalcTextSize("Memoria del proceso").x + 8.0f * s);
        ImGui::TableSetupColumn("##value", ImGuiTableColumnFlags_WidthStretch);
        std::string engineText = st.backend;
        if (!st.open)
            engineText = "detenido";
        else if (st.silent)
            engineText += " (sin hardware)";
        drawInfoRow("Motor", engineText);
        drawInfoRow("Dispositivo", st.device);
        char format[64];
        std::snprintf(format, sizeof format, "%d Hz / %d muestras", st.sampleRate, st.periodFrames);
        drawInfoRow("Formato", format);
        drawInfoRow("DSP", loadText(st.loadAverage, st.loadPeak));
        drawInfoRow("Sobrecargas", std::to_string(st.overloads));
        drawInfoRow("Memoria del proceso", formatBytes(processMemoryBytes()));
        drawInfoRow("RAM total", formatBytes(info.ramBytes));
        drawInfoRow("Hilos de CPU", std::to_string(info.cpuThreads));
        drawInfoRow("Sistema", info.os);
        drawInfoRow("GPU (interfaz)", glRenderer);
        drawInfoRow("Trabajos activos", std::to_string(jobs.snapshot().size()));
        drawInfoRow("Medios cargados", std::to_string(media.size()));
        ImGui::EndTable();
    }

    if (ImGui::Button("Exportar diagnostico")) {
        std::string error;
        if (!writeDiagnostics(fileTimestamp(), error).empty())
            toast("Diagnostico guardado en la carpeta de configuracion", toast_colour::kSuccess, 4.0);
        else
            toast(error, toast_colour::kError, 4.0);
    }
    if (floating)
        ImGui::End();
    else
        dock::end();
}

}  // namespace tavro
