// Atomic write, replace and whole-file read, including a crash test of the atomic write.
#include "foundation/files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <random>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using tavro::test::slurp;

bool hasTmpFile(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") return true;
    return false;
}

TEST(Files, AtomicWriteCreatesReplacesAndLeavesNoTemporary) {
    const fs::path dir = tavro::test::makeTempDir("atomic");
    const fs::path target = dir / "settings.json";
    std::string error = "untouched";
    ASSERT_TRUE(tavro::writeFileAtomic(target, "", error));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);

    const std::string big(300000, 'x');
    ASSERT_TRUE(tavro::writeFileAtomic(target, big, error));
    EXPECT_EQ(slurp(target), big);
    const std::string small = "a\r\nb\0c";
    ASSERT_TRUE(tavro::writeFileAtomic(target, std::string_view(small.data(), 6), error));
    EXPECT_EQ(slurp(target), std::string(small.data(), 6));  // replaced whole, bytes as given
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(hasTmpFile(dir));
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST(Files, AtomicWriteIntoMissingFolderNamesTheTemporaryPath) {
    const fs::path dir = tavro::test::makeTempDir("atomic-missing");
    const fs::path target = dir / "nope" / "a.json";
    std::string error;
    EXPECT_FALSE(tavro::writeFileAtomic(target, "x", error));
    EXPECT_EQ(error, "No se puede escribir en " + (dir / "nope" / "a.json.tmp").string());
    EXPECT_FALSE(fs::exists(dir / "nope"));
}

