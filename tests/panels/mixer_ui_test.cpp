// The mixer, the effect-chain strip, the effect editor and the routing block in a real window:
// each gesture one undo step that undo takes back to the press state, each edit heard in an
// offline render, and the texts and limits of the strips, chains and editor.
#include "panels_ui_fixture.h"

namespace tavro {
namespace {

class MixerUi : public test::PanelsUi {
protected:
    void SetUp() override {
        PanelsUi::SetUp();
        if (!ready || dockedLayout) return;
        app->windows.mixer.show = true;
        app->windows.inspector.show = false;
        app->windows.fxEditor.show = false;
    }
    ImGuiID strip(const std::string& id, std::initializer_list<const char*> parts) {
        ImGuiID seed = path(mixer()->ID, {id.c_str()});
        for (const char* p : parts) seed = ImHashStr(p, 0, seed);
        return seed;
    }
};

TEST_F(MixerUi, EmptyProjectShowsTheHintTheMasterAndTheReadouts) {
    ASSERT_TRUE(ready);
    app->project = Project{};
    frames(3);
    shot("mixer_empty");
    for (const char* t : {"Sin pistas.", "Importa audio para ver aqui sus canales.", "+ Bus", "Pico -inf",
                          "RMS  -inf", "dBFS de muestra.", "LUFS/True Peak: en la exportacion.", "+ FX"})
        EXPECT_TRUE(drew(t)) << t;
    // The master readout shows the value just above -119 dB.
    app->masterMeter.holdL = -118.9f;
    frames(2);
    EXPECT_TRUE(drew("Pico -118.9"));
    app->masterMeter.holdL = 0.5f;
    frames(2);
    EXPECT_TRUE(drew("Pico +0.5"));
}

TEST_F(MixerUi, FaderPanAndMuteAreOneStepEachAndReachTheRender) {
    ASSERT_TRUE(ready);
    song();
    frames(3);
    ASSERT_NE(mixer(), nullptr);
    shot("mixer_tracks");
    const std::string id = track(0).id;
    const test::PanelsUi::Levels before = render();

    // A long fader drag: one step "Volumen"; the render drops by the fader's new level.
    const ImRect f = rectOf(mixer(), strip(id, {"fader", "##f"}));
    const size_t steps0 = undoCount();
    dragFrom(f.GetCenter(), ImVec2(f.GetCenter().x, f.GetCenter().y + 40.0f), 20);
    EXPECT_EQ(undoCount(), steps0 + 1);
    EXPECT_EQ(lastUndo(), "Volumen");
    const float vol = track(0).volumeDb;
    EXPECT_LT(vol, -1.0f);
    const auto afterFader = render();
    // Track 0 is one of two equal sines at different pitch: the power of the mix follows.
    const double p0 = before.left * before.left, pv = afterFader.left * afterFader.left;
    const double g2 = std::pow(10.0, vol / 10.0);
    EXPECT_NEAR(pv, p0 * (g2 + 1.0) / 2.0, p0 * 0.02);
    app->undo();
    EXPECT_FLOAT_EQ(track(0).volumeDb, 0.0f);
    EXPECT_EQ(undoCount(), steps0);

    // Pan knob: a drag is one step "Panorama" and moves the track to one side.
    const ImRect k = rectOf(mixer(), strip(id, {"pan", "##k"}));
    dragFrom(k.GetCenter(), ImVec2(k.GetCenter().x, k.GetCenter().y - 60.0f), 12);
    EXPECT_EQ(undoCount(), steps0 + 1);
    EXPECT_EQ(lastUndo(), "Panorama");
    EXPECT_NE(track(0).pan, 0.0f);
    const auto panned = render();
    EXPECT_GT(std::fabs(db(panned.left / panned.right)), 0.5);
    app->undo();
    EXPECT_FLOAT_EQ(track(0).pan, 0.0f);

    // Mute: one click, one step; the render loses the track.
    clickAt(rectOf(mixer(), strip(id, {"M"})).GetCenter());
    EXPECT_TRUE(track(0).mute);
    EXPECT_EQ(lastUndo(), "Mute");
    const auto muted = render();
    EXPECT_NEAR(muted.left * muted.left, p0 / 2.0, p0 * 0.02);
    clickAt(rectOf(mixer(), strip(id, {"S"})).GetCenter());
    EXPECT_TRUE(track(0).solo);
    EXPECT_EQ(lastUndo(), "Solo");

    // The master fader's step has its own label.
    const ImRect mf = rectOf(mixer(), strip("master", {"fader", "##f"}));
    dragFrom(mf.GetCenter(), ImVec2(mf.GetCenter().x, mf.GetCenter().y + 30.0f), 6);
    EXPECT_EQ(lastUndo(), "Volumen master");
    EXPECT_LT(app->project.masterVolumeDb, 0.0f);

    // Clicking a strip's name selects its track, with no step.
    const size_t n = undoCount();
    app->activeClipId = track(1).clips[0].id;
    clickAt(rectOf(mixer(), strip(track(1).id, {"##name"})).GetCenter());
    EXPECT_EQ(app->selectedTrackId, track(1).id);
    EXPECT_TRUE(app->activeClipId.empty());
    EXPECT_EQ(undoCount(), n);
}

TEST_F(MixerUi, MasterClipLightStaysUntilTheMeterIsClicked) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    app->masterMeter.clipped = true;
    frames(5);
    EXPECT_TRUE(app->masterMeter.clipped);
    const ImRect mf = rectOf(mixer(), strip("master", {"fader", "##f"}));
    const float W = 86.0f;
    const ImVec2 meter(mf.Min.x - 6.0f + 0.73f * W, mf.GetCenter().y);
    clickAt(meter);
    EXPECT_FALSE(app->masterMeter.clipped);
}

TEST_F(MixerUi, BusRemovalRoutesBackToTheMasterAndDropsSendsInOneStep) {
    ASSERT_TRUE(ready);
    song();
    const std::string bus = createBus(*app, 1);
    ASSERT_FALSE(bus.empty());
    app->project.setTrackOutput(track(0).id, bus);
    app->project.setSend(track(1).id, bus, -12.0f, false);
    app->syncEngine();
    frames(3);
    shot("mixer_bus");
    const size_t n = undoCount();
    rightClickAt(rectOf(mixer(), strip(bus, {"##name"})).GetCenter());
    ASSERT_TRUE(ImGui::IsPopupOpen(strip(bus, {"busctx"}), 0));
    EXPECT_TRUE(drew("Nombre del bus"));
    shot("mixer_bus_menu");
    ASSERT_TRUE(clickPopupItem("Quitar bus"));
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Quitar bus");
    EXPECT_TRUE(app->project.buses.empty());
    EXPECT_TRUE(track(0).output.empty());
    EXPECT_TRUE(track(1).sends.empty());
    app->undo();
    EXPECT_EQ(track(0).output, bus);
    EXPECT_EQ(track(1).sends.size(), 1u);
}

TEST_F(MixerUi, BusRenameKeepsWholeCharactersAndIgnoresEmpty) {
    ASSERT_TRUE(ready);
    song();
    const std::string bus = createBus(*app, 0);
    std::string enes;
    for (int i = 0; i < 100; ++i) enes += "\xC3\xB1";
    app->project.findBus(bus)->name = enes;
    frames(2);
    rightClickAt(rectOf(mixer(), strip(bus, {"##name"})).GetCenter());
    // The buffer holds 47 whole characters (94 bytes), never a split one.
    EXPECT_EQ(std::string(app->windows.mixer.busName), enes.substr(0, 94));
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    ImRect r;
    ASSERT_TRUE(locate(popup, ImHashStr("##busname", 0, popup->ID), r));
    clickAt(r.GetCenter());
    press(ImGuiKey_Enter);
    EXPECT_EQ(lastUndo(), "Renombrar bus");
    EXPECT_EQ(app->project.findBus(bus)->name, enes.substr(0, 94));
    EXPECT_TRUE(isValidUtf8(app->project.findBus(bus)->name));
}

TEST_F(MixerUi, AddBusIsRefusedAtThirtyTwo) {
    ASSERT_TRUE(ready);
    song();
    for (int i = 0; i < 31; ++i) createBus(*app, 0);
    frames(2);
    // The "+ Bus" column sits after 33 strips: scroll the row to its end.
    ImGui::SetScrollX(mixer(), 1e6f);
    frames(2);
    ImGuiID add = ImHashStr("+ Bus", 0, mixer()->ID);
    clickAt(rectOf(mixer(), add).GetCenter());
    ASSERT_TRUE(clickPopupItem("Bus con reverb"));
    EXPECT_EQ(app->project.buses.size(), 32u);
    EXPECT_EQ(lastUndo(), "Crear bus");
    EXPECT_EQ(app->project.buses.back().name, "Reverb");
    clickAt(rectOf(mixer(), add).GetCenter());
    shot("mixer_32_buses");
    const size_t n = undoCount();
    clickPopupItem("Bus vacio");  // disabled: nothing happens
    EXPECT_EQ(app->project.buses.size(), 32u);
    EXPECT_EQ(undoCount(), n);
}

TEST_F(MixerUi, EightEffectsAndEightSendsScrollInsideTheStrip) {
    ASSERT_TRUE(ready);
    song();
    for (int i = 0; i < 8; ++i) {
        addBuiltinEffect(track(0).inserts, FxKind(i % 8));
        const std::string b = createBus(*app, 0);
        app->project.setSend(track(0).id, b, -6.0f, false);
    }
    app->syncEngine();
    frames(3);
    ImGuiWindow* area = fxArea(track(0).id);
    ASSERT_NE(area, nullptr);
    EXPECT_GT(area->ScrollMax.y, 0.0f);
    EXPECT_LT(area->Size.y, 17 * 19.0f);
    EXPECT_TRUE(drew("Cadena llena (8)"));
    shot("mixer_full_strip");
}

// The mixer floating at a fixed place, and docked where the program starts it (the default
// workspace at 1600 x 900).
class MixerStripUi : public MixerUi, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        dockedLayout = GetParam();
        MixerUi::SetUp();
    }
};

