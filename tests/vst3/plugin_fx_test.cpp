// The plug-in insert effect on fixture bundles: chunking, tempo and parameter changes as
// the plug-in sees them, channel mapping, failing calls, the delayed dry rings, the
// render graph's hooks (reuse, state hand-over, latency change, missing bundles) and the
// absence of allocations on the audio path.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "../engine/render_test_util.h"
#include "engine/instance_maps.h"
#include "engine/render_graph.h"
#include "engine/renderer.h"
#include "model/model_ops.h"
#include "support/alloc_guard.h"
#include "vst3/host_objects.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_state.h"
#include "vst3_test_util.h"

namespace tavro {
namespace {

using test::fixtureBundle;
using test::fixtureStats;

class PluginFxTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the graph builds below can turn a plug-in slot into
    // a PluginFx whichever test runs first.
    void SetUp() override { installPluginFxHooks(); }
};

// The state stays empty, so an effect made from this reference starts on the plug-in's defaults.
PluginRef refOf(const std::string& fixture) {
    PluginRef r;
    r.path = fixtureBundle(fixture);
    r.name = fixture;
    return r;
}

// Starts at one step, not at zero, so each sample is non-zero and different from its neighbours: a
// shift, a gap or a silenced stretch shows up in a comparison. With the default scale, sample 0 is
// 0.0001 and sample 2999 is 0.3.
std::vector<float> ramp(int n, float scale = 1e-4f) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[size_t(i)] = float(i + 1) * scale;
    return x;
}

TEST_F(PluginFxTest, ChunksTempoPositionAndQueuedChangesAsThePluginSeesThem) {
    FixtureStats* s = fixtureStats("TavroPass");
    ASSERT_NE(s, nullptr);
    PluginFx fx(refOf("TavroPass"), 48000);
    ASSERT_NE(fx.plugin, nullptr) << fx.loadError;
    EXPECT_TRUE(fx.loadError.empty());
    std::vector<float> l = ramp(3000), r = ramp(3000);
    const ParamValues none{};
    // The call counter is also the index into the fixture's per-call logs, so clearing it makes
    // the next call entry 0.
    s->processCalls = 0;
    fx.process(l.data(), r.data(), 3000, none, 0.0);
    // 3000 frames exceed the 2048 the plug-in was set up for, so they go in as 2048 and then the
    // remaining 952.
    ASSERT_EQ(s->processCalls.load(), 2);
    EXPECT_EQ(s->frames[0], 2048);
    EXPECT_EQ(s->frames[1], 952);
    EXPECT_EQ(s->changedParams[0], 3);  // the values queued at load, all in the first chunk
    EXPECT_EQ(s->changedParams[1], 0);
    EXPECT_EQ(s->tempo[0], 120.0);  // tempo 0 reaches the plug-in as 120
    EXPECT_EQ(s->state[0], 0x2400u);
    EXPECT_EQ(s->position[0], 0);
    EXPECT_EQ(s->position[1], 2048);
    EXPECT_EQ(l, ramp(3000));  // gain 1 at the default
    fx.process(l.data(), r.data(), 16, none, 95.5);
    EXPECT_EQ(s->tempo[2], 95.5);
    // The position carries on across process calls: 2048 + 952 frames came before this one.
    EXPECT_EQ(s->position[2], 3000);
    fx.reset();
    // A negative tempo gets the same replacement as zero.
    fx.process(l.data(), r.data(), 16, none, -3.0);
    EXPECT_EQ(s->tempo[3], 120.0);
    EXPECT_EQ(s->position[3], 0);  // reset starts the sample position again
    EXPECT_EQ(asPluginFx(&fx), &fx);
    EXPECT_EQ(asPluginFx(nullptr), nullptr);
    // A built-in effect and a null pointer both give null, so callers can pass whatever a lookup
    // returned.
    auto builtin = createFx(int(FxKind::Compressor), 48000);
    EXPECT_EQ(asPluginFx(builtin.get()), nullptr);
}