TEST(Files, FailedReplaceKeepsTargetAndRemovesTemporary) {
    const fs::path dir = tavro::test::makeTempDir("atomic-fail");
    const fs::path target = dir / "busy";
    fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
    std::string error;
    EXPECT_FALSE(tavro::writeFileAtomic(target, "data", error));
    EXPECT_EQ(error.rfind("No se pudo reemplazar el archivo (codigo ", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(dir / "busy.tmp"));
}

TEST(Files, ReplaceFileReportsErrno) {
    const fs::path dir = tavro::test::makeTempDir("replace");
    std::string error;
    EXPECT_FALSE(tavro::replaceFile(dir / "missing", dir / "t", error));
    EXPECT_EQ(error, "No se pudo reemplazar el archivo (codigo " + std::to_string(ENOENT) + ")");
    std::ofstream(dir / "a.part") << "fresh";
    std::ofstream(dir / "t") << "old";
    error = "untouched";
    EXPECT_TRUE(tavro::replaceFile(dir / "a.part", dir / "t", error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(slurp(dir / "t"), "fresh");
    EXPECT_FALSE(fs::exists(dir / "a.part"));
}

TEST(Files, ReadFileKeepsBytesAndLeavesOutputOnFailure) {
    const fs::path dir = tavro::test::makeTempDir("read");
    std::ofstream(dir / "crlf.txt", std::ios::binary) << "uno\r\ndos\r\n";
    std::ofstream(dir / "empty.txt", std::ios::binary);
    std::string contents = "previous", error = "untouched";
    ASSERT_TRUE(tavro::readFile(dir / "crlf.txt", contents, error));
    EXPECT_EQ(contents, "uno\r\ndos\r\n");
    ASSERT_TRUE(tavro::readFile(dir / "empty.txt", contents, error));
    EXPECT_EQ(contents, "");
    EXPECT_EQ(error, "untouched");

    for (const fs::path& bad : {dir / "missing.txt", dir}) {  // a folder is not a file
        SCOPED_TRACE(bad.string());
        contents = "previous";
        EXPECT_FALSE(tavro::readFile(bad, contents, error));
        EXPECT_EQ(error, "No se puede abrir " + bad.string());
        EXPECT_EQ(contents, "previous");
    }
}

// A link planted under the temporary's name (or a stale temporary) must neither be written
// through nor survive: the target ends up a regular file of its own and the file the
// link pointed to keeps its bytes.
TEST(Files, AtomicWriteNeverWritesThroughAPlantedTemporary) {
    const fs::path dir = tavro::test::makeTempDir("atomic-link");
    fs::create_directories(dir / "Demo");
    std::ofstream(dir / "victim.txt", std::ios::binary) << "do not touch";
    struct Case {
        const char* name;
        bool linkToVictim;
        bool danglingLink;
        bool staleFile;
    };
    const Case cases[] = {
        {"link to an existing file", true, false, false},
        {"dangling link", false, true, false},
        {"stale temporary", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"Demo.tavro", "settings.json"}) {
            SCOPED_TRACE(name);
            const fs::path target = dir / "Demo" / name;
            const fs::path tmp = target.string() + ".tmp";
            std::error_code ec;
            fs::remove(target, ec);
            fs::remove(tmp, ec);
            fs::remove(dir / "created-by-link", ec);
            if (c.linkToVictim) fs::create_symlink("../victim.txt", tmp);
            if (c.danglingLink) fs::create_symlink("../created-by-link", tmp);
            if (c.staleFile) std::ofstream(tmp, std::ios::binary) << std::string(5000, 'z');
            std::string error;
            ASSERT_TRUE(tavro::writeFileAtomic(target, "new project", error)) << error;
            EXPECT_EQ(slurp(dir / "victim.txt"), "do not touch");
            EXPECT_FALSE(fs::exists(dir / "created-by-link"));
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_TRUE(fs::is_regular_file(target));
            EXPECT_EQ(slurp(target), "new project");
            EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        }
    }
    // A link at the target itself is replaced by the new file, its target left alone.
    const fs::path linked = dir / "Demo" / "linked.tavro";
    fs::create_symlink("../victim.txt", linked);
    std::string error;
    ASSERT_TRUE(tavro::writeFileAtomic(linked, "own file", error)) << error;
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(slurp(linked), "own file");
    EXPECT_EQ(slurp(dir / "victim.txt"), "do not touch");
}

// What is not a regular file is refused at once with the usual message: a FIFO nobody
// writes to, endless devices, a folder.
TEST(Files, ReadFileRefusesWhatIsNotARegularFile) {
    const fs::path dir = tavro::test::makeTempDir("read-special");
    const fs::path fifo = dir / "settings.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "Demo.tavro");
    const fs::path cases[] = {fifo, "/dev/zero", "/dev/urandom", dir / "Demo.tavro", "/dev/null", dir};
    for (const fs::path& path : cases) {
        SCOPED_TRACE(path.string());
        auto answer = std::async(std::launch::async, [path] {
            std::string contents = "previous", error;
            const bool ok = tavro::readFile(path, contents, error);
            return std::make_tuple(ok, contents, error);
        });
        if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "readFile did not answer within a second";
            // Let a blocked open of the FIFO go on, so the test can end.
            const int w = ::open(fifo.c_str(), O_WRONLY);
            if (w >= 0) ::close(w);
        }
        const auto [ok, contents, error] = answer.get();
        EXPECT_FALSE(ok);
        EXPECT_EQ(contents, "previous");
        EXPECT_EQ(error, "No se puede abrir " + path.string());
    }
}

// The child rewrites the target with payload A or B (each large enough to need many
// write calls) until it is killed. Whenever it dies, the target must hold exactly one of
// the payloads: never empty, never cut off, never a mix.
TEST(Files, AtomicWriteSurvivesSigkillOfTheWriter) {
    const fs::path dir = tavro::test::makeTempDir("crash");
    const fs::path target = dir / "project.tavro";
    const std::string payloadA(1 << 20, 'A');
    const std::string payloadB(1 << 19, 'B');
    std::string error;
    ASSERT_TRUE(tavro::writeFileAtomic(target, payloadA, error));

    const fs::path foreign = dir / "project.tavro.tmp.old";
    std::ofstream(foreign) << "other program";
    const auto ownTemporaries = tavro::temporariesOf({"project.tavro"});

    std::mt19937 rng(7);
    int sawB = 0, cut = 0;
    testing::internal::CaptureStderr();
    for (int round = 0; round < 25; ++round) {
        const std::string exe = TAVRO_ATOMIC_WRITER;
        const std::string path = target.string();
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Kill at a random moment after the writer has started writing (a sanitizer build
        // can take longer than the random delay just to start the process).
        const fs::path temporary = path + ".tmp";
        for (int wait = 0; wait < 2000 && !fs::exists(temporary); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 40));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own, status " << status;

        const std::string now = slurp(target);
        ASSERT_TRUE(now == payloadA || now == payloadB)
            << "round " << round << ": target holds " << now.size() << " bytes";
        sawB += now == payloadB;

        // The temporary the kill cut short is the program's own and goes at the next cleanup;
        // a file of another program beside it stays.
        if (fs::exists(temporary)) {
            ++cut;
            EXPECT_EQ(tavro::removeStaleTemporaries(dir, ownTemporaries), std::vector<fs::path>{temporary});
            EXPECT_FALSE(fs::exists(temporary));
        }
        EXPECT_EQ(slurp(foreign), "other program");
    }
    // The writer really rewrote the target between kills (not only left the first content),
    // and some kills landed in the middle of a write.
    testing::internal::GetCapturedStderr();
    EXPECT_GT(sawB, 0);
    EXPECT_GT(cut, 0);
}

// The cleanup removes exactly the regular files that the rule names and logs each one; a link
// under such a name (and what it points to), other spellings of the names and the targets
// themselves stay.
TEST(Files, StaleTemporariesOfOwnWritesAreRemovedAndLogged) {
    const fs::path dir = tavro::test::makeTempDir("stale");
    std::ofstream(dir / "victim.txt") << "do not touch";
    struct Entry {
        const char* name;
        bool removed;
    };
    const Entry entries[] = {
        {"settings.json.tmp", true},        {"session.lock.tmp", true},   {"settings.json", false},
        {"Settings.json.tmp", false},       {"xsettings.json.tmp", false}, {"settings.json.tmp.bak", false},
        {"settings.json.part", false},      {"settings.tmp", false},       {"otro.json.tmp", false},
    };
    for (const Entry& e : entries) std::ofstream(dir / e.name) << e.name;
    fs::create_symlink("victim.txt", dir / "layout.ini.tmp");
    fs::create_directory(dir / "layout.tmp.tmp");

    testing::internal::CaptureStderr();
    std::vector<fs::path> removed = tavro::removeStaleTemporaries(
        dir, tavro::temporariesOf({"settings.json", "session.lock", "layout.ini", "layout.tmp"}));
    const std::string log = testing::internal::GetCapturedStderr();
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{dir / "session.lock.tmp", dir / "settings.json.tmp"}));
    for (const Entry& e : entries) {
        EXPECT_EQ(fs::exists(dir / e.name), !e.removed) << e.name;
        EXPECT_EQ(log.find((dir / e.name).string() + "\n") != std::string::npos, e.removed) << log;
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(log.rfind("[temporales] ", 0), 0u) << log;
    EXPECT_TRUE(fs::is_symlink(dir / "layout.ini.tmp"));
    EXPECT_EQ(slurp(dir / "victim.txt"), "do not touch");
    EXPECT_TRUE(fs::is_directory(dir / "layout.tmp.tmp"));
    EXPECT_TRUE(tavro::removeStaleTemporaries(dir / "missing", [](std::string_view) { return true; }).empty());
}

