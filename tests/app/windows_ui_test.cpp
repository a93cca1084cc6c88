// The shell's three windows in a real window under Xvfb: the history panel (revisions saved,
// listed and restored, the actions of the run newest first and brightest), the audio and
// devices window (choices, the engine's real state on a private PulseAudio server with a null
// sink and in the silent mode, Aplicar while playing, the save on close) and the system
// monitor (the load ring, the status rows, the diagnostics file judged by Python's json).
// What a window wrote is read through the UI library's text log; screenshots of the three
// windows are kept in the build tree for review.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "imgui_internal.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "model/project_folder.h"
#include "panels/frame.h"
#include "support/app_window_test.h"
#include "support/pulse_server.h"
#include "ui/dock.h"
#include "ui/theme.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::kSinkName;
using test::waitFor;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lines of a text log.
std::vector<std::string> lines(const std::string& text) {
    // getline takes a final newline as the end of the last line, so a text that ends in one gives
    // no extra empty entry; blank lines inside the text are kept as empty strings.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The value of the table row `label` in a text log ("| Callbacks | 1234 |" -> "1234"), or "?".
std::string rowValue(const std::string& text, const std::string& label) {
    // The key holds the separators on both sides, so a label matches a whole cell and not a piece
    // of a longer one. The first such row in the text wins.
    const std::string key = "| " + label + " | ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "?";
    at += key.size();
    if (text.compare(at, 1, "|") == 0) return "";  // an empty cell
    // For "| Callbacks | 1234 |" the key is 14 characters long, the next " |" is found at 18, and
    // the four characters between are "1234". If no closing bar follows, the count becomes huge
    // and substr returns the rest of the text.
    return text.substr(at, text.find(" |", at) - at);
}

// One 8-bit channel of a packed colour: shift 16 gives red, 8 green and 0 blue, so 0xF5BB4B with
// shift 16 is 0xF5, or 245. The mask drops whatever lies above the channel.
int channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

// Compares red, green and blue one by one and leaves alpha out, so a pixel with its alpha set can
// be held against a plain 0xRRGGBB value. With a tolerance of 14, 0xF0F0F0 is near 0xF3F5FA
// (differences 3, 5 and 10); one channel further off than the tolerance is enough to fail.
bool near(uint32_t argb, uint32_t rgb, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(channel(argb, shift) - channel(rgb, shift)) > tolerance) return false;
    return true;
}

// Base of the fixtures below. Each derived fixture, or the test itself, assigns `draw`, the
// function that builds the windows of a frame; the input helpers then run frames through it. The
// projects folder is a fresh temporary one for each test, so project files written by one test do
// not appear in another.
class WindowsUi : public test::DrawnWindowTest {
protected:
    fs::path projects;

    void SetUp() override {
        if (!setUpDrawn(1600, 940)) return;
        projects = test::makeTempDir("win-projects");
        app->settings.projectsDir = pathToUtf8(projects);
    }
    void TearDown() override {
        closePopups();
        // The check lets teardown finish when there is no App to close. Background jobs are waited
        // for first, then the device is closed, and the App goes last because both belong to it.
        if (app) {
            app->jobs.waitAll();
            app->engine.closeDevice();
        }
        stopApp();
    }

    // The close button of a window's title bar.
    void clickClose(ImGuiWindow* w) {
        const ImGuiStyle& st = ImGui::GetStyle();
        // The library draws the close button as a square of the font size, set in from the title
        // bar's right and top edges by the frame padding. Half the size more gives its centre:
        // with a padding of 4 and a font size of 13 that is 10.5 pixels in from the right edge and
        // 10.5 down from the top.
        const float size = ImGui::GetFontSize();
        click(ImVec2(w->Pos.x + w->Size.x - st.FramePadding.x - size * 0.5f,
                     w->Pos.y + st.FramePadding.y + size * 0.5f),
              [&] { draw(); });
        // The pointer is parked far off the window so that nothing stays hovered, which would
        // change both the colours and the item under the mouse in later frames.
        mouseMove(ImVec2(-1000, -1000));
        frames(1);
    }
    // Points into app->toasts, so it holds only until that list changes; the tests ask again after
    // each click. It is null when there is no toast, hence the ASSERT_NE before the fields are
    // read.
    const Toast* lastToast() const { return app->toasts.empty() ? nullptr : &app->toasts.back(); }
};

// --- History panel ----------------------------------------------------------------------------

class HistoryUi : public WindowsUi {
protected:
    void SetUp() override {
        WindowsUi::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone. Without this check
        // the lines below would go on and use an App that may not have been set up.
        if (HasFatalFailure()) return;
        app->projectOpen = true;
        // Position and size are set again before each drawing, so the pixel tests find the panel
        // in the same place, and `show` is forced on so that it stays open whatever a test clicks.
        draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(520, 900));
            app->windows.history.show = true;
            app->drawHistory();
        };
    }
    // The library hashes a name from "###" on, so the panel is found by "###history" and the title
    // before it does not count. The result is null until the panel has been drawn once.
    ImGuiWindow* panel() { return ImGui::FindWindowByName("Historial###history"); }
    // A saved project "Demo" with one clip, open in the app.
    void savedProject() {
        // The order matters: the folder is made first, its file becomes projectPath, and
        // saveProject, which is given no destination, comes last. The assertions leave this helper
        // alone on failure; the calling test goes on.
        std::string error;
        const fs::path file = createProjectFolder(projects, "Demo", error);
        ASSERT_FALSE(file.empty()) << error;
        app->project.id = "proj-1";
        test::addVoiceTrack(*app);
        app->projectPath = pathToUtf8(file);
        ASSERT_TRUE(app->saveProject());
    }
};

