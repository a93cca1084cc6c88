// The live engine's real-time side driven through process() the way the device thread
// calls it, period by period, with no device: transport fades, seek, loop, count-in,
// metronome, the capture ring, preview, the latency test signal, graph hand-over, load
// figures, an allocation guard over every feature, and a two-thread stress run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "engine/audio_engine.h"
#include "render_test_util.h"
#include "support/alloc_guard.h"

namespace tavro {
namespace {

constexpr int kRate = 48000;

// A timeline in which every frame names itself: one centred track playing a mono ramp
// (frame t holds (t + 1) / 2^18), with the offline render of it as the reference.
struct Timeline {
    Project project;
    MediaPool pool;
    std::vector<float> refL, refR;

    explicit Timeline(int64_t frames = 240000) {
        std::vector<float> ramp(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) ramp[size_t(i)] = float(i + 1) / 262144.0f;
        auto media = test::addMedia(pool, "ramp", {ramp});
        Track* t = project.addTrack("t", TrackRole::Other);
        project.addMediaClip(t->id, *media, 0);
        auto r = test::renderOffline(*graph(), 0, int(frames));
        refL = std::move(r.left);
        refR = std::move(r.right);
    }
    std::unique_ptr<RenderGraph> graph() const { return test::build(project, pool); }
};

// One engine and the output of its last period.
struct Live {
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();
    std::vector<float> out;

    // Runs one device period; every output sample starts poisoned, so a sample the
    // callback fails to write shows.
    const std::vector<float>& period(int frames, const float* in = nullptr) {
        out.assign(size_t(frames) * 2, 123.0f);
        engine->process(out.data(), in, frames);
        return out;
    }
    float left(int k) const { return out[size_t(2 * k)]; }
    float right(int k) const { return out[size_t(2 * k + 1)]; }
    AudioEngine* operator->() { return engine.get(); }
};

// Output frames [at, at + count) of the last period came from timeline frames
// [from, from + count), faded from a to b over `fadeLength` frames counted from `fadeAt`.
void expectFrames(const Live& l, const Timeline& tl, int at, int count, int64_t from, double a = 1.0,
                  double b = 1.0, int fadeAt = 0, int fadeLength = 0) {
    for (int k = 0; k < count; ++k) {
        const int f = at + k;
        double g = 1.0;
        if (fadeLength > 0) g = a + (b - a) * double(f - fadeAt + 1) / double(fadeLength);
        const size_t t = size_t(from + k);
        ASSERT_NEAR(l.left(f), tl.refL[t] * g, 2e-6) << "frame " << f << " from " << t;
        ASSERT_NEAR(l.right(f), tl.refR[t] * g, 2e-6) << "frame " << f << " from " << t;
    }
}

void expectSilent(const Live& l, int at = 0, int count = -1) {
    if (count < 0) count = int(l.out.size() / 2) - at;
    for (int k = at; k < at + count; ++k) {
        ASSERT_EQ(l.left(k), 0.0f) << k;
        ASSERT_EQ(l.right(k), 0.0f) << k;
    }
}

// Frequency of a click from its upward zero crossings (interpolated) over `span` frames.
double measureFrequency(const std::vector<float>& x, size_t start, size_t span) {
    std::vector<double> crossings;
    for (size_t i = start + 1; i < start + span && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back(double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]));
    if (crossings.size() < 3) return 0.0;
    return double(crossings.size() - 1) / (crossings.back() - crossings.front()) * kRate;
}

// A stereo input whose samples name the frame they were captured at.
struct InputSignal {
    std::vector<float> data;
    void fill(int64_t firstFrame, int frames) {
        data.resize(size_t(frames) * 2);
        for (int k = 0; k < frames; ++k) {
            data[size_t(2 * k)] = sample(firstFrame + k, 0);
            data[size_t(2 * k + 1)] = sample(firstFrame + k, 1);
        }
    }
    static float sample(int64_t frame, int ch) {
        return (ch ? -1.0f : 1.0f) * float(frame % 100000 + 1) * 1e-6f;
    }
};

TEST(LiveEngine, ConstructionStateMatchesAClosedIdleEngine) {
    Live l;
    EXPECT_EQ(l->requests.deviceRate.load(), kRate);
    EXPECT_EQ(l->render->sampleRate(), kRate);
    EXPECT_EQ(l->accentClick.size(), size_t(1440));
    EXPECT_EQ(l->normalClick.size(), size_t(1440));
    EXPECT_EQ(l->recordRing->capacity(), uint64_t(4194304));
    EXPECT_EQ(l->requests.seek.load(), -1);
    EXPECT_EQ(l->published.firstRecordedFrame.load(), -1);
    EXPECT_EQ(l->nextSerial, 1);
    EXPECT_FLOAT_EQ(l->requests.metronomeGain.load(), 0.5f);
    EXPECT_EQ(l->requests.metronomeBpm.load(), 120.0);
    EXPECT_FALSE(l->isOpen());
    // The clicks: 1760 Hz and 1100 Hz sines under a 6 ms decay.
    for (size_t i : {size_t(1), size_t(77), size_t(1439)}) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const double t = double(i) / kRate;
        EXPECT_NEAR(l->accentClick[i], std::sin(2 * std::numbers::pi * 1760 * t) * std::exp(-t / 0.006),
                    1e-6);
        EXPECT_NEAR(l->normalClick[i], std::sin(2 * std::numbers::pi * 1100 * t) * std::exp(-t / 0.006),
                    1e-6);
    }
    l->makeClicks(44100);
    EXPECT_EQ(l->accentClick.size(), size_t(1323));
}

