// The Voice Lab and stems windows in a real window under Xvfb, driven through whole frames
// with synthetic mouse and keys: a model row, the permission tick, "Convertir clip" with the
// stand-in worker, the A/B button; the engine line naming missing base models; the stems
// window's download modal; a stand-in pickle and a tiny real model read by the shipped worker.
// Screenshots are kept in the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui_internal.h"
#include "support/app_window_test.h"
#include "support/item_probe_reader.h"
#include "support/voice_home.h"
#include "ui/item_probe.h"
#include "ui/theme.h"
#include "voice/engine_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

using test::writeFile;

class VoiceLabUi : public test::DrawnWindowTest, protected test::VoiceHome {
protected:
    void SetUp() override {
        enter("vl-ui", worker());
        if (!setUpApp(1280, 900)) return;
        pointerAwayAfterClick = true;
        tabLimit = 80;
        writeFile(program / "ai_worker" / "scenario.json",
                  R"({"convert": "convert_io", "inspect": "inspect_rvc", "separate": "separate_io"})");
        app->baseDir = pathToUtf8(program);
        app->projectOpen = true;
        app->project.name = "Demo";
        app->settings.projectsDir = pathToUtf8(home / "Proyectos");
        auto item = test::addMedia(app->media, "m1", {test::sine(48000, 440.0)});
        const std::string trackId = app->project.addTrack("Voz", TrackRole::LeadVocal)->id;
        app->activeClipId = app->project.addMediaClip(trackId, *item, 0);
    }
    void TearDown() override {
        DrawnWindowTest::TearDown();
        leave();
    }
    virtual std::string worker() const { return TAVRO_STAND_IN_WORKER; }
    void placeVoiceLab() {
        // The window keeps its scroll from an earlier test: it starts at the top.
        draw = [this, top = true]() mutable {
            if (top) ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
            top = false;
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(760, 860));
            app->windows.voiceLab.show = true;
            drawVoiceLab(*app);
            app->jobs.poll();
        };
    }
    static ImGuiID inConvertir(const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName("Voice Lab###voicelab");
        return ImHashStr(label, 0, ImHashStr("Convertir", 0, ImHashStr("##vltabs", 0, w ? w->ID : 0)));
    }
    void click(ImGuiID id) {
        ImRect r;
        ASSERT_TRUE(locate(ImGui::FindWindowByName("Voice Lab###voicelab"), id, r));
        clickAt(r.GetCenter());
    }
    // How many vertices the window drew last frame in `rgb` (status icons and their text).
    static int verticesIn(uint32_t rgb) {
        ImGuiWindow* w = ImGui::FindWindowByName("Voice Lab###voicelab");
        if (w == nullptr || w->DrawList == nullptr) return 0;
        const ImU32 c = colorU32(rgb, 1.0f);
        int n = 0;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == c ? 1 : 0;
        return n;
    }
};

// The same window with the shipped worker, run by Debian's Python.
class VoiceLabRealUi : public VoiceLabUi {
protected:
    std::string worker() const override { return std::string(TAVRO_AI_WORKER_DIR) + "/voice_worker.py"; }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(VoiceLabUi, AModelTheTickConvertirAndAB) {
    installEngine();
    const fs::path models = defaultProjectsDir() / "Modelos de voz";
    writeFile(models / "Ana.pth", "modelo");
    writeFile(models / "Ana.index", "indice");
    placeVoiceLab();
    frames(3);
    std::string text = capture();
    EXPECT_TRUE(has(text, "Instalado: PyTorch 2.9.0 en CPU, Python 3.12.1.")) << text;
    EXPECT_TRUE(has(text, "Elige un modelo de voz")) << text;

    const std::string row = "Ana.pth##" + pathToUtf8(models / "Ana.pth");
    click(inConvertir(row.c_str()));
    ASSERT_TRUE(framesUntil([&] { return app->voiceLab.inspecting.empty() && !app->voiceLab.modelInfo.empty(); }));
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "RVC v2 - 48 kHz - con entonacion")) << text;
    EXPECT_TRUE(has(text, "Indice: Ana.index")) << text;
    EXPECT_TRUE(has(text, "Voz del modelo (id)")) << "two speakers give the speaker row";
    EXPECT_TRUE(has(text, "Confirma que tienes permiso para usar esa voz")) << text;
    shot("voice_lab_model.png");

    click(inConvertir("Es mi voz o tengo permiso de su dueno para usarla"));
    EXPECT_EQ(app->voiceLab.consented.count(app->voiceLab.modelPath), 1u);
    click(inConvertir("Convertir clip"));
    // The click started the conversion; the stand-in worker may already have ended it within the
    // click's own frames.
    EXPECT_TRUE(app->voiceLab.converting || app->project.tracks.size() == 2u);
    ASSERT_TRUE(framesUntil([&] { return !app->voiceLab.converting; }));
    ASSERT_EQ(app->project.tracks.size(), 2u);
    EXPECT_EQ(app->project.tracks[1].name, "Voz (Ana)");
    EXPECT_TRUE(app->project.tracks[0].mute);
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "\"Voz\"  /  \"Voz (Ana)\"")) << text;
    shot("voice_lab_converted.png");

    click(inConvertir("A/B: escuchar la original"));
    EXPECT_FALSE(app->project.tracks[0].mute);
    EXPECT_TRUE(app->project.tracks[1].mute);
    frames(2);
    EXPECT_TRUE(has(capture(), "A/B: escuchar la convertida"));
}

