// The inspector: the active clip with its track, else the selected track, else the project
// with its markers. The two row functions every section uses, and the project, track, audio
// clip and MIDI clip sections. Sections work by id: an edit that re-sorts a track's clips or
// changes the track list ends the section quietly instead of drawing from a moved record.
// UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "foundation/ids.h"
#include "foundation/text.h"
#include "model/model_ops.h"
#include "panels/mixer.h"
#include "panels/mixer_rules.h"
#include "panels/playlist.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Call it right after drawing the label: SameLine puts the next item on that line, 130 units times
// the scale from the window's left edge. At scale 1.5 that is 195 pixels.
void valueColumn(App& app) {
    ImGui::SameLine(130.0f * app.uiScaleFactor());
}

// One drag-box row: the label, then the box showing `shown`; the press kept when the box becomes
// active, one undo step at its first change, and on every change `store` writes the model.
bool undoRow(App& app, const char* label, float shown, float speed, float minValue, float maxValue,
             const char* format, const char* undoLabel, const std::function<void(float)>& store) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    valueColumn(app);
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The box edits this copy. The model changes only when `store` runs inside the edit below, so
    // a press without movement leaves it untouched.
    float v = shown;
    // The hidden id comes from the label, so two rows with the same label need different PushID
    // scopes. The sections below push "track", "clip" and "midiclip" for this, as a clip and its
    // track are drawn in one window.
    const std::string id = std::string("##") + label;
    const bool changed =
        ImGui::DragFloat(id.c_str(), &v, speed, minValue, maxValue, format, ImGuiSliderFlags_AlwaysClamp);
    // Must come before the change is handled: a box can become active and change in the same
    // frame, and the gesture has to be open before its first edit.
    if (ImGui::IsItemActivated()) app.beginEditGesture();
    if (changed) app.gestureEdit(undoLabel, [&](Project&) {
        // The box already clamps; doing it again here means `store` gets a value in range whatever
        // the widget returned.
        store(std::clamp(v, minValue, maxValue));
        return true;
    });
    // Comes after the edit, so a change reported in the frame of release still belongs to the
    // gesture. The box is also the last item drawn, which lets a caller use IsItemHovered after
    // this function returns.
    if (ImGui::IsItemDeactivated()) app.endEditGesture();
    return changed;
}

// Moves a clip to a new start through the model's move, which keeps its track sorted.
void moveClipTo(App& app, const std::string& clipId, int64_t start) {
    // The model's move takes a distance, not a position: a clip at 48000 sent to 72000 moves by
    // 24000. An id that no longer exists does nothing. As the track may be re-sorted, callers must
    // look their clip up again afterwards.
    const Clip* c = app.project.findClip(clipId);
    if (!c) return;
    app.project.moveClips({clipId}, start - c->start, 0);
}

void drawProjectSection(App& app) {
    Project& p = app.project;
    panelBold("Proyecto");
    ImGui::Separator();
    drawPropertyRow(app, "Nombre", p.name);
    drawPropertyRow(app, "Frecuencia", std::to_string(p.sampleRate) + " Hz");
    char tempo[96];
    std::snprintf(tempo, sizeof tempo, "%.2f BPM, %d/%d", p.bpm, int(p.timeSigNum), int(p.timeSigDen));
    drawPropertyRow(app, "Tempo", tempo);
    drawPropertyRow(app, "Tonalidad", p.key.empty() ? std::string("-") : p.key);
    // At least 1, so the times below never divide by zero.
    const double rate = double(std::max(1, p.sampleRate));
    drawPropertyRow(app, "Duracion", formatTime(double(shownEndFrame(app)) / rate));
    drawPropertyRow(app, "Archivo", app.projectPath.empty() ? std::string("(sin guardar)") : app.projectPath);
    ImGui::Spacing();
    ImGui::TextDisabled("Selecciona una pista o un clip para ver sus propiedades.");
    ImGui::Separator();

    ImGui::TextUnformatted("Marcadores");
    if (ImGui::Button("Anadir marcador en el cursor")) {
        app.edit("Marcador", [&](Project&) {
            Marker m;
            m.id = newId();
            // The number is the present count plus one, so with three markers the next is
            // "Marcador 4". After deletions a name can occur twice; the id is what identifies a
            // marker. New markers go to the end of the list, in the order they were added and not
            // by position.
            m.name = "Marcador " + std::to_string(p.markers.size() + 1);
            m.position = app.engine.published.playhead.load();
            p.markers.push_back(std::move(m));
            return true;
        });
    }
    // One row a marker, only the rows in view: a long list costs what the panel shows.
    ImGuiListClipper rows;
    // The clipper counts in int, so the size is capped before the conversion.
    rows.Begin(int(std::min(p.markers.size(), size_t(INT32_MAX))));
    // Set once a marker has been removed. The clipper's range and the reference `m` then belong to
    // the old list, so both loops stop and the rest is drawn in the next frame.
    bool erased = false;
    while (!erased && rows.Step()) {
        for (int i = rows.DisplayStart; i < rows.DisplayEnd; ++i) {
            // Each row has the same "Ir" and "x" buttons; the index keeps their ids apart.
            ImGui::PushID(i);
            const Marker& m = p.markers[size_t(i)];
            if (ImGui::SmallButton("Ir")) app.seek(m.position);
            ImGui::SameLine();
            ImGui::Text("%s  %s", formatTime(double(m.position) / rate).c_str(), m.name.c_str());
            ImGui::SameLine();
            if (ImGui::SmallButton("x")) {
                app.edit("Eliminar marcador", [&](Project&) {
                    p.markers.erase(p.markers.begin() + long(i));
                    return true;
                });
                // The break skips the PopID at the end of the loop body, so the id is popped here.
                ImGui::PopID();
                erased = true;
                break;
            }
            ImGui::PopID();
        }
    }
    // Needed for the early stop: Step closes the clipper by itself only when it runs to the end of
    // the list.
    rows.End();
}

}  // namespace

