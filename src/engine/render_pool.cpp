// Render worker pool. The constructor and destructor run on the owner's thread; run() on the
// rendering thread; workerLoop on each worker. See render_pool.h.
#include "engine/render_pool.h"

#include "dsp/denormals.h"

#include <algorithm>
#include <chrono>
#include <climits>

#if defined(__linux__)
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavro {

namespace {

// How long a worker that ran out of tasks watches for the next block before it sleeps: long
// enough to catch the next phase of the same block, short enough that an idle pool costs
// nothing.
constexpr auto kSpin = std::chrono::microseconds(5);

inline void cpuPause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

void yieldCore() {
#if defined(__linux__)
    sched_yield();
#else
    std::this_thread::yield();
#endif
}

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    while (word->load(std::memory_order_acquire) == expected) std::this_thread::yield();
#endif
}

void futexWake(std::atomic<uint32_t>* word, int count) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
    (void)word;
    (void)count;
#endif
}

// SCHED_FIFO for the calling thread at `priority`, clamped to what RLIMIT_RTPRIO allows
// (root is not limited by it). False when refused or not allowed.
bool askRealtime(int priority) {
#if defined(__linux__)
    rlimit lim{};
    if (getrlimit(RLIMIT_RTPRIO, &lim) != 0) return false;
    int allowed = sched_get_priority_max(SCHED_FIFO);
    if (geteuid() != 0 && lim.rlim_cur != RLIM_INFINITY) allowed = std::min<int>(allowed, int(lim.rlim_cur));
    const int prio = std::min(priority, allowed);
    if (prio < 1) return false;
    sched_param param{};
    param.sched_priority = prio;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
#else
    (void)priority;
    return false;
#endif
}

}  // namespace

RenderPool::RenderPool(int threads, bool realtime, int priority) {
    threads = std::clamp(threads, 1, kMaxThreads);
    threads_ = threads;
    workers_.reserve(size_t(threads - 1));
    for (int i = 1; i < threads; ++i)
        workers_.emplace_back([this, i, realtime, priority] {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), "tavro-render");
#endif
            if (realtime && priority > 0 && askRealtime(priority)) realtimeWorkers_.fetch_add(1, std::memory_order_relaxed);
            workerLoop(i);
        });
}

RenderPool::~RenderPool() {
    stop_.store(true, std::memory_order_seq_cst);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(&wake_, INT_MAX);
    for (std::thread& t : workers_) t.join();
}

int RenderPool::hardwareThreads() { return std::max(1, int(std::thread::hardware_concurrency())); }

void RenderPool::runTask(int task, int thread) {
    // The task is ours, so its block stays current until it is counted done: the function
    // and context are the ones published with it.
    if (profiling_) {
        const auto t0 = std::chrono::steady_clock::now();
        fn_(context_, task, thread);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
        busy_[thread].ns.store(busy_[thread].ns.load(std::memory_order_relaxed) + ns.count(),
                               std::memory_order_relaxed);
    } else {
        fn_(context_, task, thread);
    }
    done_.fetch_add(1, std::memory_order_release);
}

bool RenderPool::takeOwn(int owner, bool front, uint32_t serial, int thread) {
    std::atomic<uint64_t>& word = own_[owner].range;
    uint64_t w = word.load(std::memory_order_acquire);
    for (;;) {
        if (uint32_t(w >> 32) != serial) return false;  // an older block's
        const uint32_t begin = uint32_t(w) & 0xffffu;
        const uint32_t end = uint32_t(w >> 16) & 0xffffu;
        if (begin >= end) return false;
        const uint64_t next = front ? w + 1 : w - (uint64_t(1) << 16);
        if (word.compare_exchange_weak(w, next, std::memory_order_acq_rel, std::memory_order_acquire)) {
            runTask(int(front ? begin : end - 1), thread);
            return true;
        }
    }
}

void RenderPool::drain(int thread) {
    for (;;) {
        uint64_t s = block_.load(std::memory_order_acquire);
        const uint32_t serial = uint32_t(s >> 32);
        // The ranges were written before the block was published.
        if (takeOwn(thread, true, serial, thread)) continue;
        bool took = false;
        for (;;) {
            const uint32_t count = uint32_t(s >> 16) & 0xffffu;
            const uint32_t next = uint32_t(s) & 0xffffu;
            if (next >= count) break;
            if (block_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                runTask(int(next), thread);
                took = true;
                break;
            }
        }
        if (took) continue;
        const int n = threads();
        for (int k = 1; k < n && !took; ++k) took = takeOwn((thread + k) % n, false, serial, thread);
        if (took) continue;
        return;
    }
}

