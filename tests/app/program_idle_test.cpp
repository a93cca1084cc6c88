// The program at rest: build/tavro_studio under Xvfb with TAVRO_FRAME_LOG set, so that every
// frame it draws and swaps prints a "[frame]" line. Left alone on its home screen it draws
// nothing more (what it shows stays as it was, pixel for pixel, unless a readout such as the
// free disk space changed by itself: then only those glyphs are drawn), a pointer over a card
// draws again, a resized window is drawn at once; a playing project on a screen without
// vertical sync is drawn at no more than the display's rate; a picture put together from the
// changed rectangles of many frames is the one a whole redraw gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/render_test_util.h"
#include "export/wav_writer.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "support/program_walk.h"
#include "support/test_support.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The frame lines of a log: the count, the program's clock (ms) and whether it was drawn whole,
// for each drawn frame.
struct Frame {
    unsigned long long count = 0;
    long long ms = 0;
    bool whole = false;
    double pixels = 0;  // drawn
};
std::vector<Frame> frames(const std::string& log) {
    std::vector<Frame> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        Frame f;
        char kind[8] = {};
        if (std::sscanf(line.c_str(), "[frame] %llu %lld %7s %lf", &f.count, &f.ms, kind, &f.pixels) == 4) {
            f.whole = std::string(kind) == "whole";
            out.push_back(f);
        }
    }
    return out;
}

using Shot = test::Picture;

class ProgramIdleTest : public test::ProgramWalk {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::haveTool("xdotool")) << "xdotool is installed by scripts/setup";
        ProgramWalk::SetUp();
        if (setUpEnded()) return;
        program = std::make_unique<test::WalkedProgram>(home);
        fs::create_directories(program->config());
        // The home screen shows the free space of the projects folder's disk, read every frame:
        // a legitimate change whenever anything writes to that disk (a build beside the test).
        // On /dev/shm, which nothing here fills, it holds still.
        std::string settings = R"({"firstRunDone": true})";
        if (fs::is_directory("/dev/shm")) {
            char tmpl[] = "/dev/shm/tavro-idle-XXXXXX";
            if (mkdtemp(tmpl)) {
                shm = tmpl;
                settings = R"({"firstRunDone": true, "projectsDir": ")" + shm.string() + R"("})";
            }
        }
        std::ofstream(program->config() / "settings.json") << settings;
    }
    void TearDown() override {
        program.reset();
        ProgramWalk::TearDown();
        std::error_code ec;
        if (!shm.empty()) fs::remove_all(shm, ec);
    }

    // Starts the program with the frame log (and `extra` in its environment; no item probe,
    // whose writing would be work at rest) and waits for its window and its first toast.
    void startResting(const std::vector<std::string>& args, std::vector<std::string> extra = {}) {
        extra.push_back("TAVRO_FRAME_LOG=1");
        ASSERT_TRUE(program->start(args, {}, extra));
        ASSERT_TRUE(windowUp()) << program->log();
        ASSERT_TRUE(
            test::waitFor([&] { return program->log().find("[aviso]") != std::string::npos; }, 20000ms, 20ms))
            << program->log();
    }
    size_t drawn() const { return frames(program->log()).size(); }
    // The frame lines from the `from`th on, for a failure message.
    std::string frameLines(size_t from) const {
        std::istringstream in(program->log());
        std::string line, out;
        size_t n = 0;
        while (std::getline(in, line))
            if (line.rfind("[frame] ", 0) == 0 && n++ >= from) out += line + "\n";
        return out;
    }
    // Until no frame has been drawn for `quiet`; false when that never happens within `limit`.
    bool waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        size_t last = drawn();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            const size_t now = drawn();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= quiet) {
                return true;
            }
        }
        return false;
    }
    Shot shot() { return grab(); }
    // Whether a toast's amber border shows in the bottom-right quarter of the picture.
    static bool toastShows(const Shot& s) {
        int amber = 0;
        for (int y = s.h * 3 / 4; y < s.h; ++y)
            for (int x = s.w / 2; x < s.w; ++x) {
                const uint32_t c = s.at(x, y);
                const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
                if (r > 150 && g > 100 && g < 200 && b < 90) ++amber;
            }
        return amber > 100;
    }
    // The bounds of the pixels that differ between two pictures of one size, for a message.
    static std::string differing(const Shot& a, const Shot& b) {
        if (a.w != b.w || a.h != b.h) return "the sizes differ";
        int x0 = a.w, y0 = a.h, x1 = -1, y1 = -1;
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                if (a.at(x, y) != b.at(x, y))
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        if (x1 < 0) return "none";
        return std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) + "," +
               std::to_string(y1);
    }
    static void keep(const Shot& s, const char* name) {
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / name, s.w, s.h, s.rgba());
    }
    bool pointerTo(int x, int y) { return moveTo(float(x), float(y)); }

    fs::path shm;
    std::unique_ptr<test::WalkedProgram> program;
};

