// The piano roll window "Piano roll###pianoroll": the toolbar, the canvas (keyboard strip, note
// rows, ruler, velocity lane) drawn from the shown clip, and the frame's input handed to the
// editing rules (piano_roll_rules). Drawn once per frame by the workspace; UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "dsp/instrument_kinds.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "panels/piano_roll_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"

namespace tavro {

namespace {

ImU32 col(uint32_t rgb, float alpha = 1.0f) { return colorU32(rgb, alpha); }

// The position in this table is the key number under which readInput reports a key, so moving an
// entry changes what pianoRollEdit receives for it. Letters, digits and the comma fill the first
// 26 places; paging, deleting, Escape, the arrows and A follow.
constexpr ImGuiKey kKeyOf[kPianoKeyCount] = {
    ImGuiKey_Z,        ImGuiKey_S,         ImGuiKey_X,      ImGuiKey_D,         ImGuiKey_C,         ImGuiKey_V,
    ImGuiKey_G,        ImGuiKey_B,         ImGuiKey_H,      ImGuiKey_N,         ImGuiKey_J,         ImGuiKey_M,
    ImGuiKey_Comma,    ImGuiKey_Q,         ImGuiKey_2,      ImGuiKey_W,         ImGuiKey_3,         ImGuiKey_E,
    ImGuiKey_R,        ImGuiKey_5,         ImGuiKey_T,      ImGuiKey_6,         ImGuiKey_Y,         ImGuiKey_7,
    ImGuiKey_U,        ImGuiKey_I,         ImGuiKey_PageUp, ImGuiKey_PageDown,  ImGuiKey_Delete,    ImGuiKey_Backspace,
    ImGuiKey_Escape,   ImGuiKey_UpArrow,   ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_A,
};

// The remainder counts semitones up from C: 61 % 12 is 1, C sharp, so black; 64 % 12 is 4, E, so
// white.
bool isBlackKey(int pitch) {
    const int pc = pitch % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// Starts a new toolbar line when a group of `width` pixels does not fit after the last item.
void flow(float width) {
    // The content region is relative to the window while item rectangles are in screen
    // coordinates, so the window position is added before they are compared.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // With the last item ending at 500, a spacing of 8 and a width of 120, a right edge of 640
    // keeps the group on the line (628) and one of 620 does not. Skipping SameLine is what starts
    // the new line.
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= right) ImGui::SameLine();
}

float textW(const char* t) { return ImGui::CalcTextSize(t).x; }

// Shown when there is no clip to edit. The gesture is reset first, so a drag begun in a clip that
// has gone does not carry on in the next one.
void emptyState(App& app) {
    app.windows.pianoRoll.gesture = PianoRollGesture{};
    ImGui::TextDisabled("Ningun clip MIDI abierto.");
    ImGui::TextWrapped(
        "Crea una pista de instrumento (menu Pista o boton + de la Playlist), haz doble clic en su carril para "
        "crear un clip MIDI y doble clic en el clip para editarlo aqui. Tambien puedes importar un archivo .mid "
        "(Archivo > Importar MIDI).");
    if (!app.projectOpen) return;
    if (ImGui::Button("Nueva pista TAVRO Synth")) app.createInstrumentTrack(0);
    // A button is as wide as its text plus the frame padding on both sides, which is what flow
    // needs to know before the button exists.
    flow(textW("Nueva pista Sampler") + 2 * ImGui::GetStyle().FramePadding.x);
    if (ImGui::Button("Nueva pista Sampler")) app.createInstrumentTrack(1);
    flow(textW("Importar MIDI...") + 2 * ImGui::GetStyle().FramePadding.x);
    if (ImGui::Button("Importar MIDI...")) app.importMidiDialog();
}

// Edits the piano roll state directly and passes clip actions on to the app. The quantize buttons
// may change the notes behind `clip`, so `clip` and `track` are not read after them, and the
// caller looks both up again.
void toolbar(App& app, const Clip& clip, const Track& track, float s) {
    PianoRollState& st = app.windows.pianoRoll;
    const float pad = ImGui::GetStyle().FramePadding.x;
    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::TextUnformatted(clip.name.c_str());
    if (uiFonts().bold) ImGui::PopFont();
    ImGui::SameLine();
    const std::string instrument = instrumentDesc(int(track.instrument.type)).name;
    ImGui::TextDisabled("%s \xC2\xB7 %s \xC2\xB7 %zu notas", track.name.c_str(), instrument.c_str(), clip.notes.size());
    if (!st.selection.empty()) {
        ImGui::SameLine();
        ImGui::TextDisabled("| %zu seleccionadas", st.selection.size());
    }
    flow(toolbarItemWidth({textW("Exportar .mid")}, pad, s));
    if (ImGui::SmallButton("Exportar .mid")) app.exportMidi(clip.id, "");

    flow(toolbarItemWidth({textW("Rejilla"), 120.0f * s}, pad, s));
    ImGui::SetNextItemWidth(120.0f * s);
    // Guards the table lookup against a stored index out of range. The stored value itself changes
    // only when an entry is picked.
    const int grid = std::clamp(st.grid, 0, kPianoRollGridCount - 1);
    if (ImGui::BeginCombo("Rejilla", pianoRollGrids[grid].label)) {
        for (int i = 0; i < kPianoRollGridCount; ++i)
            if (ImGui::Selectable(pianoRollGrids[i].label, i == grid)) st.grid = i;
        ImGui::EndCombo();
    }
    flow(toolbarItemWidth({textW("Velocidad"), 110.0f * s}, pad, s));
    ImGui::SetNextItemWidth(110.0f * s);
    ImGui::SliderInt("Velocidad", &st.velocity, 1, 127, "%d");
    // A slider also takes typed values, which can lie outside its ends, so the result is clamped
    // again.
    st.velocity = std::clamp(st.velocity, 1, 127);
    ImGui::SetItemTooltip("Velocidad de las notas nuevas y de las que tocas con el teclado");

    flow(toolbarItemWidth({textW("Cuantizar"), textW("Cuantizar con final")}, pad, s));
    // The last grid entry counts as having nothing to snap to, so both quantize buttons are
    // disabled with it, as they are for a clip with no notes.
    const bool cannot = std::clamp(st.grid, 0, kPianoRollGridCount - 1) == kPianoRollGridCount - 1 || clip.notes.empty();
    ImGui::BeginDisabled(cannot);
    if (ImGui::Button("Cuantizar")) pianoRollQuantize(app, false);
    ImGui::SetItemTooltip("Lleva el inicio de las notas (las seleccionadas o todas) a la rejilla. Mayus+Q");
    ImGui::SameLine();
    if (ImGui::Button("Cuantizar con final")) pianoRollQuantize(app, true);
    ImGui::EndDisabled();

    // The octave controls follow with plain SameLine calls, so their width is reserved here and
    // the whole group moves to a new line together.
    flow(toolbarItemWidth({textW("Teclado del ordenador") + ImGui::GetFrameHeight()}, pad, s) + textW("- Octava 8 +") +
         20.0f * s);
    bool keyboard = st.computerKeyboard;
    if (ImGui::Checkbox("Teclado del ordenador", &keyboard)) {
        st.computerKeyboard = keyboard;
        // Notes still held from the keyboard are let go at the moment it is switched off.
        if (!keyboard) pianoRollReleaseAll(app);
    }
    ImGui::SetItemTooltip(
        "Z S X D C V G B H N J M = una octava; Q 2 W 3 E R 5 T 6 Y 7 U I = la siguiente.\nRe Pag / Av Pag: "
        "cambiar de octava.");
    ImGui::SameLine();
    if (ImGui::SmallButton("-")) st.octave = std::max(0, st.octave - 1);
    ImGui::SameLine();
    ImGui::Text("Octava %d", st.octave);
    ImGui::SameLine();
    if (ImGui::SmallButton("+")) st.octave = std::min(8, st.octave + 1);

    flow(toolbarItemWidth({textW("Grabar notas") + ImGui::GetFrameHeight()}, pad, s));
    ImGui::Checkbox("Grabar notas", &st.recordNotes);
    ImGui::SetItemTooltip(
        "Con la reproduccion en marcha, lo que tocas con el teclado se anade al clip.\nEl momento de cada nota se "
        "toma al dibujar la pantalla (precision de unos 16 ms, mas la latencia de salida): cuantiza despues si "
        "hace falta.");
}

// The rows the piano roll asks its dock place for: two octaves and a row, so that the octave
// above and below a clip's middle note are both in view.
constexpr float kRowsWanted = 25.0f;

// Takes one frame's snapshot of mouse, keys and transport for pianoRollEdit. `focused` comes from
// the window state, so drawPianoRoll has to update that before calling this.
PianoRollInput readInput(App& app, bool canvasHovered) {
    PianoRollInput in;
    const ImGuiIO& io = ImGui::GetIO();
    in.mx = io.MousePos.x, in.my = io.MousePos.y;
    in.canvasHovered = canvasHovered;
    for (int b = 0; b < 3; ++b) {
        in.pressed[b] = ImGui::IsMouseClicked(b);
        in.down[b] = ImGui::IsMouseDown(b);
        in.released[b] = ImGui::IsMouseReleased(b);
    }
    in.wheel = io.MouseWheel, in.wheelH = io.MouseWheelH;
    in.ctrl = io.KeyCtrl, in.shift = io.KeyShift, in.alt = io.KeyAlt;
    in.focused = app.windows.pianoRoll.focused;
    // Set while a text field is being edited, which lets letters typed there be told from notes
    // played.
    in.textInput = io.WantTextInput;
    for (int k = 0; k < kPianoKeyCount; ++k) {
        // keyPressed is the first press alone, keyRepeat adds the repeats of a held key, and
        // keyDown is its current state.
        in.keyPressed[k] = ImGui::IsKeyPressed(kKeyOf[k], false);
        in.keyRepeat[k] = ImGui::IsKeyPressed(kKeyOf[k], true);
        in.keyDown[k] = ImGui::IsKeyDown(kKeyOf[k]);
    }
    in.playing = app.engine.published.playing.load();
    in.playhead = app.engine.published.playhead.load();
    return in;
}

// What the note area and the velocity lane draw of a clip in one view: the notes wide enough to
// show their shape, the runs of cells of the narrow ones, and the stem of each lane column.
struct NotesView {
    // The fields from here to `selection` are the inputs of the view and form its key; the vectors
    // after them are what makeNotesView works out. An input added to that calculation must also be
    // added to same(), or a kept view would go on showing old notes.
    NotesSource source;
    // `origin` is the timeline frame of note position 0, and `offset` is where the clip's window
    // begins within its notes.
    int64_t origin = 0, offset = 0;
    double viewStart = 0, framesPerPixel = 0;
    float scrollY = 0, left = 0, right = 0, top = 0, noteBottom = 0, row = 0;
    int loPitch = 0, hiPitch = 0;
    std::vector<int32_t> selection;
    struct Wide {
        // Index into clip.notes, good for as long as the notes match `source`.
        size_t index;
        float x1, x2;
        bool selected;
    };
    struct Run {
        int row;  // hiPitch - pitch
        float x0, x1;
        // 0x200 marks a selected note, 0x100 one that starts inside the clip's window, and the low
        // 7 bits hold the velocity.
        uint16_t cell;
    };
    std::vector<Wide> wide;
    std::vector<Run> runs;
    std::vector<int16_t> tallest;  // per lane column: the tallest velocity there, -1 none
    std::vector<char> tallestSelected;
    // Compares inputs only. The floats are compared exactly on purpose: the smallest scroll or
    // zoom moves the pixels and calls for a new view.
    bool same(const NotesView& o) const {
        return source == o.source && origin == o.origin &&
               offset == o.offset && viewStart == o.viewStart && framesPerPixel == o.framesPerPixel &&
               scrollY == o.scrollY && left == o.left && right == o.right && top == o.top &&
               noteBottom == o.noteBottom && row == o.row && loPitch == o.loPitch && hiPitch == o.hiPitch &&
               selection == o.selection;
    }
};

// Expects the key fields of `v` to be filled in already and replaces its results in one pass over
// the notes. Each note can feed two places: the velocity lane, and then the note area as a wide
// note or as narrow cells.
void makeNotesView(const Clip& clip, const PianoRollGeometry& g, NotesView& v) {
    v.wide.clear(), v.runs.clear();
    // The selection as a mask over the notes, only when there is one.
    std::vector<char> selectedMask;
    if (!v.selection.empty()) {
        selectedMask.assign(clip.notes.size(), 0);
        // Indices that do not belong to a note are skipped, so an outdated selection cannot write
        // outside the mask.
        for (int32_t i : v.selection)
            if (i >= 0 && size_t(i) < selectedMask.size()) selectedMask[size_t(i)] = 1;
    }
    const auto isSelected = [&](size_t i) { return !selectedMask.empty() && selectedMask[i] != 0; };
    const double fpp = v.framesPerPixel, viewEnd = v.viewStart + double(g.right - g.left) * fpp;
    // Notes a few pixels wide (their rounding and border would not show, only cost) go to one
    // cell per pixel column and row: the cell keeps the selected note first, then a note that
    // starts inside the clip's window, then the loudest.
    static NoteCells narrow;
    // Row 0 is hiPitch and rows count downwards, the same order in which they appear on screen.
    narrow.reset(g.left, g.right, v.hiPitch - v.loPitch + 1);
    // The velocity lane's stems, gathered in the same pass: one per pixel column, the tallest
    // note there (selected when that one is), so a dense clip draws no more stems than the lane
    // has columns.
    const int columns = std::max(1, int(g.right - g.left) + 9);
    v.tallest.assign(size_t(columns), -1);
    v.tallestSelected.assign(size_t(columns), 0);
    const double perPixel = 1.0 / fpp;
    // The view start is subtracted in double and only the small difference becomes a float. A
    // float holds whole frames exactly up to 16,777,216, under six minutes at 48 kHz, so later
    // notes would otherwise jitter.
    const auto xOf = [&](double frame) { return g.left + float((frame - v.viewStart) * perPixel); };
    for (size_t i = 0; i < clip.notes.size(); ++i) {
        const ClipNote& n = clip.notes[i];
        const double a = double(v.origin + n.start), b = double(v.origin + n.start + n.length);
        // The 4 pixel margin keeps notes that start just outside the view, since their stem and
        // dot can still reach into it.
        if (b < v.viewStart - 4.0 * fpp || a > viewEnd + 4.0 * fpp) continue;
        const float x1 = xOf(a);
        if (x1 >= g.left - 4.0f && x1 <= g.right + 4.0f) {
            const size_t c = size_t(std::clamp(int(std::floor(x1 - g.left + 4.0f)), 0, columns - 1));
            // On equal velocity a selected note takes the column: 90 unselected followed by 90
            // selected ends up selected, and in the reverse order it stays so. The initial -1 lets
            // a velocity of 0 claim an empty column.
            if (n.velocity > v.tallest[c] || (n.velocity == v.tallest[c] && isSelected(i))) {
                v.tallest[c] = int16_t(n.velocity);
                v.tallestSelected[c] = isSelected(i);
            }
        }
        // The pitch test comes after the lane's part, so notes scrolled out of sight vertically
        // still have their stem.
        if (b < v.viewStart || a > viewEnd || n.pitch < v.loPitch || n.pitch > v.hiPitch) continue;
        // At least 3 pixels wide, so a very short note can still be seen when zoomed out.
        const float x2 = std::max(xOf(b), x1 + 3.0f);
        const bool inside = n.start >= clip.offset;
        const bool selected = isSelected(i);
        if (x2 - x1 < 6.0f) {
            // The bits are laid out so that numeric order equals priority. Selected, inside and
            // velocity 100 give 0x364, which beats an unselected inside note at 127, 0x17F.
            // Clamping the velocity to 1 or more keeps the value from being 0.
            const uint16_t cell = uint16_t((selected ? 0x200 : 0) | (inside ? 0x100 : 0) | std::clamp(n.velocity, 1, 127));
            narrow.add(v.hiPitch - n.pitch, std::max(x1, g.left - 1.0f), std::min(x2, g.right + 1.0f), cell);
            continue;
        }
        v.wide.push_back({i, x1, x2, selected});
    }
    // Collected after the loop, because a later note can still take over a cell.
    narrow.runs([&](int row, float x0, float x1, uint16_t cell) { v.runs.push_back({row, x0, x1, cell}); });
}

// Paints back to front in screen coordinates: rows, grid, shade, notes and playhead, then the
// keyboard strip, the ruler and the velocity lane. Each of these areas has its own clip rectangle,
// so nothing spills into its neighbour, and each push needs its pop.
void drawCanvas(App& app, Clip& clip, const Track& track, const PianoRollGeometry& g, int64_t playhead) {
    const PianoRollState& st = app.windows.pianoRoll;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = g.scale;
    const PianoRollTiming tm =
        pianoRollTiming(app.project.sampleRate, app.project.bpm, app.project.timeSigNum, app.project.timeSigDen, st.grid);
    // Timeline frame of note position 0. A clip at 96000 with an offset of 24000 has its origin at
    // 72000, so a note starting at 24000 falls exactly on the clip's start.
    const int64_t origin = clip.start - clip.offset;
    dl->AddRectFilled(ImVec2(g.x0, g.y0), ImVec2(g.right, g.bottom), col(0x0B0D12));

    // Rows, grid lines, outside-clip shade and the notes, clipped to the note area.
    dl->PushClipRect(ImVec2(g.x0, g.top), ImVec2(g.right, g.noteBottom), true);
    // Pitch falls as y grows, so the top edge gives the highest visible pitch and the bottom edge
    // the lowest.
    const int hiPitch = pianoRollPitchAt(g.top, g, st.scrollY), loPitch = pianoRollPitchAt(g.noteBottom, g, st.scrollY);
    for (int p = loPitch; p <= hiPitch; ++p) {
        const float y = pianoRollRowY(p, g, st.scrollY);
        dl->AddRectFilled(ImVec2(g.left, y), ImVec2(g.right, y + g.row), col(isBlackKey(p) ? 0x0B0D12 : 0x11141B));
        if (p % 12 == 0) dl->AddLine(ImVec2(g.left, y + g.row), ImVec2(g.right, y + g.row), col(0x2A3140));
    }
    // Fine grid first, then beats, then bars, so that where lines coincide the more important one
    // lies on top. A grid of 0 frames has no lines of its own.
    if (tm.gridFrames > 0)
        for (double f : pianoRollGridLines(double(tm.gridFrames), g, st)) {
            const float x = pianoRollXOf(f, g, st);
            dl->AddLine(ImVec2(x, g.top), ImVec2(x, g.noteBottom), col(0x2A3140, 0.35f));
        }
    for (double f : pianoRollGridLines(tm.beatFrames, g, st)) {
        const float x = pianoRollXOf(f, g, st);
        dl->AddLine(ImVec2(x, g.top), ImVec2(x, g.noteBottom), col(0x2A3140, 0.8f));
    }
    for (double f : pianoRollGridLines(tm.barFrames, g, st)) {
        const float x = pianoRollXOf(f, g, st);
        dl->AddLine(ImVec2(x, g.top), ImVec2(x, g.noteBottom), col(0x9CA5B8, 0.35f));
    }
    const float cx1 = pianoRollXOf(double(clip.start), g, st), cx2 = pianoRollXOf(double(clip.start + clip.length), g, st);
    // The shade goes down before the notes, so it does not darken them; notes that start before
    // the clip's window are faded through their own alpha instead.
    if (cx1 > g.left) dl->AddRectFilled(ImVec2(g.left, g.top), ImVec2(cx1, g.noteBottom), IM_COL32(0, 0, 0, 115));
    if (cx2 < g.right) dl->AddRectFilled(ImVec2(std::max(cx2, g.left), g.top), ImVec2(g.right, g.noteBottom), IM_COL32(0, 0, 0, 115));
    dl->AddLine(ImVec2(cx1, g.top), ImVec2(cx1, g.noteBottom), col(track.color, 0.9f), 1.5f);
    dl->AddLine(ImVec2(cx2, g.top), ImVec2(cx2, g.noteBottom), col(track.color, 0.9f), 1.5f);

    const uint32_t dark = mixColor(track.color, 0x11141B, 0.35f), light = mixColor(track.color, 0xFFFFFF, 0.35f);
    NotesView fresh;
    // Identifies the notes by the engine's serial, their address and their count, which is far
    // cheaper than comparing the notes themselves.
    fresh.source = {app.engine.nextSerial, clip.notes.data(), clip.notes.size()};
    fresh.origin = origin, fresh.offset = clip.offset;
    fresh.viewStart = st.viewStart, fresh.framesPerPixel = st.framesPerPixel, fresh.scrollY = st.scrollY;
    fresh.left = g.left, fresh.right = g.right, fresh.top = g.top, fresh.noteBottom = g.noteBottom, fresh.row = g.row;
    fresh.loPitch = loPitch, fresh.hiPitch = hiPitch;
    fresh.selection = st.selection;
    // A clip of very many notes keeps its view until the project, the notes, the view or the
    // selection change (every change of the project moves the engine's graph serial on).
    static NotesView kept;
    NotesView* view = &fresh;
    if (clip.notes.size() >= kKeptNotesDrawing) {
        if (!kept.same(fresh)) {
            // The key has to be moved in before the rebuild, since makeNotesView reads it from
            // there. `fresh` is spent afterwards, and `view` points at `kept` from then on.
            kept = std::move(fresh);
            makeNotesView(clip, g, kept);
        }
        view = &kept;
    } else {
        makeNotesView(clip, g, fresh);
    }
    for (const NotesView::Wide& w : view->wide) {
        const ClipNote& n = clip.notes[w.index];
        const float x1 = w.x1, x2 = w.x2;
        const float y = pianoRollRowY(n.pitch, g, st.scrollY);
        const uint32_t fill = mixColor(dark, light, float(n.velocity) / 127.0f);
        const bool inside = n.start >= clip.offset;
        // A note far wider than the view is drawn from just outside its left edge to just
        // outside its right one.
        const float d1 = std::max(x1, g.left - 8.0f), d2 = std::min(x2, g.right + 8.0f);
        // One pixel is left free above and below, so notes in adjacent rows stay apart.
        dl->AddRectFilled(ImVec2(d1, y + 1), ImVec2(d2, y + g.row - 1), col(fill, inside ? 1.0f : 0.35f), 2.0f);
        if (w.selected)
            dl->AddRect(ImVec2(d1, y + 1), ImVec2(d2, y + g.row - 1), col(0xF3F5FA), 2.0f, 0, 2.0f);
        else
            dl->AddRect(ImVec2(d1, y + 1), ImVec2(d2, y + g.row - 1), col(mixColor(fill, 0x0B0D12, 0.5f), 0.9f), 2.0f);
        // The name is drawn only where the note is long and tall enough to hold it. It hangs on
        // the true start x1 and not on the trimmed d1, so it scrolls away with the note.
        if (x2 - x1 > 34.0f * s && g.row >= 12.0f * s) {
            const std::string name = midiNoteName(n.pitch);
            dl->AddText(ImVec2(x1 + 3.0f * s, y + (g.row - ImGui::GetFontSize()) * 0.5f), col(0x0B0D12, 0.85f), name.c_str());
        }
    }
    // Runs are plain rectangles with no border, rounding or name. The row is turned back into a
    // pitch by counting down from hiPitch.
    for (const NotesView::Run& r : view->runs) {
        const float y = pianoRollRowY(hiPitch - r.row, g, st.scrollY);
        const uint32_t fill = mixColor(dark, light, float(r.cell & 0x7F) / 127.0f);
        dl->AddRectFilled(ImVec2(r.x0, y + 1), ImVec2(r.x1, y + g.row - 1),
                          (r.cell & 0x200) ? col(0xF3F5FA) : col(fill, (r.cell & 0x100) ? 1.0f : 0.35f));
    }
    const double viewEnd = pianoRollFrameAt(g.right, g, st);
    const std::vector<int16_t>& tallest = view->tallest;
    const std::vector<char>& tallestSelected = view->tallestSelected;
    const int columns = int(tallest.size());
    const float px = pianoRollXOf(double(playhead), g, st);
    if (px >= g.left && px <= g.right) dl->AddLine(ImVec2(px, g.top), ImVec2(px, g.noteBottom), col(0xF3F5FA, 0.85f), 1.5f);
    dl->PopClipRect();

    // Keyboard strip.
    dl->PushClipRect(ImVec2(g.x0, g.top), ImVec2(g.left, g.noteBottom), true);
    for (int p = loPitch; p <= hiPitch; ++p) {
        const float y = pianoRollRowY(p, g, st.scrollY);
        const bool black = isBlackKey(p);
        // A key lights up when its note is held from the computer keyboard or is the one played
        // with the mouse.
        const bool held = st.heldNotes.count(p) || st.mouseNote == p;
        // Black keys cover 65% of the strip: with a strip of 60 pixels they end 21 pixels short,
        // at 39.
        const float end = black ? g.left - 0.35f * (g.left - g.x0) : g.left;
        dl->AddRectFilled(ImVec2(g.x0, y), ImVec2(end, y + g.row), col(held ? 0x8965FF : black ? 0x2B303B : 0xD8DCE6));
        dl->AddLine(ImVec2(g.x0, y + g.row), ImVec2(g.left, y + g.row), col(0x2A3140));
        if (p % 12 == 0 && g.row >= 9.0f * s) {
            const std::string name = midiNoteName(p);
            dl->AddText(ImVec2(g.x0 + 3.0f * s, y + (g.row - ImGui::GetFontSize()) * 0.5f), col(0x0B0D12), name.c_str());
        }
    }
    dl->PopClipRect();

    // Ruler.
    dl->AddRectFilled(ImVec2(g.x0, g.y0), ImVec2(g.right, g.top), col(0x171B24));
    dl->PushClipRect(ImVec2(g.left, g.y0), ImVec2(g.right, g.top), true);
    if (tm.barFrames > 0.0) {
        const double every = pianoRollRulerBars(tm.barFrames, st.framesPerPixel) * tm.barFrames;
        // Starts at the multiple of `every` at or before the view's start, so labels stay on the
        // same bars while scrolling. With 96000 frames per bar, a label every 4 bars and a view
        // from 1000000, the first is at 768000, bar 9.
        for (double f = std::floor(st.viewStart / every) * every; f <= viewEnd; f += every) {
            const float x = pianoRollXOf(f, g, st);
            dl->AddLine(ImVec2(x, g.top), ImVec2(x, g.y0 + 0.4f * (g.top - g.y0)), col(0x9CA5B8));
            char num[32];
            // Rounded because repeated addition can leave f slightly off a whole bar; the 1 is
            // added because bars are numbered from 1.
            std::snprintf(num, sizeof num, "%lld", static_cast<long long>(std::llround(f / tm.barFrames) + 1));
            dl->AddText(ImVec2(x + 3.0f * s, g.y0 + s), col(0x9CA5B8), num);
        }
    }
    if (px >= g.left && px <= g.right)
        dl->AddTriangleFilled(ImVec2(px - 5.0f * s, g.y0), ImVec2(px + 5.0f * s, g.y0), ImVec2(px, g.y0 + 7.0f * s), col(0xF3F5FA));
    dl->PopClipRect();

    // Velocity lane.
    dl->AddRectFilled(ImVec2(g.x0, g.laneTop), ImVec2(g.right, g.bottom), col(0x171B24));
    dl->AddText(ImVec2(g.x0 + 3.0f * s, g.laneTop + 2.0f * s), col(0x9CA5B8), "Velocidad");
    dl->PushClipRect(ImVec2(g.left, g.laneTop), ImVec2(g.right, g.bottom), true);
    // Height of a stem at velocity 127. It leaves 2 x s below the stem and 4 x s above it for the
    // dot. The velocity tooltip in drawPianoRoll repeats this formula, so both have to change
    // together.
    const float span = g.bottom - g.laneTop - 6.0f * s;
    for (int c = 0; c < columns; ++c) {
        if (tallest[size_t(c)] < 0) continue;
        // Undoes the column index of makeNotesView, with the same 4 pixel margin, and adds half a
        // pixel to hit the column's centre.
        const float x = g.left - 4.0f + float(c) + 0.5f;
        const ImU32 colour = tallestSelected[size_t(c)] ? col(0xF3F5FA) : col(track.color);
        const float yTop = g.bottom - 2.0f * s - span * float(tallest[size_t(c)]) / 127.0f;
        dl->AddLine(ImVec2(x, g.bottom - 2.0f * s), ImVec2(x, yTop), colour, 2.0f);
        dl->AddCircleFilled(ImVec2(x, yTop), 3.0f * s, colour, 8);
    }
    dl->PopClipRect();
}

}  // namespace

// Runs one frame in a fixed order: choose the clip, toolbar, geometry, drawing, then editing. The
// toolbar and the editing can both change the project, so the clip pointer is looked up again
// after each of them and must not be carried across.
void drawPianoRoll(App& app) {
    PianoRollState& st = app.windows.pianoRoll;
    const float s = app.uiScaleFactor();
    ImGui::SetNextWindowSize(ImVec2(900.0f * s, 460.0f * s), ImGuiCond_FirstUseEver);
    // This applies to the next window begun, so it has to come before dock::begin, and it is
    // cleared so that focus is taken once.
    if (st.focusRequest) {
        ImGui::SetNextWindowFocus();
        st.focusRequest = false;
    }
    if (!dock::begin("Piano roll###pianoroll", &st.show)) {
        // Not visible this frame: the borrowed height goes back and held notes are released, as
        // the input code below will not run to notice the keys coming up. dock::end is still
        // needed to match dock::begin.
        dock::giveBack(st.roomLoan);
        pianoRollReleaseAll(app);
        app.windows.pianoRoll.focused = false;
        dock::end();
        return;
    }
    app.windows.pianoRoll.focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);

