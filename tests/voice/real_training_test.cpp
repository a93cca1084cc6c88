// The shipped worker's "dataset", "train" and "export" run by Debian's Python and PyTorch
// through the landed worker runner, on a few seconds of sox-made voice-like audio with tiny
// random networks in "base" (tests/voice/make_rvc_training_models.py). How such a model
// sounds cannot be judged; that the losses fall, a pause and a resume continue where the
// checkpoint stands and the export is read and converts can.
#include "voice/voice_requests.h"
#include "voice/worker_protocol.h"

#include "audio/audio_decoder.h"
#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tavro::voice;
using nlohmann::json;
using tavro::voice::test::Engine;

const std::string kWorker = std::string(TAVRO_AI_WORKER_DIR) + "/voice_worker.py";
const std::string kModels = std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_rvc_training_models.py";

using tavro::voice::test::python;

// Starts sox with the given arguments and hands back runCommand's return value, which the callers
// expect to be 0. Paths go in as whole vector elements, unquoted even where a folder name holds
// spaces. The collected output is dropped, so a failed call shows up by its return value alone.
int sox(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    return tavro::test::runCommand(argv, &out);
}

// What one worker command leaves behind: its final result and its events in the order they
// arrived. Tests rely on that order, for instance to take the last step reported before a pause.
struct WorkerRun {
    WorkerResult result;
    std::vector<WorkerEvent> events;
    // Picks the events of one kind, in arrival order, as copies of their raw JSON. A name that did
    // not occur gives an empty vector, so the size has to be checked before front() or back() is
    // used.
    std::vector<json> named(const std::string& name) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e.event == name) out.push_back(e.raw);
        return out;
    }
};

// One worker run; `onEvent` (may be empty) sees each event as it arrives.
WorkerRun runWorkerCommand(const Engine& e, const std::string& command, const json& request,
                     const std::function<void(const WorkerEvent&)>& onEvent = {}) {
    WorkerRun run;
    run.result = runWorker(
        e.paths, tavro::voice::test::realRunner(), command, request,
        [&](const WorkerEvent& ev) {
            // Recorded before the callback runs, so the event is in the list whatever the callback
            // then does, such as writing the pause flag while the worker is still running.
            run.events.push_back(ev);
            if (onEvent) onEvent(ev);
        },
        nullptr, 600000);
    return run;
}

// SetUpTestSuite builds the shared state once, and a test that trains, exports or prepares again
// does so in a folder from copyOfPrepared. Writing into prepared or into the engine's base folder
// would change what later tests start from, so a test that needs altered networks copies the base
// folder first.
class RealTraining : public ::testing::Test {
protected:
    // Shared by the suite: the engine with its tiny networks, the sources and one prepared
    // dataset, which every test copies into a run folder of its own.
    static inline bool ready = false;
    // Empty unless the suite cannot run on this machine. SetUp reads it before ready, because a
    // skipped suite leaves ready false as well.
    static inline std::string skipReason;
    static inline Engine engine;
    // The run folder of the shared dataset. It also holds the source files that inputs points to,
    // so even a run in a copied folder reads its audio from here.
    static inline fs::path prepared;
    // Full paths in the order of the file names, which tests pick by index: 0 is the 8.5 s file of
    // phrases and 2 is the silent one. A new file inserted before those would shift them.
    static inline std::vector<std::string> inputs;
    static inline WorkerResult preparation;

