// Read-back verification: clean exports pass, the peak examples, files that keep the peak
// but not the samples fail, MP3 durations within one frame, unreadable and silent files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "audio/audio_decoder.h"
#include "export/export_verify.h"
#include "export/flac_encoder.h"
#include "export/flac_writer.h"
#include "export/lame_library.h"
#include "export/mp3_writer.h"
#include "export/wav_writer.h"
#include "foundation/files.h"
#include "support/test_support.h"
#include "verification_compare.h"

namespace fs = std::filesystem;
using namespace tavro;
using tavro::test::expectSameVerification;
using tavro::test::makeTempDir;

namespace {

// Two detuned sines stay below the peak, the left at 0.8 of it and the right at 0.6, so the single
// sample written at frames / 2 alone reaches it. For a peak of 0.5 the left sine stops at 0.4 and
// the right at 0.3, which leaves tests room to alter ordinary samples without moving the peak. At
// least one frame is needed, since the middle sample is indexed without a check.
AudioBuffer stereo(int64_t frames, float peak, uint32_t rate = 48000) {
    AudioBuffer b;
    b.allocate(2, uint64_t(frames), rate);
    for (int64_t i = 0; i < frames; ++i) {
        b.channels[0][size_t(i)] =
            0.8f * peak * float(std::sin(2 * std::numbers::pi * 300.0 * double(i) / rate));
        b.channels[1][size_t(i)] =
            0.6f * peak * float(std::sin(2 * std::numbers::pi * 510.0 * double(i) / rate));
    }
    b.channels[0][size_t(frames / 2)] = peak;  // the peak, on the left only
    return b;
}

// The seed is fixed so that a write and a later verifyExport given equal options work from the
// same dither. A test has to pass the same format and dither flag to both calls, or the samples
// compared would be rendered differently.
WavOptions opts(WavFormat f, bool dither = true) {
    WavOptions o;
    o.format = f;
    o.dither = dither;
    o.seed = 24301;
    return o;
}

// The expectation reports the writer's error text, and the returned flag lets callers wrap the
// call in ASSERT_TRUE and stop before they verify a file that was not written.
bool write(const fs::path& p, const AudioBuffer& b, const WavOptions& o, bool flac) {
    std::string err;
    const bool ok = flac ? writeFlac(p, b, o, err) : writeWav(p, b, o, err);
    EXPECT_TRUE(ok) << err;
    return ok;
}

TEST(ExportVerify, CleanExportsPass) {
    const fs::path dir = makeTempDir("verify-clean");
    struct Case {
        const char* name;
        WavFormat f;
        bool flac;
        bool dither;
    } cases[] = {
        {"wav 24", WavFormat::Pcm24, false, true}, {"wav 24 no dither", WavFormat::Pcm24, false, false},
        {"wav 16", WavFormat::Pcm16, false, true}, {"wav float", WavFormat::Float32, false, true},
        {"flac 16", WavFormat::Pcm16, true, true}, {"flac 24", WavFormat::Pcm24, true, true},
    };
    const AudioBuffer src = stereo(30000, 0.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + (c.flac ? ".flac" : ".wav"));
        ASSERT_TRUE(write(file, src, opts(c.f, c.dither), c.flac));
        const ExportVerification v = verifyExport(file, src, opts(c.f, c.dither));
        EXPECT_TRUE(v.readable && v.framesMatch && v.channelsMatch && v.rateMatch && v.audible &&
                    v.peakMatch && v.samplesMatch);
        EXPECT_TRUE(v.passed());
        EXPECT_EQ(v.message, "");
        EXPECT_EQ(v.expectedFrames, 30000);
        EXPECT_EQ(v.actualFrames, 30000);
        // The expected peak comes from the source buffer: 20 x log10(0.5) is about -6.02 dB, so
        // only floating-point error is tolerated here.
        EXPECT_NEAR(v.expectedPeakDb, 20 * std::log10(0.5), 1e-6);
        // The file's own peak may differ a little through rounding and dither. At 0.5, a deviation
        // of 0.01 dB is about 0.00058, some 19 steps of a 16-bit sample.
        EXPECT_NEAR(v.actualPeakDb, v.expectedPeakDb, 0.01);
    }
}

