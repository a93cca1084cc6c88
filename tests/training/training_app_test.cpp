// Voice-model training on a real App without a window or a sound device: creating and
// opening trainings, adding and removing sources, and the dataset, training and export
// jobs through the real job runner, the real process runner and the stand-in worker of
// tests/voice (its scripted "dataset", "train" and "export" answers), in a fresh HOME.
#include "app/app.h"
#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tavro {
namespace {

namespace fs = std::filesystem;
using voice::test::writeScript;
using voice::test::writeText;

// Fixture that gives each test its own HOME, program folder and installed-looking engine. SetUp
// finishes before the test body builds its App, so the App sees only the temporary folders, and an
// App local to the body is gone before TearDown restores the environment. The static helpers act
// on whichever App they are given; the others also write into `program`.
struct TrainApp : ::testing::Test {
    test::FreshConfig config;
    std::string oldHome, oldData;
    fs::path home, program;

    // The old variables are read before either is changed. The engine files come last because
    // voiceEngineDir() must be asked after HOME points at the temporary folder; asked earlier, it
    // would give a folder outside the test.
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) oldHome = h;
        if (const char* d = std::getenv("XDG_DATA_HOME")) oldData = d;
        home = test::makeTempDir("trainhome");
        setenv("HOME", home.c_str(), 1);
        // A value left here would take precedence over HOME and put the engine's folder outside
        // the temporary tree.
        unsetenv("XDG_DATA_HOME");
        program = home / "programa";
        fs::create_directories(program / "ai_worker");
        fs::copy_file(TAVRO_STAND_IN_WORKER, program / "ai_worker" / "voice_worker.py");
        writeText(program / "ai_worker" / "requirements.txt", "torch==2.9.0\n");
        const voice::Paths p = voice::makePaths(voiceEngineDir(), program);
        writeScript(voice::envPython(p), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
        // The requirements text recorded here repeats the requirements.txt written above, so the
        // engine's record and the program folder agree. Change both together.
        writeText(voice::engineInfoPath(p),
                  voice::engineInfoText("cpu", "3.12.1", "2.9.0", "torch==2.9.0\n", "2027-01-01T00:00:00"));
    }
    // The runner override is process-wide, so it is cleared here too: a failed ASSERT can leave a
    // test before its own reset. XDG_DATA_HOME is set again only when it had a value; otherwise it
    // stays unset.
    void TearDown() override {
        overrideProcessRunner({});
        setenv("HOME", oldHome.c_str(), 1);
        if (!oldData.empty()) setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    }
    // Replaces the worker's whole table of answers, from kind of request to scripted answer. A
    // kind left out of the new table loses the answer an earlier call gave it, so a test that
    // needs two kinds passes both at once.
    void scenario(const nlohmann::json& table) { writeText(program / "ai_worker" / "scenario.json", table.dump()); }

    // Takes the place of the window's loop: job completions reach the App through poll(), called
    // on the test's thread. After 120 s it gives up without failing, so a stuck job shows up in
    // the checks that follow instead of hanging the run.
    static void finishJobs(App& app) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (app.jobs.busy() && std::chrono::steady_clock::now() < deadline) {
            app.jobs.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more poll after the loop, for a completion that became ready between the last poll
        // and the busy() check.
        app.jobs.poll();
    }
    // Looks for exact text and colour anywhere in the list, so a toast from an earlier step
    // matches as well. In these tests 0x3DDA92 (green) goes with success, 0xF5BB4B (amber) with a
    // refusal or a short dataset, 0xFF455D with a failure and 0x9CA5B8 (grey) with a cancelled or
    // stopped job.
    static bool hasToast(const App& app, const std::string& text, uint32_t colour) {
        for (const Toast& t : app.toasts)
            if (t.text == text && t.colour == colour) return true;
        return false;
    }
    // Joins the toasts for failure messages, so a missing toast shows what was said instead.
    static std::string toastTexts(const App& app) {
        std::string all;
        for (const Toast& t : app.toasts) all += "[" + t.text + "] ";
        return all;
    }

