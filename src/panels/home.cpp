// The home screen shown while no project is open: the title block, eight action cards, the
// recent projects and the state of the system. Holds no state besides the card table.
// UI thread only.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/app.h"
#include "panels/shell_rules.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "foundation/user_folders.h"
#include "imgui.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// One row of the home screen's action table. drawHome lays the cards out in table order and reads
// nothing else about them, so a new card needs an entry here and a branch for its key in the click
// handling.
struct Card {
    // Serves as the ImGui id of the card and as the name the click handling compares, so it has to
    // be unique. A key without a branch there gives a card that lights up but does nothing.
    const char* key;
    int icon;
    const char* title;
    const char* subtitle;
    // The accent as 0xRRGGBB without alpha; the icon, its tile, the border and the hover tint
    // derive from it with their own strengths.
    uint32_t colour;
    const char* pending;  // null: the card works
};

// Cards whose operation has not joined the program yet carry a pending note: greyed, no click.
const Card kCards[] = {
    {"new", IconAdd, "Nuevo proyecto", "Crea la carpeta del proyecto y empieza a producir", 0x8965FF,
     nullptr},
    {"open", IconFolder, "Abrir proyecto", "Abre un archivo .tavro", 0x339DFF, nullptr},
    {"import", IconAudioDocument, "Importar audio", "Instrumental, voces o stems (WAV, FLAC, MP3)", 0x3DDA92,
     nullptr},
    {"rec", IconMicrophone, "Grabar mi voz", "Pista armada, metronomo, monitorizacion y tomas", 0xFF455D,
     nullptr},
    {"train", IconAssistant, "Entrenar mi voz", "Voice Lab: dataset, entrenamiento y validacion", 0xA88AFF,
     nullptr},
    {"conv", IconDuplicate, "Convertir una voz", "Voice Lab: tu toma con otro modelo de voz autorizado",
     0x34D7EF, nullptr},
    {"split", IconSplit, "Separar una cancion", "Voz, bateria, bajo y otros", 0xF5BB4B, nullptr},
    {"auto", IconMix, "Producir automaticamente", "TAVRO PRODUCER: mezcla y mastering", 0xF28C38, nullptr},
};

// Short form for the draw-list calls below: a packed RGB colour plus a separate opacity, opaque
// unless told otherwise.
ImU32 u32(uint32_t rgb, float a = 1.0f) { return colorU32(rgb, a); }

}  // namespace

// Draws one line of the status panel, the label dimmed and the value in a colour that carries its
// state. The values start at a fixed scaled column, so they line up whatever the label's length,
// as long as it is shorter than the column.
void App::drawStatusRow(float scale, const char* label, const std::string& value, uint32_t colour) {
    ImGui::TextDisabled("%s", label);
    ImGui::SameLine(140.0f * scale);
    const auto c = colorVec4(colour, 1.0f);
    // A long value (a folder path) wraps inside the panel instead of being cut at its edge.
    ImGui::PushTextWrapPos(0.0f);
    // The value goes through "%s" because device names and paths are free text, and a percent sign
    // in them must not be taken as a format.
    ImGui::TextColored(ImVec4(c[0], c[1], c[2], c[3]), "%s", value.c_str());
    ImGui::PopTextWrapPos();
}

