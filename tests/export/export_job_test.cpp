// The export of one file through a real render graph: refusals and cancellation that touch
// no file, peak normalisation judged by sox, the format choice, exact ranges, and the
// loudness of every written format judged by libebur128 after the reference decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "export/export_job.h"
#include "export/lame_library.h"
#include "export_song_util.h"
#include "model/model_ops.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

ExportSettings settingsFor(const fs::path& path, WavFormat f, int64_t start, int64_t end) {
    ExportSettings s;
    s.path = path;
    s.wav.format = f;
    s.wav.dither = true;
    s.wav.seed = 24301;
    s.startFrame = start;
    s.endFrame = end;
    return s;
}

double soxStatMaximum(const fs::path& file) {
    std::string out;
    runCommand({"sox", file.string(), "-n", "stat"}, &out);
    const auto p = out.find("Maximum amplitude:");
    EXPECT_NE(p, std::string::npos) << out;
    return p == std::string::npos ? -1.0 : std::atof(out.c_str() + p + 18);
}

TEST(ExportJob, EmptyRangeAndCancelTouchNoFile) {
    const fs::path dir = makeTempDir("job-refuse");
    auto song = makeSong(48000);
    auto g = build(song->project, song->pool);
    for (auto [a, b] : {std::pair<int64_t, int64_t>{100, 100}, {500, 100}}) {
        SCOPED_TRACE(a);
        ExportProgress progress;
        progress.progress = 0.3;
        const ExportResult r = runExport(*g, settingsFor(dir / "e.wav", WavFormat::Pcm24, a, b), &progress);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "El rango de exportacion esta vacio");
        EXPECT_EQ(r.seconds, 0.0);
        EXPECT_DOUBLE_EQ(progress.progress.load(), 0.3);
        EXPECT_FALSE(r.verification.readable);
        EXPECT_EQ(r.stats.lufs, -200.0);
        EXPECT_EQ(r.path, dir / "e.wav");
    }
    // Cancelled: the file that was there stays as it was, no part file.
    std::string err;
    ASSERT_TRUE(writeFileAtomic(dir / "c.wav", "old", err));
    ExportProgress progress;
    progress.cancel = true;
    const ExportResult r = runExport(*g, settingsFor(dir / "c.wav", WavFormat::Pcm24, 0, 48000), &progress);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Exportacion cancelada");
    EXPECT_EQ(r.seconds, 0.0);
    std::string kept;
    ASSERT_TRUE(readFile(dir / "c.wav", kept, err));
    EXPECT_EQ(kept, "old");
    EXPECT_FALSE(fs::exists(dir / "c.wav.part"));
    EXPECT_FALSE(fs::exists(dir / "e.wav"));
}

