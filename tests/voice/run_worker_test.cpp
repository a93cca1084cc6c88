// One run of the worker through the landed process runner, with the stand-in worker:
// events in order, the outcome rules, time-out, cancel of silent and stubborn workers
// (grandchildren included), a missing interpreter, and the request file's text and life.
#include "voice/voice_requests.h"
#include "voice/worker_protocol.h"

#include "audio/audio_decoder.h"
#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tavro::voice;
using tavro::voice::test::Engine;
using tavro::voice::test::makeEngine;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down, on the steady clock, so a change of the system time during a
// test can't distort the bounds checked below.
long long msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// What one run left behind. events[i] and eventTimesMs[i] belong together, since the callback
// pushes both; the times and elapsedMs count from the same moment, just before runWorker is
// called, so they can be subtracted from one another.
struct RunOutcome {
    WorkerResult result;
    std::vector<WorkerEvent> events;
    std::vector<long long> eventTimesMs;
    long long elapsedMs = 0;
};

// Runs the worker through the real process runner and blocks until runWorker returns. Both cancel
// flags are optional and a null pointer stands for no flag; timeoutMs is 0 in the tests that set
// no time limit.
RunOutcome runStandIn(const Engine& engine, const std::string& command, const nlohmann::json& request,
                      const std::atomic<bool>* cancel = nullptr, int32_t timeoutMs = 0,
                      const std::atomic<bool>* jobCancel = nullptr) {
    RunOutcome run;
    const auto t0 = Clock::now();
    // The callback holds run and t0 by reference, which is sound because both outlive this
    // blocking call. The interpreter's start-up falls inside the measured time.
    run.result = runWorker(
        engine.paths, tavro::voice::test::realRunner(), command, request,
        [&](const WorkerEvent& e) {
            run.events.push_back(e);
            run.eventTimesMs.push_back(msSince(t0));
        },
        cancel, timeoutMs, jobCancel);
    run.elapsedMs = msSince(t0);
    return run;
}

TEST(RunWorker, StartsTheEnvironmentsPythonIsolatedAndDeliversEventsInOrder) {
    const Engine engine = makeEngine("worker-normal", {{"*", "normal"}});
    nlohmann::json request;
    // The keys go in as zeta before alfa, and b before a inside alfa, so the sorted text expected
    // further down can't come from insertion order. The escapes are the UTF-8 bytes of an accented
    // letter and a music note.
    request["zeta"] = "Canci\xc3\xb3n \xe2\x99\xaa";
    request["alfa"] = {{"b", 1}, {"a", 2.5}};
    const RunOutcome run = runStandIn(engine, "inspect", request);

    EXPECT_TRUE(run.result.ok) << run.result.error << run.result.log;
    EXPECT_FALSE(run.result.cancelled);
    EXPECT_EQ(run.result.error, "");
    // The worker sends back the request it parsed, so equality here shows that nested values and
    // non-ASCII text survive the trip through the file and the output pipe.
    EXPECT_EQ(run.result.result, (nlohmann::json{{"command", "inspect"}, {"echo", request}}));
    // An ASSERT, because the lines below index the vector and would read past its end if fewer
    // events had come.
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_EQ(run.events[0].stage, "Paso 1");
    EXPECT_DOUBLE_EQ(run.events[0].value, 0.25);
    EXPECT_EQ(run.events[1].stage, "Paso 2");
    EXPECT_EQ(run.events[2].stage, "Paso 3");
    EXPECT_EQ(run.events[3].event, "custom");
    // An event of an unknown kind is still delivered, and its extra fields stay reachable through
    // raw.
    EXPECT_EQ(run.events[3].raw.at("n"), 7);

    const auto calls = tavro::voice::test::recordedCalls(engine);
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0].at("argv");
    ASSERT_EQ(argv.size(), 3u);  // the script, the command, the request; "-I" went to Python
    EXPECT_EQ(argv[0], engine.paths.worker.string());
    EXPECT_EQ(argv[1], "inspect");
    // Python consumes "-I" itself, so the script's argv can't show it. The isolated flag that the
    // worker recorded is the proof that it was passed.
    EXPECT_EQ(calls[0].at("isolated"), 1);
    const fs::path requestPath = argv[2].get<std::string>();
    EXPECT_EQ(requestPath.parent_path(), engine.paths.tmp);
    // regex_match must cover the whole name: the prefix, exactly 32 lower-case hexadecimal digits
    // and the extension, with nothing before or after.
    EXPECT_TRUE(
        std::regex_match(requestPath.filename().string(), std::regex("peticion_[0-9a-f]{32}\\.json")));
    // Compact, keys sorted, non-ASCII as it is, no line feed at the end.
    EXPECT_EQ(tavro::voice::test::fromHex(calls[0].at("request_hex")),
              "{\"alfa\":{\"a\":2.5,\"b\":1},\"zeta\":\"Canci\xc3\xb3n \xe2\x99\xaa\"}");
    // The request file exists only for the length of the run. Its text could be checked above
    // because the worker had recorded the bytes, as hex, while the file was still there.
    EXPECT_TRUE(tavro::voice::test::filesIn(engine.paths.tmp).empty());
}

