// Shared widgets driven with synthetic mouse and key input in a real window.
#include <gtest/gtest.h>

#include <set>

#include "imgui_internal.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui_helpers.h"

using namespace tavro;
using tavro::test::StyledUiTest;

namespace {

// One window at a fixed place holding whatever the test draws.
void inWindow(const char* name, const std::function<void()>& body, ImVec2 pos = ImVec2(20, 20),
              ImVec2 size = ImVec2(500, 500)) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    // NoMove matters for the drags: a press that misses a widget must not shift the window under
    // the pointer.
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
}

// Keeps the fader's value and results in members so they live across frames. body() draws one
// frame and records the fader's rectangle; handle() turns that rectangle and db into a pointer
// position, so at least one frame must be drawn before it, which settle() sees to.
class FaderTest : public StyledUiTest {
protected:
    float db = 0.0f;
    bool started = false, startedEver = false, changed = false;
    ImRect rect;
    const ImVec2 size{40, 212};  // travel 200 pixels

    void body() {
        inWindow("fader", [&] {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            changed = volumeFader("vol", &db, size, &started);
            startedEver |= started;
            rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        });
    }
    // Position 0 lies 6 pixels above the bottom edge and position 1 a further 200 up. With the
    // fader at y 100 to 312 these are y 306 and y 106.
    ImVec2 handle() const { return ImVec2(rect.GetCenter().x, rect.Max.y - 6 - dbToFaderPos(db) * 200.0f); }
    // The pointer is parked outside the window, and startedEver is cleared last so that these
    // frames leave no trace in it.
    void settle() {
        mouseMove(ImVec2(5, 5));
        run(3, [&] { body(); });
        startedEver = false;
    }
};

}  // namespace

TEST_F(FaderTest, WheelAtMinusInfinityJumpsToMinus60PlusStep) {
    db = -120.0f;
    settle();
    mouseMove(rect.GetCenter());
    run(1, [&] { body(); });
    wheel(1.0f);
    run(1, [&] { body(); });
    // From the -120 floor the wheel counts from -60: -60 + 0.5 = -59.5, half a decibel a notch.
    EXPECT_FLOAT_EQ(db, -59.5f);
    EXPECT_TRUE(startedEver);
    wheel(-2.0f);
    run(1, [&] { body(); });
    // Two notches down: -59.5 - 1.0 = -60.5, so -60 is the way out of the floor and not a lower
    // limit.
    EXPECT_FLOAT_EQ(db, -60.5f);
    db = 5.8f;
    wheel(1.0f);
    run(1, [&] { body(); });
    // 5.8 + 0.5 would be 6.3; the top is 6.
    EXPECT_FLOAT_EQ(db, 6.0f);
}

TEST_F(FaderTest, DoubleClickResetsToZero) {
    db = -17.0f;
    settle();
    // The position is taken once, so both presses land on the same pixel even if the value, and
    // with it the handle, moves in between.
    const ImVec2 p = handle();
    click(p, [&] { body(); });
    click(p, [&] { body(); });
    EXPECT_FLOAT_EQ(db, 0.0f);
    EXPECT_TRUE(startedEver);
}

TEST_F(FaderTest, DragFollowsTheLawAndPinsAtTheEnds) {
    db = 0.0f;
    settle();
    // 40 pixels up over a 200-pixel travel: position + 0.2.
    drag(
        handle(), ImVec2(handle().x, handle().y - 40), [&] { body(); }, 4);
    EXPECT_NEAR(db, faderPosToDb(dbToFaderPos(0.0f) + 0.2f), 0.01f);
    EXPECT_TRUE(startedEver);
    // Far below the bottom: exactly -inf; far above the top: exactly +6.
    drag(
        handle(), ImVec2(handle().x, handle().y + 400), [&] { body(); }, 4);
    // 400 pixels is twice the travel, so any start ends below the bottom. The limits are compared
    // exactly, because the ends must be the limit values and not something close.
    EXPECT_EQ(db, -120.0f);
    drag(
        handle(), ImVec2(handle().x, handle().y - 600), [&] { body(); }, 4);
    EXPECT_EQ(db, 6.0f);
}

