// The plug-in insert effect and the render graph's plug-in hooks. See plugin_fx.h for the
// threads.
#include "vst3/plugin_fx.h"

#include <algorithm>
#include <cstring>

#include "engine/instance_maps.h"
#include "foundation/text.h"
#include "vst3/plugin_folders.h"
#include "vst3/plugin_state.h"

namespace tavro {

// A failed load still yields a usable object: plugin stays null, loadError holds the reason, and
// process then leaves the audio untouched.
PluginFx::PluginFx(const PluginRef& r, int rate) : FxProcessor(FxKind::Vst3, rate), ref(r) {
    plugin = vst3::Plugin::load(ref.path, ref.uid, rate, kMaxBlock, loadError);
    if (plugin) {
        // Refused state does not undo the load, so loadError can be set while plugin is non-null;
        // test plugin, not the text, to know whether it loaded.
        if (!ref.state.empty() && !vst3::applyState(*plugin, ref.state))
            loadError = "El plugin no acepto el estado guardado: se usan sus valores por defecto.";
        // Recorded even when the state was refused, so setState with the same blob will not try it
        // again.
        appliedState = ref.state;
        latency = int32_t(plugin->latencySamples());
    } else if (loadError.empty()) {
        loadError = "No se pudo cargar el plugin.";
    } else if (loadError.rfind(vst3::kOutsidePluginFolders, 0) == 0) {
        // rfind with start 0 is a prefix test. The folder is worked out only for this refusal; its
        // being non-empty is what makes pluginNotLoadedRemedy offer to add a folder.
        blockedFolder = vst3::pluginFolderFor(ref.path);
    }
    // Must follow the latency assignment, which sizes the rings; process cannot allocate them
    // later.
    allocDryRing();
}

PluginFx::PluginFx(std::unique_ptr<vst3::Plugin> loaded, const PluginRef& r, int rate)
    : FxProcessor(FxKind::Vst3, rate), plugin(std::move(loaded)), ref(r), appliedState(r.state) {
    if (plugin) latency = int32_t(plugin->latencySamples());
    allocDryRing();
}

PluginFx::~PluginFx() = default;

void PluginFx::allocDryRing() {
    if (latency > 0) {
        dryL_.assign(size_t(latency) + kRingSpare, 0.0f);
        dryR_.assign(size_t(latency) + kRingSpare, 0.0f);
    }
    dryPos_ = 0;
}

// The dry input is copied first because the plug-in overwrites left and right in place.
void PluginFx::process(float* left, float* right, int frames, const ParamValues&, const double& bpm) {
    if (latency > 0 && !dryL_.empty()) {
        const size_t n = dryL_.size();
        for (int i = 0; i < frames; ++i) {
            dryL_[dryPos_] = left[i];
            dryR_[dryPos_] = right[i];
            if (++dryPos_ == n) dryPos_ = 0;
        }
    }
    if (plugin) plugin->process(left, right, frames, bpm);
}

// Call after process for the same slice: the samples read end exactly latency samples before the
// newest one written. With latency 100 the ring holds 6244; at dryPos_ 50 and count 64, start is
// (50 + 12488 - 100 - 64) % 6244 = 6130. Adding 2 * n keeps the unsigned subtraction from wrapping
// below zero.
void PluginFx::readDelayedDry(float* left, float* right, int count) {
    if (latency <= 0 || dryL_.empty() || count <= 0) return;
    const size_t n = dryL_.size();
    const size_t a = size_t(std::min(count, kMaxDryRead));
    const size_t start = (dryPos_ + 2 * n - size_t(latency) - a) % n;
    for (size_t i = 0; i < a; ++i) {
        left[i] = dryL_[(start + i) % n];
        right[i] = dryR_[(start + i) % n];
    }
}

// dryPos_ may stay where it is, since a ring full of zeros reads the same from any position.
void PluginFx::resetState() {
    if (plugin) plugin->reset();
    std::fill(dryL_.begin(), dryL_.end(), 0.0f);
    std::fill(dryR_.begin(), dryR_.end(), 0.0f);
}

void PluginFx::setState(const std::string& blob) {
    if (!plugin || blob.empty() || blob == appliedState) return;
    vst3::applyState(*plugin, blob);
    appliedState = blob;
}

bool PluginFx::captureState(std::string& out) {
    if (!plugin) return false;
    std::string blob;
    if (!vst3::captureState(*plugin, blob)) return false;
    // The captured blob counts as applied, so handing it back through setState does not reload it
    // into the plug-in. On failure neither appliedState nor out changes.
    appliedState = blob;
    out = std::move(blob);
    return true;
}

std::string pluginNotLoadedRemedy(const PluginFx* fx) {
    const std::string kept = "Su estado guardado se conserva en el proyecto. ";
    if (fx && !fx->blockedFolder.empty())
        return kept + "Si confias en el, anade su carpeta (" + fx->blockedFolder +
               ") desde el menu \"Plugin VST3\" y se cargara.";
    return kept + "Instala el plugin en la misma ruta y vuelve a abrir el proyecto.";
}

std::string pluginStateProblem(const PluginRef& ref) {
    if (!ref.undecodedState) return {};
    const std::string keep = ": se usan sus valores por defecto y el proyecto conserva el texto tal cual.";
    // Text that decodes as base64 yet is still marked undecoded is reported as empty.
    if (!base64Decode(*ref.undecodedState)) return "El estado guardado del plugin no es base64" + keep;
    return "El estado guardado del plugin esta vacio" + keep;
}

PluginFx* asPluginFx(FxProcessor* fx) {
    // The kind check is what makes the static_cast valid.
    return fx && fx->kind == FxKind::Vst3 ? static_cast<PluginFx*>(fx) : nullptr;
}

namespace {

std::shared_ptr<FxProcessor> createHook(const PluginRef& ref, int sampleRate) {
    return std::make_shared<PluginFx>(ref, sampleRate);
}

bool matchesHook(FxProcessor* fx, const PluginRef& ref, int sampleRate) {
    PluginFx* p = asPluginFx(fx);
    // The request is raised to at least 8000 before comparing, so asking for 4000 matches an
    // effect running at 8000.
    if (!p || p->sampleRate != std::max(8000, sampleRate)) return false;
    if (p->ref.path != ref.path || p->ref.uid != ref.uid) return false;
    // A plug-in whose latency moved since its rings were sized would put the dry path out
    // of line: the next build makes a fresh instance instead.
    if (p->plugin && int64_t(p->plugin->latencySamples()) != int64_t(p->latency)) return false;
    return true;
}

void setStateHook(FxProcessor* fx, const std::string& state) {
    if (PluginFx* p = asPluginFx(fx)) p->setState(state);
}

double tailSecondsHook(FxProcessor* fx) {
    PluginFx* p = asPluginFx(fx);
    if (!p || !p->plugin) return 0.0;
    const int64_t tail = p->plugin->tailSamples();
    // An infinite tail (-1) counts as 30 seconds, also the cap for finite ones: 96000 samples at
    // 48000 give 2 seconds.
    if (tail < 0) return 30.0;
    return std::min(30.0, double(tail) / double(p->sampleRate));
}

}  // namespace

void installPluginFxHooks() {
    PluginFxHooks hooks;
    hooks.create = createHook;
    hooks.matches = matchesHook;
    hooks.setState = setStateHook;
    hooks.tailSeconds = tailSecondsHook;
    setPluginFxHooks(hooks);
}

}  // namespace tavro
