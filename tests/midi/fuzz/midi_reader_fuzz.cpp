// libFuzzer entry for the MIDI file reader: never a crash, and every accepted file that the
// writer can express (no gap between events beyond the largest delta) writes and reads back
// with the same tracks, names (cut to 127 bytes) and notes by start, pitch, velocity and
// channel. Lengths are not compared: overlapping notes on one key may pair differently.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "midi/midi_file.h"

namespace {

using Key = std::tuple<int64_t, int32_t, int32_t, int32_t>;

std::vector<Key> keys(const tavro::MidiTrack& t) {
    std::vector<Key> k;
    for (const tavro::MidiNote& n : t.notes) k.emplace_back(n.start, n.pitch, n.velocity, n.channel);
    std::sort(k.begin(), k.end());
    return k;
}

// True when every event of the track is within the writer's largest delta of the one before.
bool expressible(const tavro::MidiTrack& t) {
    std::vector<int64_t> ticks;
    for (const tavro::MidiNote& n : t.notes) {
        ticks.push_back(n.start);
        ticks.push_back(n.start + n.length);
    }
    std::sort(ticks.begin(), ticks.end());
    int64_t previous = 0;
    for (int64_t tick : ticks) {
        if (tick - previous > 0x0FFFFFFF) return false;
        previous = tick;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavro::MidiFile file;
    std::string error;
    if (!tavro::parseMidiFile(std::string_view(reinterpret_cast<const char*>(data), size), file, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const tavro::MidiTrack& t : file.tracks)
        if (!expressible(t)) return 0;
    const std::vector<uint8_t> bytes = tavro::buildMidiFileBytes(file);
    tavro::MidiFile back;
    if (!tavro::parseMidiFile(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              back, error))
        std::abort();
    if (back.tracks.size() != file.tracks.size() + 1) std::abort();
    if (!back.tracks[0].notes.empty() || !back.tracks[0].name.empty()) std::abort();
    for (size_t i = 0; i < file.tracks.size(); ++i) {
        const tavro::MidiTrack& a = file.tracks[i];
        const tavro::MidiTrack& b = back.tracks[i + 1];
        if (b.name != a.name.substr(0, 127)) std::abort();
        if (keys(a) != keys(b)) std::abort();
    }
    if (back.timeSigNum != file.timeSigNum || back.timeSigDen != file.timeSigDen) std::abort();
    return 0;
}
