// Normalisation, word split and clause split of requests, and the replies of requests
// that hold no clause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text.h"
#include "producer/producer_plan.h"

namespace tavro {
namespace {

using Words = std::vector<std::string>;

// Keeps just the word lists, so the rows compare how a request is cut; the padded clause text is
// checked separately in PaddedTextAndWordTests.
std::vector<Words> clauseWords(const std::string& request) {
    std::vector<Words> out;
    for (const ProducerClause& c : splitRequestClauses(request)) out.push_back(c.words);
    return out;
}

// The result is lower-case ASCII with single spaces and none at the ends. The signs # , - . : ;
// survive because later stages need them, for example in "c#m", "2,5", "-6" and "1:30". Other
// signs become spaces and runs of spaces collapse, so the percent, plus and quote signs leave "50
// 3 db x".
TEST(RequestNormalise, CasesAccentsAndPunctuation) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"Súbele 2,5 dB a la VOZ.", "subele 2,5 db a la voz."},
        {"¿Puedes subir la voz?", "puedes subir la voz"},
        {"¡Hola!", "hola"},
        {"ÀÁàáÈÉèéÌÍìíÑñÒÓòóÙÚÜùúü", "aaaaeeeeiiiinnoooouuuuuu"},
        {"Canción AÑADE", "cancion anade"},
        {"  sube\t\tla   voz  ", "sube la voz"},
        {"#,-.:;", "#,-.:;"},
        {"50% + 3 \"dB\" 'x'", "50 3 db x"},
        {"garçon â", "gar on"},      // other letters become spaces
        {"voz 🎤 alta", "voz alta"},  // four-byte character
        {"voz ← alta", "voz alta"},  // three-byte character
        {"", ""},
        {"   ", ""},
        {"¿¡!?", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(normalizeRequestText(r.in), r.out);
    }
}

TEST(RequestNormalise, InvalidUtf8OnlyGivesSpaces) {
    struct Row {
        std::string in;
        std::string out;
    };
    // Broken bytes must not swallow the ASCII that follows: the cut sequence E2 82 before "la"
    // still leaves "la". Two literals are split before "b" and "a" because a hex escape takes
    // every hex digit after it, and those letters would join the escape.
    const Row rows[] = {
        {std::string("sube\x80la\xBFvoz"), "sube la voz"},  // stray continuation bytes
        {std::string("sube\xC3"), "sube"},                  // cut two-byte sequence
        {std::string("sube\xE2\x82la"), "sube la"},         // cut three-byte sequence
        {std::string("\xF0\x9F\x8E"), ""},                  // cut four-byte sequence
        {std::string("a\xFF\xFE"
                     "b"),
         "a b"},                              // bytes no UTF-8 text has
        {std::string("\xC3\x28voz"), "voz"},  // C3 without continuation
        {std::string("do\xC3\xB1"
                     "a\xC3"),
         "dona"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.out);
        const std::string n = normalizeRequestText(r.in);
        EXPECT_EQ(n, r.out);
        EXPECT_TRUE(isValidUtf8(n));
    }
    // Every byte value alone, and after a letter, normalises to valid ASCII text.
    for (int b = 0; b < 256; ++b) {
        // The "y" puts an ASCII letter straight after each byte, so every lead byte is also tried
        // without its continuation. The counter is an int because an unsigned char would wrap
        // before reaching 256.
        const std::string n = normalizeRequestText(std::string("x") + static_cast<char>(b) + "y");
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // pass the comparison.
        for (char ch : n) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << b;
    }
}

// Punctuation is stripped only from the end of a word, so "1:30.:;," becomes "1:30" and the comma
// in "2,5" stays. A word made only of it, such as "...", disappears. A lone "#" and a leading "-"
// are kept.
TEST(RequestWords, SplitStripsTrailingPunctuation) {
    EXPECT_EQ(splitRequestWords("subele 2,5 db a la voz."), (Words{"subele", "2,5", "db", "a", "la", "voz"}));
    EXPECT_EQ(splitRequestWords("  ve  a 1:30.:;, "), (Words{"ve", "a", "1:30"}));
    EXPECT_EQ(splitRequestWords("do # -6 ... c#m"), (Words{"do", "#", "-6", "c#m"}));
    EXPECT_TRUE(splitRequestWords(" . , ").empty());
}

