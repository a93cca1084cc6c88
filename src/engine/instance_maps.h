// The long-lived maps that carry state across render-graph rebuilds: meter and smoothing
// slots by track or bus id, effect instances by insert key, instrument instances by track
// id. Used only on the UI thread (live builds) or on the thread building an offline graph.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/fx_processor.h"
#include "dsp/instrument_engine.h"
#include "model/project.h"

namespace tavro {

using MeterSlotMap = std::map<std::string, int>;
using FxInstanceMap = std::map<std::string, std::shared_ptr<FxProcessor>>;
using InstrumentInstanceMap = std::map<std::string, std::shared_ptr<InstrumentProcessor>>;

constexpr int kMeterSlots = 256;

// The id's slot; a new id takes the lowest free slot 0..255, -1 (map unchanged) when all
// 256 are taken.
int assignMeterSlot(MeterSlotMap& slots, const std::string& id);
// Drops ids that are neither a track nor a bus of the project.
void pruneMeterSlots(MeterSlotMap& slots, const Project& project);
int meterSlotOf(const MeterSlotMap& slots, const std::string& id);

// The plug-in host plugs itself in here: how a plug-in effect (kind 64) is made, whether an
// existing instance still matches a saved reference, how its saved state is applied and
// how long its tail is. Without a host every plug-in slot yields no processor and is left
// out of the graph.
struct PluginFxHooks {
    std::shared_ptr<FxProcessor> (*create)(const PluginRef& ref, int sampleRate) = nullptr;
    // True when `fx` is a plug-in effect made from the same bundle and class at this rate.
    bool (*matches)(FxProcessor* fx, const PluginRef& ref, int sampleRate) = nullptr;
    void (*setState)(FxProcessor* fx, const std::string& state) = nullptr;
    // Seconds of tail of an enabled plug-in effect (0 without a loaded plug-in, 30 for an
    // infinite tail, else at most 30).
    double (*tailSeconds)(FxProcessor* fx) = nullptr;
};
void setPluginFxHooks(const PluginFxHooks& hooks);
const PluginFxHooks& pluginFxHooks();

std::shared_ptr<FxProcessor> getOrCreateFx(FxInstanceMap& map, const std::string& key, int kind,
                                           int sampleRate);
std::shared_ptr<FxProcessor> getOrCreateEffect(FxInstanceMap& map, const std::string& key,
                                               const Effect& effect, int sampleRate);
FxProcessor* findFxInstance(const FxInstanceMap& map, const std::string& key);
void pruneFxInstances(FxInstanceMap& map, const std::vector<std::string>& usedKeys);

std::shared_ptr<InstrumentProcessor> getOrCreateInstrument(InstrumentInstanceMap& map,
                                                           const std::string& trackId, int kind,
                                                           int sampleRate);
InstrumentProcessor* findInstrumentInstance(const InstrumentInstanceMap& map, const std::string& trackId);
void pruneInstrumentInstances(InstrumentInstanceMap& map, const std::vector<std::string>& usedTrackIds);

}  // namespace tavro
