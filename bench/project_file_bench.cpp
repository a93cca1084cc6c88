// Project file speed on a large song: 200 tracks (100 audio, 100 instrument), 4000 clips
// (2000 audio clips over 2000 media files, 2000 MIDI clips) and 20000 MIDI notes, plus
// effect chains, automation and sends. Figures in milliseconds per whole document:
// serialise, read from text, save to disk (backup + atomic write) and load from disk.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "foundation/files.h"
#include "foundation/ids.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "model/project_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;

// The shared fixture: the project's audio clips name their media by id and the pool holds the
// items under those ids, so the two must be filled and passed together. The parent of `file` is
// the base folder handed to the serialiser and the parser.
struct Large {
    Project project;
    MediaPool pool;
    fs::path folder;
    fs::path file;
};

// Built by the first call and kept until the process ends, so the cases share one document and the
// cost of building it stays outside their timed loops. A case must leave the project and the pool
// unchanged, or the figures of later cases stop being comparable.
Large& large() {
    static Large* l = [] {
        auto* s = new Large;
        s->folder = fs::temp_directory_path() / ("tavro-bench-" + std::to_string(::getpid()));
        // Process ids are reused, so a folder left by an earlier run may already have this name.
        fs::remove_all(s->folder);
        std::string error;
        s->file = createProjectFolder(s->folder, "Grande", error);
        Project& p = s->project;
        p.id = newId();
        p.name = "Grande";
        // The buses must exist before the track loop, which takes send targets from p.buses by
        // index: track 6 sends to bus 2.
        for (int b = 0; b < 4; ++b) p.addBus("Bus " + std::to_string(b));
        for (int t = 0; t < 200; ++t) {
            const bool instrument = t >= 100;
            Track* track =
                instrument ? p.addInstrumentTrack("Instrumento " + std::to_string(t), InstrumentKind::Synth)
                           : p.addTrack("Pista " + std::to_string(t), static_cast<TrackRole>(t % 10));
            // Runs from -0.5 to 0.49 over each hundred tracks; track 150 gets 0.
            track->pan = 0.01f * static_cast<float>(t % 100) - 0.5f;
            addBuiltinEffect(track->inserts, FxKind::Eq);
            addBuiltinEffect(track->inserts, FxKind::Compressor);
            p.setSend(track->id, p.buses[static_cast<size_t>(t % 4)].id, -10.0f, false);
            for (int a = 0; a < 8; ++a) track->setVolumePoint(a * 48000, -1.0f * static_cast<float>(a));
            for (int c = 0; c < 20; ++c) {
                Clip clip;
                clip.id = newId();
                clip.name = "Clip " + std::to_string(c);
                // A clip starts every 96000 frames and lasts 90000, which leaves a gap of 6000, so
                // clips on a track never overlap.
                clip.start = c * 96000;
                clip.length = 90000;
                clip.fadeIn = 100;
                clip.fadeOut = 100;
                if (instrument) {
                    clip.midi = true;
                    // These start at 0 to 36000; the later pass adds five from 45000 to 81000, the
                    // last ending at 85000, still inside the clip's 90000.
                    for (int n = 0; n < 5; ++n) clip.notes.push_back({n * 9000, 4000, 48 + n, 100});
                } else {
                    auto item = std::make_shared<MediaItem>();
                    item->id = newId();
                    item->name = "toma_" + std::to_string(t) + "_" + std::to_string(c) + ".wav";
                    // Only the path is recorded: no audio is written here, and the probe values
                    // are filled in by hand.
                    item->path = (s->file.parent_path() / "Audio" / "Recordings" / item->name).string();
                    item->probe.sampleRate = 48000;
                    item->probe.channels = 2;
                    item->probe.lengthFrames = 90000;
                    clip.mediaId = item->id;
                    // Each audio clip has its own item, so the pool grows to 100 x 20 = 2000
                    // entries.
                    s->pool[item->id] = item;
                }
                track->clips.push_back(std::move(clip));
            }
        }
        // 100 instrument tracks x 20 clips x 5 notes = 10000; double the notes of each
        // MIDI clip to reach 20000.
        for (Track& t : p.tracks)
            for (Clip& c : t.clips)
                if (c.midi)
                    for (int n = 0; n < 5; ++n) c.notes.push_back({45000 + n * 9000, 4000, 60 + n, 90});
        return s;
    }();
    return *l;
}

// Tracks, clips and notes are counted in the shared project, not in what a case has parsed; only
// the size, in units of 1,000,000 bytes, comes from `text`.
void counters(benchmark::State& state, const std::string& text) {
    size_t clips = 0, notes = 0;
    for (const Track& t : large().project.tracks) {
        clips += t.clips.size();
        for (const Clip& c : t.clips) notes += c.notes.size();
    }
    state.counters["tracks"] = static_cast<double>(large().project.tracks.size());
    state.counters["clips"] = static_cast<double>(clips);
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ProjectToJson(benchmark::State& state) {
    Large& l = large();
    // Declared outside the loop so that the last document is still there for the counters.
    std::string text;
    for (auto _ : state) {
        text = projectToJson(l.project, l.pool, l.file.parent_path());
        benchmark::DoNotOptimize(text.data());
    }
    counters(state, text);
}

void BM_ProjectFromJson(benchmark::State& state) {
    Large& l = large();
    // Serialised once before the loop, so only the parsing is timed.
    const std::string text = projectToJson(l.project, l.pool, l.file.parent_path());
    for (auto _ : state) {
        // A new project and media list each pass keep results from piling up; creating and
        // destroying them is part of the measured time.
        Project p;
        std::vector<MediaRef> media;
        std::string error;
        if (!projectFromJson(text, l.file.parent_path(), p, media, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(p.tracks.data());
    }
    counters(state, text);
}

void BM_SaveProjectFile(benchmark::State& state) {
    Large& l = large();
    std::string error;
    for (auto _ : state) {
        // Every pass writes to the same path, so from the second one on a save replaces the file
        // of the pass before.
        if (!saveProjectFile(l.file, l.project, l.pool, error)) state.SkipWithError(error.c_str());
    }
    std::string text;
    // Read back after timing ends, so the size reported is that of the file on disk.
    readFile(l.file, text, error);
    counters(state, text);
}

void BM_LoadProjectFile(benchmark::State& state) {
    Large& l = large();
    std::string error;
    // Saves first so that this case also works when a filter runs it alone.
    saveProjectFile(l.file, l.project, l.pool, error);
    for (auto _ : state) {
        Project p;
        std::vector<MediaRef> media;
        if (!loadProjectFile(l.file, p, media, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(p.tracks.data());
    }
    std::string text;
    readFile(l.file, text, error);
    counters(state, text);
}

BENCHMARK(BM_ProjectToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProjectFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProjectFile)->Unit(benchmark::kMillisecond);

// Removes the benchmark's project folder at exit.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        // The path is worked out again because calling large() here would build the whole project
        // if no case had used it. With the error code, a missing folder or a failed removal does
        // not throw from the destructor.
        fs::remove_all(fs::temp_directory_path() / ("tavro-bench-" + std::to_string(::getpid())), ec);
    }
} cleanup;

}  // namespace
