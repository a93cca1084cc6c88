// The project reader on large inputs: every name cut to kMaxNameBytes on a character boundary
// with one log line per cut name (escapes and multi-byte characters at the cut, a name of 16 MiB,
// a broken name still refused), and volume points read out of order giving the very list that
// writing them one by one gives, with markers and notes in the file's order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/json_read.h"
#include "foundation/text.h"
#include "model/model_ops.h"
#include "model/name_cut.h"
#include "model/project_file.h"

namespace tavro {
namespace {

using json = nlohmann::json;

json minimal() { return {{"format", "tavro-project"}, {"version", 1}}; }

struct Read {
    bool ok = false;
    Project project;
    std::vector<MediaRef> media;
    std::string error;
    std::string log;
};

Read read(const std::string& text) {
    Read r;
    testing::internal::CaptureStderr();
    r.ok = projectFromJson(text, "/nowhere", r.project, r.media, r.error);
    r.log = testing::internal::GetCapturedStderr();
    return r;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A document holding `name` as the name of the project, a track, a clip, a bus, a marker and a
// media entry.
json everywhere(const std::string& name) {
    json doc = minimal();
    doc["name"] = name;
    doc["tracks"] = {{{"name", name},
                      {"clips", {{{"name", name}, {"length", 100}}}}}};
    doc["buses"] = {{{"name", name}}};
    doc["markers"] = {{{"name", name}, {"position", 5}}};
    doc["media"] = {{{"id", "m"}, {"name", name}}};
    return doc;
}

TEST(ReaderLimits, NamesAreCutOnACharacterBoundaryWithALogLine) {
    const std::string n2 = "\xC3\xB1", n3 = "\xE2\x82\xAC", n4 = "\xF0\x9F\x8E\xB5";
    struct Case {
        const char* what;
        std::string name;
        bool ascii;  // written with \uXXXX escapes for everything outside ASCII
    };
    const Case cases[] = {
        {"exactly the limit", std::string(kMaxNameBytes, 'a'), false},
        {"one byte over", std::string(kMaxNameBytes + 1, 'a'), false},
        {"a two-byte character across the cut", std::string(kMaxNameBytes - 1, 'a') + n2 + "zz", false},
        {"a three-byte character across the cut", std::string(kMaxNameBytes - 2, 'a') + n3 + "zz", false},
        {"a four-byte character across the cut", std::string(kMaxNameBytes - 1, 'a') + n4 + "zz", false},
        {"every character escaped", [&] {
             std::string s;
             while (s.size() < 3000) s += n2 + n3 + n4 + "\"\\\n\t/";
             return s;
         }(), true},
        {"escapes only", std::string(3000, '\x01'), false},
        {"quotes and backslashes", [] {
             std::string s;
             while (s.size() < 3000) s += "\\\"\\\\";
             return s;
         }(), false},
        {"16 MiB", std::string(size_t(16) << 20, 'n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = everywhere(c.name).dump(-1, ' ', c.ascii);
        const Read r = read(text);
        ASSERT_TRUE(r.ok) << r.error;
        const std::string want = cutUtf8(c.name, kMaxNameBytes);
        ASSERT_TRUE(isValidUtf8(want));
        const Project& p = r.project;
        ASSERT_EQ(p.tracks.size(), 1u);
        ASSERT_EQ(p.tracks[0].clips.size(), 1u);
        ASSERT_EQ(p.buses.size(), 1u);
        ASSERT_EQ(p.markers.size(), 1u);
        ASSERT_EQ(r.media.size(), 1u);
        for (const std::string* got : {&p.name, &p.tracks[0].name, &p.tracks[0].clips[0].name, &p.buses[0].name,
                                       &p.markers[0].name, &r.media[0].name})
            EXPECT_EQ(*got, want);
        EXPECT_EQ(count(r.log, "[proyecto] un nombre de "), c.name.size() > kMaxNameBytes ? 6u : 0u) << r.log;
        if (c.name.size() > kMaxNameBytes) {
            EXPECT_NE(r.log.find(" se lee recortado a " + std::to_string(want.size()) + " bytes"), std::string::npos)
                << r.log;
        }
    }
}

// A name the parser refuses is refused as before, also when its fault lies far past the cut;
// other texts and a "name" that is not a string are read as they stand.
TEST(ReaderLimits, OnlyWellFormedNamesAreCut) {
    const std::string far(100000, 'a');
    for (const std::string& bad : {far + "\\x" + far, far + "\xFF" + far, far + "\x01" + far, far + "\\u12G4"}) {
        const Read r = read(R"({"format":"tavro-project","version":1,"name":")" + bad + "\"}");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind("El archivo de proyecto esta danado", 0), 0u) << r.error;
    }
    json doc = minimal();
    doc["key"] = far;
    doc["lyrics"] = {{0, far}};
    doc["tracks"] = {{{"id", far}}};
    const Read kept = read(doc.dump());
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.project.key, far);
    EXPECT_EQ(kept.project.lyrics.at(0).text, far);
    EXPECT_EQ(kept.project.tracks.at(0).id, far);
    EXPECT_TRUE(kept.log.empty()) << kept.log;
    doc = minimal();
    doc["name"] = 5;
    EXPECT_FALSE(read(doc.dump()).ok) << "a name that is not a text is a type error";
}

// Points read out of order: the list that writing them one by one with setVolumePoint gives
// (frames raised to 0, levels limited, the last of equal frames kept). Markers and MIDI notes
// keep the file's order.
TEST(ReaderLimits, PointsAreSortedOnceAndMarkersAndNotesKeepTheirOrder) {
    std::mt19937 rng(7);
    json points = json::array(), markers = json::array(), notes = json::array();
    Track oneByOne;
    for (int i = 0; i < 20000; ++i) {
        const int64_t frame = int64_t(rng() % 5000) - 100;  // repeats and negative frames
        const double db = double(int(rng() % 1000) - 700) / 10.0;
        if (i % 2) {
            points.push_back({frame, int(db)});
            oneByOne.setVolumePoint(frame, float(int(db)));
        } else {
            points.push_back({frame, db});
            oneByOne.setVolumePoint(frame, float(db));
        }
        if (i % 10 == 0) points.push_back({frame, "x"});  // skipped
    }
    std::vector<int64_t> markerOrder, noteOrder;
    for (int i = 0; i < 3000; ++i) {
        markerOrder.push_back(int64_t(rng() % 100000));
        markers.push_back({{"id", "m" + std::to_string(i)}, {"position", markerOrder.back()}});
        noteOrder.push_back(int64_t(rng() % 100000));
        notes.push_back({noteOrder.back(), 100, 60, 100});
    }
    json doc = minimal();
    doc["version"] = 3;
    doc["tracks"] = {{{"volumeAutomation", points}},
                     {{"kind", "instrument"},
                      {"instrument", {{"type", "synth"}}},
                      {"clips", {{{"midi", true}, {"length", 200000}, {"notes", notes}}}}}};
    doc["markers"] = markers;
    const Read r = read(doc.dump());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.project.tracks.at(0).volumeAutomation, oneByOne.volumeAutomation);
    EXPECT_EQ(sortedVolumePoints({}), std::vector<VolumePoint>{});
    ASSERT_EQ(r.project.markers.size(), markerOrder.size());
    for (size_t i = 0; i < markerOrder.size(); ++i) EXPECT_EQ(r.project.markers[i].position, markerOrder[i]);
    const std::vector<ClipNote>& read = r.project.tracks.at(1).clips.at(0).notes;
    ASSERT_EQ(read.size(), noteOrder.size());
    for (size_t i = 0; i < noteOrder.size(); ++i) EXPECT_EQ(read[i].start, noteOrder[i]);
}

// The edits that give a name hold it to the same limit, so a saved project reads back as it was.
TEST(ReaderLimits, EditsGiveNamesOfAtMostTheLimit) {
    const std::string longName = std::string(kMaxNameBytes - 1, 'a') + "\xC3\xB1" + std::string(500, 'b');
    const std::string want = std::string(kMaxNameBytes - 1, 'a');
    Project p;
    EXPECT_EQ(p.addTrack(longName, TrackRole::Other)->name, want);
    EXPECT_EQ(p.addInstrumentTrack(longName, InstrumentKind::Synth)->name, want);
    ASSERT_FALSE(p.addBus(longName).empty());
    EXPECT_EQ(p.buses.back().name, want);
    MediaItem media;
    media.id = "m";
    media.name = longName;
    media.buffer = std::make_shared<AudioBuffer>();
    media.buffer->allocate(1, 100, 48000);
    const std::string clip = p.addMediaClip(p.tracks[0].id, media, 0);
    ASSERT_NE(p.findClip(clip), nullptr);
    EXPECT_EQ(p.findClip(clip)->name, want);
    EXPECT_EQ(limitedName("corto"), "corto");
    Project back;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(projectFromJson(projectToJson(p, {}, "/nowhere"), "/nowhere", back, refs, error)) << error;
    EXPECT_EQ(back.tracks, p.tracks);
    EXPECT_EQ(back.buses, p.buses);
}

// The same document read twice: as written, and with the list's key written with an escape (the
// same key once decoded), which the reader leaves whole to the JSON library. Fresh ids come from
// the same seed both times.
Read readSeeded(const std::string& text) {
    detail::idGenerator().seed(99);
    return read(text);
}

// The reader's message for text that is not JSON, from the library's own reason; empty for JSON.
std::string parseFault(const std::string& text) {
    try {
        const json parsed = json::parse(text);
        (void)parsed;
    } catch (const json::exception& e) {
        return "El archivo de proyecto esta danado: " + jsonErrorText(e);
    }
    return {};
}

void expectSameReading(const std::string& text, const std::string& key, const std::string& escapedKey) {
    if (const std::string fault = parseFault(text); !fault.empty()) {
        const Read r = read(text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, fault);
        return;
    }
    const size_t at = text.find("\"" + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    std::string escaped = text;
    escaped.replace(at, key.size() + 2, "\"" + escapedKey + "\"");
    const Read direct = readSeeded(text), library = readSeeded(escaped);
    ASSERT_EQ(direct.ok, library.ok) << text.substr(0, 300) << "\n" << direct.error << "\n" << library.error;
    EXPECT_EQ(direct.error, library.error);
    if (!direct.ok) return;
    ASSERT_EQ(direct.project.tracks.size(), library.project.tracks.size());
    for (size_t t = 0; t < direct.project.tracks.size(); ++t)
        EXPECT_EQ(direct.project.tracks[t].volumeAutomation, library.project.tracks[t].volumeAutomation) << t;
    ASSERT_EQ(direct.project.markers.size(), library.project.markers.size());
    for (size_t m = 0; m < direct.project.markers.size(); ++m) {
        EXPECT_EQ(direct.project.markers[m].id, library.project.markers[m].id) << m;
        EXPECT_EQ(direct.project.markers[m].name, library.project.markers[m].name) << m;
        EXPECT_EQ(direct.project.markers[m].position, library.project.markers[m].position) << m;
    }
    EXPECT_EQ(direct.project.tracks.empty() ? "" : direct.project.tracks[0].id,
              library.project.tracks.empty() ? "" : library.project.tracks[0].id);
}

TEST(ReaderLimits, PointsAndMarkersReadAsTheJsonLibraryReadsThem) {
    const char* const points[] = {
        "[]",
        "[ ]",
        "[[0,0]]",
        "[[-100,-80],[5,1e1],[5,2.5E-1],[7,-0.0],[9,1.5],[1e3,3],[2.9,0.1],[3,1e39],[4,123456789.123456789]]",
        "[[0.1,-0.30000000000000004],[1,7e-400],[2,-5e-324],[8,0.000001],[10,99999999999999999],[11,-1]]",
        "[ [ 1 , 2 ] ,\n\t[3,\r\n4] ]",
        "[[12345678901234567890,1],[2,2]]",   // an integer the library keeps as a double
        "[[1,2],[3],[4,5,6],[7,\"x\"],null]",  // elements the reader skips
        "[[1,2],[1,3],[1,4]]",                 // one frame: the last point stays
        "[[01,2]]",                            // not JSON
        "[[1,2],[3,1e400]]",                   // a number the library refuses
        "[[1,2],]",
        // Elements in the writer's shape, at the edges of what is read without the general reading.
        "[[0,-0],[-0,5],[1,-0.5],[2,123456789012345678],[3,0.12345678901234],[4,12345678.1234567]]",
        "[[5,1234567.123456789],[6,-0.0000000000001],[7,1.0000000000000002],[8,0],[9,-60.0],[10,6]]",
        "[[123456789012345678,1],[-5,-1.25],[1,0.123456789012345],[2,123456789012345.5]]",
        "[[1,1234567890123456789]]",  // a level of 19 digits
        "[[1,00.5]]",
        "[[1,5.]]",
        "[[1,-]]",
        "[[1,2.5],[2,3]",
    };
    for (const char* list : points) {
        SCOPED_TRACE(list);
        const std::string text = "{\"format\":\"tavro-project\",\"version\":1,\"tracks\":[{\"id\":\"a\"},"
                                 "{\"id\":\"b\",\"volumeAutomation\":" + std::string(list) + "}]}";
        expectSameReading(text, "volumeAutomation", "volume\\u0041utomation");
        // Blanks after the list: each element stands far enough from the end to be read in its
        // usual shape.
        expectSameReading(text + std::string(80, ' '), "volumeAutomation", "volume\\u0041utomation");
    }
    const char* const markers[] = {
        "[]",
        "[{}]",
        "[{\"id\":\"a\",\"name\":\"Estribillo \xc3\xb1\",\"position\":48000},{\"position\":-5},{\"id\":\"a\"}]",
        "[{\"id\":\"\",\"position\":1.5e3,\"color\":\"#fff\",\"x\":true,\"y\":null,\"z\":false,\"w\":-2.5}]",
        "[{\"position\":1e300},{\"position\":-1e300},{\"position\":99999999999999},{\"name\":\"x\",\"name\":\"y\"}]",
        "[{\"name\":\"comillas \\\" dentro\"},{\"name\":\"\\u00f1\"}]",  // escapes: the library reads them
        "[{\"name\":\"a\",\"extra\":{\"k\":1}}]",
        "[{\"id\":5}]",                       // a type error
        "[{\"position\":\"5\"}]",             // a type error
        "[1]",                                // not an object
        "[{\"name\":\"\xff\"}]",              // not UTF-8
        "[{\"name\":\"tab\there\"}]",         // a control character
    };
    for (const char* list : markers) {
        SCOPED_TRACE(list);
        const std::string text = "{\"format\":\"tavro-project\",\"version\":1,\"markers\":" + std::string(list) +
                                 ",\"tracks\":[{\"volumeAutomation\":[[1,1]]}]}";
        expectSameReading(text, "markers", "m\\u0061rkers");
    }
    // Points out of order over many frames, with repeats, in the writer's own layout.
    std::mt19937 rng(11);
    json many = json::array();
    for (int i = 0; i < 30000; ++i) many.push_back({int64_t(rng() % 3000000) - 50, double(int(rng() % 700) - 600) / 10.0});
    json doc = minimal();
    doc["tracks"] = {{{"volumeAutomation", many}}, {{"volumeAutomation", many}}};
    expectSameReading(doc.dump(2), "volumeAutomation", "volume\\u0041utomation");
}

// Long point lists are read in pieces side by side: each piece must end where the next begins,
// so faults in any piece, pieces that start inside an element or past the list's end, and points
// left out for their level read as the library reads them.
TEST(ReaderLimits, LongPointListsReadInPiecesAsTheJsonLibraryReadsThem) {
    constexpr int kPoints = 120000;  // about 1.8 MB of text: several pieces
    const auto list = [](const std::function<std::string(int)>& element) {
        std::string text = "[";
        for (int i = 0; i < kPoints; ++i) {
            if (i > 0) text += ',';
            text += element(i);
        }
        return text + "]";
    };
    const auto plain = [](int i) { return "[" + std::to_string((i * 7919) % kPoints * 100) + "," + std::to_string(-(i % 60)) + ".5]"; };
    const auto at = [&](int where, const std::string& odd) {
        return [=](int i) { return i == where ? odd : plain(i); };
    };
    struct Case {
        const char* what;
        std::string points;
        std::string after;  // what follows the track holding the list
    };
    const Case cases[] = {
        {"plain", list(plain), ""},
        {"blanks around every element", list([&](int i) { return " \n  " + plain(i) + "\t"; }), ""},
        {"levels the model cannot hold, left out", list([&](int i) { return i % 1000 == 3 ? "[5,1e39]" : plain(i); }), ""},
        {"a list of three in the last piece", list(at(kPoints - 10, "[1,2,3]")), ""},
        {"a nested list in the middle", list(at(kPoints / 2, "[[1,2],3]")), ""},
        {"a point of one number near the start", list(at(40, "[7]")), ""},
        {"a broken number in a late piece", list(at(kPoints * 3 / 4, "[01,2]")), ""},
        {"a string in the middle", list(at(kPoints / 2, "[1,\"x\"]")), ""},
        {"an unclosed list", list(plain).substr(0, 900000), ""},
        // Past the list's end, before the next quote, more brackets: pieces that start there
        // belong to no point.
        {"brackets after the list", list(plain), ",[" + list(plain) + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "{\"format\":\"tavro-project\",\"version\":1,\"tracks\":[{\"id\":\"a\",\"volumeAutomation\":" +
                                 c.points + "}" + c.after + ",{\"id\":\"b\"}]}";
        expectSameReading(text, "volumeAutomation", "volume\\u0041utomation");
    }
}

// A broken document is reported where the text has its fault, past the lists read directly too.
TEST(ReaderLimits, FaultsPastTheListsAreReportedWhereTheyStand) {
    json doc = minimal();
    json many = json::array(), marks = json::array();
    for (int i = 0; i < 500; ++i) {
        many.push_back({i, -1.5});
        marks.push_back({{"id", std::to_string(i)}, {"position", i}});
    }
    doc["tracks"] = {{{"volumeAutomation", many}}};
    doc["markers"] = marks;
    doc["zz"] = 1;
    for (const std::string& text : {doc.dump(2), doc.dump()}) {
        const std::string broken = text.substr(0, text.rfind('1')) + "tru }";
        const std::string expected = parseFault(broken);
        ASSERT_FALSE(expected.empty());
        const Read r = read(broken);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, expected);
    }
}

// Texts whose names the reader of files cuts while it reads them: the cases above, names that are
// refused or never end, and names, escapes, characters and backslash runs across the pieces.
std::vector<std::string> piecewiseCases() {
    const std::string far(5000, 'a'), n3 = "\xE2\x82\xAC";
    std::vector<std::string> texts;
    for (const std::string& name : {std::string(kMaxNameBytes + 1, 'a'), std::string(3000, '\x01'),
                                    far + n3 + far, std::string(kMaxNameBytes - 2, 'a') + n3 + "zz",
                                    std::string(size_t(3) << 20, 'n') + n3})
        for (const bool ascii : {false, true}) texts.push_back(everywhere(name).dump(2, ' ', ascii));
    const std::string head = R"({"format":"tavro-project","version":1,)";
    for (const std::string& bad : {far + "\\x" + far, far + "\xFF" + far, far + "\x01" + far, far + "\\u12G4",
                                   far + "\xE2\x82" + far, far + n3.substr(0, 2)})
        texts.push_back(head + R"("name":")" + bad + "\"}");
    texts.push_back(head + R"("name" :)" + "\n\t \"" + far + "\\\\\\\"" + far + "\"}");
    texts.push_back(head + R"("tracks":[{"name":")" + far + "\\u00e9\\\\" + far + "\"}]}");
    texts.push_back(head + R"("nombre":"name","x":"name":")" + far + "\"}");
    texts.push_back(head + R"("name":")" + far + far);                       // never ends
    texts.push_back(head + R"("name":")" + std::string(1200, 'b') + "\"}");  // within the window
    return texts;
}