TEST(LiveTransport, PlayFadesInStopFadesOutOverOneSliceAndReturnsToThePlayStart) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    l->seek(1000);  // no device and stopped: applied at once
    EXPECT_EQ(l->published.playhead.load(), 1000);

    l.period(256);
    expectSilent(l);
    EXPECT_FALSE(l->published.playing.load());
    EXPECT_EQ(l->published.playhead.load(), 1000);

    l->play();
    l.period(256);
    expectFrames(l, tl, 0, 256, 1000, 0.0, 1.0, 0, 256);
    EXPECT_NEAR(l.left(0), tl.refL[1000] / 256.0, 1e-7);  // first frame scaled by 1/n
    EXPECT_TRUE(l->published.playing.load());
    EXPECT_EQ(l->published.playhead.load(), 1256);

    l.period(256);
    expectFrames(l, tl, 0, 256, 1256);
    EXPECT_EQ(l->published.playhead.load(), 1512);

    // Stop as the transport does it: stop, then seek back to where playback started.
    l->stop();
    l->seek(1000);
    l.period(256);
    expectFrames(l, tl, 0, 256, 1512, 1.0, 0.0, 0, 256);
    EXPECT_EQ(l.left(255), 0.0f);
    EXPECT_FALSE(l->published.playing.load());
    EXPECT_EQ(l->published.playhead.load(), 1768);  // 256 past where the stop was noticed

    l.period(256);
    expectSilent(l);
    EXPECT_EQ(l->published.playhead.load(), 1000);

    // A second stop, while stopped, goes to the start.
    l->stop();
    l->seek(0);
    EXPECT_EQ(l->published.playhead.load(), 0);
    l.period(256);
    expectSilent(l);
    EXPECT_EQ(l->published.playhead.load(), 0);
}

TEST(LiveTransport, SeekWhilePlayingFadesOutAtTheOldPlaceAndInAtTheTarget) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    l->play();
    l.period(256);
    l.period(256);
    expectFrames(l, tl, 0, 256, 256);

    l->seek(5000);
    EXPECT_EQ(l->published.playhead.load(), 512);  // the audio thread applies it
    l.period(256);
    expectFrames(l, tl, 0, 256, 512, 1.0, 0.0, 0, 256);
    EXPECT_EQ(l->published.playhead.load(), 5000);
    l.period(256);
    expectFrames(l, tl, 0, 256, 5000, 0.0, 1.0, 0, 256);
    EXPECT_EQ(l->published.playhead.load(), 5256);
    l.period(256);
    expectFrames(l, tl, 0, 256, 5256);

    l->seek(-40);  // clamped to 0
    l.period(256);
    EXPECT_EQ(l->published.playhead.load(), 0);
    l.period(256);
    expectFrames(l, tl, 0, 256, 0, 0.0, 1.0, 0, 256);
}

