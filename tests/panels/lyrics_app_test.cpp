// The App's lyrics operations on real files: import (content decides the form, size and kind
// limits, the toasts and the one undo step), dropped lyrics files, and the export through a
// stand-in zenity or, without one, into the project's or the projects folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/app.h"
#include "support/fake_dialog.h"
#include "support/test_support.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FakeDialog;

struct FreshConfigDir {
    fs::path root = test::makeTempDir("lyrics-config");
    // Initialised after root because members follow declaration order; swapping the two would read
    // root's path before it exists.
    test::EnvVar var{"XDG_CONFIG_HOME", root.c_str()};
};

// The member order matters: the fresh configuration folder and the missing display are in place
// before App is constructed, and App is destroyed before either of them.
struct LyricsApp : ::testing::Test {
    FreshConfigDir config;
    test::NoDisplay noDisplay;
    App app{nullptr, "", ""};
    fs::path dir = test::makeTempDir("lyrics");

    void SetUp() override {
        app.projectOpen = true;
        app.project.name = "Demo";
        // This folder is named but not created here, so an export that lands in it has to create
        // it first.
        app.settings.projectsDir = (dir / "Proyectos").string();
    }
    // With no toast yet the result is an empty string, so a missing toast shows up as a failed
    // comparison instead of a call to back() on an empty container.
    std::string lastToast() const { return app.toasts.empty() ? std::string() : app.toasts.back().text; }
    uint32_t lastColour() const { return app.toasts.empty() ? 0u : app.toasts.back().colour; }
    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir / name;
        // Binary mode keeps CR, NUL and byte-order marks as given. The temporary stream is closed
        // at the end of this statement, so the file is complete before its path is returned. A
        // name used twice is overwritten.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

TEST_F(LyricsApp, ImportToastsCountLinesAndTimedLines) {
    std::string lrc;
    // The index is the single seconds digit, so the lines run from "[00:00.00]verso 0" to
    // "[00:09.00]verso 9"; an eleventh would need another way to pad the tag.
    for (int i = 0; i < 10; ++i) lrc += "[00:0" + std::to_string(i) + ".00]verso " + std::to_string(i) + "\n";
    struct Case {
        std::string name, content, toast;
    };
    // The extensions disagree with the content on purpose in two rows. In "tres.txt" the blank
    // line between "dos" and "tres" counts, which makes 4 lines, while the final newline adds
    // none.
    const Case cases[] = {
        {"diez.lrc", lrc, "Letra importada: 10 lineas, 10 con tiempo"},
        {"tres.txt", "uno\ndos\n\ntres\n", "Letra importada: 4 lineas (sin tiempos: sincronizala)"},
        {"una.lrc", "[00:01.00]sola\n", "Letra importada: 1 lineas, 1 con tiempo"},
        {"tiempos.txt", "[00:02.00]b\n[00:01.00]a\n", "Letra importada: 2 lineas, 2 con tiempo"},
        {"sin.lrc", "sin\ntiempos\n", "Letra importada: 2 lineas (sin tiempos: sincronizala)"},
    };
    size_t steps = 0;
    for (const Case& c : cases) {
        // Both fields start from values the import has to change: the window must end up shown and
        // the sync index must return from 3 to 0.
        app.windows.lyrics.show = false;
        app.windows.lyrics.syncIndex = 3;
        app.lyricsImportFile(write(c.name, c.content));
        EXPECT_EQ(lastToast(), c.toast) << c.name;
        EXPECT_EQ(lastColour(), 0x34D7EFu);
        // The stack is not cleared between cases, so each import must add exactly one step to
        // those before it.
        EXPECT_EQ(app.history.undoStack.size(), ++steps) << c.name;
        EXPECT_EQ(app.history.undoLabel(), "Importar letra");
        EXPECT_TRUE(app.windows.lyrics.show);
        EXPECT_EQ(app.windows.lyrics.syncIndex, 0);
        EXPECT_TRUE(app.dirty);
    }
    // Content decides: the .txt with tags was read as LRC and sorted. Importing it twice is
    // two steps; undoing the second leaves the first import in place.
    const std::string again = write("tiempos.txt", "[00:02.00]b\n[00:01.00]a\n");
    app.lyricsImportFile(again);
    app.lyricsImportFile(again);
    EXPECT_EQ(app.history.undoStack.size(), steps + 2);
    ASSERT_EQ(app.project.lyrics.size(), 2u);
    EXPECT_EQ(app.project.lyrics[0].text, "a");
    // Positions are in samples: "[00:01.00]" is 1 s, or 48000 at 48 kHz. It was second in the file
    // and comes first after sorting by time.
    EXPECT_EQ(app.project.lyrics[0].position, 48000);
    app.undo();
    EXPECT_EQ(app.project.lyrics.size(), 2u);
    EXPECT_EQ(app.project.lyrics[0].text, "a");
}

TEST_F(LyricsApp, RefusalsChangeNothing) {
    // A position of -1 marks a line without a time. This line must outlive every refusal below.
    app.project.lyrics = {{-1, "antes"}};
    const auto before = app.project.lyrics;
    struct Case {
        std::string path, toast;
        uint32_t colour;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so an import that simply opened the path would hang.
    const std::string fifo = (dir / "tuberia.lrc").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = (dir / "enorme.lrc").string();
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // The cast widens 8 before the shift, since 8 << 30 does not fit a 32-bit int. The file
        // reports its full size, so the limit can be judged without reading any data.
        ASSERT_EQ(ftruncate(fd, off_t(8) << 30), 0);  // 8 GB, no block written
        ::close(fd);
    }
    // The files are written while this table is built, before the first import. Missing text gets
    // one colour and the other refusals another. 2097153 is 2 * 1024 * 1024 + 1, one byte over the
    // limit.
    const Case cases[] = {
        {write("vacio.lrc", ""), "El archivo no tiene texto", 0xF5BB4B},
        {write("blancos.txt", "\n  \n\r\n"), "El archivo no tiene texto", 0xF5BB4B},
        {write("grande.txt", std::string(2097153, 'a')), "El archivo de letra es demasiado grande", 0xFF455D},
        {sparse, "El archivo de letra es demasiado grande", 0xFF455D},
        {fifo, "No se pudo abrir " + fifo, 0xFF455D},
        {(dir / "no-existe.lrc").string(), "No se pudo abrir " + (dir / "no-existe.lrc").string(), 0xFF455D},
        {dir.string(), "No se pudo abrir " + dir.string(), 0xFF455D},
    };
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        app.lyricsImportFile(c.path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 5.0) << c.path << ": a refusal must not wait or read the whole file";
        EXPECT_EQ(lastToast(), c.toast) << c.path;
        EXPECT_EQ(lastColour(), c.colour) << c.path;
        // Nothing is reset between cases, so a step or a change left by one refusal would also
        // fail the cases after it.
        EXPECT_TRUE(app.history.undoStack.empty()) << c.path;
        EXPECT_EQ(app.project.lyrics, before) << c.path;
        EXPECT_FALSE(app.dirty) << c.path;
    }
    // Exactly 2 MiB is accepted.
    app.lyricsImportFile(write("justo.txt", std::string(2097152, 'a')));
    // The file holds 2097152 letters and no newline, which makes a single untimed line.
    EXPECT_EQ(lastToast(), "Letra importada: 1 lineas (sin tiempos: sincronizala)");
}

