// A small program the child-process runner tests start. The first argument picks what it
// does; everything it prints goes to standard output unbuffered, so timing is predictable.
//   echo ARGS...       prints each following argument as hex, one per line
//   print TEXT CODE    writes TEXT (escapes \n \r \\ \xHH decoded) and exits with CODE
//   wait MS            stays silent for MS milliseconds, exits 0
//   silent             starts a grandchild, prints "grandchild <pid>", then sleeps 60 s
//   flood              starts a grandchild, prints "grandchild <pid>", then prints forever
//   orphan             starts a grandchild that keeps the output open 5 s, prints "done", exits 3
//   fds                prints the number of every open descriptor, one per line
//   stdin              prints "eof devnull" when standard input is /dev/null at its end
//   bigline BYTES      writes BYTES "x" without a line break, then "\nend"
//   signal             ends itself with SIGTERM
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void writeAll(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(1, s.data() + done, s.size() - done);
        if (n <= 0) std::_Exit(90);
        done += static_cast<std::size_t>(n);
    }
}

std::string decode(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                const char hex[3] = {p[1], p[1] ? p[2] : '\0', '\0'};
                out += static_cast<char>(std::strtol(hex, nullptr, 16));
                p += 2;
                break;
            }
            default: out += *p; break;
        }
    }
    return out;
}

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void startGrandchild(long sleepForMs) {
    const pid_t pid = ::fork();
    if (pid < 0) std::_Exit(91);
    if (pid == 0) {
        sleepMs(sleepForMs);
        std::_Exit(0);
    }
    writeAll("grandchild " + std::to_string(pid) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    if (mode == "echo") {
        static const char digits[] = "0123456789abcdef";
        for (int i = 2; i < argc; ++i) {
            std::string line;
            for (const char* p = argv[i]; *p; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                line += digits[c >> 4];
                line += digits[c & 15];
            }
            writeAll(line + "\n");
        }
        return 0;
    }
    if (mode == "print" && argc >= 4) {
        writeAll(decode(argv[2]));
        return std::atoi(argv[3]);
    }
    if (mode == "wait" && argc >= 3) {
        sleepMs(std::atol(argv[2]));
        return 0;
    }
    if (mode == "silent") {
        startGrandchild(60000);
        sleepMs(60000);
        return 0;
    }
    if (mode == "flood") {
        startGrandchild(60000);
        // Large writes keep the pipe full, so the reader never finds it empty.
        std::string block;
        while (block.size() < 65536) block += std::string(199, 'z') + "\n";
        for (;;) writeAll(block);
    }
    if (mode == "orphan") {
        startGrandchild(5000);
        writeAll("done\n");
        return 3;
    }
    if (mode == "fds") {
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) return 92;
        const int own = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            if (std::atoi(e->d_name) == own) continue;
            writeAll(std::string(e->d_name) + "\n");
        }
        ::closedir(dir);
        return 0;
    }
    if (mode == "stdin") {
        struct stat in {};
        struct stat null {};
        char c;
        const bool eof = ::read(0, &c, 1) == 0;
        const bool devnull = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
                             in.st_rdev == null.st_rdev;
        writeAll(std::string(eof ? "eof" : "data") + " " + (devnull ? "devnull" : "other") + "\n");
        return 0;
    }
    if (mode == "bigline" && argc >= 3) {
        writeAll(std::string(static_cast<std::size_t>(std::atol(argv[2])), 'x'));
        writeAll("\nend");
        return 0;
    }
    if (mode == "signal") {
        ::raise(SIGTERM);
        sleepMs(5000);
        return 0;
    }
    return 64;
}
