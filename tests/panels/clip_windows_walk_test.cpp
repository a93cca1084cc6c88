// A producer's walk through TAVRO TUNE and Restore in the real program: build/tavro_studio under
// Xvfb with a fresh HOME, driven by xdotool. A sox sawtooth 40 cents above A3 is opened, TUNE is
// opened from the "Ventanas" menu, "Notas a la escala" pulls it to A3 and the note is dragged one
// row up; a sox 1 kHz tone with a 50 Hz hum is imported, Restore is opened with Ctrl+K
// "view.restore", noise and clicks are unticked, "Detectar" and "Restaurar" pressed; Ctrl+S. The
// saved project and the renders in "Audio/Edited" are then judged independently (aubiopitch for
// the pitch, numpy for the hum and the tone); the saved project, reopened in the program on a
// private sound server, plays those files (the null sink's recording is judged) and starts no
// render job, and its Ctrl+S leaves the renders' files untouched. The walk finds what it clicks
// through the program's item probe (TAVRO_UI_PROBE). Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "clipfx/render_cache.h"
#include "foundation/paths.h"
#include "nlohmann/json.hpp"
#include "support/item_probe_reader.h"
#include "support/png_writer.h"
#include "support/program_process.h"
#include "support/pulse_server.h"
#include "support/test_support.h"
#include "support/ui_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

struct Point {
    int x = 0, y = 0;
};

class ClipWindowsWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::ensureDisplay());
        for (const char* tool : {"xdotool", "sox", "aubiopitch"})
            if (!test::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(fs::exists(std::string(TAVRO_BINARY_DIR) + "/tavro_studio"));
    }
    void TearDown() override {
        if (display) XCloseDisplay(display);
    }

    static bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return test::runCommand(args) == 0;
    }
    bool moveTo(Point p) const {
        return xdotool({"mousemove", std::to_string(origin.x + p.x), std::to_string(origin.y + p.y)});
    }
    bool clickAt(Point p) const {
        if (!moveTo(p)) return false;
        std::this_thread::sleep_for(150ms);
        return xdotool({"click", "1"});
    }
    // The labelled item as the program drew it last (its item probe), waited for.
    Point item(const std::string& label, const std::string& inWindow = {}) const {
        const auto found = test::waitForItem(probe, label, inWindow);
        EXPECT_TRUE(found.has_value()) << "never drawn: " << label;
        return found ? Point{found->cx(), found->cy()} : Point{-1, -1};
    }
    bool clickItem(const std::string& label, const std::string& inWindow = {}) const {
        const Point p = item(label, inWindow);
        return p.x >= 0 && clickAt(p);
    }
    static bool keys(const std::string& combo) { return xdotool({"key", combo}); }
    static bool typeText(const std::string& text) { return xdotool({"type", "--delay", "20", text}); }

    // The window's pixels, 0xRRGGBB, row by row; empty when it cannot be read.
    std::vector<uint32_t> grab(int& width, int& height) const {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, window, &a)) return {};
        width = a.width, height = a.height;
        XImage* img = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!img) return {};
        std::vector<uint32_t> px(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                px[size_t(y) * size_t(width) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
        XDestroyImage(img);
        return px;
    }
    void shot(const std::string& name) const {
        int w = 0, h = 0;
        const std::vector<uint32_t> px = grab(w, h);
        if (px.empty()) return;
        std::vector<uint8_t> rgba(px.size() * 4);
        for (size_t i = 0; i < px.size(); ++i) {
            rgba[i * 4] = uint8_t(px[i] >> 16), rgba[i * 4 + 1] = uint8_t(px[i] >> 8),
                     rgba[i * 4 + 2] = uint8_t(px[i]);
            rgba[i * 4 + 3] = 255;
        }
        const fs::path artifacts = fs::path(TAVRO_BINARY_DIR) / "test-artifacts";
        fs::create_directories(artifacts);
        test::writePng(artifacts / ("walk_" + name + ".png"), w, h, rgba);
    }
    // Pixels of the TUNE note area in the violet of a note's outline.
    int violetNotePixels() const {
        const auto area = test::readProbe(probe);
        const auto canvas = std::find_if(area.begin(), area.end(),
                                         [](const test::ProbeItem& it) { return it.label == "##tunehit"; });
        if (canvas == area.end()) return 0;
        int w = 0, h = 0;
        const std::vector<uint32_t> px = grab(w, h);
        int n = 0;
        for (int y = std::max(0, int(canvas->y0)); y < std::min(h, int(canvas->y1)); ++y)
            for (int x = std::max(0, int(canvas->x0) + 46); x < std::min(w, int(canvas->x1)); ++x) {
                const uint32_t c = px[size_t(y) * size_t(w) + size_t(x)];
                const int r = int(c >> 16) & 0xFF, g = int(c >> 8) & 0xFF, b = int(c) & 0xFF;
                if (b > 200 && r > 120 && r < 190 && g > 90 && g < 160) ++n;
            }
        return n;
    }

    Display* display = nullptr;
    Window window = 0;
    Point origin;
    fs::path probe;  // the program's item list (TAVRO_UI_PROBE)
};

