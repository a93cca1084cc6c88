// The restoration FFT, window and frame size; run on the calling thread. The twiddles of
// a stage are the same for every block, so each thread keeps them per size and direction
// in rows computed once by the running product and then only read, and the butterflies
// take two complex values at a time (SSE2), four on processors with AVX. Every path gives
// exactly the numbers of a plain loop over the running product: the same products and
// sums in single precision, never fused (the library is built with -ffp-contract=off).
#include "clipfx/restore_fft.h"

#include <cmath>
#include <numbers>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define TAVRO_FFT_AVX 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavro::restore {
namespace {

// Per stage of length len >= 4: len / 2 pairs (wr, wr) and len / 2 pairs (-wi, wi), so
// that v = b x (wr, wr) + swap(b) x (-wi, wi) is the complex product b x w.
struct TwiddleRows {
    int32_t n = 0;
    std::vector<float> real;  // (wr, wr) per twiddle, stages one after the other
    std::vector<float> imag;  // (-wi, wi) per twiddle
};

// The swaps of the bit-reversal permutation of n values, in the order the permutation
// makes them.
struct BitReversal {
    int32_t n = 0;
    std::vector<std::pair<int32_t, int32_t>> swaps;
};

void buildRows(TwiddleRows& rows, int32_t n, bool inverse) {
    rows.n = n;
    rows.real.assign(2 * static_cast<size_t>(n), 0.0f);
    rows.imag.assign(2 * static_cast<size_t>(n), 0.0f);
    size_t at = 0;
    for (int32_t len = 4; len <= n; len <<= 1) {
        double angle = 2.0 * std::numbers::pi / len;
        if (!inverse) angle = -angle;
        const double stepRe = std::cos(angle);
        const double stepIm = std::sin(angle);
        double wRe = 1.0, wIm = 0.0;
        for (int32_t k = 0; k < len / 2; ++k) {
            const float fr = static_cast<float>(wRe);
            const float fi = static_cast<float>(wIm);
            rows.real[at] = fr;
            rows.real[at + 1] = fr;
            rows.imag[at] = -fi;
            rows.imag[at + 1] = fi;
            at += 2;
            const double nr = wRe * stepRe - wIm * stepIm;
            const double ni = wRe * stepIm + wIm * stepRe;
            wRe = nr;
            wIm = ni;
        }
    }
}

const TwiddleRows& rowsFor(int32_t n, bool inverse) {
    thread_local TwiddleRows cache[2];
    TwiddleRows& rows = cache[inverse ? 1 : 0];
    if (rows.n != n) buildRows(rows, n, inverse);
    return rows;
}

const BitReversal& bitReversalFor(int32_t n) {
    thread_local BitReversal cache;
    if (cache.n != n) {
        cache.n = n;
        cache.swaps.clear();
        int32_t j = 0;
        for (int32_t i = 1; i < n; ++i) {
            int32_t b = n >> 1;
            while (j & b) {
                j &= ~b;
                b >>= 1;
            }
            j |= b;
            if (i < j) cache.swaps.emplace_back(i, j);
        }
    }
    return cache;
}

void bitReverse(float* x, int32_t n) {
    for (const auto& [i, j] : bitReversalFor(n).swaps) {
        std::swap(x[2 * i], x[2 * j]);
        std::swap(x[2 * i + 1], x[2 * j + 1]);
    }
}

// The first stage: the only twiddle is 1 + 0i, still applied as a product so that signed
// zeros and non-finite values come out as in every other stage.
void firstStage(float* x, int32_t n) {
    const float wr = 1.0f, wi = 0.0f;
    for (int32_t blk = 0; blk < n; blk += 2) {
        float* u = x + 2 * blk;
        float* b = u + 2;
        const float vr = b[0] * wr - b[1] * wi;
        const float vi = b[0] * wi + b[1] * wr;
        b[0] = u[0] - vr;
        b[1] = u[1] - vi;
        u[0] = u[0] + vr;
        u[1] = u[1] + vi;
    }
}

void laterStage(float* x, int32_t n, int32_t half, const float* wrRow, const float* wiRow) {
    const int32_t len = 2 * half;
    for (int32_t blk = 0; blk < n; blk += len) {
        float* u = x + 2 * blk;
        float* b = u + 2 * half;
#if defined(__SSE2__) || defined(TAVRO_FFT_AVX)
        for (int32_t k = 0; k < half; k += 2) {
            const __m128 bv = _mm_loadu_ps(b + 2 * k);
            const __m128 bs = _mm_shuffle_ps(bv, bv, _MM_SHUFFLE(2, 3, 0, 1));
            const __m128 v = _mm_add_ps(_mm_mul_ps(bv, _mm_loadu_ps(wrRow + 2 * k)),
                                        _mm_mul_ps(bs, _mm_loadu_ps(wiRow + 2 * k)));
            const __m128 uv = _mm_loadu_ps(u + 2 * k);
            _mm_storeu_ps(b + 2 * k, _mm_sub_ps(uv, v));
            _mm_storeu_ps(u + 2 * k, _mm_add_ps(uv, v));
        }
#else
        for (int32_t k = 0; k < half; ++k) {
            const float br = b[2 * k], bi = b[2 * k + 1];
            const float vr = br * wrRow[2 * k] + bi * wiRow[2 * k];
            const float vi = bi * wrRow[2 * k + 1] + br * wiRow[2 * k + 1];
            const float ur = u[2 * k], ui = u[2 * k + 1];
            b[2 * k] = ur - vr;
            b[2 * k + 1] = ui - vi;
            u[2 * k] = ur + vr;
            u[2 * k + 1] = ui + vi;
        }
#endif
    }
}

#if defined(TAVRO_FFT_AVX)
// The same butterflies as laterStage, four values at a time; for half >= 4.
__attribute__((target("avx"))) void laterStageAvx(float* x, int32_t n, int32_t half, const float* wrRow,
                                                  const float* wiRow) {
    const int32_t len = 2 * half;
    for (int32_t blk = 0; blk < n; blk += len) {
        float* u = x + 2 * blk;
        float* b = u + 2 * half;
        for (int32_t k = 0; k < half; k += 4) {
            const __m256 bv = _mm256_loadu_ps(b + 2 * k);
            const __m256 bs = _mm256_permute_ps(bv, _MM_SHUFFLE(2, 3, 0, 1));
            const __m256 v = _mm256_add_ps(_mm256_mul_ps(bv, _mm256_loadu_ps(wrRow + 2 * k)),
                                           _mm256_mul_ps(bs, _mm256_loadu_ps(wiRow + 2 * k)));
            const __m256 uv = _mm256_loadu_ps(u + 2 * k);
            _mm256_storeu_ps(b + 2 * k, _mm256_sub_ps(uv, v));
            _mm256_storeu_ps(u + 2 * k, _mm256_add_ps(uv, v));
        }
    }
}

bool haveAvx() {
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}
#endif

}  // namespace

