// TAVRO TUNE and restoration through the application object, built without a window or a
// sound device: its job manager runs the real analyses and renders, its media pool receives
// them, and its undo history records the edits. A "frame" here is what the main loop does for
// these features: the job completions, then the restoration and the TUNE schedulers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_test_util.h"
#include "clipfx/render_cache.h"
#include "clipfx/restore_render.h"
#include "clipfx/tune_render.h"
#include "export/wav_writer.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "model/project_file.h"
#include "model/project_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;

std::string soxi(const std::string& flag, const fs::path& file) {
    std::string out;
    EXPECT_EQ(test::runCommand({"soxi", flag, file.string()}, &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::vector<float> voice(double seconds, double hz) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    double phase = 0.0;
    for (float& v : x) {
        double s = 0.0;
        for (int k = 1; k <= 8; ++k) s += std::sin(k * phase) / k;
        v = static_cast<float>(0.2 * s);
        phase += 2.0 * std::numbers::pi * hz / kRate;
    }
    return x;
}

struct ClipApp : ::testing::Test {
    test::FreshConfig config;
    App app{nullptr, "", ""};
    std::string trackId;

    void SetUp() override {
        app.projectOpen = true;
        trackId = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
    }
    void TearDown() override { app.jobs.waitAll(); }

    std::string addSource(const std::string& id, const std::string& name, double seconds = 1.0) {
        auto item = test::addMedia(app.media, id, {voice(seconds, 233.0)});
        item->name = name;
        return id;
    }
    std::string addClip(const std::string& mediaId, int64_t start) {
        return app.project.addMediaClip(trackId, *app.media.at(mediaId), start);
    }
    Clip& clip(const std::string& id) { return *app.project.findClip(id); }
    void frame() {
        app.jobs.waitAll();
        app.restoreEnsureRendered();
        app.tuneEnsureRendered();
    }
    std::vector<std::string> toastTexts() const {
        std::vector<std::string> out;
        for (const Toast& t : app.toasts) out.push_back(t.text);
        return out;
    }
    // The clip's first note moved up a semitone and rendered: the clip's media id then (a pending
    // "tune-" render).
    std::string tunedRender(const std::string& clipId) {
        ClipTune working = analysed(clipId);
        working.notes[0].target += 1.0f;
        app.tuneApply(working, "Mover nota");
        frame();
        frame();
        return clip(clipId).mediaId;
    }
    // Opens, analyses and returns the proposal for the clip.
    ClipTune analysed(const std::string& clipId) {
        app.tuneOpen(clipId, true);
        app.tuneAnalyze();
        app.jobs.waitAll();
        return app.tune.proposal;
    }
};

TEST_F(ClipApp, TuneOpenRefusesMidiAndAudioNotLoaded) {
    Clip midi;
    midi.id = "midi1";
    midi.midi = true;
    midi.length = 100;
    app.project.tracks[0].clips.push_back(midi);
    auto pending = std::make_shared<MediaItem>();
    pending->id = "late";
    pending->name = "late.wav";
    app.media["late"] = pending;
    const auto placeholder = test::addMedia(app.media, "tmp", {voice(0.1, 220)});
    const std::string lateClip = app.project.addMediaClip(trackId, *placeholder, 0);
    clip(lateClip).mediaId = "late";

    struct Row {
        const char* name;
        std::string clipId;
        bool notify;
        std::vector<std::string> toasts;
    } rows[] = {
        {"MIDI, quiet", "midi1", false, {}},
        {"MIDI", "midi1", true, {"TAVRO TUNE afina audio; las notas MIDI se editan en el piano roll"}},
        {"audio not loaded", lateClip, true, {"El audio de este clip aun no esta disponible"}},
        {"no such clip", "nada", true, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app.toasts.clear();
        app.tuneOpen(r.clipId, r.notify);
        EXPECT_EQ(toastTexts(), r.toasts);
        for (const Toast& t : app.toasts) EXPECT_EQ(t.colour, toast_colour::kWarning);
        EXPECT_FALSE(app.windows.tune.show);
        EXPECT_TRUE(app.tune.clipId.empty());
    }
}

TEST_F(ClipApp, AnalysisJobFillsItsCacheOnce) {
    addSource("m1", "voz.wav");
    const std::string c1 = addClip("m1", 0);
    app.tuneOpen(c1, true);
    EXPECT_TRUE(app.windows.tune.show);
    EXPECT_EQ(app.tune.clipId, c1);
    app.tuneAnalyze();
    EXPECT_TRUE(app.tune.analysing);
    const std::vector<JobInfo> jobs = app.jobs.snapshot();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].name, "TAVRO TUNE: analizando voz.wav");
    app.tuneAnalyze();  // one at a time
    EXPECT_EQ(app.jobs.snapshot().size(), 1u);
    app.jobs.waitAll();
    EXPECT_FALSE(app.tune.analysing);
    EXPECT_TRUE(app.tune.analysisMatches("m1", 0, kRate));
    EXPECT_EQ(app.tune.proposal.source, "m1");
    EXPECT_EQ(app.tune.proposal.notes.size(), 1u);
    EXPECT_TRUE(app.history.undoStack.empty());
}

// A first note move is one undo step; the clip plays its original until the render lands,
// then plays it with no further undo step; key or scale alone start nothing; undo comes back
// to the untuned clip.
TEST_F(ClipApp, MovingANoteRendersAndSwitchesTheClip) {
    addSource("m1", "voz.wav");
    const std::string c1 = addClip("m1", 0);
    ClipTune working = analysed(c1);
    ASSERT_EQ(working.notes.size(), 1u);
    working.notes[0].target = std::round(working.notes[0].pitch) + 1.0f;
    app.tuneApply(working, "Mover nota");
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Mover nota");
    EXPECT_EQ(clip(c1).mediaId, "m1");
    EXPECT_FALSE(clip(c1).tune.active);
    const std::string key = clip(c1).tune.tuned;
    EXPECT_EQ(key, tune::cacheKey(clip(c1).tune));

    frame();  // starts the render
    ASSERT_EQ(app.jobs.snapshot().size(), 1u);
    EXPECT_EQ(app.jobs.snapshot()[0].name, "TAVRO TUNE: calculando voz.wav");
    EXPECT_EQ(clip(c1).mediaId, "m1");
    frame();  // the render lands and the clip switches
    EXPECT_EQ(clip(c1).mediaId, key);
    EXPECT_TRUE(clip(c1).tune.active);
    EXPECT_EQ(app.history.undoStack.size(), 1u);
    ASSERT_EQ(app.media.count(key), 1u);
    EXPECT_EQ(app.media.at(key)->name, "voz_afinado.wav");
    ASSERT_NE(app.engine.requests.graph.load(), nullptr);

    ClipTune rekeyed = clip(c1).tune;
    rekeyed.key = 4;
    rekeyed.scale = 1;
    app.tuneApply(rekeyed, "Tonalidad");
    frame();
    EXPECT_TRUE(app.jobs.snapshot().empty());
    EXPECT_EQ(clip(c1).mediaId, key);
    EXPECT_EQ(app.history.undoStack.size(), 2u);

    app.undo();
    app.undo();
    EXPECT_TRUE(clip(c1).tune.source.empty());
    EXPECT_EQ(clip(c1).mediaId, "m1");
}

TEST_F(ClipApp, AFailedRenderIsNotRetriedAndToastsOnce) {
    addSource("m1", "voz.wav");
    const std::string c1 = addClip("m1", 0);
    ClipTune working = analysed(c1);
    working.notes[0].target += 1.0f;
    app.tuneApply(working, "Mover nota");
    // The source is swapped for one without channels: the render has nothing to render.
    auto empty = std::make_shared<AudioBuffer>();
    empty->sampleRate = kRate;
    app.media.at("m1")->buffer = empty;
    for (int i = 0; i < 5; ++i) frame();
    const std::vector<std::string> texts = toastTexts();
    const std::string failure = "TAVRO TUNE: no se pudo calcular la afinacion de voz.wav";
    ASSERT_EQ(std::count(texts.begin(), texts.end(), failure), 1);
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kError);
    EXPECT_EQ(app.tune.failed.size(), 1u);
    EXPECT_EQ(clip(c1).mediaId, "m1");
}

