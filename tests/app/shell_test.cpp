// The shell's decisions without a window: the top bar's width classes and what each shows,
// the "back" target, the metre, key and UI-size items, the status bar's engine text, the
// new-project clamps and preview, the My projects scan, the home screen's layout and status
// rows, and the App operations behind the tempo drag, saved workspaces, the recovery dialog's
// "Descartar" and the first-run dialog's "Empezar".
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "panels/shell_rules.h"
#include "foundation/text.h"
#include "app_test_util.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Tests plain rule functions, which take values and return a decision or a text, and App
// operations run on an App with a null window. The rule tests compare results row by row, mostly
// at the limits where a decision changes. Those that need files build a tree in a temporary folder
// through put, which creates missing parent folders and replaces existing text. The App tests
// declare a FreshConfig before the App, so it is built first and destroyed last and covers the
// App's whole life.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Turns the class into text so that a failed comparison prints a readable name. "?" is returned
// only for a value outside the four enumerators.
const char* className(TopBarClass c) {
    switch (c) {
        case TopBarClass::VeryNarrow: return "very narrow";
        case TopBarClass::Narrow: return "narrow";
        case TopBarClass::Medium: return "medium";
        case TopBarClass::Wide: return "wide";
    }
    return "?";
}

TEST(TopBar, WidthClassesAtTheirBoundsAndScales) {
    struct Row {
        float w, s;
        TopBarClass expected;
    };
    // The class depends on width divided by scale, and each bound belongs to the wider class. 779
    // at 1.5 is 519.3, just under 520, so very narrow; 2460 at 1.5 is exactly 1640, so wide.
    const Row rows[] = {
        {519, 1, TopBarClass::VeryNarrow},        {520, 1, TopBarClass::Narrow},
        {1099, 1, TopBarClass::Narrow},           {1100, 1, TopBarClass::Medium},
        {1639, 1, TopBarClass::Medium},           {1640, 1, TopBarClass::Wide},
        {1099 * 1.5f, 1.5f, TopBarClass::Narrow}, {1100 * 1.5f, 1.5f, TopBarClass::Medium},
        {779, 1.5f, TopBarClass::VeryNarrow},     {2460, 1.5f, TopBarClass::Wide},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + " at " + std::to_string(r.s));
        EXPECT_STREQ(className(topBarClass(r.w, r.s)), className(r.expected));
    }
}

TEST(TopBar, WhatEachClassShows) {
    // narrow: dot, no undo/redo, no metronome, time as text, import, no figures.
    const TopBarShows n = topBarShows(TopBarClass::Narrow);
    EXPECT_TRUE(n.stateDot && n.timeText && n.import && n.brand && n.back && n.loop && n.save);
    EXPECT_FALSE(n.undoRedo || n.metronome || n.figures || n.engineDot);
    EXPECT_EQ(n.reservedButtons, 4);
    // very narrow: also no brand, back, loop or save; three buttons reserved.
    const TopBarShows v = topBarShows(TopBarClass::VeryNarrow);
    EXPECT_FALSE(v.brand || v.back || v.loop || v.save);
    EXPECT_TRUE(v.stateDot && v.import);
    EXPECT_EQ(v.reservedButtons, 3);
    // medium: title with undo/redo, metronome, engine dot; no figures, no import.
    const TopBarShows m = topBarShows(TopBarClass::Medium);
    EXPECT_TRUE(m.undoRedo && m.metronome && m.engineDot && m.save);
    EXPECT_FALSE(m.stateDot || m.timeText || m.import || m.figures);
    // wide: the DSP, memory and latency figures too.
    EXPECT_TRUE(topBarShows(TopBarClass::Wide).figures);
}

