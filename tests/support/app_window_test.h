// The program's App in the shared UI fixture, for the tests that drive it through whole frames
// with synthetic keys and mouse: a clean window and a fresh configuration folder per test, and
// the walks those tests share (Tab to a control, every control one Tab round reaches, the
// keyboard focus put on an item to learn where it was drawn, a click there, screenshots).
// Everything runs on the test's thread, which is the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "imgui_internal.h"
#include "panels/frame.h"
#include "ui/ui_helpers.h"

namespace tavro::test {

class AppWindowTest : public StyledUiTest {
protected:
    std::unique_ptr<FreshConfig> config;
    std::unique_ptr<App> app;

    // Screenshots are written as artifactDir() / (shotPrefix + name + shotSuffix).
    std::string shotPrefix, shotSuffix;
    // How many Tab presses focus() tries before it gives up.
    int tabLimit = 40;
    // Whether a click takes the pointer away afterwards, so that no tooltip stays over the
    // frames that follow.
    bool pointerAwayAfterClick = false;

    // The window at w x h with the dock layer ready, no saved layout and the pointer off it.
    void resetWindow(int w, int h);
    // The fixture's own setup, then the window at w x h and an App. False after a fatal failure,
    // when the test's SetUp stops.
    bool setUpApp(int w, int h);
    // A fresh configuration folder, then an App on the fixture's window.
    void startApp();
    // One frame that closes whatever popup a test left open, so the next test starts clean.
    void closePopups();
    // Waits for the App's jobs, then drops it and its configuration folder.
    void stopApp();

    // What one frame draws: the App's frame unless the test draws something else.
    virtual void body() { runFrame(*app); }
    void frames(int n) {
        run(n, [&] { body(); });
    }
    // One frame of `frameBody` (of body() when none) with the given delta time.
    void frameAfter(double dt, const std::function<void()>& frameBody);
    void frameAfter(double dt) {
        frameAfter(dt, [&] { body(); });
    }
    // Frames until `done` holds (2 ms apart), at most `limit` of them; whether it held.
    template <class F>
    bool framesUntil(F done, int limit = 3000) {
        for (int i = 0; i < limit && !done(); ++i) {
            frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    void shot(const std::string& name);

    // Presses and releases `k` (with `mod` held when given), a frame after each.
    void press(ImGuiKey k, ImGuiKey mod = ImGuiKey_None);
    // Types `text` into the focused field, then runs `settle` frames.
    void type(const char* text, int settle = 1);
    // Whether the popup is open in a frame drawn now.
    bool popupOpen(const char* name);
    ImGuiWindow* topBar() { return ImGui::FindWindowByName("##TopBar"); }

    // The id of the item `label` of window `w`, with nothing pushed, a string or a number pushed.
    static ImGuiID idIn(ImGuiWindow* w, const char* label) { return ImHashStr(label, 0, w->ID); }
    static ImGuiID idIn(ImGuiWindow* w, const std::string& pushed, const char* label) {
        return ImHashStr(label, 0, ImHashStr(pushed.c_str(), 0, w->ID));
    }
    static ImGuiID idInPushed(ImGuiWindow* w, int pushed, const char* label) {
        return ImHashStr(label, 0, ImHashData(&pushed, sizeof pushed, w->ID));
    }

    // Runs `draw` with the UI library's text log on and appends every text it wrote to `into`
    // (the log's clipboard output goes there instead of to the clipboard).
    static void logInto(std::string& into, const std::function<void()>& draw);
    // One frame of `draw` with the text log on, through the clipboard: everything it wrote, line
    // by line (also when the window drawn ends the log itself).
    std::string captureFrame(const std::function<void()>& draw);

    // Tabs through the controls until `id` has the keyboard focus; its rectangle on screen.
    bool focus(ImGuiID id, ImRect* rect = nullptr);
    // Every control the Tab walk reaches in one round.
    std::set<ImGuiID> reachable();
    // Where item `id` of window `w` was drawn: the keyboard focus is put on it, and the next
    // frame records its rectangle. False when it was not drawn (absent or hidden).
    bool locate(ImGuiWindow* w, ImGuiID id, ImRect& rect);
    // Clicks at `p` through body(), then runs two frames.
    void clickAt(ImVec2 p);
    // The pointer to `p` for a frame, then a right click there and two frames.
    void rightClickAt(ImVec2 p) {
        mouseMove(p);
        frames(1);
        mouseButton(true, 1);
        frames(1);
        mouseButton(false, 1);
        frames(2);
    }
    // The pointer to `p` for a frame, then two clicks a frame apart.
    void doubleClickAt(ImVec2 p) {
        mouseMove(p);
        frames(1);
        for (int i = 0; i < 2; ++i) {
            mouseButton(true);
            frames(1);
            mouseButton(false);
            frames(1);
        }
    }
    // Tabs to item `id` and clicks the middle of it.
    void clickItem(ImGuiID id);
};

// An AppWindowTest whose frames draw only `draw` (the window under test, placed by the test)
// instead of the App's whole frame.
class DrawnWindowTest : public AppWindowTest {
protected:
    std::function<void()> draw = [] {};

    // setUpApp, with the longer Tab walk of a crowded window and the pointer taken away after
    // each click.
    bool setUpDrawn(int w, int h) {
        if (!setUpApp(w, h)) return false;
        tabLimit = 60;
        pointerAwayAfterClick = true;
        return true;
    }
    void TearDown() override {
        closePopups();
        stopApp();
    }
    void body() override { draw(); }
    // One frame of `draw`: everything it wrote.
    std::string capture() { return captureFrame(draw); }
};

}  // namespace tavro::test