TEST_F(ClipApp, ACompletionAfterTheResetChangesNothing) {
    addSource("m1", "voz.wav");
    const std::string c1 = addClip("m1", 0);
    ClipTune working = analysed(c1);
    working.notes[0].target += 1.0f;
    app.tuneApply(working, "Mover nota");
    app.tuneEnsureRendered();
    app.tuneOpen(c1, false);
    app.tuneAnalyze();
    app.tuneReset();
    app.restoreReset();
    const size_t items = app.media.size();
    app.jobs.waitAll();
    EXPECT_EQ(app.media.size(), items);
    EXPECT_TRUE(app.tune.clipId.empty());
    EXPECT_EQ(app.tune.track, nullptr);
    EXPECT_FALSE(app.tune.analysing);
    EXPECT_TRUE(app.tune.rendering.empty());
    EXPECT_TRUE(app.toasts.empty());
    EXPECT_EQ(app.tune.generation, 1);
}

// Eight renders nobody uses: the oldest unsaved one leaves the pool; a saved one stays.
TEST_F(ClipApp, AnEighthUnreferencedRenderEvictsTheOldestUnsaved) {
    addSource("m1", "voz.wav", 0.3);
    const std::string c1 = addClip("m1", 0);
    ClipTune working = analysed(c1);
    ASSERT_FALSE(working.notes.empty());
    std::vector<std::string> keys;
    for (int i = 0; i < 9; ++i) {
        working.notes[0].target = 50.0f + static_cast<float>(i);
        app.tuneApply(working, "Mover nota");
        frame();
        frame();
        keys.push_back(clip(c1).tune.tuned);
        ASSERT_EQ(clip(c1).mediaId, keys.back()) << i;
        if (i == 1) app.media.at(keys[1])->unsaved = false;  // written by a save
    }
    // Referenced now: keys[8]. Unreferenced besides the newest: at most six.
    EXPECT_EQ(app.media.count(keys[0]), 0u);
    EXPECT_EQ(app.media.count(keys[1]), 1u);
    for (int i = 2; i <= 8; ++i) EXPECT_EQ(app.media.count(keys[static_cast<size_t>(i)]), 1u) << i;
}

