// The export launch through an App built without a window or a sound device: stems and
// their names in the project's Exports folder, untitled projects in the projects folder,
// the whole-project tail, one export at a time, Cancelar, the completion's toasts, and the
// parts that killed exports left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app_test_util.h"
#include "export/lame_library.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "model/model_ops.h"

extern char** environ;

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

struct ExportLaunch : ::testing::Test {
    FreshConfig config;
    fs::path projects = test::makeTempDir("projects");
    App app{nullptr, "", ""};

    void SetUp() override {
        app.settings.projectsDir = pathToUtf8(projects);
        app.projectOpen = true;
    }
    // A saved project "Tema" with the tracks Voz and Beat (clips) and Idea (none).
    void songTema(int64_t frames = 24000) {
        app.project.name = "Tema";
        auto voz = test::addMedia(app.media, "voz", {test::sine(frames, 220.0)});
        auto beat = test::addMedia(app.media, "beat", {test::sine(frames, 330.0), test::sine(frames, 550.0)});
        Track* a = app.project.addTrack("Voz", TrackRole::LeadVocal);
        app.project.addMediaClip(a->id, *voz, 0);
        Track* b = app.project.addTrack("Beat", TrackRole::Drums);
        app.project.addMediaClip(b->id, *beat, 0);
        app.project.addTrack("Idea", TrackRole::Other);
        fs::create_directories(projects / "Tema");
        app.projectPath = pathToUtf8(projects / "Tema" / "Tema.tavro");
    }
    void finish() { app.jobs.waitAll(); }
    bool toasted(const std::string& text) const {
        for (const Toast& t : app.toasts)
            if (t.text == text) return true;
        return false;
    }
};

TEST_F(ExportLaunch, StemsOfEveryTrackWithClipsDespiteASolo) {
    songTema();
    app.project.tracks[1].solo = true;
    app.exportChoices.format = 3;
    app.exportChoices.stems = true;
    std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "Tema");
    app.startExport();
    EXPECT_TRUE(app.exporting);
    finish();
    EXPECT_FALSE(app.exporting);
    const fs::path out = projects / "Tema" / "Exports";
    EXPECT_TRUE(fs::exists(out / "Tema - Voz.flac"));
    EXPECT_TRUE(fs::exists(out / "Tema - Beat.flac"));
    EXPECT_FALSE(fs::exists(out / "Tema - Idea.flac"));
    ASSERT_EQ(app.exportResults.size(), 2u);
    for (const auto& r : app.exportResults) {
        SCOPED_TRACE(r.path.string());
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.verification.audible);  // the solo on Beat did not silence Voz
        EXPECT_TRUE(r.verification.passed()) << r.verification.message;
    }
    EXPECT_TRUE(toasted("Exportacion terminada y verificada"));
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().colour, 0x3DDA92u);
}

TEST_F(ExportLaunch, UntitledProjectGoesToTheProjectsFolder) {
    app.project.name = "Mi cancion";
    auto m = test::addMedia(app.media, "m", {test::sine(12000, 440.0)});
    Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.project.addMediaClip(t->id, *m, 0);
    app.exportChoices.format = 1;
    app.startExport();
    finish();
    EXPECT_TRUE(fs::exists(projects / "Exports" / "Mi cancion.wav"));
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_TRUE(app.exportResults[0].verification.passed());
}

TEST_F(ExportLaunch, WholeProjectHasTheReverbTailAndEmptyRangesAreRefused) {
    songTema(48000);
    addBuiltinEffect(app.project.masterInserts, FxKind::Reverb);
    app.exportChoices.format = 2;
    app.startExport();
    finish();
    ASSERT_EQ(app.exportResults.size(), 1u);
    ASSERT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
    EXPECT_GT(app.exportResults[0].verification.expectedFrames, 48000 + 48000);

    app.exportChoices.range = 1;  // an empty loop
    app.startExport();
    EXPECT_FALSE(app.exporting);
    EXPECT_TRUE(toasted("No hay nada que exportar en el rango elegido"));
    EXPECT_EQ(app.toasts.back().colour, 0xF5BB4Bu);
}

