// Recording and the round-trip latency on a headless App: a loopback harness runs the
// engine's audio callback with its input fed by its own output of N frames earlier, and the
// App's per-frame update is driven with an explicit UI clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "model/project_folder.h"

namespace tavro {
namespace {

using test::FreshConfig;

// Fixture whose tests play the part of the audio device and the UI thread at once. They call
// process() and updateAudioInput() in turn, so both run on one thread and time moves only as far
// as a test pushes it.
struct Loopback : ::testing::Test {
    // Declared before app, because members are built in declaration order and destroyed in
    // reverse: the configuration is in place when App is constructed and outlives it.
    FreshConfig config;
    App app{nullptr, "", ""};
    std::deque<float> line;  // interleaved stereo delay line
    // UI clock in seconds, handed to updateAudioInput. The helpers and tests advance it by hand,
    // so timeouts and meter holds do not depend on how fast the machine runs.
    double now = 100.0;
    AudioStatus status;

    void SetUp() override {
        status = test::duplexStatus();
        // The lambda returns a fresh copy of status whenever App asks, so a test can change a
        // field such as periodFrames midway and App sees it at the next query.
        app.statusSource = [this] { return status; };
        app.settings.inputEnabled = true;
        app.projectOpen = true;
    }
    // Fills the line with N frames of silence, two floats per frame. uiFrame takes 256 frames off
    // the front before it puts any back, so N must be at least 256. With N = 300 the line holds
    // 600 floats, drops to 88 and returns to 600.
    void setDelay(int frames) { line.assign(size_t(2 * frames), 0.0f); }
    // One UI frame of `frames` audio frames, then the App's per-frame input update.
    void uiFrame(int frames = 800, double dt = 1.0 / 60.0) {
        std::vector<float> out(2 * 256), in(2 * 256);
        // Audio runs in whole blocks of 256, so the count is rounded up: the default 800 becomes
        // four blocks, 1024 frames, while the UI clock moves on by dt regardless.
        for (int done = 0; done < frames; done += 256) {
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = line.front();
                line.pop_front();
            }
            app.engine.process(out.data(), in.data(), 256);
            // The output joins the back of the line after the block has run, so it is heard as
            // input exactly the line's length later. Doing this before the pops would shorten the
            // delay by one block.
            line.insert(line.end(), out.begin(), out.end());
        }
        now += dt;
        app.updateAudioInput(now, dt);
    }
    // UI frames whose input is a known ramp (left v, right -v) instead of the loopback.
    int64_t fed = 0;
    // Feeds whole slices, so a count that is no multiple of the slice is rounded up: 221000 - 960
    // = 220040 frames becomes 459 slices of 480, which is 220320 frames.
    void inputFrames(int64_t frames, int slice = 480) {
        std::vector<float> out(size_t(2 * slice)), in(size_t(2 * slice));
        for (int64_t done = 0; done < frames; done += slice) {
            for (int i = 0; i < slice; ++i, ++fed) {
                // The ramp repeats after 1000 frames and runs from -0.5 to 0.499: frame 0 gives
                // -0.5, frame 500 gives 0. The right channel has the opposite sign, so a sample
                // also tells which channel it came from.
                const float v = float(fed % 1000 - 500) / 1000.0f;
                in[size_t(2 * i)] = v;
                in[size_t(2 * i + 1)] = -v;
            }
            app.engine.process(out.data(), in.data(), slice);
            // 480 frames at 48000 Hz last 0.01 s, so with the default slice the UI clock keeps
            // step with the audio.
            now += 0.01;
            app.updateAudioInput(now, 0.01);
        }
    }
    // Stop, then slices until the take is finished.
    void stopTake() {
        app.stop();
        for (int i = 0; i < 10 && app.recording.active; ++i) inputFrames(480);
    }
    std::filesystem::path takeDir;
    // Points recordings at a temporary folder and turns the count-in off, so capture begins with
    // the first slice after startRecording. Call it before recording, and set countInBars
    // afterwards where a test wants a count-in.
    void useProjectsDir() {
        const auto root = test::makeTempDir("rec");
        app.settings.projectsDir = root.string();
        takeDir = root / "Grabaciones";
        app.settings.countInBars = 0;
    }
    // Returns the newest notice as a copy, or an empty string when there is none, so it can be
    // compared without checking for an empty list first.
    std::string lastToast() const { return app.toasts.empty() ? "" : app.toasts.back().text; }
};

TEST_F(Loopback, MeasuresTheRoundTripDelay) {
    struct Row {
        int delay;
        const char* ms;
    };
    // The milliseconds are frames / 48 at one decimal: 480 gives 10.0, 300 gives 6.25 shown as
    // 6.2, and 1000 gives 20.83 shown as 20.8. Two of the delays are no multiple of the 256-frame
    // block, so the result has to be exact to the frame.
    for (const Row& row : {Row{480, "10.0"}, Row{300, "6.2"}, Row{1000, "20.8"}}) {
        SCOPED_TRACE(row.delay);
        setDelay(row.delay);
        app.startLatencyTest(now);
        ASSERT_TRUE(app.latencyTest.running);
        // 2000 UI frames are about 33 s on the UI clock, well past the 15 s timeout checked
        // further down, so a measurement that finds nothing ends with its own message before this
        // limit.
        for (int i = 0; i < 2000 && app.latencyTest.running; ++i) uiFrame();
        ASSERT_FALSE(app.latencyTest.running);
        EXPECT_TRUE(app.latencyTest.result.ok) << app.latencyTest.result.message;
        EXPECT_EQ(app.settings.measuredLatency, row.delay);
        // The key ties the value to the output, the input, the sample rate and the period it was
        // measured with. The compensation tests below rely on this exact text.
        EXPECT_EQ(app.settings.measuredLatencyKey, "Altavoces|Microfono|48000|256");
        EXPECT_EQ(lastToast(), std::string("Latencia medida: ") + row.ms + " ms (" +
                                   std::to_string(row.delay) + " muestras)");
    }
}

TEST_F(Loopback, AsksForTheSearchWindowAndATenthOfASecondMore) {
    setDelay(480);
    app.startLatencyTest(now);
    // 24000 frames are half a second at 48000 Hz. The extra tenth in the test's name is 4800 of
    // them, which leaves 19200 for the search window.
    EXPECT_EQ(app.engine.requests.testExtra.load(), 24000);
}

TEST_F(Loopback, ASignalThatNeverEndsTimesOutKeepingTheOldValue) {
    app.settings.measuredLatency = 77;
    setDelay(480);
    app.startLatencyTest(now);
    const AudioBuffer* sig = app.engine.requests.testSignal.load();
    double start = now;
    // process() is not called here, so the UI clock alone moves the measurement on, and the loop
    // ends through App's own timeout.
    while (app.latencyTest.running) {
        app.engine.requests.testSignal.store(sig);  // a device that never finishes the signal
        now += 0.5;
        app.updateAudioInput(now, 0.5);
    }
    // The clock moves in steps of 0.5, which doubles hold exactly. At 15.0 s the test must still
    // be running, and it must have given up at the next step, 15.5 s.
    EXPECT_GT(now - start, 15.0);
    EXPECT_LE(now - start, 15.5);
    EXPECT_EQ(app.settings.measuredLatency, 77);
    EXPECT_EQ(lastToast(),
              "Medicion de latencia no valida: El dispositivo no proceso audio a tiempo "
              "(\xC2\xBF"
              "audio en pausa o sin permiso?).");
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
    // The second row has a matching key but the switch off: it reports a match and still
    // compensates 0 frames. The third changes the period to 512, so the stored key no longer fits
    // and the 412 frames are not applied.
    for (const Row& r : {Row{true, 256, 412, true}, Row{false, 256, 0, true}, Row{true, 512, 0, false}}) {
        SCOPED_TRACE(r.period);
        app.settings.compensateLatency = r.on;
        status.periodFrames = r.period;
        // Starts out as the opposite of the expected value, so the check passes only if
        // compensationFrames writes its output argument.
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
    // Writes the peaks straight into the engine's published values, in place of audio, and then
    // runs one App update. It stores them again for each update, so no update depends on what an
    // earlier one left there.
    auto feed = [&](float peak, double dt) {
        app.engine.published.inputPeakL.store(peak);
        app.engine.published.inputPeakR.store(peak);
        now += dt;
        app.updateAudioInput(now, dt);
    };
    // Amplitude for -6 dB: 10^(-6/20) is about 0.501.
    const float half = std::pow(10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 30; ++i) feed(half, 0.1);
    EXPECT_NEAR(app.inputMeter.holdDb[0], -6.0f, 1e-3f);
    EXPECT_NEAR(app.inputMeter.peakDb[0], -6.0f, 1e-3f);
    feed(0.0f, 0.1);
    // One silent update of 0.1 s lowers the bar by 2.6 dB, from -6 to -8.6, a fall of 26 dB per
    // second. The hold mark stays where it was.
    EXPECT_NEAR(app.inputMeter.peakDb[0], -8.6f, 1e-3f);
    for (int i = 0; i < 13; ++i) feed(0.0f, 0.1);  // 1.4 s since the hold
    EXPECT_NEAR(app.inputMeter.holdDb[0], -6.0f, 1e-3f);
    // This brings the silence to 1.6 s. The mark was still held at 1.4 s, so the hold time lies
    // between the two, and then the mark drops straight to the -120 floor instead of sliding down.
    feed(0.0f, 0.2);
    EXPECT_EQ(app.inputMeter.holdDb[0], -120.0f);
    // Clears the held values, so the next readings come from the new peak alone. An amplitude of
    // 1e-6 is exactly -120 dB, the floor of the scale.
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
    // The project tempo counts quarter notes, so in 6/8 the click runs at 120 * 8 / 4 = 240 with 6
    // beats. A 0/0 signature is treated as 1/1: 120 * 1 / 4 = 30 with one beat. With the project
    // closed the signature is ignored and the click is off.
    for (const Row& r : {Row{true, 6, 8, 240.0, 6, true}, Row{true, 0, 0, 30.0, 1, true},
                         Row{false, 6, 8, 120.0, 4, false}}) {
        SCOPED_TRACE(r.num);
        app.projectOpen = r.open;
        app.project.timeSigNum = r.num;
        app.project.timeSigDen = r.den;
        app.updateAudioInput(now, 0.01);
        EXPECT_EQ(app.engine.requests.metronomeOn.load(), r.on);
        // The lower limit of 20 changes none of these rows, whose slowest tempo is 30.
        EXPECT_DOUBLE_EQ(app.engine.requests.metronomeBpm.load(), std::max(20.0, r.bpm));
        EXPECT_EQ(app.engine.requests.metronomeBeats.load(), r.beats);
    }
}

TEST_F(Loopback, ArmingIsRefusedForInstrumentsAndDuringATake) {
    Track* inst = app.project.addTrack("Synth", TrackRole::LeadVocal);
    // The track is added with a vocal role and then made an instrument, so it is the kind, not the
    // role, that must cause the refusal.
    inst->kind = TrackKind::Instrument;
    // The ids are copied out at once; after the next addTrack the test works with them and no
    // longer with the pointer.
    const std::string instId = inst->id;
    const std::string voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.armTrack(instId, true);
    EXPECT_EQ(app.armedTrackId(), "");
    EXPECT_EQ(lastToast(), "Las pistas de instrumento graban notas desde el piano roll (\"Grabar notas\")");
    app.armTrack(voz, true);
    EXPECT_EQ(app.armedTrackId(), voz);
    // Setting the flag by hand is enough to test the refusal. No take is running, so it is cleared
    // by hand as well before the next check. The latency flag below is used the same way.
    app.recording.active = true;
    app.armTrack(voz, false);
    EXPECT_EQ(app.armedTrackId(), voz);
    EXPECT_EQ(lastToast(), "No se puede cambiar la pista armada mientras se graba");
    app.recording.active = false;
    app.latencyTest.running = true;
    EXPECT_FALSE(app.startRecording());
    EXPECT_EQ(lastToast(), "Espera a que termine la medicion de latencia");
}

TEST_F(Loopback, RecordCommandsAnswerWhatHappened) {
    useProjectsDir();
    Track* inst = app.project.addTrack("Synth", TrackRole::LeadVocal);
    inst->kind = TrackKind::Instrument;
    const std::string instId = inst->id;
    const std::string voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    std::string result;
    // An empty argument makes the arm command act on the selected track, so the selection decides
    // the answer in the calls that follow.
    app.selectedTrackId = instId;
    EXPECT_FALSE(app.recordArmCommand("", result));
    EXPECT_EQ(result, "Las pistas de instrumento graban notas desde el piano roll (\"Grabar notas\")");
    app.selectedTrackId = voz;
    EXPECT_TRUE(app.recordArmCommand("", result));
    EXPECT_EQ(result, "Pista armada");
    EXPECT_TRUE(app.recordToggleCommand("", result));
    EXPECT_EQ(result, "Grabando");
    // No track has this id. The answer is about the selection even though a take is running, so
    // the selection is checked before the running take.
    app.selectedTrackId = "nada";
    EXPECT_FALSE(app.recordArmCommand("", result));
    EXPECT_EQ(result, "Selecciona una pista primero");
    app.selectedTrackId = voz;
    EXPECT_FALSE(app.recordArmCommand("", result));  // during the take
    EXPECT_EQ(result, "No se puede cambiar la pista armada mientras se graba");
    EXPECT_FALSE(app.recordMeasureLatencyCommand("", result));
    EXPECT_EQ(result, "No se pudo medir: revisa la entrada");
    inputFrames(4800);
    EXPECT_TRUE(app.recordToggleCommand("", result));
    EXPECT_EQ(result, "Grabacion detenida");
    // The toggle has already answered, but the take is still being finished. Measuring is refused
    // while a take runs, as seen above, so the remaining slices must pass first.
    stopTake();
    EXPECT_TRUE(app.recordMeasureLatencyCommand("", result));
    EXPECT_EQ(result, "Midiendo (unos 3 s)...");
    app.projectOpen = false;
    EXPECT_FALSE(app.recordArmCommand("", result));
    EXPECT_EQ(result, "No hay ningun proyecto abierto");
}

// A record attempt with the input off switches it on and reopens the device before the check;
// when the input still does not run (no capture device here), the attempt is refused with one
// notice and the input goes back off, so later reopenings and playback say nothing more.
TEST(AudioInput, ARefusedRecordingLeavesTheInputOffAndSaysSoOnce) {
    // A plain test without the loopback fixture: statusSource is left alone, so App looks at the
    // real device state, which has no working input here.
    FreshConfig config;
    App app{nullptr, "", ""};
    app.projectOpen = true;
    app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.settings.inputEnabled = false;
    // Counts the notices that begin with either of the two input messages. rfind(text, 0) == 0
    // matches at the start only, and a notice adds at most 1.
    auto inputNotices = [&] {
        int n = 0;
        for (const Toast& t : app.toasts)
            n += t.text.rfind("No hay entrada de audio", 0) == 0 || t.text.rfind("Entrada de audio", 0) == 0;
        return n;
    };
    app.toasts.clear();
    EXPECT_FALSE(app.startRecording());  // no sound server here: the input cannot run
    EXPECT_FALSE(app.recording.active);
    EXPECT_FALSE(app.settings.inputEnabled) << "the input is off again";
    EXPECT_EQ(inputNotices(), 1);
    EXPECT_EQ(app.toasts.back().text.rfind("No hay entrada de audio: ", 0), 0u) << app.toasts.back().text;
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kError);

    // Later: playback and a reopened device are silent about the input.
    app.toasts.clear();
    // Two toggles start and stop playback, so the transport is back at rest before the device is
    // reopened.
    app.togglePlay();
    app.togglePlay();
    app.applyAudioSettings();
    EXPECT_EQ(inputNotices(), 0);

    // Each new attempt says it once again, and leaves the input off again.
    app.toggleRecording();
    EXPECT_FALSE(app.recording.active);
    EXPECT_EQ(inputNotices(), 1);
    EXPECT_FALSE(app.settings.inputEnabled);

    // An input the user switched on stays on: it is the user's choice.
    app.settings.inputEnabled = true;
    app.applyAudioSettings();
    app.toasts.clear();
    EXPECT_FALSE(app.ensureAudioInput());
    EXPECT_TRUE(app.settings.inputEnabled);
    EXPECT_EQ(inputNotices(), 1);
}

TEST_F(Loopback, ATakeIsShiftedBackByTheMeasuredLatency) {
    useProjectsDir();
    app.settings.measuredLatency = 480;
    app.settings.measuredLatencyKey = "Altavoces|Microfono|48000|256";
    const std::string voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.selectedTrackId = voz;
    ASSERT_TRUE(app.startRecording());
    // 100 slices of 480, one second. stopTake adds a few more, which is why the frame count is
    // checked with a lower bound and the later checks use the real count.
    inputFrames(48000);
    stopTake();
    ASSERT_FALSE(app.recording.active);
    const Track* t = app.project.findTrack(voz);
    ASSERT_EQ(t->clips.size(), 1u);
    const Clip& c = t->clips[0];
    const auto& item = app.media.at(c.mediaId);
    const int64_t frames = item->buffer->frames;
    EXPECT_GE(frames, 48000);
    EXPECT_EQ(c.start, 0);
    // What was played at timeline 0 reaches the input 480 frames later, so the clip stays at 0 and
    // skips the first 480 frames of the file, and its length shrinks by the same amount. The
    // recorded media itself is not cut.
    EXPECT_EQ(c.offset, 480);
    EXPECT_EQ(c.length, frames - 480);
    EXPECT_EQ(app.activeClipId, c.id);
    EXPECT_NE(lastToast().find("Latencia compensada: 10.0 ms (medida)"), std::string::npos) << lastToast();

    // The file holds every captured frame, the ones drained at the end included.
    ASSERT_TRUE(test::haveTool("soxi"));
    const std::string path = item->path;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), takeDir);
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("Voz_", 0), 0u);
    auto soxi = [&](const char* flag) {
        std::string out;
        EXPECT_EQ(test::runCommand({"soxi", flag, path}, &out), 0);
        return out;
    };
    EXPECT_NE(soxi("-e").find("Floating Point"), std::string::npos);
    EXPECT_EQ(std::stoi(soxi("-b")), 32);
    EXPECT_EQ(std::stoi(soxi("-r")), 48000);
    EXPECT_EQ(std::stoi(soxi("-c")), 1);
    EXPECT_EQ(std::stoll(soxi("-s")), frames);
    // Converts the take to headerless 32-bit floats, so the file can be compared with memory
    // directly at 4 bytes per frame of the single channel. A short file makes the read fail and
    // the stream check below with it.
    const auto raw = takeDir / "take.f32";
    ASSERT_EQ(test::runCommand({"sox", path, "-t", "f32", raw.string()}), 0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<float> samples(static_cast<size_t>(frames));
    f.read(reinterpret_cast<char*>(samples.data()), std::streamsize(frames * 4));
    ASSERT_TRUE(f.good());
    const auto& mem = item->buffer->channels[0];
    // sox carries samples as 32-bit integers inside: a float may come back one float step off.
    const auto diff = std::mismatch(samples.begin(), samples.end(), mem.begin(), mem.end(),
                                    [](float a, float b) { return std::fabs(a - b) <= 1e-7f; });
    EXPECT_TRUE(diff.first == samples.end()) << "first difference at frame " << (diff.first - samples.begin())
                                             << ": " << *diff.first << " vs " << *diff.second;
}

