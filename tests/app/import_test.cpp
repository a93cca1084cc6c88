// Import on an App built without a window: files dropped on an empty window make an untitled
// project with one track per file in the order of the paths (roles from the file names), each
// its own undo step at the snapped playhead; a file already decoded is not decoded again; a
// sampler target takes the sample; project files in a drop open or are refused and end it;
// one file within 0.5 s of a lane hover lands there; a cancelled or stale import adds nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app_test_util.h"
#include "model/project_folder.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

fs::path writeWav(const fs::path& path, uint32_t frames) {
    return test::writeMonoWav16(path, frames, 48000, [](uint32_t i) { return (i * 37) % 4000; });
}

struct ImportFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path dir = test::makeTempDir("import");

    // Runs completions as their jobs finish, until none is left.
    void drain() {
        for (int i = 0; i < 20000 && app.jobs.busy(); ++i) {
            app.jobs.poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        app.jobs.waitAll();
    }
    std::string lastToast() const { return app.toasts.empty() ? "" : app.toasts.back().text; }
};

TEST_F(ImportFixture, RolesFollowTheFirstKeywordInTheFileName) {
    const std::pair<const char*, TrackRole> cases[] = {
        {"Coro_Doble.wav", TrackRole::Doubles},
        {"AdLib double.wav", TrackRole::Adlibs},
        {"mi pista final.wav", TrackRole::Instrumental},
        {"ambiente.wav", TrackRole::Other},
        {"VOZ.wav", TrackRole::LeadVocal},
        {"kick.flac", TrackRole::Drums},
        {"beat.mp3", TrackRole::Instrumental},
        {"808 line.wav", TrackRole::Bass},
        {"armonias.wav", TrackRole::Harmonies},
    };
    for (const auto& [name, role] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(roleForFileName(name), role);
    }
}

TEST_F(ImportFixture, ADropOnAnEmptyWindowMakesTracksInPathOrder) {
    // voz.wav is long so that the short files finish decoding first.
    const fs::path voz = writeWav(dir / "voz.wav", 48000 * 40);
    // The other two through the reference encoders, as a user's files would be.
    if (!test::haveTool("lame") || !test::haveTool("flac")) GTEST_SKIP() << "lame or flac missing";
    const fs::path beat = dir / "beat.mp3", kick = dir / "kick.flac";
    ASSERT_EQ(test::runCommand({"lame", "--quiet", writeWav(dir / "b.wav", 4800).string(), beat.string()}),
              0);
    ASSERT_EQ(test::runCommand({"flac", "-s", "-o", kick.string(), writeWav(dir / "k.wav", 480).string()}),
              0);
    app.engine.published.playhead = 50000;
    ASSERT_FALSE(app.projectOpen);
    app.openPaths({voz.string(), beat.string(), kick.string()}, 100.0);
    EXPECT_TRUE(app.projectOpen);
    EXPECT_TRUE(app.projectPath.empty());
    drain();
    ASSERT_EQ(app.project.tracks.size(), 3u);
    const std::pair<const char*, TrackRole> want[] = {
        {"voz", TrackRole::LeadVocal}, {"beat", TrackRole::Instrumental}, {"kick", TrackRole::Drums}};
    const int64_t at = app.snapPosition(50000);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Track& t = app.project.tracks[i];
        EXPECT_EQ(t.name, want[i].first);
        EXPECT_EQ(t.role, want[i].second);
        ASSERT_EQ(t.clips.size(), 1u);
        EXPECT_EQ(t.clips[0].start, at);
    }
    ASSERT_EQ(app.history.undoStack.size(), 3u);
    std::set<std::string> labels;
    for (const UndoEntry& e : app.history.undoStack) labels.insert(e.label);
    EXPECT_EQ(labels, (std::set<std::string>{"Importar voz.wav", "Importar beat.mp3", "Importar kick.flac"}));
    // Which file finishes decoding last depends on the job threads and the machine's load;
    // whatever the order, the tracks above stand in path order.
    EXPECT_TRUE(app.dirty);
}

