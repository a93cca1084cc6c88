// The restoration render: every channel of a source buffer through the chosen stages
// (clipped peaks, clicks, mains hum, background noise) in place on a copy, with one
// progress scale and a report of what was repaired, and the cache name of a render.
// Runs on a job thread; the source buffer is only read.
//
// The settings are a clip's restoration record (tavro::ClipRestore of the project model).
// This library sits on the audio data layer only, so it takes any record with those
// field names and reads them into RestoreSettings; a ClipRestore passes straight in.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_buffer.h"
#include "clipfx/restore_progress.h"

namespace tavro::restore {

// The fields of a clip's restoration that the render and the cache name read
// (`restored` and `active` take no part).
struct RestoreSettings {
    std::string source;  // media id of the source audio (hashed)
    bool noise = false;
    float noiseDb = 12.0f;
    float noiseSensitivity = 1.0f;
    int64_t profileStart = 0;   // first frame of a noise-only region
    int64_t profileLength = 0;  // 0: automatic profile of the whole channel
    bool clicks = false;
    float clickSensitivity = 1.0f;
    int32_t humHz = 0;  // 50 or 60; 0 = hum stage off
    int32_t humHarmonics = 8;
    bool declip = false;
};

// Counts of one render, summed over the channels.
struct Report {
    int32_t clicks = 0;          // clicks newly repaired
    int32_t clippedRuns = 0;     // clipped runs found
    int64_t clippedSamples = 0;  // samples in those runs
};

template <class T>
concept RestoreRecord = requires(const T& r) {
    { r.source } -> std::convertible_to<std::string>;
    { r.noise } -> std::convertible_to<bool>;
    { r.noiseDb } -> std::convertible_to<float>;
    { r.noiseSensitivity } -> std::convertible_to<float>;
    { r.profileStart } -> std::convertible_to<int64_t>;
    { r.profileLength } -> std::convertible_to<int64_t>;
    { r.clicks } -> std::convertible_to<bool>;
    { r.clickSensitivity } -> std::convertible_to<float>;
    { r.humHz } -> std::convertible_to<int32_t>;
    { r.humHarmonics } -> std::convertible_to<int32_t>;
    { r.declip } -> std::convertible_to<bool>;
};

template <RestoreRecord T>
RestoreSettings restoreSettingsOf(const T& r) {
    RestoreSettings s;
    s.source = r.source;
    s.noise = r.noise;
    s.noiseDb = r.noiseDb;
    s.noiseSensitivity = r.noiseSensitivity;
    s.profileStart = r.profileStart;
    s.profileLength = r.profileLength;
    s.clicks = r.clicks;
    s.clickSensitivity = r.clickSensitivity;
    s.humHz = r.humHz;
    s.humHarmonics = r.humHarmonics;
    s.declip = r.declip;
    return s;
}

// A new buffer of the source's rate, frame count and channel count, restored; null when
// the buffer has no channels or no frames, or when the callback asked to stop. The report
// (may be null) is written only on success.
std::shared_ptr<AudioBuffer> renderRestored(const AudioBuffer& buffer, const RestoreSettings& settings,
                                            Report* report, const Progress& progress);

// "rest-" and the 16 lower-case hexadecimal digits of the 64-bit FNV-1a hash of the
// settings that change the audio; a disabled stage's settings do not enter it.
std::string cacheKey(const RestoreSettings& settings);

template <RestoreRecord T>
requires(!std::same_as<T, RestoreSettings>) std::shared_ptr<AudioBuffer> renderRestored(
    const AudioBuffer& buffer, const T& settings, Report* report, const Progress& progress) {
    return renderRestored(buffer, restoreSettingsOf(settings), report, progress);
}

template <RestoreRecord T>
requires(!std::same_as<T, RestoreSettings>) std::string cacheKey(const T& settings) {
    return cacheKey(restoreSettingsOf(settings));
}

}  // namespace tavro::restore
