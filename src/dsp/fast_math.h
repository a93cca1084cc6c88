// Branch-free approximations of the curves and level conversions the effects run per
// sample, written so that the compiler vectorises loops over them (no library call, no
// data-dependent branch). Header-only; real-time safe.
//  - fastTanh: a rational odd function on [-7.9053, 7.9053], held at its end value beyond;
//    absolute error below 4e-7 over the whole float range.
//  - fastLog2 / fastLinToDb: exponent and a degree-6 polynomial of the mantissa around 1;
//    polynomial error below 4e-7 in log2; fastLinToDb within 5e-5 dB of the library from
//    -240 to +60 dB (most of that is the float rounding of the result itself).
//  - fastExp2 / fastDbToLin: nearest integer power of two times a degree-6 polynomial;
//    polynomial error below 2e-7 relative; fastDbToLin within 5e-6 relative (5e-5 dB) from
//    -240 to +60 dB, where the rounding of db x (octaves per dB) dominates. Inputs are
//    held to [-126, 126] octaves.
#pragma once

#include <bit>
#include <cstdint>

// Marks a function of plain vector loops to be built twice, for 256-bit lanes (AVX2, chosen
// at load time where the CPU has it) and for the baseline. Neither enables fused
// multiply-add, so both give the same bits. Sanitizer builds keep the baseline only: the
// load-time chooser runs before a sanitizer's runtime is ready and would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TAVRO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVRO_VECTOR_CLONES
#endif

namespace tavro::fxdsp {

inline float fastTanh(float x) {
    constexpr float kLimit = 7.90531110763549805f;
    const float c = x < -kLimit ? -kLimit : (x > kLimit ? kLimit : x);
    const float c2 = c * c;
    float p = -2.76076847742355e-16f;
    p = p * c2 + 2.00018790482477e-13f;
    p = p * c2 - 8.60467152213735e-11f;
    p = p * c2 + 5.12229709037114e-08f;
    p = p * c2 + 1.48572235717979e-05f;
    p = p * c2 + 6.37261928875436e-04f;
    p = p * c2 + 4.89352455891786e-03f;
    p = p * c;
    float q = 1.19825839466702e-06f;
    q = q * c2 + 1.18534705686654e-04f;
    q = q * c2 + 2.26843463243900e-03f;
    q = q * c2 + 4.89352518554385e-03f;
    return p / q;
}

// log2(x) for positive normal x. The mantissa is taken to [sqrt(1/2), sqrt(2)) so the
// polynomial works on t = m - 1 close to 0.
inline float fastLog2(float x) {
    const int32_t bits = std::bit_cast<int32_t>(x);
    const int32_t shifted = bits - 0x3f3504f3;  // bit pattern of sqrt(1/2)
    const int32_t e = shifted >> 23;
    const float m = std::bit_cast<float>(bits - (e << 23));
    const float t = m - 1.0f;
    float p = 0.16517534852027893f;
    p = p * t - 0.27092671394348145f;
    p = p * t + 0.2982603907585144f;
    p = p * t - 0.35920393466949463f;
    p = p * t + 0.4804023802280426f;
    p = p * t - 0.7213683724403381f;
    p = p * t + 1.442700982093811f;
    return static_cast<float>(e) + p * t;
}

// 2^y, y held to [-126, 126] (a NaN counts as -126, so the integer conversion below is
// always defined).
inline float fastExp2(float y) {
    float h = y > -126.0f ? y : -126.0f;
    h = h < 126.0f ? h : 126.0f;
    constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding and removing it rounds to an integer
    const float r = (h + kRound) - kRound;
    const float f = h - r;  // in [-0.5, 0.5]
    float p = 0.00015469732170458883f;
    p = p * f + 0.0013400432653725147f;
    p = p * f + 0.00961802527308464f;
    p = p * f + 0.05550327152013779f;
    p = p * f + 0.24022650718688965f;
    p = p * f + 0.6931471824645996f;
    p = p * f + 1.0f;
    const float scale = std::bit_cast<float>((static_cast<int32_t>(r) + 127) << 23);
    return p * scale;
}

// 20 log10(max(x, 1e-12)), as linToDb.
inline float fastLinToDb(float x) {
    constexpr float kDbPerOctave = 6.020599913279624f;
    return kDbPerOctave * fastLog2(x > 1e-12f ? x : 1e-12f);
}

// e^(0.115129255 db), as dbToLin.
inline float fastDbToLin(float db) {
    constexpr float kOctavesPerDb = 0.16609640474436813f;
    return fastExp2(db * kOctavesPerDb);
}

}  // namespace tavro::fxdsp
