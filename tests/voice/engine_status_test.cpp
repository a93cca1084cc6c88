// Engine folders and status: where everything lives, when the engine reads as installed or
// outdated, when the separation model counts as present, and which folders an uninstall
// agrees to delete.
#include "voice/engine_paths.h"

#include "foundation/user_folders.h"
#include "support/test_support.h"
#include "voice_test_util.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavro::voice;
using tavro::voice::test::writeText;

// Checks the layout as path arithmetic; the program folder named here does not have to exist.
TEST(EnginePaths, FollowTheEngineRootAndTheProgramFolder) {
    const Paths p = makePaths(tavro::voiceEngineDir(), "/opt/tavro");
    const fs::path root = tavro::voiceEngineDir();
    // Needs XDG_DATA_HOME to be set for the test process, because a path cannot be built from the
    // null pointer getenv would return.
    EXPECT_EQ(root, fs::path(std::getenv("XDG_DATA_HOME")) / "QUENDARIS" / "TavroStudioAI" / "VoiceEngine");
    EXPECT_EQ(p.root, root);
    EXPECT_EQ(p.env, root / "env");
    EXPECT_EQ(p.base, root / "base");
    EXPECT_EQ(p.tmp, root / "tmp");
    EXPECT_EQ(p.worker, fs::path("/opt/tavro/ai_worker/voice_worker.py"));
    EXPECT_EQ(p.requirements, fs::path("/opt/tavro/ai_worker/requirements.txt"));
    EXPECT_EQ(envPython(p), root / "env" / "bin" / "python");
    EXPECT_EQ(engineInfoPath(p), root / "engine.json");
    EXPECT_EQ(stemsDir(p), root / "stems");
}

// For both text fields a null pointer and an empty string are different cases: null writes no
// file, "" writes an empty one.
struct StatusCase {
    const char* name;
    bool interpreter;
    const char* engineJson;    // null: no file
    const char* requirements;  // null: no file next to the program
    bool installed;
    bool outdated;
};

// An engine that is not installed must not read as outdated either, so each row with installed
// false also expects outdated false.
TEST(EngineStatus, InstalledNeedsTheInterpreterAndAStatusObject) {
    // The recorded list is compared byte for byte: "a==1" against "a==1\n" is outdated. A status
    // without the key is not outdated, while a key holding the number 5 is, since it cannot match
    // the file. A list missing beside the program also counts as a difference.
    const StatusCase cases[] = {
        {"interpreter, no status file", true, nullptr, "a==1\n", false, false},
        {"status file, no interpreter", false, R"({"requirements":"a==1\n"})", "a==1\n", false, false},
        {"status holds an array", true, "[1,2]", "a==1\n", false, false},
        {"status holds null", true, "null", "a==1\n", false, false},
        {"damaged status", true, "{\"torch\":", "a==1\n", false, false},
        {"empty status", true, "", "a==1\n", false, false},
        {"same requirements", true, R"({"requirements":"a==1\n"})", "a==1\n", true, false},
        {"no requirements key", true, R"({"torch":"2.9.0"})", "a==1\n", true, false},
        {"requirements missing beside the program", true, R"({"requirements":"a==1\n"})", nullptr, true,
         true},
        {"only the final line feed differs", true, R"({"requirements":"a==1"})", "a==1\n", true, true},
        {"requirements of another type", true, R"({"requirements":5})", "a==1\n", true, true},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tavro::test::makeTempDir("status");
        const Paths p = makePaths(dir / "VoiceEngine", dir / "prog");
        // An empty file is enough as interpreter: the status looks for the file and does not run
        // it.
        if (c.interpreter) writeText(envPython(p), "");
        if (c.engineJson) writeText(engineInfoPath(p), c.engineJson);
        if (c.requirements) writeText(p.requirements, c.requirements);
        const EngineStatus s = readEngineStatus(p);
        EXPECT_EQ(s.installed, c.installed);
        EXPECT_EQ(s.outdated, c.outdated);
    }
}

