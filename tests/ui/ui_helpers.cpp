// Fonts, style and synthetic input for the UI tests of this folder.
#include "ui_helpers.h"

#include <imgui_impl_opengl3.h>

#include "ui/theme.h"

namespace tavro::test {

// Brings the shared fixture to the program's look and turns the tests' gestures into ImGui input
// events. Events are only queued; they take effect when run() draws the next frame, so drag and
// click alternate the two, and skipping a frame would merge steps of a gesture.
void StyledUiTest::SetUp() {
    UiTest::SetUp();
    if (HasFatalFailure()) return;
    static bool loaded = false;
    if (!loaded) {
        // The texture is rebuilt from the new atlas, and only by the first test to get here, as
        // the flag is static.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        loadFonts((fontDir().parent_path()).string(), 1.0f);
        ImGui::GetIO().Fonts->Build();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        loaded = true;
    }
    applyStyle(1.0f);
    // Clears a button that an earlier test may have left down.
    mouseButton(false);
    mouseButton(false, 1);
}

void StyledUiTest::mouseMove(ImVec2 p) { ImGui::GetIO().AddMousePosEvent(p.x, p.y); }
void StyledUiTest::mouseButton(bool down, int button) { ImGui::GetIO().AddMouseButtonEvent(button, down); }
void StyledUiTest::key(ImGuiKey k, bool down) { ImGui::GetIO().AddKeyEvent(k, down); }
void StyledUiTest::wheel(float y) { ImGui::GetIO().AddMouseWheelEvent(0.0f, y); }

void StyledUiTest::drag(ImVec2 from, ImVec2 to, const std::function<void()>& body, int steps) {
    mouseMove(from);
    run(2, body);
    mouseButton(true);
    run(1, body);
    for (int i = 1; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        mouseMove(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        run(1, body);
    }
    mouseButton(false);
    run(2, body);
}

void StyledUiTest::click(ImVec2 p, const std::function<void()>& body) {
    mouseMove(p);
    run(1, body);
    mouseButton(true);
    run(1, body);
    mouseButton(false);
    run(1, body);
}

}  // namespace tavro::test
