// The main loop's frame decisions without a window: the draw-data fingerprint sees every
// change that alters the picture (and nothing else), the events that force a draw, and the
// refresh-rate hold.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/frame_pacing.h"
#include "imgui.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

TEST(HashBytes, EveryFlippedBitOfShortAndLongInputsChangesTheHash) {
    for (size_t size : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 100u}) {
        std::vector<unsigned char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        const uint64_t base = hashBytes(bytes.data(), size, 0);
        for (size_t i = 0; i < size; ++i)
            for (int bit = 0; bit < 8; ++bit) {
                bytes[i] ^= static_cast<unsigned char>(1u << bit);
                EXPECT_NE(hashBytes(bytes.data(), size, 0), base) << "size " << size << " byte " << i << " bit " << bit;
                bytes[i] ^= static_cast<unsigned char>(1u << bit);
            }
        EXPECT_EQ(hashBytes(bytes.data(), size, 0), base);
        EXPECT_NE(hashBytes(bytes.data(), size, 1), base) << "the seed chains";
    }
    EXPECT_NE(hashBytes("", 0, 0), hashBytes("\0", 1, 0)) << "the length counts";
}

// A UI library context with its font atlas built, no renderer: frames are built and rendered
// into draw data only.
class UiFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }
    // One frame of a window with a button and a label; its fingerprint.
    uint64_t frame(const char* label = "Etiqueta") {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Ventana");
        ImGui::Button("Boton", ImVec2(120, 40));
        ImGui::TextUnformatted(label);
        ImGui::End();
        ImGui::Render();
        return drawDataHash(*ImGui::GetDrawData());
    }
    ImGuiContext* ctx = nullptr;
};

TEST_F(UiFrames, TheSameUiGivesTheSameFingerprintAndAHoverOrATextChangesIt) {
    frame();
    frame();  // the window has settled its size and position
    const uint64_t still = frame();
    EXPECT_EQ(frame(), still);
    ImGui::GetIO().AddMousePosEvent(700, 500);  // nowhere near the window
    EXPECT_EQ(frame(), still) << "a pointer over nothing draws the same";
    ImGui::GetIO().AddMousePosEvent(60, 60);  // over the button
    const uint64_t hovered = frame();
    EXPECT_NE(hovered, still);
    EXPECT_EQ(frame(), hovered);
    EXPECT_NE(frame("Etiquetb"), hovered);
}

TEST_F(UiFrames, EachPartOfTheDrawDataThatChangesThePictureChangesTheFingerprint) {
    frame();
    frame();
    frame();
    ImDrawData& data = *ImGui::GetDrawData();
    ASSERT_GT(data.CmdListsCount, 0);
    ImDrawList& list = *data.CmdLists[0];
    ASSERT_GT(list.VtxBuffer.Size, 0);
    ASSERT_GT(list.CmdBuffer.Size, 0);
    const uint64_t base = drawDataHash(data);
    struct Case {
        const char* what;
        std::function<void()> change, undo;
    };
    const ImDrawVert v0 = list.VtxBuffer[list.VtxBuffer.Size - 1];
    const ImDrawIdx i0 = list.IdxBuffer[0];
    const ImDrawCmd c0 = list.CmdBuffer[0];
    const ImVec2 size0 = data.DisplaySize, scale0 = data.FramebufferScale, pos0 = data.DisplayPos;
    const Case cases[] = {
        {"the last vertex's colour", [&] { list.VtxBuffer.back().col ^= 1; },
         [&] { list.VtxBuffer.back() = v0; }},
        {"a vertex position", [&] { list.VtxBuffer.back().pos.x += 0.5f; }, [&] { list.VtxBuffer.back() = v0; }},
        {"a texture coordinate", [&] { list.VtxBuffer.back().uv.y += 0.001f; }, [&] { list.VtxBuffer.back() = v0; }},
        {"an index", [&] { list.IdxBuffer[0] = ImDrawIdx(i0 + 1); }, [&] { list.IdxBuffer[0] = i0; }},
        {"a clip rectangle", [&] { list.CmdBuffer[0].ClipRect.z -= 1.0f; }, [&] { list.CmdBuffer[0] = c0; }},
        {"a texture", [&] { list.CmdBuffer[0].TextureId = reinterpret_cast<ImTextureID>(intptr_t(2)); },
         [&] { list.CmdBuffer[0] = c0; }},
        {"an element count", [&] { list.CmdBuffer[0].ElemCount -= 3; }, [&] { list.CmdBuffer[0] = c0; }},
        {"an index offset", [&] { list.CmdBuffer[0].IdxOffset += 3; }, [&] { list.CmdBuffer[0] = c0; }},
        {"the display size", [&] { data.DisplaySize.x += 1; }, [&] { data.DisplaySize = size0; }},
        {"the display position", [&] { data.DisplayPos.y += 1; }, [&] { data.DisplayPos = pos0; }},
        {"the framebuffer scale", [&] { data.FramebufferScale = ImVec2(2, 2); },
         [&] { data.FramebufferScale = scale0; }},
        {"one vertex fewer", [&] { list.VtxBuffer.pop_back(); }, [&] { list.VtxBuffer.push_back(v0); }},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_NE(drawDataHash(data), base) << c.what;
        c.undo();
        EXPECT_EQ(drawDataHash(data), base) << c.what << " put back";
    }
}

