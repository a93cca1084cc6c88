// A walk of the real program: build/tavro_studio under Xvfb with a HOME of the test's, its item
// probe on (see ui/item_probe.h), and xdotool as the user's hand: the items are found by their
// labels in the probe's file, the pointer goes to their middle, clicks and chords are pressed
// as slowly as a hand presses them, so that a program on a machine whose every core is busy
// sees each one. The window's pixels can be read back (strips and lanes found by their
// colours); screenshots go to the build's test-artifacts folder. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
    // SIGTERM, then the exit status (-1 when it did not end within `limit`).
    int terminate(std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit,
                                   std::chrono::milliseconds(20));
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // How many times the log holds `text` (occurrences that do not overlap).
    size_t count(const std::string& text) const {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + text.size())) ++n;
        return n;
    }
    // Waits until the log holds `text`.
    bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit, std::chrono::milliseconds(50));
    }
    // Waits until the log holds `text` at least `times` times.
    bool logged(const std::string& text, size_t times,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) const {
        return waitFor([&] { return count(text) >= times; }, limit, std::chrono::milliseconds(50));
    }
    // Waits until the log holds `text` more than `before` times.
    bool loggedAgain(const std::string& text, size_t before,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const {
        return logged(text, before + 1, limit);
    }
};

// One picture of the window, 0xRRGGBB per pixel, rows top to bottom.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    bool empty() const { return px.empty(); }
    bool operator==(const Picture&) const = default;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    // As RGBA bytes, for the PNG writer.
    std::vector<uint8_t> rgba() const {
        std::vector<uint8_t> out(px.size() * 4);
        for (size_t i = 0; i < px.size(); ++i) {
            out[i * 4] = uint8_t(px[i] >> 16), out[i * 4 + 1] = uint8_t(px[i] >> 8), out[i * 4 + 2] = uint8_t(px[i]);
            out[i * 4 + 3] = 255;
        }
        return out;
    }
};

// The first horizontal run (top to bottom, left to right) of exactly `rgb` whose length is
// within [minLen, maxLen], at or right of x0; false when none.
inline bool findRun(const Picture& p, uint32_t rgb, int minLen, int maxLen, int x0, int& outX, int& outY) {
    for (int y = 0; y < p.h; ++y) {
        int run = 0;
        for (int x = x0; x <= p.w; ++x) {
            if (x < p.w && p.at(x, y) == rgb) {
                ++run;
                continue;
            }
            if (run >= minLen && run <= maxLen) {
                outX = x - run;
                outY = y;
                return true;
            }
            run = 0;
        }
    }
    return false;
}

// A playlist lane found by its header's colour strip: its top and bottom, the strip's column
// (the canvas's left edge) and the timeline's left edge, where the header's background ends.
struct Lane {
    float top = 0, bottom = 0, left = 0, timeline = 0;
    float middle() const { return (top + bottom - 1) * 0.5f; }
};

// The lane whose header strip has `colour`: a run of at least 40 pixels down one column in the
// window's left half (the mixer's strips show the same colour in short horizontal bars).
inline std::optional<Lane> findLane(const Picture& p, uint32_t colour) {
    int column = -1, first = -1, last = -1;
    for (int x = 0; x < p.w / 2 && column < 0; ++x) {
        int runStart = -1;
        for (int y = 0; y <= p.h; ++y) {
            const bool on = y < p.h && p.at(x, y) == colour;
            if (on && runStart < 0) runStart = y;
            if (!on && runStart >= 0) {
                if (y - runStart >= 40) {
                    column = x, first = runStart, last = y - 1;
                    break;
                }
                runStart = -1;
            }
        }
    }
    if (column < 0) return std::nullopt;
    Lane lane;
    lane.top = float(first), lane.bottom = float(last + 1), lane.left = float(column);
    const int row = last - 2;
    const uint32_t header = p.at(column + 8, row);
    int x = column + 8;
    while (x < p.w && p.at(x, row) == header) ++x;
    lane.timeline = float(x);
    return lane;
}

// The WAV files of a folder (a project's "Exports"), sorted; empty when there is none.
inline std::vector<std::filesystem::path> wavsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".wav") found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
}

