// The App in the UI fixture: setup, teardown and the keyboard and mouse walks of the windowed
// application tests. Runs on the test's thread.
#include "support/app_window_test.h"

#include <imgui_impl_opengl3.h>

#include "ui/dock.h"

namespace tavro::test {

void AppWindowTest::resetWindow(int w, int h) {
    setWindowSize(w, h);
    dock::init();
    ImGui::ClearIniSettings();
    mouseMove(ImVec2(-1000, -1000));
}

bool AppWindowTest::setUpApp(int w, int h) {
    StyledUiTest::SetUp();
    // A fatal assertion only returns from the function it is in, so the fixture's failure must be
    // checked before its window is used.
    if (HasFatalFailure()) return false;
    resetWindow(w, h);
    startApp();
    return true;
}

void AppWindowTest::startApp() {
    // The configuration folder comes before the App and outlives it; stopApp() drops them in the
    // reverse order.
    config = std::make_unique<FreshConfig>();
    app = std::make_unique<App>(window(), fontDir().parent_path().string(), "");
}

void AppWindowTest::closePopups() {
    // A null window means no popup is kept, and false leaves the focus where it is. body() is not
    // drawn in this frame.
    run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
}

void AppWindowTest::stopApp() {
    // The jobs are waited for while the App still exists. The check lets this run after a setup
    // that stopped before startApp().
    if (app) app->jobs.waitAll();
    app.reset();
    config.reset();
}

void AppWindowTest::logInto(std::string& into, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    auto* oldFn = io.SetClipboardTextFn;
    void* oldData = io.ClipboardUserData;
    // The callback is a plain function pointer and cannot capture, so the target string travels
    // through ClipboardUserData. LogFinish() delivers the text, so the old handlers go back only
    // after it.
    io.SetClipboardTextFn = [](void* data, const char* text) { *static_cast<std::string*>(data) += text; };
    io.ClipboardUserData = &into;
    ImGui::LogToClipboard();
    draw();
    ImGui::LogFinish();
    io.SetClipboardTextFn = oldFn;
    io.ClipboardUserData = oldData;
}

std::string AppWindowTest::captureFrame(const std::function<void()>& draw) {
    std::string text;
    run(1, [&] {
        // An empty log leaves the clipboard untouched, so without this a frame that writes nothing
        // would return older text.
        ImGui::SetClipboardText("");
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();  // when the window did not end the log itself
        text = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
    });
    return text;
}

void AppWindowTest::frameAfter(double dt, const std::function<void()>& frameBody) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width()), float(height()));
    // ImGui::NewFrame() reads the delta time, so it is set first; ImGui expects it to be above
    // zero.
    io.DeltaTime = float(dt);
    ImGui::NewFrame();
    frameBody();
    render();
}

void AppWindowTest::shot(const std::string& name) {
    saveScreenshot(artifactDir() / (shotPrefix + name + shotSuffix));
}

void AppWindowTest::press(ImGuiKey k, ImGuiKey mod) {
    if (mod != ImGuiKey_None) key(mod, true);
    key(k, true);
    // The key stays down for a whole frame so that the drawn code sees the press before the
    // release.
    frames(1);
    key(k, false);
    if (mod != ImGuiKey_None) key(mod, false);
    frames(1);
}

void AppWindowTest::type(const char* text, int settle) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frames(settle);
}

bool AppWindowTest::popupOpen(const char* name) {
    bool open = false;
    run(1, [&] {
        body();
        open = ImGui::IsPopupOpen(name);
    });
    return open;
}

bool AppWindowTest::focus(ImGuiID id, ImRect* rect) {
    for (int i = 0; i < tabLimit; ++i) {
        ImGuiContext& g = *GImGui;
        // Tested before each Tab, so an item that already has the focus needs no key press.
        if (g.NavId == id && g.NavWindow) {
            if (rect) *rect = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[0]);
            return true;
        }
        press(ImGuiKey_Tab);
    }
    return false;
}

std::set<ImGuiID> AppWindowTest::reachable() {
    std::set<ImGuiID> seen;
    for (int i = 0; i < 40; ++i) {
        press(ImGuiKey_Tab);
        // A repeated id means the walk has come round: A, B, C, A stops at the fourth press with
        // three ids. The 40 presses are a ceiling separate from tabLimit.
        if (!seen.insert(GImGui->NavId).second) break;
    }
    return seen;
}

bool AppWindowTest::locate(ImGuiWindow* w, ImGuiID id, ImRect& rect) {
    if (!w) return false;
    run(1, [&] {
        body();
        ImGui::SetFocusID(id, w);
    });
    frames(1);
    ImGuiContext& g = *GImGui;
    // NavId can keep an id that nothing drew, so NavIdIsAlive is what shows that the item was
    // submitted in the last frame.
    if (g.NavId != id || !g.NavIdIsAlive || !g.NavWindow) return false;
    rect = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[0]);
    return true;
}

void AppWindowTest::clickAt(ImVec2 p) {
    click(p, [&] { body(); });
    if (pointerAwayAfterClick) mouseMove(ImVec2(-1000, -1000));
    frames(2);
}

void AppWindowTest::clickItem(ImGuiID id) {
    ImRect r;
    // On failure this returns from clickItem() only; the calling test goes on unless it checks for
    // a fatal failure.
    ASSERT_TRUE(focus(id, &r));
    clickAt(r.GetCenter());
}

}  // namespace tavro::test
