// Whole program frames of the panels on the software renderer at 3840 x 2160 (see window_frame.h),
// each case beside the empty workspace of the same program in the same run: the counter
// "x_empty" is the case's frame time over the empty workspace's (the goal of each case is
// written beside it). The empty case runs first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/model_ops.h"
#include "training/training_record.h"
#include "imgui_internal.h"
#include "vst3/plugin_fx.h"
#include "ui/dock.h"
#include "window_frame.h"

namespace {

namespace fs = std::filesystem;
using tavro::App;

tavro::bench::WindowFrame* gWindow = nullptr;
std::unique_ptr<App> gApp;
double gEmptySeconds = 0.0;
fs::path gRoot;

// A fresh open project with nothing in it and every panel the default workspace shows.
void freshProject() { gApp = tavro::bench::freshBenchApp(*gWindow, gRoot / "vacia"); }

// CPU time of the whole process (the UI thread and the software renderer's threads).
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double timeFrames(benchmark::State& state) {
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        gWindow->frame([] { runFrame(*gApp); });
        ++n;
    }
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
    // Less swayed by the machine's load than the wall time: what the frame cost on all threads.
    state.counters["cpu_ms_all"] = (processCpuSeconds() - cpu0) / double(n) * 1000.0;
    return per;
}

void report(benchmark::State& state, double perFrame) {
    state.counters["ms_frame"] = perFrame * 1000.0;
    // What the renderer was given in the last frame.
    if (const ImDrawData* dd = ImGui::GetDrawData()) {
        int calls = 0;
        for (int i = 0; i < dd->CmdListsCount; ++i) calls += dd->CmdLists[i]->CmdBuffer.Size;
        state.counters["draw_calls"] = calls;
        state.counters["triangles"] = dd->TotalIdxCount / 3;
    }
    if (gEmptySeconds > 0.0) state.counters["x_empty"] = perFrame / gEmptySeconds;
}

void BM_EmptyWorkspace(benchmark::State& state) {
    freshProject();
    const double per = timeFrames(state);
    gEmptySeconds = per;
    report(state, per);
}

// The browser listing 10,000 files: goal x_empty <= 1.5, filtered or not (rows out of view cost
// only the filter test).
void BM_Browser10000Files(benchmark::State& state) {
    freshProject();
    gApp->openBrowserFolder((gRoot / "muchos").string());
    if (state.range(0)) std::strcpy(gApp->windows.browser.filter, "77");
    for (int i = 0; i < 3; ++i) gWindow->frame([] { runFrame(*gApp); });
    if (gApp->windows.browser.entries.size() != 10000)
        state.SkipWithError("the listing does not hold 10,000 files");
    report(state, timeFrames(state));
}

// The mixer showing 64 tracks of 8 effects and 8 sends each, 32 buses and the master: goal
// x_empty <= 2.
void BM_Mixer64Tracks32Buses(benchmark::State& state) {
    using namespace tavro;
    freshProject();
    const auto media = tavro::bench::benchMedia(*gApp, 1, 48000);
    Project& p = gApp->project;
    for (int b = 0; b < 32; ++b) p.addBus("");
    for (int t = 0; t < 64; ++t) {
        Track* tr = p.addTrack("Pista " + std::to_string(t + 1), TrackRole::Other);
        p.addMediaClip(tr->id, *media, 0);
        for (int e = 0; e < 8; ++e) addBuiltinEffect(tr->inserts, FxKind(e % 8));
        for (int k = 0; k < 8; ++k) p.setSend(tr->id, p.buses[size_t((t + k) % 32)].id, -12.0f, false);
    }
    gApp->windows.mixer.show = true;
    gApp->syncEngine();
    for (int i = 0; i < 3; ++i) gWindow->frame([] { runFrame(*gApp); });
    report(state, timeFrames(state));
}

// The piano roll showing a clip of 5,000 notes, fitted: goal x_empty <= 2.
void BM_PianoRoll5000Notes(benchmark::State& state) {
    freshProject();
    const std::string clip = tavro::bench::benchMidiClip(*gApp, 5000, 3000, 2500);
    gApp->openPianoRoll(clip);
    for (int i = 0; i < 3; ++i) gWindow->frame([] { runFrame(*gApp); });
    report(state, timeFrames(state));
}

// The assistant with a full log (200 entries of three sub-lines, scrolled to its end): goal
// x_empty <= 2.
void BM_ProducerFullLog(benchmark::State& state) {
    freshProject();
    for (int i = 0; i < 200; ++i)
        gApp->producerLog("Paso " + std::to_string(i) + ": volumen de 'Voz' a +2,0 dB y envio a la reverb",
                          i % 2 ? tavro::producer_colour::kDone : tavro::producer_colour::kPlan,
                          {"1. Seleccionar la pista 'Voz'", "2. Volumen de 'Voz': +2 dB -> +2 dB",
                           "3. Enviar 'Voz' al bus de reverb (-14 dB; lo crea si no existe)"});
    gApp->windows.producer.show = true;
    for (int i = 0; i < 5; ++i) gWindow->frame([] { runFrame(*gApp); });
    if (gApp->producer.log.size() != 200 || gApp->windows.producer.scrollLogToBottom)
        state.SkipWithError("the window does not show the full log");
    report(state, timeFrames(state));
}

