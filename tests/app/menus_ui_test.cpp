// The top bar's main menu, snap combo and export button in a real window under Xvfb, driven
// through the App's frame by the synthetic mouse and keys: the keyboard focus is put on an
// item to learn where it was drawn, then the mouse clicks it there. Save as through the name
// prompt, close with and without unsaved changes, save, open without a dialog program, clip
// editing, instrument tracks, MIDI export and import, the export window, the narrow menu's
// loop, "Guardar y salir" with a failing save and "Recuperar", "Pausa" in place, and the home
// screen's "Importar audio" card chosen and cancelled. Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui_internal.h"
#include "midi/midi_file.h"
#include "model/project_file.h"
#include "support/app_window_test.h"
#include "support/fake_dialog.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class MenusUi : public test::AppWindowTest {
protected:
    fs::path projects;
    std::unique_ptr<test::EnvVar> path;

    void SetUp() override {
        if (!setUpApp(1700, 940)) return;
        shotPrefix = "menus_";
        shotSuffix = ".png";
        projects = config->root() / "Proyectos";
        fs::create_directories(projects);
        app->settings.projectsDir = pathToUtf8(projects);
        app->registerCommands();
        // No dialog program: every file and folder choice takes the program's own fallback.
        path = std::make_unique<test::EnvVar>("PATH", test::makeTempDir("nopath").c_str());
    }
    void TearDown() override {
        path.reset();
        closePopups();
        stopApp();
        setWindowSize(1600, 940);
    }
    // An open project "Demo" with the track "Voz" and its one-second clip.
    void openDemo() {
        app->projectOpen = true;
        app->project.name = "Demo";
        app->project.sampleRate = 48000;
        test::addVoiceTrack(*app);
        app->syncEngine();
        frames(3);
    }
    bool toasted(const std::string& prefix) const {
        for (const Toast& t : app->toasts)
            if (t.text.rfind(prefix, 0) == 0) return true;
        return false;
    }

    ImGuiWindow* topPopup() {
        ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    static ImGuiID buttonIn(ImGuiWindow* w, const char* id) {
        return ImHashStr("##ib", 0, ImHashStr(id, 0, w->ID));
    }

    // Where item `id` lies on the middle row of window `w`, found by moving the mouse over
    // the row from right to left until the item is hovered (for a window that does not keep
    // the keyboard focus, such as the top bar over the home screen).
    bool hoverFind(ImGuiWindow* w, ImGuiID id, ImVec2& at) {
        if (!w) return false;
        const float y = w->Pos.y + w->Size.y * 0.5f;
        for (float x = w->Pos.x + w->Size.x - 4.0f; x > w->Pos.x; x -= 6.0f) {
            mouseMove(ImVec2(x, y));
            frames(1);
            if (GImGui->HoveredId == id) {
                at = ImVec2(x, y);
                return true;
            }
        }
        return false;
    }
    // Clicks the item; false when it could not be found.
    bool clickItem(ImGuiWindow* w, ImGuiID id) {
        ImRect r;
        ImVec2 at;
        if (!locate(w, id, r)) {
            if (w != topBar() || !hoverFind(w, id, at)) return false;
            r = ImRect(at, at);
        }
        clickAt(r.GetCenter());
        return true;
    }
    // Opens the main menu with its button; the popup's window.
    ImGuiWindow* openMenu() {
        if (!clickItem(topBar(), buttonIn(topBar(), "menu"))) return nullptr;
        ImGuiWindow* menu = topPopup();
        if (menu && std::string(menu->Name).find("##Popup_") == 0) return menu;
        ADD_FAILURE() << "top popup: " << (menu ? menu->Name : "none");
        return nullptr;
    }
    // Main menu > label (> sub, through the submenu the label opens).
    void chooseInMenu(const char* label, const char* sub = nullptr) {
        ImGuiWindow* menu = openMenu();
        ASSERT_NE(menu, nullptr) << "main menu";
        ASSERT_TRUE(clickItem(menu, idIn(menu, label))) << label;
        if (!sub) return;
        ImGuiWindow* submenu = topPopup();
        ASSERT_NE(submenu, nullptr);
        ASSERT_NE(submenu, menu) << label << " opened no submenu";
        ASSERT_TRUE(clickItem(submenu, idIn(submenu, sub))) << sub;
    }
};

