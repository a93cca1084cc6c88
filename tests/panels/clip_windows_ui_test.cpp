// The TAVRO TUNE and Restore windows in a real window under Xvfb, driven through the App's frame
// with synthetic mouse and keys, on clips the real jobs analyse, render and examine: note drags,
// double clicks, arrow keys, the wheel, the ruler, Delete, the controls and their undo steps,
// removal and the close button; the restoration stages, hum detection, the main button, the
// report, removal, a tuned clip and a MIDI clip; A/B pressed while a first render is pending in
// both windows. The windows float here so that the text they draw can be read back through the
// UI library's text log; screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "clipfx/render_cache.h"
#include "clipfx/restore_render.h"
#include "clipfx/tune_render.h"
#include "imgui_internal.h"
#include "panels/frame.h"
#include "panels/tune_rules.h"
#include "panels/tune_window.h"
#include "support/app_window_test.h"
#include "ui/dock.h"
#include "ui/theme.h"

namespace tavro {
namespace {

constexpr int kRate = 48000;

// A sung line: harmonic tones at the given MIDI pitches, `seconds` each, with 0.15 s of
// silence after each.
std::vector<float> sungLine(const std::vector<double>& pitches, double seconds) {
    std::vector<float> x;
    double phase = 0.0;
    for (double p : pitches) {
        const double hz = 440.0 * std::pow(2.0, (p - 69.0) / 12.0);
        for (int64_t i = 0; i < int64_t(seconds * kRate); ++i) {
            double v = 0.0;
            for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
            x.push_back(float(0.2 * v));
            phase += 2.0 * std::numbers::pi * hz / kRate;
        }
        x.insert(x.end(), size_t(0.15 * kRate), 0.0f);
    }
    return x;
}

// A 1 kHz tone with a 50 Hz hum and its harmonics about 20 dB below it.
std::vector<float> humTone(double seconds) {
    std::vector<float> x(size_t(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate;
        double hum = 0.0;
        for (int k = 1; k <= 4; ++k) hum += std::sin(2.0 * std::numbers::pi * 50.0 * k * t) / k;
        x[i] = float(0.4 * std::sin(2.0 * std::numbers::pi * 1000.0 * t) + 0.04 * hum);
    }
    return x;
}

class ClipWindowsUi : public test::AppWindowTest {
protected:
    std::string lastText;       // every text the two windows drew in the last frame
    bool canvasDrawn = false;   // the note area was drawn in the last frame
    int absentMediaFrames = 0;  // frames in which a clip named media the pool does not hold
    std::string trackId;

    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        shotPrefix = "clipwin_";
        shotSuffix = ".png";
        pointerAwayAfterClick = true;
        app->registerCommands();
        app->projectOpen = true;
        app->project.id = "p-ui";
        trackId = app->project.addTrack("Voz", TrackRole::LeadVocal)->id;
        frames(2);  // the dock layout is built; the two windows then float
        dock::builderDockWindow("###tune", 0);
        dock::builderDockWindow("###restore", 0);
    }
    void TearDown() override { stopApp(); }

    // One frame of the program; the two windows are drawn after the App's frame (which then
    // leaves them out) with the text log on.
    void body() override {
        const bool tuneShown = app->windows.tune.show, restoreShown = app->windows.restore.show;
        app->windows.tune.show = app->windows.restore.show = false;
        runFrame(*app);
        app->windows.tune.show = tuneShown;
        app->windows.restore.show = restoreShown;
        lastText.clear();
        // Placed and sized before each draw (the windows ask for their first-use size themselves).
        if (tuneShown) {
            ImGui::SetWindowPos("TAVRO TUNE###tune", ImVec2(40, 100), ImGuiCond_Always);
            ImGui::SetWindowSize("TAVRO TUNE###tune", ImVec2(1500, 760), ImGuiCond_Always);
            logInto(lastText, [&] { drawTune(*app); });
        }
        if (restoreShown) {
            ImGui::SetWindowPos("Restaurar audio###restore", ImVec2(40, 100), ImGuiCond_Always);
            ImGui::SetWindowSize("Restaurar audio###restore", ImVec2(760, 760), ImGuiCond_Always);
            logInto(lastText, [&] { drawRestore(*app); });
        }
        const ImGuiWindow* c = canvas();
        canvasDrawn = c != nullptr && c->LastFrameActive == GImGui->FrameCount;
        for (const Track& t : app->project.tracks)
            for (const Clip& cl : t.clips)
                if (!cl.midi && firstRenderPending(app->media, cl.mediaId)) ++absentMediaFrames;
    }
    bool drew(const std::string& text) const { return lastText.find(text) != std::string::npos; }

    ImGuiWindow* tuneWin() { return ImGui::FindWindowByName("TAVRO TUNE###tune"); }
    ImGuiWindow* restoreWin() { return ImGui::FindWindowByName("Restaurar audio###restore"); }
    ImGuiWindow* canvas() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).find("##tunecanvas") != std::string::npos) return w;
        return nullptr;
    }
    ImRect rectIn(ImGuiWindow* w, const char* label) {
        ImRect r;
        EXPECT_TRUE(locate(w, idIn(w, label), r)) << label;
        return r;
    }
    void clickIn(ImGuiWindow* w, const char* label) { clickAt(rectIn(w, label).GetCenter()); }

    std::string addClip(const std::string& id, std::vector<float> samples, int64_t start = 0) {
        auto item = test::addMedia(app->media, id, {std::move(samples)});
        item->name = id + ".wav";
        return app->project.addMediaClip(trackId, *item, start);
    }
    Clip& clip(const std::string& id) { return *app->project.findClip(id); }
    size_t steps() const { return app->history.undoStack.size(); }
    std::string lastLabel() const { return app->history.undoLabel(); }

    // Opens TAVRO TUNE on the clip as the command does and waits for the real analysis.
    void openTune(const std::string& clipId) {
        app->activeClipId = clipId;
        std::string result;
        ASSERT_TRUE(app->runCommand("view.tune", result));
        EXPECT_EQ(result, "TAVRO TUNE");
        ASSERT_TRUE(framesUntil([&] { return !app->tune.analysing && app->tune.track && canvasDrawn; }))
            << "the analysis never finished";
        frames(2);
    }

    // The note area as the window lays it out.
    TuneGeometry geo() {
        TuneGeometry g;
        const ImGuiWindow* c = canvas();
        const float s = app->uiScaleFactor();
        g.left = c->Pos.x + 46.0f * s;
        g.top = c->Pos.y + 18.0f * s;
        g.width = std::max(50.0f, c->Size.x - 46.0f * s);
        g.height = std::max(50.0f, c->Size.y - 18.0f * s);
        g.viewStart = app->tune.viewStart;
        g.secondsPerPixel = app->tune.secondsPerPixel;
        g.topPitch = app->tune.topPitch;
        g.pixelsPerSemitone = app->tune.pixelsPerSemitone;
        g.hopSeconds = double(app->tune.track->hop) / kRate;
        return g;
    }
    ImVec2 notePoint(size_t i) {
        const TuneGeometry g = geo();
        const pitch::NoteSegment& n = app->tune.edit.notes.at(i);
        return ImVec2(g.xOf((g.noteStart(n) + g.noteEnd(n)) / 2.0), g.yOf(n.target));
    }
    float target(const std::string& clipId, size_t i) { return clip(clipId).tune.notes.at(i).target; }
};

