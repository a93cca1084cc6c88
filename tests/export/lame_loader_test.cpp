// The encoder library's search, run in child processes (one load attempt per process):
// the environment path, the program folder, the system's library folders, and fake
// "libmp3lame.so.0" files in the current and a project folder that must never load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export/lame_library.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using tavro::test::makeTempDir;
using tavro::test::runCommand;

namespace {

// Starts a small probe program in a new process for each loader scenario and reads the text it
// prints, such as available=, version=, file= and error=. folderWith prepares folders with fake
// libraries that report their own version text, so the version line tells which file was loaded.
// runProbe starts each scenario without the two search variables unless the test sets them. The
// last two tests need no probe output: one inspects the run paths of the built binaries and the
// other calls the sample rate mapping directly.
struct Probe {
    int code = -1;
    std::string out;
    bool has(const std::string& s) const { return out.find(s) != std::string::npos; }
    int count(const std::string& s) const {
        int n = 0;
        for (size_t p = out.find(s); p != std::string::npos; p = out.find(s, p + 1)) ++n;
        return n;
    }
};

// env args (NAME=VALUE or -u NAME), then the probe's own options.
Probe runProbe(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    // Both variables are removed first so that the developer's own settings cannot change a
    // result. Assignments in env come later on the command line and still take effect. The first
    // argument without an equals sign is the program to run, so the probe must follow them.
    std::vector<std::string> argv{"env", "-u", "TAVRO_LAME_PATH", "-u", "LD_LIBRARY_PATH"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(LAME_PROBE);
    argv.insert(argv.end(), args.begin(), args.end());
    Probe p;
    p.code = runCommand(argv, &p.out);
    return p;
}

// A folder holding a copy of a fake library under the real library's file name.
fs::path folderWith(const char* built, const std::string& tag) {
    fs::path dir = makeTempDir(tag);
    // The copy needs this exact name because the loader looks for it. copy_file throws on failure,
    // which fails the test instead of leaving an empty folder behind.
    fs::copy_file(built, dir / "libmp3lame.so.0");
    return dir;
}

const std::string kNotFound =
    "error=No se encuentra el codificador MP3 (libmp3lame.so.0). En Linux se instala con el paquete "
    "libmp3lame0; "
    "vuelve a abrir el programa.";
const std::string kIncompatible =
    "error=La biblioteca MP3 encontrada no es compatible (faltan funciones de LAME 3.100).";

// The search order is environment path, program folder, system. In the two relative-path rows the
// child first changes to a folder from which the relative path does reach a fake library, so a
// loader that accepted it would report a fake version. The rows ending in 3.100 need the real
// library installed.
TEST(LameLoader, EnvironmentPathComesFirstAndAMissingOneFallsThrough) {
    const fs::path folder = folderWith(FAKE_LAME_FOLDER, "lame-folder");
    const fs::path envDir = folderWith(FAKE_LAME_ENV, "lame-env");
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string version;
    } cases[] = {
        {"env path wins",
         {"TAVRO_LAME_PATH=" + (envDir / "libmp3lame.so.0").string()},
         {"--folder", folder.string()},
         "version=LAME fake-env"},
        {"missing env path falls to the folder",
         {"TAVRO_LAME_PATH=/nonexistent/libmp3lame.so.0"},
         {"--folder", folder.string()},
         "version=LAME fake-folder"},
        {"relative env path is ignored",
         {"TAVRO_LAME_PATH=libmp3lame.so.0"},
         {"--cd", envDir.string(), "--folder", folder.string()},
         "version=LAME fake-folder"},
        {"relative program folder is ignored",
         {},
         {"--cd", folder.parent_path().string(), "--folder", folder.filename().string()},
         "version=LAME 3.100"},
        {"missing env path falls to the system",
         {"TAVRO_LAME_PATH=/nonexistent/libmp3lame.so.0"},
         {},
         "version=LAME 3.100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p = runProbe(c.env, c.args);
        ASSERT_EQ(p.code, 0) << p.out;
        EXPECT_TRUE(p.has("available=1")) << p.out;
        EXPECT_TRUE(p.has(c.version)) << p.out;
    }
}

// The first library found lacks a needed function. The loader must report it as incompatible and
// not move on, although a complete one waits in the program folder.
TEST(LameLoader, LibraryWithoutACommentFunctionEndsTheSearch) {
    const fs::path partial = folderWith(FAKE_LAME_PARTIAL_LIB, "lame-partial");
    const fs::path folder = folderWith(FAKE_LAME_FOLDER, "lame-folder");
    Probe p = runProbe({"TAVRO_LAME_PATH=" + (partial / "libmp3lame.so.0").string()},
                       {"--folder", folder.string()});
    ASSERT_EQ(p.code, 0) << p.out;
    EXPECT_TRUE(p.has("available=0")) << p.out;
    EXPECT_TRUE(p.has(kIncompatible)) << p.out;
    // The line end is part of the match, so this passes only when the version is empty; "version="
    // alone would match any version.
    EXPECT_TRUE(p.has("version=\n")) << p.out;
}

TEST(LameLoader, NoLibraryGivesTheInstallMessage) {
    // Without --no-system an installed LAME would be found and the message would not appear.
    Probe p = runProbe({"TAVRO_LAME_PATH=/nonexistent/libmp3lame.so.0"}, {"--no-system"});
    ASSERT_EQ(p.code, 0) << p.out;
    EXPECT_TRUE(p.has("available=0")) << p.out;
    EXPECT_TRUE(p.has(kNotFound)) << p.out;
}

// A planted library in the current folder or in a project's folders is never native code
// we run, whatever LD_LIBRARY_PATH says: the system's own library is found instead.
TEST(LameLoader, FakeLibraryInCurrentOrProjectFolderIsNeverLoaded) {
    const fs::path cwd = folderWith(FAKE_LAME_FOLDER, "lame-cwd");
    const fs::path project = makeTempDir("lame-project") / "Mi cancion";
    fs::create_directories(project / "Audio");
    fs::copy_file(FAKE_LAME_FOLDER, project / "libmp3lame.so.0");
    fs::copy_file(FAKE_LAME_FOLDER, project / "Audio" / "libmp3lame.so.0");
    // Resolves the symbolic link to the real file, the form the probe prints. It throws if the
    // library is not installed at this path.
    const std::string real = fs::canonical("/usr/lib/x86_64-linux-gnu/libmp3lame.so.0").string();
    // An empty entry in LD_LIBRARY_PATH stands for the current folder, so ":." names it twice and
    // "Audio:" names the project's Audio folder and then the current one. Each of those places
    // holds a fake library.
    struct Case {
        const char* name;
        fs::path dir;
        std::vector<std::string> env;
    } cases[] = {
        {"cwd, no LD_LIBRARY_PATH", cwd, {}},
        {"cwd, LD_LIBRARY_PATH=:.", cwd, {"LD_LIBRARY_PATH=:."}},
        {"cwd, LD_LIBRARY_PATH empty", cwd, {"LD_LIBRARY_PATH="}},
        {"project, LD_LIBRARY_PATH=:.", project, {"LD_LIBRARY_PATH=:."}},
        {"project, LD_LIBRARY_PATH=Audio:", project, {"LD_LIBRARY_PATH=Audio:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p = runProbe(c.env, {"--cd", c.dir.string()});
        ASSERT_EQ(p.code, 0) << p.out;
        EXPECT_TRUE(p.has("available=1")) << p.out;
        // A fake library would show up in the version line as "fake-folder". The temporary folder
        // tags avoid that word, so a printed path does not trigger this by mistake.
        EXPECT_FALSE(p.has("fake")) << p.out;
        EXPECT_TRUE(p.has("file=" + real)) << p.out;
        // The loaded file's real path is logged.
        EXPECT_TRUE(p.has("codificador MP3 cargado desde " + real)) << p.out;
    }
}

TEST(LameLoader, TwoThreadsFirstCallsLoadOnce) {
    const fs::path folder = folderWith(FAKE_LAME_FOLDER, "lame-threads");
    // A race between two first calls may not show in a single run, so it is tried five times, each
    // in a new process where nothing is loaded yet. Loading twice would log the line twice.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Probe p = runProbe({}, {"--folder", folder.string(), "--threads"});
        ASSERT_EQ(p.code, 0) << p.out;
        EXPECT_EQ(p.count("codificador MP3 cargado desde"), 1) << p.out;
        EXPECT_TRUE(p.has("version=LAME fake-folder")) << p.out;
    }
}

// The folder is set once the load attempt is over. It must stay empty in the output, and the
// system library loaded earlier remains in use.
TEST(LameLoader, FolderSetAfterTheFirstAttemptChangesNothing) {
    const fs::path folder = folderWith(FAKE_LAME_FOLDER, "lame-after");
    Probe p = runProbe({}, {"--folder-after", folder.string()});
    ASSERT_EQ(p.code, 0) << p.out;
    EXPECT_TRUE(p.has("folder=\n")) << p.out;
    EXPECT_TRUE(p.has("version=LAME 3.100")) << p.out;
}

// No binary of ours carries a relative run path (which would search the current folder).
TEST(LameLoader, OurBinariesHaveNoRelativeRunPath) {
    if (!tavro::test::haveTool("readelf")) GTEST_SKIP() << "readelf missing";
    // /proc/self/exe is this test binary. It is resolved below in this process, since readelf
    // would otherwise open itself through that path.
    std::vector<std::string> bins{LAME_PROBE, "/proc/self/exe"};
    if (fs::exists(TAVRO_BINARY_DIR "/tavro_studio")) bins.push_back(TAVRO_BINARY_DIR "/tavro_studio");
    for (const std::string& bin : bins) {
        SCOPED_TRACE(bin);
        std::string out;
        ASSERT_EQ(runCommand({"readelf", "-d", fs::canonical(bin).string()}, &out), 0) << out;
        // The text matches both the "rpath: [" and "runpath: [" lines of readelf. It is 7
        // characters long, hence p + 7 for the start of the list.
        for (size_t p = out.find("path: ["); p != std::string::npos; p = out.find("path: [", p + 1)) {
            const size_t end = out.find(']', p);
            const std::string list = out.substr(p + 7, end - p - 7);
            size_t s = 0;
            // The <= lets an empty last entry through to the check: for "/a:" the second round
            // starts at 3, the length of the list, and yields "". An empty entry means the current
            // folder, so it must fail.
            while (s <= list.size()) {
                size_t e = list.find(':', s);
                if (e == std::string::npos) e = list.size();
                const std::string entry = list.substr(s, e - s);
                // Only absolute entries pass, so one that begins with $ORIGIN fails as well.
                EXPECT_TRUE(!entry.empty() && entry.front() == '/') << "relative entry '" << entry << "'";
                s = e + 1;
            }
        }
    }
}

TEST(LameLoader, Mp3SampleRates) {
    // Multiples and fractions of 44100 map to 44100. 32000 keeps its own rate, but 16000 and 8000
    // go to 48000, not 32000. A rate of 0 gives 44100.
    const std::pair<int, int> rows[] = {{44100, 44100},  {22050, 44100}, {11025, 44100},  {88200, 44100},
                                        {176400, 44100}, {96000, 48000}, {192000, 48000}, {24000, 48000},
                                        {16000, 48000},  {8000, 48000},  {32000, 32000},  {48000, 48000},
                                        {0, 44100}};
    for (auto [in, want] : rows) {
        SCOPED_TRACE(in);
        EXPECT_EQ(tavro::mp3SampleRate(in), want);
    }
}

}  // namespace
