// The training pieces of the shell in a real window under Xvfb: the home screen's "Entrenar
// mi voz" card opens Voice Lab on its training tab, the unsaved-changes dialog says that a
// running training will be paused, and the tab's two confirmations do what their buttons
// say. Screenshots are kept in the build tree for review.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "panels/frame.h"
#include "voice/engine_paths.h"
#include "imgui_internal.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The file is closed when the statement ends, so the worker and its settings are complete on disk
// before a process is started to read them.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Each frame goes through body(), which draws the whole application and, when asked, the
// confirmations in a window of their own. The tests change the application's state directly, run
// frames so that the interface reacts, and then click on items found by their ImGui id.
class TrainingUiTest : public test::AppWindowTest {
protected:
    bool popups = false;  // body() also draws the training confirmations in a window

    void SetUp() override {
        // When the window cannot be set up, the rest is skipped, since app may not be usable.
        if (!setUpApp(1280, 800)) return;
        app->settings.projectsDir = pathToUtf8(config->root() / "Proyectos");
    }
    void TearDown() override {
        // Popups are closed while the application that draws them still exists. The application
        // then goes before the configuration it was set up with.
        closePopups();
        app.reset();
        config.reset();
    }
    void body() override {
        runFrame(*app);
        if (!popups) return;
        ImGui::SetNextWindowPos(ImVec2(40, 80));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("Entrenar (prueba)");
        drawVoiceTrainPopups(*app);
        ImGui::End();
    }
    bool clickIn(ImGuiWindow* w, ImGuiID id) {
        // False means that the item was not found, in which case nothing is clicked. The callers
        // wrap it in ASSERT_TRUE so that a renamed button fails at this point and not in a later
        // check.
        ImRect r;
        if (!locate(w, id, r)) return false;
        clickAt(r.GetCenter());
        return true;
    }
    // A modal opened inside the test window: its window was drawn in a frame run now.
    bool modalShown(const char* name) {
        frames(1);
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        // ImGui keeps the window object after a modal closes, so finding it by name is not enough.
        // Active tells whether it was drawn in the frame just run.
        return w != nullptr && w->Active;
    }
    bool toasted(const std::string& text) const {
        for (const Toast& t : app->toasts)
            if (t.text == text) return true;
        return false;
    }
};

TEST_F(TrainingUiTest, TheHomeTrainingCardOpensVoiceLabOnItsTrainingTab) {
    frames(3);
    ImGuiWindow* home = ImGui::FindWindowByName("##home");
    ASSERT_NE(home, nullptr);
    shot("training_home.png");
    ASSERT_TRUE(clickIn(home, idIn(home, "train", "##card")));
    frames(3);
    EXPECT_TRUE(app->projectOpen);
    EXPECT_TRUE(app->windows.voiceLab.show);
    EXPECT_EQ(app->currentWorkspace, "Voice Lab");
    EXPECT_TRUE(toasted("Voice Lab > Entrenar: crea un entrenamiento, anade tu voz y prepara el dataset"));
    // The colour is read from the newest toast, so the card's message must also be the last one
    // added.
    EXPECT_EQ(app->toasts.back().colour, 0xA88AFFu);
    shot("training_home_card_voice_lab.png");
}

TEST_F(TrainingUiTest, TheUnsavedDialogSaysARunningTrainingWillBePaused) {
    app->newUntitledProject();
    app->dirty = true;
    float heights[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        // Naming the task is enough for the dialog, and no worker is started. The first pass
        // measures the dialog without a training and the second with one.
        app->training.task = i == 0 ? "" : "train";
        app->windows.unsavedChanges.open = true;
        frames(3);
        ImGuiWindow* dialog = ImGui::FindWindowByName("Cambios sin guardar");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(popupOpen("Cambios sin guardar"));
        heights[i] = dialog->Size.y;
        if (i == 1) shot("training_unsaved_dialog.png");
        // Cancelling in each pass closes the dialog, so the second pass opens it anew and measures
        // its new height.
        ASSERT_TRUE(clickIn(dialog, idIn(dialog, "Cancelar")));
        EXPECT_FALSE(popupOpen("Cambios sin guardar"));
    }
    // One more line of text, and nothing else.
    EXPECT_NEAR(heights[1] - heights[0], ImGui::GetTextLineHeightWithSpacing(), 1.0f);
    EXPECT_FALSE(app->quitRequested);
    // No worker stands behind this task name, so it is cleared before TearDown destroys the
    // application.
    app->training.task.clear();
}

