// Voice Lab and stem separation on a headless App with the shipped worker run by Debian's
// Python and PyTorch: an engine folder arranged in a fresh HOME with tiny random networks
// as base models and a two-speaker voice model with its index in "Modelos de voz". The
// sound cannot be judged here; lengths, rates, finiteness and placement can.
#include "app/app.h"
#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tavro {
namespace {

namespace fs = std::filesystem;
using voice::test::writeScript;
using voice::test::writeText;

const std::string kRvcModels = std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_rvc_test_models.py";
const std::string kDemucsModel = std::string(TAVRO_SOURCE_DIR) + "/tests/voice/make_demucs_test_model.py";

// All names go into a single import statement, so the exit status is zero only when every listed
// module loads; one missing module makes the whole answer false.
bool pythonHas(const std::string& modules) {
    std::string out;
    return test::runCommand({"/usr/bin/python3", "-c", "import " + modules}, &out) == 0;
}

// Each test gets its own HOME, engine folder and worker copy. HOME has to change before any path
// is computed or an App is built, because those steps follow the environment.
struct RealVoiceApp : ::testing::Test {
    test::FreshConfig config;
    std::string oldHome, oldData;
    fs::path home, program;
    voice::Paths paths;

    void SetUp() override {
        // Skipping here happens before anything is saved, so the test body does not run and
        // TearDown finds both strings empty and leaves the environment alone.
        if (!pythonHas("torch, scipy, faiss, numpy"))
            GTEST_SKIP() << "Debian's python3-torch, -scipy and -faiss are not installed (scripts/setup)";
        if (const char* h = std::getenv("HOME")) oldHome = h;
        if (const char* d = std::getenv("XDG_DATA_HOME")) oldData = d;
        home = test::makeTempDir("voicereal");
        setenv("HOME", home.c_str(), 1);
        // By the XDG convention this variable outranks HOME for data folders, so a value from the
        // session could lead outside the temporary home.
        unsetenv("XDG_DATA_HOME");
        program = home / "programa";
        fs::create_directories(program);
        // A private copy, because the separation test renames this folder and puts another in its
        // place.
        fs::copy(TAVRO_AI_WORKER_DIR, program / "ai_worker", fs::copy_options::recursive);
        paths = voice::makePaths(voiceEngineDir(), program);
        // The engine's interpreter becomes a shell script. The quoted "$@" keeps arguments with
        // spaces whole, and exec replaces the shell, so the exit status is Python's own.
        writeScript(voice::envPython(paths), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
        // The recorded text includes the requirements file, so the worker folder must already have
        // been copied.
        writeText(voice::engineInfoPath(paths),
                  voice::engineInfoText("cpu", "3.11.2", "2.0", voice::readTextFile(paths.requirements),
                                        "2027-01-01T00:00:00"));
        std::string out;
        ASSERT_EQ(test::runCommand({"/usr/bin/python3", kRvcModels, TAVRO_AI_WORKER_DIR, pathToUtf8(paths.root)}, &out),
                  0)
            << out;
        const fs::path models = defaultProjectsDir() / "Modelos de voz";
        fs::create_directories(models);
        // The generator leaves model and index in the engine root; they are moved as a pair with
        // the same stem, which the index lookup relies on.
        fs::rename(paths.root / "Ana.pth", models / "Ana.pth");
        fs::rename(paths.root / "Ana.index", models / "Ana.index");
    }
    void TearDown() override {
        if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
        if (!oldData.empty()) setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    }
    // Drives the job queue from the test's thread until it is idle or ten minutes pass. A timeout
    // raises no failure here; the caller's next assertions have to notice it. The poll after the
    // loop picks up whatever finished as the queue went idle.
    static void finishJobs(App& app) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        while (app.jobs.busy() && std::chrono::steady_clock::now() < deadline) {
            app.jobs.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        app.jobs.poll();
    }
    // "Toma" with a clip of 1.25 s of a 220 Hz tone, kept at 44.1 kHz in a 48 kHz project.
    std::string openTake(App& app) {
        // The take ends up on track 0, so the tests look for results from index 1 onwards. 55125
        // frames at 44100 Hz are 1.25 s, which is 60000 frames at 48000 Hz.
        app.newUntitledProject();
        auto item = test::addMedia(app.media, "m1", {test::sine(55125, 220.0, 44100.0, 0.4f)}, 44100);
        const std::string trackId = app.project.addTrack("Toma", TrackRole::LeadVocal)->id;
        const std::string id = app.project.addMediaClip(trackId, *item, 0);
        app.project.findClip(id)->name = "Toma 3.wav";
        app.project.findClip(id)->length = 60000;  // 1.25 s at the project's 48 kHz
        app.activeClipId = id;
        return id;
    }
    // Sums squares over all channels, so one nonzero sample is enough to pass. A failed assertion
    // leaves only this helper, not the calling test.
    static void expectFiniteAndAudible(const AudioBuffer& b) {
        double energy = 0;
        for (const auto& ch : b.channels)
            for (float x : ch) {
                ASSERT_TRUE(std::isfinite(x));
                energy += double(x) * x;
            }
        EXPECT_GT(energy, 0.0);
    }
};

TEST_F(RealVoiceApp, TheModelIsReadAndTheConversionLandsAtTheProjectRate) {
    App app(nullptr, "", pathToUtf8(program));
    const std::string model = pathToUtf8(defaultProjectsDir() / "Modelos de voz" / "Ana.pth");
    app.voiceChooseModel(model);
    // The index path is expected at once, before any job has been polled; the model's details
    // arrive only through the job finished below.
    EXPECT_EQ(app.voiceLab.indexPath, pathToUtf8(defaultProjectsDir() / "Modelos de voz" / "Ana.index"));
    finishJobs(app);
    ASSERT_TRUE(app.voiceLab.modelInfo.count(model));
    const nlohmann::json& info = app.voiceLab.modelInfo[model];
    ASSERT_FALSE(info.contains("error")) << info.dump();
    EXPECT_EQ(info["version"], "v2");
    EXPECT_EQ(info["sample_rate"], 48000);
    EXPECT_EQ(info["f0"], true);
    EXPECT_EQ(info["speakers"], 2);  // the window shows the speaker row

    openTake(app);
    // Consent is stored under the model's path, so this must be the same string that was chosen
    // above.
    app.voiceLab.consented.insert(model);
    app.voiceLab.convert.speaker = 1;
    app.voiceStartConvert();
    // Without this check a refused start would leave the queue idle, and finishJobs would return
    // as if the work were done.
    ASSERT_TRUE(app.voiceLab.converting);
    finishJobs(app);
    ASSERT_EQ(app.project.tracks.size(), 2u) << app.voiceLab.lastError;
    const Track& converted = app.project.tracks[1];
    EXPECT_EQ(converted.name, "Toma (Ana)");
    ASSERT_EQ(converted.clips.size(), 1u);
    const auto& item = app.media.at(converted.clips[0].mediaId);
    ASSERT_TRUE(item->buffer);
    std::string soxi;
    // Reads the rate from the file on disk, independently of the buffer the app holds.
    ASSERT_EQ(test::runCommand({"/usr/bin/soxi", "-r", item->path}, &soxi), 0) << soxi;
    ASSERT_FALSE(soxi.empty()) << item->path;
    EXPECT_NE(soxi.find("48000"), std::string::npos) << soxi;
    EXPECT_NEAR(double(item->buffer->frames), 60000.0, 2.0);
    EXPECT_NEAR(double(converted.clips[0].length), 60000.0, 2.0);
    expectFiniteAndAudible(*item->buffer);
}

TEST_F(RealVoiceApp, SeparationGivesFourAndTwoTracksOfTheClipsLength) {
    // The shipped worker with only its separation model pointed at a tiny stand-in network.
    const fs::path stems = voice::stemsDir(paths);
    fs::create_directories(stems);
    std::string out;
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", kDemucsModel, TAVRO_AI_WORKER_DIR, pathToUtf8(stems)}, &out), 0)
        << out;
    const fs::path real = program / "ai_worker_real";
    fs::rename(program / "ai_worker", real);
    fs::create_directories(program / "ai_worker");
    fs::copy_file(real / "requirements.txt", program / "ai_worker" / "requirements.txt");
    // The wrapper takes the file name the app launches. The real folder goes first on sys.path,
    // otherwise importing voice_worker would load the wrapper again. Size and hash prefix are
    // computed from the tiny network, and the model entry is replaced before main runs.
    writeText(program / "ai_worker" / "voice_worker.py",
              "import hashlib, os, sys\n"
              "sys.path.insert(0, '" + pathToUtf8(real) + "')\n"
              "import voice_worker as w\n"
              "from tavro_worker import downloads\n"
              "p = '" + pathToUtf8(stems / "htdemucs_prueba.th") + "'\n"
              "downloads.STEMS_MODEL = {'name': os.path.basename(p), 'url': 'file:///no/descargar',\n"
              "                 'size': os.path.getsize(p),\n"
              "                 'sha256_prefix': hashlib.sha256(open(p, 'rb').read()).hexdigest()[:8]}\n"
              "sys.exit(w.main(sys.argv))\n");
    // A new App for each mode keeps the counts independent: the source plus four stems makes 5
    // tracks, the source plus two makes 3.
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two" : "four");
        App app(nullptr, "", pathToUtf8(program));
        app.stemsOpen(openTake(app));
        app.stems.twoStems = two;
        app.stemsStart();
        ASSERT_TRUE(app.stems.running);
        finishJobs(app);
        ASSERT_EQ(app.project.tracks.size(), two ? 3u : 5u) << app.stems.lastError;
        for (size_t i = 1; i < app.project.tracks.size(); ++i) {
            const Track& t = app.project.tracks[i];
            ASSERT_EQ(t.clips.size(), 1u);
            EXPECT_NEAR(double(t.clips[0].length), 60000.0, 2.0) << t.name;
            expectFiniteAndAudible(*app.media.at(t.clips[0].mediaId)->buffer);
        }
        EXPECT_EQ(app.project.tracks[1].role, TrackRole::LeadVocal);
    }
}

}  // namespace
}  // namespace tavro
