// The TAVRO TUNE window's frame while a note is dragged on a 3-minute sung region (the violet
// line recomputed in every frame), fitted and then zoomed to 10 s, beside a frame of the same
// program with an empty workspace, in the same run, on Mesa's software renderer. A frame here is
// what the main loop does for one picture: the UI library's new frame, runFrame, rendering and
// the swap, with glFinish so the software rasteriser's work is counted. The figure to read is
// the ratio "tune_over_empty" (goal: at most 2).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/app.h"
#include "panels/frame.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "window_frame.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;

// Three minutes of a sung line: notes of 0.85 s walking a minor scale with a slow vibrato,
// 0.15 s of silence after each.
std::vector<float> sungSong() {
    static const int steps[] = {0, 2, 3, 5, 7, 8, 10, 12, 10, 8, 7, 5, 3, 2};
    std::vector<float> x;
    x.reserve(size_t(180) * kRate);
    double phase = 0.0;
    for (int note = 0; x.size() < size_t(180) * kRate; ++note) {
        const double pitch = 57.0 + steps[note % 14] + 0.3 * std::sin(note * 1.7);
        for (int i = 0; i < int(0.85 * kRate); ++i) {
            const double vib = 0.2 * std::sin(2.0 * std::numbers::pi * 5.5 * i / kRate);
            const double hz = 440.0 * std::pow(2.0, (pitch + vib - 69.0) / 12.0);
            double v = 0.0;
            for (int k = 1; k <= 6; ++k) v += std::sin(k * phase) / k;
            x.push_back(float(0.2 * v));
            phase += 2.0 * std::numbers::pi * hz / kRate;
        }
        x.insert(x.end(), size_t(0.15 * kRate), 0.0f);
    }
    x.resize(size_t(180) * kRate);
    return x;
}

// The program's window (window_frame.h: an Xvfb screen of its own, the software renderer, the
// UI library with the program's fonts and style) and the App drawing into it.
struct Program {
    tavro::bench::WindowFrame window;
    std::unique_ptr<tavro::App> app;
    std::string error;

    bool start() {
        if (!window.start(1600, 940)) {
            error = "no window (see the reason above)";
            return false;
        }
        app = std::make_unique<tavro::App>(window.window(), tavro::bench::WindowFrame::assetsDir(), "");
        return true;
    }
    void frame() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}  // the pointer is the benchmark's own; the window system's is left out
        window.frame([&] { runFrame(*app); });
        SDL_GL_SwapWindow(window.window());
    }
    ~Program() {
        if (app) app->jobs.waitAll();
        app.reset();
    }
};

Program* program() {
    static Program* p = [] {
        auto* made = new Program;
        if (!made->start()) return made;
        tavro::App& app = *made->app;
        app.projectOpen = true;
        app.project.id = "bench";
        auto item = std::make_shared<tavro::MediaItem>();
        item->id = "voz";
        item->name = "voz.wav";
        auto buf = std::make_shared<tavro::AudioBuffer>();
        buf->sampleRate = kRate;
        buf->channels.push_back(sungSong());
        buf->frames = int64_t(buf->channels[0].size());
        item->buffer = buf;
        item->probe.ok = true;
        item->probe.sampleRate = kRate;
        item->probe.channels = 1;
        item->probe.lengthFrames = uint64_t(buf->frames);
        app.media["voz"] = item;
        const std::string track = app.project.addTrack("Voz", tavro::TrackRole::LeadVocal)->id;
        app.activeClipId = app.project.addMediaClip(track, *item, 0);
        for (int i = 0; i < 3; ++i) made->frame();  // the layout
        return made;
    }();
    return p;
}

