// Between Standard MIDI Files and the project: a file's notes become synth tracks with one
// MIDI clip per source track and channel, and the notes of a clip or of instrument tracks
// become a file at 960 ticks per quarter note. Both directions use the project's sample
// rate and one tempo (120 when the project's is 0 or below); tempo changes inside a file
// are not followed. Runs on the UI thread on the live project (or on any thread on a copy).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "model/project.h"

namespace tavro {

// The frame grid of a project for a file of `ticksPerQuarter` (taken as at least 1).
struct MidiFrameGrid {
    double framesPerBeat = 0.0;
    double framesPerTick = 0.0;
    double framesPerBar = 0.0;
};
MidiFrameGrid midiFrameGrid(const Project& project, int32_t ticksPerQuarter);

// Every note of every track of the file.
size_t countMidiNotes(const MidiFile& file);

// How many tracks importMidiIntoProject makes of the file: one per source track and channel
// that holds notes. An import that would make more than kMaxMidiImportTracks is refused: no
// song needs them, and every window that lists tracks would crawl.
size_t midiImportTrackCount(const MidiFile& file);
inline constexpr size_t kMaxMidiImportTracks = 1024;

// For each source track in file order and each of its channels 0..15 that holds notes: a
// synth track (named after the source track, else `fallbackName`, else "MIDI", a name that is
// not UTF-8 read as Latin-1; " (percusion)"
// for channel 9, " (canal N)" when the source track uses several channels) with one MIDI
// clip that begins on the bar line holding the channel's first note, placed at
// `insertionFrame` (negative counts as 0) plus that bar, its offset set so every note sounds
// at the insertion frame plus its tick in frames. Returns the new track ids in creation order.
// Everything stays within the timeline (kMaxTimelineFrames): a note that would start at or past
// its end is left out, one that would end past it is shortened to end there, and a channel left
// without notes makes no track; `cuts` (when given) counts both kinds of note.
struct MidiImportCuts {
    size_t dropped = 0;    // notes left out: they start at or past the timeline's end
    size_t shortened = 0;  // notes cut at the timeline's end
};
std::vector<std::string> importMidiIntoProject(const MidiFile& file, Project& project, int64_t insertionFrame,
                                               const std::string& fallbackName, MidiImportCuts* cuts = nullptr);

// The sentence a toast adds for what an import cut at the timeline's end, empty when nothing
// was cut: " (N notas quedaban fuera ... y M se acortaron ...)".
std::string midiImportCutsText(const MidiImportCuts& cuts);

// One track named after the clip with its playback notes, tick 0 at the clip's start (muted
// clips too); no track for an audio clip or an unknown id.
MidiFile midiFileFromClip(const Project& project, const std::string& clipId);

// One track per instrument track in `trackIds` (every instrument track when empty), in
// project order, with the notes of its unmuted MIDI clips, tick 0 at the project's start.
MidiFile midiFileFromTracks(const Project& project, const std::vector<std::string>& trackIds);

}  // namespace tavro
