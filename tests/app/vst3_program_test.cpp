// The VST3 walk in the real program: build/tavro_studio under Xvfb opens a project whose tracks
// carry a turned ZamEQ2 and ZamComp (made beforehand by a headless session, as no editing
// panel exists yet), plays it, saves it with Ctrl+S and exports it through the command palette;
// a second run reopens the saved file and exports again. numpy judges both files. A project
// whose plug-in bundle is gone opens with the reason in an amber toast and keeps the stored
// state through a save, and one whose bundle lies in the project's own folder is never opened.
// Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/program_walk.h"
#include "support/pulse_server.h"
#include "vst3_walk_util.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::plugin_walk;

using Program = test::WalkedProgram;

struct Vst3Program : test::ProgramWalk, test::PluginSession {
    fs::path projects;

    void SetUp() override {
        if (!fs::exists(zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        ProgramWalk::SetUp();
        if (setUpEnded()) return;
        projects = home / "Proyectos";
        holdZamLibrariesOpen();
        ASSERT_TRUE(test::newHeadlessProject(app, projects, "Tema", kRate));
    }
    void TearDown() override {
        app.jobs.waitAll();
        ProgramWalk::TearDown();
    }
    // Starts the program on `file` with the variables `extra` and puts the pointer over the
    // middle of its window, so that its keys reach it.
    bool started(Program& p, const std::string& file, const std::vector<std::string>& extra = {}) {
        return start(p, {file}, {}, extra) && moveTo(float(width) / 2, float(height) / 2);
    }

    // Runs `line` through the palette until the program answers with `answer` (its toast,
    // logged): on a busy machine the palette may open after the typing began, and an export
    // waits until the project's audio has loaded. False after `tries` attempts.
    bool command(const Program& p, const std::string& line, const std::string& answer, int tries = 20) {
        for (int i = 0; i < tries; ++i) {
            const size_t before = p.count("[aviso] " + answer);
            if (palette(line) && p.loggedAgain("[aviso] " + answer, before, 3000ms)) return true;
            xdotool({"key", "Escape"});  // a palette left open, or nothing to close
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    std::vector<fs::path> exports(const std::string& projectFile) const {
        return test::wavsIn(fs::path(projectFile).parent_path() / "Exports");
    }
};

TEST_F(Vst3Program, TurnedZamPluginsPlaySaveReopenAndExportInTheRealProgram) {
    const std::string voz = import(soxSine("voz", 500.0, -20.0));
    const std::string bajo = import(soxSine("bajo", 220.0, -1.0));
    const std::string eqId = addPlugin(voz, zamBundle("ZamEQ2"));
    const std::string compId = addPlugin(bajo, zamBundle("ZamComp"));
    PluginFx* eq = live(eqId);
    PluginFx* comp = live(compId);
    ASSERT_TRUE(eq && eq->plugin && comp && comp->plugin);
    const uint32_t band = paramId(*eq->plugin, "Boost/Cut 1");
    const uint32_t threshold = paramId(*comp->plugin, "Threshold");
    eq->plugin->setParam(band, 0.8857);
    comp->plugin->setParam(threshold, 0.5);
    comp->plugin->setParam(paramId(*comp->plugin, "Ratio"), 1.0);
    const double boostDb = std::stod(eq->plugin->paramText(band, eq->plugin->getParam(band)));
    ASSERT_TRUE(app.saveProject());
    const std::string file = app.projectPath;
    app.closeProject();

    // Played on a private PulseAudio server's null sink, whose monitor parec records.
    test::PulseDaemon pulse;
    std::string why;
    ASSERT_TRUE(pulse.start(why)) << why;
    const fs::path heard = home / "oido.f32";
    {
        Program p(home);
        // Past the first-run window, and with periods of 1024 frames: at the default 256 the
        // null sink's stream underruns here (gaps of 63 frames every few hundred), with or
        // without plug-ins, which would hide what the plug-ins did.
        fs::create_directories(p.config());
        std::ofstream(p.config() / "settings.json") << R"({"firstRunDone": true, "bufferFrames": 1024})";
        ASSERT_TRUE(started(p, file, {"PULSE_SERVER=" + pulse.server()})) << p.log();
        ASSERT_TRUE(p.logged("[aviso] Proyecto abierto: Tema")) << p.log();
        // The export first: it starts only once the audio has decoded (its jobs run after
        // the open), so it tells when the project can be played.
        ASSERT_TRUE(command(p, "render.export wav32", "Dialogo de exportacion abierto")) << p.log();
        ASSERT_TRUE(command(p, "render.run", "Exportando y verificando el archivo...")) << p.log();
        ASSERT_TRUE(p.logged("Exportacion terminada", 30000ms)) << p.log();
        shot("vst3_program_exported.png");
        EXPECT_EQ(p.log().find("el plugin no esta cargado"), std::string::npos) << p.log();
        EXPECT_EQ(p.log().find("modo silencioso"), std::string::npos) << p.log();
        std::thread recorder([&] {
            test::runCommand(
                {"sh", "-c",
                 "timeout 3 parec --server=" + pulse.server() + " -d tavro_null" +
                     ".monitor --format=float32le --rate=48000 --channels=2 --latency-msec=20 > " +
                     heard.string()});
        });
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(xdotool({"key", "space"}));
        std::this_thread::sleep_for(1500ms);
        shot("vst3_program_playing.png");
        recorder.join();
        ASSERT_TRUE(xdotool({"key", "space"}));
        ASSERT_TRUE(xdotool({"key", "--delay", "0", "ctrl+s"}));
        ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
        shot("vst3_program_saved.png");
        EXPECT_EQ(p.terminate(), 0) << p.log();
    }
    EXPECT_NEAR(savedValue(savedBlob(eqId, file), band), 0.8857, 1e-6);
    EXPECT_NEAR(savedValue(savedBlob(compId, file), threshold), 0.5, 1e-6);
    std::vector<fs::path> wavs = exports(file);
    ASSERT_EQ(wavs.size(), 1u);
    const fs::path first = wavs[0];
    const std::vector<double> lv = numpyLevels(first, 1.5, {500.0, 220.0});
    std::printf("[program] exported: 500 Hz %+.2f dB (band says %+.2f), 220 Hz %+.2f dB through ZamComp\n",
                lv[1] + 23.0103, boostDb, lv[2] + 4.0103);
    EXPECT_NEAR(lv[1] + 23.0103, boostDb, 1.0);
    EXPECT_LT(lv[2] + 4.0103, -6.0);
    // What the sink played: both tones at the file's levels.
    const fs::path heardWav = home / "oido.wav";
    ASSERT_EQ(test::runCommand({"sox", "-t", "f32", "-r", "48000", "-c", "2", heard.string(), "-e",
                                "floating-point", "-b", "32", heardWav.string()}),
              0);
    const std::vector<double> played = numpyLevels(heardWav, 1.2, {500.0, 220.0});
    std::printf("[program] null sink: 500 Hz %.2f dBFS, 220 Hz %.2f dBFS (file: %.2f, %.2f)\n", played[1],
                played[2], lv[1], lv[2]);
    EXPECT_NEAR(played[1], lv[1], 0.5);
    EXPECT_NEAR(played[2], lv[2], 1.0);

    // Reopened from the file in a new run, exported again: the same audio.
    fs::rename(first, home / "primera.wav");
    {
        Program p(home);
        ASSERT_TRUE(started(p, file)) << p.log();
        ASSERT_TRUE(p.logged("[aviso] Proyecto abierto: Tema")) << p.log();
        ASSERT_TRUE(command(p, "render.export wav32", "Dialogo de exportacion abierto")) << p.log();
        ASSERT_TRUE(command(p, "render.run", "Exportando y verificando el archivo...")) << p.log();
        ASSERT_TRUE(p.logged("Exportacion terminada", 30000ms)) << p.log();
        EXPECT_EQ(p.terminate(), 0) << p.log();
    }
    wavs = exports(file);
    ASSERT_EQ(wavs.size(), 1u);
    const std::vector<float> a = readFloatWavLeft(home / "primera.wav"), b = readFloatWavLeft(wavs[0]);
    ASSERT_EQ(a.size(), b.size());
    const double diff = maxAbsDiff(a, b, 0, a.size());
    std::printf("[program] export after reopening vs the first: max |difference| %.3g\n", diff);
    EXPECT_LE(diff, 1e-6);
}

TEST_F(Vst3Program, AVanishedBundleIsReportedOnOpenAndItsStateSurvivesCtrlS) {
    const fs::path bundle = root / "Plugins" / "ZamComp.vst3";
    fs::create_directories(bundle.parent_path());
    fs::copy(zamBundle("ZamComp"), bundle, fs::copy_options::recursive);
    app.settings.vst3Folders = {pathToUtf8(bundle.parent_path())};
    const std::string bajo = import(soxSine("bajo", 220.0, -1.0));
    const std::string compId = addPlugin(bajo, pathToUtf8(bundle));
    PluginFx* comp = live(compId);
    ASSERT_TRUE(comp && comp->plugin);
    comp->plugin->setParam(paramId(*comp->plugin, "Threshold"), 0.25);
    ASSERT_TRUE(app.saveProject());
    const std::string file = app.projectPath;
    const std::string blob = savedBlob(compId, file);
    app.closeProject();
    std::vector<float> idle(2 * 512);
    app.engine.process(idle.data(), nullptr, 512);
    app.engine.collectGraphs();
    fs::remove_all(bundle);

    Program p(home);
    ASSERT_TRUE(started(p, file)) << p.log();
    ASSERT_TRUE(
        p.logged("[aviso] ZamComp: el plugin no esta cargado: el audio pasa sin cambios. "
                 "No se encuentra el plugin: " +
                 pathToUtf8(bundle)))
        << p.log();
    std::this_thread::sleep_for(1000ms);
    shot("vst3_program_missing_bundle.png");
    ASSERT_TRUE(xdotool({"key", "ctrl+s"}));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();
    EXPECT_EQ(savedBlob(compId, file), blob) << "the stored state of the missing plug-in was lost";
}

// A project that brings its own plug-in (a bundle in the project's folder, named by a slot)
// opened from the command line: the program says why the plug-in is not loaded, its library
// is never opened (its constructor would leave a marker), and Ctrl+S keeps the slot.
TEST_F(Vst3Program, AProjectsOwnBundleIsNotOpenedAndCtrlSKeepsItsSlot) {
    const std::string bajo = import(soxSine("bajo", 220.0, -1.0));
    std::string id;
    const PluginRef ref = addProjectBundle(bajo, id);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(app.saveProject());
    const std::string file = app.projectPath;
    app.closeProject();
    const fs::path marker = home / "marca";

    Program p(home);
    ASSERT_TRUE(started(p, file, {"TAVRO_FIXTURE_MARKER=" + marker.string()})) << p.log();
    ASSERT_TRUE(p.logged("[aviso] util: el plugin no esta cargado: el audio pasa sin cambios. El plugin no esta "
                         "en las carpetas de plugins: " +
                         ref.path))
        << p.log();
    EXPECT_FALSE(fs::exists(marker)) << "the project's library was opened";
    shot("vst3_program_project_bundle.png");
    ASSERT_TRUE(xdotool({"key", "ctrl+s"}));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(savedBlob(id, file), ref.state) << "the slot or its state was lost";
}

}  // namespace
}  // namespace tavro
