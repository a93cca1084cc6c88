// Lookups and the track, bus, send, automation and effect-chain operations, and the
// placing of converted vocals and stems.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/ids.h"
#include "model/model_ops.h"
#include "model_test_util.h"

namespace tavro {
namespace {

using test::invariantsHold;
using test::isHexId;
using test::makeClip;
using test::makeMedia;

// Edits small in-memory projects through their lookup, routing, effect-chain and placement
// operations, then reads the stored tracks, buses and effects back. Records refer to one another
// by string id, so several tests keep ids rather than pointers across edits. A refused call shows
// as false, nullptr, or an empty id or list, and some tests also compare the project with a copy
// taken before. The placement tests all start from `conversionFixture`, so a change to its numbers
// shifts their expected values.
std::vector<std::string> trackNames(const Project& p) {
    std::vector<std::string> names;
    for (const Track& t : p.tracks) names.push_back(t.name);
    return names;
}

TEST(ModelLookups, FindAndIndexAcrossTracks) {
    Project p;
    Track* a = p.addTrack("A", TrackRole::LeadVocal);
    a->clips.push_back(makeClip("c1", 0, 100));
    // `a` is not used past this point, since adding a track may move those already stored.
    Track* b = p.addTrack("B", TrackRole::Bass);
    b->clips.push_back(makeClip("c2", 500, 700));
    const std::string busId = p.addBus("");

    EXPECT_EQ(p.findTrack(p.tracks[1].id), &p.tracks[1]);
    EXPECT_EQ(p.findTrack("nada"), nullptr);
    EXPECT_EQ(p.findClip("c2"), &p.tracks[1].clips[0]);
    EXPECT_EQ(p.trackIndexOfClip("c2"), 1);
    EXPECT_EQ(p.trackIndexOfClip("x"), -1);
    EXPECT_EQ(p.busIndex(busId), 0);
    EXPECT_EQ(p.busIndex("x"), -1);
    // The furthest clip end: 500 + 700 = 1200, against 100 on the other track.
    EXPECT_EQ(p.endFrame(), 1200);

    // A made-up address that is only compared, never dereferenced. Starting from nullptr would not
    // tell a failed lookup that writes null from one that writes nothing.
    Track* out = reinterpret_cast<Track*>(0x1);
    EXPECT_EQ(p.findClipAndTrack("nada", &out), nullptr);
    EXPECT_EQ(out, reinterpret_cast<Track*>(0x1));  // untouched when absent
    EXPECT_EQ(p.findClipAndTrack("c2", &out), &p.tracks[1].clips[0]);
    EXPECT_EQ(out, &p.tracks[1]);
    // The out-parameter for the track may be left out.
    EXPECT_NE(p.findClipAndTrack("c1"), nullptr);

    const Project& cp = p;
    EXPECT_EQ(cp.findClip("c1"), &p.tracks[0].clips[0]);
    EXPECT_EQ(cp.findBus(busId), &p.buses[0]);
}

TEST(ModelLookups, FindEffectSearchesTracksThenBusesThenMaster) {
    Project p;
    p.addTrack("A", TrackRole::Other);
    p.addBus("Rev");
    const std::string onTrack = addBuiltinEffect(p.tracks[0].inserts, FxKind::Eq);
    const std::string onBus = addBuiltinEffect(p.buses[0].inserts, FxKind::Reverb);
    const std::string onMaster = addBuiltinEffect(p.masterInserts, FxKind::Limiter);
    // Receives the address of the vector that holds the effect, so each lookup below shows which
    // chain it was found in as well as the effect itself.
    std::vector<Effect>* chain = nullptr;
    EXPECT_EQ(p.findEffect(onTrack, &chain)->type, FxKind::Eq);
    EXPECT_EQ(chain, &p.tracks[0].inserts);
    EXPECT_EQ(p.findEffect(onBus, &chain)->type, FxKind::Reverb);
    EXPECT_EQ(chain, &p.buses[0].inserts);
    EXPECT_EQ(p.findEffect(onMaster, &chain)->type, FxKind::Limiter);
    EXPECT_EQ(chain, &p.masterInserts);
    EXPECT_EQ(p.findEffect("x", &chain), nullptr);
}

TEST(ModelTracks, AddTrackAndInstrumentTrack) {
    Project p;
    Track* t = p.addTrack("Voz", TrackRole::Harmonies);
    EXPECT_TRUE(isHexId(t->id));
    // This color comes with the role passed to addTrack; the instrument tracks below get theirs by
    // instrument kind.
    EXPECT_EQ(t->color, 0x2EC4B6u);
    EXPECT_EQ(t->kind, TrackKind::Audio);

    Track* s = p.addInstrumentTrack("Sampler", InstrumentKind::Sampler);
    EXPECT_EQ(s->kind, TrackKind::Instrument);
    EXPECT_EQ(s->role, TrackRole::Instrumental);
    EXPECT_EQ(s->color, 0xF2A93Bu);
    EXPECT_EQ(s->instrument.type, InstrumentKind::Sampler);
    // The defaults are looked up by number: 1 gives the sampler's set and 0, further down, the
    // synth's.
    EXPECT_EQ(s->instrument.params, instrumentDefaults(1));
    Track* y = p.addInstrumentTrack("Synth", InstrumentKind::Synth);
    EXPECT_EQ(y->color, 0x34D399u);
    EXPECT_EQ(y->instrument.params, instrumentDefaults(0));
    EXPECT_TRUE(invariantsHold(p));
}

TEST(ModelTracks, MoveTrackClampsTheTarget) {
    Project one;
    one.addTrack("Solo", TrackRole::Other);
    // Index 5 is limited to the only position there is. A track that was found gives true even if
    // nothing moves.
    EXPECT_TRUE(one.moveTrack(one.tracks[0].id, 5));
    EXPECT_EQ(one.tracks[0].name, "Solo");

    Project p;
    for (const char* n : {"A", "B", "C", "D"}) p.addTrack(n, TrackRole::Other);
    const std::string c = p.tracks[2].id;
    EXPECT_TRUE(p.moveTrack(c, -3));
    EXPECT_EQ(trackNames(p), (std::vector<std::string>{"C", "A", "B", "D"}));
    EXPECT_TRUE(p.moveTrack(c, 3));
    EXPECT_EQ(trackNames(p), (std::vector<std::string>{"A", "B", "D", "C"}));
    // The target is the index the track ends up at: A leaves slot 0, the others close up, and it
    // lands at 1, after B.
    EXPECT_TRUE(p.moveTrack(p.tracks[0].id, 1));
    EXPECT_EQ(trackNames(p), (std::vector<std::string>{"B", "A", "D", "C"}));
    EXPECT_TRUE(p.moveTrack(c, 3));  // where it already is
    EXPECT_FALSE(p.moveTrack("nada", 0));
}

TEST(ModelTracks, DuplicateTrack) {
    Project p;
    p.addTrack("Voz", TrackRole::LeadVocal);
    p.addTrack("Bajo", TrackRole::Bass);
    const std::string busId = p.addBus("");
    Track& t = p.tracks[0];
    t.solo = t.armed = t.mute = t.polarityInvert = true;
    t.clips.push_back(makeClip("c1", 0, 100));
    t.clips[0].takeGroup = "g";
    t.setVolumePoint(10, -3.0f);
    addBuiltinEffect(t.inserts, FxKind::Compressor);
    ASSERT_TRUE(p.setSend(t.id, busId, -10.0f, true));
    // Copied out because duplicating inserts a track, after which the reference `t` may no longer
    // be valid; the checks below go through `p.tracks` again.
    const std::string original = t.id;

    const std::string id = p.duplicateTrack(original);
    ASSERT_EQ(p.tracks.size(), 3u);
    // The duplicate goes directly after its source, which pushes "Bajo" to index 2.
    const Track& d = p.tracks[1];
    EXPECT_EQ(d.id, id);
    EXPECT_EQ(d.name, "Voz (copia)");
    EXPECT_TRUE(d.mute && d.polarityInvert);
    // Mute and polarity carry over, but solo and armed are cleared although the source has both
    // set.
    EXPECT_FALSE(d.solo || d.armed);
    ASSERT_EQ(d.clips.size(), 1u);
    // Ids must stay unique in the project, so clips and effects get new ones, while the take group
    // is shared and keeps its value.
    EXPECT_NE(d.clips[0].id, "c1");
    EXPECT_EQ(d.clips[0].takeGroup, "g");
    EXPECT_NE(d.inserts[0].id, p.tracks[0].inserts[0].id);
    EXPECT_EQ(d.inserts[0].params, p.tracks[0].inserts[0].params);
    // Sends name their bus by id, so equal sends mean that the duplicate feeds the same buses at
    // the same levels.
    EXPECT_EQ(d.sends, p.tracks[0].sends);
    EXPECT_EQ(d.volumeAutomation, p.tracks[0].volumeAutomation);
    EXPECT_EQ(p.tracks[2].name, "Bajo");
    EXPECT_TRUE(p.duplicateTrack("nada").empty());
    EXPECT_TRUE(invariantsHold(p));
}

TEST(ModelTracks, DeleteTrackAndClip) {
    Project p;
    p.addTrack("A", TrackRole::Other)->clips = {makeClip("c1", 0, 10), makeClip("c2", 20, 10)};
    p.addTrack("B", TrackRole::Other);
    EXPECT_TRUE(p.deleteClip("c1"));
    EXPECT_FALSE(p.deleteClip("c1"));
    EXPECT_EQ(p.tracks[0].clips.size(), 1u);
    EXPECT_TRUE(p.deleteTrack(p.tracks[0].id));
    EXPECT_EQ(trackNames(p), std::vector<std::string>{"B"});
    EXPECT_FALSE(p.deleteTrack("nada"));
}

TEST(ModelAutomation, SetAndRemovePoints) {
    Track t;
    // Returns the index of the point. A frame below 0 is raised to 0, and the level is held to
    // -60..6 dB.
    EXPECT_EQ(t.setVolumePoint(-100, 0.0f), 0);
    EXPECT_EQ(t.volumeAutomation[0].frame, 0);
    EXPECT_EQ(t.setVolumePoint(1000, -80.0f), 1);
    EXPECT_EQ(t.volumeAutomation[1].db, -60.0f);
    // Points stay sorted by frame: 500 goes between 0 and 1000, takes index 1 and pushes the older
    // point to index 2.
    EXPECT_EQ(t.setVolumePoint(500, 9.0f), 1);
    EXPECT_EQ(t.volumeAutomation[1].db, 6.0f);
    EXPECT_EQ(t.setVolumePoint(500, -3.0f), 1);  // same frame: replaced, same index
    ASSERT_EQ(t.volumeAutomation.size(), 3u);
    EXPECT_EQ(t.volumeAutomation[1].db, -3.0f);
    // Three points are stored, so 3 is the first index out of range.
    EXPECT_FALSE(t.removeVolumePoint(3));
    EXPECT_FALSE(t.removeVolumePoint(-1));
    EXPECT_TRUE(t.removeVolumePoint(0));
    EXPECT_EQ(t.volumeAutomation.size(), 2u);
    EXPECT_EQ(t.volumeAutomation[0].frame, 500);
}

TEST(ModelAutomation, LevelAndGain) {
    const std::vector<VolumePoint> pts = {{0, -6.0f}, {1000, 0.0f}};
    // Levels are interpolated in dB, not in gain: half way from -6 to 0 is -3, and a quarter of
    // the way is -4.5.
    EXPECT_FLOAT_EQ(automationDbAt(pts, 500), -3.0f);
    EXPECT_FLOAT_EQ(automationDbAt(pts, 2000), 0.0f);
    // Before the first point and after the last one the nearest level holds; with no points the
    // level is 0 dB.
    EXPECT_FLOAT_EQ(automationDbAt(pts, -50), -6.0f);
    EXPECT_FLOAT_EQ(automationDbAt(pts, 250), -4.5f);
    EXPECT_FLOAT_EQ(automationDbAt({}, 500), 0.0f);
    // At -60 dB and below the gain is exactly 0, where the plain formula would still give 0.001.
    EXPECT_EQ(automationGain(-60.0f), 0.0f);
    EXPECT_EQ(automationGain(-90.0f), 0.0f);
    // 10 ^ (-6.0206 / 20) is about 0.5.
    EXPECT_NEAR(automationGain(-6.0206f), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(automationGain(0.0f), 1.0f);
}

TEST(ModelBuses, NamesCountBusesAndTheLimitIs32) {
    Project p;
    EXPECT_EQ(p.buses.size(), 0u);
    const std::string b1 = p.addBus("");
    p.addBus("");
    EXPECT_EQ(p.buses[0].name, "Bus 1");
    EXPECT_EQ(p.buses[1].name, "Bus 2");
    EXPECT_EQ(p.buses[0].color, 0x3FB8FFu);
    EXPECT_TRUE(p.buses[0].inserts.empty());
    EXPECT_TRUE(p.deleteBus(b1));
    EXPECT_EQ(p.findBus(b1), nullptr);
    // One bus is left after the deletion, so the new one is numbered 1 + 1 and repeats the
    // survivor's name. Only ids tell buses apart.
    p.addBus("");
    EXPECT_EQ(p.buses[1].name, "Bus 2");  // counts buses, not unique
    EXPECT_EQ(p.buses[1].color, 0x3FB8FFu);
    while (p.buses.size() < 32) EXPECT_FALSE(p.addBus("Efectos").empty());
    // The loop filled the project to 32, so one more is refused with an empty id and the count
    // stays.
    EXPECT_TRUE(p.addBus("").empty());
    EXPECT_EQ(p.buses.size(), 32u);
    EXPECT_FALSE(p.deleteBus("nada"));
}

TEST(ModelBuses, DeleteBusRemovesSendsAndOutputs) {
    Project p;
    for (const char* n : {"A", "B", "C"}) p.addTrack(n, TrackRole::Other);
    const std::string bus = p.addBus("Rev");
    const std::string keep = p.addBus("Delay");
    // Tracks 0 and 1 send to the bus to be deleted and track 2 outputs to it; track 1 also sends
    // to `keep` and track 0 outputs there, which must survive.
    ASSERT_TRUE(p.setSend(p.tracks[0].id, bus, -6.0f, false));
    ASSERT_TRUE(p.setSend(p.tracks[1].id, bus, -6.0f, false));
    ASSERT_TRUE(p.setSend(p.tracks[1].id, keep, -6.0f, false));
    ASSERT_TRUE(p.setTrackOutput(p.tracks[2].id, bus));
    ASSERT_TRUE(p.setTrackOutput(p.tracks[0].id, keep));
    EXPECT_TRUE(p.deleteBus(bus));
    EXPECT_TRUE(p.tracks[0].sends.empty());
    ASSERT_EQ(p.tracks[1].sends.size(), 1u);
    EXPECT_EQ(p.tracks[1].sends[0].bus, keep);
    // An output to the deleted bus is reset to the empty id, as a leftover id would break the rule
    // that no route names a missing bus.
    EXPECT_TRUE(p.tracks[2].output.empty());
    EXPECT_EQ(p.tracks[0].output, keep);
    EXPECT_TRUE(invariantsHold(p));
}

// Callers naturally pass ids that live inside the project itself; erasing the record
// must not change the id being compared.
TEST(ModelBuses, OperationsAcceptIdsHeldByTheProject) {
    Project p;
    p.addTrack("A", TrackRole::Other);
    const std::string first = p.addBus("");
    const std::string second = p.addBus("");
    ASSERT_TRUE(p.setSend(p.tracks[0].id, first, 0.0f, false));
    ASSERT_TRUE(p.setSend(p.tracks[0].id, second, 0.0f, false));
    ASSERT_TRUE(p.setTrackOutput(p.tracks[0].id, second));
    // The id passed in lives in the record being erased. Once bus 0 is gone, the second bus moves
    // into its slot, and a comparison made through that string could then match `second` and drop
    // its send and the track output as well.
    ASSERT_TRUE(p.deleteBus(p.buses[0].id));
    ASSERT_EQ(p.tracks[0].sends.size(), 1u);
    EXPECT_EQ(p.tracks[0].sends[0].bus, second);
    EXPECT_EQ(p.tracks[0].output, second);
    // addBus finishes before setSend is entered, so the new bus already exists when the send is
    // checked.
    ASSERT_TRUE(p.setSend(p.tracks[0].id, p.addBus(""), 0.0f, false));
    // Here the id sits inside the send being removed. The send to the newest bus must remain,
    // although it moves into the freed slot.
    ASSERT_TRUE(p.removeSend(p.tracks[0].id, p.tracks[0].sends[0].bus));
    ASSERT_EQ(p.tracks[0].sends.size(), 1u);
    EXPECT_NE(p.tracks[0].sends[0].bus, second);
    EXPECT_TRUE(test::invariantsHold(p));

    // A reference into the track, good as long as no track is added or removed.
    auto& chain = p.tracks[0].inserts;
    addBuiltinEffect(chain, FxKind::Eq);
    const std::string kept = addBuiltinEffect(chain, FxKind::Gate);
    // The same check for effects: the Gate slides into slot 0, where the id argument came from,
    // and must not be removed too.
    ASSERT_TRUE(p.removeEffect(chain[0].id));
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].id, kept);
}

TEST(ModelBuses, RoutingRefusesMissingTracksAndBuses) {
    Project p;
    p.addTrack("A", TrackRole::Other);
    const std::string bus = p.addBus("");
    EXPECT_FALSE(p.setTrackOutput("nada", bus));
    EXPECT_FALSE(p.setTrackOutput(p.tracks[0].id, "nada"));
    EXPECT_TRUE(p.setTrackOutput(p.tracks[0].id, bus));
    EXPECT_EQ(p.tracks[0].output, bus);
    // The empty id is accepted and clears the output, unlike "nada", which is refused for naming
    // no bus.
    EXPECT_TRUE(p.setTrackOutput(p.tracks[0].id, ""));
    EXPECT_TRUE(p.tracks[0].output.empty());
}

TEST(ModelSends, LimitsAndOverwrite) {
    Project p;
    const std::string track = p.addTrack("A", TrackRole::Other)->id;
    EXPECT_FALSE(p.setSend(track, "", -6.0f, false));  // no buses: every send refused
    std::vector<std::string> buses;
    // Nine buses, one more than a track may send to.
    for (int i = 0; i < 9; ++i) buses.push_back(p.addBus(""));
    EXPECT_FALSE(p.setSend("nada", buses[0], 0.0f, false));
    EXPECT_FALSE(p.setSend(track, "nada", 0.0f, false));

    EXPECT_TRUE(p.setSend(track, buses[0], -80.0f, false));
    EXPECT_EQ(p.tracks[0].sends[0].levelDb, -60.0f);
    // A second send to the same bus replaces level and pre-fader flag in place, so the count stays
    // at 1; 9 dB is limited to 6.
    EXPECT_TRUE(p.setSend(track, buses[0], 9.0f, true));
    ASSERT_EQ(p.tracks[0].sends.size(), 1u);
    EXPECT_EQ(p.tracks[0].sends[0].levelDb, 6.0f);
    EXPECT_TRUE(p.tracks[0].sends[0].preFader);

    // Starts at 1 because buses[0] already has its send; after the loop all eight places are
    // taken.
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(p.setSend(track, buses[static_cast<size_t>(i)], 0.0f, false));
    EXPECT_FALSE(p.setSend(track, buses[8], 0.0f, false));   // a ninth bus
    EXPECT_TRUE(p.setSend(track, buses[3], -12.0f, false));  // an existing one still changes
    // Sends keep the order they were added in, so index 3 is still the one to buses[3].
    EXPECT_EQ(p.tracks[0].sends[3].levelDb, -12.0f);
    EXPECT_EQ(p.tracks[0].sends.size(), 8u);

    EXPECT_TRUE(p.removeSend(track, buses[3]));
    EXPECT_FALSE(p.removeSend(track, buses[3]));
    EXPECT_FALSE(p.removeSend("nada", buses[0]));
    EXPECT_EQ(p.tracks[0].sends.size(), 7u);
    EXPECT_TRUE(invariantsHold(p));
}

TEST(ModelEffects, BuiltinAndPluginSlots) {
    std::vector<Effect> chain;
    // Vst3 is a kind of its own that needs a plugin reference, so the built-in call refuses it, as
    // it does the two numbers outside the built-in kinds.
    EXPECT_TRUE(addBuiltinEffect(chain, FxKind::Vst3).empty());
    EXPECT_TRUE(addBuiltinEffect(chain, static_cast<FxKind>(10)).empty());
    EXPECT_TRUE(addBuiltinEffect(chain, static_cast<FxKind>(-1)).empty());
    const std::string id = addBuiltinEffect(chain, FxKind::Tune);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(isHexId(id));
    EXPECT_EQ(chain[0].type, FxKind::Tune);
    EXPECT_TRUE(chain[0].enabled);
    // fxDefaults takes the effect's number, which is 8 for Tune.
    EXPECT_EQ(chain[0].params, fxDefaults(8));
    EXPECT_EQ(chain[0].params[fxparam::tune::kKey], 9.0f);
    EXPECT_EQ(chain[0].plugin, PluginRef{});

    // The explicit length 3 is needed because the bytes begin with a zero: built from a plain C
    // string, the value would be empty. The comparison below then covers raw bytes too.
    PluginRef ref{"/plugins/Eco.vst3", "ABCD", "Eco", "Acme", std::string("\0\x01\xff", 3)};
    EXPECT_TRUE(addPluginEffect(chain, PluginRef{}).empty());  // no path
    const std::string pid = addPluginEffect(chain, ref);
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(chain[1].type, FxKind::Vst3);
    EXPECT_EQ(chain[1].plugin, ref);
    // A plugin slot leaves the built-in parameter array at its initial values.
    EXPECT_EQ(chain[1].params, ParamValues{});
    EXPECT_TRUE(chain[1].enabled);

    while (chain.size() < 8) ASSERT_FALSE(addBuiltinEffect(chain, FxKind::Gate).empty());
    // Built-in and plugin effects share the limit of 8 slots.
    EXPECT_TRUE(addBuiltinEffect(chain, FxKind::Gate).empty());
    EXPECT_TRUE(addPluginEffect(chain, ref).empty());
    EXPECT_EQ(chain.size(), 8u);
}

// Finds a value by its key in the effect's descriptor. The preset test uses it to tie the numeric
// slots it writes to the names given beside them.
float paramOf(const Effect& e, const char* key) {
    const FxDesc& d = fxDesc(static_cast<int>(e.type));
    for (int i = 0; i < d.paramCount; ++i) {
        if (std::string(d.params[i].key) == key) return e.params[static_cast<size_t>(i)];
    }
    // Records the failure without returning, as googletest's fatal assertions need a function that
    // returns void.
    ADD_FAILURE() << "no parameter " << key;
    // NaN equals nothing, so the caller's comparison fails as well.
    return NAN;
}

TEST(ModelEffects, VocalChainPreset) {
    std::vector<Effect> chain;
    ASSERT_TRUE(addVocalChain(chain));
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[0].type, FxKind::Eq);
    EXPECT_EQ(chain[1].type, FxKind::DeEsser);
    EXPECT_EQ(chain[2].type, FxKind::Compressor);
    EXPECT_EQ(chain[3].type, FxKind::Eq);
    for (const Effect& e : chain) EXPECT_TRUE(e.enabled);

