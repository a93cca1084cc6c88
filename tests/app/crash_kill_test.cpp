// kill -9 at any moment: the program binary runs under Xvfb with a fresh HOME on a project of
// 200 tracks, is edited by key events sent through the X server (xdotool) and is killed with
// SIGKILL at random moments while it writes its recovery copy or saves with Ctrl+S. The clock
// the program sees is moved on by libfaketime (a time offset read from a file), so an autosave
// interval passes whenever the test wants one; the program has no hook for any of this.
// After every kill the project file, each backup, "autosave.tavro" and "recovery.json" must be
// whole (the old or the new file, each read back), and an App started by the test on that
// configuration folder must recover exactly the last autosave that was completed. The next
// start and save of the program remove the temporaries the kills cut short.
// The same harness shows Ctrl+I of the program importing through the file dialog and, with no
// dialog program, through the path prompt typed on the keyboard.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/recovery_record.h"
#include "app_test_util.h"
#include "export/wav_writer.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "nlohmann/json.hpp"
#include "support/fake_time.h"
#include "support/program_process.h"
#include "support/ui_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 20;
constexpr int64_t kStep = 24000;  // one beat at 120 BPM and 48 kHz: the nudge of the arrow keys

using test::slurp;

template <class F>
bool waitFor(F ready, std::chrono::milliseconds limit, std::chrono::milliseconds every = 10ms) {
    return test::waitFor(ready, limit, every);
}

// The top-level window whose name ends in `suffix`; 0 when none.
Window findWindow(Display* d, Window w, const char* suffix) {
    const std::string s = suffix;
    return test::findWindow(d, w, [&](const std::string& n) {
        return n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
    });
}


// The program under a fresh HOME, its output in HOME/program.log, its clocks shifted by the
// offset in HOME/faketime.rc.
class Program : public test::ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;

    // path: the program's PATH, empty for the test's own.
    bool start(const std::string& projectFile, const std::string& path = "") {
        std::vector<std::string> extra;
        if (!path.empty()) extra.push_back("PATH=" + path);
        extra.push_back("LD_PRELOAD=" + test::fakeTimeLibrary());
        extra.push_back("FAKETIME_TIMESTAMP_FILE=" + (home_ / "faketime.rc").string());
        extra.push_back("FAKETIME_NO_CACHE=1");
        return ProgramProcess::start(
            {projectFile},
            [&](const std::string& var) {
                return var.rfind("LD_PRELOAD=", 0) == 0 || var.rfind("FAKETIME", 0) == 0 ||
                       (!path.empty() && var.rfind("PATH=", 0) == 0);
            },
            extra);
    }
    // The same with no project on the command line.
    bool startBare() {
        return ProgramProcess::start(
            {},
            [&](const std::string& var) {
                return var.rfind("LD_PRELOAD=", 0) == 0 || var.rfind("FAKETIME", 0) == 0;
            },
            {"LD_PRELOAD=" + test::fakeTimeLibrary(), "FAKETIME_TIMESTAMP_FILE=" + (home_ / "faketime.rc").string(),
             "FAKETIME_NO_CACHE=1"});
    }
    // SIGTERM (the window system's quit), then the exit status (-1 when it did not end in 15 s).
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended =
            test::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 15000ms, 20ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Watches folders for the creation of one file name (inotify), so a kill can land while that
// file, a temporary of an atomic write, is being written.
class CreationWatch {
public:
    CreationWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~CreationWatch() {
        if (fd_ >= 0) close(fd_);
    }
    void watch(const fs::path& folder) { inotify_add_watch(fd_, folder.c_str(), IN_CREATE); }
    void drain() {
        char buf[8192];
        while (read(fd_, buf, sizeof buf) > 0) {}
    }
    // True once a file whose name `matches` was created in a watched folder (within `limit`).
    template <class F>
    bool waitCreated(F matches, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        alignas(inotify_event) char buf[8192];
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = read(fd_, buf, sizeof buf);
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                if (ev->len > 0 && matches(std::string(ev->name))) return true;
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return false;
    }

private:
    int fd_;
};

