// The main menu's operations and the export commands on an App built without a window or a
// sound device: "Guardar como..." with a folder picker (a stand-in zenity on PATH plays the
// user), cancelled, and without any dialog program (the name prompt and its callback);
// "render.export" choosing the export window's format by its word and "render.run"
// starting the export of the dialog's choices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "support/fake_dialog.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::FreshConfig;

using test::EnvVar;
using test::FakeDialog;

struct MenuOps : ::testing::Test {
    FreshConfig config;
    test::NoDisplay noDisplay;
    fs::path dir = test::makeTempDir("menus");
    fs::path projects = dir / "Proyectos";
    App app{nullptr, "", ""};

    void SetUp() override {
        fs::create_directories(projects);
        app.settings.projectsDir = pathToUtf8(projects);
        app.registerCommands();
        app.projectOpen = true;
        app.project.name = "Tema";
        test::addVoiceTrack(app);
    }
    bool run(const std::string& line) { return app.runCommand(line, result); }
    bool toasted(const std::string& text) const {
        for (const Toast& t : app.toasts)
            if (t.text == text) return true;
        return false;
    }
    std::string result;
};

TEST_F(MenuOps, SaveAsIntoTheChosenFolderUnderTheTitle) {
    const fs::path elsewhere = dir / "Otra carpeta";
    fs::create_directories(elsewhere);
    FakeDialog dialog("echo '" + elsewhere.string() + "'");
    app.dirty = true;
    app.chooseSaveAs();
    const fs::path file = elsewhere / "Tema" / "Tema.tavro";
    EXPECT_EQ(app.projectPath, pathToUtf8(file));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_FALSE(app.dirty);
    EXPECT_FALSE(app.windows.pathPrompt.open);
    EXPECT_TRUE(app.history.undoStack.empty()) << "the title stays: no rename";
    // The picker was asked for a folder, titled, at the projects folder.
    const std::string args = dialog.args();
    EXPECT_NE(args.find("--directory"), std::string::npos) << args;
    EXPECT_NE(args.find("Carpeta donde crear el proyecto"), std::string::npos) << args;
    EXPECT_NE(args.find(projects.string()), std::string::npos) << args;
}

TEST_F(MenuOps, SaveAsCancelledInTheNativeDialogDoesNothing) {
    FakeDialog dialog("exit 1");
    app.dirty = true;
    app.chooseSaveAs();
    EXPECT_TRUE(app.projectPath.empty());
    EXPECT_TRUE(app.dirty);
    EXPECT_FALSE(app.windows.pathPrompt.open);
    EXPECT_TRUE(app.toasts.empty());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(projects, ec));
}

TEST_F(MenuOps, SaveAsWithoutADialogAsksForANameAndSavesUnderTheProjectsFolder) {
    EnvVar emptyPath("PATH", test::makeTempDir("nopath").c_str());
    app.chooseSaveAs();
    ASSERT_TRUE(app.windows.pathPrompt.open);
    EXPECT_EQ(app.windows.pathPrompt.title,
              "Guardar como: nombre del proyecto (se guarda en " + app.settings.projectsDir + ")");
    EXPECT_EQ(std::string(app.windows.pathPrompt.input), "Tema") << "the title proposed";
    ASSERT_TRUE(app.windows.pathPrompt.callback);

    // An empty name does nothing.
    app.windows.pathPrompt.callback("");
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_EQ(app.project.name, "Tema");
    EXPECT_TRUE(app.projectPath.empty());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(projects, ec));

    // A name renames the project in one undo step and saves it under the projects folder.
    app.windows.pathPrompt.callback("Mi cancion");
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Renombrar proyecto");
    EXPECT_EQ(app.project.name, "Mi cancion");
    const fs::path file = projects / "Mi cancion" / "Mi cancion.tavro";
    EXPECT_EQ(app.projectPath, pathToUtf8(file));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_FALSE(app.dirty);
    std::string text, error;
    ASSERT_TRUE(readFile(file, text, error)) << error;
    EXPECT_NE(text.find("\"Mi cancion\""), std::string::npos);
    // Undo gives the old title back.
    app.undo();
    EXPECT_EQ(app.project.name, "Tema");
}

