// Clip editing: trimming either edge, copy and paste through the clip clipboard,
// moving across time and tracks, duplicating, splitting, and creating MIDI and audio
// clips. UI thread. Every track an operation touches is left stably sorted by clip
// start, so clips with equal starts keep their order and a new clip comes after them.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "dsp/instrument_kinds.h"
#include "foundation/ids.h"
#include "model/model_ops.h"
#include "model/project.h"

namespace tavro {

namespace {

// Appending before the stable sort is what puts the new clip behind others with the same start.
// The append and the sort both shift or reallocate the clips, so any Clip pointer into this track
// is stale afterwards; callers finish with theirs first.
void insertClip(Track& t, Clip clip) {
    t.clips.push_back(std::move(clip));
    t.sortClips();
}

}  // namespace

void Track::sortClips() {
    std::stable_sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) { return a.start < b.start; });
}

void Project::sortClips() {
    for (Track& t : tracks) t.sortClips();
}

// An instrument track takes only MIDI clips, and a track of any other kind takes only clips that
// are not MIDI.
bool Clip::fitsTrack(const Track& track) const { return (track.kind == TrackKind::Instrument) == midi; }

// Start and offset move by the same amount, so what remains keeps sounding at its old place while
// the end stays fixed. With start 1000, offset 200 and length 500, a trim to 700 stops at 800,
// where the source begins: offset 0, length 700.
bool Project::trimClipStart(const std::string& clipId, int64_t frame) {
    Clip* c = findClip(clipId);
    if (c == nullptr) return false;
    const int64_t end = c->start + c->length;
    int64_t newStart = std::max<int64_t>(frame, 0);
    newStart = std::max(newStart, c->start - c->offset);  // not before the source's start
    newStart = std::min(newStart, end - 1);               // keep at least one frame
    c->offset += newStart - c->start;
    c->start = newStart;
    c->length = end - newStart;
    c->fadeIn = std::min(c->fadeIn, c->length);
    // The fade at the trimmed edge is kept first and the other gets what is left: at length 100,
    // fades of 80 and 50 become 80 and 20. trimClipEnd favours the fade-out in the same way.
    c->fadeOut = std::min(c->fadeOut, c->length - c->fadeIn);
    return true;
}

bool Project::trimClipEnd(const std::string& clipId, int64_t frame, int64_t sourceLength) {
    Clip* c = findClip(clipId);
    if (c == nullptr) return false;
    // The source's end on the timeline: start 1000, offset 200 and a source of 900 frames give
    // 1700.
    const int64_t sourceEnd = sourceLength + c->start - c->offset;
    const int64_t newEnd = std::min(sourceEnd, std::max(frame, c->start + 1));
    // A source shorter than the clip's offset would leave no frame at all; the clip
    // keeps its one-frame minimum instead of an empty or negative length.
    c->length = std::max<int64_t>(newEnd - c->start, 1);
    c->fadeOut = std::min(c->fadeOut, c->length);
    c->fadeIn = std::min(c->fadeIn, c->length - c->fadeOut);
    return true;
}

std::vector<ClipCopy> Project::copyClips(const std::vector<std::string>& clipIds) const {
    std::vector<ClipCopy> copies;
    std::unordered_set<std::string> taken;
    int64_t minStart = 0;
    int32_t minTrack = 0;
    for (const std::string& clipId : clipIds) {
        const int32_t ti = trackIndexOfClip(clipId);
        // Unknown ids and repeats are skipped, so a clip listed twice is copied once.
        if (ti < 0 || !taken.insert(clipId).second) continue;
        const Clip* c = findClip(clipId);
        if (copies.empty()) {
            minStart = c->start;
            minTrack = ti;
        } else {
            minStart = std::min(minStart, c->start);
            minTrack = std::min(minTrack, ti);
        }
        // The offset holds the absolute track index until the loop below, since the topmost track
        // is known only after all ids are seen. Clips at 500 on track 2 and 300 on track 4 end up
        // as start 200, offset 0 and start 0, offset 2.
        copies.push_back(ClipCopy{*c, ti});
    }
    for (ClipCopy& cc : copies) {
        cc.clip.start -= minStart;
        cc.trackOffset -= minTrack;
    }
    // Ascending track order matters to pasteClips: if a lower copy came first, the tracks above it
    // would be made as audio bridges and a MIDI copy meant for one of them would no longer fit.
    std::sort(copies.begin(), copies.end(), [](const ClipCopy& a, const ClipCopy& b) {
        if (a.trackOffset != b.trackOffset) return a.trackOffset < b.trackOffset;
        return a.clip.start < b.clip.start;
    });
    return copies;
}

