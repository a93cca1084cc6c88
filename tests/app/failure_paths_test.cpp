// Failure paths a producer meets with the project's own files, on an App built without a
// window: the project folder deleted (or an imported file moved away) while the project is
// open, then an edit and Ctrl+S, keeps the audio that is still in memory; a full disk (a
// small tmpfs) and a read-only folder (a read-only bind mount, which root cannot write
// either) refuse the save and the export with their messages and leave the previous files;
// an audio file the user may not read is said to be unreadable, not damaged (imported by an
// unprivileged child, since tests run as root).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_test_util.h"
#include "audio/audio_decoder.h"
#include "foundation/files.h"
#include "foundation/paths.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

// A mono 16-bit WAV of `frames` frames at the level 0.25.
void writeQuarterWav(const fs::path& path, int rate, int frames) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + uint32_t(frames) * 2);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(uint32_t(frames) * 2);
    for (int i = 0; i < frames; ++i) u16(uint16_t(8192));
}

std::string slurp(const fs::path& p) {
    std::string text, error;
    readFile(p, text, error);
    return text;
}

struct FailurePaths : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};
    fs::path root = test::makeTempDir("failures");

    void SetUp() override { app.settings.projectsDir = pathToUtf8(root); }
    void settle() {
        app.jobs.waitAll();
        app.jobs.poll();
    }
    bool toasted(const std::string& text) const {
        for (const Toast& t : app.toasts)
            if (t.text == text) return true;
        return false;
    }
    // "Demo" in `parent` with one clip of voz.wav (1 s at 0.25), imported and saved once.
    fs::path savedDemo(const fs::path& parent, const fs::path& wav) {
        app.createProject("Demo", pathToUtf8(parent), 48000, 120.0, 4, 4);
        writeQuarterWav(wav, 48000, 48000);
        app.importFiles({pathToUtf8(wav)}, "", 0);
        settle();
        EXPECT_TRUE(app.saveProject());
        return fs::path(app.projectPath);
    }
};

