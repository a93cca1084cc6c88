// The project file reader: refusals (with the caller's project untouched), defaults
// and clamps, skipped elements, routing clean-up, ids, media resolution, and a table of
// damaged documents.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>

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

// Holds the two fields a document needs to be accepted; other fields then take their defaults.
// Tests add one thing to it, so a failure points at that addition.
json minimal() { return {{"format", "tavro-project"}, {"version", 1}}; }

// A project the caller already holds; a failed read must leave it exactly so.
Project callerProject() {
    // Built from fixed values on each call, so two calls compare equal. The refusal tests rely on
    // that when they compare the project they passed in with a fresh one; a generated id here
    // would break them all.
    Project p;
    p.id = "caller";
    p.name = "Intacto";
    Track t;
    t.id = "caller-track";
    t.name = "Pista existente";
    t.role = TrackRole::Bass;
    p.tracks.push_back(t);
    return p;
}

// Bundles what one read returns, so that a test can look at the success flag, project, media list
// and message together.
struct ReadResult {
    bool ok = false;
    Project project;
    std::vector<MediaRef> media;
    std::string error;
};

// Starts from the caller's project instead of an empty one. After a refusal it must still equal
// callerProject(); after a success, a leftover "Pista existente" would show up as an extra track.
// Relative media paths are resolved against base, and the default is a folder that is not meant to
// exist.
ReadResult readText(const std::string& text, const fs::path& base = "/nowhere") {
    ReadResult r;
    r.project = callerProject();
    r.ok = projectFromJson(text, base, r.project, r.media, r.error);
    return r;
}

// Goes through dump(), which throws on strings that are not valid UTF-8. Tests with malformed
// bytes or malformed JSON therefore have to build the text themselves and call readText.
ReadResult readDoc(const json& doc, const fs::path& base = "/nowhere") { return readText(doc.dump(), base); }

