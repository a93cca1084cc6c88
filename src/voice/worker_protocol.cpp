// Worker runs: request file, command line, event lines and the outcome rules. Runs on the
// calling job's thread; a run keeps no state beyond its own request file.
#include "voice/worker_protocol.h"

#include "foundation/files.h"
#include "foundation/ids.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavro::voice {

namespace fs = std::filesystem;

// The fields are collected in a local event and moved to the caller at the end, which is what
// leaves `event` untouched on each false return. Optional fields of the wrong type keep their
// defaults instead of failing the line.
bool parseWorkerEvent(const std::string& line, WorkerEvent& event) {
    // This cheap test spares ordinary output a JSON parse.
    if (line.empty() || line.front() != '{') return false;
    // The false argument turns off exceptions: bad JSON yields a discarded value, which is not an
    // object.
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object()) return false;  // also a parse failure (discarded value)
    const auto name = parsed.find("event");
    if (name == parsed.end() || !name->is_string()) return false;

    WorkerEvent out;
    out.event = name->get<std::string>();
    if (const auto it = parsed.find("stage"); it != parsed.end() && it->is_string()) {
        out.stage = it->get<std::string>();
    }
    if (const auto it = parsed.find("message"); it != parsed.end() && it->is_string()) {
        out.message = it->get<std::string>();
    }
    if (const auto it = parsed.find("value"); it != parsed.end() && it->is_number()) {
        // A value of 1.7 arrives as 1.0 and -0.2 as 0.0.
        out.value = std::clamp(it->get<double>(), 0.0, 1.0);
    }
    // The move comes last because the lookups above still read from `parsed`.
    out.raw = std::move(parsed);
    event = std::move(out);
    return true;
}

std::string dumpRequest(const nlohmann::json& request) {
    // -1 selects the compact form and false leaves non-ASCII text unescaped. The library's default
    // error handler would throw on invalid UTF-8.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string exitCodeText(int32_t code) {
    return "El motor de voz termino con el codigo " + std::to_string(code) + ".";
}

bool runWatched(const ProcessRunner& runner, const std::vector<std::string>& argv,
                const ProcessLineFn& onLine, const std::atomic<bool>* cancel,
                const std::atomic<bool>* jobCancel, int32_t& exitCode, int32_t timeoutMs) {
    // This line also covers both flags being null, as `cancel` is then passed on as null.
    if (!jobCancel) return runner(argv, onLine, cancel, exitCode, timeoutMs);
    if (!cancel) return runner(argv, onLine, jobCancel, exitCode, timeoutMs);

    // The runner polls one flag; this one follows both.
    std::atomic<bool> either{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    // The watcher checks both flags about every 2 ms and ends after the first one it sees set, or
    // once `done` is true. `either` is never cleared, so a cancel stays in force for the rest of
    // the run.
    std::thread watcher([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (cancel->load(std::memory_order_acquire) || jobCancel->load(std::memory_order_acquire)) {
                either.store(true, std::memory_order_release);
                return;
            }
            wake.wait_for(lock, std::chrono::milliseconds(2));
        }
    });
    // The destructor ends the watcher on every way out, including an exception from the runner;
    // destroying a std::thread that is still joinable would terminate the program. It is declared
    // last, so it runs while the mutex, the condition variable and the flags are still alive.
    struct Join {
        std::mutex& mutex;
        std::condition_variable& wake;
        bool& done;
        std::thread& watcher;
        ~Join() {
            {
                // The lock has to be released before join, because the watcher needs the mutex to
                // wake from its wait and see `done`.
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            wake.notify_one();
            watcher.join();
        }
    } join{mutex, wake, done, watcher};
    return runner(argv, onLine, &either, exitCode, timeoutMs);
}

namespace {

// A null flag reads as not set.
bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_acquire); }

}  // namespace

WorkerResult runWorker(const Paths& paths, const ProcessRunner& runner, const std::string& command,
                       const nlohmann::json& request, const WorkerEventFn& onEvent,
                       const std::atomic<bool>* cancel, int32_t timeoutMs,
                       const std::atomic<bool>* jobCancel) {
    WorkerResult out;

    std::error_code ec;
    // The error is ignored here: if the folder is really unusable, writing the request below fails
    // and reports it.
    fs::create_directories(paths.tmp, ec);

    // A new id in each name keeps overlapping runs from sharing a request file.
    const fs::path requestPath = paths.tmp / ("peticion_" + newId() + ".json");
    std::string writeError;
    if (!writeFileAtomic(requestPath, dumpRequest(request), writeError)) {
        out.error = "No se pudo escribir la peticion: " + writeError;
        return out;
    }

    // Python's -I runs it isolated, ignoring PYTHON* variables and the user's site-packages.
    const std::vector<std::string> argv = {pathText(envPython(paths)), "-I", pathText(paths.worker), command,
                                           pathText(requestPath)};

    std::deque<std::string> kept;
    bool gotResult = false;
    // Runs for each output line. Event lines return early and so stay out of the log; a later
    // "result" or "error" replaces an earlier one of its kind.
    auto onLine = [&](const std::string& line) {
        WorkerEvent event;
        if (parseWorkerEvent(line, event)) {
            if (event.event == "result") {
                event.raw.erase("event");
                out.result = std::move(event.raw);
                gotResult = true;
            } else if (event.event == "error") {
                out.error = event.message.empty() ? std::string(kErrWorkerGeneric) : event.message;
            } else if (onEvent) {
                onEvent(event);
            }
            return;
        }
        if (line.empty()) return;
        kept.push_back(line);
        // Dropping the oldest line once there are more than kLogLines bounds memory however much
        // the worker prints.
        if (kept.size() > kLogLines) kept.pop_front();
    };

    // -1 is also the code the rules below read as a worker that was stopped.
    int32_t exitCode = -1;
    bool started = false;
    try {
        started = runWatched(runner, argv, onLine, cancel, jobCancel, exitCode, timeoutMs);
    } catch (...) {
        // A callback of the caller threw: the runner has stopped the child; the request
        // file still goes.
        fs::remove(requestPath, ec);
        throw;
    }
    fs::remove(requestPath, ec);

    for (const std::string& line : kept) {
        out.log += line;
        out.log += '\n';
    }

    // The order of these branches sets the priority. A stopped worker with a flag set reports the
    // cancel even if it had sent an error. Success needs both exit code 0 and a result: a result
    // followed by code 3 is a failure, with the worker's error text if there was one, else "codigo
    // 3".
    if (!started) {
        out.error = kErrNotStarted;
    } else if (exitCode == -1 && (isSet(cancel) || isSet(jobCancel))) {
        // Only a worker the runner stopped counts as cancelled; one that had already ended
        // on its own keeps its outcome.
        out.cancelled = true;
        out.error = kErrCancelled;
    } else if (exitCode == 0 && gotResult) {
        out.ok = true;
    } else if (exitCode == 0 && out.error.empty()) {
        // The worker ended normally but sent neither a result nor an error, so the text names code
        // 0.
        out.error = exitCodeText(0);
    } else if (!out.error.empty()) {
        // The worker's own message stays.
    } else if (exitCode == -1) {
        out.error = kErrStopped;
    } else {
        out.error = exitCodeText(exitCode);
    }
    return out;
}

}  // namespace tavro::voice
