// Cost of the undo checkpoint of a large song: one whole-project copy of 200 tracks,
// 4000 clips and 20000 MIDI notes, with effect chains, sends and automation. Media
// audio is outside the project and is not copied.
#include <benchmark/benchmark.h>

#include "foundation/ids.h"
#include "model/model_ops.h"
#include "model/undo_history.h"

namespace {

tavro::Project largeProject() {
    using namespace tavro;
    Project p;
    p.name = "Proyecto grande";
    for (int b = 0; b < 8; ++b) p.addBus("");
    for (int t = 0; t < 200; ++t) {
        const bool instrument = t % 5 == 0;  // 40 instrument tracks
        Track* track = instrument ? p.addInstrumentTrack("Synth " + std::to_string(t), InstrumentKind::Synth)
                                  : p.addTrack("Pista " + std::to_string(t), TrackRole::Other);
        const std::string id = track->id;
        addVocalChain(track->inserts);
        for (int s = 0; s < 2; ++s) p.setSend(id, p.buses[static_cast<size_t>(s)].id, -12.0f, false);
        Track& tr = *p.findTrack(id);
        for (int a = 0; a < 16; ++a) tr.setVolumePoint(a * 48000, -6.0f + static_cast<float>(a % 4));
        for (int c = 0; c < 20; ++c) {  // 20 clips per track: 4000 clips
            Clip clip;
            clip.id = newId();
            clip.name = "Clip " + std::to_string(c);
            clip.start = c * 96000;
            clip.length = 90000;
            if (instrument) {
                clip.midi = true;
                for (int n = 0; n < 25; ++n) {  // 40 x 20 x 25 = 20000 notes
                    clip.notes.push_back(ClipNote{n * 3600, 1800, 48 + n % 24, 100});
                }
            } else {
                clip.mediaId = newId();
            }
            tr.clips.push_back(std::move(clip));
        }
    }
    return p;
}

void BM_ProjectCopy(benchmark::State& state) {
    const tavro::Project p = largeProject();
    for (auto _ : state) {
        tavro::Project copy = p;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ProjectCopy)->Unit(benchmark::kMicrosecond);

// A checkpoint as the edit pattern takes it: push onto a full history (the oldest entry
// is dropped and freed in the same call).
void BM_UndoPushFullHistory(benchmark::State& state) {
    const tavro::Project p = largeProject();
    tavro::UndoHistory history;
    history.limit = 20;
    for (int i = 0; i < 20; ++i) history.push(p, "Editar");
    for (auto _ : state) history.push(p, "Editar");
}
BENCHMARK(BM_UndoPushFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace
