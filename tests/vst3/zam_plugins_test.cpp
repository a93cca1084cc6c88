// The zam-plugins bundles of Debian's system VST3 folder, hosted for real: every bundle
// loads and tears down at two rates, and effects rendered offline through the render
// graph (compression, equalising, latency alignment and bypass, reverb ring-out), the
// project-file round trip of a plug-in's state, and an audio path free of allocations.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "../engine/render_test_util.h"
#include "engine/instance_maps.h"
#include "engine/render_graph.h"
#include "engine/renderer.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "support/alloc_guard.h"
#include "support/test_support.h"
#include "support/zam.h"
#include "vst3/param_changes.h"
#include "vst3/plugin.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_state.h"
#include "vst3_test_util.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::holdZamLibrariesOpen;
using test::zamBundle;

// Hosts the installed zam-plugins and judges them by rendered audio, reported values and saved
// bytes. Most tests put an effect on a Song track and build a render graph with an instance map;
// the effect's id then finds the live PluginFx in that map, so a test can change parameters
// between renders. Rebuilding with the same map reuses the instance, which the bypass, alignment
// and undo tests rely on. Other tests drive Plugin or PluginFx directly, without a graph. Levels
// are compared through rms and db, usually over a later part of the signal where the effect has
// settled.
class Zam : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the lines below
        // it and the tests can count on the bundles being there.
        if (!test::haveZam()) GTEST_SKIP() << "zam-plugins is not installed";
        holdZamLibrariesOpen();
        installPluginFxHooks();
    }
};

// Name and vendor of the first effect class, read from the factory directly.
struct FactoryView {
    std::string name, vendor;
};
// Goes through dlopen and the SDK interfaces without vst3::Plugin, so the expected name and vendor
// do not come from the loader under test. Failure to open the library gives two empty strings.
FactoryView readFactory(const std::string& bundle) {
    const fs::path b(bundle);
    // The library carries the bundle's stem: ZamComp.vst3 holds Contents/x86_64-linux/ZamComp.so.
    const std::string lib = (b / "Contents/x86_64-linux" / (b.stem().string() + ".so")).string();
    FactoryView v;
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return v;
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(h, "ModuleEntry"));
    auto exitFn = reinterpret_cast<bool (*)()>(dlsym(h, "ModuleExit"));
    auto get = reinterpret_cast<Steinberg::IPluginFactory* (*)()>(dlsym(h, "GetPluginFactory"));
    // The VST3 module rules want ModuleEntry, given the library handle, before the factory is
    // requested, and ModuleExit before the library is closed.
    if (entry) entry(h);
    if (Steinberg::IPluginFactory* f = get ? get() : nullptr) {
        Steinberg::IPluginFactory2* f2 = nullptr;
        // f2 stays null when the factory has no second interface. The loop then finds no name, and
        // the vendor comes from the factory information below.
        f->queryInterface(Steinberg::IPluginFactory2::iid, reinterpret_cast<void**>(&f2));
        for (int i = 0; i < f->countClasses(); ++i) {
            Steinberg::PClassInfo2 ci{};
            if (f2 && f2->getClassInfo2(i, &ci) == Steinberg::kResultOk &&
                std::string(ci.category) == "Audio Module Class") {
                v.name = ci.name;
                v.vendor = ci.vendor;
                break;
            }
        }
        // A class may leave its vendor empty; the vendor of the factory as a whole then stands in
        // for it.
        if (v.vendor.empty()) {
            Steinberg::PFactoryInfo fi{};
            if (f->getFactoryInfo(&fi) == Steinberg::kResultOk) v.vendor = fi.vendor;
        }
        // Both references are given back before ModuleExit and dlclose, because the code behind
        // release lives in the library. The strings in v are copies and outlive it.
        if (f2) f2->release();
        f->release();
    }
    if (exitFn) exitFn();
    dlclose(h);
    return v;
}

