// Temporary folders and external-tool runner for tests.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

// Handed to posix_spawnp in runCommand, so a tool inherits the variables as they stand at the
// call, including the temporary HOME and whatever an EnvVar holds in force.
extern char** environ;

namespace tavro::test {

namespace {
std::filesystem::path& rootDir() {
    // Empty until setTempRoot runs; tempHome and makeTempDir would then give paths relative to the
    // working directory.
    static std::filesystem::path root;
    return root;
}
}  // namespace

void setTempRoot(const std::filesystem::path& root) { rootDir() = root; }

std::filesystem::path tempHome() { return rootDir() / "home"; }

std::filesystem::path makeTempDir(std::string_view tag) {
    // One counter serves every tag and is atomic, so no two calls share a name, even from
    // different threads: "pulse-0", then "render-1".
    static std::atomic<int> counter{0};
    std::filesystem::path p = rootDir() / "tmp" / (std::string(tag) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

int runCommand(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return -1;
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of spawned programs; the copies that dup2 puts on 1 and 2
    // do not carry the flag, so the tool still writes to the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must go before the read loop, or read would never report the end of
    // the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        // The pipe is drained even when output is null, since a tool that fills it would block and
        // never exit.
        if (n > 0) {
            if (output) output->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A tool ended by a signal has no exit code and gives -1, the same as one that never started.
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        return code;
    }
    return -1;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::filesystem::path& path, const std::string& text, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // permissions change or the caller opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

void LeftoverFiles::plant() const {
    for (const std::filesystem::path& f : stale)
        if (!std::filesystem::exists(f)) writeFile(f, "{\"cortado");
    for (const std::filesystem::path& f : foreign) writeFile(f, "ajeno");
}

void LeftoverFiles::expectCleaned(const std::string& log) const {
    for (const std::filesystem::path& f : stale) {
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
        // The newline after the path makes the match exact: a log line for "a.tmp2" does not count
        // for "a.tmp".
        EXPECT_NE(log.find("[temporales] eliminado el temporal de una escritura interrumpida: " + f.string() + "\n"),
                  std::string::npos)
            << f << " in the log:\n"
            << log;
    }
    for (const std::filesystem::path& f : foreign) EXPECT_EQ(slurp(f), "ajeno") << f;
}

bool haveTool(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path p = std::filesystem::path(std::string(dir)) / std::string(name);
            if (access(p.c_str(), X_OK) == 0) return true;
        }
        // The last entry has no colon; without this break, npos + 1 wraps to 0, nothing is removed
        // and the loop never ends.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace tavro::test
