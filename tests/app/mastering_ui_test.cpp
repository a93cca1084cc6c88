// The mastering window in a real window under Xvfb, driven through the App's frame with
// synthetic mouse and keys: the window without a project, the target combo, ceiling slider and
// options, Masterizar with the progress bar and Cancelar while the job runs, the result table
// with decimal commas beside the toast, tooltip and fader warning that print a point, and a
// refused start shown as an amber toast. The text a frame draws is read back through the UI
// library's text log; screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "imgui_internal.h"
#include "model/model_ops.h"
#include "panels/frame.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class MasteringUi : public test::AppWindowTest {
protected:
    std::string lastText;  // every text the last frame drew

    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        shotPrefix = "mastering_";
        shotSuffix = ".png";
        // Clicks take the pointer away so that no tooltip covers the next frames' text (the log
        // stops at the end of a tooltip window).
        pointerAwayAfterClick = true;
        app->settings.projectsDir = pathToUtf8(test::makeTempDir("ui-projects"));
    }
    void TearDown() override {
        if (app && app->mastering.cancel) app->mastering.cancel->store(true);
        stopApp();
    }

    // One frame of the program. The UI library's text log stops at the end of the first window
    // it sees, so the mastering window is drawn here, after the App's frame (which then leaves
    // it out), with the log on: its text reaches `lastText` through the clipboard hook.
    void body() override {
        const bool shown = app->windows.mastering.show;
        app->windows.mastering.show = false;
        runFrame(*app);
        app->windows.mastering.show = shown;
        lastText.clear();
        if (!shown) return;
        logInto(lastText, [&] { drawMastering(*app); });
    }
    bool drew(const std::string& text) const { return lastText.find(text) != std::string::npos; }

    ImGuiWindow* win() { return ImGui::FindWindowByName("Mastering###mastering"); }
    using AppWindowTest::idIn;
    ImGuiID idIn(const char* label) { return idIn(win(), label); }
    ImRect rectOf(ImGuiID id) {
        ImRect r;
        EXPECT_TRUE(focus(id, &r));
        return r;
    }
    void song(int seconds, int reverbs) {
        app->project = Project{};
        app->project.id = "p-ui";
        app->media.clear();
        auto m = test::addMedia(app->media, "mix",
                                {test::sine(48000LL * seconds, 220.0, 48000, 0.3f),
                                 test::sine(48000LL * seconds, 330.0, 48000, 0.2f)});
        Track* t = app->project.addTrack("Mezcla", TrackRole::Instrumental);
        app->project.addMediaClip(t->id, *m, 0);
        for (int i = 0; i < reverbs; ++i)
            addBuiltinEffect(app->project.findTrack(t->id)->inserts, FxKind::Reverb);
        app->projectOpen = true;
    }
    const Toast* lastToast() const { return app->toasts.empty() ? nullptr : &app->toasts.back(); }
};

