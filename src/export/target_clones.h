// Marks a hot loop of the writers for an AVX2 copy next to the baseline one; the loader
// picks the copy the processor can run. Also the switch of the hand-written AVX2 kernels,
// which tests turn off to compare them with the plain loops. Plain functions elsewhere, and
// under ThreadSanitizer: the loader runs the copy-picking resolver while it relocates the
// program, before the sanitizer's runtime is up, and the instrumented resolver crashes.
#pragma once

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVRO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVRO_CLONES
#endif

namespace tavro {

namespace detail {
inline std::atomic<bool>& avx2KernelsAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
}  // namespace detail

// True when the hand-written AVX2 kernels may run: the processor has AVX2 and they have not
// been turned off.
inline bool useAvx2Kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool have = __builtin_cpu_supports("avx2");
    return have && detail::avx2KernelsAllowed().load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// For tests: with false, the writers take their plain loops (same results, slower).
inline void allowAvx2Kernels(bool allowed) { detail::avx2KernelsAllowed().store(allowed); }

}  // namespace tavro
