// One whole program frame with the playlist (the App's frame, the draw lists, the OpenGL draw
// finished with glFinish) on the software renderer of an Xvfb screen of 3840 x 2160, for a
// project of 64 tracks x 40 stereo clips: one minute each fitted to the view (idle, and while a
// clip is dragged), and ten minutes each at the widest zoom; beside the same program's frame on
// an empty project in the same run. The figure to read is each case's time over the empty
// frame's (goal: at most 2): the waveform reads the peak cache, so clip length costs nothing.
// Each case runs with the lanes shown as painted pictures (pictures:1, the program's way) and
// with every clip drawn by itself (pictures:0) for reference; a scroll case shows what a frame
// costs when every lane's picture must be painted again. The frame waits for the renderer's
// threads, so the cases run on wall-clock time.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "audio/peak_cache.h"
#include "panels/frame.h"
#include "panels/playlist.h"
#include "support/app_window_test.h"
#include "support/png_writer.h"
#include "xvfb.h"

namespace tavro {
namespace {

constexpr int kW = 3840, kH = 2160;

// An Xvfb screen of kW x kH when the process has no display (the UI fixture's own is smaller).
void ensureLargeDisplay() {
    static bench::XvfbScreen screen;
    screen.ensure(kW, kH);
}

// The App in the UI fixture's window, outside any test.
class Harness : public test::AppWindowTest {
public:
    void TestBody() override {}
    bool start() {
        ensureLargeDisplay();
        SetUpTestSuite();
        const bool ok = setUpApp(kW, kH);
        // The frames below never swap, and the software renderer only learns of the window's
        // new size at a swap: without this one its buffers keep the first, smaller size and
        // the frames draw into a corner of the 3840 x 2160 view.
        SDL_GL_SwapWindow(window());
        return ok;
    }
    // One frame, drawn and finished, without reading the pixels back.
    void frame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kW), float(kH));
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        runFrame(*app);
        ImGui::Render();
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
    }
    // An empty project, or 64 tracks of 40 clips of `clipSeconds` each (one shared stereo
    // source of that length with its peak cache).
    void project(double clipSeconds) {
        app->project = Project{};
        app->project.id = "bench";
        app->media.clear();
        app->history.clear();
        app->clearSelection();
        if (clipSeconds > 0) {
            const int64_t n = int64_t(clipSeconds * 48000);
            auto item = std::make_shared<MediaItem>();
            item->id = "src";
            item->name = "fuente";
            item->buffer = std::make_shared<AudioBuffer>();
            item->buffer->allocate(2, uint64_t(n), 48000);
            // Noise under a level that changes every 1,000 frames, as music's does, so that
            // neighbouring columns differ at any zoom.
            uint32_t seed = 1;
            for (auto& ch : item->buffer->channels) {
                float level = 0.5f;
                for (size_t k = 0; k < ch.size(); ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    if (k % 1000 == 0) level = 0.1f + 0.9f * float(seed >> 8) / float(1 << 24);
                    ch[k] = level * float(int32_t(seed)) / 2.15e9f;
                }
            }
            item->peaks = std::make_shared<PeakCache>(item->buffer);
            app->media[item->id] = item;
            for (int t = 0; t < 64; ++t) {
                Track* tr = app->project.addTrack("Pista " + std::to_string(t + 1), TrackRole::Other);
                for (int c = 0; c < 40; ++c) app->project.addMediaClip(tr->id, *item, int64_t(c) * n);
            }
        }
        app->projectOpen = true;
        app->windows.browser.show = app->windows.inspector.show = app->windows.mixer.show = false;
        app->playlist.followPlayhead = false;
        app->syncEngine();
        for (int i = 0; i < 4; ++i) frame();
        app->windows.browser.show = app->windows.inspector.show = app->windows.mixer.show = false;
        for (int i = 0; i < 3; ++i) frame();
    }
    // With TAVRO_BENCH_SHOTS set to a folder, the last frame of a case is kept there as
    // <name>.png (<name>_one_by_one.png for the reference), to compare the two looks.
    void keep(const char* name) {
        const char* dir = std::getenv("TAVRO_BENCH_SHOTS");
        if (!dir || !*dir) return;
        std::vector<uint8_t> rgba(size_t(kW) * size_t(kH) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint8_t> flipped(rgba.size());
        const size_t row = size_t(kW) * 4;
        for (int y = 0; y < kH; ++y)
            std::copy_n(&rgba[size_t(kH - 1 - y) * row], row, &flipped[size_t(y) * row]);
        for (size_t k = 3; k < flipped.size(); k += 4) flipped[k] = 255;  // the window shows no alpha
        test::writePng(std::filesystem::path(dir) / (std::string(name) + ".png"), kW, kH, flipped);
    }
    ImGuiIO& io() { return ImGui::GetIO(); }
    App& a() { return *app; }
};

