// Record ids: 32 lower-case hexadecimal digits from a per-thread MT19937-64, seeded once
// per thread from randomSeed(). No lock; safe on job threads.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tavro {

// A fresh 64-bit seed: random device draws mixed with the system clock.
std::uint64_t randomSeed();

// A new id: exactly 32 characters in 0-9a-f.
std::string newId();

namespace detail {
// The calling thread's id generator (created and seeded on first use). For tests that
// need a known sequence; other code calls newId().
std::mt19937_64& idGenerator();
}  // namespace detail

}  // namespace tavro