// A read-only row. Label and value are drawn unformatted, so percent signs in names and paths
// appear as they are.
void drawPropertyRow(App& app, const char* label, const std::string& value) {
    ImGui::TextUnformatted(label);
    valueColumn(app);
    ImGui::TextUnformatted(value.c_str());
}

// The undo row for a plain float. The edit writes through the reference, so `value` must stay at
// the same address until the call returns. Where the record could move, use undoRow with a store
// that looks it up by id, as the sections in this file do.
bool drawUndoSlider(App& app, const char* label, float& value, float speed, float minValue, float maxValue,
                    const char* format, const char* undoLabel) {
    return undoRow(app, label, value, speed, minValue, maxValue, format, undoLabel,
                   [&value](float v) { value = v; });
}

// Draws one track from top to bottom and takes `t` again by id after each nested section that is
// handed part of the track. Each return after the PushID has to pop it first.
void drawTrackInspector(App& app, const std::string& trackId) {
    Project& p = app.project;
    Track* t = p.findTrack(trackId);
    if (!t) return;
    const float s = app.uiScaleFactor();
    ImGui::PushID("track");
    panelBold("Pista");
    ImGui::Separator();

    // Name: loaded from the track unless the field is being edited.
    if (app.windows.inspector.trackNameId != t->id || !ImGui::IsAnyItemActive()) {
        // Cut to one byte less than the field, which leaves room for the terminator written below.
        // Storing the id makes a switch to another track reload the name even while some widget is
        // active.
        const std::string cut = cutUtf8(t->name, sizeof app.windows.inspector.trackName - 1);
        std::copy(cut.begin(), cut.end(), app.windows.inspector.trackName);
        app.windows.inspector.trackName[cut.size()] = '\0';
        app.windows.inspector.trackNameId = t->id;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Nombre");
    valueColumn(app);
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##tn", app.windows.inspector.trackName, sizeof app.windows.inspector.trackName);
    // True once, when the field is left after a change, so a rename is one undo step and not one
    // for each key.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        const std::string typed =
            cutUtf8(app.windows.inspector.trackName, sizeof app.windows.inspector.trackName - 1);
        // The old name goes along with the typed one, and the track is only edited if this accepts
        // it.
        if (acceptTypedName(typed, t->name)) {
            app.edit("Renombrar pista", [&](Project&) {
                t->name = typed;
                return true;
            });
        }
    }

    // Role.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Tipo");
    valueColumn(app);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##role", roleLabel(t->role))) {
        // Relies on the roles being numbered from 0 without gaps and on Other being the last. A
        // role added after Other would not be offered.
        for (int r = 0; r <= int(TrackRole::Other); ++r) {
            ImGui::PushID(r);
            if (ImGui::Selectable(roleLabel(TrackRole(r)), int(t->role) == r)) {
                app.edit("Tipo de pista", [&](Project&) {
                    t->role = TrackRole(r);
                    // Choosing a role also replaces the track's colour, even one picked by hand.
                    // Both change in the same step, so one undo brings both back.
                    t->color = roleColor(TrackRole(r));
                    return true;
                });
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    // Colour: no audio change, so only the unsaved mark.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Color");
    valueColumn(app);
    float col[3] = {float((t->color >> 16) & 0xFF) / 255.0f, float((t->color >> 8) & 0xFF) / 255.0f,
                    float(t->color & 0xFF) / 255.0f};
    const bool colourChanged = ImGui::ColorEdit3("##col", col, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
    // One step per gesture in the picker, taken at its first change (before the colour is
    // written), so that opening the picker alone records nothing.
    if (colourChanged) {
        // Clamps and rounds to the nearest byte. 146 becomes about 0.5725 as a float and returns
        // as 146; without the added 0.5, truncation could lose one each way.
        auto ch = [](float v) { return uint32_t(int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)); };
        const uint32_t next = (ch(col[0]) << 16) | (ch(col[1]) << 8) | ch(col[2]);
        // The picker works in floats, so it can report a change too small to alter the packed
        // colour. Those are dropped before they open a gesture.
        if (next != t->color) {
            if (!app.windows.inspector.colourStepTaken) app.beginEditGesture();
            app.windows.inspector.colourStepTaken = true;
            app.gestureEdit("Color de pista", [&](Project&) {
                t->color = next;
                return true;
            });
        }
    }
    // While the picker is held the flag stays set and further changes join the same step. Letting
    // go clears it, so the next drag starts a new one.
    if (!ImGui::IsItemActive()) app.windows.inspector.colourStepTaken = false;

    // The stores of these rows find the track by id at the moment of writing, instead of trusting
    // the pointer taken at the top.
    undoRow(app, "Volumen (dB)", t->volumeDb, 0.05f, -120.0f, 6.0f, "%+.2f dB", "Volumen", [&](float v) {
        if (Track* x = p.findTrack(trackId)) x->volumeDb = v;
    });
    // The model keeps the pan from -1 to 1 and the box shows it times 100: 0.25 appears as 25, and
    // 25 is stored as 0.25.
    undoRow(app, "Panorama", t->pan * 100.0f, 0.5f, -100.0f, 100.0f, "%.0f", "Panorama", [&](float v) {
        if (Track* x = p.findTrack(trackId)) x->pan = std::clamp(v / 100.0f, -1.0f, 1.0f);
    });
    undoRow(app, "Altura", t->height, 0.5f, 40.0f, 400.0f, "%.0f px", "Altura de pista", [&](float v) {
        if (Track* x = p.findTrack(trackId)) x->height = v;
    });

    // State toggles.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Estado");
    valueColumn(app);
    // Describes one button. `flag` points into the track record, so the table is only good for
    // this frame and is rebuilt from `t` each time.
    struct Toggle {
        bool* flag;
        const char* label;
        uint32_t accent;
        const char* tooltip;
        const char* undo;
    } toggles[] = {{&t->mute, "M", 0xF5BB4B, "Silenciar", "Mute"},
                   {&t->solo, "S", 0x3DDA92, "Solo", "Solo"},
                   {&t->polarityInvert, "\xC3\x98", 0x34D7EF, "Invertir polaridad", "Polaridad"}};
    // The bound has to match the number of rows in the table above.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) ImGui::SameLine();
        if (toggleButton(toggles[i].label, *toggles[i].flag, toggles[i].accent, ImVec2(34.0f * s, 20.0f * s),
                         toggles[i].tooltip)) {
            app.edit(toggles[i].undo, [&](Project&) {
                *toggles[i].flag = !*toggles[i].flag;
                return true;
            });
        }
    }

    drawPropertyRow(app, "Clips", std::to_string(t->clips.size()));

    // Automation lane buttons.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Automatizacion");
    valueColumn(app);
    ImGui::Text("%zu puntos", t->volumeAutomation.size());
    // Whether the lane is shown is a matter of view, kept as a set of track ids in the playlist
    // state. Showing or hiding it therefore goes past App::edit and makes no undo step.
    const bool laneShown = app.playlist.automationLanes.count(trackId) > 0;
    ImGui::SameLine();
    if (laneShown) {
        if (ImGui::SmallButton("Ocultar##auto")) app.playlist.automationLanes.erase(trackId);
    } else if (ImGui::SmallButton("Editar##auto")) {
        app.playlist.automationLanes.insert(trackId);
    }
    bool hintHover = ImGui::IsItemHovered();
    if (!t->volumeAutomation.empty()) {
        ImGui::SameLine();
        if (ImGui::SmallButton("Borrar##auto")) {
            app.edit("Borrar automatizacion", [&](Project&) {
                t->volumeAutomation.clear();
                return true;
            });
        }
        hintHover = ImGui::IsItemHovered();
    }
    // Looks in the set again instead of using laneShown, because one of the buttons above may have
    // just changed it.
    if (app.playlist.automationLanes.count(trackId) > 0 || hintHover) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s",
                           "Volumen: clic para anadir o arrastrar puntos; doble clic, clic derecho o mantener el dedo "
                           "para borrar.");
        ImGui::PopStyleColor();
    }

    // Record arm for an audio track, the instrument panel for an instrument track.
    if (t->kind == TrackKind::Instrument) {
        ImGui::Separator();
        drawInstrumentInspector(app, *t);
        // The instrument section can change the project through its buttons, so the track is
        // looked up again before it is used.
        t = p.findTrack(trackId);
        if (!t) {
            ImGui::PopID();
            return;
        }
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Grabacion");
        valueColumn(app);
        // The checkbox works on a copy and only passes the wish on to armTrack. In the next frame
        // it shows whatever state the track really has.
        bool armed = t->armed;
        if (ImGui::Checkbox("Armada##arm", &armed)) app.armTrack(trackId, armed);
        ImGui::SameLine();
        ImGui::TextUnformatted("(Ctrl+R graba)");
    }

    t = p.findTrack(trackId);
    if (!t) {
        ImGui::PopID();
        return;
    }
    ImGui::Separator();
    panelBold("Efectos TAVRO");
    ImGui::TextUnformatted("En orden de procesado, antes del fader.");
    drawFxChain(app, t->inserts, "insp", false, true);

    // The effect chain was given the track's own insert list to work on, so the routing section
    // below starts from a new lookup.
    t = p.findTrack(trackId);
    if (t) {
        ImGui::Spacing();
        ImGui::TextUnformatted("Salida y envios");
        drawRouting(app, *t, false);
    }
    ImGui::PopID();
}