TEST_F(TrainingUiTest, TheStopConfirmationSetsTheCancelFlagOnlyOnDetener) {
    app->newUntitledProject();
    popups = true;
    // No training is running, so the test supplies the flag that the modal's button sets and can
    // read it after each click.
    app->training.cancel = std::make_shared<std::atomic<bool>>(false);
    app->training.confirmStop = true;
    frames(3);
    // The request is used up when the modal opens. It has to be set again below for the second
    // round, or the modal would not come back after "Seguir".
    EXPECT_FALSE(app->training.confirmStop) << "one-shot";
    ASSERT_TRUE(modalShown("Detener el entrenamiento"));
    ImGuiWindow* modal = ImGui::FindWindowByName("Detener el entrenamiento");
    ASSERT_NE(modal, nullptr);
    shot("training_stop_modal.png");
    ASSERT_TRUE(clickIn(modal, idIn(modal, "Seguir")));
    EXPECT_FALSE(modalShown("Detener el entrenamiento"));
    EXPECT_FALSE(*app->training.cancel);
    app->training.confirmStop = true;
    frames(3);
    modal = ImGui::FindWindowByName("Detener el entrenamiento");
    ASSERT_TRUE(clickIn(modal, idIn(modal, "Detener")));
    EXPECT_TRUE(*app->training.cancel);
    EXPECT_FALSE(modalShown("Detener el entrenamiento"));

    // The dataset confirmation: "Cancelar" starts nothing.
    app->training.confirmRedoDataset = true;
    frames(3);
    ImGuiWindow* redo = ImGui::FindWindowByName("Preparar de nuevo el dataset");
    ASSERT_NE(redo, nullptr);
    shot("training_redo_dataset_modal.png");
    const float w = 120.0f * app->uiScaleFactor();
    ImRect r;
    ASSERT_TRUE(locate(redo, idIn(redo, "Continuar"), r));
    // The width is given in unscaled units, so the expected value follows the interface scale.
    EXPECT_NEAR(r.GetWidth(), w, 1.0f);
    ASSERT_TRUE(clickIn(redo, idIn(redo, "Cancelar")));
    EXPECT_FALSE(modalShown("Preparar de nuevo el dataset"));
    EXPECT_EQ(app->training.task, "");
    popups = false;
}

TEST_F(TrainingUiTest, DetenerInTheConfirmationStopsARunningTrainingAndKeepsItsCheckpoint) {
    // The program folder holds the stand-in as its worker; the engine runs Debian's Python.
    const fs::path program = test::makeTempDir("trainui") / "programa";
    fs::create_directories(program / "ai_worker");
    fs::copy_file(TAVRO_STAND_IN_WORKER, program / "ai_worker" / "voice_worker.py");
    writeText(program / "ai_worker" / "requirements.txt", "torch==2.9.0\n");
    // The settings file names one behaviour for the dataset request and one for the training
    // request. The latter keeps the training going until it is paused, so it cannot finish before
    // the test stops it.
    writeText(program / "ai_worker" / "scenario.json",
              R"({"dataset": "dataset_kept_900", "train": "train_until_pause"})");
    const voice::Paths p = voice::makePaths(voiceEngineDir(), program);
    // This shell script takes the place of the engine's own Python. Through exec the interpreter
    // replaces the shell, so the process that was started is Python itself, and "$@" passes the
    // arguments on unchanged even when they contain spaces.
    writeText(voice::envPython(p), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
    // A file written through a stream has no execute permission, and without it the script could
    // not be started.
    fs::permissions(voice::envPython(p), fs::perms::owner_all);
    app->baseDir = pathToUtf8(program);
    app->voiceLab.pathsReady = false;

    app->newUntitledProject();
    auto item = test::addMedia(app->media, "m1", {test::sine(48000, 440.0)});
    const std::string trackId = app->project.addTrack("Toma", TrackRole::LeadVocal)->id;
    app->activeClipId = app->project.addMediaClip(trackId, *item, 0);
    std::snprintf(app->windows.voiceTraining.newName, sizeof app->windows.voiceTraining.newName, "%s",
                  "Detener");
    app->windows.voiceTraining.consentChoice = 0;
    app->windows.voiceTraining.consentConfirmed = true;
    app->voiceTrainCreate();
    ASSERT_TRUE(app->training.open);
    app->voiceTrainAddClips(false);
    // The work goes on over several frames, and an empty task name marks its end. Each stage needs
    // the result of the one before: the sources for the dataset, and the dataset for the training.
    ASSERT_TRUE(framesUntil([&] { return app->training.task.empty(); }));
    app->voiceTrainDataset();
    ASSERT_TRUE(framesUntil([&] { return app->training.task.empty(); }));
    app->training.params = {50, 4, 5, false};
    app->voiceTrainStart(false);
    const fs::path latest = app->training.current.folder / "checkpoints" / "latest.pt";
    // Stopping before the first checkpoint would leave nothing to keep, so the test waits until
    // the file exists.
    ASSERT_TRUE(framesUntil([&] { return fs::exists(latest); }, 10000));

    popups = true;
    app->training.confirmStop = true;
    frames(2);
    ASSERT_TRUE(modalShown("Detener el entrenamiento"));
    shot("training_stop_modal_running.png");
    // Opening the confirmation must not interrupt anything: the training goes on until "Detener"
    // is clicked.
    EXPECT_EQ(app->training.task, "train");
    ImGuiWindow* modal = ImGui::FindWindowByName("Detener el entrenamiento");
    ASSERT_TRUE(clickIn(modal, idIn(modal, "Detener")));
    ASSERT_TRUE(framesUntil([&] { return app->training.task.empty(); }));
    popups = false;
    // The record is read from disk rather than from memory, so this also shows that the new status
    // was saved.
    const auto doc = nlohmann::json::parse(test::slurp(app->training.current.folder / "entrenamiento.json"));
    EXPECT_EQ(doc["status"], "stopped");
    EXPECT_TRUE(fs::exists(latest));
    EXPECT_TRUE(toasted("Entrenamiento detenido. Se conserva el ultimo punto de control."));
}

}  // namespace
}  // namespace tavro
