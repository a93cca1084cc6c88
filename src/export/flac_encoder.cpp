// FLAC frame encoder (see flac_encoder.h). Runs on the file writer's thread.
#include "export/flac_encoder.h"

#include "export/target_clones.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavro {

namespace {

struct CrcTables {
    uint8_t crc8[256];
    // crc16[k][b]: the CRC-16 of byte b followed by k zero bytes, for eight bytes at a time.
    uint16_t crc16[8][256];
    CrcTables() {
        for (int i = 0; i < 256; ++i) {
            uint8_t c8 = static_cast<uint8_t>(i);
            for (int b = 0; b < 8; ++b) c8 = static_cast<uint8_t>((c8 & 0x80) ? (c8 << 1) ^ 0x07 : (c8 << 1));
            crc8[i] = c8;
            uint16_t c16 = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; ++b)
                c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : (c16 << 1));
            crc16[0][i] = c16;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i) {
                const uint16_t prev = crc16[k - 1][i];
                crc16[k][i] = static_cast<uint16_t>((prev << 8) ^ crc16[0][prev >> 8]);
            }
    }
};

const CrcTables& crcTables() {
    static const CrcTables tables;
    return tables;
}

uint8_t crc8(const uint8_t* data, size_t size) {
    const auto& t = crcTables().crc8;
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = t[crc ^ data[i]];
    return crc;
}

// CRC-16 with polynomial 0x8005, most significant bit first, continuing from crc.
inline uint16_t crc16From(uint16_t crc, const uint8_t* data, size_t size) {
    const auto& t = crcTables().crc16;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint8_t* d = data + i;
        crc = static_cast<uint16_t>(t[7][d[0] ^ (crc >> 8)] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^
                                    t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    for (; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ data[i]]);
    return crc;
}

// a * b modulo the CRC polynomial x^16 + 0x8005, over GF(2).
inline uint16_t crcMultiply(uint16_t a, uint16_t b) {
    uint32_t product = 0;
    for (int i = 0; i < 16; ++i)
        if (b & (1u << i)) product ^= static_cast<uint32_t>(a) << i;
    for (int i = 30; i >= 16; --i)
        if (product & (1u << i)) product ^= 0x18005u << (i - 16);
    return static_cast<uint16_t>(product);
}

// x^(8 bytes) modulo the polynomial: multiplying a CRC by it moves it past that many zero bytes.
inline uint16_t crcShiftFactor(size_t bytes) {
    uint16_t result = 1, power = 0x0100;  // x^0, x^8
    for (; bytes > 0; bytes >>= 1) {
        if (bytes & 1) result = crcMultiply(result, power);
        power = crcMultiply(power, power);
    }
    return result;
}

// Polynomial 0x8005, initial value 0, most significant bit first. A frame is cut into four
// equal runs whose CRCs are computed side by side (the table lookups of one run wait on each
// other, those of different runs do not) and joined: with initial value 0 the CRC of A
// followed by B is CRC(A) * x^(8 |B|) + CRC(B), modulo the polynomial.
uint16_t crc16(const uint8_t* data, size_t size) {
    if (size < 512) return crc16From(0, data, size);
    const auto& t = crcTables().crc16;
    const size_t run = (size / 4) & ~size_t{7};
    uint16_t c[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < run; i += 8) {
        for (int k = 0; k < 4; ++k) {
            const uint8_t* d = data + static_cast<size_t>(k) * run + i;
            const uint16_t crc = c[k];
            c[k] = static_cast<uint16_t>(t[7][d[0] ^ (crc >> 8)] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^
                                         t[4][d[3]] ^ t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
        }
    }
    const uint16_t factor = crcShiftFactor(run);
    uint16_t crc = c[0];
    for (int k = 1; k < 4; ++k) crc = static_cast<uint16_t>(crcMultiply(crc, factor) ^ c[k]);
    return crc16From(crc, data + 4 * run, size - 4 * run);
}

// A residual folded to an unsigned value: 2r for r >= 0, -2r - 1 for r < 0.
inline uint32_t fold(int32_t r) { return (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31); }

// Smallest e in 0..29 with sum < count * 2^(e + 1); 30 when there is none. The condition is
// floor(sum / count) < 2^(e + 1), so e is one below the bit length of the quotient.
inline int estimateFromQuotient(uint64_t q) { return std::min(30, 63 - __builtin_clzll(q | 1)); }

inline int riceEstimate(uint64_t sum, int count) {
    return estimateFromQuotient(sum / static_cast<uint64_t>(count));
}

// The same for runs whose length is 2^shift.
inline int riceEstimateShift(uint64_t sum, int shift) { return estimateFromQuotient(sum >> shift); }

// -1 unless n is a power of two, else its exponent.
inline int powerOfTwo(int n) { return (n & (n - 1)) == 0 ? __builtin_ctz(static_cast<unsigned>(n)) : -1; }

struct PartitionChoice {
    uint64_t bits = 0;
    bool rice2 = false;
    std::array<uint8_t, 1 << kFlacMaxPartitionOrder> parameters{};
};

// The signature bytes of 16-bit samples: each sample's two low bytes, least significant first.
TAVRO_CLONES void stage16(const int32_t* in, size_t count, uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t v = static_cast<uint16_t>(in[i]);
            std::memcpy(out + 2 * i, &v, 2);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = static_cast<uint8_t>(in[i]);
            out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint32_t>(in[i]) >> 8);
        }
    }
}

// Left, right, side = L - R (32-bit wrapping) and mid = floor((L + R) / 2) of a stereo block;
// the mid is written (L >> 1) + (R >> 1) + (L & R & 1), which equals the 64-bit sum shifted.
TAVRO_CLONES void splitStereo(const int32_t* in, int n, int32_t* l, int32_t* r, int32_t* side, int32_t* mid) {
    for (int i = 0; i < n; ++i) {
        const int32_t a = in[2 * i], b = in[2 * i + 1];
        l[i] = a;
        r[i] = b;
        side[i] = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
        mid[i] = (a >> 1) + (b >> 1) + (a & b & 1);
    }
}