// Reached through drawClipInspector when the clip is MIDI. It has its own id scope and leaves out
// the fades, mute, takes and source file that the audio section shows.
void drawMidiClipInspector(App& app, const std::string& clipId) {
    Project& p = app.project;
    Clip* c = p.findClip(clipId);
    if (!c) return;
    const double R = double(std::max(1, p.sampleRate));
    ImGui::PushID("midiclip");
    panelBold("Clip MIDI");
    ImGui::SameLine();
    ImGui::TextUnformatted(c->name.c_str());
    ImGui::Separator();

    // The clip start is in frames and the box in seconds: 96000 at 48000 Hz shows 2.000. The store
    // turns seconds back into frames and moves the clip by id.
    undoRow(app, "Posicion (s)", float(double(c->start) / R), 0.001f, 0.0f, 36000.0f, "%.3f", "Mover clip",
            [&](float v) { moveClipTo(app, clipId, secondsToFrame(v, p.sampleRate)); });
    // The row may just have moved the clip and re-sorted the track's list, in which case the old
    // pointer could refer to a different clip.
    c = p.findClip(clipId);
    if (!c) {
        ImGui::PopID();
        return;
    }
    drawPropertyRow(app, "Musical", app.formatBarBeat(c->start));
    drawPropertyRow(app, "Duracion", formatTime(double(c->length) / R));
    // Two counts: the notes that playback will use and those stored in the clip.
    drawPropertyRow(app, "Notas",
                    std::to_string(c->playbackNotes().size()) + " suenan de " + std::to_string(c->notes.size()));
    // The top is 0 dB, so a MIDI clip can only be turned down, while the audio clip's row goes up
    // to +24 dB.
    undoRow(app, "Ganancia (dB)", c->gainDb, 0.05f, -60.0f, 0.0f, "%+.2f dB", "Ganancia de clip", [&](float v) {
        if (Clip* x = p.findClip(clipId)) x->gainDb = v;
    });
    // Refers to the gain box, the last item undoRow drew. Anything drawn in between would take
    // over the tooltip.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Escala la velocidad de todas las notas del clip");
    if (ImGui::Button("Abrir piano roll")) app.openPianoRoll(clipId);
    ImGui::SameLine();
    if (ImGui::Button("Exportar .mid")) app.exportMidi(clipId, std::string());
    ImGui::PopID();
}

