// TAVRO PRODUCER's window in a real window under Xvfb, driven through the App's frame with
// synthetic mouse and keys: the orange title and the six examples of an empty log, a request
// sent with Enter, "Ejecutar" and "Descartar", the confirmation option and its tooltip, the
// 511-byte input and a paste that does not fit it, the waiting line of a plan held by its export, the measuring line with
// "Cancelar", and the top bar's "ai" button. The text a frame draws is read back through the
// UI library's text log; screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "imgui_internal.h"
#include "panels/frame.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

class ProducerUi : public test::AppWindowTest {
protected:
    std::string lastText;  // every text the producer window drew in the last frame
    bool separate = true;  // draw the window after the App's frame, with the text log

    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        shotPrefix = "producer_";
        shotSuffix = ".png";
        pointerAwayAfterClick = true;
        app->settings.projectsDir = pathToUtf8(test::makeTempDir("ui-projects"));
        app->registerCommands();
        song(2);
    }
    void TearDown() override { stopApp(); }

    // One frame of the program with the producer window drawn after it, the text log on (the
    // log stops at the end of the first window it sees, so the window is drawn here, after the
    // App's frame, which then leaves it out). The runner still runs inside the frame.
    void body() override {
        if (!separate) {
            runFrame(*app);
            return;
        }
        const bool shown = app->windows.producer.show;
        app->windows.producer.show = false;
        runFrame(*app);
        app->windows.producer.show = shown;
        lastText.clear();
        if (!shown || !app->projectOpen) return;
        logInto(lastText, [&] { drawProducer(*app); });
    }
    bool drew(const std::string& text) const { return lastText.find(text) != std::string::npos; }
    ImGuiWindow* win() { return ImGui::FindWindowByName("TAVRO PRODUCER###producer"); }
    using AppWindowTest::idIn;
    ImGuiID idIn(const char* label) { return idIn(win(), label); }
    ImGuiID logId(const char* label) {
        ImGuiWindow* child = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow == win() && std::strstr(w->Name, "##plog")) child = w;
        return child ? idIn(child, label) : 0;
    }

    void song(int seconds) {
        app->project = Project{};
        app->project.id = "p-ui";
        app->media.clear();
        auto v = test::addMedia(app->media, "voz", {test::sine(48000LL * seconds, 220.0, 48000, 0.3f)});
        auto b = test::addMedia(app->media, "beat", {test::sine(48000LL * seconds, 330.0, 48000, 0.2f),
                                                    test::sine(48000LL * seconds, 440.0, 48000, 0.2f)});
        Track* t = app->project.addTrack("Voz", TrackRole::LeadVocal);
        app->project.addMediaClip(t->id, *v, 0);
        t = app->project.addTrack("Beat", TrackRole::Instrumental);
        app->project.addMediaClip(t->id, *b, 0);
        app->projectOpen = true;
        app->syncEngine();
    }
    // Opens the window as an opener does: the focus was elsewhere (the top bar, the palette),
    // then the flags are set.
    void open() {
        run(1, [&] {
            body();
            ImGui::FocusWindow(nullptr);
        });
        app->windows.producer.show = true;
        app->windows.producer.focusInput = true;
        frames(4);
        ASSERT_NE(win(), nullptr);
    }
    // Whether any vertex the window drew this frame has the colour 0xRRGGBB.
    bool drewColour(uint32_t rgb) {
        const ImU32 want = IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0xFF);
        for (const ImDrawVert& v : win()->DrawList->VtxBuffer)
            if (v.col == want) return true;
        return false;
    }
    ImGuiID inputId() { return idIn("##pin"); }
    // Moves the mouse over the window in a grid until item `id` is hovered; where it was.
    bool hoverScan(ImGuiID id, ImVec2& at) {
        ImGuiWindow* w = win();
        for (float y = w->Pos.y + 4.0f; y < w->Pos.y + w->Size.y; y += 8.0f)
            for (float x = w->Pos.x + 8.0f; x < w->Pos.x + w->Size.x; x += 24.0f) {
                mouseMove(ImVec2(x, y));
                frames(1);
                if (GImGui->HoveredId == id) {
                    at = ImVec2(x, y);
                    return true;
                }
            }
        return false;
    }
};

TEST_F(ProducerUi, EmptyLogShowsTitleAndExamplesThenAnExampleAnswers) {
    open();
    shot("1_empty");
    EXPECT_TRUE(drew("TAVRO PRODUCER"));
    EXPECT_TRUE(drew("Pidelo con palabras."));
    EXPECT_TRUE(drewColour(0xF28C38)) << "the title is orange";
    EXPECT_TRUE(drew("Ejemplos:"));
    for (const char* e : {"produce la cancion", "masteriza para Spotify", "sube la voz 2 dB y ponle reverb",
                          "crea una pista de voz llamada Coro", "exporta en mp3", "que puedes hacer"})
        EXPECT_TRUE(drew(e)) << e;
    EXPECT_EQ(GImGui->ActiveId, inputId()) << "the input has the keyboard focus";
    // Clicking an example logs it and the answer in the same frame; the examples go.
    ImVec2 at;
    ASSERT_TRUE(hoverScan(logId("que puedes hacer"), at));
    clickAt(at);
    ASSERT_GE(app->producer.log.size(), 2u);
    EXPECT_EQ(app->producer.log[0].text, "que puedes hacer");
    EXPECT_TRUE(app->producer.log[0].user);
    EXPECT_FALSE(drew("Ejemplos:"));
    EXPECT_TRUE(drew("Tu:"));
}