// The note editor on a clip of three sung notes.
TEST_F(ClipWindowsUi, TuneNoteGesturesAreOneUndoStepEach) {
    const std::string c = addClip("voz", sungLine({57.4, 60.0, 61.7}, 0.7));
    openTune(c);
    ASSERT_NE(tuneWin(), nullptr);
    ASSERT_EQ(app->tune.edit.notes.size(), 3u);
    EXPECT_TRUE(drew("sin afinar: mueve una nota o usa \"Notas a la escala\""));
    EXPECT_TRUE(drew("Notas a la escala"));
    shot("tune_1_analysed");

    // A drag of one row up: one undo step "Mover nota", to the whole semitone.
    const float startTarget = app->tune.edit.notes[0].target;
    const ImVec2 p = notePoint(0);
    drag(
        p, ImVec2(p.x, p.y - app->tune.pixelsPerSemitone * 1.2f), [&] { body(); }, 10);
    frames(1);
    ASSERT_FALSE(clip(c).tune.source.empty()) << "the first note move tunes the clip";
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(lastLabel(), "Mover nota");
    EXPECT_FLOAT_EQ(target(c, 0), std::round(startTarget + 1.2f));
    EXPECT_EQ(app->tune.selection, std::set<int32_t>{0});

    // Double click on the second note: to the nearest note of the scale.
    const ClipTune before = clip(c).tune;
    const ImVec2 q = notePoint(1);
    doubleClickAt(q);
    frames(1);
    EXPECT_EQ(steps(), 2u) << "a click that selects a note does not move it";
    EXPECT_EQ(lastLabel(), "Nota a la escala");
    EXPECT_FLOAT_EQ(target(c, 1), pitch::snapToScale(before.notes[1].pitch, before.key, before.scale));
    mouseMove(ImVec2(-1000, -1000));
    frames(2);

    // The arrows move every selected note: Up +1, Alt+Down -0.1, one step each.
    app->tune.selection = {2};
    const float t2 = target(c, 2);
    ASSERT_TRUE(app->windows.tune.focused);
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(steps(), 3u);
    EXPECT_EQ(lastLabel(), "Mover nota");
    EXPECT_FLOAT_EQ(target(c, 2), t2 + 1.0f);
    press(ImGuiKey_DownArrow, ImGuiMod_Alt);
    EXPECT_EQ(steps(), 4u);
    EXPECT_NEAR(target(c, 2), t2 + 0.9f, 1e-4f);
    shot("tune_2_edited");

    // Ctrl + wheel zooms about the pointer; Shift + wheel scrolls in time.
    const TuneGeometry g = geo();
    const ImVec2 middle(g.left + g.width * 0.5f, g.top + g.height * 0.5f);
    mouseMove(middle);
    frames(1);
    const double spp = app->tune.secondsPerPixel, under = geo().timeAt(middle.x);
    key(ImGuiMod_Ctrl, true);
    wheel(2.0f);
    frames(1);
    key(ImGuiMod_Ctrl, false);
    frames(1);
    EXPECT_NEAR(app->tune.secondsPerPixel, spp * 0.85 * 0.85, 1e-9);
    EXPECT_NEAR(geo().timeAt(middle.x), under, 1e-6);
    const double start = app->tune.viewStart;
    key(ImGuiMod_Shift, true);
    wheel(-1.0f);
    frames(1);
    key(ImGuiMod_Shift, false);
    frames(1);
    EXPECT_NEAR(app->tune.viewStart, start + 80.0 * app->uiScaleFactor() * app->tune.secondsPerPixel, 1e-9);
    // The plain wheel moves the rows two semitones a notch.
    const float top = app->tune.topPitch;
    wheel(-1.0f);
    frames(2);
    EXPECT_FLOAT_EQ(app->tune.topPitch, top - 2.0f);
    shot("tune_3_zoomed");

    // A click in the ruler seeks the engine to the clip's frame under the pointer.
    const TuneGeometry r = geo();
    const float rx = r.left + 300.0f;
    const double t = r.timeAt(rx);
    clickAt(ImVec2(rx, r.top - 6.0f));
    EXPECT_NEAR(double(app->engine.published.playhead.load()), t * kRate, 2.0);

    // While the transport plays, a playhead outside the view pages it; stopped, it does not.
    const double shown = r.width * app->tune.secondsPerPixel;
    const double late = std::min(2.4, app->tune.viewStart + shown + 0.3);
    app->engine.published.playhead.store(int64_t(late * kRate));
    frames(2);
    EXPECT_LT(app->tune.viewStart, late - shown) << "stopped: the view stays";
    app->engine.published.playing.store(true);
    frames(2);
    app->engine.published.playing.store(false);
    EXPECT_NEAR(app->tune.viewStart,
                std::min(late - r.width * 0.05 * app->tune.secondsPerPixel, 2.55 - shown), 0.01);
    shot("tune_3b_paged");

    // Delete with the window focused leaves the playlist's selection alone.
    app->selectedClipIds = {c};
    app->activeClipId = c;
    clickAt(ImVec2(r.left + 10.0f, r.bottom() - 4.0f));  // on the note area, on no note
    ASSERT_TRUE(app->windows.tune.focused);
    const size_t before_delete = steps();
    press(ImGuiKey_Delete);
    press(ImGuiKey_Backspace);
    EXPECT_NE(app->project.findClip(c), nullptr);
    EXPECT_EQ(steps(), before_delete);
}

