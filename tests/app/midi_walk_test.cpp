// A producer's session with the MIDI features on an App built without a window or a sound
// device: a song written by mido (type 1, drums on channel 10, several tempos, with
// controllers, program changes, pitch bend and sysex between the notes) comes in, synth and
// sampler tracks are added, the sampler gets its sample through the path prompt, the song is
// exported to WAV and judged by numpy (energy where the notes are, silence between), the
// project's MIDI export is read by mido, every step is undone and redone, and the saved,
// closed and reopened project holds the same tracks, notes and instrument parameters and
// sounds the same. Also a track name in Latin-1 through the project file, and dropped MIDI
// files of types 1 and 0. Judges: mido, sox and numpy of Debian's /usr/bin/python3.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "support/fake_dialog.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

const char* const kPython = "/usr/bin/python3";

bool havePythonModules(const std::string& modules) {
    return test::runCommand({kPython, "-c", "import " + modules}) == 0;
}

// The type-1 song: a conductor at 100 bpm in 3/4 that changes to 140 bpm and 4/4 at bar 3, a
// bass (channel 1) with two notes and a silence between, and a drum hit on channel 10. Ticks
// at 480 a beat: at 100 bpm one beat is 0.6 s.
const char* const kSongScript = R"(
import sys, mido
m = mido.MidiFile(type=1, ticks_per_beat=480)
c = mido.MidiTrack(); m.tracks.append(c)
c.append(mido.MetaMessage('time_signature', numerator=3, denominator=4, time=0))
c.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(100), time=0))
c.append(mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(140), time=480 * 6))
c.append(mido.MetaMessage('time_signature', numerator=4, denominator=4, time=0))
b = mido.MidiTrack(); m.tracks.append(b)
b.append(mido.MetaMessage('track_name', name='Bajo', time=0))
b.append(mido.Message('program_change', program=33, channel=0, time=0))
b.append(mido.Message('control_change', control=7, value=100, channel=0, time=0))
b.append(mido.Message('note_on', note=48, velocity=100, channel=0, time=0))
b.append(mido.Message('note_off', note=48, velocity=0, channel=0, time=480))
b.append(mido.Message('pitchwheel', pitch=2000, channel=0, time=0))
b.append(mido.Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=0))
b.append(mido.Message('note_on', note=55, velocity=90, channel=0, time=960))
b.append(mido.Message('note_on', note=55, velocity=0, channel=0, time=480))
d = mido.MidiTrack(); m.tracks.append(d)
d.append(mido.MetaMessage('track_name', name='Bateria', time=0))
d.append(mido.Message('note_on', note=36, velocity=120, channel=9, time=480 * 6))
d.append(mido.Message('note_off', note=36, velocity=0, channel=9, time=240))
m.save(sys.argv[1])
)";

// RMS in dBFS of the mono sum of a WAV file over each [start, end) span in seconds.
const char* const kSpanLevels = R"(
import sys, subprocess, numpy as np
raw = subprocess.run(['sox', sys.argv[1], '-t', 'f32', '-'], capture_output=True, check=True).stdout
ch = int(subprocess.run(['soxi', '-c', sys.argv[1]], capture_output=True, text=True).stdout)
sr = int(subprocess.run(['soxi', '-r', sys.argv[1]], capture_output=True, text=True).stdout)
x = np.frombuffer(raw, dtype=np.float32).reshape(-1, ch).mean(axis=1)
spans = [float(v) for v in sys.argv[2:]]
for a, b in zip(spans[0::2], spans[1::2]):
    seg = x[int(a * sr):int(b * sr)]
    print('%.1f' % (20 * np.log10(np.sqrt(np.mean(seg.astype(np.float64) ** 2)) + 1e-12)))
)";

struct Span {
    const char* what;
    double from, to;  // seconds
    bool sounds;
};

