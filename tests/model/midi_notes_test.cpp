// MIDI note operations of a clip.
#include <gtest/gtest.h>

#include "model/project.h"

namespace tavro {
namespace {

// Builds MIDI clips by hand and checks what adding, finding, moving, resizing, quantizing and
// deleting notes leaves in them. A note's start lies on the clip's own axis, where `offset` is the
// point that plays at timeline frame `start`, so timeline frame = start + note start - offset.
// Each test owns its clips and names notes by their index in `notes`, which keeps the order of
// adding. The edit calls report whether, or how many, notes changed.
Clip midiClip(int64_t start, int64_t offset, int64_t length) {
    Clip c;
    c.id = "m";
    c.midi = true;
    c.start = start;
    c.offset = offset;
    c.length = length;
    return c;
}

TEST(MidiNotes, AddNoteLimitsItsValues) {
    Clip c = midiClip(0, 0, 1000);
    // Fields are start, length, pitch and velocity. Start has a floor of 0 and length one of 16,
    // pitch stays in 0..127 and velocity in 1..127; the result is the new note's index.
    EXPECT_EQ(c.addNote({-5, 3, 200, 0}), 0);
    EXPECT_EQ(c.notes[0], (ClipNote{0, 16, 127, 1}));
    EXPECT_EQ(c.addNote({10, 100, -4, 300}), 1);
    EXPECT_EQ(c.notes[1], (ClipNote{10, 100, 0, 127}));
}

TEST(MidiNotes, HitTestAndRectangle) {
    Clip c = midiClip(0, 0, 1000);
    c.addNote({0, 100, 60, 100});
    c.addNote({50, 100, 60, 100});
    c.addNote({200, 100, 64, 100});
    EXPECT_EQ(c.noteAt(60, 60), 1);  // the later of two overlapping notes
    EXPECT_EQ(c.noteAt(10, 60), 0);
    EXPECT_EQ(c.noteAt(150, 60), -1);  // end is exclusive
    EXPECT_EQ(c.noteAt(250, 63), -1);
    // Corners may come in either order. Frames 100..300 miss note 0, which ends at 100, but
    // overlap note 1 at 50..150.
    EXPECT_EQ(c.notesInRect(300, 100, 64, 60), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(c.notesInRect(0, 1000, 61, 63), std::vector<int32_t>{});
    EXPECT_EQ(c.notesInRect(100, 0, 60, 60), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(c.notesInRect(150, 200, 60, 64), (std::vector<int32_t>{}));  // touching only
    EXPECT_EQ(c.allNoteIndices(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(c.validNoteIndices({2, -1, 2, 7, 0}), (std::vector<int32_t>{2, 0}));
}

TEST(MidiNotes, PlaybackNotesAreWindowedByTheClip) {
    Clip c = midiClip(1000, 500, 1000);
    // The clip plays 500..1500 of the note axis, shifted by 500 on the timeline. This note spans
    // 1400..1600, is cut at 1500 and comes out as 1900..2000.
    c.addNote({1400, 200, 62, 90});
    // Starts before 500, so it is dropped whole even though its tail reaches 600.
    c.addNote({400, 200, 60, 90});
    c.addNote({500, 200, 61, 80});
    c.notes.push_back(ClipNote{600, 0, 70, 90});  // a file may hold a zero length
    c.addNote({500, 50, 59, 70});
    const std::vector<PlaybackNote> got = c.playbackNotes();
    const std::vector<PlaybackNote> want = {
        {1000, 1050, 59, 70},
        {1000, 1200, 61, 80},
        {1900, 2000, 62, 90},
    };
    EXPECT_EQ(got, want);
}

TEST(MidiNotes, FitLengthToNotes) {
    Clip c = midiClip(0, 0, 500);
    c.fitLengthToNotes(0);
    EXPECT_EQ(c.length, 1);
    c.offset = 100;
    c.addNote({1000, 500, 60, 100});
    // The last note end less the offset, 1000 + 500 - 100 = 1400, beats the minimum of 960.
    c.fitLengthToNotes(960);
    EXPECT_EQ(c.length, 1400);
    c.fitLengthToNotes(4000);
    EXPECT_EQ(c.length, 4000);
}

TEST(MidiNotes, MoveSelectionTogether) {
    Clip c = midiClip(0, 0, 1000);
    c.addNote({100, 100, 10, 100});
    c.addNote({300, 100, 120, 100});
    c.addNote({0, 100, 64, 100});
    // The shift is limited for the selection as a whole, which keeps its intervals: pitch 120 has
    // room for 7, so both notes rise by 7, not 20.
    EXPECT_TRUE(c.moveNotes({0, 1}, 0, 20));
    EXPECT_EQ(c.notes[0].pitch, 17);
    EXPECT_EQ(c.notes[1].pitch, 127);
    EXPECT_TRUE(c.moveNotes({0, 1}, -500, -30));
    EXPECT_EQ(c.notes[0].pitch, 0);
    EXPECT_EQ(c.notes[1].pitch, 110);
    EXPECT_EQ(c.notes[0].start, 0);
    EXPECT_EQ(c.notes[1].start, 200);
    EXPECT_EQ(c.notes[2].pitch, 64);  // not selected
    const Clip before = c;
    EXPECT_FALSE(c.moveNotes({0, 1}, 0, -3));  // clamps to 0
    EXPECT_FALSE(c.moveNotes({}, 10, 0));
    EXPECT_FALSE(c.moveNotes({9}, 10, 0));
    EXPECT_EQ(c, before);
}

TEST(MidiNotes, ResizeAndVelocity) {
    Clip c = midiClip(0, 0, 1000);
    c.addNote({0, 100, 60, 100});
    c.addNote({0, 20, 62, 80});
    EXPECT_TRUE(c.resizeNotes({0, 1}, -50));
    EXPECT_EQ(c.notes[0].length, 50);
    EXPECT_EQ(c.notes[1].length, 16);
    EXPECT_FALSE(c.resizeNotes({1}, -50));
    EXPECT_FALSE(c.resizeNotes({}, 50));
    EXPECT_TRUE(c.setNotesVelocity({0, 1, 1}, 300));
    EXPECT_EQ(c.notes[0].velocity, 127);
    EXPECT_EQ(c.notes[1].velocity, 127);
    EXPECT_FALSE(c.setNotesVelocity({0, 1}, 127));
    EXPECT_TRUE(c.setNotesVelocity({0}, 0));
    EXPECT_EQ(c.notes[0].velocity, 1);
}

TEST(MidiNotes, QuantizeStarts) {
    struct Case {
        int64_t absoluteStart;
        float strength;
        int64_t want;
    };
    // Strength is limited to 0..1 and is the share of the way to the grid line: 170 at 0.5 goes
    // half way to 200, giving 185.
    const Case cases[] = {
        {130, 0.5f, 115},  {130, 1.0f, 100}, {150, 1.0f, 200}, {149, 1.0f, 100},
        {130, -1.0f, 130}, {130, 3.0f, 100}, {170, 0.5f, 185}, {133, 0.5f, 116},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "start " << k.absoluteStart << " strength " << k.strength);
        // start 1000, offset 400: the note axis origin is timeline frame 600.
        Clip c = midiClip(1000, 400, 2000);
        // The extra 1000 is ten whole grid steps and keeps the start positive: 130 becomes 530,
        // whereas 130 - 600 would be raised to 0 by addNote.
        c.addNote({k.absoluteStart - 600 + 1000, 100, 60, 100});
        const int32_t changed = c.quantizeNotes({0}, 100, k.strength, false);
        EXPECT_EQ(c.notes[0].start + 600 - 1000, k.want) << k.absoluteStart << " " << k.strength;
        EXPECT_EQ(changed, k.want != k.absoluteStart ? 1 : 0);
        EXPECT_EQ(c.notes[0].length, 100);
    }
    Clip c = midiClip(0, 0, 100);
    c.addNote({130, 100, 60, 100});
    EXPECT_EQ(c.quantizeNotes({0}, 0, 1.0f, true), 0);
    EXPECT_EQ(c.notes[0].start, 130);
}

TEST(MidiNotes, QuantizeEnds) {
    Clip c = midiClip(0, 0, 5000);
    c.addNote({1000, 300, 60, 100});   // would collapse: becomes one grid long
    c.addNote({1900, 1250, 62, 100});  // 1900..3150 -> 2000..3000
    // Note 0 counts as changed through its length alone.
    EXPECT_EQ(c.quantizeNotes({0, 1}, 1000, 1.0f, true), 2);
    EXPECT_EQ(c.notes[0].start, 1000);
    EXPECT_EQ(c.notes[0].length, 1000);
    EXPECT_EQ(c.notes[1].start, 2000);
    EXPECT_EQ(c.notes[1].length, 1000);

    Clip h = midiClip(0, 0, 5000);
    h.addNote({1000, 300, 60, 100});  // half strength: end 1300 -> 1150
    EXPECT_EQ(h.quantizeNotes({0}, 1000, 0.5f, true), 1);
    EXPECT_EQ(h.notes[0].start, 1000);
    EXPECT_EQ(h.notes[0].length, 150);
}

TEST(MidiNotes, DeleteNotes) {
    Clip c = midiClip(0, 0, 1000);
    for (int i = 0; i < 4; ++i) c.addNote({i * 100, 50, 60 + i, 100});
    // The repeated 2 and the missing 9 add nothing to the count; pitches 61 and 63 show which
    // notes stay.
    EXPECT_EQ(c.deleteNotes({0, 2, 2, 9}), 2);
    ASSERT_EQ(c.notes.size(), 2u);
    EXPECT_EQ(c.notes[0].pitch, 61);
    EXPECT_EQ(c.notes[1].pitch, 63);
    EXPECT_EQ(c.deleteNotes({}), 0);
}

}  // namespace
}  // namespace tavro