// Where two long texts first differ (compared by hand: a failed string comparison of two
// megabyte texts would make the test framework compute a line diff of them).
size_t firstDifference(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

// A project file's state: how many beats its clips were nudged to the right (-1 when the text is
// not a whole project file of the expected shape).
int64_t nudgesOf(const std::string& text, const fs::path& folder) {
    Project p;
    std::vector<MediaRef> refs;
    std::string error;
    if (!projectFromJson(text, folder, p, refs, error)) return -1;
    if (p.tracks.size() != size_t(kTracks) || p.tracks[0].clips.empty()) return -1;
    for (const Track& t : p.tracks)
        if (t.clips.size() != size_t(kClipsPerTrack)) return -1;
    const int64_t start = p.tracks[0].clips[0].start;
    return start % kStep == 0 ? start / kStep : -1;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the kill walks run in the release build (preloading libfaketime needs the sanitizer's runtime first, and the program then misses the walks' waits)";
#endif
        ASSERT_TRUE(test::haveTool("xdotool")) << "xdotool is installed by scripts/setup";
        ASSERT_FALSE(test::fakeTimeLibrary().empty()) << "faketime is installed by scripts/setup";
        ASSERT_TRUE(test::ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(fs::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
        home = test::makeTempDir("kill-home");
        program = std::make_unique<Program>(home);
        setOffset(0);

        // The settings: no first-run dialog, autosave every minute, media left where they are.
        fs::create_directories(program->config());
        nlohmann::json settings = {{"firstRunDone", true},
                                   {"autosaveMinutes", 1},
                                   {"copyMediaIntoProject", false},
                                   {"projectsDir", (home / "Proyectos").string()}};
        std::ofstream(program->config() / "settings.json") << settings.dump(2);
    }
    // The project "Grande": `tracks` tracks of `clips` clips each over four short files.
    void makeProject(int tracks, int clips) {
        std::string error;
        projectFile = createProjectFolder(home / "Proyectos", "Grande", error);
        ASSERT_FALSE(projectFile.empty()) << error;
        folder = projectFile.parent_path();
        MediaPool pool;
        std::vector<std::shared_ptr<MediaItem>> items;
        for (int i = 0; i < 4; ++i) {
            const std::string id = "toma" + std::to_string(i);
            auto item = test::addMedia(pool, id, {test::sine(24000, 220.0 * (i + 1))});
            item->name = id + ".wav";
            const fs::path file = folder / "Audio" / "Originals" / item->name;
            ASSERT_TRUE(writeWav(file, *item->buffer, WavOptions{}, error)) << error;
            item->path = file.string();
            items.push_back(item);
        }
        Project project;
        project.id = "grande-1";
        project.name = "Grande";
        for (int t = 0; t < tracks; ++t) {
            Track* track = project.addTrack("Pista " + std::to_string(t + 1), TrackRole::Other);
            for (int c = 0; c < clips; ++c)
                project.addMediaClip(track->id, *items[size_t((t + c) % 4)], int64_t(c) * 2 * kStep);
        }
        ASSERT_TRUE(saveProjectFile(projectFile, project, pool, error, kProjectBackupsKept)) << error;
        versions.insert(slurp(projectFile));
    }
    void TearDown() override {
        if (program && display) killProgram();
        if (display) XCloseDisplay(display);
    }

    // The offset of the program's clocks, written atomically so it is never read half-written.
    void setOffset(int64_t seconds) {
        const fs::path tmp = home / "faketime.rc.tmp";
        std::ofstream(tmp) << "+" << seconds << "s\n";
        fs::rename(tmp, home / "faketime.rc");
    }
    // One key, or a chord "ctrl+s": the modifier goes down on its own and stays down a moment
    // around the key, as a hand would hold it.
    void key(const std::string& keys) {
        const size_t plus = keys.find('+');
        if (plus == std::string::npos) {
            ASSERT_EQ(test::runCommand({"xdotool", "key", keys}), 0) << keys;
            return;
        }
        const std::string modifier = keys.substr(0, plus), rest = keys.substr(plus + 1);
        ASSERT_EQ(test::runCommand({"xdotool", "keydown", modifier, "sleep", "0.03", "key", rest, "sleep",
                                    "0.03", "keyup", modifier}),
                  0)
            << keys;
    }
    // Sends the keys until `done` holds. Should a key be lost on its way to the program, the
    // retries give the window the focus again, release every modifier and finally address the
    // window directly; each retry is printed.
    template <class F>
    void keyUntil(const char* keys, F done) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt > 0) {
                std::printf("keys %s: attempt %d\n", keys, attempt + 1);
                focus();
                test::runCommand({"xdotool", "keyup", "Control_L", "Control_R", "Shift_L", "Shift_R", "Alt_L",
                                  "Alt_R", "Super_L"});
            }
            if (attempt < 3) {
                key(keys);
            } else {
                const Window w = findWindow(display, DefaultRootWindow(display), "TAVRO STUDIO AI");
                test::runCommand({"xdotool", "key", "--window", std::to_string(w), keys});
            }
            if (waitFor(done, 3000ms, 20ms)) return;
        }
        FAIL() << "the program never took " << keys << ":\n" << program->log();
    }
    // Starts the program on the project, waits for its window and the open project, focuses the
    // window and selects every clip with Ctrl+A.
    void startAndSelectAll() {
        startAndFocus();
        if (HasFatalFailure()) return;
        const std::string selected =
            "[aviso] " + std::to_string(kTracks * kClipsPerTrack) + " clips seleccionados";
        keyUntil("ctrl+a", [&] { return program->log().find(selected) != std::string::npos; });
    }
    void startAndFocus(const std::string& path = "") {
        ASSERT_TRUE(program->start(projectFile.string(), path));
        ASSERT_TRUE(waitFor(
            [&] { return program->log().find("[aviso] Proyecto abierto: Grande") != std::string::npos; },
            30000ms, 20ms))
            << program->log();
        focus();
    }
    // Gives the program's window the keyboard focus (the X server has no window manager here).
    void focus() {
        Window w = 0;
        ASSERT_TRUE(waitFor(
            [&] { return (w = findWindow(display, DefaultRootWindow(display), "TAVRO STUDIO AI")) != 0; },
            30000ms));
        const bool focused = waitFor(
            [&] {
                XRaiseWindow(display, w);
                XSetInputFocus(display, w, RevertToParent, CurrentTime);
                XSync(display, False);
                Window now = 0;
                int revert = 0;
                XGetInputFocus(display, &now, &revert);
                return now == w;
            },
            5000ms, 50ms);
        ASSERT_TRUE(focused) << "the program's window takes the keyboard";
        std::this_thread::sleep_for(300ms);
    }
    // SIGKILL, then until the X server has destroyed the dead program's window, so the next
    // start's window is the only one of that name.
    void killProgram() {
        program->kill9();
        EXPECT_TRUE(
            waitFor([&] { return findWindow(display, DefaultRootWindow(display), "TAVRO STUDIO AI") == 0; },
                    10000ms));
    }
    // n presses of the right arrow, each one nudge of every clip. Keys are handled in the order
    // they arrive, so once the Ctrl+A sent after them has said what it selected, the nudges are in.
    void nudge(int n) {
        const auto selections = [&] {
            const std::string log = program->log(), line = "clips seleccionados";
            size_t count = 0;
            for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
            return count;
        };
        const size_t before = selections();
        for (int i = 0; i < n; ++i) key("Right");
        key("ctrl+a");
        ASSERT_TRUE(waitFor([&] { return selections() > before; }, 10000ms, 5ms)) << program->log();
    }

    // Every file the program writes is whole after the kill; autosaveState is set to the
    // autosave's state (-2 when there is none).
    void checkFiles(const std::string& oldProject, int64_t newState, const std::string& oldAutosave,
                    int64_t newAutosaveState, const std::string& oldRecord, int64_t& autosaveState) {
        SCOPED_TRACE("after kill " + std::to_string(kills));
        const std::string projectText = slurp(projectFile);
        const int64_t projectState = nudgesOf(projectText, folder);
        EXPECT_TRUE(projectText == oldProject || projectState == newState)
            << "project file: state " << projectState << ", expected the old file or state " << newState;
        versions.insert(projectText);

        int backups = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(folder / "Backups")) {
            const std::string name = e.path().filename().string();
            if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
                continue;  // an interrupted copy, never taken for a backup
            ++backups;
            const std::string text = slurp(e.path());
            EXPECT_GE(nudgesOf(text, folder), 0) << name << " is not a whole project file";
            EXPECT_TRUE(versions.count(text)) << name << " is not a copy of an earlier project file";
        }
        EXPECT_LE(backups, kProjectBackupsKept);

        const fs::path recovery = program->config() / "Recovery";
        autosaveState = -2;
        if (fs::exists(recovery / "autosave.tavro")) {
            const std::string text = slurp(recovery / "autosave.tavro");
            autosaveState = nudgesOf(text, folder);
            EXPECT_TRUE(text == oldAutosave || autosaveState == newAutosaveState)
                << "autosave: state " << autosaveState << ", expected the old copy or state "
                << newAutosaveState;
            EXPECT_GE(autosaveState, 0) << "the autosave is a whole project file";
        }
        if (fs::exists(recovery / "recovery.json")) {
            const std::string text = slurp(recovery / "recovery.json");
            if (text != oldRecord) {
                nlohmann::json record;
                ASSERT_NO_THROW(record = nlohmann::json::parse(text)) << text;
                EXPECT_EQ(record.value("projectFile", ""), projectFile.string());
                EXPECT_EQ(record.value("time", "").size(), 19u) << text;
            }
        }
    }

    // The recovery of an App on the program's configuration folder: exactly the last autosave
    // written whole, modified, saving to the project file; nothing without an autosave.
    void checkRecovery(int64_t autosaveState) {
        SCOPED_TRACE("recovery after kill " + std::to_string(kills));
        const fs::path configHome = home / ".config";
        const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
        const std::string savedConfig = oldConfig ? oldConfig : "";
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        const fs::path autosave = program->config() / "Recovery" / "autosave.tavro";
        const std::string autosaveText = autosaveState >= -1 ? slurp(autosave) : std::string();
        {
            App app{nullptr, "", ""};
            app.startup();
            if (autosaveState == -2) {
                EXPECT_TRUE(app.recoveryAutosavePath.empty()) << "a lock without an autosave offers nothing";
            } else {
                ASSERT_EQ(app.recoveryAutosavePath, autosave.string());
                EXPECT_EQ(app.recoveryProjectFile, projectFile.string());
                ASSERT_TRUE(app.recoverAutosave());
                app.jobs.waitAll();
                EXPECT_TRUE(app.dirty);
                EXPECT_EQ(app.projectPath, projectFile.string());
                // Written again, the recovered project is the autosave; only the time of writing
                // ("savedAt") differs.
                nlohmann::json again = nlohmann::json::parse(projectToJson(app.project, app.media, folder));
                nlohmann::json stored = nlohmann::json::parse(autosaveText);
                again.erase("savedAt");
                stored.erase("savedAt");
                // The copy's own origin is not part of the project.
                stored.erase(kCopyProjectFileKey);
                stored.erase(kCopyTimeKey);
                const std::string a = again.dump(), b = stored.dump();
                EXPECT_TRUE(a == b) << "the recovered project differs from the autosave from byte "
                                    << firstDifference(a, b) << ": " << a.substr(firstDifference(a, b), 120);
                EXPECT_EQ(nudgesOf(projectToJson(app.project, app.media, folder), folder), autosaveState);
            }
        }
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
        // The next start of the program is a plain one: the offer was checked here.
        fs::remove(program->config() / "session.lock");
    }

    // The temporaries of interrupted writes lying in the three folders.
    std::set<fs::path> temporariesLeft() const {
        std::set<fs::path> out;
        for (const fs::path& dir : {folder, folder / "Backups", program->config() / "Recovery"}) {
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
                if (e.path().extension() == ".tmp") out.insert(e.path());
        }
        return out;
    }

    Display* display = nullptr;
    fs::path home, projectFile, folder;
    std::unique_ptr<Program> program;
    std::set<std::string> versions;  // every project file text seen so far
    int kills = 0, cutTemporaries = 0;
};

