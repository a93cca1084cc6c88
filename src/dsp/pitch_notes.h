// Turning a pitch track into notes, and notes (with targets the user may have moved) back into
// a per-hop pitch correction in semitones for the shifter. Both run on clip analysis and render
// job threads and allocate freely.
#pragma once

#include <vector>

#include "dsp/pitch_track.h"

namespace tavro::pitch {

struct CorrectionSettings {
    float amount = 1.0f;        // share of the move to the target, used clamped to 0..1
    float flatten = 0.0f;       // share of each hop's deviation from the note removed, 0..1
    float transitionMs = 0.0f;  // smoothing time constant; 0 or less means none
};

// Notes of the track's voiced stretches, in time order, with target = pitch.
std::vector<NoteSegment> segmentNotes(const Track& track);

// Shift in semitones per hop of the track (0 on unvoiced hops, within -12..+12).
std::vector<float> correctionCurve(const Track& track, const std::vector<NoteSegment>& notes,
                                   const CorrectionSettings& settings);

}  // namespace tavro::pitch