    // Runs once before the first test. Each ASSERT here returns from this function at once, so a
    // failed step leaves ready false and no test goes on with a half-built dataset.
    static void SetUpTestSuite() {
        // Starts as a failure, so torch counts as present only when the interpreter's import
        // really reports 0.
        int rc = 1;
        python("import torch", &rc);
        if (rc != 0) {
            skipReason = "Debian's python3-torch is not installed (scripts/setup)";
            return;
        }
        engine = tavro::voice::test::makeEngine("real-train", nullptr, kWorker);
        std::string out;
        // Fills the engine's root with the tiny networks. This has to come before the "dataset"
        // run below, whose request names the base folder inside it.
        ASSERT_EQ(tavro::test::runCommand({tavro::voice::test::kSystemPython, kModels, TAVRO_AI_WORKER_DIR,
                                           engine.paths.root.string()},
                                          &out),
                  0)
            << out;
        prepared = engine.dir / "Entrenamientos de voz" / "Ana";
        const fs::path sources = prepared / "fuentes";
        // The three subfolders exist before anything is copied, so each copy has a "checkpoints"
        // folder into which a test can write a checkpoint or a pause flag directly.
        for (const char* sub : {"fuentes", "checkpoints", "export"}) fs::create_directories(prepared / sub);
        const fs::path tmp = engine.dir / "sox";
        fs::create_directories(tmp);
        // Two phrases of a gliding, trembling, band-limited buzz with pauses, then a stereo
        // one at another rate; a silent file, a saturated one and one that is no audio.
        const std::string p1 = (tmp / "p1.wav").string(), p2 = (tmp / "p2.wav").string();
        // Lasts 3.0 s of tone plus 0.3 s of silence before and 0.6 s after it, 3.9 s in all.
        ASSERT_EQ(sox({"-n", "-r", "44100", "-c", "1", p1, "synth", "3.0", "sawtooth", "140-200", "gain", "-12",
                       "tremolo", "4", "60", "lowpass", "2500", "highpass", "80", "pad", "0.3", "0.6"}),
                  0);
        // Lasts 4.0 s plus 0.6 s of silence, 4.6 s in all.
        ASSERT_EQ(sox({"-n", "-r", "44100", "-c", "1", p2, "synth", "4.0", "sawtooth", "220-160", "gain", "-12",
                       "tremolo", "5", "50", "lowpass", "3000", "highpass", "80", "pad", "0", "0.6"}),
                  0);
        const auto src = [&](const char* name) { return (sources / name).string(); };
        // Given two inputs, sox joins them end to end: 3.9 + 4.6 = 8.5 s, the length the tests
        // expect for this file.
        ASSERT_EQ(sox({p1, p2, "-e", "floating-point", "-b", "32", src("001_frases.wav")}), 0);
        // Two channels at 48 kHz, 3.5 s of tone and 0.5 s of silence, so the preparation has to
        // both mix down and resample to reach 40 kHz mono.
        ASSERT_EQ(sox({"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", src("002_estereo.wav"),
                       "synth", "3.5", "square", "180-240", "gain", "-14", "tremolo", "3", "70", "lowpass", "2000",
                       "pad", "0", "0.5"}),
                  0);
        ASSERT_EQ(sox({"-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", src("003_silencio.wav"),
                       "trim", "0", "2"}),
                  0);
        // A full-scale sine raised by 6 dB would need about twice the range, so sox cuts its peaks
        // flat. That is what makes this file count as clipped.
        ASSERT_EQ(sox({"-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", src("004_saturada.wav"),
                       "synth", "2", "sine", "200", "gain", "+6"}),
                  0);
        tavro::voice::test::writeText(sources / "005_danada.wav", "esto no es audio");
        for (const char* name :
             {"001_frases.wav", "002_estereo.wav", "003_silencio.wav", "004_saturada.wav", "005_danada.wav"})
            inputs.push_back(src(name));
        // Only the result is kept; the events of this run are dropped. The list includes the
        // silent, clipped and unreadable files on purpose: the run must succeed in spite of them
        // and report each.
        preparation = runWorkerCommand(engine, "dataset", datasetRequest(prepared, inputs)).result;
        ASSERT_TRUE(preparation.ok) << preparation.error << preparation.log;
        // Set last, once every step above has passed.
        ready = true;
    }

    // The skip comes first: without torch nothing was built, and checking ready first would report
    // a failure instead of a skip.
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        ASSERT_TRUE(ready);
    }

    // The rate is fixed at 40k because the pretrained files these tests work with, f0G40k.pth and
    // f0D40k.pth, are of that rate. A test for another rate changes the field in the returned
    // object.
    static json datasetRequest(const fs::path& runDir, const std::vector<std::string>& files) {
        return {{"run_dir", runDir.string()}, {"inputs", files},     {"sample_rate", "40k"},
                {"base_dir", engine.paths.base.string()},            {"device", "auto"}};
    }
    // The pause file lies in the run's own "checkpoints" folder, so a flag written for one run
    // cannot stop another. The seed is fixed so that runs can be compared; the seed test replaces
    // it.
    static json trainRequest(const fs::path& runDir, int epochs, int batch, int saveEvery, bool resume) {
        return {{"run_dir", runDir.string()},
                {"base_dir", engine.paths.base.string()},
                {"epochs", epochs},
                {"batch_size", batch},
                {"save_every", saveEvery},
                {"resume", resume},
                {"pause_file", (runDir / "checkpoints" / "pausa.flag").string()},
                {"seed", 1234},
                {"device", "auto"}};
    }
    // A run folder of its own holding the prepared dataset.
    static fs::path copyOfPrepared(const std::string& name) {
        // The parent folder already exists because prepared lies in it. Each name may be used once
        // per suite: without an overwrite option, fs::copy throws when it meets a file that is
        // already there.
        const fs::path dir = engine.dir / "Entrenamientos de voz" / name;
        fs::copy(prepared, dir, fs::copy_options::recursive);
        return dir;
    }
    // The number of steps in an epoch follows from this count, so the tests derive their
    // expectations from it instead of fixing how many pieces the audio is cut into.
    static int trainPieces() { return preparation.result.at("train_pieces").get<int>(); }
    // What a separate interpreter reads from a checkpoint with torch.load(weights_only=True).
    // g and d are the pretrained generator's and discriminator's weights.
    static std::string readCheckpoint(const fs::path& file, const std::string& expression) {
        // The expression is pasted into a Python print call where c is the checkpoint. Several
        // values separated by commas come out on one line with spaces between them, which is the
        // form the callers compare with. The paths stand between single quotes in the script, so
        // they must not contain one.
        int rc = 1;
        const auto load = [](const fs::path& p) {
            return "torch.load('" + p.string() + "', map_location='cpu', weights_only=True)";
        };
        const std::string out = python("import torch\nc = " + load(file) + "\ng = " +
                                           load(engine.paths.base / "f0G40k.pth") + "['model']\nd = " +
                                           load(engine.paths.base / "f0D40k.pth") + "['model']\nprint(" +
                                           expression + ")\n",
                                       &rc);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // After a failure the output is still returned, and the caller's comparison fails too.
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
};