// A temporary this process is writing is left alone, however its path is spelled, until the
// write lets go of it. A writer rewriting one file while another thread keeps cleaning its
// folder never fails and never loses its temporary.
TEST(Files, TemporaryOfAWriteInProgressIsNeverRemoved) {
    const fs::path dir = tavro::test::makeTempDir("stale-busy");
    fs::create_directories(dir / "sub");
    const auto own = tavro::temporariesOf({"export.wav"});
    {
        std::ofstream(dir / "export.wav.tmp") << "being written";
        const tavro::TemporaryInUse writing(dir / "sub" / ".." / "export.wav.tmp");
        EXPECT_TRUE(tavro::removeStaleTemporaries(dir, own).empty());
        EXPECT_TRUE(fs::exists(dir / "export.wav.tmp"));
    }
    EXPECT_EQ(tavro::removeStaleTemporaries(dir, own).size(), 1u);

    std::atomic<bool> done{false};
    std::string failure;
    std::thread writer([&] {
        std::string error;
        const std::string payload(1 << 16, 'w');
        for (int i = 0; i < 300 && failure.empty(); ++i)
            if (!tavro::writeFileAtomic(dir / "export.wav", payload, error)) failure = error;
        done = true;
    });
    size_t removedWhileWriting = 0;
    testing::internal::CaptureStderr();
    while (!done) removedWhileWriting += tavro::removeStaleTemporaries(dir, own).size();
    testing::internal::GetCapturedStderr();
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(removedWhileWriting, 0u);
    EXPECT_EQ(slurp(dir / "export.wav"), std::string(1 << 16, 'w'));
}

}  // namespace