TEST_F(HistoryUi, AProjectWithoutAFileAsksToBeSavedFirst) {
    frames(3);
    const std::string text = capture();
    EXPECT_TRUE(contains(text, "Guarda el proyecto para crear revisiones.")) << text;
    EXPECT_TRUE(contains(text, "Sin cambios en esta sesion.")) << text;
    clickItem(idIn(panel(), "Guardar revision"));
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text, "Guarda el proyecto antes de crear revisiones");
    EXPECT_EQ(lastToast()->colour, 0xF5BB4Bu);
    // Both times are on the UI library's clock. The toast was made for 4 seconds, and the 0.2
    // allows for the frames that ran between the click and this line.
    EXPECT_NEAR(lastToast()->expiry - ImGui::GetTime(), 4.0, 0.2);
}

TEST_F(HistoryUi, ARevisionIsSavedListedFirstAndRestoredAsOneUndoStep) {
    savedProject();
    std::string error;
    // REV01 is taken before the tempo is edited and REV02 after it, so the first holds 120 bpm and
    // the second 90. That difference is what later proves which of the two was restored.
    ASSERT_EQ(app->createRevision("base", error), "REV01") << error;
    ASSERT_TRUE(app->edit("Tempo", [](Project& p) {
        p.bpm = 90.0;
        return true;
    }));
    frames(3);
    EXPECT_TRUE(contains(capture(), "REV01 - base"));

    clickItem(idIn(panel(), "##revlbl"));
    type("mezcla", 2);
    EXPECT_STREQ(app->windows.history.revisionDescription, "mezcla");
    // The panel's button must number the revision itself: REV01 exists already, so the description
    // typed above has to end up in REV02.
    clickItem(idIn(panel(), "Guardar revision"));
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text, "Revision REV02 guardada en Revisions/");
    EXPECT_EQ(lastToast()->colour, 0x3DDA92u);
    EXPECT_STREQ(app->windows.history.revisionDescription, "") << "the input is emptied";
    frames(2);
    std::string text = capture();
    const size_t newest = text.find("REV02 - mezcla"), older = text.find("REV01 - base");
    ASSERT_NE(newest, std::string::npos) << text;
    ASSERT_NE(older, std::string::npos) << text;
    EXPECT_LT(newest, older) << "the new revision is the first row";
    EXPECT_LT(text.find("Revisiones"), newest);
    shot("windows_history.png");

    // Restoring REV01 brings back its tempo; Ctrl+Z returns to the state before.
    const std::vector<std::string> revs = app->listRevisions();
    ASSERT_EQ(revs.size(), 2u);
    // The rows share the button label "Restaurar", so the id is looked up under the revision's
    // path, which tells them apart. listRevisions gives the oldest first, the reverse of the
    // panel's rows, which makes revs[0] REV01.
    clickItem(idIn(panel(), revs[0], "Restaurar"));
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text, "Revision restaurada (Ctrl+Z vuelve al estado anterior)");
    EXPECT_EQ(lastToast()->colour, 0x3DDA92u);
    EXPECT_DOUBLE_EQ(app->project.bpm, 120.0);
    EXPECT_EQ(app->history.undoLabel(), "Restaurar revision");
    // The fixture's `draw` shows the panel and nothing else, so key presses would not reach the
    // undo command. It is kept here and wrapped in a version that handles the shortcuts first.
    const auto withShortcuts = draw;
    draw = [&] {
        app->handleShortcuts();
        withShortcuts();
    };
    // Ctrl goes down before Z and comes up after it, so the frame in between sees the two held
    // together as one shortcut.
    key(ImGuiMod_Ctrl, true);
    key(ImGuiKey_Z, true);
    frames(1);
    key(ImGuiKey_Z, false);
    key(ImGuiMod_Ctrl, false);
    frames(1);
    EXPECT_DOUBLE_EQ(app->project.bpm, 90.0);
    // The wrapper refers to a local variable of this test, so the fixture's own function is put
    // back before that variable goes out of scope.
    draw = withShortcuts;

    // A revision at another rate is refused in red and changes nothing.
    Project other = app->project;
    // The tempo is changed along with the rate: if the refused revision were applied even in part,
    // its 60 bpm would show up in the project text compared below.
    other.sampleRate = 44100;
    other.bpm = 60.0;
    // The file is written straight into the Revisions folder under the same "REVnn - label"
    // pattern, without going through createRevision. The panel has to pick it up from the folder
    // for its button to be found.
    const fs::path foreign = utf8ToPath(app->projectPath).parent_path() / "Revisions" / "REV03 - otra.tavro";
    ASSERT_TRUE(writeFileAtomic(foreign,
                                projectToJson(other, app->media, foreign.parent_path().parent_path()), error))
        << error;
    frames(2);
    // The project as text, without the moment of writing.
    auto projectText = [&] {
        // Two parent steps lead from the revision file through Revisions to the project's folder,
        // the base given to projectToJson here and for the foreign file alike.
        const std::string json = projectToJson(app->project, app->media, foreign.parent_path().parent_path());
        return std::regex_replace(json, std::regex("\"savedAt\": \"[^\"]*\""), "");
    };
    const std::string before = projectText();
    // The text shows that the project's content is untouched; the length of the undo stack shows
    // that the refusal left no step behind that Ctrl+Z would then have to pass.
    const size_t steps = app->history.undoStack.size();
    clickItem(idIn(panel(), pathToUtf8(foreign), "Restaurar"));
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text, "La revision tiene otra frecuencia de muestreo");
    EXPECT_EQ(lastToast()->colour, 0xFF455Du);
    EXPECT_NEAR(lastToast()->expiry - ImGui::GetTime(), 8.0, 0.2);
    EXPECT_EQ(projectText(), before);
    EXPECT_EQ(app->history.undoStack.size(), steps);
}