    // Starts from the defaults and changes only what the preset sets, so comparing whole arrays
    // also catches a change to a parameter that should be left alone.
    ParamValues eq1 = fxDefaults(0);
    eq1[0] = 90.0f;   // hpf
    eq1[3] = 300.0f;  // p1_freq
    eq1[4] = -2.0f;   // p1_gain
    eq1[5] = 1.2f;    // p1_q
    EXPECT_EQ(chain[0].params, eq1);
    // Slot 0 must also be the one named hpf; a reordered descriptor fails here even if the arrays
    // agree.
    EXPECT_EQ(paramOf(chain[0], "hpf"), 90.0f);
    EXPECT_EQ(paramOf(chain[0], "p1_q"), 1.2f);
    // The de-esser is added with its defaults.
    EXPECT_EQ(chain[1].params, fxDefaults(2));

    ParamValues comp = fxDefaults(1);
    comp[fxparam::comp::kThreshold] = -20.0f;
    comp[fxparam::comp::kRatio] = 3.0f;
    comp[fxparam::comp::kAttack] = 8.0f;
    comp[fxparam::comp::kRelease] = 100.0f;
    comp[fxparam::comp::kMakeup] = 3.0f;
    EXPECT_EQ(chain[2].params, comp);
    EXPECT_EQ(paramOf(chain[2], "knee"), 6.0f);  // untouched default

