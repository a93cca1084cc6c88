// A new user's walk through the real program: build/tavro_studio under Xvfb with a fresh HOME,
// driven by xdotool chords sent with no delay between their key events (as a macro pad, a
// remote desktop or a loaded machine deliver them): a new project (Ctrl+N, Enter), an import
// (Ctrl+I, answered by a "zenity" stand-in), five Ctrl+S, Ctrl+Z, Ctrl+Shift+Z and Ctrl+K
// against S and Z alone, and the export window (Ctrl+E) used twice with the same name. The second time the window warns in amber and its button reads
// "Reemplazar y exportar": the first file stays as it was until that button is clicked. The
// walk waits for what it observes (a log line, a file, the amber warning on screen), never on
// a fixed sleep alone. Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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
    const fs::path wav = home / "voz.wav";
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "3",
                                "sine", "440", "vol", "0.3"}),
              0);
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

}  // namespace
}  // namespace tavro
