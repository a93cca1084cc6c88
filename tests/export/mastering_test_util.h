// Material of the mastering tests: music-like stereo mixes made by sox (plucked notes every
// half second, pink noise pumping at 4 Hz, a slow sine pad) brought to a chosen loudness by
// libebur128, and libebur128's loudness and true peak of a buffer.
#pragma once

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "export_song_util.h"

namespace tavro::test {

inline AudioBuffer deinterleave(const Interleaved& x) {
    AudioBuffer b;
    b.allocate(x.channels, uint64_t(x.frames()), uint32_t(x.rate));
    for (int64_t i = 0; i < x.frames(); ++i)
        for (int c = 0; c < x.channels; ++c) b.channels[c][size_t(i)] = x.samples[size_t(i) * x.channels + c];
    return b;
}

// libebur128's integrated loudness and true peak (dBTP) of a buffer.
struct ReferenceLevels {
    double lufs = -200.0;
    double truePeakDb = -200.0;
};
inline ReferenceLevels ebur128Levels(const AudioBuffer& b) {
    const Interleaved x = interleave(b);
    ebur128_state* st =
        ebur128_init(unsigned(x.channels), unsigned(x.rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    EXPECT_NE(st, nullptr);
    ebur128_add_frames_float(st, x.samples.data(), size_t(x.frames()));
    ReferenceLevels r;
    ebur128_loudness_global(st, &r.lufs);
    double peak = 0.0;
    for (unsigned c = 0; c < unsigned(x.channels); ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    r.truePeakDb = 20.0 * std::log10(std::max(peak, 1e-10));
    ebur128_destroy(&st);
    return r;
}

// A music-like stereo mix of `seconds` at 48 kHz made by sox, scaled to `lufs` by libebur128.
// Empty (no frames) when sox fails.
inline AudioBuffer soxMusicMix(const std::filesystem::path& dir, double seconds, double lufs) {
    const std::string len = std::to_string(seconds);
    const std::string repeats = std::to_string(int(seconds * 2) - 1);
    const auto p = (dir / "pluck.wav").string(), n = (dir / "noise.wav").string(),
               s = (dir / "pad.wav").string(), m = (dir / "mix.wav").string();
    const std::vector<std::string> fmt = {"-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point"};
    auto synth = [&](const std::string& out, std::vector<std::string> tail) {
        std::vector<std::string> argv = {"sox", "-n"};
        argv.insert(argv.end(), fmt.begin(), fmt.end());
        argv.push_back(out);
        argv.insert(argv.end(), tail.begin(), tail.end());
        std::string log;
        const int rc = runCommand(argv, &log);
        EXPECT_EQ(rc, 0) << log;
        return rc == 0;
    };
    AudioBuffer empty;
    if (!synth(p, {"synth", "0.5", "pluck", "A2", "pluck", "E3", "repeat", repeats})) return empty;
    if (!synth(n, {"synth", len, "pinknoise", "pinknoise", "tremolo", "4", "90"})) return empty;
    if (!synth(s, {"synth", len, "sine", "110", "sine", "165", "tremolo", "0.25", "50"})) return empty;
    std::string log;
    if (runCommand({"sox", "-m", p, n, s, m}, &log) != 0) {
        ADD_FAILURE() << log;
        return empty;
    }
    AudioBuffer mix = deinterleave(soxFloats(m));
    const double now = ebur128Levels(mix).lufs;
    const float gain = float(std::pow(10.0, (lufs - now) / 20.0));
    for (auto& ch : mix.channels)
        for (float& v : ch) v *= gain;
    return mix;
}

}  // namespace tavro::test
