// The WAV writer and the PCM quantiser: header bytes against the format's tables and soxi,
// sample values, dither reproducibility, block boundaries, and the checks made before
// anything touches the disk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/audio_test_files.h"
#include "export/wav_writer.h"
#include "export_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

// Writes small buffers through writeWav, reads the files back and compares them with header
// tables, hand-worked sample values and soxi's reading. The helpers form a short path: monoOf
// builds a buffer, writeBytes writes it and returns the file's bytes, and pcmSamples or
// floatSamples decodes them. PcmQuantizer is also tested directly, because its state ties a
// dithered file together: samples must be quantised in file order, and a block call or a skip must
// leave the same state as single steps. The last tests cover an empty buffer and the inputs
// refused before a file is made.
class WavWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTool("soxi")) GTEST_FAIL() << "soxi (package sox) is required by these tests";
    }
    fs::path dir = makeTempDir("wav");
};

// Takes ints so that bytes above 127, such as 0xAC, can be listed without a narrowing error, then
// casts each one to char.
std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Copies exactly four characters without the terminating null. The fourth character of "fmt " is a
// space that belongs to the tag.
std::string tag(const char* t) { return std::string(t, 4); }

TEST_F(WavWriterTest, HeadersMatchTheLayoutTablesAndSoxiReadsThem) {
    struct Case {
        const char* name;
        WavFormat format;
        int channels;
        uint32_t rate;
        int64_t frames;
        // The whole expected header, numbers little-endian. For 16-bit stereo, 10 frames of 4
        // bytes give 40 data bytes and a RIFF size of 36 + 40 = 76, and the byte rate 44100 * 4 =
        // 176400 = 0x0002B110 is stored as 10 B1 02 00. The float header is 14 bytes longer, which
        // makes its RIFF size 50 + 80 = 130.
        std::string header;
        const char* soxiEncoding;
        const char* soxiBits;
    };
    // 44100 = 0x0000AC44, 48000 = 0x0000BB80.
    const Case cases[] = {
        {"16-bit stereo 44.1 kHz", WavFormat::Pcm16, 2, 44100, 10,
         tag("RIFF") + bytesOf({76, 0, 0, 0}) + tag("WAVE") + tag("fmt ") +
             bytesOf({16, 0, 0, 0, 1, 0, 2, 0}) +
             bytesOf({0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0}) + tag("data") +
             bytesOf({40, 0, 0, 0}),
         "Signed Integer PCM", "16"},
        {"24-bit mono 48 kHz", WavFormat::Pcm24, 1, 48000, 10,
         tag("RIFF") + bytesOf({66, 0, 0, 0}) + tag("WAVE") + tag("fmt ") +
             bytesOf({16, 0, 0, 0, 1, 0, 1, 0}) +
             bytesOf({0x80, 0xBB, 0, 0, 0x80, 0x32, 0x02, 0, 3, 0, 24, 0}) + tag("data") +
             bytesOf({30, 0, 0, 0}),
         "Signed Integer PCM", "24"},
        {"float stereo 48 kHz", WavFormat::Float32, 2, 48000, 10,
         tag("RIFF") + bytesOf({130, 0, 0, 0}) + tag("WAVE") + tag("fmt ") +
             bytesOf({18, 0, 0, 0, 3, 0, 2, 0}) +
             bytesOf({0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0, 8, 0, 32, 0, 0, 0}) + tag("fact") +
             bytesOf({4, 0, 0, 0, 10, 0, 0, 0}) + tag("data") + bytesOf({80, 0, 0, 0}),
         "Floating Point PCM", "32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBuffer audio = makeTestBuffer(c.channels, c.frames, c.rate, 0.5, 8, 0.01, 3);
        const fs::path out = dir / (std::string(c.name) + ".wav");
        WavOptions options;
        options.format = c.format;
        std::string err;
        ASSERT_TRUE(writeWav(out, audio, options, err)) << err;
        const std::string bytes = readBytes(out);
        // The total length is checked first: header plus frames * channels * bytes per sample.
        // That also rules out anything after the data, such as a pad byte.
        ASSERT_EQ(bytes.size(),
                  c.header.size() + static_cast<size_t>(c.frames * c.channels * wavBytesPerSample(c.format)));
        EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
        EXPECT_EQ(soxi(out, "t"), "wav");
        EXPECT_EQ(soxi(out, "c"), std::to_string(c.channels));
        EXPECT_EQ(soxi(out, "r"), std::to_string(c.rate));
        EXPECT_EQ(soxi(out, "s"), std::to_string(c.frames));
        EXPECT_EQ(soxi(out, "b"), c.soxiBits);
        EXPECT_EQ(soxi(out, "e"), c.soxiEncoding);
    }
    EXPECT_EQ(std::string(wavFormatName(WavFormat::Pcm16)), "WAV PCM 16 bits");
    EXPECT_EQ(std::string(wavFormatName(WavFormat::Pcm24)), "WAV PCM 24 bits");
    EXPECT_EQ(std::string(wavFormatName(WavFormat::Float32)), "WAV 32 bits flotante");
}

// The samples of a written mono file as integers (PCM) or floats.
std::vector<int32_t> pcmSamples(const std::string& bytes, int bytesPerSample) {
    std::vector<int32_t> v;
    // Integer files have a 16-byte fmt body and no fact chunk, so their samples start at 12 + 24 +
    // 8 = 44, not at 58 as in float files. An incomplete sample at the end is ignored.
    for (size_t at = 44; at + static_cast<size_t>(bytesPerSample) <= bytes.size();
         at += static_cast<size_t>(bytesPerSample)) {
        if (bytesPerSample == 2) {
            // The cast to int16_t restores the sign: 0x8000 becomes -32768.
            v.push_back(static_cast<int16_t>(le16(bytes, at)));
        } else {
            const uint32_t u =
                le16(bytes, at) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16);
            // Moving the 24 bits to the top and back extends the sign. 0x800000 becomes 0x80000000
            // and then -8388608, while 0x7FFFFF comes back as 8388607.
            v.push_back(static_cast<int32_t>(u << 8) >> 8);
        }
    }
    return v;
}