TEST_F(ProgramIdleTest, TheHomeScreenLeftAloneDrawsNothingUntilThePointerOrAResizeChangesIt) {
    startResting({});
    if (HasFatalFailure()) return;
    // The pointer in an empty corner of the home screen, away from every control.
    ASSERT_TRUE(pointerTo(8, 600));
    // The start-up toast shows and goes after its 10 s; then the screen is at rest.
    ASSERT_TRUE(test::waitFor([&] { return toastShows(shot()); }, 15000ms, 100ms)) << "no start-up toast";
    ASSERT_TRUE(test::waitFor([&] { return !toastShows(shot()); }, 30000ms, 200ms)) << "the toast stays";
    ASSERT_TRUE(waitQuiet(1000ms, 20000ms)) << "frames never stopped:\n" << program->log();

    const Shot before = shot();
    keep(before, "app_idle_home_before.png");
    const size_t d0 = drawn();
    std::this_thread::sleep_for(1s);
    const size_t d1 = drawn();
    std::this_thread::sleep_for(2s);
    const size_t d3 = drawn();
    const Shot after = shot();
    keep(after, "app_idle_home_after.png");
    EXPECT_LE(d3 - d1, 2u) << "frames drawn in the last 2 s of 3 s at rest (" << d1 - d0
                           << " in the first):\n"
                           << frameLines(d0);
    if (!(before == after)) {
        // A readout that changed by itself (the free space of the projects folder's disk, the
        // memory figure) may redraw its few glyphs; nothing else may change, and nothing whole.
        const std::vector<Frame> all = frames(program->log());
        for (size_t i = d0; i < d3 && i < all.size(); ++i) {
            EXPECT_FALSE(all[i].whole) << "a whole frame at rest:\n" << frameLines(d0);
            EXPECT_LE(all[i].pixels, 5000.0) << "a large change at rest:\n" << frameLines(d0);
        }
        EXPECT_GT(d3, d0) << "the picture changed with no frame drawn: " << differing(before, after);
        std::printf("at rest a readout changed: pixels %s differ\n", differing(before, after).c_str());
    }

    // The pointer over the "Nuevo proyecto" card: the card lights up.
    const size_t beforeHover = drawn();
    ASSERT_TRUE(pointerTo(520, 225));
    EXPECT_TRUE(test::waitFor([&] { return drawn() > beforeHover; }, 5000ms, 10ms))
        << "no frame after the hover";
    Shot hovered;
    EXPECT_TRUE(test::waitFor([&] { return !((hovered = shot()) == after); }, 5000ms, 50ms))
        << "the hovered card looks the same";
    keep(hovered, "app_idle_home_hover.png");
    // Then still again, the card staying lit.
    ASSERT_TRUE(waitQuiet(1000ms, 10000ms)) << program->log();
    const size_t h0 = drawn();
    std::this_thread::sleep_for(2s);
    EXPECT_LE(drawn() - h0, 2u) << "frames drawn with the pointer resting on the card:\n" << frameLines(h0);
    // The lit card was drawn in part over the picture before; a whole redraw (an expose of the
    // whole window) looks the same.
    {
        const Shot pieced = shot();
        const size_t lit = drawn();
        XClearArea(display, window, 0, 0, 0, 0, True);
        XFlush(display);
        ASSERT_TRUE(test::waitFor([&] { return drawn() > lit; }, 5000ms, 5ms)) << "the expose drew nothing";
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(frames(program->log()).back().whole);
        const Shot whole = shot();
        EXPECT_TRUE(whole == pieced) << "the hovered card drawn in part differs from a whole redraw: pixels "
                                     << differing(pieced, whole);
    }

    // A resize is drawn at once, at the new size.
    const size_t beforeResize = drawn();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(xdotool({"windowsize", std::to_string(window), "1300", "800"}));
    ASSERT_TRUE(test::waitFor([&] { return drawn() > beforeResize; }, 5000ms, 5ms))
        << "no frame after the resize";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_LT(took.count(), 1000) << "the resized window waited for its frame";
    Shot resized;
    ASSERT_TRUE(test::waitFor([&] { return (resized = shot()).w == 1300 && resized.h == 800; },
                              5000ms, 50ms));
    keep(resized, "app_idle_home_resized.png");
    // The home screen's title, drawn in near-white, is there at the new size.
    int bright = 0;
    for (int y = 60; y < 160; ++y)
        for (int x = 0; x < resized.w; ++x) {
            const uint32_t c = resized.at(x, y);
            if ((c >> 16) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200) ++bright;
        }
    EXPECT_GT(bright, 500) << "the resized window shows no home screen";
}