class ProgramWalk : public ::testing::Test {
protected:
    Display* display = nullptr;
    Window window = 0;
    int originX = 0, originY = 0;  // the window's top-left corner on the screen
    int width = 0, height = 0;     // the window's size when it came up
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
    // Whether SetUp ended the test (a skip or a failure); a fixture's own SetUp returns then.
    bool setUpEnded() const { return IsSkipped() || HasFatalFailure(); }

    // Starts the program past its first-run window (unless the test wrote its own settings)
    // with the probe on, `bin` first on PATH and the variables `extra`, and waits for its window.
    bool start(WalkedProgram& p, const std::vector<std::string>& args, const std::filesystem::path& bin = {},
               const std::vector<std::string>& extra = {}) {
        std::filesystem::create_directories(p.config());
        if (!std::filesystem::exists(p.config() / "settings.json"))
            std::ofstream(p.config() / "settings.json") << R"({"firstRunDone": true})";
        const char* path = std::getenv("PATH");
        std::vector<std::string> env{"TAVRO_UI_PROBE=" + probe.string()};
        if (!bin.empty()) env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.insert(env.end(), extra.begin(), extra.end());
        return p.start(args, [&](const std::string& v) { return !bin.empty() && v.rfind("PATH=", 0) == 0; }, env) &&
               windowUp();
    }
    // A folder home/"bin" holding a stand-in "zenity" whose save dialog answers `saved` and
    // whose open dialog answers `opened`: start()'s `bin`.
    std::filesystem::path dialogAnswering(const std::filesystem::path& saved, const std::filesystem::path& opened) {
        const std::filesystem::path bin = home / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "zenity") << "#!/bin/sh\ncase \"$*\" in *--save*) echo '" << saved.string()
                                      << "';; *) echo '" << opened.string() << "';; esac\n";
        std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
        return bin;
    }
    // Two songs' tracks made by sox in home: "voz.wav" (440 Hz, mono) and "beat.wav" (110 Hz,
    // stereo), 3 s each at 48 kHz; their paths for the command line, empty when sox failed.
    std::vector<std::string> vozAndBeat() {
        const std::string voz = (home / "voz.wav").string(), beat = (home / "beat.wav").string();
        if (runCommand({"sox", "-n", "-r", "48000", "-c", "1", voz, "synth", "3", "sine", "440", "vol", "0.3"}) != 0 ||
            runCommand({"sox", "-n", "-r", "48000", "-c", "2", beat, "synth", "3", "sine", "110", "vol", "0.5"}) != 0)
            return {};
        return {voz, beat};
    }
    // Waits for the program's window; its corner and size are kept.
    bool windowUp(std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        window = 0;
        if (!waitFor(
                [&] {
                    window = findWindow(display, DefaultRootWindow(display), [](const std::string& n) {
                        return n.find("TAVRO STUDIO AI") != std::string::npos;
                    });
                    return window != 0;
                },
                limit, std::chrono::milliseconds(50)))
            return false;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &originX, &originY, &child);
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        width = a.width, height = a.height;
        return true;
    }
    // The program's top-level window title, or empty when there is no window yet.
    std::string title() {
        std::string found;
        findWindow(display, DefaultRootWindow(display), [&](const std::string& n) {
            if (n.find("TAVRO STUDIO AI") == std::string::npos) return false;
            found = n;
            return true;
        });
        return found;
    }
    // The keyboard to the program's window (there is no window manager to give it): raised
    // and focused until the server says it has the focus.
    bool focus() {
        return waitFor(
            [&] {
                XRaiseWindow(display, window);
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
                Window now = 0;
                int revert = 0;
                XGetInputFocus(display, &now, &revert);
                return now == window;
            },
            std::chrono::milliseconds(5000), std::chrono::milliseconds(50));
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
    // A click as a hand makes it at window coordinates (x, y): the pointer rests on the spot
    // before the button goes down, the button stays down a moment, and a frame or two pass.
    bool clickAt(float x, float y) {
        return moveTo(x, y) && xdotool({"sleep", "0.15", "mousedown", "1", "sleep", "0.1", "mouseup", "1"}) &&
               xdotool({"sleep", "0.2"});
    }
    bool clickItem(const ProbeItem& it) { return clickAt(float(it.cx()), float(it.cy())); }
    // Waits for the item labelled `label` (in a window whose name contains `windowPart`) and
    // clicks it (`count` clicks 80 ms apart).
    bool click(const std::string& label, const std::string& windowPart = {}, int count = 1,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        const auto it = waitForItem(probe, label, windowPart, limit);
        if (!it) return false;
        if (count == 1) return clickItem(*it);
        if (!moveTo(*it)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the hover is seen before the press
        return xdotool({"click", "--repeat", std::to_string(count), "--delay", "80", "1"});
    }
    std::optional<ProbeItem> itemById(unsigned id, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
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
            limit, std::chrono::milliseconds(50));
        return found;
    }
    bool clickId(unsigned id) {
        const auto found = itemById(id);
        return found && clickItem(*found);
    }
    // Clicks item `id` once its place has held for half a second (a window that was just shown
    // or resized lays its items out again).
    bool clickSettled(unsigned id) {
        const bool settled = waitFor(
            [&] {
                const auto a = itemById(id);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const auto b = itemById(id);
                return a && b && a->cx() == b->cx() && a->cy() == b->cy();
            },
            std::chrono::milliseconds(20000), std::chrono::milliseconds(50));
        return settled && clickId(id);
    }
    // The id of item `label` drawn under `pushed` in window `window`, as the UI library makes it.
    static unsigned idIn(const char* window, const char* pushed, const char* label) {
        return ImHashStr(label, 0, ImHashStr(pushed, 0, ImHashStr(window)));
    }
    // Whether the probe lists an item labelled `label` now (in a window whose name contains
    // `windowPart`).
    bool itemShown(const std::string& label, const std::string& windowPart = {}) {
        for (const ProbeItem& it : readProbe(probe))
            if (it.label == label && (windowPart.empty() || it.window.find(windowPart) != std::string::npos))
                return true;
        return false;
    }
    // A press, a move in `steps` steps and a release, with the pointer in window coordinates.
    bool dragTo(float ax, float ay, float bx, float by, int steps = 8) {
        if (!moveTo(ax, ay)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!xdotool({"mousedown", "1"})) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 1; i <= steps; ++i) {
            if (!moveTo(ax + (bx - ax) * float(i) / float(steps), ay + (by - ay) * float(i) / float(steps)))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return xdotool({"mouseup", "1"}) && xdotool({"sleep", "0.3"});
    }
    // A chord held as a hand holds it: "ctrl", "s" gives Ctrl+S, the modifier down `hold`
    // seconds before and after the key, so a busy machine never sees the key alone.
    static bool chord(const std::string& modifier, const std::string& key, const std::string& hold = "0.15") {
        return xdotool({"keydown", modifier, "sleep", hold, "key", key, "sleep", hold, "keyup", modifier});
    }
    // One line through the command palette: Ctrl+K (pressed again while its field does not
    // show), the line typed, Enter, and the palette gone again.
    bool palette(const std::string& line) {
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt)
            shown = chord("ctrl", "k", "0.3") && waitForItem(probe, "##q", {}, std::chrono::milliseconds(5000));
        if (!shown) return false;
        if (!xdotool({"sleep", "0.3", "type", "--delay", "40", line}) || !xdotool({"sleep", "0.4", "key", "Return"}))
            return false;
        return waitFor([&] { return !itemShown("##q"); }, std::chrono::milliseconds(10000),
                       std::chrono::milliseconds(50));
    }
    // Ctrl+S until the program says it saved (pressed again, at most three times, while it does not).
    bool save(const WalkedProgram& p) {
        const size_t saved = p.count("Guardado");
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!chord("ctrl", "s", "0.3")) return false;
            if (p.logged("Guardado", saved + 1, std::chrono::milliseconds(8000))) return true;
        }
        return false;
    }
    // An export through the palette ("render.export wav32", then "render.run"), asked for again
    // while it does not start (an opened project's audio still decoding), then awaited.
    bool exportNow(const WalkedProgram& p) {
        const size_t started = p.count("Exportando y verificando"), done = p.count("Exportacion terminada");
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!palette("render.export wav32") || !xdotool({"sleep", "0.5"}) || !palette("render.run")) return false;
            if (p.logged("Exportando y verificando", started + 1, std::chrono::milliseconds(5000)))
                return p.logged("Exportacion terminada", done + 1, std::chrono::milliseconds(60000));
        }
        return false;
    }
    // The main menu (the top bar's menu button, found by its id: its place depends on the
    // bar's width), its submenu `submenu` and the entry `entry` there.
    bool menu(const std::string& submenu, const std::string& entry) {
        const unsigned menuButton = ImHashStr("##ib", 0, ImHashStr("menu", 0, ImHashStr("##TopBar")));
        if (!clickId(menuButton)) return false;
        const auto sub = waitForItem(probe, submenu, "##Popup");
        if (!sub || !moveTo(*sub)) return false;
        const auto it = waitForItem(probe, entry, "##Menu");
        // Along the submenu's row first, so the pointer does not cross the parent's other rows.
        return it && moveTo(float(it->cx()), float(sub->cy())) && clickItem(*it);
    }
    // The main menu's "Ventanas" submenu, then its item `label`.
    bool windowsMenu(const std::string& label) { return menu("Ventanas", label); }
    // The window's pixels now.
    Picture grab() {
        Picture p;
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a)) return p;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return p;
        p.w = a.width, p.h = a.height;
        p.px.resize(size_t(p.w) * size_t(p.h));
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.px[size_t(y) * size_t(p.w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }
    // The window as test-artifacts/<name> (a PNG).
    void shot(const std::string& name) {
        const Picture p = grab();
        if (p.empty()) return;
        const std::filesystem::path artifacts = std::filesystem::path(TAVRO_BINARY_DIR) / "test-artifacts";
        std::filesystem::create_directories(artifacts);
        writePng(artifacts / name, p.w, p.h, p.rgba());
    }
};

