// The command palette: a popup that searches the command registry by id or Spanish label and
// runs a typed line or a clicked command through the runner, reporting in a toast. Drawn once
// per frame by the dialog host; UI thread.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "ui/theme.h"

namespace tavro {
namespace {

constexpr uint32_t kGreen = 0x3DDA92, kAmber = 0xF5BB4B, kIdColour = 0xA88AFF;

ImVec4 rgb(uint32_t c) {
    return ImVec4(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float(c & 0xFF) / 255.0f,
                  1.0f);
}

// Text in the disabled colour, wrapped at the right edge of the window.
void disabledWrapped(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

std::string lowerClassic(const std::string& s) {
    std::string out = s;
    const std::locale& classic = std::locale::classic();
    for (char& ch : out) ch = std::tolower(ch, classic);
    return out;
}

}  // namespace

void App::drawCommandPalette() {
    const float s = uiScaleFactor();
    if (windows.palette.open) {
        ImGui::OpenPopup("##palette");
        windows.palette.open = false;
        windows.palette.input[0] = '\0';
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + 60.0f * s),
                            ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(std::min(vp->WorkSize.x - 16.0f * s, 620.0f * s), 0.0f));
    if (!ImGui::BeginPopup("##palette")) return;

    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted("Comandos de TAVRO");
    if (uiFonts().bold) ImGui::PopFont();
    // The example goes beside the title when it fits there, else below it, wrapped.
    const char* const example = "Escribe el comando y su valor, p. ej.  track.set_volume -3";
    const ImGuiStyle& style = ImGui::GetStyle();
    if (ImGui::GetItemRectSize().x + style.ItemSpacing.x + ImGui::CalcTextSize(example).x <=
        ImGui::GetContentRegionAvail().x)
        ImGui::SameLine();
    disabledWrapped(example);

    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-1.0f);
    const bool enter =
        ImGui::InputTextWithHint("##q", "Buscar o escribir un comando...", windows.palette.input,
                                 sizeof windows.palette.input, ImGuiInputTextFlags_EnterReturnsTrue);

    const std::string query = windows.palette.input;
    const std::string lower = lowerClassic(query);
    const std::string first = lower.substr(0, lower.find(' '));
    std::vector<const Command*> list;
    for (const Command& c : commands) {
        if (lower.empty() || (!first.empty() && c.id.find(first) != std::string::npos) ||
            lowerClassic(c.label).find(lower) != std::string::npos)
            list.push_back(&c);
    }

    bool close = false;
    auto runLine = [&](const std::string& line) {
        const bool ok = runCommand(line, windows.palette.lastResult);
        toast(windows.palette.lastResult, ok ? kGreen : kAmber, 4.0);
        if (ok) close = true;
    };

    if (enter) {
        const bool exact =
            std::any_of(commands.begin(), commands.end(), [&](const Command& c) { return c.id == first; });
        if (exact)
            runLine(query);
        else if (!list.empty())
            runLine(list.front()->id);
        else
            runLine(query);
    }

    // The label (and the hint after it) wraps inside its column, so a row always shows its
    // whole text; a row that needs more lines is that much taller, and the list grows by as
    // much (up to its cap), so a wrapped row never hides the next one.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float columnWidth =
        std::max(40.0f * s, ImGui::GetContentRegionAvail().x - 260.0f * s - st.ScrollbarSize - 8.0f * s);
    struct RowText {
        std::string hint;
        bool oneLine;
        float height;
    };
    auto rowText = [&](const Command& c) {
        RowText r{c.argHint.empty() ? std::string() : "<" + c.argHint + ">", true, 0.0f};
        const float labelW = ImGui::CalcTextSize(c.label.c_str()).x;
        const float hintW = r.hint.empty() ? 0.0f : st.ItemSpacing.x + ImGui::CalcTextSize(r.hint.c_str()).x;
        r.oneLine = labelW + hintW <= columnWidth;
        r.height = ImGui::CalcTextSize(c.label.c_str(), nullptr, false, columnWidth).y;
        if (!r.oneLine && !r.hint.empty())
            r.height += st.ItemSpacing.y + ImGui::CalcTextSize(r.hint.c_str(), nullptr, false, columnWidth).y;
        r.height = std::max(r.height, ImGui::GetTextLineHeight());
        return r;
    };
    float rows = 0.0f;
    for (const Command* c : list)
        rows += std::max(26.0f * s, rowText(*c).height - ImGui::GetTextLineHeight() + 26.0f * s);
    const float height = std::min(rows + 8.0f, 320.0f * s);
    if (ImGui::BeginChild("##list", ImVec2(-1.0f, height))) {
        for (const Command* c : list) {
            ImGui::PushID(c->id.c_str());
            const float x = ImGui::GetCursorPosX();
            const float column = x + 260.0f * s;
            const RowText text = rowText(*c);
            const std::string& hint = text.hint;
            const bool oneLine = text.oneLine;
            const float textH = text.height;
            const float rowTop = ImGui::GetCursorPosY();
            const bool clicked =
                ImGui::Selectable("##sel", false, 0, ImVec2(0.0f, textH));
            const float rowBottom = ImGui::GetCursorPosY();
            ImGui::SetCursorPos(ImVec2(x + 8.0f * s, rowTop));
            if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
            ImGui::TextColored(rgb(kIdColour), "%s", c->id.c_str());
            if (uiFonts().mono) ImGui::PopFont();
            ImGui::SetCursorPos(ImVec2(column, rowTop));
            ImGui::PushTextWrapPos(column + columnWidth);
            ImGui::TextUnformatted(c->label.c_str());
            if (!hint.empty()) {
                if (oneLine)
                    ImGui::SameLine();
                else
                    ImGui::SetCursorPosX(column);
                ImGui::TextDisabled("%s", hint.c_str());
            }
            ImGui::PopTextWrapPos();
            ImGui::SetCursorPos(ImVec2(x, rowBottom));
            if (clicked && !close) {
                if (!c->argHint.empty())
                    std::snprintf(windows.palette.input, sizeof windows.palette.input, "%s ", c->id.c_str());
                else
                    runLine(c->id);
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();

    ImGui::Separator();
    // The answer is shown whole, wrapped at the palette's width, however long the typed argument was.
    disabledWrapped("Ultimo resultado: " +
                    (windows.palette.lastResult.empty() ? std::string("-") : windows.palette.lastResult));
    disabledWrapped("Tambien puedes pedirlo con palabras en TAVRO PRODUCER (view.producer).");
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace tavro
