// The plug-in walk in the real program: build/tavro_studio under Xvfb with a fresh HOME opens a
// project of a quiet "voz" and a loud "beat" (sox tones) from its command line. With xdotool the
// producer puts "+ FX" > "Plugin VST3" > "ZamComp" on the beat, drags its threshold down and
// saves with Ctrl+S: python's base64 reads the saved state as a TV3S blob other than a fresh
// ZamComp's, and an export is quieter by libebur128 than one made first. Then Ctrl+K
// "producer.auto none" and Ctrl+S: the file holds the reverb bus, the vocal chain and send on
// "voz" at 0 dB and the beat below. Menu rows are found through the program's item probe (the
// plug-in rows by the ids the UI library gives them). Screenshots in test-artifacts.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "support/project_walk.h"
#include "support/zam.h"
#include "vst3/plugin.h"
#include "vst3/plugin_state.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kBeatColour = 0xF4126A;
constexpr uint32_t kVozColour = 0x12F4A6;

using Program = test::WalkedProgram;

// libebur128's integrated loudness of a 32-bit float stereo WAV as the export writes it.
double lufsOf(const fs::path& wav) {
    const std::string b = test::slurp(wav);
    const size_t i = b.find("data");
    if (i == std::string::npos) return 999.0;
    uint32_t n = 0;
    std::memcpy(&n, b.data() + i + 4, 4);
    const size_t frames = std::min<size_t>(n, b.size() - i - 8) / 8;
    std::vector<float> x(frames * 2);
    std::memcpy(x.data(), b.data() + i + 8, frames * 8);
    ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
    ebur128_add_frames_float(st, x.data(), frames);
    double l = 0;
    ebur128_loudness_global(st, &l);
    ebur128_destroy(&st);
    return l;
}

