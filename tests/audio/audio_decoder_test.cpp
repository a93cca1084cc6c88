// Decoding of WAV, FLAC and MP3 files, judged by the reference tools that made them:
// flac -d, sox and lame --decode. Also the failure messages and the progress/cancel flag.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

#include "audio/audio_decoder.h"
#include "audio_test_files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"sox", "flac", "lame"})
            if (!haveTool(tool))
                GTEST_FAIL() << tool << " is required by these tests (scripts/setup installs it)";
    }
    fs::path dir = makeTempDir("decoder");

    std::shared_ptr<AudioBuffer> decode(const fs::path& p, int rate = 0, std::string* errOut = nullptr) {
        std::string err;
        auto b = decodeAudioFile(p, rate, err);
        if (errOut) *errOut = err;
        return b;
    }
};

TEST(AudioFileExtension, SupportedNamesAreDecidedByTheExtensionAlone) {
    struct Case {
        const char* name;
        const char* ext;
        bool supported;
    };
    const Case cases[] = {
        {"a.WAV", "wav", true},
        {"b.Wave", "wave", true},
        {"c.FLAC", "flac", true},
        {"d.mp3", "mp3", true},
        {"e.aiff", "aiff", false},
        {"f.ogg", "ogg", false},
        {"g.wav.bak", "bak", false},
        {"noextension", "", false},
        {"dir.flac/x", "", false},
        {"canci\xC3\xB3"
         "n \xC3\xB1.Mp3",
         "mp3", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audioFileExtension(fs::path(c.name)), c.ext) << c.name;
        EXPECT_EQ(isSupportedAudioFile(fs::path(c.name)), c.supported) << c.name;
    }
}

TEST(AudioFileExtension, ExtensionThatIsNotUtf8IsEmptyAndDoesNotThrow) {
    EXPECT_NO_THROW(EXPECT_EQ(audioFileExtension(fs::path(std::string("x.wa\xFF"))), ""));
    EXPECT_FALSE(isSupportedAudioFile(fs::path(std::string("x.wa\xFF"))));
    EXPECT_EQ(audioFileExtension(fs::path(std::string("x\xFF.WAV"))), "wav");
}

TEST_F(DecoderTest, MissingFileIsReportedByProbeAndDecode) {
    const fs::path p = dir / "nada.FLAC";
    const AudioProbe probe = probeAudioFile(p);
    EXPECT_FALSE(probe.ok);
    EXPECT_EQ(probe.error, "El archivo no existe");
    AudioProbe copy;
    copy.ok = true;
    std::string err = "previo";
    EXPECT_EQ(decodeAudioFile(p, 0, err, nullptr, &copy), nullptr);
    EXPECT_EQ(err, "El archivo no existe");
    EXPECT_FALSE(copy.ok);
    EXPECT_EQ(copy.extension, "flac");
    EXPECT_EQ(copy.error, "El archivo no existe");
}

// Damaged, empty, truncated and non-audio files: a Spanish message, never a buffer.
TEST_F(DecoderTest, BrokenFilesGetTheirMessages) {
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "good.wav").string(),
                          "synth", "1", "sine", "440"}),
              0);
    ASSERT_EQ(
        runCommand({"flac", "-s", "-f", "-o", (dir / "good.flac").string(), (dir / "good.wav").string()}), 0);
    const std::string wav = readBytes(dir / "good.wav");
    const std::string flac = readBytes(dir / "good.flac");

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    std::string noise(4096, '\0');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const Case cases[] = {
        {"empty.wav", "", "Formato no reconocido o archivo danado"},
        {"text.wav", "Esto no es audio, es un texto cualquiera.\n", "Formato no reconocido o archivo danado"},
        {"text.mp3", "Esto no es audio, es un texto cualquiera.\n", "Formato no reconocido o archivo danado"},
        {"text.flac", "fLaC pero nada mas", "Formato no reconocido o archivo danado"},
        {"riff_only.wav", wav.substr(0, 12), "Formato no reconocido o archivo danado"},
        {"flac_magic_only.flac", flac.substr(0, 4), "Formato no reconocido o archivo danado"},
        // A header without a single sample frame behind it.
        {"header_only.wav", wav.substr(0, 44), "El archivo no contiene audio decodificable"},
        {"noise.wav", noise, "Formato no reconocido o archivo danado"},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / c.name;
        writeBytes(p, c.bytes);
        std::string err;
        EXPECT_EQ(decodeAudioFile(p, 0, err), nullptr) << c.name;
        EXPECT_EQ(err, c.message) << c.name;
    }

    // A folder exists but is no audio file.
    fs::create_directories(dir / "carpeta.wav");
    EXPECT_EQ(probeAudioFile(dir / "carpeta.wav").error, "Formato no reconocido o archivo danado");

    // Truncated in the middle: what was read counts, as far as the file goes.
    for (const size_t keep : {size_t{44 + 4 * 1000}, wav.size() / 2}) {
        const fs::path p = dir / ("cut_" + std::to_string(keep) + ".wav");
        writeBytes(p, wav.substr(0, keep));
        std::string err;
        auto b = decodeAudioFile(p, 0, err);
        ASSERT_NE(b, nullptr) << keep << ": " << err;
        EXPECT_EQ(b->frames, static_cast<int64_t>((keep - 44) / 4));
    }
    const fs::path cutFlac = dir / "cut.flac";
    writeBytes(cutFlac, flac.substr(0, flac.size() / 2));
    std::string err;
    auto b = decodeAudioFile(cutFlac, 0, err);
    if (b) {
        EXPECT_GT(b->frames, 0);
        EXPECT_LT(b->frames, 44100);
    } else {
        EXPECT_EQ(err, "El archivo no contiene audio decodificable");
    }
}

