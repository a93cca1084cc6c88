// An audio engineer's measurements of the whole playback path: the live callback against
// the offline render (null tests), dry paths against latency paths, frame accuracy of loops,
// clips and export ranges, pan law and fader levels, dither, click-free parameter changes,
// the decoder's resampling against sox, equaliser responses against their analytic curves,
// and effect tails decaying to silence. Runs on the test thread; the live engine is driven
// through process() period by period, the way its device thread calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>

#include "audio/audio_decoder.h"
#include "dsp/fx_processor.h"
#include "engine/audio_engine.h"
#include "engine/instance_maps.h"
#include "export/export_job.h"
#include "export/mastering.h"
#include "export/offline_render.h"
#include "export/wav_writer.h"
#include "model/model_ops.h"
#include "render_test_util.h"
#include "support/test_support.h"

namespace tavro {
namespace {

using test::haveTool;
using test::makeTempDir;
using test::runCommand;

constexpr int kRate = 48000;
const char* kPython = "/usr/bin/python3";

struct Stereo {
    std::vector<float> left, right;
};

// Plays a graph through the live callback from frame 0 with the given period and returns
// `frames` frames of its output. `before(engine, done)` runs on the "UI side" before each
// period (graph changes, transport requests).
Stereo playLive(std::unique_ptr<RenderGraph> graph, int period, int64_t frames,
                const std::function<void(AudioEngine&, int64_t)>& before = {}) {
    auto engine = std::make_unique<AudioEngine>();
    engine->setGraph(std::move(graph));
    engine->play();
    Stereo s;
    std::vector<float> out(size_t(period) * 2);
    int64_t done = 0;
    while (done < frames) {
        if (before) before(*engine, done);
        engine->process(out.data(), nullptr, period);
        engine->collectGraphs();
        for (int k = 0; k < period && done < frames; ++k, ++done) {
            s.left.push_back(out[size_t(2 * k)]);
            s.right.push_back(out[size_t(2 * k + 1)]);
        }
    }
    return s;
}

Stereo offline(const RenderGraph& g, int64_t start, int64_t end) {
    auto buf = renderRange(g, start, end, nullptr);
    return {buf->channels[0], buf->channels[1]};
}

double maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0) {
    double m = 0.0;
    for (size_t i = from; i < std::min(a.size(), b.size()); ++i)
        m = std::max(m, std::fabs(double(a[i]) - b[i]));
    return m;
}

double peakOf(const std::vector<float>& a, size_t from = 0, size_t to = SIZE_MAX) {
    double m = 0.0;
    for (size_t i = from; i < std::min(to, a.size()); ++i) m = std::max(m, std::fabs(double(a[i])));
    return m;
}

double rmsDb(const std::vector<float>& a, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += double(a[i]) * a[i];
    return 10.0 * std::log10(std::max(1e-300, s / double(to - from)));
}

Effect& addFx(std::vector<Effect>& chain, FxKind kind) {
    addBuiltinEffect(chain, kind);
    return chain.back();
}

// A true-peak limiter that never acts on material below -6 dBFS: no input gain, ceiling at
// 0 dBTP. It is then a pure delay of its latency.
void unityLimiter(Effect& e) {
    e.params[fxparam::tplimiter::kGain] = 0.0f;
    e.params[fxparam::tplimiter::kCeiling] = 0.0f;
}

// ---------------------------------------------------------------------------------------
// 1. Null tests

// A mix with everything that delays or colours: a track chain with a true-peak limiter,
// a bus chain with one, a reverb bus fed by pre- and post-fader sends, a delay, an EQ and a
// compressor, a synth, and a master chain ending in a true-peak limiter.
struct BusyMix {
    Project project;
    MediaPool pool;
    BusyMix() {
        const int64_t n = 3 * kRate;
        auto noiseL = test::noise(n, 11, 0.2f), noiseR = test::noise(n, 12, 0.2f);
        auto stereo = test::addMedia(pool, "stereo", {noiseL, noiseR});
        auto tone = test::addMedia(pool, "tone", {test::sine(n, 440.0, kRate, 0.3f)});
        auto mono = test::addMedia(pool, "mono", {test::noise(n, 13, 0.15f)});

        const std::string grp = project.addBus("grp");
        const std::string rev = project.addBus("rev");
        Bus* g = project.findBus(grp);
        unityLimiter(addFx(g->inserts, FxKind::TpLimiter));
        addFx(g->inserts, FxKind::Saturation);
        g->volumeDb = -2.0f;
        g->pan = 0.25f;
        addFx(project.findBus(rev)->inserts, FxKind::Reverb).params[fxparam::reverb::kMix] = 100.0f;

        Track* a = project.addTrack("a", TrackRole::Other);
        project.addMediaClip(a->id, *stereo, 0);  // sounds from the first frame
        Effect& eq = addFx(a->inserts, FxKind::Eq);
        eq.params[fxparam::eq::kP1Gain] = 6.0f;
        eq.params[fxparam::eq::kHpf] = 80.0f;
        addFx(a->inserts, FxKind::Compressor);
        project.setSend(a->id, rev, -6.0f, false);

        Track* b = project.addTrack("b", TrackRole::Other);
        project.addMediaClip(b->id, *tone, 9000);
        unityLimiter(addFx(b->inserts, FxKind::TpLimiter));
        b->pan = 0.3f;
        b->volumeDb = -3.0f;
        project.setTrackOutput(b->id, grp);

        Track* c = project.addTrack("c", TrackRole::Other);
        project.addMediaClip(c->id, *mono, 10001);
        addFx(c->inserts, FxKind::Delay);
        project.setSend(c->id, rev, -3.0f, true);

        Track* d = project.addTrack("d", TrackRole::Other);  // direct path, inverted
        project.addMediaClip(d->id, *tone, 12345);
        d->polarityInvert = true;
        d->pan = -0.6f;

        // A synth playing notes (their start is relative to the clip) through a delay.
        const std::string synth = project.addInstrumentTrack("synth", InstrumentKind::Synth)->id;
        const std::string midi = project.addMidiClip(synth, 9500, kRate, "notas");
        for (int k = 0; k < 6; ++k)
            project.findClip(midi)->addNote(
                ClipNote{int64_t(k) * 7001, 5000 + 331 * k, 48 + 5 * k, 100 - 9 * k});
        addFx(project.findTrack(synth)->inserts, FxKind::Delay);

        addFx(project.masterInserts, FxKind::Eq).params[fxparam::eq::kHsGain] = 3.0f;
        unityLimiter(addFx(project.masterInserts, FxKind::TpLimiter));
        project.masterVolumeDb = -1.5f;
    }
    std::unique_ptr<RenderGraph> graph() const { return test::build(project, pool); }
};

TEST(NullTest, LiveCallbackEqualsTheOfflineRenderAtEveryPeriodSize) {
    BusyMix mix;
    auto reference = mix.graph();
    ASSERT_GT(reference->preRollFrames, 0);
    const int64_t frames = 2 * kRate;
    const Stereo ref = offline(*reference, 0, frames);
    ASSERT_GT(peakOf(ref.left), 0.1);
    for (int period : {64, 256, 333, 1024, 4096}) {
        SCOPED_TRACE("period " + std::to_string(period));
        const Stereo live = playLive(mix.graph(), period, frames);
        Stereo want = ref;  // under the start's fade-in over the first slice
        const int slice = std::min(period, AudioEngine::kSlice);
        for (int i = 0; i < slice; ++i) {
            want.left[size_t(i)] = float(ref.left[size_t(i)] * (float(i + 1) / float(slice)));
            want.right[size_t(i)] = float(ref.right[size_t(i)] * (float(i + 1) / float(slice)));
        }
        const double dl = maxAbsDiff(live.left, want.left), dr = maxAbsDiff(live.right, want.right);
        std::printf("[null] live vs offline, period %4d: max |difference| %.3g / %.3g\n", period, dl, dr);
        EXPECT_LE(dl, 1e-6);
        EXPECT_LE(dr, 1e-6);
    }
}

// Two tracks play the same noise; the second goes through a path with latency and its
// polarity inverted. Delay compensation must align it with the dry one so they cancel.
TEST(NullTest, LatencyPathAtUnityNullsWithTheDryPath) {
    struct Case {
        const char* name;
        std::function<void(Project&, Track&)> shape;  // shapes the wet track
    };
    const std::vector<Case> cases = {
        {"limitador en la pista",
         [](Project&, Track& t) { unityLimiter(addFx(t.inserts, FxKind::TpLimiter)); }},
        {"limitador desactivado",
         [](Project&, Track& t) {
             Effect& e = addFx(t.inserts, FxKind::TpLimiter);
             unityLimiter(e);
             e.enabled = false;
         }},
        {"limitador en el bus",
         [](Project& p, Track& t) {
             const std::string bus = p.addBus("bus");
             unityLimiter(addFx(p.findBus(bus)->inserts, FxKind::TpLimiter));
             p.setTrackOutput(t.id, bus);
         }},
        {"pista y bus con limitador, EQ plano",
         [](Project& p, Track& t) {
             unityLimiter(addFx(t.inserts, FxKind::TpLimiter));
             addFx(t.inserts, FxKind::Eq);
             const std::string bus = p.addBus("bus");
             unityLimiter(addFx(p.findBus(bus)->inserts, FxKind::TpLimiter));
             unityLimiter(addFx(p.findBus(bus)->inserts, FxKind::TpLimiter));
             p.setTrackOutput(t.id, bus);
         }},
        {"limitador en el master tambien",
         [](Project& p, Track& t) {
             unityLimiter(addFx(t.inserts, FxKind::TpLimiter));
             unityLimiter(addFx(p.masterInserts, FxKind::TpLimiter));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        MediaPool pool;
        auto media = test::addMedia(pool, "n", {test::noise(kRate, 5, 0.25f), test::noise(kRate, 6, 0.25f)});
        Track* dry = p.addTrack("dry", TrackRole::Other);
        p.addMediaClip(dry->id, *media, 3000);
        Track* wet = p.addTrack("wet", TrackRole::Other);
        p.addMediaClip(wet->id, *media, 3000);
        wet->polarityInvert = true;
        const std::string wetId = wet->id;
        c.shape(p, *p.findTrack(wetId));
        auto g = test::build(p, pool);
        const Stereo out = offline(*g, 0, kRate + 6000);
        const Stereo live = playLive(test::build(p, pool), 256, kRate + 6000);
        const double residue = std::max(peakOf(out.left), peakOf(out.right));
        const double liveResidue = std::max(peakOf(live.left), peakOf(live.right));
        std::printf("[null] dry vs %-36s residue offline %.3g, live %.3g\n", c.name, residue, liveResidue);
        EXPECT_LE(residue, 1e-7);
        EXPECT_LE(liveResidue, 1e-7);
    }
}

// Sends are not delay-compensated (the routing rules compensate a track's own output path
// only): a pre-fader send into a bus with latency reaches the master late by that bus's
// latency. Measured by the lag of the best match with the dry signal.
TEST(NullTest, SendIntoALatencyBusArrivesLateByTheBusLatency) {
    Project p;
    MediaPool pool;
    auto media = test::addMedia(pool, "n", {test::noise(kRate / 2, 7, 0.25f)});
    const std::string bus = p.addBus("bus");
    unityLimiter(addFx(p.findBus(bus)->inserts, FxKind::TpLimiter));
    Track* t = p.addTrack("t", TrackRole::Other);
    p.addMediaClip(t->id, *media, 1000);
    t->volumeDb = -120.0f;  // only the send sounds
    p.setSend(t->id, bus, 0.0f, true);
    auto g = test::build(p, pool);
    const int latency = fxLatencySamples(int(FxKind::TpLimiter), kRate);
    const Stereo out = offline(*g, 0, kRate);
    const auto& src = media->buffer->channels[0];
    int bestLag = -1;
    double best = 0.0;
    for (int lag = -300; lag <= 300; ++lag) {
        double s = 0.0;
        for (int64_t i = 0; i < 20000; ++i) {
            const int64_t o = 1000 + i + lag;
            if (o >= 0) s += double(out.left[size_t(o)]) * src[size_t(i)];
        }
        if (s > best) {
            best = s;
            bestLag = lag;
        }
    }
    std::printf("[null] pre-fader send into a bus with %d frames of latency arrives %d frames late\n",
                latency, bestLag);
    EXPECT_EQ(bestLag, latency);
}

// Playing from a position, seeking while playing and looping, through chains with latency
// on the track, its bus and the master (321 frames in all). At a start or seek the engine
// fills the chains at the new place as an offline render pre-rolls, and a loop wrap reads
// ahead across the wrap, so the live output equals the offline render of the same range
// from the first frame (under the one-slice fade). The figures say from which frame.
TEST(NullTest, PlaySeekAndLoopThroughLatencyChainsMatchOfflineFromTheFirstFrame) {
    Project p;
    MediaPool pool;
    auto media = test::addMedia(pool, "n", {test::noise(3 * kRate, 31, 0.25f)});
    const std::string bus = p.addBus("bus");
    unityLimiter(addFx(p.findBus(bus)->inserts, FxKind::TpLimiter));
    unityLimiter(addFx(p.masterInserts, FxKind::TpLimiter));
    const std::string tid = p.addTrack("t", TrackRole::Other)->id;
    p.addMediaClip(tid, *media, 0);
    unityLimiter(addFx(p.findTrack(tid)->inserts, FxKind::TpLimiter));
    p.setTrackOutput(tid, bus);
    const int path = int(test::build(p, pool)->tracks[0].pathLatency);
    ASSERT_EQ(path, 3 * fxLatencySamples(int(FxKind::TpLimiter), kRate));
    struct Case {
        const char* name;
        int period;
        int64_t seekTo;     // -1: none
        int64_t loopStart;  // loop [loopStart, loopStart + 20000) when >= 0
    };
    const std::vector<Case> cases = {
        {"play desde 20000, periodo 256", 256, -1, -1}, {"play desde 20000, periodo 64", 64, -1, -1},
        {"seek a 50000, periodo 256", 256, 50000, -1},  {"seek a 50000, periodo 64", 64, 50000, -1},
        {"bucle 20000..40000", 256, -1, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<AudioEngine>();
        engine->setGraph(test::build(p, pool));
        engine->seek(20000);
        if (c.loopStart >= 0) engine->setLoop(true, c.loopStart, c.loopStart + 20000);
        engine->play();
        std::vector<float> out(size_t(c.period) * 2);
        std::vector<float> live;
        const int before = 4 * 256 / c.period;  // periods played before the seek
        for (int k = 0; k < 120 * 256 / c.period; ++k) {
            if (k == before && c.seekTo >= 0) engine->seek(c.seekTo);
            engine->process(out.data(), nullptr, c.period);
            if (c.seekTo >= 0 && k <= before) continue;  // up to the seek's fade-out slice
            for (int i = 0; i < c.period; ++i) live.push_back(out[size_t(2 * i)]);
        }
        // The offline render of what should sound from the target (from the loop's start
        // once the loop has wrapped), and the first frame from which the two agree.
        const int64_t target = c.seekTo >= 0 ? c.seekTo : c.loopStart >= 0 ? c.loopStart : 20000;
        const size_t from = c.loopStart >= 0 ? 20000 : 0;  // output frame of the wrap
        const Stereo ref = offline(*test::build(p, pool), target, target + int64_t(live.size()));
        int64_t lastWrong = -1;
        double worst = 0.0;
        for (size_t i = from; i < std::min(live.size(), from + 4000); ++i) {
            double want = ref.left[i - from];
            if (c.loopStart < 0 && i < size_t(c.period)) want *= double(i + 1) / c.period;  // fade-in
            const double d = std::fabs(live[i] - want);
            if (d > 1e-7) {
                lastWrong = int64_t(i - from);
                worst = std::max(worst, d);
            }
        }
        std::printf(
            "[null] %-30s right from frame %lld after the %s (fade-in %d frames, path latency %d); "
            "largest error before %.3g\n",
            c.name, (long long)(lastWrong + 1), c.loopStart >= 0 ? "wrap" : "start", c.period, path, worst);
        EXPECT_EQ(lastWrong + 1, 0);
    }
}

// ---------------------------------------------------------------------------------------
// 2. Sample accuracy

// A mono ramp in which every frame names itself, centred: output frame = ramp[t] x 0.7071.
struct Ramp {
    Project project;
    MediaPool pool;
    std::vector<float> ref;
    // With `latency` the track's chain is a true-peak limiter at unity (a pure delay that
    // delay compensation reads ahead of) and a flat EQ.
    explicit Ramp(int64_t frames = 120000, bool latency = false) {
        std::vector<float> r(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) r[size_t(i)] = float(i + 1) / 262144.0f;
        auto m = test::addMedia(pool, "ramp", {r});
        Track* t = project.addTrack("t", TrackRole::Other);
        project.addMediaClip(t->id, *m, 0);
        if (latency) {
            unityLimiter(addFx(t->inserts, FxKind::TpLimiter));
            addFx(t->inserts, FxKind::Eq);
        }
        ref = offline(*test::build(project, pool), 0, frames).left;
    }
};

TEST(SampleAccuracy, LoopWrapLosesAndRepeatsNoFrameAtAnyPeriodSize) {
    struct Loop {
        int64_t start, end;
    };
    for (const bool latency : {false, true})
        for (int period : {64, 256, 333, 1024, 4097}) {
            const Ramp ramp(120000, latency);
            for (Loop loop :
                 {Loop{1000, 1100}, Loop{5000, 5777}, Loop{3000, 3001}, Loop{0, 2048}, Loop{700, 701}}) {
                SCOPED_TRACE(std::string(latency ? "chain with latency, " : "") + "period " +
                             std::to_string(period) + " loop " + std::to_string(loop.start) + ".." +
                             std::to_string(loop.end));
                const int64_t frames = 8 * 1024 + 3 * period;
                bool set = false;
                const Stereo out = playLive(test::build(ramp.project, ramp.pool), period, frames,
                                            [&](AudioEngine& e, int64_t) {
                                                if (!set) e.setLoop(true, loop.start, loop.end);
                                                set = true;
                                            });
                // The expected timeline: straight on from 0, back to the start at the end.
                int64_t t = 0, lost = 0;
                const int firstSlice = std::min(period, AudioEngine::kSlice);
                for (int64_t k = 0; k < frames; ++k) {
                    if (loop.start < loop.end && t == loop.end) t = loop.start;
                    double expect = ramp.ref[size_t(t)];
                    if (k < firstSlice) expect *= double(k + 1) / double(firstSlice);  // the start's fade-in
                    if (std::fabs(out.left[size_t(k)] - expect) > 1e-7) ++lost;
                    ++t;
                }
                EXPECT_EQ(lost, 0);
            }
        }
}

// A clip with an offset placed on an odd frame, exported over a range that starts before
// it and ends inside it: the file holds exactly end - start frames and the clip's first
// sample lands on its start frame (sox counts the frames; the samples are read back).
TEST(SampleAccuracy, ClipStartOffsetAndExportRangeAreFrameExact) {
    if (!haveTool("soxi")) GTEST_SKIP() << "soxi missing";
    Project p;
    MediaPool pool;
    std::vector<float> r(size_t(20000));
    for (size_t i = 0; i < r.size(); ++i) r[i] = float(i + 1) / 65536.0f;
    auto m = test::addMedia(pool, "ramp", {r, r});
    Track* t = p.addTrack("t", TrackRole::Other);
    const std::string clipId = p.addMediaClip(t->id, *m, 1001);
    Clip* c = p.findClip(clipId);
    c->offset = 37;
    c->length = 5000;
    auto g = test::build(p, pool);
    const auto dir = makeTempDir("audit_range");
    struct Range {
        int64_t start, end;
    };
    for (Range range : {Range{999, 3333}, Range{1001, 1002}, Range{0, 6001}, Range{5999, 6003}}) {
        SCOPED_TRACE(std::to_string(range.start) + ".." + std::to_string(range.end));
        ExportSettings s;
        s.path = dir / "range.wav";
        s.wav.format = WavFormat::Float32;
        s.startFrame = range.start;
        s.endFrame = range.end;
        const ExportResult res = runExport(*g, s, nullptr);
        ASSERT_TRUE(res.ok) << res.error;
        std::string soxi;
        ASSERT_EQ(runCommand({"soxi", "-s", s.path.string()}, &soxi), 0);
        EXPECT_EQ(std::stoll(soxi), range.end - range.start);
        std::string err;
        auto back = decodeAudioFile(s.path, 0, err, nullptr, nullptr);
        ASSERT_TRUE(back) << err;
        for (int64_t k = 0; k < back->frames; ++k) {
            const int64_t tf = range.start + k;
            const float expect = (tf >= 1001 && tf < 6001) ? r[size_t(37 + tf - 1001)] : 0.0f;
            ASSERT_EQ(back->channels[0][size_t(k)], expect) << "timeline frame " << tf;
            ASSERT_EQ(back->channels[1][size_t(k)], expect) << "timeline frame " << tf;
        }
    }
}

// ---------------------------------------------------------------------------------------
// 3. Levels

struct LevelCase {
    const char* name;
    bool stereoSource;
    std::function<void(Project&, Track&, Track&)> shape;  // the measured track, a second one
    double leftDb, rightDb;                               // expected, relative to the source
};

TEST(Levels, PanLawFaderMuteSoloAndMasterMeasureAsSpecified) {
    const double centre = 20.0 * std::log10(std::cos(std::numbers::pi / 4));  // -3.01 dB
    auto panDb = [](double pan, bool left) {
        const double a = (pan + 1.0) * std::numbers::pi / 4.0;
        return 20.0 * std::log10(std::max(1e-12, left ? std::cos(a) : std::sin(a)));
    };
    const double off = -200.0;
    const std::vector<LevelCase> cases = {
        {"mono centro: -3 dB por lado", false, [](Project&, Track&, Track&) {}, centre, centre},
        {"mono pan -0.5", false, [](Project&, Track& t, Track&) { t.pan = -0.5f; }, panDb(-0.5, true),
         panDb(-0.5, false)},
        {"mono pan +1", false, [](Project&, Track& t, Track&) { t.pan = 1.0f; }, off, 0.0},
        {"mono fader -6 dB", false, [](Project&, Track& t, Track&) { t.volumeDb = -6.0f; }, centre - 6.0,
         centre - 6.0},
        {"estereo centro: 0 dB", true, [](Project&, Track&, Track&) {}, 0.0, 0.0},
        {"estereo pan +0.5: balance", true, [](Project&, Track& t, Track&) { t.pan = 0.5f; },
         20.0 * std::log10(0.5), 0.0},
        {"estereo con efecto, pan -0.25", true,
         [](Project&, Track& t, Track&) {
             t.pan = -0.25f;
             addFx(t.inserts, FxKind::Eq);
         },
         0.0, 20.0 * std::log10(0.75)},
        {"mono con efecto: ley de potencia", false,
         [](Project&, Track& t, Track&) { addFx(t.inserts, FxKind::Eq); }, centre, centre},
        {"master -4.5 dB", true, [](Project& p, Track&, Track&) { p.masterVolumeDb = -4.5f; }, -4.5, -4.5},
        {"bus -6 dB", true,
         [](Project& p, Track& t, Track&) {
             const std::string b = p.addBus("b");
             p.findBus(b)->volumeDb = -6.0f;
             p.setTrackOutput(t.id, b);
         },
         -6.0, -6.0},
        {"mute", true, [](Project&, Track& t, Track&) { t.mute = true; }, off, off},
        {"otra pista en solo", true, [](Project&, Track&, Track& o) { o.solo = true; }, off, off},
        {"en solo", true, [](Project&, Track& t, Track&) { t.solo = true; }, 0.0, 0.0},
    };
    const int64_t n = kRate / 2;
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        MediaPool pool;
        const auto s = test::sine(n, 1000.0, kRate, 0.5f);
        auto media = c.stereoSource ? test::addMedia(pool, "s", {s, s}) : test::addMedia(pool, "s", {s});
        auto silent = test::addMedia(pool, "z", {test::constant(n, 0.0f)});
        const std::string tid = p.addTrack("t", TrackRole::Other)->id;
        p.addMediaClip(tid, *media, 0);
        const std::string oid = p.addTrack("o", TrackRole::Other)->id;  // moves the track list
        p.addMediaClip(oid, *silent, 0);
        c.shape(p, *p.findTrack(tid), *p.findTrack(oid));
        const Stereo out = offline(*test::build(p, pool), 0, n);
        const double srcDb = rmsDb(s, 0, size_t(n));
        const double l = std::max(off, rmsDb(out.left, 0, size_t(n)) - srcDb);
        const double r = std::max(off, rmsDb(out.right, 0, size_t(n)) - srcDb);
        std::printf("[levels] %-34s L %8.3f dB (expected %8.3f)  R %8.3f dB (expected %8.3f)\n", c.name, l,
                    c.leftDb, r, c.rightDb);
        EXPECT_NEAR(l, c.leftDb, 0.005);
        EXPECT_NEAR(r, c.rightDb, 0.005);
    }
}

// Four tracks of DC 0.8 sum to 3.2 in float before the master; the master fader brings it
// back; a float export keeps what exceeds full scale (read back by numpy), a 16-bit one
// clips only at the writer.
TEST(Levels, SumIsFloatWithoutClippingBeforeTheMaster) {
    Project p;
    MediaPool pool;
    auto dc = test::addMedia(pool, "dc", {test::constant(4800, 0.8f), test::constant(4800, 0.8f)});
    for (int i = 0; i < 4; ++i) p.addMediaClip(p.addTrack("t", TrackRole::Other)->id, *dc, 0);
    const Stereo hot = offline(*test::build(p, pool), 0, 4800);
    EXPECT_NEAR(hot.left[100], 3.2f, 1e-6);
    p.masterVolumeDb = -12.0f;
    const Stereo trimmed = offline(*test::build(p, pool), 0, 4800);
    EXPECT_NEAR(trimmed.left[100], 3.2 * std::pow(10.0, -12.0 / 20.0), 1e-6);

    p.masterVolumeDb = 0.0f;
    const auto dir = makeTempDir("audit_sum");
    ExportSettings s;
    s.path = dir / "hot.wav";
    s.wav.format = WavFormat::Float32;
    s.startFrame = 0;
    s.endFrame = 4800;
    ASSERT_TRUE(runExport(*test::build(p, pool), s, nullptr).ok);
    std::string py;
    ASSERT_EQ(runCommand({kPython, "-c",
                          "import sys,scipy.io.wavfile as w; r,x=w.read(sys.argv[1]); print(float(x.max()))",
                          s.path.string()},
                         &py),
              0)
        << py;
    EXPECT_NEAR(std::stod(py), 3.2, 1e-6);
}

// The 16-bit and 24-bit exports add triangular dither of +-1 step: the error against the
// float render has an RMS of 0.5 step (dither 1/6 + rounding 1/12 step^2), a flat spectrum
// and no correlation with the music; without dither it is plain rounding (1/sqrt(12)); a
// float export is the render bit for bit. numpy judges the files.
TEST(Levels, DitherIsTpdfOfOneStepFlatAndAbsentOnFloat) {
    Project p;
    MediaPool pool;
    const int64_t n = 4 * kRate;
    auto s = test::sine(n, 997.0, kRate, 0.3f);
    auto m = test::addMedia(pool, "s", {s, test::noise(n, 3, 0.2f)});
    p.addMediaClip(p.addTrack("t", TrackRole::Other)->id, *m, 0);
    auto g = test::build(p, pool);
    const auto dir = makeTempDir("audit_dither");
    const char* script = R"(
import sys, numpy as np, scipy.io.wavfile as w, scipy.signal as sg
_, ref = w.read(sys.argv[1]); ref = ref.astype(np.float64)
for path, bits in zip(sys.argv[2::2], sys.argv[3::2]):
    _, x = w.read(path)
    if x.dtype == np.float32:
        print(path.split('/')[-1], 'float_equal', int(np.array_equal(x.astype(np.float64), ref))); continue
    bits = int(bits); scale = 2.0 ** (bits - 1)
    x = x.astype(np.float64)
    if bits == 24: x = x / 256.0  # scipy puts 24-bit samples in the top of int32
    e = (x - ref * scale).ravel()
    f, pxx = sg.welch(e, nperseg=4096)
    bands = np.array([pxx[(f >= a) & (f < a + 0.03125)].mean() for a in np.arange(0.0, 0.5, 0.03125)])
    db = 10 * np.log10(bands / bands.mean())
    corr = abs(np.corrcoef(e, (ref * scale).ravel())[0, 1])
    print(path.split('/')[-1], 'rms %.4f max %.3f mean %.5f flat %.3f corr %.4f' %
          (np.sqrt(np.mean(e * e)), np.abs(e).max(), e.mean(), np.abs(db).max(), corr))
)";
    struct Case {
        const char* file;
        WavFormat format;
        bool dither;
    };
    const std::vector<Case> cases = {{"d16.wav", WavFormat::Pcm16, true},
                                     {"n16.wav", WavFormat::Pcm16, false},
                                     {"d24.wav", WavFormat::Pcm24, true},
                                     {"f32.wav", WavFormat::Float32, true}};
    std::vector<std::string> argv = {kPython, "-c", script};
    {
        ExportSettings ref;
        ref.path = dir / "ref.wav";
        ref.wav.format = WavFormat::Float32;
        ref.endFrame = n;
        ASSERT_TRUE(runExport(*g, ref, nullptr).ok);
        argv.push_back(ref.path.string());
    }
    for (const Case& c : cases) {
        ExportSettings e;
        e.path = dir / c.file;
        e.wav.format = c.format;
        e.wav.dither = c.dither;
        e.endFrame = n;
        ASSERT_TRUE(runExport(*g, e, nullptr).ok) << c.file;
        argv.push_back(e.path.string());
        argv.push_back(c.format == WavFormat::Pcm16 ? "16" : "24");
    }
    std::string out;
    ASSERT_EQ(runCommand(argv, &out), 0) << out;
    std::printf("[dither]\n%s", out.c_str());
    std::map<std::string, std::map<std::string, double>> fig;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string name, key;
        double v;
        f >> name;
        while (f >> key >> v) fig[name][key] = v;
    }
    EXPECT_NEAR(fig["d16.wav"]["rms"], 0.5, 0.01);
    EXPECT_LE(fig["d16.wav"]["max"], 1.5 + 1e-9);
    EXPECT_LE(fig["d16.wav"]["flat"], 0.5);
    EXPECT_LE(fig["d16.wav"]["corr"], 0.01);
    EXPECT_NEAR(fig["d24.wav"]["rms"], 0.5, 0.01);
    EXPECT_LE(fig["d24.wav"]["flat"], 0.5);
    EXPECT_NEAR(fig["n16.wav"]["rms"], 1.0 / std::sqrt(12.0), 0.01);
    EXPECT_LE(fig["n16.wav"]["max"], 0.5 + 1e-9);
    EXPECT_EQ(fig["f32.wav"]["float_equal"], 1.0);
}

// ---------------------------------------------------------------------------------------
// 4. Parameter changes while playing

// A 100 Hz tone plays; halfway through, a new graph with one change is published, as the
// application does after an edit. The largest sample step from the change on, in units of
// the tone's own largest step before or after it, shows a click (a hard gain jump would be
// tens of units).
TEST(Smoothing, ChangesWhilePlayingAreClickFree) {
    struct Case {
        const char* name;
        std::function<void(Project&, Track&)> change;
        std::function<void(AudioEngine&)> transport;
    };
    const std::vector<Case> cases = {
        {"volumen 0 -> -12 dB", [](Project&, Track& t) { t.volumeDb = -12.0f; }, {}},
        {"volumen 0 -> -120 dB", [](Project&, Track& t) { t.volumeDb = -120.0f; }, {}},
        {"pan 0 -> +1", [](Project&, Track& t) { t.pan = 1.0f; }, {}},
        {"mute", [](Project&, Track& t) { t.mute = true; }, {}},
        {"polaridad", [](Project&, Track& t) { t.polarityInvert = true; }, {}},
        {"master -20 dB", [](Project& p, Track&) { p.masterVolumeDb = -20.0f; }, {}},
        {"EQ +12 dB desactivado", [](Project&, Track& t) { t.inserts[0].enabled = false; }, {}},
        {"EQ ganancia 12 -> -12 dB",
         [](Project&, Track& t) { t.inserts[0].params[fxparam::eq::kP1Gain] = -12; },
         {}},
        {"limitador TP desactivado", [](Project&, Track& t) { t.inserts[1].enabled = false; }, {}},
        {"envio a -60 dB", [](Project&, Track& t) { t.sends[0].levelDb = -60.0f; }, {}},
        {"stop", {}, [](AudioEngine& e) { e.stop(); }},
        {"seek", {}, [](AudioEngine& e) { e.seek(30000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        MediaPool pool;
        const int64_t n = kRate;
        auto media = test::addMedia(pool, "tone", {test::sine(n, 100.0, kRate, 0.5f)});
        Track* t = p.addTrack("t", TrackRole::Other);
        p.addMediaClip(t->id, *media, 0);
        Effect& eq = addFx(t->inserts, FxKind::Eq);
        eq.params[fxparam::eq::kP1Freq] = 100.0f;
        eq.params[fxparam::eq::kP1Gain] = 12.0f;
        addFx(t->inserts, FxKind::TpLimiter);  // -1 dBTP: it limits the boosted tone
        const std::string bus = p.addBus("b");
        p.setSend(t->id, bus, 0.0f, false);
        const std::string tid = t->id;
        MeterSlotMap slots;
        FxInstanceMap fx;
        InstrumentInstanceMap inst;
        auto g = buildRenderGraph(p, pool, slots, &fx, &inst);
        const int64_t changeAt = 24000 - 24000 % 256;
        const Stereo out = playLive(std::move(g), 256, 36000, [&](AudioEngine& e, int64_t done) {
            if (done != changeAt) return;
            if (c.change) {
                c.change(p, *p.findTrack(tid));
                e.setGraph(buildRenderGraph(p, pool, slots, &fx, &inst));
            }
            if (c.transport) c.transport(e);
        });
        double natural = 0.0, around = 0.0;
        for (size_t i = 4096; i + 1 < size_t(changeAt); ++i)
            natural = std::max({natural, std::fabs(double(out.left[i + 1]) - out.left[i]),
                                std::fabs(double(out.right[i + 1]) - out.right[i])});
        for (size_t i = size_t(changeAt) - 1; i + 1 < out.left.size(); ++i)
            around = std::max({around, std::fabs(double(out.left[i + 1]) - out.left[i]),
                               std::fabs(double(out.right[i + 1]) - out.right[i])});
        // The tone's own step after the change has settled (a louder result steps more).
        for (size_t i = size_t(changeAt) + 8000; i + 1 < out.left.size(); ++i)
            natural = std::max({natural, std::fabs(double(out.left[i + 1]) - out.left[i]),
                                std::fabs(double(out.right[i + 1]) - out.right[i])});
        std::printf("[smoothing] %-26s largest step %.5f = %.2f x the tone's own\n", c.name, around,
                    around / natural);
        EXPECT_LE(around / natural, 1.25);
    }
}

// ---------------------------------------------------------------------------------------
// 5. Sample rates

// Tones at one rate are decoded at the other and, as the reference, converted by
// `sox rate -v` from the same file. numpy fits each tone: level (passband), frequency
// (pitch) and what is left over (aliasing and images). Both sets of figures are printed.
TEST(SampleRates, DecoderResamplingAgainstSox) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox missing";
    struct Direction {
        int from, to;
        std::vector<double> tones;  // Hz; those above the target's Nyquist must vanish
    };
    const std::vector<Direction> directions = {
        {44100, 48000, {100, 1000, 5000, 10000, 15000, 18000, 20000}},
        {48000, 44100, {100, 1000, 5000, 10000, 15000, 18000, 20000, 23000}},
    };
    const char* script = R"(
import sys, numpy as np, scipy.io.wavfile as w
rate = int(sys.argv[1]); tones = [float(t) for t in sys.argv[2].split(',')]; seg = float(sys.argv[3])
for path in sys.argv[4:]:
    r, x = w.read(path); x = x.astype(np.float64)
    if x.ndim > 1: x = x[:, 0]
    print('file', path.split('/')[-1], 'frames', len(x))
    for k, f in enumerate(tones):
        a = int((k + 0.25) * seg * r); b = int((k + 0.75) * seg * r); y = x[a:b]; t = np.arange(a, b) / r
        if f < r / 2:
            # frequency from the phase slope of the demodulated tone, then a least-squares fit
            z = y * np.exp(-2j * np.pi * f * t); h = len(z) // 2
            df = np.angle(np.sum(z[h:]) * np.conj(np.sum(z[:h]))) / (2 * np.pi * (h / r))
            fe = f + df
            m = np.column_stack([np.sin(2 * np.pi * fe * t), np.cos(2 * np.pi * fe * t)])
            c, *_ = np.linalg.lstsq(m, y, rcond=None); fit = m @ c
            level = 20 * np.log10(np.hypot(*c) / 0.5)
            rest = 20 * np.log10(max(1e-12, np.sqrt(np.mean((y - fit) ** 2)) / 0.5 * np.sqrt(2)))
        else:
            fe = 0.0; level = -200.0
            rest = 20 * np.log10(max(1e-12, np.sqrt(np.mean(y ** 2)) / 0.5 * np.sqrt(2)))
        print('tone %g level %.4f freq %.5f rest %.2f' % (f, level, fe - f if fe else 0.0, rest))
)";
    const auto dir = makeTempDir("audit_rate");
    const double seg = 0.5;
    for (const Direction& d : directions) {
        SCOPED_TRACE(std::to_string(d.from) + " -> " + std::to_string(d.to));
        AudioBuffer in;
        const int64_t segFrames = int64_t(seg * d.from);
        in.allocate(1, uint64_t(segFrames * int64_t(d.tones.size())), uint32_t(d.from));
        std::string list;
        for (size_t k = 0; k < d.tones.size(); ++k) {
            for (int64_t i = 0; i < segFrames; ++i)
                in.channels[0][size_t(int64_t(k) * segFrames + i)] =
                    0.5f * float(std::sin(2.0 * std::numbers::pi * d.tones[k] * double(i) / d.from));
            list += (k ? "," : "") + std::to_string(int(d.tones[k]));
        }
        const auto src = dir / ("in" + std::to_string(d.from) + ".wav");
        std::string err;
        WavOptions fl;
        fl.format = WavFormat::Float32;
        ASSERT_TRUE(writeWav(src, in, fl, err)) << err;
        auto ours = decodeAudioFile(src, d.to, err, nullptr, nullptr);
        ASSERT_TRUE(ours) << err;
        const double exact = double(in.frames) * d.to / d.from;
        std::printf("[rate] %d -> %d: %lld frames in, %lld out (exact %.1f)\n", d.from, d.to,
                    (long long)in.frames, (long long)ours->frames, exact);
        EXPECT_LE(std::fabs(double(ours->frames) - exact), 1.0);
        const auto oursPath = dir / ("ours" + std::to_string(d.to) + ".wav");
        const auto soxPath = dir / ("sox" + std::to_string(d.to) + ".wav");
        ASSERT_TRUE(writeWav(oursPath, *ours, fl, err)) << err;
        ASSERT_EQ(runCommand({"sox", src.string(), "-e", "floating-point", "-b", "32", soxPath.string(),
                              "rate", "-v", std::to_string(d.to)}),
                  0);
        std::string out;
        ASSERT_EQ(runCommand({kPython, "-c", script, std::to_string(d.to), list, std::to_string(seg),
                              oursPath.string(), soxPath.string()},
                             &out),
                  0)
            << out;
        std::printf("%s", out.c_str());
        // Parse: per file, per tone: level, frequency error, rest.
        std::map<std::string, std::map<double, std::array<double, 3>>> fig;
        std::istringstream lines(out);
        std::string file;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string word;
            f >> word;
            if (word == "file") {
                f >> file;
                continue;
            }
            double tone, level, freq, rest;
            std::string k1, k2, k3;
            f >> tone >> k1 >> level >> k2 >> freq >> k3 >> rest;
            fig[file][tone] = {level, freq, rest};
        }
        const auto& o = fig[oursPath.filename().string()];
        const auto& r = fig[soxPath.filename().string()];
        for (double tone : d.tones) {
            const auto a = o.at(tone), b = r.at(tone);
            std::printf(
                "[rate] %5.0f Hz: level ours %8.3f dB, sox %8.3f dB (difference %.3f); rest ours %7.1f "
                "dB, sox %7.1f dB\n",
                tone, a[0], b[0], a[0] - b[0], a[2], b[2]);
            if (tone < d.to / 2.0) {
                EXPECT_LE(std::fabs(a[1]), 0.01) << tone << " Hz: pitch";
            }
        }
        // Exact pitch; flat (0.01 dB) up to 0.9 of the lower Nyquist frequency, with no more left
        // over than sox leaves (the fit's own limit is near -90 dB at some tones), and nothing
        // left of a tone above the target's Nyquist frequency.
        const double lowNyquist = std::min(d.from, d.to) / 2.0;
        for (double tone : d.tones) {
            SCOPED_TRACE(std::to_string(int(tone)) + " Hz");
            const auto a = o.at(tone), b = r.at(tone);
            if (tone <= 0.9 * lowNyquist) {
                EXPECT_NEAR(a[0], 0.0, 0.01) << "passband level";
                EXPECT_LT(a[2], std::max(-100.0, b[2] + 3.0)) << "images, aliases";
            } else if (tone > d.to / 2.0) {
                EXPECT_LT(a[2], -100.0) << "alias";
            }
        }
    }
}

// The equaliser's sections against the analytic responses of what they are: a 4th-order
// Butterworth high-pass and a 2nd-order Butterworth low-pass through the bilinear transform,
// peaks reaching their gain at their centre, shelves reaching it at the far end and half of
// it at their corner. Measured from the impulse response (DFT) at each rate.
TEST(SampleRates, EqResponsesMatchTheAnalyticCurvesAt441_48_96k) {
    struct Probe {
        double hz, expectDb;
    };
    for (int rate : {44100, 48000, 96000}) {
        const double nyq = rate / 2.0;
        auto tanw = [&](double f) { return std::tan(std::numbers::pi * f / rate); };
        struct Case {
            const char* name;
            std::function<void(ParamValues&)> set;
            std::vector<Probe> probes;
        };
        const double hpf = 120.0, lpf = 9000.0;
        auto hp = [&](double f) { return -10.0 * std::log10(1.0 + std::pow(tanw(hpf) / tanw(f), 8)); };
        auto lp = [&](double f) { return -10.0 * std::log10(1.0 + std::pow(tanw(f) / tanw(lpf), 4)); };
        const std::vector<Case> cases = {
            {"paso alto 120 Hz",
             [&](ParamValues& v) { v[fxparam::eq::kHpf] = float(hpf); },
             {{40, hp(40)}, {120, hp(120)}, {240, hp(240)}, {1000, hp(1000)}}},
            {"paso bajo 9 kHz",
             [&](ParamValues& v) { v[fxparam::eq::kLpf] = float(lpf); },
             {{1000, lp(1000)}, {9000, lp(9000)}, {15000, lp(15000)}, {20000, lp(20000)}}},
            {"pico 1 kHz +9 dB Q 2",
             [](ParamValues& v) {
                 v[fxparam::eq::kP2Freq] = 1000;
                 v[fxparam::eq::kP2Gain] = 9;
                 v[fxparam::eq::kP2Q] = 2;
             },
             {{1000, 9.0}, {1, 0.0}, {nyq - 1, 0.0}}},
            {"estante grave 200 Hz -8 dB",
             [](ParamValues& v) {
                 v[fxparam::eq::kLsFreq] = 200;
                 v[fxparam::eq::kLsGain] = -8;
             },
             {{1, -8.0}, {200, -4.0}, {nyq - 1, 0.0}}},
            {"estante agudo 6 kHz +6 dB",
             [](ParamValues& v) {
                 v[fxparam::eq::kHsFreq] = 6000;
                 v[fxparam::eq::kHsGain] = 6;
             },
             {{1, 0.0}, {6000, 3.0}, {nyq - 1, 6.0}}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + c.name);
            auto fxp = createFx(int(FxKind::Eq), rate);
            ParamValues v{};
            for (int i = 0; i < fxparam::eq::kCount; ++i) v[size_t(i)] = kFxDescs[0].params[i].defaultValue;
            c.set(v);
            const int n = 1 << 17;
            std::vector<float> l(size_t(n), 0.0f), r(size_t(n), 0.0f);
            l[0] = r[0] = 1.0f;
            fxp->reset();
            fxp->process(l.data(), r.data(), n, v, 120.0);
            double worst = 0.0;
            for (const Probe& p : c.probes) {
                std::complex<double> h = 0.0;
                const double w = 2.0 * std::numbers::pi * p.hz / rate;
                for (int i = 0; i < n; ++i) h += double(l[size_t(i)]) * std::polar(1.0, -w * i);
                const double db = 20.0 * std::log10(std::abs(h));
                // Shelves only approach their gain at 0 Hz and Nyquist.
                const double tol = (p.hz < 2 || p.hz > nyq - 2) ? 0.05 : 0.01;
                EXPECT_NEAR(db, p.expectDb, tol) << p.hz << " Hz";
                worst = std::max(worst, std::fabs(db - p.expectDb));
            }
            std::printf("[eq] %6d Hz %-28s largest difference from the analytic curve %.4f dB\n", rate,
                        c.name, worst);
        }
    }
}

// The delay's tone filters (second-order Butterworth high- and low-pass on every echo)
// against their analytic responses: the first echo of an impulse, without feedback and
// fully wet, is the two filters' impulse response.
TEST(SampleRates, DelayToneFiltersMatchTheAnalyticCurvesAt441_48_96k) {
    for (int rate : {44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        const double low = 200.0, high = 6000.0;
        auto tanw = [&](double f) { return std::tan(std::numbers::pi * f / rate); };
        auto expect = [&](double f) {
            return -10.0 * std::log10(1.0 + std::pow(tanw(low) / tanw(f), 4)) -
                   10.0 * std::log10(1.0 + std::pow(tanw(f) / tanw(high), 4));
        };
        ParamValues v = fxDefaults(int(FxKind::Delay));
        v[fxparam::delay::kSync] = 0;
        v[fxparam::delay::kTime] = 10;  // 10 ms: a whole number of frames at every rate
        v[fxparam::delay::kFeedback] = 0;
        v[fxparam::delay::kMix] = 100;
        v[fxparam::delay::kLowCut] = float(low);
        v[fxparam::delay::kHighCut] = float(high);
        auto fxp = createFx(int(FxKind::Delay), rate);
        const int n = 1 << 16;
        std::vector<float> l(size_t(n), 0.0f), r(size_t(n), 0.0f);
        l[0] = r[0] = 1.0f;
        fxp->reset();
        fxp->process(l.data(), r.data(), n, v, 120.0);
        const int at = rate / 100;
        double worst = 0.0;
        for (double hz : {50.0, 200.0, 1000.0, 3000.0, 6000.0, 12000.0}) {
            std::complex<double> h = 0.0;
            const double w = 2.0 * std::numbers::pi * hz / rate;
            for (int i = at; i < n; ++i) h += double(l[size_t(i)]) * std::polar(1.0, -w * (i - at));
            const double db = 20.0 * std::log10(std::abs(h));
            EXPECT_NEAR(db, expect(hz), 0.01) << hz << " Hz";
            worst = std::max(worst, std::fabs(db - expect(hz)));
        }
        std::printf("[filters] delay %6d Hz: largest difference from the analytic curve %.4f dB\n", rate,
                    worst);
    }
}

// ---------------------------------------------------------------------------------------
// 6. Denormals and silence

// A loud burst through each effect, then silence. The output never holds a subnormal
// number (the renderer flushes them, so no feedback loop can slow down on them); at the end
// of the tail the graph reports (the -60 dB point of the effect's own formula) the output
// has fallen at least that far below its level during the burst, and it keeps falling to
// exact zero.
TEST(Silence, TailsDecayToExactZeroWithoutSubnormals) {
    struct Case {
        const char* name;
        FxKind kind;
        std::function<void(Effect&)> set;
        double seconds;  // render length after the burst
    };
    const std::vector<Case> cases = {
        {"reverb", FxKind::Reverb, [](Effect& e) { e.params[fxparam::reverb::kMix] = 100; }, 30},
        {"reverb grande", FxKind::Reverb,
         [](Effect& e) {
             e.params[fxparam::reverb::kSize] = 100;
             e.params[fxparam::reverb::kMix] = 100;
         },
         120},
        {"delay 60 %", FxKind::Delay,
         [](Effect& e) {
             e.params[fxparam::delay::kSync] = 0;
             e.params[fxparam::delay::kFeedback] = 60;
             e.params[fxparam::delay::kMix] = 100;
         },
         60},
        {"EQ", FxKind::Eq,
         [](Effect& e) {
             e.params[fxparam::eq::kHpf] = 40;
             e.params[fxparam::eq::kP1Gain] = 12;
             e.params[fxparam::eq::kP1Q] = 12;
             e.params[fxparam::eq::kLsGain] = 6;
         },
         10},
        {"compresor", FxKind::Compressor, [](Effect&) {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        MediaPool pool;
        const int64_t burstEnd = kRate / 2;
        auto burst =
            test::addMedia(pool, "b", {test::noise(burstEnd, 9, 0.9f), test::noise(burstEnd, 10, 0.9f)});
        const std::string tid = p.addTrack("t", TrackRole::Other)->id;
        p.addMediaClip(tid, *burst, 0);
        c.set(addFx(p.findTrack(tid)->inserts, c.kind));
        auto g = test::build(p, pool);
        const int64_t frames = burstEnd + int64_t(c.seconds * kRate);
        const Stereo out = offline(*g, 0, frames);
        int64_t subnormal = 0, lastNonZero = -1;
        for (int64_t i = 0; i < frames; ++i) {
            for (float x : {out.left[size_t(i)], out.right[size_t(i)]}) {
                if (std::fpclassify(x) == FP_SUBNORMAL) ++subnormal;
                if (x != 0.0f) lastNonZero = i;
            }
        }
        auto peakDb = [&](int64_t from, int64_t span) {
            const size_t a = size_t(std::min(from, frames - span)), b = a + size_t(span);
            return 20.0 * std::log10(std::max({1e-300, peakOf(out.left, a, b), peakOf(out.right, a, b)}));
        };
        const int64_t win = kRate / 10;
        const double during = peakDb(burstEnd - win, win);
        // The -60 dB point: after it no sample comes within 60 dB of the burst's peak.
        const double limit = std::pow(10.0, (during - 60.0) / 20.0);
        int64_t lastLoud = -1;
        for (int64_t i = 0; i < frames; ++i)
            if (std::fabs(out.left[size_t(i)]) > limit || std::fabs(out.right[size_t(i)]) > limit)
                lastLoud = i;
        const double t60 = double(lastLoud + 1 - burstEnd) / kRate;
        std::printf("[silence] %-14s -60 dB after %6.3f s (tail the graph reports %5.2f s); ", c.name, t60,
                    double(g->tailFrames) / kRate);
        if (lastNonZero + 1 < frames)
            std::printf("exact zero after %.2f s\n", double(lastNonZero + 1 - burstEnd) / kRate);
        else
            std::printf("still %.1f dB at the end\n", peakDb(frames - win, win) - during);
        EXPECT_EQ(subnormal, 0);
        EXPECT_LE(t60, double(g->tailFrames) / kRate + 0.25);
        EXPECT_LT(lastNonZero + 1, frames) << "still sounding at the end of the render";
    }
}

// The mastering job drives its effects directly, outside the renderer: its thread must
// flush subnormals too, or the equaliser's tail after the song ends falls into them (slow
// on every x86 core) and leaves them in the file.
TEST(Silence, MasteringChainFlushesSubnormalsLikeTheRenderer) {
    AudioBuffer in;
    const int64_t burst = kRate / 2, frames = 12 * int64_t(kRate);
    in.allocate(2, uint64_t(frames), kRate);
    const auto nl = test::noise(burst, 21, 0.9f), nr = test::noise(burst, 22, 0.9f);
    std::copy(nl.begin(), nl.end(), in.channels[0].begin());
    std::copy(nr.begin(), nr.end(), in.channels[1].begin());
    std::vector<Effect> chain;
    Effect& eq = addFx(chain, FxKind::Eq);
    eq.params[fxparam::eq::kHpf] = 30;
    eq.params[fxparam::eq::kP1Freq] = 60;
    eq.params[fxparam::eq::kP1Gain] = 12;
    eq.params[fxparam::eq::kP1Q] = 12;
    addFx(chain, FxKind::Reverb);
    auto out = processThroughEffects(in, chain, 120.0, nullptr, nullptr);
    ASSERT_TRUE(out);
    int64_t subnormal = 0;
    for (const auto& ch : out->channels)
        for (float x : ch) subnormal += std::fpclassify(x) == FP_SUBNORMAL;
    std::printf("[silence] mastering chain: %lld subnormal samples in %lld\n", (long long)subnormal,
                (long long)(2 * frames));
    EXPECT_EQ(subnormal, 0);
}

}  // namespace
}  // namespace tavro