    // A training named `name` created through the form and open.
    static void createTraining(App& app, const char* name = "Ana", int consent = 0) {
        // snprintf cuts a name that is too long for the form's fixed buffer and still ends it with
        // a null.
        std::snprintf(app.windows.voiceTraining.newName, sizeof app.windows.voiceTraining.newName, "%s",
                      name);
        app.windows.voiceTraining.consentChoice = consent;
        app.windows.voiceTraining.consentConfirmed = true;
        app.voiceTrainCreate();
        // A failed ASSERT returns from this helper only; the calling test goes on. The same holds
        // for the ASSERT in preparedTraining.
        ASSERT_TRUE(app.training.open);
    }
    // An untitled project at 48 kHz with the track "Toma" holding the clip "Toma 3.wav" of
    // one second of a sine whose media is decoded at `mediaRate`; the clip is active.
    static std::string openTake(App& app, uint32_t mediaRate = 48000) {
        app.newUntitledProject();
        // The rate is passed both as the length and as the sampling rate, which gives one second
        // of sound whatever `mediaRate` is.
        auto item = test::addMedia(app.media, "m1", {test::sine(mediaRate, 440.0, mediaRate, 0.5f)}, mediaRate);
        const std::string trackId = app.project.addTrack("Toma", TrackRole::LeadVocal)->id;
        const std::string id = app.project.addMediaClip(trackId, *item, 0);
        // The clip's name ends up in the source's label and in the copied file's name: "Toma
        // 3.wav" becomes "001_Toma 3.wav".
        app.project.findClip(id)->name = "Toma 3.wav";
        // Both selections are set because voiceTrainAddClips(false) takes the active clip and
        // voiceTrainAddClips(true) the clips of the selected track.
        app.activeClipId = id;
        app.selectedTrackId = trackId;
        return id;
    }
    // A training with one copied source and, when `kept` > 0, a prepared dataset.
    void preparedTraining(App& app, double kept = 900) {
        openTake(app);
        createTraining(app);
        // The copy is a job, so it has to be finished before the dataset is asked for; without a
        // recorded source the preparation is refused.
        app.voiceTrainAddClips(false);
        finishJobs(app);
        if (kept > 0) {
            // The cast drops the decimals that to_string would print for a double: 900 gives
            // "dataset_kept_900", not "dataset_kept_900.000000".
            scenario({{"dataset", "dataset_kept_" + std::to_string(static_cast<int>(kept))}});
            app.voiceTrainDataset();
            finishJobs(app);
            ASSERT_EQ(app.training.current.doc["status"], "dataset") << toastTexts(app);
        }
    }
    // Reads the file again at each call, so a check sees what was really saved and not the App's
    // copy in memory. Throws if the file does not hold valid JSON.
    static nlohmann::json recordOnDisk(const App& app) {
        return nlohmann::json::parse(test::slurp(app.training.current.folder / "entrenamiento.json"));
    }
    static fs::path checkpoint(const App& app) { return app.training.current.folder / "checkpoints" / "latest.pt"; }
    static std::vector<int> historyEpochs(const nlohmann::json& doc) {
        std::vector<int> out;
        for (const auto& e : doc["history"]) out.push_back(e["epoch"].get<int>());
        return out;
    }
    // Waits up to 30 s for the first reported step. Call it only after voiceTrainStart, because it
    // dereferences `progress`. The lock is needed as the job fills these fields from another
    // thread while the test reads them.
    static bool waitForStep(App& app) {
        return test::waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(app.training.progress->mutex);
                return app.training.progress->hasStep;
            },
            std::chrono::seconds(30));
    }
};

// Goes through the form's three stages: no choice, a choice without its confirmation, and both.
// Only the last may create anything.
TEST_F(TrainApp, CreatingNeedsAConsentChoiceAndItsConfirmation) {
    App app(nullptr, "", pathToUtf8(program));
    std::snprintf(app.windows.voiceTraining.newName, sizeof app.windows.voiceTraining.newName, "%s", "Ana");
    app.voiceTrainCreate();  // no choice
    app.windows.voiceTraining.consentChoice = 1;
    app.voiceTrainCreate();  // not confirmed
    EXPECT_FALSE(app.training.open);
    // A refused attempt must not even leave the folder that holds the trainings.
    EXPECT_FALSE(fs::exists(trainingsRoot(defaultProjectsDir())));

    // Set to true beforehand so that the check further down proves creation closes the form.
    app.windows.voiceTraining.showCreate = true;
    app.windows.voiceTraining.consentConfirmed = true;
    app.voiceTrainCreate();
    ASSERT_TRUE(app.training.open);
    // Choice 1 is recorded as "authorized" and not as "own_voice", with the matching statement.
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["consent"]["own_voice"], false);
    EXPECT_EQ(doc["consent"]["authorized"], true);
    EXPECT_EQ(doc["consent"]["statement"], "Declaro que tengo autorizacion expresa de la persona duena de la voz.");
    EXPECT_EQ(doc["sample_rate"], "40k");
    EXPECT_FALSE(app.windows.voiceTraining.showCreate);
    // The consent goes back to "no choice" and "not confirmed", so the next training needs its own
    // declaration, while the typed name stays.
    EXPECT_EQ(app.windows.voiceTraining.consentChoice, -1);
    EXPECT_FALSE(app.windows.voiceTraining.consentConfirmed);
    EXPECT_STREQ(app.windows.voiceTraining.newName, "Ana");
    // Creation marks the list as out of date; the voiceTrainList() call below reads it again and
    // finds the new folder.
    EXPECT_FALSE(app.training.listLoaded);
    EXPECT_TRUE(hasToast(app, "Entrenamiento creado. Anade el audio de la voz (clips del proyecto o archivos).",
                         0x3DDA92));
    app.voiceTrainList();
    ASSERT_EQ(app.training.list.size(), 1u);
    EXPECT_EQ(app.training.list[0].folder, app.training.current.folder);
}

