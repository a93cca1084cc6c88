// Latency test signal and analysis: a recording made of the signal delayed by N frames
// (with noise, inverted) is measured as N; missing and inconsistent bursts get their
// messages.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/latency_signal.h"

using namespace tavro;

namespace {

// The signal delayed by `delay` frames, times `gain`, plus white noise of amplitude
// `noise`, `extra` frames longer than the signal.
std::vector<float> delayed(const LatencyTestSignal& sig, int64_t delay, float gain, float noise,
                           int64_t extra, uint32_t seed = 1) {
    const auto& s = sig.buffer.channels[0];
    // The delay must not be negative. For five bursts at 48000 Hz, a delay of 300 and 19200 extra
    // frames, the length is 101280 + 300 + 19200 = 120780.
    std::vector<float> rec(static_cast<size_t>(static_cast<int64_t>(s.size()) + delay + extra), 0.0f);
    for (size_t i = 0; i < s.size(); ++i) rec[i + static_cast<size_t>(delay)] = gain * s[i];
    if (noise > 0) {
        // The noise covers the whole recording, bursts included, and is not scaled by the gain, so
        // a low gain also lowers the signal-to-noise ratio. The fixed seed makes each run repeat
        // the same samples.
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-noise, noise);
        for (float& v : rec) v += u(rng);
    }
    return rec;
}

TEST(LatencyTestSignal, LayoutAt48000) {
    const LatencyTestSignal sig(48000, 5);
    EXPECT_EQ(sig.sampleRate, 48000);
    EXPECT_EQ(sig.burstLength, 480);
    EXPECT_EQ(sig.searchWindow, 19200);
    // The last burst ends the buffer: 100800 + 480 = 101280. At this rate the first burst starts
    // after 0.1 s, the starts are 0.5 s apart, a burst lasts 10 ms and the search window is 0.4 s.
    EXPECT_EQ(sig.buffer.frames, 101280);
    EXPECT_EQ(sig.buffer.sampleRate, 48000u);
    ASSERT_EQ(sig.buffer.channels.size(), 1u);
    EXPECT_EQ(sig.burstStarts, (std::vector<int64_t>{4800, 28800, 52800, 76800, 100800}));
    // Silence outside the bursts, Hann-shaped noise of at most 0.5 inside, different bursts.
    const auto& s = sig.buffer.channels[0];
    double inside = 0.0;
    for (int64_t i = 0; i < sig.buffer.frames; ++i) {
        bool in = false;
        for (int64_t b : sig.burstStarts) in = in || (i >= b && i < b + 480);
        if (!in) {
            ASSERT_EQ(s[static_cast<size_t>(i)], 0.0f) << i;
        }
        inside += in ? std::fabs(s[static_cast<size_t>(i)]) : 0.0;
        ASSERT_LE(std::fabs(s[static_cast<size_t>(i)]), 0.5f);
    }
    // Mean absolute level over the 2400 burst frames. The peak check above would also pass for
    // silence, so this one demands audible content.
    EXPECT_GT(inside / (5 * 480), 0.05);
    EXPECT_EQ(s[4800], 0.0f);  // the window is 0 at both ends
    EXPECT_EQ(s[4800 + 479], 0.0f);
    EXPECT_NE(s[4800 + 240], s[28800 + 240]);
}

TEST(LatencyTestSignal, BurstLengthAtLowRatesAndCounts) {
    // 10 ms at 6000 Hz would be 60 frames, so this expects a floor of 64; 6500 Hz gives 65 and is
    // above it.
    EXPECT_EQ(LatencyTestSignal(6000, 5).burstLength, 64);
    EXPECT_EQ(LatencyTestSignal(6500, 5).burstLength, 65);
    const LatencyTestSignal one(44100, 0);  // at least one burst
    EXPECT_EQ(one.burstStarts, (std::vector<int64_t>{4410}));
    EXPECT_EQ(one.buffer.frames, 4410 + 441);
    EXPECT_EQ(one.searchWindow, 17640);
}

// A negative gain stands for an inverted recording; the delay is in frames, so its length in time
// depends on the rate.
struct DelayCase {
    int32_t rate;
    int64_t delay;
    float gain;
    float noise;
};

