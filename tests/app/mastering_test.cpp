// Automatic mastering through an App built without a window or a sound device: the refusals,
// room in the master chain, re-mastering as one undo step, what the analysed mix leaves out,
// the A/B bypass and a float export judged by libebur128, removal, closing and cancelling
// while the job runs, and the three guards of the completion (full chain, exception, the
// commands).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../export/mastering_test_util.h"
#include "app_test_util.h"
#include "foundation/paths.h"
#include "model/model_ops.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

constexpr const char* kFull = "El master ya tiene demasiados efectos (el mastering necesita 3 huecos de 8)";

struct Mastering : ::testing::Test {
    FreshConfig config;
    fs::path projects = test::makeTempDir("projects");
    App app{nullptr, "", ""};

    void SetUp() override {
        app.settings.projectsDir = pathToUtf8(projects);
        app.projectOpen = true;
        app.project.id = "proyecto-1";
        app.registerCommands();
    }
    // One stereo track holding a music-like mix made by sox.
    void musicSong(double seconds = 8.0, double lufs = -20.0) {
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        AudioBuffer mix = test::soxMusicMix(test::makeTempDir("mix"), seconds, lufs);
        ASSERT_GT(mix.frames, 0);
        auto item = test::addMedia(app.media, "mix", std::move(mix.channels));
        Track* t = app.project.addTrack("Mezcla", TrackRole::Instrumental);
        app.project.addMediaClip(t->id, *item, 0);
    }
    // A long plain song (two sines with some noise) for the runs that must still be busy.
    void longSong(int seconds) {
        const int64_t n = 48000LL * seconds;
        std::vector<float> a = test::sine(n, 220.0, 48000, 0.2f), b = test::sine(n, 331.0, 48000, 0.2f);
        uint32_t x = 1;
        for (int64_t i = 0; i < n; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            a[size_t(i)] += float(x % 2001) * 1e-5f - 0.01f;
        }
        auto item = test::addMedia(app.media, "long", {a, b});
        Track* t = app.project.addTrack("Larga", TrackRole::Instrumental);
        app.project.addMediaClip(t->id, *item, 0);
    }
    void addOwnEffects(int count) {
        for (int i = 0; i < count; ++i) addBuiltinEffect(app.project.masterInserts, FxKind::Saturation);
    }
    bool start(const std::string& target = "streaming") {
        std::string error;
        const bool ok = app.masteringStart(target, error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    void master(const std::string& target = "streaming") {
        ASSERT_TRUE(start(target));
        app.jobs.waitAll();
        ASSERT_FALSE(app.mastering.running);
        ASSERT_TRUE(app.project.mastering.applied) << app.mastering.message;
    }
    void waitForPlanPhase() {
        for (int i = 0; i < 20000 && app.mastering.progress->load() <= 0.0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(app.mastering.progress->load(), 0.0);
    }
    int toastCount(const std::string& text) const {
        int n = 0;
        for (const Toast& t : app.toasts) n += t.text == text;
        return n;
    }
    fs::path exportFloat(const char* name) {
        app.exportChoices.format = 2;
        std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "%s", name);
        app.startExport();
        app.jobs.waitAll();
        EXPECT_EQ(app.exportResults.size(), 1u);
        if (app.exportResults.empty()) return {};
        EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
        return app.exportResults[0].path;
    }
};

TEST_F(Mastering, FiveRefusalsWithTheirTexts) {
    musicSong(3.0);
    std::string error;
    struct Row {
        const char* name;
        std::function<void()> setUp;
        std::string target;
        std::string text;
    } rows[] = {
        {"no project", [&] { app.projectOpen = false; }, "streaming", "No hay ningun proyecto abierto"},
        {"running", [&] { app.mastering.running = true; }, "streaming", "Ya se esta masterizando"},
        {"no audio", [&] { app.project.tracks[0].clips.clear(); }, "streaming", "El proyecto no tiene audio"},
        {"unknown", [] {}, "Loud", "Objetivo desconocido: Loud"},
        {"full chain", [&] { addOwnEffects(6); }, "loud", kFull},
    };
    const Project before = app.project;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        app.project = before;
        app.projectOpen = true;
        app.mastering.running = false;
        r.setUp();
        const Project kept = app.project;
        error.clear();
        EXPECT_FALSE(app.masteringStart(r.target, error));
        EXPECT_EQ(error, r.text);
        EXPECT_EQ(app.project, kept);
        EXPECT_TRUE(app.jobs.snapshot().empty());
        EXPECT_TRUE(app.history.undoStack.empty());
    }
}

TEST_F(Mastering, FiveOwnEffectsLeaveRoomAndReMasteringEndsWithEightAgain) {
    musicSong();
    addOwnEffects(5);
    master();
    ASSERT_EQ(app.project.masterInserts.size(), 8u);
    const std::vector<std::string> firstIds = app.project.mastering.fxIds;
    ASSERT_EQ(firstIds.size(), 3u);
    EXPECT_EQ(app.project.masterInserts[5].type, FxKind::Eq);
    EXPECT_EQ(app.project.masterInserts[6].type, FxKind::Compressor);
    EXPECT_EQ(app.project.masterInserts[7].type, FxKind::TpLimiter);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(app.project.masterInserts[5 + i].id, firstIds[i]);
    EXPECT_TRUE(toastCount([&] {
                    char t[128];
                    std::snprintf(t, sizeof t, "Masterizado: %.1f LUFS, %.1f dBTP",
                                  app.project.mastering.lufsAfter, app.project.mastering.tpAfter);
                    return std::string(t);
                }()) == 1);
    EXPECT_EQ(app.toasts.back().colour, 0x3DDA92u);

    // Re-mastering the full chain: the recorded effects do not count against the room.
    const Project mastered = app.project;
    const size_t steps = app.history.undoStack.size();
    master("apple");
    EXPECT_EQ(app.project.masterInserts.size(), 8u);
    EXPECT_EQ(app.history.undoStack.size(), steps + 1);
    EXPECT_EQ(app.history.undoStack.back().label, "Masterizar");
    const auto& ids = app.project.mastering.fxIds;
    ASSERT_EQ(ids.size(), 3u);
    for (const auto& id : ids) EXPECT_EQ(std::count(firstIds.begin(), firstIds.end(), id), 0) << id;
    EXPECT_EQ(app.project.mastering.preset, "apple");
    EXPECT_NEAR(app.project.mastering.lufsAfter, -16.0, 0.5);

    app.undo();
    EXPECT_EQ(app.project.masterInserts, mastered.masterInserts);
    EXPECT_EQ(app.project.mastering, mastered.mastering);
}

TEST_F(Mastering, AnalysedMixLeavesOutTheFaderAndEarlierMastering) {
    musicSong();
    app.project.masterVolumeDb = -6.0f;
    master();
    const double first = app.project.mastering.lufsBefore;
    EXPECT_EQ(app.project.masterVolumeDb, 0.0f);
    // The source mix is at -20 LUFS; the fader's -6 dB is not in the analysis.
    EXPECT_NEAR(first, -20.0, 0.3);
    app.project.masterVolumeDb = -10.0f;
    master("loud");
    EXPECT_NEAR(app.project.mastering.lufsBefore, first, 0.01);
    EXPECT_EQ(app.project.masterVolumeDb, 0.0f);
    EXPECT_EQ(app.project.masterInserts.size(), 3u);
}

// The mastered project exported as float WAV meets the target and the ceiling as libebur128
// reads them, for every preset on quiet, normal and hot mixes at two ceilings (a run whose
// report says the target is out of reach is judged by the agreement of the figures only).
TEST_F(Mastering, FloatExportsMeetTargetAndCeiling) {
    if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
    for (double level : {-30.0, -18.0, -8.0}) {
        const AudioBuffer mix = test::soxMusicMix(test::makeTempDir("mix"), 8.0, level);
        ASSERT_GT(mix.frames, 0);
        for (const MasteringPreset& preset : masteringPresets()) {
            for (double ceiling : {-1.0, -0.3}) {
                SCOPED_TRACE(std::to_string(level) + " " + preset.id + " " + std::to_string(ceiling));
                app.project = Project{};
                app.project.id = "proyecto-1";
                app.media.clear();
                app.history.clear();
                auto item = test::addMedia(app.media, "mix", mix.channels);
                Track* t = app.project.addTrack("Mezcla", TrackRole::Instrumental);
                app.project.addMediaClip(t->id, *item, 0);
                app.mastering.ceilingDb = float(ceiling);
                master(preset.id);
                const ProjectMastering& m = app.project.mastering;
                EXPECT_NEAR(m.lufsBefore, level, 0.1);
                const fs::path file = exportFloat("master");
                const test::ReferenceLevels ref =
                    test::ebur128Levels(test::deinterleave(test::soxFloats(file)));
                EXPECT_NEAR(ref.lufs, m.lufsAfter, 0.1);
                bool outOfReach = false;
                for (const std::string& n : m.notes)
                    outOfReach |= n.rfind("Aviso: no se llega al objetivo", 0) == 0;
                if (!outOfReach) {
                    EXPECT_NEAR(ref.lufs, preset.targetLufs, 0.5);
                }
                EXPECT_LE(ref.truePeakDb, ceiling + 0.1);
            }
        }
    }
}

// With the A/B switch on (no undo step) the export is rendered without mastering and is
// quieter by about the gain mastering reported.
TEST_F(Mastering, BypassedExportIsRenderedWithoutMastering) {
    musicSong(10.0, -18.0);
    master();
    const ProjectMastering m = app.project.mastering;
    const test::ReferenceLevels on =
        test::ebur128Levels(test::deinterleave(test::soxFloats(exportFloat("con"))));
    const size_t steps = app.history.undoStack.size();
    app.setMasteringBypass(true);
    EXPECT_TRUE(app.isMasteringBypassed());
    EXPECT_EQ(app.history.undoStack.size(), steps);
    for (const Effect& e : app.project.masterInserts) EXPECT_FALSE(e.enabled);
    const test::ReferenceLevels off =
        test::ebur128Levels(test::deinterleave(test::soxFloats(exportFloat("sin"))));
    EXPECT_NEAR(on.lufs - off.lufs, m.lufsAfter - m.lufsBefore, 0.3);
    EXPECT_NEAR(off.lufs, m.lufsBefore, 0.1);
    app.setMasteringBypass(false);
    EXPECT_FALSE(app.isMasteringBypassed());
    EXPECT_EQ(app.history.undoStack.size(), steps);
}

TEST_F(Mastering, RemovalAfterTheUserDeletedOneEffectRemovesTheRest) {
    musicSong(4.0);
    addOwnEffects(2);
    master();
    const std::string own0 = app.project.masterInserts[0].id, own1 = app.project.masterInserts[1].id;
    ASSERT_TRUE(app.project.removeEffect(app.project.mastering.fxIds[1]));  // the compressor, by hand
    ASSERT_EQ(app.project.masterInserts.size(), 4u);
    EXPECT_FALSE(app.isMasteringBypassed());
    EXPECT_EQ(app.runCommand("master.remove", app.windows.palette.lastResult), true);
    EXPECT_EQ(app.windows.palette.lastResult, "Mastering quitado");
    EXPECT_EQ(app.history.undoStack.back().label, "Quitar mastering");
    ASSERT_EQ(app.project.masterInserts.size(), 2u);
    EXPECT_EQ(app.project.masterInserts[0].id, own0);
    EXPECT_EQ(app.project.masterInserts[1].id, own1);
    EXPECT_EQ(app.project.mastering, ProjectMastering{});
    EXPECT_EQ(app.toasts.back().text, "Mastering quitado");
    EXPECT_EQ(app.toasts.back().colour, 0x9CA5B8u);
    EXPECT_FALSE(app.runCommand("master.remove", app.windows.palette.lastResult));
    EXPECT_EQ(app.windows.palette.lastResult, "No hay mastering aplicado");
}

TEST_F(Mastering, ClosingTheProjectWhileRunningOnlyClearsRunning) {
    longSong(40);
    ASSERT_TRUE(start());
    app.closeProject();
    const size_t toasts = app.toasts.size();
    app.jobs.waitAll();
    EXPECT_FALSE(app.mastering.running);
    EXPECT_TRUE(app.mastering.message.empty());
    EXPECT_EQ(app.toasts.size(), toasts);
    EXPECT_EQ(app.project, Project{});
}

TEST_F(Mastering, CancelDuringTheRenderAndDuringThePlan) {
    longSong(120);
    ASSERT_TRUE(start());
    app.mastering.cancel->store(true);  // the render has not finished two minutes of song yet
    app.jobs.waitAll();
    EXPECT_FALSE(app.mastering.running);
    EXPECT_EQ(app.mastering.message, "Cancelado");
    EXPECT_EQ(toastCount("Mastering: Cancelado"), 0);
    EXPECT_FALSE(app.project.mastering.applied);

    ASSERT_TRUE(start());
    EXPECT_TRUE(app.mastering.message.empty());
    waitForPlanPhase();
    app.mastering.cancel->store(true);
    app.jobs.waitAll();
    EXPECT_EQ(app.mastering.message, "Cancelado");
    EXPECT_EQ(toastCount("Mastering: Cancelado"), 1);
    EXPECT_EQ(app.toasts.back().colour, 0xF5BB4Bu);
    EXPECT_FALSE(app.project.mastering.applied);
    EXPECT_TRUE(app.project.masterInserts.empty());
    EXPECT_TRUE(app.history.undoStack.empty());
}

TEST_F(Mastering, ASilentSongFailsWithTheReasonAsToast) {
    auto item = test::addMedia(app.media, "zero", {std::vector<float>(48000, 0.0f)});
    Track* t = app.project.addTrack("Nada", TrackRole::Other);
    app.project.addMediaClip(t->id, *item, 0);
    ASSERT_TRUE(start());
    app.jobs.waitAll();
    const std::string why = "La mezcla esta en silencio (o casi): no hay nada que masterizar.";
    EXPECT_EQ(app.mastering.message, why);
    EXPECT_EQ(toastCount("Mastering: " + why), 1);
    EXPECT_FALSE(app.project.mastering.applied);
}

// The user filled the chain while the job ran: nothing of the plan is applied (the limiter,
// which carries the gain, would be the one dropped), and the reason is shown.
TEST_F(Mastering, ChainFilledWhileRunningAppliesNothing) {
    longSong(20);
    addOwnEffects(5);
    ASSERT_TRUE(start());
    addOwnEffects(1);  // a sixth effect of the user's own
    const Project kept = app.project;
    app.jobs.waitAll();
    EXPECT_FALSE(app.mastering.running);
    EXPECT_EQ(app.project, kept);
    EXPECT_EQ(app.mastering.message, kFull);
    EXPECT_EQ(toastCount(std::string("Mastering: ") + kFull), 1);
    EXPECT_EQ(app.toasts.back().colour, 0xF5BB4Bu);
    EXPECT_TRUE(app.history.undoStack.empty());
}

// A job that ends by an exception (here the song's end lies so far away that the mix cannot be
// held in memory: 2^46 frames of floats are more than a 47-bit address space) still clears `running` and says
// why; the next start is not refused.
TEST_F(Mastering, ExceptionInTheJobClearsRunning) {
    if (tavro::test::kSanitizerAllocator)
        GTEST_SKIP() << "the sanitizer ends the process on the failing allocation";
    longSong(2);
    app.project.tracks[0].clips[0].start = int64_t(1) << 46;
    ASSERT_TRUE(start());
    app.jobs.waitAll();
    EXPECT_FALSE(app.mastering.running);
    EXPECT_EQ(app.mastering.message.rfind("No se pudo masterizar: ", 0), 0u) << app.mastering.message;
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "Mastering: " + app.mastering.message);
    EXPECT_EQ(app.toasts.back().colour, 0xF5BB4Bu);
    app.project.tracks[0].clips[0].start = 0;
    std::string error;
    EXPECT_TRUE(app.masteringStart("streaming", error)) << error;
    app.jobs.waitAll();
    EXPECT_TRUE(app.project.mastering.applied) << app.mastering.message;
}

