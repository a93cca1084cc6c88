// The restoration FFT judged by numpy on random complex data of every power of two from
// 2 to 16384, compared bit for bit with a plain loop over the running twiddle product,
// and its identities; the square-root Hann window and the frame size per rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <sstream>

#include "clipfx/restore_fft.h"
#include "restore_test_material.h"
#include "support/test_support.h"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

// The transform exactly as the numbers are defined: bit reversal, then per stage the
// running double-precision product of the step, rounded to float before each
// single-precision butterfly.
void plainFft(std::vector<std::complex<float>>& x, bool inverse) {
    const int n = static_cast<int>(x.size());
    // Zero or one value has no butterfly to run, so the data stays as it came. The bit-for-bit
    // test relies on this at n = 1.
    if (n < 2) return;
    // j runs through the bit-reversed values of i by adding one at the top bit and carrying
    // downwards. With n = 8, i = 1 to 7 gives j = 4, 2, 6, 1, 5, 3, 7.
    for (int i = 1, j = 0; i < n; ++i) {
        int b = n / 2;
        while (j & b) {
            j &= ~b;
            b /= 2;
        }
        j |= b;
        // Each pair comes up twice, once from either side. Swapping only when i < j exchanges it
        // once; a second swap would undo the first. For n = 8 the swaps are 1 with 4 and 3 with 6.
        if (i < j) std::swap(x[static_cast<size_t>(i)], x[static_cast<size_t>(j)]);
    }
    for (int len = 2; len <= n; len *= 2) {
        // The inverse differs only in the sign of the angle. Nothing divides by n, so forward then
        // inverse gives n times the input.
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / len;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (int block = 0; block < n; block += len) {
            // The product restarts at 1 for each block, so all blocks of a stage use the same
            // factors with the same accumulated rounding. Taking cos and sin afresh for every k
            // could change the last bits and break the exact comparison.
            std::complex<double> w(1.0, 0.0);
            for (int k = 0; k < len / 2; ++k) {
                // Only this copy is rounded to float; w itself stays double, so the rounding does
                // not feed into the next step.
                const std::complex<float> wf(static_cast<float>(w.real()), static_cast<float>(w.imag()));
                auto& hi = x[static_cast<size_t>(block + k + len / 2)];
                auto& lo = x[static_cast<size_t>(block + k)];
                const std::complex<float> v = hi * wf;
                // hi is written first because it needs the old lo, while v already holds what is
                // needed of the old hi.
                hi = lo - v;
                lo = lo + v;
                w = w * step;
            }
        }
    }
}

// Returns 2n floats, real and imaginary parts alternating, the layout the transform works on. The
// seed makes a run repeatable.
std::vector<float> randomComplex(int n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(2 * static_cast<size_t>(n));
    for (auto& v : x) v = dist(gen);
    return x;
}

// Both ends are included when they are powers of two. from must be above zero, since doubling zero
// would never pass to.
std::vector<int> powersOfTwo(int from, int to) {
    std::vector<int> sizes;
    for (int n = from; n <= to; n *= 2) sizes.push_back(n);
    return sizes;
}

}  // namespace

