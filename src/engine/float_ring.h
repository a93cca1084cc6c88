// Single-producer, single-consumer ring of floats. The recording ring: the audio thread
// writes captured input, the UI thread drains it. Indices are free-running totals; each has
// exactly one writer, published with release and read with acquire.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavro {

class FloatRing {
public:
    // capacity is rounded up to a power of two; storage is allocated and zeroed once.
    explicit FloatRing(uint64_t capacity) {
        uint64_t c = 1;
        while (c < capacity) c <<= 1;
        data.assign(size_t(c), 0.0f);
        mask = c - 1;
    }

    uint64_t capacity() const { return mask + 1; }
    uint64_t available() const {
        return writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire);
    }

    // Producer: stores min(count, free space) floats, returns how many.
    uint64_t write(const float* src, uint64_t count) {
        const uint64_t w = writeIndex.load(std::memory_order_relaxed);
        const uint64_t r = readIndex.load(std::memory_order_acquire);
        const uint64_t room = capacity() - (w - r);
        const uint64_t n = count < room ? count : room;
        copyIn(w, src, n);
        writeIndex.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer: copies min(count, fill) floats, returns how many.
    uint64_t read(float* dst, uint64_t count) {
        const uint64_t r = readIndex.load(std::memory_order_relaxed);
        const uint64_t w = writeIndex.load(std::memory_order_acquire);
        const uint64_t fill = w - r;
        const uint64_t n = count < fill ? count : fill;
        copyOut(r, dst, n);
        readIndex.store(r + n, std::memory_order_release);
        return n;
    }

    // Consumer: discards everything unread.
    void clear() {
        readIndex.exchange(writeIndex.load(std::memory_order_acquire), std::memory_order_acq_rel);
    }

    std::vector<float> data;
    uint64_t mask = 0;
    std::atomic<uint64_t> writeIndex{0};
    std::atomic<uint64_t> readIndex{0};

private:
    void copyIn(uint64_t at, const float* src, uint64_t n) {
        const uint64_t start = at & mask;
        const uint64_t first = n < capacity() - start ? n : capacity() - start;
        std::memcpy(data.data() + start, src, size_t(first) * sizeof(float));
        if (n > first) std::memcpy(data.data(), src + first, size_t(n - first) * sizeof(float));
    }
    void copyOut(uint64_t at, float* dst, uint64_t n) const {
        const uint64_t start = at & mask;
        const uint64_t first = n < capacity() - start ? n : capacity() - start;
        std::memcpy(dst, data.data() + start, size_t(first) * sizeof(float));
        if (n > first) std::memcpy(dst + first, data.data(), size_t(n - first) * sizeof(float));
    }
};

}  // namespace tavro
