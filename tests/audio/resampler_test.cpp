// Sample-rate conversion of imported files, judged by the ideal signal (a tone at the new rate
// is known exactly) and by sox's very-high-quality converter ("rate -v") on the same input in
// the same test: passband level, image and alias level, THD+N and time alignment, the frame
// count of the decoder's earlier linear conversion, progress and cancel, channel layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

#include "audio/audio_decoder.h"
#include "audio/resampler.h"
#include "audio_test_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Tone {
    double freq;
    double amp;
    double phase;
};

// Interleaved frames of the tones (the same in every channel) at `rate`.
std::vector<float> tones(const std::vector<Tone>& list, uint32_t rate, int64_t frames, int channels) {
    std::vector<float> out(static_cast<size_t>(frames * channels));
    for (int64_t n = 0; n < frames; ++n) {
        double v = 0.0;
        for (const Tone& t : list) v += t.amp * std::sin(kTwoPi * t.freq * n / rate + t.phase);
        for (int c = 0; c < channels; ++c) out[static_cast<size_t>(n * channels + c)] = static_cast<float>(v);
    }
    return out;
}

// Amplitude of the component at `freq` in x[from .. from + len) (sampled at `rate`), with a
// Kaiser window (beta 20: side lobes far below -150 dB) so a strong tone elsewhere does not
// leak into the measurement.
double amplitudeAt(const std::vector<float>& x, int64_t from, int64_t len, double freq, uint32_t rate) {
    const double beta = 20.0;
    const auto i0 = [](double v) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 300; ++k) {
            term *= (v * v / 4.0) / (static_cast<double>(k) * k);
            sum += term;
        }
        return sum;
    };
    const double norm = i0(beta);
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int64_t n = 0; n < len; ++n) {
        const double u = 2.0 * n / (len - 1) - 1.0;
        const double w = i0(beta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
        const double ph = kTwoPi * freq * static_cast<double>(from + n) / rate;
        re += w * x[static_cast<size_t>(from + n)] * std::cos(ph);
        im -= w * x[static_cast<size_t>(from + n)] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::hypot(re, im) / wsum;
}

double db(double v) { return 20.0 * std::log10(std::max(v, 1e-20)); }

// RMS of x - ideal over [from, from + len) against the RMS of the ideal: THD+N, time
// alignment and pitch in one figure (the ideal is the tones at the output rate).
double residualDb(const std::vector<float>& x, const std::vector<Tone>& list, uint32_t rate, int64_t from,
                  int64_t len) {
    double err = 0.0, ref = 0.0;
    for (int64_t n = from; n < from + len; ++n) {
        double v = 0.0;
        for (const Tone& t : list) v += t.amp * std::sin(kTwoPi * t.freq * n / rate + t.phase);
        const double d = x[static_cast<size_t>(n)] - v;
        err += d * d;
        ref += v * v;
    }
    return 10.0 * std::log10(std::max(err, 1e-30) / ref);
}

// The first channel of interleaved samples.
std::vector<float> firstChannel(const std::vector<float>& x, int channels) {
    std::vector<float> out(x.size() / static_cast<size_t>(channels));
    for (size_t i = 0; i < out.size(); ++i) out[i] = x[i * static_cast<size_t>(channels)];
    return out;
}

class ResamplerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTool("sox")) GTEST_FAIL() << "sox is required by these tests (scripts/setup installs it)";
    }
    fs::path dir = makeTempDir("resampler");

    // sox's very-high-quality conversion of `in` to `rate`, first channel.
    std::vector<float> soxRate(const fs::path& in, uint32_t rate, int channels) {
        const fs::path raw = dir / (in.stem().string() + ".sox.f32");
        if (runCommand({"sox", in.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-L",
                        raw.string(), "rate", "-v", std::to_string(rate)}) != 0)
            return {};
        return firstChannel(readRawFloat(raw), channels);
    }
};

