// The hosted plug-ins' states and the project: the live instances' blobs copied into their
// effect slots before the project file is written or an offline render is planned, and what a
// producer is told when a saved plug-in cannot run here. UI thread only.
#include <functional>

#include "app/app.h"
#include "vst3/plugin_fx.h"

namespace tavro {

namespace {

// Every chain of the project in the order tracks, buses, master; slots in chain order.
void forEachSlot(Project& project, const std::function<void(Effect&)>& visit) {
    for (Track& t : project.tracks)
        for (Effect& e : t.inserts) visit(e);
    for (Bus& b : project.buses)
        for (Effect& e : b.inserts) visit(e);
    for (Effect& e : project.masterInserts) visit(e);
}

}  // namespace

void App::syncPluginStates() {
    forEachSlot(project, [this](Effect& e) {
        if (e.type != FxKind::Vst3) return;
        PluginFx* fx = asPluginFx(findFxInstance(fxInstances, e.id));
        if (!fx || !fx->plugin) return;  // not loaded here: the stored blob stays as it came
        if (e.plugin.undecodedState) return;  // the file's text stays until the producer edits
        std::string blob;
        if (!fx->captureState(blob)) return;
        if (blob != e.plugin.state) e.plugin.state = std::move(blob);
    });
}

void App::reportPluginProblems() {
    forEachSlot(project, [this](Effect& e) {
        if (e.type != FxKind::Vst3) return;
        PluginFx* fx = asPluginFx(findFxInstance(fxInstances, e.id));
        const std::string name = e.plugin.name.empty() ? e.plugin.path : e.plugin.name;
        if (!fx || !fx->plugin) {
            std::string why = fx ? fx->loadError : std::string();
            if (!why.empty()) why += why.back() == '.' ? " " : ". ";
            toast(name + ": el plugin no esta cargado: el audio pasa sin cambios. " + why + pluginNotLoadedRemedy(fx),
                  toast_colour::kWarning, 12.0);
        } else if (!fx->loadError.empty()) {
            toast(name + ": " + fx->loadError, toast_colour::kWarning, 10.0);
        }
        if (const std::string problem = pluginStateProblem(e.plugin); !problem.empty())
            toast(name + ": " + problem, toast_colour::kWarning, 10.0);
    });
}

}  // namespace tavro

namespace tavro {

void App::resetPlugin(Effect& slot) {
    if (slot.type != FxKind::Vst3) return;
    PluginFx* fx = asPluginFx(findFxInstance(fxInstances, slot.id));
    if (!fx || !fx->plugin) return;
    const std::string slotId = slot.id;
    checkpoint("Restablecer " + slot.plugin.name);
    for (const vst3::ParamInfo& p : fx->plugin->params())
        if (!p.readOnly && !p.bypass) fx->plugin->setParam(p.id, p.defaultNormalized);
    // The checkpoint copied the project; the slot is looked up again by its id.
    Effect* e = project.findEffect(slotId);
    std::string blob;
    if (e && fx->captureState(blob)) {
        e->plugin.state = std::move(blob);
        e->plugin.undecodedState.reset();
    }
    markModified();
}

}  // namespace tavro
