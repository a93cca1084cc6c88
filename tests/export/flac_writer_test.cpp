// FLAC files judged by the reference tools: flac -t, flac -d against the WAV writer's PCM for
// the same buffer and options, metaflac's STREAMINFO and MD5 against md5sum, and flac
// --analyze for the subframe kinds used. Also the refusals before anything is created and
// reproducible files (golden files in tests/export/data).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "audio/audio_decoder.h"
#include "audio/audio_test_files.h"
#include "export/flac_encoder.h"
#include "export/flac_writer.h"
#include "export/target_clones.h"
#include "export/wav_writer.h"
#include "export_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

// Encodes buffers as FLAC into a temporary folder and compares the result with an independent
// answer. One group of tests goes through checkAgainstTools, which writes the same buffer as FLAC
// and as WAV and holds the decoded FLAC against the WAV payload, then checks headers, frames and
// subframes. A second group feeds integer samples straight to writeFlacInterleaved and expects the
// same integers back from the decoder. The rest compare whole files byte for byte: across thread
// counts, with and without the AVX2 kernels, and against stored golden files. Tests that switch
// the kernels off switch them back on at the end of a case, because later cases expect them
// allowed.
class FlacWriterTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. GTEST_FAIL returns at once, so only the first
    // missing tool is reported.
    static void SetUpTestSuite() {
        for (const char* tool : {"flac", "metaflac", "sox", "md5sum"})
            if (!haveTool(tool))
                GTEST_FAIL() << tool << " is required by these tests (scripts/setup installs it)";
    }
    // googletest builds a new fixture object for each test, so makeTempDir runs once per test.
    // RefusalsCreateNothing counts on this folder being empty when it starts.
    fs::path dir = makeTempDir("flac");
};

enum class Material { Sine, WhiteNoise, Silence, SameLeftRight, Music };

// Fills the buffer frame by frame and, within a frame, channel by channel. The generator has a
// fixed seed, so the same arguments give the same noise on each run.
AudioBuffer makeMaterial(Material m, int channels, uint32_t rate, int64_t frames) {
    AudioBuffer b;
    b.allocate(channels, static_cast<uint64_t>(frames), rate);
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> full(-1.0f, 1.0f);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            float v = 0;
            switch (m) {
                case Material::Sine:
                    // The pitch depends on the channel: 440 Hz on the first and 550 Hz on the
                    // second, so a stereo sine has two different channels. Frame 0 is sin(0) = 0
                    // on both.
                    v = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * t));
                    break;
                case Material::WhiteNoise: v = full(rng); break;
                case Material::Silence: v = 0; break;
                case Material::SameLeftRight:
                    // The channel index is left out on purpose of the formula: both channels get
                    // equal values, the side signal is zero, and the encoder is expected to pick
                    // LEFT_SIDE.
                    v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 330.0 * t) +
                                           0.01 * std::sin(t * 9000.0));
                    break;
                // Music is not synthesised and would give silence here. The song test passes a
                // decoded buffer to checkAgainstTools instead.
                case Material::Music: break;
            }
            b.channels[static_cast<size_t>(c)][static_cast<size_t>(i)] = v;
        }
    }
    return b;
}

// One row of checkAgainstTools. The name is also the base name of the files written, so it must be
// unique within a test. The check takes its frame and channel counts from the buffer, not from
// this row; material, channels and frames only feed makeMaterial.
struct Case {
    const char* name;
    Material material;
    int channels;
    uint32_t rate;
    int64_t frames;
    WavFormat format;
    bool dither;
    const char* onlyType;    // every subframe of this type, or null
    const char* assignment;  // every frame with this channel assignment, or null
};

