// Note segmentation of pitch tracks and the per-hop correction curve.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/pitch_notes.h"

using namespace tavro::pitch;

namespace {

// A hop of 240 frames at 48000 Hz is 5 ms. Confidence and level are the same in every hop, so the
// pitch values alone decide where notes begin and end; a pitch of 0 marks an unvoiced hop.
Track trackOf(std::vector<float> midi) {
    Track t;
    t.sampleRate = 48000;
    t.hop = 240;
    t.confidence.assign(midi.size(), 1.0f);
    t.rms.assign(midi.size(), 0.1f);
    // The move comes last because the two assign calls above still need midi.size().
    t.midi = std::move(midi);
    return t;
}

}  // namespace

TEST(PitchNotes, SteadyNoteWithVibrato) {
    std::vector<float> m(100);
    for (int i = 0; i < 100; ++i)
        m[i] = 64.0f + 0.4f * static_cast<float>(std::sin(2.0 * std::numbers::pi * i / 36.0));
    // median gets a copy so that `m` keeps its time order for the segmentation, whatever median
    // does to its argument.
    std::vector<float> copy = m;
    const float expected = median(copy);
    const auto notes = segmentNotes(trackOf(m));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].startHop, 0);
    // endHop is inclusive: 100 hops end at 99. The swing of 0.4 semitones either way must not
    // split the note, and its target starts out equal to the median pitch.
    EXPECT_EQ(notes[0].endHop, 99);
    EXPECT_FLOAT_EQ(notes[0].pitch, expected);
    EXPECT_FLOAT_EQ(notes[0].target, expected);
}

TEST(PitchNotes, SplitsAStepAtTheJump) {
    std::vector<float> m(100, 60.0f);
    for (int i = 50; i < 100; ++i) m[i] = 62.0f;
    const auto notes = segmentNotes(trackOf(m));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].startHop, 0);
    EXPECT_EQ(notes[0].endHop, 49);
    EXPECT_EQ(notes[0].pitch, 60.0f);
    // The second note begins on the very hop after the first one ends, so a step without silence
    // leaves neither a gap nor an overlap.
    EXPECT_EQ(notes[1].startHop, 50);
    EXPECT_EQ(notes[1].endHop, 99);
    EXPECT_EQ(notes[1].pitch, 62.0f);
    EXPECT_EQ(notes[1].target, 62.0f);
}

TEST(PitchNotes, RunsAndShortNotes) {
    // A lone voiced run of 5 hops keeps its single note; unvoiced hops belong to no note.
    std::vector<float> m = {0, 0, 61, 61, 61, 61, 61, 0, 0};
    auto notes = segmentNotes(trackOf(m));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].startHop, 2);
    EXPECT_EQ(notes[0].endHop, 6);
    // A track without any voiced hop gives no notes at all.
    EXPECT_TRUE(segmentNotes(trackOf(std::vector<float>(50, 0.0f))).empty());

    // Two separate runs give two notes in time order.
    std::vector<float> two(120, 0.0f);
    for (int i = 0; i < 50; ++i) two[i] = 60.0f;
    for (int i = 70; i < 120; ++i) two[i] = 67.0f;
    notes = segmentNotes(trackOf(two));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].startHop, 70);
    EXPECT_EQ(notes[1].pitch, 67.0f);
}

TEST(PitchNotes, CurveWithoutOrWithUnmovedNotes) {
    const Track t = trackOf(std::vector<float>(30, 60.3f));
    // Without notes the curve still has one value per hop, each of them zero.
    EXPECT_EQ(correctionCurve(t, {}, {}), std::vector<float>(30, 0.0f));
    const std::vector<NoteSegment> same = {{0, 29, 60.3f, 60.3f}};
    EXPECT_EQ(correctionCurve(t, same, {1.0f, 0.0f, 0.0f}), std::vector<float>(30, 0.0f));
    // The length follows the track and not the notes: an empty track gives an empty curve even
    // though a note is passed.
    EXPECT_TRUE(correctionCurve(trackOf({}), same, {}).empty());
}