TEST(ExportJob, NormalisationAndStats) {
    const fs::path dir = makeTempDir("job-norm");
    MediaPool pool;
    Project p;
    // A mono 0.5 peak clip on a centred track: constant-power pan puts 0.5 x cos(pi/4) on
    // each side, so the peak of the mix is measured from the render, not assumed.
    auto m = addMedia(pool, "m", {sine(48000, 440.0, 48000.0, 0.5f)});
    Track* t = p.addTrack("t", TrackRole::Other);
    p.addMediaClip(t->id, *m, 0);
    auto g = build(p, pool);
    auto plain = renderRange(*g, 0, 48000, nullptr);
    const float before = plain->peak();
    ASSERT_GT(before, 0.1f);

    ExportSettings s = settingsFor(dir / "n.wav", WavFormat::Float32, 0, 48000);
    s.normalize = true;
    s.normalizeDb = -1.0f;
    const ExportResult r = runExport(*build(p, pool), s, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(soxStatMaximum(s.path), 0.891, 0.001);
    EXPECT_NEAR(r.stats.samplePeakDb, -1.0, 0.01);  // measured after normalisation
    EXPECT_TRUE(r.verification.passed()) << r.verification.message;

    // A buffer that peaks at 0.5 is multiplied by about 1.7825.
    AudioBuffer half;
    half.allocate(2, 4, 48000);
    half.channels[0] = {0.5f, -0.25f, 0.1f, 0.0f};
    normalizePeak(half, -1.0f);
    EXPECT_NEAR(half.channels[0][0], 0.5 * 1.7825, 1e-3);
    EXPECT_NEAR(half.channels[0][1], -0.25 * 1.7825, 1e-3);

    // Silence stays silence.
    Project empty;
    ExportSettings z = settingsFor(dir / "z.wav", WavFormat::Float32, 0, 4800);
    z.normalize = true;
    const ExportResult rz = runExport(*build(empty, pool), z, nullptr);
    ASSERT_TRUE(rz.ok) << rz.error;
    EXPECT_EQ(soxStatMaximum(z.path), 0.0);
    EXPECT_TRUE(rz.stats.silent);
    EXPECT_FALSE(rz.verification.audible);
    EXPECT_FALSE(rz.verification.passed());
}

TEST(ExportJob, Mp3WinsOverFlacAndWriterFailuresReport) {
    if (!isMp3Available()) GTEST_SKIP() << "libmp3lame0 missing";
    const fs::path dir = makeTempDir("job-fmt");
    auto song = makeSong(48000);
    ExportSettings s = settingsFor(dir / "x.out", WavFormat::Pcm24, 0, 48000);
    s.flac = true;
    s.mp3 = true;
    ExportProgress progress;
    const ExportResult r = runExport(*build(song->project, song->pool), s, &progress);
    ASSERT_TRUE(r.ok) << r.error;
    std::string bytes, err;
    ASSERT_TRUE(readFile(s.path, bytes, err));
    EXPECT_EQ(bytes.substr(0, 3), "ID3");
    EXPECT_DOUBLE_EQ(progress.progress.load(), 1.0);
    EXPECT_TRUE(r.verification.passed()) << r.verification.message;
    EXPECT_GT(r.seconds, 0.0);

    ExportSettings bad = settingsFor(dir / "missing" / "x.wav", WavFormat::Pcm24, 0, 48000);
    ExportProgress p2;
    const ExportResult rb = runExport(*build(song->project, song->pool), bad, &p2);
    EXPECT_FALSE(rb.ok);
    EXPECT_EQ(rb.error, "No se puede crear el archivo de destino");
    EXPECT_DOUBLE_EQ(p2.progress.load(), 0.85);
    EXPECT_FALSE(rb.verification.readable);
    EXPECT_EQ(rb.seconds, 0.0);
}

// A range [a, b) holds exactly the b - a frames of a whole export at the same positions,
// also when a true-peak limiter (with its look-ahead latency) sits on the master.
TEST(ExportJob, RangeEqualsTheSameFramesOfAWholeExport) {
    for (bool limiter : {false, true}) {
        SCOPED_TRACE(limiter ? "with limiter" : "plain");
        const fs::path dir = makeTempDir("job-range");
        auto song = makeSong(60000, 48000, 0.2f);
        if (limiter) addBuiltinEffect(song->project.masterInserts, FxKind::TpLimiter);
        auto gWhole = build(song->project, song->pool);
        if (limiter) {
            EXPECT_GT(gWhole->preRollFrames, 0);
        }
        const ExportResult whole =
            runExport(*gWhole, settingsFor(dir / "whole.wav", WavFormat::Float32, 0, 60000), nullptr);
        ASSERT_TRUE(whole.ok) << whole.error;
        const int64_t a = 12345, b = 40000;
        const ExportResult part = runExport(*build(song->project, song->pool),
                                            settingsFor(dir / "part.wav", WavFormat::Float32, a, b), nullptr);
        ASSERT_TRUE(part.ok) << part.error;
        const Interleaved w = soxFloats(dir / "whole.wav"), pr = soxFloats(dir / "part.wav");
        ASSERT_EQ(pr.frames(), b - a);
        size_t differ = 0;
        for (size_t i = 0; i < pr.samples.size(); ++i)
            if (pr.samples[i] != w.samples[size_t(a) * 2 + i]) ++differ;
        EXPECT_EQ(differ, 0u);
    }
}

// Each written format, decoded by the reference decoders, has the integrated loudness of
// the offline render within 0.1 LU (libebur128 on both sides).
TEST(ExportJob, LoudnessOfEveryFormatMatchesTheRender) {
    for (const char* t : {"flac", "lame", "sox", "soxi"})
        if (!haveTool(t)) GTEST_SKIP() << t << " missing";
    const fs::path dir = makeTempDir("job-loud");
    auto song = makeSong(48000 * 4, 48000, 0.25f);
    auto render = renderRange(*build(song->project, song->pool), 0, 48000 * 4, nullptr);
    const double reference = ebur128Lufs(interleave(*render));
    ASSERT_GT(reference, -40.0);
    for (const ExportFormat& c : kExportFormats) {
        SCOPED_TRACE(c.name);
        if (c.mp3 && !isMp3Available()) continue;
        ExportSettings s = settingsFor(dir / c.name, c.format, 0, 48000 * 4);
        s.flac = c.flac;
        s.mp3 = c.mp3;
        s.mp3Options = c.mp3Options;
        const ExportResult r = runExport(*build(song->project, song->pool), s, nullptr);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.verification.passed()) << r.verification.message;
        EXPECT_NEAR(r.stats.lufs, reference, 0.1);
        fs::path decoded = s.path;
        std::string out;
        if (c.flac) {
            decoded += ".dec.wav";
            ASSERT_EQ(runCommand({"flac", "-d", "-s", "-f", "-o", decoded.string(), s.path.string()}, &out),
                      0)
                << out;
        } else if (c.mp3) {
            decoded += ".dec.wav";
            ASSERT_EQ(runCommand({"lame", "--quiet", "--decode", s.path.string(), decoded.string()}, &out), 0)
                << out;
        }
        const double lufs = ebur128Lufs(soxFloats(decoded));
        if (c.mp3 && !c.mp3Options.vbr && c.mp3Options.bitrateKbps == 192) {
            // LAME itself lowers the level by about 0.27 dB at 192 kb/s (the same on a plain
            // sine encoded by the lame program), so this row is judged against lame's own
            // encoding of the 24-bit export of the same render.
            const fs::path ref = dir / "ref192.mp3", refWav = dir / "ref192.wav";
            ASSERT_EQ(runCommand({"lame", "--quiet", "-q", "2", "-b", "192", (dir / "w24.wav").string(),
                                  ref.string()},
                                 &out),
                      0)
                << out;
            ASSERT_EQ(runCommand({"lame", "--quiet", "--decode", ref.string(), refWav.string()}, &out), 0)
                << out;
            EXPECT_NEAR(lufs, ebur128Lufs(soxFloats(refWav)), 0.1);
            EXPECT_NEAR(lufs, reference, 0.35);
        } else {
            EXPECT_NEAR(lufs, reference, 0.1);
        }
    }
}

}  // namespace
