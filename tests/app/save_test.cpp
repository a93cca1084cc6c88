// Saving on an App built without a window: the file reads back as the same project, every
// save of an existing file leaves a backup (the newest 20 kept), an untitled project gets its folder in the
// projects folder, and a save that cannot write keeps the previous file byte for byte and
// the project modified (run as an unprivileged child, since tests run as root).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/user_folders.h"
#include "model/project_file.h"
#include "model/project_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

std::string slurp(const fs::path& p) {
    std::string text, error;
    readFile(p, text, error);
    return text;
}

int backups(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder / "Backups", ec))
        n += e.path().extension() == ".tavro" ? 1 : 0;
    return n;
}

struct SaveFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path root;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tavro-save-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        app.settings.projectsDir = root.string();
        app.settings.copyMediaIntoProject = false;
        app.project.id = "p-42";
        app.project.name = "Mi tema";
        app.projectOpen = true;
        test::addVoiceTrack(app);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& e : fs::recursive_directory_iterator(root, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
};

TEST_F(SaveFixture, UntitledSaveMakesTheFolderAndEverySaveBacksUp) {
    app.dirty = true;
    ASSERT_TRUE(app.saveProject());
    const fs::path file = root / "Mi tema" / "Mi tema.tavro";
    EXPECT_EQ(fs::path(app.projectPath), file);
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.toasts.back().text, "Guardado");
    EXPECT_EQ(app.settings.recentProjects.front(), app.projectPath);
    EXPECT_EQ(backups(file.parent_path()), 0);

    // Each save copies the previous file into "Backups"; the newest 20 copies are kept.
    for (int i = 1; i <= 24; ++i) {
        SCOPED_TRACE(i);
        app.project.bpm = 100.0 + i;
        ASSERT_TRUE(app.saveProject());
        EXPECT_EQ(backups(file.parent_path()), std::min(i, 20));
    }
    std::multiset<double> kept;
    for (const auto& e : fs::directory_iterator(file.parent_path() / "Backups")) {
        Project copy;
        std::vector<MediaRef> copyRefs;
        std::string copyError;
        ASSERT_TRUE(loadProjectFile(e.path(), copy, copyRefs, copyError)) << copyError;
        kept.insert(copy.bpm);
    }
    std::multiset<double> newest;
    for (int i = 5; i <= 24; ++i) newest.insert(100.0 + i - 1);
    EXPECT_EQ(kept, newest) << "the copies made by the last 20 saves";
    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(loadProjectFile(file, back, refs, error)) << error;
    EXPECT_EQ(back.id, "p-42");
    EXPECT_EQ(back.bpm, 124.0);
    ASSERT_EQ(back.tracks.size(), 1u);
    EXPECT_EQ(back.tracks[0].name, "Voz");
}

// The next save removes the temporaries that saves cut short left beside the project file, in
// "Backups" and beside the settings, each named in the log; files of other programs named alike
// (and another project's backup temporaries) stay.
TEST_F(SaveFixture, ASaveRemovesTheTemporariesOfSavesCutShort) {
    ASSERT_TRUE(app.saveProject());
    const fs::path folder = root / "Mi tema";
    const test::LeftoverFiles files{
        {folder / "Mi tema.tavro.tmp", folder / "Backups" / "Mi tema_2025-03-07_14-05-09.tavro.tmp",
         folder / "Backups" / "Mi tema_2025-03-07_14-05-09 (3).tavro.tmp", appDataDir() / "settings.json.tmp"},
        {folder / "Mi tema.tavro.tmp.bak", folder / "Otro.tavro.tmp",
         folder / "Backups" / "Otro_2025-03-07_14-05-09.tavro.tmp", folder / "Backups" / "Mi tema_copia.tavro.tmp",
         folder / "Exports" / "Mi tema.tavro.tmp"}};
    files.plant();
    app.project.bpm = 99.0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app.saveProject());
    files.expectCleaned(testing::internal::GetCapturedStderr());
    EXPECT_EQ(backups(folder), 1);
}

TEST_F(SaveFixture, NothingOpenOrNoProjectsFolder) {
    app.projectOpen = false;
    EXPECT_FALSE(app.saveProject());
    app.projectOpen = true;
    app.settings.projectsDir.clear();
    EXPECT_FALSE(app.saveProject());
    EXPECT_TRUE(app.projectPath.empty());
}

TEST_F(SaveFixture, FailedSaveKeepsThePreviousFileAndDirty) {
    ASSERT_TRUE(app.saveProject());
    const fs::path file = app.projectPath;
    const std::string before = slurp(file);
    fs::permissions(file.parent_path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    app.project.bpm = 150.0;
    app.dirty = true;

    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipeFd[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const bool ok = app.saveProject();
        const std::string report = std::string(app.dirty ? "1" : "0") + app.toasts.back().text;
        (void)!write(pipeFd[1], report.data(), report.size());
        _exit(ok ? 0 : 1);
    }
    close(pipeFd[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) report.append(buf, size_t(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report[0], '1');  // still modified
    EXPECT_EQ(report.rfind("1ERROR al guardar: ", 0), 0u) << report;
    EXPECT_NE(report.find(". La version anterior sigue intacta."), std::string::npos) << report;
    EXPECT_EQ(slurp(file), before);
}

}  // namespace
}  // namespace tavro
