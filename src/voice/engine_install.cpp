// Python search and engine installation, on a job thread.
#include "voice/engine_install.h"

#include "foundation/files.h"
#include "foundation/text.h"
#include "voice/worker_protocol.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <filesystem>
#include <system_error>

namespace tavro::voice {

namespace fs = std::filesystem;

namespace {

// The package installation and the base model download pass 0 in place of one of these limits.
constexpr int32_t kProbeTimeoutMs = 20000;
constexpr int32_t kVenvTimeoutMs = 600000;
constexpr int32_t kCheckTimeoutMs = 300000;

// A null flag counts as not set, so both cancel pointers of an installation are optional.
bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_acquire); }

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<std::vector<std::string>>& pythonCandidates() {
    // Names with an explicit version come first, so a usable 3.14 is taken before whatever plain
    // "python3" or "python" points to.
    static const std::vector<std::vector<std::string>> list = {
        {"python3.14"}, {"python3.13"}, {"python3.12"}, {"python3"}, {"python"}};
    return list;
}

namespace {

// A decimal integer at `p` after optional blanks, as formatted scanning's "%d" reads one, but a
// value beyond int is no number (instead of undefined behaviour). Moves `p` past it.
bool scanInt(const char*& p, const char* end, int& out) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) ++p;
    // The number is read from a separate pointer, so a failed read leaves `p` at the first
    // non-blank character and does not touch `out`.
    const char* start = p;
    if (start < end && *start == '+') {  // from_chars takes a '-' but no '+'
        ++start;
        // Without this test "+-5" would read as -5, because from_chars accepts the minus once the
        // plus is skipped.
        if (start < end && *start == '-') return false;
    }
    // Reading stops at the first character that is not a digit: "12.4" gives 12 and leaves `next`
    // on the dot. A value too large for int sets `ec` instead.
    const auto [next, ec] = std::from_chars(start, end, out);
    if (ec != std::errc()) return false;
    p = next;
    return true;
}

}  // namespace

// "Python 3.12.4" gives major 3 and minor 12, and the rest is ignored. Both outputs are written
// only after both numbers were read, so a false result leaves them as they were.
bool parsePythonVersion(const std::string& text, int& major, int& minor) {
    const std::size_t at = text.find("Python ");
    if (at == std::string::npos) return false;
    const char* p = text.data() + at + 7;
    const char* end = text.data() + text.size();
    int a = 0;
    int b = 0;
    // The end test must come before `*p`, since a text such as "Python 3" stops right after the
    // major number.
    if (!scanInt(p, end, a) || p == end || *p != '.') return false;
    ++p;
    if (!scanInt(p, end, b)) return false;
    major = a;
    minor = b;
    return true;
}

PythonFound findSystemPython(const ProcessRunner& runner) {
    PythonFound out;
    std::string wrongVersion;
    for (const auto& candidate : pythonCandidates()) {
        // The option goes into a copy, so `candidate` can later be stored without "--version" and
        // reused to start the interpreter.
        std::vector<std::string> argv = candidate;
        argv.push_back("--version");
        std::string output;
        int32_t exitCode = -1;
        const bool started = runner(
            argv, [&output](const std::string& line) { output += line + "\n"; }, nullptr, exitCode,
            kProbeTimeoutMs);
        int major = 0;
        int minor = 0;
        // A candidate that does not start, fails or prints no readable version is skipped without
        // a trace; only a readable but unsupported version reaches the final message.
        if (!started || exitCode != 0 || !parsePythonVersion(output, major, minor)) continue;
        if (major == 3 && (minor == 12 || minor == 13 || minor == 14)) {
            out.found = true;
            out.argv = candidate;
            out.version = "3." + std::to_string(minor);
            out.message.clear();
            return out;
        }
        // Only the first unsupported version is kept: if "python3" is 3.11 and "python" is 2.7,
        // the message names 3.11.
        if (wrongVersion.empty()) wrongVersion = std::to_string(major) + "." + std::to_string(minor);
    }
    out.found = false;
    out.message = wrongVersion.empty()
                      ? std::string("No se encontro Python en este equipo.")
                      : "Se encontro Python " + wrongVersion + ", pero hace falta 3.12, 3.13 o 3.14.";
    return out;
}

