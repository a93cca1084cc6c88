// Crash recovery of a project that was never saved, in the real program: build/tavro_studio
// under Xvfb with a fresh HOME, a WAV opened from its command line (a new untitled project), an
// edit through the palette, the autosave waited for (libfaketime moves the program's clocks on
// past the autosave interval), kill -9 and a new start. The recovery dialog offers the copy,
// "Recuperar" gives the work back as an untitled project, and its first Ctrl+S makes a new
// project folder; no other project file changes, also when the recovery record on disk names
// another project (a record left from an earlier session). Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/recovery_record.h"
#include "app_test_util.h"
#include "export/wav_writer.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "support/fake_time.h"
#include "support/program_walk.h"
#include "support/test_support.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::slurp;


// The tempo and clip count of a project text; {0, -1} when it is not a project object.
struct Shape {
    double bpm = 0.0;
    int clips = -1;
    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("tracks")) return {};
    Shape s;
    s.bpm = doc.value("bpm", 0.0);
    s.clips = 0;
    for (const json& t : doc["tracks"]) s.clips += int(t.value("clips", json::array()).size());
    return s;
}

// A file's bytes and modification time, to tell that nothing wrote it.
struct Untouched {
    std::string bytes;
    fs::file_time_type time;
    explicit Untouched(const fs::path& f) : bytes(slurp(f)), time(fs::last_write_time(f)) {}
    bool still(const fs::path& f) const { return slurp(f) == bytes && fs::last_write_time(f) == time; }
};

class UntitledRecovery : public test::ProgramWalk {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the kill walks run in the release build (preloading libfaketime needs the sanitizer's runtime first, and the program then misses the walks' waits)";
#endif
        ASSERT_FALSE(test::fakeTimeLibrary().empty()) << "faketime is installed by scripts/setup";
        ProgramWalk::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        program = std::make_unique<test::WalkedProgram>(home);
        projects = home / "Proyectos";
        recovery = program->config() / "Recovery";
        fs::create_directories(projects);
        setOffset(0);
        // No first-run window, an autosave every minute, the media left where they are.
        fs::create_directories(program->config());
        std::ofstream(program->config() / "settings.json")
            << json{{"firstRunDone", true},
                    {"autosaveMinutes", 1},
                    {"copyMediaIntoProject", false},
                    {"projectsDir", projects.string()}}
                   .dump(2);
        AudioBuffer b;
        b.allocate(1, 24000, 48000);
        b.channels[0] = test::sine(24000, 330.0);
        std::string error;
        ASSERT_TRUE(writeWav(home / "voz.wav", b, WavOptions{}, error)) << error;
    }
    void TearDown() override {
        if (program) program->kill9();
        ProgramWalk::TearDown();
    }

    // The offset of the program's clocks, written atomically so it is never read half-written.
    void setOffset(int64_t seconds) {
        const fs::path tmp = home / "faketime.rc.tmp";
        std::ofstream(tmp) << "+" << seconds << "s\n";
        fs::rename(tmp, home / "faketime.rc");
    }
    // Starts the program on `args` under libfaketime, and waits for its window.
    bool run(const std::vector<std::string>& args) {
        return program->start(
                   args,
                   [](const std::string& v) { return v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("FAKETIME", 0) == 0; },
                   {"TAVRO_UI_PROBE=" + probe.string(), "LD_PRELOAD=" + test::fakeTimeLibrary(),
                    "FAKETIME_TIMESTAMP_FILE=" + (home / "faketime.rc").string(), "FAKETIME_NO_CACHE=1"}) &&
               windowUp();
    }
    bool windowGone() {
        return test::waitFor(
            [&] {
                return test::findWindow(display, DefaultRootWindow(display), [](const std::string& n) {
                           return n.find("TAVRO STUDIO AI") != std::string::npos;
                       }) == 0;
            },
            10000ms, 50ms);
    }
    // One palette line, again until the program's answer is in its log (a key pressed while
    // the program wakes can be missed).
    bool command(const std::string& line, const std::string& answer) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            moveTo(700, 400);  // the keys go to the window under the pointer
            if (palette(line) && program->logged(answer, 3000ms)) {
                xdotool({"key", "Escape"});
                return true;
            }
            xdotool({"key", "Escape"});
        }
        return false;
    }

    // A new untitled project from a WAV, its tempo set, autosaved (the copy holds the tempo and
    // names no project file), then killed.
    void editAutosaveAndKill(int bpm, int64_t& offset) {
        ASSERT_TRUE(run({(home / "voz.wav").string()})) << program->log();
        ASSERT_TRUE(program->logged("[aviso] Importado: voz.wav", 30000ms)) << program->log();
        const std::string tempo = std::to_string(bpm);
        ASSERT_TRUE(command("project.set_tempo " + tempo, "[aviso] Tempo: " + tempo + " BPM")) << program->log();
        offset += 61;
        setOffset(offset);
        const fs::path copy = recovery / "autosave.tavro";
        ASSERT_TRUE(test::waitFor([&] { return shapeOf(slurp(copy)) == Shape{double(bpm), 1}; }, 15000ms, 20ms))
            << slurp(copy) << "\n"
            << program->log();
        // The copy names no project file: the work has none.
        std::string origin = "?", time;
        EXPECT_TRUE(recoveryCopyOrigin(slurp(copy), origin, time));
        EXPECT_EQ(origin, "");
        ASSERT_TRUE(test::waitFor([&] { return fs::exists(recovery / "recovery.json"); }, 5000ms, 20ms));
        program->kill9();
        ASSERT_TRUE(windowGone());
    }

    // A bare start after the kill: the dialog's "Recuperar", then the recovered untitled project
    // saved with Ctrl+S into a new folder `folder` of the projects folder.
    void recoverAndSave(const std::string& folder, int bpm, const std::string& shotName) {
        ASSERT_TRUE(run({})) << program->log();
        ASSERT_TRUE(test::waitForItem(probe, "Recuperar", "Recuperar trabajo", 20000ms).has_value())
            << "the recovery dialog never opened\n"
            << program->log();
        shot(shotName + "_dialog.png");
        ASSERT_TRUE(test::waitFor(
            [&] {
                click("Recuperar", "Recuperar trabajo");
                return program->logged("[aviso] Trabajo recuperado", 2000ms);
            },
            15000ms, 100ms))
            << program->log();
        EXPECT_TRUE(test::waitFor([&] { return title() == "* Proyecto sin titulo - TAVRO STUDIO AI"; }, 5000ms, 50ms))
            << title();
        // The picture once the dialog has left the frames the program draws.
        test::waitFor(
            [&] {
                for (const test::ProbeItem& it : test::readProbe(probe))
                    if (it.window.find("Recuperar trabajo") != std::string::npos) return false;
                return true;
            },
            5000ms, 50ms);
        std::this_thread::sleep_for(300ms);
        shot(shotName + "_recovered.png");
        const fs::path saved = projects / folder / (folder + ".tavro");
        moveTo(700, 400);
        ASSERT_TRUE(test::waitFor(
            [&] {
                chord("ctrl", "s");
                return test::waitFor([&] { return shapeOf(slurp(saved)) == Shape{double(bpm), 1}; }, 2000ms,
                                     50ms);
            },
            20000ms, 100ms))
            << program->log();
        EXPECT_TRUE(program->logged("[aviso] Guardado", 5000ms)) << program->log();
        // An orderly exit takes the copy and the lock away.
        EXPECT_EQ(program->terminate(), 0) << program->log();
        ASSERT_TRUE(windowGone());
        EXPECT_FALSE(fs::exists(recovery / "autosave.tavro"));
        EXPECT_FALSE(fs::exists(program->config() / "session.lock"));
    }

    std::set<std::string> folders() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(projects)) out.insert(e.path().filename().string());
        return out;
    }

    std::unique_ptr<test::WalkedProgram> program;
    fs::path projects, recovery;
};

