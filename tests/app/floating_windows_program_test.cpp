// The floating windows in the real program on a 1600 x 900 and on a 1280 x 720 screen:
// build/tavro_studio under an Xvfb of that size with a fresh HOME opens "voz" and "beat" (made by
// sox) from its command line. With xdotool, read through the item probe (its "##window" lines
// give the windows' rectangles): TAVRO PRODUCER from Ctrl+K, "masteriza para streaming" sent
// from its input opens Mastering beside it, not over it; "prepara una mezcla automatica" typed
// next, without a click, reaches the input (the plan puts the vocal chain on "voz"); with the
// two closed (Mastering by Escape), the effect editor opened from that chain in the mixer covers
// neither the playlist's toolbar nor the first two strips; Escape closes it and the export
// window when they have the focus; the export
// window's close button stays where it was when its report appears. Screenshots of each step
// go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/program_walk.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Program = test::WalkedProgram;

struct Screen {
    int w, h;
    const char* tag;
};

const char* const kProducer = "TAVRO PRODUCER###producer";
const char* const kMastering = "Mastering###mastering";
const char* const kEditor = "Efecto###fxeditor";
const char* const kExport = "Exportar###exportwin";

std::string text(const ImRect& r) {
    return std::to_string(int(r.Min.x)) + "," + std::to_string(int(r.Min.y)) + " - " + std::to_string(int(r.Max.x)) +
           "," + std::to_string(int(r.Max.y));
}

class FloatingWindowsProgram : public test::ScreenWalk, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override {
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        screenW = GetParam().w, screenH = GetParam().h;
        ScreenWalk::SetUp();
    }
    void shot(const std::string& step) {
        ProgramWalk::shot(std::string("floating_program_") + GetParam().tag + "_" + step + ".png");
    }
    // The labelled items of the windows whose names contain `windowPart`.
    std::vector<test::ProbeItem> itemsOf(const std::string& windowPart) {
        std::vector<test::ProbeItem> found;
        for (const test::ProbeItem& it : test::readProbe(probe))
            if (it.label != "##window" && it.window.find(windowPart) != std::string::npos) found.push_back(it);
        return found;
    }
    // A click on the title bar of window `r` (away from its close button): the window takes the
    // keyboard focus, as a user's click gives it.
    bool focusWindow(const ImRect& r) { return clickAt(r.Min.x + 40.0f, r.Min.y + 8.0f); }
    // Escape for the focused window `name`, pressed again (at most three times) while it stays.
    bool escapeCloses(const std::string& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const ImRect r = windowIn(name);
            if (r.GetArea() <= 0) return true;
            if (!focusWindow(r) || !xdotool({"sleep", "0.3", "key", "Escape"})) return false;
            if (windowGone(name, 5000ms)) return true;
        }
        return false;
    }
};

