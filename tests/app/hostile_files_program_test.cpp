// Hostile files given to the real program under Xvfb, as a user would open or import them: a
// project whose name is 64 MiB long (read cut, the window answering a palette command within a
// second and saving within two), 400,000 volume points out of order with 20,000 markers (the
// same), a MIDI
// file of 65535 tracks (refused with its count through the palette's midi.import and the path
// prompt, the palette answering again right after), a MIDI file with notes as far out as tick
// 2^32 + 5 (shown in the piano roll while the palette answers within a second and Ctrl+S saves
// within two), WAV, FLAC and MP3 files cut short of their
// headers (the amber "Archivo incompleto" toast with both lengths), a project file whose name
// is not UTF-8 (refused, no untitled project) and a project file that is not JSON (a Spanish
// reason only). The program's log carries every toast; screenshots go to test-artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/paths.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "nlohmann/json.hpp"
#include "support/large_inputs.h"
#include "support/far_midi.h"
#include "support/program_walk.h"
#include "support/test_support.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Program = test::WalkedProgram;

struct HostileFiles : test::ProgramWalk {
    fs::path files;
    std::unique_ptr<Program> program;

    void SetUp() override {
        if (!test::haveTool("xdotool") || !test::haveTool("sox") || !test::haveTool("lame") ||
            !test::haveTool("flac"))
            GTEST_SKIP() << "xdotool, sox, lame and flac are installed by scripts/setup";
        ProgramWalk::SetUp();
        if (setUpEnded()) return;
        files = home / "archivos";
        fs::create_directories(files);
        program = std::make_unique<Program>(home);
        fs::create_directories(program->config());
        nlohmann::json settings = {{"firstRunDone", true}, {"projectsDir", (home / "Proyectos").string()}};
        std::ofstream(program->config() / "settings.json") << settings.dump(2);
    }
    void TearDown() override {
        if (program) program->kill9();
        ProgramWalk::TearDown();
    }

