// The effect editor: one insert effect of a track, bus or the master chain, by the id in
// App::windows.fxEditor.effectId. Header with the place, bypass, reset, move and remove; the
// gain-reduction meter of the dynamics kinds; the EQ's response plot; one row per parameter
// (slider, combo or check box) with one undo step per drag; notes for some kinds and the
// tune effect's heard and sung notes. Plug-in slots show only their header here. UI thread.
#include <algorithm>
#include <cstdio>

#include "app/window_placement.h"
#include "dsp/fx_processor.h"
#include "dsp/pitch_scale.h"
#include "dsp/tune_fx.h"
#include "engine/instance_maps.h"
#include "panels/mixer.h"
#include "panels/plugin_panels.h"
#include "panels/mixer_rules.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// Where the effect sits: 0 a track's chain, 1 a bus's, 2 the master; the owner's name.
int effectPlace(const Project& p, const std::string& id, std::string& name) {
    // Tracks are searched before buses, and the first effect with this id ends the search. The
    // owner's name is written only on a match.
    for (const Track& t : p.tracks)
        for (const Effect& e : t.inserts)
            if (e.id == id) {
                name = t.name;
                return 0;
            }
    for (const Bus& b : p.buses)
        for (const Effect& e : b.inserts)
            if (e.id == id) {
                name = b.name;
                return 1;
            }
    // Master is the answer by elimination: its chain is not searched, so any id found on neither a
    // track nor a bus ends here with name left as it was. The editor calls this only after
    // findEffect has returned a record, and gives it an empty name.
    return 2;
}

// Draws one line in the monospaced font, or in the current font when none was loaded. Push and pop
// test the same pointer, which keeps ImGui's font stack balanced in both cases.
void monoText(uint32_t rgb, const std::string& text) {
    if (uiFonts().mono) ImGui::PushFont(uiFonts().mono);
    panelText(rgb, text);
    if (uiFonts().mono) ImGui::PopFont();
}

}  // namespace

// Paints the response curve into the current window at the cursor, as wide as the window allows
// and H high. Everything goes straight to the draw list in painting order: background, grid,
// labels, then the curve on top. Grid and curve go through eqPlotX and eqPlotY with the same fmax,
// origin and size; changing these for one of them would make the curve disagree with its labels.
void drawEqResponse(App& app, const Effect& eq, float H) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 P = ImGui::GetCursorScreenPos();
    // At least one pixel, so a window squeezed to nothing still gives the plot and the Dummy below
    // a positive width.
    const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const double rate = double(app.project.sampleRate);
    const double fmax = eqPlotMaxHz(rate);
    dl->AddRectFilled(P, ImVec2(P.x + W, P.y + H), colorU32(ThemeColor::DeepBg, 1.0f), 4.0f);

    ImFont* mono = uiFonts().mono ? uiFonts().mono : ImGui::GetFont();
    const float fs = ImGui::GetFontSize();
    for (const EqGridLine& l : eqGridLines(fmax)) {
        const float x = eqPlotX(l.hz, fmax, P.x, W);
        dl->AddLine(ImVec2(x, P.y), ImVec2(x, P.y + H), colorU32(ThemeColor::Border, 0.6f), 1.0f);
        dl->AddText(mono, fs, ImVec2(x + 2.0f, P.y + H - fs - 1.0f), colorU32(ThemeColor::TextDim, 1.0f), l.label);
    }
    // The three labelled gain levels. The 0 dB line gets its own colour as the reference between
    // boost and cut, and each label sits one text height above its line.
    const struct {
        double db;
        const char* label;
    } levels[] = {{-12, "-12"}, {0, "0"}, {12, "+12"}};
    for (const auto& l : levels) {
        const float y = eqPlotY(l.db, P.y, H);
        dl->AddLine(ImVec2(P.x, y), ImVec2(P.x + W, y),
                    l.db == 0 ? colorU32(ThemeColor::Muted, 0.35f) : colorU32(ThemeColor::Border, 0.6f), 1.0f);
        dl->AddText(mono, fs, ImVec2(P.x + 3.0f, y - fs), colorU32(ThemeColor::TextDim, 1.0f), l.label);
    }

    // The points depend on the parameters and the project rate, not on the enabled flag. A
    // bypassed EQ therefore keeps its curve, only in the dim text colour.
    const std::vector<EqPlotPoint> pts = eqPlotPoints(eq.params, rate);
    std::vector<ImVec2> line;
    line.reserve(pts.size());
    for (const EqPlotPoint& q : pts) line.emplace_back(eqPlotX(q.hz, fmax, P.x, W), eqPlotY(q.db, P.y, H));
    dl->AddPolyline(line.data(), int(line.size()),
                    colorU32(eq.enabled ? ThemeColor::AccentLight : ThemeColor::TextDim, 1.0f), ImDrawFlags_None,
                    2.0f);
    // Draw-list calls do not move the layout cursor. This Dummy reserves the plot's area so the
    // next widget lands below it, and it is also the item the hover test refers to.
    ImGui::Dummy(ImVec2(W, H));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", eqPlotTooltip(fmax).c_str());
}

