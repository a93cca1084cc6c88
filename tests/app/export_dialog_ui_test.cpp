// The export window in a real window under Xvfb, driven through the App's frame with
// synthetic keys and mouse: Tab walks the window's controls (which also tells which are
// shown and enabled), the mouse clicks them where the walk found them. Format choice,
// greyed-out dither kept for later, Exportar, progress and Cancelar, the report rows and
// "Abrir carpeta" through a recording xdg-open stand-in. Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "panels/export_dialog_rules.h"
#include "app_test_util.h"
#include "foundation/paths.h"
#include "imgui_internal.h"
#include "model/model_ops.h"
#include "support/app_window_test.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class ExportDialogUi : public test::AppWindowTest {
protected:
    fs::path projects, standIn;
    std::unique_ptr<test::EnvVar> path;

    void SetUp() override {
        if (!setUpApp(1600, 940)) return;
        shotPrefix = "export_dialog_";
        shotSuffix = ".png";
        projects = test::makeTempDir("ui-projects");
        app->settings.projectsDir = pathToUtf8(projects);
        // xdg-open stand-in: records its arguments, one per line.
        standIn = test::makeTempDir("ui-bin");
        {
            std::ofstream f(standIn / "xdg-open");
            f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
              << (standIn / "args").string() << ".tmp\"\nmv \"" << (standIn / "args").string() << ".tmp\" \""
              << (standIn / "args").string() << "\"\n";
        }
        fs::permissions(standIn / "xdg-open", fs::perms::owner_all);
        const char* oldPath = std::getenv("PATH");
        path = std::make_unique<test::EnvVar>("PATH",
                                              (standIn.string() + ":" + (oldPath ? oldPath : "")).c_str());
    }
    void TearDown() override {
        stopApp();
        path.reset();
    }

    ImGuiWindow* dialog() { return ImGui::FindWindowByName("Exportar###exportwin"); }
    ImGuiWindow* reportChild() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string(w->Name).find("##exportresults") != std::string::npos) return w;
        return nullptr;
    }
    // Opens the format combo and clicks the row of `format`.
    void chooseFormat(int format) {
        clickItem(idIn(dialog(), "##fmt"));
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        const float row = ImGui::GetTextLineHeightWithSpacing();
        const ImVec2 at(popup->Pos.x + 40.0f,
                        popup->Pos.y + popup->WindowPadding.y + row * (float(format) + 0.5f));
        click(at, [&] { body(); });
        frames(2);
        ASSERT_EQ(app->exportChoices.format, format);
    }
};

