// The Voice Lab and stems walk in the real program: build/tavro_studio under Xvfb with a fresh
// HOME holding an arranged engine (Debian's Python with PyTorch, tiny random base networks) and
// a two-speaker voice model with its index, opens a saved project of one sox tone. With
// xdotool the producer opens Voice Lab from "Ventanas", picks the model row, ticks the
// permission box, converts the clip, flips A/B and saves with Ctrl+S; the saved file holds the
// new track, its media in "Audio/Converted" and the A/B mutes. Then "view.stems" from the
// palette: "Separar" asks for the model download with its licence text, and "Descargar y
// separar" ends in the red last error (no network here). Items are found through the
// program's item probe; screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "imgui_internal.h"
#include "support/item_probe_reader.h"
#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/ui_fixture.h"
#include "voice/engine_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kLaneColour = 0xE0302A;

class Program : public test::ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;
    bool logged(const std::string& text, std::chrono::milliseconds limit = 30000ms) const {
        return test::waitFor([&] { return log().find(text) != std::string::npos; }, limit, 50ms);
    }
};

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct VoiceLabProgram : ::testing::Test {
    test::FreshConfig config;
    Display* display = nullptr;
    Window window = 0;
    fs::path home = test::makeTempDir("voice-program-home");
    fs::path projects = home / "Proyectos";
    fs::path probe = home / "items.txt";
    fs::path models = home / "Documents" / "TAVRO STUDIO AI" / "Modelos de voz";
    std::string file;
    int winX = 0, winY = 0;

    void SetUp() override {
        if (!test::haveTool("sox") || !test::haveTool("xdotool")) GTEST_SKIP() << "sox or xdotool missing";
        std::string out;
        if (test::runCommand({"/usr/bin/python3", "-c", "import torch, scipy, faiss"}, &out) != 0)
            GTEST_SKIP() << "Debian's python3-torch, -scipy and -faiss are not installed (scripts/setup)";
        ASSERT_TRUE(test::ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // The engine as an install leaves it, in the program's HOME.
        const std::string workerDir = std::string(TAVRO_BINARY_DIR) + "/ai_worker";
        const voice::Paths paths = voice::makePaths(
            home / ".local" / "share" / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine", TAVRO_BINARY_DIR);
        writeFile(voice::envPython(paths), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
        fs::permissions(voice::envPython(paths), fs::perms::owner_all, fs::perm_options::replace);
        writeFile(voice::engineInfoPath(paths),
                  voice::engineInfoText("cpu", "3.11.2", "2.0", voice::readTextFile(paths.requirements),
                                        "2027-01-01T00:00:00"));
        ASSERT_EQ(test::runCommand({"/usr/bin/python3", std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_rvc_test_models.py",
                                    workerDir, pathToUtf8(paths.root)},
                                   &out),
                  0)
            << out;
        fs::create_directories(models);
        fs::rename(paths.root / "Ana.pth", models / "Ana.pth");
        fs::rename(paths.root / "Ana.index", models / "Ana.index");

        // The project of one tone, made by a headless session.
        App app(nullptr, "", "");
        fs::create_directories(projects);
        app.settings.projectsDir = pathToUtf8(projects);
        app.createProject("Voces", pathToUtf8(projects), 48000, 120.0, 4, 4);
        ASSERT_TRUE(app.projectOpen);
        app.engine.closeDevice();
        const fs::path wav = home / "Toma 3.wav";
        ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "24", wav.string(), "synth", "1.5",
                                    "sine", "220", "gain", "-12"}),
                  0);
        app.importFiles({pathToUtf8(wav)}, "", 0);
        app.jobs.waitAll();
        app.jobs.poll();
        ASSERT_EQ(app.project.tracks.size(), 1u);
        app.project.tracks[0].name = "Voz";
        app.project.tracks[0].color = kLaneColour;
        ASSERT_TRUE(app.saveProject());
        file = app.projectPath;
        app.closeProject();
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return test::runCommand(args) == 0;
    }
    bool windowUp() {
        if (!test::waitFor(
                [&] {
                    window = test::findWindow(display, DefaultRootWindow(display), [](const std::string& n) {
                        return n.find("TAVRO STUDIO AI") != std::string::npos;
                    });
                    return window != 0;
                },
                20000ms, 50ms))
            return false;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &winX, &winY, &child);
        return move(800, 400);
    }
    bool move(int x, int y) { return xdotool({"mousemove", std::to_string(winX + x), std::to_string(winY + y)}); }
    bool clickAt(int x, int y) {
        return move(x, y) && xdotool({"sleep", "0.15", "click", "1"}) && xdotool({"sleep", "0.2"});
    }
    bool clickItem(const std::string& label, const std::string& inWindow = {}) {
        const auto it = test::waitForItem(probe, label, inWindow, 15000ms);
        return it && clickAt(it->cx(), it->cy());
    }
    std::vector<uint32_t> grab(int& w, int& h) {
        std::vector<uint32_t> px;
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a)) return px;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return px;
        w = a.width, h = a.height;
        px.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
        XDestroyImage(img);
        return px;
    }
    // The playlist lane whose header strip has `colour` (a tall run down one column): its
    // vertical middle and the timeline's left edge, where the header's background ends.
    bool lane(uint32_t colour, float& middle, float& timeline) {
        int w = 0, h = 0;
        const std::vector<uint32_t> px = grab(w, h);
        if (px.empty()) return false;
        int column = -1, first = -1, last = -1;
        for (int x = 0; x < w / 2 && column < 0; ++x) {
            int runStart = -1;
            for (int y = 0; y <= h; ++y) {
                const bool on = y < h && px[size_t(y) * size_t(w) + size_t(x)] == colour;
                if (on && runStart < 0) runStart = y;
                if (!on && runStart >= 0) {
                    if (y - runStart >= 40) {
                        column = x, first = runStart, last = y - 1;
                        break;
                    }
                    runStart = -1;
                }
            }
        }
        if (column < 0) return false;
        middle = float(first + last) * 0.5f;
        const size_t row = size_t(last - 2) * size_t(w);
        const uint32_t header = px[row + size_t(column) + 8];
        int x = column + 8;
        while (x < w && px[row + size_t(x)] == header) ++x;
        timeline = float(x);
        return true;
    }
    void shot(const std::string& name) {
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a)) return;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return;
        std::vector<uint8_t> rgba(size_t(a.width) * size_t(a.height) * 4);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                uint8_t* o = &rgba[(size_t(y) * size_t(a.width) + size_t(x)) * 4];
                o[0] = uint8_t(px >> 16), o[1] = uint8_t(px >> 8), o[2] = uint8_t(px), o[3] = 255;
            }
        XDestroyImage(img);
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / ("voice_lab_program_" + name + ".png"), a.width, a.height, rgba);
    }
    bool palette(const std::string& line) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!xdotool({"keydown", "ctrl", "sleep", "0.3", "key", "k", "sleep", "0.3", "keyup", "ctrl"})) return false;
            if (!test::waitForItem(probe, "##q", {}, 5000ms)) continue;
            return xdotool({"sleep", "0.3", "type", "--delay", "40", line}) &&
                   xdotool({"sleep", "0.4", "key", "Return", "sleep", "0.3"});
        }
        return false;
    }
    bool menu(const std::string& submenu, const std::string& entry) {
        const unsigned menuButton = ImHashStr("##ib", 0, ImHashStr("menu", 0, ImHashStr("##TopBar")));
        std::optional<test::ProbeItem> button;
        test::waitFor(
            [&] {
                for (const test::ProbeItem& it : test::readProbe(probe))
                    if (it.id == menuButton) button = it;
                return button.has_value();
            },
            10000ms, 50ms);
        if (!button || !clickAt(button->cx(), button->cy())) return false;
        const auto sub = test::waitForItem(probe, submenu, "##Popup", 10000ms);
        if (!sub || !move(sub->cx(), sub->cy())) return false;
        const auto it = test::waitForItem(probe, entry, "##Menu", 10000ms);
        return it && move(it->cx(), sub->cy()) && clickAt(it->cx(), it->cy());
    }
};

