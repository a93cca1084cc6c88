// The input and recording section in a plain window under Xvfb, with the input running, a
// live meter and a finished latency measurement; the screenshot is kept for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app_test_util.h"
#include "imgui_internal.h"
#include "ui/ui_helpers.h"

namespace tavro {
namespace {

class InputSettingsUiTest : public test::StyledUiTest {};

TEST_F(InputSettingsUiTest, DrawsTheInputMeterAndTheLatencySection) {
    setWindowSize(900, 760);
    test::FreshConfig config;
    App app(window(), test::fontDir().parent_path().string(), "");
    AudioStatus status;
    status.open = true;
    status.device = "Altavoces";
    status.inputDevice = "Microfono";
    status.sampleRate = 48000;
    status.periodFrames = 256;
    status.inputActive = true;
    status.outputLatencyMs = 10.7;
    status.inputLatencyMs = 5.3;
    app.statusSource = [&] { return status; };
    app.settings.inputEnabled = true;
    app.settings.monitorInput = true;
    app.settings.measuredLatency = 480;
    app.settings.measuredLatencyKey = "Altavoces|Microfono|48000|256";
    app.latencyTest.hasResult = true;
    app.latencyTest.result.ok = true;
    app.latencyTest.result.delayFrames = 480;
    app.latencyTest.result.delayMs = 10.0;
    app.latencyTest.result.found = 5;
    app.latencyTest.result.expected = 5;
    app.latencyTest.result.minCorrelation = 0.93;
    app.recording.active = true;  // the channel choice is locked during a take
    float height = 0.0f;
    run(6, [&] {
        app.engine.published.inputPeakL.store(std::pow(10.0f, -6.0f / 20.0f));
        app.engine.published.inputPeakR.store(std::pow(10.0f, -12.0f / 20.0f));
        app.updateAudioInput(ImGui::GetTime(), ImGui::GetIO().DeltaTime);
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(860, 720));
        ImGui::Begin("Audio y dispositivos");
        app.drawInputSettings();
        height = ImGui::GetCursorPosY();
        ImGui::End();
    });
    saveScreenshot(artifactDir() / "input_settings.png");
    EXPECT_NEAR(app.inputMeter.holdDb[0], -6.0f, 1e-3f);
    EXPECT_NEAR(app.inputMeter.holdDb[1], -12.0f, 1e-3f);
    EXPECT_GT(height, 400.0f);  // the whole section, down to the measurement's result
    EXPECT_EQ(app.settings.inputMode, 1);
    app.recording.active = false;
}

// The section at a fixed place, so that its controls sit where the screenshot shows them.
void drawSection(App& app) {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(860, 720));
    ImGui::Begin("Audio y dispositivos");
    app.drawInputSettings();
    ImGui::End();
}

TEST_F(InputSettingsUiTest, StereoIsLockedDuringATakeAndTheCurrentDeviceReopensOnce) {
    setWindowSize(900, 760);
    test::FreshConfig config;
    App app(window(), test::fontDir().parent_path().string(), "");
    AudioStatus status;
    status.inputActive = true;
    app.statusSource = [&] { return status; };
    app.settings.inputEnabled = true;
    const ImVec2 stereo(458, 128), combo(520, 100), firstItem(520, 124);
    run(3, [&] { drawSection(app); });
    app.recording.active = true;
    click(stereo, [&] { drawSection(app); });
    EXPECT_EQ(app.settings.inputMode, 1);
    app.recording.active = false;
    click(stereo, [&] { drawSection(app); });
    EXPECT_EQ(app.settings.inputMode, 0);

    // Every reopen of the device without a sound server tells of the silent engine once.
    auto opens = [&] {
        return std::count_if(app.toasts.begin(), app.toasts.end(), [](const Toast& t) {
            return t.text.rfind("No hay dispositivo de salida", 0) == 0;
        });
    };
    const auto before = opens();
    click(combo, [&] { drawSection(app); });
    click(firstItem, [&] { drawSection(app); });
    run(3, [&] { drawSection(app); });
    EXPECT_EQ(app.settings.inputDevice, "");
    EXPECT_EQ(opens(), before + 1);
}

}  // namespace
}  // namespace tavro
