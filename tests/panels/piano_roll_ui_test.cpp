// The piano roll and the instrument section in a real window under Xvfb, driven through whole
// frames with synthetic mouse and keys: a note drawn and dragged, the toolbar wrapping in a narrow
// window, the empty state's buttons, and the instrument section's controls (type, sample lines,
// sliders and their undo steps). Screenshots are kept in the build tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_test_util.h"
#include "imgui_internal.h"
#include "panels/piano_roll_rules.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PianoRollUi : public test::DrawnWindowTest {
protected:
    std::string trackId, clipId;
    ImVec2 size{1100, 520};

    void SetUp() override {
        if (!setUpDrawn(1280, 900)) return;
        app->projectOpen = true;
        trackId = app->createInstrumentTrack(0);
        clipId = app->newMidiClip(trackId, 0);
        app->history.undoStack.clear();
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(size);
            app->windows.pianoRoll.show = true;
            drawPianoRoll(*app);
        };
        frames(3);
    }
    ImGuiWindow* panel() { return ImGui::FindWindowByName("Piano roll###pianoroll"); }
    // Where the canvas was drawn: the invisible button's rectangle.
    ImRect canvas() {
        ImRect r;
        EXPECT_TRUE(locate(panel(), idIn(panel(), "##canvas"), r));
        return r;
    }
    Clip* clip() { return app->project.findClip(clipId); }
};

TEST_F(PianoRollUi, ANoteIsDrawnAndDraggedThroughTheWindow) {
    const ImRect c = canvas();
    const PianoRollGeometry g = pianoRollGeometry(c.Min.x, c.Min.y, c.GetWidth(), c.GetHeight(),
                                                  app->windows.pianoRoll.rowHeight, 1.0f);
    const PianoRollState& st = app->windows.pianoRoll;
    const float y = pianoRollRowY(62, g, st.scrollY) + g.row * 0.5f;
    const float x = pianoRollXOf(24000 + 100, g, st);
    drag(ImVec2(x, y), ImVec2(x + 30, y), [&] { body(); });
    frames(2);
    ASSERT_EQ(clip()->notes.size(), 1u);
    EXPECT_EQ(clip()->notes[0].pitch, 62);
    EXPECT_EQ(app->history.undoStack.size(), 1u);
    EXPECT_EQ(app->history.undoLabel(), "Anadir nota");
    // The note dragged two rows down and a beat later: one step "Mover notas".
    const float nx = pianoRollXOf(double(clip()->notes[0].start) + 1000, g, st);
    drag(ImVec2(nx, y), ImVec2(nx + float(24000 / st.framesPerPixel), y + 2 * g.row), [&] { body(); }, 12);
    frames(2);
    EXPECT_EQ(clip()->notes[0].pitch, 60);
    EXPECT_EQ(clip()->notes[0].start % 6000, 0) << "snapped to the 1/16 grid";
    EXPECT_GT(clip()->notes[0].start, 24000);
    EXPECT_EQ(app->history.undoStack.size(), 2u);
    EXPECT_EQ(app->history.undoLabel(), "Mover notas");
    for (int i = 0; i < 8; ++i) clip()->addNote({int64_t(i) * 12000, 6000, 64 + i, 20 + i * 12});
    app->windows.pianoRoll.selection = {1, 2, 3};
    frames(2);
    const std::string text = capture();
    EXPECT_TRUE(contains(text, "9 notas")) << text;
    EXPECT_TRUE(contains(text, "| 3 seleccionadas")) << text;
    shot("pianoroll_notes.png");
}

// A clip of many notes is drawn again after every edit and every change of the selection (the
// view it keeps between frames follows them): its notes, all at pitch 60 over the bar's first
// half, moved to the second half, undone, then selected.
TEST_F(PianoRollUi, AClipOfManyNotesFollowsItsEditsAndSelection) {
    Clip* c = clip();
    for (int i = 0; i < 30000; ++i) c->addNote({int64_t(i) * 48000 / 30000, 16, 60, 100});
    app->markModified();
    frames(3);
    const ImRect r = canvas();
    const PianoRollGeometry g = pianoRollGeometry(r.Min.x, r.Min.y, r.GetWidth(), r.GetHeight(),
                                                  app->windows.pianoRoll.rowHeight, 1.0f);
    const PianoRollState& st = app->windows.pianoRoll;
    const float y = pianoRollRowY(60, g, st.scrollY) + g.row * 0.5f;
    auto shade = [&](double frame) { return pixel(int(pianoRollXOf(frame, g, st)), int(y)) & 0xFFFFFFu; };
    auto lit = [&](double frame) {
        const uint32_t p = shade(frame);
        return int((p >> 16) & 0xFF) + int((p >> 8) & 0xFF) + int(p & 0xFF) > 250;
    };
    EXPECT_TRUE(lit(24000));
    EXPECT_FALSE(lit(72000));
    app->checkpoint("Mover notas");
    ASSERT_TRUE(clip()->moveNotes(clip()->allNoteIndices(), 48000, 0));
    app->markModified();
    frames(2);
    EXPECT_FALSE(lit(24000)) << "the old view is gone";
    EXPECT_TRUE(lit(72000));
    app->undo();
    frames(2);
    EXPECT_TRUE(lit(24000)) << "and the undo shows again";
    const uint32_t unselected = shade(24000);
    app->windows.pianoRoll.selection = clip()->allNoteIndices();
    frames(2);
    EXPECT_EQ(shade(24000), 0xF3F5FAu) << "selected notes are white, was " << std::hex << unselected;
}

