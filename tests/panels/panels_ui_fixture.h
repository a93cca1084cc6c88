// The mixing and inspection panels in a real window under Xvfb, driven through the App's frame
// with synthetic mouse and keys. The panels float at fixed places (the "Voice Lab" workspace
// docks none of them) and are drawn after the App's frame with the UI library's text log on,
// so that a test reads back every text a panel drew; or, for a fixture that asks, they stay
// docked in the default workspace as the program starts (their texts are not read back then). Offline renders of the project judge
// what reaches the audio. Runs on the test's thread, which is the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "app/app_test_util.h"
#include "engine/render_graph.h"
#include "engine/render_test_util.h"
#include "imgui_internal.h"
#include "model/model_ops.h"
#include "foundation/text.h"
#include "panels/frame.h"
#include "panels/mixer.h"
#include "ui/theme.h"
#include "support/app_window_test.h"

namespace tavro::test {

class PanelsUi : public AppWindowTest {
protected:
    std::string lastText;  // every text the panels drew in the last frame
    bool ready = false;
    // Runs each frame after the App's own frame (and its meter update), before the panels draw:
    // a test sets meter readings here that the engine would otherwise overwrite.
    std::function<void()> afterAppFrame;

    // Set before SetUp: the panels docked in the layout the program starts with (its default
    // workspace at 1600 x 900) and drawn by the App's frame, instead of floating at fixed places.
    bool dockedLayout = false;

    void SetUp() override {
        if (!setUpApp(1600, dockedLayout ? 900 : 940)) return;
        shotPrefix = dockedLayout ? "panels_docked_" : "panels_";
        shotSuffix = ".png";
        pointerAwayAfterClick = true;
        app->projectOpen = true;
        if (dockedLayout) {
            frames(2);  // the default layout is built
            ready = true;
            return;
        }
        app->pendingWorkspace = "Voice Lab";
        frames(2);
        app->windows.browser.show = app->showPlaylist = app->windows.voiceLab.show = false;
        ready = true;
    }
    void TearDown() override { stopApp(); }

    void body() override {
        if (dockedLayout) {
            // The text log stops at the end of the first window the frame draws: docked panels
            // leave lastText empty.
            lastText.clear();
            runFrame(*app);
            return;
        }
        const bool m = app->windows.mixer.show, i = app->windows.inspector.show,
                   f = app->windows.fxEditor.show;
        app->windows.mixer.show = app->windows.inspector.show = app->windows.fxEditor.show = false;
        runFrame(*app);
        if (afterAppFrame) afterAppFrame();
        app->windows.mixer.show = m;
        app->windows.inspector.show = i;
        app->windows.fxEditor.show = f;
        lastText.clear();
        if (!app->projectOpen) return;
        if (app->windows.mixer.show)
            logInto(lastText, [&] {
                ImGui::SetNextWindowPos(ImVec2(0, 470), ImGuiCond_Always);
                ImGui::SetNextWindowSize(ImVec2(1180, 440), ImGuiCond_Always);
                drawMixer(*app);
            });
        if (app->windows.inspector.show)
            logInto(lastText, [&] {
                ImGui::SetNextWindowPos(ImVec2(1180, 40), ImGuiCond_Always);
                ImGui::SetNextWindowSize(ImVec2(420, 870), ImGuiCond_Always);
                drawInspector(*app);
            });
        if (app->windows.fxEditor.show)
            logInto(lastText, [&] {
                ImGui::SetNextWindowPos(ImVec2(560, 40), ImGuiCond_Always);
                ImGui::SetNextWindowSize(ImVec2(600, 420), ImGuiCond_Always);
                drawFxEditor(*app);
            });
    }
    bool drew(const std::string& text) const { return lastText.find(text) != std::string::npos; }

