// UI test fixture: a real SDL2 window with an OpenGL 3.3 core context and a Dear ImGui
// context, under Xvfb when the process has no display. Frames are driven by the test:
// input goes through ImGui's io (io.AddMousePosEvent, AddMouseButtonEvent, AddKeyEvent,
// AddMouseWheelEvent), so tests are deterministic and independent of the X pointer.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ImFont;
struct SDL_Window;

namespace tavro::test {

// Starts Xvfb (once per process, stopped at exit) when DISPLAY is unset. False when no
// display can be had.
bool ensureDisplay();

// An X server of the caller's own with one screen of w x h pixels (for a test that needs that
// screen size): its display name (":N") and its process in `pid`; empty when it did not start.
// stopXvfb ends it.
std::string startXvfb(int w, int h, pid_t& pid);
void stopXvfb(pid_t pid);

// The build tree's assets/fonts folder ("Inter-Regular.ttf", "Inter-SemiBold.ttf",
// "JetBrainsMono-Medium.ttf").
std::filesystem::path fontDir();

class UiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Resizes the window and the ImGui display to w x h pixels.
    static void setWindowSize(int w, int h);
    static int width();
    static int height();
    static SDL_Window* window();
    // Inter Regular at 16 px, loaded into the shared font atlas.
    static ImFont* defaultFont();

    // Starts a frame: display size, delta time 1/60 s, ImGui::NewFrame.
    void newFrame();
    // Ends the frame: ImGui::Render, clears to clearColor, draws, and keeps the pixels
    // of this frame for pixel()/readPixels()/saveScreenshot(); then swaps.
    void render();
    // newFrame + body + render, n times (ImGui needs a frame or two to settle layouts).
    template <class F>
    void frames(int n, F&& body) {
        for (int i = 0; i < n; ++i) {
            newFrame();
            body();
            render();
        }
    }

    // Pixels of the last rendered frame: RGBA, rows top to bottom.
    const std::vector<uint8_t>& readPixels() const { return pixels_; }
    // 0xAARRGGBB of the pixel at (x, y) from the top left of the last frame.
    uint32_t pixel(int x, int y) const;
    // Writes the last frame as PNG.
    bool saveScreenshot(const std::filesystem::path& path) const;
    // Folder in the build tree for screenshots kept for review.
    static std::filesystem::path artifactDir();

    // Clear colour of every frame, 0xRRGGBB.
    static constexpr uint32_t clearColor = 0x101010;

private:
    std::vector<uint8_t> pixels_;
    int pixW_ = 0, pixH_ = 0;
};

}  // namespace tavro::test
