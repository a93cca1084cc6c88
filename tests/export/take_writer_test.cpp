// The streaming take writer: header figures while and after recording, a take that survives
// the recording process being killed (judged by soxi and sox), reuse, short writes on a full
// disk, and the stop at the WAV size limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

#include "audio/audio_test_files.h"
#include "export/take_writer.h"
#include "export_test_util.h"
#include "support/test_support.h"

// Drives TakeWriter against real files in a temporary folder and judges the result twice: headerOf
// decodes the raw header bytes, while soxi and sox read the take as outside programs would. The
// tests follow a take through open, write and close, then through the ways it can end otherwise: a
// second open, destruction, a killed process, the size limit and a full disk. ramp supplies the
// known samples and expectSameSamples compares them after decoding. A write reports by its return
// value alone, and the message for a failed take comes from close.
extern char** environ;

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

class TakeWriterTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. GTEST_FAIL returns from the function, so with
    // both tools absent just sox is named.
    static void SetUpTestSuite() {
        for (const char* tool : {"sox", "soxi"})
            if (!haveTool(tool)) GTEST_FAIL() << tool << " (package sox) is required by these tests";
    }
    // GoogleTest builds a new fixture object for each test, so each gets its own makeTempDir call
    // and file names may repeat between tests.
    fs::path dir = makeTempDir("take");
};

struct Header {
    uint32_t riff, fmtSize, formatTag, channels, rate, byteRate, blockAlign, bits, fact, data;
    bool tagsOk;
};

// Reads the fixed 58-byte layout of a float take: 12 bytes of RIFF and WAVE, 26 of the fmt chunk
// with its 18-byte body, 12 of the fact chunk and 8 of the data chunk header. A shorter file gives
// all zeros with tagsOk false, so the checks fail instead of reading past the end.
Header headerOf(const fs::path& p) {
    const std::string b = readBytes(p);
    Header h{};
    if (b.size() < 58) return h;
    h.riff = le32(b, 4);
    h.fmtSize = le32(b, 16);
    h.formatTag = le16(b, 20);
    h.channels = le16(b, 22);
    h.rate = le32(b, 24);
    h.byteRate = le32(b, 28);
    h.blockAlign = le16(b, 32);
    h.bits = le16(b, 34);
    h.fact = le32(b, 46);
    h.data = le32(b, 54);
    // Besides the five tags this requires the extension size at 36 to be 0 and the fact chunk's
    // own size at 42 to be 4. If either chunk changed length, the later offsets would no longer
    // hold.
    h.tagsOk = b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WAVE") == 0 &&
               b.compare(12, 4, "fmt ") == 0 && b.compare(38, 4, "fact") == 0 &&
               b.compare(50, 4, "data") == 0 && le16(b, 36) == 0 && le32(b, 42) == 4;
    return h;
}

// sox carries float samples through its own integer form, so they come back within 1e-6.
void expectSameSamples(const std::vector<float>& got, const std::vector<float>& want) {
    // The sizes must agree before the loop, which indexes both vectors by the length of got. A
    // fatal assertion leaves only this helper, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6) << "sample " << i;
}

// Interleaved samples that rise by 0.0001 each, so a lost, repeated or swapped sample shows up as
// a wrong value. For example, ramp(100, 2, -0.5f) holds 200 values from -0.5 to about -0.4801.
std::vector<float> ramp(int64_t frames, int channels, float start = 0.0f) {
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < v.size(); ++i) v[i] = start + static_cast<float>(i) * 1e-4f;
    return v;
}

TEST_F(TakeWriterTest, FreshTakeIsAnEmptyFloatWav) {
    TakeWriter w;
    std::string err;
    const fs::path p = dir / "t.wav";
    ASSERT_TRUE(w.open(p, 2, 44100, err)) << err;
    EXPECT_EQ(fs::file_size(p), 58u);
    const Header h = headerOf(p);
    EXPECT_TRUE(h.tagsOk);
    // The RIFF size leaves out its own tag and size field: 58 - 8 = 50 for a take without samples.
    EXPECT_EQ(h.riff, 50u);
    EXPECT_EQ(h.fmtSize, 18u);
    EXPECT_EQ(h.formatTag, 3u);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.rate, 44100u);
    EXPECT_EQ(h.byteRate, 44100u * 8);
    EXPECT_EQ(h.blockAlign, 8u);
    EXPECT_EQ(h.bits, 32u);
    EXPECT_EQ(h.fact, 0u);
    EXPECT_EQ(h.data, 0u);
    // An open writer accepts zero frames even with a null pointer and leaves the file as it was.
    // The same call after close returns false, so the result depends on the writer being open and
    // not on the empty input.
    EXPECT_TRUE(w.write(nullptr, 0));
    EXPECT_EQ(fs::file_size(p), 58u);
    EXPECT_TRUE(w.close(err));
    EXPECT_FALSE(w.write(nullptr, 0)) << "a closed writer accepts nothing";
    EXPECT_TRUE(w.close(err)) << "closing a closed writer does nothing";
}