// With two and with eight inserts the chain scrolls in its own list and the add button (or the
// full-chain line) and the output selector stay inside the strip's visible effects area; the
// add menu opened there stays inside the work area, above the status bar.
TEST_P(MixerStripUi, InsertsScrollWhileAddAndOutputStayInView) {
    ASSERT_TRUE(ready);
    for (int count : {2, 8}) {
        SCOPED_TRACE(count);
        song();
        for (int i = 0; i < count; ++i) addBuiltinEffect(track(0).inserts, FxKind(i % 8));
        app->syncEngine();
        frames(3);
        ImGuiWindow* area = fxArea(track(0).id);
        ASSERT_NE(area, nullptr);
        // What shows of the strip's effects area inside the mixer window.
        ImRect visible = area->InnerClipRect;
        visible.ClipWithFull(mixer()->InnerClipRect);
        const ImGuiID scope = path(area->ID, {"ins"});
        const ImRect out = rectOf(area, path(area->ID, {"routing", "##out"}));
        EXPECT_TRUE(visible.Contains(out)) << out.Min.y << ".." << out.Max.y << " in " << visible.Min.y << ".."
                                           << visible.Max.y;
        if (count == 8) {
            if (!dockedLayout) {
                EXPECT_TRUE(drew("Cadena llena (8)"));
            }
            ImRect none;
            EXPECT_FALSE(locate(area, path(scope, {"+ FX"}), none)) << "the full chain offers no \"+ FX\"";
            shot("mixer_eight_inserts_in_view");
            continue;
        }
        const ImRect add = rectOf(area, path(scope, {"+ FX"}));
        EXPECT_TRUE(visible.Contains(add)) << add.Min.y << ".." << add.Max.y << " in " << visible.Min.y << ".."
                                           << visible.Max.y;
        EXPECT_LE(add.Max.y, out.Min.y);
        shot("mixer_two_inserts_in_view");

        clickAt(add.GetCenter());
        frames(3);
        ImGuiContext& g = *GImGui;
        ASSERT_FALSE(g.OpenPopupStack.empty());
        const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
        ASSERT_NE(menu, nullptr);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        EXPECT_GE(menu->Pos.y, vp->WorkPos.y);
        EXPECT_LE(menu->Pos.y + menu->Size.y, vp->WorkPos.y + vp->WorkSize.y + 0.5f);
        shot("mixer_add_menu_above_status_bar");
        ImGui::ClosePopupToLevel(0, true);
        frames(2);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MixerStripUi, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& layout) {
                             return std::string(layout.param ? "DockedAsTheProgramStarts" : "Floating");
                         });