TEST_F(MenusUi, SaveAsThroughTheNamePromptThenCloseSaveAndClose) {
    openDemo();
    chooseInMenu("Guardar como...");
    frames(2);
    ASSERT_TRUE(popupOpen("Ruta")) << "no native picker: the name prompt";
    EXPECT_EQ(std::string(app->windows.pathPrompt.input), "Demo");
    shot("save_as_prompt");
    // Empty name: nothing.
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    press(ImGuiKey_Delete);
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_FALSE(popupOpen("Ruta"));
    EXPECT_TRUE(app->projectPath.empty());
    EXPECT_TRUE(app->history.undoStack.empty());
    // A name: one undo step, saved under the projects folder.
    chooseInMenu("Guardar como...");
    frames(2);
    ASSERT_TRUE(popupOpen("Ruta"));
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    type("Tema nuevo");
    press(ImGuiKey_Enter);
    frames(2);
    const fs::path file = projects / "Tema nuevo" / "Tema nuevo.tavro";
    EXPECT_EQ(app->projectPath, pathToUtf8(file));
    EXPECT_TRUE(fs::is_regular_file(file));
    ASSERT_EQ(app->history.undoStack.size(), 1u);
    EXPECT_EQ(app->history.undoLabel(), "Renombrar proyecto");
    EXPECT_EQ(app->project.name, "Tema nuevo");
    EXPECT_FALSE(app->dirty);

    // An unsaved change: "Cerrar proyecto" only warns.
    chooseInMenu("Edicion de clips", "Crossfades automaticos al solapar");
    EXPECT_FALSE(app->project.autoCrossfades);
    EXPECT_EQ(app->history.undoLabel(), "Desactivar crossfades");
    ASSERT_TRUE(app->dirty);
    app->toasts.clear();
    chooseInMenu("Cerrar proyecto");
    EXPECT_TRUE(app->projectOpen);
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "Guarda o deshaz los cambios antes de cerrar (o usa Guardar)");
    EXPECT_EQ(app->toasts.back().colour, toast_colour::kWarning);
    shot("close_with_changes");
    // "Guardar", then "Cerrar proyecto" closes the saved project.
    chooseInMenu("Guardar");
    EXPECT_FALSE(app->dirty);
    std::string text, error;
    ASSERT_TRUE(readFile(file, text, error)) << error;
    EXPECT_NE(text.find("\"autoCrossfades\": false"), std::string::npos);
    chooseInMenu("Cerrar proyecto");
    EXPECT_FALSE(app->projectOpen);
    EXPECT_TRUE(app->projectPath.empty());
    frames(2);
    EXPECT_NE(ImGui::FindWindowByName("##home"), nullptr);
    // "Abrir proyecto..." without a dialog program: My projects, listing the saved one.
    chooseInMenu("Abrir proyecto...");
    frames(2);
    EXPECT_TRUE(popupOpen("Mis proyectos"));
    shot("my_projects_from_menu");
}

TEST_F(MenusUi, OpenTheProjectFolderWithoutAFileManagerSaysSoWithThePath) {
    openDemo();
    const fs::path dir = projects / "Demo";
    fs::create_directories(dir);
    app->projectPath = pathToUtf8(dir / "Demo.tavro");
    frames(2);
    // No xdg-open on the PATH: the item does not just do nothing.
    chooseInMenu("Abrir carpeta del proyecto");
    frames(2);
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "No se pudo abrir la carpeta (falta xdg-open): " + pathToUtf8(dir));
    EXPECT_EQ(app->toasts.back().colour, 0xF5BB4Bu);
    shot("open_folder_no_opener");
}

TEST_F(MenusUi, ClipEditingFromTheMenu) {
    openDemo();
    const std::string clip = app->project.tracks[0].clips[0].id;
    app->selectClip(clip, false);
    chooseInMenu("Edicion de clips", "Duplicar");
    ASSERT_EQ(app->project.tracks[0].clips.size(), 2u);
    EXPECT_EQ(app->history.undoStack.size(), 1u);
    chooseInMenu("Edicion de clips", "Seleccionar todos los clips");
    EXPECT_EQ(app->currentClipSelection().size(), 2u);
    chooseInMenu("Edicion de clips", "Quitar seleccion");
    EXPECT_TRUE(app->currentClipSelection().empty());
    // With nothing selected the selection's entries are disabled: a click does nothing.
    ImGuiWindow* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(clickItem(menu, idIn(menu, "Edicion de clips")));
    shot("clip_editing");
    ImGuiWindow* sub = topPopup();
    ASSERT_NE(sub, menu);
    ImRect r;
    if (locate(sub, idIn(sub, "Eliminar"), r)) click(r.GetCenter(), [&] { body(); });
    frames(2);
    EXPECT_EQ(app->project.tracks[0].clips.size(), 2u);
    run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    // Select one and delete it.
    app->selectClip(clip, false);
    chooseInMenu("Edicion de clips", "Eliminar");
    EXPECT_EQ(app->project.tracks[0].clips.size(), 1u);
    EXPECT_EQ(app->project.findClip(clip), nullptr);
}