TEST_F(ClipApp, RestorationApplyRefusalsLabelsAndSharing) {
    addSource("m1", "voz.wav");
    const std::string c1 = addClip("m1", 0);
    const std::string c2 = addClip("m1", 2 * kRate);

    // No stage on: refused.
    app.restoreOpen(c1, true);
    EXPECT_TRUE(app.windows.restore.show);
    EXPECT_TRUE(app.restore.edit.noise && app.restore.edit.clicks);
    app.restore.edit.noise = app.restore.edit.clicks = false;
    app.restoreApply();
    EXPECT_TRUE(app.history.undoStack.empty());

    // A tuned clip: refused.
    Clip& tuned = clip(c2);
    tuned.tune.source = "m1";
    tuned.tune.tuned = "tune-0000000000000000";
    tuned.tune.length = kRate;
    app.restoreOpen(c2, false);
    app.restoreApply();
    EXPECT_TRUE(app.history.undoStack.empty());
    tuned.tune = ClipTune{};

    app.restoreOpen(c1, false);
    app.restore.edit.clicks = true;
    app.restoreApply();
    EXPECT_EQ(app.history.undoLabel(), "Restaurar clip");
    app.restoreOpen(c2, false);
    app.restore.edit = clip(c1).restore;
    app.restore.edit.source.clear();
    app.restore.edit.restored.clear();
    app.restoreApply();
    const std::string key = clip(c1).restore.restored;
    EXPECT_EQ(clip(c2).restore.restored, key);

    frame();
    ASSERT_EQ(app.jobs.snapshot().size(), 1u);  // two clips, one render
    EXPECT_EQ(app.jobs.snapshot()[0].name, "Restaurando voz.wav");
    frame();
    EXPECT_EQ(clip(c1).mediaId, key);
    EXPECT_EQ(clip(c2).mediaId, key);
    EXPECT_EQ(app.media.at(key)->name, "voz_restaurado.wav");
    EXPECT_EQ(app.history.undoStack.size(), 2u);

    // Later settings: "Ajustes de restauracion"; the old render is unreferenced and unsaved,
    // so it leaves on the next completion.
    app.restoreOpen(c1, false);
    app.restore.edit.declip = true;
    app.restoreApply();
    EXPECT_EQ(app.history.undoLabel(), "Ajustes de restauracion");
    app.restoreOpen(c2, false);
    app.restore.edit.declip = true;
    app.restoreApply();
    frame();
    frame();
    const std::string next = clip(c1).restore.restored;
    EXPECT_NE(next, key);
    EXPECT_EQ(clip(c2).mediaId, next);
    EXPECT_EQ(app.media.count(key), 1u);  // still referenced when that render landed
    app.restoreOpen(c1, false);
    app.restore.edit.humHz = 50;
    app.restoreApply();
    frame();
    frame();
    EXPECT_EQ(app.media.count(key), 0u);   // unreferenced, unsaved: gone at the next completion
    EXPECT_EQ(app.media.count(next), 1u);  // c2 plays it
}

