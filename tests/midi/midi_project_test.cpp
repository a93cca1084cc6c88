// Between MIDI files and projects: track names by channel, clip placement on the bar grid,
// note lengths in frames, what each export gathers, and mido (Debian's python3-mido for
// /usr/bin/python3) as the independent reader of a project export.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_project.h"
#include "model/model_ops.h"
#include "support/mido.h"
#include "support/test_support.h"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

// Channel comes before velocity here so that tests can leave velocity out; the returned braces put
// them back in MidiNote's order, velocity first. Channels count from 0, so 9 is the percussion
// channel.
MidiNote note(int64_t start, int64_t length, int pitch, int channel = 0, int velocity = 100) {
    return {start, length, pitch, velocity, channel};
}

// Only the ticks per quarter and the tracks are set. Tempo list and time signature stay as a new
// MidiFile has them.
MidiFile fileOf(std::vector<MidiTrack> tracks, int32_t tpq = 480) {
    MidiFile f;
    f.ticksPerQuarter = tpq;
    f.tracks = std::move(tracks);
    return f;
}

// Keeps the order of `ids`, so a comparison also checks the order in which tracks were created.
// Each id must belong to `p`, because the result of findTrack is used without a test.
std::vector<std::string> trackNames(const Project& p, const std::vector<std::string>& ids) {
    std::vector<std::string> names;
    for (const std::string& id : ids) names.push_back(p.findTrack(id)->name);
    return names;
}