TEST(TopBar, BackGoesToTheBarStartOrThePreviousBar) {
    // 4/4 at 120 BPM and 48 kHz: a bar is 96000 frames.
    const int64_t bar = 96000;
    struct Row {
        const char* what;
        int64_t playhead, expected;
    };
    // Bars count from 1, so bar 3 starts at 2 x 96000. Five frames past it is about 0.00005 bar,
    // inside the tolerance of 0.0001 bar (9.6 frames), and still counts as the start. Without that
    // tolerance, pressing "back" just after a bar line would return to the same line instead of
    // the previous bar. The target never goes below 0.
    const Row rows[] = {
        {"start of bar 3", 2 * bar, 1 * bar},
        {"just after the start of bar 3 (within 0.0001 bar)", 2 * bar + 5, 1 * bar},
        {"middle of bar 3", 2 * bar + bar / 2, 2 * bar},
        {"inside bar 1", bar / 3, 0},
        {"just before the end of bar 1", bar - 1, 0},
        {"start", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(backTarget(r.playhead, 48000, 120.0, 4, 4), r.expected);
    }
    // 6/8 at 90 BPM: 6 x 32000 x 0.5 = 96000 frames too; a tempo of 0 counts as 120.
    EXPECT_EQ(backTarget(3 * bar, 48000, 90.0, 6, 8), 2 * bar);
    // 10000 frames is far beyond the tolerance, so the target is the start of the current bar.
    EXPECT_EQ(backTarget(3 * bar + 10000, 48000, 90.0, 6, 8), 3 * bar);
    EXPECT_EQ(backTarget(2 * bar, 48000, 0.0, 4, 4), bar);
}

TEST(TopBar, MetreKeyAndUiSizeItems) {
    // A metre that is not in the list, such as 9/8, falls back to the 4/4 item, so the index can
    // be used without a check.
    EXPECT_STREQ(metreItems()[size_t(metreIndex(9, 8))].text, "4/4");
    EXPECT_STREQ(metreItems()[size_t(metreIndex(7, 8))].text, "7/8");
    EXPECT_STREQ(metreItems()[size_t(metreIndex(12, 8))].text, "12/8");
    ASSERT_EQ(keyItems().size(), 25u);
    // Unknown and empty keys both select "-", the item at index 0.
    EXPECT_STREQ(keyItems()[size_t(keyIndex("Fa"))], "-");
    EXPECT_STREQ(keyItems()[size_t(keyIndex(""))], "-");
    EXPECT_STREQ(keyItems()[size_t(keyIndex("F#"))], "F#");
    EXPECT_EQ(keyIndex("G"), 7) << "G comes before F#";
    EXPECT_EQ(keyIndex("f#"), 0) << "exact text only";

    // Counting over all sizes shows that no two items are ticked at once. A scale of 1.14 is too
    // far from 115 % to tick it, while 1.155 is close enough; the tolerance therefore lies between
    // those two distances.
    int checked114 = 0, checked1155 = 0;
    for (double size : uiSizes()) {
        checked114 += uiSizeChecked(1.14f, size);
        if (uiSizeChecked(1.155f, size)) {
            ++checked1155;
            EXPECT_EQ(uiSizeLabel(size), "115 %");
        }
    }
    EXPECT_EQ(checked114, 0);
    EXPECT_EQ(checked1155, 1);
    EXPECT_EQ(uiSizeLabel(0.85), "85 %");
    EXPECT_EQ(uiSizeLabel(2.0), "200 %");
}

TEST(StatusBar, EngineTexts) {
    AudioStatus st;
    // A default AudioStatus is not open, which is enough for the "stopped" text in both the long
    // and the short form.
    EXPECT_EQ(statusEngineText(st), "Motor de audio detenido");
    EXPECT_EQ(statusShortEngineText(st), "Motor de audio detenido");
    st.open = true;
    st.backend = "PulseAudio";
    st.device = "Altavoces";
    st.sampleRate = 44100;
    st.periodFrames = 256;
    st.periods = 0;
    // A period count of 0 is shown as 1, so the buffer never reads "x 0". The rate is written in
    // kHz with its decimal: 44100 becomes 44.1.
    EXPECT_EQ(statusEngineText(st), "PulseAudio  |  Altavoces  |  44.1 kHz  |  bufer 256 x 1");
    st.periods = 3;
    EXPECT_EQ(statusEngineText(st), "PulseAudio  |  Altavoces  |  44.1 kHz  |  bufer 256 x 3");
    EXPECT_EQ(statusShortEngineText(st), "PulseAudio  |  44.1 kHz");
    st.silent = true;
    // Silent mode replaces the whole text even though the status is still open with a backend and
    // device filled in, so it has to be tested before those are printed.
    EXPECT_EQ(statusEngineText(st), "Sin salida de audio (modo silencioso)");
}

TEST(NewProject, TempoAndMetreClamps) {
    EXPECT_EQ(clampNewProjectTempo(1000.0), 999.0);
    EXPECT_EQ(clampNewProjectTempo(5.0), 20.0);
    // NaN is false in every ordered comparison, so std::clamp would hand it back unchanged. The
    // rule must catch it and give the lower limit.
    EXPECT_EQ(clampNewProjectTempo(std::nan("")), 20.0);
    EXPECT_EQ(clampNewProjectTempo(128.5), 128.5);
    struct Row {
        int beats, unit, beatsOut, unitOut;
    };
    // Beats are held to 1..32. A unit that is not accepted becomes 4, whether too small (0), in
    // between (3) or too large (32); 2, 8 and 16 pass. The two are corrected separately: 7/3 keeps
    // its 7 beats.
    const Row rows[] = {{7, 3, 7, 4},  {0, 8, 1, 8}, {40, 16, 32, 16},
                        {-3, 2, 1, 2}, {5, 0, 5, 4}, {3, 32, 3, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.beats) + "/" + std::to_string(r.unit));
        // The clamp changes its arguments in place, so it gets copies and the row keeps the input
        // for the trace.
        int b = r.beats, u = r.unit;
        clampNewProjectMetre(b, u);
        EXPECT_EQ(b, r.beatsOut);
        EXPECT_EQ(u, r.unitOut);
    }
}