TEST_F(MasteringUi, WithoutAProjectOnlyTheIntroduction) {
    app->projectOpen = false;
    app->windows.mastering.show = true;
    // Without a project the dock (and so the panel calls) is not drawn; the window alone is,
    // as body() draws it.
    run(3, [&] { body(); });
    const std::string text = lastText;
    shot("0_no_project");
    EXPECT_NE(text.find("Mastering automatico"), std::string::npos);
    EXPECT_NE(text.find("Prepara la cancion para publicarla"), std::string::npos);
    EXPECT_NE(text.find("Abre o crea un proyecto."), std::string::npos);
    for (const char* absent : {"Objetivo", "Techo true peak", "Masterizar", "Correccion tonal"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(MasteringUi, SettingsRunCancelResultAndWarnings) {
    song(240, 4);  // long and slow to render, so the run can be watched and cancelled
    // The dock workspace draws the window among its panels while the flag is set.
    app->windows.mastering.show = true;
    run(3, [&] { runFrame(*app); });
    ASSERT_NE(win(), nullptr);
    EXPECT_EQ(win()->LastFrameActive, GImGui->FrameCount);
    frames(4);
    ASSERT_NE(win(), nullptr);
    shot("1_open");
    EXPECT_TRUE(drew("Las plataformas bajan lo que pase de -14 LUFS"));

    // The target combo: its items carry the target; choosing "Fuerte (club, CD)".
    clickItem(idIn("Objetivo"));
    EXPECT_TRUE(drew("Fuerte (club, CD)  (-9 LUFS)"));
    EXPECT_TRUE(drew("Voz y podcast  (-16 LUFS)"));
    shot("2_targets");
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    const float row = ImGui::GetTextLineHeightWithSpacing();
    clickAt(ImVec2(popup->Pos.x + 40.0f, popup->Pos.y + popup->WindowPadding.y + row * 2.5f));
    EXPECT_EQ(app->mastering.presetIndex, 2);
    EXPECT_TRUE(drew("Mucho mas fuerte: el limitador trabaja mas y se pierde pegada."));

    // The ceiling slider: a click at its left end gives -3, near its right end about -0.1.
    const ImRect slider = rectOf(idIn("Techo true peak"));
    press(ImGuiKey_Escape);  // Tab opened the slider's text entry; back to the slider itself
    clickAt(ImVec2(slider.Min.x + 2.0f, slider.GetCenter().y));
    EXPECT_NEAR(app->mastering.ceilingDb, -3.0f, 0.05f);
    EXPECT_TRUE(drew("-3.0 dBTP"));
    clickAt(ImVec2(slider.Min.x + slider.GetWidth() * 0.65f, slider.GetCenter().y));
    const float ceiling = app->mastering.ceilingDb;
    EXPECT_GT(ceiling, -1.5f);
    EXPECT_LT(ceiling, -0.5f);
    // Its tooltip while hovered.
    mouseMove(ImVec2(slider.Min.x + 20.0f, slider.GetCenter().y));
    frames(40);
    EXPECT_TRUE(drew("-1 dBTP deja margen para que la conversion a MP3/AAC de las plataformas no sature."));
    mouseMove(ImVec2(-1000, -1000));

    // The options.
    clickItem(idIn("Compresor de pegamento (1,5:1)"));
    EXPECT_FALSE(app->mastering.glue);
    clickItem(idIn("Correccion tonal suave (como mucho 2 dB)"));
    EXPECT_FALSE(app->mastering.tonal);
    clickItem(idIn("Correccion tonal suave (como mucho 2 dB)"));
    EXPECT_TRUE(app->mastering.tonal);

    // Masterizar: the bar and Cancelar replace the button while the job runs.
    clickItem(idIn("Masterizar"));
    ASSERT_TRUE(app->mastering.running);
    frames(2);
    EXPECT_TRUE(drew("Analizando y calculando..."));
    shot("3_running");
    const std::set<ImGuiID> running = reachable();
    EXPECT_TRUE(running.count(idIn("Cancelar")));
    EXPECT_FALSE(running.count(idIn("Masterizar")));
    ASSERT_TRUE(app->mastering.running) << "the run ended before Cancelar could be seen";
    clickItem(idIn("Cancelar"));
    ASSERT_TRUE(framesUntil([&] { return !app->mastering.running; }, 5000));
    frames(2);
    EXPECT_EQ(app->mastering.message, "Cancelado");
    EXPECT_TRUE(drew("Cancelado"));
    shot("4_cancelled");

    // A short song, mastered for real through the button.
    song(12, 0);
    frames(2);
    clickItem(idIn("Masterizar"));
    ASSERT_TRUE(framesUntil([&] { return !app->mastering.running; }, 5000));
    frames(3);
    const ProjectMastering& m = app->project.mastering;
    ASSERT_TRUE(m.applied) << app->mastering.message;
    EXPECT_TRUE(app->mastering.message.empty());
    EXPECT_FALSE(drew("Cancelado"));
    EXPECT_EQ(m.preset, "loud");
    EXPECT_FLOAT_EQ(float(m.ceilingDb), ceiling);
    EXPECT_FALSE(m.glue);
    ASSERT_NE(lastToast(), nullptr);
    char toast[128];
    std::snprintf(toast, sizeof toast, "Masterizado: %.1f LUFS, %.1f dBTP", m.lufsAfter, m.tpAfter);
    EXPECT_EQ(lastToast()->text, toast);
    EXPECT_NE(lastToast()->text.find('.'), std::string::npos);
    EXPECT_TRUE(drew("Mastering aplicado: Fuerte (club, CD)"));
    EXPECT_TRUE(drew("Volver a masterizar"));
    for (const std::string& note : m.notes) EXPECT_TRUE(drew(note)) << note;
    shot("5_result");

    // The table's cells with decimal commas; the figures as in the stored state.
    app->project.mastering.lufsBefore = -9.8;
    app->project.mastering.lufsAfter = -14.0;
    frames(2);
    EXPECT_TRUE(drew("Sonoridad integrada"));
    EXPECT_TRUE(drew("-9,8 LUFS"));
    EXPECT_TRUE(drew("-14,0 LUFS"));
    EXPECT_TRUE(drew("True peak (4x)"));
    EXPECT_FALSE(drew("-9.8 LUFS"));

    // The A/B tooltip prints a point; the switch bypasses without an undo step.
    const ImRect ab = rectOf(idIn("Escuchar sin mastering (A/B)"));
    mouseMove(ab.GetCenter());
    frames(40);
    EXPECT_TRUE(drew("Sin mastering suena -4.2 dB mas bajo: compara el caracter, no el volumen."));
    shot("6_ab_tooltip");
    const size_t steps = app->history.undoStack.size();
    clickAt(ab.GetCenter());
    EXPECT_TRUE(app->isMasteringBypassed());
    EXPECT_EQ(app->history.undoStack.size(), steps);
    mouseMove(ImVec2(-1000, -1000));

    // The fader warning, with a point, until the master is back within 0.05 dB of 0.
    struct Fader {
        float db;
        bool warns;
    } faders[] = {{-1.5f, true}, {0.06f, true}, {0.04f, false}, {-0.05f, false}, {0.0f, false}};
    for (const Fader& f : faders) {
        SCOPED_TRACE(f.db);
        app->project.masterVolumeDb = f.db;
        frames(2);
        EXPECT_EQ(drew("El fader del master ("), f.warns);
        if (f.db == -1.5f) {
            EXPECT_TRUE(
                drew("El fader del master (-1.5 dB) va despues del mastering: el resultado ya no es el "
                     "medido."));
            shot("7_fader_warning");
        }
    }

    // A refused start: one mastering effect deleted by hand and six of the user's own fill the
    // chain; the refusal is an amber toast, not the message line.
    ASSERT_TRUE(app->project.removeEffect(app->project.mastering.fxIds[0]));
    for (int i = 0; i < 6; ++i) addBuiltinEffect(app->project.masterInserts, FxKind::Saturation);
    frames(2);
    clickItem(idIn("Volver a masterizar"));
    EXPECT_FALSE(app->mastering.running);
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text,
              "El master ya tiene demasiados efectos (el mastering necesita 3 huecos de 8)");
    EXPECT_EQ(lastToast()->colour, 0xF5BB4Bu);
    EXPECT_TRUE(app->mastering.message.empty());
    frames(2);
    shot("8_refused");

    // Quitar mastering.
    clickItem(idIn("Quitar mastering"));
    EXPECT_FALSE(app->project.mastering.applied);
    EXPECT_EQ(app->history.undoStack.back().label, "Quitar mastering");
    frames(2);
    EXPECT_FALSE(drew("Mastering aplicado"));
    EXPECT_TRUE(drew("Masterizar"));
}

// The export window's "Mastering" row: shown only with mastering applied, switched off by the
// A/B bypass, and its two warnings (normalising, MP3 with a ceiling above -1 dBTP).
TEST_F(MasteringUi, ExportDialogMasteringRow) {
    song(2, 0);
    Effect lim;
    lim.id = "lim-1";
    lim.type = FxKind::TpLimiter;
    lim.params = fxDefaults(int(FxKind::TpLimiter));
    app->project.masterInserts.push_back(lim);
    auto exportText = [&] {
        std::string text;
        run(2, [&] {
            text.clear();
            logInto(text, [&] {
                app->windows.exportDialog.open = true;
                app->drawExportDialog();
            });
        });
        return text;
    };
    const char* kNormWarn = "Normalizar cambia el nivel y el techo que fijo el mastering";
    const char* kMp3Warn = "Con MP3 conviene un techo de -1 dBTP o menos: la codificacion sube los picos";
    const char* kOff = "Desactivado (A/B en la ventana Mastering): se exportara sin mastering";
    std::string t = exportText();
    EXPECT_EQ(t.find("Activo: objetivo"), std::string::npos);
    EXPECT_EQ(t.find(kOff), std::string::npos);

    app->project.mastering.applied = true;
    app->project.mastering.fxIds = {"lim-1"};
    app->project.mastering.targetLufs = -14.0;
    struct Row {
        const char* name;
        double ceiling;
        int format;
        bool normalize;
        bool bypass;
        bool normWarn, mp3Warn;
    } rows[] = {
        {"wav", -0.5, 1, false, false, false, false},     {"normalised", -1.0, 1, true, false, true, false},
        {"mp3 -0.5", -0.5, 5, false, false, false, true}, {"mp3 -1", -1.0, 7, false, false, false, false},
        {"bypassed", -0.5, 5, true, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app->project.mastering.ceilingDb = r.ceiling;
        app->exportChoices.format = r.format;
        app->exportChoices.normalize = r.normalize;
        app->setMasteringBypass(r.bypass);
        t = exportText();
        char active[96];
        std::snprintf(active, sizeof active, "Activo: objetivo -14 LUFS, techo %.1f dBTP", r.ceiling);
        EXPECT_EQ(t.find(active) != std::string::npos, !r.bypass) << t;
        EXPECT_EQ(t.find(kOff) != std::string::npos, r.bypass);
        EXPECT_EQ(t.find(kNormWarn) != std::string::npos, r.normWarn);
        EXPECT_EQ(t.find(kMp3Warn) != std::string::npos, r.mp3Warn);
        if (r.bypass) shot("9_export_bypassed");
    }
}

}  // namespace
}  // namespace tavro
