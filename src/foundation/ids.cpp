// Record ids from a per-thread MT19937-64. Runs on any thread; the generator is thread-local,
// so no lock is taken and threads never share generator state.
#include "foundation/ids.h"

#include <chrono>
#include <cstdio>

namespace tavro {

std::uint64_t randomSeed() {
    std::random_device device("default");
    const std::uint64_t d1 = device();
    const std::uint64_t d2 = device();
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return (d1 << 32) ^ static_cast<std::uint64_t>(now) ^ d2;
}

namespace detail {
std::mt19937_64& idGenerator() {
    thread_local std::mt19937_64 generator(randomSeed());
    return generator;
}
}  // namespace detail

std::string newId() {
    std::mt19937_64& generator = detail::idGenerator();
    const std::uint64_t a = generator();
    const std::uint64_t b = generator();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(b),
                  static_cast<unsigned long long>(a));
    return std::string(buf, 32);
}

}  // namespace tavro
