// The training walk in the real program: build/tavro_studio under Xvfb with a fresh HOME and an
// arranged engine whose Python runs the stand-in worker of tests/voice in place of the shipped
// script (dataset, train and export answered as the program expects, the pause file read after
// every step), driven by xdotool through the item probe. Run 1: "Entrenar mi voz" on the home
// screen, "Nuevo...", a name, the consent, "Crear", "Anadir archivos..." through a stand-in
// zenity, "Preparar dataset", three epochs typed into the slider, "Entrenar", and SIGTERM in the
// middle: the record says "paused" and the program ends. Run 2 opens a saved project of a
// sox-made voice: the training is open again, "Reanudar"; closing the window meanwhile asks about
// the unsaved changes with the training's line ("Cancelar"); the run goes to its end, "Exportar
// modelo", the new model converts the clip from "Convertir", and Ctrl+S saves it. Python's json
// and zipfile read the record, the package and the saved project. Screenshots go to the build's
// test-artifacts folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "support/program_walk.h"
#include "voice/engine_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kLaneColour = 0xE0302A;

using test::writeFile;

class VoiceTrainingProgram : public test::ProgramWalk {
protected:
    fs::path projects, standIn, bin, voiceWav, project;

    voice::Paths paths;

    void SetUp() override {
        test::ProgramWalk::SetUp();
        if (setUpEnded()) return;
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        projects = home / "Proyectos";
        paths = voice::makePaths(home / ".local" / "share" / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine",
                                 TAVRO_BINARY_DIR);
        writeFile(voice::engineInfoPath(paths),
                  voice::engineInfoText("cpu", "3.11.2", "2.0", voice::readTextFile(paths.requirements),
                                        "2027-01-01T00:00:00"));
    }
    // The engine as an install leaves it, with the shipped worker on Debian's PyTorch and tiny
    // random base networks, or with a Python that runs the stand-in worker in place of the
    // shipped script (whatever comes before the script on its command line). Then the voice,
    // the stand-in zenity and Run 2's project.
    void arrange(bool shipped) {
        if (shipped) {
            std::string out;
            if (test::runCommand({"/usr/bin/python3", "-c", "import torch, scipy, faiss"}, &out) != 0)
                GTEST_SKIP() << "Debian's python3-torch, -scipy and -faiss are not installed (scripts/setup)";
            writeFile(voice::envPython(paths), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", true);
            ASSERT_EQ(test::runCommand({"/usr/bin/python3",
                                        std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_rvc_training_models.py",
                                        std::string(TAVRO_BINARY_DIR) + "/ai_worker", pathToUtf8(paths.root), "40k"},
                                       &out),
                      0)
                << out;
        } else {
            standIn = home / "stand-in" / "voice_worker.py";
            fs::create_directories(standIn.parent_path());
            fs::copy_file(std::string(TAVRO_SOURCE_DIR) + "/tests/voice/stand_in_worker.py", standIn);
            writeFile(voice::envPython(paths),
                      "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n    *voice_worker.py) shift; exec "
                      "/usr/bin/python3 '" + standIn.string() + "' \"$@\";;\n  esac\n  shift\ndone\nexit 97\n",
                      true);
            scenario("train_until_pause");
        }

        // A voice-like sound, made by sox: a sawtooth gliding like a sung line, with a vibrato
        // and short breaths, a little over a minute (the least a dataset trains on).
        voiceWav = home / "Grabaciones" / "Mi toma.wav";
        fs::create_directories(voiceWav.parent_path());
        ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", voiceWav.string(), "synth",
                                    shipped ? "75" : "4", "sawtooth", "140-220", "tremolo", "5", "40", "lowpass",
                                    "3000", "gain", "-12"}),
                  0);
        // The file dialog: a stand-in zenity that picks the recording.
        bin = home / "bin";
        writeFile(bin / "zenity", "#!/bin/sh\necho '" + voiceWav.string() + "'\n", true);

        // Run 2's project: the same voice on one track, saved by a headless session.
        App app(nullptr, "", "");
        fs::create_directories(projects);
        app.settings.projectsDir = pathToUtf8(projects);
        app.createProject("Voces", pathToUtf8(projects), 48000, 120.0, 4, 4);
        ASSERT_TRUE(app.projectOpen);
        app.engine.closeDevice();
        app.importFiles({pathToUtf8(voiceWav)}, "", 0);
        app.jobs.waitAll();
        app.jobs.poll();
        ASSERT_EQ(app.project.tracks.size(), 1u);
        app.project.tracks[0].name = "Voz";
        app.project.tracks[0].color = kLaneColour;
        ASSERT_TRUE(app.saveProject());
        project = app.projectPath;
        app.closeProject();
    }
    void walk(bool shipped);
    // What the stand-in answers to each command.
    void scenario(const std::string& train) {
        writeFile(standIn.parent_path() / "scenario.json",
                  R"({"dataset": "dataset_kept_300", "train": ")" + train +
                      R"(", "export": "export_ok", "inspect": "inspect_rvc", "convert": "convert_io"})");
    }
    bool startIn(test::WalkedProgram& p, const std::vector<std::string>& args) {
        fs::create_directories(p.config());
        writeFile(p.config() / "settings.json",
                  R"({"firstRunDone": true, "projectsDir": ")" + pathToUtf8(projects) + R"("})");
        return start(p, args, bin);
    }
    // The id of an item of the training tab, as the UI library computes it.
    static unsigned inTab(const char* label) {
        const unsigned bar = ImHashStr("##vltabs", 0, ImHashStr("Voice Lab###voicelab"));
        return ImHashStr(label, 0, ImHashStr("Entrenar###entrenar", 0, bar));
    }
    static unsigned trainingTab() {
        return ImHashStr("Entrenar###entrenar", 0, ImHashStr("##vltabs", 0, ImHashStr("Voice Lab###voicelab")));
    }
    bool waitLabel(const std::string& label, std::chrono::milliseconds limit = 20000ms) {
        return test::waitForItem(probe, label, {}, limit).has_value();
    }
    // Python reads the document; the snippet prints what the test compares.
    static std::string python(const std::string& code) {
        std::string out;
        test::runCommand({"/usr/bin/python3", "-c", code}, &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    fs::path trainingFolder() const {
        return home / "Documents" / "TAVRO STUDIO AI" / "Entrenamientos de voz" / "Voz de Ana";
    }
    std::string recordField(const std::string& expr) const {
        return python("import json; r = json.load(open('" + (trainingFolder() / "entrenamiento.json").string() +
                      "', encoding='utf-8')); print(" + expr + ")");
    }
    static std::string prefix(bool shipped) { return shipped ? "training_walk_real_" : "training_walk_"; }
    // A screenshot once the frames after the last action have reached the screen.
    void settledShot(const std::string& name) {
        std::this_thread::sleep_for(600ms);
        shot(name);
    }
    // Turns the wheel over the item `over` (button 4 up, 5 down).
    void wheel(const std::string& over, int button, int clicks) {
        const auto it = test::waitForItem(probe, over);
        if (!it || !moveTo(*it)) return;
        for (int i = 0; i < clicks; ++i) xdotool({"click", std::to_string(button), "sleep", "0.08"});
        xdotool({"sleep", "0.4"});
    }
    void wheelDown(const std::string& over, int clicks) { wheel(over, 5, clicks); }
};

void VoiceTrainingProgram::walk(bool shipped) {
    arrange(shipped);
    if (IsSkipped() || HasFatalFailure()) return;
    // ---- Run 1: a new training from the home screen, stopped by SIGTERM in the middle.
    {
        test::WalkedProgram p(home);
        ASSERT_TRUE(startIn(p, {})) << p.log();
        // The home screen lays its cards out again while the window takes its size.
        ASSERT_TRUE(clickSettled(ImHashStr("##card", 0, ImHashStr("train", 0, ImHashStr("##home"))))) << p.log();
        ASSERT_TRUE(click("Nuevo...")) << test::slurp(probe);
        ASSERT_TRUE(clickId(inTab("##tname")));
        ASSERT_TRUE(chord("ctrl", "a"));
        ASSERT_TRUE(xdotool({"type", "--delay", "30", "Voz de Ana"}));
        ASSERT_TRUE(xdotool({"key", "Return"}));
        ASSERT_TRUE(click("Es mi propia voz"));
        ASSERT_TRUE(click("Confirmo que lo anterior es cierto"));
        settledShot(prefix(shipped) + "1_form.png");
        ASSERT_TRUE(click("Crear"));
        ASSERT_TRUE(p.logged("Entrenamiento creado.")) << p.log();
        ASSERT_TRUE(click("Anadir archivos..."));
        ASSERT_TRUE(p.logged("1 audio anadido al entrenamiento")) << p.log();
        ASSERT_TRUE(waitLabel("Quitar"));
        settledShot(prefix(shipped) + "2_sources.png");
        ASSERT_TRUE(click("Preparar dataset"));
        ASSERT_TRUE(p.logged("Dataset listo: ", shipped ? 240000ms : 20000ms)) << p.log();
        ASSERT_TRUE(waitLabel("Volver a preparar el dataset"));
        settledShot(prefix(shipped) + "3_report.png");

        // Three epochs typed into the slider: Ctrl+click turns it into a field.
        const auto ep = itemById(inTab("##ep"));
        ASSERT_TRUE(ep && moveTo(*ep));
        ASSERT_TRUE(xdotool({"keydown", "ctrl", "sleep", "0.15", "click", "1", "sleep", "0.15", "keyup", "ctrl"}));
        ASSERT_TRUE(xdotool({"sleep", "0.3", "key", "ctrl+a", "type", "--delay", "30", "3"}));
        ASSERT_TRUE(xdotool({"key", "Return", "sleep", "0.3"}));
        // The start button lies below the fold of the docked window: the wheel brings it up.
        wheelDown("Volver a preparar el dataset", 8);
        ASSERT_TRUE(click("Entrenar")) << test::slurp(probe);
        ASSERT_TRUE(waitLabel("Pausar")) << p.log();
        // The stand-in writes its checkpoint at its first step; the shipped worker, paused at
        // exit, writes it after the step it is in.
        if (!shipped) {
            ASSERT_TRUE(
                test::waitFor([&] { return fs::exists(trainingFolder() / "checkpoints" / "latest.pt"); }, 20000ms));
        }
        settledShot(prefix(shipped) + "4_live.png");
        // The shipped worker ends the step it is in before it exits: a step of the real network
        // on a machine whose cores are all busy takes tens of seconds.
        EXPECT_EQ(p.terminate(shipped ? 90000ms : 15000ms), 0) << p.log();
    }
    EXPECT_EQ(recordField("r['status']"), "paused");
    EXPECT_EQ(recordField("sorted(r['last_step'])"), "['epoch', 'step', 'steps']");
    EXPECT_EQ(recordField("r['params']['epochs']"), "3");
    EXPECT_EQ(recordField("r['consent']['own_voice'], r['name']"), "True Voz de Ana");

    // ---- Run 2: the saved project of the voice; the training continues, ends and converts.
    {
        test::WalkedProgram p(home);
        ASSERT_TRUE(startIn(p, {project.string()})) << p.log();
        ASSERT_TRUE(p.logged("Proyecto abierto: Voces")) << p.log();
        // The "Voice Lab" workspace: Voice Lab above the playlist, nothing floating over it.
        ASSERT_TRUE(menu("Espacio de trabajo", "Voice Lab")) << p.log();
        ASSERT_TRUE(clickSettled(trainingTab())) << test::slurp(probe);
        ASSERT_TRUE(waitLabel("Volver a preparar el dataset")) << test::slurp(probe);
        wheelDown("Volver a preparar el dataset", 8);
        settledShot(prefix(shipped) + "5_reopened.png");
        ASSERT_TRUE(waitLabel("Reanudar")) << test::slurp(probe);
        ASSERT_TRUE(click("Reanudar"));
        ASSERT_TRUE(waitLabel("Pausar")) << p.log();

        // A change to the project (the track's mute button), then "Salir": the question names
        // the training.
        ASSERT_TRUE(click("M", "Playlist"));
        const unsigned menuButton = ImHashStr("##ib", 0, ImHashStr("menu", 0, ImHashStr("##TopBar")));
        ASSERT_TRUE(test::waitFor(
            [&] { return clickSettled(menuButton) && test::waitForItem(probe, "Salir", {}, 3000ms).has_value(); },
            20000ms, 100ms))
            << test::slurp(probe);
        ASSERT_TRUE(click("Salir"));
        ASSERT_TRUE(test::waitForItem(probe, "Cancelar", "Cambios sin guardar", 10000ms)) << test::slurp(probe);
        settledShot(prefix(shipped) + "6_unsaved.png");
        ASSERT_TRUE(click("Cancelar", "Cambios sin guardar"));
        ASSERT_TRUE(click("M", "Playlist"));  // the voice plays again

        // The stand-in: a pause, then the rest of the run to its end; the shipped worker runs on.
        if (!shipped) {
            ASSERT_TRUE(click("Pausar"));
            ASSERT_TRUE(p.logged("Entrenamiento en pausa.")) << p.log();
            scenario("train_to_end");
            ASSERT_TRUE(click("Reanudar"));
        }
        ASSERT_TRUE(p.logged("Entrenamiento terminado.", shipped ? 400000ms : 20000ms)) << p.log();
        wheelDown("Reanudar", 10);
        settledShot(prefix(shipped) + "7_done.png");
        ASSERT_TRUE(click("Exportar modelo"));
        ASSERT_TRUE(p.logged("Modelo exportado: Voz de Ana.tavrovoice. Ya esta elegido en Convertir.", 30000ms))
            << p.log();
        settledShot(prefix(shipped) + "8_exported.png");

        // "Convertir": the new model is the chosen one; the permission tick, then the clip.
        // The clip as the active one: a click on its lane.
        std::optional<test::Lane> voz;
        ASSERT_TRUE(test::waitFor([&] { return (voz = test::findLane(grab(), kLaneColour)).has_value(); }, 10000ms,
                                  100ms));
        ASSERT_TRUE(clickAt(voz->timeline + 30, voz->middle()));
        wheel("Exportar modelo", 4, 15);
        ASSERT_TRUE(clickId(ImHashStr("Convertir", 0, ImHashStr("##vltabs", 0, ImHashStr("Voice Lab###voicelab")))));
        settledShot(prefix(shipped) + "10_convertir.png");
        // Once the model is read (its speaker row drawn) the wheel brings the tick and the
        // button up from below the fold.
        ASSERT_TRUE(test::waitForItem(probe, "##sp", {}, 120000ms)) << p.log();
        wheelDown("##tr", 12);
        ASSERT_TRUE(click("Es mi voz o tengo permiso de su dueno para usarla"));
        ASSERT_TRUE(click("Convertir clip"));
        ASSERT_TRUE(p.logged("Voz convertida:", 120000ms)) << p.log();
        settledShot(prefix(shipped) + "11_converted.png");
        ASSERT_TRUE(chord("ctrl", "s"));
        ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
        EXPECT_EQ(p.terminate(), 0) << p.log();
    }
    EXPECT_EQ(recordField("r['status'], len(r['history']), len(r['exports'])"), "trained 3 1");
    const fs::path model = home / "Documents" / "TAVRO STUDIO AI" / "Modelos de voz" / "Voz de Ana.tavrovoice";
    EXPECT_EQ(python("import zipfile, json; z = zipfile.ZipFile('" + model.string() +
                     "'); m = json.loads(z.read('tavrovoice.json')); print(sorted(z.namelist()), "
                     "m['consent']['own_voice'], m.get('training', m).get('epochs'))"),
              "['model.index', 'model.pth', 'tavrovoice.json'] True 3");
    EXPECT_EQ(python("import json; p = json.load(open('" + project.string() +
                     "', encoding='utf-8')); print(len(p['tracks']), p['tracks'][1]['name'])"),
              "2 Voz (Voz de Ana)");
}

TEST_F(VoiceTrainingProgram, TrainPauseAtExitResumeExportAndConvert) { walk(false); }

// The same walk with the shipped worker training for real on Debian's PyTorch.
TEST_F(VoiceTrainingProgram, TheShippedWorkerTrainsPausesAtExitResumesAndExports) { walk(true); }

}  // namespace
}  // namespace tavro