TEST_F(ProgramRun, FilesStayWholeAndRecoveryGivesTheLastAutosaveWhateverTheMomentOfTheKill) {
    makeProject(kTracks, kClipsPerTrack);
    if (HasFatalFailure()) return;
    const unsigned seed = unsigned(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    CreationWatch watch;
    watch.watch(folder);
    watch.watch(folder / "Backups");
    fs::create_directories(program->config() / "Recovery");
    watch.watch(program->config() / "Recovery");

    setenv("PULSE_SERVER", ("unix:" + (home / "no-server").string()).c_str(), 1);
    int64_t offset = 0;
    int64_t projectState = 0;  // the state of the project file as it is on disk
    const fs::path recovery = program->config() / "Recovery";

    // One run without a kill: how long an autosave and a save take from their trigger.
    startAndSelectAll();
    if (HasFatalFailure()) return;
    nudge(1);
    auto t0 = Clock::now();
    offset += 61;
    setOffset(offset);
    ASSERT_TRUE(
        waitFor([&] { return nudgesOf(slurp(recovery / "autosave.tavro"), folder) == 1; }, 10000ms, 1ms));
    const auto autosaveTime = Clock::now() - t0;
    nudge(1);
    t0 = Clock::now();
    key("ctrl+s");
    ASSERT_TRUE(waitFor([&] { return nudgesOf(slurp(projectFile), folder) == 2; }, 10000ms, 1ms));
    const auto saveTime = Clock::now() - t0;
    projectState = 2;
    versions.insert(slurp(projectFile));
    killProgram();
    fs::remove(program->config() / "session.lock");
    std::printf("autosave %.1f ms, save %.1f ms after the trigger; project file %zu bytes\n",
                std::chrono::duration<double, std::milli>(autosaveTime).count(),
                std::chrono::duration<double, std::milli>(saveTime).count(), slurp(projectFile).size());

    constexpr int kRuns = 36;
    int autosaveKills = 0, saveKills = 0, newAfterKill = 0;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        const bool duringAutosave = run % 2 == 0;
        SCOPED_TRACE(std::string(duringAutosave ? "autosave" : "save") + " run " + std::to_string(run));
        startAndSelectAll();
        if (HasFatalFailure()) return;
        const int presses = 1 + int(rng() % 3);
        nudge(presses);
        if (HasFatalFailure()) return;
        const int64_t edited = projectState + presses;
        const std::string oldProject = slurp(projectFile);
        const std::string oldAutosave = slurp(recovery / "autosave.tavro");
        const std::string oldRecord = slurp(recovery / "recovery.json");

        // Half the kills wait for a temporary of the write to appear (a kill in mid-write), the
        // others come after a random delay within the time the whole write takes.
        const bool onTemporary = rng() % 2 == 0;
        std::string temporary;
        if (duringAutosave)
            temporary = rng() % 2 == 0 ? "autosave.tavro.tmp" : "recovery.json.tmp";
        else if (rng() % 2 == 0)
            temporary = "Grande.tavro.tmp";  // else the backup's copy, named after the time
        const auto window = duringAutosave ? autosaveTime : saveTime;
        const auto delay = std::chrono::microseconds(
            int64_t(std::uniform_real_distribution<double>(0.0, 1.3)(rng) *
                    double(std::chrono::duration_cast<std::chrono::microseconds>(window).count())));
        const std::set<fs::path> leftBefore = temporariesLeft();
        watch.drain();
        if (duringAutosave) {
            offset += 61;
            setOffset(offset);
        } else {
            key("ctrl+s");
        }
        if (onTemporary) {
            const bool seen = watch.waitCreated(
                [&](const std::string& name) {
                    if (!temporary.empty()) return name == temporary;
                    return name.rfind("Grande_", 0) == 0 && name.size() > 10 &&
                           name.substr(name.size() - 10) == ".tavro.tmp";
                },
                5000ms);
            EXPECT_TRUE(seen) << "the write of " << (temporary.empty() ? "the backup" : temporary)
                              << " began";
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
        } else {
            std::this_thread::sleep_for(delay);
        }
        killProgram();
        ++kills;
        (duringAutosave ? autosaveKills : saveKills)++;
        for (const fs::path& t : temporariesLeft()) cutTemporaries += leftBefore.count(t) ? 0 : 1;

        int64_t autosaveState = -2;
        // -3: no state is expected, only the old bytes.
        checkFiles(oldProject, duringAutosave ? -3 : edited, oldAutosave, duringAutosave ? edited : -3,
                   oldRecord, autosaveState);
        if (HasFatalFailure()) return;
        projectState = nudgesOf(slurp(projectFile), folder);
        if (duringAutosave)
            newAfterKill += autosaveState == edited;
        else
            newAfterKill += projectState == edited;
        checkRecovery(autosaveState);
        if (HasFatalFailure()) return;
    }
    std::printf(
        "%d kills during autosaves, %d during saves; %d left a cut temporary behind, %d came after "
        "the new file was in place\n",
        autosaveKills, saveKills, cutTemporaries, newAfterKill);
    EXPECT_EQ(kills, kRuns);
    EXPECT_GT(cutTemporaries, 0) << "some kills landed in the middle of a write";
    if (HasFailure()) return;

    // What the kills cut short goes when the program next starts and saves, each file named in
    // its log: what the last kill left, and one of each kind as a kill leaves it. Files of other
    // programs named alike stay.
    const std::set<fs::path> left = temporariesLeft();
    test::LeftoverFiles files{{left.begin(), left.end()},
                              {folder / "Grande.tavro.tmp.bak", folder / "Otro.tavro.tmp",
                               folder / "Backups" / "Otro_2025-01-01_00-00-00.tavro.tmp",
                               recovery / "autosave.tavro.part", program->config() / "otro.json.tmp"}};
    for (const fs::path& f : {folder / "Grande.tavro.tmp", folder / "Backups" / "Grande_2024-01-02_03-04-05.tavro.tmp",
                              recovery / "autosave.tavro.tmp", recovery / "recovery.json.tmp",
                              program->config() / "settings.json.tmp"})
        if (!left.count(f)) files.stale.push_back(f);
    files.plant();
    startAndSelectAll();
    if (HasFatalFailure()) return;
    nudge(1);
    keyUntil("ctrl+s", [&] { return program->log().find("[aviso] Guardado") != std::string::npos; });
    files.expectCleaned(program->log());
}

