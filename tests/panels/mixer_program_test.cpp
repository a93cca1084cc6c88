// The mixing walk in the real program: build/tavro_studio under Xvfb with a fresh HOME opens a
// project of two sox tones (440 Hz and 1 kHz tracks) from its command line. With xdotool the
// producer switches to the "Mezcla" workspace, closes and reopens the mixer through "Ventanas",
// adds an EQ from the 1 kHz strip's "+ FX" (the editor opens), closes the editor and reopens it
// with "view.fx_editor" in the palette, mutes the 1 kHz strip, selects the 440 Hz track by its
// strip's name and types -6 into the inspector's "Volumen (dB)" with Ctrl+click, exports, adds
// "Nuevo bus con reverb" from the 440 Hz strip's "+ Envio" and saves with Ctrl+S. numpy judges
// the exports against one made first; the saved file holds every change. The strips and the
// inspector's colour swatch are found on screen by the tracks' colours; menu and popup entries
// through the program's item probe. Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "imgui_internal.h"
#include "support/item_probe_reader.h"
#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/ui_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t k440Colour = 0x12F4A6;
constexpr uint32_t k1kColour = 0xF4126A;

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
    size_t count(const std::string& text) const {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    bool logged(const std::string& text, size_t times = 1, std::chrono::milliseconds limit = 30000ms) const {
        return test::waitFor([&] { return count(text) >= times; }, limit, 50ms);
    }
};

