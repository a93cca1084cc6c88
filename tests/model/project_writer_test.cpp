// The project file writer: version rule, document shape, number and colour forms, the
// media list, golden documents, and the round trip through the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "file_fixtures.h"
#include "foundation/files.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Paths are worked out against this folder by their text alone; the tests do not create it.
// "/proyectos/Demo/Audio/uno.wav" becomes "Audio/uno.wav", while a file elsewhere climbs out
// first, as in "../../otro/sitio/tres.wav".
const fs::path kFolder = "/proyectos/Demo";

// json::parse throws on malformed text, so a test that goes through here also fails if the
// writer's output is not valid JSON. Checks on spacing, key order or number spelling need the raw
// text instead, since parsing discards them.
json writeParsed(const Project& p, const MediaPool& pool = {}, const fs::path& folder = kFolder) {
    return json::parse(projectToJson(p, pool, folder));
}

TEST(ProjectWriter, EmptyProjectIsVersionOneWithOnlyTheAlwaysKeys) {
    const std::string text = projectToJson(Project{}, {}, kFolder);
    EXPECT_EQ(text.back(), '}');  // no trailing line break
    const json d = json::parse(text);
    EXPECT_EQ(d["format"], "tavro-project");
    EXPECT_EQ(d["version"], 1);
    EXPECT_EQ(d["app"], "TAVRO STUDIO AI 1.0.0");
    EXPECT_EQ(d["tracks"], json::array());
    EXPECT_EQ(d["media"], json::array());
    EXPECT_EQ(d["markers"], json::array());
    EXPECT_EQ(d["timeSignature"], json::array({4, 4}));
    EXPECT_EQ(d["loop"], json({{"enabled", false}, {"start", 0}, {"end", 0}}));
    for (const char* k : {"buses", "masterInserts", "lyrics", "mastering"}) EXPECT_FALSE(d.contains(k)) << k;
    // The full document has 21 top-level keys; without the four optional ones above, 17 remain. A
    // new key that is always written changes this count and the list in
    // KeysAreSortedAndFloatsWidened.
    EXPECT_EQ(d.size(), 17u);
    // Date and time to the second without a zone, as in "2025-01-01T00:00:00": 10 + 1 + 8
    // characters.
    EXPECT_EQ(d["savedAt"].get<std::string>().size(), 19u);
    // Pins the two-space indent and the decimal point on a whole-valued real number; a parsed
    // value would show neither.
    EXPECT_NE(text.find("\n  \"bpm\": 120.0,\n"), std::string::npos);
}

// The removals go from the newest feature to the oldest, because the version is the highest one
// any remaining feature needs. Both pop_back calls rely on fullProject putting the true-peak
// limiter last in the master chain and the plug-in last on track 0.
TEST(ProjectWriter, VersionFallsAsFeaturesAreRemoved) {
    MediaPool pool;
    Project p = test::fullProject(pool, kFolder);
    EXPECT_EQ(projectFileVersion(p), 4);
    p.mastering.applied = false;
    EXPECT_EQ(projectFileVersion(p), 4);  // the true-peak limiter in the master chain
    p.masterInserts.pop_back();
    EXPECT_EQ(projectFileVersion(p), 3);
    for (Track& t : p.tracks) t.kind = TrackKind::Audio;
    EXPECT_EQ(projectFileVersion(p), 3);  // the plug-in slot
    p.tracks[0].inserts.pop_back();
    EXPECT_EQ(projectFileVersion(p), 2);
    p.buses.clear();
    // One leftover bus, effect, send or output would hold the version at 2, so all of them have to
    // go before 1 can be expected.
    p.masterInserts.clear();
    for (Track& t : p.tracks) {
        t.inserts.clear();
        t.sends.clear();
        t.output.clear();
    }
    EXPECT_EQ(projectFileVersion(p), 1);  // markers, lyrics, automation, takes, tune, restore, loop
    EXPECT_EQ(writeParsed(p)["version"], 1);
}

