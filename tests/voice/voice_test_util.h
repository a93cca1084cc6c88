// Helpers of the worker-layer tests: an engine folder whose interpreter is Debian's Python
// and whose worker is the stand-in, scripts written into a folder, and reading back what
// the stand-in recorded.
#pragma once

#include "foundation/process.h"
#include "support/test_support.h"
#include "voice/engine_paths.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::voice::test {

// The interpreter the worker tests run (it imports the Debian modules).
inline const char* kSystemPython = "/usr/bin/python3";

// Output of a snippet run by kSystemPython, without its final line feed; empty on failure.
inline std::string python(const std::string& code, int* exitCode = nullptr) {
    std::string out;
    const int rc = tavro::test::runCommand({kSystemPython, "-c", code}, &out);
    if (exitCode) *exitCode = rc;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A temporary program folder with ai_worker/voice_worker.py (a copy of `workerSource`, with
// its modules when they lie beside it) and ai_worker/requirements.txt, and an engine root "VoiceEngine" whose env/bin/python starts
// Debian's Python. `scenario` (may be empty) is written as scenario.json beside the worker.
struct Engine {
    std::filesystem::path dir;
    Paths paths;
};
Engine makeEngine(const std::string& tag, const nlohmann::json& scenario = nullptr,
                  const std::string& workerSource = TAVRO_STAND_IN_WORKER, bool withEnv = true);

// Writes an executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

// Writes text as it is.
void writeText(const std::filesystem::path& path, const std::string& text);

// The lines the stand-in appended to calls.jsonl, parsed.
std::vector<nlohmann::json> recordedCalls(const Engine& engine);

// The bytes of a hexadecimal text.
std::string fromHex(const std::string& hex);

// The landed runner.
ProcessRunner realRunner();

// The files left in a folder (names only); empty when it does not exist.
std::vector<std::string> filesIn(const std::filesystem::path& folder);

// True when the process is gone (or a zombie) within waitMs.
bool processGone(long pid, int waitMs = 1000);

}  // namespace tavro::voice::test
