// libFuzzer entry for what the voice layer reads from files and processes it did not write in
// this run. The first byte picks the reader, the rest is its input:
//   0  "engine.json": installed exactly when the text holds an object; an installed status
//      written again by the installer's writer reads back the same, and current;
//   1  the requirements list: an installation recorded with it reads as current;
//   2  a separation answer: every stem read lies inside the output folder given;
//   3  the "--version" output of a Python interpreter: a version read is the one a plain
//      "Python <major>.<minor>" says.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice/engine_install.h"
#include "voice/engine_paths.h"
#include "voice/voice_requests.h"

namespace fs = std::filesystem;
using namespace tavro::voice;

namespace {

void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "engine_files_fuzz: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// A fresh private folder of this process (mkdtemp), removed at exit. The removal is registered
// once the folder's path is complete, so it runs before that path is destroyed.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string name = (fs::temp_directory_path() / "tavro-engine-files-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        const fs::path d = name;
        fs::create_directories(d / "VoiceEngine" / "env" / "bin");
        fs::create_directories(d / "prog" / "ai_worker");
        std::ofstream(d / "VoiceEngine" / "env" / "bin" / "python") << "";
        return d;
    }();
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ec;
                                     fs::remove_all(scratch(), ec);
                                 }),
                                 true);
    (void)cleanup;
    return dir;
}

Paths paths() { return makePaths(scratch() / "VoiceEngine", scratch() / "prog"); }

void put(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

const std::string kRequirements = "torch==2.5.1\nnumpy>=1.26\n";

void engineJson(const std::string& text) {
    const Paths p = paths();
    put(p.requirements, kRequirements);
    put(engineInfoPath(p), text);
    const EngineStatus s = readEngineStatus(p);
    const bool object = nlohmann::json::parse(text, nullptr, false).is_object();
    if (s.installed != object) fail("installed differs from holding an object");
    if (!s.installed) return;
    put(engineInfoPath(p), engineInfoText(s.device, s.python, s.torch, kRequirements, "2026-12-31T20:00:00"));
    const EngineStatus again = readEngineStatus(p);
    if (!again.installed || again.outdated || again.device != s.device || again.python != s.python ||
        again.torch != s.torch)
        fail("the rewritten status reads back differently");
}

void requirements(const std::string& text) {
    const Paths p = paths();
    put(p.requirements, text);
    put(engineInfoPath(p), engineInfoText("cpu", "3.12", "2.5.1", text, "2026-12-31T20:00:00"));
    const EngineStatus s = readEngineStatus(p);
    if (!s.installed || s.outdated) fail("an installation reads as outdated with its own list");
}

void separation(const std::string& text) {
    const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
    if (answer.is_discarded()) return;
    // A folder that does not exist: the answer's paths are judged by their text alone.
    const fs::path outDir = "/nonexistent-tavro-fuzz/stems";
    std::vector<StemOutput> stems;
    const bool ok = parseStemOutputs(answer, outDir, stems);
    // A refused answer may keep the stems read before the element that ended the reading.
    if (ok && stems.empty()) fail("an answer accepted without stems");
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(outDir, ec);
    for (const StemOutput& s : stems) {
        const fs::path rel = fs::weakly_canonical(fs::path(s.path), ec).lexically_relative(base);
        if (ec || rel.empty() || *rel.begin() == ".." || rel == ".")
            fail("a stem outside the folder", s.path);
    }
}

void pythonVersion(const std::string& text) {
    int major = -7, minor = -7;
    if (!parsePythonVersion(text, major, minor)) {
        if (major != -7 || minor != -7) fail("a refused version changed the numbers");
        return;
    }
    int a = -7, b = -7;
    const std::string plain = "Python " + std::to_string(major) + "." + std::to_string(minor);
    if (!parsePythonVersion(plain, a, b) || a != major || b != minor)
        fail("the version does not read back", plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: engineJson(rest); break;
        case 1: requirements(rest); break;
        case 2: separation(rest); break;
        default: pythonVersion(rest);
    }
    return 0;
}