TEST(ProjectReader, RefusalsLeaveTheCallersProjectUntouched) {
    struct Case {
        std::string text;
        std::string message;  // exact, or a prefix when it ends in ": "
    };
    // The two prefixes separate two stages: "broken" is text that does not parse as JSON, "bad" is
    // JSON that parsed but holds a value of the wrong type.
    const std::string bad = "Datos de proyecto no validos: ";
    const std::string broken = "El archivo de proyecto esta danado: ";
    // Trailing text, comments, a number too large for a double and a stray 0xFF byte all fail in
    // parsing. The format must match exactly, including case and a trailing space. A missing
    // version counts as 0, and 1e30 is reported as 2147483647, the largest 32-bit integer. The
    // sample rates 7999 and 384001 lie one step outside the accepted range.
    const Case cases[] = {
        {"", broken},
        {"no es json", broken},
        {R"({"format":"tavro-project","version":1} extra)", broken},
        {R"({"format":"tavro-project","version":1, /* c */ })", broken},
        {R"({"format":"tavro-project","version":1,"bpm":1e400})", broken},
        {"[1,2,3]", bad},
        {"\"texto\"", bad},
        {R"({"version":1})", "No es un proyecto de TAVRO STUDIO AI"},
        {R"({"format":"tavro-project ","version":1})", "No es un proyecto de TAVRO STUDIO AI"},
        {R"({"format":"TAVRO-PROJECT","version":1})", "No es un proyecto de TAVRO STUDIO AI"},
        {R"({"format":5,"version":1})", bad},
        {R"({"format":"tavro-project"})", "Version de proyecto no compatible (0)"},
        {R"({"format":"tavro-project","version":5})", "Version de proyecto no compatible (5)"},
        {R"({"format":"tavro-project","version":-1})", "Version de proyecto no compatible (-1)"},
        {R"({"format":"tavro-project","version":1e30})", "Version de proyecto no compatible (2147483647)"},
        {R"({"format":"tavro-project","version":"4"})", bad},
        {R"({"format":"tavro-project","version":null})", bad},
        {R"({"format":"tavro-project","version":1,"sampleRate":7999})",
         "Frecuencia de muestreo no valida en el proyecto"},
        {R"({"format":"tavro-project","version":1,"sampleRate":384001})",
         "Frecuencia de muestreo no valida en el proyecto"},
        {R"({"format":"tavro-project","version":1,"name":null})", bad},
        {R"({"format":"tavro-project","version":1,"bpm":true})", bad},
        {R"({"format":"tavro-project","version":1,"timeSignature":[3,"4"]})", bad},
        {R"({"format":"tavro-project","version":1,"loop":[]})", bad},
        {R"({"format":"tavro-project","version":1,"media":[1]})", bad},
        {R"({"format":"tavro-project","version":1,"tracks":["pista"]})", bad},
        {R"({"format":"tavro-project","version":1,"tracks":5})", bad},
        {R"({"format":"tavro-project","version":1,"tracks":[{"clips":[null]}]})", bad},
        {R"({"format":"tavro-project","version":1,"tracks":[{"inserts":[{"type":"eq","enabled":1}]}]})", bad},
        {R"({"format":"tavro-project","version":1,"tracks":[{"sends":[{"bus":3}]}]})", bad},
        {R"({"format":"tavro-project","version":1,"markers":["m"]})", bad},
        {R"({"format":"tavro-project","version":1,"lyrics":[[0,"a"]],"mastering":{"preset":1}})", bad},
        {"{\"format\":\"tavro-project\",\"version\":1,\"name\":\"a\xFF\"}", broken},
    };
    for (const Case& c : cases) {
        const ReadResult r = readText(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        // The size test comes first because size() is unsigned: for a message shorter than two
        // characters, size() - 2 would wrap round and compare would throw.
        if (c.message.size() >= 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << c.text << " -> " << r.error;
            EXPECT_GT(r.error.size(), c.message.size()) << "the reason follows";
            // The JSON library starts its own messages with "[json.exception...", so finding that
            // text would mean its English wording reached the user.
            EXPECT_EQ(r.error.find("json.exception"), std::string::npos) << "Spanish only: " << r.error;
        } else {
            EXPECT_EQ(r.error, c.message) << c.text;
        }
        // Compares the whole project, so a reader that filled in some fields before it found the
        // error fails here too.
        EXPECT_TRUE(r.project == callerProject()) << c.text;
    }
}

TEST(ProjectReader, RefusalBeforeMediaKeepsMediaListAndLoadFileReportsOpenError) {
    // A single marker entry is enough to show whether the list was cleared or replaced.
    std::vector<MediaRef> media = {{"keep", "", "", "", ""}};
    Project p = callerProject();
    std::string error;
    // The wrong format is refused before the media are read, so the marker entry must survive.
    EXPECT_FALSE(projectFromJson(R"({"format":"x"})", "/", p, media, error));
    EXPECT_EQ(media.size(), 1u);
    EXPECT_FALSE(loadProjectFile("/no/existe.tavro", p, media, error));
    EXPECT_EQ(error, "No se puede abrir /no/existe.tavro");
    EXPECT_TRUE(p == callerProject());
}

TEST(ProjectReader, AcceptedEdgesOfTheTopLevel) {
    // The patch is merged into the minimal document, and check then inspects the project read from
    // it.
    struct Case {
        json patch;
        std::function<void(const Project&)> check;
    };
    // Version 4.7 is accepted although 5 is refused. The time signature checks pack both numbers
    // into one, numerator * 100 + denominator: {7, 8} gives 708, and {0, 64} gives 132 because the
    // numerator is raised to 1 and the denominator lowered to 32. A signature that is not a list
    // of exactly two falls back to 4/4, hence 404.
    const Case cases[] = {
        {{{"version", 4.7}}, [](const Project&) {}},
        {{{"sampleRate", 8000}}, [](const Project& p) { EXPECT_EQ(p.sampleRate, 8000); }},
        {{{"sampleRate", 384000}}, [](const Project& p) { EXPECT_EQ(p.sampleRate, 384000); }},
        {json::object(),
         [](const Project& p) {
             // The patch is empty here, so these are the defaults. The id is generated, so only
             // its length of 32 can be checked.
             EXPECT_EQ(p.sampleRate, 48000);
             EXPECT_EQ(p.bpm, 120.0);
             EXPECT_EQ(p.name, "Proyecto");
             EXPECT_EQ(p.id.size(), 32u);
             EXPECT_TRUE(p.autoCrossfades);
             EXPECT_EQ(p.timeSigNum, 4);
             EXPECT_EQ(p.timeSigDen, 4);
             EXPECT_TRUE(p.tracks.empty());
             EXPECT_FALSE(p.mastering.applied);
         }},
        {{{"bpm", 10}}, [](const Project& p) { EXPECT_EQ(p.bpm, 20.0); }},
        {{{"bpm", 5000}}, [](const Project& p) { EXPECT_EQ(p.bpm, 999.0); }},
        {{{"timeSignature", {7, 8}}},
         [](const Project& p) { EXPECT_EQ(p.timeSigNum * 100 + p.timeSigDen, 708); }},
        {{{"timeSignature", {0, 64}}},
         [](const Project& p) { EXPECT_EQ(p.timeSigNum * 100 + p.timeSigDen, 132); }},
        {{{"timeSignature", {3}}},
         [](const Project& p) { EXPECT_EQ(p.timeSigNum * 100 + p.timeSigDen, 404); }},
        {{{"timeSignature", {3, 4, 5}}},
         [](const Project& p) { EXPECT_EQ(p.timeSigNum * 100 + p.timeSigDen, 404); }},
        {{{"timeSignature", "3/4"}},
         [](const Project& p) { EXPECT_EQ(p.timeSigNum * 100 + p.timeSigDen, 404); }},
        {{{"masterVolumeDb", -500}}, [](const Project& p) { EXPECT_EQ(p.masterVolumeDb, -120.0f); }},
        {{{"masterVolumeDb", true}}, [](const Project& p) { EXPECT_EQ(p.masterVolumeDb, 1.0f); }},
        {{{"loop", {{"enabled", true}, {"start", -5}, {"end", 3}}}},
         [](const Project& p) {
             // Only the negative start is moved, from -5 to 0; the end stays at 3.
             EXPECT_TRUE(p.loopEnabled);
             EXPECT_EQ(p.loopStart, 0);
             EXPECT_EQ(p.loopEnd, 3);
         }},
        {{{"id", ""}}, [](const Project& p) { EXPECT_EQ(p.id.size(), 32u); }},
        {{{"lyrics", json::array({json::array({-5, "a"}), json::array({1.5, "b"}), json::array({3, 4}),
                                  json::array({9, "c"}), json::array({2, "d"}), "x"})}},
         [](const Project& p) {
             // Three of the six entries stay. [1.5, "b"] goes because its time is not an integer,
             // [3, 4] because its text is not a string, and "x" because it is no pair. The rest
             // keep file order, so 9 comes before 2, and the negative time -5 becomes -1.
             ASSERT_EQ(p.lyrics.size(), 3u);
             EXPECT_EQ(p.lyrics[0], (LyricLine{-1, "a"}));
             EXPECT_EQ(p.lyrics[1], (LyricLine{9, "c"}));
             EXPECT_EQ(p.lyrics[2], (LyricLine{2, "d"}));
         }},
        {{{"markers", json::array({{{"name", "M"}, {"position", -7}}})}},
         [](const Project& p) {
             ASSERT_EQ(p.markers.size(), 1u);
             // Unlike a clip's start, a marker's negative position is kept as it is.
             EXPECT_EQ(p.markers[0].position, -7);
             EXPECT_EQ(p.markers[0].id.size(), 32u);
         }},
        {{{"mastering", {{"fxIds", {"none"}}}}}, [](const Project& p) { EXPECT_FALSE(p.mastering.applied); }},
        {{{"masterInserts", json::array({{{"type", "limiter"}, {"id", "L"}}})},
          {"mastering", {{"fxIds", {"L", 3, "gone"}}, {"notes", {"a", false}}}}},
         [](const Project& p) {
             // The document has no "applied" field. The result is true here because "L" names an
             // existing master insert, and false in the previous case, where "none" matches
             // nothing. The number 3 and the unknown "gone" are dropped from the list without
             // refusing the file.
             EXPECT_TRUE(p.mastering.applied);
             EXPECT_EQ(p.mastering.fxIds, std::vector<std::string>{"L"});
             EXPECT_EQ(p.mastering.notes, std::vector<std::string>{"a"});
             EXPECT_EQ(p.mastering.lufsBefore, -200.0);
             EXPECT_EQ(p.mastering.targetLufs, -14.0);
         }},
        {{{"tracks", {{"t", {{"name", "objeto"}}}}}},  // an object's member values are walked
         [](const Project& p) {
             ASSERT_EQ(p.tracks.size(), 1u);
             EXPECT_EQ(p.tracks[0].name, "objeto");
         }},
        {{{"tracks", nullptr}, {"markers", nullptr}},
         [](const Project& p) { EXPECT_TRUE(p.tracks.empty()); }},
    };
    for (const Case& c : cases) {
        json doc = minimal();
        // update() replaces top-level keys whole, so a patch with "tracks" supplies the complete
        // list and is not merged into an earlier one.
        doc.update(c.patch);
        const ReadResult r = readDoc(doc);
        // ASSERT stops the test here, because after a refusal the checks would run on the caller's
        // project and report misleading failures.
        ASSERT_TRUE(r.ok) << doc.dump() << ": " << r.error;
        c.check(r.project);
    }
}

// Wraps the track with json::array so that it becomes a list of one; bare braces around a single
// json value may be taken as a copy of that value.
json oneTrack(const json& track) {
    json doc = minimal();
    doc["tracks"] = json::array({track});
    return doc;
}

// The extra keys go in at the top level, for example "buses", which a track's sends and output
// refer to. Because the function returns a value it cannot use ASSERT, so a failed read is
// recorded with EXPECT, and an empty track list gives a default Track instead of an access past
// the end.
Track readTrack(const json& track, const json& extra = json::object()) {
    json doc = oneTrack(track);
    doc.update(extra);
    const ReadResult r = readDoc(doc);
    EXPECT_TRUE(r.ok) << r.error;
    return r.project.tracks.empty() ? Track{} : r.project.tracks[0];
}

TEST(ProjectReader, TrackDefaultsAndClamps) {
    // An empty object is a valid track, so these checks show the default of each field.
    const Track d = readTrack(json::object());
    EXPECT_EQ(d.name, "Pista");
    EXPECT_EQ(d.role, TrackRole::Other);
    EXPECT_EQ(d.color, 0x9CA5B8u);
    EXPECT_EQ(d.height, 84.0f);
    EXPECT_EQ(d.id.size(), 32u);
    EXPECT_EQ(d.kind, TrackKind::Audio);

    // Hex digits may be in either case, but the leading '#' is required; without it the colour
    // falls back to that of the track's role. Role names, in contrast, are case-sensitive, so
    // "Bass" becomes Other.
    EXPECT_EQ(readTrack({{"color", "#3fb8ff"}}).color, 0x3FB8FFu);
    EXPECT_EQ(readTrack({{"color", "3fb8ff"}, {"role", "bass"}}).color, roleColor(TrackRole::Bass));
    EXPECT_EQ(readTrack({{"role", "Bass"}}).role, TrackRole::Other);
    EXPECT_EQ(readTrack({{"role", "ambience"}}).role, TrackRole::Ambience);
    EXPECT_EQ(readTrack({{"volumeDb", 50}}).volumeDb, 12.0f);
    // -1e300 does not fit in a float, yet it must come out as the lower limit and not as infinity.
    EXPECT_EQ(readTrack({{"volumeDb", -1e300}}).volumeDb, -120.0f);
    EXPECT_EQ(readTrack({{"pan", -3}}).pan, -1.0f);
    EXPECT_EQ(readTrack({{"height", 1}}).height, 40.0f);
    EXPECT_EQ(readTrack({{"height", 1000}}).height, 400.0f);
    // The armed state in a file is ignored, so a loaded track is never ready to record at once.
    EXPECT_FALSE(readTrack({{"armed", true}}).armed);

    const Track a =
        readTrack({{"volumeAutomation",
                    json::array({json::array({-100, -80}), json::array({10, "x"}), json::array({5, 1e300}),
                                 json::array({20, 2}), json::array({20, 3}), json::array({1, 2, 3})})}});
    // Of six points two remain. [-100, -80] is moved to position 0 and -60 dB. The points with
    // "x", with 1e300 and with three values are dropped. Two points share position 20, and the
    // later one, 3 dB, wins.
    ASSERT_EQ(a.volumeAutomation.size(), 2u);
    EXPECT_EQ(a.volumeAutomation[0], (VolumePoint{0, -60.0f}));
    EXPECT_EQ(a.volumeAutomation[1], (VolumePoint{20, 3.0f}));
}

TEST(ProjectReader, SendsOutputsAndBuses) {
    json buses = json::array();
    // Forty buses exceed the limit of 32, and the string inserted among them must be skipped
    // without refusing the file.
    for (int i = 0; i < 40; ++i) buses.push_back({{"id", "b" + std::to_string(i)}});
    buses.insert(buses.begin() + 3, "a string is skipped");
    json sends = json::array();
    for (int i = 0; i < 10; ++i) sends.push_back({{"bus", "b" + std::to_string(i)}, {"levelDb", 100}});
    // Each insert goes to the front, so the final order is "x", the empty bus, "missing", then b0
    // to b9. "missing" thus takes one of the eight places and is removed only later, which leaves
    // b0 to b6.
    sends.insert(sends.begin(), json::object({{"bus", "missing"}}));
    sends.insert(sends.begin(), json::object({{"bus", ""}}));
    sends.insert(sends.begin(), json("x"));
    const Track t = readTrack({{"sends", sends}, {"output", "gone"}}, {{"buses", buses}});
    // Nine objects with a bus are read (eight kept while reading), then the one naming
    // no bus is removed.
    ASSERT_EQ(t.sends.size(), 7u);
    EXPECT_EQ(t.sends[0].bus, "b0");
    EXPECT_EQ(t.sends[0].levelDb, 6.0f);
    // An output that names no existing bus is emptied, in the same way as the send to "missing" is
    // removed.
    EXPECT_EQ(t.output, "");

    // The counterpart to the track above: b1 exists, so both the output and the send to it must
    // survive the clean-up.
    json doc = oneTrack({{"output", "b1"}, {"sends", json::array({{{"bus", "b1"}}})}});
    doc["buses"] = buses;
    const ReadResult r = readDoc(doc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.project.buses.size(), 32u);
    EXPECT_EQ(r.project.buses[0].name, "Bus");
    EXPECT_EQ(r.project.buses[0].color, 0x3FB8FFu);
    EXPECT_EQ(r.project.tracks[0].output, "b1");
    // This send has no level of its own, so it shows the default of -12 dB.
    EXPECT_EQ(r.project.tracks[0].sends[0].levelDb, -12.0f);

    // The first bus passes the upper volume limit and the lower pan limit, the second the opposite
    // ones, so each limit is reached once.
    json clamped = minimal();
    clamped["buses"] = json::array({{{"volumeDb", 50},
                                     {"pan", -5},
                                     {"color", "#00ff00"},
                                     {"mute", true},
                                     {"inserts", json::array({{{"type", "gate"}}})}},
                                    {{"volumeDb", -500}, {"pan", 5}, {"color", "verde"}}});
    const ReadResult c = readDoc(clamped);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.project.buses[0].volumeDb, 12.0f);
    EXPECT_EQ(c.project.buses[0].pan, -1.0f);
    EXPECT_EQ(c.project.buses[0].color, 0x00FF00u);
    EXPECT_TRUE(c.project.buses[0].mute);
    EXPECT_EQ(c.project.buses[0].inserts.size(), 1u);
    EXPECT_EQ(c.project.buses[1].volumeDb, -120.0f);
    EXPECT_EQ(c.project.buses[1].pan, 1.0f);
    // "verde" is not a hex colour, so the bus gets the default bus colour instead of a refusal.
    EXPECT_EQ(c.project.buses[1].color, 0x3FB8FFu);
    EXPECT_EQ(c.project.buses[1].id.size(), 32u);
}

