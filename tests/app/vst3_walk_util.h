// What the VST3 walks share (the headless one and the real program's): the zam-plugins bundles,
// parameters by title, numpy's reading of an exported file, the saved state's values, and a
// producer's session on an App without a window: sox-made audio imported, plug-ins added as
// the plug-in menu adds them.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app_test_util.h"
#include "foundation/paths.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "support/test_support.h"
#include "support/zam.h"
#include "vst3/plugin.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_state.h"

namespace tavro::test {

namespace plugin_walk {

namespace fs = std::filesystem;
using test::holdZamLibrariesOpen;
using test::zamBundle;

inline constexpr int kRate = 48000;
inline constexpr const char* kPython = "/usr/bin/python3";

inline uint32_t paramId(const vst3::Plugin& p, const std::string& title) {
    for (const auto& q : p.params())
        if (q.title == title) return q.id;
    ADD_FAILURE() << "no parameter " << title;
    return 0;
}

struct Stereo {
    std::vector<float> left, right;
};

// numpy's reading of a 32-bit float WAV: the RMS level in dBFS of the left channel from
// `from` seconds on, as a whole and of the bin nearest each frequency of `hz` (one-second
// windows, so every integer frequency has its own bin).
inline std::vector<double> numpyLevels(const fs::path& wav, double from, const std::vector<double>& hz) {
    std::ostringstream script;
    script << "import numpy as np, sys\n"
              "b = open(sys.argv[1], 'rb').read()\n"
              "i = b.index(b'data')\n"
              "n = int.from_bytes(b[i + 4:i + 8], 'little')\n"
              "x = np.frombuffer(b[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)[:, 0].astype(np.float64)\n"
              "x = x[int("
           << from * kRate << "):][:" << kRate
           << "]\n"
              "out = [20 * np.log10(np.sqrt(np.mean(x * x)) + 1e-30)]\n"
              "s = np.fft.rfft(x) / len(x)\n"
              "for f in sys.argv[2:]:\n"
              "    a = 2 * abs(s[int(round(float(f)))])\n"
              "    out.append(20 * np.log10(a / np.sqrt(2) + 1e-30))\n"
              "print(' '.join('%.4f' % v for v in out))\n";
    std::vector<std::string> argv = {kPython, "-c", script.str(), wav.string()};
    for (double f : hz) argv.push_back(std::to_string(f));
    std::string out;
    EXPECT_EQ(runCommand(argv, &out), 0) << out;
    std::vector<double> levels;
    std::istringstream in(out);
    for (double v; in >> v;) levels.push_back(v);
    EXPECT_EQ(levels.size(), hz.size() + 1) << out;
    levels.resize(hz.size() + 1, -999.0);
    return levels;
}

inline double maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double m = 0.0;
    for (size_t i = from; i < std::min({a.size(), b.size(), to}); ++i)
        m = std::max(m, std::fabs(double(a[i]) - b[i]));
    return m;
}

// The left channel of a 32-bit float WAV as written by the export.
inline std::vector<float> readFloatWavLeft(const fs::path& wav) {
    const std::string b = slurp(wav);
    const size_t i = b.find("data");
    std::vector<float> left;
    if (i == std::string::npos || i + 8 > b.size()) return left;
    uint32_t n = 0;
    std::memcpy(&n, b.data() + i + 4, 4);
    const size_t frames = std::min<size_t>(n, b.size() - i - 8) / 8;
    left.resize(frames);
    for (size_t k = 0; k < frames; ++k) std::memcpy(&left[k], b.data() + i + 8 + 8 * k, 4);
    return left;
}

inline double savedValue(const std::string& blob, uint32_t id) {
    std::string c, k;
    std::vector<vst3::StateEntry> entries;
    if (!vst3::parseState(blob, c, k, &entries)) return -1.0;
    for (const auto& e : entries)
        if (e.paramId == id) return e.value;
    return -2.0;
}

}  // namespace plugin_walk

// A producer's session on `app` (files under `root`).
struct PluginSession {
    FreshConfig config;  // before the App, which reads it
    std::filesystem::path root = makeTempDir("vst3walk");
    App app{nullptr, "", ""};

    // A stereo 24-bit WAV made by sox: `seconds` of a sine at `hz` and `db` dBFS.
    std::filesystem::path soxSine(const std::string& name, double hz, double db, double seconds = 3.0) {
        const std::filesystem::path p = root / (name + ".wav");
        EXPECT_TRUE(test::soxSine(p, hz, db, seconds, 2, plugin_walk::kRate));
        return p;
    }
    // Imports one file onto a new track and returns the track's id.
    std::string import(const std::filesystem::path& wav) {
        const size_t before = app.project.tracks.size();
        app.importFiles({pathToUtf8(wav)}, "", 0);
        app.jobs.waitAll();
        EXPECT_EQ(app.project.tracks.size(), before + 1);
        return app.project.tracks.empty() ? "" : app.project.tracks.back().id;
    }
    // A plug-in picked for a track's chain, as the plug-in menu adds it; the new slot's id
    // (empty when refused).
    std::string addPlugin(const std::string& trackId, const std::string& bundle) {
        app.windows.fxEditor.effectId.clear();
        if (!app.addPluginToChain("t:" + trackId, bundle, "")) return {};
        return app.windows.fxEditor.effectId;
    }
    PluginFx* live(const std::string& id) { return asPluginFx(findFxInstance(app.fxInstances, id)); }
#ifdef TAVRO_VST3_FIXTURES
    // A slot on the track, added as a project from elsewhere would hold it, naming the bundle
    // "util.vst3" in the project's own folder: a copy of the marker fixture, whose library
    // leaves the file $TAVRO_FIXTURE_MARKER once opened. The slot's reference; its id in `id`.
    PluginRef addProjectBundle(const std::string& trackId, std::string& id) {
        const std::filesystem::path lib = utf8ToPath(app.projectDir()) / "Plugins/util.vst3/Contents/x86_64-linux";
        std::filesystem::create_directories(lib);
        std::filesystem::copy_file(
            std::string(TAVRO_VST3_FIXTURES) + "/TavroMarker.vst3/Contents/x86_64-linux/TavroMarker.so",
            lib / "util.so");
        PluginRef ref;
        ref.path = pathToUtf8(lib.parent_path().parent_path());
        ref.uid = "TavroMarker";  // a class may be named by its name
        ref.name = "util";
        ref.state = std::string("TV3S\x02\0\0\0estado de otro equipo", 29);
        app.edit("Anadir util", [&](Project& p) {
            id = addPluginEffect(p.findTrack(trackId)->inserts, ref);
            return !id.empty();
        });
        EXPECT_FALSE(id.empty());
        return ref;
    }
#endif
    // The blob of a slot as the saved project file holds it (the open project's file by default).
    std::string savedBlob(const std::string& effectId, std::string file = {}) {
        if (file.empty()) file = app.projectPath;
        Project loaded;
        std::vector<MediaRef> refs;
        std::string error;
        EXPECT_TRUE(loadProjectFile(utf8ToPath(file), loaded, refs, error)) << error;
        for (const Track& t : loaded.tracks)
            for (const Effect& e : t.inserts)
                if (e.id == effectId) return e.plugin.state;
        ADD_FAILURE() << "no slot " << effectId << " in the saved file";
        return {};
    }
};

}  // namespace tavro::test