// A file's identity and state: a file written again gets a new time (and, written atomically,
// a new inode).
struct FileMark {
    std::string name;
    ino_t inode = 0;
    int64_t mtimeNs = 0;
    int64_t size = 0;
    bool operator==(const FileMark&) const = default;
};
std::ostream& operator<<(std::ostream& o, const FileMark& m) {
    return o << m.name << " inode " << m.inode << " mtime " << m.mtimeNs << " size " << m.size;
}

std::vector<FileMark> marks(const fs::path& folder) {
    std::vector<FileMark> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0) continue;
        out.push_back({it->path().filename().string(), st.st_ino,
                       int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, int64_t(st.st_size)});
    }
    std::sort(out.begin(), out.end(), [](const FileMark& a, const FileMark& b) { return a.name < b.name; });
    return out;
}

// The median of aubiopitch's yin estimates above 50 Hz.
double medianPitch(const fs::path& file) {
    std::string out;
    if (test::runCommand({"aubiopitch", "-p", "yin", "-i", file.string()}, &out) != 0) return 0.0;
    std::istringstream in(out);
    std::vector<double> f;
    double t = 0.0, hz = 0.0;
    while (in >> t >> hz)
        if (hz > 50.0) f.push_back(hz);
    if (f.empty()) return 0.0;
    std::sort(f.begin(), f.end());
    return f[f.size() / 2];
}