TEST_F(ProducerUi, EnterEjecutarAndDescartar) {
    open();
    type("baja el beat a -6");
    press(ImGuiKey_Enter);
    frames(2);
    ASSERT_TRUE(app->producer.awaitingConfirmation);
    EXPECT_EQ(app->windows.producer.input[0], '\0');
    EXPECT_EQ(GImGui->ActiveId, inputId()) << "the focus stays in the input";
    EXPECT_TRUE(drew("Este es el plan. Pulsa Ejecutar"));
    EXPECT_TRUE(drew("1. Seleccionar la pista 'Beat'"));
    EXPECT_TRUE(drew("Ejecutar"));
    EXPECT_TRUE(drew("Descartar"));
    EXPECT_TRUE(drewColour(0xA88AFF));
    shot("2_waiting_plan");
    clickItem(idIn("Ejecutar"));
    frames(2);
    EXPECT_FALSE(app->producer.awaitingConfirmation);
    EXPECT_FLOAT_EQ(app->project.tracks[1].volumeDb, -6.0f);
    EXPECT_TRUE(drew("Listo. \"Deshacer\" (Ctrl+Z) quita todo el plan de una vez."));
    EXPECT_FALSE(drew("Descartar"));
    ASSERT_EQ(app->history.undoStack.size(), 1u);
    shot("3_finished_plan");

    // Enter on an empty input sends nothing.
    const size_t entries = app->producer.log.size();
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_EQ(app->producer.log.size(), entries);

    // A second plan, discarded with its button.
    ASSERT_TRUE(focus(inputId()));
    type("sube la voz 2 dB");
    press(ImGuiKey_Enter);
    frames(2);
    ASSERT_TRUE(app->producer.awaitingConfirmation);
    clickItem(idIn("Descartar"));
    frames(1);
    EXPECT_FALSE(app->producer.awaitingConfirmation);
    EXPECT_EQ(app->producer.log.back().text, "Plan descartado.");
    EXPECT_TRUE(drew("Plan descartado."));
    EXPECT_FLOAT_EQ(app->project.tracks[0].volumeDb, 0.0f);
}

TEST_F(ProducerUi, TheInputHolds511BytesAndTheOptionHasItsTooltip) {
    open();
    type(std::string(600, 'a').c_str(), 2);
    EXPECT_EQ(std::strlen(app->windows.producer.input), 511u);
    press(ImGuiKey_Enter);
    frames(2);
    ASSERT_FALSE(app->producer.log.empty());
    EXPECT_EQ(app->producer.log[0].text, std::string(511, 'a'));

    ImRect box;
    ASSERT_TRUE(focus(idIn("Pedir confirmacion antes de ejecutar"), &box));
    clickAt(box.GetCenter());
    EXPECT_FALSE(app->producer.confirmBeforeRun);
    clickAt(box.GetCenter());
    EXPECT_TRUE(app->producer.confirmBeforeRun);
    mouseMove(ImVec2(box.Max.x + ImGui::GetStyle().ItemSpacing.x + 6.0f, box.GetCenter().y));
    frames(40);
    EXPECT_TRUE(drew("Interprete local por reglas (sin modelo de lenguaje): no envia nada a internet."));
    EXPECT_TRUE(drew("esta PENDIENTE."));
    shot("4_tooltip");
    mouseMove(ImVec2(-1000, -1000));
}

TEST_F(ProducerUi, APasteThatDoesNotFitIsRefusedWholeWithANoteAndOneThatFitsGoesInWhole) {
    // The window is drawn by the App's frame: the text log takes the clipboard's place while it
    // records, so a paste could not read the clipboard there.
    separate = false;
    open();
    const std::string note = "El texto pegado no cabe: la peticion admite como mucho 511 bytes (no se ha pegado nada)";
    const auto noted = [&] {
        for (const Toast& t : app->toasts)
            if (t.text == note) return t.colour == 0xF5BB4Bu;
        return false;
    };
    const auto paste = [&](const std::string& clip) {
        app->toasts.clear();
        ImGui::SetClipboardText(clip.c_str());
        press(ImGuiKey_V, ImGuiMod_Ctrl);
        frames(1);
        EXPECT_EQ(GImGui->ActiveId, inputId()) << "the focus stays in the input";
    };
    type("hola ");
    // 600 bytes do not fit beside the 5 typed: nothing is pasted, the note says why.
    paste(std::string(600, 'b'));
    EXPECT_STREQ(app->windows.producer.input, "hola ");
    EXPECT_TRUE(noted());
    // Nor over a selection of the 5 bytes: the selected text stays.
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    paste(std::string(600, 'b'));
    EXPECT_STREQ(app->windows.producer.input, "hola ");
    EXPECT_TRUE(noted());
    // Line breaks of the pasted text are not kept, so they do not count: 506 bytes fill the
    // field to 511 at the cursor.
    press(ImGuiKey_End);
    paste(std::string(253, 'c') + "\r\n" + std::string(253, 'c'));
    EXPECT_EQ(std::string(app->windows.producer.input), "hola " + std::string(506, 'c'));
    EXPECT_FALSE(noted()) << "a paste that fits says nothing";
    paste("d");
    EXPECT_EQ(std::strlen(app->windows.producer.input), 511u);
    EXPECT_TRUE(noted());
    // 511 bytes over the whole selected field replace it.
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    paste(std::string(509, 'e') + "\xC3\xB1");
    EXPECT_EQ(std::string(app->windows.producer.input), std::string(509, 'e') + "\xC3\xB1");
    EXPECT_FALSE(noted());
    shot("5_long_paste");
    press(ImGuiKey_Enter);
    frames(2);
    ASSERT_FALSE(app->producer.log.empty());
    EXPECT_EQ(app->producer.log[0].text, std::string(509, 'e') + "\xC3\xB1") << "the request goes whole";
}

