// An Xvfb screen of a bench's own: the server started with -displayfd (it picks a free display
// number and reports it once it accepts clients), DISPLAY set to it, and the server stopped
// when the object goes. Bench thread only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavro::bench {

class XvfbScreen {
public:
    XvfbScreen() = default;
    XvfbScreen(const XvfbScreen&) = delete;
    XvfbScreen& operator=(const XvfbScreen&) = delete;
    ~XvfbScreen() { stop(); }

    // A server with one screen of w x h x 24, DISPLAY pointing at it; false when it did not
    // report a display within 10 s.
    bool start(int w, int h) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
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
    // The display the process has, or one of w x h started when DISPLAY is unset.
    bool ensure(int w, int h) {
        const char* d = std::getenv("DISPLAY");
        if (d && *d) return true;
        return start(w, h);
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace tavro::bench