TEST_F(HistoryUi, TheTwoHundredNewestActionsAreListedNewestFirstAndBrightest) {
    for (int i = 1; i <= 250; ++i)
        ASSERT_TRUE(app->edit("Paso " + std::to_string(i), [i](Project& p) {
            // Each step sets its own tempo, from 61 to 310, so all 250 edits make a real change.
            // With 200 of them listed, the oldest one shown is 250 - 200 + 1 = 51.
            p.bpm = 60.0 + i;
            return true;
        }));
    frames(3);
    std::vector<std::string> actions;
    for (const std::string& line : lines(capture()))
        if (line.find("Paso ") != std::string::npos) actions.push_back(line.substr(line.find("Paso ")));
    ASSERT_EQ(actions.size(), 200u);
    EXPECT_EQ(actions.front(), "Paso 250");
    EXPECT_EQ(actions[1], "Paso 249");
    EXPECT_EQ(actions.back(), "Paso 51");

    // The brightest pixel of each of the first rows: the newest in the text colour, the
    // older ones muted. The rows are laid out one text line apart, ending at the last one.
    frames(1);
    shot("windows_history_actions.png");
    ImGuiWindow* w = panel();
    ASSERT_NE(w, nullptr);
    const float step = ImGui::GetTextLineHeightWithSpacing(), h = ImGui::GetTextLineHeight();
    // CursorMaxPos.y is the bottom of the last row, so taking off one text height gives the top of
    // row 199, and 199 steps up from there is row 0. With a step of 17, a height of 13 and a
    // bottom at 3500 that is 3500 - 13 - 3383 = 104.
    const float firstTop = w->DC.CursorMaxPos.y - h - 199.0f * step;
    struct Row {
        int index;
        uint32_t colour;
    };
    for (const Row& r : {Row{0, 0xF3F5FA}, Row{1, 0x9CA5B8}, Row{2, 0x9CA5B8}, Row{10, 0x9CA5B8}}) {
        SCOPED_TRACE(r.index);
        const int top = int(firstTop + float(r.index) * step);
        // The search covers the row's whole height and keeps the pixel with the largest channel
        // sum, since the smoothed edges of letters are a blend with the background and darker than
        // the text colour itself. Starting at -1 makes even a black pixel count as a first
        // candidate.
        uint32_t best = 0;
        int bestSum = -1;
        for (int y = top; y < top + int(h); ++y)
            for (int x = int(w->Pos.x) + 4; x < int(w->Pos.x + w->Size.x) - 4; ++x) {
                const uint32_t p = pixel(x, y);
                const int sum = channel(p, 16) + channel(p, 8) + channel(p, 0);
                if (sum > bestSum) bestSum = sum, best = p;
            }
        // A tolerance of 14 is far too small to confuse the two colours: their red channels are
        // 0xF3 and 0x9C, or 243 and 156, which is 87 apart.
        EXPECT_TRUE(near(best, r.colour, 14)) << std::hex << best;
    }

    // undo returns false once there is nothing left to take back, which ends the loop with all 250
    // steps undone and the list of actions empty.
    while (app->history.undo(app->project)) {}
    frames(1);
    EXPECT_TRUE(contains(capture(), "Sin cambios en esta sesion."));
}

TEST_F(HistoryUi, ATypedDescriptionSurvivesOpeningAnotherProject) {
    savedProject();
    const std::string first = app->projectPath;
    frames(3);
    clickItem(idIn(panel(), "##revlbl"));
    type("toma buena", 2);
    // Another project made in its place, then the first one opened again.
    app->createProject("Otra", pathToUtf8(projects), 48000, 120.0, 4, 4);
    frames(2);
    // Guards the point of the test: if createProject had failed, the first project would still be
    // open and the description would have survived nothing.
    ASSERT_NE(app->projectPath, first);
    EXPECT_STREQ(app->windows.history.revisionDescription, "toma buena");
    ASSERT_TRUE(app->openProject(first));
    frames(3);
    EXPECT_EQ(app->projectPath, first);
    EXPECT_STREQ(app->windows.history.revisionDescription, "toma buena");
    // The first project was saved but no revision of it was ever made, so the typed text is still
    // a draft in the window's state and not the label of a stored revision.
    EXPECT_TRUE(contains(capture(), "Aun no hay revisiones."));
}

// --- System monitor -------------------------------------------------------------------------

class MonitorUi : public WindowsUi {
protected:
    // A test fills this in and returns it through app->statusSource, so the monitor can be shown
    // figures of the test's choosing without a device being opened.
    AudioStatus status;
    void SetUp() override {
        WindowsUi::SetUp();
        if (HasFatalFailure()) return;
        draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(20, 20));
            ImGui::SetNextWindowSize(ImVec2(600, 640));
            app->windows.monitor.show = true;
            app->drawMonitor();
        };
    }
    ImGuiWindow* monitor() { return ImGui::FindWindowByName("Monitor del sistema###monitor"); }
    std::vector<fs::path> diagnostics() {
        std::vector<fs::path> out;
        // With an error code the iterator does not throw when the folder is missing; it is then
        // simply at its end and the list comes back empty. rfind with position 0 tests the start
        // of the name only. The order of the files is whatever the file system gives.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(appDataDir(), ec))
            if (e.path().filename().string().rfind("diagnostico_", 0) == 0) out.push_back(e.path());
        return out;
    }
};

