// Helpers every test binary shares: temporary folders and running external judges
// (sox, flac, lame, aubiopitch) without a shell.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavro::test {

// A fresh, empty folder under the process's temporary root; removed at process exit.
std::filesystem::path makeTempDir(std::string_view tag);

// The temporary HOME the test main set up for this process.
std::filesystem::path tempHome();

// Runs argv[0] (looked up on PATH) with the arguments as given, no shell, standard
// input from /dev/null. Standard output and error go to *output when given (else
// discarded). Returns the exit code, or -1 when the program could not be started.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// Sets an environment variable (or removes it with null) and puts the old value back when
// the object goes.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// True when the program is found on PATH.
bool haveTool(std::string_view name);

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// Writes `text` to `path` (its folders made first); `executable`: the owner may run it.
void writeFile(const std::filesystem::path& path, const std::string& text, bool executable = false);

// Files beside the temporaries interrupted writes leave, for the tests of their cleanup: the
// `stale` ones the program must remove (planted holding a cut-off text unless a kill already
// left them) and the `foreign` ones of other programs named alike that must stay (planted
// holding "ajeno").
struct LeftoverFiles {
    std::vector<std::filesystem::path> stale;
    std::vector<std::filesystem::path> foreign;

    void plant() const;
    // Expects every stale file gone with its removal named in the program's `log`, and every
    // foreign one as it was planted.
    void expectCleaned(const std::string& log) const;
};

// Waits until `ready` holds, looking every `every`, at most `limit`; whether it held.
template <class F>
bool waitFor(F ready, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
             std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// AddressSanitizer and ThreadSanitizer end the process on an allocation they cannot make
// instead of throwing std::bad_alloc, so tests that provoke one skip under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

// How many times longer a walk of the real program allows for what it times: a sanitizer build
// runs the program's own code several times slower (a frame, a save), so its bounds on answers
// are the release build's scaled.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerTimeScale = 5;
#else
inline constexpr int kSanitizerTimeScale = 1;
#endif

// Runs `body` in a child process as the unprivileged user 65534 (the tests run as root, who may
// read and write everything) and returns the text it returned, or a line saying why it could not
// run. The child starts no thread: call it before the test has any, or keep the body to plain
// system calls.
template <class F>
std::string runAsUnprivileged(F body) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        close(pipeFd[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const std::string report = body();
        (void)!::write(pipeFd[1], report.data(), report.size());
        _exit(0);
    }
    close(pipeFd[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0) report.append(buf, size_t(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) return "could not become an unprivileged user";
    return report;
}

// While it lives, the calling thread alone is held to the files' permissions as the root user
// of the tests is not: the capabilities that override them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) leave its effective set and come back when it goes. For what must run
// in this process (a window, the App), where runAsUnprivileged's child cannot. `dropped` is
// false when the thread's capabilities could not be changed.
class FilePermissionsHold {
public:
    FilePermissionsHold() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;  // this thread
        if (geteuid() != 0) {
            dropped = true;  // the permissions already hold
            return;
        }
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
        held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = syscall(SYS_capset, &header_, held) == 0;
        restore_ = dropped;
    }
    ~FilePermissionsHold() {
        if (restore_) syscall(SYS_capset, &header_, saved_);
    }
    FilePermissionsHold(const FilePermissionsHold&) = delete;
    FilePermissionsHold& operator=(const FilePermissionsHold&) = delete;

    bool dropped = false;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool restore_ = false;
};

}  // namespace tavro::test
