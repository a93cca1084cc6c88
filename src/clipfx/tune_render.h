// The tuned render of a clip: the per-hop correction its settings ask for, the offline pitch
// shift of its region into a new buffer, and the cache name that the render is stored under.
// renderTuned runs on a job thread and only reads the source buffer and the given track;
// targetCurve and cacheKey are pure and also called on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "clipfx/tune_analysis.h"
#include "model/project.h"

namespace tavro::tune {

// The clip's notes as pitch-library segments, field by field, in order.
std::vector<pitch::NoteSegment> toSegments(const std::vector<pitch::NoteSegment>& notes);

// What a clip's correction reads: the tuned source region when the clip has one, else the
// media region the clip plays.
struct Region {
    std::string mediaId;
    int64_t offset = 0;
    int64_t length = 0;
};
inline Region regionOf(const Clip& c) {
    if (!c.tune.source.empty()) return {c.tune.source, c.tune.sourceOffset, c.tune.length};
    return {c.mediaId, c.offset, c.length};
}

// Correction in semitones per hop of `track`; notes that do not lie inside the track are
// left out.
std::vector<float> targetCurve(const pitch::Track& track, const ClipTune& settings);

// `settings.length` frames of every channel of `buffer` from `settings.sourceOffset` on,
// shifted along the settings' notes; silence where the region lies outside the buffer. A
// non-null `track` must be the analysis of exactly this region; without one the region is
// analysed first (the first 30 % of the progress). Null when there is nothing to render
// (length < 1, no channels) or when `progress` asked to stop.
std::shared_ptr<AudioBuffer> renderTuned(const AudioBuffer& buffer, const ClipTune& settings,
                                         const pitch::Track* track, const Progress& progress);

// "tune-" and a 64-bit FNV-1a hash in 16 lower-case hex digits over the fields that change
// the rendered audio: source, region, amount, flatten, transition time and every note.
// `tuned`, `active`, `key` and `scale` are not hashed.
std::string cacheKey(const ClipTune& settings);

}  // namespace tavro::tune