TEST_F(MonitorUi, AClosedDeviceReadsStoppedWithZeroFormatAndTheLastLoads) {
    status.open = false;
    // Loads are fractions of one and the row shows them as percentages, so 0.25 and 0.5 read 25.0
    // % and 50.0 %. They are set together with open = false because the row must keep showing them
    // after the device has closed.
    status.loadAverage = 0.25f;
    status.loadPeak = 0.5f;
    status.overloads = 3;
    app->statusSource = [&] { return status; };
    frames(2);
    const std::string text = capture();
    EXPECT_EQ(rowValue(text, "Motor"), "detenido") << text;
    EXPECT_EQ(rowValue(text, "Formato"), "0 Hz / 0 muestras");
    EXPECT_EQ(rowValue(text, "DSP"), "25.0 % (pico 50.0 %)");
    EXPECT_EQ(rowValue(text, "Sobrecargas"), "3");
    EXPECT_TRUE(contains(text, "Carga del callback de audio (%)"));
    EXPECT_EQ(rowValue(text, "Hilos de CPU"), std::to_string(systemInfo().cpuThreads));
    EXPECT_EQ(rowValue(text, "Sistema"), "Linux");
    EXPECT_EQ(rowValue(text, "Medios cargados"), "0");
    EXPECT_EQ(rowValue(text, "Trabajos activos"), "0");
}

TEST_F(MonitorUi, WithoutHardwareTheEngineIsTheNullBackEndSinHardware) {
    test::PulseServerVariable nowhere("unix:/nonexistent/tavro");
    app->openAudioDevice();
    // The expected cells are built from the engine's own status and not from fixed text, so the
    // test holds whatever back-end name, rate and period the machine gives.
    const AudioStatus s = app->engine.status();
    ASSERT_TRUE(s.open);
    ASSERT_TRUE(s.silent) << s.backend;
    frames(2);
    const std::string text = capture();
    EXPECT_EQ(rowValue(text, "Motor"), s.backend + " (sin hardware)") << text;
    char format[64];
    std::snprintf(format, sizeof format, "%d Hz / %d muestras", s.sampleRate, s.periodFrames);
    EXPECT_EQ(rowValue(text, "Formato"), format);
    EXPECT_EQ(rowValue(text, "Dispositivo"), s.device);
    shot("windows_monitor.png");
}

TEST_F(MonitorUi, TheLoadRingTakesOneSamplePerTenthOfASecondAndDrawsTheOldestFirst) {
    float load = 0.0f;
    // The source reads `load` through a reference, so changing the variable between frames changes
    // what the next sample records.
    app->statusSource = [&] {
        AudioStatus s;
        s.loadAverage = load;
        return s;
    };
    // A first sample 200 ms into the run, then frames 40 ms apart: every third frame samples
    // (120 ms > 100 ms, 80 ms is not).
    frameAfter(0.2);
    ASSERT_EQ(app->windows.monitor.index, 1);
    for (int i = 0; i < 30; ++i) {
        // The first sample falls on i = 2, after 120 ms, and stores 2 %; the next come at i = 5, 8
        // and so on up to 29. That makes ten samples with the values 2 + 3k in slots 1 to 10, and
        // the index moves from 1 to 11.
        load = float(i) / 100.0f;
        frameAfter(0.04);
    }
    EXPECT_EQ(app->windows.monitor.index, 11);
    for (int k = 0; k < 10; ++k)
        EXPECT_NEAR(app->windows.monitor.load[size_t(1 + k)], float(2 + 3 * k), 1e-4f) << k;

    // Past a full turn: 100 samples at 0 %, then the newest 20 at 100 %.
    load = 0.0f;
    // At one sample in three frames, 300 frames give 100 samples and the 60 after them give 20.
    // Together they fill the ring's 120 slots exactly once, so the index is back at 11, which is
    // now also the slot of the oldest sample.
    for (int i = 0; i < 300; ++i) frameAfter(0.04);
    load = 1.0f;
    for (int i = 0; i < 60; ++i) frameAfter(0.04);
    EXPECT_EQ(app->windows.monitor.index, (11 + 100 + 20) % 120);
    frameAfter(0.01);  // no sample: 10 ms since the last
    EXPECT_EQ(app->windows.monitor.index, 11);

    // The plot: high at its right end (newest), at the floor on its left.
    ImGuiWindow* w = monitor();
    ASSERT_NE(w, nullptr);
    // The plot starts one text line below the window's first item and is taken to be 60 pixels
    // high; lineY measures from that top edge. A change to what is drawn above the plot moves the
    // rows searched here.
    const float top = w->DC.CursorStartPos.y + ImGui::GetTextLineHeightWithSpacing();
    const float left = w->DC.CursorStartPos.x, right = w->WorkRect.Max.x, height = 60.0f;
    // Goes down one pixel column and returns how far below the plot's top the line's colour is
    // first met, or -1 when it is not there. A small result therefore means a high load.
    auto lineY = [&](float x) {
        for (int y = int(top); y < int(top + height); ++y)
            if (near(pixel(int(x), y), ThemeColor::Info, 60)) return float(y) - top;
        return -1.0f;
    };
    // The newest 20 of 120 samples take the last sixth of the plot, close to 100 pixels in this
    // 600-pixel window, so 12 pixels from the right is well inside them. 40 pixels from the left
    // lies among the hundred samples at zero.
    const float newest = lineY(right - 12.0f), oldest = lineY(left + 40.0f);
    ASSERT_GE(newest, 0.0f);
    ASSERT_GE(oldest, 0.0f);
    EXPECT_LT(newest, height * 0.25f) << "the newest samples are drawn last, at the top";
    EXPECT_GT(oldest, height * 0.75f) << "the oldest first, at the floor";
    shot("windows_monitor_load.png");
}

