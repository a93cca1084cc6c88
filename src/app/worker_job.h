// The job-thread side of the operations that hand audio to the AI worker (stem separation,
// voice conversion, and any later worker command of the same shape): a clip's region written
// as the worker's input file, one worker command run with its progress shown in the window's
// shared record and on the job's bar, and a job body's exceptions turned into the Spanish
// message its completion shows. Everything here runs on a job thread and touches only its
// arguments, the shared progress record (under its mutex) and the atomic flags.
//
// A typical job body:
//     WorkerCall call{paths, processRunner(), "separate", progress, cancel, 0.95};
//     const std::string thrown = runGuarded("Error inesperado en la separacion", [&] {
//         if (!writeClipWav(*source, first, frames, rate, input, error)) return;
//         ok = runWorkerJob(job, call, request, result, error);
//     });
#pragma once

#include "audio/audio_buffer.h"
#include "foundation/jobs.h"
#include "foundation/process.h"
#include "voice/engine_paths.h"
#include "voice/voice_lab_state.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tavro {

// One worker command and where its progress goes.
struct WorkerCall {
    voice::Paths paths;
    ProcessRunner runner;
    std::string command;                         // "separate", "convert", ...
    std::shared_ptr<VoiceProgress> progress;     // the window's record; may be null
    std::shared_ptr<std::atomic<bool>> cancel;   // the flag the worker run watches; may be null
    double share = 1.0;        // the part of the job's bar (0..1) the worker's progress fills
    bool showDetail = false;   // each event's message goes to the record's detail line too
    int32_t timeoutMs = 0;     // 0: no time limit
};

// Runs `call` with `request` and waits for the worker to end. Each "progress" event sets the
// record's title (and detail, when asked) and fraction and the job's bar, both scaled by
// `share`; a cancel asked of the job is passed on to `call.cancel` at the next event. On
// success `result` holds the worker's result; on failure `error` holds its Spanish message,
// voice::kErrCancelled when the run was cancelled.
bool runWorkerJob(Job& job, const WorkerCall& call, const nlohmann::json& request, nlohmann::json& result,
                  std::string& error);

// A failed run's own output lines (Python's texts, which the user's message leaves out) go to
// the program's log, one line "[motor de voz] <command>: <line>" each.
void logWorkerOutput(const std::string& command, const std::string& log);

// A member of the worker's result read leniently (its output is outside input): the number or
// text at `key`, `fallback` when the result is no object or the member is absent or of another type.
double resultNumber(const nlohmann::json& result, const char* key, double fallback);
std::string resultText(const nlohmann::json& result, const char* key, const std::string& fallback);

// Sets the record's title and clears its detail (the step after the worker, e.g. loading).
void setProgressTitle(const std::shared_ptr<VoiceProgress>& progress, const std::string& title);

// Writes frames [first, first + frames) of `source` to `path` as a 32-bit float WAV at the
// source's own rate (`fallbackRate` when it has none), creating the folder. false and
// "No se pudo preparar el audio: ..." in `error` when the file cannot be written.
bool writeClipWav(const AudioBuffer& source, int64_t first, int64_t frames, uint32_t fallbackRate,
                  const std::filesystem::path& path, std::string& error);

// Runs `body`; an exception it throws becomes "<what>: <its message>" ("<what>" alone for a
// throw that is no std::exception). Returns that text, empty when `body` returned.
std::string runGuarded(const std::string& what, const std::function<void()>& body);

// Removes a file when it goes out of scope (the worker's temporary input, whatever the outcome).
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    ~RemoveOnExit() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }

private:
    std::filesystem::path path_;
};

}  // namespace tavro