// Builds a document with one track and one clip. The instrument flag sets both the kind and a
// known instrument type, since a track lacking either is read as an audio track and would lose its
// MIDI clips.
json clipDoc(const json& clip, bool instrument = false) {
    json track = {{"clips", json::array({clip})}};
    if (instrument) {
        track["kind"] = "instrument";
        track["instrument"] = {{"type", "synth"}};
    }
    return oneTrack(track);
}

// Uses at(0), which throws when the track is missing, so the test fails cleanly instead of reading
// outside the list.
std::vector<Clip> readClips(const json& clip, bool instrument = false) {
    const ReadResult r = readDoc(clipDoc(clip, instrument));
    EXPECT_TRUE(r.ok) << r.error;
    return r.project.tracks.at(0).clips;
}

TEST(ProjectReader, ClipRules) {
    EXPECT_TRUE(readClips({{"id", "c"}}).empty());  // no length
    EXPECT_TRUE(readClips({{"length", -5}}).empty());
    const Clip c = readClips({{"length", 100},
                              {"fadeIn", 500},
                              {"fadeOut", 500},
                              {"start", -3},
                              {"gainDb", 99},
                              {"takeNo", -2},
                              {"offset", 4.9}})
                       .at(0);
    // Each fade is limited to the clip length on its own, so 500 and 500 on a clip of 100 both
    // become 100 and may overlap. The offset 4.9 loses its fraction.
    EXPECT_EQ(c.fadeIn, 100);
    EXPECT_EQ(c.fadeOut, 100);
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.offset, 4);
    EXPECT_EQ(c.gainDb, 24.0f);
    EXPECT_EQ(c.takeNo, 0);
    EXPECT_EQ(c.id.size(), 32u);
    // Neither this value nor the next fits in a signed 64-bit integer. They must stop at the
    // timeline limit; a plain cast of 18446744073709551615 would give -1, and the clip would be
    // dropped for having no length.
    EXPECT_EQ(readClips({{"length", 1e300}}).at(0).length, kMaxTimelineFrames);
    EXPECT_EQ(readClips({{"length", 18446744073709551615ull}}).at(0).length, kMaxTimelineFrames);

    // Clip kinds must fit the track.
    EXPECT_TRUE(readClips({{"length", 10}, {"midi", true}}).empty());
    // The rule works in both directions: an audio clip on an instrument track is dropped as well.
    EXPECT_TRUE(readClips({{"length", 10}}, true).empty());
    // An unknown instrument type turns the track into an audio track. The MIDI clip, which suited
    // the declared kind, then no longer fits and is removed.
    json badInstrument = clipDoc({{"length", 10}, {"midi", true}});
    badInstrument["tracks"][0]["kind"] = "instrument";
    badInstrument["tracks"][0]["instrument"] = {{"type", "organ"}};
    ReadResult r = readDoc(badInstrument);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.project.tracks[0].kind, TrackKind::Audio);
    EXPECT_TRUE(r.project.tracks[0].clips.empty());

    const Clip m =
        readClips({{"length", 10},
                   {"midi", true},
                   {"mediaId", "dropped"},
                   {"tune", {{"source", "s"}, {"tuned", "dropped"}, {"length", 5}}},
                   {"notes", json::array({json::array({0, 10, 60, 0}), json::array({0, 0, 60, 100}),
                                          json::array({-1, 10, 60, 100}), json::array({0, 10, 128, 100}),
                                          json::array({0, 10, 60.0, 100}), json::array({5, 5, 61, 300}),
                                          json::array({0, 10, 60})})}},
                  true)
            .at(0);
    EXPECT_TRUE(m.midi);
    // A MIDI clip has no audio of its own, so the media id and the tuning written in the file are
    // discarded.
    EXPECT_EQ(m.mediaId, "");
    EXPECT_TRUE(m.tune.source.empty());
    // Two of seven notes stay. Velocity 0 is raised to 1 and 300 is lowered to 127, but the others
    // are dropped: a length of 0, a start of -1, a pitch of 128, a pitch written as 60.0 and not
    // as an integer, and a note with only three values.
    ASSERT_EQ(m.notes.size(), 2u);
    EXPECT_EQ(m.notes[0], (ClipNote{0, 10, 60, 1}));
    EXPECT_EQ(m.notes[1], (ClipNote{5, 5, 61, 127}));
    // "notes" of an audio clip are ignored.
    EXPECT_TRUE(readClips({{"length", 10}, {"notes", json::array({json::array({0, 10, 60, 100})})}})
                    .at(0)
                    .notes.empty());
}