class MidiWalk : public ::testing::Test {
protected:
    test::FreshConfig config;
    test::EnvVar noX{"DISPLAY", nullptr};
    test::EnvVar noWayland{"WAYLAND_DISPLAY", nullptr};
    fs::path dir = test::makeTempDir("midiwalk");
    App app{nullptr, "", ""};

    void SetUp() override {
        if (!havePythonModules("mido, numpy"))
            GTEST_SKIP() << "python3-mido and python3-numpy are needed for " << kPython;
        app.settings.projectsDir = pathToUtf8(dir / "Proyectos");
        fs::create_directories(dir / "Proyectos");
    }
    void TearDown() override { app.jobs.waitAll(); }

    std::string lastToast() const { return app.toasts.empty() ? std::string() : app.toasts.back().text; }

    // The whole song as 32-bit float WAV through the export window's launch; its path.
    fs::path exportSong(const std::string& name) {
        app.exportChoices.format = 2;
        app.exportChoices.range = 0;
        std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "%s", name.c_str());
        app.startExport();
        app.jobs.waitAll();
        EXPECT_EQ(app.exportResults.size(), 1u);
        if (app.exportResults.empty()) return {};
        EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
        return app.exportResults[0].path;
    }

    std::vector<double> levels(const fs::path& wav, const std::vector<Span>& spans) {
        std::vector<std::string> args = {kPython, "-c", kSpanLevels, wav.string()};
        for (const Span& s : spans) {
            args.push_back(std::to_string(s.from));
            args.push_back(std::to_string(s.to));
        }
        std::string out;
        EXPECT_EQ(test::runCommand(args, &out), 0) << out;
        std::vector<double> dbs;
        std::istringstream in(out);
        for (double v; in >> v;) dbs.push_back(v);
        return dbs;
    }

    void expectSpans(const fs::path& wav, const std::vector<Span>& spans) {
        const std::vector<double> dbs = levels(wav, spans);
        ASSERT_EQ(dbs.size(), spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(spans[i].what);
            if (spans[i].sounds)
                EXPECT_GT(dbs[i], -40.0) << "no instrument heard where its notes are";
            else
                EXPECT_LT(dbs[i], -80.0) << "sound where no note plays";
        }
    }
};

