// Meter-slot, effect-instance and instrument-instance maps. UI thread or offline build
// thread only; the audio thread sees instances through the render graph.
#include "engine/instance_maps.h"

#include <bitset>
#include <unordered_set>

namespace tavro {

namespace {
// Erases every entry whose key is not in `used`.
template <class Map>
void eraseUnused(Map& map, const std::vector<std::string>& used) {
    // Hashing the used keys once makes each lookup below constant time on average, instead of a
    // scan of the vector per map entry. Duplicates in the list do no harm.
    const std::unordered_set<std::string> keep(used.begin(), used.end());
    for (auto it = map.begin(); it != map.end();) {
        if (keep.count(it->first))
            ++it;
        else
            it = map.erase(it);
    }
}
}  // namespace

int assignMeterSlot(MeterSlotMap& slots, const std::string& id) {
    auto it = slots.find(id);
    if (it != slots.end()) return it->second;
    // Occupancy is rebuilt from the map for every new id, so a slot freed by pruneMeterSlots is
    // available at once. With slots 0, 1 and 3 in use, the new id gets 2.
    std::bitset<kMeterSlots> taken;
    for (const auto& [key, slot] : slots)
        if (slot >= 0 && slot < kMeterSlots) taken.set(size_t(slot));
    for (int s = 0; s < kMeterSlots; ++s) {
        if (!taken.test(size_t(s))) {
            slots.emplace(id, s);
            return s;
        }
    }
    return -1;
}

void pruneMeterSlots(MeterSlotMap& slots, const Project& project) {
    for (auto it = slots.begin(); it != slots.end();) {
        if (project.findTrack(it->first) || project.findBus(it->first))
            ++it;
        else
            it = slots.erase(it);
    }
}

int meterSlotOf(const MeterSlotMap& slots, const std::string& id) {
    auto it = slots.find(id);
    return it == slots.end() ? -1 : it->second;
}

namespace {
// The function-local static is constructed on first use, so hooks set during another file's static
// initialisation still find it ready.
PluginFxHooks& hooksStorage() {
    static PluginFxHooks hooks;
    return hooks;
}
}  // namespace

void setPluginFxHooks(const PluginFxHooks& hooks) { hooksStorage() = hooks; }
const PluginFxHooks& pluginFxHooks() { return hooksStorage(); }

std::shared_ptr<FxProcessor> getOrCreateFx(FxInstanceMap& map, const std::string& key, int kind,
                                           int sampleRate) {
    // An entry is reused only while both kind and rate fit, which carries the processor's running
    // state across graph rebuilds. The rate is compared after raising it to at least 8000, so a
    // request for 4000 matches an instance whose rate is 8000.
    auto it = map.find(key);
    if (it != map.end() && it->second && static_cast<int>(it->second->kind) == kind &&
        it->second->sampleRate == std::max(8000, sampleRate))
        return it->second;
    std::shared_ptr<FxProcessor> fx = createFx(kind, sampleRate);
    // Overwriting drops only the map's reference; a graph that holds the old processor in its
    // effects list keeps it alive.
    map[key] = fx;
    return fx;
}

std::shared_ptr<FxProcessor> getOrCreateEffect(FxInstanceMap& map, const std::string& key,
                                               const Effect& effect, int sampleRate) {
    if (effect.type != FxKind::Vst3)
        return getOrCreateFx(map, key, static_cast<int>(effect.type), sampleRate);
    const PluginFxHooks& hooks = pluginFxHooks();
    auto it = map.find(key);
    if (it != map.end() && it->second && hooks.matches &&
        hooks.matches(it->second.get(), effect.plugin, sampleRate)) {
        // A matching plug-in instance is kept and handed the saved state on every call, not just
        // when it is new.
        if (hooks.setState) hooks.setState(it->second.get(), effect.plugin.state);
        return it->second;
    }
    std::shared_ptr<FxProcessor> fx = hooks.create ? hooks.create(effect.plugin, sampleRate) : nullptr;
    // A null result is stored too; the null test above makes the next call try to create the
    // processor again.
    map[key] = fx;
    return fx;
}

FxProcessor* findFxInstance(const FxInstanceMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

void pruneFxInstances(FxInstanceMap& map, const std::vector<std::string>& usedKeys) {
    eraseUnused(map, usedKeys);
}

std::shared_ptr<InstrumentProcessor> getOrCreateInstrument(InstrumentInstanceMap& map,
                                                           const std::string& trackId, int kind,
                                                           int sampleRate) {
    auto it = map.find(trackId);
    if (it != map.end() && it->second && it->second->kind == kind &&
        it->second->sampleRate == std::max(8000, sampleRate))
        return it->second;
    // A changed kind or rate gets a new instance rather than a second init on the old one, which
    // an earlier graph may still hold.
    auto inst = std::make_shared<InstrumentProcessor>();
    inst->init(kind, sampleRate);
    map[trackId] = inst;
    return inst;
}

InstrumentProcessor* findInstrumentInstance(const InstrumentInstanceMap& map, const std::string& trackId) {
    auto it = map.find(trackId);
    return it == map.end() ? nullptr : it->second.get();
}

void pruneInstrumentInstances(InstrumentInstanceMap& map, const std::vector<std::string>& usedTrackIds) {
    eraseUnused(map, usedTrackIds);
}

}  // namespace tavro