TEST(ProjectReader, InstrumentParametersAreClamped) {
    // Index 1 must be the sampler, the type used below. Taking the keys from its description keeps
    // the test independent of the parameters' names.
    const InstrumentDesc& d = instrumentDesc(1);
    ASSERT_GE(d.paramCount, 2);
    // One value is out of range and one has the wrong type: the first is clamped, and the second
    // leaves the parameter at its default without refusing the file.
    json params = {{d.params[0].key, 1e9}, {d.params[1].key, "x"}};
    const Track t = readTrack({{"kind", "instrument"},
                               {"instrument", {{"type", "sampler"}, {"params", params}, {"sample", "s1"}}}});
    EXPECT_EQ(t.kind, TrackKind::Instrument);
    EXPECT_EQ(t.instrument.type, InstrumentKind::Sampler);
    EXPECT_EQ(t.instrument.params[0], clampInstrumentParam(1, 0, 1e9f));
    EXPECT_EQ(t.instrument.params[1], instrumentDefaults(1)[1]);
    EXPECT_EQ(t.instrument.sample, "s1");
    // The kind and the instrument object are both needed. The kind alone gives an audio track, and
    // the next line shows that an instrument object does not change the kind of an audio track
    // either.
    EXPECT_EQ(readTrack({{"kind", "instrument"}}).kind, TrackKind::Audio);
    EXPECT_EQ(readTrack({{"kind", "audio"}, {"instrument", {{"type", "synth"}}}}).kind, TrackKind::Audio);
}