TEST_F(MidiWalk, ASongFromMidoSoundsWhereItsNotesAreAndComesBackWholeAfterReopening) {
    app.createProject("Beat Uno", pathToUtf8(dir / "Proyectos"), 48000, 120.0, 4, 4);
    ASSERT_TRUE(app.projectOpen);
    const fs::path song = dir / "cancion.mid";
    std::string out;
    ASSERT_EQ(test::runCommand({kPython, "-c", kSongScript, song.string()}, &out), 0) << out;

    // 1. The import: the empty project takes the first tempo and the opening 3/4.
    app.importMidi(song.string());
    EXPECT_EQ(lastToast(),
              "MIDI importado: 3 notas en 2 pistas. El archivo cambia de tempo: se usa uno solo");
    EXPECT_EQ(app.project.bpm, 100.0);
    EXPECT_EQ(app.project.timeSigNum, 3);
    EXPECT_EQ(app.project.timeSigDen, 4);
    ASSERT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.project.tracks[0].name, "Bajo");
    EXPECT_EQ(app.project.tracks[1].name, "Bateria (percusion)");
    const Project imported = app.project;

    // 2. A synth and a sampler from the menu; the sampler's sample typed into the path prompt.
    const std::string synth = app.createInstrumentTrack(0);
    const std::string sampler = app.createInstrumentTrack(1);
    EXPECT_EQ(app.project.findTrack(synth)->name, "TAVRO Synth 3");
    EXPECT_EQ(app.project.findTrack(sampler)->name, "Sampler 4");
    const fs::path tone = dir / "tono.wav";
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", "48000", "-c", "1", "-b", "24", tone.string(), "synth",
                                "0.4", "sine", "440", "vol", "0.5"},
                               &out),
              0)
        << out;
    app.loadSamplerSample(sampler);
    ASSERT_TRUE(app.windows.pathPrompt.open);
    ASSERT_TRUE(bool(app.windows.pathPrompt.callback));
    app.windows.pathPrompt.callback(tone.string());
    app.jobs.waitAll();
    EXPECT_EQ(lastToast(), "Muestra del Sampler: tono.wav");
    ASSERT_FALSE(app.project.findTrack(sampler)->instrument.sample.empty());

    // 3. A clip on the sampler in bar 4 (5.4 s at 100 bpm in 3/4) with one note, as the piano
    // roll would add it (note starts count from the clip's start); the synth gets one in bar 5
    // (7.2 s).
    const std::string samplerClip = app.newMidiClip(sampler, 3 * 86400 + 100);
    const std::string synthClip = app.newMidiClip(synth, 4 * 86400 + 100);
    ASSERT_FALSE(samplerClip.empty());
    ASSERT_FALSE(synthClip.empty());
    EXPECT_EQ(app.project.findClip(samplerClip)->start, 3 * 86400);
    app.edit("Nota", [&](Project& p) {
        p.findClip(samplerClip)->addNote(ClipNote{0, 14400, 69, 110});
        p.findClip(synthClip)->addNote(ClipNote{0, 14400, 72, 110});
        return true;
    });
    const Project finished = app.project;

    // 4. The song to WAV: every instrument heard where its notes are, silence between.
    const std::vector<Span> spans = {
        {"the bass's first note (0 .. 0.6 s)", 0.02, 0.55, true},
        {"the gap after it", 1.3, 1.75, false},
        {"the bass's second note (1.8 .. 2.4 s)", 1.82, 2.35, true},
        {"the gap before the drum", 3.0, 3.55, false},
        {"the drum on channel 10 (3.6 .. 3.9 s)", 3.61, 3.85, true},
        {"the gap before the sampler", 4.8, 5.35, false},
        {"the sampler's note (5.4 .. 5.7 s)", 5.41, 5.65, true},
        {"the gap before the synth", 6.6, 7.15, false},
        {"the synth's note (7.2 .. 7.5 s)", 7.21, 7.45, true},
    };
    const fs::path first = exportSong("Beat Uno");
    ASSERT_FALSE(first.empty());
    expectSpans(first, spans);
    const fs::path firstCopy = dir / "primera.wav";
    fs::copy_file(first, firstCopy);

    // 5. The project's MIDI without a native dialog goes into the project folder; mido reads
    // it: 960 ticks, 100 bpm, 3/4, one track per instrument track, the notes on the beat grid.
    app.exportMidi("", "");
    const fs::path midiOut = utf8ToPath(app.projectDir()) / "Beat Uno.mid";
    ASSERT_TRUE(fs::exists(midiOut)) << lastToast();
    EXPECT_EQ(lastToast(), "MIDI exportado (5 notas): " + pathToUtf8(midiOut));
    const char* readBack = R"(
