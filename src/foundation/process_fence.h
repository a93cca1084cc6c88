// A fence pair for a guard whose one side runs on every audio block and whose other side runs
// rarely (Dekker's two flags, each side storing its own and then loading the other's). The
// frequent side orders its store before its load with `lightFence`, a compiler barrier
// alone; the rare side calls `heavyFence`, which makes every running thread of the process
// execute a full memory barrier (membarrier(2) on Linux; FlushProcessWriteBuffers is the
// Windows form). So the audio block pays no locked instruction and no store-buffer drain.
// Where the system has no such call the light fence is a full fence, which is still right.
//
// Threads: any. `enableHeavyFence` runs once per process before the guard is first used
// (it is cheap to call again).
#pragma once

#include <atomic>

namespace tavro {

namespace fence_detail {
inline std::atomic<bool> heavyAvailable{false};
}

// Registers the process for the heavy fence; false when the system does not offer one.
bool enableHeavyFence();
// A full barrier on every thread of the process that runs now (and, through the context
// switch, on every other one). Without the system call, a full fence on the calling thread.
void heavyFence();

// The frequent side's fence between its store and its load.
inline void lightFence() {
    if (fence_detail::heavyAvailable.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace tavro
