// The graph renderer: exact gains, fades, automation, crossfades, delay compensation,
// sends, non-finite protection, instruments and allocation-free rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "render_test_util.h"
#include "support/alloc_guard.h"

namespace tavro {
namespace {

using test::addMedia;
using test::build;
using test::constant;
using test::renderOffline;

// An insert that records its block sizes and can turn its output into NaN.
class ProbeFx : public FxProcessor {
public:
    // Room for 64 entries is reserved up front, so process() can log that many blocks without
    // growing the vector.
    ProbeFx() : FxProcessor(FxKind::Eq, 48000) { blocks.reserve(64); }
    void process(float* left, float*, int frames, const ParamValues&, const double&) override {
        blocks.push_back(frames);
        // One bad sample per block, on the left channel only; the rest of the audio passes through
        // unchanged.
        if (emitNaN) left[0] = std::nanf("");
    }
    std::vector<int> blocks;
    bool emitNaN = false;

protected:
    // These hooks stay empty because the overridden process() above does all of the probe's work.
    void resetState() override {}
    void applyParams(const float*, const double&) override {}
    void processBlock(float*, float*, int) override {}
};

// The pan law follows a quarter circle: the angle is (pan + 1) x pi/4, with cosine for left and
// sine for right. Pan 0.5 gives 67.5 degrees, so about 0.383 and 0.924. The balance law keeps the
// near side at 1 and lowers the far side linearly: 0.5 gives 0.5 and 1. The last case shows that a
// pan of -3 is treated as -1.
TEST(PanLaws, ConstantPowerAndBalance) {
    struct Case {
        float pan;
        float panL, panR, balL, balR;
    };
    const Case cases[] = {{0.0f, 0.70710677f, 0.70710677f, 1.0f, 1.0f},
                          {-1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
                          {1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
                          {0.5f, std::cos(1.5f * float(std::numbers::pi) / 4),
                           std::sin(1.5f * float(std::numbers::pi) / 4), 0.5f, 1.0f},
                          {-0.25f, std::cos(0.75f * float(std::numbers::pi) / 4),
                           std::sin(0.75f * float(std::numbers::pi) / 4), 1.0f, 0.75f},
                          {-3.0f, 1.0f, 0.0f, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        float l, r;
        panGains(c.pan, l, r);
        // An absolute tolerance is used because some expected gains are 0, where a relative
        // comparison would reject the tiny residue that a float cosine of pi/2 can leave.
        EXPECT_NEAR(l, c.panL, 1e-7) << c.pan;
        EXPECT_NEAR(r, c.panR, 1e-7) << c.pan;
        balanceGains(c.pan, l, r);
        EXPECT_FLOAT_EQ(l, c.balL) << c.pan;
        EXPECT_FLOAT_EQ(r, c.balR) << c.pan;
    }
}

// A new context has the fixed coefficient 0.004 until a rate is set. Setting 48000 computes it
// from a 5 ms time constant: 240 frames, so 1 - e^(-1/240), about 0.00416. A rate of 1000 is
// raised to the lower limit of 8000.
TEST(RenderContext, SmoothingCoefficientFollowsRate) {
    RenderContext ctx;
    EXPECT_FLOAT_EQ(ctx.coefficient(), 0.004f);
    EXPECT_EQ(ctx.sampleRate(), 48000);
    ctx.setSampleRate(1000);
    EXPECT_EQ(ctx.sampleRate(), 8000);
    ctx.setSampleRate(48000);
    EXPECT_FLOAT_EQ(ctx.coefficient(), float(1.0 - std::exp(-1.0 / 240.0)));
}

TEST(Renderer, LongRenderIsSlicedAt2048Frames) {
    RenderGraph g;
    ProbeFx probe;
    // The graph gets the address of a local probe, which therefore has to stay alive through the
    // render. There are no tracks, yet the master inserts still run on the silent mix.
    g.masterInserts.push_back(GraphInsert{&probe, true, {}});
    auto out = renderOffline(g, 0, 5000);
    // 5000 = 2048 + 2048 + 904: full slices first, then the remainder.
    EXPECT_EQ(probe.blocks, (std::vector<int>{2048, 2048, 904}));
}

// A stereo clip on a centred track passes at unity gain, so the statistics follow directly from
// the two samples. The sum of squares is 0.25 + 4 = 4.25, a plain sum and not a mean, and just the
// 2.0 sample counts as an over.
TEST(Renderer, MasterStatistics) {
    Project p;
    MediaPool pool;
    auto m = addMedia(pool, "st", {{0.5f, 2.0f}, {0.0f, 0.0f}});
    Track* t = p.addTrack("t", TrackRole::Other);
    p.addMediaClip(t->id, *m, 0);
    auto g = build(p, pool);
    MeterBank meters;
    auto out = renderOffline(*g, 0, 2, &meters);
    EXPECT_FLOAT_EQ(out.left[0], 0.5f);
    EXPECT_FLOAT_EQ(out.left[1], 2.0f);
    EXPECT_FLOAT_EQ(meters.masterPeakL.load(), 2.0f);
    EXPECT_FLOAT_EQ(meters.masterSumSqL.load(), 4.25f);
    EXPECT_FLOAT_EQ(meters.masterPeakR.load(), 0.0f);
    EXPECT_EQ(meters.masterOvers.load(), 1);
    EXPECT_EQ(meters.masterFrames.load(), 2);
    // Track meters are indexed by the slot stored in the graph track, not by the track's position.
    EXPECT_FLOAT_EQ(meters.slots[size_t(g->tracks[0].slot)].peakL.load(), 2.0f);
}

// A mono clip goes through the constant-power law: at the centre each side gets about 0.707, and
// at -1 the left gets 1 and the right 0. The exact match from frame 0 also shows that a fresh
// context starts at its target gains without a ramp.
TEST(Renderer, MonoClipPanLaw) {
    for (float pan : {0.0f, -1.0f}) {
        SCOPED_TRACE(testing::Message() << "pan " << pan);
        Project p;
        MediaPool pool;
        auto m = addMedia(pool, "dc", {constant(64, 1.0f)});
        Track* t = p.addTrack("t", TrackRole::Other);
        t->pan = pan;
        p.addMediaClip(t->id, *m, 0);
        // The temporary graph lives until the end of this full expression, which covers the
        // render; the result holds its own samples.
        auto out = renderOffline(*build(p, pool), 0, 64);
        float l, r;
        panGains(pan, l, r);
        for (int i = 0; i < 64; ++i) {
            ASSERT_FLOAT_EQ(out.left[size_t(i)], l);
            ASSERT_FLOAT_EQ(out.right[size_t(i)], r);
        }
    }
}

// Checks the product of pan, clip gain, fades and track automation at each frame. At frame 550 the
// fade-in is half way, so the level is 0.7071 x 0.5012 x 0.5, about 0.177. At frame 1000 both
// fades are done and the automation stands at -6 dB, which gives 0.7071 x 0.5012 x 0.5012, about
// 0.178.
TEST(Renderer, ClipGainFadesAndAutomationFollowTheirFormulas) {
    Project p;
    MediaPool pool;
    auto m = addMedia(pool, "dc", {constant(4000, 1.0f)});
    Track* t = p.addTrack("t", TrackRole::Other);
    const std::string id = p.addMediaClip(t->id, *m, 500);
    Clip* c = p.findClip(id);
    // The offset picks where reading starts in the media and does not move the clip: it still
    // covers timeline frames 500 to 1499.
    c->offset = 100;
    c->length = 1000;
    c->gainDb = -6.0f;
    c->fadeIn = 100;
    c->fadeOut = 200;
    // Automation points are in timeline frames, not frames of the clip. The value holds before the
    // first point and after the last, and is linear in dB between them.
    p.findTrack(t->id)->volumeAutomation = {{600, 0.0f}, {1400, -12.0f}};
    auto out = renderOffline(*build(p, pool), 0, 2000);
    const float clipGain = std::pow(10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 2000; ++i) {
        double expected = 0.0;
        if (i >= 500 && i < 1500) {
            // pp counts frames from the clip's start and q frames to its end. The first frame
            // therefore has gain 0, while the last one has q = 1 and a fade-out gain of about
            // 0.00006, not quite zero.
            const double pp = i - 500, q = 1500 - i;
            double g = clipGain;
            if (pp < 100) g *= 0.5 - 0.5 * std::cos(std::numbers::pi * pp / 100.0);
            if (q <= 200) g *= 0.5 - 0.5 * std::cos(std::numbers::pi * q / 200.0);
            double db = i <= 600 ? 0.0 : i >= 1400 ? -12.0 : -12.0 * (i - 600) / 800.0;
            expected = 0.70710677 * g * std::pow(10.0, db / 20.0);
        }
        // This tolerance leaves no room for the 5 ms gain smoothing to lag behind the curve, so
        // automation has to be exact at each frame.
        ASSERT_NEAR(out.left[size_t(i)], expected, 2e-6) << i;
    }
}

TEST(Renderer, ClipPastItsBufferIsSilent) {
    Project p;
    MediaPool pool;
    auto m = addMedia(pool, "dc", {constant(100, 1.0f), constant(100, 1.0f)});
    Track* t = p.addTrack("t", TrackRole::Other);
    const std::string id = p.addMediaClip(t->id, *m, 0);
    p.findClip(id)->offset = 50;
    // The clip asks for media frames 50 to 149 but the buffer ends at 100. Frames 0 to 49
    // therefore sound, 50 to 99 are inside the clip but past its media, and from 100 on the clip
    // is over.
    p.findClip(id)->length = 100;
    auto out = renderOffline(*build(p, pool), 0, 120);
    for (int i = 0; i < 50; ++i) ASSERT_FLOAT_EQ(out.left[size_t(i)], 1.0f);
    for (int i = 50; i < 120; ++i) ASSERT_EQ(out.left[size_t(i)], 0.0f);
}

TEST(Renderer, AutomaticCrossfadeKeepsConstantPower) {
    Project p;
    MediaPool pool;
    // A only on the left, B only on the right: each channel shows one clip's gain.
    auto a = addMedia(pool, "a", {constant(1000, 1.0f), constant(1000, 0.0f)});
    auto b = addMedia(pool, "b", {constant(1000, 0.0f), constant(1000, 1.0f)});
    Track* t = p.addTrack("t", TrackRole::Other);
    p.addMediaClip(t->id, *a, 0);
    p.addMediaClip(t->id, *b, 800);
    auto out = renderOffline(*build(p, pool), 0, 1800);
    // The clips overlap from 800 to 1000 with no fades set, so the curve comes from the renderer.
    // Constant power means the squares of the two gains add up to 1, about 0.707 each half way; a
    // linear crossfade would give 0.5 there and fail.
    for (int i = 800; i < 1000; ++i) {
        const double power = double(out.left[size_t(i)]) * out.left[size_t(i)] +
                             double(out.right[size_t(i)]) * out.right[size_t(i)];
        ASSERT_NEAR(power, 1.0, 1e-5) << i;
    }
    EXPECT_FLOAT_EQ(out.left[700], 1.0f);
    EXPECT_FLOAT_EQ(out.right[1200], 1.0f);
}

TEST(Renderer, GainChangeIsSmoothedAndEndsAtExactZero) {
    Project p;
    MediaPool pool;
    auto m = addMedia(pool, "dc", {constant(48000, 1.0f)});
    Track* t = p.addTrack("t", TrackRole::Other);
    p.addMediaClip(t->id, *m, 0);
    // The same slot map serves the successive builds, so slot assignments carry over between
    // graphs played by one context.
    MeterSlotMap slots;
    std::unique_ptr<RenderGraph> g1, g2;
    g1 = buildRenderGraph(p, pool, slots, nullptr, nullptr);
    RenderContext ctx;
    ctx.setSampleRate(48000);
    ctx.reset();
    // The caller's context is passed on each time, so the gain reached here is the starting point
    // of the fade below.
    auto first = renderOffline(*g1, 0, 1000, nullptr, &ctx);
    EXPECT_FLOAT_EQ(first.left[999], 0.70710677f);
    // Taken literally, -120 dB would be a gain of 0.000001. The exact zero expected at the end
    // requires this level to count as silence.
    p.findTrack(t->id)->volumeDb = -120.0f;
    g2 = buildRenderGraph(p, pool, slots, nullptr, nullptr);
    auto fade = renderOffline(*g2, 1000, 9600, nullptr, &ctx);
    const float a = 1.0f - std::exp(-1.0f / 240.0f);
    EXPECT_NEAR(fade.left[0], 0.70710677f * (1.0f - a), 1e-6);  // one smoothing step, no jump
    // 241 smoothing steps have been applied by frame 240: 0.7071 x e^(-241/240) is about 0.259.
    EXPECT_GT(fade.left[240], 0.2f);
    EXPECT_LT(fade.left[240], 0.3f);  // about 1/e after 5 ms
    // An exponential approach alone would still leave a tiny remainder after 9600 frames, so the
    // smoother has to land on its target exactly.
    EXPECT_EQ(fade.left[9599], 0.0f);
    // After a reset the next block starts at the new gains without a ramp.
    p.findTrack(t->id)->volumeDb = 0.0f;
    g1 = buildRenderGraph(p, pool, slots, nullptr, nullptr);
    ctx.reset();
    auto snapped = renderOffline(*g1, 20000, 16, nullptr, &ctx);
    EXPECT_FLOAT_EQ(snapped.left[0], 0.70710677f);
}

// The comparison is strict, so the earliest of equal peaks wins, and a silent or empty buffer
// gives 0.
int peakFrame(const std::vector<float>& x) {
    int best = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[size_t(best)])) best = int(i);
    return best;
}

// Puts the same impulse at frame 1000 on tracks whose chains differ in latency, then solos them
// one at a time. The peak must stay on frame 1000 whichever path is heard, including paths through
// the bus limiter and the master limiter.
TEST(Renderer, DelayCompensationAlignsEveryPath) {
    Project p;
    MediaPool pool;
    auto imp = addMedia(pool, "imp", {test::impulse(4000, 0, 0.25f)});
    const std::string bus = p.addBus("Bus TP");
    addBuiltinEffect(p.findBus(bus)->inserts, FxKind::TpLimiter);
    struct Chain {
        std::vector<FxKind> kinds;
        bool disabled;
        bool toBus;
    };
    // The chains cover no effect, a limiter alone, the same limiter disabled, effects before and
    // after a limiter, and a bus that has its own limiter. The last one passes three limiters in
    // series: track, bus and master.
    const std::vector<Chain> chains = {
        {{}, false, false},
        {{FxKind::TpLimiter}, false, false},
        {{FxKind::TpLimiter}, true, false},
        {{FxKind::Eq}, false, false},
        {{FxKind::Eq, FxKind::TpLimiter}, false, false},
        {{FxKind::Compressor, FxKind::TpLimiter, FxKind::Saturation}, false, false},
        {{}, false, true},
        {{FxKind::TpLimiter}, false, true}};
    std::vector<std::string> ids;
    for (size_t k = 0; k < chains.size(); ++k) {
        Track* t = p.addTrack("t" + std::to_string(k), TrackRole::Other);
        // Ids are kept instead of Track pointers, and tracks are looked up again after more have
        // been added.
        ids.push_back(t->id);
        p.addMediaClip(t->id, *imp, 1000);
        for (FxKind kind : chains[k].kinds) addBuiltinEffect(p.findTrack(t->id)->inserts, kind);
        if (chains[k].disabled) {
            for (Effect& e : p.findTrack(t->id)->inserts) e.enabled = false;
        }
        if (chains[k].toBus) {
            ASSERT_TRUE(p.setTrackOutput(t->id, bus));
        }
    }
    addBuiltinEffect(p.masterInserts, FxKind::TpLimiter);
    for (size_t k = 0; k < ids.size(); ++k) {
        // Sets the flag on one track and clears it on the others, so the previous round's solo
        // does not linger. The graph is then rebuilt from the changed project.
        for (const std::string& id : ids) p.findTrack(id)->solo = id == ids[k];
        auto out = renderOffline(*build(p, pool), 0, 3000);
        EXPECT_EQ(peakFrame(out.left), 1000) << "chain " << k;
        // The impulse reaches the mix at 0.25 x 0.7071, about 0.177, so 0.1 rejects a peak that is
        // in place but heavily smeared or attenuated.
        EXPECT_GT(std::fabs(out.left[1000]), 0.1f) << "chain " << k;
    }
}

// Where the CPU has AVX the renderer and the effects take 256-bit forms (the EQ's section
// pairs, the reverb's combs, the true-peak limiter's filter bank, peaks and the non-finite
// check); a whole session must give the same bits and meters with them as without: tracks
// with EQ (six sections), compressor and saturation, clips starting inside a block, a mono
// clip, sends to a reverb and a delay bus and a true-peak master, in blocks of 256 and of
// uneven sizes.
TEST(Renderer, WideFormsGiveTheSameBitsAsThePlainOnes) {
    Project p;
    MediaPool pool;
    auto st = addMedia(pool, "st", {test::noise(30000, 3, 0.3f), test::noise(30000, 4, 0.3f)});
    auto mono = addMedia(pool, "mono", {test::sine(30000, 330.0)});
    const std::string rev = p.addBus("Rev"), dly = p.addBus("Dly");
    addBuiltinEffect(p.findBus(rev)->inserts, FxKind::Reverb);
    addBuiltinEffect(p.findBus(dly)->inserts, FxKind::Delay);
    for (int k = 0; k < 5; ++k) {
        Track* t = p.addTrack("t" + std::to_string(k), TrackRole::Other);
        const std::string id = t->id;
        // Starts of 0, 37, 74, 111 and 148 place four of the five clips inside the first block in
        // both block sizes.
        p.addMediaClip(id, k == 4 ? *mono : *st, 37 * k);
        auto& inserts = p.findTrack(id)->inserts;
        for (FxKind kind : {FxKind::Eq, FxKind::Compressor, FxKind::Saturation})
            addBuiltinEffect(inserts, kind);
        // The reference is taken after the three effects are added, since growing the list could
        // move its elements.
        ParamValues& eq = inserts[0].params;
        eq[fxparam::eq::kHpf] = 40.0f;
        eq[fxparam::eq::kLsGain] = 2.0f;
        eq[fxparam::eq::kP1Gain] = -3.0f;
        eq[fxparam::eq::kP2Gain] = 1.5f;
        eq[fxparam::eq::kHsGain] = 2.5f;
        inserts[1].params[fxparam::comp::kThreshold] = -30.0f;
        inserts[2].params[fxparam::sat::kType] = float(k % 4);
        EXPECT_TRUE(p.setSend(id, k % 2 ? rev : dly, -6.0f, false));
    }
    addBuiltinEffect(p.masterInserts, FxKind::TpLimiter);
    // The switch is global, so its value is saved here and put back after both passes. If it is
    // already off, both passes run the plain form and the comparison cannot show a difference.
    const bool wide = fxWideLanes.load();
    for (const int block : {256, 1000}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        test::Rendered outs[2];
        float peaks[2] = {0.0f, 0.0f};
        for (int form = 0; form < 2; ++form) {
            // Pass 0 uses the wide forms and pass 1 the plain ones. The switch is set before the
            // graph is built, so building and rendering both happen under the same setting.
            fxWideLanes = wide && form == 0;
            // Each pass gets a new graph, context and meter bank, so no effect tail, smoothed gain
            // or peak from the other pass can affect the result.
            auto g = build(p, pool);
            RenderContext ctx;
            ctx.setSampleRate(48000);
            ctx.reset();
            MeterBank meters;
            test::Rendered& out = outs[form];
            out.left.assign(24000, 0.0f);
            out.right.assign(24000, 0.0f);
            for (int pos = 0; pos < 24000; pos += block) {
                // Blocks of 256 do not divide 24000: after 93 of them a last block of 192 remains.
                // Blocks of 1000 fit exactly.
                const int n = std::min(block, 24000 - pos);
                ctx.render(*g, pos, n, out.left.data() + pos, out.right.data() + pos, &meters, true);
            }
            peaks[form] = meters.masterPeakL.load() + meters.slots[0].peakR.load();
        }
        fxWideLanes = wide;
        // The samples are compared with ==, without tolerance, and a NaN in either output makes
        // the vectors unequal.
        EXPECT_EQ(outs[0].left, outs[1].left);
        EXPECT_EQ(outs[0].right, outs[1].right);
        EXPECT_EQ(peaks[0], peaks[1]);
        double energy = 0.0;
        for (float v : outs[0].left) energy += double(v) * v;
        EXPECT_GT(energy / 24000.0, 1e-4);  // a real signal, not silence
    }
}

// The clip is DC at 1.0 and the send is at 0 dB, so the output level reads as a sum of paths: 1
// from the direct path plus 1 from the bus.
TEST(Renderer, PreFaderSendFollowsMuteButNotFader) {
    auto render = [](bool mute, float volumeDb, bool preFader) {
        Project p;
        MediaPool pool;
        auto m = addMedia(pool, "dc", {constant(20000, 1.0f), constant(20000, 1.0f)});
        const std::string bus = p.addBus("B");
        Track* t = p.addTrack("t", TrackRole::Other);
        t->mute = mute;
        t->volumeDb = volumeDb;
        p.addMediaClip(t->id, *m, 0);
        EXPECT_TRUE(p.setSend(t->id, bus, 0.0f, preFader));
        // Frame 15 is late enough to read, because a fresh context begins at its target gains
        // instead of ramping from zero.
        return renderOffline(*build(p, pool), 0, 16).left[15];
    };
    EXPECT_FLOAT_EQ(render(false, 0.0f, true), 2.0f);      // direct + send
    EXPECT_FLOAT_EQ(render(true, 0.0f, true), 0.0f);       // mute silences both paths
    EXPECT_FLOAT_EQ(render(false, -120.0f, true), 1.0f);   // fader: direct path only
    EXPECT_FLOAT_EQ(render(false, -120.0f, false), 0.0f);  // post-fader send follows the fader
    // -6.0206 dB is a gain of 0.5, so the direct path and the post-fader send give 0.5 each.
    EXPECT_FLOAT_EQ(render(false, -6.0206f, false), 1.0f);
}

// Builds the graph by hand, with two identical tracks of which the first has the NaN effect. The
// output must equal the second track alone: one bad left sample silences both channels of that
// chain for the block. If its finite samples came through, the sum would be 1.0.
TEST(Renderer, NonFiniteEffectSilencesOnlyItsChain) {
    MediaPool pool;
    auto m = addMedia(pool, "dc", {constant(512, 0.5f), constant(512, 0.5f)});
    RenderGraph g;
    ProbeFx nanFx;
    nanFx.emitNaN = true;
    for (int k = 0; k < 2; ++k) {
        GraphTrack t;
        t.slot = k;
        // Marked as stereo, so the centred track passes at unity instead of the 0.707 of a mono
        // source.
        t.monoSource = false;
        GraphClip c;
        // The clip points straight into the media buffer, which m keeps alive until the render is
        // done.
        c.left = m->buffer->channels[0].data();
        c.right = m->buffer->channels[1].data();
        c.channelCount = 2;
        c.bufferFrames = 512;
        c.length = 512;
        t.clips.push_back(c);
        if (k == 0) t.inserts.push_back(GraphInsert{&nanFx, true, {}});
        g.tracks.push_back(t);
    }
    auto out = renderOffline(g, 0, 512);
    for (int i = 0; i < 512; ++i) {
        ASSERT_FLOAT_EQ(out.left[size_t(i)], 0.5f) << i;
        ASSERT_FLOAT_EQ(out.right[size_t(i)], 0.5f) << i;
    }
}

// A note at frame 1234, inside a block, must leave the frames before it at exactly zero and then
// be heard. The sample is assigned for both kinds so that the loop body stays the same.
TEST(Renderer, InstrumentNotesStartOnTheirFrame) {
    for (InstrumentKind kind : {InstrumentKind::Synth, InstrumentKind::Sampler}) {
        Project p;
        MediaPool pool;
        addMedia(pool, "s", {test::sine(48000, 440.0)});
        Track* t = p.addInstrumentTrack("inst", kind);
        t->instrument.sample = "s";
        const std::string clip = p.addMidiClip(t->id, 0, 48000, "n");
        p.findClip(clip)->addNote(ClipNote{1234, 4800, 69, 100});
        auto out = renderOffline(*build(p, pool), 0, 4096);
        for (int i = 0; i < 1234; ++i) ASSERT_EQ(out.left[size_t(i)], 0.0f) << i;
        float early = 0.0f;
        // The window is 64 frames wide because the first sample of a note may itself be zero: the
        // sampled sine starts at 0, and an attack can start there too.
        for (int i = 1234; i < 1234 + 64; ++i) early = std::max(early, std::fabs(out.left[size_t(i)]));
        EXPECT_GT(early, 0.0f) << int(kind);
    }
}

// Loads a session with 32 effect buses, sends before and after the fader, automation and both
// instruments, then counts allocations across many renders. Whatever may allocate, such as
// building the graph and sizing the output vectors, has to happen before the counter is created.
TEST(Renderer, RenderAllocatesNothing) {
    Project p;
    MediaPool pool;
    auto mono = addMedia(pool, "mono", {test::noise(96000, 7)});
    auto stereo = addMedia(pool, "stereo", {test::sine(96000, 220.0), test::sine(96000, 330.0)});
    addMedia(pool, "sample", {test::sine(4800, 440.0)});
    std::vector<std::string> buses;
    for (int b = 0; b < 32; ++b) {
        buses.push_back(p.addBus("Bus " + std::to_string(b)));
        addBuiltinEffect(p.findBus(buses.back())->inserts, b % 2 ? FxKind::Reverb : FxKind::Delay);
    }
    for (int k = 0; k <= 9; ++k) {
        Track* t = p.addTrack("fx" + std::to_string(k), TrackRole::Other);
        p.addMediaClip(t->id, k % 2 ? *mono : *stereo, 0);
        // The loop index is cast to the effect kind, so the ten tracks carry the kinds with values
        // 0 to 9, one each.
        addBuiltinEffect(p.findTrack(t->id)->inserts, FxKind(k));
        p.setSend(t->id, buses[size_t(k)], -6.0f, k % 2 == 0);
        p.findTrack(t->id)->volumeAutomation = {{0, 0.0f}, {48000, -20.0f}};
        // This track feeds bus 5 as its output while its send goes to bus 3, so it reaches two
        // buses by different routes.
        if (k == 3) p.setTrackOutput(t->id, buses[5]);
    }
    for (InstrumentKind kind : {InstrumentKind::Synth, InstrumentKind::Sampler}) {
        Track* t = p.addInstrumentTrack("inst", kind);
        t->instrument.sample = "sample";
        const std::string clip = p.addMidiClip(t->id, 0, 96000, "n");
        // Notes start every 2000 frames and last 3000, so neighbours overlap by 1000 and a new
        // voice starts while the previous one still sounds. The last ends at 81000, inside the
        // clip.
        for (int n = 0; n < 40; ++n) p.findClip(clip)->addNote(ClipNote{n * 2000, 3000, 48 + n % 24, 100});
    }
    addBuiltinEffect(p.masterInserts, FxKind::TpLimiter);
    auto g = build(p, pool);
    RenderContext ctx;
    ctx.setSampleRate(48000);
    ctx.reset();
    MeterBank meters;
    std::vector<float> l(2048), r(2048);
    ctx.render(*g, 0, 2048, l.data(), r.data(), &meters, true);  // first use resets every instance
    int64_t pos = 2048;
    // Placed after the warm-up render, so the one-time work of the first block is not counted.
    test::AllocCounter counter;
    for (int i = 0; i < 200; ++i) {
        // Block sizes cycle through 256, 512 and 2048, none larger than the output vectors. The
        // 200 blocks cover 186624 frames, well past the clips' end at 96000, so note ends and
        // effect tails are rendered under the counter too.
        const int n = i % 3 == 0 ? 256 : i % 3 == 1 ? 512 : 2048;
        ctx.render(*g, pos, n, l.data(), r.data(), &meters, true);
        pos += n;
    }
    // One more block with the last argument false brings the other render mode under the same
    // count.
    ctx.render(*g, pos, 256, l.data(), r.data(), &meters, false);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_TRUE(std::isfinite(l[0]) && std::isfinite(r[0]));
}

}  // namespace
}  // namespace tavro
