// Capture, parsing and applying of the plug-in state blob. UI thread only.
#include "vst3/plugin_state.h"

#include <algorithm>
#include <cmath>

#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vst3/host_objects.h"
#include "vst3/plugin.h"

namespace tavro::vst3 {

using namespace Steinberg;

bool captureState(Plugin& plugin, std::string& blob) {
    // The processor holds what the component saves: it gets the changes the controller
    // still has queued for it first (nothing drains them while the transport is stopped).
    plugin.flushParams();
    auto* componentStream = new MemoryStream();
    auto* controllerStream = new MemoryStream();
    const tresult componentResult = plugin.component()->getState(componentStream);
    Vst::IEditController* controller = plugin.controller();
    if (controller && plugin.separateController()) controller->getState(controllerStream);
    if (componentResult != kResultOk) {
        componentStream->release();
        controllerStream->release();
        return false;
    }
    std::vector<StateEntry> entries;
    if (controller) {
        for (const ParamInfo& p : plugin.params()) {
            if (p.readOnly) continue;
            double v = controller->getParamNormalized(p.id);
            // A value the parser would refuse would cost every setting on reopening: a
            // non-finite value is saved as the parameter's default.
            if (!std::isfinite(v)) v = p.defaultNormalized;
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            entries.push_back({p.id, v});
        }
    }
    std::string out = writeState(componentStream->data(), controllerStream->data(), entries);
    componentStream->release();
    controllerStream->release();
    blob = std::move(out);
    return true;
}

bool applyState(Plugin& plugin, const std::string& blob) {
    std::string componentState, controllerState;
    std::vector<StateEntry> entries;
    if (!parseState(blob, componentState, controllerState, &entries)) return false;
    auto* stream = new MemoryStream(componentState);
    const tresult result = plugin.component()->setState(stream);
    Vst::IEditController* controller = plugin.controller();
    if (result == kResultOk && controller) {
        stream->rewind();
        controller->setComponentState(stream);
        if (plugin.separateController() && !controllerState.empty()) {
            auto* second = new MemoryStream(controllerState);
            controller->setState(second);
            second->release();
        }
        // Only ids the controller listed reach it: a blob is read from a file, and a plug-in
        // need not check the ids it is given.
        std::vector<uint32_t> listed;
        listed.reserve(plugin.params().size());
        for (const ParamInfo& p : plugin.params())
            if (!p.readOnly) listed.push_back(p.id);
        std::sort(listed.begin(), listed.end());
        for (const StateEntry& e : entries)
            if (std::binary_search(listed.begin(), listed.end(), e.paramId))
                controller->setParamNormalized(e.paramId, e.value);
        plugin.queueAllParams();
    }
    stream->release();
    return result == kResultOk;
}

}  // namespace tavro::vst3