TEST_F(TrainApp, OpeningTakesTheParametersFromTheRecordWithTheirDefaults) {
    App app(nullptr, "", pathToUtf8(program));
    createTraining(app);
    // Saves a record without "params", so opening it has no values to read and must use 100
    // epochs, batches of 4 and a save every 5.
    app.training.current.doc.erase("params");
    app.training.current.doc["name"] = "Sin params";
    ASSERT_TRUE(app.voiceTrainSave());
    // A leftover in memory. If opening kept it where the record is silent, the epochs would read 7
    // instead of 100.
    app.training.params.epochs = 7;
    app.voiceTrainOpen(pathToUtf8(app.training.current.folder));
    EXPECT_EQ(app.training.params.epochs, 100);
    EXPECT_EQ(app.training.params.batchSize, 4);
    EXPECT_EQ(app.training.params.saveEvery, 5);
    // A folder that does not exist leaves the open training as it was and only adds a failure
    // toast.
    app.voiceTrainOpen(pathToUtf8(home / "no-existe"));
    EXPECT_EQ(app.training.current.doc["name"], "Sin params");
    EXPECT_EQ(app.toasts.back().colour, 0xFF455Du);
}

// No training is opened by hand here: listing opens one by itself when none is open.
TEST_F(TrainApp, TheListOpensTheNewestTrainingEvenInAFolderWhoseNameIsNotUtf8) {
    App app(nullptr, "", pathToUtf8(program));
    const fs::path root = trainingsRoot(defaultProjectsDir());
    Training t;
    std::string error;
    ASSERT_TRUE(Training::create(root, "Bytes", "", "32k", nlohmann::json::object(), t, error)) << error;
    // The byte 0xFF never occurs in valid UTF-8, so any strict conversion of this path to text
    // would throw. Linux accepts it in a file name.
    const fs::path odd = root / fs::path(std::string("Voz \xFF"));
    fs::rename(t.folder, odd);
    ASSERT_NO_THROW(app.voiceTrainList());
    ASSERT_EQ(app.training.list.size(), 1u);
    ASSERT_TRUE(app.training.open) << toastTexts(app);
    // The path must keep its original byte, or it would no longer name the folder on disk. The
    // display name comes from the record, so the rename does not change it.
    EXPECT_EQ(app.training.current.folder, odd);
    EXPECT_EQ(voice::modelDisplayName(app.training.current), "Bytes");
    EXPECT_TRUE(app.toasts.empty()) << toastTexts(app);
    // The requests carry the folder with the bad byte replaced, and never throw.
    EXPECT_NO_THROW(voice::dumpRequest(buildTrainRequest(app.voiceLab.paths, app.training.current, {})));
}

// Media and project rates differ on purpose. A copy resampled to the project would report 48000
// for both rate and length, while the right one reports 44100 for each, which is still one second.
TEST_F(TrainApp, AClipSourceIsCopiedAtItsMediaBuffersOwnRateAsFloatWav) {
    App app(nullptr, "", pathToUtf8(program));
    openTake(app, 44100);
    ASSERT_EQ(app.project.sampleRate, 48000);
    createTraining(app);
    app.voiceTrainAddClips(false);
    // The task is named as soon as the job starts and cleared by its completion, so this check has
    // to come before the jobs are polled.
    EXPECT_EQ(app.training.task, "sources");
    finishJobs(app);
    EXPECT_EQ(app.training.task, "");
    const fs::path copy = trainSourcesDir(app.training.current) / "001_Toma 3.wav";
    ASSERT_TRUE(fs::exists(copy)) << toastTexts(app);
    std::string rate, encoding, bits, samples;
    ASSERT_EQ(test::runCommand({"soxi", "-r", copy.string()}, &rate), 0);
    test::runCommand({"soxi", "-e", copy.string()}, &encoding);
    test::runCommand({"soxi", "-b", copy.string()}, &bits);
    test::runCommand({"soxi", "-s", copy.string()}, &samples);
    // soxi ends its answer with a line break, which the expected texts include.
    EXPECT_EQ(rate, "44100\n");
    EXPECT_EQ(encoding, "Floating Point PCM\n");
    EXPECT_EQ(bits, "32\n");
    EXPECT_EQ(samples, "44100\n");
    const auto doc = recordOnDisk(app);
    ASSERT_EQ(doc["sources"].size(), 1u);
    EXPECT_EQ(doc["sources"][0]["file"], "001_Toma 3.wav");
    EXPECT_EQ(doc["sources"][0]["label"], "Toma 3.wav");
    EXPECT_EQ(doc["sources"][0]["from"], "clip");
    EXPECT_DOUBLE_EQ(doc["sources"][0]["seconds"].get<double>(), 1.0);
    // With no dataset prepared the key is absent, not false.
    EXPECT_FALSE(doc.contains("dataset_stale"));
    EXPECT_TRUE(hasToast(app, "1 audio anadido al entrenamiento", 0x3DDA92));
}

