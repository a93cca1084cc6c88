// The VST3 walk in the real program: build/tavro_studio under Xvfb opens a project whose tracks
// carry a turned ZamEQ2 and ZamComp (made beforehand by a headless session, as no editing
// panel exists yet), plays it, saves it with Ctrl+S and exports it through the command palette;
// a second run reopens the saved file and exports again. numpy judges both files. A project
// whose plug-in bundle is gone opens with the reason in an amber toast and keeps the stored
// state through a save. Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/pulse_server.h"
#include "support/ui_fixture.h"
#include "vst3_walk_util.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test::plugin_walk;

class Program : public test::ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;
    // SIGTERM, then the exit status (-1 when it did not end within 15 s).
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        const bool ended =
            test::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 15000ms, 20ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit = 20000ms) const {
        return test::waitFor([&] { return log().find(text) != std::string::npos; }, limit, 50ms);
    }
    // How many times the log holds `text`.
    size_t count(const std::string& text) const {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + text.size())) ++n;
        return n;
    }
    // Waits until the log holds `text` more than `before` times.
    bool loggedAgain(const std::string& text, size_t before, std::chrono::milliseconds limit) const {
        return test::waitFor([&] { return count(text) > before; }, limit, 50ms);
    }
};

struct Vst3Program : ::testing::Test, test::PluginSession {
    Display* display = nullptr;
    Window window = 0;
    fs::path home = test::makeTempDir("vst3-program-home");
    fs::path projects = home / "Proyectos";

    void SetUp() override {
        if (!fs::exists(zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
        if (!test::haveTool("sox") || !test::haveTool("xdotool")) GTEST_SKIP() << "sox or xdotool missing";
        ASSERT_TRUE(test::ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(fs::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
        holdZamLibrariesOpen();
        fs::create_directories(projects);
        app.settings.projectsDir = pathToUtf8(projects);
        app.createProject("Tema", pathToUtf8(projects), kRate, 120.0, 4, 4);
        ASSERT_TRUE(app.projectOpen);
        app.engine.closeDevice();
    }
    void TearDown() override {
        app.jobs.waitAll();
        if (display) XCloseDisplay(display);
    }

    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return test::runCommand(args) == 0;
    }
    // Waits for the program's window and puts the pointer over its middle, so that its keys
    // reach it.
    bool windowUp(const Program& p) {
        window = 0;
        if (!test::waitFor(
                [&] {
                    window = test::findWindow(display, DefaultRootWindow(display),
                                              [](const std::string& n) { return n == "TAVRO STUDIO AI"; });
                    return window != 0;
                },
                20000ms, 50ms))
            return false;
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        (void)p;
        return xdotool({"mousemove", std::to_string(x + a.width / 2), std::to_string(y + a.height / 2)});
    }
    // A screenshot of the window into the build's test-artifacts folder.
    void shot(const std::string& name) {
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a)) return;
        XImage* img =
            XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return;
        std::vector<uint8_t> rgba(size_t(a.width) * size_t(a.height) * 4);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                uint8_t* o = &rgba[(size_t(y) * size_t(a.width) + size_t(x)) * 4];
                o[0] = uint8_t((px >> 16) & 0xFF), o[1] = uint8_t((px >> 8) & 0xFF),
                o[2] = uint8_t(px & 0xFF);
                o[3] = 255;
            }
        XDestroyImage(img);
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / name, a.width, a.height, rgba);
    }
    // A chord such as "ctrl+k" with the modifier held a moment around the key, as a hand holds it.
    static bool chord(const std::string& modifier, const std::string& key) {
        return xdotool({"keydown", modifier, "sleep", "0.05", "key", key, "sleep", "0.05", "keyup", modifier});
    }
    // One line through the command palette (Ctrl+K, the line replacing the last one, Enter).
    static bool palette(const std::string& line) {
        const bool ok = chord("ctrl", "k");
        std::this_thread::sleep_for(400ms);
        return ok && chord("ctrl", "a") && xdotool({"type", "--delay", "20", line}) &&
               xdotool({"sleep", "0.3", "key", "Return"});
    }
    // Runs `line` through the palette until the program answers with `answer` (its toast,
    // logged): on a busy machine the palette may open after the typing began, and an export
    // waits until the project's audio has loaded. False after `tries` attempts.
    static bool command(const Program& p, const std::string& line, const std::string& answer, int tries = 20) {
        for (int i = 0; i < tries; ++i) {
            const size_t before = p.count("[aviso] " + answer);
            if (!palette(line)) return false;
            if (p.loggedAgain("[aviso] " + answer, before, 3000ms)) return true;
            xdotool({"key", "Escape"});  // a palette left open, or nothing to close
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // The WAV files of the project's Exports folder.
    std::vector<fs::path> exports(const std::string& projectFile) const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(projectFile).parent_path() / "Exports", ec))
            if (e.path().extension() == ".wav") found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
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
        ASSERT_TRUE(p.start({file}, {}, {"PULSE_SERVER=" + pulse.server()}));
        ASSERT_TRUE(windowUp(p)) << p.log();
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
        ASSERT_TRUE(p.start({file}));
        ASSERT_TRUE(windowUp(p)) << p.log();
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
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json") << R"({"firstRunDone": true})";
    ASSERT_TRUE(p.start({file}));
    ASSERT_TRUE(windowUp(p)) << p.log();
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

}  // namespace
}  // namespace tavro
