// The export launch's plan and run: ranges, folders and file names (stems, duplicates),
// stems that ignore solo, the whole-project tail, cancellation that stops later files, and
// the run's verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "export/export_plan.h"
#include "export_song_util.h"
#include "model/model_ops.h"

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::test;

namespace {

// The name goes through a bounded copy into the fixed array in ExportChoices, so a long one is cut
// and still ends in a null. Left empty, as most format tests leave it, it makes planExport name
// the file after the project.
ExportChoices choicesWith(int format, const char* name = "", bool stems = false) {
    ExportChoices c;
    c.format = format;
    c.stems = stems;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    return c;
}

// Keeps the plan's order, so comparing the result checks the order of the files as well as their
// names.
std::vector<std::string> fileNames(const ExportPlan& plan) {
    std::vector<std::string> out;
    for (const auto& i : plan.items) out.push_back(i.path.filename().string());
    return out;
}

TEST(ExportPlan, StemsNamesAndSolo) {
    auto song = makeSong(24000);
    song->project.addTrack("Idea", TrackRole::Other);  // no clips: no file
    song->project.tracks[0].solo = true;               // a solo does not silence the stems
    const fs::path dir = makeTempDir("plan-stems");
    MeterSlotMap slots;
    ExportPlan plan;
    std::string err;
    ASSERT_TRUE(
        planExport(song->project, song->pool, slots, choicesWith(3, "Tema", true), "", dir, plan, err));
    // Files follow track order. The solo on Voz leaves Beat in the list, and Idea, which has no
    // clips, adds no item.
    EXPECT_EQ(fileNames(plan), (std::vector<std::string>{"Tema - Voz.flac", "Tema - Beat.flac"}));
    EXPECT_TRUE(plan.settings.flac);
    EXPECT_EQ(plan.settings.wav.format, WavFormat::Pcm16);

    ExportProgress progress;
    const auto results = runExportPlan(plan, progress, nullptr, nullptr);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        SCOPED_TRACE(r.path.string());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(fs::exists(r.path));
        EXPECT_TRUE(r.verification.passed()) << r.verification.message;
        // The song's material has an amplitude of 0.3, about -10.5 dB, so a floor of -20 dB proves
        // there is sound without fixing the exact mixer gain.
        EXPECT_GT(r.stats.samplePeakDb, -20.0);
    }
    EXPECT_TRUE(exportRunVerified(results));
    EXPECT_DOUBLE_EQ(progress.progress.load(), 1.0);

    // Each stem holds its own track only: the Voz stem is the Voz track rendered alone.
    Project alone = song->project;
    // The copied project still carries the solo, so it is cleared here and Beat is muted instead.
    // Idea has no clips and adds nothing, which leaves Voz as the only source.
    alone.tracks[0].solo = false;
    alone.tracks[1].mute = true;
    // Both graphs are rendered in memory over the same range, so the 16-bit rounding of the FLAC
    // file plays no part and the samples can be compared for exact equality.
    auto expected = renderRange(*build(alone, song->pool), 0, plan.settings.endFrame, nullptr);
    auto stem = renderRange(*plan.items[0].graph, 0, plan.settings.endFrame, nullptr);
    EXPECT_EQ(stem->channels, expected->channels);
}

TEST(ExportPlan, SameNamedTracksGetNumberedStems) {
    auto song = makeSong(4800);
    Track* t = song->project.addTrack("Voz", TrackRole::Harmonies);
    // The added tracks need a clip, because a track without one gets no stem and the name clash
    // would never arise.
    song->project.addMediaClip(t->id, *song->pool["voz"], 0);
    Track* u = song->project.addTrack("Voz", TrackRole::Adlibs);
    song->project.addMediaClip(u->id, *song->pool["voz"], 0);
    MeterSlotMap slots;
    ExportPlan plan;
    std::string err;
    ASSERT_TRUE(
        planExport(song->project, song->pool, slots, choicesWith(1, "Tema", true), "", "/x", plan, err));
    // The first Voz keeps the plain name and later ones count from 2 in track order. Beat sits
    // between them and does not disturb the count. No file is rendered in this test, so "/x"
    // serves only as a path prefix.
    EXPECT_EQ(fileNames(plan), (std::vector<std::string>{"Tema - Voz.wav", "Tema - Beat.wav",
                                                         "Tema - Voz (2).wav", "Tema - Voz (3).wav"}));
}