TEST_F(FaderTest, ShiftDragIsTenTimesFiner) {
    db = -6.0f;
    settle();
    key(ImGuiMod_Shift, true);
    key(ImGuiKey_LeftShift, true);
    const float startPos = dbToFaderPos(db);
    drag(
        handle(), ImVec2(handle().x, handle().y - 50), [&] { body(); }, 5);
    key(ImGuiMod_Shift, false);
    key(ImGuiKey_LeftShift, false);
    run(1, [&] { body(); });
    // 50 / 200 x 0.1 = 0.025 of the travel. The check is made in fader position because the step
    // in decibels depends on where the handle stands.
    EXPECT_NEAR(dbToFaderPos(db), startPos + 50.0f / 200.0f * 0.1f, 1e-3f);
}

TEST_F(StyledUiTest, PanKnobDragDoubleClickAndTooltip) {
    float pan = 0.0f;
    bool started = false, resetStarted = false;
    ImRect rect;
    auto body = [&] {
        inWindow("pan", [&] {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            const float before = pan;
            panKnob("pan", &pan, 40.0f, &started);
            // Latches only when the frame that brings a non-zero pan to zero also reports a start,
            // so a reset is told apart from the start of a drag.
            if (started && before != 0.0f && pan == 0.0f) resetStarted = true;
            rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        });
    };
    mouseMove(ImVec2(5, 5));
    run(2, body);
    // Right 30, up 5: pan + (30 + 5) x 0.01.
    drag(rect.GetCenter(), ImVec2(rect.GetCenter().x + 30, rect.GetCenter().y - 5), body, 5);
    EXPECT_NEAR(pan, 0.35f, 1e-4f);
    // Clamped at the right end.
    drag(rect.GetCenter(), ImVec2(rect.GetCenter().x + 400, rect.GetCenter().y), body, 4);
    EXPECT_FLOAT_EQ(pan, 1.0f);
    // Shift: 0.002 per pixel.
    pan = 0.0f;
    key(ImGuiMod_Shift, true);
    key(ImGuiKey_LeftShift, true);
    drag(rect.GetCenter(), ImVec2(rect.GetCenter().x - 50, rect.GetCenter().y), body, 5);
    key(ImGuiMod_Shift, false);
    key(ImGuiKey_LeftShift, false);
    // 50 pixels left x 0.002 = -0.1. This non-zero pan is also what lets the double click below
    // count as a reset.
    EXPECT_NEAR(pan, -0.1f, 1e-4f);
    run(30, body);  // past the double-click time of the drag's press
    // Double click centres; the hovered knob shows its tooltip.
    click(rect.GetCenter(), body);
    click(rect.GetCenter(), body);
    EXPECT_FLOAT_EQ(pan, 0.0f);
    EXPECT_TRUE(resetStarted);
    run(2, body);
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    // ImGui keeps a tooltip's window after it closes, so finding it by name is not enough; the
    // flags tell whether it was drawn in the latest frames.
    EXPECT_TRUE(tip->Active || tip->WasActive);
}

TEST_F(StyledUiTest, IconButtonClickDisabledAndTooltip) {
    bool disabled = false;
    int clicks = 0;
    ImRect rect;
    auto body = [&] {
        inWindow("icons", [&] {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            if (iconButton("play", IconPlay, 32.0f, true, disabled, "Reproducir", ThemeColor::Success))
                ++clicks;
            rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        });
    };
    mouseMove(ImVec2(5, 5));
    run(2, body);
    click(rect.GetCenter(), body);
    EXPECT_EQ(clicks, 1);
    disabled = true;
    click(rect.GetCenter(), body);
    click(rect.GetCenter(), body);
    EXPECT_EQ(clicks, 1);
    // Resting on the disabled button brings its tooltip after the library's short delay.
    run(30, body);
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    mouseMove(ImVec2(5, 5));
    run(3, body);
    EXPECT_FALSE(tip->Active);
}