// The installer records the requirements list as JSON text, where bytes that are not UTF-8
// become U+FFFD; such a list must still read as the one installed (found by the fuzzer: every
// start said "outdated" after a fresh installation).
TEST(EngineStatus, AnInstallationReadsAsCurrentWithTheListItWasRecordedWith) {
    // Each list is recorded through engineInfoText and read back against the raw file. In the cut
    // sequence, 0xC3 announces a second byte that does not follow, so JSON text cannot hold it as
    // it is.
    const struct {
        const char* name;
        // A std::string and not a char pointer, so the NUL case keeps its full 8 bytes; without
        // the explicit length it would end after "a==1\n", at 5.
        std::string requirements;
    } cases[] = {
        {"plain list", "torch==2.5.1\nnumpy\n"},
        {"Latin-1 comment", "torch==2.5.1\n# versi\xf3n\n"},
        {"cut UTF-8 sequence at the end", "torch\n\xc3"},
        {"NUL byte", std::string("a==1\n\0b\n", 8)},
        {"empty list", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tavro::test::makeTempDir("status-recorded");
        const Paths p = makePaths(dir / "VoiceEngine", dir / "prog");
        writeText(envPython(p), "");
        writeText(p.requirements, c.requirements);
        // Makes the status text with the library's own function and a fixed time, which gives the
        // recorded form without running an installation.
        writeText(engineInfoPath(p),
                  engineInfoText("cpu", "3.12", "2.5.1", c.requirements, "2026-12-31T20:00:00"));
        const EngineStatus s = readEngineStatus(p);
        EXPECT_TRUE(s.installed);
        EXPECT_FALSE(s.outdated);
        EXPECT_EQ(s.torch, "2.5.1");
        // Another list is still another list.
        writeText(p.requirements, c.requirements + "x");
        // Accepting replaced bytes must not loosen the comparison: one added character makes the
        // list outdated, also when the recorded list was empty.
        EXPECT_TRUE(readEngineStatus(p).outdated);
    }
}

// A value of the wrong type costs only its own field: the number under "python" reads as an empty
// text, while the other fields and the installed state stand.
TEST(EngineStatus, ReadsTheRecordedTextsAndIgnoresValuesOfOtherTypes) {
    const fs::path dir = tavro::test::makeTempDir("status-texts");
    const Paths p = makePaths(dir / "VoiceEngine", dir / "prog");
    writeText(envPython(p), "");
    writeText(p.requirements, "x==1\n");
    writeText(engineInfoPath(p), R"({"torch":"2.9.0","device":"cuda","python":7,"requirements":"x==1\n"})");
    const EngineStatus s = readEngineStatus(p);
    EXPECT_TRUE(s.installed);
    EXPECT_FALSE(s.outdated);
    EXPECT_EQ(s.torch, "2.9.0");
    EXPECT_EQ(s.device, "cuda");
    EXPECT_EQ(s.python, "");
}

// An installed engine names the base models its folder lacks: only regular files count.
TEST(EngineStatus, NamesTheBaseModelsMissingFromAnInstalledEngine) {
    struct Case {
        const char* name;
        // Names created inside the base folder, as regular files or as directories, to show that a
        // directory with a model's name does not stand in for the model.
        std::vector<std::string> files, folders;
        // Compared as a vector, so the order counts too: HuBERT before RMVPE.
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {"both there", {"hubert_base.pt", "rmvpe.pt"}, {}, {}},
        {"none there", {}, {}, {"hubert_base.pt", "rmvpe.pt"}},
        {"RMVPE gone", {"hubert_base.pt"}, {}, {"rmvpe.pt"}},
        {"HuBERT a folder", {"rmvpe.pt"}, {"hubert_base.pt"}, {"hubert_base.pt"}},
        {"other files only", {"base_ok.json", "f0G48k.pth"}, {}, {"hubert_base.pt", "rmvpe.pt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tavro::test::makeTempDir("status-base");
        const Paths p = makePaths(dir / "VoiceEngine", dir / "prog");
        writeText(envPython(p), "");
        writeText(p.requirements, "a==1\n");
        writeText(engineInfoPath(p), engineInfoText("cpu", "3.12", "2.5.1", "a==1\n", "2026-12-31T20:00:00"));
        for (const std::string& f : c.files) writeText(p.base / f, "x");
        for (const std::string& f : c.folders) fs::create_directories(p.base / f);
        const EngineStatus s = readEngineStatus(p);
        // Missing models do not make the engine uninstalled; they are reported beside that state,
        // in missingBase.
        EXPECT_TRUE(s.installed);
        EXPECT_EQ(s.missingBase, c.missing);
    }
}

// The size is the test for a complete download here: the files hold no model data, and one byte
// more or less is enough to be refused.
TEST(EngineStatus, SeparationModelCountsOnlyAsAFileOfItsExactSize) {
    const struct {
        const char* name;
        long long size;  // -1: a folder of that name
        bool present;
    } cases[] = {
        {"exact size", 84141911, true},
        {"one byte short", 84141910, false},
        {"one byte long", 84141912, false},
        {"folder of that name", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tavro::test::makeTempDir("stems-model");
        const Paths p = makePaths(dir / "VoiceEngine", dir / "prog");
        EXPECT_FALSE(stemsModelPresent(p));  // no folder yet
        const fs::path model = stemsDir(p) / "htdemucs_955717e8-8726e21a.th";
        fs::create_directories(stemsDir(p));
        // Handles the folder case first, so the -1 marker does not reach the unsigned cast below,
        // where it would become a huge size.
        if (c.size < 0) {
            fs::create_directories(model);
        } else {
            // Creates the empty file and closes it, because resize_file changes the length of a
            // file that already exists.
            std::ofstream(model, std::ios::binary).close();
            fs::resize_file(model, static_cast<std::uintmax_t>(c.size));  // sparse, costs no disk
        }
        EXPECT_EQ(stemsModelPresent(p), c.present);
    }
}

// The name must match one of two spellings exactly, including case. This check stands between a
// wrong path and a recursive delete, so a refusal must also leave the contents in place.
TEST(EngineUninstall, DeletesOnlyAFolderNamedLikeTheEngine) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"VoiceEngine", true},  {"voice-engine", true},  {"voiceengine", false},  {"VoiceEngine2", false},
        {"VOICEENGINE", false}, {"Voice-Engine", false}, {"VoiceEngine/", false}, {"Documentos", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tavro::test::makeTempDir("uninstall");
        std::string name = c.name;
        // The slash is taken off to create the folder and put back for the call. std::filesystem
        // gives a path ending in a slash an empty filename(), so such a path is refused even
        // though it leads to an accepted folder.
        const bool trailing = !name.empty() && name.back() == '/';
        if (trailing) name.pop_back();
        const fs::path folder = dir / name;
        writeText(folder / "env" / "bin" / "python", "");
        writeText(folder / "engine.json", "{}");
        const fs::path given = trailing ? fs::path(folder.string() + "/") : folder;
        // A starting text shows who writes to error: success leaves "previo" untouched, and a
        // refusal replaces it.
        std::string error = "previo";
        const bool ok = removeEngineFolder(given, error);
        EXPECT_EQ(ok, c.accepted);
        if (c.accepted) {
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_EQ(error, "previo");
        } else {
            EXPECT_EQ(error, "Carpeta inesperada; no se borra nada.");
            EXPECT_TRUE(fs::exists(folder / "engine.json"));
        }
    }
}

// Uninstalling twice is therefore harmless: with nothing to delete the call succeeds and gives no
// error text.
TEST(EngineUninstall, AMissingFolderCountsAsDeleted) {
    const fs::path dir = tavro::test::makeTempDir("uninstall-missing");
    std::string error;
    EXPECT_TRUE(removeEngineFolder(dir / "VoiceEngine", error));
    EXPECT_EQ(error, "");
}

TEST(EngineUninstall, AFailureNamesTheFolderAndTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes regardless of permissions";
    const fs::path dir = tavro::test::makeTempDir("uninstall-locked");
    std::string error;
    const fs::path folder = dir / "locked" / "VoiceEngine";
    writeText(folder / "env" / "x", "");
    // Removing an entry needs write permission on the folder that holds it. Without it x cannot be
    // deleted, while read and execute still let the delete list the folder and reach the failure.
    fs::permissions(folder / "env", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_FALSE(removeEngineFolder(folder, error));
    // Checks the start of the message only, since the reason after the colon comes from the system
    // and its wording may vary.
    EXPECT_EQ(error.rfind("No se pudo borrar " + folder.string() + ": ", 0), 0u) << error;
    // Gives the permissions back so that the temporary folder can be deleted later.
    fs::permissions(folder / "env", fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