TEST_F(RealTraining, TheDatasetReportsItsPiecesAndTheVoiceKept) {
    const json& r = preparation.result;
    // The terms are the lengths of the four readable files, 16.5 s together. The file that is no
    // audio adds nothing.
    EXPECT_NEAR(r.at("input_seconds").get<double>(), 8.5 + 4.0 + 2.0 + 2.0, 1e-3);
    // Pauses and the silent and saturated files are not voice.
    EXPECT_GT(r.at("kept_seconds").get<double>(), 10.0);
    // The two voiced files hold 3.0 + 4.0 + 3.5 = 10.5 s of tone and 2.0 s of added silence, 12.5
    // s in all. The bounds leave room for where the cuts fall, but fail if all the silence is kept
    // or a phrase is lost.
    EXPECT_LT(r.at("kept_seconds").get<double>(), 12.5);
    EXPECT_GE(r.at("pieces").get<int>(), 3);
    EXPECT_GE(r.at("val_pieces").get<int>(), 1);
    EXPECT_GE(r.at("train_pieces").get<int>(), 2);
    // Training and validation split the pieces between them, with none left over. The ids
    // themselves are compared further down.
    EXPECT_EQ(r.at("train_pieces").get<int>() + r.at("val_pieces").get<int>(), r.at("pieces").get<int>());
    EXPECT_EQ(r.at("silent_files"), 1);
    EXPECT_EQ(r.at("clipped_pieces"), 1);
    EXPECT_NEAR(r.at("clipped_seconds").get<double>(), 2.0, 0.05);
    EXPECT_EQ(r.at("unreadable"), json::array({"005_danada.wav"}));
    EXPECT_EQ(r.at("sample_rate"), "40k");

    // Every piece is a 40 kHz mono float WAV of at most 4 s, its level raised towards 0.9.
    const auto wavs = tavro::voice::test::filesIn(prepared / "dataset" / "wavs");
    ASSERT_EQ(wavs.size(), r.at("pieces").get<std::size_t>());
    for (const auto& name : wavs) {
        SCOPED_TRACE(name);
        std::string error;
        const auto decoded = tavro::decodeAudioFile(prepared / "dataset" / "wavs" / name, 0, error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->sampleRate, 40000u);
        EXPECT_EQ(decoded->channels.size(), 1u);
        // At 40 kHz, 20000 frames are half a second and 160000 are 4 s.
        EXPECT_GE(decoded->frames, 20000);
        EXPECT_LE(decoded->frames, 160000);
        float peak = 0;
        for (float x : decoded->channels[0]) peak = std::max(peak, std::fabs(x));
        // The lower bound is 0.675, so a piece may stay somewhat short of the 0.9 target, while
        // one left at its recorded low level fails. The upper bound of 0.93 leaves a small margin
        // above the target.
        EXPECT_GT(peak, 0.9f * 0.75f);
        EXPECT_LT(peak, 0.93f);
    }
    // Features and pitch per piece: one feature row per 20 ms of the 16 kHz audio, the
    // feature size of the base HuBERT, pitch every 10 ms.
    const std::string facts = python(
        "import numpy as np, glob, json\n"
        "d = '" + (prepared / "dataset").string() + "'\n"
        "m = json.load(open(d + '/dataset.json'))\n"
        "ok = []\n"
        "for p in m['pieces']:\n"
        "    f = np.load(d + '/feats/' + p['id'] + '.npy'); f0 = np.load(d + '/feats/' + p['id'] + '.f0.npy')\n"
        "    ok.append(f.shape[1] == 64 and abs(f.shape[0] - p['seconds'] * 50) < 3 and "
        "abs(len(f0) - p['seconds'] * 100) < 3)\n"
        "print(all(ok), len(m['train']), len(m['val']), sorted(m['train'] + m['val']) == [p['id'] for p in "
        "m['pieces']])\n");
    // The two counts must match the worker's own report, and the last True means that each piece
    // is in exactly one of the two lists. For a 4 s piece the script accepts 198 to 202 feature
    // rows and 398 to 402 pitch values.
    EXPECT_EQ(facts, "True " + std::to_string(trainPieces()) + " " + r.at("val_pieces").dump() + " True");
}

