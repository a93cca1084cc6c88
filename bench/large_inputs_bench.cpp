// Large inputs given to the whole program (App with its window on the software renderer at
// 1920 x 1080, see window_frame.h), each beside the same program without the large part in the
// same run:
// - opening a song (16 tracks, 320 clips) as it is, with a 64 MiB project name, with 400,000
//   volume points out of order on one track (and the same points in order), with 20,000 markers,
//   and with both: the open and its first frame, "x_song" over the plain song's (goals: 2 for the
//   name, 1.5 for the points and markers; the points out of order also beside the same points in
//   order, "x_in_order"; "read_ms" the open alone, without its frame), and the peak resident
//   memory of the open ("peak_MB", goal under 300 for the name);
// - 2000 WAV files dropped on the window: every frame until the last is placed, the longest one
//   ("max_frame_ms", goal <= 100) beside an idle frame, and the memory the import added beside
//   the decoded audio it holds ("rise_over_audio");
// - a plug-in folder of 2000 bundles (150 KB of module information each) added: every frame until
//   the count is toasted, the longest one (goal <= 100).
// Bench thread only (it is the UI thread).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/ids.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "support/large_inputs.h"
#include "window_frame.h"

namespace {

namespace fs = std::filesystem;
using tavro::App;
using Clock = std::chrono::steady_clock;

tavro::bench::WindowFrame* gWindow = nullptr;
std::unique_ptr<App> gApp;
fs::path gRoot;
double gSongOpenSeconds = 0.0, gOrderedOpenSeconds = 0.0;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Resident memory of the process from /proc/self/status ("VmRSS" now, "VmHWM" its peak), MB.
double statusMb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return std::atof(line.c_str() + n + 1) / 1024.0;
    return 0.0;
}
// Starts a new peak: freed memory goes back to the system first, then the kernel sets the peak
// back to the present resident size.
void resetPeak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

void frame() { gWindow->frame([] { runFrame(*gApp); }); }

// A new program with an open empty project and its default workspace.
void freshApp() {
    gApp.reset();
    gApp = std::make_unique<App>(gWindow->window(), tavro::bench::WindowFrame::assetsDir(), "");
    gApp->registerCommands();
    gApp->projectOpen = true;
    gApp->project.name = "Banco";
    for (int i = 0; i < 5; ++i) frame();
}

// ------------------------------------------------------------------------ opening projects

enum OpenCase { kSong, kName64MiB, kPointsOrdered, kPointsUnordered, kMarkers, kPointsAndMarkers, kCases };
const char* const kCaseNames[kCases] = {"song", "name_64MiB", "points_400k_in_order", "points_400k_out_of_order",
                                         "markers_20k", "points_and_markers"};

fs::path caseFile(int c) { return gRoot / "proyectos" / (std::string(kCaseNames[c]) + ".tavro"); }

// The song's document: 16 tracks of 20 clips (their audio absent: no decoding at the open).
nlohmann::json songDocument() {
    using namespace tavro;
    Project p;
    p.id = "cancion";
    p.name = "Cancion";
    for (int t = 0; t < 16; ++t) {
        Track* tr = p.addTrack("Pista " + std::to_string(t + 1), TrackRole(t % 10));
        for (int a = 0; a < 8; ++a) tr->setVolumePoint(a * 48000, -float(a));
        for (int c = 0; c < 20; ++c) {
            Clip clip;
            clip.id = newId();
            clip.mediaId = "m" + std::to_string(t) + "_" + std::to_string(c);
            clip.name = "Toma " + std::to_string(c);
            clip.start = int64_t(c) * 96000;
            clip.length = 90000;
            tr->clips.push_back(std::move(clip));
        }
    }
    return nlohmann::json::parse(projectToJson(p, {}, gRoot));
}

