// The lyrics text formats: time tags, the LRC and text writers, the reader of both forms and
// the two lookups, as tables of the cases they must get right.
#include "model/lyrics_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavro {
namespace {

constexpr int kRate = 48000;
// Seconds to samples at 48 kHz. Adding 0.5 before the cast rounds non-negative values to the
// nearest sample, so a product that lands just under a whole number is not cut down by one:
// sec(5.5) is 264000.
constexpr int64_t sec(double s) { return int64_t(s * 48000.0 + 0.5); }

// Gives a braced list its vector type inside the test macros, where a bare list would be split at
// its commas.
std::vector<LyricLine> L(std::initializer_list<LyricLine> l) { return l; }

// A tag rounds to the nearest hundredth, which is 480 samples at 48 kHz: 239 still gives .00 and
// 240 gives .01. Negative positions count as zero, a rate of 0 is treated as 48000, and minutes
// run past 59 without an hours field. The INT64_MAX row shows that the rounding must not overflow.
TEST(LyricsText, TimeTags) {
    struct Case {
        int64_t position;
        int rate;
        const char* tag;
    };
    const Case cases[] = {
        {0, kRate, "[00:00.00]"},           {24000, kRate, "[00:00.50]"},     {239, kRate, "[00:00.00]"},
        {240, kRate, "[00:00.01]"},         {sec(60), kRate, "[01:00.00]"},   {sec(6000), kRate, "[100:00.00]"},
        {-5, kRate, "[00:00.00]"},          {24000, 0, "[00:00.50]"},         {sec(65.25), kRate, "[01:05.25]"},
        {INT64_MAX, kRate, "[3202559735019:01.16]"},
    };
    for (const Case& c : cases) EXPECT_EQ(lrcTimeTag(c.position, c.rate), c.tag) << c.position;
}

// Sorting depends on the whole text. If every line with text has a time, blank lines are dropped
// and the rest is sorted; one untimed line of text is enough to keep the file's order. Text
// without any times keeps its inner blank lines as empty entries.
TEST(LyricsText, ReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<LyricLine> lines;
    };
    // A positive offset, in milliseconds, moves lines earlier: 500 takes 1.00 s to 0.50 s. Results
    // are held between 0 and 3600000 s, which is 1000 hours. A third field after a colon is
    // hundredths, so "[01:02:03]" is 62.03 s. A bracket that is not a valid time, such as one with
    // 60 seconds or four fraction digits, stays in the text.
    const Case cases[] = {
        {"empty", "", {}},
        {"blank lines only", "\n  \n\t\n", {}},
        {"plain with a blank line", "hola\n\nadios", L({{-1, "hola"}, {-1, ""}, {-1, "adios"}})},
        {"timed, sorted, blank dropped", "[00:12.00]uno\n\n[00:05.50]dos\n",
         L({{sec(5.5), "dos"}, {sec(12), "uno"}})},
        {"two tags one text", "[00:10.00][00:20.00] coro", L({{sec(10), "coro"}, {sec(20), "coro"}})},
        {"a lone tag", "[00:10.00]", L({{sec(10), ""}})},
        {"metadata", "[ti:Mi cancion]\n[ar:Alguien]\n[00:01.00]a", L({{sec(1), "a"}})},
        {"offset earlier", "[offset:500]\n[00:01.00]a", L({{sec(0.5), "a"}})},
        {"offset later", "[offset:-500]\n[00:01.00]a", L({{sec(1.5), "a"}})},
        {"offset past zero", "[offset:2000]\n[00:01.00]a", L({{0, "a"}})},
        {"offset not a number", "[offset:abc]\n[00:01.00]a", L({{sec(1), "a"}})},
        {"offset beyond 1000 hours", "[offset:-59999999999909901]\n[00:10.00]a", L({{sec(3600000), "a"}})},
        {"a time beyond 1000 hours", "[9999999:00.00]a", L({{sec(3600000), "a"}})},
        {"m:s", "[1:5]x", L({{sec(65), "x"}})},
        {"m:s:f", "[01:02:03]x", L({{sec(62.03), "x"}})},
        {"one fraction digit", "[1:02.5]x", L({{sec(62.5), "x"}})},
        {"three fraction digits", "[1:02.123]x", L({{sec(62.123), "x"}})},
        {"spaces inside", "[ 1:02 ] x", L({{sec(62), "x"}})},
        {"four fraction digits", "[1:02.1234]x", L({{-1, "[1:02.1234]x"}})},
        {"sixty seconds", "[1:60]x", L({{-1, "[1:60]x"}})},
        {"no minutes", "[:30]x", L({{-1, "[:30]x"}})},
        {"time before a non-tag", "[00:01.00][coro] x", L({{sec(1), "[coro] x"}})},
        {"mixed keeps order", "[00:01.00]a\nverso", L({{sec(1), "a"}, {-1, "verso"}})},
        {"mixed not sorted", "[00:09.00]b\n[00:01.00]a\nverso", L({{sec(9), "b"}, {sec(1), "a"}, {-1, "verso"}})},
        {"byte-order mark", "\xEF\xBB\xBFhola", L({{-1, "hola"}})},
        {"CR LF", "[00:02.00]b\r\n[00:01.00]a\r\n", L({{sec(1), "a"}, {sec(2), "b"}})},
        {"accents kept, blanks trimmed", "  cancio\xC3\xB3n \t", L({{-1, "cancio\xC3\xB3n"}})},
        {"huge minutes are text", std::string("[") + std::string(400, '9') + ":00]x",
         L({{-1, std::string("[") + std::string(400, '9') + ":00]x"}})},
    };
    for (const Case& c : cases) EXPECT_EQ(parseLyrics(c.text, kRate, nullptr), c.lines) << c.name;
}

