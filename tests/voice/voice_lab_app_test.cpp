// Voice Lab and stem separation on a real App without a window or a sound device: the engine
// operations, conversion with A/B and separation, through the real process runner and the
// stand-in worker in an engine folder arranged in a fresh HOME.
#include "app/app.h"
#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tavro {
namespace {

namespace fs = std::filesystem;
using voice::test::writeScript;
using voice::test::writeText;

// A fresh HOME (documents, engine root) and configuration folder; the program folder holds
// the stand-in as its worker.
struct VoiceApp : ::testing::Test {
    test::FreshConfig config;
    std::string oldHome, oldData;
    fs::path home, program;

    // The environment belongs to the whole process and decides where the engine and the documents
    // live, so it must be set before a test builds its App. XDG_DATA_HOME is removed because it
    // would take precedence over HOME for data folders and lead to the user's real ones.
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) oldHome = h;
        if (const char* d = std::getenv("XDG_DATA_HOME")) oldData = d;
        home = test::makeTempDir("voicehome");
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        program = home / "programa";
        fs::create_directories(program / "ai_worker");
        fs::copy_file(TAVRO_STAND_IN_WORKER, program / "ai_worker" / "voice_worker.py");
        // The same text as the default of installEngine, which is what makes the installed engine
        // count as current.
        writeText(program / "ai_worker" / "requirements.txt", "torch==2.9.0\n");
    }
    // Puts the variables back for the tests that follow in the same process. XDG_DATA_HOME is set
    // again only if it had a value before.
    void TearDown() override {
        setenv("HOME", oldHome.c_str(), 1);
        if (!oldData.empty()) setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    }

    // The engine as an install leaves it: the interpreter and a current status file.
    void installEngine(const std::string& requirements = "torch==2.9.0\n") {
        const voice::Paths p = voice::makePaths(voiceEngineDir(), program);
        // A shell wrapper takes the place of a real environment. With exec, Python replaces the
        // shell and keeps its process number, so a signal sent to the worker reaches Python
        // itself.
        writeScript(voice::envPython(p), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
        // The status file records the requirements it was installed from; passing another text
        // here describes an engine that doesn't match the program's own list.
        writeText(voice::engineInfoPath(p),
                  voice::engineInfoText("cpu", "3.12.1", "2.9.0", requirements, "2027-01-01T00:00:00"));
    }
    // Replaces the whole table beside the worker. The worker reads it when it runs, so a test can
    // call this again between two jobs to change the answer.
    void scenario(const nlohmann::json& table) {
        writeText(program / "ai_worker" / "scenario.json", table.dump());
    }
    fs::path modelsDir() { return defaultProjectsDir() / "Modelos de voz"; }
    std::string makeModel(const std::string& name) {
        writeText(modelsDir() / name, "modelo");
        return pathToUtf8(modelsDir() / name);
    }

    // Job completions run inside poll(), on the thread that calls it, so nothing a job changes in
    // the App is visible until this has been called. After 120 seconds it gives up without failing
    // by itself; the checks that follow then fail.
    static void finishJobs(App& app) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (app.jobs.busy() && std::chrono::steady_clock::now() < deadline) {
            app.jobs.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Delivers whatever still waits once no job is busy.
        app.jobs.poll();
    }
    // Searches all toasts so far and wants the exact text and colour, the colour being what
    // separates success, warning, error and cancel.
    static bool hasToast(const App& app, const std::string& text, uint32_t colour) {
        for (const Toast& t : app.toasts)
            if (t.text == text && t.colour == colour) return true;
        return false;
    }
    // For messages that end in a path, a measurement or an error detail.
    static bool hasToastPrefix(const App& app, const std::string& prefix, uint32_t colour) {
        for (const Toast& t : app.toasts)
            if (t.text.rfind(prefix, 0) == 0 && t.colour == colour) return true;
        return false;
    }

    // An untitled project with the track "Toma" holding the clip "Toma 3.wav" of one second
    // of a sine at `amp`, active; the media is kept at `mediaRate`.
    std::string openTake(App& app, float amp = 0.5f, uint32_t mediaRate = 48000) {
        // Starts from an empty project, so a test may call this more than once. As many frames as
        // the rate has samples per second make one second at whatever rate is asked for.
        app.newUntitledProject();
        auto item = test::addMedia(app.media, "m1", {test::sine(mediaRate, 440.0, mediaRate, amp)}, mediaRate);
        // The id is copied out at once, because adding the next track may move the tracks in
        // memory. The second track, "Otra", is there to show that new tracks are inserted below
        // the take and not appended at the end.
        const std::string trackId = app.project.addTrack("Toma", TrackRole::LeadVocal)->id;
        app.project.addTrack("Otra", TrackRole::Other);
        const std::string id = app.project.addMediaClip(trackId, *item, 0);
        // The name ends in an extension on purpose: names of output files must be built from "Toma
        // 3" without it.
        app.project.findClip(id)->name = "Toma 3.wav";
        app.activeClipId = id;
        return id;
    }
    // A conversion needs both: the chosen path, and the same string in the set of voices the user
    // has confirmed permission for.
    void chooseConsentedModel(App& app, const std::string& name = "Ana.pth") {
        const std::string m = makeModel(name);
        app.voiceLab.modelPath = m;
        app.voiceLab.consented.insert(m);
    }
};

TEST_F(VoiceApp, ThePythonSearchOnTheSystemFoldersFindsOnlyDebiansTooOldPython) {
    const char* oldPath = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldPath ? oldPath : "";
    // Limits the search to the system folders, so a newer Python elsewhere on the machine isn't
    // found. The expected message depends on the system's own Python being 3.11.
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    App app(nullptr, "", pathToUtf8(program));
    app.voiceCheckPython();
    app.voiceCheckPython();  // a second call while searching starts nothing
    EXPECT_EQ(app.jobs.snapshot().size(), 1u);
    finishJobs(app);
    // Only after the jobs have finished, since the search runs inside one and reads PATH there.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(app.voiceLab.pythonChecked);
    EXPECT_FALSE(app.voiceLab.checkingPython);
    EXPECT_FALSE(app.voiceLab.python.found);
    // A version that is too old is named in the message, so the user learns that Python is there
    // but can't be used.
    EXPECT_EQ(app.voiceLab.python.message, "Se encontro Python 3.11, pero hace falta 3.12, 3.13 o 3.14.");
}

TEST_F(VoiceApp, AConversionLandsBelowTheClipMutesTheOriginalAndFlipsWithAB) {
    installEngine();
    scenario({{"convert", "convert_io"}});
    App app(nullptr, "", pathToUtf8(program));
    const std::string clipId = openTake(app);
    // Kept as an id and not as an index or a reference, because the conversion inserts a track.
    const std::string originalId = app.project.tracks[0].id;
    chooseConsentedModel(app);
    app.voiceLab.convert.transpose = 2.0;
    const size_t undoBefore = app.history.undoLabels().size();

    app.voiceStartConvert();
    // The flag is set by the call itself, before the job has done anything; if a guard had refused
    // the start, it would still be false here.
    ASSERT_TRUE(app.voiceLab.converting);
    finishJobs(app);
    ASSERT_FALSE(app.voiceLab.converting);
    // The take, the converted track and "Otra", in that order.
    ASSERT_EQ(app.project.tracks.size(), 3u);
    // This reference is good only until the second conversion below, which adds another track and
    // may move them all.
    const Track& converted = app.project.tracks[1];
    // The take's track name with the model's file name, without its extension, in brackets.
    EXPECT_EQ(converted.name, "Toma (Ana)");
    EXPECT_TRUE(app.project.tracks[0].mute);
    EXPECT_FALSE(converted.mute);
    // The new track, its clip and the muting of the original are a single undo step, so one undo
    // can't leave the original muted without its replacement.
    EXPECT_EQ(app.history.undoLabels().size(), undoBefore + 1);
    EXPECT_EQ(app.history.undoLabel(), "Convertir voz");
    EXPECT_EQ(app.selectedTrackId, converted.id);
    ASSERT_EQ(converted.clips.size(), 1u);
    EXPECT_EQ(app.activeClipId, converted.clips[0].id);
    // The A/B switch works on these two ids, which is why it still finds its tracks when their
    // positions change.
    EXPECT_EQ(app.voiceLab.abOriginalTrackId, originalId);
    EXPECT_EQ(app.voiceLab.abConvertedTrackId, converted.id);

    const fs::path out = defaultProjectsDir() / "Proyectos" / "Conversiones" / "Toma 3 - Ana (+2).wav";
    // A folder chosen in the settings takes precedence; an empty setting means the default one.
    const fs::path projects =
        app.settings.projectsDir.empty() ? defaultProjectsDir() : utf8ToPath(app.settings.projectsDir);
    // The file name joins the clip's name, the model's name and the transposition with its sign:
    // 2.0 becomes "(+2)".
    EXPECT_TRUE(fs::exists(projects / "Conversiones" / "Toma 3 - Ana (+2).wav")) << pathToUtf8(projects);
    EXPECT_TRUE(hasToastPrefix(app, "Voz convertida: 1.0 s de audio en 1.0 s (cpu).", 0x3DDA92));
    // No temporary input is left in the engine's tmp folder.
    EXPECT_TRUE(voice::test::filesIn(app.voiceLab.paths.tmp).empty());

    // Both mutes flip together, so exactly one of the two voices is heard after each press.
    app.voiceToggleAB();
    EXPECT_FALSE(app.project.findTrack(originalId)->mute);
    EXPECT_TRUE(app.project.findTrack(converted.id)->mute);
    EXPECT_TRUE(hasToast(app, "A/B: suena la voz ORIGINAL", 0x34D7EF));
    // The comparison is itself an undo step, with a label of its own.
    EXPECT_EQ(app.history.undoLabel(), "Comparar A/B");
    app.voiceToggleAB();
    EXPECT_TRUE(app.project.findTrack(originalId)->mute);
    EXPECT_TRUE(hasToast(app, "A/B: suena la voz CONVERTIDA", 0x34D7EF));

    // The same conversion again gets a numbered file.
    app.activeClipId = clipId;
    // The first conversion made its own result the active clip, so the take had to be made active
    // again; otherwise the converted voice would be converted once more.
    app.voiceStartConvert();
    finishJobs(app);
    // An existing file is never overwritten: the second one gets " (2)" before its extension, and
    // the clip from the first conversion keeps its audio.
    EXPECT_TRUE(fs::exists(projects / "Conversiones" / "Toma 3 - Ana (+2) (2).wav"));
    (void)out;
}