void writeCases() {
    fs::create_directories(gRoot / "proyectos");
    for (int c = 0; c < kCases; ++c) {
        nlohmann::json doc = songDocument();
        if (c == kName64MiB) doc["name"] = std::string(size_t(64) << 20, 'n');
        if (c == kPointsOrdered || c == kPointsUnordered || c == kPointsAndMarkers) {
            // 400,000 points 100 frames apart, in order or in a fixed shuffled order.
            nlohmann::json points = tavro::test::volumePointsJson(400000, c != kPointsOrdered);
            doc["tracks"][0]["volumeAutomation"] = std::move(points);
        }
        if (c == kMarkers || c == kPointsAndMarkers) {
            nlohmann::json markers = nlohmann::json::array();
            for (int m = 0; m < 20000; ++m)
                markers.push_back({{"id", "mk" + std::to_string(m)}, {"name", "Marcador " + std::to_string(m + 1)},
                                   {"position", int64_t(m) * 24000}});
            doc["markers"] = std::move(markers);
        }
        std::ofstream(caseFile(c), std::ios::binary) << doc.dump();
    }
}

void BM_OpenProject(benchmark::State& state) {
    const int c = int(state.range(0));
    state.SetLabel(kCaseNames[c]);
    double total = 0.0, read = 0.0, peak = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshApp();
        gApp->projectOpen = false;
        gApp->jobs.waitAll();
        resetPeak();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (!gApp->openProject(caseFile(c).string())) state.SkipWithError("the project did not open");
        const auto t1 = Clock::now();
        frame();
        total += ms(Clock::now() - t0);
        read += ms(t1 - t0);
        ++n;
        peak = std::max(peak, statusMb("VmHWM:"));
    }
    const double per = total / double(n) / 1000.0;
    if (c == kSong) gSongOpenSeconds = per;
    if (c == kPointsOrdered) gOrderedOpenSeconds = per;
    state.counters["open_ms"] = per * 1000.0;
    state.counters["read_ms"] = read / double(n);
    // The points out of order beside the same points in order: what their order costs.
    if ((c == kPointsUnordered || c == kPointsAndMarkers) && gOrderedOpenSeconds > 0.0)
        state.counters["x_in_order"] = per / gOrderedOpenSeconds;
    state.counters["peak_MB"] = peak;
    if (gSongOpenSeconds > 0.0) state.counters["x_song"] = per / gSongOpenSeconds;
    state.counters["name_bytes"] = double(gApp->project.name.size());
    state.counters["points"] = double(gApp->project.tracks.empty() ? 0 : gApp->project.tracks[0].volumeAutomation.size());
    state.counters["markers"] = double(gApp->project.markers.size());
}

// ------------------------------------------------------------------------ frames while working

struct FrameRun {
    double maxMs = 0.0, maxCpuMs = 0.0, idleMs = 0.0, seconds = 0.0;
    int64_t frames = 0, over100 = 0;
};

// CPU time of the calling thread (the UI thread: the program's own work in a frame, without the
// software renderer's threads that a loaded machine slows down), ms.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) * 1e-6;
}

// Frames until `done` (at most `limitSeconds`), timing each.
template <class Done>
FrameRun framesUntil(Done done, double limitSeconds) {
    FrameRun r;
    const auto t0 = Clock::now();
    while (!done() && ms(Clock::now() - t0) < limitSeconds * 1000.0) {
        const auto f0 = Clock::now();
        const double c0 = threadCpuMs();
        frame();
        const double f = ms(Clock::now() - f0);
        r.maxCpuMs = std::max(r.maxCpuMs, threadCpuMs() - c0);
        r.maxMs = std::max(r.maxMs, f);
        r.over100 += f > 100.0 ? 1 : 0;
        ++r.frames;
    }
    r.seconds = ms(Clock::now() - t0) / 1000.0;
    return r;
}

double idleFrameMs() {
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) frame();
    return ms(Clock::now() - t0) / 20.0;
}

void counters(benchmark::State& state, const FrameRun& r, double idle) {
    state.counters["max_frame_ms"] = r.maxMs;
    state.counters["max_frame_ui_cpu_ms"] = r.maxCpuMs;
    state.counters["frames_over_100ms"] = double(r.over100);
    state.counters["idle_frame_ms"] = idle;
    state.counters["max_over_idle"] = idle > 0 ? r.maxMs / idle : 0.0;
    state.counters["frames"] = double(r.frames);
    state.counters["seconds"] = r.seconds;
}

constexpr int kDroppedFiles = 2000;

