// Autosave and recovery on an App built without a window: nothing written while autosave is
// off or the project is unmodified, the copy written once the interval has passed and then
// not before another interval, an untitled copy that recovers with its audio and no path, a
// recovered saved project that saves to its own file with a backup, and a damaged record that
// cannot point the save anywhere. A save removes this run's copy; at start-up the copy's own
// origin names the project it belongs to, whatever "recovery.json" says, and a copy older than
// its project file is marked stale. A failed autosave is said once and stays in the status line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/recovery_record.h"
#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/user_folders.h"
#include "model/project_file.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

struct AutosaveFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path recovery;

    void SetUp() override {
        recovery = appDataDir() / "Recovery";
        fs::create_directories(recovery);
        app.settings.copyMediaIntoProject = false;
        app.projectOpen = true;
        app.project.id = "p-7";
    }
    fs::path autosave() const { return recovery / "autosave.tavro"; }
    void intervalPassed() { app.lastAutosave = std::chrono::steady_clock::now() - std::chrono::minutes(2); }
};

TEST_F(AutosaveFixture, WritesOnlyWhenOnModifiedAndDue) {
    struct Case {
        const char* name;
        int minutes;
        bool dirty;
        bool due;
        bool written;
    };
    const Case cases[] = {
        {"off", 0, true, true, false},
        {"unmodified", 1, false, true, false},
        {"interval not passed", 1, true, false, false},
        {"due", 1, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(autosave());
        app.settings.autosaveMinutes = c.minutes;
        app.dirty = c.dirty;
        app.lastAutosave = std::chrono::steady_clock::now();
        if (c.due) intervalPassed();
        app.autosaveTick();
        EXPECT_EQ(fs::exists(autosave()), c.written);
    }
    // Written once; the next modification waits for another full interval.
    app.project.bpm = 111.0;
    fs::remove(autosave());
    app.autosaveTick();
    EXPECT_FALSE(fs::exists(autosave()));
    EXPECT_EQ(app.statusText.rfind("Autoguardado de recuperacion ", 0), 0u);
}

TEST_F(AutosaveFixture, UntitledCopyRecoversWithItsAudioAndNoPath) {
    // The audio lives in "Recovery"'s parent folder, so its stored relative path goes up one.
    const fs::path wav = appDataDir() / "voz.wav";
    std::string error;
    {
        // 0.1 s of a constant: a real file the decoder reads back.
        auto item = test::addMedia(app.media, "m1", {test::constant(4800, 0.5f)});
        item->path = wav.string();
        item->name = "voz.wav";
        Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
        app.project.addMediaClip(t->id, *item, 0);
        test::writeMonoWav16(wav, 4800, 48000, [](uint32_t) { return 16384; });
    }
    app.dirty = true;
    intervalPassed();
    app.autosaveTick();
    std::string text;
    ASSERT_TRUE(readFile(autosave(), text, error)) << error;
    EXPECT_NE(text.find("\"../voz.wav\""), std::string::npos) << text;
    ASSERT_TRUE(readFile(recovery / "recovery.json", text, error));
    EXPECT_EQ(nlohmann::json::parse(text)["projectFile"], "");

    App next{nullptr, "", ""};
    next.recoveryAutosavePath = autosave().string();
    ASSERT_TRUE(next.recoverAutosave());
    EXPECT_TRUE(next.recoveryAutosavePath.empty());
    EXPECT_TRUE(next.projectPath.empty());
    EXPECT_TRUE(next.dirty);
    EXPECT_EQ(next.project.id, "p-7");
    EXPECT_EQ(next.toasts.back().text, "Trabajo recuperado. Revisa y guarda (Ctrl+S).");
    next.jobs.waitAll();
    ASSERT_TRUE(next.media.at("m1")->buffer);
    EXPECT_EQ(next.media.at("m1")->buffer->frames, 4800);
    EXPECT_TRUE(std::find(next.settings.recentProjects.begin(), next.settings.recentProjects.end(),
                          autosave().string()) == next.settings.recentProjects.end());
}

TEST_F(AutosaveFixture, RecoveredProjectSavesToItsOwnFileWithABackup) {
    app.settings.projectsDir = test::makeTempDir("projects").string();
    ASSERT_TRUE(app.saveProject());
    const std::string file = app.projectPath;
    app.project.bpm = 133.0;
    app.dirty = true;
    intervalPassed();
    app.autosaveTick();

    App next{nullptr, "", ""};
    next.settings.copyMediaIntoProject = false;
    next.recoveryAutosavePath = autosave().string();
    next.recoveryProjectFile = file;
    ASSERT_TRUE(next.recoverAutosave());
    EXPECT_EQ(next.projectPath, file);
    EXPECT_TRUE(next.dirty);
    EXPECT_EQ(next.settings.recentProjects.front(), file);
    ASSERT_TRUE(next.saveProject());
    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(loadProjectFile(file, back, refs, error)) << error;
    EXPECT_EQ(back.bpm, 133.0);
    int backups = 0;
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path() / "Backups"))
        backups += e.path().extension() == ".tavro";
    EXPECT_EQ(backups, 1);
}