TEST_F(VoiceApp, TheInputIsWrittenAtTheMediasOwnRateAndAPeakAboveFullScaleWarns) {
    installEngine();
    scenario({{"convert", "convert_io"}});
    App app(nullptr, "", pathToUtf8(program));
    openTake(app, 0.95f, 44100);  // transpose +2 multiplies by 1.259: peak about 1.2
    chooseConsentedModel(app);
    app.voiceLab.convert.transpose = 2.0;
    app.voiceStartConvert();
    finishJobs(app);
    ASSERT_EQ(app.project.tracks.size(), 3u);
    // The helper wants an Engine, so one is put together from this program folder and the App's
    // own paths to find the recorded calls.
    const auto calls = voice::test::recordedCalls(voice::test::Engine{program, app.voiceLab.paths});
    // Calling back() on an empty list would be undefined, so the test must stop here if the worker
    // was not called.
    ASSERT_FALSE(calls.empty());
    const auto req = nlohmann::json::parse(voice::test::fromHex(calls.back()["request_hex"].get<std::string>()));
    // The result is requested at the project's rate, although the input file keeps the media's
    // 44100.
    EXPECT_EQ(req["out_sr"], app.project.sampleRate);
    // The stand-in answers at out_sr with the input's length: "input_seconds" is the clip's
    // length only when the input was written at the media's rate.
    EXPECT_TRUE(hasToastPrefix(app, "Voz convertida: 1.0 s", 0x3DDA92));
    // 0.95 times 1.259 is about 1.196, which is +1.55 dB, so the prefix stops after "+1" and
    // leaves the decimals open.
    EXPECT_TRUE(hasToastPrefix(app, "La voz convertida pasa de 0 dBFS (pico +1", 0xF5BB4B));
}

