// Standard MIDI Files whose notes lie far out or last very long, written byte by byte (the
// program's writer never makes a delta above 0x0FFFFFFF): gaps of more are made of several
// deltas, each ending in an empty text event. Shared by the MIDI tests, the program walks and
// the window benches. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::test {

// One note of a far MIDI file: absolute tick, length in ticks, pitch.
struct FarNote {
    int64_t tick = 0;
    int64_t length = 0;
    int pitch = 60;
};

// A format-0 file of one track at `ticksPerQuarter`, its notes on channel 0 at velocity 100 in
// the order given (each note's on and off before the next one's on, so ticks must grow).
inline std::string farMidiFile(int ticksPerQuarter, const std::vector<FarNote>& notes) {
    std::string track;
    const auto varLen = [&](uint32_t v) {
        char bytes[4];
        int n = 0;
        bytes[n++] = char(v & 0x7F);
        while ((v >>= 7) != 0) bytes[n++] = char(0x80 | (v & 0x7F));
        while (n > 0) track += bytes[--n];
    };
    // A delta of any size: as many deltas of at most 0x0FFFFFFF as it takes, the ones before the
    // last followed by an empty text event.
    const auto wait = [&](int64_t ticks) {
        while (ticks > 0x0FFFFFFF) {
            varLen(0x0FFFFFFF);
            track += {char(0xFF), 0x01, 0x00};
            ticks -= 0x0FFFFFFF;
        }
        varLen(uint32_t(ticks));
    };
    int64_t now = 0;
    for (const FarNote& n : notes) {
        wait(n.tick - now);
        track += {char(0x90), char(n.pitch), 100};
        wait(n.length);
        track += {char(0x80), char(n.pitch), 0};
        now = n.tick + n.length;
    }
    track += {0x00, char(0xFF), 0x2F, 0x00};
    const auto be32 = [](std::string& s, uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) s += char((v >> sh) & 0xFF);
    };
    std::string file = "MThd";
    be32(file, 6);
    file += {0, 0, 0, 1, char((ticksPerQuarter >> 8) & 0x7F), char(ticksPerQuarter & 0xFF)};
    file += "MTrk";
    be32(file, uint32_t(track.size()));
    return file + track;
}

// Three quarter notes at ticks 0, 2^31 and 2^32 + 5, 480 ticks a quarter.
inline std::string farNotesMidi() {
    return farMidiFile(480, {{0, 480, 60}, {int64_t(1) << 31, 480, 62}, {(int64_t(1) << 32) + 5, 480, 64}});
}

// One note 3 x 0x0FFFFFFF ticks long at one tick a quarter.
inline std::string longNoteMidi() { return farMidiFile(1, {{0, 3 * int64_t(0x0FFFFFFF), 60}}); }

}  // namespace tavro::test
