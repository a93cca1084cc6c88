// The dock layer in a real 1600 x 940 window: preset layouts built with the builder calls,
// collapsing hidden leaves, splitter, tab and floating-window gestures, and the layout text.
#include <gtest/gtest.h>

#include <random>

#include "imgui_internal.h"
#include "ui/dock.h"
#include "ui/theme.h"
#include "ui_helpers.h"
#include "workspace_model.h"

using namespace tavro;
using tavro::test::Workspace;

namespace {

// All expected sizes derive from these. kSep is the gap between two leaves, and kTol allows for
// positions rounded to whole pixels, since a share such as 0.19 of 1598 is 303.62.
constexpr float W = 1600, H = 940, kSep = 2, kTol = 1.5f;

// The fixture draws a model workspace in a real window. Tests build a preset, run frames so that
// the layout is computed, and compare the rectangles reported by the dock layer with ones worked
// out from the ratios. The node ids in ws.nodes are those of the last preset built.
class DockTest : public tavro::test::StyledUiTest {
protected:
    Workspace ws;

    void SetUp() override {
        StyledUiTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the window is used.
        if (HasFatalFailure()) return;
        setWindowSize(int(W), int(H));
        dock::init();
        // With this set, a drag inside a window's content does not move the window, so only the
        // title bar can start a move.
        ImGui::GetIO().ConfigWindowsMoveFromTitleBarOnly = true;
        // The pointer is parked far outside the window so that nothing is hovered when a test
        // begins.
        mouseMove(ImVec2(-1000, -1000));
        ImGui::ClearIniSettings();
    }

    void frames(int n) {
        run(n, [&] { ws.draw(); });
    }
    void preset(const char* name) {
        run(1, [&] {
            // The preset is built and drawn within the same frame. The two frames after it let the
            // sizes and the tabs settle before a test reads them.
            ws.buildPreset(name, ImVec2(W, H));
            ws.draw();
        });
        frames(2);
    }
    std::function<void()> body() {
        // The gesture helpers take a callback that draws a frame, since ImGui sees a drag only as
        // mouse changes between frames.
        return [&] { ws.draw(); };
    }
    ImRect leafRect(ImGuiID id) { return dock::findNode(id).rect; }
    ImRect nodeOf(const char* window) { return leafRect(dock::windowNode(window)); }

    // The leaf has `ratio` of the whole along the axis (less the separator) and sits on `side`.
    void expectShare(const ImRect& part, const ImRect& whole, int axis, float ratio, bool atStart,
                     const char* what) {
        // The separator is taken off before the ratio is applied. For the left panel of Produccion
        // that is 0.19 * (1600 - 2) = 303.62 pixels.
        const float expect = ratio * (whole.Max[axis] - whole.Min[axis] - kSep);
        EXPECT_NEAR(part.Max[axis] - part.Min[axis], expect, kTol) << what;
        // The size may be off by rounding, but the outer edge must match exactly, as must both
        // edges on the other axis. A gap or an overlap at the border therefore fails.
        if (atStart)
            EXPECT_EQ(part.Min[axis], whole.Min[axis]) << what;
        else
            EXPECT_EQ(part.Max[axis], whole.Max[axis]) << what;
        const int other = 1 - axis;
        EXPECT_EQ(part.Min[other], whole.Min[other]) << what;
        EXPECT_EQ(part.Max[other], whole.Max[other]) << what;
    }
    // The content of a shown window lies in its leaf below the tab strip.
    void expectShownIn(const char* window, ImGuiID leaf) {
        EXPECT_EQ(dock::windowNode(window), leaf) << window;
        const ImRect r = dock::windowRect(window), l = leafRect(leaf);
        // A window that is not shown reports an empty rectangle, so this catches one that is
        // docked in the right leaf but hidden behind another tab.
        EXPECT_FALSE(r.GetWidth() <= 0) << window;
        EXPECT_EQ(r.Min.x, l.Min.x) << window;
        EXPECT_EQ(r.Max.x, l.Max.x) << window;
        EXPECT_EQ(r.Max.y, l.Max.y) << window;
        EXPECT_NEAR(r.Min.y - l.Min.y, ImGui::GetFrameHeight(), 0.5f) << window;
    }
    // One snapshot of the six main windows stands for the whole arrangement. Hidden ones add an
    // empty rectangle, so a window that appears or disappears changes the result too.
    std::vector<std::pair<std::string, ImRect>> shownRects() {
        std::vector<std::pair<std::string, ImRect>> out;
        for (const char* w :
             {"###playlist", "###browser", "###inspector", "###mixer", "###voicelab", "###history"})
            out.emplace_back(w, dock::windowRect(w));
        return out;
    }
};

const ImRect kAll(ImVec2(0, 0), ImVec2(W, H));

}  // namespace

// ImRect is a global type, so the operator has to be at global scope for argument-dependent lookup
// to find it when std::pair and std::vector are compared; inside a namespace it would be missed.
// The comparison is exact on purpose, because a restored layout must match to the pixel.
static bool operator==(const ImRect& a, const ImRect& b) {
    return a.Min.x == b.Min.x && a.Min.y == b.Min.y && a.Max.x == b.Max.x && a.Max.y == b.Max.y;
}
// Like the comparison, this must be global. It lets gtest print the rectangles of a failed check
// as coordinates instead of raw bytes.
static std::ostream& operator<<(std::ostream& o, const ImRect& r) {
    return o << "(" << r.Min.x << "," << r.Min.y << ")-(" << r.Max.x << "," << r.Max.y << ")";
}

