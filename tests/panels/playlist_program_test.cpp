// The playlist in the real program: build/tavro_studio under Xvfb with a fresh HOME opens a
// project made beforehand by a headless session from sox WAVs (a stereo tone, a mono tone) and a
// mido-written .mid; with xdotool the stereo clip is dragged onto the second track two bars
// later, a volume point is clicked onto that track's automation lane, a loop is drawn with
// Shift in the ruler, and Ctrl+S saves. The saved file holds the clip, the point and the loop;
// "render.run" from the palette exports a WAV in which numpy finds the moved tone starting at
// its frame at the level of the point. The lanes are found on screen by the tracks' colour
// strips. Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "imgui_internal.h"
#include "support/item_probe_reader.h"
#include "support/mido.h"
#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/ui_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int64_t kBar = 96000;
constexpr uint32_t kFirstColour = 0xE0302A, kSecondColour = 0x2AE05A;

class Program : public test::ProgramProcess {
public:
    using ProgramProcess::ProgramProcess;
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = test::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 15000ms, 20ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool logged(const std::string& text, std::chrono::milliseconds limit = 20000ms) const {
        return test::waitFor([&] { return log().find(text) != std::string::npos; }, limit, 50ms);
    }
};

struct PlaylistProgram : ::testing::Test {
    test::FreshConfig config;
    fs::path root = test::makeTempDir("playlist-walk");
    fs::path home = root / "home";
    fs::path projects = home / "Proyectos";
    App app{nullptr, "", ""};
    Display* display = nullptr;
    Window window = 0;
    int winX = 0, winY = 0;

