// The playlist: the arrangement window. It reads top to bottom: the toolbar, the canvas and
// its geometry with one frame's input record, the view's scroll and zoom, the background grid,
// one lane per track with its header (the lanes' painters are in playlist_lanes), the ruler with
// bar numbers, loop and markers, the overlays (readout, playhead, scroll bar), then the frame's
// editing from the input record and the hit boxes the lanes left (playlist_edit), and the
// context menus and the rename popup. The arithmetic is in playlist_rules. UI thread only.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "foundation/text.h"

#include "imgui.h"
#include "imgui_internal.h"
#include "panels/playlist.h"
#include "panels/playlist_edit.h"
#include "panels/playlist_lanes.h"
#include "panels/playlist_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// The canvas of the last frame drawn, for playlistLastGeometry.
PlaylistGeometry lastGeometry;

ImU32 col(uint32_t rgb, float a = 1.0f) { return colorU32(rgb, a); }

void tooltip(const std::string& text) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.c_str());
    ImGui::EndTooltip();
}

void menuTextLine(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

// The frame's input record, read once the canvas's invisible button is placed.
PlaylistInput readInput(const App& app, bool hovered) {
    PlaylistInput in;
    const ImGuiIO& io = ImGui::GetIO();
    in.mx = io.MousePos.x, in.my = io.MousePos.y;
    in.hovered = hovered;
    for (int b = 0; b < 2; ++b) {
        in.pressed[b] = ImGui::IsMouseClicked(b);
        in.down[b] = ImGui::IsMouseDown(b);
        in.released[b] = ImGui::IsMouseReleased(b);
    }
    in.doubleClicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    in.wheel = io.MouseWheel, in.wheelH = io.MouseWheelH;
    in.ctrl = io.KeyCtrl, in.shift = io.KeyShift;
    in.playing = app.engine.published.playing.load();
    in.playhead = app.engine.published.playhead.load();
    in.time = ImGui::GetTime();
    return in;
}

// A file dragged from the browser and released over the canvas this frame. The dragged row
// keeps its own widget active, so the canvas is not hovered: the target is the canvas's rect.
void readDrop(const PlaylistGeometry& g, PlaylistInput& in) {
    const ImVec2 origin(g.originX, g.originY);
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(1, 1));
    if (ImGui::BeginDragDropTargetCustom(ImRect(origin, ImVec2(g.R, g.originY + g.availH)), ImGui::GetID("##pldrop"))) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("TAVRO_FILE")) {
            in.fileDropped = true;
            in.droppedPath.assign(static_cast<const char*>(p->Data), size_t(std::max(0, p->DataSize)));
        }
        ImGui::EndDragDropTarget();
    }
}