TEST_F(Loopback, LoopRecordingMakesOneTakePerPass) {
    useProjectsDir();
    const std::string voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.armTrack(voz, true);
    app.project.loopEnabled = true;
    app.project.loopStart = 48000;
    app.project.loopEnd = 144000;
    // Passes the loop points to the engine before the seek and the recording depend on them.
    app.syncEngine();
    app.engine.seek(120000);
    // The engine takes up the seek while processing audio, so one slice has to run before the
    // playhead shows 120000.
    inputFrames(480);
    ASSERT_EQ(app.engine.published.playhead.load(), 120000);
    ASSERT_TRUE(app.startRecording());
    // The two calls feed 220320 + 480 = 220800 frames. The first pass takes 144000 - 120000 =
    // 24000 and the next two 96000 each, 216000 together. The roughly 4800 frames left in a fourth
    // pass are too few to become a take.
    inputFrames(221000 - 480 * 2, 480);
    inputFrames(480, 480);
    stopTake();
    const Track* t = app.project.findTrack(voz);
    ASSERT_EQ(t->clips.size(), 3u);
    std::vector<Clip> clips = t->clips;
    // Sorting by position in the recorded media gives the order of the passes without relying on
    // the order of clips in the track.
    std::sort(clips.begin(), clips.end(), [](const Clip& a, const Clip& b) { return a.offset < b.offset; });
    struct Row {
        int64_t start, offset, length;
        bool muted;
    };
    // The passes share one recording, so each offset is the sum of the lengths before it: 0,
    // 24000, 24000 + 96000 = 120000. The last complete pass is the one left audible.
    const Row rows[] = {{120000, 0, 24000, true}, {48000, 24000, 96000, true}, {48000, 120000, 96000, false}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clips[i].start, rows[i].start);
        EXPECT_EQ(clips[i].offset, rows[i].offset);
        EXPECT_EQ(clips[i].length, rows[i].length);
        EXPECT_EQ(clips[i].muted, rows[i].muted);
    }
    EXPECT_EQ(app.activeClipId, clips[2].id);
    EXPECT_NE(lastToast().find(" - 3 tomas (una por vuelta del loop). Sin compensar latencia"),
              std::string::npos)
        << lastToast();
}

