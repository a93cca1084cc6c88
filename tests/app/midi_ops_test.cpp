// Instrument tracks, MIDI clips, live notes and MIDI import and export on an App built
// without a window or a sound device. Dialogs: with no display nothing native can be shown;
// a stand-in "zenity" on PATH plays the user who cancels or picks a file. mido (Debian's
// python3-mido for /usr/bin/python3) writes the type-0 file of the channel test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "foundation/files.h"
#include "midi/midi_file.h"
#include "midi/midi_project.h"
#include "model/model_ops.h"
#include "support/fake_dialog.h"
#include "support/far_midi.h"
#include "support/mido.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

using test::FakeDialog;

// Keeps each test's files and settings in its own temporary folder. The config and the missing
// display are set up before the App is built, because members are constructed in declaration
// order.
struct MidiAppFixture : ::testing::Test {
    FreshConfig config;
    test::NoDisplay noDisplay;
    App app{nullptr, "", ""};
    fs::path dir = test::makeTempDir("midiapp");

    void SetUp() override {
        // Without an open project importMidiDialog returns without asking for anything.
        app.projectOpen = true;
        app.settings.projectsDir = (dir / "Proyectos").string();
    }
    // Returns an empty text when there is no toast, since back() on an empty vector is undefined;
    // a missing toast then shows as a failed comparison.
    std::string lastToast() const { return app.toasts.empty() ? std::string() : app.toasts.back().text; }
    uint32_t lastColour() const { return app.toasts.empty() ? 0u : app.toasts.back().colour; }

    // Writes the file into the test's folder and returns its path. The check is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    std::string writeFile(const std::string& name, const MidiFile& f) {
        const std::string path = (dir / name).string();
        std::string error;
        EXPECT_TRUE(writeMidiFile(path, f, error)) << error;
        return path;
    }
};

// The length test must come first: with a tail longer than the text the unsigned subtraction would
// wrap and compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// --- Instrument tracks and MIDI clips.

TEST_F(MidiAppFixture, InstrumentTracksAreNamedByKindAndTrackCount) {
    const std::string synth = app.createInstrumentTrack(0);
    const Track* t = app.project.findTrack(synth);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "TAVRO Synth 1");
    EXPECT_EQ(t->kind, TrackKind::Instrument);
    EXPECT_EQ(t->color, 0x34D399u);
    EXPECT_EQ(app.selectedTrackId, synth);
    EXPECT_EQ(app.history.undoLabel(), "Crear pista de instrumento");
    EXPECT_TRUE(app.toasts.empty()) << "only the sampler explains itself";

    // The number in a name counts tracks of whatever kind: the synth, these two and the new
    // sampler make \"Sampler 4\", though it is the first sampler.
    app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.project.addTrack("Coro", TrackRole::Harmonies);
    // A leftover active clip shows that creating a track clears it.
    app.activeClipId = "x";
    const std::string sampler = app.createInstrumentTrack(1);
    EXPECT_EQ(app.project.findTrack(sampler)->name, "Sampler 4");
    EXPECT_EQ(app.project.findTrack(sampler)->instrument.type, InstrumentKind::Sampler);
    EXPECT_EQ(app.project.findTrack(sampler)->color, 0xF2A93Bu);
    EXPECT_TRUE(app.activeClipId.empty());
    EXPECT_EQ(lastToast(),
              "Sampler creado: arrastra un audio sobre su pista o usa \"Cargar muestra\" en el Inspector");
    EXPECT_EQ(lastColour(), 0x34D7EFu);
    // The two instrument tracks give one step each; the two added straight to the project give
    // none.
    EXPECT_EQ(app.history.undoStack.size(), 2u);
    EXPECT_TRUE(app.dirty);
}