TEST_F(VoiceLabProgram, ConvertCompareSaveAndAskForTheSeparationModel) {
    Program p(home);
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json")
        << R"({"firstRunDone": true, "projectsDir": ")" << pathToUtf8(projects) << R"("})";
    ASSERT_TRUE(p.start({file}, {}, {"TAVRO_UI_PROBE=" + probe.string()}));
    ASSERT_TRUE(windowUp()) << p.log();
    ASSERT_TRUE(p.logged("Proyecto abierto: Voces")) << p.log();

    // The "Voice Lab" workspace shows Voice Lab above the playlist; the clip is clicked there.
    ASSERT_TRUE(menu("Espacio de trabajo", "Voice Lab")) << p.log();
    float middle = 0, timeline = 0;
    ASSERT_TRUE(test::waitFor([&] { return lane(kLaneColour, middle, timeline); }, 10000ms, 100ms));
    ASSERT_TRUE(clickAt(int(timeline) + 30, int(middle)));
    // Closed and opened again from "Ventanas".
    ASSERT_TRUE(menu("Ventanas", "Voice Lab")) << p.log();
    ASSERT_TRUE(test::waitFor([&] { return !test::waitForItem(probe, "Convertir", {}, 200ms); }, 5000ms, 100ms));
    ASSERT_TRUE(menu("Ventanas", "Voice Lab")) << p.log();
    const std::string row = "Ana.pth##" + pathToUtf8(models / "Ana.pth");
    ASSERT_TRUE(clickItem(row)) << "the model row";
    ASSERT_TRUE(test::waitForItem(probe, "##sp", {}, 60000ms)) << "the speaker row once the model was read\n" << p.log();
    ASSERT_TRUE(clickItem("Es mi voz o tengo permiso de su dueno para usarla"));
    shot("1_model");
    // The button lies below the fold: the wheel over the window brings it up.
    const auto tick = test::waitForItem(probe, "Es mi voz o tengo permiso de su dueno para usarla");
    ASSERT_TRUE(tick && move(tick->cx(), tick->cy()));
    for (int i = 0; i < 6; ++i) xdotool({"click", "5", "sleep", "0.1"});
    xdotool({"sleep", "0.5"});
    ASSERT_TRUE(clickItem("Convertir clip"));
    ASSERT_TRUE(p.logged("Voz convertida:", 120000ms)) << p.log();
    shot("2_converted");
    ASSERT_TRUE(clickItem("A/B: escuchar la original"));
    ASSERT_TRUE(p.logged("A/B: suena la voz ORIGINAL")) << p.log();
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "sleep", "0.3", "key", "s", "sleep", "0.3", "keyup", "ctrl"}));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();

    const nlohmann::json saved = nlohmann::json::parse(test::slurp(file));
    ASSERT_EQ(saved["tracks"].size(), 2u) << saved.dump();
    EXPECT_EQ(saved["tracks"][1]["name"], "Voz (Ana)");
    EXPECT_FALSE(saved["tracks"][0]["mute"].get<bool>());
    EXPECT_TRUE(saved["tracks"][1]["mute"].get<bool>());
    const fs::path converted = fs::path(file).parent_path() / "Audio" / "Converted" / "Toma 3 - Ana.wav";
    EXPECT_TRUE(fs::exists(converted)) << saved.dump();
    EXPECT_NE(saved.dump().find("Toma 3 - Ana.wav"), std::string::npos);

    // Stems from the palette: no separation model yet, so the download is asked first.
    ASSERT_TRUE(palette("view.stems"));
    ASSERT_TRUE(clickItem("Separar", "stems"));
    ASSERT_TRUE(test::waitForItem(probe, "Descargar y separar", {}, 10000ms)) << p.log();
    shot("3_download");
    ASSERT_TRUE(clickItem("Descargar y separar"));
    ASSERT_TRUE(p.logged("Separacion fallida: ", 120000ms)) << p.log();
    shot("4_failed");
}