// Ctrl+I in the program: the system's file dialog (a stand-in zenity that answers with a file)
// imports the chosen file; with no dialog program on PATH the path prompt opens, and a path
// typed there on the keyboard is imported.
TEST_F(ProgramRun, CtrlIImportsThroughTheFileDialogOrThePathPrompt) {
    makeProject(1, 1);
    if (HasFatalFailure()) return;
    std::string error;
    const fs::path media = home / "media";
    fs::create_directories(media);
    for (const char* name : {"voz.wav", "beat.wav"}) {
        AudioBuffer b;
        b.allocate(1, 24000, 48000);
        b.channels[0] = test::sine(24000, 330.0);
        ASSERT_TRUE(writeWav(media / name, b, WavOptions{}, error)) << error;
    }
    const fs::path bin = home / "bin", noDialog = home / "nobin";
    fs::create_directories(bin);
    fs::create_directories(noDialog);
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << (media / "voz.wav").string() << "'\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const auto tracksSaved = [&] {
        Project p;
        std::vector<MediaRef> refs;
        EXPECT_TRUE(loadProjectFile(projectFile, p, refs, error)) << error;
        std::vector<std::pair<std::string, TrackRole>> out;
        for (const Track& t : p.tracks) {
            out.emplace_back(t.name, t.role);
            EXPECT_EQ(t.clips.size(), 1u) << t.name;
        }
        return out;
    };
    const auto saveByKey = [&] {
        keyUntil("ctrl+s", [&] { return program->log().find("[aviso] Guardado") != std::string::npos; });
    };

    startAndFocus(bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    if (HasFatalFailure()) return;
    keyUntil("ctrl+i", [&] {
        return program->log().find("[aviso] Importado: voz.wav (0:00.500)") != std::string::npos;
    });
    saveByKey();
    using Row = std::vector<std::pair<std::string, TrackRole>>;
    EXPECT_EQ(tracksSaved(), (Row{{"Pista 1", TrackRole::Other}, {"voz", TrackRole::LeadVocal}}));
    killProgram();
    fs::remove(program->config() / "session.lock");

    startAndFocus(noDialog.string());
    if (HasFatalFailure()) return;
    // Ctrl+I opens the prompt; the path typed into it and Return import the file. Should the
    // Ctrl+I be lost (see keyUntil), the typed keys went to the shortcuts instead: Escape, and the
    // whole gesture again.
    const auto imported = [&] {
        return program->log().find("[aviso] Importado: beat.wav (0:00.500)") != std::string::npos;
    };
    for (int attempt = 0; attempt < 3 && !imported(); ++attempt) {
        if (attempt > 0) {
            std::printf("path prompt: attempt %d\n", attempt + 1);
            key("Escape");
            focus();
        }
        key("ctrl+i");
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(test::runCommand({"xdotool", "type", "--delay", "10", (media / "beat.wav").string()}), 0);
        key("Return");
        waitFor(imported, 3000ms);
    }
    EXPECT_TRUE(imported()) << program->log();
    saveByKey();
    EXPECT_EQ(tracksSaved(), (Row{{"Pista 1", TrackRole::Other},
                                  {"voz", TrackRole::LeadVocal},
                                  {"beat", TrackRole::Instrumental}}));
}