TEST_F(TakeWriterTest, HeaderIsRewrittenAfterEachSecondOfAudio) {
    TakeWriter w;
    std::string err;
    const fs::path p = dir / "mono.wav";
    ASSERT_TRUE(w.open(p, 1, 48000, err)) << err;
    const std::vector<float> block = ramp(1000, 1);
    for (int call = 1; call <= 100; ++call) {
        ASSERT_TRUE(w.write(block.data(), 1000));
        SCOPED_TRACE("call " + std::to_string(call));
        // At 48 kHz a second is 48 calls of 1000 frames. Calls 1 to 47 still show the header from
        // open, calls 48 to 95 show 48000 frames and calls 96 to 100 show 96000. A rewrite one
        // call early or late fails here.
        const uint32_t shown = call < 48 ? 0u : (call < 96 ? 48000u : 96000u);
        const Header h = headerOf(p);
        EXPECT_EQ(h.fact, shown);
        EXPECT_EQ(h.data, shown * 4);
        EXPECT_EQ(h.riff, shown * 4 + 50);
        // The samples themselves are on disk as soon as write returns.
        EXPECT_EQ(fs::file_size(p), 58u + static_cast<uint64_t>(call) * 4000u);
    }
    ASSERT_TRUE(w.close(err)) << err;
    // The last rewrite while recording stood at 96000 frames, so the remaining 4000 get into the
    // header through close.
    EXPECT_EQ(headerOf(p).fact, 100000u);
    EXPECT_EQ(soxi(p, "s"), "100000");
}

TEST_F(TakeWriterTest, ClosedStereoTakeMatchesItsSamples) {
    TakeWriter w;
    std::string err;
    const fs::path p = dir / "stereo.wav";
    ASSERT_TRUE(w.open(p, 2, 48000, err)) << err;
    const std::vector<float> samples = ramp(100, 2, -0.5f);
    ASSERT_TRUE(w.write(samples.data(), 60));
    // The second block starts at float 120, which is 60 frames of 2 channels. The pointer counts
    // samples while the length counts frames.
    ASSERT_TRUE(w.write(samples.data() + 120, 40));
    ASSERT_TRUE(w.close(err)) << err;
    const Header h = headerOf(p);
    // 100 frames of 2 channels at 4 bytes give 800 data bytes, hence 850 in the RIFF size and 858
    // for the whole file.
    EXPECT_EQ(h.data, 800u);
    EXPECT_EQ(h.riff, 850u);
    EXPECT_EQ(h.fact, 100u);
    EXPECT_EQ(fs::file_size(p), 858u);
    EXPECT_EQ(soxi(p, "c"), "2");
    EXPECT_EQ(soxi(p, "r"), "48000");
    EXPECT_EQ(soxi(p, "s"), "100");
    EXPECT_EQ(soxi(p, "e"), "Floating Point PCM");
    expectSameSamples(soxSamplesFloat(p, dir), samples);
    const std::string bytes = readBytes(p);
    EXPECT_EQ(std::memcmp(bytes.data() + 58, samples.data(), 800), 0) << "the samples are stored unchanged";
}

TEST_F(TakeWriterTest, OpeningAnotherTakeFinishesTheFirst) {
    TakeWriter w;
    std::string err;
    const std::vector<float> samples = ramp(300, 1);
    ASSERT_TRUE(w.open(dir / "first.wav", 1, 44100, err));
    ASSERT_TRUE(w.write(samples.data(), 300));
    // Nothing closes the first take. Its 300 frames are far less than a second at 44100 Hz, so the
    // periodic rewrite has not run and the count checked next has to come from this second open.
    ASSERT_TRUE(w.open(dir / "second.wav", 2, 48000, err));
    EXPECT_EQ(headerOf(dir / "first.wav").fact, 300u);
    EXPECT_EQ(soxi(dir / "first.wav", "s"), "300");
    expectSameSamples(soxSamplesFloat(dir / "first.wav", dir), samples);
    EXPECT_EQ(fs::file_size(dir / "second.wav"), 58u);
    EXPECT_EQ(w.path(), dir / "second.wav");
}

