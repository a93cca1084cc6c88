// Clip editing: trims, copy and paste, moves, duplicates, splits and new clips.
#include <gtest/gtest.h>

#include "model_test_util.h"

namespace tavro {
namespace {

using test::invariantsHold;
using test::makeClip;
using test::makeMedia;

// The kind is set directly on the finished track, so an Instrument track made here has not gone
// through addInstrumentTrack.
Project withClip(const Clip& c, TrackKind kind = TrackKind::Audio) {
    Project p;
    Track* t = p.addTrack("Voz", TrackRole::LeadVocal);
    t->kind = kind;
    t->clips.push_back(c);
    return p;
}

// All values are frames. start is a timeline position, while offset is the position in the source
// where the clip begins to play.
struct Span {
    int64_t start, offset, length, fadeIn, fadeOut;
};

// The checks are EXPECTs, so one failing case reports every wrong field, labelled with what.
void expectSpan(const Clip& c, const Span& s, const char* what) {
    EXPECT_EQ(c.start, s.start) << what;
    EXPECT_EQ(c.offset, s.offset) << what;
    EXPECT_EQ(c.length, s.length) << what;
    EXPECT_EQ(c.fadeIn, s.fadeIn) << what;
    EXPECT_EQ(c.fadeOut, s.fadeOut) << what;
}

// Trimming the left edge moves start and offset by the same amount and keeps the right edge, start
// + length, in place. At least one frame has to remain.
TEST(ClipTrim, LeftEdge) {
    struct Case {
        const char* what;
        Span before;
        int64_t frame;
        Span after;
    };
    // Going from 1000 to 100 needs 900 earlier frames but the source has 200, so start stops at
    // 800 with length 700. Going to 5000 stops one frame before the end at 1500, at 1499. Going to
    // -1000 stops at timeline 0, which uses 100 of the 500 source frames. When the fades no longer
    // fit, the fade-in is served first: at length 400, 300 stays and the fade-out gets 100.
    const Case cases[] = {
        {"to 100", {1000, 200, 500, 0, 0}, 100, {800, 0, 700, 0, 0}},
        {"to 5000", {1000, 200, 500, 0, 0}, 5000, {1499, 699, 1, 0, 0}},
        {"negative, source before 0", {100, 500, 400, 0, 0}, -1000, {0, 400, 500, 0, 0}},
        {"fades 300/300 to length 400", {1000, 500, 1000, 300, 300}, 1600, {1600, 1100, 400, 300, 100}},
        {"fade-in longer than the rest", {0, 0, 1000, 800, 100}, 500, {500, 500, 500, 500, 0}},
    };
    for (const Case& k : cases) {
        // makeClip takes length before offset, the reverse of the order in Span.
        Clip c = makeClip("c", k.before.start, k.before.length, k.before.offset);
        c.fadeIn = k.before.fadeIn;
        c.fadeOut = k.before.fadeOut;
        Project p = withClip(c);
        ASSERT_TRUE(p.trimClipStart("c", k.frame)) << k.what;
        expectSpan(*p.findClip("c"), k.after, k.what);
    }
    Project p;
    EXPECT_FALSE(p.trimClipStart("nada", 0));
}

// Trimming the right edge changes the length and leaves start and offset alone. The length stays
// between 1 and sourceLength - offset.
TEST(ClipTrim, RightEdge) {
    struct Case {
        const char* what;
        Span before;
        int64_t frame, sourceLength;
        Span after;
    };
    // With 1000 source frames and offset 200, the length stops at 800. In the undecoded case the
    // source length passed is the clip's own end, 200 + 500 = 700, so the clip cannot grow. A
    // source of 300 with offset 800 leaves a negative rest, and the minimum of 1 wins. Here the
    // fade-out is served first: at length 400 it keeps 300 and the fade-in gets 100; at length 1
    // they become 1 and 0.
    const Case cases[] = {
        {"to 9000", {1000, 200, 500, 0, 0}, 9000, 1000, {1000, 200, 800, 0, 0}},
        {"to 0", {1000, 200, 500, 0, 0}, 0, 1000, {1000, 200, 1, 0, 0}},
        {"fades 300/300 to length 400", {1000, 0, 1000, 300, 300}, 1400, 5000, {1000, 0, 400, 100, 300}},
        {"MIDI: only the minimum", {0, 0, 100, 0, 0}, 1LL << 40, (1LL << 61) - 1, {0, 0, 1LL << 40, 0, 0}},
        {"undecoded: only leftwards", {1000, 200, 500, 0, 0}, 3000, 700, {1000, 200, 500, 0, 0}},
        {"source shorter than the offset", {1000, 800, 500, 50, 50}, 3000, 300, {1000, 800, 1, 0, 1}},
    };
    for (const Case& k : cases) {
        Clip c = makeClip("c", k.before.start, k.before.length, k.before.offset);
        c.fadeIn = k.before.fadeIn;
        c.fadeOut = k.before.fadeOut;
        Project p = withClip(c);
        ASSERT_TRUE(p.trimClipEnd("c", k.frame, k.sourceLength)) << k.what;
        expectSpan(*p.findClip("c"), k.after, k.what);
    }
    Project p;
    EXPECT_FALSE(p.trimClipEnd("nada", 0, 10));
}

// A split point must lie strictly inside the clip. At 1000 or 2000 one part would be empty, so the
// call returns an empty id, as it does for an unknown clip.
TEST(ClipSplit, FadesAndRefusals) {
    Clip c = makeClip("c", 1000, 1000, 50);
    c.fadeIn = 400;
    c.fadeOut = 400;
    c.gainDb = -2.0f;
    c.takeGroup = "g";
    Project p = withClip(c);
    EXPECT_TRUE(p.splitClip("c", 1000).empty());
    EXPECT_TRUE(p.splitClip("c", 2000).empty());
    EXPECT_TRUE(p.splitClip("nada", 1500).empty());
    const std::string right = p.splitClip("c", 1100);
    ASSERT_FALSE(right.empty());
    const Track& t = p.tracks[0];
    ASSERT_EQ(t.clips.size(), 2u);
    // Cutting at 1100 leaves 100 frames on the left, so the fade-in of 400 shrinks to 100. The
    // right part starts 100 frames further into the source, at 50 + 100 = 150, and keeps the whole
    // fade-out. No fade is added at the cut.
    expectSpan(t.clips[0], {1000, 50, 100, 100, 0}, "left");
    EXPECT_EQ(t.clips[0].id, "c");
    expectSpan(t.clips[1], {1100, 150, 900, 0, 400}, "right");
    // The left part keeps the old id, so references to the clip still find it. The right part gets
    // the returned id and inherits gain and take group.
    EXPECT_EQ(t.clips[1].id, right);
    EXPECT_EQ(t.clips[1].gainDb, -2.0f);
    EXPECT_EQ(t.clips[1].takeGroup, "g");
}

// A split does not divide the notes. Both parts keep the full list, and playbackNotes() picks
// those inside the part's window: 0..500 on the left, 500..1000 on the right.
TEST(ClipSplit, MidiClipKeepsAllNotesInBothParts) {
    Clip c = makeClip("c", 0, 1000);
    c.midi = true;
    c.mediaId.clear();
    c.addNote({100, 100, 60, 100});
    c.addNote({700, 100, 62, 100});
    Project p = withClip(c, TrackKind::Instrument);
    const std::string right = p.splitClip("c", 500);
    EXPECT_EQ(p.findClip("c")->notes.size(), 2u);
    EXPECT_EQ(p.findClip(right)->notes.size(), 2u);
    EXPECT_EQ(p.findClip("c")->playbackNotes().size(), 1u);
    ASSERT_EQ(p.findClip(right)->playbackNotes().size(), 1u);
    // Note positions are not rebased at a split: the note still starts at 700, not at 200 from the
    // start of the right part.
    EXPECT_EQ(p.findClip(right)->playbackNotes()[0].start, 700);
}

// The copy starts where the original ends, 100 + 400 = 500, whatever else is on the track. It
// lands last here because clips are ordered by start: 100, 300, 500.
TEST(ClipDuplicate, FollowsDirectly) {
    Clip c = makeClip("c", 100, 400);
    c.muted = true;
    c.takeGroup = "g";
    Project p = withClip(c);
    p.tracks[0].clips.push_back(makeClip("d", 300, 10));
    const std::string id = p.duplicateClip("c");
    ASSERT_FALSE(id.empty());
    const Track& t = p.tracks[0];
    ASSERT_EQ(t.clips.size(), 3u);
    EXPECT_EQ(t.clips[2].id, id);
    EXPECT_EQ(t.clips[2].start, 500);
    EXPECT_TRUE(t.clips[2].muted);
    EXPECT_EQ(t.clips[2].takeGroup, "g");
    EXPECT_TRUE(p.duplicateClip("nada").empty());
    EXPECT_TRUE(invariantsHold(p));
}

// Copies come out track by track, not in the order the ids were given. Unknown ids are dropped and
// repeated ones count once.
TEST(ClipCopyPaste, CopyOffsetsAndOrder) {
    Project p;
    for (int i = 0; i < 5; ++i) p.addTrack("T" + std::to_string(i), TrackRole::Other);
    p.tracks[2].clips.push_back(makeClip("a", 500, 100));
    p.tracks[4].clips.push_back(makeClip("b", 200, 100));
    p.tracks[2].clips.push_back(makeClip("c", 900, 100));
    const std::vector<ClipCopy> copies = p.copyClips({"c", "b", "nada", "a", "b"});
    ASSERT_EQ(copies.size(), 3u);
    // Positions are relative to the earliest start, 200, and to the topmost track involved, 2.
    // These two minimums may come from different clips: "a" gets start 500 - 200 = 300 with track
    // offset 0, and "b" gets start 0 with track offset 4 - 2 = 2.
    EXPECT_EQ(copies[0].clip.id, "a");
    EXPECT_EQ(copies[0].trackOffset, 0);
    EXPECT_EQ(copies[0].clip.start, 300);
    EXPECT_EQ(copies[1].clip.id, "c");
    EXPECT_EQ(copies[1].clip.start, 700);
    EXPECT_EQ(copies[2].clip.id, "b");
    EXPECT_EQ(copies[2].trackOffset, 2);
    EXPECT_EQ(copies[2].clip.start, 0);
    EXPECT_TRUE(p.copyClips({"nada"}).empty());
}

// Builds a copy as pasteClips takes it, with start and trackOffset relative to the paste target.
ClipCopy copyOf(bool midi, int32_t trackOffset, int64_t start) {
    ClipCopy cc;
    cc.clip = makeClip(midi ? "midi" : "audio", start, 100);
    cc.clip.midi = midi;
    cc.trackOffset = trackOffset;
    return cc;
}

// The paste targets track index 3 of a project with three tracks, and the second copy lies two
// tracks lower. Tracks 3 to 5 have to be created, including track 4, which receives no clip. Names
// use the index plus one.
TEST(ClipCopyPaste, PasteBeyondTheLastTrackCreatesTracks) {
    for (bool firstMidi : {false, true}) {
        for (bool secondMidi : {false, true}) {
            SCOPED_TRACE(testing::Message() << "first midi " << firstMidi << ", second midi " << secondMidi);
            Project p;
            for (int i = 0; i < 3; ++i) p.addTrack("T" + std::to_string(i), TrackRole::Other);
            const std::vector<std::string> ids =
                p.pasteClips({copyOf(firstMidi, 0, 0), copyOf(secondMidi, 2, 50)}, 3, 1000);
            ASSERT_EQ(p.tracks.size(), 6u);
            ASSERT_EQ(ids.size(), 2u);
            EXPECT_EQ(p.tracks[3].name, "Pista 4");
            EXPECT_EQ(p.tracks[4].name, "Pista 5");
            EXPECT_EQ(p.tracks[5].name, "Pista 6");
            // A track created for a MIDI copy must be ready to play, so it gets an instrument with
            // default parameters along with its own role and colour.
            const auto expectKind = [](const Track& t, bool midi) {
                if (midi) {
                    EXPECT_EQ(t.kind, TrackKind::Instrument);
                    EXPECT_EQ(t.role, TrackRole::Instrumental);
                    EXPECT_EQ(t.color, 0x34D399u);
                    EXPECT_EQ(t.instrument.type, InstrumentKind::Synth);
                    EXPECT_EQ(t.instrument.params, instrumentDefaults(0));
                } else {
                    EXPECT_EQ(t.kind, TrackKind::Audio);
                    EXPECT_EQ(t.role, TrackRole::Other);
                    EXPECT_EQ(t.color, 0x9CA5B8u);
                }
            };
            expectKind(p.tracks[3], firstMidi);
            // No copy lands on the track in between, so it becomes an audio track whatever its
            // neighbours are.
            expectKind(p.tracks[4], false);
            expectKind(p.tracks[5], secondMidi);
            EXPECT_TRUE(p.tracks[4].clips.empty());
            ASSERT_EQ(p.tracks[3].clips.size(), 1u);
            ASSERT_EQ(p.tracks[5].clips.size(), 1u);
            // Returned ids follow the order of the copies, and starts are the paste frame plus the
            // relative start: 1000 + 0 and 1000 + 50.
            EXPECT_EQ(p.tracks[3].clips[0].id, ids[0]);
            EXPECT_EQ(p.tracks[3].clips[0].start, 1000);
            EXPECT_EQ(p.tracks[5].clips[0].id, ids[1]);
            EXPECT_EQ(p.tracks[5].clips[0].start, 1050);
            EXPECT_TRUE(invariantsHold(p));
        }
    }
}

// Both copies aim at track 0, which does not exist yet. The MIDI copy comes first and makes it an
// instrument track, so the audio copy no longer fits. The returned list then has one id for two
// copies, so its indexes need not match those of the input.
TEST(ClipCopyPaste, FirstCopyDecidesTheKindAndMisfitsAreSkipped) {
    Project p;
    const std::vector<std::string> ids = p.pasteClips({copyOf(true, 0, 0), copyOf(false, 0, 10)}, 0, 0);
    ASSERT_EQ(p.tracks.size(), 1u);
    EXPECT_EQ(p.tracks[0].kind, TrackKind::Instrument);
    EXPECT_EQ(p.tracks[0].name, "Pista 1");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(p.tracks[0].clips[0].midi);

    // An audio copy aimed at an existing instrument track is skipped.
    EXPECT_TRUE(p.pasteClips({copyOf(false, 0, 0)}, 0, 0).empty());
    EXPECT_TRUE(p.pasteClips({}, 0, 0).empty());
}

// Track -4 and frame -500 are both raised to 0, so the paste goes onto the existing track and
// creates none.
TEST(ClipCopyPaste, NegativeTargetsPasteAtZeroAndEqualStartsKeepOrder) {
    Project p;
    p.addTrack("A", TrackRole::Other)->clips.push_back(makeClip("old", 0, 10));
    const std::vector<std::string> ids = p.pasteClips({copyOf(false, 0, 0)}, -4, -500);
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(p.tracks.size(), 1u);
    ASSERT_EQ(p.tracks[0].clips.size(), 2u);
    EXPECT_EQ(p.tracks[0].clips[0].id, "old");  // appended after the equal start
    EXPECT_EQ(p.tracks[0].clips[1].id, ids[0]);
    EXPECT_EQ(p.tracks[0].clips[1].start, 0);
}

// The time offset is limited for the group as a whole, which keeps the distances between clips.
// "a" can go back by 100 at most, so -300 becomes -100 for both and "b" lands on 400.
TEST(ClipMove, ClampsAndKinds) {
    Project p;
    p.addTrack("A", TrackRole::Other)->clips = {makeClip("a", 100, 50), makeClip("b", 500, 50)};
    p.addTrack("B", TrackRole::Other);
    EXPECT_TRUE(p.moveClips({"a", "b"}, -300, 0));
    EXPECT_EQ(p.findClip("a")->start, 0);
    EXPECT_EQ(p.findClip("b")->start, 400);

    EXPECT_TRUE(p.moveClips({"b", "b"}, 10, 5));  // listed twice, moved once; clamped to +1
    EXPECT_EQ(p.findClip("b")->start, 410);
    EXPECT_EQ(p.trackIndexOfClip("b"), 1);
    EXPECT_EQ(p.trackIndexOfClip("a"), 0);
    // The result says whether anything moved, not whether the ids were found: "a" is already at
    // frame 0 on track 0.
    EXPECT_FALSE(p.moveClips({"a"}, -10, -1));  // both clamp to 0
    EXPECT_FALSE(p.moveClips({"nada"}, 10, 0));
    EXPECT_TRUE(invariantsHold(p));
}

// The tracks are instrument, audio, audio, instrument. If one clip would land on the wrong kind of
// track, the track offset is dropped for the whole group, so the clips keep their layout.
TEST(ClipMove, MixedKindsMoveInTimeOnly) {
    Project p;
    Track* inst = p.addInstrumentTrack("Synth", InstrumentKind::Synth);
    Clip m = makeClip("m", 100, 50);
    m.midi = true;
    inst->clips.push_back(m);
    p.addTrack("Voz", TrackRole::LeadVocal)->clips.push_back(makeClip("a", 200, 50));
    p.addTrack("Audio", TrackRole::Other);
    p.addInstrumentTrack("Synth 2", InstrumentKind::Synth);
    // Down by one the MIDI clip would land on the audio track 1: both move in time only.
    EXPECT_TRUE(p.moveClips({"m", "a"}, 30, 1));
    EXPECT_EQ(p.trackIndexOfClip("m"), 0);
    EXPECT_EQ(p.trackIndexOfClip("a"), 1);
    EXPECT_EQ(p.findClip("m")->start, 130);
    EXPECT_EQ(p.findClip("a")->start, 230);
    // With the track offset dropped and a time offset of 0, nothing is left to do.
    EXPECT_FALSE(p.moveClips({"m", "a"}, 0, 1));
    EXPECT_TRUE(p.moveClips({"a"}, 0, 1));  // audio onto audio
    EXPECT_EQ(p.trackIndexOfClip("a"), 2);
    const std::string id = p.findClip("a")->id;
    EXPECT_EQ(id, "a");  // moved clips keep their ids
}

// Three tracks; clips a and b on the first two are moved; c is not.
Project moveFixture() {
    Project p;
    for (const char* name : {"Uno", "Dos", "Tres"}) p.addTrack(name, TrackRole::Other);
    MediaItem m;
    m.id = "m";
    // addMediaClip refuses an item without a buffer and takes the clip length from it, here 48000
    // frames.
    auto buf = std::make_shared<AudioBuffer>();
    buf->allocate(1, 48000, 48000);
    m.buffer = buf;
    p.addMediaClip(p.tracks[0].id, m, 1000);
    p.addMediaClip(p.tracks[1].id, m, 5000);
    p.addMediaClip(p.tracks[2].id, m, 9000);
    return p;
}

// Offsets are measured from the snapshot, not from the live clips. The second call clamps -5000 to
// -1000, putting the clips at 0 and 4000; the third still gives 1000 + 2000 = 3000 and 5000 + 2000
// = 7000. Adding to the live positions would give 2000 and 6000, and the track offset would pile
// up too.
TEST(ClipMoveFrom, AppliesTheTotalOffsetFromThePressEveryFrame) {
    Project live = moveFixture();
    const Project snap = live;
    const std::vector<std::string> ids = {live.tracks[0].clips[0].id, live.tracks[1].clips[0].id};
    // Frame after frame with growing offsets: the result depends only on the last one.
    ASSERT_TRUE(live.moveClipsFrom(snap, ids, 300, 0));
    ASSERT_TRUE(live.moveClipsFrom(snap, ids, -5000, 1));  // clamped at 0 for the earliest clip
    ASSERT_TRUE(live.moveClipsFrom(snap, ids, 2000, 1));
    EXPECT_EQ(live.findClip(ids[0])->start, 3000);
    EXPECT_EQ(live.findClip(ids[1])->start, 7000);
    EXPECT_EQ(live.trackIndexOfClip(ids[0]), 1);
    EXPECT_EQ(live.trackIndexOfClip(ids[1]), 2);
    // Back to no offset: the press state.
    ASSERT_TRUE(live.moveClipsFrom(snap, ids, 0, 0));
    // Equality covers the whole project, so the clips must also be back on their old tracks in the
    // old order.
    EXPECT_EQ(live, snap);
    EXPECT_TRUE(invariantsHold(live));
}

// From the snapshot come the start and track of the listed clips; everything else stays as it is
// in the live project. Copying the snapshot back before moving would lose the imported track and
// both gain changes.
TEST(ClipMoveFrom, KeepsWhatReachedTheProjectMeanwhile) {
    Project live = moveFixture();
    const Project snap = live;
    const std::vector<std::string> ids = {live.tracks[0].clips[0].id};
    ASSERT_TRUE(live.moveClipsFrom(snap, ids, 500, 0));
    // Mid-drag: a new track with a clip arrives (an import), the unmoved clip's gain changes and
    // the moved clip's gain too.
    Track* t = live.addTrack("Importado", TrackRole::Other);
    MediaItem m;
    m.id = "m2";
    m.buffer = std::make_shared<AudioBuffer>();
    m.buffer->allocate(1, 100, 48000);
    const std::string imported = live.addMediaClip(t->id, m, 0);
    live.tracks[2].clips[0].gainDb = -3.0f;
    live.findClip(ids[0])->gainDb = 2.0f;
    ASSERT_TRUE(live.moveClipsFrom(snap, ids, 800, 1));
    EXPECT_NE(live.findClip(imported), nullptr);
    EXPECT_EQ(live.tracks[2].clips[0].gainDb, -3.0f);
    EXPECT_EQ(live.findClip(ids[0])->gainDb, 2.0f);
    // Still counted from the press: 1000 + 800 = 1800, not 1500 + 800.
    EXPECT_EQ(live.findClip(ids[0])->start, 1800);
    EXPECT_EQ(live.trackIndexOfClip(ids[0]), 1);
    // A moved clip deleted meanwhile is skipped, the others still move.
    live.deleteClip(ids[0]);
    // The deleted clip was the only one listed, so nothing moves and the call returns false. It
    // must not bring the clip back from the snapshot.
    EXPECT_FALSE(live.moveClipsFrom(snap, ids, 100, 0));
    EXPECT_NE(live.findClip(imported), nullptr);
}

// The sort has to be stable: "b1" and "b2" both start at 500 and keep their order.
// Track::sortClips orders its own track, Project::sortClips the other one as well.
TEST(ClipSort, StartOrderWithEqualStartsInTheirOrder) {
    Project p;
    Track* t = p.addTrack("A", TrackRole::Other);
    t->clips = {makeClip("c", 900, 10), makeClip("a", 100, 10), makeClip("b1", 500, 10), makeClip("b2", 500, 10)};
    p.addTrack("B", TrackRole::Other)->clips = {makeClip("e", 70, 10), makeClip("d", 0, 10)};
    p.tracks[0].sortClips();
    std::vector<std::string> order;
    for (const Clip& c : p.tracks[0].clips) order.push_back(c.id);
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b1", "b2", "c"}));
    EXPECT_EQ(p.tracks[1].clips[0].id, "e");  // another track is left alone
    p.sortClips();
    EXPECT_EQ(p.tracks[1].clips[0].id, "d");
    EXPECT_TRUE(invariantsHold(p));
}

// Both calls return an empty id when they refuse. A MIDI clip needs a positive length and an
// existing instrument track.
TEST(ClipCreate, MidiAndMediaClips) {
    Project p;
    const std::string audio = p.addTrack("Voz", TrackRole::LeadVocal)->id;
    const std::string inst = p.addInstrumentTrack("Synth", InstrumentKind::Synth)->id;
    EXPECT_TRUE(p.addMidiClip(inst, 0, 0, "x").empty());
    EXPECT_TRUE(p.addMidiClip(audio, 0, 100, "x").empty());
    EXPECT_TRUE(p.addMidiClip("nada", 0, 100, "x").empty());
    const std::string m = p.addMidiClip(inst, -50, 960, "Patron");
    ASSERT_FALSE(m.empty());
    const Clip* mc = p.findClip(m);
    EXPECT_TRUE(mc->midi);
    // A negative start is raised to 0 and the length stays 960; the 50 frames before zero are not
    // cut off.
    EXPECT_EQ(mc->start, 0);
    EXPECT_EQ(mc->length, 960);
    EXPECT_EQ(mc->name, "Patron");
    EXPECT_TRUE(mc->notes.empty());
    // fitsTrack agrees with the refusals above: a MIDI clip fits the instrument track and not the
    // audio track.
    EXPECT_TRUE(mc->fitsTrack(p.tracks[1]));
    EXPECT_FALSE(mc->fitsTrack(p.tracks[0]));

    MediaItem noBuffer;
    noBuffer.id = "n";
    EXPECT_TRUE(p.addMediaClip(audio, noBuffer, 0).empty());
    const MediaItem media = test::makeMedia("voz", 4800, "Voz.wav");
    EXPECT_TRUE(p.addMediaClip("nada", media, 0).empty());
    // A new media clip plays its item from the first frame to the last, so offset is 0 and length
    // is the full 4800, even though the start was raised from -10 to 0.
    const std::string a = p.addMediaClip(audio, media, -10);
    const Clip* ac = p.findClip(a);
    EXPECT_EQ(ac->mediaId, "voz");
    EXPECT_EQ(ac->name, "Voz.wav");
    EXPECT_EQ(ac->start, 0);
    EXPECT_EQ(ac->offset, 0);
    EXPECT_EQ(ac->length, 4800);
    EXPECT_FALSE(ac->midi);
    EXPECT_TRUE(invariantsHold(p));
}

}  // namespace
}  // namespace tavro
