// Voice Lab's training tab in a real window under Xvfb, driven through whole frames with
// synthetic mouse and keys: the creation form and its consent, files added through a stand-in
// zenity, the dataset report, a live training with its step and epoch plots, pause, stop
// through its confirmation, resume to the end and the export, with a stand-in worker that
// follows the training requests. Screenshots are kept in the build tree.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui_internal.h"
#include "panels/training_rules.h"
#include "support/app_window_test.h"
#include "support/fake_dialog.h"
#include "support/voice_home.h"
#include "training/training_record.h"
#include "voice/engine_paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::writeFile;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class VoiceTrainingUi : public test::AppWindowTest, protected test::VoiceHome {
protected:
    float scrollTo = 0.0f;  // applied to the Voice Lab window at the next frame when >= 0

    void SetUp() override {
        enter("train-ui", TAVRO_TRAINING_STAND_IN);
        if (!setUpApp(1280, 1200)) return;
        pointerAwayAfterClick = true;
        tabLimit = 120;
        app->baseDir = pathToUtf8(program);
        app->projectOpen = true;
        app->project.name = "Demo";
        app->settings.projectsDir = pathToUtf8(home / "Proyectos");
        installEngine();
        app->training.selectTab = true;
    }
    void TearDown() override {
        fs::remove(program / "ai_worker" / "hold");
        closePopups();
        if (app) app->jobs.waitAll();
        app.reset();
        config.reset();
        leave();
    }
    void body() override {
        if (scrollTo >= 0.0f) ImGui::SetNextWindowScroll(ImVec2(0.0f, scrollTo));
        scrollTo = -1.0f;
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(900, 1160));
        app->windows.voiceLab.show = true;
        drawVoiceLab(*app);
        app->jobs.poll();
    }
    std::string capture() {
        std::string text;
        run(1, [&] {
            ImGui::SetClipboardText("");
            ImGui::LogToClipboard();
            body();
            ImGui::LogFinish();
            text = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
        });
        return text;
    }
    static ImGuiWindow* voiceLab() { return ImGui::FindWindowByName("Voice Lab###voicelab"); }
    // An item of the training tab: inside the tab item "entrenar" of the bar "##vltabs".
    static ImGuiID inTab(const char* label) {
        ImGuiWindow* w = voiceLab();
        const ImGuiID bar = ImHashStr("##vltabs", 0, w ? w->ID : 0);
        return ImHashStr(label, 0, ImHashStr("Entrenar###entrenar", 0, bar));
    }
    // Clicks item `id` of window `w` (the Voice Lab window when null), scrolling it into view
    // first when it lies outside the window.
    void click(ImGuiID id, ImGuiWindow* w = nullptr) {
        if (w == nullptr) w = voiceLab();
        ImRect r;
        ASSERT_TRUE(locate(w, id, r));
        const ImRect view = w->InnerClipRect;
        if (r.Min.y < view.Min.y || r.Max.y > view.Max.y) {
            scrollTo = std::max(0.0f, w->Scroll.y + (r.Min.y - view.Min.y) - 80.0f);
            frames(2);
            ASSERT_TRUE(locate(w, id, r));
        }
        clickAt(r.GetCenter());
    }
    void clickTab(const char* label) { click(inTab(label)); }
    // A control that, like a modal's button, sits in a popup window of its own.
    void clickInPopup(const char* popup, const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName(popup);
        ASSERT_NE(w, nullptr) << popup;
        click(ImHashStr(label, 0, w->ID), w);
    }
    // Whether the modal window `name` was drawn in the last frame.
    bool modalShown(const char* name) {
        frames(1);
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->WasActive;
    }
    TrainingState& t() { return app->training; }
    fs::path workerFile(const char* name) { return program / "ai_worker" / name; }
    json record() {
        std::string text, error;
        EXPECT_TRUE(readFile(t().current.folder / "entrenamiento.json", text, error)) << error;
        return json::parse(text, nullptr, false);
    }
};