TEST_F(ExportLaunch, ASecondStartDoesNothingAndCancelStopsLaterFiles) {
    songTema(48000 * 60);
    for (auto& t : app.project.tracks)
        for (FxKind k : {FxKind::Reverb, FxKind::Compressor, FxKind::Reverb}) addBuiltinEffect(t.inserts, k);
    app.exportChoices.format = 1;
    app.exportChoices.stems = true;
    app.startExport();
    ASSERT_TRUE(app.exporting);
    auto first = app.exportProgress;
    app.startExport();  // while running: nothing
    EXPECT_EQ(app.exportProgress, first);
    EXPECT_EQ(app.jobs.snapshot().size(), 1u);
    for (int i = 0; i < 2000 && first->progress.load() < 0.02; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    first->cancel = true;  // the dialog's Cancelar
    finish();
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_EQ(app.exportResults[0].error, "Exportacion cancelada");
    const fs::path out = projects / "Tema" / "Exports";
    EXPECT_FALSE(fs::exists(out / "Tema - Voz.wav"));
    EXPECT_FALSE(fs::exists(out / "Tema - Beat.wav"));
    EXPECT_TRUE(toasted("La exportacion tuvo problemas: revisa el informe"));
    EXPECT_EQ(app.toasts.back().colour, 0xFF455Du);
}

TEST_F(ExportLaunch, SilentExportIsNotVerified) {
    app.project.name = "Silencio";
    auto m = test::addMedia(app.media, "m", {std::vector<float>(4800, 0.0f)});
    Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.project.addMediaClip(t->id, *m, 0);
    app.exportChoices.format = 0;
    app.exportChoices.dither = false;
    app.startExport();
    finish();
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_TRUE(app.exportResults[0].ok);
    EXPECT_FALSE(app.exportResults[0].verification.audible);
    EXPECT_TRUE(toasted("La exportacion tuvo problemas: revisa el informe"));
}

// The window asks before a run replaces a file; commands and plans go on replacing, and their
// answer says which files they replaced.
TEST_F(ExportLaunch, TheFilesARunWouldReplaceAndTheCommandThatNamesThem) {
    songTema();
    app.registerCommands();
    std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "Tema");
    const fs::path out = projects / "Tema" / "Exports";
    struct Row {
        const char* what;
        int format;
        bool stems;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"WAV", 1, false, {"Tema.wav"}},
        {"FLAC", 4, false, {"Tema.flac"}},
        {"MP3", 6, false, {"Tema.mp3"}},
        {"stems", 0, true, {"Tema - Voz.wav", "Tema - Beat.wav"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        app.exportChoices.format = r.format;
        app.exportChoices.stems = r.stems;
        std::vector<fs::path> expected;
        for (const std::string& f : r.files) expected.push_back(out / f);
        EXPECT_EQ(exportPaths(app.project, app.exportChoices, app.exportFolderPath()), expected);
        EXPECT_TRUE(app.exportFilesToReplace().empty()) << "nothing there yet";
    }
    // A second track named Voz gets " (2)", as the run names it.
    Track* twin = app.project.addTrack("Voz", TrackRole::Other);
    app.project.addMediaClip(twin->id, *app.media.begin()->second, 0);
    app.exportChoices.stems = true;
    EXPECT_EQ(exportPaths(app.project, app.exportChoices, app.exportFolderPath()).back(),
              out / "Tema - Voz (2).wav");
    app.project.tracks.pop_back();

    // One stem there already: only it is listed, and render.run replaces it and says so.
    fs::create_directories(out);
    { std::ofstream(out / "Tema - Beat.wav") << "antes"; }
    EXPECT_EQ(app.exportFilesToReplace(), std::vector<fs::path>{out / "Tema - Beat.wav"});
    std::string answer;
    ASSERT_TRUE(app.runCommand("render.run", answer)) << answer;
    EXPECT_EQ(answer, "Exportando y verificando el archivo... Reemplaza: Tema - Beat.wav");
    finish();
    ASSERT_EQ(app.exportResults.size(), 2u);
    EXPECT_TRUE(app.exportResults[1].ok) << app.exportResults[1].error;
    EXPECT_NE(test::slurp(out / "Tema - Beat.wav"), "antes");

    // Nothing there: the answer as before.
    app.exportChoices.stems = false;
    app.exportChoices.format = 3;
    ASSERT_TRUE(app.runCommand("render.run", answer)) << answer;
    EXPECT_EQ(answer, "Exportando y verificando el archivo...");
    finish();
}

// Just after a project opens its audio is still being decoded: an export then would write
// silence in place of those clips and call the file verified, so it waits for the audio.
TEST_F(ExportLaunch, AnExportWaitsForTheProjectsAudioToLoad) {
    songTema();
    std::shared_ptr<MediaItem> voz = app.media.begin()->second;
    std::shared_ptr<AudioBuffer> decoded = voz->buffer;
    voz->buffer.reset();  // as while its decoding job runs
    app.startExport();
    EXPECT_FALSE(app.exporting);
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "Espera a que termine de cargar el audio del proyecto");
    EXPECT_FALSE(fs::exists(projects / "Tema" / "Exports" / "Tema.wav"));

    // A file that could not be found never arrives: the export goes on without it.
    voz->missing = true;
    app.startExport();
    EXPECT_TRUE(app.exporting);
    finish();
    voz->missing = false;
    voz->buffer = decoded;
    app.startExport();
    EXPECT_TRUE(app.exporting);
    finish();
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
}

