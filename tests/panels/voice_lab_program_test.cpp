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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "support/program_walk.h"
#include "voice/engine_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kLaneColour = 0xE0302A;

using Program = test::WalkedProgram;

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct VoiceLabProgram : test::ProgramWalk {
    test::FreshConfig config;
    fs::path projects;
    fs::path models;
    std::string file;

    void SetUp() override {
        ProgramWalk::SetUp();
        if (setUpEnded()) return;
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        std::string out;
        if (test::runCommand({"/usr/bin/python3", "-c", "import torch, scipy, faiss"}, &out) != 0)
            GTEST_SKIP() << "Debian's python3-torch, -scipy and -faiss are not installed (scripts/setup)";
        projects = home / "Proyectos";
        models = home / "Documents" / "TAVRO STUDIO AI" / "Modelos de voz";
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
    bool clickItem(const std::string& label, const std::string& inWindow = {}) {
        return click(label, inWindow, 1, 15000ms);
    }
    // The playlist lane whose header strip has `colour`: its vertical middle and the
    // timeline's left edge.
    bool lane(uint32_t colour, float& middle, float& timeline) {
        const auto found = test::findLane(grab(), colour);
        if (!found) return false;
        middle = found->middle();
        timeline = found->timeline;
        return true;
    }
    void shot(const std::string& name) { ProgramWalk::shot("voice_lab_program_" + name + ".png"); }
};

TEST_F(VoiceLabProgram, ConvertCompareSaveAndAskForTheSeparationModel) {
    Program p(home);
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json")
        << R"({"firstRunDone": true, "projectsDir": ")" << pathToUtf8(projects) << R"("})";
    ASSERT_TRUE(start(p, {file})) << p.log();
    ASSERT_TRUE(moveTo(800, 400));
    ASSERT_TRUE(p.logged("Proyecto abierto: Voces")) << p.log();

    // The "Voice Lab" workspace shows Voice Lab above the playlist; the clip is clicked there.
    ASSERT_TRUE(menu("Espacio de trabajo", "Voice Lab")) << p.log();
    float middle = 0, timeline = 0;
    ASSERT_TRUE(test::waitFor([&] { return lane(kLaneColour, middle, timeline); }, 10000ms, 100ms));
    ASSERT_TRUE(clickAt(float(int(timeline) + 30), float(int(middle))));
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
    ASSERT_TRUE(tick && moveTo(*tick));
    for (int i = 0; i < 6; ++i) xdotool({"click", "5", "sleep", "0.1"});
    xdotool({"sleep", "0.5"});
    ASSERT_TRUE(clickItem("Convertir clip"));
    ASSERT_TRUE(p.logged("Voz convertida:", 120000ms)) << p.log();
    shot("2_converted");
    ASSERT_TRUE(clickItem("A/B: escuchar la original"));
    ASSERT_TRUE(p.logged("A/B: suena la voz ORIGINAL")) << p.log();
    ASSERT_TRUE(save(p)) << p.log();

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
    // The program's own start, with that environment, and its window with the pointer over it.
    auto started = [&](Program& p) { return p.start({file}, dropped, env) && windowUp() && moveTo(800, 400); };
    auto settings = [&](Program& p) {
        fs::create_directories(p.config());
        std::ofstream(p.config() / "settings.json")
            << R"({"firstRunDone": true, "projectsDir": ")" << pathToUtf8(projects) << R"("})";
    };

    {
        Program p(home);
        settings(p);
        ASSERT_TRUE(started(p)) << p.log();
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
        ASSERT_TRUE(started(p)) << p.log();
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
