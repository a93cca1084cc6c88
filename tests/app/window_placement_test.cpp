// The floating windows' placement rule without a window: beside the opener when a side has
// room, at the work area's right edge level with a docked opener when none has, else cascaded by a title bar's height
// from it, centred when nothing keeps the
// focused input clear; never over another floating window or the input while a free place
// exists, always inside the work area.
#include <gtest/gtest.h>

#include "app/window_placement.h"

namespace tavro {
namespace {

ImRect box(float x0, float y0, float x1, float y1) { return ImRect(ImVec2(x0, y0), ImVec2(x1, y1)); }

// The work area of a 1600 x 900 screen between a 44 px top bar and a 26 px status bar.
const ImRect kWork = box(0, 44, 1600, 874);
constexpr float kStep = 24.0f;

struct Case {
    const char* name;
    ImRect work;
    ImVec2 size;
    std::vector<ImRect> floating;
    ImRect opener;
    ImRect input;
    ImVec2 expected;
    bool docked = false;  // the opener is a docked panel
};

TEST(WindowPlacement, TableOfScenes) {
    // The dock's areas at that size: the mixer at the bottom of the centre column, the
    // playlist's toolbar at the top of it.
    const ImRect mixer = box(304, 575, 1328, 874);
    const Case cases[] = {
        {"beside the opener on its right", kWork, {560, 560}, {box(0, 44, 560, 604)}, box(0, 44, 560, 604), {},
         {560, 44}},
        {"on its left when the right has no room", kWork, {560, 560}, {box(1040, 44, 1600, 604)},
         box(1040, 44, 1600, 604), {}, {480, 44}},
        {"slid down the opener's side past a window there", kWork, {400, 300},
         {box(0, 44, 560, 604), box(560, 44, 1000, 300)}, box(0, 44, 560, 604), {}, {560, 308}},
        {"below a wide opener when neither side has room", kWork, {300, 200}, {box(0, 44, 1600, 400)},
         box(0, 44, 1600, 400), {}, {0, 400}},
        {"cascaded from the opener when no side has room", kWork, {560, 560},
         {box(0, 44, 560, 604), box(560, 44, 1600, 604)}, box(0, 44, 560, 604), {}, {24, 68}},
        {"cascaded from a wide floating opener, pulled up into the work area", kWork, {380, 560}, {}, mixer, {},
         {328, 314}},
        {"at the right edge level with a docked mixer's bottom, rising above it", kWork, {380, 560}, {}, mixer,
         {}, {1220, 314}, true},
        {"at the right edge level with a docked playlist's top", kWork, {560, 560}, {}, box(304, 44, 1328, 570),
         {}, {1040, 44}, true},
        {"over a docked mixer's far half, slid from its end, when the right edge is taken", kWork, {380, 560},
         {box(1240, 44, 1600, 600)}, mixer, {}, {852, 314}, true},
        {"over a window's body, clear of its title bar and the input, when no place is free", kWork, {380, 560},
         {box(1040, 44, 1600, 620), box(480, 44, 1040, 720)}, mixer, box(1050, 580, 1500, 604), {660, 314},
         true},
        {"cascaded from a docked mixer when both places cover title bars", kWork, {380, 560},
         {box(900, 300, 1600, 874)}, mixer, {}, {328, 314}, true},
        {"cascaded past title bars already there", kWork, {500, 500}, {box(24, 68, 524, 568), box(48, 92, 548, 592)},
         {}, {}, {72, 116}},
        {"cascaded past the focused input", kWork, {500, 500}, {}, {}, box(0, 44, 600, 130), {96, 140}},
        {"centred when every place covers the input", box(0, 0, 400, 300), {200, 200}, {}, {},
         box(180, 140, 220, 160), {100, 50}},
        {"a window larger than the work area starts at its corner", kWork, {2000, 2000}, {}, {}, {}, {0, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlacementScene scene;
        scene.work = c.work;
        scene.size = c.size;
        scene.floating = c.floating;
        scene.opener = c.opener;
        scene.input = c.input;
        scene.step = kStep;
        scene.openerDocked = c.docked;
        const ImVec2 p = placeWindow(scene);
        EXPECT_FLOAT_EQ(p.x, c.expected.x);
        EXPECT_FLOAT_EQ(p.y, c.expected.y);
        const ImVec2 size(std::min(c.size.x, c.work.GetWidth()), std::min(c.size.y, c.work.GetHeight()));
        const ImRect placed(p, ImVec2(p.x + size.x, p.y + size.y));
        EXPECT_TRUE(c.work.Contains(placed));
    }
}

TEST(WindowPlacement, BesideThePlanWindowTheInputStaysUncovered) {
    // TAVRO PRODUCER where it first shows with its input line at the bottom; the mastering
    // window a plan opens from it covers neither.
    const ImRect producer = box(60, 104, 620, 664), input = box(68, 610, 520, 634);
    PlacementScene scene{kWork, {560, 660}, {producer}, producer, input, kStep};
    const ImVec2 p = placeWindow(scene);
    const ImRect mastering(p, ImVec2(p.x + 560, p.y + 660));
    EXPECT_FALSE(mastering.Overlaps(producer));
    EXPECT_FALSE(mastering.Overlaps(input));
    EXPECT_TRUE(kWork.Contains(mastering));
}

TEST(WindowPlacement, TheEffectEditorLeavesThePlaylistToolbarClear) {
    // From the mixer docked at the bottom of the default layout at 1600 x 900 and at 1280 x 720:
    // neither the toolbar nor the mixer's first two strips are covered.
    struct Screen {
        ImRect work, mixer, toolbar;
    };
    const Screen screens[] = {{kWork, box(304, 575, 1328, 874), box(304, 44, 1328, 100)},
                              {box(0, 44, 1280, 694), box(243, 460, 1062, 694), box(243, 44, 1062, 100)}};
    for (const Screen& sc : screens) {
        PlacementScene scene{sc.work, {380, 560}, {}, sc.mixer, {}, kStep, true};
        const ImVec2 p = placeWindow(scene);
        const ImRect editor(p, ImVec2(p.x + 380, p.y + 560));
        EXPECT_FALSE(editor.Overlaps(sc.toolbar)) << sc.work.Max.x;
        const ImRect firstStrips(sc.mixer.Min, ImVec2(sc.mixer.Min.x + 2 * 84, sc.mixer.Max.y));
        EXPECT_FALSE(editor.Overlaps(firstStrips)) << sc.work.Max.x;
        EXPECT_TRUE(sc.work.Contains(editor)) << sc.work.Max.x;
    }
}

TEST(WindowPlacement, FreeMeansInsideAndOverNothing) {
    const PlacementScene scene{kWork, {200, 100}, {box(300, 300, 500, 500)}, {}, box(800, 60, 1000, 90), kStep};
    struct Row {
        ImVec2 pos;
        bool free;
    } rows[] = {{{0, 44}, true},     {{0, 20}, false},    {{1500, 44}, false}, {{250, 250}, false},
                {{100, 300}, true},  {{700, 44}, false},  {{1000, 44}, true},  {{0, 774}, true}};
    for (const Row& r : rows) EXPECT_EQ(placementIsFree(scene, r.pos), r.free) << r.pos.x << "," << r.pos.y;
}

}  // namespace
}  // namespace tavro