// Writes name.flac and name.wav from one buffer and one set of options, decodes the FLAC to
// name.raw, and leaves all three in dir, where a caller can read them afterwards. ASSERT failures
// leave only this function, so the caller goes on with its next case.
void checkAgainstTools(const Case& c, const AudioBuffer& audio, const fs::path& dir) {
    SCOPED_TRACE(c.name);
    WavOptions options;
    options.format = c.format;
    options.dither = c.dither;
    const fs::path flac = dir / (std::string(c.name) + ".flac");
    const fs::path wav = dir / (std::string(c.name) + ".wav");
    const fs::path raw = dir / (std::string(c.name) + ".raw");
    std::string err;
    ASSERT_TRUE(writeFlac(flac, audio, options, err)) << err;
    ASSERT_TRUE(writeWav(wav, audio, options, err)) << err;
    const int64_t frames = audio.frames;
    // Every format other than Pcm24 counts as 16 bits, so a row must use Pcm16 or Pcm24.
    const int bits = c.format == WavFormat::Pcm24 ? 24 : 16;

    std::string log;
    EXPECT_EQ(runCommand({"flac", "-t", "-s", flac.string()}, &log), 0) << log;
    ASSERT_TRUE(flacDecodeRaw(flac, raw, &log)) << log;
    const std::string pcm = readBytes(raw);
    const std::string wavBytes = readBytes(wav);
    // substr(44) throws when the string is shorter than 44 bytes, so the length is asserted first.
    // The 44 bytes are the WAV header; everything after it must be samples, with no further chunk
    // behind them.
    ASSERT_GE(wavBytes.size(), 44u);
    EXPECT_EQ(pcm.size(), wavBytes.size() - 44);
    EXPECT_TRUE(pcm == wavBytes.substr(44)) << "flac -d differs from the WAV writer's samples";

    std::string md5;
    ASSERT_EQ(runCommand({"metaflac", "--show-md5sum", flac.string()}, &md5), 0);
    // STREAMINFO holds the MD5 of the unencoded samples, which is why the hash of the raw decoder
    // output must match. The first 32 characters are the hex digest without the line end that the
    // tool prints.
    EXPECT_EQ(md5.substr(0, 32), md5sumOf(raw));
    auto info = metaflacStreamInfo(flac);
    // The minimum does not count the last block, so it stays at 4096 even when the stream is
    // shorter than one block, as with the 1-frame case.
    EXPECT_EQ(info["minimum blocksize"], "4096");
    EXPECT_EQ(info["maximum blocksize"], "4096");
    EXPECT_EQ(info["total samples"], std::to_string(frames));
    EXPECT_EQ(info["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(info["channels"], std::to_string(audio.channels.size()));
    EXPECT_EQ(info["bits-per-sample"], std::to_string(bits));

    const FlacAnalysis a = analyzeFlac(flac, dir);
    ASSERT_TRUE(a.ok);
    // Rounds up to whole blocks: 10000 frames give 14095 / 4096 = 3, 4096 frames give 1 and 0
    // frames give 0.
    EXPECT_EQ(static_cast<int64_t>(a.frames.size()), (frames + 4095) / 4096);
    for (size_t f = 0; f < a.frames.size(); ++f) {
        // Only the last block may be short: with 10000 frames, block 2 holds 10000 - 8192 = 1808.
        const int64_t expected = std::min<int64_t>(4096, frames - static_cast<int64_t>(f) * 4096);
        EXPECT_EQ(a.frames[f].at("blocksize"), std::to_string(expected)) << "frame " << f;
        if (c.assignment) {
            EXPECT_EQ(a.frames[f].at("channel_assignment"), c.assignment) << "frame " << f;
        }
    }
    for (size_t s = 0; s < a.subframes.size(); ++s) {
        const auto& sf = a.subframes[s];
        const std::string type = sf.at("type");
        // Linear prediction subframes are not among the kinds this encoder is expected to write,
        // so LPC fails here.
        EXPECT_TRUE(type == "CONSTANT" || type == "VERBATIM" || type == "FIXED") << type;
        EXPECT_EQ(sf.at("wasted_bits"), "0");
        if (c.onlyType) {
            EXPECT_EQ(type, c.onlyType) << "subframe " << s;
        }
        // Only FIXED subframes have a residual, so the Rice checks below do not apply to the other
        // two kinds.
        if (type != "FIXED") continue;
        const bool rice2 = sf.at("residual_type") == "RICE2";
        // RICE parameters have 4 bits and RICE2 parameters 5, and the all-ones value (15 or 31)
        // marks an escaped partition. The largest ordinary values are therefore 14 and 30.
        for (int p : a.parameters[s]) EXPECT_LE(p, rice2 ? 30 : 14) << "an escape code was written";
        if (rice2) {
            // The wider RICE2 parameters cost an extra bit per partition, so the encoder must use
            // them only when at least one partition needs a parameter of 15 or more.
            EXPECT_GE(*std::max_element(a.parameters[s].begin(), a.parameters[s].end()), 15);
        }
    }
    // The sample rate code of the first frame header (0 = read from STREAMINFO).
    const std::string bytes = readBytes(flac);
    // The stream marker (4 bytes), a block header (4) and STREAMINFO (34) take 42 bytes, so the
    // first frame starts at offset 42. Its third byte, at 44, has the block size code in the high
    // half and the sample rate code in the low half.
    if (frames > 0) {
        ASSERT_GT(bytes.size(), 45u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[44]) & 0x0F, flacSampleRateCode(c.rate));
        // Code 7 means that the block size follows in the frame header as a 16-bit number. It is
        // expected for a full first block of 4096 as well as for a short one.
        EXPECT_EQ(static_cast<uint8_t>(bytes[44]) >> 4, 7) << "block size code";
    } else {
        // Without frames the file ends right after STREAMINFO: 4 + 4 + 34 = 42 bytes.
        EXPECT_EQ(bytes.size(), 42u);
    }
}

TEST_F(FlacWriterTest, FilesPassTheReferenceToolsAndHoldTheWavWritersSamples) {
    // The lengths surround the block size of 4096: none, one frame, one less than a block, exactly
    // one and two blocks, and streams with a short last block. Noise must end up VERBATIM because
    // prediction gains nothing on it, and silence CONSTANT. A block of one sample is constant
    // whatever its value.
    const Case cases[] = {
        {"sine 16 stereo 44.1k 10000", Material::Sine, 2, 44100, 10000, WavFormat::Pcm16, false, nullptr,
         nullptr},
        {"sine 16 dither 48k", Material::Sine, 2, 48000, 10000, WavFormat::Pcm16, true, nullptr, nullptr},
        {"sine 24 stereo 96k", Material::Sine, 2, 96000, 9000, WavFormat::Pcm24, false, nullptr, nullptr},
        {"sine 24 dither 11025", Material::Sine, 2, 11025, 5000, WavFormat::Pcm24, true, nullptr, nullptr},
        {"white noise 16", Material::WhiteNoise, 2, 44100, 8192, WavFormat::Pcm16, false, "VERBATIM",
         nullptr},
        {"white noise 24 mono", Material::WhiteNoise, 1, 48000, 5000, WavFormat::Pcm24, false, "VERBATIM",
         "INDEPENDENT"},
        {"silence 16", Material::Silence, 2, 44100, 10000, WavFormat::Pcm16, false, "CONSTANT",
         "INDEPENDENT"},
        {"silence 24 mono", Material::Silence, 1, 48000, 4096, WavFormat::Pcm24, false, "CONSTANT", nullptr},
        {"identical left and right", Material::SameLeftRight, 2, 44100, 10000, WavFormat::Pcm16, false,
         nullptr, "LEFT_SIDE"},
        {"mono 16 dither", Material::Sine, 1, 44100, 10000, WavFormat::Pcm16, true, nullptr, "INDEPENDENT"},
        {"0 frames", Material::Sine, 2, 44100, 0, WavFormat::Pcm16, false, nullptr, nullptr},
        {"1 frame", Material::Sine, 2, 44100, 1, WavFormat::Pcm16, false, "CONSTANT", nullptr},
        {"4095 frames", Material::Sine, 2, 48000, 4095, WavFormat::Pcm24, true, nullptr, nullptr},
        {"4096 frames", Material::Sine, 2, 48000, 4096, WavFormat::Pcm16, true, nullptr, nullptr},
        {"10000 frames mono 24", Material::Sine, 1, 44100, 10000, WavFormat::Pcm24, false, nullptr, nullptr},
    };
    for (const Case& c : cases)
        checkAgainstTools(c, makeMaterial(c.material, c.channels, c.rate, c.frames), dir);
}

TEST_F(FlacWriterTest, AWholeSongPassesTheReferenceTools) {
    const fs::path song = dir / "song.wav";
    ASSERT_TRUE(makeMusicWav(song, 40.0, 44100, 0));
    std::string err;
    auto audio = decodeAudioFile(song, 0, err);
    ASSERT_TRUE(audio) << err;
    // Material::Music only fills the field; the samples come from the decoded song. The name
    // matters, since "song 16.raw" is read again at the end of the test.
    const Case plain{"song 16",        Material::Music, 2,       44100,  audio->frames,
                     WavFormat::Pcm16, false,           nullptr, nullptr};
    checkAgainstTools(plain, *audio, dir);
    const Case dithered{"song 24 dither", Material::Music, 2, 44100, audio->frames, WavFormat::Pcm24, true,
                        nullptr,          nullptr};
    checkAgainstTools(dithered, *audio, dir);
    // The song is 16-bit, so without dither our file holds sox's own samples.
    const fs::path soxRaw = dir / "song.s16";
    // Asks sox for headerless signed 16-bit little-endian samples, the same layout as the decoded
    // FLAC, so the two files can be compared byte by byte.
    ASSERT_EQ(runCommand({"sox", song.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-L",
                          soxRaw.string()}),
              0);
    // This raw file was left by the first checkAgainstTools call, so that call has to come earlier
    // and keep its case name.
    EXPECT_EQ(readBytes(soxRaw), readBytes(dir / "song 16.raw"));
}

// Blocks encoded on several threads give exactly the one-thread file: the song at 16 bits,
// dithered at 24 bits (the dither runs on in stream order), a mono stream whose last block
// is short, and a stream too short to be split.
TEST_F(FlacWriterTest, EveryThreadCountWritesTheSameBytes) {
    const fs::path song = dir / "song.wav";
    ASSERT_TRUE(makeMusicWav(song, 30.0, 44100, 0));
    std::string err;
    auto music = decodeAudioFile(song, 0, err);
    ASSERT_TRUE(music) << err;
    // 37 full blocks and one of 1001 frames, enough blocks to share out among 15 threads.
    const AudioBuffer mono = makeMaterial(Material::Sine, 1, 48000, 4096 * 37 + 1001);
    // Three full blocks and one of 5 frames, fewer blocks than the largest thread count.
    const AudioBuffer shortNoise = makeMaterial(Material::WhiteNoise, 2, 44100, 4096 * 3 + 5);
    struct Run {
        const char* name;
        const AudioBuffer* audio;
        WavFormat format;
        bool dither;
    };
    for (const Run& r : {Run{"song16", music.get(), WavFormat::Pcm16, false},
                         Run{"song24", music.get(), WavFormat::Pcm24, true},
                         Run{"mono", &mono, WavFormat::Pcm16, true}, Run{"short", &shortNoise, WavFormat::Pcm16, false}}) {
        SCOPED_TRACE(r.name);
        WavOptions options;
        options.format = r.format;
        options.dither = r.dither;
        std::string one;
        // One thread must come first: its bytes become the reference for the other two counts.
        for (int threads : {1, 2, 15}) {
            const fs::path f = dir / (std::string(r.name) + "-" + std::to_string(threads) + ".flac");
            ASSERT_TRUE(writeFlac(f, *r.audio, options, err, threads)) << err;
            const std::string bytes = readBytes(f);
            if (threads == 1) {
                one = bytes;
                continue;
            }
            EXPECT_TRUE(bytes == one) << threads << " threads";
            std::string log;
            EXPECT_EQ(runCommand({"flac", "-t", "-s", f.string()}, &log), 0) << log;
        }
    }
}

// Each bad input must return false with its exact message and leave the folder empty. The accepted
// edge cases come afterwards, because the files they create would break the emptiness check.
TEST_F(FlacWriterTest, RefusalsCreateNothing) {
    AudioBuffer stereo = makeTestBuffer(2, 100, 44100, 0.5, 20, 0.0, 1);
    AudioBuffer three = makeTestBuffer(3, 100, 44100, 0.5, 20, 0.0, 1);
    WavOptions flt;
    flt.format = WavFormat::Float32;
    WavOptions pcm16;
    pcm16.format = WavFormat::Pcm16;
    AudioBuffer rate0 = stereo;
    rate0.sampleRate = 0;
    // One above the highest accepted rate; 655350 itself is written successfully further down.
    AudioBuffer rateHigh = stereo;
    rateHigh.sampleRate = 655351;
    struct Refusal {
        const char* name;
        std::function<bool(std::string&)> call;
        const char* message;
    };
    const fs::path out = dir / "x.flac";
    // The integer rows sit just past a limit: seven values cannot form whole stereo frames, 32768
    // is one above the 16-bit maximum, and -8388609 is one below the 24-bit minimum. The valid 0
    // before 32768 shows that checking only the first value is not enough.
    const Refusal cases[] = {
        {"float", [&](std::string& e) { return writeFlac(out, stereo, flt, e); },
         "FLAC no admite coma flotante: elige 16 o 24 bits"},
        {"three channels", [&](std::string& e) { return writeFlac(out, three, pcm16, e); },
         "Numero de canales no soportado"},
        {"rate 0", [&](std::string& e) { return writeFlac(out, rate0, pcm16, e); },
         "Frecuencia de muestreo no valida para FLAC"},
        {"rate 655351", [&](std::string& e) { return writeFlac(out, rateHigh, pcm16, e); },
         "Frecuencia de muestreo no valida para FLAC"},
        {"odd interleaved",
         [&](std::string& e) { return writeFlacInterleaved(out, std::vector<int32_t>(7), 2, 44100, 16, e); },
         "Datos intercalados no validos"},
        {"no channels", [&](std::string& e) { return writeFlacInterleaved(out, {}, 0, 44100, 16, e); },
         "Datos intercalados no validos"},
        {"value past 16 bits",
         [&](std::string& e) {
             return writeFlacInterleaved(out, {0, 32768}, 2, 44100, 16, e);
         },
         "Datos intercalados no validos"},
        {"value past 24 bits",
         [&](std::string& e) { return writeFlacInterleaved(out, {-8388609}, 1, 44100, 24, e); },
         "Datos intercalados no validos"},
        {"20 bits",
         [&](std::string& e) { return writeFlacInterleaved(out, std::vector<int32_t>(8), 2, 44100, 20, e); },
         "FLAC solo se exporta a 16 o 24 bits"},
        {"missing folder",
         [&](std::string& e) { return writeFlac(dir / "nope" / "x.flac", stereo, pcm16, e); },
         "No se puede crear el archivo de destino"},
    };
    for (const Refusal& r : cases) {
        SCOPED_TRACE(r.name);
        std::string err;
        EXPECT_FALSE(r.call(err));
        EXPECT_EQ(err, r.message);
        EXPECT_TRUE(fs::is_empty(dir)) << "a refused write left a file";
    }

    // The highest rate is accepted (frames carry rate code 0); so are integer samples of no length.
    std::string err;
    AudioBuffer top = stereo;
    top.sampleRate = 655350;
    ASSERT_TRUE(writeFlac(dir / "top.flac", top, pcm16, err)) << err;
    EXPECT_EQ(metaflacStreamInfo(dir / "top.flac")["sample_rate"], "655350");
    EXPECT_EQ(runCommand({"flac", "-t", "-s", (dir / "top.flac").string()}), 0);
    // An empty vector is fine with one channel, whereas the same vector with zero channels was
    // refused above.
    ASSERT_TRUE(writeFlacInterleaved(dir / "empty.flac", {}, 1, 44100, 16, err)) << err;
    EXPECT_EQ(fs::file_size(dir / "empty.flac"), 42u);
    std::string md5;
    runCommand({"metaflac", "--show-md5sum", (dir / "empty.flac").string()}, &md5);
    EXPECT_EQ(md5.substr(0, 32), "d41d8cd98f00b204e9800998ecf8427e") << "the MD5 of no bytes";
    auto info = metaflacStreamInfo(dir / "empty.flac");
    // A frame size of 0 in STREAMINFO means unknown, the value expected here as no frame was
    // written.
    EXPECT_EQ(info["minimum framesize"], "0");
    EXPECT_EQ(info["maximum framesize"], "0");
}

TEST_F(FlacWriterTest, InterleavedIntegersAreStoredUnchanged) {
    std::vector<int32_t> samples;
    std::mt19937 rng(9);
    // Shifting by 0 to 4 bits mixes full-scale values with values up to 16 times smaller. The
    // shift keeps the sign and can only shrink a value, so all stay within 24 bits. The 15000
    // samples span three full blocks and one of 2712.
    for (int i = 0; i < 3 * 5000; ++i)
        samples.push_back(std::uniform_int_distribution<int32_t>(-8388608, 8388607)(rng) >> (i % 5));
    // Mono 24-bit: flac -d gives back exactly these values.
    std::string err;
    ASSERT_TRUE(writeFlacInterleaved(dir / "ints.flac", samples, 1, 32000, 24, err)) << err;
    ASSERT_TRUE(flacDecodeRaw(dir / "ints.flac", dir / "ints.raw"));
    EXPECT_EQ(readRawInt24(dir / "ints.raw"), samples);
}

// Residual codes of every length the writer handles in its separate ways: short codes paired
// two at a time, codes longer than 32 bits (a full-scale spike in a near-silent partition
// has a quotient in the thousands) and pairs that do not fit together, in 16- and 24-bit
// stereo whose side channel is one bit wider; flac -d must give back every value.
TEST_F(FlacWriterTest, LongAndShortRiceCodesDecodeToTheSameSamples) {
    struct CodeCase {
        const char* name;
        int bits;
        int spikeEvery;   // frames between full-scale spikes, 0 for none
        double quiet;     // amplitude of the background noise, as a fraction of full scale
        double loudPart;  // share of frames in loud noise bursts
    };
    const CodeCase cases[] = {
        {"16 spikes in silence", 16, 613, 0.0, 0.0},      {"16 spikes in faint noise", 16, 97, 1e-4, 0.0},
        {"16 bursts of loud noise", 16, 0, 1e-3, 0.3},    {"24 spikes in faint noise", 24, 211, 1e-6, 0.1},
        {"24 bursts of loud noise", 24, 1500, 1e-5, 0.5},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(17);
        std::normal_distribution<double> g(0.0, 1.0);
        // The largest positive sample, 32767 or 8388607. Scaling by it keeps both signs in range,
        // as -1.0 becomes -32767 and not -32768.
        const int32_t full = (1 << (c.bits - 1)) - 1;
        const int frames = 3 * 4096 + 777;
        std::vector<int32_t> samples;
        for (int i = 0; i < frames; ++i) {
            // The burst pattern repeats about every 2703 frames (1 / 0.00037). A loudPart of 0.3
            // makes roughly the first 811 of them loud, and 0 makes none loud.
            const bool loud = std::fmod(i * 0.00037, 1.0) < c.loudPart;
            for (int ch = 0; ch < 2; ++ch) {
                double v = g(rng) * (loud ? 0.4 : c.quiet);
                // The second channel spikes 31 frames before the first, so the two never spike in
                // the same frame and the side channel gets each spike too. With spikeEvery 613
                // they fall at frames 582 and 613. The sign flips with each period of the frame
                // counter.
                if (c.spikeEvery > 0 && (i + 31 * ch) % c.spikeEvery == 0)
                    v = (i / c.spikeEvery) % 2 ? 1.0 : -1.0;
                // Normal noise has no upper bound, so loud samples can pass 1.0. Without the clamp
                // they would exceed the bit depth and the writer would refuse the whole buffer.
                samples.push_back(static_cast<int32_t>(std::clamp(v, -1.0, 1.0) * full));
            }
        }
        const fs::path flac = dir / "codes.flac", raw = dir / "codes.raw";
        std::string err;
        ASSERT_TRUE(writeFlacInterleaved(flac, samples, 2, 44100, c.bits, err)) << err;
        std::string log;
        ASSERT_TRUE(flacDecodeRaw(flac, raw, &log)) << log;
        if (c.bits == 24) {
            EXPECT_EQ(readRawInt24(raw), samples);
        } else {
            const std::vector<int16_t> got = readRawInt16(raw);
            // The 16-bit samples are widened to int32_t so that both vectors have the same type.
            EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), samples);
        }
    }
}