TEST_F(AutosaveFixture, DamagedRecordLeavesTheCopyUntitled) {
    app.dirty = true;
    intervalPassed();
    app.autosaveTick();
    const fs::path settingsFile = appDataDir() / "settings.json";
    for (const std::string bad : {"relativo.tavro", "/etc/passwd", "/tmp/x.tavro.bak", "/tmp/.tavro"}) {
        SCOPED_TRACE(bad);
        App next{nullptr, "", ""};
        next.recoveryAutosavePath = autosave().string();
        next.recoveryProjectFile = bad;
        ASSERT_TRUE(next.recoverAutosave());
        EXPECT_TRUE(next.projectPath.empty());
        EXPECT_TRUE(next.dirty);
    }
    // Nothing offered: nothing opened.
    App none{nullptr, "", ""};
    EXPECT_FALSE(none.recoverAutosave());
    EXPECT_FALSE(none.projectOpen);
}

TEST_F(AutosaveFixture, DiscardingInTwoRunsKeepsTwoCopies) {
    const char* stamps[] = {"2026-01-02_10-00-00", "2026-01-02_10-05-00"};
    for (const char* stamp : stamps) {
        SCOPED_TRACE(stamp);
        app.dirty = true;
        intervalPassed();
        app.autosaveTick();
        ASSERT_TRUE(fs::exists(autosave()));
        App next{nullptr, "", ""};
        next.recoveryAutosavePath = autosave().string();
        next.discardRecovery(stamp);
        EXPECT_TRUE(next.recoveryAutosavePath.empty());
        EXPECT_FALSE(fs::exists(autosave()));
    }
    for (const char* stamp : stamps) {
        Project back;
        std::vector<MediaRef> refs;
        std::string error;
        EXPECT_TRUE(
            loadProjectFile(recovery / ("descartado_" + std::string(stamp) + ".tavro"), back, refs, error))
            << stamp << ": " << error;
    }
}

// A saved project, edited and autosaved: the copy and its record on disk.
struct RecoveryFixture : AutosaveFixture {
    std::string file;
    void SetUp() override {
        AutosaveFixture::SetUp();
        app.settings.projectsDir = test::makeTempDir("projects").string();
        app.project.name = "Ye";
        ASSERT_TRUE(app.saveProject());
        file = app.projectPath;
        app.project.bpm = 133.0;
        app.dirty = true;
        intervalPassed();
        app.autosaveTick();
        ASSERT_TRUE(fs::exists(autosave()));
        std::ofstream(appDataDir() / "session.lock") << "2026-01-01T00:00:00";
    }
    void writeRecord(const std::string& projectFile) {
        std::ofstream(recovery / "recovery.json") << recoveryRecordText(projectFile, "2026-01-01T00:00:00");
    }
};

TEST_F(RecoveryFixture, ASaveRemovesTheCopyAndTheNextChangeIsCopiedAgain) {
    ASSERT_TRUE(app.saveProject());
    EXPECT_FALSE(fs::exists(autosave()));
    EXPECT_FALSE(fs::exists(recovery / "recovery.json"));
    // A crash now offers nothing: the file holds the newest work.
    App next{nullptr, "", ""};
    next.checkRecovery();
    EXPECT_TRUE(next.recoveryAutosavePath.empty());
    app.project.bpm = 140.0;
    app.dirty = true;
    intervalPassed();
    app.autosaveTick();
    EXPECT_TRUE(fs::exists(autosave()));
}

TEST_F(RecoveryFixture, AnOrderlyExitRemovesTheCopyTheRecordAndTheLock) {
    ASSERT_TRUE(fs::exists(recovery / "recovery.json"));
    app.shutdown();
    EXPECT_FALSE(fs::exists(autosave()));
    EXPECT_FALSE(fs::exists(recovery / "recovery.json"));
    EXPECT_FALSE(fs::exists(appDataDir() / "session.lock"));
}

