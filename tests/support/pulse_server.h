// A private PulseAudio server with one null sink, and the variable that points the client
// library at it, for the device tests of the engine and of the application core. Every file
// of the daemon lives under a temporary folder, and it runs under timeout so a crashed test
// leaves none behind for long.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

extern char** environ;

namespace tavro::test {

using namespace std::chrono_literals;

const char* const kSinkName = "TavroNullSink";

// Points the client library at one server for the life of the object.
struct PulseServerVariable : EnvVar {
    explicit PulseServerVariable(const std::string& value) : EnvVar("PULSE_SERVER", value.c_str()) {}
};

// A private PulseAudio daemon with one null sink, in the foreground of a child process
// whose every file lives under a temporary folder. The destructor stops it, whatever
// happened in the test.
class PulseDaemon {
public:
    PulseDaemon() = default;
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;
    ~PulseDaemon() { stop(); }

    // Set before start: the daemon's log level ("debug" also logs every stream underrun).
    std::string logLevel = "notice";

    bool start(std::string& why) {
        dir_ = makeTempDir("pulse");
        for (const char* sub : {"home", "run", "state", "config/pulse"})
            std::filesystem::create_directories(dir_ / sub);
        socket_ = (dir_ / "run" / "native").string();
        // The daemon's own settings, read from its private configuration folder.
        std::ofstream(dir_ / "config/pulse/daemon.conf") << "exit-idle-time = -1\n"
                                                            "realtime-scheduling = no\n"
                                                            "high-priority = no\n"
                                                            "enable-shm = no\n"
                                                            "default-sample-rate = 48000\n"
                                                            "flat-volumes = no\n";
        // Under timeout: a test process that dies without running this object's destructor
        // still leaves no daemon behind for long. timeout passes our SIGTERM on to it.
        std::vector<std::string> args = {
            "timeout",
            "-k",
            "5",
            "300",
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--system=false",
            "--exit-idle-time=-1",
            "--use-pid-file=false",
            "--disable-shm=true",
            "--realtime=false",
            "--high-priority=false",
            "--log-target=file:" + (dir_ / "pulse.log").string(),
            "--log-level=" + logLevel,
            std::string("--load=module-null-sink sink_name=tavro_null rate=48000 "
                        "sink_properties=device.description=") +
                kSinkName,
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (var.rfind("PULSE_", 0) == 0 || var.rfind("HOME=", 0) == 0 || var.rfind("XDG_", 0) == 0)
                continue;
            env.push_back(var);
        }
        env.push_back("HOME=" + (dir_ / "home").string());
        env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
        env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
        env.push_back("PULSE_RUNTIME_PATH=" + (dir_ / "run").string());
        env.push_back("PULSE_STATE_PATH=" + (dir_ / "state").string());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, "timeout", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
            why = "pulseaudio could not be started";
            return false;
        }
        // Ready once its socket exists; give up after 15 s or when the daemon exits.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            struct stat st {};
            if (::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                std::this_thread::sleep_for(200ms);  // modules are loaded before the socket listens
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                why = "pulseaudio exited: " + log();
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        why = "pulseaudio did not open its socket: " + log();
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
    }

    std::string server() const { return "unix:" + socket_; }
    std::string log() const {
        std::ifstream f(dir_ / "pulse.log");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The lines of the log that contain `text`.
    std::string logLines(const std::string& text) const {
        std::ifstream f(dir_ / "pulse.log");
        std::string line, out;
        while (std::getline(f, line))
            if (line.find(text) != std::string::npos) out += line + "\n";
        return out;
    }

private:
    std::filesystem::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// The private server a whole test suite shares, with the client library pointed at it: started
// in the suite's SetUpTestSuite, stopped in its TearDownTestSuite.
class SuitePulseServer {
public:
    void start(const std::string& logLevel = "notice") {
        daemon_ = std::make_unique<PulseDaemon>();
        daemon_->logLevel = logLevel;
        if (daemon_->start(why_)) variable_ = std::make_unique<PulseServerVariable>(daemon_->server());
    }
    void stop() {
        variable_.reset();
        daemon_.reset();
    }
    // A fatal failure of the running test when the server is not there.
    void requireRunning() const {
        ASSERT_TRUE(haveTool("pulseaudio")) << "pulseaudio is installed by scripts/setup";
        ASSERT_NE(variable_, nullptr) << why_;
    }
    const PulseDaemon& daemon() const { return *daemon_; }

private:
    std::unique_ptr<PulseDaemon> daemon_;
    std::unique_ptr<PulseServerVariable> variable_;
    std::string why_;
};

}  // namespace tavro::test