    void SetUp() override {
        if (!test::haveTool("sox") || !test::haveTool("xdotool")) GTEST_SKIP() << "sox or xdotool missing";
        if (!test::haveMido()) GTEST_SKIP() << "python3-mido missing";
        ASSERT_TRUE(test::ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        fs::create_directories(projects);
        app.settings.projectsDir = pathToUtf8(projects);
        app.createProject("Tema", pathToUtf8(projects), kRate, 120.0, 4, 4);
        ASSERT_TRUE(app.projectOpen);
        app.engine.closeDevice();
    }
    void TearDown() override {
        app.jobs.waitAll();
        if (display) XCloseDisplay(display);
    }

    fs::path sox(const std::string& name, int channels, double hz, double db, double seconds) {
        const fs::path p = root / (name + ".wav");
        EXPECT_EQ(test::runCommand({"sox", "-n", "-r", std::to_string(kRate), "-c", std::to_string(channels), "-b", "24",
                                    p.string(), "synth", std::to_string(seconds), "sine", std::to_string(hz), "gain",
                                    std::to_string(db)}),
                  0);
        return p;
    }
    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return test::runCommand(args) == 0;
    }
    bool windowUp() {
        if (!test::waitFor(
                [&] {
                    window = test::findWindow(display, DefaultRootWindow(display),
                                              [](const std::string& n) { return n.rfind("TAVRO STUDIO AI", 0) == 0 || n.find("Tema") != std::string::npos; });
                    return window != 0;
                },
                20000ms, 50ms))
            return false;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &winX, &winY, &child);
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        return move(float(a.width) / 2, float(a.height) / 2);
    }
    // Clicks the probe's item (window pixels) and lets a frame or two pass.
    bool clickItem(const test::ProbeItem& it) {
        return move(float(it.cx()), float(it.cy())) && xdotool({"sleep", "0.3", "click", "1", "sleep", "0.5"});
    }
    // The main menu's "Ventanas" > "Playlist", found through the program's item probe.
    bool ventanasPlaylist(const fs::path& probe) {
        const unsigned menuId = ImHashStr("##ib", 0, ImHashStr("menu", 0, ImHashStr("##TopBar", 0, 0)));
        std::optional<test::ProbeItem> menu;
        test::waitFor(
            [&] {
                for (const test::ProbeItem& it : test::readProbe(probe))
                    if (it.id == menuId) menu = it;
                return menu.has_value();
            },
            10000ms, 50ms);
        if (!menu || !clickItem(*menu)) return false;
        const auto ventanas = test::waitForItem(probe, "Ventanas", "", 5000ms);
        if (!ventanas || !clickItem(*ventanas)) return false;
        const auto item = test::waitForItem(probe, "Playlist", "##Menu", 5000ms);
        return item && clickItem(*item);
    }
    bool move(float x, float y) {
        return xdotool({"mousemove", std::to_string(winX + int(x)), std::to_string(winY + int(y))});
    }
    // The window's pixels, 0xRRGGBB, rows top to bottom.
    std::vector<uint32_t> grab(int& w, int& h) {
        XWindowAttributes a{};
        std::vector<uint32_t> px;
        if (!window || !XGetWindowAttributes(display, window, &a)) return px;
        w = a.width, h = a.height;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!img) return px;
        px.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(XGetPixel(img, x, y) & 0xFFFFFF);
        XDestroyImage(img);
        return px;
    }
    void shot(const std::string& name) {
        int w = 0, h = 0;
        const std::vector<uint32_t> px = grab(w, h);
        if (px.empty()) return;
        std::vector<uint8_t> rgba(px.size() * 4);
        for (size_t i = 0; i < px.size(); ++i) {
            rgba[i * 4] = uint8_t(px[i] >> 16), rgba[i * 4 + 1] = uint8_t(px[i] >> 8), rgba[i * 4 + 2] = uint8_t(px[i]);
            rgba[i * 4 + 3] = 255;
        }
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / name, w, h, rgba);
    }
    // The lane whose header strip (the playlist's left edge) has `colour`: its top and bottom,
    // the canvas's left edge, and the timeline's left edge T where the header's background ends.
    bool lane(uint32_t colour, float& top, float& bottom, float* left = nullptr, float* timeline = nullptr) {
        int w = 0, h = 0;
        const std::vector<uint32_t> px = grab(w, h);
        if (px.empty()) return false;
        // The header's strip is a tall run of the colour down one column (the mixer's strips
        // show the same colour in short horizontal bars).
        int column = -1, first = -1, last = -1;
        for (int x = 0; x < w / 2 && column < 0; ++x) {
            int runStart = -1;
            for (int y = 0; y <= h; ++y) {
                const bool on = y < h && px[size_t(y) * size_t(w) + size_t(x)] == colour;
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
        if (column < 0) return false;
        top = float(first), bottom = float(last + 1);
        if (left) *left = float(column);
        if (timeline && last > first) {
            const size_t row = size_t(last - 2) * size_t(w);
            const uint32_t header = px[row + size_t(column) + 8];
            int x = column + 8;
            while (x < w && px[row + size_t(x)] == header) ++x;
            *timeline = float(x);
        }
        return first >= 0 && last > first;
    }
    // A key with Ctrl held, pressed slowly enough for a program on a busy machine.
    static bool ctrlKey(const std::string& key) {
        return xdotool({"keydown", "ctrl", "sleep", "0.15", "key", key, "sleep", "0.15", "keyup", "ctrl"});
    }
    // One line through the command palette: Ctrl+K, its field drawn, the line, Enter, and the
    // palette gone again.
    static bool palette(const fs::path& probe, const std::string& line) {
        if (!ctrlKey("k") || !test::waitForItem(probe, "##q", "").has_value()) return false;
        if (!xdotool({"type", "--delay", "30", line}) || !xdotool({"sleep", "0.3", "key", "Return"})) return false;
        return test::waitFor(
            [&] {
                for (const test::ProbeItem& it : test::readProbe(probe))
                    if (it.label == "##q") return false;
                return true;
            },
            10000ms, 50ms);
    }
    // A press at `from`, a move in steps to `to` and a release there.
    bool dragPointer(float x0, float y0, float x1, float y1) {
        if (!move(x0, y0) || !xdotool({"sleep", "0.2", "mousedown", "1", "sleep", "0.2"})) return false;
        for (int i = 1; i <= 12; ++i) {
            const float t = float(i) / 12.0f;
            if (!move(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t)) return false;
            std::this_thread::sleep_for(40ms);
        }
        return xdotool({"sleep", "0.3", "mouseup", "1", "sleep", "0.3"});
    }
};

TEST_F(PlaylistProgram, DragPointLoopSaveAndExportInTheRealProgram) {
    // The session: the stereo tone on "Tono" at 0, the mono tone on "Mono" at bar 9, the .mid
    // on a synth track of its own at bar 12.
    app.importFiles({pathToUtf8(sox("tono", 2, 1000.0, -12.0, 1.0))}, "", 0);
    app.jobs.waitAll();
    app.importFiles({pathToUtf8(sox("mono", 1, 300.0, -20.0, 1.0))}, "", kBar * 8);
    app.jobs.waitAll();
    ASSERT_EQ(app.project.tracks.size(), 2u);
    const fs::path mid = root / "notas.mid";
    ASSERT_EQ(test::runCommand({test::kMidoPython, "-c",
                                "import mido, sys\n"
                                "f = mido.MidiFile(ticks_per_beat=480)\n"
                                "t = mido.MidiTrack(); f.tracks.append(t)\n"
                                "t.append(mido.MetaMessage('set_tempo', tempo=500000))\n"
                                "t.append(mido.Message('note_on', note=60, velocity=90, time=480*4*11))\n"
                                "t.append(mido.Message('note_off', note=60, velocity=0, time=480))\n"
                                "f.save(sys.argv[1])\n",
                                mid.string()}),
              0);
    app.importMidi(pathToUtf8(mid));
    app.jobs.waitAll();
    ASSERT_GE(app.project.tracks.size(), 3u);
    app.project.tracks[0].color = kFirstColour;
    app.project.tracks[1].color = kSecondColour;
    const std::string tono = app.project.tracks[0].id, monoTrack = app.project.tracks[1].id;
    const std::string clip = app.project.tracks[0].clips.at(0).id;
    ASSERT_TRUE(app.saveProject());
    const std::string file = app.projectPath;
    app.closeProject();

    Program p(home);
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json") << R"({"firstRunDone": true})";
    const fs::path probe = root / "items.txt";
    ASSERT_TRUE(p.start({file}, {}, {"TAVRO_UI_PROBE=" + probe.string()}));
    ASSERT_TRUE(windowUp()) << p.log();
    ASSERT_TRUE(p.logged("Proyecto abierto")) << p.log();
    float top1 = 0, bottom1 = 0, top2 = 0, bottom2 = 0;
    ASSERT_TRUE(test::waitFor([&] { return lane(kFirstColour, top1, bottom1) && lane(kSecondColour, top2, bottom2); },
                              20000ms, 100ms))
        << p.log();
    std::this_thread::sleep_for(1000ms);  // the audio decodes in jobs
    shot("playlist_program_1_opened.png");
    // Closed and opened again through "Ventanas" > "Playlist".
    ASSERT_TRUE(ventanasPlaylist(probe)) << p.log();
    float a = 0, b = 0;
    EXPECT_TRUE(test::waitFor([&] { return !lane(kFirstColour, a, b); }, 5000ms, 100ms)) << "the playlist closed";
    shot("playlist_program_1b_closed.png");
    ASSERT_TRUE(ventanasPlaylist(probe)) << p.log();
    ASSERT_TRUE(test::waitFor([&] { return lane(kFirstColour, top1, bottom1) && lane(kSecondColour, top2, bottom2); },
                              5000ms, 100ms))
        << "the playlist is back";
    ASSERT_TRUE(move(800, 500));
    std::this_thread::sleep_for(300ms);
    float canvasLeft = 0, T = 0;
    ASSERT_TRUE(lane(kFirstColour, top1, bottom1, &canvasLeft, &T));
    const float s = (bottom1 - top1) / 84.0f;
    EXPECT_GE(T - canvasLeft, 120.0f * s - 1) << "the header column";
    auto xOf = [&](double frame) { return T + float(frame / 400.0); };

    // The stereo clip dragged onto "Mono", two bars later (snapped to the quarter note).
    ASSERT_TRUE(dragPointer(xOf(20000), top1 + 40 * s, xOf(20000 + 2 * kBar), top2 + 40 * s));
    shot("playlist_program_2_moved.png");
    // The "A" lane of "Mono" shown, and a point clicked onto it at bar 4 (its value is read from
    // the saved file).
    ASSERT_TRUE(move(T - 110 * s + 11 * s, top2 + 7 * s + 9 * s));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "click", "1", "sleep", "0.6"}));
    const float spanTop = top2 + 4 * s, spanBottom = bottom2 - 5 * s;
    ASSERT_TRUE(move(xOf(3 * kBar + 2000), spanBottom - (spanBottom - spanTop) * 0.75f));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "click", "1", "sleep", "0.6"}));
    // A loop drawn leftwards with Shift in the ruler, from bar 4 to bar 2.
    const float rulerY = top1 - 15 * s;
    ASSERT_TRUE(xdotool({"keydown", "shift"}));
    ASSERT_TRUE(dragPointer(xOf(3 * kBar), rulerY, xOf(1 * kBar), rulerY));
    ASSERT_TRUE(xdotool({"keyup", "shift"}));
    shot("playlist_program_3_edited.png");
    ASSERT_TRUE(ctrlKey("s"));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
    ASSERT_TRUE(palette(probe, "render.export wav32")) << p.log();
    ASSERT_TRUE(palette(probe, "render.run")) << p.log();
    ASSERT_TRUE(p.logged("Exportacion terminada", 60000ms)) << p.log();
    std::this_thread::sleep_for(500ms);
    shot("playlist_program_4_exported.png");
    EXPECT_EQ(p.terminate(), 0) << p.log();

    // The saved file: the clip on "Mono" at bar 3, one point there, the loop from bar 2 to 4.
    Project saved;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(loadProjectFile(utf8ToPath(file), saved, refs, error)) << error;
    ASSERT_EQ(saved.trackIndexOfClip(clip), 1) << "on the second track";
    EXPECT_EQ(saved.findClip(clip)->start, 2 * kBar);
    const Track* m = saved.findTrack(monoTrack);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->volumeAutomation.size(), 1u);
    EXPECT_EQ(m->volumeAutomation[0].frame, 3 * kBar) << "snapped to the quarter note";
    const float pointDb = m->volumeAutomation[0].db;
    EXPECT_LT(pointDb, 0.0f);
    EXPECT_GT(pointDb, -20.0f);
    EXPECT_TRUE(saved.loopEnabled);
    EXPECT_EQ(saved.loopStart, 1 * kBar);
    EXPECT_EQ(saved.loopEnd, 3 * kBar);
    EXPECT_TRUE(saved.findTrack(tono)->clips.empty());

    // The export: numpy finds the 1 kHz tone starting at bar 3 at -12 dBFS plus the point's level.
    fs::path wav;
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path() / "Exports"))
        if (e.path().extension() == ".wav") wav = e.path();
    ASSERT_FALSE(wav.empty());
    std::string out;
    const std::string script =
        "import sys, struct, numpy as np\n"
        "w = open(sys.argv[1], 'rb').read()\n"
        "pos, fmt, data = 12, None, None\n"
        "while pos + 8 <= len(w):\n"
        "    cid, size = w[pos:pos+4], struct.unpack('<I', w[pos+4:pos+8])[0]\n"
        "    if cid == b'fmt ': fmt = struct.unpack('<HHIIHH', w[pos+8:pos+24])\n"
        "    if cid == b'data': data = w[pos+8:pos+8+size]\n"
        "    pos += 8 + size + (size & 1)\n"
        "tag, ch, rate, _, _, bits = fmt\n"
        "if tag == 3 or (tag == 0xFFFE and bits == 32): x = np.frombuffer(data, dtype='<f4').astype(np.float64)\n"
        "elif bits == 16: x = np.frombuffer(data, dtype='<i2') / 32768.0\n"
        "else:\n"
        "    b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)\n"
        "    v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16); v[v >= 1 << 23] -= 1 << 24; x = v / 8388608.0\n"
        "x = x.reshape(-1, ch)[:, 0]\n"
        "start = int(np.argmax(np.abs(x) > 1e-4))\n"
        "seg = x[start + 4800:start + 4800 + 24000]\n"
        "print(start, 20*np.log10(np.sqrt(2)*np.sqrt(np.mean(seg**2))))\n";
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c", script, wav.string()}, &out), 0) << out;
    long long start = 0;
    double level = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lld %lf", &start, &level), 2) << out;
    EXPECT_NEAR(double(start), double(2 * kBar), 2.0) << out;
    EXPECT_NEAR(level, -12.0 + pointDb, 0.1) << out;
}

}  // namespace
}  // namespace tavro