TEST(ProjectWriter, EachFeatureRaisesTheVersionOnItsOwn) {
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    // Each one gets a new project with a single track, so tracks[0] exists but buses[0] does only
    // after addBus.
    struct Case {
        const char* what;
        void (*apply)(Project&);
        int version;
    };
    const Case cases[] = {
        {"bus", [](Project& p) { p.addBus("B"); }, 2},
        {"send",
         [](Project& p) {
             // No bus "x" exists in this project: the mere presence of a send needs version 2,
             // whether or not its target can be found. The output case below works the same way.
             p.tracks[0].sends.push_back({"x", 0, false});
         },
         2},
        {"output", [](Project& p) { p.tracks[0].output = "x"; }, 2},
        {"track effect", [](Project& p) { addBuiltinEffect(p.tracks[0].inserts, FxKind::Limiter); }, 2},
        {"master effect", [](Project& p) { addBuiltinEffect(p.masterInserts, FxKind::Eq); }, 2},
        {"instrument", [](Project& p) { p.tracks[0].kind = TrackKind::Instrument; }, 3},
        {"vst3 on a bus",
         [](Project& p) {
             // The bus alone gives 2, so a result of 3 shows that bus inserts are searched for
             // plug-ins as well as track inserts.
             p.addBus("B");
             addPluginEffect(p.buses[0].inserts, PluginRef{"/p.vst3", "", "", "", ""});
         },
         3},
        {"tp limiter on a track",
         [](Project& p) { addBuiltinEffect(p.tracks[0].inserts, FxKind::TpLimiter); }, 4},
        {"tp limiter on a bus",
         [](Project& p) {
             p.addBus("B");
             addBuiltinEffect(p.buses[0].inserts, FxKind::TpLimiter);
         },
         4},
        {"mastering", [](Project& p) { p.mastering.applied = true; }, 4},
        {"mastering and instrument",
         [](Project& p) {
             // Features needing 4 and 3 together give 4: the highest requirement wins, whichever
             // order they are found in.
             p.mastering.applied = true;
             p.tracks[0].kind = TrackKind::Instrument;
         },
         4},
    };
    for (const Case& c : cases) {
        Project p;
        p.addTrack("T", TrackRole::Other);
        c.apply(p);
        EXPECT_EQ(writeParsed(p)["version"], c.version) << c.what;
    }
}

