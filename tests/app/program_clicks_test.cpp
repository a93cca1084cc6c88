// Clicks on the real program: build/tavro_studio under Xvfb, driven by xdotool the way a user's
// pointer reaches it (a warped pointer, then a press and a release sent with no delay, a few
// milliseconds apart, or after the loop has gone idle). Each click goes to the top bar's
// metronome button, whose click saves the settings at once, after a click somewhere else, so a
// press handled at the previous click's spot shows as a metronome that did not change.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "nlohmann/json.hpp"
#include "support/program_process.h"
#include "support/test_support.h"
#include "support/ui_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Point {
    int x = 0, y = 0;
};

class ProgramClicksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::ensureDisplay());
        if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(fs::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // xdotool with `args`; whether it ran.
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return test::runCommand(args) == 0;
    }
    // The pointer to `p` (window coordinates), the way xdotool moves it: a warp.
    bool moveTo(Point p) const {
        return xdotool({"mousemove", std::to_string(origin.x + p.x), std::to_string(origin.y + p.y)});
    }
    // Press and release of the left button, `gapMs` apart (0: back to back, in one request).
    static bool pressRelease(int gapMs) {
        if (gapMs == 0) return xdotool({"mousedown", "1", "mouseup", "1"});
        return xdotool({"mousedown", "1", "sleep", std::to_string(gapMs / 1000.0), "mouseup", "1"});
    }
    // The `metronome` setting as the program last saved it; -1 when unreadable.
    int savedMetronome(const test::ProgramProcess& p) const {
        std::ifstream in(p.config() / "settings.json");
        const auto doc = nlohmann::json::parse(in, nullptr, false);
        if (!doc.is_object() || !doc.contains("metronome") || !doc["metronome"].is_boolean()) return -1;
        return doc["metronome"].get<bool>() ? 1 : 0;
    }
    // The metronome button of the top bar: the one control there with the Info accent's
    // border, which it draws while the metronome is on. Its centre in window coordinates.
    bool findMetronome(Window w, Point* centre) const {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, w, &a)) return false;
        const int rows = 48;
        XImage* img = XGetImage(display, w, 0, 0, unsigned(a.width), unsigned(rows), AllPlanes, ZPixmap);
        if (!img) return false;
        int x0 = a.width, x1 = -1, y0 = rows, y1 = -1;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                const int r = int((px >> 16) & 0xFF), g = int((px >> 8) & 0xFF), b = int(px & 0xFF);
                if (g - r > 60 && b - r > 80) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            }
        XDestroyImage(img);
        if (x1 < 0 || x1 - x0 < 12 || x1 - x0 > 60 || y1 - y0 < 12 || y1 - y0 > 60) return false;
        *centre = Point{(x0 + x1) / 2, (y0 + y1) / 2};
        return true;
    }

    Display* display = nullptr;
    Point origin;  // the window's top-left corner on the screen
};

TEST_F(ProgramClicksTest, EveryClickLandsWhereThePointerIsHoweverFastItsPressAndReleaseCome) {
    const fs::path home = test::makeTempDir("clicks-home");
    test::ProgramProcess program(home);
    fs::create_directories(program.config());
    // Past the first run, with the metronome on so that its button shows where it is.
    std::ofstream(program.config() / "settings.json") << R"({"firstRunDone": true, "metronome": true})";
    ASSERT_TRUE(program.start({}));

    Window w = 0;
    ASSERT_TRUE(test::waitFor(
        [&] {
            w = test::findWindow(display, DefaultRootWindow(display),
                                 [](const std::string& name) { return name == "TAVRO STUDIO AI"; });
            return w != 0;
        },
        20000ms, 20ms))
        << program.log();
    ASSERT_TRUE(
        test::waitFor([&] { return program.log().find("[aviso]") != std::string::npos; }, 15000ms, 20ms))
        << program.log();
    Window child = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &origin.x, &origin.y, &child);
    Point metronome;
    ASSERT_TRUE(test::waitFor([&] { return findMetronome(w, &metronome); }, 15000ms, 100ms))
        << "no metronome button lit in the top bar";
    // Empty background left of the home screen's cards: a click there changes nothing.
    const Point elsewhere{60, 500};

    struct Case {
        const char* manner;
        int pauseAfterMoveMs;  // between the pointer's arrival and the press
        int gapMs;             // between press and release
    };
    const Case cases[] = {
        {"press and release at once, right after the move", 0, 0},
        {"press and release back to back, 300 ms after the move", 300, 0},
        {"press, 5 ms, release", 300, 5},
        {"press, 20 ms, release", 300, 20},
        {"press, 100 ms, release", 300, 100},
        {"a click while the loop is asleep in its event wait (1 s after the move)", 1000, 0},
        {"press and release at once, right after the move, again", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manner);
        int expected = savedMetronome(program);
        ASSERT_GE(expected, 0) << program.log();
        ASSERT_TRUE(moveTo(elsewhere));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(pressRelease(0));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(savedMetronome(program), expected)
            << "a click on empty background toggled the metronome: it landed where the last click was";
        expected = savedMetronome(program);

        ASSERT_TRUE(moveTo(metronome));
        if (c.pauseAfterMoveMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseAfterMoveMs));
        ASSERT_TRUE(pressRelease(c.gapMs));
        EXPECT_TRUE(test::waitFor([&] { return savedMetronome(program) == 1 - expected; }, 3000ms, 20ms))
            << "the click on the metronome did not register";
    }
}

}  // namespace
}  // namespace tavro
