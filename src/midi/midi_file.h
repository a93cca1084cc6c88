// Standard MIDI Files as the program reads and writes them: the notes of each track with
// their channel, the track names, the tempo changes and the opening time signature.
// Everything else a file may hold (controllers, program changes, pitch bend, system
// exclusive and other meta events) is read over and dropped, and never written.
// Pure format code on the calling thread (the UI thread for import and export).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

struct MidiTempo {
    int64_t tick = 0;    // absolute tick
    double bpm = 120.0;  // quarter notes per minute; 20..999 after a successful read
};

struct MidiNote {
    int64_t start = 0;     // absolute tick
    int64_t length = 0;    // ticks, always > 0 after a read
    int32_t pitch = 0;     // 0..127
    int32_t velocity = 0;  // 1..127, the note-on's
    int32_t channel = 0;   // 0..15
};

struct MidiTrack {
    std::string name;             // bytes as stored in the file, no character-set conversion
    std::vector<MidiNote> notes;  // sorted by start
};

// One note placed in sample frames (end exclusive), as a project hands its notes over.
struct MidiFrameNote {
    int64_t start = 0;
    int64_t end = 0;
    int32_t pitch = 0;
    int32_t velocity = 0;
};

struct MidiFile {
    int32_t format = 1;             // 0 or 1 after a successful read
    int32_t ticksPerQuarter = 960;  // 1..32767 after a successful read
    int32_t timeSigNum = 4;         // 1..32
    int32_t timeSigDen = 4;         // a power of two, 1..32
    std::vector<MidiTempo> tempos;  // of every track, sorted by tick
    std::vector<MidiTrack> tracks;  // one per track chunk, in file order

    // Appends one track on channel 0 from notes in frames: start tick = round((start -
    // origin) x ticksPerFrame), length = round((end - start) x ticksPerFrame) but at least 1;
    // a note that would start before tick 0 is dropped; the notes end up stably sorted by start.
    void addTrackFromFrames(const std::string& name, const std::vector<MidiFrameNote>& notes, int64_t origin,
                            double ticksPerFrame);
};

// Largest file readMidiFile accepts (64 MiB).
constexpr int64_t kMaxMidiFileBytes = 67108864;

// Reads the file at the UTF-8 path. The size is checked before anything is read, so a huge
// file is refused without being loaded. Errors: "No se pudo abrir el archivo MIDI", "El
// archivo MIDI es demasiado grande", or one of parseMidiFile's.
bool readMidiFile(const std::string& path, MidiFile& out, std::string& error);

// Parses a whole file held in memory. On failure returns false with a Spanish message in
// `error` (replaced, not appended), and `out` holds what was read before the fault.
bool parseMidiFile(std::string_view bytes, MidiFile& out, std::string& error);

// A format-1 file: a conductor track with the time signature and the tempos, then one
// track chunk per entry of `tracks` with its name and its notes.
std::vector<uint8_t> buildMidiFileBytes(const MidiFile& file);

// Builds the bytes and writes them through a temporary sibling that then replaces the
// destination, so a failed write leaves a previous file whole. Errors: "No se pudo crear
// el archivo MIDI", "No se pudo escribir el archivo MIDI".
bool writeMidiFile(const std::string& path, const MidiFile& file, std::string& error);

// "MTrk", the data's length as 32 bits big-endian, then the data.
void appendTrackChunk(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& trackData);

// A variable-length quantity of one to four bytes for 0..0x0FFFFFFF (larger values are
// written as 0x0FFFFFFF).
void appendVarLen(std::vector<uint8_t>& bytes, int64_t value);

}  // namespace tavro