void putFrameNumber(FlacBitWriter& bw, uint64_t x) {
    if (x < 0x80) {
        bw.put(static_cast<uint32_t>(x), 8);
        return;
    }
    int bytes = 2;
    if (x >= 0x800) bytes = 3;
    if (x >= 0x10000) bytes = 4;
    if (x >= 0x200000) bytes = 5;
    if (x >= 0x4000000) bytes = 6;
    if (x >= 0x80000000ull) bytes = 7;
    const int continuation = bytes - 1;
    const uint32_t leadOnes = (0xFF00u >> bytes) & 0xFFu;  // `bytes` leading one bits
    const uint32_t leadPayload = static_cast<uint32_t>(x >> (6 * continuation)) & (0x7Fu >> bytes);
    bw.put(leadOnes | leadPayload, 8);
    for (int i = continuation - 1; i >= 0; --i)
        bw.put(0x80u | (static_cast<uint32_t>(x >> (6 * i)) & 0x3Fu), 8);
}

}  // namespace

void fixedResidual(const int32_t* samples, int count, int order, std::vector<int32_t>& residual) {
    residual.resize(static_cast<size_t>(std::max(count, 0)));
    // Unsigned arithmetic wraps like the format's 32-bit integer arithmetic, without overflow.
    const uint32_t* x = reinterpret_cast<const uint32_t*>(samples);
    int32_t* r = residual.data();
    switch (order) {
        case 0:
            for (int i = 0; i < count; ++i) r[i] = static_cast<int32_t>(x[i]);
            break;
        case 1:
            for (int i = 1; i < count; ++i) r[i] = static_cast<int32_t>(x[i] - x[i - 1]);
            break;
        case 2:
            for (int i = 2; i < count; ++i) r[i] = static_cast<int32_t>(x[i] - 2 * x[i - 1] + x[i - 2]);
            break;
        case 3:
            for (int i = 3; i < count; ++i)
                r[i] = static_cast<int32_t>(x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]);
            break;
        default:
            for (int i = 4; i < count; ++i)
                r[i] = static_cast<int32_t>(x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]);
            break;
    }
}

int flacMaxPredictorOrder(int count) { return std::min(4, count - 1); }

int flacMaxPartitionOrder(int count, int order) {
    int k = 0;
    while (k + 1 <= kFlacMaxPartitionOrder && count % (1 << (k + 1)) == 0 && (count >> (k + 1)) > order) ++k;
    return k;
}

namespace {

// The folded residual of the fixed predictor of order p, for indices p..count-1.
TAVRO_CLONES void foldedResidual(const int32_t* samples, int count, int order, uint32_t* u) {
    const uint32_t* x = reinterpret_cast<const uint32_t*>(samples);
    auto f = [](uint32_t r) { return (r << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(r) >> 31); };
    switch (order) {
        case 0:
            for (int i = 0; i < count; ++i) u[i] = f(x[i]);
            break;
        case 1:
            for (int i = 1; i < count; ++i) u[i] = f(x[i] - x[i - 1]);
            break;
        case 2:
            for (int i = 2; i < count; ++i) u[i] = f(x[i] - 2 * x[i - 1] + x[i - 2]);
            break;
        case 3:
            for (int i = 3; i < count; ++i) u[i] = f(x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]);
            break;
        default:
            for (int i = 4; i < count; ++i)
                u[i] = f(x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]);
            break;
    }
}

constexpr int kMaxParts = 1 << kFlacMaxPartitionOrder;
// Per-partition figures of all partition orders in one array: order k at [2^k, 2^(k+1)).
constexpr int kTree = 2 * kMaxParts;

// Sum of u >> t over one run of residuals (exact modulo 2^32; every sum that is used lies far
// below 2^32 because t is at most one below its partition's estimate, which bounds it by 4b).
inline uint32_t shiftSum(const uint32_t* u, int count, int t) {
    uint32_t s = 0;
    for (int i = 0; i < count; ++i) s += u[i] >> t;
    return s;
}

// Sums of the folded residuals of each of `parts` partitions of `length` (the first one
// skips the `order` warm-up positions).
TAVRO_CLONES void partitionSums(const uint32_t* u, int order, int parts, int length, uint64_t* sums) {
    for (int j = 0; j < parts; ++j) {
        const int begin = j == 0 ? order : j * length;
        const int end = (j + 1) * length;
        uint64_t s = 0;
        for (int i = begin; i < end; ++i) s += u[i];
        sums[j] = s;
    }
}

