// The word toolkit of the request parser: numbers in digits and words, number and
// decibel texts, mastering targets, the role guess, target resolution with its fallbacks
// and notes, and the plan builder's selection and project checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "producer/producer_plan.h"

namespace tavro {
namespace {

// For requests that must form exactly one clause. The check is non-fatal because gtest's fatal
// assertions cannot be used in a function that returns a value; the "?" clause then gives the
// caller something to work on instead of an index into an empty list.
ProducerClause clauseOf(const std::string& request) {
    const std::vector<ProducerClause> cs = splitRequestClauses(request);
    EXPECT_EQ(cs.size(), 1u) << request;
    return cs.empty() ? ProducerClause::fromWords({"?"}) : cs[0];
}

// Sets only what target resolution looks at; mute, solo, volume and the rest keep their defaults.
ProducerTrackInfo track(const char* id, const char* name, TrackRole role) {
    ProducerTrackInfo t;
    t.id = id;
    t.name = name;
    t.role = role;
    return t;
}

// A number is an optional sign and digits with a comma or dot as the decimal mark, and a tail such
// as "db", "bpm" or "%" is ignored. "1.2.3" stops at the second dot and gives 1.2. Some tails
// refuse the whole word: "1:30" is not 1 and "6-" is not 6. Spelled numbers such as "dos" are not
// read here but by findNumber.
TEST(RequestNumbers, OneWord) {
    struct Row {
        const char* word;
        std::optional<double> value;
    };
    const Row rows[] = {
        {"-6", -6.0},           {"2,5", 2.5},          {".5", 0.5},           {"808", 808.0},
        {"2db", 2.0},           {"95bpm", 95.0},       {"+3", 3.0},           {"50%", 50.0},
        {"1.2.3", 1.2},         {"-,5", -0.5},         {"7.", 7.0},           {"2a", 2.0},
        {"mp3", std::nullopt},  {"db2", std::nullopt}, {"db", std::nullopt},  {"", std::nullopt},
        {"-", std::nullopt},    {"+", std::nullopt},   {".", std::nullopt},   {"%", std::nullopt},
        {"1:30", std::nullopt}, {"v0", std::nullopt},  {"--6", std::nullopt}, {"6-", std::nullopt},
        {"c#m", std::nullopt},  {"dos", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        const std::optional<double> v = parseNumberWord(r.word);
        // Must stop the test on a mismatch: a value where none is expected would otherwise lead to
        // reading an empty optional below.
        ASSERT_EQ(v.has_value(), r.value.has_value());
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *r.value);
        }
    }
}

// "menos" makes a positive number negative, and the word reported as before is then the one in
// front of "menos": "a menos 6" gives -6 with "a". The articles "un" and "una" are not numbers
// although "uno" is 1, or "pon una reverb" would carry a value. A number that opens the clause has
// an empty word before it.
TEST(RequestNumbers, FirstNumberOfAClause) {
    struct Row {
        const char* request;
        std::optional<double> value;
        const char* before;
    };
    const Row rows[] = {
        {"baja el beat a menos 6", -6.0, "a"},
        {"baja el beat a menos -6", -6.0, "a"},  // a negative number stays negative
        {"menos 3", -3.0, ""},
        {"sube la voz medio", 0.5, "voz"},
        {"pon una reverb", std::nullopt, ""},
        {"pon un delay", std::nullopt, ""},
        {"sube el 808", 808.0, "el"},
        {"sube el 808 3 dB", 808.0, "el"},  // the first number wins
        {"sube la voz tres", 3.0, "voz"},
        {"cero", 0.0, ""},
        {"doce pistas", 12.0, ""},
        {"once", 11.0, ""},
        {"sube 2,5 dB", 2.5, "sube"},
        {"exporta en mp3 192", 192.0, "mp3"},
        {"baja el beat a -6", -6.0, "a"},
        {"pon el tempo en 95bpm", 95.0, "en"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        const std::optional<ClauseNumber> n = clauseOf(r.request).findNumber();
        ASSERT_EQ(n.has_value(), r.value.has_value());
        // Rows without a number end here, so their third column is not compared.
        if (!n) continue;
        EXPECT_DOUBLE_EQ(n->value, *r.value);
        EXPECT_EQ(n->before, r.before);
    }
    // Every number word from cero to doce.
    const char* words[] = {"cero",  "uno",  "dos",   "tres", "cuatro", "cinco", "seis",
                           "siete", "ocho", "nueve", "diez", "once",   "doce"};
    // The index is the expected value, so the words must stay in counting order; the inclusive
    // bound 12 covers the thirteen entries.
    for (int i = 0; i <= 12; ++i) {
        SCOPED_TRACE(words[i]);
        const std::optional<ClauseNumber> n = ProducerClause::fromWords({"x", words[i]}).findNumber();
        ASSERT_TRUE(n);
        EXPECT_EQ(n->value, i);
        EXPECT_EQ(n->before, "x");
    }
}

// Values are shown with at most one decimal, and those that round to a whole number have none, so
// 1.9999995 gives "2". 2.25 is exact in binary and lies halfway, and it must come out as "2.2". A
// tiny negative value gives "0" with no minus sign. The label differs from the number text in its
// plus sign for positive values, its decimal comma and its unit.
TEST(RequestNumbers, NumberAndDecibelTexts) {
    struct Row {
        double value;
        const char* number;
        const char* db;
    };
    const Row rows[] = {
        {2.0, "2", "+2 dB"},         {-6.5, "-6.5", "-6,5 dB"},   {0.0, "0", "0 dB"},
        {1.9999995, "2", "+2 dB"},   {2.25, "2.2", "+2,2 dB"},    {-120.0, "-120", "-120 dB"},
        {0.5, "0.5", "+0,5 dB"},     {-0.0000004, "0", "0 dB"},   {24.0, "24", "+24 dB"},
        {-2.0000001, "-2", "-2 dB"}, {12.34, "12.3", "+12,3 dB"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(formatNumber(r.value), r.number);
        EXPECT_EQ(formatDbLabel(r.value), r.db);
    }
    // At most 31 characters, whatever the magnitude.
    EXPECT_LE(formatNumber(1e300).size(), 31u);
    // Written out in full, numbers of this size take hundreds of digits, so the text has to be
    // bounded by the formatter and not by its input.
    EXPECT_LE(formatNumber(-1.5e200).size(), 31u);
}

// The groups are tried in the order apple, podcast, loud, and streaming is the answer when none
// matches. That order decides mixed requests: "podcast fuerte" holds words of two groups and gives
// podcast.
TEST(RequestMastering, TargetsAndLabels) {
    struct Row {
        const char* request;
        const char* target;
    };
    const Row rows[] = {
        {"masteriza para apple", "apple"},
        {"para itunes", "apple"},
        {"para apple music", "apple"},
        {"para podcast", "podcast"},
        {"voz hablada", "podcast"},
        {"una locucion", "podcast"},
        {"algo hablado", "podcast"},
        {"muy fuerte", "loud"},
        {"para el club", "loud"},
        {"alto", "loud"},
        {"al maximo", "loud"},
        {"duro", "loud"},
        {"loud", "loud"},
        {"para spotify", "streaming"},
        {"masteriza", "streaming"},
        {"apple y podcast", "apple"},
        {"podcast fuerte", "podcast"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        // The words are split without cutting clauses. Through splitRequestClauses, "apple y
        // podcast" would become two clauses at the "y" and the row could not test which target
        // wins.
        const std::vector<std::string> words = splitRequestWords(normalizeRequestText(r.request));
        EXPECT_EQ(masteringTargetFromWords(ProducerClause::fromWords(words)), r.target);
    }
    EXPECT_EQ(masteringTargetLabel("apple"), "Apple Music (-16 LUFS)");
    EXPECT_EQ(masteringTargetLabel("podcast"), "Podcast (-16 LUFS)");
    EXPECT_EQ(masteringTargetLabel("loud"), "Fuerte (-9 LUFS)");
    EXPECT_EQ(masteringTargetLabel("streaming"), "Streaming: Spotify, YouTube, Tidal (-14 LUFS)");
    // An unknown target gets the streaming label, the same fallback as for a request that names no
    // target.
    EXPECT_EQ(masteringTargetLabel("cualquier cosa"), "Streaming: Spotify, YouTube, Tidal (-14 LUFS)");
}

// The order of the tests matters when a name fits several roles: "Voz Doble" and "Adlib Voz" both
// contain "voz", so the narrower roles must be tried before the lead vocal. Capitals and accents
// do not count, and a name with no known word, or an empty one, gives Other.
TEST(RequestRoles, GuessFromTrackNames) {
    struct Row {
        const char* name;
        TrackRole role;
    };
    const Row rows[] = {
        {"Coros", TrackRole::Harmonies},
        {"Armonias", TrackRole::Harmonies},
        {"Voz Doble", TrackRole::Doubles},
        {"Pista 1", TrackRole::Instrumental},
        {"Voz", TrackRole::LeadVocal},
        {"VOZ PRINCIPAL", TrackRole::LeadVocal},
        {"Adlib Voz", TrackRole::Adlibs},
        {"Ad Lib", TrackRole::Adlibs},
        {"Segunda Voz", TrackRole::SecondVocal},
        {"2a voz", TrackRole::SecondVocal},
        {"Lead Vox", TrackRole::LeadVocal},
        {"Acapella", TrackRole::LeadVocal},
        {"Batería", TrackRole::Drums},
        {"Kick", TrackRole::Drums},
        {"Hi Hat", TrackRole::Drums},
        {"Bajo", TrackRole::Bass},
        {"808", TrackRole::Bass},
        {"Bass Synth", TrackRole::Bass},
        {"Beat", TrackRole::Instrumental},
        {"Inst", TrackRole::Instrumental},
        {"Base", TrackRole::Instrumental},
        {"Karaoke", TrackRole::Instrumental},
        {"Ambiente", TrackRole::Ambience},
        {"FX", TrackRole::Ambience},
        {"Lluvia SFX", TrackRole::Ambience},
        {"Guitarra", TrackRole::Other},
        {"Vozarron", TrackRole::LeadVocal},  // " voz" is a plain substring test
        {"Pista", TrackRole::Instrumental},  // the padding space completes "pista "
        {"Backing BVS", TrackRole::Harmonies},
        {"", TrackRole::Other},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(guessTrackRole(r.name), r.role);
    }
    // The vocal roles are the enumerators with values 0 to 4, so reordering TrackRole or inserting
    // a value among them changes this result. The loop also runs over values outside that range,
    // such as -1, which must not count as vocal.
    for (int v = -1; v <= 10; ++v) {
        EXPECT_EQ(isVocalRole(static_cast<TrackRole>(v)), v >= 0 && v < 5) << v;
    }
}

// One request and what it must resolve to. The flag mentioned is true when the request speaks of a
// target at all, even if no track is found: "sube el bajo" without a bass track gives no ids, but
// true and a note.
struct TargetRow {
    const char* request;
    std::vector<std::string> ids;
    bool mentioned;
    std::vector<std::string> notes;
};

// Takes the builder by reference because resolving writes notes into its plan. They are cleared
// first, so rows that share a builder do not see each other's notes; its other state, such as
// lastCreatedName, carries over from row to row.
void checkTargets(PlanBuilder& b, const TargetRow& r) {
    SCOPED_TRACE(r.request);
    b.plan.notes.clear();
    const ResolvedTargets t = b.resolveTargets(clauseOf(r.request));
    std::vector<std::string> ids;
    // A track created by the plan has no project id yet, so it is shown by its name in a form that
    // cannot be confused with the ids used here.
    for (const PlanTarget& pt : t.targets) ids.push_back(pt.isNew ? "<new:" + pt.name + ">" : pt.id);
    EXPECT_EQ(ids, r.ids);
    EXPECT_EQ(t.mentioned, r.mentioned);
    EXPECT_EQ(b.plan.notes, r.notes);
}

// "voz coro" contains two track names, "Voz" and "Voz Coro", and the longer one wins. "sube el
// coro" contains no full track name, so the role word decides and finds the Harmonies track. The
// plural "las voces" takes both vocal tracks, and "todas" takes every track in project order.
TEST(RequestTargets, ResolutionOrder) {
    ProducerContext ctx;
    ctx.projectOpen = true;
    ctx.tracks = {track("v", "Voz", TrackRole::LeadVocal), track("vc", "Voz Coro", TrackRole::Harmonies),
                  track("b", "Beat", TrackRole::Instrumental), track("k", "Kick", TrackRole::Drums),
                  track("g", "Guitarra Acústica", TrackRole::Other)};
    const std::string request = "x";
    // The clauses under test are handed to resolveTargets one by one, so the request given to the
    // builder is a mere placeholder.
    PlanBuilder b(request, ctx);
    const std::vector<TargetRow> rows = {
        {"sube voz coro", {"vc"}, true, {}},             // the longest name
        {"sube la voz", {"v"}, true, {}},                // by name before the role words
        {"sube la guitarra acustica", {"g"}, true, {}},  // accents folded on both sides
        {"sube las voces", {"v", "vc"}, true, {}},
        {"sube todas las pistas", {"v", "vc", "b", "k", "g"}, true, {}},
        {"sube todas", {"v", "vc", "b", "k", "g"}, true, {}},
        {"sube el coro", {"vc"}, true, {}},  // role word
        {"sube la bateria", {"k"}, true, {}},
        {"sube la musica", {"b"}, true, {}},
        {"sube el bajo",
         {},
         true,
         {"No encuentro ninguna pista de Bajo: asigna el papel en el Inspector o di el nombre "
          "de la pista."}},
        {"sube el master", {"@master"}, true, {}},
        {"sube la salida general", {"@master"}, true, {}},
        {"sube 2 dB", {}, false, {}},
    };
    for (const TargetRow& r : rows) checkTargets(b, r);
}

// A track the plan has just created competes with the project's tracks by length of name. The
// later rows cover what happens when no track has the role that was asked for.
TEST(RequestTargets, NewTrackAndVocalFallbacks) {
    ProducerContext ctx;
    ctx.projectOpen = true;
    ctx.tracks = {track("c", "Coros", TrackRole::Harmonies), track("b", "Beat", TrackRole::Instrumental)};
    const std::string request = "x";
    PlanBuilder b(request, ctx);
    // Set by hand to put the builder in the state it has after a creation. "sube coros altos"
    // contains both "Coros" and "Coros Altos", and the longer new name wins; "sube los coros"
    // contains only the existing one.
    b.lastCreatedName = "Coros Altos";
    checkTargets(b, {"sube coros altos", {"<new:Coros Altos>"}, true, {}});  // longer than "Coros"
    checkTargets(b, {"sube los coros", {"c"}, true, {}});
    b.lastCreatedName = "Beat";
    checkTargets(b, {"sube el beat", {"b"}, true, {}});  // equal length: the existing track
    // No lead vocal: "voz" falls back to the first vocal role.
    checkTargets(b, {"sube la voz", {"c"}, true, {}});

    // This project has no vocal track at all, so there is nothing to fall back to. The plural "las
    // voces" and the singular "la voz" then give different notes, while "todas" still finds the
    // Beat, since it does not look at roles.
    ProducerContext none;
    none.projectOpen = true;
    none.tracks = {track("b", "Beat", TrackRole::Instrumental)};
    PlanBuilder nb(request, none);
    checkTargets(
        nb, {"silencia las voces", {}, true, {"No hay pistas de voz (con papel de voz) en el proyecto."}});
    checkTargets(nb, {"sube la voz",
                      {},
                      true,
                      {"No encuentro ninguna pista de Voz principal: asigna el papel en el "
                       "Inspector o di el nombre de la pista."}});
    checkTargets(nb, {"sube todas", {"b"}, true, {}});
}

// For a clause that names no track, the second argument says whether the targets of an earlier
// clause may be used. If not, or if there are none, the plan's current track is taken, and with no
// current track the result is empty with a note.
TEST(RequestTargets, Fallbacks) {
    ProducerContext ctx;
    ctx.projectOpen = true;
    ctx.tracks = {track("v", "Voz", TrackRole::LeadVocal), track("b", "Beat", TrackRole::Instrumental)};
    const std::string request = "x";
    // The note quotes the clause in its normalised form, which is why "dB" typed here appears as
    // "db" in the expected text.
    const ProducerClause plain = clauseOf("sube 2 dB");
    const std::string missing =
        "No se a que pista aplicarlo: selecciona una pista o di su nombre (\"sube 2 db\").";
    {
        PlanBuilder b(request, ctx);  // nothing selected, no earlier target
        EXPECT_TRUE(b.targetsOrFallback(plain, true).empty());
        EXPECT_EQ(b.plan.notes, std::vector<std::string>{missing});
    }
    {
        ProducerContext sel = ctx;
        sel.selectedTrackId = "b";
        PlanBuilder b(request, sel);
        EXPECT_EQ(b.targetsOrFallback(plain, false), (std::vector<PlanTarget>{{"b", "Beat", false}}));
        // Now the two sources disagree: the earlier target is Voz and the selected track is Beat.
        // Passing true gives Voz and passing false gives Beat.
        b.lastTargets = {{"v", "Voz", false}};
        EXPECT_EQ(b.targetsOrFallback(plain, true), (std::vector<PlanTarget>{{"v", "Voz", false}}));
        EXPECT_EQ(b.targetsOrFallback(plain, false), (std::vector<PlanTarget>{{"b", "Beat", false}}));
        b.currentTrack = "@ultima";
        b.lastCreatedName = "Coro";
        // The current track has moved to the new one, so the project's selected Beat no longer
        // counts. The target has an empty id and takes its name from lastCreatedName.
        EXPECT_EQ(b.targetsOrFallback(plain, false), (std::vector<PlanTarget>{{"", "Coro", true}}));
        // A mention is final, even when it finds nothing.
        EXPECT_TRUE(b.targetsOrFallback(clauseOf("sube el bajo"), true).empty());
        // Exactly one note shows that the calls above, which all found a target, added none. Voz
        // is still stored as the earlier target here, yet it is not used for the missing bass.
        EXPECT_EQ(b.plan.notes.size(), 1u);
        EXPECT_TRUE(b.plan.notes.empty() ||
                    b.plan.notes[0].starts_with("No encuentro ninguna pista de Bajo"));
    }
}

// The builder starts with the project's selected track as its current one and adds a selection
// step only when the target differs from it. Repeated calls for the same track therefore add
// nothing, whereas addStep appends whatever it is given.
TEST(PlanBuilderOps, SelectionSteps) {
    ProducerContext ctx;
    ctx.projectOpen = true;
    ctx.selectedTrackId = "v";
    ctx.tracks = {track("v", "Voz", TrackRole::LeadVocal), track("b", "Beat", TrackRole::Instrumental)};
    const std::string request = "x";
    PlanBuilder b(request, ctx);
    b.selectTarget({"v", "Voz", false});  // already the selected track
    EXPECT_TRUE(b.plan.steps.empty());
    b.selectTarget({"b", "Beat", false});
    b.selectTarget({"b", "Beat", false});
    ASSERT_EQ(b.plan.steps.size(), 1u);
    EXPECT_EQ(b.plan.steps[0], (PlanStep{"track.select", "b", "Seleccionar la pista 'Beat'"}));
    // The empty id is replaced by "@ultima" in the step, and the same text is kept as the current
    // track; that is how the second call knows there is nothing to do.
    b.selectTarget({"", "Coro", true});
    b.selectTarget({"", "Coro", true});
    ASSERT_EQ(b.plan.steps.size(), 2u);
    EXPECT_EQ(b.plan.steps[1], (PlanStep{"track.select", "@ultima", "Seleccionar la pista nueva 'Coro'"}));
    EXPECT_EQ(b.currentTrack, "@ultima");
    b.addStep("track.mute", "", "x");
    b.addStep("track.mute", "", "x");
    // Two selections plus two equal mute steps.
    EXPECT_EQ(b.plan.steps.size(), 4u);  // no de-duplication
    EXPECT_EQ(b.plan.steps[2], b.plan.steps[3]);
}

TEST(PlanBuilderOps, MissingProjectNoteOnce) {
    // A const object without an initialiser compiles only while every member has a default value
    // or a constructor of its own, so a plain new field in ProducerContext would stop this line
    // from building.
    const ProducerContext none;
    EXPECT_FALSE(none.projectOpen);
    EXPECT_TRUE(none.tracks.empty());
    EXPECT_EQ(none.tempo, 120.0);
    EXPECT_EQ(none.masterVolumeDb, 0.0f);
    // Five clauses each need a project, but the note may appear only once. The plan has no steps,
    // and the reply stays empty because the note already answers the request.
    const ProducerPlan p =
        parseProducerRequest("sube la voz, baja el beat y silencia el coro; pon reverb, exporta", none);
    EXPECT_TRUE(p.steps.empty());
    EXPECT_EQ(p.notes, std::vector<std::string>{"No hay ningun proyecto abierto: crea o abre uno primero."});
    EXPECT_TRUE(p.reply.empty());
}

// The effect groups are tried in a fixed order, so "reverb y compresor" gives the compressor
// although reverb comes first in the text. "noise" alone names no effect; it takes "noise gate" to
// mean the gate. When nothing matches, both the kind and the display name are empty.
TEST(RequestEffects, WordsGiveKindAndName) {
    struct Row {
        const char* request;
        const char* kind;
        const char* display;
    };
    const Row rows[] = {
        {"ponle auto-tune", "tune", "afinacion automatica"},
        {"ponle autotune", "tune", "afinacion automatica"},
        {"quita las sibilancias", "deesser", "de-esser"},
        {"comprimela", "compressor", "compresor"},
        {"un eq", "eq", "ecualizador"},
        {"un noise gate", "gate", "puerta de ruido"},
        {"algo de calidez", "saturation", "saturacion"},
        {"un limiter", "limiter", "limitador"},
        {"un eco", "delay", "delay"},
        {"reverberacion", "reverb", "reverb"},
        {"reverb y compresor", "compressor", "compresor"},  // groups are tried in order
        {"nada de nada", "", ""},
        {"noise", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        // A new string for each row, so a name left by the row before cannot show up in the rows
        // that expect none.
        std::string display;
        const ProducerClause c =
            ProducerClause::fromWords(splitRequestWords(normalizeRequestText(r.request)));
        EXPECT_EQ(effectFromWords(c, &display), r.kind);
        EXPECT_EQ(display, r.display);
    }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A track whose role is Other gets the role guessed from its name, while a role already set is
// kept even if the name says otherwise: track 3 is called "Voz principal" but stays Bass. The
// guess lives only in the snapshot.
TEST(ProducerSnapshot, FromAnOpenProject) {
    Project p;
    p.bpm = 95.0;
    p.masterVolumeDb = -2.5f;
    p.mastering.applied = true;
    // Returns a reference into p.tracks, which the next call may invalidate when the vector grows.
    // Each result has to be used up before add is called again, as is done with bass below.
    auto add = [&p](const char* id, const char* name, TrackRole role) -> Track& {
        Track t;
        t.id = id;
        t.name = name;
        t.role = role;
        p.tracks.push_back(t);
        return p.tracks.back();
    };
    add("1", "Coros", TrackRole::Other).mute = true;
    add("2", "Voz Doble", TrackRole::Other).solo = true;
    Track& bass = add("3", "Voz principal", TrackRole::Bass);  // a set role is kept
    bass.volumeDb = -7.0f;
    bass.pan = 0.25f;
    bass.clips.push_back(Clip{});
    add("4", "Guitarra", TrackRole::Other).kind = TrackKind::Instrument;
    // A full copy taken before the call, to compare the project with afterwards.
    const Project before = p;

    const ProducerContext ctx = producerContextFromProject(p, "3");
    EXPECT_TRUE(ctx.projectOpen);
    EXPECT_EQ(ctx.selectedTrackId, "3");
    EXPECT_EQ(ctx.tempo, 95.0);
    EXPECT_EQ(ctx.masterVolumeDb, -2.5f);
    EXPECT_TRUE(ctx.masteringApplied);
    ASSERT_EQ(ctx.tracks.size(), 4u);
    // "Coros" and "Voz Doble" are guessed from their names. "Guitarra" fits no role and stays
    // Other.
    const TrackRole roles[] = {TrackRole::Harmonies, TrackRole::Doubles, TrackRole::Bass, TrackRole::Other};
    const char* ids[] = {"1", "2", "3", "4"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ctx.tracks[i].id, ids[i]);
        EXPECT_EQ(ctx.tracks[i].name, p.tracks[i].name);
        EXPECT_EQ(ctx.tracks[i].role, roles[i]);
    }
    EXPECT_TRUE(ctx.tracks[0].mute && !ctx.tracks[0].solo);
    EXPECT_TRUE(ctx.tracks[1].solo && !ctx.tracks[1].mute);
    EXPECT_TRUE(ctx.tracks[2].hasClips);
    EXPECT_FALSE(ctx.tracks[0].hasClips);
    EXPECT_EQ(ctx.tracks[2].volumeDb, -7.0f);
    EXPECT_EQ(ctx.tracks[2].pan, 0.25f);
    EXPECT_TRUE(ctx.tracks[3].isInstrument);
    EXPECT_FALSE(ctx.tracks[2].isInstrument);
    EXPECT_TRUE(p == before);  // the project's own roles are not changed

    // The guessed role is what the parser then finds: the role word "coro" reaches track 1.
    const ProducerPlan plan = parseProducerRequest("sube el coro", ctx);
    // Track 3 is the selected one, so reaching track 1 takes a selection before the volume step.
    // The clause says "coro" and the track is named "Coros", so the name does not match and only
    // the guessed Harmonies role can lead to it.
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[0], (PlanStep{"track.select", "1", "Seleccionar la pista 'Coros'"}));
}

}  // namespace
}  // namespace tavro
