// The generic parameter editor of a plug-in slot in the effect editor: the vendor and path,
// the not-loaded lines, latency and channels, the restart requests passed on to the engine,
// the shared filter and one row per listed parameter (check box, combo or slider by step
// count) whose every edit goes to the plug-in first and then to the slot's blob as one undo
// step. UI thread only.
#include <algorithm>
#include <cfloat>

#include "imgui.h"
#include "panels/mixer_rules.h"
#include "panels/plugin_panels.h"
#include "panels/plugin_rules.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "vst3/plugin_fx.h"

namespace tavro {

namespace {

void amberWrapped(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(IM_COL32(0xF5, 0xBB, 0x4B, 0xFF)));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// The plug-in's state now into the slot (found again by id): the change of every edit here,
// since the live plug-in holds its parameters and the project only their saved state.
bool storeState(Project& p, PluginFx& fx, const std::string& slotId) {
    std::string blob;
    if (fx.captureState(blob))
        if (Effect* e = p.findEffect(slotId)) {
            e->plugin.state = std::move(blob);
            e->plugin.undecodedState.reset();
        }
    return true;
}

// The end of a slider drag that changed the plug-in: its one step, with the state it now holds.
void endSliderGesture(App& app, PluginFx& fx, const std::string& slotId, const std::string& label) {
    app.gestureEdit(label, [&](Project& p) { return storeState(p, fx, slotId); });
    app.endEditGesture();
}

}  // namespace

void drawPluginParams(App& app, Effect& slot) {
    PluginParamsState& st = app.windows.pluginParams;
    const std::string slotId = slot.id;
    const std::string header = slot.plugin.vendor.empty() ? slot.plugin.path : slot.plugin.vendor + " - " + slot.plugin.path;
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(header.data(), header.data() + header.size());
    ImGui::PopStyleColor();

    PluginFx* fx = asPluginFx(findFxInstance(app.fxInstances, slotId));
    if (!fx || !fx->plugin) {
        amberWrapped("El plugin no esta cargado: el audio pasa sin cambios. " + (fx ? fx->loadError : std::string()));
        ImGui::TextWrapped("%s", pluginNotLoadedRemedy(fx).c_str());
        return;
    }
    vst3::Plugin& plugin = *fx->plugin;
    if (!fx->loadError.empty()) amberWrapped(fx->loadError);
    if (const std::string problem = pluginStateProblem(slot.plugin); !problem.empty()) amberWrapped(problem);
    ImGui::TextDisabled("Latencia %d muestras (compensada). %d->%d canales.", int(plugin.latencySamples()),
                        plugin.inputChannels(), plugin.outputChannels());
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", "PENDIENTE: la ventana propia del plugin. Aqui se editan sus parametros de forma generica.");
    ImGui::PopStyleColor();

    if (plugin.takeRestartRequest()) {
        // A new latency makes the graph builder load a fresh instance; it starts from the live
        // state, not from an older blob in the slot.
        std::string blob;
        if (fx->captureState(blob)) slot.plugin.state = std::move(blob);
        app.syncEngine();
        fx = asPluginFx(findFxInstance(app.fxInstances, slotId));
        if (!fx || !fx->plugin) return;
    }
    vst3::Plugin& live = *fx->plugin;

    ImGui::Separator();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##filtro", "Buscar parametro...", st.filter, sizeof st.filter);
    const std::string filter = lowerAscii(st.filter);
    const float L = std::min(0.45f * ImGui::GetContentRegionAvail().x, 170.0f * app.uiScaleFactor());
    const std::string undo = pluginEditLabel(slot.plugin.name);

    int listed = 0;
    bool gestureSeen = false;
    const std::vector<vst3::ParamInfo>& params = live.params();
    for (const vst3::ParamInfo& p : params) {
        if (!pluginParamListed(p, filter)) continue;
        if (++listed > kPluginParamMaxRows) {
            ImGui::TextDisabled("(mas parametros: usa la busqueda)");
            break;
        }
        ImGui::PushID(int(p.id));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(p.title.data(), p.title.data() + p.title.size());
        ImGui::SameLine(L);
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::BeginDisabled(p.readOnly);
        const double value = live.getParam(p.id);
        switch (pluginParamWidget(p.stepCount)) {
        case PluginParamWidget::Toggle: {
            bool on = value >= 0.5;
            if (ImGui::Checkbox("##t", &on)) {
                app.edit(undo, [&](Project& project) {
                    live.setParam(p.id, on ? 1.0 : 0.0);
                    return storeState(project, *fx, slotId);
                });
            }
            break;
        }
        case PluginParamWidget::Choice: {
            const int current = pluginChoiceIndex(p.stepCount, value);
            const std::string preview = live.paramText(p.id, value);
            if (ImGui::BeginCombo("##c", preview.c_str())) {
                for (int i = 0; i <= p.stepCount; ++i) {
                    const double v = double(i) / double(p.stepCount);
                    const std::string item = live.paramText(p.id, v);
                    ImGui::PushID(i);
                    if (ImGui::Selectable((item + "##i").c_str(), i == current)) {
                        app.edit(undo, [&](Project& project) {
                            live.setParam(p.id, v);
                            return storeState(project, *fx, slotId);
                        });
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            break;
        }
        case PluginParamWidget::Slider: {
            float v = float(value);
            const std::string shown = escapePercent(live.paramText(p.id, value));
            const bool moved =
                sliderFloatBeside("##v", &v, 0.0f, 1.0f, shown.c_str(), ImGuiSliderFlags_NoInput);
            auto mine = [&] { return st.drag.active && st.drag.slotId == slotId && st.drag.paramId == p.id; };
            if (ImGui::IsItemActivated()) st.drag = {slotId, p.id, true, false};
            if (moved && double(v) != value) {
                if (!mine()) st.drag = {slotId, p.id, true, false};
                // One drag is one undo step: the project as it was at the first real change,
                // recorded with the state the plug-in holds at the release.
                if (!st.drag.changed) app.beginEditGesture();
                st.drag.changed = true;
                live.setParam(p.id, double(v));
            }
            if (ImGui::IsItemDeactivated() && mine()) {
                if (st.drag.changed) endSliderGesture(app, *fx, slotId, undo);
                st.drag = {};
            }
            if (mine()) gestureSeen = true;
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && !p.readOnly) {
                app.edit(undo, [&](Project& project) {
                    live.setParam(p.id, p.defaultNormalized);
                    return storeState(project, *fx, slotId);
                });
            }
            if (ImGui::IsItemHovered()) {
                const std::string def = live.paramText(p.id, p.defaultNormalized);
                ImGui::SetTooltip("Arrastra para cambiar. Clic derecho: valor por defecto (%s).", def.c_str());
            }
            break;
        }
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    // A gesture whose slider is no longer drawn (filtered away, slot closed) ends here.
    if (st.drag.active && st.drag.slotId == slotId && !gestureSeen) {
        if (st.drag.changed) endSliderGesture(app, *fx, slotId, undo);
        st.drag = {};
    }
    if (listed == 0) ImGui::TextDisabled("%s", pluginParamsEmptyText(!params.empty()));
}

}  // namespace tavro
