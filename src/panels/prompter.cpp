// The prompter: the lyrics in large type for a singer, the line before, the line sounding now
// and the two after it, following the playhead; untimed lyrics as one scrolling list. Reads the
// project only. UI thread only.
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "model/lyrics_text.h"
#include "ui/dock.h"
#include "ui/theme.h"

namespace tavro {

namespace {

ImVec4 vec4(uint32_t rgb) {
    const auto c = colorVec4(rgb, 1.0f);
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// One slot: the text wrapped at `w` in its size and colour, or "..." for an empty line.
void slotText(const std::string& text, float factor, float size, uint32_t colour, float w) {
    ImGui::SetWindowFontScale(factor * size);
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    ImGui::TextUnformatted(text.empty() ? "..." : text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A slot without a line keeps its room so the others stay in place.
void slotSpace(float factor, float size, float w) { ImGui::Dummy(ImVec2(w, factor * size * ImGui::GetFontSize())); }

}  // namespace

void drawPrompter(App& app) {
    const float s = app.uiScaleFactor();
    ImGui::SetNextWindowSize(ImVec2(760.0f * s, 300.0f * s), ImGuiCond_FirstUseEver);
    if (!dock::begin("Apuntador###prompter", &app.showPrompter)) {
        dock::end();
        return;
    }
    ImGui::SetNextItemWidth(140.0f * s);
    ImGui::SliderFloat("Tamano", &app.prompterSize, 1.0f, 3.0f, "%.1fx");
    const std::vector<LyricLine>& lines = app.project.lyrics;
    if (!app.projectOpen || lines.empty()) {
        ImGui::TextWrapped("No hay letra. Escribela en Ventanas > Letras.");
        dock::end();
        return;
    }
    const float size = app.prompterSize;
    bool anyTimed = false;
    for (const LyricLine& l : lines)
        if (l.position >= 0) anyTimed = true;
    ImFont* title = uiFonts().title;
    if (!anyTimed) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("La letra no tiene tiempos: se muestra entera (sincronizala en Letras > Sincronizar).");
        ImGui::PopStyleColor();
        ImGui::BeginChild("##plain", ImVec2(0, 0), false);
        if (title) ImGui::PushFont(title);
        ImGui::SetWindowFontScale(0.6f * size);
        for (const LyricLine& l : lines) ImGui::TextWrapped("%s", l.text.c_str());
        ImGui::SetWindowFontScale(1.0f);
        if (title) ImGui::PopFont();
        ImGui::EndChild();
        dock::end();
        return;
    }
    const int current = lyricLineAt(lines, app.engine.published.playhead.load());
    ImGui::BeginChild("##prompt", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const float w = ImGui::GetContentRegionAvail().x;
    if (title) ImGui::PushFont(title);
    if (current >= 1)
        slotText(lines[size_t(current - 1)].text, 0.45f, size, 0x9CA5B8, w);
    else
        slotSpace(0.45f, size, w);
    ImGui::Spacing();
    if (current >= 0) {
        slotText(lines[size_t(current)].text, 0.8f, size, 0xF3F5FA, w);
        ImGui::Spacing();
        if (size_t(current + 1) < lines.size())
            slotText(lines[size_t(current + 1)].text, 0.5f, size, 0x34D7EF, w);
        else
            slotSpace(0.5f, size, w);
        if (size_t(current + 2) < lines.size())
            slotText(lines[size_t(current + 2)].text, 0.45f, size, 0x9CA5B8, w);
        else
            slotSpace(0.45f, size, w);
    } else {
        // Before the first timed line: when it starts (the first timed line, not an untimed one
        // standing first) and the first line with text.
        int64_t start = 0;
        for (const LyricLine& l : lines)
            if (l.position >= 0) {
                start = l.position;
                break;
            }
        const std::string tag = "Empieza en " + lrcTimeTag(start, app.project.sampleRate);
        ImGui::SetWindowFontScale(0.45f * size);
        ImGui::PushStyleColor(ImGuiCol_Text, vec4(0x9CA5B8));
        ImGui::TextUnformatted(tag.c_str());
        ImGui::PopStyleColor();
        const int first = nextLyricLine(lines, 0);
        if (first >= 0)
            slotText(lines[size_t(first)].text, 0.8f, size, 0x34D7EF, w);
        else
            slotSpace(0.8f, size, w);
    }
    ImGui::SetWindowFontScale(1.0f);
    if (title) ImGui::PopFont();
    ImGui::EndChild();
    dock::end();
}

}  // namespace tavro