TEST(LyricsText, ALineOfManyTagsGivesOneLinePerTagInTheirOrder) {
    // Tags one after the other and with blanks between, each a different time.
    std::string line;
    // Each tag is one hundredth after the last, 480 samples, so no position is lost to rounding:
    // tag 250 is "[00:02.50]" at 120000. Every third tag is followed by two blanks, which must not
    // end the run of tags.
    for (int i = 0; i < 3000; ++i) line += lrcTimeTag(sec(i * 0.01), kRate) + (i % 3 == 0 ? "  " : "");
    // The blanks around the text are trimmed, and every tag gets the same text.
    line += " coro final ";
    const std::vector<LyricLine> lines = parseLyrics(line, kRate, nullptr);
    ASSERT_EQ(lines.size(), 3000u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].position, sec(double(i) * 0.01)) << i;
        EXPECT_EQ(lines[i].text, "coro final") << i;
    }
}

TEST(LyricsText, TitleReachesOnlyAGivenOutput) {
    std::string title = "antes";
    // Of two title tags the last one wins, and neither becomes a lyric line. Other tests pass
    // nullptr when they do not want the title.
    const auto lines = parseLyrics("[ti:Mi cancion]\n[ti:Otra]\n[00:01.00]a", kRate, &title);
    EXPECT_EQ(title, "Otra");
    EXPECT_EQ(lines.size(), 1u);
}

// Far times keep their place through writing and reading again (the fuzzer found a line 1.9
// million years out whose tag moved by a hundredth on every trip).
TEST(LyricsText, FarTimesSurviveTheRoundTrip) {
    // A hundredth is a whole number of samples at each of these rates: 960, 441 and 80.
    for (const int rate : {96000, 44100, 8000}) {
        // The offset pushes the 10 s line far beyond the limit, where it is held at 1000 hours,
        // written as 60000 minutes. The unclosed "[ro" is text and must come through untouched.
        const std::string text = "[offset:-59999999999909901]\n[00:10.00][ro\n";
        const std::string lrc = lyricsToLrc(parseLyrics(text, rate, nullptr), rate, std::string());
        // The offset tag is not written back, because the position already includes it; writing it
        // again would shift the line on the next reading.
        EXPECT_EQ(lrc, "[60000:00.00][ro\n") << rate;
        EXPECT_EQ(lyricsToLrc(parseLyrics(lrc, rate, nullptr), rate, std::string()), lrc) << rate;
    }
}

TEST(LyricsText, WritersAndRoundTrip) {
    const auto lines = L({{sec(1), "a"}, {-1, "b"}});
    // A title adds its tag as the first line, and an empty title adds none.
    EXPECT_EQ(lyricsToLrc(lines, kRate, "T"), "[ti:T]\n[00:01.00]a\nb\n");
    EXPECT_EQ(lyricsToLrc(lines, kRate, ""), "[00:01.00]a\nb\n");
    EXPECT_EQ(lyricsToText(lines), "a\nb\n");
    EXPECT_EQ(lyricsToText({}), "");

    // LRC -> lines -> LRC is stable for lines on hundredths.
    const std::string lrc = "[00:01.00]uno\n[00:02.50]dos\n[01:03.07]\n[02:00.99]cuatro\n";
    const auto read = parseLyrics(lrc, kRate, nullptr);
    EXPECT_EQ(lyricsToLrc(read, kRate, ""), lrc);
    EXPECT_EQ(parseLyrics(lyricsToLrc(read, kRate, ""), kRate, nullptr), read);
}

TEST(LyricsText, Lookups) {
    // The untimed line has position -1, which is below every time asked for, so the lookup has to
    // skip it: 50000 gives 0 and not 2, and asking for -1 finds nothing. A line counts from its
    // exact start, so 96000 already gives 1.
    const auto a = L({{0, "x"}, {sec(2), "y"}, {-1, "z"}});
    EXPECT_EQ(lyricLineAt(a, 50000), 0);
    EXPECT_EQ(lyricLineAt(a, 96000), 1);
    EXPECT_EQ(lyricLineAt(a, -1), -1);
    const auto b = L({{sec(2), "y"}, {0, "x"}});
    // Both lines have started by 100000, and the later one in the list is the answer even though
    // its time is the earlier.
    EXPECT_EQ(lyricLineAt(b, 100000), 1);
    const auto c = L({{-1, ""}, {-1, "a"}});
    // Blank lines are skipped, so the search from 0 reaches index 1. A start past the end finds
    // nothing, and a negative start searches from the beginning.
    EXPECT_EQ(nextLyricLine(c, 0), 1);
    EXPECT_EQ(nextLyricLine(c, 2), -1);
    EXPECT_EQ(nextLyricLine(c, -5), 1);
}

