// Flush-to-zero and denormals-are-zero for the calling thread while a guard lives. Every
// place that runs effects on a thread of its own sets it first: the renderer (live callback
// and offline renders), and any job that drives processors directly. Recursive filters that
// decay towards silence would otherwise fall into denormal numbers, which the processor
// handles many times slower. Cheap enough to set once per block.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tavro {

class ScopedFlushDenormals {
public:
#if defined(__SSE__)
    // MXCSR bit 15 is flush-to-zero, bit 6 denormals-are-zero.
    static constexpr unsigned kFlags = 0x8040u;
    ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlags); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#else
    ScopedFlushDenormals() = default;
#endif

public:
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

}  // namespace tavro
