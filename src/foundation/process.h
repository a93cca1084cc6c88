// Child-process runner: starts another program with an argument vector (never through a
// shell), hands everything it prints to a callback line by line while it runs, and stops
// it on a time-out or a cancel request. Called on job threads; each call is independent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Called once per output line, in order, on the thread that runs the child.
using ProcessLineFn = std::function<void(const std::string& line)>;

// What subsystems that run children receive; every runner forwards to runProcess.
// Arguments: argument vector (program first), line callback, cancel flag (may be null),
// exit code (written), time-out in milliseconds (0 or less: none).
using ProcessRunner =
    std::function<bool(const std::vector<std::string>& argv, const ProcessLineFn& onLine,
                       const std::atomic<bool>* cancel, int32_t& exitCode, int32_t timeoutMs)>;

// Output without a line break is handed on as one line once this many bytes are pending.
inline constexpr std::size_t kProcessLineCap = std::size_t{1} << 20;

// Runs argv[0] (looked up on PATH when it has no slash) with the arguments exactly as given,
// standard input from /dev/null, standard output and error on one pipe, in a process group
// of its own. Blocks until the child ends or is stopped.
//
// Lines are split on LF with one trailing CR removed; a final piece without LF is delivered
// as it is. Returns false (exit code -1, no line delivered) when nothing could be started:
// empty argv, no callback, an argument holding a NUL byte, a program that cannot be found or
// executed. Otherwise true with the child's exit code (128 + signal number when a signal
// ended it), or -1 when the time-out passed or *cancel was set: then the whole process group
// is killed and the call returns within a few milliseconds (at most 5 s for a child that
// will not die), without waiting for children of the child that still hold the pipe.
bool runProcess(const std::vector<std::string>& argv, const ProcessLineFn& onLine,
                const std::atomic<bool>* cancel, int32_t& exitCode, int32_t timeoutMs);

// Full path of an executable regular file called `name` in one of the folders of PATH
// (a default of /usr/local/bin:/usr/bin:/bin when PATH is unset; empty entries are
// skipped), or empty when there is none. A name with a slash is returned as it is when it
// names an executable file.
std::string findProgramOnPath(std::string_view name);

}  // namespace tavro
