// The sound server going away under a running device: a private PulseAudio server with a null
// sink is stopped while the App plays, and while it records from the sink's monitor. The
// engine's device thread then waits for server events that never come; the App notices that
// the callback stopped, finishes the take and keeps it (clip and file), and opens the device
// again with its fallbacks, here the silent mode, where the transport goes on. Closing a
// device whose server is gone returns. The App's frames are driven at about a hundred per
// second of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "support/pulse_server.h"

// The PulseAudio client library is not built with ThreadSanitizer (see the engine's device tests).
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulsecommon\n"
           "race:libpulsecommon\n";
}

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::kSinkName;

class DeviceLoss : public ::testing::Test {
protected:
    test::PulseDaemon daemon;
    std::unique_ptr<test::PulseServerVariable> server;
    test::FreshConfig config;
    std::unique_ptr<App> app;
    double now = 10.0;

    void SetUp() override {
        ASSERT_TRUE(test::haveTool("pulseaudio")) << "pulseaudio is installed by scripts/setup";
        std::string why;
        ASSERT_TRUE(daemon.start(why)) << why;
        server = std::make_unique<test::PulseServerVariable>(daemon.server());
        app = std::make_unique<App>(nullptr, "", "");
        app->settings.outputDevice = kSinkName;
        app->settings.inputEnabled = true;
        app->settings.inputDevice = std::string("Monitor of ") + kSinkName;
        app->settings.bufferFrames = 1024;
        app->settings.monitorInput = false;
        app->settings.metronome = false;
        app->settings.countInBars = 0;
        app->settings.projectsDir = test::makeTempDir("loss").string();
        app->newUntitledProject();
        std::string error;
        ASSERT_TRUE(app->engine.ensureContext(error)) << error;
        app->openAudioDevice();
        const AudioStatus st = app->engine.status();
        ASSERT_TRUE(st.open);
        ASSERT_EQ(st.backend, "PulseAudio");
        ASSERT_TRUE(st.inputActive) << st.inputError;
    }
    void TearDown() override {
        // The device must close even though its server is gone; a hang here would block the
        // test for good, so it is run on a thread of its own and watched.
        if (!app) return;
        auto closing = std::async(std::launch::async, [this] { app->engine.closeDevice(); });
        if (closing.wait_for(10s) != std::future_status::ready) {
            std::fprintf(stderr, "closing the device did not return within 10 s\n");
            std::_Exit(1);
        }
        app.reset();
    }
    template <class F>
    bool pump(F done, std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        auto last = start;
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > limit) return false;
            std::this_thread::sleep_for(10ms);
            const auto t = std::chrono::steady_clock::now();
            const double dt = std::chrono::duration<double>(t - last).count();
            last = t;
            now += dt;
            app->updateAudioInput(now, dt);
            app->jobs.poll();
        }
        return true;
    }
    bool toasted(const std::string& text) const {
        for (const Toast& t : app->toasts)
            if (t.text == text) return true;
        return false;
    }
};

TEST_F(DeviceLoss, PlayingGoesOnInTheSilentModeAfterTheServerStops) {
    app->play();
    ASSERT_TRUE(pump([&] { return app->engine.published.playhead.load() > 24000; }, 10s));
    daemon.stop();
    ASSERT_TRUE(pump([&] { return app->engine.status().silent; }, 8s))
        << (app->toasts.empty() ? "" : app->toasts.back().text);
    EXPECT_TRUE(toasted("El dispositivo de audio dejo de responder; se abre de nuevo"));
    EXPECT_TRUE(
        toasted("No hay dispositivo de salida: el motor funciona en modo silencioso (sin hardware)."));
    // The transport resumes where it stood and goes on moving on the silent device.
    const int64_t at = app->engine.published.playhead.load();
    EXPECT_GT(at, 24000);
    EXPECT_TRUE(pump([&] { return app->engine.published.playhead.load() > at + 24000; }, 5s));
    EXPECT_TRUE(app->engine.published.playing.load());
}

TEST_F(DeviceLoss, ATakeRecordedWhenTheServerStopsIsKeptAsAClipAndAFile) {
    const std::string voice = app->project.addTrack("Voz", TrackRole::LeadVocal)->id;
    app->selectedTrackId = voice;
    app->syncEngine();
    ASSERT_TRUE(app->startRecording());
    ASSERT_TRUE(pump([&] { return app->engine.published.playhead.load() > 48000; }, 10s));
    daemon.stop();
    ASSERT_TRUE(pump([&] { return !app->recording.active; }, 8s)) << "the take never ended";
    EXPECT_TRUE(toasted("El dispositivo de audio dejo de responder; se abre de nuevo"));
    EXPECT_TRUE(app->engine.status().silent);

    const Track* track = app->project.findTrack(voice);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->clips.size(), 1u) << (app->toasts.empty() ? "" : app->toasts.back().text);
    const Clip& clip = track->clips[0];
    EXPECT_GE(clip.length, 48000) << "the second recorded before the server stopped";
    const MediaItem& item = *app->media.at(clip.mediaId);
    ASSERT_TRUE(item.buffer);
    ASSERT_TRUE(std::filesystem::exists(utf8ToPath(item.path))) << item.path;
    if (test::haveTool("soxi")) {
        std::string out;
        ASSERT_EQ(test::runCommand({"soxi", "-s", item.path}, &out), 0) << out;
        EXPECT_EQ(std::stoll(out), int64_t(item.buffer->frames)) << "the file holds the whole take";
    }
    EXPECT_TRUE(app->dirty);
}

}  // namespace
}  // namespace tavro
