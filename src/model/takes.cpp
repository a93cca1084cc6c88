// Recorded takes and take groups: the segments of a recording, adding them as a new
// take over earlier ones (which are muted and merged into the new group), listing the
// takes that compete with a clip and choosing the audible one. UI thread for the
// project members; takeSegments is pure.
#include "model/takes.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "foundation/ids.h"
#include "model/model_ops.h"

namespace tavro {

std::vector<TakeSegment> takeSegments(int64_t recordingStart, int64_t skipFrames, int64_t recordedFrames,
                                      bool loopRecording, int64_t loopStart, int64_t loopEnd,
                                      int64_t minimumLength) {
    std::vector<TakeSegment> out;
    const int64_t skip = std::max<int64_t>(skipFrames, 0);
    const int64_t usable = recordedFrames - skip;
    if (usable <= 0) return out;
    auto keep = [&](TakeSegment s) {
        if (minimumLength < 2 || s.length >= minimumLength) out.push_back(s);
    };
    if (loopRecording && std::max(recordingStart, loopStart) < loopEnd) {
        // The first pass runs from where recording began (lead-in included) to the loop
        // end; every further pass starts again at the loop start.
        keep(TakeSegment{recordingStart, skip, std::min(usable, loopEnd - recordingStart)});
        const int64_t pass = loopEnd - loopStart;
        for (int64_t pos = loopEnd - recordingStart; pos < usable; pos += pass) {
            keep(TakeSegment{loopStart, skip + pos, std::min(pass, usable - pos)});
        }
    } else {
        keep(TakeSegment{recordingStart, skip, usable});
    }
    return out;
}

std::vector<std::string> Project::addTake(const std::string& trackId, const MediaItem& media,
                                          const std::vector<TakeSegment>& segments,
                                          const std::string& baseName) {
    std::vector<std::string> ids;
    Track* t = findTrack(trackId);
    if (t == nullptr || media.buffer == nullptr || segments.empty()) return ids;

    const std::string group = newId();
    // The main segment is the longest; among equals the last one.
    size_t main = 0;
    for (size_t i = 1; i < segments.size(); ++i) {
        if (segments[i].length >= segments[main].length) main = i;
    }
    const int64_t t0 = segments[main].start;
    const int64_t t1 = t0 + segments[main].length;

    // Earlier clips the new take covers wholly become muted takes of the new group; the
    // groups they belonged to are merged into it with their numbers kept.
    std::unordered_set<std::string> merged;
    for (Clip& c : t->clips) {
        if (c.start >= t0 && c.start + c.length <= t1) {
            c.muted = true;
            if (!c.takeGroup.empty()) merged.insert(c.takeGroup);
            c.takeGroup = group;
        }
    }
    if (!merged.empty()) {
        for (Clip& c : t->clips) {
            if (merged.count(c.takeGroup) != 0) c.takeGroup = group;
        }
    }
    int32_t n = 0;
    for (const Clip& c : t->clips) {
        if (c.takeGroup == group) n = std::max(n, c.takeNo);
    }
    for (Clip& c : t->clips) {
        if (c.takeGroup == group && c.takeNo < 1) c.takeNo = ++n;
    }

    const int64_t frames = media.buffer->frames;
    for (size_t i = 0; i < segments.size(); ++i) {
        const TakeSegment& s = segments[i];
        Clip c;
        c.id = newId();
        c.mediaId = media.id;
        c.takeGroup = group;
        c.takeNo = ++n;
        c.name = limitedName(baseName + " - toma " + std::to_string(c.takeNo));
        c.start = std::max<int64_t>(s.start, 0);
        c.offset = std::min(std::max<int64_t>(s.offset, 0), frames);
        c.length = std::min(s.length, frames - c.offset);
        c.muted = i != main;
        // A segment with nothing left of the recording is dropped, but it has used up
        // its take number.
        if (c.length > 0) {
            ids.push_back(c.id);
            t->clips.push_back(std::move(c));
        }
    }
    t->sortClips();
    return ids;
}

std::vector<std::string> Project::takeGroupClips(const std::string& clipId) const {
    std::vector<std::string> ids;
    const Track* track = nullptr;
    const Clip* clip = nullptr;
    for (const Track& t : tracks) {
        for (const Clip& c : t.clips) {
            if (c.id == clipId) {
                track = &t;
                clip = &c;
                break;
            }
        }
        if (clip != nullptr) break;
    }
    if (clip == nullptr || clip->takeGroup.empty()) return ids;
    const int64_t begin = clip->start;
    const int64_t end = clip->start + clip->length;
    std::vector<const Clip*> takes;
    for (const Clip& c : track->clips) {
        if (c.takeGroup == clip->takeGroup && c.start < end && c.start + c.length > begin) {
            takes.push_back(&c);
        }
    }
    // The clip itself always counts, also when its length gives it no overlap.
    if (std::find(takes.begin(), takes.end(), clip) == takes.end()) takes.push_back(clip);
    std::stable_sort(takes.begin(), takes.end(),
                     [](const Clip* a, const Clip* b) { return a->takeNo < b->takeNo; });
    ids.reserve(takes.size());
    for (const Clip* c : takes) ids.push_back(c->id);
    return ids;
}

bool Project::selectTake(const std::string& clipId) {
    const std::vector<std::string> takes = takeGroupClips(clipId);
    if (takes.empty()) return false;
    Track* track = nullptr;
    const Clip* chosen = findClipAndTrack(clipId, &track);
    std::unordered_set<std::string> listed(takes.begin(), takes.end());
    for (Clip& c : track->clips) {
        if (listed.count(c.id) != 0) c.muted = &c != chosen;
    }
    return true;
}

}  // namespace tavro