TEST_F(MonitorUi, TheDiagnosticsFileIsSortedAnonymousAndOnePerSecond) {
    test::PulseServerVariable nowhere("unix:/nonexistent/tavro");
    app->openAudioDevice();
    const AudioStatus s = app->engine.status();
    ASSERT_TRUE(s.silent);
    // A known text in place of the real driver's name, so that the "gpu" entry can be compared
    // exactly further down.
    app->glRenderer = "llvmpipe (prueba)";
    frames(2);
    clickItem(idIn(monitor(), "Exportar diagnostico"));
    ASSERT_NE(lastToast(), nullptr);
    EXPECT_EQ(lastToast()->text, "Diagnostico guardado en la carpeta de configuracion");
    EXPECT_EQ(lastToast()->colour, 0x3DDA92u);
    std::vector<fs::path> files = diagnostics();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(diagnostico_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.json)")))
        << files[0];

    std::string text, error;
    ASSERT_TRUE(readFile(files[0], text, error)) << error;
    // Python's json, sorting keys at every level with an indent of 2, writes the same text.
    const fs::path judged = test::makeTempDir("diag") / "judged.json";
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c",
                                "import json,sys; d=json.load(open(sys.argv[1])); "
                                "open(sys.argv[2],'w').write(json.dumps(d, indent=2, sort_keys=True)+'\\n')",
                                files[0].string(), judged.string()}),
              0);
    std::string expected;
    ASSERT_TRUE(readFile(judged, expected, error));
    // The comparison is character by character, so besides the order of the keys it fixes the
    // indent, the way numbers are written and the newline at the end of the file.
    EXPECT_EQ(text, expected);

    const nlohmann::json d = nlohmann::json::parse(text);
    std::vector<std::string> keys, audioKeys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    for (const auto& [k, v] : d["audio"].items()) audioKeys.push_back(k);
    // The parsed object hands out its keys sorted whatever their order in the file, so this checks
    // that exactly these entries exist. Their order in the file is settled by the comparison with
    // Python's text. A new field in the diagnostics has to be added here.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"app", "audio", "cpuThreads", "gpu", "note", "os", "ramBytes"}));
    EXPECT_EQ(audioKeys, (std::vector<std::string>{"backend", "buffer", "cpuLoad", "nullBackend", "overloads",
                                                   "sampleRate"}));
    EXPECT_EQ(d["app"], "1.0.0");
    EXPECT_EQ(d["audio"]["nullBackend"], true);
    EXPECT_EQ(d["audio"]["backend"], s.backend);
    EXPECT_EQ(d["audio"]["sampleRate"], s.sampleRate);
    EXPECT_EQ(d["audio"]["buffer"], s.periodFrames);
    EXPECT_TRUE(d["audio"]["cpuLoad"].is_number());
    EXPECT_EQ(d["note"], "Sin rutas personales, audio ni claves.");
    EXPECT_EQ(d["gpu"], "llvmpipe (prueba)");
    EXPECT_EQ(d["os"], "Linux");
    EXPECT_EQ(d["ramBytes"], systemInfo().ramBytes);
    EXPECT_EQ(d["cpuThreads"], systemInfo().cpuThreads);

    // Nothing personal: no folder, no device name, no user name.
    std::vector<std::string> personal = {pathToUtf8(test::tempHome()), pathToUtf8(appDataDir()),
                                         pathToUtf8(config->root()), "/home/", "/tmp/"};
    if (const char* home = std::getenv("HOME")) personal.push_back(home);
    // An empty name has to be left out, because contains() finds the empty string in any text and
    // the check below would then fail without a reason.
    if (!s.device.empty()) personal.push_back(s.device);
    for (const std::string& name : app->engine.listOutputDevices()) personal.push_back(name);
    // The user name is looked for with its quotes, as a complete JSON string, so a short name that
    // happens to be part of an ordinary word in the file does not count.
    if (const passwd* pw = getpwuid(getuid())) personal.push_back(std::string("\"") + pw->pw_name + "\"");
    for (const std::string& p : personal) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(contains(text, p));
    }

    // Two exports in the same second: one file, the second's text.
    app->glRenderer = "otra GPU";
    // The time stamp is passed in, so two exports of the same second can be made without depending
    // on the clock. An empty result means that writing failed.
    ASSERT_FALSE(app->writeDiagnostics("2026-01-02_03-04-05", error).empty()) << error;
    ASSERT_FALSE(app->writeDiagnostics("2026-01-02_03-04-05", error).empty()) << error;
    app->glRenderer = "tercera GPU";
    const std::string last = app->writeDiagnostics("2026-01-02_03-04-05", error);
    // One file comes from the button and one from the three calls that share a stamp; a later call
    // replaces the text of the one before.
    EXPECT_EQ(diagnostics().size(), 2u);
    ASSERT_TRUE(readFile(utf8ToPath(last), text, error));
    EXPECT_TRUE(contains(text, "tercera GPU"));
}

// --- Audio and devices ------------------------------------------------------------------------