TEST(NewProject, PreviewAndCreateRule) {
    // '?' and ':' each become '_' and the space stays, giving "Mi tema__ v2". The same cleaned
    // name is used for the folder and for the file inside it.
    EXPECT_EQ(newProjectPreview("/m/P", "Mi tema?: v2"), "Se creara: /m/P/Mi tema__ v2/Mi tema__ v2.tavro");
    EXPECT_FALSE(newProjectCanCreate("", "/m/P"));
    EXPECT_FALSE(newProjectCanCreate("Demo", ""));
    EXPECT_TRUE(newProjectCanCreate("Demo", "/m/P"));
}

TEST(MyProjects, OneLevelNewestFirstWithoutRevisionsOrBackups) {
    const fs::path root = test::makeTempDir("myprojects");
    const auto now = fs::file_time_type::clock::now();
    // Sets the modification time explicitly, since files written this quickly could otherwise
    // share a time and leave the order open.
    auto project = [&](const fs::path& p, int ageSeconds) {
        put(p, "{}");
        fs::last_write_time(p, now - std::chrono::seconds(ageSeconds));
    };
    project(root / "A" / "Demo.tavro", 30);
    project(root / "B" / "Demo.tavro", 10);
    project(root / "B" / "Otra.tavro", 20);
    // This file and the next two are one second old, newer than every real project, so if one
    // slipped into the list it would come first. The third lies directly in the root instead of in
    // a project folder.
    project(root / "C" / "Revisions" / "C_rev.tavro", 1);
    project(root / "C" / "Backups" / "C_1.tavro", 1);
    project(root / "suelto.tavro", 1);
    put(root / "A" / "notas.txt", "x");
    // The extension must match in lower case. This is a separate file from Demo.tavro only on a
    // case-sensitive file system.
    put(root / "A" / "Demo.TAVRO", "x");

    const std::vector<ProjectEntry> rows = listMyProjects(root);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, pathToUtf8(root / "B" / "Demo.tavro"));
    EXPECT_EQ(rows[1].path, pathToUtf8(root / "B" / "Otra.tavro"));
    EXPECT_EQ(rows[2].path, pathToUtf8(root / "A" / "Demo.tavro"));
    EXPECT_EQ(rows[0].name, "Demo");
    EXPECT_EQ(rows[2].name, "Demo");
    // A missing root gives an empty list and must not throw.
    EXPECT_TRUE(listMyProjects(root / "no-existe").empty());
}