// For a full block (4096 samples, 256 finest partitions of 16) of at most 20-bit values: the
// finest partition sums of the folded residuals of all five predictor orders in one pass,
// without storing the residuals. Sums of 16 folded residuals stay below 2^28 here.
TAVRO_CLONES void fullBlockSums(const int32_t* samples, uint64_t (*sums)[kMaxParts]) {
    const uint32_t* x = reinterpret_cast<const uint32_t*>(samples);
    auto f = [](uint32_t r) { return (r << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(r) >> 31); };
    // The first partition skips each order's warm-up samples.
    for (int p = 0; p <= 4; ++p) {
        uint64_t s0 = 0;
        for (int i = p; i < 16; ++i) {
            uint32_t r = x[i];
            if (p >= 1) r = x[i] - x[i - 1];
            if (p >= 2) r = x[i] - 2 * x[i - 1] + x[i - 2];
            if (p >= 3) r = x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3];
            if (p >= 4) r = x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4];
            s0 += f(r);
        }
        sums[p][0] = s0;
    }
    for (int j = 1; j < 256; ++j) {
        const uint32_t* y = x + j * 16;
        uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0;
        for (int i = 0; i < 16; ++i) {
            const uint32_t c = y[i], b1 = y[i - 1], b2 = y[i - 2], b3 = y[i - 3], b4 = y[i - 4];
            a0 += f(c);
            a1 += f(c - b1);
            a2 += f(c - 2 * b1 + b2);
            a3 += f(c - 3 * b1 + 3 * b2 - b3);
            a4 += f(c - 4 * b1 + 6 * b2 - 4 * b3 + b4);
        }
        sums[0][j] = a0;
        sums[1][j] = a1;
        sums[2][j] = a2;
        sums[3][j] = a3;
        sums[4][j] = a4;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Partitions 1.. of 16 residuals, eight at a time: their sums of u >> t for every t of the
// window, the eight sums of one t reduced together and stored side by side.
__attribute__((target("avx2"))) int shiftSums16Avx2(const uint32_t* u, int parts, int tLo, int tHi,
                                                    uint32_t (*sums)[kTree], int at) {
    int j = 1;
    for (; j + 8 <= parts; j += 8) {
        const uint32_t* base = u + j * 16;
        for (int t = tLo; t <= tHi; ++t) {
            const __m128i count = _mm_cvtsi32_si128(t);
            __m256i a[8];
            for (int k = 0; k < 8; ++k) {
                const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + k * 16));
                const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + k * 16 + 8));
                a[k] = _mm256_add_epi32(_mm256_srl_epi32(lo, count), _mm256_srl_epi32(hi, count));
            }
            const __m256i h01 = _mm256_hadd_epi32(a[0], a[1]), h23 = _mm256_hadd_epi32(a[2], a[3]);
            const __m256i h45 = _mm256_hadd_epi32(a[4], a[5]), h67 = _mm256_hadd_epi32(a[6], a[7]);
            const __m256i h0123 = _mm256_hadd_epi32(h01, h23), h4567 = _mm256_hadd_epi32(h45, h67);
            const __m256i total = _mm256_add_epi32(_mm256_permute2x128_si256(h0123, h4567, 0x20),
                                                   _mm256_permute2x128_si256(h0123, h4567, 0x31));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&sums[t][at + j]), total);
        }
    }
    return j;
}

// The Rice estimates of eight runs of 2^shift residuals from their sums: as
// riceEstimateShift, the bit length of the quotient sum >> shift (below 2^32) found from the
// exponent of its float value, which is exact below 2^24; larger ones are shifted down by 8
// first.
__attribute__((target("avx2"))) inline __m256i estimate8Avx2(const uint64_t* sums, __m128i shift) {
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i a = _mm256_srl_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums)), shift);
    const __m256i b = _mm256_srl_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 4)), shift);
    const __m256i q = _mm256_or_si256(_mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(a, gather),
                                                                _mm256_permutevar8x32_epi32(b, gather), 0x20),
                                      _mm256_set1_epi32(1));
    const __m256i small = _mm256_cmpeq_epi32(_mm256_srli_epi32(q, 24), _mm256_setzero_si256());
    const __m256i x = _mm256_blendv_epi8(_mm256_srli_epi32(q, 8), q, small);
    const __m256i exponent = _mm256_sub_epi32(
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(x)), 23), _mm256_set1_epi32(127));
    return _mm256_min_epi32(_mm256_add_epi32(exponent, _mm256_andnot_si256(small, _mm256_set1_epi32(8))),
                            _mm256_set1_epi32(30));
}

// The estimates of runs 8..parts-1 (parts a multiple of 8) of 2^shift residuals, stored as
// bytes; returns the sum of e + 1 over them.
__attribute__((target("avx2"))) uint64_t estimatesAvx2(const uint64_t* sums, int parts, int shift,
                                                       uint8_t* estimates) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m256i total = _mm256_setzero_si256();
    for (int j = 8; j < parts; j += 8) {
        const __m256i e = estimate8Avx2(sums + j, count);
        total = _mm256_add_epi32(total, e);
        const __m256i p16 = _mm256_packus_epi32(e, e);
        const __m256i p8 = _mm256_packus_epi16(p16, p16);
        const uint32_t lo4 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(p8)));
        const uint32_t hi4 = static_cast<uint32_t>(_mm256_extract_epi32(p8, 4));
        std::memcpy(estimates + j, &lo4, 4);
        std::memcpy(estimates + j + 4, &hi4, 4);
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    uint64_t sum = static_cast<uint64_t>(parts - 8);  // the + 1 of each
    for (uint32_t v : lanes) sum += v;
    return sum;
}

