// The export with its steps side by side against the same steps one after another (render,
// normalise, measure, write, read back, kept here as the reference): the same bytes in
// every format and option, the same report to the last digit; a cancel at each step and a
// failed write leave no ".part" and an earlier file as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "export/export_job.h"
#include "export/flac_writer.h"
#include "export/lame_library.h"
#include "export_song_util.h"
#include "export_test_util.h"
#include "model/model_ops.h"
#include "verification_compare.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

// The export as one step after another, in the order the report is made.
ExportResult oneStepExport(const RenderGraph& graph, const ExportSettings& s) {
    ExportResult r;
    r.path = s.path;
    auto buffer = renderRange(graph, s.startFrame, s.endFrame, nullptr);
    if (!buffer) return r;
    if (s.normalize) normalizePeak(*buffer, s.normalizeDb);
    r.stats = measureLoudness(*buffer);
    const bool written = s.mp3    ? writeMp3(s.path, *buffer, s.mp3Options, r.error)
                         : s.flac ? writeFlac(s.path, *buffer, s.wav, r.error)
                                  : writeWav(s.path, *buffer, s.wav, r.error);
    if (!written) return r;
    r.verification = s.mp3 ? verifyMp3Export(s.path, *buffer) : verifyExport(s.path, *buffer, s.wav);
    r.ok = true;
    return r;
}

void expectSameReport(const ExportResult& a, const ExportResult& b) {
    EXPECT_TRUE(sameBits(a.stats.samplePeakDb, b.stats.samplePeakDb)) << a.stats.samplePeakDb;
    EXPECT_TRUE(sameBits(a.stats.truePeakDb, b.stats.truePeakDb)) << a.stats.truePeakDb;
    EXPECT_TRUE(sameBits(a.stats.rmsDb, b.stats.rmsDb)) << a.stats.rmsDb;
    EXPECT_TRUE(sameBits(a.stats.lufs, b.stats.lufs)) << a.stats.lufs;
    EXPECT_EQ(a.stats.hasNonFinite, b.stats.hasNonFinite);
    EXPECT_EQ(a.stats.silent, b.stats.silent);
    expectSameVerification(a.verification, b.verification);
}

// Every format but the 192 kb/s MP3 (the same encoder path as 320).
const std::vector<ExportFormat> kFormats(std::begin(kExportFormats), std::end(kExportFormats) - 1);

ExportSettings settingsFor(const fs::path& path, const ExportFormat& f, int64_t frames) {
    ExportSettings s;
    s.path = path;
    s.wav.format = f.format;
    s.flac = f.flac;
    s.mp3 = f.mp3;
    s.mp3Options = f.mp3Options;
    s.startFrame = 1000;
    s.endFrame = 1000 + frames;
    return s;
}

bool noPartFiles(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".part") return false;
    return true;
}

// Longer than several render calls and several batches of the FLAC encoder's pool, with a
// limiter's pre-roll on the master and peaks above full scale (so normalisation lowers them).
std::unique_ptr<Song> pipelineSong(int64_t frames) {
    auto song = makeSong(frames + 2000, 48000, 0.7f);
    addBuiltinEffect(song->project.masterInserts, FxKind::Saturation);
    addBuiltinEffect(song->project.masterInserts, FxKind::TpLimiter);
    return song;
}

TEST(ExportPipeline, FilesAndReportsEqualTheOneStepExport) {
    const fs::path dir = makeTempDir("pipe-same");
    const int64_t frames = 48000 * 6 + 777;
    auto song = pipelineSong(frames);
    for (const ExportFormat& f : kFormats) {
        if (f.mp3 && !isMp3Available()) continue;
        for (const bool normalize : {false, true})
            for (const bool dither : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + (normalize ? " normalised" : "") + (dither ? " dithered" : ""));
                ExportSettings s = settingsFor(dir / f.name, f, frames);
                s.normalize = normalize;
                s.normalizeDb = -0.5f;
                s.wav.dither = dither;
                ExportSettings ref = s;
                ref.path = dir / (std::string("ref-") + f.name);
                ExportProgress progress;
                const ExportResult piped = runExport(*build(song->project, song->pool), s, &progress);
                const ExportResult single = oneStepExport(*build(song->project, song->pool), ref);
                ASSERT_TRUE(piped.ok) << piped.error;
                ASSERT_TRUE(single.ok) << single.error;
                EXPECT_TRUE(piped.verification.passed()) << piped.verification.message;
                EXPECT_EQ(slurp(s.path), slurp(ref.path));
                expectSameReport(piped, single);
                EXPECT_EQ(progress.progress.load(), 1.0);
                EXPECT_GT(piped.seconds, 0.0);
                EXPECT_TRUE(noPartFiles(dir));
            }
    }
}