namespace {

void transform(float* data, int32_t n, bool inverse, [[maybe_unused]] bool allowAvx) {
    if (n < 2) return;
    bitReverse(data, n);
    firstStage(data, n);
    if (n < 4) return;
    const TwiddleRows& rows = rowsFor(n, inverse);
    size_t at = 0;
#if defined(TAVRO_FFT_AVX)
    const bool avx = allowAvx && haveAvx();
#endif
    for (int32_t len = 4; len <= n; len <<= 1) {
#if defined(TAVRO_FFT_AVX)
        if (avx && len >= 8) {
            laterStageAvx(data, n, len / 2, rows.real.data() + at, rows.imag.data() + at);
            at += static_cast<size_t>(len);
            continue;
        }
#endif
        laterStage(data, n, len / 2, rows.real.data() + at, rows.imag.data() + at);
        at += static_cast<size_t>(len);
    }
}

}  // namespace

void fft(float* data, int32_t n, bool inverse) { transform(data, n, inverse, true); }

void fftWithoutAvx(float* data, int32_t n, bool inverse) { transform(data, n, inverse, false); }

std::vector<float> sqrtHannWindow(int32_t n) {
    std::vector<float> w(n > 0 ? static_cast<size_t>(n) : 0);
    for (int32_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n);
        w[static_cast<size_t>(i)] = static_cast<float>(std::sqrt(hann));
    }
    return w;
}

int32_t fftSizeForRate(int32_t sampleRate) {
    int32_t n = 2048;
    int64_t limit = 64000;
    while (limit < sampleRate && n < 16384) {
        n *= 2;
        limit *= 2;
    }
    return n;
}

}  // namespace tavro::restore
