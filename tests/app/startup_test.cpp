// Start-up and shutdown of an App without a window, with no sound server reachable: the
// settings (damaged file, empty projects folder), the configuration folders, the session
// lock, the crash-recovery offer, the silent-mode device, and the files shutdown leaves.
#include <gtest/gtest.h>

#include <fstream>

#include "app_test_util.h"
#include "engine/instance_maps.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "support/pulse_server.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// No PulseAudio server for the life of the object.
struct NoSoundServer : test::PulseServerVariable {
    // The address names a path inside a newly made temporary folder where nothing creates a
    // socket, so a connection fails even on a machine that has a sound server running.
    NoSoundServer() : PulseServerVariable("unix:" + (test::makeTempDir("nopulse") / "none").string()) {}
};

using test::slurp;

// The parent folders come first because a file stream does not create them and would fail without
// a word. The unnamed stream closes at the end of its statement, so the text is in the file when
// put returns.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Both members are built before a test's App and destroyed after it, so the App spends its whole
// life with the fresh configuration and without a server.
struct StartupFixture : ::testing::Test {
    test::FreshConfig config;
    NoSoundServer noServer;
    // Asked again at each call rather than kept, because the recovery test makes another
    // FreshConfig for each row and the paths have to follow it.
    fs::path dir() { return appDataDir(); }
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. It
    // lets a test name the fixed part of a message whose end varies, such as a parser's reason;
    // the colour has to match as well.
    bool hasToast(const App& app, const std::string& prefix, uint32_t colour) {
        for (const Toast& t : app.toasts)
            if (t.text.rfind(prefix, 0) == 0 && t.colour == colour) return true;
        return false;
    }
};

TEST_F(StartupFixture, AFirstStartMakesTheFoldersWritesTheLockAndRunsSilently) {
    App app(nullptr, "", "");
    app.startup();
    EXPECT_TRUE(fs::is_directory(dir() / "Recovery"));
    EXPECT_TRUE(fs::is_directory(dir() / "workspaces"));
    EXPECT_EQ(app.layoutIniPath, pathToUtf8(dir() / "layout.ini"));
    EXPECT_TRUE(app.needDockLayout) << "no layout.ini yet";
    ASSERT_TRUE(fs::exists(dir() / "session.lock"));
    // The stamp depends on the clock, so only its length is compared: 10 characters of date, the T
    // and 8 of time make 19.
    EXPECT_EQ(slurp(dir() / "session.lock").size(), std::string("2026-01-01T00:00:00").size());
    EXPECT_EQ(app.settings.projectsDir, pathToUtf8(defaultProjectsDir() / "Proyectos"));
    EXPECT_TRUE(app.recoveryAutosavePath.empty());
    EXPECT_TRUE(app.windows.firstRun.open);

    EXPECT_TRUE(app.engine.status().silent);
    EXPECT_TRUE(hasToast(
        app, "No hay dispositivo de salida: el motor funciona en modo silencioso (sin hardware).", 0xF5BB4B));
    EXPECT_FALSE(hasToast(app, "El dispositivo elegido", 0xF5BB4B));

    // Changed after startup, so finding 1.25 in the file further down shows that shutdown wrote
    // the settings held in memory.
    app.settings.uiScale = 1.25f;
    app.shutdown();
    EXPECT_FALSE(fs::exists(dir() / "session.lock"));
    Settings saved;
    std::string error;
    ASSERT_TRUE(saved.load(error)) << error;
    EXPECT_FLOAT_EQ(saved.uiScale, 1.25f);
    EXPECT_FALSE(app.engine.isOpen());
}

// What a previous run's writes left cut short in the configuration folder and "Recovery" (the
// temporaries of the settings, the lock, the layout, the copy and its record) goes at start-up,
// each named in the log; other files there, named alike or not, stay.
TEST_F(StartupFixture, TemporariesOfCutShortWritesGoAtStartAndOtherFilesStay) {
    const fs::path recovery = dir() / "Recovery";
    // The first list must go and the second must stay. The second holds near misses: a known
    // temporary with one more suffix, an unknown name ending in .tmp, and settings.json.tmp in the
    // wrong folder. A cleaner that matched by suffix alone, or ignored the folder, would fail
    // here.
    const test::LeftoverFiles files{
        {dir() / "settings.json.tmp", dir() / "session.lock.tmp", dir() / "layout.ini.tmp",
         recovery / "autosave.tavro.tmp", recovery / "recovery.json.tmp"},
        {dir() / "settings.json.tmp.orig", dir() / "otro.json.tmp", dir() / "workspaces" / "Mio.ini.tmp",
         recovery / "autosave.tavro.part", recovery / "settings.json.tmp", recovery / "descartado_x.tavro.tmp"}};
    files.plant();
    // Capturing starts before the App exists and is read after the inner block has destroyed it,
    // so whatever the App logs over its whole life is in the text.
    testing::internal::CaptureStderr();
    {
        App app(nullptr, "", "");
        app.startup();
    }
    files.expectCleaned(testing::internal::GetCapturedStderr());
}

TEST_F(StartupFixture, TheBrowserOpensTheRememberedFolderElseTheFirstPlace) {
    const fs::path home = test::makeTempDir("startup-home");
    // HOME is replaced before either App is built, so the fallback folder is known and the real
    // home is not used.
    test::EnvVar h("HOME", home.c_str());
    const fs::path kept = home / "Muestras";
    fs::create_directories(kept);
    // The path goes into the JSON without escaping, which works only while it has no quote or
    // backslash.
    put(dir() / "settings.json", "{\"lastBrowseDir\": \"" + kept.string() + "\"}");
    {
        App app(nullptr, "", "");
        app.startup();
        EXPECT_EQ(app.windows.browser.folder, kept.string());
        EXPECT_EQ(app.windows.browser.error, "");
        app.shutdown();
    }
    // The settings saved by the first run still name this folder, so the second start meets a
    // remembered folder that no longer exists. It must fall back to home and also put home into
    // the settings.
    fs::remove_all(kept);
    {
        App app(nullptr, "", "");
        app.startup();
        EXPECT_EQ(app.windows.browser.folder, home.string()) << "the first place: the home folder";
        EXPECT_EQ(app.settings.lastBrowseDir, home.string());
        app.shutdown();
    }
}

