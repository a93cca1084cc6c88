// Pitch-correction and restoration attachments of a clip.
#include <gtest/gtest.h>

#include "model_test_util.h"

namespace tavro {
namespace {

using test::makeClip;

// Wraps the clip in a project with a single lead vocal track. The clip goes in as a copy, so the
// tests look it up again with findClip to see the project's state.
Project oneClip(const Clip& c) {
    Project p;
    p.addTrack("Voz", TrackRole::LeadVocal)->clips.push_back(c);
    return p;
}

// The record covers source frames sourceOffset up to, but not including, sourceOffset + length.
// The source and tuned ids stay unset here; applyClipTune fills them in from the clip and from its
// own id argument.
ClipTune render(int64_t sourceOffset, int64_t length) {
    ClipTune t;
    t.sourceOffset = sourceOffset;
    t.length = length;
    t.key = 2;
    t.scale = 1;
    t.amount = 0.5f;
    t.flatten = 0.25f;
    t.transitionMs = 80.0f;
    t.notes = {pitch::NoteSegment{0, 9, 61.7f, 62.0f}};
    return t;
}

// The clip plays source frames 1000..6000 and the render begins at source frame 500. While the
// render plays, offset counts from the start of the render, so it is 1000 - 500 = 500, and
// sourceOffset() adds the 500 back.
TEST(ClipTuneAttach, ApplySwitchAndRemove) {
    Clip c = makeClip("c", 48000, 5000, 1000);
    c.mediaId = "voz";
    Project p = oneClip(c);
    ASSERT_TRUE(p.applyClipTune("c", "afinada", render(500, 10000)));
    Clip* t = p.findClip("c");
    EXPECT_EQ(t->mediaId, "afinada");
    EXPECT_EQ(t->offset, 500);
    EXPECT_EQ(t->start, 48000);
    EXPECT_EQ(t->length, 5000);
    EXPECT_EQ(t->sourceOffset(), 1000);
    EXPECT_EQ(t->tune.source, "voz");
    EXPECT_EQ(t->tune.tuned, "afinada");
    EXPECT_TRUE(t->tune.active);
    EXPECT_EQ(t->tune.key, 2);
    EXPECT_EQ(t->tune.scale, 1);
    EXPECT_EQ(t->tune.amount, 0.5f);
    EXPECT_EQ(t->tune.flatten, 0.25f);
    EXPECT_EQ(t->tune.transitionMs, 80.0f);
    ASSERT_EQ(t->tune.notes.size(), 1u);
    EXPECT_EQ(t->tune.notes[0].target, 62.0f);

    // Switching off turns the offset back into a source position, 500 + 500 = 1000, and restores
    // the source id.
    ASSERT_TRUE(p.setClipTuneActive("c", false));
    EXPECT_EQ(t->offset, 1000);
    EXPECT_EQ(t->mediaId, "voz");
    EXPECT_EQ(t->sourceOffset(), 1000);
    // Repeating the same flag still succeeds but must not shift the offset a second time, which
    // would give 1500.
    EXPECT_TRUE(p.setClipTuneActive("c", false));  // unchanged
    EXPECT_EQ(t->offset, 1000);
    ASSERT_TRUE(p.setClipTuneActive("c", true));
    EXPECT_EQ(t->offset, 500);
    EXPECT_EQ(t->mediaId, "afinada");

    // Tuning again keeps the first source.
    ASSERT_TRUE(p.applyClipTune("c", "afinada2", render(0, 20000)));
    // The clip was playing "afinada" when it was tuned again, yet the recorded source must stay
    // "voz", or removal would lead back to a tuned render. The new render begins at 0, so the
    // offset is 1000 - 0 = 1000.
    EXPECT_EQ(t->tune.source, "voz");
    EXPECT_EQ(t->offset, 1000);

    ASSERT_TRUE(p.removeClipTune("c"));
    EXPECT_EQ(t->mediaId, "voz");
    EXPECT_EQ(t->offset, 1000);
    EXPECT_EQ(t->tune, ClipTune{});
    EXPECT_EQ(t->length, 5000);
    // With the record gone there is nothing to remove or switch, so both calls report false.
    EXPECT_FALSE(p.removeClipTune("c"));
    EXPECT_FALSE(p.setClipTuneActive("c", true));
}

// A render is accepted when it covers the clip's whole source range and both ids are usable: the
// clip must exist and the render id must not be empty.
TEST(ClipTuneAttach, Refusals) {
    Clip c = makeClip("c", 48000, 5000, 400);  // source range 400..5400
    Project p = oneClip(c);
    const Project before = p;
    EXPECT_FALSE(p.applyClipTune("c", "r", render(500, 10000)));  // begins after the clip
    EXPECT_FALSE(p.applyClipTune("c", "r", render(0, 5000)));     // ends before it
    EXPECT_FALSE(p.applyClipTune("c", "", render(0, 10000)));
    EXPECT_FALSE(p.applyClipTune("c", "r", render(0, 0)));
    EXPECT_FALSE(p.applyClipTune("nada", "r", render(0, 10000)));
    // Comparing whole projects shows that no refusal left a partial change behind.
    EXPECT_EQ(p, before);
    // A refused record is not consumed.
    ClipTune kept = render(500, 10000);
    // std::move is just a cast. The notes survive because the call moves from the record after its
    // checks have passed.
    EXPECT_FALSE(p.applyClipTune("c", "r", std::move(kept)));
    EXPECT_EQ(kept.notes.size(), 1u);
    EXPECT_TRUE(p.applyClipTune("c", "r", render(400, 5000)));  // exactly the clip
}

// The clip spans source frames 0..20000 and the render 5000..15000. Switching on keeps the
// overlap: start moves to 0 + 5000, length becomes 10000 and offset 5000 - 5000 = 0.
TEST(ClipTuneAttach, SwitchingOnCutsTheClipToTheRender) {
    struct Case {
        int64_t fadeIn, fadeOut;
        int64_t wantFadeIn, wantFadeOut;
    };
    // In the second case the fade-in of 12000 is capped at the new length of 10000, which leaves 0
    // frames for the fade-out. In the first, 3000 + 3000 fits and stays.
    for (const Case& k : {Case{3000, 3000, 3000, 3000}, Case{12000, 3000, 10000, 0}}) {
        Clip c = makeClip("c", 0, 20000, 0);
        c.mediaId = "voz";
        c.fadeIn = k.fadeIn;
        c.fadeOut = k.fadeOut;
        // The record is written straight into the clip, since applyClipTune refuses a render that
        // is shorter than the clip.
        c.tune.source = "voz";
        c.tune.tuned = "afinada";
        c.tune.sourceOffset = 5000;
        c.tune.length = 10000;
        c.tune.active = false;
        Project p = oneClip(c);
        ASSERT_TRUE(p.setClipTuneActive("c", true));
        const Clip* t = p.findClip("c");
        EXPECT_EQ(t->start, 5000);
        EXPECT_EQ(t->length, 10000);
        EXPECT_EQ(t->offset, 0);
        EXPECT_EQ(t->mediaId, "afinada");
        EXPECT_EQ(t->fadeIn, k.wantFadeIn);
        EXPECT_EQ(t->fadeOut, k.wantFadeOut);
        // Switching off does not bring the cut part back.
        ASSERT_TRUE(p.setClipTuneActive("c", false));
        EXPECT_EQ(t->offset, 5000);
        EXPECT_EQ(t->length, 10000);
    }
    // A render wholly after the clip cannot be switched on.
    Clip c = makeClip("c", 0, 1000, 0);
    c.tune.source = "voz";
    c.tune.tuned = "afinada";
    // The clip ends at source frame 1000, where the render begins. Ends are exclusive, so the two
    // share no frame.
    c.tune.sourceOffset = 1000;
    c.tune.length = 500;
    c.tune.active = false;
    Project p = oneClip(c);
    const Project before = p;
    EXPECT_FALSE(p.setClipTuneActive("c", true));
    EXPECT_EQ(p, before);
}

// A restored file lines up with its source frame for frame, so unlike tuning, these operations
// swap mediaId and leave offset, start and length alone.
TEST(ClipRestoreAttach, ApplySwitchAndRemove) {
    Clip c = makeClip("c", 100, 5000, 250);
    c.mediaId = "voz";
    Project p = oneClip(c);
    ClipRestore r;
    r.restored = "limpia";
    r.noise = true;
    r.noiseDb = 18.0f;
    r.humHz = 50;
    r.declip = true;
    ASSERT_TRUE(p.applyClipRestore("c", std::move(r)));
    Clip* t = p.findClip("c");
    EXPECT_EQ(t->mediaId, "limpia");
    EXPECT_EQ(t->restore.source, "voz");
    EXPECT_EQ(t->restore.noiseDb, 18.0f);
    EXPECT_EQ(t->restore.humHz, 50);
    EXPECT_TRUE(t->restore.declip);
    EXPECT_EQ(t->offset, 250);
    EXPECT_EQ(t->start, 100);
    EXPECT_EQ(t->length, 5000);

    // Restoring again starts from the unprocessed audio.
    ClipRestore again;
    again.restored = "limpia2";
    again.active = false;
    ASSERT_TRUE(p.applyClipRestore("c", std::move(again)));
    EXPECT_EQ(t->restore.source, "voz");
    EXPECT_EQ(t->mediaId, "voz");  // inactive: plays the source

    t->mediaId = "algo";
    EXPECT_TRUE(p.setClipRestoreActive("c", false));  // same flag rewrites mediaId
    EXPECT_EQ(t->mediaId, "voz");
    EXPECT_TRUE(p.setClipRestoreActive("c", true));
    EXPECT_EQ(t->mediaId, "limpia2");
    EXPECT_TRUE(p.removeClipRestore("c"));
    EXPECT_EQ(t->mediaId, "voz");
    EXPECT_EQ(t->restore, ClipRestore{});
    EXPECT_FALSE(p.removeClipRestore("c"));
    EXPECT_FALSE(p.setClipRestoreActive("c", true));

    ClipRestore noId;
    // A record that names no restored media is refused, even for a clip that exists.
    EXPECT_FALSE(p.applyClipRestore("c", std::move(noId)));
    ClipRestore other;
    other.restored = "x";
    EXPECT_FALSE(p.applyClipRestore("nada", std::move(other)));
}

// Tuning sits on top of restoration: the tuned render was made from "limpia". While a tune record
// is attached, applying, switching and removing a restoration are all refused, and the tune has to
// be removed first.
TEST(ClipRestoreAttach, TunedClipRefusesEveryRestorationOperation) {
    Clip c = makeClip("c", 0, 1000, 0);
    c.mediaId = "voz";
    Project p = oneClip(c);
    ClipRestore r;
    r.restored = "limpia";
    ASSERT_TRUE(p.applyClipRestore("c", std::move(r)));
    ASSERT_TRUE(p.applyClipTune("c", "afinada", render(0, 1000)));
    EXPECT_EQ(p.findClip("c")->tune.source, "limpia");  // tuning the restored audio
    const Project before = p;
    ClipRestore r2;
    r2.restored = "limpia2";
    EXPECT_FALSE(p.applyClipRestore("c", std::move(r2)));
    EXPECT_FALSE(p.setClipRestoreActive("c", false));
    EXPECT_FALSE(p.removeClipRestore("c"));
    EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace tavro