TEST(ExportPlan, FoldersNamesAndFormats) {
    // The first argument is the project's own folder, empty here, in which case Exports goes under
    // the general projects folder. When it is given, the second argument has no effect on the
    // result.
    EXPECT_EQ(exportFolder("", "/home/u/Proyectos"), fs::path("/home/u/Proyectos/Exports"));
    EXPECT_EQ(exportFolder("/home/u/Proyectos/Tema", "/home/u/Proyectos"),
              fs::path("/home/u/Proyectos/Tema/Exports"));

    auto song = makeSong(4800);
    song->project.name = "Mi cancion";
    MeterSlotMap slots;
    ExportPlan plan;
    std::string err;
    const fs::path folder = exportFolder("", "/home/u/Proyectos");
    ASSERT_TRUE(planExport(song->project, song->pool, slots, choicesWith(1), "", folder, plan, err));
    // Without stems the whole mix is a single item, and its name has no track suffix.
    EXPECT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].path, fs::path("/home/u/Proyectos/Exports/Mi cancion.wav"));

    // One row per format number, holding what exportSettingsFor must derive from it. The WAV
    // sample format is also set for FLAC, where it gives the bit depth, and for MP3, where it is
    // Float32. The bitrate stays at 320 wherever it is not used, and only format 7 lowers it to
    // 192.
    struct Row {
        int format;
        const char* ext;
        WavFormat wav;
        bool flac, mp3, vbr;
        int kbps;
    } rows[] = {
        {0, ".wav", WavFormat::Pcm16, false, false, false, 320},
        {1, ".wav", WavFormat::Pcm24, false, false, false, 320},
        {2, ".wav", WavFormat::Float32, false, false, false, 320},
        {3, ".flac", WavFormat::Pcm16, true, false, false, 320},
        {4, ".flac", WavFormat::Pcm24, true, false, false, 320},
        {5, ".mp3", WavFormat::Float32, false, true, false, 320},
        {6, ".mp3", WavFormat::Float32, false, true, true, 320},
        {7, ".mp3", WavFormat::Float32, false, true, false, 192},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        ExportChoices c = choicesWith(r.format);
        // Switched off before the settings are made, so the check on s.wav.dither below shows that
        // the user's choice is carried over for each format.
        c.dither = false;
        const ExportSettings s = exportSettingsFor(c, "Mi cancion");
        EXPECT_STREQ(exportExtension(r.format), r.ext);
        EXPECT_EQ(s.wav.format, r.wav);
        EXPECT_EQ(s.flac, r.flac);
        EXPECT_EQ(s.mp3, r.mp3);
        EXPECT_EQ(s.mp3Options.vbr, r.vbr);
        EXPECT_EQ(s.mp3Options.bitrateKbps, r.kbps);
        EXPECT_EQ(s.mp3Options.title, "Mi cancion");
        EXPECT_FALSE(s.wav.dither);
        EXPECT_EQ(s.wav.seed, 24301u);
    }
}

TEST(ExportPlan, RangesAndTail) {
    auto song = makeSong(48000);
    // A reverb on the master rings on after the last clip, which gives the graph a tail above zero
    // for the whole-project range to include.
    addBuiltinEffect(song->project.masterInserts, FxKind::Reverb);
    const std::string clipId = song->project.tracks[0].clips[0].id;
    MeterSlotMap slots;
    std::string err;
    ExportPlan plan;
    ExportChoices c = choicesWith(2);
    c.range = 0;
    ASSERT_TRUE(planExport(song->project, song->pool, slots, c, "", "/x", plan, err));
    // The tail is read from the planned graph, so the expected end follows the reverb's own length
    // and needs no fixed number here.
    const int64_t tail = plan.items[0].graph->tailFrames;
    ASSERT_GT(tail, 0);
    EXPECT_EQ(plan.settings.startFrame, 0);
    EXPECT_EQ(plan.settings.endFrame, 48000 + tail);

    // The reverb tail is in the file: audio goes on after the last clip.
    plan.items[0].path = makeTempDir("plan-tail") / "tail.wav";
    plan.settings.wav.format = WavFormat::Float32;
    ExportProgress progress;
    const auto results = runExportPlan(plan, progress, nullptr, nullptr);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok) << results[0].error;
    const Interleaved file = soxFloats(results[0].path);
    EXPECT_EQ(file.frames(), 48000 + tail);
    float after = 0.0f;
    // Looks from 0.1 s to 0.2 s after the clips end: 4800 to 9600 frames at 48 kHz, times 2
    // because the stereo samples are interleaved. A file padded with silence would have the right
    // length but leave the peak at zero.
    for (size_t i = size_t(48000 + 4800) * 2; i < size_t(48000 + 9600) * 2; ++i)
        after = std::max(after, std::fabs(file.samples[i]));
    EXPECT_GT(after, 1e-4f);

    c.range = 2;  // the active clip
    // A clip starting at 1000 with a length of 2000 must give the range 1000 to 3000. The end is
    // exact, with no tail added although the reverb is still on the master.
    song->project.tracks[0].clips[0].start = 1000;
    song->project.tracks[0].clips[0].length = 2000;
    ASSERT_TRUE(planExport(song->project, song->pool, slots, c, clipId, "/x", plan, err));
    EXPECT_EQ(plan.settings.startFrame, 1000);
    EXPECT_EQ(plan.settings.endFrame, 3000);
    // An id that matches no clip is not an error: the plan falls back to the whole project. Unlike
    // range 0, this fallback stops at the project's end.
    ASSERT_TRUE(planExport(song->project, song->pool, slots, c, "gone", "/x", plan, err));
    EXPECT_EQ(plan.settings.startFrame, 0);
    EXPECT_EQ(plan.settings.endFrame, song->project.endFrame());  // whole project, no tail

    c.range = 1;  // an empty loop
    // The project's loop has not been set yet, so the range holds no frames and planning is
    // refused with a message for the user. Once the loop is 100 to 900, the same choices succeed
    // with exactly those limits.
    EXPECT_FALSE(planExport(song->project, song->pool, slots, c, "", "/x", plan, err));
    EXPECT_EQ(err, "No hay nada que exportar en el rango elegido");
    song->project.loopStart = 100;
    song->project.loopEnd = 900;
    ASSERT_TRUE(planExport(song->project, song->pool, slots, c, "", "/x", plan, err));
    EXPECT_EQ(plan.settings.startFrame, 100);
    EXPECT_EQ(plan.settings.endFrame, 900);

    // A project without tracks has nothing to render, so even the whole-project range is refused.
    Project empty;
    c.range = 0;
    EXPECT_FALSE(planExport(empty, song->pool, slots, c, "", "/x", plan, err));
}