TEST_F(VoiceApp, TheStartsGuardsRefuseInOrderAndWithoutThePermissionTick) {
    installEngine();
    App app(nullptr, "", pathToUtf8(program));
    app.newUntitledProject();
    // The checks run in a fixed order: a clip, its audio, a model, the permission. The test mends
    // one condition at a time, and the toast for the next one must appear.
    app.voiceStartConvert();
    EXPECT_TRUE(hasToast(app, "Selecciona en la Playlist el clip de voz que quieres convertir", 0xF5BB4B));
    openTake(app);
    // The media entry stays but has lost its samples, as when its file was not loaded. That is a
    // different case from having no clip.
    app.media.at("m1")->buffer.reset();
    app.voiceStartConvert();
    EXPECT_TRUE(hasToast(app, "El audio de ese clip no esta cargado", 0xF5BB4B));
    // Removes the emptied entry, so that openTake can add "m1" again with samples.
    app.media.clear();
    openTake(app);
    app.voiceStartConvert();
    EXPECT_TRUE(hasToast(app, "Elige un modelo de voz", 0xF5BB4B));
    // Chosen but not confirmed: picking a model must not count as permission.
    app.voiceLab.modelPath = makeModel("Ana.pth");
    app.voiceStartConvert();
    EXPECT_TRUE(hasToast(app, "Confirma que tienes permiso para usar esa voz", 0xF5BB4B));
    // No refusal may leave the busy flag set or a job behind, or later starts would be blocked.
    EXPECT_FALSE(app.voiceLab.converting);
    EXPECT_FALSE(app.jobs.busy());

    // The command checks the same with its own texts.
    app.registerCommands();
    std::string r;
    app.voiceLab.modelPath.clear();
    // A command that refuses returns false and leaves its reason in r. It also opens the Voice Lab
    // window, where the user can put the condition right.
    ASSERT_FALSE(app.runCommand("voice.convert", r));
    EXPECT_EQ(r, "Elige el modelo en Voice Lab y confirma que tienes permiso para usar esa voz");
    EXPECT_TRUE(app.windows.voiceLab.show);
    ASSERT_FALSE(app.runCommand("voice.ab", r));
    EXPECT_EQ(r, "Convierte primero un clip");
}