TEST(RestoreFft, AgreesWithNumpyForwardAndInverseAtEverySize) {
    const fs::path dir = test::makeTempDir("fft_numpy");
    const std::vector<int> sizes = powersOfTwo(2, 16384);
    for (const int n : sizes) {
        const std::vector<float> in = randomComplex(n, static_cast<uint32_t>(n));
        // The transform works in place, so each direction gets its own copy. The inverse runs on
        // the input rather than on the forward result, so an error in one direction cannot hide in
        // the other.
        std::vector<float> fwd = in, inv = in;
        restore::fft(fwd.data(), n, false);
        restore::fft(inv.data(), n, true);
        test::writeFloats(dir / ("in" + std::to_string(n)), in);
        test::writeFloats(dir / ("fwd" + std::to_string(n)), fwd);
        test::writeFloats(dir / ("inv" + std::to_string(n)), inv);
    }
    // Relative error against numpy's double-precision FFT, as a fraction of the norm.
    const std::string script = R"(
import sys, numpy as np
d = sys.argv[1]
for n in map(int, sys.argv[2:]):
    x = np.fromfile(f"{d}/in{n}", dtype=np.float32).astype(np.float64).view(np.complex128)
    f = np.fromfile(f"{d}/fwd{n}", dtype=np.float32).astype(np.float64).view(np.complex128)
    i = np.fromfile(f"{d}/inv{n}", dtype=np.float32).astype(np.float64).view(np.complex128)
    rf = np.fft.fft(x)
    ri = n * np.fft.ifft(x)
    print(n, np.linalg.norm(f - rf) / np.linalg.norm(rf), np.linalg.norm(i - ri) / np.linalg.norm(ri))
)";
    // The script takes the folder first and then the sizes, and prints one line per size. It
    // multiplies numpy's inverse by n because numpy divides by n and this transform does not.
    std::vector<std::string> args = {dir.string()};
    for (const int n : sizes) args.push_back(std::to_string(n));
    std::istringstream lines(test::runNumpy(script, args));
    int seen = 0;
    int n = 0;
    double errFwd = 0.0, errInv = 0.0;
    while (lines >> n >> errFwd >> errInv) {
        SCOPED_TRACE("n = " + std::to_string(n));
        EXPECT_LT(errFwd, 1e-5);
        EXPECT_LT(errInv, 1e-5);
        ++seen;
    }
    // Reading stops at the first line that does not parse, so without this count a script that
    // printed too little would pass. All 14 sizes must be seen.
    EXPECT_EQ(seen, static_cast<int>(sizes.size()));
}

TEST(RestoreFft, MatchesThePlainRunningProductBitForBit) {
    for (const int n : powersOfTwo(1, 16384)) {
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE("n = " + std::to_string(n) + (inverse ? " inverse" : " forward"));
            std::vector<float> ours = randomComplex(n, 77u + static_cast<uint32_t>(n));
            std::vector<float> narrow = ours;
            std::vector<std::complex<float>> plain(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                plain[static_cast<size_t>(i)] = {ours[2 * static_cast<size_t>(i)],
                                                 ours[2 * static_cast<size_t>(i) + 1]};
            }
            restore::fft(ours.data(), n, inverse);
            restore::fftWithoutAvx(narrow.data(), n, inverse);
            plainFft(plain, inverse);
            // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would differ here.
            // It works across the two types because a std::complex<float> is laid out as two
            // consecutive floats.
            EXPECT_EQ(std::memcmp(ours.data(), plain.data(), ours.size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(narrow.data(), plain.data(), narrow.size() * sizeof(float)), 0);
        }
    }
}

TEST(RestoreFft, SingleValueIsLeftAsItIs) {
    float x[2] = {0.25f, -3.5f};
    restore::fft(x, 1, false);
    EXPECT_EQ(x[0], 0.25f);
    EXPECT_EQ(x[1], -3.5f);
    // With n = 0 even a valid pointer must not be written through.
    restore::fft(x, 0, true);
    EXPECT_EQ(x[0], 0.25f);
}

TEST(RestoreFft, ForwardThenInverseMultipliesByN) {
    for (const int n : powersOfTwo(2, 16384)) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const std::vector<float> in = randomComplex(n, 5u * static_cast<uint32_t>(n));
        std::vector<float> x = in;
        restore::fft(x.data(), n, false);
        restore::fft(x.data(), n, true);
        double err = 0.0, norm = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            // The expected value is n times the input, and the norm below is scaled alike, so one
            // relative limit serves every size.
            const double d = x[i] - static_cast<double>(n) * in[i];
            err += d * d;
            norm += static_cast<double>(n) * in[i] * static_cast<double>(n) * in[i];
        }
        EXPECT_LT(std::sqrt(err / norm), 1e-5);
    }
}