// 16- and 24-bit FLAC: exactly the integers flac -d writes.
TEST_F(DecoderTest, FlacMatchesFlacDecoderExactly) {
    for (const int bits : {16, 24}) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " channels " + std::to_string(channels));
            const std::string tag = std::to_string(bits) + "_" + std::to_string(channels);
            const fs::path src = dir / ("src" + tag + ".wav");
            const fs::path enc = dir / ("x" + tag + ".flac");
            const fs::path raw = dir / ("x" + tag + ".raw");
            ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", std::to_string(channels), "-b",
                                  std::to_string(bits), src.string(), "synth", "1.5", "pinknoise", "sine",
                                  "1000", "gain", "-n", "-0.5"}),
                      0);
            ASSERT_EQ(runCommand({"flac", "-s", "-f", "-8", "-o", enc.string(), src.string()}), 0);
            ASSERT_EQ(runCommand({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little",
                                  "--sign=signed", "-o", raw.string(), enc.string()}),
                      0);
            const std::vector<int32_t> ref = bits == 16 ? [&] {
                auto v = readRawInt16(raw);
                return std::vector<int32_t>(v.begin(), v.end());
            }()
                                                         : readRawInt24(raw);
            auto b = decode(enc);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->channels.size(), static_cast<size_t>(channels));
            ASSERT_EQ(static_cast<size_t>(b->frames) * channels, ref.size());
            EXPECT_EQ(b->sampleRate, 44100u);
            const double scale = bits == 16 ? 32768.0 : 8388608.0;
            size_t mismatches = 0;
            for (size_t i = 0; i < ref.size(); ++i) {
                const double v = b->channels[i % channels][i / channels] * scale;
                if (std::lround(v) != ref[i] || std::fabs(v - std::round(v)) > 1e-3) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// Integer and float WAV from sox, plain and WAVE_FORMAT_EXTENSIBLE, mono and stereo: the
// samples sox itself reads from the file.
TEST_F(DecoderTest, WavMatchesSoxForEveryFormat) {
    struct Format {
        int bits;
        const char* encoding;
    };
    const Format formats[] = {{8, "unsigned-integer"},
                              {16, "signed-integer"},
                              {24, "signed-integer"},
                              {32, "signed-integer"},
                              {32, "floating-point"}};
    for (const Format& f : formats) {
        for (const int channels : {1, 2}) {
            for (const bool extensible : {false, true}) {
                const std::string tag = std::to_string(f.bits) + f.encoding[0] + std::to_string(channels) +
                                        (extensible ? "x" : "p");
                SCOPED_TRACE(tag);
                const fs::path made = dir / ("sox_" + tag + ".wav");
                ASSERT_EQ(runCommand({"sox", "-n", "-r", "22050", "-c", std::to_string(channels), "-b",
                                      std::to_string(f.bits), "-e", f.encoding, made.string(), "synth", "0.5",
                                      "whitenoise", "sine", "300", "gain", "-n", "-0.1"}),
                          0);
                fs::path file = made;
                if (extensible) {
                    file = dir / ("ext_" + tag + ".wav");
                    ASSERT_TRUE(rewriteAsExtensible(made, file));
                    const std::string bytes = readBytes(file);
                    ASSERT_EQ(static_cast<uint8_t>(bytes[20]), 0xFE);
                    ASSERT_EQ(static_cast<uint8_t>(bytes[21]), 0xFF);
                }
                const std::vector<float> ref = soxSamplesFloat(file, dir);
                ASSERT_FALSE(ref.empty());
                auto b = decode(file);
                ASSERT_NE(b, nullptr);
                ASSERT_EQ(b->channels.size(), static_cast<size_t>(channels));
                ASSERT_EQ(static_cast<size_t>(b->frames) * channels, ref.size());
                // Integer formats: the integer code of every sample, recovered from our float
                // and from sox's (8-bit codes are mapped to -1..1 differently by the two);
                // 32-bit integers keep 24 bits in float. Float files: the same floats.
                double worst = 0.0;
                double tol = 0.0;
                for (size_t i = 0; i < ref.size(); ++i) {
                    const double ours = b->channels[i % channels][i / channels];
                    double diff;
                    if (f.encoding[0] == 'f') {
                        diff = std::fabs(ours - ref[i]);
                    } else if (f.bits == 8) {
                        diff =
                            std::fabs(std::round((ours + 1.0) * 127.5) - 128.0 - std::round(ref[i] * 128.0));
                    } else if (f.bits < 32) {
                        const double scale = std::ldexp(1.0, f.bits - 1);
                        diff = std::fabs(ours * scale - std::round(ref[i] * scale));
                        tol = 1e-3;
                    } else {
                        diff = std::fabs(ours - ref[i]);
                        tol = 1.2e-7;
                    }
                    worst = std::max(worst, diff);
                }
                EXPECT_LE(worst, tol);
            }
        }
    }
}

// Microsoft ADPCM WAV (sox -e ms-adpcm) decodes to the samples sox reads from it; a block
// whose header names a predictor outside the codec's 7 is a damaged file.
TEST_F(DecoderTest, MsAdpcmWavAndDamagedBlocks) {
    const fs::path src = dir / "adpcm_src.wav";
    ASSERT_TRUE(makeMusicWav(src, 1.0, 22050, 1));
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const fs::path adpcm = dir / ("adpcm" + std::to_string(channels) + ".wav");
        ASSERT_EQ(runCommand({"sox", src.string(), "-c", std::to_string(channels), "-e", "ms-adpcm",
                              adpcm.string()}),
                  0);
        const std::vector<float> ref = soxSamplesFloat(adpcm, dir);
        auto b = decode(adpcm);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(static_cast<size_t>(b->frames) * channels, ref.size());
        double worst = 0.0;
        for (size_t i = 0; i < ref.size(); ++i)
            worst = std::max(worst,
                             std::fabs(b->channels[i % channels][i / channels] * 32768.0 - ref[i] * 32768.0));
        EXPECT_LE(worst, 1e-3);

        // Damage the predictor of the third block.
        std::string bytes = readBytes(adpcm);
        const size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        const uint32_t blockAlign = static_cast<uint8_t>(bytes[32]) | (static_cast<uint8_t>(bytes[33]) << 8);
        ASSERT_GT(blockAlign, 14u);
        bytes[data + 8 + 2 * blockAlign + (channels - 1)] = 9;
        writeBytes(dir / "bad.wav", bytes);
        std::string err;
        EXPECT_EQ(decodeAudioFile(dir / "bad.wav", 0, err), nullptr);
        EXPECT_EQ(err, "Formato no reconocido o archivo danado");
    }
}

