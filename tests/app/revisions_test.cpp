// Revisions on an App built without a window: numbering from the file names in "Revisions"
// (gaps kept, other names listed but not counted, huge numbers saturated), safe descriptions,
// the copy read back by the project file reader, and restore as one undo step that keeps the
// project id and refuses another rate or audio missing from the pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "app_test_util.h"
#include "foundation/files.h"
#include "model/project_file.h"
#include "model/project_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

// Creates, lists and restores revisions on disk in a temporary project folder. The fixture makes
// the folder but never saves the project. It fills in the App by hand with an id, a voice track
// whose audio sits in the pool as "m1", a path and the open flag. The tests then plant files by
// name or let createRevision write them, and check the returned label, the listing and the App's
// state. A restore reads a path taken from the listing, so each restore test creates its revision
// first.
struct RevisionFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path folder;
    std::string trackId;

    // One test calls this again halfway through to get a fresh folder and path. A failed assertion
    // then only leaves SetUp, and the test body goes on.
    void SetUp() override {
        std::string error;
        const fs::path file = createProjectFolder(test::makeTempDir("rev"), "Demo", error);
        ASSERT_FALSE(file.empty()) << error;
        folder = file.parent_path();
        app.project.id = "proj-1";
        trackId = test::addVoiceTrack(app);
        app.projectPath = file.string();
        app.projectOpen = true;
    }
    // The stream creates no folders and reports no failure here, so "Revisions" must already
    // exist. The single "x" is not a readable project; only the name matters to numbering and
    // listing.
    void touch(const std::string& name) { std::ofstream(folder / "Revisions" / name) << "x"; }
    // Keeps the order listRevisions returned, so comparing with a vector checks order as well as
    // content.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const std::string& p : app.listRevisions()) out.push_back(fs::path(p).filename().string());
        return out;
    }
};

TEST_F(RevisionFixture, NumbersFollowTheHighestExistingRevisionAndIgnoreOtherNames) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        const char* next;
    };
    // The next number is the highest found plus one: REV01 and REV03 give 3 + 1 = 4, never the
    // free 2. REVISAR starts with REV but has no digits after it. Two digits are a minimum width,
    // so 99 grows to 100. At the largest int the number stays put instead of wrapping to a
    // negative one.
    const std::vector<Case> cases = {
        {"empty folder", {}, "REV01"},
        {"gap after deleting REV02", {"REV01.tavro", "REV03.tavro"}, "REV04"},
        {"gaps not reused", {"REV01.tavro", "REV05.tavro"}, "REV06"},
        {"description suffix counts", {"REV07 - x.tavro"}, "REV08"},
        {"other names not counted", {"REV02.tavro", "mezcla.tavro", "REVISAR.tavro"}, "REV03"},
        {"past 99", {"REV99.tavro"}, "REV100"},
        {"huge number saturates", {"REV99999999999999999999999.tavro"}, "REV2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must see its own files only; the REV01 created by the first case would
        // otherwise count in the next ones.
        fs::remove_all(folder / "Revisions");
        fs::create_directories(folder / "Revisions");
        for (const std::string& n : c.present) touch(n);
        std::string error;
        EXPECT_EQ(app.createRevision("", error), c.next) << error;
        EXPECT_TRUE(fs::is_regular_file(folder / "Revisions" / (std::string(c.next) + ".tavro")));
    }
}

TEST_F(RevisionFixture, ListHoldsOnlyTavroFilesInByteOrder) {
    for (const char* n :
         {"REV11.tavro", "REV100.tavro", "REV10.tavro", "otro.tavro", "notas.txt", "REV09.tavro.tmp"})
        touch(n);
    // At the sixth byte '.' sorts before '0', which puts REV10 ahead of REV100. The fifth byte
    // then puts both ahead of REV11, and capitals come before "otro". Order by number would
    // differ.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"REV10.tavro", "REV100.tavro", "REV11.tavro", "otro.tavro"}));
    // The folder is found through the project path, so without one the list is empty although the
    // files are still there.
    app.projectPath.clear();
    EXPECT_TRUE(app.listRevisions().empty());
}

TEST_F(RevisionFixture, DescriptionIsMadeSafeAndTheCopyIsTheProjectInMemory) {
    app.dirty = true;
    // This tempo is never saved, so reading 93 back proves that the copy came from memory.
    app.project.bpm = 93.0;
    const std::string before = app.projectPath;
    std::string error;
    ASSERT_EQ(app.createRevision("mezcla: final?", error), "REV01") << error;
    // ':' and '?' each turn into '_' while the space stays. The description goes into the file
    // name only; the returned label is still plain "REV01".
    EXPECT_EQ(names(), std::vector<std::string>{"REV01 - mezcla_ final_.tavro"});
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.projectPath, before);
    EXPECT_FALSE(fs::exists(before));  // the project file itself was not written
    EXPECT_TRUE(app.history.undoStack.empty());

    Project back;
    std::vector<MediaRef> refs;
    ASSERT_TRUE(loadProjectFile(folder / "Revisions" / "REV01 - mezcla_ final_.tavro", back, refs, error))
        << error;
    EXPECT_EQ(back.bpm, 93.0);
    // The copy carries its media references, the ids a restore must find in the pool.
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].id, "m1");
}