TEST_F(RealTraining, PreparingAgainDiscardsTheCheckpointAndAFailedPreparationKeepsEverything) {
    const fs::path run = copyOfPrepared("Rehacer");
    const fs::path checkpoint = run / "checkpoints" / "latest.pt";
    // The id stored in dataset.json tells one preparation from another: unchanged means the old
    // dataset stayed, different means it was replaced.
    const auto datasetId = [&] {
        return python("import json; print(json.load(open('" + (run / "dataset" / "dataset.json").string() +
                      "'))['id'])");
    };
    // Plain text is enough here, as the test only looks at whether the file survives.
    tavro::voice::test::writeText(checkpoint, "punto de control anterior");
    const std::string before = datasetId();

    // Nothing usable: the old dataset and the checkpoint stay.
    auto r = runWorkerCommand(engine, "dataset",
                              datasetRequest(run, {inputs[2], (run / "fuentes" / "005_danada.wav").string()}));
    // One silent and one unreadable input leave no voice at all. The message has to count the two
    // causes separately.
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, "No queda voz util en el audio: 1 audios sin voz (solo silencio), 1 audios que no "
                              "se pudieron leer");
    EXPECT_TRUE(fs::exists(checkpoint));
    EXPECT_EQ(datasetId(), before);
    // No partly built folder may remain beside the dataset that was kept.
    EXPECT_FALSE(fs::exists(run / "dataset.part"));

    // A successful one replaces the dataset and deletes the checkpoint of the old one.
    r = runWorkerCommand(engine, "dataset", datasetRequest(run, {inputs[0]}));
    ASSERT_TRUE(r.result.ok) << r.result.error << r.result.log;
    EXPECT_FALSE(fs::exists(checkpoint));
    EXPECT_NE(datasetId(), before);
    EXPECT_EQ(r.result.result.at("unreadable"), json::array());
    EXPECT_NEAR(r.result.result.at("input_seconds").get<double>(), 8.5, 1e-3);
    ASSERT_FALSE(r.events.empty());
    // A preparation reports nothing but progress, and its last report must reach exactly 1.0.
    for (const auto& e : r.events) EXPECT_EQ(e.event, "progress");
    EXPECT_EQ(r.events.back().value, 1.0);

    // An unknown rate is refused before anything is read.
    json bad = datasetRequest(run, {inputs[0]});
    bad["sample_rate"] = "44k";
    r = runWorkerCommand(engine, "dataset", bad);
    EXPECT_EQ(r.result.error, "Frecuencia no admitida");
}

TEST_F(RealTraining, AFewEpochsLowerTheMelLossWithAValidationEveryEpoch) {
    const fs::path run = copyOfPrepared("Epocas");
    const int epochs = 5, batch = 2;
    // Rounds up, since a last batch that is not full is still a step: 5 pieces in batches of 2
    // give (5 + 1) / 2 = 3 steps.
    const int steps = (trainPieces() + batch - 1) / batch;
    const WorkerRun r = runWorkerCommand(engine, "train", trainRequest(run, epochs, batch, 2, false));
    ASSERT_TRUE(r.result.ok) << r.result.error << r.result.log;
    EXPECT_EQ(r.result.result.at("status"), "finished");
    EXPECT_EQ(r.result.result.at("epoch"), epochs);

    const auto stepEvents = r.named("step");
    ASSERT_EQ(stepEvents.size(), static_cast<std::size_t>(epochs * steps));
    for (std::size_t i = 0; i < stepEvents.size(); ++i) {
        const json& s = stepEvents[i];
        SCOPED_TRACE(s.dump());
        // Turns the position in the list into numbers that start at 1. With 3 steps per epoch, i =
        // 4 is epoch 1 + 4 / 3 = 2, step 1 + 4 % 3 = 2 and global step 5.
        EXPECT_EQ(s.at("epoch"), 1 + static_cast<int>(i) / steps);
        EXPECT_EQ(s.at("epochs"), epochs);
        EXPECT_EQ(s.at("step"), 1 + static_cast<int>(i) % steps);
        EXPECT_EQ(s.at("steps"), steps);
        EXPECT_EQ(s.at("global_step"), static_cast<int>(i) + 1);
        for (const char* k : {"sec_per_step", "loss_mel", "loss_kl", "loss_fm", "loss_gen", "loss_disc"})
            EXPECT_TRUE(s.at(k).is_number()) << k;
        EXPECT_GT(s.at("sec_per_step").get<double>(), 0.0);
    }
    const auto epochEvents = r.named("epoch");
    ASSERT_EQ(epochEvents.size(), static_cast<std::size_t>(epochs));
    for (int e = 0; e < epochs; ++e) {
        EXPECT_TRUE(epochEvents[e].at("epoch").is_number_integer());
        EXPECT_EQ(epochEvents[e].at("epoch"), e + 1);
        EXPECT_TRUE(epochEvents[e].at("val_mel").is_number()) << epochEvents[e].dump();
        EXPECT_TRUE(epochEvents[e].at("loss_mel").is_number());
    }
    const double first = epochEvents.front().at("loss_mel").get<double>();
    const double last = epochEvents.back().at("loss_mel").get<double>();
    // Asks for a fall of at least 15 % between the first and the last epoch, so that small random
    // changes do not pass as learning.
    EXPECT_LT(last, 0.85 * first) << "first " << first << ", last " << last;

    // Saved at every second epoch and at the end.
    std::vector<int> saved;
    for (const auto& s : r.named("saved")) saved.push_back(s.at("epoch").get<int>());
    EXPECT_EQ(saved, (std::vector<int>{2, 4, 5}));

    // The checkpoint reads back with weights only, and the generator has moved away from
    // the pretrained start while keeping its layout.
    const fs::path checkpoint = run / "checkpoints" / "latest.pt";
    // Sorting a dictionary lists its keys, so the layout checks compare the names of the weights.
    // Both sides are converted with float() before the subtraction, and one weight that moved by
    // more than 0.001 is enough to show that training changed the generator.
    EXPECT_EQ(readCheckpoint(checkpoint,
                             "c['epoch'], c['global_step'], c['sample_rate'], "
                             "sorted(c['generator']) == sorted(g), "
                             "max(float((c['generator'][k].float() - g[k].float()).abs().max()) for k in g) > 1e-3, "
                             "sorted(c['discriminator']) == sorted(d)"),
              std::to_string(epochs) + " " + std::to_string(epochs * steps) + " 40k True True True");
}