TEST_F(MidiAppFixture, NewMidiClipFillsTheBarHoldingTheFrame) {
    struct Case {
        const char* name;
        double bpm;
        int64_t frame;
        int64_t start, length;
    };
    // At 48 kHz and 120 bpm a 4/4 bar is 4 * 24000 = 96000 frames, so frame 240000, at 2.5 bars,
    // goes back to 192000. At 90 bpm a bar is 128000 frames and 200000 goes back to 128000. A
    // negative frame lands in the first bar.
    const std::vector<Case> cases = {
        {"middle of bar 3", 120.0, 240000, 192000, 96000},
        {"on a bar line", 120.0, 96000, 96000, 96000},
        {"negative frame", 120.0, -5000, 0, 96000},
        {"tempo 0 counts as 120", 0.0, 240000, 192000, 96000},
        {"90 bpm", 90.0, 200000, 128000, 128000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each case keeps the selection and the undo label of one case out of the
        // next.
        App a{nullptr, "", ""};
        a.project.bpm = c.bpm;
        const std::string track = a.createInstrumentTrack(0);
        const std::string id = a.newMidiClip(track, c.frame);
        ASSERT_FALSE(id.empty());
        const Clip* clip = a.project.findClip(id);
        EXPECT_EQ(clip->start, c.start);
        EXPECT_EQ(clip->length, c.length);
        EXPECT_TRUE(clip->midi);
        EXPECT_TRUE(clip->notes.empty());
        EXPECT_EQ(clip->name, "MIDI");
        EXPECT_EQ(a.activeClipId, id);
        EXPECT_EQ(a.selectedClipIds, std::vector<std::string>{id});
        EXPECT_EQ(a.selectedTrackId, track);
        EXPECT_EQ(a.history.undoLabel(), "Nuevo clip MIDI");
    }

    // Both an audio track and an unknown id are refused with an empty id, which callers can test
    // for.
    const std::string audio = test::addVoiceTrack(app);
    EXPECT_EQ(app.newMidiClip(audio, 0), "");
    EXPECT_EQ(app.newMidiClip("no-existe", 0), "");
    EXPECT_TRUE(app.history.undoStack.empty()) << "a refused clip adds no undo step";
}

// --- Live notes.

TEST_F(MidiAppFixture, LiveNotesAreClampedQueuedAndSoundInAnOfflineRender) {
    const std::string synth = app.createInstrumentTrack(0);
    const std::string audio = test::addVoiceTrack(app);
    app.instrumentInstances.clear();  // the first live note rebuilds the graph itself

    ASSERT_TRUE(app.liveNoteOn(synth, 200, 0.0f));
    InstrumentProcessor* inst = findInstrumentInstance(app.instrumentInstances, synth);
    ASSERT_NE(inst, nullptr);
    // The two indices count events written and read, so their difference is the number still
    // waiting.
    ASSERT_EQ(inst->writeIndex.load() - inst->readIndex.load(), 1u);
    // An event packs into one word: the top bit marks a note on, the pitch sits above the low byte
    // and the velocity fills the low byte. Pitch 200 is clamped to 127, and velocity 0.0 is raised
    // to 1 because MIDI reads a note on with velocity 0 as a note off.
    EXPECT_EQ(inst->events[0].load(), 0x80000000u | (127u << 8) | 1u) << "on, pitch 127, MIDI velocity 1";
    ASSERT_TRUE(app.liveNoteOff(synth, -4));
    EXPECT_EQ(inst->events[1].load(), (0u << 8) | 1u) << "off, pitch 0";
    EXPECT_FALSE(app.liveNoteOn(audio, 60, 1.0f));
    EXPECT_FALSE(app.liveNoteOff("no-existe", 60));

    // A fresh note sounds from the instrument's next render, with the transport stopped.
    inst->readIndex.store(inst->writeIndex.load());
    ASSERT_TRUE(app.liveNoteOn(synth, 69, 0.8f));
    const int frames = 4800;
    // The buffers start silent, so whatever energy is measured below came from the render.
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    inst->render(nullptr, 0, 0, frames, false, app.project.findTrack(synth)->instrument.params, SampleView{},
                 left.data(), right.data());
    double energy = 0.0;
    for (int i = 0; i < frames; ++i) energy += double(left[i]) * left[i] + double(right[i]) * right[i];
    EXPECT_GT(energy, 1.0) << "the live note sounds";

    // A full queue refuses the note.
    App b{nullptr, "", ""};
    const std::string t = b.createInstrumentTrack(0);
    int accepted = 0;
    while (b.liveNoteOn(t, 60, 0.5f) && accepted < 1000) ++accepted;
    // Nothing renders here, so the queue never drains, and it takes exactly its size in notes with
    // no slot kept free. The limit of 1000 in the loop ends the test if the queue never refuses; a
    // refused note is not counted.
    EXPECT_EQ(accepted, InstrumentProcessor::kEventRingSize);
}

// --- The sampler's sample.

TEST_F(MidiAppFixture, SamplerSampleWithoutADialogOpensThePathPrompt) {
    const std::string sampler = app.createInstrumentTrack(1);
    // Taken after the track is created, which adds a step of its own; opening the prompt must add
    // no other.
    const size_t steps = app.history.undoStack.size();
    app.loadSamplerSample(sampler);
    EXPECT_TRUE(app.windows.pathPrompt.open);
    EXPECT_EQ(app.windows.pathPrompt.title, "Muestra del Sampler: escribe la ruta completa del audio");
    // The typed path goes to this callback; without one the answer would lead nowhere.
    EXPECT_TRUE(bool(app.windows.pathPrompt.callback));
    EXPECT_EQ(app.history.undoStack.size(), steps);
}

// The prompt's field holds what was typed for the last question; a prompt that asks for a new
// path starts empty, so the path the user types is not glued to the previous one.
TEST_F(MidiAppFixture, APromptAskingForANewPathStartsEmpty) {
    const std::string sampler = app.createInstrumentTrack(1);
    struct Case {
        const char* what;
        std::function<void()> open;
    };
    // The lambdas refer to the fixture's App and to the local sampler id, and are run before
    // either goes away.
    const Case cases[] = {
        {"the sampler's sample", [&] { app.loadSamplerSample(sampler); }},
        {"a MIDI file", [&] { app.importMidiDialog(); }},
        {"an audio file", [&] { app.requestImportDialog(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Plays the part of text left over from an earlier question.
        std::snprintf(app.windows.pathPrompt.input, sizeof app.windows.pathPrompt.input,
                      "/home/productora/kick.wav");
        // Closing the prompt first makes the check below prove that this call opened it, and not
        // the case before.
        app.windows.pathPrompt.open = false;
        c.open();
        ASSERT_TRUE(app.windows.pathPrompt.open);
        EXPECT_STREQ(app.windows.pathPrompt.input, "");
    }
}

TEST_F(MidiAppFixture, ACancelledSampleDialogChangesNothing) {
    const std::string sampler = app.createInstrumentTrack(1);
    // A whole copy, so the comparison at the end covers the project and not just the sampler's
    // track.
    const Project before = app.project;
    const size_t steps = app.history.undoStack.size();
    FakeDialog cancel("exit 1");
    app.loadSamplerSample(sampler);
    // A cancelled dialog counts as an answer: the path prompt is the fallback for having no
    // dialog, not for a refusal.
    EXPECT_FALSE(app.windows.pathPrompt.open);
    EXPECT_EQ(app.history.undoStack.size(), steps);
    EXPECT_EQ(app.project, before);
}

// --- Import.

MidiFile hundredInThreeFour() {
    MidiFile f;
    f.ticksPerQuarter = 480;
    f.timeSigNum = 3;
    f.timeSigDen = 4;
    f.tempos = {{0, 100.0}};
    f.tracks.push_back({"Piano", {{0, 480, 60, 100, 0}, {480, 480, 62, 90, 0}}});
    return f;
}

TEST_F(MidiAppFixture, AnEmptyProjectTakesTheFileTempoAndTimeSignature) {
    const std::string path = writeFile("piano.mid", hundredInThreeFour());
    // The writer stores 100 bpm as 600000 µs: 09 27 C0.
    std::string bytes, error;
    ASSERT_TRUE(readFile(path, bytes, error));
    // FF 51 03 opens a tempo event with three data bytes, and 0x0927C0 = 60,000,000 / 100. None of
    // the six bytes is zero, so the search through a plain C string covers the whole pattern.
    EXPECT_NE(bytes.find("\xFF\x51\x03\x09\x27\xC0"), std::string::npos);

    app.importMidi(path);
    // The project has no clips yet, which is the condition for taking over the file's tempo.
    EXPECT_EQ(app.project.bpm, 100.0);
    EXPECT_EQ(app.project.timeSigNum, 3);
    EXPECT_EQ(app.project.timeSigDen, 4);
    EXPECT_EQ(lastToast(), "MIDI importado: 2 notas en 1 pistas");
    EXPECT_EQ(lastColour(), 0x3DDA92u);
    ASSERT_EQ(app.project.tracks.size(), 1u);
    const Track& t = app.project.tracks[0];
    EXPECT_EQ(t.name, "Piano");
    EXPECT_EQ(app.selectedTrackId, t.id);
    ASSERT_EQ(t.clips.size(), 1u);
    EXPECT_EQ(app.activeClipId, t.clips[0].id);
    EXPECT_EQ(app.selectedClipIds, std::vector<std::string>{t.clips[0].id});
    EXPECT_EQ(t.clips[0].start, 0);
    // A beat is 48000 * 60 / 100 = 28800 frames. The notes end after two beats, at 57600, and the
    // clip is extended to the bar line at 3 * 28800.
    EXPECT_EQ(t.clips[0].length, 86400) << "one bar of 3/4 at 100 bpm";
    EXPECT_TRUE(app.dirty);

    // One undo removes the track and gives the old tempo and time signature back.
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Importar MIDI");
    app.undo();
    EXPECT_TRUE(app.project.tracks.empty());
    EXPECT_EQ(app.project.bpm, 120.0);
    EXPECT_EQ(app.project.timeSigNum, 4);
    EXPECT_EQ(app.project.timeSigDen, 4);
}

TEST_F(MidiAppFixture, AProjectWithClipsKeepsItsTempoAndInsertsAtThePlayheadsBar) {
    // The clip on this track is what makes the import keep the project's tempo and 4/4.
    test::addVoiceTrack(app);
    // Frame 100000 lies in the second bar, so the import goes to that bar's start at 96000, not to
    // the playhead itself.
    app.engine.published.playhead.store(100000);
    MidiFile f = hundredInThreeFour();
    f.tracks.push_back({"Tarde", {{2 * 1920 + 100, 240, 64, 80, 0}}});  // third bar at 4/4
    app.importMidi(writeFile("tema.mid", f));
    EXPECT_EQ(app.project.bpm, 120.0);
    EXPECT_EQ(app.project.timeSigNum, 4);
    EXPECT_TRUE(endsWith(lastToast(), " (al tempo del proyecto)")) << lastToast();
    EXPECT_EQ(lastToast(), "MIDI importado: 3 notas en 2 pistas (al tempo del proyecto)");
    // Index 0 is the voice track that was there before; the imported ones follow in file order.
    ASSERT_EQ(app.project.tracks.size(), 3u);
    const Clip& clip = app.project.tracks[1].clips.at(0);
    EXPECT_EQ(clip.start, 96000);
    const std::vector<PlaybackNote> notes = clip.playbackNotes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].start, 96000);
    // At 120 bpm and 480 ticks a quarter a tick is 24000 / 480 = 50 frames, so tick 480 falls
    // 24000 frames after the insertion.
    EXPECT_EQ(notes[1].start, 120000);
    const Clip& late = app.project.tracks[2].clips.at(0);
    // The clip starts at the bar of its first note instead of the insertion point, so two empty
    // bars are not part of it.
    EXPECT_EQ(late.start, 96000 + 2 * 96000) << "two bars after the insertion frame";
    // The offset makes up for the later start: 288000 - 192000 gives the insertion frame again,
    // and the note at tick 3940 sounds at 96000 + 197000 = 293000.
    EXPECT_EQ(late.offset, 2 * 96000);
    EXPECT_EQ(late.playbackNotes().at(0).start, 96000 + (2 * 1920 + 100) * 50);
}

TEST_F(MidiAppFixture, AOneTickNoteLastsAtLeastSixteenFrames) {
    struct Case {
        int32_t rate, tpq;
        int64_t frames;
    };
    // At 44.1 kHz a tick is 22050 / 1920, about 11.5 frames, and is raised to 16. At 48 kHz it is
    // 24000 / 960 = 25 frames and stays as it is.
    for (const Case& c : {Case{44100, 1920, 16}, Case{48000, 960, 25}}) {
        SCOPED_TRACE(std::to_string(c.rate));
        App a{nullptr, "", ""};
        // Must be set before the import, which turns ticks into frames at the project's rate.
        a.project.sampleRate = c.rate;
        MidiFile f;
        f.ticksPerQuarter = c.tpq;
        f.tempos = {{0, 120.0}};
        f.tracks.push_back({"n", {{0, 1, 60, 100, 0}}});
        a.importMidi(writeFile("tick" + std::to_string(c.rate) + ".mid", f));
        ASSERT_EQ(a.project.tracks.size(), 1u);
        EXPECT_EQ(a.project.tracks[0].clips.at(0).notes.at(0).length, c.frames);
    }
}

TEST_F(MidiAppFixture, FilesThatCannotBeImportedLeaveNoUndoStep) {
    const std::string junk = (dir / "roto.mid").string();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // file is read.
    std::ofstream(junk) << "MThd junk";
    std::string message;
    MidiFile ignored;
    // Takes the reason from the reader itself, so the expected toast follows its wording.
    ASSERT_FALSE(readMidiFile(junk, ignored, message));

    MidiFile empty;
    empty.tracks.push_back({"Nada", {}});
    // 1023 tracks of one channel and one of two: 1025 tracks to make.
    MidiFile many;
    for (int t = 0; t < 1024; ++t) many.tracks.push_back({"P", {{0, 480, 60, 100, 0}}});
    // Tracks are made per channel, so a second channel in the last track is enough to pass the
    // limit of 1024 by one.
    many.tracks.back().notes.push_back({480, 480, 62, 100, 1});
    struct Case {
        const char* name;
        std::string path;
        std::string toast;
        uint32_t colour;
    };
    const std::vector<Case> cases = {
        {"damaged", junk, "No se pudo importar el MIDI: " + message, 0xFF455D},
        {"missing", (dir / "no.mid").string(),
         "No se pudo importar el MIDI: No se pudo abrir el archivo MIDI", 0xFF455D},
        {"no notes", writeFile("vacio.mid", empty), "El archivo MIDI no tiene notas", 0xF5BB4B},
        {"more tracks than any song needs", writeFile("muchas.mid", many),
         "No se pudo importar el MIDI: el archivo daria 1025 pistas y se admiten como mucho 1024", 0xFF455D},
    };
    // The cases share one App on purpose: a track or an undo step left behind by one would fail it
    // or those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.importMidi(c.path);
        EXPECT_EQ(lastToast(), c.toast);
        EXPECT_EQ(lastColour(), c.colour);
        EXPECT_TRUE(app.history.undoStack.empty());
        EXPECT_TRUE(app.project.tracks.empty());
    }
}

TEST_F(MidiAppFixture, NotesFarOutOrVeryLongStayWithinTheTimelineAndTheToastSaysWhatWasCut) {
    // 48 kHz, 120 bpm: 50 frames a tick at 480 ticks a quarter, 24000 at one.
    const int64_t far = int64_t(1) << 33;
    struct Case {
        const char* name;
        std::string bytes;
        std::string toast;
        uint32_t colour;
        int64_t clipEnd;  // the frame after the clip's end
    };
    // The first clip end is worked out in 64 bits: 4294967781 ticks * 50 = 214748389050 frames,
    // rounded up to the bar line at 214748448000. In the last case the remaining note takes 24000
    // frames, so its clip fills just the first bar.
    const Case cases[] = {
        {"notes at ticks 0, 2^31 and 2^32 + 5 fit", test::farNotesMidi(), "MIDI importado: 3 notas en 1 pistas",
         0x3DDA92, (((int64_t(1) << 32) + 5 + 480) * 50 + 95999) / 96000 * 96000},  // whole bars
        {"a note 3 x 0x0FFFFFFF quarters long", test::longNoteMidi(),
         "MIDI importado: 1 notas en 1 pistas (pasaban del final de la linea de tiempo: 1 notas se acortaron)",
         0xF5BB4B, kMaxTimelineFrames},
        {"a note beyond the end", test::farMidiFile(1, {{0, 1, 60}, {far, 1, 62}}),
         "MIDI importado: 2 notas en 1 pistas (pasaban del final de la linea de tiempo: 1 notas no se importaron)",
         0xF5BB4B, 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App a{nullptr, "", ""};
        a.projectOpen = true;
        const fs::path file = dir / "lejos.mid";
        // Opening the stream truncates the file, so one name serves each case; binary mode keeps
        // the MIDI bytes unchanged.
        std::ofstream(file, std::ios::binary) << c.bytes;
        a.importMidi(file.string());
        ASSERT_FALSE(a.toasts.empty());
        EXPECT_EQ(a.toasts.back().text, c.toast);
        EXPECT_EQ(a.toasts.back().colour, c.colour);
        ASSERT_EQ(a.project.tracks.size(), 1u);
        const Clip& clip = a.project.tracks[0].clips.at(0);
        // A shortened note ends the clip exactly on the timeline's limit, without rounding up to a
        // bar beyond it.
        EXPECT_EQ(clip.start + clip.length, c.clipEnd);
        EXPECT_EQ(a.project.endFrame(), c.clipEnd);
        EXPECT_EQ(a.windows.pianoRoll.clipId, clip.id) << "shown in the piano roll";
        EXPECT_EQ(a.history.undoStack.size(), 1u);
    }
    // Nothing inside the timeline: no track, no undo step, the tempo as it was.
    app.project.bpm = 90.0;
    const fs::path file = dir / "fuera.mid";
    // Both notes start past the end, so nothing is left to import, unlike the case above where one
    // note remains.
    std::ofstream(file, std::ios::binary) << test::farMidiFile(1, {{far, 1, 60}, {far + 4, 1, 62}});
    app.importMidi(file.string());
    EXPECT_EQ(lastToast(),
              "El archivo MIDI no tiene notas dentro de la linea de tiempo (pasaban del final de la linea de "
              "tiempo: 2 notas no se importaron)");
    EXPECT_EQ(lastColour(), 0xF5BB4Bu);
    EXPECT_TRUE(app.project.tracks.empty());
    EXPECT_TRUE(app.history.undoStack.empty());
    // An empty project would normally take the file's tempo, so a kept 90 shows that the refusal
    // comes before any change.
    EXPECT_EQ(app.project.bpm, 90.0);
}

TEST_F(MidiAppFixture, AFileOfAsManyTracksAsAllowedImportsThemAll) {
    MidiFile f;
    // Exactly the limit, one channel a track: the bound is inclusive, and one more track is
    // refused as a whole.
    for (int t = 0; t < int(kMaxMidiImportTracks); ++t) f.tracks.push_back({"P", {{t * 10, 480, 60, 100, 0}}});
    app.importMidi(writeFile("mil.mid", f));
    EXPECT_EQ(app.project.tracks.size(), kMaxMidiImportTracks);
    EXPECT_EQ(lastToast(), "MIDI importado: 1024 notas en 1024 pistas");
    for (const Track& t : app.project.tracks) ASSERT_EQ(t.clips.size(), 1u);
}

TEST_F(MidiAppFixture, TwoTempoEventsAreMentioned) {
    MidiFile f = hundredInThreeFour();
    // Both events say 100 bpm, so the notice depends on the number of tempo events and not on a
    // change in value.
    f.tempos = {{0, 100.0}, {960, 100.0}};
    app.importMidi(writeFile("dos.mid", f));
    EXPECT_EQ(lastToast(),
              "MIDI importado: 2 notas en 1 pistas. El archivo cambia de tempo: se usa uno solo");
    EXPECT_EQ(app.project.bpm, 100.0) << "the first tempo";
}

TEST_F(MidiAppFixture, ATypeZeroFileFromMidoSplitsByChannel) {
    if (!test::haveMido()) GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    const std::string path = (dir / "ritmo.mid").string();
    // Times are deltas from the previous message: pitches 36 and 60 end at tick 240 and pitch 64
    // at 480. Pitch 60 is ended by a note on with velocity 0, which the import must treat as a
    // note off.
    const std::string script = R"(
import sys, mido
m = mido.MidiFile(type=0, ticks_per_beat=480)
t = mido.MidiTrack(); m.tracks.append(t)
for ch, note in ((9, 36), (0, 60), (1, 64)):
    t.append(mido.Message("note_on", note=note, velocity=100, channel=ch, time=0))
t.append(mido.Message("note_off", note=36, velocity=0, channel=9, time=240))
t.append(mido.Message("note_on", note=60, velocity=0, channel=0, time=0))
t.append(mido.Message("note_off", note=64, velocity=0, channel=1, time=240))
m.save(sys.argv[1])
)";
    std::string out;
    // With -c the path that follows the script arrives as sys.argv[1].
    ASSERT_EQ(test::runCommand({test::kMidoPython, "-c", script, path}, &out), 0) << out;
    app.importMidi(path);
    std::vector<std::string> names;
    for (const Track& t : app.project.tracks) names.push_back(t.name);
    // The unnamed track takes the file's name. Channels 0 and 1 are shown counted from 1, and
    // channel 9, MIDI's drum channel, comes last although its note is first in the file.
    EXPECT_EQ(names, (std::vector<std::string>{"ritmo (canal 1)", "ritmo (canal 2)", "ritmo (percusion)"}));
    EXPECT_EQ(lastToast(), "MIDI importado: 3 notas en 3 pistas");
}

TEST_F(MidiAppFixture, ImportDialogFallsBackToThePathPromptAndNeedsAProject) {
    app.projectOpen = false;
    app.importMidiDialog();
    EXPECT_FALSE(app.windows.pathPrompt.open);
    app.projectOpen = true;
    app.importMidiDialog();
    EXPECT_TRUE(app.windows.pathPrompt.open);
    EXPECT_EQ(app.windows.pathPrompt.title, "Importar MIDI: escribe la ruta completa del archivo .mid");
    ASSERT_TRUE(bool(app.windows.pathPrompt.callback));
    // Calling the callback directly stands for the user typing a path and confirming it.
    app.windows.pathPrompt.callback(writeFile("tecleado.mid", hundredInThreeFour()));
    EXPECT_EQ(app.project.tracks.size(), 1u);
}

// --- Export.

struct ExportFixture : MidiAppFixture {
    std::string synth, shown, muted;
    void SetUp() override {
        // The test framework calls just this override, so the base setup has to be called here;
        // otherwise no projects folder is set and exports would leave the test's folder.
        MidiAppFixture::SetUp();
        app.project.name = "Mi tema";
        synth = app.project.addInstrumentTrack("Lead", InstrumentKind::Synth)->id;
        shown = app.project.addMidiClip(synth, 96000, 96000, "Verso");
        // Note positions count from the clip's start, so this note lies at frame 96000 of the
        // project.
        app.project.findClip(shown)->addNote({0, 24000, 60, 100});
        app.project.findClip(shown)->addNote({24000, 24000, 62, 100});
        muted = app.project.addMidiClip(synth, 0, 96000, "Callado");
        app.project.findClip(muted)->addNote({0, 24000, 48, 100});
        app.project.findClip(muted)->muted = true;
    }
    // Reads an export with the program's own reader; after a failed read the checks on the result
    // fail in the caller.
    MidiFile readBack(const fs::path& path) {
        MidiFile f;
        std::string error;
        EXPECT_TRUE(readMidiFile(path.string(), f, error)) << error;
        return f;
    }
};

TEST_F(ExportFixture, WithoutADialogTheExportTakesTheFirstFreeNameInTheProjectsFolder) {
    const fs::path folder = dir / "Proyectos";
    app.exportMidi("", synth);
    const fs::path first = folder / "Lead.mid";
    ASSERT_TRUE(fs::exists(first)) << lastToast();
    EXPECT_EQ(lastToast(), "MIDI exportado (2 notas): " + first.string());
    EXPECT_EQ(lastColour(), 0x3DDA92u);
    const MidiFile track = readBack(first);
    // Track 0 carries tempo and time signature, so the notes begin at track 1.
    ASSERT_EQ(track.tracks.size(), 2u);
    EXPECT_EQ(track.tracks[1].notes.size(), 2u) << "the muted clip is left out";
    // The export uses 960 ticks a quarter, which is 25 frames a tick here: 96000 / 25 = 3840.
    EXPECT_EQ(track.tracks[1].notes[0].start, 3840) << "positions from the project's start";

    std::string before, error;
    // Kept to compare byte for byte after the second export under the same name.
    ASSERT_TRUE(readFile(first, before, error));
    app.exportMidi(muted, "");
    const fs::path second = folder / "Callado.mid";
    ASSERT_TRUE(fs::exists(second));
    EXPECT_EQ(readBack(second).tracks.at(1).notes.size(), 1u) << "a muted clip exported alone is kept";

    app.exportMidi("", synth);
    // The first file already has the plain name, so numbering starts at 2.
    const fs::path third = folder / "Lead (2).mid";
    EXPECT_EQ(lastToast(), "MIDI exportado (2 notas): " + third.string());
    ASSERT_TRUE(fs::exists(third));
    std::string after;
    ASSERT_TRUE(readFile(first, after, error));
    EXPECT_EQ(after, before) << "the earlier export is not written over";

    // A saved project exports into its own folder; the whole project is named after it.
    app.projectPath = (dir / "guardado" / "Mi tema.tavro").string();
    app.exportMidi("", "");
    EXPECT_TRUE(fs::exists(dir / "guardado" / "Mi tema.mid")) << lastToast();
}

// The whole project through the App, read by mido: the header, the conductor's 3/4 and
// 600000 µs, one named track per instrument track, and the notes' ticks from their frames.
TEST_F(ExportFixture, MidoReadsTheProjectExport) {
    if (!test::haveMido()) GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    app.project.bpm = 100.0;  // 28800 frames a beat
    app.project.timeSigNum = 3;
    app.project.timeSigDen = 4;
    const std::string bass = app.project.addInstrumentTrack("Bajo", InstrumentKind::Synth)->id;
    // The note lies at 14400 + 100 = 14500 frames, chosen with its length so that neither is a
    // whole number of 30-frame ticks.
    app.project.findClip(app.project.addMidiClip(bass, 14400, 86400, "Linea"))->addNote({100, 7000, 36, 90});
    app.exportMidi("", "");
    const fs::path path = dir / "Proyectos" / "Mi tema.mid";
    ASSERT_TRUE(fs::exists(path)) << lastToast();
    EXPECT_EQ(lastToast(), "MIDI exportado (3 notas): " + path.string());
    // The note messages as mido lists them.
    const std::vector<std::string> notes = {
        R"(elif msg.type == "note_on" and msg.velocity > 0: print(i, "on", tick, msg.note))",
        R"(elif msg.type in ("note_on", "note_off"): print(i, "off", tick, msg.note))"};
    std::string out;
    ASSERT_EQ(test::midoListing(path, notes, out), 0) << out;
    // A note's start and its length are each rounded to ticks, so its end is the start tick
    // plus the rounded length: 14500 frames give tick 483, 7000 frames 233 ticks.
    auto ticks = [](int64_t frames) { return std::llround(double(frames) * 960.0 / 28800.0); };
    // "<track> on <tick> <pitch>" then "<track> off <tick> <pitch>" for a note of the project.
    auto note = [&](int track, int64_t frame, int64_t length, int pitch) {
        const std::string t = std::to_string(track) + " ", p = " " + std::to_string(pitch) + "\n";
        return t + "on " + std::to_string(ticks(frame)) + p + t + "off " +
               std::to_string(ticks(frame) + ticks(length)) + p;
    };
    // The three tracks are the conductor, Lead and Bajo; the muted clip is absent. Pitch 60 runs
    // from tick 3200 to 4000, where pitch 62 begins, and its off has to be listed before that on.
    const std::string want = "type 1 tpb 960 tracks 3\n0 sig 3 4\n0 tempo 600000\n1 name Lead\n" +
                             note(1, 96000, 24000, 60) + note(1, 120000, 24000, 62) + "2 name Bajo\n" +
                             note(2, 14500, 7000, 36);
    // A fixed number checks the rounding apart from the helper that builds the expected text:
    // rounding the end frame itself, 21500 / 30, would give 717.
    EXPECT_NE(out.find("2 off 716 36"), std::string::npos) << "483 + 233, not round(21500 / 30)";
    EXPECT_EQ(out, want);
}

TEST_F(ExportFixture, NothingToExportIsSaid) {
    // The fixture's own project has notes to export, so this needs an App with audio alone.
    App a{nullptr, "", ""};
    const std::string audio = test::addVoiceTrack(a);
    const std::string audioClip = a.project.tracks[0].clips[0].id;
    // The pairs ask in turn for an audio clip, an audio track and the whole project.
    for (const auto& [clip, track] :
         std::vector<std::pair<std::string, std::string>>{{audioClip, ""}, {"", audio}, {"", ""}}) {
        a.toasts.clear();
        a.exportMidi(clip, track);
        ASSERT_EQ(a.toasts.size(), 1u);
        EXPECT_EQ(a.toasts.back().text, "No hay notas que exportar");
        EXPECT_EQ(a.toasts.back().colour, 0xF5BB4Bu);
    }
}

TEST_F(ExportFixture, TheDialogChoosesTheFileAndAFailedWriteLeavesTheOldOneWhole) {
    const fs::path target = dir / "elegido.mid";
    {
        FakeDialog cancel("exit 1");
        app.exportMidi("", "");
        EXPECT_TRUE(app.toasts.empty()) << "a cancelled dialog says nothing";
    }
    FakeDialog pick("echo '" + target.string() + "'");
    app.exportMidi(shown, "");
    ASSERT_TRUE(fs::exists(target)) << lastToast();
    // The clip sits at frame 96000 in the project, so a start of 0 shows that its position is left
    // out.
    EXPECT_EQ(readBack(target).tracks.at(1).notes.at(0).start, 0) << "a clip export starts at tick 0";
    std::string before, error;
    ASSERT_TRUE(readFile(target, before, error));

    // The temporary beside the file cannot be made: the old file stays as it was.
    fs::create_directories(dir / "elegido.mid.tmp" / "x");
    // A directory with something in it now holds the temporary's name, so it cannot be opened as a
    // file. The dialog picks the same target again, which makes this an attempt to replace it.
    app.exportMidi("", synth);
    EXPECT_EQ(lastToast(), "No se pudo crear el archivo MIDI");
    EXPECT_EQ(lastColour(), 0xFF455Du);
    std::string after;
    ASSERT_TRUE(readFile(target, after, error));
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tavro