TEST_F(StyledUiTest, ToggleButtonReportsClicks) {
    bool on = false;
    ImRect rect;
    auto body = [&] {
        inWindow("toggle", [&] {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            if (toggleButton("M", on, ThemeColor::Warning, ImVec2(24, 20), "Silenciar")) on = !on;
            rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        });
    };
    mouseMove(ImVec2(5, 5));
    run(2, body);
    click(rect.GetCenter(), body);
    EXPECT_TRUE(on);
    // Hovering could tint the button, so the pointer leaves before the colour is read.
    mouseMove(ImVec2(5, 5));
    run(2, body);
    // On: the button is the accent at alpha 0.9 over the window background.
    const uint32_t px = pixel(int(rect.Min.x) + 3, int(rect.Max.y) - 3) & 0xFFFFFF;
    const uint32_t expect = mixColor(ThemeColor::WindowBg, ThemeColor::Warning, 0.9f);
    for (int sh : {0, 8, 16}) EXPECT_NEAR(int((px >> sh) & 0xFF), int((expect >> sh) & 0xFF), 3) << sh;
    click(rect.GetCenter(), body);
    EXPECT_FALSE(on);
}

TEST_F(StyledUiTest, LevelMeterColoursByLevel) {
    float peak = -3.0f, hold = 0.5f;
    // Two 10-pixel bars with a 1-pixel gap make 21; the top 7 of the 207 pixels belong to the clip
    // strip.
    const ImVec2 origin(100, 100), size(21, 207);  // bars 10 wide, 200 high from y = 107
    auto body = [&] {
        inWindow("meter", [&] {
            ImGui::SetCursorScreenPos(origin);
            levelMeter(size, peak, peak, hold, -70.0f, false);
        });
    };
    run(2, body);
    auto rgb = [&](float x, float y) { return pixel(int(x), int(y)) & 0xFFFFFF; };
    const float y1 = origin.y + size.y, h = 200.0f;
    // The bars run from -60 to +6 dB, 66 dB over 200 pixels. -6 dB is 54 dB above the bottom: 200
    // x 54 / 66 = 163.6 pixels up, at y 143.4. In the same way 0 dB falls at y 125.2 and the -3 dB
    // peak at y 134.3.
    const float yMinus6 = y1 - h * 54.0f / 66.0f, yZero = y1 - h * 60.0f / 66.0f,
                yPeak = y1 - h * 57.0f / 66.0f;
    const float xl = origin.x + 4, xr = origin.x + 15;
    auto near = [](uint32_t a, uint32_t b) {
        for (int sh : {0, 8, 16})
            if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > 24) return false;
        return true;
    };
    // Green low down, amber between -6 dB and the peak, background above the peak, no red.
    EXPECT_TRUE(near(rgb(xr, y1 - 20), ThemeColor::Success) || near(rgb(xr, y1 - 20), 0x2AA876));
    EXPECT_TRUE(near(rgb(xr, (yMinus6 + yPeak) * 0.5f), ThemeColor::Warning));
    EXPECT_TRUE(near(rgb(xr, (yZero + origin.y + 7) * 0.5f), ThemeColor::DeepBg));
    // Every row of the right bar is scanned: its hold of -70 dB lies below the -60 dB bottom, so
    // no line may show.
    for (float y = origin.y + 7; y < y1; y += 1.0f) EXPECT_FALSE(near(rgb(xr, y), ThemeColor::Error)) << y;
    // The left hold at +0.5 dB is a red line; the right hold at -70 dB draws none.
    const float yHold = y1 - h * 60.5f / 66.0f;
    bool red = false;
    // The hold line sits at a fractional height, 183.3 pixels up at y 123.7, so one row on either
    // side is accepted.
    for (float y = yHold - 1; y <= yHold + 1; y += 1.0f) red |= near(rgb(xl, y), ThemeColor::Error);
    EXPECT_TRUE(red);
    // Clip strip: Frame colour until clipped.
    EXPECT_TRUE(near(rgb(origin.x + 10, origin.y + 2), ThemeColor::Frame));
}

