// The piano roll in the real program: build/tavro_studio under Xvfb with a fresh HOME, a saved
// project opened from its command line, a mido-written .mid imported through the palette and a
// stand-in zenity. With xdotool: the piano roll closed and opened through the menu and through
// "view.pianoroll", a note drawn, one moved, Shift+Q, Ctrl+S, the toolbar's "Exportar .mid" and
// a WAV export. Judged: the saved project's notes at the snapped frames, mido's reading of the
// exported .mid, and numpy finding the drawn note's pitch where it was drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_test_util.h"
#include "panels/piano_roll_rules.h"
#include "support/mido.h"
#include "support/program_walk.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Program = test::WalkedProgram;
using PianoRollProgram = test::ProgramWalk;

// The notes of the first MIDI clip of a saved project, and that clip.
Clip savedMidiClip(const fs::path& file) {
    std::ifstream in(file);
    const nlohmann::json doc = nlohmann::json::parse(in);
    Clip c;
    for (const auto& t : doc["tracks"])
        for (const auto& cl : t["clips"])
            if (cl.contains("notes")) {
                c.midi = true;
                c.start = cl.value("start", int64_t(0));
                c.offset = cl.value("offset", int64_t(0));
                c.length = cl.value("length", int64_t(0));
                for (const auto& n : cl["notes"])
                    c.notes.push_back({n[0].get<int64_t>(), n[1].get<int64_t>(), n[2].get<int32_t>(), n[3].get<int32_t>()});
                return c;
            }
    return c;
}

