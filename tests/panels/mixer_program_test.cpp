// The mixing walk in the real program: build/tavro_studio under Xvfb with a fresh HOME opens a
// project of two sox tones (440 Hz and 1 kHz tracks) from its command line. With xdotool the
// producer switches to the "Mezcla" workspace, closes and reopens the mixer through "Ventanas",
// adds an EQ from the 1 kHz strip's "+ FX" (the editor opens), closes the editor and reopens it
// with "view.fx_editor" in the palette, mutes the 1 kHz strip, selects the 440 Hz track by its
// strip's name and types -6 into the inspector's "Volumen (dB)" with Ctrl+click, exports, adds
// "Nuevo bus con reverb" from the 440 Hz strip's "+ Envio" and saves with Ctrl+S. numpy judges
// the exports against one made first; the saved file holds every change. The strips and the
// inspector's colour swatch are found on screen by the tracks' colours; menu and popup entries
// through the program's item probe. Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "support/project_walk.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t k440Colour = 0x12F4A6;
constexpr uint32_t k1kColour = 0xF4126A;

using Program = test::WalkedProgram;

struct MixerProgram : test::ProjectWalk {
    void SetUp() override {
        ProjectWalk::SetUp();
        if (setUpEnded()) return;
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        // The project of two tones, made by a headless session.
        App app(nullptr, "", "");
        ASSERT_TRUE(test::newHeadlessProject(app, projects, "Mezcla"));
        for (double hz : {440.0, 1000.0}) {
            const fs::path wav = home / (std::to_string(int(hz)) + ".wav");
            ASSERT_TRUE(test::soxSine(wav, hz, -12.0, 4.0));
            app.importFiles({pathToUtf8(wav)}, "", 0);
            app.jobs.waitAll();
        }
        ASSERT_EQ(app.project.tracks.size(), 2u);
        app.project.tracks[0].name = "Tono 440";
        app.project.tracks[0].color = k440Colour;
        app.project.tracks[1].name = "Tono 1k";
        app.project.tracks[1].color = k1kColour;
        ASSERT_TRUE(keep(app));
    }

    void shot(const std::string& name) { ProgramWalk::shot("mixer_program_" + name + ".png"); }
    bool waitStrip(uint32_t colour, int& x, int& y, bool present = true) {
        return test::waitFor([&] { return strip(colour, x, y) == present; }, 10000ms, 50ms);
    }
    // The inspector's colour swatch of the shown track: a short run of its colour.
    bool swatch(uint32_t colour, int& x, int& y) {
        const test::Picture p = grab();
        return test::findRun(p, colour, 8, 40, p.w / 2, x, y);
    }
    // The EQ curve of the editor: a long flat run of the curve colour at 0 dB.
    bool editorShown() {
        int x = 0, y = 0;
        return test::findRun(grab(), 0xA88AFF, 120, 2000, 0, x, y);
    }
    // numpy: the 440 Hz and 1 kHz levels (dBFS of the left channel, one second from 1 s).
    std::vector<double> levels(const fs::path& wav) {
        const std::string script =
            "import numpy as np, sys\n"
            "b = open(sys.argv[1], 'rb').read()\n"
            "i = b.index(b'data')\n"
            "n = int.from_bytes(b[i + 4:i + 8], 'little')\n"
            "x = np.frombuffer(b[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
            "x = x[48000:96000]\n"
            "s = np.fft.rfft(x) / len(x)\n"
            "print(' '.join('%.4f' % (20 * np.log10(2 * abs(s[f]) + 1e-30)) for f in (440, 1000)))\n";
        std::string out;
        EXPECT_EQ(test::runCommand({"/usr/bin/python3", "-c", script, wav.string()}, &out), 0) << out;
        std::istringstream in(out);
        std::vector<double> v;
        for (double d; in >> d;) v.push_back(d);
        v.resize(2, 999.0);
        return v;
    }
};

