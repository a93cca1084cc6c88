// The AI worker protocol: one run of the Python worker per piece of AI work. The program
// writes a request file, starts "env/bin/python -I voice_worker.py <command> <request>",
// reads the worker's JSON event lines while it runs and judges the run by those events and
// the exit code. runWorker runs on the calling job's thread and blocks until the worker has
// ended; two runs may overlap on different threads. Never throws for anything the worker
// prints or does.
#pragma once

#include "foundation/process.h"
#include "voice/engine_paths.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro::voice {

// One event line of the worker, parsed.
struct WorkerEvent {
    std::string event;    // the line's "event"
    std::string stage;    // "stage" when it is a string
    std::string message;  // "message" when it is a string
    double value = 0.0;   // "value" when it is a number, clamped to 0..1
    nlohmann::json raw;   // the whole object, "event" included
};

// The outcome of one run.
struct WorkerResult {
    bool ok = false;
    bool cancelled = false;  // a cancel flag made the runner stop the worker
    nlohmann::json result;   // last "result" event without its "event" key; null when none came
    std::string error;       // Spanish text for the user
    std::string log;         // last kLogLines plain output lines, oldest first, each ending in "\n"
};

using WorkerEventFn = std::function<void(const WorkerEvent&)>;

// Non-event lines kept for the log.
inline constexpr std::size_t kLogLines = 12;

// The texts of the outcome rules.
inline constexpr const char* kErrNotStarted =
    "No se pudo iniciar el motor de voz (falta el entorno de Python: reinstalalo).";
inline constexpr const char* kErrStopped =
    "El motor de voz se detuvo (tiempo agotado o cerrado a la fuerza).";
inline constexpr const char* kErrCancelled = "Cancelado";
inline constexpr const char* kErrWorkerGeneric = "Error en el motor de voz";

// True when the line is an event line: it starts with "{" (no leading blanks), the whole
// line is one JSON object (only white space may follow) and its "event" is a string. Then
// every field of `event` is reset and filled; otherwise `event` is left untouched.
bool parseWorkerEvent(const std::string& line, WorkerEvent& event);

// The request as written to its file: compact, keys in ascending byte order, non-ASCII
// text as it is. Bytes that are not UTF-8 (a path the system stores as raw bytes) are
// written as U+FFFD instead of raising.
std::string dumpRequest(const nlohmann::json& request);

// "El motor de voz termino con el codigo <code>."
std::string exitCodeText(int32_t code);

// Runs one child through `runner`, stopping it at the runner's next poll when either flag
// is set (both may be null). With only one flag, that flag is handed to the runner as it
// is; with two, a private flag that follows both within a few milliseconds.
bool runWatched(const ProcessRunner& runner, const std::vector<std::string>& argv,
                const ProcessLineFn& onLine, const std::atomic<bool>* cancel,
                const std::atomic<bool>* jobCancel, int32_t& exitCode, int32_t timeoutMs);

// One run of the worker. `runner` must not be empty. `onEvent` (may be empty) receives
// every event except "result" and "error", on this thread, while the worker runs.
// `cancel` is the flag a window shares with the job; `jobCancel` the job's own flag: the
// worker is stopped within one poll of the runner when either is set. A time-out of 0 or
// less means none. The request file exists only while the call lasts.
WorkerResult runWorker(const Paths& paths, const ProcessRunner& runner, const std::string& command,
                       const nlohmann::json& request, const WorkerEventFn& onEvent,
                       const std::atomic<bool>* cancel, int32_t timeoutMs,
                       const std::atomic<bool>* jobCancel = nullptr);

}  // namespace tavro::voice
