// MD5 (RFC 1321), see md5.h.
#include "export/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tavro {

namespace {

// Hashes a byte stream in 64-byte blocks, with the struct's state, buffer and byte count carrying
// over between calls. update() may be called with pieces of any length: it tops up a partly filled
// buffer, sends whole blocks to transform() and keeps the remainder. finish() feeds the padding
// and the length through the same update(), so the last block takes the same path as the data. The
// chaining values are then written out as the digest.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// c must lie in 1..31, because a shift by 32 would be undefined; the steps below pass 4 to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void transform(uint32_t state[4], const uint8_t* block) {
    // The message words are little-endian: on such a machine they are read as they lie.
    uint32_t m[16];
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(m, block, sizeof m);
    } else {
        for (int i = 0; i < 16; ++i)
            m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
                   (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
                   (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // The four rounds written out, as RFC 1321 lists them.
#define TAVRO_MD5_STEP(F, w, x, y, z, k, s) w = x + rotl(w + F(x, y, z) + m[k] + kT[i++], s)
// Picks y where a bit of x is set and z elsewhere, with three operations instead of four.
#define TAVRO_MD5_F(x, y, z) (z ^ (x & (y ^ z)))
#define TAVRO_MD5_G(x, y, z) (y ^ (z & (x ^ y)))
#define TAVRO_MD5_H(x, y, z) (x ^ y ^ z)
#define TAVRO_MD5_I(x, y, z) (y ^ (x | ~z))
    int i = 0;
    // The roles of a, b, c and d rotate by one per step and return to their start after four, so
    // one loop body serves all sixteen steps of a round.
    for (int r = 0; r < 4; ++r) {
        const int k = r * 4;
        TAVRO_MD5_STEP(TAVRO_MD5_F, a, b, c, d, k, 7);
        TAVRO_MD5_STEP(TAVRO_MD5_F, d, a, b, c, k + 1, 12);
        TAVRO_MD5_STEP(TAVRO_MD5_F, c, d, a, b, k + 2, 17);
        TAVRO_MD5_STEP(TAVRO_MD5_F, b, c, d, a, k + 3, 22);
    }
    for (int r = 0; r < 4; ++r) {
        const int k = r * 4;
        // The & 15 wraps the word index: k = 0 reads words 1, 6, 11, 0 and k = 4 reads 5, 10, 15,
        // 4, so the round uses each word once.
        TAVRO_MD5_STEP(TAVRO_MD5_G, a, b, c, d, (5 * k + 1) & 15, 5);
        TAVRO_MD5_STEP(TAVRO_MD5_G, d, a, b, c, (5 * k + 6) & 15, 9);
        TAVRO_MD5_STEP(TAVRO_MD5_G, c, d, a, b, (5 * k + 11) & 15, 14);
        TAVRO_MD5_STEP(TAVRO_MD5_G, b, c, d, a, (5 * k) & 15, 20);
    }
    for (int r = 0; r < 4; ++r) {
        const int k = r * 4;
        TAVRO_MD5_STEP(TAVRO_MD5_H, a, b, c, d, (3 * k + 5) & 15, 4);
        TAVRO_MD5_STEP(TAVRO_MD5_H, d, a, b, c, (3 * k + 8) & 15, 11);
        TAVRO_MD5_STEP(TAVRO_MD5_H, c, d, a, b, (3 * k + 11) & 15, 16);
        TAVRO_MD5_STEP(TAVRO_MD5_H, b, c, d, a, (3 * k + 14) & 15, 23);
    }
    for (int r = 0; r < 4; ++r) {
        const int k = r * 4;
        TAVRO_MD5_STEP(TAVRO_MD5_I, a, b, c, d, (7 * k) & 15, 6);
        TAVRO_MD5_STEP(TAVRO_MD5_I, d, a, b, c, (7 * k + 7) & 15, 10);
        TAVRO_MD5_STEP(TAVRO_MD5_I, c, d, a, b, (7 * k + 14) & 15, 15);
        TAVRO_MD5_STEP(TAVRO_MD5_I, b, c, d, a, (7 * k + 21) & 15, 21);
    }
#undef TAVRO_MD5_STEP
#undef TAVRO_MD5_F
#undef TAVRO_MD5_G
#undef TAVRO_MD5_H
#undef TAVRO_MD5_I
    // Adding the old state chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5::update(const uint8_t* data, size_t size) {
    total += size;
    // With 60 bytes waiting and 100 arriving, 4 complete the block, one more block is hashed
    // straight from data, and 32 stay buffered.
    if (buffered > 0) {
        const size_t take = std::min<size_t>(64 - buffered, size);
        std::memcpy(buffer + buffered, data, take);
        buffered += take;
        data += take;
        size -= take;
        if (buffered < 64) return;
        transform(state, buffer);
        buffered = 0;
    }
    while (size >= 64) {
        transform(state, data);
        data += 64;
        size -= 64;
    }
    std::memcpy(buffer, data, size);
    buffered = size;
}

std::array<uint8_t, 16> Md5::finish() {
    // Taken before padding, since update() also adds the pad bytes to total.
    const uint64_t bits = total * 8;
    uint8_t pad[72] = {0x80};
    // Leaves exactly 8 bytes of a block for the length: 3 buffered bytes get 53 of padding, while
    // 60 get 60 and spill into a further block.
    const size_t padLength = (buffered < 56 ? 56 : 120) - buffered;
    update(pad, padLength);
    uint8_t length[8];
    // The length is stored low byte first, and these 8 bytes complete the final block, so update()
    // leaves nothing buffered.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length, 8);
    std::array<uint8_t, 16> digest{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<uint8_t>(state[i] >> (8 * j));
    return digest;
}

}  // namespace tavro
