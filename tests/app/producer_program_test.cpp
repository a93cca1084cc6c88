// TAVRO PRODUCER in the real program: build/tavro_studio under Xvfb with a fresh HOME opens
// "voz" and "beat" (made by sox) from its command line; the assistant window opens from the
// top bar's "ai" button and from Ctrl+K "view.producer"; "sube la voz 2 dB y ponle reverb"
// is typed into the input, sent with Enter and run with "Ejecutar" (found through the
// program's item probe), saved with Ctrl+S (the
// saved file holds "voz" at +2 dB with a send to a reverb bus), undone with Ctrl+Z and saved
// again (both gone); "exporta en wav" runs to its end and soxi accepts the file. A second run
// without a project clicks the home screen's "Producir automaticamente" card and gets the
// orange hint. The program's window is found by name and judged by its pixels (the orange
// title) and its log; screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/program_walk.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

using Program = test::WalkedProgram;

struct ProducerProgram : test::ProgramWalk {
    void SetUp() override {
        if (!test::haveTool("sox") || !test::haveTool("soxi")) GTEST_SKIP() << "sox or soxi missing";
        ProgramWalk::SetUp();
    }
    // Starts the program on `args` and puts the pointer over the middle of its window, so that
    // its keys reach it.
    bool started(Program& p, const std::vector<std::string>& args) {
        return start(p, args, {}) && moveTo(float(width) / 2, float(height) / 2);
    }
    // Clicks the item where the probe lists it once its rectangle has stopped moving (the
    // first frames of a screen still lay it out).
    bool clickSettled(const std::optional<test::ProbeItem>& item) {
        if (!item) return false;
        std::optional<test::ProbeItem> now = item;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(150ms);
            std::optional<test::ProbeItem> next;
            for (const test::ProbeItem& it : test::readProbe(probe))
                if (it.id == item->id) next = it;
            if (!next) continue;
            const bool still = now && next->x0 == now->x0 && next->y0 == now->y0 && next->x1 == now->x1 &&
                               next->y1 == now->y1;
            now = next;
            if (still) break;
        }
        return now && clickItem(*now);
    }
    // Ctrl + key as a hand presses it: Ctrl held down across the key, so a busy program never
    // sees the key without it (a plain "s" would split a clip, a plain "z" nothing).
    static bool ctrl(const std::string& key) { return chord("ctrl", key); }
    // Whether the assistant's orange title (0xF28C38, within a small tolerance) shows below the
    // top bar, where no other orange is drawn.
    bool orangeTitleShown() {
        const test::Picture px = grab();
        int hits = 0;
        for (int y = 50; y < px.h && y < 200; ++y)
            for (int x = 0; x < px.w && x < 700; ++x) {
                const uint32_t c = px.at(x, y);
                const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
                if (std::abs(r - 0xF2) < 12 && std::abs(g - 0x8C) < 12 && std::abs(b - 0x38) < 12) ++hits;
            }
        return hits > 20;
    }
    bool waitOrange(bool shown) {
        return test::waitFor([&] { return orangeTitleShown() == shown; }, 10000ms, 100ms);
    }
    void shot(const std::string& name) { ProgramWalk::shot("producer_program_" + name + ".png"); }
    // Clicks into the request input, types a request, sends it with Enter, then clicks
    // "Ejecutar".
    bool request(const std::string& text) {
        if (!clickSettled(test::waitForItem(probe, "##pin", "producer"))) return false;
        if (!xdotool({"type", "--delay", "20", text}) || !xdotool({"sleep", "0.2", "key", "Return"})) return false;
        const auto run = test::waitForItem(probe, "Ejecutar", "producer");
        if (!run) return false;
        const bool clicked = clickSettled(run);
        moveTo(width / 2 + 200, height - 60);  // away from the buttons, over the empty workspace
        return clicked;
    }
    fs::path savedProject() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".tavro" && it->path().string().find("Recovery") == std::string::npos &&
                it->path().filename().string().find(".bak") == std::string::npos)
                return it->path();
        return {};
    }
    static json readJson(const fs::path& p) {
        std::ifstream f(p);
        return json::parse(f, nullptr, false);
    }
    // The track of a saved file named `name`; null when none (or the file is not read yet).
    static const json* track(const json& doc, const std::string& name) {
        if (!doc.is_object() || !doc.contains("tracks") || !doc["tracks"].is_array()) return nullptr;
        for (const json& t : doc["tracks"])
            if (t.is_object() && t.value("name", "") == name) return &t;
        return nullptr;
    }
};