// Cancels once the export's progress reaches `at` (within the render, the write, or the
// read-back).
struct CancelAt {
    ExportProgress& progress;
    double at;
    std::atomic<bool> done{false};
    std::atomic<double> seen{0.0};
    std::thread watcher{[this] {
        while (!done.load()) {
            const double p = progress.progress.load();
            if (p >= at) {
                seen = p;
                progress.cancel = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }};
    ~CancelAt() {
        done = true;
        watcher.join();
    }
};

TEST(ExportPipeline, ACancelAtEachStepLeavesNoFileAndNoPart) {
    const fs::path dir = makeTempDir("pipe-cancel");
    const std::string old = "an earlier export\n";
    struct Step {
        const char* name;
        double at;       // progress at which the cancel is asked
        double before;   // the progress of the step's end: a cancel seen later than this missed it
        bool normalize;  // with peak normalisation (the steps start after the whole render)
    } steps[] = {{"render", 0.05, 0.46, false},         {"write", 0.6, 0.92, false},
                 {"read-back", 0.92, 1.0, false},       {"normalised render", 0.05, 0.46, true},
                 {"normalised write", 0.6, 0.92, true}, {"normalised read-back", 0.92, 1.0, true}};
    for (const ExportFormat& f : {kFormats[1], kFormats[4], kFormats[5]}) {
        if (f.mp3 && !isMp3Available()) continue;
        for (const Step& step : steps) {
            for (const bool earlier : {false, true}) {
                SCOPED_TRACE(std::string(f.name) + " during the " + step.name + (earlier ? " over a file" : ""));
                const fs::path dest = dir / f.name;
                std::error_code ec;
                fs::remove(dest, ec);
                if (earlier) writeFile(dest, old);
                // A longer song each time a cancel comes too late for its step (a busy machine).
                bool landed = false;
                for (int64_t seconds = 20; seconds <= 160 && !landed; seconds *= 2) {
                    auto song = pipelineSong(48000 * seconds);
                    ExportProgress progress;
                    ExportResult r;
                    double seen = 0.0;
                    {
                        CancelAt cancel{progress, step.at};
                        ExportSettings s = settingsFor(dest, f, 48000 * seconds);
                        s.normalize = step.normalize;
                        r = runExport(*build(song->project, song->pool), s, &progress);
                        cancel.done = true;
                        seen = cancel.seen;
                    }
                    if (r.ok || seen >= step.before || seen < step.at) {
                        if (r.ok && !earlier) fs::remove(dest, ec);
                        if (r.ok && earlier) writeFile(dest, old);
                        continue;
                    }
                    landed = true;
                    EXPECT_EQ(r.error, "Exportacion cancelada");
                    EXPECT_EQ(r.seconds, 0.0);
                    EXPECT_FALSE(r.verification.readable);
                    if (earlier)
                        EXPECT_EQ(slurp(dest), old);
                    else
                        EXPECT_FALSE(fs::exists(dest));
                    EXPECT_TRUE(noPartFiles(dir));
                }
                EXPECT_TRUE(landed) << "no cancel reached this step";
            }
        }
    }
}

TEST(ExportPipeline, AFailedWriteLeavesTheEarlierFileAsItWas) {
    const fs::path dir = makeTempDir("pipe-fail");
    const std::string old = "an earlier export that must survive\n";
    const int64_t frames = 48000 * 4;
    auto song = pipelineSong(frames);
    for (const ExportFormat& f : {kFormats[0], kFormats[2], kFormats[4], kFormats[5]}) {
        if (f.mp3 && !isMp3Available()) continue;
        SCOPED_TRACE(f.name);
        // A disk with room for the earlier file but not for the export.
        SmallDisk disk(dir / (std::string("disk-") + f.name), 96 * 1024);
        const fs::path dest = disk.dir() / f.name;
        writeFile(dest, old);
        const SmallDisk::Outcome full = disk.run([&] {
            ExportProgress progress;
            const ExportResult r = runExport(*build(song->project, song->pool), settingsFor(dest, f, frames), &progress);
            return SmallDisk::Outcome{r.ok, r.error};
        });
        EXPECT_FALSE(full.ok);
        EXPECT_FALSE(full.text.empty());
        EXPECT_NE(full.text, "Exportacion cancelada");
        EXPECT_EQ(slurp(dest), old);
        EXPECT_TRUE(noPartFiles(disk.dir()));

        // A folder that became read-only.
        ReadOnlyFolder ro(dir / (std::string("ro-") + f.name));
        const fs::path roDest = ro.dir() / f.name;
        writeFile(roDest, old);
        ro.seal();
        ExportProgress progress;
        const ExportResult r = runExport(*build(song->project, song->pool), settingsFor(roDest, f, frames), &progress);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_DOUBLE_EQ(progress.progress.load(), 0.85);
        EXPECT_FALSE(r.verification.readable);
        // The report still holds the levels of the audio, as the one-step export's does.
        const ExportResult single = oneStepExport(*build(song->project, song->pool), settingsFor(roDest, f, frames));
        EXPECT_FALSE(single.ok);
        EXPECT_EQ(r.error, single.error);
        expectSameReport(r, single);
        EXPECT_GT(r.stats.lufs, -40.0);
        EXPECT_EQ(slurp(roDest), old);
        EXPECT_TRUE(noPartFiles(ro.dir()));
    }
}

}  // namespace
