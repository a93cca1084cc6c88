// A new user's walk through the real program: build/tavro_studio under Xvfb with a fresh HOME,
// driven by xdotool chords sent with no delay between their key events (as a macro pad, a
// remote desktop or a loaded machine deliver them): a new project (Ctrl+N, Enter), an import
// (Ctrl+I, answered by a "zenity" stand-in), five Ctrl+S, Ctrl+Z, Ctrl+Shift+Z and Ctrl+K
// against S and Z alone, and the export window (Ctrl+E) used twice with the same name. The second time the window warns in amber and its button reads
// "Reemplazar y exportar": the first file stays as it was until that button is clicked. The
// walk waits for what it observes (a log line, a file, the amber warning on screen), never on
// a fixed sleep alone. A second walk starts from the home screen's "Importar audio" card and
// pauses a playing song from the top bar, reading the clock from the item probe. Screenshots go
// to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_walk.h"
#include "support/test_support.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Amber {
    int count = 0, left = 0, top = 0;
};

class NewUserWalk : public test::ProgramWalk {
protected:
    void SetUp() override {
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        ProgramWalk::SetUp();
    }
    // A stereo 440 Hz tone of `seconds` at home/"voz.wav", written by sox; its path.
    std::filesystem::path toneWav(int seconds) {
        const fs::path wav = home / "voz.wav";
        EXPECT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth",
                                    std::to_string(seconds), "sine", "440", "vol", "0.3"}),
                  0);
        return wav;
    }
    // One chord, its key events back to back.
    static bool quickChord(const std::string& keys) { return xdotool({"key", "--delay", "0", keys}); }

    // The export window's amber text (0xF5BB4B): how many pixels of it, and its top-left,
    // below the top bar and above the status bar and the toasts' corner.
    Amber amber() {
        const test::Picture p = grab();
        Amber a;
        a.left = p.w, a.top = p.h;
        for (int y = 50; y < p.h - 40; ++y)
            for (int x = 0; x < p.w * 2 / 3; ++x) {
                const uint32_t c = p.at(x, y);
                const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
                if (std::abs(r - 0xF5) < 12 && std::abs(g - 0xBB) < 12 && std::abs(b - 0x4B) < 12) {
                    ++a.count;
                    a.left = std::min(a.left, x), a.top = std::min(a.top, y);
                }
            }
        return a;
    }
};