// The mixer leaves its window's background out under the strips and paints only what they do
// not cover: the picture must be the one drawn with the whole background, pixel for pixel, with
// strips cut by both edges of a scrolled row, a selected strip and a full chain.
class MixerSquareUi : public MixerUi {
protected:
    // The windows unrounded, as the dock shows them: the cut needs a plain background rectangle.
    void body() override {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        MixerUi::body();
        ImGui::PopStyleVar();
    }
};

TEST_F(MixerSquareUi, TheBackgroundLeftOutUnderTheStripsGivesTheSamePicture) {
    ASSERT_TRUE(ready);
    song();
    for (int i = 0; i < 10; ++i) app->project.addTrack("Pista " + std::to_string(i + 3), TrackRole::Other);
    for (int i = 0; i < 8; ++i) {
        addBuiltinEffect(track(0).inserts, FxKind(i % 8));
        const std::string b = createBus(*app, 0);
        app->project.setSend(track(0).id, b, -6.0f, false);
    }
    app->selectedTrackId = track(1).id;
    app->syncEngine();
    float scroll = 0.0f;
    afterAppFrame = [&] {
        if (ImGuiWindow* m = mixer()) ImGui::SetScrollX(m, scroll);
    };
    // The window drawn with and without the cut, its pixels from the last frame.
    auto picture = [&](bool cut) {
        app->windows.mixer.backgroundCut = cut;
        frames(3);
        std::vector<uint32_t> px;
        const ImRect r = mixer()->Rect();
        for (int y = int(r.Min.y); y < int(r.Max.y); ++y)
            for (int x = int(r.Min.x); x < int(r.Max.x); ++x) px.push_back(pixel(x, y));
        return px;
    };
    for (float wanted : {0.0f, 141.0f}) {
        scroll = wanted;
        const std::vector<uint32_t> cut = picture(true);
        ImGuiWindow* m = mixer();
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(m->Scroll.x, wanted, 0.5f);
        // The background rectangle Begin drew now starts below the strips.
        ASSERT_GE(m->DrawList->VtxBuffer.Size, 4);
        EXPECT_GT(m->DrawList->VtxBuffer[0].pos.y, m->Pos.y + m->TitleBarHeight() + 200.0f) << "scroll " << wanted;
        shot(wanted == 0.0f ? "mixer_background_cut" : "mixer_background_cut_scrolled");
        const std::vector<uint32_t> whole = picture(false);
        ASSERT_EQ(cut.size(), whole.size());
        size_t differing = 0;
        for (size_t i = 0; i < cut.size(); ++i) differing += cut[i] != whole[i];
        EXPECT_EQ(differing, 0u) << "scroll " << wanted;
    }
    app->windows.mixer.backgroundCut = true;
    afterAppFrame = nullptr;
}