// A small project of two tracks of two clips each in the projects folder.
fs::path makeSmallProject(const fs::path& home, const std::string& name) {
    std::string error;
    const fs::path file = createProjectFolder(home / "Proyectos", name, error);
    EXPECT_FALSE(file.empty()) << error;
    MediaPool pool;
    auto item = test::addMedia(pool, "toma", {test::sine(24000, 330.0)});
    item->name = "toma.wav";
    item->path = (file.parent_path() / "Audio" / "Originals" / item->name).string();
    EXPECT_TRUE(writeWav(item->path, *item->buffer, WavOptions{}, error)) << error;
    Project project;
    project.id = name + "-1";
    project.name = name;
    for (int t = 0; t < 2; ++t) {
        Track* track = project.addTrack("Pista " + std::to_string(t + 1), TrackRole::Other);
        for (int c = 0; c < 2; ++c) project.addMediaClip(track->id, *item, int64_t(c) * 2 * kStep);
    }
    EXPECT_TRUE(saveProjectFile(file, project, pool, error, kProjectBackupsKept)) << error;
    return file;
}

// How many beats the first clip of a small project's text was nudged (-1: not such a text).
int64_t beatsOf(const std::string& text, const fs::path& folder) {
    Project p;
    std::vector<MediaRef> refs;
    std::string error;
    if (!projectFromJson(text, folder, p, refs, error) || p.tracks.size() != 2 || p.tracks[0].clips.empty())
        return -1;
    const int64_t start = p.tracks[0].clips[0].start;
    return start % kStep == 0 ? start / kStep : -1;
}