// Delays from 0 to 20000 frames, clean, noisy and inverted.
TEST(AnalyzeLatency, MeasuresTheDelay) {
    // The delays sit around the edges of the layout: 481 is one past the burst length, 4799 one
    // before the first burst's start, and 19200 exactly the search window at 48000 Hz, which must
    // still be measured.
    const DelayCase cases[] = {
        {48000, 0, 1.0f, 0.0f},       {48000, 1, 1.0f, 0.0f},      {48000, 300, 1.0f, 0.0f},
        {48000, 300, -1.0f, 0.0f},    {48000, 481, 0.3f, 0.02f},   {48000, 2048, 1.0f, 0.05f},
        {48000, 4799, -0.5f, 0.05f},  {48000, 12345, 0.1f, 0.01f}, {48000, 19199, 1.0f, 0.02f},
        {48000, 19200, -1.0f, 0.1f},  {44100, 7777, 0.8f, 0.03f},  {96000, 20000, 1.0f, 0.05f},
        {96000, 20000, -0.2f, 0.02f}, {6000, 1000, 1.0f, 0.01f},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, delay " + std::to_string(c.delay) + ", gain " +
                     std::to_string(c.gain) + ", noise " + std::to_string(c.noise));
        const LatencyTestSignal sig(c.rate, 5);
        // The extra search window at the end leaves room to try every delay for the last burst
        // too.
        const LatencyResult r = analyzeLatency(sig, delayed(sig, c.delay, c.gain, c.noise, sig.searchWindow));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.delayFrames, c.delay);
        EXPECT_EQ(r.spread, 0);
        EXPECT_EQ(r.found, 5);
        EXPECT_EQ(r.expected, 5);
        EXPECT_EQ(r.delays, std::vector<int64_t>(5, c.delay));
        EXPECT_EQ(r.polarityInverted, c.gain < 0);
        EXPECT_DOUBLE_EQ(r.delayMs, c.delay * 1000.0 / c.rate);
        // The clean inverted case must pass 0.9999 as well, so the reported correlation is a
        // magnitude and the sign shows only in polarityInverted.
        EXPECT_GT(r.minCorrelation, c.noise == 0 ? 0.9999 : 0.5);
        EXPECT_LE(r.minCorrelation, 1.0 + 1e-9);
        EXPECT_EQ(r.message, "Medida estable en 5 rafagas.");
    }
}

TEST(AnalyzeLatency, SilenceFindsNothing) {
    const LatencyTestSignal sig(48000, 5);
    // 200000 frames exceed the signal plus its window (120480), so nothing is skipped for lack of
    // length and the result comes from the silence alone.
    const LatencyResult r = analyzeLatency(sig, std::vector<float>(200000, 0.0f));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.expected, 5);
    EXPECT_EQ(r.minCorrelation, 0.0);
    EXPECT_EQ(
        r.message,
        "No se detecto la senal en la entrada. Conecta la salida a la entrada (cable o altavoz cerca del "
        "microfono) y sube el nivel de entrada.");
    // An empty recording and pure noise find nothing either.
    EXPECT_EQ(analyzeLatency(sig, {}).found, 0);
    std::vector<float> noise(200000);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (float& v : noise) v = u(rng);
    const LatencyResult n = analyzeLatency(sig, noise);
    // Noise may resemble a burst by chance, so the count is only required to stay below five.
    EXPECT_LT(n.found, 5);
    EXPECT_FALSE(n.ok);
}

TEST(AnalyzeLatency, DelayBeyondTheWindowIsNotMeasured) {
    const LatencyTestSignal sig(48000, 5);
    // The delay is 800 frames past the 19200-frame window. The 20000 extra frames keep the
    // recording long enough, so its length is not what prevents the measurement.
    const LatencyResult r = analyzeLatency(sig, delayed(sig, 20000, 1.0f, 0.0f, 20000));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.delayFrames, 20000);
}

TEST(AnalyzeLatency, ShortRecordingSkipsTheLastBurst) {
    const LatencyTestSignal sig(48000, 5);
    std::vector<float> rec = delayed(sig, 300, 1.0f, 0.0f, 0);
    rec.resize(100800 + 479);  // the last burst's start plus its length does not fit
    const LatencyResult r = analyzeLatency(sig, rec);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.found, 4);
    // The delay from the four bursts found is still reported, although ok is false.
    EXPECT_EQ(r.delayFrames, 300);
    EXPECT_EQ(r.message,
              "Solo se encontraron 4 de 5 rafagas: medicion no fiable. Repite con mas nivel o menos ruido.");
}

// Each burst placed with its own delay.
std::vector<float> perBurst(const LatencyTestSignal& sig, const std::vector<int64_t>& delays,
                            float gain = 1.0f) {
    const auto& s = sig.buffer.channels[0];
    // The added window makes room for any delay from 0 to searchWindow: the last burst frame,
    // 101279, moves at most to 120479 in a buffer of 120480. The delays list needs one entry per
    // burst.
    std::vector<float> rec(s.size() + static_cast<size_t>(sig.searchWindow), 0.0f);
    for (size_t k = 0; k < sig.burstStarts.size(); ++k)
        for (int32_t i = 0; i < sig.burstLength; ++i) {
            const size_t from = static_cast<size_t>(sig.burstStarts[k] + i);
            rec[from + static_cast<size_t>(delays[k])] += gain * s[from];
        }
    return rec;
}