TEST(ProjectWriter, KeysAreSortedAndFloatsWidened) {
    MediaPool pool;
    Project p = test::fullProject(pool, kFolder);
    // 0.1f has no exact binary form. Widened to double it prints as 0.10000000149011612, and that
    // long form narrows back to the same float on reading.
    p.tracks[0].pan = 0.1f;
    const std::string text = projectToJson(p, pool, kFolder);
    std::vector<std::string> top;
    std::istringstream lines(text);
    // Key order is read from the text because a parsed json object sorts its keys itself and would
    // hide a wrong order. Top-level keys sit after exactly two spaces; deeper ones have more
    // indent, so their third character is a space and not a quote. In `  "bpm": 93.5` the name
    // starts at 3 and the closing quote is at 6, giving "bpm".
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 3 && line.compare(0, 3, "  \"") == 0)
            top.push_back(line.substr(3, line.find('"', 3) - 3));
    }
    const std::vector<std::string> expected = {
        "app",   "autoCrossfades", "bpm",        "buses",   "createdAt",     "format",         "id",
        "key",   "loop",           "lyrics",     "markers", "masterInserts", "masterVolumeDb", "mastering",
        "media", "name",           "sampleRate", "savedAt", "timeSignature", "tracks",         "version"};
    EXPECT_EQ(top, expected);
    EXPECT_NE(text.find("\"pan\": 0.10000000149011612"), std::string::npos);
    EXPECT_NE(text.find("\"bpm\": 93.5"), std::string::npos);
    EXPECT_NE(text.find("\"tpBefore\": -200.0"), std::string::npos);
    EXPECT_NE(text.find("Canción de prueba"), std::string::npos);  // no ASCII escaping
    EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(ProjectWriter, TrackBusAndClipShapes) {
    Project p;
    Track* audio = p.addTrack("Voz", TrackRole::LeadVocal);
    audio->color = 0xFF00FF00u;  // bits above the low 24 are dropped
    // Set to true so that the missing "armed" key below shows the flag is never written, not
    // merely left out when false.
    audio->armed = true;
    Clip c;
    c.id = "c";
    c.length = 10;
    audio->clips.push_back(c);
    p.addInstrumentTrack("Synth", InstrumentKind::Synth);
    Clip m;
    m.id = "m";
    m.length = 10;
    m.midi = true;
    // The second track is reached by index, and the pointer to the first is not used once another
    // track has been added, since a growing container may move its elements.
    p.tracks[1].clips.push_back(m);
    p.addBus("B");
    const json d = writeParsed(p);
    const json& t0 = d["tracks"][0];
    EXPECT_EQ(t0["color"], "#00FF00");
    EXPECT_EQ(t0["role"], "lead_vocal");
    for (const char* k : {"inserts", "sends", "output", "kind", "instrument", "armed"})
        EXPECT_FALSE(t0.contains(k)) << k;
    const json& c0 = t0["clips"][0];
    for (const char* k : {"midi", "notes", "takeGroup", "takeNo", "tune", "restore"})
        EXPECT_FALSE(c0.contains(k)) << k;
    // A plain audio clip has ten keys; the optional ones above appear only when there is something
    // to store.
    EXPECT_EQ(c0.size(), 10u);
    const json& t1 = d["tracks"][1];
    EXPECT_EQ(t1["kind"], "instrument");
    EXPECT_EQ(t1["instrument"]["type"], "synth");
    EXPECT_EQ(t1["instrument"]["sample"], "");
    // All the parameters are written, including those still at their defaults. Descriptor 0
    // belongs to the synth and 1 to the sampler.
    EXPECT_EQ(t1["instrument"]["params"].size(), static_cast<size_t>(instrumentDesc(0).paramCount));
    EXPECT_EQ(t1["clips"][0]["midi"], true);
    // A MIDI clip keeps its "notes" key even with no notes, unlike the audio clip above, which has
    // none.
    EXPECT_EQ(t1["clips"][0]["notes"], json::array());
    EXPECT_EQ(d["buses"][0]["inserts"], json::array());
    EXPECT_EQ(d["buses"][0]["color"], "#3FB8FF");
    EXPECT_EQ(d["buses"][0].size(), 7u);
}

TEST(ProjectWriter, MediaListFollowsFirstUseAndSkipsUnknownIds) {
    Project p;
    Track* t = p.addTrack("T", TrackRole::Other);
    Clip a;
    a.id = "a";
    a.mediaId = "m1";
    a.length = 1;
    a.tune.source = "m1";  // same as its media: one entry
    a.tune.tuned = "m2";
    Clip b = a;
    b.id = "b";
    // The copy would otherwise still name m1 and m2 through its tune, and this clip is meant to
    // refer to nothing but the unknown id.
    b.tune = {};
    b.mediaId = "nowhere";  // not in the pool: no entry, but the clip still names it
    t->clips = {a, b};
    Track* inst = p.addInstrumentTrack("S", InstrumentKind::Sampler);
    inst->instrument.sample = "m3";
    MediaPool pool;
    pool["m1"] = test::mediaItem("m1", "uno", "/proyectos/Demo/Audio/uno.wav");
    pool["m2"] = test::mediaItem("m2", "dos", "relative/dos.wav");
    pool["m3"] = test::mediaItem("m3", "tres", "/otro/sitio/tres.wav");
    pool["m4"] = test::mediaItem("m4", "sin uso", "/x.wav");
    // A null pool entry that nothing refers to; together with the unused m4 it shows that the list
    // is built from what the project uses, not from the pool.
    pool["m5"] = nullptr;
    const json d = writeParsed(p, pool);
    ASSERT_EQ(d["media"].size(), 3u);
    EXPECT_EQ(d["media"][0]["id"], "m3");  // instrument samples come first
    EXPECT_EQ(d["media"][1]["id"], "m1");
    EXPECT_EQ(d["media"][2]["id"], "m2");
    EXPECT_EQ(d["media"][1]["path"], "Audio/uno.wav");
    // Two levels up from /proyectos/Demo reach the root, then the path goes down again. The
    // absolute path is stored beside it.
    EXPECT_EQ(d["media"][0]["path"], "../../otro/sitio/tres.wav");
    EXPECT_EQ(d["media"][0]["absolutePath"], "/otro/sitio/tres.wav");
    EXPECT_EQ(d["media"][0]["originalSampleRate"], 44100);
    EXPECT_EQ(d["media"][0]["originalChannels"], 2);
    EXPECT_EQ(d["media"][0]["originalFrames"], 441000);
    EXPECT_EQ(d["media"][0].size(), 7u);
    EXPECT_EQ(d["tracks"][0]["clips"][1]["mediaId"], "nowhere");
}