// Tones in the passband keep their level (0.01 dB), pitch and place in time (residual against
// the ideal tone at the new rate below -100 dB); images of upsampling and aliases of tones above
// the new Nyquist frequency stay below -100 dB. sox -v measured on the same input beside ours.
TEST_F(ResamplerTest, TonesAgainstTheIdealAndSox) {
    struct Case {
        const char* name;
        uint32_t in, out;
        int channels;
        std::vector<Tone> pass;     // tones that must come through
        std::vector<Tone> stop;     // tones above the new Nyquist frequency (must vanish)
        std::vector<double> spurs;  // where images or aliases would land in the output
    };
    const Case cases[] = {
        {"44.1k->48k 1 kHz", 44100, 48000, 2, {{1000, 0.5, 0.3}}, {}, {48000 - 43100}},
        {"44.1k->48k 10 kHz", 44100, 48000, 2, {{10000, 0.5, 1.0}}, {}, {48000 - 34100}},
        {"44.1k->48k 18 kHz", 44100, 48000, 1, {{18000, 0.5, 0.0}}, {}, {48000 - 26100}},
        {"44.1k->48k 20 kHz", 44100, 48000, 2, {{19845, 0.5, 2.0}}, {}, {48000 - 24255}},
        {"44.1k->48k multitone",
         44100,
         48000,
         2,
         {{440, 0.2, 0.1}, {3000, 0.2, 0.7}, {9000, 0.2, 1.3}, {15000, 0.15, 2.1}, {19000, 0.15, 0.4}},
         {},
         {48000 - 29100, 48000 - 25100, 48000 - 35100}},
        {"48k->44.1k 1 kHz", 48000, 44100, 2, {{1000, 0.5, 0.5}}, {}, {}},
        {"48k->44.1k 19 kHz", 48000, 44100, 1, {{19000, 0.5, 0.5}}, {}, {}},
        {"48k->44.1k 23 kHz alias",
         48000,
         44100,
         2,
         {{5000, 0.3, 0.0}},
         {{23000, 0.5, 0.2}},
         {44100 - 23000}},
        {"48k->44.1k 30 kHz none",
         96000,
         44100,
         2,
         {{15000, 0.3, 0.0}},
         {{30000, 0.5, 0.2}},
         {44100 - 30000}},
        {"22.05k->48k 5 kHz", 22050, 48000, 1, {{5000, 0.5, 0.0}}, {}, {22050 - 5000}},
        {"8k->48k 3 kHz", 8000, 48000, 2, {{3000, 0.5, 0.0}}, {}, {5000, 11000, 13000}},
        {"44.1k->47.999k 12 kHz", 44100, 47999, 2, {{12000, 0.5, 0.0}}, {}, {47999 - 32100}},
        {"6 channels 44.1k->48k", 44100, 48000, 6, {{2000, 0.2, 0.0}}, {}, {48000 - 42100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tone> all = c.pass;
        all.insert(all.end(), c.stop.begin(), c.stop.end());
        const int64_t inFrames = c.in;  // one second
        const fs::path wav = dir / "in.wav";
        writeFloatWav(wav, c.channels, c.in, tones(all, c.in, inFrames, c.channels));

        std::string err;
        const auto b = decodeAudioFile(wav, static_cast<int>(c.out), err);
        ASSERT_TRUE(b) << err;
        ASSERT_EQ(b->sampleRate, c.out);
        ASSERT_EQ(b->channels.size(), c.channels == 1 ? 1u : 2u);
        // A mix of identical channels to two keeps the tone in both at some common gain.
        const auto own = decodeAudioFile(wav, 0, err);
        ASSERT_TRUE(own);
        const double gain =
            amplitudeAt(own->channels[0], c.in / 8, c.in * 3 / 4, c.pass[0].freq, c.in) / c.pass[0].amp;
        std::vector<Tone> ideal = c.pass;
        for (Tone& t : ideal) t.amp *= gain;

        const std::vector<float> ours = b->channels[0];
        const std::vector<float> theirs =
            c.channels <= 2 ? soxRate(wav, c.out, c.channels) : std::vector<float>{};
        // Well away from the file's edges, where the tones start and stop abruptly.
        const int64_t from = c.out / 8, len = c.out * 3 / 4;
        ASSERT_GE(static_cast<int64_t>(ours.size()), from + len);

        for (const Tone& t : ideal) {
            const double level = db(amplitudeAt(ours, from, len, t.freq, c.out) / t.amp);
            EXPECT_LT(std::abs(level), 0.01) << t.freq << " Hz: " << level << " dB";
        }
        const double residual = residualDb(ours, ideal, c.out, from, len);
        EXPECT_LT(residual, -100.0);
        for (const double f : c.spurs) {
            const double spur = db(amplitudeAt(ours, from, len, f, c.out) / 0.5);
            EXPECT_LT(spur, -100.0) << "spur at " << f << " Hz";
            if (!theirs.empty())
                std::printf("%-26s spur %6.0f Hz  ours %7.1f dB  sox %7.1f dB\n", c.name, f, spur,
                            db(amplitudeAt(theirs, from, len, f, c.out) / 0.5));
        }
        if (!theirs.empty()) {
            ASSERT_GE(static_cast<int64_t>(theirs.size()), from + len);
            const double soxResidual = residualDb(theirs, ideal, c.out, from, len);
            // sox agrees on every tone's level (its passband is not as flat near its edge, so
            // its residual is only printed beside ours).
            for (const Tone& t : ideal)
                EXPECT_NEAR(db(amplitudeAt(theirs, from, len, t.freq, c.out) / t.amp), 0.0, 0.05) << t.freq;
            std::printf("%-26s residual ours %7.1f dB  sox %7.1f dB\n", c.name, residual, soxResidual);
            EXPECT_EQ(ours.size(), theirs.size()) << "sox length";
        }
    }
}

// Frames the decoder gave before it converted rates itself: miniaudio's decoder with its
// linear converter, read to the end in blocks of 8192 as the decoder did.
uint64_t linearDecoderFrames(const fs::path& file, uint32_t rate, uint32_t channels) {
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, channels, rate);
    config.resampling.algorithm = ma_resample_algorithm_linear;
    config.resampling.linear.lpfOrder = 8;
    ma_decoder decoder;
    if (openDecoder(&decoder, file, &config) != MA_SUCCESS) return 0;
    std::vector<float> block(8192 * channels);
    uint64_t total = 0;
    for (;;) {
        ma_uint64 got = 0;
        const ma_result r = ma_decoder_read_pcm_frames(&decoder, block.data(), 8192, &got);
        total += got;
        if (got == 0 || r != MA_SUCCESS) break;
    }
    ma_decoder_uninit(&decoder);
    return total;
}

// Stored projects keep clip lengths in frames: every length and rate pair gives exactly the
// frame count of the earlier linear conversion, and a decode at the file's own rate gives the
// file's samples bit for bit.
TEST_F(ResamplerTest, FrameCountsOfTheEarlierConversion) {
    struct Case {
        uint32_t in, out;
        std::vector<int64_t> lengths;
    };
    const Case cases[] = {
        {44100, 48000, {1, 2, 3, 146, 147, 148, 8191, 8192, 8193, 44100, 44101, 100003}},
        {48000, 44100, {1, 2, 3, 159, 160, 161, 8192, 16385, 48000, 48001}},
        {22050, 48000, {1, 2, 3, 147, 8192, 22050, 22051}},
        {96000, 44100, {1, 2, 3, 319, 320, 321, 96000, 96001}},
        {8000, 48000, {1, 2, 3, 8192, 8000}},
        {48000, 8000, {1, 2, 5, 6, 7, 8193, 48000}},
        {44100, 96000, {1, 3, 8191, 44100}},
        {44100, 47999, {1, 2, 3, 8192, 44100, 44101}},
        {11025, 44100, {1, 2, 3, 11025}},
        // The highest rate the decoders take, to the lowest project rate.
        {384000, 8000, {1, 3, 47, 48, 49, 100000}},
        {352800, 44100, {1, 7, 8, 9, 100000}},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (const Case& c : cases)
        for (const int64_t frames : c.lengths)
            for (const int channels : {1, 2}) {
                SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " +
                             std::to_string(frames) + " frames, " + std::to_string(channels) + " ch");
                std::vector<float> samples(static_cast<size_t>(frames * channels));
                for (float& v : samples) v = noise(rng);
                const fs::path wav = dir / "len.wav";
                writeFloatWav(wav, channels, c.in, samples);
                std::string err;
                const auto converted = decodeAudioFile(wav, static_cast<int>(c.out), err);
                ASSERT_TRUE(converted) << err;
                const uint64_t expected = linearDecoderFrames(wav, c.out, static_cast<uint32_t>(channels));
                ASSERT_GT(expected, 0u);
                EXPECT_EQ(static_cast<uint64_t>(converted->frames), expected);
                for (const auto& ch : converted->channels) EXPECT_EQ(ch.size(), expected);

                for (const int rate : {0, static_cast<int>(c.in)}) {
                    const auto own = decodeAudioFile(wav, rate, err);
                    ASSERT_TRUE(own) << err;
                    ASSERT_EQ(own->frames, frames);
                    EXPECT_EQ(own->sampleRate, c.in);
                    EXPECT_EQ(interleave(*own), samples) << "same rate: bit-identical";
                }
            }
}

// Rates no real file has (a damaged header) still build a bounded converter that runs.
TEST(Resampler, AbsurdRatesStayBounded) {
    for (const auto& [in, out] : {std::pair<uint32_t, uint32_t>{400000000u, 48000u},
                                  {4000000000u, 44100u},
                                  {48000u, 8000u},
                                  {8000u, 4000000u}}) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        const Resampler r(in, out);
        EXPECT_LE(r.taps(), Resampler::kMaxTaps);
        std::vector<float> x(20000, 0.25f), y(64);
        r.process(x.data(), static_cast<int64_t>(x.size()), 0, static_cast<int64_t>(y.size()), y.data());
        for (const float v : y) EXPECT_TRUE(std::isfinite(v));
    }
}

