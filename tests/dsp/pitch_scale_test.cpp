// Scales, snapping, note and key names, typed keys and key estimation.
#include <gtest/gtest.h>

#include <string>

#include "dsp/pitch_scale.h"

using namespace tavro::pitch;

TEST(PitchScale, Masks) {
    // Bit n stands for pitch class n. 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11, the major scale on
    // Do; the minor scale on La has the same classes and so the same mask.
    EXPECT_EQ(scaleMask(1, 0), 0xAB5);
    EXPECT_EQ(scaleMask(2, 9), 0xAB5);
    // An unknown scale gives an empty mask, whereas the key may be any integer and wraps around
    // the octave: -3 is 9 and 14 is 2.
    EXPECT_EQ(scaleMask(6, 0), 0);
    EXPECT_EQ(scaleMask(-1, 0), 0);
    EXPECT_EQ(scaleMask(0, 5), 0xFFF);
    EXPECT_EQ(scaleMask(1, -3), scaleMask(1, 9));
    EXPECT_EQ(scaleMask(5, 14), scaleMask(5, 2));
    EXPECT_STREQ(scaleName(3), "Menor armonica");
    EXPECT_STREQ(scaleName(6), "");
}

TEST(PitchScale, Snapping) {
    struct Case {
        float in;
        int key, scale;
        float out;
    } cases[] = {
        {61.0f, 0, 1, 60.0f},  {61.2f, 0, 1, 62.0f}, {60.8f, 0, 1, 60.0f}, {61.6f, 0, 1, 62.0f},
        {60.4f, 0, 1, 60.0f},  {61.4f, 0, 0, 61.0f}, {61.5f, 0, 7, 62.0f}, {-0.5f, 0, 0, -1.0f},
        {69.39f, 0, 1, 69.0f}, {66.0f, 0, 4, 67.0f}, {70.0f, 9, 2, 69.0f}, {70.6f, 9, 2, 71.0f},
    };
    // The nearest note of the scale wins and a tie goes down: 61.0 lies midway between 60 and 62
    // and becomes 60. The chromatic scale rounds halves away from zero, so -0.5 becomes -1, and
    // the unknown scale 7 is treated as chromatic.
    for (const Case& c : cases)
        EXPECT_EQ(snapToScale(c.in, c.key, c.scale), c.out)
            << c.in << " key " << c.key << " scale " << c.scale;

    std::vector<NoteSegment> notes = {{0, 9, 61.2f, 61.2f}, {10, 19, 64.4f, 64.4f}};
    // Only the target is rewritten. The measured pitch stays, so the notes can be snapped again to
    // another key without adding up errors.
    snapNotes(notes, 0, 1);
    EXPECT_EQ(notes[0].target, 62.0f);
    EXPECT_EQ(notes[1].target, 64.0f);
    EXPECT_FLOAT_EQ(notes[0].pitch, 61.2f);
}

TEST(PitchScale, Names) {
    EXPECT_EQ(noteName(69.0f), "La4");
    EXPECT_EQ(noteName(60.0f), "Do4");
    EXPECT_EQ(noteName(0.0f), "Do-1");
    // The pitch is rounded before it is named: 61.6 becomes 62. Below zero the class wraps and the
    // octave goes down, so -1 is Si of octave -2.
    EXPECT_EQ(noteName(61.6f), "Re4");
    EXPECT_EQ(noteName(-1.0f), "Si-2");
    EXPECT_EQ(noteName(-0.5f), "Si-2");
    EXPECT_EQ(noteName(127.0f), "Sol9");
    EXPECT_EQ(keyLabel(21, 1), "La mayor");
    EXPECT_EQ(keyLabel(9, 2), "La menor");
    EXPECT_EQ(keyLabel(0, 9), "Do (cromatica)");
    EXPECT_EQ(keyLabel(0, 0), "Do (cromatica)");
    EXPECT_EQ(keyLabel(-1, 5), "Si pentatonica menor");
    EXPECT_STREQ(pitchClassName(-1), "Si");
}