TEST_P(FloatingWindowsProgram, ProducerMasteringEffectEditorAndExportWindowsInTheirPlaces) {
    const std::vector<std::string> songs = vozAndBeat();
    ASSERT_EQ(songs.size(), 2u);
    Program p(home);
    ASSERT_TRUE(start(p, songs)) << p.log();
    ASSERT_TRUE(p.logged("Importado: beat.wav")) << p.log();
    EXPECT_EQ(width, GetParam().w);
    EXPECT_EQ(height, GetParam().h);
    const ImRect screen(0, 0, float(width), float(height));
    ASSERT_TRUE(moveTo(float(width) / 2, float(height) / 2));
    ASSERT_TRUE(focus());

    // TAVRO PRODUCER, its plans run without asking, a request sent from its input.
    ASSERT_TRUE(palette("view.producer"));
    ASSERT_GT(settledWindow(kProducer).GetArea(), 0.0f) << test::slurp(probe);
    ASSERT_TRUE(click("Pedir confirmacion antes de ejecutar", "producer"));
    const auto input = test::waitForItem(probe, "##pin", "producer");
    ASSERT_TRUE(input.has_value());
    ASSERT_TRUE(clickSettled(input->id));
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "masteriza para streaming"}));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "key", "Return"}));
    const ImRect mastering = settledWindow(kMastering);
    ASSERT_GT(mastering.GetArea(), 0.0f) << p.log();
    const ImRect producer = windowIn(kProducer);
    shot("1_mastering_beside_producer");
    EXPECT_FALSE(mastering.Overlaps(producer)) << "mastering " << text(mastering) << " over TAVRO PRODUCER " << text(producer);
    EXPECT_TRUE(screen.Contains(mastering)) << text(mastering);
    EXPECT_TRUE(screen.Contains(producer)) << text(producer);
    ASSERT_TRUE(p.logged("Masterizado:", std::chrono::milliseconds(60000))) << p.log();

    // The next request, typed without a click, reaches the input: the plan it makes puts the
    // vocal chain on "voz", whose slots the mixer then shows.
    // The mastering put its EQ on the master's chain; the vocal chain adds slots to it.
    const auto slots = [&] {
        std::vector<test::ProbeItem> found;
        for (const test::ProbeItem& it : itemsOf("Mezclador"))
            if (it.label == "##slot") found.push_back(it);
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.x0 < b.x0; });
        return found;
    };
    std::this_thread::sleep_for(500ms);
    const size_t before = slots().size();
    ASSERT_TRUE(xdotool({"type", "--delay", "40", "prepara una mezcla automatica"}));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "key", "Return"}));
    ASSERT_TRUE(test::waitFor([&] { return slots().size() > before; }, 60000ms, 100ms))
        << "the request did not reach the input\n" << p.log();
    shot("2_next_request_reached_the_input");

    // Escape closes the focused Mastering window; the top bar's "ai" button the assistant.
    EXPECT_TRUE(escapeCloses(kMastering));
    ASSERT_TRUE(clickSettled(idIn("##TopBar", "ai", "##ib")));
    ASSERT_TRUE(windowGone(kProducer));

    // The effect editor from the first slot of "voz", the first strip: clear of the playlist's
    // toolbar and of the first two strips.
    ASSERT_TRUE(clickSettled(slots().front().id));
    const ImRect editor = settledWindow(kEditor);
    ASSERT_GT(editor.GetArea(), 0.0f);
    shot("3_effect_editor_from_the_mixer");
    EXPECT_TRUE(screen.Contains(editor)) << text(editor);
    const auto canvas = test::waitForItem(probe, "##canvas", "Playlist###playlist");
    ASSERT_TRUE(canvas.has_value());
    int toolbar = 0;
    for (const test::ProbeItem& it : itemsOf("Playlist###playlist")) {
        if (it.y1 > canvas->y0) continue;
        ++toolbar;
        EXPECT_FALSE(editor.Overlaps(ImRect(it.x0, it.y0, it.x1, it.y1)))
            << "the editor " << text(editor) << " over the playlist's \"" << it.label << "\"";
    }
    EXPECT_GE(toolbar, 7) << "the playlist's toolbar buttons";
    std::vector<test::ProbeItem> mixer = itemsOf("Mezclador###mixer");
    std::vector<float> fxRight;
    for (const test::ProbeItem& it : mixer)
        if (it.label == "+ FX") fxRight.push_back(it.x1);
    std::sort(fxRight.begin(), fxRight.end());
    ASSERT_GE(fxRight.size(), 2u);
    for (const test::ProbeItem& it : mixer) {
        if (it.x1 > fxRight[1] + 4.0f || it.y1 <= it.y0) continue;
        EXPECT_FALSE(editor.Overlaps(ImRect(it.x0, it.y0, it.x1, it.y1)))
            << "the editor " << text(editor) << " over the first strips' \"" << it.label << "\"";
    }

    // Escape closes the focused editor.
    EXPECT_TRUE(escapeCloses(kEditor));
    shot("4_effect_editor_closed");

    // The export window: its close button in one place before and after its report.
    ASSERT_TRUE(moveTo(float(width) / 2, float(height) / 2));
    ASSERT_TRUE(palette("render.export wav32"));
    const ImRect settings = settledWindow(kExport);
    ASSERT_GT(settings.GetArea(), 0.0f) << p.log();
    EXPECT_TRUE(screen.Contains(settings)) << text(settings);
    shot("5_export_before");
    ASSERT_TRUE(palette("render.run"));
    ASSERT_TRUE(p.logged("Exportacion terminada", std::chrono::milliseconds(60000))) << p.log();
    ASSERT_TRUE(test::waitFor([&] { return windowIn(kExport).GetHeight() > settings.GetHeight(); }, 10000ms, 50ms))
        << "no report below the export window's settings";
    const ImRect after = settledWindow(kExport);
    shot("6_export_report");
    EXPECT_EQ(after.Max.x, settings.Max.x) << "the close button moved sideways";
    EXPECT_EQ(after.Min.y, settings.Min.y) << "the close button moved up or down";
    EXPECT_TRUE(screen.Contains(after)) << text(after);

    // Escape closes the focused export window.
    EXPECT_TRUE(escapeCloses(kExport));
    shot("7_export_closed");
    EXPECT_TRUE(p.running());
}

INSTANTIATE_TEST_SUITE_P(Screens, FloatingWindowsProgram,
                         ::testing::Values(Screen{1600, 900, "1600x900"}, Screen{1280, 720, "1280x720"}),
                         [](const ::testing::TestParamInfo<Screen>& screen) { return std::string(screen.param.tag); });

}  // namespace
}  // namespace tavro