TEST(ProjectReader, TuneAndRestoreAttachments) {
    // A tuning in which nearly every number is out of range; the cases below copy it and change
    // one field at a time.
    const json tune = {{"source", "src"},
                       {"tuned", "tun"},
                       {"length", 100},
                       {"key", 20},
                       {"scale", -1},
                       {"amount", 2},
                       {"transitionMs", 5000},
                       {"notes", json::array({json::array({10, 4, 60.2, 62}), json::array({0, 4, 60.2, 130}),
                                              json::array({0, 4, "a", 1}), json::array({-1, 4, 1, 1})})}};
    // The clip plays "tun", the tuned result, which is what an active tuning requires. Without an
    // "active" field the tuning counts as active.
    const Clip a = readClips({{"length", 10}, {"mediaId", "tun"}, {"tune", tune}}).at(0);
    EXPECT_EQ(a.tune.source, "src");
    EXPECT_EQ(a.tune.key, 11);
    EXPECT_EQ(a.tune.scale, 0);
    EXPECT_EQ(a.tune.amount, 1.0f);
    EXPECT_EQ(a.tune.transitionMs, 1000.0f);
    // Only the second of the four notes remains, with its target lowered from 130 to 127. The text
    // pitch and the negative first value are rejected, and [10, 4, 60.2, 62] is not kept either.
    ASSERT_EQ(a.tune.notes.size(), 1u);
    EXPECT_EQ(a.tune.notes[0].target, 127.0f);
    EXPECT_EQ(a.tune.notes[0].pitch, 60.2f);

    json inactive = tune;
    inactive["active"] = false;
    // With the tuning switched off the clip plays the source, so the media id has to match "src"
    // instead of "tun". On the next line "other" matches neither and the tuning is dropped.
    EXPECT_EQ(readClips({{"length", 10}, {"mediaId", "src"}, {"tune", inactive}}).at(0).tune.source, "src");
    EXPECT_EQ(readClips({{"length", 10}, {"mediaId", "other"}, {"tune", tune}}).at(0).tune.source, "");
    json noTuned = tune;
    noTuned["tuned"] = "";
    // The empty tuned id equals the clip's empty media id, but that must not count as a match.
    EXPECT_EQ(readClips({{"length", 10}, {"mediaId", ""}, {"tune", noTuned}}).at(0).tune.source, "");
    json zero = tune;
    zero["length"] = 0;
    EXPECT_EQ(readClips({{"length", 10}, {"mediaId", "tun"}, {"tune", zero}}).at(0).tune.source, "");
    // A tuning that is no object is ignored and the clip stays, while a wrong type inside a tuning
    // object refuses the whole file.
    EXPECT_EQ(readClips({{"length", 10}, {"tune", "not an object"}}).size(), 1u);

    const json restore = {{"source", "orig"},  {"restored", "src"},     {"humHz", 55},
                          {"humHarmonics", 0}, {"noiseSensitivity", 0}, {"clickSensitivity", 10}};
    // With a tuning the restoration is judged against the tuning's source.
    const Clip b =
        readClips({{"length", 10}, {"mediaId", "tun"}, {"tune", tune}, {"restore", restore}}).at(0);
    // The chain runs from "orig" through the restored "src" to the tuned "tun". The clip plays
    // "tun", but the restoration is kept because its result is the tuning's source.
    EXPECT_EQ(b.restore.source, "orig");
    // 55 is not an accepted hum frequency and becomes 0, while 60 is kept further down. The other
    // values are moved to the nearest limit, for example 0 harmonics to 1.
    EXPECT_EQ(b.restore.humHz, 0);
    EXPECT_EQ(b.restore.humHarmonics, 1);
    EXPECT_EQ(b.restore.noiseSensitivity, 0.1f);
    EXPECT_EQ(b.restore.clickSensitivity, 4.0f);
    json loud = restore;
    loud["noiseDb"] = 100;
    loud["profileStart"] = -4;
    loud["profileLength"] = -4;
    const Clip l = readClips({{"length", 10}, {"mediaId", "tun"}, {"tune", tune}, {"restore", loud}}).at(0);
    EXPECT_EQ(l.restore.noiseDb, 40.0f);
    EXPECT_EQ(l.restore.profileStart, 0);
    EXPECT_EQ(l.restore.profileLength, 0);
    json r2 = restore;
    r2["humHz"] = 60;
    r2["humHarmonics"] = 50;
    // Without a tuning, the restored file must be the clip's own media, here "src".
    const Clip c = readClips({{"length", 10}, {"mediaId", "src"}, {"restore", r2}}).at(0);
    EXPECT_EQ(c.restore.humHz, 60);
    EXPECT_EQ(c.restore.humHarmonics, 20);
    // "orig" is what the restoration started from and not its result, so a clip that plays it does
    // not use the restoration and loses it.
    EXPECT_EQ(readClips({{"length", 10}, {"mediaId", "orig"}, {"restore", restore}}).at(0).restore.source,
              "");
}