    // Two tracks of sines (440 Hz "Voz", 1 kHz "Guitarra"), two seconds each, at 48 kHz.
    void song() {
        app->project = Project{};
        app->project.id = "p-panels";
        app->media.clear();
        auto a = addMedia(app->media, "m440", {sine(96000, 440.0, 48000, 0.25f)});
        auto b = addMedia(app->media, "m1k", {sine(96000, 1000.0, 48000, 0.25f)});
        Track* t1 = app->project.addTrack("Voz", TrackRole::LeadVocal);
        app->project.addMediaClip(t1->id, *a, 0);
        Track* t2 = app->project.addTrack("Guitarra", TrackRole::Instrumental);
        app->project.addMediaClip(t2->id, *b, 0);
        app->projectOpen = true;
        app->history.clear();
        app->syncEngine();
    }
    Track& track(size_t i) { return app->project.tracks[i]; }

    // The RMS of the left and right channels of an offline render of one second from 0.5 s.
    struct Levels {
        double left = 0, right = 0;
    };
    Levels render() {
        auto g = build(app->project, app->media);
        const Rendered r = renderOffline(*g, 24000, 48000);
        auto rms = [](const std::vector<float>& x) {
            double s = 0;
            for (float v : x) s += double(v) * v;
            return std::sqrt(s / double(x.size()));
        };
        return {rms(r.left), rms(r.right)};
    }
    static double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

    ImGuiWindow* mixer() { return ImGui::FindWindowByName("Mezclador###mixer"); }
    ImGuiWindow* inspector() { return ImGui::FindWindowByName("Inspector###inspector"); }
    ImGuiWindow* editor() { return ImGui::FindWindowByName("Efecto###fxeditor"); }

    // An id under a chain of pushed strings, starting at `seed`.
    static ImGuiID path(ImGuiID seed, std::initializer_list<const char*> parts) {
        ImGuiID id = seed;
        for (const char* p : parts) id = ImHashStr(p, 0, id);
        return id;
    }
    // The effects area of a strip ("fx" child under the strip's id).
    ImGuiWindow* fxArea(const std::string& stripId) {
        ImGuiWindow* m = mixer();
        if (!m) return nullptr;
        const ImGuiID childId = path(m->ID, {stripId.c_str(), "fx"});
        char name[512];
        std::snprintf(name, sizeof name, "%s/%s_%08X", m->Name, "fx", childId);
        return ImGui::FindWindowByName(name);
    }
    // The insert list of a strip's effects area ("list" child under the chain's "ins" scope).
    ImGuiWindow* insertList(ImGuiWindow* area) {
        if (!area) return nullptr;
        const ImGuiID childId = path(area->ID, {"ins", "list"});
        char name[768];
        std::snprintf(name, sizeof name, "%s/%s_%08X", area->Name, "list", childId);
        return ImGui::FindWindowByName(name);
    }
    // locate, tried again when the keyboard focus was just moving to another window.
    bool find(ImGuiWindow* w, ImGuiID id, ImRect& r) {
        for (int i = 0; i < 3; ++i)
            if (locate(w, id, r)) return true;
        return false;
    }
    ImRect rectOf(ImGuiWindow* w, ImGuiID id) {
        ImRect r;
        EXPECT_TRUE(find(w, id, r)) << "item not drawn";
        mouseMove(ImVec2(-1000, -1000));
        frames(1);
        return r;
    }
    void dragFrom(ImVec2 from, ImVec2 to, int steps = 8) {
        drag(from, to, [&] { body(); }, steps);
        mouseMove(ImVec2(-1000, -1000));
        frames(2);
    }
    // Clicks the menu item or selectable `label` of the popup open now (found by its text in the
    // topmost popup window).
    bool clickPopupItem(const char* label) {
        ImGuiContext& g = *GImGui;
        if (g.OpenPopupStack.empty()) return false;
        ImGuiWindow* w = g.OpenPopupStack.back().Window;
        if (!w) return false;
        ImRect r;
        if (!find(w, ImHashStr(label, 0, w->ID), r)) return false;
        clickAt(r.GetCenter());
        return true;
    }
    size_t undoCount() const { return app->history.undoStack.size(); }
    std::string lastUndo() const { return app->history.undoLabel(); }
};

}  // namespace tavro::test