TEST_F(LyricsApp, BytesThatAreNoTextAreRefusedAndTheLyricsStay) {
    app.project.lyrics = {{48000, "antes"}, {-1, "sigue"}};
    const auto before = app.project.lyrics;
    std::mt19937 gen(55);
    // 1 MiB stays under the 2 MiB limit, so the refusal has to come from the content and not from
    // the size. The fixed seed gives the same bytes on every run.
    std::string random(1 << 20, '\0');
    for (char& c : random) c = char(gen() & 0xFF);
    // The same noise with its zero bytes replaced, so that a check for NUL alone would not be
    // enough to refuse it.
    std::string noNul = random;
    for (char& c : noNul)
        if (c == '\0') c = char(0xFE);
    // The explicit lengths carry the strings past their embedded NULs; built from the bare
    // literal, the third would end after "do" and the fourth after "h".
    const std::string cases[] = {
        write("ruido.lrc", random),
        write("ruido-sin-nul.txt", noNul),
        write("nul.lrc", std::string("[00:01.00]uno\n[00:02.00]do\0s\n", 28)),
        write("utf16-sin-marca.txt", std::string("h\0o\0l\0a\0\n\0", 10)),
    };
    for (const std::string& path : cases) {
        app.lyricsImportFile(path);
        EXPECT_EQ(lastToast(), "El archivo no es un archivo de texto") << path;
        EXPECT_EQ(lastColour(), 0xFF455Du) << path;
        EXPECT_EQ(app.project.lyrics, before) << path;
        EXPECT_TRUE(app.history.undoStack.empty()) << path;
        EXPECT_FALSE(app.dirty) << path;
        EXPECT_FALSE(app.windows.lyrics.show) << path;
    }
}