// Matches the title exactly. A missing title marks the test as failed but does not stop it: the
// caller goes on with id 0.
uint32_t paramId(const vst3::Plugin& p, const std::string& title) {
    for (const auto& q : p.params())
        if (q.title == title) return q.id;
    ADD_FAILURE() << "no parameter " << title;
    return 0;
}

// Root mean square over the frames from `from` up to but not including `to`. The range must not be
// empty, since its length is the divisor, and must lie inside x. Whole periods of a sine of
// amplitude 0.1 give about 0.0707.
double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

// For amplitude ratios: half the level is about -6 dB. The ratio must be above 0.
double db(double ratio) { return 20.0 * std::log10(ratio); }

// A project with one track per source, each a clip of the given channels from frame 0.
struct Song {
    Project project;
    MediaPool pool;
    // The name doubles as media id and as part of the clip id, so names must differ within a song.
    // The clip takes its length from the first channel, so there must be at least one. The pointer
    // returned is good until the next track is added.
    Track* addTrack(const std::string& name, std::vector<std::vector<float>> channels) {
        test::addMedia(pool, name, channels, uint32_t(project.sampleRate));
        Track* t = project.addTrack(name, TrackRole::Other);
        Clip c;
        c.id = "clip-" + name;
        c.mediaId = name;
        c.length = int64_t(channels[0].size());
        t->clips.push_back(c);
        return t;
    }
};

// No state is set, so the plug-in starts from its own defaults.
PluginRef zamRef(const std::string& name) {
    PluginRef r;
    r.path = zamBundle(name);
    r.name = name;
    return r;
}