// The fine bound's terms of runs 8..parts-1 (parts a multiple of 8) of `length` residuals,
// four at a time, as the scalar loop in planSubframe computes them: for t = e - 1 .. e + 2
// within 0..30, the least of (length t << 16) + ((S + length) << 16 >> t); returns their sum.
__attribute__((target("avx2"))) uint64_t fineBoundAvx2(const uint64_t* sums, const uint8_t* estimates,
                                                       int parts, int length) {
    const __m256i vb = _mm256_set1_epi64x(length);
    __m256i total = _mm256_setzero_si256();
    for (int j = 8; j < parts; j += 4) {
        uint32_t four;
        std::memcpy(&four, estimates + j, 4);
        const __m128i e = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(four)));
        const __m256i sb =
            _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + j)), vb);
        __m256i least = _mm256_set1_epi64x(INT64_MAX);
        for (int d = -1; d <= 2; ++d) {
            const __m128i t = _mm_min_epi32(
                _mm_max_epi32(_mm_add_epi32(e, _mm_set1_epi32(d)), _mm_setzero_si128()), _mm_set1_epi32(30));
            const __m128i sixteen = _mm_set1_epi32(16);
            const __m256i left =
                _mm256_cvtepu32_epi64(_mm_max_epi32(_mm_sub_epi32(sixteen, t), _mm_setzero_si128()));
            const __m256i right =
                _mm256_cvtepu32_epi64(_mm_max_epi32(_mm_sub_epi32(t, sixteen), _mm_setzero_si128()));
            const __m256i tail = _mm256_srlv_epi64(_mm256_sllv_epi64(sb, left), right);
            const __m256i bt =
                _mm256_slli_epi64(_mm256_cvtepu32_epi64(_mm_mullo_epi32(t, _mm_set1_epi32(length))), 16);
            const __m256i value = _mm256_add_epi64(bt, tail);
            least = _mm256_blendv_epi8(least, value, _mm256_cmpgt_epi64(least, value));
        }
        total = _mm256_add_epi64(total, least);
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// The parameter choice of partitions 8..parts-1 of one partition order (parts a multiple of
// 8, every partition `length` = 2^shift residuals), eight partitions at a time, with the
// same results as one at a time: the estimate e from the partition's sum, then the shortest
// of the candidates e - 1 .. e + 1 within 0..30 (ties keep the smaller). sums are the
// partition sums of this order, rows[t] the sums of u >> t of this order's partitions, for
// every t from tLo to tHi (which hold every candidate). Stores the parameters and returns
// the sum of the lengths; largest receives the largest parameter.
__attribute__((target("avx2"))) uint64_t chooseParametersAvx2(const uint64_t* sums, uint32_t (*rows)[kTree],
                                                              int at, int parts, int length, int shift,
                                                              int tLo, int tHi, uint8_t* parameters,
                                                              int& largest) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m256i total = _mm256_setzero_si256(), most = _mm256_setzero_si256();
    for (int j = 8; j < parts; j += 8) {
        const __m256i e = estimate8Avx2(sums + j, count);
        // Candidates t with e - 1 <= t <= e + 1 (and 0 <= t <= 30, which the window keeps).
        const __m256i below = _mm256_sub_epi32(e, _mm256_set1_epi32(2));  // t > e - 2
        const __m256i above = _mm256_add_epi32(e, _mm256_set1_epi32(2));  // t < e + 2
        __m256i best = _mm256_set1_epi32(0x7FFFFFFF), bestT = _mm256_setzero_si256();
        for (int t = tLo; t <= tHi; ++t) {
            const __m256i vt = _mm256_set1_epi32(t);
            const __m256i len =
                _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&rows[t][at + j])),
                                 _mm256_set1_epi32(length * (t + 1)));
            const __m256i take = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpgt_epi32(vt, below), _mm256_cmpgt_epi32(above, vt)),
                _mm256_cmpgt_epi32(best, len));
            best = _mm256_blendv_epi8(best, len, take);
            bestT = _mm256_blendv_epi8(bestT, vt, take);
        }
        total = _mm256_add_epi32(total, best);
        most = _mm256_max_epi32(most, bestT);
        const __m256i p16 = _mm256_packus_epi32(bestT, bestT);
        const __m256i p8 = _mm256_packus_epi16(p16, p16);
        const uint32_t lo4 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(p8)));
        const uint32_t hi4 = static_cast<uint32_t>(_mm256_extract_epi32(p8, 4));
        std::memcpy(parameters + j, &lo4, 4);
        std::memcpy(parameters + j + 4, &hi4, 4);
    }
    alignas(32) uint32_t lanes[8], tops[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    _mm256_store_si256(reinterpret_cast<__m256i*>(tops), most);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits += lanes[i];
        largest = std::max(largest, static_cast<int>(tops[i]));
    }
    return bits;
}
#endif

// For every t in tLo..tHi and every partition, the sum of u >> t.
TAVRO_CLONES void partitionShiftSums(const uint32_t* u, int order, int parts, int length, int tLo, int tHi,
                                     uint32_t (*sums)[kTree]) {
    const int at = parts;  // where the finest order starts in the tree
    int j = 0;
    if (length == 16) {
        // The finest partitions of a full block.
        const int b0 = 16 - order;
        for (int t = tLo; t <= tHi; ++t) sums[t][at] = shiftSum(u + order, b0, t);
        j = 1;
#if defined(__x86_64__) && defined(__GNUC__)
        if (useAvx2Kernels()) j = shiftSums16Avx2(u, parts, tLo, tHi, sums, at);
#endif
        for (; j < parts; ++j) {
            uint32_t v[16];
            for (int i = 0; i < 16; ++i) v[i] = u[j * 16 + i];
            for (int t = tLo; t <= tHi; ++t) {
                uint32_t acc[8];
                for (int i = 0; i < 8; ++i) acc[i] = (v[i] >> t) + (v[i + 8] >> t);
                for (int i = 0; i < 4; ++i) acc[i] += acc[i + 4];
                sums[t][at + j] = acc[0] + acc[1] + acc[2] + acc[3];
            }
        }
        return;
    }
    for (; j < parts; ++j) {
        const int begin = j == 0 ? order : j * length;
        const int b = (j + 1) * length - begin;
        for (int t = tLo; t <= tHi; ++t) sums[t][at + j] = shiftSum(u + begin, b, t);
    }
}

}  // namespace