struct Pieces {
    bool whole = true;  // the cut could be made piece by piece
    std::string text;
    std::vector<std::string> cuts;
};

// The text handed to a cutter `piece` bytes at a time, as the file reader hands it over.
Pieces cutInPieces(const std::string& text, size_t piece) {
    Pieces out;
    std::string buffer(text.size(), '\0');
    name_cut::NameCutter cutter;
    size_t kept = 0;
    for (size_t got = 0; got < text.size() && out.whole;) {
        const size_t n = std::min(piece, text.size() - got);
        std::memcpy(buffer.data() + kept, text.data() + got, n);
        got += n;
        size_t end = kept + n;
        out.whole = cutter.take(buffer.data(), kept, end);
        kept = end;
    }
    out.whole = out.whole && cutter.finish();
    out.text = buffer.substr(0, kept);
    for (const name_cut::Cut& c : cutter.cuts())
        out.cuts.push_back(c.literal + " " + std::to_string(c.bytes) + " " + std::to_string(c.kept));
    return out;
}

TEST(ReaderLimits, NamesCutPieceByPieceAreCutAsInOnePiece) {
    for (const std::string& text : piecewiseCases()) {
        SCOPED_TRACE(text.substr(0, 120));
        const Pieces one = cutInPieces(text, text.size());
        if (one.whole) {
            // What is kept reads as the text itself, names and all.
            const Read direct = readSeeded(text), kept = readSeeded(one.text);
            EXPECT_EQ(kept.ok, direct.ok);
            EXPECT_EQ(kept.error, direct.error);
            if (direct.ok) {
                EXPECT_EQ(projectToJson(kept.project, {}, "/"), projectToJson(direct.project, {}, "/"));
            }
            EXPECT_EQ(count(kept.log, "[proyecto] un nombre de "), 0u) << "every name is cut once";
            EXPECT_EQ(one.cuts.size(), count(direct.log, "[proyecto] un nombre de "));
        }
        for (const size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(1000), size_t(65537)}) {
            SCOPED_TRACE(piece);
            const Pieces many = cutInPieces(text, piece);
            ASSERT_EQ(many.whole, one.whole);
            if (!one.whole) continue;
            EXPECT_EQ(many.text, one.text);
            EXPECT_EQ(many.cuts, one.cuts);
        }
    }
}