TEST_F(Zam, EveryBundleLoadsAndTearsDownAtBothRates) {
    std::vector<std::string> bundles;
    // The prefix "Za" rather than "Zam" also takes in ZaMaximX2.
    for (const auto& e : fs::directory_iterator("/usr/lib/vst3"))
        if (e.path().filename().string().rfind("Za", 0) == 0) bundles.push_back(e.path().string());
    // Stops here when the set differs, so an empty list cannot pass by skipping the loop.
    ASSERT_EQ(bundles.size(), 17u);
    const std::set<std::string> sideChained = {"ZamComp", "ZamCompX2", "ZamGate", "ZamGateX2",
                                               "ZamDynamicEQ"};
    for (const std::string& b : bundles) {
        const std::string stem = fs::path(b).stem().string();
        const FactoryView f = readFactory(b);
        for (int rate : {44100, 48000}) {
            SCOPED_TRACE(b + " @ " + std::to_string(rate));
            std::string error;
            auto p = vst3::Plugin::load(b, "", rate, 2048, error);
            ASSERT_NE(p, nullptr) << error;
            EXPECT_EQ(p->info().name, f.name);
            EXPECT_EQ(p->info().vendor, f.vendor);
            EXPECT_TRUE(p->separateController());
            // The expected channel count comes from the sub categories: with "Stereo" among them 2
            // in and 2 out, otherwise 1 and 1.
            const bool stereo = p->info().subCategories.find("Stereo") != std::string::npos;
            EXPECT_EQ(p->outputChannels(), stereo ? 2 : 1);
            EXPECT_EQ(p->inputChannels(), stereo ? 2 : 1);
            // The side-chain is a second input bus that is given buffers but never activated.
            EXPECT_EQ(p->inputBusCount(), sideChained.count(stem) ? 2 : 1);
            // Twice the 2048 frames given to load, so one call covers more than that block size.
            std::vector<float> l(4096, 0.1f), r(4096, -0.1f);
            p->process(l.data(), r.data(), 4096, 120.0);
            for (float v : l) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST_F(Zam, ZamCompMakesALoudSineQuieterOnceThresholdAndRatioAreSet) {
    Song s;
    const int n = 48000;
    Track* t = s.addTrack("voz", {test::sine(n, 220.0, 48000.0, 0.9f), test::sine(n, 220.0, 48000.0, 0.9f)});
    const std::string id = addPluginEffect(t->inserts, zamRef("ZamComp"));
    FxInstanceMap map;
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g;
    g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
    PluginFx* fx = asPluginFx(findFxInstance(map, id));
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(fx->plugin, nullptr) << fx->loadError;
    const auto before = test::renderOffline(*g, 0, n);
    // Parameter values are normalised from 0 to 1, so 1.0 is the top of the ratio's range. The
    // change goes to the live instance, and the same graph renders again without a rebuild.
    fx->plugin->setParam(paramId(*fx->plugin, "Threshold"), 0.5);
    fx->plugin->setParam(paramId(*fx->plugin, "Ratio"), 1.0);
    EXPECT_NE(fx->plugin->paramText(paramId(*fx->plugin, "Threshold"), 0.5), "0.000000 dB");
    const auto after = test::renderOffline(*g, 0, n);
    // The second half alone is measured, after the compressor has had half a second to settle.
    // Below -6 dB means less than about half the level of the first render.
    const double drop = db(rms(after.left, n / 2, n) / rms(before.left, n / 2, n));
    std::printf("ZamComp: %.1f dB after threshold %s, ratio %s\n", drop,
                fx->plugin->paramText(paramId(*fx->plugin, "Threshold"), 0.5).c_str(),
                fx->plugin->paramText(paramId(*fx->plugin, "Ratio"), 1.0).c_str());
    EXPECT_LT(drop, -6.0);
}

TEST_F(Zam, ZamCompAsAMonoPluginGetsTheMeanAndWritesBothSides) {
    const int n = 9600;
    std::vector<float> sine = test::sine(n, 330.0, 48000.0, 0.5f), minus(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) minus[size_t(i)] = -sine[size_t(i)];
    struct Case {
        const char* what;
        std::vector<float> right;
        bool silent;
    };
    // A mono plug-in is fed (L + R) / 2. With R = L that is the sine itself; with R = -L it is 0
    // in each frame, so a host passing just the left channel would fail the silent case.
    for (const Case& c : {Case{"R = L", sine, false}, Case{"R = -L", minus, true}}) {
        SCOPED_TRACE(c.what);
        Song s;
        Track* t = s.addTrack("x", {sine, c.right});
        addPluginEffect(t->inserts, zamRef("ZamComp"));
        // The graph is a temporary that lives to the end of the statement, long enough for the
        // render.
        const auto out = test::renderOffline(*test::build(s.project, s.pool), 0, n);
        EXPECT_EQ(out.left, out.right);  // one output channel written to both sides
        if (c.silent) {
            EXPECT_LT(rms(out.left, 0, size_t(n)), 1e-6);  // (L + R) / 2 = 0
        } else {
            // A sine of amplitude 0.5 has an rms near 0.35, so 0.1 leaves room for the
            // compressor's default settings while still proving that signal passes.
            EXPECT_GT(rms(out.left, size_t(n) / 2, size_t(n)), 0.1);
        }
    }
}

TEST_F(Zam, ZamEQ2ChangesASineAsItsBandSays) {
    for (double setting : {0.8857, 0.5429}) {  // about +12 dB and -12 dB on band 1 (500 Hz)
        Song s;
        const int n = 48000;
        Track* t =
            s.addTrack("x", {test::sine(n, 500.0, 48000.0, 0.1f), test::sine(n, 500.0, 48000.0, 0.1f)});
        const std::string id = addPluginEffect(t->inserts, zamRef("ZamEQ2"));
        FxInstanceMap map;
        MeterSlotMap slots;
        std::unique_ptr<RenderGraph> g;
        g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
        PluginFx* fx = asPluginFx(findFxInstance(map, id));
        ASSERT_NE(fx->plugin, nullptr) << fx->loadError;
        const uint32_t band = paramId(*fx->plugin, "Boost/Cut 1");
        fx->plugin->setParam(band, setting);
        // stod reads the leading number and stops at the unit, so the plug-in's own display gives
        // the gain to expect.
        const double says = std::stod(fx->plugin->paramText(band, fx->plugin->getParam(band)));
        SCOPED_TRACE(says);
        const auto out = test::renderOffline(*g, 0, n);
        // The reference is the rms of the input sine, 0.1 / sqrt(2). At +12 dB the amplitude is
        // about 0.4, still well under full scale.
        const double gain = db(rms(out.left, n / 2, n) / (0.1 / std::sqrt(2.0)));
        EXPECT_NEAR(gain, says, 1.0);
        // Without this, a setting that had no effect would pass: a display of 0 dB agrees with an
        // unchanged sine.
        EXPECT_GT(std::fabs(says), 10.0);
    }
}

// Compares magnitudes, so a negative peak counts too. Returns -1 when nothing exceeds the level.
int firstAbove(const std::vector<float>& x, float level) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > level) return int(i);
    return -1;
}

TEST_F(Zam, ZaMaximX2StaysAlignedWithADryTrackAlsoWhileBypassed) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "bypassed");
        Song s;
        const int n = 24000;
        const auto imp = test::impulse(n, 1000, 0.5f);
        s.addTrack("wet", {imp, imp});
        s.addTrack("dry", {imp, imp});
        Track* wet = &s.project.tracks[0];  // (adding a track may move the others)
        Track* dry = &s.project.tracks[1];
        const std::string id = addPluginEffect(wet->inserts, zamRef("ZaMaximX2"));
        wet->inserts[0].enabled = enabled;
        FxInstanceMap map;
        MeterSlotMap slots;
        std::unique_ptr<RenderGraph> g;
        g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
        PluginFx* fx = asPluginFx(findFxInstance(map, id));
        ASSERT_NE(fx->plugin, nullptr) << fx->loadError;
        // 480 samples are 10 ms at 48000 Hz. The dry track has to be delayed by as much for the
        // two to line up.
        EXPECT_EQ(fx->latencySamples(), 480);
        EXPECT_EQ(fx->dryRingLength(), 6624u);
        // Muting one track at a time gives each its own render, so the arrival of the impulse can
        // be compared without the tracks adding up.
        dry->mute = true;
        // Muting changes the project, and the graph has to be built again to follow it. The same
        // map goes in, so the plug-in is not loaded anew.
        g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
        const auto a = test::renderOffline(*g, 0, n);
        dry->mute = false;
        wet->mute = true;
        g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
        const auto b = test::renderOffline(*g, 0, n);
        // Two silent renders would both give -1 and compare equal, so the dry one must contain the
        // impulse first.
        ASSERT_GE(firstAbove(b.left, 0.01f), 0);
        EXPECT_EQ(firstAbove(a.left, 0.01f), firstAbove(b.left, 0.01f));  // the same master frame
        // While bypassed the wet track must be the delayed dry signal sample for sample, not just
        // start at the same frame.
        if (!enabled) {
            for (int i = 0; i < n; ++i) ASSERT_NEAR(a.left[size_t(i)], b.left[size_t(i)], 1e-6) << i;
        }
    }
}

