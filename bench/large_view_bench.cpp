// Whole program frames (see window_frame.h) of projects with one large part, each beside the same
// project without it in the same run; the counter "x_small" is the large case's frame time over
// the small one's (the goal written beside each case), "ui_x_small" the same ratio of the UI
// thread's CPU time alone (the program's own work, without the software renderer's):
//   far_notes    a MIDI file with notes at ticks 0, 2^31 and 2^32 + 5 (480 a quarter) imported
//                and shown in the piano roll, beside the same three notes a quarter apart:
//                x_small <= 2 and peak_mb (the process's peak resident memory over the case,
//                from the import on) < 300;
//   long_note    one note 3 x 0x0FFFFFFF ticks long at one tick a quarter, beside one quarter
//                note: the same goals;
//   clips        200,000 clips on one track, beside 10: x_small <= 2;
//   notes        one MIDI clip of 1,000,000 notes in the playlist (arguments 0 and 1), and in
//                the piano roll as well (2 and 3), beside one of 100: x_small <= 2;
//   markers      20,000 markers while playing (the view following the playhead, the inspector
//                listing them), beside none: x_small <= 1.5;
//   points       400,000 volume points on one track, its automation lane shown, while playing
//                (the view following the playhead), beside 8: x_small <= 1.5;
//   lyric_line   the prompter showing one timed line of 2,000,000 bytes while playing, beside
//                one of 40 bytes: x_small <= 1.5.
// Each case times its small project first, then the large one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/peak_cache.h"
#include "support/far_midi.h"
#include "window_frame.h"