TEST_F(FailurePaths, AudioWhoseFileVanishedWhileOpenIsWrittenFromMemoryAtTheNextSave) {
    struct Case {
        const char* name;
        bool copyMedia;
        bool deleteFolder;  // else only the imported file outside the project goes
    };
    const Case cases[] = {
        {"project folder deleted, media copied in", true, true},
        {"project folder deleted, media left outside", false, true},
        {"outside file moved away, media left outside", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.closeProject();
        const fs::path parent = test::makeTempDir("vanished");
        app.settings.copyMediaIntoProject = c.copyMedia;
        const fs::path wav = parent / "voz.wav";
        const fs::path file = savedDemo(parent, wav);
        ASSERT_FALSE(file.empty());
        if (c.deleteFolder) fs::remove_all(file.parent_path());
        fs::remove(wav);

        // An edit, then Ctrl+S: the project file is written again and the audio with it.
        app.checkpoint("Tempo");
        app.project.bpm = 90.0;
        app.markModified();
        app.toasts.clear();
        ASSERT_TRUE(app.saveProject());
        EXPECT_FALSE(app.dirty);
        EXPECT_TRUE(
            toasted("1 archivo(s) de audio que ya no estaban en el disco escritos en Audio/Originals"));
        EXPECT_TRUE(toasted("Guardado"));
        const fs::path written = file.parent_path() / "Audio" / "Originals" / "voz.wav";
        ASSERT_TRUE(fs::exists(written));
        if (test::haveTool("soxi")) {
            std::string out;
            ASSERT_EQ(test::runCommand({"soxi", "-s", written.string()}, &out), 0);
            EXPECT_EQ(std::stoll(out), 48000);
            ASSERT_EQ(test::runCommand({"soxi", "-e", written.string()}, &out), 0);
            EXPECT_NE(out.find("Floating Point"), std::string::npos) << out;
        }

        // Opened again, nothing is missing and the clip plays the same audio.
        app.closeProject();
        app.toasts.clear();
        ASSERT_TRUE(app.openProject(pathToUtf8(file)));
        EXPECT_TRUE(toasted("Proyecto abierto: Demo"));
        settle();
        ASSERT_EQ(app.media.size(), 1u);
        const MediaItem& item = *app.media.begin()->second;
        EXPECT_FALSE(item.missing) << item.error;
        ASSERT_TRUE(item.buffer);
        EXPECT_EQ(item.buffer->frames, 48000);
        EXPECT_NEAR(item.buffer->channels[0][1000], 0.25f, 1e-6f);
        EXPECT_EQ(app.project.bpm, 90.0);
    }
}

TEST_F(FailurePaths, AFullDiskRefusesTheSaveAndTheExportAndLeavesThePreviousFiles) {
    const fs::path small = root / "pequeno";
    fs::create_directories(small);
    if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", small.string()}) != 0)
        GTEST_SKIP() << "a small filesystem cannot be mounted here";
    app.settings.copyMediaIntoProject = false;
    app.createProject("Demo", pathToUtf8(small), 48000, 120.0, 4, 4);
    const fs::path file = app.projectPath;
    const std::string before = slurp(file);
    // Three seconds of stereo float are more than the disk holds.
    auto item = test::addMedia(app.media, "m1", {test::sine(144000, 440.0), test::sine(144000, 330.0)});
    item->path = pathToUtf8(root / "fuera.wav");
    Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.project.addMediaClip(t->id, *item, 0);
    app.exportChoices.format = 2;  // WAV 32-bit float
    std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "Tema");
    app.startExport();
    settle();
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_FALSE(app.exportResults[0].ok);
    EXPECT_EQ(app.exportResults[0].error, "Error al escribir el audio (disco lleno o sin permisos)");
    EXPECT_TRUE(toasted("La exportacion tuvo problemas: revisa el informe"));
    EXPECT_TRUE(fs::is_empty(file.parent_path() / "Exports")) << "no part file is left";

    // The disk filled up to the last block: the save fails and the old file stays whole.
    {
        std::ofstream filler(small / "relleno", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {}
    }
    for (int i = 0; i < 40; ++i) app.project.addTrack("Pista numero " + std::to_string(i), TrackRole::Other);
    app.markModified();
    EXPECT_FALSE(app.saveProject());
    EXPECT_TRUE(app.dirty);
    EXPECT_TRUE(
        toasted("ERROR al guardar: Error de escritura (disco lleno o sin permisos). La version anterior "
                "sigue intacta."));
    EXPECT_EQ(slurp(file), before);
    test::runCommand({"umount", small.string()});
}

TEST_F(FailurePaths, AReadOnlyProjectFolderRefusesTheSaveAndTheExport) {
    app.settings.copyMediaIntoProject = true;
    const fs::path file = savedDemo(root, root / "voz.wav");
    const fs::path folder = file.parent_path();
    if (test::runCommand({"mount", "--bind", folder.string(), folder.string()}) != 0)
        GTEST_SKIP() << "a bind mount cannot be made here";
    if (test::runCommand({"mount", "-o", "remount,bind,ro", folder.string()}) != 0) {
        test::runCommand({"umount", folder.string()});
        GTEST_SKIP() << "a bind mount cannot be made read-only here";
    }
    const std::string before = slurp(file);
    app.project.bpm = 150.0;
    app.markModified();
    app.toasts.clear();
    EXPECT_FALSE(app.saveProject());
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.toasts.back().text, "ERROR al guardar: No se puede escribir en " + pathToUtf8(file) +
                                          ".tmp. La version anterior sigue intacta.");
    std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "Tema");
    app.startExport();
    settle();
    ASSERT_EQ(app.exportResults.size(), 1u);
    EXPECT_FALSE(app.exportResults[0].ok);
    EXPECT_FALSE(app.exportResults[0].error.empty());
    EXPECT_TRUE(toasted("La exportacion tuvo problemas: revisa el informe"));
    test::runCommand({"umount", folder.string()});
    EXPECT_EQ(slurp(file), before);
}

TEST_F(FailurePaths, AnUnreadableAudioFileIsReportedAsUnreadableNotDamaged) {
    app.newUntitledProject();
    // A folder everybody may enter, holding a file only its owner may read.
    std::string tmpl = (fs::temp_directory_path() / "tavro-unreadable-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path folder = tmpl;
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path wav = folder / "privada.wav";
    writeQuarterWav(wav, 48000, 4800);
    fs::permissions(wav, fs::perms::owner_read | fs::perms::owner_write);

    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The parent has threads (the silent device), so the child starts none: it runs the
        // decoder the import's job runs, on its own thread, and reports what it said.
        close(pipeFd[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        std::string error;
        const bool decoded = decodeAudioFile(wav, 48000, error, nullptr, nullptr) != nullptr;
        const std::string report = std::string(decoded ? "1" : "0") + error;
        (void)!write(pipeFd[1], report.data(), report.size());
        _exit(0);
    }
    close(pipeFd[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) report.append(buf, size_t(n));
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become an unprivileged user";
    EXPECT_EQ(report, "0No se puede leer el archivo (sin permiso)");

    // Readable again, the same file imports.
    app.importFiles({pathToUtf8(wav)}, "", 0);
    settle();
    EXPECT_TRUE(toasted("Importado: privada.wav (0:00.100)"));
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tavro