TEST_F(PluginFxTest, ThreeHundredChangedParametersArriveAs256Then44) {
    FixtureStats* s = fixtureStats("TavroManyParams");
    ASSERT_NE(s, nullptr);
    std::string error;
    auto plugin = vst3::Plugin::load(fixtureBundle("TavroManyParams"), "", 48000, 16, error);
    ASSERT_NE(plugin, nullptr) << error;
    std::vector<float> l(16 * 40, 0.0f), r(16 * 40, 0.0f);
    // 640 frames in blocks of 16 make 40 chunks. Each takes at most 256 ids, so 8192 queued values
    // need 32 of them and the ring is empty well before the end. Without this the counts below
    // would include values from the load.
    plugin->process(l.data(), r.data(), 16 * 40, 120.0);  // drains the 8192 values queued at load
    ASSERT_EQ(plugin->ring().pending(), 0u);
    // Skips id 103, so the 300 distinct ids are 100 to 102 and 104 to 400.
    for (uint32_t i = 0; i < 300; ++i) plugin->setParam(100 + i + (i >= 3 ? 1 : 0), 0.125);
    s->processCalls = 0;
    // 48 frames are three chunks of 16: the first fills all 256 queues, the second takes the
    // remaining 44, the third finds nothing.
    plugin->process(l.data(), r.data(), 48, 120.0);
    EXPECT_EQ(s->changedParams[0], 256);
    EXPECT_EQ(s->changedParams[1], 44);
    EXPECT_EQ(s->changedParams[2], 0);
    EXPECT_EQ(s->received[0], 0.125);
}

TEST_F(PluginFxTest, ChannelMappingAndFailingCalls) {
    // The right channel is minus half of the left, so left, right and their average all differ and
    // a wrong mapping can't pass by chance. Sample 0 has 0.001 and -0.0005, with an average of
    // 0.00025.
    const std::vector<float> a = ramp(64, 1e-3f), b = ramp(64, -5e-4f);
    const ParamValues none{};
    struct Case {
        const char* fixture;
        // expected output from inputs x (left) and y (right)
        float (*left)(float x, float y);
        float (*right)(float x, float y);
    };
    // The mono cases expect the average in both channels, whether the plug-in has one input or one
    // output; without an input bus the fixture's constant 0.25 replaces the signal.
    const std::vector<Case> cases = {
        {"TavroPass", [](float x, float) { return x; }, [](float, float y) { return y; }},
        {"TavroMonoOut", [](float x, float y) { return 0.5f * (x + y); },
         [](float x, float y) { return 0.5f * (x + y); }},
        {"TavroMonoIn", [](float x, float y) { return (x + y) * 0.5f; },
         [](float x, float y) { return (x + y) * 0.5f; }},
        {"TavroNoInput", [](float, float) { return 0.25f; }, [](float, float) { return 0.25f; }},
    };
    FixtureStats* noInput = fixtureStats("TavroNoInput");  // held open: counters survive
    ASSERT_NE(noInput, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        PluginFx fx(refOf(c.fixture), 48000);
        ASSERT_NE(fx.plugin, nullptr) << fx.loadError;
        std::vector<float> l = a, r = b;
        fx.process(l.data(), r.data(), 64, none, 120.0);
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_FLOAT_EQ(l[i], c.left(a[i], b[i])) << i;
            ASSERT_FLOAT_EQ(r[i], c.right(a[i], b[i])) << i;
        }
    }
    // The last call's log entry sits at the counter minus one, so at least one call must have
    // happened before it is read.
    ASSERT_GE(noInput->processCalls.load(), 1);
    EXPECT_EQ(noInput->inputBuses[noInput->processCalls.load() - 1], 0);  // no input bus at all

    // Every second call of this fixture fails: that chunk passes exactly as it came.
    PluginFx fail(refOf("TavroFailProcess"), 48000);
    ASSERT_NE(fail.plugin, nullptr);
    fail.plugin->setParam(100, 0.25);  // gain 0.5 where a call succeeds
    FixtureStats* failStats = fixtureStats("TavroFailProcess");
    ASSERT_NE(failStats, nullptr);
    // Clearing the counter puts the two chunks below at log entries 0 and 1. The first 2048 frames
    // succeed and come out halved; the other 952 belong to the failing call.
    failStats->processCalls = 0;
    std::vector<float> l = ramp(3000), r = ramp(3000);
    fail.process(l.data(), r.data(), 3000, none, 120.0);
    const std::vector<float> in = ramp(3000);
    for (size_t i = 0; i < 3000; ++i) {
        // The failed chunk must equal its input: neither silence nor the gain of the chunk before
        // it.
        const float want = i < 2048 ? in[i] * 0.5f : in[i];
        ASSERT_FLOAT_EQ(l[i], want) << i;
        ASSERT_FLOAT_EQ(r[i], want) << i;
    }
}