TEST_F(RevisionFixture, UntitledAndUnwritableCreatesFail) {
    std::string error;
    app.projectPath.clear();
    EXPECT_EQ(app.createRevision("x", error), "");
    EXPECT_EQ(error, "Guarda el proyecto antes de crear revisiones");

    SetUp();
    fs::remove_all(folder / "Revisions");
    // A plain file in the folder's place blocks the write even for root, whom folder permissions
    // would not stop.
    std::ofstream(folder / "Revisions") << "a file where the folder belongs";
    error.clear();
    EXPECT_EQ(app.createRevision("", error), "");
    EXPECT_FALSE(error.empty());
}

TEST_F(RevisionFixture, RestoreIsOneUndoStepKeepingTheIdAndPool) {
    std::string error;
    ASSERT_EQ(app.createRevision("", error), "REV01") << error;
    const std::string rev = app.listRevisions().at(0);
    // Audio imported after the revision stays usable.
    test::addMedia(app.media, "m2", {test::sine(4800, 220.0)});
    ASSERT_TRUE(app.edit("Tempo", [](Project& p) {
        p.bpm = 140.0;
        return true;
    }));
    app.dirty = false;
    app.selectedTrackId = "missing-track";
    // Counted after the tempo edit, so the one extra step expected below belongs to the restore
    // alone. Clearing dirty and selecting an unknown track beforehand makes the restore's effect
    // on both visible.
    const size_t steps = app.history.undoStack.size();

    ASSERT_TRUE(app.restoreRevision(rev, error)) << error;
    EXPECT_EQ(app.project.bpm, 120.0);
    EXPECT_EQ(app.project.id, "proj-1");
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.media.size(), 2u);
    EXPECT_TRUE(app.selectedTrackId.empty());
    ASSERT_EQ(app.history.undoStack.size(), steps + 1);
    EXPECT_EQ(app.history.undoStack.back().label, "Restaurar revision");
    // Undo returns to the edited 140, not to the revision's 120, so the step holds the state just
    // before the restore.
    app.undo();
    EXPECT_EQ(app.project.bpm, 140.0);

    // Inside an undo group no step of its own.
    app.undoGroupDepth = 1;
    // Taken after the undo above, so the restore's earlier step is no longer in the count.
    const size_t grouped = app.history.undoStack.size();
    ASSERT_TRUE(app.restoreRevision(rev, error)) << error;
    EXPECT_EQ(app.history.undoStack.size(), grouped);
}

TEST_F(RevisionFixture, RestoreRefusals) {
    std::string error;
    ASSERT_EQ(app.createRevision("", error), "REV01") << error;
    const std::string rev = app.listRevisions().at(0);
    touch("REV02.tavro");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string path;
        std::string expected;  // empty: any reader or parser text
    };
    const std::vector<Case> cases = {
        {"other rate", [&] { app.project.sampleRate = 44100; }, rev,
         "La revision tiene otra frecuencia de muestreo"},
        {"audio gone", [&] { app.media.erase("m1"); }, rev,
         "La revision usa audio que ya no esta cargado (m1). Abre la revision como proyecto."},
        {"missing file", [] {}, (folder / "Revisions" / "REV09.tavro").string(), ""},
        {"not a project", [] {}, (folder / "Revisions" / "REV02.tavro").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undo what the previous case did before preparing this one: the first leaves the rate at
        // 44100 and the second erases "m1". A tempo of 77 differs from the revision's 120, so a
        // restore that went partly through would show.
        app.project.sampleRate = 48000;
        if (!app.media.count("m1")) test::addMedia(app.media, "m1", {test::sine(48000, 440.0)});
        app.project.bpm = 77.0;
        c.prepare();
        // Copied after prepare, because the changed sample rate is part of what a refusal must
        // leave alone.
        const Project before = app.project;
        const size_t steps = app.history.undoStack.size();
        app.dirty = false;
        error.clear();
        EXPECT_FALSE(app.restoreRevision(c.path, error));
        if (!c.expected.empty()) {
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(app.project.bpm, before.bpm);
        EXPECT_EQ(app.project.sampleRate, before.sampleRate);
        EXPECT_FALSE(app.dirty);
        EXPECT_EQ(app.history.undoStack.size(), steps);
    }
}

}  // namespace
}  // namespace tavro