// A source track gives one project track per channel it uses, in channel order and not in note
// order: 9, 1, 0 comes out as canal 1, canal 2, percusion. The number is added only when several
// channels share the source track, but channel 9 is marked as percussion even alone.
TEST(MidiImportIntoProject, NamesOneTrackPerSourceTrackAndChannel) {
    struct Case {
        const char* name;
        MidiFile file;
        std::string fallback;
        std::vector<std::string> want;
    };
    // One invalid byte makes the whole name Latin-1: D6 opens a two-byte UTF-8 sequence, "d"
    // cannot continue it, and so D6 turns into C3 96. Some literals are split because a hex escape
    // takes in every hex digit after it, and "\xd6d" would be read as a single escape.
    const std::vector<Case> cases = {
        {"channels 1, 2 and 10 of one track",
         fileOf({{"Beat", {note(0, 10, 60, 9), note(0, 10, 60, 1), note(5, 10, 61, 0)}}}),
         "cancion",
         {"Beat (canal 1)", "Beat (canal 2)", "Beat (percusion)"}},
        {"only channel 10", fileOf({{"Kit", {note(0, 10, 36, 9)}}}), "cancion", {"Kit (percusion)"}},
        {"only channel 3", fileOf({{"Pad", {note(0, 10, 60, 2)}}}), "cancion", {"Pad"}},
        {"no name: the file name", fileOf({{"", {note(0, 10, 60, 0)}}}), "cancion", {"cancion"}},
        {"no names at all", fileOf({{"", {note(0, 10, 60, 0)}}}), "", {"MIDI"}},
        // Names that are not UTF-8 (found by the fuzzer: the project file could not keep
        // them) are read as Latin-1.
        {"Latin-1 name", fileOf({{"Canci\xf3n", {note(0, 10, 60, 0)}}}), "x", {"Canci\xc3\xb3n"}},
        {"UTF-8 name kept", fileOf({{"Canci\xc3\xb3n", {note(0, 10, 60, 0)}}}), "x", {"Canci\xc3\xb3n"}},
        {"cut UTF-8 sequence",
         fileOf({{"Le\xd6"
                  "d",
                  {note(0, 10, 60, 0)}}}),
         "x",
         {"Le\xc3\x96"
          "d"}},
        {"tracks in file order, empty ones skipped",
         fileOf({{"A", {note(0, 10, 60, 4)}}, {"Vacia", {}}, {"B", {note(0, 10, 60, 0)}}}),
         "x",
         {"A", "B"}},
        {"a UTF-8 name as it is",
         fileOf({{"Bater\xC3\xAD"
                  "a",
                  {note(0, 10, 36, 0)}}}),
         "x",
         {"Bater\xC3\xAD"
          "a"}},
        {"a Latin-1 name in UTF-8",
         fileOf({{"Bater\xED"
                  "a \xA1"
                  "ya!",
                  {note(0, 10, 36, 0)}}}),
         "x",
         {"Bater\xC3\xAD"
          "a \xC2\xA1"
          "ya!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        const std::vector<std::string> ids = importMidiIntoProject(c.file, p, 0, c.fallback);
        EXPECT_EQ(trackNames(p, ids), c.want);
        for (const std::string& id : ids) {
            const Track* t = p.findTrack(id);
            EXPECT_EQ(t->kind, TrackKind::Instrument);
            EXPECT_EQ(t->instrument.type, InstrumentKind::Synth);
            EXPECT_EQ(t->color, 0x34D399u);
            // The fatal check comes before clips[0] is used, so a track without a clip ends the
            // test here instead of reading past the vector.
            ASSERT_EQ(t->clips.size(), 1u);
            EXPECT_TRUE(t->clips[0].midi);
            EXPECT_EQ(t->clips[0].name, t->name);
        }
    }
}

TEST(MidiImportIntoProject, ClipsStartOnTheBarOfTheirFirstNoteAndNotesSoundWhereTheFilePutsThem) {
    // 48 kHz, 120 bpm, 4/4: 24000 frames a beat, 96000 a bar; 480 ticks a beat.
    Project p;
    // One tick is 24000 / 480 = 50 frames and one bar is 4 x 480 = 1920 ticks. The second track's
    // first note therefore starts 240 ticks into the third bar.
    const MidiFile f = fileOf({{"Lead", {note(0, 480, 60), note(480, 480, 62)}},
                               {"Tarde", {note(2 * 1920 + 240, 960, 64), note(3 * 1920 + 1800, 480, 65)}}});
    const std::vector<std::string> ids = importMidiIntoProject(f, p, 96000, "x");
    ASSERT_EQ(ids.size(), 2u);
    const Clip& first = p.findTrack(ids[0])->clips[0];
    EXPECT_EQ(first.start, 96000);
    EXPECT_EQ(first.offset, 0);
    // The last note ends at tick 960, frame 48000, which is half a bar; the clip is rounded up to
    // the whole bar.
    EXPECT_EQ(first.length, 96000);
    const std::vector<PlaybackNote> sounding = first.playbackNotes();
    ASSERT_EQ(sounding.size(), 2u);
    EXPECT_EQ(sounding[0].start, 96000);
    EXPECT_EQ(sounding[1].start, 120000);

    // The first note is in the third bar: the clip begins two bars after the insertion frame
    // with an offset of two bars, and its last note runs into a third bar of the clip.
    const Clip& late = p.findTrack(ids[1])->clips[0];
    // The first note lies at (3840 + 240) x 50 = 204000 frames from the insertion point, and the
    // bar it falls in begins at 192000. Start and offset move by the same amount, so start -
    // offset remains the insertion frame.
    EXPECT_EQ(late.offset, 192000);
    EXPECT_EQ(late.start, 96000 + 192000);
    // The last note ends at tick 8040, frame 402000, which is 210000 past the beginning of the
    // clip. That is a little over two bars of 96000, so three are needed.
    EXPECT_EQ(late.length, 3 * 96000) << "whole bars up to the end of the last note";
    const std::vector<PlaybackNote> lateNotes = late.playbackNotes();
    ASSERT_EQ(lateNotes.size(), 2u);
    // Note starts are counted from start - offset, so moving the clip to its bar does not shift
    // the sound: 96000 + 4080 x 50 = 300000.
    EXPECT_EQ(lateNotes[0].start, 96000 + (2 * 1920 + 240) * 50);
    EXPECT_EQ(lateNotes[1].end, 96000 + (3 * 1920 + 1800 + 480) * 50);

    // A negative insertion frame counts as 0.
    Project q;
    const std::vector<std::string> atZero = importMidiIntoProject(f, q, -5000, "x");
    EXPECT_EQ(q.findTrack(atZero[0])->clips[0].start, 0);
}

TEST(MidiImportIntoProject, ShortNotesBecomeAtLeastSixteenFrames) {
    struct Case {
        int32_t rate, tpq;
        int64_t frames;  // one tick's note
    };
    // At the project's 120 bpm one tick is 22050 / 1920, about 11.5 frames, in the first row and
    // is raised to 16. The other two give 24000 / 960 = 25 and 24000 / 48 = 500 and stay as they
    // are.
    for (const Case& c : {Case{44100, 1920, 16}, Case{48000, 960, 25}, Case{48000, 48, 500}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.tpq) + " ticks");
        Project p;
        p.sampleRate = c.rate;
        const MidiFile f = fileOf({{"n", {note(0, 1, 60)}}}, c.tpq);
        const std::vector<std::string> ids = importMidiIntoProject(f, p, 0, "");
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(p.findTrack(ids[0])->clips[0].notes.size(), 1u);
        EXPECT_EQ(p.findTrack(ids[0])->clips[0].notes[0].length, c.frames);
    }
}

TEST(MidiImportIntoProject, NothingPassesTheTimelinesEnd) {
    // 48 kHz, 120 bpm: at one tick a quarter a tick is 24000 frames.
    constexpr int64_t kEnd = kMaxTimelineFrames;
    const int64_t endTick = kEnd / 24000;  // the tick holding the timeline's end
    // `shortened` counts notes that were kept with a new end and `dropped` those left out, so a
    // note is never in both. `tracks` is how many project tracks must appear.
    struct Case {
        const char* name;
        int64_t insertion;
        std::vector<MidiNote> notes;
        size_t dropped, shortened, tracks;
    };
    // In the row that starts at kEnd - 40000 the notes begin 0, 24000 and 48000 frames later: the
    // first fits, the second keeps 16000 of its 24000 frames, and the third begins past the end.
    // In the row with a note at tick 2^60, that position times 24000 frames is more than int64_t
    // can hold.
    const Case cases[] = {
        {"near notes are kept whole", 0, {note(0, 1, 60), note(4, 2, 62)}, 0, 0, 1},
        {"a note 3 x 0x0FFFFFFF ticks long ends at the end", 0, {note(0, 3 * int64_t(0x0FFFFFFF), 60)}, 0, 1, 1},
        {"a note past the end is left out, its neighbour stays", 0,
         {note(0, 1, 60), note(int64_t(1) << 33, 1, 62), note(int64_t(1) << 60, 1 << 20, 64)}, 2, 0, 1},
        {"a note ending across the end is shortened", 0, {note(endTick - 1, 4, 60)}, 0, 1, 1},
        {"the insertion frame counts", kEnd - 40000, {note(0, 1, 60), note(1, 1, 62), note(2, 1, 64)}, 1, 1, 1},
        {"a channel without a note inside makes no track", 0,
         {note(0, 1, 60, 0), note(int64_t(1) << 40, 1, 62, 1)}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        MidiImportCuts cuts;
        // With one tick per quarter, small tick numbers already reach the end of the timeline, and
        // a tick is exactly 24000 frames.
        const MidiFile f = fileOf({{"n", c.notes}}, 1);
        const std::vector<std::string> ids = importMidiIntoProject(f, p, c.insertion, "", &cuts);
        EXPECT_EQ(cuts.dropped, c.dropped);
        EXPECT_EQ(cuts.shortened, c.shortened);
        ASSERT_EQ(ids.size(), c.tracks);
        size_t kept = 0;
        for (const std::string& id : ids) {
            const Clip& clip = p.findTrack(id)->clips.at(0);
            EXPECT_LE(clip.start + clip.length, kEnd);
            // The frame the notes are counted from. It has to equal the insertion frame even when
            // the clip itself begins some bars later.
            const int64_t origin = clip.start - clip.offset;
            EXPECT_EQ(origin, c.insertion);
            for (const ClipNote& n : clip.notes) {
                // The 16-frame minimum also holds for a note whose end was cut.
                EXPECT_GE(n.length, 16);
                EXPECT_LE(origin + n.start + n.length, kEnd);
                EXPECT_LE(origin + n.start + n.length, clip.start + clip.length) << "inside its clip";
            }
            kept += clip.notes.size();
        }
        // Every note of the file is either in a clip or counted as dropped; none may vanish
        // without being counted.
        EXPECT_EQ(kept + c.dropped, c.notes.size());
    }
    // The text the import's toast adds.
    EXPECT_EQ(midiImportCutsText({}), "");
    // The fields are dropped, then shortened. A count of zero leaves its half of the sentence out,
    // and the text opens with a space because it is added to the end of another message.
    EXPECT_EQ(midiImportCutsText({2, 0}),
              " (pasaban del final de la linea de tiempo: 2 notas no se importaron)");
    EXPECT_EQ(midiImportCutsText({0, 1}), " (pasaban del final de la linea de tiempo: 1 notas se acortaron)");
    EXPECT_EQ(midiImportCutsText({3, 1}),
              " (pasaban del final de la linea de tiempo: 3 notas no se importaron y 1 notas se acortaron)");
}

TEST(MidiFrames, AddTrackFromFramesRoundsClampsDropsAndSorts) {
    MidiFile f;
    // 24000 frames a beat at 960 ticks: 25 frames a tick.
    f.addTrackFromFrames(
        "T", {{5000, 5010, 64, 90}, {1000, 1000 + 24000, 60, 100}, {900, 2000, 50, 70}, {1012, 1037, 61, 80}},
        1000, 960.0 / 24000.0);
    // The notes are given as start, end, pitch and velocity in frames, followed by the origin 1000
    // and the ticks per frame, 0.04. The note from 900 to 2000 goes because it starts before the
    // origin, although most of it sounds after it.
    ASSERT_EQ(f.tracks.size(), 1u);
    const MidiTrack& t = f.tracks[0];
    EXPECT_EQ(t.name, "T");
    ASSERT_EQ(t.notes.size(), 3u) << "the note before the origin is dropped";
    EXPECT_EQ(t.notes[0].start, 0);
    EXPECT_EQ(t.notes[0].length, 960);
    EXPECT_EQ(t.notes[1].start, 0) << "12 frames round to tick 0; equal starts keep their order";
    EXPECT_EQ(t.notes[1].pitch, 61);
    // The end is measured from the origin too: 1037 - 1000 = 37 frames, or 1.48 ticks, rounds to
    // 1, and 1 - 0 gives the length.
    EXPECT_EQ(t.notes[1].length, 1);
    // (5000 - 1000) x 0.04 = 160. This note was given first and comes last, since the list is
    // sorted by start.
    EXPECT_EQ(t.notes[2].start, 160);
    EXPECT_EQ(t.notes[2].length, 1) << "10 frames are less than a tick, kept as one";
    for (const MidiNote& n : t.notes) EXPECT_EQ(n.channel, 0);
}

// A project with a synth track holding two clips (one muted) and an audio track.
struct ExportProject {
    Project p;
    // Ids are kept instead of pointers, and each later change looks the clip up again, so nothing
    // here depends on tracks and clips keeping their place in memory while more are added.
    std::string synth, lateClip, mutedClip, audio, second;
    ExportProject() {
        p.sampleRate = 48000;
        p.bpm = 100.0;  // 28800 frames a beat
        p.timeSigNum = 3;
        p.timeSigDen = 4;
        p.name = "Tema";
        synth = p.addInstrumentTrack("Lead", InstrumentKind::Synth)->id;
        // 86400 frames are three beats of 28800, one 3/4 bar, so this clip fills the second bar.
        // Its notes are given from the start of the clip: the first sounds at frame 86400 + 100.
        lateClip = p.addMidiClip(synth, 86400, 86400, "Estribillo");
        p.findClip(lateClip)->addNote({100, 28800, 60, 100});
        p.findClip(lateClip)->addNote({12345, 7000, 64, 90});
        // This clip comes earlier on the timeline and has a note of its own, pitch 40, so an
        // export that forgot to skip muted clips would show an extra note.
        mutedClip = p.addMidiClip(synth, 0, 86400, "Muda");
        p.findClip(mutedClip)->muted = true;
        p.findClip(mutedClip)->addNote({0, 1000, 40, 50});
        second = p.addInstrumentTrack("Bajo", InstrumentKind::Sampler)->id;
        const std::string bass = p.addMidiClip(second, 28800, 86400, "Linea");
        p.findClip(bass)->addNote({0, 14400, 36, 110});
        // 86000 + 1000 goes 600 frames past the clip's 86400, so only 400 frames of this note
        // sound.
        p.findClip(bass)->addNote({86000, 1000, 38, 100}) /* cut at the clip's end */;
        audio = p.addTrack("Voz", TrackRole::LeadVocal)->id;
    }
};

TEST(MidiExportGather, ClipTrackAndProjectExports) {
    ExportProject e;
    const MidiFile clip = midiFileFromClip(e.p, e.lateClip);
    EXPECT_EQ(clip.format, 1);
    EXPECT_EQ(clip.ticksPerQuarter, 960);
    EXPECT_EQ(clip.timeSigNum, 3);
    EXPECT_EQ(clip.timeSigDen, 4);
    ASSERT_EQ(clip.tempos.size(), 1u);
    EXPECT_EQ(clip.tempos[0].bpm, 100.0);
    ASSERT_EQ(clip.tracks.size(), 1u);
    EXPECT_EQ(clip.tracks[0].name, "Estribillo");
    ASSERT_EQ(clip.tracks[0].notes.size(), 2u);
    // At 960 ticks a beat one tick is 28800 / 960 = 30 frames. The position of the clip on the
    // timeline plays no part: 100 / 30 gives 3.
    EXPECT_EQ(clip.tracks[0].notes[0].start, 3) << "tick 0 is the clip's start: round(100 / 30)";
    EXPECT_EQ(clip.tracks[0].notes[1].start, 412) << "round(12345 / 30) = round(411.5)";

    const MidiFile muted = midiFileFromClip(e.p, e.mutedClip);
    ASSERT_EQ(muted.tracks.size(), 1u);
    EXPECT_EQ(muted.tracks[0].notes.size(), 1u) << "a muted clip exported alone keeps its notes";

    const MidiFile track = midiFileFromTracks(e.p, {e.synth});
    ASSERT_EQ(track.tracks.size(), 1u);
    EXPECT_EQ(track.tracks[0].name, "Lead");
    ASSERT_EQ(track.tracks[0].notes.size(), 2u) << "the muted clip is skipped";
    // The same note as in the clip export, now counted from the project's start: (86400 + 100) /
    // 30 = 2883.3.
    EXPECT_EQ(track.tracks[0].notes[0].start, 2883) << "the project's start is tick 0";

    // An empty list of ids means the whole project, and a track that is not an instrument adds no
    // empty track to the file.
    const MidiFile all = midiFileFromTracks(e.p, {});
    ASSERT_EQ(all.tracks.size(), 2u) << "the audio track gives nothing";
    EXPECT_EQ(all.tracks[1].name, "Bajo");
    ASSERT_EQ(all.tracks[1].notes.size(), 2u);
    // 400 frames are 13.3 ticks, so the length is 13. The full 1000 frames would have given 33.
    EXPECT_EQ(all.tracks[1].notes[1].length, std::llround(400 * 960.0 / 28800)) << "cut at the clip's end";

    // An unknown clip id, or an audio track asked for by its own id, gives a file without tracks
    // and not an error.
    EXPECT_TRUE(midiFileFromClip(e.p, "nada").tracks.empty());
    const MidiFile audioOnly = midiFileFromTracks(e.p, {e.audio});
    EXPECT_TRUE(audioOnly.tracks.empty());
}

TEST(MidiExportGather, EachExportReadsBackTheSameThroughOurReader) {
    ExportProject e;
    const fs::path dir = test::makeTempDir("midiexp");
    const std::vector<std::pair<const char*, MidiFile>> exports = {
        {"clip", midiFileFromClip(e.p, e.lateClip)},
        {"track", midiFileFromTracks(e.p, {e.second})},
        {"project", midiFileFromTracks(e.p, {})},
    };
    for (const auto& [name, file] : exports) {
        SCOPED_TRACE(name);
        const std::string path = (dir / (std::string(name) + ".mid")).string();
        std::string error;
        ASSERT_TRUE(writeMidiFile(path, file, error)) << error;
        MidiFile back;
        ASSERT_TRUE(readMidiFile(path, back, error)) << error;
        EXPECT_EQ(back.ticksPerQuarter, 960);
        EXPECT_EQ(back.timeSigNum, 3);
        EXPECT_EQ(back.timeSigDen, 4);
        ASSERT_EQ(back.tempos.size(), 1u);
        // Tempo passes through whole microseconds per beat. 100 bpm is exactly 600,000, so it
        // survives the trip; a tempo that does not divide evenly would come back slightly changed
        // and need a wider tolerance.
        EXPECT_NEAR(back.tempos[0].bpm, 100.0, 1e-9);
        // The conductor track comes back as a track of its own without notes.
        ASSERT_EQ(back.tracks.size(), file.tracks.size() + 1);
        EXPECT_TRUE(back.tracks[0].notes.empty());
        for (size_t i = 0; i < file.tracks.size(); ++i) {
            // The shift by one skips the conductor, which the reader hands back as track 0.
            EXPECT_EQ(back.tracks[i + 1].name, file.tracks[i].name);
            ASSERT_EQ(back.tracks[i + 1].notes.size(), file.tracks[i].notes.size());
            for (size_t k = 0; k < file.tracks[i].notes.size(); ++k) {
                const MidiNote& a = file.tracks[i].notes[k];
                const MidiNote& b = back.tracks[i + 1].notes[k];
                // Lengths can be compared as well because no track here has two notes overlapping
                // on one key, so every off has just one note it can close.
                EXPECT_EQ(std::tie(a.start, a.length, a.pitch, a.velocity, a.channel),
                          std::tie(b.start, b.length, b.pitch, b.velocity, b.channel));
            }
        }
    }
    fs::remove_all(dir);
}

using test::haveMido;

// mido reads a project export: type 1 at 960 ticks, the conductor plus one track per
// instrument track, 3/4, 600000 µs a beat, the names, and every note on and off at
// round(frame x 960 / frames per beat).
TEST(MidiExportGather, MidoReadsAProjectExport) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    ExportProject e;
    const fs::path dir = test::makeTempDir("midimido");
    const fs::path path = dir / "tema.mid";
    std::string error;
    ASSERT_TRUE(writeMidiFile(path.string(), midiFileFromTracks(e.p, {}), error)) << error;
    // The note messages as mido lists them.
    const std::vector<std::string> notes = {
        R"(elif msg.type == "note_on" and msg.velocity > 0: )"
        R"(print(i, "on", tick, msg.note, msg.velocity))",
        R"(elif msg.type in ("note_on", "note_off"): print(i, "off", tick, msg.note))"};
    std::string out;
    // The first branch takes note-ons with a velocity above 0, so the second is left with the real
    // ends of notes, written either as note_off or as note_on with velocity 0.
    ASSERT_EQ(test::midoListing(path, notes, out), 0) << out;

    // The expected ticks straight from the frames of the project.
    const double fpb = 48000.0 * 60.0 / 100.0;
    // Worked out from the project's frames and not from midiFileFromTracks, so a rounding mistake
    // there cannot hide in the expected text. Frame 98745 gives 3291.5 and llround takes it up to
    // 3292.
    auto tick = [&](int64_t frame) { return std::to_string(std::llround(double(frame) * 960.0 / fpb)); };
    // Lines follow tick order, so the off of 64 (frame 105745, tick 3525) comes before the off of
    // 60 (frame 115300, tick 3843), although 60 began first. The muted clip's pitch 40 must not
    // appear, and the last off falls at the end of its clip.
    const std::string want =
        "type 1 tpb 960 tracks 3\n0 sig 3 4\n0 tempo 600000\n"
        "1 name Lead\n"
        "1 on " +
        tick(86400 + 100) +
        " 60 100\n"
        "1 on " +
        tick(86400 + 12345) +
        " 64 90\n"
        "1 off " +
        tick(86400 + 12345 + 7000) +
        " 64\n"
        "1 off " +
        tick(86400 + 100 + 28800) +
        " 60\n"
        "2 name Bajo\n"
        "2 on " +
        tick(28800) +
        " 36 110\n"
        "2 off " +
        tick(28800 + 14400) +
        " 36\n"
        "2 on " +
        tick(28800 + 86000) +
        " 38 100\n"
        "2 off " +
        tick(28800 + 86400) + " 38\n";
    EXPECT_EQ(out, want);
    fs::remove_all(dir);
}

}  // namespace