namespace {

namespace fs = std::filesystem;
using tavro::App;

tavro::bench::WindowFrame* gWindow = nullptr;
std::unique_ptr<App> gApp;
fs::path gRoot;
double gSmallSeconds = 0.0, gSmallUiSeconds = 0.0;

void frames(int n) {
    for (int i = 0; i < n; ++i) gWindow->frame([] { runFrame(*gApp); });
}

// A fresh open project with nothing in it and every panel the default workspace shows.
void freshProject() {
    gApp.reset();
    gApp = tavro::bench::freshBenchApp(*gWindow, gRoot / "vacia");
}

// The peak resident memory counted from here on (Linux: writing 5 to clear_refs resets it).
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMegabytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

// The playhead moves on by one frame's worth of audio every frame while `playing`.
bool gPlaying = false;
void frame() {
    if (gPlaying) {
        auto& pub = gApp->engine.published;
        pub.playing.store(true);
        pub.playhead.store(pub.playhead.load() + 800);
    }
    gWindow->frame([] { runFrame(*gApp); });
}

// CPU time of this thread, the UI thread (the software renderer's threads left out).
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double gUiSeconds = 0.0;  // UI thread CPU per frame of the last timed case

double timeFrames(benchmark::State& state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuSeconds();
    int64_t n = 0;
    for (auto _ : state) {
        frame();
        ++n;
    }
    gUiSeconds = (threadCpuSeconds() - cpu0) / double(n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
}

// Reports the case: an even argument is the small project (kept as the reference), the odd one
// after it the large one. x_small is the whole frame's ratio (the goal), ui_x_small the UI
// thread's CPU time's (what the program's own code costs, the renderer left out).
void report(benchmark::State& state, double perFrame) {
    state.counters["ms_frame"] = perFrame * 1000.0;
    state.counters["ui_ms"] = gUiSeconds * 1000.0;
    if (const ImDrawData* dd = ImGui::GetDrawData()) state.counters["triangles"] = dd->TotalIdxCount / 3;
    if (state.range(0) % 2 == 0) {
        gSmallSeconds = perFrame;
        gSmallUiSeconds = gUiSeconds;
    } else if (gSmallSeconds > 0.0) {
        state.counters["x_small"] = perFrame / gSmallSeconds;
        state.counters["ui_x_small"] = gUiSeconds / gSmallUiSeconds;
    }
    gPlaying = false;
}

void importMidi(benchmark::State& state, const std::string& bytes, const char* name) {
    freshProject();
    const fs::path file = gRoot / name;
    std::ofstream(file, std::ios::binary) << bytes;
    resetPeakMemory();
    gApp->importMidi(file.string());
    frames(3);
    if (!gApp->windows.pianoRoll.show || gApp->project.tracks.empty())
        state.SkipWithError("nothing was imported");
    report(state, timeFrames(state));
    state.counters["peak_mb"] = peakMegabytes();
    if (!gApp->toasts.empty()) std::fprintf(stderr, "%s: %s\n", name, gApp->toasts.back().text.c_str());
}

void BM_FarNotesInThePianoRoll(benchmark::State& state) {
    using tavro::test::farMidiFile;
    importMidi(state,
               state.range(0) ? tavro::test::farNotesMidi()
                              : farMidiFile(480, {{0, 480, 60}, {480, 480, 62}, {960, 480, 64}}),
               state.range(0) ? "lejos.mid" : "cerca.mid");
}

void BM_LongNoteInThePianoRoll(benchmark::State& state) {
    importMidi(state, state.range(0) ? tavro::test::longNoteMidi() : tavro::test::farMidiFile(1, {{0, 1, 60}}),
               state.range(0) ? "larga.mid" : "corta.mid");
}

// One audio track of 10 or 200,000 one-second clips, one after another, the view at the start.
void BM_ClipsOnOneTrack(benchmark::State& state) {
    using namespace tavro;
    freshProject();
    const auto media = bench::benchMedia(*gApp, 2, 48000);
    media->peaks = std::make_shared<PeakCache>(media->buffer);
    Track* tr = gApp->project.addTrack("Pista", TrackRole::Other);
    const int count = state.range(0) ? 200000 : 10;
    tr->clips.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        Clip c;
        c.id = "c" + std::to_string(i);
        c.mediaId = media->id;
        c.name = media->name;
        c.start = int64_t(i) * 48000;
        c.length = 48000;
        tr->clips.push_back(std::move(c));
    }
    gApp->syncEngine();
    frames(3);
    report(state, timeFrames(state));
}

// One MIDI clip of 100 or 1,000,000 notes, the playlist fitted to it; with argument 2 and 3 the
// piano roll shows it as well.
void BM_NotesInOneClip(benchmark::State& state) {
    freshProject();
    // Sixteenth notes at 120 bpm.
    const std::string id = tavro::bench::benchMidiClip(*gApp, state.range(0) % 2 ? 1000000 : 100, 6000, 5000);
    const tavro::Clip* c = gApp->project.findClip(id);
    gApp->windows.pianoRoll.show = state.range(0) >= 2;
    gApp->activeClipId.clear();
    gApp->selectedClipIds.clear();
    gApp->playlist.scrollSamples = 0;
    gApp->playlist.samplesPerPixel = double(c->length) / 3000.0;
    frames(3);
    report(state, timeFrames(state));
}

// 0 or 20,000 markers one second apart, playing from the start with the view following.
void BM_MarkersWhilePlaying(benchmark::State& state) {
    freshProject();
    const int count = state.range(0) ? 20000 : 0;
    gApp->project.markers.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        gApp->project.markers.push_back({"m" + std::to_string(i), "Marca " + std::to_string(i + 1), int64_t(i) * 48000});
    gApp->createTrack(tavro::TrackRole::Other, "Pista");
    gApp->clearSelection();
    gApp->selectedTrackId.clear();  // the inspector shows the project and its markers
    gApp->playlist.followPlayhead = true;
    gApp->engine.published.playhead.store(0);
    gPlaying = true;
    frames(3);
    report(state, timeFrames(state));
}

// 8 or 400,000 volume points 100 frames apart on one track with its automation lane shown,
// playing from the start with the view following.
void BM_PointsWhilePlaying(benchmark::State& state) {
    freshProject();
    gApp->createTrack(tavro::TrackRole::Other, "Pista");
    tavro::Track& track = gApp->project.tracks.back();
    const int count = state.range(0) ? 400000 : 8;
    track.volumeAutomation.reserve(size_t(count));
    for (int i = 0; i < count; ++i) track.volumeAutomation.push_back({int64_t(i) * 100, -float(i % 600) / 10.0f});
    gApp->playlist.automationLanes.insert(track.id);
    gApp->syncEngine();
    gApp->playlist.followPlayhead = true;
    gApp->engine.published.playhead.store(0);
    gPlaying = true;
    frames(3);
    report(state, timeFrames(state));
}

// The prompter on one timed line of 40 or 2,000,000 bytes between two short ones, playing.
void BM_LongLyricLineWhilePlaying(benchmark::State& state) {
    freshProject();
    gApp->project.lyrics = {{0, "Primera linea"},
                            {48000, state.range(0) ? std::string(2000000, 'a') : std::string(40, 'a')},
                            {int64_t(48000) * 3600, "Ultima linea"}};
    gApp->windows.prompter.show = true;
    gApp->engine.published.playhead.store(96000);
    gPlaying = true;
    frames(3);
    report(state, timeFrames(state));
}

}  // namespace

BENCHMARK(BM_FarNotesInThePianoRoll)->Arg(0)->Arg(1)->ArgName("far")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LongNoteInThePianoRoll)->Arg(0)->Arg(1)->ArgName("long")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClipsOnOneTrack)->Arg(0)->Arg(1)->ArgName("many")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_NotesInOneClip)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("many_pianoroll")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_MarkersWhilePlaying)->Arg(0)->Arg(1)->ArgName("many")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PointsWhilePlaying)->Arg(0)->Arg(1)->ArgName("many")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LongLyricLineWhilePlaying)->Arg(0)->Arg(1)->ArgName("long")->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    gRoot = fs::temp_directory_path() / ("tavro-large-view-bench-" + std::to_string(getpid()));
    fs::create_directories(gRoot / "vacia");
    tavro::bench::useBenchHome(gRoot);
    return tavro::bench::runOnWindow(argc, argv, gRoot, 3840, 2160, gWindow, gApp);
}