TEST_F(VoiceLabUi, TheEnginePanelMissingOutdatedAndInstalling) {
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    placeVoiceLab();
    frames(2);
    ASSERT_TRUE(framesUntil([&] { return app->voiceLab.pythonChecked; }));
    std::string text = capture();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(has(text, "Para convertir voces hace falta")) << text;
    EXPECT_TRUE(has(text, "Volver a comprobar")) << "Debian's Python 3.11 is too old";
    shot("voice_lab_missing.png");

    // Installed with another package list: outdated.
    const voice::Paths p = voice::makePaths(voiceEngineDir(), program);
    writeFile(voice::envPython(p), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", true);
    writeFile(voice::engineInfoPath(p),
              voice::engineInfoText("cpu", "3.12.1", "2.9.0", "torch==2.0.0\n", "2027-01-01T00:00:00"));
    app->voiceRefreshEngine();
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "El motor instalado es de otra version: hay que actualizarlo.")) << text;
    EXPECT_FALSE(has(text, "Desinstalar"));

    // Installing: a stand-in pip that, like the real one, prints with Python's own buffering
    // and then takes its time; its latest line is the detail under the step. Then
    // "Cancelar instalacion".
    const fs::path bin = home / "bin";
    const std::string lastLine = "Downloading torch-2.9.0-cp312-cp312-manylinux_2_28_x86_64.whl (899.8 MB)";
    writeFile(bin / "fakepip" / "pip" / "__init__.py", "");
    writeFile(bin / "fakepip" / "pip" / "__main__.py",
              "import time\nprint('Collecting torch==2.9.0')\nprint('" + lastLine + "')\ntime.sleep(30)\n");
    writeFile(bin / "env-python",
              "#!/bin/sh\nPYTHONPATH='" + (bin / "fakepip").string() + "' exec /usr/bin/python3 \"$@\"\n", true);
    writeFile(bin / "python3.12",
              "#!/bin/sh\nif [ \"$1\" = \"-m\" ] && [ \"$2\" = \"venv\" ]; then /bin/mkdir -p \"$3/bin\" && /bin/cp '" +
                  (bin / "env-python").string() + "' \"$3/bin/python\"; exit 0; fi\nexit 1\n",
              true);
    // The outdated environment goes, so the stand-in's venv makes one that runs the stand-in pip.
    fs::remove(voice::envPython(p));
    app->voiceLab.python.found = true;
    app->voiceLab.python.argv = {(bin / "python3.12").string()};
    app->voiceLab.python.version = "3.12";
    // As on a user's machine, nothing in the environment unbuffers Python's output.
    // Put back once the install job has ended.
    struct Unbuffered {
        std::string old;
        bool had = false;
        Unbuffered() {
            if (const char* u = std::getenv("PYTHONUNBUFFERED")) had = true, old = u;
            unsetenv("PYTHONUNBUFFERED");
        }
        ~Unbuffered() {
            if (had) setenv("PYTHONUNBUFFERED", old.c_str(), 1);
        }
    };
    std::optional<Unbuffered> unbuffered;
    unbuffered.emplace();
    app->voiceStartInstall();
    ASSERT_TRUE(framesUntil([&] { return copyProgress(app->voiceLab.progress).step == 2 || !app->voiceLab.installing; }))
        << copyProgress(app->voiceLab.progress).title;
    ASSERT_TRUE(app->voiceLab.installing) << app->voiceLab.installError;
    ASSERT_TRUE(framesUntil([&] { return copyProgress(app->voiceLab.progress).detail == lastLine; }))
        << "pip's output reaches the panel while pip runs: " << copyProgress(app->voiceLab.progress).detail << " / "
        << app->voiceLab.installError;
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "Paso 2 de 4: Instalando PyTorch")) << text;
    EXPECT_TRUE(has(text, lastLine)) << text;
    shot("voice_lab_installing.png");
    ImRect r;
    ImGuiWindow* w = ImGui::FindWindowByName("Voice Lab###voicelab");
    ASSERT_TRUE(locate(w, ImHashStr("Cancelar instalacion", 0, w->ID), r));
    clickAt(r.GetCenter());
    ASSERT_TRUE(framesUntil([&] { return !app->voiceLab.installing; }));
    unbuffered.reset();
    EXPECT_EQ(app->voiceLab.installError, "Cancelado");
}