TEST_F(Zam, ZaMaximX2BypassCrossfadeHasNoComb) {
    // 50 Hz: half a period is exactly the 480-sample latency, so mixing an undelayed dry
    // signal into the crossfade would cancel it.
    Song s;
    const int n = 48000 * 2;
    const auto x = test::sine(n, 50.0, 48000.0, 0.25f);
    Track* t = s.addTrack("x", {x, x});
    const std::string id = addPluginEffect(t->inserts, zamRef("ZaMaximX2"));
    FxInstanceMap map;
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g;
    g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
    // One context renders both halves, so what it carries from one call to the next survives the
    // change of graph in the middle. Two separate offline renders would not exercise that
    // transition.
    RenderContext ctx;
    ctx.setSampleRate(48000);
    ctx.reset();
    std::vector<float> out(static_cast<size_t>(n)), outR(static_cast<size_t>(n));
    const int half = n / 2;
    ctx.render(*g, 0, half, out.data(), outR.data(), nullptr, true);
    t->inserts[0].enabled = false;
    auto g2 = std::unique_ptr<RenderGraph>();
    // Built with the same map, so the second graph switches off the instance that has been
    // playing, with its delay already filled. The first graph stays alive meanwhile.
    g2 = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
    ctx.render(*g2, half, n - half, out.data() + half, outR.data() + half, nullptr, true);
    // The last 9600 frames before the switch are ten whole periods of 960 frames.
    const double steady = rms(out, size_t(half) - 9600, size_t(half));
    ASSERT_GT(steady, 0.1);
    // Each window is one full period, so its rms does not depend on where in the wave it starts.
    // Steps of 240 frames over the first 4800 after the switch overlap the windows, so a short dip
    // cannot fall between them. An equal mix of signals 480 frames apart would bring the ratio
    // close to 0.
    for (size_t w = size_t(half); w + 960 <= size_t(half) + 4800; w += 240)
        EXPECT_GT(rms(out, w, w + 960) / steady, 0.9) << "window at " << w;
}