// Draws the whole home screen for one frame as a single window over the work area. Positions are
// computed from homeLayout rather than left to ImGui's flow, so the cards, the two panels and the
// hint share the same left edge and width.
void App::drawHome() {
    const float s = uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    const auto bg = colorVec4(0x0B0D12, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bg[0], bg[1], bg[2], bg[3]));
    // NoBringToFrontOnFocus keeps this full-size window behind floating ones when it is clicked.
    // NoScrollbar only hides the bar: content taller than the window can still be scrolled with
    // the wheel.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoMove;
    const bool shown = ImGui::Begin("##home", nullptr, flags);
    // Begin has already used the background colour, so it is popped at once, before the early
    // return, and the colour stack is balanced on both paths.
    ImGui::PopStyleColor();
    if (!shown) {
        // ImGui wants End after every Begin, also when Begin returned false.
        ImGui::End();
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 wp = ImGui::GetWindowPos();
    const float w = ImGui::GetWindowWidth(), wh = ImGui::GetWindowHeight();
    // The glow covers the top 55% of the window. Both lower corners have the window's own
    // background colour, so no edge shows where it ends; changing one of the two colours means
    // changing the other.
    dl->AddRectFilledMultiColor(wp, ImVec2(wp.x + w, wp.y + wh * 0.55f), u32(0x15112A), u32(0x0E1424),
                                u32(0x0B0D12), u32(0x0B0D12));

    const HomeLayout L = homeLayout(w, s);
    const float W = L.contentWidth;
    // Centres the content column: a window 1400 wide with a content width of 1000 starts at 200.
    const float x0 = (w - W) / 2.0f;
    ImGui::SetCursorPos(ImVec2(x0, L.topMargin));
    const float wrapAt = x0 + W;

    // Header.
    if (uiFonts().title) ImGui::PushFont(uiFonts().title);
    ImGui::TextUnformatted("TAVRO STUDIO AI");
    if (uiFonts().title) ImGui::PopFont();
    // Each new line starts at the window's left padding, so the column's x has to be set again
    // before every line of the header.
    ImGui::SetCursorPosX(x0);
    ImGui::TextColored(ImVec4(0xA8 / 255.0f, 0x8A / 255.0f, 1.0f, 1.0f), "Tu estudio. Tu voz. Tu sonido.");
    ImGui::SetCursorPosX(x0);
    ImGui::PushTextWrapPos(wrapAt);
    ImGui::TextDisabled(
        "Version 1.0.0  -  Un estudio de QUENDARIS.  Lo que aun no esta disponible aparece "
        "marcado como pendiente.");
    ImGui::PopTextWrapPos();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 18.0f * s);

    // Cards.
    const int c = L.columns;
    const float gap = 12.0f * s, ch = 62.0f * s;
    // The card width covers one or two columns only: with W = 1012 and a gap of 12, two cards of
    // 500 fit exactly. A layout with three columns would run past W unless this formula changes.
    const float cw = c == 1 ? W : (W - gap) / 2.0f;
    const ImVec2 origin(x0, ImGui::GetCursorPosY());
    const int count = int(sizeof kCards / sizeof kCards[0]);
    // Division rounded up, so an incomplete last row still counts: eight cards make 4 rows in two
    // columns and 8 rows in one.
    const int rows = (count + c - 1) / c;
    for (int i = 0; i < count; ++i) {
        const Card& k = kCards[i];
        // Cards fill row by row. In two columns, card 5 goes to column 1 of row 2, both counted
        // from 0.
        const ImVec2 pos(origin.x + float(i % c) * (cw + gap), origin.y + float(i / c) * (ch + gap));
        ImGui::SetCursorPos(pos);
        ImGui::PushID(k.key);
        // The button supplies only the hit area and the click; everything visible is painted over
        // its rectangle through the draw list.
        const bool clicked = ImGui::InvisibleButton("##card", ImVec2(cw, ch));
        // A pending card never counts as hovered, so it gets neither the tint nor the coloured
        // border.
        const bool hovered = ImGui::IsItemHovered() && !k.pending;
        ImGui::PopID();
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const bool pending = k.pending != nullptr;
        const uint32_t fill = pending ? 0x171B24 : hovered ? mixColor(0x1D2330, k.colour, 0.12f) : 0x1D2330;
        dl->AddRectFilled(a, b, u32(fill), 6.0f);
        dl->AddRect(a, b, hovered ? u32(k.colour, 0.9f) : u32(0x2A3140), 6.0f, 0, 1.0f);
        // The icon tile is inset by a fifth of the card's height, leaving a square of three
        // fifths. The texts start one card height from the left, which leaves the same inset on
        // both sides of the tile: at 62 high, 12.4 + 37.2 + 12.4.
        const float o = 0.2f * ch, side = ch - 2.0f * o;
        const ImVec2 t0(a.x + o, a.y + o), t1(a.x + o + side, a.y + o + side);
        dl->AddRectFilled(t0, t1, pending ? u32(0x2A3140, 0.5f) : u32(k.colour, 0.18f), 6.0f);
        drawIcon(dl, k.icon, ImVec2((t0.x + t1.x) * 0.5f, (t0.y + t1.y) * 0.5f), 0.55f * side,
                 pending ? u32(0x626B7C) : u32(k.colour));
        // Chosen once with its fallback, because its size also decides how far below the title the
        // subtitle starts.
        ImFont* bold = uiFonts().bold ? uiFonts().bold : ImGui::GetFont();
        dl->AddText(bold, bold->FontSize, ImVec2(a.x + ch, a.y + o), pending ? u32(0x626B7C) : u32(0xF3F5FA),
                    k.title);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(a.x + ch, a.y + o + bold->FontSize + 4.0f),
                    u32(0x9CA5B8), k.subtitle);
        if (pending) {
            // Measured first, so that the note can be aligned to the card's right edge.
            const ImVec2 ts = ImGui::CalcTextSize(k.pending);
            dl->AddText(ImVec2(b.x - ts.x - 8.0f * s, a.y + 6.0f * s), u32(0xF5BB4B, 0.85f), k.pending);
        }
        // The invisible button reports clicks on pending cards too, hence the test in every
        // branch. The key is wrapped in std::string so that the text is compared and not the
        // pointers.
        if (clicked && !pending && std::string(k.key) == "new") windows.newProject.open = true;
        if (clicked && !pending && std::string(k.key) == "open") openProjectDialog();
        // The untitled project comes first, so a cancelled dialog still leaves one open.
        if (clicked && !pending && std::string(k.key) == "import") {
            newUntitledProject();
            requestImportDialog();
        }
        if (clicked && !pending && std::string(k.key) == "rec") startVoiceRecording();
        if (clicked && !pending && std::string(k.key) == "auto") produceFromHome();
        if (clicked && !pending && std::string(k.key) == "train") openVoiceTraining();
        if (clicked && !pending && std::string(k.key) == "conv") {
            // An untitled project is created only if none is open, so an open one is not replaced.
            // The workspace is left as a request in pendingWorkspace instead of being switched in
            // the middle of this drawing.
            if (!projectOpen) newUntitledProject();
            pendingWorkspace = "Voice Lab";
            toast("Voice Lab: instala el motor, elige un modelo y selecciona el clip de voz", 0x34D7EF, 8.0);
        }
        // The card itself separates nothing: it brings the song in through the import dialog, and
        // the message tells the user where to go on from there.
        if (clicked && !pending && std::string(k.key) == "split") {
            if (!projectOpen) newUntitledProject();
            requestImportDialog();
            toast("Importa la cancion y despues haz clic derecho en su clip > Separar pistas", 0xF5BB4B, 10.0);
        }
    }

    // Recent projects.
    const float listTop = origin.y + float(rows) * (ch + gap) + 10.0f * s;
    // In two columns each panel is as wide as a card, so the panels continue the card columns.
    // Their top is computed from the number of rows: at s = 1, four rows put it 4 * 74 + 10 = 306
    // below the first card.
    const float panelW = c == 2 ? cw : W;
    ImGui::SetCursorPos(ImVec2(x0, listTop));
    // A copy, not a reference, so the path survives changes to the recent list. Staying empty
    // means nothing was picked in this frame.
    std::string chosenRecent;
    if (ImGui::BeginChild("##recent", ImVec2(panelW, 230.0f * s), true)) {
        if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
        ImGui::TextUnformatted("Proyectos recientes");
        if (uiFonts().bold) ImGui::PopFont();
        ImGui::Separator();
        if (settings.recentProjects.empty()) ImGui::TextDisabled("Todavia no hay proyectos recientes.");
        // Shows the first twelve entries at most, in the order the settings hold them.
        const size_t n = std::min<size_t>(settings.recentProjects.size(), 12);
        for (size_t i = 0; i < n; ++i) {
            const std::string& path = settings.recentProjects[i];
            const RecentRow row = recentRow(path);
            // The full path is the id, so two projects with the same label in different folders
            // remain separate rows.
            ImGui::PushID(path.c_str());
            // A missing file is marked and cannot be clicked.
            if (ImGui::Selectable(row.label.c_str(), false,
                                  row.exists ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled,
                                  ImVec2(ImGui::CalcTextSize(row.label.c_str()).x, 0.0f)))
                chosenRecent = path;  // opened after the list: openProject reorders it
            // Allowed on disabled rows as well, so the full path of a missing project can still be
            // read.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", path.c_str());
            ImGui::PopID();
            // This works because the entry above was given the width of its label; by default a
            // Selectable takes the whole line and would leave no room for the folder.
            ImGui::SameLine();
            ImGui::PushTextWrapPos(0.0f);  // a deep folder wraps inside the panel
            ImGui::TextDisabled("%s", row.where.c_str());
            ImGui::PopTextWrapPos();
        }
    }
    // Called outside the if, since ImGui requires EndChild whatever BeginChild returned.
    ImGui::EndChild();
    if (!chosenRecent.empty()) {
        // Unsaved changes block the switch only while a project is open; the click then leads to a
        // message and nothing is opened.
        if (dirty && projectOpen)
            toast("Guarda el proyecto actual antes de abrir otro", toast_colour::kWarning, 6.0);
        else
            openProject(chosenRecent);
    }

    // System status.
    if (c == 2)
        ImGui::SetCursorPos(ImVec2(x0 + cw + gap, listTop));
    else
        ImGui::SetCursorPos(ImVec2(x0, listTop + 230.0f * s + gap));
    // In two columns this panel stands beside the recent projects; in one it goes below them, past
    // their height of 230 scaled pixels plus a gap.
    if (ImGui::BeginChild("##status", ImVec2(panelW, 230.0f * s), true)) {
        if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
        ImGui::TextUnformatted("Estado del sistema");
        if (uiFonts().bold) ImGui::PopFont();
        ImGui::Separator();
        // Taken once, so all the audio rows below describe the same moment.
        const AudioStatus st = engine.status();
        if (!st.open)
            drawStatusRow(s, "Motor de audio", "Detenido", 0xFF455D);
        else if (st.silent)
            drawStatusRow(s, "Motor de audio", "Activo sin hardware (silencioso)", 0xF5BB4B);
        else
            drawStatusRow(s, "Motor de audio", "Activo - " + st.backend, 0x3DDA92);
        // Without an open engine the device shows as a dash and the format row is left out, since
        // both describe an open stream.
        drawStatusRow(s, "Salida", st.open ? st.device : std::string("-"), 0xF3F5FA);
        if (st.open) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%d Hz, bufer %d (%.1f ms estimado)", int(st.sampleRate),
                          int(st.periodFrames), st.outputLatencyMs);
            drawStatusRow(s, "Formato", buf, 0x9CA5B8);
        }
        // Three cases: an input that is running shows its device; one that is enabled but not
        // running shows the reason, or a general text if there is none; otherwise it is reported
        // as off.
        if (st.inputActive)
            drawStatusRow(s, "Entrada", st.inputDevice, 0x3DDA92);
        else if (settings.inputEnabled)
            drawStatusRow(s, "Entrada", st.inputError.empty() ? std::string("No disponible") : st.inputError,
                          0xF5BB4B);
        else
            drawStatusRow(s, "Entrada", "Desactivada (se activa al grabar)", 0x9CA5B8);
        drawStatusRow(s, "GPU (interfaz)", glRenderer.empty() ? std::string("-") : glRenderer, 0x9CA5B8);
        const fs::path models = defaultProjectsDir() / "Modelos de voz";
        drawStatusRow(s, "Modelos de voz",
                      std::to_string(countVoiceModels(models)) + " en " + pathToUtf8(models), 0x9CA5B8);
        // Free space is asked for a folder derived from the configured projects path. A
        // filesystem_error from that path is caught here, so it cannot leave this function between
        // BeginChild and EndChild; the lookup then starts from an empty path.
        fs::path where;
        try {
            where = nearestExistingFolder(utf8ToPath(settings.projectsDir));
        } catch (const fs::filesystem_error&) {
            where = nearestExistingFolder(fs::path());
        }
        drawStatusRow(s, "Espacio libre", formatBytes(freeDiskBytes(where)), 0x9CA5B8);
    }
    ImGui::EndChild();

    // Hint.
    ImGui::SetCursorPosX(x0);
    // Vertical space only. The line after it starts at the left padding again, so x is set once
    // more for the hint.
    ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
    ImGui::SetCursorPosX(x0);
    ImGui::PushTextWrapPos(wrapAt);
    // The single-column layout gets the touch gestures; the wider one gets the hint about dropping
    // files and the keyboard shortcut.
    ImGui::TextDisabled("%s", c == 1
                                  ? "Con dos dedos: desliza para moverte y pellizca para acercar la playlist."
                                  : "Arrastra archivos de audio a esta ventana para crear un proyecto con "
                                    "ellos.   Ctrl+K: comandos.");
    ImGui::PopTextWrapPos();
    // Leaves an empty margin at the end of the scrollable content, so the hint does not touch the
    // window's lower edge.
    ImGui::Dummy(ImVec2(0.0f, 20.0f * s));
    // Ends the home window before the monitor is drawn, so the monitor is not placed inside it.
    ImGui::End();

    // The system monitor, from the top bar or the menu, floats over the home screen.
    drawMonitor();
}

}  // namespace tavro
