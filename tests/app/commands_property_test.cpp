// The command runner's promise checked over the whole registry: thousands of generated lines
// (every command id with hostile and valid arguments, from a fixed seed) on an App built
// without a window or a device, in several project states. Every line answers a message and
// never throws; a refusal leaves the project (its saved JSON), the undo and redo stacks, the
// unsaved mark and the selection as they were; a success adds at most one labelled undo step
// and leaves a project that saves and reads back equal. The lines the property once caught
// are kept as named rows at the end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "support/fake_dialog.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

// The project states a batch of lines starts from.
enum class State {
    Normal,   // two audio tracks with decoded clips, a reverb bus, effects and a send
    Full,     // 32 buses, full chains, eight sends, a full master chain
    Crowded,  // eight sends to eight plain buses and no reverb bus; chains nearly full
    Empty,    // open, no tracks and nothing selected
    Stale,    // the selection names a deleted track and clip; a clip offset past its audio
    Loading,  // the active clip's audio is still decoding (no buffer)
    Closed,   // no project open
};
constexpr State kStates[] = {State::Normal, State::Full,    State::Crowded, State::Empty,
                             State::Stale,  State::Loading, State::Closed};

const char* stateName(State s) {
    switch (s) {
        case State::Normal: return "normal";
        case State::Full: return "full";
        case State::Crowded: return "crowded";
        case State::Empty: return "empty";
        case State::Stale: return "stale selection";
        case State::Loading: return "audio loading";
        case State::Closed: return "closed";
    }
    return "?";
}

