// The playlist in the real program: build/tavro_studio under Xvfb with a fresh HOME opens a
// project made beforehand by a headless session from sox WAVs (a stereo tone, a mono tone) and a
// mido-written .mid; with xdotool the stereo clip is dragged onto the second track two bars
// later, a volume point is clicked onto that track's automation lane, a loop is drawn with
// Shift in the ruler, and Ctrl+S saves. The saved file holds the clip, the point and the loop;
// "render.run" from the palette exports a WAV in which numpy finds the moved tone starting at
// its frame at the level of the point. The lanes are found on screen by the tracks' colour
// strips. Screenshots go to the build's test-artifacts folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app_test_util.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "support/mido.h"
#include "support/program_walk.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int64_t kBar = 96000;
constexpr uint32_t kFirstColour = 0xE0302A, kSecondColour = 0x2AE05A;

using Program = test::WalkedProgram;

struct PlaylistProgram : test::ProgramWalk {
    test::FreshConfig config;
    fs::path root = test::makeTempDir("playlist-walk");
    fs::path projects;
    App app{nullptr, "", ""};

    void SetUp() override {
        ProgramWalk::SetUp();
        if (setUpEnded()) return;
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox missing";
        if (!test::haveMido()) GTEST_SKIP() << "python3-mido missing";
        projects = home / "Proyectos";
        ASSERT_TRUE(test::newHeadlessProject(app, projects, "Tema", kRate));
    }
    void TearDown() override {
        app.jobs.waitAll();
        ProgramWalk::TearDown();
    }

    fs::path sox(const std::string& name, int channels, double hz, double db, double seconds) {
        const fs::path p = root / (name + ".wav");
        EXPECT_TRUE(test::soxSine(p, hz, db, seconds, channels, kRate));
        return p;
    }
    // The lane whose header strip (the playlist's left edge) has `colour`: its top and bottom,
    // the canvas's left edge, and the timeline's left edge T where the header's background ends.
    bool lane(uint32_t colour, float& top, float& bottom, float* left = nullptr, float* timeline = nullptr) {
        const auto found = test::findLane(grab(), colour);
        if (!found) return false;
        top = found->top, bottom = found->bottom;
        if (left) *left = found->left;
        if (timeline) *timeline = found->timeline;
        return true;
    }
};