// A ProgramWalk on an X server of its own whose one screen is `screenW` x `screenH` (set by the
// test before SetUp), so that the program comes up at that size as it does on such a screen:
// DISPLAY points at it for the test (xdotool and the program too) and is put back afterwards.
class ScreenWalk : public ProgramWalk {
protected:
    int screenW = 1600, screenH = 900;

    void SetUp() override {
        if (const char* d = std::getenv("DISPLAY")) oldDisplay_ = d;
        const std::string own = startXvfb(screenW, screenH, xvfb_);
        ASSERT_FALSE(own.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", own.c_str(), 1);
        ProgramWalk::SetUp();
    }
    void TearDown() override {
        ProgramWalk::TearDown();
        display = nullptr;
        stopXvfb(xvfb_);
        if (oldDisplay_.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    }
    // The rectangle of the shown window named `name` in the probe's last list (its "##window"
    // line); empty when it is not shown.
    ImRect windowIn(const std::string& name) {
        for (const ProbeItem& it : readProbe(probe))
            if (it.label == "##window" && it.window == name) return ImRect(it.x0, it.y0, it.x1, it.y1);
        return ImRect();
    }
    // Waits until window `name` is shown and its rectangle has held for half a second; that
    // rectangle (empty when it did not show).
    ImRect settledWindow(const std::string& name, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        ImRect now;
        waitFor(
            [&] {
                const ImRect a = windowIn(name);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                now = windowIn(name);
                return now.GetArea() > 0 && a.Min.x == now.Min.x && a.Min.y == now.Min.y && a.Max.x == now.Max.x &&
                       a.Max.y == now.Max.y;
            },
            limit, std::chrono::milliseconds(50));
        return now;
    }
    // Waits until window `name` is no longer shown.
    bool windowGone(const std::string& name, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        return waitFor([&] { return windowIn(name).GetArea() <= 0; }, limit, std::chrono::milliseconds(50));
    }

private:
    std::string oldDisplay_;
    pid_t xvfb_ = 0;
};

}  // namespace tavro::test