TEST_F(ClipWindowsUi, TuneControlsRemovalAndClose) {
    const std::string c = addClip("voz", sungLine({57.4, 60.0}, 0.7));
    openTune(c);
    // "Notas a la escala" tunes the clip: one step.
    clickIn(tuneWin(), "###tsnap");
    ASSERT_FALSE(clip(c).tune.source.empty());
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(lastLabel(), "Ajustar a la escala");
    EXPECT_TRUE(framesUntil([&] { return clip(c).tune.active; })) << "the render never switched in";
    EXPECT_TRUE(drew("Suena: afinado"));
    EXPECT_TRUE(drew("A/B: afinado"));

    // Each slider, one step per gesture with its label.
    struct SliderRow {
        const char* label;
        const char* undo;
        float ClipTune::*field;
    } sliders[] = {{"Cantidad", "Cantidad de afinacion", &ClipTune::amount},
                   {"Aplanar", "Aplanar vibrato", &ClipTune::flatten},
                   {"Transicion", "Transicion entre notas", &ClipTune::transitionMs}};
    for (const SliderRow& row : sliders) {
        SCOPED_TRACE(row.label);
        const size_t n = steps();
        const float was = clip(c).tune.*(row.field);
        const ImRect sr = rectIn(tuneWin(), row.label);
        drag(
            ImVec2(sr.Min.x + sr.GetWidth() * 0.5f, sr.GetCenter().y),
            ImVec2(sr.Min.x + sr.GetWidth() * 0.3f, sr.GetCenter().y), [&] { body(); }, 6);
        mouseMove(ImVec2(-1000, -1000));
        frames(2);
        EXPECT_EQ(steps(), n + 1);
        EXPECT_EQ(lastLabel(), row.undo);
        EXPECT_NE(clip(c).tune.*(row.field), was);
    }

    // The key and scale combos on a tuned clip: one step each.
    struct ComboRow {
        const char* id;
        const char* undo;
        int item;
    } combos[] = {{"##tkey", "Tonalidad de afinacion", 7}, {"##tscale", "Escala de afinacion", 1}};
    for (const ComboRow& row : combos) {
        SCOPED_TRACE(row.id);
        const size_t n = steps();
        clickIn(tuneWin(), row.id);
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        const float line = ImGui::GetTextLineHeightWithSpacing();
        clickAt(ImVec2(popup->Pos.x + 20.0f, popup->Pos.y + popup->WindowPadding.y +
                                                 line * (float(row.item) + 0.5f) - popup->Scroll.y));
        EXPECT_EQ(steps(), n + 1);
        EXPECT_EQ(lastLabel(), row.undo);
    }
    EXPECT_EQ(clip(c).tune.key, 7);
    EXPECT_EQ(clip(c).tune.scale, 1);
    shot("tune_4_controls");

    // A/B back to the original: one step.
    clickIn(tuneWin(), "###tab");
    EXPECT_EQ(lastLabel(), "Comparar afinacion");
    EXPECT_FALSE(clip(c).tune.active);
    EXPECT_EQ(clip(c).mediaId, "voz");
    EXPECT_TRUE(drew("Suena: original"));

    // "Quitar afinacion": one step, and the note area is not drawn in that frame.
    const size_t n = steps();
    const ImRect q = rectIn(tuneWin(), "Quitar afinacion");
    mouseMove(q.GetCenter());
    frames(1);
    mouseButton(true);
    frames(1);
    mouseButton(false);
    frames(1);
    EXPECT_EQ(steps(), n + 1);
    EXPECT_EQ(lastLabel(), "Quitar afinacion");
    EXPECT_TRUE(clip(c).tune.source.empty());
    EXPECT_FALSE(canvasDrawn) << "no note area in the frame of the removal";
    mouseMove(ImVec2(-1000, -1000));
    frames(2);
    EXPECT_TRUE(canvasDrawn);

    // The close button clears the flag; the focus flag stays clear from then on.
    ImGuiWindow* w = tuneWin();
    const ImRect bar = w->TitleBarRect();
    const float fs = GImGui->FontSize;
    clickAt(ImVec2(bar.Max.x - GImGui->Style.FramePadding.x - fs * 0.5f, bar.GetCenter().y));
    EXPECT_FALSE(app->windows.tune.show);
    frames(2);
    EXPECT_FALSE(app->windows.tune.focused);
}