TEST_F(MenusUi, InstrumentTracksAndMidiExportAndImport) {
    openDemo();
    chooseInMenu("Nueva pista de instrumento", "TAVRO Synth");
    ASSERT_EQ(app->project.tracks.size(), 2u);
    EXPECT_EQ(app->project.tracks[1].name, "TAVRO Synth 2");
    EXPECT_EQ(app->project.tracks[1].kind, TrackKind::Instrument);
    EXPECT_EQ(app->history.undoLabel(), "Crear pista de instrumento");
    chooseInMenu("Nueva pista de instrumento", "Sampler");
    ASSERT_EQ(app->project.tracks.size(), 3u);
    EXPECT_EQ(app->project.tracks[2].name, "Sampler 3");

    // Notes on the synth: the whole project goes out as a file in the projects folder.
    const std::string clip = app->newMidiClip(app->project.tracks[1].id, 0);
    ASSERT_FALSE(clip.empty());
    app->project.findClip(clip)->notes = {ClipNote{0, 24000, 60, 100}, ClipNote{24000, 24000, 64, 90}};
    app->toasts.clear();
    chooseInMenu("Exportar MIDI de todo el proyecto (.mid)...");
    const fs::path mid = projects / "Demo.mid";
    ASSERT_TRUE(fs::is_regular_file(mid));
    EXPECT_TRUE(toasted("MIDI exportado")) << (app->toasts.empty() ? "" : app->toasts.back().text);
    MidiFile file;
    std::string error;
    ASSERT_TRUE(readMidiFile(pathToUtf8(mid), file, error)) << error;
    size_t notes = 0;
    for (const MidiTrack& t : file.tracks) notes += t.notes.size();
    EXPECT_EQ(notes, 2u);

    // Import it back through the prompt.
    chooseInMenu("Importar MIDI (.mid)...");
    frames(2);
    ASSERT_TRUE(popupOpen("Ruta"));
    EXPECT_EQ(app->windows.pathPrompt.title, "Importar MIDI: escribe la ruta completa del archivo .mid");
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    type(pathToUtf8(mid).c_str());
    shot("import_midi_prompt");
    press(ImGuiKey_Enter);
    frames(2);
    ASSERT_EQ(app->project.tracks.size(), 4u);
    EXPECT_EQ(app->history.undoLabel(), "Importar MIDI");
    size_t imported = 0;
    for (const Clip& c : app->project.tracks[3].clips) imported += c.notes.size();
    EXPECT_EQ(imported, 2u);
}

TEST_F(MenusUi, SnapComboPositionAndExportButton) {
    openDemo();
    // Bar 3 at 120 BPM in 4/4 and 48 kHz: 2 x 96000 frames.
    app->seek(192000);
    frames(3);
    ImGuiWindow* bar = topBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(clickItem(bar, idIn(bar, "##snap"))) << "the snap combo in a wide bar";
    ImGuiWindow* combo = topPopup();
    ASSERT_NE(combo, nullptr);
    const float row = ImGui::GetTextLineHeightWithSpacing();
    click(ImVec2(combo->Pos.x + 30.0f, combo->Pos.y + combo->WindowPadding.y + row * 3.5f), [&] { body(); });
    frames(2);
    EXPECT_EQ(app->snapMode, 3) << "Corchea";
    EXPECT_TRUE(app->history.undoStack.empty()) << "no undo step";
    EXPECT_EQ(app->formatBarBeat(app->engine.published.playhead.load()), "3.1.000");
    shot("topbar_snap_position");

    // A medium bar without room for it: the menu offers the modes.
    setWindowSize(1100, 940);
    frames(3);
    ImRect r;
    EXPECT_FALSE(locate(topBar(), idIn(topBar(), "##snap"), r));
    chooseInMenu("Ajuste a cuadricula", "Compas");
    EXPECT_EQ(app->snapMode, 1);

    // The export button and the menu entry open the export window.
    ASSERT_TRUE(clickItem(topBar(), buttonIn(topBar(), "export")));
    EXPECT_TRUE(app->windows.exportDialog.open);
    frames(2);
    EXPECT_NE(ImGui::FindWindowByName("Exportar###exportwin"), nullptr);
    app->windows.exportDialog.open = false;
    frames(2);
    chooseInMenu("Exportar...");
    EXPECT_TRUE(app->windows.exportDialog.open);
    app->windows.exportDialog.open = false;
    frames(2);
    // "render.export mp3v0" opens it on that format.
    std::string result;
    ASSERT_TRUE(app->runCommand("render.export mp3v0", result));
    frames(3);
    ImGuiWindow* dialog = ImGui::FindWindowByName("Exportar###exportwin");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Active);
    EXPECT_EQ(app->exportChoices.format, 6);
    shot("render_export_mp3v0");
}

