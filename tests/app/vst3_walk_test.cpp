// A producer's session with real VST3 effects (the zam-plugins bundles) on an App built
// without a window or a sound device: audio made by sox and imported, ZamEQ2 and ZamComp put
// on its tracks and turned, played through the engine's callback, saved, closed, reopened
// and exported; numpy reads the exported file. Also a bundle that vanished between save and
// reopen, bundles that are no plug-ins, and the latency of ZaMaximX2 against a dry track.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "panels/export_dialog_rules.h"
#include "app_test_util.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "support/test_support.h"
#include "vst3/plugin.h"
#include "vst3/plugin_folders.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_state.h"
#include "vst3_walk_util.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace test::plugin_walk;
using test::FreshConfig;

struct Vst3Walk : ::testing::Test, test::PluginSession {
    fs::path projects = root / "Proyectos";

    void SetUp() override {
        if (!fs::exists(zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
        if (!test::haveTool("sox")) GTEST_SKIP() << "sox is not installed";
        holdZamLibrariesOpen();
        // The project's silent stand-in device is closed again: the test is the engine
        // callback's only caller.
        ASSERT_TRUE(test::newHeadlessProject(app, projects, "Tema", kRate));
    }
    void TearDown() override { app.jobs.waitAll(); }

    const Effect* slot(const std::string& id) {
        for (const Track& t : app.project.tracks)
            for (const Effect& e : t.inserts)
                if (e.id == id) return &e;
        return nullptr;
    }
    // Plays from the start through the engine's callback in periods of 512 frames.
    Stereo play(int64_t frames) {
        app.seek(0);
        app.play();
        Stereo s;
        std::vector<float> out(2 * 512);
        for (int64_t done = 0; done < frames;) {
            app.engine.process(out.data(), nullptr, 512);
            app.engine.collectGraphs();
            for (int k = 0; k < 512 && done < frames; ++k, ++done) {
                s.left.push_back(out[size_t(2 * k)]);
                s.right.push_back(out[size_t(2 * k + 1)]);
            }
        }
        app.stop();
        app.stop();
        std::vector<float> idle(2 * 512);
        app.engine.process(idle.data(), nullptr, 512);
        return s;
    }
    // The whole project as a 32-bit float WAV in the project's Exports folder.
    fs::path exportWav(const std::string& name) {
        app.exportChoices = ExportChoices{};
        app.exportChoices.format = 2;
        app.exportChoices.dither = false;
        std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "%s", name.c_str());
        app.exportResults.clear();
        app.startExport();
        app.jobs.waitAll();
        EXPECT_EQ(app.exportResults.size(), 1u);
        if (app.exportResults.empty()) return {};
        EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
        return app.exportResults[0].path;
    }
    void reopen() {
        const std::string path = app.projectPath;
        app.closeProject();
        // A frame later the audio side has let the closed project's graph go, and with it the
        // plug-ins and their libraries.
        std::vector<float> idle(2 * 512);
        app.engine.process(idle.data(), nullptr, 512);
        app.engine.collectGraphs();
        app.toasts.clear();
        ASSERT_TRUE(app.openProject(path));
        app.engine.closeDevice();
        app.jobs.waitAll();  // the audio is decoded in jobs
    }
    bool toastHas(const std::string& text) const {
        for (const Toast& t : app.toasts)
            if (t.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::string toastTexts() const {
        std::string all;
        for (const Toast& t : app.toasts) all += "[" + t.text + "] ";
        return all;
    }
};

TEST_F(Vst3Walk, ZamEQ2AndZamCompComeBackAfterReopenAndTheExportWentThroughThem) {
    const std::string voz = import(soxSine("voz", 500.0, -20.0));
    const std::string bajo = import(soxSine("bajo", 220.0, -1.0));
    const std::string eqId = addPlugin(voz, zamBundle("ZamEQ2"));
    const std::string compId = addPlugin(bajo, zamBundle("ZamComp"));
    ASSERT_FALSE(eqId.empty());
    ASSERT_FALSE(compId.empty());
    EXPECT_EQ(slot(eqId)->plugin.name, "ZamEQ2");
    EXPECT_EQ(slot(compId)->plugin.name, "ZamComp");
    EXPECT_FALSE(slot(eqId)->plugin.vendor.empty());

    // The producer turns them: about +12 dB on ZamEQ2's band 1 (500 Hz), and a low
    // threshold with the highest ratio on ZamComp.
    PluginFx* eq = live(eqId);
    PluginFx* comp = live(compId);
    ASSERT_TRUE(eq && eq->plugin && comp && comp->plugin);
    const uint32_t band = paramId(*eq->plugin, "Boost/Cut 1");
    const uint32_t threshold = paramId(*comp->plugin, "Threshold");
    const uint32_t ratio = paramId(*comp->plugin, "Ratio");
    eq->plugin->setParam(band, 0.8857);
    comp->plugin->setParam(threshold, 0.5);
    comp->plugin->setParam(ratio, 1.0);
    const double boostDb = std::stod(eq->plugin->paramText(band, eq->plugin->getParam(band)));
    std::printf("[walk] ZamEQ2 band 1 says %+.2f dB, ZamComp threshold %s ratio %s\n", boostDb,
                comp->plugin->paramText(threshold, 0.5).c_str(), comp->plugin->paramText(ratio, 1.0).c_str());

    const Stereo heard = play(3 * kRate);
    ASSERT_TRUE(app.saveProject());
    EXPECT_NEAR(savedValue(savedBlob(eqId), band), 0.8857, 1e-6) << "ZamEQ2's band in the saved file";
    EXPECT_NEAR(savedValue(savedBlob(compId), threshold), 0.5, 1e-6) << "ZamComp's threshold in the file";

    reopen();
    eq = live(eqId);
    comp = live(compId);
    ASSERT_TRUE(eq && eq->plugin && comp && comp->plugin) << toastTexts();
    EXPECT_NEAR(eq->plugin->getParam(band), 0.8857, 1e-6);
    EXPECT_NEAR(comp->plugin->getParam(threshold), 0.5, 1e-6);
    EXPECT_NEAR(comp->plugin->getParam(ratio), 1.0, 1e-6);
    EXPECT_TRUE(eq->loadError.empty()) << eq->loadError;

    const fs::path wav = exportWav("Tema");
    ASSERT_FALSE(wav.empty());
    // numpy: the 500 Hz tone came out raised as the band says, the loud 220 Hz one lowered.
    const std::vector<double> lv = numpyLevels(wav, 1.5, {500.0, 220.0});
    const double eqGain = lv[1] - (-20.0 - 3.0103);
    const double compGain = lv[2] - (-1.0 - 3.0103);
    std::printf("[walk] exported: 500 Hz %+.2f dB (band says %+.2f), 220 Hz %+.2f dB through ZamComp\n",
                eqGain, boostDb, compGain);
    EXPECT_NEAR(eqGain, boostDb, 1.0);
    EXPECT_LT(compGain, -6.0);

    // The export renders fresh instances from the saved states: it plays as the session did,
    // after the first slice's fade-in of the live start.
    const std::vector<float> exported = readFloatWavLeft(wav);
    ASSERT_GE(exported.size(), heard.left.size());
    const double diff = maxAbsDiff(heard.left, exported, AudioEngine::kSlice, heard.left.size());
    std::printf("[walk] live play vs exported file after the first slice: max |difference| %.3g\n", diff);
    EXPECT_LE(diff, 1e-6);
}

TEST_F(Vst3Walk, TurnedPluginsReachTheExportWithoutASave) {
    const std::string voz = import(soxSine("voz", 500.0, -20.0));
    const std::string eqId = addPlugin(voz, zamBundle("ZamEQ2"));
    PluginFx* eq = live(eqId);
    ASSERT_TRUE(eq && eq->plugin);
    const uint32_t band = paramId(*eq->plugin, "Boost/Cut 1");
    eq->plugin->setParam(band, 0.5429);  // about -12 dB
    const double cutDb = std::stod(eq->plugin->paramText(band, eq->plugin->getParam(band)));
    const fs::path wav = exportWav("Corte");
    ASSERT_FALSE(wav.empty());
    const double gain = numpyLevels(wav, 1.5, {500.0})[1] - (-20.0 - 3.0103);
    std::printf("[walk] unsaved ZamEQ2 cut: exported 500 Hz %+.2f dB (band says %+.2f)\n", gain, cutDb);
    EXPECT_NEAR(gain, cutDb, 1.0);
}

// A crash before the next save leaves the autosave: it holds the turned setting, not the one
// the plug-in was added with.
TEST_F(Vst3Walk, TheAutosaveHoldsTheTurnedPluginState) {
    const std::string voz = import(soxSine("voz", 500.0, -20.0));
    const std::string eqId = addPlugin(voz, zamBundle("ZamEQ2"));
    PluginFx* eq = live(eqId);
    ASSERT_TRUE(eq && eq->plugin);
    eq->plugin->setParam(paramId(*eq->plugin, "Boost/Cut 1"), 0.5429);
    std::string turned;
    ASSERT_TRUE(vst3::captureState(*eq->plugin, turned));
    ASSERT_NE(turned, slot(eqId)->plugin.state);

    fs::create_directories(appDataDir() / "Recovery");  // made at start-up by the program
    app.markModified();
    app.settings.autosaveMinutes = 1;
    app.lastAutosave = std::chrono::steady_clock::now() - std::chrono::minutes(2);
    app.autosaveTick();
    Project recovered;
    std::vector<MediaRef> media;
    std::string error;
    ASSERT_TRUE(loadProjectFile(appDataDir() / "Recovery" / "autosave.tavro", recovered, media, error))
        << error;
    const Effect* saved = recovered.findEffect(eqId);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->plugin.state, turned);
}

// Automatic mastering measures the mix with fresh plug-ins made from the slots' blobs: the
// turned setting is in the slot when the job starts, and the job finishes.
TEST_F(Vst3Walk, MasteringStartsFromTheTurnedPlugins) {
    const std::string voz = import(soxSine("voz", 500.0, -20.0));
    const std::string eqId = addPlugin(voz, zamBundle("ZamEQ2"));
    PluginFx* eq = live(eqId);
    ASSERT_TRUE(eq && eq->plugin);
    const uint32_t band = paramId(*eq->plugin, "Boost/Cut 1");
    eq->plugin->setParam(band, 0.8857);
    std::string error;
    ASSERT_TRUE(app.masteringStart("streaming", error)) << error;
    const Effect* slot = nullptr;
    for (const Effect& e : app.project.findTrack(voz)->inserts)
        if (e.id == eqId) slot = &e;
    ASSERT_NE(slot, nullptr);
    EXPECT_NEAR(savedValue(slot->plugin.state, band), 0.8857, 1e-6);
    app.jobs.waitAll();
    EXPECT_FALSE(app.project.masterInserts.empty()) << toastTexts();
}

// The export window's tail line counts what the plug-ins report, as the render does: the
// exported file is as much longer than the audio as the line says.
TEST_F(Vst3Walk, TheExportWindowsTailIsTheOneThePluginsGiveTheFile) {
    const std::string voz = import(soxSine("voz", 500.0, -20.0, 2.0));
    for (const char* name : {"ZamComp", "ZamVerb"}) {
        SCOPED_TRACE(name);
        app.edit("Quitar", [&](Project& p) {
            p.findTrack(voz)->inserts.clear();
            return true;
        });
        ASSERT_FALSE(addPlugin(voz, zamBundle(name)).empty());
        const double estimate = exportTailEstimate(app.project, &app.fxInstances);
        const std::vector<float> file = readFloatWavLeft(exportWav(name));
        const double extra = double(file.size()) / kRate - 2.0;
        std::printf("[walk] %s: window says %.2f s of tail (\"%s\"), the file has %.2f s more\n", name,
                    estimate, exportTailLine(app.project, &app.fxInstances).c_str(), extra);
        EXPECT_NEAR(estimate, extra, 0.05);
    }
}

TEST_F(Vst3Walk, ARemovedBundleSaysSoAndItsStateSurvivesAnotherSave) {
    const fs::path folder = root / "Plugins";
    fs::create_directories(folder);
    app.settings.vst3Folders = {pathToUtf8(folder)};
    const fs::path bundle = folder / "ZamComp.vst3";
    fs::copy(zamBundle("ZamComp"), bundle, fs::copy_options::recursive);
    const std::string bajo = import(soxSine("bajo", 220.0, -1.0));
    const std::string compId = addPlugin(bajo, pathToUtf8(bundle));
    PluginFx* comp = live(compId);
    ASSERT_TRUE(comp && comp->plugin);
    const uint32_t threshold = paramId(*comp->plugin, "Threshold");
    comp->plugin->setParam(threshold, 0.25);
    ASSERT_TRUE(app.saveProject());
    const std::string blob = savedBlob(compId);
    EXPECT_NEAR(savedValue(blob, threshold), 0.25, 1e-6);

    fs::remove_all(bundle);
    reopen();
    comp = live(compId);
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->plugin, nullptr);
    EXPECT_EQ(comp->loadError, "No se encuentra el plugin: " + pathToUtf8(bundle));
    EXPECT_TRUE(toastHas("No se encuentra el plugin: " + pathToUtf8(bundle))) << toastTexts();
    EXPECT_TRUE(toastHas("ZamComp")) << toastTexts();
    EXPECT_TRUE(toastHas("Su estado guardado se conserva en el proyecto")) << toastTexts();

    // The audio passes unchanged, and saving again keeps the settings for when it is back.
    const fs::path wav = exportWav("SinPlugin");
    EXPECT_NEAR(numpyLevels(wav, 1.5, {220.0})[1], -1.0 - 3.0103, 0.05);
    ASSERT_TRUE(app.saveProject());
    EXPECT_EQ(savedBlob(compId), blob);

    fs::copy(zamBundle("ZamComp"), bundle, fs::copy_options::recursive);
    reopen();
    comp = live(compId);
    ASSERT_TRUE(comp && comp->plugin) << comp->loadError;
    EXPECT_NEAR(comp->plugin->getParam(threshold), 0.25, 1e-6);
    EXPECT_FALSE(toastHas("No se encuentra el plugin")) << toastTexts();
}

TEST_F(Vst3Walk, BundlesThatAreNoPluginsAreRefusedAndTheAudioPasses) {
    const fs::path folder = root / "Falsos";
    fs::create_directories(folder);
    app.settings.vst3Folders = {pathToUtf8(folder)};  // judged as plug-ins, not by where they lie
    app.usePluginFolders();
    struct Case {
        const char* what;
        std::string bundle;
    };
    auto makeLib = [&](const std::string& name, const std::string& bytes) {
        const fs::path dir = folder / (name + ".vst3") / "Contents" / "x86_64-linux";
        fs::create_directories(dir);
        std::ofstream(dir / (name + ".so"), std::ios::binary) << bytes;
        return pathToUtf8(folder / (name + ".vst3"));
    };
    fs::create_directories(folder / "Vacio.vst3");
    std::ofstream(folder / "Texto.vst3") << "no soy un plugin\n";
    // A real shared library of the system that exports no VST3 factory.
    std::string libz;
    for (const char* p : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
        if (fs::exists(p)) libz = p;
    ASSERT_FALSE(libz.empty());
    const std::string foreign = makeLib("Ajeno", test::slurp(libz));
    const std::vector<Case> cases = {
        {"carpeta vacia X.vst3", pathToUtf8(folder / "Vacio.vst3")},
        {"archivo de texto .vst3", pathToUtf8(folder / "Texto.vst3")},
        {"biblioteca sin fabrica VST3", foreign},
        {"bytes al azar como .so", makeLib("Basura", std::string(4096, '\x5a'))},
        {"biblioteca vacia", makeLib("Cero", "")},
    };
    const std::string bajo = import(soxSine("bajo", 220.0, -6.0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(vst3::Plugin::load(c.bundle, "", kRate, 2048, error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.rfind(vst3::kOutsidePluginFolders, 0), 0u) << error;
        std::printf("[walk] %-30s -> %s\n", c.what, error.c_str());

        // The same bundle named by a project's slot: a pass-through that says why.
        PluginRef ref;
        ref.path = c.bundle;
        ref.name = fs::path(c.bundle).stem().string();
        std::string id;
        app.edit("Anadir", [&](Project& p) {
            id = addPluginEffect(p.findTrack(bajo)->inserts, ref);
            return !id.empty();
        });
        PluginFx* fx = live(id);
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->plugin, nullptr);
        EXPECT_EQ(fx->loadError, error);
        ASSERT_TRUE(app.saveProject());
        reopen();
        EXPECT_TRUE(toastHas(error)) << toastTexts();
        const fs::path wav = exportWav("Falso");
        EXPECT_NEAR(numpyLevels(wav, 1.5, {220.0})[1], -6.0 - 3.0103, 0.05);
        app.edit("Quitar", [&](Project& p) {
            auto& chain = p.findTrack(bajo)->inserts;
            chain.clear();
            return true;
        });
    }
}

// The scan lists the zam bundles by name and the false bundles of a folder of the user's
// (loading nothing); picking a false one is refused with its reason and changes nothing,
// picking ZamComp adds one slot whose instance the engine keeps.
TEST_F(Vst3Walk, TheScanListsEveryBundleAndPickingAFalseOneIsRefused) {
    test::EnvVar home("HOME", root.c_str());  // no ~/.vst3 of the machine's user
    const fs::path folder = root / "Mios";
    fs::create_directories(folder / "Vacio.vst3");
    std::ofstream(folder / "Texto.vst3") << "no soy un plugin\n";
    fs::create_directories(folder / "Basura.vst3" / "Contents" / "x86_64-linux");
    std::ofstream(folder / "Basura.vst3" / "Contents" / "x86_64-linux" / "Basura.so")
        << std::string(4096, 'Z');
    app.settings.vst3Folders = {pathToUtf8(folder)};
    app.scanPlugins();
    app.jobs.waitAll();  // the scan's job and its completion
    ASSERT_TRUE(app.pluginsScanned);
    std::vector<std::string> names;
    for (const auto& b : app.pluginBundles) names.push_back(b.name);
    for (const char* want : {"ZamComp", "ZamEQ2", "ZaMaximX2", "Vacio", "Texto", "Basura"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    for (const auto& b : app.pluginBundles) EXPECT_EQ(app.pluginClasses.count(b.path), 1u) << b.path;

    const std::string bajo = import(soxSine("bajo", 220.0, -6.0));
    const size_t steps = app.history.undoLabels().size();
    for (const char* name : {"Vacio", "Texto", "Basura"}) {
        SCOPED_TRACE(name);
        const std::string path = pathToUtf8(folder / (std::string(name) + ".vst3"));
        app.toasts.clear();
        EXPECT_FALSE(app.addPluginToChain("t:" + bajo, path, ""));
        ASSERT_FALSE(app.toasts.empty());
        EXPECT_EQ(app.toasts.back().text.rfind("No se pudo cargar el plugin: ", 0), 0u)
            << app.toasts.back().text;
        EXPECT_EQ(app.toasts.back().colour, 0xFF455Du);
        EXPECT_TRUE(app.project.findTrack(bajo)->inserts.empty());
    }
    EXPECT_EQ(app.history.undoLabels().size(), steps) << "a refused plug-in left an undo step";
    EXPECT_FALSE(app.addPluginToChain("t:no-such-track", zamBundle("ZamComp"), ""));

    ASSERT_TRUE(app.addPluginToChain("t:" + bajo, zamBundle("ZamComp"), ""));
    EXPECT_EQ(app.toasts.back().text, "Plugin anadido: ZamComp");
    const auto& chain = app.project.findTrack(bajo)->inserts;
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].type, FxKind::Vst3);
    EXPECT_EQ(chain[0].plugin.name, "ZamComp");
    EXPECT_EQ(chain[0].plugin.uid.size(), 32u);
    EXPECT_FALSE(chain[0].plugin.state.empty());
    EXPECT_EQ(app.windows.fxEditor.effectId, chain[0].id);
    PluginFx* fx = live(chain[0].id);
    ASSERT_TRUE(fx && fx->plugin);
    app.syncEngine();
    EXPECT_EQ(live(chain[0].id), fx) << "the engine sync loaded the bundle a second time";
    EXPECT_EQ(app.history.undoLabels().size(), steps + 1);
    EXPECT_EQ(app.history.undoLabel(), "Anadir ZamComp");
    app.undo();
    EXPECT_TRUE(app.project.findTrack(bajo)->inserts.empty());
}

// ZaMaximX2 looks ahead by 480 samples. A track through it, bypassed, against the same audio
// with its polarity inverted on a dry track: the compensated mix is silence, live and exported.
TEST_F(Vst3Walk, ZaMaximX2IsCompensatedAgainstADryTrackLiveAndExported) {
    const fs::path wav = root / "ruido.wav";
    ASSERT_EQ(test::runCommand({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "24", wav.string(),
                                "synth", "2", "pinknoise", "gain", "-12"}),
              0);
    const std::string wet = import(wav);
    const std::string dry = import(wav);
    const std::string maxId = addPlugin(wet, zamBundle("ZaMaximX2"));
    PluginFx* fx = live(maxId);
    ASSERT_TRUE(fx && fx->plugin);
    EXPECT_EQ(fx->latencySamples(), 480);
    app.edit("Invertir", [&](Project& p) {
        p.findTrack(dry)->polarityInvert = true;
        for (Effect& e : p.findTrack(wet)->inserts) e.enabled = false;
        return true;
    });
    const Stereo heard = play(2 * kRate);
    double livePeak = 0.0;
    for (size_t i = 0; i < heard.left.size(); ++i)
        livePeak = std::max({livePeak, std::fabs(double(heard.left[i])), std::fabs(double(heard.right[i]))});
    const fs::path out = exportWav("Nulo");
    ASSERT_FALSE(out.empty());
    const double exportedDb = numpyLevels(out, 0.0, {})[0];
    std::printf("[walk] ZaMaximX2 bypassed vs inverted dry: live peak %.3g, exported RMS %.1f dBFS\n",
                livePeak, exportedDb);
    EXPECT_LT(livePeak, 1e-6);
    EXPECT_LT(exportedDb, -120.0);
}

// Working, ZaMaximX2 still delivers a click on the same master frame as the dry track does.
TEST_F(Vst3Walk, AWorkingZaMaximX2DeliversAClickOnTheDryTracksFrame) {
    const fs::path click = test::writeMonoWav16(root / "click.wav", 48000, kRate,
                                                [](uint32_t i) { return i == 24000 ? 8000 : 0; });
    const std::string wet = import(click);
    const std::string dry = import(click);
    addPlugin(wet, zamBundle("ZaMaximX2"));
    auto firstAbove = [](const std::vector<float>& x, float level) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::fabs(x[i]) > level) return int64_t(i);
        return int64_t(-1);
    };
    auto only = [&](const std::string& keep, const std::string& name) {
        app.edit("Solo", [&](Project& p) {
            for (Track& t : p.tracks) t.mute = t.id != keep;
            return true;
        });
        return readFloatWavLeft(exportWav(name));
    };
    const int64_t wetAt = firstAbove(only(wet, "Maxim"), 0.01f);
    const int64_t dryAt = firstAbove(only(dry, "Seco"), 0.01f);
    std::printf("[walk] click through ZaMaximX2 at frame %lld, dry at %lld\n", (long long)wetAt,
                (long long)dryAt);
    EXPECT_EQ(dryAt, 24000);
    EXPECT_EQ(wetAt, dryAt);
}

// The project file's effect object of slot `id`, for a test to change as another program
// might have written it; the file is rewritten by `edit`.
void editSlotInFile(const std::string& file, const std::string& id,
                    const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json doc = nlohmann::json::parse(test::slurp(utf8ToPath(file)));
    std::function<void(nlohmann::json&)> walk = [&](nlohmann::json& o) {
        if (o.is_object()) {
            if (o.contains("plugin") && o.value("id", "") == id) edit(o);
            for (auto& [k, v] : o.items()) walk(v);
        } else if (o.is_array()) {
            for (auto& v : o) walk(v);
        }
    };
    walk(doc);
    std::ofstream(utf8ToPath(file), std::ios::binary | std::ios::trunc) << doc.dump(2);
}

// The slot's "plugin" object as the project file holds it.
nlohmann::json slotInFile(const std::string& file, const std::string& id) {
    nlohmann::json found;
    editSlotInFile(file, id, [&](nlohmann::json& o) { found = o.at("plugin"); });
    return found;
}

// A project that brings its own plug-in: a slot naming a bundle inside the project's folder,
// which is no plug-in folder. Opening the project runs none of its code, the slot and its
// state stay through a save, and once the producer adds that folder the plug-in loads.
TEST_F(Vst3Walk, ABundleTheProjectBringsRunsNoCodeUntilItsFolderIsAdded) {
    const fs::path marker = root / "marca";
    test::EnvVar markerVar("TAVRO_FIXTURE_MARKER", marker.c_str());
    const std::string bajo = import(soxSine("bajo", 220.0, -6.0));
    std::string id;
    const PluginRef ref = addProjectBundle(bajo, id);
    const std::string bundle = ref.path;
    const fs::path folder = utf8ToPath(bundle).parent_path();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(app.saveProject());
    reopen();

    const std::string reason = vst3::kOutsidePluginFolders + bundle;
    PluginFx* fx = live(id);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->plugin, nullptr);
    EXPECT_EQ(fx->loadError, reason);
    EXPECT_EQ(fx->blockedFolder, pathToUtf8(fs::canonical(folder)));
    EXPECT_FALSE(fs::exists(marker)) << "the project's library was opened";
    EXPECT_TRUE(toastHas("util: el plugin no esta cargado: el audio pasa sin cambios. " + reason)) << toastTexts();
    EXPECT_TRUE(toastHas("menu \"Plugin VST3\"")) << toastTexts();