// Takes away one precondition at a time: first the track's only clip is muted, then no track is
// selected, then no clip is active, and last a path that is not audio.
TEST_F(TrainApp, ClipAndTrackRefusalsSayWhatIsMissing) {
    App app(nullptr, "", pathToUtf8(program));
    openTake(app);
    createTraining(app);
    app.project.tracks[0].clips[0].muted = true;
    app.voiceTrainAddClips(true);
    EXPECT_TRUE(hasToast(app, "Esa pista no tiene clips con audio cargado", 0xF5BB4B));
    app.selectedTrackId.clear();
    app.voiceTrainAddClips(true);
    EXPECT_TRUE(hasToast(app, "Selecciona una pista de voz en la Playlist", 0xF5BB4B));
    app.activeClipId.clear();
    app.voiceTrainAddClips(false);
    EXPECT_TRUE(hasToast(app, "Selecciona un clip con audio en la Playlist", 0xF5BB4B));
    app.voiceTrainAddPaths({pathToUtf8(home / "nada.txt")});
    EXPECT_TRUE(hasToast(app, "No se encontro audio compatible (WAV, FLAC, MP3, OGG...)", 0xF5BB4B));
    // A refusal comes before any job starts, so no task is left named.
    EXPECT_EQ(app.training.task, "");
}

// Mixes a duplicate, a nested file and an unreadable one in a single request, then tests removal
// by path.
TEST_F(TrainApp, FilesAreCopiedInPathOrderAndOnlySourcesInsideFuentesAreRemoved) {
    App app(nullptr, "", pathToUtf8(program));
    createTraining(app);
    const fs::path in = home / "entrada";
    fs::create_directories(in / "sub");
    // 8000 samples at 16000 Hz last 0.5 s; the file in "sub" has 4000 and lasts 0.25 s, the length
    // checked below.
    test::writeMonoWav16(in / "b.wav", 8000, 16000, [](uint32_t) { return 0.1; });
    test::writeMonoWav16(in / "sub" / "a.wav", 4000, 16000, [](uint32_t) { return 0.1; });
    // The extension passes the filter for audio files but the content cannot be decoded, so this
    // one fails in the job and not up front.
    writeText(in / "roto.wav", "no es audio");
    app.voiceTrainAddPaths({pathToUtf8(in / "b.wav"), pathToUtf8(in)});
    finishJobs(app);
    // b.wav twice (given alone and inside the folder), roto.wav fails, sub/a.wav last by path.
    auto doc = recordOnDisk(app);
    ASSERT_EQ(doc["sources"].size(), 3u) << doc.dump();
    EXPECT_EQ(doc["sources"][0]["file"], "001_b.wav");
    EXPECT_EQ(doc["sources"][1]["file"], "002_b.wav");
    // The file that failed uses up no number: the order is b.wav, b.wav, roto.wav, sub/a.wav, yet
    // a.wav gets 003.
    EXPECT_EQ(doc["sources"][2]["file"], "003_a.wav");
    EXPECT_EQ(doc["sources"][2]["from"], "file");
    EXPECT_DOUBLE_EQ(doc["sources"][2]["seconds"].get<double>(), 0.25);
    // rfind with position 0 tests only the beginning, as the decoder's own reason follows the file
    // name.
    EXPECT_EQ(app.training.lastError.rfind("No se pudieron anadir 1 archivos. roto.wav: ", 0), 0u)
        << app.training.lastError;

    // A file of the same name outside "fuentes" is left alone.
    const fs::path outside = home / "001_b.wav";
    writeText(outside, "x");
    // The name matches a recorded source, but the folder decides: neither the file nor the record
    // may change.
    app.voiceTrainRemoveSource(pathToUtf8(outside));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(recordOnDisk(app)["sources"].size(), 3u);
    const fs::path inside = trainSourcesDir(app.training.current) / "001_b.wav";
    app.voiceTrainRemoveSource(pathToUtf8(inside));
    EXPECT_FALSE(fs::exists(inside));
    doc = recordOnDisk(app);
    EXPECT_EQ(doc["sources"].size(), 2u);
    EXPECT_FALSE(doc.contains("dataset_stale")) << "no dataset was prepared";
    // With a prepared dataset a removal marks it stale.
    app.training.current.doc["report"] = nlohmann::json::object();
    // An empty "report" object is enough to count as a prepared dataset, so this removal must set
    // the mark that the previous one left out.
    app.voiceTrainRemoveSource(pathToUtf8(trainSourcesDir(app.training.current) / "002_b.wav"));
    EXPECT_EQ(recordOnDisk(app)["dataset_stale"], true);
}

TEST_F(TrainApp, AClipPastItsMediaIsSkippedSilentlyAndNewAudioMarksAPreparedDatasetStale) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    EXPECT_EQ(recordOnDisk(app)["dataset_stale"], false);
    // The media has 48000 samples, so a clip starting at offset 48000 has nothing left to copy.
    app.project.tracks[0].clips[0].offset = 48000;  // at the end of its one second of media
    app.voiceTrainAddClips(false);
    finishJobs(app);
    // The job still ends as a success with a count of 0, and the dataset stays current because its
    // sources did not change.
    EXPECT_TRUE(hasToast(app, "0 audios anadidos al entrenamiento", 0x3DDA92)) << toastTexts(app);
    EXPECT_EQ(recordOnDisk(app)["dataset_stale"], false) << "nothing was added";
    app.project.tracks[0].clips[0].offset = 0;
    app.voiceTrainAddClips(true);
    finishJobs(app);
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["sources"].size(), 2u);
    // The empty attempt took no number, so the second copy is 002.
    EXPECT_EQ(doc["sources"][1]["file"], "002_Toma 3.wav");
    EXPECT_EQ(doc["dataset_stale"], true);
    EXPECT_EQ(doc["status"], "dataset") << "adding audio leaves the status";
}