struct PluginProgram : test::ProjectWalk {
    void SetUp() override {
        ProjectWalk::SetUp();
        if (setUpEnded()) return;
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        if (!fs::exists(test::zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
        App app(nullptr, "", "");
        ASSERT_TRUE(test::newHeadlessProject(app, projects, "Directo"));
        const struct {
            const char* name;
            double hz, db;
            TrackRole role;
            uint32_t colour;
        } tracks[] = {{"voz", 440.0, -45.0, TrackRole::LeadVocal, kVozColour},
                      {"beat", 110.0, -3.0, TrackRole::Instrumental, kBeatColour}};
        for (const auto& t : tracks) {
            const fs::path wav = home / (std::string(t.name) + ".wav");
            ASSERT_TRUE(test::soxSine(wav, t.hz, t.db, 4.0));
            app.importFiles({pathToUtf8(wav)}, "", 0);
            app.jobs.waitAll();
            Track& made = app.project.tracks.back();
            made.name = t.name;
            made.role = t.role;
            made.color = t.colour;
        }
        ASSERT_TRUE(keep(app));
    }
    void shot(const std::string& name) { ProgramWalk::shot("plugin_program_" + name + ".png"); }
    // The first saved plug-in state of the beat, decoded by python's base64 into `out` (hex).
    std::string savedStateHex() {
        const std::string script =
            "import json, base64, sys\n"
            "d = json.load(open(sys.argv[1]))\n"
            "for t in d['tracks']:\n"
            "    for e in t.get('inserts', []):\n"
            "        if 'plugin' in e:\n"
            "            print(base64.b64decode(e['plugin']['state']).hex()); sys.exit(0)\n";
        std::string out;
        EXPECT_EQ(test::runCommand({"/usr/bin/python3", "-c", script, file}, &out), 0) << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
};

std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += d[c >> 4], out += d[c & 15];
    return out;
}

TEST_F(PluginProgram, ZamCompOnTheBeatThenTheAutomaticMix) {
    // A fresh ZamComp's blob, for comparison.
    std::string error, fresh;
    {
        auto z = vst3::Plugin::load(test::zamBundle("ZamComp"), "", 48000, 2048, error);
        ASSERT_TRUE(z) << error;
        ASSERT_TRUE(vst3::captureState(*z, fresh));
    }
    Program p(home);
    ASSERT_TRUE(start(p, {file})) << p.log();
    ASSERT_TRUE(moveTo(800, 400));
    ASSERT_TRUE(p.logged("Proyecto abierto: Directo")) << p.log();
    int x = 0, y = 0;
    ASSERT_TRUE(test::waitFor([&] { return strip(kBeatColour, x, y); }, 10000ms, 50ms)) << "no beat strip";

    ASSERT_TRUE(exportNow(p)) << p.log();
    std::vector<fs::path> wavs = exports();
    ASSERT_EQ(wavs.size(), 1u);
    const fs::path first = home / "antes.wav";
    fs::rename(wavs[0], first);

    // "+ FX" > "Plugin VST3" > "ZamComp".
    ASSERT_TRUE(clickAt(x + 40, y + 99));
    const auto sub = test::waitForItem(probe, "Plugin VST3", "##Popup", 10000ms);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(moveTo(*sub));
    std::optional<test::ProbeItem> zam;
    const std::string bundle = test::zamBundle("ZamComp");
    test::waitFor(
        [&] {
            for (const test::ProbeItem& it : test::readProbe(probe)) {
                if (it.window.find("##Menu") == std::string::npos || it.label != "##item") continue;
                const ImGuiID w = ImHashStr(it.window.c_str());
                if (it.id == ImHashStr("##item", 0, ImHashStr(bundle.c_str(), 0, w))) {
                    zam = it;
                    return true;
                }
            }
            return false;
        },
        10000ms, 50ms);
    shot("1_plugin_menu");
    ASSERT_TRUE(zam) << "no ZamComp row in the plug-in menu";
    ASSERT_TRUE(moveTo(float(zam->cx()), float(sub->cy())));
    // The menu that the scan's rows just filled may still be placed again to fit the screen.
    ASSERT_TRUE(clickSettled(zam->id));
    ASSERT_TRUE(p.logged("Plugin anadido: ZamComp")) << p.log();

    // The threshold (the fifth slider of the editor) dragged half way down.
    std::vector<test::ProbeItem> sliders;
    test::waitFor(
        [&] {
            sliders.clear();
            for (const test::ProbeItem& it : test::readProbe(probe))
                if (it.label == "##v" && it.window.find("fxeditor") != std::string::npos) sliders.push_back(it);
            return sliders.size() >= 5;
        },
        10000ms, 50ms);
    ASSERT_GE(sliders.size(), 5u);
    std::sort(sliders.begin(), sliders.end(), [](const auto& a, const auto& b) { return a.y0 < b.y0; });
    const test::ProbeItem th = sliders[4];
    ASSERT_TRUE(moveTo(th.x1 - 4, float(th.cy())));
    ASSERT_TRUE(xdotool({"sleep", "0.2", "mousedown", "1", "sleep", "0.2"}));
    for (int k = 1; k <= 10; ++k)
        ASSERT_TRUE(moveTo(float(int(th.x1) - 4 - int((th.x1 - th.x0) * 0.5f * float(k) / 10.0f)), float(th.cy())) &&
                    xdotool({"sleep", "0.05"}));
    ASSERT_TRUE(xdotool({"sleep", "0.2", "mouseup", "1", "sleep", "0.3"}));
    shot("2_threshold_dragged");
    ASSERT_TRUE(moveTo(800, 300));
    ASSERT_TRUE(save(p)) << p.log();
    const std::string saved = savedStateHex();
    EXPECT_EQ(saved.rfind(hex("TV3S"), 0), 0u) << saved.substr(0, 16);
    EXPECT_NE(saved, hex(fresh)) << "the dragged threshold is in the saved state";

    ASSERT_TRUE(exportNow(p)) << p.log();
    wavs = exports();
    ASSERT_EQ(wavs.size(), 1u);
    const double before = lufsOf(first), after = lufsOf(wavs[0]);
    std::printf("[plugin walk] export %.2f LUFS before the drag, %.2f LUFS after\n", before, after);
    EXPECT_LT(after, before - 1.0) << "the turned compressor lowers the export";

    // The automatic mix without mastering, then Ctrl+S until the file holds it.
    ASSERT_TRUE(palette("producer.auto none"));
    ASSERT_TRUE(p.logged("Midiendo cada pista")) << p.log();
    Project mixed;
    const bool mixedSaved = test::waitFor(
        [&] {
            if (!moveTo(800, 300) || !save(p)) return false;
            Project loaded;
            std::vector<MediaRef> refs;
            std::string e;
            if (!loadProjectFile(utf8ToPath(file), loaded, refs, e) || loaded.buses.empty()) return false;
            mixed = loaded;
            return true;
        },
        60000ms, 500ms);
    shot("3_auto_mix");
    ASSERT_TRUE(mixedSaved) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();
    ASSERT_EQ(mixed.buses.size(), 1u);
    EXPECT_EQ(mixed.buses[0].name, "Reverb");
    ASSERT_EQ(mixed.tracks.size(), 2u);
    const Track& voz = mixed.tracks[0];
    const Track& beat = mixed.tracks[1];
    EXPECT_EQ(voz.name, "voz");
    EXPECT_FALSE(voz.inserts.empty()) << "the vocal chain";
    ASSERT_EQ(voz.sends.size(), 1u);
    EXPECT_EQ(voz.sends[0].bus, mixed.buses[0].id);
    EXPECT_NEAR(voz.volumeDb, 0.0f, 0.05f);
    EXPECT_LT(beat.volumeDb, 0.0f);
    std::printf("[plugin walk] auto mix: voz %.1f dB, beat %.1f dB\n", voz.volumeDb, beat.volumeDb);
}

}  // namespace
}  // namespace tavro