std::vector<std::string> Project::pasteClips(const std::vector<ClipCopy>& copies, int32_t trackIndex,
                                             int64_t frame) {
    std::vector<std::string> pasted;
    if (copies.empty()) return pasted;
    const int64_t baseTrack = std::max<int32_t>(trackIndex, 0);
    const int64_t baseFrame = std::max<int64_t>(frame, 0);

    // First make every missing track; the copy aimed at a new track decides its kind,
    // tracks only bridging a gap are audio tracks.
    for (const ClipCopy& cc : copies) {
        const int64_t target = baseTrack + cc.trackOffset;
        // With two tracks and targets 1 and 3, index 2 is made as a bridge and index 3 takes the
        // kind of its copy.
        while (static_cast<int64_t>(tracks.size()) <= target) {
            const std::string trackName = "Pista " + std::to_string(tracks.size() + 1);
            const bool isTarget = static_cast<int64_t>(tracks.size()) == target;
            if (isTarget && cc.clip.midi) {
                Track* t = addTrack(trackName, TrackRole::Instrumental);
                t->kind = TrackKind::Instrument;
                t->instrument.type = InstrumentKind::Synth;
                t->instrument.params = instrumentDefaults(static_cast<int>(InstrumentKind::Synth));
                t->color = 0x34D399;
            } else {
                Track* t = addTrack(trackName, TrackRole::Other);
                t->color = 0x9CA5B8;
            }
        }
    }

    for (const ClipCopy& cc : copies) {
        const int64_t target = baseTrack + cc.trackOffset;
        if (target < 0 || target >= static_cast<int64_t>(tracks.size())) continue;
        Track& t = tracks[static_cast<size_t>(target)];
        // A copy of the wrong kind for an existing track is left out, so the result can hold fewer
        // ids than there were copies.
        if (!cc.clip.fitsTrack(t)) continue;
        Clip clip = cc.clip;
        clip.id = newId();
        clip.start = baseFrame + cc.clip.start;
        pasted.push_back(clip.id);
        insertClip(t, std::move(clip));
    }
    return pasted;
}

// The clips move as one block: both deltas are limited once for the whole group, so distances
// between clips survive. Returns false when nothing is left to move after the limits.
bool Project::moveClips(const std::vector<std::string>& clipIds, int64_t frameDelta, int32_t trackDelta) {
    struct Moving {
        std::string id;
        int32_t track;
    };
    std::vector<Moving> moving;
    std::unordered_set<std::string> seen;
    int64_t minStart = 0;
    int32_t minTrack = 0;
    int32_t maxTrack = 0;
    for (const std::string& clipId : clipIds) {
        const int32_t ti = trackIndexOfClip(clipId);
        if (ti < 0 || !seen.insert(clipId).second) continue;
        const int64_t start = findClip(clipId)->start;
        if (moving.empty()) {
            minStart = start;
            minTrack = maxTrack = ti;
        } else {
            minStart = std::min(minStart, start);
            minTrack = std::min(minTrack, ti);
            maxTrack = std::max(maxTrack, ti);
        }
        moving.push_back(Moving{clipId, ti});
    }
    if (moving.empty()) return false;

    // The earliest clip stops at frame 0: starts 300 and 500 with a delta of -400 become 0 and
    // 200.
    frameDelta = std::max(frameDelta, -minStart);
    int64_t td = std::max<int64_t>(trackDelta, -static_cast<int64_t>(minTrack));
    // The lowest clip stops at the last track: with five tracks and the lowest clip on index 3, a
    // delta of 3 becomes 1. These two limits also keep the index in the check below within range.
    td = std::min<int64_t>(td, static_cast<int64_t>(tracks.size()) - maxTrack - 1);
    if (td != 0) {
        for (const Moving& m : moving) {
            const Clip* c = findClip(m.id);
            if (!c->fitsTrack(tracks[static_cast<size_t>(m.track + td)])) {
                td = 0;  // some clip would land on a track of the other kind: time only
                break;
            }
        }
    }
    if (frameDelta == 0 && td == 0) return false;

    std::vector<std::pair<Clip, size_t>> moved;
    moved.reserve(moving.size());
    for (const Moving& m : moving) {
        // Copied before the deletion, with its id kept. Clips are looked up by id each time
        // because deletions can invalidate pointers.
        Clip copy = *findClip(m.id);
        copy.start += frameDelta;
        moved.emplace_back(std::move(copy), static_cast<size_t>(m.track + td));
        deleteClip(m.id);
    }
    for (auto& [clip, track] : moved) tracks[track].clips.push_back(std::move(clip));
    sortClips();
    return true;
}