TEST_F(ProducerUi, APlanWaitingForItsExportShowsThePendingLine) {
    song(900);  // long enough that the export is still running while the window is looked at
    app->exportChoices.format = 0;
    std::snprintf(app->exportChoices.name, sizeof app->exportChoices.name, "Larga");
    open();
    app->producer.confirmBeforeRun = false;
    ASSERT_TRUE(focus(inputId()));
    type("exporta en wav y silencia el beat");
    press(ImGuiKey_Enter);
    ASSERT_TRUE(app->exporting) << app->producer.log.back().text;
    frames(2);
    const size_t queued = app->producer.runQueue.size();
    ASSERT_GE(queued, 1u);
    EXPECT_TRUE(drew("Esperando a que termine el paso anterior (" + std::to_string(queued) + " pendiente/s)..."));
    EXPECT_FALSE(app->project.tracks[1].mute);
    shot("5_waiting_export");
    ASSERT_TRUE(framesUntil([&] { return !app->exporting; }, 20000));
    frames(3);
    EXPECT_TRUE(app->project.tracks[1].mute);
    EXPECT_TRUE(app->producer.runQueue.empty());
    EXPECT_EQ(app->undoGroupDepth, 0);
    EXPECT_FALSE(drew("Esperando a que termine"));
}

TEST_F(ProducerUi, TheMeasuringLineWithCancelar) {
    open();
    app->producer.autoMixRunning = true;
    app->producer.autoMixProgress = std::make_shared<std::atomic<double>>(0.4);
    app->producer.autoMixCancel = std::make_shared<std::atomic<bool>>(false);
    frames(2);
    EXPECT_TRUE(drew("Midiendo cada pista..."));
    shot("6_measuring");
    clickItem(idIn("Cancelar"));
    EXPECT_TRUE(app->producer.autoMixCancel->load());
    app->producer.autoMixRunning = false;
}

TEST_F(ProducerUi, TheAiButtonOpensAndClosesTheWindow) {
    separate = false;  // the App's own frame draws the window, so the button's flip counts
    frames(3);
    ImGuiWindow* bar = topBar();
    ASSERT_NE(bar, nullptr);
    const ImGuiID ai = ImHashStr("##ib", 0, ImHashStr("ai", 0, bar->ID));
    ImVec2 at;
    bool found = false;
    const float y = bar->Pos.y + bar->Size.y * 0.5f;
    for (float x = bar->Pos.x + bar->Size.x - 4.0f; x > bar->Pos.x && !found; x -= 6.0f) {
        mouseMove(ImVec2(x, y));
        frames(1);
        if (GImGui->HoveredId == ai) {
            at = ImVec2(x, y);
            found = true;
        }
    }
    ASSERT_TRUE(found) << "the ai button is in the top bar";
    clickAt(at);
    frames(2);
    EXPECT_TRUE(app->windows.producer.show);
    ASSERT_NE(win(), nullptr);
    EXPECT_EQ(win()->LastFrameActive, GImGui->FrameCount);
    shot("7_ai_button");
    clickAt(at);
    frames(2);
    EXPECT_FALSE(app->windows.producer.show);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST_F(ProducerUi, ViewProducerFromThePaletteLeavesTheFocusInTheInput) {
    separate = false;  // the palette and the window as the App's frame draws them
    frames(3);
    app->windows.palette.open = true;
    frames(3);
    type("view.producer");
    press(ImGuiKey_Enter);
    frames(4);
    ASSERT_TRUE(app->windows.producer.show);
    ASSERT_NE(win(), nullptr);
    EXPECT_EQ(GImGui->ActiveId, inputId()) << "typing goes to the request, not to the shortcuts";
    type("baja el beat a -6");
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_TRUE(app->producer.awaitingConfirmation);
    EXPECT_TRUE(app->project.tracks[0].clips.size() == 1u) << "no clip was split by the typed letters";
}

}  // namespace
}  // namespace tavro