TEST_F(RecoveryFixture, TheCopyNamesItsOwnProjectWhateverTheRecordSays) {
    std::string text, error, origin, time;
    ASSERT_TRUE(readFile(autosave(), text, error));
    ASSERT_TRUE(recoveryCopyOrigin(text, origin, time));
    EXPECT_EQ(origin, file);
    EXPECT_EQ(time.size(), 19u);
    // The project reader ignores the origin's keys.
    Project back;
    std::vector<MediaRef> refs;
    ASSERT_TRUE(projectFromJson(text, recovery, back, refs, error)) << error;
    EXPECT_EQ(back.bpm, 133.0);

    struct Case {
        const char* name;
        bool record;         // a "recovery.json" is there
        const char* other;   // what it names
    };
    const fs::path otherFile = fs::path(app.settings.projectsDir) / "Equis" / "Equis.tavro";
    for (const Case& c : {Case{"record of another session", true, "x"}, Case{"no record", false, ""}}) {
        SCOPED_TRACE(c.name);
        fs::remove(recovery / "recovery.json");
        if (c.record) writeRecord(otherFile.string());
        App next{nullptr, "", ""};
        next.checkRecovery();
        EXPECT_EQ(next.recoveryAutosavePath, autosave().string());
        EXPECT_EQ(next.recoveryProjectFile, file);
        EXPECT_FALSE(next.recoveryStale);
        ASSERT_TRUE(next.recoverAutosave());
        EXPECT_EQ(next.projectPath, file);
        next.jobs.waitAll();
    }
}

TEST_F(RecoveryFixture, AnUntitledCopyStaysUntitledAndAnOldCopyFallsBackOnTheRecord) {
    // Untitled: its empty origin wins over a record left by an earlier session.
    App untitled{nullptr, "", ""};
    untitled.projectOpen = true;
    untitled.dirty = true;
    untitled.settings.autosaveMinutes = 1;
    untitled.lastAutosave = std::chrono::steady_clock::now() - std::chrono::minutes(2);
    untitled.autosaveTick();
    writeRecord(file);
    App next{nullptr, "", ""};
    next.checkRecovery();
    EXPECT_EQ(next.recoveryAutosavePath, autosave().string());
    EXPECT_EQ(next.recoveryProjectFile, "");

    // A copy written without an origin (an earlier version's) takes the record's.
    std::string text, error;
    ASSERT_TRUE(readFile(autosave(), text, error));
    auto doc = nlohmann::json::parse(text);
    doc.erase(kCopyProjectFileKey);
    doc.erase(kCopyTimeKey);
    std::ofstream(autosave()) << doc.dump(2);
    App old{nullptr, "", ""};
    old.checkRecovery();
    EXPECT_EQ(old.recoveryProjectFile, file);
}

TEST_F(RecoveryFixture, ACopyOlderThanItsProjectFileIsMarkedStale) {
    // The project file written after the copy, as by a save whose removal of the copy never ran.
    const auto copyTime = fs::last_write_time(autosave());
    struct Case {
        const char* name;
        std::chrono::seconds fileOffset;
        bool stale;
    };
    for (const Case& c : {Case{"saved later", std::chrono::seconds(5), true},
                          Case{"saved earlier", std::chrono::seconds(-5), false}}) {
        SCOPED_TRACE(c.name);
        fs::last_write_time(file, copyTime + c.fileOffset);
        App next{nullptr, "", ""};
        next.checkRecovery();
        EXPECT_EQ(next.recoveryProjectFile, file);
        EXPECT_EQ(next.recoveryStale, c.stale);
    }
    // The file gone: nothing to compare, the copy is offered as it is.
    fs::remove(file);
    App next{nullptr, "", ""};
    next.checkRecovery();
    EXPECT_FALSE(next.recoveryStale);
}

TEST_F(AutosaveFixture, AFailedAutosaveIsSaidOnceAndKeptUntilACopyIsWritten) {
    app.settings.autosaveMinutes = 1;
    app.dirty = true;
    // "Recovery" is a file: nothing can be written inside it.
    fs::remove_all(recovery);
    std::ofstream(recovery) << "x";
    const std::string prefix = "No se pudo escribir el autoguardado de recuperacion: ";
    for (int attempt = 0; attempt < 2; ++attempt) {
        intervalPassed();
        app.autosaveTick();
    }
    int said = 0;
    for (const Toast& t : app.toasts) said += t.text.rfind(prefix, 0) == 0;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(app.autosaveError.rfind(prefix, 0), 0u);
    EXPECT_GT(app.autosaveError.size(), prefix.size()) << "the reason follows";
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kWarning);
    // Not before the next interval; then written, and the line is clear again.
    fs::remove(recovery);
    fs::create_directories(recovery);
    app.autosaveTick();
    EXPECT_FALSE(app.autosaveError.empty());
    intervalPassed();
    app.autosaveTick();
    EXPECT_TRUE(fs::exists(autosave()));
    EXPECT_TRUE(app.autosaveError.empty());
}

}  // namespace
}  // namespace tavro