// The schedulers walk the clips again when what they wait for arrives: a free slot, a decoded
// source (a job's completion), and not only after an edit.
TEST_F(ClipApp, ARenderWaitingForASlotOrItsSourceStartsWhenItArrives) {
    addSource("m1", "voz.wav");
    addSource("m2", "coro.wav");
    const std::string c1 = addClip("m1", 0);
    const std::string c2 = addClip("m2", 2 * kRate);
    const auto restoreClip = [&](const std::string& id) {
        app.restoreOpen(id, false);
        app.restore.edit.clicks = true;
        app.restoreApply();
    };
    const auto jobNames = [&] {
        std::vector<std::string> names;
        for (const JobInfo& j : app.jobs.snapshot()) names.push_back(j.name);
        return names;
    };

    // Every slot taken: the render waits, frame after frame, until one is given back.
    for (int i = 0; i < renderSlots(); ++i) app.restore.rendering.insert("busy-" + std::to_string(i));
    restoreClip(c1);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(jobNames().empty());
    app.restore.rendering.clear();
    app.restoreEnsureRendered();
    EXPECT_EQ(jobNames(), std::vector<std::string>{"Restaurando voz.wav"});
    frame();
    frame();
    EXPECT_EQ(clip(c1).mediaId, clip(c1).restore.restored);

    // A source still decoding: the render starts once the decode's completion has run.
    std::shared_ptr<AudioBuffer> decoded = app.media.at("m2")->buffer;
    app.media.at("m2")->buffer.reset();
    restoreClip(c2);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(jobNames().empty());
    app.jobs.submit("Cargando coro.wav", [this, decoded](Job&) -> JobManager::Completion {
        return [this, decoded] { app.media.at("m2")->buffer = decoded; };
    });
    app.jobs.waitAll();
    app.restoreEnsureRendered();
    EXPECT_EQ(jobNames(), std::vector<std::string>{"Restaurando coro.wav"});
    frame();
    frame();
    EXPECT_EQ(clip(c2).mediaId, clip(c2).restore.restored);
}