TEST_F(StyledUiTest, SameLineIfRoomBreaksOnNarrowWorkArea) {
    const int oldW = width(), oldH = height();
    // The two widths bracket the limit for a first argument of 2.0: 1198 breaks the line, 1200
    // does not. The inner window stays 300 wide in both, so the size of the main window decides.
    struct Case {
        int width;
        bool sameLine;
    } cases[] = {{1198, false}, {1200, true}};
    for (const Case& c : cases) {
        setWindowSize(c.width, 400);
        float yA = 0, yB = 0;
        run(2, [&] {
            inWindow(
                "line",
                [&] {
                    ImGui::Button("A");
                    yA = ImGui::GetItemRectMin().y;
                    sameLineIfRoom(2.0f, 10.0f);
                    ImGui::Button("B");
                    yB = ImGui::GetItemRectMin().y;
                },
                ImVec2(0, 0), ImVec2(300, 200));
        });
        EXPECT_EQ(yA == yB, c.sameLine) << c.width;
    }
    setWindowSize(oldW, oldH);
}

// All 32 icons on one sheet: none is blank, no two are alike, and two renders are identical.
TEST_F(StyledUiTest, IconSheetIsCompleteAndStable) {
    const float cell = 48.0f;
    // Eight cells a row: kind k is centred at column k % 8, row k / 8. Kind 32 falls in column 0
    // of row 4, centred at (64, 256), inside the 500 x 400 window.
    const ImVec2 origin(40, 40);
    auto body = [&] {
        inWindow(
            "sheet",
            [&] {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                for (int k = 0; k < IconCount + 1; ++k) {
                    const ImVec2 c(origin.x + (k % 8) * cell + cell * 0.5f,
                                   origin.y + (k / 8) * cell + cell * 0.5f);
                    drawIcon(dl, k, c, 36.0f, colorU32(ThemeColor::Text, 1.0f));  // kind 32 draws nothing
                }
            },
            ImVec2(0, 0), ImVec2(500, 400));
    };
    run(2, body);
    const std::vector<uint8_t> first = readPixels();
    ASSERT_TRUE(saveScreenshot(artifactDir() / "icon_sheet.png"));
    run(1, body);
    EXPECT_EQ(first, readPixels());

    // Returns the count of bright pixels in a cell and the cell's green values row by row; the
    // count tells a blank cell, the values tell two icons apart.
    auto cellSignature = [&](int k) {
        std::vector<uint8_t> sig;
        int lit = 0;
        const int x0 = int(origin.x + (k % 8) * cell), y0 = int(origin.y + (k / 8) * cell);
        for (int y = 0; y < int(cell); ++y)
            for (int x = 0; x < int(cell); ++x) {
                uint8_t v = uint8_t(pixel(x0 + x, y0 + y) >> 8 & 0xFF);  // green channel
                sig.push_back(v);
                lit += v > 0x80;
            }
        return std::make_pair(lit, sig);
    };
    std::set<std::vector<uint8_t>> distinct;
    for (int k = 0; k < IconCount; ++k) {
        auto [lit, sig] = cellSignature(k);
        EXPECT_GT(lit, 20) << "icon " << k << " is blank";
        distinct.insert(sig);
    }
    EXPECT_EQ(distinct.size(), size_t(IconCount));
    EXPECT_EQ(cellSignature(IconCount).first, 0) << "an unknown kind draws nothing";
}

// A press that arrives in the same frame as the motion leading to it does not move the fader.
TEST_F(FaderTest, MotionBeforeThePressIsNotADrag) {
    db = -12.0f;
    settle();
    mouseMove(ImVec2(handle().x, handle().y + 300));
    // This frame lets ImGui register the far position; the jump back and the press then arrive
    // together in the next one. Taken as a drag, those 300 pixels would exceed the whole 200-pixel
    // travel.
    run(1, [&] { body(); });
    mouseMove(handle());
    mouseButton(true);
    run(1, [&] { body(); });
    EXPECT_FLOAT_EQ(db, -12.0f);
    mouseButton(false);
    run(1, [&] { body(); });
}

