// Recorded takes: segments of a recording, adding takes over earlier ones, listing and
// selecting takes.
#include <gtest/gtest.h>

#include "model/takes.h"
#include "model_test_util.h"

namespace tavro {
namespace {

using test::invariantsHold;
using test::makeClip;
using test::makeMedia;

// Checks how one recording is cut into segments and how those segments become numbered take clips
// on a track. takeSegments is tried alone first: from a start position, a skip, a recorded total
// and a loop range it returns triples of position, offset into the recording, and length. addTake
// turns such triples into clips that share a group, and takeGroupClips and selectTake then work on
// those groups. Times are in frames, so 15 * kSr is 15 seconds.
constexpr int64_t kSr = 48000;

TEST(TakeSegments, PlainRecording) {
    // The total includes the skipped frames: 1000 recorded less 200 skipped leaves 800, read from
    // offset 200.
    EXPECT_EQ(takeSegments(5000, 200, 1000, false, 0, 0, 1), (std::vector<TakeSegment>{{5000, 200, 800}}));
    // Skipping the whole recording gives no segment, not one of length zero.
    EXPECT_TRUE(takeSegments(5000, 1000, 1000, false, 0, 0, 1).empty());
    // A negative skip counts as 0, so the whole 1000 frames are used.
    EXPECT_EQ(takeSegments(5000, -30, 1000, false, 0, 0, 1), (std::vector<TakeSegment>{{5000, 0, 1000}}));
    // Starting at or after the loop end is cut as a plain recording.
    EXPECT_EQ(takeSegments(20 * kSr, 0, 5 * kSr, true, 10 * kSr, 20 * kSr, kSr / 5),
              (std::vector<TakeSegment>{{20 * kSr, 0, 5 * kSr}}));
}

TEST(TakeSegments, LoopRecordingPasses) {
    const int64_t skip = 300;
    const int64_t usable = 35 * kSr + kSr / 10;  // 35.1 s
    // Recording starts at 15 s in a loop of 10 to 20 s, so the first pass has 5 s and the next
    // three have 10 s each, 35 s in all. The position jumps back to the loop start on each pass,
    // while the offset runs on by the lengths already used.
    const std::vector<TakeSegment> want = {
        {15 * kSr, skip, 5 * kSr},
        {10 * kSr, skip + 5 * kSr, 10 * kSr},
        {10 * kSr, skip + 15 * kSr, 10 * kSr},
        {10 * kSr, skip + 25 * kSr, 10 * kSr},
    };
    // The last argument is the shortest segment kept. Here it is 9600 frames, so the tail of 4800
    // is dropped; with a minimum of 1 below, the same tail becomes a fifth segment.
    EXPECT_EQ(takeSegments(15 * kSr, skip, usable + skip, true, 10 * kSr, 20 * kSr, kSr / 5), want);
    std::vector<TakeSegment> all = want;
    all.push_back({10 * kSr, skip + 35 * kSr, kSr / 10});
    EXPECT_EQ(takeSegments(15 * kSr, skip, usable + skip, true, 10 * kSr, 20 * kSr, 1), all);
    // A lead-in before the loop start belongs to the first pass.
    EXPECT_EQ(takeSegments(8 * kSr, 0, 15 * kSr, true, 10 * kSr, 20 * kSr, 1),
              (std::vector<TakeSegment>{{8 * kSr, 0, 12 * kSr}, {10 * kSr, 12 * kSr, 3 * kSr}}));
}

TEST(Takes, FirstRecordingOverAnEmptyStretch) {
    Project p;
    const std::string track = p.addTrack("Voz", TrackRole::LeadVocal)->id;
    const MediaItem rec = makeMedia("rec", 30 * kSr);
    const std::vector<TakeSegment> segs = {
        {15 * kSr, 0, 5 * kSr}, {10 * kSr, 5 * kSr, 10 * kSr}, {10 * kSr, 15 * kSr, 10 * kSr}};
    const std::vector<std::string> ids = p.addTake(track, rec, segs, "Voz");
    ASSERT_EQ(ids.size(), 3u);
    const Clip* c0 = p.findClip(ids[0]);
    const Clip* c1 = p.findClip(ids[1]);
    const Clip* c2 = p.findClip(ids[2]);
    EXPECT_EQ(c0->takeNo, 1);
    EXPECT_EQ(c1->takeNo, 2);
    EXPECT_EQ(c2->takeNo, 3);
    EXPECT_EQ(c2->name, "Voz - toma 3");
    EXPECT_EQ(c0->takeGroup, c2->takeGroup);
    EXPECT_TRUE(test::isHexId(c0->takeGroup));
    EXPECT_TRUE(c0->muted);
    EXPECT_TRUE(c1->muted);
    EXPECT_FALSE(c2->muted);  // the last of the longest segments
    EXPECT_EQ(c0->mediaId, "rec");
    EXPECT_EQ(c1->offset, 5 * kSr);
    EXPECT_EQ(p.tracks[0].clips.front().start, 10 * kSr);  // sorted by start
    EXPECT_TRUE(invariantsHold(p));
}

TEST(Takes, RecordingOverAnEarlierTakeMergesItsGroup) {
    Project p;
    Track* t = p.addTrack("Voz", TrackRole::LeadVocal);
    const std::string track = t->id;
    // An old group of two takes: take 1 at 1000..2000, take 2 elsewhere at 9000..9500.
    Clip old1 = makeClip("old1", 1000, 1000);
    old1.takeGroup = "viejo";
    old1.takeNo = 1;
    Clip old2 = makeClip("old2", 9000, 500);
    old2.takeGroup = "viejo";
    // New numbers go on from the highest in the group, not from the count of its clips: after this
    // 4, "dentro" gets 5 and the new take 6.
    old2.takeNo = 4;
    // It covers 999 to 1999, so it overlaps the new take at 1000 to 2000 but is not wholly inside
    // it. That keeps it out of the group and audible.
    Clip loose = makeClip("suelto", 999, 1000);   // sticks out one frame before the take
    Clip inside = makeClip("dentro", 1200, 300);  // no group, wholly inside
    t->clips = {loose, old1, inside, old2};

    const MediaItem rec = makeMedia("rec", 5000);
    const std::vector<std::string> ids = p.addTake(track, rec, {{1000, 0, 1000}}, "Voz");
    ASSERT_EQ(ids.size(), 1u);
    const Clip* neu = p.findClip(ids[0]);
    const std::string group = neu->takeGroup;
    EXPECT_NE(group, "viejo");
    EXPECT_FALSE(neu->muted);
    EXPECT_TRUE(p.findClip("old1")->muted);
    EXPECT_EQ(p.findClip("old1")->takeGroup, group);
    EXPECT_EQ(p.findClip("old1")->takeNo, 1);
    EXPECT_EQ(p.findClip("old2")->takeGroup, group);  // merged with its number
    EXPECT_EQ(p.findClip("old2")->takeNo, 4);
    // Joining the group does not mute a clip. This one lies at 9000 to 9500, clear of the new
    // take, and keeps its state.
    EXPECT_FALSE(p.findClip("old2")->muted);
    EXPECT_EQ(p.findClip("dentro")->takeGroup, group);
    EXPECT_EQ(p.findClip("dentro")->takeNo, 5);  // numbered after the highest, track order
    EXPECT_TRUE(p.findClip("dentro")->muted);
    EXPECT_EQ(neu->takeNo, 6);
    EXPECT_EQ(neu->name, "Voz - toma 6");
    EXPECT_TRUE(p.findClip("suelto")->takeGroup.empty());
    EXPECT_FALSE(p.findClip("suelto")->muted);
    EXPECT_TRUE(invariantsHold(p));

    // The takes competing with the new one, by number.
    EXPECT_EQ(p.takeGroupClips(ids[0]), (std::vector<std::string>{"old1", "dentro", ids[0]}));
    // The answer depends on the clip asked about: only overlapping takes of the group are listed,
    // so this one finds just itself.
    EXPECT_EQ(p.takeGroupClips("old2"), std::vector<std::string>{"old2"});
    EXPECT_TRUE(p.takeGroupClips("suelto").empty());
}

TEST(Takes, SegmentsAreLimitedByTheRecording) {
    Project p;
    const std::string track = p.addTrack("Voz", TrackRole::LeadVocal)->id;
    // The recording has 1000 frames, and each segment given below goes past it or before its start
    // in a different way.
    const MediaItem rec = makeMedia("rec", 1000);
    const std::vector<std::string> ids =
        p.addTake(track, rec, {{-50, -10, 600}, {2000, 1000, 300}, {3000, 700, 900}}, "Voz");
    ASSERT_EQ(ids.size(), 2u);  // the second segment has no audio left
    const Clip* a = p.findClip(ids[0]);
    const Clip* b = p.findClip(ids[1]);
    // A negative position and a negative offset are each raised to 0, and the length stays 600
    // instead of shrinking by the difference.
    EXPECT_EQ(a->start, 0);
    EXPECT_EQ(a->offset, 0);
    EXPECT_EQ(a->length, 600);
    EXPECT_EQ(b->offset, 700);
    // From offset 700 only 1000 - 700 = 300 of the 900 frames asked for exist.
    EXPECT_EQ(b->length, 300);
    EXPECT_EQ(b->takeNo, 3);  // the dropped segment used up number 2
    EXPECT_FALSE(b->muted);   // the main segment is the longest given, the third
    // Muted although it is the longer clip after cutting, 600 frames against 300: the choice
    // compared the given lengths, 600 and 900.
    EXPECT_TRUE(a->muted);
}

TEST(Takes, Refusals) {
    Project p;
    const std::string track = p.addTrack("Voz", TrackRole::LeadVocal)->id;
    // Comparing the whole project at the end shows that a refused call leaves no partial clip or
    // group behind.
    const Project before = p;
    MediaItem noBuffer;
    EXPECT_TRUE(p.addTake(track, noBuffer, {{0, 0, 10}}, "Voz").empty());
    EXPECT_TRUE(p.addTake(track, makeMedia("r", 10), {}, "Voz").empty());
    EXPECT_TRUE(p.addTake("nada", makeMedia("r", 10), {{0, 0, 10}}, "Voz").empty());
    EXPECT_EQ(p, before);
}

TEST(Takes, SelectTakeLeavesExactlyOneAudible) {
    Project p;
    const std::string track = p.addTrack("Voz", TrackRole::LeadVocal)->id;
    const MediaItem rec = makeMedia("rec", 10000);
    std::vector<std::string> ids;
    // Each pass records over the same stretch, 1000 to 3000, so every new take joins the ones
    // before it in one group.
    for (int i = 0; i < 3; ++i) {
        const auto got = p.addTake(track, rec, {{1000, 0, 2000}}, "Voz");
        ASSERT_EQ(got.size(), 1u);
        ids.push_back(got[0]);
    }
    // A take of the group that does not overlap keeps its state.
    p.tracks[0].clips.push_back(makeClip("lejos", 50000, 100));
    // The group is read after the last recording, because recording over earlier takes can give
    // them a new group id.
    p.tracks[0].clips.back().takeGroup = p.findClip(ids[0])->takeGroup;
    p.tracks[0].clips.back().takeNo = 9;
    p.tracks[0].clips.back().muted = true;

    ASSERT_EQ(p.takeGroupClips(ids[1]), ids);
    ASSERT_TRUE(p.selectTake(ids[1]));
    int audible = 0;
    for (const std::string& id : ids) audible += p.findClip(id)->muted ? 0 : 1;
    EXPECT_EQ(audible, 1);
    EXPECT_FALSE(p.findClip(ids[1])->muted);
    EXPECT_TRUE(p.findClip("lejos")->muted);

    // This clip has no group, so selecting it is refused just like an unknown id, and neither call
    // may change the project.
    p.tracks[0].clips.push_back(makeClip("solo", 70000, 100));
    const Project before = p;
    EXPECT_FALSE(p.selectTake("solo"));
    EXPECT_FALSE(p.selectTake("nada"));
    EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace tavro
