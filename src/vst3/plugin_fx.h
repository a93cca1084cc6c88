// The plug-in insert effect (kind 64): one hosted VST3 plug-in in an effect chain, with
// latency-aligned dry rings for the chain's bypass crossfade, and the render graph's hook
// table that makes, matches, updates and measures these effects.
//
// Threads: construction, setState, captureState and destruction run on the UI thread (or
// the thread building an offline graph); process, readDelayedDry and resetState run on the
// audio thread or the offline render's job thread and allocate nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dsp/fx_processor.h"
#include "model/project.h"
#include "vst3/plugin.h"

namespace tavro {

class PluginFx : public FxProcessor {
public:
    static constexpr int kMaxBlock = 2048;
    static constexpr int kRingSpare = 6144;  // room for the latency plus any 4096-frame slice
    static constexpr int kMaxDryRead = 4096;

    // Loads the plug-in of `ref` and applies its saved state.
    PluginFx(const PluginRef& ref, int sampleRate);
    // Takes an already loaded plug-in whose state is `ref.state` (not applied again).
    PluginFx(std::unique_ptr<vst3::Plugin> loaded, const PluginRef& ref, int sampleRate);
    ~PluginFx() override;

    void process(float* left, float* right, int frames, const ParamValues& targets,
                 const double& bpm) override;
    int latencySamples() const override { return latency; }
    void readDelayedDry(float* left, float* right, int frames) override;

    // Applies a non-empty blob that differs from appliedState; otherwise nothing.
    void setState(const std::string& blob);
    // The plug-in's state now; false without a plug-in or when the capture fails.
    bool captureState(std::string& out);
    // Samples in each dry ring (latency + 6144, or 0 without latency).
    size_t dryRingLength() const { return dryL_.size(); }

    std::unique_ptr<vst3::Plugin> plugin;
    PluginRef ref;
    std::string appliedState;
    std::string loadError;
    // When the bundle was refused for lying outside the plug-in folders: the folder that,
    // added to them, lets it load.
    std::string blockedFolder;
    int32_t latency = 0;

protected:
    void resetState() override;
    void applyParams(const float*, const double&) override {}
    void processBlock(float*, float*, int) override {}

private:
    void allocDryRing();

    std::vector<float> dryL_;
    std::vector<float> dryR_;
    size_t dryPos_ = 0;
};

// The second line shown for a slot whose plug-in did not load (`fx` may be null): its state
// stays in the project, and how to get the plug-in loaded.
std::string pluginNotLoadedRemedy(const PluginFx* fx);

// What the producer is told about a slot whose saved state text did not decode (empty, or
// not base64); empty when it decoded.
std::string pluginStateProblem(const PluginRef& ref);

// The same object when it is a plug-in effect, else null.
PluginFx* asPluginFx(FxProcessor* fx);

// Fills the render graph's plug-in hook table with PluginFx. Called at start-up and by
// every test and bench that renders plug-in slots.
void installPluginFxHooks();

}  // namespace tavro
