// Pitch-correction and restoration attachments of a clip: attaching a render,
// switching between source and render, and removing the attachment, with the offset
// arithmetic that keeps the clip sounding at the same place on the timeline.
// UI thread. The media pool is not touched here: registering and dropping render
// media belongs to the pitch-correction and restoration windows.
#include <algorithm>
#include <utility>

#include "model/project.h"

namespace tavro {

namespace {

bool hasTune(const Clip& c) { return !c.tune.source.empty(); }
bool hasRestore(const Clip& c) { return !c.restore.source.empty(); }

}  // namespace

int64_t Clip::sourceOffset() const {
    return hasTune(*this) && tune.active ? offset + tune.sourceOffset : offset;
}

bool Project::applyClipTune(const std::string& clipId, const std::string& tunedMediaId, ClipTune&& given) {
    Clip* c = findClip(clipId);
    if (c == nullptr || tunedMediaId.empty() || given.length <= 0) return false;
    std::string sourceId = hasTune(*c) ? c->tune.source : c->mediaId;
    const int64_t s = c->sourceOffset();
    // The clip must lie wholly inside the rendered range of the source.
    if (s < given.sourceOffset || given.sourceOffset + given.length < s + c->length) {
        return false;
    }
    ClipTune& t = c->tune;
    t.source = std::move(sourceId);
    t.tuned = tunedMediaId;
    t.active = true;
    t.sourceOffset = given.sourceOffset;
    t.length = given.length;
    t.key = given.key;
    t.scale = given.scale;
    t.amount = given.amount;
    t.flatten = given.flatten;
    t.transitionMs = given.transitionMs;
    t.notes = std::move(given.notes);
    c->mediaId = t.tuned;
    c->offset = s - t.sourceOffset;
    return true;
}

bool Project::setClipTuneActive(const std::string& clipId, bool active) {
    Clip* c = findClip(clipId);
    if (c == nullptr || !hasTune(*c)) return false;
    ClipTune& t = c->tune;
    if (active == t.active) return true;
    if (!active) {
        c->offset += t.sourceOffset;
        c->mediaId = t.source;
        t.active = false;
        return true;
    }
    // The clip plays the source; cut it to the part the render covers.
    const int64_t a = std::max(c->offset, t.sourceOffset);
    const int64_t b = std::min(c->offset + c->length, t.sourceOffset + t.length);
    if (a >= b) return false;
    c->start += a - c->offset;
    c->length = b - a;
    c->fadeIn = std::min(c->fadeIn, c->length);
    c->fadeOut = std::min(c->fadeOut, c->length - c->fadeIn);
    c->offset = a - t.sourceOffset;
    c->mediaId = t.tuned;
    t.active = true;
    return true;
}

bool Project::removeClipTune(const std::string& clipId) {
    Clip* c = findClip(clipId);
    if (c == nullptr || !hasTune(*c)) return false;
    if (c->tune.active) c->offset += c->tune.sourceOffset;
    c->mediaId = c->tune.source;
    c->tune = ClipTune{};
    return true;
}

bool Project::applyClipRestore(const std::string& clipId, ClipRestore&& given) {
    Clip* c = findClip(clipId);
    if (c == nullptr || hasTune(*c) || given.restored.empty()) return false;
    // A second restoration starts again from the unprocessed audio.
    std::string sourceId = hasRestore(*c) ? c->restore.source : c->mediaId;
    ClipRestore& r = c->restore;
    r = std::move(given);
    r.source = std::move(sourceId);
    c->mediaId = r.active ? r.restored : r.source;
    return true;
}

bool Project::setClipRestoreActive(const std::string& clipId, bool active) {
    Clip* c = findClip(clipId);
    if (c == nullptr || !hasRestore(*c) || hasTune(*c)) return false;
    c->restore.active = active;
    c->mediaId = active ? c->restore.restored : c->restore.source;
    return true;
}

bool Project::removeClipRestore(const std::string& clipId) {
    Clip* c = findClip(clipId);
    if (c == nullptr || !hasRestore(*c) || hasTune(*c)) return false;
    c->mediaId = c->restore.source;
    c->restore = ClipRestore{};
    return true;
}

}  // namespace tavro
