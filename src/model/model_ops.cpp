// Lookups, track, bus, send, automation and effect-chain operations of the project
// model, and the placing of converted vocals and separated stems as new tracks.
// UI thread (or a job working on its own copy of a project). Refusals leave the
// project unchanged and are reported only through the return value.
#include "model/model_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/text.h"

namespace tavro {

namespace {

// The result points into the vector, so it is valid only until the chain is resized or reordered.
template <typename Chain>
Effect* findInChain(Chain& chain, const std::string& effectId) {
    for (Effect& e : chain) {
        if (e.id == effectId) return &e;
    }
    return nullptr;
}

// Writes one parameter of an effect by its descriptor key; the key is known to exist
// in the preset tables below.
void setParamByKey(Effect& effect, const char* key, float value) {
    const FxDesc& desc = fxDesc(static_cast<int>(effect.type));
    for (int32_t i = 0; i < desc.paramCount; ++i) {
        // The keys are compared as text, not by pointer. The value is stored as given, with no
        // clamp to the parameter's range, and a key without a match changes nothing.
        if (std::strcmp(desc.params[i].key, key) == 0) {
            effect.params[static_cast<size_t>(i)] = value;
            return;
        }
    }
}

Effect makeBuiltinEffect(FxKind kind) {
    Effect e;
    e.id = newId();
    e.type = kind;
    e.enabled = true;
    e.params = fxDefaults(static_cast<int>(kind));
    return e;
}

// The one clip of a track made from converted or separated audio: it sits where the
// source clip sat, with the source clip's gain, and is limited to the new audio.
Clip placedClip(const Clip& source, const MediaItem& media) {
    // The media's buffer is dereferenced below, so callers check hasFrames first.
    Clip c;
    c.id = newId();
    c.mediaId = media.id;
    c.name = limitedName(media.name);
    c.start = source.start;
    c.gainDb = source.gainDb;
    // The new audio is played from its own first frame, which lands where the source clip began;
    // the source clip's offset does not carry over.
    c.offset = 0;
    c.length = std::min(source.length, media.buffer->frames);
    // Fades are cut to the new length, which may be shorter than the source clip's. If 48000
    // frames became 47000, a fade of 47500 is stored as 47000.
    c.fadeIn = std::min(source.fadeIn, c.length);
    c.fadeOut = std::min(source.fadeOut, c.length);
    return c;
}

bool hasFrames(const MediaItem* media) {
    return media != nullptr && media->buffer != nullptr && media->buffer->frames > 0;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Lookups

Track* Project::findTrack(const std::string& trackId) {
    for (Track& t : tracks) {
        if (t.id == trackId) return &t;
    }
    return nullptr;
}

const Track* Project::findTrack(const std::string& trackId) const {
    for (const Track& t : tracks) {
        if (t.id == trackId) return &t;
    }
    return nullptr;
}

Clip* Project::findClip(const std::string& clipId) {
    for (Track& t : tracks) {
        for (Clip& c : t.clips) {
            if (c.id == clipId) return &c;
        }
    }
    return nullptr;
}

const Clip* Project::findClip(const std::string& clipId) const {
    for (const Track& t : tracks) {
        for (const Clip& c : t.clips) {
            if (c.id == clipId) return &c;
        }
    }
    return nullptr;
}

// outTrack may be null and is written only on a hit, so after a miss the caller's pointer still
// holds its earlier value.
Clip* Project::findClipAndTrack(const std::string& clipId, Track** outTrack) {
    for (Track& t : tracks) {
        for (Clip& c : t.clips) {
            if (c.id == clipId) {
                if (outTrack != nullptr) *outTrack = &t;
                return &c;
            }
        }
    }
    return nullptr;
}

Bus* Project::findBus(const std::string& busId) {
    for (Bus& b : buses) {
        if (b.id == busId) return &b;
    }
    return nullptr;
}

const Bus* Project::findBus(const std::string& busId) const {
    for (const Bus& b : buses) {
        if (b.id == busId) return &b;
    }
    return nullptr;
}

int32_t Project::busIndex(const std::string& busId) const {
    for (size_t i = 0; i < buses.size(); ++i) {
        if (buses[i].id == busId) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t Project::trackIndexOfClip(const std::string& clipId) const {
    for (size_t i = 0; i < tracks.size(); ++i) {
        for (const Clip& c : tracks[i].clips) {
            if (c.id == clipId) return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Searches track inserts, then bus inserts, then the master chain, and stops at the first match.
// outChain receives the vector that holds the effect, which removeEffect and moveEffect need to
// change the right chain; it stays untouched on a miss.
Effect* Project::findEffect(const std::string& effectId, std::vector<Effect>** outChain) {
    auto found = [&](std::vector<Effect>& chain) -> Effect* {
        Effect* e = findInChain(chain, effectId);
        if (e != nullptr && outChain != nullptr) *outChain = &chain;
        return e;
    };
    for (Track& t : tracks) {
        if (Effect* e = found(t.inserts)) return e;
    }
    for (Bus& b : buses) {
        if (Effect* e = found(b.inserts)) return e;
    }
    return found(masterInserts);
}

// Muted clips and tracks count too, and a project without clips ends at 0.
int64_t Project::endFrame() const {
    int64_t end = 0;
    for (const Track& t : tracks) {
        for (const Clip& c : t.clips) end = std::max(end, c.start + c.length);
    }
    return end;
}

// ---------------------------------------------------------------------------------
// Tracks

Track* Project::addTrack(const std::string& trackName, TrackRole role) {
    Track t;
    t.id = newId();
    t.name = limitedName(trackName);
    t.role = role;
    t.color = roleColor(role);
    tracks.push_back(std::move(t));
    // Points into the tracks vector: adding, deleting or moving a track can invalidate it or leave
    // it on another track.
    return &tracks.back();
}

Track* Project::addInstrumentTrack(const std::string& trackName, InstrumentKind type) {
    Track* t = addTrack(trackName, TrackRole::Instrumental);
    t->instrument.type = type;
    t->kind = TrackKind::Instrument;
    t->instrument.params = instrumentDefaults(static_cast<int>(type));
    // Replaces the role colour that addTrack has just set.
    t->color = type == InstrumentKind::Sampler ? 0xF2A93Bu : 0x34D399u;
    return t;
}

// targetIndex is the place the track has after the move, limited to the list. In A B C D, moving A
// to 2 gives B C A D, and moving D to 1 gives A D B C. A track already in place still returns
// true; false means only an unknown id.
bool Project::moveTrack(const std::string& trackId, int32_t targetIndex) {
    const Track* t = findTrack(trackId);
    if (t == nullptr) return false;
    // The pointer is turned into an index before the rotation, after which it would point at
    // whichever track took that slot.
    const int64_t from = t - tracks.data();
    const int64_t last = static_cast<int64_t>(tracks.size()) - 1;
    const int64_t to = std::clamp<int64_t>(targetIndex, 0, last);
    auto first = tracks.begin();
    if (to > from) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else if (to < from) {
        std::rotate(first + to, first + from, first + from + 1);
    }
    return true;
}

// The track, its clips and its effects all get new ids, because findTrack, findClip and findEffect
// return the first match and would otherwise reach the original. Sends and output keep their bus
// ids, so the copy feeds the same buses.
std::string Project::duplicateTrack(const std::string& trackId) {
    const Track* t = findTrack(trackId);
    if (t == nullptr) return {};
    const size_t index = static_cast<size_t>(t - tracks.data());
    Track copy = *t;
    copy.id = newId();
    copy.name += " (copia)";
    copy.solo = false;
    copy.armed = false;
    for (Clip& c : copy.clips) c.id = newId();
    copy.inserts = copyEffectsWithNewIds(copy.inserts);
    // Read before the move below, which leaves the copy's id unspecified.
    std::string newTrackId = copy.id;
    tracks.insert(tracks.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
    return newTrackId;
}

bool Project::deleteTrack(const std::string& trackId) {
    const Track* t = findTrack(trackId);
    if (t == nullptr) return false;
    tracks.erase(tracks.begin() + (t - tracks.data()));
    return true;
}

bool Project::deleteClip(const std::string& clipId) {
    Track* track = nullptr;
    const Clip* c = findClipAndTrack(clipId, &track);
    if (c == nullptr) return false;
    track->clips.erase(track->clips.begin() + (c - track->clips.data()));
    return true;
}

// ---------------------------------------------------------------------------------
// Volume automation

namespace {
// The one place where point limits are set, shared by setVolumePoint and sortedVolumePoints. The
// lower limit of -60 dB is the level automationGain turns into silence.
VolumePoint limitedPoint(int64_t frame, float db) {
    return VolumePoint{std::max<int64_t>(frame, 0), std::clamp(db, -60.0f, 6.0f)};
}
}  // namespace

std::string limitedName(std::string_view name) { return cutUtf8(name, kMaxNameBytes); }

// Returns limited points with strictly rising frames, the form that the binary searches in
// setVolumePoint and automationDbAt depend on. Points (500, 0), (100, -6), (500, -3) come back as
// (100, -6), (500, -3).
std::vector<VolumePoint> sortedVolumePoints(std::vector<VolumePoint> points) {
    bool ordered = true;
    int64_t highest = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // Written back only when the limits change it: the list is read once, not rewritten.
        const VolumePoint limited = limitedPoint(points[i].frame, points[i].db);
        if (limited.frame != points[i].frame || !(limited.db == points[i].db)) points[i] = limited;
        // The previous point has already been limited, so both sides are final values. Equal
        // frames do not count as disorder; the last loop merges them.
        if (i > 0 && limited.frame < points[i - 1].frame) ordered = false;
        highest = std::max(highest, limited.frame);
    }
    if (!ordered) {
        // Frames are never negative here: a stable radix sort, low digits first, over the bits the
        // highest frame uses (digits of at most 12 bits), keeps points at one frame in the order
        // they were given.
        int bits = 0;
        while (bits < 63 && (highest >> bits) != 0) ++bits;
        // An unordered list has a frame above a later one that is at least 0, so highest and bits
        // are at least 1 and the division by passes never meets 0. For a highest frame of 1000000,
        // bits is 20, which gives 2 passes of 10 bits.
        const int passes = (bits + 11) / 12;
        const int width = (bits + passes - 1) / passes;
        const uint64_t mask = (uint64_t(1) << width) - 1;
        // The counts of every digit are gathered in one read of the points, before the passes.
        const size_t buckets = size_t(1) << width;
        // Each pass has its own block of buckets + 1 counters. A digit is counted one slot above
        // its value, so that the running sum in the pass turns at[d] into the first output place
        // for digit d. Digits 0, 0, 2 give sums 0, 2, 2, 3, and digit 2 starts at place 2.
        std::vector<size_t> start(size_t(passes) * (buckets + 1), 0);
        for (const VolumePoint& p : points)
            for (int k = 0; k < passes; ++k)
                ++start[size_t(k) * (buckets + 1) + ((uint64_t(p.frame) >> (k * width)) & mask) + 1];
        std::vector<VolumePoint> scratch;
        // Reserved first so that adviseLargePages gets the block before resize writes to it; the
        // resize stays within the capacity and keeps the same block.
        scratch.reserve(points.size());
        adviseLargePages(scratch.data(), points.size() * sizeof(VolumePoint));
        scratch.resize(points.size());
        for (int k = 0; k < passes; ++k) {
            size_t* const at = start.data() + size_t(k) * (buckets + 1);
            for (size_t b = 1; b <= buckets; ++b) at[b] += at[b - 1];
            const int shift = k * width;
            // Taking the place and then advancing it keeps points with equal digits in their
            // current order. The later passes need that, and so does the rule that the last point
            // at a frame wins.
            for (const VolumePoint& p : points) scratch[at[(uint64_t(p.frame) >> shift) & mask]++] = p;
            // After the swap the newest order is in points whatever the number of passes.
            // Reordering does not change how often a digit occurs, so the counts taken up front
            // stay valid.
            points.swap(scratch);
        }
    }
    // Of each run of equal frames the last point (the latest written) stays.
    size_t out = 0;
    // Compacts in place: out never passes i, so the point at i + 1 is still unwritten when it is
    // compared.
    for (size_t i = 0; i < points.size(); ++i) {
        if (i + 1 < points.size() && points[i + 1].frame == points[i].frame) continue;
        if (out != i) points[out] = points[i];
        ++out;
    }
    points.resize(out);
    return points;
}

// Replaces the level at an existing frame or inserts a point in order, and returns its index. With
// points at 100 and 300, setting 200 returns 1 and the point at 300 moves to index 2, so indices
// held from before may be stale.
int32_t Track::setVolumePoint(int64_t frame, float db) {
    const VolumePoint limited = limitedPoint(frame, db);
    frame = limited.frame;
    db = limited.db;
    auto it = std::lower_bound(volumeAutomation.begin(), volumeAutomation.end(), frame,
                               [](const VolumePoint& p, int64_t f) { return p.frame < f; });
    if (it != volumeAutomation.end() && it->frame == frame) {
        it->db = db;
    } else {
        it = volumeAutomation.insert(it, VolumePoint{frame, db});
    }
    return static_cast<int32_t>(it - volumeAutomation.begin());
}

bool Track::removeVolumePoint(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= volumeAutomation.size()) return false;
    volumeAutomation.erase(volumeAutomation.begin() + index);
    return true;
}

// Interpolates in decibels, not in gain, and holds the end values outside the points. Between
// (100, -12) and (300, 0), frame 150 gives t = 0.25 and -9 dB. An empty list means 0 dB.
float automationDbAt(const std::vector<VolumePoint>& points, int64_t frame) {
    if (points.empty()) return 0.0f;
    if (frame <= points.front().frame) return points.front().db;
    if (frame >= points.back().frame) return points.back().db;
    // The returns above leave a frame strictly between the first and last points, so p is neither
    // begin nor end and q exists. p lies after the frame and q at or before it, which keeps the
    // divisor at 1 or more.
    auto p = std::upper_bound(points.begin(), points.end(), frame,
                              [](int64_t f, const VolumePoint& v) { return f < v.frame; });
    auto q = p - 1;
    const double t = static_cast<double>(frame - q->frame) / static_cast<double>(p->frame - q->frame);
    return static_cast<float>(static_cast<double>(q->db) +
                              t * (static_cast<double>(p->db) - static_cast<double>(q->db)));
}

// The floor gives exact silence, where the formula would still give 0.001 at -60 dB. At -20 dB the
// gain is 0.1.
float automationGain(float db) {
    if (db <= -60.0f) return 0.0f;
    return std::pow(10.0f, db / 20.0f);
}

// ---------------------------------------------------------------------------------
// Buses, routing and sends

std::string Project::addBus(const std::string& busName) {
    // An empty string is the refusal, here when the bus limit is reached.
    if (buses.size() >= kMaxBuses) return {};
    Bus b;
    b.id = newId();
    // The number is the current count plus one, so an unnamed bus added to two others becomes "Bus
    // 3". Names are only labels; routing goes by id.
    b.name = busName.empty() ? "Bus " + std::to_string(buses.size() + 1) : limitedName(busName);
    b.color = 0x3FB8FF;
    b.volumeDb = 0.0f;
    b.pan = 0.0f;
    b.mute = false;
    buses.push_back(std::move(b));
    return buses.back().id;
}

bool Project::deleteBus(const std::string& busIdRef) {
    // A copy: callers often pass the bus's own id, which the erase below overwrites.
    const std::string busId = busIdRef;
    const int32_t index = busIndex(busId);
    if (index < 0) return false;
    buses.erase(buses.begin() + index);
    // Nothing may keep pointing at the bus: its sends go, and tracks that fed it feed
    // the master again.
    for (Track& t : tracks) {
        std::erase_if(t.sends, [&](const Send& s) { return s.bus == busId; });
        if (t.output == busId) t.output.clear();
    }
    return true;
}

// An empty bus id routes the track to the master. An unknown id is refused and the old output
// stays.
bool Project::setTrackOutput(const std::string& trackId, const std::string& busId) {
    Track* t = findTrack(trackId);
    if (t == nullptr) return false;
    if (!busId.empty() && findBus(busId) == nullptr) return false;
    t->output = busId;
    return true;
}

// A track holds at most one send per bus made here: a second call for the same bus changes its
// level and fader mode.
bool Project::setSend(const std::string& trackId, const std::string& busId, float levelDb, bool preFader) {
    Track* t = findTrack(trackId);
    if (t == nullptr || findBus(busId) == nullptr) return false;
    levelDb = std::clamp(levelDb, -60.0f, 6.0f);
    for (Send& s : t->sends) {
        if (s.bus == busId) {
            s.levelDb = levelDb;
            s.preFader = preFader;
            return true;
        }
    }
    // Checked after the search, so a track with a full list can still change its existing sends.
    if (t->sends.size() >= kMaxTrackSends) return false;
    t->sends.push_back(Send{busId, levelDb, preFader});
    return true;
}

bool Project::removeSend(const std::string& trackId, const std::string& busIdRef) {
    Track* t = findTrack(trackId);
    if (t == nullptr) return false;
    const std::string busId = busIdRef;  // may name a send that the erase moves over
    return std::erase_if(t->sends, [&](const Send& s) { return s.bus == busId; }) > 0;
}

// ---------------------------------------------------------------------------------
// Effect chains

std::string addBuiltinEffect(std::vector<Effect>& chain, FxKind kind) {
    const int k = static_cast<int>(kind);
    // The kind must lie from 0 to kBuiltinFxCount - 1, which also guards the descriptor lookup
    // behind fxDefaults. A full chain or a kind outside that range adds nothing and returns an
    // empty string.
    if (chain.size() >= kMaxChainEffects || k < 0 || k >= kBuiltinFxCount) return {};
    chain.push_back(makeBuiltinEffect(kind));
    return chain.back().id;
}

// A plug-in without a path is refused; effectsFromJson would drop such a slot when the project is
// read back. The parameter array is value-initialised because these slots do not take their values
// from fxDefaults.
std::string addPluginEffect(std::vector<Effect>& chain, const PluginRef& plugin) {
    if (chain.size() >= kMaxChainEffects || plugin.path.empty()) return {};
    Effect e;
    e.id = newId();
    e.type = FxKind::Vst3;
    e.enabled = true;
    e.params = ParamValues{};
    e.plugin = plugin;
    chain.push_back(std::move(e));
    return chain.back().id;
}

bool addVocalChain(std::vector<Effect>& chain) {
    // Room for all four effects is checked before any is built, so the chain gets the complete
    // preset or stays as it was. Existing effects remain in front of the new ones.
    if (chain.size() > kMaxChainEffects - 4) return false;

    // Parameters not named below keep the defaults from makeBuiltinEffect; the de-esser runs
    // entirely on them.
    Effect cleanup = makeBuiltinEffect(FxKind::Eq);
    setParamByKey(cleanup, "hpf", 90.0f);
    setParamByKey(cleanup, "p1_freq", 300.0f);
    setParamByKey(cleanup, "p1_gain", -2.0f);
    setParamByKey(cleanup, "p1_q", 1.2f);

    Effect deesser = makeBuiltinEffect(FxKind::DeEsser);

    Effect comp = makeBuiltinEffect(FxKind::Compressor);
    setParamByKey(comp, "threshold", -20.0f);
    setParamByKey(comp, "ratio", 3.0f);
    setParamByKey(comp, "attack", 8.0f);
    setParamByKey(comp, "release", 100.0f);
    setParamByKey(comp, "makeup", 3.0f);

    Effect presence = makeBuiltinEffect(FxKind::Eq);
    setParamByKey(presence, "p3_freq", 4000.0f);
    setParamByKey(presence, "p3_gain", 2.0f);
    setParamByKey(presence, "p3_q", 0.8f);
    setParamByKey(presence, "hs_freq", 10000.0f);
    setParamByKey(presence, "hs_gain", 2.0f);

    // The order matters to the sound: the low cut and the de-esser come before the compressor, so
    // it reacts to the reduced signal, and the presence boost comes after it and does not drive
    // it.
    chain.push_back(std::move(cleanup));
    chain.push_back(std::move(deesser));
    chain.push_back(std::move(comp));
    chain.push_back(std::move(presence));
    return true;
}

// Everything but the id is copied, including a plug-in's saved state.
std::vector<Effect> copyEffectsWithNewIds(const std::vector<Effect>& chain) {
    std::vector<Effect> copy = chain;
    for (Effect& e : copy) e.id = newId();
    return copy;
}

bool Project::removeEffect(const std::string& effectIdRef) {
    const std::string effectId = effectIdRef;  // may be the id of an effect being erased
    std::vector<Effect>* chain = nullptr;
    if (findEffect(effectId, &chain) == nullptr) return false;
    // Erases from the chain findEffect reported, so the master chain, bus inserts and track
    // inserts need no separate handling.
    std::erase_if(*chain, [&](const Effect& e) { return e.id == effectId; });
    return true;
}

// places is relative, unlike the target index of moveTrack, and is limited to the chain's ends. In
// a chain of four, moving the effect at index 1 by 5 puts it at 3. False is returned both for an
// unknown id and when the effect stays where it is.
bool Project::moveEffect(const std::string& effectId, int32_t places) {
    std::vector<Effect>* chain = nullptr;
    const Effect* e = findEffect(effectId, &chain);
    if (e == nullptr) return false;
    const int64_t from = e - chain->data();
    const int64_t last = static_cast<int64_t>(chain->size()) - 1;
    const int64_t to = std::clamp<int64_t>(from + places, 0, last);
    if (to == from) return false;
    auto first = chain->begin();
    if (to > from) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else {
        std::rotate(first + to, first + from, first + from + 1);
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Media

std::shared_ptr<MediaItem> findMediaByPath(const MediaPool& pool, const std::string& path) {
    // Paths are compared byte for byte, so two spellings of one file do not match. Null entries in
    // the pool are skipped.
    for (const auto& [id, item] : pool) {
        if (item != nullptr && item->path == path) return item;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------
// Placing converted vocals and stems

TrackClipIds Project::addConvertedTrack(const std::string& clipId, const MediaItem& converted,
                                        const std::string& trackName, bool muteSource) {
    const int32_t ti = trackIndexOfClip(clipId);
    // Both refusals come before anything is changed; hasFrames also guarantees the buffer that
    // placedClip dereferences.
    if (ti < 0 || !hasFrames(&converted)) return {};
    const Track& source = tracks[static_cast<size_t>(ti)];
    const Clip* clip = nullptr;
    for (const Clip& c : source.clips) {
        if (c.id == clipId) {
            clip = &c;
            break;
        }
    }
    if (clip == nullptr) return {};

    // Takes over the source track's mix settings, so the new audio runs through the same path.
    // Mute, solo and arm are not copied and keep the defaults of a new Track.
    Track t;
    t.id = newId();
    t.name = limitedName(trackName);
    t.role = source.role;
    t.color = source.color;
    t.volumeDb = source.volumeDb;
    t.pan = source.pan;
    t.polarityInvert = source.polarityInvert;
    t.height = source.height;
    // Effects get ids of their own, while sends and output refer to buses by id and can be copied
    // as they are.
    t.inserts = copyEffectsWithNewIds(source.inserts);
    t.sends = source.sends;
    t.output = source.output;
    t.volumeAutomation = source.volumeAutomation;
    t.clips.push_back(placedClip(*clip, converted));

    // Collected before t is moved into the list, which would leave its id and clips unspecified.
    TrackClipIds ids{t.id, t.clips.front().id};
    tracks.insert(tracks.begin() + ti + 1, std::move(t));
    // The insert may have moved the tracks in memory, so source and clip are no longer usable and
    // the track is looked up by index again. The new track went in at ti + 1, so the source is
    // still at ti. The whole source track is muted here, not just the clip.
    if (muteSource) tracks[static_cast<size_t>(ti)].mute = true;
    return ids;
}

// One stem without audio refuses the whole call. The new tracks take role and colour from each
// stem, and only output and height from the source track; its inserts, sends, volume and
// automation stay behind.
std::vector<TrackClipIds> Project::addStemTracks(const std::string& clipId,
                                                 const std::vector<StemPlacement>& stems, bool muteSource) {
    const int32_t ti = trackIndexOfClip(clipId);
    if (ti < 0 || stems.empty()) return {};
    for (const StemPlacement& s : stems) {
        if (!hasFrames(s.media)) return {};
    }
    Track& source = tracks[static_cast<size_t>(ti)];
    Clip* clip = nullptr;
    for (Clip& c : source.clips) {
        if (c.id == clipId) {
            clip = &c;
            break;
        }
    }
    if (clip == nullptr) return {};
    // Mutes the clip alone, so other clips on the track keep sounding. This has to happen before
    // the insert at the end, which can invalidate the clip pointer.
    if (muteSource) clip->muted = true;

    // The tracks are built apart from the project because source and clip are read for each stem,
    // and inserting into tracks during the loop could leave both dangling.
    std::vector<Track> made;
    std::vector<TrackClipIds> ids;
    made.reserve(stems.size());
    ids.reserve(stems.size());
    for (const StemPlacement& s : stems) {
        Track t;
        t.id = newId();
        t.name = limitedName(s.name);
        t.role = s.role;
        t.color = roleColor(s.role);
        t.output = source.output;
        t.height = source.height;
        t.clips.push_back(placedClip(*clip, *s.media));
        ids.push_back(TrackClipIds{t.id, t.clips.front().id});
        made.push_back(std::move(t));
    }
    // A single insert keeps the stems in the order given, directly below the source. With the
    // source at index 1 and three stems, they take 2 to 4 and the old track 2 moves to 5.
    tracks.insert(tracks.begin() + ti + 1, std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    return ids;
}

}  // namespace tavro
