// Where the local AI engine lives (engine root, virtual environment, base models, request
// files, separation model, status file) and how the program tells whether it is installed
// and current. Reads files only; cheap enough for the UI thread, callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::voice {

// The engine's paths, built once per run and copied into every job that needs them.
struct Paths {
    std::filesystem::path root;          // engine root ("VoiceEngine" in the per-user data folder)
    std::filesystem::path env;           // root/env: the virtual environment
    std::filesystem::path base;          // root/base: base models the worker downloads
    std::filesystem::path tmp;           // root/tmp: request files of running worker calls
    std::filesystem::path worker;        // <program>/ai_worker/voice_worker.py
    std::filesystem::path requirements;  // <program>/ai_worker/requirements.txt
};

// What the Voice Lab shows about the engine.
struct EngineStatus {
    bool installed = false;  // interpreter present and "engine.json" holds an object
    bool outdated = false;   // installed with another "requirements.txt" than the current one
    std::string torch;
    std::string device;
    std::string python;
    // Of an installed engine, the base models (kBaseModelFiles) not in `base`, in that order.
    std::vector<std::string> missingBase;
};

// The base models every conversion and training reads, as the worker names them in `base`.
inline constexpr const char* kBaseModelFiles[] = {"hubert_base.pt", "rmvpe.pt"};

// The stem-separation model's file name and exact size.
inline constexpr const char* kStemsModelFile = "htdemucs_955717e8-8726e21a.th";
inline constexpr std::uintmax_t kStemsModelBytes = 84141911;

// The version recorded in "engine.json".
inline constexpr const char* kEngineVersion = "0.5.0";

Paths makePaths(const std::filesystem::path& root, const std::filesystem::path& programDir);

// env/bin/python: the engine counts as present only when this exists.
std::filesystem::path envPython(const Paths& paths);
// root/engine.json
std::filesystem::path engineInfoPath(const Paths& paths);
// root/stems: handed to the worker as "model_dir" of a separation.
std::filesystem::path stemsDir(const Paths& paths);

// Never starts a process; a damaged status file reads as not installed. Of an installed
// engine it also lists the base models that are not regular files in `base`. A requirements list
// that is not UTF-8 is compared in the form engineInfoText records it.
EngineStatus readEngineStatus(const Paths& paths);

// The text of "engine.json" for a finished installation: the worker's answers, the
// requirements list it was installed with, the time and kEngineVersion. Bytes that are not
// UTF-8 are recorded as U+FFFD. Never throws.
std::string engineInfoText(const std::string& device, const std::string& python, const std::string& torch,
                           const std::string& requirements, const std::string& installedAt);

// True when the separation model is a regular file of exactly kStemsModelBytes bytes.
bool stemsModelPresent(const Paths& paths);

// Deletes the engine folder and everything in it. Refuses (nothing touched) unless the
// folder's last component is exactly "VoiceEngine" or "voice-engine". A missing folder
// counts as deleted.
bool removeEngineFolder(const std::filesystem::path& folder, std::string& error);

// The whole file, or an empty text when it cannot be read.
std::string readTextFile(const std::filesystem::path& path);

// A path as the UTF-8 text the worker receives. On this system paths are byte strings;
// the bytes are passed as they are (a request dump never throws on them, see
// dumpRequest).
std::string pathText(const std::filesystem::path& path);

}  // namespace tavro::voice
