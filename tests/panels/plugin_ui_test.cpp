// The "Plugin VST3" submenu of the effect chains and the generic parameter editor in a real
// window under Xvfb: hand-made bundles (module information written by the test, hostile names)
// and the zam-plugins bundles; one scan at the first opening, the 400-entry cap, the path
// prompt's chain key, plug-in folders, and the editor's rows, filter, drag, default and reset
// as undo steps that move the running plug-in. Screenshots kept.
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/paths.h"
#include "panels/plugin_panels.h"
#include "panels/plugin_rules.h"
#include "panels_ui_fixture.h"
#include "support/fake_dialog.h"
#include "support/large_inputs.h"
#include "support/zam.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_state.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

class PluginUi : public test::PanelsUi {
protected:
    fs::path folder = test::makeTempDir("bundles");

    void SetUp() override {
        PanelsUi::SetUp();
        if (!ready) return;
        test::holdZamLibrariesOpen();
        app->windows.mixer.show = true;
        app->windows.inspector.show = false;
        app->windows.fxEditor.show = false;
        app->settings.vst3Folders = {pathToUtf8(folder)};
    }
    // A bundle folder; with `moduleInfo`, its Contents/Resources/moduleinfo.json.
    void bundle(const std::string& name, const std::string& moduleInfo = {}) {
        const fs::path b = folder / (name + ".vst3");
        fs::create_directories(b / "Contents" / "Resources");
        if (!moduleInfo.empty()) std::ofstream(b / "Contents" / "Resources" / "moduleinfo.json") << moduleInfo;
    }
    static std::string classJson(const std::string& cid, const std::string& name, const std::string& sub) {
        return R"({"CID": ")" + cid + R"(", "Category": "Audio Module Class", "Name": ")" + name +
               R"(", "Vendor": "Fabrica", "Sub Categories": [")" + sub + R"("]})";
    }
    // Opens "+ FX" on the strip of track `i` and hovers "Plugin VST3"; waits for a scan that is
    // running to end.
    void openPluginMenu(size_t i) {
        ImGuiWindow* area = fxArea(track(i).id);
        ASSERT_NE(area, nullptr);
        clickAt(rectOf(area, path(area->ID, {"ins", "+ FX"})).GetCenter());
        ASSERT_TRUE(clickPopupItem("Plugin VST3"));
        frames(2);
        ASSERT_TRUE(scanEnded());
    }
    // Frames until no plug-in scan runs (its completion has replaced the lists).
    bool scanEnded() {
        const bool ended = framesUntil([&] { return !app->pluginScanRunning; });
        frames(2);
        return ended;
    }
    ImGuiWindow* topPopup() {
        ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    }
    // Clicks the row of bundle `bundlePath` in the open plug-in submenu.
    bool clickBundle(const std::string& bundlePath, const char* row = "##item") {
        ImGuiWindow* w = topPopup();
        if (!w) return false;
        ImRect r;
        if (!find(w, ImHashStr(row, 0, ImHashStr(bundlePath.c_str(), 0, w->ID)), r)) return false;
        clickAt(r.GetCenter());
        return true;
    }
    bool toastHas(const std::string& text) const {
        for (const Toast& t : app->toasts)
            if (t.text.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(PluginUi, TheMenuListsBundlesAsWrittenAndAddsZamCompInOneStep) {
    ASSERT_TRUE(ready);
    const std::string wide(250, 'w');  // 255 bytes with ".vst3"
    bundle("Eco%s%n");
    bundle("Doble##id");
    bundle("Dos\nlineas");
    bundle(wide);
    bundle("Multi", R"({"Classes": [)" + classJson("AA", "Eco A", "Fx") + "," + classJson("BB", "Eco B", "Fx|Delay") +
                        "]}");
    bundle("Sinte", R"({"Classes": [)" + classJson("CC", "Sinte", "Instrument|Synth") + "]}");
    bundle("Mixto", R"({"Classes": [)" + classJson("DD", "Mixto Fx", "Fx") + "," +
                        classJson("EE", "Mixto Synth", "Instrument") + "]}");
    song();
    frames(2);
    EXPECT_FALSE(app->pluginsScanned);
    openPluginMenu(1);
    EXPECT_TRUE(app->pluginsScanned) << "the first opening scans";
    EXPECT_TRUE(drew("Cargar un plugin ejecuta su codigo dentro de TAVRO."));
    EXPECT_TRUE(drew("Usa solo plugins de fuentes de confianza."));
    for (const std::string& n : {std::string("Eco%s%n"), std::string("Doble##id"), std::string("Dos\nlineas"), wide,
                                 std::string("Sinte (instrumento)"), std::string("Mixto Fx")})
        EXPECT_TRUE(drew(n)) << n;
    EXPECT_FALSE(drew("Mixto Synth"));
    shot("plugin_menu");

    // An instrument-only bundle is a disabled item: a click adds nothing.
    const size_t steps = undoCount();
    clickBundle(pathToUtf8(folder / "Sinte.vst3"));
    EXPECT_EQ(undoCount(), steps);
    EXPECT_TRUE(track(1).inserts.empty());

    // Closed and opened again: no new scan, so a bundle made meanwhile is not listed; the
    // rescan item lists it.
    closePopups();
    bundle("Tardio");
    openPluginMenu(1);
    EXPECT_FALSE(drew("Tardio"));
    ASSERT_TRUE(clickPopupItem("Volver a buscar plugins"));
    ASSERT_TRUE(scanEnded());
    openPluginMenu(1);
    EXPECT_TRUE(drew("Tardio"));

    // Two effect classes: a nested menu with one item per class.
    {
        ImGuiWindow* w = topPopup();
        ASSERT_NE(w, nullptr);
        ImRect r;
        const std::string multi = pathToUtf8(folder / "Multi.vst3");
        ASSERT_TRUE(find(w, ImHashStr("###bundle", 0, ImHashStr(multi.c_str(), 0, w->ID)), r));
        mouseMove(r.GetCenter());
        framesUntil([&] { return drew("Eco A"); }, 30);
        EXPECT_TRUE(drew("Eco A"));
        EXPECT_TRUE(drew("Eco B"));
        shot("plugin_menu_nested");
    }
    closePopups();

    // ZamComp: one step "Anadir ZamComp", the slot live and open in the editor.
    if (!fs::exists(test::zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
    openPluginMenu(1);
    ASSERT_TRUE(clickBundle(test::zamBundle("ZamComp")));
    ASSERT_EQ(track(1).inserts.size(), 1u) << lastUndo();
    EXPECT_EQ(undoCount(), steps + 1);
    EXPECT_EQ(lastUndo(), "Anadir ZamComp");
    const Effect& slot = track(1).inserts[0];
    EXPECT_EQ(slot.type, FxKind::Vst3);
    EXPECT_EQ(slot.plugin.path, test::zamBundle("ZamComp"));
    EXPECT_FALSE(slot.plugin.state.empty());
    EXPECT_EQ(app->windows.fxEditor.effectId, slot.id);
    PluginFx* fx = asPluginFx(findFxInstance(app->fxInstances, slot.id));
    ASSERT_TRUE(fx && fx->plugin);
    frames(3);
    EXPECT_TRUE(drew("Threshold"));
    shot("plugin_added_zamcomp");
}

TEST_F(PluginUi, FourHundredAndOneBundlesShowFourHundredAndTheMoreLine) {
    ASSERT_TRUE(ready);
    app->settings.vst3Folders.clear();
    for (int i = 0; i < 401; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d", i);
        bundle(name);
    }
    app->settings.vst3Folders = {pathToUtf8(folder)};
    song();
    frames(2);
    openPluginMenu(0);
    ASSERT_GT(app->pluginBundles.size(), 400u);
    EXPECT_TRUE(drew("(hay mas: usa \"Cargar desde una ruta\")"));
    EXPECT_TRUE(drew(app->pluginBundles[399].name));
    EXPECT_FALSE(drew(app->pluginBundles[400].name + "\n"));
    shot("plugin_menu_401");
}

// The path prompt keeps the chain key: accepted after the track went, nothing; after the chain
// filled, the full-chain toast. Keys "m", "t:" and "b:".
TEST_F(PluginUi, ThePathPromptKeepsTheChainKey) {
    ASSERT_TRUE(ready);
    if (!fs::exists(test::zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
    song();
    frames(2);
    openPluginMenu(1);
    ASSERT_TRUE(clickPopupItem("Cargar desde una ruta..."));
    EXPECT_EQ(app->windows.pathPrompt.title, "Plugin VST3: escribe la ruta completa del paquete .vst3");
    auto callback = app->windows.pathPrompt.callback;
    ASSERT_TRUE(callback);
    closePopups();
    app->windows.pathPrompt.open = false;
    // The chain filled up meanwhile: the toast, no slot, no step.
    for (int i = 0; i < 8; ++i) addBuiltinEffect(track(1).inserts, FxKind::Eq);
    app->toasts.clear();
    size_t steps = undoCount();
    callback(test::zamBundle("ZamComp"));
    EXPECT_TRUE(toastHas("La cadena de efectos esta llena"));
    EXPECT_EQ(undoCount(), steps);
    // The track went: nothing at all.
    app->toasts.clear();
    app->project.deleteTrack(track(1).id);
    app->syncEngine();
    steps = undoCount();
    callback(test::zamBundle("ZamComp"));
    EXPECT_TRUE(app->toasts.empty());
    EXPECT_EQ(undoCount(), steps);

    // The master's and a bus's chains by their keys.
    EXPECT_EQ(app->chainByKey("m"), &app->project.masterInserts);
    const std::string bus = createBus(*app, 0);
    EXPECT_EQ(app->chainByKey("b:" + bus), &app->project.findBus(bus)->inserts);
    EXPECT_EQ(app->chainByKey("t:" + track(0).id), &track(0).inserts);
    EXPECT_EQ(app->chainByKey("t:nada"), nullptr);
    EXPECT_EQ(app->chainByKey("x"), nullptr);
    EXPECT_TRUE(app->addPluginToChain("m", test::zamBundle("ZamComp"), ""));
    EXPECT_EQ(app->project.masterInserts.size(), 1u);
}

// "Anadir carpeta de plugins...": through zenity and through the prompt; no duplicate, saved,
// rescanned, the count toasted; an empty text does nothing; a failed save is toasted.
TEST_F(PluginUi, PluginFoldersAreSavedRescannedAndCounted) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    // The stand-in dialog changes PATH: no job of the start (the Voice Lab's search for Python)
    // may be starting a program meanwhile.
    app->jobs.waitAll();
    const fs::path extra = test::makeTempDir("more");
    fs::create_directories(extra / "Nuevo.vst3");
    {
        test::FakeDialog zenity("echo '" + extra.string() + "'");
        openPluginMenu(1);
        app->toasts.clear();
        ASSERT_TRUE(clickPopupItem("Anadir carpeta de plugins..."));
    }
    ASSERT_TRUE(scanEnded());
    ASSERT_EQ(app->settings.vst3Folders.size(), 2u);
    EXPECT_EQ(app->settings.vst3Folders[1], pathToUtf8(extra));
    EXPECT_TRUE(toastHas(std::to_string(app->pluginBundles.size()) + " plugin(s) VST3 encontrados"));
    bool listed = false;
    for (const auto& b : app->pluginBundles) listed |= b.name == "Nuevo";
    EXPECT_TRUE(listed);
    Settings reread;
    std::string error;
    reread.load(error);
    EXPECT_EQ(reread.vst3Folders, app->settings.vst3Folders) << "saved";

    // No dialog program: the prompt; the same folder again adds no duplicate.
    {
        test::NoDisplay none;
        closePopups();
        openPluginMenu(1);
        ASSERT_TRUE(clickPopupItem("Anadir carpeta de plugins..."));
    }
    EXPECT_EQ(app->windows.pathPrompt.title, "Carpeta de plugins VST3: escribe su ruta completa");
    auto callback = app->windows.pathPrompt.callback;
    app->windows.pathPrompt.open = false;
    closePopups();
    callback(pathToUtf8(extra));
    EXPECT_EQ(app->settings.vst3Folders.size(), 2u);
    app->toasts.clear();
    callback("");
    EXPECT_TRUE(app->toasts.empty()) << "an empty text does nothing";
    EXPECT_EQ(app->settings.vst3Folders.size(), 2u);

    // The configuration folder cannot be made: the folder is used, and the failure told.
    const fs::path blocker = test::makeTempDir("blocked") / "file";
    std::ofstream(blocker) << "x";
    test::EnvVar blockedConfig("XDG_CONFIG_HOME", (blocker / "sub").c_str());
    app->toasts.clear();
    callback(pathToUtf8(test::makeTempDir("third")));
    ASSERT_TRUE(scanEnded());
    EXPECT_EQ(app->settings.vst3Folders.size(), 3u);
    EXPECT_TRUE(toastHas("No se pudieron guardar los ajustes")) << "a failed save is told";
    EXPECT_TRUE(toastHas("plugin(s) VST3 encontrados"));
}

// Adding a folder of 500 bundles (150 KB of module information each) scans in a job: the open
// menu says it is searching while frames go on, then lists the bundles, and the count is toasted
// once.
TEST_F(PluginUi, AddingAFolderScansInAJobWhileTheMenuSaysItIsSearching) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    openPluginMenu(1);
    EXPECT_FALSE(drew("Buscando plugins VST3..."));
    const fs::path many = test::makeTempDir("many");
    test::writeBundles(many, 500, "Efecto", "Efecto", 150000);
    app->toasts.clear();
    app->addPluginFolder(pathToUtf8(many));
    EXPECT_TRUE(app->pluginScanRunning);
    frames(1);
    EXPECT_TRUE(drew("Buscando plugins VST3...")) << "the menu says it is searching";
    EXPECT_FALSE(toastHas("plugin(s) VST3 encontrados")) << "no count before the scan ends";
    ASSERT_TRUE(scanEnded());
    EXPECT_FALSE(drew("Buscando plugins VST3..."));
    EXPECT_GE(app->pluginBundles.size(), 500u);
    EXPECT_TRUE(drew("Efecto")) << "the class name from the module information";
    int counted = 0;
    for (const Toast& t : app->toasts)
        counted += t.text == std::to_string(app->pluginBundles.size()) + " plugin(s) VST3 encontrados";
    EXPECT_EQ(counted, 1);
    shot("plugin_menu_scanned_folder");
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

class PluginEditorUi : public PluginUi {
protected:
    void SetUp() override {
        PluginUi::SetUp();
        if (ready) app->settings.vst3Folders.push_back(TAVRO_VST3_FIXTURES);
    }
    std::string fixture(const std::string& name) {
        return std::string(TAVRO_VST3_FIXTURES) + "/" + name + ".vst3";
    }
    // Adds the bundle to track 1's chain and shows it in the editor; the slot id.
    std::string showPlugin(const std::string& bundlePath) {
        if (!app->addPluginToChain("t:" + track(1).id, bundlePath, "")) return {};
        app->windows.fxEditor.show = true;
        frames(3);
        return app->windows.fxEditor.effectId;
    }
    PluginFx* live(const std::string& id) { return asPluginFx(findFxInstance(app->fxInstances, id)); }
    const vst3::ParamInfo* param(PluginFx* fx, const std::string& title) {
        for (const auto& p : fx->plugin->params())
            if (p.title == title) return &p;
        return nullptr;
    }
    ImGuiID row(uint32_t paramId, const char* widget) {
        const int id = int(paramId);
        return ImHashStr(widget, 0, ImHashData(&id, sizeof id, editor()->ID));
    }
};

TEST_F(PluginEditorUi, ZamCompRowsDragDefaultAndResetAreUndoSteps) {
    ASSERT_TRUE(ready);
    if (!fs::exists(test::zamBundle("ZamComp"))) GTEST_SKIP() << "zam-plugins is not installed";
    song();
    frames(2);
    const std::string id = showPlugin(test::zamBundle("ZamComp"));
    ASSERT_FALSE(id.empty());
    ASSERT_NE(editor(), nullptr);
    PluginFx* fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    EXPECT_TRUE(drew("Latencia 0 muestras (compensada). 1->1 canales."));
    EXPECT_TRUE(drew("PENDIENTE: la ventana propia del plugin."));
    // The framework's own parameters are not the producer's business.
    for (const char* hidden : {"Buffer Size", "Sample Rate", "Current Program"}) EXPECT_FALSE(drew(hidden)) << hidden;
    shot("plugin_editor_zamcomp");

    // A drag on "Threshold": one step "Plugin: ZamComp", the plug-in and the slot's blob move;
    // undo brings the plug-in back.
    const vst3::ParamInfo* th = param(fx, "Threshold");
    ASSERT_NE(th, nullptr);
    const uint32_t thId = th->id;
    const double before = fx->plugin->getParam(thId);
    const std::string blobBefore = app->project.findEffect(id)->plugin.state;
    ImRect r;
    ASSERT_TRUE(find(editor(), row(thId, "##v"), r));
    mouseMove(ImVec2(-1000, -1000));
    frames(1);
    const size_t n = undoCount();
    dragFrom(r.GetCenter(), ImVec2(r.Min.x + 10.0f, r.GetCenter().y), 20);
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Plugin: ZamComp");
    const double dragged = fx->plugin->getParam(thId);
    EXPECT_LT(dragged, before - 0.1);
    EXPECT_NE(app->project.findEffect(id)->plugin.state, blobBefore);
    {
        // The slot's blob (what an autosave or a revision copies) has the dragged threshold in
        // ZamComp's own part too, although nothing plays.
        std::string comp, ctrl;
        ASSERT_TRUE(vst3::parseState(app->project.findEffect(id)->plugin.state, comp, ctrl, nullptr));
        EXPECT_NEAR(test::zamStateValue(comp, "thr"), std::stod(fx->plugin->paramText(thId, dragged)), 0.05);
    }
    app->undo();
    frames(2);
    fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    EXPECT_NEAR(fx->plugin->getParam(thId), before, 1e-6) << "undo moves the running plug-in";

    // A click that changes nothing leaves no step.
    ASSERT_TRUE(find(editor(), row(thId, "##v"), r));
    mouseMove(ImVec2(-1000, -1000));
    frames(1);
    const size_t m = undoCount();
    const double at = fx->plugin->getParam(thId);
    clickAt(ImVec2(r.Min.x + float(at) * r.GetWidth(), r.GetCenter().y));
    if (std::fabs(fx->plugin->getParam(thId) - at) < 1e-9) {
        EXPECT_EQ(undoCount(), m);
    }

    // Right click: the default, one step.
    fx->plugin->setParam(thId, 0.1);
    const size_t k = undoCount();
    rightClickAt(r.GetCenter());
    EXPECT_EQ(undoCount(), k + 1);
    EXPECT_NEAR(fx->plugin->getParam(thId), th->defaultNormalized, 1e-6);

    // The check box of "Sidechain" (one step): a toggle sets 1.
    if (const vst3::ParamInfo* sc = param(fx, "Sidechain")) {
        ASSERT_EQ(sc->stepCount, 1);
        ASSERT_TRUE(find(editor(), row(sc->id, "##t"), r));
        mouseMove(ImVec2(-1000, -1000));
        frames(1);
        const size_t j = undoCount();
        clickAt(r.GetCenter());
        EXPECT_EQ(undoCount(), j + 1);
        EXPECT_NEAR(fx->plugin->getParam(sc->id), 1.0, 1e-9);
    }

    // "Restablecer": one step "Restablecer ZamComp", every parameter back to its default.
    fx->plugin->setParam(thId, 0.05);
    app->syncPluginStates();  // as a save would: the slot holds 0.05 before the reset
    ASSERT_TRUE(find(editor(), ImHashStr("Restablecer", 0, editor()->ID), r));
    clickAt(r.GetCenter());
    EXPECT_EQ(lastUndo(), "Restablecer ZamComp");
    EXPECT_NEAR(fx->plugin->getParam(thId), th->defaultNormalized, 1e-6);
    app->undo();
    frames(2);
    fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    EXPECT_NEAR(fx->plugin->getParam(thId), 0.05, 1e-6) << "undo of the reset hands back the blob";
}

TEST_F(PluginEditorUi, ManyParametersTheFilterRestartsAndAnUnloadedSlot) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    app->windows.pluginParams.filter[0] = 0;
    const std::string many = showPlugin(fixture("TavroManyParams"));
    ASSERT_FALSE(many.empty()) << lastUndo();
    EXPECT_TRUE(drew("(mas parametros: usa la busqueda)"));
    shot("plugin_editor_many");
    // A filter in capitals matches the small-letter titles, and stays for the next slot.
    PluginFx* fx = live(many);
    ASSERT_TRUE(fx && fx->plugin);
    std::snprintf(app->windows.pluginParams.filter, sizeof app->windows.pluginParams.filter, "%s", "GAI");
    frames(2);
    EXPECT_TRUE(drew("Gain"));
    EXPECT_FALSE(drew("(mas parametros: usa la busqueda)"));
    std::snprintf(app->windows.pluginParams.filter, sizeof app->windows.pluginParams.filter, "%s",
                  "zzz no existe");
    frames(2);
    EXPECT_TRUE(drew("Ningun parametro coincide."));
    app->windows.pluginParams.filter[0] = 0;

    // The restart fixture: a request is one engine sync in the next frame, the edit kept.
    const std::string restart = showPlugin(fixture("TavroRestart"));
    ASSERT_FALSE(restart.empty());
    fx = live(restart);
    ASSERT_TRUE(fx && fx->plugin);
    const uint32_t first = fx->plugin->params().front().id;
    fx->plugin->setParam(first, 0.9);  // asks for a restart with a new latency
    const int64_t serial = app->engine.nextSerial;
    frames(1);
    EXPECT_EQ(app->engine.nextSerial, serial + 1) << "one engine sync";
    // The fresh instance (a new latency is a new instance) applies the live state, and with it
    // asks once more; then the graph settles.
    frames(3);
    const int64_t settled = app->engine.nextSerial;
    EXPECT_LE(settled, serial + 2);
    frames(3);
    EXPECT_EQ(app->engine.nextSerial, settled);
    fx = live(restart);
    ASSERT_TRUE(fx && fx->plugin);
    EXPECT_NEAR(fx->plugin->getParam(first), 0.9, 1e-6) << "the new instance keeps the edit";
    EXPECT_TRUE(drew("Latencia 128 muestras"));

    // A slot whose bundle is missing: the amber lines with the reason; its blob is kept.
    PluginRef ref;
    ref.path = "/no/existe/Perdido.vst3";
    ref.name = "Perdido";
    ref.state = "TV3S-guardado";
    const std::string lost = addPluginEffect(track(0).inserts, ref);
    ASSERT_FALSE(lost.empty());
    app->syncEngine();
    app->windows.fxEditor.effectId = lost;
    frames(3);
    EXPECT_TRUE(drew("El plugin no esta cargado: el audio pasa sin cambios."));
    EXPECT_TRUE(drew("Su estado guardado se conserva en el proyecto."));
    shot("plugin_editor_unloaded");
    const size_t n = undoCount();
    app->resetPlugin(*app->project.findEffect(lost));
    EXPECT_EQ(undoCount(), n) << "no live plug-in: no reset";
    app->syncPluginStates();
    EXPECT_EQ(app->project.findEffect(lost)->plugin.state, "TV3S-guardado");
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The editor fixture: hidden and bypass parameters not listed, a read-only one shown but
// fixed, widgets by step count (1 check box, 64 a combo of 65 items, 65 a slider), a value
// text with "%" shown as written, and 306 listable parameters: 300 rows and the more line.
// The reset keeps the bypass and the read-only value and resets the hidden one.
TEST_F(PluginEditorUi, FixtureParametersTakeTheirWidgetsAndTheResetItsRules) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    app->windows.pluginParams.filter[0] = 0;
    const std::string id = showPlugin(fixture("TavroEditor"));
    ASSERT_FALSE(id.empty()) << lastUndo();
    PluginFx* fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    auto pid = [](int index) { return uint32_t(100 + index); };
    for (const char* shown : {"Gain", "Solo lectura", "Interruptor", "Modo", "Fino", "Mezcla", "50% wet",
                              "(mas parametros: usa la busqueda)"})
        EXPECT_TRUE(drew(shown)) << shown;
    EXPECT_FALSE(drew("Oculto"));
    EXPECT_FALSE(drew("Puente"));
    ImRect r;
    EXPECT_TRUE(find(editor(), row(pid(4), "##t"), r)) << "step count 1: a check box";
    EXPECT_TRUE(find(editor(), row(pid(5), "##c"), r)) << "step count 64: a combo";
    EXPECT_TRUE(find(editor(), row(pid(6), "##v"), r)) << "step count 65: a slider";
    EXPECT_FALSE(find(editor(), row(pid(1), "##v"), r)) << "hidden";
    shot("plugin_editor_fixture");

    // The combo of 65 items: the last one is 64/64.
    ASSERT_TRUE(find(editor(), row(pid(5), "##c"), r));
    mouseMove(ImVec2(-1000, -1000));
    frames(1);
    clickAt(r.GetCenter());
    frames(2);
    const std::string lastItem = fx->plugin->paramText(pid(5), 1.0);
    EXPECT_TRUE(drew(lastItem)) << lastItem;
    closePopups();

    // The read-only slider does not move under a drag and takes no step.
    ASSERT_TRUE(find(editor(), row(pid(2), "##v"), r));
    mouseMove(ImVec2(-1000, -1000));
    frames(1);
    const double fixed = fx->plugin->getParam(pid(2));
    const size_t n = undoCount();
    dragFrom(r.GetCenter(), ImVec2(r.Min.x + 5.0f, r.GetCenter().y), 10);
    EXPECT_EQ(undoCount(), n);
    EXPECT_DOUBLE_EQ(fx->plugin->getParam(pid(2)), fixed);

    // The reset: hidden and plain ones back to default, the bypass and the read-only kept.
    fx->plugin->setParam(pid(1), 0.9);
    fx->plugin->setParam(pid(3), 1.0);
    fx->plugin->setParam(pid(6), 0.8);
    app->resetPlugin(*app->project.findEffect(id));
    EXPECT_EQ(lastUndo(), "Restablecer TavroEditor");
    EXPECT_NEAR(fx->plugin->getParam(pid(1)), 0.5, 1e-9) << "hidden: reset";
    EXPECT_NEAR(fx->plugin->getParam(pid(3)), 1.0, 1e-9) << "bypass: kept";
    EXPECT_NEAR(fx->plugin->getParam(pid(6)), 0.25, 1e-9);
    EXPECT_DOUBLE_EQ(fx->plugin->getParam(pid(2)), fixed) << "read-only: kept";
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A plug-in that publishes no parameters shows the empty line in the window, under its
// latency line.
TEST_F(PluginEditorUi, APluginWithoutParametersSaysSo) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    app->windows.pluginParams.filter[0] = 0;
    const std::string id = showPlugin(fixture("TavroNoParams"));
    ASSERT_FALSE(id.empty()) << lastUndo();
    PluginFx* fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    ASSERT_TRUE(fx->plugin->params().empty());
    frames(1);
    EXPECT_TRUE(drew("Latencia 0 muestras (compensada). 2->2 canales."));
    EXPECT_TRUE(drew("El plugin no publica parametros."));
    EXPECT_FALSE(drew("Ningun parametro coincide."));
    shot("plugin_editor_no_params");
}

// "Restablecer" on a plug-in where nothing can be reset (read-only parameters and the bypass)
// is still one step: the values stay, the slot gets the blob captured again, the project is
// marked modified.
TEST_F(PluginEditorUi, ResetOfAnAllReadOnlyPluginIsStillOneStep) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    app->windows.pluginParams.filter[0] = 0;
    const std::string id = showPlugin(fixture("TavroReadOnly"));
    ASSERT_FALSE(id.empty()) << lastUndo();
    PluginFx* fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    const auto& params = fx->plugin->params();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_TRUE(params[0].readOnly && params[1].readOnly && params[2].bypass);
    // The live values move away from the slot's blob (the host may set what the user cannot).
    fx->plugin->setParam(params[0].id, 0.9);
    fx->plugin->setParam(params[2].id, 1.0);
    const std::string blobBefore = app->project.findEffect(id)->plugin.state;
    app->dirty = false;
    frames(1);
    ImRect r;
    ASSERT_TRUE(find(editor(), ImHashStr("Restablecer", 0, editor()->ID), r));
    const size_t n = undoCount();
    clickAt(r.GetCenter());
    frames(1);
    EXPECT_EQ(undoCount(), n + 1);
    EXPECT_EQ(lastUndo(), "Restablecer TavroReadOnly");
    fx = live(id);
    ASSERT_TRUE(fx && fx->plugin);
    EXPECT_NEAR(fx->plugin->getParam(params[0].id), 0.9, 1e-9) << "read-only: kept";
    EXPECT_NEAR(fx->plugin->getParam(params[1].id), 0.5, 1e-9);
    EXPECT_NEAR(fx->plugin->getParam(params[2].id), 1.0, 1e-9) << "bypass: kept";
    std::string now;
    ASSERT_TRUE(fx->captureState(now));
    const std::string& stored = app->project.findEffect(id)->plugin.state;
    EXPECT_NE(stored, blobBefore) << "the blob is captured again";
    EXPECT_EQ(stored, now);
    EXPECT_TRUE(app->dirty);
}

// The filter typed into the field for one plug-in stays for the next slot shown: it filters
// that slot's rows, and the field still holds it (typing goes on after it).
TEST_F(PluginEditorUi, TheFilterStaysWhenTheEditorShowsAnotherSlot) {
    ASSERT_TRUE(ready);
    song();
    frames(2);
    app->windows.pluginParams.filter[0] = 0;
    const std::string first = showPlugin(fixture("TavroEditor"));
    ASSERT_FALSE(first.empty()) << lastUndo();
    const ImGuiID field = ImHashStr("##filtro", 0, editor()->ID);
    ImRect r;
    ASSERT_TRUE(find(editor(), field, r));
    clickAt(r.GetCenter());
    type("GAI", 2);
    EXPECT_STREQ(app->windows.pluginParams.filter, "GAI");
    EXPECT_TRUE(find(editor(), row(100, "##v"), r)) << "Gain";
    EXPECT_FALSE(find(editor(), row(107, "##v"), r)) << "Mezcla filtered out";

    // Another slot, then the first one again.
    const std::string second = showPlugin(fixture("TavroManyParams"));
    ASSERT_FALSE(second.empty()) << lastUndo();
    ASSERT_NE(second, first);
    EXPECT_STREQ(app->windows.pluginParams.filter, "GAI");
    EXPECT_FALSE(drew("(mas parametros: usa la busqueda)"));
    EXPECT_TRUE(find(editor(), row(100, "##v"), r)) << "Gain";
    EXPECT_FALSE(find(editor(), row(101, "##v"), r)) << "the 11,999 others filtered out";
    shot("plugin_editor_filter_kept");
    app->windows.fxEditor.effectId = first;
    frames(2);
    EXPECT_STREQ(app->windows.pluginParams.filter, "GAI");
    EXPECT_FALSE(find(editor(), row(107, "##v"), r)) << "Mezcla filtered out";

    // The field shows the kept text: a letter typed after it is appended.
    ASSERT_TRUE(find(editor(), field, r));
    clickAt(ImVec2(r.Max.x - 4.0f, r.GetCenter().y));
    press(ImGuiKey_End);
    type("n", 2);
    EXPECT_STREQ(app->windows.pluginParams.filter, "GAIn");
    app->windows.pluginParams.filter[0] = 0;
}

// A slot naming a bundle outside the plug-in folders: its editor says why it is not loaded and
// where to add its folder, the plug-in menu offers that folder, and choosing it loads the slot.
TEST_F(PluginEditorUi, AProjectsOwnBundleIsOfferedByItsFolderAndLoadsOnceAdded) {
    ASSERT_TRUE(ready);
    // The marker's variable changes the environment: no job of the start (the Voice Lab's
    // search for Python) may be starting a program meanwhile.
    app->jobs.waitAll();
    const fs::path marker = test::makeTempDir("marca") / "marca";
    test::EnvVar markerVar("TAVRO_FIXTURE_MARKER", marker.c_str());
    const fs::path own = test::makeTempDir("proyecto") / "Plugins";
    fs::create_directories(own / "util.vst3/Contents/x86_64-linux");
    fs::copy_file(fixture("TavroMarker") + "/Contents/x86_64-linux/TavroMarker.so",
                  own / "util.vst3/Contents/x86_64-linux/util.so");
    song();
    PluginRef ref;
    ref.path = pathToUtf8(own / "util.vst3");
    ref.name = "util";
    const std::string id = addPluginEffect(track(1).inserts, ref);
    app->syncEngine();
    app->windows.fxEditor.effectId = id;
    app->windows.fxEditor.show = true;
    frames(3);
    const std::string ownFolder = pathToUtf8(fs::canonical(own));
    EXPECT_TRUE(drew("El plugin no esta cargado: el audio pasa sin cambios. El plugin no esta en las carpetas de "
                     "plugins: " + ref.path));
    EXPECT_TRUE(drew("anade su carpeta (" + ownFolder + ") desde el menu \"Plugin VST3\""));
    EXPECT_FALSE(fs::exists(marker));

    openPluginMenu(1);
    const std::string offer = "Anadir la carpeta de plugins del proyecto: " + ownFolder;
    EXPECT_TRUE(drew(offer));
    shot("plugin_menu_project_folder");
    ASSERT_TRUE(clickPopupItem(offer.c_str()));
    frames(2);
    EXPECT_EQ(app->settings.vst3Folders.back(), ownFolder);
    PluginFx* fx = live(id);
    ASSERT_TRUE(fx && fx->plugin) << (fx ? fx->loadError : "");
    EXPECT_TRUE(fs::exists(marker));
    closePopups();
    frames(2);
    openPluginMenu(1);
    EXPECT_FALSE(drew(offer)) << "nothing left to offer";
}

}  // namespace
}  // namespace tavro
