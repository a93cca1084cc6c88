// The project's life on an App built without a window: create makes the folder with its
// subfolders and saves at once; open reads the file back as the same project and decodes its
// audio in jobs, keeps the clips of moved media and counts them; a file that cannot be read
// leaves the open project untouched; the open dialog refuses over unsaved changes; every
// replacement raises the project generation.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app_test_util.h"
#include "model/project_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

// A mono 16-bit WAV of `frames` frames of a constant level.
void writePcmWav(const fs::path& path, int rate, int frames) {
    // The sample 8192 of a 16-bit file is 8192 / 32768 = 0.25 once decoded, the same level as the
    // buffer that saveDemo puts in memory.
    test::writeMonoWav16(path, uint32_t(frames), uint32_t(rate), [](uint32_t) { return 8192; });
}

// Members are built in this order and destroyed in reverse, so config is in place before the App
// is constructed and outlives it.
struct LifecycleFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path root = test::makeTempDir("life");

    // A saved project "Demo" with one track whose clip plays the WAV at `wav`.
    std::string saveDemo(const fs::path& wav) {
        // The project refers to the WAV where it lies, which the test that renames the file relies
        // on.
        app.settings.copyMediaIntoProject = false;
        // This must come before the media and the track are added, because creating a project
        // replaces the open one and empties both.
        app.createProject("Demo", root.string(), 48000, 97.0, 3, 4);
        // The item carries its own buffer, so the file at `wav` need not exist for the save to
        // succeed. Tests find it again after reopening by the id "m1".
        auto item = test::addMedia(app.media, "m1", {test::constant(4800, 0.25f)});
        item->path = wav.string();
        item->name = "voz.wav";
        Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
        app.project.addMediaClip(t->id, *item, 1000);
        EXPECT_TRUE(app.saveProject());
        return app.projectPath;
    }
};

TEST_F(LifecycleFixture, CreateMakesTheFolderAndSavesAtOnce) {
    app.createProject("Mi cancion", root.string(), 44100, 90.0, 6, 8);
    const fs::path file = root / "Mi cancion" / "Mi cancion.tavro";
    EXPECT_EQ(fs::path(app.projectPath), file);
    EXPECT_TRUE(fs::is_regular_file(file));
    for (const char* sub : kProjectSubfolders) {
        SCOPED_TRACE(sub);
        EXPECT_TRUE(fs::is_directory(file.parent_path() / sub));
    }
    EXPECT_EQ(app.toasts.back().text, "Proyecto creado en " + file.parent_path().string());
    EXPECT_TRUE(app.projectOpen);
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.project.name, "Mi cancion");
    EXPECT_FALSE(app.project.id.empty());
    EXPECT_EQ(app.project.sampleRate, 44100);
    EXPECT_EQ(app.project.timeSigNum, 6);
    EXPECT_EQ(app.project.timeSigDen, 8);
    EXPECT_EQ(app.settings.recentProjects.front(), app.projectPath);
}

TEST_F(LifecycleFixture, ReopeningGivesTheSameProjectAndDecodesItsAudio) {
    const fs::path wav = root / "voz.wav";
    writePcmWav(wav, 48000, 4800);
    const std::string path = saveDemo(wav);
    const std::string id = app.project.id;
    // Closing empties the media, so the buffer checked below can only come from the file on disk.
    app.closeProject();
    EXPECT_FALSE(app.projectOpen);
    EXPECT_TRUE(app.media.empty());

    ASSERT_TRUE(app.openProject(path));
    EXPECT_EQ(app.toasts.back().text, "Proyecto abierto: Demo");
    EXPECT_EQ(app.project.id, id);
    EXPECT_EQ(app.project.bpm, 97.0);
    ASSERT_EQ(app.project.tracks.size(), 1u);
    ASSERT_EQ(app.project.tracks[0].clips.size(), 1u);
    EXPECT_EQ(app.project.tracks[0].clips[0].start, 1000);
    EXPECT_FALSE(app.dirty);
    // openProject returns before the audio is decoded; the buffer and the peaks may be read only
    // after this wait.
    app.jobs.waitAll();
    ASSERT_EQ(app.media.count("m1"), 1u);
    const auto& item = *app.media.at("m1");
    ASSERT_TRUE(item.buffer);
    EXPECT_EQ(item.buffer->frames, 4800);
    EXPECT_NEAR(item.buffer->channels[0][100], 0.25f, 1e-3f);
    EXPECT_TRUE(item.peaks);
    EXPECT_FALSE(item.missing);
}

