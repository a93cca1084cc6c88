// Rules the corpus shows only in passing: names cut from the raw request (whole UTF-8
// characters, the search cursor moving on), the selection of a track the plan creates,
// the master's floor, and the dispatch order where two rules could take one clause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text.h"
#include "producer/producer_plan.h"

namespace tavro {
namespace {

// Returns a fresh snapshot on each call: an open project with one lead vocal track, id "v" and
// name "Voz", and nothing selected. Since nothing is selected, a plan that works on Voz has to
// start with a "track.select" step, which the step counts and first commands below rely on.
ProducerContext openProject() {
    ProducerContext ctx;
    ctx.projectOpen = true;
    ProducerTrackInfo voz;
    voz.id = "v";
    voz.name = "Voz";
    voz.role = TrackRole::LeadVocal;
    voz.hasClips = true;
    ctx.tracks.push_back(voz);
    return ctx;
}

// The count n is in copies of s, not bytes, so repeat("ñ", 31) is 62 bytes long.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The limit is 60 bytes, and the cut moves back to the start of a character when byte 60 falls
// inside one. "ab" plus twenty "€" is 62 bytes; nineteen of them end at 2 + 57 = 59, and the
// twentieth would end past the limit, so it is dropped whole. "abc" plus fourteen four-byte
// characters also ends at 59.
TEST(RequestNames, CutToSixtyBytesOnWholeCharacters) {
    struct Row {
        std::string typed;
        std::string name;
    };
    const Row rows[] = {
        {repeat("x", 70), repeat("x", 60)},
        {repeat("ñ", 31), repeat("ñ", 30)},                  // 62 bytes: 60 is a boundary
        {"a" + repeat("ñ", 30), "a" + repeat("ñ", 29)},      // 61 bytes: byte 60 splits a ñ
        {"ab" + repeat("€", 20), "ab" + repeat("€", 19)},    // three-byte characters
        {"abc" + repeat("🎤", 15), "abc" + repeat("🎤", 14)},  // four-byte characters
        {repeat("x", 59) + "   ", repeat("x", 59)},          // trailing spaces go first
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProducerPlan p = parseProducerRequest("crea una pista llamada " + r.typed, openProject());
        // Creating a track needs no selection, so the plan is this one step. The check must stop
        // the test on failure, because steps[0] is read next.
        ASSERT_EQ(p.steps.size(), 1u);
        EXPECT_EQ(p.steps[0].command, "track.create");
        EXPECT_EQ(p.steps[0].argument, r.name);
        EXPECT_LE(p.steps[0].argument.size(), 60u);
        EXPECT_TRUE(isValidUtf8(p.steps[0].argument));
        EXPECT_TRUE(isValidUtf8(p.steps[0].label));
    }
}

// Names keep their capitals and accents, so they are cut from the raw request and not from the
// normalised clause. With two creations in one request, the second search must start after the
// first name, or "Uno" would be found twice. In "llamada Dos" the word is read both as the name
// and as the number 2, which gives two numbered tracks.
TEST(RequestNames, MarkersQuotesAndTheSearchCursor) {
    const ProducerContext ctx = openProject();
    struct Row {
        std::string request;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {"crea una pista llamada Uno, crea una pista llamada Bombo", {"Uno", "Bombo"}},
        {"crea una pista llamada Dos", {"Dos 1", "Dos 2"}},  // every word may count
        {"crea una pista que se llame 'Guitarra' y crea otra pista con el nombre Piano.",
         {"Guitarra", "Piano"}},
        {"CREA UNA PISTA LLAMADO \"Órgano Hammond\"", {"Órgano Hammond"}},
        {"crea una pista de nombre   Cuerdas; sube la voz", {"Cuerdas"}},
        {"crea una pista con nombre Caja Y luego sube", {"Caja"}},  // " y " in any case ends it
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        std::vector<std::string> names;
        // Both creation commands are collected because the name itself can turn a creation into a
        // vocal one; other steps, such as the volume change from "sube la voz", are passed over.
        // The loop binds to a member of the temporary plan, which keeps the whole plan alive until
        // the loop ends.
        for (const PlanStep& s : parseProducerRequest(r.request, ctx).steps) {
            if (s.command == "track.create" || s.command == "track.create_vocal") names.push_back(s.argument);
        }
        EXPECT_EQ(names, r.names);
    }
}

// Either kind of quote, outer spaces and a final full stop are dropped from the name, while the
// space inside "Coro final" stays.
TEST(RequestNames, RenameTakesAQuotedName) {
    struct Row {
        std::string request;
        std::string name;
    };
    const Row rows[] = {
        {"renombra la voz como \"Coro final\"", "Coro final"},
        {"renombra la voz como 'Coro final'", "Coro final"},
        {"renombra la voz como   Coro final  ", "Coro final"},
        {"renombra la voz a Lead.", "Lead"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        const ProducerPlan p = parseProducerRequest(r.request, openProject());
        // Step 0 selects Voz, since the snapshot has no selection, and step 1 renames it.
        ASSERT_EQ(p.steps.size(), 2u);
        EXPECT_EQ(p.steps[1].command, "track.rename");
        EXPECT_EQ(p.steps[1].argument, r.name);
        EXPECT_EQ(p.steps[1].label, "Renombrar 'Voz' como '" + r.name + "'");
    }
}

TEST(RequestRules, StepsOnACreatedTrackNeedNoSelection) {
    // Creation itself makes the new track the plan's current one, so neither the first
    // nor a later step on it adds "track.select @ultima".
    const ProducerPlan p = parseProducerRequest(
        "crea una pista llamada Coro y sube 2 dB, silenciala y ponle compresor", openProject());
    // The name "Coro" makes this a vocal creation, where the neutral names of the length test give
    // "track.create". Comparing the whole list also catches an added selection or a changed order.
    const std::vector<PlanStep> expected = {
        {"track.create_vocal", "Coro", "Crear la pista de voz 'Coro'"},
        {"track.set_volume", "2", "Volumen de 'Coro': +2 dB -> +2 dB"},
        {"track.mute", "", "Silenciar 'Coro'"},
        {"fx.add", "compressor", "Anadir compresor a 'Coro'"},
    };
    EXPECT_EQ(p.steps, expected);
    EXPECT_TRUE(p.notes.empty());
}

// The clause about Voz moves the current track away from the new one, so returning to it takes a
// second selection. The new track has no project id while the plan is built, and "@ultima" stands
// for it. Neither "sube" clause holds a number, and each becomes a step of 2 dB.
TEST(RequestRules, ANamedTrackAfterACreationIsSelectedAndTheNewOneByUltima) {
    const ProducerPlan p =
        parseProducerRequest("crea una pista llamada Coro, sube la voz y sube el coro", openProject());
    const std::vector<PlanStep> expected = {
        {"track.create_vocal", "Coro", "Crear la pista de voz 'Coro'"},
        {"track.select", "v", "Seleccionar la pista 'Voz'"},
        {"track.set_volume", "2", "Volumen de 'Voz': +2 dB -> +2 dB"},
        {"track.select", "@ultima", "Seleccionar la pista nueva 'Coro'"},
        {"track.set_volume", "2", "Volumen de 'Coro': +2 dB -> +2 dB"},
    };
    EXPECT_EQ(p.steps, expected);
}

// With "a" before the number the level is absolute and held between -120 and 12, so -500 gives
// -120 and 30 gives 12. Without it the number is a change of at most 24 dB: from the snapshot's 0
// dB, "baja el master 100" ends at -24.
TEST(RequestRules, MasterLevelsReachTheFadersFloor) {
    struct Row {
        const char* request;
        const char* argument;
    };
    const Row rows[] = {
        {"baja el master a -80", "-80"},   {"baja el master a -119", "-119"},
        {"baja el master a -500", "-120"}, {"sube el master a 30", "12"},
        {"baja el master 24", "-24"},      {"baja el master 100", "-24"},  // relative cap
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        const ProducerPlan p = parseProducerRequest(r.request, openProject());
        ASSERT_EQ(p.steps.size(), 1u);
        EXPECT_EQ(p.steps[0].command, "mixer.master_volume");
        EXPECT_EQ(p.steps[0].argument, r.argument);
    }
}

// Only the first command is compared, as further steps may follow. In the rows that expect
// "track.select", the selection shows that a rule working on a track took the clause: had the key
// rule won "afina la voz en la tonalidad de la menor", the first step would be "project.set_key".
TEST(RequestRules, DispatchOrderBetweenRules) {
    struct Row {
        const char* request;
        const char* firstCommand;
    };
    const Row rows[] = {
        {"exporta el midi", "midi.export"},       // MIDI before export
        {"abre el mastering", "view.master"},     // windows before mastering
        {"crea un bus de reverb", "bus.create"},  // buses before track creation
        {"deshaz y produce", "history.undo"},
        {"ayuda, deshaz", "history.undo"},  // help only fills the reply
        {"produce la cancion y exporta", "producer.auto"},
        {"renombra la voz como Coro", "track.select"},
        {"pon la tonalidad en la menor", "project.set_key"},
        {"afina la voz en la tonalidad de la menor", "track.select"},  // the tune effect
        {"sube el tempo a 100", "project.set_tempo"},                  // tempo before volume
        {"graba una pista nueva", "track.create_vocal"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        const ProducerPlan p = parseProducerRequest(r.request, openProject());
        ASSERT_FALSE(p.steps.empty());
        EXPECT_EQ(p.steps[0].command, r.firstCommand);
    }
}

}  // namespace
}  // namespace tavro