// Inputs the decoder fuzzer found (kept without their selector byte): a WAV header that
// once crashed the decoder's clean-up (format 0x4000, 257 channels), an ADPCM WAV that read
// past the decoder's tables, and a chunk size that sent the WAV reader seeking round in a
// loop for ever. Each is refused as damaged, at both rates.
TEST_F(DecoderTest, FuzzerFindsAreRefused) {
    const fs::path folder = fs::path(TAVRO_SOURCE_DIR) / "tests/audio/decoder_fuzz_regressions";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = readBytes(entry.path());
        ASSERT_GT(bytes.size(), 1u);
        const fs::path p = dir / (entry.path().filename().string() + ".wav");
        writeBytes(p, bytes.substr(1));
        for (const int rate : {0, 48000}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate);
            std::string err;
            EXPECT_EQ(decodeAudioFile(p, rate, err), nullptr);
            EXPECT_EQ(err, "Formato no reconocido o archivo danado");
        }
        ++files;
    }
    EXPECT_GE(files, 3);
}

// Cross-correlation of two mono sequences over lags -maxLag..maxLag: best lag and its
// normalised correlation (b shifted by the lag against a).
static std::pair<int, double> bestAlignment(const std::vector<float>& a, const std::vector<float>& b,
                                            int maxLag, size_t from, size_t count) {
    int bestLag = 0;
    double best = -2.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = from; i < from + count; ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j < 0 || j >= static_cast<long>(b.size()) || i >= a.size()) continue;
            ab += static_cast<double>(a[i]) * b[static_cast<size_t>(j)];
            aa += static_cast<double>(a[i]) * a[i];
            bb += static_cast<double>(b[static_cast<size_t>(j)]) * b[static_cast<size_t>(j)];
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    return {bestLag, best};
}

static std::vector<float> monoMix(const std::vector<float>& interleaved, int channels) {
    std::vector<float> m(interleaved.size() / channels);
    for (size_t i = 0; i < m.size(); ++i) {
        float s = 0;
        for (int c = 0; c < channels; ++c) s += interleaved[i * channels + c];
        m[i] = s / channels;
    }
    return m;
}

TEST_F(DecoderTest, Mp3AgreesWithLameDecode) {
    const fs::path src = dir / "music.wav";
    ASSERT_TRUE(makeMusicWav(src, 4.0, 44100, 1));
    for (const char* mode : {"cbr192", "v2"}) {
        SCOPED_TRACE(mode);
        const fs::path mp3 = dir / (std::string(mode) + ".mp3");
        const fs::path ref = dir / (std::string(mode) + "_lame.wav");
        std::vector<std::string> enc = {"lame", "--quiet"};
        if (std::string(mode) == "cbr192")
            enc.insert(enc.end(), {"-b", "192", "--cbr"});
        else
            enc.insert(enc.end(), {"-V", "2"});
        enc.insert(enc.end(), {src.string(), mp3.string()});
        ASSERT_EQ(runCommand(enc), 0);
        ASSERT_EQ(runCommand({"lame", "--quiet", "--decode", mp3.string(), ref.string()}), 0);
        const std::vector<float> lame = soxSamplesFloat(ref, dir);
        ASSERT_FALSE(lame.empty());
        const int64_t lameFrames = static_cast<int64_t>(lame.size() / 2);

        auto b = decode(mp3);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->channels.size(), 2u);
        EXPECT_EQ(b->sampleRate, 44100u);
        EXPECT_LE(std::llabs(b->frames - lameFrames), 2304) << b->frames << " vs " << lameFrames;

        const std::vector<float> ours = monoMix(interleave(*b), 2);
        const std::vector<float> theirs = monoMix(lame, 2);
        const auto [lag, corr] = bestAlignment(ours, theirs, 2400, 44100, 44100);
        EXPECT_GT(corr, 0.99) << "lag " << lag;
    }
}

// Frame of the largest magnitude in the first channel.
static int64_t loudestFrame(const AudioBuffer& b) {
    const auto& ch = b.channels[0];
    size_t best = 0;
    for (size_t i = 1; i < ch.size(); ++i)
        if (std::fabs(ch[i]) > std::fabs(ch[best])) best = i;
    return static_cast<int64_t>(best);
}