TEST(Home, LayoutRecentRowsAndStatusFacts) {
    EXPECT_EQ(homeLayout(690, 1).columns, 1);
    EXPECT_EQ(homeLayout(700, 1).columns, 2);
    // Dividing by the scale comes first here too: 862.5 at 1.25 is 690, still one column.
    EXPECT_EQ(homeLayout(690 * 1.25f, 1.25f).columns, 1);
    // The content is 28 narrower than the window at this width, and stops growing at 1080 in a
    // wide one.
    EXPECT_FLOAT_EQ(homeLayout(690, 1).contentWidth, 662);
    EXPECT_FLOAT_EQ(homeLayout(2000, 1).contentWidth, 1080);

    const fs::path root = test::makeTempDir("home");
    put(root / "Proyectos" / "Demo" / "Demo.tavro", "{}");
    const RecentRow here = recentRow(pathToUtf8(root / "Proyectos" / "Demo" / "Demo.tavro"));
    EXPECT_TRUE(here.exists);
    EXPECT_EQ(here.label, "Demo");
    // The row shows the folder that holds the project's own folder, two levels above the file,
    // because the project folder would only repeat the label.
    EXPECT_EQ(here.where, pathToUtf8(root / "Proyectos"));
    const RecentRow gone = recentRow(pathToUtf8(root / "Proyectos" / "Borrado" / "Borrado.tavro"));
    EXPECT_FALSE(gone.exists);
    EXPECT_EQ(gone.label, "Borrado");
    EXPECT_EQ(gone.where, "(no encontrado)");

    const fs::path models = root / "Modelos de voz";
    // The total of 4 fits a.pth to d.safetensors. In the last three names the real extension is
    // .bak or .onnx1, or there is none, as std::filesystem sees no extension in plain "pth".
    for (const char* name :
         {"a.pth", "b.onnx", "c.tavrovoice", "d.safetensors", "e.PTH", "f.pth.bak", "g.onnx1", "pth"})
        put(models / name, "x");
    // A folder with a model's extension must not count, so the extension alone does not decide.
    fs::create_directories(models / "h.pth");
    EXPECT_EQ(countVoiceModels(models), 4);
    EXPECT_EQ(countVoiceModels(root / "sin modelos"), 0);

    // Walks up from a path that does not exist to the first parent that does. An existing folder
    // is returned as it is.
    EXPECT_EQ(nearestExistingFolder(root / "Proyectos" / "x" / "y"), root / "Proyectos");
    EXPECT_EQ(nearestExistingFolder(root), root);
}

