// TAVRO PRODUCER on the software renderer at 3840 x 2160 (see window_frame.h): a whole program
// frame with the assistant's window showing a full log (200 entries of three sub-lines each,
// scrolled to its end) beside the empty workspace of the same program in the same run. The
// counter "x_empty" is the case's frame time over the empty workspace's; the goal is <= 2.
// The empty case runs first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "window_frame.h"

namespace {

namespace fs = std::filesystem;
using tavro::App;

tavro::bench::WindowFrame* gWindow = nullptr;
std::unique_ptr<App> gApp;
double gEmptySeconds = 0.0;
fs::path gRoot;

void freshProject() {
    gApp = std::make_unique<App>(gWindow->window(), tavro::bench::WindowFrame::assetsDir(), "");
    gApp->registerCommands();
    gApp->projectOpen = true;
    gApp->project.name = "Banco";
    for (int i = 0; i < 5; ++i) gWindow->frame([] { gApp->frame(); });
}

double timeFrames(benchmark::State& state) {
    const auto t0 = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        gWindow->frame([] { gApp->frame(); });
        ++n;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
}

void report(benchmark::State& state, double perFrame) {
    state.counters["ms_frame"] = perFrame * 1000.0;
    if (gEmptySeconds > 0.0) state.counters["x_empty"] = perFrame / gEmptySeconds;
}

void BM_EmptyWorkspace(benchmark::State& state) {
    freshProject();
    const double per = timeFrames(state);
    gEmptySeconds = per;
    report(state, per);
}

// The assistant with a full log: goal x_empty <= 2.
void BM_ProducerFullLog(benchmark::State& state) {
    freshProject();
    for (int i = 0; i < 200; ++i)
        gApp->producerLog("Paso " + std::to_string(i) + ": volumen de 'Voz' a +2,0 dB y envio a la reverb",
                          i % 2 ? tavro::producer_colour::kDone : tavro::producer_colour::kPlan,
                          {"1. Seleccionar la pista 'Voz'", "2. Volumen de 'Voz': +2 dB -> +2 dB",
                           "3. Enviar 'Voz' al bus de reverb (-14 dB; lo crea si no existe)"});
    gApp->producer.showProducer = true;
    for (int i = 0; i < 5; ++i) gWindow->frame([] { gApp->frame(); });
    if (gApp->producer.log.size() != 200 || gApp->producer.scrollLogToBottom)
        state.SkipWithError("the window does not show the full log");
    report(state, timeFrames(state));
}

}  // namespace

BENCHMARK(BM_EmptyWorkspace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ProducerFullLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    gRoot = fs::temp_directory_path() / ("tavro-producer-bench-" + std::to_string(getpid()));
    fs::create_directories(gRoot);
    setenv("HOME", gRoot.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gRoot / "config").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (gRoot / "no-server").string()).c_str(), 1);
    tavro::bench::WindowFrame window;
    if (!window.start(3840, 2160)) return 1;
    gWindow = &window;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gApp.reset();
    std::error_code ec;
    fs::remove_all(gRoot, ec);
    return 0;
}