// One scenario and the outcome it must give. A null result means that the worker delivered none,
// which is different from an empty object.
struct OutcomeCase {
    const char* scenario;
    bool ok;
    std::string error;
    nlohmann::json result;
};

TEST(RunWorker, OutcomeRulesFollowEventsAndExitCode) {
    // A run is ok only with a result and without a bad ending. A result followed by exit code 3
    // fails but keeps the result; exit code 0 without a result fails too. An error followed by a
    // result succeeds and keeps the error text as a notice, and of two results the last one wins.
    // Death by a signal reads as 128 plus its number, so SIGSEGV, 11 on Linux, gives 139.
    const OutcomeCase cases[] = {
        {"result_exit3", false, "El motor de voz termino con el codigo 3.", {{"n", 1}}},
        {"crash", false, "El motor de voz termino con el codigo " + std::to_string(128 + SIGSEGV) + ".",
         nullptr},
        {"exit0_silent", false, "El motor de voz termino con el codigo 0.", nullptr},
        {"error", false, "El modelo esta danado", nullptr},
        {"error_empty", false, "Error en el motor de voz", nullptr},
        {"error_then_result", true, "Aviso del motor", {{"n", 1}}},
        {"two_results", true, "", {{"n", 2}}},
        {"garbage", true, "", {{"fine", true}}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The scenario is part of the engine's name, so a failing case can be told apart by its
        // folder as well as by the trace.
        const Engine engine = makeEngine(std::string("worker-") + c.scenario, {{"*", c.scenario}});
        const RunOutcome run = runStandIn(engine, "check", {{"base_dir", "/b"}});
        EXPECT_EQ(run.result.ok, c.ok);
        EXPECT_FALSE(run.result.cancelled);
        EXPECT_EQ(run.result.error, c.error);
        EXPECT_EQ(run.result.result, c.result);
        EXPECT_TRUE(tavro::voice::test::filesIn(engine.paths.tmp).empty());
    }
}

TEST(RunWorker, LinesThatAreNotEventsLandInTheLogAndOnlyGoodEventsReachTheCallback) {
    const Engine engine = makeEngine("worker-garbage", {{"*", "garbage"}});
    const RunOutcome run = runStandIn(engine, "check", nlohmann::json::object());
    ASSERT_TRUE(run.result.ok);
    // Lines that look almost like events belong in the log: one with a space before the brace, one
    // cut short, an array, and an object whose event is a number. Bytes that aren't UTF-8 and a
    // NUL must come through unchanged; the NUL is added as a std::string of length one because
    // inside a plain literal it would end the text early.
    EXPECT_EQ(run.result.log,
              " {\"event\": \"progress\", \"value\": 0.5}\n"
              "{\"event\": \"progress\", \"value\": 0.\n"
              "[{\"event\": \"progress\"}]\n"
              "{\"event\": 3}\n"
              "Traceback (most recent call last):\n"
              "\xff\xfe binary " +
                  std::string(1, '\0') + " junk\n");
    // Exactly two, so none of the lines expected in the log above was also delivered as an event.
    // The first has no stage and arrives with an empty one.
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(run.events[0].stage, "");
    EXPECT_EQ(run.events[0].value, 1.0);
    EXPECT_EQ(run.events[1].stage, "ok");
    EXPECT_EQ(run.events[1].value, 0.0);
}

TEST(RunWorker, TheLogKeepsTheLastTwelveNonEmptyLines) {
    const Engine engine = makeEngine("worker-lines", {{"*", "lines15"}});
    const RunOutcome run = runStandIn(engine, "check", nlohmann::json::object());
    ASSERT_TRUE(run.result.ok);
    std::string expected;
    for (int i = 4; i <= 15; ++i) expected += "linea " + std::to_string(i) + "\n";
    EXPECT_EQ(run.result.log, expected);
}

TEST(RunWorker, ProgressArrivesWhileTheWorkerRuns) {
    const Engine engine = makeEngine("worker-slow", {{"*", "slow"}});
    const RunOutcome run = runStandIn(engine, "convert", nlohmann::json::object());
    ASSERT_TRUE(run.result.ok);
    ASSERT_EQ(run.events.size(), 5u);
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        SCOPED_TRACE(i);
        // Five steps give 0.2, 0.4, 0.6, 0.8 and 1.0.
        EXPECT_DOUBLE_EQ(run.events[i].value, static_cast<double>(i + 1) / 5.0);
        if (i > 0) {
            // If the output were held back until the worker ended, the callbacks would come in one
            // burst and these gaps would be close to zero.
            EXPECT_GE(run.eventTimesMs[i] - run.eventTimesMs[i - 1], 60);
        }
    }
    // The first event came long before the worker ended.
    EXPECT_GE(run.elapsedMs - run.eventTimesMs[0], 300);
}