TEST_F(MenusUi, NarrowMenuLoopTempoSubmenuAndPalette) {
    openDemo();
    app->project.loopStart = 0;
    app->project.loopEnd = 96000;
    setWindowSize(1099, 940);
    frames(3);
    const bool before = app->project.loopEnabled;
    chooseInMenu("Loop");
    EXPECT_NE(app->project.loopEnabled, before);
    EXPECT_EQ(app->history.undoLabel(), "Loop");
    // Tempo, metre, key and the snap combo stacked in a submenu.
    ImGuiWindow* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(clickItem(menu, idIn(menu, "Tempo, compas y ajuste")));
    ImGuiWindow* sub = topPopup();
    ASSERT_NE(sub, menu);
    ImRect r;
    EXPECT_TRUE(locate(sub, idIn(sub, "##bpm"), r));
    EXPECT_TRUE(locate(sub, idIn(sub, "##snap"), r));
    shot("narrow_tempo_submenu");
    run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    chooseInMenu("Comandos de TAVRO");
    frames(2);
    EXPECT_TRUE(popupOpen("##palette"));
    shot("narrow_palette");
}

TEST_F(MenusUi, RecordingAndImportEntries) {
    openDemo();
    app->selectedTrackId = app->project.tracks[0].id;
    chooseInMenu("Grabacion", "Armar pista seleccionada");
    EXPECT_EQ(app->armedTrackId(), app->project.tracks[0].id);
    chooseInMenu("Grabacion", "Armar pista seleccionada");
    EXPECT_TRUE(app->armedTrackId().empty()) << "a second click disarms";
    // "Grabar" without a project: the untitled project comes first, then the recording asks
    // for the input (here there is none, so it stops there and says so).
    {
        test::EnvVar nowhere("PULSE_SERVER", "unix:/nonexistent/tavro");
        app->projectOpen = false;
        app->toasts.clear();
        chooseInMenu("Grabacion", "Grabar");
    }
    EXPECT_FALSE(app->recording.active);
    EXPECT_TRUE(app->projectOpen);
    EXPECT_EQ(app->project.name, "Proyecto sin titulo");
    EXPECT_TRUE(app->project.tracks.empty());
    EXPECT_TRUE(toasted("No hay entrada de audio: "));
    EXPECT_FALSE(toasted("Abre o crea un proyecto para grabar"));
    frames(2);
    // "Importar audio..." without a dialog program: the path prompt.
    chooseInMenu("Importar audio...");
    frames(2);
    EXPECT_TRUE(popupOpen("Ruta"));
    EXPECT_FALSE(app->windows.pathPrompt.title.empty());
    shot("import_audio_prompt");
}

// The top bar's play button: "Pausa" while playing stops where the playhead is, and play goes
// on from there (the audio callback is run by the test: no device is open).
TEST_F(MenusUi, PauseInTheTopBarKeepsThePositionAndPlayGoesOnFromIt) {
    openDemo();
    ASSERT_FALSE(app->engine.isOpen());
    const auto callbacks = [&](int64_t frames) {
        std::vector<float> out(2 * 512);
        for (int64_t done = 0; done < frames; done += 512) app->engine.process(out.data(), nullptr, 512);
    };
    const ImGuiID play = buttonIn(topBar(), "play");
    app->seek(12000);
    ASSERT_TRUE(clickItem(topBar(), play));  // "Reproducir (Espacio)"
    ASSERT_EQ(app->engine.requests.play.load(), 1);
    callbacks(48000);
    ASSERT_TRUE(app->engine.published.playing.load());
    ASSERT_TRUE(clickItem(topBar(), play));  // "Pausa"
    callbacks(4096);
    EXPECT_FALSE(app->engine.published.playing.load());
    const int64_t paused = app->engine.published.playhead.load();
    EXPECT_GE(paused, 12000 + 48000);
    callbacks(4096);
    EXPECT_EQ(app->engine.published.playhead.load(), paused) << "paused in place";
    shot("paused");
    ASSERT_TRUE(clickItem(topBar(), play));  // "Reproducir (Espacio)" again
    EXPECT_EQ(app->playStart, paused);
    callbacks(9600);
    EXPECT_TRUE(app->engine.published.playing.load());
    EXPECT_GE(app->engine.published.playhead.load(), paused + 9600 - 512);
    // Stop goes back to where play last began: the paused position.
    app->stop();
    callbacks(4096);
    EXPECT_EQ(app->engine.published.playhead.load(), paused);
}

