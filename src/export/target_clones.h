// Marks a hot loop of the writers for an AVX2 copy next to the baseline one; the loader
// picks the copy the processor can run. Plain functions elsewhere.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVRO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVRO_CLONES
#endif