std::vector<float> floatSamples(const std::string& bytes) {
    // The float header is 58 bytes long, so the input must hold at least that much. Each remaining
    // group of 4 bytes is copied as a float unchanged.
    std::vector<float> v((bytes.size() - 58) / 4);
    std::memcpy(v.data(), bytes.data() + 58, v.size() * 4);
    return v;
}

AudioBuffer monoOf(std::initializer_list<float> samples, uint32_t rate = 48000) {
    AudioBuffer b;
    b.allocate(1, samples.size(), rate);
    std::copy(samples.begin(), samples.end(), b.channels[0].begin());
    return b;
}

std::string writeBytes(const fs::path& out, const AudioBuffer& audio, WavFormat format, bool dither,
                       uint32_t seed) {
    WavOptions options;
    options.format = format;
    options.dither = dither;
    options.seed = seed;
    std::string err;
    // The expectation is not fatal, so after a failed write the function still returns what it
    // reads at that path and the caller's comparison fails too.
    EXPECT_TRUE(writeWav(out, audio, options, err)) << err;
    return readBytes(out);
}

TEST_F(WavWriterTest, SixteenBitValuesWithAndWithoutDither) {
    const AudioBuffer audio = monoOf({0.0f, 0.5f, 1.0f, -1.0f});
    // Full scale is 32768: 0.5 gives 16384 and -1.0 gives -32768, but 1.0 would give 32768, which
    // does not fit, and is held at 32767.
    const std::vector<int32_t> exact = {0, 16384, 32767, -32768};
    EXPECT_EQ(pcmSamples(writeBytes(dir / "plain.wav", audio, WavFormat::Pcm16, false, 24301), 2), exact);

    const std::vector<int32_t> a =
        pcmSamples(writeBytes(dir / "d1.wav", audio, WavFormat::Pcm16, true, 24301), 2);
    const std::vector<int32_t> b =
        pcmSamples(writeBytes(dir / "d2.wav", audio, WavFormat::Pcm16, true, 24301), 2);
    ASSERT_EQ(a.size(), exact.size());
    // The dither added before rounding is less than one step either way, so a value on an exact
    // step moves by at most one.
    for (size_t i = 0; i < exact.size(); ++i) EXPECT_LE(std::abs(a[i] - exact[i]), 1) << "sample " << i;
    // An equal seed must give equal samples, or exporting the same audio twice would give
    // different files.
    EXPECT_EQ(a, b);
    // Seed 0 would stick the generator at zero; it dithers like seed 1.
    EXPECT_EQ(writeBytes(dir / "s0.wav", audio, WavFormat::Pcm16, true, 0),
              writeBytes(dir / "s1.wav", audio, WavFormat::Pcm16, true, 1));
}