TEST_F(TrainApp, CancellingADatasetOrAnExportChangesNothingAndSaysSoInGrey) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    // Export is refused without a checkpoint, so one must exist for its job to start and hang.
    writeText(checkpoint(app), "{\"epoch\": 1}");
    scenario({{"dataset", "hang"}, {"export", "hang"}});
    // The raw text is kept and compared at the end, so any rewrite that alters the record is
    // noticed, not just a changed status.
    const std::string before = test::slurp(app.training.current.folder / "entrenamiento.json");
    struct Case {
        std::function<void()> start;
        const char* toast;
    } cases[] = {
        {[&] { app.voiceTrainDataset(); }, "Preparacion cancelada"},
        {[&] { app.voiceTrainExport(); }, "Exportacion cancelada"},
    };
    for (const Case& c : cases) {
        c.start();
        ASSERT_TRUE(app.training.cancel);
        // Gives the job time to start the hanging worker, so the cancel request meets a running
        // process and not one still to be launched.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The flag is shared with the running job; the test sets it directly, then polls until the
        // cancelled outcome is delivered.
        app.training.cancel->exchange(true);
        finishJobs(app);
        EXPECT_EQ(app.training.task, "");
        EXPECT_EQ(app.training.lastError, "");
        EXPECT_TRUE(hasToast(app, c.toast, 0x9CA5B8)) << toastTexts(app);
    }
    EXPECT_EQ(test::slurp(app.training.current.folder / "entrenamiento.json"), before);
    EXPECT_TRUE(fs::exists(checkpoint(app)));
    EXPECT_FALSE(fs::exists(defaultProjectsDir() / "Modelos de voz" / "Ana.tavrovoice"));
}

TEST_F(TrainApp, TheDatasetToastIsAmberBelowTenMinutesAndGreenFromThem) {
    App app(nullptr, "", pathToUtf8(program));
    // 599 s is 9 min 59 s, one second short of the 600 at which the toast turns green.
    preparedTraining(app, 599);
    EXPECT_TRUE(hasToast(app, "Dataset listo: 9 min 59 s de voz util.", 0xF5BB4B)) << toastTexts(app);
    auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["report"]["kept_seconds"], 599.0);
    EXPECT_EQ(doc["report"]["inputs"].size(), 1u);
    EXPECT_EQ(doc["dataset_stale"], false);
    scenario({{"dataset", "dataset_kept_600"}});
    app.voiceTrainDataset();
    finishJobs(app);
    // At exactly 600 s the limit counts as reached, and the text leaves out the seconds when they
    // are zero.
    EXPECT_TRUE(hasToast(app, "Dataset listo: 10 min de voz util.", 0x3DDA92)) << toastTexts(app);
}

TEST_F(TrainApp, ASecondPreparationDeletesTheCheckpointAndAFailedOneKeepsIt) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    // Puts the training in the state of a paused run with two epochs. It is used before the
    // failing preparation, and since that one must change nothing, the successful one starts from
    // the same state.
    auto giveHistory = [&] {
        writeText(checkpoint(app), "{\"epoch\": 2}");
        app.training.current.doc["history"] = {{{"epoch", 1}}, {{"epoch", 2}}};
        app.training.current.doc["status"] = "paused";
        ASSERT_TRUE(app.voiceTrainSave());
    };
    giveHistory();
    scenario({{"dataset", "dataset_fail"}});
    app.voiceTrainDataset();
    finishJobs(app);
    EXPECT_TRUE(fs::exists(checkpoint(app)));
    EXPECT_EQ(recordOnDisk(app)["history"].size(), 2u);
    EXPECT_EQ(recordOnDisk(app)["status"], "paused");
    // lastError holds the worker's message alone; the toast puts its own words before it.
    EXPECT_EQ(app.training.lastError, "No hay voz en el audio");
    EXPECT_TRUE(hasToast(app, "No se pudo preparar el dataset: No hay voz en el audio", 0xFF455D));

    scenario({{"dataset", "dataset_kept_900"}});
    app.voiceTrainDataset();
    finishJobs(app);
    // The checkpoint and history belong to training on the earlier dataset, so a successful
    // preparation drops both and nothing can be resumed.
    EXPECT_FALSE(fs::exists(checkpoint(app)));
    EXPECT_TRUE(recordOnDisk(app)["history"].empty());
    EXPECT_EQ(recordOnDisk(app)["status"], "dataset");
    EXPECT_FALSE(trainCanResume(app.training.current));
}

// Each step is refused for want of the one before it: sources, then a dataset, then a checkpoint.
TEST_F(TrainApp, ADatasetWithoutSourcesAndATrainingWithoutADatasetAreRefused) {
    App app(nullptr, "", pathToUtf8(program));
    createTraining(app);
    app.voiceTrainDataset();
    EXPECT_TRUE(hasToast(app, "Anade primero audio de la voz", 0xF5BB4B));
    app.voiceTrainStart(false);
    EXPECT_TRUE(hasToast(app, "Prepara primero el dataset", 0xF5BB4B));
    app.voiceTrainExport();
    EXPECT_TRUE(hasToast(app, "Todavia no hay un punto de control que exportar", 0xF5BB4B));
    EXPECT_EQ(app.training.task, "");
    EXPECT_FALSE(app.jobs.busy());
}