TEST(LiveTransport, LoopWrapsInsideTheSlice) {
    struct Piece {
        int at, count;
        int64_t from;
    };
    struct Case {
        bool on;
        int64_t start, end, from;
        std::vector<Piece> pieces;
        int64_t playhead;
    };
    const Case cases[] = {
        {true, 1000, 1100, 900, {{0, 200, 900}, {200, 56, 1000}}, 1056},
        {true, 1000, 1064, 900, {{0, 164, 900}, {164, 64, 1000}, {228, 28, 1000}}, 1028},
        {true, 1000, 1100, 1100, {{0, 256, 1100}}, 1356},  // at the loop end: straight on
        {true, 1000, 1100, 1200, {{0, 256, 1200}}, 1456},  // beyond it: straight on
        {true, 500, 500, 400, {{0, 256, 400}}, 656},       // empty range: loop stays off
        {false, 1000, 1100, 900, {{0, 256, 900}}, 1156},
    };
    Timeline tl;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " from " << c.from);
        Live l;
        l->setGraph(tl.graph());
        l->setLoop(c.on, c.start, c.end);
        EXPECT_EQ(l->requests.loopOn.load(), c.on && c.start < c.end);
        l->seek(c.from);
        l->play();
        l.period(256);
        for (const Piece& p : c.pieces) expectFrames(l, tl, p.at, p.count, p.from, 0.0, 1.0, 0, 256);
        EXPECT_EQ(l->published.playhead.load(), c.playhead);
    }
    // The next period of the first case wraps three times: 1056..1099, 1000..1099 twice,
    // then 1000..1011.
    Live l;
    l->setGraph(tl.graph());
    l->setLoop(true, 1000, 1100);
    l->seek(900);
    l->play();
    l.period(256);
    l.period(256);
    expectFrames(l, tl, 0, 44, 1056);
    expectFrames(l, tl, 44, 100, 1000);
    expectFrames(l, tl, 144, 100, 1000);
    expectFrames(l, tl, 244, 12, 1000);
    EXPECT_EQ(l->published.playhead.load(), 1012);
}

TEST(LiveTransport, CountInClicksEightBeatsThenPlaysFromWherePlayWasRequested) {
    Timeline tl;
    for (bool metronome : {false, true}) {
        SCOPED_TRACE(metronome ? "metronome on" : "metronome off");
        Live l;
        l->setGraph(tl.graph());
        l->setMetronome(metronome, 120.0, 4, 0.0f);  // gain 1.0: clicks at half of it
        l->seek(48000);
        l->playWithCountIn(192000);
        std::vector<float> left, right;
        for (int p = 0; p < 750; ++p) {
            l.period(256);
            for (int k = 0; k < 256; ++k) {
                left.push_back(l.left(k));
                right.push_back(l.right(k));
            }
            if (p < 749) {
                ASSERT_TRUE(l->published.countingIn.load()) << p;
            }
            ASSERT_TRUE(l->published.playing.load());
            ASSERT_EQ(l->published.playhead.load(), 48000);
        }
        EXPECT_FALSE(l->published.countingIn.load());
        ASSERT_EQ(left, right);

        // Clicks: runs of sound separated by silence.
        std::vector<size_t> starts, ends;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i] == 0.0f) continue;
            if (ends.empty() || i > ends.back() + 1000) {
                starts.push_back(i);
                ends.push_back(i);
            }
            ends.back() = i;
        }
        ASSERT_EQ(starts.size(), size_t(8));
        for (size_t c = 0; c < 8; ++c) {
            const size_t beat = c * 24000;
            EXPECT_EQ(starts[c], beat + 1);   // a click's own first sample is sin(0)
            EXPECT_LT(ends[c], beat + 1440);  // 30 ms long
            const bool accent = c == 0 || c == 4;
            const std::vector<float>& click = accent ? l->accentClick : l->normalClick;
            for (size_t i = 0; i < 1440; ++i)
                ASSERT_NEAR(left[beat + i], click[i] * 0.5f, 1e-7) << c << " " << i;
            float peak = 0.0f;
            for (size_t i = 0; i < 1440; ++i) peak = std::max(peak, std::fabs(left[beat + i]));
            EXPECT_NEAR(peak, 0.5f, 0.08f);
            const double hz = measureFrequency(left, beat, 720);
            EXPECT_NEAR(hz, accent ? 1760.0 : 1100.0, 5.0) << "click " << c + 1;
        }

        // Playback starts with a fade-in where play was requested; the metronome, when
        // on, carries on with the timeline's own grid (frame 48000 is beat 2, a plain click).
        l.period(256);
        for (int k = 0; k < 256; ++k) {
            const double fade = double(k + 1) / 256.0;
            const float click = metronome ? l->normalClick[size_t(k)] * 0.5f : 0.0f;
            ASSERT_NEAR(l.left(k), tl.refL[size_t(48000 + k)] * fade + click, 2e-6) << k;
        }
        EXPECT_EQ(l->published.playhead.load(), 48256);
    }
}

TEST(LiveTransport, CountInEndingInsideAPeriodPlaysTheRestOfIt) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    l->playWithCountIn(1000);
    for (int p = 0; p < 3; ++p) l.period(256);
    l.period(256);
    for (int k = 0; k < 232; ++k) ASSERT_NEAR(l.left(k), l->accentClick[size_t(768 + k)] * 0.25f, 1e-7) << k;
    expectFrames(l, tl, 232, 24, 0, 0.0, 1.0, 232, 24);  // a 24-frame slice fading in
    EXPECT_FALSE(l->published.countingIn.load());
    EXPECT_EQ(l->published.playhead.load(), 24);
}