TEST_F(WavWriterTest, DitherIsTriangularWithinOneStepAndFollowsTheGenerator) {
    // Many samples of the same value: the dither errors stay within one step, average near
    // zero, and follow the xorshift32 sequence two steps per sample.
    AudioBuffer audio;
    audio.allocate(1, 20000, 48000);
    // Scaled by 32768 this is about 8192.3, deliberately off the grid. Plain rounding would give
    // 8192 for each sample and a constant error of 0.3, while with dither the average must
    // approach 8192.3.
    std::fill(audio.channels[0].begin(), audio.channels[0].end(), 0.25f + 0.3f / 32768.0f);
    const std::vector<int32_t> got =
        pcmSamples(writeBytes(dir / "tpdf.wav", audio, WavFormat::Pcm16, true, 24301), 2);
    uint32_t s = 24301;
    double mean = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // The generator is written out here instead of calling PcmQuantizer::step, so a change to
        // the quantiser's sequence cannot alter the expected values along with it.
        auto step = [](uint32_t x) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        // Each sample uses two steps. The difference of two even distributions has the triangular
        // shape, and the second word becomes the state for the next sample.
        const uint32_t r1 = step(s), r2 = step(r1);
        s = r2;
        // The casts are part of the expected result: each random word is rounded to float before
        // it is scaled. Without them, a sum close to a half step could round to the other integer.
        const double v = static_cast<double>(0.25f + 0.3f / 32768.0f) * 32768.0 +
                         (static_cast<double>(static_cast<float>(r1) * 0x1p-32f) -
                          static_cast<double>(static_cast<float>(r2) * 0x1p-32f));
        ASSERT_EQ(got[i], static_cast<int32_t>(std::floor(v + 0.5))) << "sample " << i;
        // The dithered value lies between about 8191.3 and 8193.3, so rounding can give 8191, 8192
        // or 8193.
        ASSERT_LE(std::abs(got[i] - 8192), 1);
        mean += got[i] - 8192.3;
    }
    // With this dither the total error has a standard deviation of half a step, so the mean of
    // 20000 samples strays by about 0.0035. The bound of 0.02 leaves room for that but catches the
    // 0.3 left by plain rounding.
    EXPECT_LT(std::abs(mean / static_cast<double>(got.size())), 0.02);
}

TEST_F(WavWriterTest, LimitsNonFiniteValuesAndFloatPassThrough) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite values beyond full scale are held at the ends of the 24-bit range, but NaN and
    // infinity become 0. Infinity is therefore silence, not a full-scale peak.
    EXPECT_EQ(
        pcmSamples(writeBytes(dir / "a.wav", monoOf({1.5f, -1.5f, nan, inf}), WavFormat::Pcm24, false, 1), 3),
        (std::vector<int32_t>{8388607, -8388608, 0, 0}));
    EXPECT_EQ(
        pcmSamples(writeBytes(dir / "b.wav", monoOf({nan, -inf, 0.75f}), WavFormat::Pcm16, false, 1), 2),
        (std::vector<int32_t>{0, 0, 24576}));
    // Float files keep finite values beyond 1.0 as they are, with no limiting. NaN and infinity
    // are still replaced by 0.
    const std::vector<float> f = floatSamples(
        writeBytes(dir / "c.wav", monoOf({1.5f, inf, nan, -2.25f}), WavFormat::Float32, false, 1));
    EXPECT_EQ(f, (std::vector<float>{1.5f, 0.0f, 0.0f, -2.25f}));
    // Dither asked for a float file changes nothing.
    const AudioBuffer noise = makeTestBuffer(1, 500, 48000, 0.3, 50, 0.2, 9);
    const std::vector<float> plain =
        floatSamples(writeBytes(dir / "d.wav", noise, WavFormat::Float32, false, 1));
    const std::vector<float> dithered =
        floatSamples(writeBytes(dir / "e.wav", noise, WavFormat::Float32, true, 1));
    EXPECT_EQ(plain, dithered);
    EXPECT_EQ(plain, noise.channels[0]);
}