// The bytes of `text` in UTF-16, little- or big-endian, led by the byte-order mark.
std::string utf16Bytes(const std::u16string& text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t u : text) {
        // Each unit is split into two bytes: U+00F3 becomes F3 00 in little-endian order and 00 F3
        // in big-endian. Surrogate pairs are already two units and need no special case.
        const char lo = char(u & 0xFF), hi = char(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

std::string randomBytes(size_t n, bool withNul) {
    // The fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 gen(20240611);
    std::string out(n, '\0');
    for (char& c : out) {
        c = char(gen() & 0xFF);
        // Zero bytes are swapped for 0xFF when the caller wants noise that a check for NUL would
        // miss.
        if (!withNul && c == '\0') c = char(0xFF);
    }
    return out;
}

TEST(LyricsText, FileBytesBecomeUtf8TextOrNone) {
    struct Case {
        const char* name;
        std::string bytes;
        // No value means the bytes were refused as text; an empty string is an accepted, empty
        // file.
        std::optional<std::string> text;
    };
    const std::string song = "[00:01.00]canci\xC3\xB3n\r\n[00:02.50]\xC2\xA1ol\xC3\xA9!\r\n";
    const std::u16string song16 = u"[00:01.00]canci\u00F3n\r\n[00:02.50]\u00A1ol\u00E9!\r\n";
    // Control bytes are tolerated up to a quarter: 2 of 8 pass and 3 of 8 do not. A NUL is refused
    // at once, also after decoding UTF-16. The UTF-32 mark begins with the UTF-16 one, and the
    // zero unit after it causes the refusal. Broken UTF-16 turns into U+FFFD, while bytes that are
    // not valid UTF-8 pass unchanged.
    const Case cases[] = {
        {"UTF-8 as it is", song, song},
        {"UTF-8 mark left for the reader", "\xEF\xBB\xBFhola", "\xEF\xBB\xBFhola"},
        {"UTF-16 little-endian", utf16Bytes(song16, true), song},
        {"UTF-16 big-endian", utf16Bytes(song16, false), song},
        {"UTF-16 beyond the basic plane", utf16Bytes(u"\U0001F3B5 a", true), "\xF0\x9F\x8E\xB5 a"},
        {"UTF-16 unpaired surrogate", utf16Bytes(std::u16string{char16_t(0xD800), u'a'}, false), "\xEF\xBF\xBD" "a"},
        {"UTF-16 last odd byte", utf16Bytes(u"ab", true) + "c", "ab\xEF\xBF\xBD"},
        {"UTF-16 mark alone", "\xFF\xFE", ""},
        {"empty", "", ""},
        {"Latin-1 accents among ASCII", "canci\xF3n de amor\n", "canci\xF3n de amor\n"},
        {"a quarter of control bytes", "ab\x01" "cdef\x02", "ab\x01" "cdef\x02"},
        {"more than a quarter", "ab\x01" "cde\x02\x03", std::nullopt},
        {"NUL inside a line", std::string("uno\ndo\0s\n", 9), std::nullopt},
        {"UTF-16 without a mark", std::string("h\0o\0l\0a\0", 8), std::nullopt},
        {"UTF-16 holding U+0000", utf16Bytes(std::u16string(u"a\0b", 3), true), std::nullopt},
        {"UTF-32 little-endian mark", std::string("\xFF\xFE\0\0h\0\0\0", 8), std::nullopt},
        {"random bytes", randomBytes(1 << 20, true), std::nullopt},
        {"random bytes without NUL", randomBytes(1 << 20, false), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(lyricsFileText(c.bytes), c.text) << c.name;

    // What a Windows editor saves as "Unicode" reads as the same lines as its UTF-8 form.
    const std::optional<std::string> fromUtf16 = lyricsFileText(utf16Bytes(song16, true));
    // The value is dereferenced next, so the test has to stop here if there is none.
    ASSERT_TRUE(fromUtf16);
    EXPECT_EQ(parseLyrics(*fromUtf16, kRate, nullptr),
              L({{sec(1), "canci\xC3\xB3n"}, {sec(2.5), "\xC2\xA1ol\xC3\xA9!"}}));
}

TEST(LyricsText, TrimLeavesMultibyteBytes) {
    EXPECT_EQ(trimWhitespace(" \t\v\f\r\n"), "");
    // U+00A0 is the bytes C2 A0. Trimming the A0 as a blank would leave a lone C2 at the end,
    // which is no longer valid UTF-8.
    EXPECT_EQ(trimWhitespace("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_EQ(trimWhitespace("  a b  "), "a b");
}

}  // namespace
}  // namespace tavro
