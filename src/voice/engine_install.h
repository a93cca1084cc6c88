// Finding a usable system Python and installing the local AI engine: a private virtual
// environment with the pinned packages, the worker's base models and the status file.
// Both run on a job thread and start processes only through the runner they are given.
#pragma once

#include "foundation/process.h"
#include "voice/engine_paths.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tavro::voice {

// The result of the Python search.
struct PythonFound {
    bool found = false;
    std::vector<std::string> argv;  // the program that starts it, such as "python3.12"
    std::string version;            // "3.12" (no patch number)
    std::string message;            // Spanish explanation when not found
};

// Progress of an installation: step (1 environment, 2 packages, 3 base models, 4 check
// and finish), title, fraction 0..1 and a detail line. Called on the installing thread.
using InstallProgress =
    std::function<void(int step, const std::string& title, double fraction, const std::string& detail)>;

// The interpreters tried, in order, each with "--version".
const std::vector<std::vector<std::string>>& pythonCandidates();

// Reads "%d.%d" right after the first "Python " of the text; true when both were read.
bool parsePythonVersion(const std::string& text, int& major, int& minor);

// Tries the candidates in order (20 s each, no cancel); the first Python 3.12, 3.13 or
// 3.14 wins.
PythonFound findSystemPython(const ProcessRunner& runner);

// Installs the engine; true once "engine.json" is written. Every process and worker run
// gets `cancel` (the window's flag) and `jobCancel` (the job's own), either of which stops
// the running child at once. On failure `error` holds the Spanish reason ("Cancelado" for
// a cancelled install) and no "engine.json" is left.
bool installEngine(const Paths& paths, const PythonFound& python, const ProcessRunner& runner,
                   const InstallProgress& progress, const std::atomic<bool>* cancel, std::string& error,
                   const std::atomic<bool>* jobCancel = nullptr);

}  // namespace tavro::voice