    ParamValues eq2 = fxDefaults(0);
    eq2[9] = 4000.0f;    // p3_freq
    eq2[10] = 2.0f;      // p3_gain
    eq2[11] = 0.8f;      // p3_q
    eq2[12] = 10000.0f;  // hs_freq
    eq2[13] = 2.0f;      // hs_gain
    EXPECT_EQ(chain[3].params, eq2);
    EXPECT_EQ(paramOf(chain[3], "hs_freq"), 10000.0f);

    EXPECT_TRUE(addVocalChain(chain));  // 4 + 4 = 8
    EXPECT_EQ(chain.size(), 8u);
    // 5 + 4 = 9 would pass the limit of 8, so the preset is refused as a whole and no part of it
    // is added.
    std::vector<Effect> five(5);
    EXPECT_FALSE(addVocalChain(five));
    EXPECT_EQ(five.size(), 5u);
}

TEST(ModelEffects, RemoveMoveAndCopyChains) {
    Project p;
    p.addTrack("A", TrackRole::Other);
    auto& chain = p.tracks[0].inserts;
    const std::string a = addBuiltinEffect(chain, FxKind::Eq);
    const std::string b = addBuiltinEffect(chain, FxKind::Compressor);
    const std::string c = addBuiltinEffect(chain, FxKind::Reverb);
    // The number is a distance, not a target index as in moveTrack: 0 + 10 is limited to the last
    // slot, 2, giving b, c, a.
    EXPECT_TRUE(p.moveEffect(a, 10));
    EXPECT_EQ(chain[2].id, a);
    EXPECT_EQ(chain[0].id, b);
    // b is already first, so nothing moves and the result is false; moveTrack gives true in that
    // case.
    EXPECT_FALSE(p.moveEffect(b, -1));
    EXPECT_TRUE(p.moveEffect(a, -1));
    EXPECT_EQ(chain[1].id, a);
    EXPECT_EQ(chain[2].id, c);
    EXPECT_FALSE(p.moveEffect("nada", 1));

    // Only the ids differ from the source; types, parameters and order are kept.
    const std::vector<Effect> copy = copyEffectsWithNewIds(chain);
    ASSERT_EQ(copy.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(copy[i].id, chain[i].id);
        EXPECT_TRUE(isHexId(copy[i].id));
        EXPECT_EQ(copy[i].type, chain[i].type);
        EXPECT_EQ(copy[i].params, chain[i].params);
    }

    // Removal by id reaches the master chain as well as the track's.
    const std::string m = addBuiltinEffect(p.masterInserts, FxKind::TpLimiter);
    EXPECT_TRUE(p.removeEffect(m));
    EXPECT_TRUE(p.masterInserts.empty());
    EXPECT_TRUE(p.removeEffect(a));
    EXPECT_EQ(chain.size(), 2u);
    EXPECT_FALSE(p.removeEffect(a));
}