// Where the LAME extension of the file's Info/Xing frame starts (its "LAME" name), behind
// any ID3v2 tag; npos when there is none.
static size_t lameTagAt(const std::string& bytes) {
    size_t info = std::min(bytes.find("Info"), bytes.find("Xing"));
    if (info == std::string::npos) return info;
    const size_t at = bytes.find("LAME", info);
    return at != std::string::npos && at - info < 160 && at + 36 <= bytes.size() ? at : std::string::npos;
}

// The encoder delay LAME wrote in that extension (12 bits, 21 bytes after the name); -1
// when the file has none.
static int lameTagDelay(const std::string& bytes) {
    const size_t at = lameTagAt(bytes);
    if (at == std::string::npos) return -1;
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.data() + at + 21);
    return (int(d[0]) << 4) | (int(d[1]) >> 4);
}

// MP3 files made by LAME carry the encoder's delay and end padding in the LAME tag of their
// Info frame; decoding drops them and the decoder's own delay, so a file decodes to the
// encoder's input: same length, a click at the frame it was at. Judged also by lame
// --decode, which trims the same way. The same stream without an Info frame (lame -t), and
// with the Info frame but its LAME extension wiped, decode as before: everything the
// decoder returns after the Info frame.
TEST_F(DecoderTest, Mp3LameTagDelayAndPaddingAreRemoved) {
    struct Case {
        const char* name;
        uint32_t rate;
        int channels;
        std::vector<std::string> mode;
        int64_t frames;
        int64_t click;
    };
    const std::vector<Case> cases = {
        {"cbr128 44.1k stereo", 44100, 2, {"-b", "128", "--cbr"}, 132311, 50000},
        {"cbr320 44.1k mono", 44100, 1, {"-b", "320", "--cbr"}, 101111, 70001},
        {"vbr V2 44.1k stereo", 44100, 2, {"-V", "2"}, 150001, 33333},
        {"cbr128 48k mono", 48000, 1, {"-b", "128", "--cbr"}, 120007, 90000},
        {"cbr320 48k stereo, ID3v2",
         48000,
         2,
         {"-b", "320", "--cbr", "--id3v2-only", "--tt", "Tema"},
         144444,
         1500},
        {"vbr V2 48k mono", 48000, 1, {"-V", "2"}, 99999, 60017},
        // Found with the fuzzer's seeds: LAME puts the Info tag right after the side
        // information also in CRC-protected frames, and an ID3v1 tag at the end cost the
        // last frame (a short file was refused).
        {"cbr128 44.1k stereo, CRC", 44100, 2, {"-b", "128", "--cbr", "-p"}, 132311, 50000},
        {"cbr128 44.1k mono, ID3v1",
         44100,
         1,
         {"-b", "128", "--cbr", "--id3v1-only", "--tt", "Tema"},
         101111,
         100000},
        {"cbr320 48k stereo, ID3v1 and ID3v2",
         48000,
         2,
         {"-b", "320", "--cbr", "--add-id3v2", "--tt", "Tema"},
         144444,
         1500},
        {"cbr64 44.1k mono, 0.1 s, ID3v1",
         44100,
         1,
         {"-b", "64", "--cbr", "--id3v1-only", "--tt", "T"},
         4411,
         2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.frames % 1152, 0);
        // A quiet tone made by sox with one sample at 0.9 at the click's frame.
        const fs::path raw = dir / "click.raw";
        const fs::path wav = dir / "click.wav";
        const std::string rate = std::to_string(c.rate);
        const std::string chans = std::to_string(c.channels);
        std::vector<std::string> synth = {"sox", "-r", rate, "-c", chans, "-n", "-t", "raw"};
        synth.insert(synth.end(), {"-e", "floating-point", "-b", "32", "-L", raw.string(), "synth"});
        synth.insert(synth.end(), {std::to_string(c.frames) + "s", "sine", "330", "gain", "-40"});
        ASSERT_EQ(runCommand(synth), 0);
        std::vector<float> samples = readRawFloat(raw);
        ASSERT_EQ(samples.size(), static_cast<size_t>(c.frames * c.channels));
        for (int ch = 0; ch < c.channels; ++ch)
            samples[static_cast<size_t>(c.click * c.channels + ch)] = 0.9f;
        writeFloatWav(wav, c.channels, c.rate, samples);

        const fs::path tagged = dir / "tagged.mp3";
        const fs::path plain = dir / "plain.mp3";
        const fs::path wiped = dir / "wiped.mp3";
        const fs::path ref = dir / "lame.wav";
        std::vector<std::string> enc = {"lame", "--quiet", "-m", c.channels == 1 ? "m" : "j"};
        enc.insert(enc.end(), c.mode.begin(), c.mode.end());
        std::vector<std::string> encPlain = enc;
        encPlain.push_back("-t");
        enc.insert(enc.end(), {wav.string(), tagged.string()});
        encPlain.insert(encPlain.end(), {wav.string(), plain.string()});
        ASSERT_EQ(runCommand(enc), 0);
        ASSERT_EQ(runCommand(encPlain), 0);
        ASSERT_EQ(runCommand({"lame", "--quiet", "--decode", tagged.string(), ref.string()}), 0);
        const std::string bytes = readBytes(tagged);
        const int encoderDelay = lameTagDelay(bytes);
        ASSERT_GE(encoderDelay, 0);
        std::string wipedBytes = bytes;
        wipedBytes.replace(lameTagAt(bytes), 36, std::string(36, '\0'));
        writeBytes(wiped, wipedBytes);

        AudioProbe probe;
        std::string err;
        DecodeProgress progress;
        auto a = decodeAudioFile(tagged, 0, err, &progress, &probe);
        ASSERT_NE(a, nullptr) << err;
        ASSERT_EQ(a->channels.size(), static_cast<size_t>(c.channels));
        EXPECT_EQ(a->sampleRate, c.rate);
        EXPECT_EQ(a->frames, c.frames);
        EXPECT_LE(std::llabs(loudestFrame(*a) - c.click), 2) << loudestFrame(*a);
        EXPECT_EQ(probe.lengthFrames, static_cast<uint64_t>(a->frames));
        EXPECT_EQ(progress.fraction.load(), 1.0);

        // lame --decode trims the same way.
        const std::vector<float> lame = soxSamplesFloat(ref, dir);
        EXPECT_EQ(a->frames, static_cast<int64_t>(lame.size() / c.channels));

        // Without the tag: the decoder's output after the Info frame, as before. The click
        // sits behind the encoder delay and the decoder's own, measured here.
        auto b = decode(plain);
        auto w = decode(wiped);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(b->frames % 1152, 0);
        EXPECT_EQ(w->frames, b->frames);
        EXPECT_EQ(w->channels, b->channels);
        const int64_t decoderDelay = loudestFrame(*b) - c.click - encoderDelay;
        std::printf(
            "[ %s ] encoder delay %d, bundled decoder delay %lld, decoded %lld of %lld frames "
            "(untrimmed %lld)\n",
            c.name, encoderDelay, static_cast<long long>(decoderDelay), static_cast<long long>(a->frames),
            static_cast<long long>(c.frames), static_cast<long long>(b->frames));
        EXPECT_NEAR(static_cast<double>(decoderDelay), 529.0, 2.0);
        // The trimmed stream is the untrimmed one behind both delays, sample for sample.
        const int64_t lead = encoderDelay + 529;
        ASSERT_GE(b->frames, lead + a->frames);
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto& full = b->channels[static_cast<size_t>(ch)];
            const std::vector<float> window(full.begin() + lead, full.begin() + lead + a->frames);
            EXPECT_EQ(window, a->channels[static_cast<size_t>(ch)]) << "channel " << ch;
        }

        // Resampled on the way in: the same length ratio, the click at its time.
        auto up = decode(tagged, c.rate == 44100 ? 48000 : 44100);
        ASSERT_NE(up, nullptr);
        const double ratio = static_cast<double>(up->sampleRate) / c.rate;
        EXPECT_NEAR(static_cast<double>(up->frames), c.frames * ratio, 2.0);
        EXPECT_NEAR(static_cast<double>(loudestFrame(*up)), c.click * ratio, 3.0);
    }
}