TEST_F(TakeWriterTest, DestroyingAnOpenWriterLeavesACompleteFile) {
    const std::vector<float> samples = ramp(1234, 2);
    {
        // The inner scope ends the writer's life before the file is read, and there is no close
        // call, so the destructor has to finish the header.
        TakeWriter w;
        std::string err;
        ASSERT_TRUE(w.open(dir / "left.wav", 2, 48000, err));
        ASSERT_TRUE(w.write(samples.data(), 1234));
    }
    EXPECT_EQ(soxi(dir / "left.wav", "s"), "1234");
    expectSameSamples(soxSamplesFloat(dir / "left.wav", dir), samples);
}

TEST_F(TakeWriterTest, TakeOfAKilledRecorderIsReadableUpToTheLastSecond) {
    const fs::path p = dir / "killed.wav";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the write end of the pipe, which is how its frame counts
    // arrive here. The child also drops the read end.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // posix_spawn takes an array of char*, so the two arguments are held in mutable strings that
    // outlive the call.
    std::string child = TAVRO_TAKE_CHILD, path = p.string();
    char* argv[] = {child.data(), path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, child.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its own write end. While it stayed open, read would block after the
    // child's death instead of returning 0, and the check for an early stop could not fire.
    close(fds[1]);
    // Let it record a little over three seconds and a half, then kill it mid-stream.
    long long reported = 0;
    std::string pending;
    char buf[256];
    while (reported < 170000) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << "the recorder stopped early";
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may bring several lines or end in the middle of one. Each complete line updates
        // the count, and an unfinished tail stays in pending for the next read.
        while ((nl = pending.find('\n')) != std::string::npos) {
            reported = std::stoll(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    // Waiting for the child ensures that it has ended and writes no more before the file is
    // examined. The status then has to show death by signal, not an exit of its own.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string length = soxi(p, "s");
    ASSERT_FALSE(length.empty()) << "soxi cannot read the take";
    const long long frames = std::stoll(length);
    // The header may lag by up to a second, and the child may go on a little between its last
    // count read here and the kill. With 170000 reported and no further progress, the last rewrite
    // was at 144000 frames, inside the range 122000 to 171000.
    EXPECT_GE(frames, reported - 48000);
    EXPECT_LE(frames, reported + 1000);
    // sox reads every frame the header promises, and they are the recorded ones.
    const std::vector<float> got = soxSamplesFloat(p, dir);
    ASSERT_EQ(static_cast<long long>(got.size()), frames * 2);
    // The wave repeats every 109 frames and a stride of 997 moves the phase on by 16, which shares
    // no factor with 109. At least 122000 frames give more than 109 checks, so every phase of the
    // wave is visited. The formula must stay equal to the child's.
    for (long long f = 0; f < frames; f += 997) {
        const double phase = static_cast<double>(f % 109) / 109.0;
        const float v = static_cast<float>(0.5 * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase));
        ASSERT_NEAR(got[static_cast<size_t>(2 * f)], v, 1e-6) << "frame " << f;
        ASSERT_NEAR(got[static_cast<size_t>(2 * f + 1)], -v, 1e-6) << "frame " << f;
    }
}

TEST_F(TakeWriterTest, StopsAtTheSizeLimitWithAValidFile) {
    // A writer with a small data limit behaves as one at 4294967231 bytes would: it keeps the
    // whole frames that fit, refuses the rest, and its header matches every byte it wrote.
    struct Case {
        int channels;
        uint64_t limit;
        int64_t fits;
    };
    // A stereo frame takes 8 bytes and a mono frame 4. 1000 / 8 is exactly 125, 1007 / 8 leaves 7
    // bytes that hold no whole frame, and 1003 / 4 gives 250 with 3 left over.
    const Case cases[] = {{2, 1000, 125}, {2, 1007, 125}, {1, 1003, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, limit " + std::to_string(c.limit));
        const fs::path p = dir / ("limit" + std::to_string(c.limit) + ".wav");
        TakeWriter w(c.limit);
        std::string err;
        ASSERT_TRUE(w.open(p, c.channels, 48000, err));
        const std::vector<float> samples = ramp(400, c.channels);
        ASSERT_TRUE(w.write(samples.data(), 100));
        // A false result does not mean that nothing was stored. After the first 100 frames, the
        // stereo cases keep 25 of these 300 and the mono case 150, as the frame count below
        // confirms.
        EXPECT_FALSE(w.write(samples.data() + 100 * c.channels, 300));
        EXPECT_EQ(w.frames(), c.fits);
        EXPECT_FALSE(w.write(samples.data(), 1)) << "a full take accepts nothing more";
        // close reports the limit as a failure although the file is complete and readable, so a
        // caller learns here why the take was cut short.
        EXPECT_FALSE(w.close(err));
        EXPECT_EQ(err, "La toma supera el limite de 4 GB del formato WAV");
        const uint64_t dataBytes = static_cast<uint64_t>(c.fits * c.channels * 4);
        EXPECT_EQ(fs::file_size(p), 58 + dataBytes);
        const Header h = headerOf(p);
        EXPECT_EQ(h.data, dataBytes);
        EXPECT_EQ(h.riff, dataBytes + 50);
        EXPECT_EQ(h.fact, static_cast<uint32_t>(c.fits));
        const std::vector<float> got = soxSamplesFloat(p, dir);
        // The second write continued the ramp where the first stopped, so the kept samples are its
        // first fits * channels values.
        expectSameSamples(got, std::vector<float>(samples.begin(), samples.begin() + c.fits * c.channels));
    }
    // The default is the format's own limit.
    EXPECT_EQ(kWavMaxDataBytes, 0xFFFFFFBFull);
}

TEST_F(TakeWriterTest, FailuresGiveTheirMessagesAndKeepThePartialTake) {
    TakeWriter w;
    std::string err;
    EXPECT_FALSE(w.open(dir / "no" / "such" / "folder.wav", 2, 48000, err));
    EXPECT_EQ(err, "No se pudo crear el archivo de la toma");
    EXPECT_FALSE(w.isOpen());
    {
        ReadOnlyFolder ro(dir / "ro");
        ro.seal();
        // Clearing the text makes sure that the message checked next comes from this open, since
        // the previous failure left the same words.
        err.clear();
        EXPECT_FALSE(w.open(ro.dir() / "take.wav", 2, 48000, err));
        EXPECT_EQ(err, "No se pudo crear el archivo de la toma");
    }

    // A disk with room for a header and a few blocks: a later block comes up short.
    SmallDisk disk(dir / "small", 64 * 1024);
    const fs::path p = disk.dir() / "take.wav";
    const std::vector<float> block = ramp(1000, 2);
    const SmallDisk::Outcome o = disk.run([&] {
        TakeWriter take;
        std::string e;
        if (!take.open(p, 2, 48000, e)) return SmallDisk::Outcome{false, "open: " + e};
        int accepted = 0;
        while (accepted < 100 && take.write(block.data(), 1000)) ++accepted;
        // After a block has come up short, the writer must also refuse the next one, and close
        // must report the failure.
        const bool later = take.write(block.data(), 1000);
        const bool closed = take.close(e);
        // The outcome carries a single text, so the count and the error message travel joined by a
        // bar and are split again below.
        return SmallDisk::Outcome{accepted < 100 && !later && !closed, std::to_string(accepted) + "|" + e};
    });
    EXPECT_TRUE(o.ok) << o.text;
    const size_t bar = o.text.find('|');
    ASSERT_NE(bar, std::string::npos) << o.text;
    EXPECT_EQ(o.text.substr(bar + 1), "Error de escritura en la toma (disco lleno o sin permiso)");
    const int accepted = std::stoi(o.text.substr(0, bar));
    EXPECT_GT(accepted, 0);
    ASSERT_TRUE(fs::exists(p)) << "the partial take was removed";
    // This is a lower bound because part of the refused block may have reached the file as well.
    EXPECT_GE(fs::file_size(p), 58u + static_cast<uint64_t>(accepted) * 8000u);

    // A disk with no room at all: the header of a new take cannot be written (on a tmpfs,
    // filled first; a file size limit cannot model a full disk for a new file).
    SmallDisk full(dir / "full", 16 * 1024);
    if (full.isTmpfs()) {
        writeBytes(full.dir() / "filler", std::string(16 * 1024, 'x'));
        TakeWriter take;
        std::string e;
        EXPECT_FALSE(take.open(full.dir() / "t.wav", 2, 48000, e));
        EXPECT_EQ(e, "No se pudo escribir la cabecera de la toma");
        // A failed header leaves the writer open, unlike a file that could not be created, so the
        // caller still has to close it.
        EXPECT_TRUE(take.isOpen()) << "the file stays open until close";
        EXPECT_FALSE(take.close(e));
    }
}

}  // namespace