// The engine panel as the producer meets it: missing (a Python 3.12 on PATH offers the
// install), outdated (an engine recorded with another package list offers the update), and
// installing with a pip that prints as the real one does and then takes its time, until
// "Cancelar instalacion".
TEST_F(VoiceLabProgram, TheEnginePanelMissingOutdatedAndInstalling) {
    const voice::Paths paths = voice::makePaths(
        home / ".local" / "share" / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine", TAVRO_BINARY_DIR);
    std::error_code ec;
    fs::remove_all(paths.root, ec);

    // A stand-in "python3.12" first on PATH: its venv copies in an interpreter whose pip
    // prints two lines (buffered as Python buffers a pipe) and then waits.
    const fs::path bin = home / "bin";
    const std::string lastLine = "Downloading torch-2.9.0-cp312-cp312-manylinux_2_28_x86_64.whl (899.8 MB)";
    writeFile(bin / "fakepip" / "pip" / "__init__.py", "");
    writeFile(bin / "fakepip" / "pip" / "__main__.py",
              "import time\nprint('Collecting torch==2.9.0')\nprint('" + lastLine + "')\ntime.sleep(60)\n");
    const std::string envPython =
        "#!/bin/sh\nPYTHONPATH='" + (bin / "fakepip").string() + "' exec /usr/bin/python3 \"$@\"\n";
    writeFile(bin / "env-python", envPython);
    writeFile(bin / "python3.12",
              "#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo 'Python 3.12.3'; exit 0; fi\n"
              "if [ \"$1\" = \"-m\" ] && [ \"$2\" = \"venv\" ]; then /bin/mkdir -p \"$3/bin\" && /bin/cp '" +
                  (bin / "env-python").string() + "' \"$3/bin/python\"; exit 0; fi\nexit 1\n");
    for (const char* name : {"env-python", "python3.12"})
        fs::permissions(bin / name, fs::perms::owner_all, fs::perm_options::replace);
    const char* path = std::getenv("PATH");
    // The program's own environment, as on a user's machine: this PATH, Python's output buffered.
    const std::vector<std::string> env = {"TAVRO_UI_PROBE=" + probe.string(),
                                          "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")};
    auto dropped = [](const std::string& v) {
        return v.rfind("PATH=", 0) == 0 || v.rfind("PYTHONUNBUFFERED=", 0) == 0;
    };
    auto settings = [&](Program& p) {
        fs::create_directories(p.config());
        std::ofstream(p.config() / "settings.json")
            << R"({"firstRunDone": true, "projectsDir": ")" << pathToUtf8(projects) << R"("})";
    };

    {
        Program p(home);
        settings(p);
        ASSERT_TRUE(p.start({file}, dropped, env));
        ASSERT_TRUE(windowUp()) << p.log();
        ASSERT_TRUE(p.logged("Proyecto abierto: Voces")) << p.log();
        ASSERT_TRUE(menu("Espacio de trabajo", "Voice Lab")) << p.log();
        ASSERT_TRUE(test::waitForItem(probe, "Instalar motor de voz...", {}, 30000ms)) << p.log();
        EXPECT_FALSE(test::waitForItem(probe, "Actualizar motor de voz...", {}, 300ms));
        shot("5_engine_missing");
    }

    // Installed by another version: recorded with another package list.
    writeFile(voice::envPython(paths), envPython);
    fs::permissions(voice::envPython(paths), fs::perms::owner_all, fs::perm_options::replace);
    writeFile(voice::engineInfoPath(paths),
              voice::engineInfoText("cpu", "3.12.3", "2.0", "torch==1.0\n", "2027-01-01T00:00:00"));
    {
        Program p(home);
        settings(p);
        ASSERT_TRUE(p.start({file}, dropped, env));
        ASSERT_TRUE(windowUp()) << p.log();
        ASSERT_TRUE(p.logged("Proyecto abierto: Voces")) << p.log();
        ASSERT_TRUE(menu("Espacio de trabajo", "Voice Lab")) << p.log();
        const bool offered = test::waitForItem(probe, "Actualizar motor de voz...", {}, 30000ms).has_value();
        shot("6_engine_outdated");
        ASSERT_TRUE(offered) << p.log() << test::slurp(probe);
        ASSERT_TRUE(clickItem("Actualizar motor de voz..."));
        ASSERT_TRUE(clickItem("Instalar", "Instalar motor de voz")) << p.log();
        ASSERT_TRUE(test::waitForItem(probe, "Cancelar instalacion", {}, 30000ms)) << p.log();
        // pip's latest line is the detail under the step (the screenshot shows it; the
        // window test reads it); a moment lets both lines arrive.
        xdotool({"sleep", "1.0"});
        shot("7_engine_installing");
        ASSERT_TRUE(test::waitForItem(probe, "Cancelar instalacion", {}, 1000ms)) << "still installing";
        ASSERT_TRUE(clickItem("Cancelar instalacion"));
        ASSERT_TRUE(p.logged("Instalacion cancelada", 30000ms)) << p.log();
        // The old status was set aside when the install began: the install is offered again.
        EXPECT_TRUE(test::waitForItem(probe, "Instalar motor de voz...", {}, 30000ms)) << p.log();
        shot("8_engine_cancelled");
    }
}

}  // namespace
}  // namespace tavro