TEST(PcmQuantizer, BlockConversionEqualsSampleBySample) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    AudioBuffer audio = makeTestBuffer(2, 3001, 48000, 0.9, 37, 0.3, 21);
    // The small fractions fall on exact half steps when scaled: 0.5f / 32768 is 0.5 at 16 bits and
    // 0.5f / 8388608 is 0.5 at 24 bits. Ties, limits and non-finite values are where a block loop
    // could part from the single-sample path.
    const float specials[] = {nan,           inf,          -inf,           1.5f,
                              -1.5f,         1.0f,         -1.0f,          0.5f / 32768,
                              -0.5f / 32768, 1.5f / 32768, 0.5f / 8388608, -0.5f / 8388608,
                              0.0f,          -0.0f,        1e-30f};
    // Alternates the channels at frames 0, 7, 14 and so on up to 98, all inside the first of the
    // two blocks.
    for (size_t i = 0; i < std::size(specials); ++i) audio.channels[i % 2][i * 7] = specials[i];
    const float* data[2] = {audio.channels[0].data(), audio.channels[1].data()};
    for (WavFormat format : {WavFormat::Pcm16, WavFormat::Pcm24}) {
        for (bool dither : {false, true}) {
            SCOPED_TRACE(std::string(wavFormatName(format)) + (dither ? " dither" : ""));
            PcmQuantizer one(format, dither, 24301), block(format, dither, 24301);
            std::vector<int32_t> expected, got(2 * 3001);
            // Channels run inside frames because samples draw dither in interleaved order.
            // Swapping the loops would give each sample other random words.
            for (int i = 0; i < 3001; ++i)
                for (int c = 0; c < 2; ++c) expected.push_back(one.quantize(data[c][i]));
            block.quantizeFrames(data, 2, 0, 1000, got.data());
            // The second call takes frames 1000 to 3000 and writes after the 2000 samples of the
            // first, so the state has to carry over between blocks.
            block.quantizeFrames(data, 2, 1000, 2001, got.data() + 2000);
            EXPECT_EQ(got, expected);
            // Equal samples are not enough: a block that used too many or too few generator steps
            // at its end would spoil the next one.
            EXPECT_EQ(block.state, one.state);
        }
    }
}

// Skipping ahead lands on the state that as many single steps reach, so a file's
// quantisation can start anywhere in it.
TEST(PcmQuantizer, SkipEqualsThatManySteps) {
    for (uint32_t seed : {1u, 24301u, 0x80000000u, 0xFFFFFFFFu}) {
        uint32_t s = seed;
        uint64_t done = 0;
        // The counts must rise, because the loop below only walks forward from the previous one.
        // The reference state thus takes 2000000 steps per seed in all.
        for (uint64_t at : {0ull, 1ull, 2ull, 3ull, 64ull, 1000ull, 123457ull, 2000000ull}) {
            for (; done < at; ++done) s = PcmQuantizer::step(s);
            EXPECT_EQ(PcmQuantizer::skip(seed, at), s) << seed << " after " << at;
        }
    }
    PcmQuantizer walked(WavFormat::Pcm16, true, 24301), skipped(WavFormat::Pcm16, true, 24301);
    for (int i = 0; i < 777; ++i) walked.quantize(0.25f);
    // The argument counts samples, not generator steps. With two steps per sample, 777 samples
    // move the state by 1554.
    skipped.skipSamples(777);
    EXPECT_EQ(skipped.state, walked.state);
    PcmQuantizer plain(WavFormat::Pcm24, false, 24301);
    plain.skipSamples(777);  // without dither nothing moves
    EXPECT_EQ(plain.state, 24301u);
}

