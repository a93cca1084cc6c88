// The top bar: a side bar docked to the top of the main window with the project state, undo
// and redo, the transport, the metronome, tempo, metre and key, the position, the engine
// indicators and the main menu. It adapts to the window width in four classes and keeps no
// state of its own beyond the memory figure's refresh time. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/app.h"
#include "panels/shell_rules.h"
#include "foundation/file_dialogs.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "model/model_ops.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Turns a packed RGB theme colour and an alpha into the ImVec4 that the style and text calls take;
// the draw list calls below use colorU32 instead.
ImVec4 col(uint32_t rgb, float a = 1.0f) {
    const auto v = colorVec4(rgb, a);
    return ImVec4(v[0], v[1], v[2], v[3]);
}

// Refers to the item submitted last, so it has to be called straight after that item and before
// anything else is drawn. Disabled items answer too, which lets a greyed button still explain
// itself. The text goes through "%s", so a percent sign in a project or device name is printed as
// it is.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A filled dot of radius r at 5 x s right of the cursor, centred in a frame-high cell, on a
// dummy `width` wide.
void stateDot(float s, float r, float width, uint32_t colour) {
    // The position is read before the dummy is submitted, because the dummy moves the cursor. The
    // circle itself takes no room in the layout; the dummy provides that, and it is also the item
    // that a tooltip or click test after this call refers to.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + 5.0f * s + r, p.y + h * 0.5f), r,
                                                colorU32(colour, 1.0f));
    ImGui::Dummy(ImVec2(width, h));
}

}  // namespace

// Starts and ends with SameLine, so the caller draws the next item directly and it lands on the
// same row. The strip is 7 pixels wide and does not follow the interface scale; the room computed
// for the snap combo in drawTopBar counts those 7 pixels and the spacing on both sides.
void App::drawTopBarSeparator() {
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x + 3.0f, p.y + 3.0f), ImVec2(p.x + 3.0f, p.y + h - 3.0f),
                                        colorU32(ThemeColor::Border, 1.0f), 1.0f);
    ImGui::Dummy(ImVec2(7.0f, h));
    ImGui::SameLine();
}

// Serves both the bar and the stacked tempo submenu. The caption and the width of 108 x s are
// counted again in drawTopBar when it decides whether the combo fits, so a change to either has to
// be made in both places.
void App::drawSnapCombo() {
    const float s = uiScaleFactor();
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("Ajuste");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(108.0f * s);
    if (ImGui::BeginCombo("##snap", snapModeName(snapMode))) {
        // Modes run from 0 to 9 inclusive, the same range as the snap submenu of the main menu; a
        // new mode has to extend both loops and have a name in snapModeName.
        for (int mode = 0; mode <= 9; ++mode)
            if (ImGui::Selectable(snapModeName(mode), mode == snapMode)) snapMode = mode;
        ImGui::EndCombo();
    }
    tooltip("Ajuste a cuadricula (manten Alt para moverte libremente)");
}

// One set of widgets for two layouts. Inline, in the bar, the captions are left out and SameLine
// joins the widgets; stacked, in the narrow menu, each has its caption above and the snap combo
// follows. The values are read again from the project in every frame, so an undo shows here
// without further work.
void App::drawTempoWidgets(bool stacked) {
    const float s = uiScaleFactor();
    if (stacked) ImGui::PushItemWidth(150.0f * s);
    auto label = [&](const char* text) {
        if (stacked) ImGui::TextDisabled("%s", text);
    };
    // The width holds for the next item alone, so it is set just before each widget and after its
    // caption.
    auto width = [&](float inlineWidth) { ImGui::SetNextItemWidth((stacked ? 170.0f : inlineWidth) * s); };

    label("Tempo");
    width(70.0f);
    // The widget edits a local copy, and the project is reached only through tempoDragChange. The
    // speed of 0.05 per pixel makes a drag of 100 pixels move the tempo by about 5 BPM.
    double bpm = project.bpm;
    // The fonts may be null. Push and pop test the same pointer, which keeps ImGui's font stack
    // balanced; the other font changes in this file follow the same pattern.
    if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
    const double lo = 20.0, hi = 999.0;
    if (ImGui::DragScalar("##bpm", ImGuiDataType_Double, &bpm, 0.05f, &lo, &hi, "%.2f BPM"))
        tempoDragChange(bpm);
    if (uiFonts().mono) ImGui::PopFont();
    // True in the frame where the widget stops being active, whether or not the value changed, so
    // tempoDragEnd also runs after a click that moved nothing. It closes the run of
    // tempoDragChange calls that one drag makes over many frames.
    if (ImGui::IsItemDeactivated()) tempoDragEnd();
    tooltip("Tempo del proyecto (arrastra o doble clic para escribir)");
    if (!stacked) ImGui::SameLine();

    label("Compas");
    width(54.0f);
    const auto& metres = metreItems();
    // The result indexes the list directly, so metreIndex has to return a valid entry for whatever
    // metre the project holds. The same goes for keyIndex and the key list below.
    const int mi = metreIndex(project.timeSigNum, project.timeSigDen);
    if (ImGui::BeginCombo("##ts", metres[size_t(mi)].text)) {
        for (size_t i = 0; i < metres.size(); ++i) {
            if (ImGui::Selectable(metres[i].text, int(i) == mi)) {
                // Numerator and denominator change inside one edit, so a single step covers both
                // and no half-changed metre such as 6/4 on the way from 3/4 to 6/8 is left between
                // two edits.
                edit("Compas", [&](Project&) {
                    project.timeSigNum = metres[i].num;
                    project.timeSigDen = metres[i].den;
                    return true;
                });
            }
        }
        ImGui::EndCombo();
    }
    tooltip("Compas");
    if (!stacked) ImGui::SameLine();

    label("Tonalidad");
    width(64.0f);
    const auto& keys = keyItems();
    const int ki = keyIndex(project.key);
    if (ImGui::BeginCombo("##key", keys[size_t(ki)])) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (ImGui::Selectable(keys[i], int(i) == ki)) {
                edit("Tonalidad", [&](Project&) {
                    // The first entry is stored as an empty key and the others as their own text,
                    // so this combo never writes the first entry's caption into the project.
                    project.key = i == 0 ? std::string() : std::string(keys[i]);
                    return true;
                });
            }
        }
        ImGui::EndCombo();
    }
    tooltip("Tonalidad declarada (la deteccion automatica llegara con el analisis de audio)");
    if (stacked) {
        drawSnapCombo();
        ImGui::PopItemWidth();
    }
}

