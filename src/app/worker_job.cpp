// The AI worker's job-thread helpers (see worker_job.h). Job threads only.
#include "app/worker_job.h"

#include "export/wav_writer.h"
#include "voice/worker_protocol.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

namespace tavro {

// Blocks in voice::runWorker and turns its outcome into a bool: success fills only `result`,
// failure fills only `error`. While it runs, onEvent passes progress to the job and, if there is
// one, to the shared VoiceProgress. `progress` and `cancel` may both be null.
bool runWorkerJob(Job& job, const WorkerCall& call, const nlohmann::json& request, nlohmann::json& result,
                  std::string& error) {
    const std::shared_ptr<VoiceProgress> progress = call.progress;
    const std::shared_ptr<std::atomic<bool>> cancel = call.cancel;
    const double share = call.share;
    const bool showDetail = call.showDetail;
    auto onEvent = [&job, progress, cancel, share, showDetail](const voice::WorkerEvent& e) {
        if (e.event != "progress") return;
        // The call covers only its share of the whole job: with share 0.5, a worker value of 0.4
        // shows as 0.2.
        const double f = share * e.value;
        if (progress) {
            // One lock spans the title, detail and fraction, so a reader holding the same mutex
            // never sees a mix of two events.
            std::lock_guard<std::mutex> lock(progress->mutex);
            progress->title = e.stage;
            if (showDetail) progress->detail = e.message;
            progress->fraction = f;
        }
        job.progress = f;
        // The job's cancel request reaches the flag given to runWorker only here, so it is passed
        // on when a progress event arrives.
        if (job.cancel && cancel) cancel->store(true);
    };
    voice::WorkerResult r =
        voice::runWorker(call.paths, call.runner, call.command, request, onEvent, cancel.get(), call.timeoutMs);
    if (!r.ok) {
        // A cancelled run is no failure to diagnose, so its output stays out of the log.
        if (!r.cancelled) logWorkerOutput(call.command, r.log);
        error = r.cancelled ? std::string(voice::kErrCancelled) : r.error;
        return false;
    }
    result = std::move(r.result);
    return true;
}

void logWorkerOutput(const std::string& command, const std::string& log) {
    std::string lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        // The worker indents its plain lines so they never read as events.
        std::size_t first = log.find_first_not_of(' ', start);
        // Blank lines are dropped: in "  ab\n\ncd" the first line has first 2 and end 4, giving
        // "ab"; the second has first 5 and end 5, so it is skipped.
        if (first < end) lines += "[motor de voz] " + command + ": " + log.substr(first, end - first) + "\n";
        start = end + 1;
    }
    if (lines.empty()) return;
    // One write, so lines of jobs running at once do not interleave.
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
}

double resultNumber(const nlohmann::json& result, const char* key, double fallback) {
    if (!result.is_object()) return fallback;
    const auto it = result.find(key);
    // A missing key, a null or a number written as a string all yield the fallback; integers
    // convert to double.
    return it != result.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string resultText(const nlohmann::json& result, const char* key, const std::string& fallback) {
    if (!result.is_object()) return fallback;
    const auto it = result.find(key);
    return it != result.end() && it->is_string() ? it->get<std::string>() : fallback;
}

void setProgressTitle(const std::shared_ptr<VoiceProgress>& progress, const std::string& title) {
    if (!progress) return;
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress->title = title;
    // Clears the previous step's message so it does not stand under the new title; the fraction
    // stays as it was.
    progress->detail.clear();
}

bool writeClipWav(const AudioBuffer& source, int64_t first, int64_t frames, uint32_t fallbackRate,
                  const std::filesystem::path& path, std::string& error) {
    AudioBuffer input;
    input.allocate(static_cast<int>(source.channels.size()), static_cast<uint64_t>(frames),
                   source.sampleRate > 0 ? source.sampleRate : fallbackRate);
    // Precondition: first to first + frames lies within every source channel, as nothing is
    // clamped here.
    for (size_t c = 0; c < source.channels.size(); ++c)
        std::copy_n(source.channels[c].begin() + first, frames, input.channels[c].begin());
    std::error_code mk;
    std::filesystem::create_directories(path.parent_path(), mk);
    WavOptions options;
    options.format = WavFormat::Float32;
    options.dither = true;
    options.seed = kDefaultDitherSeed;
    std::string werr;
    if (!writeWav(path, input, options, werr)) {
        error = "No se pudo preparar el audio: " + werr;
        return false;
    }
    return true;
}

// An empty return means success, so `what` must not be empty: for an exception not derived from
// std::exception it is the whole message.
std::string runGuarded(const std::string& what, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return what + ": " + e.what();
    } catch (...) {
        return what;
    }
    return {};
}

}  // namespace tavro