    // Follow the selection unless a gesture runs.
    if (app.projectOpen && app.windows.pianoRoll.gesture.kind == PianoRollGesture::Idle &&
        !app.activeClipId.empty() && app.activeClipId != st.clipId) {
        const Clip* active = app.project.findClip(app.activeClipId);
        // An active clip that is missing or holds no MIDI leaves the roll on the clip it was
        // showing.
        if (active && active->midi) {
            // Notes are released while clipId still names the old clip, the one they were played
            // into.
            pianoRollReleaseAll(app);
            st.clipId = app.activeClipId;
            st.selection.clear();
            // A negative scroll and a zoom of 0 mark the view as not set, to be fitted to the new
            // clip by pianoRollFitAndScroll.
            st.scrollY = -1.0f;
            st.framesPerPixel = 0.0;
        }
    }
    Track* track = nullptr;
    Clip* clip = pianoRollClip(app, &track);
    if (!clip) {
        emptyState(app);
        dock::end();
        return;
    }
    // Notes may have changed since the last frame, so the selection is filtered before the toolbar
    // counts it and the canvas draws it.
    st.selection = clip->validNoteIndices(st.selection);
    const std::string clipId = clip->id;
    toolbar(app, *clip, *track, s);
    clip = pianoRollClip(app, &track);  // the toolbar may have changed the project
    if (!clip) {
        dock::end();
        return;
    }