TEST_F(MixerProgram, MixAProjectOfTwoTonesThroughTheMixerAndTheInspector) {
    Program p(home);
    ASSERT_TRUE(start(p, {file})) << p.log();
    ASSERT_TRUE(moveTo(800, 400));
    ASSERT_TRUE(p.logged("Proyecto abierto: Mezcla")) << p.log();
    int x = 0, y = 0;
    const bool shown = waitStrip(k1kColour, x, y);
    shot("0_opened");
    ASSERT_TRUE(shown) << "the mixer shows the 1 kHz strip";

    // The export to compare with, before any change.
    ASSERT_TRUE(exportNow(p)) << p.log();
    std::vector<fs::path> wavs = exports();
    ASSERT_EQ(wavs.size(), 1u);
    const fs::path first = home / "antes.wav";
    fs::rename(wavs[0], first);

    // "Espacio de trabajo" > "Mezcla": the mixer grows upwards.
    const int before = y;
    ASSERT_TRUE(menu("Espacio de trabajo", "Mezcla"));
    ASSERT_TRUE(test::waitFor([&] { return strip(k1kColour, x, y) && y < before - 100; }, 10000ms, 50ms))
        << "the Mezcla workspace did not open";
    // "Ventanas" > "Mezclador" closes the mixer and opens it again.
    ASSERT_TRUE(menu("Ventanas", "Mezclador"));
    ASSERT_TRUE(waitStrip(k1kColour, x, y, false)) << "the mixer did not close";
    shot("1_mixer_closed");
    ASSERT_TRUE(menu("Ventanas", "Mezclador"));
    ASSERT_TRUE(waitStrip(k1kColour, x, y)) << "the mixer did not open again";
    shot("2_mixer_reopened");

    // The 1 kHz strip's "+ FX" > "EQ parametrico": the editor opens with its plot.
    ASSERT_TRUE(clickAt(x + 40, y + 99));
    ASSERT_TRUE(click("EQ parametrico", "##Popup"));
    ASSERT_TRUE(test::waitFor([&] { return editorShown(); }, 10000ms, 50ms)) << "no EQ plot";
    shot("3_editor");
    // Closed through "Ventanas" > "Editor de efectos", back with "view.fx_editor".
    ASSERT_TRUE(menu("Ventanas", "Editor de efectos"));
    ASSERT_TRUE(test::waitFor([&] { return !editorShown(); }, 10000ms, 50ms)) << "the editor did not close";
    {
        const size_t said = p.count("Editor de efectos");
        bool ran = false;
        for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
            ran = palette("view.fx_editor") && p.logged("Editor de efectos", said + 1, 5000ms);
            if (!ran) {
                ASSERT_TRUE(xdotool({"key", "Escape", "sleep", "0.3"}));
            }
        }
        ASSERT_TRUE(ran) << p.log();
    }
    const bool reopened = test::waitFor([&] { return editorShown(); }, 10000ms, 50ms);
    if (!reopened) shot("fail_editor_again");
    ASSERT_TRUE(reopened) << "view.fx_editor did not open it";
    shot("4_editor_again");
    // Out of the way of the strips it floats over.
    ASSERT_TRUE(menu("Ventanas", "Editor de efectos"));
    ASSERT_TRUE(test::waitFor([&] { return !editorShown(); }, 10000ms, 50ms)) << "the editor did not close";

    // That strip's "M".
    ASSERT_TRUE(waitStrip(k1kColour, x, y));
    const uint32_t unmuted = grab().at(x + 17, y + 76);
    ASSERT_TRUE(clickAt(x + 17, y + 76));
    ASSERT_TRUE(test::waitFor([&] { return grab().at(x + 17, y + 76) != unmuted; }, 5000ms, 50ms)) << "no mute";

    // The 440 Hz track selected by its strip's name; the inspector's volume typed -6.
    int x4 = 0, y4 = 0;
    ASSERT_TRUE(waitStrip(k440Colour, x4, y4));
    ASSERT_TRUE(clickAt(x4 + 40, y4 + 15));
    int sx = 0, sy = 0;
    ASSERT_TRUE(test::waitFor([&] { return swatch(k440Colour, sx, sy); }, 10000ms, 50ms))
        << "the inspector does not show the 440 Hz track";
    const int volY = sy + 6 + 28;
    ASSERT_TRUE(moveTo(sx + 120, volY));
    ASSERT_TRUE(xdotool({"sleep", "0.2", "keydown", "ctrl", "click", "1", "keyup", "ctrl", "sleep", "0.3"}));
    ASSERT_TRUE(xdotool({"key", "--delay", "60", "minus", "6"}));
    ASSERT_TRUE(xdotool({"sleep", "0.2", "key", "Return", "sleep", "0.3"}));
    shot("5_volume_typed");

    ASSERT_TRUE(exportNow(p)) << p.log();
    wavs = exports();
    ASSERT_EQ(wavs.size(), 1u);
    const std::vector<double> a = levels(first), b = levels(wavs[0]);
    std::printf("[mixer walk] before: 440 Hz %.2f dB, 1 kHz %.2f dB; after: %.2f dB, %.2f dB\n", a[0], a[1], b[0], b[1]);
    EXPECT_NEAR(a[0], -12.0, 0.5);
    EXPECT_NEAR(a[1], -12.0, 0.5);
    EXPECT_NEAR(b[0] - a[0], -6.0, 0.1);
    EXPECT_LT(b[1], -100.0) << "the muted 1 kHz track is gone";

    // That strip's "+ Envio" > "Nuevo bus con reverb", then Ctrl+S.
    ASSERT_TRUE(waitStrip(k440Colour, x4, y4));
    ASSERT_TRUE(clickAt(x4 + 40, y4 + 141));
    ASSERT_TRUE(xdotool({"sleep", "0.3"}));
    shot("6_send_menu");
    ASSERT_TRUE(click("Nuevo bus con reverb", "##Popup"));
    ASSERT_TRUE(xdotool({"sleep", "0.5"}));
    shot("6_send");
    ASSERT_TRUE(moveTo(800, 300));
    ASSERT_TRUE(save(p)) << p.log();
    EXPECT_EQ(p.terminate(), 0) << p.log();

    Project saved2;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(loadProjectFile(utf8ToPath(file), saved2, refs, error)) << error;
    ASSERT_EQ(saved2.tracks.size(), 2u);
    const Track& t440 = saved2.tracks[0];
    const Track& t1k = saved2.tracks[1];
    EXPECT_TRUE(t1k.mute);
    ASSERT_EQ(t1k.inserts.size(), 1u);
    EXPECT_EQ(t1k.inserts[0].type, FxKind::Eq);
    EXPECT_FLOAT_EQ(t440.volumeDb, -6.0f);
    ASSERT_EQ(saved2.buses.size(), 1u);
    EXPECT_EQ(saved2.buses[0].name, "Reverb");
    ASSERT_EQ(saved2.buses[0].inserts.size(), 1u);
    EXPECT_EQ(saved2.buses[0].inserts[0].type, FxKind::Reverb);
    EXPECT_FLOAT_EQ(saved2.buses[0].inserts[0].params[fxparam::reverb::kMix], 100.0f);
    ASSERT_EQ(t440.sends.size(), 1u);
    EXPECT_EQ(t440.sends[0].bus, saved2.buses[0].id);
    EXPECT_FLOAT_EQ(t440.sends[0].levelDb, -12.0f);
    EXPECT_FALSE(t440.sends[0].preFader);
}

}  // namespace
}  // namespace tavro