// Cancelar during the first of two files: that file is not written, nor is the second.
TEST(ExportPlan, CancelStopsTheRunningFileAndNoLaterFileIsWritten) {
    // One minute of audio at 48 kHz, long enough together with the effects for the cancel to land
    // while the first file is still rendering.
    auto song = makeSong(48000 * 60);
    for (auto& t : song->project.tracks)  // slow enough to be caught while rendering
        for (FxKind k : {FxKind::Reverb, FxKind::Eq, FxKind::Compressor, FxKind::Reverb})
            addBuiltinEffect(t.inserts, k);
    const fs::path dir = makeTempDir("plan-cancel");
    MeterSlotMap slots;
    ExportPlan plan;
    std::string err;
    ASSERT_TRUE(
        planExport(song->project, song->pool, slots, choicesWith(1, "Tema", true), "", dir, plan, err));
    ASSERT_EQ(plan.items.size(), 2u);
    ExportProgress shared;
    std::atomic<double> jobProgress{0.0};
    std::vector<ExportResult> results;
    // The job writes results through a captured reference, so this thread may read them only after
    // join. Until then it touches just the shared progress and the cancel flag.
    std::thread job([&] { results = runExportPlan(plan, shared, &jobProgress, nullptr); });
    while (shared.progress.load() < 0.02) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shared.cancel = true;
    job.join();
    // The cancelled file still reports a result with its error, while the second file gets no
    // entry at all. The list can therefore be shorter than the plan.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, "Exportacion cancelada");
    EXPECT_FALSE(fs::exists(plan.items[0].path));
    EXPECT_FALSE(fs::exists(plan.items[1].path));
    // Progress covers the whole run, so with two files the first accounts for the lower half.
    // Staying under 0.5 shows that the second was never reached.
    EXPECT_LT(shared.progress.load(), 0.5);
    // The job's own counter must mirror the shared one, also when the run stops early.
    EXPECT_DOUBLE_EQ(jobProgress.load(), shared.progress.load());
    EXPECT_FALSE(exportRunVerified(results));
}

TEST(ExportPlan, VerdictNeedsEveryFileVerifiedAndAudible) {
    // A run with no results counts as not verified, although no file in it failed.
    EXPECT_FALSE(exportRunVerified({}));
    ExportResult good;
    good.ok = true;
    auto& v = good.verification;
    // Every check is set by hand, so each case below differs from a good result only in what it
    // changes.
    v.readable = v.framesMatch = v.channelsMatch = v.rateMatch = v.peakMatch = v.samplesMatch = v.audible =
        true;
    EXPECT_TRUE(exportRunVerified({good, good}));
    ExportResult silent = good;
    // A file that matches in every technical respect but holds no sound must fail the whole run,
    // even next to a good one.
    silent.verification.audible = false;
    EXPECT_FALSE(exportRunVerified({good, silent}));
    // Only the error text is filled in; ok and the verification keep their defaults, as for a file
    // that was never finished.
    ExportResult failed;
    failed.error = "x";
    EXPECT_FALSE(exportRunVerified({good, failed}));
}

}  // namespace