TEST_F(Loopback, CountInCapturesFromItsEndAndStopReturnsThere) {
    useProjectsDir();
    app.settings.countInBars = 1;
    app.project.bpm = 0.0;  // counts as 120
    app.selectedTrackId = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.engine.seek(96000);
    inputFrames(480);
    ASSERT_TRUE(app.startRecording());
    EXPECT_EQ(lastToast(), "Cuenta previa... luego graba en Voz");
    // A length, not a position: one bar of 4 beats at 120 BPM lasts 2 s, 96000 frames. It happens
    // to equal the seek position that the later checks expect.
    EXPECT_EQ(app.engine.requests.countIn.load(), 96000);
    // The first 96000 frames are used up by the count-in while the playhead waits at 96000; the
    // other 48000 are the take.
    inputFrames(96000 + 48000);
    EXPECT_EQ(app.engine.published.firstRecordedFrame.load(), 96000);
    stopTake();
    EXPECT_EQ(app.engine.published.playhead.load(), 96000);
    EXPECT_EQ(app.project.tracks[0].clips.at(0).start, 96000);
}

TEST_F(Loopback, AStopDuringTheCountInRecordsNothing) {
    useProjectsDir();
    app.settings.countInBars = 2;
    app.project.addTrack("Voz", TrackRole::LeadVocal);
    ASSERT_TRUE(app.startRecording());
    inputFrames(4800);
    stopTake();
    EXPECT_EQ(lastToast(), "No se grabo nada (se detuvo antes de empezar)");
    // is_empty throws when the folder is missing, so this also requires that the recordings folder
    // exists and that the unused take file is gone from it.
    EXPECT_TRUE(std::filesystem::is_empty(takeDir));
    EXPECT_TRUE(app.project.tracks[0].clips.empty());
}