// 2000 mono 16-bit WAV files of 0.25 s at 48 kHz, each a different tone.
std::vector<std::string> writeWavs() {
    const fs::path dir = gRoot / "tomas";
    fs::create_directories(dir);
    std::vector<std::string> paths;
    const uint32_t frames = 12000;
    for (int i = 0; i < kDroppedFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "toma_%04d.wav", i);
        const fs::path file = dir / name;
        std::string b = "RIFF";
        const auto le = [&](uint32_t v, int bytes) {
            for (int k = 0; k < bytes; ++k) b += char((v >> (8 * k)) & 0xFF);
        };
        le(36 + frames * 2, 4);
        b += "WAVEfmt ";
        le(16, 4), le(1, 2), le(1, 2), le(48000, 4), le(96000, 4), le(2, 2), le(16, 2);
        b += "data";
        le(frames * 2, 4);
        for (uint32_t f = 0; f < frames; ++f) le(uint32_t(int16_t(((f * (i + 1)) % 200) * 100 - 10000)), 2);
        std::ofstream(file, std::ios::binary) << b;
        paths.push_back(file.string());
    }
    return paths;
}

void BM_Drop2000Wavs(benchmark::State& state) {
    const std::vector<std::string> paths = writeWavs();
    for (auto _ : state) {
        freshApp();
        const double idle = idleFrameMs();
        const double before = statusMb("VmRSS:");
        resetPeak();
        gApp->openPaths(paths, 0.0);
        const FrameRun r = framesUntil(
            [] { return gApp->project.tracks.size() >= size_t(kDroppedFiles) && !gApp->jobs.busy(); }, 600.0);
        counters(state, r, idle);
        // The same program once every file is in: what drawing 2000 tracks costs by itself.
        state.counters["frame_after_ms"] = idleFrameMs();
        double audio = 0.0;
        for (const auto& [id, item] : gApp->media)
            if (item && item->buffer)
                audio += double(item->buffer->frames) * double(item->buffer->channels.size()) * sizeof(float);
        audio /= 1024.0 * 1024.0;
        const double rise = statusMb("VmHWM:") - before;
        state.counters["tracks"] = double(gApp->project.tracks.size());
        state.counters["audio_MB"] = audio;
        state.counters["peak_rise_MB"] = rise;
        state.counters["rise_over_audio"] = audio > 0 ? rise / audio : 0.0;
        // What the undo history (one whole-project copy per file, at most 500) holds of it.
        const double held = statusMb("VmRSS:");
        gApp->history.clear();
        malloc_trim(0);
        state.counters["undo_history_MB"] = held - statusMb("VmRSS:");
        if (gApp->project.tracks.size() != size_t(kDroppedFiles)) state.SkipWithError("not every file was placed");
    }
}

constexpr int kBundles = 2000;

// 2000 bundles with 150 KB of module information each (see large_inputs.h).
fs::path writeBundles() {
    const fs::path dir = gRoot / "plugins";
    tavro::test::writeBundles(dir, kBundles, "Efecto", "Efecto", 150000);
    return dir;
}

void BM_PluginFolder2000Bundles(benchmark::State& state) {
    const fs::path dir = writeBundles();
    for (auto _ : state) {
        freshApp();
        const double idle = idleFrameMs();
        const auto counted = [] {
            for (const tavro::Toast& t : gApp->toasts)
                if (t.text.find(" plugin(s) VST3 encontrados") != std::string::npos) return true;
            return false;
        };
        const auto f0 = Clock::now();
        const double c0 = threadCpuMs();
        gApp->addPluginFolder(dir.string());
        const double first = ms(Clock::now() - f0), firstCpu = threadCpuMs() - c0;
        FrameRun r = framesUntil(counted, 600.0);
        r.maxMs = std::max(r.maxMs, first);  // the frame that added the folder
        r.maxCpuMs = std::max(r.maxCpuMs, firstCpu);
        r.over100 += first > 100.0 ? 1 : 0;
        counters(state, r, idle);
        state.counters["bundles"] = double(gApp->pluginBundles.size());
        if (!counted() || gApp->pluginBundles.size() < size_t(kBundles)) state.SkipWithError("the scan did not end");
    }
}

}  // namespace

BENCHMARK(BM_OpenProject)->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Drop2000Wavs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PluginFolder2000Bundles)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    gRoot = fs::temp_directory_path() / ("tavro-large-bench-" + std::to_string(getpid()));
    fs::create_directories(gRoot);
    tavro::bench::useBenchHome(gRoot);
    writeCases();
    return tavro::bench::runOnWindow(argc, argv, gRoot, 1920, 1080, gWindow, gApp);
}
