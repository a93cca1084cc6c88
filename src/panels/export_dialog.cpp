// The export window: edits the export choices, starts the export, shows its progress with a
// cancel button and the read-back report of the last run, file by file. Drawn every frame
// while App::windows.exportDialog.open is set. UI thread only.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/app.h"
#include "app/window_placement.h"
#include "panels/export_dialog_rules.h"
#include "dsp/fx_kinds.h"
#include "export/lame_library.h"
#include "foundation/file_dialogs.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "imgui.h"
#include "ui/check_row.h"

namespace tavro {

namespace {

constexpr ImVec4 kGreen(0x3D / 255.0f, 0xDA / 255.0f, 0x92 / 255.0f, 1.0f);
constexpr ImVec4 kRed(0xFF / 255.0f, 0x45 / 255.0f, 0x5D / 255.0f, 1.0f);
constexpr ImVec4 kAmber(0xF5 / 255.0f, 0xBB / 255.0f, 0x4B / 255.0f, 1.0f);

void label(const char* text, float s) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(160.0f * s);
}

}  // namespace

void App::drawExportDialog() {
    const float s = uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float maxW = std::min(600.0f * s, vp->WorkSize.x - 16.0f * s);
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Once placed it keeps its top-left corner when it grows (the report appears), so its close
    // button stays under the pointer: its height is held to the room below the corner instead
    // of the window moving up.
    float maxH = vp->WorkSize.y;
    if (const ImGuiWindow* shown = ImGui::FindWindowByName("Exportar###exportwin");
        shown && shown->WasActive && shown->SetWindowPosVal.x == FLT_MAX)
        maxH = std::max(120.0f * s, vp->WorkPos.y + vp->WorkSize.y - shown->Pos.y);
    // One width whatever it shows (the report's lines included), so the close button keeps
    // its place sideways too.
    ImGui::SetNextWindowSizeConstraints(ImVec2(maxW, 0), ImVec2(maxW, maxH));
    if (!ImGui::Begin("Exportar###exportwin", &windows.exportDialog.open,
                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse)) {
        ImGui::End();
        return;
    }
    if (escapeClosesWindow(popupOpenAtFrameEnd)) windows.exportDialog.open = false;
    // Moved up when it would reach below the work area, only as it appears.
    if (ImGui::IsWindowAppearing()) {
        const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        const float bottom = vp->WorkPos.y + vp->WorkSize.y;
        if (pos.y + size.y > bottom)
            ImGui::SetWindowPos(ImVec2(pos.x, std::max(vp->WorkPos.y, bottom - size.y)));
    }
    if (!projectOpen) {
        ImGui::TextUnformatted("Abre un proyecto para exportar.");
        ImGui::End();
        return;
    }
    ExportChoices& c = exportChoices;
    if (ImGui::IsWindowAppearing() && c.name[0] == '\0') {
        std::string title = project.name.substr(0, sizeof c.name - 1);
        std::memcpy(c.name, title.data(), title.size());
        c.name[title.size()] = '\0';
    }
    const bool loopAvailable = project.loopEnd > project.loopStart;
    const bool clipAvailable = !activeClipId.empty() && project.findClip(activeClipId) != nullptr;
    if ((c.range == 1 && !loopAvailable) || (c.range == 2 && !clipAvailable) || c.range < 0 || c.range > 2)
        c.range = 0;
    if (c.format < 0 || c.format >= kExportFormatCount) c.format = 1;

    ImGui::BeginDisabled(exporting);
    label("Rango", s);
    if (ImGui::RadioButton("Proyecto completo", c.range == 0)) c.range = 0;
    if (loopAvailable) {
        ImGui::SameLine();
        if (ImGui::RadioButton("Loop", c.range == 1)) c.range = 1;
    }
    if (clipAvailable) {
        ImGui::SameLine();
        if (ImGui::RadioButton("Clip seleccionado", c.range == 2)) c.range = 2;
    }
    if (c.range == 0) {
        const std::string tail = exportTailLine(project, &fxInstances);
        if (!tail.empty()) ImGui::TextUnformatted(tail.c_str());
    }

    label("Formato", s);
    ImGui::SetNextItemWidth(220.0f * s);
    if (ImGui::BeginCombo("##fmt", kExportFormatNames[size_t(c.format)])) {
        for (int i = 0; i < kExportFormatCount; ++i)
            if (ImGui::Selectable(kExportFormatNames[size_t(i)], c.format == i)) c.format = i;
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    const bool mp3 = isMp3Format(c.format);
    ImGui::BeginDisabled(c.format == 2 || mp3);
    ImGui::Checkbox("Dither TPDF", &c.dither);
    ImGui::EndDisabled();

    const int rate = project.sampleRate;
    // The encoder's line has its room whatever the format, so that choosing MP3 moves
    // nothing below it (the "Exportar" button above all): the room of the line this machine
    // shows for MP3, the encoder's version or the reason it is missing.
    {
        std::string why;
        const bool lame = isMp3Available(&why);
        const std::string line = lame ? lameVersion() + " (LGPL, biblioteca aparte). Con perdida." : why;
        const float room = ImGui::CalcTextSize(line.c_str(), nullptr, false,
                                               lame ? -1.0f : ImGui::GetContentRegionAvail().x)
                               .y;
        if (!mp3) {
            ImGui::Dummy(ImVec2(0.0f, room));
        } else if (lame) {
            ImGui::TextUnformatted(line.c_str());
        } else {
            ImGui::PushStyleColor(ImGuiCol_Text, kRed);
            ImGui::TextWrapped("%s", line.c_str());
            ImGui::PopStyleColor();
        }
    }
    label("Frecuencia", s);
    ImGui::TextUnformatted(exportRateLine(c.format, rate).c_str());

    if (project.mastering.applied) {
        label("Mastering", s);
        if (isMasteringBypassed()) {
            ImGui::TextColored(kAmber,
                               "Desactivado (A/B en la ventana Mastering): se exportara sin mastering");
        } else {
            const ProjectMastering& m = project.mastering;
            ImGui::Text("Activo: objetivo %.0f LUFS, techo %.1f dBTP", m.targetLufs, m.ceilingDb);
            if (c.normalize)
                ImGui::TextColored(kAmber, "Normalizar cambia el nivel y el techo que fijo el mastering");
            // Its room is kept for every format, as the encoder's line's is.
            if (m.ceilingDb > -1.0) {
                if (mp3)
                    ImGui::TextColored(
                        kAmber, "Con MP3 conviene un techo de -1 dBTP o menos: la codificacion sube los picos");
                else
                    ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
            }
        }
    }

    label("Normalizar", s);
    ImGui::Checkbox("##norm", &c.normalize);
    ImGui::SameLine();
    ImGui::BeginDisabled(!c.normalize);
    // Room for the widest value centred between the grab at either end, so the grab never
    // covers the text ("pico -1.0 dBFS" sits at the right end).
    const ImGuiStyle& st = ImGui::GetStyle();
    const float textRoom = ImGui::CalcTextSize("pico -12.0 dBFS").x + 2.0f * (st.GrabMinSize + st.FramePadding.x);
    ImGui::SetNextItemWidth(std::max(120.0f * s, textRoom));
    ImGui::SliderFloat("##normdb", &c.normalizePeakDb, -12.0f, 0.0f, "pico %.1f dBFS");
    ImGui::EndDisabled();
    c.normalizePeakDb = std::clamp(c.normalizePeakDb, -12.0f, 0.0f);

    label("Pistas por separado", s);
    ImGui::Checkbox("Exportar cada pista como archivo (stems)", &c.stems);

    label("Nombre", s);
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputText("##fname", c.name, sizeof c.name);

    const std::string dest = pathToUtf8(exportFolderPath());
    // A deep folder wraps at the window's widest, rather than being cut at its edge.
    ImGui::PushTextWrapPos(maxW - ImGui::GetStyle().WindowPadding.x);
    ImGui::Text("Destino: %s", dest.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndDisabled();

    ImGui::Separator();
    if (exporting) {
        const float p = exportProgress ? float(exportProgress->progress.load()) : 0.0f;
        ImGui::ProgressBar(p, ImVec2(ImGui::GetContentRegionAvail().x - 110.0f * s, 0.0f));
        ImGui::SameLine();
        if (ImGui::Button("Cancelar") && exportProgress) exportProgress->cancel.store(true);
    } else {
        // Files of this run that exist already are replaced only by a click on a button that
        // says so; the button keeps one size and one place in both states, and the list of
        // those files goes below it.
        const std::vector<std::filesystem::path> existing = exportFilesToReplace();
        const float width = std::max(140.0f * s, ImGui::CalcTextSize("Reemplazar y exportar").x +
                                                     2.0f * ImGui::GetStyle().FramePadding.x);
        const char* button = existing.empty() ? "Exportar###export" : "Reemplazar y exportar###export";
        if (ImGui::Button(button, ImVec2(width, 0.0f))) startExport();
        if (!existing.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
            ImGui::PushTextWrapPos(maxW - ImGui::GetStyle().WindowPadding.x);
            ImGui::TextUnformatted(exportReplaceLine(existing).c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
    }

    if (!exportResults.empty()) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, 300.0f * s));
        ImGui::BeginChild("##exportresults", ImVec2(0.0f, 0.0f),
                          ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
        for (size_t i = 0; i < exportResults.size(); ++i) {
            const ExportResult& r = exportResults[i];
            ImGui::PushID(int(i));
            ImGui::Separator();
            if (!r.ok) {
                ImGui::PushStyleColor(ImGuiCol_Text, kRed);
                ImGui::TextWrapped("Error: %s", r.error.c_str());
                ImGui::PopStyleColor();
                ImGui::PopID();
                continue;
            }
            const ExportVerification& v = r.verification;
            const bool verified = v.passed();
            const std::string file = pathToUtf8(r.path.filename());
            ImGui::TextColored(verified ? kGreen : kRed, "%s",
                               verified ? "Verificado" : "Problemas en la verificacion");
            ImGui::SameLine();
            ImGui::Text(" %s", file.c_str());
            ImGui::TextWrapped(
                "Mezcla: pico %.2f dBFS  |  True Peak %.2f dBTP (4x)  |  %.1f LUFS integrados  |  "
                "RMS %.1f dBFS",
                r.stats.samplePeakDb, r.stats.truePeakDb, r.stats.lufs, r.stats.rmsDb);
            ImGui::Text("Archivo releido: pico %.2f dBFS", v.actualPeakDb);
            drawCheckRow(s, v.readable, "Reabierto");
            drawCheckRow(s, v.framesMatch, "Duracion");
            drawCheckRow(s, v.channelsMatch, "Canales");
            drawCheckRow(s, v.rateMatch, "Frecuencia");
            drawCheckRow(s, v.peakMatch, "Nivel");
            drawCheckRow(s, v.samplesMatch, "Muestras");
            drawCheckRow(s, v.audible, "No vacio");
            ImGui::NewLine();
            const double seconds = rate > 0 ? double(v.expectedFrames) / double(rate) : 0.0;
            ImGui::Text("%s  |  calculado en %.2f s", formatTime(seconds).c_str(), r.seconds);
            if (!v.message.empty()) {
                ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
                ImGui::TextWrapped("%s", v.message.c_str());
                ImGui::PopStyleColor();
            }
            if (r.stats.samplePeakDb > 0.0 && r.stats.samplePeakDb > v.actualPeakDb + 0.1) {
                ImGui::PushStyleColor(ImGuiCol_Text, kRed);
                ImGui::TextWrapped(
                    "La mezcla supera 0 dBFS en %.2f dB y el archivo PCM queda recortado (saturacion "
                    "digital).\nBaja el volumen del master o activa Normalizar.",
                    r.stats.samplePeakDb);
                ImGui::PopStyleColor();
            } else if (r.stats.truePeakDb > 0.0) {
                ImGui::PushStyleColor(ImGuiCol_Text, kAmber);
                ImGui::TextWrapped(
                    "Aviso: hay picos entre muestras por encima de 0 dBTP (posible saturacion al "
                    "convertir).");
                ImGui::PopStyleColor();
            }
            if (ImGui::Button("Abrir carpeta")) openFolderOrSay(pathToUtf8(r.path.parent_path()));
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

}  // namespace tavro
