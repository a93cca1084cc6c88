// MIDI import of many tracks: a Standard MIDI File of N tracks of one note each, read and
// turned into N synth tracks (readMidi's parse and importMidiIntoProject), for N = 4096 and
// 65535, in time per track. Beside it the same import made through the model's lookups by id
// (addMidiClip and findClip on every track), the way it was built before, as the reference:
// the time per track of the import should not grow with N, the reference's does (it is run
// up to 16384 tracks only: at 65535 it takes over a minute).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "foundation/ids.h"
#include "midi/midi_file.h"
#include "midi/midi_project.h"
#include "model/model_ops.h"

namespace {

void be32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
}

// Format 1, 480 ticks per quarter note, `tracks` track chunks: one note each, then the end.
std::string manyTrackFile(int tracks) {
    std::string b = "MThd";
    be32(b, 6);
    b += {0, 1, char(tracks >> 8), char(tracks & 0xFF), 0x01, char(0xE0)};
    const std::string events = {0x00, char(0x90), 60, 100, char(0x83), 0x60, char(0x80), 60, 0, 0x00, char(0xFF),
                                0x2F, 0x00};
    for (int t = 0; t < tracks; ++t) {
        b += "MTrk";
        be32(b, uint32_t(events.size()));
        b += events;
    }
    return b;
}

// Each iteration parses the file of state.range(0) tracks and brings it into a new project
// through `import`; the time per track is the counter "per_track".
template <class Import>
void importEach(benchmark::State& state, Import import) {
    const int tracks = int(state.range(0));
    const std::string bytes = manyTrackFile(tracks);
    for (auto _ : state) {
        tavro::MidiFile file;
        std::string error;
        if (!tavro::parseMidiFile(bytes, file, error)) state.SkipWithError(error.c_str());
        tavro::Project project;
        import(file, project);
        benchmark::DoNotOptimize(project.tracks.data());
    }
    state.counters["per_track"] = benchmark::Counter(
        double(tracks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ImportManyTracks(benchmark::State& state) {
    const size_t tracks = size_t(state.range(0));
    importEach(state, [&](const tavro::MidiFile& file, tavro::Project& project) {
        const auto created = tavro::importMidiIntoProject(file, project, 0, "bench");
        if (created.size() != tracks) state.SkipWithError("wrong track count");
    });
}

// The reference: each track's clip added and found again by id.
void BM_ImportManyTracksByIdLookups(benchmark::State& state) {
    importEach(state, [](const tavro::MidiFile& file, tavro::Project& project) {
        const tavro::MidiFrameGrid grid = tavro::midiFrameGrid(project, file.ticksPerQuarter);
        for (const tavro::MidiTrack& source : file.tracks) {
            const std::string trackId = project.addInstrumentTrack("bench", tavro::InstrumentKind::Synth)->id;
            const std::string clipId =
                project.addMidiClip(trackId, 0, std::max<int64_t>(1, int64_t(grid.framesPerBar)), "bench");
            tavro::Clip* clip = project.findClip(clipId);
            for (const tavro::MidiNote& n : source.notes)
                clip->addNote({std::llround(double(n.start) * grid.framesPerTick),
                               std::llround(double(n.length) * grid.framesPerTick), n.pitch, n.velocity});
        }
    });
}

}  // namespace

BENCHMARK(BM_ImportManyTracks)->Arg(4096)->Arg(65535)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportManyTracksByIdLookups)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