// The home screen's "Importar audio" card opens the untitled project first, then the file
// dialog: a chosen file lands in it; a cancelled dialog leaves the empty untitled project open.
TEST_F(MenusUi, TheHomeImportCardMakesTheUntitledProjectFirst) {
    const fs::path wav = test::writeMonoWav16(config->root() / "base.wav", 24000, 48000,
                                              [](uint32_t i) { return int16_t((i % 100) * 200 - 10000); });
    struct Row {
        const char* dialog;
        size_t clips;
    };
    for (const Row& r : {Row{"exit 1", 0}, Row{nullptr, 1}}) {
        const std::string body = r.dialog ? r.dialog : "echo '" + wav.string() + "'";
        SCOPED_TRACE(body);
        if (app->projectOpen) app->closeProject();
        frames(3);
        ASSERT_FALSE(app->projectOpen);
        ImGuiWindow* home = ImGui::FindWindowByName("##home");
        ASSERT_NE(home, nullptr);
        app->toasts.clear();
        {
            test::FakeDialog dialog(body);
            ASSERT_TRUE(clickItem(home, idIn(home, "import", "##card")));
            EXPECT_NE(dialog.args().find("--file-selection"), std::string::npos) << dialog.args();
        }
        ASSERT_TRUE(app->projectOpen);
        EXPECT_EQ(app->project.name, "Proyecto sin titulo");
        EXPECT_TRUE(app->projectPath.empty());
        EXPECT_FALSE(popupOpen("Ruta")) << "the native dialog answered";
        if (r.clips == 0) {
            frames(3);
            EXPECT_TRUE(app->project.tracks.empty());
            EXPECT_FALSE(toasted("Importado")) << "nothing was imported";
            shot("home_import_cancelled");
            continue;
        }
        ASSERT_TRUE(framesUntil([&] { return !app->project.tracks.empty() && !app->project.tracks[0].clips.empty(); }));
        EXPECT_EQ(app->project.tracks[0].clips.size(), r.clips);
        EXPECT_EQ(app->project.tracks[0].clips[0].length, 24000);
        shot("home_import_chosen");
    }
}

TEST_F(MenusUi, SaveAndQuitWithAFailingSaveKeepsRunning) {
    openDemo();
    // A project file below a regular file: no save can succeed, whoever runs the test.
    app->projectPath = "/dev/null/Demo/Demo.tavro";
    app->dirty = true;
    EXPECT_FALSE(app->requestQuit());
    frames(3);
    ImGuiWindow* dialog = ImGui::FindWindowByName("Cambios sin guardar");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(popupOpen("Cambios sin guardar"));
    shot("unsaved_changes");
    ASSERT_TRUE(clickItem(dialog, idIn(dialog, "Guardar y salir")));
    EXPECT_FALSE(app->quitRequested);
    EXPECT_FALSE(popupOpen("Cambios sin guardar")) << "closed either way";
    EXPECT_TRUE(app->dirty);
    EXPECT_TRUE(toasted("ERROR al guardar: "));
    // Saved for real, "Guardar y salir" ends the program.
    app->projectPath.clear();
    EXPECT_FALSE(app->requestQuit());
    frames(3);
    dialog = ImGui::FindWindowByName("Cambios sin guardar");
    ASSERT_TRUE(clickItem(dialog, idIn(dialog, "Guardar y salir")));
    EXPECT_TRUE(app->quitRequested);
    EXPECT_TRUE(fs::is_regular_file(projects / "Demo" / "Demo.tavro"));
}