TEST(ProjectReader, MediaEntriesResolveRelativeFirst) {
    // The project is one level below the temporary folder, so fuera.wav lies outside it but can
    // still be reached through "..".
    const fs::path base = test::makeTempDir("media") / "Proyecto";
    fs::create_directories(base / "Audio");
    const fs::path outside = base.parent_path() / "fuera.wav";
    std::string error;
    ASSERT_TRUE(writeFileAtomic(base / "Audio" / "a.wav", "x", error));
    ASSERT_TRUE(writeFileAtomic(outside, "x", error));
    json doc = minimal();
    doc["media"] = json::array({
        {{"id", "both"}, {"path", "./Audio/../Audio/a.wav"}, {"absolutePath", outside.string()}},
        {{"id", "abs"}, {"path", "Audio/none.wav"}, {"absolutePath", outside.string()}},
        {{"id", "up"}, {"path", "../fuera.wav"}},
        {{"id", "none"}, {"name", "N"}, {"path", "x.wav"}, {"absolutePath", "/no/such.wav"}},
        {{"name", "no id"}, {"path", "Audio/a.wav"}},
        {{"id", "none"}},
    });
    const ReadResult r = readDoc(doc, base);
    ASSERT_TRUE(r.ok) << r.error;
    // Six entries give five results: only the one without an id is skipped.
    ASSERT_EQ(r.media.size(), 5u);
    // Both files exist, so this shows that the relative path wins, and that its "." and ".." parts
    // are resolved.
    EXPECT_EQ(r.media[0].resolvedPath, (base / "Audio" / "a.wav").string());
    // Audio/none.wav does not exist, so the absolute path is used.
    EXPECT_EQ(r.media[1].resolvedPath, outside.string());
    EXPECT_EQ(r.media[2].resolvedPath, outside.lexically_normal().string());
    // When neither path exists the entry is still kept, with an empty resolved path and with its
    // name and absolute path as written.
    EXPECT_EQ(r.media[3].resolvedPath, "");
    EXPECT_EQ(r.media[3].name, "N");
    EXPECT_EQ(r.media[3].absolutePath, "/no/such.wav");
    EXPECT_EQ(r.media[4].id, "none");  // entries with the same id are all kept
}

// A project folder whose name is not UTF-8: the project still opens while its media
// exist there; a media file reached only through that folder counts as missing, one
// named by a well-formed absolute path is still found.
TEST(ProjectReader, FolderNameThatIsNotUtf8LeavesItsMediaMissing) {
    // 0xF3 followed by 'n' is not valid UTF-8, and 0xFF never occurs in it. The test needs a file
    // system that takes such bytes in names, as the usual Linux ones do.
    const fs::path base = test::makeTempDir("media-bytes") / "Canci\xf3n \xff";
    fs::create_directories(base / "Audio");
    const fs::path outside = base.parent_path() / "fuera.wav";
    std::string error;
    ASSERT_TRUE(writeFileAtomic(base / "Audio" / "a.wav", "x", error));
    ASSERT_TRUE(writeFileAtomic(outside, "x", error));
    json doc = minimal();
    doc["media"] = json::array({
        {{"id", "inside"}, {"name", "A"}, {"path", "Audio/a.wav"}},
        {{"id", "both"}, {"path", "Audio/a.wav"}, {"absolutePath", outside.string()}},
    });
    // The document holds only well-formed paths, since dump() would throw on the folder's name.
    // The malformed bytes reach the reader only through the path of the file being loaded.
    ASSERT_TRUE(writeFileAtomic(base / "Demo.tavro", doc.dump(), error));
    Project project = callerProject();
    std::vector<MediaRef> media;
    ASSERT_TRUE(loadProjectFile(base / "Demo.tavro", project, media, error)) << error;
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0].resolvedPath, "");
    EXPECT_EQ(media[0].name, "A");
    // The relative file exists and would normally win, but its full path is not valid UTF-8, so
    // the absolute path is taken.
    EXPECT_EQ(media[1].resolvedPath, outside.string());
}

// A project file that is a FIFO or a link to an endless device is refused at once with
// the file's message, the caller's project untouched.
TEST(ProjectReader, ProjectFileThatIsNoRegularFileIsRefusedAtOnce) {
    const fs::path dir = test::makeTempDir("special-project");
    // Opening a FIFO for reading normally blocks until something opens it for writing, and
    // /dev/zero never reaches an end. A reader that did not check the file type would hang on the
    // first and read without end on the second.
    ASSERT_EQ(::mkfifo((dir / "Demo.tavro").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "Ceros.tavro");
    for (const fs::path& path : {dir / "Demo.tavro", dir / "Ceros.tavro"}) {
        SCOPED_TRACE(path.string());
        // Runs the load in another thread so that a hang can be noticed after one second. The path
        // is captured by value and the result is returned through the future, so the two threads
        // share no data.
        auto answer = std::async(std::launch::async, [path] {
            ReadResult r;
            r.project = callerProject();
            r.ok = loadProjectFile(path, r.project, r.media, r.error);
            return r;
        });
        if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within a second";
            // Opening the write end releases a reader that is blocked on the FIFO, and closing it
            // gives that reader an end of file. Without this, get() below would wait forever
            // instead of letting the failure be reported.
            const int w = ::open((dir / "Demo.tavro").c_str(), O_WRONLY);
            if (w >= 0) ::close(w);
        }
        const ReadResult r = answer.get();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "No se puede abrir " + path.string());
        EXPECT_TRUE(r.project == callerProject());
    }
}