// The AVX2 kernels (quantiser, Rice estimates, bounds and parameter choice) and the plain
// loops give the same bytes, without dither too (where the quantiser has its own kernel),
// over blocks of loud, quiet and silent material and a short last block.
TEST_F(FlacWriterTest, PlainLoopsWriteTheSameBytesAsTheKernels) {
    const AudioBuffer stereo = makeTestBuffer(2, 5 * 4096 + 1001, 44100, 0.8, 211, 0.02, 5);
    AudioBuffer mixed = makeTestBuffer(2, 4 * 4096 + 3, 48000, 0.05, 37, 0.3, 6);
    // Rewrites the second block only: runs of 1024 frames alternate between pure silence and a
    // thousandth of the level. Frames 4096 to 5119 become zero and 5120 to 6143 very quiet, so one
    // block holds very different partitions.
    for (int c = 0; c < 2; ++c)
        for (int64_t i = 4096; i < 2 * 4096; ++i) mixed.channels[c][i] *= (i % 2048 < 1024) ? 0.0f : 0.001f;
    const AudioBuffer mono = makeTestBuffer(1, 3 * 4096 + 17, 96000, 0.3, 500, 0.001, 7);
    struct KernelCase {
        const char* name;
        const AudioBuffer* audio;
        WavFormat format;
        bool dither;
    };
    const KernelCase cases[] = {
        {"stereo 16", &stereo, WavFormat::Pcm16, false},
        {"stereo 24", &stereo, WavFormat::Pcm24, false},
        {"mixed 16", &mixed, WavFormat::Pcm16, false},
        {"mixed 24 dither", &mixed, WavFormat::Pcm24, true},
        {"mono 16 dither", &mono, WavFormat::Pcm16, true},
    };
    for (const KernelCase& k : cases) {
        SCOPED_TRACE(k.name);
        WavOptions options;
        options.format = k.format;
        options.dither = k.dither;
        std::string bytes[2];
        for (int plain = 0; plain < 2; ++plain) {
            // Pass 0 allows the kernels and pass 1 forces the plain loops. Both write the same
            // path, so the bytes are read before the next pass replaces them.
            allowAvx2Kernels(plain == 0);
            std::string err;
            const fs::path out = dir / "kernels.flac";
            // EXPECT keeps going after a failure, so the line that allows the kernels again is
            // still reached; an ASSERT would return with them off.
            EXPECT_TRUE(writeFlac(out, *k.audio, options, err)) << err;
            bytes[plain] = readBytes(out);
        }
        allowAvx2Kernels(true);
        // Two failed writes could leave two equal empty strings, which would pass the comparison
        // below.
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]) << "the plain loops wrote other bytes";
    }
}

