// The instrument section of the inspector for an instrument track: the instrument type, the
// sampler's sample, a reset, one row per instrument parameter, and the buttons that open the
// piano roll and make a MIDI clip. Every change goes through App::edit; a slider drag is one
// undo step, taken at its first real change (the gesture form). UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/app.h"
#include "dsp/instrument_kinds.h"
#include "imgui.h"
#include "ui/theme.h"

namespace tavro {

namespace {

// Turns a packed colour into ImGui's own type, fully opaque.
ImVec4 vec4(uint32_t rgb) {
    const auto c = colorVec4(rgb, 1.0f);
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Unlike TextWrapped it stays on one line, which lets it follow other text after SameLine.
void colouredText(uint32_t rgb, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec4(rgb));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Prepares text for use as a printf format: "50 %" becomes "50 %%" and is drawn as "50 %". A
// single percent sign would be read as the start of a conversion.
std::string doublePercent(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

// Uses the reference only at the start. After that each step gets the track through its id, since
// the edits made by one control can change what the next one reads. Without a track it stops
// drawing.
void drawInstrumentInspector(App& app, Track& trackRef) {
    const std::string trackId = trackRef.id;
    // Looks the track up anew on each call. The edit callbacks use it as well, so they write to
    // the current record or, if the track is gone, to nothing.
    auto track = [&]() -> Track* { return app.project.findTrack(trackId); };
    const float s = app.uiScaleFactor();
    const int type = int(trackRef.instrument.type);
    const InstrumentDesc& desc = instrumentDesc(type);

    if (uiFonts().bold) ImGui::PushFont(uiFonts().bold);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Instrumento");
    if (uiFonts().bold) ImGui::PopFont();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160.0f * s);
    if (ImGui::BeginCombo("##insttype", desc.name)) {
        for (int k = 0; k < kInstrumentKindCount; ++k)
            if (ImGui::Selectable(instrumentDesc(k).name, k == type) && k != type) {
                app.edit("Cambiar instrumento", [&](Project&) {
                    if (Track* t = track()) {
                        t->instrument.type = InstrumentKind(k);
                        // Type and parameters change together, because the values are read by
                        // index and each index belongs to the description of one type.
                        t->instrument.params = instrumentDefaults(k);
                    }
                    return true;
                });
            }
        ImGui::EndCombo();
    }
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", desc.description);
    ImGui::PopStyleColor();

    Track* t = track();
    if (!t) return;
    if (t->instrument.type == InstrumentKind::Sampler) {
        // end() stands for having no sample. It leads to the same message as an id that isn't in
        // the table or has no item behind it.
        const auto it = t->instrument.sample.empty() ? app.media.end() : app.media.find(t->instrument.sample);
        if (it != app.media.end() && it->second) {
            const MediaItem& m = *it->second;
            if (m.buffer) {
                // A rate below 1 gives 0 seconds instead of a division by zero. 96000 frames at
                // 48000 Hz show as 2.00 s.
                const double secs = m.buffer->sampleRate < 1 ? 0.0 : double(m.buffer->frames) / double(m.buffer->sampleRate);
                ImGui::Text("Muestra: %s (%.2f s)", m.name.c_str(), secs);
            } else {
                ImGui::Text("Muestra: %s", m.name.c_str());
                ImGui::SameLine(0.0f, 0.0f);
                // Without a buffer the sample is either missing or still loading. The leading
                // space in the text replaces the gap that SameLine was told to leave out.
                colouredText(m.missing ? 0xFF455D : 0x9CA5B8, m.missing ? " (no encontrada)" : " (cargando...)");
            }
        } else {
            colouredText(0xF5BB4B, "Sin muestra: no suena hasta que cargues un audio.");
        }
        if (ImGui::Button("Cargar muestra...")) app.loadSamplerSample(trackId);
        ImGui::SetItemTooltip("Tambien puedes arrastrar un audio sobre la pista del Sampler");
        t = track();
        if (t && !t->instrument.sample.empty()) {
            ImGui::SameLine();
            if (ImGui::Button("Quitar muestra")) {
                app.edit("Quitar muestra", [&](Project&) {
                    if (Track* tr = track()) tr->instrument.sample.clear();
                    return true;
                });
            }
        }
    }
    if (ImGui::Button("Restablecer sonido")) {
        app.edit("Restablecer instrumento", [&](Project&) {
            // Goes back to the defaults of the type the track has when the edit runs. The type and
            // the sampler's sample are kept.
            if (Track* tr = track()) tr->instrument.params = instrumentDefaults(int(tr->instrument.type));
            return true;
        });
    }

    t = track();
    if (!t) return;
    // Read again, not taken from `type`: after a change in the combo above, the parameters already
    // belong to the new type, and the rows must use its count and ranges.
    const int kind = int(t->instrument.type);
    const InstrumentDesc& d = instrumentDesc(kind);
    // The controls start at 45 percent of the width, but no further than 170 times the scale. At
    // scale 1 a panel 300 wide gives 135 and one 500 wide gives 170.
    const float column = std::min(0.45f * ImGui::GetContentRegionAvail().x, 170.0f * s);
    for (int i = 0; i < d.paramCount; ++i) {
        const ParamDesc& p = d.params[i];
        const std::string undo = std::string("Instrumento: ") + p.label;
        // Controls of the same kind share a hidden name such as "##v", so the index has to tell
        // the rows apart.
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(p.label);
        ImGui::SameLine(column);
        ImGui::SetNextItemWidth(-1.0f);
        Track* tr = track();
        const float value = tr ? tr->instrument.params[size_t(i)] : p.defaultValue;
        if (p.kind == ParamKind::Choice) {
            const std::string preview = formatInstrumentParam(kind, i, value);
            if (ImGui::BeginCombo("##c", preview.c_str())) {
                // A choice is stored as its option index in a float, and maxValue is the last
                // index, not the count: 3 means four options. Rounding finds the current one even
                // if the stored float is slightly off.
                for (int o = 0; o <= int(p.maxValue); ++o) {
                    const char* name = p.options ? p.options[o] : "";
                    if (ImGui::Selectable(name, o == int(std::lroundf(value)))) {
                        app.edit(undo, [&](Project&) {
                            if (Track* x = track()) x->instrument.params[size_t(i)] = float(o);
                            return true;
                        });
                    }
                }
                ImGui::EndCombo();
            }
        } else if (p.kind == ParamKind::Toggle) {
            // Toggles are floats too: 0.5 and above reads as on, and a click stores exactly 1 or
            // 0.
            bool on = value >= 0.5f;
            if (ImGui::Checkbox("##t", &on)) {
                app.edit(undo, [&](Project&) {
                    if (Track* x = track()) x->instrument.params[size_t(i)] = on ? 1.0f : 0.0f;
                    return true;
                });
            }
        } else {
            float v = value;
            // The value is formatted beforehand and given to the slider as its format, so it shows
            // the instrument's own wording. With no number conversion left in it, the slider
            // doesn't round the value to displayed digits either.
            const std::string text = doublePercent(formatInstrumentParam(kind, i, value));
            // Typing a number into the box is turned off; the value changes by dragging or by the
            // reset below.
            ImGuiSliderFlags flags = ImGuiSliderFlags_NoInput;
            if (p.kind == ParamKind::Logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
            const bool changed = ImGui::SliderFloat("##v", &v, p.minValue, p.maxValue, text.c_str(), flags);
            // Must run before the change is handled. A click can activate the slider and move it
            // in the same frame, and a flag left from the last drag would keep a new gesture from
            // being opened.
            if (ImGui::IsItemActivated()) app.windows.inspector.instrumentSliderChanged = false;
            if (changed) {
                const float stored = clampInstrumentParam(kind, i, v);
                // Compared after clamping, so movement that leaves the stored value as it was
                // makes no edit and opens no gesture.
                if (stored != value) {
                    // One drag is one undo step, taken at its first real change.
                    if (!app.windows.inspector.instrumentSliderChanged) app.beginEditGesture();
                    app.windows.inspector.instrumentSliderChanged = true;
                    app.gestureEdit(undo, [&](Project&) {
                        if (Track* x = track()) x->instrument.params[size_t(i)] = stored;
                        return true;
                    });
                }
            }
            // The reset is an edit of its own, and it is skipped when the value already is the
            // default.
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && value != p.defaultValue) {
                app.edit(undo, [&](Project&) {
                    if (Track* x = track()) x->instrument.params[size_t(i)] = p.defaultValue;
                    return true;
                });
            }
            // The tooltip takes the default as a %s argument, so its percent signs must not be
            // doubled here.
            ImGui::SetItemTooltip("Arrastra para cambiar. Clic derecho: valor por defecto (%s).",
                                  formatInstrumentParam(kind, i, p.defaultValue).c_str());
        }
        ImGui::PopID();
    }

    ImGui::Spacing();
    t = track();
    if (!t) return;
    // The first MIDI clip in the track's list is the one the button opens. If there is none, only
    // the button for a new clip is drawn.
    std::string firstMidi;
    for (const Clip& c : t->clips)
        if (c.midi) {
            firstMidi = c.id;
            break;
        }
    if (!firstMidi.empty()) {
        if (ImGui::Button("Abrir piano roll")) app.openPianoRoll(firstMidi);
        ImGui::SameLine();
    }
    if (ImGui::Button("Nuevo clip MIDI en el cursor"))
        app.newMidiClip(trackId, app.engine.published.playhead.load());
}

}  // namespace tavro
