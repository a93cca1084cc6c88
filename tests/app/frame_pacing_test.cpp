// The main loop's frame decisions without a window: the draw-data fingerprint sees every
// change that alters the picture (and nothing else), the changed rectangles between two
// frames, the events that force a draw, and the refresh-rate hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/frame_damage.h"
#include "app/frame_pacing.h"
#include "imgui.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

// Works without known hash values: each input is compared only with altered copies of itself. The
// sizes sit on both sides of 8, 32 and 64 bytes, where a hash that reads in blocks would pass from
// whole blocks to its tail.
TEST(HashBytes, EveryFlippedBitOfShortAndLongInputsChangesTheHash) {
    for (size_t size : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 100u}) {
        std::vector<unsigned char> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
        const uint64_t base = hashBytes(bytes.data(), size, 0);
        for (size_t i = 0; i < size; ++i)
            for (int bit = 0; bit < 8; ++bit) {
                // The same XOR is applied again after the check, so just one bit differs from the
                // base at a time. The equality check after the loops shows that the buffer really
                // came back to its first state.
                bytes[i] ^= static_cast<unsigned char>(1u << bit);
                EXPECT_NE(hashBytes(bytes.data(), size, 0), base)
                    << "size " << size << " byte " << i << " bit " << bit;
                bytes[i] ^= static_cast<unsigned char>(1u << bit);
            }
        EXPECT_EQ(hashBytes(bytes.data(), size, 0), base);
        EXPECT_NE(hashBytes(bytes.data(), size, 1), base) << "the seed chains";
    }
    // No bytes against one zero byte: a hash that filled its tail with zeros and left out the
    // length would give the same value for both.
    EXPECT_NE(hashBytes("", 0, 0), hashBytes("\0", 1, 0)) << "the length counts";
}

// A UI library context with its font atlas built, no renderer: frames are built and rendered
// into draw data only.
class UiFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file, window positions are neither loaded from an earlier run nor saved for
        // the next one, so frames depend only on what the test sets.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels is what builds the atlas, which NewFrame needs before it can lay
        // out text. The atlas owns the pixels, so nothing is freed here.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Any non-null id will do, as no renderer looks it up. It must differ from the 2 used
        // later as the changed texture.
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(1)));
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }
    // One frame of a window with a button and a label; its fingerprint.
    uint64_t frame(const char* label = "Etiqueta") {
        // Position and size are forced on every frame, so only the label and the pointer can alter
        // the picture. The hash is taken right after Render because the draw data holds only until
        // the next NewFrame.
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
    // The window spans x 10 to 310 and y 10 to 210, so (700, 500) is well outside it. The event is
    // queued and takes effect in the NewFrame inside the next frame() call.
    ImGui::GetIO().AddMousePosEvent(700, 500);  // nowhere near the window
    EXPECT_EQ(frame(), still) << "a pointer over nothing draws the same";
    // With the default style the button starts near (18, 37) and measures 120 by 40, so (60, 60)
    // falls inside it.
    ImGui::GetIO().AddMousePosEvent(60, 60);  // over the button
    const uint64_t hovered = frame();
    EXPECT_NE(hovered, still);
    EXPECT_EQ(frame(), hovered);
    // The new label has the same 8 letters but for the last, so vertex and index counts stay equal
    // and only the glyph data can give the change away.
    EXPECT_NE(frame("Etiquetb"), hovered);
}