TEST(RunWorker, AHangingWorkerIsStoppedByTheTimeOut) {
    const Engine engine = makeEngine("worker-hang", {{"*", "hang"}});
    // No cancel flag is passed, so the limit of 500 ms is the one thing that can end this run. A
    // time-out counts as a failure and not as a cancel, hence the separate checks of cancelled and
    // error.
    const RunOutcome run = runStandIn(engine, "check", nlohmann::json::object(), nullptr, 500);
    EXPECT_FALSE(run.result.ok);
    EXPECT_FALSE(run.result.cancelled);
    EXPECT_EQ(run.result.error, "El motor de voz se detuvo (tiempo agotado o cerrado a la fuerza).");
    // The lower bound leaves 20 ms below the limit for timer rounding; the upper one leaves 300 ms
    // for stopping the process and collecting it.
    EXPECT_GE(run.elapsedMs, 480);
    EXPECT_LE(run.elapsedMs, 800);
    EXPECT_TRUE(tavro::voice::test::filesIn(engine.paths.tmp).empty());
}

// One way to cancel. windowFlag true needs passWindowFlag true as well: otherwise the test would
// set a flag that runWorker was never given, and the run would not end.
struct CancelCase {
    const char* name;
    const char* scenario;
    bool windowFlag;  // which flag is set: the window's shared flag or the job's own
    bool passWindowFlag;
};

TEST(RunWorker, ACancelStopsASilentOrStubbornWorkerWithinAFewPolls) {
    // Either flag must be enough, also when the window's flag is absent. The last two rows cover a
    // worker that doesn't yield to SIGTERM and one with a child process of its own.
    const CancelCase cases[] = {
        {"window flag, silent worker", "hang", true, true},
        {"job flag, silent worker", "hang", false, true},
        {"job flag alone", "hang", false, false},
        {"worker ignoring SIGTERM", "ignores_cancel", true, true},
        {"worker with a grandchild", "grandchild_hang", false, true},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Engine engine = makeEngine(std::string("worker-cancel-") + c.scenario, {{"*", c.scenario}});
        std::atomic<bool> window{false};
        std::atomic<bool> job{false};
        long grandchild = 0;
        Clock::time_point setAt;
        std::atomic<bool> started{false};
        std::thread canceller([&] {
            // Time for the worker to start and to print its grandchild's number before the cancel
            // comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            // Taken before the flag is set, so the measured delay includes the whole wait until
            // the runner notices it. setAt is a plain variable; reading it in the main thread is
            // sound because that happens after join().
            setAt = Clock::now();
            (c.windowFlag ? window : job).store(true);
            started = true;
        });
        // An empty callback is allowed: a caller that doesn't want events passes {}. The time
        // limit is 0, so the cancel has to end the run.
        const auto result =
            runWorker(engine.paths, tavro::voice::test::realRunner(), "train", nlohmann::json::object(), {},
                      c.passWindowFlag ? &window : nullptr, 0, &job);
        // Read before join(), so waiting for the helper thread isn't counted as time the worker
        // needed.
        const auto endAt = Clock::now();
        canceller.join();
        // The stand-in names its grandchild in a plain line.
        const std::size_t at = result.log.find("grandchild ");
        // 11 is the length of "grandchild " with its space, so atol starts at the first digit and
        // stops at the line's end. Without such a line the number stays 0.
        if (at != std::string::npos) grandchild = std::atol(result.log.c_str() + at + 11);

        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.error, "Cancelado");
        EXPECT_FALSE(result.ok);
        const auto afterCancel = std::chrono::duration_cast<std::chrono::milliseconds>(endAt - setAt).count();
        EXPECT_LE(afterCancel, 400) << "the worker outlived the cancel by " << afterCancel << " ms";
        if (std::string(c.scenario) == "grandchild_hang") {
            // A number of 0 means that the line never came, and asking whether process 0 is gone
            // would say nothing about the worker.
            ASSERT_GT(grandchild, 0);
            // Stopping the worker alone isn't enough; a process it started must end with it, or it
            // would go on running unseen after the cancel.
            EXPECT_TRUE(tavro::voice::test::processGone(grandchild));
        }
        EXPECT_TRUE(tavro::voice::test::filesIn(engine.paths.tmp).empty());
    }
}

