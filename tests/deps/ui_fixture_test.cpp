// The UI fixture draws a real frame: a window with a Spanish label is visible in the pixels.
#include "support/ui_fixture.h"

#include <imgui.h>

namespace {

class UiFixtureTest : public tavro::test::UiTest {};

TEST_F(UiFixtureTest, DrawsSpanishLabelAndReadsPixelsBack) {
    setWindowSize(640, 360);
    frames(3, [] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("Mezclador###mix");
        ImGui::TextUnformatted("Canción: añadir pista de voz");
        ImGui::End();
    });
    ASSERT_EQ(readPixels().size(), size_t(640 * 360 * 4));
    int drawn = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            if ((pixel(x, y) & 0xFFFFFF) != clearColor) ++drawn;
    // The window covers 400 x 200 pixels; everything outside it is the clear colour.
    EXPECT_GT(drawn, 300 * 150);
    EXPECT_EQ(pixel(600, 340) & 0xFFFFFF, clearColor);
    // Text pixels differ from the window background inside the text line.
    int textPixels = 0;
    const uint32_t bg = pixel(400, 200) & 0xFFFFFF;
    for (int y = 40; y < 70; ++y)
        for (int x = 25; x < 300; ++x)
            if ((pixel(x, y) & 0xFFFFFF) != bg) ++textPixels;
    EXPECT_GT(textPixels, 100);
    EXPECT_TRUE(saveScreenshot(artifactDir() / "ui_fixture.png"));
}

}  // namespace