TEST_F(UiFrames, EachPartOfTheDrawDataThatChangesThePictureChangesTheFingerprint) {
    frame();
    frame();
    frame();
    // A reference to the context's own draw data, which the cases edit in place. No frame may be
    // built before the test ends, or the lists under these references would be rebuilt.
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
    // Copies taken by value before any edit; the undo steps put them back. The lambdas capture by
    // reference, so these must outlive the table.
    const ImDrawVert v0 = list.VtxBuffer[list.VtxBuffer.Size - 1];
    const ImDrawIdx i0 = list.IdxBuffer[0];
    const ImDrawCmd c0 = list.CmdBuffer[0];
    const ImVec2 size0 = data.DisplaySize, scale0 = data.FramebufferScale, pos0 = data.DisplayPos;
    // Each row edits one thing and has its own undo. The element count and index offset move by 3,
    // a whole triangle, so the command stays well formed. The last row also changes the vertex
    // count, which its push_back restores.
    const Case cases[] = {
        {"the last vertex's colour", [&] { list.VtxBuffer.back().col ^= 1; },
         [&] { list.VtxBuffer.back() = v0; }},
        {"a vertex position", [&] { list.VtxBuffer.back().pos.x += 0.5f; },
         [&] { list.VtxBuffer.back() = v0; }},
        {"a texture coordinate", [&] { list.VtxBuffer.back().uv.y += 0.001f; },
         [&] { list.VtxBuffer.back() = v0; }},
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
        // Also guards the rows that follow: an undo that left something behind would make every
        // later difference from the base meaningless.
        EXPECT_EQ(drawDataHash(data), base) << c.what << " put back";
    }
}

// One single rectangle must hold the whole area; two that cover it only together do not count.
// Shared edges do count, and an empty list covers nothing.
bool covers(const std::vector<DamageRect>& rects, float x0, float y0, float x1, float y1) {
    for (const DamageRect& r : rects)
        if (r.x0 <= x0 && r.y0 <= y0 && r.x1 >= x1 && r.y1 >= y1) return true;
    return false;
}
// Overlaps are counted twice, so the sum can only overstate the damaged area, which suits its use
// as an upper limit.
float area(const std::vector<DamageRect>& rects) {
    float a = 0;
    for (const DamageRect& r : rects) a += r.area();
    return a;
}

// Two still windows, the second with a bar whose width is `bar` and a label.
class DamageFrames : public UiFrames {
protected:
    void draw(float bar, const char* label = "00:00") {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Quieta");
        ImGui::TextUnformatted("Nada cambia aqui");
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(400, 300));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Movil");
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // Drawn straight into the window's list, the bar takes no layout space. The Dummy below
        // reserves a fixed 200 by 12, so the label stays put whatever the bar's width, and a new
        // width only moves the right-hand vertices.
        ImGui::GetWindowDrawList()->AddRectFilled(p, ImVec2(p.x + bar, p.y + 10), IM_COL32(255, 0, 0, 255));
        ImGui::Dummy(ImVec2(200, 12));
        ImGui::TextUnformatted(label);
        ImGui::End();
        ImGui::Render();
    }
    // Each update is compared with the frame given to the update before it. Frames made by draw()
    // alone never reach the tracker, which lets tests settle the windows first and still get a
    // first update.
    FrameDamageResult next(float bar, const char* label = "00:00") {
        draw(bar, label);
        return damage.update(*ImGui::GetDrawData());
    }
    FrameDamage damage;
};

TEST_F(DamageFrames, TheFirstFrameIsWholeAStillFrameIsNothingAndAMovedBarIsItsOldAndNewPlace) {
    draw(50);
    draw(50);  // settled
    EXPECT_TRUE(next(50).full) << "nothing to compare with";
    const FrameDamageResult still = next(50);
    EXPECT_FALSE(still.any());

    const FrameDamageResult moved = next(80);
    ASSERT_FALSE(moved.full);
    ASSERT_FALSE(moved.rects.empty());
    // The bar starts at the window's content (about 408, 327): its old end 50 and new end 80.
    std::string listed;
    for (const DamageRect& r : moved.rects)
        listed += std::to_string(r.x0) + "," + std::to_string(r.y0) + "-" + std::to_string(r.x1) + "," +
                  std::to_string(r.y1) + " ";
    // The old bar spans about x 408 to 458 and the new one 408 to 488, both y 327 to 337. The area
    // asked for lies a little inside that, so small layout shifts do not matter.
    EXPECT_TRUE(covers(moved.rects, 410, 328, 480, 336)) << "the bar, old and new: " << listed;
    // The limit is 18,000 square pixels against 60,000 for the whole window, so redrawing the full
    // window fails here.
    EXPECT_LT(area(moved.rects), 300.0f * 60.0f) << "no more than the bar's neighbourhood";
    // The still window ends at x 310 and the moving one starts at 400; 390 leaves 10 px of slack
    // for padding around the damage.
    for (const DamageRect& r : moved.rects) EXPECT_GE(r.x0, 390.0f) << "the still window is not redrawn";

    EXPECT_FALSE(next(80).any());
    damage.invalidate();
    EXPECT_TRUE(next(80).full);
}