// Progress rises to 1 through reading and converting, and the cancel flag is read while
// converting too (a minute of stereo at 44.1 kHz to 48 kHz is cancelled past the reading).
TEST_F(ResamplerTest, ProgressAndCancelWhileConverting) {
    const fs::path wav = dir / "minute.wav";
    writeFloatWav(wav, 2, 44100, tones({{440, 0.3, 0.0}, {5000, 0.2, 1.0}}, 44100, 44100 * 60, 2));
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        DecodeProgress progress;
        std::atomic<bool> done{false};
        std::vector<double> seen;
        std::thread watcher([&] {
            while (!done.load()) {
                const double f = progress.fraction.load();
                if (seen.empty() || f != seen.back()) seen.push_back(f);
                if (cancel && f > 0.6) progress.cancel.store(true);
            }
        });
        std::string err;
        const auto b = decodeAudioFile(wav, 48000, err, &progress);
        done.store(true);
        watcher.join();
        ASSERT_FALSE(seen.empty());
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "progress goes back";
        if (cancel) {
            EXPECT_FALSE(b);
            EXPECT_EQ(err, "Cancelado");
            EXPECT_GT(seen.back(), 0.6);
            EXPECT_LT(seen.back(), 1.0);
        } else {
            ASSERT_TRUE(b) << err;
            EXPECT_EQ(b->frames, 48000 * 60);
            EXPECT_EQ(progress.fraction.load(), 1.0);
            // Both halves report on the way (reading, then converting).
            EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0.1 && f < 0.5; }));
            EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double f) { return f > 0.5 && f < 1.0; }));
        }
    }
}