TEST(AnalyzeLatency, InconsistentBurstsAreUnstable) {
    const LatencyTestSignal sig(48000, 5);
    // Sorted, the delays are 300, 300, 300, 301, 303: the median is 300 and the spread is 303 -
    // 300 = 3, which is already too much.
    const LatencyResult r = analyzeLatency(sig, perBurst(sig, {300, 300, 301, 303, 300}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.delayFrames, 300);
    EXPECT_EQ(r.spread, 3);
    EXPECT_EQ(r.delays, (std::vector<int64_t>{300, 300, 301, 303, 300}));
    EXPECT_EQ(r.message,
              "Las rafagas dieron retardos distintos (diferencia de 3 muestras): medicion inestable. Repite "
              "la prueba.");

    // A spread of 2 is still accepted, so the limit lies between this case and the one above. The
    // median of 500, 500, 501, 502, 502 is 501.
    const LatencyResult near = analyzeLatency(sig, perBurst(sig, {500, 502, 501, 500, 502}));
    EXPECT_TRUE(near.ok);
    EXPECT_EQ(near.delayFrames, 501);
    EXPECT_EQ(near.spread, 2);
    EXPECT_EQ(near.message, "Medida estable en 5 rafagas.");

    // Two outliers among five do not move the median from 100, but they do set the spread: 9000 -
    // 100.
    const LatencyResult far = analyzeLatency(sig, perBurst(sig, {100, 9000, 100, 4000, 100}));
    EXPECT_FALSE(far.ok);
    EXPECT_EQ(far.delayFrames, 100);
    EXPECT_EQ(far.spread, 8900);
    EXPECT_EQ(far.message,
              "Las rafagas dieron retardos distintos (diferencia de 8900 muestras): medicion inestable. "
              "Repite la prueba.");
}

TEST(AnalyzeLatency, UpperMedianForAnEvenCount) {
    const LatencyTestSignal sig(48000, 4);
    // Sorted, the delays are 10, 20, 30, 40; the upper of the two middle values is taken, not
    // their average of 25.
    const LatencyResult r = analyzeLatency(sig, perBurst(sig, {10, 40, 20, 30}));
    EXPECT_EQ(r.delayFrames, 30);
}

TEST(AnalyzeLatency, PolarityByMajority) {
    const LatencyTestSignal sig(48000, 5);
    auto rec = perBurst(sig, {300, 300, 300, 300, 300});
    // Invert bursts 0..2 (3 of 5) and then only 0..1 (2 of 5).
    for (int inverted : {3, 2}) {
        SCOPED_TRACE(testing::Message() << "inverted " << inverted);
        // A new copy each round keeps the second round from flipping bursts that the first has
        // already inverted.
        auto r2 = rec;
        for (int k = 0; k < inverted; ++k)
            for (int32_t i = 0; i < sig.burstLength; ++i)
                r2[static_cast<size_t>(sig.burstStarts[k] + 300 + i)] *= -1.0f;
        const LatencyResult r = analyzeLatency(sig, r2);
        EXPECT_EQ(r.polarityInverted, inverted == 3);
        // Mixed polarity alone does not make the result unstable, because the delays still agree.
        EXPECT_TRUE(r.ok);
    }
}

TEST(AnalyzeLatency, EmptySignal) {
    LatencyTestSignal sig(48000, 5);
    // Only the samples are removed. The burst starts remain, which is why expected is still 5
    // below.
    sig.buffer.channels.clear();
    const LatencyResult r = analyzeLatency(sig, std::vector<float>(1000, 0.1f));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.expected, 5);
    EXPECT_EQ(r.message, "Senal de prueba vacia");
    LatencyTestSignal zero(48000, 5);
    zero.burstLength = 0;
    EXPECT_EQ(analyzeLatency(zero, {}).message, "Senal de prueba vacia");
}

TEST(LouderChannel, PicksTheChannelWithMoreEnergy) {
    EXPECT_TRUE(louderChannel({}).empty());
    EXPECT_TRUE(louderChannel({0.5f}).empty());
    EXPECT_EQ(louderChannel({0.0f, 0.3f, 0.0f, -0.4f, 0.0f, 0.1f}), (std::vector<float>{0.3f, -0.4f, 0.1f}));
    // Both channels sum the same two squares, 0.04 and 0.01, so this is an exact tie.
    EXPECT_EQ(louderChannel({0.2f, 0.1f, 0.1f, 0.2f}), (std::vector<float>{0.2f, 0.1f}));  // equal: left
    EXPECT_EQ(louderChannel({0.9f, 0.1f, 0.0f, 0.2f, 7.0f}),
              (std::vector<float>{0.9f, 0.0f}));  // odd tail dropped

    // A stereo recording whose left channel is silent is measured on the right.
    const LatencyTestSignal sig(48000, 5);
    const auto mono = delayed(sig, 640, 1.0f, 0.01f, 1000);
    std::vector<float> stereo(mono.size() * 2, 0.0f);
    for (size_t i = 0; i < mono.size(); ++i) stereo[2 * i + 1] = mono[i];
    // Analysing the silent left channel would find no burst, so the delay of 640 also proves that
    // the right one was chosen.
    const LatencyResult r = analyzeLatency(sig, louderChannel(stereo));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.delayFrames, 640);
}

}  // namespace