TEST(ExportVerify, PeakAboveFullScale) {
    const fs::path dir = makeTempDir("verify-over");
    // With a peak of 1.2 the left sine reaches 0.96 and the right 0.72, so the middle left sample
    // is the one value above full scale and the rest of the signal needs no limiting.
    const AudioBuffer src = stereo(20000, 1.2f);
    {
        const fs::path f = dir / "over16.wav";
        ASSERT_TRUE(write(f, src, opts(WavFormat::Pcm16, false), false));
        const ExportVerification v = verifyExport(f, src, opts(WavFormat::Pcm16, false));
        // The expected peak is capped at full scale, 0 dB, although the source holds 1.2; an
        // integer file cannot store more, and without the cap a correct export would fail the peak
        // check.
        EXPECT_EQ(v.expectedPeakDb, 0.0);
        EXPECT_TRUE(v.peakMatch);
        EXPECT_TRUE(v.passed()) << v.message;
        std::string bytes, err;
        ASSERT_TRUE(readFile(f, bytes, err));
        // The header takes 44 bytes and a 16-bit stereo frame 4, so the sample starts at 44 +
        // 10000 x 4 = 40044.
        const size_t at = 44 + size_t(20000 / 2) * 4;  // the left sample of the peak frame
        // Both bytes go through uint8_t first, because a negative char would be sign-extended and
        // spoil the other half of the little-endian value.
        const int16_t s = int16_t(uint16_t(uint8_t(bytes[at])) | uint16_t(uint8_t(bytes[at + 1]) << 8));
        // The over-range sample has to be clamped to the largest positive value; a wrapped
        // conversion would give a negative one.
        EXPECT_EQ(s, 32767);
    }
    {
        const fs::path f = dir / "overf.wav";
        ASSERT_TRUE(write(f, src, opts(WavFormat::Float32), false));
        const ExportVerification v = verifyExport(f, src, opts(WavFormat::Float32));
        EXPECT_EQ(v.expectedPeakDb, 0.0);
        // Float samples are stored beyond full scale, so the file really peaks at 20 x log10(1.2),
        // about 1.58 dB. The expected value is still 0 dB, and the peak check has to accept this
        // pair.
        EXPECT_NEAR(v.actualPeakDb, 1.58, 0.01);
        EXPECT_TRUE(v.peakMatch);
        EXPECT_TRUE(v.passed()) << v.message;
    }
}

// The file keeps the peak but not the samples: swapped channels, one changed sample, the
// sign inverted. The rendered buffer handed to the check is changed in the same way, which
// for the comparison is the same as a wrong file. One WAV case tampers the file's bytes.
TEST(ExportVerify, SamePeakTamperedFilesFail) {
    const fs::path dir = makeTempDir("verify-tamper");
    // The additions below give each channel both +0.5 and -0.5. Without them a swap or an
    // inversion could change a per-channel or signed peak, and the test would no longer show that
    // the sample comparison alone catches the damage.
    AudioBuffer sym = stereo(20000, 0.5f);
    sym.channels[1][100] = -0.5f;  // both channels peak at 0.5, with either sign
    sym.channels[0][200] = -0.5f;
    sym.channels[1][300] = 0.5f;
    struct Variant {
        const char* name;
        void (*change)(AudioBuffer&);
    } variants[] = {
        {"channels swapped", [](AudioBuffer& b) { std::swap(b.channels[0], b.channels[1]); }},
        {"one sample changed", [](AudioBuffer& b) { b.channels[1][5000] += 0.05f; }},
        {"sign inverted",
         [](AudioBuffer& b) {
             for (auto& c : b.channels)
                 for (float& x : c) x = -x;
         }},
    };
    struct Format {
        const char* name;
        WavFormat f;
        bool flac;
    } formats[] = {{"wav 16", WavFormat::Pcm16, false},
                   {"wav 24", WavFormat::Pcm24, false},
                   {"wav float", WavFormat::Float32, false},
                   {"flac 16", WavFormat::Pcm16, true},
                   {"flac 24", WavFormat::Pcm24, true}};
    for (const auto& fmt : formats) {
        const fs::path file = dir / (std::string(fmt.name) + (fmt.flac ? ".flac" : ".wav"));
        ASSERT_TRUE(write(file, sym, opts(fmt.f), fmt.flac));
        for (const auto& var : variants) {
            SCOPED_TRACE(std::string(fmt.name) + ", " + var.name);
            // Each variant starts from a fresh copy, so changes do not add up, and the file
            // written once per format serves all the variants.
            AudioBuffer other = sym;
            var.change(other);
            const ExportVerification v = verifyExport(file, other, opts(fmt.f));
            EXPECT_TRUE(v.peakMatch);
            EXPECT_FALSE(v.samplesMatch);
            EXPECT_FALSE(v.passed());
            // The exact text also proves that no other check added its own sentence: length,
            // channels, rate and peak are all still in order.
            EXPECT_EQ(v.message, "Las muestras releidas no coinciden con las renderizadas. ");
        }
    }
    // The middle byte of one 24-bit sample in the file changed (far below the peak).
    const fs::path f = dir / "bytes.wav";
    ASSERT_TRUE(write(f, sym, opts(WavFormat::Pcm24), false));
    std::string bytes, err;
    ASSERT_TRUE(readFile(f, bytes, err));
    // A 24-bit stereo frame takes 6 bytes, with the right sample in bytes 3 to 5, so offset 4 is
    // its middle byte: 44 + 42000 + 4 = 42048. Flipping 0x40 there moves the sample by 16384 steps
    // of 8388608, about 0.002, while the sample itself is near 0.21.
    bytes[44 + 6 * 7000 + 4] = char(bytes[44 + 6 * 7000 + 4] ^ 0x40);
    ASSERT_TRUE(writeFileAtomic(f, bytes, err)) << err;
    const ExportVerification v = verifyExport(f, sym, opts(WavFormat::Pcm24));
    EXPECT_TRUE(v.peakMatch);
    EXPECT_FALSE(v.samplesMatch);
}