    // Starts the program on `args` (PATH without any file-dialog program, and without the item
    // probe unless `withProbe`: a 64 MiB name would be written out every frame) and waits for
    // its window.
    void start(const std::vector<std::string>& args, bool withProbe = false) {
        const fs::path noDialog = home / "nobin";
        fs::create_directories(noDialog);
        std::vector<std::string> env{"PATH=" + noDialog.string()};
        if (withProbe) env.push_back("TAVRO_UI_PROBE=" + probe.string());
        ASSERT_TRUE(program->start(
            args, [](const std::string& var) { return var.rfind("PATH=", 0) == 0; }, env));
        ASSERT_TRUE(windowUp(30000ms)) << program->log();
    }
    void focusNow() {
        ASSERT_TRUE(focus());
        std::this_thread::sleep_for(300ms);
    }
    void stop() {
        // A sanitizer build on a busy machine takes its time to free a 64 MiB name and check for leaks.
        EXPECT_EQ(program->terminate(60000ms), 0) << "a clean exit";
        EXPECT_TRUE(test::waitFor([&] { return title().empty(); }, 10000ms));
    }
    // The toast lines of the log ("[aviso] ...").
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        const std::string log = program->log();
        for (size_t at = log.find("[aviso] "); at != std::string::npos; at = log.find("[aviso] ", at + 1))
            out.push_back(log.substr(at + 8, log.find('\n', at) - at - 8));
        return out;
    }
    // The palette's midi.import opens the path prompt (there is no dialog program); the path
    // typed there is imported. A lost key is retried with Escape and the whole gesture. True once
    // the log holds `expected`.
    bool importMidiThroughThePalette(const fs::path& mid, const std::string& expected) {
        for (int attempt = 0; attempt < 3 && program->log().find(expected) == std::string::npos; ++attempt) {
            if (attempt > 0) {
                test::runCommand({"xdotool", "key", "Escape", "sleep", "0.2", "key", "Escape"});
                focusNow();
            }
            // The palette keeps its last line: Ctrl+A, so the typed line replaces it.
            test::runCommand({"xdotool", "key", "ctrl+k", "sleep", "0.4", "key", "ctrl+a", "type", "--delay", "15",
                              "midi.import"});
            test::runCommand({"xdotool", "sleep", "0.3", "key", "Return", "sleep", "0.5"});
            test::runCommand({"xdotool", "type", "--delay", "10", mid.string()});
            test::runCommand({"xdotool", "key", "Return"});
            program->logged(expected, 5000ms);
        }
        return program->log().find(expected) != std::string::npos;
    }
    // The window answers: a palette command ("track.create") runs within a second of its Return
    // (in a sanitizer build, within the bound scaled as its code is slowed).
    // A lost key is retried with Escape and the whole gesture.
    void paletteAnswersWithinASecond() {
        const size_t before = program->count("[aviso] Pista creada");
        bool answered = false;
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            if (attempt > 0) {
                test::runCommand({"xdotool", "key", "Escape", "sleep", "0.2", "key", "Escape"});
                focusNow();
            }
            // The palette keeps its last line: Ctrl+A, so the typed line replaces it.
            test::runCommand({"xdotool", "key", "ctrl+k", "sleep", "0.4", "key", "ctrl+a", "type", "--delay", "15",
                              "track.create"});
            test::runCommand({"xdotool", "sleep", "0.2", "key", "Return"});
            const auto sent = std::chrono::steady_clock::now();
            answered = program->loggedAgain("[aviso] Pista creada", before, 3000ms * test::kSanitizerTimeScale);
            if (answered) {
                EXPECT_LT(std::chrono::steady_clock::now() - sent, 1000ms * test::kSanitizerTimeScale) << program->log();
            }
        }
        EXPECT_TRUE(answered) << program->log();
    }
    // Ctrl+S saves within two seconds of the keys ("Guardado" in the log). A lost key is retried.
    void savesWithinTwoSeconds() {
        const size_t before = program->count("[aviso] Guardado");
        bool saved = false;
        for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
            if (attempt > 0) focusNow();
            test::runCommand({"xdotool", "key", "ctrl+s"});
            const auto sent = std::chrono::steady_clock::now();
            saved = program->loggedAgain("[aviso] Guardado", before, 4000ms * test::kSanitizerTimeScale);
            if (saved) {
                EXPECT_LT(std::chrono::steady_clock::now() - sent, 2000ms * test::kSanitizerTimeScale) << program->log();
            }
        }
        EXPECT_TRUE(saved) << program->log();
    }
    static nlohmann::json readJson(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}});
    }
    // A small saved project named `name`; its file.
    fs::path makeProject(const std::string& name) {
        std::string error;
        const fs::path file = createProjectFolder(home / "Proyectos", name, error);
        EXPECT_FALSE(file.empty()) << error;
        Project p;
        p.id = name;
        p.name = name;
        EXPECT_TRUE(saveProjectFile(file, p, {}, error)) << error;
        return file;
    }
};

TEST_F(HostileFiles, ANameOf64MiBOpensWithACutTitleAndTheProgramStaysUp) {
    const fs::path file = files / "enorme.tavro";
    {
        nlohmann::json doc = {{"format", "tavro-project"}, {"version", 1}, {"id", "enorme"},
                              {"name", std::string(size_t(64) << 20, 'n')}};
        std::ofstream(file, std::ios::binary) << doc.dump();
    }
    start({file.string()});
    if (HasFatalFailure()) return;
    std::string t;
    ASSERT_TRUE(test::waitFor([&] { return (t = title()).rfind("nnnn", 0) == 0; }, 30000ms, 100ms)) << t;
    EXPECT_LE(t.size(), 256u);
    EXPECT_EQ(t.substr(t.size() - 18), " - TAVRO STUDIO AI");
    ASSERT_TRUE(program->logged("[proyecto] un nombre de 67108864 bytes en el archivo se lee recortado a 256 bytes"))
        << program->log().substr(0, 4000);
    ASSERT_TRUE(program->logged("[aviso] Proyecto abierto: " + std::string(256, 'n') + "\n"));
    EXPECT_TRUE(program->running()) << "the program is still up";
    focusNow();
    if (HasFatalFailure()) return;
    paletteAnswersWithinASecond();
    savesWithinTwoSeconds();
    EXPECT_EQ(readJson(file).at("name"), std::string(256, 'n')) << "saved with the name it shows";
    shot("hostile_long_name.png");
    stop();
}