// Golden files: the same buffer, options and seed always give these exact bytes.
TEST_F(FlacWriterTest, SameInputGivesTheGoldenFiles) {
    const AudioBuffer stereo = makeTestBuffer(2, 6000, 44100, 0.4, 300, 0.05, 77);
    const AudioBuffer mono = makeTestBuffer(1, 5000, 48000, 0.7, 97, 0.001, 78);
    struct Golden {
        const char* file;
        const AudioBuffer* audio;
        WavFormat format;
        bool flac;
    };
    const Golden cases[] = {
        {"stereo_16_dither.wav", &stereo, WavFormat::Pcm16, false},
        {"stereo_24_dither.wav", &stereo, WavFormat::Pcm24, false},
        {"stereo_float.wav", &stereo, WavFormat::Float32, false},
        {"stereo_16_dither.flac", &stereo, WavFormat::Pcm16, true},
        {"mono_24_dither.flac", &mono, WavFormat::Pcm24, true},
    };
    const fs::path data = fs::path(TAVRO_SOURCE_DIR) / "tests" / "export" / "data";
    // Only the presence of the variable counts; an empty value also turns updating on.
    const bool update = std::getenv("TAVRO_UPDATE_GOLDEN") != nullptr;
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.file);
        WavOptions options;
        options.format = g.format;  // dither on, seed 24301: what every export passes
        std::string first, second;
        // Points at each string in turn, so the address tells the first write from the second.
        for (std::string* bytes : {&first, &second}) {
            // The second write takes the plain loops instead of the AVX2 kernels.
            allowAvx2Kernels(bytes == &first);
            const fs::path out = dir / g.file;
            std::string err;
            ASSERT_TRUE(g.flac ? writeFlac(out, *g.audio, options, err)
                               : writeWav(out, *g.audio, options, err))
                << err;
            *bytes = readBytes(out);
        }
        allowAvx2Kernels(true);
        EXPECT_TRUE(first == second) << "two writes of the same input differ";
        // Replaces the file in the source tree, not a copy in the build folder. The read below
        // then gets the new bytes, so an update run compares the file with what it has just
        // written.
        if (update) writeBytes(data / g.file, first);
        const std::string golden = readBytes(data / g.file);
        ASSERT_FALSE(golden.empty()) << "missing golden file (TAVRO_UPDATE_GOLDEN=1 writes it)";
        EXPECT_TRUE(first == golden) << "differs from the golden file";
    }
}

}  // namespace