TEST(ModelMedia, FindMediaByPathInIdOrder) {
    MediaPool pool;
    for (const char* id : {"b", "a", "c"}) {
        auto m = std::make_shared<MediaItem>();
        m->id = id;
        // "a" and "b" share a path and "b" goes in first, so getting "a" back shows that the id
        // decides, not the order of insertion.
        m->path = std::string(id) == "c" ? "/x/otra.wav" : "/x/voz.wav";
        pool[id] = m;
    }
    auto found = findMediaByPath(pool, "/x/voz.wav");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, "a");
    EXPECT_EQ(found, pool["a"]);
    // Paths are compared exactly: a change of case or a trailing space is no match.
    EXPECT_EQ(findMediaByPath(pool, "/x/VOZ.wav"), nullptr);
    EXPECT_EQ(findMediaByPath(pool, "/x/voz.wav "), nullptr);
}

Project conversionFixture() {
    Project p;
    p.addTrack("Arriba", TrackRole::Other);
    // The source track sits between two others to make the place of an insertion visible, and has
    // unusual settings so that a value that was not copied shows up.
    Track* t = p.addTrack("Voz", TrackRole::LeadVocal);
    t->color = 0x123456;
    t->volumeDb = -3.0f;
    t->pan = 0.25f;
    t->polarityInvert = true;
    t->height = 120.0f;
    t->solo = true;
    // Starts at 4800, lasts 10000 and reads its media from 300. The fades of 3000 and 4000 are
    // checked against shorter results below.
    Clip c = makeClip("src", 4800, 10000, 300);
    c.gainDb = 2.5f;
    c.fadeIn = 3000;
    c.fadeOut = 4000;
    t->clips.push_back(c);
    t->setVolumePoint(0, -6.0f);
    addBuiltinEffect(t->inserts, FxKind::Compressor);
    const std::string bus = p.addBus("Rev");
    // The track is reached by index from here on; its sends and output can only be set once the
    // bus exists.
    p.setSend(p.tracks[1].id, bus, -9.0f, false);
    p.setTrackOutput(p.tracks[1].id, bus);
    p.addTrack("Abajo", TrackRole::Other);
    return p;
}