import sys, mido
m = mido.MidiFile(sys.argv[1])
print(m.type, m.ticks_per_beat, len(m.tracks))
for t in m.tracks:
    now = 0
    for e in t:
        now += e.time
        if e.type == 'track_name': print('name', e.name)
        if e.type == 'set_tempo': print('tempo', e.tempo)
        if e.type == 'time_signature': print('sig', e.numerator, e.denominator)
        if e.type == 'note_on' and e.velocity > 0: print('on', now, e.note)
)";
    out.clear();
    ASSERT_EQ(test::runCommand({kPython, "-c", readBack, midiOut.string()}, &out), 0) << out;
    EXPECT_EQ(out,
              "1 960 5\nsig 3 4\ntempo 600000\nname Bajo\non 0 48\non 2880 55\nname Bateria (percusion)\n"
              "on 5760 36\nname TAVRO Synth 3\non 11520 72\nname Sampler 4\non 8640 69\n");

    // 6. Every step undone, in order, then redone.
    const std::vector<std::string> labels = {"Nota",
                                             "Nuevo clip MIDI",
                                             "Nuevo clip MIDI",
                                             "Importar tono.wav",
                                             "Crear pista de instrumento",
                                             "Crear pista de instrumento",
                                             "Importar MIDI"};
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        ASSERT_FALSE(app.history.undoStack.empty());
        EXPECT_EQ(app.history.undoStack.back().label, label);
        app.undo();
    }
    EXPECT_TRUE(app.project.tracks.empty());
    EXPECT_EQ(app.project.bpm, 120.0) << "the tempo before the import";
    EXPECT_EQ(app.project.timeSigNum, 4);
    for (size_t i = 0; i < labels.size(); ++i) app.redo();
    EXPECT_TRUE(app.project == finished);
    for (int i = 0; i < 6; ++i) app.undo();
    EXPECT_TRUE(app.project == imported) << "six steps back is the project right after the import";
    for (int i = 0; i < 6; ++i) app.redo();
    EXPECT_TRUE(app.project == finished);

    // 7. Saved, closed and reopened: the same tracks, notes and instrument parameters, and the
    // same sound.
    ASSERT_TRUE(app.saveProject()) << lastToast();
    const std::string file = app.projectPath;
    app.closeProject();
    EXPECT_FALSE(app.projectOpen);
    // The sampler's sample went into the project folder with the save: the file it came from
    // can go.
    fs::remove(tone);
    ASSERT_TRUE(app.openProject(file)) << lastToast();
    app.jobs.waitAll();
    ASSERT_EQ(app.project.tracks.size(), finished.tracks.size());
    for (size_t i = 0; i < finished.tracks.size(); ++i) {
        const Track& a = finished.tracks[i];
        const Track& b = app.project.tracks[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.instrument.type, a.instrument.type);
        EXPECT_EQ(b.instrument.params, a.instrument.params);
        EXPECT_EQ(b.instrument.sample.empty(), a.instrument.sample.empty());
        ASSERT_EQ(b.clips.size(), a.clips.size());
        for (size_t c = 0; c < a.clips.size(); ++c) {
            EXPECT_EQ(b.clips[c].start, a.clips[c].start);
            EXPECT_EQ(b.clips[c].offset, a.clips[c].offset);
            EXPECT_EQ(b.clips[c].length, a.clips[c].length);
            EXPECT_EQ(b.clips[c].notes, a.clips[c].notes);
        }
    }
    EXPECT_EQ(app.project.bpm, 100.0);
    EXPECT_EQ(app.project.timeSigNum, 3);
    const fs::path again = exportSong("Beat Uno otra vez");
    ASSERT_FALSE(again.empty());
    expectSpans(again, spans);
    const char* compare = R"(
import sys, subprocess, numpy as np
a, b = [np.frombuffer(subprocess.run(['sox', f, '-t', 'f32', '-'], capture_output=True, check=True).stdout,
                      dtype=np.float32) for f in sys.argv[1:3]]
print(len(a) == len(b) and float(np.max(np.abs(a - b))) < 1e-6)
)";
    out.clear();
    ASSERT_EQ(test::runCommand({kPython, "-c", compare, firstCopy.string(), again.string()}, &out), 0) << out;
    EXPECT_EQ(out, "True\n") << "the reopened project sounds different";
}