// Draws the row from left to right, then places the right group from widths computed in advance. A
// click runs its operation at once, in the middle of the drawing, so the parts drawn later in the
// same frame already see the changed project, settings or window flags.
void App::drawTopBar() {
    const float s = uiScaleFactor();
    ImGuiViewport* vp = ImGui::GetMainViewport();
    const float W = vp->Size.x;
    const TopBarClass cls = topBarClass(W, s);
    const TopBarShows show = topBarShows(cls);
    // The narrow layout is recognised by its state dot, not by the class value. Everything that
    // depends on it follows this one flag: the missing title, undo, redo and metronome in the bar,
    // and the extra entries in the main menu.
    const bool narrow = show.stateDot;
    const bool wide = cls == TopBarClass::Wide;

    // Begin reads the background and the padding, so both are pushed before it and popped right
    // after it. Popping at once keeps them away from the popups opened inside the bar, and doing
    // so before the early return balances the stacks on both paths.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(ThemeColor::DeepBg));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * s, 6.0f * s));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // The side bar also takes its strip out of the viewport's work area, so windows laid out in
    // that area start below it. The height of 44 x s is used again to centre the row.
    const bool shown = ImGui::BeginViewportSideBar("##TopBar", vp, ImGuiDir_Up, 44.0f * s, flags);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // ImGui wants an End for every Begin, even one that returned false, hence the call before
    // leaving.
    if (!shown) {
        ImGui::End();
        return;
    }

    // The side of an icon button, slightly more than a frame. The row is centred with it: at s = 1
    // and a frame height of 20, g is 22 and the row starts at (44 - 22) / 2 = 11.
    const float g = ImGui::GetFrameHeight() + 2.0f * s;
    ImGui::SetCursorPosY((44.0f * s - g) / 2.0f);
    // The right group's reserved width and where it starts when the row leaves room for it.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float sp = style.ItemSpacing.x;
    float R = 0.0f;
    // With a count of buttons, each takes its width and one spacing: 3 buttons with a spacing of 8
    // and g = 22 need 90. The middle case is the engine dot's 12 x s plus five icon buttons: 12 +
    // 8 + 5 x 30 = 170. The wide case is a flat figure that follows neither the font nor the
    // spacing. A button added to the right group needs its room added here, or the group starts
    // too far to the right.
    if (show.reservedButtons > 0)
        R = (sp + g) * float(show.reservedButtons);
    else if (!wide)
        R = 12.0f * s + sp + 5.0f * (sp + g);
    else
        R = 395.0f * s;
    const float rightGroupStart = ImGui::GetWindowWidth() - style.WindowPadding.x - R;
    // Item rectangles are in screen coordinates, while rightGroupStart and SetCursorPosX are
    // relative to the window; subtracting the window's position makes them comparable. It reads
    // the last item, so its result changes with each item drawn.
    auto lastItemRight = [] { return ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x; };
    // Starting as true in the narrow class keeps the separate snap submenu out of its main menu,
    // where the combo already appears. In the other classes it becomes true only once the combo is
    // found to fit after the position box.
    bool snapInBar = narrow;  // narrow: the snap combo is in the menu's tempo submenu
    float titleEnd = 0.0f;    // window x where the title's room ends, once drawn
    const float h = ImGui::GetFrameHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // 1. Logo.
    {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The diamond reaches r from its centre in each direction, so it spans 92% of the frame
        // height: 18.4 pixels of 20. The points of the line inside it are fractions of r and scale
        // along.
        const float cx = p.x + h * 0.5f, cy = p.y + h * 0.5f, r = 0.46f * h;
        dl->AddQuadFilled(ImVec2(cx, cy - r), ImVec2(cx + r, cy), ImVec2(cx, cy + r), ImVec2(cx - r, cy),
                          colorU32(ThemeColor::Accent, 1.0f));
        const ImVec2 line[] = {ImVec2(cx - 0.5f * r, cy + 0.05f * r), ImVec2(cx - 0.2f * r, cy - 0.35f * r),
                               ImVec2(cx + 0.05f * r, cy + 0.35f * r), ImVec2(cx + 0.3f * r, cy - 0.2f * r),
                               ImVec2(cx + 0.5f * r, cy + 0.05f * r)};
        // The line never gets thinner than 1.5 pixels: at s = 0.8 the product would be 1.44.
        dl->AddPolyline(line, 5, colorU32(ThemeColor::Text, 1.0f), ImDrawFlags_None,
                        std::max(1.5f, 1.8f * s));
        // Draw list calls take no room, so this reserves the square the logo was drawn in and lets
        // the next SameLine continue from its right edge.
        ImGui::Dummy(ImVec2(h, h));
    }
    // 2. Brand.
    if (show.brand) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
        ImGui::TextUnformatted("TAVRO");
        if (uiFonts().bold) ImGui::PopFont();
    }
    drawTopBarSeparator();

    // 3. Project state.
    const bool open = projectOpen;
    if (narrow) {
        // The missing project is tested first, so the dirty flag matters only when one is open.
        // The tooltip below uses the same order and has to stay in step with the colour.
        const uint32_t c = !open ? ThemeColor::Muted : dirty ? ThemeColor::Warning : ThemeColor::Success;
        stateDot(s, 4.0f * s, 10.0f * s, c);
        tooltip(!open ? "Sin proyecto" : dirty ? "Cambios sin guardar" : "Guardado");
        drawTopBarSeparator();
    } else {
        ImGui::AlignTextToFramePadding();
        if (open) {
            // The state's text changes with the first edit and with every save; the room of the
            // longest one is kept at every width that shows it, so the buttons after it stay in
            // place and a click aimed at one of them never lands on its neighbour. Where the
            // row has no room for the whole title (a medium window just above the narrow
            // class, a long title) the title is cut with "..." and shown whole in its tooltip,
            // so the right group stays on screen; the room the rest of the row takes is the
            // last frame's (it does not depend on the title).
            const float stateRoom = ImGui::CalcTextSize("cambios sin guardar").x;
            const float nameW = ImGui::CalcTextSize(project.name.c_str()).x;
            float nameRoom = nameW;
            // While the stored width is 0 nothing has been measured yet and the name is drawn
            // whole; the measurement after the position box serves the next frame. Example at s =
            // 1: the group starts at 900, the cursor is at 100, the row after the title took 500,
            // the spacing is 8 and the state's room 130, which leaves 900 - 14 - 100 - 500 - 8 -
            // 130 = 148. A name 200 wide is cut to 148.
            if (windows.topBar.rowAfterTitle > 0.0f)
                nameRoom = std::min(nameW, rightGroupStart - 14.0f * s - ImGui::GetCursorPosX() -
                                               windows.topBar.rowAfterTitle - sp - stateRoom);
            // The room can come out small or even negative. A long name needs at least 24 x s to
            // be worth drawing, while a name shorter than that needs only its own width: with 18
            // pixels of room at s = 1 a 15 pixel name is shown and a 200 pixel one is not.
            const bool nameShown = nameRoom >= std::min(nameW, 24.0f * s);  // else only in the tooltip
            if (nameRoom >= nameW) {
                ImGui::TextUnformatted(project.name.c_str());
            } else if (nameShown) {
                // RenderTextEllipsis draws at absolute positions and creates no item, so the dummy
                // takes the room and carries the tooltip. The frame padding is added by hand to
                // put the text on the same baseline as the state text beside it.
                const ImVec2 p = ImGui::GetCursorScreenPos();
                const float textY = p.y + style.FramePadding.y;
                ImGui::Dummy(ImVec2(nameRoom, h));
                ImGui::RenderTextEllipsis(dl, ImVec2(p.x, textY), ImVec2(p.x + nameRoom, p.y + h), p.x + nameRoom,
                                          p.x + nameRoom, project.name.c_str(), nullptr, nullptr);
                tooltip(project.name.c_str());
            }
            // With the name left out nothing has been submitted since the separator, so the cursor
            // already stands where the state text belongs.
            if (nameShown) ImGui::SameLine();
            const float stateX = ImGui::GetCursorPosX();
            // A project without a path has never been given a file, so its text is the shorter
            // "sin guardar"; the reserved room is that of the longest of the three texts.
            if (dirty)
                ImGui::TextColored(col(ThemeColor::Warning),
                                   projectPath.empty() ? "sin guardar" : "cambios sin guardar");
            else
                ImGui::TextColored(col(ThemeColor::Success), "guardado");
            // The state text offers the full name too, which is the only way to read it when the
            // name was left out. The call has to come before the dummy below, which becomes the
            // last item.
            if (nameRoom < nameW) tooltip(project.name.c_str());
            // Jumps to the end of the reserved room whatever the text's own width. The empty dummy
            // turns that place into the end of the last item; without it the separator's SameLine
            // would go back to the end of the text and the buttons would shift when the state
            // changes.
            ImGui::SameLine(stateX + stateRoom, 0.0f);
            ImGui::Dummy(ImVec2(0.0f, 0.0f));
            titleEnd = stateX + stateRoom;
        } else {
            ImGui::TextDisabled("Sin proyecto");
        }
        drawTopBarSeparator();
        const std::string u = history.undoLabel(), r = history.redoLabel();
        // With the label "Compas" the tooltip reads "Deshacer: Compas  (Ctrl+Z)"; with no label
        // the bare word is shown.
        const std::string ut = u.empty() ? "Deshacer" : "Deshacer: " + u + "  (Ctrl+Z)";
        const std::string rt = r.empty() ? "Rehacer" : "Rehacer: " + r + "  (Ctrl+Y)";
        if (iconButton("undo", IconUndo, g, false, !open || history.undoStack.empty(), ut.c_str(),
                       ThemeColor::Accent))
            undo();
        ImGui::SameLine();
        if (iconButton("redo", IconRedo, g, false, !open || history.redoStack.empty(), rt.c_str(),
                       ThemeColor::Accent))
            redo();
        drawTopBarSeparator();
    }

    // 4. Transport through the transport operations; record through the recording ones.
    if (iconButton("start", IconToStart, g, false, !open, "Ir al inicio (Inicio)", ThemeColor::Accent))
        seek(0);
    if (show.back) {
        ImGui::SameLine();
        // The target is computed only on a click, from the playhead at that moment and the
        // project's sample rate, tempo and metre.
        if (iconButton("back", IconBack, g, false, !open, "Retroceder un compas", ThemeColor::Accent))
            seek(backTarget(engine.published.playhead.load(), project.sampleRate, project.bpm,
                            project.timeSigNum, project.timeSigDen));
    }
    // This is the requested state, read once, so the icon, the tooltip and the choice between
    // pause() and play() agree with each other even if the request changes during the frame.
    const bool playing = engine.requests.play.load() != 0;
    ImGui::SameLine();
    if (iconButton("play", playing ? IconPause : IconPlay, g, playing, !open,
                   playing ? "Pausa" : "Reproducir (Espacio)", ThemeColor::Success)) {
        if (playing)
            pause();
        else
            play();
    }
    ImGui::SameLine();
    if (iconButton("stop", IconStop, g, false, !open, "Detener (vuelve a donde empezo; otra vez: al inicio)",
                   ThemeColor::Accent))
        stop();
    ImGui::SameLine();
    {
        // Lit during the second half of each second while recording, so it blinks at 1 Hz.
        const bool rec = recording.active;
        // Example: at 12.3 seconds the remainder is 0.3 and the button is dark, at 12.7 it is lit.
        const bool lit = rec && std::fmod(ImGui::GetTime(), 1.0) >= 0.5;
        const char* tip = engine.published.countingIn.load() ? "Cuenta previa..."
                          : rec                              ? "Detener la grabacion (Ctrl+R)"
                                : "Grabar en la pista armada (Ctrl+R). Sin pista armada: en la seleccionada.";
        // Only the latency test greys this button. Unlike its neighbours it stays enabled without
        // a project, so toggleRecording() has to cope with that case.
        if (iconButton("rec", IconRecord, g, lit, latencyTest.running, tip, ThemeColor::Error))
            toggleRecording();
    }
    if (show.loop) {
        ImGui::SameLine();
        if (iconButton("loop", IconLoop, g, open && project.loopEnabled, !open, "Loop (L)", ThemeColor::Info))
            toggleLoop();
    }

    // 5. Time, metronome, tempo and position.
    const double rate = project.sampleRate > 0 ? double(project.sampleRate) : 48000.0;
    // The playhead counts samples: 72000 at 48000 per second is 1.5 seconds. The fallback rate
    // above keeps the division valid when the project's rate is zero or negative.
    const std::string time = formatTime(double(engine.published.playhead.load()) / rate);
    if (narrow) {
        drawTopBarSeparator();
        if (open) {
            ImGui::AlignTextToFramePadding();
            if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
            ImGui::TextColored(col(playing ? ThemeColor::Success : ThemeColor::Text), "%s", time.c_str());
            if (uiFonts().mono) ImGui::PopFont();
            tooltip(formatBarBeat(engine.published.playhead.load()).c_str());
        }
    } else {
        ImGui::SameLine();
        // Enabled without a project, since the metronome belongs to the settings and not to the
        // project. A click writes the settings out at once.
        if (iconButton("metro", IconMetronome, g, settings.metronome, false,
                       "Metronomo (clic derecho o pulsacion larga: volumen y cuenta previa)",
                       ThemeColor::Info)) {
            settings.metronome = !settings.metronome;
            std::string error;
            settings.save(error);
        }
        // Tests the metronome button, so it has to stay directly after it. The popup is then
        // submitted in every frame; BeginPopup returns false while it is closed, and EndPopup
        // belongs only to a true result.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##metropop");
        if (ImGui::BeginPopup("##metropop")) {
            ImGui::Checkbox("Metronomo al reproducir y grabar", &settings.metronome);
            ImGui::SetNextItemWidth(180.0f * s);
            ImGui::SliderFloat("Volumen", &settings.metronomeGainDb, -40.0f, 6.0f, "%.0f dB");
            ImGui::TextUnformatted("Cuenta previa al grabar");
            // The button is marked by comparing the stored value, so a count other than 0, 1 or 2
            // leaves all three unmarked.
            if (ImGui::RadioButton("Ninguna", settings.countInBars == 0)) settings.countInBars = 0;
            ImGui::SameLine();
            if (ImGui::RadioButton("1 compas", settings.countInBars == 1)) settings.countInBars = 1;
            ImGui::SameLine();
            if (ImGui::RadioButton("2", settings.countInBars == 2)) settings.countInBars = 2;
            if (ImGui::Button("Audio y grabacion...")) {
                windows.audioSettings.show = true;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
        drawTopBarSeparator();
        if (open) {
            drawTempoWidgets(false);
            drawTopBarSeparator();
            // Position display: the time, then the bar, beat and thousandths.
            ImFont* big = uiFonts().monoLarge ? uiFonts().monoLarge : ImGui::GetFont();
            // Falling back to the current font gives the measuring and the drawing below a valid
            // pointer. Both name their font explicitly, so nothing is pushed here.
            ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
            // Sized for "00:00.000" and "000.0.000"; a position past 99 minutes (or bar 999), which
            // a seek can reach, widens the box instead of running the two texts into each other.
            const std::string barBeat = formatBarBeat(engine.published.playhead.load());
            const float A = std::max(big->CalcTextSizeA(big->FontSize, FLT_MAX, 0.0f, "00:00.000").x,
                                     big->CalcTextSizeA(big->FontSize, FLT_MAX, 0.0f, time.c_str()).x);
            const float B = std::max(mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0.0f, "000.0.000").x,
                                     mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0.0f, barBeat.c_str()).x);
            const ImVec2 p = ImGui::GetCursorScreenPos();
            // The 34 x s are 10 at the left, 14 between the two texts and 10 at the right, which
            // is why the second text starts at A + 24 x s. These numbers have to change together.
            const ImVec2 q(p.x + A + B + 34.0f * s, p.y + g);
            dl->AddRectFilled(p, q, colorU32(0x07080C, 1.0f), 4.0f);
            dl->AddRect(p, q, colorU32(ThemeColor::Border, 1.0f), 4.0f, 0, 1.0f);
            dl->AddText(big, big->FontSize, ImVec2(p.x + 10.0f * s, p.y + (g - big->FontSize) * 0.5f),
                        colorU32(playing ? ThemeColor::Success : ThemeColor::Text, 1.0f), time.c_str());
            dl->AddText(mono, mono->FontSize, ImVec2(p.x + A + 24.0f * s, p.y + (g - mono->FontSize) * 0.5f),
                        colorU32(ThemeColor::AccentLight, 1.0f), barBeat.c_str());
            // The box's item is named by what it shows (its id stays "###pos").
            ImGui::InvisibleButton((time + " " + barBeat + "###pos").c_str(), ImVec2(q.x - p.x, g));
            tooltip("Posicion: tiempo (min:seg.ms) y musical (compas.tiempo.milesimas)");
            // Spans from the end of the title's room to the end of the position box. The snap
            // combo is left out because it gives way before the title does. If a width that
            // depends on the title got into this figure, the cut would feed back into itself and
            // could change from frame to frame.
            if (titleEnd > 0.0f) windows.topBar.rowAfterTitle = lastItemRight() - titleEnd;
            // The snap combo only where it leaves the right group on screen (a medium window
            // just above the narrow class has no room for it); else the main menu offers it.
            const float snapWidth = 7.0f + 2.0f * sp + ImGui::CalcTextSize("Ajuste").x + sp + 108.0f * s;
            // The width adds up what drawTopBarSeparator and drawSnapCombo will take. Example at s
            // = 1 with a spacing of 8 and a caption 40 wide: 7 + 16 + 40 + 8 + 108 = 179. A box
            // ending at 700 gives 700 + 179 + 14 = 893, which fits before a group starting at 900.
            snapInBar = lastItemRight() + snapWidth + 14.0f * s <= rightGroupStart;
            if (snapInBar) {
                drawTopBarSeparator();
                drawSnapCombo();
            }
        }
    }

    // 6. Right group.
    ImGui::SameLine();
    // Normally the reserved start wins. A row that is too long pushes the group on instead of
    // running under it: with the start at 900 and the last item ending at 895, the group begins at
    // 909.
    const float rightStart = std::max(rightGroupStart, lastItemRight() + 14.0f * s);
    ImGui::SetCursorPosX(rightStart);
    // The assistant's button gives way when the row has pushed the group past its reserved
    // start so far that the whole group no longer fits (it stays in "Ventanas" and Ctrl+K):
    // the menu button must never leave the bar.
    const bool showAi = !narrow && (wide || rightStart + R <= ImGui::GetWindowWidth() - style.WindowPadding.x + 0.5f);
    // One status is taken for the whole group, so the figures, the dot and its tooltip describe
    // the same moment.
    const AudioStatus st = engine.status();
    if (show.import) {
        if (iconButton("import", IconAdd, g, false, false, "Importar audio", ThemeColor::Accent))
            requestImportDialog();
        ImGui::SameLine();
    }
    if (show.figures) {
        if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
        ImGui::AlignTextToFramePadding();
        // The load is a fraction of the available time, so 0.63 shows as 63%. Both limits are
        // exclusive: exactly 0.8 is still a warning and exactly 0.5 still muted.
        const uint32_t lc = st.loadAverage > 0.8f   ? ThemeColor::Error
                            : st.loadAverage > 0.5f ? ThemeColor::Warning
                                                    : ThemeColor::Muted;
        ImGui::TextColored(col(lc), "DSP %3.0f%%", double(st.loadAverage) * 100.0);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Carga del callback de audio respecto al tiempo disponible.\nPico: %.0f%%  "
                "Sobrecargas: %llu",
                double(st.loadPeak) * 100.0, static_cast<unsigned long long>(st.overloads));
        ImGui::SameLine();
        const double now = ImGui::GetTime();
        // Asks for the memory figure about once a second and shows the stored one in between, so
        // the query does not run in every frame.
        if (now - windows.topBar.memoryTime > 1.0) {
            windows.topBar.memory = processMemoryBytes();
            windows.topBar.memoryTime = now;
        }
        ImGui::TextColored(col(ThemeColor::Muted), "%s", formatBytes(windows.topBar.memory).c_str());
        tooltip("Memoria usada por TAVRO STUDIO AI");
        ImGui::SameLine();
        if (st.open)
            ImGui::TextColored(col(st.silent ? ThemeColor::Warning : ThemeColor::Muted), "%.1f ms",
                               st.outputLatencyMs);
        else
            ImGui::TextColored(col(ThemeColor::Error), "-- ms");
        tooltip(
            "Latencia de salida ESTIMADA a partir del bufer del controlador.\nNo es una medicion fisica "
            "de ida y vuelta.");
        if (uiFonts().mono) ImGui::PopFont();
        ImGui::SameLine();
    }
    if (show.engineDot) {
        // A closed engine is tested before a silent one, and the tooltip keeps the same order, so
        // colour and text always tell the same state.
        stateDot(s, 4.5f * s, 12.0f * s,
                 !st.open    ? ThemeColor::Error
                 : st.silent ? ThemeColor::Warning
                             : ThemeColor::Success);
        const std::string engineTip = !st.open    ? std::string("Motor de audio detenido")
                                      : st.silent ? std::string("Sin dispositivo de salida (modo silencioso)")
                                                  : "Motor activo: " + st.backend + " - " + st.device;
        tooltip(engineTip.c_str());
        // The dot is a dummy and not a button, so the click is tested on its rectangle.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) windows.audioSettings.show = true;
        ImGui::SameLine();
        if (iconButton("gpu", IconMonitor, g, windows.monitor.show, false, "Monitor del sistema",
                       ThemeColor::Accent))
            windows.monitor.show = !windows.monitor.show;
        ImGui::SameLine();
    }
    if (show.save) {
        if (iconButton("save", IconSave, g, false, !open, "Guardar (Ctrl+S)", ThemeColor::Accent))
            saveProject();
        ImGui::SameLine();
    }
    if (iconButton("export", IconExport, g, false, !open, "Exportar (Ctrl+E)", ThemeColor::Accent))
        windows.exportDialog.open = true;
    ImGui::SameLine();
    // In the classes between narrow and wide the group must end inside the padding. Unpushed, 900
    // + 170 equals the limit of 1070, and the extra half pixel keeps float rounding from hiding
    // the button; pushed to 909 it would end at 1079, so the button is dropped.
    if (showAi) {
        if (iconButton(
                "ai", IconAssistant, g, windows.producer.show, false,
                "TAVRO PRODUCER: pidelo con palabras (\"produce la cancion\", \"sube la voz 2 dB\"...). "
                "Ctrl+K: lista de comandos.",
                ThemeColor::AccentLight)) {
            windows.producer.show = !windows.producer.show;
            // Takes the new value of show, so opening the window asks for the input focus and
            // closing it withdraws the request.
            windows.producer.focusInput = windows.producer.show;
        }
        ImGui::SameLine();
    }
    // OpenPopup and BeginPopup find each other by an id that depends on the window and the id
    // stack, so both calls have to stay at the same level.
    if (iconButton("menu", IconMenu, g, false, false, "Menu", ThemeColor::Accent))
        ImGui::OpenPopup("##mainmenu");

    if (ImGui::BeginPopup("##mainmenu")) {
        // These entries replace the controls that the narrow bar lacks; the other classes have
        // them in the bar.
        if (narrow && open) {
            if (ImGui::MenuItem("Deshacer", nullptr, false, !history.undoStack.empty())) undo();
            if (ImGui::MenuItem("Rehacer", nullptr, false, !history.redoStack.empty())) redo();
            if (beginMenu("Tempo, compas y ajuste")) {
                drawTempoWidgets(true);
                endMenu();
            }
            if (ImGui::MenuItem("Loop", nullptr, project.loopEnabled)) toggleLoop();
            if (ImGui::MenuItem("Comandos de TAVRO")) windows.palette.open = true;
            ImGui::Separator();
        }
        // Reached when a wider bar had no room for the snap combo. The narrow class does not come
        // here, as its snapInBar is true from the start.
        if (open && !snapInBar) {
            if (beginMenu("Ajuste a cuadricula")) {
                for (int mode = 0; mode <= 9; ++mode)
                    if (ImGui::MenuItem(snapModeName(mode), nullptr, mode == snapMode)) snapMode = mode;
                endMenu();
            }
            ImGui::Separator();
        }
        if (open && beginMenu("Edicion de clips")) {
            // One test enables every entry that works on selected clips; pasting depends on the
            // clipboard instead. The shortcut texts in these entries are only drawn: ImGui does
            // not act on them.
            const bool sel = !currentClipSelection().empty();
            if (ImGui::MenuItem("Copiar", "Ctrl+C", false, sel)) copyClips(false);
            if (ImGui::MenuItem("Cortar", "Ctrl+X", false, sel)) copyClips(true);
            if (ImGui::MenuItem("Pegar en el cursor", "Ctrl+V", false, !clipboard.empty())) pasteClips();
            if (ImGui::MenuItem("Duplicar", "Ctrl+D", false, sel)) duplicateSelection();
            if (ImGui::MenuItem("Dividir en el cursor", "S", false, sel)) splitAtCursor();
            if (ImGui::MenuItem("Eliminar", "Supr", false, sel)) deleteSelection();
            ImGui::Separator();
            if (ImGui::MenuItem("Empujar a la izquierda", "Izquierda", false, sel)) nudgeSelection(-1, false);
            if (ImGui::MenuItem("Empujar a la derecha", "Derecha", false, sel)) nudgeSelection(+1, false);
            ImGui::Separator();
            if (ImGui::MenuItem("Seleccionar todos los clips", "Ctrl+A")) selectAllClips();
            // The label is chosen from the value before the edit flips it, so the step is named
            // after what it does.
            if (ImGui::MenuItem("Crossfades automaticos al solapar", nullptr, project.autoCrossfades))
                edit(project.autoCrossfades ? "Desactivar crossfades" : "Activar crossfades", [](Project& p) {
                    p.autoCrossfades = !p.autoCrossfades;
                    return true;
                });
            if (ImGui::MenuItem("Quitar seleccion", "Esc", false, sel)) clearSelection();
            endMenu();
        }
        if (ImGui::MenuItem("Nuevo proyecto...", "Ctrl+N")) windows.newProject.open = true;
        if (ImGui::MenuItem("Abrir proyecto...", "Ctrl+O")) openProjectDialog();
        if (ImGui::MenuItem("Guardar", "Ctrl+S", false, open)) saveProject();
        if (ImGui::MenuItem("Guardar como...", nullptr, false, open)) chooseSaveAs();
        if (ImGui::MenuItem("Importar audio...", "Ctrl+I")) requestImportDialog();
        if (ImGui::MenuItem("Importar MIDI (.mid)...", nullptr, false, open)) importMidiDialog();
        if (ImGui::MenuItem("Exportar MIDI de todo el proyecto (.mid)...", nullptr, false, open))
            exportMidi("", "");
        // The test on open comes first, so without a project the submenu is left out altogether
        // instead of being greyed.
        if (open && beginMenu("Nueva pista de instrumento")) {
            if (ImGui::MenuItem("TAVRO Synth")) createInstrumentTrack(0);
            if (ImGui::MenuItem("Sampler")) createInstrumentTrack(1);
            endMenu();
        }
        if (ImGui::MenuItem("Exportar...", "Ctrl+E", false, open)) windows.exportDialog.open = true;
        // Depends on the path and not on open, because a project that has not been saved yet has
        // no folder to show.
        if (ImGui::MenuItem("Abrir carpeta del proyecto", nullptr, false, !projectPath.empty()))
            openFolderOrSay(projectDir());
        // With unsaved changes the project stays open and only a message appears. The local `open`
        // was copied before the menu, so it keeps its value for the rest of this frame even after
        // closeProject().
        if (ImGui::MenuItem("Cerrar proyecto", nullptr, false, open)) {
            if (dirty)
                toast("Guarda o deshaz los cambios antes de cerrar (o usa Guardar)", toast_colour::kWarning,
                      6.0);
            else
                closeProject();
        }
        ImGui::Separator();
        if (beginMenu("Ventanas")) {
            // The panels, the history and the mastering belong to a project: without one they are greyed
            // out rather than ticked with nothing shown. The monitor floats over the home screen.
            ImGui::MenuItem("Playlist", nullptr, &showPlaylist, open);
            // The pointer form of MenuItem shows the flag as a tick and flips it on a click, so
            // these lines need no code of their own.
            ImGui::MenuItem("Navegador", nullptr, &windows.browser.show, open);
            ImGui::MenuItem("Inspector", nullptr, &windows.inspector.show, open);
            ImGui::MenuItem("Mezclador", nullptr, &windows.mixer.show, open);
            ImGui::MenuItem("Editor de efectos", nullptr, &windows.fxEditor.show, open);
            ImGui::MenuItem("Historial y revisiones", nullptr, &windows.history.show, open);
            ImGui::MenuItem("Voice Lab", nullptr, &windows.voiceLab.show, open);
            ImGui::MenuItem("TAVRO TUNE (afinacion)", nullptr, &windows.tune.show, open);
            ImGui::MenuItem("Restaurar audio", nullptr, &windows.restore.show, open);
            ImGui::MenuItem("Separar pistas", nullptr, &windows.stems.show, open);
            ImGui::MenuItem("Mastering", nullptr, &windows.mastering.show, open);
            ImGui::MenuItem("TAVRO PRODUCER (asistente)", nullptr, &windows.producer.show, open);
            ImGui::MenuItem("Piano roll", nullptr, &windows.pianoRoll.show, open);
            ImGui::MenuItem("Letras", nullptr, &windows.lyrics.show, open);
            ImGui::MenuItem("Apuntador (letra grande)", nullptr, &windows.prompter.show, open);
            ImGui::MenuItem("Monitor del sistema", nullptr, &windows.monitor.show);
            endMenu();
        }
        if (beginMenu("Espacio de trabajo")) {
            // A preset is only noted in pendingWorkspace, so the layout does not change while the
            // menu is being drawn; a saved one goes through chooseSavedWorkspace.
            for (const std::string& name : workspacePresets())
                if (ImGui::MenuItem(name.c_str(), nullptr, currentWorkspace == name)) pendingWorkspace = name;
            const std::vector<std::string> saved = listWorkspaces();
            if (!saved.empty()) {
                ImGui::Separator();
                for (const std::string& name : saved)
                    if (ImGui::MenuItem(name.c_str(), nullptr, currentWorkspace == name))
                        chooseSavedWorkspace(name);
            }
            ImGui::Separator();
            if (ImGui::MenuItem("Guardar espacio actual...")) windows.saveWorkspace.open = true;
            endMenu();
        }
        ImGui::Separator();
        if (beginMenu("Grabacion")) {
            if (ImGui::MenuItem(recording.active ? "Detener grabacion" : "Grabar", "Ctrl+R", false,
                                !latencyTest.running))
                toggleRecording();
            // The lookup can return null, so each use tests the pointer first. The entry is
            // enabled only for a track that was found and while nothing is recording; a click
            // passes the opposite of the current armed state.
            const Track* sel = project.findTrack(selectedTrackId);
            if (ImGui::MenuItem("Armar pista seleccionada", nullptr, sel && sel->armed,
                                sel && !recording.active))
                armTrack(selectedTrackId, !(sel && sel->armed));
            ImGui::MenuItem("Metronomo", nullptr, &settings.metronome);
            if (ImGui::MenuItem("Cuenta previa: ninguna", nullptr, settings.countInBars == 0))
                settings.countInBars = 0;
            if (ImGui::MenuItem("Cuenta previa: 1 compas", nullptr, settings.countInBars == 1))
                settings.countInBars = 1;
            if (ImGui::MenuItem("Cuenta previa: 2 compases", nullptr, settings.countInBars == 2))
                settings.countInBars = 2;
            ImGui::MenuItem("Monitorizar la entrada", nullptr, &settings.monitorInput);
            if (ImGui::MenuItem("Entrada y latencia...")) windows.audioSettings.show = true;
            endMenu();
        }
        if (ImGui::MenuItem("Audio y dispositivos...")) windows.audioSettings.show = true;
        if (beginMenu("Tamano de la interfaz")) {
            for (double size : uiSizes()) {
                // The setting is a float and the sizes are doubles, so a plain comparison would
                // fail for a value such as 1.1; uiSizeChecked decides the tick. The fonts are in
                // use by the frame being drawn, so the change is only flagged in fontsDirty.
                if (ImGui::MenuItem(uiSizeLabel(size).c_str(), nullptr,
                                    uiSizeChecked(settings.uiScale, size))) {
                    settings.uiScale = float(size);
                    fontsDirty = true;
                }
            }
            endMenu();
        }
        ImGui::MenuItem("Seguir el cursor al reproducir", nullptr, &playlist.followPlayhead);
        ImGui::MenuItem("Copiar audio importado al proyecto al guardar", nullptr,
                        &settings.copyMediaIntoProject);
        ImGui::Separator();
        if (ImGui::MenuItem("Acerca de TAVRO STUDIO AI")) windows.about.open = true;
        // requestQuit() runs only on a click, and its answer decides whether quitRequested is set;
        // a false result leaves the program running.
        if (ImGui::MenuItem("Salir") && requestQuit()) quitRequested = true;
        ImGui::EndPopup();
    }
    ImGui::End();
}

}  // namespace tavro