// The writer child, writing "Tema.flac" as an export does, is killed with SIGKILL in the
// middle of a write: its cut-off ".part" stays. The next export into that folder removes it and
// the parts of older exports, whatever their names, naming each in the log, and leaves alone
// files of other programs named alike, a link and a folder.
TEST_F(ExportLaunch, PartsOfKilledExportsGoAtTheNextExportAndOtherFilesStay) {
    songTema();
    const fs::path out = projects / "Tema" / "Exports";
    fs::create_directories(out);
    const fs::path part = out / "Tema.flac.part";
    std::mt19937 rng(5);
    for (int round = 0; round < 5 && !fs::exists(part); ++round) {
        const std::string exe = TAVRO_EXPORT_WRITER, target = (out / "Tema.flac").string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(target.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        EXPECT_TRUE(test::waitFor([&] { return fs::exists(part); }, std::chrono::seconds(20),
                                  std::chrono::milliseconds(1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own, status " << status;
    }
    ASSERT_TRUE(fs::exists(part)) << "a kill cut a write short";

    const test::LeftoverFiles files{{part, out / "Viejo - Voz.wav.part", out / "Tema.mp3.part"},
                                    {out / "notas.txt.part", out / "Tema.flac.part.txt", out / "Tema.part",
                                     out / "Tema.flac.tmp", out / ".wav.part", projects / "victima.wav"}};
    files.plant();
    fs::create_symlink(projects / "victima.wav", out / "enlace.wav.part");
    fs::create_directory(out / "carpeta.flac.part");

    app.exportChoices.format = 3;
    testing::internal::CaptureStderr();
    app.startExport();
    finish();
    files.expectCleaned(testing::internal::GetCapturedStderr());
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
    EXPECT_TRUE(app.exportResults[0].verification.passed()) << app.exportResults[0].verification.message;
    EXPECT_EQ(test::runCommand({"flac", "-t", "-s", (out / "Tema.flac").string()}), 0);
    EXPECT_TRUE(fs::is_symlink(out / "enlace.wav.part"));
    EXPECT_TRUE(fs::is_directory(out / "carpeta.flac.part"));
}

// A cleanup of the Exports folder while an export writes its file there leaves that file's
// ".part" alone, and the export ends verified.
TEST_F(ExportLaunch, TheRunningExportsPartIsLeftAlone) {
    songTema(48000 * 120);
    app.exportChoices.format = 3;
    const fs::path out = projects / "Tema" / "Exports", part = out / "Tema.flac.part";
    bool seen = false;
    for (int attempt = 0; attempt < 4 && !seen; ++attempt) {
        app.startExport();
        ASSERT_TRUE(app.exporting);
        while (app.jobs.busy() && !seen) {
            if (fs::exists(part)) {
                const std::vector<fs::path> removed = removeStaleTemporaries(out, isExportTemporaryName);
                EXPECT_TRUE(removed.empty()) << removed.front();
                seen = fs::exists(part);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        finish();
        ASSERT_EQ(app.exportResults.size(), 1u);
        EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
        EXPECT_TRUE(app.exportResults[0].verification.passed()) << app.exportResults[0].verification.message;
    }
    EXPECT_TRUE(seen) << "the cleanup ran while the export wrote its file";
    EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace tavro