TEST_F(Zam, ZamVerbRingsOnAndTheGraphTailFollowsReportedTails) {
    Song s;
    const int n = 48000;
    const auto imp = test::impulse(n, 100, 0.8f);
    Track* t = s.addTrack("x", {imp, imp});
    const std::string id = addPluginEffect(t->inserts, zamRef("ZamVerb"));
    FxInstanceMap map;
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g;
    g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
    PluginFx* fx = asPluginFx(findFxInstance(map, id));
    ASSERT_NE(fx->plugin, nullptr) << fx->loadError;
    const auto out = test::renderOffline(*g, 0, n);
    // The input is silent here, so what is measured comes from the reverb.
    EXPECT_GT(rms(out.left, 4800, 14400), 1e-4);  // 0.1 to 0.3 s after the impulse
    // A negative tail stands for an endless one and is counted as 30 s, which is 1440000 frames at
    // 48000 Hz.
    EXPECT_EQ(g->tailFrames, fx->plugin->tailSamples() < 0 ? 30 * 48000 : fx->plugin->tailSamples());

    // The fixtures report 0.5 s and an infinite tail (counted as 30 s).
    struct Case {
        const char* fixture;
        int64_t frames;
    };
    // 0.5 s at 48000 Hz is 24000 frames. TavroPass reports no tail, so its graph must add none.
    for (const Case& c :
         {Case{"TavroLatency", 24000}, Case{"TavroEndless", 30 * 48000}, Case{"TavroPass", 0}}) {
        SCOPED_TRACE(c.fixture);
        Project p;
        Track* tr = p.addTrack("t", TrackRole::Other);
        PluginRef ref;
        ref.path = test::fixtureBundle(c.fixture);
        addPluginEffect(tr->inserts, ref);
        EXPECT_EQ(test::build(p, s.pool)->tailFrames, c.frames);
        // A disabled insert adds nothing to the tail, not even the endless one.
        tr->inserts[0].enabled = false;
        EXPECT_EQ(test::build(p, s.pool)->tailFrames, 0);
    }
}

// Lower-case digits, high half first, to match what python's bytes.hex() prints. The loop variable
// is unsigned because a negative char would index before the table.
std::string hexOf(const std::string& bytes) {
    static const char* k = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += k[c >> 4];
        h += k[c & 15];
    }
    return h;
}