TEST(RunWorker, AGrandchildHoldingThePipeDoesNotKeepAFinishedRunAlive) {
    const Engine engine = makeEngine("worker-grandchild", {{"*", "grandchild_result"}});
    const RunOutcome run = runStandIn(engine, "check", nlohmann::json::object());
    ASSERT_TRUE(run.result.ok) << run.result.error;
    // The worker reports its grandchild's process number in the result. The test needs it to end
    // that process itself, since a run that finishes normally isn't a cancel.
    const long pid = run.result.result.at("grandchild").get<long>();
    // The grandchild inherited the output pipe, so waiting for the end of the pipe would last as
    // long as the grandchild lives. The bound shows that the worker's own end is what counts.
    EXPECT_LE(run.elapsedMs, 3000);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(RunWorker, ACancelArrivingAfterTheWorkerFinishedKeepsItsResult) {
    const Engine engine = makeEngine("worker-late-cancel", {{"*", "normal"}});
    std::atomic<bool> cancel{false};
    // Runs the real process to its end and raises the flag before handing control back. runWorker
    // therefore always finds the cancel set after a complete run, a moment that a second thread
    // could hit only by luck.
    const auto runner = [&](const std::vector<std::string>& argv, const tavro::ProcessLineFn& onLine,
                            const std::atomic<bool>* flag, int32_t& exitCode, int32_t timeoutMs) {
        const bool started = tavro::runProcess(argv, onLine, flag, exitCode, timeoutMs);
        cancel = true;  // the user pressed cancel just as the worker ended
        return started;
    };
    const auto result = runWorker(engine.paths, runner, "convert", nlohmann::json::object(), {}, &cancel, 0);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.result.at("command"), "convert");
}

TEST(RunWorker, AMissingInterpreterIsReportedAndLeavesNoRequestFile) {
    // The last argument leaves the environment's interpreter out, so starting the process fails
    // after the request file has been written. That path has to remove the file too.
    const Engine engine = makeEngine("worker-no-env", {{"*", "normal"}}, TAVRO_STAND_IN_WORKER, false);
    const RunOutcome run = runStandIn(engine, "check", nlohmann::json::object());
    EXPECT_FALSE(run.result.ok);
    EXPECT_EQ(run.result.error,
              "No se pudo iniciar el motor de voz (falta el entorno de Python: reinstalalo).");
    EXPECT_TRUE(tavro::voice::test::filesIn(engine.paths.tmp).empty());
    // The request goes away but its folder stays for the next run.
    EXPECT_TRUE(fs::exists(engine.paths.tmp));
}

TEST(RunWorker, AnUnwritableRequestFolderStartsNothing) {
    const Engine engine = makeEngine("worker-no-tmp", {{"*", "normal"}});
    // The root must exist first, because a plain file is then put where the tmp folder belongs.
    // With that name taken, the folder can't be created and the request can't be written.
    fs::create_directories(engine.paths.root);
    tavro::voice::test::writeText(engine.paths.tmp, "un archivo, no una carpeta");
    const RunOutcome run = runStandIn(engine, "check", nlohmann::json::object());
    EXPECT_FALSE(run.result.ok);
    // rfind with position 0 is a test for a prefix; the path that follows differs from run to run.
    EXPECT_EQ(run.result.error.rfind("No se pudo escribir la peticion: No se puede escribir en ", 0), 0u)
        << run.result.error;
    // No recorded call means that the worker was never started without its request.
    EXPECT_TRUE(tavro::voice::test::recordedCalls(engine).empty());
}