TEST_F(RealTraining, TheSeedMakesARunRepeatable) {
    // Trains one epoch in a new folder and returns its mel loss, or -1 when no epoch was reported.
    // With a = -1 the tolerance below turns negative, so the EXPECT_NEAR cannot pass on two failed
    // runs.
    const auto firstEpochMel = [&](const std::string& name, int seed) {
        const fs::path run = copyOfPrepared(name);
        json request = trainRequest(run, 1, 2, 1, false);
        request["seed"] = seed;
        const WorkerRun r = runWorkerCommand(engine, "train", request);
        EXPECT_TRUE(r.result.ok) << r.result.error << r.result.log;
        const auto epochs = r.named("epoch");
        return epochs.empty() ? -1.0 : epochs[0].at("loss_mel").get<double>();
    };
    const double a = firstEpochMel("Semilla1", 1234);
    const double b = firstEpochMel("Semilla2", 1234);
    const double c = firstEpochMel("Semilla3", 99);
    EXPECT_NEAR(a, b, 1e-3 * a);
    // A different seed must move the loss by more than the tolerance granted to equal seeds.
    // Without this, a worker that ignored the seed would pass the check above.
    EXPECT_GT(std::fabs(a - c), 1e-3 * a) << a << " " << c;
}

TEST_F(RealTraining, APauseKeepsTheStepsWeightsAndAResumeContinuesFromTheCheckpointsEpoch) {
    const fs::path run = copyOfPrepared("Pausa");
    const fs::path flag = run / "checkpoints" / "pausa.flag";
    // With a batch of 1 each piece is a step, so epoch 2 still has steps to run after its first
    // one is reported. Saving every 10 epochs never falls due within 4, so the one save expected
    // below is the pause's own.
    const int epochs = 4, batch = 1;
    const int steps = trainPieces();
    // The pause is asked for while the first step of epoch 2 is being reported; the worker
    // finishes the step it is in and stops.
    const WorkerRun paused = runWorkerCommand(engine, "train", trainRequest(run, epochs, batch, 10, false),
                                        [&](const WorkerEvent& ev) {
                                            // The worker runs on while this callback writes the
                                            // flag, so the exact step of the pause is not known
                                            // beforehand. The checks below start from the last
                                            // step that was reported.
                                            if (ev.event == "step" && ev.raw.at("epoch") == 2 && !fs::exists(flag))
                                                tavro::voice::test::writeText(flag, "pausa");
                                        });
    ASSERT_TRUE(paused.result.ok) << paused.result.error << paused.result.log;
    const json& pr = paused.result.result;
    EXPECT_EQ(pr.at("status"), "paused");
    const auto pausedSteps = paused.named("step");
    ASSERT_FALSE(pausedSteps.empty());
    const json lastStep = pausedSteps.back();
    EXPECT_EQ(lastStep.at("epoch"), 2);
    EXPECT_EQ(pr.at("paused_at"), (json{{"epoch", lastStep.at("epoch")},
                                         {"step", lastStep.at("step")},
                                         {"steps", steps}}));
    // Mid-epoch the checkpoint stands at the last whole epoch; at an epoch's end at that one.
    const int ckptEpoch = lastStep.at("step") == steps ? 2 : 1;
    EXPECT_EQ(pr.at("epoch"), ckptEpoch);
    EXPECT_EQ(paused.named("epoch").size(), static_cast<std::size_t>(ckptEpoch));
    const fs::path checkpoint = run / "checkpoints" / "latest.pt";
    // The two numbers part ways in mid-epoch: in the example the epoch is 1 but the global step is
    // 7, because the weights of the steps already taken in epoch 2 are kept.
    EXPECT_EQ(readCheckpoint(checkpoint, "c['epoch'], c['global_step']"),
              std::to_string(ckptEpoch) + " " + lastStep.at("global_step").dump());
    const auto saved = paused.named("saved");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].at("epoch"), ckptEpoch);

    // The program removes the flag before it starts again.
    fs::remove(flag);
    const WorkerRun resumed = runWorkerCommand(engine, "train", trainRequest(run, epochs, batch, 10, true));
    ASSERT_TRUE(resumed.result.ok) << resumed.result.error << resumed.result.log;
    EXPECT_EQ(resumed.result.result.at("status"), "finished");
    const auto steps2 = resumed.named("step");
    ASSERT_FALSE(steps2.empty());
    // The interrupted epoch is run again from its first step, while the global step goes on from
    // the checkpoint. After a pause at global step 7 the first new step is epoch 2, step 1, global
    // step 8.
    EXPECT_EQ(steps2.front().at("epoch"), ckptEpoch + 1);
    EXPECT_EQ(steps2.front().at("step"), 1);
    EXPECT_EQ(steps2.front().at("global_step"), lastStep.at("global_step").get<int>() + 1);
    // Counts whole epochs: in the example (4 - 1) * 5 = 15 steps, including all of epoch 2 once
    // more.
    EXPECT_EQ(steps2.size(), static_cast<std::size_t>((epochs - ckptEpoch) * steps));
    std::vector<int> epochNumbers;
    for (const auto& e : resumed.named("epoch")) epochNumbers.push_back(e.at("epoch").get<int>());
    std::vector<int> expected;
    for (int e = ckptEpoch + 1; e <= epochs; ++e) expected.push_back(e);
    EXPECT_EQ(epochNumbers, expected);
    EXPECT_EQ(readCheckpoint(checkpoint, "c['epoch']"), std::to_string(epochs));

    // Resuming a finished training trains nothing more.
    const WorkerRun again = runWorkerCommand(engine, "train", trainRequest(run, epochs, batch, 10, true));
    ASSERT_TRUE(again.result.ok) << again.result.error;
    EXPECT_EQ(again.result.result.at("status"), "finished");
    EXPECT_TRUE(again.named("step").empty());
}

