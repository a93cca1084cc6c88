// How the WAV and FLAC writers fail: a full disk, a read-only or missing folder and a
// failed final move give their messages, leave an existing destination byte for byte as it
// was and leave no ".part" behind; a successful write goes through "<dest>.part" and only
// the final move touches the destination.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audio_test_files.h"
#include "export/flac_encoder.h"
#include "export/flac_writer.h"
#include "export/wav_writer.h"
#include "export_test_util.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

struct Writer {
    const char* name;
    const char* extension;
    bool (*write)(const fs::path&, const AudioBuffer&, const WavOptions&, std::string&);
    WavFormat format;
    WavOptions options() const {
        WavOptions o;
        o.format = format;
        return o;
    }
};

// writeFlac at its default thread count.
bool writeFlacFile(const fs::path& p, const AudioBuffer& b, const WavOptions& o, std::string& err) {
    return writeFlac(p, b, o, err);
}

const Writer kWriters[] = {
    {"wav 16", ".wav", &writeWav, WavFormat::Pcm16},
    {"wav float", ".wav", &writeWav, WavFormat::Float32},
    {"flac 24", ".flac", &writeFlacFile, WavFormat::Pcm24},
};

const std::string kOldContent = "an earlier export that must survive\n";

bool noPartFiles(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") return false;
    return true;
}

class WriteFailureTest : public ::testing::Test {
protected:
    fs::path dir = makeTempDir("writefail");
    // Noise does not compress, so the FLAC file is about as large as the WAV.
    AudioBuffer big = makeTestBuffer(2, 200000, 44100, 0.1, 100, 0.8, 4);
    AudioBuffer small = makeTestBuffer(2, 3000, 44100, 0.5, 100, 0.1, 4);
};

TEST_F(WriteFailureTest, FullDiskKeepsTheOldFileAndRemovesThePart) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        SmallDisk disk(dir / (std::string("disk-") + w.extension + w.name), 256 * 1024);
        const fs::path dest = disk.dir() / (std::string("song") + w.extension);
        writeBytes(dest, kOldContent);
        const WavOptions options = w.options();
        const SmallDisk::Outcome o = disk.run([&] {
            std::string err;
            const bool ok = w.write(dest, big, options, err);
            return SmallDisk::Outcome{ok, err};
        });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.text, "Error al escribir el audio (disco lleno o sin permisos)");
        EXPECT_EQ(readBytes(dest), kOldContent);
        EXPECT_TRUE(noPartFiles(disk.dir()));
        // A file that fits goes through on the same disk.
        const SmallDisk::Outcome fits = disk.run([&] {
            std::string err;
            const bool ok = w.write(dest, small, options, err);
            return SmallDisk::Outcome{ok, err};
        });
        EXPECT_TRUE(fits.ok) << fits.text;
        EXPECT_NE(readBytes(dest), kOldContent);
        EXPECT_TRUE(noPartFiles(disk.dir()));
    }
}

TEST_F(WriteFailureTest, ReadOnlyAndMissingFoldersCannotBeWritten) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const WavOptions options = w.options();
        ReadOnlyFolder ro(dir / (std::string("ro-") + w.name));
        const fs::path dest = ro.dir() / (std::string("song") + w.extension);
        writeBytes(dest, kOldContent);
        ro.seal();
        std::string err;
        EXPECT_FALSE(w.write(dest, small, options, err));
        EXPECT_EQ(err, "No se puede crear el archivo de destino");
        EXPECT_EQ(readBytes(dest), kOldContent);
        EXPECT_TRUE(noPartFiles(ro.dir()));

        err.clear();
        const fs::path missing = dir / "missing" / (std::string("song") + w.extension);
        EXPECT_FALSE(w.write(missing, small, options, err));
        EXPECT_EQ(err, "No se puede crear el archivo de destino");
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
}

TEST_F(WriteFailureTest, FailedMoveKeepsTheDestinationAndRemovesThePart) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const WavOptions options = w.options();
        // A folder that is not empty cannot be replaced by a file.
        const fs::path dest = dir / (std::string("occupied-") + w.name + w.extension);
        fs::create_directories(dest / "inside");
        std::string err;
        EXPECT_FALSE(w.write(dest, small, options, err));
        EXPECT_EQ(err, "No se pudo reemplazar el archivo (codigo 21)");  // EISDIR
        EXPECT_TRUE(fs::is_directory(dest / "inside"));
        EXPECT_TRUE(noPartFiles(dir));
    }
}

