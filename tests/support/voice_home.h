// A HOME of the test's own for the Voice Lab window tests: the voice engine's folder lives
// under it (XDG_DATA_HOME is unset meanwhile) beside a program folder "programa" whose
// "ai_worker" holds a stand-in worker script. The old variables come back at leave().
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/user_folders.h"
#include "support/test_support.h"
#include "voice/engine_paths.h"

namespace tavro::test {

class VoiceHome {
public:
    // The HOME `tag` and the program folder, its worker a copy of `worker`.
    void enter(const std::string& tag, const std::filesystem::path& worker) {
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        home = makeTempDir(tag);
        setenv("HOME", home.c_str(), 1);
        if (const char* d = std::getenv("XDG_DATA_HOME")) oldData_ = d;
        unsetenv("XDG_DATA_HOME");
        program = home / "programa";
        std::filesystem::create_directories(program / "ai_worker");
        std::filesystem::copy_file(worker, program / "ai_worker" / "voice_worker.py");
        // The shipped worker's modules travel with it.
        const std::filesystem::path modules = worker.parent_path() / "tavro_worker";
        if (std::filesystem::is_directory(modules))
            std::filesystem::copy(modules, program / "ai_worker" / "tavro_worker",
                                  std::filesystem::copy_options::recursive);
        writeFile(program / "ai_worker" / "requirements.txt", "torch==2.9.0\n");
    }
    void leave() {
        setenv("HOME", oldHome_.c_str(), 1);
        if (!oldData_.empty()) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    }
    // The engine as an install leaves it: Debian's Python, PyTorch 2.9.0 on the CPU, and (with
    // `baseModels`) stand-in files of the base models.
    void installEngine(bool baseModels = true) const {
        const voice::Paths p = voice::makePaths(voiceEngineDir(), program);
        writeFile(voice::envPython(p), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", true);
        writeFile(voice::engineInfoPath(p),
                  voice::engineInfoText("cpu", "3.12.1", "2.9.0", "torch==2.9.0\n", "2027-01-01T00:00:00"));
        if (baseModels)
            for (const char* name : voice::kBaseModelFiles) writeFile(p.base / name, "modelo base");
    }

    std::filesystem::path home, program;

private:
    std::string oldHome_, oldData_;
};

}  // namespace tavro::test
