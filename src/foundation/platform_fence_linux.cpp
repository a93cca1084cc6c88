// The process-wide fence on Linux: membarrier(2) with the private expedited command, which
// interrupts the CPUs running this process's threads so each executes a full barrier.
// Registration is once per process. Runs on any thread.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "foundation/process_fence.h"

namespace tavro {

namespace {
long membarrier(int cmd) { return ::syscall(__NR_membarrier, cmd, 0, 0); }
}  // namespace

bool enableHeavyFence() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long supported = membarrier(MEMBARRIER_CMD_QUERY);
        if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return;
        if (membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0) return;
        fence_detail::heavyAvailable.store(true, std::memory_order_release);
    });
    return fence_detail::heavyAvailable.load(std::memory_order_acquire);
}

void heavyFence() {
    if (fence_detail::heavyAvailable.load(std::memory_order_acquire) &&
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace tavro
