// The prompter: the lyrics in large type for a singer, the line before, the line sounding now
// and the two after it, following the playhead; untimed lyrics as one scrolling list. Reads the
// project only. UI thread only.
#include <algorithm>
#include <cmath>
#include <string>

#include "app/app.h"
#include "app/window_placement.h"
#include "foundation/text.h"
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

// The bytes of a line that can show in a region `w` x `h` at the font size in effect: as many
// wrapped lines as the height holds (and one more), each as many characters as the narrowest
// glyph allows, four bytes a character. A longer line is cut there (on a character boundary),
// so a line of megabytes costs what the region shows, not its length.
size_t shownBytes(float w, float h) {
    const float font = std::max(1.0f, ImGui::GetFontSize());
    const double lines = std::ceil(std::max(0.0f, h) / font) + 1.0;
    const double perLine = std::ceil(std::max(0.0f, w) / (0.2f * font)) + 1.0;
    return size_t(std::min(lines * perLine * 4.0, 1e9));
}

// `text` as the region shows it: whole when it fits `maxBytes`, else cut into `cut`.
const std::string& shownText(const std::string& text, size_t maxBytes, std::string& cut) {
    if (text.size() <= maxBytes) return text;
    cut = cutUtf8(text, maxBytes);
    return cut;
}

// One slot: the text wrapped at `w` in its size and colour, or "..." for an empty line; only
// as much of it as the region below the cursor can show.
void slotText(const std::string& text, float factor, float size, uint32_t colour, float w) {
    ImGui::SetWindowFontScale(factor * size);
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
    std::string cut;
    const std::string& shown = shownText(text, shownBytes(w, ImGui::GetContentRegionAvail().y), cut);
    ImGui::TextUnformatted(shown.empty() ? "..." : shown.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A slot without a line keeps its room so the others stay in place.
void slotSpace(float factor, float size, float w) { ImGui::Dummy(ImVec2(w, factor * size * ImGui::GetFontSize())); }

}  // namespace

void drawPrompter(App& app) {
    const float s = app.uiScaleFactor();
    ImGuiWindowFlags placed = 0;
    if (app.windows.prompter.show) {  // next-window requests only for a window that begins
        const ImVec2 first(760.0f * s, 300.0f * s);
        placed = placeFloatingWindow("Apuntador###prompter", first);
        ImGui::SetNextWindowSize(first, ImGuiCond_FirstUseEver);
    }
    if (!dock::begin("Apuntador###prompter", &app.windows.prompter.show, placed)) {
        dock::end();
        return;
    }
    if (escapeClosesWindow(app.popupOpenAtFrameEnd)) app.windows.prompter.show = false;
    ImGui::SetNextItemWidth(140.0f * s);
    ImGui::SliderFloat("Tamano", &app.windows.prompter.size, 1.0f, 3.0f, "%.1fx");
    const std::vector<LyricLine>& lines = app.project.lyrics;
    if (!app.projectOpen || lines.empty()) {
        ImGui::TextWrapped("No hay letra. Escribela en Ventanas > Letras.");
        dock::end();
        return;
    }
    const float size = app.windows.prompter.size;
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
        // Each line only as far as the region's height can show it.
        const size_t most = shownBytes(ImGui::GetContentRegionAvail().x, ImGui::GetWindowHeight());
        std::string cut;
        for (const LyricLine& l : lines) {
            const std::string& shown = shownText(l.text, most, cut);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
            ImGui::PopTextWrapPos();
        }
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
