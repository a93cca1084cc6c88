// The shared job-thread helpers of the worker operations: progress scaled into the window's
// record and the job's bar, a job's cancel handed to the worker's flag, the outcomes of one
// run, the clip written as the worker's input, and exceptions turned into messages. A runner
// that plays back worker lines stands in for the process.
#include "app/worker_job.h"

#include "audio/audio_decoder.h"
#include "support/test_support.h"
#include "voice/worker_protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A runner that hands `lines` to the worker's line callback and ends with `exitCode`;
// `during` runs after the first line (to ask for a cancel mid-run).
ProcessRunner playback(std::vector<std::string> lines, int32_t exitCode, std::function<void()> during = {}) {
    // Everything is captured by value, so the runner stays usable after the lines passed to
    // playback are gone. What `during` itself refers to must still live when the runner is called.
    return [=](const std::vector<std::string>&, const ProcessLineFn& onLine, const std::atomic<bool>* cancel,
               int32_t& code, int32_t) {
        for (size_t i = 0; i < lines.size(); ++i) {
            onLine(lines[i]);
            if (i == 0 && during) during();
            // The flag is looked at after each line, so a cancelled run hands over no further
            // lines. It still returns true, since the process did run, and reports the cancel
            // through exit code -1.
            if (cancel && cancel->load()) {
                code = -1;
                return true;
            }
        }
        code = exitCode;
        return true;
    };
}

struct WorkerJobTest : ::testing::Test {
    fs::path dir = test::makeTempDir("worker-job");
    Job job;
    WorkerCall call;
    void SetUp() override {
        call.paths.tmp = dir / "tmp";
        call.command = "separate";
        call.progress = std::make_shared<VoiceProgress>();
        // This is the worker's flag, apart from job.cancel; a test sets only the job's and looks
        // for the effect here.
        call.cancel = std::make_shared<std::atomic<bool>>(false);
    }
};

TEST_F(WorkerJobTest, ProgressIsScaledIntoTheRecordAndTheBarAndTheResultComesBack) {
    call.runner = playback({R"({"event":"progress","stage":"Separando","message":"voz","value":0.5})",
                            R"({"event":"result","device":"cpu","stems":[]})"},
                           0);
    struct Case {
        double share;
        bool detail;
        const char* expectDetail;
    };
    // The worker's 0.5 is multiplied by the share: 0.95 gives 0.475 and 0.97 gives 0.485, in the
    // record and in the job's bar alike. The second row also hides the detail, so "voz" must not
    // appear.
    for (const Case c : {Case{0.95, true, "voz"}, Case{0.97, false, ""}}) {
        SCOPED_TRACE(c.share);
        call.share = c.share;
        call.showDetail = c.detail;
        // A fresh record for each row keeps the title and fraction of the first run from
        // satisfying the checks of the second.
        call.progress = std::make_shared<VoiceProgress>();
        nlohmann::json result;
        std::string error;
        ASSERT_TRUE(runWorkerJob(job, call, nlohmann::json::object(), result, error)) << error;
        // The result is the worker's object without its "event" key; only the payload comes back.
        EXPECT_EQ(result, nlohmann::json::parse(R"({"device":"cpu","stems":[]})"));
        const VoiceProgressView v = copyProgress(call.progress);
        EXPECT_EQ(v.title, "Separando");
        EXPECT_EQ(v.detail, c.expectDetail);
        EXPECT_DOUBLE_EQ(v.fraction, c.share * 0.5);
        EXPECT_DOUBLE_EQ(job.progress.load(), c.share * 0.5);
    }
    setProgressTitle(call.progress, "Cargando las pistas");
    EXPECT_EQ(copyProgress(call.progress).title, "Cargando las pistas");
    EXPECT_EQ(copyProgress(call.progress).detail, "");
}

TEST_F(WorkerJobTest, AJobsCancelReachesTheWorkersFlagAndEndsAsCancelled) {
    // job.cancel is set after the first line's callback has returned, so it must be carried to
    // call.cancel later in the run. The result line at the end must not turn the outcome into a
    // success.
    call.runner = playback({R"({"event":"progress","stage":"a","value":0.1})",
                            R"({"event":"progress","stage":"b","value":0.2})", R"({"event":"result"})"},
                           0, [&] { job.cancel = true; });
    nlohmann::json result;
    std::string error;
    EXPECT_FALSE(runWorkerJob(job, call, nlohmann::json::object(), result, error));
    EXPECT_TRUE(call.cancel->load());
    EXPECT_EQ(error, voice::kErrCancelled);
}