TEST(PitchScale, ParseKey) {
    struct Case {
        const char* text;
        int key, scale;
    } cases[] = {
        {"La menor", 9, 2},
        {"Am", 9, 2},
        {"do", 0, 1},
        {"Sib mayor", 10, 1},
        {"Do bemol", 11, 1},
        {"re sostenido menor", 3, 2},
        {"F\xE2\x99\xAFm", 6, 2},
        {"Eb", 3, 1},
        {"dom", 0, 2},
        {"  mi", 4, 1},
        {"mib", 3, 1},
        {"Am7", 9, 1},
        {"Am ", 9, 2},
        {"\xE2\x99\xAD", 11, 1},
        {"bb", 10, 1},
        {"\tSOL# min", 8, 2},
        {"fa sostenida", 6, 1},
        {"Si", 11, 1},
        {"c maj", 0, 1},
    };
    // Some short texts could be read in two ways: "dom" is Do plus a minor sign, "mib" is Mi flat,
    // and "bb" is B flat. "Am7" comes out as major because what follows the note is not just the
    // minor sign. A flat on Do wraps from 0 to 11.
    for (const Case& c : cases) {
        int key = -7, scale = -7;
        EXPECT_TRUE(parseKey(c.text, key, scale)) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
        EXPECT_EQ(scale, c.scale) << c.text;
    }
    for (const char* bad : {"", "   ", "xyz", "h", "\t"}) {
        // -7 is no valid result, so it shows that a failed parse leaves both outputs untouched.
        int key = -7, scale = -7;
        EXPECT_FALSE(parseKey(bad, key, scale)) << bad;
        EXPECT_EQ(key, -7);
        EXPECT_EQ(scale, -7);
    }
}

namespace {

// The weight of a class is the length of its note in hops. Notes are laid end to end, and the -1
// is there because the end hop is inclusive.
std::vector<NoteSegment> notesWithWeights(const std::vector<std::pair<int, int>>& pcWeights) {
    std::vector<NoteSegment> out;
    int hop = 0;
    for (auto [pc, w] : pcWeights) {
        out.push_back({hop, hop + w - 1, 60.0f + pc, 60.0f + pc});
        hop += w;
    }
    return out;
}

}  // namespace

TEST(PitchScale, DetectKey) {
    const Track track;
    // 99 hops in three classes are refused, and so are 100 hops in only two. A refused guess still
    // holds key 0 and major, so callers have to look at `valid`.
    const KeyGuess tooShort = detectKey(track, notesWithWeights({{0, 33}, {4, 33}, {7, 33}}));
    EXPECT_FALSE(tooShort.valid);
    EXPECT_EQ(tooShort.key, 0);
    EXPECT_EQ(tooShort.scale, 1);
    EXPECT_FALSE(detectKey(track, notesWithWeights({{0, 50}, {7, 50}})).valid);

    const KeyGuess cMajor =
        detectKey(track, notesWithWeights({{0, 20}, {2, 20}, {4, 20}, {5, 20}, {7, 20}, {9, 20}, {11, 20}}));
    EXPECT_TRUE(cMajor.valid);
    EXPECT_EQ(cMajor.key, 0);
    EXPECT_EQ(cMajor.scale, 1);
    EXPECT_NEAR(cMajor.correlation, 0.756, 0.001);

    // These are the same seven classes as in the major case above. Only the longer La, Mi and Do
    // turn the answer to La minor.
    const KeyGuess aMinor =
        detectKey(track, notesWithWeights({{9, 40}, {0, 20}, {4, 30}, {2, 10}, {5, 10}, {7, 10}, {11, 10}}));
    EXPECT_TRUE(aMinor.valid);
    EXPECT_EQ(aMinor.key, 9);
    EXPECT_EQ(aMinor.scale, 2);
    EXPECT_NEAR(aMinor.correlation, 0.947, 0.001);

    // Every class with the same weight: key 0, major, correlation 0, valid.
    std::vector<std::pair<int, int>> flat;
    // Equal weights have no variance, which would make a correlation 0 / 0. The expected result is
    // a plain 0 with the first key.
    for (int pc = 0; pc < 12; ++pc) flat.push_back({pc, 10});
    const KeyGuess even = detectKey(track, notesWithWeights(flat));
    EXPECT_TRUE(even.valid);
    EXPECT_EQ(even.key, 0);
    EXPECT_EQ(even.correlation, 0.0f);
}
