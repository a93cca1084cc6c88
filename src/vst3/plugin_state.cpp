// Capture, parsing and applying of the plug-in state blob. UI thread only.
#include "vst3/plugin_state.h"

#include <cmath>
#include <cstring>

#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "vst3/host_objects.h"
#include "vst3/plugin.h"

namespace tavro::vst3 {

using namespace Steinberg;

namespace {

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void putF64(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) out += char((bits >> (8 * i)) & 0xFF);
}

uint32_t getU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[at + size_t(i)])) << (8 * i);
    return v;
}

double getF64(const std::string& in, size_t at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(static_cast<unsigned char>(in[at + size_t(i)])) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

}  // namespace

bool captureState(Plugin& plugin, std::string& blob) {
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
    std::string out = "TV3S";
    putU32(out, 2);
    putU32(out, uint32_t(componentStream->data().size()));
    out += componentStream->data();
    putU32(out, uint32_t(controllerStream->data().size()));
    out += controllerStream->data();
    std::string entries;
    uint32_t n = 0;
    if (controller) {
        for (const ParamInfo& p : plugin.params()) {
            if (p.readOnly) continue;
            double v = controller->getParamNormalized(p.id);
            // A value the parser would refuse would cost every setting on reopening: a
            // non-finite value is saved as the parameter's default.
            if (!std::isfinite(v)) v = p.defaultNormalized;
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            putU32(entries, p.id);
            putF64(entries, v);
            ++n;
        }
    }
    putU32(out, n);
    out += entries;
    componentStream->release();
    controllerStream->release();
    blob = std::move(out);
    return true;
}

bool parseState(const std::string& blob, std::string& componentState, std::string& controllerState,
                std::vector<StateEntry>* entries) {
    const uint64_t length = blob.size();
    if (length < 16) return false;
    if (blob.compare(0, 4, "TV3S") != 0 || getU32(blob, 4) != 2) return false;
    const uint64_t c = getU32(blob, 8);
    if (12 + c + 4 > length) return false;
    const uint64_t k = getU32(blob, size_t(12 + c));
    if (16 + c + k + 4 > length) return false;
    const uint64_t n = getU32(blob, size_t(16 + c + k));
    if (length - (20 + c + k) != 12 * n) return false;
    componentState.assign(blob, 12, size_t(c));
    controllerState.assign(blob, size_t(16 + c), size_t(k));
    if (!entries) return true;
    entries->clear();
    size_t at = size_t(20 + c + k);
    for (uint64_t i = 0; i < n; ++i, at += 12) {
        StateEntry e{getU32(blob, at), getF64(blob, at + 4)};
        if (!(e.value >= 0.0 && e.value <= 1.0)) return false;
        entries->push_back(e);
    }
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
        for (const StateEntry& e : entries) controller->setParamNormalized(e.paramId, e.value);
        plugin.queueAllParams();
    }
    stream->release();
    return result == kResultOk;
}

}  // namespace tavro::vst3
