// The training requests, the step and epoch readers, the remaining time, the duration text
// and the status line.
#include "training/training_requests.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The roots are fixed text, so the tests can compare derived paths literally: "/motor" gives the
// base_dir "/motor/base".
voice::Paths enginePaths() { return voice::makePaths("/motor", "/programa"); }

// The record is put together by hand instead of with Training::create, so its document is an empty
// object and the requests have to use their defaults. Only the sources folder exists on disk, and
// the folder name "Mi voz" matters to the export test.
Training bareTraining(const std::string& tag) {
    Training t;
    t.folder = test::makeTempDir(tag) / "Mi voz";
    fs::create_directories(t.folder / "fuentes");
    t.doc = nlohmann::json::object();
    return t;
}

// The event name is held both in its own field and in the raw object, so both are filled from the
// same JSON. raw must be an object, since value() throws on other types.
voice::WorkerEvent event(const nlohmann::json& raw) {
    voice::WorkerEvent e;
    e.event = raw.value("event", "");
    e.raw = raw;
    return e;
}

// nlohmann's default object keeps its keys sorted, so the expected lists are alphabetical.
// Comparing the whole list also catches a key that was added by mistake.
std::vector<std::string> keysOf(const nlohmann::json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}

// The rows cross both ends of each range: epochs stay within 1 to 2000, the batch within 1 to 32
// and the saving interval within 1 to 100. A batch of 64 becomes 32 and -1 becomes 1, while the
// last row lies within the ranges and passes unchanged.
TEST(TrainingRequests, TheTrainRequestClampsItsNumbers) {
    struct Case {
        int epochs, batch, save;
        int wantEpochs, wantBatch, wantSave;
    } cases[] = {
        {0, 64, 0, 1, 32, 1}, {5000, 4, 5, 2000, 4, 5}, {-3, -1, 500, 1, 1, 100}, {100, 32, 100, 100, 32, 100},
    };
    const Training t = bareTraining("trreq");
    for (const Case& c : cases) {
        TrainParams p;
        p.epochs = c.epochs;
        p.batchSize = c.batch;
        p.saveEvery = c.save;
        p.resume = true;
        const auto r = buildTrainRequest(enginePaths(), t, p);
        EXPECT_EQ(r["epochs"], c.wantEpochs) << c.epochs;
        EXPECT_EQ(r["batch_size"], c.wantBatch) << c.batch;
        EXPECT_EQ(r["save_every"], c.wantSave) << c.save;
        EXPECT_EQ(keysOf(r), (std::vector<std::string>{"base_dir", "batch_size", "device", "epochs", "pause_file",
                                                       "resume", "run_dir", "save_every", "seed"}));
        EXPECT_EQ(r["seed"], 1234);
        EXPECT_EQ(r["resume"], true);
        EXPECT_EQ(r["device"], "auto");
        EXPECT_EQ(r["base_dir"], "/motor/base");
        EXPECT_EQ(r["pause_file"], (t.folder / "checkpoints" / "pausa.flag").string());
    }
}

TEST(TrainingRequests, TheDatasetRequestListsTheSourcesFolderAndDefaultsTheRate) {
    Training t = bareTraining("trds");
    auto r = buildDatasetRequest(enginePaths(), t);
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"base_dir", "device", "inputs", "run_dir", "sample_rate"}));
    // With no sources the request must still carry an array. An empty() check alone would also
    // pass for null.
    EXPECT_TRUE(r["inputs"].is_array());
    EXPECT_TRUE(r["inputs"].empty());
    EXPECT_EQ(r["sample_rate"], "40k");
    std::ofstream(t.folder / "fuentes" / "002_b.wav") << "x";
    std::ofstream(t.folder / "fuentes" / "001_a.wav") << "x";
    t.doc["sample_rate"] = "48k";
    r = buildDatasetRequest(enginePaths(), t);
    ASSERT_EQ(r["inputs"].size(), 2u);
    // The files were written in reverse order, so finding 001_a first shows that the inputs are
    // sorted.
    EXPECT_EQ(r["inputs"][0], (t.folder / "fuentes" / "001_a.wav").string());
    EXPECT_EQ(r["sample_rate"], "48k");
    // A rate stored as a number is not read as "48k"; any value that is not a string falls back to
    // the default.
    t.doc["sample_rate"] = 48;
    EXPECT_EQ(buildDatasetRequest(enginePaths(), t)["sample_rate"], "40k");
}