// Clauses end at ";", at a comma or full stop that is not between two digits, and at joining words
// such as "y" or "luego", which are dropped. In "2.5. baja" the first dot has digits on both sides
// and stays, while the second one cuts. Pieces left without words give no clause, so "luego y"
// yields an empty list.
TEST(RequestClauses, SentencesAndClauseWords) {
    struct Row {
        std::string request;
        std::vector<Words> clauses;
    };
    const std::vector<Row> rows = {
        {"Súbele 2,5 dB a la VOZ.", {{"subele", "2,5", "db", "a", "la", "voz"}}},
        {"sube la voz, baja el beat", {{"sube", "la", "voz"}, {"baja", "el", "beat"}}},
        {"sube la voz; baja el beat", {{"sube", "la", "voz"}, {"baja", "el", "beat"}}},
        {"sube la voz 2,5", {{"sube", "la", "voz", "2,5"}}},
        {"sube la voz 2.5. baja el beat", {{"sube", "la", "voz", "2.5"}, {"baja", "el", "beat"}}},
        {"sube 2,baja 3", {{"sube", "2"}, {"baja", "3"}}},  // a comma not between digits
        {"sube 2;5", {{"sube", "2"}, {"5"}}},               // ";" always cuts
        {"sube la voz 2 dB y luego baja el beat, ponle reverb",
         {{"sube", "la", "voz", "2", "db"}, {"baja", "el", "beat"}, {"ponle", "reverb"}}},
        {"a y b e c luego d despues f tambien g ademas h entonces i",
         {{"a"}, {"b"}, {"c"}, {"d"}, {"f"}, {"g"}, {"h"}, {"i"}}},
        {"Y LUEGO, ¿sube?", {{"sube"}}},
        {"y", {}},
        {"luego y", {}},
        {"", {}},
        {", ; .", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        EXPECT_EQ(clauseWords(r.request), r.clauses);
    }
}

TEST(RequestClauses, PaddedTextAndWordTests) {
    const std::vector<ProducerClause> cs = splitRequestClauses("Ponle REVERB a las voces");
    ASSERT_EQ(cs.size(), 1u);
    const ProducerClause& c = cs[0];
    // The space at each end lets a phrase be matched as whole words: " las voces " occurs in the
    // text, " as voces " does not.
    EXPECT_EQ(c.text, " ponle reverb a las voces ");
    EXPECT_EQ(c.joined(), "ponle reverb a las voces");
    // One stem that starts a word is enough, and "pon" starts "ponle"; "ponles" is longer than the
    // word and fails.
    EXPECT_TRUE(c.hasPrefix({"pon"}));
    EXPECT_TRUE(c.hasPrefix({"xyz", "reverb"}));  // a word equal to the stem counts
    EXPECT_FALSE(c.hasPrefix({"ponles"}));
    EXPECT_TRUE(c.hasWord("a"));
    EXPECT_FALSE(c.hasWord("voz"));
    EXPECT_TRUE(c.hasPhrase("las voces"));
    EXPECT_FALSE(c.hasPhrase("as voces"));  // whole words only
    EXPECT_FALSE(c.hasPhrase("reverb a la"));
    EXPECT_TRUE(c.hasAny({"nada", "las voces"}));
    EXPECT_TRUE(c.hasAny({"reverb"}));
    // Entries here match whole words, so "rever" fails where a prefix test would accept it, and
    // "voces a" fails because the words are in the other order.
    EXPECT_FALSE(c.hasAny({"rever", "voces a"}));
}

// Joining words and punctuation alone leave no clause, and the plan then carries only this reply.
// "y, luego; e." is cut into three pieces, each just a joining word. The project is open so that
// the note about a missing project cannot come into play.
TEST(RequestReplies, EmptyRequestsGetTheExampleReply) {
    const std::string reply =
        "Escribe que quieres hacer. Por ejemplo: \"sube la voz 2 dB y masteriza para Spotify\".";
    ProducerContext ctx;
    ctx.projectOpen = true;
    for (const char* request : {"y", "luego y", "", "  ", "¿?", "y, luego; e."}) {
        SCOPED_TRACE(request);
        const ProducerPlan p = parseProducerRequest(request, ctx);
        EXPECT_TRUE(p.steps.empty());
        EXPECT_TRUE(p.notes.empty());
        EXPECT_EQ(p.reply, reply);
    }
}

}  // namespace
}  // namespace tavro