TEST_F(DockTest, LookupTellsWhetherTheSpaceIsBuilt) {
    const ImGuiID id = dock::spaceId("TavroDockLookup");
    EXPECT_FALSE(dock::findNode(id).exists);
    dock::builderAddNode(id);
    dock::NodeInfo n = dock::findNode(id);
    // A new space is a single leaf and is itself the central node. On the first split that role
    // passes to the part left over and not to the panel that was cut off.
    EXPECT_TRUE(n.exists && n.isCentral && n.isLeaf);
    EXPECT_FALSE(n.hasChildNodes || n.hasWindows);
    ImGuiID left = 0, rest = 0;
    EXPECT_NE(dock::builderSplitNode(id, dock::Dir::Left, 0.3f, &left, &rest), 0u);
    EXPECT_TRUE(dock::findNode(id).hasChildNodes);
    EXPECT_TRUE(dock::findNode(rest).isCentral);
    EXPECT_FALSE(dock::findNode(left).isCentral);
    // The space has children by now, so a second split of the same node returns 0. The results may
    // be null when the caller does not need them.
    EXPECT_EQ(dock::builderSplitNode(id, dock::Dir::Up, 0.5f, nullptr, nullptr), 0u) << "only leaves split";
    dock::builderDockWindow("###lookup", left);
    EXPECT_TRUE(dock::findNode(left).hasWindows);
    dock::builderRemoveNode(id);
    EXPECT_FALSE(dock::findNode(id).exists);
    // Removing the space also forgets which windows were docked in it, even one that was never
    // drawn.
    EXPECT_EQ(dock::windowNode("###lookup"), 0u);
}

TEST_F(DockTest, ProduccionPlacesEachWindow) {
    preset("Produccion");
    const auto& n = ws.nodes;
    const ImRect left = leafRect(n.left), right = leafRect(n.right), bottom = leafRect(n.bottom),
                 centre = leafRect(n.centre);
    expectShare(left, kAll, 0, 0.19f, true, "left");
    // Each ratio applies to what the earlier splits left, not to the whole window. The right panel
    // takes 0.21 of the width that remains after the left panel and its separator, and the bottom
    // takes 0.36 of the column between the two.
    const ImRect rest(ImVec2(left.Max.x + kSep, 0), ImVec2(W, H));
    expectShare(right, rest, 0, 0.21f, false, "right");
    const ImRect rest2(rest.Min, ImVec2(right.Min.x - kSep, H));
    expectShare(bottom, rest2, 1, 0.36f, false, "bottom");
    expectShare(centre, rest2, 1, 0.64f, true, "centre");
    expectShownIn("###browser", n.left);
    expectShownIn("###inspector", n.right);
    expectShownIn("###mixer", n.bottom);
    expectShownIn("###playlist", n.centre);
    // Docked but hidden: the history is no tab and begin was not asked for it.
    EXPECT_EQ(dock::windowNode("###history"), n.right);
    EXPECT_EQ(dock::tabRect("###history").GetWidth(), 0.0f);
    EXPECT_GT(dock::tabRect("###inspector").GetWidth(), 0.0f);
    EXPECT_EQ(dock::windowNode("###tune"), n.bottom);
    EXPECT_EQ(dock::windowNode("###monitor"), n.right);
}

TEST_F(DockTest, EdicionMezclaMovilAndVoiceLab) {
    {
        preset("Edicion");
        const auto& n = ws.nodes;
        const ImRect right = leafRect(n.right);
        expectShare(right, kAll, 0, 0.24f, false, "Edicion right");
        const ImRect rest(ImVec2(0, 0), ImVec2(right.Min.x - kSep, H));
        expectShare(leafRect(n.bottom), rest, 1, 0.22f, false, "Edicion bottom");
        expectShare(leafRect(n.centre), rest, 1, 0.78f, true, "Edicion centre");
        expectShownIn("###inspector", n.right);  // first tab in front
        expectShownIn("###mixer", n.bottom);
        expectShownIn("###playlist", n.centre);
        EXPECT_GT(dock::tabRect("###history").GetWidth(), 0.0f);
        // The history shares a leaf with the inspector. It has a tab, but only the window in front
        // is told to draw its content.
        EXPECT_FALSE(ws.lastBegin["history"]) << "a tab not in front begins hidden";
        EXPECT_FALSE(ws.flags.browser);
    }
    {
        preset("Mezcla");
        const auto& n = ws.nodes;
        const ImRect bottom = leafRect(n.bottom);
        expectShare(bottom, kAll, 1, 0.58f, false, "Mezcla bottom");
        // Here the bottom is split off first, so the mixer spans the full width and the right
        // panel reaches down only to the mixer. In Produccion the side panels come first and have
        // the full height.
        const ImRect top(ImVec2(0, 0), ImVec2(W, bottom.Min.y - kSep));
        expectShare(leafRect(n.right), top, 0, 0.24f, false, "Mezcla right");
        expectShare(leafRect(n.centre), top, 0, 0.76f, true, "Mezcla centre");
        expectShownIn("###mixer", n.bottom);
        expectShownIn("###inspector", n.right);
        EXPECT_EQ(dock::windowNode("###browser"), n.right);
        EXPECT_FALSE(ws.lastBegin["browser"]);
        expectShownIn("###playlist", n.centre);
    }
    {
        preset("Movil");
        const auto& n = ws.nodes;
        expectShare(leafRect(n.bottom), kAll, 1, 0.42f, false, "Movil bottom");
        expectShare(leafRect(n.top), kAll, 1, 0.58f, true, "Movil top");
        expectShownIn("###playlist", n.top);
        expectShownIn("###mixer", n.bottom);
        // Three visible tabs in build order; the hidden history and Voice Lab are none.
        const float xm = dock::tabRect("###mixer").Min.x, xb = dock::tabRect("###browser").Min.x,
                    xi = dock::tabRect("###inspector").Min.x;
        // Tabs run from left to right in the order in which the windows were docked, here mixer,
        // browser and inspector.
        EXPECT_LT(xm, xb);
        EXPECT_LT(xb, xi);
        EXPECT_EQ(dock::tabRect("###voicelab").GetWidth(), 0.0f);
        EXPECT_TRUE(ws.lastBegin["mixer"]);
        EXPECT_FALSE(ws.lastBegin["browser"]);
        EXPECT_FALSE(ws.lastBegin["inspector"]);
        EXPECT_EQ(dock::windowNode("###lyrics"), n.bottom);
    }
    {
        preset("Voice Lab");
        const auto& n = ws.nodes;
        const ImRect left = leafRect(n.left);
        expectShare(left, kAll, 0, 0.22f, true, "Voice Lab left");
        const ImRect rest(ImVec2(left.Max.x + kSep, 0), ImVec2(W, H));
        expectShare(leafRect(n.bottom), rest, 1, 0.35f, false, "Voice Lab bottom");
        expectShownIn("###browser", n.left);
        expectShownIn("###voicelab", n.centre);
        expectShownIn("###playlist", n.bottom);
        EXPECT_FALSE(ws.flags.mixer || ws.flags.inspector);
        EXPECT_EQ(dock::windowNode("###stems"), n.centre);
        EXPECT_EQ(dock::windowNode("###pianoroll"), n.bottom);
    }
    {
        preset("cualquier otro");
        // An unknown preset name builds the Produccion layout, which is recognised by its left
        // share of 0.19.
        EXPECT_NEAR(leafRect(ws.nodes.left).GetWidth(), 0.19f * (W - kSep), kTol);
    }
}