    // Measured after the toolbar, whose number of lines depends on the window's width.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    PianoRollGeometry g = pianoRollGeometry(p0.x, p0.y, avail.x, avail.y, st.rowHeight, s);
    // Docked too low for two octaves (the mixer's place holds about ten rows at 1600 x 900): the
    // split above lends the height, the playlist keeping its toolbar and first lanes, while the
    // window is in front (given back when it is closed or behind another tab); a pending
    // centring waits for the taller note area.
    bool lent = false;
    // A split of 0 means no loan is running; without this test the window would ask for more
    // height on every frame.
    if (st.roomLoan.split == 0) {
        // With rows of 16 pixels at scale 1 this is 400 + 92 = 492, so an available height of 300
        // asks for 192 more.
        const float want = kRowsWanted * g.row + (18.0f + 70.0f + 4.0f) * s;
        if (avail.y < want) {
            st.roomLoan = dock::lendHeight("Piano roll###pianoroll", want - avail.y, 200.0f * s);
            lent = st.roomLoan.split != 0;
        }
    }
    if (st.centreAgain) st.scrollY = -1.0f;
    // The new height is there from the next frame on. If centring was pending when the loan was
    // granted, it is done now for the old height and once more on the next frame, where `lent` is
    // false and the flag drops. A position that was already set is left alone.
    st.centreAgain = lent && st.scrollY < 0.0f;
    // Takes the mouse over the canvas, so dragging there does not move the window, and reserves
    // the space in the layout. ImGui asserts that neither side is zero.
    ImGui::InvisibleButton("##canvas", ImVec2(g.w, g.h),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    // Has to run before drawCanvas: makeNotesView divides by framesPerPixel, which is 0 right
    // after a clip switch.
    pianoRollFitAndScroll(st, g, *clip);
    const int64_t playhead = app.engine.published.playhead.load();
    drawCanvas(app, *clip, *track, g, playhead);

    PianoRollHover hover;
    // Editing comes after drawing, so a change to the notes shows up on the next frame.
    pianoRollEdit(app, readInput(app, hovered), g, &hover);
    // A reference, so the tests below see the gesture as pianoRollEdit has just left it.
    const PianoRollGesture& ge = app.windows.pianoRoll.gesture;
    if (ge.kind == PianoRollGesture::Resize || (ge.kind == PianoRollGesture::Idle && hover.onHandle))
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    else if (ge.kind == PianoRollGesture::Move && ge.moved)
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    clip = pianoRollClip(app, &track);
    // The edit may have removed notes, so the hovered index is checked against the current count.
    if (clip && ge.kind == PianoRollGesture::Idle && hover.note >= 0 && size_t(hover.note) < clip->notes.size()) {
        const ClipNote& n = clip->notes[size_t(hover.note)];
        ImGui::SetTooltip("%s  vel %d  %s", app.formatBarBeat(clip->start - clip->offset + n.start).c_str(), n.velocity,
                          midiNoteName(n.pitch).c_str());
    }
    if (clip && ge.kind == PianoRollGesture::Velocity && ImGui::IsMouseDown(0)) {
        const float span = g.bottom - g.laneTop - 6.0f * g.scale;
        // The stem formula of drawCanvas solved for velocity. At scale 1 with the lane from 530 to
        // 600, span is 64, and a mouse at 582 gives 16 / 64 x 127 = 31.75, shown as 32. Beyond the
        // lane it stops at 1 or 127.
        const int v = std::clamp(int(std::lroundf((g.bottom - 2.0f * g.scale - ImGui::GetIO().MousePos.y) / span * 127.0f)), 1, 127);
        ImGui::SetTooltip("Velocidad %d", v);
    }
    if (ge.kind == PianoRollGesture::Select && ImGui::IsMouseDown(0)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 a(ge.startX, ge.startY), b = ImGui::GetIO().MousePos;
        // ImMin and ImMax sort the corners, so the rectangle is valid whichever way the drag goes.
        dl->AddRectFilled(ImMin(a, b), ImMax(a, b), colorU32(0x8965FF, 0.15f));
        dl->AddRect(ImMin(a, b), ImMax(a, b), colorU32(0xA88AFF, 1.0f));
    }
    (void)clipId;
    dock::end();
}

}  // namespace tavro