// A record id that is empty or repeats another of its kind gets a fresh one, so
// lookups by id reach the record meant; the first holder keeps its id.
TEST(ProjectReader, EmptyAndRepeatedIdsAreReplaced) {
    json doc = minimal();
    doc["id"] = "";
    doc["buses"] = json::array({{{"id", "B"}}, {{"id", "B"}}, {{"id", ""}}});
    // "C" is used three times across two tracks and one clip id is empty, which shows that clip
    // ids must be unique in the whole project and not only within a track.
    doc["tracks"] = json::array({
        {{"id", "T"},
         {"clips", json::array({{{"id", "C"}, {"length", 1}}, {{"id", "C"}, {"length", 1}}})},
         {"inserts", json::array({{{"type", "eq"}, {"id", "E"}}})}},
        {{"id", "T"},
         {"clips", json::array({{{"id", "C"}, {"length", 1}}, {{"id", ""}, {"length", 1}}})},
         {"inserts", json::array({{{"type", "eq"}, {"id", "E"}}})}},
        {{"id", ""}},
    });
    // The same id "E" as in both tracks' inserts: track effects and master effects share one set
    // of ids.
    doc["masterInserts"] = json::array({{{"type", "limiter"}, {"id", "E"}}});
    doc["markers"] = json::array({{{"id", "M"}}, {{"id", "M"}}, {{"id", ""}}});
    const ReadResult r = readDoc(doc);
    ASSERT_TRUE(r.ok) << r.error;
    const Project& p = r.project;
    EXPECT_EQ(p.id.size(), 32u);
    // A set keeps equal ids once, so its size matches the number of records only when all ids
    // differ.
    std::set<std::string> tracks, clips, buses, fx, markers;
    for (const Track& t : p.tracks) {
        // Checked separately, because a single empty id would still count as a distinct value in
        // the set.
        EXPECT_FALSE(t.id.empty());
        tracks.insert(t.id);
        for (const Clip& c : t.clips) clips.insert(c.id);
        for (const Effect& e : t.inserts) fx.insert(e.id);
    }
    for (const Bus& b : p.buses) buses.insert(b.id);
    for (const Effect& e : p.masterInserts) fx.insert(e.id);
    for (const Marker& m : p.markers) markers.insert(m.id);
    EXPECT_EQ(tracks.size(), 3u);
    EXPECT_EQ(clips.size(), 4u);
    EXPECT_EQ(buses.size(), 3u);
    EXPECT_EQ(fx.size(), 3u);
    EXPECT_EQ(markers.size(), 3u);
    EXPECT_EQ(p.tracks[0].id, "T");
    EXPECT_EQ(p.tracks[0].clips[0].id, "C");
    EXPECT_EQ(p.tracks[0].inserts[0].id, "E");
    EXPECT_EQ(p.buses[0].id, "B");
    EXPECT_EQ(p.markers[0].id, "M");
    // The insert of the first track is the first holder of "E", so the master insert is the one
    // that gets a new id.
    EXPECT_NE(p.masterInserts[0].id, "E");
}

// Damaged documents: each is refused with a message or read tolerantly; none crashes.
TEST(ProjectReader, DamagedDocumentsTable) {
    MediaPool pool;
    // Uses the writer's own output, so the damage below is done to a document with real content in
    // its sections.
    const std::string full =
        projectToJson(test::fullProject(pool, "/proyectos/Demo"), pool, "/proyectos/Demo");
    const std::string bad = "Datos de proyecto no validos: ";
    const std::string broken = "El archivo de proyecto esta danado: ";

    // Truncated anywhere: never valid JSON.
    for (size_t cut :
         {size_t(0), size_t(1), full.size() / 7, full.size() / 2, full.size() - 2, full.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        // The last cut removes a single character, so the text must end with its closing brace; a
        // newline after it would leave valid JSON and the case would fail.
        const ReadResult r = readText(full.substr(0, cut));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(broken, 0), 0u) << cut;
        EXPECT_TRUE(r.project == callerProject());
    }

    // Wrong types deep inside are refused as a whole.
    const json good = json::parse(full);
    // Each function changes one field in a fresh copy. The indexes depend on the layout of
    // fullProject, such as an instrument at track 6. Operator[] on a non-const json creates what
    // is absent, so a change in that layout could make a case test a newly made element without
    // any warning.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> wrong = {
        {"track name number", [](json& d) { d["tracks"][0]["name"] = 5; }},
        {"clip start string", [](json& d) { d["tracks"][0]["clips"][0]["start"] = "0"; }},
        {"clip muted number", [](json& d) { d["tracks"][0]["clips"][0]["muted"] = 0; }},
        {"tune key string", [](json& d) { d["tracks"][0]["clips"][0]["tune"]["key"] = "A"; }},
        {"restore noise null", [](json& d) { d["tracks"][0]["clips"][0]["restore"]["noise"] = nullptr; }},
        {"bus mute string", [](json& d) { d["buses"][0]["mute"] = "no"; }},
        {"effect id number", [](json& d) { d["masterInserts"][0]["id"] = 1; }},
        {"instrument sample number", [](json& d) { d["tracks"][6]["instrument"]["sample"] = 1; }},
        {"media name null", [](json& d) { d["media"][0]["name"] = nullptr; }},
        {"marker position bool", [](json& d) { d["markers"][0]["position"] = true; }},
        {"mastering tonal number", [](json& d) { d["mastering"]["tonal"] = 1; }},
        {"loop start string", [](json& d) { d["loop"]["start"] = "0"; }},
    };
    for (const auto& [what, change] : wrong) {
        json d = good;
        change(d);
        const ReadResult r = readDoc(d);
        EXPECT_FALSE(r.ok) << what;
        // The altered document is still valid JSON, so the message must be the one for wrong data
        // and not the one for a damaged file.
        EXPECT_EQ(r.error.rfind(bad, 0), 0u) << what << ": " << r.error;
        EXPECT_TRUE(r.project == callerProject()) << what;
    }

    // Huge arrays are read or cut by the model's limits.
    {
        json d = minimal();
        json points = json::array();
        // Positions rise by one, so no two points share a position and none is merged; all 200000
        // must come back.
        for (int i = 0; i < 200000; ++i) points.push_back(json::array({i, -1}));
        json notes = json::array();
        for (int i = 0; i < 200000; ++i) notes.push_back(json::array({i, 16, 60, 100}));
        json buses = json::array();
        for (int i = 0; i < 100000; ++i) buses.push_back(json::object());
        d["tracks"] =
            json::array({{{"volumeAutomation", points}},
                         {{"kind", "instrument"},
                          {"instrument", {{"type", "synth"}}},
                          {"clips", json::array({{{"length", 1}, {"midi", true}, {"notes", notes}}})}}});
        d["buses"] = buses;
        const ReadResult r = readDoc(d);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.project.tracks[0].volumeAutomation.size(), 200000u);
        // The clip is only one frame long, yet notes that start after its end are kept.
        EXPECT_EQ(r.project.tracks[1].clips[0].notes.size(), 200000u);
        EXPECT_EQ(r.project.buses.size(), 32u);
    }

    // Deep nesting in every place a list or object is expected.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Writes 50000 objects inside one another directly as text, with as many closing braces, so
    // the result is valid JSON however deep it is.
    const std::string deepObj = [] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "{\"a\":";
        s += "1";
        s += std::string(50000, '}');
        return s;
    }();
    for (const char* key : {"tracks", "media", "lyrics", "buses", "masterInserts", "markers", "mastering"}) {
        for (const std::string* nest : {&deep, &deepObj}) {
            const std::string text =
                std::string(R"({"format":"tavro-project","version":1,")") + key + "\":" + *nest + "}";
            const ReadResult r = readText(text);
            // Both outcomes are accepted, since some sections skip elements they do not know. What
            // matters is that the call returns without exhausting the stack; and as the brackets
            // balance, a refusal must be about the data and not the syntax.
            if (!r.ok) {
                EXPECT_EQ(r.error.rfind(bad, 0), 0u) << key << ": " << r.error;
            }
        }
    }

    // Invalid UTF-8 is not JSON; a megabyte-long name is read cut to kMaxNameBytes.
    for (const char* seq : {"\xFF", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF"}) {
        const ReadResult r =
            readText(std::string(R"({"format":"tavro-project","version":1,"name":")") + seq + "\"}");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(broken, 0), 0u);
    }
    {
        json d = minimal();
        // A name of one-byte letters can be cut at any byte without splitting a character, so the
        // expected length is exactly kMaxNameBytes.
        d["name"] = std::string(1 << 20, 'n');
        d["tracks"] = json::array({{{"name", std::string(1 << 20, 't')}}});
        const ReadResult r = readDoc(d);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.project.name, std::string(kMaxNameBytes, 'n'));
        EXPECT_EQ(r.project.tracks[0].name, std::string(kMaxNameBytes, 't'));
    }
}