// A long file is read back and compared in pieces side by side, the dither of each piece
// taken up where the writer's stood: a clean file passes with the peak a whole decode of it
// gives, and one changed sample fails, wherever it lies; a rendered peak the file does not
// hold fails the peak too. Every sample format, WAV and FLAC.
TEST(ExportVerify, LongFilesAreComparedInEveryPiece) {
    const fs::path dir = makeTempDir("verify-long");
    // This gives 1311053 frames, five runs of 262144 and a remainder of 333, so the length is no
    // multiple of the power of two and the last stretch is a short one.
    const int64_t frames = (int64_t(1) << 18) * 5 + 333;
    const AudioBuffer audio = stereo(frames, 0.5f);
    struct Format {
        const char* name;
        WavFormat f;
        bool flac;
    } formats[] = {{"wav 16", WavFormat::Pcm16, false},  {"wav 24", WavFormat::Pcm24, false},
                   {"wav float", WavFormat::Float32, false}, {"flac 16", WavFormat::Pcm16, true},
                   {"flac 24", WavFormat::Pcm24, true}};
    for (const auto& fmt : formats) {
        SCOPED_TRACE(fmt.name);
        const fs::path file = dir / (std::string(fmt.name) + (fmt.flac ? ".flac" : ".wav"));
        ASSERT_TRUE(write(file, audio, opts(fmt.f), fmt.flac));
        const ExportVerification clean = verifyExport(file, audio, opts(fmt.f));
        EXPECT_TRUE(clean.passed()) << clean.message;
        EXPECT_EQ(clean.actualFrames, frames);
        std::string err;
        const auto whole = decodeAudioFile(file, 0, err);
        ASSERT_NE(whole, nullptr) << err;
        // Equality is exact on purpose: a peak gathered from pieces is the maximum of the same
        // samples, so it must give the same double as the whole decode, with no tolerance.
        EXPECT_EQ(clean.actualPeakDb, 20.0 * std::log10(double(whole->peak())));
        // The positions are the first frame, frame 262144, the middle and the very last frame, so
        // a comparison that skips an edge or the short tail would be noticed.
        for (const int64_t at : {int64_t(0), int64_t(1) << 18, frames / 2, frames - 1}) {
            SCOPED_TRACE("frame " + std::to_string(at));
            AudioBuffer other = audio;
            // The change of 0.01 is about 328 steps at 16 bits, far more than rounding. The right
            // channel stays below 0.32 even so, which keeps the peak check out of the message.
            other.channels[1][size_t(at)] += 0.01f;
            const ExportVerification v = verifyExport(file, other, opts(fmt.f));
            EXPECT_FALSE(v.samplesMatch);
            EXPECT_FALSE(v.passed());
            EXPECT_EQ(v.message, "Las muestras releidas no coinciden con las renderizadas. ");
        }
        AudioBuffer louder = audio;
        // Here the rendered peak rises to 0.75, about -2.5 dB against the file's -6.02, and it
        // sits five frames from the end, so the source's peak must be taken over the tail too.
        louder.channels[1][size_t(frames - 5)] = 0.75f;
        const ExportVerification v = verifyExport(file, louder, opts(fmt.f));
        EXPECT_FALSE(v.peakMatch);
        // The actual peak is a property of the file alone and must not move with the buffer it is
        // compared to.
        EXPECT_EQ(v.actualPeakDb, clean.actualPeakDb);
        // Messages accumulate in a fixed order, the peak before the samples, each ending in a
        // space.
        EXPECT_EQ(v.message, "Pico releido distinto del renderizado. Las muestras releidas no coinciden con las "
                             "renderizadas. ");
    }
}