TEST_F(DockTest, HidingTheBrowserCollapsesTheLeftLeaf) {
    preset("Produccion");
    const ImRect centre = leafRect(ws.nodes.centre);
    ws.flags.browser = false;
    frames(2);
    // The node still exists and keeps its window; it is only left out of the layout. That is why
    // the centre returns to its exact old edge when the browser is shown again.
    EXPECT_FALSE(dock::findNode(ws.nodes.left).visible);
    const ImRect after = leafRect(ws.nodes.centre);
    EXPECT_EQ(after.Min.x, 0.0f);
    EXPECT_EQ(after.Max.x, centre.Max.x) << "the side panels keep their width, the centre takes the space";
    EXPECT_EQ(dock::windowRect("###browser").GetWidth(), 0.0f);
    ws.flags.browser = true;
    frames(2);
    EXPECT_EQ(leafRect(ws.nodes.centre).Min.x, centre.Min.x);
}

TEST_F(DockTest, EmptyCentralNodeIsPaintedAndOtherLeavesCollapse) {
    const ImGuiID id = ws.dockId();
    // The space is torn down and rebuilt inside a frame, with the drawing last, so no frame shows
    // a half-built tree. No window is docked in the centre.
    run(1, [&] {
        dock::builderRemoveNode(id);
        dock::builderAddNode(id);
        ImGuiID left = 0, centre = 0;
        dock::builderSplitNode(id, dock::Dir::Left, 0.3f, &left, &centre);
        dock::builderDockWindow("###browser", left);
        dock::builderFinish(id);
        // Resetting the flags restores their defaults, so the windows that are shown by default
        // have to be switched off one by one afterwards.
        ws.flags = {};
        ws.flags.browser = true;
        ws.flags.inspector = ws.flags.mixer = ws.flags.playlist = false;
        ws.nodes = {};
        ws.nodes.left = left;
        ws.nodes.centre = centre;
        ws.draw();
    });
    frames(2);
    const ImRect c = leafRect(ws.nodes.centre);
    // The centre starts after the left share and the separator: 0.3 * 1598 + 2 = 481.4.
    EXPECT_NEAR(c.Min.x, 0.3f * (W - kSep) + kSep, kTol + 1);
    EXPECT_EQ(pixel(int(c.GetCenter().x), int(c.GetCenter().y)), 0xFF000000u | DockColors::DockingEmptyBg);
    ws.flags.browser = false;
    frames(2);
    EXPECT_EQ(leafRect(ws.nodes.centre).Min.x, 0.0f)
        << "the centre keeps its place, the empty side leaf goes";
    // This point was inside the browser's leaf. It now shows the empty background because the
    // centre has spread over it.
    EXPECT_EQ(pixel(10, 400), 0xFF000000u | DockColors::DockingEmptyBg);
}

