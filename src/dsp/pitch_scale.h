// Musical vocabulary of the pitch library: scale types with their Spanish names and interval
// sets, snapping to a key and scale, note and key names, reading a typed key and estimating
// the key of detected notes. Safe from any thread; snapToScale and scaleMask allocate nothing
// once the interval lists exist (the tune effect calls snapToScale on the audio thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dsp/pitch_track.h"

namespace tavro::pitch {

// Scale types: 0 chromatic, 1 major, 2 natural minor, 3 harmonic minor, 4 major pentatonic,
// 5 minor pentatonic.
constexpr int kScaleTypeCount = 6;

struct KeyGuess {
    int32_t key = 0;    // 0..11
    int32_t scale = 1;  // 1 major, 2 minor
    float correlation = 0.0f;
    bool valid = false;
};

// "Cromatica", "Mayor", ...; "" for a type outside 0..5.
const char* scaleName(int scale);
// Bits 0..11 set for the pitch classes of the scale on `key`; 0 for a type outside 0..5.
int scaleMask(int scale, int key);
// Nearest allowed whole note (the lower one on a tie); just rounds for an empty mask.
float snapToScale(float pitch, int key, int scale);
// Sets every segment's target to the snapped pitch.
void snapNotes(std::vector<NoteSegment>& notes, int key, int scale);

// "Do", "Do#", ... "Si".
const char* pitchClassName(int pitchClass);
// Pitch-class name and octave of the rounded pitch: 69 gives "La4".
std::string noteName(float pitch);
// Key name and scale suffix: (9, 2) gives "La menor".
std::string keyLabel(int key, int scale);

// Reads a key typed in Spanish or letter notation ("Sib mayor", "re sostenido menor", "Am").
// False, outputs untouched, when the text names no key.
bool parseKey(std::string_view text, int& key, int& scale);

// Krumhansl-Schmuckler key estimate from the notes, weighted by length in hops. The track
// argument does not affect the result.
KeyGuess detectKey(const Track& track, const std::vector<NoteSegment>& notes);

}  // namespace tavro::pitch
