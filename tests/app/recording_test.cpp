// Recording and the round-trip latency on a headless App: a loopback harness runs the
// engine's audio callback with its input fed by its own output of N frames earlier, and the
// App's per-frame update is driven with an explicit UI clock.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app_test_util.h"

namespace tavro {
namespace {

using test::FreshConfig;

struct Loopback : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    std::deque<float> line;  // interleaved stereo delay line
    double now = 100.0;
    AudioStatus status;

    void SetUp() override {
        status.open = true;
        status.device = "Altavoces";
        status.inputDevice = "Microfono";
        status.sampleRate = 48000;
        status.periodFrames = 256;
        status.inputActive = true;
        app.statusSource = [this] { return status; };
        app.settings.inputEnabled = true;
        app.projectOpen = true;
    }
    void setDelay(int frames) { line.assign(size_t(2 * frames), 0.0f); }
    // One UI frame of `frames` audio frames, then the App's per-frame input update.
    void uiFrame(int frames = 800, double dt = 1.0 / 60.0) {
        std::vector<float> out(2 * 256), in(2 * 256);
        for (int done = 0; done < frames; done += 256) {
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = line.front();
                line.pop_front();
            }
            app.engine.process(out.data(), in.data(), 256);
            line.insert(line.end(), out.begin(), out.end());
        }
        now += dt;
        app.updateAudioInput(now, dt);
    }
    std::string lastToast() const { return app.toasts.empty() ? "" : app.toasts.back().text; }
};

TEST_F(Loopback, MeasuresTheRoundTripDelay) {
    struct Row {
        int delay;
        const char* ms;
    };
    for (const Row& row : {Row{480, "10.0"}, Row{300, "6.2"}, Row{1000, "20.8"}}) {
        SCOPED_TRACE(row.delay);
        setDelay(row.delay);
        app.startLatencyTest(now);
        ASSERT_TRUE(app.latencyTest.running);
        for (int i = 0; i < 2000 && app.latencyTest.running; ++i) uiFrame();
        ASSERT_FALSE(app.latencyTest.running);
        EXPECT_TRUE(app.latencyTest.result.ok) << app.latencyTest.result.message;
        EXPECT_EQ(app.settings.measuredLatency, row.delay);
        EXPECT_EQ(app.settings.measuredLatencyKey, "Altavoces|Microfono|48000|256");
        EXPECT_EQ(lastToast(), std::string("Latencia medida: ") + row.ms + " ms (" +
                                   std::to_string(row.delay) + " muestras)");
    }
}

TEST_F(Loopback, AsksForTheSearchWindowAndATenthOfASecondMore) {
    setDelay(480);
    app.startLatencyTest(now);
    EXPECT_EQ(app.engine.requests.testExtra.load(), 24000);
}

TEST_F(Loopback, ASignalThatNeverEndsTimesOutKeepingTheOldValue) {
    app.settings.measuredLatency = 77;
    setDelay(480);
    app.startLatencyTest(now);
    const AudioBuffer* sig = app.engine.requests.testSignal.load();
    double start = now;
    while (app.latencyTest.running) {
        app.engine.requests.testSignal.store(sig);  // a device that never finishes the signal
        now += 0.5;
        app.updateAudioInput(now, 0.5);
    }
    EXPECT_GT(now - start, 15.0);
    EXPECT_LE(now - start, 15.5);
    EXPECT_EQ(app.settings.measuredLatency, 77);
    EXPECT_EQ(lastToast(), "Medicion de latencia no valida: El dispositivo no proceso audio a tiempo "
                           "(\xC2\xBF" "audio en pausa o sin permiso?).");
}