TEST_F(VoiceTrainingUi, FromTheFormToAnExportedModel) {
    frames(3);
    std::string text = capture();
    EXPECT_TRUE(has(text, "Entrenamiento: Ninguno")) << text;
    EXPECT_TRUE(has(text, "Nuevo entrenamiento...")) << text;
    shot("training_intro.png");

    // The form: "Crear" does nothing until a choice, its confirmation and a name are given.
    clickTab("Nuevo...");
    ASSERT_TRUE(app->windows.voiceTraining.showCreate);
    clickTab("##tname");
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    press(ImGuiKey_Delete);
    press(ImGuiKey_Enter);
    EXPECT_STREQ(app->windows.voiceTraining.newName, "");
    clickTab("Tengo autorizacion expresa de la persona duena de la voz");
    clickTab("Confirmo que lo anterior es cierto");
    ASSERT_EQ(app->windows.voiceTraining.consentChoice, 1);
    ASSERT_TRUE(app->windows.voiceTraining.consentConfirmed);
    clickTab("Crear");
    EXPECT_FALSE(t().open) << "no name, no training";
    clickTab("##tname");
    type("Ana Lopez");
    press(ImGuiKey_Enter);
    clickTab("##tcreator");
    type("Ana");
    press(ImGuiKey_Enter);
    frames(2);
    shot("training_form.png");
    clickTab("Crear");
    ASSERT_TRUE(t().open);
    EXPECT_FALSE(app->windows.voiceTraining.showCreate);
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "Entrenamiento: Ana Lopez")) << text;
    EXPECT_TRUE(has(text, "40k  -  voz autorizada")) << text;
    EXPECT_TRUE(has(text, "Todavia no hay audio.")) << text;
    EXPECT_TRUE(has(text, "Anade audio primero")) << text;
    EXPECT_TRUE(has(text, "Prepara primero el dataset")) << text;

    // Two files through the system's dialog (a stand-in zenity), then one removed.
    const fs::path voz = home / "voz";
    fs::create_directories(voz);
    test::writeMonoWav16(voz / "b.wav", 88200, 44100, [](uint32_t i) { return int16_t(8000 * std::sin(i * 0.05)); });
    test::writeMonoWav16(voz / "a.wav", 44100, 44100, [](uint32_t i) { return int16_t(8000 * std::sin(i * 0.03)); });
    {
        const test::FakeDialog pick("echo '" + (voz / "b.wav").string() + "'; echo '" + (voz / "a.wav").string() + "'");
        clickTab("Anadir archivos...");
        EXPECT_TRUE(has(pick.args(), "--title=Audio para entrenar")) << pick.args();
        EXPECT_TRUE(has(pick.args(), "--multiple")) << pick.args();
    }
    ASSERT_TRUE(framesUntil([&] { return t().task.empty(); }));
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "a.wav")) << text;
    EXPECT_TRUE(has(text, "b.wav")) << text;
    EXPECT_TRUE(has(text, "2 audios, 3 s en total (con silencios).")) << text;
    shot("training_sources.png");
    const std::vector<fs::path> copies = listTrainSources(t().current);
    ASSERT_EQ(copies.size(), 2u);
    ImGuiWindow* sources = nullptr;
    for (ImGuiWindow* child : voiceLab()->DC.ChildWindows)
        if (std::string(child->Name).find("##sources") != std::string::npos) sources = child;
    ASSERT_NE(sources, nullptr);
    const std::string second = pathToUtf8(copies[1].filename());
    click(ImHashStr("Quitar", 0, ImHashStr(second.c_str(), 0, sources->ID)), sources);
    EXPECT_FALSE(fs::exists(copies[1]));
    EXPECT_EQ(listTrainSources(t().current).size(), 1u);
    text = capture();
    EXPECT_TRUE(has(text, "1 audio, 1 s en total (con silencios).")) << text;

    // The dataset: the stand-in's report of 5 minutes with two clipped pieces.
    clickTab("Preparar dataset");
    ASSERT_TRUE(framesUntil([&] { return t().task.empty(); }));
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "Voz util: 5 min 00 s de 5 min 30 s  -  40 trozos (10 para entrenar, 4 para validar)"))
        << text;
    EXPECT_TRUE(has(text, "2 trozos descartados por saturacion (7 s).")) << text;
    EXPECT_TRUE(has(text, "Menos de 10 minutos: el modelo puede sonar inestable.")) << text;
    EXPECT_TRUE(has(text, "3 pasos por epoca.")) << text;
    EXPECT_TRUE(has(text, "Volver a preparar el dataset")) << text;
    EXPECT_FALSE(has(text, "Prepara primero el dataset")) << text;
    shot("training_report.png");

    // Three epochs and a checkpoint every epoch, typed into the sliders (Ctrl+click turns a
    // slider into a field).
    {
        ImRect r;
        ASSERT_TRUE(locate(voiceLab(), inTab("##ep"), r));
        key(ImGuiMod_Ctrl, true);
        clickAt(r.GetCenter());
        key(ImGuiMod_Ctrl, false);
        frames(1);
        press(ImGuiKey_A, ImGuiMod_Ctrl);
        type("3");
        press(ImGuiKey_Enter);
    }
    ASSERT_EQ(t().params.epochs, 3);
    {
        ImRect r;
        ASSERT_TRUE(locate(voiceLab(), inTab("##se"), r));
        key(ImGuiMod_Ctrl, true);
        clickAt(r.GetCenter());
        key(ImGuiMod_Ctrl, false);
        frames(1);
        press(ImGuiKey_A, ImGuiMod_Ctrl);
        type("1");
        press(ImGuiKey_Enter);
    }
    ASSERT_EQ(t().params.saveEvery, 1);
    EXPECT_TRUE(has(capture(), "cada epoca"));

    // Training, held after seven steps: two epochs in the history, the third under way.
    writeFile(workerFile("hold"), "7");
    clickTab("Entrenar");
    ASSERT_EQ(t().task, "train");
    auto stepReached = [&](int global) {
        if (!t().progress) return false;
        std::lock_guard<std::mutex> lock(t().progress->mutex);
        return t().progress->hasStep && t().progress->step.globalStep >= global;
    };
    ASSERT_TRUE(framesUntil([&] { return stepReached(7); }));
    ASSERT_TRUE(framesUntil([&] { return epochsDone(t().current.doc) == 2; }));
    frames(3);
    text = capture();
    EXPECT_TRUE(has(text, "Entrenar (en curso)")) << text;
    EXPECT_TRUE(has(text, "Epoca 3 de 3")) << text;
    EXPECT_TRUE(has(text, "Paso 1 de 3  -  0.50 s por paso  -  quedan unos 1 s")) << text;
    EXPECT_TRUE(has(text, "KL 1.50  rasgos 2.25  gen 3.00  disc 2.75  (cpu)")) << text;
    EXPECT_TRUE(has(text, "Epocas hechas: 2  -  ultima: mel 5.00  -  validacion 6.6666")) << text;
    EXPECT_TRUE(has(text, "Pausar")) << text;
    EXPECT_TRUE(has(text, "Pausa el entrenamiento para exportar.")) << text;
    shot("training_live.png");

    // Pause: the worker ends its step, keeps the checkpoint and the record says "paused".
    clickTab("Pausar");
    ASSERT_TRUE(framesUntil([&] { return t().task.empty(); }));
    frames(2);
    json r = record();
    EXPECT_EQ(r["status"], "paused");
    EXPECT_EQ(r["last_step"], json::parse(R"({"epoch":3,"step":1,"steps":3})"));
    EXPECT_FALSE(fs::exists(trainPauseFlagPath(t().current)));
    text = capture();
    EXPECT_TRUE(has(text, "En pausa en la epoca 3 (paso 1 de 3).")) << text;
    EXPECT_TRUE(has(text, "Reanudar")) << text;
    EXPECT_TRUE(has(text, "Empezar de cero")) << text;
    EXPECT_FALSE(has(text, "Entrena al menos una epoca")) << "a checkpoint can be exported";
    shot("training_paused.png");

    // Resume, held again after eight steps, and stop through the confirmation.
    writeFile(workerFile("hold"), "8");
    clickTab("Reanudar");
    ASSERT_EQ(t().task, "train");
    ASSERT_TRUE(framesUntil([&] { return stepReached(8); }));
    clickTab("Detener");
    ASSERT_TRUE(modalShown("Detener el entrenamiento"));
    frames(2);
    shot("training_stop_confirm.png");
    clickInPopup("Detener el entrenamiento", "Detener");
    ASSERT_TRUE(framesUntil([&] { return t().task.empty(); }));
    EXPECT_EQ(record()["status"], "stopped");
    EXPECT_TRUE(trainCanResume(t().current)) << "the checkpoint stays";
    EXPECT_TRUE(t().lastError.empty());

    // Resume to the end.
    fs::remove(workerFile("hold"));
    frames(2);
    clickTab("Reanudar");
    ASSERT_TRUE(framesUntil([&] { return t().task.empty(); }));
    frames(2);
    r = record();
    EXPECT_EQ(r["status"], "trained");
    ASSERT_EQ(r["history"].size(), 3u);
    text = capture();
    EXPECT_TRUE(has(text, "Terminado. Para seguir entrenando, sube el numero de epocas.")) << text;
    EXPECT_TRUE(has(text, "Epocas hechas: 3")) << text;
    shot("training_done.png");

    // Export: the package in "Modelos de voz", listed under the button and chosen in Convertir.
    clickTab("Exportar modelo");
    ASSERT_TRUE(framesUntil([&] { return t().task.empty(); }));
    frames(2);
    const fs::path model = defaultProjectsDir() / "Modelos de voz" / "Ana Lopez.tavrovoice";
    EXPECT_TRUE(fs::exists(model));
    EXPECT_EQ(app->voiceLab.modelPath, pathToUtf8(model));
    text = capture();
    EXPECT_TRUE(has(text, "Ana Lopez.tavrovoice  (3 epocas)")) << text;
    shot("training_exported.png");
}

