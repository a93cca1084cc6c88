// The browser and the lyrics windows in the real program: build/tavro_studio under Xvfb with a
// fresh HOME whose Music folder holds a sox WAV and a stand-in zenity on PATH, a saved project
// opened from its command line. With xdotool: the browser closed and opened again through the
// menu, "Lugares" > "Musica", a double click on the WAV; the lyrics window from the palette,
// an LRC imported, a line marked with Enter while the song plays, the LRC exported, the
// prompter toggled, Ctrl+S. The saved project file and the exported LRC are read back. The
// items are found through the program's item probe; screenshots are kept.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_test_util.h"
#include "imgui_internal.h"
#include "model/lyrics_text.h"
#include "support/program_walk.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Program = test::WalkedProgram;
using BrowserLyricsProgram = test::ProgramWalk;

TEST_F(BrowserLyricsProgram, BrowseImportWriteMarkExportAndSaveInTheRealProgram) {
    if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
    // The user's Music folder with a sox tone, and a saved project made by a headless session.
    const fs::path music = home / "Music";
    fs::create_directories(music);
    const fs::path wav = music / "tono.wav";
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "3",
                                "sine", "440", "vol", "0.5"}),
              0);
    const fs::path projects = home / "Proyectos";
    const std::string file = test::savedEmptyProject(projects, "Tema", home / "headless-config");
    ASSERT_FALSE(file.empty());
    const fs::path lrc = home / "letra.lrc";
    std::ofstream(lrc, std::ios::binary) << "[00:01.00]primera linea\n[00:02.00]segunda linea\n[00:03.00]tercera\n";
    const fs::path exported = home / "exportada.lrc";
    // zenity: the save dialog answers the export path, the open dialog the LRC.
    const fs::path bin = dialogAnswering(exported, lrc);

    Program p(home);
    ASSERT_TRUE(start(p, {file}, bin)) << p.log();
    ASSERT_TRUE(p.logged("[aviso] Proyecto abierto: Tema")) << p.log();
    ASSERT_TRUE(test::waitForItem(probe, "Lugares").has_value()) << "the browser shows in the default workspace";

    // The browser closed and opened again through the menu.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(windowsMenu("Navegador"));
        if (round == 0) {
            ASSERT_TRUE(test::waitFor([&] { return !test::waitForItem(probe, "Lugares", "", 100ms); }, 10000ms))
                << "the browser closes";
        }
    }
    ASSERT_TRUE(click("Lugares", "Navegador"));
    ASSERT_TRUE(click("Musica"));
    ASSERT_TRUE(test::waitForItem(probe, "tono.wav").has_value());
    shot("browser_program_music.png");
    ASSERT_TRUE(click("tono.wav", "", 2));
    ASSERT_TRUE(p.logged("[aviso] Importado: tono.wav")) << p.log();

    // Lyrics: imported, the first line marked with Enter while the song plays, exported.
    ASSERT_TRUE(palette("view.lyrics")) << test::slurp(probe);
    ASSERT_TRUE(click("Importar .lrc / .txt", "Letras"));
    ASSERT_TRUE(p.logged("[aviso] Letra importada: 3 lineas, 3 con tiempo")) << p.log();
    ASSERT_TRUE(click("Sincronizar", "Letras"));
    const bool syncShown = test::waitForItem(probe, "Marcar verso 1").has_value();
    shot("lyrics_program_tab.png");
    ASSERT_TRUE(syncShown) << test::slurp(probe);
    ASSERT_TRUE(xdotool({"key", "space"}));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(test::waitForItem(probe, "Marcar verso 2").has_value()) << p.log();
    ASSERT_TRUE(xdotool({"key", "space"}));
    shot("lyrics_program_sync.png");
    ASSERT_TRUE(click("Exportar .lrc", "Letras"));
    ASSERT_TRUE(p.logged("[aviso] Letra exportada: " + exported.string())) << p.log();
    ASSERT_TRUE(click("Apuntador", "Letras"));
    ASSERT_TRUE(test::waitForItem(probe, "Tamano", "Apuntador").has_value());
    shot("prompter_program.png");
    ASSERT_TRUE(chord("ctrl", "s"));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();

    // The saved project: the clip of the WAV and the lines with the marked time.
    std::ifstream in(file);
    const nlohmann::json doc = nlohmann::json::parse(in);
    ASSERT_EQ(doc["media"].size(), 1u) << doc.dump(1);
    const std::string mediaPath = doc["media"][0].value("absolutePath", std::string());
    const std::string relPath = doc["media"][0].value("path", std::string());
    EXPECT_TRUE(mediaPath == wav.string() || relPath.find("tono") != std::string::npos) << doc["media"].dump();
    size_t clips = 0;
    for (const auto& t : doc["tracks"]) clips += t["clips"].size();
    EXPECT_EQ(clips, 1u);
    ASSERT_EQ(doc["lyrics"].size(), 3u) << doc.dump(1);
    std::vector<LyricLine> lines;
    for (const auto& l : doc["lyrics"]) lines.push_back({l[0].get<int64_t>(), l[1].get<std::string>()});
    EXPECT_NE(lines[0].position, 48000) << "the first line took the playhead's time";
    EXPECT_GT(lines[0].position, 0);
    EXPECT_EQ(lines[1].position, 96000);
    EXPECT_EQ(lines[2].text, "tercera");
    EXPECT_EQ(test::slurp(exported), lyricsToLrc(lines, 48000, "Tema")) << "the export is the saved lines' LRC";
}

}  // namespace
}  // namespace tavro