// The writer as one step of an export, its part file left in place.
bool writeAsStep(const Writer& w, const fs::path& p, const AudioBuffer& b, const WavOptions& o, std::string& err,
                 const WriteSteps& steps) {
    return std::string(w.extension) == ".flac" ? writeFlac(p, b, o, err, 0, &steps) : writeWav(p, b, o, err, steps);
}

// `complete` comes once, with the part file already holding every byte it keeps (and a FLAC
// file's frame starts told), so a read-back started there reads the finished file; a write
// that fails on a full disk never calls it.
TEST_F(WriteFailureTest, TheCompleteStreamIsToldOnceWithTheFinishedBytes) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const WavOptions options = w.options();
        const fs::path dest = dir / (std::string("complete-") + w.name + w.extension);
        const fs::path part = partPathFor(dest);
        std::vector<uint64_t> offsets;
        std::string seen;
        size_t offsetsSeen = 0;
        int calls = 0;
        WriteSteps steps;
        steps.leavePart = true;
        if (std::string(w.extension) == ".flac") steps.frameOffsets = &offsets;
        steps.complete = [&] {
            ++calls;
            seen = readBytes(part);
            offsetsSeen = offsets.size();
        };
        std::string err;
        ASSERT_TRUE(writeAsStep(w, dest, big, options, err, steps)) << err;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen, readBytes(part));
        EXPECT_EQ(offsetsSeen, offsets.size());
        if (steps.frameOffsets) {
            EXPECT_EQ(offsets.size(), (size_t(big.frames) + kFlacBlockFrames - 1) / kFlacBlockFrames);
        }

        SmallDisk disk(dir / (std::string("complete-disk-") + w.name), 256 * 1024);
        const SmallDisk::Outcome full = disk.run([&] {
            int fullCalls = 0;
            WriteSteps onDisk = steps;
            onDisk.complete = [&] { ++fullCalls; };
            std::string error;
            const bool ok = writeAsStep(w, disk.dir() / (std::string("song") + w.extension), big, options, error, onDisk);
            return SmallDisk::Outcome{ok, std::to_string(fullCalls)};
        });
        EXPECT_FALSE(full.ok);
        EXPECT_EQ(full.text, "0");
        EXPECT_TRUE(noPartFiles(disk.dir()));
    }
}

TEST_F(WriteFailureTest, WritesGoThroughThePartFileAndOnlyTheMoveTouchesTheDestination) {
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        const WavOptions options = w.options();
        const fs::path folder = dir / (std::string("watch-") + w.name);
        fs::create_directories(folder);
        const std::string name = std::string("song") + w.extension;
        writeBytes(folder / name, kOldContent);
        FolderWatch watch(folder);
        std::string err;
        ASSERT_TRUE(w.write(folder / name, big, options, err)) << err;
        const std::vector<std::string> events = watch.events();
        std::string all;
        for (const auto& e : events) all += e + "; ";
        SCOPED_TRACE(all);
        auto at = [&](const std::string& e) {
            return std::find(events.begin(), events.end(), e) - events.begin();
        };
        const auto created = at("create " + name + ".part");
        const auto closed = at("close_write " + name + ".part");
        const auto movedFrom = at("moved_from " + name + ".part");
        const auto movedTo = at("moved_to " + name);
        ASSERT_LT(movedTo, static_cast<long>(events.size()));
        EXPECT_LT(created, closed);
        EXPECT_LT(closed, movedFrom);
        EXPECT_EQ(movedFrom + 1, movedTo);
        // Before the move nothing opened or created the destination itself.
        for (long i = 0; i < movedTo; ++i)
            EXPECT_EQ(events[static_cast<size_t>(i)].find(name + " "), std::string::npos);
        for (long i = 0; i < movedTo; ++i) EXPECT_NE(events[static_cast<size_t>(i)], "open " + name);
        EXPECT_TRUE(noPartFiles(folder));
        EXPECT_NE(readBytes(folder / name), kOldContent);
    }
}

}  // namespace