TEST_F(DecoderTest, ChannelLayoutsAndRates) {
    struct Case {
        int channels;
        size_t expected;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{6, 2}}) {
        const fs::path p = dir / ("ch" + std::to_string(c.channels) + ".flac");
        ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", std::to_string(c.channels), "-b", "16",
                              p.string(), "synth", "1", "sine", "440", "gain", "-6"}),
                  0);
        AudioProbe probe;
        std::string err;
        auto own = decodeAudioFile(p, 0, err, nullptr, &probe);
        ASSERT_NE(own, nullptr) << err;
        EXPECT_TRUE(probe.ok);
        EXPECT_EQ(probe.channels, static_cast<uint32_t>(c.channels));
        EXPECT_EQ(probe.sampleRate, 44100u);
        EXPECT_EQ(probe.lengthFrames, 44100u);
        EXPECT_EQ(probe.extension, "flac");
        EXPECT_EQ(own->channels.size(), c.expected);
        EXPECT_EQ(own->sampleRate, 44100u);
        EXPECT_EQ(own->frames, 44100);
        for (const auto& ch : own->channels) EXPECT_EQ(ch.size(), 44100u);
        EXPECT_GT(own->peak(), 0.1f);
    }
}

// 44.1 kHz to 48 kHz keeps the length ratio for every container.
TEST_F(DecoderTest, ResamplingKeepsTheLengthRatio) {
    const fs::path wav = dir / "r.wav";
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "1",
                          "sine", "1000", "gain", "-3"}),
              0);
    ASSERT_EQ(runCommand({"flac", "-s", "-f", "-o", (dir / "r.flac").string(), wav.string()}), 0);
    for (const char* name : {"r.wav", "r.flac"}) {
        SCOPED_TRACE(name);
        std::string err;
        DecodeProgress progress;
        auto b = decodeAudioFile(dir / name, 48000, err, &progress);
        ASSERT_NE(b, nullptr) << err;
        EXPECT_EQ(b->sampleRate, 48000u);
        EXPECT_NEAR(static_cast<double>(b->frames), 48000.0, 2.0);
        EXPECT_EQ(progress.fraction.load(), 1.0);
        // Still a 1 kHz tone: count upward zero crossings in the middle second part.
        const auto& ch = b->channels[0];
        int crossings = 0;
        for (size_t i = 2400; i + 1 < 45600; ++i)
            if (ch[i] <= 0 && ch[i + 1] > 0) ++crossings;
        EXPECT_NEAR(crossings, 900, 2);
    }
    const fs::path mp3 = dir / "r.mp3";
    ASSERT_EQ(runCommand({"lame", "--quiet", "-b", "192", wav.string(), mp3.string()}), 0);
    auto own = decode(mp3);
    auto up = decode(mp3, 48000);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(up, nullptr);
    EXPECT_NEAR(static_cast<double>(up->frames), own->frames * 48000.0 / 44100.0, 2.0);
}