// A/B pressed while the first render has not landed flips only the pending choice; the clip
// keeps its original and never names a render the pool does not hold.
TEST_F(ClipWindowsUi, TuneAbDuringTheFirstRender) {
    const std::string c = addClip("voz", sungLine({57.4, 60.0}, 0.7));
    openTune(c);
    // Every render slot taken: the first render waits, deterministically.
    for (int i = 0; i < renderSlots(); ++i) app->tune.rendering.insert("busy-" + std::to_string(i));
    clickIn(tuneWin(), "###tsnap");
    ASSERT_FALSE(clip(c).tune.source.empty());
    const std::string key = clip(c).tune.tuned;
    EXPECT_EQ(app->tune.activateWhenReady.count(c), 1u);
    EXPECT_TRUE(drew("A/B: afinado")) << "the pending choice is the tuned sound";
    const size_t n = steps();
    clickIn(tuneWin(), "###tab");
    EXPECT_TRUE(drew("A/B: original"));
    EXPECT_EQ(app->tune.activateWhenReady.count(c), 0u);
    EXPECT_EQ(clip(c).mediaId, "voz");
    EXPECT_FALSE(clip(c).tune.active);
    EXPECT_EQ(steps(), n) << "no undo step for the pending choice";
    shot("tune_5_pending_original");

    // The slots free: the render runs ("Calculando..."), lands and does not switch in.
    for (int i = 0; i < renderSlots(); ++i) app->tune.rendering.erase("busy-" + std::to_string(i));
    frames(1);
    ASSERT_EQ(app->tune.rendering.count(key), 1u);
    EXPECT_TRUE(drew("Calculando... ")) << lastText;
    shot("tune_6_calculando");
    ASSERT_TRUE(framesUntil([&] { return app->media.count(key) > 0; }));
    frames(2);
    EXPECT_FALSE(clip(c).tune.active);
    EXPECT_EQ(clip(c).mediaId, "voz");
    EXPECT_TRUE(drew("Suena: original"));
    EXPECT_EQ(absentMediaFrames, 0);

    // A second change whose first render fails: A/B flips the choice both ways, the clip stays on
    // its source for ever rather than on a render that never comes.
    const std::string d = addClip("voz2", sungLine({62.0}, 0.7), 5 * kRate);
    app->activeClipId = d;
    ASSERT_TRUE(framesUntil([&] { return app->tune.clipId == d && canvasDrawn && !app->tune.analysing; }));
    frames(2);
    // The analysis is done; the source then loses its audio, so its first render fails.
    app->media.at("voz2")->buffer = std::make_shared<AudioBuffer>();
    app->media.at("voz2")->buffer->sampleRate = kRate;
    clickIn(tuneWin(), "###tsnap");
    ASSERT_FALSE(clip(d).tune.source.empty());
    ASSERT_TRUE(framesUntil([&] { return app->tune.failed.count(clip(d).tune.tuned) > 0; }));
    frames(1);
    EXPECT_TRUE(drew("Error al calcular"));
    for (const char* shown : {"A/B: original", "A/B: afinado", "A/B: original"}) {
        clickIn(tuneWin(), "###tab");
        EXPECT_TRUE(drew(shown)) << shown;
        EXPECT_EQ(clip(d).mediaId, "voz2");
        EXPECT_FALSE(clip(d).tune.active);
    }
    frames(3);
    EXPECT_EQ(clip(d).mediaId, "voz2");
    EXPECT_EQ(absentMediaFrames, 0);
}