TEST_F(Zam, StateSurvivesTheProjectFileAndAFreshInstance) {
    Song s;
    const int n = 24000;
    // Noise has energy over the whole spectrum, so the equaliser's changes show up in the level,
    // and two seeds make the channels differ.
    Track* t = s.addTrack("x", {test::noise(n, 7), test::noise(n, 9)});
    const std::string id = addPluginEffect(t->inserts, zamRef("ZamEQ2"));
    FxInstanceMap map;
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g;
    g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
    PluginFx* fx = asPluginFx(findFxInstance(map, id));
    ASSERT_NE(fx->plugin, nullptr) << fx->loadError;
    vst3::Plugin& live = *fx->plugin;
    std::string original;
    // Kept from before the changes, for the undo step at the end.
    ASSERT_TRUE(fx->captureState(original));
    const std::vector<std::pair<std::string, double>> changes = {
        {"Boost/Cut 1", 0.9}, {"Frequency 1", 0.3}, {"Master Gain", 0.4}};
    for (const auto& [title, v] : changes) live.setParam(paramId(live, title), v);
    // The capture goes straight into the project's slot, which is what the project file and the
    // later builds read.
    ASSERT_TRUE(fx->captureState(t->inserts[0].plugin.state));
    const std::string blob = t->inserts[0].plugin.state;

    // Layout: "TV3S", 2, C, K, N writable parameters; 20 + C + K + 12 N bytes.
    std::string comp, ctrl;
    std::vector<vst3::StateEntry> entries;
    ASSERT_TRUE(vst3::parseState(blob, comp, ctrl, &entries));
    // Read-only parameters are not saved, so they are left out of the expected count too.
    size_t writable = 0;
    for (const auto& q : live.params()) writable += q.readOnly ? 0 : 1;
    EXPECT_EQ(entries.size(), writable);
    EXPECT_EQ(blob.substr(0, 4), "TV3S");
    EXPECT_EQ(blob[4], 2);
    EXPECT_EQ(blob.size(), 20 + comp.size() + ctrl.size() + 12 * entries.size());

    // Saved and read back; python's base64 module decodes the file's text independently.
    const fs::path dir = test::makeTempDir("vst3state");
    const fs::path file = dir / "cancion.tavro";
    std::ofstream(file) << projectToJson(s.project, s.pool, dir);
    std::string decoded;
    const std::string script =
        "import json,sys,base64\n"
        "d=json.load(open(sys.argv[1]))\n"
        "def walk(o):\n"
        "  if isinstance(o,dict):\n"
        "    if o.get('format')=='vst3': print(base64.b64decode(o['state']).hex())\n"
        "    for v in o.values(): walk(v)\n"
        "  elif isinstance(o,list):\n"
        "    for v in o: walk(v)\n"
        "walk(d)\n";
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c", script, file.string()}, &decoded), 0) << decoded;
    // The script prints one line for each vst3 state it meets anywhere in the file. Comparing with
    // exactly one line therefore also fails when the state is missing or stored twice.
    EXPECT_EQ(decoded, hexOf(blob) + "\n");
    Project reloaded;
    std::vector<MediaRef> media;
    std::string error;
    ASSERT_TRUE(loadProjectFile(file, reloaded, media, error)) << error;
    const Effect& slot = reloaded.tracks[0].inserts[0];
    EXPECT_EQ(slot.plugin.state, blob);

    // Made straight from the reloaded slot, without a graph or map, so its parameter values can
    // only come from the saved state.
    PluginFx fresh(slot.plugin, 48000);
    ASSERT_NE(fresh.plugin, nullptr) << fresh.loadError;
    EXPECT_TRUE(fresh.loadError.empty());
    for (const auto& q : live.params()) {
        if (!q.readOnly) {
            EXPECT_DOUBLE_EQ(fresh.plugin->getParam(q.id), live.getParam(q.id)) << q.title;
        }
    }

    // Two offline renders, each with fresh instances: the original slot and the reloaded one.
    Project copy = s.project;
    // The copy differs from the song in this one slot, so a difference between the two renders
    // must come from the saved plug-in.
    copy.tracks[0].inserts[0] = slot;
    const auto a = test::renderOffline(*test::build(s.project, s.pool), 0, n);
    const auto b = test::renderOffline(*test::build(copy, s.pool), 0, n);
    double maxDiff = 0;
    for (int i = 0; i < n; ++i)
        maxDiff = std::max(maxDiff, double(std::fabs(a.left[size_t(i)] - b.left[size_t(i)])));
    EXPECT_LE(maxDiff, 1e-6);
    // A control render with the state cleared, so the plug-in keeps its defaults. If it sounded
    // the same as the others, the match above would prove nothing about the state.
    const auto untouched = test::renderOffline(*test::build(
                                                   [&] {
                                                       Project q = s.project;
                                                       q.tracks[0].inserts[0].plugin.state.clear();
                                                       return q;
                                                   }(),
                                                   s.pool),
                                               0, n);
    EXPECT_GT(std::fabs(rms(untouched.left, 0, size_t(n)) - rms(a.left, 0, size_t(n))), 1e-4);

    // Undo: the rebuild hands the reused instance the older blob and the plug-in follows.
    t->inserts[0].plugin.state = original;
    g = buildRenderGraph(s.project, s.pool, slots, &map, nullptr);
    // The same pointer shows that the instance was reused, not loaded again. It also keeps `live`
    // valid for the lines below.
    ASSERT_EQ(asPluginFx(findFxInstance(map, id)), fx);
    for (const auto& [title, v] : changes) EXPECT_NE(live.getParam(paramId(live, title)), v) << title;
    std::string now;
    ASSERT_TRUE(fx->captureState(now));
    // Byte for byte equal, so both the component's part and the parameter list went back.
    EXPECT_EQ(now, original);
}