// Three ways a run can end that the recovery must not turn against the user, each with the
// real program killed with SIGKILL and started again, the dialog answered with its default
// button (Enter) and the result saved with Ctrl+S:
// - a crash after a save that followed an autosave: the file is newer, nothing is offered
//   (and a copy left behind by a save cut short is offered with "Descartar" as its default);
// - a crash of a second project's session before its record was written, with the first
//   project's record still on disk: the work goes into the second project's file;
// - a crash with the copy and no record: the same, and no untitled project appears.
// No other project file changes in any of them.
TEST_F(ProgramRun, RecoveryOffersOnlyTheNewestWorkAndWritesItIntoItsOwnProject) {
    const fs::path x = makeSmallProject(home, "Equis"), y = makeSmallProject(home, "Ye");
    if (HasFatalFailure()) return;
    const fs::path recovery = program->config() / "Recovery", copy = recovery / "autosave.tavro";
    setenv("PULSE_SERVER", ("unix:" + (home / "no-server").string()).c_str(), 1);
    int64_t offset = 0;
    const auto autosaved = [&](int64_t beats, const fs::path& file) {
        offset += 61;
        setOffset(offset);
        return waitFor([&] { return beatsOf(slurp(copy), file.parent_path()) == beats; }, 10000ms, 5ms);
    };
    const auto startOn = [&](const fs::path& file, const std::string& name) {
        ASSERT_TRUE(program->start(file.string()));
        ASSERT_TRUE(waitFor(
            [&] { return program->log().find("[aviso] Proyecto abierto: " + name) != std::string::npos; },
            30000ms, 20ms))
            << program->log();
        focus();
        if (HasFatalFailure()) return;
        keyUntil("ctrl+a",
                 [&] { return program->log().find("[aviso] 4 clips seleccionados") != std::string::npos; });
    };
    const auto saveTo = [&](const fs::path& file, int64_t beats) {
        keyUntil("ctrl+s", [&] { return beatsOf(slurp(file), file.parent_path()) == beats; });
    };
    // An orderly exit, then until its window is gone.
    const auto quit = [&] {
        EXPECT_EQ(program->terminate(), 0);
        EXPECT_TRUE(waitFor(
            [&] { return findWindow(display, DefaultRootWindow(display), "TAVRO STUDIO AI") == 0; }, 10000ms));
    };
    const auto folders = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(home / "Proyectos")) out.insert(e.path().filename().string());
        return out;
    };

    // 1. Edit, autosave, edit, Ctrl+S, kill.
    startOn(x, "Equis");
    if (HasFatalFailure()) return;
    nudge(1);
    ASSERT_TRUE(autosaved(1, x)) << program->log();
    const std::string olderCopy = slurp(copy);
    nudge(1);
    saveTo(x, 2);
    EXPECT_TRUE(waitFor([&] { return !fs::exists(copy); }, 5000ms)) << "the save removes the copy";
    killProgram();
    const std::string xSaved = slurp(x);
    // A save cut short between its file and the removal of the copy leaves the older copy.
    {
        std::ofstream(copy, std::ios::binary) << olderCopy;
        fs::last_write_time(copy, fs::last_write_time(x) - std::chrono::seconds(10));
    }
    ASSERT_TRUE(program->startBare());
    focus();
    if (HasFatalFailure()) return;
    const auto discarded = [&] {
        for (const auto& e : fs::directory_iterator(recovery))
            if (e.path().filename().string().rfind("descartado_", 0) == 0) return true;
        return false;
    };
    keyUntil("Return", discarded);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(program->log().find("Trabajo recuperado"), std::string::npos) << program->log();
    quit();
    EXPECT_TRUE(slurp(x) == xSaved) << "the saved work stays in the file";

    // 2. Session 1 edits X, autosaves, saves and quits; session 2 edits Y and dies before the
    // record of its first copy is written: the record on disk is still session 1's.
    startOn(x, "Equis");
    if (HasFatalFailure()) return;
    nudge(1);
    ASSERT_TRUE(autosaved(3, x)) << program->log();
    // The record follows the copy.
    ASSERT_TRUE(waitFor([&] { return slurp(recovery / "recovery.json").find("Equis.tavro") != std::string::npos; },
                        5000ms));
    const std::string xRecord = slurp(recovery / "recovery.json");
    saveTo(x, 3);
    quit();
    EXPECT_FALSE(fs::exists(recovery / "recovery.json")) << "an orderly exit leaves no record";
    EXPECT_FALSE(fs::exists(copy));
    const std::string xFinal = slurp(x);
    startOn(y, "Ye");
    if (HasFatalFailure()) return;
    nudge(2);
    ASSERT_TRUE(autosaved(2, y)) << program->log();
    killProgram();
    std::ofstream(recovery / "recovery.json", std::ios::binary) << xRecord;
    ASSERT_TRUE(program->startBare());
    focus();
    if (HasFatalFailure()) return;
    keyUntil("Return", [&] { return program->log().find("[aviso] Trabajo recuperado") != std::string::npos; });
    saveTo(y, 2);
    quit();
    EXPECT_TRUE(slurp(x) == xFinal) << "the other project's file is untouched";

    // 3. The copy without any record.
    startOn(y, "Ye");
    if (HasFatalFailure()) return;
    nudge(1);
    ASSERT_TRUE(autosaved(3, y)) << program->log();
    killProgram();
    fs::remove(recovery / "recovery.json");
    ASSERT_TRUE(program->startBare());
    focus();
    if (HasFatalFailure()) return;
    keyUntil("Return", [&] { return program->log().find("[aviso] Trabajo recuperado") != std::string::npos; });
    saveTo(y, 3);
    quit();
    EXPECT_TRUE(slurp(x) == xFinal);
    EXPECT_EQ(folders(), (std::set<std::string>{"Equis", "Ye"})) << "no untitled project was made";
}

}  // namespace
}  // namespace tavro