TEST_F(Loopback, CompensationNeedsAMatchingKeyAndTheSwitch) {
    app.settings.measuredLatency = 412;
    app.settings.measuredLatencyKey = "Altavoces|Microfono|48000|256";
    struct Row {
        bool on;
        int period;
        int64_t frames;
        bool matched;
    };
    for (const Row& r : {Row{true, 256, 412, true}, Row{false, 256, 0, true}, Row{true, 512, 0, false}}) {
        SCOPED_TRACE(r.period);
        app.settings.compensateLatency = r.on;
        status.periodFrames = r.period;
        bool matched = !r.matched;
        EXPECT_EQ(app.compensationFrames(matched), r.frames);
        EXPECT_EQ(matched, r.matched);
    }
    app.settings.measuredLatency = -1;
    bool matched = true;
    EXPECT_EQ(app.compensationFrames(matched), 0);
    EXPECT_FALSE(matched);
}

TEST_F(Loopback, InputMeterHoldsThenFalls) {
    auto feed = [&](float peak, double dt) {
        app.engine.published.inputPeakL.store(peak);
        app.engine.published.inputPeakR.store(peak);
        now += dt;
        app.updateAudioInput(now, dt);
    };
    const float half = std::pow(10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 30; ++i) feed(half, 0.1);
    EXPECT_NEAR(app.inputMeter.holdDb[0], -6.0f, 1e-3f);
    EXPECT_NEAR(app.inputMeter.peakDb[0], -6.0f, 1e-3f);
    feed(0.0f, 0.1);
    EXPECT_NEAR(app.inputMeter.peakDb[0], -8.6f, 1e-3f);
    for (int i = 0; i < 13; ++i) feed(0.0f, 0.1);  // 1.4 s since the hold
    EXPECT_NEAR(app.inputMeter.holdDb[0], -6.0f, 1e-3f);
    feed(0.0f, 0.2);
    EXPECT_EQ(app.inputMeter.holdDb[0], -120.0f);
    app.inputMeter = App::InputMeter{};
    feed(1e-6f, 0.1);
    EXPECT_EQ(app.inputMeter.peakDb[1], -120.0f);
    EXPECT_EQ(app.inputMeter.holdDb[1], -120.0f);
    feed(1.0f, 0.1);
    EXPECT_EQ(app.inputMeter.holdDb[0], 0.0f);
}

TEST_F(Loopback, MetronomeFollowsTheNoteValue) {
    struct Row {
        bool open;
        int num, den;
        double bpm;
        int beats;
        bool on;
    };
    app.settings.metronome = true;
    app.project.bpm = 120.0;
    for (const Row& r : {Row{true, 6, 8, 240.0, 6, true}, Row{true, 0, 0, 30.0, 1, true},
                         Row{false, 6, 8, 120.0, 4, false}}) {
        SCOPED_TRACE(r.num);
        app.projectOpen = r.open;
        app.project.timeSigNum = r.num;
        app.project.timeSigDen = r.den;
        app.updateAudioInput(now, 0.01);
        EXPECT_EQ(app.engine.requests.metronomeOn.load(), r.on);
        EXPECT_DOUBLE_EQ(app.engine.requests.metronomeBpm.load(), std::max(20.0, r.bpm));
        EXPECT_EQ(app.engine.requests.metronomeBeats.load(), r.beats);
    }
}

TEST_F(Loopback, ArmingIsRefusedForInstrumentsAndDuringATake) {
    Track* inst = app.project.addTrack("Synth", TrackRole::LeadVocal);
    inst->kind = TrackKind::Instrument;
    const std::string instId = inst->id;
    const std::string voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.armTrack(instId, true);
    EXPECT_EQ(app.armedTrackId(), "");
    EXPECT_EQ(lastToast(), "Las pistas de instrumento graban notas desde el piano roll (\"Grabar notas\")");
    app.armTrack(voz, true);
    EXPECT_EQ(app.armedTrackId(), voz);
    app.recording.active = true;
    app.armTrack(voz, false);
    EXPECT_EQ(app.armedTrackId(), voz);
    EXPECT_EQ(lastToast(), "No se puede cambiar la pista armada mientras se graba");
    app.recording.active = false;
    app.latencyTest.running = true;
    EXPECT_FALSE(app.startRecording());
    EXPECT_EQ(lastToast(), "Espera a que termine la medicion de latencia");
}

}  // namespace
}  // namespace tavro