TEST_F(ClipWindowsWalk, TuneAndRestoreThroughTheRealProgram) {
    const fs::path home = test::makeTempDir("tune-walk-home");
    const fs::path projects = home / "Proyectos";
    const fs::path noTools = home / "bin";  // no zenity: the import asks for a path in the program
    fs::create_directories(projects);
    fs::create_directories(noTools);
    const fs::path saw = home / "voz.wav", hum = home / "zumbido.wav", hum4 = home / "zumbido4.wav";
    const std::string sawHz = std::to_string(220.0 * std::pow(2.0, 0.4 / 12.0));
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", saw.string(), "synth", "2",
                                "sawtooth", sawHz, "vol", "0.5"}),
              0);
    ASSERT_EQ(test::runCommand({"sox", "-n",   "-r",   "48000",          "-c",          "4",
                                "-b",  "32",   "-e",   "floating-point", hum4.string(), "synth",
                                "4",   "sine", "1000", "sine",           "50",          "sine",
                                "100", "sine", "150"}),
              0);
    ASSERT_EQ(test::runCommand(
                  {"sox", hum4.string(), "-b", "16", hum.string(), "remix", "1v0.5,2v0.05,3v0.035,4v0.025"}),
              0);

    test::ProgramProcess program(home);
    fs::create_directories(program.config());
    std::ofstream(program.config() / "settings.json")
        << json{{"firstRunDone", true}, {"projectsDir", projects.string()}}.dump();
    probe = home / "items.txt";
    ASSERT_TRUE(program.start({saw.string()},
                              [](const std::string& var) { return var.rfind("PATH=", 0) == 0; },
                              {"PATH=" + noTools.string(), "TAVRO_UI_PROBE=" + probe.string()}));
    ASSERT_TRUE(test::waitFor(
        [&] {
            window = test::findWindow(display, DefaultRootWindow(display), [](const std::string& n) {
                return n.find("TAVRO STUDIO AI") != std::string::npos;
            });
            return window != 0;
        },
        20000ms, 20ms))
        << program.log();
    auto logged = [&](const std::string& text) {
        return test::waitFor([&] { return program.log().find(text) != std::string::npos; }, 30000ms, 50ms);
    };
    ASSERT_TRUE(logged("Importado: voz.wav")) << program.log();
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &origin.x, &origin.y, &child);

    // TAVRO TUNE from the menu's "Ventanas"; the real analysis draws the note. The menu button is
    // the top bar's last icon button.
    std::optional<test::ProbeItem> menu;
    ASSERT_TRUE(test::waitFor(
        [&] {
            for (const test::ProbeItem& it : test::readProbe(probe))
                if (it.window == "##TopBar" && it.label == "##ib" && (!menu || it.x0 > menu->x0)) menu = it;
            return menu.has_value();
        },
        20000ms, 50ms));
    // A press the program takes while it wakes can be missed, so the menu is opened again until
    // its items are drawn.
    bool submenu = false;
    for (int attempt = 0; attempt < 4 && !submenu; ++attempt) {
        ASSERT_TRUE(clickAt({menu->cx(), menu->cy()}));
        const auto ventanas = test::waitForItem(probe, "Ventanas", {}, 3000ms);
        if (!ventanas) continue;
        ASSERT_TRUE(moveTo({ventanas->cx(), ventanas->cy()}));
        submenu = test::waitForItem(probe, "TAVRO TUNE (afinacion)", {}, 3000ms).has_value();
        if (!submenu) {
            ASSERT_TRUE(keys("Escape"));
        }
    }
    ASSERT_TRUE(submenu) << "the Ventanas submenu never opened";
    ASSERT_TRUE(clickItem("TAVRO TUNE (afinacion)"));
    ASSERT_TRUE(test::waitFor([&] { return violetNotePixels() > 300; }, 30000ms, 200ms))
        << "no note drawn in TAVRO TUNE";
    shot("1_tune_analysed");

    // "Notas a la escala", then the note one row up. The view was fitted to the one sung note:
    // it lies across the middle of the note area, whose rows are a twelfth of its height.
    ASSERT_TRUE(clickItem("Notas a la escala###tsnap", "TAVRO TUNE"));
    std::this_thread::sleep_for(1000ms);
    const auto canvas = test::waitForItem(probe, "##tunehit", "##tunecanvas");
    ASSERT_TRUE(canvas.has_value());
    const float areaTop = canvas->y0 + 18.0f, areaHeight = canvas->y1 - areaTop;
    const float row = std::clamp(areaHeight / 12.0f, 6.0f, 28.0f);
    const Point hold{int((canvas->x0 + 46.0f + canvas->x1) * 0.5f), int(areaTop + areaHeight * 0.5f)};
    ASSERT_TRUE(moveTo(hold));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (float f : {0.3f, 0.6f, 0.9f, 1.2f}) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(moveTo({hold.x, hold.y - int(std::lround(row * f))}));
    }
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(moveTo({700, 300}));
    std::this_thread::sleep_for(1000ms);
    shot("2_tune_dragged");

    // The second file through Ctrl+I and the path prompt; Restore through the palette.
    // The path prompt is modal: it dims the whole window, which tells that it has opened (a
    // key press can be missed while the program wakes, so Ctrl+I is pressed again until then).
    bool prompt = false;
    for (int attempt = 0; attempt < 4 && !prompt; ++attempt) {
        int w = 0, h = 0;
        const std::vector<uint32_t> before = grab(w, h);
        ASSERT_TRUE(keys("ctrl+i"));
        prompt = test::waitFor(
            [&] {
                int w2 = 0, h2 = 0;
                const std::vector<uint32_t> now = grab(w2, h2);
                if (now.size() != before.size()) return false;
                size_t changed = 0;
                for (size_t i = 0; i < now.size(); i += 7) changed += now[i] != before[i];
                return changed * 7 > now.size() / 2;
            },
            3000ms, 100ms);
    }
    ASSERT_TRUE(prompt) << "the path prompt never opened";
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(typeText(hum.string()));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(keys("Return"));
    ASSERT_TRUE(logged("Importado: zumbido.wav")) << program.log();
    // The palette takes a moment to open and take the keyboard: a line typed before that is
    // lost, so the command is typed again until its result shows.
    bool restoreOpened = false;
    for (int attempt = 0; attempt < 4 && !restoreOpened; ++attempt) {
        ASSERT_TRUE(keys("ctrl+k"));
        std::this_thread::sleep_for(1000ms);
        ASSERT_TRUE(typeText("view.restore"));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(keys("Return"));
        restoreOpened = test::waitFor(
            [&] { return program.log().find("[aviso] Restaurar audio") != std::string::npos; }, 5000ms, 50ms);
    }
    ASSERT_TRUE(restoreOpened) << program.log();
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(clickItem("Reducir ruido de fondo", "Restaurar audio"));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(clickItem("Quitar clics y chasquidos", "Restaurar audio"));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(clickItem("Detectar###humdetect", "Restaurar audio"));
    ASSERT_TRUE(logged("Zumbido de red detectado: 50 Hz")) << program.log();
    ASSERT_TRUE(test::waitFor(
        [&] {
            for (const test::ProbeItem& it : test::readProbe(probe))
                if (it.label == "Armonicos") return true;
            return false;
        },
        10000ms, 50ms));
    ASSERT_TRUE(clickItem("Restaurar###rmain", "Restaurar audio"));
    ASSERT_TRUE(moveTo({700, 300}));
    shot("3_restore_calculando");

    // Ctrl+S until the project file holds both results and their renders are written.
    const fs::path projectFile = projects / "Proyecto sin titulo" / "Proyecto sin titulo.tavro";
    json doc;
    json tuneRecord, restoreRecord;
    auto settled = [&] {
        std::ifstream in(projectFile);
        if (!in) return false;
        doc = json::parse(in, nullptr, false);
        if (!doc.is_object()) return false;
        tuneRecord = restoreRecord = json();
        for (const json& t : doc.value("tracks", json::array()))
            for (const json& c : t.value("clips", json::array())) {
                if (c.contains("tune")) tuneRecord = c["tune"];
                if (c.contains("restore")) restoreRecord = c["restore"];
            }
        if (!tuneRecord.is_object() || !restoreRecord.is_object()) return false;
        const fs::path edited = projectFile.parent_path() / "Audio" / "Edited";
        int files = 0;
        std::error_code ec;
        for (fs::directory_iterator it(edited, ec), end; !ec && it != end; it.increment(ec)) ++files;
        return files >= 2 &&
               fs::exists(edited / savedRenderFileName("voz_afinado.wav", tuneRecord.value("tuned", ""))) &&
               fs::exists(edited /
                          savedRenderFileName("zumbido_restaurado.wav", restoreRecord.value("restored", "")));
    };
    ASSERT_TRUE(test::waitFor(
        [&] {
            keys("ctrl+s");
            std::this_thread::sleep_for(400ms);
            return settled();
        },
        60000ms, 500ms))
        << program.log();
    shot("4_restore_report");

    // The note: target 58, under its "tune-" name; the restoration: only the 50 Hz hum.
    ASSERT_TRUE(tuneRecord["notes"].is_array());
    ASSERT_FALSE(tuneRecord["notes"].empty());
    for (const json& n : tuneRecord["notes"]) EXPECT_FLOAT_EQ(n[3].get<float>(), 58.0f) << n.dump();
    const std::string tuned = tuneRecord.value("tuned", "");
    EXPECT_EQ(tuned.rfind("tune-", 0), 0u) << tuned;
    EXPECT_EQ(tuned.size(), 21u);
    EXPECT_EQ(restoreRecord.value("humHz", 0), 50);
    EXPECT_FALSE(restoreRecord.value("noise", true));
    EXPECT_FALSE(restoreRecord.value("clicks", true));
    EXPECT_FALSE(restoreRecord.value("declip", true));
    const std::string restored = restoreRecord.value("restored", "");
    EXPECT_EQ(restored.rfind("rest-", 0), 0u) << restored;
    program.kill9();

    // The renders, judged on their own.
    const fs::path edited = projectFile.parent_path() / "Audio" / "Edited";
    const fs::path tunedFile = edited / savedRenderFileName("voz_afinado.wav", tuned);
    const fs::path restoredFile = edited / savedRenderFileName("zumbido_restaurado.wav", restored);
    const double f0 = medianPitch(tunedFile);
    EXPECT_NEAR(1200.0 * std::log2(f0 / 233.0819), 0.0, 5.0) << f0 << " Hz";
    const std::string judge = R"(
