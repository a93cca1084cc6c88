// The training folder and record: creation, the file's exact form, the name rules, loading
// errors, listing, the sources listing, the next source's name and the history merge.
#include "training/training_record.h"

#include "foundation/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <thread>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an ofstream cannot open a file in a missing folder. The
// stream is a temporary, so it is flushed and closed when the statement ends, and the text is on
// disk when the function returns.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

nlohmann::json ownConsent() {
    return {{"own_voice", true}, {"authorized", false}, {"statement", "Declaro que la voz del dataset es la mia."},
            {"confirmed_at", "2027-01-01T00:00:00"}};
}

// A failed create is reported but does not end the test: gtest's ASSERT macros need a function
// returning void, so this one uses EXPECT and still returns t, in whatever state create left it.
Training created(const fs::path& root, const std::string& name, const std::string& rate = "40k") {
    Training t;
    std::string error;
    EXPECT_TRUE(Training::create(root, name, "Bea", rate, ownConsent(), t, error)) << error;
    return t;
}

TEST(TrainingRecord, AFreshRecordHasTwelveSortedMembersOneSpaceIndentAndNoFinalLineFeed) {
    const fs::path root = test::makeTempDir("trroot");
    const Training t = created(root, "Ana");
    const std::string text = test::slurp(t.folder / "entrenamiento.json");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');
    // Searching backwards from position 0 can match only at position 0, so rfind(..., 0) == 0 is a
    // test for a prefix.
    EXPECT_EQ(text.rfind("{\n \"consent\": {\n  \"authorized\": false,", 0), 0u) << text;
    // The members at the first level, in file order.
    std::vector<std::string> keys;
    size_t pos = 0;
    // Only first-level members match, because their line has one space between the line feed and
    // the quote while nested ones have two or more. The key starts three characters after the
    // match, and pos then moves to its closing quote so that the next search cannot find the same
    // member again.
    while ((pos = text.find("\n \"", pos)) != std::string::npos) {
        const size_t end = text.find('"', pos + 3);
        keys.push_back(text.substr(pos + 3, end - pos - 3));
        pos = end;
    }
    const std::vector<std::string> expected = {"consent", "created_at", "creator", "exports", "format", "history",
                                               "name",    "params",     "report",  "sample_rate", "sources",
                                               "status"};
    EXPECT_EQ(keys, expected);
    EXPECT_NE(text.find("\n \"report\": null,"), std::string::npos);
    EXPECT_NE(text.find("\n \"exports\": [],"), std::string::npos);
    // The closing brace stands one space in, level with its key, so this pins the indent of a
    // nested object as well as the default numbers.
    EXPECT_NE(text.find("\n \"params\": {\n  \"batch_size\": 4,\n  \"epochs\": 100,\n  \"save_every\": 5\n },"),
              std::string::npos);
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["status"], "new");
    EXPECT_EQ(doc["format"], 1);
    EXPECT_FALSE(doc.contains("dataset_stale"));
    EXPECT_FALSE(doc.contains("last_step"));
    for (const char* sub : {"fuentes", "checkpoints", "export"}) EXPECT_TRUE(fs::is_directory(t.folder / sub)) << sub;
}

// The cases share one root and depend on their order: "  Ana  " takes the folder "Ana", so the
// later "Ana" gets "Ana (2)" while its stored name stays "Ana". The slash is replaced only in the
// folder name, where it would otherwise act as a path separator.
TEST(TrainingRecord, NamesAreTrimmedDefaultedAndSanitisedOnlyForTheFolder) {
    struct Case {
        std::string name, folder, stored;
    } cases[] = {
        {"   ", "Mi voz", "Mi voz"},
        {"  Ana  ", "Ana", "Ana"},
        {"Ana/Bea", "Ana_Bea", "Ana/Bea"},
        {"Ana", "Ana (2)", "Ana"},  // the second one of that name
        {"Canción", "Canción", "Canción"},
    };
    const fs::path root = test::makeTempDir("trnames");
    for (const Case& c : cases) {
        const Training t = created(root, c.name);
        EXPECT_EQ(t.folder.filename().string(), c.folder) << "[" << c.name << "]";
        EXPECT_EQ(t.doc["name"], c.stored) << "[" << c.name << "]";
    }
}