TEST(TrainingRequests, TheExportRequestFallsBackToTheFolderNameAndAnEmptyConsent) {
    Training t = bareTraining("trexp");
    auto r = buildExportRequest(t, "/docs/Modelos de voz/Mi voz.tavrovoice", "1.0.0");
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"app_version", "consent", "creator", "export_dir", "name",
                                                   "output", "run_dir"}));
    // With no name in the record, the last part of the training folder's path stands in for it.
    // The missing consent becomes an empty object rather than null.
    EXPECT_EQ(r["name"], "Mi voz");
    EXPECT_EQ(r["consent"], nlohmann::json::object());
    EXPECT_EQ(r["creator"], "");
    EXPECT_EQ(r["export_dir"], (t.folder / "export").string());
    t.doc["name"] = "Ana";
    t.doc["creator"] = "Bea";
    t.doc["consent"] = {{"own_voice", true}};
    r = buildExportRequest(t, "/x.tavrovoice", "1.0.0");
    EXPECT_EQ(r["name"], "Ana");
    EXPECT_EQ(r["creator"], "Bea");
    EXPECT_EQ(r["consent"]["own_voice"], true);
    EXPECT_EQ(r["app_version"], "1.0.0");
    // Raw bytes in the record never make the request throw when it is written.
    t.doc["name"] = "\xFF";
    t.doc["consent"] = {{"statement", "\xC3"}};
    EXPECT_NO_THROW(voice::dumpRequest(buildExportRequest(t, "/x.tavrovoice", "1.0.0")));
}

TEST(TrainingRequests, StepAndEpochEventsNeedIntegerCounters) {
    const nlohmann::json good = {{"event", "step"}, {"epoch", 3},   {"epochs", 10},       {"step", 40},
                                 {"steps", 100},   {"global_step", 240}, {"sec_per_step", 0.5}, {"loss_mel", 21},
                                 {"loss_kl", 1.25}, {"loss_disc", "x"}};
    TrainStep s;
    // The counters are strict and the losses are lenient: an integer loss_mel is read as 21.0,
    // while the text in loss_disc and the absent loss_fm both read as 0.
    ASSERT_TRUE(readTrainStep(event(good), s));
    EXPECT_EQ(s.epoch, 3);
    EXPECT_EQ(s.globalStep, 240);
    EXPECT_DOUBLE_EQ(s.lossMel, 21.0);
    EXPECT_DOUBLE_EQ(s.lossKl, 1.25);
    EXPECT_DOUBLE_EQ(s.lossDisc, 0.0);
    EXPECT_DOUBLE_EQ(s.lossFm, 0.0);

    TrainStep kept = s;
    auto floatEpoch = good;
    // nlohmann stores 3.0 as a floating-point value, so it is refused as a counter although it
    // equals 3.
    floatEpoch["epoch"] = 3.0;
    EXPECT_FALSE(readTrainStep(event(floatEpoch), kept));
    EXPECT_EQ(kept.globalStep, 240) << "left untouched";
    auto missing = good;
    missing.erase("global_step");
    EXPECT_FALSE(readTrainStep(event(missing), kept));
    auto other = good;
    other["event"] = "progress";
    EXPECT_FALSE(readTrainStep(event(other), kept));

    auto noEpochs = good;
    noEpochs["epochs"] = 0;
    TrainStep filled;
    // Zero epochs is a different kind of refusal: the counters are well formed, so the step is
    // filled in before the reader returns false. A caller must go by the return value and not by
    // whether the fields changed.
    EXPECT_FALSE(readTrainStep(event(noEpochs), filled));
    EXPECT_EQ(filled.step, 40) << "filled even when false";

    EXPECT_TRUE(isEpochEvent(event({{"event", "epoch"}, {"epoch", 3}})));
    // nlohmann keeps signed and unsigned integers as separate types, and both must pass as an
    // epoch number.
    EXPECT_TRUE(isEpochEvent(event({{"event", "epoch"}, {"epoch", 3u}})));
    EXPECT_FALSE(isEpochEvent(event({{"event", "epoch"}, {"epoch", "3"}})));
    EXPECT_FALSE(isEpochEvent(event({{"event", "epoch"}, {"epoch", 3.0}})));
    EXPECT_FALSE(isEpochEvent(event({{"event", "epoch"}})));
    EXPECT_FALSE(isEpochEvent(event({{"event", "step"}, {"epoch", 3}})));
}