FlacSubframePlan planSubframe(const int32_t* samples, int count, int bitsPerSample,
                              std::vector<int32_t>& scratch, uint64_t budget) {
    FlacSubframePlan best;
    const uint64_t w = static_cast<uint64_t>(bitsPerSample);
    bool constant = true;
    for (int i = 1; i < count && constant; ++i) constant = samples[i] == samples[0];
    if (count <= 1 || constant) {
        best.kind = FlacSubframeKind::Constant;
        best.totalBits = w + 8;
        return best;
    }
    const uint64_t n = static_cast<uint64_t>(count);
    best.kind = FlacSubframeKind::Verbatim;
    best.totalBits = n * w + 8;
    const int maxOrder = flacMaxPredictorOrder(count);
    scratch.resize(static_cast<size_t>(count) * static_cast<size_t>(maxOrder + 1));

    uint64_t finestSums[5][kMaxParts];
    uint8_t estimates[5][kMaxParts];
    // Lower bounds of what an order could cost with any partition order and parameters. For
    // a parameter t, u >> t >= (u - 2^t + 1) / 2^t, so a run of b residuals summing to S
    // costs at least b t + (S + b) / 2^t (the fine bound); with S >= b 2^e this is at least
    // b (e + 1) (the coarse bound). Both are linear in (S, b) for a given t, so the finest
    // partitions' minima add up to a bound for every coarser partition order as well.
    uint64_t coarseBounds[5];
    // Full blocks of 16- or 17-bit channels take the one-pass sums; the residuals of an order
    // are then folded only when it is costed.
    const bool fullBlock = count == kFlacBlockFrames && bitsPerSample <= 20;
    if (fullBlock) fullBlockSums(samples, finestSums);
    for (int p = 0; p <= maxOrder; ++p) {
        uint32_t* u = reinterpret_cast<uint32_t*>(scratch.data()) + static_cast<size_t>(p) * count;
        const int kmax = flacMaxPartitionOrder(count, p);
        const int finest = 1 << kmax;
        const int finestLength = count >> kmax;
        if (!fullBlock) {
            foldedResidual(samples, count, p, u);
            partitionSums(u, p, finest, finestLength, finestSums[p]);
        }
        const int lengthShift = powerOfTwo(finestLength);
        uint64_t coarse = static_cast<uint64_t>(p) * w + 8 + 6 + 4;
        const int e0 = riceEstimate(finestSums[p][0], finestLength - p);
        estimates[p][0] = static_cast<uint8_t>(e0);
        coarse += static_cast<uint64_t>(finestLength - p) * static_cast<uint64_t>(e0 + 1);
        uint64_t estimateSum = 0;  // of e + 1 over the partitions after the first
        if (lengthShift >= 0) {
            int scalarParts = finest;
#if defined(__x86_64__) && defined(__GNUC__)
            if (finest >= 16 && useAvx2Kernels()) {
                estimateSum = estimatesAvx2(finestSums[p], finest, lengthShift, estimates[p]);
                scalarParts = 8;
            }
#endif
            for (int j = 1; j < scalarParts; ++j) {
                const int e = riceEstimateShift(finestSums[p][j], lengthShift);
                estimates[p][j] = static_cast<uint8_t>(e);
                estimateSum += static_cast<uint64_t>(e + 1);
            }
        } else {
            for (int j = 1; j < finest; ++j) {
                const int e = riceEstimate(finestSums[p][j], finestLength);
                estimates[p][j] = static_cast<uint8_t>(e);
                estimateSum += static_cast<uint64_t>(e + 1);
            }
        }
        coarse += static_cast<uint64_t>(finestLength) * estimateSum;
        coarseBounds[p] = coarse;
    }
    // The fine bound of order p, in 1/65536 bits rounded down (so it stays a bound).
    auto fineBound = [&](int p) {
        const int kmax = flacMaxPartitionOrder(count, p);
        const int finest = 1 << kmax;
        const int finestLength = count >> kmax;
        uint64_t bound = (static_cast<uint64_t>(p) * w + 8 + 6 + 4) << 16;
        int scalarParts = finest;
#if defined(__x86_64__) && defined(__GNUC__)
        if (finest >= 16 && useAvx2Kernels()) {
            bound += fineBoundAvx2(finestSums[p], estimates[p], finest, finestLength);
            scalarParts = 8;
        }
#endif
        for (int j = 0; j < scalarParts; ++j) {
            const int b = (j + 1) * finestLength - (j == 0 ? p : j * finestLength);
            const int e = estimates[p][j];
            const uint64_t sb = finestSums[p][j] + static_cast<uint64_t>(b);
            // Convex in t, with its real minimum within (e - 1, e + 2).
            uint64_t least = UINT64_MAX;
            for (int d = -1; d <= 2; ++d) {
                const int t = std::clamp(e + d, 0, 30);
                const uint64_t tail = t <= 16 ? sb << (16 - t) : sb >> (t - 16);
                least = std::min(least, ((static_cast<uint64_t>(b) * static_cast<uint64_t>(t)) << 16) + tail);
            }
            bound += least;
        }
        return bound;
    };
    int orders[5];
    for (int p = 0; p <= maxOrder; ++p) orders[p] = p;
    std::stable_sort(orders, orders + maxOrder + 1,
                     [&](int x, int y) { return coarseBounds[x] < coarseBounds[y]; });

    // The orders are costed exactly from the most promising bound on; an order whose bound
    // already exceeds the best exact total cannot win and is not costed. The choice is the
    // one of costing every order in turn (ties keep VERBATIM, then the lower order).
    uint64_t partSums[kTree];
    uint32_t shiftSums[31][kTree];
    // The partition order being costed and the best one so far; they trade places instead
    // of being copied.
    PartitionChoice choices[2];
    for (int oi = 0; oi <= maxOrder; ++oi) {
        const int p = orders[oi];
        // An exact total is at least either bound: above the best total, the order cannot win.
        // With a budget, an order that cannot come within it is not costed either: if nothing
        // does, the result only has to be above the budget, and it is.
        const uint64_t limit = std::min(best.totalBits, budget);
        if (coarseBounds[p] > limit) continue;
        if ((best.kind == FlacSubframeKind::Fixed || limit < best.totalBits) && fineBound(p) > (limit << 16))
            continue;
        uint32_t* u = reinterpret_cast<uint32_t*>(scratch.data()) + static_cast<size_t>(p) * count;
        if (fullBlock) foldedResidual(samples, count, p, u);
        const int kmax = flacMaxPartitionOrder(count, p);
        const int finest = 1 << kmax;
        const int finestLength = count >> kmax;
        int eLow = 30, eHigh = 0;
        for (int j = 0; j < finest; ++j) {
            partSums[finest + j] = finestSums[p][j];
            eLow = std::min<int>(eLow, estimates[p][j]);
            eHigh = std::max<int>(eHigh, estimates[p][j]);
        }
        // A coarser partition's figures are the sums of its two halves, and its estimate lies
        // between theirs, so the sums of u >> t over the finest partitions for every t from
        // the lowest estimate - 1 to the highest + 1 serve every partition order.
        const int tLo = std::max(eLow - 1, 0);
        const int tHi = std::min(eHigh + 1, 30);
        partitionShiftSums(u, p, finest, finestLength, tLo, tHi, shiftSums);
        int bestOrder = -1;
        PartitionChoice* bestPtr = &choices[0];
        for (int k = kmax; k >= 0; --k) {
            PartitionChoice& choice = bestPtr == &choices[0] ? choices[1] : choices[0];
            const int parts = 1 << k;
            if (k < kmax) {
                for (int j = 0; j < parts; ++j)
                    partSums[parts + j] = partSums[2 * (parts + j)] + partSums[2 * (parts + j) + 1];
                for (int t = tLo; t <= tHi; ++t) {
                    uint32_t* row = shiftSums[t];
                    for (int j = 0; j < parts; ++j)
                        row[parts + j] = row[2 * (parts + j)] + row[2 * (parts + j) + 1];
                }
            }
            const int length = count >> k;
            const int shift = powerOfTwo(length);
            choice.bits = 0;
            int largest = 0;
            int scalarParts = parts;
#if defined(__x86_64__) && defined(__GNUC__)
            if (k >= 4 && shift >= 0 && useAvx2Kernels()) {
                choice.bits = chooseParametersAvx2(partSums + parts, shiftSums, parts, parts, length, shift,
                                                   tLo, tHi, choice.parameters.data(), largest);
                scalarParts = 8;
            }
#endif
            for (int j = 0; j < scalarParts; ++j) {
                const int begin = j == 0 ? p : j * length;
                const int b = (j + 1) * length - begin;
                const int e = k == kmax               ? estimates[p][j]
                              : (j > 0 && shift >= 0) ? riceEstimateShift(partSums[parts + j], shift)
                                                      : riceEstimate(partSums[parts + j], b);
                // Candidates e - 1 .. e + 1 within 0..30; all lie inside the window of sums.
                const int low = std::max(e - 1, 0);
                const int high = std::min(e + 1, 30);
                const uint64_t bb = static_cast<uint64_t>(b);
                // Selected without branches: which candidate wins is data, not a pattern.
                const uint64_t len0 = bb * static_cast<uint64_t>(low + 1) + shiftSums[low][parts + j];
                const uint64_t len1 = bb * static_cast<uint64_t>(low + 2) + shiftSums[low + 1][parts + j];
                const bool take1 = len1 < len0;
                uint64_t bestLength = take1 ? len1 : len0;
                int bestT = low + (take1 ? 1 : 0);
                if (__builtin_expect(low + 2 <= high, 1)) {
                    const uint64_t len2 = bb * static_cast<uint64_t>(low + 3) + shiftSums[low + 2][parts + j];
                    const bool take2 = len2 < bestLength;
                    bestLength = take2 ? len2 : bestLength;
                    bestT = take2 ? low + 2 : bestT;
                }
                choice.parameters[static_cast<size_t>(j)] = static_cast<uint8_t>(bestT);
                largest = std::max(largest, bestT);
                choice.bits += bestLength;
            }
            choice.rice2 = largest > 14;
            choice.bits += static_cast<uint64_t>(parts) * (choice.rice2 ? 5u : 4u) + 6u;
            // Orders are visited from the finest down, so on equal bits the smaller order wins.
            if (bestOrder < 0 || choice.bits <= bestPtr->bits) {
                bestPtr = &choice;
                bestOrder = k;
            }
        }
        const PartitionChoice& bestK = *bestPtr;
        const uint64_t total = bestK.bits + static_cast<uint64_t>(p) * w + 8;
        const bool better =
            total < best.totalBits ||
            (total == best.totalBits && best.kind == FlacSubframeKind::Fixed && p < best.order);
        if (better) {
            best.kind = FlacSubframeKind::Fixed;
            best.order = p;
            best.partitionOrder = bestOrder;
            best.rice2 = bestK.rice2;
            best.parameters = bestK.parameters;
            best.totalBits = total;
        }
    }
    return best;
}

