// What the benchmark programs share to make their inputs: the reference tools (sox, flac, lame)
// run without their output, and a scratch folder of the process. Used from the benchmark's
// main thread while it sets up, outside the timed loops.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace tavro::bench {

// Runs a program (looked up on PATH) with standard output and error sent to /dev/null; its exit
// code, -1 when it could not be started or did not exit.
inline int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder "<name>-<process id>" under `base` (the temporary folder unless given), created.
inline std::filesystem::path scratchDir(
    const std::string& name, const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    const std::filesystem::path dir = base / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// A scratch folder (see scratchDir) removed with everything in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name,
                           const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : path_(scratchDir(name, base)) {}
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tavro::bench