void RenderPool::run(int count, TaskFn fn, void* context, void (*first)(void*), int held, const int* own) {
    held = std::max(held, 0);
    if (count <= 0 && held == 0) {
        if (first) first(context);
        return;
    }
    if (workers_.empty() || (count + held == 1 && !first)) {
        // In order on this thread: a held task comes after the tasks that release it.
        inline_ = true;
        if (first) first(context);
        for (int i = 0; i < count + held; ++i) fn(context, i, 0);
        inline_ = false;
        return;
    }
    count = std::min(count, 0xffff);
    held = std::min(held, 0xffff - count);
    total_.store(count + held, std::memory_order_relaxed);
    fn_ = fn;
    context_ = context;
    done_.store(0, std::memory_order_relaxed);
    ++serial_;
    // Every thread's range is written for every block (empty without `own`), so a range is
    // current exactly when its serial is the block's.
    uint32_t shared = 0;
    const int n = threads();
    for (int t = 0; t < n; ++t) {
        uint32_t begin = 0, end = 0;
        if (own) {
            begin = uint32_t(std::clamp(own[t], 0, count));
            end = uint32_t(std::clamp(own[t + 1], int(begin), count));
        }
        own_[t].range.store((uint64_t(serial_) << 32) | (uint64_t(end) << 16) | begin, std::memory_order_relaxed);
    }
    if (own) shared = uint32_t(std::clamp(own[n], 0, count));
    block_.store((uint64_t(serial_) << 32) | (uint64_t(count) << 16) | shared, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_seq_cst);
    // One sleeper is woken here; each worker that wakes wakes up to two more while tasks
    // are left, so the rendering thread pays for one wake-up, however many workers sleep.
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        futexWake(&wake_, 1);
        wakeCalls_.fetch_add(1, std::memory_order_relaxed);
    }
    if (first) {
        if (profiling_) {
            const auto t0 = std::chrono::steady_clock::now();
            first(context);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
            busy_[0].ns.store(busy_[0].ns.load(std::memory_order_relaxed) + ns.count(), std::memory_order_relaxed);
        } else {
            first(context);
        }
    }
    drain(0);
    lastWaitNs_ = 0;
    count = total_.load(std::memory_order_relaxed);
    if (done_.load(std::memory_order_acquire) < count) {
        const auto since = std::chrono::steady_clock::now();
        while (done_.load(std::memory_order_acquire) < count) cpuPause();
        lastWaitNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
    }
}

void RenderPool::release(int k) {
    if (inline_ || k <= 0) return;
    uint64_t s = block_.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t count = uint32_t(s >> 16) & 0xffffu;
        const uint32_t raised = std::min<uint32_t>(uint32_t(total_.load(std::memory_order_relaxed)), count + uint32_t(k));
        if (raised == count) return;  // every task already released
        const uint64_t next = (s & ~(uint64_t(0xffff) << 16)) | (uint64_t(raised) << 16);
        if (block_.compare_exchange_weak(s, next, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    // Workers that ran out of tasks watch this word (the rendering thread holds the pool
    // over a render, so none sleeps then; one that does is woken as at a new block).
    wake_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        futexWake(&wake_, k);
        wakeCalls_.fetch_add(1, std::memory_order_relaxed);
    }
}

void RenderPool::passWakeUpOn() {
    // Tasks not done yet (some may be running): enough to judge whether more help is worth it.
    const int left = total_.load(std::memory_order_relaxed) - done_.load(std::memory_order_acquire);
    const int asleep = sleepers_.load(std::memory_order_seq_cst);
    const int wake = std::min({2, asleep, left - 1});
    if (wake > 0) futexWake(&wake_, wake);
}

void RenderPool::workerLoop(int index) {
    const ScopedFlushDenormals noDenormals;  // as the rendering thread renders
    bool woken = false;
    for (;;) {
        const uint32_t seen = wake_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;
        if (woken) passWakeUpOn();
        woken = false;
        drain(index);
        // Watch for the next block (the next phase of the same render) a few microseconds,
        // then sleep until one is published. Spinning longer would take the core from a
        // thread that holds a task when the machine is busy.
        const auto until = std::chrono::steady_clock::now() + kSpin;
        bool next = false;
        for (int i = 0;; ++i) {
            if (wake_.load(std::memory_order_acquire) != seen) {
                next = true;
                break;
            }
            if ((i & 15) == 15 && std::chrono::steady_clock::now() >= until) {
                // While the rendering thread holds the pool (a render with more blocks or
                // phases to come) the worker stays awake, giving its core away at each look.
                if (!held_.load(std::memory_order_acquire)) break;
                yieldCore();
                continue;
            }
            cpuPause();
        }
        if (next) continue;
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        if (wake_.load(std::memory_order_seq_cst) == seen && !stop_.load(std::memory_order_seq_cst)) {
            futexWait(&wake_, seen);
            woken = true;
        }
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    }
}

}  // namespace tavro