int flacSampleRateCode(uint32_t sampleRate) {
    switch (sampleRate) {
        case 88200: return 1;
        case 176400: return 2;
        case 192000: return 3;
        case 8000: return 4;
        case 16000: return 5;
        case 22050: return 6;
        case 24000: return 7;
        case 32000: return 8;
        case 44100: return 9;
        case 48000: return 10;
        case 96000: return 11;
        default: return 0;
    }
}

FlacEncoder::FlacEncoder(std::FILE* out, int channels, uint32_t sampleRate, int bitsPerSample)
    : out_(out), channels_(channels), sampleRate_(sampleRate), bitsPerSample_(bitsPerSample) {}

void FlacEncoder::writeStreamHeader() {
    uint8_t h[42] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    auto put24 = [&](int at, uint32_t v) {
        h[at] = static_cast<uint8_t>(v >> 16);
        h[at + 1] = static_cast<uint8_t>(v >> 8);
        h[at + 2] = static_cast<uint8_t>(v);
    };
    h[8] = kFlacBlockFrames >> 8;
    h[9] = kFlacBlockFrames & 0xFF;
    h[10] = kFlacBlockFrames >> 8;
    h[11] = kFlacBlockFrames & 0xFF;
    put24(12, maxFrameSize_ == 0 ? 0 : (minFrameSize_ & 0xFFFFFF));
    put24(15, maxFrameSize_ & 0xFFFFFF);
    const uint64_t packed =
        (static_cast<uint64_t>(sampleRate_ & 0xFFFFF) << 44) | (static_cast<uint64_t>(channels_ - 1) << 41) |
        (static_cast<uint64_t>(bitsPerSample_ - 1) << 36) | (samplesWritten_ & 0xFFFFFFFFFull);
    for (int i = 0; i < 8; ++i) h[18 + i] = static_cast<uint8_t>(packed >> (56 - 8 * i));
    std::memcpy(h + 26, digest_.data(), 16);
    std::fwrite(h, 1, sizeof h, out_);
}

void FlacEncoder::finishSignature() { digest_ = md5_.finish(); }

namespace {

// The bit writer's state held in registers while a subframe's samples and residuals are
// written: `pending` (0 to 7 between codes) bits in the low end of `acc`, complete bytes at
// `out`. Every code stores eight bytes at once and then advances over the complete ones, so
// the next code rewrites the partial byte; the frame buffer keeps eight bytes of slack.
struct FastBits {
    uint8_t* out;
    uint64_t acc;
    int pending;

