// UTF-16 conversion, time stamps, position text and base64.
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Checks conversion between UTF-8 and UTF-16, time and timestamp text, base64, and cutting UTF-8
// to a byte limit. Most cases are tables of input and exact expected output, with the edge cases
// spelled out as raw bytes. Conversion replaces ill-formed input with U+FFFD, while base64
// decoding reports failure through an empty optional.
TEST(Text, EmptyConvertsToEmpty) {
    EXPECT_EQ(tavro::utf16ToUtf8(u""), "");
    EXPECT_EQ(tavro::utf8ToUtf16(""), u"");
}

TEST(Text, WellFormedTextRoundTrips) {
    // Holds characters of one, two, three and four UTF-8 bytes; the last kind needs a surrogate
    // pair in UTF-16.
    const std::string s = "Canci\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x8E\xB5 a";  // o-acute, euro, U+1F3B5
    const std::u16string w = tavro::utf8ToUtf16(s);
    EXPECT_EQ(w, u"Canci\u00F3n \u20AC \U0001F3B5 a");
    EXPECT_EQ(tavro::utf16ToUtf8(w), s);
}

TEST(Text, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
        size_t illFormedBytes;
    };
    // The third column counts bad bytes, not replacement characters. The cut-off \xE2\x82 is a
    // valid beginning, so its two bytes give one U+FFFD but count as 2. In \xC0\x80 neither byte
    // can begin or continue a character there, so each gets its own.
    const Case cases[] = {
        {"a\x80"
         "b",
         u"a\uFFFDb", 1},                                      // stray continuation byte
        {"\xFF", u"\uFFFD", 1},                                // byte never used in UTF-8
        {"\xC3", u"\uFFFD", 1},                                // cut off at the end
        {"\xE2\x82", u"\uFFFD", 2},                            // cut off: one maximal subpart
        {"\xC0\x80", u"\uFFFD\uFFFD", 2},                      // overlong NUL
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 3},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},  // above U+10FFFF
        {"\xE2\x82x", u"\uFFFDx", 2},                          // broken in the middle, next char kept
        {"Canci\xC3\xB3n \xEF\xBF\xBD", u"Canci\u00F3n \uFFFD", 0},  // a well-formed U+FFFD is no error
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::utf8ToUtf16(c.in), c.out) << "input bytes: " << c.in.size();
        EXPECT_EQ(tavro::illFormedUtf8Bytes(c.in), c.illFormedBytes) << "input bytes: " << c.in.size();
    }
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
    const std::u16string high = {u'a', char16_t(0xD800), u'b'};
    const std::u16string low = {char16_t(0xDC00)};
    // Both halves are present but in the wrong order, so they do not form a pair and each is
    // replaced.
    const std::u16string reversed = {char16_t(0xDC00), char16_t(0xD800)};
    EXPECT_EQ(tavro::utf16ToUtf8(high),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(tavro::utf16ToUtf8(low), "\xEF\xBF\xBD");
    EXPECT_EQ(tavro::utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, FormatTimeTable) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Rounding to milliseconds comes before the split into minutes and seconds: 59.9995 becomes
    // 60000 ms and prints as 1:00.000, never as 0:60.000. Negative times give zero, and minutes
    // run past 60 because there is no hours field.
    const Case cases[] = {
        {0.0, "0:00.000"},     {1.5, "0:01.500"},      {61.25, "1:01.250"},    {59.9995, "1:00.000"},
        {3725.0, "62:05.000"}, {-0.001, "0:00.000"},   {-3725.0, "0:00.000"},  {0.0004, "0:00.000"},
        {0.0005, "0:00.001"},  {599.9994, "9:59.999"}, {6000.0, "100:00.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavro::formatTime(c.seconds), c.text) << c.seconds;
}

TEST(Text, FormatTimeOfNonFiniteValuesIsZero) {
    EXPECT_EQ(tavro::formatTime(std::numeric_limits<double>::quiet_NaN()), "0:00.000");
    EXPECT_EQ(tavro::formatTime(-std::numeric_limits<double>::infinity()), "0:00.000");
    // Too large for 64-bit milliseconds: stays a well-formed text rather than garbage.
    const std::string big = tavro::formatTime(1e300);
    // Only the shape is checked, as the exact digits for such a value are not part of the rule.
    EXPECT_TRUE(std::regex_match(big, std::regex(R"(\d+:\d\d\.\d\d\d)"))) << big;
}

TEST(Text, TimestampShapes) {
    // The file form uses dashes and an underscore, with no colons.
    EXPECT_TRUE(std::regex_match(tavro::fileTimestamp(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
    EXPECT_TRUE(std::regex_match(tavro::isoTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
}

using tavro::base64Decode;
using tavro::base64Encode;

TEST(Text, Base64KnownVectorsAndLengths) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xFF\x80", 3), "AP+A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        // Each started group of three bytes takes four characters: four bytes make two groups, so
        // "foob" gives 8.
        EXPECT_EQ(base64Encode(c.bytes).size(), 4 * ((c.bytes.size() + 2) / 3));
        ASSERT_TRUE(base64Decode(c.text).has_value()) << c.text;
        EXPECT_EQ(*base64Decode(c.text), c.bytes);
        // Without its padding the text decodes to the same bytes.
        std::string bare = c.text;
        while (!bare.empty() && bare.back() == '=') bare.pop_back();
        // The "<fail>" text keeps a failed decode apart from a valid empty result.
        EXPECT_EQ(base64Decode(bare).value_or("<fail>"), c.bytes);
    }
    std::string all;
    // Covers each byte value once, including NUL, so the strings must be handled by length.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64Decode(base64Encode(all)).value_or(""), all);
    // '=' ends the decoding, whatever follows.
    EXPECT_EQ(base64Decode("Zm8=!!!").value_or("<fail>"), "fo");
    // Spaces, line breaks, the URL-safe characters '-' and '_', and non-ASCII bytes are refused
    // rather than skipped.
    for (const char* bad : {"Zm 9v", "Zm9v\n", "Zm-9", "Zm_9", "Zm\xC3\xA9"})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace

// The limit is in bytes, and a character that does not fit whole is dropped. Two euro signs take 6
// bytes, so limits of 4 and 5 both leave one sign of 3 bytes.
TEST(Text, CutUtf8NeverSplitsACharacter) {
    struct Case {
        std::string text;
        size_t max;
        std::string expected;
    };
    const std::string n = "\xC3\xB1";          // ñ, two bytes
    const std::string euro = "\xE2\x82\xAC";   // €, three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
    const Case cases[] = {
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a" + n, 2, "a"},
        {"a" + n, 3, "a" + n},
        {euro + euro, 4, euro},
        {euro + euro, 5, euro},
        {euro + euro, 6, euro + euro},
        {"x" + clef, 4, "x"},
        {"x" + clef, 5, "x" + clef},
        {n, 1, ""},
    };
    for (const Case& c : cases) {
        const std::string got = tavro::cutUtf8(c.text, c.max);
        EXPECT_EQ(got, c.expected) << "max " << c.max;
        EXPECT_TRUE(tavro::isValidUtf8(got));
    }
    // 100 "ñ" cut at 127 bytes keep 63 of them.
    std::string many;
    for (int i = 0; i < 100; ++i) many += n;
    // The limit is odd and each character takes two bytes, so byte 127 would be half a character:
    // 63 times 2 is 126.
    EXPECT_EQ(tavro::cutUtf8(many, 127).size(), 126u);
}