// An analysis that fails stays failed for its region: the message is shown, nothing restarts
// it every frame, the button asks again, and a changed region is analysed afresh.
TEST_F(ClipWindowsUi, TuneFailedAnalysisIsShownAndNotRestarted) {
    if (test::kSanitizerAllocator) GTEST_SKIP() << "the sanitizers end the process on a huge allocation";
    const std::string c = addClip("voz", sungLine({60.0}, 0.7));
    const int64_t realLength = clip(c).length;
    clip(c).length = int64_t{1} << 60;  // more audio than the analysis can hold: the job throws
    app->activeClipId = c;
    std::string result;
    ASSERT_TRUE(app->runCommand("view.tune", result));
    ASSERT_TRUE(framesUntil([&] { return drew("No se pudo analizar este clip"); })) << lastText;
    int restarted = 0;
    for (int i = 0; i < 20; ++i) {
        frames(1);
        if (app->tune.analysing) ++restarted;
    }
    EXPECT_EQ(restarted, 0) << "the failed analysis was started again";
    EXPECT_TRUE(drew("No se pudo analizar este clip"));
    EXPECT_FALSE(drew("Analizando la voz"));
    EXPECT_FALSE(canvasDrawn);
    shot("tune_7_analysis_failed");

    // Asked again: it runs once more and fails the same way.
    clickIn(tuneWin(), "Analizar de nuevo");
    ASSERT_TRUE(framesUntil([&] { return !app->tune.analysing && drew("No se pudo analizar este clip"); }));

    // The clip's region changes: analysed again, the note area appears.
    clip(c).length = realLength;
    ASSERT_TRUE(framesUntil([&] { return !app->tune.analysing && canvasDrawn; }));
    EXPECT_FALSE(drew("No se pudo analizar este clip"));
    EXPECT_EQ(app->tune.edit.notes.size(), 1u);
}

// A clip of no frames: the window says its region is empty, starts no analysis and draws no
// note area; given its frames back, it is analysed as any other.
TEST_F(ClipWindowsUi, TuneEmptyRegionIsShownAndNotAnalysed) {
    const std::string c = addClip("voz", sungLine({60.0}, 0.7));
    const int64_t realLength = clip(c).length;
    clip(c).length = 0;
    app->activeClipId = c;
    std::string result;
    ASSERT_TRUE(app->runCommand("view.tune", result));
    ASSERT_TRUE(framesUntil([&] { return drew("La region del clip esta vacia"); })) << lastText;
    int started = 0;
    for (int i = 0; i < 20; ++i) {
        frames(1);
        if (app->tune.analysing) ++started;
        for (const JobInfo& j : app->jobs.snapshot()) started += j.name.find("analizando") != std::string::npos;
    }
    EXPECT_EQ(started, 0) << "an analysis was started on an empty region";
    EXPECT_TRUE(drew("La region del clip esta vacia"));
    EXPECT_TRUE(drew("voz"));
    EXPECT_FALSE(drew("Analizando la voz"));
    EXPECT_FALSE(canvasDrawn);
    EXPECT_FALSE(app->tune.track);
    shot("tune_8_empty_region");

    clip(c).length = realLength;
    ASSERT_TRUE(framesUntil([&] { return !app->tune.analysing && canvasDrawn; }));
    EXPECT_FALSE(drew("La region del clip esta vacia"));
    EXPECT_EQ(app->tune.edit.notes.size(), 1u);
}