    // Appends the low `bits` (1 to 57) bits of value; value must not have higher bits set.
    inline void code(uint64_t value, int bits) {
        acc = (acc << bits) | value;
        pending += bits;
        const uint64_t word = __builtin_bswap64(acc << (64 - pending));
        std::memcpy(out, &word, 8);
        out += pending >> 3;
        pending &= 7;
    }
    // Appends q zero bits, a one bit and the low t bits of low (q + 1 + t may exceed 32).
    inline void rice(uint32_t q, uint32_t low, int t) {
        if (__builtin_expect(q + 1 + static_cast<uint32_t>(t) <= 32, 1)) {
            code((1u << t) | low, static_cast<int>(q) + 1 + t);
            return;
        }
        while (q >= 32) {
            code(0, 32);
            q -= 32;
        }
        code(1, static_cast<int>(q) + 1);
        if (t > 0) code(low, t);
    }
};

FastBits beginFast(FlacBitWriter& bw, size_t moreBytes) {
    bw.flushBytes();  // fewer than 8 bits stay pending
    if (bw.bytes.size() < bw.length + moreBytes + 16) bw.bytes.resize(bw.length + moreBytes + 16);
    return FastBits{bw.bytes.data() + bw.length, bw.accumulator, bw.pending};
}

void endFast(FlacBitWriter& bw, const FastBits& fb) {
    bw.length = static_cast<size_t>(fb.out - bw.bytes.data());
    bw.pending = fb.pending;
    bw.accumulator = fb.acc & ((1ull << fb.pending) - 1);
}

}  // namespace

void FlacEncoder::writeSubframe(FlacBitWriter& bw, const FlacSubframePlan& plan, const int32_t* samples,
                                int n, int width, const uint32_t* folded) {
    const uint32_t widthMask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
    switch (plan.kind) {
        case FlacSubframeKind::Constant:
            bw.put(0x00, 8);  // zero bit, type 000000, no wasted bits
            bw.put(static_cast<uint32_t>(samples[0]), width);
            return;
        case FlacSubframeKind::Verbatim: {
            bw.put(0x02, 8);  // type 000001
            FastBits fb = beginFast(bw, static_cast<size_t>(n) * 4);
            for (int i = 0; i < n; ++i) fb.code(static_cast<uint32_t>(samples[i]) & widthMask, width);
            endFast(bw, fb);
            return;
        }
        case FlacSubframeKind::Fixed: break;
    }
    const int p = plan.order;
    bw.put(static_cast<uint32_t>((8 | p) << 1), 8);  // type 001ppp
    for (int i = 0; i < p; ++i) bw.put(static_cast<uint32_t>(samples[i]), width);
    if (!folded) {
        // No folded residual at hand: compute it here.
        fixedResidual(samples, n, p, residual_);
        uint32_t* u = reinterpret_cast<uint32_t*>(residual_.data());
        for (int i = p; i < n; ++i) u[i] = fold(residual_[static_cast<size_t>(i)]);
        folded = u;
    }
    bw.put(plan.rice2 ? 1u : 0u, 2);
    bw.put(static_cast<uint32_t>(plan.partitionOrder), 4);
    const int parts = 1 << plan.partitionOrder;
    const int length = n >> plan.partitionOrder;
    const int paramBits = plan.rice2 ? 5 : 4;
    FastBits fb = beginFast(bw, plan.totalBits / 8 + 8);
    for (int j = 0; j < parts; ++j) {
        const int t = plan.parameters[static_cast<size_t>(j)];
        fb.code(static_cast<uint32_t>(t), paramBits);
        const int begin = j == 0 ? p : j * length;
        const int end = (j + 1) * length;
        const uint32_t lowMask = (1u << t) - 1, stop = 1u << t;
        int i = begin;
        // Two codes at a time when they fit in one 57-bit piece together.
        for (; i + 1 < end; i += 2) {
            const uint32_t u0 = folded[i], u1 = folded[i + 1];
            const uint32_t q0 = u0 >> t, q1 = u1 >> t;
            const int len0 = static_cast<int>(q0) + 1 + t, len1 = static_cast<int>(q1) + 1 + t;
            if (__builtin_expect(len0 + len1 <= 57, 1)) {
                fb.code((static_cast<uint64_t>(stop | (u0 & lowMask)) << len1) | (stop | (u1 & lowMask)),
                        len0 + len1);
            } else {
                fb.rice(q0, u0 & lowMask, t);
                fb.rice(q1, u1 & lowMask, t);
            }
        }
        if (i < end) fb.rice(folded[i] >> t, folded[i] & lowMask, t);
    }
    endFast(bw, fb);
}

void FlacEncoder::encodeBlock(const int32_t* interleaved, int frames) {
    if (frames <= 0) return;
    updateSignature(interleaved, frames);
    encodeFrame(interleaved, frames, nextFrame_, frame_);
    appendFrame(frame_, frames);
}

void FlacEncoder::updateSignature(const int32_t* interleaved, int frames) {
    if (frames <= 0) return;
    md5Staging_.resize(signatureBytes(frames));
    stageSignature(interleaved, frames, md5Staging_.data());
    md5_.update(md5Staging_.data(), md5Staging_.size());
}

void FlacEncoder::stageSignature(const int32_t* interleaved, int frames, uint8_t* m) const {
    // Every sample as little-endian bytes of the stream's width.
    const size_t total = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    if (bitsPerSample_ == 16) {
        stage16(interleaved, total, m);
    } else {
        for (size_t i = 0; i < total; ++i) {
            const uint32_t v = static_cast<uint32_t>(interleaved[i]);
            m[0] = static_cast<uint8_t>(v);
            m[1] = static_cast<uint8_t>(v >> 8);
            m[2] = static_cast<uint8_t>(v >> 16);
            m += 3;
        }
    }
}