// The entry for both kinds of clip: MIDI clips are passed on before any id is pushed, and the rest
// is for audio. Edits that could move the clip or change which one is active are followed by a new
// lookup or a return.
void drawClipInspector(App& app, const std::string& clipId) {
    Project& p = app.project;
    Clip* c = p.findClip(clipId);
    if (!c) return;
    if (c->midi) {
        drawMidiClipInspector(app, clipId);
        return;
    }
    const double R = double(std::max(1, p.sampleRate));
    ImGui::PushID("clip");
    panelBold("Clip");
    ImGui::SameLine();
    ImGui::TextUnformatted(c->name.c_str());
    ImGui::Separator();

    undoRow(app, "Posicion (s)", float(double(c->start) / R), 0.001f, 0.0f, 36000.0f, "%.3f", "Mover clip",
            [&](float v) { moveClipTo(app, clipId, secondsToFrame(v, p.sampleRate)); });
    // As in the MIDI section, the move may have re-sorted the clips, so all the rows below need a
    // fresh pointer.
    c = p.findClip(clipId);
    if (!c) {
        ImGui::PopID();
        return;
    }
    drawPropertyRow(app, "Musical", app.formatBarBeat(c->start));
    drawPropertyRow(app, "Duracion", formatTime(double(c->length) / R) + "  (" + std::to_string(c->length) +
                                         " muestras)");
    drawPropertyRow(app, "Desplaz. origen", formatTime(double(c->offset) / R));
    undoRow(app, "Ganancia (dB)", c->gainDb, 0.05f, -60.0f, 24.0f, "%+.2f dB", "Ganancia de clip", [&](float v) {
        if (Clip* x = p.findClip(clipId)) x->gainDb = v;
    });
    const int64_t fadeInAtStart = c->fadeIn, fadeOutAtStart = c->fadeOut;
    // The upper end of both fade boxes is the whole clip: 96000 frames at 48000 Hz allow 2000 ms.
    const float lengthMs = float(double(c->length) / R * 1000.0);
    undoRow(app, "Fundido entrada", float(double(fadeInAtStart) / R * 1000.0), 1.0f, 0.0f, lengthMs, "%.0f ms",
            "Fundido", [&](float v) {
                // The clip length and the opposite fade are read from the model when the value is
                // written, so the conversion works with their current values and not with those
                // from the start of the frame.
                if (Clip* x = p.findClip(clipId)) x->fadeIn = fadeFromMs(v, p.sampleRate, x->length, x->fadeOut);
            });
    undoRow(app, "Fundido salida", float(double(fadeOutAtStart) / R * 1000.0), 1.0f, 0.0f, lengthMs, "%.0f ms",
            "Fundido", [&](float v) {
                if (Clip* x = p.findClip(clipId)) x->fadeOut = fadeFromMs(v, p.sampleRate, x->length, x->fadeIn);
            });
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Silenciado");
    valueColumn(app);
    bool muted = c->muted;
    if (ImGui::Checkbox("##cm", &muted)) app.setClipMute({clipId}, muted);

    // Takes of this stretch.
    const std::vector<std::string> takes = p.takeGroupClips(clipId);
    // With fewer than two takes there is nothing to choose between.
    if (takes.size() >= 2) {
        ImGui::Separator();
        ImGui::TextUnformatted("Tomas en este tramo (suena la marcada)");
        // The loop only remembers the click. Changing the mutes inside it would make the rows
        // still to come show a different state from those already drawn.
        std::string chosen;
        for (const std::string& id : takes) {
            const Clip* tk = p.findClipAndTrack(id);
            // A take that can't be found is left out; the others are still listed.
            if (!tk) continue;
            ImGui::PushID(id.c_str());
            const std::string label = "Toma " + std::to_string(tk->takeNo) + "  (" +
                                      formatTime(double(tk->length) / R) + ")";
            // The take that sounds is the one not muted. Clicking it again selects nothing, so no
            // empty undo step is made.
            if (ImGui::RadioButton(label.c_str(), !tk->muted) && tk->muted) chosen = id;
            ImGui::PopID();
        }
        ImGui::TextWrapped("%s",
                           "Para combinar partes de varias tomas: divide (S) en cada cambio y elige una toma en cada "
                           "parte. Las tomas no elegidas se conservan.");
        if (!chosen.empty()) {
            app.edit("Elegir toma", [&](Project&) {
                p.selectTake(chosen);
                return true;
            });
            // The chosen take becomes the active clip, and the old selection is dropped. `c` still
            // points to the clip shown before, so the section ends here and the next frame draws
            // the new one.
            app.activeClipId = chosen;
            app.selectedClipIds.clear();
            ImGui::PopID();
            return;
        }
    }

    // The source file: the one the audio came from, also after tuning or restoring.
    ImGui::Separator();
    std::shared_ptr<MediaItem> media;
    // Gives null for an empty id and for one the media table doesn't hold, so the steps below can
    // fall through from one candidate to the next.
    auto lookup = [&](const std::string& id) -> std::shared_ptr<MediaItem> {
        if (id.empty()) return nullptr;
        auto it = app.media.find(id);
        return it != app.media.end() ? it->second : nullptr;
    };
    // The order matters: the tuning's source, then the restoration's, then the clip's own media. A
    // later candidate is tried when the earlier id is empty and also when its item isn't found.
    if (!c->tune.source.empty()) media = lookup(c->tune.source);
    if (!media && !c->restore.source.empty()) media = lookup(c->restore.source);
    if (!media) media = lookup(c->mediaId);
    ImGui::TextUnformatted("Archivo original (nunca se modifica)");
    if (media) {
        ImGui::TextWrapped("%s", media->path.c_str());
        if (media->probe.ok) {
            const std::string channels =
                media->probe.channels == 1 ? std::string("mono") : std::to_string(media->probe.channels) + " canales";
            drawPropertyRow(app, "Formato",
                            media->probe.extension + ", " + std::to_string(media->probe.sampleRate) + " Hz, " + channels);
            // Shown when the file's rate differs from the project's, for example a 44100 Hz file
            // in a 48000 Hz project.
            if (int(media->probe.sampleRate) != p.sampleRate) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "Remuestreado a %d Hz al importar (original intacto).", p.sampleRate);
                panelText(ThemeColor::Warning, buf);
            }
        }
        if (media->missing) panelText(ThemeColor::Error, "No encontrado: " + media->error);
    }

    ImGui::Separator();
    // A non-empty source says that a tuning exists; `active` says whether the tuned or the
    // original sound is heard. Both buttons make the same call and differ only in their label.
    if (!c->tune.source.empty()) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "Afinado con TAVRO TUNE (%zu notas, suena %s)", c->tune.notes.size(),
                      c->tune.active ? "afinado" : "el original");
        panelText(ThemeColor::AccentLight, buf);
        if (ImGui::Button("Editar afinacion")) app.tuneOpen(clipId, true);
    } else if (ImGui::Button("Afinar con TAVRO TUNE")) {
        app.tuneOpen(clipId, true);
    }
    if (!c->restore.source.empty()) {
        panelText(ThemeColor::Info, std::string("Restaurado (suena ") +
                                        (c->restore.active ? "lo restaurado" : "el original") + ")");
        if (ImGui::Button("Editar restauracion")) app.restoreOpen(clipId, true);
    } else if (ImGui::Button("Restaurar audio")) {
        app.restoreOpen(clipId, true);
    }
    pendingBadge("Estiramiento temporal y formantes: pendiente.");
    ImGui::PopID();
}

