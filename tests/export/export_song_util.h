// Shared material of the export tests: small projects rendered through real graphs, audio
// files turned into interleaved floats by the reference tools, and libebur128's loudness.
#pragma once

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../engine/render_test_util.h"
#include "export/mp3_writer.h"
#include "export/wav_writer.h"
#include "foundation/files.h"
#include "support/test_support.h"

namespace tavro::test {

struct Interleaved {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// Any WAV (or what sox reads) as 32-bit floats through sox.
inline Interleaved soxFloats(const std::filesystem::path& file) {
    Interleaved r;
    std::string out;
    EXPECT_EQ(runCommand({"soxi", "-c", file.string()}, &out), 0) << out;
    r.channels = std::atoi(out.c_str());
    out.clear();
    EXPECT_EQ(runCommand({"soxi", "-r", file.string()}, &out), 0) << out;
    r.rate = std::atoi(out.c_str());
    const std::string raw = file.string() + ".f32";
    out.clear();
    EXPECT_EQ(runCommand({"sox", file.string(), "-t", "f32", "-e", "floating-point", raw}, &out), 0) << out;
    std::string bytes, err;
    EXPECT_TRUE(readFile(raw, bytes, err)) << err;
    r.samples.resize(bytes.size() / 4);
    std::memcpy(r.samples.data(), bytes.data(), r.samples.size() * 4);
    return r;
}

inline double ebur128Lufs(const Interleaved& x) {
    ebur128_state* st = ebur128_init(unsigned(x.channels), unsigned(x.rate), EBUR128_MODE_I);
    EXPECT_NE(st, nullptr);
    ebur128_add_frames_float(st, x.samples.data(), size_t(x.frames()));
    double lufs = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

inline Interleaved interleave(const AudioBuffer& b) {
    Interleaved r;
    r.channels = int(b.channels.size());
    r.rate = int(b.sampleRate);
    r.samples.resize(size_t(b.frames) * b.channels.size());
    for (int64_t i = 0; i < b.frames; ++i)
        for (size_t c = 0; c < b.channels.size(); ++c)
            r.samples[size_t(i) * b.channels.size() + c] = b.channels[c][size_t(i)];
    return r;
}

// Tones well inside every MP3 mode's band, so lossy files keep their loudness.
inline std::vector<float> chord(int64_t n, double rate, float amp, double base) {
    std::vector<float> x(size_t(n), 0.0f);
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        x[size_t(i)] =
            amp * float(0.5 * std::sin(2 * M_PI * base * t) + 0.3 * std::sin(2 * M_PI * base * 2.7 * t) +
                        0.2 * std::sin(2 * M_PI * base * 7.1 * t));
    }
    return x;
}

// A two-track song of `frames` frames: a sine on "Voz" and stereo chords on "Beat".
struct Song {
    MediaPool pool;
    Project project;
};

inline std::unique_ptr<Song> makeSong(int64_t frames, uint32_t rate = 48000, float amp = 0.3f) {
    auto s = std::make_unique<Song>();
    s->project.sampleRate = int(rate);
    auto voz = addMedia(s->pool, "voz", {sine(frames, 220.0, rate, amp)}, rate);
    auto beat = addMedia(s->pool, "beat",
                         {chord(frames, rate, amp, 330.0), chord(frames, rate, amp * 0.8f, 330.0)}, rate);
    Track* a = s->project.addTrack("Voz", TrackRole::LeadVocal);
    s->project.addMediaClip(a->id, *voz, 0);
    Track* b = s->project.addTrack("Beat", TrackRole::Drums);
    s->project.addMediaClip(b->id, *beat, 0);
    return s;
}

// The export dialog's formats as the export settings' sample and encoder fields.
struct ExportFormat {
    const char* name;  // a file name with the format's extension
    WavFormat format;
    bool flac;
    bool mp3;
    Mp3Options mp3Options;
};
inline const ExportFormat kExportFormats[] = {
    {"w16.wav", WavFormat::Pcm16, false, false, {}},
    {"w24.wav", WavFormat::Pcm24, false, false, {}},
    {"wf.wav", WavFormat::Float32, false, false, {}},
    {"f16.flac", WavFormat::Pcm16, true, false, {}},
    {"f24.flac", WavFormat::Pcm24, true, false, {}},
    {"m320.mp3", WavFormat::Float32, false, true, {320, false, 0, "T"}},
    {"mv0.mp3", WavFormat::Float32, false, true, {320, true, 0, "T"}},
    {"m192.mp3", WavFormat::Float32, false, true, {192, false, 0, "T"}},
};

}  // namespace tavro::test
