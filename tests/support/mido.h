// Debian's python3-mido, the independent judge of the MIDI tests: it belongs to /usr/bin/python3,
// not to the first python3 on PATH. Runs on the test's thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tavro::test {

inline constexpr const char* kMidoPython = "/usr/bin/python3";

inline bool haveMido() { return runCommand({kMidoPython, "-c", "import mido"}) == 0; }

// mido's reading of a MIDI file, one line each: "type <type> tpb <ticks a beat> tracks <count>",
// then for every track i its "<i> name <name>", "<i> sig <num> <den>" and "<i> tempo <us a beat>",
// and its note messages as `noteClauses` print them: further `elif` clauses of Python over the
// track number i, the absolute tick and msg. The exit code of the interpreter, its output in
// `out`.
inline int midoListing(const std::filesystem::path& file, const std::vector<std::string>& noteClauses,
                       std::string& out) {
    std::string script = R"(
import sys, mido
m = mido.MidiFile(sys.argv[1])
print("type", m.type, "tpb", m.ticks_per_beat, "tracks", len(m.tracks))
for i, t in enumerate(m.tracks):
    tick = 0
    for msg in t:
        tick += msg.time
        if msg.type == "track_name": print(i, "name", msg.name)
        elif msg.type == "time_signature": print(i, "sig", msg.numerator, msg.denominator)
        elif msg.type == "set_tempo": print(i, "tempo", msg.tempo)
)";
    for (const std::string& clause : noteClauses) script += "        " + clause + "\n";
    return runCommand({kMidoPython, "-c", script, file.string()}, &out);
}

}  // namespace tavro::test
