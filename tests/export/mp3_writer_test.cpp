// The MP3 writer with the system's LAME library, judged by `lame --decode` (then `soxi` and
// `sox` on the decoded WAV, as this sox has no MP3 handler) and by the bytes of the written
// file (ID3v2 tag, LAME tag frame, no ID3v1 tag).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

#include "audio/audio_decoder.h"
#include "export/lame_library.h"
#include "export/mp3_writer.h"
#include "foundation/files.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tavro;
using tavro::test::makeTempDir;
using tavro::test::runCommand;

namespace {

AudioBuffer tone(int channels, int64_t frames, uint32_t rate, float amp = 0.5f) {
    AudioBuffer b;
    b.allocate(channels, uint64_t(frames), rate);
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i)
            b.channels[size_t(c)][size_t(i)] =
                amp * float(std::sin(2.0 * std::numbers::pi * (440.0 + 110.0 * c) * double(i) / rate));
    return b;
}

std::string soxi(const std::string& flag, const fs::path& file) {
    std::string out;
    EXPECT_EQ(runCommand({"soxi", flag, file.string()}, &out), 0) << out;
    return out;
}

// Decodes with the reference decoder into a WAV beside the file.
fs::path lameDecode(const fs::path& mp3) {
    fs::path wav = mp3;
    wav += ".wav";
    std::string out;
    EXPECT_EQ(runCommand({"lame", "--quiet", "--decode", mp3.string(), wav.string()}, &out), 0) << out;
    return wav;
}

double soxMaxAmplitude(const fs::path& wav, int channel) {
    std::string out;
    runCommand({"sox", wav.string(), "-n", "remix", std::to_string(channel), "stat"}, &out);
    const auto p = out.find("Maximum amplitude:");
    EXPECT_NE(p, std::string::npos) << out;
    return p == std::string::npos ? -1.0 : std::atof(out.c_str() + p + 18);
}

std::string bytesOf(const fs::path& file) {
    std::string data, err;
    EXPECT_TRUE(readFile(file, data, err)) << err;
    return data;
}

class Mp3Writer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isMp3Available()) GTEST_SKIP() << "libmp3lame0 missing";
        for (const char* t : {"lame", "soxi", "sox"})
            if (!tavro::test::haveTool(t)) GTEST_SKIP() << t << " missing";
        dir = makeTempDir("mp3");
    }
    fs::path dir;
};

TEST_F(Mp3Writer, ModesDecodeToTheSourceLength) {
    struct Case {
        const char* name;
        Mp3Options opt;
        int kbps;  // expected constant rate, 0 for VBR
    } cases[] = {
        {"320 CBR", {320, false, 0, "Tema"}, 320},
        {"V0", {320, true, 0, "Tema"}, 0},
        {"192 CBR", {192, false, 0, "Tema"}, 192},
    };
    const AudioBuffer src = tone(2, 44100 * 3, 44100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".mp3");
        std::string err;
        ASSERT_TRUE(writeMp3(file, src, c.opt, err)) << err;
        EXPECT_FALSE(fs::exists(fs::path(file.string() + ".part")));
        const fs::path wav = lameDecode(file);
        const long samples = std::atol(soxi("-s", wav).c_str());
        EXPECT_LE(std::labs(samples - long(src.frames)), 1152) << samples;
        // Imported again, the file is the source's length: its LAME tag names the padding.
        auto back = decodeAudioFile(file, 0, err);
        ASSERT_NE(back, nullptr) << err;
        EXPECT_EQ(back->frames, src.frames);
        EXPECT_EQ(std::atoi(soxi("-r", wav).c_str()), 44100);
        EXPECT_EQ(std::atoi(soxi("-c", wav).c_str()), 2);
        EXPECT_NEAR(soxMaxAmplitude(wav, 1), 0.5, 0.05);
        if (c.kbps) {
            const double expectBytes = c.kbps * 125.0 * 3.0;
            EXPECT_NEAR(double(fs::file_size(file)), expectBytes, expectBytes * 0.05);
        }
    }
}