// A save must never produce a file its reader refuses: non-finite numbers are written
// as the field's default.
TEST(ProjectWriter, NonFiniteNumbersAreWrittenAsDefaultsAndReadBack) {
    MediaPool pool;
    Project p = test::fullProject(pool, kFolder);
    // The json library writes NaN and infinity as null, so the writer has to replace them before
    // the text is made. The fields below cover each kind of record that holds real numbers, nested
    // ones included.
    const float nan = std::nanf("");
    p.bpm = INFINITY;
    p.masterVolumeDb = nan;
    p.tracks[0].pan = nan;
    p.tracks[0].height = -INFINITY;
    p.tracks[0].volumeAutomation[1].db = nan;
    p.tracks[0].sends[0].levelDb = nan;
    p.tracks[0].clips[0].gainDb = nan;
    p.tracks[0].clips[0].tune.amount = nan;
    p.tracks[0].clips[0].tune.notes[0].pitch = nan;
    p.tracks[0].clips[0].restore.noiseDb = INFINITY;
    p.tracks[0].inserts[0].params[fxparam::eq::kHpf] = nan;
    p.tracks[6].instrument.params[instparam::sampler::kAttack] = nan;
    p.buses[0].volumeDb = nan;
    p.mastering.lufsBefore = std::nan("");
    p.mastering.maxGrDb = INFINITY;
    const std::string text = projectToJson(p, pool, kFolder);
    EXPECT_EQ(text.find("null"), std::string::npos);
    const json d = json::parse(text);
    EXPECT_EQ(d["bpm"], 120.0);
    EXPECT_EQ(d["masterVolumeDb"], 0.0);
    EXPECT_EQ(d["tracks"][0]["pan"], 0.0);
    // The replacement is the field's own default, not zero: 84 for the height, 1 for the tune
    // amount, 12 for the noise setting and -200 for the loudness.
    EXPECT_EQ(d["tracks"][0]["height"], 84.0);
    EXPECT_EQ(d["tracks"][0]["clips"][0]["tune"]["amount"], 1.0);
    EXPECT_EQ(d["tracks"][0]["clips"][0]["restore"]["noiseDb"], 12.0);
    EXPECT_EQ(d["mastering"]["lufsBefore"], -200.0);
    EXPECT_EQ(d["mastering"]["maxGrDb"], 0.0);
    // Effect and instrument parameters take their default from the descriptor table, under the
    // descriptor's key. The indices must match the records changed above: inserts[0] is the
    // equaliser (0) and track 6 the sampler (1).
    const ParamDesc& hpf = fxDesc(0).params[fxparam::eq::kHpf];
    EXPECT_EQ(d["tracks"][0]["inserts"][0]["params"][hpf.key], hpf.defaultValue);
    const ParamDesc& attack = instrumentDesc(1).params[instparam::sampler::kAttack];
    EXPECT_EQ(d["tracks"][6]["instrument"]["params"][attack.key], attack.defaultValue);
    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    EXPECT_TRUE(projectFromJson(text, kFolder, back, refs, error)) << error;
}

