// Test material for the restoration stages (see restore_test_material.h).
#include "restore_test_material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "support/test_support.h"

namespace tavro::test {
namespace fs = std::filesystem;

// Makes test signals with sox or a seeded generator, measures them, and moves samples through
// headerless 32-bit float files. speechLike and musicLike assemble effect lists for soxMono, which
// has sox write such a file and loads it with readFloats. soxMono and runNumpy treat a failed
// command alike: a gtest failure that carries the command's output, and an empty result with which
// the calling test goes on. The one piece of shared state is the counter in soxMono that numbers
// its output files.
std::vector<float> soxMono(int32_t rate, const std::vector<std::string>& effects) {
    static int serial = 0;
    const fs::path dir = makeTempDir("sox_material");
    const fs::path out = dir / ("m" + std::to_string(serial++) + ".f32");
    // -R: repeatable (sox seeds its random generators with a fixed number).
    std::vector<std::string> argv = {"sox", "-R", "-n", "-r",  std::to_string(rate),
                                     "-c",  "1",  "-t", "f32", out.string()};
    // sox expects the effects after the output file name, so they go at the end.
    argv.insert(argv.end(), effects.begin(), effects.end());
    std::string log;
    const int rc = runCommand(argv, &log);
    // EXPECT and not ASSERT, because a gtest ASSERT can return from void functions only.
    EXPECT_EQ(rc, 0) << log;
    if (rc != 0) return {};
    return readFloats(out);
}

std::vector<float> speechLike(int32_t rate, double seconds, double leadIn) {
    // A sawtooth voice gliding between 120 and 180 Hz through three formant peaks (sox),
    // shaped into syllables at 4 per second with a half-second pause every two seconds.
    std::vector<float> voice = soxMono(rate, {"synth",     std::to_string(seconds),
                                              "sawtooth",  "120-180",
                                              "equalizer", "700",
                                              "1q",        "+12",
                                              "equalizer", "1200",
                                              "1.5q",      "+9",
                                              "equalizer", "2600",
                                              "2q",        "+6",
                                              "lowpass",   "3800",
                                              "highpass",  "90",
                                              "gain",      "-n",
                                              "-3"});
    for (size_t i = 0; i < voice.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phrase = std::fmod(t, 2.0);
        // The squared sine repeats every 0.25 s, which gives the four syllables per second; the
        // envelope swings between 0.25 and 1.
        const double syllable = std::sin(std::numbers::pi * 4.0 * t);
        double env = 0.25 + 0.75 * syllable * syllable;
        // Frames from 1.5 to 2.0 s of each phrase are silent, with 50 ms ramps on both sides to
        // avoid clicks. At 1.475 s the factor is 0.025 / 0.05 = 0.5.
        if (phrase >= 1.5)
            env = 0.0;
        else if (phrase > 1.45)
            env *= (1.5 - phrase) / 0.05;
        else if (phrase < 0.05)
            env *= phrase / 0.05;
        voice[i] = static_cast<float>(voice[i] * env);
    }
    // leadIn must not be negative. The result lasts leadIn plus seconds; if sox failed, it holds
    // the silence alone.
    std::vector<float> out(static_cast<size_t>(std::llround(leadIn * rate)), 0.0f);
    out.insert(out.end(), voice.begin(), voice.end());
    return out;
}

std::vector<float> musicLike(int32_t rate, double seconds) {
    const std::string len = std::to_string(seconds);
    // The four tones are separate sox channels until "remix -" mixes them into one.
    return soxMono(rate, {"synth", len,    "sine",  "110",  "sine",    "165", "triangle", "220",
                          "sine",  "277",  "remix", "-",    "tremolo", "3",   "30",       "lowpass",
                          "3000",  "fade", "0.05",  "gain", "-n",      "-4"});
}

std::vector<float> whiteNoise(int64_t count, double level, uint32_t seed) {
    std::mt19937 gen(seed);
    // The level must be above zero. With a mean of zero the deviation equals the RMS. The standard
    // fixes the output of mt19937 but not that of normal_distribution, so another standard library
    // may give other samples for the same seed.
    std::normal_distribution<double> dist(0.0, level);
    std::vector<float> x(static_cast<size_t>(count));
    for (auto& v : x) v = static_cast<float>(dist(gen));
    return x;
}

double energy(const float* x, int64_t count) {
    double e = 0.0;
    // Widened before multiplying, so that a long sum keeps its small terms.
    for (int64_t i = 0; i < count; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

double rms(const float* x, int64_t count) {
    return count > 0 ? std::sqrt(energy(x, count) / static_cast<double>(count)) : 0.0;
}

double errorEnergy(const std::vector<float>& a, const std::vector<float>& b, int64_t from, int64_t to) {
    double e = 0.0;
    for (int64_t i = from; i < to; ++i) {
        const double d = static_cast<double>(a[static_cast<size_t>(i)]) - b[static_cast<size_t>(i)];
        e += d * d;
    }
    // The tiny offset gives identical signals -300 dB where the logarithm of zero would give minus
    // infinity.
    return 10.0 * std::log10(e + 1e-30);
}

double toneAmplitude(const std::vector<float>& x, int32_t rate, double f, int64_t from, int64_t to) {
    double re = 0.0, im = 0.0;
    for (int64_t i = from; i < to; ++i) {
        const double a = 2.0 * std::numbers::pi * f * static_cast<double>(i) / rate;
        re += x[static_cast<size_t>(i)] * std::cos(a);
        im += x[static_cast<size_t>(i)] * std::sin(a);
    }
    // Taking the magnitude makes the phase irrelevant. Over whole periods a tone of amplitude 0.5
    // sums to 0.5 * 48000 / 2 = 12000 for 48000 frames, and 2 * 12000 / 48000 returns 0.5. The
    // range must not be empty.
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

void writeFloats(const fs::path& path, const std::vector<float>& x) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
}

std::vector<float> readFloats(const fs::path& path) {
    // Opened at the end so that tellg gives the file size; the seek to 0 must come before the
    // read.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(f.tellg());
    // A trailing piece shorter than one float is dropped by the division.
    std::vector<float> x(size / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    return x;
}

std::string runNumpy(const std::string& script, const std::vector<std::string>& args) {
    // After "-c" and the script, the further arguments reach Python as sys.argv[1] onwards.
    std::vector<std::string> argv = {kNumpyPython, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    const int rc = runCommand(argv, &out);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0 ? out : std::string();
}

}  // namespace tavro::test
