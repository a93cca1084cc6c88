// Helpers of the worker-layer tests.
#include "voice_test_util.h"

#include "support/test_support.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavro::voice::test {

namespace fs = std::filesystem;

// Missing parent folders are made first, because an output stream creates the file but not the
// folders above it. An existing file is emptied and rewritten.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void writeScript(const fs::path& path, const std::string& body) {
    writeText(path, body);
    // Replacing the mode gives exactly rwxr-x---, whatever the umask left. Without the execute
    // bits the script could not be started by its path.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

Engine makeEngine(const std::string& tag, const nlohmann::json& scenario, const std::string& workerSource,
                  bool withEnv) {
    Engine e;
    e.dir = tavro::test::makeTempDir(tag);
    const fs::path program = e.dir / "programa";
    e.paths = makePaths(e.dir / "VoiceEngine", program);
    fs::create_directories(e.paths.worker.parent_path());
    fs::copy_file(workerSource, e.paths.worker, fs::copy_options::overwrite_existing);
    // The worker's modules travel with it.
    const fs::path modules = fs::path(workerSource).parent_path() / "tavro_worker";
    if (fs::is_directory(modules))
        fs::copy(modules, e.paths.worker.parent_path() / "tavro_worker",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    writeText(e.paths.requirements, "torch==2.9.0\n");
    // Only a null scenario skips the file; an empty object is not null and is written as {}.
    if (!scenario.is_null()) writeText(e.paths.worker.parent_path() / "scenario.json", scenario.dump());
    if (withEnv) {
        // exec puts Python in the shell's place under the same pid, so a signal sent to the
        // started process reaches the interpreter. "$@" keeps arguments with blanks whole.
        writeScript(envPython(e.paths), std::string("#!/bin/sh\nexec ") + kSystemPython + " \"$@\"\n");
    }
    return e;
}

std::vector<nlohmann::json> recordedCalls(const Engine& engine) {
    std::vector<nlohmann::json> calls;
    std::ifstream in(engine.paths.worker.parent_path() / "calls.jsonl");
    std::string line;
    // If no call was recorded and the file does not exist, the first getline fails and the result
    // is empty. A malformed line throws out of parse.
    while (std::getline(in, line)) {
        if (!line.empty()) calls.push_back(nlohmann::json::parse(line));
    }
    return calls;
}

std::string fromHex(const std::string& hex) {
    std::string out;
    // Digits are taken in pairs and an odd last one is dropped: "c3b" gives the single byte 0xC3.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

ProcessRunner realRunner() {
    return [](const std::vector<std::string>& argv, const ProcessLineFn& onLine,
              const std::atomic<bool>* cancel, int32_t& exitCode,
              int32_t timeoutMs) { return runProcess(argv, onLine, cancel, exitCode, timeoutMs); };
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The order of the names is whatever the file system gives, so sort them before comparing a
    // list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

bool processGone(long pid, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name in parentheses may itself hold blanks or ')', so the last ')' is the one to
        // search for; the state letter stands two places after it, as in "12 (a) b) Z".
        const std::size_t close = content.rfind(')');
        if (close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tavro::voice::test