// The export window's button: the one wide run of the button colour (0x262D3B) right of the
// side panels, below the top bar; its centre in window coordinates.
bool exportButton(const test::Picture& p, int& cx, int& cy) {
    const int w = p.w, h = p.h;
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 50; y < h - 40; ++y) {
        int run = 0;
        for (int x = w / 4; x < w * 2 / 3; ++x) {
            run = p.at(x, y) == 0x262D3B ? run + 1 : 0;
            if (run == 120) {
                x0 = std::min(x0, x - 119), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0 || y1 - y0 > 40) return false;
    cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    return true;
}

struct FileId {
    std::string bytes;
    ino_t inode = 0;
    struct timespec mtime {};
    bool operator==(const FileId& o) const {
        return bytes == o.bytes && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
FileId fileId(const fs::path& path) {
    FileId id;
    id.bytes = test::slurp(path);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) id.inode = st.st_ino, id.mtime = st.st_mtim;
    return id;
}

TEST_F(NewUserWalk, NewProjectImportSaveAndTwoExportsToOneNameThatAskBeforeReplacing) {
    // A 3 s tone to import, and the file dialog's stand-in that picks it.
    const fs::path wav = toneWav(3);
    const fs::path bin = home / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << wav.string() << "'\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    test::EnvVar path("PATH", (bin.string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin")).c_str());

    const fs::path projects = home / "Proyectos";
    fs::create_directories(projects);
    test::WalkedProgram p(home);
    fs::create_directories(p.config());
    std::ofstream(p.config() / "settings.json")
        << R"({"firstRunDone": true, "projectsDir": ")" << projects.string() << R"("})";
    ASSERT_TRUE(p.start({}));
    ASSERT_TRUE(windowUp()) << p.log();
    ASSERT_TRUE(moveTo(float(width) / 2, 120));
    ASSERT_TRUE(test::waitFor([&] { return p.log().find("[aviso]") != std::string::npos; }, 20000ms, 50ms))
        << p.log();

    // New project: Ctrl+N opens the dialog, Enter creates it in the projects folder.
    // Until it is made: Enter sent before the dialog's first frame finds nothing to confirm.
    size_t n = p.count("[aviso] Proyecto creado en ");
    for (int i = 0; i < 10 && p.count("[aviso] Proyecto creado en ") == n; ++i) {
        ASSERT_TRUE(quickChord("ctrl+n"));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(quickChord("Return"));
        p.loggedAgain("[aviso] Proyecto creado en ", n, 3000ms);
    }
    ASSERT_GT(p.count("[aviso] Proyecto creado en "), n) << p.log();

    // Import through the file dialog.
    n = p.count("[aviso] Importado: voz.wav");
    ASSERT_TRUE(quickChord("ctrl+i"));
    ASSERT_TRUE(p.loggedAgain("[aviso] Importado: voz.wav", n)) << p.log();
    shot("new_user_1_imported.png");

    // Five Ctrl+S, each saves; a plain S would try to split the clip at the cursor instead
    // (which says "Coloca el cursor sobre un clip seleccionado para dividirlo" at its edge).
    const std::string split = "[aviso] Coloca el cursor sobre un clip seleccionado";
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("Ctrl+S number " + std::to_string(i + 1));
        n = p.count("[aviso] Guardado");
        ASSERT_TRUE(quickChord("ctrl+s"));
        ASSERT_TRUE(p.loggedAgain("[aviso] Guardado", n)) << p.log();
    }
    // The other chords against their plain keys: Z alone does nothing, S alone splits.
    n = p.count("[aviso] Deshecho: ");
    ASSERT_TRUE(quickChord("z"));
    ASSERT_TRUE(quickChord("s"));
    ASSERT_TRUE(p.loggedAgain(split, 0)) << "the plain S reached the split: " << p.log();
    EXPECT_EQ(p.count(split), 1u) << "and only the plain one";
    EXPECT_EQ(p.count("[aviso] Deshecho: "), n) << "the plain Z undid nothing";
    ASSERT_TRUE(quickChord("ctrl+z"));
    ASSERT_TRUE(p.loggedAgain("[aviso] Deshecho: ", n)) << p.log();
    n = p.count("[aviso] Rehecho: ");
    ASSERT_TRUE(quickChord("ctrl+shift+z"));
    ASSERT_TRUE(p.loggedAgain("[aviso] Rehecho: ", n)) << p.log();
    // Ctrl+K opens the palette: a line typed into it runs.
    for (int i = 0; i < 10 && p.count("[aviso] Reproduciendo") == 0; ++i) {
        ASSERT_TRUE(quickChord("ctrl+k"));
        std::this_thread::sleep_for(400ms);
        ASSERT_TRUE(xdotool({"type", "--delay", "10", "transport.play"}));
        ASSERT_TRUE(quickChord("Return"));
        p.loggedAgain("[aviso] Reproduciendo", 0, 2000ms);
        if (p.count("[aviso] Reproduciendo") == 0) quickChord("Escape");
    }
    ASSERT_GT(p.count("[aviso] Reproduciendo"), 0u) << p.log();
    ASSERT_TRUE(quickChord("space"));  // stop again
    EXPECT_EQ(p.count(split), 1u) << "no chord ran as its plain key: " << p.log();
    n = p.count("[aviso] Guardado");
    ASSERT_TRUE(quickChord("ctrl+s"));
    ASSERT_TRUE(p.loggedAgain("[aviso] Guardado", n)) << p.log();

    // The first export: Ctrl+E, then a click on "Exportar".
    std::vector<fs::path> found;
    auto exported = [&] {
        found.clear();
        std::error_code ec;
        for (const auto& d : fs::recursive_directory_iterator(projects, ec))
            if (d.path().extension() == ".wav" && d.path().parent_path().filename() == "Exports")
                found.push_back(d.path());
        return found.size() == 1;
    };
    int bx = 0, by = 0;
    auto buttonShown = [&] {
        const test::Picture picture = grab();
        return !picture.empty() && exportButton(picture, bx, by);
    };
    ASSERT_TRUE(quickChord("ctrl+e"));
    ASSERT_TRUE(test::waitFor(buttonShown, 10000ms, 50ms)) << "no export window";
    shot("new_user_2_export_window.png");
    EXPECT_EQ(amber().count, 0) << "no warning while nothing would be replaced";
    n = p.count("[aviso] Exportacion terminada y verificada");
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(originX + bx), std::to_string(originY + by), "click", "1"}));
    ASSERT_TRUE(p.loggedAgain("[aviso] Exportacion terminada y verificada", n, 30000ms)) << p.log();
    ASSERT_TRUE(exported()) << "one file in the Exports folder";
    const fs::path file = found.front();
    const FileId first = fileId(file);
    ASSERT_EQ(first.bytes.substr(0, 4), "RIFF");

    // Ctrl+E again, the same name: the window now warns in amber under its button.
    ASSERT_TRUE(quickChord("ctrl+e"));
    Amber warning;
    ASSERT_TRUE(test::waitFor([&] { return (warning = amber()).count > 40; }, 10000ms, 100ms))
        << "no amber warning in the export window";
    shot("new_user_3_replace_asks.png");
    // Nothing is replaced while it asks.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(fileId(file) == first) << "the first export changed before the click";
    EXPECT_EQ(p.count("[aviso] Exportacion terminada"), n + 1);

    // "Reemplazar y exportar", in the same place, right above the warning.
    n = p.count("[aviso] Exportacion terminada y verificada");
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(originX + 5), std::to_string(originY + 60)}));
    int rx = 0, ry = 0;
    ASSERT_TRUE(test::waitFor([&] { return buttonShown(); }, 5000ms, 50ms));
    rx = bx, ry = by;
    EXPECT_LT(ry, warning.top) << "the button is above its warning";
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(originX + rx), std::to_string(originY + ry), "click", "1"}));
    ASSERT_TRUE(p.loggedAgain("[aviso] Exportacion terminada y verificada", n, 30000ms)) << p.log();
    const FileId second = fileId(file);
    EXPECT_FALSE(second == first) << "the click replaced the file";
    EXPECT_EQ(second.bytes.substr(0, 4), "RIFF");
    std::this_thread::sleep_for(300ms);
    shot("new_user_4_replaced.png");
}