// Allocations the plug-in itself makes in direct process calls of `frames` frames, with
// buffers of our own for every bus (the same layout the host set up) and, before call k,
// a change of parameter `id` to value(k).
int64_t directProcessAllocations(vst3::Plugin& p, int frames, int calls, uint32_t id, double (*value)(int)) {
    using namespace Steinberg;
    Vst::IAudioProcessor* proc = nullptr;
    p.component()->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&proc));
    // -1 marks a plug-in without the processor interface. The caller expects the hosted count to
    // be at most this result, so its check then fails.
    if (!proc) return -1;
    std::vector<std::vector<float>> storage;
    std::vector<std::vector<float*>> pointers;
    // Asks the processor for the arrangement of each bus and gives it that many channels of 0.1.
    // The bus structures hold raw pointers into `storage` and `pointers`, so both must outlive the
    // process calls.
    auto makeBuses = [&](Vst::BusDirection dir, int count) {
        std::vector<Vst::AudioBusBuffers> buses(static_cast<size_t>(count));
        for (int b = 0; b < count; ++b) {
            Vst::SpeakerArrangement arr = 0;
            proc->getBusArrangement(dir, b, arr);
            const int ch = Vst::SpeakerArr::getChannelCount(arr);
            pointers.emplace_back();
            for (int c = 0; c < ch; ++c) {
                storage.emplace_back(size_t(frames), 0.1f);
                pointers.back().push_back(storage.back().data());
            }
            buses[size_t(b)].numChannels = ch;
            buses[size_t(b)].channelBuffers32 = pointers.back().data();
        }
        return buses;
    };
    // Room for 64 channels in 16 buses, reserved before the buses are made.
    storage.reserve(64);
    pointers.reserve(16);
    auto ins = makeBuses(Vst::kInput, p.inputBusCount());
    auto outs = makeBuses(Vst::kOutput, p.outputBusCount());
    Vst::ProcessContext ctx{};
    ctx.sampleRate = 48000;
    ctx.tempo = 120;
    // The flag tells the plug-in that the tempo field is filled in; the other optional fields are
    // not announced.
    ctx.state = Vst::ProcessContext::kTempoValid;
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = frames;
    data.numInputs = int32(ins.size());
    data.numOutputs = int32(outs.size());
    data.inputs = ins.data();
    data.outputs = outs.data();
    data.processContext = &ctx;
    // Made once and cleared before each call, so that each call sees one change.
    auto changes = std::make_unique<vst3::ParamChanges>();
    data.inputParameterChanges = changes.get();
    int64_t counted = 0;
    for (int i = 0; i < calls; ++i) {
        changes->clear();
        int32 index = 0;
        // Offset 0 puts the change at the first frame of the block. The index passed back for the
        // queue is not needed afterwards, so addPoint may overwrite it.
        changes->addParameterData(id, index)->addPoint(0, value(i), index);
        // Counting starts after the change has been written, so just the plug-in's own call is
        // measured.
        test::AllocCounter c;
        proc->process(data);
        counted += c.count();
    }
    // Gives back the reference that queryInterface added.
    proc->release();
    return counted;
}