TEST_F(MixerUi, ChainSlotsOpenTheEditorAndRemovingTheEditedEffectClearsIt) {
    ASSERT_TRUE(ready);
    song();
    app->windows.fxEditor.show = true;
    const std::string id = track(1).id;
    frames(2);
    // "+ FX" > "EQ parametrico": one step, the editor opens on the new EQ with its plot.
    ImGuiWindow* area = fxArea(id);
    ASSERT_NE(area, nullptr);
    const ImGuiID addFx = path(area->ID, {"ins", "+ FX"});
    clickAt(rectOf(area, addFx).GetCenter());
    ASSERT_TRUE(clickPopupItem("EQ parametrico"));
    ASSERT_EQ(track(1).inserts.size(), 1u);
    EXPECT_EQ(lastUndo(), "Anadir EQ parametrico");
    EXPECT_EQ(app->windows.fxEditor.effectId, track(1).inserts[0].id);
    EXPECT_TRUE(app->windows.fxEditor.show);
    frames(3);
    EXPECT_TRUE(drew("en Pista \"Guitarra\""));
    EXPECT_TRUE(drew("Posicion 1 de 1 en la cadena"));
    {
        ParamValues& v = track(1).inserts[0].params;
        v[fxparam::eq::kHpf] = 80.0f;
        v[fxparam::eq::kP2Gain] = 9.0f;
        v[fxparam::eq::kHsGain] = -6.0f;
    }
    frames(2);
    shot("editor_eq_plot");

    // The vocal chain is offered up to 4 effects.
    clickAt(rectOf(area, addFx).GetCenter());
    ASSERT_TRUE(clickPopupItem("Cadena de voz basica"));
    EXPECT_EQ(track(1).inserts.size(), 5u);
    EXPECT_EQ(lastUndo(), "Cadena de voz basica");
    clickAt(rectOf(area, addFx).GetCenter());
    const size_t n = undoCount();
    clickPopupItem("Cadena de voz basica");  // disabled at 5
    EXPECT_EQ(track(1).inserts.size(), 5u);
    EXPECT_EQ(undoCount(), n);
    closePopups();

    // Bypass from the slot's toggle: one step, heard as the dry signal.
    const std::string eq = track(1).inserts[0].id;
    const auto boosted = render();
    clickAt(rectOf(insertList(area), path(insertList(area)->ID, {eq.c_str(), "##on"})).GetCenter());
    EXPECT_FALSE(track(1).inserts[0].enabled);
    EXPECT_EQ(lastUndo(), "Puentear efecto");
    // The render loses the EQ's boost at once (the compressor after it takes part of it back).
    const auto dry = render();
    EXPECT_LT(dry.left, boosted.left * 0.95) << "bypassing the boosting EQ lowers the render";

    // Removing the effect the editor shows clears the editor.
    rightClickAt(rectOf(insertList(area), path(insertList(area)->ID, {eq.c_str(), "##slot"})).GetCenter());
    ASSERT_TRUE(clickPopupItem("Quitar"));
    EXPECT_EQ(lastUndo(), "Quitar efecto");
    EXPECT_TRUE(app->windows.fxEditor.effectId.empty());
    frames(2);
    EXPECT_TRUE(drew("Ningun efecto seleccionado."));
}