TEST_F(DamageFrames, AChangedTextRedrawsItsCommandsAreaAndADifferentWindowSetIsWhole) {
    draw(50);
    draw(50);
    next(50);
    const FrameDamageResult text = next(50, "00:01:23");  // more glyphs: the list changes shape
    ASSERT_FALSE(text.full);
    ASSERT_FALSE(text.rects.empty());
    for (const DamageRect& r : text.rects) {
        EXPECT_GE(r.x0, 390.0f) << "only the second window";
        EXPECT_GE(r.y0, 290.0f);
    }
    // A third window (shown from its second frame on): the lists no longer match one to one.
    auto threeWindows = [] {
        // No positions are set here: the two known windows keep theirs from earlier frames, and
        // only the new one adds a list.
        ImGui::NewFrame();
        ImGui::Begin("Quieta");
        ImGui::End();
        ImGui::Begin("Nueva");
        ImGui::TextUnformatted("hola");
        ImGui::End();
        ImGui::Begin("Movil");
        ImGui::End();
        ImGui::Render();
    };
    threeWindows();
    // This update makes the new window's hidden first frame the one to compare with, so the next
    // update sees the number of lists grow to three.
    damage.update(*ImGui::GetDrawData());
    threeWindows();
    ASSERT_EQ(ImGui::GetDrawData()->CmdListsCount, 3);
    EXPECT_TRUE(damage.update(*ImGui::GetDrawData()).full);
}

TEST(AddDamage, OverlappingAndNearRectanglesMergeAndTheCountStaysBounded) {
    std::vector<DamageRect> rects;
    // The first two boxes join into 0,0 to 20,20. The third starts at x 24, 4 px from that edge,
    // and joins too, giving 0,0 to 30,20.
    addDamage(rects, {0, 0, 10, 10}, 8);
    addDamage(rects, {5, 5, 20, 20}, 8);
    ASSERT_EQ(rects.size(), 1u) << "overlapping";
    EXPECT_TRUE(covers(rects, 0, 0, 20, 20));
    addDamage(rects, {24, 0, 30, 5}, 8);
    EXPECT_EQ(rects.size(), 1u) << "4 px apart";
    addDamage(rects, {100, 100, 110, 110}, 8);
    EXPECT_EQ(rects.size(), 2u) << "far apart stays apart";
    addDamage(rects, {50, 50, 50, 60}, 8);
    EXPECT_EQ(rects.size(), 2u) << "an empty rectangle adds nothing";
    // Twenty 5 px squares, 95 px apart, join the two rectangles already there. That is 22 separate
    // places for at most 8 entries, so some must merge although they are far apart; merging may
    // add area but must not lose any.
    for (int i = 0; i < 20; ++i) addDamage(rects, {float(i * 100), 500, float(i * 100 + 5), 505}, 8);
    EXPECT_LE(rects.size(), 8u);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(covers(rects, float(i * 100), 500, float(i * 100 + 5), 505)) << i;
    EXPECT_TRUE(covers(rects, 100, 100, 110, 110));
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
        {SDL_WINDOWEVENT_SHOWN, true},           {SDL_WINDOWEVENT_EXPOSED, true},
        {SDL_WINDOWEVENT_RESIZED, true},         {SDL_WINDOWEVENT_SIZE_CHANGED, true},
        {SDL_WINDOWEVENT_MAXIMIZED, true},       {SDL_WINDOWEVENT_RESTORED, true},
        {SDL_WINDOWEVENT_DISPLAY_CHANGED, true}, {SDL_WINDOWEVENT_MOVED, false},
        {SDL_WINDOWEVENT_ENTER, false},          {SDL_WINDOWEVENT_FOCUS_GAINED, false},
        {SDL_WINDOWEVENT_MINIMIZED, false},      {SDL_WINDOWEVENT_CLOSE, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eventDamagesPicture(windowEvent(c.event, 7), 7), c.damages) << int(c.event);
        // The same event with another window's id must be ignored, even for the kinds that force a
        // draw.
        EXPECT_FALSE(eventDamagesPicture(windowEvent(c.event, 8), 7)) << "another window's " << int(c.event);
    }
    // These events carry no matching window id, yet display changes and renderer resets must force
    // a draw all the same.
    SDL_Event e{};
    for (uint32_t type : {uint32_t(SDL_DISPLAYEVENT), uint32_t(SDL_RENDER_TARGETS_RESET),
                          uint32_t(SDL_RENDER_DEVICE_RESET)}) {
        e.type = type;
        EXPECT_TRUE(eventDamagesPicture(e, 7)) << type;
    }
    // Input forces nothing by itself; if it alters the interface, the changed fingerprint brings
    // the draw.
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
    // Only the last drawn fingerprint counts, not a history: 5 was drawn before, but 6 is on
    // screen now.
    EXPECT_TRUE(p.shouldDraw(5)) << "back to an older picture draws";
    // The draws are 5, 6, 6 after the damage, and 5 again; the four repeated calls in between are
    // the skips.
    EXPECT_EQ(p.drawn(), 4u);
    EXPECT_EQ(p.skipped(), 4u);
}

