// Helpers for the UI tests of this folder: the program's fonts and style in the shared UI
// fixture, and synthetic mouse and key input through the UI library's io.
#pragma once

#include <functional>

#include "imgui.h"
#include "support/ui_fixture.h"

namespace tavro::test {

class StyledUiTest : public UiTest {
protected:
    // Loads the program's five fonts at scale 1, applies the style and rebuilds the font texture.
    void SetUp() override;

    void mouseMove(ImVec2 p);
    void mouseButton(bool down, int button = 0);
    void key(ImGuiKey k, bool down);
    void wheel(float y);

    // Runs n frames of `body`.
    void run(int n, const std::function<void()>& body) { frames(n, body); }
    // Presses at `from`, moves in `steps` frames to `to` and releases there, running `body` every frame.
    void drag(ImVec2 from, ImVec2 to, const std::function<void()>& body, int steps = 8);
    // Moves to `p`, presses and releases (two frames apart).
    void click(ImVec2 p, const std::function<void()>& body);
};

}  // namespace tavro::test