void FlacEncoder::updateSignatureBytes(const uint8_t* bytes, size_t size) { md5_.update(bytes, size); }

void FlacEncoder::encodeFrame(const int32_t* interleaved, int frames, uint64_t frameNumber,
                              FlacBitWriter& bw) {
    const int n = frames;
    const size_t total = static_cast<size_t>(n) * static_cast<size_t>(channels_);

    // 2. Deinterleave.
    for (int c = 0; c < channels_; ++c) channel_[c].resize(static_cast<size_t>(n));
    if (channels_ == 2) {
        int32_t* l = channel_[0].data();
        int32_t* r = channel_[1].data();
        side_.resize(static_cast<size_t>(n));
        mid_.resize(static_cast<size_t>(n));
        splitStereo(interleaved, n, l, r, side_.data(), mid_.data());
    } else {
        std::copy_n(interleaved, n, channel_[0].data());
    }

    // 3-4. Decorrelation and subframe plans.
    const int w = bitsPerSample_;
    int assignment = kFlacIndependentMono;
    const int32_t* data[2] = {channel_[0].data(), nullptr};
    int widths[2] = {w, w};
    int source[2] = {0, 1};  // which candidate's scratch holds each subframe's residuals
    if (channels_ == 1) {
        lastPlans_[0] = planSubframe(data[0], n, w, scratch_[0]);
    } else {
        const int32_t* left = channel_[0].data();
        const int32_t* right = channel_[1].data();
        const int32_t* side = side_.data();
        const int32_t* mid = mid_.data();
        const FlacSubframePlan pr = planSubframe(right, n, w, scratch_[1]);
        const FlacSubframePlan ps = planSubframe(side, n, w + 1, scratch_[2]);
        // The left channel only matters if it costs at most the side or the right: above both,
        // right/side is strictly smaller than independent stereo and left/side, whatever the
        // left's exact figure.
        const FlacSubframePlan pl =
            planSubframe(left, n, w, scratch_[0], std::max(ps.totalBits, pr.totalBits));
        uint64_t bestBits = pl.totalBits + pr.totalBits;
        assignment = kFlacIndependentStereo;
        if (pl.totalBits + ps.totalBits < bestBits) {
            bestBits = pl.totalBits + ps.totalBits;
            assignment = kFlacLeftSide;
        }
        if (pr.totalBits + ps.totalBits < bestBits) {
            bestBits = pr.totalBits + ps.totalBits;
            assignment = kFlacRightSide;
        }
        // Mid/side is taken only when strictly smaller, so the mid channel only matters if it
        // costs at most bestBits - side - 1 bits.
        const uint64_t midBudget = bestBits > ps.totalBits ? bestBits - ps.totalBits - 1 : 0;
        const FlacSubframePlan pm = planSubframe(mid, n, w, scratch_[3], midBudget);
        if (pm.totalBits + ps.totalBits < bestBits) {
            bestBits = pm.totalBits + ps.totalBits;
            assignment = kFlacMidSide;
        }
        switch (assignment) {
            case kFlacIndependentStereo:
                lastPlans_[0] = pl;
                lastPlans_[1] = pr;
                data[0] = left;
                data[1] = right;
                break;
            case kFlacLeftSide:
                lastPlans_[0] = pl;
                lastPlans_[1] = ps;
                data[0] = left;
                data[1] = side;
                widths[1] = w + 1;
                source[1] = 2;
                break;
            case kFlacRightSide:
                lastPlans_[0] = ps;
                lastPlans_[1] = pr;
                data[0] = side;
                data[1] = right;
                widths[0] = w + 1;
                source[0] = 2;
                break;
            default:
                lastPlans_[0] = pm;
                lastPlans_[1] = ps;
                data[0] = mid;
                data[1] = side;
                widths[1] = w + 1;
                source[0] = 3;
                source[1] = 2;
                break;
        }
    }
    lastAssignment_ = assignment;

    // 5. Frame header.
    bw.reset(total * 4 + 64);
    bw.put(0x3FFE, 14);
    bw.put(0, 1);  // reserved
    bw.put(0, 1);  // fixed block size
    bw.put(7, 4);  // block size - 1 follows in 16 bits
    bw.put(static_cast<uint32_t>(flacSampleRateCode(sampleRate_)), 4);
    bw.put(static_cast<uint32_t>(assignment), 4);
    bw.put(bitsPerSample_ == 16 ? 4u : 6u, 3);
    bw.put(0, 1);  // reserved
    putFrameNumber(bw, frameNumber);
    bw.put(static_cast<uint32_t>(n - 1), 16);
    bw.flushBytes();
    bw.put(crc8(bw.data(), bw.length), 8);

    // 6. Subframes.
    for (int c = 0; c < channels_; ++c) {
        const FlacSubframePlan& plan = lastPlans_[c];
        const std::vector<int32_t>& scratch = scratch_[source[c]];
        const size_t at = static_cast<size_t>(plan.order) * static_cast<size_t>(n);
        const uint32_t* folded = plan.kind == FlacSubframeKind::Fixed && scratch.size() >= at + n
                                     ? reinterpret_cast<const uint32_t*>(scratch.data()) + at
                                     : nullptr;
        writeSubframe(bw, plan, data[c], n, widths[c], folded);
    }

    // 7. Padding and CRC-16.
    bw.alignToByte();
    const uint16_t crc = crc16(bw.data(), bw.length);
    bw.put(crc, 16);
    bw.flushBytes();
}

void FlacEncoder::appendFrame(const FlacBitWriter& bw, int frames) {
    // 8. One write per frame.
    std::fwrite(bw.data(), 1, bw.length, out_);
    frameOffsets_.push_back(streamBytes_);
    streamBytes_ += bw.length;
    const uint32_t size = static_cast<uint32_t>(bw.length);
    minFrameSize_ = std::min(minFrameSize_, size);
    maxFrameSize_ = std::max(maxFrameSize_, size);
    samplesWritten_ += static_cast<uint64_t>(frames);
    ++nextFrame_;
}

}  // namespace tavro