// A project file reads as its text does: the same project, error and log lines, whether its
// names are cut while it is read or the text has to be read whole first.
TEST(ReaderLimits, AFileReadsAsItsText) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("tavro-reader-limits-" + std::to_string(::getpid()) + ".tavro");
    std::vector<std::string> texts = piecewiseCases();
    // Names across the reader's pieces.
    json doc = everywhere(std::string(kFilePieceBytes - 40, 'n') + "\xC3\xB1\\\"" + std::string(kFilePieceBytes, 'm'));
    texts.push_back(doc.dump());
    texts.push_back(doc.dump(-1, ' ', true));
    texts.push_back("");
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 120));
        std::ofstream(file, std::ios::binary) << text;
        const Read direct = readSeeded(text);
        Read loaded;
        detail::idGenerator().seed(99);
        testing::internal::CaptureStderr();
        loaded.ok = loadProjectFile(file, loaded.project, loaded.media, loaded.error);
        loaded.log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded.ok, direct.ok);
        EXPECT_EQ(loaded.error, direct.error);
        EXPECT_EQ(loaded.log, direct.log);
        if (direct.ok) {
            EXPECT_EQ(projectToJson(loaded.project, {}, "/"), projectToJson(direct.project, {}, "/"));
        }
    }
    fs::remove(file);
}

}  // namespace
}  // namespace tavro