// The key tooltip on the disabled "Detectar", and the shading of a tuned clip trimmed afterwards.
TEST_F(ClipWindowsUi, TuneDetectTooltipWhenDisabledAndTrimShading) {
    const std::string c = addClip("voz", sungLine({60.0}, 1.5));
    openTune(c);
    ASSERT_FALSE(app->tune.detectedKey.valid) << "one note gives no key estimate";
    // "Detectar" follows the scale combo on its line; a disabled button takes no keyboard focus.
    const ImRect scale = rectIn(tuneWin(), "##tscale");
    const ImVec2 over(scale.Max.x + ImGui::GetStyle().ItemSpacing.x + 12.0f, scale.GetCenter().y);
    ImGui::GetIO().AddMousePosEvent(over.x, over.y);
    ASSERT_TRUE(framesUntil([&] { return drew("Hacen falta mas notas para estimar la tonalidad"); })) << lastText;
    frames(2);  // a new tooltip window is sized in its first frame, drawn in the next
    EXPECT_TRUE(drew("Hacen falta mas notas para estimar la tonalidad"));
    shot("tune_8_detect_tooltip");
    const int key = app->tune.edit.key;
    clickAt(over);
    EXPECT_EQ(app->tune.edit.key, key) << "the disabled button did nothing";
    ImGui::GetIO().AddMousePosEvent(-100.0f, -100.0f);
    frames(2);

    // The shaded spans of the note area, from the canvas's draw list of the last frame.
    const ImU32 shade = colorU32(0x000000, 0.45f);
    auto shaded = [&] {
        std::vector<std::pair<float, float>> spans;
        const ImDrawList* dl = canvas()->DrawList;
        for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert* v = &dl->VtxBuffer[i];
            if (v[0].col != shade || v[1].col != shade || v[2].col != shade || v[3].col != shade) continue;
            spans.emplace_back(std::min(v[0].pos.x, v[2].pos.x), std::max(v[0].pos.x, v[2].pos.x));
            i += 3;
        }
        return spans;
    };

    clickIn(tuneWin(), "###tsnap");
    ASSERT_TRUE(framesUntil([&] { return clip(c).tune.active; })) << "the render never switched in";
    app->tune.fitRequested = true;
    frames(2);
    EXPECT_TRUE(shaded().empty()) << "an untrimmed clip has nothing shaded";

    // Half a second trimmed off each end of the tuned clip.
    clip(c).offset += kRate / 2;
    clip(c).length -= kRate;
    frames(2);
    ASSERT_TRUE(canvasDrawn);
    const TuneGeometry g = geo();
    const double duration = double(clip(c).tune.length) / kRate;
    const auto spans = shaded();
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_NEAR(spans[0].first, g.xOf(0.0), 1.0f);
    EXPECT_NEAR(spans[0].second, g.xOf(0.5), 1.0f);
    EXPECT_NEAR(spans[1].first, g.xOf(duration - 0.5), 1.0f);
    EXPECT_NEAR(spans[1].second, std::min(g.xOf(duration), g.left + g.width), 1.0f);
    shot("tune_9_trimmed");
}

// ---- Restore.

TEST_F(ClipWindowsUi, RestoreStagesDetectApplyReportAndRemove) {
    const std::string c = addClip("zumbido", humTone(4.0));
    app->activeClipId = c;
    std::string result;
    ASSERT_TRUE(app->runCommand("view.restore", result));
    EXPECT_EQ(result, "Restaurar audio");
    frames(3);
    ASSERT_NE(restoreWin(), nullptr);
    EXPECT_TRUE(drew("sin restaurar"));
    EXPECT_TRUE(app->restore.edit.noise && app->restore.edit.clicks);
    shot("restore_1_open");

    // The stage checkboxes and a slider edit only the working copy.
    clickIn(restoreWin(), "Reducir ruido de fondo");
    EXPECT_FALSE(app->restore.edit.noise);
    clickIn(restoreWin(), "Quitar clics y chasquidos");
    EXPECT_FALSE(app->restore.edit.clicks);
    clickIn(restoreWin(), "Reparar saturacion (picos recortados)");
    EXPECT_TRUE(app->restore.edit.declip);
    clickIn(restoreWin(), "Reparar saturacion (picos recortados)");
    EXPECT_FALSE(app->restore.edit.declip);
    EXPECT_EQ(steps(), 0u);

    // "Detectar" on the real hum job sets the drop-down.
    clickIn(restoreWin(), "###humdetect");
    EXPECT_TRUE(app->restore.detectingHum || app->restore.edit.humHz == 50);
    ASSERT_TRUE(framesUntil([&] { return !app->restore.detectingHum; }));
    frames(1);
    EXPECT_EQ(app->restore.edit.humHz, 50);
    EXPECT_TRUE(drew("Zumbido de 50 Hz (Europa)"));
    EXPECT_TRUE(drew("Armonicos"));

    // "Restaurar": one step; "Calculando..." while the render runs; then the report.
    clickIn(restoreWin(), "###rmain");
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(lastLabel(), "Restaurar clip");
    ASSERT_TRUE(framesUntil([&] { return clip(c).restore.active; }));
    frames(2);
    EXPECT_TRUE(drew("Suena: restaurado"));
    EXPECT_TRUE(drew("Ultimo calculo: Zumbido de 50 Hz.")) << lastText;
    EXPECT_TRUE(drew("Aplicar cambios"));
    shot("restore_2_report");

    // "Aplicar cambios" stays disabled while nothing that matters changed, also after a slider
    // moved away and back.
    clickIn(restoreWin(), "###rmain");
    EXPECT_EQ(steps(), 1u);
    const ImRect h = rectIn(restoreWin(), "Armonicos");
    clickAt(ImVec2(h.Min.x + 3.0f, h.GetCenter().y));
    EXPECT_EQ(app->restore.edit.humHarmonics, 1);
    clickIn(restoreWin(), "###rmain");
    EXPECT_EQ(steps(), 2u) << "a change that matters applies";
    EXPECT_EQ(lastLabel(), "Ajustes de restauracion");
    const int harmonics = app->restore.edit.humHarmonics;
    clickAt(ImVec2(h.Max.x - 3.0f, h.GetCenter().y));
    EXPECT_EQ(app->restore.edit.humHarmonics, 16);
    clickAt(ImVec2(h.Min.x + 3.0f, h.GetCenter().y));
    EXPECT_EQ(app->restore.edit.humHarmonics, harmonics);
    clickIn(restoreWin(), "###rmain");
    EXPECT_EQ(steps(), 2u) << "moved away and back: still disabled";

    // A/B to the source and back, one step each.
    ASSERT_TRUE(framesUntil([&] { return app->restore.rendering.empty(); }));
    frames(2);
    clickIn(restoreWin(), "###rab");
    EXPECT_EQ(lastLabel(), "Comparar restauracion");
    EXPECT_EQ(clip(c).mediaId, "zumbido");
    EXPECT_TRUE(drew("Suena: original"));

    // "Quitar restauracion": back to "sin restaurar", the report gone, the button "Restaurar".
    clickIn(restoreWin(), "Quitar restauracion");
    EXPECT_EQ(lastLabel(), "Quitar restauracion");
    EXPECT_TRUE(clip(c).restore.source.empty());
    frames(1);
    EXPECT_TRUE(drew("sin restaurar"));
    EXPECT_FALSE(drew("Ultimo calculo"));
    EXPECT_FALSE(drew("Aplicar cambios"));
    EXPECT_EQ(app->restore.edit.humHz, 50) << "the working copy is left alone";
    EXPECT_EQ(absentMediaFrames, 0);
}