SDL_Event windowEvent(uint8_t what, uint32_t id) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.windowID = id;
    return e;
}

TEST(EventDamagesPicture, WindowEventsThatLoseOrReshapeThePictureForceADrawOthersDoNot) {
    struct Case {
        uint8_t event;
        bool damages;
    };
    const Case cases[] = {
        {SDL_WINDOWEVENT_SHOWN, true},          {SDL_WINDOWEVENT_EXPOSED, true},
        {SDL_WINDOWEVENT_RESIZED, true},        {SDL_WINDOWEVENT_SIZE_CHANGED, true},
        {SDL_WINDOWEVENT_MAXIMIZED, true},      {SDL_WINDOWEVENT_RESTORED, true},
        {SDL_WINDOWEVENT_DISPLAY_CHANGED, true}, {SDL_WINDOWEVENT_MOVED, false},
        {SDL_WINDOWEVENT_ENTER, false},         {SDL_WINDOWEVENT_FOCUS_GAINED, false},
        {SDL_WINDOWEVENT_MINIMIZED, false},     {SDL_WINDOWEVENT_CLOSE, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eventDamagesPicture(windowEvent(c.event, 7), 7), c.damages) << int(c.event);
        EXPECT_FALSE(eventDamagesPicture(windowEvent(c.event, 8), 7)) << "another window's " << int(c.event);
    }
    SDL_Event e{};
    for (uint32_t type : {uint32_t(SDL_DISPLAYEVENT), uint32_t(SDL_RENDER_TARGETS_RESET), uint32_t(SDL_RENDER_DEVICE_RESET)}) {
        e.type = type;
        EXPECT_TRUE(eventDamagesPicture(e, 7)) << type;
    }
    for (uint32_t type : {uint32_t(SDL_MOUSEMOTION), uint32_t(SDL_KEYDOWN), uint32_t(SDL_USEREVENT)}) {
        e.type = type;
        EXPECT_FALSE(eventDamagesPicture(e, 7)) << type;
    }
}

TEST(FramePacer, DrawsTheFirstFrameAChangedFrameAndAnyFrameAfterDamageOnly) {
    FramePacer p;
    EXPECT_TRUE(p.shouldDraw(5));
    EXPECT_FALSE(p.shouldDraw(5));
    EXPECT_FALSE(p.shouldDraw(5));
    EXPECT_TRUE(p.shouldDraw(6));
    EXPECT_FALSE(p.shouldDraw(6));
    p.damage();
    EXPECT_TRUE(p.shouldDraw(6));
    EXPECT_FALSE(p.shouldDraw(6)) << "damage is used up by one draw";
    EXPECT_TRUE(p.shouldDraw(5)) << "back to an older picture draws";
    EXPECT_EQ(p.drawn(), 4u);
    EXPECT_EQ(p.skipped(), 4u);
}

TEST(FramePacer, HoldsToTheRefreshPeriodUnlessTheSwapWaitedForTheDisplay) {
    const Clock::time_point t0 = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
    struct Case {
        const char* what;
        std::optional<Clock::duration> swap;  // none: the frame was skipped
        Clock::duration at;                   // when the next frame would start, after t0
        bool held;
    };
    const Case cases[] = {
        {"a quick swap, next frame 2 ms later", Clock::duration(1ms), 2ms, true},
        {"a skipped frame, next pass 1 ms later", std::nullopt, 1ms, true},
        {"a skipped frame, next pass a period later", std::nullopt, period, false},
        {"a quick swap, next frame 50 ms later", Clock::duration(1ms), 50ms, false},
        {"a swap that waited 10 ms for the display", Clock::duration(10ms), 11ms, false},
        {"a swap of 3 ms (under a quarter period)", Clock::duration(3ms), 5ms, true},
    };
    for (const Case& c : cases) {
        FramePacer p(60);
        EXPECT_FALSE(p.holdUntil(t0).has_value()) << "nothing is held before the first frame";
        p.frameDone(t0, c.swap);
        const auto due = p.holdUntil(t0 + c.at);
        ASSERT_EQ(due.has_value(), c.held) << c.what;
        if (due) {
            EXPECT_EQ(*due, t0 + period) << c.what;
        }
    }
}

TEST(FramePacer, TheRefreshRateIsTheDisplaysOr60HzWhenItReportsNone) {
    const auto seconds = [](const FramePacer& p) { return std::chrono::duration<double>(p.period()).count(); };
    EXPECT_NEAR(seconds(FramePacer(0)), 1.0 / 60, 1e-6);
    EXPECT_NEAR(seconds(FramePacer(-5)), 1.0 / 60, 1e-6);
    EXPECT_NEAR(seconds(FramePacer(144)), 1.0 / 144, 1e-6);
    FramePacer p(60);
    p.setRefreshRate(75);
    EXPECT_NEAR(seconds(p), 1.0 / 75, 1e-6);
    EXPECT_EQ(refreshRateOrDefault(0), 60);
    EXPECT_EQ(refreshRateOrDefault(120), 120);
}

}  // namespace
}  // namespace tavro