// Plain geometry on rectangles, so it runs without the window fixture. In the third case centred
// text would span 80 to 120 over a grab at 95 to 105, so it starts at 105 + 3 = 108. In the
// fourth, 153 + 100 passes the right edge at 200, so the text ends 3 before the grab: 140 - 3 -
// 100 = 37. In the last there are 130 pixels on the right against 60 on the left, hence 73.
TEST(SliderReadout, StaysClearOfTheGrab) {
    const ImRect frame(0, 0, 200, 20);
    struct Case {
        float grabX;  // the grab's left edge, 10 wide
        float textW;
        float wantX;
    } cases[] = {
        {5, 40, 80},     // clear of the centred text: centred
        {185, 40, 80},   // likewise at the right end
        {95, 40, 108},   // under the centre: right of the grab, where it fits
        {140, 100, 37},  // no room on the right: left of the grab
        {60, 150, 73},   // fits on neither side: the wider one, the right
    };
    for (const Case& c : cases) {
        const ImRect grab(c.grabX, 2, c.grabX + 10, 18);
        const ImVec2 p = sliderReadoutPos(frame, grab, ImVec2(c.textW, 14), 3.0f);
        EXPECT_FLOAT_EQ(p.x, c.wantX) << c.grabX;
        EXPECT_FLOAT_EQ(p.y, 3.0f);
    }
}

// The sliders draw their value text where the grab does not cover it, across the range.
TEST_F(StyledUiTest, SliderValueTextIsNotUnderTheGrab) {
    for (int value : {-24, -1, 0, 1, 12, 24}) {
        SCOPED_TRACE(value);
        int v = value;
        float f = float(value + 24) / 48.0f;
        ImDrawList* dl = nullptr;
        ImRect rects[2];
        auto body = [&] {
            inWindow("sliders", [&] {
                ImGui::SetCursorScreenPos(ImVec2(20, 40));
                ImGui::SetNextItemWidth(220);
                sliderIntBeside("##i", &v, -24, 24, "%+d semitonos");
                rects[0] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                ImGui::SetCursorScreenPos(ImVec2(20, 80));
                ImGui::SetNextItemWidth(220);
                sliderFloatBeside("##f", &f, 0.0f, 1.0f, "Frecuencia 1234 Hz", ImGuiSliderFlags_NoInput);
                rects[1] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
                dl = ImGui::GetWindowDrawList();
            });
        };
        mouseMove(ImVec2(5, 5));
        run(2, body);
        ASSERT_NE(dl, nullptr);
        // The pointer is parked away, so the grab is drawn in its idle colour and its vertices can
        // be picked out by exact colour.
        const ImU32 grabColour = ImGui::GetColorU32(ImGuiCol_SliderGrab);
        const ImU32 textColour = ImGui::GetColorU32(ImGuiCol_Text);
        for (const ImRect& frame : rects) {
            // Starts inside out, so the first vertex added sets all four edges and a rectangle
            // that got none fails the Min < Max checks.
            ImRect grab(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX), text = grab;
            for (const ImDrawVert& vx : dl->VtxBuffer) {
                if (!frame.Contains(vx.pos)) continue;
                if (vx.col == grabColour) grab.Add(vx.pos);
                if (vx.col == textColour) text.Add(vx.pos);
            }
            ASSERT_LT(grab.Min.x, grab.Max.x) << "grab drawn";
            ASSERT_LT(text.Min.x, text.Max.x) << "value text drawn";
            EXPECT_FALSE(text.Overlaps(grab)) << text.Min.x << ".." << text.Max.x << " grab " << grab.Min.x << ".."
                                              << grab.Max.x;
        }
    }
}
