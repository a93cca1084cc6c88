// The restoration render and its cache name (see restore_render.h). Each channel is
// processed completely before the next; only the noise stage's input copy exists beside
// the result at a time.
#include "clipfx/restore_render.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clipfx/declick.h"
#include "clipfx/hum_removal.h"
#include "clipfx/noise_reduction.h"

namespace tavro::restore {
namespace {

// Runs each channel of a copied buffer through up to four repair stages and names the result by a
// hash of its settings. In renderRestored each stage works in place on what the stage before it
// left, in the order declip, declick, hum, noise. The weights below set each stage's share of one
// progress scale, and a shared flag carries a stop request out of the stage callbacks. cacheKey
// feeds the settings to Fnv1a in a fixed order, so changing that order or a field's width renames
// every cached render.
constexpr float kDeclipWeight = 1.0f;
constexpr float kClickWeight = 2.0f;
constexpr float kHumWeight = 1.0f;
constexpr float kNoiseWeight = 3.0f;

struct Fnv1a {
    uint64_t hash = 14695981039346656037ull;
    void byte(uint8_t b) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) byte(p[i]);
    }
    // Hashes the value's bit pattern from the lowest byte up: 12.0f is 0x41400000 and enters as 00
    // 00 40 41. T may be at most 8 bytes, the size of `bits`.
    template <class T>
    void littleEndian(T value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
    }
};

}  // namespace

std::shared_ptr<AudioBuffer> renderRestored(const AudioBuffer& buffer, const RestoreSettings& settings,
                                            Report* report, const Progress& progress) {
    const int64_t frames = buffer.frames;
    const int channelCount = static_cast<int>(buffer.channels.size());
    if (channelCount < 1 || frames < 1) return nullptr;

    auto result = std::make_shared<AudioBuffer>();
    result->allocate(channelCount, static_cast<uint64_t>(frames), buffer.sampleRate);
    for (int c = 0; c < channelCount; ++c) {
        const auto& from = buffer.channels[static_cast<size_t>(c)];
        // Bounded by the channel's own size, so a channel shorter than the frame count is not read
        // past its end.
        std::copy_n(from.begin(), std::min<int64_t>(frames, static_cast<int64_t>(from.size())),
                    result->channels[static_cast<size_t>(c)].begin());
    }

    const bool humOn = settings.humHz > 0;
    float total = 0.0f;
    if (settings.declip) total += kDeclipWeight;
    if (settings.clicks) total += kClickWeight;
    if (humOn) total += kHumWeight;
    if (settings.noise) total += kNoiseWeight;
    // Declip and noise on a stereo buffer give (1 + 3) x 2 = 8. The floor of 1 keeps the divisions
    // below valid when no stage is on.
    total = std::max(1.0f, total * static_cast<float>(channelCount));

    const int32_t rate = static_cast<int32_t>(buffer.sampleRate);
    float done = 0.0f;
    bool cancelled = false;
    Report counts;

    // Maps a stage's own 0..1 onto the whole render. `base` and `weight` are copied because `done`
    // moves on and the parameters end with this call; the rest is held by reference, so the
    // callback must not outlive the render. With a total of 8 and `done` at 5, half of the noise
    // stage reports (0.5 x 3 + 5) / 8 = 0.8125.
    const auto relay = [&](float base, float weight) -> Progress {
        return [&, base, weight](float f) {
            if (!progress) return true;
            if (!progress((f * weight + base) / total)) {
                cancelled = true;
                return false;
            }
            return true;
        };
    };

    std::vector<float> noiseInput;
    for (int c = 0; c < channelCount && !cancelled; ++c) {
        float* x = result->channels[static_cast<size_t>(c)].data();
        if (settings.declip) {
            const DeclipResult r = declip(x, frames, rate, relay(done, kDeclipWeight));
            if (r.runs < 0) break;
            counts.clippedRuns += r.runs;
            counts.clippedSamples += r.samples;
            done += kDeclipWeight;
        }
        if (settings.clicks && !cancelled) {
            DeclickSettings ds;
            ds.sensitivity = settings.clickSensitivity;
            ds.maxClickMs = 2.0f;
            const int32_t n = declick(x, frames, rate, ds, relay(done, kClickWeight));
            if (n < 0) break;
            counts.clicks += n;
            done += kClickWeight;
        }
        if (humOn && !cancelled) {
            HumSettings hs;
            hs.hz = settings.humHz;
            hs.harmonics = settings.humHarmonics;
            hs.bandwidthHz = 4.0f;
            removeHum(x, x, frames, rate, hs);
            done += kHumWeight;
            // removeHum takes no callback, so a stop request is polled once after it.
            if (progress && !progress(done / total)) cancelled = true;
        }
        if (settings.noise && !cancelled) {
            std::vector<float> profile;
            // The profile is measured on x after the earlier stages, so it describes the signal
            // that the noise stage will receive. A region reaching past the end is cut: with 1000
            // frames, start 900 and length 500 leave 100.
            if (settings.profileLength > 0 && settings.profileStart < frames) {
                const int64_t start = std::max<int64_t>(0, settings.profileStart);
                const int64_t length = std::min(settings.profileLength, frames - start);
                profile = noiseProfile(x + start, length, rate, false);
            } else {
                profile = noiseProfile(x, frames, rate, true);
            }
            // reduceNoise writes to x, so it reads from this copy; the vector is reused from
            // channel to channel.
            noiseInput.assign(x, x + frames);
            NoiseSettings ns;
            ns.reductionDb = settings.noiseDb;
            ns.sensitivity = settings.noiseSensitivity;
            const bool ok =
                reduceNoise(noiseInput.data(), x, frames, rate, profile, ns, relay(done, kNoiseWeight));
            done += kNoiseWeight;
            if (!ok) break;
        }
    }
    if (cancelled) return nullptr;
    if (report) *report = counts;
    // The answer is ignored: a stop asked for here no longer drops the result.
    if (progress) progress(1.0f);
    return result;
}

std::string cacheKey(const RestoreSettings& settings) {
    Fnv1a h;
    h.bytes(settings.source.data(), settings.source.size());
    h.byte(settings.noise ? 1 : 0);
    h.byte(settings.clicks ? 1 : 0);
    h.byte(settings.declip ? 1 : 0);
    h.byte(0);
    if (settings.noise) {
        h.littleEndian(settings.noiseDb);
        h.littleEndian(settings.noiseSensitivity);
        h.littleEndian(settings.profileStart);
        h.littleEndian(settings.profileLength);
    }
    if (settings.clicks) h.littleEndian(settings.clickSensitivity);
    // Hashed without a flag of its own, since the value itself tells whether the stage is on.
    h.littleEndian(settings.humHz);
    if (settings.humHz > 0) h.littleEndian(settings.humHarmonics);
    char name[32];
    std::snprintf(name, sizeof(name), "rest-%016" PRIx64, h.hash);
    return name;
}

}  // namespace tavro::restore
