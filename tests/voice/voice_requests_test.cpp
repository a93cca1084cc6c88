// Conversion and separation requests, stem answers, the converted file's name, stem roles
// and the index file that belongs to a voice model.
#include "voice/voice_requests.h"

#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace tavro::voice;
using nlohmann::json;

// The folders expected in the requests below, base and stems, hang from the first of these two
// paths.
const Paths kPaths = makePaths("/datos/VoiceEngine", "/opt/tavro");

// Each row lists only the keys it is about; the loop checks the fixed keys and the number types
// for every row.
TEST(ConvertRequest, HasThirteenKeysWithValuesLimitedToTheirRanges) {
    struct Case {
        const char* name;
        ConvertSettings settings;
        json expectSubset;
    };
    // Every number here lies outside its range: transpose 30 becomes 24, index rate 1.4 becomes 1,
    // and speaker -2 becomes 0.
    ConvertSettings wild;
    wild.model = "/voces/Ana.pth";
    wild.index = "/voces/ana.index";
    wild.transpose = 30;
    wild.indexRate = 1.4;
    wild.protect = 0.8;
    wild.rmsMix = -0.1;
    wild.speaker = -2;
    // Copies the case above and crosses the opposite limits, so -30.5 becomes -24. Speaker 3 is a
    // valid number and passes unchanged.
    ConvertSettings low = wild;
    low.transpose = -30.5;
    low.indexRate = -1;
    low.protect = -0.1;
    low.rmsMix = 1.5;
    low.speaker = 3;
    // With neither an index path nor an embedded index, the requested rate of 0.9 must be sent as
    // 0.
    ConvertSettings noIndex;
    noIndex.model = "/voces/Ana.pth";
    noIndex.indexRate = 0.9;
    // The path stays empty as before, but the embedded flag alone is enough to keep the rate at
    // 0.9.
    ConvertSettings embedded = noIndex;
    embedded.indexEmbedded = true;
    // Protect is left unset, so the 0.33 expected for this row is the default of ConvertSettings.
    ConvertSettings plain;
    plain.index = "/i.index";
    plain.transpose = 2.5;
    plain.indexRate = 0.3;
    const Case cases[] = {
        {"above the ranges",
         wild,
         {{"transpose", 24.0}, {"index_rate", 1.0}, {"protect", 0.5}, {"rms_mix", 0.0}, {"speaker", 0}}},
        {"below the ranges",
         low,
         {{"transpose", -24.0}, {"index_rate", 0.0}, {"protect", 0.0}, {"rms_mix", 1.0}, {"speaker", 3}}},
        {"no index at all", noIndex, {{"index", ""}, {"index_rate", 0.0}}},
        {"index inside the package", embedded, {{"index", ""}, {"index_rate", 0.9}}},
        {"values pass unrounded", plain, {{"transpose", 2.5}, {"index_rate", 0.3}, {"protect", 0.33}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json r = buildConvertRequest(kPaths, c.settings, "/tmp/entrada.wav", "/tmp/salida.wav", 48000);
        // The exact count makes an added key fail as well as a missing one.
        ASSERT_EQ(r.size(), 13u);
        EXPECT_EQ(r.at("base_dir"), "/datos/VoiceEngine/base");
        EXPECT_EQ(r.at("model"), c.settings.model);
        EXPECT_EQ(r.at("input"), "/tmp/entrada.wav");
        EXPECT_EQ(r.at("output"), "/tmp/salida.wav");
        // The JSON library treats 48000 and 48000.0 as equal, so the type needs a check of its own
        // beside the value.
        EXPECT_TRUE(r.at("out_sr").is_number_integer());
        EXPECT_EQ(r.at("out_sr"), 48000);
        EXPECT_EQ(r.at("device"), "auto");
        EXPECT_TRUE(r.at("seed").is_number_integer());
        EXPECT_EQ(r.at("seed"), 0);
        for (const char* key : {"transpose", "index_rate", "protect", "rms_mix"}) {
            EXPECT_TRUE(r.at(key).is_number_float()) << key;
        }
        EXPECT_TRUE(r.at("speaker").is_number_integer());
        for (const auto& [key, value] : c.expectSubset.items()) EXPECT_EQ(r.at(key), value) << key;
    }
}

// An empty base name turns into "Pista". The mode travels as the text "4" or "2", not as a number,
// and comparing the whole object also rejects extra keys.
TEST(SeparateRequest, HasSixKeysAndDefaultsTheBaseName) {
    const json four = buildSeparateRequest(kPaths, "/tmp/mezcla.wav", "/p/Audio/Stems", "", false);
    EXPECT_EQ(four, (json{{"input", "/tmp/mezcla.wav"},
                          {"out_dir", "/p/Audio/Stems"},
                          {"base_name", "Pista"},
                          {"mode", "4"},
                          {"model_dir", "/datos/VoiceEngine/stems"},
                          {"device", "auto"}}));
    const json two = buildSeparateRequest(kPaths, "/tmp/mezcla.wav", "/o", "Cancion", true);
    EXPECT_EQ(two.at("mode"), "2");
    EXPECT_EQ(two.at("base_name"), "Cancion");
    EXPECT_EQ(two.size(), 6u);
}

TEST(StemAnswer, ReadsStemsInOrderAndRefusesPathsOutsideTheOutputFolder) {
    const fs::path out = tavro::test::makeTempDir("stems-out");
    const fs::path elsewhere = tavro::test::makeTempDir("stems-elsewhere");
    // The link sits inside the output folder but its target does not, so comparing path text alone
    // would accept a file behind it.
    fs::create_symlink(elsewhere, out / "enlace");
    const std::string o = out.string();
    // The stems field is the list expected after the call even when ok is false, since entries
    // read before a malformed one remain.
    struct Case {
        const char* name;
        json result;
        bool ok;
        std::vector<std::string> stems;
    };
    // Two kinds of bad entry behave differently. An entry without a stem name, or one that is not
    // an object, ends the reading with false: vocals stays and the later bass is not added. A path
    // outside the folder is only dropped, so bass after "/../v.wav" still gives true. If nothing
    // usable is left, the answer is false. The sibling row begins with the same characters as the
    // folder, so a plain prefix comparison would wrongly match it.
    const Case cases[] = {
        {"not an object", json::array(), false, {}},
        {"no stems", json::object(), false, {}},
        {"stems not an array", {{"stems", "x"}}, false, {}},
        {"empty array", {{"stems", json::array()}}, false, {}},
        {"no element has a path",
         {{"stems", {{{"stem", "vocals"}}, {{"stem", "bass"}, {"path", ""}}}}},
         false,
         {}},
        {"valid, then no stem, then valid",
         {{"stems",
           {{{"stem", "vocals"}, {"path", o + "/v.wav"}},
            {{"path", o + "/x.wav"}},
            {{"stem", "bass"}, {"path", o + "/b.wav"}}}}},
         false,
         {"vocals"}},
        {"element not an object",
         {{"stems", {{{"stem", "vocals"}, {"path", o + "/v.wav"}}, 5}}},
         false,
         {"vocals"}},
        {"two good stems",
         {{"stems",
           {{{"stem", "vocals"}, {"path", o + "/v.wav"}}, {{"stem", "drums"}, {"path", o + "/sub/d.wav"}}}}},
         true,
         {"vocals", "drums"}},
        {"dot-dot out of the folder",
         {{"stems",
           {{{"stem", "vocals"}, {"path", o + "/../v.wav"}}, {{"stem", "bass"}, {"path", o + "/b.wav"}}}}},
         true,
         {"bass"}},
        {"relative path", {{"stems", {{{"stem", "vocals"}, {"path", "v.wav"}}}}}, false, {}},
        {"the folder itself", {{"stems", {{{"stem", "vocals"}, {"path", o}}}}}, false, {}},
        {"a link leading out", {{"stems", {{{"stem", "vocals"}, {"path", o + "/enlace/v.wav"}}}}}, false, {}},
        {"a sibling with a longer name",
         {{"stems", {{{"stem", "vocals"}, {"path", o + "x/v.wav"}}}}},
         false,
         {}},
        {"system file", {{"stems", {{{"stem", "vocals"}, {"path", "/etc/passwd"}}}}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a leftover entry that appears in no expected list, which shows that the list
        // is emptied even when the answer is refused.
        std::vector<StemOutput> list = {StemOutput{"old", "old", "/old", 1}};
        EXPECT_EQ(parseStemOutputs(c.result, out, list), c.ok);
        std::vector<std::string> names;
        for (const auto& s : list) names.push_back(s.stem);
        EXPECT_EQ(names, c.stems);
    }

    // Optional fields of the wrong type do not reject a stem. Label 3 falls back to the stem name
    // "bass", peak "alto" becomes 0, and the integer peak 1 is read as 1.0. None of these files
    // exist, so parsing does not depend on their presence.
    std::vector<StemOutput> list;
    ASSERT_TRUE(
        parseStemOutputs({{"stems",
                           {{{"stem", "vocals"}, {"path", o + "/v.wav"}, {"label", "Voz"}, {"peak", 0.5}},
                            {{"stem", "bass"}, {"path", o + "/b.wav"}, {"label", 3}, {"peak", "alto"}},
                            {{"stem", "drums"}, {"path", o + "/d.wav"}, {"peak", 1}}}}},
                         out, list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].label, "Voz");
    EXPECT_EQ(list[0].path, o + "/v.wav");
    EXPECT_DOUBLE_EQ(list[0].peak, 0.5);
    EXPECT_EQ(list[1].label, "bass");
    EXPECT_DOUBLE_EQ(list[1].peak, 0.0);
    EXPECT_DOUBLE_EQ(list[2].peak, 1.0);
}

// Unknown names, the empty name and a capitalised "Vocals" all fall back to "other".
TEST(StemRoles, AreExactAndCaseSensitive) {
    const std::pair<const char*, const char*> cases[] = {
        {"vocals", "lead_vocal"}, {"accompaniment", "instrumental"},
        {"drums", "drums"},       {"bass", "bass"},
        {"other", "other"},       {"Vocals", "other"},
        {"piano", "other"},       {"", "other"},
    };
    for (const auto& [stem, role] : cases) {
        SCOPED_TRACE(stem);
        EXPECT_EQ(roleForStem(stem), role);
    }
}

// Only a final audio ending is cut, in any letter case: "coro.final.flac" keeps "coro.final",
// while "notas.txt" stays whole. A bare ".wav" is kept as the name. Empty source and voice become
// "Voz" and "convertida". Halves round away from zero, so 2.5 gives +3 and -0.5 gives -1; a shift
// that rounds to zero, such as 0.49, adds no suffix.
TEST(ConvertedFileName, CutsAudioEndingsAndNamesTheShiftRoundedAwayFromZero) {
    const struct {
        const char* source;
        const char* voice;
        double transpose;
        const char* expected;
    } cases[] = {
        {"Toma 3.wav", "Ana", 2, "Toma 3 - Ana (+2).wav"},
        {"Toma 3.WAV", "Ana", -12, "Toma 3 - Ana (-12).wav"},
        {"coro.final.flac", "", 0, "coro.final - convertida.wav"},
        {"notas.txt", "Ana", 0.4, "notas.txt - Ana.wav"},
        {".wav", "Ana", 2.5, ".wav - Ana (+3).wav"},
        {"", "", -0.5, "Voz - convertida (-1).wav"},
        {"a.Aiff", "B", 1.5, "a - B (+2).wav"},
        {"a.mp3", "B", -2.5, "a - B (-3).wav"},
        {"a.ogg", "B", 0.49, "a - B.wav"},
        {"a.", "B", 0, "a. - B.wav"},
        {"sin punto", "B", 24, "sin punto - B (+24).wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(convertedFileName(c.source, c.voice, c.transpose), c.expected);
    }
}

// A whole-word match on the model's stem wins, ignoring case. Without one, a lone index in the
// folder is taken, and with several the answer is empty rather than a guess.
TEST(IndexFile, BelongsToTheModelOnlyAsAWholeWordElseTheOnlyOne) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* model;
        const char* expected;  // file name, or "" for none
    };
    // Underscores separate words, so "ana" matches in "nprobe_1_ana_v2", but the letter a inside
    // "banana" does not. The UTF-8 bytes of an accented letter count as part of the word, so "Jos"
    // does not match "josé". With two matches the alphabetically first is expected, because
    // directory listings come in no fixed order.
    const Case cases[] = {
        {"stem inside an RVC index name",
         {"Ana.pth", "added_IVF256_Flat_nprobe_1_ana_v2.index", "zeta.index"},
         "Ana.pth",
         "added_IVF256_Flat_nprobe_1_ana_v2.index"},
        {"one unrelated index", {"Ana.pth", "zeta.index"}, "Ana.pth", "zeta.index"},
        {"two unrelated indexes", {"Ana.pth", "zeta.index", "omega.index"}, "Ana.pth", ""},
        {"a short stem inside a word does not match", {"a.pth", "banana.index", "zeta.index"}, "a.pth", ""},
        {"a short stem as a word matches",
         {"a.pth", "banana.index", "voz_a_v2.index"},
         "a.pth",
         "voz_a_v2.index"},
        {"the stem at both ends", {"Ana.pth", "x.index", "ana.index"}, "Ana.pth", "ana.index"},
        {"upper-case extension", {"Ana.pth", "ANA.INDEX", "b.index"}, "Ana.pth", "ANA.INDEX"},
        {"first of two matches by name", {"Ana.pth", "b_ana.index", "a_ana.index"}, "Ana.pth", "a_ana.index"},
        {"accented letter is part of the word", {"Jos.pth", "jos\xc3\xa9.index", "x.index"}, "Jos.pth", ""},
        {"no index", {"Ana.pth", "Ana.txt"}, "Ana.pth", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since a leftover index from another row would change the
        // count of candidates.
        const fs::path dir = tavro::test::makeTempDir("index");
        for (const auto& f : c.files) tavro::voice::test::writeText(dir / f, "x");
        const std::string found = findIndexFile((dir / c.model).string());
        EXPECT_EQ(found, *c.expected ? (dir / c.expected).string() : std::string());
    }
    // A folder that does not exist, or a model name without any folder, gives an empty string
    // instead of an exception.
    EXPECT_EQ(findIndexFile("/no/existe/Ana.pth"), "");
    EXPECT_EQ(findIndexFile("Ana.pth"), "");
}

}  // namespace