TEST_F(MixerUi, GainReductionBarsTheSlotOnScreen) {
    ASSERT_TRUE(ready);
    song();
    addBuiltinEffect(track(1).inserts, FxKind::Compressor);
    const std::string comp = track(1).inserts[0].id;
    app->syncEngine();
    float reading = 0.0f;
    afterAppFrame = [&] { app->reductionMeters[comp] = reading; };
    frames(3);
    ImGuiWindow* area = fxArea(track(1).id);
    ASSERT_NE(area, nullptr);
    const ImRect slot = rectOf(insertList(area), path(insertList(area)->ID, {comp.c_str(), "##slot"}));
    const ImU32 barColour = colorU32(ThemeColor::Error, 0.85f);
    // The width of the bar drawn inside the slot (0 when none), read back from the draw list.
    auto barWidth = [&] {
        float lo = 1e9f, hi = -1e9f;
        for (ImDrawList* dl : {insertList(area)->DrawList}) {
            for (const ImDrawVert& v : dl->VtxBuffer) {
                if (v.col != barColour) continue;
                if (v.pos.y < slot.Min.y - 0.5f || v.pos.y > slot.Max.y + 0.5f) continue;
                if (v.pos.x < slot.Min.x - 0.5f || v.pos.x > slot.Max.x + 0.5f) continue;
                lo = std::min(lo, v.pos.x);
                hi = std::max(hi, v.pos.x);
            }
        }
        return hi > lo ? hi - lo : 0.0f;
    };
    struct Case {
        float db, fraction;
        const char* shotName;
    };
    const Case cases[] = {{-12.0f, 0.5f, "chain_reduction_12db"}, {-30.0f, 1.0f, "chain_reduction_30db"},
                          {-0.1f, 0.0f, nullptr}};
    for (const Case& c : cases) {
        reading = c.db;
        frames(3);
        EXPECT_NEAR(barWidth(), c.fraction * slot.GetWidth(), 1.0f) << c.db << " dB";
        if (c.shotName) shot(c.shotName);
    }
    afterAppFrame = nullptr;
}