TEST_F(PluginFxTest, DelayedDryRingsFollowTheLatency) {
    PluginFx fx(refOf("TavroLatency"), 48000);
    ASSERT_NE(fx.plugin, nullptr) << fx.loadError;
    EXPECT_EQ(fx.latencySamples(), 256);
    // The ring holds 6144 samples on top of the latency, here 6400 in all, so its length has to be
    // worked out again for a different latency.
    EXPECT_EQ(fx.dryRingLength(), 256u + 6144u);
    const ParamValues none{};
    std::vector<float> l = ramp(512), r = ramp(512);
    fx.process(l.data(), r.data(), 512, none, 120.0);
    std::vector<float> dl(512, -1.0f), dr(512, -1.0f);
    // Must follow process, which is what records the dry input. The first 256 samples read are
    // silence from before the start, and sample 256 is the first input sample, 0.0001.
    fx.readDelayedDry(dl.data(), dr.data(), 512);
    const std::vector<float> in = ramp(512);
    for (size_t i = 0; i < 512; ++i) {
        const float want = i < 256 ? 0.0f : in[i - 256];
        ASSERT_EQ(dl[i], want) << i;
        ASSERT_EQ(dr[i], want) << i;
        ASSERT_EQ(l[i], want) << i;  // and the plug-in's own output matches it
    }
    std::vector<float> big(5000, -1.0f), big2(5000, -1.0f);
    // One read delivers at most 4096 frames. The 904 beyond that keep the caller's -1, so a longer
    // read would have to be split.
    fx.readDelayedDry(big.data(), big2.data(), 5000);
    EXPECT_NE(big[4095], -1.0f);
    for (size_t i = 4096; i < 5000; ++i) ASSERT_EQ(big[i], -1.0f) << i;

    PluginFx zero(refOf("TavroPass"), 48000);
    // With no latency there is nothing to delay: no ring exists and a read leaves the caller's
    // buffers as they were.
    EXPECT_EQ(zero.dryRingLength(), 0u);
    std::vector<float> untouched(64, -1.0f), untouched2(64, -1.0f);
    zero.readDelayedDry(untouched.data(), untouched2.data(), 64);
    EXPECT_EQ(untouched, std::vector<float>(64, -1.0f));
}

TEST_F(PluginFxTest, ProcessAndDelayedDryAllocateNothingWithChangesInFlight) {
    PluginFx fx(refOf("TavroLatency"), 48000);
    ASSERT_NE(fx.plugin, nullptr);
    const ParamValues none{};
    std::vector<float> l(2048, 0.1f), r(2048, 0.1f), dl(2048), dr(2048);
    for (int round = 0; round < 20; ++round) {
        for (uint32_t i = 0; i < 3; ++i) fx.plugin->setParam(100 + i, 0.05 * round);
        // Counting starts after the buffers exist and the edits are queued, so it covers the audio
        // calls alone. The two lengths, 2048 and 300, exercise a full block and a partial one.
        test::AllocCounter counter;
        fx.process(l.data(), r.data(), 2048, none, 120.0);
        fx.readDelayedDry(dl.data(), dr.data(), 2048);
        fx.process(l.data(), r.data(), 300, none, 0.0);
        fx.readDelayedDry(dl.data(), dr.data(), 300);
        ASSERT_EQ(counter.count(), 0) << "round " << round;
    }
}