TEST_F(ClipApp, HumDetectionSetsTheFrequencyOnlyForTheSameClip) {
    std::vector<float> hum(3 * kRate);
    for (size_t i = 0; i < hum.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        hum[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 60.0 * t));
    }
    test::addMedia(app.media, "hum", {hum});
    addSource("m1", "voz.wav");
    const std::string c1 = app.project.addMediaClip(trackId, *app.media.at("hum"), 0);
    const std::string c2 = addClip("m1", 4 * kRate);

    app.restoreOpen(c1, false);
    app.restoreDetectHum();
    EXPECT_TRUE(app.restore.detectingHum);
    EXPECT_EQ(app.jobs.snapshot()[0].name, "Detectando zumbido");
    app.jobs.waitAll();
    EXPECT_FALSE(app.restore.detectingHum);
    EXPECT_EQ(app.restore.edit.humHz, 60);
    EXPECT_EQ(toastTexts().back(), "Zumbido de red detectado: 60 Hz");

    // The same message again replaces the one on screen, so the list is emptied first: the
    // toast below can only come from the second detection.
    app.toasts.clear();
    app.restoreDetectHum();
    app.restoreOpen(c2, false);  // the window moved on before the result
    app.jobs.waitAll();
    EXPECT_EQ(app.restore.edit.humHz, 0);
    EXPECT_EQ(toastTexts().back(), "Zumbido de red detectado: 60 Hz");
    EXPECT_EQ(app.toasts.size(), 1u);

    app.restoreDetectHum();
    app.jobs.waitAll();
    EXPECT_EQ(toastTexts().back(), "No se oye zumbido de red en este clip");
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kInfo);
}

// The project's own save writes the renders the project refers to as 32-bit float files in
// "Audio/Edited"; the project opened again from its file plays them without rendering again
// (frames run as the main loop runs them, while the "Cargando" jobs decode), and renders again
// one whose file is gone.
TEST_F(ClipApp, SavedRendersAreFloatFilesThatAReopenedProjectPlays) {
    std::string error;
    const fs::path file = createProjectFolder(test::makeTempDir("guardar"), "proyecto_voz", error);
    ASSERT_FALSE(file.empty()) << error;
    const fs::path folder = file.parent_path();
    addSource("m1", "voz.wav");
    const AudioBuffer& source = *app.media.at("m1")->buffer;
    const fs::path original = folder / "Audio" / "Originals" / "voz.wav";
    ASSERT_TRUE(writeWav(original, source, WavOptions{}, error)) << error;
    app.media.at("m1")->path = pathToUtf8(original);
    const std::string c1 = addClip("m1", 0);
    const std::string c2 = addClip("m1", 2 * kRate);
    ClipTune working = analysed(c1);
    working.notes[0].target += 1.0f;
    app.tuneApply(working, "Mover nota");
    app.restoreOpen(c2, false);
    app.restoreApply();
    frame();
    frame();
    const std::string tuned = clip(c1).mediaId, restored = clip(c2).mediaId;
    ASSERT_EQ(tuned.rfind("tune-", 0), 0u);
    ASSERT_EQ(restored.rfind("rest-", 0), 0u);
    auto stray = test::addMedia(app.media, "tune-00000000000000ff", {voice(0.1, 200)});
    stray->generated = stray->unsaved = true;  // pending, but no clip uses it

    app.projectPath = pathToUtf8(file);
    app.settings.copyMediaIntoProject = false;
    app.toasts.clear();
    ASSERT_TRUE(app.saveProject());
    EXPECT_EQ(toastTexts(), std::vector<std::string>{"Guardado"});
    const fs::path edited = folder / "Audio" / "Edited";
    const fs::path tunedFile = edited / ("voz_afinado_" + tuned.substr(5) + ".wav");
    const fs::path restoredFile = edited / ("voz_restaurado_" + restored.substr(5) + ".wav");
    for (const auto& [id, path] : {std::pair{tuned, tunedFile}, std::pair{restored, restoredFile}}) {
        SCOPED_TRACE(path.filename().string());
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(soxi("-e", path), "Floating Point PCM");
        EXPECT_EQ(soxi("-b", path), "32");
        EXPECT_EQ(soxi("-c", path), "1");
        EXPECT_EQ(soxi("-s", path), std::to_string(app.media.at(id)->buffer->frames));
        EXPECT_FALSE(app.media.at(id)->unsaved);
        EXPECT_EQ(app.media.at(id)->path, pathToUtf8(path));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(edited), fs::directory_iterator()), 2);
    EXPECT_TRUE(stray->unsaved);

    // Frames of a reopened App: completions, then the two schedulers; every job name seen.
    const auto reopen = [&](App& reopened, std::set<std::string>& jobNames) {
        ASSERT_TRUE(reopened.openProject(pathToUtf8(file)));
        for (int i = 0; i < 400 && (i < 3 || reopened.jobs.busy()); ++i) {
            for (const JobInfo& j : reopened.jobs.snapshot()) jobNames.insert(j.name);
            reopened.jobs.poll();
            reopened.restoreEnsureRendered();
            reopened.tuneEnsureRendered();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const JobInfo& j : reopened.jobs.snapshot()) jobNames.insert(j.name);
        reopened.jobs.waitAll();
    };
    {
        App reopened{nullptr, "", ""};
        std::set<std::string> jobNames;
        reopen(reopened, jobNames);
        EXPECT_EQ(reopened.toasts.back().text, "Proyecto abierto: " + app.project.name);
        for (const std::string& name : jobNames)
            EXPECT_EQ(name.rfind("Cargando ", 0), 0u) << name << ": nothing is rendered again";
        EXPECT_EQ(reopened.project.findClip(c1)->mediaId, tuned);
        EXPECT_EQ(reopened.project.findClip(c2)->mediaId, restored);
        for (const std::string& id : {tuned, restored}) {
            ASSERT_NE(reopened.media.at(id)->buffer, nullptr) << id;
            EXPECT_EQ(reopened.media.at(id)->buffer->frames, app.media.at(id)->buffer->frames);
            EXPECT_FALSE(reopened.media.at(id)->unsaved);
        }
    }
    fs::remove(tunedFile);
    App reopened{nullptr, "", ""};
    std::set<std::string> jobNames;
    reopen(reopened, jobNames);
    std::vector<std::string> texts;
    for (const Toast& t : reopened.toasts) texts.push_back(t.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Proyecto abierto: " + app.project.name), texts.end())
        << "a render is not a missing file";
    EXPECT_TRUE(jobNames.count("TAVRO TUNE: calculando voz.wav"));
    ASSERT_NE(reopened.media.at(tuned)->buffer, nullptr);
    EXPECT_TRUE(reopened.media.at(tuned)->unsaved);
    EXPECT_EQ(reopened.project.findClip(c1)->mediaId, tuned);
}