TEST_F(HostileFiles, FourHundredThousandPointsOutOfOrderOpenAndSaveWhileTheWindowAnswers) {
    const fs::path file = files / "puntos.tavro";
    {
        const nlohmann::json points = test::volumePointsJson(400000);
        nlohmann::json markers = nlohmann::json::array();
        for (int m = 0; m < 20000; ++m)
            markers.push_back({{"id", "m" + std::to_string(m)}, {"name", "M" + std::to_string(m)},
                               {"position", int64_t(m) * 24000}});
        nlohmann::json doc = {{"format", "tavro-project"}, {"version", 1}, {"id", "puntos"}, {"name", "Puntos"},
                              {"tracks", {{{"name", "Voz"}, {"volumeAutomation", points}}}}, {"markers", markers}};
        std::ofstream(file, std::ios::binary) << doc.dump();
    }
    start({file.string()});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(program->logged("[aviso] Proyecto abierto: Puntos", 30000ms)) << program->log();
    focusNow();
    if (HasFatalFailure()) return;
    paletteAnswersWithinASecond();
    savesWithinTwoSeconds();
    const nlohmann::json saved = readJson(file);
    const nlohmann::json& points = saved.at("tracks").at(0).at("volumeAutomation");
    ASSERT_EQ(points.size(), 400000u);
    for (size_t i = 0; i < points.size(); ++i) ASSERT_EQ(points[i][0].get<int64_t>(), int64_t(i) * 100) << i;
    EXPECT_EQ(saved.at("markers").size(), 20000u);
    shot("hostile_many_points.png");
    stop();
}

TEST_F(HostileFiles, AMidiFileOf65535TracksIsRefusedAndThePaletteAnswers) {
    // 65535 track chunks of one note each.
    std::string b = "MThd";
    const auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b += char((v >> s) & 0xFF);
    };
    be32(6);
    b += {0, 1, char(0xFF), char(0xFF), 0x01, char(0xE0)};
    const std::string events = {0x00, char(0x90), 60, 100, char(0x83), 0x60, char(0x80), 60, 0, 0x00, char(0xFF),
                                0x2F, 0x00};
    for (int t = 0; t < 65535; ++t) {
        b += "MTrk";
        be32(uint32_t(events.size()));
        b += events;
    }
    const fs::path mid = files / "muchas.mid";
    std::ofstream(mid, std::ios::binary) << b;

    start({makeProject("Tema").string()});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(program->logged("[aviso] Proyecto abierto: Tema")) << program->log();
    focusNow();
    if (HasFatalFailure()) return;
    const std::string refused =
        "[aviso] No se pudo importar el MIDI: el archivo daria 65535 pistas y se admiten como mucho 1024";
    ASSERT_TRUE(importMidiThroughThePalette(mid, refused)) << program->log();
    shot("hostile_midi_refused.png");
    // The window answers at once: a palette command right after runs within a second.
    paletteAnswersWithinASecond();
    program->kill9();  // the new track is an unsaved change
}