TEST_F(RealTraining, TheExportIsReadByInspectWithItsConsentAndConvertsAClip) {
    const fs::path run = copyOfPrepared("Exportar");
    const fs::path models = engine.dir / "Modelos de voz";
    const fs::path output = models / "Voz de Ana.tavrovoice";
    const json consent = {{"own_voice", true},
                          {"authorized", false},
                          {"statement", "Declaro que la voz del dataset es la mia."},
                          {"confirmed_at", "2027-01-01T07:00:00"}};
    const json request = {{"run_dir", run.string()},     {"name", "Voz de Ana"},
                          {"creator", "Ana Núñez"},      {"consent", consent},
                          {"app_version", "1.0.0"},      {"output", output.string()},
                          {"export_dir", (run / "export").string()}};
    // Sent before any training, while the copied folder holds a dataset but no checkpoint. The
    // same request is sent again after the training, so the missing checkpoint is the only thing
    // that can explain this refusal.
    auto r = runWorkerCommand(engine, "export", request);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, "Todavia no hay un punto de control que exportar");
    EXPECT_FALSE(fs::exists(output));

    const WorkerRun trained = runWorkerCommand(engine, "train", trainRequest(run, 2, 2, 1, false));
    ASSERT_TRUE(trained.result.ok) << trained.result.error << trained.result.log;
    r = runWorkerCommand(engine, "export", request);
    ASSERT_TRUE(r.result.ok) << r.result.error << r.result.log;
    EXPECT_EQ(r.result.result.at("epochs"), 2);
    EXPECT_EQ(r.result.result.at("pth"), (run / "export" / "Voz de Ana.pth").string());
    EXPECT_EQ(r.result.result.at("index"), (run / "export" / "Voz de Ana.index").string());
    EXPECT_TRUE(fs::is_regular_file(run / "export" / "Voz de Ana.pth"));
    EXPECT_TRUE(fs::is_regular_file(run / "export" / "Voz de Ana.index"));

    // The package, read by Python's zipfile and json.
    EXPECT_EQ(python("import zipfile, json\nz = zipfile.ZipFile('" + output.string() +
                     "')\nm = json.loads(z.read('tavrovoice.json'))\n"
                     "print(sorted(z.namelist()), m['creator'], m['epochs'], m['training']['epochs'], "
                     "m['name'], m['consent']['own_voice'], m['app_version'])"),
              "['model.index', 'model.pth', 'tavrovoice.json'] Ana Núñez 2 2 Voz de Ana True 1.0.0");

    // "inspect" reads it like any package.
    r = runWorkerCommand(engine, "inspect",
                         {{"base_dir", engine.paths.base.string()}, {"model", output.string()}, {"index", ""}});
    ASSERT_TRUE(r.result.ok) << r.result.error << r.result.log;
    EXPECT_EQ(r.result.result.at("sample_rate"), 40000);
    EXPECT_EQ(r.result.result.at("info"), "2 epocas de entrenamiento");
    EXPECT_EQ(r.result.result.at("version"), "v2");
    EXPECT_EQ(r.result.result.at("index").at("embedded"), true);
    // The index the training built fits the features this model reads, whatever their width.
    EXPECT_EQ(r.result.result.at("index").at("compatible"), true);
    EXPECT_EQ(r.result.result.at("tavrovoice").at("creator"), "Ana Núñez");
    // The whole consent object has to come back unchanged, not just the field that the Python
    // check above prints.
    EXPECT_EQ(r.result.result.at("tavrovoice").at("consent"), consent);
    EXPECT_EQ(r.result.result.at("tavrovoice").at("training").at("epochs"), 2);

    // An existing model is never overwritten.
    r = runWorkerCommand(engine, "export", request);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, "Ya existe Voz de Ana.tavrovoice: no se sobrescribe");

    // Converting a clip with it, its index blended in.
    const fs::path clip = engine.dir / "clip.wav";
    // 1.5 s at 44100 Hz are 66150 frames, the exact length the converted file must have although
    // the model itself works at 40 kHz.
    ASSERT_EQ(sox({"-n", "-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32", clip.string(), "synth",
                   "1.5", "sawtooth", "180-220", "gain", "-12", "lowpass", "2500"}),
              0);
    ConvertSettings settings;
    settings.model = output.string();
    settings.indexRate = 0.75;
    settings.indexEmbedded = true;
    const fs::path converted = engine.dir / "convertida.wav";
    r = runWorkerCommand(engine, "convert",
                         buildConvertRequest(engine.paths, settings, clip.string(), converted.string(), 44100));
    ASSERT_TRUE(r.result.ok) << r.result.error << r.result.log;
    EXPECT_DOUBLE_EQ(r.result.result.at("seconds").get<double>(), 1.5);
    std::string error;
    const auto decoded = tavro::decodeAudioFile(converted, 0, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->sampleRate, 44100u);
    EXPECT_EQ(decoded->frames, 66150);
    double energy = 0;
    for (float x : decoded->channels[0]) {
        // Checked for each sample because an infinite one would still pass the energy test below,
        // which only rules out a silent result.
        ASSERT_TRUE(std::isfinite(x));
        energy += static_cast<double>(x) * x;
    }
    EXPECT_GT(energy, 0.0);
}