TEST_F(TrainApp, AFreshRunMergesItsEpochsAndEndsTrainedWithItsLastStep) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    // Leftovers of an earlier run at epoch 9. If either survived, the history would not be exactly
    // 1, 2, 3.
    writeText(checkpoint(app), "{\"epoch\": 9}");
    app.training.current.doc["history"] = {{{"epoch", 9}}};
    scenario({{"train", "train_normal"}});
    // The values are epochs, batch size and save interval, in that order, as the record's "params"
    // show below.
    app.training.params = {3, 2, 1, false};
    app.voiceTrainStart(false);
    EXPECT_EQ(app.training.task, "train");
    // Without resume the old checkpoint and history went before the worker started.
    EXPECT_TRUE(recordOnDisk(app)["history"].empty());
    // Checked before the first poll, so this is what the start itself wrote, not the result of the
    // run.
    EXPECT_EQ(recordOnDisk(app)["status"], "training");
    EXPECT_EQ(recordOnDisk(app)["params"], (nlohmann::json{{"epochs", 3}, {"batch_size", 2}, {"save_every", 1}}));
    finishJobs(app);
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["status"], "trained");
    EXPECT_EQ(historyEpochs(doc), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(doc["history"][0]["loss_mel"], 29.0);
    // "event" only tells the worker's messages apart and is not stored with the epoch.
    EXPECT_FALSE(doc["history"][0].contains("event"));
    EXPECT_EQ(doc["last_step"], (nlohmann::json{{"epoch", 3}, {"step", 2}, {"steps", 2}}));
    EXPECT_TRUE(hasToast(app, "Entrenamiento terminado. Exporta el modelo para usarlo.", 0x3DDA92));
    EXPECT_EQ(trainStatusText(app.training.current), "Entrenado: 3 epocas");
    // The last recorded call is the training; its request is stored as hex and has to be decoded
    // before parsing.
    const auto calls = voice::test::recordedCalls({home, voice::makePaths(voiceEngineDir(), program)});
    const auto req = nlohmann::json::parse(voice::test::fromHex(calls.back()["request_hex"]));
    EXPECT_EQ(req["resume"], false);
    EXPECT_EQ(req["seed"], 1234);
    EXPECT_EQ(app.training.progress->device, "cpu");
}

// History says 1 to 6 but the checkpoint is at 3, so a run to 5 trains 4 and 5 again. Epochs 1 to
// 3 keep their entries, 4 and 5 are replaced by the new ones, and 6 is dropped because the
// checkpoint does not include it.
TEST_F(TrainApp, AResumeThatRepeatsEpochsFourAndFiveLeavesHistoryOneToFive) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    nlohmann::json history = nlohmann::json::array();
    // The "resumed" mark is false in the old entries and true in those of the resumed run, which
    // shows which version of an epoch was kept.
    for (int e = 1; e <= 6; ++e) history.push_back({{"epoch", e}, {"resumed", false}});
    app.training.current.doc["history"] = history;
    ASSERT_TRUE(app.voiceTrainSave());
    writeText(checkpoint(app), "{\"epoch\": 3}");
    scenario({{"train", "train_normal"}});
    app.training.params = {5, 4, 5, false};
    app.voiceTrainStart(true);
    finishJobs(app);
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(historyEpochs(doc), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(doc["history"][2]["resumed"], false);
    EXPECT_EQ(doc["history"][3]["resumed"], true);
    EXPECT_EQ(doc["history"][4]["resumed"], true);
    EXPECT_EQ(doc["status"], "trained");
}

TEST_F(TrainApp, FourHundredAndOneStepReportsKeepTheLastThreeHundredAndOne) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    scenario({{"train", "train_steps_401"}});
    app.training.params = {1, 4, 1, false};
    app.voiceTrainStart(false);
    finishJobs(app);
    ASSERT_TRUE(app.training.progress);
    const auto& mel = app.training.progress->stepMel;
    // Of 401 values the first 100 are dropped, so the oldest one left is report 101: 30.0 - 1.01 =
    // 28.99. The newest is 30.0 - 4.01 = 25.99.
    ASSERT_EQ(mel.size(), 301u);
    EXPECT_FLOAT_EQ(mel.front(), static_cast<float>(30.0 - 101 * 0.01));
    EXPECT_FLOAT_EQ(mel.back(), static_cast<float>(30.0 - 401 * 0.01));
    EXPECT_EQ(app.training.progress->step.step, 401);
}