TEST(ModelPlacement, ConvertedTrackCopiesTheSourceTrack) {
    Project p = conversionFixture();
    const MediaItem conv = makeMedia("conv", 6000, "Voz convertida");
    const TrackClipIds ids = p.addConvertedTrack("src", conv, "Voz (IA)", true);
    ASSERT_FALSE(ids.trackId.empty());
    ASSERT_EQ(p.tracks.size(), 4u);
    // Both references are taken after the insertion, which may have moved the tracks.
    const Track& src = p.tracks[1];
    const Track& t = p.tracks[2];
    EXPECT_EQ(t.id, ids.trackId);
    EXPECT_EQ(t.name, "Voz (IA)");
    EXPECT_EQ(p.tracks[3].name, "Abajo");
    EXPECT_EQ(t.role, TrackRole::LeadVocal);
    EXPECT_EQ(t.color, 0x123456u);
    EXPECT_EQ(t.volumeDb, -3.0f);
    EXPECT_EQ(t.pan, 0.25f);
    EXPECT_TRUE(t.polarityInvert);
    EXPECT_EQ(t.height, 120.0f);
    // The source is soloed and has just been muted, and neither state reaches the new track.
    EXPECT_FALSE(t.mute || t.solo || t.armed);
    EXPECT_EQ(t.kind, TrackKind::Audio);
    EXPECT_EQ(t.sends, src.sends);
    EXPECT_EQ(t.output, src.output);
    EXPECT_EQ(t.volumeAutomation, src.volumeAutomation);
    ASSERT_EQ(t.inserts.size(), 1u);
    EXPECT_NE(t.inserts[0].id, src.inserts[0].id);
    EXPECT_EQ(t.inserts[0].type, FxKind::Compressor);

    ASSERT_EQ(t.clips.size(), 1u);
    const Clip& c = t.clips[0];
    EXPECT_EQ(c.id, ids.clipId);
    EXPECT_EQ(c.mediaId, "conv");
    EXPECT_EQ(c.name, "Voz convertida");
    EXPECT_EQ(c.start, 4800);
    // The converted audio begins where the source clip begins, so the source offset of 300 must
    // not be applied again.
    EXPECT_EQ(c.offset, 0);
    EXPECT_EQ(c.gainDb, 2.5f);
    EXPECT_EQ(c.length, 6000);  // limited to the converted buffer
    // Each fade is limited to the clip length by itself, not their sum: 3000 + 4000 exceeds 6000,
    // yet both stay.
    EXPECT_EQ(c.fadeIn, 3000);
    EXPECT_EQ(c.fadeOut, 4000);

    EXPECT_TRUE(src.mute);  // the whole source track
    EXPECT_FALSE(src.clips[0].muted);
    EXPECT_TRUE(invariantsHold(p));

    // Fades beyond a very short result are limited to it.
    Project q = conversionFixture();
    const TrackClipIds ids2 = q.addConvertedTrack("src", makeMedia("short", 2000), "X", false);
    const Clip* c2 = q.findClip(ids2.clipId);
    EXPECT_EQ(c2->length, 2000);
    EXPECT_EQ(c2->fadeIn, 2000);
    EXPECT_EQ(c2->fadeOut, 2000);
    // With the last argument false the source track stays audible.
    EXPECT_FALSE(q.tracks[1].mute);
}