// MP3 files keep the length the earlier conversion gave them (counted from where it started,
// behind the Info frame and the encoder's delay), and the converted music lines up with the
// file-rate decode converted by sox.
TEST_F(ResamplerTest, Mp3LengthsAndAlignment) {
    if (!haveTool("lame")) GTEST_FAIL() << "lame is required by this test (scripts/setup installs it)";
    struct Case {
        uint32_t in;
        int channels;
        const char* seconds;
        std::vector<std::string> lame;
        uint32_t out;
        int64_t frames;  // what the decoder gave with its earlier linear conversion
    };
    const Case cases[] = {
        {44100, 2, "1", {"-b", "128"}, 48000, 48001},
        {48000, 1, "1", {"-V", "2", "-m", "m"}, 44100, 44100},
        {22050, 2, "2.5", {"-b", "128"}, 48000, 120002},
        {32000, 2, "0.3", {"-b", "128"}, 44100, 13232},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        const fs::path wav = dir / "m.wav", mp3 = dir / "m.mp3";
        ASSERT_EQ(runCommand({"sox", "-n", "-r", std::to_string(c.in), "-c", "2", "-b", "16", wav.string(),
                              "synth", c.seconds, "sine", "440", "sine", "1234", "gain", "-6"}),
                  0);
        std::vector<std::string> enc = {"lame", "--quiet"};
        enc.insert(enc.end(), c.lame.begin(), c.lame.end());
        enc.push_back(wav.string());
        enc.push_back(mp3.string());
        ASSERT_EQ(runCommand(enc), 0);
        std::string err;
        const auto up = decodeAudioFile(mp3, static_cast<int>(c.out), err);
        ASSERT_TRUE(up) << err;
        EXPECT_EQ(up->frames, c.frames);

        const auto own = decodeAudioFile(mp3, 0, err);
        ASSERT_TRUE(own) << err;
        const fs::path plain = dir / "own.wav";
        writeFloatWav(plain, static_cast<int>(own->channels.size()), own->sampleRate, interleave(*own));
        const std::vector<float> theirs = soxRate(plain, c.out, static_cast<int>(own->channels.size()));
        const std::vector<float>& ours = up->channels[0];
        const size_t from = c.out / 20, to = std::min(ours.size(), theirs.size()) - c.out / 20;
        double err2 = 0.0, ref2 = 0.0;
        for (size_t i = from; i < to; ++i) {
            err2 += (ours[i] - theirs[i]) * (ours[i] - theirs[i]);
            ref2 += theirs[i] * theirs[i];
        }
        EXPECT_LT(10.0 * std::log10(err2 / ref2), -100.0) << "against sox on the file-rate decode";
    }
}

}  // namespace