// One track of a 20 s tone: a project that plays on.
fs::path makePlayableProject(const fs::path& home) {
    std::string error;
    const fs::path file = createProjectFolder(home / "Proyectos", "Reproducir", error);
    EXPECT_FALSE(file.empty()) << error;
    MediaPool pool;
    auto item = test::addMedia(pool, "tono", {test::sine(48000 * 20, 220.0), test::sine(48000 * 20, 220.0)});
    item->name = "tono.wav";
    const fs::path wav = file.parent_path() / "Audio" / "Originals" / item->name;
    EXPECT_TRUE(writeWav(wav, *item->buffer, WavOptions{}, error)) << error;
    item->path = wav.string();
    Project project;
    project.id = "reproducir-1";
    project.name = "Reproducir";
    Track* track = project.addTrack("Tono", TrackRole::Other);
    project.addMediaClip(track->id, *item, 0);
    EXPECT_TRUE(saveProjectFile(file, project, pool, error)) << error;
    return file;
}

// How the picture is kept between frames: in the back buffer where the driver keeps it across
// swaps (this one does), or in a framebuffer of the program's own.
class ProgramPlayingTest : public ProgramIdleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgramPlayingTest, APlayingProjectWithoutVerticalSyncIsDrawnAtNoMoreThanTheDisplayRate) {
    const bool framebuffer = GetParam();
    const fs::path file = makePlayableProject(home);
    if (HasFailure()) return;
    // Mesa's drivers leave the swap unsynchronised with vblank_mode=0, whatever the screen.
    std::vector<std::string> env{"vblank_mode=0"};
    if (framebuffer) env.push_back("TAVRO_FRAME_CANVAS=1");
    startResting({file.string()}, env);
    if (HasFatalFailure()) return;
    const char* way =
        framebuffer ? "[frames] the back buffer is not kept" : "[frames] the back buffer is kept";
    EXPECT_TRUE(test::waitFor([&] { return program->log().find(way) != std::string::npos; }, 10000ms, 20ms))
        << program->log();
    ASSERT_TRUE(test::waitFor(
        [&] { return program->log().find("[aviso] Proyecto abierto: Reproducir") != std::string::npos; },
        30000ms, 20ms))
        << program->log();
    // The keyboard to the window (there is no window manager), then Space plays.
    ASSERT_TRUE(focus());
    ASSERT_TRUE(pointerTo(700, 300));
    // Playing shows as frames drawn one after another with no pause of a second between them.
    auto playing = [&] {
        const std::vector<Frame> f = frames(program->log());
        if (f.size() < 30) return false;
        return f.back().ms - f[f.size() - 30].ms < 1000;
    };
    bool played = false;
    for (int attempt = 0; attempt < 3 && !played; ++attempt) {
        ASSERT_TRUE(waitQuiet(700ms, 15000ms)) << program->log();
        ASSERT_TRUE(xdotool({"key", "space"}));
        played = test::waitFor(playing, 5000ms, 50ms);
    }
    ASSERT_TRUE(played) << "the project never played:\n" << program->log();