// The UI thread edits while a render thread processes: the values reach the plug-in
// through the ring alone. Run under ThreadSanitizer (TAVRO_TSAN) to show it is race-free.
TEST_F(PluginFxTest, EditsFromTheUiThreadWhileARenderThreadProcesses) {
    FixtureStats* s = fixtureStats("TavroPass");
    ASSERT_NE(s, nullptr);
    PluginFx fx(refOf("TavroPass"), 48000);
    ASSERT_NE(fx.plugin, nullptr);
    // The flag is the one thing the two threads share outside the plug-in itself; the render
    // thread owns its buffers.
    std::atomic<bool> stop{false};
    std::thread render([&] {
        const ParamValues none{};
        std::vector<float> l(256, 0.5f), r(256, 0.5f);
        while (!stop.load()) fx.process(l.data(), r.data(), 256, none, 120.0);
        fx.process(l.data(), r.data(), 256, none, 120.0);  // takes whatever is still queued
    });
    for (int i = 1; i <= 20000; ++i) {
        // A full ring would drop the edit; this UI thread waits for room instead.
        while (fx.plugin->ring().pending() >= vst3::ParamRing::kCapacity) std::this_thread::yield();
        // The last edit is 20000 / 20000, exactly 1.0, so the final check can compare without a
        // tolerance.
        fx.plugin->setParam(101, double(i) / 20000.0);
    }
    while (fx.plugin->ring().pending() > 0) std::this_thread::yield();
    stop = true;
    // The fixture's received values are read after the join, so the render thread can no longer be
    // writing them.
    render.join();
    EXPECT_EQ(s->received[1], 1.0);
}

TEST_F(PluginFxTest, MissingBundleFailsSoftlyAndKeepsTheSavedState) {
    // Covers a path that doesn't exist, a file that is no bundle, a module that refuses to start,
    // and a bus layout that isn't supported. In each case the effect object still exists, without
    // a plug-in inside.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/no/existe/Eco.vst3", "No se encuentra el plugin: /no/existe/Eco.vst3"},
        {"/usr/bin/ls", "El plugin no es un paquete .vst3: /usr/bin/ls"},
        {fixtureBundle("TavroEntryFalse"), "El plugin fallo al iniciarse (ModuleEntry)."},
        {fixtureBundle("TavroThreeIn"),
         "El plugin usa una configuracion de canales que TAVRO aun no admite (3 entrada, 2 salida)."},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        Project p;
        MediaPool pool;
        test::addMedia(pool, "m", {test::sine(4800, 440.0), test::sine(4800, 660.0)});
        Track* t = p.addTrack("T", TrackRole::Other);
        Clip c;
        c.id = "c";
        c.mediaId = "m";
        c.length = 4800;
        t->clips.push_back(c);
        // Rendered before the insert is added, as the reference: a slot whose plug-in could not
        // load has to give exactly these samples.
        const auto dry = test::renderOffline(*test::build(p, pool), 0, 4800);
        PluginRef ref;
        ref.path = path;
        // The explicit length of 8 is needed because the header contains zero bytes, which would
        // otherwise end the string after the fifth byte.
        ref.state = std::string("TV3S\x02\0\0\0", 8) + "estado de otro equipo";
        ASSERT_FALSE(addPluginEffect(t->inserts, ref).empty());
        FxInstanceMap map;
        MeterSlotMap slots;
        std::unique_ptr<RenderGraph> g;
        g = buildRenderGraph(p, pool, slots, &map, nullptr);
        PluginFx* fx = asPluginFx(findFxInstance(map, t->inserts[0].id));
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->plugin, nullptr);
        EXPECT_EQ(fx->loadError, message);
        // Zero latency keeps the track from being shifted by delay compensation for a plug-in that
        // isn't running.
        EXPECT_EQ(fx->latencySamples(), 0);
        // Both the effect and the project slot keep the blob byte for byte, so saving the project
        // on a machine without the plug-in doesn't lose its settings.
        EXPECT_EQ(fx->ref.state, ref.state);
        EXPECT_EQ(t->inserts[0].plugin.state, ref.state);
        const auto wet = test::renderOffline(*g, 0, 4800);
        EXPECT_EQ(wet.left, dry.left);
        EXPECT_EQ(wet.right, dry.right);
        // A failed capture returns false and leaves the output alone, so a caller passing the
        // slot's saved state doesn't wipe it.
        std::string out = "x";
        EXPECT_FALSE(fx->captureState(out));
        EXPECT_EQ(out, "x");
    }
}