// Samples far out of range (and infinities) become 0; 999999 is kept.
TEST_F(DecoderTest, OutOfRangeSamplesAreZeroed) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {0.5f,      2000000.0f, -1e7f,         inf,   -inf,
                                   999999.0f, -999999.0f, std::nanf(""), -0.25f};
    for (const bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "external decoder" : "built-in decoder");
        const fs::path p = dir / (ext ? "big_x.wav" : "big.wav");
        writeFloatWav(p, 1, 8000, in, ext);
        auto b = decode(p);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->frames, static_cast<int64_t>(in.size()));
        const std::vector<float> expected = {0.5f, 0, 0, 0, 0, 999999.0f, -999999.0f, 0, -0.25f};
        EXPECT_EQ(b->channels[0], expected);
        EXPECT_FALSE(b->hasNonFinite());
    }
}

TEST_F(DecoderTest, CancelBeforeTheFirstReadDropsTheBuffer) {
    const fs::path p = dir / "c.wav";
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", "1", p.string(), "synth", "1", "sine", "440"}),
              0);
    DecodeProgress progress;
    progress.cancel = true;
    std::string err;
    EXPECT_EQ(decodeAudioFile(p, 0, err, &progress), nullptr);
    EXPECT_EQ(err, "Cancelado");
    EXPECT_LT(progress.fraction.load(), 1.0);
}

// A header that claims more frames than the file holds: decoded to the real end, without
// reserving memory for the claimed length.
TEST_F(DecoderTest, WrongReportedLengthDecodesToTheRealEnd) {
    const fs::path wav = dir / "l.wav";
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "0.5",
                          "sine", "440"}),
              0);
    ASSERT_EQ(runCommand({"flac", "-s", "-f", "-o", (dir / "l.flac").string(), wav.string()}), 0);
    std::string flac = readBytes(dir / "l.flac");
    ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
    // STREAMINFO: the 36-bit total-samples field ends at byte 25; claim 2^36 - 1 frames.
    flac[21] = static_cast<char>(static_cast<uint8_t>(flac[21]) | 0x0F);
    for (int i = 22; i <= 25; ++i) flac[i] = static_cast<char>(0xFF);
    writeBytes(dir / "huge.flac", flac);
    AudioProbe probe;
    std::string err;
    DecodeProgress progress;
    auto b = decodeAudioFile(dir / "huge.flac", 0, err, &progress, &probe);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_EQ(b->frames, 22050);
    EXPECT_LT(b->channels[0].capacity(), size_t{1} << 24);
    EXPECT_EQ(progress.fraction.load(), 1.0);

    // A WAV whose data chunk claims twice its real size.
    std::string w = readBytes(wav);
    const uint32_t claimed = 2 * 22050 * 4;
    for (int i = 0; i < 4; ++i) w[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
    writeBytes(dir / "long.wav", w);
    auto bw = decode(dir / "long.wav");
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(bw->frames, 22050);
}

// Read in pieces side by side, a file gives the very samples, length and header facts of a
// whole decode: WAV of every sample format and FLAC, mono and stereo, with lengths that do
// not split evenly, a FLAC without a seek table, and the files a piece cannot read whole
// (a header claiming more frames than there are, a short file, an MP3) decoded whole.
TEST_F(DecoderTest, DecodingInPiecesEqualsTheWholeDecode) {
    struct Case {
        const char* name;
        int channels;
        const char* bits;
        const char* encoding;
        const char* seconds;
        const char* encoder;  // "flac", "flac-noseek", "lame" or "" for the WAV itself
    };
    const Case cases[] = {
        {"pcm16", 2, "16", "signed-integer", "9.1", ""},      {"pcm24", 2, "24", "signed-integer", "7.3", ""},
        {"float", 2, "32", "floating-point", "6.7", ""},      {"mono", 1, "16", "signed-integer", "8.9", ""},
        {"flac", 2, "24", "signed-integer", "9.3", "flac"},   {"flac1", 1, "16", "signed-integer", "7.7", "flac"},
        {"flacplain", 2, "16", "signed-integer", "8.1", "flac-noseek"},
        {"short", 2, "16", "signed-integer", "0.4", ""},      {"mp3", 2, "16", "signed-integer", "7.0", "lame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = dir / (std::string(c.name) + ".wav");
        ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-c", std::to_string(c.channels), "-b", c.bits, "-e",
                              c.encoding, wav.string(), "synth", c.seconds, "pinknoise", "sine", "300", "gain",
                              "-n", "-0.5"}),
                  0);
        fs::path file = wav;
        const std::string encoder = c.encoder;
        if (encoder == "flac" || encoder == "flac-noseek") {
            file = dir / (std::string(c.name) + ".flac");
            std::vector<std::string> cmd = {"flac", "-s", "-f", "-5"};
            if (encoder == "flac-noseek") cmd.push_back("--no-seektable");
            cmd.insert(cmd.end(), {"-o", file.string(), wav.string()});
            ASSERT_EQ(runCommand(cmd), 0);
        } else if (encoder == "lame") {
            file = dir / (std::string(c.name) + ".mp3");
            ASSERT_EQ(runCommand({"lame", "--quiet", "-b", "192", wav.string(), file.string()}), 0);
        }
        std::string wholeErr, piecesErr;
        AudioProbe wholeProbe, piecesProbe;
        DecodeProgress progress;
        auto whole = decodeAudioFile(file, 0, wholeErr, nullptr, &wholeProbe);
        auto pieces = decodeAudioFileInPieces(file, 6, piecesErr, &progress, &piecesProbe);
        ASSERT_NE(whole, nullptr) << wholeErr;
        ASSERT_NE(pieces, nullptr) << piecesErr;
        EXPECT_EQ(pieces->frames, whole->frames);
        EXPECT_EQ(pieces->sampleRate, whole->sampleRate);
        EXPECT_TRUE(pieces->channels == whole->channels);
        EXPECT_EQ(piecesProbe.channels, wholeProbe.channels);
        EXPECT_EQ(piecesProbe.sampleRate, wholeProbe.sampleRate);
        EXPECT_EQ(piecesProbe.lengthFrames, wholeProbe.lengthFrames);
        EXPECT_EQ(piecesProbe.declaredFrames, wholeProbe.declaredFrames);
        EXPECT_EQ(piecesProbe.incomplete, wholeProbe.incomplete);
        EXPECT_EQ(progress.fraction.load(), 1.0);
    }

    // A WAV whose data chunk claims more frames than it holds: the pieces cannot all be read
    // and the whole decode gives the frames that are there.
    std::string w = readBytes(dir / "pcm16.wav");
    const uint32_t claimed = uint32_t(w.size()) * 2;
    for (int i = 0; i < 4; ++i) w[40 + i] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
    ASSERT_EQ(w.compare(36, 4, "data"), 0);
    writeBytes(dir / "long.wav", w);
    std::string err;
    auto whole = decode(dir / "long.wav");
    auto pieces = decodeAudioFileInPieces(dir / "long.wav", 6, err);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(pieces, nullptr) << err;
    EXPECT_EQ(pieces->frames, whole->frames);
    EXPECT_TRUE(pieces->channels == whole->channels);

    // A cancel before the pieces are read drops the buffer.
    DecodeProgress cancelled;
    cancelled.cancel.store(true);
    EXPECT_EQ(decodeAudioFileInPieces(dir / "pcm24.wav", 6, err, &cancelled), nullptr);
}