TEST_F(HostileFiles, AMidiFileWithNotesFarOutIsShownInThePianoRollAndTheWindowAnswers) {
    // Notes at ticks 0, 2^31 and 2^32 + 5: a clip of 2.1e11 frames (about 52 days).
    const fs::path mid = files / "lejos.mid";
    std::ofstream(mid, std::ios::binary) << test::farNotesMidi();
    const fs::path project = makeProject("Lejos");
    start({project.string()}, true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(program->logged("[aviso] Proyecto abierto: Lejos")) << program->log();
    focusNow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(importMidiThroughThePalette(mid, "[aviso] MIDI importado: 3 notas en 1 pistas")) << program->log();
    EXPECT_TRUE(test::waitFor([&] { return itemShown("Exportar .mid", "Piano roll"); }, 10000ms))
        << "the piano roll shows the clip";
    paletteAnswersWithinASecond();
    // Ctrl+S saves the project, clip and all, within two seconds.
    savesWithinTwoSeconds();
    Project reread;
    std::vector<MediaRef> media;
    std::string error;
    ASSERT_TRUE(loadProjectFile(project, reread, media, error)) << error;
    int64_t end = 0;
    for (const Track& t : reread.tracks)
        for (const Clip& c : t.clips)
            if (c.midi) end = std::max(end, c.start + c.length);
    EXPECT_GT(end, int64_t(1) << 37) << "the far clip was saved";
    shot("hostile_midi_far_notes.png");
    stop();
}

TEST_F(HostileFiles, AudioCutShortOfItsHeaderSaysHowMuchWasImported) {
    const fs::path wav = files / "voz.wav";
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "6",
                                "sine", "440", "vol", "0.5"}),
              0);
    ASSERT_EQ(test::runCommand({"flac", "-s", "-f", "-o", (files / "bajo.flac").string(), wav.string()}), 0);
    ASSERT_EQ(test::runCommand({"lame", "--quiet", "-b", "128", wav.string(), (files / "beat.mp3").string()}), 0);
    std::vector<std::string> cut;
    for (const auto& [name, keep] : std::vector<std::pair<std::string, double>>{
             {"voz.wav", 1.0 / 3.0}, {"bajo.flac", 1.0 / 3.0}, {"beat.mp3", 1.0 / 3.0}}) {
        std::ifstream in(files / name, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const fs::path out = files / ("cortado_" + name);
        std::ofstream(out, std::ios::binary) << bytes.substr(0, size_t(double(bytes.size()) * keep));
        cut.push_back(out.string());
    }
    start(cut);
    if (HasFatalFailure()) return;
    for (const char* name : {"cortado_voz.wav", "cortado_bajo.flac", "cortado_beat.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(program->logged(" de 0:06.000 (" + std::string(name) + ")")) << program->log();
    }
    for (const std::string& line : toasts()) {
        if (line.find("cortado_") == std::string::npos) continue;
        EXPECT_EQ(line.rfind("Archivo incompleto: se importaron 0:0", 0), 0u) << line;
    }
    // The WAV kept a third of its bytes: 95992 frames, 1.99983 s; the FLAC's first third holds
    // 1.792 s of whole frames.
    const std::string log = program->log();
    EXPECT_NE(log.find("Archivo incompleto: se importaron 0:02.000 de 0:06.000 (cortado_voz.wav)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Archivo incompleto: se importaron 0:01.792 de 0:06.000 (cortado_bajo.flac)"),
              std::string::npos)
        << log;
    std::this_thread::sleep_for(500ms);
    shot("hostile_cut_audio.png");
    program->kill9();  // the untitled project holds the imports: no unsaved-changes question
}

TEST_F(HostileFiles, AProjectNamedInBytesThatAreNotUtf8IsRefusedWithoutAnUntitledProject) {
    std::string error;
    const fs::path file = files / "\xFF\xFE.tavro";
    Project p;
    p.id = "bytes";
    p.name = "Bytes";
    ASSERT_TRUE(saveProjectFile(file, p, {}, error)) << error;
    start({file.string()});
    if (HasFatalFailure()) return;
    EXPECT_TRUE(program->logged("[aviso] El nombre del archivo no es UTF-8 valido")) << program->log();
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(title(), "TAVRO STUDIO AI") << "no project is open";
    EXPECT_FALSE(fs::exists(home / "Proyectos" / "Proyecto sin titulo"));
    shot("hostile_not_utf8.png");
    stop();
}

TEST_F(HostileFiles, ABrokenProjectFileIsReportedInSpanishOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string toast;
    };
    const Case cases[] = {
        {"roto.tavro", "no es json",
         "No se pudo abrir el proyecto: El archivo de proyecto esta danado: el archivo no es JSON valido "
         "(linea 1, columna 2)"},
        {"tipo.tavro", R"({"format":"tavro-project","version":1,"name":5})",
         "No se pudo abrir el proyecto: Datos de proyecto no validos: se esperaba un texto y hay un numero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(files / c.name, std::ios::binary) << c.text;
        start({(files / c.name).string()});
        if (HasFatalFailure()) return;
        EXPECT_TRUE(program->logged("[aviso] " + c.toast)) << program->log();
        for (const std::string& line : toasts()) EXPECT_EQ(line.find("json.exception"), std::string::npos) << line;
        shot(std::string("hostile_") + c.name + ".png");
        stop();
    }
}

}  // namespace
}  // namespace tavro