TEST(ModelPlacement, ConvertedTrackRefusals) {
    Project p = conversionFixture();
    // A full copy, to show that a refused call changes nothing, not even the mute of the source
    // that was asked for.
    const Project before = p;
    MediaItem noBuffer;
    noBuffer.id = "n";
    // Has a buffer, but one of 0 frames, a different case from `noBuffer`, which has none at all.
    MediaItem empty = makeMedia("e", 0);
    EXPECT_TRUE(p.addConvertedTrack("src", noBuffer, "X", true).trackId.empty());
    EXPECT_TRUE(p.addConvertedTrack("src", empty, "X", true).clipId.empty());
    EXPECT_TRUE(p.addConvertedTrack("nada", makeMedia("m", 10), "X", true).trackId.empty());
    EXPECT_EQ(p, before);
}

TEST(ModelPlacement, StemTracks) {
    Project p = conversionFixture();
    // One stem is longer than the 10000-frame clip and one shorter. Each new clip takes the
    // smaller length: 10000 and 5000.
    const MediaItem vocals = makeMedia("s1", 20000, "Voces");
    const MediaItem drums = makeMedia("s2", 5000, "Bateria");
    const std::vector<StemPlacement> stems = {{&vocals, "Voces", TrackRole::LeadVocal},
                                              {&drums, "Bateria", TrackRole::Drums}};
    const std::vector<TrackClipIds> ids = p.addStemTracks("src", stems, true);
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(p.tracks.size(), 5u);
    // The stems follow the source track in list order, and the ids come back in that same order.
    EXPECT_EQ(trackNames(p), (std::vector<std::string>{"Arriba", "Voz", "Voces", "Bateria", "Abajo"}));
    EXPECT_TRUE(p.tracks[1].clips[0].muted);  // only the clip
    EXPECT_FALSE(p.tracks[1].mute);
    for (size_t i = 0; i < 2; ++i) {
        const Track& t = p.tracks[2 + i];
        EXPECT_EQ(t.id, ids[i].trackId);
        EXPECT_EQ(t.role, stems[i].role);
        // The color follows the stem's role, not the source's 0x123456.
        EXPECT_EQ(t.color, roleColor(stems[i].role));
        // Output and height come from the source track, whereas sends, effects and volume start
        // fresh.
        EXPECT_EQ(t.output, p.tracks[1].output);
        EXPECT_EQ(t.height, 120.0f);
        EXPECT_TRUE(t.sends.empty());
        EXPECT_TRUE(t.inserts.empty());
        EXPECT_EQ(t.volumeDb, 0.0f);
        ASSERT_EQ(t.clips.size(), 1u);
        EXPECT_EQ(t.clips[0].id, ids[i].clipId);
        EXPECT_EQ(t.clips[0].mediaId, stems[i].media->id);
        EXPECT_EQ(t.clips[0].name, stems[i].media->name);
        EXPECT_EQ(t.clips[0].start, 4800);
        EXPECT_EQ(t.clips[0].gainDb, 2.5f);
        EXPECT_EQ(t.clips[0].offset, 0);
    }
    EXPECT_EQ(p.tracks[2].clips[0].length, 10000);
    EXPECT_EQ(p.tracks[3].clips[0].length, 5000);
    EXPECT_EQ(p.tracks[3].clips[0].fadeIn, 3000);
    EXPECT_EQ(p.tracks[3].clips[0].fadeOut, 4000);
    EXPECT_TRUE(invariantsHold(p));
}