TEST_F(VoiceApp, ACancelledConversionLeavesNoTrackNoInputAndNoError) {
    installEngine();
    // This scenario never answers, so the cancel is what ends the job.
    scenario({{"convert", "hang"}});
    App app(nullptr, "", pathToUtf8(program));
    openTake(app);
    chooseConsentedModel(app);
    // An error from an earlier attempt, to show that it is cleared and not mistaken for this run's
    // outcome.
    app.voiceLab.lastError = "viejo";
    app.voiceStartConvert();
    ASSERT_TRUE(app.voiceLab.converting);
    // Wait until the worker has started (it records its call), then cancel.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The record lies in this test's fresh program folder, so the file can't come from an earlier
    // run. Cancelling sooner might stop the job before there was a worker to stop.
    while (!fs::exists(program / "ai_worker" / "calls.jsonl") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.voiceLab.cancel->store(true);
    finishJobs(app);
    EXPECT_FALSE(app.voiceLab.converting);
    // Still the two tracks of openTake.
    EXPECT_EQ(app.project.tracks.size(), 2u);
    EXPECT_TRUE(app.voiceLab.lastError.empty());
    EXPECT_TRUE(hasToast(app, "Conversion cancelada", 0x9CA5B8));
    // The clip's audio was written there as input for the worker; a cancel must delete it just as
    // a success does.
    EXPECT_TRUE(voice::test::filesIn(app.voiceLab.paths.tmp).empty());
}

TEST_F(VoiceApp, InstallAndConversionRefuseEachOther) {
    installEngine();
    scenario({{"convert", "hang"}});
    App app(nullptr, "", pathToUtf8(program));
    openTake(app);
    chooseConsentedModel(app);
    // With a Python already found, the refusal below can come only from the running conversion.
    app.voiceLab.python.found = true;
    app.voiceLab.python.argv = {"/bin/false"};
    app.voiceStartConvert();
    ASSERT_TRUE(app.voiceLab.converting);
    // The pointer is kept for comparison: a refused install must not replace the progress that the
    // running conversion reports through.
    auto progress = app.voiceLab.progress;
    // Starting an install would clear or change this text, so finding it untouched shows that the
    // refusal came before any change of state.
    app.voiceLab.installError = "antes";
    app.voiceStartInstall();
    EXPECT_FALSE(app.voiceLab.installing);
    EXPECT_EQ(app.voiceLab.installError, "antes");
    EXPECT_EQ(app.voiceLab.progress, progress);
    // The hanging conversion has to end before the second half, which needs converting to be
    // false.
    app.voiceLab.cancel->store(true);
    finishJobs(app);

    // Set by hand, which avoids running a real install merely to test that a conversion respects
    // it.
    app.voiceLab.installing = true;  // as while an install job runs
    app.voiceStartConvert();
    EXPECT_FALSE(app.voiceLab.converting);
    app.voiceLab.installing = false;
}

TEST_F(VoiceApp, AFailedReadIsReadAgainWhenTheModelIsChosenAgain) {
    installEngine();
    scenario({{"inspect", "error"}});
    App app(nullptr, "", pathToUtf8(program));
    const std::string m = makeModel("Ana.pth");
    // An index file with the model's own name beside it is picked up when the model is chosen, as
    // the check of indexPath shows.
    writeText(modelsDir() / "Ana.index", "i");
    app.voiceChooseModel(m);
    app.voiceChooseModel(m);  // one job for two requests
    EXPECT_EQ(app.jobs.snapshot().size(), 1u);
    // The program's log goes to standard output. The capture surrounds finishJobs because the
    // worker's messages are logged there.
    testing::internal::CaptureStdout();
    finishJobs(app);
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(app.voiceLab.indexPath, pathToUtf8(modelsDir() / "Ana.index"));
    // A failed read is stored too, as an entry that holds only an error for the window to show.
    ASSERT_TRUE(app.voiceLab.modelInfo.count(m));
    // The user reads the worker's message; what else it printed is in the program's log.
    EXPECT_EQ(app.voiceLab.modelInfo[m]["error"], "El modelo esta danado");
    EXPECT_NE(logged.find("[motor de voz] inspect: fallo de prueba\n"), std::string::npos) << logged;

    scenario({{"inspect", "inspect_rvc"}});
    // The stored entry carries an error, so it doesn't count as read and choosing the model again
    // starts a new job. Otherwise one passing failure would stick to the model.
    app.voiceChooseModel(m);
    finishJobs(app);
    EXPECT_FALSE(app.voiceLab.modelInfo[m].contains("error"));
    EXPECT_EQ(app.voiceLab.modelInfo[m]["speakers"], 2);
}

TEST_F(VoiceApp, ACompletionForAReplacedProjectOnlyNamesItsFile) {
    installEngine();
    scenario({{"convert", "convert_io"}});
    App app(nullptr, "", pathToUtf8(program));
    openTake(app);
    chooseConsentedModel(app);
    app.voiceStartConvert();
    // The project is replaced once the job's work has returned, before its completion runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Watches the job through snapshot() and leaves out poll() on purpose, because poll() would
    // run the completion before the project has been replaced.
    for (;;) {
        const auto rows = app.jobs.snapshot();
        if (rows.empty() || rows[0].progress >= 1.0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app.newUntitledProject();
    // Counted after the replacement, so the check below concerns the new project.
    const size_t tracks = app.project.tracks.size();
    finishJobs(app);
    EXPECT_FALSE(app.voiceLab.converting);
    EXPECT_EQ(app.project.tracks.size(), tracks);
    // The finished audio isn't lost: the file stays and the message says where it is, while the
    // new project gets no track it never asked for.
    EXPECT_TRUE(hasToastPrefix(app, "El proyecto ya no es el mismo; la voz convertida esta en ", 0xF5BB4B));
}

// One separation and the tracks it must give. names and roles run in parallel, in the worker's
// order; device is the text the user sees, where cuda becomes "GPU" and cpu stays as it is.
struct StemCase {
    const char* scenario;
    bool two;
    std::vector<std::string> names;
    std::vector<TrackRole> roles;
    const char* device;
};

TEST_F(VoiceApp, ASeparationPlacesTheStemsInTheWorkersOrderAsOneStep) {
    const StemCase cases[] = {
        {"separate_io_cuda", false, {"Toma - vocals", "Toma - drums", "Toma - bass", "Toma - other"},
         {TrackRole::LeadVocal, TrackRole::Drums, TrackRole::Bass, TrackRole::Other}, "GPU"},
        {"separate_io", true, {"Toma - vocals", "Toma - accompaniment"},
         {TrackRole::LeadVocal, TrackRole::Instrumental}, "cpu"},
    };
    installEngine();
    for (const StemCase& c : cases) {
        SCOPED_TRACE(c.scenario);
        scenario({{"separate", c.scenario}});
        // A new App for each case, so toasts, undo steps and tracks from the one before can't
        // satisfy a check.
        App app(nullptr, "", pathToUtf8(program));
        const std::string clipId = openTake(app);
        app.stemsOpen(clipId);
        EXPECT_TRUE(app.windows.stems.show);
        app.stems.twoStems = c.two;
        const size_t undoBefore = app.history.undoLabels().size();
        app.stemsStart();
        ASSERT_TRUE(app.stems.running);
        finishJobs(app);
        EXPECT_FALSE(app.stems.running);
        // The take and "Otra" plus one track per stem: six for the first case, four for the
        // second.
        ASSERT_EQ(app.project.tracks.size(), 2 + c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            // Stems start right below the take at index 0, which pushes "Otra" to the end.
            const Track& t = app.project.tracks[1 + i];
            EXPECT_EQ(t.name, c.names[i]);
            EXPECT_EQ(t.role, c.roles[i]);
            ASSERT_EQ(t.clips.size(), 1u);
            EXPECT_EQ(t.clips[0].length, 48000);
        }
        // The clip is muted and not its track, so other clips on the same track would still be
        // heard.
        EXPECT_TRUE(app.project.findClip(clipId)->muted);
        // However many stems arrive, a single undo takes them all back and unmutes the clip.
        EXPECT_EQ(app.history.undoLabels().size(), undoBefore + 1);
        EXPECT_EQ(app.history.undoLabel(), "Separar pistas");
        EXPECT_EQ(app.selectedTrackId, app.project.tracks[1].id);
        char text[200];
        std::snprintf(text, sizeof text, "%d pistas separadas (%s). El clip original queda en silencio.",
                      static_cast<int>(c.names.size()), c.device);
        EXPECT_TRUE(hasToast(app, text, 0x3DDA92));
        EXPECT_TRUE(voice::test::filesIn(app.voiceLab.paths.tmp).empty());
    }
}

TEST_F(VoiceApp, SeparationFailuresSayWhyAndLeaveTheProject) {
    struct Failure {
        // The scenarios are an answer without stems and a stem that can't be read.
        const char* scenario;
        const char* lastError;  // a prefix
    };
    const Failure cases[] = {
        {"separate_empty", "El motor no devolvio las pistas separadas"},
        {"separate_bad_stem", "No se pudo leer "},
    };
    installEngine();
    for (const Failure& f : cases) {
        SCOPED_TRACE(f.scenario);
        scenario({{"separate", f.scenario}});
        App app(nullptr, "", pathToUtf8(program));
        app.stemsOpen(openTake(app));
        app.stemsStart();
        finishJobs(app);
        EXPECT_FALSE(app.stems.running);
        // All or nothing: one unreadable stem must not leave the others behind as a partial
        // separation.
        EXPECT_EQ(app.project.tracks.size(), 2u);
        EXPECT_EQ(app.stems.lastError.rfind(f.lastError, 0), 0u) << app.stems.lastError;
        EXPECT_TRUE(hasToastPrefix(app, std::string("Separacion fallida: ") + f.lastError, 0xFF455D));
    }
}

// Every job body turns an exception into a failure completion: its busy flag is cleared and
// its Spanish message reaches the window and a toast, with the project untouched.
TEST_F(VoiceApp, AJobWhoseRunnerThrowsEndsAsAFailureWithItsMessage) {
    // raise throws when the runner is called, inside the job's work. Text from a std::exception is
    // added to the message after a colon; anything else that is thrown has no text, so the suffix
    // is empty.
    struct Thrower {
        const char* name;
        std::function<void()> raise;
        const char* suffix;  // what the messages end with
    };
    const Thrower throwers[] = {
        {"std::exception", [] { throw std::runtime_error("sin memoria"); }, ": sin memoria"},
        {"something else", [] { throw 7; }, ""},
    };
    for (const Thrower& t : throwers) {
        SCOPED_TRACE(t.name);
        installEngine();  // the install below starts by setting the old status aside
        // The override applies to the whole program and holds t by reference, so it must be gone
        // before this iteration ends.
        overrideProcessRunner([&t](const std::vector<std::string>&, const ProcessLineFn&, const std::atomic<bool>*,
                                   int32_t&, int32_t) -> bool {
            t.raise();
            return false;
        });
        // Takes the override back in its destructor, which also runs when an ASSERT leaves the
        // test early. It is declared before the Apps below and so outlives them all.
        struct Restore {
            ~Restore() { overrideProcessRunner({}); }
        } restore;

        {
            App app(nullptr, "", pathToUtf8(program));
            openTake(app);
            chooseConsentedModel(app);
            app.voiceStartConvert();
            ASSERT_TRUE(app.voiceLab.converting);
            finishJobs(app);
            EXPECT_FALSE(app.voiceLab.converting);
            EXPECT_EQ(app.voiceLab.lastError, std::string("Error inesperado en la conversion") + t.suffix);
            EXPECT_TRUE(hasToast(app, "Conversion fallida: " + app.voiceLab.lastError, 0xFF455D));
            EXPECT_EQ(app.project.tracks.size(), 2u);
            // The input file had already been written when the runner threw, so the failure path
            // has to delete it as well.
            EXPECT_TRUE(voice::test::filesIn(app.voiceLab.paths.tmp).empty());
        }
        {
            App app(nullptr, "", pathToUtf8(program));
            app.stemsOpen(openTake(app));
            app.stemsStart();
            ASSERT_TRUE(app.stems.running);
            finishJobs(app);
            EXPECT_FALSE(app.stems.running);
            EXPECT_EQ(app.stems.lastError, std::string("Error inesperado en la separacion") + t.suffix);
            EXPECT_TRUE(hasToast(app, "Separacion fallida: " + app.stems.lastError, 0xFF455D));
            EXPECT_EQ(app.project.tracks.size(), 2u);
            EXPECT_TRUE(voice::test::filesIn(app.voiceLab.paths.tmp).empty());
        }
        {
            App app(nullptr, "", pathToUtf8(program));
            const std::string m = makeModel("Ana.pth");
            app.voiceInspect(m);
            // The model is marked as being read for as long as the job runs. If the mark stayed
            // after a failure, the model could never be read again.
            ASSERT_EQ(app.voiceLab.inspecting.count(m), 1u);
            finishJobs(app);
            EXPECT_TRUE(app.voiceLab.inspecting.empty());
            ASSERT_EQ(app.voiceLab.modelInfo.count(m), 1u);
            // value() with a default gives an empty text when the key is absent, so the check
            // fails plainly and nothing is thrown.
            EXPECT_EQ(app.voiceLab.modelInfo[m].value("error", ""), std::string("No se pudo leer el modelo") + t.suffix);
        }
        {
            App app(nullptr, "", pathToUtf8(program));
            app.voiceLab.python.found = true;
            app.voiceLab.python.argv = {"/usr/bin/python3"};
            app.voiceStartInstall();
            ASSERT_TRUE(app.voiceLab.installing);
            finishJobs(app);
            EXPECT_FALSE(app.voiceLab.installing);
            EXPECT_EQ(app.voiceLab.installError, std::string("Error inesperado al instalar") + t.suffix);
            // The toast stays general and the detail goes to installError, unlike the conversion,
            // whose toast carries the whole message.
            EXPECT_TRUE(hasToast(app, "No se pudo instalar el motor de voz", 0xF5BB4B));
        }
        {
            App app(nullptr, "", pathToUtf8(program));
            app.voiceCheckPython();
            ASSERT_TRUE(app.voiceLab.checkingPython);
            finishJobs(app);
            EXPECT_FALSE(app.voiceLab.checkingPython);
            // A search that failed still counts as done, with nothing found, so the window doesn't
            // wait for an answer that won't come.
            EXPECT_TRUE(app.voiceLab.pythonChecked);
            EXPECT_FALSE(app.voiceLab.python.found);
        }
    }
}

TEST_F(VoiceApp, WithoutTheEngineSeparationOpensVoiceLabAndACancelIsGrey) {
    {
        // No engine has been installed in this block, so the start is refused and Voice Lab opens,
        // where it can be installed.
        App app(nullptr, "", pathToUtf8(program));
        app.stemsOpen(openTake(app));
        app.stemsStart();
        EXPECT_FALSE(app.stems.running);
        EXPECT_TRUE(app.windows.voiceLab.show);
        EXPECT_TRUE(hasToast(app, "Hace falta el motor de IA de Voice Lab (instalalo o actualizalo desde Voice Lab)",
                             0xF5BB4B));
    }
    installEngine();
    scenario({{"separate", "hang"}});
    App app(nullptr, "", pathToUtf8(program));
    app.stemsOpen(openTake(app));
    app.stems.lastError = "viejo";
    app.stemsStart();
    ASSERT_TRUE(app.stems.running);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The job must have reached the worker, so that the cancel stops a running process and not a
    // job that is still waiting.
    while (!fs::exists(program / "ai_worker" / "calls.jsonl") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    app.stems.cancel->exchange(true);
    finishJobs(app);
    EXPECT_FALSE(app.stems.running);
    // A cancel is the user's wish and not a fault: the old error is cleared and no new one takes
    // its place.
    EXPECT_TRUE(app.stems.lastError.empty());
    EXPECT_TRUE(hasToast(app, "Separacion cancelada", 0x9CA5B8));
    EXPECT_TRUE(voice::test::filesIn(app.voiceLab.paths.tmp).empty());
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A stand-in "python3.12" that makes environments whose interpreter answers pip with
// `pipBody` and hands everything else to Debian's Python (so the stand-in worker runs).
voice::PythonFound standInPython(const fs::path& bin, const std::string& pipBody) {
    const fs::path envPy = bin / "env-python";
    // Drops a leading "-u", so "-u -m pip install" and "-m pip install" are both recognised.
    // pipBody must end with its own exit; without one, control would fall through to the real
    // Python and its pip.
    writeScript(envPy, "#!/bin/sh\n[ \"$1\" = \"-u\" ] && shift\nif [ \"$1\" = \"-m\" ] && [ \"$2\" = \"pip\" ]; then\n" + pipBody +
                           "\nfi\nexec /usr/bin/python3 \"$@\"\n");
    // Answers two requests, the version and "-m venv <folder>", and fails on anything else. Making
    // an environment means copying env-python into it as bin/python. The path stands in single
    // quotes, so it must not contain one itself.
    writeScript(bin / "python3.12",
                "#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo 'Python 3.12.3'; exit 0; fi\n"
                "if [ \"$1\" = \"-m\" ] && [ \"$2\" = \"venv\" ]; then\n  /bin/mkdir -p \"$3/bin\" && /bin/cp '" +
                    envPy.string() + "' \"$3/bin/python\"\n  exit 0\nfi\nexit 1\n");
    voice::PythonFound py;
    // Filled in by hand, as a successful search would leave it, so no search is needed before the
    // install.
    py.found = true;
    py.argv = {(bin / "python3.12").string()};
    py.version = "3.12";
    return py;
}

TEST_F(VoiceApp, AnInstallEndsInOneOfItsThreeToastsAndReadsAFailedModelAgain) {
    // pip is the shell text that answers for pip, and cancel tells whether the test stops the
    // install halfway.
    struct Case {
        const char* pip;
        bool cancel;
        const char* toast;
        uint32_t colour;
    };
    const Case cases[] = {
        {"  echo 'Successfully installed torch-2.9.0'\n  exit 0", false,
         "Motor de voz instalado. Elige un modelo y un clip para convertir.", 0x3DDA92},
        {"  echo 'ERROR: no hay red'\n  exit 1", false, "No se pudo instalar el motor de voz", 0xF5BB4B},
        {"  sleep 30\n  exit 0", true, "Instalacion cancelada", 0xF5BB4B},
    };
    // After pip the install goes on to run the worker, so these two commands need answers for the
    // successful case to reach its end.
    scenario({{"fetch-base", "fetch_progress"}, {"check", "check_ready"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        std::error_code ec;
        // Each case starts without an engine; what the first one installed would otherwise make
        // the later failures look installed. The error code keeps an absent folder from throwing.
        fs::remove_all(voiceEngineDir(), ec);
        App app(nullptr, "", pathToUtf8(program));
        const std::string m = makeModel("Ana.pth");
        // A failed read from before the install, to see whether the install clears it.
        app.voiceLab.modelInfo[m] = {{"error", "Tiempo agotado"}};
        app.voiceLab.python = standInPython(test::makeTempDir("bin"), c.pip);
        app.voiceStartInstall();
        ASSERT_TRUE(app.voiceLab.installing);
        if (c.cancel) {
            // Gives the install time to get under way. The pip of this case sleeps 30 seconds, so
            // it can't finish by itself before the cancel.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            app.voiceLab.cancel->store(true);
        }
        finishJobs(app);
        EXPECT_FALSE(app.voiceLab.installing);
        EXPECT_TRUE(hasToast(app, c.toast, c.colour));
        // Green is used for success alone here, so the expected state of the engine follows from
        // the colour.
        const bool ok = c.colour == 0x3DDA92;
        EXPECT_EQ(app.voiceLab.engine.installed, ok);
        EXPECT_EQ(app.voiceLab.installError.empty(), ok) << app.voiceLab.installError;
        if (c.cancel) {
            EXPECT_EQ(app.voiceLab.installError, "Cancelado");
        }
        // A finished install lets a model whose read failed be read again.
        EXPECT_EQ(app.voiceLab.modelInfo.count(m), ok ? 0u : 1u);
    }
}

}  // namespace
}  // namespace tavro