TEST_F(MixerUi, EditorSlidersResetsAndTheSyncedDelay) {
    ASSERT_TRUE(ready);
    song();
    const std::string bus = createBus(*app, 2);  // a delay return
    app->project.findBus(bus)->name = "50% wet %s%n";
    app->project.setSend(track(0).id, bus, -12.0f, false);
    Effect& delay = app->project.findBus(bus)->inserts[0];
    app->windows.fxEditor.effectId = delay.id;
    app->windows.fxEditor.show = true;
    app->syncEngine();
    frames(3);
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(drew("en Bus \"50% wet %s%n\""));
    EXPECT_TRUE(drew("50% wet %s%n -12"));  // the send in the track's strip
    shot("editor_delay");

    // "Tiempo" is disabled while "Sincronia" is on any choice but "Libre".
    const float sync = app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kSync];
    int m0 = 0;
    const ImGuiID timeSlider = ImHashStr("##v", 0, ImHashData(&m0, sizeof m0, editor()->ID));
    ASSERT_GE(sync, 0.5f) << "the delay starts synced";
    ImRect r;
    ASSERT_TRUE(find(editor(), timeSlider, r));
    {
        // While synced the row is disabled: a drag changes nothing and takes no step.
        const float t =
            app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime];
        const size_t n = undoCount();
        dragFrom(r.GetCenter(), ImVec2(r.GetCenter().x + 120.0f, r.GetCenter().y), 10);
        EXPECT_EQ(undoCount(), n);
        EXPECT_FLOAT_EQ(
            app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime], t);
    }
    app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kSync] = 0.0f;
    frames(2);
    ASSERT_TRUE(find(editor(), timeSlider, r));
    mouseMove(ImVec2(-1000, -1000));
    frames(1);

    // A slider drag of any length: one step "Efecto: Tiempo"; undo restores the press value.
    const float t = app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime];
    const size_t n = undoCount();
    dragFrom(r.GetCenter(), ImVec2(r.GetCenter().x + 120.0f, r.GetCenter().y), 30);
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Efecto: Tiempo");
    const float moved =
        app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime];
    EXPECT_NE(moved, t);
    // The render follows the dragged time: the echo moves against a render at the press value.
    {
        auto samples = [&](const Project& p) {
            auto g = test::build(p, app->media);
            return test::renderOffline(*g, 0, 2 * 48000).left;
        };
        Project atPress = app->project;
        atPress.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime] = t;
        const std::vector<float> heard = samples(app->project), old = samples(atPress);
        ASSERT_EQ(heard.size(), old.size());
        double diff = 0;
        for (size_t i = 0; i < heard.size(); ++i) diff = std::max(diff, double(std::fabs(heard[i] - old[i])));
        EXPECT_GT(diff, 1e-3) << "the delay's echo moved";
    }
    // Right click: back to the default in one step; again at the default: no step.
    rightClickAt(r.GetCenter());
    EXPECT_EQ(undoCount(), n + 2);
    const float def = fxDesc(int(FxKind::Delay)).params[fxparam::delay::kTime].defaultValue;
    EXPECT_FLOAT_EQ(app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime],
                    def);
    rightClickAt(r.GetCenter());
    EXPECT_EQ(undoCount(), n + 2);
    app->undo();
    app->undo();
    EXPECT_FLOAT_EQ(app->project.findEffect(app->windows.fxEditor.effectId)->params[fxparam::delay::kTime],
                    t);
}

