// Mains hum detection on sines, harmonics and noise, and hum removal measured with numpy
// away from the filters' settling at both ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <numbers>
#include <sstream>

#include "clipfx/hum_removal.h"
#include "restore_test_material.h"
#include "support/test_support.h"

using namespace tavro;

namespace {

struct Partial {
    double hz;
    double amp;
};

// Sums the sines in double and rounds once per sample. The noise level alone decides whether noise
// is added; a seed with a level of 0 has no effect.
std::vector<float> partials(int32_t rate, double seconds, const std::vector<Partial>& ps,
                            uint32_t noiseSeed = 0, double noiseRms = 0.0) {
    // Rounding instead of truncating keeps the length exact even if the product lands just under a
    // whole number: 0.9 s at 48000 is 43200 samples.
    const int64_t count = std::llround(seconds * rate);
    std::vector<float> x = noiseRms > 0 ? test::whiteNoise(count, noiseRms, noiseSeed)
                                        : std::vector<float>(static_cast<size_t>(count), 0.0f);
    for (int64_t i = 0; i < count; ++i) {
        double v = 0.0;
        for (const Partial& p : ps)
            v += p.amp * std::sin(2.0 * std::numbers::pi * p.hz * static_cast<double>(i) / rate);
        x[static_cast<size_t>(i)] += static_cast<float>(v);
    }
    return x;
}

// The length comes from the first channel, so the list must not be empty and the channels should
// be equally long. The test for a buffer without channels therefore builds one directly.
AudioBuffer bufferOf(int32_t rate, const std::vector<std::vector<float>>& channels) {
    AudioBuffer b;
    b.allocate(static_cast<int>(channels.size()), channels.front().size(), static_cast<uint32_t>(rate));
    b.channels = channels;
    return b;
}

// Writes to a separate output, so callers still have the input for a before and after comparison.
// The number of harmonics is passed on as given, which lets a test hand in 0.
std::vector<float> removed(const std::vector<float>& x, int32_t rate, int32_t hz, int32_t harmonics) {
    std::vector<float> y(x.size());
    restore::HumSettings s;
    s.hz = hz;
    s.harmonics = harmonics;
    restore::removeHum(x.data(), y.data(), static_cast<int64_t>(x.size()), rate, s);
    return y;
}

// Half a second is skipped at each end while the filters settle, so the signal must last more than
// 1 s; 3 s at 48 kHz leaves samples 24000 to 119999. The ratio is of amplitudes, hence 20 * log10,
// and a drop is negative: -30 dB is about 0.032 of the original.
double levelChangeDb(const std::vector<float>& before, const std::vector<float>& after, int32_t rate,
                     double hz) {
    const int64_t a = rate / 2, b = static_cast<int64_t>(before.size()) - rate / 2;
    return 20.0 * std::log10(test::toneAmplitude(after, rate, hz, a, b) /
                             test::toneAmplitude(before, rate, hz, a, b));
}

}  // namespace

TEST(DetectHum, CandidatesNoiseAndLength) {
    const int32_t rate = 48000;
    const std::vector<float> hum50 = partials(rate, 3.0, {{50, 0.3}});
    const std::vector<float> hum60 = partials(rate, 4.0, {{60, 0.2}, {120, 0.1}, {180, 0.05}}, 1, 0.05);
    const std::vector<float> noise = test::whiteNoise(5 * rate, 0.2, 2);
    // This has the frequency and amplitude of the 50 Hz case that is detected, so only its length
    // can account for the result of 0.
    const std::vector<float> short50 = partials(rate, 0.9, {{50, 0.3}});
    // 12 s: noise for the first 10 s, then loud 60 Hz hum that detection must not reach.
    std::vector<float> late60 = test::whiteNoise(12 * rate, 0.1, 3);
    for (int64_t i = 10 * rate; i < 12 * rate; ++i)
        late60[static_cast<size_t>(i)] +=
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 60.0 * i / rate));
    struct Case {
        const char* name;
        AudioBuffer buffer;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"50 Hz sine", bufferOf(rate, {hum50}), 50},
        {"60 Hz with harmonics and noise, stereo", bufferOf(rate, {hum60, hum60}), 60},
        {"white noise", bufferOf(rate, {noise}), 0},
        {"0.9 s of 50 Hz", bufferOf(rate, {short50}), 0},
        {"hum only after the first 10 s", bufferOf(rate, {late60}), 0},
        {"no channels", AudioBuffer{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A result of 0 stands for no hum found, and also covers a signal that is too short and a
        // buffer without channels.
        EXPECT_EQ(restore::detectHum(c.buffer), c.expected);
    }
    // The same 60 Hz hum from the start is found.
    std::vector<float> early60 = late60;
    // The added hum fills just 2 s of the first 10 s, so detection must not depend on hum being
    // present all the way through.
    for (int64_t i = 0; i < 2 * rate; ++i)
        early60[static_cast<size_t>(i)] +=
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 60.0 * i / rate));
    EXPECT_EQ(restore::detectMainsHum(early60.data(), static_cast<int64_t>(early60.size()), rate), 60);
}