// The pieces of a FLAC read-back started at the frames the writer placed: the samples of the
// whole decode, bit for bit, and the verification of the read without them, clean and
// tampered; starts that do not fit the file are left aside with the same result.
TEST(ExportVerify, FlacPiecesStartedAtTheWritersFramesEqualTheWholeDecode) {
    const fs::path dir = makeTempDir("verify-flac-starts");
    const int64_t frames = (int64_t(1) << 18) * 5 + 333;
    AudioBuffer audio = stereo(frames, 0.5f);
    AudioBuffer mono = audio;
    // Dropping the right channel leaves the left, so the mono material still contains the lone
    // peak at frames / 2.
    mono.channels.resize(1);
    struct Format {
        const char* name;
        const AudioBuffer* audio;
        WavFormat f;
        bool dither;
    } formats[] = {{"flac 16 stereo", &audio, WavFormat::Pcm16, true},
                   {"flac 24 stereo", &audio, WavFormat::Pcm24, false},
                   {"flac 16 mono", &mono, WavFormat::Pcm16, true}};
    for (const auto& fmt : formats) {
        SCOPED_TRACE(fmt.name);
        const AudioBuffer& src = *fmt.audio;
        const WavOptions o = opts(fmt.f, fmt.dither);
        const fs::path file = dir / "a.flac";
        FlacFrameStarts starts{uint32_t(kFlacBlockFrames), {}};
        WriteSteps steps;
        // The writer fills the offsets through this pointer while it writes, so starts has to
        // outlive the writeFlac call. Its block length is set beforehand, as the offsets mean
        // nothing without it.
        steps.frameOffsets = &starts.offsets;
        std::string err;
        ASSERT_TRUE(writeFlac(file, src, o, err, 0, &steps)) << err;
        // One offset is expected per block, rounded up so that the short last block counts as
        // well.
        ASSERT_EQ(starts.offsets.size(), size_t((frames + kFlacBlockFrames - 1) / kFlacBlockFrames));
        // Offsets count from the start of the file: the 4-byte marker, a 4-byte metadata block
        // header and the 34 bytes of STREAMINFO put the first frame at 42.
        EXPECT_EQ(starts.offsets[0], 42u);
        EXPECT_LT(starts.offsets.back(), fs::file_size(file));

        const auto whole = decodeAudioFile(file, 0, err);
        ASSERT_NE(whole, nullptr) << err;
        // The result must not depend on how the file is divided, so a small and a larger number of
        // pieces are held to the same reference.
        for (const int threads : {3, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " pieces");
            AudioBuffer pieces;
            // The buffer is filled with 9.0, a value the audio cannot contain, so a frame that no
            // piece delivers shows up in the comparison below.
            pieces.channels.assign(whole->channels.size(), std::vector<float>(size_t(frames), 9.0f));
            // Samples are placed by their absolute frame, so pieces may arrive in any order. The
            // stride is the distance between frames in the interleaved data and is used instead of
            // assuming it equals the channel count.
            const auto store = [&](int, int64_t at, const float* interleaved, int64_t count, int stride) {
                for (size_t c = 0; c < pieces.channels.size(); ++c)
                    for (int64_t i = 0; i < count; ++i)
                        pieces.channels[c][size_t(at + i)] = interleaved[size_t(i) * size_t(stride) + c];
            };
            AudioProbe probe;
            int64_t read = 0;
            ASSERT_EQ(readAudioFileInPieces(file, threads, store, probe, read, nullptr, &starts), PiecesRead::Done);
            EXPECT_EQ(read, whole->frames);
            for (size_t c = 0; c < whole->channels.size(); ++c)
                EXPECT_EQ(std::memcmp(pieces.channels[c].data(), whole->channels[c].data(), size_t(frames) * sizeof(float)),
                          0);
        }

        // The verification without starts is the reference: handing over the starts may change how
        // the file is read, but none of the results.
        const ExportVerification plain = verifyExport(file, src, o);
        const ExportVerification started = verifyExport(file, src, o, nullptr, &starts);
        EXPECT_TRUE(started.passed()) << started.message;
        expectSameVerification(started, plain);
        EXPECT_EQ(started.actualPeakDb, 20.0 * std::log10(double(whole->peak())));
        // The second position is one past the middle, because in the mono case back() is the left
        // channel and frames / 2 holds its lone peak. All three changes therefore leave the peak
        // alone.
        for (const int64_t at : {int64_t(1) << 18, frames / 2 + 1, frames - 1}) {
            SCOPED_TRACE("tampered at " + std::to_string(at));
            AudioBuffer other = src;
            other.channels.back()[size_t(at)] += 0.01f;
            const ExportVerification v = verifyExport(file, other, o, nullptr, &starts);
            EXPECT_FALSE(v.samplesMatch);
            expectSameVerification(v, verifyExport(file, other, o));
        }

        // Starts off by a byte, naming the next frame, cut short, or of another block size.
        FlacFrameStarts shifted = starts, next = starts, cut = starts, halved = starts;
        // The first offset is kept in this list and in the next one, so the error appears only at
        // a later start and cannot be noticed from the first entry.
        for (size_t k = 1; k < shifted.offsets.size(); ++k) shifted.offsets[k] += 1;
        // Each inner entry takes its successor's offset and so points at a genuine frame, but one
        // block too late; only the frame's own position can reveal it. The last entry stays, so
        // the final two are equal.
        for (size_t k = 1; k + 1 < next.offsets.size(); ++k) next.offsets[k] = starts.offsets[k + 1];
        cut.offsets.resize(cut.offsets.size() / 2);
        halved.blockFrames /= 2;
        // Bad starts must not turn into a failure of a good file, nor hide a changed sample, so
        // each wrong list is tried with both the clean and an altered buffer.
        for (const FlacFrameStarts* wrong : {&shifted, &next, &cut, &halved}) {
            expectSameVerification(verifyExport(file, src, o, nullptr, wrong), plain);
            AudioBuffer other = src;
            other.channels[0][size_t(frames / 3)] += 0.01f;
            expectSameVerification(verifyExport(file, other, o, nullptr, wrong), verifyExport(file, other, o));
        }
    }
}

