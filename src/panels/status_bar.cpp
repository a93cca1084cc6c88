// The status bar: a one-line side bar docked to the bottom of the main window with the audio
// engine's state, the project's rate, track count and length, one progress bar per running
// job and the last status message. Keeps no state. UI thread only.
#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "panels/shell_rules.h"
#include "foundation/text.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "panels/playlist.h"
#include "ui/theme.h"

namespace tavro {

namespace {

ImVec4 col(uint32_t rgb, float a = 1.0f) {
    const auto v = colorVec4(rgb, a);
    return ImVec4(v[0], v[1], v[2], v[3]);
}

}  // namespace

void App::drawStatusBar() {
    const float s = uiScaleFactor();
    ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(ThemeColor::DeepBg));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 3.0f * s));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    const bool shown = ImGui::BeginViewportSideBar("##StatusBar", vp, ImGuiDir_Down,
                                                   2.0f * s + ImGui::GetFrameHeight(), flags);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (!shown) {
        ImGui::End();
        return;
    }
    const AudioStatus st = engine.status();
    ImGui::AlignTextToFramePadding();
    const ImVec4 dim = ImGui::GetStyle().Colors[ImGuiCol_TextDisabled];

    // A failed autosave stays in the line, amber, until a copy is written again.
    const std::string& message = autosaveError.empty() ? statusText : autosaveError;
    const ImVec4 messageColour = autosaveError.empty() ? dim : col(ThemeColor::Warning);
    if (vp->WorkSize.x < 600.0f * s) {
        if (!message.empty())
            ImGui::TextColored(messageColour, "%s", message.c_str());
        else
            ImGui::TextColored(col(st.open ? ThemeColor::Muted : ThemeColor::Error), "%s",
                               statusShortEngineText(st).c_str());
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) windows.audioSettings.show = true;
        ImGui::End();
        return;
    }

    const uint32_t ec = !st.open ? ThemeColor::Error : st.silent ? ThemeColor::Warning : ThemeColor::Muted;
    ImGui::TextColored(col(ec), "%s", statusEngineText(st).c_str());
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) windows.audioSettings.show = true;
    if (projectOpen) {
        ImGui::SameLine();
        ImGui::TextColored(dim, " | ");
        ImGui::SameLine();
        const double rate = project.sampleRate > 0 ? double(project.sampleRate) : 48000.0;
        ImGui::TextColored(col(ThemeColor::Muted), "%d Hz  |  %zu pistas  |  %s", int(project.sampleRate),
                           project.tracks.size(), formatTime(double(shownEndFrame(*this)) / rate).c_str());
    }
    for (const JobInfo& job : jobs.snapshot()) {
        ImGui::SameLine();
        ImGui::TextColored(dim, " | ");
        ImGui::SameLine();
        ImGui::TextUnformatted(job.name.c_str());
        ImGui::SameLine();
        ImGui::PushID(job.id);
        ImGui::ProgressBar(float(job.progress), ImVec2(110.0f * s, ImGui::GetFontSize()), "");
        ImGui::PopID();
    }
    if (!message.empty()) {
        ImGui::SameLine();
        // Right-aligned unless that would overlap what the line already shows.
        const float tw = ImGui::CalcTextSize(message.c_str()).x;
        const float after = ImGui::GetCursorPosX();
        ImGui::SetCursorPosX(
            std::max(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - tw, 20.0f * s + after));
        ImGui::TextColored(messageColour, "%s", message.c_str());
    }
    ImGui::End();
}

}  // namespace tavro