TEST_F(Zam, AudioPathAllocatesNothingOfItsOwnAroundThePlugins) {
    for (const char* name : {"ZamComp", "ZaMaximX2", "ZamEQ2", "ZamVerb", "ZamCompX2", "ZamDelay"}) {
        SCOPED_TRACE(name);
        PluginFx fx(zamRef(name), 48000);
        ASSERT_NE(fx.plugin, nullptr) << fx.loadError;
        const ParamValues none{};
        std::vector<float> l(2048, 0.1f), r(2048, 0.1f), dl(2048), dr(2048);
        fx.process(l.data(), r.data(), 2048, none, 120.0);  // first call outside the count
        const uint32_t some = fx.plugin->params().back().id;
        // Runs from 0.05 in round 0 to 0.95 in round 9, so each round stays within 0 to 1 and
        // brings a new value. It captures nothing, which lets it convert to the function pointer
        // the direct calls take.
        auto value = [](int round) { return 0.05 + 0.1 * round; };
        int64_t hosted = 0;
        for (int round = 0; round < 10; ++round) {
            fx.plugin->setParam(some, value(round));
            // process writes its result into these buffers, so the input is restored each round.
            std::fill(l.begin(), l.end(), 0.1f);
            std::fill(r.begin(), r.end(), 0.1f);
            // Created after the parameter change and the refill, so the count covers process and
            // the reading of the delayed dry signal.
            test::AllocCounter c;
            fx.process(l.data(), r.data(), 2048, none, 120.0);
            fx.readDelayedDry(dl.data(), dr.data(), 2048);
            hosted += c.count();
        }
        // Whatever is counted is what the plug-in's own process calls allocate when given
        // the same changes (ZamVerb loads a new room when its room parameter changes).
        const int64_t own = directProcessAllocations(*fx.plugin, 2048, 10, some, value);
        std::printf("%s: %lld allocations in 10 hosted calls, %lld in 10 direct calls\n", name,
                    (long long)hosted, (long long)own);
        // At most the plug-in's own count, not 0: a plug-in may allocate when a parameter changes,
        // but the host around it must not add to that.
        EXPECT_LE(hosted, own);
    }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A threshold changed while nothing plays: the component's part of the saved state and the
// saved parameter list say the same.
TEST_F(Zam, AChangeWhileStoppedIsInTheComponentStateOfTheCapture) {
    std::string error;
    auto p = vst3::Plugin::load(zamBundle("ZamComp"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    const uint32_t threshold = paramId(*p, "Threshold");
    for (double v : {0.4975, 0.3, 0.9}) {
        SCOPED_TRACE(v);
        p->setParam(threshold, v);
        std::string blob, comp, ctrl;
        std::vector<vst3::StateEntry> entries;
        ASSERT_TRUE(vst3::captureState(*p, blob));
        ASSERT_TRUE(vst3::parseState(blob, comp, ctrl, &entries));
        // NaN until the parameter is found, so a list without it fails the check below instead of
        // passing by accident.
        double listed = std::nan("");
        for (const auto& e : entries)
            if (e.paramId == threshold) listed = e.value;
        ASSERT_NEAR(listed, v, 1e-6);
        // The component saves plain units while the list holds 0 to 1, so the plug-in's own text
        // converts one to the other.
        const double plain = std::stod(p->paramText(threshold, listed));  // "-40.2 dB"
        // No block is processed between setParam and the capture. A change that had reached the
        // controller alone would leave the old threshold in the component's part and fail here.
        EXPECT_NEAR(test::zamStateValue(comp, "thr"), plain, 0.05) << comp;
    }
}

}  // namespace
}  // namespace tavro
