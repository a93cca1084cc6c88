// MD5 message digest (RFC 1321), used for the FLAC stream's signature of its samples.
// A plain value type with no shared state; runs on whatever thread encodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavro {

struct Md5 {
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint8_t buffer[64] = {};
    size_t buffered = 0;  // bytes waiting in buffer
    uint64_t total = 0;   // bytes hashed so far

    void update(const uint8_t* data, size_t size);
    // Pads as RFC 1321 specifies and returns the digest; the context is spent afterwards.
    std::array<uint8_t, 16> finish();
};

}  // namespace tavro