TEST(TrainingRequests, RemainingTimeCountsTheStepsLeft) {
    TrainStep s;
    s.secPerStep = 0.5;
    s.epochs = 10;
    s.epoch = 3;
    s.steps = 100;
    s.step = 40;
    // The sum is 60 steps left in this epoch plus 7 whole epochs of 100 steps, 760 in all, at half
    // a second each: 380 seconds, or 6 minutes and 20 seconds.
    EXPECT_DOUBLE_EQ(trainRemainingSeconds(s), 380.0);
    EXPECT_EQ(formatTrainDuration(trainRemainingSeconds(s)), "6 min 20 s");
    s.epoch = 12;  // past the end: nothing left
    s.step = 100;
    EXPECT_DOUBLE_EQ(trainRemainingSeconds(s), 0.0);
    s.secPerStep = 0;
    // Without a time per step no estimate is possible, and -1 says so. It differs from 0, which
    // means that nothing is left, and the formatter turns negative values into "-".
    EXPECT_DOUBLE_EQ(trainRemainingSeconds(s), -1.0);
    EXPECT_DOUBLE_EQ(trainRemainingSeconds(TrainStep{}), -1.0);
}

// Seconds are rounded before the form is chosen, so 59.5 becomes a minute and 599.6 already reads
// "10 min". From ten minutes up to an hour the minutes are rounded, 629 giving 10 and 630 giving
// 11, which is why 3599 reads "60 min". From an hour on they are cut down, so 7199 stays at 1 h 59
// min. A negative value gives "-" even when it would round to 0.
TEST(TrainingRequests, DurationsReadAsShortSpanishText) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {59.4, "59 s"},        {59.5, "1 min 00 s"}, {0, "0 s"},           {599, "9 min 59 s"},
        {599.6, "10 min"},     {629, "10 min"},      {630, "11 min"},      {3599, "60 min"},
        {3600, "1 h 00 min"},  {7199, "1 h 59 min"}, {-1, "-"},            {-0.2, "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatTrainDuration(c.seconds), c.text) << c.seconds;
}

// The total comes from params.epochs and reads 0 when that is missing or is not a number, as with
// the text "9". A history that is not an array counts as epoch 0. The statuses "new" and
// "training", a status of the wrong type and a missing one all lead to the text that depends on
// whether there is audio.
TEST(TrainingRequests, TheStatusLineFollowsTheRecordAndTheSourcesFolder) {
    Training t = bareTraining("trstatus");
    nlohmann::json h120 = nlohmann::json::array(), h35 = nlohmann::json::array();
    for (int i = 1; i <= 120; ++i) h120.push_back({{"epoch", i}});
    for (int i = 1; i <= 35; ++i) h35.push_back({{"epoch", i}});
    struct Case {
        nlohmann::json doc;
        bool audio;
        std::string text;
    } cases[] = {
        {{{"status", "trained"}, {"history", h120}}, false, "Entrenado: 120 epocas"},
        {{{"status", "paused"}, {"history", h35}, {"params", {{"epochs", 200}}}}, false, "En pausa en la epoca 35 de 200"},
        {{{"status", "stopped"}, {"history", h35}}, false, "Detenido en la epoca 35 de 0"},
        {{{"status", "stopped"}, {"history", "x"}, {"params", {{"epochs", "9"}}}}, false, "Detenido en la epoca 0 de 0"},
        {{{"status", "dataset"}}, false, "Dataset listo"},
        {{{"status", "new"}}, false, "Sin audio todavia"},
        {{{"status", "training"}}, true, "Audio anadido; falta preparar el dataset"},
        {{{"status", 3}}, true, "Audio anadido; falta preparar el dataset"},
        {nlohmann::json::object(), false, "Sin audio todavia"},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so the file from an earlier case is removed first. Removing
        // a file that is not there only returns false.
        fs::remove(t.folder / "fuentes" / "001_a.wav");
        if (c.audio) std::ofstream(t.folder / "fuentes" / "001_a.wav") << "x";
        t.doc = c.doc;
        EXPECT_EQ(trainStatusText(t), c.text) << c.doc.dump();
    }
}

// JSON booleans are not numbers to nlohmann, so true reads as 0 and not 1. The last check passes
// an array, on which a lookup by key with operator[] would throw.
TEST(TrainingRequests, JsonNumberReadsOnlyNumbers) {
    const nlohmann::json o = {{"a", 2}, {"b", 2.5}, {"c", "3"}, {"d", true}};
    EXPECT_DOUBLE_EQ(jsonNumber(o, "a"), 2.0);
    EXPECT_DOUBLE_EQ(jsonNumber(o, "b"), 2.5);
    EXPECT_DOUBLE_EQ(jsonNumber(o, "c"), 0.0);
    EXPECT_DOUBLE_EQ(jsonNumber(o, "d"), 0.0);
    EXPECT_DOUBLE_EQ(jsonNumber(o, "z"), 0.0);
    EXPECT_DOUBLE_EQ(jsonNumber(nlohmann::json::array({1}), "a"), 0.0);
}

}  // namespace
}  // namespace tavro