// Puts each clip back to its start and track in `press`, then applies the whole delta, so repeated
// calls do not add up: from 1000, calls with 50 and then 80 end at 1080, not 1130. Other live
// properties, such as length, are left alone.
bool Project::moveClipsFrom(const Project& press, const std::vector<std::string>& clipIds, int64_t frameDelta,
                            int32_t trackDelta) {
    std::vector<std::string> present;
    for (const std::string& clipId : clipIds) {
        Track* liveTrack = nullptr;
        Clip* now = findClipAndTrack(clipId, &liveTrack);
        if (now == nullptr) continue;  // removed meanwhile: nothing to move
        const Clip* then = press.findClip(clipId);
        if (then == nullptr) continue;
        const int32_t ti = press.trackIndexOfClip(clipId);
        // Matched by id, as the track's index may differ between the two projects.
        Track* home = findTrack(press.tracks[size_t(ti)].id);
        if (home == nullptr) continue;  // its track went away: leave the clip where it is
        now->start = then->start;
        if (home != liveTrack) {
            Clip moved = std::move(*now);
            // The clip is moved out before the erase, after which `now` no longer refers to it.
            liveTrack->clips.erase(liveTrack->clips.begin() + (now - liveTrack->clips.data()));
            home->clips.push_back(std::move(moved));
        }
        present.push_back(clipId);
    }
    sortClips();
    if (present.empty()) return false;
    // The result is ignored because a zero move still counts: the clips have been put back to
    // their pressed places.
    moveClips(present, frameDelta, trackDelta);
    return true;
}

std::string Project::duplicateClip(const std::string& clipId) {
    Track* track = nullptr;
    const Clip* c = findClipAndTrack(clipId, &track);
    if (c == nullptr) return {};
    Clip copy = *c;
    copy.id = newId();
    // Begins exactly where the original ends; later clips are not pushed away, so the copy may
    // overlap them.
    copy.start = c->start + c->length;
    std::string newClipId = copy.id;
    insertClip(*track, std::move(copy));
    return newClipId;
}

std::string Project::splitClip(const std::string& clipId, int64_t frame) {
    Track* track = nullptr;
    Clip* c = findClipAndTrack(clipId, &track);
    // Strict on both sides, so each half keeps at least one frame; a cut on an edge returns an
    // empty id.
    if (c == nullptr || !(c->start < frame && frame < c->start + c->length)) return {};
    const int64_t d = frame - c->start;
    Clip right = *c;
    right.id = newId();
    right.start = frame;
    // With start 1000, offset 200 and length 500, a cut at 1300 leaves 300 frames on the left and
    // gives a right half at 1300 with offset 500 and length 200.
    right.offset = c->offset + d;
    right.length = c->length - d;
    right.fadeIn = 0;
    right.fadeOut = std::min(c->fadeOut, c->length - d);
    // The left half is shortened only after the right one has read the full length, and before
    // insertClip makes `c` stale. Neither half fades at the cut.
    c->length = d;
    c->fadeOut = 0;
    c->fadeIn = std::min(c->fadeIn, d);
    std::string newClipId = right.id;
    insertClip(*track, std::move(right));
    return newClipId;
}

std::string Project::addMidiClip(const std::string& trackId, int64_t start, int64_t length,
                                 const std::string& clipName) {
    Track* t = findTrack(trackId);
    if (t == nullptr || t->kind != TrackKind::Instrument || length <= 0) return {};
    Clip c;
    c.id = newId();
    c.name = limitedName(clipName);
    c.midi = true;
    c.start = std::max<int64_t>(start, 0);
    c.length = length;
    c.offset = 0;
    // The id is saved first because the clip is moved from on the next line.
    std::string newClipId = c.id;
    insertClip(*t, std::move(c));
    return newClipId;
}

std::string Project::addMediaClip(const std::string& trackId, const MediaItem& media, int64_t start) {
    Track* t = findTrack(trackId);
    // The buffer is required because the clip's length comes from it: the clip spans the whole
    // media from offset 0.
    if (t == nullptr || media.buffer == nullptr) return {};
    Clip c;
    c.id = newId();
    c.mediaId = media.id;
    c.name = limitedName(media.name);
    c.offset = 0;
    c.start = std::max<int64_t>(start, 0);
    c.length = media.buffer->frames;
    std::string newClipId = c.id;
    insertClip(*t, std::move(c));
    return newClipId;
}

}  // namespace tavro