// The transport clock as the top bar's position box shows it, in seconds (its item is named by
// the time and the bar position it shows, "m:ss.mmm b.b.mmm###pos"); -1 while it is not drawn.
double clockShown(const fs::path& probe) {
    for (const test::ProbeItem& it : test::readProbe(probe)) {
        if (it.window != "##TopBar" || it.label.size() < 6 || it.label.substr(it.label.size() - 6) != "###pos")
            continue;
        long long minutes = 0, seconds = 0, millis = 0;
        if (std::sscanf(it.label.c_str(), "%lld:%lld.%lld", &minutes, &seconds, &millis) == 3)
            return double(minutes * 60 + seconds) + double(millis) / 1000.0;
    }
    return -1.0;
}

// The items labelled `labels` in the first window whose name contains `window`, top to bottom:
// their tops, -1 for one not listed.
std::vector<float> topsIn(const fs::path& probe, const std::string& window, const std::vector<std::string>& labels) {
    std::vector<float> tops(labels.size(), -1.0f);
    for (const test::ProbeItem& it : test::readProbe(probe))
        if (it.window.find(window) != std::string::npos)
            for (size_t i = 0; i < labels.size(); ++i)
                if (it.label == labels[i] && tops[i] < 0.0f) tops[i] = it.y0;
    return tops;
}