class AudioWindowUi : public WindowsUi {
protected:
    static void SetUpTestSuite() {
        // This static function hides the base's, so the base has to be called by name. One
        // PulseAudio server serves the whole suite; it starts after the base is set up and stops
        // before the base is torn down.
        WindowsUi::SetUpTestSuite();
        pulse_.start();
    }
    static void TearDownTestSuite() {
        pulse_.stop();
        WindowsUi::TearDownTestSuite();
    }
    void SetUp() override {
        WindowsUi::SetUp();
        if (HasFatalFailure()) return;
        pulse_.requireRunning();
        // A fatal failure inside requireRunning does not leave this function by itself, so it is
        // asked for again before the engine is touched.
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(app->engine.ensureContext(error)) << error;
        // Set once and not in `draw`, unlike in the other two fixtures: the tests of the close
        // button need the flag to stay false after the click.
        app->windows.audioSettings.show = true;
        draw = [&] { app->drawAudioSettings(); };
    }
    ImGuiWindow* audioWindow() { return ImGui::FindWindowByName("Audio y dispositivos"); }
    // Opens the combo `id` and tells which rows are drawn selected (highlighted), then closes it.
    std::vector<bool> comboRows(const char* id, int rows) {
        std::vector<bool> selected;
        clickItem(idIn(audioWindow(), id));
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        // An empty result means that the list did not open. The callers assert on the size first,
        // so that case cannot pass for a list without a selected row.
        if (!popup || !popup->Active) return selected;
        const float step = ImGui::GetTextLineHeightWithSpacing();
        for (int i = 0; i < rows; ++i) {
            // The middle of row i is i + 0.5 steps below the padding: with a padding of 8 and a
            // step of 17, row 2 is sampled 50 pixels down. The column lies 3 pixels inside the
            // right edge, away from the start of the text, so that the row's background is read
            // and not a letter.
            const int y = int(popup->Pos.y + popup->WindowPadding.y + step * (float(i) + 0.5f));
            const int x = int(popup->Pos.x + popup->Size.x - popup->WindowPadding.x - 3.0f);
            selected.push_back(near(pixel(x, y), 0x302B54, 6));
        }
        // Escape closes the list without choosing, which the caller relies on when it checks that
        // the settings are unchanged.
        press(ImGuiKey_Escape);
        return selected;
    }
    static inline test::SuitePulseServer pulse_;
};

TEST_F(AudioWindowUi, ComboPreviewsShowSavedValuesThatNoItemMatches) {
    struct Row {
        const char* name;
        std::string output;
        int buffer;
        const char* outPreview;
        const char* bufPreview;
        int outSelected, bufSelected;  // row drawn selected, -1 for none
    };
    // Row 0 of the output list is the system default, so the first listed device is row 1. In the
    // list of buffers 256 is row 3 and 1024 is row 5; 48 is not offered, so no row may be
    // highlighted while the preview still shows it.
    const std::vector<Row> rows = {
        {"saved device no longer listed, odd buffer", "Altavoces USB", 48, "Altavoces USB", "48 muestras", -1,
         -1},
        {"listed device, listed buffer", kSinkName, 256, kSinkName, "256 muestras", 1, 3},
        {"system default", "", 1024, "Predeterminada del sistema", "1024 muestras", 0, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The values come from the settings file, as at start-up.
        {
            Settings file;
            file.outputDevice = r.output;
            file.bufferFrames = r.buffer;
            std::string error;
            ASSERT_TRUE(file.save(error)) << error;
            ASSERT_TRUE(app->settings.load(error)) << error;
        }
        ASSERT_EQ(app->settings.bufferFrames, r.buffer);
        frames(2);
        const std::string text = capture();
        EXPECT_TRUE(contains(text, std::string("Salida { ") + r.outPreview + " }")) << text;
        EXPECT_TRUE(contains(text, std::string("Bufer { ") + r.bufPreview + " }")) << text;
        ASSERT_GE(app->windows.audioSettings.outputNames.size(), 1u);
        ASSERT_EQ(app->windows.audioSettings.outputNames[0], kSinkName);
        const std::vector<bool> outRows =
            comboRows("##out", 1 + int(app->windows.audioSettings.outputNames.size()));
        const std::vector<bool> bufRows = comboRows("##buf", 6);
        ASSERT_FALSE(outRows.empty());
        ASSERT_EQ(bufRows.size(), 6u);
        for (int i = 0; i < int(outRows.size()); ++i) EXPECT_EQ(outRows[size_t(i)], i == r.outSelected) << i;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(bufRows[size_t(i)], i == r.bufSelected) << i;
        // Choosing nothing changed nothing.
        EXPECT_EQ(app->settings.outputDevice, r.output);
        EXPECT_EQ(app->settings.bufferFrames, r.buffer);
    }
}

TEST_F(AudioWindowUi, WithAProjectTheRateIsTheProjectsAndNoRadioButtonIsDrawn) {
    frames(2);
    std::string text = capture();
    EXPECT_TRUE(contains(text, "44,1 kHz")) << text;
    EXPECT_TRUE(contains(text, "48 kHz"));
    app->projectOpen = true;
    app->project.sampleRate = 44100;
    frames(1);
    text = capture();
    EXPECT_TRUE(contains(text, "Frecuencia 44100 Hz (la del proyecto) (?)")) << text;
    EXPECT_FALSE(contains(text, "44,1 kHz"));
    EXPECT_FALSE(contains(text, "48 kHz"));
}

TEST_F(AudioWindowUi, TheStatusTableIsTheEnginesForTheNullSinkAndTheSilentMode) {
    app->settings.outputDevice = kSinkName;
    app->openAudioDevice();
    AudioStatus s = app->engine.status();
    ASSERT_TRUE(s.open) << pulse_.daemon().log();
    ASSERT_FALSE(s.silent);
    frames(3);
    // The audio thread goes on counting while the window is drawn, so the exact number on show
    // cannot be known. It is read just before and just after the capture, and the shown value must
    // lie between the two.
    const int64_t before = app->engine.status().callbacks;
    std::string text = capture();
    const int64_t after = app->engine.status().callbacks;
    shot("windows_audio_settings.png");
    char granted[64], latency[96];
    // A period count below 1 is expected to be shown as 1, so the expected text applies the same
    // lower limit.
    std::snprintf(granted, sizeof granted, "%d muestras x %d periodos", s.periodFrames,
                  std::max(s.periods, 1));
    std::snprintf(latency, sizeof latency, "%.2f ms (estimacion por bufer, no medicion fisica)",
                  s.outputLatencyMs);
    EXPECT_EQ(rowValue(text, "Sistema de audio"), "PulseAudio") << text;
    EXPECT_EQ(rowValue(text, "Dispositivo"), kSinkName);
    EXPECT_EQ(rowValue(text, "Bufer concedido"), granted);
    EXPECT_EQ(rowValue(text, "Latencia de salida"), latency);
    EXPECT_EQ(rowValue(text, "Entrada"), "desactivada");
    EXPECT_EQ(rowValue(text, "Latencia de efectos"), "0 muestras (los efectos TAVRO no anaden retardo)");
    const int64_t shown = std::stoll(rowValue(text, "Callbacks"));
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);
    EXPECT_EQ(rowValue(text, "Sobrecargas (>90 %)"), std::to_string(app->engine.status().overloads));
    EXPECT_NE(rowValue(text, "Carga del callback").find("% (pico "), std::string::npos);
    EXPECT_TRUE(contains(text, "ASIO: pendiente (se usa WASAPI en Windows)."));
    EXPECT_FALSE(contains(text, "No se encontro ningun dispositivo de salida"));
    EXPECT_EQ(rowValue(text, "Frecuencia"), std::to_string(s.sampleRate) + " Hz");
    // Counts the amber pixels of the whole window. The open device's count is the baseline, since
    // other parts may have that colour too; the silent state must add more than 200, which a few
    // stray pixels would not reach.
    auto amberPixels = [&] {
        int n = 0;
        ImGuiWindow* w = audioWindow();
        for (int y = int(w->Pos.y); y < int(w->Pos.y + w->Size.y); ++y)
            for (int x = int(w->Pos.x); x < int(w->Pos.x + w->Size.x); ++x)
                if (near(pixel(x, y), ThemeColor::Warning, 24)) ++n;
        return n;
    };
    const int amberOpen = amberPixels();

    // Silent: the engine's clock runs on the null back-end, with the amber line.
    {
        // The block ends the variable's life right after the device has been opened, so the
        // unreachable address is in force for that one call.
        test::PulseServerVariable nowhere("unix:/nonexistent/tavro");
        app->openAudioDevice();
    }
    s = app->engine.status();
    ASSERT_TRUE(s.silent);
    frames(2);
    text = capture();
    EXPECT_EQ(rowValue(text, "Sistema de audio"), s.backend);
    EXPECT_EQ(rowValue(text, "Dispositivo"), s.device);
    EXPECT_TRUE(contains(text,
                         "No se encontro ningun dispositivo de salida. El reloj del motor avanza, pero no "
                         "suena nada."))
        << text;
    // One more ordinary frame is drawn after the text capture, so the pixels counted next come
    // from a frame that was not being logged.
    frames(1);
    EXPECT_GT(amberPixels(), amberOpen + 200) << "the silent line is amber";
    shot("windows_audio_settings_silent.png");

    // Closed: the engine's figures only.
    app->engine.closeDevice();
    frames(1);
    text = capture();
    EXPECT_EQ(rowValue(text, "Sistema de audio"), "detenido");
    for (const char* row : {"Dispositivo", "Bufer concedido", "Latencia de salida"}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rowValue(text, row), "-");
    }
}