// An installed engine whose base models are gone names them instead of "Instalado", with the
// repair as the way out; each one put back leaves the list.
// From the first frame the window keeps the room of the Python search's answer: nothing it draws
// moves when the answer comes, nor in the two seconds after.
TEST_F(VoiceLabUi, ItsItemsStayWhereTheFirstFrameDrewThem) {
    const fs::path probe = artifactDir() / "voice_lab_probe.txt";
    fs::remove(probe);
    setenv("TAVRO_UI_PROBE", probe.c_str(), 1);
    ASSERT_TRUE(item_probe::startFromEnvironment());
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    placeVoiceLab();
    const auto voiceLab = draw;
    draw = [&] {
        voiceLab();
        item_probe::endFrame();
    };
    // The library lays a tab bar out in the frame after its first: the second frame is the
    // first that draws the tabs.
    frames(2);
    const std::vector<test::ProbeItem> first = test::readProbe(probe);
    shot("voice_lab_first_frame.png");
    ASSERT_TRUE(framesUntil([&] { return app->voiceLab.pythonChecked; }));
    setenv("PATH", oldPath.c_str(), 1);
    const auto answered = std::chrono::steady_clock::now();
    framesUntil([&] { return std::chrono::steady_clock::now() - answered > std::chrono::seconds(2); });
    const std::vector<test::ProbeItem> later = test::readProbe(probe);
    shot("voice_lab_two_seconds_later.png");
    EXPECT_TRUE(has(capture(), "Volver a comprobar")) << "Debian's Python 3.11 is too old";

    int compared = 0;
    for (const test::ProbeItem& a : first) {
        if (a.window.find("###voicelab") == std::string::npos) continue;
        for (const test::ProbeItem& b : later) {
            if (b.id != a.id || b.window != a.window) continue;
            ++compared;
            EXPECT_NEAR(b.y0, a.y0, 1.0f) << "\"" << a.label << "\" moved";
            EXPECT_NEAR(b.x0, a.x0, 1.0f) << "\"" << a.label << "\" moved";
            EXPECT_NEAR(b.y1 - b.y0, a.y1 - a.y0, 1.0f) << "\"" << a.label << "\"";
        }
    }
    bool tabs = false;
    for (const test::ProbeItem& a : first) tabs = tabs || a.label == "Convertir";
    EXPECT_TRUE(tabs) << "the first frame drew the tabs";
    EXPECT_GE(compared, 3);
}

TEST_F(VoiceLabUi, TheEngineLineNamesTheMissingBaseModels) {
    installEngine(false);
    placeVoiceLab();
    frames(3);
    std::string text = capture();
    EXPECT_TRUE(has(text, "Faltan los modelos base: hubert_base.pt, rmvpe.pt")) << text;
    EXPECT_FALSE(has(text, "Instalado:")) << text;
    EXPECT_TRUE(has(text, "Reparar")) << text;
    EXPECT_GT(verticesIn(0xF5BB4B), 0) << "the amber cross";

    // One base model put back, the status read again as after an install, and the window's text.
    auto putBack = [&](const char* file) {
        writeFile(voice::makePaths(voiceEngineDir(), program).base / file, "modelo base");
        app->voiceRefreshEngine();
        frames(2);
        return capture();
    };
    text = putBack("hubert_base.pt");
    EXPECT_TRUE(has(text, "Faltan los modelos base: rmvpe.pt")) << text;
    EXPECT_FALSE(has(text, "hubert_base.pt")) << text;

    text = putBack("rmvpe.pt");
    EXPECT_TRUE(has(text, "Instalado: PyTorch 2.9.0 en CPU, Python 3.12.1.")) << text;
    EXPECT_FALSE(has(text, "Faltan los modelos base")) << text;
}