TEST_F(MenuOps, SaveAsProposalIsCutOnACharacterBoundary) {
    EnvVar emptyPath("PATH", test::makeTempDir("nopath").c_str());
    // 1022 ASCII bytes and a two-byte character: the field holds 1023 bytes, the character goes.
    app.project.name = std::string(1022, 'a') + "\xC3\xB1";
    app.chooseSaveAs();
    EXPECT_EQ(std::string(app.windows.pathPrompt.input), std::string(1022, 'a'));
}

TEST_F(MenuOps, RenderExportChoosesTheFormatByItsWord) {
    struct Row {
        const char* word;
        int format;
    };
    const Row rows[] = {{"wav16", 0}, {"wav", 1}, {"wav32", 2}, {"flac16", 3},
                        {"flac", 4},  {"mp3", 5}, {"mp3v0", 6}, {"mp3192", 7}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        app.exportChoices.format = r.format == 3 ? 0 : 3;
        app.windows.exportDialog.open = false;
        EXPECT_TRUE(run(std::string("render.export ") + r.word));
        EXPECT_EQ(result, "Dialogo de exportacion abierto");
        EXPECT_EQ(app.exportChoices.format, r.format);
        EXPECT_TRUE(app.windows.exportDialog.open);
    }
    // No word keeps the format; a project is not needed to open the window.
    app.projectOpen = false;
    app.exportChoices.format = 6;
    app.windows.exportDialog.open = false;
    EXPECT_TRUE(run("render.export"));
    EXPECT_EQ(app.exportChoices.format, 6);
    EXPECT_TRUE(app.windows.exportDialog.open);
    // Unknown words (capitals included) change nothing.
    for (const char* word : {"WAV", "ogg", "mp3 ", "wav24"}) {
        SCOPED_TRACE(word);
        app.windows.exportDialog.open = false;
        EXPECT_FALSE(run(std::string("render.export ") + word));
        EXPECT_EQ(result, std::string("Formato desconocido: ") + word);
        EXPECT_EQ(app.exportChoices.format, 6);
        EXPECT_FALSE(app.windows.exportDialog.open);
    }
}

TEST_F(MenuOps, RenderRunStartsTheDialogsExport) {
    // Without a project.
    app.projectOpen = false;
    EXPECT_FALSE(run("render.run"));
    EXPECT_EQ(result, "No hay ningun proyecto abierto");
    EXPECT_FALSE(app.windows.exportDialog.open);
    app.projectOpen = true;

    // Nothing to export: the launch's own toast says why.
    app.exportChoices.range = 2;  // the active clip, and none is active: the whole project
    Track& voz = app.project.tracks.front();
    voz.clips.clear();
    EXPECT_FALSE(run("render.run"));
    EXPECT_EQ(result, "No se pudo empezar la exportacion (mira el aviso)");
    EXPECT_TRUE(app.windows.exportDialog.open);
    EXPECT_FALSE(app.exporting);
    EXPECT_FALSE(app.toasts.empty());

    // A song: the export runs; asked again while it runs, the running export stays.
    test::addVoiceTrack(app);
    app.exportChoices = ExportChoices{};
    app.exportChoices.format = 3;
    std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "Mezcla");
    app.windows.exportDialog.open = false;
    EXPECT_TRUE(run("render.run"));
    EXPECT_EQ(result, "Exportando y verificando el archivo...");
    EXPECT_TRUE(app.windows.exportDialog.open);
    EXPECT_TRUE(app.exporting);
    EXPECT_TRUE(run("render.run"));
    EXPECT_EQ(result, "Exportando y verificando el archivo...");
    app.jobs.waitAll();
    EXPECT_FALSE(app.exporting);
    ASSERT_EQ(app.exportResults.size(), 1u) << "one run";
    EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
    EXPECT_TRUE(fs::is_regular_file(projects / "Exports" / "Mezcla.flac"));
    EXPECT_TRUE(toasted("Exportacion terminada y verificada"));
}

}  // namespace
}  // namespace tavro