TEST_F(LifecycleFixture, MovedMediaAreCountedAndTheirClipsKept) {
    const fs::path wav = root / "voz.wav";
    writePcmWav(wav, 48000, 4800);
    const std::string path = saveDemo(wav);
    // The project was saved with the old path, so the rename must come after saveDemo and before
    // the reopening.
    fs::rename(wav, root / "otra.wav");
    app.closeProject();
    ASSERT_TRUE(app.openProject(path));
    EXPECT_EQ(app.toasts.back().text, "1 archivo(s) de audio no encontrados. Los clips se conservan.");
    EXPECT_EQ(app.project.tracks.at(0).clips.size(), 1u);
    EXPECT_TRUE(app.media.at("m1")->missing);
    EXPECT_EQ(app.media.at("m1")->error, "Archivo no encontrado");
    // A file that is not found starts no decoding job, so the checks above need no wait.
    EXPECT_TRUE(app.jobs.snapshot().empty());
}

TEST_F(LifecycleFixture, AnUnreadableFileLeavesTheOpenProjectUntouched) {
    const std::string id = test::addVoiceTrack(app);
    // The state is set by hand, without creating a project, so the track, the single media item
    // and the one undo entry below are all that a failed open could disturb.
    app.projectOpen = true;
    app.dirty = true;
    app.checkpoint("Algo");
    const uint64_t generation = app.projectGeneration;
    const fs::path bad = root / "roto.tavro";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // openProject reads it.
    std::ofstream(bad) << "{ not json";
    // Two ways to fail: a file that exists but does not parse, and one that was never written.
    for (const fs::path& p : {bad, root / "falta.tavro"}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(app.openProject(p.string()));
        // rfind with position 0 matches only at the start, so the reason after the prefix may
        // differ between the two cases.
        EXPECT_EQ(app.toasts.back().text.rfind("No se pudo abrir el proyecto: ", 0), 0u)
            << app.toasts.back().text;
        EXPECT_TRUE(app.project.findTrack(id));
        EXPECT_EQ(app.media.size(), 1u);
        EXPECT_EQ(app.history.undoStack.size(), 1u);
        EXPECT_TRUE(app.dirty);
        EXPECT_EQ(app.projectGeneration, generation);
    }
}

TEST_F(LifecycleFixture, OpenDialogRefusesOverUnsavedChanges) {
    app.projectOpen = true;
    app.dirty = true;
    app.openProjectDialog();
    EXPECT_EQ(app.toasts.back().text, "Guarda el proyecto actual antes de abrir otro");
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kWarning);
    EXPECT_FALSE(app.windows.myProjects.open);
    EXPECT_TRUE(app.dirty);
}

TEST_F(LifecycleFixture, EveryReplacementRaisesTheGenerationAndClearsTheOldState) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // nada.wav is never written, so the "open" case brings the item back as missing and leaves no
    // decoding to wait for.
    const std::string path = saveDemo(root / "nada.wav");
    const std::vector<Case> cases = {
        {"new", [&] { app.newUntitledProject(); }},
        {"open", [&] { app.openProject(path); }},
        {"close", [&] { app.closeProject(); }},
        {"create", [&] { app.createProject("Otra", root.string(), 48000, 120.0, 4, 4); }},
    };
    // The cases share one App and run in order, so each pass fills in the old state again before
    // replacing it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::addVoiceTrack(app);
        app.checkpoint("Antes");
        // openProject goes ahead over unsaved changes; the refusal belongs to callers such as
        // openProjectDialog.
        app.dirty = true;
        app.selectedTrackId = "t";
        app.playlist.scrollSamples = 5000.0;
        const uint64_t before = app.projectGeneration;
        c.run();
        // Exactly one step is expected, so a replacement built on another one must not count
        // twice.
        EXPECT_EQ(app.projectGeneration, before + 1);
        EXPECT_TRUE(app.history.undoStack.empty());
        EXPECT_FALSE(app.dirty);
        EXPECT_TRUE(app.selectedTrackId.empty());
        EXPECT_EQ(app.playlist.scrollSamples, 0.0);
        // Only "open" has an "m1" afterwards, and its name is the saved "voz.wav", not one taken
        // from the path nada.wav. The count check keeps at() from throwing in the other cases.
        EXPECT_EQ(app.media.count("m1") ? app.media.at("m1")->name : "",
                  std::string(c.name) == "open" ? "voz.wav" : "");
    }
}

}  // namespace
}  // namespace tavro
