// The effect-chain strip: one slot per insert effect (bypass toggle, slot button with its
// gain-reduction bar and context menu) and the add button with the built-in kinds and, for
// tracks, the basic vocal chain. Drawn in every mixer strip and in the track inspector.
// At most one action per frame, applied after every slot is drawn. UI thread only.
#include <algorithm>

#include "model/model_ops.h"
#include "panels/mixer.h"
#include "panels/plugin_panels.h"
#include "panels/mixer_rules.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

// The order of the values is their priority, because request() compares them as integers. None has
// to stay lowest so that any real action replaces it.
enum class ChainAction { None, Toggle, Up, Down, Remove };

// Action and index change together, so they describe the same slot. The test is strict: of two
// equal requests in one frame, the first is kept.
void request(ChainAction& current, int& index, ChainAction wanted, int i) {
    // Remove wins over Down, Down over Up, Up over Toggle.
    if (int(wanted) > int(current)) {
        current = wanted;
        index = i;
    }
}

// The editor is given the effect's id rather than a pointer, so its target stays meaningful when
// the chain's vector moves its elements.
void openInEditor(App& app, const std::string& id) {
    app.windows.fxEditor.effectId = id;
    app.windows.fxEditor.show = true;
    app.windows.fxEditor.focus = true;
}

}  // namespace