// The effect editor showing the 12,000-parameter fixture plug-in (300 rows and the more line
// are drawn): goal x_empty <= 2.
void BM_PluginEditor12000Params(benchmark::State& state) {
    using namespace tavro;
    freshProject();
    Track* tr = gApp->project.addTrack("Pista", TrackRole::Other);
    const std::string key = "t:" + tr->id;
    if (!gApp->addPluginToChain(key, std::string(TAVRO_VST3_FIXTURES) + "/TavroManyParams.vst3", "")) {
        state.SkipWithError("the 12,000-parameter fixture did not load");
        return;
    }
    PluginFx* fx = asPluginFx(findFxInstance(gApp->fxInstances, gApp->windows.fxEditor.effectId));
    // The host lists the first 10,000 of them; the editor draws 300 rows either way.
    if (!fx || !fx->plugin || fx->plugin->params().size() <= 300) {
        state.SkipWithError("the fixture's parameters are not listed");
        return;
    }
    state.counters["params"] = double(fx->plugin->params().size());
    gApp->windows.fxEditor.show = true;
    for (int i = 0; i < 3; ++i) gWindow->frame([] { runFrame(*gApp); });
    const ImGuiWindow* editor = ImGui::FindWindowByName("Efecto###fxeditor");
    if (!editor || !editor->WasActive || editor->SkipItems) {
        state.SkipWithError("the effect editor is not drawn");
        return;
    }
    report(state, timeFrames(state));
}

// Voice Lab with 200 models and their indexes in the models folder (listed every frame), one
// of them chosen: goal x_empty <= 1.5.
void BM_VoiceLab200Models(benchmark::State& state) {
    freshProject();
    gApp->windows.voiceLab.show = true;
    gApp->voiceLab.modelPath = (gRoot / "Documents" / "TAVRO STUDIO AI" / "Modelos de voz" / "voz 7.pth").string();
    for (int i = 0; i < 5; ++i) gWindow->frame([] { runFrame(*gApp); });
    gApp->jobs.waitAll();  // the background Python search
    for (int i = 0; i < 3; ++i) gWindow->frame([] { runFrame(*gApp); });
    if (tavro::dock::windowRect("Voice Lab###voicelab").GetWidth() <= 0.0f)
        state.SkipWithError("Voice Lab is not shown");
    report(state, timeFrames(state));
}

// Voice Lab's training tab with a training of 500 copied sources (listed from its folder every
// frame), a report and 100 epochs of history in its plots: goal x_empty <= 1.5.
void BM_VoiceTraining500Sources(benchmark::State& state) {
    freshProject();
    const fs::path root = tavro::trainingsRoot(gRoot / "Documents" / "TAVRO STUDIO AI");
    tavro::Training training;
    std::string error;
    if (!tavro::Training::create(root, "Banco", "", "40k", {{"own_voice", true}}, training, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    nlohmann::json sources = nlohmann::json::array(), history = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d_toma %d.wav", i + 1, i);
        std::ofstream(tavro::trainSourcesDir(training) / name) << "RIFF";
        sources.push_back({{"file", name}, {"label", std::string("toma ") + std::to_string(i) + ".wav"},
                           {"from", "file"}, {"seconds", 3.5 + i % 7}});
    }
    for (int e = 1; e <= 100; ++e) history.push_back({{"epoch", e}, {"loss_mel", 30.0 / e}, {"val_mel", 35.0 / e}});
    training.doc["sources"] = sources;
    training.doc["history"] = history;
    training.doc["report"] = {{"kept_seconds", 1900.0}, {"input_seconds", 2300.0}, {"pieces", 600},
                              {"train_pieces", 540}, {"val_pieces", 60}};
    training.doc["status"] = "dataset";
    if (!training.save(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    gApp->windows.voiceLab.show = true;
    gApp->training.selectTab = true;
    for (int i = 0; i < 5; ++i) gWindow->frame([] { runFrame(*gApp); });
    gApp->jobs.waitAll();  // the background Python search
    for (int i = 0; i < 3; ++i) gWindow->frame([] { runFrame(*gApp); });
    if (!gApp->training.open || tavro::listTrainSources(gApp->training.current).size() != 500 ||
        tavro::dock::windowRect("Voice Lab###voicelab").GetWidth() <= 0.0f)
        state.SkipWithError("the training tab does not show the 500 sources");
    report(state, timeFrames(state));
    fs::remove_all(training.folder);
}

}  // namespace

BENCHMARK(BM_EmptyWorkspace)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PianoRoll5000Notes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Browser10000Files)->Arg(0)->Arg(1)->ArgName("filtered")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ProducerFullLog)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Mixer64Tracks32Buses)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PluginEditor12000Params)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VoiceLab200Models)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VoiceTraining500Sources)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    gRoot = fs::temp_directory_path() / ("tavro-window-bench-" + std::to_string(getpid()));
    fs::create_directories(gRoot / "vacia");
    fs::create_directories(gRoot / "muchos");
    for (int i = 0; i < 10000; ++i) std::ofstream(gRoot / "muchos" / ("toma " + std::to_string(i) + ".wav"));
    const fs::path models = gRoot / "Documents" / "TAVRO STUDIO AI" / "Modelos de voz";
    fs::create_directories(models);
    for (int i = 0; i < 200; ++i) {
        std::ofstream(models / ("voz " + std::to_string(i) + ".pth")) << "modelo";
        std::ofstream(models / ("voz " + std::to_string(i) + ".index")) << "indice";
    }
    tavro::bench::useBenchHome(gRoot);
    return tavro::bench::runOnWindow(argc, argv, gRoot, 3840, 2160, gWindow, gApp);
}