TEST_F(PluginFxTest, GraphReusesTheInstanceHandsItTheStateAndRefusesAMovedLatency) {
    Project p;
    Track* t = p.addTrack("T", TrackRole::Other);
    PluginRef ref = refOf("TavroRestart");
    const std::string id = addPluginEffect(t->inserts, ref);
    FxInstanceMap map;
    MeterSlotMap slots;
    MediaPool pool;
    std::unique_ptr<RenderGraph> g;
    g = buildRenderGraph(p, pool, slots, &map, nullptr);
    PluginFx* first = asPluginFx(findFxInstance(map, id));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->plugin, nullptr) << first->loadError;
    EXPECT_EQ(first->latencySamples(), 64);
    EXPECT_EQ(g->tracks[0].chainLatency, 64);

    // The state captured into the slot goes back when the instance is reused.
    std::string before;
    // Capturing also records the blob as the instance's applied state. That is why the next build,
    // which finds the same blob in the slot, keeps the later 0.9 and doesn't go back to 0.5.
    ASSERT_TRUE(first->captureState(before));
    t->inserts[0].plugin.state = before;
    first->plugin->setParam(101, 0.9);
    g = buildRenderGraph(p, pool, slots, &map, nullptr);
    EXPECT_EQ(asPluginFx(findFxInstance(map, id)), first);
    EXPECT_EQ(first->plugin->getParam(101), 0.9);  // blob already applied: not touched
    first->plugin->setParam(101, 0.2);
    std::string after;
    // This capture makes the newer blob the applied one. Without it, the older blob put back below
    // would still count as applied and the parameter would stay at 0.2.
    ASSERT_TRUE(first->captureState(after));
    t->inserts[0].plugin.state = before;  // undo brings the older blob back
    g = buildRenderGraph(p, pool, slots, &map, nullptr);
    EXPECT_EQ(asPluginFx(findFxInstance(map, id)), first);
    EXPECT_EQ(first->plugin->getParam(101), 0.5);
    EXPECT_EQ(first->appliedState, before);
    // An empty state is ignored: it neither resets the plug-in nor clears the record of what was
    // applied.
    first->setState("");
    EXPECT_EQ(first->appliedState, before);

    // The plug-in changes its latency: the next build makes a new instance with rings
    // for the new latency, and the track's delay compensation follows.
    first->plugin->setParam(100, 1.0);
    ASSERT_TRUE(first->plugin->takeRestartRequest());
    // The new instance starts from this blob, which carries parameter 100 at 1.0. On its defaults
    // the plug-in would report 64 samples again, not 128.
    ASSERT_TRUE(first->captureState(t->inserts[0].plugin.state));
    g = buildRenderGraph(p, pool, slots, &map, nullptr);
    PluginFx* second = asPluginFx(findFxInstance(map, id));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->latencySamples(), 128);
    EXPECT_EQ(second->dryRingLength(), 128u + 6144u);
    EXPECT_EQ(g->tracks[0].chainLatency, 128);

    // Another rate or another bundle is another instance too.
    p.sampleRate = 44100;
    g = buildRenderGraph(p, pool, slots, &map, nullptr);
    EXPECT_NE(asPluginFx(findFxInstance(map, id)), second);
    EXPECT_EQ(asPluginFx(findFxInstance(map, id))->sampleRate, 44100);
}

TEST_F(PluginFxTest, RefusedSavedStateRunsOnDefaultsAndIsNotTriedAgain) {
    PluginRef ref = refOf("TavroPass");
    // The second literal has zero bytes too, so its length is given: two groups of four bytes,
    // four letters and eight zeros make 20.
    ref.state = std::string("TV3S") + std::string("\x02\0\0\0\x04\0\0\0nada\0\0\0\0\0\0\0\0", 20);
    PluginFx fx(ref, 48000);
    ASSERT_NE(fx.plugin, nullptr);
    // The error text is filled in although the plug-in is loaded, so a non-empty message doesn't
    // mean there is no plug-in.
    EXPECT_EQ(fx.loadError, "El plugin no acepto el estado guardado: se usan sus valores por defecto.");
    // The refused blob is recorded as applied, so later builds that find it in the slot don't hand
    // it over again.
    EXPECT_EQ(fx.appliedState, ref.state);
    EXPECT_EQ(fx.plugin->getParam(100), 0.5);
}

}  // namespace
}  // namespace tavro