// One picture of the window, 0xRRGGBB per pixel.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The first horizontal run (top to bottom, left to right) of exactly `rgb` whose length is
// within [minLen, maxLen], at or right of x0; false when none.
bool findRun(const Picture& p, uint32_t rgb, int minLen, int maxLen, int x0, int& outX, int& outY) {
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

struct MixerProgram : ::testing::Test {
    test::FreshConfig config;
    Display* display = nullptr;
    Window window = 0;
    fs::path home = test::makeTempDir("mixer-program-home");
    fs::path projects = home / "Proyectos";
    fs::path probe = home / "items.txt";
    std::string file;

    void SetUp() override {
        if (!test::haveTool("sox") || !test::haveTool("xdotool")) GTEST_SKIP() << "sox or xdotool missing";
        ASSERT_TRUE(test::ensureDisplay());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(fs::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
        // The project of two tones, made by a headless session.
        App app(nullptr, "", "");
        fs::create_directories(projects);
        app.settings.projectsDir = pathToUtf8(projects);
        app.createProject("Mezcla", pathToUtf8(projects), 48000, 120.0, 4, 4);
        ASSERT_TRUE(app.projectOpen);
        app.engine.closeDevice();
        for (double hz : {440.0, 1000.0}) {
            const fs::path wav = home / (std::to_string(int(hz)) + ".wav");
            ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav.string(), "synth", "4",
                                        "sine", std::to_string(hz), "gain", "-12"}),
                      0);
            app.importFiles({pathToUtf8(wav)}, "", 0);
            app.jobs.waitAll();
        }
        ASSERT_EQ(app.project.tracks.size(), 2u);
        app.project.tracks[0].name = "Tono 440";
        app.project.tracks[0].color = k440Colour;
        app.project.tracks[1].name = "Tono 1k";
        app.project.tracks[1].color = k1kColour;
        ASSERT_TRUE(app.saveProject());
        file = app.projectPath;
        app.closeProject();
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return test::runCommand(args) == 0;
    }
    int winX = 0, winY = 0;
    bool windowUp() {
        if (!test::waitFor(
                [&] {
                    window = test::findWindow(display, DefaultRootWindow(display),
                                              [](const std::string& n) { return n.find("TAVRO STUDIO AI") != std::string::npos; });
                    return window != 0;
                },
                20000ms, 50ms))
            return false;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &winX, &winY, &child);
        return move(800, 400);
    }
    bool move(int x, int y) { return xdotool({"mousemove", std::to_string(winX + x), std::to_string(winY + y)}); }
    bool clickAt(int x, int y) {
        return move(x, y) && xdotool({"sleep", "0.15", "click", "1"}) && xdotool({"sleep", "0.2"});
    }
    Picture grab() {
        Picture p;
        XWindowAttributes a{};
        if (!window || !XGetWindowAttributes(display, window, &a)) return p;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!img) return p;
        p.w = a.width;
        p.h = a.height;
        p.px.resize(size_t(p.w) * size_t(p.h));
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) p.px[size_t(y) * size_t(p.w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }
    void shot(const std::string& name) {
        const Picture p = grab();
        if (p.px.empty()) return;
        std::vector<uint8_t> rgba(p.px.size() * 4);
        for (size_t i = 0; i < p.px.size(); ++i) {
            rgba[i * 4] = uint8_t(p.px[i] >> 16), rgba[i * 4 + 1] = uint8_t(p.px[i] >> 8),
            rgba[i * 4 + 2] = uint8_t(p.px[i]), rgba[i * 4 + 3] = 255;
        }
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / ("mixer_program_" + name + ".png"), p.w, p.h, rgba);
    }
    // The top-left corner of a strip: its colour band, a run of 60 to 90 pixels.
    bool strip(uint32_t colour, int& x, int& y) {
        const Picture p = grab();
        if (!findRun(p, colour, 60, 90, 0, x, y)) return false;
        x -= 1;  // the band's rounded top corner
        return true;
    }
    bool waitStrip(uint32_t colour, int& x, int& y, bool present = true) {
        return test::waitFor([&] { return strip(colour, x, y) == present; }, 10000ms, 50ms);
    }
    // The inspector's colour swatch of the shown track: a short run of its colour.
    bool swatch(uint32_t colour, int& x, int& y) {
        const Picture p = grab();
        return findRun(p, colour, 8, 40, p.w / 2, x, y);
    }
    // The EQ curve of the editor: a long flat run of the curve colour at 0 dB.
    bool editorShown() {
        const Picture p = grab();
        int x = 0, y = 0;
        return findRun(p, 0xA88AFF, 120, 2000, 0, x, y);
    }
    // One line through the command palette: Ctrl+K (held a moment, so a busy machine sees the
    // Ctrl), the palette's field drawn, the line typed, Enter.
    bool palette(const std::string& line) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!xdotool({"keydown", "ctrl", "sleep", "0.3", "key", "k", "sleep", "0.3", "keyup", "ctrl"})) return false;
            if (!test::waitForItem(probe, "##q", {}, 5000ms)) continue;
            return xdotool({"sleep", "0.3", "type", "--delay", "40", line}) &&
                   xdotool({"sleep", "0.4", "key", "Return", "sleep", "0.3"});
        }
        return false;
    }
    // Clicks the labelled item once the program draws it (the last popup's entries included).
    bool clickItem(const std::string& label, const std::string& inWindow = {}) {
        const auto it = test::waitForItem(probe, label, inWindow, 10000ms);
        return it && clickAt(it->cx(), it->cy());
    }
    // The main menu, one of its submenus and an entry there.
    bool menu(const std::string& submenu, const std::string& entry) {
        // The top bar's menu button, found by its id: its place depends on the bar's width.
        const unsigned menuButton = ImHashStr("##ib", 0, ImHashStr("menu", 0, ImHashStr("##TopBar")));
        std::optional<test::ProbeItem> button;
        test::waitFor(
            [&] {
                for (const test::ProbeItem& it : test::readProbe(probe))
                    if (it.id == menuButton) button = it;
                return button.has_value();
            },
            10000ms, 50ms);
        if (!button || !clickAt(button->cx(), button->cy())) return false;
        const auto sub = test::waitForItem(probe, submenu, "##Popup", 10000ms);
        if (!sub || !move(sub->cx(), sub->cy())) return false;
        const auto it = test::waitForItem(probe, entry, "##Menu", 10000ms);
        // Along the submenu's row first, so the pointer does not cross the parent's other rows.
        return it && move(it->cx(), sub->cy()) && clickAt(it->cx(), it->cy());
    }
    std::vector<fs::path> exports() const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(file).parent_path() / "Exports", ec))
            if (e.path().extension() == ".wav") found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    // numpy: the 440 Hz and 1 kHz levels (dBFS of the left channel, one second from 1 s).
    std::vector<double> levels(const fs::path& wav) {
        const std::string script =
            "import numpy as np, sys\n"
            "b = open(sys.argv[1], 'rb').read()\n"
            "i = b.index(b'data')\n"
            "n = int.from_bytes(b[i + 4:i + 8], 'little')\n"
            "x = np.frombuffer(b[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
            "x = x[48000:96000]\n"
            "s = np.fft.rfft(x) / len(x)\n"
            "print(' '.join('%.4f' % (20 * np.log10(2 * abs(s[f]) + 1e-30)) for f in (440, 1000)))\n";
        std::string out;
        EXPECT_EQ(test::runCommand({"/usr/bin/python3", "-c", script, wav.string()}, &out), 0) << out;
        std::istringstream in(out);
        std::vector<double> v;
        for (double d; in >> d;) v.push_back(d);
        v.resize(2, 999.0);
        return v;
    }
    // An export through the palette; the run is asked for again while it is not started (the
    // opened project's audio still decoding), then awaited once.
    bool exportNow(Program& p) {
        const size_t started = p.count("Exportando y verificando"), done = p.count("Exportacion terminada");
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!palette("render.export wav32") || !xdotool({"sleep", "0.5"}) || !palette("render.run")) return false;
            if (p.logged("Exportando y verificando", started + 1, 5000ms))
                return p.logged("Exportacion terminada", done + 1, 60000ms);
        }
        return false;
    }
};