TEST(LiveTransport, StopDuringTheCountInSilencesAtOnce) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    l->seek(3000);
    l->playWithCountIn(192000);
    l.period(256);
    EXPECT_TRUE(l->published.countingIn.load());
    l->stop();
    l.period(256);
    expectSilent(l);
    EXPECT_FALSE(l->published.playing.load());
    EXPECT_FALSE(l->published.countingIn.load());
    EXPECT_EQ(l->published.playhead.load(), 3000);
    // The count-in request was used: a plain play starts at once.
    l->play();
    l.period(256);
    expectFrames(l, tl, 0, 256, 3000, 0.0, 1.0, 0, 256);
}

TEST(LiveTransport, SeekDuringTheCountInIsAppliedWhenItEnds) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    l->seek(2000);
    l->playWithCountIn(1024);
    l.period(256);
    l->seek(7000);
    for (int p = 0; p < 2; ++p) {
        l.period(256);
        EXPECT_EQ(l->published.playhead.load(), 2000);
        EXPECT_EQ(l->requests.seek.load(), 7000);
    }
    l.period(256);  // the count-in's last period
    EXPECT_FALSE(l->published.countingIn.load());
    EXPECT_EQ(l->published.playhead.load(), 7000);
    EXPECT_EQ(l->requests.seek.load(), -1);
    l.period(256);
    expectFrames(l, tl, 0, 256, 7000, 0.0, 1.0, 0, 256);
    EXPECT_EQ(l->published.playhead.load(), 7256);
}

TEST(LiveRecording, SeekWhileCapturingIsRefusedSoTheTakeStaysContiguous) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    InputSignal in;
    l->seek(3000);
    l->setRecordArmed(true);
    l->play();
    int64_t captured = 0;
    auto run = [&] {
        in.fill(captured, 256);
        l.period(256, in.data.data());
        captured += 256;
    };
    run();
    EXPECT_EQ(l->published.firstRecordedFrame.load(), 3000);
    l->seek(9000);  // refused: the take is being captured
    EXPECT_EQ(l->requests.seek.load(), -1);
    run();
    expectFrames(l, tl, 0, 256, 3256);
    EXPECT_EQ(l->published.playhead.load(), 3512);

    // A seek that reached the engine anyway waits while the input is captured.
    l->requests.seek.store(20000);
    run();
    expectFrames(l, tl, 0, 256, 3512);
    EXPECT_EQ(l->requests.seek.load(), 20000);

    // Stopping and seeking back to the start of the take is accepted.
    l->stop();
    l->seek(3000);
    run();  // the stopping slice, still captured
    EXPECT_EQ(l->published.playhead.load(), 4024);
    l.period(256);
    EXPECT_EQ(l->published.playhead.load(), 3000);

    std::vector<float> take;
    EXPECT_EQ(l->drainRecording(take), size_t(4 * 256 * 2));
    for (int64_t f = 0; f < 4 * 256; ++f) {
        ASSERT_EQ(take[size_t(2 * f)], InputSignal::sample(f, 0)) << f;
        ASSERT_EQ(take[size_t(2 * f + 1)], InputSignal::sample(f, 1)) << f;
    }
    EXPECT_EQ(l->published.droppedFrames.load(), 0);
}

TEST(LiveRecording, SeekDuringTheCountInOfATakeMovesItsStart) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    InputSignal in;
    in.fill(0, 256);
    l->setRecordArmed(true);
    l->playWithCountIn(512);
    l.period(256, in.data.data());
    l->seek(6000);  // kept: nothing is captured yet
    EXPECT_EQ(l->requests.seek.load(), 6000);
    l.period(256, in.data.data());
    EXPECT_EQ(l->published.firstRecordedFrame.load(), -1);  // the count-in is not captured
    EXPECT_EQ(l->recordRing->available(), uint64_t(0));
    l.period(256, in.data.data());
    EXPECT_EQ(l->published.firstRecordedFrame.load(), 6000);
    expectFrames(l, tl, 0, 256, 6000, 0.0, 1.0, 0, 256);
    EXPECT_EQ(l->recordRing->available(), uint64_t(512));
}

TEST(LiveMetronome, ClicksEvery7200FramesAt400Bpm) {
    Live l;
    l->setMetronome(true, 1000.0, 4, 0.0f);
    EXPECT_EQ(l->requests.metronomeBpm.load(), 400.0);
    l->play();
    std::vector<float> left;
    for (int p = 0; p < 300; ++p) {
        l.period(256);
        for (int k = 0; k < 256; ++k) left.push_back(l.left(k));
    }
    // No graph: the output is the clicks alone, never faded, accents every 4 beats.
    for (size_t f = 0; f < left.size(); ++f) {
        const size_t beat = f / 7200, offset = f % 7200;
        float want = 0.0f;
        if (offset < 1440) want = (beat % 4 == 0 ? l->accentClick : l->normalClick)[offset] * 0.5f;
        ASSERT_NEAR(left[f], want, 1e-7) << f;
    }
}