TEST(ExportVerify, SilenceLengthAndUnreadable) {
    const fs::path dir = makeTempDir("verify-misc");
    AudioBuffer silent;
    silent.allocate(2, 10000, 48000);
    const fs::path f = dir / "silent.wav";
    // Dither is off because its noise would put non-zero samples in the file, and the exact silent
    // peak expected below would not hold.
    ASSERT_TRUE(write(f, silent, opts(WavFormat::Pcm16, false), false));
    ExportVerification v = verifyExport(f, silent, opts(WavFormat::Pcm16, false));
    // The logarithm of zero is minus infinity, so silence is reported as the finite floor of -200
    // dB.
    EXPECT_EQ(v.actualPeakDb, -200.0);
    EXPECT_FALSE(v.audible);
    EXPECT_TRUE(v.peakMatch);
    EXPECT_FALSE(v.passed());  // a silent export is not a verified one
    EXPECT_EQ(v.message, "El archivo esta en silencio. ");

    const AudioBuffer src = stereo(10000, 0.5f);
    const fs::path g = dir / "len.wav";
    ASSERT_TRUE(write(g, src, opts(WavFormat::Pcm24), false));
    AudioBuffer longer = src;
    // The buffer is allocated anew for one more frame and the old samples are copied back in, so
    // the two agree except for the extra frame at the end.
    longer.allocate(2, 10001, 48000);
    for (int c = 0; c < 2; ++c)
        std::copy(src.channels[size_t(c)].begin(), src.channels[size_t(c)].end(),
                  longer.channels[size_t(c)].begin());
    v = verifyExport(g, longer, opts(WavFormat::Pcm24));
    // A lossless file gets no tolerance in length: 10000 frames against 10001 is already a
    // mismatch.
    EXPECT_FALSE(v.framesMatch);
    // rfind with position 0 tests for a prefix, which leaves room for sentences from later checks.
    EXPECT_EQ(v.message.rfind("Duracion distinta. ", 0), 0u) << v.message;

    const fs::path bad = dir / "bad.wav";
    std::string err;
    ASSERT_TRUE(writeFileAtomic(bad, "RIFF not really a wave file", err));
    v = verifyExport(bad, src, opts(WavFormat::Pcm24));
    // Joining the flags with "or" requires every one of them to be false: after a failed open, no
    // check may report a match.
    EXPECT_FALSE(v.readable || v.framesMatch || v.channelsMatch || v.rateMatch || v.audible || v.peakMatch ||
                 v.samplesMatch);
    const std::string lead = "No se pudo volver a abrir: ";
    EXPECT_EQ(v.message.rfind(lead, 0), 0u) << v.message;
    // Something has to follow the fixed lead, so the reason for the failure reaches the user.
    EXPECT_GT(v.message.size(), lead.size());
    EXPECT_EQ(v.actualFrames, 0);
    EXPECT_EQ(v.actualPeakDb, -200.0);
}

