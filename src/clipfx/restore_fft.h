// The in-place radix-2 complex FFT of the restoration stages and the mastering engine's
// spectrum analysis, the square-root Hann window and the frame size per sample rate.
// Pure functions; run on whichever job thread calls them.
#pragma once

#include <cstdint>
#include <vector>

namespace tavro::restore {

// Transforms n complex values in place (2n floats: real, imaginary, real, ...), n a power
// of two. X[k] = sum_j x[j] e^(s 2 pi i j k / n) with s = -1 forward, +1 inverse; neither
// direction scales, so forward then inverse multiplies by n. The twiddles of each stage
// are the running double-precision product of the stage's step, rounded to float, and
// every butterfly is a single-precision complex product: the numbers are fixed, however
// the loops are arranged.
void fft(float* data, int32_t n, bool inverse);

// fft as it runs on processors without AVX (the same numbers); lets the tests check both.
void fftWithoutAvx(float* data, int32_t n, bool inverse);

// w[i] = sqrt(0.5 - 0.5 cos(2 pi i / n)), the square root of the periodic Hann window.
std::vector<float> sqrtHannWindow(int32_t n);

// Frame size of the spectral stages: 2048 up to 64 kHz, doubling with the rate up to 16384.
int32_t fftSizeForRate(int32_t sampleRate);

}  // namespace tavro::restore