TEST_F(ProducerProgram, AskSaveUndoAndExportInTheRealProgram) {
    const std::vector<std::string> songs = vozAndBeat();
    ASSERT_EQ(songs.size(), 2u);
    Program program(home);
    ASSERT_TRUE(started(program, songs)) << program.log();
    ASSERT_TRUE(program.logged("Importado: beat.wav")) << program.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(orangeTitleShown());

    // The top bar's "ai" button opens and closes the window.
    const auto ai = itemById(idIn("##TopBar", "ai", "##ib"));
    ASSERT_TRUE(ai) << "no ai button in the top bar";
    ASSERT_TRUE(clickSettled(ai));
    EXPECT_TRUE(waitOrange(true)) << "the ai button opened no window";
    shot("1_ai_button");
    ASSERT_TRUE(clickSettled(ai));
    EXPECT_TRUE(waitOrange(false)) << "the ai button did not close the window";
    ASSERT_TRUE(moveTo(float(width) / 2, float(height) / 2));

    // Ctrl+K "view.producer" opens it with the focus in the request input.
    ASSERT_TRUE(palette("view.producer"));
    ASSERT_TRUE(waitOrange(true));
    ASSERT_TRUE(request("sube la voz 2 dB y ponle reverb"));
    ASSERT_TRUE(test::waitFor([&] { return !test::waitForItem(probe, "Ejecutar", "producer", 0ms); }, 10000ms, 50ms));
    shot("2_plan_run");
    ASSERT_TRUE(ctrl("s"));
    fs::path saved;
    ASSERT_TRUE(test::waitFor([&] { return !(saved = savedProject()).empty(); }, 20000ms, 100ms)) << program.log();
    json doc;
    ASSERT_TRUE(test::waitFor(
        [&] {
            doc = readJson(saved);
            const json* t = doc.is_discarded() ? nullptr : track(doc, "voz");
            return t && !t->value("sends", json::array()).empty();
        },
        10000ms, 100ms))
        << program.log();
    const json* t = track(doc, "voz");
    ASSERT_NE(t, nullptr) << saved;
    EXPECT_NEAR(t->value("volumeDb", 0.0), 2.0, 1e-6);
    const json sends = t->value("sends", json::array());
    ASSERT_EQ(sends.size(), 1u);
    std::string busName;
    for (const json& b : doc.value("buses", json::array()))
        if (b.value("id", "") == sends[0].value("bus", "")) busName = b.value("name", "");
    EXPECT_EQ(busName, "Reverb");
    bool reverbInside = false;
    for (const json& b : doc.value("buses", json::array()))
        for (const json& fx : b.value("inserts", json::array())) reverbInside = reverbInside || fx.dump().find("reverb") != std::string::npos;
    EXPECT_TRUE(reverbInside) << doc.dump();

    // One Ctrl+Z takes the whole plan back.
    ASSERT_TRUE(ctrl("z"));
    ASSERT_TRUE(program.logged("Deshecho: TAVRO PRODUCER: sube la voz 2 dB y ponle reverb")) << program.log();
    ASSERT_TRUE(ctrl("s"));
    ASSERT_TRUE(test::waitFor(
        [&] {
            doc = readJson(saved);
            const json* v = doc.is_discarded() ? nullptr : track(doc, "voz");
            return v && v->value("sends", json::array()).empty();
        },
        10000ms, 100ms))
        << program.log();
    EXPECT_NEAR(track(doc, "voz")->value("volumeDb", 1.0), 0.0, 1e-6);
    EXPECT_TRUE(doc.value("buses", json::array()).empty());

    // "exporta en wav" runs to its end; soxi accepts the file.
    ASSERT_TRUE(palette("view.producer"));
    ASSERT_TRUE(request("exporta en wav"));
    ASSERT_TRUE(program.logged("Exportacion terminada y verificada", 60000ms)) << program.log();
    std::this_thread::sleep_for(500ms);
    shot("3_exported");
    fs::path wav;
    for (const auto& e : fs::recursive_directory_iterator(saved.parent_path()))
        if (e.path().extension() == ".wav" && e.path().parent_path().filename() == "Exports") wav = e.path();
    ASSERT_FALSE(wav.empty());
    std::string info;
    EXPECT_EQ(test::runCommand({"soxi", wav.string()}, &info), 0) << info;
    EXPECT_NE(info.find("48000"), std::string::npos) << info;
    program.kill9();
}

TEST_F(ProducerProgram, TheHomeCardGivesTheOrangeHintWithoutAProject) {
    Program program(home);
    ASSERT_TRUE(started(program, {})) << program.log();
    // "Producir automaticamente", the last card.
    const auto card = itemById(idIn("##home", "auto", "##card"));
    ASSERT_TRUE(card) << "no card";
    const std::string hint = "Abre o crea un proyecto con audio y pide \"produce la cancion\" en TAVRO PRODUCER";
    bool hinted = false;
    for (int i = 0; i < 3 && !hinted; ++i) hinted = clickSettled(card) && program.logged(hint, 5000ms);
    ASSERT_TRUE(hinted) << program.log();
    std::this_thread::sleep_for(300ms);
    shot("4_home_card");
    EXPECT_FALSE(orangeTitleShown()) << "no window without a project";
    program.kill9();
}

}  // namespace
}  // namespace tavro
