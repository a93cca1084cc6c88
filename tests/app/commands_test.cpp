// The command registry, its runner and the handlers, on an App built without a window or a
// device: results, refusals that change nothing, one undo step per change, and the change
// reaching the published render graph. libebur128 judges the loudness report.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <cmath>
#include <vector>

#include "app_test_util.h"
#include "engine/render_graph.h"
#include "model/model_ops.h"

namespace tavro {
namespace {

using test::FreshConfig;

// Runs commands as text lines on an App and compares the returned bool, the message and the state
// left behind. The Cmd tests work on the config, app and result held here, and googletest builds a
// new instance for each test, so no project or undo step carries over. SetUp has to fill the
// registry before a line can run. Tests that need a selected track with a clip call voice() first,
// and refusals go through expectRefused. The snapshot test at the end builds its own App and calls
// its function directly.
struct Cmd : ::testing::Test {
    // Declared before app, so it is constructed first and destroyed last; the App lives entirely
    // inside this configuration.
    FreshConfig config;
    App app{nullptr, "", ""};
    // run() hands this same string to each command, so a message has to be checked before the next
    // line is run.
    std::string result;

    void SetUp() override {
        app.registerCommands();
        // Set by hand without opening or saving a file. Project commands therefore pass their
        // open-project check, while the project still counts as never saved, which the revision
        // refusal near the end depends on.
        app.projectOpen = true;
    }
    bool run(const std::string& line) { return app.runCommand(line, result); }
    // Sets both the selected track and the active clip, because track commands look at the first
    // and clip commands at the second. The helper's track must already hold a clip, since front()
    // on an empty list is undefined.
    std::string voice() {
        const std::string id = test::addVoiceTrack(app);
        app.selectedTrackId = id;
        app.activeClipId = app.project.findTrack(id)->clips.front().id;
        return id;
    }
    // Looks the first track up again on each call, so it stays right after a command adds, removes
    // or restores tracks. It needs at least one track.
    Track& t0() { return app.project.tracks.front(); }
    // A refusal: false, the message, the project and history as before, not dirty.
    void expectRefused(const std::string& line, const std::string& message) {
        // Most callers loop over several lines; the trace names the one that failed.
        SCOPED_TRACE(line);
        // A whole copy compared with ==, so a refused command that had already altered a compared
        // field before giving up is caught, whichever field it was.
        const Project before = app.project;
        const size_t steps = app.history.undoStack.size();
        // Compared with its earlier value and not with false, because a successful command before
        // this one may have left the project dirty.
        const bool wasDirty = app.dirty;
        EXPECT_FALSE(run(line));
        EXPECT_EQ(result, message);
        EXPECT_TRUE(app.project == before);
        EXPECT_EQ(app.history.undoStack.size(), steps);
        EXPECT_EQ(app.dirty, wasDirty);
    }
};

TEST_F(Cmd, RegistryHoldsTheFiftySevenCommandsInOrder) {
    const std::vector<std::pair<const char*, const char*>> idsHints = {
        {"project.save", ""},
        {"project.create_snapshot", "descripcion"},
        {"project.set_tempo", "bpm"},
        {"project.set_key", "p. ej. C#m"},
        {"track.create", "nombre"},
        {"track.create_synth", ""},
        {"track.create_sampler", ""},
        {"midi.import", ""},
        {"midi.export", ""},
        {"view.pianoroll", ""},
        {"track.create_vocal", "nombre"},
        {"track.rename", "nombre"},
        {"track.mute", ""},
        {"track.solo", ""},
        {"track.set_volume", "dB"},
        {"track.set_pan", "valor"},
        {"track.duplicate", ""},
        {"track.delete", ""},
        {"clip.split", ""},
        {"clip.duplicate", ""},
        {"clip.set_gain", "dB"},
        {"clip.fade", "ms ms"},
        {"audio.analyze", ""},
        {"transport.play", ""},
        {"transport.stop", ""},
        {"transport.seek", "m:ss"},
        {"record.toggle", ""},
        {"record.arm", ""},
        {"record.metronome", ""},
        {"record.measure_latency", ""},
        {"fx.add", "eq|compressor|deesser|gate|reverb|delay|saturation|limiter|tune"},
        {"fx.vocal_chain", ""},
        {"fx.master_limiter", ""},
        {"bus.create", "vacio|reverb|delay"},
        {"view.fx_editor", ""},
        {"view.tune", ""},
        {"view.restore", ""},
        {"view.stems", ""},
        {"view.master", ""},
        {"master.auto", "streaming"},
        {"master.remove", ""},
        {"view.lyrics", ""},
        {"view.prompter", ""},
        {"view.voice_lab", ""},
        {"voice.convert", ""},
        {"voice.ab", ""},
        {"transport.loop", ""},
        {"mixer.master_volume", "dB"},
        {"history.undo", ""},
        {"history.redo", ""},
        {"render.export", "[wav|flac|mp3|mp3v0|mp3192]"},
        {"track.select", "nombre"},
        {"track.send_reverb", "dB"},
        {"render.run", ""},
        {"producer.auto", "streaming"},
        {"view.producer", ""},
        {"clip.import", ""}};
    // Fatal on mismatch, because the loop below indexes app.commands by table row and would read
    // past the end of a shorter registry.
    ASSERT_EQ(app.commands.size(), 57u);
    for (size_t i = 0; i < idsHints.size(); ++i) {
        // The trace counts rows from 1, while the label checks further down use indexes from 0:
        // row 23, audio.analyze, is commands[22].
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(app.commands[i].id, idsHints[i].first);
        EXPECT_EQ(app.commands[i].argHint, idsHints[i].second);
        EXPECT_FALSE(app.commands[i].label.empty());
        EXPECT_TRUE(app.commands[i].run);
    }
    // Some labels word for word.
    EXPECT_EQ(app.commands[2].label, "Cambiar tempo");
    EXPECT_EQ(app.commands[22].label, "Analizar audio del clip (pico, True Peak, LUFS)");
    EXPECT_EQ(app.commands[36].label,
              "Mostrar Restaurar audio (ruido, clics, zumbido, saturacion) con el clip seleccionado");
    EXPECT_EQ(app.commands[52].label, "Enviar la pista seleccionada al bus de reverb (lo crea si no hay)");
    // SetUp has already registered once. If the call appended, the size would be 114.
    app.registerCommands();
    EXPECT_EQ(app.commands.size(), 57u) << "a second call replaces the table";
}

TEST_F(Cmd, RunnerSplitsIdAndArgument) {
    voice();
    ASSERT_TRUE(run("track.set_volume -3"));
    EXPECT_EQ(t0().volumeDb, -3.0f);
    // The run of spaces between id and argument is skipped, so five spaces read the same as one.
    ASSERT_TRUE(run("track.set_volume     -4"));
    EXPECT_EQ(t0().volumeDb, -4.0f);
    ASSERT_TRUE(run("track.rename  a  b "));
    EXPECT_EQ(t0().name, "a  b ") << "inner and trailing blanks reach the handler";
    // Only spaces separate id and argument: the tab after the space belongs to the new name.
    ASSERT_TRUE(run("track.rename \tx"));
    EXPECT_EQ(t0().name, "\tx");
    ASSERT_TRUE(run("track.mute"));
    EXPECT_TRUE(t0().mute);
    // A command that takes no argument ignores the extra word. It is the second toggle, so mute
    // goes back to off.
    ASSERT_TRUE(run("track.mute palabra"));
    EXPECT_FALSE(t0().mute);
    for (const char* line : {"", " track.mute", "TRACK.MUTE"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(run(line));
        // The message echoes the id, which is the text before the first space. For " track.mute"
        // that is empty, because leading blanks are not trimmed, so nothing follows the colon.
        // "TRACK.MUTE" comes back whole, which also shows that ids are case sensitive.
        EXPECT_EQ(result, std::string("Comando desconocido: ") + (line[0] == 'T' ? line : ""));
    }
}

TEST_F(Cmd, ProjectCommandsNeedAnOpenProject) {
    app.projectOpen = false;
    // No track or clip is selected here either, yet the lines that need one still answer with the
    // project message: the open-project check comes before the selection check.
    for (const char* line :
         {"project.set_tempo 100", "track.create", "track.set_volume -3", "clip.fade 10", "audio.analyze",
          "transport.seek 10", "fx.add eq", "bus.create", "track.select x", "mixer.master_volume 0",
          "track.send_reverb", "transport.loop"})
        expectRefused(line, "No hay ningun proyecto abierto");
    // Transport and history are not tied to an open project. Play succeeds, and undo answers about
    // its own empty stack.
    EXPECT_TRUE(run("transport.play"));
    EXPECT_EQ(result, "Reproduciendo");
    EXPECT_FALSE(run("history.undo"));
    EXPECT_EQ(result, "Nada que deshacer");
}

TEST_F(Cmd, NumberReaderUsesTheClassicLocale) {
    struct Row {
        const char* text;
        bool ok;
        float value;
    };
    // Leading blanks are skipped, a comma works as the decimal point, hexadecimal is read, and
    // text after the number is ignored. Values that are not finite are refused, and so is 1e39,
    // which is beyond the largest float, about 3.4e38.
    const Row rows[] = {{"-3 dB", true, -3.0f}, {"  1,5", true, 1.0f}, {"0x10", true, 16.0f},
                        {"1e3", true, 1000.0f}, {"abc", false, 0},     {"", false, 0},
                        {"inf", false, 0},      {"nan", false, 0},     {"1e39", false, 0},
                        {"-1e39", false, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // No row expects 99, so a reader that returned true without writing its output would be
        // noticed.
        float v = 99.0f;
        EXPECT_EQ(parseFloat(r.text, v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

TEST_F(Cmd, TrackVolumePanAndTempo) {
    voice();
    struct Row {
        const char* line;
        bool ok;
        const char* message;
    };
    // The messages differ in what they show: -120 dB is the floor and prints as -inf, while the
    // tempo message repeats the argument as typed, "120abc", although the stored tempo is 120.
    const Row rows[] = {
        {"track.set_volume -120", true, "Volumen: -inf dB"},
        {"track.set_volume -3", true, "Volumen: -3.0 dB"},
        {"project.set_tempo 120abc", true, "Tempo: 120abc BPM"},
        {"track.set_pan -100", true, "Panorama aplicado"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const size_t steps = app.history.undoStack.size();
        EXPECT_EQ(run(r.line), r.ok);
        EXPECT_EQ(result, r.message);
        // Exactly one undo step per accepted line, also where the argument has trailing text.
        EXPECT_EQ(app.history.undoStack.size(), steps + 1);
    }
    EXPECT_EQ(t0().pan, -1.0f);
    EXPECT_EQ(app.project.bpm, 120.0);
    // The command takes pan in percent and the model stores -1 to 1, so 50 becomes 0.5 and -100
    // became -1.
    ASSERT_TRUE(run("track.set_pan 50"));
    EXPECT_EQ(t0().pan, 0.5f);
    EXPECT_EQ(app.history.undoLabel(), "Panorama");
    // Out of range and unreadable get the same message. Values are refused, not clamped: 6.5 does
    // not become 6.
    expectRefused("track.set_volume 6.5", "Indica un valor entre -120 y +6 dB");
    expectRefused("track.set_volume abc", "Indica un valor entre -120 y +6 dB");
    expectRefused("track.set_pan 101", "Indica un valor entre -100 (izquierda) y 100 (derecha)");
    expectRefused("project.set_tempo 19.9", "Indica un tempo entre 20 y 999");
    expectRefused("track.rename", "Escribe el nombre nuevo");
    expectRefused("mixer.master_volume 7", "Indica un valor entre -120 y +6 dB");
    // The arguments below are valid, so the missing selection is the only reason left to refuse.
    // Note that fx.add words it differently from track.mute.
    app.selectedTrackId.clear();
    expectRefused("track.mute", "Selecciona una pista primero");
    expectRefused("fx.add eq", "Selecciona una pista");
}

TEST_F(Cmd, EveryChangeIsOneLabelledStepThatReachesTheGraph) {
    voice();
    // Brings the engine up to date with the voice track first, so the first row's graph comparison
    // measures the command and not the setup.
    app.syncEngine();
    struct Row {
        const char* line;
        const char* label;
    };
    // The rows build on each other in one project. track.send_reverb finds only the delay bus from
    // the row before, so it has to make a reverb bus as well as the send, and both must still
    // count as one step. The -6 dB master volume is checked after the loop as a linear gain,
    // 10^(-6/20), about 0.501.
    const Row rows[] = {{"track.set_volume -6", "Volumen"},
                        {"track.mute", "Mute"},
                        {"track.solo", "Solo"},
                        {"track.rename Otra", "Renombrar pista"},
                        {"project.set_tempo 90", "Tempo"},
                        {"project.set_key Am", "Tonalidad"},
                        {"clip.set_gain -6", "Ganancia de clip"},
                        {"clip.fade 5 5", "Fundidos"},
                        {"mixer.master_volume -6", "Volumen master"},
                        {"fx.add reverb", "Anadir Reverb"},
                        {"fx.vocal_chain", "Cadena de voz basica"},
                        {"fx.master_limiter", "Limitador en el master"},
                        {"bus.create delay", "Crear bus"},
                        {"track.send_reverb", "Envio a reverb"},
                        {"track.create_vocal", "Crear pista"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const RenderGraph* before = app.engine.requests.graph.load();
        const size_t steps = app.history.undoStack.size();
        // Cleared for each row; otherwise the flag left by the previous command would satisfy the
        // check below.
        app.dirty = false;
        ASSERT_TRUE(run(r.line)) << result;
        EXPECT_EQ(app.history.undoStack.size(), steps + 1);
        EXPECT_EQ(app.history.undoLabel(), r.label);
        EXPECT_TRUE(app.dirty);
        const RenderGraph* after = app.engine.requests.graph.load();
        ASSERT_NE(after, nullptr);
        EXPECT_NE(after, before) << "a new graph was published";
    }
    // The master volume reached the graph.
    EXPECT_NEAR(app.engine.requests.graph.load()->masterGain, std::pow(10.0f, -6.0f / 20.0f), 1e-5f);
    ASSERT_TRUE(run("history.undo"));
    EXPECT_EQ(result, "Deshecho");
    // Only one step was undone, so one redo uses it up and the next has nothing to do.
    ASSERT_TRUE(run("history.redo"));
    EXPECT_EQ(result, "Rehecho");
    EXPECT_FALSE(run("history.redo"));
    EXPECT_EQ(result, "Nada que rehacer");
}

TEST_F(Cmd, KeyKeepsAtMostEightBytesOnACharacterBoundary) {
    struct Row {
        const char* arg;
        const char* stored;
    };
    // The limit is in bytes, and a character that would cross it is dropped whole. Seven letters
    // plus the two-byte ñ make 9 bytes, so 7 remain; five letters plus the three-byte euro sign
    // make exactly 8 and stay. An empty argument is accepted and stores an empty key.
    const Row rows[] = {{"abcdefghijkl", "abcdefgh"},
                        {"", ""},
                        {"C#m", "C#m"},
                        {"abcdefg\xc3\xb1", "abcdefg"},
                        {"\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1", "\xc3\xb1\xc3\xb1\xc3\xb1\xc3\xb1"},
                        {"abcde\xe2\x82\xac", "abcde\xe2\x82\xac"},
                        {"abcdef\xe2\x82\xac", "abcdef"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arg);
        ASSERT_TRUE(run(std::string("project.set_key ") + r.arg));
        EXPECT_EQ(app.project.key, r.stored);
        // Shows the key as stored after shortening, not as typed.
        EXPECT_EQ(result, std::string("Tonalidad: ") + r.stored);
    }
}

TEST_F(Cmd, ClipFades) {
    voice();  // one second at 48 kHz
    Clip& c = t0().clips.front();
    struct Row {
        const char* arg;
        int64_t in, out;
    };
    // One millisecond is 48 frames. The fade-in is limited to the clip's 48000 frames first and
    // the fade-out gets what is left: 900 ms is 43200 frames, leaving 4800 for the second 900.
    // 1e30 is a valid float, so it is limited like any long fade instead of refused. In "0.5 x"
    // the unreadable second value counts as no fade-out, and it replaces the 960 frames set by the
    // row before.
    const Row rows[] = {{"10", 480, 0},          {"10 20", 480, 960},      {"0.5 x", 24, 0},
                        {"5000 5000", 48000, 0}, {"900 900", 43200, 4800}, {"1e30 1e30", 48000, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arg);
        ASSERT_TRUE(run(std::string("clip.fade ") + r.arg));
        EXPECT_EQ(result, "Fundidos aplicados");
        EXPECT_EQ(c.fadeIn, r.in);
        EXPECT_EQ(c.fadeOut, r.out);
    }
    // A negative or infinite second value refuses the whole command, so the fade-in is not applied
    // on its own.
    for (const char* line : {"clip.fade -5", "clip.fade 5 -1", "clip.fade abc", "clip.fade", "clip.fade nan",
                             "clip.fade 5 inf", "clip.fade 1e39"})
        expectRefused(line, "Indica milisegundos: entrada [salida]");
    app.activeClipId.clear();
    expectRefused("clip.fade 10", "Selecciona un clip primero");
}

TEST_F(Cmd, SplitSelectAndTracks) {
    voice();
    // Frame 96000 is two seconds in, and the active clip is one second long.
    app.seek(96000);  // past the clip
    expectRefused("clip.split", "No hay clip seleccionado bajo el cursor");
    ASSERT_TRUE(run("track.create"));
    ASSERT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.project.tracks[1].role, TrackRole::Other);
    ASSERT_TRUE(run("track.create_vocal"));
    EXPECT_EQ(app.project.tracks[2].name, "Voz principal");
    // The same command finds a track by name, by the word @ultima for the last one, or by id, as
    // the next calls show.
    ASSERT_TRUE(run("track.select " + app.project.tracks[1].name));
    EXPECT_EQ(app.selectedTrackId, app.project.tracks[1].id);
    EXPECT_EQ(result, "Pista seleccionada: " + app.project.tracks[1].name);
    ASSERT_TRUE(run("track.select @ultima"));
    EXPECT_EQ(app.selectedTrackId, app.project.tracks[2].id);
    ASSERT_TRUE(run("track.select " + app.project.tracks[0].id));
    EXPECT_EQ(app.selectedTrackId, app.project.tracks[0].id);
    expectRefused("track.select Nadie", "No hay ninguna pista 'Nadie'");
    ASSERT_TRUE(run("track.duplicate"));
    EXPECT_EQ(app.project.tracks.size(), 4u);
    ASSERT_TRUE(run("track.delete"));
    EXPECT_EQ(result, "Pista eliminada (Ctrl+Z la recupera)");
    EXPECT_EQ(app.project.tracks.size(), 3u);
    // Empties the list directly, so @ultima has no last track to pick and must be refused like an
    // unknown name.
    app.project.tracks.clear();
    expectRefused("track.select @ultima", "No hay ninguna pista '@ultima'");
}

TEST_F(Cmd, SendToReverbCreatesThenReusesTheBus) {
    voice();
    ASSERT_TRUE(run("track.send_reverb"));
    ASSERT_EQ(app.project.buses.size(), 1u);
    const Bus& bus = app.project.buses[0];
    EXPECT_EQ(bus.name, "Reverb");
    EXPECT_EQ(bus.color, 0x2EC4B6u);
    ASSERT_EQ(bus.inserts.size(), 1u);
    EXPECT_EQ(bus.inserts[0].type, FxKind::Reverb);
    EXPECT_EQ(bus.inserts[0].params[6], 100.0f);
    ASSERT_EQ(t0().sends.size(), 1u);
    // -14 dB is the level used when no argument is given.
    EXPECT_EQ(t0().sends[0].levelDb, -14.0f);
    EXPECT_FALSE(t0().sends[0].preFader);
    EXPECT_EQ(result, "Voz -> Reverb (-14.0 dB)");
    // With the bus and send already there, the command only changes the level: still one bus and
    // one send, now at -6 dB.
    ASSERT_TRUE(run("track.send_reverb -6"));
    EXPECT_EQ(app.project.buses.size(), 1u);
    ASSERT_EQ(t0().sends.size(), 1u);
    EXPECT_EQ(t0().sends[0].levelDb, -6.0f);
    expectRefused("track.send_reverb 7", "Nivel del envio entre -60 y +6 dB");

    // No room for a bus: nothing changes, no step.
    app.project.buses.clear();
    // Removes the bus and the send made above, so the command has nothing to reuse. The loop that
    // follows fills the project to kMaxBuses with buses that have no reverb.
    t0().sends.clear();
    while (app.project.buses.size() < kMaxBuses) app.project.addBus("");
    expectRefused("track.send_reverb", "No se pudo crear el envio (sin buses o envios libres)");
}

TEST_F(Cmd, SendToReverbWithEightSends) {
    voice();
    // Eight sends use up all that a track can hold, while there is still room for more buses.
    for (int i = 0; i < 8; ++i) {
        const std::string bus = app.project.addBus("");
        ASSERT_TRUE(app.project.setSend(t0().id, bus, -20.0f, false));
    }
    // No reverb bus yet and no free send: refused before a bus is made, nothing changes.
    expectRefused("track.send_reverb", "No se pudo crear el envio (sin buses o envios libres)");
    EXPECT_EQ(app.project.buses.size(), 8u);
    // With a reverb bus but the sends full, nothing changes either.
    createBus(app, 1);
    // Now there is a bus to reuse, so the full send list alone causes the refusal.
    expectRefused("track.send_reverb", "No se pudo crear el envio (sin buses o envios libres)");
}

TEST_F(Cmd, BusCreateAtThirtyTwoChangesNothing) {
    while (app.project.buses.size() < kMaxBuses) app.project.addBus("");
    expectRefused("bus.create reverb", "No caben mas buses");
    EXPECT_EQ(app.project.buses.size(), kMaxBuses);
}

TEST_F(Cmd, EffectCommands) {
    voice();
    ASSERT_TRUE(run("fx.add reverb"));
    ASSERT_EQ(t0().inserts.size(), 1u);
    EXPECT_EQ(t0().inserts[0].type, FxKind::Reverb);
    // Adding an effect also points the effect editor at it and asks for it to be shown and
    // focused.
    EXPECT_EQ(app.windows.fxEditor.effectId, t0().inserts[0].id);
    EXPECT_TRUE(app.windows.fxEditor.show && app.windows.fxEditor.focus);
    EXPECT_EQ(result, "Reverb anadido a Voz");
    const std::string unknown =
        "Efecto desconocido. Usa: eq, compressor, deesser, gate, reverb, delay, saturation, limiter o tune";
    // The kind must match exactly. "reverb " fails because the runner passes trailing blanks on to
    // the handler.
    for (const char* line : {"fx.add Reverb", "fx.add vst3", "fx.add", "fx.add reverb "})
        expectRefused(line, unknown);
    // Seven more after the reverb fill the chain to eight, so the gate would be the ninth.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(run("fx.add eq"));
    expectRefused("fx.add gate", "La cadena de la pista esta llena");
    EXPECT_EQ(t0().inserts.size(), 8u);

    // Five effects leave three free slots, one short of the four the vocal chain needs. It adds
    // all four or none, so the count stays at five.
    t0().inserts.resize(5);
    expectRefused("fx.vocal_chain", "No caben 4 efectos mas en la cadena");
    EXPECT_EQ(t0().inserts.size(), 5u);
    // Four effects leave exactly enough room.
    t0().inserts.resize(4);
    ASSERT_TRUE(run("fx.vocal_chain"));
    EXPECT_EQ(t0().inserts.size(), 8u);
    EXPECT_EQ(result, "Cadena de voz anadida a Voz");

    ASSERT_TRUE(run("fx.master_limiter"));
    ASSERT_EQ(app.project.masterInserts.size(), 1u);
    EXPECT_EQ(app.project.masterInserts[0].type, FxKind::Limiter);
    EXPECT_EQ(app.windows.fxEditor.effectId, app.project.masterInserts[0].id);

    struct Row {
        const char* arg;
        const char* name;
        size_t inserts;
    };
    // A bus without a given name is numbered by its place among all buses, so the second plain one
    // is "Bus 4" and not "Bus 2". An empty argument gives the same kind of bus as "vacio".
    const Row rows[] = {
        {"vacio", "Bus 1", 0}, {"reverb", "Reverb", 1}, {"delay", "Delay", 1}, {"", "Bus 4", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arg);
        ASSERT_TRUE(run(std::string("bus.create ") + r.arg));
        EXPECT_EQ(result, std::string("Bus creado: ") + r.name);
        EXPECT_EQ(app.project.buses.back().inserts.size(), r.inserts);
    }
    EXPECT_EQ(app.project.buses[2].color, 0xF28C38u);
    // Compared with its earlier value, so the test does not depend on the default setting.
    const bool metronome = app.settings.metronome;
    ASSERT_TRUE(run("record.metronome"));
    EXPECT_NE(app.settings.metronome, metronome);
}

TEST_F(Cmd, SeekReadsMinutesAndSeconds) {
    struct Row {
        const char* arg;
        int64_t frame;
        const char* shown;
    };
    // Seconds after the colon may pass 59: 1:75 is 60 + 75 = 135 s, shown as 2:15. Negative times
    // stop at 0. With nothing after the colon, "2:" is read as 2 seconds, not 2 minutes.
    const Row rows[] = {{"1:19", 79 * 48000, "Cursor en 1:19.000"},
                        {"79.5", 79 * 48000 + 24000, "Cursor en 1:19.500"},
                        {"1:75", 135 * 48000, "Cursor en 2:15.000"},
                        {"-5", 0, "Cursor en 0:00.000"},
                        {"2:", 2 * 48000, "Cursor en 0:02.000"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.arg);
        ASSERT_TRUE(run(std::string("transport.seek ") + r.arg)) << result;
        EXPECT_EQ(result, r.shown);
        EXPECT_EQ(app.playStart, r.frame);
    }
    // Unlike -5, these are refused instead of being limited. 1e30 seconds is a finite number, but
    // as a frame count it would not fit in 64 bits.
    for (const char* arg : {"abc", "nan", "1e30", "inf", "1:nan", "99999999999:0", "1:1e30", ""}) {
        SCOPED_TRACE(arg);
        EXPECT_FALSE(run(std::string("transport.seek ") + arg));
        EXPECT_EQ(result, "Formato: 1:19 o 79.5");
    }
}

// Integrated loudness by libebur128 of the same frames.
double referenceLufs(const AudioBuffer& b) {
    ebur128_state* st = ebur128_init(unsigned(b.channels.size()), b.sampleRate, EBUR128_MODE_I);
    std::vector<float> inter;
    // libebur128 takes interleaved samples, so the outer loop goes over frames and the inner one
    // over channels.
    for (int64_t i = 0; i < b.frames; ++i)
        for (const auto& ch : b.channels) inter.push_back(ch[size_t(i)]);
    // The length is in frames, not samples; inter holds frames times channels values.
    ebur128_add_frames_float(st, inter.data(), size_t(b.frames));
    double l = 0;
    ebur128_loudness_global(st, &l);
    ebur128_destroy(&st);
    return l;
}

TEST_F(Cmd, AnalyzeReportsTheClipsLoudness) {
    std::vector<float> wave(48000 * 3);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = float(std::sin(2.0 * std::numbers::pi * 997.0 * double(i) / 48000.0));
    // The same full-scale 997 Hz sine goes in both channels. One channel alone would read about -3
    // LUFS, and the second adds about 3 dB, which gives the 0 checked below.
    auto item = test::addMedia(app.media, "full", {wave, wave});
    Track* t = app.project.addTrack("Tono", TrackRole::Other);
    app.activeClipId = app.project.addMediaClip(t->id, *item, 0);
    ASSERT_TRUE(run("audio.analyze"));
    const double ref = referenceLufs(*item->buffer);
    // Checks the reference against the known level before it is used to judge the command.
    EXPECT_NEAR(ref, 0.0, 0.1);
    char expected[32];
    // One decimal with the separators around it, so the command's figure has to round to the same
    // tenth as the library's.
    std::snprintf(expected, sizeof expected, "| %.1f LUFS |", ref);
    EXPECT_NE(result.find(expected), std::string::npos) << result;
    EXPECT_EQ(result.rfind("Pico ", 0), 0u) << result;
    EXPECT_NE(result.find("posible saturacion"), std::string::npos) << result;

    // An offset past the decoded end: an empty range, still an answer.
    Clip* c = app.project.findClip(app.activeClipId);
    // Ten seconds into a three-second recording, so no samples are left to measure.
    c->offset = 10 * 48000;
    EXPECT_TRUE(run("audio.analyze"));
    EXPECT_EQ(result.rfind("Pico ", 0), 0u);
    // The audio still loading.
    item->buffer.reset();
    expectRefused("audio.analyze", "El audio del clip no esta cargado");
    // Now the media item itself is gone from the list, and the command answers as it does for
    // audio that is not loaded.
    app.media.clear();
    expectRefused("audio.analyze", "El audio del clip no esta cargado");
}

TEST_F(Cmd, UnbuiltFeaturesRefuse) {
    for (const char* line : {"record.toggle", "render.run"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(run(line));
        // Only requires that some reason is given; the wording is left open.
        EXPECT_FALSE(result.empty());
    }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The instrument, MIDI and recording commands run their features' operations.
TEST_F(Cmd, InstrumentAndRecordingCommandsRunTheirOperations) {
    ASSERT_TRUE(run("track.create_synth"));
    EXPECT_EQ(result, "Pista TAVRO Synth creada");
    ASSERT_TRUE(run("track.create_sampler"));
    EXPECT_EQ(result, "Pista Sampler creada");
    ASSERT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.project.tracks[0].name, "TAVRO Synth 1");
    // rfind with position 0 tests for a prefix, so whatever follows "Sampler" in the name is left
    // open.
    EXPECT_TRUE(app.project.tracks[1].name.rfind("Sampler", 0) == 0);
    // Arming an instrument track is refused with the recording's own reason.
    app.selectedTrackId = app.project.tracks[0].id;
    const size_t steps = app.history.undoStack.size();
    EXPECT_FALSE(run("record.arm"));
    EXPECT_FALSE(result.empty());
    // The refusal must come from the recording rules, not from the general "not available yet"
    // text.
    EXPECT_EQ(result.find("aun no esta disponible"), std::string::npos);
    EXPECT_EQ(app.history.undoStack.size(), steps);
    // An audio track arms.
    const std::string id = voice();
    EXPECT_TRUE(run("record.arm")) << result;
    // voice() also moved the selection from the synth to the new audio track, which is why the
    // same command now succeeds.
    EXPECT_EQ(app.armedTrackId(), id);
    // A revision of a project never saved is refused with the revisions' own reason.
    EXPECT_FALSE(run("project.create_snapshot primera"));
    EXPECT_EQ(result, "Guarda el proyecto antes de crear revisiones");
}

}  // namespace
}  // namespace tavro

#include "producer/producer_plan.h"

namespace tavro {
namespace {

// The parser's snapshot of the application: defaults without a project, else the tracks in
// order with roles guessed where the role is "other", the selection, tempo and master.
TEST(ProducerSnapshot, TakesTheOpenProjectAndGuessesOtherRoles) {
    // A plain TEST without the Cmd fixture, so it makes its own configuration, again before the
    // App. No commands are registered, because the snapshot function is called directly.
    FreshConfig config;
    App app{nullptr, "", ""};
    EXPECT_FALSE(snapshotProducerContext(app).projectOpen);
    app.projectOpen = true;
    // Keeps a copy of the id and not the returned pointer, since another track is added on the
    // next line.
    const std::string vozId = app.project.addTrack("Voz principal", TrackRole::LeadVocal)->id;
    Track* coros = app.project.addTrack("Coros", TrackRole::Other);
    coros->mute = true;
    coros->volumeDb = -4.0f;
    const std::string corosId = coros->id;
    app.selectedTrackId = corosId;
    app.project.bpm = 92.0;
    app.project.masterVolumeDb = -2.0f;
    const ProducerContext ctx = snapshotProducerContext(app);
    EXPECT_TRUE(ctx.projectOpen);
    EXPECT_EQ(ctx.selectedTrackId, corosId);
    EXPECT_DOUBLE_EQ(ctx.tempo, 92.0);
    EXPECT_FLOAT_EQ(ctx.masterVolumeDb, -2.0f);
    ASSERT_EQ(ctx.tracks.size(), 2u);
    EXPECT_EQ(ctx.tracks[0].id, vozId);
    // A role that was set explicitly is passed on as it is; only "other" leads to a guess from the
    // name.
    EXPECT_EQ(ctx.tracks[0].role, TrackRole::LeadVocal);
    EXPECT_EQ(ctx.tracks[1].role, TrackRole::Harmonies);  // guessed from "Coros"
    EXPECT_TRUE(ctx.tracks[1].mute);
    EXPECT_FLOAT_EQ(ctx.tracks[1].volumeDb, -4.0f);
    EXPECT_EQ(app.project.tracks[1].role, TrackRole::Other);  // the project's own role unchanged
}

}  // namespace
}  // namespace tavro
