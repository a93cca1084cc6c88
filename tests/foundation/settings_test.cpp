// Settings file and per-user folders, under the temporary HOME and XDG folders that the test
// main gives this process.
#include "foundation/settings.h"
#include "foundation/user_folders.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Exercises loading, clamping, saving and recovery of the settings record, and the lookup of
// per-user folders from HOME, the XDG variables and user-dirs.dirs. Settings cases either write
// raw JSON, load it and compare fields, or save a record and read the bytes back. They share one
// file on disk, so the fixture deletes it before each of them. Folder cases change process-wide
// environment variables through a scope guard that puts the old values back. The settings path is
// computed once, on first use, so later changes to those variables do not move it.
const fs::path& settingsPath() {
    static const fs::path p = tavro::appDataDir() / "settings.json";
    return p;
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// test calls load. The folder is created first because an ofstream does not create missing folders
// and would fail here without a sign.
void writeSettings(const std::string& text) {
    fs::create_directories(settingsPath().parent_path());
    std::ofstream(settingsPath(), std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string, so the comparison in the calling test fails
// instead of this helper throwing.
std::string readSettings() {
    std::ifstream in(settingsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets or clears an environment variable for one scope.
class EnvGuard {
public:
    // Only the pointer to the name is kept, so the name must outlive the guard; string literals
    // do. A null value clears the variable.
    EnvGuard(const char* variable, const char* value) : name(variable) {
        // The old value is copied into a string because the setenv or unsetenv below may
        // invalidate the pointer from getenv.
        if (const char* old = std::getenv(variable)) saved = old;
        if (value)
            setenv(variable, value, 1);
        else
            unsetenv(variable);
    }
    // Guards end in reverse order of creation, so nested guards on one variable would unwind to
    // the outermost value.
    ~EnvGuard() {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    // No value means the variable was not set at all, which is different from being set to an
    // empty string.
    std::optional<std::string> saved;
};

class SettingsTest : public testing::Test {
protected:
    void SetUp() override {
        // The error_code overload keeps a failed removal from throwing out of SetUp; the file is
        // often not there yet.
        std::error_code ec;
        fs::remove(settingsPath(), ec);
    }
};

// Exact bytes of a saved default record: two-space indent, no newline after the closing brace, and
// float fields with a decimal point even when whole.
const char* const kDefaultsFile = R"({
  "allowExternalAi": false,
  "autosaveMinutes": 1,
  "bufferFrames": 256,
  "compensateLatency": true,
  "copyMediaIntoProject": true,
  "countInBars": 1,
  "firstRunDone": false,
  "inputDevice": "",
  "inputEnabled": false,
  "inputMode": 1,
  "language": "es",
  "lastBrowseDir": "",
  "libraryFolders": [],
  "measuredLatency": -1,
  "measuredLatencyKey": "",
  "metronome": false,
  "metronomeGainDb": -6.0,
  "monitorGainDb": 0.0,
  "monitorInput": false,
  "outputDevice": "",
  "projectsDir": "",
  "recentProjects": [],
  "sampleRate": 48000,
  "telemetry": false,
  "uiScale": 1.0,
  "vst3Folders": []
})";

// A missing file counts as success, as on a first start. The preset text shows that a successful
// load leaves the caller's error string alone.
TEST_F(SettingsTest, MissingFileKeepsDefaultsAndError) {
    tavro::Settings s;
    std::string error = "untouched";
    EXPECT_TRUE(s.load(error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(s, tavro::Settings{});
}

// Comparing the whole text pins key names, order, number format and default values at once. Byte
// order puts a key before a longer one that begins with it, so measuredLatency precedes
// measuredLatencyKey.
TEST_F(SettingsTest, DefaultsSaveAsTwentySixKeysInByteOrder) {
    std::string error;
    ASSERT_TRUE(tavro::Settings{}.save(error)) << error;
    EXPECT_EQ(readSettings(), kDefaultsFile);
    // The save goes through a neighbouring ".tmp" file, which must be gone once it succeeds.
    EXPECT_FALSE(fs::exists(settingsPath().string() + ".tmp"));
}

// Most fields get a value other than their default, so one that save or load dropped would come
// back as the default and break the final equality.
TEST_F(SettingsTest, SavedFileLoadsBackToAnEqualRecord) {
    tavro::Settings s;
    s.language = "es";
    s.outputDevice = "Altavoces \xC3\xB1";  // non-ASCII written as UTF-8, not escaped
    s.sampleRate = 96000;
    s.bufferFrames = 128;
    s.inputEnabled = true;
    s.inputMode = 2;
    s.monitorGainDb = 1.1f;
    s.metronome = true;
    s.metronomeGainDb = -12.5f;
    s.countInBars = 2;
    s.measuredLatency = 1234;
    s.measuredLatencyKey = "dev|48000|256";
    s.compensateLatency = false;
    s.uiScale = 1.25f;
    s.recentProjects = {"/a/b.tavro", "/c/d.tavro"};
    s.libraryFolders = {"/m"};
    s.vst3Folders = {"/v1", "/v2"};
    s.projectsDir = "/home/x/Proyectos";
    s.firstRunDone = true;
    s.copyMediaIntoProject = false;
    s.autosaveMinutes = 5;
    s.allowExternalAi = true;
    std::string error;
    ASSERT_TRUE(s.save(error)) << error;
    const std::string text = readSettings();
    // The float 1.1f is widened to double before printing, so its rounding error shows in the
    // text. Reading it back and narrowing gives the same float, which lets the records be compared
    // exactly.
    EXPECT_NE(text.find("\"monitorGainDb\": 1.100000023841858,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"outputDevice\": \"Altavoces \xC3\xB1\""), std::string::npos);
    // This field was not assigned above; fields at their default are written too.
    EXPECT_NE(text.find("\"telemetry\": false"), std::string::npos);
    tavro::Settings back;
    ASSERT_TRUE(back.load(error)) << error;
    EXPECT_EQ(back, s);
}

// Out-of-range numbers are corrected quietly: load still returns true for each case, unlike a key
// of the wrong type.
TEST_F(SettingsTest, ClampsOnLoad) {
    struct Case {
        std::string json;
        std::function<bool(const tavro::Settings&)> check;
        const char* what;
    };
    using S = tavro::Settings;
    // The sample rate is not moved to the nearest limit: an unsupported 22050 becomes 48000, not
    // 44100. The other numeric keys stop at the ends of their range, and fractions are dropped for
    // integers, so 1.9 bars give 1. The value 18446744073709551615 would be -1 if read as signed
    // 64-bit, which would pass as a valid latency; it must land on the upper limit instead.
    const Case cases[] = {
        {R"({"sampleRate": 22050})", [](const S& s) { return s.sampleRate == 48000; }, "22050"},
        {R"({"sampleRate": 96000.0})", [](const S& s) { return s.sampleRate == 96000; }, "96000.0"},
        {R"({"sampleRate": 44100.9})", [](const S& s) { return s.sampleRate == 44100; }, "44100.9"},
        {R"({"sampleRate": 88200})", [](const S& s) { return s.sampleRate == 88200; }, "88200"},
        {R"({"sampleRate": 4294011396})", [](const S& s) { return s.sampleRate == 48000; }, "wraps"},
        {R"({"bufferFrames": 8})", [](const S& s) { return s.bufferFrames == 32; }, "buf 8"},
        {R"({"bufferFrames": 100000})", [](const S& s) { return s.bufferFrames == 4096; }, "buf big"},
        {R"({"bufferFrames": 5000000000})", [](const S& s) { return s.bufferFrames == 4096; }, "buf huge"},
        {R"({"bufferFrames": 18446744073709551615})", [](const S& s) { return s.bufferFrames == 4096; },
         "buf largest unsigned"},
        {R"({"uiScale": 3})", [](const S& s) { return s.uiScale == 2.5f; }, "ui 3"},
        {R"({"uiScale": 0.5})", [](const S& s) { return s.uiScale == 0.75f; }, "ui 0.5"},
        {R"({"uiScale": 1e300})", [](const S& s) { return s.uiScale == 2.5f; }, "ui 1e300"},
        {R"({"inputMode": -1})", [](const S& s) { return s.inputMode == 0; }, "mode -1"},
        {R"({"inputMode": 7})", [](const S& s) { return s.inputMode == 2; }, "mode 7"},
        {R"({"monitorGainDb": -100})", [](const S& s) { return s.monitorGainDb == -60.0f; }, "mon lo"},
        {R"({"monitorGainDb": 20})", [](const S& s) { return s.monitorGainDb == 12.0f; }, "mon hi"},
        {R"({"metronomeGainDb": -41})", [](const S& s) { return s.metronomeGainDb == -40.0f; }, "met lo"},
        {R"({"metronomeGainDb": 7})", [](const S& s) { return s.metronomeGainDb == 6.0f; }, "met hi"},
        {R"({"countInBars": 3})", [](const S& s) { return s.countInBars == 2; }, "count hi"},
        {R"({"countInBars": -2})", [](const S& s) { return s.countInBars == 0; }, "count lo"},
        {R"({"countInBars": 1.9})", [](const S& s) { return s.countInBars == 1; }, "count frac"},
        {R"({"measuredLatency": -7})", [](const S& s) { return s.measuredLatency == -1; }, "lat -7"},
        {R"({"measuredLatency": 500000})", [](const S& s) { return s.measuredLatency == 192000; }, "lat hi"},
        {R"({"measuredLatency": 18446744073709551615})",
         [](const S& s) { return s.measuredLatency == 192000; }, "lat largest unsigned"},
        {R"({"measuredLatency": 480})", [](const S& s) { return s.measuredLatency == 480; }, "lat ok"},
        {R"({"autosaveMinutes": -3})", [](const S& s) { return s.autosaveMinutes == 0; }, "auto lo"},
        {R"({"autosaveMinutes": 500})", [](const S& s) { return s.autosaveMinutes == 120; }, "auto hi"},
        {R"({"unknownKey": {"x": 1}, "language": "en"})", [](const S& s) { return s.language == "en"; },
         "unknown key ignored"},
    };
    for (const auto& c : cases) {
        writeSettings(c.json);
        // A new record for each case keeps a value loaded by one case from satisfying the next.
        tavro::Settings s;
        std::string error = "untouched";
        EXPECT_TRUE(s.load(error)) << c.what << ": " << error;
        EXPECT_TRUE(c.check(s)) << c.what;
    }
}

// An empty file is an error, unlike a missing one. "[]" and "null" are valid JSON but not an
// object; the others have a trailing comma, text after the object, or a comment, none of which the
// loader accepts.
TEST_F(SettingsTest, DamagedFileKeepsDefaults) {
    for (const std::string text : {"", "[]", "{\"language\": \"en\",}", "{} x", "// c\n{}", "null"}) {
        writeSettings(text);
        tavro::Settings s;
        std::string error;
        EXPECT_FALSE(s.load(error)) << text;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind("Preferencias danadas, se usan valores por defecto: ", 0), 0u) << error;
        // The message must not carry the JSON library's own exception text.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << "Spanish only: " << error;
        EXPECT_EQ(s, tavro::Settings{}) << text;
    }
}

// Each key is applied on its own: a bad one makes load return false, yet good keys before and
// after it take effect.
TEST_F(SettingsTest, WrongTypedKeyKeepsItsValueAndTheLaterKeysStillLoad) {
    // Four keys have the wrong type: sampleRate, inputEnabled, countInBars and recentProjects. The
    // expected message is about sampleRate, the first of them in this text, although countInBars
    // would come first in sorted order.
    writeSettings(R"({
  "language": "es",
  "outputDevice": "USB Audio",
  "sampleRate": "48000",
  "bufferFrames": 512,
  "inputEnabled": 1,
  "countInBars": null,
  "recentProjects": ["/a.tavro", 3],
  "projectsDir": "/p",
  "autosaveMinutes": 10,
  "allowExternalAi": true
})");
    tavro::Settings s;
    // 44100 differs from both the default and the file's text, so finding it afterwards proves the
    // old value was kept rather than reset.
    s.sampleRate = 44100;  // the value held before loading
    std::string error;
    EXPECT_FALSE(s.load(error));
    // The message names the first bad key's error, in Spanish.
    EXPECT_EQ(error,
              "Preferencias danadas, se usan valores por defecto: se esperaba un numero y hay un texto");
    EXPECT_EQ(s.outputDevice, "USB Audio");
    EXPECT_EQ(s.sampleRate, 44100);
    // The number 1 is not taken as true.
    EXPECT_EQ(s.inputEnabled, false);
    EXPECT_EQ(s.countInBars, 1);
    // One element of the wrong type rejects the whole list; the valid "/a.tavro" is not kept
    // either.
    EXPECT_TRUE(s.recentProjects.empty());
    // Keys after the bad ones are not lost.
    EXPECT_EQ(s.bufferFrames, 512);
    EXPECT_EQ(s.projectsDir, "/p");
    EXPECT_EQ(s.autosaveMinutes, 10);
    EXPECT_TRUE(s.allowExternalAi);
}

// The limit of twelve belongs to adding, not to loading, so a longer list from the file survives
// until the next add.
TEST_F(SettingsTest, RecentProjectsLoadWholeAndAddKeepsTwelve) {
    std::string json = "{\"recentProjects\": [";
    for (int i = 0; i < 15; ++i) json += (i ? ", \"/p" : "\"/p") + std::to_string(i) + ".tavro\"";
    writeSettings(json + "]}");
    tavro::Settings s;
    std::string error;
    ASSERT_TRUE(s.load(error)) << error;
    EXPECT_EQ(s.recentProjects.size(), 15u);
    s.addRecentProject("/nuevo.tavro");
    ASSERT_EQ(s.recentProjects.size(), 12u);
    EXPECT_EQ(s.recentProjects.front(), "/nuevo.tavro");
    // The new path takes one of the twelve places, leaving eleven for the old ones: /p0 to /p10.
    // The entries /p11 to /p14 fall off the end.
    EXPECT_EQ(s.recentProjects.back(), "/p10.tavro");
}

// Both copies of "/b.tavro" are removed before it goes to the front, so four entries become three.
// "/B.tavro" differs in case and stays, and the remaining entries keep their order.
TEST_F(SettingsTest, AddRecentProjectMovesExactDuplicatesOnly) {
    tavro::Settings s;
    s.recentProjects = {"/a.tavro", "/B.tavro", "/b.tavro", "/b.tavro"};
    s.addRecentProject("/b.tavro");
    EXPECT_EQ(s.recentProjects, (std::vector<std::string>{"/b.tavro", "/a.tavro", "/B.tavro"}));
}

TEST_F(SettingsTest, FailedSaveKeepsThePreviousFile) {
    std::string error;
    tavro::Settings s;
    s.language = "en";
    ASSERT_TRUE(s.save(error));
    const std::string before = readSettings();
    // The byte 0xFF cannot occur in UTF-8, so this save fails while turning the record into text.
    s.outputDevice = "bad \xFF bytes";  // not UTF-8: cannot be written as JSON
    EXPECT_FALSE(s.save(error));
    EXPECT_EQ(error.rfind("No se pudieron guardar las preferencias: ", 0), 0u) << error;
    EXPECT_EQ(readSettings(), before);

    // A folder where the temporary file would go makes the write itself fail.
    s.outputDevice.clear();
    // The inner folder "x" keeps the ".tmp" folder from being empty, so a plain remove could not
    // clear it out of the way.
    fs::create_directories(settingsPath().string() + ".tmp/x");
    EXPECT_FALSE(s.save(error));
    EXPECT_EQ(error, "No se puede escribir en " + settingsPath().string() + ".tmp");
    EXPECT_EQ(readSettings(), before);
    // SetUp deletes only the settings file, so a ".tmp" folder left here would make saves in later
    // tests fail.
    fs::remove_all(settingsPath().string() + ".tmp");
}

TEST(UserFolders, XdgFoldersAndProgramNames) {
    const fs::path home = tavro::test::tempHome();
    EXPECT_EQ(tavro::appDataDir(), home / ".config" / "QUENDARIS" / "TavroStudioAI");
    EXPECT_EQ(tavro::voiceEngineDir(), home / ".local/share" / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine");
    // With no user-dirs.dirs file, the documents folder is "Documents" under the home folder.
    EXPECT_EQ(tavro::defaultProjectsDir(), home / "Documents" / "TAVRO STUDIO AI");
    {
        // Absolute XDG values replace the folders under HOME. The inner scope restores both
        // variables before the next block.
        EnvGuard c("XDG_CONFIG_HOME", "/elsewhere/conf");
        EnvGuard d("XDG_DATA_HOME", "/elsewhere/data");
        EXPECT_EQ(tavro::appDataDir(), fs::path("/elsewhere/conf/QUENDARIS/TavroStudioAI"));
        EXPECT_EQ(tavro::voiceEngineDir(), fs::path("/elsewhere/data/QUENDARIS/TavroStudioAI/VoiceEngine"));
    }
    {
        // Unset or relative values fall back to the folders under HOME.
        EnvGuard c("XDG_CONFIG_HOME", nullptr);
        // The XDG rules require absolute paths, so a relative value is treated as if it were not
        // set.
        EnvGuard d("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(tavro::appDataDir(), home / ".config" / "QUENDARIS" / "TavroStudioAI");
        EXPECT_EQ(tavro::voiceEngineDir(),
                  home / ".local/share" / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine");
    }
}

// Covers expansion of $HOME and of escaped quotes, and the fallback to "Documents" when the entry
// is relative, lacks its closing quote or is absent.
TEST(UserFolders, DocumentsFromUserDirs) {
    const fs::path home = tavro::test::tempHome();
    const fs::path dirs = home / ".config" / "user-dirs.dirs";
    struct Case {
        std::string file;
        fs::path docs;
    };
    const Case cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n",
         home / "Documentos"},
        {"XDG_DOCUMENTS_DIR=\"/srv/docs de \\\"x\\\"\"\n", fs::path("/srv/docs de \"x\"")},
        {"XDG_DOCUMENTS_DIR=\"relative/no\"\n", home / "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", home / "Documents"},
        {"XDG_MUSIC_DIR=\"$HOME/Musica\"\n", home / "Documents"},
    };
    for (const auto& c : cases) {
        // Opening truncates the file, so no entry from the previous case remains.
        std::ofstream(dirs, std::ios::binary) << c.file;
        EXPECT_EQ(tavro::knownFolder(tavro::KnownFolder::Documents), c.docs) << c.file;
    }
    fs::remove(dirs);
    EXPECT_EQ(tavro::defaultProjectsDir(), home / "Documents" / "TAVRO STUDIO AI");
}

// Runs `work` and fails the test when it has not answered within a second; then opens the
// FIFO for writing once, so that a reader stuck on it can go on and the test can end.
template <typename Work>
auto withinASecond(const fs::path& fifo, Work work) {
    // The async policy forces a separate thread. With a deferred call, wait_for would not run the
    // work and the time limit would mean nothing.
    auto answer = std::async(std::launch::async, work);
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within a second";
        // Opening a FIFO for writing waits for a reader; a stuck reader is already there, so both
        // opens complete. Closing then gives it end of file.
        const int w = ::open(fifo.c_str(), O_WRONLY);
        if (w >= 0) ::close(w);
    }
    // This waits for the work to end, which is why a stuck reader has to be released first.
    return answer.get();
}

// A FIFO in place of "settings.json" or "user-dirs.dirs" is refused at once: the settings
// keep their defaults with the file's message, the documents folder falls back.
TEST_F(SettingsTest, FifosInPlaceOfTheFilesAreRefusedAtOnce) {
    fs::create_directories(settingsPath().parent_path());
    ASSERT_EQ(::mkfifo(settingsPath().c_str(), 0600), 0);
    // The result, record and message travel back by value in a tuple, since the lambda's locals
    // end with its thread's work.
    const auto [ok, settings, error] = withinASecond(settingsPath(), [] {
        tavro::Settings s;
        std::string e;
        const bool r = s.load(e);
        return std::make_tuple(r, s, e);
    });
    EXPECT_FALSE(ok);
    // The message stands alone, without the prefix used for damaged content, because nothing was
    // read.
    EXPECT_EQ(error, "No se puede abrir " + settingsPath().string());
    EXPECT_EQ(settings, tavro::Settings{});
    fs::remove(settingsPath());

    const fs::path home = tavro::test::tempHome();
    const fs::path dirs = home / ".config" / "user-dirs.dirs";
    // mkfifo fails if the path already exists, so a file left by another test has to go first.
    fs::remove(dirs);
    fs::create_directories(dirs.parent_path());
    ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
    // With the variable unset, the lookup goes to ".config" under HOME, where the FIFO was made.
    EnvGuard c("XDG_CONFIG_HOME", nullptr);
    const fs::path docs =
        withinASecond(dirs, [] { return tavro::knownFolder(tavro::KnownFolder::Documents); });
    EXPECT_EQ(docs, home / "Documents");
    // A FIFO left behind would be met by later lookups of the documents folder.
    fs::remove(dirs);
}

TEST(UserFolders, NeverFallsBackToTheSharedTemporaryFolder) {
    // Without HOME and XDG variables the password database's home is used.
    EnvGuard h("HOME", nullptr);
    EnvGuard c("XDG_CONFIG_HOME", nullptr);
    EnvGuard d("XDG_DATA_HOME", nullptr);
    // Fixes what temp_directory_path returns, whatever TMPDIR held before.
    EnvGuard t("TMPDIR", "/tmp");
    const fs::path tmp = fs::temp_directory_path();
    for (const fs::path& p : {tavro::appDataDir(), tavro::voiceEngineDir(), tavro::defaultProjectsDir()}) {
        const std::string s = p.string();
        EXPECT_NE(s.rfind(tmp.string(), 0), 0u) << s;
        EXPECT_NE(s.rfind("/tmp", 0), 0u) << s;
        EXPECT_EQ(s.rfind(tavro::homeFolder().string(), 0), 0u) << s;
    }
    // An empty home would make the prefix test above pass for any path, so it is ruled out here.
    EXPECT_FALSE(tavro::homeFolder().empty());
}

}  // namespace
