// The program binary of the build (tavro_studio) as a child process of a test, under a HOME of
// the test's and with no sound server, and the search of the X server's window tree for its
// window. For the tests that start the real program; they run it from the test's thread.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace tavro::test {

namespace detail {
// A window can go away between the listing of its parent's children and the questions asked of
// it (a program creates and drops windows while it starts): such a BadWindow is no fault of the
// search, and Xlib's default handler would end the test process for it.
inline int ignoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace detail

// The first window under `w` (itself included, depth first) whose name `matches`; 0 when none.
// X errors raised by windows that vanish during the search are ignored.
inline Window findWindowIn(Display* d, Window w, const std::function<bool(const std::string&)>& matches);

inline Window findWindow(Display* d, Window w, const std::function<bool(const std::string&)>& matches) {
    XSync(d, False);
    const XErrorHandler old = XSetErrorHandler(detail::ignoreXError);
    const Window found = findWindowIn(d, w, matches);
    XSync(d, False);
    XSetErrorHandler(old);
    return found;
}

inline Window findWindowIn(Display* d, Window w, const std::function<bool(const std::string&)>& matches) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = matches(name);
        XFree(name);
        if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = findWindowIn(d, children[i], matches);
    if (children) XFree(children);
    return found;
}

// The program under `home`, its standard output and error in home/program.log. Killed with
// SIGKILL if it still runs when the object goes.
class ProgramProcess {
public:
    explicit ProgramProcess(std::filesystem::path home) : home_(std::move(home)) {}
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess() { kill9(); }

    std::filesystem::path config() const { return home_ / ".config" / "QUENDARIS" / "TavroStudioAI"; }
    std::string log() const { return slurp(home_ / "program.log"); }

    // Starts the program with `args`. Its environment is the test's without PULSE_*, HOME, XDG_*
    // and the variables `drop` refuses, then HOME, a PULSE_SERVER where nothing listens (unless
    // `extra` names a server), and `extra`.
    bool start(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& drop = {},
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (var.rfind("PULSE_", 0) == 0 || var.rfind("HOME=", 0) == 0 || var.rfind("XDG_", 0) == 0 ||
                (drop && drop(var)))
                continue;
            env.push_back(var);
        }
        env.push_back("HOME=" + home_.string());
        const bool ownServer = std::any_of(extra.begin(), extra.end(), [](const std::string& v) {
            return v.rfind("PULSE_SERVER=", 0) == 0;
        });
        if (!ownServer) env.push_back("PULSE_SERVER=unix:" + (home_ / "no-server").string());
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = std::string(TAVRO_BINARY_DIR) + "/tavro_studio";
        std::vector<std::string> argStrings = args;
        std::vector<char*> argv{program.data()};
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = (home_ / "program.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return rc == 0;
    }
    void kill9() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }

protected:
    std::filesystem::path home_;
    pid_t pid_ = -1;
};

}  // namespace tavro::test