// A save that writes renders into "Audio/Edited" first removes the parts of render files whose
// save was cut short (named as the program names them), each named in the log; other files
// there stay, however alike their names.
TEST_F(ClipApp, SavingRendersRemovesThePartsOfCutShortRenderSaves) {
    std::string error;
    const fs::path file = createProjectFolder(test::makeTempDir("guardar"), "partes", error);
    ASSERT_FALSE(file.empty()) << error;
    const fs::path edited = file.parent_path() / "Audio" / "Edited";
    addSource("m1", "voz.wav");
    const std::string c1 = addClip("m1", 0);
    const std::string tuned = tunedRender(c1);
    ASSERT_EQ(tuned.rfind("tune-", 0), 0u);

    const test::LeftoverFiles files{
        {edited / ("voz_afinado_" + tuned.substr(5) + ".wav.part"), edited / "voz_afinado_0123456789abcdef.wav.part",
         edited / "bajo_restaurado_fedcba9876543210.wav.part"},
        {edited / "voz_afinado.wav.part", edited / "voz_afinado_0123456789ABCDEF.wav.part",
         edited / "voz_0123456789abcdef.flac.part", edited / "_0123456789abcdef.wav.part",
         edited / "voz_0123456789abcdef.wav.tmp", edited / "toma_0123456789abcdef.wav.part.txt"}};
    files.plant();

    app.projectPath = pathToUtf8(file);
    app.settings.copyMediaIntoProject = false;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app.saveProject());
    files.expectCleaned(testing::internal::GetCapturedStderr());
    EXPECT_EQ(soxi("-e", edited / ("voz_afinado_" + tuned.substr(5) + ".wav")), "Floating Point PCM");
}