// Positions at and beyond the timeline's limit: a clip's start or offset above 2^40 frames
// refuses the file with a message naming the clip, a longer length is cut at the limit; the
// project's end frame stays exact; markers, loop and notes are held within the limit.
TEST(ProjectReader, TimelineLimitsRefuseOrHoldValuesThatWouldOverflow) {
    // Builds a document whose loop, marker and notes are always beyond the limit, while the clip's
    // three values come from the case. The track is an instrument and the clip is MIDI, because
    // otherwise the notes would not be read.
    const auto doc = [](int64_t start, int64_t offset, int64_t length) {
        return json{{"format", "tavro-project"},
                    {"version", 3},
                    {"loop", {{"enabled", true}, {"start", INT64_MAX}, {"end", INT64_MAX - 807}}},
                    {"markers", json::array({{{"id", "m"}, {"name", "fin"}, {"position", INT64_MAX}}})},
                    {"tracks", json::array({{{"id", "t"},
                                             {"name", "Voz"},
                                             {"kind", "instrument"},
                                             {"instrument", {{"type", "synth"}}},
                                             {"clips", json::array({{{"id", "c"},
                                                                     {"name", "Toma 1"},
                                                                     {"midi", true},
                                                                     {"start", start},
                                                                     {"offset", offset},
                                                                     {"length", length},
                                                                     {"notes", json::array({json::array(
                                                                                   {INT64_MAX, 10, 60, 100}),
                                                                               json::array({0, INT64_MAX, 61,
                                                                                            100})})}}})}}})}};
    };
    struct Case {
        const char* name;
        int64_t start, offset, length;
        bool ok;
    };
    // 2^40 frames. Even a start and a length both at this limit add up to 2^41, far below the
    // 64-bit maximum, so end positions can be added without overflow.
    const int64_t limit = kMaxTimelineFrames;
    // With INT64_MAX - 807 the start itself still fits in 64 bits, but adding the length of 1000
    // would pass the maximum by 193. That sum is what the check on the start prevents.
    const Case cases[] = {
        {"start INT64_MAX", INT64_MAX, 0, 1000, false},
        {"start INT64_MAX - 807", INT64_MAX - 807, 0, 1000, false},
        {"start above the limit", limit + 1, 0, 1000, false},
        {"length INT64_MAX", limit, 0, INT64_MAX, true},
        {"offset above the limit", 0, limit + 1, 1000, false},
        {"start and length at the limit", limit, 0, limit, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = readDoc(doc(c.start, c.offset, c.length));
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (!c.ok) {
            // An offset above the limit gives the same message as a start above it.
            EXPECT_EQ(r.error,
                      "Datos de proyecto no validos: el clip \"Toma 1\" de la pista \"Voz\" empieza fuera de "
                      "rango (mas de 2^40 muestras)");
            EXPECT_TRUE(r.project == callerProject());
            // After a refusal the result still holds the caller's project, so the checks below
            // would not apply.
            continue;
        }
        // Both accepted cases start at the limit and have a length of exactly the limit once it
        // has been cut, so they share this end.
        EXPECT_EQ(r.project.endFrame(), 2 * limit);
        // In the file the loop starts 807 frames after its end; once both are held at the limit
        // they are equal.
        EXPECT_EQ(r.project.loopStart, limit);
        EXPECT_EQ(r.project.loopEnd, limit);
        EXPECT_EQ(r.project.markers.at(0).position, limit);
        ASSERT_EQ(r.project.tracks.at(0).clips.at(0).notes.size(), 1u) << "the note past the limit is dropped";
        // The note that starts at 0 is kept and only its length is cut, whereas the one that
        // starts at INT64_MAX is removed and not moved back.
        EXPECT_EQ(r.project.tracks[0].clips[0].notes[0].length, limit);
    }
}

}  // namespace
}  // namespace tavro