TEST_F(StartupFixture, ADamagedSettingsFileGivesTheAmberWarningAndTheDefaults) {
    // The text breaks off after a complete uiScale of 2.0. Comparing the whole Settings object
    // below shows that this value is dropped too, not kept as a half-read file.
    put(dir() / "settings.json", "{\"uiScale\": 2.0, \"sampleRate\": ");
    App app(nullptr, "", "");
    app.startup();
    EXPECT_TRUE(hasToast(app, "Preferencias danadas, se usan valores por defecto: ", 0xF5BB4B));
    Settings defaults;
    // Startup fills in this field itself, so it is copied over and the comparison judges the
    // remaining ones.
    defaults.projectsDir = app.settings.projectsDir;
    defaults.lastBrowseDir = app.settings.lastBrowseDir;  // the browser's first folder, opened
    EXPECT_EQ(app.settings, defaults);
    app.shutdown();
    Settings saved;
    std::string error;
    EXPECT_TRUE(saved.load(error)) << "the next save replaces the damaged file: " << error;
}

TEST_F(StartupFixture, AnEmptyProjectsFolderBecomesTheDefaultAtEveryStartAndANamedOneStays) {
    struct Row {
        std::string stored, expect;
    };
    const std::string fallback = pathToUtf8(defaultProjectsDir() / "Proyectos");
    // The second path is not created here and still has to stay: only an empty value is replaced,
    // not a folder that is absent.
    for (const Row& r : {Row{"", fallback}, Row{"/musica/proyectos", "/musica/proyectos"}}) {
        SCOPED_TRACE(r.stored);
        Settings s;
        s.projectsDir = r.stored;
        std::string error;
        ASSERT_TRUE(s.save(error)) << error;
        App app(nullptr, "", "");
        app.startup();
        EXPECT_EQ(app.settings.projectsDir, r.expect);
        app.shutdown();
    }
}

TEST_F(StartupFixture, ALeftoverLockWithAnAutosaveOffersRecoveryAndALockAloneOffersNothing) {
    struct Row {
        const char* what;
        bool lock, autosave;
        std::string recoveryJson;
        bool offered;
        std::string projectFile;
    };
    // The offer needs both the leftover lock and the autosave. recovery.json only adds the path of
    // the project, so a damaged one still gives the offer, with an empty project file.
    const Row rows[] = {
        {"lock and autosave", true, true, "{\"projectFile\": \"/p/Cancion.tavro\"}", true,
         "/p/Cancion.tavro"},
        {"damaged recovery.json", true, true, "{nope", true, ""},
        {"lock alone", true, false, "", false, ""},
        {"autosave alone", false, true, "", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new configuration folder for each row keeps the files of one row from deciding the
        // next. It is declared before the App, so it outlives it.
        test::FreshConfig own;
        if (r.lock) put(dir() / "session.lock", "2020-01-01T00:00:00");
        if (r.autosave) put(dir() / "Recovery" / "autosave.tavro", "{}");
        if (!r.recoveryJson.empty()) put(dir() / "Recovery" / "recovery.json", r.recoveryJson);
        App app(nullptr, "", "");
        app.startup();
        EXPECT_EQ(!app.recoveryAutosavePath.empty(), r.offered);
        if (r.offered) {
            EXPECT_EQ(app.recoveryAutosavePath, pathToUtf8(dir() / "Recovery" / "autosave.tavro"));
        }
        EXPECT_EQ(app.recoveryProjectFile, r.projectFile);
        EXPECT_NE(slurp(dir() / "session.lock"), "2020-01-01T00:00:00")
            << "the new lock replaces the old one";
        app.shutdown();
        EXPECT_FALSE(fs::exists(dir() / "session.lock"));
        // This also holds for the row whose autosave was never offered: an orderly shutdown clears
        // it, so the next start has nothing to recover.
        EXPECT_FALSE(fs::exists(dir() / "Recovery" / "autosave.tavro"));
    }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// The application object hosts plug-in slots: once it exists, a project's VST3 slot on a
// real bundle becomes an effect of the render graph instead of being left out.
TEST(AppPlugins, AnApplicationObjectHostsPluginSlotsInItsGraphs) {
    const std::string bundle = "/usr/lib/vst3/ZamComp.vst3";
    if (!std::filesystem::exists(bundle)) GTEST_SKIP() << "zam-plugins is not installed";
    App app(nullptr, "", "");
    // startup() is not called in this test, so building the App must be enough to install the
    // hook.
    ASSERT_NE(pluginFxHooks().create, nullptr);
    const std::string track = test::addVoiceTrack(app);
    Effect fx;
    fx.id = "vst";
    fx.type = FxKind::Vst3;
    fx.plugin.path = bundle;
    app.project.findTrack(track)->inserts.push_back(fx);
    const auto graph = test::build(app.project, app.media);
    ASSERT_FALSE(graph->tracks.empty());
    // The size is asserted before the slot is indexed. A slot in the list is not enough, so the
    // processor is checked next.
    ASSERT_EQ(graph->tracks[0].inserts.size(), 1u);
    EXPECT_NE(graph->tracks[0].inserts[0].processor, nullptr);
}

}  // namespace
}  // namespace tavro