    // Two seconds of playing, counted on the program's own clock.
    std::this_thread::sleep_for(2500ms);
    const std::vector<Frame> f = frames(program->log());
    const long long end = f.back().ms, from = end - 2000;
    size_t n = 0;
    for (const Frame& fr : f)
        if (fr.ms > from) ++n;
    std::printf("frames drawn in 2 s of playing: %zu\n", n);
    EXPECT_LE(n, 130u) << "more than 65 frames per second";
    EXPECT_GE(n, 10u) << "the playing project was hardly drawn";
    keep(shot(), framebuffer ? "app_idle_playing_framebuffer.png" : "app_idle_playing.png");

    // Stopped, then the loop switched on (or off) with L: only its button in the top bar changes,
    // so that frame is drawn in part (unless it is the whole redraw that comes after every 60
    // partial ones: then L again). The picture put together from the changed rectangles of every
    // frame is the one a whole redraw gives: an expose of the whole window draws it whole.
    ASSERT_TRUE(xdotool({"key", "space"}));
    // The start-up toast goes first (after its 10 s): gone between the two pictures, it would be
    // the difference between them.
    ASSERT_TRUE(test::waitFor([&] { return !toastShows(shot()); }, 30000ms, 200ms)) << "the toast stays";
    ASSERT_TRUE(waitQuiet(1000ms, 15000ms)) << "frames never stopped after the stop";
    bool compared = false;
    for (int attempt = 0; attempt < 4 && !compared; ++attempt) {
        const size_t before = drawn();
        ASSERT_TRUE(xdotool({"key", "l"}));
        ASSERT_TRUE(test::waitFor([&] { return drawn() > before; }, 5000ms, 5ms)) << "L drew nothing";
        ASSERT_TRUE(waitQuiet(1000ms, 15000ms)) << "frames never stopped after L";
        const std::vector<Frame> last = frames(program->log());
        if (last.back().whole) continue;
        const Shot pieced = shot();
        if (drawn() != last.size()) continue;  // something else changed meanwhile
        XClearArea(display, window, 0, 0, 0, 0, True);
        XFlush(display);
        ASSERT_TRUE(test::waitFor([&] { return drawn() > last.size(); }, 5000ms, 5ms))
            << "the expose drew nothing";
        std::this_thread::sleep_for(200ms);
        const Shot whole = shot();
        // A frame besides the expose's (a notice that ran out meanwhile) changed the picture
        // between the two shots: they show two moments, so try again.
        if (drawn() != last.size() + 1) continue;
        keep(pieced, framebuffer ? "app_idle_stopped_pieced_framebuffer.png" : "app_idle_stopped_pieced.png");
        keep(whole, framebuffer ? "app_idle_stopped_whole_framebuffer.png" : "app_idle_stopped_whole.png");
        EXPECT_TRUE(frames(program->log()).back().whole) << "the expose was not drawn whole";
        EXPECT_TRUE(pieced == whole) << "the pieced picture differs from a whole redraw: pixels "
                                     << differing(pieced, whole);
        compared = true;
    }
    EXPECT_TRUE(compared) << "the last frame was never drawn in part:\n" << program->log();
}

// (X11's headers define Bool, so the values are spelled out.)
INSTANTIATE_TEST_SUITE_P(BackBufferOrFramebuffer, ProgramPlayingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "Framebuffer" : "BackBuffer");
                         });

}  // namespace
}  // namespace tavro