// Picks what to show each frame. An active clip that still exists comes first, followed by the
// track that holds it; then the selected track; then the project. Ids that no longer match
// anything fall through to the next choice.
void drawInspector(App& app) {
    if (!dock::begin("Inspector###inspector", &app.windows.inspector.show)) {
        // The end call is made on this path too, so each begin has its end even when there is
        // nothing to draw.
        dock::end();
        return;
    }
    Project& p = app.project;
    Track* track = nullptr;
    Clip* clip = app.activeClipId.empty() ? nullptr : p.findClipAndTrack(app.activeClipId, &track);
    if (clip && track) {
        // Copied because the clip section can edit the project, after which `clip` and `track` may
        // no longer be valid. The track section then starts from the id.
        const std::string clipId = clip->id, trackId = track->id;
        const size_t selected = app.currentClipSelection().size();
        if (selected > 1) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%zu clips seleccionados", selected);
            panelText(ThemeColor::AccentLight, buf);
            ImGui::TextUnformatted("Los cambios de abajo afectan solo al clip activo.");
            ImGui::Spacing();
        }
        drawClipInspector(app, clipId);
        ImGui::Spacing();
        ImGui::Spacing();
        drawTrackInspector(app, trackId);
    } else if (p.findTrack(app.selectedTrackId)) {
        drawTrackInspector(app, app.selectedTrackId);
    } else {
        drawProjectSection(app);
    }
    dock::end();
}

}  // namespace tavro