TEST_F(MenusUi, RecoverAnUntitledProject) {
    Project rescued;
    rescued.id = "0123456789abcdef0123456789abcdef";
    rescued.name = "Rescate";
    rescued.bpm = 97.0;
    rescued.addTrack("Voz", TrackRole::LeadVocal);
    const fs::path autosave = appDataDir() / "Recovery" / "autosave.tavro";
    fs::create_directories(autosave.parent_path());
    std::string error;
    ASSERT_TRUE(
        writeFileAtomic(autosave, projectToJson(rescued, MediaPool{}, autosave.parent_path()), error));
    app->recoveryAutosavePath = pathToUtf8(autosave);
    frames(3);
    ImGuiWindow* dialog = ImGui::FindWindowByName("Recuperar trabajo");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(clickItem(dialog, idIn(dialog, "Recuperar")));
    EXPECT_TRUE(app->recoveryAutosavePath.empty());
    EXPECT_FALSE(popupOpen("Recuperar trabajo"));
    ASSERT_TRUE(app->projectOpen);
    EXPECT_EQ(app->project.name, "Rescate");
    EXPECT_EQ(app->project.bpm, 97.0);
    EXPECT_TRUE(app->dirty);
    EXPECT_TRUE(app->projectPath.empty());
    EXPECT_TRUE(toasted("Trabajo recuperado. Revisa y guarda (Ctrl+S)."));
    shot("recovered");
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST_F(MenusUi, NewProjectEmptyNameThenEnterCreatesAndKeepsTheFolder) {
    const fs::path other = config->root() / "Canciones";
    fs::create_directories(other);
    std::snprintf(app->windows.newProject.folder, sizeof app->windows.newProject.folder, "%s", other.c_str());
    app->windows.newProject.open = true;
    frames(3);
    ASSERT_TRUE(popupOpen("Nuevo proyecto"));
    // The name field has the focus: emptied, Enter does nothing.
    press(ImGuiKey_A, ImGuiMod_Ctrl);
    press(ImGuiKey_Delete);
    EXPECT_EQ(app->windows.newProject.name[0], '\0');
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_TRUE(popupOpen("Nuevo proyecto"));
    EXPECT_FALSE(app->projectOpen);
    shot("new_project_empty_name");
    // A name and Enter from inside the field.
    ImGuiWindow* dialog = ImGui::FindWindowByName("Nuevo proyecto");
    ASSERT_NE(dialog, nullptr);
    ImRect r;
    ASSERT_TRUE(locate(dialog, idIn(dialog, "##name"), r));
    click(r.GetCenter(), [&] { body(); });
    type("Tema: uno?");
    press(ImGuiKey_Enter);
    frames(2);
    EXPECT_FALSE(popupOpen("Nuevo proyecto"));
    ASSERT_TRUE(app->projectOpen);
    EXPECT_EQ(app->project.name, "Tema: uno?");
    EXPECT_TRUE(fs::is_regular_file(other / "Tema_ uno_" / "Tema_ uno_.tavro"));
    EXPECT_EQ(app->settings.projectsDir, pathToUtf8(other)) << "the folder of the new project";
}

TEST_F(MenusUi, NewProjectOverAProjectThatCannotBeSavedCreatesNothing) {
    openDemo();
    app->projectPath = "/dev/null/Demo/Demo.tavro";
    app->dirty = true;
    app->windows.newProject.open = true;
    frames(3);
    ImGuiWindow* dialog = ImGui::FindWindowByName("Nuevo proyecto");
    ASSERT_NE(dialog, nullptr);
    app->toasts.clear();
    ASSERT_TRUE(clickItem(dialog, idIn(dialog, "Crear proyecto")));
    EXPECT_FALSE(popupOpen("Nuevo proyecto")) << "the dialog closes in both cases";
    EXPECT_EQ(app->project.name, "Demo");
    EXPECT_EQ(app->projectPath, "/dev/null/Demo/Demo.tavro");
    EXPECT_TRUE(app->dirty);
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "No se pudo guardar el proyecto actual; no se crea el nuevo");
    EXPECT_EQ(app->toasts.back().colour, toast_colour::kError);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(projects, ec));
    shot("new_project_save_failed");
}