TEST(ExportVerify, Mp3DurationWithinOneFrameAndSilence) {
    if (!isMp3Available()) GTEST_SKIP() << "libmp3lame0 missing";
    const fs::path dir = makeTempDir("verify-mp3");
    const AudioBuffer src = stereo(44100 * 2, 0.5f, 44100);
    const fs::path f = dir / "a.mp3";
    std::string err;
    ASSERT_TRUE(writeMp3(f, src, {320, false, 0, "x"}, err)) << err;
    EXPECT_TRUE(verifyMp3Export(f, src).passed())
        << verifyMp3Export(f, src).message << verifyMp3Export(f, src).actualFrames;
    // An MP3 frame of this kind holds 1152 samples, about 26 ms at 44100 Hz. Exactly one frame
    // more or less is the edge of the tolerance and still has to pass.
    for (int64_t delta : {int64_t(1152), int64_t(-1152)}) {
        SCOPED_TRACE(delta);
        AudioBuffer off = src;
        off.frames = src.frames + delta;
        // The channel vectors are resized along with the frame count to keep the buffer
        // consistent. Neither length touches the lone peak at frame 44100.
        for (auto& c : off.channels) c.resize(size_t(off.frames), 0.0f);
        const ExportVerification v = verifyMp3Export(f, off);
        EXPECT_TRUE(v.framesMatch);
        EXPECT_TRUE(v.passed()) << v.message;
    }
    AudioBuffer silent;
    silent.allocate(2, 44100, 44100);
    const fs::path s = dir / "s.mp3";
    ASSERT_TRUE(writeMp3(s, silent, {320, false, 0, ""}, err)) << err;
    const ExportVerification v = verifyMp3Export(s, silent);
    EXPECT_FALSE(v.audible);
    EXPECT_TRUE(v.peakMatch);
    EXPECT_EQ(v.message, "El archivo esta en silencio. ");
    EXPECT_FALSE(v.passed());
}