struct ShellAppTest : ::testing::Test {
    test::FreshConfig config;
    App app{nullptr, "", ""};
    bool hasToast(const std::string& text) {
        for (const Toast& t : app.toasts)
            if (t.text.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(ShellAppTest, TheTempoDragIsOneUndoStepAndTheMetronomeFollows) {
    app.projectOpen = true;
    app.settings.metronome = true;
    // This test opens no device, so the click sounds and the device rate are set by hand before
    // the metronome is rendered.
    app.engine.makeClicks(48000);
    app.engine.requests.deviceRate.store(48000);
    // Activation without a change takes no checkpoint.
    app.tempoDragChange(120.0);
    app.tempoDragEnd();
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_FALSE(app.dirty);

    // The first real change takes the checkpoint and the later ones join it, including the
    // out-of-range 2000. One step is left however many values the drag passes through.
    app.tempoDragChange(121.0);
    app.tempoDragChange(150.0);
    app.tempoDragChange(2000.0);
    app.tempoDragChange(150.0);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Tempo");
    EXPECT_EQ(app.project.bpm, 150.0);
    app.tempoDragEnd();
    EXPECT_TRUE(app.dirty);

    // The rendered metronome: clicks start every 60 / 150 s = 19200 frames.
    std::vector<float> l(96000, 0.0f), r(96000, 0.0f);
    app.engine.renderMetronome(l.data(), r.data(), 0, 96000);
    std::vector<int> onsets;
    // An onset is a sound sample right after a silent one, at least 1000 frames past the last
    // onset. That gap is needed because a click's own waveform can touch zero and would otherwise
    // count several times.
    for (int i = 0; i < 96000; ++i)
        if (l[size_t(i)] != 0.0f && (i == 0 || l[size_t(i - 1)] == 0.0f) &&
            (onsets.empty() || i - onsets.back() > 1000))
            onsets.push_back(i);
    // The render holds 96000 / 19200 = 5 beats. Three onsets are required before the two distances
    // below are read by index.
    ASSERT_GE(onsets.size(), 3u);
    EXPECT_EQ(onsets[1] - onsets[0], 19200);
    EXPECT_EQ(onsets[2] - onsets[1], 19200);

    app.undo();
    // Undo gives the tempo from before the drag, not 121 or another value on the way.
    EXPECT_EQ(app.project.bpm, 120.0);
}

TEST_F(ShellAppTest, ASavedWorkspaceIsChosenOnlyWhenItsFileReads) {
    // No file exists under this name. The current workspace and the pending layout must both stay
    // as they were, or the App would show a name whose layout it never loaded.
    EXPECT_FALSE(app.chooseSavedWorkspace("Perdido"));
    EXPECT_EQ(app.currentWorkspace, "Produccion");
    EXPECT_TRUE(app.pendingLayoutIni.empty());
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().colour, toast_colour::kError);

    put(appDataDir() / "workspaces" / "Mio.ini", "[Window][x]\n");
    EXPECT_TRUE(app.chooseSavedWorkspace("Mio"));
    EXPECT_EQ(app.currentWorkspace, "Mio");
    EXPECT_EQ(app.pendingLayoutIni, "[Window][x]\n");
}

TEST_F(ShellAppTest, DiscardMovesTheAutosaveUnderATimedName) {
    const fs::path autosave = appDataDir() / "Recovery" / "autosave.tavro";
    put(autosave, "{\"a\":1}");
    app.recoveryAutosavePath = pathToUtf8(autosave);
    // The time is passed in as text instead of being read from the clock, so the new file name is
    // known exactly.
    app.discardRecovery("2025-05-02_14-03-09");
    EXPECT_TRUE(app.recoveryAutosavePath.empty());
    EXPECT_FALSE(fs::exists(autosave));
    const fs::path kept = appDataDir() / "Recovery" / "descartado_2025-05-02_14-03-09.tavro";
    ASSERT_TRUE(fs::exists(kept));
    std::string text, error;
    ASSERT_TRUE(readFile(kept, text, error));
    EXPECT_EQ(text, "{\"a\":1}");

    // A rename that fails still ends the offer.
    app.recoveryAutosavePath = pathToUtf8(appDataDir() / "Recovery" / "no-existe.tavro");
    // The path names a file that was never made, so there is nothing to rename.
    app.discardRecovery("2025-05-02_14-03-10");
    EXPECT_TRUE(app.recoveryAutosavePath.empty());
}

TEST_F(ShellAppTest, FirstRunEndsOnlyWithEmpezar) {
    app.startup();
    EXPECT_TRUE(app.windows.firstRun.open);
    // The folder is changed and the program closes before "Empezar".
    app.settings.projectsDir = "/tmp/otra carpeta";
    // Shut down before the next App starts, which then knows only what was stored in the shared
    // configuration.
    app.shutdown();
    {
        App again(nullptr, "", "");
        again.startup();
        // The changed folder was kept but the dialog opens again: storing settings does not by
        // itself finish the first run.
        EXPECT_TRUE(again.windows.firstRun.open);
        EXPECT_EQ(again.settings.projectsDir, "/tmp/otra carpeta");
        again.finishFirstRun();
        EXPECT_TRUE(again.settings.firstRunDone);
        EXPECT_TRUE(again.engine.isOpen()) << "the device is reopened";
        again.shutdown();
    }
    // A third App on the same configuration proves that the finished first run was stored and not
    // just held in memory.
    App third(nullptr, "", "");
    third.startup();
    EXPECT_FALSE(third.windows.firstRun.open);
    third.shutdown();
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// "Grabar mi voz": an untitled project with one armed lead-vocal track "Voz", one undo step,
// and the project not marked modified.
TEST(HomeCards, RecordMyVoiceMakesAnArmedVoiceTrackInANewProject) {
    test::FreshConfig config;
    App app{nullptr, "", ""};
    app.startVoiceRecording();
    EXPECT_TRUE(app.projectOpen);
    ASSERT_EQ(app.project.tracks.size(), 1u);
    EXPECT_EQ(app.project.tracks[0].name, "Voz");
    EXPECT_EQ(app.project.tracks[0].role, TrackRole::LeadVocal);
    EXPECT_EQ(app.selectedTrackId, app.project.tracks[0].id);
    EXPECT_EQ(app.armedTrackId(), app.project.tracks[0].id);
    // There is an undo step and yet nothing is marked modified, so dirty cannot be worked out from
    // the undo stack.
    EXPECT_FALSE(app.dirty);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoStack.back().label, "Nueva pista de voz");
}

// The window title keeps the project's name whole while it fits and never passes 256 bytes; a
// cut never splits a character, and a 64 MiB name still gives a short title.
TEST(WindowTitle, NameCutAtACharacterBoundaryWithinTheLimit) {
    // With no project open, both the modified mark and the name are left out.
    EXPECT_EQ(windowTitle(false, true, "x"), "TAVRO STUDIO AI");
    EXPECT_EQ(windowTitle(true, false, "Tema"), "Tema - TAVRO STUDIO AI");
    EXPECT_EQ(windowTitle(true, true, "Tema"), "* Tema - TAVRO STUDIO AI");
    const std::string suffix = " - TAVRO STUDIO AI";
    // The suffix takes 18 bytes, which leaves 256 - 2 - 18 = 236 for the name. One byte more is
    // cut and the title is exactly 256 bytes long.
    const size_t room = kMaxWindowTitleBytes - 2 - suffix.size();  // with "* "
    const std::string fits(room, 'a');
    EXPECT_EQ(windowTitle(true, true, fits), "* " + fits + suffix);
    EXPECT_EQ(windowTitle(true, true, fits + "b").size(), kMaxWindowTitleBytes);
    // "ñ" is two bytes: a name whose last whole character would end one byte past the room.
    const std::string spanish = std::string(room - 1, 'a') + "\xC3\xB1";
    // The name is 235 + 2 = 237 bytes. Cutting at 236 would keep half of the last character and
    // give invalid UTF-8, so the whole character goes and the title ends at 255 bytes.
    EXPECT_EQ(windowTitle(true, true, spanish), "* " + std::string(room - 1, 'a') + suffix);
    const std::string huge(size_t(64) << 20, 'n');
    const std::string t = windowTitle(true, false, huge);
    EXPECT_LE(t.size(), kMaxWindowTitleBytes);
    EXPECT_TRUE(isValidUtf8(t));
    // Only the name is shortened. Cutting the finished title instead would lose the program's name
    // at its end.
    EXPECT_EQ(t.substr(t.size() - suffix.size()), suffix);
}

}  // namespace
}  // namespace tavro