TEST_F(ExportDialogUi, FormatExportCancelReportAndOpenFolder) {
    // A saved project "Tema": one long track with reverbs, five minutes, so that its export
    // still runs when the Cancel click lands after the walks over the window, however busy
    // the machine (a run that ends first is only ever written in part: it is cancelled).
    app->project.name = "Tema";
    auto m = test::addMedia(app->media, "voz", {test::sine(48000 * 300, 220.0)});
    Track* t = app->project.addTrack("Voz", TrackRole::LeadVocal);
    app->project.addMediaClip(t->id, *m, 0);
    for (int i = 0; i < 4; ++i) addBuiltinEffect(app->project.findTrack(t->id)->inserts, FxKind::Reverb);
    fs::create_directories(projects / "Tema");
    app->projectPath = pathToUtf8(projects / "Tema" / "Tema.tavro");
    app->projectOpen = true;
    app->windows.exportDialog.open = true;
    frames(4);
    ASSERT_NE(dialog(), nullptr);
    shot("1_open");
    EXPECT_STREQ(app->exportChoices.name, "Tema");

    // No loop range and no active clip: only "Proyecto completo" of the three.
    std::set<ImGuiID> shown = reachable();
    EXPECT_TRUE(shown.count(idIn(dialog(), "Proyecto completo")));
    EXPECT_FALSE(shown.count(idIn(dialog(), "Loop")));
    EXPECT_FALSE(shown.count(idIn(dialog(), "Clip seleccionado")));
    EXPECT_TRUE(shown.count(idIn(dialog(), "Dither TPDF")));

    // Float and MP3 grey the dither out; it keeps its value for the formats that use it.
    const ImGuiID dither = idIn(dialog(), "Dither TPDF");
    for (int format : {2, 5, 6, 7}) {
        SCOPED_TRACE(format);
        chooseFormat(format);
        EXPECT_FALSE(reachable().count(dither));
        EXPECT_TRUE(app->exportChoices.dither);
    }
    shot("2_mp3");
    chooseFormat(1);
    EXPECT_TRUE(reachable().count(dither));
    EXPECT_TRUE(app->exportChoices.dither);

    // Exportar, then the progress bar with Cancelar in place of the button.
    clickItem(idIn(dialog(), "###export"));
    ASSERT_TRUE(app->exporting);
    ASSERT_TRUE(framesUntil([&] { return app->exportProgress->progress.load() > 0.01; }));
    shot("3_progress");
    std::set<ImGuiID> running = reachable();
    EXPECT_TRUE(running.count(idIn(dialog(), "Cancelar")));
    EXPECT_FALSE(running.count(idIn(dialog(), "###export")));
    EXPECT_FALSE(running.count(idIn(dialog(), "##fmt")));  // every choice greyed out
    clickItem(idIn(dialog(), "Cancelar"));
    ASSERT_TRUE(framesUntil([&] { return !app->exporting; }));
    ASSERT_EQ(app->exportResults.size(), 1u);
    EXPECT_EQ(app->exportResults[0].error, "Exportacion cancelada");
    EXPECT_FALSE(fs::exists(projects / "Tema" / "Exports" / "Tema.wav"));
    frames(2);
    shot("4_cancelled");

    // A loop range makes "Loop" appear; exporting it gives a report with its rows.
    app->project.loopStart = 0;
    app->project.loopEnd = 24000;
    frames(2);
    clickItem(idIn(dialog(), "Loop"));
    EXPECT_EQ(app->exportChoices.range, 1);
    clickItem(idIn(dialog(), "###export"));
    ASSERT_TRUE(framesUntil([&] { return !app->exporting; }));
    ASSERT_EQ(app->exportResults.size(), 1u);
    ASSERT_TRUE(app->exportResults[0].ok) << app->exportResults[0].error;
    EXPECT_TRUE(app->exportResults[0].verification.passed()) << app->exportResults[0].verification.message;
    EXPECT_TRUE(fs::exists(projects / "Tema" / "Exports" / "Tema.wav"));
    frames(3);
    shot("5_report");

    // "Abrir carpeta" hands the folder to xdg-open as one argument.
    ImGuiWindow* child = reportChild();
    ASSERT_NE(child, nullptr);
    click(ImVec2(child->Pos.x + 3.0f, child->Pos.y + 3.0f), [&] { body(); });  // Tab walks the report now
    clickItem(idInPushed(child, 0, "Abrir carpeta"));
    ASSERT_TRUE(framesUntil([&] { return fs::exists(standIn / "args"); }, 500));
    std::ifstream args(standIn / "args");
    std::vector<std::string> lines;
    for (std::string l; std::getline(args, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (projects / "Tema" / "Exports").string());
}

TEST(ExportDialogTexts, TailAndRateLines) {
    Project p;
    EXPECT_EQ(exportTailLine(p), "");
    for (int i = 0; i < 8; ++i) addBuiltinEffect(p.masterInserts, FxKind::Reverb);
    for (auto& e : p.masterInserts) e.params[0] = 1e6f;  // every parameter large: long tails
    for (auto& e : p.masterInserts)
        for (auto& v : e.params) v = 1e6f;
    ASSERT_GT(exportTailEstimate(p), 60.0);
    EXPECT_EQ(exportTailLine(p), "Incluye 60.0 s de cola de reverb/delay tras el ultimo clip");

    EXPECT_EQ(exportRateLine(5, 96000), "48000 Hz (el MP3 se convierte desde 96000 Hz)");
    EXPECT_EQ(exportRateLine(6, 88200), "44100 Hz (el MP3 se convierte desde 88200 Hz)");
    EXPECT_EQ(exportRateLine(7, 44100), "44100 Hz (la del proyecto)");
    EXPECT_EQ(exportRateLine(1, 96000), "96000 Hz (la del proyecto)");
}

// A file the run would write exists already: the window says so in amber and its button reads
// "Reemplazar y exportar"; the file stays as it was until that button is clicked. The button
// keeps its rectangle across every format, with and without the replace warning.
TEST_F(ExportDialogUi, AnExistingFileIsReplacedOnlyByTheButtonThatSaysSoAndTheButtonNeverMoves) {
    app->project.name = "Tema";
    auto m = test::addMedia(app->media, "voz", {test::sine(24000, 220.0)});
    Track* t = app->project.addTrack("Voz", TrackRole::LeadVocal);
    app->project.addMediaClip(t->id, *m, 0);
    fs::create_directories(projects / "Tema");
    app->projectPath = pathToUtf8(projects / "Tema" / "Tema.tavro");
    app->projectOpen = true;
    app->windows.exportDialog.open = true;
    frames(4);
    ASSERT_NE(dialog(), nullptr);
    const ImGuiID button = idIn(dialog(), "###export");
    ImRect first;
    ASSERT_TRUE(locate(dialog(), button, first));

    // The mastering row that MP3 adds (a ceiling above -1 dBTP) is part of the window too.
    for (bool mastered : {false, true}) {
        app->project.mastering.applied = mastered;
        app->project.mastering.ceilingDb = -0.3;
        frames(2);
        ImRect reference;
        ASSERT_TRUE(locate(dialog(), button, reference));
        for (int format = 0; format < kExportFormatCount; ++format) {
            SCOPED_TRACE(std::string(mastered ? "mastered, " : "") + kExportFormatNames[size_t(format)]);
            app->exportChoices.format = format;
            frames(2);
            ImRect rect;
            ASSERT_TRUE(locate(dialog(), button, rect));
            EXPECT_EQ(rect.Min.x, reference.Min.x);
            EXPECT_EQ(rect.Min.y, reference.Min.y);
            EXPECT_EQ(rect.GetWidth(), reference.GetWidth());
            EXPECT_EQ(rect.GetHeight(), reference.GetHeight());
            if (format == 5 && !mastered) shot("6_mp3_button");
        }
    }
    app->project.mastering.applied = false;
    app->exportChoices.format = 1;
    frames(2);

    // An earlier export of another level under the same name.
    const fs::path earlier = projects / "Tema" / "Exports" / "Tema.wav";
    fs::create_directories(earlier.parent_path());
    { std::ofstream(earlier, std::ios::binary) << "exportacion anterior"; }
    const float heightBefore = dialog()->Size.y;
    frames(3);
    ImRect asking;
    ASSERT_TRUE(locate(dialog(), button, asking));
    EXPECT_EQ(asking.Min.x, first.Min.x);
    EXPECT_EQ(asking.Min.y, first.Min.y);
    EXPECT_EQ(asking.GetWidth(), first.GetWidth()) << "one width for both labels";
    EXPECT_GT(dialog()->Size.y, heightBefore) << "the amber line below the button";
    EXPECT_EQ(exportReplaceLine(app->exportFilesToReplace()), "Ya existe y se reemplazara: Tema.wav");
    shot("7_replace_asks");
    frames(30);
    EXPECT_EQ(test::slurp(earlier), "exportacion anterior") << "nothing replaced without the click";
    EXPECT_FALSE(app->exporting);

    clickItem(button);
    ASSERT_TRUE(framesUntil([&] { return !app->exporting && !app->exportResults.empty(); }));
    ASSERT_EQ(app->exportResults.size(), 1u);
    ASSERT_TRUE(app->exportResults[0].ok) << app->exportResults[0].error;
    EXPECT_EQ(test::slurp(earlier).substr(0, 4), "RIFF");
    frames(3);
    shot("8_replaced");
}

TEST(ExportDialogTexts, TheReplaceLineNamesEveryFile) {
    EXPECT_EQ(exportReplaceLine({}), "");
    EXPECT_EQ(exportReplaceLine({fs::path("/x/Exports/Tema.flac")}), "Ya existe y se reemplazara: Tema.flac");
    EXPECT_EQ(exportReplaceLine({fs::path("/x/Tema - Voz.wav"), fs::path("/x/Tema - Beat.wav")}),
              "Ya existen y se reemplazaran: Tema - Voz.wav, Tema - Beat.wav");
}

}  // namespace
}  // namespace tavro