TEST(FramePacer, AFrameBeginsNoSoonerThanOneRefreshPeriodAfterTheLast) {
    const Clock::time_point t0 = Clock::now();
    // The cast cuts off the fraction: with nanosecond ticks, 1/60 s becomes 16,666,666 ns. The
    // pacer's own period must be cut the same way, since the checks below compare exact time
    // points.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
    struct Case {
        const char* what;
        Clock::duration at;  // when the next frame would begin, after the last one began
        bool held;
    };
    const Case cases[] = {
        {"a quick frame (unsynchronised swap or skipped frame), 1 ms", 1ms, true},
        {"a slow unsynchronised swap, 6 ms", 6ms, true},
        {"just under a period", period - 1us, true},
        {"a period later (a swap that waited for the display)", period, false},
        {"after a 50 ms event wait", 50ms, false},
    };
    for (const Case& c : cases) {
        FramePacer p(60);
        EXPECT_FALSE(p.holdUntil(t0).has_value()) << "nothing is held before the first frame";
        p.frameDone(t0);
        // Time is passed in, so nothing sleeps. Exactly one period after the last frame is already
        // free; one microsecond earlier is held.
        const auto due = p.holdUntil(t0 + c.at);
        ASSERT_EQ(due.has_value(), c.held) << c.what;
        if (due) {
            // The due time counts from the start of the last frame, not from the moment of asking:
            // asked at 6 ms, about 10.7 ms remain.
            EXPECT_EQ(*due, t0 + period) << c.what;
        }
    }
    FramePacer p(120);
    p.frameDone(t0);
    // At 120 Hz the period is about 8.3 ms, so 1 ms is still held and the optional has a value to
    // read.
    EXPECT_EQ(*p.holdUntil(t0 + 1ms), t0 + p.period()) << "the period follows the refresh rate";
}

TEST(FramePacer, TheRefreshRateIsTheDisplaysOr60HzWhenItReportsNone) {
    const auto seconds = [](const FramePacer& p) {
        return std::chrono::duration<double>(p.period()).count();
    };
    // The tolerance of one microsecond absorbs the rounding of the period to whole clock ticks.
    EXPECT_NEAR(seconds(FramePacer(0)), 1.0 / 60, 1e-6);
    EXPECT_NEAR(seconds(FramePacer(-5)), 1.0 / 60, 1e-6);
    EXPECT_NEAR(seconds(FramePacer(144)), 1.0 / 144, 1e-6);
    FramePacer p(60);
    // A new rate replaces the period of a pacer already in use.
    p.setRefreshRate(75);
    EXPECT_NEAR(seconds(p), 1.0 / 75, 1e-6);
    EXPECT_EQ(refreshRateOrDefault(0), 60);
    EXPECT_EQ(refreshRateOrDefault(120), 120);
}

}  // namespace
}  // namespace tavro
