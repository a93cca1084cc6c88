// What the program costs as a user leaves it: CPU seconds per wall second of build/tavro_studio
// (fresh HOME, no sound server, so the engine runs its silent device) in five states, each
// beside the bare SDL2 + OpenGL window of app_idle_reference on the same X display in the same
// run. The stopped states run beside the reference's idle loop (clear and swap once per 50 ms
// wait) at the same time; the playing state is followed by the reference drawing at the frame
// rate the program drew (counted through TAVRO_FRAME_LOG). The figures to read are the ratios:
// at rest at most 1.5, playing at most 3.
//   home_after_first_run   the home screen once the first-run window has been dealt with
//   first_run_window       the first-run window of a fresh configuration
//   project_16_stopped     a project of 16 tracks open in the dock workspace, stopped
//   project_16_playing     the same project playing (silent device)
//   export_window          the same project, stopped, with the export window open
//   project_16_playing_framebuffer   playing, the picture kept in the program's own framebuffer
//                          (TAVRO_FRAME_CANVAS) as on a driver that does not keep the back
//                          buffer across swaps: each frame then copies the whole window
// TAVRO_IDLE_PROGRAM names another program binary to measure (an earlier build, for figures
// before a change); it runs from its own folder, next to an assets folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_buffer.h"
#include "export/wav_writer.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// `argv` started with the environment of this process minus PULSE_*, HOME and XDG_*, plus HOME,
// an unreachable sound server and `extra`; output to `log` (or /dev/null).
pid_t launch(std::vector<std::string> argv, const fs::path& home, const std::vector<std::string>& extra = {},
             const fs::path& log = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.rfind("PULSE_", 0) == 0 || var.rfind("HOME=", 0) == 0 || var.rfind("XDG_", 0) == 0) continue;
        env.push_back(var);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("PULSE_SERVER=unix:" + (home / "no-server").string());
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = log.empty() ? "/dev/null" : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A command run to its end; whether it exited with 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = launch(argv, getenv("HOME") ? getenv("HOME") : "/tmp");
    if (pid <= 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// User plus system CPU seconds of a process (all its threads), from /proc.
double cpuSeconds(pid_t pid) {
    const std::string text = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

size_t countFrames(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find("[frame] "); at != std::string::npos; at = log.find("[frame] ", at + 1)) ++n;
    return n;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The project "Banda": 16 tracks of eight 10 s clips each over four tone files, 80 s long.
fs::path makeProject(const fs::path& home) {
    std::string error;
    const fs::path file = tavro::createProjectFolder(home / "Proyectos", "Banda", error);
    if (file.empty()) return {};
    tavro::MediaPool pool;
    std::vector<std::shared_ptr<tavro::MediaItem>> items;
    const int64_t frames = 48000 * 10;
    for (int i = 0; i < 4; ++i) {
        auto item = std::make_shared<tavro::MediaItem>();
        item->id = "tono" + std::to_string(i);
        item->name = item->id + ".wav";
        auto buf = std::make_shared<tavro::AudioBuffer>();
        buf->sampleRate = 48000;
        buf->frames = frames;
        buf->channels.assign(2, std::vector<float>(size_t(frames)));
        for (int64_t n = 0; n < frames; ++n)
            buf->channels[0][size_t(n)] = buf->channels[1][size_t(n)] =
                0.2f * float(std::sin(6.283185307 * 110.0 * (i + 1) * double(n) / 48000.0));
        item->buffer = buf;
        item->probe.ok = true;
        item->probe.sampleRate = 48000;
        item->probe.channels = 2;
        item->probe.lengthFrames = uint64_t(frames);
        const fs::path wav = file.parent_path() / "Audio" / "Originals" / item->name;
        if (!tavro::writeWav(wav, *buf, tavro::WavOptions{}, error)) return {};
        item->path = wav.string();
        pool[item->id] = item;
        items.push_back(item);
    }
    tavro::Project project;
    project.id = "banda-1";
    project.name = "Banda";
    for (int t = 0; t < 16; ++t) {
        tavro::Track* track = project.addTrack("Pista " + std::to_string(t + 1), tavro::TrackRole::Other);
        for (int c = 0; c < 8; ++c)
            project.addMediaClip(track->id, *items[size_t((t + c) % 4)], int64_t(c) * frames);
    }
    if (!tavro::saveProjectFile(file, project, pool, error)) return {};
    return file;
}

enum class Case {
    HomeAfterFirstRun,
    FirstRunWindow,
    ProjectStopped,
    ProjectPlaying,
    ExportWindow,
    PlayingFramebuffer
};

std::string programPath() {
    if (const char* p = std::getenv("TAVRO_IDLE_PROGRAM"); p && *p) return p;
    return std::string(TAVRO_BINARY_DIR) + "/tavro_studio";
}

// The program's window gets the keyboard (no window manager on the display) and `keys` are sent
// ("space", or a chord "ctrl+e" with the modifier held around the key as a hand holds it); true
// once frames follow (after a second, for a build that does not log its frames).
bool sendKey(const fs::path& log, const std::string& keys) {
    std::vector<std::string> command{"xdotool", "key", keys};
    if (const size_t plus = keys.find('+'); plus != std::string::npos)
        command = {"xdotool", "keydown", keys.substr(0, plus),  "sleep",
                   "0.03",    "key",     keys.substr(plus + 1), "sleep",
                   "0.03",    "keyup",   keys.substr(0, plus)};
    if (countFrames(slurp(log)) == 0) {
        run({"xdotool", "search", "--sync", "--name", "TAVRO STUDIO AI", "windowfocus", "--sync"});
        std::this_thread::sleep_for(300ms);
        run(command);
        std::this_thread::sleep_for(1s);
        return true;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        run({"xdotool", "search", "--sync", "--name", "TAVRO STUDIO AI", "windowfocus", "--sync"});
        std::this_thread::sleep_for(300ms);
        const size_t before = countFrames(slurp(log));
        run(command);
        if (waitFor([&] { return countFrames(slurp(log)) > before + 2; }, 3000ms)) return true;
    }
    return false;
}

void measure(benchmark::State& state, Case which) {
    // Two windows wide, so that the program and the reference are side by side and neither
    // covers the other.
    static tavro::bench::XvfbScreen display;
    if (!display.ensure(3200, 940)) {
        state.SkipWithError("no X display");
        return;
    }
    const std::string reference = std::string(TAVRO_BINARY_DIR) + "/bench/app_idle_reference";
    for (auto _ : state) {
        char tmpl[] = "/tmp/tavro-idle-XXXXXX";
        const fs::path root = mkdtemp(tmpl);
        const fs::path home = root / "a", refHome = root / "b";
        const fs::path config = home / ".config" / "QUENDARIS" / "TavroStudioAI";
        fs::create_directories(config);
        fs::create_directories(refHome);
        if (which != Case::FirstRunWindow)
            std::ofstream(config / "settings.json") << R"({"firstRunDone": true})";
        std::vector<std::string> args{programPath()};
        const bool playing = which == Case::ProjectPlaying || which == Case::PlayingFramebuffer;
        const bool project = which == Case::ProjectStopped || playing || which == Case::ExportWindow;
        if (project) {
            const fs::path file = makeProject(home);
            if (file.empty()) {
                state.SkipWithError("could not write the project");
                return;
            }
            args.push_back(file.string());
        }
        const fs::path log = home / "program.log";
        std::vector<std::string> env{"TAVRO_FRAME_LOG=1"};
        if (which == Case::PlayingFramebuffer) env.push_back("TAVRO_FRAME_CANVAS=1");
        const pid_t app = launch(args, home, env, log);
        const pid_t ref = playing ? -1 : launch({reference, "--at", "1600"}, refHome);
        auto fail = [&](const char* why) {
            state.SkipWithError(why);
            stopProcess(app), stopProcess(ref);
            std::error_code ec;
            fs::remove_all(root, ec);
        };
        if (app <= 0 || (!playing && ref <= 0)) return fail("could not start the programs");
        const char* ready = project ? "[aviso] Proyecto abierto: Banda" : "[aviso]";
        if (!waitFor([&] { return slurp(log).find(ready) != std::string::npos; }, 30000ms))
            return fail("the program never became ready");
        // The program's window to the left half of the screen, the reference's being on the right.
        run({"xdotool", "search", "--sync", "--name", "TAVRO STUDIO AI", "windowmove", "0", "0"});
        if (playing && !sendKey(log, "space")) return fail("the project did not start playing");
        if (which == Case::ExportWindow && !sendKey(log, "ctrl+e"))
            return fail("the export window did not open");
        // The start-up toast (10 s) goes and what was started settles.
        std::this_thread::sleep_for(playing ? 4s : 11s);

        const double a0 = cpuSeconds(app), r0 = ref > 0 ? cpuSeconds(ref) : 0.0;
        const size_t f0 = countFrames(slurp(log));
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(10s);
        const double a1 = cpuSeconds(app), r1 = ref > 0 ? cpuSeconds(ref) : 0.0;
        const size_t f1 = countFrames(slurp(log));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        stopProcess(app);
        const double appLoad = (a1 - a0) / wall;
        const double appFps = double(f1 - f0) / wall;
        double refLoad = (r1 - r0) / wall;
        double refFps = 20.0;
        if (playing) {
            // The bare window drawing as often as the program drew (60 when it did not say).
            refFps = appFps > 0.5 ? appFps : 60.0;
            const pid_t busy = launch({reference, "--fps", std::to_string(refFps), "--at", "1600"}, refHome);
            std::this_thread::sleep_for(2s);
            const double b0 = cpuSeconds(busy);
            const auto u0 = Clock::now();
            std::this_thread::sleep_for(10s);
            const double b1 = cpuSeconds(busy);
            refLoad = (b1 - b0) / std::chrono::duration<double>(Clock::now() - u0).count();
            stopProcess(busy);
        }
        stopProcess(ref);
        std::error_code ec;
        fs::remove_all(root, ec);
        state.counters["program_cpu_per_s"] = appLoad;
        state.counters["program_fps"] = appFps;
        state.counters["reference_cpu_per_s"] = refLoad;
        state.counters["reference_fps"] = refFps;
        state.counters["ratio"] = refLoad > 0 ? appLoad / refLoad : 0.0;
        state.counters["goal"] = playing ? 3.0 : 1.5;
    }
}

void BM_home_after_first_run(benchmark::State& s) { measure(s, Case::HomeAfterFirstRun); }
void BM_first_run_window(benchmark::State& s) { measure(s, Case::FirstRunWindow); }
void BM_project_16_stopped(benchmark::State& s) { measure(s, Case::ProjectStopped); }
void BM_project_16_playing(benchmark::State& s) { measure(s, Case::ProjectPlaying); }
void BM_export_window(benchmark::State& s) { measure(s, Case::ExportWindow); }
BENCHMARK(BM_home_after_first_run)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_first_run_window)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_project_16_stopped)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_project_16_playing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
void BM_project_16_playing_framebuffer(benchmark::State& s) { measure(s, Case::PlayingFramebuffer); }
BENCHMARK(BM_export_window)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_project_16_playing_framebuffer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