TEST_F(DockTest, DraggingTheSplitterResizes) {
    preset("Produccion");
    const ImRect gap = dock::splitterRect(ws.dockId());
    ASSERT_GT(gap.GetHeight(), 0.0f);
    EXPECT_EQ(gap.GetWidth(), kSep);
    const float leftW = leafRect(ws.nodes.left).GetWidth();
    const ImVec2 from(gap.GetCenter().x, 500);
    // The pointer also drifts 20 pixels upwards, which must make no difference: a vertical
    // splitter follows only the horizontal movement.
    drag(from, ImVec2(from.x + 120, 480), body());
    frames(1);
    EXPECT_NEAR(leafRect(ws.nodes.left).GetWidth(), leftW + 120, 1.0f);
    EXPECT_NEAR(dock::windowRect("###playlist").Min.x, leftW + 120 + kSep, 1.0f);
    // Pinned at a minimum width instead of crossing the other side.
    const ImRect gap2 = dock::splitterRect(ws.dockId());
    // The target lies outside the window, so the drag would give the left leaf a negative width.
    // It stops at about three frame heights instead, and the check allows one pixel for rounding.
    drag(ImVec2(gap2.GetCenter().x, 500), ImVec2(-300, 500), body());
    frames(1);
    EXPECT_GE(leafRect(ws.nodes.left).GetWidth(), 3 * ImGui::GetFrameHeight() - 1);
    // The vertical split of the centre moves with a vertical drag.
    const ImGuiID centreParent = dock::findNode(ws.nodes.centre).parent;
    const ImRect hgap = dock::splitterRect(centreParent);
    const float bottomH = leafRect(ws.nodes.bottom).GetHeight();
    // Moving the splitter up by 80 pixels takes that height from the centre and gives it to the
    // bottom.
    drag(ImVec2(hgap.GetCenter().x, hgap.GetCenter().y), ImVec2(hgap.GetCenter().x, hgap.GetCenter().y - 80),
         body());
    frames(1);
    EXPECT_NEAR(leafRect(ws.nodes.bottom).GetHeight(), bottomH + 80, 1.0f);
}

// A window borrows height from its neighbour across the split: the neighbour keeps what it
// must, the loan comes back whole, and a splitter the user moved meanwhile stays where the user
// left it.
TEST_F(DockTest, AWindowBorrowsHeightFromTheSplitBelowAndGivesItBack) {
    preset("Produccion");
    const float centreH = leafRect(ws.nodes.centre).GetHeight(), bottomH = leafRect(ws.nodes.bottom).GetHeight();
    // The height gained is the smaller of the request and what the neighbour can spare above keep,
    // and never less than zero. Asking for the whole height of the bottom while it must keep 200
    // gives bottomH - 200. When keep equals the neighbour's height, nothing is lent.
    struct Row {
        const char* window;  // the playlist in the centre, or the mixer below it
        float extra, keep, grown;
    };
    const Row rows[] = {{"###playlist", 60, 100, 60},
                        {"###playlist", bottomH, 200, bottomH - 200},
                        {"###playlist", 40, bottomH, 0},
                        {"###mixer", 150, 200, 150},
                        {"###mixer", centreH, 200, centreH - 200}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.window) + " " + std::to_string(r.extra));
        const bool centre = std::string(r.window) == "###playlist";
        dock::Loan loan;
        // The loan is made after the workspace is drawn, so the new heights show only in the frame
        // that follows.
        run(1, [&] {
            ws.draw();
            loan = dock::lendHeight(r.window, r.extra, r.keep);
        });
        frames(1);
        // A split of 0 means that no loan was made. The loan is given back below in either case,
        // so giveBack must accept an empty one.
        EXPECT_EQ(loan.split != 0, r.grown > 0);
        EXPECT_NEAR(leafRect(ws.nodes.centre).GetHeight(), centreH + (centre ? r.grown : -r.grown), 1.0f);
        EXPECT_NEAR(leafRect(ws.nodes.bottom).GetHeight(), bottomH + (centre ? -r.grown : r.grown), 1.0f);
        dock::giveBack(loan);
        frames(1);
        EXPECT_EQ(loan.split, 0u);
        EXPECT_NEAR(leafRect(ws.nodes.bottom).GetHeight(), bottomH, 1.0f);
    }
    // Nothing for a window that is not docked.
    EXPECT_EQ(dock::lendHeight("###nowhere", 50, 0).split, 0u);
    // The layout text keeps the split as it was before a loan.
    const auto dockText = [] {
        const std::string all = ImGui::SaveIniSettingsToMemory();
        const size_t at = all.find("[TavroDock]");
        return at == std::string::npos ? std::string() : all.substr(at, all.find("\n[", at) - at);
    };
    const std::string unlent = dockText();
    ASSERT_FALSE(unlent.empty());
    {
        dock::Loan held;
        run(1, [&] {
            ws.draw();
            held = dock::lendHeight("###mixer", 150, 200);
        });
        frames(1);
        ASSERT_NE(held.split, 0u);
        // The text must match while the height is still on loan, so that a layout saved at that
        // moment does not turn the loan into a permanent size.
        EXPECT_EQ(dockText(), unlent);
        dock::giveBack(held);
        frames(1);
    }
    // A drag of the splitter during the loan wins over the giving back.
    dock::Loan loan;
    run(1, [&] {
        ws.draw();
        loan = dock::lendHeight("###playlist", 60, 100);
    });
    frames(1);
    const ImRect hgap = dock::splitterRect(dock::findNode(ws.nodes.centre).parent);
    drag(hgap.GetCenter(), ImVec2(hgap.GetCenter().x, hgap.GetCenter().y + 30), body());
    frames(1);
    const float dragged = leafRect(ws.nodes.bottom).GetHeight();
    // The loan took 60 pixels from the bottom and the drag another 30, hence 90 less than at the
    // start.
    EXPECT_NEAR(dragged, bottomH - 90, 1.0f);
    dock::giveBack(loan);
    frames(1);
    // Giving back must not add the 60 pixels again, since that would undo the position the user
    // chose during the loan.
    EXPECT_NEAR(leafRect(ws.nodes.bottom).GetHeight(), dragged, 1.0f);
}

