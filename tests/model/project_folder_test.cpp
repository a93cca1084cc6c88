// Project folders, saving with rotating backups, copying media in, and the two text
// helpers used for file names and colours.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "file_fixtures.h"
#include "foundation/files.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "saver_projects.h"
#include "support/test_support.h"

extern char** environ;

namespace tavro {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::string text, error;
    EXPECT_TRUE(readFile(p, text, error)) << error;
    return text;
}

std::vector<fs::path> listTavro(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".tavro") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ProjectFolder, SanitizeFileName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Mi: cancion?", "Mi_ cancion_"},
        {"a<b>c\"d/e\\f|g*h", "a_b_c_d_e_f_g_h"},
        {". . ..", "Proyecto"},
        {"", "Proyecto"},
        {"  lead", "  lead"},
        {"tab\there", "tab_here"},
        {"Canción ñ", "Canción ñ"},
        {"Demo. . ", "Demo"},
        {"x\x7F", "x\x7F"},
        {"..oculto", "..oculto"},
        {"CON", "CON"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitizeFileName(in), out) << in;
}

TEST(ProjectFolder, ParseHexColor) {
    const std::pair<std::string, int32_t> cases[] = {
        {"#3FB8FF", 0x3FB8FF}, {"#3fb8ff", 0x3FB8FF}, {"3fb8ff", 7}, {"#3fb8f", 7},
        {"#12zz34", 0x12},     {"#zzzzzz", 7},        {"", 7},       {"#0x1234", 0x1234},
        {"# 12345", 0x12345},  {"#3FB8FF0", 7},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(parseHexColor(in, 7), out) << in;
}

TEST(ProjectFolder, CreatesTwelveSubfoldersAndNumbersTakenNames) {
    const fs::path parent = test::makeTempDir("folders") / "no" / "existe";
    std::string error;
    const fs::path first = createProjectFolder(parent, "Demo", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(first, parent / "Demo" / "Demo.tavro");
    EXPECT_FALSE(fs::exists(first));  // the file itself is written by the first save
    size_t count = 0;
    for (const char* sub : kProjectSubfolders) {
        EXPECT_TRUE(fs::is_directory(parent / "Demo" / sub)) << sub;
        ++count;
    }
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(std::string(kProjectSubfolders[0]), "Audio/Originals");
    EXPECT_EQ(std::string(kProjectSubfolders[11]), "Backups");

    EXPECT_EQ(createProjectFolder(parent, "Demo", error), parent / "Demo (2)" / "Demo (2).tavro");
    EXPECT_EQ(createProjectFolder(parent, "?", error), parent / "_" / "_.tavro");
    EXPECT_EQ(createProjectFolder(parent, " ..", error), parent / "Proyecto" / "Proyecto.tavro");
    EXPECT_EQ(createProjectFolder(parent, "", error), parent / "Proyecto (2)" / "Proyecto (2).tavro");
    EXPECT_EQ(error, "");
}

TEST(ProjectFolder, ParentThatIsAFileFails) {
    const fs::path dir = test::makeTempDir("folderfile");
    std::string error;
    ASSERT_TRUE(writeFileAtomic(dir / "archivo", "x", error));
    const fs::path r = createProjectFolder(dir / "archivo", "Demo", error);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(error.rfind("No se pudo crear la carpeta del proyecto: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("No se pudo crear la carpeta del proyecto: ").size());
    std::string e2;
    EXPECT_TRUE(createProjectFolder(dir, "Mal \xC3", e2).empty());  // not a path
    EXPECT_EQ(e2.rfind("No se pudo crear la carpeta del proyecto: ", 0), 0u);
}

std::shared_ptr<MediaItem> decoded(const std::string& id, const fs::path& path) {
    auto item = test::mediaItem(id, path.filename().string(), path.string());
    item->buffer = std::make_shared<AudioBuffer>();
    return item;
}

TEST(ProjectFolder, CopiesOnlyDecodedOutsideMedia) {
    const fs::path root = test::makeTempDir("copy");
    std::string error;
    const fs::path project = createProjectFolder(root, "Demo", error).parent_path();
    ASSERT_FALSE(project.empty());
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    ASSERT_TRUE(writeFileAtomic(root / "a" / "voz.wav", "A", error));
    ASSERT_TRUE(writeFileAtomic(root / "b" / "voz.wav", "B", error));
    ASSERT_TRUE(writeFileAtomic(project / "Audio" / "Recordings" / "toma.wav", "T", error));
    ASSERT_TRUE(writeFileAtomic(root / "id_rsa", "SECRET", error));

    MediaPool pool;
    pool["1"] = decoded("1", root / "a" / "voz.wav");
    pool["2"] = decoded("2", root / "b" / "voz.wav");
    pool["3"] = decoded("3", project / "Audio" / "Recordings" / "toma.wav");
    pool["4"] = test::mediaItem("4", "id_rsa", (root / "id_rsa").string());  // named by a file, never decoded
    pool["5"] = decoded("5", root / "a" / "voz.wav");
    pool["5"]->missing = true;
    pool["6"] = decoded("6", root / "a" / "voz.wav");
    pool["6"]->unsaved = true;
    pool["7"] = decoded("7", "");
    pool["8"] = decoded("8", root / "no-existe.wav");
    pool["8"]->name = "perdido";
    pool["9"] = nullptr;

    std::string copyError;
    EXPECT_EQ(copyMediaIntoProject(pool, project, copyError), 2);
    const fs::path originals = project / "Audio" / "Originals";
    EXPECT_EQ(pool["1"]->path, (originals / "voz.wav").string());
    EXPECT_EQ(pool["2"]->path, (originals / "voz (2).wav").string());
    EXPECT_EQ(slurp(originals / "voz.wav"), "A");
    EXPECT_EQ(slurp(originals / "voz (2).wav"), "B");
    EXPECT_EQ(pool["3"]->path, (project / "Audio" / "Recordings" / "toma.wav").string());
    EXPECT_EQ(pool["4"]->path, (root / "id_rsa").string());
    EXPECT_FALSE(fs::exists(originals / "id_rsa"));
    EXPECT_EQ(pool["5"]->path, (root / "a" / "voz.wav").string());
    EXPECT_EQ(pool["8"]->path, (root / "no-existe.wav").string());
    EXPECT_EQ(copyError.rfind("No se pudo copiar perdido: ", 0), 0u) << copyError;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(originals)) ++files;
    EXPECT_EQ(files, 2u);

    // Inside the folder now: a second run copies nothing.
    std::string again;
    pool["8"]->path.clear();
    EXPECT_EQ(copyMediaIntoProject(pool, project, again), 0);
    EXPECT_EQ(again, "");
}

TEST(ProjectFolder, SavesWithBackupsKeepingTwenty) {
    const fs::path root = test::makeTempDir("save");
    std::string error;
    const fs::path file = createProjectFolder(root, "Mi cancion", error);
    const fs::path backups = file.parent_path() / "Backups";
    Project p;
    p.id = test::fixedId(1);
    p.name = "Mi cancion";

    ASSERT_TRUE(saveProjectFile(file, p, {}, error)) << error;
    EXPECT_TRUE(listTavro(backups).empty());
    const std::string firstText = slurp(file);

    p.bpm = 100;
    ASSERT_TRUE(saveProjectFile(file, p, {}, error)) << error;
    auto list = listTavro(backups);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(slurp(list[0]), firstText);  // a byte copy of the previous file
    const std::string name = list[0].filename().string();
    EXPECT_EQ(name.rfind("Mi cancion_", 0), 0u);
    EXPECT_EQ(name.size(), std::string("Mi cancion_2025-03-07_14-05-09.tavro").size()) << name;

    // Only this project's backups are trimmed: a hand-made ".tavro", even older than
    // everything, stays, and so do files with other extensions.
    ASSERT_TRUE(writeFileAtomic(backups / "a mano.tavro", "x", error));
    fs::last_write_time(backups / "a mano.tavro", fs::file_time_type::clock::now() - std::chrono::hours(24));
    ASSERT_TRUE(writeFileAtomic(backups / "notas.txt", "x", error));
    ASSERT_TRUE(writeFileAtomic(backups / "MAYUS.TAVRO", "x", error));

    for (int i = 0; i < 23; ++i) {
        p.bpm = 101 + i;
        ASSERT_TRUE(saveProjectFile(file, p, {}, error)) << error;
    }
    EXPECT_TRUE(fs::exists(backups / "a mano.tavro"));
    fs::remove(backups / "a mano.tavro");
    list = listTavro(backups);
    EXPECT_EQ(list.size(), 20u);
    EXPECT_TRUE(fs::exists(backups / "notas.txt"));
    EXPECT_TRUE(fs::exists(backups / "MAYUS.TAVRO"));
    // Saves within one second are numbered (which numbers are kept depends on where a second
    // begins among the saves: the oldest are trimmed).
    bool numbered = false;
    for (const fs::path& b : list) {
        const std::string n = b.filename().string();
        const size_t open = n.rfind(" (");
        numbered = numbered || (open != std::string::npos && n.size() > open + 9 &&
                                n.compare(n.size() - 7, 7, ").tavro") == 0);
    }
    EXPECT_TRUE(numbered);
    // The newest backup holds the previous save (bpm 122), the file the last one.
    std::set<std::string> texts;
    for (const fs::path& b : list) texts.insert(slurp(b));
    bool hasPrevious = false;
    for (const std::string& t : texts)
        hasPrevious = hasPrevious || t.find("\"bpm\": 122.0") != std::string::npos;
    EXPECT_TRUE(hasPrevious);
    EXPECT_NE(slurp(file).find("\"bpm\": 123.0"), std::string::npos);
}

// A save that cannot write leaves the previous file as it was and no ".tmp" behind.
TEST(ProjectFolder, FailedSaveKeepsPreviousFile) {
    // A folder of its own under the system temporary folder, so that an unprivileged
    // child can reach it.
    std::string tmpl = (fs::temp_directory_path() / "tavro-readonly-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{root};
    std::string error;
    const fs::path file = createProjectFolder(root, "Demo", error);
    Project p;
    p.name = "Primera";
    ASSERT_TRUE(saveProjectFile(file, p, {}, error)) << error;
    const std::string before = slurp(file);
    const fs::path folder = file.parent_path();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    p.name = "Segunda";
    bool ok = true;
    std::string saveError;
    if (geteuid() == 0) {
        // Root ignores permissions: run the save as an unprivileged user in a child.
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFd[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            std::string e;
            const bool r = saveProjectFile(file, p, {}, e);
            (void)!write(pipeFd[1], e.data(), e.size());
            _exit(r ? 0 : 1);
        }
        close(pipeFd[1]);
        char buf[512];
        ssize_t n;
        while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) saveError.append(buf, static_cast<size_t>(n));
        close(pipeFd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
        ok = WEXITSTATUS(status) == 0;
    } else {
        ok = saveProjectFile(file, p, {}, saveError);
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_FALSE(ok);
    EXPECT_EQ(saveError.rfind("No se puede escribir en ", 0), 0u) << saveError;
    EXPECT_EQ(slurp(file), before);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// Names that look like backups of other projects or were put there by hand.
std::vector<std::string> foreignNames() {
    return {"Cancion 01.tavro",
            "A_2025-03-07_14-05-09x.tavro",
            "A_2025-03-07_14-05.tavro",
            "A_2025-03-07_14-05-09 (x).tavro",
            "A 2025-03-07_14-05-09.tavro",
            "AA_2025-03-07_14-05-09.tavro",
            "A_2025-03-07_14-05-09.tavro.bak"};
}

void makeOld(const fs::path& file, int hoursAgo) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
}

// A "Backups" that is a link to another folder of songs: the save still succeeds, but
// nothing there is deleted, not even names of this project's own backup pattern.
TEST(ProjectFolder, BackupsLinkedElsewhereAreNeverTrimmed) {
    const fs::path root = test::makeTempDir("backups-link");
    const fs::path songs = root / "Canciones";
    fs::create_directories(songs);
    std::string error;
    for (int i = 0; i < 25; ++i) {
        const fs::path song = songs / ("Cancion " + std::to_string(i) + ".tavro");
        ASSERT_TRUE(writeFileAtomic(song, "cancion " + std::to_string(i), error));
        makeOld(song, 100 + i);
    }
    const fs::path own = songs / "A_2020-01-01_10-00-00.tavro";
    ASSERT_TRUE(writeFileAtomic(own, "viejo", error));
    makeOld(own, 1000);

    const fs::path folder = root / "A";
    fs::create_directories(folder);
    fs::create_directory_symlink(songs, folder / "Backups");
    const fs::path file = folder / "A.tavro";
    Project p;
    p.name = "A";
    for (int i = 0; i < 3; ++i) {
        p.bpm = 100 + i;
        ASSERT_TRUE(saveProjectFile(file, p, {}, error, 20)) << error;
    }
    size_t songsLeft = 0;
    for (int i = 0; i < 25; ++i) songsLeft += fs::exists(songs / ("Cancion " + std::to_string(i) + ".tavro"));
    EXPECT_EQ(songsLeft, 25u);
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::is_symlink(folder / "Backups"));
}

// Two projects share one folder (and so one "Backups"): saving one never deletes the
// other's backups, nor files that only resemble its own pattern.
TEST(ProjectFolder, PruningKeepsOtherProjectsBackups) {
    const fs::path root = test::makeTempDir("backups-shared");
    const fs::path backups = root / "Backups";
    std::string error;
    Project a;
    a.name = "A";
    Project b;
    b.name = "B";
    for (int i = 0; i < 3; ++i) {
        a.bpm = 90 + i;
        ASSERT_TRUE(saveProjectFile(root / "A.tavro", a, {}, error, 20)) << error;
    }
    std::vector<fs::path> aBackups = listTavro(backups);
    ASSERT_EQ(aBackups.size(), 2u);
    for (const fs::path& f : aBackups) makeOld(f, 48);
    for (const std::string& name : foreignNames()) {
        ASSERT_TRUE(writeFileAtomic(backups / name, "x", error));
        makeOld(backups / name, 72);
    }
    // A file of B's own pattern counts as one of B's backups, the oldest.
    const fs::path oldB = backups / "B_2020-01-01_00-00-00 (3).tavro";
    ASSERT_TRUE(writeFileAtomic(oldB, "x", error));
    makeOld(oldB, 72);
    for (int i = 0; i < 21; ++i) {
        b.bpm = 100 + i;
        ASSERT_TRUE(saveProjectFile(root / "B.tavro", b, {}, error, 20)) << error;
    }
    for (const fs::path& f : aBackups) EXPECT_TRUE(fs::exists(f)) << f;
    for (const std::string& name : foreignNames()) EXPECT_TRUE(fs::exists(backups / name)) << name;
    EXPECT_FALSE(fs::exists(oldB));
    size_t bCount = 0;
    for (const fs::path& f : listTavro(backups)) bCount += f.filename().string().rfind("B_", 0) == 0;
    EXPECT_EQ(bCount, 20u);
}

// A backup that cannot be written whole (the file-size limit stands in for a full disk)
// leaves no cut-off file and does not push out a good backup; the save itself still
// happens, since its own text is small.
TEST(ProjectFolder, FailedBackupIsNoBackupAndTrimsNothing) {
    const fs::path root = test::makeTempDir("backups-fail");
    const fs::path file = root / "Demo.tavro";
    const fs::path backups = root / "Backups";
    std::string error;
    Project small;
    small.name = "Demo";
    for (int i = 0; i < 21; ++i) {
        small.bpm = 100 + i;
        ASSERT_TRUE(saveProjectFile(file, small, {}, error, 20)) << error;
    }
    const Project big = test::saverProject(false);
    ASSERT_TRUE(saveProjectFile(file, big, {}, error, 20)) << error;
    const std::string bigText = slurp(file);
    std::vector<fs::path> before = listTavro(backups);
    ASSERT_EQ(before.size(), 20u);
    std::set<std::string> wholeTexts;
    for (const fs::path& f : before) wholeTexts.insert(slurp(f));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        Project next;
        next.name = "Demo";
        next.bpm = 77;
        std::string e;
        _exit(saveProjectFile(file, next, {}, e, 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save itself should have gone through";
    EXPECT_NE(slurp(file).find("\"bpm\": 77.0"), std::string::npos);
    EXPECT_EQ(listTavro(backups), before);
    for (const fs::path& f : listTavro(backups)) EXPECT_EQ(wholeTexts.count(slurp(f)), 1u) << f;
    for (const auto& e : fs::directory_iterator(backups)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    EXPECT_GT(bigText.size(), size_t{64 * 1024});
}

// The text of a project file without its "savedAt" line, which changes every second.
std::string withoutSaveTime(std::string text) {
    const size_t at = text.find("\n  \"savedAt\": ");
    if (at != std::string::npos) text.erase(at, text.find('\n', at + 1) - at);
    return text;
}

// The saver child alternates two large projects; it is killed 100 times at random moments,
// some of them while a backup is being written. Every backup left must be a whole copy of
// one of the two files, the project file too; the next finished save leaves at most 20.
TEST(ProjectFolder, BackupsSurviveSigkillOfTheSaver) {
    const fs::path root = test::makeTempDir("backups-crash");
    const fs::path file = root / "Demo.tavro";
    const fs::path backups = root / "Backups";
    std::string error;
    ASSERT_TRUE(saveProjectFile(file, test::saverProject(false), {}, error)) << error;
    const std::string textA = withoutSaveTime(slurp(file));
    ASSERT_TRUE(saveProjectFile(file, test::saverProject(true), {}, error)) << error;
    const std::string textB = withoutSaveTime(slurp(file));
    ASSERT_GT(textA.size(), size_t{700000});

    std::mt19937 rng(11);
    const std::string exe = TAVRO_PROJECT_SAVER;
    const std::string path = file.string();
    size_t backupsSeen = 0;
    int killsDuringBackup = 0;
    // Files of other programs (and another project's) named like the saver's temporaries, and
    // one of each kind of the saver's own as a kill leaves them (besides what the last kill
    // leaves below).
    test::LeftoverFiles files{{},
                              {backups / "Otro_2025-03-07_14-05-09.tavro.tmp", backups / "Demo_notas.tavro.tmp",
                               backups / "Demo.tavro.tmp", root / "Demo.tavro.tmp.bak", root / "Otro.tavro.tmp"}};
    files.plant();
    const auto backupTemporary = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(backups, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("Demo_20", 0) == 0 && e.path().extension() == ".tmp") return e.path();
        }
        return fs::path();
    };
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A temporary left by the previous kill would be taken for this round's (the last
        // round's stays for the cleanup below).
        for (fs::path stale = backupTemporary(); !stale.empty(); stale = backupTemporary()) fs::remove(stale);
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Kill after the saver has started its first backup (a sanitizer build can take
        // longer than the random delay just to start the process).
        for (int wait = 0; wait < 4000 && backupTemporary().empty(); ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "saver ended on its own, status " << status;
        killsDuringBackup += !backupTemporary().empty();

        const std::string now = withoutSaveTime(slurp(file));
        ASSERT_TRUE(now == textA || now == textB) << "project file holds " << now.size() << " bytes";
        const std::vector<fs::path> list = listTavro(backups);
        for (const fs::path& b : list) {
            const std::string text = withoutSaveTime(slurp(b));
            ASSERT_TRUE(text == textA || text == textB) << b << " holds " << text.size() << " bytes";
        }
        backupsSeen = std::max(backupsSeen, list.size());
    }
    // The saver really made backups between kills, and some kills cut one short.
    EXPECT_GT(backupsSeen, 1u);
    EXPECT_GT(killsDuringBackup, 0);
    // One finished save trims what kills between a backup and its trimming left over, and
    // removes the temporaries of cut-short saves and backups, naming each in the log; the
    // other files stay.
    files.stale = {root / "Demo.tavro.tmp", backups / "Demo_2024-01-02_03-04-05 (2).tavro.tmp"};
    if (const fs::path last = backupTemporary(); !last.empty()) files.stale.push_back(last);
    files.plant();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(saveProjectFile(file, test::saverProject(false), {}, error)) << error;
    files.expectCleaned(testing::internal::GetCapturedStderr());
    EXPECT_LE(listTavro(backups).size(), 20u);
    EXPECT_TRUE(backupTemporary().empty());
}

}  // namespace
}  // namespace tavro
