// The training pieces of the shell in a real window under Xvfb: the home screen's "Entrenar
// mi voz" card opens Voice Lab on its training tab, the unsaved-changes dialog says that a
// running training will be paused, and the tab's two confirmations do what their buttons
// say. Screenshots are kept in the build tree for review.
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "imgui_internal.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

class TrainingUiTest : public test::AppWindowTest {
protected:
    bool popups = false;  // body() also draws the training confirmations in a window

    void SetUp() override {
        if (!setUpApp(1280, 800)) return;
        app->settings.projectsDir = pathToUtf8(config->root() / "Proyectos");
    }
    void TearDown() override {
        closePopups();
        app.reset();
        config.reset();
    }
    void body() override {
        app->frame();
        if (!popups) return;
        ImGui::SetNextWindowPos(ImVec2(40, 80));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("Entrenar (prueba)");
        drawVoiceTrainPopups(*app);
        ImGui::End();
    }
    bool clickIn(ImGuiWindow* w, ImGuiID id) {
        ImRect r;
        if (!locate(w, id, r)) return false;
        clickAt(r.GetCenter());
        return true;
    }
    // A modal opened inside the test window: its window was drawn in a frame run now.
    bool modalShown(const char* name) {
        frames(1);
        ImGuiWindow* w = ImGui::FindWindowByName(name);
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
    EXPECT_TRUE(app->showVoiceLab);
    EXPECT_EQ(app->currentWorkspace, "Voice Lab");
    EXPECT_TRUE(toasted("Voice Lab > Entrenar: crea un entrenamiento, anade tu voz y prepara el dataset"));
    EXPECT_EQ(app->toasts.back().colour, 0xA88AFFu);
    shot("training_home_card_voice_lab.png");
}

TEST_F(TrainingUiTest, TheUnsavedDialogSaysARunningTrainingWillBePaused) {
    app->newUntitledProject();
    app->dirty = true;
    float heights[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        app->training.task = i == 0 ? "" : "train";
        app->showUnsavedDialog = true;
        frames(3);
        ImGuiWindow* dialog = ImGui::FindWindowByName("Cambios sin guardar");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(popupOpen("Cambios sin guardar"));
        heights[i] = dialog->Size.y;
        if (i == 1) shot("training_unsaved_dialog.png");
        ASSERT_TRUE(clickIn(dialog, idIn(dialog, "Cancelar")));
        EXPECT_FALSE(popupOpen("Cambios sin guardar"));
    }
    // One more line of text, and nothing else.
    EXPECT_NEAR(heights[1] - heights[0], ImGui::GetTextLineHeightWithSpacing(), 1.0f);
    EXPECT_FALSE(app->quitRequested);
    app->training.task.clear();
}

TEST_F(TrainingUiTest, TheStopConfirmationSetsTheCancelFlagOnlyOnDetener) {
    app->newUntitledProject();
    popups = true;
    app->training.cancel = std::make_shared<std::atomic<bool>>(false);
    app->training.confirmStop = true;
    frames(3);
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
    EXPECT_NEAR(r.GetWidth(), w, 1.0f);
    ASSERT_TRUE(clickIn(redo, idIn(redo, "Cancelar")));
    EXPECT_FALSE(modalShown("Preparar de nuevo el dataset"));
    EXPECT_EQ(app->training.task, "");
    popups = false;
}

}  // namespace
}  // namespace tavro