TEST(RemoveHum, HumUnderAToneFallsByThirtyDbJudgedByNumpy) {
    const int32_t rate = 48000;
    // Hum at 50 Hz with harmonics to 400 Hz, 20 dB under a 1 kHz tone.
    std::vector<Partial> hum;
    // Eight sines of amplitude 0.05 / sqrt(8), about 0.0177, together have the power of one sine
    // of amplitude 0.05. Against the tone's 0.5 that is a ratio of 10, or 20 dB.
    for (int h = 1; h <= 8; ++h) hum.push_back({50.0 * h, 0.5 * 0.1 / std::sqrt(8.0)});
    std::vector<Partial> all = hum;
    all.push_back({1000.0, 0.5});
    const std::vector<float> x = partials(rate, 4.0, all);
    const std::vector<float> y = removed(x, rate, 50, 8);

    const auto dir = test::makeTempDir("hum_numpy");
    // The script opens these files by name and reads them as raw 32-bit floats, so names and
    // sample format must agree on both sides.
    test::writeFloats(dir / "in", x);
    test::writeFloats(dir / "out", y);
    // Cutting half a second from each end of 4 s leaves 3 s, so the bins are a third of a hertz
    // apart. 50 Hz falls exactly on bin 150 and 1 kHz on bin 3000, so no energy leaks between bins
    // and no window is needed.
    const std::string script = R"(
import sys, numpy as np
d, rate = sys.argv[1], int(sys.argv[2])
def spectrum(name):
    x = np.fromfile(f"{d}/{name}", dtype=np.float32).astype(np.float64)[rate // 2 : -(rate // 2)]
    return np.abs(np.fft.rfft(x)) ** 2, len(x) / rate
for name in ("in", "out"):
    p, secs = spectrum(name)
    hum = sum(p[int(round(50 * h * secs))] for h in range(1, 9))
    tone = p[int(round(1000 * secs))]
    print(10 * np.log10(hum), 10 * np.log10(tone))
)";
    std::istringstream out(test::runNumpy(script, {dir.string(), std::to_string(rate)}));
    double humIn = 0, toneIn = 0, humOut = 0, toneOut = 0;
    // The script prints hum and tone for the input first and then for the output, and the
    // extraction follows that order. If the script printed too little, the test stops here instead
    // of judging the zeros set above.
    ASSERT_TRUE(out >> humIn >> toneIn >> humOut >> toneOut);
    std::cout << "[ figures ] hum " << humOut - humIn << " dB, 1 kHz tone " << toneOut - toneIn << " dB\n";
    // Checks the material and the script's measurement on the unfiltered signal, before the
    // reduction itself is judged.
    EXPECT_NEAR(toneIn - humIn, 20.0, 0.1);
    EXPECT_LE(humOut - humIn, -30.0);
    EXPECT_LT(std::fabs(toneOut - toneIn), 0.5);
}