TEST_F(TrainApp, PausingWritesTheFlagAndEndsPausedWithTheLastStepAndNoFlagLeft) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    scenario({{"train", "train_until_pause"}});
    app.training.params = {50, 4, 5, false};
    app.voiceTrainStart(false);
    // Without a first step reported there would be no "last_step" to record when the pause ends
    // the run.
    ASSERT_TRUE(waitForStep(app));
    const fs::path flag = trainPauseFlagPath(app.training.current);
    app.voiceTrainPause();
    // Pausing only writes the flag file and marks the request. The worker ends by itself later,
    // and the completion clears the mark and the file.
    EXPECT_TRUE(app.training.pausing);
    EXPECT_EQ(test::slurp(flag), "pausa");
    finishJobs(app);
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["status"], "paused");
    ASSERT_TRUE(doc.contains("last_step"));
    EXPECT_EQ(doc["last_step"]["epoch"], 1);
    // How many steps fit in before the pause depends on timing, so only a lower bound can be
    // checked.
    EXPECT_GE(doc["last_step"]["step"].get<int>(), 1);
    EXPECT_EQ(doc["last_step"]["steps"], 1000000);
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_FALSE(app.training.pausing);
    EXPECT_EQ(app.training.task, "");
    EXPECT_TRUE(hasToast(app, "Entrenamiento en pausa. Puedes reanudarlo cuando quieras.", 0x3DDA92));
    EXPECT_TRUE(trainCanResume(app.training.current));
}

TEST_F(TrainApp, StoppingEndsStoppedAndKeepsTheCheckpoint) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    scenario({{"train", "train_until_pause"}});
    app.training.params = {50, 4, 5, false};
    app.voiceTrainStart(false);
    ASSERT_TRUE(waitForStep(app));
    // The test writes no checkpoint of its own here, so it waits for the worker's; stopping
    // earlier could leave none to keep.
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(checkpoint(app)); }, std::chrono::seconds(10)));
    // What "Detener" of the confirmation does.
    app.training.confirmStop = true;
    app.training.cancel->exchange(true);
    finishJobs(app);
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["status"], "stopped");
    EXPECT_TRUE(fs::exists(checkpoint(app)));
    EXPECT_EQ(app.training.lastError, "");
    EXPECT_TRUE(hasToast(app, "Entrenamiento detenido. Se conserva el ultimo punto de control.", 0x9CA5B8));
    // The steps seen belong to epoch 1, which never finished, so the status counts 0 complete
    // epochs.
    EXPECT_EQ(trainStatusText(app.training.current), "Detenido en la epoca 0 de 50");
}

TEST_F(TrainApp, TwoExportsGiveTwoModelFilesTwoEntriesAndVoiceLabReadsTheNewOne) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    writeText(checkpoint(app), "{\"epoch\": 12}");
    // Both answers are needed: after the export, Voice Lab inspects the new model file, and
    // "inspect" answers that request.
    scenario({{"export", "export_ok"}, {"inspect", "inspect_rvc"}});
    // A model chosen earlier, which the export must replace with its own file.
    app.voiceLab.modelPath = "/otro/modelo.pth";
    app.voiceTrainExport();
    EXPECT_EQ(app.training.task, "export");
    finishJobs(app);
    app.voiceTrainExport();
    finishJobs(app);
    const fs::path models = defaultProjectsDir() / "Modelos de voz";
    EXPECT_TRUE(fs::exists(models / "Ana.tavrovoice")) << toastTexts(app);
    // An existing model is not overwritten; the second export takes the next free name, "Ana (2)".
    EXPECT_TRUE(fs::exists(models / "Ana (2).tavrovoice"));
    const auto doc = recordOnDisk(app);
    ASSERT_EQ(doc["exports"].size(), 2u);
    EXPECT_EQ(doc["exports"][0]["file"], pathToUtf8(models / "Ana.tavrovoice"));
    EXPECT_EQ(doc["exports"][1]["file"], pathToUtf8(models / "Ana (2).tavrovoice"));
    // The epoch count comes from the checkpoint, which says 12, as this training has no history.
    EXPECT_EQ(doc["exports"][1]["epochs"], 12);
    EXPECT_TRUE(doc["exports"][1]["at"].is_string());
    const std::string second = pathToUtf8(models / "Ana (2).tavrovoice");
    EXPECT_EQ(app.voiceLab.modelPath, second);
    EXPECT_EQ(app.voiceLab.indexPath, "");
    // The information is kept by model path, so the entry must be under the new file's name.
    ASSERT_EQ(app.voiceLab.modelInfo.count(second), 1u);
    EXPECT_EQ(app.voiceLab.modelInfo[second]["sample_rate"], 48000);
    EXPECT_TRUE(hasToast(app, "Modelo exportado: Ana (2).tavrovoice. Ya esta elegido en Convertir.", 0x3DDA92));
    EXPECT_TRUE(fs::exists(app.training.current.folder / "export" / "Ana.pth"));
}