TEST_F(DockTest, DraggingATabAlongTheStripReorders) {
    preset("Movil");
    const ImRect mixerTab = dock::tabRect("###mixer");
    const ImRect inspTab = dock::tabRect("###inspector");
    // The tab is let go just inside the right edge of the last one, so it has to pass both the
    // browser and the inspector. The pointer stays at the height of the strip, because leaving it
    // would make the window float.
    drag(mixerTab.GetCenter(), ImVec2(inspTab.Max.x - 4, mixerTab.GetCenter().y), body(), 12);
    frames(1);
    const auto order = dock::findNode(ws.nodes.bottom).windows;
    // A window missing from the leaf gets the position after the last one, which would satisfy the
    // two order checks as well. The check that the mixer is still docked rules that out.
    auto pos = [&](const char* w) {
        return std::find(order.begin(), order.end(), dock::windowId(w)) - order.begin();
    };
    EXPECT_LT(pos("###browser"), pos("###mixer"));
    EXPECT_LT(pos("###inspector"), pos("###mixer"));
    EXPECT_EQ(dock::windowNode("###mixer"), ws.nodes.bottom) << "still docked";
    EXPECT_GT(dock::tabRect("###mixer").Min.x, dock::tabRect("###inspector").Min.x);
    EXPECT_TRUE(ws.lastBegin["mixer"]) << "the dragged tab stays in front";
}

TEST_F(DockTest, ClickingATabBringsItToFrontAndItsCrossHidesIt) {
    preset("Movil");
    click(dock::tabRect("###browser").GetCenter(), body());
    frames(1);
    EXPECT_TRUE(ws.lastBegin["browser"]);
    EXPECT_FALSE(ws.lastBegin["mixer"]);
    const ImRect tab = dock::tabRect("###browser");
    // The cross sits at the right end of the tab, so its centre is half the frame padding plus
    // half the font size in from the edge.
    click(ImVec2(tab.Max.x - ImGui::GetStyle().FramePadding.x * 0.5f - ImGui::GetFontSize() * 0.5f,
                 tab.GetCenter().y + 1),
          body());
    frames(2);
    EXPECT_FALSE(ws.flags.browser);
    EXPECT_EQ(dock::tabRect("###browser").GetWidth(), 0.0f);
    // Closing a tab only clears the window's flag. The window keeps its place in the leaf and
    // comes back there when it is shown again.
    EXPECT_EQ(dock::windowNode("###browser"), ws.nodes.bottom) << "hidden, not undocked";
}

TEST_F(DockTest, MovingATabToAnotherLeafJoinsOrSplitsIt) {
    preset("Produccion");
    // Inspector tab dragged out of its strip and onto the centre target of the browser's leaf.
    const ImRect tab = dock::tabRect("###inspector");
    // The target's rectangle can be read before the drag because the left leaf does not move when
    // the inspector leaves the right one.
    const ImRect centreTarget = dock::dropTargetRect(ws.nodes.left, dock::Zone::Center);
    drag(tab.GetCenter(), centreTarget.GetCenter(), body(), 10);
    frames(2);
    EXPECT_EQ(dock::windowNode("###inspector"), ws.nodes.left);
    EXPECT_TRUE(ws.lastBegin["inspector"]) << "the dropped window is in front";
    EXPECT_GT(dock::tabRect("###browser").GetWidth(), 0.0f);
    // The right leaf has no visible window left: it collapses and the centre reaches the edge.
    EXPECT_EQ(leafRect(ws.nodes.centre).Max.x, W);

    // The mixer, dragged out of its strip, then held over the lower edge target of the playlist's
    // leaf (read once the mixer has left, as the user sees it), splits that leaf.
    const ImRect mtab = dock::tabRect("###mixer");
    // The pointer rests on the tab for two frames before the press, so ImGui already counts it as
    // hovered when the button goes down.
    mouseMove(mtab.GetCenter());
    frames(2);
    mouseButton(true);
    frames(1);
    for (int i = 1; i <= 6; ++i) {
        // Six steps move the pointer 120 pixels right and 180 up, clear of the tab strip, which is
        // what turns the tab into a floating window.
        mouseMove(ImVec2(mtab.GetCenter().x + 20 * i, mtab.GetCenter().y - 30 * i));
        frames(1);
    }
    EXPECT_EQ(dock::windowNode("###mixer"), 0u) << "floating while dragged";
    EXPECT_FALSE(dock::findNode(ws.nodes.bottom).visible) << "the mixer's old leaf collapsed";
    const ImGuiID playLeaf = dock::windowNode("###playlist");
    const ImRect before = leafRect(playLeaf);
    // The mixer's old leaf has collapsed by now and the playlist's leaf is taller, so its lower
    // target has moved. A rectangle read before the drag would be out of date.
    const ImRect down = dock::dropTargetRect(playLeaf, dock::Zone::Down);
    for (int i = 1; i <= 4; ++i) {
        mouseMove(down.GetCenter());
        frames(1);
    }
    // The drop takes effect when the button is released over a target. The frames after it let the
    // new split be laid out before it is measured.
    mouseButton(false);
    frames(3);
    const ImGuiID mixerLeaf = dock::windowNode("###mixer");
    ASSERT_NE(mixerLeaf, 0u);
    const ImRect m = leafRect(mixerLeaf), p = nodeOf("###playlist");
    EXPECT_EQ(p.Min.y, before.Min.y);
    EXPECT_EQ(m.Max.y, before.Max.y);
    EXPECT_EQ(m.Min.y, p.Max.y + kSep);
    // The leaf's height less the separator is shared equally, with the playlist above and the
    // mixer below.
    EXPECT_NEAR(m.GetHeight(), 0.5f * (before.GetHeight() - kSep), 1.0f);
    EXPECT_EQ(m.Min.x, before.Min.x);
    EXPECT_EQ(m.Max.x, before.Max.x);
    EXPECT_TRUE(ws.lastBegin["mixer"]);
}