// The MP3 read-back that decodes the file as the encoder writes it: the whole decode's
// samples to the bit, also when the first frame was read before the encoder wrote its Info
// frame over it; a first frame read otherwise is decoded whole again, a stop is a cancel.
TEST(ExportVerify, Mp3DecodedAsWrittenEqualsTheWholeDecode) {
    if (!isMp3Available()) GTEST_SKIP() << "libmp3lame0 missing";
    const fs::path dir = makeTempDir("verify-mp3-growing");
    // The kinds describe what the reader sees of the first frame or of the stream: the finished
    // bytes, a blank frame where the tag will go, a frame that seems to carry audio, or a read
    // that is stopped halfway.
    enum class Head { AsFinished, Placeholder, AudioInFirstFrame, Stopped };
    struct Case {
        const char* name;
        int channels;
        Mp3Options options;
        Head head;
        PiecesRead expected;
    } cases[] = {
        {"stereo 320", 2, {320, false, 0, "x"}, Head::AsFinished, PiecesRead::Done},
        {"placeholder first frame", 2, {320, false, 0, "x"}, Head::Placeholder, PiecesRead::Done},
        {"mono 128, placeholder", 1, {128, false, 0, ""}, Head::Placeholder, PiecesRead::Done},
        {"vbr, placeholder", 2, {320, true, 2, "v"}, Head::Placeholder, PiecesRead::Done},
        {"audio in the first frame read", 2, {320, false, 0, "x"}, Head::AudioInFirstFrame, PiecesRead::Unsuited},
        {"stopped", 2, {320, false, 0, "x"}, Head::Stopped, PiecesRead::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioBuffer src = stereo(48000 * 3, 0.7f);
        src.channels[0][size_t(src.frames / 2)] = 0.0f;  // no lone peak, which the encoder smooths
        if (c.channels == 1) src.channels.resize(1);
        const fs::path f = dir / "a.mp3";
        std::string err;
        ASSERT_TRUE(writeMp3(f, src, c.options, err)) << err;
        std::ifstream in(f, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The encoder's tag begins right after the first frame's side information.
        const std::string head(bytes.begin(), bytes.begin() + 4096);
        // The tag reads "Info" in constant bit rate files and "Xing" in variable ones, so both are
        // searched for.
        size_t tag = head.find("Info");
        if (tag == std::string::npos) tag = head.find("Xing");
        ASSERT_NE(tag, std::string::npos);
        if (c.head == Head::Placeholder) {
            // Clearing the tag in memory only imitates the frame before it was overwritten; the
            // file on disk stays finished and serves as the reference.
            std::fill(bytes.begin() + std::ptrdiff_t(tag), bytes.begin() + std::ptrdiff_t(tag + 120), 0);
            // Side information takes 17 bytes in mono and 32 in stereo, so one byte before it is
            // the last of the 4 header bytes. The mask 0xCF clears bits 4 and 5 and keeps the
            // others.
            bytes[tag - (c.channels == 1 ? 17 : 32) - 1] &= char(0xCF);  // the stereo mode's extension
        }
        // Three bytes before the tag still lies within the side information, so a non-zero value
        // there makes the frame look like one with audio, and the decoder has to decline.
        if (c.head == Head::AudioInFirstFrame) bytes[tag - 3] = 0x10;
        // The callback stands for a file being written: it returns the bytes copied, fewer near
        // the end, 0 past it and -1 to stop. The stopped case refuses a read that reaches beyond
        // half the file, so decoding has already begun when the stop comes.
        const GrowingFileRead read = [&](uint64_t at, void* dst, size_t size) -> int64_t {
            if (c.head == Head::Stopped && at + size > bytes.size() / 2) return -1;
            const size_t n = at >= bytes.size() ? 0 : std::min(size, bytes.size() - size_t(at));
            std::memcpy(dst, bytes.data() + at, n);
            return int64_t(n);
        };
        std::shared_ptr<AudioBuffer> decoded;
        AudioProbe probe;
        ASSERT_EQ(decodeMp3AsWritten(f, read, decoded, probe, nullptr, src.frames), c.expected);
        // Without a finished decode there is no audio to compare, so the declined and stopped
        // cases end at the returned status.
        if (c.expected != PiecesRead::Done) continue;
        const auto whole = decodeAudioFile(f, 0, err);
        ASSERT_TRUE(whole) << err;
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->frames, whole->frames);
        EXPECT_EQ(decoded->sampleRate, whole->sampleRate);
        ASSERT_EQ(decoded->channels.size(), whole->channels.size());
        for (size_t ch = 0; ch < whole->channels.size(); ++ch) {
            ASSERT_EQ(decoded->channels[ch].size(), whole->channels[ch].size());
            EXPECT_EQ(std::memcmp(decoded->channels[ch].data(), whole->channels[ch].data(),
                                  whole->channels[ch].size() * sizeof(float)),
                      0);
        }
        EXPECT_EQ(probe.channels, size_t(c.channels));
        // This form is handed the audio and probe already decoded, and it must agree with the form
        // that opens the file itself.
        const ExportVerification ours = verifyMp3Export(f, src, *decoded, probe);
        const ExportVerification reference = verifyMp3Export(f, src);
        EXPECT_TRUE(ours.passed()) << ours.message;
        EXPECT_EQ(ours.actualFrames, reference.actualFrames);
        // The two peaks are compared by their bytes, so even a difference in the last bit fails.
        EXPECT_EQ(std::memcmp(&ours.actualPeakDb, &reference.actualPeakDb, sizeof(double)), 0);
        EXPECT_EQ(ours.message, reference.message);
    }
}

}  // namespace