TEST_F(MenusUi, NewProjectInAFolderThatCannotBeMadeKeepsTheProjectsFolder) {
    const std::string before = app->settings.projectsDir;
    std::snprintf(app->windows.newProject.folder, sizeof app->windows.newProject.folder, "%s",
                  "/dev/null/Proyectos");
    app->windows.newProject.open = true;
    frames(3);
    ImGuiWindow* dialog = ImGui::FindWindowByName("Nuevo proyecto");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(clickItem(dialog, idIn(dialog, "Crear proyecto")));
    EXPECT_FALSE(app->projectOpen);
    EXPECT_EQ(app->settings.projectsDir, before);
    EXPECT_TRUE(toasted("No se pudo crear la carpeta del proyecto"));
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST_F(MenusUi, MyProjectsClickWhileModifiedOnlyWarnsThenOpens) {
    // Two saved projects "Uno" (older) and "Dos" (newer).
    std::string error;
    const auto now = fs::file_time_type::clock::now();
    int age = 2;
    for (const char* name : {"Uno", "Dos"}) {
        Project p;
        p.id = newId();
        p.name = name;
        const fs::path file = projects / name / (std::string(name) + ".tavro");
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(writeFileAtomic(file, projectToJson(p, MediaPool{}, file.parent_path()), error)) << error;
        fs::last_write_time(file, now - std::chrono::hours(age--));
    }
    openDemo();
    chooseInMenu("Abrir proyecto...");
    frames(2);
    ASSERT_TRUE(popupOpen("Mis proyectos"));
    app->dirty = true;  // a change made since (the menu refuses to open over one)
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (std::string(w->Name).rfind("Mis proyectos/##plist", 0) == 0) list = w;
    ASSERT_NE(list, nullptr);
    const std::string dos = pathToUtf8(projects / "Dos" / "Dos.tavro");
    const ImGuiID row = ImHashStr("Dos", 0, ImHashStr(dos.c_str(), 0, list->ID));
    ImRect r;
    ASSERT_TRUE(locate(list, row, r));
    ImRect first;
    ASSERT_TRUE(locate(
        list, ImHashStr("Uno", 0, ImHashStr(pathToUtf8(projects / "Uno" / "Uno.tavro").c_str(), 0, list->ID)),
        first));
    EXPECT_LT(r.Min.y, first.Min.y) << "newest first";
    shot("my_projects");
    app->toasts.clear();
    click(r.GetCenter(), [&] { body(); });
    frames(2);
    EXPECT_TRUE(popupOpen("Mis proyectos")) << "stays open";
    EXPECT_EQ(app->project.name, "Demo");
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "Guarda el proyecto actual antes de abrir otro");
    // Saved (nothing left to lose): the click opens it.
    app->dirty = false;
    ASSERT_TRUE(locate(list, row, r));
    click(r.GetCenter(), [&] { body(); });
    frames(2);
    EXPECT_FALSE(popupOpen("Mis proyectos"));
    EXPECT_EQ(app->project.name, "Dos");
    EXPECT_EQ(app->projectPath, dos);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST_F(MenusUi, OpenTheProjectFolderHandsItToTheDesktop) {
    // An xdg-open stand-in on PATH that writes its arguments, one per line.
    const fs::path bin = test::makeTempDir("xdg");
    const fs::path args = bin / "args";
    {
        std::ofstream f(bin / "xdg-open");
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << args.string()
          << ".tmp\"\nmv \"" << args.string() << ".tmp\" \"" << args.string() << "\"\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    openDemo();
    // Never saved: the entry is disabled.
    ImGuiWindow* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ImRect r;
    if (locate(menu, idIn(menu, "Abrir carpeta del proyecto"), r)) click(r.GetCenter(), [&] { body(); });
    frames(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(args)) << "nothing opened for a project never saved";
    run(1, [&] { ImGui::ClosePopupsOverWindow(nullptr, false); });
    ASSERT_TRUE(app->saveProject());
    chooseInMenu("Abrir carpeta del proyecto");
    std::string text, error;
    for (int i = 0; i < 250 && !fs::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(readFile(args, text, error)) << error;
    EXPECT_EQ(text, pathToUtf8(projects / "Demo") + "\n");
}

// A producer brings a song in through the main menu: with a file dialog (a stand-in zenity on
// PATH plays the user who picks the file) the result stays on screen after the dialog; a
// damaged file says why in red and changes nothing; without a dialog program the sampler's
// sample and then a MIDI file are typed into the path prompt.
TEST_F(MenusUi, MidiImportThroughTheDialogAndThePromptSaysWhatHappened) {
    app->projectOpen = true;
    app->project.name = "Beat";
    app->project.sampleRate = 48000;
    frames(3);
    MidiFile song;
    song.ticksPerQuarter = 480;
    song.timeSigNum = 3;
    song.timeSigDen = 4;
    song.tempos = {{0, 100.0}, {2880, 140.0}};
    song.tracks.push_back({"Bajo", {{0, 480, 48, 100, 0}, {1440, 480, 55, 90, 0}}});
    song.tracks.push_back({"Bateria", {{2880, 240, 36, 120, 9}}});
    const fs::path dir = test::makeTempDir("midiui");
    const fs::path good = dir / "cancion.mid";
    std::string error;
    ASSERT_TRUE(writeMidiFile(pathToUtf8(good), song, error)) << error;
    const fs::path bad = dir / "danado.mid";
    // A download cut short: the track chunk promises 64 bytes and holds 4.
    const std::string cut("MThd\0\0\0\6\0\1\0\1\1\xE0MTrk\0\0\0\x40\0\x90\x3C\x64", 26);
    std::ofstream(bad, std::ios::binary) << cut;

    struct Case {
        const char* what;
        fs::path file;
        const char* toast;
        uint32_t colour;
        size_t tracks;
    };
    const Case cases[] = {
        {"dialog_ok", good,
         "MIDI importado: 3 notas en 2 pistas. El archivo cambia de tempo: se usa uno solo", 0x3DDA92, 2},
        {"dialog_damaged", bad, "No se pudo importar el MIDI: Pista MIDI cortada", 0xFF455D, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::FakeDialog pick("sleep 1; echo '" + pathToUtf8(c.file) + "'");
        const size_t steps = app->history.undoStack.size();
        chooseInMenu("Importar MIDI (.mid)...");
        frames(3);
        EXPECT_NE(pick.args().find("--title=Importar MIDI"), std::string::npos) << pick.args();
        ASSERT_FALSE(app->toasts.empty());
        EXPECT_EQ(app->toasts.back().text, c.toast);
        EXPECT_EQ(app->toasts.back().colour, c.colour);
        ImGuiWindow* toast = ImGui::FindWindowByName("##toast0");
        ASSERT_NE(toast, nullptr);
        EXPECT_TRUE(toast->WasActive) << "the result is on screen";
        EXPECT_EQ(app->project.tracks.size(), c.tracks);
        EXPECT_EQ(app->history.undoStack.size(), steps + (c.colour == 0x3DDA92 ? 1 : 0));
        shot((std::string("midi_import_") + c.what).c_str());
    }

    // No dialog program: the sampler's sample typed into the prompt, then a MIDI file typed
    // into the prompt that opens with the previous text in its field.
    // PATH is empty here, so sox is called by its full path.
    if (!fs::exists("/usr/bin/sox")) GTEST_SKIP() << "sox is needed for the sampler's sample";
    const fs::path tone = dir / "tono.wav";
    ASSERT_EQ(test::runCommand({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "0.3",
                                "sine", "440"}),
              0);
    // The sampler from the main menu's submenu, shown open first.
    ImGuiWindow* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(clickItem(menu, idIn(menu, "Nueva pista de instrumento")));
    ImGuiWindow* submenu = topPopup();
    ASSERT_NE(submenu, menu);
    shot("instrument_submenu");
    EXPECT_LE(submenu->DC.CursorMaxPos.x, submenu->WorkRect.Max.x + 1.0f) << "an entry is cut";
    ASSERT_TRUE(clickItem(submenu, idIn(submenu, "Sampler")));
    ASSERT_EQ(app->project.tracks.size(), 3u);
    const std::string sampler = app->project.tracks.back().id;
    EXPECT_EQ(app->project.tracks.back().name, "Sampler 3");
    app->loadSamplerSample(sampler);
    frames(2);
    ASSERT_TRUE(popupOpen("Ruta"));
    EXPECT_EQ(app->windows.pathPrompt.title, "Muestra del Sampler: escribe la ruta completa del audio");
    type(pathToUtf8(tone).c_str());
    shot("sampler_prompt");
    press(ImGuiKey_Enter);
    app->jobs.waitAll();
    frames(3);
    EXPECT_FALSE(popupOpen("Ruta"));
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(app->toasts.back().text, "Muestra del Sampler: tono.wav");
    EXPECT_FALSE(app->project.findTrack(sampler)->instrument.sample.empty());
    EXPECT_EQ(app->history.undoLabel(), "Importar tono.wav");

    chooseInMenu("Importar MIDI (.mid)...");
    frames(2);
    ASSERT_TRUE(popupOpen("Ruta"));
    EXPECT_EQ(app->windows.pathPrompt.title, "Importar MIDI: escribe la ruta completa del archivo .mid");
    type(pathToUtf8(good).c_str());
    shot("midi_import_prompt_typed");
    press(ImGuiKey_Enter);
    frames(2);
    ASSERT_FALSE(app->toasts.empty());
    EXPECT_EQ(
        app->toasts.back().text,
        "MIDI importado: 3 notas en 2 pistas (al tempo del proyecto). El archivo cambia de tempo: se usa "
        "uno solo");
    EXPECT_EQ(app->project.tracks.size(), 5u);
    shot("midi_import_prompt_done");
}

}  // namespace
}  // namespace tavro