TEST_F(DockTest, DraggingATabOutFloatsItAndItDocksBack) {
    preset("Produccion");
    const ImRect tab = dock::tabRect("###inspector");
    const ImRect centre = leafRect(ws.nodes.centre);
    const ImVec2 spot(centre.Min.x + 200, centre.Min.y + 150);  // away from the drop targets
    drag(tab.GetCenter(), spot, body(), 10);
    frames(2);
    EXPECT_EQ(dock::windowNode("###inspector"), 0u);
    // The "###" part alone makes the ImGui id, so the window is the same one whether it is docked
    // or floating and whatever title comes before it.
    ImGuiWindow* win = ImGui::FindWindowByName("Inspector###inspector");
    ASSERT_NE(win, nullptr);
    const ImRect r = dock::windowRect("###inspector");
    EXPECT_TRUE(r.Contains(spot)) << "the window follows the mouse";
    EXPECT_GT(r.GetWidth(), 150.0f);
    EXPECT_TRUE(ws.lastBegin["inspector"]);
    EXPECT_FALSE(win->Flags & ImGuiWindowFlags_NoTitleBar) << "floating windows have a title bar";
    EXPECT_EQ(leafRect(ws.nodes.centre).Max.x, W) << "the right leaf collapsed";

    // Moved by its title bar onto the mixer's leaf centre target: docked there as a tab.
    const ImVec2 title(win->Pos.x + 30, win->Pos.y + ImGui::GetFrameHeight() * 0.5f);
    const ImRect target = dock::dropTargetRect(ws.nodes.bottom, dock::Zone::Center);
    drag(title, target.GetCenter(), body(), 10);
    frames(2);
    EXPECT_EQ(dock::windowNode("###inspector"), ws.nodes.bottom);
    EXPECT_TRUE(ws.lastBegin["inspector"]);
    EXPECT_FALSE(ws.lastBegin["mixer"]);

    // A floating window released away from every target stays floating.
    const ImRect tab2 = dock::tabRect("###inspector");
    drag(tab2.GetCenter(), spot, body(), 10);
    frames(1);
    // The window was docked and torn off again, so it is looked up anew and the grab point is
    // taken from its present position.
    win = ImGui::FindWindowByName("Inspector###inspector");
    const ImVec2 title2(win->Pos.x + 30, win->Pos.y + ImGui::GetFrameHeight() * 0.5f);
    drag(title2, ImVec2(title2.x + 60, title2.y + 40), body(), 6);
    frames(1);
    EXPECT_EQ(dock::windowNode("###inspector"), 0u);
}