TEST_F(RealTraining, WithoutThePretrainedPairTheDownloadsReasonIsTheFailure) {
    const fs::path run = copyOfPrepared("SinPreentrenados");
    // Each case sets one of the two file names and leaves the other null. The code below chooses
    // the folder name, the change and the expected file by that.
    struct Case {
        const char* what;
        const char* missing;   // deleted from the base folder
        const char* changed;   // altered after its digest was recorded
    };
    const Case cases[] = {{"generator missing", "f0G40k.pth", nullptr},
                          {"discriminator changed", nullptr, "f0D40k.pth"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path base = engine.dir / (std::string("base-") + (c.missing ? "falta" : "cambiado"));
        fs::copy(engine.paths.base, base, fs::copy_options::recursive);
        if (c.missing) fs::remove(base / c.missing);
        if (c.changed) {
            // One byte more is enough for the file to stop matching its recorded digest, so the
            // worker must treat it like a missing one.
            std::ofstream(base / c.changed, std::ios::app | std::ios::binary) << "x";
        }
        json request = trainRequest(run, 2, 2, 1, false);
        request["base_dir"] = base.string();
        const WorkerRun r = runWorkerCommand(engine, "train", request);
        EXPECT_FALSE(r.result.ok);
        const std::string file = c.missing ? c.missing : c.changed;
        // rfind with position 0 tests whether the error begins with this text. What follows the
        // file name and colon is the cause of the failed request, which may differ between
        // machines and is not compared.
        EXPECT_EQ(r.result.error.rfind("Faltan los pesos preentrenados de 40k y no se pudieron descargar: No se "
                                       "pudo consultar la huella de https://huggingface.co/lj1995/"
                                       "VoiceConversionWebUI/resolve/main/pretrained_v2/" + file + ": ",
                                       0),
                  0u)
            << r.result.error;
        // The failure has to come before any training, and it may leave neither a checkpoint nor a
        // partial download. Both cases share one run folder, so the second also relies on the
        // first having left nothing there.
        EXPECT_TRUE(r.named("step").empty());
        EXPECT_FALSE(fs::exists(run / "checkpoints" / "latest.pt"));
        for (const auto& name : tavro::voice::test::filesIn(base))
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }

    // Resuming needs a checkpoint.
    const WorkerRun r = runWorkerCommand(engine, "train", trainRequest(run, 2, 2, 1, true));
    EXPECT_EQ(r.result.error, "No hay un punto de control que reanudar");
}

// The sizes of the networks come from the weights: the published layouts of the RVC v2
// pretrained pair (192 hidden channels, 768 content features, 109 speakers, the rate's
// upsampling) are read back as they were built, and a generator whose spectrogram size or
// upsampling does not fit the rate is refused.
TEST(RealTrainingLayout, TheRealPretrainedLayoutsAreReadFromTheirWeights) {
    // This test stands outside the fixture and builds its networks in memory, so it needs torch
    // but no prepared dataset, and has to check for torch itself.
    int rc = 1;
    python("import torch", &rc);
    if (rc != 0) GTEST_SKIP() << "Debian's python3-torch is not installed (scripts/setup)";
    // Each generator is built from a known configuration, and generator_config must recover that
    // configuration from the weights. The upsampling factors multiply to a hundredth of the rate,
    // as 10 * 10 * 2 * 2 = 400 for 40k. Each generator is then offered a wrong rate, 48k for the
    // 32k one and 32k for the others; if no error is raised, its line is missing from the output.
    const std::string out = python(
        "import sys\nsys.path.insert(0, '" + std::string(TAVRO_AI_WORKER_DIR) +
        "')\nfrom tavro_worker.dataset import RATES\n"
        "from tavro_worker.events import WorkerError\n"
        "from tavro_worker.nets.discriminator import Discriminator\n"
        "from tavro_worker.nets.synthesizer import TrainableSynthesizer\n"
        "from tavro_worker.training import generator_config\n"
        "ups = {'32k': ([10, 8, 2, 2], [20, 16, 4, 4]), '40k': ([10, 10, 2, 2], [16, 16, 4, 4]),\n"
        "       '48k': ([12, 10, 2, 2], [24, 20, 4, 4])}\n"
        "for rate, (ur, uk) in sorted(ups.items()):\n"
        "    info = RATES[rate]\n"
        "    config = [info['n_fft'] // 2 + 1, info['segment'], 192, 192, 768, 2, 6, 3, 0, '1', [3, 7, 11],\n"
        "              [[1, 3, 5]] * 3, ur, 512, uk, 109, 256, info['sr']]\n"
        "    sd = TrainableSynthesizer(config, 768, 16, 5).state_dict()\n"
        "    print(rate, generator_config(sd, info) == (config, 768, 16, 5))\n"
        "    other = '48k' if rate == '32k' else '32k'\n"
        "    try:\n"
        "        generator_config(sd, RATES[other])\n"
        "    except WorkerError as e:\n"
        "        print(e.message)\n"
        "import torch\n"
        "spec = {}\n"
        "wave = [(16, 1, 15), (64, 4, 41), (256, 4, 41), (1024, 4, 41), (1024, 4, 41), (1024, 1024, 5), (1, 1024, 3)]\n"
        "period = [(32, 1, 5), (128, 32, 5), (512, 128, 5), (1024, 512, 5), (1024, 1024, 5), (1, 1024, 3)]\n"
        "for d in range(9):\n"
        "    layout = wave if d == 0 else period\n"
        "    for i, (o, c, k) in enumerate(layout):\n"
        "        name = 'convs.%d' % i if i < len(layout) - 1 else 'conv_post'\n"
        "        spec['discriminators.%d.%s.weight_v' % (d, name)] = torch.zeros((o, c, k) if d == 0 else (o, c, k, 1))\n"
        "net = Discriminator(spec)\n"
        "sd = net.state_dict()\n"
        "print(all(tuple(sd[k].shape) == tuple(v.shape) for k, v in spec.items()), "
        "[m.period for m in net.discriminators],\n"
        "      [c.stride[0] for c in net.discriminators[0].convs], [c.stride[0] for c in net.discriminators[1].convs])\n",
        &rc);
    ASSERT_EQ(rc, 0) << out;
    // The refusals name the rate that was asked for, hence 48000 once and 32000 twice. The final
    // line covers the discriminator: its periods and strides are not stored as values in the
    // weights, which give only shapes, so they are compared here separately from the shapes.
    EXPECT_EQ(out,
              "32k True\n"
              "Los pesos preentrenados no son de la frecuencia del modelo (48000 Hz)\n"
              "40k True\n"
              "Los pesos preentrenados no son de la frecuencia del modelo (32000 Hz)\n"
              "48k True\n"
              "Los pesos preentrenados no son de la frecuencia del modelo (32000 Hz)\n"
              "True [0, 2, 3, 5, 7, 11, 17, 23, 37] [1, 4, 4, 4, 4, 1] [3, 3, 3, 3, 1]");
}

}  // namespace