// The toolbar: new tracks, import, split, duplicate, delete, zoom and follow. Returns the frame
// height its row used.
float drawToolbar(App& app, ImVec2 content, float s, double rate) {
    ImGui::SetCursorScreenPos(ImVec2(content.x + 8.0f * s, content.y + 6.0f * s));
    const float h = ImGui::GetFrameHeight();
    const bool noTarget = app.activeClipId.empty() && app.selectedTrackId.empty();
    struct Tool {
        const char* id;
        int icon;
        const char* tip;
        bool disabled;
    };
    const Tool tools[] = {
        {"addtrack", IconAdd, "Nueva pista de audio", false},
        {"addvocal", IconMicrophone, "Nueva pista vocal", false},
        {"addinst", IconKeyboard, "Nueva pista de instrumento (TAVRO Synth)", false},
        {"import", IconFolder, "Importar audio (Ctrl+I)", false},
        {"split", IconSplit, "Dividir en el cursor (S)", noTarget},
        {"dup", IconDuplicate, "Duplicar (Ctrl+D)", noTarget},
        {"del", IconDelete, "Eliminar seleccion (Supr) - reversible", noTarget},
    };
    for (size_t i = 0; i < std::size(tools); ++i) {
        if (i > 0) ImGui::SameLine();
        if (!iconButton(tools[i].id, tools[i].icon, h, false, tools[i].disabled, tools[i].tip, ThemeColor::Accent))
            continue;
        switch (i) {
            case 0: app.createTrack(TrackRole::Other, ""); break;
            case 1: app.createTrack(TrackRole::LeadVocal, "Voz principal"); break;
            case 2: app.createInstrumentTrack(0); break;
            case 3: app.requestImportDialog(); break;
            case 4: app.splitAtCursor(); break;
            case 5: app.duplicateSelection(); break;
            case 6: app.deleteSelection(); break;
        }
    }
    double& S = app.playlist.scrollSamples;
    double& Z = app.playlist.samplesPerPixel;
    ImGui::SameLine();
    ImGui::TextUnformatted("  |  ");
    ImGui::SameLine();
    if (ImGui::Button("-", ImVec2(h, h))) Z = zoomOutStep(Z, rate);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Alejar (Ctrl + rueda)");
    ImGui::SameLine();
    if (ImGui::Button("+", ImVec2(h, h))) Z = zoomInStep(Z);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Acercar (Ctrl + rueda). Se puede llegar a ver muestras individuales.");
    ImGui::SameLine();
    if (ImGui::Button("Ajustar", ImVec2(0, h))) {
        S = 0;
        Z = fitZoom(ImGui::GetWindowWidth(), s, rate, shownEndFrame(app));
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Ver todo el proyecto (F)");
    ImGui::SameLine();
    ImGui::Checkbox("Seguir", &app.playlist.followPlayhead);
    ImGui::SameLine();
    ImGui::Text("  %.1f muestras/px", Z);
    return h;
}

// One track's header: colour, name, role, the A/M/S/R buttons and the level meter. False when
// its buttons changed the track list (the lanes stop for this frame).
bool drawTrackHeader(App& app, size_t ti, const PlaylistLane& lane, const PlaylistGeometry& g, ImDrawList* dl) {
    Project& project = app.project;
    Track& track = project.tracks[ti];
    const float s = g.s, T = g.T;
    const ImVec2 origin(g.originX, g.originY);
    const float laneTop = lane.top, laneBottom = lane.bottom;
    const bool selected = track.id == app.selectedTrackId;
    const float fontSize = ImGui::GetFontSize();
    const bool wideHeader = g.headerWidth >= 190.0f * s;
    ImGui::PushClipRect(ImVec2(origin.x, g.tracksTop), ImVec2(T, g.lanesBottom), true);
    dl->AddRectFilled(ImVec2(origin.x, laneTop), ImVec2(T, laneBottom), col(selected ? 0x1D2330 : 0x171B24));
    dl->AddRectFilled(ImVec2(origin.x, laneTop), ImVec2(origin.x + 4.0f * s, laneBottom), col(track.color));
    dl->AddLine(ImVec2(origin.x, laneBottom - 1), ImVec2(T, laneBottom - 1), col(0x2A3140));
    {
        ImFont* bold = uiFonts().bold ? uiFonts().bold : ImGui::GetFont();
        const float clipRight = wideHeader ? T - 114.0f * s : T - 4.0f * s;
        const ImVec4 clip(origin.x, laneTop, clipRight, laneBottom);
        dl->AddText(bold, fontSize, ImVec2(origin.x + 12.0f * s, laneTop + 7.0f * s),
                    col(track.mute ? 0x626B7C : 0xF3F5FA), track.name.c_str(), nullptr, 0.0f, &clip);
    }
    ImVec2 row;
    if (wideHeader) {
        dl->AddText(ImVec2(origin.x + 12.0f * s, laneTop + 8.0f * s + fontSize), col(0x9CA5B8),
                    roleLabel(track.role));
        row = ImVec2(T - 110.0f * s, laneTop + 7.0f * s);
    } else {
        row = ImVec2(origin.x + 12.0f * s, laneTop + 12.0f * s + fontSize);
    }
    if (row.y >= g.tracksTop && row.y + 18.0f * s <= g.lanesBottom && row.y + 18.0f * s <= laneBottom - 10.0f * s) {
        ImGui::PushID(track.id.c_str());
        const ImVec2 size(22.0f * s, 18.0f * s);
        const bool shown = app.playlist.automationLanes.count(track.id) > 0;
        ImGui::SetCursorScreenPos(row);
        if (toggleButton("A", shown || !track.volumeAutomation.empty(), shown ? 0x34D7EF : 0x626B7C, size,
                         "Automatizacion de volumen: mostrar/ocultar y editar")) {
            if (shown)
                app.playlist.automationLanes.erase(track.id);
            else
                app.playlist.automationLanes.insert(track.id);
        }
        const std::string id = track.id;
        ImGui::SetCursorScreenPos(ImVec2(row.x + 26.0f * s, row.y));
        if (toggleButton("M", track.mute, 0xF5BB4B, size, "Silenciar (M)")) playlistToggleTrackMute(app, id);
        ImGui::SetCursorScreenPos(ImVec2(row.x + 52.0f * s, row.y));
        if (const Track* t = project.findTrack(id);
            t && toggleButton("S", t->solo, 0x3DDA92, size, "Solo"))
            playlistToggleTrackSolo(app, id);
        ImGui::SetCursorScreenPos(ImVec2(row.x + 78.0f * s, row.y));
        if (const Track* t = project.findTrack(id);
            t && toggleButton("R", t->armed, 0xFF455D, size, "Armar para grabar (solo una pista a la vez)"))
            app.armTrack(id, !t->armed);
        ImGui::PopID();
    }
    // The buttons may have changed the track list (never its length here, but be safe).
    if (ti >= project.tracks.size()) {
        ImGui::PopClipRect();
        return false;
    }
    if (laneBottom - laneTop > 50.0f * s) {
        const float y = laneBottom - 9.0f * s;
        if (y > g.tracksTop && y < g.lanesBottom) {
            float level = -120.0f, fraction = 0.0f;
            uint32_t c = 0x3DDA92;
            bool show = false;
            if (track.armed && app.engine.isInputActive()) {
                level = std::max(app.inputMeter.peakDb[0], app.inputMeter.peakDb[1]);
                c = level > -0.5f ? 0xFF455D : level > -6.0f ? 0xF5BB4B : 0x3DDA92;
                fraction = std::clamp((level + 60.0f) / 60.0f, 0.0f, 1.0f);
                show = true;
            } else if (const int slot = meterSlotOf(app.meterSlots, track.id); slot >= 0) {
                const MeterState& m = app.meters[slot];
                level = std::max(m.peakL, m.peakR);
                c = level > 0.0f ? 0xFF455D : level > -6.0f ? 0xF5BB4B : 0x3DDA92;
                fraction = std::clamp((level + 60.0f) / 66.0f, 0.0f, 1.0f);
                show = true;
            }
            if (show) {
                const float x0 = origin.x + 12.0f * s, x1 = T - 12.0f * s;
                dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + 4.0f * s), col(0x0B0D12), 2.0f);
                if (fraction > 0)
                    dl->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + (x1 - x0) * fraction, y + 4.0f * s), col(c), 2.0f);
            }
        }
    }
    ImGui::PopClipRect();
    return true;
}

