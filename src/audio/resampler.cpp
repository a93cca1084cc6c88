// Windowed-sinc polyphase sample-rate conversion (see resampler.h). Built once per decode on
// the decoding job's thread; process() only reads the converter.
#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace tavro {

namespace {

// Built twice, for 256-bit lanes (AVX2, chosen at load time where the CPU has it) and for the
// baseline; neither enables fused multiply-add, so both give the same bits. Sanitizer builds
// keep the baseline only (the load-time chooser runs before their runtime is ready).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TAVRO_RESAMPLER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVRO_RESAMPLER_CLONES
#endif

// Design targets: passband edge and stopband edge as fractions of the lower Nyquist
// frequency, and the stopband attenuation the Kaiser window is chosen for.
constexpr double kPassEdge = 0.91;
constexpr double kStopEdge = 1.0;
constexpr double kAttenuationDb = 120.0;

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// n coefficients (a multiple of 8) times n input samples, with 32 running sums so the
// compiler keeps four 8-lane accumulators busy.
inline float dot(const float* x, const float* h, int n) {
    float acc[32] = {};
    int j = 0;
    for (; j + 32 <= n; j += 32)
        for (int l = 0; l < 32; ++l) acc[l] += x[j + l] * h[j + l];
    for (; j < n; j += 8)
        for (int l = 0; l < 8; ++l) acc[l] += x[j + l] * h[j + l];
    for (int l = 0; l < 16; ++l) acc[l] += acc[l + 16];
    for (int l = 0; l < 8; ++l) acc[l] += acc[l + 8];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// Output samples whose taps lie wholly inside the input, exact phases. `num` is k * step for
// the first one; each next one adds step.
TAVRO_RESAMPLER_CLONES void runExact(const float* in, const float* table, int taps, int half, int64_t num,
                                     int64_t step, int64_t phases, int64_t count, float* out) {
    for (int64_t i = 0; i < count; ++i, num += step) {
        const int64_t base = num / phases;
        const int64_t p = num - base * phases;
        out[i] = dot(in + (base - half + 1), table + p * taps, taps);
    }
}

// The same with the fine table: two neighbouring phases mixed by the remaining fraction.
TAVRO_RESAMPLER_CLONES void runFine(const float* in, const float* table, int taps, int half, int64_t num,
                                    int64_t step, int64_t phases, int64_t kFine, int64_t count, float* out) {
    for (int64_t i = 0; i < count; ++i, num += step) {
        const int64_t base = num / phases;
        const int64_t p = num - base * phases;
        const int64_t q = p * kFine;
        const int64_t row = q / phases;
        const float f =
            static_cast<float>(static_cast<double>(q - row * phases) / static_cast<double>(phases));
        const float* x = in + (base - half + 1);
        const float a = dot(x, table + row * taps, taps);
        const float b = dot(x, table + (row + 1) * taps, taps);
        out[i] = a + f * (b - a);
    }
}

}  // namespace

Resampler::Resampler(uint32_t inRate, uint32_t outRate) : inRate_(inRate), outRate_(outRate) {
    const uint32_t g = std::gcd(std::max(inRate, 1u), std::max(outRate, 1u));
    step_ = std::max(inRate, 1u) / g;
    phases_ = std::max(outRate, 1u) / g;

    // Frequencies in cycles per input sample.
    const double lowNyquist = 0.5 * std::min(inRate, outRate) / std::max(inRate, 1u);
    const double cutoff = 0.5 * (kPassEdge + kStopEdge) * lowNyquist;
    const double transition = (kStopEdge - kPassEdge) * lowNyquist;
    const double length = (kAttenuationDb - 7.95) / (2.285 * 2.0 * std::numbers::pi * transition);
    half_ = static_cast<int>(std::ceil(length / 2.0)) + 1;
    half_ = std::min(half_, kMaxTaps / 2);
    taps_ = (2 * half_ + 7) / 8 * 8;
    exact_ = phases_ <= kMaxExactPhases && phases_ * taps_ <= kMaxTableFloats;
    fine_ = std::clamp<int64_t>(kMaxTableFloats / taps_ - 1, 16, kFinePhases);
    const double beta = 0.1102 * (kAttenuationDb - 8.7);
    const double i0Beta = besselI0(beta);

    const int64_t rows = exact_ ? phases_ : fine_ + 1;
    table_.assign(static_cast<size_t>(rows * taps_), 0.0f);
    std::vector<double> row(static_cast<size_t>(taps_));
    for (int64_t r = 0; r < rows; ++r) {
        const double frac = exact_ ? static_cast<double>(r) / static_cast<double>(phases_)
                                   : static_cast<double>(r) / static_cast<double>(fine_);
        double sum = 0.0;
        for (int j = 0; j < 2 * half_; ++j) {
            // Distance in input samples from the output time to the tap's input sample.
            const double tau = frac + (half_ - 1 - j);
            const double u = tau / half_;
            double h = 0.0;
            if (std::abs(u) < 1.0) {
                const double x = 2.0 * cutoff * tau;
                const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                h = 2.0 * cutoff * sinc * besselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta;
            }
            row[static_cast<size_t>(j)] = h;
            sum += h;
        }
        // Unity gain at 0 Hz for every phase.
        float* dst = table_.data() + r * taps_;
        for (int j = 0; j < 2 * half_; ++j) dst[j] = static_cast<float>(row[static_cast<size_t>(j)] / sum);
    }
}

void Resampler::process(const float* input, int64_t inFrames, int64_t first, int64_t count,
                        float* out) const {
    // Output k reads inputs from floor(k * step / phases) - half + 1 on, taps_ of them. The
    // interior, where all of them exist, runs in the vector kernels; the outputs near the
    // edges gather their inputs with zeros outside the file.
    const auto startOf = [&](int64_t k) { return (k * step_) / phases_ - half_ + 1; };
    int64_t lo = first, hi = first + count;
    // First output whose taps start at or after input 0.
    int64_t interiorBegin = first;
    while (interiorBegin < hi && startOf(interiorBegin) < 0) ++interiorBegin;
    int64_t interiorEnd = interiorBegin;
    {
        // Last output whose taps end inside the input: start + taps_ <= inFrames.
        const int64_t limit = inFrames - taps_ + half_ - 1;  // floor(k*step/phases) <= limit
        if (limit >= 0) {
            const int64_t kMax = ((limit + 1) * phases_ - 1) / step_;  // largest k with floor(..) <= limit
            interiorEnd = std::clamp<int64_t>(kMax + 1, interiorBegin, hi);
        }
    }
    std::vector<float> gather(static_cast<size_t>(taps_));
    const auto edge = [&](int64_t k) {
        const int64_t start = startOf(k);
        for (int j = 0; j < taps_; ++j) {
            const int64_t n = start + j;
            gather[static_cast<size_t>(j)] = n >= 0 && n < inFrames ? input[n] : 0.0f;
        }
        const int64_t num = k * step_;
        const int64_t p = num % phases_;
        if (exact_) return dot(gather.data(), table_.data() + p * taps_, taps_);
        const int64_t q = p * fine_;
        const int64_t r = q / phases_;
        const float f =
            static_cast<float>(static_cast<double>(q - r * phases_) / static_cast<double>(phases_));
        const float a = dot(gather.data(), table_.data() + r * taps_, taps_);
        const float b = dot(gather.data(), table_.data() + (r + 1) * taps_, taps_);
        return a + f * (b - a);
    };
    for (int64_t k = lo; k < interiorBegin; ++k) out[k - first] = edge(k);
    if (interiorEnd > interiorBegin) {
        if (exact_)
            runExact(input, table_.data(), taps_, half_, interiorBegin * step_, step_, phases_,
                     interiorEnd - interiorBegin, out + (interiorBegin - first));
        else
            runFine(input, table_.data(), taps_, half_, interiorBegin * step_, step_, phases_, fine_,
                    interiorEnd - interiorBegin, out + (interiorBegin - first));
    }
    for (int64_t k = std::max(interiorEnd, interiorBegin); k < hi; ++k) out[k - first] = edge(k);
}

}  // namespace tavro
