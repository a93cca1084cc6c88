// Render-graph construction and the long-lived instance maps.
#include <gtest/gtest.h>

#include "engine/instance_maps.h"
#include "engine/render_graph.h"
#include "render_test_util.h"

namespace tavro {
namespace {

using test::addMedia;
using test::constant;

// The map hands out slot numbers 0 to 255 and holds at most 256 ids. A slot is found by looking
// for the lowest number not in use, so a hole left by a removed id is filled before anything else.
TEST(MeterSlots, LowestFreeSlotAndFullMap) {
    MeterSlotMap slots;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(assignMeterSlot(slots, "id" + std::to_string(i)), i);
    // A full map answers -1 and does not record the id, which is why the size checked next is
    // still 256.
    EXPECT_EQ(assignMeterSlot(slots, "one-too-many"), -1);
    EXPECT_EQ(slots.size(), 256u);
    EXPECT_EQ(assignMeterSlot(slots, "id17"), 17);  // an existing id keeps its slot

    // With id17 gone the map holds 255 ids, so numbering by size would give 255, the slot id255
    // still has. Getting 17 shows that the freed number itself is found.
    slots.erase("id17");
    EXPECT_EQ(assignMeterSlot(slots, "newcomer"), 17);
    EXPECT_EQ(meterSlotOf(slots, "newcomer"), 17);
    EXPECT_EQ(meterSlotOf(slots, "absent"), -1);
}

TEST(MeterSlots, PruneFreesSlotsOfVanishedRecords) {
    Project p;
    const std::string aId = p.addTrack("A", TrackRole::Other)->id;
    const std::string bId = p.addTrack("B", TrackRole::Other)->id;
    const std::string cId = p.addTrack("C", TrackRole::Other)->id;
    MeterSlotMap slots;
    EXPECT_EQ(assignMeterSlot(slots, aId), 0);
    EXPECT_EQ(assignMeterSlot(slots, bId), 1);
    EXPECT_EQ(assignMeterSlot(slots, cId), 2);
    // The deletion alone does not touch the slot map, which is separate from the project. The
    // prune compares the two, so it has to come after the project has changed.
    ASSERT_TRUE(p.deleteTrack(bId));
    pruneMeterSlots(slots, p);
    EXPECT_EQ(meterSlotOf(slots, bId), -1);
    // Slots 0 and 2 are still held by A and C. The first new id therefore fills the hole at 1, and
    // the second goes past 2 to 3.
    EXPECT_EQ(assignMeterSlot(slots, "x"), 1);
    EXPECT_EQ(assignMeterSlot(slots, "y"), 3);
}

TEST(FxInstances, ReusedWhileKindAndRateStay) {
    FxInstanceMap map;
    // The map keeps one processor per key and replaces it when the kind or the sample rate asked
    // for differs. Keeping a, b and c in the test holds the replaced processors alive, so a new
    // one cannot land at an old address and make the inequality checks below misleading.
    auto a = getOrCreateFx(map, "k", int(FxKind::Reverb), 48000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(getOrCreateFx(map, "k", int(FxKind::Reverb), 48000), a);
    auto b = getOrCreateFx(map, "k", int(FxKind::Delay), 48000);
    EXPECT_NE(b, a);
    auto c = getOrCreateFx(map, "k", int(FxKind::Delay), 44100);
    EXPECT_NE(c, b);
    EXPECT_EQ(findFxInstance(map, "k"), c.get());
    EXPECT_EQ(findFxInstance(map, "unknown"), nullptr);
    // A kind number that matches no effect gives null, so a caller has to check the result before
    // using it.
    EXPECT_EQ(getOrCreateFx(map, "bad", 42, 48000), nullptr);
    // The set passed in names the keys to keep, not those to remove.
    pruneFxInstances(map, {"k"});
    EXPECT_EQ(map.size(), 1u);
}

TEST(FxInstances, PluginSlotWithoutHostGivesNoProcessor) {
    FxInstanceMap map;
    Effect e;
    e.id = "plug";
    // Path and uid are both filled in, so the null result does not come from an empty plugin
    // reference. The call is given no host that could load the plugin.
    e.type = FxKind::Vst3;
    e.plugin.path = "/usr/lib/vst3/ZamComp.vst3";
    e.plugin.uid = "0123";
    EXPECT_EQ(getOrCreateEffect(map, "plug", e, 48000), nullptr);
}

TEST(InstrumentInstances, ReuseAndPrune) {
    InstrumentInstanceMap map;
    auto a = getOrCreateInstrument(map, "t1", 0, 48000);
    EXPECT_EQ(getOrCreateInstrument(map, "t1", 0, 48000), a);
    EXPECT_NE(getOrCreateInstrument(map, "t1", 1, 48000), a);
    EXPECT_EQ(findInstrumentInstance(map, "t2"), nullptr);
    // An empty set of keys to keep empties the map.
    pruneInstrumentInstances(map, {});
    EXPECT_TRUE(map.empty());
}

TEST(RenderGraphBuild, GainsSoloAndRouting) {
    Project p;
    MediaPool pool;
    auto m = addMedia(pool, "m", {constant(100, 0.5f)});
    const std::string t1 = p.addTrack("uno", TrackRole::Other)->id;
    const std::string t2 = p.addTrack("dos", TrackRole::Other)->id;
    const std::string t3 = p.addTrack("tres", TrackRole::Other)->id;
    // Once a track is soloed, those without solo fall silent, so t1 becomes inaudible although it
    // is not muted. Mute is stronger than solo, which t3 shows by having both.
    p.findTrack(t2)->solo = true;
    p.findTrack(t3)->solo = true;
    p.findTrack(t3)->mute = true;
    for (const std::string& t : {t1, t2, t3}) p.addMediaClip(t, *m, 0);
    const std::string bus = p.addBus("Reverb");
    ASSERT_FALSE(bus.empty());
    // The id is written straight into the field, leaving the project with an output that no bus
    // has. The builder must cope with that and not drop the track.
    p.findTrack(t1)->output = "missing-bus";
    ASSERT_TRUE(p.setSend(t2, bus, -60.0f, false));
    p.masterVolumeDb = -120.0f;

    auto g = test::build(p, pool);
    // Inaudible tracks stay in the graph, so its track indices still match those of the project.
    ASSERT_EQ(g->tracks.size(), 3u);
    EXPECT_FALSE(g->tracks[0].audible);
    EXPECT_TRUE(g->tracks[1].audible);
    EXPECT_FALSE(g->tracks[2].audible);     // soloed but muted
    EXPECT_EQ(g->tracks[0].outputBus, -1);  // missing bus: feeds the master
    ASSERT_EQ(g->tracks[1].sends.size(), 1u);
    EXPECT_EQ(g->tracks[1].sends[0].bus, 0);
    // By the plain formula -60 dB would be 10^(-60/20) = 0.001, yet the gain is exactly zero: that
    // level already counts as silence. The master at -120 dB is treated likewise, not as 0.000001.
    EXPECT_EQ(g->tracks[1].sends[0].gain, 0.0f);
    EXPECT_EQ(g->masterGain, 0.0f);
    EXPECT_TRUE(g->tracks[0].monoSource);
    EXPECT_EQ(g->lengthFrames, 100);
}

TEST(RenderGraphBuild, DuplicateEffectIdsGetDistinctKeysAndInstances) {
    Project p;
    MediaPool pool;
    Track* t = p.addTrack("t", TrackRole::Other);
    addBuiltinEffect(t->inserts, FxKind::Eq);
    addBuiltinEffect(t->inserts, FxKind::Eq);
    // Processors are kept by effect id, so two inserts with one id would share a single processor
    // and its state within the same chain. The builder gives the second the key of the first with
    // "#" added.
    t->inserts[1].id = t->inserts[0].id;
    FxInstanceMap fx;
    InstrumentInstanceMap inst;
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g = buildRenderGraph(p, pool, slots, &fx, &inst);
    const std::string id = t->inserts[0].id;
    ASSERT_EQ(fx.size(), 2u);
    EXPECT_NE(findFxInstance(fx, id), nullptr);
    EXPECT_NE(findFxInstance(fx, id + "#"), nullptr);
    EXPECT_NE(findFxInstance(fx, id), findFxInstance(fx, id + "#"));
    ASSERT_EQ(g->tracks[0].inserts.size(), 2u);
}

TEST(RenderGraphBuild, RebuildReusesInstancesAndPrunesRemovedOnes) {
    Project p;
    MediaPool pool;
    Track* t = p.addTrack("t", TrackRole::Other);
    const std::string rev = addBuiltinEffect(t->inserts, FxKind::Reverb);
    const std::string del = addBuiltinEffect(t->inserts, FxKind::Delay);
    FxInstanceMap fx;
    InstrumentInstanceMap inst;
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g1, g2, g3;
    g1 = buildRenderGraph(p, pool, slots, &fx, &inst);
    // This address is the reference for the rebuilds below: it must survive a parameter edit and
    // change once the kind does.
    FxProcessor* reverb = findFxInstance(fx, rev);
    p.findTrack(t->id)->inserts[0].params[fxparam::reverb::kSize] = 0.9f;  // parameters only: same instance
    g2 = buildRenderGraph(p, pool, slots, &fx, &inst);
    EXPECT_EQ(findFxInstance(fx, rev), reverb);
    EXPECT_EQ(g2->tracks[0].inserts[0].processor, reverb);
    // The effect id stays the same here, so the map has to compare the kind as well as the key.
    // Reusing by id alone would leave a reverb running in a slot that now says delay.
    p.findTrack(t->id)->inserts[0].type = FxKind::Delay;  // kind changed: new instance
    ASSERT_TRUE(p.removeEffect(del));
    g3 = buildRenderGraph(p, pool, slots, &fx, &inst);
    EXPECT_NE(findFxInstance(fx, rev), reverb);
    EXPECT_EQ(findFxInstance(fx, del), nullptr);
    // Nothing in the effect changes this time. The project's sample rate alone is enough to make
    // the builder replace the processor.
    p.sampleRate = 44100;
    FxProcessor* before = findFxInstance(fx, rev);
    g3 = buildRenderGraph(p, pool, slots, &fx, &inst);
    EXPECT_NE(findFxInstance(fx, rev), before);
}

// Rebuilds share a track's volume points while they stay the same; a changed point gives a list
// of its own (the earlier graph keeps the list it had), and a track without points has none.
TEST(RenderGraphBuild, RebuildsShareUnchangedVolumePoints) {
    Project p;
    MediaPool pool;
    const std::string aId = p.addTrack("a", TrackRole::Other)->id;
    const std::string bId = p.addTrack("b", TrackRole::Other)->id;
    for (int i = 0; i < 1000; ++i) p.findTrack(aId)->setVolumePoint(i * 480, -float(i % 60));
    p.findTrack(bId)->setVolumePoint(0, -3.0f);
    MeterSlotMap slots;
    GraphPointsMap points;
    const auto g1 = buildRenderGraph(p, pool, slots, nullptr, nullptr, &points);
    const auto g2 = buildRenderGraph(p, pool, slots, nullptr, nullptr, &points);
    ASSERT_NE(g1->tracks[0].volumePoints, nullptr);
    EXPECT_EQ(*g1->tracks[0].volumePoints, p.tracks[0].volumeAutomation);
    // These compare pointers, not contents: the second graph must hold the very list of the first,
    // so a rebuild does not copy a thousand points again.
    EXPECT_EQ(g2->tracks[0].volumePoints, g1->tracks[0].volumePoints);
    EXPECT_EQ(g2->tracks[1].volumePoints, g1->tracks[1].volumePoints);

    // One value in the middle is edited and the number of points stays 1000. A check of the list's
    // size or its ends would miss this and go on sharing stale automation.
    p.findTrack(aId)->volumeAutomation[500].db = 4.0f;
    p.findTrack(bId)->volumeAutomation.clear();
    const auto g3 = buildRenderGraph(p, pool, slots, nullptr, nullptr, &points);
    ASSERT_NE(g3->tracks[0].volumePoints, g1->tracks[0].volumePoints);
    EXPECT_EQ(*g3->tracks[0].volumePoints, p.tracks[0].volumeAutomation);
    // Point 500 was set to -(500 % 60) = -20 dB. The earlier graph must still read that, since a
    // graph may be playing while the next one is built.
    EXPECT_EQ(g1->tracks[0].volumePoints->at(500).db, -20.0f);
    EXPECT_EQ(g3->tracks[1].volumePoints, nullptr);
    // A track that has lost its points also loses its entry in the map, so old lists do not pile
    // up there.
    EXPECT_EQ(points.count(bId), 0u);

    // Without the map every graph has lists of its own.
    const auto g4 = buildRenderGraph(p, pool, slots, nullptr, nullptr);
    ASSERT_NE(g4->tracks[0].volumePoints, nullptr);
    EXPECT_NE(g4->tracks[0].volumePoints, g3->tracks[0].volumePoints);
    EXPECT_EQ(*g4->tracks[0].volumePoints, *g3->tracks[0].volumePoints);
}

TEST(RenderGraphBuild, AutoCrossfadesOnPartialOverlapOnly) {
    struct Case {
        int64_t bStart, bLength;
        int64_t expectOut, expectIn;
    };
    // The first clip covers frames 0 to 1000. A second from 800 to 1800 overlaps its end by 1000 -
    // 800 = 200 frames, and both get a crossfade of that length. One lying inside it (100 to 300),
    // one covering the same range, and one starting just where it ends (1000) get none.
    const Case cases[] = {{800, 1000, 200, 200}, {100, 200, 0, 0}, {0, 1000, 0, 0}, {1000, 500, 0, 0}};
    for (const Case& c : cases) {
        std::vector<GraphClip> clips(2);
        clips[0].start = 0;
        clips[0].length = 1000;
        clips[1].start = c.bStart;
        clips[1].length = c.bLength;
        applyAutoCrossfades(clips);
        EXPECT_EQ(clips[0].crossfadeOut, c.expectOut) << c.bStart;
        EXPECT_EQ(clips[1].crossfadeIn, c.expectIn) << c.bStart;
    }
}

TEST(RenderGraphBuild, FadeClampsAndSkippedClips) {
    Project p;
    MediaPool pool;
    auto m = addMedia(pool, "m", {constant(1000, 0.1f)});
    auto undecoded = addMedia(pool, "u", {});
    // The media entry stays in the pool but has no audio buffer, as when a file is not decoded
    // yet.
    undecoded->buffer.reset();
    Track* t = p.addTrack("t", TrackRole::Other);
    const std::string a = p.addMediaClip(t->id, *m, 0);
    Clip* ca = p.findClip(a);
    ca->fadeIn = 900;
    ca->fadeOut = 900;
    const std::string b = p.addMediaClip(t->id, *m, 2000);
    p.findClip(b)->fadeIn = -5;
    p.findClip(b)->fadeOut = -5;
    const std::string c = p.addMediaClip(t->id, *m, 4000);
    p.findClip(c)->muted = true;
    // The clip is copied by value before the push, so it does not refer into the list that is
    // about to grow.
    Clip extra = *p.findClip(b);
    extra.id = "undecoded";
    extra.mediaId = "u";
    extra.start = 6000;
    p.findTrack(t->id)->clips.push_back(extra);
    auto g = test::build(p, pool);
    // Four clips went in, but the muted one and the one without a buffer are left out. Indices in
    // the graph's clip list can thus differ from those in the project's.
    ASSERT_EQ(g->tracks[0].clips.size(), 2u);
    EXPECT_EQ(g->tracks[0].clips[0].fadeIn, 900);
    // The two fades may not overlap. In a clip of 1000 frames the fade-in keeps its 900 and the
    // fade-out is cut to the 100 that remain.
    EXPECT_EQ(g->tracks[0].clips[0].fadeOut, 100);
    EXPECT_EQ(g->tracks[0].clips[1].fadeIn, 0);
    EXPECT_EQ(g->tracks[0].clips[1].fadeOut, 0);
}

TEST(RenderGraphBuild, LatenciesAndTails) {
    Project p;
    MediaPool pool;
    Track* t = p.addTrack("t", TrackRole::Other);
    addBuiltinEffect(t->inserts, FxKind::TpLimiter);
    p.findTrack(t->id)->inserts[0].enabled = false;  // latency counts when disabled too
    const std::string bus = p.addBus("Bus");
    addBuiltinEffect(p.findBus(bus)->inserts, FxKind::TpLimiter);
    ASSERT_TRUE(p.setTrackOutput(t->id, bus));
    addBuiltinEffect(p.masterInserts, FxKind::TpLimiter);
    auto g = test::build(p, pool);
    const int tp = fxLatencySamples(int(FxKind::TpLimiter), 48000);
    // With a latency of zero the equalities below would hold whatever the builder added up.
    ASSERT_GT(tp, 0);
    EXPECT_EQ(g->tracks[0].chainLatency, tp);
    // One limiter each on the track, its bus and the master makes three latencies. The track's own
    // is counted although it is disabled, so switching an insert on or off does not shift the
    // track in time.
    EXPECT_EQ(g->tracks[0].pathLatency, 3 * tp);
    EXPECT_EQ(g->preRollFrames, 2 * tp);

    // Only enabled inserts ring out: a delay (enabled) and a reverb (disabled).
    Project q;
    Track* u = q.addTrack("u", TrackRole::Other);
    const std::string d = addBuiltinEffect(u->inserts, FxKind::Delay);
    addBuiltinEffect(u->inserts, FxKind::Reverb);
    q.findTrack(u->id)->inserts[1].enabled = false;
    auto h = test::build(q, pool);
    const double delayTail = fxTailSeconds(int(FxKind::Delay), h->tracks[0].inserts[0].params, q.bpm);
    // The seconds become frames by truncation, so the expected value has to be worked out the same
    // way to match exactly.
    EXPECT_EQ(h->tailFrames, int64_t(48000.0 * delayTail));

    // Tails add up across track, bus and master chains but stop at 60 s.
    Project r;
    Track* v = r.addTrack("v", TrackRole::Other);
    const std::string rb = r.addBus("B");
    for (int i = 0; i < 8; ++i) {
        addBuiltinEffect(r.findTrack(v->id)->inserts, FxKind::Reverb);
        addBuiltinEffect(r.findBus(rb)->inserts, FxKind::Reverb);
        addBuiltinEffect(r.masterInserts, FxKind::Reverb);
    }
    const FxDesc& rd = fxDesc(int(FxKind::Reverb));
    // The chains are looked up again after the last effect was added, and every parameter is set
    // to its maximum to drive the tails up.
    for (auto* chain : {&r.findTrack(v->id)->inserts, &r.findBus(rb)->inserts, &r.masterInserts})
        for (Effect& e : *chain)
            for (int k = 0; k < rd.paramCount; ++k) e.params[size_t(k)] = rd.params[k].maxValue;
    auto big = test::build(r, pool);
    const double one = fxTailSeconds(int(FxKind::Reverb), big->masterInserts[0].params, r.bpm);
    // Eight reverbs in each of three chains make 24. If their tails together came to 60 s or less,
    // the expected 60 * 48000 = 2880000 frames would not show the limit at work.
    ASSERT_GT(24.0 * one, 60.0);
    EXPECT_EQ(big->tailFrames, int64_t(60) * 48000);
}

TEST(RenderGraphBuild, InstrumentTrackNotesAndSampler) {
    Project p;
    MediaPool pool;
    auto sample = addMedia(pool, "s", {constant(480, 0.5f), constant(480, 0.25f)});
    Track* t = p.addInstrumentTrack("Sampler", InstrumentKind::Sampler);
    t->instrument.sample = "s";
    const std::string clip = p.addMidiClip(t->id, 1000, 48000, "notas");
    Clip* c = p.findClip(clip);
    c->gainDb = -6.0f;
    c->addNote(ClipNote{200, 1000, 64, 127});
    // This note is added last but starts first, and its pitch of 200 is above the MIDI range. It
    // should come out at the front of the graph's list with pitch 127.
    c->addNote(ClipNote{0, 500, 200, 64});
    auto g = test::build(p, pool);
    ASSERT_EQ(g->tracks.size(), 1u);
    const GraphTrack& gt = g->tracks[0];
    ASSERT_NE(gt.instrument, nullptr);
    EXPECT_FALSE(gt.monoSource);
    EXPECT_EQ(gt.sample.channels, 2);
    EXPECT_EQ(gt.sample.frames, 480);
    ASSERT_EQ(gt.notes.size(), 2u);
    // Note times in the graph are on the timeline: the clip's start of 1000 is added to the note's
    // own. The other note begins at 1000 + 200 = 1200 and, being 1000 frames long, ends at 2200.
    EXPECT_EQ(gt.notes[0].start, 1000);
    EXPECT_EQ(gt.notes[0].pitch, 127);
    // Velocity is scaled to 0..1 and the clip's gain is folded into it: 64 / 127 is about 0.504,
    // and -6 dB is a factor of about 0.501, giving roughly 0.253.
    EXPECT_NEAR(gt.notes[0].velocity, 64.0f / 127.0f * std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    EXPECT_EQ(gt.notes[1].start, 1200);
    EXPECT_EQ(gt.notes[1].end, 2200);
    EXPECT_NEAR(gt.notes[1].velocity, std::pow(10.0f, -6.0f / 20.0f), 1e-6);
    EXPECT_EQ(g->instruments.size(), 1u);
    EXPECT_EQ(g->buffers.size(), 1u);
}

}  // namespace
}  // namespace tavro