TEST(LiveMetronome, SetMetronomeClampsTempoAndBeats) {
    struct Case {
        double bpm;
        int beats;
        float gainDb;
        double wantBpm;
        int wantBeats;
        float wantGain;
    };
    const Case cases[] = {{1000, 0, 0.0f, 400, 1, 1.0f},
                          {5, 40, -6.0f, 20, 32, 0.50118723f},
                          {90.5, 3, -20.0f, 90.5, 3, 0.1f},
                          {120, -2, 6.0f, 120, 1, 1.9952623f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bpm " << c.bpm << " beats " << c.beats);
        Live l;
        l->setMetronome(true, c.bpm, c.beats, c.gainDb);
        EXPECT_EQ(l->requests.metronomeBpm.load(), c.wantBpm);
        EXPECT_EQ(l->requests.metronomeBeats.load(), c.wantBeats);
        EXPECT_NEAR(l->requests.metronomeGain.load(), c.wantGain, 1e-6);
        EXPECT_TRUE(l->requests.metronomeOn.load());
    }
    // One beat per bar: every click is an accent.
    Live l;
    l->setMetronome(true, 400.0, 0, 0.0f);
    std::vector<float> left(7200 * 3, 0.0f), right(7200 * 3, 0.0f);
    l->renderMetronome(left.data(), right.data(), 0, 7200 * 3);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(left[size_t(b * 7200 + 5)], l->accentClick[5] * 0.5f);
}

TEST(LiveCapture, FullRingWritesWhatFitsAndCountsTheDroppedFrames) {
    Live l;
    const uint64_t capacity = l->recordRing->capacity();
    {
        std::vector<float> filler(size_t(capacity - 100), 0.25f);
        ASSERT_EQ(l->recordRing->write(filler.data(), filler.size()), filler.size());
    }
    InputSignal in;
    in.fill(0, 256);
    l->setRecordArmed(true);
    l->play();
    l.period(256, in.data.data());
    EXPECT_EQ(l->recordRing->available(), capacity);
    EXPECT_EQ(l->published.droppedFrames.load(), 206);  // 100 of 512 floats fit

    std::vector<float> all;
    EXPECT_EQ(l->drainRecording(all), size_t(capacity));
    EXPECT_EQ(l->recordRing->available(), uint64_t(0));
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(all[size_t(capacity - 100) + i], in.data[i]) << i;

    // Capture goes on as soon as there is room.
    l.period(256, in.data.data());
    EXPECT_EQ(l->recordRing->available(), uint64_t(512));
    EXPECT_EQ(l->published.droppedFrames.load(), 206);

    // Arming again while armed keeps the counts; a new take resets them.
    l->setRecordArmed(true);
    EXPECT_EQ(l->published.droppedFrames.load(), 206);
    EXPECT_EQ(l->published.firstRecordedFrame.load(), 0);
    l->setRecordArmed(false);
    l->setRecordArmed(true);
    EXPECT_EQ(l->published.droppedFrames.load(), 0);
    EXPECT_EQ(l->published.firstRecordedFrame.load(), -1);
    l->recordRing->clear();
    EXPECT_EQ(l->recordRing->available(), uint64_t(0));
}

TEST(LiveInput, PeaksRiseAndAreTakenAndMonitoringAddsTheInput) {
    Live l;
    std::vector<float> in(512, 0.0f);
    in[10] = -0.75f;
    in[301] = 0.5f;
    l.period(256, in.data());
    expectSilent(l);  // not monitored
    float pl = 0, pr = 0;
    l->takeInputPeaks(pl, pr);
    EXPECT_EQ(pl, 0.75f);
    EXPECT_EQ(pr, 0.5f);
    l->takeInputPeaks(pl, pr);
    EXPECT_EQ(pl, 0.0f);
    EXPECT_EQ(pr, 0.0f);

    l->setInputMonitor(true, -6.0f);
    l.period(256, in.data());
    const float g = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_FLOAT_EQ(l.left(5), -0.75f * g);
    EXPECT_FLOAT_EQ(l.right(150), 0.5f * g);
    EXPECT_EQ(l.left(6), 0.0f);
}

TEST(LivePreview, AddsEachChannelAtMinus3dBAndClearsItselfAtTheEnd) {
    AudioBuffer mono, stereo;
    mono.sampleRate = stereo.sampleRate = kRate;
    mono.frames = stereo.frames = 1000;
    mono.channels = {std::vector<float>(1000)};
    stereo.channels = {std::vector<float>(1000), std::vector<float>(1000)};
    for (int i = 0; i < 1000; ++i) {
        mono.channels[0][size_t(i)] = float(i + 1) / 1024.0f;
        stereo.channels[0][size_t(i)] = float(i + 1) / 2048.0f;
        stereo.channels[1][size_t(i)] = -float(i + 1) / 4096.0f;
    }
    for (const AudioBuffer* b : {&mono, &stereo}) {
        Live l;
        l->startPreview(b);
        EXPECT_EQ(l->previewProgress(), 0.0);
        const std::vector<float>& r = b->channels.size() > 1 ? b->channels[1] : b->channels[0];
        for (int p = 0; p < 4; ++p) {
            l.period(256);
            for (int k = 0; k < 256; ++k) {
                const int f = p * 256 + k;
                const float wl = f < 1000 ? b->channels[0][size_t(f)] * 0.7071f : 0.0f;
                const float wr = f < 1000 ? r[size_t(f)] * 0.7071f : 0.0f;
                ASSERT_EQ(l.left(k), wl) << f;
                ASSERT_EQ(l.right(k), wr) << f;
            }
            if (p == 0) {
                EXPECT_DOUBLE_EQ(l->previewProgress(), 0.256);
            }
        }
        EXPECT_EQ(l->requests.preview.load(), nullptr);
        EXPECT_EQ(l->previewProgress(), 0.0);
    }
    // Starting the same buffer again starts it from its beginning.
    Live l;
    l->startPreview(&mono);
    l.period(256);
    l->startPreview(&mono);
    l.period(256);
    EXPECT_EQ(l.left(0), mono.channels[0][0] * 0.7071f);
    l->startPreview(nullptr);
    l.period(256);
    expectSilent(l);
}

TEST(LiveTestSignal, ReplacesEverythingElseAndCapturesItsLengthPlusTheExtra) {
    Timeline tl;
    AudioBuffer signal;
    signal.sampleRate = kRate;
    signal.frames = 48000;
    signal.channels = {test::noise(48000, 3, 0.8f)};
    AudioBuffer tone;
    tone.sampleRate = kRate;
    tone.frames = 200000;
    tone.channels = {test::sine(200000, 440.0)};

    Live l;
    l->setGraph(tl.graph());
    l->setMetronome(true, 120.0, 4, 0.0f);
    l->setInputMonitor(true, 0.0f);
    l->startPreview(&tone);
    l->play();
    l->playTestSignal(&signal, 9600);
    InputSignal in;
    int64_t frame = 0;
    for (int p = 0; p < 116; ++p) {  // 116 periods of 500 frames cover 57600 and more
        in.fill(frame, 500);
        l.period(500, in.data.data());
        for (int k = 0; k < 500; ++k, ++frame) {
            const float want = frame < 48000 ? signal.channels[0][size_t(frame)] : 0.0f;
            ASSERT_EQ(l.left(k), want) << frame;
            ASSERT_EQ(l.right(k), want) << frame;
        }
        if (p < 115) {
            ASSERT_NE(l->requests.testSignal.load(), nullptr) << p;
        }
    }
    EXPECT_EQ(l->requests.testSignal.load(), nullptr);
    std::vector<float> captured;
    EXPECT_EQ(l->drainRecording(captured), size_t(57600 * 2));
    for (int64_t f = 0; f < 57600; ++f) ASSERT_EQ(captured[size_t(2 * f)], InputSignal::sample(f, 0)) << f;

    // Afterwards the output is the engine's own again.
    in.fill(frame, 500);
    l.period(500, in.data.data());
    bool sound = false;
    for (int k = 0; k < 500; ++k) sound = sound || l.left(k) != 0.0f;
    EXPECT_TRUE(sound);
    EXPECT_EQ(l->recordRing->available(), uint64_t(0));  // not armed: nothing captured

    // A null buffer stops a running test signal.
    l->playTestSignal(&signal, 0);
    l.period(500, in.data.data());
    l->playTestSignal(nullptr, 0);
    EXPECT_EQ(l->requests.testSignal.load(), nullptr);
}

TEST(LiveGraphs, PublishedBySerialAcknowledgedAndRetired) {
    Timeline tl(4096);
    Live l;
    l->setGraph(tl.graph());
    ASSERT_NE(l->requests.graph.load(), nullptr);
    EXPECT_EQ(l->requests.graph.load()->serial, 1);
    EXPECT_EQ(l->nextSerial, 2);
    EXPECT_EQ(l->published.ackSerial.load(), 0);
    l.period(64);
    EXPECT_EQ(l->published.ackSerial.load(), 1);

    // With no device every older graph goes at once; the current one stays.
    l->setGraph(tl.graph());
    l->setGraph(tl.graph());
    ASSERT_EQ(l->graphs.size(), size_t(1));
    EXPECT_EQ(l->graphs[0]->serial, 3);
    EXPECT_EQ(l->requests.graph.load(), l->graphs[0].get());
    l->collectGraphs();
    EXPECT_EQ(l->graphs.size(), size_t(1));
    l.period(64);
    EXPECT_EQ(l->published.ackSerial.load(), 3);

    // No graph: playback is silent and the position still advances.
    Live none;
    none->play();
    none.period(300);
    expectSilent(none);
    EXPECT_EQ(none->published.playhead.load(), 300);
    none->collectGraphs();
    EXPECT_TRUE(none->graphs.empty());
}

TEST(LiveLoad, StatusCarriesTheLoadFiguresOfAClosedEngine) {
    Timeline tl(8192);
    Live l;
    l->setGraph(tl.graph());
    l->play();
    for (int p = 0; p < 3; ++p) l.period(256);
    AudioStatus s = l->status();
    EXPECT_FALSE(s.open);
    EXPECT_EQ(s.callbacks, 3);
    EXPECT_TRUE(s.backend.empty());
    EXPECT_TRUE(s.device.empty());
    EXPECT_TRUE(s.inputDevice.empty());
    EXPECT_EQ(s.sampleRate, 0);
    EXPECT_EQ(s.periodFrames, 0);
    EXPECT_EQ(s.outputLatencyMs, 0.0);
    EXPECT_EQ(s.inputLatencyMs, 0.0);
    EXPECT_FALSE(s.silent);
    EXPECT_GE(s.loadAverage, 0.0f);

    // A device running two billion frames a second gives a period far shorter than any
    // callback: it counts as an overload and becomes the peak.
    const float before = l->published.loadAverage.load();
    l->requests.deviceRate.store(2000000000);
    l.period(2048);
    s = l->status();
    EXPECT_EQ(s.callbacks, 4);
    EXPECT_GE(s.overloads, 1);
    EXPECT_GT(s.loadPeak, 0.9f);
    EXPECT_NEAR(s.loadAverage, 0.95f * before + 0.05f * s.loadPeak, 1e-3f * s.loadPeak);

    // A period of no frames still counts and handles a preview restart, with a finite load.
    l->requests.deviceRate.store(kRate);
    const int64_t overloads = l->published.overloads.load();
    AudioBuffer b;
    b.frames = 10;
    b.channels = {std::vector<float>(10, 0.1f)};
    l->startPreview(&b);
    std::vector<float> none;
    l->process(none.data(), nullptr, 0);
    EXPECT_EQ(l->published.callbacks.load(), 5);
    EXPECT_FALSE(l->requests.previewRestart.load());
    EXPECT_EQ(l->requests.preview.load(), &b);
    EXPECT_TRUE(std::isfinite(l->published.loadPeak.load()));
    EXPECT_EQ(l->published.overloads.load(), overloads);
}

TEST(LiveLongPeriod, PeriodsLongerThanASliceAreProcessedInSlices) {
    Timeline tl;
    Live l;
    l->setGraph(tl.graph());
    l->play();
    l.period(5000);  // slices of 2048, 2048, 904: only the first fades in
    expectFrames(l, tl, 0, 2048, 0, 0.0, 1.0, 0, 2048);
    expectFrames(l, tl, 2048, 2952, 2048);
    EXPECT_EQ(l->published.playhead.load(), 5000);
    l->stop();
    l.period(5000);  // the stop fades over the first slice only
    expectFrames(l, tl, 0, 2048, 5000, 1.0, 0.0, 0, 2048);
    expectSilent(l, 2048);
    EXPECT_EQ(l->published.playhead.load(), 7048);
}

// Every feature at once over thousands of periods of varied sizes: the callback allocates
// nothing.
TEST(LiveRealtime, CallbackAllocatesNothingWithEveryFeatureActive) {
    Project p;
    MediaPool pool;
    auto mono = test::addMedia(pool, "mono", {test::noise(96000, 7)});
    auto stereo = test::addMedia(pool, "stereo", {test::sine(96000, 220.0), test::sine(96000, 330.0)});
    test::addMedia(pool, "sample", {test::sine(4800, 440.0)});
    const std::string bus = p.addBus("Bus");
    addBuiltinEffect(p.findBus(bus)->inserts, FxKind::Reverb);
    for (int k = 0; k < 4; ++k) {
        Track* t = p.addTrack("t" + std::to_string(k), TrackRole::Other);
        p.addMediaClip(t->id, k % 2 ? *mono : *stereo, 0);
        addBuiltinEffect(p.findTrack(t->id)->inserts, k % 2 ? FxKind::Compressor : FxKind::Delay);
        p.setSend(t->id, bus, -6.0f, false);
    }
    Track* inst = p.addInstrumentTrack("synth", InstrumentKind::Synth);
    const std::string clip = p.addMidiClip(inst->id, 0, 96000, "n");
    for (int n = 0; n < 40; ++n) p.findClip(clip)->addNote(ClipNote{n * 2000, 3000, 48 + n % 24, 100});
    addBuiltinEffect(p.masterInserts, FxKind::TpLimiter);

    AudioBuffer preview, signal;
    preview.frames = 20000;
    preview.channels = {test::sine(20000, 500.0), test::sine(20000, 600.0)};
    signal.frames = 3000;
    signal.channels = {test::noise(3000, 9)};

    Live l;
    l->setGraph(test::build(p, pool));
    l->setLoop(true, 10000, 60000);
    l->setMetronome(true, 133.0, 3, -3.0f);
    l->setInputMonitor(true, -6.0f);
    l->setRecordArmed(true);
    std::vector<float> in(2 * 3000, 0.01f), out(2 * 3000), drained;
    drained.reserve(1 << 20);
    const int sizes[] = {256, 64, 2100, 0, 1, 512, 128, 32};
    int64_t allocations = 0;
    for (int i = 0; i < 2400; ++i) {
        switch (i % 400) {
            case 0: l->playWithCountIn(4000); break;
            case 50: l->startPreview(&preview); break;
            case 90: l->seek(30000 + i); break;
            case 150: l->playTestSignal(&signal, 700); break;
            case 200: l->stop(); break;  // stopped: busy instruments ring on
            case 230: l->play(); break;
            case 300: l->seek(58000); break;
            default: break;
        }
        if (i % 16 == 0) {
            drained.clear();
            l->drainRecording(drained);
        }
        const int frames = sizes[i % 8];
        test::AllocCounter counter;
        l->process(out.data(), in.data(), frames);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(l->published.callbacks.load(), 2400);
    EXPECT_GT(l->published.meters->masterFrames.load(), 0);
}

// A device-like thread runs the callback flat out while this thread drives the engine
// as the UI does. No graph is retired during the run: with no device open the engine
// frees older graphs at once, which only holds while no callback runs (the graph
// hand-over under a running device is in the device tests).
TEST(LiveStress, CallbackThreadAgainstRapidRequests) {
    Timeline tl(48000);
    AudioBuffer a, b, signal;
    a.frames = 3000;
    a.channels = {test::sine(3000, 500.0)};
    b.frames = 700;
    b.channels = {test::sine(700, 600.0), test::sine(700, 700.0)};
    signal.frames = 1500;
    signal.channels = {test::noise(1500, 5)};

    Live l;
    l->setGraph(tl.graph());
    std::atomic<bool> done{false};
    std::atomic<int64_t> periods{0};
    std::thread device([&] {
        std::vector<float> out(2 * 512), in(2 * 512, 0.02f);
        int n = 0;
        while (!done.load(std::memory_order_relaxed)) {
            l->process(out.data(), in.data(), 64 + (n++ % 7) * 64);
            periods.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::vector<float> drained;
    for (int i = 0; i < 20000 || periods.load(std::memory_order_relaxed) < 20000; ++i) {
        switch (i % 11) {
            case 0: l->startPreview(i % 2 ? &a : &b); break;
            case 1: l->playTestSignal(i % 3 ? &signal : nullptr, 200); break;
            case 2: i % 4 ? l->play() : l->stop(); break;
            case 3: l->playWithCountIn(i % 5 * 100); break;
            case 4: l->setLoop(i % 2, 100, 4000 + i % 300); break;
            case 5: l->setMetronome(i % 3 != 0, 60.0 + i % 200, 1 + i % 7, -6.0f); break;
            case 6: l->setInputMonitor(i % 2, -12.0f); break;
            case 7: {
                float pl, pr;
                l->takeInputPeaks(pl, pr);
                break;
            }
            case 8: l->setRecordArmed(i % 3 != 0); break;
            case 9:
                drained.clear();
                l->drainRecording(drained);
                break;
            case 10:
                (void)l->previewProgress();
                (void)l->published.playhead.load();
                (void)l->status();
                break;
        }
        if (i % 64 == 0) std::this_thread::yield();
    }
    done.store(true);
    device.join();
    EXPECT_GE(l->published.callbacks.load(), 20000);
    EXPECT_EQ(l->published.ackSerial.load(), 1);
}

}  // namespace
}  // namespace tavro