TEST_F(WavWriterTest, LongFileIsTheSameAsOneWriteOfTheWhole) {
    // 20000 frames are written in blocks of 8192, 8192 and 3616; the file must equal the
    // header plus every frame quantised in order by one quantiser.
    const AudioBuffer audio = makeTestBuffer(2, 20000, 44100, 0.6, 441, 0.05, 5);
    for (WavFormat format : {WavFormat::Pcm16, WavFormat::Pcm24, WavFormat::Float32}) {
        SCOPED_TRACE(wavFormatName(format));
        const std::string got = writeBytes(dir / "long.wav", audio, format, true, 24301);
        const int bps = wavBytesPerSample(format);
        const std::vector<uint8_t> header =
            buildWavHeader(format, 2, 44100, static_cast<uint32_t>(20000 * 2 * bps), 20000);
        std::string expected(header.begin(), header.end());
        // A single quantiser runs over the whole file, so a writer that restarted its dither at
        // frame 8192 or 16384 would differ from there on.
        PcmQuantizer q(format, true, 24301);
        for (int64_t i = 0; i < 20000; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float x = audio.channels[static_cast<size_t>(c)][static_cast<size_t>(i)];
                if (format == WavFormat::Float32) {
                    expected.append(reinterpret_cast<const char*>(&x), 4);
                } else {
                    const int32_t v = q.quantize(x);
                    // Appends the low bytes of the integer, which come first on a little-endian
                    // machine. At 24 bits the top byte is dropped, so -1 is stored as FF FF FF.
                    expected.append(reinterpret_cast<const char*>(&v), static_cast<size_t>(bps));
                }
            }
        }
        ASSERT_EQ(got.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files, up to 160058
        // bytes each.
        EXPECT_TRUE(got == expected);
    }
}

TEST_F(WavWriterTest, EmptyBufferGivesAHeaderOnlyFile) {
    AudioBuffer empty;
    // No frames but two channels, so the channel check passes and the file holds a valid header
    // with a RIFF size of 50 and zero counts.
    empty.allocate(2, 0, 44100);
    const std::string bytes = writeBytes(dir / "empty.wav", empty, WavFormat::Float32, true, 24301);
    ASSERT_EQ(bytes.size(), 58u);
    EXPECT_EQ(le32(bytes, 4), 50u);
    EXPECT_EQ(le32(bytes, 46), 0u);
    EXPECT_EQ(le32(bytes, 54), 0u);
    EXPECT_EQ(soxi(dir / "empty.wav", "s"), "0");
}

TEST_F(WavWriterTest, RefusalsComeBeforeAnythingTouchesTheDisk) {
    AudioBuffer three;
    three.allocate(3, 10, 48000);
    // The size check looks at the frame count only, so a buffer claiming a huge length
    // without holding it shows where the limit lies (its samples are never read).
    const int64_t maxFloatStereo = static_cast<int64_t>(kWavMaxDataBytes / 8);  // 536870903 frames
    AudioBuffer over;
    over.sampleRate = 48000;
    // One frame more makes 536870904 * 8 = 4294967232 bytes, a single byte past the limit, while
    // the largest allowed count gives 4294967224.
    over.frames = maxFloatStereo + 1;
    over.channels.resize(2);
    AudioBuffer atLimit = over;
    atLimit.frames = maxFloatStereo;
    WavOptions flt;
    flt.format = WavFormat::Float32;
    struct Case {
        const char* name;
        const AudioBuffer* audio;
        fs::path out;
        const char* message;
    };
    const Case cases[] = {
        {"three channels", &three, dir / "three.wav", "Numero de canales no soportado"},
        {"one frame past 4 GB", &over, dir / "over.wav",
         "El archivo supera el limite de 4 GB del formato WAV"},
        // At the limit the size check passes and the next step (creating the part file in a
        // folder that does not exist) is what stops it.
        {"exactly at the limit", &atLimit, dir / "missing" / "limit.wav",
         "No se puede crear el archivo de destino"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_FALSE(writeWav(c.out, *c.audio, flt, err));
        // The message shows which check stopped the write, which the false result alone cannot.
        EXPECT_EQ(err, c.message);
    }
    EXPECT_TRUE(fs::is_empty(dir)) << "a refused write left a file";
    // The limit leaves room for the header in the 32-bit RIFF size: 4294967231 + 50 = 4294967281,
    // still below 4294967295.
    EXPECT_EQ(kWavMaxDataBytes, 4294967231ull);
}

}  // namespace