// The cursor, the tooltips and the marquee the frame's editing asks for.
void showEditResult(const PlaylistEditResult& result, const PlaylistGeometry& g, ImDrawList* dl) {
    switch (result.cursor) {
        case PlaylistCursor::ResizeEW: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
        case PlaylistCursor::ResizeAll: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll); break;
        case PlaylistCursor::Hand: ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); break;
        case PlaylistCursor::Arrow: break;
    }
    for (const std::string& text : result.tooltips) tooltip(text);
    if (result.marquee) {
        const ImVec2 rmin(result.marqueeX0, result.marqueeY0), rmax(result.marqueeX1, result.marqueeY1);
        dl->PushClipRect(ImVec2(g.T, g.tracksTop), ImVec2(g.R, g.lanesBottom), true);
        dl->AddRectFilled(rmin, rmax, col(0x8965FF, 0.12f));
        dl->AddRect(rmin, rmax, col(0xA88AFF, 0.9f), 0.0f, 0, 1.0f);
        dl->PopClipRect();
    }
}

// The context menu the frame's editing opened (its edits are playlist_edit's or App
// operations), and the rename popup.
void drawMenus(App& app, const PlaylistEditResult& edited) {
    Project& project = app.project;
    bool openRename = edited.openRename;
    switch (edited.menu) {
        case PlaylistMenu::Automation: ImGui::OpenPopup("##autoctx"); break;
        case PlaylistMenu::Clip: ImGui::OpenPopup("##clipctx"); break;
        case PlaylistMenu::Track: ImGui::OpenPopup("##trackctx"); break;
        case PlaylistMenu::NoMenu: break;
    }
    // --- "##autoctx".
    if (ImGui::BeginPopup("##autoctx")) {
        if (Track* t = project.findTrack(app.selectedTrackId)) {
            const std::string id = t->id;
            menuTextLine("Volumen de " + t->name);
            ImGui::Separator();
            ImGui::TextUnformatted("Clic: anadir o arrastrar puntos. Doble clic o clic derecho: borrar.");
            if (ImGui::MenuItem("Borrar toda la automatizacion", nullptr, false, !t->volumeAutomation.empty()))
                playlistClearAutomation(app, id);
            if (ImGui::MenuItem("Ocultar automatizacion")) app.playlist.automationLanes.erase(id);
        }
        ImGui::EndPopup();
    }

    // --- "##clipctx".
    if (ImGui::BeginPopup("##clipctx")) {
        Track* t = nullptr;
        if (Clip* c = project.findClipAndTrack(app.activeClipId, &t); c && t) {
            const std::string id = c->id;
            const bool midi = c->midi;
            menuTextLine(clipMenuTitle(app.currentClipSelection().size(), c->name));
            ImGui::Separator();
            if (ImGui::MenuItem("Copiar", "Ctrl+C")) app.copyClips(false);
            if (ImGui::MenuItem("Cortar", "Ctrl+X")) app.copyClips(true);
            if (ImGui::MenuItem("Pegar en el cursor", "Ctrl+V", false, !app.clipboard.empty())) app.pasteClips();
            ImGui::Separator();
            if (ImGui::MenuItem("Dividir en el cursor", "S")) app.splitAtCursor();
            if (ImGui::MenuItem("Duplicar", "Ctrl+D")) app.duplicateSelection();
            // Mute, gain and loop act on the clicked clip, whatever else is selected.
            if (Clip* cc = project.findClip(id)) {
                if (ImGui::MenuItem(cc->muted ? "Activar clip" : "Silenciar clip", "M")) app.toggleClipMute({id});
            }
            if (Clip* cc = project.findClip(id)) {
                if (ImGui::MenuItem("Ganancia a 0 dB", nullptr, false, cc->gainDb != 0.0f)) app.setClipGain(id, 0.0f);
            }
            if (project.findClip(id)) {
                if (ImGui::MenuItem("Usar como region de loop")) app.loopFromClip(id);
            }
            if (midi) {
                if (ImGui::MenuItem("Abrir piano roll")) app.openPianoRoll(id);
                if (ImGui::MenuItem("Exportar como archivo .mid...")) app.exportMidi(id, "");
            } else if (const Clip* cc = project.findClip(id)) {
                const bool tuned = !cc->tune.source.empty();
                const bool restored = !cc->restore.source.empty();
                if (ImGui::MenuItem(tuned ? "Editar afinacion (TAVRO TUNE)" : "Afinar con TAVRO TUNE"))
                    app.tuneOpen(id, true);
                if (ImGui::MenuItem(restored ? "Editar restauracion" : "Restaurar audio (ruido, clics...)"))
                    app.restoreOpen(id, true);
                if (ImGui::MenuItem("Separar pistas (voz, bateria, bajo...)")) app.stemsOpen(id);
                if (ImGui::MenuItem("Analizar nivel y sonoridad")) {
                    std::string result;
                    app.runCommand("audio.analyze", result);
                    app.toast(result, 0x34D7EF, 10.0);
                }
            }
            ImGui::Separator();
            if (ImGui::MenuItem("Eliminar", "Supr")) app.deleteSelection();
        }
        ImGui::EndPopup();
    }

    // --- "##trackctx".
    if (ImGui::BeginPopup("##trackctx")) {
        if (Track* t = project.findTrack(app.selectedTrackId)) {
            const std::string id = t->id;
            const bool instrument = t->kind == TrackKind::Instrument;
            const bool sampler = instrument && t->instrument.type == InstrumentKind::Sampler;
            const TrackRole role = t->role;
            menuTextLine(t->name);
            ImGui::Separator();
            if (ImGui::MenuItem("Renombrar...")) {
                playlistStartRename(app, id);
                ImGui::CloseCurrentPopup();
                openRename = true;
            } else {
                bool closed = false;
                if (ImGui::MenuItem("Pegar aqui en el cursor", "Ctrl+V", false, !app.clipboard.empty())) app.pasteClips();
                if (ImGui::MenuItem("Seleccionar todos los clips", "Ctrl+A")) app.selectAllClips();
                if (ImGui::MenuItem("Duplicar pista")) {
                    app.activeClipId.clear();
                    app.duplicateSelection();
                }
                if (ImGui::MenuItem("Subir")) playlistMoveTrack(app, id, -1);
                if (ImGui::MenuItem("Bajar")) playlistMoveTrack(app, id, +1);
                if (instrument) {
                    if (ImGui::MenuItem("Nuevo clip MIDI en el cursor"))
                        app.newMidiClip(id, app.engine.published.playhead.load());
                    if (sampler && ImGui::MenuItem("Cargar muestra del Sampler...")) app.loadSamplerSample(id);
                    if (ImGui::MenuItem("Exportar sus notas como .mid...")) app.exportMidi("", id);
                } else {
                    if (app.beginMenu("Tipo de pista")) {
                        for (int r = 0; r <= 9; ++r) {
                            const TrackRole tr = TrackRole(r);
                            if (ImGui::MenuItem(roleLabel(tr), nullptr, role == tr)) playlistSetTrackRole(app, id, tr);
                        }
                        app.endMenu();
                    }
                    if (ImGui::MenuItem("Importar audio en esta pista...")) {
                        app.selectedTrackId = id;
                        ImGui::CloseCurrentPopup();
                        closed = true;
                        app.requestImportDialog(id);
                    }
                }
                if (!closed) {
                    ImGui::Separator();
                    if (ImGui::MenuItem("Eliminar pista")) {
                        app.activeClipId.clear();
                        app.deleteSelection();
                    }
                }
            }
        }
        ImGui::EndPopup();
    }

    // --- "##rename".
    if (openRename) ImGui::OpenPopup("##rename");
    if (ImGui::BeginPopup("##rename")) {
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        std::array<char, 128>& buffer = app.playlist.renameBuffer;
        if (ImGui::InputText("##rn", buffer.data(), buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue)) {
            playlistRenameTrack(app);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// Each shown lane is planned once a frame: the background pass makes the plan, the lane's pass
// takes it (a lane's clips are read once however many there are), unless the header's buttons
// changed the track's clip list in between.
struct LanePlans {
    std::vector<std::optional<LanePlan>> plans;
    std::vector<const Clip*> clips;
    std::vector<size_t> counts;
    explicit LanePlans(const Project& project)
        : plans(project.tracks.size()), clips(project.tracks.size(), nullptr), counts(project.tracks.size(), 0) {
        for (size_t ti = 0; ti < project.tracks.size(); ++ti)
            clips[ti] = project.tracks[ti].clips.data(), counts[ti] = project.tracks[ti].clips.size();
    }
};

// Background, grid and loop shading; plans every shown lane. The canvas fill leaves out the
// solid middle of every clip a lane picture will cover (inside its rounded corners and edges):
// the opaque picture hides whatever lies there, and a software renderer pays for every layer of
// pixels. The grid drawn there is hidden the same way.
PlaylistGrid drawBackground(const App& app, const PlaylistGeometry& g, const LaneView& v,
                            const std::vector<PlaylistLane>& lanes, LanePlans& plans) {
    const Project& project = app.project;
    ImDrawList* dl = v.dl;
    const float s = v.s, T = v.T, R = v.R;
    const double S = v.S, Z = v.Z;
    const ImVec2 origin(g.originX, g.originY);
    const float canvasBottom = g.originY + g.availH;
    const double rate = double(std::max(1, project.sampleRate));
    auto X = [&](double frame) { return v.x(frame); };
    {
        struct Band {
            float y0, y1;
            std::vector<std::pair<float, float>> holes;
        };
        std::vector<Band> bands;
        for (size_t ti = 0; ti < project.tracks.size(); ++ti) {
            if (lanes[ti].bottom <= g.tracksTop || lanes[ti].top >= g.lanesBottom) continue;
            plans.plans[ti] = planLane(app, project.tracks[ti], lanes[ti], v);
            const LanePlan& plan = *plans.plans[ti];
            if (!plan.picture) continue;
            Band b;
            b.y0 = std::max(g.tracksTop, std::ceil(plan.strip.clipTop + 3.0f * s + 1.0f));
            b.y1 = std::min(g.lanesBottom, std::floor(plan.strip.clipBottom - 3.0f * s - 1.0f));
            if (b.y1 <= b.y0) continue;
            for (const LaneClip& d : plan.drawn) {
                const float x0 = std::max(T, std::ceil(d.left) + 2.0f), x1 = std::min(R, std::floor(d.right) - 2.0f);
                if (x1 > x0) b.holes.push_back({x0, x1});
            }
            std::sort(b.holes.begin(), b.holes.end());
            if (!b.holes.empty()) bands.push_back(std::move(b));
        }
        const ImU32 bg = col(0x0B0D12);
        float y = origin.y;
        for (const Band& b : bands) {
            if (b.y0 > y) dl->AddRectFilled(ImVec2(origin.x, y), ImVec2(R, b.y0), bg);
            float x = origin.x;
            for (const auto& [h0, h1] : b.holes) {
                if (h0 > x) dl->AddRectFilled(ImVec2(x, b.y0), ImVec2(h0, b.y1), bg);
                x = std::max(x, h1);
            }
            if (R > x) dl->AddRectFilled(ImVec2(x, b.y0), ImVec2(R, b.y1), bg);
            y = b.y1;
        }
        if (canvasBottom > y) dl->AddRectFilled(ImVec2(origin.x, y), ImVec2(R, canvasBottom), bg);
    }
    dl->AddRectFilled(ImVec2(origin.x, g.tracksTop), ImVec2(T, g.lanesBottom), col(0x11141B));
    PlaylistGrid grid = playlistGrid(rate, project.bpm, project.timeSigNum, project.timeSigDen, Z, s);
    const double barW = grid.bar / Z, beatW = grid.beat / Z;
    dl->PushClipRect(ImVec2(T, origin.y), ImVec2(R, g.lanesBottom), true);
    for (int64_t b = std::max<int64_t>(0, int64_t(std::floor(S / grid.bar)));; ++b) {
        const float x = X(double(b) * grid.bar);
        if (x > R) break;
        float alpha = 0;
        if (b % grid.barStep == 0)
            alpha = 0.9f;
        else if (barW > 12.0 * s)
            alpha = 0.45f;
        if (alpha > 0) dl->AddLine(ImVec2(x, g.tracksTop), ImVec2(x, g.lanesBottom), col(0x2A3140, alpha), 1.0f);
        if (beatW > 14.0 * s && project.timeSigNum > 1)
            for (int k = 1; k < project.timeSigNum; ++k) {
                const float bx = X(double(b) * grid.bar + double(k) * grid.beat);
                dl->AddLine(ImVec2(bx, g.tracksTop), ImVec2(bx, g.lanesBottom), col(0x2A3140, 0.22f), 1.0f);
            }
    }
    if (project.loopStart < project.loopEnd)
        dl->AddRectFilled(ImVec2(X(double(project.loopStart)), g.tracksTop),
                          ImVec2(X(double(project.loopEnd)), g.lanesBottom),
                          col(0x34D7EF, project.loopEnabled ? 0.06f : 0.025f));
    dl->PopClipRect();

    return grid;
}

// Each track: its header, then its lane by the painters of its kind, leaving the hit boxes of
// its clips and automation span in `hits`.
void drawLanes(App& app, const PlaylistGeometry& g, const LaneView& v, LanePlans& plans, int64_t playhead,
               PlaylistHits& hits) {
    Project& project = app.project;
    ImDrawList* dl = v.dl;
    const float s = v.s, T = v.T, R = v.R;
    for (size_t ti = 0; ti < project.tracks.size(); ++ti) {
        const PlaylistLane lane = hits.lanes[ti];
        if (lane.bottom <= g.tracksTop || lane.top >= g.lanesBottom) continue;
        if (!drawTrackHeader(app, ti, lane, g, dl)) break;
        const Track& track = project.tracks[ti];
        ImGui::PushClipRect(ImVec2(T, g.tracksTop), ImVec2(R, g.lanesBottom), true);
        dl->AddLine(ImVec2(T, lane.bottom - 1), ImVec2(R, lane.bottom - 1), col(0x2A3140, 0.6f));
        if (track.id == app.selectedTrackId)
            dl->AddRectFilled(ImVec2(T, lane.top), ImVec2(R, lane.bottom - 1), col(0x8965FF, 0.035f));
        const ClipRows rows = clipRowsOf(lane, s);
        // The plan of the background pass, unless the header's buttons changed the project.
        const bool planKept = project.tracks.size() == plans.plans.size() && plans.plans[ti] &&
                              plans.clips[ti] == track.clips.data() && plans.counts[ti] == track.clips.size();
        const LanePlan plan = planKept ? std::move(*plans.plans[ti]) : planLane(app, track, lane, v);
        for (const LaneClip& d : plan.drawn)
            hits.clips.push_back({d.clip->id, track.id, d.left, d.right, rows.top, rows.bottom});
        if (!(plan.picture && paintAudioLanePicture(app, v, track, lane, plan)))
            for (const LaneClip& d : plan.drawn)
                d.clip->midi ? paintMidiClip(app, v, track, d, rows) : paintAudioClip(app, v, track, d, rows);
        paintRecordingOverlay(app, v, track, lane, playhead);
        if (project.autoCrossfades) paintCrossfades(app, v, track, lane);
        if (app.playlist.automationLanes.count(track.id)) {
            const PlaylistAutomationSpan span{track.id, lane.top + 4.0f * s, lane.bottom - 5.0f * s};
            hits.spans.push_back(span);
            paintAutomationLane(v, track, lane, span);
        }
        ImGui::PopClipRect();
    }

}

// The ruler: bar numbers, the loop region and the markers.
void drawRuler(const App& app, const PlaylistGeometry& g, const LaneView& v, const PlaylistGrid& grid) {
    const Project& project = app.project;
    ImDrawList* dl = v.dl;
    const float s = v.s, T = v.T, R = v.R, fontSize = v.fontSize;
    const double S = v.S, Z = v.Z;
    const ImVec2 origin(g.originX, g.originY);
    auto X = [&](double frame) { return v.x(frame); };
    const float rulerBottom = origin.y + 30.0f * s;
    dl->AddRectFilled(origin, ImVec2(R, rulerBottom), col(0x171B24));
    dl->AddLine(ImVec2(origin.x, rulerBottom - 1), ImVec2(R, rulerBottom - 1), col(0x2A3140));
    dl->PushClipRect(ImVec2(T, origin.y), ImVec2(R, rulerBottom), true);
    if (project.loopStart < project.loopEnd)
        dl->AddRectFilled(ImVec2(X(double(project.loopStart)), origin.y + 23.0f * s),
                          ImVec2(X(double(project.loopEnd)), rulerBottom - 1), col(0x34D7EF, project.loopEnabled ? 0.8f : 0.3f),
                          2.0f);
    {
        ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
        const int64_t first = std::max<int64_t>(0, int64_t(std::floor(S / grid.bar)));
        for (int64_t b = first - first % grid.barStep;; b += grid.barStep) {
            const float x = X(double(b) * grid.bar);
            if (x > R) break;
            dl->AddLine(ImVec2(x, origin.y + 13.5f * s), ImVec2(x, rulerBottom - 1), col(0x9CA5B8));
            char num[32];
            std::snprintf(num, sizeof num, "%lld", static_cast<long long>(b + 1));
            dl->AddText(mono, fontSize, ImVec2(x + 3.0f * s, origin.y + 2.0f * s), col(0x9CA5B8), num);
        }
    }
    {
        // Only the markers in view (and those just left of it whose name may reach in), one a
        // pixel column; a name is left out where the one before it still runs.
        float nameEnd = -std::numeric_limits<float>::infinity();
        for (size_t i : playlistMarkersInView(project.markers, T, S, Z, T - 240.0f * s, R)) {
            const Marker& m = project.markers[i];
            const float x = X(double(m.position));
            dl->AddTriangleFilled(ImVec2(x, origin.y + 6.0f * s), ImVec2(x + 8.0f * s, origin.y + 6.0f * s),
                                  ImVec2(x, rulerBottom - 2), col(0xF5BB4B));
            if (x + 10.0f * s < nameEnd) continue;
            const ImVec2 at(x + 10.0f * s, origin.y + 12.0f * s);
            const char* end = m.name.c_str() + m.name.size();
            dl->AddText(ImGui::GetFont(), fontSize, at, col(0xF5BB4B), m.name.c_str(), end, 0.0f,
                        nullptr);
            nameEnd = at.x + ImGui::CalcTextSize(m.name.c_str(), end).x + 4.0f * s;
        }
    }
    dl->PopClipRect();
    dl->AddRectFilled(origin, ImVec2(T, rulerBottom), col(0x171B24));
}

// Over the lanes and the ruler: the empty project's hint, the pointer's time readout, the
// playhead and the scroll bar.
void drawOverlays(App& app, const PlaylistGeometry& g, const LaneView& v, const PlaylistInput& in) {
    const Project& project = app.project;
    ImDrawList* dl = v.dl;
    const float s = v.s, T = v.T, R = v.R, W = g.W, fontSize = v.fontSize;
    const double S = v.S, Z = v.Z;
    const ImVec2 origin(g.originX, g.originY);
    const double rate = double(std::max(1, project.sampleRate));
    const bool hovered = in.hovered;
    const ImVec2 mouse(in.mx, in.my);
    const int64_t playhead = in.playhead;
    const bool playing = in.playing;
    auto X = [&](double frame) { return v.x(frame); };
    auto frameAt = [&](float x) { return playlistFrameAt(x, T, S, Z); };
    // --- After the tracks: hint, ruler, readout, playhead, scroll bar.
    if (project.tracks.empty()) {
        const char* hint = "Arrastra aqui archivos de audio o pulsa Importar";
        const float tw = ImGui::CalcTextSize(hint).x;
        dl->AddText(ImVec2(T + (W - tw) * 0.5f, g.tracksTop + 80.0f * s), col(0x9CA5B8), hint);
    }
    if (hovered && mouse.x > T) {
        const int64_t p = std::max<int64_t>(0, int64_t(frameAt(mouse.x)));
        const std::string text = formatTime(double(p) / rate) + "   " + app.formatBarBeat(p);
        ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
        dl->AddText(mono, fontSize, ImVec2(origin.x + 10.0f * s, origin.y + 7.0f * s), col(0x9CA5B8), text.c_str());
    }
    {
        const float x = X(double(playhead));
        if (x >= T && x <= R) {
            const ImU32 pc = col(playing ? 0x3DDA92 : 0xF3F5FA);
            dl->AddLine(ImVec2(x, origin.y), ImVec2(x, g.lanesBottom), pc, 1.5f);
            dl->AddTriangleFilled(ImVec2(x - 6.0f * s, origin.y), ImVec2(x + 6.0f * s, origin.y),
                                  ImVec2(x, origin.y + 9.0f * s), pc);
        }
    }
    const double total = scrollTotal(rate, S, Z, W, shownEndFrame(app));
    {
        dl->AddRectFilled(ImVec2(T, g.lanesBottom + 2.0f * s), ImVec2(R, g.lanesBottom + 10.0f * s), col(0x11141B), 3.0f);
        const ThumbSpan th = scrollThumb(S, Z, T, W, s, total);
        const bool overBar = hovered && mouse.y >= g.lanesBottom + 2.0f * s && mouse.x >= T;
        dl->AddRectFilled(ImVec2(th.x0, g.lanesBottom + 2.0f * s), ImVec2(th.x1, g.lanesBottom + 10.0f * s),
                          col(overBar || app.playlist.gesture.mode == PlaylistDragMode::ScrollBar ? 0x8965FF : 0x2A3140), 3.0f);
    }

}

}  // namespace

PlaylistGeometry playlistLastGeometry() { return lastGeometry; }

int64_t shownEndFrame(App& app) {
    struct Known {
        int64_t serial = -1;
        const Track* tracks = nullptr;
        size_t trackCount = 0, clipCount = 0;
        int64_t end = 0;
    };
    static Known known;
    const Project& p = app.project;
    size_t clips = 0;
    for (const Track& t : p.tracks) clips += t.clips.size();
    const Known now{app.engine.nextSerial, p.tracks.data(), p.tracks.size(), clips, 0};
    if (now.serial != known.serial || now.tracks != known.tracks || now.trackCount != known.trackCount ||
        now.clipCount != known.clipCount) {
        known = now;
        known.end = p.endFrame();
    }
    return known.end;
}

void drawPlaylist(App& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool visible = dock::begin("Playlist###playlist", &app.showPlaylist,
                                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    if (!visible) {
        dock::end();
        return;
    }
    Project& project = app.project;
    const float s = app.uiScaleFactor();
    const double rate = double(std::max(1, project.sampleRate));

    // --- Toolbar.
    const ImVec2 content = ImGui::GetCursorScreenPos();
    const float h = drawToolbar(app, content, s, rate);

    // --- Canvas, its geometry and the frame's input.
    const ImVec2 origin(content.x, content.y + 6.0f * s + h + 6.0f * s);
    ImGui::SetCursorScreenPos(origin);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (avail.x < 50.0f || avail.y < 50.0f) {
        dock::end();
        return;
    }
    ImGui::SetNextItemAllowOverlap();
    ImGui::InvisibleButton("##canvas", avail, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    PlaylistInput in = readInput(app, ImGui::IsItemHovered());
    const PlaylistGeometry g = playlistGeometry(origin.x, origin.y, avail.x, avail.y, s);
    lastGeometry = g;
    playlistScrollZoom(app, in, g);
    LaneView view;
    view.dl = ImGui::GetWindowDrawList(), view.s = s, view.T = g.T, view.R = g.R;
    view.S = app.playlist.scrollSamples, view.Z = app.playlist.samplesPerPixel, view.fontSize = ImGui::GetFontSize();

    // --- Lanes: laid out at the track scroll, planned, drawn; their hit boxes kept for the edit.
    PlaylistHits hits;
    hits.lanes = playlistLanes(app, g);
    LanePlans plans(app.project);
    const PlaylistGrid grid = drawBackground(app, g, view, hits.lanes, plans);
    drawLanes(app, g, view, plans, in.playhead, hits);

    // --- Ruler and overlays.
    drawRuler(app, g, view, grid);
    drawOverlays(app, g, view, in);

    // --- Edit: the frame's gestures, the menus they open and the drops.
    readDrop(g, in);
    PlaylistEditResult result;
    playlistEdit(app, in, g, hits, &result);
    showEditResult(result, g, view.dl);

    // --- Menus.
    drawMenus(app, result);
    dropUnusedLaneCaches();
    dock::end();
}

}  // namespace tavro