// From the home screen's "Importar audio" card (the untitled project first, then the dialog a
// stand-in answers) to a playing song: "Pausa" holds the clock where it is (read twice), play
// goes on from there, and the workspace presets and the "+ FX" popup list their entries in
// order.
TEST_F(NewUserWalk, PauseHoldsTheClockAndPlayGoesOnFromIt) {
    const fs::path wav = toneWav(40);
    test::WalkedProgram p(home);
    ASSERT_TRUE(start(p, {}, dialogAnswering(home / "nada.tavro", wav))) << p.log();
    ASSERT_TRUE(clickSettled(idIn("##home", "import", "##card"))) << p.log();
    ASSERT_TRUE(p.logged("[aviso] Importado: voz.wav")) << p.log();
    ASSERT_TRUE(test::waitFor([&] { return clockShown(probe) == 0.0; }, 20000ms, 50ms))
        << "no clock at 0 in the top bar:\n" << test::slurp(probe);
    ASSERT_TRUE(moveTo(float(width) / 2, float(height) / 2));

    // Play, then "Pausa" on the same button once the clock has passed 1.5 s.
    const unsigned play = idIn("##TopBar", "play", "##ib");
    ASSERT_TRUE(clickSettled(play));
    ASSERT_TRUE(test::waitFor([&] { return clockShown(probe) >= 1.5; }, 20000ms, 50ms))
        << "the clock never ran: " << clockShown(probe) << "\n" << p.log();
    ASSERT_TRUE(clickId(play));
    double paused = -1.0;
    ASSERT_TRUE(test::waitFor(
        [&] {
            const double a = clockShown(probe);
            std::this_thread::sleep_for(400ms);
            paused = clockShown(probe);
            return a == paused;
        },
        20000ms, 50ms))
        << "the clock never stopped";
    EXPECT_GE(paused, 1.5) << "paused where it was, not back at the start";
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(clockShown(probe), paused) << "the clock holds while paused";
    shot("pause_1_paused.png");

    // Play again: on from the paused position, never back before it.
    ASSERT_TRUE(clickId(play));
    double lowest = 1e9, now = -1.0;
    ASSERT_TRUE(test::waitFor(
        [&] {
            now = clockShown(probe);
            lowest = std::min(lowest, now);
            return now >= paused + 1.0;
        },
        20000ms, 20ms))
        << "the clock did not go on: " << now;
    EXPECT_GE(lowest, paused) << "play started before the paused position";
    shot("pause_2_playing_on.png");
    ASSERT_TRUE(clickId(play));

    // The workspace presets in their order.
    const unsigned menuButton = idIn("##TopBar", "menu", "##ib");
    ASSERT_TRUE(clickId(menuButton));
    const auto sub = test::waitForItem(probe, "Espacio de trabajo", "##Popup");
    ASSERT_TRUE(sub && moveTo(*sub));
    ASSERT_TRUE(test::waitForItem(probe, "Movil", "##Menu").has_value());
    const std::vector<float> presets =
        topsIn(probe, "##Menu", {"Produccion", "Edicion", "Mezcla", "Voice Lab", "Movil"});
    for (size_t i = 1; i < presets.size(); ++i) EXPECT_LT(presets[i - 1], presets[i]) << i;
    shot("pause_3_presets.png");
    // A click on the logo (nothing but a picture) closes the menu.
    const auto closeMenus = [&] {
        return test::waitFor([&] { return clickAt(12, 20) && !itemShown("Movil") && !itemShown("EQ parametrico"); },
                             10000ms, 50ms);
    };
    ASSERT_TRUE(closeMenus());

    // The "+ FX" popup of the track's strip (the leftmost one): the built-in effects, the
    // plug-in submenu, then the basic vocal chain.
    std::optional<test::ProbeItem> addFx;
    ASSERT_TRUE(test::waitFor(
        [&] {
            for (const test::ProbeItem& it : test::readProbe(probe))
                if (it.label == "+ FX" && (!addFx || it.x0 < addFx->x0)) addFx = it;
            return addFx.has_value();
        },
        20000ms, 50ms));
    ASSERT_TRUE(clickItem(*addFx));
    ASSERT_TRUE(test::waitForItem(probe, "Cadena de voz basica", "##Popup").has_value()) << test::slurp(probe);
    const std::vector<float> entries =
        topsIn(probe, "##Popup", {"EQ parametrico", "Limitador true peak", "Plugin VST3", "Cadena de voz basica"});
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1], entries[i]) << i;
    shot("pause_4_add_fx.png");
    ASSERT_TRUE(closeMenus());
    // The untitled project was never saved: the program's end is left to the fixture (a kill).
}

}  // namespace
}  // namespace tavro
