// Noise profile and spectral noise reduction (see noise_reduction.h). One complex frame,
// the window and the gain lists are allocated once per call and reused for every frame.
#include "clipfx/noise_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clipfx/restore_fft.h"

namespace tavro::restore {
namespace {

// Largest number of magnitudes kept at once while measuring a profile (64 MB of floats);
// longer regions are measured in groups of bins, each group re-reading every frame.
constexpr int64_t kProfileCellCap = int64_t{16} << 20;

void loadFrame(std::vector<float>& frame, const float* samples, int64_t count, int64_t start,
               const std::vector<float>& window) {
    // `start` may be negative or reach past the end; such positions read as 0. The imaginary parts
    // must be cleared each time because the transform leaves its last result in the frame.
    const int32_t n = static_cast<int32_t>(window.size());
    for (int32_t k = 0; k < n; ++k) {
        const int64_t at = start + k;
        const float s = (at >= 0 && at < count) ? samples[at] : 0.0f;
        frame[2 * static_cast<size_t>(k)] = s * window[static_cast<size_t>(k)];
        frame[2 * static_cast<size_t>(k) + 1] = 0.0f;
    }
}

}  // namespace

std::vector<float> noiseProfile(const float* samples, int64_t count, int32_t sampleRate, bool automatic) {
    const int32_t n = fftSizeForRate(sampleRate);
    const int32_t hop = n / 4;
    const int32_t bins = n / 2 + 1;
    std::vector<float> profile(static_cast<size_t>(bins), 0.0f);
    if (count <= 0 || samples == nullptr) {
        // No frame at all: the single zero-padded frame of an empty region is silence.
        count = 0;
    }
    const std::vector<float> window = sqrtHannWindow(n);
    // A tail too short for a full frame is not measured. If n were 2048, 5000 samples would give
    // (5000 - 2048) / 512 + 1 = 6 frames; up to n samples give one zero-padded frame.
    const int64_t frames = n < count ? (count - n) / hop + 1 : 1;

    // With 100000 frames a group holds 167 bins. The lower bound of 1 keeps the loop advancing
    // when the frames alone exceed the cap.
    const int64_t binsPerGroup = std::clamp<int64_t>(kProfileCellCap / frames, 1, bins);
    std::vector<float> frame(2 * static_cast<size_t>(n));
    std::vector<float> mags;
    for (int32_t b0 = 0; b0 < bins; b0 += static_cast<int32_t>(binsPerGroup)) {
        const int32_t b1 = static_cast<int32_t>(std::min<int64_t>(bins, b0 + binsPerGroup));
        const int32_t width = b1 - b0;
        // Each bin's magnitudes over time lie next to each other, so the selection below can work
        // on a plain range.
        mags.assign(static_cast<size_t>(width) * static_cast<size_t>(frames), 0.0f);
        for (int64_t f = 0; f < frames; ++f) {
            loadFrame(frame, samples, count, f * hop, window);
            fft(frame.data(), n, false);
            for (int32_t b = b0; b < b1; ++b) {
                const float re = frame[2 * static_cast<size_t>(b)];
                const float im = frame[2 * static_cast<size_t>(b) + 1];
                mags[static_cast<size_t>(b - b0) * static_cast<size_t>(frames) + static_cast<size_t>(f)] =
                    std::hypot(re, im);
            }
        }
        for (int32_t b = b0; b < b1; ++b) {
            float* list = mags.data() + static_cast<size_t>(b - b0) * static_cast<size_t>(frames);
            if (automatic) {
                // Takes a value from the quietest tenth of the frames, so the region may also
                // contain wanted sound. With 100 frames this is index 10; with fewer than 10 it is
                // the minimum.
                const int64_t pick = frames / 10;
                std::nth_element(list, list + pick, list + frames);
                profile[static_cast<size_t>(b)] = list[pick] * 2.73f;
            } else {
                // Here the whole region is taken as noise, so a plain mean describes it.
                double sum = 0.0;
                for (int64_t f = 0; f < frames; ++f) sum += list[f];
                profile[static_cast<size_t>(b)] = static_cast<float>(sum / static_cast<double>(frames));
            }
        }
    }
    return profile;
}

bool reduceNoise(const float* input, float* output, int64_t count, int32_t sampleRate,
                 const std::vector<float>& profile, const NoiseSettings& settings, const Progress& progress) {
    if (count <= 0) return true;
    const int32_t n = fftSizeForRate(sampleRate);
    const int32_t hop = n / 4;
    const int32_t bins = n / 2 + 1;
    // A profile measured with another transform size cannot be matched to these bins, so the audio
    // passes through unchanged and the call still succeeds.
    if (static_cast<int64_t>(profile.size()) != bins) {
        if (input != output) std::memmove(output, input, static_cast<size_t>(count) * sizeof(float));
        return true;
    }

    const std::vector<float> window = sqrtHannWindow(n);
    // The least gain a bin can get: 12 dB gives about 0.25. At 0 dB or below it is 1, which
    // disables the reduction.
    const float floorGain =
        settings.reductionDb > 0.0f
            ? static_cast<float>(std::pow(10.0, -static_cast<double>(settings.reductionDb) / 20.0))
            : 1.0f;
    const float over = 2.0f * std::clamp(settings.sensitivity, 0.1f, 5.0f);

    // Index n + i collects output sample i. The last frame starts at most at count + n, so its n
    // samples still fit.
    std::vector<float> acc(static_cast<size_t>(count) + 2 * static_cast<size_t>(n), 0.0f);
    std::vector<float> gain(static_cast<size_t>(bins), 0.0f);
    std::vector<float> smoothed(static_cast<size_t>(bins), 0.0f);
    // Starting from full gain makes the first frames fade into the reduction instead of dropping
    // at once.
    std::vector<float> previous(static_cast<size_t>(bins), 1.0f);
    std::vector<float> frame(2 * static_cast<size_t>(n));

    const int64_t lastFrame = (count + n) / hop;
    for (int64_t t = 0; t <= lastFrame; ++t) {
        // Frames begin a full length before the audio, so its first samples get as many
        // overlapping frames as the rest.
        const int64_t p = -static_cast<int64_t>(n) + t * hop;
        loadFrame(frame, input, count, p, window);
        fft(frame.data(), n, false);

        for (int32_t b = 0; b < bins; ++b) {
            const float re = frame[2 * static_cast<size_t>(b)];
            const float im = frame[2 * static_cast<size_t>(b) + 1];
            const float power = re * re + im * im;
            float g = 0.0f;
            // An empty bin keeps gain 0, which avoids dividing by zero.
            if (power > 0.0f) {
                const float noise = profile[static_cast<size_t>(b)] * over;
                // Spectral subtraction on powers. With a profile of 0.1 and over = 2 the noise is
                // 0.2: a magnitude of 0.4 gets sqrt(1 - 0.04 / 0.16) = 0.87, and 0.2 or less gets
                // 0.
                const float r = 1.0f - noise * noise / power;
                g = r < 0.0f ? 0.0f : std::sqrt(r);
            }
            const float prev = previous[static_cast<size_t>(b)];
            // Gains rise at once but fall by half the distance per frame (1, 0.5, 0.25 towards 0),
            // which preserves decays and softens flutter.
            gain[static_cast<size_t>(b)] = g < prev ? 0.5f * g + 0.5f * prev : g;
        }
        for (int32_t b = 0; b < bins; ++b) {
            const float lo = gain[static_cast<size_t>(b > 0 ? b - 1 : 0)];
            const float mid = gain[static_cast<size_t>(b)];
            const float hi = gain[static_cast<size_t>(b < bins - 1 ? b + 1 : b)];
            // Averaging neighbouring bins 1-2-1 tempers isolated peaks that would ring as short
            // tones. The floor comes last so that nothing falls below it.
            smoothed[static_cast<size_t>(b)] = std::max(floorGain, 0.25f * (lo + 2.0f * mid + hi));
        }
        // Carries over the gain before smoothing and floor, so neither builds up from frame to
        // frame.
        previous = gain;

        for (int32_t b = 0; b < bins; ++b) {
            frame[2 * static_cast<size_t>(b)] *= smoothed[static_cast<size_t>(b)];
            frame[2 * static_cast<size_t>(b) + 1] *= smoothed[static_cast<size_t>(b)];
        }
        // The upper half must mirror the lower as complex conjugates for the inverse to be real.
        // Bins 0 and n / 2 have no partner and are left out.
        for (int32_t b = 1; b < n / 2; ++b) {
            frame[2 * static_cast<size_t>(n - b)] = frame[2 * static_cast<size_t>(b)];
            frame[2 * static_cast<size_t>(n - b) + 1] = -frame[2 * static_cast<size_t>(b) + 1];
        }
        fft(frame.data(), n, true);

        float* out = acc.data() + static_cast<size_t>(t * hop);
        const float scale = static_cast<float>(n);
        for (int32_t k = 0; k < n; ++k) {
            // The window applies a second time to fade the frame edges, where changed gains would
            // otherwise click.
            out[k] += frame[2 * static_cast<size_t>(k)] * window[static_cast<size_t>(k)] / scale;
        }

        if (t % 64 == 0 && progress) {
            const float f = std::clamp(static_cast<float>(t) / static_cast<float>(lastFrame + 1), 0.0f, 1.0f);
            // Cancelling returns before any output is written, so audio processed in place stays
            // intact.
            if (!progress(f)) return false;
        }
    }

    // Four overlapping frames, each weighted by the squared window, add up to 2, and the factor
    // 0.5 undoes that. Writing only now lets input and output be the same array.
    for (int64_t i = 0; i < count; ++i) output[i] = 0.5f * acc[static_cast<size_t>(n + i)];
    if (progress) progress(1.0f);
    return true;
}

}  // namespace tavro::restore