TEST(ModelPlacement, StemTracksCheckEveryStemFirst) {
    Project p = conversionFixture();
    const Project before = p;
    const MediaItem good = makeMedia("s1", 100);
    const MediaItem empty = makeMedia("s2", 0);
    MediaItem noBuffer;
    // An empty list is refused too, so the source clip is not muted with nothing to replace it.
    EXPECT_TRUE(p.addStemTracks("src", {}, true).empty());
    // The valid stem comes first on purpose: adding stems while checking them would leave its
    // track behind when the second one fails.
    EXPECT_TRUE(p.addStemTracks("src", {{&good, "A", TrackRole::Bass}, {&empty, "B", TrackRole::Bass}}, true)
                    .empty());
    // A null media pointer is refused like an item without a buffer.
    EXPECT_TRUE(p.addStemTracks("src", {{&good, "A", TrackRole::Bass}, {nullptr, "B", TrackRole::Bass}}, true)
                    .empty());
    EXPECT_TRUE(
        p.addStemTracks("src", {{&good, "A", TrackRole::Bass}, {&noBuffer, "B", TrackRole::Bass}}, true)
            .empty());
    EXPECT_TRUE(p.addStemTracks("nada", {{&good, "A", TrackRole::Bass}}, true).empty());
    EXPECT_EQ(p, before);
}

}  // namespace
}  // namespace tavro