TEST_F(Mp3Writer, RatesAndChannels) {
    struct Case {
        const char* name;
        int channels;
        uint32_t rate;
        int wantRate;
        int wantChannels;
    } cases[] = {
        {"96 kHz", 2, 96000, 48000, 2}, {"22050", 2, 22050, 44100, 2}, {"48 kHz", 2, 48000, 48000, 2},
        {"44100", 2, 44100, 44100, 2},  {"mono", 1, 44100, 44100, 1},  {"three channels", 3, 48000, 48000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer src = tone(c.channels, c.rate * 2, c.rate);
        if (c.channels == 3) {
            // The third channel is loud and the second silent: only the first two are encoded.
            std::fill(src.channels[1].begin(), src.channels[1].end(), 0.0f);
            std::fill(src.channels[2].begin(), src.channels[2].end(), 0.9f);
        }
        const fs::path file = dir / (std::string(c.name) + ".mp3");
        std::string err;
        ASSERT_TRUE(writeMp3(file, src, {320, false, 0, ""}, err)) << err;
        const fs::path wav = lameDecode(file);  // written at the MP3's own rate
        EXPECT_EQ(std::atoi(soxi("-r", wav).c_str()), c.wantRate);
        EXPECT_EQ(std::atoi(soxi("-c", wav).c_str()), c.wantChannels);
        const long samples = std::atol(soxi("-s", wav).c_str());
        EXPECT_LE(std::labs(samples - long(c.wantRate) * 2), 1152) << samples;
        if (c.channels == 3) {
            EXPECT_LT(soxMaxAmplitude(wav, 2), 0.01);
        }
    }
}

// ID3v2 at the start with the Latin-1 title and the fixed comment, no ID3v1 tag at the end,
// and the finished LAME tag frame (with the real frame count) right after the ID3v2 tag.
TEST_F(Mp3Writer, TagsAndLameFrame) {
    const AudioBuffer src = tone(2, 44100 * 2, 44100);
    const fs::path file = dir / "tags.mp3";
    std::string err;
    ASSERT_TRUE(writeMp3(file, src, {320, false, 0, "Canci\xC3\xB3n \xCE\xA9"}, err)) << err;
    const std::string b = bytesOf(file);
    ASSERT_GT(b.size(), 200u);
    ASSERT_EQ(b.substr(0, 3), "ID3");
    const size_t tagSize = ((size_t(b[6]) & 0x7F) << 21) | ((size_t(b[7]) & 0x7F) << 14) |
                           ((size_t(b[8]) & 0x7F) << 7) | (size_t(b[9]) & 0x7F);
    const std::string tag = b.substr(0, 10 + tagSize);
    EXPECT_NE(tag.find("TIT2"), std::string::npos);
    EXPECT_NE(tag.find("Canci\xF3n ?"), std::string::npos);
    EXPECT_NE(tag.find("TAVRO STUDIO AI"), std::string::npos);
    EXPECT_NE(b.substr(b.size() - 128, 3), "TAG");
    EXPECT_EQ(b.find("TAG", b.size() - 128), std::string::npos);

    const std::string frame = b.substr(10 + tagSize, 1024);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0xFF);
    size_t info = frame.find("Info");
    if (info == std::string::npos) info = frame.find("Xing");
    ASSERT_NE(info, std::string::npos);
    const auto u = [&](size_t i) { return uint32_t(static_cast<unsigned char>(frame[i])); };
    ASSERT_TRUE(u(info + 7) & 1u) << "frame count flag";
    const uint32_t frames = (u(info + 8) << 24) | (u(info + 9) << 16) | (u(info + 10) << 8) | u(info + 11);
    EXPECT_NEAR(double(frames), 44100.0 * 2 / 1152.0, 3.0);
    EXPECT_NE(frame.find("LAME"), std::string::npos);
}

