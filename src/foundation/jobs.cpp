// Job system and progress mirror. JobManager runs on the UI thread; each job's work runs on
// its own thread; a ProgressMirror runs its callback on a thread of its own.
#include "foundation/jobs.h"

#include "foundation/job_log.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

namespace tavro {

namespace {

bool gLogLines = false;

void runJob(Job& job, JobManager::Work& work) {
    JobManager::Completion completion;
    try {
        completion = work(job);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Trabajo \"%s\" fallo: %s\n", job.name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "Trabajo \"%s\" fallo: excepcion desconocida\n", job.name.c_str());
    }
    job.completion = std::move(completion);
    job.progress.store(1.0);
    job.done.store(true, std::memory_order_release);
}

}  // namespace

void setJobLogLines(bool on) { gLogLines = on; }
bool jobLogLines() { return gLogLines; }

JobManager::~JobManager() {
    // Completions run by waitAll may submit further jobs; wait for those as well, so no
    // thread outlives the manager.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (jobs.empty()) break;
            for (auto& job : jobs) job->cancel.store(true);
        }
        waitAll();
    }
}

std::int32_t JobManager::submit(std::string name, Work work) {
    auto owned = std::make_unique<Job>();
    owned->name = std::move(name);
    if (gLogLines) {
        std::fprintf(stdout, "[trabajo] %s\n", owned->name.c_str());
        std::fflush(stdout);
    }
    Job* job = owned.get();
    {
        std::lock_guard<std::mutex> lock(mutex);
        job->id = nextId++;
        jobs.push_back(std::move(owned));
    }
    try {
        job->thread = std::thread([job, work = std::move(work)]() mutable { runJob(*job, work); });
    } catch (const std::system_error& e) {
        // No thread could be started: end the job at once so poll still collects it.
        std::fprintf(stderr, "Trabajo \"%s\" no pudo empezar: %s\n", job->name.c_str(), e.what());
        job->progress.store(1.0);
        job->done.store(true, std::memory_order_release);
    }
    return job->id;
}

void JobManager::poll() { poll(std::chrono::steady_clock::duration::max()); }

void JobManager::poll(std::chrono::steady_clock::duration budget) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Job>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto keep = jobs.begin();
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if ((*it)->done.load(std::memory_order_acquire)) {
                finished.push_back(std::move(*it));
            } else {
                if (keep != it) *keep = std::move(*it);
                ++keep;
            }
        }
        jobs.erase(keep, jobs.end());
    }
    size_t ran = 0;
    for (; ran < finished.size(); ++ran) {
        if (ran > 0 && std::chrono::steady_clock::now() - start >= budget) break;
        Job& job = *finished[ran];
        if (job.thread.joinable()) job.thread.join();
        if (job.completion) job.completion();
        ++collected_;
        if (gLogLines) {
            std::fprintf(stdout, "[trabajo hecho] %s\n", job.name.c_str());
            std::fflush(stdout);
        }
    }
    if (ran == finished.size()) return;
    // Jobs are added (submit) and removed (poll) on this thread only, so the ones left over go
    // back to the front of the list in their order, before any job submitted since.
    std::lock_guard<std::mutex> lock(mutex);
    jobs.insert(jobs.begin(), std::make_move_iterator(finished.begin() + long(ran)),
                std::make_move_iterator(finished.end()));
}

bool JobManager::busy() {
    std::lock_guard<std::mutex> lock(mutex);
    return !jobs.empty();
}

std::vector<JobInfo> JobManager::snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<JobInfo> rows;
    rows.reserve(jobs.size());
    for (const auto& job : jobs) rows.push_back({job->id, job->name, job->progress.load()});
    return rows;
}

void JobManager::cancelAll() {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& job : jobs) job->cancel.store(true);
}

void JobManager::waitAll() {
    std::vector<Job*> noted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& job : jobs) noted.push_back(job.get());
    }
    // Only this thread removes jobs from the list (in poll), so the noted jobs stay alive.
    for (Job* job : noted)
        if (job->thread.joinable()) job->thread.join();
    poll();
}

ProgressMirror::ProgressMirror(std::function<void()> callback)
    : thread([this, callback = std::move(callback)] {
          while (!stopping.load()) {
              callback();
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
          }
          callback();
      }) {}

ProgressMirror::~ProgressMirror() { stop(); }

void ProgressMirror::stop() {
    stopping.exchange(true);
    if (thread.joinable()) thread.join();
}

}  // namespace tavro
