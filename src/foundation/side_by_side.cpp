#include "foundation/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavro {

namespace {

// Reads of a waiting thread before it sleeps (some tens of microseconds): the pieces of one step
// reach their meetings within microseconds of each other, and waking a sleeping thread costs
// more than that. The spin reads without the processor's pause hint, which a virtual machine
// may take as a cue to give the core away.
constexpr int kSpins = 100000;

// Waits until `value` is no longer `seen`: a short spin, then sleep.
template <class T>
void waitWhile(const std::atomic<T>& value, T seen) {
    for (int spin = 0; spin < kSpins; ++spin)
        if (value.load(std::memory_order_acquire) != seen) return;
    while (value.load(std::memory_order_acquire) == seen) value.wait(seen, std::memory_order_acquire);
}

// A barrier for the pieces of one call.
class Meeting {
public:
    void reset(int parties) {
        parties_ = parties;
        arrived_.store(0, std::memory_order_relaxed);
    }
    void arriveAndWait() {
        const unsigned round = round_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
            arrived_.store(0, std::memory_order_relaxed);
            round_.store(round + 1, std::memory_order_release);
            round_.notify_all();
            return;
        }
        waitWhile(round_, round);
    }

private:
    int parties_ = 1;
    std::atomic<int> arrived_{0};
    std::atomic<unsigned> round_{0};
};

using Work = std::function<void(int k, int n, const std::function<void()>& meet)>;

// Helper threads made once, on the first call that wants them, and kept asleep between calls
// (for the life of the process). One call uses them at a time; a call made while another runs
// (from another thread, or from inside a piece) runs its pieces on the calling thread alone.
class Helpers {
public:
    static Helpers& get() {
        static Helpers* helpers = new Helpers();  // never destroyed: its threads sleep to the end
        return *helpers;
    }

    // False, nothing run, when the helpers are busy.
    bool run(int wanted, const Work& work) {
        std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        grow(wanted - 1);
        const int n = std::min(wanted, int(threads_.size()) + 1);
        work_ = &work;
        pieces_ = n;
        meeting_.reset(n);
        finished_.store(0, std::memory_order_relaxed);
        const std::function<void()> meet = [this] { meeting_.arriveAndWait(); };
        meet_ = &meet;
        call_.fetch_add(1, std::memory_order_release);
        call_.notify_all();
        work(0, n, meet);
        // Every helper of this call has finished when the count reaches the helpers' number
        // (those not in this call count themselves at once).
        const int helpers = int(threads_.size());
        for (int seen = finished_.load(std::memory_order_acquire); seen < helpers;
             seen = finished_.load(std::memory_order_acquire))
            waitWhile(finished_, seen);
        return true;
    }

private:
    void grow(int wanted) {
        while (int(threads_.size()) < wanted) {
            const int index = int(threads_.size()) + 1;
            try {
                std::thread(&Helpers::serve, this, index, call_.load()).detach();
            } catch (const std::system_error&) {
                return;  // the calls run on the threads there are
            }
            threads_.push_back(index);
        }
    }

    void serve(int index, unsigned seen) {
        for (;;) {
            waitWhile(call_, seen);
            seen = call_.load(std::memory_order_acquire);
            if (index < pieces_) (*work_)(index, pieces_, *meet_);
            finished_.fetch_add(1, std::memory_order_acq_rel);
            finished_.notify_one();
        }
    }

    std::mutex busy_;
    std::vector<int> threads_;
    std::atomic<unsigned> call_{0};
    std::atomic<int> finished_{0};
    const Work* work_ = nullptr;
    const std::function<void()>* meet_ = nullptr;
    int pieces_ = 1;
    Meeting meeting_;
};

}  // namespace

void sideBySide(int wanted, const Work& work) {
    wanted = std::max(wanted, 1);
    if (wanted == 1 || !Helpers::get().run(wanted, work)) work(0, 1, [] {});
}

int piecesFor(size_t units, size_t least, int wanted) {
    if (least == 0) least = 1;
    return int(std::clamp<size_t>(units / least, 1, size_t(std::max(wanted, 1))));
}

int sideBySideThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(cores, 1, 8));
}

}  // namespace tavro