TEST_F(DockTest, NeverDockedWindowsFloat) {
    preset("Produccion");
    bool open = true, shown = false;
    // A window that was never docked goes through the same begin and end calls, and the usual
    // ImGui position and size hints apply to it. As with ImGui's own pair, end is called even when
    // begin returns false.
    run(3, [&] {
        ws.draw();
        ImGui::SetNextWindowPos(ImVec2(400, 300), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_FirstUseEver);
        shown = dock::begin("Efecto###fxeditor", &open);
        if (shown) ImGui::TextUnformatted("Compresor");
        dock::end();
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(dock::windowNode("###fxeditor"), 0u);
    EXPECT_EQ(dock::windowRect("###fxeditor").Min.x, 400.0f);
}

TEST_F(DockTest, LayoutTextRestoresTheArrangement) {
    preset("Produccion");
    // Make it differ from the preset: a moved splitter and a reordered tab strip.
    const ImRect gap = dock::splitterRect(ws.dockId());
    drag(ImVec2(gap.GetCenter().x, 500), ImVec2(gap.GetCenter().x + 77, 500), body());
    ws.flags.history = true;
    frames(2);
    click(dock::tabRect("###history").GetCenter(), body());
    frames(2);
    const auto saved = shownRects();
    size_t len = 0;
    // The pointer returned belongs to ImGui and its buffer is written again by the next save, so
    // the text is copied into a string.
    const std::string text = ImGui::SaveIniSettingsToMemory(&len);
    ASSERT_NE(text.find("[TavroDock][Layout]"), std::string::npos);

    preset("Mezcla");
    ws.flags.history = true;
    frames(2);
    // The other preset must give a different picture, otherwise the comparison after loading would
    // pass even if nothing had been restored.
    EXPECT_NE(saved, shownRects());

    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
    frames(3);
    EXPECT_EQ(saved, shownRects());
    EXPECT_TRUE(ws.lastBegin["history"]);
    EXPECT_FALSE(ws.lastBegin["inspector"]);
    // The text of the restored arrangement is the same, byte for byte.
    EXPECT_EQ(std::string(ImGui::SaveIniSettingsToMemory()), text);
}

TEST_F(DockTest, DamagedLayoutTextIsIgnored) {
    preset("Produccion");
    const std::string good = ImGui::SaveIniSettingsToMemory();
    const auto before = shownRects();
    // On its own this line describes a sound tree of one central node, so each text that uses it
    // fails only because of what is added.
    const std::string nodeLine =
        "Node=0x00001234 Parent=0x00000000 Child=0 Axis=0 Ratio=0.500000 Central=1 Selected=0x00000000 "
        "Size=0.0,0.0\n";
    const std::vector<std::string>
        damaged =
            {
                "[TavroDock][Layout]\nzzz\n",
                "[TavroDock][Layout]\nNode=0x12\n",
                "[TavroDock][Layout]\n" + nodeLine + nodeLine,  // the same node twice
                "[TavroDock][Layout]\nNode=0x00000010 Parent=0x00000020 Child=0 Axis=0 Ratio=0.5 Central=0 "
                "Selected=0x0 Size=0,0\n"
                "Node=0x00000020 Parent=0x00000010 Child=0 Axis=0 Ratio=0.5 Central=0 Selected=0x0 "
                "Size=0,0\n",  // a cycle
                "[TavroDock][Layout]\nNode=0x00000010 Parent=0x00000000 Child=0 Axis=0 Ratio=0.5 Central=0 "
                "Selected=0x0 Size=0,0\n"
                "Node=0x00000011 Parent=0x00000010 Child=0 Axis=0 Ratio=0.5 Central=1 Selected=0x0 "
                "Size=0,0\n",  // one child only
                "[TavroDock][Layout]\nNode=0x00000010 Parent=0x00000000 Child=0 Axis=7 Ratio=nan Central=0 "
                "Selected=0x0 Size=0,0\n"
                "Node=0x00000011 Parent=0x00000010 Child=0 Axis=0 Ratio=0.5 Central=1 Selected=0x0 Size=0,0\n"
                "Node=0x00000012 Parent=0x00000010 Child=1 Axis=0 Ratio=0.5 Central=0 Selected=0x0 "
                "Size=0,0\n",
                "[TavroDock][Layout]\n" + nodeLine +
                    "Window=0x00000099 Node=0x00005555\n",  // window in a missing node
                good.substr(0, good.find("[TavroDock]") +
                                   (good.size() - good.find("[TavroDock]")) / 2),  // cut mid-line
            };
    // A damaged section is refused as a whole. The rectangles must stay as they were, which would
    // not hold if the lines before the error had already been applied.
    for (const std::string& t : damaged) {
        ImGui::LoadIniSettingsFromMemory(t.c_str(), t.size());
        frames(2);
        EXPECT_EQ(before, shownRects()) << t;
    }
    // Random corruption of the real text never crashes and always leaves a usable dock space.
    std::mt19937 rng(1234);
    const size_t start = good.find("[TavroDock]");
    for (int i = 0; i < 150; ++i) {
        std::string t = good;
        // Only characters after the section's start are replaced, by printable ones from 32 to
        // 121, so the other sections stay intact and no new line break appears. Some results may
        // still be readable layouts, which is why the check asks only that the space exists and
        // not that it is unchanged.
        for (int k = 0; k < 4; ++k) t[start + rng() % (t.size() - start)] = char(32 + rng() % 90);
        ImGui::LoadIniSettingsFromMemory(t.c_str(), t.size());
        frames(1);
        EXPECT_TRUE(dock::findNode(ws.dockId()).exists);
    }
}

// The library's own table sections share the layout file: a header whose column count no table
// can have (a damaged or hand-edited file) is skipped with its lines, a sound one still loads.
TEST_F(DockTest, TableSectionsWithImpossibleColumnCountsAreSkipped) {
    preset("Produccion");
    const auto before = shownRects();
    struct Case {
        const char* header;
        int columns;  // what the stored settings hold afterwards, 0 = none stored
    };
    // The counts surround the accepted range: 512 still loads and 513 does not, nor do zero,
    // negative values or one too large for an int.
    const Case cases[] = {
        {"[Table][0x00ABC001,-9]", 0},        {"[Table][0x00ABC002,0]", 0},
        {"[Table][0x00ABC003,513]", 0},       {"[Table][0x00ABC004,100000]", 0},
        {"[Table][0x00ABC005,2147483647]", 0}, {"[Table][0x00ABC006,99999999999]", 0},
        {"[Table][0x00ABC007,512]", 512},     {"[Table][0x00ABC008,3]", 3},
    };
    for (const Case& c : cases) {
        // Each text also has a line for column 600, which lies outside even the largest accepted
        // table. It must be ignored without spoiling the sound line before it.
        const std::string t = std::string(c.header) + "\nRefScale=13\nColumn 0  Width=77 Visible=1 Order=0\n" +
                              "Column 600 Width=5\n\n";
        ImGui::LoadIniSettingsFromMemory(t.c_str(), t.size());
        frames(1);
        unsigned id = 0;
        // The id is read back from the header, so the lookup always matches the row being tested.
        ASSERT_EQ(std::sscanf(c.header, "[Table][0x%08X", &id), 1);
        const ImGuiTableSettings* stored = ImGui::TableSettingsFindByID(id);
        if (c.columns == 0) {
            EXPECT_EQ(stored, nullptr) << c.header;
        } else {
            ASSERT_NE(stored, nullptr) << c.header;
            EXPECT_EQ(stored->ColumnsCount, c.columns);
            // The scale comes from the line after the header, so this shows that the lines of an
            // accepted section are read and not just its column count.
            EXPECT_EQ(stored->RefScale, 13.0f);
        }
        EXPECT_TRUE(dock::findNode(ws.dockId()).exists);
        EXPECT_EQ(before, shownRects()) << c.header;
    }
}

TEST_F(DockTest, ScreenshotsOfTwoPresets) {
    for (const char* name : {"Produccion", "Mezcla"}) {
        preset(name);
        frames(2);
        ASSERT_TRUE(saveScreenshot(
            artifactDir() / (std::string("dock_") + (name[0] == 'P' ? "produccion" : "mezcla") + ".png")));
        // A real picture: the panels' window background covers most of the window.
        int panelPixels = 0;
        // One pixel in ten is sampled along each axis, 160 by 94 or 15040 in all, and more than
        // 3000 must have the panel colour, about a fifth. A blank or black picture fails. The mask
        // drops the alpha byte before the comparison.
        for (int y = 0; y < int(H); y += 10)
            for (int x = 0; x < int(W); x += 10)
                panelPixels += (pixel(x, y) & 0xFFFFFF) == ThemeColor::WindowBg;
        EXPECT_GT(panelPixels, 3000) << name;
    }
}

TEST_F(DockTest, ResizingTheSpaceKeepsSidePanelsAndGrowsTheCentre) {
    preset("Produccion");
    const float leftW = leafRect(ws.nodes.left).GetWidth(), rightW = leafRect(ws.nodes.right).GetWidth();
    const float bottomH = leafRect(ws.nodes.bottom).GetHeight();
    setWindowSize(1300, 800);
    frames(2);
    EXPECT_EQ(leafRect(ws.nodes.left).GetWidth(), leftW);
    EXPECT_EQ(leafRect(ws.nodes.right).GetWidth(), rightW);
    EXPECT_EQ(leafRect(ws.nodes.right).Max.x, 1300.0f);
    EXPECT_EQ(leafRect(ws.nodes.bottom).GetHeight(), bottomH);
    // The window loses 300 pixels and the side panels none, so the centre takes all of the loss.
    // The two separators between the three columns are subtracted as well.
    EXPECT_EQ(leafRect(ws.nodes.centre).GetWidth(), 1300.0f - leftW - rightW - 2 * kSep);
    setWindowSize(int(W), int(H));
    frames(2);
    // Going back to the first size must also be exact, so that repeated resizing does not make the
    // panels drift.
    EXPECT_EQ(leafRect(ws.nodes.centre).Max.x, W - rightW - kSep);
}

// While a floating window is moved over a leaf, the targets and the landing area are drawn.
TEST_F(DockTest, DropPreviewShowsWhereTheWindowLands) {
    preset("Produccion");
    const ImRect tab = dock::tabRect("###inspector");
    mouseMove(tab.GetCenter());
    frames(2);
    mouseButton(true);
    frames(1);
    // The pointer moves 200 pixels left and down in steps, which pulls the tab out of its strip
    // and leaves the window floating under it.
    for (int i = 1; i <= 5; ++i) {
        mouseMove(ImVec2(tab.GetCenter().x - 40 * i, tab.GetCenter().y + 40 * i));
        frames(1);
    }
    // The right leaf has collapsed by now and the centre is wider, so the target is read at this
    // point and not before the drag.
    const ImRect left = dock::dropTargetRect(ws.nodes.centre, dock::Zone::Left);
    mouseMove(left.GetCenter());
    frames(3);
    ASSERT_TRUE(saveScreenshot(artifactDir() / "dock_drop_preview.png"));
    // Inside the left half of the playlist's leaf, far from the floating window, the preview tint shows.
    const ImRect centre = leafRect(ws.nodes.centre);
    // The sample is taken near the lower left corner, inside the half where the window would land
    // and away from the window that follows the pointer.
    const uint32_t px = pixel(int(centre.Min.x + 12), int(centre.Max.y - 12)) & 0xFFFFFF;
    const uint32_t tinted =
        mixColor(ThemeColor::WindowBg, DockColors::DockingPreview, DockColors::DockingPreviewAlpha);
    // Red, green and blue are compared one at a time, since a small difference in a high byte
    // would be a huge one in the packed number. The margin of 12 leaves room for rounding in the
    // blend.
    for (int sh : {0, 8, 16}) EXPECT_NEAR(int((px >> sh) & 0xFF), int((tinted >> sh) & 0xFF), 12) << sh;
    const uint32_t right = pixel(int(centre.Max.x - 12), int(centre.Max.y - 12)) & 0xFFFFFF;
    EXPECT_EQ(right, ThemeColor::WindowBg) << "the right half is not tinted";
    mouseButton(false);
    frames(2);
    EXPECT_NE(dock::windowNode("###inspector"), 0u);
    // The leaf measured while the preview was showing is the one that gets split, so the window
    // must land exactly in the tinted half: same left edge, and half the width less the separator.
    EXPECT_EQ(nodeOf("###inspector").Min.x, centre.Min.x);
    EXPECT_NEAR(nodeOf("###inspector").GetWidth(), 0.5f * (centre.GetWidth() - kSep), 1.0f);
}

TEST_F(DockTest, FocusingADockedWindowBringsItsTabToFront) {
    preset("Movil");
    click(dock::tabRect("###mixer").GetCenter(), body());
    frames(1);
    EXPECT_TRUE(ws.lastBegin["mixer"]);
    run(1, [&] {
        ws.draw();
        // Focus is requested by the window's name after the workspace is drawn, so the tab can
        // change only in a later frame; hence the two frames before the checks.
        ImGui::SetWindowFocus("Inspector###inspector");
    });
    frames(2);
    EXPECT_TRUE(ws.lastBegin["inspector"]);
    EXPECT_FALSE(ws.lastBegin["mixer"]);
    // The leaf stores the window's id and not its position in the strip, so the choice does not
    // depend on the order of the tabs.
    EXPECT_EQ(dock::findNode(ws.nodes.bottom).selected, dock::windowId("###inspector"));
}