// With a file where "Audio/Edited" should be, the render cannot be written: the amber notice,
// the render stays unsaved, and the project file itself is still written.
TEST_F(ClipApp, TheProjectFileIsWrittenWhenTheRendersCannotBe) {
    std::string error;
    const fs::path file = createProjectFolder(test::makeTempDir("guardar"), "bloqueado", error);
    ASSERT_FALSE(file.empty()) << error;
    const fs::path folder = file.parent_path();
    fs::remove_all(folder / "Audio" / "Edited");
    std::ofstream(folder / "Audio" / "Edited") << "no soy una carpeta";
    addSource("m1", "voz.wav");
    const fs::path original = folder / "Audio" / "Originals" / "voz.wav";
    ASSERT_TRUE(writeWav(original, *app.media.at("m1")->buffer, WavOptions{}, error)) << error;
    app.media.at("m1")->path = pathToUtf8(original);
    const std::string c1 = addClip("m1", 0);
    const std::string tuned = tunedRender(c1);
    ASSERT_EQ(tuned.rfind("tune-", 0), 0u);

    app.projectPath = pathToUtf8(file);
    app.settings.copyMediaIntoProject = false;
    app.toasts.clear();
    ASSERT_TRUE(app.saveProject());
    ASSERT_EQ(app.toasts.size(), 2u);
    EXPECT_EQ(app.toasts[0].text.rfind("No se pudo escribir el audio afinado: ", 0), 0u)
        << app.toasts[0].text;
    EXPECT_EQ(app.toasts[0].colour, toast_colour::kWarning);
    EXPECT_EQ(app.toasts[1].text, "Guardado");
    EXPECT_FALSE(app.dirty);
    EXPECT_TRUE(app.media.at(tuned)->unsaved);

    Project saved;
    std::vector<MediaRef> refs;
    ASSERT_TRUE(loadProjectFile(file, saved, refs, error)) << error;
    ASSERT_NE(saved.findClip(c1), nullptr);
    EXPECT_EQ(saved.findClip(c1)->mediaId, tuned);
    EXPECT_EQ(saved.findClip(c1)->tune.source, "m1");
}

TEST_F(ClipApp, ARenderThatCannotBeWrittenStaysUnsaved) {
    const fs::path folder = test::makeTempDir("proyecto_bloqueado");
    fs::create_directories(folder / "Audio");
    std::ofstream(folder / "Audio" / "Edited") << "no soy una carpeta";
    addSource("m1", "voz\xff.wav");  // a display name that is not well-formed UTF-8
    const std::string c1 = addClip("m1", 0);
    const std::string tuned = tunedRender(c1);
    ASSERT_EQ(tuned.rfind("tune-", 0), 0u);

    app.tuneSaveRenders(pathToUtf8(folder));
    ASSERT_EQ(app.toasts.size(), 1u);
    const std::string& text = app.toasts[0].text;
    EXPECT_EQ(text.rfind("No se pudo escribir el audio afinado: ", 0), 0u) << text;
    EXPECT_NE(app.toasts[0].text.find(". Se volvera a calcular al abrir."), std::string::npos);
    EXPECT_EQ(app.toasts[0].colour, toast_colour::kWarning);
    EXPECT_TRUE(app.media.at(tuned)->unsaved);
    EXPECT_TRUE(app.media.at(tuned)->path.empty());

    // With the folder free again the same render is written under a well-formed name.
    fs::remove(folder / "Audio" / "Edited");
    app.toasts.clear();
    app.tuneSaveRenders(pathToUtf8(folder));
    EXPECT_TRUE(app.toasts.empty());
    EXPECT_FALSE(app.media.at(tuned)->unsaved);
    EXPECT_TRUE(isValidUtf8(app.media.at(tuned)->path));
    EXPECT_TRUE(fs::exists(utf8ToPath(app.media.at(tuned)->path)));
}

TEST_F(ClipApp, NothingPendingWritesNoFolder) {
    const fs::path folder = test::makeTempDir("proyecto_vacio");
    addSource("m1", "voz.wav");
    addClip("m1", 0);
    auto stray = test::addMedia(app.media, "rest-00000000000000ff", {voice(0.1, 200)});
    stray->generated = stray->unsaved = true;
    app.tuneSaveRenders(pathToUtf8(folder));
    EXPECT_FALSE(fs::exists(folder / "Audio" / "Edited"));
    EXPECT_TRUE(app.toasts.empty());
}

}  // namespace
}  // namespace tavro