Harness& harness() {
    static std::unique_ptr<Harness> h = [] {
        auto x = std::make_unique<Harness>();
        if (!x->start()) std::abort();
        return x;
    }();
    return *h;
}

// The case's argument: 1 shows each lane as one painted picture (the program's way), 0 draws
// every clip by itself, the reference the pictures are measured against.
struct LanePictures {
    explicit LanePictures(const benchmark::State& state) { setPlaylistLanePictures(state.range(0) != 0); }
    ~LanePictures() { setPlaylistLanePictures(true); }
};

void fitView(Harness& h) {
    const PlaylistGeometry g = playlistLastGeometry();
    h.a().playlist.scrollSamples = 0;
    h.a().playlist.samplesPerPixel = std::max(1.0, double(h.a().project.endFrame()) / double(g.W));
    h.frame();
}

void BM_EmptyProjectFrame(benchmark::State& state) {
    Harness& h = harness();
    h.project(0);
    for (auto _ : state) h.frame();
}

void BM_OneMinuteClipsFitted(benchmark::State& state) {
    Harness& h = harness();
    const LanePictures pictures(state);
    h.project(60);
    fitView(h);
    for (auto _ : state) h.frame();
    h.keep(state.range(0) ? "fitted" : "fitted_one_by_one");
}

void BM_OneMinuteClipsFittedWhileDragging(benchmark::State& state) {
    Harness& h = harness();
    const LanePictures pictures(state);
    h.project(60);
    fitView(h);
    const PlaylistGeometry g = playlistLastGeometry();
    const float y = g.tracksTop + 84.0f * h.a().uiScaleFactor() * 0.5f;
    const float x0 = g.T + g.W * 0.1f;
    h.io().AddMousePosEvent(x0, y);
    h.frame();
    h.io().AddMouseButtonEvent(0, true);
    h.frame();
    int i = 0;
    for (auto _ : state) {
        h.io().AddMousePosEvent(x0 + float(40 + i % 200), y + float((i / 50) % 2) * 84.0f);
        ++i;
        h.frame();
    }
    h.keep(state.range(0) ? "dragging" : "dragging_one_by_one");
    h.io().AddMouseButtonEvent(0, false);
    h.frame();
}

void BM_TenMinuteClipsWidestZoom(benchmark::State& state) {
    Harness& h = harness();
    const LanePictures pictures(state);
    h.project(600);
    h.a().playlist.scrollSamples = 0;
    h.a().playlist.samplesPerPixel = 4.0 * 48000;
    h.frame();
    for (auto _ : state) h.frame();
    h.keep(state.range(0) ? "widest" : "widest_one_by_one");
}

// Not a goal of its own: the fitted project scrolled by a pixel every frame, so that every
// lane's picture is painted again each frame (what a scroll or a zoom costs).
void BM_OneMinuteClipsScrolling(benchmark::State& state) {
    Harness& h = harness();
    const LanePictures pictures(state);
    h.project(60);
    fitView(h);
    const double Z = h.a().playlist.samplesPerPixel;
    int i = 0;
    for (auto _ : state) {
        h.a().playlist.scrollSamples = Z * double(i++ % 400);
        h.frame();
    }
}

BENCHMARK(BM_EmptyProjectFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneMinuteClipsFitted)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneMinuteClipsFittedWhileDragging)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_TenMinuteClipsWidestZoom)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_OneMinuteClipsScrolling)->ArgName("pictures")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace tavro