TEST_F(ClipWindowsUi, RestoreNoHumTunedAndMidiClips) {
    const std::string c = addClip("voz", sungLine({57.4}, 1.0));
    app->activeClipId = c;
    app->windows.restore.show = true;
    frames(3);
    // Nothing found: "No quitar zumbido".
    app->restore.edit.humHz = 60;
    frames(1);
    EXPECT_TRUE(drew("Zumbido de 60 Hz (America)"));
    clickIn(restoreWin(), "###humdetect");
    ASSERT_TRUE(framesUntil([&] { return !app->restore.detectingHum; }));
    frames(1);
    EXPECT_EQ(app->restore.edit.humHz, 0);
    EXPECT_TRUE(drew("No quitar zumbido"));

    // The noise stage's slider and the loop as a noise profile: only the working copy changes.
    ASSERT_TRUE(app->restore.edit.noise);
    const ImRect db = rectIn(restoreWin(), "Reduccion maxima");
    clickAt(ImVec2(db.Min.x + 3.0f, db.GetCenter().y));
    EXPECT_FLOAT_EQ(app->restore.edit.noiseDb, 3.0f);
    frames(1);
    EXPECT_TRUE(drew("3 dB"));
    app->project.loopStart = kRate / 4;  // 0.5 s over the clip
    app->project.loopEnd = kRate * 3 / 4;
    clickIn(restoreWin(), "Perfil del tramo en bucle");
    EXPECT_EQ(app->restore.edit.profileStart, kRate / 4);
    EXPECT_EQ(app->restore.edit.profileLength, kRate / 2);
    frames(1);
    EXPECT_TRUE(drew("Perfil: 0.50 s desde 0.25 s del archivo")) << lastText;
    // A loop over less than 0.2 s of the clip: the option is off, the chosen profile stays.
    app->project.loopStart = kRate * 2;
    app->project.loopEnd = kRate * 3;
    clickIn(restoreWin(), "Perfil del tramo en bucle");
    EXPECT_EQ(app->restore.edit.profileLength, kRate / 2);
    EXPECT_TRUE(drew("Perfil: 0.50 s desde 0.25 s del archivo"));
    clickIn(restoreWin(), "Perfil automatico (las partes mas silenciosas)");
    EXPECT_EQ(app->restore.edit.profileLength, 0);
    EXPECT_EQ(steps(), 0u);

    // A MIDI clip chosen in the playlist leaves the window on the previous clip.
    Clip midi;
    midi.id = "midi1";
    midi.name = "Teclas";
    midi.midi = true;
    midi.length = kRate;
    app->project.tracks[0].clips.push_back(midi);
    app->activeClipId = "midi1";
    frames(2);
    EXPECT_EQ(app->restore.clipId, c);

    // A tuned clip: the amber note, and its controls do nothing.
    Clip& tuned = clip(c);
    tuned.tune.source = "voz";
    tuned.tune.tuned = "tune-0000000000000000";
    tuned.tune.length = tuned.length;
    tuned.tune.active = false;
    frames(2);
    EXPECT_TRUE(drew("Este clip esta afinado. Restaura antes de afinar"));
    const bool noise = app->restore.edit.noise;
    const ImRect r = rectIn(restoreWin(), "Reducir ruido de fondo");
    clickAt(r.GetCenter());
    EXPECT_EQ(app->restore.edit.noise, noise);
    shot("restore_3_tuned");
    EXPECT_EQ(steps(), 0u);
}