TEST_F(Loopback, WithoutASuitableTrackARecordingTrackIsItsOwnStep) {
    useProjectsDir();
    Track* inst = app.project.addTrack("Synth", TrackRole::LeadVocal);
    inst->kind = TrackKind::Instrument;
    // The selected track is an instrument, which cannot take audio, and there is no other track to
    // fall back on.
    app.selectedTrackId = inst->id;
    ASSERT_TRUE(app.startRecording());
    inputFrames(24000);
    stopTake();
    ASSERT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.project.tracks[1].name, "Grabacion");
    EXPECT_EQ(app.project.tracks[1].clips.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Grabar toma");
    std::string label;
    // Undoing the take uncovers the creation of the track as a separate step, so a user can drop
    // the take and keep the track.
    ASSERT_TRUE(app.history.undo(app.project, &label));
    EXPECT_EQ(app.history.undoLabel(), "Nueva pista de grabacion");
}

// With no project open a recording starts in a new untitled project, with a track of its own,
// and the take lands there: "record.toggle" here, the record button and "Grabar" in the menus.
TEST_F(Loopback, RecordingWithNoProjectOpenRecordsIntoANewUntitledProject) {
    useProjectsDir();
    // runCommand looks commands up by name, so they have to be registered first. The other tests
    // call the App methods directly and do without this.
    app.registerCommands();
    app.projectOpen = false;
    std::string result;
    {
        // The new project opens a device: the null one, whose thread runs the callback until
        // the device is closed again; the test runs it from then on.
        test::EnvVar nowhere("PULSE_SERVER", "unix:/nonexistent/tavro");
        ASSERT_TRUE(app.runCommand("record.toggle", result)) << result;
        app.engine.closeDevice();
    }
    EXPECT_EQ(result, "Grabando");
    ASSERT_TRUE(app.projectOpen);
    EXPECT_EQ(app.project.name, "Proyecto sin titulo");
    EXPECT_TRUE(app.projectPath.empty());
    ASSERT_TRUE(app.recording.active);
    ASSERT_EQ(app.project.tracks.size(), 1u);
    EXPECT_EQ(app.project.tracks[0].name, "Grabacion");
    EXPECT_EQ(app.armedTrackId(), app.project.tracks[0].id);
    inputFrames(24000);
    ASSERT_TRUE(app.runCommand("record.toggle", result)) << result;
    EXPECT_EQ(result, "Grabacion detenida");
    // The same wait as in stopTake but without its stop(), because the toggle command has already
    // stopped the transport.
    for (int i = 0; i < 10 && app.recording.active; ++i) inputFrames(480);
    ASSERT_FALSE(app.recording.active);
    ASSERT_EQ(app.project.tracks[0].clips.size(), 1u);
    const Clip& take = app.project.tracks[0].clips[0];
    EXPECT_EQ(take.name, "Grabacion - toma 1");
    EXPECT_GE(take.length, 24000);
    const std::filesystem::path file = app.media.at(take.mediaId)->path;
    EXPECT_EQ(file.parent_path(), takeDir) << "an untitled project records into the projects folder";
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(app.history.undoLabel(), "Grabar toma");
    std::string label;
    ASSERT_TRUE(app.history.undo(app.project, &label));
    EXPECT_EQ(app.history.undoLabel(), "Nueva pista de grabacion");
}

