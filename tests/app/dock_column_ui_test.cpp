// The right-hand column of the default workspace at 1600 x 900, in a real window under Xvfb and
// driven through the App's frame, read through the item probe: the restoration, lyrics and
// inspector windows draw their labels whole inside the column, a long lyric line wraps in
// "Sincronizar", and the column's four tabs each show at least their title's first word.
// Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "app_test_util.h"
#include "imgui_internal.h"
#include "foundation/paths.h"
#include "support/app_window_test.h"
#include "support/item_probe_reader.h"
#include "ui/dock.h"
#include "ui/item_probe.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class DockColumnUi : public test::AppWindowTest {
protected:
    fs::path probe;

    void SetUp() override {
        if (!setUpApp(1600, 900)) return;
        shotPrefix = "dock_column_";
        shotSuffix = ".png";
        probe = artifactDir() / "dock_column_probe.txt";
        fs::remove(probe);
        ::setenv("TAVRO_UI_PROBE", probe.c_str(), 1);
        ASSERT_TRUE(item_probe::startFromEnvironment());
        app->projectOpen = true;
        app->project.name = "Tema";
        app->settings.projectsDir = pathToUtf8(config->root());
        app->project.sampleRate = 48000;
        auto item = test::addMedia(app->media, "m1", {test::sine(48000LL * 4, 220.0, 48000, 0.3f)});
        Track* t = app->project.addTrack("Voz principal", TrackRole::LeadVocal);
        app->selectedTrackId = t->id;
        app->activeClipId = app->project.addMediaClip(t->id, *item, 0);
        app->project.lyrics = {{-1, "primera"},
                               {-1, "una linea de letra bastante larga que no cabe entera en la columna de la "
                                    "derecha y tiene que seguir en la linea de abajo"}};
        app->syncEngine();
        frames(4);  // the default layout is built
        app->windows.restore.show = app->windows.lyrics.show = app->windows.stems.show = true;
        frames(4);
    }
    void TearDown() override {
        closePopups();
        stopApp();
    }
    void body() override {
        runFrame(*app);
        item_probe::endFrame();
    }
    // A column window to the front by a click on its tab, as a user does.
    void front(const char* name) {
        const ImRect tab = dock::tabRect(name);
        ASSERT_GT(tab.GetArea(), 0.0f) << name << " has no tab";
        clickAt(tab.GetCenter());
        frames(3);
    }
    // Every labelled item the window (and its children) drew lies across the window's visible
    // width: none runs past its right edge or starts left of it.
    void expectDrawnWhole(const char* name, const char* tag) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        ASSERT_NE(w, nullptr) << name;
        const ImRect clip = w->InnerClipRect;
        int seen = 0;
        for (const test::ProbeItem& it : test::readProbe(probe)) {
            if (it.window.find(tag) == std::string::npos || it.label.rfind("##", 0) == 0 ||
                it.label == name)
                continue;
            if (it.y0 >= clip.Max.y || it.y1 <= clip.Min.y) continue;  // scrolled out of sight
            ++seen;
            EXPECT_LE(it.x1, clip.Max.x + 1.0f)
                << name << ": \"" << it.label << "\" ends at " << it.x1 << " past " << clip.Max.x;
            EXPECT_GE(it.x0, clip.Min.x - 1.0f) << name << ": \"" << it.label << "\"";
        }
        EXPECT_GT(seen, 2) << name << " drew no labelled items";
    }
    std::optional<test::ProbeItem> item(const std::string& label, const std::string& window) {
        for (const test::ProbeItem& it : test::readProbe(probe))
            if (it.label == label && it.window.find(window) != std::string::npos) return it;
        return std::nullopt;
    }
};

TEST_F(DockColumnUi, TheColumnsWindowsDrawTheirLabelsWhole) {
    front("###restore");
    ASSERT_TRUE(app->restore.edit.noise) << "the noise options are shown";
    const auto widest = item("Perfil automatico (las partes mas silenciosas)", "###restore");
    ASSERT_TRUE(widest.has_value()) << test::slurp(probe);
    EXPECT_TRUE(item("Reduccion maxima", "###restore").has_value());
    expectDrawnWhole("Restaurar audio###restore", "###restore");
    shot("restore");

    front("###inspector");
    expectDrawnWhole("Inspector###inspector", "###inspector");
    shot("inspector");

    front("###lyrics");
    expectDrawnWhole("Letras###lyrics", "###lyrics");
    const auto sync = item("Sincronizar", "###lyrics");
    ASSERT_TRUE(sync.has_value());
    clickAt(ImVec2(float(sync->cx()), float(sync->cy())));
    frames(3);
    expectDrawnWhole("Letras###lyrics", "###lyrics");
    const std::string& longLine = app->project.lyrics[1].text;
    const auto line = item(longLine, "###lyrics");
    ASSERT_TRUE(line.has_value()) << test::slurp(probe);
    EXPECT_GT(line->y1 - line->y0, 1.5f * ImGui::GetTextLineHeight()) << "the long line wraps";
    shot("lyrics_sync");
}

TEST_F(DockColumnUi, EachTabOfTheColumnShowsItsFirstWord) {
    const std::pair<const char*, const char*> tabs[] = {{"###inspector", "Inspector"},
                                                        {"###restore", "Restaurar"},
                                                        {"###lyrics", "Letras"},
                                                        {"###stems", "Separar"}};
    front("###inspector");
    const ImRect column = dock::windowRect("###inspector");
    ASSERT_GT(column.GetArea(), 0.0f);
    EXPECT_GE(column.GetWidth(), 340.0f) << "the column's width at 1600 x 900";
    for (const auto& [name, firstWord] : tabs) {
        const ImRect tab = dock::tabRect(name);
        ASSERT_GT(tab.GetArea(), 0.0f) << name;
        const float text = tab.GetWidth() - 3.0f * ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize();
        EXPECT_GE(text, ImGui::CalcTextSize(firstWord).x) << name << " is " << tab.GetWidth() << " px";
        EXPECT_LE(tab.Max.x, column.Max.x + 1.0f) << name << " runs out of the column";
    }
    shot("tabs");
}

}  // namespace
}  // namespace tavro