TEST_F(AudioWindowUi, TheEffectsLatencyIsTheLongestTrackPathOfThePublishedGraph) {
    struct Row {
        const char* name;
        int onTrack, onMaster;  // true-peak limiters
        const char* shown;
    };
    // Each limiter delays by 107 samples and the master's delay comes after the track's, so two on
    // the track and one on the master give 3 x 107 = 321.
    const Row rows[] = {
        {"no effect delays", 0, 0, "0 muestras (los efectos TAVRO no anaden retardo)"},
        {"a true-peak limiter on one track", 1, 0, "107 muestras"},
        {"one on the master", 0, 1, "107 muestras"},
        {"two on a track and one on the master", 2, 1, "321 muestras"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app->projectOpen = true;
        // A new project for each row, so that the limiters of one case do not add to the next.
        app->project = Project{};
        app->project.sampleRate = 48000;
        Track* t = app->project.addTrack("Voz", TrackRole::LeadVocal);
        for (int i = 0; i < r.onTrack; ++i) addBuiltinEffect(t->inserts, FxKind::TpLimiter);
        for (int i = 0; i < r.onMaster; ++i) addBuiltinEffect(app->project.masterInserts, FxKind::TpLimiter);
        // A second track without effects: its path is shorter than that of "Voz" when that one
        // holds a limiter, so the expected figure must be the longest path and not that of the
        // last track.
        app->project.addTrack("Base", TrackRole::Instrumental);
        // The window reads the delay from the graph the engine has been given, so the changed
        // project must be passed on before the frame is drawn.
        app->syncEngine();
        frames(1);
        EXPECT_EQ(rowValue(capture(), "Latencia de efectos"), r.shown);
    }
}

TEST_F(AudioWindowUi, AplicarWhilePlayingResumesAtTheSameFrameOnTheReopenedDevice) {
    test::addVoiceTrack(*app);
    app->settings.outputDevice = kSinkName;
    app->openAudioDevice();
    ASSERT_TRUE(app->engine.status().open);
    frames(2);
    app->settings.bufferFrames = 512;
    // The button is focused before playback starts, so that a single key press triggers it later
    // and little time passes between the reading of the playhead and the reopening.
    ASSERT_TRUE(focus(idIn(audioWindow(), "Aplicar")));
    app->engine.play();
    // Waiting until 12000 frames have gone by, a quarter of a second at 48 kHz, puts the playhead
    // clearly away from 0. A restart from the beginning would then show up as a position below
    // `before`.
    ASSERT_TRUE(waitFor([&] { return app->engine.published.playhead.load() > 12000; }));
    key(ImGuiKey_Enter, true);  // the focused "Aplicar"
    // Read after the key press is queued but before the frame that acts on it, so the resumed
    // position cannot rightly be smaller. Reading it after that frame would already include the
    // reopening.
    const int64_t before = app->engine.published.playhead.load();
    frames(1);
    key(ImGuiKey_Enter, false);
    frames(1);
    EXPECT_EQ(app->engine.config.bufferFrames, 512);
    ASSERT_TRUE(waitFor([&] { return app->engine.published.playing.load(); }));
    const int64_t after = app->engine.published.playhead.load();
    EXPECT_GE(after, before);
    EXPECT_LT(after, before + 12000) << "resumed where it was, not from the start";
    EXPECT_EQ(app->engine.status().device, kSinkName);
    app->engine.stop();
}

TEST_F(AudioWindowUi, ClosingTheWindowSavesTheSettingsOnceEachTime) {
    const fs::path file = appDataDir() / "settings.json";
    frames(3);
    std::error_code ec;
    // The file is removed first so that its existence after the click proves a new save. The odd
    // buffer size set next shows that the current settings were written.
    fs::remove(file, ec);
    app->settings.bufferFrames = 128;
    clickClose(audioWindow());
    EXPECT_FALSE(app->windows.audioSettings.show);
    frames(1);
    ASSERT_TRUE(fs::exists(file)) << "saved on closing";
    Settings saved;
    std::string error;
    ASSERT_TRUE(saved.load(error)) << error;
    EXPECT_EQ(saved.bufferFrames, 128);
    // Removed a second time: if the closed window went on saving in later frames, the file would
    // come back within the five drawn here.
    fs::remove(file);
    frames(5);
    EXPECT_FALSE(fs::exists(file)) << "only once";
    app->windows.audioSettings.show = true;
    frames(3);
    EXPECT_FALSE(fs::exists(file)) << "not while shown";
    clickClose(audioWindow());
    frames(1);
    EXPECT_TRUE(fs::exists(file)) << "saved again on the second close";
}

// --- The menu and the workspace ---------------------------------------------------------------

TEST_F(WindowsUi, TheWindowsMenuFlipsTheHistoryAndMonitorThatTheWorkspaceDraws) {
    app->projectOpen = true;
    draw = [&] { runFrame(*app); };
    frames(3);
    ImGuiWindow* bar = ImGui::FindWindowByName("##TopBar");
    ASSERT_NE(bar, nullptr);
    // Moves down a menu window until `label` is the hovered item; clicks it when asked.
    auto hoverItem = [&](const std::string& window, const char* label, bool press) {
        ImGuiWindow* w = ImGui::FindWindowByName(window.c_str());
        ASSERT_NE(w, nullptr) << window;
        // A label's id depends on the window it belongs to, so it is computed from the menu window
        // just found and then compared with what the library reports as hovered.
        const ImGuiID id = idIn(w, label);
        // Steps of 4 pixels are smaller than a menu row, so no row is jumped over. Two frames are
        // drawn at each position so that the hover state has caught up with the pointer before it
        // is read.
        for (float y = w->Pos.y + 4.0f; y < w->Pos.y + w->Size.y; y += 4.0f) {
            mouseMove(ImVec2(w->Pos.x + 30.0f, y));
            frames(2);
            if (GImGui->HoveredId != id) continue;
            if (press) {
                mouseButton(true);
                frames(1);
                mouseButton(false);
                frames(2);
            }
            // The pointer is left on the item. When the item was not pressed this keeps its
            // submenu open for the next call, which searches in that submenu.
            return;
        }
        FAIL() << label << " not found in " << window;
    };
    // The popup's id comes from its label and the top bar's id, and the library names a popup's
    // window after that id in eight hex digits. The first submenu below it is named by depth,
    // which is why "##Menu_00" can be written out further down.
    const ImGuiID menuId = ImHashStr("##mainmenu", 0, bar->ID);
    char menuWindow[32];
    std::snprintf(menuWindow, sizeof menuWindow, "##Popup_%08x", menuId);
    struct Row {
        const char* item;
        bool* flag;
        const char* window;
        bool docked;  // placed by the preset; the mastering window floats
    };
    const Row rows[] = {
        {"Historial y revisiones", &app->windows.history.show, "###history", true},
        {"Mastering", &app->windows.mastering.show, "Mastering###mastering", false},
        {"TAVRO PRODUCER (asistente)", &app->windows.producer.show, "TAVRO PRODUCER###producer", false},
        {"Monitor del sistema", &app->windows.monitor.show, "###monitor", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        EXPECT_FALSE(*r.flag) << "the preset keeps it hidden";
        run(1, [&] {
            // The menu is opened by id inside a frame and before the workspace is drawn, so the
            // top bar finds it open in that same frame.
            ImGui::OpenPopupEx(menuId);
            draw();
        });
        frames(2);
        hoverItem(menuWindow, "Ventanas", false);
        hoverItem("##Menu_00", r.item, true);
        EXPECT_TRUE(*r.flag);
        mouseMove(ImVec2(-1000, -1000));
        frames(3);
        if (!r.docked) {
            ImGuiWindow* w = ImGui::FindWindowByName(r.window);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->WasActive) << "drawn by the workspace";
            continue;
        }
        // Drawn by the workspace, docked beside the inspector where the preset placed it.
        EXPECT_NE(dock::windowNode(r.window), 0u);
        EXPECT_FALSE(dock::windowRect(r.window).IsInverted());
    }
    // Both panels are open by now, so the same node means that they are two tabs of one leaf and
    // not two separate docked areas.
    EXPECT_EQ(dock::windowNode("###history"), dock::windowNode("###monitor"));
    shot("windows_workspace.png");
}

}  // namespace
}  // namespace tavro