TEST_F(UntitledRecovery, KilledUntitledWorkComesBackAsANewProjectAndTouchesNoOther) {
    // Another project the user has on disk.
    std::string error;
    const fs::path other = createProjectFolder(projects, "Otro", error);
    ASSERT_FALSE(other.empty()) << error;
    {
        Project p;
        p.id = "otro-1";
        p.name = "Otro";
        p.addTrack("Pista 1", TrackRole::Other);
        MediaPool pool;
        ASSERT_TRUE(saveProjectFile(other, p, pool, error, kProjectBackupsKept)) << error;
    }
    const Untouched otherBefore(other);
    int64_t offset = 0;

    // 1. The untitled work, killed after its autosave: recovered untitled, saved anew.
    editAutosaveAndKill(97, offset);
    if (HasFatalFailure()) return;
    EXPECT_EQ(recoveryRecordProjectFile(slurp(recovery / "recovery.json")), "");
    recoverAndSave("Proyecto sin titulo", 97, "recovery_untitled_1");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(otherBefore.still(other)) << "another project's file was written";
    EXPECT_EQ(folders(), (std::set<std::string>{"Otro", "Proyecto sin titulo"}));
    const fs::path first = projects / "Proyecto sin titulo" / "Proyecto sin titulo.tavro";
    const Untouched firstBefore(first);

    // 2. Again, and the record on disk names the project saved just before (as one left by an
    // earlier session would, when the kill came between the copy and its record): the copy's
    // own origin wins, the work is still untitled, and neither project's file is written.
    editAutosaveAndKill(103, offset);
    if (HasFatalFailure()) return;
    {
        std::ofstream(recovery / "recovery.json", std::ios::binary)
            << recoveryRecordText(first.string(), "2026-12-31T23:59:00");
    }
    recoverAndSave("Proyecto sin titulo (2)", 103, "recovery_untitled_2");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(otherBefore.still(other)) << "another project's file was written";
    EXPECT_TRUE(firstBefore.still(first)) << "the recovered work went into the project the record named";
    EXPECT_EQ(folders(), (std::set<std::string>{"Otro", "Proyecto sin titulo", "Proyecto sin titulo (2)"}));
}

}  // namespace
}  // namespace tavro