// Runs frames until the TUNE window shows the analysed clip; the view is fitted, then zoomed to
// 10 s in the middle of the song, and a drag is started on the note under the middle.
bool startDrag(Program& p) {
    tavro::App& app = *p.app;
    app.windows.tune.show = true;
    app.tuneOpen(app.activeClipId, true);
    for (int i = 0; i < 20000 && (app.tune.analysing || !app.tune.track || app.tune.edit.notes.empty());
         ++i) {
        p.frame();
        SDL_Delay(2);
    }
    if (app.tune.edit.notes.empty()) return false;
    app.tune.fitRequested = true;
    p.frame();
    p.frame();
    ImGuiWindow* canvas = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).find("##tunecanvas") != std::string::npos) canvas = w;
    if (!canvas) return false;
    const float width = std::max(50.0f, canvas->Size.x - 46.0f);
    app.tune.secondsPerPixel = 10.0 / width;
    app.tune.viewStart = 85.0;
    p.frame();
    // The note nearest to the middle of the view.
    const double hopSeconds = double(app.tune.track->hop) / kRate;
    const double middle = app.tune.viewStart + 5.0;
    size_t best = 0;
    for (size_t i = 0; i < app.tune.edit.notes.size(); ++i) {
        const auto& n = app.tune.edit.notes[i];
        const auto& b = app.tune.edit.notes[best];
        if (std::fabs((n.startHop + n.endHop) * 0.5 * hopSeconds - middle) <
            std::fabs((b.startHop + b.endHop) * 0.5 * hopSeconds - middle))
            best = i;
    }
    const auto& n = app.tune.edit.notes[best];
    app.tune.topPitch = n.target + 6.0f;
    p.frame();
    const float left = canvas->Pos.x + 46.0f, top = canvas->Pos.y + 18.0f;
    const float x = left + float(((n.startHop + n.endHop) * 0.5 * hopSeconds - app.tune.viewStart) /
                                 app.tune.secondsPerPixel);
    const float y = top + (app.tune.topPitch - n.target) * app.tune.pixelsPerSemitone;
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(x, y);
    p.frame();
    io.AddMouseButtonEvent(0, true);
    p.frame();
    return app.tune.dragging;
}

// The program with its App, or null once the benchmark was told why there is none.
Program* programOrSkip(benchmark::State& state) {
    Program* p = program();
    if (p->app) return p;
    state.SkipWithError(p->error.c_str());
    return nullptr;
}

// The program with a note of TAVRO TUNE being dragged, or null once the benchmark was told why not.
Program* draggingProgram(benchmark::State& state) {
    Program* p = programOrSkip(state);
    if (p && !p->app->tune.dragging && !startDrag(*p)) {
        state.SkipWithError("the analysis gave no note to drag");
        return nullptr;
    }
    return p;
}

void BM_EmptyWorkspaceFrame(benchmark::State& state) {
    Program* p = programOrSkip(state);
    if (!p) return;
    p->app->windows.tune.show = false;
    p->frame();
    for (auto _ : state) p->frame();
}

void BM_TuneDragFrame(benchmark::State& state) {
    Program* p = draggingProgram(state);
    if (!p) return;
    ImGuiIO& io = ImGui::GetIO();
    const float step = p->app->tune.pixelsPerSemitone * 1.1f;
    float dir = -1.0f;
    for (auto _ : state) {
        // Up and down by a row in turn: the target changes, so the violet line is computed again.
        io.AddMousePosEvent(io.MousePos.x, io.MousePos.y + dir * step);
        dir = -dir;
        p->frame();
    }
    benchmark::DoNotOptimize(p->app->tune.curve.data());
}

}  // namespace

// The two frames in turn, several rounds, each round timing both the same way; the ratio is
// reported as the benchmark "ratio" with the counter tune_over_empty.
static void BM_Ratio(benchmark::State& state) {
    Program* p = draggingProgram(state);
    if (!p) return;
    ImGuiIO& io = ImGui::GetIO();
    const float step = p->app->tune.pixelsPerSemitone * 1.1f;
    float dir = -1.0f;
    double empty = 0.0, tune = 0.0;
    for (auto _ : state) {
        const int n = 30;
        p->app->windows.tune.show = false;
        p->frame();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) p->frame();
        auto t1 = std::chrono::steady_clock::now();
        empty += std::chrono::duration<double>(t1 - t0).count() / n;
        p->app->windows.tune.show = true;
        p->frame();
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            io.AddMousePosEvent(io.MousePos.x, io.MousePos.y + dir * step);
            dir = -dir;
            p->frame();
        }
        t1 = std::chrono::steady_clock::now();
        tune += std::chrono::duration<double>(t1 - t0).count() / n;
    }
    state.counters["empty_ms"] = empty / double(state.iterations()) * 1e3;
    state.counters["tune_ms"] = tune / double(state.iterations()) * 1e3;
    state.counters["tune_over_empty"] = tune / empty;
    state.counters["still_dragging"] = p->app->tune.dragging ? 1 : 0;
}

BENCHMARK(BM_EmptyWorkspaceFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TuneDragFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(5);
