// The TUNE and restoration blocks (UI thread).
#include "clipfx/clip_states.h"

#include <cstring>
#include <type_traits>

#include "clipfx/tune_render.h"

namespace tavro {

namespace {

// Remembers the cache key of each clip's tuning settings and tells whether a stored analysis
// belongs to a given stretch of media. keyFor hashes again only when sameHashedBytes finds a
// difference from the settings last hashed for that clip. The two reset methods clear a state but
// carry its generation forward.
static_assert(std::is_trivially_copyable_v<pitch::NoteSegment> && sizeof(pitch::NoteSegment) == 16,
              "notes are compared as the bytes the cache name hashes");

bool sameHashedBytes(const ClipTune& a, const ClipTune& b) {
    // Bits rather than values: 0.0 and -0.0 count as different, and a NaN equals itself instead of
    // forcing a new hash on every call.
    auto bits = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    };
    return a.sourceOffset == b.sourceOffset && a.length == b.length && bits(a.amount) == bits(b.amount) &&
           bits(a.flatten) == bits(b.flatten) && bits(a.transitionMs) == bits(b.transitionMs) &&
           a.notes.size() == b.notes.size() && a.source == b.source &&
           (a.notes.empty() ||
            std::memcmp(a.notes.data(), b.notes.data(), a.notes.size() * sizeof(pitch::NoteSegment)) == 0);
}

}  // namespace

const std::string& TuneKeyMemo::keyFor(const std::string& clipId, const ClipTune& settings) {
    auto it = entries_.find(clipId);
    if (it != entries_.end() && sameHashedBytes(it->second.hashed, settings)) return it->second.key;
    // Clips come and go; a memo far larger than any project is simply started again.
    if (it == entries_.end() && entries_.size() >= 8192) {
        entries_.clear();
    }
    // `it` is used only when it was found, and in that case the memo was not cleared.
    Entry& e = it != entries_.end() ? it->second : entries_[clipId];
    e.hashed.source = settings.source;
    e.hashed.sourceOffset = settings.sourceOffset;
    e.hashed.length = settings.length;
    e.hashed.amount = settings.amount;
    e.hashed.flatten = settings.flatten;
    e.hashed.transitionMs = settings.transitionMs;
    e.hashed.notes = settings.notes;
    // Hashes the stored copy, which holds just the fields sameHashedBytes compares; a new setting
    // that affects the key belongs in both places.
    e.key = tune::cacheKey(e.hashed);
    return e.key;
}

bool TuneState::analysisMatches(const std::string& mediaId, int64_t offset, int64_t length) const {
    if (track == nullptr || track->midi.empty()) return false;
    return analysedMediaId == mediaId && analysedOffset == offset && analysedLength == length;
}

bool TuneState::analysisFailedFor(const std::string& mediaId, int64_t offset, int64_t length) const {
    return analysisFailed && analysedMediaId == mediaId && analysedOffset == offset && analysedLength == length;
}

void TuneState::reset() {
    // Saved first because the assignment below overwrites it; a reset at generation 4 leaves 5, so
    // a number noted earlier no longer matches.
    const int32_t next = generation + 1;
    *this = TuneState{};
    generation = next;
}

void RestoreState::reset() {
    const int32_t next = generation + 1;
    *this = RestoreState{};
    generation = next;
}

}  // namespace tavro