TEST(TrainingRecord, AnUnsupportedRateCreatesNothing) {
    // The root is a subfolder that does not exist yet, so its absence afterwards shows that the
    // rate is refused before any folder is made.
    const fs::path root = test::makeTempDir("trrate") / "raiz";
    Training t;
    std::string error;
    EXPECT_FALSE(Training::create(root, "Ana", "", "44k", ownConsent(), t, error));
    EXPECT_EQ(error, "Frecuencia no admitida");
    EXPECT_FALSE(fs::exists(root));
}

// The limit counts bytes, not characters, and a character that would cross it is dropped whole.
// With 79 letters the two-byte é would end at 81, so 79 bytes remain; with 78 it ends at exactly
// 80 and stays. The three-byte € fits after 77 letters but not after 78. Each record is also
// loaded back, to show that the cut name survives the file.
TEST(TrainingRecord, ANameCutAtEightyBytesNeverSplitsACharacter) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    struct Case {
        std::string name, stored;
    } cases[] = {
        {std::string(79, 'a') + e + "b", std::string(79, 'a')},  // é would straddle byte 80
        {std::string(78, 'a') + e + "b", std::string(78, 'a') + e},
        {std::string(80, 'a') + "b", std::string(80, 'a')},
        {std::string(77, 'a') + "\xE2\x82\xAC" + "x", std::string(77, 'a') + "\xE2\x82\xAC"},  // € ends at 80
        {std::string(78, 'a') + "\xE2\x82\xAC", std::string(78, 'a')},
    };
    const fs::path root = test::makeTempDir("trcut");
    for (const Case& c : cases) {
        const Training t = created(root, c.name);
        const std::string stored = t.doc["name"].get<std::string>();
        EXPECT_EQ(stored, c.stored);
        EXPECT_TRUE(isValidUtf8(stored));
        EXPECT_TRUE(isValidUtf8(t.folder.filename().string()));
        Training back;
        std::string error;
        ASSERT_TRUE(Training::load(t.folder, back, error)) << error;
        EXPECT_EQ(back.doc["name"], c.stored);
    }
}

TEST(TrainingRecord, BytesThatAreNotUtf8NeverThrowAndAreStoredReplaced) {
    const fs::path root = test::makeTempDir("trbytes");
    Training t;
    std::string error;
    ASSERT_NO_THROW(EXPECT_TRUE(Training::create(root, "Voz \xFF\xFE", "Cre\xC3", "40k", ownConsent(), t, error)));
    // Each invalid byte becomes one U+FFFD, which is EF BF BD in UTF-8, so two bad bytes give two
    // of them. The creator ends in a lead byte with nothing after it, which gives one.
    EXPECT_EQ(t.doc["name"], "Voz \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(t.doc["creator"], "Cre\xEF\xBF\xBD");
    // A document that got raw bytes some other way still saves.
    t.doc["sources"].push_back({{"label", "\xC0\xAF"}});
    // By default nlohmann's dump throws on a string that is not valid UTF-8, so save has to deal
    // with such bytes itself instead of relying on create having cleaned the names.
    ASSERT_NO_THROW(EXPECT_TRUE(t.save(error)) << error);
    EXPECT_TRUE(isValidUtf8(test::slurp(t.folder / "entrenamiento.json")));
    EXPECT_NO_THROW(voice::modelDisplayName(t));
}

TEST(TrainingRecord, LoadRefusesEverythingButFormatOne) {
    const fs::path root = test::makeTempDir("trload");
    const Training good = created(root, "Ana");
    // The bad texts are a wrong number, the right number as a string, no format at all, a root
    // that is not an object, broken JSON and an empty file. All of them must give the same
    // message.
    struct Case {
        const char* text;
    } bad[] = {{"{\"format\": 2}"}, {"{\"format\": \"1\"}"}, {"{\"name\": \"x\"}"}, {"[1]"}, {"{format"}, {""}};
    for (const Case& c : bad) {
        const fs::path folder = root / "malo";
        writeText(folder / "entrenamiento.json", c.text);
        // Starting from a filled record makes a partial load visible: if load wrote to out before
        // refusing the text, the folder would no longer match.
        Training out = good;
        std::string error;
        EXPECT_FALSE(Training::load(folder, out, error)) << c.text;
        EXPECT_EQ(error, "entrenamiento.json no es valido") << c.text;
        EXPECT_EQ(out.folder, good.folder) << "out must stay as it was";
    }
    Training out;
    std::string error;
    EXPECT_FALSE(Training::load(root / "no-existe", out, error));
    EXPECT_EQ(error.rfind("No se puede abrir ", 0), 0u) << error;
    // The invalid folder is left out of the list.
    const auto list = listTrainings(root);
    // The folder "malo" still holds the last bad text at this point, so a single entry means that
    // it was skipped without stopping the listing.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].folder, good.folder);
}

TEST(TrainingRecord, TheListSkipsRecordsThatAreNotRegularFilesWithoutWaitingOnThem) {
    const fs::path root = test::makeTempDir("trfifo");
    const Training good = created(root, "Ana");
    fs::create_directories(root / "tuberia");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A listing
    // that opened the record without first checking its type would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo((root / "tuberia" / "entrenamiento.json").c_str(), 0600), 0);
    fs::create_directories(root / "carpeta" / "entrenamiento.json");
    writeText(root / "suelto.json", "{\"format\": 1}");  // a file, not a training folder
    const auto list = listTrainings(root);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].folder, good.folder);
}