TEST_F(Mp3Writer, EmptyTitleWritesNoTitleFrame) {
    const fs::path file = dir / "untitled.mp3";
    std::string err;
    ASSERT_TRUE(writeMp3(file, tone(1, 4410, 44100), {192, false, 0, ""}, err)) << err;
    const std::string b = bytesOf(file);
    EXPECT_EQ(b.substr(0, 3), "ID3");
    EXPECT_EQ(b.substr(0, 400).find("TIT2"), std::string::npos);
}

// Equal inputs give byte-equal files, so the sample rules can be seen in the bytes: NaN and
// infinities are silence, out-of-range samples full scale, out-of-range qualities clamped.
TEST_F(Mp3Writer, SampleAndQualityRules) {
    auto write = [&](const AudioBuffer& a, Mp3Options o, const char* name) {
        const fs::path f = dir / name;
        std::string err;
        EXPECT_TRUE(writeMp3(f, a, o, err)) << err;
        return bytesOf(f);
    };
    AudioBuffer silent;
    silent.allocate(2, 44100, 44100);
    AudioBuffer nan = silent;
    nan.channels[0][1000] = std::nanf("");
    nan.channels[1][2000] = INFINITY;
    nan.channels[1][3000] = -INFINITY;
    EXPECT_EQ(write(nan, {320, false, 0, ""}, "nan.mp3"), write(silent, {320, false, 0, ""}, "zero.mp3"));
    const fs::path nanWav = lameDecode(dir / "nan.mp3");
    EXPECT_LT(soxMaxAmplitude(nanWav, 1), 1e-3);

    AudioBuffer over = tone(2, 44100, 44100, 0.3f), full = over;
    over.channels[0][500] = 1.7f;
    over.channels[1][700] = -2.5f;
    full.channels[0][500] = 1.0f;
    full.channels[1][700] = -1.0f;
    EXPECT_EQ(write(over, {320, false, 0, ""}, "over.mp3"), write(full, {320, false, 0, ""}, "full.mp3"));

    const AudioBuffer t = tone(2, 44100, 44100);
    EXPECT_EQ(write(t, {320, true, -3, ""}, "q-3.mp3"), write(t, {320, true, 0, ""}, "q0.mp3"));
    EXPECT_EQ(write(t, {320, true, 12, ""}, "q12.mp3"), write(t, {320, true, 9, ""}, "q9.mp3"));
}

TEST_F(Mp3Writer, FailuresLeaveNothingBehind) {
    std::string err;
    AudioBuffer empty;
    empty.allocate(2, 0, 44100);
    EXPECT_FALSE(writeMp3(dir / "empty.mp3", empty, {}, err));
    EXPECT_EQ(err, "No hay audio que codificar");
    EXPECT_FALSE(fs::exists(dir / "empty.mp3"));

    const fs::path missing = dir / "no" / "such" / "x.mp3";
    EXPECT_FALSE(writeMp3(missing, tone(2, 4410, 44100), {}, err));
    EXPECT_EQ(err, "No se pudo crear el archivo");
    EXPECT_FALSE(fs::exists(dir / "no"));

    // The final move fails (a non-empty folder is in the way): the part file goes too.
    const fs::path blocked = dir / "blocked.mp3";
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(writeMp3(blocked, tone(2, 4410, 44100), {}, err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(fs::path(blocked.string() + ".part")));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}

TEST(Utf8ToLatin1, Sequences) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"abc", "abc"},
        {"Canci\xC3\xB3n", "Canci\xF3n"},
        {"\xC3\xA1\xC3\xBF", "\xE1\xFF"},
        {"\xE2\x82\xAC", "?"},        // euro sign, above U+00FF
        {"\xF0\x9F\x8E\xB5!", "?!"},  // four-byte sequence
        {"\x80x", "\x80x"},           // stray continuation byte copied
        {"a\xC3", "a\x03"},           // truncated sequence: what remains
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(utf8ToLatin1(r.in), std::string(r.out));
    }
}

}  // namespace
