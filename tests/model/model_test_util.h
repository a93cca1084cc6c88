// Helpers shared by the project model tests: small fixtures and the invariant check
// that every edit must leave true.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "model/model_ops.h"
#include "model/project.h"

namespace tavro::test {

// A media item with a decoded mono buffer of `frames` silent frames.
inline MediaItem makeMedia(const std::string& id, int64_t frames, const std::string& name = "Voz") {
    MediaItem m;
    m.id = id;
    m.name = name;
    // Each call makes its own buffer, so items do not share samples.
    m.buffer = std::make_shared<AudioBuffer>();
    m.buffer->sampleRate = 48000;
    m.buffer->frames = frames;
    // The channel is as long as `frames` says. With 0 frames the buffer still exists and has one
    // empty channel, which the refusal tests rely on.
    m.buffer->channels.assign(1, std::vector<float>(static_cast<size_t>(frames), 0.0f));
    return m;
}

inline Clip makeClip(const std::string& id, int64_t start, int64_t length, int64_t offset = 0) {
    Clip c;
    c.id = id;
    // Only a name: no media item is created for it, so the clip suits operations that do not need
    // the audio.
    c.mediaId = "m-" + id;
    c.start = start;
    c.length = length;
    c.offset = offset;
    return c;
}

inline bool isHexId(const std::string& id) {
    // New ids are 32 lower-case hex digits; capitals fail. Hand-made ids such as "c1" fail too, so
    // the invariant check does not ask for this form.
    if (id.size() != 32) return false;
    for (char ch : id) {
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

// The invariants of the model: sorted clips, sorted distinct automation, bounded
// chains, sends and buses, no route to a missing bus, unique ids.
inline ::testing::AssertionResult invariantsHold(const Project& p) {
    // The check stops at the first broken rule and names it.
    auto fail = [](const std::string& what) { return ::testing::AssertionFailure() << what; };
    if (p.buses.size() > 32) return fail("more than 32 buses");
    if (p.masterInserts.size() > 8) return fail("master chain longer than 8");
    std::set<std::string> ids;
    // One set serves buses, effects, tracks and clips alike, so a clip may not share an id with a
    // track either. `insert` reports false for an id already present.
    auto fresh = [&](const std::string& id) { return !id.empty() && ids.insert(id).second; };
    for (const Bus& b : p.buses) {
        if (!fresh(b.id)) return fail("bus id empty or repeated: " + b.id);
        if (b.inserts.size() > 8) return fail("bus chain longer than 8");
        for (const Effect& e : b.inserts) {
            if (!fresh(e.id)) return fail("effect id empty or repeated");
        }
    }
    for (const Effect& e : p.masterInserts) {
        if (!fresh(e.id)) return fail("effect id empty or repeated");
    }
    for (const Track& t : p.tracks) {
        if (!fresh(t.id)) return fail("track id empty or repeated: " + t.id);
        for (size_t i = 1; i < t.clips.size(); ++i) {
            // Equal starts are allowed, so clips may begin together.
            if (t.clips[i - 1].start > t.clips[i].start) return fail("clips unsorted on " + t.name);
        }
        for (const Clip& c : t.clips) {
            if (!fresh(c.id)) return fail("clip id empty or repeated: " + c.id);
            // Length 0 passes.
            if (c.length < 0) return fail("negative clip length");
        }
        for (size_t i = 1; i < t.volumeAutomation.size(); ++i) {
            // Stricter than for clips: two points on one frame would leave the level there
            // undefined.
            if (t.volumeAutomation[i - 1].frame >= t.volumeAutomation[i].frame) {
                return fail("automation unsorted or repeated frame on " + t.name);
            }
        }
        if (t.inserts.size() > 8) return fail("track chain longer than 8");
        for (const Effect& e : t.inserts) {
            if (!fresh(e.id)) return fail("effect id empty or repeated");
        }
        if (t.sends.size() > 8) return fail("more than 8 sends on " + t.name);
        // Made anew for each track, as several tracks may send to the same bus.
        std::set<std::string> sendBuses;
        for (const Send& s : t.sends) {
            if (p.findBus(s.bus) == nullptr) return fail("send to a missing bus");
            if (!sendBuses.insert(s.bus).second) return fail("two sends to one bus");
        }
        // An empty output is valid and needs no bus.
        if (!t.output.empty() && p.findBus(t.output) == nullptr) return fail("output to a missing bus");
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tavro::test