// Forty files dropped at once decode a few at a time (never more than kImportJobsAtOnce import
// jobs, polled with a frame's budget) and every one is placed: a track each in the order of the
// paths, one undo step each, as when they decode all at once.
TEST_F(ImportFixture, ManyFilesDecodeAFewAtATimeAndAllArePlacedInPathOrder) {
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back(writeWav(dir / ("toma " + std::to_string(i) + ".wav"), 480 + uint32_t(i)).string());
    app.openPaths(paths, 0.0);
    size_t most = 0;
    for (int i = 0; i < 100000 && (app.jobs.busy() || !app.importWaiting.empty()); ++i) {
        most = std::max(most, app.jobs.snapshot().size());
        app.jobs.poll(App::kFrameJobBudget);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, size_t(App::kImportJobsAtOnce));
    EXPECT_EQ(app.importJobsRunning, 0);
    ASSERT_EQ(app.project.tracks.size(), 40u);
    std::set<std::string> labels;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const Track& t = app.project.tracks[size_t(i)];
        EXPECT_EQ(t.name, "toma " + std::to_string(i));
        ASSERT_EQ(t.clips.size(), 1u);
        EXPECT_EQ(t.clips[0].length, 480 + i);
        labels.insert("Importar toma " + std::to_string(i) + ".wav");
    }
    EXPECT_EQ(app.media.size(), 40u);
    ASSERT_EQ(app.history.undoStack.size(), 40u);
    std::set<std::string> undone;
    for (const UndoEntry& e : app.history.undoStack) undone.insert(e.label);
    EXPECT_EQ(undone, labels);
    // The engine follows the last file: its graph holds every track.
    EXPECT_FALSE(app.importSyncDue);
    const RenderGraph* graph = app.engine.requests.graph.load();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->tracks.size(), 40u);
}

TEST_F(ImportFixture, AFileAlreadyDecodedIsNotDecodedAgain) {
    const fs::path a = writeWav(dir / "voz.wav", 4800);
    app.importFiles({a.string()}, "", 0);
    drain();
    app.importFiles({a.string()}, "", 9600);
    EXPECT_FALSE(app.jobs.busy());
    ASSERT_EQ(app.project.tracks.size(), 2u);
    EXPECT_EQ(app.media.size(), 1u);
    EXPECT_EQ(app.project.tracks[0].clips.at(0).mediaId, app.project.tracks[1].clips.at(0).mediaId);
    EXPECT_EQ(app.project.tracks[1].clips.at(0).start, 9600);
}

TEST_F(ImportFixture, TargetsSamplerTakesTheSampleSynthGetsANewTrack) {
    const fs::path a = writeWav(dir / "golpe.wav", 4800);
    app.newUntitledProject();
    const std::string sampler = app.createInstrumentTrack(1);
    const std::string synth = app.createInstrumentTrack(0);
    app.importFiles({a.string()}, sampler, 0);
    drain();
    const Track* s = app.project.findTrack(sampler);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->clips.empty());
    ASSERT_EQ(app.media.size(), 1u);
    EXPECT_EQ(s->instrument.sample, app.media.begin()->first);
    EXPECT_EQ(lastToast(), "Muestra del Sampler: golpe.wav");

    app.importFiles({a.string()}, synth, 0);
    drain();
    ASSERT_EQ(app.project.tracks.size(), 3u);
    EXPECT_TRUE(app.project.findTrack(synth)->clips.empty());
    EXPECT_EQ(app.project.tracks[2].name, "golpe");
    EXPECT_EQ(app.project.tracks[2].clips.size(), 1u);
}

TEST_F(ImportFixture, RefusalsAndProjectFilesInADrop) {
    const fs::path a = writeWav(dir / "voz.wav", 4800);
    app.openPaths({(dir / "song.TAVRO").string()}, 0.0);
    EXPECT_EQ(lastToast(), "Formato no compatible: song.TAVRO (WAV, FLAC o MP3)");
    EXPECT_TRUE(app.projectOpen);  // the untitled project was made first
    app.openPaths({dir.string()}, 0.0);
    EXPECT_EQ(lastToast(), "Para importar una carpeta, abrela en el Navegador y arrastra los archivos");

    std::string error;
    const fs::path other = createProjectFolder(dir, "Otro", error);
    Project p;
    p.id = "otro";
    p.name = "Otro";
    ASSERT_TRUE(saveProjectFile(other, p, {}, error)) << error;

    app.dirty = true;
    app.openPaths({a.string(), other.string(), a.string()}, 0.0);
    EXPECT_EQ(lastToast(), "Guarda el proyecto actual antes de abrir otro");
    EXPECT_FALSE(app.jobs.busy());
    EXPECT_TRUE(app.project.tracks.empty());

    app.dirty = false;
    app.openPaths({a.string(), other.string(), a.string()}, 0.0);
    EXPECT_EQ(app.project.id, "otro");
    EXPECT_FALSE(app.jobs.busy());
    EXPECT_TRUE(app.project.tracks.empty());
}

