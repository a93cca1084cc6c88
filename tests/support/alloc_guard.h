// Counts heap allocations made on the current thread while an AllocCounter lives.
// Linked only into test binaries declared with ALLOC_GUARD, which replace the global
// operator new and delete; used to prove that real-time code allocates nothing.
#pragma once

#include <cstdint>

namespace tavro::test {

class AllocCounter {
public:
    AllocCounter();
    ~AllocCounter();
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;

    // operator new calls (all forms) on this thread since construction.
    int64_t allocations() const;
    // operator delete calls with a non-null pointer on this thread since construction.
    int64_t deallocations() const;
    // allocations() + deallocations().
    int64_t count() const { return allocations() + deallocations(); }

private:
    int64_t startNew_;
    int64_t startDelete_;
};

// Counts heap allocations made on every thread of the process while one lives (a render's
// workers as well as the thread that drives it). Only one at a time.
class ProcessAllocCounter {
public:
    ProcessAllocCounter();
    ~ProcessAllocCounter();
    ProcessAllocCounter(const ProcessAllocCounter&) = delete;
    ProcessAllocCounter& operator=(const ProcessAllocCounter&) = delete;
    // operator new and non-null operator delete calls on any thread since construction.
    int64_t count() const;

private:
    int64_t start_;
};

}  // namespace tavro::test