TEST(TrainingRecord, TheListPutsTheLastWrittenRecordFirst) {
    const fs::path root = test::makeTempDir("trlist");
    const Training a = created(root, "Primero");
    const Training b = created(root, "Segundo");
    // The times are set by hand because two records created back to back could have nearly equal
    // ones. "Segundo" was created last yet is listed second, so the order follows the file time
    // and not the order of creation.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(a.folder / "entrenamiento.json", now);
    fs::last_write_time(b.folder / "entrenamiento.json", now - std::chrono::hours(1));
    auto list = listTrainings(root);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].doc["name"], "Primero");
    fs::last_write_time(b.folder / "entrenamiento.json", now + std::chrono::hours(1));
    list = listTrainings(root);
    EXPECT_EQ(list[0].doc["name"], "Segundo");
    EXPECT_TRUE(listTrainings(root / "nada").empty());
}

TEST(TrainingRecord, SourcesAreTheWavFilesOfFuentesSortedAndTheNextNameCountsThem) {
    const fs::path root = test::makeTempDir("trsrc");
    const Training t = created(root, "Ana");
    const fs::path src = trainSourcesDir(t);
    EXPECT_TRUE(listTrainSources(t).empty());
    writeText(src / "c.flac", "x");
    writeText(src / "B.WAV", "x");
    writeText(src / "001_a.wav", "x");
    fs::create_directories(src / "x.wav");
    // Of the four entries only two count: the FLAC has another extension and "x.wav" is a folder.
    // "B.WAV" shows that the extension matches in either case.
    const auto found = listTrainSources(t);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].filename(), "001_a.wav");
    EXPECT_EQ(found[1].filename(), "B.WAV");

    writeText(src / "zz.wav", "x");  // three now
    // The number is the count of WAV sources plus one, padded to three digits: 001_a, B and zz
    // make three, hence 004. The label's own extension is replaced by .wav.
    EXPECT_EQ(trainSourceFileName(t, "Toma 1.flac").filename(), "004_Toma 1.wav");
    writeText(src / "004_Toma 1.wav", "x");  // four now: the count moves on
    EXPECT_EQ(trainSourceFileName(t, "Toma 1.flac").filename(), "005_Toma 1.wav");
    writeText(src / "005_Toma 1.wav", "x");
    fs::remove(src / "zz.wav");  // four again, and 005 is taken
    // Deleting a source lowers the count, so the number can come round again. The suffix then
    // keeps the new name from landing on the existing 005 file.
    EXPECT_EQ(trainSourceFileName(t, "Toma 1.flac").filename(), "005_Toma 1 (2).wav");
    EXPECT_EQ(trainSourceFileName(t, ".oculto").filename(), "005_.oculto.wav");
    // Only the last part of the label's path is used, and the colon becomes an underscore. Asking
    // for a name creates no file, so the number is still 005.
    EXPECT_EQ(trainSourceFileName(t, "carpeta/Voz:2.wav").filename(), "005_Voz_2.wav");
}