    ASSERT_TRUE(app.saveProject());
    EXPECT_EQ(savedBlob(id), ref.state);
    const nlohmann::json saved = slotInFile(app.projectPath, id);
    EXPECT_EQ(saved.value("path", ""), bundle);
    EXPECT_EQ(saved.value("uid", ""), ref.uid);
    EXPECT_EQ(saved.value("name", ""), "util");
    EXPECT_FALSE(fs::exists(marker));

    // Typed as a path to load, it is refused the same way, with where to add its folder.
    app.toasts.clear();
    EXPECT_TRUE(addPlugin(bajo, bundle).empty());
    EXPECT_TRUE(toastHas("No se pudo cargar el plugin: " + reason + ". Si confias en el, anade su carpeta"))
        << toastTexts();
    EXPECT_FALSE(fs::exists(marker));

    // The producer trusts the folder: the plug-in loads now (its code runs, as chosen).
    app.addPluginFolder(fx->blockedFolder);
    fx = live(id);
    ASSERT_TRUE(fx && fx->plugin) << (fx ? fx->loadError : "");
    EXPECT_EQ(fx->plugin->info().name, "TavroMarker");
    EXPECT_TRUE(fs::exists(marker));
}

// A ZamComp slot whose saved state is not base64, or is empty: the slot stays with its path,
// name and class, ZamComp starts from its defaults, the producer is told why, and a save
// writes the text back exactly as it was read.
TEST_F(Vst3Walk, AStateThatDoesNotDecodeKeepsItsSlotAndGoesBackUnchanged) {
    const std::string bajo = import(soxSine("bajo", 220.0, -6.0));
    const std::string id = addPlugin(bajo, zamBundle("ZamComp"));
    ASSERT_FALSE(id.empty()) << toastTexts();
    ASSERT_TRUE(app.saveProject());
    const nlohmann::json before = slotInFile(app.projectPath, id);
    struct Case {
        std::string text, reason;
    };
    for (const Case& c : {Case{"@@@ no es base64 ###", "El estado guardado del plugin no es base64"},
                          Case{"", "El estado guardado del plugin esta vacio"}}) {
        SCOPED_TRACE(c.text);
        editSlotInFile(app.projectPath, id, [&](nlohmann::json& o) { o["plugin"]["state"] = c.text; });
        reopen();
        PluginFx* fx = live(id);
        ASSERT_TRUE(fx && fx->plugin) << (fx ? fx->loadError : "");
        EXPECT_TRUE(toastHas("ZamComp: " + c.reason)) << toastTexts();
        ASSERT_TRUE(app.saveProject());
        const nlohmann::json after = slotInFile(app.projectPath, id);
        EXPECT_EQ(after.value("state", "?"), c.text);
        for (const char* key : {"path", "uid", "name", "vendor"}) EXPECT_EQ(after.at(key), before.at(key)) << key;
        EXPECT_NE(test::slurp(utf8ToPath(app.projectPath)).find("\"state\": \"" + c.text + "\""), std::string::npos);
    }
}

// A threshold turned while the transport is stopped: the saved state's component part (what
// ZamComp itself wrote) and its parameter list say the same.
TEST_F(Vst3Walk, AThresholdTurnedWhileStoppedIsInTheSavedComponentState) {
    const std::string bajo = import(soxSine("bajo", 220.0, -6.0));
    const std::string id = addPlugin(bajo, zamBundle("ZamComp"));
    ASSERT_FALSE(id.empty()) << toastTexts();
    play(kRate / 2);
    vst3::Plugin& comp = *live(id)->plugin;
    const uint32_t threshold = paramId(comp, "Threshold");
    comp.setParam(threshold, 0.4975);  // -40.2 dB
    ASSERT_TRUE(app.saveProject());
    const std::string blob = savedBlob(id);
    std::string component, controller;
    ASSERT_TRUE(vst3::parseState(blob, component, controller, nullptr));
    const double listed = savedValue(blob, threshold);
    EXPECT_NEAR(listed, 0.4975, 1e-6);
    EXPECT_NEAR(test::zamStateValue(component, "thr"), std::stod(comp.paramText(threshold, listed)), 0.05)
        << component;
}

}  // namespace
}  // namespace tavro
