// Render-graph construction from the project. UI thread (live) or the thread launching an
// offline render; never the audio thread.
#include "engine/render_graph.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "dsp/instrument_kinds.h"
#include "foundation/files.h"

namespace tavro {

// The negated test also sends NaN to 0, where a plain db <= floorDb would let it through to pow.
// -20 dB gives 0.1 and 0 dB gives 1.
float levelGain(float db, float floorDb) {
    if (!(db > floorDb)) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

namespace {

constexpr int kSamplerKind = static_cast<int>(InstrumentKind::Sampler);

// Working state of one build. Used keys gather over bus, track and master chains alike, because
// they all share one instance map; usedKeySet answers the duplicate test, usedKeys holds the same
// keys in the form pruning takes.
struct Builder {
    RenderGraph& g;
    const Project& project;
    const MediaPool& media;
    FxInstanceMap& fx;
    InstrumentInstanceMap& instruments;
    std::vector<std::string> usedKeys;
    std::unordered_set<std::string> usedKeySet;
    std::vector<std::string> usedInstruments;

    // Sums over the first kMaxGraphInserts effects without looking at `enabled`, so a disabled
    // effect still counts towards the latency.
    int chainLatency(const std::vector<Effect>& effects) {
        int total = 0;
        const size_t n = std::min(effects.size(), size_t(kMaxGraphInserts));
        for (size_t i = 0; i < n; ++i) {
            const Effect& e = effects[i];
            if (e.type == FxKind::Vst3) {
                // A plug-in's latency can only be asked of an instance, so this step may already
                // create one and put it in the map.
                auto p = getOrCreateEffect(fx, e.id, e, project.sampleRate);
                if (p) total += std::max(0, p->latencySamples());
            } else {
                total += fxLatencySamples(static_cast<int>(e.type), project.sampleRate);
            }
        }
        return total;
    }

    // Appends the chain's processors to `out` and returns the tail in seconds. The tails of
    // enabled effects are added up, since effects in series each ring on after the one before.
    double buildChain(const std::vector<Effect>& effects, std::vector<GraphInsert>& out) {
        double tail = 0.0;
        for (const Effect& e : effects) {
            if (out.size() >= size_t(kMaxGraphInserts)) break;
            // Two inserts must not share one processor and its state, so a repeated id gets a
            // suffix: the second "a" becomes "a#", the third "a##". The names come out the same on
            // the next build as long as the order stays.
            std::string key = e.id;
            while (usedKeySet.count(key)) key += "#";
            usedKeySet.insert(key);
            usedKeys.push_back(key);
            std::shared_ptr<FxProcessor> p = getOrCreateEffect(fx, key, e, project.sampleRate);
            // A slot without a processor takes none of the kMaxGraphInserts places. Its key is
            // already recorded as used, so its map entry survives pruning.
            if (!p) continue;
            GraphInsert ins;
            ins.processor = p.get();
            ins.enabled = e.enabled;
            const int kind = static_cast<int>(e.type);
            for (int i = 0; i < kMaxParams; ++i)
                ins.params[size_t(i)] = clampFxParam(kind, i, e.params[size_t(i)]);
            out.push_back(ins);
            // GraphInsert holds a raw pointer; this shared reference keeps the processor alive for
            // as long as the graph, even after the map drops it.
            g.effects.push_back(p);
            if (e.enabled) {
                if (e.type == FxKind::Vst3) {
                    const PluginFxHooks& hooks = pluginFxHooks();
                    tail += hooks.tailSeconds ? std::min(30.0, hooks.tailSeconds(p.get())) : 0.0;
                } else {
                    tail += fxTailSeconds(kind, ins.params, project.bpm);
                }
            }
        }
        return tail;
    }
};

}  // namespace

void applyAutoCrossfades(std::vector<GraphClip>& clips) {
    for (size_t i = 1; i < clips.size(); ++i) {
        GraphClip& prev = clips[i - 1];
        GraphClip& cur = clips[i];
        const int64_t prevEnd = prev.start + prev.length;
        const int64_t curEnd = cur.start + cur.length;
        if (cur.start < prevEnd && prev.start < cur.start && prevEnd < curEnd) {
            const int64_t overlap = prevEnd - cur.start;
            prev.crossfadeOut = std::max(prev.crossfadeOut, overlap);
            cur.crossfadeIn = std::max(cur.crossfadeIn, overlap);
        }
    }
}

std::unique_ptr<RenderGraph> buildRenderGraph(const Project& project, const MediaPool& media,
                                              MeterSlotMap& slots, FxInstanceMap* fxMap,
                                              InstrumentInstanceMap* instrumentMap, GraphPointsMap* pointsMap) {
    // Stand in for maps the caller did not pass. They end with this function, while the graph's
    // own shared references keep the instances.
    FxInstanceMap localFx;
    InstrumentInstanceMap localInstruments;
    auto graph = std::make_unique<RenderGraph>();
    RenderGraph& g = *graph;
    Builder b{g,  project, media, fxMap ? *fxMap : localFx, instrumentMap ? *instrumentMap : localInstruments,
              {}, {},      {}};

    // 1. Globals.
    g.sampleRate = project.sampleRate;
    g.bpm = project.bpm;
    g.masterGain = levelGain(project.masterVolumeDb);
    g.lengthFrames = project.endFrame();

    // 2-4. Slots and latencies.
    pruneMeterSlots(slots, project);
    // Bus and master latencies come before the tracks because each track's pathLatency adds them
    // in.
    const int masterLatency = b.chainLatency(project.masterInserts);
    const size_t busCount = std::min(project.buses.size(), size_t(kMaxGraphBuses));
    std::vector<int> busLatency(busCount, 0);
    int maxBusLatency = 0;
    for (size_t i = 0; i < busCount; ++i) {
        busLatency[i] = b.chainLatency(project.buses[i].inserts);
        maxBusLatency = std::max(maxBusLatency, busLatency[i]);
    }
    g.preRollFrames = maxBusLatency + masterLatency;

    // 5. Buses.
    double busTail = 0.0;
    g.buses.reserve(busCount);
    for (size_t i = 0; i < busCount; ++i) {
        const Bus& bus = project.buses[i];
        GraphBus gb;
        // Buses take their slots before any track does, so when slots run short it is the later
        // tracks that go without. A bus without one still stays in the list, which keeps graph
        // indices equal to project bus indices.
        gb.slot = assignMeterSlot(slots, bus.id);
        gb.gain = levelGain(bus.volumeDb);
        gb.pan = bus.pan;
        gb.audible = !bus.mute;
        busTail = std::max(busTail, b.buildChain(bus.inserts, gb.inserts));
        g.buses.push_back(std::move(gb));
    }

    // 6. Tracks.
    const bool anySolo =
        std::any_of(project.tracks.begin(), project.tracks.end(), [](const Track& t) { return t.solo; });
    double trackTail = 0.0;
    std::unordered_set<std::string> usedPoints;
    // Rejects an unknown bus, one beyond the kMaxGraphBuses limit and one without a meter slot.
    auto busUsable = [&](int index) {
        return index >= 0 && size_t(index) < g.buses.size() && g.buses[size_t(index)].slot >= 0;
    };
    for (const Track& t : project.tracks) {
        const int slot = assignMeterSlot(slots, t.id);
        // A track without a slot is left out entirely, so its instances are not marked as used
        // either.
        if (slot < 0) continue;
        GraphTrack gt;
        gt.slot = slot;
        gt.gain = levelGain(t.volumeDb);
        gt.pan = t.pan;
        // Mute wins over solo: a track that is both stays silent. Buses are not touched by solo.
        gt.audible = !t.mute && (anySolo ? t.solo : true);
        gt.invertPolarity = t.polarityInvert;
        gt.monoSource = true;
        if (!t.volumeAutomation.empty()) {
            // operator[] adds an empty entry for a new track, so `kept` can be filled below.
            // Comparing the points by value lets an unchanged list be shared with the previous
            // graph.
            std::shared_ptr<const std::vector<VolumePoint>>* kept = pointsMap ? &(*pointsMap)[t.id] : nullptr;
            if (kept && *kept && **kept == t.volumeAutomation) {
                gt.volumePoints = *kept;
            } else {
                auto copy = std::make_shared<std::vector<VolumePoint>>();
                // Reserving first fixes the memory that is advised on; assign then fits within the
                // capacity and does not reallocate.
                copy->reserve(t.volumeAutomation.size());
                adviseLargePages(copy->data(), copy->capacity() * sizeof(VolumePoint));
                copy->assign(t.volumeAutomation.begin(), t.volumeAutomation.end());
                gt.volumePoints = std::move(copy);
                if (kept) *kept = gt.volumePoints;
            }
            usedPoints.insert(t.id);
        }

        gt.outputBus = -1;
        if (!t.output.empty()) {
            const int index = project.busIndex(t.output);
            if (busUsable(index)) gt.outputBus = index;
        }
        for (const Send& s : t.sends) {
            if (gt.sends.size() >= size_t(kMaxGraphSends)) break;
            const int index = project.busIndex(s.bus);
            // Skipped sends do not count towards kMaxGraphSends, as the limit is tested on the
            // sends already taken.
            if (!busUsable(index)) continue;
            gt.sends.push_back(GraphSend{index, levelGain(s.levelDb, -60.0f), s.preFader});
        }

        double tail = b.buildChain(t.inserts, gt.inserts);
        gt.chainLatency = b.chainLatency(t.inserts);
        // With 64 samples in the track's chain, 128 in its bus and 32 in the master, the path is
        // 224. Without an output bus it is 96.
        gt.pathLatency = int64_t(gt.chainLatency) +
                         (gt.outputBus >= 0 ? busLatency[size_t(gt.outputBus)] : 0) + masterLatency;

        if (t.kind == TrackKind::Instrument) {
            const int type = static_cast<int>(t.instrument.type);
            std::shared_ptr<InstrumentProcessor> inst =
                getOrCreateInstrument(b.instruments, t.id, type, project.sampleRate);
            b.usedInstruments.push_back(t.id);
            gt.instrument = inst.get();
            for (int i = 0; i < kMaxParams; ++i)
                gt.instrumentParams[size_t(i)] =
                    clampInstrumentParam(type, i, t.instrument.params[size_t(i)]);
            gt.monoSource = false;
            double instTail = instrumentTailSeconds(type, gt.instrumentParams);
            if (type == kSamplerKind && !t.instrument.sample.empty()) {
                auto it = media.find(t.instrument.sample);
                if (it != media.end() && it->second && it->second->buffer && it->second->buffer->frames > 1 &&
                    !it->second->buffer->channels.empty()) {
                    const std::shared_ptr<AudioBuffer>& buf = it->second->buffer;
                    gt.sample.left = buf->channels[0].data();
                    gt.sample.right = buf->channels.size() >= 2 ? buf->channels[1].data() : nullptr;
                    gt.sample.channels = buf->channels.size() >= 2 ? 2 : 1;
                    gt.sample.frames = buf->frames;
                    // Keeps the samples alive behind the raw channel pointers, even if the media
                    // pool lets the buffer go.
                    g.buffers.push_back(buf);
                    // A one-shot sample lengthens the tail with its own duration: 96000 frames at
                    // 48000 Hz add 8 seconds, and the addition stops at 30.
                    if (gt.instrumentParams[instparam::sampler::kOneShot] >= 0.5f)
                        instTail += std::min(
                            30.0, 4.0 * double(buf->frames) / double(std::max(1, project.sampleRate)));
                }
            }
            trackTail = std::max(trackTail, instTail);
            for (const Clip& c : t.clips) {
                if (c.muted || !c.midi || c.length <= 0) continue;
                const float clipGain = levelGain(c.gainDb);
                for (const PlaybackNote& n : c.playbackNotes()) {
                    GraphNote gn;
                    gn.start = n.start;
                    gn.end = n.end;
                    gn.pitch = std::clamp(n.pitch, 0, 127);
                    // Clip gain is folded into the velocity: 127 at -20 dB gives 0.1. A boost
                    // cannot push it past 1.
                    gn.velocity = std::clamp(float(n.velocity) / 127.0f * clipGain, 0.0f, 1.0f);
                    gt.notes.push_back(gn);
                }
            }
            // The stable sort keeps notes with the same start in clip order, so equal projects
            // give equal note lists.
            std::stable_sort(gt.notes.begin(), gt.notes.end(),
                             [](const GraphNote& a, const GraphNote& c) { return a.start < c.start; });
            g.instruments.push_back(std::move(inst));
        } else {
            for (const Clip& c : t.clips) {
                if (c.muted || c.length < 1 || c.midi) continue;
                auto it = media.find(c.mediaId);
                if (it == media.end() || !it->second || !it->second->buffer) continue;
                const std::shared_ptr<AudioBuffer>& buf = it->second->buffer;
                if (buf->frames < 1 || buf->channels.empty()) continue;
                GraphClip gc;
                gc.left = buf->channels[0].data();
                gc.channelCount = buf->channels.size() >= 2 ? 2 : 1;
                gc.right = gc.channelCount == 2 ? buf->channels[1].data() : nullptr;
                // One stereo clip is enough to make the whole track stereo; a track with mono
                // clips only, or none, stays mono.
                if (gc.channelCount == 2) gt.monoSource = false;
                gc.bufferFrames = buf->frames;
                gc.start = c.start;
                gc.length = c.length;
                gc.offset = c.offset;
                gc.gain = levelGain(c.gainDb);
                gc.fadeIn = std::clamp<int64_t>(c.fadeIn, 0, c.length);
                // The fade-out gets only what the fade-in leaves, so the two never overlap: length
                // 100 with fades of 70 and 50 ends up with 70 and 30.
                gc.fadeOut = std::clamp<int64_t>(c.fadeOut, 0, c.length - gc.fadeIn);
                gt.clips.push_back(gc);
                g.buffers.push_back(buf);
            }
            // Must come before applyAutoCrossfades, which relies on start order.
            std::sort(gt.clips.begin(), gt.clips.end(),
                      [](const GraphClip& a, const GraphClip& c) { return a.start < c.start; });
            if (project.autoCrossfades) applyAutoCrossfades(gt.clips);
        }
        trackTail = std::max(trackTail, tail);
        g.tracks.push_back(std::move(gt));
    }

    // 7. Buses without a slot stay silent.
    for (GraphBus& gb : g.buses)
        if (gb.slot < 0) gb.audible = false;

    // 8. Master chain last, then the tail.
    const double masterTail = b.buildChain(project.masterInserts, g.masterInserts);
    // Tracks sound side by side and so do buses, so each group gives its longest tail, while the
    // three stages follow one another and add up. Tails of 2, 1.5 and 0.5 seconds at 48000 Hz make
    // 192000 frames; the sum is capped at 60 seconds.
    g.tailFrames = int64_t(double(g.sampleRate) * std::min(60.0, trackTail + busTail + masterTail));

    // 9. Drop instances no longer used.
    if (fxMap) pruneFxInstances(*fxMap, b.usedKeys);
    if (instrumentMap) pruneInstrumentInstances(*instrumentMap, b.usedInstruments);
    if (pointsMap) std::erase_if(*pointsMap, [&](const auto& kv) { return usedPoints.count(kv.first) == 0; });
    return graph;
}

}  // namespace tavro
