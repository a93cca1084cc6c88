// Replacement of the global allocation functions that counts calls per thread while an
// AllocCounter is active. Memory still comes from malloc, so behaviour is unchanged.
#include "support/alloc_guard.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// This is a depth rather than a flag: with two AllocCounters alive on a thread it is 2, and
// counting goes on until both are gone.
thread_local int tActive = 0;
thread_local int64_t tNew = 0;
thread_local int64_t tDelete = 0;

std::atomic<int> gActive{0};
std::atomic<int64_t> gCalls{0};

// Runs before the memory is requested, so an allocation that then fails is counted too.
inline void countNew() {
    if (tActive) ++tNew;
    // Relaxed order is enough because the counter is only a sum and no other data is published
    // through it.
    if (gActive.load(std::memory_order_relaxed)) gCalls.fetch_add(1, std::memory_order_relaxed);
}
inline void countDelete(void* p) {
    if (tActive && p) ++tDelete;
    if (p && gActive.load(std::memory_order_relaxed)) gCalls.fetch_add(1, std::memory_order_relaxed);
}

void* allocOrThrow(std::size_t n) {
    countNew();
    // malloc(0) may return null, which the next check would take for exhaustion and throw, while
    // operator new must return a non-null pointer for size 0.
    if (n == 0) n = 1;
    void* p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

void* alignedOrThrow(std::size_t n, std::align_val_t al) {
    countNew();
    std::size_t a = static_cast<std::size_t>(al);
    // posix_memalign rejects alignments that are not a multiple of the pointer size, so with
    // 8-byte pointers a request for 4 is raised to 8.
    if (a < sizeof(void*)) a = sizeof(void*);
    if (n == 0) n = 1;
    void* p = nullptr;
    if (posix_memalign(&p, a, n) != 0) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace tavro::test {
// The thread's totals are never reset; each counter keeps its own baseline, so nested ones do not
// disturb each other. With tNew at 10 here and 13 later, allocations() gives 3. Destroy it on the
// thread that built it, since tActive is per thread.
AllocCounter::AllocCounter() : startNew_(tNew), startDelete_(tDelete) { ++tActive; }
AllocCounter::~AllocCounter() { --tActive; }
int64_t AllocCounter::allocations() const { return tNew - startNew_; }
int64_t AllocCounter::deallocations() const { return tDelete - startDelete_; }
// One total holds both kinds of call, so a new followed by its delete raises count() by 2.
ProcessAllocCounter::ProcessAllocCounter() : start_(gCalls.load()) { gActive.fetch_add(1); }
ProcessAllocCounter::~ProcessAllocCounter() { gActive.fetch_sub(1); }
int64_t ProcessAllocCounter::count() const { return gCalls.load() - start_; }
}  // namespace tavro::test

void* operator new(std::size_t n) { return allocOrThrow(n); }
void* operator new[](std::size_t n) { return allocOrThrow(n); }
// The exception has to be caught here: leaving a noexcept function with it would terminate the
// process instead of giving the caller null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocOrThrow(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocOrThrow(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t al) { return alignedOrThrow(n, al); }
void* operator new[](std::size_t n, std::align_val_t al) { return alignedOrThrow(n, al); }
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return alignedOrThrow(n, al);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
    try {
        return alignedOrThrow(n, al);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    countDelete(p);
    std::free(p);
}
// The alignment can be ignored because posix_memalign memory is released with plain free, like
// that of malloc.
void operator delete(void* p, std::align_val_t) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    countDelete(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    countDelete(p);
    std::free(p);
}
