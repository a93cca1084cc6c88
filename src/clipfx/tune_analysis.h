// TUNE analysis of a clip region: the region mixed to mono, its pitch track, the notes found
// in it and the key guessed from them, and the conversion of those notes into a clip's
// pitch-correction record. Pure functions; analyzeRegion runs on a job thread and only reads
// the buffer, which other threads may be reading at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/audio_buffer.h"
#include "dsp/pitch_scale.h"
#include "dsp/pitch_track.h"

namespace tavro::tune {

// Takes a fraction 0..1 and returns false to ask the operation to stop; an empty one
// reports nothing and never cancels. Called on the thread running the operation.
using Progress = std::function<bool(float)>;

// One analysis of a region (held by shared pointer by its callers). A new one is in the
// reset state: a 48000 Hz track with hop 240 and no hops, no notes, no key.
struct Analysis {
    pitch::Track track = resetTrack();
    std::vector<pitch::NoteSegment> notes;  // in the order the pitch library found them
    pitch::KeyGuess key;

    void reset();
    static pitch::Track resetTrack();
};

// `length` samples: the average of the buffer's channels over frames start .. start + length,
// 0 where the region lies outside the buffer (also for a buffer without channels). Single
// precision throughout. Empty when length <= 0.
std::vector<float> mixToMono(const AudioBuffer& buffer, int64_t start, int64_t length);

// Analyses frames start .. start + length of the buffer (the region may reach outside it;
// that part is silence). True when complete; false when length <= 0 (analysis reset, no
// progress call) or when `progress` asked to stop (the analysis then holds the empty track
// with its rate and hop, and no notes or key). Hop h of the track stands for region sample
// h x hop.
bool analyzeRegion(const AudioBuffer& buffer, int64_t start, int64_t length, Analysis& analysis,
                   const Progress& progress);

// The analysed notes as a clip's note list, same notes in the same order.
std::vector<pitch::NoteSegment> notesFromAnalysis(const std::vector<pitch::NoteSegment>& notes);

}  // namespace tavro::tune