TEST_F(MixerProgram, MixAProjectOfTwoTonesThroughTheMixerAndTheInspector) {
    Program p(home);
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json") << R"({"firstRunDone": true})";
    ASSERT_TRUE(p.start({file}, {}, {"TAVRO_UI_PROBE=" + probe.string()}));
    ASSERT_TRUE(windowUp()) << p.log();
    ASSERT_TRUE(p.logged("Proyecto abierto: Mezcla")) << p.log();
    int x = 0, y = 0;
    const bool shown = waitStrip(k1kColour, x, y);
    shot("0_opened");
    ASSERT_TRUE(shown) << "the mixer shows the 1 kHz strip";

    // The export to compare with, before any change.
    ASSERT_TRUE(exportNow(p)) << p.log();
    std::vector<fs::path> wavs = exports();
    ASSERT_EQ(wavs.size(), 1u);
    const fs::path first = home / "antes.wav";
    fs::rename(wavs[0], first);

    // "Espacio de trabajo" > "Mezcla": the mixer grows upwards.
    const int before = y;
    ASSERT_TRUE(menu("Espacio de trabajo", "Mezcla"));
    ASSERT_TRUE(test::waitFor([&] { return strip(k1kColour, x, y) && y < before - 100; }, 10000ms, 50ms))
        << "the Mezcla workspace did not open";
    // "Ventanas" > "Mezclador" closes the mixer and opens it again.
    ASSERT_TRUE(menu("Ventanas", "Mezclador"));
    ASSERT_TRUE(waitStrip(k1kColour, x, y, false)) << "the mixer did not close";
    shot("1_mixer_closed");
    ASSERT_TRUE(menu("Ventanas", "Mezclador"));
    ASSERT_TRUE(waitStrip(k1kColour, x, y)) << "the mixer did not open again";
    shot("2_mixer_reopened");

    // The 1 kHz strip's "+ FX" > "EQ parametrico": the editor opens with its plot.
    ASSERT_TRUE(clickAt(x + 40, y + 99));
    ASSERT_TRUE(clickItem("EQ parametrico", "##Popup"));
    ASSERT_TRUE(test::waitFor([&] { return editorShown(); }, 10000ms, 50ms)) << "no EQ plot";
    shot("3_editor");
    // Closed through "Ventanas" > "Editor de efectos", back with "view.fx_editor".
    ASSERT_TRUE(menu("Ventanas", "Editor de efectos"));
    ASSERT_TRUE(test::waitFor([&] { return !editorShown(); }, 10000ms, 50ms)) << "the editor did not close";
    {
        const size_t said = p.count("Editor de efectos");
        bool ran = false;
        for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
            ASSERT_TRUE(palette("view.fx_editor"));
            ran = p.logged("Editor de efectos", said + 1, 5000ms);
            if (!ran) {
                ASSERT_TRUE(xdotool({"key", "Escape", "sleep", "0.3"}));
            }
        }
        ASSERT_TRUE(ran) << p.log();
    }
    const bool reopened = test::waitFor([&] { return editorShown(); }, 10000ms, 50ms);
    if (!reopened) shot("fail_editor_again");
    ASSERT_TRUE(reopened) << "view.fx_editor did not open it";
    shot("4_editor_again");
    // Out of the way of the strips it floats over.
    ASSERT_TRUE(menu("Ventanas", "Editor de efectos"));
    ASSERT_TRUE(test::waitFor([&] { return !editorShown(); }, 10000ms, 50ms)) << "the editor did not close";

    // That strip's "M".
    ASSERT_TRUE(waitStrip(k1kColour, x, y));
    const uint32_t unmuted = grab().at(x + 17, y + 76);
    ASSERT_TRUE(clickAt(x + 17, y + 76));
    ASSERT_TRUE(test::waitFor([&] { return grab().at(x + 17, y + 76) != unmuted; }, 5000ms, 50ms)) << "no mute";

    // The 440 Hz track selected by its strip's name; the inspector's volume typed -6.
    int x4 = 0, y4 = 0;
    ASSERT_TRUE(waitStrip(k440Colour, x4, y4));
    ASSERT_TRUE(clickAt(x4 + 40, y4 + 15));
    int sx = 0, sy = 0;
    ASSERT_TRUE(test::waitFor([&] { return swatch(k440Colour, sx, sy); }, 10000ms, 50ms))
        << "the inspector does not show the 440 Hz track";
    const int volY = sy + 6 + 28;
    ASSERT_TRUE(move(sx + 120, volY));
    ASSERT_TRUE(xdotool({"sleep", "0.2", "keydown", "ctrl", "click", "1", "keyup", "ctrl", "sleep", "0.3"}));
    ASSERT_TRUE(xdotool({"key", "--delay", "60", "minus", "6"}));
    ASSERT_TRUE(xdotool({"sleep", "0.2", "key", "Return", "sleep", "0.3"}));
    shot("5_volume_typed");

    ASSERT_TRUE(exportNow(p)) << p.log();
    wavs = exports();
    ASSERT_EQ(wavs.size(), 1u);
    const std::vector<double> a = levels(first), b = levels(wavs[0]);
    std::printf("[mixer walk] before: 440 Hz %.2f dB, 1 kHz %.2f dB; after: %.2f dB, %.2f dB\n", a[0], a[1], b[0], b[1]);
    EXPECT_NEAR(a[0], -12.0, 0.5);
    EXPECT_NEAR(a[1], -12.0, 0.5);
    EXPECT_NEAR(b[0] - a[0], -6.0, 0.1);
    EXPECT_LT(b[1], -100.0) << "the muted 1 kHz track is gone";

    // That strip's "+ Envio" > "Nuevo bus con reverb", then Ctrl+S.
    ASSERT_TRUE(waitStrip(k440Colour, x4, y4));
    ASSERT_TRUE(clickAt(x4 + 40, y4 + 141));
    ASSERT_TRUE(xdotool({"sleep", "0.3"}));
    shot("6_send_menu");
    ASSERT_TRUE(clickItem("Nuevo bus con reverb", "##Popup"));
    ASSERT_TRUE(xdotool({"sleep", "0.5"}));
    shot("6_send");
    const size_t saved = p.count("Guardado");
    ASSERT_TRUE(move(800, 300));
    // Ctrl held a moment before the S, so a busy machine does not see a plain S (a split).
    bool savedNow = false;
    for (int attempt = 0; attempt < 3 && !savedNow; ++attempt) {
        ASSERT_TRUE(xdotool({"keydown", "ctrl", "sleep", "0.3", "key", "s", "sleep", "0.3", "keyup", "ctrl"}));
        savedNow = p.logged("Guardado", saved + 1, 8000ms);
    }
    ASSERT_TRUE(savedNow) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();

    Project saved2;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(loadProjectFile(utf8ToPath(file), saved2, refs, error)) << error;
    ASSERT_EQ(saved2.tracks.size(), 2u);
    const Track& t440 = saved2.tracks[0];
    const Track& t1k = saved2.tracks[1];
    EXPECT_TRUE(t1k.mute);
    ASSERT_EQ(t1k.inserts.size(), 1u);
    EXPECT_EQ(t1k.inserts[0].type, FxKind::Eq);
    EXPECT_FLOAT_EQ(t440.volumeDb, -6.0f);
    ASSERT_EQ(saved2.buses.size(), 1u);
    EXPECT_EQ(saved2.buses[0].name, "Reverb");
    ASSERT_EQ(saved2.buses[0].inserts.size(), 1u);
    EXPECT_EQ(saved2.buses[0].inserts[0].type, FxKind::Reverb);
    EXPECT_FLOAT_EQ(saved2.buses[0].inserts[0].params[fxparam::reverb::kMix], 100.0f);
    ASSERT_EQ(t440.sends.size(), 1u);
    EXPECT_EQ(t440.sends[0].bus, saved2.buses[0].id);
    EXPECT_FLOAT_EQ(t440.sends[0].levelDb, -12.0f);
    EXPECT_FALSE(t440.sends[0].preFader);
}

}  // namespace
}  // namespace tavro