import sys, wave, numpy as np
def read(p):
    import subprocess
    raw = subprocess.run(['sox', p, '-t', 'f32', '-c', '1', '-'], capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.float32).astype(np.float64)
def goertzel(x, f, sr=48000):
    n = np.arange(len(x))
    return abs(np.sum(x * np.exp(-2j * np.pi * f * n / sr))) ** 2
a = read(sys.argv[1])[4800:-4800]
b = read(sys.argv[2])[4800:-4800]
print(10 * np.log10(goertzel(a, 50) / max(goertzel(b, 50), 1e-30)),
      10 * np.log10(goertzel(b, 1000) / goertzel(a, 1000)))
)";
    std::string out;
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c", judge, hum.string(), restoredFile.string()}, &out),
              0)
        << out;
    double humDrop = 0.0, toneChange = 99.0;
    std::istringstream(out) >> humDrop >> toneChange;
    EXPECT_GE(humDrop, 30.0) << out;
    EXPECT_NEAR(toneChange, 0.0, 0.5) << out;

    // Reopened in the program, on a private sound server whose null sink parec records: both
    // clips play their saved renders, and no render job starts (the log names every job the
    // program runs), also not through the Ctrl+S at the end, which leaves the renders' files
    // as they were.
    fs::remove(program.config() / "session.lock");  // the kill is no crash to recover from here
    {
        std::ifstream in(program.config() / "settings.json");
        json settings = json::parse(in, nullptr, false);
        if (!settings.is_object()) settings = json::object();
        // Periods of 1024 frames: at the default the null sink's stream underruns here.
        settings["bufferFrames"] = 1024;
        in.close();
        std::ofstream(program.config() / "settings.json") << settings.dump();
    }
    const std::vector<FileMark> before = marks(edited);
    ASSERT_EQ(before.size(), 2u);
    test::PulseDaemon pulse;
    std::string why;
    ASSERT_TRUE(pulse.start(why)) << why;
    test::ProgramProcess reopened(home);
    ASSERT_TRUE(reopened.start({projectFile.string()},
                               [](const std::string& var) { return var.rfind("PATH=", 0) == 0; },
                               {"PATH=" + noTools.string(), "TAVRO_UI_PROBE=" + probe.string(),
                                "PULSE_SERVER=" + pulse.server()}));
    const auto inLog = [&](const std::string& text, std::chrono::milliseconds limit = 30000ms) {
        return test::waitFor([&] { return reopened.log().find(text) != std::string::npos; }, limit, 50ms);
    };
    ASSERT_TRUE(inLog("[aviso] Proyecto abierto: Proyecto sin titulo")) << reopened.log();
    window = 0;
    ASSERT_TRUE(test::waitFor(
        [&] {
            window = test::findWindow(display, DefaultRootWindow(display), [](const std::string& n) {
                return n.find("TAVRO STUDIO AI") != std::string::npos;
            });
            return window != 0;
        },
        20000ms, 20ms));
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &origin.x, &origin.y, &child);
    // Every job the open started has ended (its loads), and the frames after them have run.
    const auto count = [](const std::string& log, const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(test::waitFor(
        [&] {
            const std::string log = reopened.log();
            const size_t started = count(log, "[trabajo] "), ended = count(log, "[trabajo hecho] ");
            return count(log, "[trabajo hecho] Cargando ") >= 2 && started == ended;
        },
        30000ms, 50ms))
        << reopened.log();
    ASSERT_TRUE(moveTo({700, 300}));  // the keys go to the window under the pointer
    std::thread recorder([&] {
        test::runCommand({"sh", "-c",
                          "timeout 8 parec --server=" + pulse.server() +
                              " -d tavro_null.monitor --format=float32le --rate=48000 --channels=2 "
                              "--latency-msec=20 > " +
                              (home / "oido.f32").string()});
    });
    std::this_thread::sleep_for(300ms);
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; ++attempt) {
        keys("ctrl+k");
        std::this_thread::sleep_for(800ms);
        typeText("transport.play");
        std::this_thread::sleep_for(300ms);
        keys("Return");
        playing = inLog("[aviso] Reproduciendo", 3000ms);
    }
    if (playing) {
        keys("Escape");  // the palette closes; the playhead runs on
        std::this_thread::sleep_for(1200ms);
        shot("5_reopened_playing");
    }
    recorder.join();
    ASSERT_TRUE(playing) << reopened.log();
    ASSERT_TRUE(test::waitFor(
        [&] {
            const size_t saves = count(reopened.log(), "[aviso] Guardado");
            keys("ctrl+s");
            return test::waitFor([&] { return count(reopened.log(), "[aviso] Guardado") > saves; }, 2000ms, 50ms);
        },
        20000ms, 100ms))
        << reopened.log();
    const std::string reopenedLog = reopened.log();
    reopened.kill9();
    for (const char* render : {"[trabajo] TAVRO TUNE: calculando", "[trabajo] Restaurando"})
        EXPECT_EQ(reopenedLog.find(render), std::string::npos) << render << "\n" << reopenedLog;
    EXPECT_NE(reopenedLog.find("[trabajo hecho] Cargando voz_afinado"), std::string::npos) << reopenedLog;
    EXPECT_NE(reopenedLog.find("[trabajo hecho] Cargando zumbido_restaurado"), std::string::npos) << reopenedLog;
    EXPECT_EQ(marks(edited), before) << "the saved renders were written again";
    {
        std::ifstream in(projectFile);
        const json again = json::parse(in, nullptr, false);
        ASSERT_TRUE(again.is_object());
        std::set<std::string> names;
        for (const json& t : again.value("tracks", json::array()))
            for (const json& c : t.value("clips", json::array())) {
                if (c.contains("tune")) names.insert(c["tune"].value("tuned", ""));
                if (c.contains("restore")) names.insert(c["restore"].value("restored", ""));
            }
        EXPECT_EQ(names, (std::set<std::string>{tuned, restored}));
    }

    // What the sink played: the tuned pitch, not the sung one; the 1 kHz tone without its hum
    // (in the file the hum is 20 dB under the tone).
    const std::string heard = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2)[:, 0].astype(np.float64)
