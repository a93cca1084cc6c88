// Idle cost of the program: CPU seconds per wall second of build/tavro_studio left alone
// (fresh HOME, no sound server, so the engine runs its silent device) beside a minimal SDL2 +
// OpenGL window that clears and swaps once per 50 ms wait, both on the same X display in the
// same run. The figure to read is the ratio (goal: at most 2).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An Xvfb display when the process has none; stopped at exit.
struct Display {
    pid_t pid = -1;
    bool ensure() {
        const char* d = std::getenv("DISPLAY");
        if (d && *d) return true;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x940x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string num;
        pollfd p{fds[0], POLLIN, 0};
        while (num.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            num.append(buf, size_t(n));
        }
        close(fds[0]);
        if (num.empty()) return false;
        setenv("DISPLAY", (":" + num.substr(0, num.find('\n'))).c_str(), 1);
        return true;
    }
    ~Display() {
        if (pid > 0) kill(pid, SIGTERM), waitpid(pid, nullptr, 0);
    }
};

pid_t launch(const std::string& program, const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.rfind("PULSE_", 0) == 0 || var.rfind("HOME=", 0) == 0 || var.rfind("XDG_", 0) == 0) continue;
        env.push_back(var);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("PULSE_SERVER=unix:" + (home / "no-server").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// User plus system CPU seconds of a process, from /proc.
double cpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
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

void BM_IdleCpuAgainstMinimalWindow(benchmark::State& state) {
    static Display display;
    if (!display.ensure()) {
        state.SkipWithError("no X display");
        return;
    }
    const std::string program = std::string(TAVRO_BINARY_DIR) + "/tavro_studio";
    const std::string reference = std::string(TAVRO_BINARY_DIR) + "/bench/app_idle_reference";
    for (auto _ : state) {
        char tmpl[] = "/tmp/tavro-idle-XXXXXX";
        const fs::path home = mkdtemp(tmpl);
        fs::create_directories(home / "a");
        fs::create_directories(home / "b");
        const pid_t app = launch(program, home / "a");
        const pid_t ref = launch(reference, home / "b");
        if (app <= 0 || ref <= 0) {
            state.SkipWithError("could not start the programs");
            stopProcess(app), stopProcess(ref);
            return;
        }
        std::this_thread::sleep_for(4s);  // start-up and the first frames settle
        const double a0 = cpuSeconds(app), r0 = cpuSeconds(ref);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const double a1 = cpuSeconds(app), r1 = cpuSeconds(ref);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stopProcess(app);
        stopProcess(ref);
        std::error_code ec;
        fs::remove_all(home, ec);
        const double appLoad = (a1 - a0) / wall, refLoad = (r1 - r0) / wall;
        state.counters["program_cpu_per_s"] = appLoad;
        state.counters["reference_cpu_per_s"] = refLoad;
        state.counters["ratio"] = refLoad > 0 ? appLoad / refLoad : 0.0;
    }
}
BENCHMARK(BM_IdleCpuAgainstMinimalWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
