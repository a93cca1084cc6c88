// A walk of the real program: build/tavro_studio under Xvfb with a HOME of the test's, its item
// probe on (see ui/item_probe.h), and xdotool as the user's hand: the items are found by their
// labels in the probe's file, the pointer goes to their middle, chords hold their modifier a
// moment as a hand does. Screenshots of the window go to the build's test-artifacts folder.
// Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imgui_internal.h"
#include "support/item_probe_reader.h"
#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/ui_fixture.h"

namespace tavro::test {

class WalkedProgram : public ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;
    // SIGTERM, then the exit status (-1 when it did not end within 15 s).
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                   std::chrono::milliseconds(15000), std::chrono::milliseconds(20));
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit, std::chrono::milliseconds(50));
    }
};

class ProgramWalk : public ::testing::Test {
protected:
    Display* display = nullptr;
    Window window = 0;
    int originX = 0, originY = 0;
    std::filesystem::path home;
    std::filesystem::path probe;

    void SetUp() override {
        if (!haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
        ASSERT_TRUE(ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(std::filesystem::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
        home = makeTempDir("walk-home");
        probe = home / "probe.txt";
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    // Starts the program past its first-run window with the probe on and `bin` first on PATH.
    bool start(WalkedProgram& p, const std::vector<std::string>& args, const std::filesystem::path& bin = {}) {
        std::filesystem::create_directories(p.config());
        if (!std::filesystem::exists(p.config() / "settings.json"))
            std::ofstream(p.config() / "settings.json") << R"({"firstRunDone": true})";
        const char* path = std::getenv("PATH");
        std::vector<std::string> extra{"TAVRO_UI_PROBE=" + probe.string()};
        if (!bin.empty()) extra.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        return p.start(args, [&](const std::string& v) { return !bin.empty() && v.rfind("PATH=", 0) == 0; }, extra) &&
               windowUp();
    }
    bool windowUp() {
        if (!waitFor(
                [&] {
                    window = findWindow(display, DefaultRootWindow(display), [](const std::string& n) {
                        return n.find("TAVRO STUDIO AI") != std::string::npos;
                    });
                    return window != 0;
                },
                std::chrono::milliseconds(20000), std::chrono::milliseconds(50)))
            return false;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
        return true;
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return runCommand(args) == 0;
    }
    // The pointer to window coordinates (x, y).
    bool moveTo(float x, float y) {
        return xdotool({"mousemove", std::to_string(originX + int(x)), std::to_string(originY + int(y))});
    }
    bool moveTo(const ProbeItem& it) { return moveTo(float(it.cx()), float(it.cy())); }
    // Waits for the item, moves there and clicks (`count` clicks, 80 ms apart).
    bool click(const std::string& label, const std::string& windowPart = {}, int count = 1) {
        const auto it = waitForItem(probe, label, windowPart);
        if (!it || !moveTo(*it)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the hover is seen before the press
        return xdotool({"click", "--repeat", std::to_string(count), "--delay", "80", "1"});
    }
    std::optional<ProbeItem> itemById(unsigned id) {
        std::optional<ProbeItem> found;
        waitFor(
            [&] {
                for (const ProbeItem& it : readProbe(probe))
                    if (it.id == id) {
                        found = it;
                        return true;
                    }
                return false;
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(50));
        return found;
    }
    bool clickId(unsigned id) {
        const auto found = itemById(id);
        if (!found || !moveTo(*found)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return xdotool({"click", "1"});
    }
    // A press, a move in steps and a release, with the pointer in window coordinates.
    bool dragTo(float ax, float ay, float bx, float by) {
        if (!moveTo(ax, ay)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (!xdotool({"mousedown", "1"})) return false;
        for (int i = 1; i <= 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            moveTo(ax + (bx - ax) * float(i) / 8.0f, ay + (by - ay) * float(i) / 8.0f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return xdotool({"mouseup", "1"});
    }
    // A chord held as a hand holds it: "ctrl", "s" gives Ctrl+S.
    static bool chord(const std::string& modifier, const std::string& key) {
        return xdotool({"keydown", modifier, "sleep", "0.15", "key", key, "sleep", "0.15", "keyup", modifier});
    }
    // One line through the command palette.
    bool palette(const std::string& line) {
        return chord("ctrl", "k") && waitForItem(probe, "##q").has_value() &&
               xdotool({"type", "--delay", "20", line}) && xdotool({"sleep", "0.3", "key", "Return"});
    }
    // The main menu's "Ventanas" submenu, then its item `label`.
    bool windowsMenu(const std::string& label) {
        const unsigned menuButton = ImHashStr("##ib", 0, ImHashStr("menu", 0, ImHashStr("##TopBar")));
        if (!clickId(menuButton)) return false;
        const auto ventanas = waitForItem(probe, "Ventanas");
        return ventanas && moveTo(*ventanas) && click(label, "##Menu");
    }
    void shot(const std::string& name) {
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a)) return;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return;
        std::vector<uint8_t> rgba(size_t(a.width) * size_t(a.height) * 4);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long px = XGetPixel(img, x, y);
                uint8_t* o = &rgba[(size_t(y) * size_t(a.width) + size_t(x)) * 4];
                o[0] = uint8_t((px >> 16) & 0xFF), o[1] = uint8_t((px >> 8) & 0xFF), o[2] = uint8_t(px & 0xFF);
                o[3] = 255;
            }
        XDestroyImage(img);
        const std::filesystem::path artifacts = std::filesystem::path(TAVRO_BINARY_DIR) / "test-artifacts";
        std::filesystem::create_directories(artifacts);
        writePng(artifacts / name, a.width, a.height, rgba);
    }
};

}  // namespace tavro::test