// Programs on Windows write track names in their own 8-bit code page (mido writes Latin-1 by
// default). The imported track is named in the project's UTF-8, so the name shows, saves and
// reopens as the producer read it in the other program.
TEST_F(MidiWalk, ALatinOneTrackNameSurvivesTheProjectFile) {
    app.createProject("Acustica", pathToUtf8(dir / "Proyectos"), 48000, 120.0, 4, 4);
    ASSERT_TRUE(app.projectOpen);
    const fs::path file = dir / "guitarra.mid";
    const char* script = R"(
import sys, mido
m = mido.MidiFile(type=1, ticks_per_beat=480)
for name in ['Guitarra acústica', 'Canción ñandú', 'Bass']:
    t = mido.MidiTrack(); m.tracks.append(t)
    t.append(mido.MetaMessage('track_name', name=name, time=0))
    t.append(mido.Message('note_on', note=60, velocity=100, time=0))
    t.append(mido.Message('note_off', note=60, velocity=0, time=480))
m.save(sys.argv[1])
)";
    std::string out;
    ASSERT_EQ(test::runCommand({kPython, "-c", script, file.string()}, &out), 0) << out;
    app.importMidi(file.string());
    const std::vector<std::string> names = {"Guitarra ac\xC3\xBAstica",
                                            "Canci\xC3\xB3n \xC3\xB1"
                                            "and\xC3\xBA",
                                            "Bass"};
    ASSERT_EQ(app.project.tracks.size(), names.size()) << lastToast();
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(app.project.tracks[i].name, names[i]);
        EXPECT_EQ(app.project.tracks[i].clips.at(0).name, names[i]);
    }
    ASSERT_TRUE(app.saveProject()) << lastToast();
    const std::string path = app.projectPath;
    app.closeProject();
    ASSERT_TRUE(app.openProject(path)) << lastToast();
    ASSERT_EQ(app.project.tracks.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(app.project.tracks[i].name, names[i]) << "reopened";
}

// Dropped on the window or given on the command line: ".mid" and ".midi" in any case go to the
// MIDI import; without a project the producer is told to open one first.
TEST_F(MidiWalk, DroppedMidiFilesAreImportedOnlyIntoAnOpenProject) {
    const fs::path a = dir / "BEAT.MID";
    const fs::path b = dir / "melodia.midi";
    std::string out;
    ASSERT_EQ(test::runCommand({kPython, "-c", kSongScript, a.string()}, &out), 0) << out;
    // The same song as type 0: one track, the bass on channel 1 and the drum on channel 10.
    const char* typeZero = R"(
import sys, mido
m = mido.MidiFile(sys.argv[1])
z = mido.MidiFile(type=0, ticks_per_beat=m.ticks_per_beat)
z.tracks.append(mido.merge_tracks(m.tracks))
z.save(sys.argv[2])
)";
    ASSERT_EQ(test::runCommand({kPython, "-c", typeZero, a.string(), b.string()}, &out), 0) << out;

    app.openPaths({a.string()}, 0.0);
    EXPECT_EQ(lastToast(), "Abre un proyecto antes de importar un archivo MIDI");
    EXPECT_EQ(app.toasts.back().colour, 0xF5BB4Bu);
    EXPECT_TRUE(app.history.undoStack.empty());

    app.createProject("Soltados", pathToUtf8(dir / "Proyectos"), 48000, 120.0, 4, 4);
    ASSERT_TRUE(app.projectOpen);
    app.openPaths({a.string(), b.string()}, 0.0);
    ASSERT_EQ(app.project.tracks.size(), 4u) << lastToast();
    EXPECT_EQ(app.project.tracks[0].name, "Bajo");
    EXPECT_EQ(app.project.tracks[1].name, "Bateria (percusion)");
    EXPECT_EQ(app.project.tracks[2].name, "Bajo (canal 1)") << "the type-0 track's first name";
    EXPECT_EQ(app.project.tracks[3].name, "Bajo (percusion)");
    EXPECT_EQ(
        lastToast(),
        "MIDI importado: 3 notas en 2 pistas (al tempo del proyecto). El archivo cambia de tempo: se usa uno "
        "solo");
    ASSERT_EQ(app.history.undoStack.size(), 2u) << "one step per file";
    EXPECT_EQ(app.history.undoStack.back().label, "Importar MIDI");
}

}  // namespace
}  // namespace tavro