// A 32-bit float WAV file written byte by byte.
void writeFloatWav(const fs::path& path, uint32_t rate, const std::vector<std::vector<float>>& ch) {
    // Needs at least one channel, and all channels as long as the first, whose length sets the
    // frame count.
    const uint16_t n = static_cast<uint16_t>(ch.size());
    const uint32_t frames = static_cast<uint32_t>(ch[0].size());
    std::string bytes;
    // The values are copied in the machine's own byte order. WAV wants little-endian, so the
    // helper relies on a little-endian host.
    auto u32 = [&](uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    bytes += "RIFF";
    // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of the format chunk
    // and 8 of the data header make 36, plus the samples.
    u32(36 + frames * n * 4);
    bytes += "WAVEfmt ";
    u32(16);
    // Format 3 is IEEE float; 1 would make a reader take the samples for integers.
    u16(3);
    u16(n);
    u32(rate);
    // Bytes per second and then bytes per frame: two channels at 48000 give 384000 and 8.
    u32(rate * n * 4);
    u16(static_cast<uint16_t>(n * 4));
    u16(32);
    bytes += "data";
    u32(frames * n * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // Samples are interleaved, one per channel for each frame.
        for (uint16_t c = 0; c < n; ++c) bytes.append(reinterpret_cast<const char*>(&ch[c][i]), 4);
    }
    tavro::voice::test::writeText(path, bytes);
}

TEST(RunWorker, AConvertRequestCarriesTheFilesBothWays) {
    const Engine engine = makeEngine("worker-convert", {{"convert", "convert_io"}});
    // 4800 frames at 48000 Hz are the 0.1 seconds expected as input_seconds at the end.
    std::vector<std::vector<float>> in(2, std::vector<float>(4800));
    for (std::size_t i = 0; i < in[0].size(); ++i) {
        in[0][i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0));
        // The second channel is the first one inverted, so swapped channels or a mix to mono,
        // which would be silence, can't pass.
        in[1][i] = -in[0][i];
    }
    const fs::path input = engine.dir / "entrada.wav";
    const fs::path output = engine.dir / "salida.wav";
    writeFloatWav(input, 48000, in);
    ConvertSettings settings;
    settings.model = "/modelos/Ana.pth";
    settings.transpose = 6;
    // The output rate differs from the input's 48000 on purpose, so the check of sampleRate shows
    // that the requested rate was used.
    const auto request = buildConvertRequest(engine.paths, settings, input.string(), output.string(), 44100);
    const auto result =
        runWorker(engine.paths, tavro::voice::test::realRunner(), "convert", request, {}, nullptr, 0);
    ASSERT_TRUE(result.ok) << result.error << result.log;

    std::string error;
    const auto decoded = tavro::decodeAudioFile(output, 0, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->sampleRate, 44100u);
    ASSERT_EQ(decoded->frames, 4800);
    const double gain = std::pow(10.0, 6.0 / 20.0);
    // A step of 97 frames doesn't match the tone's period of about 109, so the 50 frames compared
    // fall on different parts of the wave.
    for (std::size_t i = 0; i < in[0].size(); i += 97) {
        EXPECT_NEAR(decoded->channels[0][i], in[0][i] * gain, 1e-6);
        EXPECT_NEAR(decoded->channels[1][i], in[1][i] * gain, 1e-6);
    }
    EXPECT_NEAR(result.result.at("peak").get<double>(), 0.25 * gain, 1e-3);
    EXPECT_DOUBLE_EQ(result.result.at("input_seconds").get<double>(), 0.1);
}

TEST(RunWorker, SeparatedStemsAreTakenOnlyFromTheOutputFolder) {
    const Engine engine = makeEngine("worker-separate", {{"separate", "separate_io"}});
    const fs::path input = engine.dir / "mezcla.wav";
    // Ten milliseconds of a constant 0.5 in one channel, which makes the peak expected below
    // exact.
    writeFloatWav(input, 44100, {std::vector<float>(441, 0.5f)});
    const fs::path outDir = engine.dir / "Stems";
    fs::create_directories(outDir);
    const auto request = buildSeparateRequest(engine.paths, input.string(), outDir.string(), "Cancion", true);
    const auto result =
        runWorker(engine.paths, tavro::voice::test::realRunner(), "separate", request, {}, nullptr, 0);
    ASSERT_TRUE(result.ok) << result.error << result.log;
    std::vector<StemOutput> stems;
    // The worker's answer isn't taken at its word: the output folder is passed along so that paths
    // can be checked against it.
    ASSERT_TRUE(parseStemOutputs(result.result, outDir, stems));
    ASSERT_EQ(stems.size(), 2u);  // the stem outside the folder is refused
    EXPECT_EQ(stems[0].stem, "vocals");
    EXPECT_EQ(stems[0].label, "vocals");
    EXPECT_EQ(roleForStem(stems[0].stem), "lead_vocal");
    EXPECT_EQ(stems[1].stem, "accompaniment");
    EXPECT_EQ(roleForStem(stems[1].stem), "instrumental");
    EXPECT_NEAR(stems[1].peak, 0.5, 1e-6);
    for (const auto& s : stems) {
        std::string error;
        // Decoding shows that the accepted paths lead to real audio files and not just to
        // well-formed text.
        EXPECT_TRUE(tavro::decodeAudioFile(s.path, 0, error)) << s.path << ": " << error;
    }
}

}  // namespace