TEST_F(Loopback, LatencyLongerThanTheTakeKeepsOnlyTheMedia) {
    useProjectsDir();
    // 480000 frames are 10 s, while the take lasts little more than 0.1 s. Skipping the latency
    // passes the end of the recording, so nothing remains for a clip, yet the media and its file
    // must survive.
    app.settings.measuredLatency = 480000;
    app.settings.measuredLatencyKey = "Altavoces|Microfono|48000|256";
    app.project.addTrack("Voz", TrackRole::LeadVocal);
    ASSERT_TRUE(app.startRecording());
    inputFrames(4800);
    stopTake();
    EXPECT_TRUE(app.project.tracks[0].clips.empty());
    ASSERT_EQ(app.media.size(), 1u);
    const std::string path = app.media.begin()->second->path;
    EXPECT_EQ(lastToast(), "Toma guardada en " + path + ", pero era demasiado corta para crear un clip");
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(Loopback, ASecondTakeOverTheSameRangeJoinsTheFirst) {
    useProjectsDir();
    const std::string voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app.armTrack(voz, true);
    for (int take = 0; take < 2; ++take) {
        app.engine.seek(0);
        // Lets the engine carry out the seek before recording starts, so both takes begin at 0.
        inputFrames(480);
        ASSERT_TRUE(app.startRecording());
        // The second take is 4800 frames longer, so the takes are grouped because they overlap,
        // not because their lengths match.
        inputFrames(48000 + 4800 * take);
        stopTake();
    }
    const Track* t = app.project.findTrack(voz);
    ASSERT_EQ(t->clips.size(), 2u);
    EXPECT_EQ(t->clips[0].takeGroup, t->clips[1].takeGroup);
    EXPECT_FALSE(t->clips[0].takeGroup.empty());
    const Clip* active = app.project.findClip(app.activeClipId);
    ASSERT_NE(active, nullptr);
    EXPECT_FALSE(active->muted);
    EXPECT_EQ(active->takeNo, 2);
    for (const Clip& c : t->clips) {
        if (c.id != app.activeClipId) {
            EXPECT_TRUE(c.muted);
        }
    }
}

TEST_F(Loopback, AFullDiskKeepsTheTakeInMemory) {
    const auto root = test::makeTempDir("full");
    // Mounting needs privileges the test may not have, in which case it is skipped. One second of
    // mono float audio takes 48000 * 4 = 192000 bytes, far more than the 65536 of this filesystem.
    if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", root.string()}) != 0)
        GTEST_SKIP() << "a small filesystem cannot be mounted here";
    app.settings.projectsDir = root.string();
    app.settings.countInBars = 0;
    app.selectedTrackId = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    ASSERT_TRUE(app.startRecording());
    inputFrames(48000);
    stopTake();
    const bool warned = std::any_of(app.toasts.begin(), app.toasts.end(), [](const Toast& t) {
        return t.text ==
                   "No se puede escribir la toma en el disco (lleno o sin permiso). La grabacion sigue "
                   "en memoria." &&
               t.colour == toast_colour::kError;
    });
    EXPECT_TRUE(warned);
    ASSERT_EQ(app.project.tracks[0].clips.size(), 1u);
    const auto& item = app.media.at(app.project.tracks[0].clips[0].mediaId);
    EXPECT_GE(item->buffer->frames, 48000);
    // Frame 1000 of the ramp is (0 - 500) / 1000 = -0.5. The right input would give +0.5, so the
    // take holds the left one.
    EXPECT_EQ(item->buffer->channels[0][1000], -0.5f);
    // item refers into app.media and must not be used after this line.
    app.media.clear();
    test::runCommand({"umount", root.string()});
}

// The disk fills after the first second has been written: the close fails and says so in
// red, and the take is kept whole in memory (the clip) and as far as it went on disk (a
// valid file whose header describes that first second).
TEST_F(Loopback, AFailingCloseKeepsTheTakeAndSaysWhy) {
    ASSERT_TRUE(test::haveTool("soxi"));
    const auto root = test::makeTempDir("close");
    if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", root.string()}) != 0)
        GTEST_SKIP() << "a small filesystem cannot be mounted here";
    app.settings.projectsDir = root.string();
    app.settings.countInBars = 0;
    app.selectedTrackId = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    ASSERT_TRUE(app.startRecording());
    // Read while the take is running, since the writer belongs to the recording and is not kept
    // once it has ended.
    const std::string path = app.recording.writer->path().string();
    // Two seconds need 384000 bytes and the filesystem has 262144, so the first second of 192000
    // bytes fits and the disk fills during the next one.
    inputFrames(96000);
    stopTake();
    ASSERT_FALSE(app.recording.active);

    // Finds the first notice with exactly this text. The result is an iterator into app.toasts, so
    // the list must not change while it is in use; comparing two of them tells which notice came
    // first.
    auto toastAt = [&](const std::string& text) {
        return std::find_if(app.toasts.begin(), app.toasts.end(),
                            [&](const Toast& t) { return t.text == text; });
    };
    const auto writeFailed = toastAt(
        "No se puede escribir la toma en el disco (lleno o sin permiso). La grabacion sigue en memoria.");
    const auto closeFailed = toastAt("Error de escritura en la toma (disco lleno o sin permiso)");
    ASSERT_NE(writeFailed, app.toasts.end());
    ASSERT_NE(closeFailed, app.toasts.end());
    EXPECT_LT(writeFailed, closeFailed);
    EXPECT_EQ(closeFailed->colour, toast_colour::kError);
    EXPECT_DOUBLE_EQ(closeFailed->expiry, 12.0);  // no UI clock here: the expiry is the duration
    // The take is still announced as recorded, and just once, despite the two errors.
    EXPECT_EQ(std::count_if(app.toasts.begin(), app.toasts.end(),
                            [](const Toast& t) { return t.text.rfind("Toma grabada: ", 0) == 0; }),
              1);

    // The clip holds the whole take.
    ASSERT_EQ(app.project.tracks[0].clips.size(), 1u);
    const Clip& clip = app.project.tracks[0].clips[0];
    const auto& item = app.media.at(clip.mediaId);
    EXPECT_EQ(item->path, path);
    EXPECT_GE(item->buffer->frames, 96000);
    EXPECT_EQ(clip.length, item->buffer->frames);
    // Frame 95000 lies well after the point where the disk filled, so it shows that memory kept
    // receiving audio. Its value is (0 - 500) / 1000 = -0.5.
    EXPECT_EQ(item->buffer->channels[0][95000], float(95000 % 1000 - 500) / 1000.0f);

    // The file stays, readable, with the first second its header was last refreshed for.
    ASSERT_TRUE(std::filesystem::exists(path));
    std::string samples, bits;
    EXPECT_EQ(test::runCommand({"soxi", "-s", path}, &samples), 0) << samples;
    EXPECT_EQ(std::stoll(samples), 48000);
    EXPECT_EQ(test::runCommand({"soxi", "-b", path}, &bits), 0);
    EXPECT_EQ(std::stoi(bits), 32);
    app.media.clear();
    test::runCommand({"umount", root.string()});
}

// Replacing the project while a take runs: the take stops, its file is closed whole and kept
// on disk, the amber notice comes before the project changes, and the new project holds nothing
// of the take.
TEST_F(Loopback, ReplacingTheProjectWhileRecordingKeepsTheTakeFile) {
    // One way of leaving the current project. The second argument is the project file to open,
    // which the rows for a new and a closed project ignore.
    struct Row {
        const char* what;
        std::function<void(App&, const std::string&)> replace;
    };
    const Row rows[] = {
        {"open", [](App& a, const std::string& file) { ASSERT_TRUE(a.openProject(file)); }},
        {"new", [](App& a, const std::string&) { a.newUntitledProject(); }},
        {"close", [](App& a, const std::string&) { a.closeProject(); }},
    };
    std::string error;
    const std::filesystem::path other = createProjectFolder(test::makeTempDir("otra"), "Otra", error);
    ASSERT_FALSE(other.empty()) << error;
    Project saved;
    saved.id = "otra-1";
    saved.name = "Otra";
    ASSERT_TRUE(saveProjectFile(other, saved, {}, error)) << error;
    ASSERT_TRUE(test::haveTool("soxi"));

    // The rows share one App, so each pass sets up its own folder, open project and track.
    // projectOpen is set again because a replacement can leave the project closed.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        useProjectsDir();
        app.projectOpen = true;
        app.selectedTrackId = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
        ASSERT_TRUE(app.startRecording());
        inputFrames(24000);
        ASSERT_TRUE(app.recording.active);
        const std::filesystem::path take = app.recording.writer->path();
        // Frames already handed to the file. It may be one slice behind the 24000 fed, hence the
        // lower bound; the finished file must later hold exactly this many.
        const int64_t written = app.recording.writer->frames();
        EXPECT_GE(written, 24000 - 480);
        // Cleared just before the replacement, so the first notice in the list is the first one
        // the replacement causes.
        app.toasts.clear();

        r.replace(app, other.string());
        // Replacing the project opens the device when none is open (here the silent one); this
        // harness is the engine's only caller of its callback, so that device goes again.
        app.engine.closeDevice();
        ASSERT_FALSE(app.toasts.empty());
        EXPECT_EQ(app.toasts.front().text,
                  "Grabacion detenida al cerrar el proyecto; el archivo de la toma se conserva");
        EXPECT_EQ(app.toasts.front().colour, toast_colour::kWarning);
        EXPECT_FALSE(app.recording.active);
        EXPECT_EQ(app.recording.writer, nullptr);
        EXPECT_FALSE(app.engine.requests.recordArmed.load());
        for (const Track& t : app.project.tracks) EXPECT_TRUE(t.clips.empty()) << t.name;
        EXPECT_TRUE(app.media.empty());

        // More input after the stop goes nowhere; the file is a whole 32-bit float take.
        inputFrames(4800);
        std::string out;
        ASSERT_EQ(test::runCommand({"soxi", "-s", take.string()}, &out), 0) << out;
        EXPECT_EQ(std::stoll(out), written);
        std::string bits;
        ASSERT_EQ(test::runCommand({"soxi", "-b", take.string()}, &bits), 0);
        EXPECT_EQ(std::stoi(bits), 32);
        // Drops the project the replacement left behind, so the next row records into an empty
        // one.
        app.project = Project{};
    }
}

}  // namespace
}  // namespace tavro