TEST_F(TrainApp, AJobWhoseBodyThrowsEndsItsTaskWithAFailure) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    // Lets both the resumed training and the export get past their checks and reach the runner
    // that throws.
    writeText(checkpoint(app), "{\"epoch\": 1}");
    overrideProcessRunner([](const std::vector<std::string>&, const ProcessLineFn&, const std::atomic<bool>*,
                             int32_t&, int32_t) -> bool { throw std::runtime_error("sin memoria"); });
    struct Case {
        std::function<void()> start;
        const char* task;
        const char* toast;
    } cases[] = {
        {[&] { app.voiceTrainDataset(); }, "dataset", "No se pudo preparar el dataset: error inesperado: sin memoria"},
        {[&] { app.voiceTrainStart(true); }, "train", "El entrenamiento fallo: error inesperado: sin memoria"},
        {[&] { app.voiceTrainExport(); }, "export", "No se pudo exportar: error inesperado: sin memoria"},
    };
    // The order matters for the last case: the export needs the checkpoint, so the failed dataset
    // and the failed resume before it must both leave it in place.
    for (const Case& c : cases) {
        c.start();
        EXPECT_EQ(app.training.task, c.task);
        finishJobs(app);
        EXPECT_EQ(app.training.task, "") << c.task;
        EXPECT_TRUE(hasToast(app, c.toast, 0xFF455D)) << toastTexts(app);
    }
    // "stopped" comes from the failed training; the failed export after it does not change the
    // status.
    EXPECT_EQ(recordOnDisk(app)["status"], "stopped");
    EXPECT_TRUE(fs::exists(checkpoint(app)));
}

// The runner the shutdown tests use: the real one, but the moment the cancel request reaches
// it the training record on disk is copied, so a test can tell what was written before the
// jobs were cancelled.
struct RecordAtCancel {
    // Shared with the runner's closure, so the job's thread can fill it and the test can read it
    // afterwards.
    std::shared_ptr<std::string> seen = std::make_shared<std::string>();
    ProcessRunner runner(const fs::path& record) {
        // The closure captures the pointer and not `this`, so it stays valid even if it outlives
        // the RecordAtCancel object.
        auto seenCopy = seen;
        return [seenCopy, record](const std::vector<std::string>& argv, const ProcessLineFn& onLine,
                                  const std::atomic<bool>* cancel, int32_t& exitCode, int32_t timeoutMs) {
            // The process gets this private flag instead of the caller's. The cancel request is
            // passed on only after the record is copied, so the copy shows the disk as it was
            // before the process could react.
            std::atomic<bool> mine{false};
            std::atomic<bool> done{false};
            // runProcess blocks this thread until the process ends, so the caller's flag has to be
            // watched from another one. If no cancel comes, `done` ends the watch and `seen` stays
            // empty.
            std::thread watch([&] {
                while (!done) {
                    if (cancel != nullptr && *cancel) {
                        *seenCopy = test::slurp(record);
                        mine = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            const bool ok = runProcess(argv, onLine, &mine, exitCode, timeoutMs);
            done = true;
            // The watcher uses locals of this call by reference and writes the copy, so it must
            // have ended before the call returns.
            watch.join();
            return ok;
        };
    }
};

TEST_F(TrainApp, QuittingMidTrainingPausesItAndRecordsItPaused) {
    App app(nullptr, "", pathToUtf8(program));
    preparedTraining(app);
    scenario({{"train", "train_until_pause"}});
    app.training.params = {50, 4, 5, false};
    app.voiceTrainStart(false);
    ASSERT_TRUE(waitForStep(app));
    // No finishJobs here: shutdown() itself asks for the pause, waits for the worker and delivers
    // the completion that writes the record.
    app.shutdown();
    const auto doc = recordOnDisk(app);
    EXPECT_EQ(doc["status"], "paused");
    EXPECT_TRUE(doc.contains("last_step"));
    EXPECT_FALSE(fs::exists(trainPauseFlagPath(app.training.current)));
    EXPECT_EQ(app.training.task, "");
}

TEST_F(TrainApp, AWorkerThatNeverPausesOrStaysSilentDoesNotHoldTheProgramPastTheWait) {
    for (const char* which : {"train_never_pause", "train_silent"}) {
        SCOPED_TRACE(which);
        App app(nullptr, "", pathToUtf8(program));
        preparedTraining(app);
        scenario({{"train", which}});
        RecordAtCancel spy;
        // Installed after the preparation, which runs with the normal runner, and before the
        // start, so only the training is observed.
        overrideProcessRunner(spy.runner(app.training.current.folder / "entrenamiento.json"));
        app.training.exitPauseChecks = 15;  // 1.5 s instead of 120 s
        app.training.params = {50, 4, 5, false};
        app.voiceTrainStart(false);
        ASSERT_TRUE(test::waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(app.training.progress->mutex);
                // A silent worker may never report a step, so a stage counts too as proof that the
                // run has begun.
                return !app.training.progress->stage.empty() || app.training.progress->hasStep;
            },
            std::chrono::seconds(30)));
        const auto t0 = std::chrono::steady_clock::now();
        app.shutdown();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // 15 checks take about 1.5 s. The lower bound leaves a little room and proves that
        // shutdown waited; the upper one is far below the normal 120 s, so it proves the shorter
        // limit was used.
        EXPECT_GE(took, 1.4);
        EXPECT_LT(took, 30.0);
        // "paused" was on disk when the cancel request reached the worker; the completion then
        // wrote the worker's outcome.
        ASSERT_FALSE(spy.seen->empty());
        EXPECT_EQ(nlohmann::json::parse(*spy.seen)["status"], "paused");
        EXPECT_EQ(recordOnDisk(app)["status"], "stopped");
        EXPECT_EQ(app.training.task, "");
        // Reset inside the loop because the next round's preparation needs the normal runner
        // again.
        overrideProcessRunner({});
    }
}

}  // namespace
}  // namespace tavro