on = np.nonzero(np.abs(x) > 1e-3)[0]
if len(on) == 0:
    print(0, 0, 0); sys.exit(0)
x = x[on[0]:on[-1] + 1]
n = 1 << int(np.ceil(np.log2(len(x) * 8)))
X = np.abs(np.fft.rfft(x * np.hanning(len(x)), n)) ** 2
f = np.fft.rfftfreq(n, 1 / 48000)
band = lambda lo, hi: X[(f >= lo) & (f <= hi)].max()
print(len(x) / 48000, 10 * np.log10(band(231.5, 234.7) / band(223.5, 226.7)),
      10 * np.log10(band(49, 51) / band(995, 1005)))
)";
    out.clear();
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c", heard, (home / "oido.f32").string()}, &out), 0) << out;
    double seconds = 0.0, tunedOverSung = 0.0, humUnderTone = 0.0;
    std::istringstream(out) >> seconds >> tunedOverSung >> humUnderTone;
    std::printf("[walk] reopened and played: %.2f s, tuned pitch %+.1f dB over the sung one, hum %.1f dB "
                "under the tone\n",
                seconds, tunedOverSung, humUnderTone);
    EXPECT_GE(seconds, 3.5) << out;
    EXPECT_GE(tunedOverSung, 15.0) << out;
    EXPECT_LE(humUnderTone, -40.0) << out;
}

}  // namespace
}  // namespace tavro