// The line as a C-like literal, so a failure names it exactly (control bytes and cut UTF-8
// included) and long texts stay readable.
std::string shown(const std::string& line) {
    std::string out = "\"";
    size_t n = 0;
    for (unsigned char c : line) {
        if (++n > 120) {
            out += "...(" + std::to_string(line.size()) + " bytes)";
            break;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

// The saved document without its save time, which differs from one save to the next.
std::string savedJson(const App& app, const fs::path& folder) {
    nlohmann::json doc = nlohmann::json::parse(projectToJson(app.project, app.media, folder));
    doc.erase("savedAt");
    return doc.dump();
}

// Where two projects part: the first differing place of their documents, or, when the
// documents agree, the records that differ in fields the file does not hold as they are.
std::string firstDifference(const Project& a, const Project& b) {
    const MediaPool none;
    const std::string x = projectToJson(a, none, "/"), y = projectToJson(b, none, "/");
    size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
    if (i < x.size() || i < y.size()) {
        const size_t from = i > 60 ? i - 60 : 0;
        return shown(x.substr(from, 100)) + " vs " + shown(y.substr(from, 100));
    }
    std::string where;
    if (a.name != b.name || a.key != b.key) where += "project text; ";
    if (!(a.buses == b.buses)) where += "buses; ";
    if (!(a.masterInserts == b.masterInserts)) where += "master chain; ";
    for (size_t t = 0; t < std::min(a.tracks.size(), b.tracks.size()); ++t) {
        if (a.tracks[t] == b.tracks[t]) continue;
        where += "track " + std::to_string(t) + (a.tracks[t].name != b.tracks[t].name ? " (name); " : "; ");
    }
    return "documents equal, records not: " + where;
}

struct Observed {
    std::string json;
    Project project;
    size_t undo = 0, redo = 0;
    bool dirty = false, open = false;
    std::string track, clip, path;
    std::vector<std::string> clips;
    // What else a refusal must leave alone: the play start (the playhead itself may run on a
    // device that arming opened), the export format, the metronome, the effect editor's target.
    int64_t playStart = 0;
    int32_t exportFormat = 0;
    bool metronome = false;
    std::string fxEditor;
};

Observed observe(const App& app, const fs::path& folder) {
    Observed o;
    o.json = savedJson(app, folder);
    o.project = app.project;
    o.undo = app.history.undoStack.size();
    o.redo = app.history.redoStack.size();
    o.dirty = app.dirty;
    o.open = app.projectOpen;
    o.track = app.selectedTrackId;
    o.clip = app.activeClipId;
    o.path = app.projectPath;
    o.clips = app.selectedClipIds;
    o.playStart = app.playStart;
    o.exportFormat = app.exportChoices.format;
    o.metronome = app.settings.metronome;
    o.fxEditor = app.windows.fxEditor.effectId;
    return o;
}

// Arguments that have broken number readers, text fields and format strings elsewhere.
std::vector<std::string> hostileArguments() {
    std::vector<std::string> a = {
        "",
        " ",
        "     ",
        "\t",
        "\t5",
        "nan",
        "NaN",
        "-nan",
        "inf",
        "-inf",
        "infinity",
        "1e308",
        "-1e308",
        "1e39",
        "-1e39",
        "1e-320",
        "3.4028235e38",
        "0x10",
        "0x1p3",
        "0x",
        "1,5",
        "  -3  ",
        "-0",
        "+6",
        "6.0000001",
        "-120.0001",
        "-60.00001",
        "99999999999999999999999",
        "-9223372036854775809",
        "18446744073709551616",
        std::string(10000, '9'),
        std::string(10000, 'a'),
        "\xC3",
        "\xE2\x82",
        "\xF0\x9F\x8E",
        "abcdefg\xF0\x9F\x8E\xA4",
        "\xFF\xFE",
        "\x80\x80",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "\x01\x02\x1B[31m\x7F",
        "\n",
        "a\r\nb",
        std::string("a\0b", 3),
        std::string("\0", 1),
        "%s%n%s%n",
        "%999999999d",
        "\"'\\`",
        "'",
        "../../etc/passwd",
        "/etc/passwd",
        "@ultima",
        "@ULTIMA",
        "@ultima ",
        "1:75",
        "99:99:99",
        "1:",
        ":30",
        "-1:30",
        "1:-5",
        "-0:30",
        "2147483648:00",
        "99999999999:0",
        "1:1e308",
        "1:nan",
        "0:inf",
        "10 -1",
        "1 2 3",
        "5 nan",
        "5 1e39",
        "1e30 1e30",
        "-5",
        "Reverb",
        "REVERB",
        "reverb ",
        "vst3",
        "tp_limiter",
        "delay\t",
        "streaming ",
        "WAV",
        "mp3 ",
        "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1",
        "\xF0\x9F\x8E\xA4 voz",
    };
    std::string mixed;
    while (mixed.size() < 10000) mixed += "1:2 \xC3\xB1%s\x01 ";
    a.push_back(mixed);
    std::string longUtf8;
    while (longUtf8.size() < 9000) longUtf8 += "\xE2\x82\xAC";
    a.push_back(longUtf8 + "\xE2\x82");  // ends inside a character
    return a;
}

// Arguments each command accepts, so that successes are checked as much as refusals.
const std::map<std::string, std::vector<std::string>>& validArguments() {
    static const std::map<std::string, std::vector<std::string>> v = {
        {"project.create_snapshot", {"primera", ""}},
        {"project.set_tempo", {"120", "90.5", "20", "999"}},
        {"project.set_key", {"C#m", "Am", ""}},
        {"track.create", {"Bajo", ""}},
        {"track.create_vocal", {"Coros", ""}},
        {"track.rename", {"Bajo", "Voz 2"}},
        {"track.set_volume", {"-3", "0", "-120", "6"}},
        {"track.set_pan", {"-100", "50", "0"}},
        {"clip.set_gain", {"-6", "24", "-60"}},
        {"clip.fade", {"10", "10 20", "5000 5000"}},
        {"transport.seek", {"1:19", "79.5", "0", "0:00.5"}},
        {"fx.add",
         {"eq", "compressor", "deesser", "gate", "reverb", "delay", "saturation", "limiter", "tune"}},
        {"bus.create", {"reverb", "delay", "vacio", ""}},
        {"master.auto", {"streaming", "apple", "loud", "podcast", ""}},
        {"render.export", {"wav", "mp3v0", "flac16", ""}},
        {"track.select", {"@ultima"}},
        {"track.send_reverb", {"-14", "-60", "6", ""}},
        {"mixer.master_volume", {"-6", "0", "-120"}},
        {"producer.auto", {"streaming", "none"}},
    };
    return v;
}

class CommandProperty : public ::testing::Test {
protected:
    FreshConfig config;
    // The native file dialogs answer "cancelled", so the import and export commands never wait.
    test::FakeDialog dialog{"exit 1"};
    fs::path work = test::makeTempDir("cmdprop");
    App app{nullptr, "", ""};

    void SetUp() override {
        app.registerCommands();
        app.settings.projectsDir = (work / "Proyectos").string();
        fs::create_directories(work / "Proyectos");
    }

    // Replaces the project with a fresh one in the given state; a fresh history, no selection.
    void build(State state, int batch) {
        app.jobs.waitAll();
        app.resetProjectState();
        app.project = Project{};
        app.project.id = "prop" + std::to_string(batch);
        app.project.name = "Prueba " + std::to_string(batch);
        app.projectPath.clear();
        app.selectedClipIds.clear();
        app.projectOpen = state != State::Closed;
        app.windows.fxEditor.show = app.windows.fxEditor.focus = false;
        if (state == State::Closed || state == State::Empty) {
            app.syncEngine();
            return;
        }
        auto voice = test::addMedia(app.media, "m_voz", {test::sine(48000, 440.0)});
        auto guitar =
            test::addMedia(app.media, "m_gtr", {test::sine(72000, 220.0), test::sine(72000, 330.0)});
        Track* v = app.project.addTrack("Voz principal", TrackRole::LeadVocal);
        const std::string voiceClip = app.project.addMediaClip(v->id, *voice, 0);
        addBuiltinEffect(v->inserts, FxKind::Eq);
        addBuiltinEffect(v->inserts, FxKind::Compressor);
        const std::string vId = v->id;
        Track* g = app.project.addTrack("Guitarra \xC3\xB1", TrackRole::Instrumental);
        const std::string guitarClip = app.project.addMediaClip(g->id, *guitar, 24000);
        const std::string gId = g->id;
        if (state == State::Crowded) {
            // No reverb bus, and every send of the selected track taken.
            for (size_t i = 0; i < kMaxTrackSends; ++i)
                app.project.setSend(vId, createBus(app, i % 2 ? 0 : 2), -20.0f, false);
            while (app.project.findTrack(vId)->inserts.size() < 5)
                addBuiltinEffect(app.project.findTrack(vId)->inserts, FxKind::Delay);
            while (app.project.masterInserts.size() < kMaxChainEffects - 1)
                addBuiltinEffect(app.project.masterInserts, FxKind::Saturation);
            // Two clips selected, with an id between them that names no clip.
            app.selectedClipIds = {voiceClip, "0123456789abcdef0123456789abcdef", guitarClip};
        } else {
            app.project.setSend(vId, createBus(app, 1), -12.0f, false);
        }
        app.selectedTrackId = vId;
        app.activeClipId = voiceClip;
        app.seek(36000);  // inside both clips, so clip.split has something to cut

        if (state == State::Full) {
            while (app.project.buses.size() < kMaxBuses) app.project.addBus("");
            for (Track& t : app.project.tracks)
                while (t.inserts.size() < kMaxChainEffects) addBuiltinEffect(t.inserts, FxKind::Gate);
            while (app.project.masterInserts.size() < kMaxChainEffects)
                addBuiltinEffect(app.project.masterInserts, FxKind::Eq);
            for (size_t i = 1; i < kMaxTrackSends + 1; ++i)
                app.project.setSend(gId, app.project.buses[i].id, -20.0f, false);
            app.selectedTrackId = gId;
            app.activeClipId = guitarClip;
        }
        if (state == State::Stale) {
            Track* gone = app.project.addTrack("Borrada", TrackRole::Other);
            const std::string goneId = gone->id;
            const std::string goneClip = app.project.addMediaClip(goneId, *voice, 0);
            app.project.deleteTrack(goneId);
            app.selectedTrackId = goneId;
            app.activeClipId = goneClip;
            app.selectedClipIds = {goneClip};
            // The guitar clip reads past the end of its decoded audio.
            app.project.findClip(guitarClip)->offset = 10 * 48000;
        }
        if (state == State::Loading) {
            app.selectedTrackId = gId;
            app.activeClipId = guitarClip;
            app.media["m_gtr"]->buffer.reset();
        }
        app.syncEngine();
    }

    // One generated argument for the command: hostile, valid, or a name or id of the project.
    std::string argumentFor(const std::string& id, std::mt19937& rng) {
        static const std::vector<std::string> hostile = hostileArguments();
        const int pick = int(rng() % 10);
        auto it = validArguments().find(id);
        if (pick < 4 && it != validArguments().end()) return it->second[rng() % it->second.size()];
        if (pick == 4 && !app.project.tracks.empty()) {
            const Track& t = app.project.tracks[rng() % app.project.tracks.size()];
            return rng() % 2 ? t.name : t.id;
        }
        if (pick == 5 && !app.activeClipId.empty()) return app.activeClipId;
        return hostile[rng() % hostile.size()];
    }

    // A command line: the id with the argument after one or several blanks, a bare id, or
    // now and then an id the runner must not know.
    std::string lineFor(const std::string& id, std::mt19937& rng) {
        const std::string arg = argumentFor(id, rng);
        switch (rng() % 20) {
            case 0: return id;
            case 1: return id + "     " + arg;
            case 2: return id + "\t" + arg;
            case 3: {
                std::string upper = id;
                for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
                return upper + " " + arg;
            }
            case 4: return " " + id + " " + arg;
            case 5: return arg;
            default: return id + " " + arg;
        }
    }

    // Whether the line runs "record.toggle" (the runner's id is what comes before the first blank).
    static bool recordToggle(const std::string& line) { return line.substr(0, line.find(' ')) == "record.toggle"; }

    // Runs one line and checks the promise; false (with a failure recorded) when it broke.
    bool check(const std::string& line, State state, bool& ok) {
        const Observed before = observe(app, work);
        std::string result;
        ok = false;
        try {
            ok = app.runCommand(line, result);
        } catch (const std::exception& e) {
            ADD_FAILURE() << shown(line) << " [" << stateName(state) << "] threw " << e.what();
            return false;
        } catch (...) {
            ADD_FAILURE() << shown(line) << " [" << stateName(state) << "] threw";
            return false;
        }
        std::vector<std::string> broken;
        if (result.empty()) broken.push_back("empty answer");
        const Observed after = observe(app, work);
        // A recording asked for with no project open makes the untitled project before it asks
        // for the input, so a refusal for want of one leaves that empty project open. The App
        // goes back to the closed state for the lines that follow.
        if (!ok && !before.open && after.open && recordToggle(line)) {
            if (app.project.name != "Proyecto sin titulo" || !app.project.tracks.empty() || !app.projectPath.empty())
                broken.push_back("refused, and left something else than an empty untitled project");
            app.resetProjectState();
            app.projectOpen = false;
        } else if (!ok) {
            if (after.json != before.json || !(after.project == before.project))
                broken.push_back("refused but changed the project");
            if (after.undo != before.undo || after.redo != before.redo)
                broken.push_back("refused but changed the undo history");
            if (after.dirty != before.dirty) broken.push_back("refused but changed the unsaved mark");
            if (after.track != before.track || after.clip != before.clip || after.clips != before.clips)
                broken.push_back("refused but changed the selection");
            if (after.open != before.open || after.path != before.path)
                broken.push_back("refused but changed the project's state");
            if (after.playStart != before.playStart) broken.push_back("refused but moved the playhead");
            if (after.exportFormat != before.exportFormat || after.metronome != before.metronome ||
                after.fxEditor != before.fxEditor)
                broken.push_back("refused but changed a setting");
        } else {
            if (after.undo > before.undo + 1) broken.push_back("more than one undo step");
            if (after.undo == before.undo + 1 && app.history.undoLabel().empty())
                broken.push_back("an undo step without a label");
            // What is written reads back as the same project (the arm flag is never saved).
            Project back;
            std::vector<MediaRef> refs;
            std::string error;
            const std::string text = projectToJson(app.project, app.media, work);
            Project expected = app.project;
            for (Track& t : expected.tracks) t.armed = false;
            if (!projectFromJson(text, work, back, refs, error))
                broken.push_back("the saved project does not read back: " + error);
            else if (!(back == expected))
                broken.push_back("the saved project reads back different: " +
                                 firstDifference(back, expected));
        }
        for (const std::string& b : broken)
            ADD_FAILURE() << shown(line) << " [" << stateName(state) << "] " << b << "; answer "
                          << shown(result);
        // Background work the command started ends before the next line: an export is cancelled
        // (its answer only says it started; the render itself is not under test), a mastering
        // job runs to its completion, which applies it as its own undo step.
        if (app.exporting) app.jobs.cancelAll();
        if (app.jobs.busy()) app.jobs.waitAll();
        return broken.empty();
    }
};

TEST_F(CommandProperty, EveryCommandKeepsItsPromiseOnGeneratedLines) {
    std::mt19937 rng(20261231);
    std::vector<std::string> ids;
    for (const Command& c : app.commands) ids.push_back(c.id);
    ASSERT_EQ(ids.size(), 57u);
    constexpr int kRounds = 60;  // every id this many times: 3420 lines
    constexpr int kBatch = 30;   // lines run on one project before it is built again
    int lines = 0, failures = 0, batch = 0;
    std::map<std::string, int> successes;  // by command id
    State state = State::Normal;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> order = ids;
        std::shuffle(order.begin(), order.end(), rng);
        for (const std::string& id : order) {
            if (lines % kBatch == 0) {
                state = kStates[batch % std::size(kStates)];
                build(state, batch++);
            }
            const std::string line = lineFor(id, rng);
            bool ok = false;
            if (!check(line, state, ok)) ++failures;
            if (ok) ++successes[id];
            ++lines;
            if (failures > 40) FAIL() << "stopped after 40 broken lines";
        }
    }
    EXPECT_EQ(lines, kRounds * 57);
    // The lines reach the successes too: every command succeeded at least once, except those
    // whose windows are not built yet (they only refuse) and the two that need an audio input.
    const std::set<std::string> refusingHere = {
        "view.pianoroll", "view.stems",
        "view.lyrics",    "view.prompter",  "view.voice_lab", "voice.convert",         "voice.ab",
        "producer.auto",  "record.toggle",  "record.measure_latency"};
    for (const std::string& id : ids) {
        if (refusingHere.count(id) == 0) {
            EXPECT_GT(successes[id], 0) << id;
        }
    }
}

// Lines the property caught, each a named row: the promise holds and the answer is the one
// the command gives for it.
TEST_F(CommandProperty, LinesOnceCaughtKeepThePromise) {
    struct Row {
        const char* name;
        State state;
        std::string line;
        bool ok;
        std::string answer;
    };
    const std::string sendRefused = "No se pudo crear el envio (sin buses o envios libres)";
    const Row rows[] = {
        {"a 33rd bus leaves no step", State::Full, "bus.create reverb", false, "No caben mas buses"},
        {"a 33rd plain bus leaves no step", State::Full, "bus.create 83fe34e9da84a483f03892f293e64ec7", false,
         "No caben mas buses"},
        {"a ninth master effect leaves no step", State::Full, "fx.master_limiter -60.00001", false,
         "La cadena del master esta llena"},
        {"a ninth track effect leaves no step", State::Full, "fx.add deesser", false,
         "La cadena de la pista esta llena"},
        {"a vocal chain that does not fit leaves no step", State::Crowded, "fx.vocal_chain 10 -1", false,
         "No caben 4 efectos mas en la cadena"},
        {"no reverb bus is made for a send that has no room", State::Crowded, "track.send_reverb", false,
         sendRefused},
        {"the last free master slot takes the limiter", State::Crowded, "fx.master_limiter", true,
         "Limitador anadido al master"},
        {"a name cut inside a character", State::Normal, "track.rename \x80\x80", true, "Pista renombrada"},
        {"a vocal track named with stray bytes", State::Empty, "track.create_vocal \xFF\xFE", true,
         "Pista vocal creada"},
        {"a long name that ends inside a character", State::Full,
         "track.create " + std::string(3000, 'x') + "\xE2\x82", true, "Pista creada"},
        {"a key cut inside a character", State::Normal, "project.set_key \xC3", true,
         "Tonalidad: \xEF\xBF\xBD"},
        {"a key whose repair would pass eight bytes", State::Normal, "project.set_key abcdefg\xFF", true,
         "Tonalidad: abcdefg"},
    };
    int batch = 1000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        build(r.state, batch++);
        bool ok = false;
        EXPECT_TRUE(check(r.line, r.state, ok));
        EXPECT_EQ(ok, r.ok);
        std::string answer;
        build(r.state, batch++);
        app.runCommand(r.line, answer);
        EXPECT_EQ(answer, r.answer);
    }
}

// Text that is not UTF-8 is stored as the project file stores it, ill-formed sequences as
// U+FFFD, so the open project and the saved one agree; well-formed text is kept byte for byte.
TEST_F(CommandProperty, TextArgumentsAreStoredAsTheFileStoresThem) {
    struct Row {
        std::string line;
        std::string stored;  // the selected track's name, or the key for project.set_key
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Row rows[] = {
        {"track.rename Voz \xC3\xB1 2 ", "Voz \xC3\xB1 2 "},
        {"track.rename \xC3", fffd},
        {"track.rename a\xFF"
         "b",
         "a" + fffd + "b"},
        {"track.rename \xF0\x9F\x8E", fffd},
        {"track.create \xE2\x82", fffd},
        {"track.create_vocal x\x80", "x" + fffd},
        {"project.set_key \xFF", fffd},
        {"project.set_key C#m", "C#m"},
    };
    build(State::Normal, 2000);
    for (const Row& r : rows) {
        SCOPED_TRACE(shown(r.line));
        std::string answer;
        ASSERT_TRUE(app.runCommand(r.line, answer)) << answer;
        const bool key = r.line.rfind("project.set_key", 0) == 0;
        EXPECT_EQ(key ? app.project.key : app.project.findTrack(app.selectedTrackId)->name, r.stored);
    }
}

}  // namespace
}  // namespace tavro
