// The lyrics window: import, export and the prompter toggle; "Escribir", an editor showing the
// lyrics as LRC text that is read back into lines when the user leaves it; "Sincronizar", where
// each line gets the playhead's time as the song plays. Edits the project's lines through
// App::edit. UI thread only.
#include <algorithm>
#include <string>

#include "app/app.h"
#include "imgui.h"
#include "model/lyrics_text.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Turns a packed 0xRRGGBB colour into an opaque ImVec4 by way of the theme's colorVec4, for the
// row colours of the sync list.
ImVec4 vec4(uint32_t rgb) {
    const auto c = colorVec4(rgb, 1.0f);
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Disabled-colour text wrapped at the window's edge.
void hint(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Three texts meet here: the project's lines as LRC (rebuilt on each draw), editSynced (the LRC
// text last loaded into the box) and editBuffer (what the user types). The project is copied into
// the box while it is idle, and the box is parsed back once it is left.
void drawWriteTab(App& app, int rate) {
    LyricsWindow& w = app.windows.lyrics;
    std::vector<LyricLine>& lines = app.project.lyrics;
    const std::string text = lyricsToLrc(lines, rate, std::string());
    // editActive still holds the value from the last time the box was drawn. While the user types,
    // the project's text must not replace the buffer; once idle, a change made elsewhere, such as
    // an import or a mark in the other tab, shows up here.
    if (!w.editActive && text != w.editSynced) {
        w.editBuffer = text;
        w.editSynced = text;
    }
    hint("Una linea por verso. Los tiempos van delante: [m:ss.cc] (puedes dejarlos sin poner).");
    const float s = app.uiScaleFactor();
    // Leaves one row free under the box for the hint at the end, but never goes below 120 scaled
    // pixels.
    const float height =
        std::max(ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing(), 120.0f * s);
    if (w.editBuffer.capacity() < 64) w.editBuffer.reserve(64);
    // The size passed is the string's capacity plus its terminator. When the text outgrows it,
    // ImGui calls inputTextResize, which needs the string itself as user data.
    ImGui::InputTextMultiline("##lytext", w.editBuffer.data(), w.editBuffer.capacity() + 1,
                              ImVec2(-1.0f, height), ImGuiInputTextFlags_CallbackResize, inputTextResize,
                              &w.editBuffer);
    // This query and the next refer to the last item submitted, so they must stay directly after
    // the text box.
    const bool deactivatedAfterEdit = ImGui::IsItemDeactivatedAfterEdit();
    w.editActive = ImGui::IsItemActive();
    // The second test catches typed text that differs from what was loaded although no
    // deactivation was reported on this draw.
    if (deactivatedAfterEdit || (!w.editActive && w.editBuffer != w.editSynced)) {
        std::vector<LyricLine> parsed = parseLyrics(w.editBuffer, rate, nullptr);
        // Leaving the box with lines that parse to the same result makes no edit.
        if (parsed != lines) {
            app.edit("Editar letra", [&](Project&) {
                app.project.lyrics = std::move(parsed);
                return true;
            });
        }
        // Forgetting the loaded text makes the next draw reload the box from the project, so what
        // was typed is replaced by the form lyricsToLrc writes.
        w.editSynced.clear();
    }
    if (app.project.lyrics.empty()) hint("Escribe o pega aqui la letra.");
}

// syncIndex is where the search for the next line to mark starts. The playhead and current row
// come from the caller, so every control drawn here works with the same position.
void drawSyncTab(App& app, int rate, int64_t playhead, int current) {
    LyricsWindow& w = app.windows.lyrics;
    std::vector<LyricLine>& lines = app.project.lyrics;
    if (lines.empty()) {
        ImGui::TextWrapped("Primero escribe la letra en la pestana Escribir (o importa un archivo).");
        return;
    }
    // Lines may have been removed since the last draw: with 8 lines left, an index of 12 becomes
    // 8. A value equal to the size is valid and means past the last line.
    w.syncIndex = std::clamp(w.syncIndex, 0, int(lines.size()));
    ImGui::TextWrapped(
        "Reproduce la cancion y pulsa \"Marcar\" (o Intro) justo cuando empieza cada verso. Clic en un tiempo: el "
        "cursor va ahi.");
    const int next = nextLyricLine(lines, w.syncIndex);
    const float s = app.uiScaleFactor();
    const ImVec2 markSize(200.0f * s, 34.0f * s);
    // A negative result means no line is left to mark. The disabled button has the same size, so
    // the row does not shift.
    if (next < 0) {
        ImGui::BeginDisabled();
        ImGui::Button("Todo marcado", markSize);
        ImGui::EndDisabled();
    } else {
        char label[48];
        std::snprintf(label, sizeof label, "Marcar verso %d", next + 1);
        bool mark = ImGui::Button(label, markSize);
        const ImGuiIO& io = ImGui::GetIO();
        // Enter counts only with the focus in this window and no text field taking input. Key
        // repeat is off, so holding the key marks one line instead of running down the list.
        if (!mark && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !io.WantTextInput &&
            (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false)))
            mark = true;
        if (mark) {
            app.edit("Sincronizar verso", [&](Project&) {
                lines[size_t(next)].position = playhead;
                return true;
            });
            // Moves on so that repeated presses walk down the song: with next at 3 the button
            // reads "Marcar verso 4", and the following search starts at index 4.
            w.syncIndex = next + 1;
        }
    }
    sameLineIfFits(buttonWidth("Desde el principio"));
    // Only the starting point of the search moves; the times already set stay.
    if (ImGui::Button("Desde el principio")) w.syncIndex = 0;
    sameLineIfFits(buttonWidth("Quitar tiempos"));
    if (ImGui::Button("Quitar tiempos")) {
        app.edit("Quitar tiempos de la letra", [&](Project&) {
            // A negative position means untimed. 0 is a real time, the very start of the song.
            for (LyricLine& l : lines) l.position = -1;
            return true;
        });
        w.syncIndex = 0;
    }
    ImGui::Separator();
    ImGui::BeginChild("##lylist", ImVec2(0, 0), false);
    const bool playing = app.engine.published.playing.load();
    for (size_t i = 0; i < app.project.lyrics.size(); ++i) {
        // The rows repeat the same labels ("aqui", the untimed tag), so the index is what keeps
        // their ImGui IDs apart.
        ImGui::PushID(int(i));
        LyricLine& line = app.project.lyrics[i];
        const bool timed = line.position >= 0;
        if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
        const std::string tag = timed ? lrcTimeTag(line.position, rate) : std::string("[--:--.--]");
        const bool tagClicked = ImGui::SmallButton(tag.c_str());
        if (uiFonts().mono) ImGui::PopFont();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", timed ? "Ir a este verso" : "Sin tiempo");
        if (tagClicked && timed) app.seek(line.position);
        ImGui::SameLine();
        if (ImGui::SmallButton("aqui")) {
            app.edit("Tiempo de verso", [&](Project&) {
                app.project.lyrics[i].position = playhead;
                return true;
            });
            w.syncIndex = int(i) + 1;
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Pone este verso en la posicion del cursor");
        ImGui::SameLine();
        // Read after the "aqui" button, so a time set in this frame already counts for the colour
        // below, while the tag drawn earlier shows it one frame later.
        const LyricLine& shown = app.project.lyrics[i];
        const int row = int(i);
        // The first match wins: the row being sung, then the one to mark next, then untimed rows,
        // then timed ones. A row that is both current and next gets the current colour.
        const uint32_t colour = row == current ? 0x3DDA92 : row == next ? 0x34D7EF : shown.position < 0 ? 0x9CA5B8 : 0xF3F5FA;
        // The line wraps at the list's edge: the row is as tall as its wrapped text, which is
        // drawn over the row's own (invisible) label.
        const char* text = shown.text.empty() ? "(pausa)" : shown.text.c_str();
        // CalcTextSize stops wrapping at a width of 0 or less, so the floor of 1 keeps the height
        // right in a very narrow window.
        const float wrapW = std::max(1.0f, ImGui::GetContentRegionAvail().x);
        const ImVec2 rowSize(wrapW, ImGui::CalcTextSize(text, nullptr, false, wrapW).y);
        const ImVec2 at = ImGui::GetCursorPos();
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
        // Clicking a row restarts the marking search from it without changing its time.
        if (ImGui::Selectable(text, row == current, ImGuiSelectableFlags_AllowOverlap, rowSize))
            w.syncIndex = row;
        ImGui::PopStyleColor();
        const ImVec2 after = ImGui::GetCursorPos();
        ImGui::SetCursorPos(at);
        ImGui::PushStyleColor(ImGuiCol_Text, vec4(colour));
        // The wrap position is local to the window, as is the saved cursor, so the text breaks at
        // the same width that was measured for the row.
        ImGui::PushTextWrapPos(at.x + wrapW);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        // Back to where the selectable left the cursor; the overlaid text must not add height of
        // its own.
        ImGui::SetCursorPos(after);
        // Follows the song only during playback, so the list can be scrolled freely when stopped.
        if (row == current && playing) ImGui::SetScrollHereY(0.4f);
        ImGui::PopID();
    }
    ImGui::EndChild();
}

}  // namespace

// UserData must point to the std::string whose data was given to InputText. Resizing may move the
// characters, so Buf has to be pointed at the new storage before ImGui goes on writing.
int inputTextResize(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(size_t(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

void drawLyrics(App& app) {
    const float s = app.uiScaleFactor();
    ImGui::SetNextWindowSize(ImVec2(520.0f * s, 520.0f * s), ImGuiCond_FirstUseEver);
    // dock::end is called on every way out, also when begin returns false.
    if (!dock::begin("Letras###lyrics", &app.windows.lyrics.show)) {
        dock::end();
        return;
    }
    if (!app.projectOpen) {
        ImGui::TextWrapped("Abre o crea un proyecto para escribir la letra de la cancion.");
        dock::end();
        return;
    }
    const int rate = app.project.sampleRate;
    const int64_t playhead = app.engine.published.playhead.load();
    // Worked out before the buttons below can change the lines. The sync tab only compares it with
    // row numbers and never indexes with it.
    const int current = lyricLineAt(app.project.lyrics, playhead);

    // The row wraps in a narrow dock rather than running past its edge.
    if (ImGui::Button("Importar .lrc / .txt")) app.lyricsImport();
    sameLineIfFits(buttonWidth("Exportar .lrc"));
    const bool noLines = app.project.lyrics.empty();
    ImGui::BeginDisabled(noLines);
    if (ImGui::Button("Exportar .lrc")) app.lyricsExport(true);
    sameLineIfFits(buttonWidth("Exportar .txt"));
    if (ImGui::Button("Exportar .txt")) app.lyricsExport(false);
    ImGui::EndDisabled();
    const char* label = "Apuntador";
    // Computed before drawing because sameLineIfFits needs the width to decide whether the button
    // stays on this row.
    const float toggleW = 16.0f * s + ImGui::CalcTextSize(label).x;
    sameLineIfFits(toggleW);
    if (toggleButton(label, app.windows.prompter.show, 0x34D7EF, ImVec2(toggleW, ImGui::GetFrameHeight()),
                     "Letra grande que sigue la cancion (para grabar)"))
        app.windows.prompter.show = !app.windows.prompter.show;

    if (ImGui::BeginTabBar("##lytabs")) {
        // Only the selected tab's body runs, so the text box is not submitted at all while the
        // sync tab is showing.
        if (ImGui::BeginTabItem("Escribir")) {
            drawWriteTab(app, rate);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Sincronizar")) {
            drawSyncTab(app, rate, playhead, current);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    dock::end();
}

}  // namespace tavro