TEST_F(LyricsApp, Utf16WithItsByteOrderMarkImportsAsUtf8) {
    if (!test::haveTool("iconv")) GTEST_SKIP() << "iconv is not installed";
    // The UTF-8 text, then iconv's UTF-16 of it (as a Windows editor saves "Unicode"), led by
    // the byte-order mark of each order.
    const std::string utf8 = "[ti:Cancion]\r\n[00:01.00]Coraz\xC3\xB3n \xE2\x82\xAC\r\n[00:02.50]\xC2\xA1ol\xC3\xA9! \xF0\x9F\x8E\xB5\r\n";
    const std::string source = write("fuente.txt", utf8);
    struct Case {
        const char* encoding;
        std::string mark;
    };
    const Case cases[] = {{"UTF-16LE", "\xFF\xFE"}, {"UTF-16BE", "\xFE\xFF"}};
    for (const Case& c : cases) {
        const fs::path encoded = dir / (std::string(c.encoding) + ".raw");
        // With the byte order named in the encoding, iconv writes no byte-order mark, so the mark
        // is put in front below.
        ASSERT_EQ(test::runCommand({"iconv", "-f", "UTF-8", "-t", c.encoding, "-o", encoded.string(), source}), 0);
        const std::string path = write(std::string(c.encoding) + ".lrc", c.mark + test::slurp(encoded));
        // Cleared so that the second encoding cannot pass on the lines the first one left behind.
        app.project.lyrics.clear();
        app.lyricsImportFile(path);
        EXPECT_EQ(lastToast(), "Letra importada: 2 lineas, 2 con tiempo") << c.encoding;
        // 2.50 s is 120000 samples. The title tag gives no line, and the CR before each newline is
        // not part of the text.
        EXPECT_EQ(app.project.lyrics,
                  (std::vector<LyricLine>{{48000, "Coraz\xC3\xB3n \xE2\x82\xAC"},
                                          {120000, "\xC2\xA1ol\xC3\xA9! \xF0\x9F\x8E\xB5"}}))
            << c.encoding;
    }
}

TEST_F(LyricsApp, TheTitleTagNeverRenamesTheProject) {
    app.lyricsImportFile(write("t.lrc", "[ti:Otra cancion]\n[00:01.00]a\n"));
    EXPECT_EQ(app.project.name, "Demo");
    EXPECT_EQ(app.project.lyrics.size(), 1u);
}

TEST_F(LyricsApp, DroppedLyricsFilesImportOnlyIntoAnOpenProject) {
    // The upper-case extension must be recognised as lyrics too.
    const std::string lrc = write("soltado.LRC", "[00:03.00]hola\n");
    app.openPaths({lrc}, 0.0);
    EXPECT_EQ(lastToast(), "Letra importada: 1 lineas, 1 con tiempo");
    app.projectOpen = false;
    app.openPaths({lrc}, 0.0);
    EXPECT_EQ(lastToast(), "Abre un proyecto antes de importar una letra");
    // Still the one step of the first drop: the drop without an open project added nothing.
    EXPECT_EQ(app.history.undoStack.size(), 1u);
}