TEST(RemoveHum, MusicKeepsItsBroadbandLevel) {
    const int32_t rate = 48000;
    const std::vector<float> music = test::musicLike(rate, 5.0);
    ASSERT_FALSE(music.empty());
    const std::vector<float> y = removed(music, rate, 50, 8);
    // Starting half a second in and measuring one second less than the whole skips the same
    // stretch at both ends: 4 s out of 5.
    const int64_t a = rate / 2, n = static_cast<int64_t>(music.size()) - rate;
    const double change = 20.0 * std::log10(test::rms(y.data() + a, n) / test::rms(music.data() + a, n));
    std::cout << "[ figures ] music broadband level " << change << " dB\n";
    // 0.5 dB is about 6 % in amplitude, so the eight filtered frequencies may take only a small
    // share of the music.
    EXPECT_LT(std::fabs(change), 0.5);
}

TEST(RemoveHum, WhichHarmonicsAreFiltered) {
    struct Case {
        const char* name;
        int32_t rate, hz, harmonics;
        // These are the highest multiple of the mains frequency that must vanish and the next one
        // up that must stay: 60 * 20 = 1200, then 1260. A count of 0 still filters the
        // fundamental, so 50 goes and 100 stays.
        double lastFiltered, firstKept;
    };
    const std::vector<Case> cases = {
        {"50 Hz x 8 at 48 kHz", 48000, 50, 8, 400, 450},
        {"60 Hz x 20 at 44.1 kHz", 44100, 60, 20, 1200, 1260},
        {"harmonics below 1 count as 1", 48000, 50, 0, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x =
            partials(c.rate, 3.0, {{c.lastFiltered, 0.3}, {c.firstKept, 0.3}, {440.5, 0.1}});
        const std::vector<float> y = removed(x, c.rate, c.hz, c.harmonics);
        EXPECT_LT(levelChangeDb(x, y, c.rate, c.lastFiltered), -30.0);
        // The kept partial is just one mains step above the last filtered one, so a filter that is
        // too wide, or one harmonic too many, would show up here.
        EXPECT_LT(std::fabs(levelChangeDb(x, y, c.rate, c.firstKept)), 0.1);
    }
}

TEST(RemoveHum, NothingBelowTheLimitIsAnExactCopy) {
    // 60 Hz at a rate of 100 Hz: 60 >= 45, not even the fundamental is filtered.
    const std::vector<float> x = test::whiteNoise(1000, 0.3, 9);
    // The output is filled with a value that the input does not hold throughout, so samples that
    // were never written would fail the comparison.
    std::vector<float> y(x.size(), 5.0f);
    restore::HumSettings s;
    s.hz = 60;
    s.harmonics = 20;
    restore::removeHum(x.data(), y.data(), 1000, 100, s);
    EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0);
    // In place, and nothing written for an empty signal.
    std::vector<float> z = x;
    // Source and destination are the same array here, which must leave the samples as they were.
    restore::removeHum(z.data(), z.data(), 1000, 100, s);
    EXPECT_EQ(z, x);
    restore::removeHum(x.data(), y.data(), 0, 48000, s);
}

TEST(RemoveHum, SteadyFiftyHertzVanishesAndFourFortyPasses) {
    const int32_t rate = 48000;
    const std::vector<float> hum = partials(rate, 4.0, {{50, 0.5}});
    const std::vector<float> y = removed(hum, rate, 50, 1);
    const int64_t a = rate / 2, n = static_cast<int64_t>(hum.size()) - rate;
    // The signal holds nothing but the hum, so its overall level can be used directly; -40 dB
    // leaves a hundredth of the amplitude.
    EXPECT_LT(20.0 * std::log10(test::rms(y.data() + a, n) / test::rms(hum.data() + a, n)), -40.0);
    const std::vector<float> tone = partials(rate, 4.0, {{440, 0.5}});
    // 0.05 dB is about 0.6 % in amplitude, a tight limit that is fair because a single filter at
    // 50 Hz is far away from 440 Hz.
    EXPECT_LT(std::fabs(levelChangeDb(tone, removed(tone, rate, 50, 1), rate, 440)), 0.05);
}