TEST(RestoreFft, ImpulseGivesAllOnesAndAComplexSineOneBin) {
    for (const int n : powersOfTwo(2, 4096)) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<float> impulse(2 * static_cast<size_t>(n), 0.0f);
        impulse[0] = 1.0f;
        restore::fft(impulse.data(), n, false);
        for (int k = 0; k < n; ++k) {
            // Exact equality is fair here: the impulse sits at index 0, which bit reversal leaves
            // in place, and every butterfly only combines it with zeros.
            EXPECT_EQ(impulse[2 * static_cast<size_t>(k)], 1.0f);
            EXPECT_EQ(impulse[2 * static_cast<size_t>(k) + 1], 0.0f);
        }
        // e^(2 pi i j / n): all energy in bin 1 forward, in bin n - 1 inverse.
        for (const bool inverse : {false, true}) {
            std::vector<float> x(2 * static_cast<size_t>(n));
            for (int j = 0; j < n; ++j) {
                const double a = 2.0 * std::numbers::pi * j / n;
                x[2 * static_cast<size_t>(j)] = static_cast<float>(std::cos(a));
                x[2 * static_cast<size_t>(j) + 1] = static_cast<float>(std::sin(a));
            }
            restore::fft(x.data(), n, inverse);
            // The forward kernel cancels the sine's rotation at bin 1, the inverse kernel at bin n
            // - 1. For n = 2 both are bin 1.
            const int bin = inverse ? n - 1 : 1;
            for (int k = 0; k < n; ++k) {
                const double mag =
                    std::hypot(x[2 * static_cast<size_t>(k)], x[2 * static_cast<size_t>(k) + 1]);
                if (k == bin)
                    EXPECT_NEAR(mag, n, 1e-4 * n);
                else
                    EXPECT_LT(mag, 1e-4 * n) << "bin " << k;
            }
        }
    }
}

TEST(RestoreFft, SquareRootHannWindow) {
    EXPECT_TRUE(restore::sqrtHannWindow(0).empty());
    const std::vector<float> w4 = restore::sqrtHannWindow(4);
    ASSERT_EQ(w4.size(), 4u);
    EXPECT_EQ(w4[0], 0.0f);
    EXPECT_FLOAT_EQ(w4[1], std::sqrt(0.5f));
    EXPECT_EQ(w4[2], 1.0f);
    // The last value equals the second instead of falling to zero: the window is periodic over 4
    // samples, not symmetric.
    EXPECT_FLOAT_EQ(w4[3], std::sqrt(0.5f));
    // Squared and overlapped by a quarter frame it sums to 2.
    const std::vector<float> w = restore::sqrtHannWindow(2048);
    // Each offset is covered by four frames 512 samples apart. The squared window is 0.5 - 0.5
    // cos, and the four cosines lie a quarter turn apart and cancel, leaving 4 * 0.5 = 2.
    for (int i = 0; i < 512; i += 37) {
        double sum = 0.0;
        for (int s = 0; s < 4; ++s)
            sum += static_cast<double>(w[static_cast<size_t>(i + 512 * s)]) *
                   w[static_cast<size_t>(i + 512 * s)];
        EXPECT_NEAR(sum, 2.0, 1e-6);
    }
}

TEST(RestoreFft, FrameSizeForRate) {
    // 64000 and 64001 sit on either side of a size change. The end rows show that 8000 gets no
    // less than 2048 and 1000000 no more than 16384.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {8000, 2048},  {44100, 2048},  {48000, 2048},  {64000, 2048},   {64001, 4096},   {88200, 4096},
        {96000, 4096}, {176400, 8192}, {192000, 8192}, {384000, 16384}, {1000000, 16384}};
    for (const auto& [rate, n] : cases) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(restore::fftSizeForRate(rate), n);
    }
}
