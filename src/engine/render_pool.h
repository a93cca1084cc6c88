// The render worker pool: a few threads that take part in rendering one block of tasks at a
// time beside the thread that asks for it. Built and destroyed on the thread that owns the
// renderer (the UI thread for the live engine, the job thread offline); run() is called by
// the one rendering thread (the device thread live) and the workers run its tasks.
//
// A block is a fixed task list: the rendering thread publishes it, the workers and the
// rendering thread take tasks by an atomic "next task" counter, and the rendering thread
// returns when the done count reaches the task count. The front of the list may be dealt
// out as each thread's own tasks, taken by their owner first and by a thread out of work
// from the back, so the same work lands on the same core block after block. Tasks at the end of the list may be
// held until a task releases them (work whose inputs other tasks make), so no task ever
// waits for another inside the pool. After start nothing allocates or
// locks; between blocks the workers spin a few microseconds, then sleep on a futex, so an
// idle pool costs nothing. The rendering thread wakes one sleeper (one futex call, made
// only when one sleeps) and every woken worker wakes two more while tasks are left.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace tavro {

class RenderPool {
public:
    // Largest number of threads a pool runs with, the rendering thread included.
    static constexpr int kMaxThreads = 16;
    // A task: `task` in [0, count); `thread` is 0 for the rendering thread and 1..workers()
    // for the workers, so a task can use per-thread scratch.
    using TaskFn = void (*)(void* context, int task, int thread);

    // threads: the rendering thread and threads - 1 workers, clamped to 1..kMaxThreads.
    // realtime: the workers ask for SCHED_FIFO at `priority` (1 and up, clamped to what
    // RLIMIT_RTPRIO allows) and run with normal scheduling when it is refused. A worker
    // above the rendering thread would starve it while it spins, so the caller passes a
    // priority below its own.
    explicit RenderPool(int threads, bool realtime = false, int priority = 0);
    ~RenderPool();
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;

    int threads() const { return threads_; }
    // Workers that run with real-time scheduling.
    int realtimeWorkers() const { return realtimeWorkers_.load(std::memory_order_relaxed); }

    // Runs fn(context, i, thread) for every i in [0, count) and returns when all are done.
    // The calling thread takes part; with `first`, it runs first(context) itself once the
    // tasks are published, before it takes any (work that must stay on this thread, done
    // while the workers run the tasks). Only one thread may call run() at a time.
    // `held` more tasks, [count, count + held), are not taken until a task releases them
    // (release(k) lets the next k be taken: tasks whose inputs other tasks make), and run()
    // returns when they are done too. Run on this thread alone, every task goes in index
    // order, so a held task must come after the tasks that release it.
    // With `own` (threads() + 1 ascending entries, own[0] == 0, own[threads()] <= count),
    // tasks [own[t], own[t + 1]) are thread t's: it takes them front to back before any
    // other, and a thread with none of its own left takes the shared ones from
    // [own[threads()], count), then another thread's from the back. A task that reads what
    // an earlier one wrote therefore stays in the data's cache when its owner runs it.
    void run(int count, TaskFn fn, void* context, void (*first)(void*) = nullptr, int held = 0,
             const int* own = nullptr);
    // From inside a task of the current run(): the next k held tasks may be taken.
    void release(int k);

    // While held, workers out of tasks stay awake (yielding their core between looks)
    // instead of sleeping: the rendering thread holds the pool over one render, so the
    // phases and blocks after the first need no wake-up. Rendering thread only.
    void hold(bool on) { held_.store(on, std::memory_order_release); }

    // Profiling (off by default; for the benchmarks): every thread adds the nanoseconds
    // it spends in tasks to its own figure. busyNs(thread) reads it; only while no run().
    void setProfiling(bool on) { profiling_ = on; }
    int64_t busyNs(int thread) const { return busy_[thread].ns.load(std::memory_order_relaxed); }
    void clearProfile() {
        for (auto& b : busy_) b.ns.store(0, std::memory_order_relaxed);
    }

    // The hardware threads of this machine (at least 1).
    static int hardwareThreads();
    // Nanoseconds the rendering thread waited in the last run() for tasks other threads
    // held once it found none left to take (read on the rendering thread).
    int64_t lastWaitNs() const { return lastWaitNs_; }
    // Wake-ups that needed a system call since the pool started (a worker was asleep).
    int64_t wakeCalls() const { return wakeCalls_.load(std::memory_order_relaxed); }

private:
    void workerLoop(int index);
    // Takes and runs tasks of the published block until none is left.
    void drain(int thread);
    // One task of thread `owner`'s own, from the front (its owner) or the back; false when
    // it has none left in block `serial`.
    bool takeOwn(int owner, bool front, uint32_t serial, int thread);
    void runTask(int task, int thread);
    // A worker just woken wakes up to two more sleepers while the block has tasks left.
    void passWakeUpOn();

    // Published block: (serial << 32) | (count << 16) | next. A task is claimed by a
    // compare-and-swap on this word, so a late worker can never take a task of a newer
    // block with the figures of an older one.
    alignas(64) std::atomic<uint64_t> block_{0};
    alignas(64) std::atomic<int32_t> done_{0};
    // Each thread's own tasks: (serial << 32) | (end << 16) | begin, each on its own line.
    struct alignas(64) Own {
        std::atomic<uint64_t> range{0};
    };
    Own own_[kMaxThreads];
    alignas(64) std::atomic<uint32_t> wake_{0};  // futex word: bumped at every block
    std::atomic<int32_t> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    bool inline_ = false;  // the current run() goes on the rendering thread alone
    // Tasks of the current run(), held ones included (read by a woken worker at any time).
    std::atomic<int32_t> total_{0};
    bool profiling_ = false;
    struct alignas(64) Busy {
        std::atomic<int64_t> ns{0};
    };
    Busy busy_[kMaxThreads];
    TaskFn fn_ = nullptr;
    void* context_ = nullptr;
    uint32_t serial_ = 0;
    int64_t lastWaitNs_ = 0;
    std::atomic<int64_t> wakeCalls_{0};
    std::atomic<int32_t> realtimeWorkers_{0};
    int threads_ = 1;  // set before the first worker starts (workers read it)
    std::vector<std::thread> workers_;
};

}  // namespace tavro