TEST_F(PianoRollUi, AnotherMidiClipSelectedSwitchesTheWindowUnlessAGestureRuns) {
    const std::string second = app->newMidiClip(trackId, 96000 * 2);
    app->windows.pianoRoll.clipId = clipId;  // the first one shown again
    app->activeClipId = clipId;
    frames(2);
    // While a drag runs on the canvas the window stays on its clip.
    const ImRect c = canvas();
    mouseMove(ImVec2(c.Min.x + 300, c.Min.y + 100));
    frames(1);
    mouseButton(true);
    frames(1);
    app->activeClipId = second;
    frames(3);
    EXPECT_EQ(app->windows.pianoRoll.clipId, clipId);
    mouseButton(false);
    frames(2);
    EXPECT_EQ(app->windows.pianoRoll.clipId, second) << "the selection is followed once the gesture ends";
    EXPECT_TRUE(app->windows.pianoRoll.selection.empty());
}

TEST_F(PianoRollUi, TheMainShortcutsStillWorkWhileThePianoRollHasTheFocus) {
    draw = [this] {
        app->handleShortcuts();
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(size);
        app->windows.pianoRoll.show = true;
        drawPianoRoll(*app);
    };
    clip()->addNote({0, 6000, 60, 100});
    app->markModified();
    ImGui::SetWindowFocus("Piano roll###pianoroll");
    frames(2);
    ASSERT_TRUE(app->windows.pianoRoll.focused);
    app->windows.pianoRoll.selection = {0};
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(clip()->notes[0].pitch, 61) << "the piano roll's own key";
    press(ImGuiKey_Z, ImGuiMod_Ctrl);
    EXPECT_EQ(clip()->notes[0].pitch, 60) << "Ctrl+Z undoes";
    press(ImGuiKey_E, ImGuiMod_Ctrl);
    EXPECT_TRUE(app->windows.exportDialog.open) << "Ctrl+E passes the piano roll";
    app->windows.exportDialog.open = false;
}

TEST_F(PianoRollUi, TheToolbarWrapsInANarrowWindowAndTheEmptyStateOffersThreeButtons) {
    size = ImVec2(420, 520);
    frames(3);
    ImRect grid, record;
    ASSERT_TRUE(locate(panel(), idIn(panel(), "Rejilla"), grid));
    ASSERT_TRUE(locate(panel(), idIn(panel(), "Grabar notas"), record));
    EXPECT_GT(record.Min.y, grid.Min.y) << "the toolbar takes several lines";
    EXPECT_LE(record.Max.x, panel()->Pos.x + panel()->Size.x) << "nothing runs past the edge";
    shot("pianoroll_narrow.png");

    app->windows.pianoRoll.clipId.clear();
    app->activeClipId.clear();
    size = ImVec2(1100, 520);
    const std::string text = capture();
    EXPECT_TRUE(contains(text, "Ningun clip MIDI abierto.")) << text;
    for (const char* b : {"Nueva pista TAVRO Synth", "Nueva pista Sampler", "Importar MIDI..."})
        EXPECT_TRUE(contains(text, b)) << b;
    shot("pianoroll_empty.png");
    clickItem(idIn(panel(), "Nueva pista Sampler"));
    EXPECT_EQ(app->project.tracks.size(), 2u);
    EXPECT_EQ(app->history.undoLabel(), "Crear pista de instrumento");
}

class InstrumentUi : public PianoRollUi {
protected:
    void SetUp() override {
        PianoRollUi::SetUp();
        if (HasFatalFailure()) return;
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(420, 860));
            ImGui::Begin("Inspector###inspector");
            if (Track* t = app->project.findTrack(trackId)) drawInstrumentInspector(*app, *t);
            ImGui::End();
        };
        frames(2);
    }
    ImGuiWindow* inspector() { return ImGui::FindWindowByName("Inspector###inspector"); }
    Track* track() { return app->project.findTrack(trackId); }
};