// Runs four steps in order, each needing the one before: the environment supplies the interpreter
// for the packages, and the worker is run only once they are installed. The status file is removed
// near the start and written last, so an interrupted run does not read as installed.
bool installEngine(const Paths& paths, const PythonFound& python, const ProcessRunner& runner,
                   const InstallProgress& progress, const std::atomic<bool>* cancel, std::string& error,
                   const std::atomic<bool>* jobCancel) {
    // Calling an empty std::function throws, so progress is optional only because of this test.
    auto report = [&](int step, const std::string& title, double fraction, const std::string& detail) {
        if (progress) progress(step, title, fraction, detail);
    };
    auto cancelled = [&] { return isSet(cancel) || isSet(jobCancel); };

    // This check and the next come before anything on disk is changed, so failing here leaves an
    // earlier installation and its status file as they were.
    if (!python.found) {
        error = python.message;
        return false;
    }
    std::error_code ec;
    if (!fs::exists(paths.worker, ec) || !fs::exists(paths.requirements, ec)) {
        error = "Faltan los archivos del motor (ai_worker) junto al programa.";
        return false;
    }

    fs::create_directories(paths.root, ec);
    // The old record must go before the environment is touched, because readEngineStatus takes an
    // interpreter plus a readable record as an installed engine.
    fs::remove(engineInfoPath(paths), ec);

    // The last non-empty line of the environment and package processes.
    std::string detail;

    // An environment left by an earlier attempt is reused, so a retry goes straight to the
    // packages. The link itself is tested, not its target.
    if (!fs::exists(fs::symlink_status(envPython(paths), ec))) {
        const std::string title = "Creando el entorno de Python aislado";
        report(1, title, 0.0, {});
        std::vector<std::string> argv = python.argv;
        argv.insert(argv.end(), {"-m", "venv", pathText(paths.env)});
        int32_t exitCode = -1;
        const bool started = runWatched(
            runner, argv,
            [&](const std::string& line) {
                // Blank lines do not replace the last useful one, which also ends the error
                // message if the process fails.
                if (!line.empty()) detail = line;
                report(1, title, 0.0, detail);
            },
            cancel, jobCancel, exitCode, kVenvTimeoutMs);
        // A zero exit code is not enough: the next step runs this interpreter, so it must exist.
        if (!started || exitCode != 0 || !fs::exists(fs::symlink_status(envPython(paths), ec))) {
            error =
                cancelled() ? std::string(kErrCancelled) : "No se pudo crear el entorno de Python. " + detail;
            return false;
        }
    }

    {
        const std::string title = "Instalando PyTorch y paquetes de audio (descarga grande)";
        report(2, title, 0.05, {});
        // Unbuffered, so that each line pip prints reaches the progress detail as it comes.
        const std::vector<std::string> argv = {pathText(envPython(paths)),
                                               "-u",
                                               "-m",
                                               "pip",
                                               "install",
                                               "--disable-pip-version-check",
                                               "--no-input",
                                               "--progress-bar",
                                               "off",
                                               "--only-binary=:all:",
                                               "-r",
                                               pathText(paths.requirements)};
        int32_t exitCode = -1;
        const bool started = runWatched(
            runner, argv,
            [&](const std::string& line) {
                if (!line.empty()) detail = line;
                report(2, title, 0.05, detail);
            },
            cancel, jobCancel, exitCode, 0);
        // A stopped process also looks like a failed one, so the flags are read to choose between
        // the cancel text and the failure text.
        if (!started || exitCode != 0) {
            error = cancelled() ? std::string(kErrCancelled) : "La instalacion de paquetes fallo. " + detail;
            return false;
        }
    }

    const nlohmann::json baseRequest = {{"base_dir", pathText(paths.base)}};
    {
        auto onEvent = [&](const WorkerEvent& event) {
            // Maps the worker's value into this step's share of the bar: 0 gives 0.60, 0.5 gives
            // 0.775 and 1 gives 0.95, just below the 0.97 of the check.
            if (event.event == "progress") report(3, event.stage, 0.6 + 0.35 * event.value, {});
        };
        const WorkerResult run =
            runWorker(paths, runner, "fetch-base", baseRequest, onEvent, cancel, 0, jobCancel);
        if (!run.ok) {
            error = run.cancelled ? std::string(kErrCancelled) : "Descarga de modelos base: " + run.error;
            return false;
        }
    }

    report(4, "Comprobando el motor", 0.97, {});
    const WorkerResult check =
        runWorker(paths, runner, "check", baseRequest, {}, cancel, kCheckTimeoutMs, jobCancel);
    if (!check.ok) {
        error = "El motor no responde: " + check.error;
        if (!check.log.empty()) error += "\n" + check.log;
        return false;
    }
    const nlohmann::json& answer = check.result;
    // Stays false unless the answer holds an object "base" whose "ready" is the boolean true; a
    // missing key, a 1 or the text "true" does not count.
    bool ready = false;
    if (answer.is_object()) {
        const auto base = answer.find("base");
        if (base != answer.end() && base->is_object()) {
            const auto r = base->find("ready");
            ready = r != base->end() && r->is_boolean() && r->get<bool>();
        }
    }
    if (!ready) {
        error = "Los modelos base no estan listos.";
        return false;
    }
    // A missing or non-text value becomes an empty string, so these descriptive fields cannot make
    // the installation fail.
    auto text = [&answer](const char* key) {
        const auto it = answer.find(key);
        return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    // Stores the whole requirements text, which readEngineStatus later compares with the current
    // file to detect an outdated engine.
    const std::string body = engineInfoText(text("device"), text("python"), text("torch"),
                                            readTextFile(paths.requirements), isoTimestamp());

    std::string writeError;
    if (!writeFileAtomic(engineInfoPath(paths), body, writeError)) {
        error = writeError;
        return false;
    }
    report(4, "Motor instalado", 1.0, {});
    return true;
}

}  // namespace tavro::voice