TEST_F(VoiceTrainingUi, AMalformedRecordStillDrawsAndTooLittleVoiceKeepsEntrenarDisabled) {
    // A training written by hand: consent authorised only, no rate, a report of 45 seconds,
    // values of the wrong type; a source without seconds is probed once and then cached.
    const fs::path folder = trainingsRoot(defaultProjectsDir()) / "Vieja";
    fs::create_directories(folder / "fuentes");
    fs::create_directories(folder / "checkpoints");
    const fs::path wav = folder / "fuentes" / "001_toma.wav";
    test::writeMonoWav16(wav, 44100, 44100, [](uint32_t) { return int16_t(0); });
    writeFile(folder / "entrenamiento.json", R"({"format":1,"name":"Vieja",
        "consent":{"own_voice":false,"authorized":true},
        "sources":[{"file":"001_toma.wav","label":"Toma","seconds":0}],
        "report":{"kept_seconds":45,"input_seconds":50,"pieces":"7","silent_files":1,"unreadable":["x.wav"]},
        "history":{"epoch":3},"exports":"ninguno","params":{"epochs":"muchas"}})");
    const size_t cached = sourceDurationCache().size();
    frames(3);
    ASSERT_TRUE(t().open);
    std::string text = capture();
    EXPECT_TRUE(has(text, "Entrenamiento: Vieja")) << text;
    EXPECT_TRUE(has(text, "40k  -  voz autorizada")) << text;
    EXPECT_TRUE(has(text, "Toma")) << text;
    EXPECT_TRUE(has(text, "1 audio, 1 s en total (con silencios).")) << text;
    EXPECT_TRUE(has(text, "Voz util: 45 s de 50 s  -  0 trozos (0 para entrenar, 0 para validar)")) << text;
    EXPECT_TRUE(has(text, "1 audios sin voz (solo silencio).")) << text;
    EXPECT_TRUE(has(text, "1 audios no se pudieron leer.")) << text;
    EXPECT_TRUE(has(text, "Muy poca voz para entrenar (minimo 1 minuto). Anade mas audio.")) << text;
    EXPECT_TRUE(has(text, "El dataset no es valido o esta desactualizado")) << text;
    EXPECT_FALSE(has(text, "Epocas hechas")) << text;
    shot("training_too_little.png");
    EXPECT_EQ(sourceDurationCache().size(), cached + 1);

    // The same size with another rate in the header: the cached duration stays on screen;
    // another size is probed again.
    test::writeMonoWav16(wav, 44100, 22050, [](uint32_t) { return int16_t(0); });
    text = capture();
    EXPECT_TRUE(has(text, "1 audio, 1 s en total")) << text;
    test::writeMonoWav16(wav, 88200, 22050, [](uint32_t) { return int16_t(0); });
    text = capture();
    EXPECT_TRUE(has(text, "1 audio, 4 s en total")) << text;

    clickTab("Entrenar");
    EXPECT_TRUE(t().task.empty()) << "Entrenar is disabled with too little voice";

    // A copy whose name is not UTF-8, put into "fuentes" by hand, is listed and drawn.
    test::writeMonoWav16(folder / "fuentes" / "002_caf\xe9.wav", 44100, 44100, [](uint32_t) { return int16_t(0); });
    text = capture();
    EXPECT_TRUE(has(text, "2 audios")) << text;
    fs::remove(folder / "fuentes" / "002_caf\xe9.wav");
    frames(1);

    // No dialog program on this system: the amber notes, and nothing is added.
    {
        const fs::path empty = test::makeTempDir("no-dialog");
        const test::EnvVar path("PATH", empty.c_str());
        app->toasts.clear();
        clickTab("Anadir archivos...");
        clickTab("Anadir carpeta...");
        ASSERT_EQ(app->toasts.size(), 2u);
        EXPECT_EQ(app->toasts[0].text,
                  "No hay dialogo de archivos en este sistema: arrastra una carpeta al campo de abajo");
        EXPECT_EQ(app->toasts[1].text, "No hay dialogo de carpetas en este sistema");
        EXPECT_EQ(app->toasts[1].colour, 0xF5BB4Bu);
    }
    EXPECT_TRUE(t().task.empty());
    EXPECT_EQ(listTrainSources(t().current).size(), 1u);

    // The field for a typed path then takes a folder of recordings.
    const fs::path more = home / "mas";
    fs::create_directories(more);
    test::writeMonoWav16(more / "c.wav", 22050, 22050, [](uint32_t i) { return int16_t(i % 200); });
    clickTab("##tpath");
    type(pathToUtf8(more).c_str());
    press(ImGuiKey_Enter);
    ASSERT_TRUE(framesUntil([&] { return t().task.empty() && listTrainSources(t().current).size() == 2; }));
    frames(2);
    text = capture();
    EXPECT_TRUE(has(text, "c.wav")) << text;
    EXPECT_TRUE(has(text, "2 audios")) << text;
    shot("training_path_field.png");
}

}  // namespace
}  // namespace tavro