// A project file whose name is not UTF-8 (Linux names are bytes) is refused with its own
// message, and no untitled project is made for it.
TEST_F(ImportFixture, ANameThatIsNotUtf8IsRefusedAndMakesNoProject) {
    std::string error;
    const fs::path folder = dir / "p";
    fs::create_directories(folder);
    const fs::path file = folder / "\xFF\xFE.tavro";
    Project p;
    p.id = "ff";
    ASSERT_TRUE(saveProjectFile(file, p, {}, error)) << error;
    app.openPaths({file.string()}, 0.0);
    EXPECT_EQ(lastToast(), "El nombre del archivo no es UTF-8 valido");
    EXPECT_FALSE(app.projectOpen);
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kWarning);
    app.openPaths({(folder / "\xFF\xFE.wav").string()}, 0.0);
    EXPECT_FALSE(app.projectOpen);
    EXPECT_FALSE(app.jobs.busy());
}

// A WAV cut short of its header imports what it holds, with an amber toast of both lengths.
TEST_F(ImportFixture, ACutFileSaysHowMuchOfItWasImported) {
    const fs::path whole = writeWav(dir / "voz.wav", 288000);  // 6 s at 48 kHz, mono 16-bit
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t kept = 44 + 86016 * 2;  // 1.792 s of samples
    std::ofstream(dir / "cortado.wav", std::ios::binary) << bytes.substr(0, kept);
    app.newUntitledProject();
    app.importFiles({(dir / "cortado.wav").string()}, "", 0);
    drain();
    EXPECT_EQ(lastToast(), "Archivo incompleto: se importaron 0:01.792 de 0:06.000 (cortado.wav)");
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kWarning);
    ASSERT_EQ(app.project.tracks.size(), 1u);
    EXPECT_EQ(app.project.tracks[0].clips.at(0).length, 86016);
    app.importFiles({whole.string()}, "", 0);
    drain();
    EXPECT_EQ(lastToast(), "Importado: voz.wav (0:06.000)");
}

TEST_F(ImportFixture, OneFileNearALaneHoverLandsThere) {
    const fs::path a = writeWav(dir / "voz.wav", 4800), b = writeWav(dir / "coro.wav", 4800);
    app.newUntitledProject();
    const std::string lane = app.createTrack(TrackRole::Other, "Carril");
    app.dropTargetTrack = lane;
    app.dropTargetPos = 12345;
    app.dropTargetTime = 10.0;
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        double now;
        size_t onLane;
    };
    const Case cases[] = {
        {"one file in time", {a.string()}, 10.4, 1},
        {"too late", {a.string()}, 10.6, 0},
        {"two files", {a.string(), b.string()}, 10.1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = app.project.findTrack(lane)->clips.size();
        const size_t tracks = app.project.tracks.size();
        app.openPaths(c.paths, c.now);
        drain();
        const Track* t = app.project.findTrack(lane);
        EXPECT_EQ(t->clips.size() - before, c.onLane);
        if (c.onLane) {
            EXPECT_EQ(t->clips.back().start, 12345);
        }
        EXPECT_EQ(app.project.tracks.size() - tracks, c.onLane ? 0u : c.paths.size());
    }
}

TEST_F(ImportFixture, CancelledAndStaleImportsAddNothing) {
    const fs::path a = writeWav(dir / "voz.wav", 48000 * 5);
    app.importFiles({a.string()}, "", 0);
    app.jobs.cancelAll();
    app.jobs.waitAll();
    EXPECT_EQ(lastToast(), "No se pudo importar voz.wav: Cancelado");
    EXPECT_TRUE(app.project.tracks.empty());
    EXPECT_TRUE(app.media.empty());
    EXPECT_TRUE(app.history.undoStack.empty());

    struct Case {
        const char* name;
        std::function<void()> replace;
    };
    const Case cases[] = {
        {"new", [&] { app.newUntitledProject(); }},
        {"close", [&] { app.closeProject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.newUntitledProject();
        app.importFiles({a.string()}, "", 0);
        c.replace();
        app.jobs.waitAll();
        EXPECT_TRUE(app.project.tracks.empty());
        EXPECT_TRUE(app.media.empty());
        EXPECT_FALSE(app.dirty);
    }
}

}  // namespace
}  // namespace tavro
