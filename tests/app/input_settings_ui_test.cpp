// The input and recording section in a plain window under Xvfb, with the input running, a
// live meter and a finished latency measurement, and a measurement started by a click on
// "Medir latencia"; the screenshots are kept for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "app_test_util.h"
#include "imgui_internal.h"
#include "ui/ui_helpers.h"

namespace tavro {
namespace {

class InputSettingsUiTest : public test::StyledUiTest {
protected:
    // The open duplex device with the latencies it reports.
    static AudioStatus deviceStatus() {
        AudioStatus status = test::duplexStatus();
        status.outputLatencyMs = 10.7;
        status.inputLatencyMs = 5.3;
        return status;
    }
};

TEST_F(InputSettingsUiTest, DrawsTheInputMeterAndTheLatencySection) {
    setWindowSize(900, 760);
    test::FreshConfig config;
    App app(window(), test::fontDir().parent_path().string(), "");
    AudioStatus status = deviceStatus();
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

// The "Medir latencia" button clicked with the mouse: the engine's callback runs between the
// frames with its input fed by its own output of 480 frames earlier, and the UI clock is the
// UI library's own, so the measurement runs as in the program.
TEST_F(InputSettingsUiTest, MedirLatenciaMeasuresTheLoopbackAndShowsTheResult) {
    setWindowSize(900, 760);
    test::FreshConfig config;
    App app(window(), test::fontDir().parent_path().string(), "");
    AudioStatus status = deviceStatus();
    app.statusSource = [&] { return status; };
    app.settings.inputEnabled = true;
    std::deque<float> line(2 * 480, 0.0f);  // interleaved stereo delay line
    auto frame = [&] {
        std::vector<float> out(2 * 256), in(2 * 256);
        for (int done = 0; done < 4800; done += 256) {
            std::copy_n(line.begin(), in.size(), in.begin());
            line.erase(line.begin(), line.begin() + std::ptrdiff_t(in.size()));
            app.engine.process(out.data(), in.data(), 256);
            line.insert(line.end(), out.begin(), out.end());
        }
        app.updateAudioInput(ImGui::GetTime(), ImGui::GetIO().DeltaTime);
        drawSection(app);
    };
    const ImVec2 button(97, 441);  // "Medir latencia", under the instructions
    run(3, frame);
    EXPECT_EQ(app.settings.measuredLatency, -1);
    click(button, frame);
    ASSERT_TRUE(app.latencyTest.running) << "the click started the measurement";
    const double started = app.latencyTest.startTime;
    click(button, frame);  // a click on "Midiendo..." starts nothing new
    EXPECT_EQ(app.latencyTest.startTime, started);
    for (int i = 0; i < 600 && app.latencyTest.running; ++i) run(1, frame);
    ASSERT_FALSE(app.latencyTest.running);
    EXPECT_LT(ImGui::GetTime() - started, 4.0) << "about 3 s of UI time, far from the 15 s time-out";
    EXPECT_TRUE(app.latencyTest.result.ok) << app.latencyTest.result.message;
    EXPECT_EQ(app.settings.measuredLatency, 480);
    EXPECT_EQ(app.settings.measuredLatencyKey, "Altavoces|Microfono|48000|256");
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "Latencia medida: 10.0 ms (480 muestras)");
    run(2, frame);
    saveScreenshot(artifactDir() / "input_latency_measured.png");
}

}  // namespace
}  // namespace tavro