// Draws the window for one frame. The effect is held by id, not by pointer, and looked up again
// wherever an edit may have come in between. Every path out after dock::begin goes through
// dock::end, also when begin returned false.
void drawFxEditor(App& app) {
    const float s = app.uiScaleFactor();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The next-window requests only while the window will begin: set for a closed window they
    // would reach whichever window begins next.
    ImGuiWindowFlags placed = 0;
    if (app.windows.fxEditor.show) {
        // Beside the window it was opened from (the mixer's strip, the inspector).
        const ImVec2 first(380.0f * s, 560.0f * s);
        placed = placeFloatingWindow("Efecto###fxeditor", first);
        ImGui::SetNextWindowSize(first, ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSizeConstraints(ImVec2(240.0f * s, 160.0f * s), vp->WorkSize);
    }
    // A one-shot request: the flag is cleared below, so focus and the narrow-screen placement are
    // applied once per request and the user can move the window afterwards.
    if (app.windows.fxEditor.show && app.windows.fxEditor.focus) {
        // Never away from a text input that has the keyboard (a request typed to the assistant).
        if (!textInputHasKeyboard()) ImGui::SetNextWindowFocus();
        // In a narrow work area the window is pinned near the top left corner and nearly fills the
        // width. These calls replace the first-use size set above. With s = 1 and a work area of
        // 500 x 700 the window becomes 492 wide and min(490, 560) = 490 high.
        if (vp->WorkSize.x < 600.0f * s) {
            ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + 4.0f * s, vp->WorkPos.y + 4.0f * s));
            ImGui::SetNextWindowSize(
                ImVec2(vp->WorkSize.x - 8.0f * s, std::min(0.7f * vp->WorkSize.y, 560.0f * s)));
        }
        app.windows.fxEditor.focus = false;
    }
    if (!dock::begin("Efecto###fxeditor", &app.windows.fxEditor.show, placed)) {
        dock::end();
        return;
    }
    // Only the flag changes here. The window has already begun, so the rest of this frame is drawn
    // as usual and the closing shows from the next one.
    if (escapeClosesWindow(app.popupOpenAtFrameEnd)) app.windows.fxEditor.show = false;
    std::vector<Effect>* chain = nullptr;
    // Gives both the record and the chain that holds it; the chain is needed further down for the
    // position and the move buttons.
    Effect* fx = app.project.findEffect(app.windows.fxEditor.effectId, &chain);
    if (!fx || !chain) {
        ImGui::TextDisabled("Ningun efecto seleccionado.");
        ImGui::TextWrapped("%s",
                           "Anade efectos con \"+ FX\" en las tiras del Mezclador o en el Inspector de una pista, y "
                           "pulsa sobre su nombre para editarlo aqui.");
        dock::end();
        return;
    }
    const std::string id = fx->id;  // the actions below can move or erase the record
    const bool plugin = fx->type == FxKind::Vst3;
    const int kind = int(fx->type);
    const FxDesc& d = fxDesc(kind);

    // Header.
    panelBold(plugin ? fx->plugin.name : std::string(d.name));
    ImGui::SameLine();
    {
        std::string owner;
        const int place = effectPlace(app.project, id, owner);
        ImGui::TextDisabled("en %s", fxPlaceText(place, owner).c_str());
    }
    // TextDisabled does not wrap, so the dim colour is pushed by hand around TextWrapped.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", plugin ? "Plugin VST3 de otro fabricante" : d.description);
    ImGui::PopStyleColor();

    // The check box works on a copy, and the record itself is written only inside app.edit, under
    // a label that says which way it went.
    bool enabled = fx->enabled;
    if (ImGui::Checkbox("Activo", &enabled)) {
        app.edit(enabled ? "Activar efecto" : "Puentear efecto", [&](Project&) {
            fx->enabled = enabled;
            return true;
        });
    }
    ImGui::SameLine();
    if (ImGui::Button("Restablecer")) {
        if (plugin) {
            app.resetPlugin(*fx);
        } else {
            // Replaces the whole parameter list with the kind's defaults. The enabled flag is not
            // part of it, so a bypassed effect stays bypassed after a reset.
            app.edit(std::string("Restablecer ") + d.name, [&](Project&) {
                fx->params = fxDefaults(kind);
                return true;
            });
        }
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Volver a los valores por defecto");

    // findEffect gives the chain but not the place in it, so the position is searched by id. The
    // index counts from 0: in a chain of three, index 0 greys the up arrow and index 2 the down
    // arrow.
    const auto it = std::find_if(chain->begin(), chain->end(), [&](const Effect& e) { return e.id == id; });
    const int index = int(it - chain->begin());
    const int size = int(chain->size());
    // Set once a move or removal has run. From then on fx, chain, index and size may describe the
    // chain as it was, so the later buttons are skipped and the function leaves before using them
    // again.
    bool acted = false;
    ImGui::SameLine();
    ImGui::BeginDisabled(index == 0);
    if (ImGui::ArrowButton("##up", ImGuiDir_Up)) {
        app.edit("Mover efecto", [&](Project&) {
            app.project.moveEffect(id, -1);
            return true;
        });
        acted = true;
    }
    ImGui::EndDisabled();
    // The tooltip needs AllowWhenDisabled, because ImGui does not report a greyed item as hovered
    // by default.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Antes en la cadena");
    ImGui::SameLine();
    ImGui::BeginDisabled(index >= size - 1);
    if (!acted && ImGui::ArrowButton("##down", ImGuiDir_Down)) {
        app.edit("Mover efecto", [&](Project&) {
            app.project.moveEffect(id, +1);
            return true;
        });
        acted = true;
    }
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Despues en la cadena");
    ImGui::SameLine();
    if (!acted && ImGui::Button("Quitar")) {
        app.edit("Quitar efecto", [&](Project& p) {
            p.removeEffect(id);
            return true;
        });
        // The id goes together with the effect, so the window stops asking for a record that was
        // just removed.
        app.windows.fxEditor.effectId.clear();
        acted = true;
    }
    // The rest is drawn in the next frame from a fresh lookup; this frame ends with a shorter
    // window.
    if (acted) {
        dock::end();
        return;
    }
    ImGui::TextDisabled("Posicion %d de %zu en la cadena", index + 1, chain->size());

    // Gain reduction.
    if (!plugin && d.hasReductionMeter) {
        // An effect with no entry in the meter map reads as 0 dB, which draws an empty bar.
        const auto r = app.reductionMeters.find(id);
        const float R = r != app.reductionMeters.end() ? r->second : 0.0f;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const float Wa = std::max(1.0f, ImGui::GetContentRegionAvail().x);
        const float h = 14.0f * s;
        dl->AddRectFilled(p, ImVec2(p.x + Wa, p.y + h), colorU32(ThemeColor::DeepBg, 1.0f), 3.0f);
        // R is a gain change in dB, zero or negative, and 24 dB fills the bar, which grows
        // leftwards from the right edge. With R = -6 and a width of 240 pixels, len is 6 / 24 *
        // 240 = 60. At -30 the ratio of 1.25 is cut to 1, so the bar cannot leave its frame.
        const float len = std::min(-R / 24.0f, 1.0f) * Wa;
        if (len > 0.5f)
            dl->AddRectFilled(ImVec2(p.x + Wa - len, p.y), ImVec2(p.x + Wa, p.y + h), colorU32(ThemeColor::Error, 0.85f),
                              3.0f);
        // The marks use the same 24 dB scale as the bar, so its end can be read against them: 6 dB
        // lies a quarter of the width from the right. They are drawn after the bar to stay visible
        // over it. A change of the scale must be made in both formulas.
        for (float db : {3.0f, 6.0f, 12.0f, 18.0f}) {
            const float x = p.x + Wa - db * Wa / 24.0f;
            dl->AddLine(ImVec2(x, p.y), ImVec2(x, p.y + h), colorU32(ThemeColor::Border, 1.0f), 1.0f);
        }
        ImGui::Dummy(ImVec2(Wa, h));
        monoText(ThemeColor::Text, reductionText(R));
        if (!app.engine.published.playing.load()) ImGui::TextDisabled("(se mide durante la reproduccion)");
    }

    if (!plugin && fx->type == FxKind::Eq) drawEqResponse(app, *fx, 140.0f * s);
    ImGui::Separator();
    if (plugin) {
        // Looked up by id again, so the parameter panel gets the record as it stands after this
        // frame's header actions.
        if (Effect* e = app.project.findEffect(id)) drawPluginParams(app, *e);
        dock::end();
        return;
    }

    // Parameter rows.
    const float L = std::min(0.45f * ImGui::GetContentRegionAvail().x, 170.0f * s);
    for (int m = 0; m < d.paramCount; ++m) {
        // Each row finds the record again, since an edit in an earlier row may have moved it. The
        // reference to the value taken below is meant for this row only.
        Effect* e = app.project.findEffect(id);
        if (!e) break;
        // The description and the stored values share the index m, so params of the effect must
        // hold at least paramCount entries in the table's order.
        const ParamDesc& pd = d.params[m];
        // With sync on, the delay's time has no effect, so its row is greyed. Switches are stored
        // as floats and 0.5 is the threshold, the same as in the check box branch below.
        const bool delaySynced = fx->type == FxKind::Delay && m == fxparam::delay::kTime &&
                                 e->params[fxparam::delay::kSync] >= 0.5f;
        // Keeps the rows apart for ImGui: the controls carry only the hidden labels ##c, ##t and
        // ##v, which repeat from row to row.
        ImGui::PushID(m);
        ImGui::BeginDisabled(delaySynced);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(pd.label);
        ImGui::SameLine(L);
        ImGui::SetNextItemWidth(-FLT_MIN);
        const std::string undo = std::string("Efecto: ") + pd.label;
        float& value = e->params[size_t(m)];
        if (pd.kind == ParamKind::Choice) {
            const std::string preview = formatFxParam(kind, m, value);
            if (ImGui::BeginCombo("##c", preview.c_str())) {
                // A choice is stored as a float holding the option's index, so it is rounded
                // before the comparison. maxValue is the last valid index, not a count: a maximum
                // of 3 lists four options.
                const int current = int(std::lround(value));
                for (int i = 0; i <= int(pd.maxValue); ++i) {
                    const char* option = pd.options ? pd.options[i] : "";
                    // The index, not the text, identifies an entry, so options with equal or empty
                    // labels do not clash.
                    ImGui::PushID(i);
                    if (ImGui::Selectable(option, i == current)) {
                        app.edit(undo, [&](Project&) {
                            value = float(i);
                            return true;
                        });
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        } else if (pd.kind == ParamKind::Toggle) {
            bool on = value >= 0.5f;
            if (ImGui::Checkbox("##t", &on)) {
                app.edit(undo, [&](Project&) {
                    value = on ? 1.0f : 0.0f;
                    return true;
                });
            }
        } else {
            // The finished text is passed as the slider's format string, which makes it show the
            // parameter's own notation. A percent sign in it has to be escaped, or ImGui would
            // read it as a conversion.
            const std::string shown = escapePercent(formatFxParam(kind, m, value));
            float v = value;
            // Turns off typing a number into the slider with Ctrl+click.
            ImGuiSliderFlags flags = ImGuiSliderFlags_NoInput;
            if (pd.kind == ParamKind::Logarithmic) flags |= ImGuiSliderFlags_Logarithmic;
            const bool changed = ImGui::SliderFloat("##v", &v, pd.minValue, pd.maxValue, shown.c_str(), flags);
            // The order matters. A slider can change in the very frame it is pressed, so the
            // gesture opens before the first gestureEdit, and it closes only after the last change
            // has gone in. That way a whole drag stays one undo step.
            if (ImGui::IsItemActivated()) app.beginEditGesture();
            if (changed) app.gestureEdit(undo, [&](Project&) {
                // The slider moved the copy v; the stored value is written here alone, after
                // clampFxParam has seen it.
                value = clampFxParam(kind, m, v);
                return true;
            });
            if (ImGui::IsItemDeactivated()) app.endEditGesture();
            // A value already at its default is left alone, so a right click there adds no empty
            // undo step. On a greyed row this does not fire, because the click test needs the item
            // to be hovered.
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && value != pd.defaultValue) {
                app.edit(undo, [&](Project&) {
                    value = pd.defaultValue;
                    return true;
                });
            }
            if (!delaySynced && ImGui::IsItemHovered())
                ImGui::SetTooltip("Arrastra para cambiar. Clic derecho o pulsacion larga: valor por defecto (%s).",
                                  formatFxParam(kind, m, pd.defaultValue).c_str());
        }
        ImGui::EndDisabled();
        // The greyed time slider explains itself here; the usual drag hint above is skipped for
        // it.
        if (delaySynced && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Sin efecto: el delay esta sincronizado al tempo");
        ImGui::PopID();
    }

    if (fx->type == FxKind::Limiter) ImGui::TextDisabled("Techo de pico de muestra; no es una medida de true peak.");
    if (fx->type == FxKind::Saturation)
        ImGui::TextDisabled("Sin sobremuestreo: con mucha saturacion puede haber aliasing.");

    if (fx->type == FxKind::Tune) {
        ImGui::Separator();
        const bool playing = app.engine.published.playing.load();
        const FxProcessor* proc = findFxInstance(app.fxInstances, id);
        float detected = 0.0f, target = 0.0f;
        // Notes are shown only if a running instance exists, it reports notes, the detected one is
        // above zero, and playback is on. The last test keeps an old reading from staying on
        // screen after a stop.
        if (proc && tuneFxNotes(proc, detected, target) && detected > 0.0f && playing) {
            // The detected note is a fractional semitone number, and the cents are its distance
            // from the nearest whole one: 57.25 shows +25 cents and 56.9 shows -10.
            char buf[160];
            std::snprintf(buf, sizeof buf, "Entra %s (%+.0f cents)  ->  sale %s", pitch::noteName(detected).c_str(),
                          double(detected - std::round(detected)) * 100.0, pitch::noteName(target).c_str());
            monoText(ThemeColor::Text, buf);
        } else {
            ImGui::TextDisabled("%s", playing ? "Sin tono ahora (silencio, consonantes o ruido)"
                                              : "La nota detectada se ve durante la reproduccion.");
        }
        char latency[200];
        // At least 1, since the rate is the divisor in the milliseconds below. For example, 2400
        // samples at 48000 Hz would print as 50 ms.
        const int rate = std::max(1, app.project.sampleRate);
        std::snprintf(latency, sizeof latency,
                      "Latencia %.0f ms, compensada al reproducir y exportar. La monitorizacion de la entrada al "
                      "grabar no pasa por los efectos.",
                      double(fxLatencySamples(8, rate)) * 1000.0 / double(rate));
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextWrapped("%s", latency);
        ImGui::TextWrapped("%s", "Velocidad 0 ms = salto inmediato (efecto robotico); 50-200 ms suena mas natural.");
        ImGui::TextWrapped("%s", "Para corregir nota a nota usa TAVRO TUNE (clic derecho en el clip o menu Ventanas).");
        ImGui::PopStyleColor();
    }
    dock::end();
}

}  // namespace tavro