TEST_F(PlaylistProgram, DragPointLoopSaveAndExportInTheRealProgram) {
    // The session: the stereo tone on "Tono" at 0, the mono tone on "Mono" at bar 9, the .mid
    // on a synth track of its own at bar 12.
    app.importFiles({pathToUtf8(sox("tono", 2, 1000.0, -12.0, 1.0))}, "", 0);
    app.jobs.waitAll();
    app.importFiles({pathToUtf8(sox("mono", 1, 300.0, -20.0, 1.0))}, "", kBar * 8);
    app.jobs.waitAll();
    ASSERT_EQ(app.project.tracks.size(), 2u);
    const fs::path mid = root / "notas.mid";
    ASSERT_EQ(test::runCommand({test::kMidoPython, "-c",
                                "import mido, sys\n"
                                "f = mido.MidiFile(ticks_per_beat=480)\n"
                                "t = mido.MidiTrack(); f.tracks.append(t)\n"
                                "t.append(mido.MetaMessage('set_tempo', tempo=500000))\n"
                                "t.append(mido.Message('note_on', note=60, velocity=90, time=480*4*11))\n"
                                "t.append(mido.Message('note_off', note=60, velocity=0, time=480))\n"
                                "f.save(sys.argv[1])\n",
                                mid.string()}),
              0);
    app.importMidi(pathToUtf8(mid));
    app.jobs.waitAll();
    ASSERT_GE(app.project.tracks.size(), 3u);
    app.project.tracks[0].color = kFirstColour;
    app.project.tracks[1].color = kSecondColour;
    const std::string tono = app.project.tracks[0].id, monoTrack = app.project.tracks[1].id;
    const std::string clip = app.project.tracks[0].clips.at(0).id;
    ASSERT_TRUE(app.saveProject());
    const std::string file = app.projectPath;
    app.closeProject();

    Program p(home);
    ASSERT_TRUE(start(p, {file})) << p.log();
    ASSERT_TRUE(moveTo(float(width) / 2, float(height) / 2));
    ASSERT_TRUE(p.logged("Proyecto abierto")) << p.log();
    float top1 = 0, bottom1 = 0, top2 = 0, bottom2 = 0;
    ASSERT_TRUE(test::waitFor([&] { return lane(kFirstColour, top1, bottom1) && lane(kSecondColour, top2, bottom2); },
                              20000ms, 100ms))
        << p.log();
    std::this_thread::sleep_for(1000ms);  // the audio decodes in jobs
    shot("playlist_program_1_opened.png");
    // Closed and opened again through "Ventanas" > "Playlist".
    ASSERT_TRUE(windowsMenu("Playlist")) << p.log();
    float a = 0, b = 0;
    EXPECT_TRUE(test::waitFor([&] { return !lane(kFirstColour, a, b); }, 5000ms, 100ms)) << "the playlist closed";
    shot("playlist_program_1b_closed.png");
    ASSERT_TRUE(windowsMenu("Playlist")) << p.log();
    ASSERT_TRUE(test::waitFor([&] { return lane(kFirstColour, top1, bottom1) && lane(kSecondColour, top2, bottom2); },
                              5000ms, 100ms))
        << "the playlist is back";
    ASSERT_TRUE(moveTo(800, 500));
    std::this_thread::sleep_for(300ms);
    float canvasLeft = 0, T = 0;
    ASSERT_TRUE(lane(kFirstColour, top1, bottom1, &canvasLeft, &T));
    const float s = (bottom1 - top1) / 84.0f;
    EXPECT_GE(T - canvasLeft, 120.0f * s - 1) << "the header column";
    auto xOf = [&](double frame) { return T + float(frame / 400.0); };

    // The stereo clip dragged onto "Mono", two bars later (snapped to the quarter note).
    ASSERT_TRUE(dragTo(xOf(20000), top1 + 40 * s, xOf(20000 + 2 * kBar), top2 + 40 * s, 12));
    shot("playlist_program_2_moved.png");
    // The "A" lane of "Mono" shown, and a point clicked onto it half way through bar 3 (its value
    // is read from the saved file).
    ASSERT_TRUE(moveTo(T - 110 * s + 11 * s, top2 + 7 * s + 9 * s));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "click", "1", "sleep", "0.6"}));
    const float spanTop = top2 + 4 * s, spanBottom = bottom2 - 5 * s;
    ASSERT_TRUE(moveTo(xOf(2 * kBar + kBar / 2 + 2000), spanBottom - (spanBottom - spanTop) * 0.75f));
    ASSERT_TRUE(xdotool({"sleep", "0.3", "click", "1", "sleep", "0.6"}));
    // A loop drawn leftwards with Shift in the ruler, from half way through bar 3 to bar 2.
    const float rulerY = top1 - 15 * s;
    ASSERT_TRUE(xdotool({"keydown", "shift"}));
    ASSERT_TRUE(dragTo(xOf(2 * kBar + kBar / 2), rulerY, xOf(1 * kBar), rulerY, 12));
    ASSERT_TRUE(xdotool({"keyup", "shift"}));
    shot("playlist_program_3_edited.png");
    ASSERT_TRUE(chord("ctrl", "s"));
    ASSERT_TRUE(p.logged("[aviso] Guardado")) << p.log();
    ASSERT_TRUE(palette("render.export wav32")) << p.log();
    ASSERT_TRUE(palette("render.run")) << p.log();
    ASSERT_TRUE(p.logged("Exportacion terminada", 60000ms)) << p.log();
    std::this_thread::sleep_for(500ms);
    shot("playlist_program_4_exported.png");
    EXPECT_EQ(p.terminate(), 0) << p.log();

    // The saved file: the clip on "Mono" at bar 3, one point there, the loop from bar 2 to the middle of bar 3.
    Project saved;
    std::vector<MediaRef> refs;
    std::string error;
    ASSERT_TRUE(loadProjectFile(utf8ToPath(file), saved, refs, error)) << error;
    ASSERT_EQ(saved.trackIndexOfClip(clip), 1) << "on the second track";
    EXPECT_EQ(saved.findClip(clip)->start, 2 * kBar);
    const Track* m = saved.findTrack(monoTrack);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->volumeAutomation.size(), 1u);
    EXPECT_EQ(m->volumeAutomation[0].frame, 2 * kBar + kBar / 2) << "snapped to the quarter note";
    const float pointDb = m->volumeAutomation[0].db;
    EXPECT_LT(pointDb, 0.0f);
    EXPECT_GT(pointDb, -20.0f);
    EXPECT_TRUE(saved.loopEnabled);
    EXPECT_EQ(saved.loopStart, 1 * kBar);
    EXPECT_EQ(saved.loopEnd, 2 * kBar + kBar / 2);
    EXPECT_TRUE(saved.findTrack(tono)->clips.empty());

    // The export: numpy finds the 1 kHz tone starting at bar 3 at -12 dBFS plus the point's level.
    fs::path wav;
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path() / "Exports"))
        if (e.path().extension() == ".wav") wav = e.path();
    ASSERT_FALSE(wav.empty());
    std::string out;
    const std::string script =
        "import sys, struct, numpy as np\n"
        "w = open(sys.argv[1], 'rb').read()\n"
        "pos, fmt, data = 12, None, None\n"
        "while pos + 8 <= len(w):\n"
        "    cid, size = w[pos:pos+4], struct.unpack('<I', w[pos+4:pos+8])[0]\n"
        "    if cid == b'fmt ': fmt = struct.unpack('<HHIIHH', w[pos+8:pos+24])\n"
        "    if cid == b'data': data = w[pos+8:pos+8+size]\n"
        "    pos += 8 + size + (size & 1)\n"
        "tag, ch, rate, _, _, bits = fmt\n"
        "if tag == 3 or (tag == 0xFFFE and bits == 32): x = np.frombuffer(data, dtype='<f4').astype(np.float64)\n"
        "elif bits == 16: x = np.frombuffer(data, dtype='<i2') / 32768.0\n"
        "else:\n"
        "    b = np.frombuffer(data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)\n"
        "    v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16); v[v >= 1 << 23] -= 1 << 24; x = v / 8388608.0\n"
        "x = x.reshape(-1, ch)[:, 0]\n"
        "start = int(np.argmax(np.abs(x) > 1e-4))\n"
        "seg = x[start + 4800:start + 4800 + 24000]\n"
        "print(start, 20*np.log10(np.sqrt(2)*np.sqrt(np.mean(seg**2))))\n";
    ASSERT_EQ(test::runCommand({"/usr/bin/python3", "-c", script, wav.string()}, &out), 0) << out;
    long long start = 0;
    double level = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%lld %lf", &start, &level), 2) << out;
    EXPECT_NEAR(double(start), double(2 * kBar), 2.0) << out;
    EXPECT_NEAR(level, -12.0 + pointDb, 0.1) << out;
}

}  // namespace
}  // namespace tavro