TEST_F(LyricsApp, ExportWritesLrcAndTextThroughTheDialog) {
    app.project.lyrics = {{48000, "a"}, {-1, "b"}};
    const fs::path lrc = dir / "salida.lrc";
    {
        // The fake dialog prints the path as the user's choice. It lives only for this block, so
        // each export gets its own answer and its own recorded arguments.
        FakeDialog pick("echo '" + lrc.string() + "'");
        app.lyricsExport(true);
        EXPECT_NE(pick.args().find("--filename=Demo.lrc"), std::string::npos) << pick.args();
    }
    // The title line comes from the project's name, and the untimed line is written without a tag.
    EXPECT_EQ(test::slurp(lrc), "[ti:Demo]\n[00:01.00]a\nb\n");
    EXPECT_EQ(lastToast(), "Letra exportada: " + lrc.string());
    EXPECT_EQ(lastColour(), 0x3DDA92u);
    const fs::path txt = dir / "salida.txt";
    {
        FakeDialog pick("echo '" + txt.string() + "'");
        app.lyricsExport(false);
    }
    // The plain form carries neither title nor time tags.
    EXPECT_EQ(test::slurp(txt), "a\nb\n");
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_FALSE(app.dirty);

    // Without a project name the suggested file name falls back to "letra".
    app.project.name.clear();
    {
        FakeDialog cancel("exit 1");
        const size_t toasts = app.toasts.size();
        app.lyricsExport(true);
        EXPECT_NE(cancel.args().find("--filename=letra.lrc"), std::string::npos) << cancel.args();
        EXPECT_EQ(app.toasts.size(), toasts) << "a cancelled dialog shows nothing";
    }
    EXPECT_FALSE(fs::exists(dir / "letra.lrc"));
}

TEST_F(LyricsApp, WithoutADialogTheFileGoesToTheProjectsFolderWithoutReplacingOne) {
    app.project.lyrics = {{-1, "a"}};
    app.lyricsExport(true);
    const fs::path first = fs::path(app.settings.projectsDir) / "Demo.lrc";
    EXPECT_EQ(test::slurp(first), "[ti:Demo]\na\n");
    // The text changes so that an overwrite of the first file would be visible; the second export
    // must take the name with " (2)" instead.
    app.project.lyrics = {{-1, "b"}};
    app.lyricsExport(true);
    EXPECT_EQ(test::slurp(first), "[ti:Demo]\na\n") << "an existing file is never replaced unasked";
    EXPECT_EQ(test::slurp(fs::path(app.settings.projectsDir) / "Demo (2).lrc"), "[ti:Demo]\nb\n");

    // A saved project's own folder comes first.
    const fs::path projectFolder = dir / "Demo";
    fs::create_directories(projectFolder);
    app.projectPath = (projectFolder / "Demo.tavro").string();
    app.lyricsExport(false);
    EXPECT_EQ(test::slurp(projectFolder / "Demo.txt"), "b\n");
}

TEST_F(LyricsApp, AFailedExportKeepsTheOldFileWhole) {
    // As an unprivileged user the folder cannot be written; the tests run as root.
    const fs::path folder = test::makeTempDir("lyrics-ro");
    // Mode 0755: other users can enter and read the folder, but only its owner can create or
    // replace files in it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::group_read |
                                fs::perms::others_exec | fs::perms::others_read);
    // Each parent up to the root gets the search bit for others, or the unprivileged user could
    // not reach the folder and the export would fail for the wrong reason. Errors go to ec and are
    // ignored.
    for (fs::path p = folder.parent_path(); p != p.root_path(); p = p.parent_path()) {
        std::error_code ec;
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add, ec);
    }
    const fs::path target = folder / "vieja.lrc";
    std::ofstream(target, std::ios::binary) << "[00:01.00]la letra de antes\n";
    app.project.lyrics = {{-1, "nueva"}};
    FakeDialog pick("echo '" + target.string() + "'");
    // The fake dialog is also run by the unprivileged user, who needs access to its folder.
    fs::permissions(pick.dir, fs::perms::all);
    // The toast text travels back as the callback's result and is not read from app afterwards.
    const std::string report = test::runAsUnprivileged([&] {
        app.lyricsExport(true);
        return app.toasts.empty() ? std::string() : app.toasts.back().text;
    });
    EXPECT_EQ(report, "No se pudo escribir la letra");
    EXPECT_EQ(test::slurp(target), "[00:01.00]la letra de antes\n");
    // The failed write must not leave its temporary file beside the target either.
    EXPECT_FALSE(fs::exists(folder / "vieja.lrc.tmp"));
}

}  // namespace
}  // namespace tavro