TEST_F(MixerUi, NewReverbBusSendIsOneStepAndUsedBusesAreNotOffered) {
    ASSERT_TRUE(ready);
    song();
    const std::string out = createBus(*app, 0);
    app->project.setTrackOutput(track(0).id, out);
    app->syncEngine();
    app->history.clear();
    frames(3);
    ImGuiWindow* area = fxArea(track(0).id);
    ASSERT_NE(area, nullptr);
    const ImGuiID addSend = path(area->ID, {"routing", "+ Envio"});
    clickAt(rectOf(area, addSend).GetCenter());
    {
        ASSERT_FALSE(GImGui->OpenPopupStack.empty());
        ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
        ImRect r;
        EXPECT_FALSE(locate(popup, ImHashStr("Bus 1", 0, ImHashStr(out.c_str(), 0, popup->ID)), r))
            << "the track's output is not a send target";
    }
    ASSERT_TRUE(clickPopupItem("Nuevo bus con reverb"));
    EXPECT_EQ(undoCount(), 1u);
    EXPECT_EQ(lastUndo(), "Anadir envio a bus nuevo");
    ASSERT_EQ(app->project.buses.size(), 2u);
    const Bus& rev = app->project.buses[1];
    EXPECT_EQ(rev.name, "Reverb");
    EXPECT_EQ(rev.color, 0x2EC4B6u);
    ASSERT_EQ(rev.inserts.size(), 1u);
    EXPECT_FLOAT_EQ(rev.inserts[0].params[fxparam::reverb::kMix], 100.0f);
    ASSERT_EQ(track(0).sends.size(), 1u);
    EXPECT_FLOAT_EQ(track(0).sends[0].levelDb, -12.0f);
    EXPECT_FALSE(track(0).sends[0].preFader);
    EXPECT_EQ(track(0).output, out);
    frames(2);
    EXPECT_TRUE(drew("Reverb -12"));
    shot("mixer_send");

    // A send drag is one step, and the render follows the level.
    const auto before = render();
    int zero = 0;
    const ImGuiID sendId = ImHashStr("##send", 0, ImHashData(&zero, sizeof zero, path(area->ID, {"routing"})));
    const ImRect sr = rectOf(area, sendId);
    const size_t n = undoCount();
    dragFrom(sr.GetCenter(), ImVec2(sr.Max.x - 2.0f, sr.GetCenter().y), 10);
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Nivel de envio");
    EXPECT_GT(track(0).sends[0].levelDb, -12.0f);
    const auto after = render();
    EXPECT_GT(after.left, before.left * 1.01);

    // The send's menu: "Antes del fader" feeds the bus from before the fader in one step (heard
    // with the fader down), "0 dB" sets the level in one step (heard louder); undo takes each back.
    track(0).volumeDb = -20.0f;
    track(0).sends[0].levelDb = -12.0f;
    app->syncEngine();
    frames(2);
    const auto postFader = render();
    const size_t m = undoCount();
    rightClickAt(sr.GetCenter());
    shot("mixer_send_menu");
    ASSERT_TRUE(clickPopupItem("Antes del fader"));
    EXPECT_TRUE(track(0).sends[0].preFader);
    EXPECT_EQ(undoCount(), m + 1);
    EXPECT_EQ(lastUndo(), "Envio antes/despues del fader");
    const auto preFader = render();
    EXPECT_GT(preFader.left, postFader.left * 1.05) << "the bus hears the track before its -20 dB fader";
    const float level = track(0).sends[0].levelDb;
    rightClickAt(sr.GetCenter());
    ASSERT_TRUE(clickPopupItem("0 dB"));
    EXPECT_FLOAT_EQ(track(0).sends[0].levelDb, 0.0f);
    EXPECT_EQ(undoCount(), m + 2);
    EXPECT_EQ(lastUndo(), "Nivel de envio");
    EXPECT_GT(render().left, preFader.left * 1.01);
    app->undo();
    EXPECT_FLOAT_EQ(track(0).sends[0].levelDb, level);
    app->undo();
    EXPECT_FALSE(track(0).sends[0].preFader);
    EXPECT_EQ(undoCount(), m);
    track(0).volumeDb = 0.0f;
    app->syncEngine();
    frames(2);

    // Neither the output nor the bus already sent to is offered again.
    clickAt(rectOf(area, addSend).GetCenter());
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    ImRect r;
    EXPECT_TRUE(find(popup, ImHashStr("Nuevo bus vacio", 0, popup->ID), r));
    EXPECT_FALSE(locate(popup, ImHashStr("Reverb", 0, ImHashStr(app->project.buses[1].id.c_str(), 0, popup->ID)), r));
    EXPECT_FALSE(locate(popup, ImHashStr("Bus 1", 0, ImHashStr(out.c_str(), 0, popup->ID)), r));
}

}  // namespace
}  // namespace tavro