TEST_F(ClipWindowsUi, RestoreAbDuringTheFirstRender) {
    const std::string c = addClip("zumbido", humTone(2.0));
    app->activeClipId = c;
    app->windows.restore.show = true;
    frames(3);
    for (int i = 0; i < renderSlots(); ++i) app->restore.rendering.insert("busy-" + std::to_string(i));
    clickIn(restoreWin(), "###rmain");
    ASSERT_FALSE(clip(c).restore.source.empty());
    const std::string key = clip(c).restore.restored;
    EXPECT_TRUE(drew("A/B: restaurado"));
    clickIn(restoreWin(), "###rab");
    EXPECT_TRUE(drew("A/B: original"));
    EXPECT_EQ(clip(c).mediaId, "zumbido");
    EXPECT_EQ(steps(), 1u) << "only the restoration itself";
    clickIn(restoreWin(), "###rab");
    EXPECT_TRUE(drew("A/B: restaurado"));
    EXPECT_EQ(app->restore.activateWhenReady.count(c), 1u);

    for (int i = 0; i < renderSlots(); ++i) app->restore.rendering.erase("busy-" + std::to_string(i));
    frames(1);
    ASSERT_EQ(app->restore.rendering.count(key), 1u);
    EXPECT_TRUE(drew("Calculando... ")) << lastText;
    shot("restore_4_calculando");
    // The last choice was the restored sound: it switches in when it lands.
    ASSERT_TRUE(framesUntil([&] { return clip(c).restore.active; }));
    EXPECT_EQ(clip(c).mediaId, key);
    EXPECT_EQ(absentMediaFrames, 0);
}

// Values the project file may hold beyond the sliders' ranges are shown at the slider's end and
// kept: "Aplicar cambios" stays off until a setting really changes, and then only that one
// changes in the clip.
TEST_F(ClipWindowsUi, RestoreKeepsStoredValuesItsSlidersCannotShow) {
    const std::string c = addClip("zumbido", humTone(2.0));
    ClipRestore stored;
    stored.source = "zumbido";
    stored.active = false;
    stored.noise = true;
    stored.noiseDb = 36.0f;
    stored.noiseSensitivity = 4.5f;
    stored.clicks = true;
    stored.clickSensitivity = 0.3f;
    stored.humHz = 50;
    stored.humHarmonics = 20;
    stored.restored = restore::cacheKey(stored);
    const ClipRestore before = stored;
    ASSERT_TRUE(app->project.applyClipRestore(c, std::move(stored)));
    app->activeClipId = c;
    app->windows.restore.show = true;
    frames(3);
    EXPECT_TRUE(drew("Aplicar cambios"));
    EXPECT_TRUE(drew("30 dB")) << lastText;
    EXPECT_TRUE(drew("16")) << lastText;
    const ClipRestore& e = app->restore.edit;
    EXPECT_FLOAT_EQ(e.noiseDb, 36.0f);
    EXPECT_FLOAT_EQ(e.noiseSensitivity, 4.5f);
    EXPECT_FLOAT_EQ(e.clickSensitivity, 0.3f);
    EXPECT_EQ(e.humHarmonics, 20);
    EXPECT_FALSE(restoreApplyEnabled(clip(c), e));
    clickIn(restoreWin(), "###rmain");
    EXPECT_EQ(steps(), 0u) << "nothing changed: the button is off";
    EXPECT_EQ(restore::cacheKey(clip(c).restore), before.restored);

    // Moving one slider changes that value alone.
    const ImRect db = rectIn(restoreWin(), "Reduccion maxima");
    clickAt(ImVec2(db.Min.x + 3.0f, db.GetCenter().y));
    EXPECT_FLOAT_EQ(app->restore.edit.noiseDb, 3.0f);
    clickIn(restoreWin(), "###rmain");
    ASSERT_EQ(steps(), 1u);
    EXPECT_EQ(lastLabel(), "Ajustes de restauracion");
    const ClipRestore& now = clip(c).restore;
    EXPECT_FLOAT_EQ(now.noiseDb, 3.0f);
    EXPECT_FLOAT_EQ(now.noiseSensitivity, 4.5f);
    EXPECT_FLOAT_EQ(now.clickSensitivity, 0.3f);
    EXPECT_EQ(now.humHarmonics, 20);
    shot("restore_5_stored_beyond_sliders");
}

}  // namespace
}  // namespace tavro