TEST_F(WorkerJobTest, TheWorkersOwnErrorIsKept) {
    // The exit code is 1 as well, yet the text sent by the worker wins over any message made from
    // the code.
    call.runner = playback({R"({"event":"error","message":"Modelo roto"})"}, 1);
    nlohmann::json result;
    std::string error;
    EXPECT_FALSE(runWorkerJob(job, call, nlohmann::json::object(), result, error));
    EXPECT_EQ(error, "Modelo roto");
}

TEST_F(WorkerJobTest, TheClipsRegionIsWrittenAtTheSourcesRateOrTheFallback) {
    AudioBuffer source;
    source.allocate(2, 1000, 44100);
    // Each sample holds its own frame number divided by 1000, so a value read back tells which
    // frame it came from: the region of 400 frames from 100 must begin with 0.1 and end with
    // 0.499.
    for (uint64_t i = 0; i < 1000; ++i) source.channels[0][i] = source.channels[1][i] = float(i) / 1000.0f;
    for (const uint32_t rate : {44100u, 0u}) {
        SCOPED_TRACE(rate);
        // Only the rate label changes, not the samples. With 0 the file has to carry the fallback
        // of 48000, and the count stays at 400 frames because nothing is resampled.
        source.sampleRate = rate;
        const fs::path wav = dir / "in" / ("clip" + std::to_string(rate) + ".wav");
        std::string error;
        ASSERT_TRUE(writeClipWav(source, 100, 400, 48000, wav, error)) << error;
        AudioProbe probe;
        const auto back = decodeAudioFile(wav, 0, error, nullptr, &probe);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(probe.sampleRate, rate ? rate : 48000u);
        ASSERT_EQ(back->channels.size(), 2u);
        ASSERT_EQ(back->frames, 400);
        EXPECT_NEAR(back->channels[1][0], 0.1f, 1e-6);
        EXPECT_NEAR(back->channels[0][399], 0.499f, 1e-6);
    }
    // A folder that cannot be made: a file stands in its place.
    std::ofstream(dir / "blocker") << "x";
    std::string error;
    // The parent "blocker" is a plain file, so no folder can be made there. Only the start of the
    // message is compared, because the rest depends on the system; rfind with position 0 matches
    // at the very start or not at all.
    EXPECT_FALSE(writeClipWav(source, 0, 10, 48000, dir / "blocker" / "x.wav", error));
    EXPECT_EQ(error.rfind("No se pudo preparar el audio: ", 0), 0u) << error;
}

TEST(WorkerResult, MembersAreReadLenientlyWithTheirFallbacks) {
    const nlohmann::json r = nlohmann::json::parse(R"({"device":"cuda","seconds":2.5,"peak":"alto"})");
    EXPECT_EQ(resultText(r, "device", "cpu"), "cuda");
    EXPECT_EQ(resultText(r, "seconds", "cpu"), "cpu") << "a number is no text";
    EXPECT_EQ(resultText(nlohmann::json(), "device", "cpu"), "cpu") << "a result that is no object";
    EXPECT_DOUBLE_EQ(resultNumber(r, "seconds", 0.0), 2.5);
    EXPECT_DOUBLE_EQ(resultNumber(r, "peak", 0.0), 0.0) << "a text is no number";
    // An absent key gives the fallback too, here -1.0 so that it cannot be mistaken for a measured
    // length.
    EXPECT_DOUBLE_EQ(resultNumber(r, "input_seconds", -1.0), -1.0);
}

TEST(RunGuarded, ExceptionsBecomeTheirMessage) {
    EXPECT_EQ(runGuarded("Error inesperado", [] {}), "");
    EXPECT_EQ(runGuarded("Error inesperado", [] { throw std::runtime_error("sin memoria"); }),
              "Error inesperado: sin memoria");
    // A thrown int carries no text, so the title stands alone, without the colon.
    EXPECT_EQ(runGuarded("Error inesperado", [] { throw 7; }), "Error inesperado");
}

}  // namespace
}  // namespace tavro