// Text cut inside a character must not make the save fail: it is written with U+FFFD.
TEST(ProjectWriter, IllFormedUtf8IsReplacedNotFatal) {
    Project p;
    p.name = "Demo \xC3";  // cut after the first byte of "é"
    Track* t = p.addTrack("Voz\xFF\xFE", TrackRole::Other);
    Clip c;
    c.id = "c";
    c.mediaId = "m";
    c.length = 1;
    t->clips.push_back(c);
    p.lyrics.push_back({0, "l\xE2\x82"});
    MediaPool pool;
    // A hex escape takes in every hex digit that follows it. "\xED" ends here only because "t" is
    // not one; a following letter from a to f would become part of the escape.
    pool["m"] = test::mediaItem("m", "n\xC0", "/tmp/ru\xEDta.wav");
    std::string text;
    // By default the json library throws on ill-formed UTF-8 when it writes text, which would lose
    // the whole save over one damaged name.
    ASSERT_NO_THROW(text = projectToJson(p, pool, kFolder));
    const json d = json::parse(text);
    EXPECT_EQ(d["name"], "Demo \xEF\xBF\xBD");
    // rfind with position 0 is a "starts with" test. Two bad bytes follow "Voz", and how many
    // replacement characters they turn into is left open.
    EXPECT_EQ(d["tracks"][0]["name"].get<std::string>().rfind("Voz\xEF\xBF\xBD", 0), 0u);
    EXPECT_EQ(d["media"][0]["absolutePath"], "/tmp/ru\xEF\xBF\xBDta.wav");
    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(projectFromJson(text, kFolder, back, refs, error)) << error;
    EXPECT_EQ(back.name, "Demo \xEF\xBF\xBD");
}

// Every record read back equals the original field by field (the record-arm flag is
// never saved), and a second save gives the same bytes apart from "savedAt".
TEST(ProjectWriter, RoundTripOfEveryKindOfRecord) {
    const fs::path folder = test::makeTempDir("roundtrip") / "Demo";
    MediaPool pool;
    Project original = test::fullProject(pool, folder);
    original.tracks[2].armed = true;
    const std::string first = projectToJson(original, pool, folder);

    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(projectFromJson(first, folder, back, refs, error)) << error;
    // The flag was set before the save and is cleared here, so the comparisons below hold only if
    // the saved text did not carry it.
    original.tracks[2].armed = false;
    ASSERT_EQ(back.tracks.size(), original.tracks.size());
    for (size_t i = 0; i < back.tracks.size(); ++i) {
        const Track& a = back.tracks[i];
        const Track& b = original.tracks[i];
        // The parts are compared before the whole track so that a failure names the part that
        // differs. The whole comparison still catches fields without a line of their own.
        EXPECT_EQ(a.clips, b.clips) << i;
        EXPECT_EQ(a.inserts, b.inserts) << i;
        EXPECT_EQ(a.sends, b.sends) << i;
        EXPECT_EQ(a.volumeAutomation, b.volumeAutomation) << i;
        EXPECT_EQ(a.instrument, b.instrument) << i;
        EXPECT_EQ(a, b) << i;
    }
    EXPECT_EQ(back.buses, original.buses);
    EXPECT_EQ(back.masterInserts, original.masterInserts);
    EXPECT_EQ(back.markers, original.markers);
    EXPECT_EQ(back.lyrics, original.lyrics);
    EXPECT_EQ(back.mastering, original.mastering);
    EXPECT_TRUE(back == original);

    // Media references in first-use order, relative to the project folder.
    ASSERT_EQ(refs.size(), 8u);
    EXPECT_EQ(refs[0].id, test::fixedId(105));  // the sampler's sample first
    EXPECT_EQ(refs[1].id, test::fixedId(101));
    EXPECT_EQ(refs[1].path, "../Fuera/voz_afinada.wav");
    EXPECT_EQ(refs[2].path, "Audio/Originals/voz_restaurada.wav");
    EXPECT_EQ(refs[2].absolutePath, pool[refs[2].id]->path);
    EXPECT_EQ(refs[2].name, "voz_restaurada.wav");
    for (const MediaRef& r : refs) EXPECT_EQ(r.resolvedPath, "") << r.id;  // no files exist

    // The project read back holds only media ids, so the same pool is needed to write the media
    // list again. "savedAt" is removed from the comparison because the clock may move on between
    // the two saves.
    const std::string second = projectToJson(back, pool, folder);
    EXPECT_EQ(test::withoutSavedAt(second), test::withoutSavedAt(first));
}