// The extension is removed before the cut, so the 60 bytes are all for the stem: 59 letters plus
// the two-byte ñ would make 61, so the ñ goes, while 58 plus 2 fits exactly. Nothing is written to
// the folder, so each name starts with 001.
TEST(TrainingRecord, ASourceStemIsCutAtSixtyBytesOnACharacterBoundary) {
    const fs::path root = test::makeTempDir("trstem");
    const Training t = created(root, "Ana");
    const std::string n = "\xC3\xB1";  // ñ
    struct Case {
        std::string label, stem;
    } cases[] = {
        {std::string(59, 'b') + n + "c.wav", std::string(59, 'b')},
        {std::string(58, 'b') + n + "c.wav", std::string(58, 'b') + n},
        {std::string(61, 'b') + ".wav", std::string(60, 'b')},
    };
    for (const Case& c : cases) {
        const std::string name = trainSourceFileName(t, c.label).filename().string();
        EXPECT_EQ(name, "001_" + c.stem + ".wav");
        EXPECT_TRUE(isValidUtf8(name));
    }
    EXPECT_NO_THROW(trainSourceFileName(t, "\xFF\xFE.wav"));
}

TEST(TrainingRecord, OnlyARegularLatestPtMeansResumable) {
    const fs::path root = test::makeTempDir("trres");
    const Training t = created(root, "Ana");
    EXPECT_FALSE(trainCanResume(t));
    // A folder with the checkpoint's name must not count as a checkpoint. It has to be removed
    // before the real file can be written at the same path.
    fs::create_directories(t.folder / "checkpoints" / "latest.pt");
    EXPECT_FALSE(trainCanResume(t));
    fs::remove(t.folder / "checkpoints" / "latest.pt");
    writeText(t.folder / "checkpoints" / "latest.pt", "x");
    EXPECT_TRUE(trainCanResume(t));
    EXPECT_EQ(trainPauseFlagPath(t), t.folder / "checkpoints" / "pausa.flag");
    EXPECT_EQ(trainingsRoot("/base"), fs::path("/base/Entrenamientos de voz"));
}

// Entries without an epoch show up as -1. The history must exist, and an epoch that is present
// must be a number, because get<double>() throws on a string; the mixed history below is therefore
// read only once its odd entries are gone.
std::vector<double> epochsOf(const nlohmann::json& doc) {
    std::vector<double> out;
    for (const auto& e : doc["history"]) out.push_back(e.is_object() && e.contains("epoch") ? e["epoch"].get<double>() : -1);
    return out;
}

TEST(TrainingRecord, MergingAnEpochDropsThatEpochAndEveryLaterOne) {
    nlohmann::json doc = {{"history", nlohmann::json::array()}};
    for (int e = 1; e <= 6; ++e) mergeEpochRecord(doc, {{"epoch", e}});
    EXPECT_EQ(epochsOf(doc), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // Merging 4 into 1 to 6 removes 4, 5 and 6 and then appends the new 4, which leaves four
    // entries. This is how a training resumed from an earlier point replaces the epochs it runs
    // again.
    mergeEpochRecord(doc, {{"epoch", 4}, {"loss_mel", 1.0}});
    EXPECT_EQ(epochsOf(doc), (std::vector<double>{1, 2, 3, 4}));
    mergeEpochRecord(doc, {{"epoch", 5}});
    EXPECT_EQ(epochsOf(doc), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(doc["history"][3]["loss_mel"], 1.0);

    nlohmann::json odd = {{"history", "no"}};
    // A history that is not an array is replaced by a new one holding just the merged epoch.
    mergeEpochRecord(odd, {{"epoch", 2}});
    EXPECT_EQ(epochsOf(odd), (std::vector<double>{2}));
    // An entry without a number epoch counts as epoch 0: kept before 1, dropped by 0.
    nlohmann::json mixed = nlohmann::json::object();
    mixed["history"] = nlohmann::json::array();
    mixed["history"].push_back(nlohmann::json::object({{"epoch", "x"}}));
    mixed["history"].push_back(7);
    mergeEpochRecord(mixed, {{"epoch", 1}});
    // Both odd entries count as 0, which is below 1, so they stay and the new record makes three.
    // Merging 0 afterwards drops everything from 0 up, which is all three.
    EXPECT_EQ(mixed["history"].size(), 3u);
    mergeEpochRecord(mixed, {{"epoch", 0}});
    EXPECT_EQ(epochsOf(mixed), (std::vector<double>{0}));
}

}  // namespace
}  // namespace tavro