// The loop only reads the chain and notes a request; the edit is made after it. Toggling and
// adding write through `chain`, while moving and removing find the effect by id in the project, so
// `chain` has to be one of that project's own. A `listHeight` of 0 draws the slots without a
// scrolling child.
void drawFxChain(App& app, std::vector<Effect>& chain, const char* idScope, bool compact, bool offerVocalChain,
                 float listHeight) {
    const float s = app.uiScaleFactor();
    const float t = (compact ? 17.0f : 22.0f) * s;
    const float g = 3.0f * s;
    const float A = ImGui::GetContentRegionAvail().x;
    // The scope keeps widget ids apart when the same chain is drawn in two places. Each return
    // below has to pop it first.
    ImGui::PushID(idScope);

    ChainAction action = ChainAction::None;
    int actionIndex = -1;
    const int n = int(chain.size());
    // With a list height the slots scroll inside their own child and the add button stays below
    // it, in view; the slots narrow by the scrollbar when they overflow.
    const bool listed = listHeight > 0.0f && n > 0;
    float rowA = A;
    if (listed) {
        // Each slot takes its height plus the item spacing. At scale 1, five compact slots with a
        // spacing of 4 want 5 * (17 + 4) = 105; a list height of 80 then scrolls and narrows the
        // rows. The half pixel of tolerance keeps rounding from reserving room for a scrollbar.
        const float wanted = float(n) * (t + ImGui::GetStyle().ItemSpacing.y);
        if (wanted > listHeight + 0.5f) rowA = A - ImGui::GetStyle().ScrollbarSize;
        ImGui::BeginChild("list", ImVec2(A, std::min(listHeight, wanted)), false);
    }
    for (int i = 0; i < n; ++i) {
        const Effect& e = chain[size_t(i)];
        const FxDesc& d = fxDesc(int(e.type));
        const bool plugin = e.type == FxKind::Vst3;
        // Keyed by effect id, not by position, so a slot's widget state and its "ctx" popup follow
        // the effect when it moves.
        ImGui::PushID(e.id.c_str());
        bool toggled = false;
        {
            BorderedFills plain;
            toggled = toggleButton("##on", e.enabled, 0x3DDA92, ImVec2(0.75f * t, t),
                                   e.enabled ? "Activo (clic: puentear)" : "Puenteado (clic: activar)");
        }
        if (toggled) request(action, actionIndex, ChainAction::Toggle, i);
        ImGui::SameLine(0.0f, g);

        const bool inEditor = e.id == app.windows.fxEditor.effectId;
        const std::string label = plugin ? e.plugin.name : std::string(compact ? d.shortName : d.name);
        ImGui::PushStyleColor(ImGuiCol_Button,
                              ImGui::ColorConvertU32ToFloat4(inEditor ? colorU32(ThemeColor::Accent, 0.55f)
                                                                      : colorU32(ThemeColor::Frame, 1.0f)));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered,
                              ImGui::ColorConvertU32ToFloat4(colorU32(ThemeColor::Accent, 0.4f)));
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(
                                                 colorU32(e.enabled ? ThemeColor::Text : ThemeColor::TextDim, 1.0f)));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f * s, 1.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
        // The label goes through "##slot" so a name holding "#" or "%" is never read as an id or
        // a format.
        const ImVec2 bsize(std::max(rowA - 0.75f * t - g, 10.0f), t);
        // Read before the button is submitted, since that moves the cursor. The label, its clip
        // and the meter bar are all placed from this corner.
        const ImVec2 b0 = ImGui::GetCursorScreenPos();
        bool clicked = false;
        {
            BorderedFills plain;
            clicked = ImGui::Button("##slot", bsize);
        }
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(3);
        {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const float fs = ImGui::GetFontSize();
            // Clipped on the CPU, so the slots add no draw calls of their own.
            const ImVec4 clip(b0.x, b0.y, b0.x + bsize.x - 2.0f, b0.y + bsize.y);
            dl->AddText(ImGui::GetFont(), fs, ImVec2(b0.x + 4.0f * s, b0.y + (bsize.y - fs) / 2.0f),
                        colorU32(e.enabled ? ThemeColor::Text : ThemeColor::TextDim, 1.0f), label.c_str(), nullptr,
                        0.0f, &clip);
            if (d.hasReductionMeter && !plugin) {
                auto it = app.reductionMeters.find(e.id);
                // An effect without a meter entry counts as no reduction, and then no bar is
                // drawn.
                const float frac = it != app.reductionMeters.end() ? reductionBarFraction(it->second) : 0.0f;
                if (frac > 0.0f) {
                    const ImVec2 br(b0.x + bsize.x, b0.y + bsize.y);
                    // The bar lies along the slot's bottom edge and grows leftwards from the
                    // right: a fraction of 0.25 on a slot 200 wide covers the last 50.
                    dl->AddRectFilled(ImVec2(br.x - frac * bsize.x, br.y - g), br, colorU32(ThemeColor::Error, 0.85f));
                }
            }
        }
        if (clicked) openInEditor(app, e.id);
        // This still refers to the slot button, because drawing into the draw list submits no
        // item.
        if (ImGui::IsItemHovered()) {
            if (plugin)
                ImGui::SetTooltip("Plugin VST3: %s\n%s\nClic: editar. Clic derecho o pulsacion larga: mas opciones.",
                                  e.plugin.name.c_str(), e.plugin.vendor.c_str());
            else
                ImGui::SetTooltip("%s: %s\nClic: editar. Clic derecho o pulsacion larga: mas opciones.", d.name,
                                  d.description);
        }
        if (beginPanelContextPopup("ctx")) {
            if (ImGui::MenuItem("Editar")) openInEditor(app, e.id);
            if (ImGui::MenuItem(e.enabled ? "Puentear" : "Activar")) request(action, actionIndex, ChainAction::Toggle, i);
            // Disabled on the first slot, as "Bajar" is on the last, so a move past either end is
            // never requested.
            if (ImGui::MenuItem("Subir", nullptr, false, i > 0)) request(action, actionIndex, ChainAction::Up, i);
            if (ImGui::MenuItem("Bajar", nullptr, false, i < n - 1)) request(action, actionIndex, ChainAction::Down, i);
            ImGui::Separator();
            if (ImGui::MenuItem("Quitar")) request(action, actionIndex, ChainAction::Remove, i);
            endPanelPopup();
        }
        ImGui::PopID();
    }
    if (listed) ImGui::EndChild();

    // Applied only now because moving or removing an element inside the loop would leave its
    // reference `e` and its count `n` out of date.
    if (action != ChainAction::None && actionIndex >= 0 && actionIndex < n) {
        Effect& e = chain[size_t(actionIndex)];
        // A copy, because the removal destroys or shifts the element `e` refers to, and the id is
        // needed again after the edit.
        const std::string id = e.id;
        // Chosen before the edit flips `enabled`, so the label names what is being done: an active
        // effect gives "Puentear efecto".
        const char* label = action == ChainAction::Toggle ? (e.enabled ? "Puentear efecto" : "Activar efecto")
                            : action == ChainAction::Remove ? "Quitar efecto"
                                                            : "Mover efecto";
        app.edit(label, [&](Project& p) {
            switch (action) {
                case ChainAction::Toggle: e.enabled = !e.enabled; break;
                case ChainAction::Up: p.moveEffect(id, -1); break;
                case ChainAction::Down: p.moveEffect(id, +1); break;
                case ChainAction::Remove: p.removeEffect(id); break;
                case ChainAction::None: break;
            }
            return true;
        });
        // The editor lets go of its effect only if that is the one just removed; otherwise it
        // would keep an id that no longer exists in the chain.
        if (action == ChainAction::Remove && app.windows.fxEditor.effectId == id)
            app.windows.fxEditor.effectId.clear();
        ImGui::PopID();
        // The strip ends here for this frame, so nothing below works on the chain that has just
        // changed.
        return;
    }

    // A full chain shows this text in place of the button and its menu, so neither a built-in
    // effect nor the vocal chain can be added from here.
    if (chain.size() >= kMaxChainEffects) {
        ImGui::TextDisabled("Cadena llena (%d)", int(kMaxChainEffects));
        ImGui::PopID();
        return;
    }

    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(colorU32(ThemeColor::Muted, 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f * s, 1.0f));
    bool add = false;
    {
        BorderedFills plain;
        add = ImGui::Button(compact ? "+ FX" : "+ Anadir efecto", ImVec2(A, t));
    }
    // Opened in the same id scope in which beginPanelPopup("add") runs below; under another scope
    // the two ids would not match.
    if (add) ImGui::OpenPopup("add");
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Still the add button: opening the popup and popping the styles submit no item in between.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Anadir un efecto TAVRO al final de la cadena");
    if (beginPanelPopup("add")) {
        for (int k = 0; k < kBuiltinFxCount; ++k) {
            const FxDesc& d = kFxDescs[k];
            if (ImGui::MenuItem(d.name)) {
                app.edit(std::string("Anadir ") + d.name, [&](Project&) {
                    // The index doubles as the kind, so kFxDescs has to list the built-in kinds in
                    // the order of FxKind. The returned id makes the editor open on the new
                    // effect.
                    app.windows.fxEditor.effectId = addBuiltinEffect(chain, FxKind(k));
                    app.windows.fxEditor.show = true;
                    app.windows.fxEditor.focus = true;
                    return true;
                });
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", d.description);
        }
        ImGui::Separator();
        drawPluginMenu(app, chain);
        if (offerVocalChain) {
            ImGui::Separator();
            // Offered while the chain holds at most 4 effects; with 5 the entry is greyed out.
            if (ImGui::MenuItem("Cadena de voz basica", nullptr, false, chain.size() <= 4)) {
                app.edit("Cadena de voz basica", [&](Project&) {
                    addVocalChain(chain);
                    return true;
                });
            }
            // The flag lets the tooltip explain the entry even while it is greyed out.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("EQ de limpieza, de-esser, compresor y EQ de presencia, con ajustes de partida");
        }
        endPanelPopup();
    }
    ImGui::PopID();
}

}  // namespace tavro
