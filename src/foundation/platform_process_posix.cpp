// POSIX child-process runner: posix_spawnp with one close-on-exec pipe for standard output
// and error, the child in a process group of its own so that a stop reaches everything it
// started. Runs on the calling (job) thread; no state is shared between calls.
#include "foundation/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tavro {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
constexpr int kPollPeriodMs = 30;
constexpr int kKillWaitMs = 5000;
// After the child has ended, only what is already in the pipe is its own output (a pipe
// holds at most 1 MiB); anything beyond comes from children it left behind, which must not
// keep the call alive.
constexpr std::size_t kDrainLimit = std::size_t{1} << 20;

// Splits the byte stream into lines. Scans each byte once; the consumed prefix is erased
// only when a chunk has been processed, so long outputs cost linear time.
class LineSplitter {
public:
    explicit LineSplitter(const ProcessLineFn& onLine) : onLine_(onLine) {}

    void feed(const char* data, std::size_t size) {
        pending_.append(data, size);
        while (scan_ < pending_.size()) {
            if (pending_[scan_] == '\n') {
                std::size_t end = scan_;
                if (end > start_ && pending_[end - 1] == '\r') --end;
                line_.assign(pending_, start_, end - start_);
                start_ = scan_ + 1;
                onLine_(line_);
            } else if (scan_ + 1 - start_ >= kProcessLineCap) {
                // A line without a break that reached the cap goes out as it is.
                line_.assign(pending_, start_, scan_ + 1 - start_);
                start_ = scan_ + 1;
                onLine_(line_);
            }
            ++scan_;
        }
        pending_.erase(0, start_);
        scan_ -= start_;
        start_ = 0;
    }

    // The last piece without a line break, exactly as received.
    void finish() {
        if (!pending_.empty()) {
            line_.swap(pending_);
            pending_.clear();
            start_ = scan_ = 0;
            onLine_(line_);
        }
    }

private:
    const ProcessLineFn& onLine_;
    std::string pending_;
    std::string line_;
    std::size_t start_ = 0;
    std::size_t scan_ = 0;
};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    // Close-on-exec is implied for pidfds.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int exitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// The child we started, reaped exactly once. When the call leaves early (a callback threw),
// the destructor stops the group so that no child outlives the call unnoticed.
class Child {
public:
    pid_t pid = -1;
    Fd pidfd;
    bool reaped = false;
    int status = 0;
    bool queryFailed = false;

    ~Child() {
        if (pid > 0 && !reaped) stop();
    }

    // True once the child has ended (or can no longer be asked about).
    bool poll() {
        if (reaped) return true;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                reaped = true;
                return true;
            }
            if (r == 0) return false;
            if (errno == EINTR) continue;
            // Someone else reaped it (SIGCHLD ignored): it is gone, its code unknown.
            reaped = true;
            queryFailed = true;
            return true;
        }
    }

    // Kills the whole process group, then waits up to kKillWaitMs for the child itself.
    void stop() {
        ::kill(-pid, SIGKILL);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kKillWaitMs);
        while (!poll()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            if (pidfd.fd >= 0) {
                pollfd p{pidfd.fd, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollPeriodMs)));
            } else {
                ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 2)));
            }
        }
    }
};

}  // namespace

bool runProcess(const std::vector<std::string>& argv, const ProcessLineFn& onLine,
                const std::atomic<bool>* cancel, int32_t& exitCode, int32_t timeoutMs) {
    exitCode = -1;
    if (argv.empty() || !onLine) return false;
    for (const std::string& a : argv) {
        // The kernel would cut the argument at the NUL; refuse rather than pass another text.
        if (a.find('\0') != std::string::npos) return false;
    }
    if (argv[0].empty()) return false;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    ::fcntl(readEnd.fd, F_SETFL, ::fcntl(readEnd.fd, F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool setupOk = true;
    setupOk = setupOk && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    setupOk = setupOk && posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 1) == 0;
    setupOk = setupOk && posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, 2) == 0;
    // Nothing of the parent beyond the three standard descriptors reaches the child, even
    // descriptors that other code opened without close-on-exec.
    setupOk = setupOk && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;

    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    setupOk = setupOk && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                             POSIX_SPAWN_SETSIGDEF) == 0;
    setupOk = setupOk && posix_spawnattr_setpgroup(&attr, 0) == 0;
    setupOk = setupOk && posix_spawnattr_setsigmask(&attr, &noSignals) == 0;
    setupOk = setupOk && posix_spawnattr_setsigdefault(&attr, &defaults) == 0;

    Child child;
    int spawnError = EINVAL;
    if (setupOk) {
        spawnError = posix_spawnp(&child.pid, args[0], &actions, &attr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    writeEnd.reset();  // only the child holds the write end now
    if (!setupOk || spawnError != 0) {
        child.pid = -1;
        return false;
    }

    const auto start = Clock::now();
    child.pidfd.fd = openPidFd(child.pid);

    LineSplitter lines(onLine);
    char buffer[kReadChunk];
    bool pipeOpen = true;
    bool stopped = false;

    // Reads what is waiting now; false when the pipe reached its end or failed.
    auto readOnce = [&](ssize_t& got) {
        for (;;) {
            got = ::read(readEnd.fd, buffer, sizeof buffer);
            if (got > 0) {
                lines.feed(buffer, static_cast<std::size_t>(got));
                return true;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
    };

    for (;;) {
        int waitMs = kPollPeriodMs;
        if (timeoutMs > 0) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            waitMs = static_cast<int>(std::clamp<long long>(timeoutMs - elapsed + 1, 0, kPollPeriodMs));
        }
        pollfd p[2];
        nfds_t n = 0;
        if (pipeOpen) p[n++] = pollfd{readEnd.fd, POLLIN, 0};
        if (child.pidfd.fd >= 0) p[n++] = pollfd{child.pidfd.fd, POLLIN, 0};
        const int ready = ::poll(n ? p : nullptr, n, waitMs);
        if (ready > 0 && pipeOpen && p[0].revents != 0) {
            ssize_t got = 0;
            if (!readOnce(got)) pipeOpen = false;
        }

        // Every round, output or not, looks at the child, the time-out and the cancel flag.
        if (child.poll()) {
            std::size_t drained = 0;
            while (pipeOpen && drained < kDrainLimit) {
                ssize_t got = 0;
                if (!readOnce(got)) break;
                if (got <= 0) break;  // nothing more waiting
                drained += static_cast<std::size_t>(got);
            }
            break;
        }
        if (timeoutMs > 0 && Clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            child.stop();
            stopped = true;
            break;
        }
        if (cancel && cancel->load(std::memory_order_acquire)) {
            child.stop();
            stopped = true;
            break;
        }
    }

    lines.finish();

    if (stopped) {
        exitCode = -1;
    } else {
        exitCode = child.queryFailed ? 1 : exitCodeFromStatus(child.status);
    }
    if (!child.reaped) child.pid = -1;  // a child that would not die is left behind
    return true;
}

std::string findProgramOnPath(std::string_view name) {
    auto executable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return executable(path) ? path : std::string{};
    }
    const char* env = std::getenv("PATH");
    const std::string_view list =
        env ? std::string_view(env) : std::string_view("/usr/local/bin:/usr/bin:/bin");
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find(':', pos);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view dir = list.substr(pos, end - pos);
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (executable(candidate)) return candidate;
        }
        pos = end + 1;
    }
    return {};
}

}  // namespace tavro