// Golden documents: the writer's exact bytes (save time blanked) and what they read as.
// TAVRO_UPDATE_GOLDEN=1 rewrites them after a deliberate format change.
struct Golden {
    const char* file;
    Project (*make)(MediaPool&);
};

// Id and creation time are fixed so that the text is the same on each run. An empty project needs
// version 1, hence the name of its golden file.
Project goldenEmpty(MediaPool&) {
    Project p;
    p.id = test::fixedId(1);
    p.createdAt = "2025-01-01T00:00:00";
    return p;
}

// Records are filled in by hand so that each id is a fixed one. The bus and the send need version
// 2, and the pan of 0.1f puts a widened float into the golden text.
Project goldenBusAndSend(MediaPool& pool) {
    Project p = goldenEmpty(pool);
    p.name = "Mezcla";
    Bus b;
    b.id = test::fixedId(2);
    b.name = "Reverb";
    p.buses.push_back(b);
    Track t;
    t.id = test::fixedId(3);
    t.name = "Voz";
    t.role = TrackRole::LeadVocal;
    t.pan = 0.1f;
    t.sends.push_back({b.id, -9.5f, true});
    Clip c;
    c.id = test::fixedId(4);
    c.mediaId = test::fixedId(5);
    c.name = "voz";
    c.length = 48000;
    t.clips.push_back(c);
    p.tracks.push_back(t);
    pool[c.mediaId] = test::mediaItem(c.mediaId, "voz.wav", "/proyectos/Demo/Audio/Originals/voz.wav");
    return p;
}

// The folder has to be the one GoldenDocuments passes to the writer and the reader, or the
// relative media paths would change.
Project goldenFull(MediaPool& pool) { return test::fullProject(pool, "/proyectos/Demo"); }

TEST(ProjectWriter, GoldenDocuments) {
    const Golden goldens[] = {
        {"empty_v1.tavro", goldenEmpty},
        {"bus_send_v2.tavro", goldenBusAndSend},
        {"full_v4.tavro", goldenFull},
    };
    const fs::path data = fs::path(TAVRO_SOURCE_DIR) / "tests" / "model" / "data";
    // Only the variable's presence counts, so even a value of 0 turns rewriting on. The files are
    // in the source tree, so a rewrite shows up as a change to the sources.
    const bool update = std::getenv("TAVRO_UPDATE_GOLDEN") != nullptr;
    for (const Golden& g : goldens) {
        MediaPool pool;
        const Project p = g.make(pool);
        const std::string text = test::withoutSavedAt(projectToJson(p, pool, "/proyectos/Demo"));
        std::string error;
        if (update) {
            ASSERT_TRUE(writeFileAtomic(data / g.file, text, error)) << error;
        }
        // The file is read back even just after a rewrite, so an update run also checks that the
        // new documents load and equal the projects they came from.
        std::string stored;
        ASSERT_TRUE(readFile(data / g.file, stored, error)) << error;
        EXPECT_EQ(text, stored) << g.file;
        Project back;
        std::vector<MediaRef> refs;
        ASSERT_TRUE(projectFromJson(stored, "/proyectos/Demo", back, refs, error)) << g.file << ": " << error;
        EXPECT_TRUE(back == p) << g.file;
    }
}

}  // namespace
}  // namespace tavro