// A file that ends before the length its header declares (a cut download) decodes what is
// there and says so: the declared frames at the file's rate and the incomplete flag, for WAV,
// FLAC and MP3 (whose Info frame counts its frames); whole files are not flagged.
TEST_F(DecoderTest, FilesCutShortOfTheirHeaderAreIncomplete) {
    const fs::path wav = dir / "seis.wav";
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "6", "sine",
                          "440", "vol", "0.5"}),
              0);
    ASSERT_EQ(runCommand({"flac", "-s", "-f", "-o", (dir / "seis.flac").string(), wav.string()}), 0);
    ASSERT_EQ(runCommand({"lame", "--quiet", "-b", "128", wav.string(), (dir / "seis.mp3").string()}), 0);
    struct Case {
        const char* name;
        double keep;             // the share of the file's bytes kept (1: whole)
        bool incomplete;
        int64_t declaredSlack;   // how far the declared length may lie from 6 s, in frames
    };
    const Case cases[] = {
        {"seis.wav", 1.0, false, 0},          {"seis.wav", 1000.0 / 1152044.0, true, 0},
        {"seis.flac", 1.0, false, 0},         {"seis.flac", 1.0 / 3.0, true, 0},
        {"seis.mp3", 1.0, false, 1152},       {"seis.mp3", 1.0 / 3.0, true, 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " keeping " + std::to_string(c.keep));
        const std::string bytes = readBytes(dir / c.name);
        const fs::path cut = dir / ("cut_" + std::string(c.name));
        writeBytes(cut, bytes.substr(0, size_t(double(bytes.size()) * c.keep)));
        AudioProbe probe;
        std::string err;
        auto b = decodeAudioFile(cut, 48000, err, nullptr, &probe);
        ASSERT_NE(b, nullptr) << err;
        EXPECT_EQ(probe.incomplete, c.incomplete) << b->frames << " of " << probe.declaredFrames;
        EXPECT_NEAR(double(probe.declaredFrames), 288000.0, double(c.declaredSlack));
        if (c.incomplete) {
            EXPECT_LT(b->frames, 288000 * 0.5);
        }
    }
}

// Inputs on which the bundled decoders' predictors overflow signed integers (damaged FLAC
// frames, MS-ADPCM blocks whose step size grows without bound), kept with the fuzzer's
// selector byte (bits 0-1: 0 wav, 1 flac, 2 mp3, 3 wave). They decode to some audio or a
// message, never to undefined behaviour: the sanitizer build stops at the first.
TEST_F(DecoderTest, OverflowingPredictorsAreDefinedBehaviour) {
    static const char* const kExt[] = {"wav", "flac", "mp3", "wave"};
    const fs::path folder = fs::path(TAVRO_SOURCE_DIR) / "tests/audio/decoder_ub_regressions";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = readBytes(entry.path());
        ASSERT_GT(bytes.size(), 1u);
        const fs::path p = dir / (entry.path().filename().string() + "." + kExt[bytes[0] & 3]);
        writeBytes(p, bytes.substr(1));
        for (const int rate : {0, 48000}) {
            std::string err;
            auto b = decodeAudioFile(p, rate, err);
            if (b) {
                EXPECT_GT(b->frames, 0);
                EXPECT_FALSE(b->hasNonFinite());
            } else {
                EXPECT_FALSE(err.empty());
            }
        }
        ++files;
    }
    EXPECT_GE(files, 1);
}