TEST(PitchNotes, CurveAmountFlattenAndUnvoiced) {
    std::vector<float> m(20, 0.0f);
    for (int i = 5; i < 20; ++i) m[i] = 60.0f + (i % 2 ? 0.2f : -0.2f);
    const Track t = trackOf(m);
    const std::vector<NoteSegment> note = {{5, 19, 60.0f, 62.0f}};
    // Half of the 2 semitones from 60 to 62 is 1.0, the same in each voiced hop, so the wobble of
    // 0.2 around the note is kept.
    const auto half = correctionCurve(t, note, {0.5f, 0.0f, 0.0f});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(half[i], 0.0f) << i;  // working curve is 1.0 there
    for (int i = 5; i < 20; ++i) EXPECT_FLOAT_EQ(half[i], 1.0f) << i;

    // Full flattening also cancels the wobble: hop 5 is at 60.2 and gets 1.8, hop 6 is at 59.8 and
    // gets 2.2.
    const auto full = correctionCurve(t, note, {1.0f, 1.0f, 0.0f});
    for (int i = 5; i < 20; ++i) EXPECT_NEAR(m[i] + full[i], 62.0f, 1e-5) << i;

    // The note asks for 20 semitones, but the curve stops at 12. The out-of-range amount and
    // flatten values must not carry it past that limit.
    const auto clamped = correctionCurve(t, {{5, 19, 60.0f, 80.0f}}, {2.0f, -1.0f, 0.0f});
    for (int i = 5; i < 20; ++i) EXPECT_EQ(clamped[i], 12.0f);
}

TEST(PitchNotes, CurveRampsBetweenNotes) {
    std::vector<float> m(30, 60.0f);
    m[14] = 0.0f;
    const Track t = trackOf(m);
    // The shifts are +1 and -1, and the gap from hop 9 to hop 19 is 10 hops, so the ramp falls 0.2
    // per hop: 0.8 at hop 10 and -0.8 at hop 18.
    const std::vector<NoteSegment> notes = {{0, 9, 60.0f, 61.0f}, {19, 29, 60.0f, 59.0f}};
    const auto c = correctionCurve(t, notes, {1.0f, 0.0f, 0.0f});
    for (int j = 10; j <= 18; ++j) {
        if (j == 14) {
            EXPECT_EQ(c[j], 0.0f);
            continue;
        }
        EXPECT_NEAR(c[j], 1.0f - 2.0f * (j - 9) / 10.0f, 1e-6) << j;
    }
    EXPECT_NEAR(c[10], 1.0f - 0.2f, 1e-6);

    // Notes lying partly or wholly outside the track are clipped or own nothing.
    const std::vector<NoteSegment> outside = {{-10, -3, 60.0f, 62.0f}, {25, 40, 60.0f, 61.0f}};
    const auto o = correctionCurve(t, outside, {1.0f, 0.0f, 0.0f});
    ASSERT_EQ(o.size(), 30u);
    EXPECT_FLOAT_EQ(o[29], 1.0f);
}

TEST(PitchNotes, TransitionSmoothing) {
    const Track t = trackOf(std::vector<float>(200, 60.0f));
    const std::vector<NoteSegment> notes = {{0, 99, 60.0f, 60.0f}, {100, 199, 60.0f, 62.0f}};
    const auto sharp = correctionCurve(t, notes, {1.0f, 0.0f, 0.0f});
    // 50 ms are 10 hops. The step from 0 to 2 is spread to both sides of hop 100, so the hop
    // before it already rises and the hop itself has not yet arrived.
    const auto smooth = correctionCurve(t, notes, {1.0f, 0.0f, 50.0f});
    EXPECT_EQ(sharp[99], 0.0f);
    EXPECT_EQ(sharp[100], 2.0f);
    EXPECT_GT(smooth[99], 0.3f);
    EXPECT_LT(smooth[100], 1.7f);
    // Smoothing must not overshoot or ripple: the curve never falls, apart from a small allowance
    // for rounding.
    for (size_t i = 1; i < smooth.size(); ++i) EXPECT_GE(smooth[i], smooth[i - 1] - 1e-6f);
    EXPECT_NEAR(smooth[0], 0.0f, 0.01f);
    EXPECT_NEAR(smooth[199], 2.0f, 0.01f);
}
