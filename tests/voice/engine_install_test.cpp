// Python search and engine installation through stand-in interpreters on PATH: candidate
// order and version rules, the progress fractions, the package installer's argument
// vector, engine.json, and what a failed or cancelled step leaves behind.
#include "voice/engine_install.h"
#include "voice/worker_protocol.h"

#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace tavro::voice;
using tavro::voice::test::Engine;
using tavro::voice::test::makeEngine;
using tavro::voice::test::writeScript;
using Clock = std::chrono::steady_clock;

// PATH set to one folder for the life of the guard.
class PathGuard {
public:
    explicit PathGuard(const fs::path& dir) {
        const char* old = std::getenv("PATH");
        had_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("PATH", dir.c_str(), 1);
    }
    // Puts the process back as it was: a PATH that did not exist is removed again, not left behind
    // as an empty string.
    ~PathGuard() {
        if (had_) {
            ::setenv("PATH", old_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    // Kept apart from old_, because an absent PATH and an empty one both leave old_ empty and need
    // different restoring.
    bool had_ = false;
    std::string old_;
};

// A file that cannot be opened gives an empty string and no error. The search cases rely on this:
// with no program on PATH nobody writes calls.log, and the expected list of calls is empty.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits at line feeds and drops them. A final line feed adds no extra entry, so "a\nb\n" gives
// two lines, and empty text gives an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

// A stand-in interpreter: records its name in calls.log, prints `out` (to standard error
// when `toStderr`) and exits with `code`.
void standInPython(const fs::path& bin, const std::string& name, const std::string& out, int code,
                   bool toStderr = false) {
    writeScript(bin / name, "#!/bin/sh\necho " + name + " >> '" + (bin / "calls.log").string() +
                                "'\nprintf '%s\\n' '" + out + "'" + (toStderr ? " >&2" : "") + "\nexit " +
                                std::to_string(code) + "\n");
}

// One PATH and the search result expected from it. The map's order plays no part in the search, as
// each entry just becomes a script file; the order that matters is the one in tried.
struct SearchCase {
    const char* name;
    // name -> (output, exit code); missing names do not exist
    std::map<std::string, std::pair<std::string, int>> programs;
    bool found;
    std::vector<std::string> argv;
    std::string version;
    std::string message;
    // Names in the order they were run. Candidates without a script leave no line, so they are not
    // listed here.
    std::vector<std::string> tried;
};

// Checks both the answer and the path to it through calls.log. In the first case python3.14 exits
// with 1 and is passed over, python3.13 answers, and python3 is not run although its 3.12.1 would
// also do, so the log ends at python3.13.
TEST(PythonSearch, TriesTheCandidatesInOrderAndKeepsTheFirstWrongVersion) {
    const std::string wrong = ", pero hace falta 3.12, 3.13 o 3.14.";
    // When no candidate fits, the message keeps the first wrong version met: python3.12 answers
    // 3.10.4 and python answers 3.9.1, so the text names 3.10. Output that does not parse as a
    // version, such as "Python 3", counts as no Python at all and leaves the plain "not found"
    // message.
    const SearchCase cases[] = {
        {"3.14 fails, 3.13 answers",
         {{"python3.14", {"boom", 1}},
          {"python3.13", {"Python 3.13.2", 0}},
          {"python3", {"Python 3.12.1", 0}}},
         true,
         {"python3.13"},
         "3.13",
         "",
         {"python3.14", "python3.13"}},
        {"only python, 3.11",
         {{"python", {"Python 3.11.9", 0}}},
         false,
         {},
         "",
         "Se encontro Python 3.11" + wrong,
         {"python"}},
        {"first wrong version is named",
         {{"python3.12", {"Python 3.10.4", 0}}, {"python", {"Python 3.9.1", 0}}},
         false,
         {},
         "",
         "Se encontro Python 3.10" + wrong,
         {"python3.12", "python"}},
        {"right version but exit 1 is skipped",
         {{"python3.12", {"Python 3.12.4", 1}}, {"python3", {"Python 3.14.0", 0}}},
         true,
         {"python3"},
         "3.14",
         "",
         {"python3.12", "python3"}},
        {"no blank after the word",
         {{"python3", {"Python3.12.1", 0}}},
         false,
         {},
         "",
         "No se encontro Python en este equipo.",
         {"python3"}},
        {"a lone major number",
         {{"python3", {"Python 3", 0}}},
         false,
         {},
         "",
         "No se encontro Python en este equipo.",
         {"python3"}},
        {"nothing on PATH", {}, false, {}, "", "No se encontro Python en este equipo.", {}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the scripts and the log of one case out of the next.
        const fs::path bin = tavro::test::makeTempDir("python-search");
        for (const auto& [name, behaviour] : c.programs)
            standInPython(bin, name, behaviour.first, behaviour.second);
        PythonFound found;
        {
            // The inner block gives PATH back as soon as the search ends, before the results are
            // compared.
            PathGuard guard(bin);
            found = findSystemPython(tavro::voice::test::realRunner());
        }
        EXPECT_EQ(found.found, c.found);
        EXPECT_EQ(found.argv, c.argv);
        EXPECT_EQ(found.version, c.version);
        EXPECT_EQ(found.message, c.message);
        // Comparing whole vectors checks the order and the end of the search together: one
        // candidate asked after the answer was found would add a line and fail the case.
        EXPECT_EQ(linesOf(readAll(bin / "calls.log")), c.tried);
    }
}

// Same search with the version line sent to standard error and nothing on standard output; the
// result must be an ordinary success.
TEST(PythonSearch, ReadsTheVersionFromStandardErrorToo) {
    const fs::path bin = tavro::test::makeTempDir("python-stderr");
    standInPython(bin, "python3", "Python 3.12.7", 0, true);
    PathGuard guard(bin);
    const PythonFound found = findSystemPython(tavro::voice::test::realRunner());
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.version, "3.12");
}

// Runs with the PATH of the test process, so the expected result is worked out at run time and
// holds whether the machine has a fitting Python, an older one or none.
TEST(PythonSearch, OnThisMachineAgreesWithTheInterpretersThemselves) {
    // The judge: each candidate asked directly, without the runner.
    std::string expectedMessage = "No se encontro Python en este equipo.";
    std::string expectedVersion;
    for (const auto& candidate : pythonCandidates()) {
        std::string out;
        // A candidate that cannot be run or exits with an error is passed over, as in the search
        // under test.
        if (tavro::test::runCommand({candidate[0], "--version"}, &out) != 0) continue;
        int major = 0;
        int minor = 0;
        // Both numbers are needed: "Python 3" fills one field, sscanf returns 1, and the candidate
        // is skipped without touching the expected message.
        if (std::sscanf(out.c_str(), "Python %d.%d", &major, &minor) != 2) continue;
        if (major == 3 && minor >= 12 && minor <= 14) {
            expectedVersion = "3." + std::to_string(minor);
            break;
        }
        // The message doubles as a flag. It begins with "No" until the first wrong version
        // replaces it with "Se encontro...", so later wrong versions leave it alone.
        if (expectedMessage.rfind("No", 0) == 0) {
            expectedMessage = "Se encontro Python " + std::to_string(major) + "." + std::to_string(minor) +
                              ", pero hace falta 3.12, 3.13 o 3.14.";
        }
    }
    const PythonFound found = findSystemPython(tavro::voice::test::realRunner());
    if (!expectedVersion.empty()) {
        EXPECT_TRUE(found.found);
        EXPECT_EQ(found.version, expectedVersion);
    } else {
        EXPECT_FALSE(found.found);
        EXPECT_EQ(found.message, expectedMessage);
    }
}

// Calls the parser directly with text that real interpreters seldom print. Text before the word
// and after the minor number is ignored, extra blanks and one plus sign are accepted, and a number
// too large for int makes the parse fail.
TEST(PythonSearch, VersionTextRules) {
    const struct {
        const char* text;
        bool ok;
        int major, minor;
    } cases[] = {
        {"Python 3.12.1\n", true, 3, 12},
        {"x\nPython 3.13.0rc1\n", true, 3, 13},
        {"Python3.12", false, 0, 0},
        {"Python 3", false, 0, 0},
        {"Python x Python 3.12", false, 0, 0},  // only the first "Python " is tried
        {"", false, 0, 0},
        // Numbers beyond int (found by the fuzzer; formatted scanning made them undefined).
        {"Python 99999999999999999999.12", false, 0, 0},
        {"Python 3.99999999999", false, 0, 0},
        {"Python  +3.12", true, 3, 12},
        {"Python +-3.12", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1 shows whether the parser wrote anything. The zeros in the failing rows
        // are fillers and are not compared.
        int major = -1;
        int minor = -1;
        EXPECT_EQ(parsePythonVersion(c.text, major, minor), c.ok);
        if (c.ok) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
        } else {
            // A failed parse must leave major alone even when that number was readable: in "Python
            // 3.99999999999" the 3 is fine and the minor overflows, yet major stays -1.
            EXPECT_EQ(major, -1);
        }
    }
}

// An install setup: a stand-in "python3.12" that makes environments, whose interpreter
// answers pip with `pipBody` and hands everything else to Debian's Python (so the
// stand-in worker runs).
struct InstallSetup {
    Engine engine;
    // Holds the scripts and their logs, and is the folder the tests set as PATH while installing.
    fs::path bin;
    // Filled in by hand and passed straight to installEngine, so these tests do not depend on the
    // search.
    PythonFound python;
};

// Both bodies are shell text pasted inside an if block. A pip body should end with exit, or the
// script falls through to the real Python with the pip arguments. A venv body must end with a line
// feed because "fi" follows it directly; the pip body gets one added. An empty venv body selects
// the default that creates a working environment.
InstallSetup makeInstall(const std::string& tag, const nlohmann::json& scenario, const std::string& pipBody,
                         const std::string& venvBody = "") {
    InstallSetup s;
    s.engine = makeEngine(tag, scenario, TAVRO_STAND_IN_WORKER, false);
    s.bin = s.engine.dir / "bin";
    // A template: the default venv body copies it to bin/python inside the new environment. When
    // it runs from there, $0 is the environment's path, which shows which interpreter pip was
    // started with.
    const fs::path envPy = s.bin / "env-python";
    // Writes $0 and each argument on a line of its own, so an argument that contains blanks still
    // reads as one entry. The file is overwritten at each pip run and holds the last one. The real
    // Python is named by its full path because PATH does not lead to it.
    writeScript(envPy,
                "#!/bin/sh\nif [ \"$1\" = \"-u\" ] && [ \"$2\" = \"-m\" ] && [ \"$3\" = \"pip\" ]; then\n  printf '%s\\n' \"$0\" "
                "\"$@\" > '" +
                    (s.bin / "pip-args.txt").string() + "'\n" + pipBody +
                    "\nfi\nexec /usr/bin/python3 \"$@\"\n");
    // Appends its arguments, without its own name, to calls.log at each run. mkdir and cp are
    // called by full path for the same PATH reason, and any request other than --version or -m
    // venv exits with 1.
    writeScript(
        s.bin / "python3.12",
        "#!/bin/sh\necho \"$*\" >> '" + (s.bin / "calls.log").string() +
            "'\nif [ \"$1\" = \"--version\" ]; then echo 'Python 3.12.3'; exit 0; fi\n"
            "if [ \"$1\" = \"-m\" ] && [ \"$2\" = \"venv\" ]; then\n" +
            (venvBody.empty() ? std::string("  /bin/mkdir -p \"$3/bin\" && /bin/cp '" + envPy.string() +
                                            "' \"$3/bin/python\"\n  echo 'entorno creado'\n  exit 0\n")
                              : venvBody) +
            "fi\nexit 1\n");
    s.python.found = true;
    // A bare name, resolved through PATH, so installEngine has to run while a PathGuard on bin is
    // alive.
    s.python.argv = {"python3.12"};
    s.python.version = "3.12";
    return s;
}

// A copy of one progress callback's arguments, so that order and content can be checked after the
// installation has ended.
struct Report {
    int step;
    std::string title;
    double fraction;
    std::string detail;
};

// Ends in exit 0 to keep the script from going on to the real Python. Its last line is the one
// looked for among the step 2 details.
const std::string kPipOk =
    "  echo 'Collecting torch==2.9.0'\n  echo 'Successfully installed torch-2.9.0'\n  exit 0";

// Installs twice into the same folders: first from nothing, then with the environment in place and
// a changed package list. The second half depends on the files and the log left by the first.
TEST(EngineInstall, AFullInstallReportsItsStepsRunsPipAndWritesTheStatus) {
    InstallSetup s =
        makeInstall("install-full", {{"fetch-base", "fetch_progress"}, {"check", "check_ready"}}, kPipOk);
    std::vector<Report> reports;
    std::string error;
    bool ok = false;
    {
        PathGuard guard(s.bin);
        ok = installEngine(
            s.engine.paths, s.python, tavro::voice::test::realRunner(),
            [&](int step, const std::string& title, double f, const std::string& d) {
                reports.push_back({step, title, f, d});
            },
            nullptr, error);
    }
    ASSERT_TRUE(ok) << error;

    std::vector<double> fractions;
    for (const Report& r : reports) {
        // Folds runs of equal fractions into one entry, since many output lines can share a
        // fraction. Comparing with the previous entry alone means a step backwards would still
        // show up as an extra value.
        if (fractions.empty() || fractions.back() != r.fraction) fractions.push_back(r.fraction);
    }
    // 0.775 is a point inside the model download, halfway between its ends: 0.6 + 0.5 * (0.95 -
    // 0.6) = 0.775.
    const std::vector<double> expected = {0.0, 0.05, 0.6, 0.775, 0.95, 0.97, 1.0};
    // Stops the test on a different count, so the loop below cannot index past the end of
    // fractions.
    ASSERT_EQ(fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(fractions[i], expected[i], 1e-12) << i;
    EXPECT_EQ(reports.front().step, 1);
    EXPECT_EQ(reports.front().title, "Creando el entorno de Python aislado");
    EXPECT_EQ(reports.front().detail, "");
    bool sawVenvLine = false;
    bool sawPipLine = false;
    for (const Report& r : reports) {
        if (r.step == 1 && r.detail == "entorno creado") sawVenvLine = true;
        if (r.step == 2 && r.detail == "Successfully installed torch-2.9.0") sawPipLine = true;
        if (r.step == 3) {
            EXPECT_EQ(r.title, "Descargando HuBERT");
        }
    }
    EXPECT_TRUE(sawVenvLine);
    EXPECT_TRUE(sawPipLine);
    EXPECT_EQ(reports.back().title, "Motor instalado");
    EXPECT_EQ(reports.back().step, 4);

    // The first entry is the script's own $0: packages must go in through the environment's
    // interpreter and not through the system's python3.12.
    const std::vector<std::string> pipArgs = {envPython(s.engine.paths).string(),
                                              "-u",
                                              "-m",
                                              "pip",
                                              "install",
                                              "--disable-pip-version-check",
                                              "--no-input",
                                              "--progress-bar",
                                              "off",
                                              "--only-binary=:all:",
                                              "-r",
                                              s.engine.paths.requirements.string()};
    EXPECT_EQ(linesOf(readAll(s.bin / "pip-args.txt")), pipArgs);
    // The system Python is used once, to make the environment. There is no --version line, because
    // the version came ready in s.python.
    EXPECT_EQ(linesOf(readAll(s.bin / "calls.log")),
              std::vector<std::string>{"-m venv " + s.engine.paths.env.string()});

    // The worker saw exactly {"base_dir": ...} twice.
    const auto calls = tavro::voice::test::recordedCalls(s.engine);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].at("argv")[1], "fetch-base");
    EXPECT_EQ(calls[1].at("argv")[1], "check");
    // Built by hand and compared as text, so spacing or an additional key in the request would
    // fail here, which comparing parsed JSON would partly hide.
    const std::string request = "{\"base_dir\":\"" + s.engine.paths.base.string() + "\"}";
    EXPECT_EQ(tavro::voice::test::fromHex(calls[0].at("request_hex")), request);
    EXPECT_EQ(tavro::voice::test::fromHex(calls[1].at("request_hex")), request);

    const std::string text = readAll(engineInfoPath(s.engine.paths));
    const auto info = nlohmann::json::parse(text);
    // Parsing and dumping again sorts the keys and normalises the spacing, so equality holds only
    // if the file was already written that way, with nothing after the closing brace.
    EXPECT_EQ(text, info.dump(2));  // two-space indent, keys in order
    // Exactly the six keys read below; a new key in engine.json has to be added here as well.
    ASSERT_EQ(info.size(), 6u);
    EXPECT_EQ(info.at("version"), "0.5.0");
    EXPECT_EQ(info.at("python"), "3.12.1");
    EXPECT_EQ(info.at("torch"), "2.9.0");
    EXPECT_EQ(info.at("device"), "cpu");
    EXPECT_EQ(info.at("requirements"), readAll(s.engine.paths.requirements));
    EXPECT_TRUE(std::regex_match(info.at("installed_at").get<std::string>(),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));

    EngineStatus status = readEngineStatus(s.engine.paths);
    EXPECT_TRUE(status.installed);
    EXPECT_FALSE(status.outdated);
    EXPECT_EQ(status.torch, "2.9.0");
    // One byte more in the program's package list: outdated.
    std::ofstream(s.engine.paths.requirements, std::ios::app) << "#";
    // The temporary stream above is closed at the end of its statement, so the added byte is on
    // disk before this read. The engine stays installed and only its list is out of step.
    status = readEngineStatus(s.engine.paths);
    EXPECT_TRUE(status.installed);
    EXPECT_TRUE(status.outdated);

    // Installing again reuses the environment: no venv, the first report is step 2.
    reports.clear();
    {
        PathGuard guard(s.bin);
        ok = installEngine(
            s.engine.paths, s.python, tavro::voice::test::realRunner(),
            [&](int step, const std::string& title, double f, const std::string& d) {
                reports.push_back({step, title, f, d});
            },
            nullptr, error);
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(reports.front().step, 2);
    EXPECT_EQ(linesOf(readAll(s.bin / "calls.log")).size(), 1u);
    // The second run recorded the list with the added "#", so the recorded and the current list
    // agree again.
    EXPECT_FALSE(readEngineStatus(s.engine.paths).outdated);
}

struct FailCase {
    const char* name;
    nlohmann::json scenario;
    std::string pipBody;
    std::string venvBody;
    std::string error;  // exact, or a prefix when it ends in "..."
};

TEST(EngineInstall, AFailedStepGivesItsReasonAndLeavesNoStatusFile) {
    // The reason is the last non-empty line printed: pip's closing blank line is passed over in
    // favour of its ERROR line. That line carries over between steps, so a silent pip is reported
    // with "entorno creado" from the venv step. A venv that exits with 0 but leaves no interpreter
    // is a failure too.
    const FailCase cases[] = {
        {"pip fails",
         {{"*", "normal"}},
         "  echo 'Collecting torch==2.9.0'\n  echo 'ERROR: No matching distribution found for torch==2.9.0'\n"
         "  echo ''\n  exit 1",
         "",
         "La instalacion de paquetes fallo. ERROR: No matching distribution found for torch==2.9.0"},
        {"pip prints nothing",
         {{"*", "normal"}},
         "  exit 2",
         "",
         "La instalacion de paquetes fallo. entorno creado"},
        {"venv fails",
         {{"*", "normal"}},
         kPipOk,
         "  echo 'Error: ensurepip no disponible'\n  exit 1\n",
         "No se pudo crear el entorno de Python. Error: ensurepip no disponible"},
        {"venv exits 0 without an interpreter",
         {{"*", "normal"}},
         kPipOk,
         "  echo 'hecho'\n  exit 0\n",
         "No se pudo crear el entorno de Python. hecho"},
        {"base models fail",
         {{"fetch-base", "error"}},
         kPipOk,
         "",
         "Descarga de modelos base: El modelo esta danado"},
        {"check fails",
         {{"fetch-base", "normal"}, {"check", "check_fails"}},
         kPipOk,
         "",
         "El motor no responde: El motor de voz termino con el codigo 1.\nRuntimeError: CUDA roto\n"},
        {"check not ready",
         {{"fetch-base", "normal"}, {"check", "check_not_ready"}},
         kPipOk,
         "",
         "Los modelos base no estan listos."},
        {"check without base",
         {{"fetch-base", "normal"}, {"check", "check_no_base"}},
         kPipOk,
         "",
         "Los modelos base no estan listos."},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        InstallSetup s = makeInstall("install-fail", c.scenario, c.pipBody, c.venvBody);
        // A status file of an earlier installation goes at the start.
        tavro::voice::test::writeText(engineInfoPath(s.engine.paths), R"({"version":"0.5.0"})");
        std::string error;
        // Starts as true so that the check below proves installEngine returned false.
        bool ok = true;
        {
            PathGuard guard(s.bin);
            // Runs with an empty progress callback and no cancel flag, so both must be optional.
            ok =
                installEngine(s.engine.paths, s.python, tavro::voice::test::realRunner(), {}, nullptr, error);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error);
        // The file written above must be gone whichever step failed, or a half-finished engine
        // would read as installed.
        EXPECT_FALSE(fs::exists(engineInfoPath(s.engine.paths)));
        EXPECT_FALSE(readEngineStatus(s.engine.paths).installed);
    }
}

// Both refusals must come before any work. No PathGuard is needed, as neither call should get as
// far as running a program.
TEST(EngineInstall, RefusesWithoutPythonOrWithoutTheWorkerFiles) {
    InstallSetup s = makeInstall("install-refuse", {{"*", "normal"}}, kPipOk);
    PythonFound none;
    none.message = "No se encontro Python en este equipo.";
    std::string error;
    EXPECT_FALSE(installEngine(s.engine.paths, none, tavro::voice::test::realRunner(), {}, nullptr, error));
    // The reason given by the search is passed on unchanged.
    EXPECT_EQ(error, "No se encontro Python en este equipo.");

    fs::remove(s.engine.paths.requirements);
    EXPECT_FALSE(
        installEngine(s.engine.paths, s.python, tavro::voice::test::realRunner(), {}, nullptr, error));
    EXPECT_EQ(error, "Faltan los archivos del motor (ai_worker) junto al programa.");
    // Checked after both calls, so it covers both: a refused installation does not even create the
    // engine folder.
    EXPECT_FALSE(fs::exists(s.engine.paths.root));
}

// The pip body prints one line and then stays silent for 60 seconds, so a cancel noticed only when
// new output arrives would come far too late. exec makes the sleep take the place of the shell,
// leaving no child process behind it.
TEST(EngineInstall, ACancelStopsASilentPipAtOnceAndLeavesNoStatusFile) {
    // installEngine takes two separate cancel flags; each is set in turn while the other stays
    // false, so each must be enough alone.
    for (const bool jobFlag : {false, true}) {
        SCOPED_TRACE(jobFlag ? "the job's own cancel" : "the window's cancel");
        InstallSetup s = makeInstall("install-cancel", {{"*", "normal"}},
                                     "  echo 'Collecting torch'\n  exec /bin/sleep 60");
        std::atomic<bool> window{false};
        std::atomic<bool> job{false};
        std::string error;
        Clock::time_point setAt;
        std::thread canceller([&] {
            // Leaves time for the environment to be made and pip to start, so that the cancel
            // lands in the silent wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // Taken before the flag is set, so the measured time covers the whole reaction.
            setAt = Clock::now();
            (jobFlag ? job : window).store(true);
        });
        bool ok = true;
        {
            PathGuard guard(s.bin);
            ok = installEngine(s.engine.paths, s.python, tavro::voice::test::realRunner(), {}, &window, error,
                               &job);
        }
        // Taken before the join, so waiting for the helper thread does not count as reaction time.
        const auto endAt = Clock::now();
        // Must come before setAt is read: the other thread writes that plain variable, and the
        // join makes its value visible here without a race.
        canceller.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "Cancelado");
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(endAt - setAt).count(), 200);
        EXPECT_FALSE(fs::exists(engineInfoPath(s.engine.paths)));
    }
}

}  // namespace