// A FIFO, endless devices and a link to one are refused at once, by probe and decode.
TEST_F(DecoderTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    const fs::path fifo = dir / "voz.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "ceros.wav");
    for (const fs::path& path : {fifo, fs::path("/dev/zero"), fs::path("/dev/urandom"), dir / "ceros.wav"}) {
        SCOPED_TRACE(path.string());
        auto answer = std::async(std::launch::async, [path] {
            std::string err;
            const AudioProbe probe = probeAudioFile(path);
            const bool decoded = decodeAudioFile(path, 48000, err) != nullptr;
            return std::make_tuple(probe, decoded, err);
        });
        if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within a second";
            // Let a blocked open of the FIFO go on, so the test can end.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        const auto [probe, decoded, err] = answer.get();
        EXPECT_FALSE(probe.ok);
        EXPECT_EQ(probe.error, "Formato no reconocido o archivo danado");
        EXPECT_FALSE(decoded);
        EXPECT_EQ(err, "Formato no reconocido o archivo danado");
    }
}

// Rates below 8000 Hz are damaged headers, not audio: refused before any resampling.
TEST_F(DecoderTest, SampleRatesBelowTheFloorAreRefused) {
    const std::string data(4096, '\x40');
    struct Case {
        uint32_t rate;
        bool ok;
    };
    for (const Case c : {Case{1, false}, Case{100, false}, Case{7999, false}, Case{8000, true}}) {
        SCOPED_TRACE(c.rate);
        const fs::path p = dir / ("r" + std::to_string(c.rate) + ".wav");
        writeWav(p, 1, 16, 1, c.rate, data, false);
        const AudioProbe probe = probeAudioFile(p);
        EXPECT_EQ(probe.ok, c.ok);
        std::string err;
        auto b = decodeAudioFile(p, 48000, err);
        EXPECT_EQ(b != nullptr, c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(probe.lengthFrames, 2048u);
            EXPECT_NEAR(static_cast<double>(b->frames), 2048.0 * 6, 8.0);
        } else {
            EXPECT_EQ(probe.error, "Formato no reconocido o archivo danado");
            EXPECT_EQ(err, "Formato no reconocido o archivo danado");
        }
    }
}

// A length claimed by the header beyond what the file's size allows is cut to that bound.
TEST_F(DecoderTest, ProbeLengthIsLimitedByTheFileSize) {
    const auto put = [](std::string& s, size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::string data(4096, '\x10');
    writeWav(dir / "plain.wav", 1, 16, 2, 44100, data, false);
    std::string riff = readBytes(dir / "plain.wav");
    put(riff, 40, 0xFFFFFFF0u, 4);  // the data chunk claims almost 4 GB
    writeBytes(dir / "claims.wav", riff);

    // RF64: sizes in a ds64 chunk, here claiming 2^62 bytes of data.
    std::string rf64 = "RF64";
    rf64 += std::string("\xFF\xFF\xFF\xFF", 4) + "WAVE" + "ds64" + std::string("\x1c\0\0\0", 4);
    rf64 += std::string(28, '\0');
    put(rf64, 20, uint64_t{1} << 62, 8);  // RIFF size
    put(rf64, 28, uint64_t{1} << 62, 8);  // data size
    put(rf64, 36, uint64_t{1} << 60, 8);  // sample count
    rf64 += riff.substr(12, 24);          // the fmt chunk of the plain file
    rf64 += "data" + std::string("\xFF\xFF\xFF\xFF", 4) + data;
    writeBytes(dir / "claims64.wav", rf64);

    for (const char* name : {"claims.wav", "claims64.wav"}) {
        SCOPED_TRACE(name);
        const fs::path p = dir / name;
        const AudioProbe probe = probeAudioFile(p);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_LE(probe.lengthFrames, 2 * fs::file_size(p));
        EXPECT_GE(probe.lengthFrames, 1024u);
        std::string err;
        auto b = decodeAudioFile(p, 0, err);
        ASSERT_NE(b, nullptr) << err;
        EXPECT_EQ(b->frames, 1024);
    }
    EXPECT_EQ(probeAudioFile(dir / "plain.wav").lengthFrames, 1024u);
}

TEST_F(DecoderTest, Utf8PathsOpen) {
    const fs::path p = dir /
                       "Canci\xC3\xB3n de ma\xC3\xB1"
                       "ana \xE2\x99\xAA.wav";
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "16000", "-c", "1", p.string(), "synth", "0.25", "sine", "440"}),
              0);
    const AudioProbe probe = probeAudioFile(p);
    EXPECT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.lengthFrames, 4000u);
    auto b = decode(p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->frames, 4000);

    // A name on disk that is not UTF-8 still opens.
    const fs::path raw = dir / std::string("latin1_\xF1.wav");
    fs::copy_file(p, raw);
    auto r = decode(raw);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frames, 4000);
}

TEST(AudioBufferTest, PeakAndNonFinite) {
    AudioBuffer b;
    EXPECT_EQ(b.peak(), 0.0f);
    EXPECT_FALSE(b.hasNonFinite());
    b.allocate(2, 3, 48000);
    EXPECT_EQ(b.frames, 3);
    EXPECT_EQ(b.sampleRate, 48000u);
    b.channels[0][1] = -0.8f;
    b.channels[1][2] = 0.5f;
    EXPECT_FLOAT_EQ(b.peak(), 0.8f);
    b.channels[1][0] = std::nanf("");
    EXPECT_TRUE(b.hasNonFinite());
    EXPECT_FLOAT_EQ(b.peak(), 0.8f);
    b.channels[0][0] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(b.peak(), std::numeric_limits<float>::infinity());
}

}  // namespace
