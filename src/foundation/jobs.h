// Background jobs: each job's work runs on a thread of its own and returns a completion that
// the UI thread runs from poll(). ProgressMirror is a helper thread that copies a worker's
// fine-grained progress into its job every 30 ms.
// Threads: every JobManager member is called on the UI thread only; job threads touch only
// their own Job (progress, cancel) and what their work captured.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro {

// One background job, owned by the manager's list; never copied or moved.
struct Job {
    std::int32_t id = 0;
    std::string name;
    std::atomic<double> progress{0.0};  // 0..1, written by the work; 1.0 once the work returned
    std::atomic<bool> cancel{false};    // set by cancelAll and the destructor; the work polls it
    std::atomic<bool> done{false};      // the job thread's very last write (release)
    std::function<void()> completion;   // what the work returned; may be empty
    std::thread thread;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};

// One row of a snapshot, for status displays.
struct JobInfo {
    std::int32_t id = 0;
    std::string name;
    double progress = 0.0;
};

class JobManager {
public:
    using Completion = std::function<void()>;
    using Work = std::function<Completion(Job&)>;

    JobManager() = default;
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;
    // Cancels every job, waits for all of them (also for jobs their completions submit)
    // and frees them.
    ~JobManager();

    // Starts the work on a new thread; returns the job's id (1, 2, ... never reused).
    // A work that throws gets no completion; its name and the exception text go to stderr.
    std::int32_t submit(std::string name, Work work);

    // Takes the finished jobs off the list, then job by job in submission order joins its
    // thread and runs its completion on the calling thread.
    void poll();
    // The same, but once `budget` has been spent on completions no further one is started: the
    // finished jobs left stay in the list, first in order, for the next call. At least one
    // completion runs per call, so a frame that polls with a budget stays short while many jobs
    // end at once and every job still completes.
    void poll(std::chrono::steady_clock::duration budget);

    // True while the list holds any job, running or finished but not yet collected.
    bool busy();

    // Id, name and current progress of every job in the list, in list order.
    std::vector<JobInfo> snapshot();

    // Sets the cancel request of every job in the list.
    void cancelAll();

    // Waits for every job now in the list to end, then polls (their completions run).
    void waitAll();

    // How many finished jobs poll has collected so far (their completions, if any, have run):
    // it moves on whenever a completion may have changed what the UI thread holds.
    std::uint64_t collected() const { return collected_; }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Job>> jobs;
    std::int32_t nextId = 1;
    std::uint64_t collected_ = 0;
};

// Calls the callback at once, then every 30 ms on its own thread, and once more when
// stopped, so the job ends with the worker's final state. The callback may only touch
// atomics. The owner calls stop() on every way out; the destructor stops it as well.
class ProgressMirror {
public:
    explicit ProgressMirror(std::function<void()> callback);
    ProgressMirror(const ProgressMirror&) = delete;
    ProgressMirror& operator=(const ProgressMirror&) = delete;
    ~ProgressMirror();

    // Ends the thread and joins it; when it returns the callback has made its last call.
    // A second call does nothing.
    void stop();

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace tavro