TEST_F(Mastering, CommandsShowTheWindowAndStart) {
    std::string r;
    EXPECT_TRUE(app.runCommand("view.master", r));
    EXPECT_EQ(r, "Mastering");
    EXPECT_TRUE(app.windows.mastering.show);
    app.windows.mastering.show = false;
    EXPECT_FALSE(app.runCommand("master.auto", r));
    EXPECT_EQ(r, "El proyecto no tiene audio");
    EXPECT_TRUE(app.windows.mastering.show);
    longSong(10);
    EXPECT_FALSE(app.runCommand("master.auto podcast2", r));
    EXPECT_EQ(r, "Objetivo desconocido: podcast2");
    EXPECT_TRUE(app.runCommand("master.auto", r));
    EXPECT_EQ(r, "Masterizando (streaming)...");
    EXPECT_FALSE(app.runCommand("master.auto loud", r));
    EXPECT_EQ(r, "Ya se esta masterizando");
    app.jobs.waitAll();
    EXPECT_EQ(app.project.mastering.preset, "streaming");
    EXPECT_TRUE(app.runCommand("master.auto podcast", r));
    EXPECT_EQ(r, "Masterizando (podcast)...");
    app.jobs.waitAll();
    EXPECT_EQ(app.project.mastering.preset, "podcast");
    EXPECT_EQ(app.project.mastering.targetLufs, -16.0);
}

}  // namespace
}  // namespace tavro