TEST_F(PianoRollProgram, DrawMoveQuantiseSaveAndExportInTheRealProgram) {
    if (!test::haveMido() || !test::haveTool("sox")) GTEST_SKIP() << "python3-mido or sox missing";
    const fs::path projects = home / "Proyectos";
    const std::string file = test::savedEmptyProject(projects, "Tema", home / "headless-config");
    ASSERT_FALSE(file.empty());
    // C4 on beat 1, E4 on beat 2, G4 15 ticks after beat 3 (480 ticks a beat, 120 bpm).
    const fs::path mid = home / "melodia.mid";
    ASSERT_EQ(test::runCommand({test::kMidoPython, "-c", R"(
import sys, mido
m = mido.MidiFile(ticks_per_beat=480)
t = mido.MidiTrack(); m.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
t.append(mido.Message('note_on', note=60, velocity=100, time=0))
t.append(mido.Message('note_off', note=60, velocity=0, time=480))
t.append(mido.Message('note_on', note=64, velocity=100, time=0))
t.append(mido.Message('note_off', note=64, velocity=0, time=480))
t.append(mido.Message('note_on', note=67, velocity=100, time=15))
t.append(mido.Message('note_off', note=67, velocity=0, time=480))
m.save(sys.argv[1])
)", mid.string()}),
              0);
    const fs::path exportedMid = home / "exportado.mid";
    const fs::path bin = dialogAnswering(exportedMid, mid);

    Program p(home);
    ASSERT_TRUE(start(p, {file}, bin)) << p.log();
    ASSERT_TRUE(p.logged("[aviso] Proyecto abierto: Tema")) << p.log();
    ASSERT_TRUE(palette("midi.import"));
    ASSERT_TRUE(p.logged("[aviso] MIDI importado: 3 notas")) << p.log();
    ASSERT_TRUE(test::waitForItem(probe, "Cuantizar con final", "Piano roll").has_value()) << "the imported clip opens\n"
                                                                                << test::slurp(probe);

    // Closed and opened through the menu, closed again and opened by the command.
    const auto gone = [&] { return test::waitFor([&] { return !test::waitForItem(probe, "Cuantizar con final", "Piano roll", 100ms); }, 10000ms); };
    ASSERT_TRUE(windowsMenu("Piano roll"));
    ASSERT_TRUE(gone());
    ASSERT_TRUE(windowsMenu("Piano roll"));
    ASSERT_TRUE(test::waitForItem(probe, "Cuantizar con final", "Piano roll").has_value());
    ASSERT_TRUE(windowsMenu("Piano roll"));
    ASSERT_TRUE(gone());
    ASSERT_TRUE(palette("view.pianoroll"));
    const auto canvasItem = test::waitForItem(probe, "##canvas", "Piano roll");
    ASSERT_TRUE(canvasItem.has_value()) << test::slurp(probe);
    std::this_thread::sleep_for(300ms);
    const auto canvas = *test::waitForItem(probe, "##canvas", "Piano roll");

    // The view the program fits: the same rules on the imported clip as the project file holds it.
    ASSERT_TRUE(chord("ctrl", "s"));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
    const Clip imported = savedMidiClip(file);
    ASSERT_EQ(imported.notes.size(), 3u);
    PianoRollState view;
    const PianoRollGeometry g = pianoRollGeometry(canvas.x0, canvas.y0, canvas.x1 - canvas.x0, canvas.y1 - canvas.y0, 14.0f, 1.0f);
    pianoRollFitAndScroll(view, g, imported);
    const auto rowY = [&](int pitch) { return pianoRollRowY(pitch, g, view.scrollY) + g.row * 0.5f; };
    // Opened beside the mixer, the playlist lending it height: two octaves and more in view, the
    // three notes among them.
    EXPECT_GE((g.noteBottom - g.top) / g.row, 24.0f) << "the note area " << g.noteBottom - g.top << " px";
    for (const ClipNote& n : imported.notes) {
        EXPECT_GE(rowY(n.pitch) - g.row * 0.5f, g.top) << "pitch " << n.pitch << " above the view";
        EXPECT_LE(rowY(n.pitch) + g.row * 0.5f, g.noteBottom) << "pitch " << n.pitch << " below the view";
    }
    const auto xAt = [&](double frame) { return pianoRollXOf(frame, g, view); };
    shot("pianoroll_program_opened.png");

    // A click on empty space draws a note of one 1/16 step at the grid line before the pointer.
    ASSERT_TRUE(moveTo(xAt(36000 + 2000), rowY(62)));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(xdotool({"click", "1"}));
    // E4 dragged a beat later and one row up.
    ASSERT_TRUE(dragTo(xAt(24000 + 6000), rowY(64), xAt(48000 + 6000), rowY(65)));
    // Escape, then Shift+Q quantises every note: G4 comes back to beat 3.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(chord("shift", "q"));
    ASSERT_TRUE(p.logged("notas cuantizadas")) << p.log();
    shot("pianoroll_program_edited.png");
    ASSERT_TRUE(chord("ctrl", "s"));
    ASSERT_TRUE(test::waitFor([&] { return savedMidiClip(file).notes.size() == 4; }, 10000ms)) << p.log();
    const Clip saved = savedMidiClip(file);
    std::vector<std::tuple<int32_t, int64_t, int64_t>> notes;
    for (const ClipNote& n : saved.notes) notes.emplace_back(n.pitch, n.start, n.length);
    std::sort(notes.begin(), notes.end());
    const std::vector<std::tuple<int32_t, int64_t, int64_t>> expected = {
        {60, 0, 24000}, {62, 36000, 6000}, {65, 48000, 24000}, {67, 48000, 24000}};
    EXPECT_EQ(notes, expected);

    // The toolbar's export, read by mido: 960 ticks a beat.
    ASSERT_TRUE(click("Exportar .mid", "Piano roll"));
    ASSERT_TRUE(p.logged("[aviso] MIDI exportado (4 notas)")) << p.log();
    std::string listing;
    ASSERT_EQ(test::midoListing(exportedMid, {"elif msg.type == 'note_on' and msg.velocity > 0: print(i, 'on', msg.note, tick)"},
                                listing),
              0);
    for (const char* line : {"on 60 0", "on 62 1440", "on 65 1920", "on 67 1920"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;

    // A WAV export sounds the drawn note (Re4, 293.66 Hz) from 0.75 s, not before it.
    ASSERT_TRUE(palette("render.export wav32"));
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(palette("render.run"));
    ASSERT_TRUE(p.logged("Exportacion terminada", 30000ms)) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();
    fs::path wav;
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path() / "Exports"))
        if (e.path().extension() == ".wav") wav = e.path();
    ASSERT_FALSE(wav.empty());
    std::string out;
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c", R"(
import sys, struct, numpy as np
b = open(sys.argv[1], 'rb').read()
pos, rate, ch = 12, 48000, 2
while pos + 8 <= len(b):
    tag, size = b[pos:pos + 4], struct.unpack('<I', b[pos + 4:pos + 8])[0]
    if tag == b'fmt ': ch, rate = struct.unpack('<HI', b[pos + 10:pos + 16])
    if tag == b'data': break
    pos += 8 + size + (size & 1)
x = np.frombuffer(b[pos + 8:pos + 8 + size], dtype='<f4').reshape(-1, ch)[:, 0].astype(np.float64)
def power(t0, t1, hz):
    s = x[int(t0 * rate):int(t1 * rate)]
    k = np.exp(-2j * np.pi * hz * np.arange(len(s)) / rate)
    return 20 * np.log10(abs(np.dot(s, k)) / len(s) + 1e-12)
print("%.1f %.1f" % (power(0.77, 0.87, 293.66), power(0.55, 0.72, 293.66)))
)", wav.string()}, &out),
              0)
        << out;
    double during = 0, before = 0;
    std::istringstream(out) >> during >> before;
    std::printf("[pianoroll program] Re4 at the drawn note %.1f dB, before it %.1f dB\n", during, before);
    EXPECT_GT(during, before + 20.0) << out;
}

}  // namespace
}  // namespace tavro