TEST_F(InstrumentUi, SlidersTakeOneStepPerDragAndNoneForARightClickAtTheDefault) {
    std::string text = capture();
    EXPECT_TRUE(contains(text, "Instrumento")) << text;
    EXPECT_TRUE(contains(text, "Abrir piano roll"));
    EXPECT_TRUE(contains(text, "Nuevo clip MIDI en el cursor"));
    shot("instrument_synth.png");
    const InstrumentDesc& d = instrumentDesc(0);
    int slider = -1;
    for (int i = 0; i < d.paramCount; ++i)
        if (d.params[i].kind == ParamKind::Linear || d.params[i].kind == ParamKind::Logarithmic) {
            slider = i;
            break;
        }
    ASSERT_GE(slider, 0);
    const ImGuiID id = ImHashStr("##v", 0, ImHashData(&slider, sizeof slider, inspector()->ID));
    ImRect r;
    ASSERT_TRUE(locate(inspector(), id, r));
    // A right click at the default: no step.
    rightClickAt(r.GetCenter());
    EXPECT_TRUE(app->history.undoStack.empty());
    // A drag of any length: one step with the row's label.
    drag(ImVec2(r.Min.x + 5, r.GetCenter().y), ImVec2(r.Max.x - 5, r.GetCenter().y), [&] { body(); }, 15);
    frames(2);
    EXPECT_EQ(app->history.undoStack.size(), 1u);
    EXPECT_EQ(app->history.undoLabel(), std::string("Instrumento: ") + d.params[slider].label);
    EXPECT_NE(track()->instrument.params[size_t(slider)], d.params[slider].defaultValue);
    // A right click away from the default brings it back in one more step.
    rightClickAt(r.GetCenter());
    EXPECT_EQ(app->history.undoStack.size(), 2u);
    EXPECT_EQ(track()->instrument.params[size_t(slider)], d.params[slider].defaultValue);
}

TEST_F(InstrumentUi, SamplerSynthSamplerKeepsTheSampleAndTheSampleLines) {
    auto item = test::addMedia(app->media, "muestra", {test::sine(24000, 440.0)});
    item->name = "bombo.wav";
    track()->instrument.type = InstrumentKind::Sampler;
    track()->instrument.params = instrumentDefaults(1);
    track()->instrument.sample = "muestra";
    track()->instrument.params[0] = 0.7f;
    std::string text = capture();
    EXPECT_TRUE(contains(text, "Muestra: bombo.wav (0.50 s)")) << text;
    shot("instrument_sampler.png");
    // To the synth and back through the combo: the sample id stays, the parameters reset.
    for (int k : {0, 1}) {
        app->project.findTrack(trackId);
        ImRect combo;
        ASSERT_TRUE(locate(inspector(), idIn(inspector(), "##insttype"), combo));
        clickAt(combo.GetCenter());
        ImGuiWindow* popup = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, "##Combo_")) popup = w;
        ASSERT_NE(popup, nullptr);
        ImRect entry;
        ASSERT_TRUE(locate(popup, idIn(popup, instrumentDesc(k).name), entry));
        clickAt(entry.GetCenter());
    }
    EXPECT_EQ(track()->instrument.type, InstrumentKind::Sampler);
    EXPECT_EQ(track()->instrument.sample, "muestra");
    EXPECT_EQ(track()->instrument.params, instrumentDefaults(1));
    EXPECT_EQ(app->history.undoStack.size(), 2u);
    // Choosing the option a choice parameter already has is still one step.
    const InstrumentDesc& sd = instrumentDesc(1);
    for (int i = 0; i < sd.paramCount; ++i) {
        if (sd.params[i].kind != ParamKind::Choice) continue;
        const ImGuiID comboId = ImHashStr("##c", 0, ImHashData(&i, sizeof i, inspector()->ID));
        ImRect combo;
        ASSERT_TRUE(locate(inspector(), comboId, combo));
        clickAt(combo.GetCenter());
        ImGuiWindow* popup = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, "##Combo_")) popup = w;
        ASSERT_NE(popup, nullptr);
        const int marked = int(std::lroundf(track()->instrument.params[size_t(i)]));
        ImRect option;
        ASSERT_TRUE(locate(popup, idIn(popup, sd.params[i].options[marked]), option));
        clickAt(option.GetCenter());
        EXPECT_EQ(app->history.undoStack.size(), 3u);
        EXPECT_EQ(app->history.undoLabel(), std::string("Instrumento: ") + sd.params[i].label);
        break;
    }
    // A missing file: the red line; "Quitar muestra" then shows the amber one.
    item->buffer.reset();
    item->missing = true;
    text = capture();
    // The log writes the two parts of the line with a space between them.
    EXPECT_TRUE(contains(text, "Muestra: bombo.wav  (no encontrada)")) << text;
    clickItem(idIn(inspector(), "Quitar muestra"));
    EXPECT_TRUE(track()->instrument.sample.empty());
    text = capture();
    EXPECT_TRUE(contains(text, "Sin muestra: no suena hasta que cargues un audio.")) << text;
    item->missing = false;
    track()->instrument.sample = "muestra";
    EXPECT_TRUE(contains(capture(), "Muestra: bombo.wav  (cargando...)"));
    // A track without MIDI clips offers only the new clip.
    track()->clips.clear();
    text = capture();
    EXPECT_FALSE(contains(text, "Abrir piano roll"));
    EXPECT_TRUE(contains(text, "Nuevo clip MIDI en el cursor"));
}

}  // namespace
}  // namespace tavro