// A file that is not a voice model shows its red mark and reason as soon as it is read (and is
// read at once: no PyTorch needed for it); a tiny real model made here is listed green.
TEST_F(VoiceLabRealUi, AStandInPickleIsMarkedRedAtOnceAndARealModelGreen) {
    std::string out;
    if (test::runCommand({"/usr/bin/python3", "-c", "import torch, faiss"}, &out) != 0)
        GTEST_SKIP() << "Debian's python3-torch and -faiss are not installed (scripts/setup)";
    installEngine(false);
    const fs::path root = voiceEngineDir();
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_rvc_test_models.py",
                                pathToUtf8(program / "ai_worker"), pathToUtf8(root)},
                               &out),
              0)
        << out;
    const fs::path models = defaultProjectsDir() / "Modelos de voz";
    fs::create_directories(models);
    fs::rename(root / "Ana.pth", models / "Ana.pth");
    fs::rename(root / "Ana.index", models / "Ana.index");
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_hostile_models.py",
                                pathToUtf8(models), "stand_in.pth"},
                               &out),
              0)
        << out;
    placeVoiceLab();
    frames(3);
    ASSERT_TRUE(has(capture(), "Instalado: PyTorch 2.9.0 en CPU")) << "the base models are there";
    EXPECT_EQ(verticesIn(0xFF455D), 0);

    // A click on the model's row, frames until the worker's answer is in, and the window's text then.
    auto choose = [&](const std::string& file) {
        const std::string full = pathToUtf8(models / file);
        click(inConvertir((file + "##" + full).c_str()));
        EXPECT_TRUE(framesUntil([&] { return app->voiceLab.modelInfo.count(full) != 0; })) << file;
        frames(2);
        return capture();
    };
    const auto chosen = std::chrono::steady_clock::now();
    std::string text = choose("stand_in.pth");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count();
    EXPECT_LT(seconds, 2.0) << "read and shown within 2 s of being chosen";
    EXPECT_TRUE(has(text, "El archivo no es un modelo de voz RVC")) << text;
    EXPECT_FALSE(has(text, "kHz")) << text;
    EXPECT_TRUE(has(text, "El modelo elegido no se puede usar")) << text;
    EXPECT_GT(verticesIn(0xFF455D), 0) << "the red cross and its text";
    const int greenWithStandIn = verticesIn(0x3DDA92);
    shot("voice_lab_not_a_model.png");

    text = choose("Ana.pth");
    EXPECT_TRUE(has(text, "RVC v2 - 48 kHz - con entonacion")) << text;
    EXPECT_TRUE(has(text, "prueba")) << "its info line";
    EXPECT_FALSE(has(text, "El archivo no es un modelo de voz RVC")) << text;
    EXPECT_EQ(verticesIn(0xFF455D), 0);
    EXPECT_GT(verticesIn(0x3DDA92), greenWithStandIn) << "the green tick";
    shot("voice_lab_real_model.png");
}

TEST_F(VoiceLabUi, TheStemsDownloadModalShowsTheLicence) {
    installEngine();
    draw = [this] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(560, 520));
        app->windows.stems.show = true;
        drawStems(*app);
        app->jobs.poll();
    };
    app->stemsOpen(app->activeClipId);
    frames(3);
    ImRect r;
    ImGuiWindow* w = ImGui::FindWindowByName("Separar pistas###stems");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(locate(w, ImHashStr("Separar", 0, w->ID), r));
    clickAt(r.GetCenter());
    frames(2);
    EXPECT_FALSE(app->stems.running) << "without the model file the download is asked first";
    const std::string text = capture();
    EXPECT_TRUE(has(text, "Descargar y separar")) << text;
    EXPECT_TRUE(has(text, "Licencia del modelo: el codigo de Demucs es MIT")) << text;
    shot("stems_download.png");
}

}  // namespace
}  // namespace tavro
