// The scan of VST3 folders and the reading of module information: names, order, depth,
// repeated folders, bundles not searched inside, the 2000-bundle stop, lenient JSON, the class
// fields, the size limit; and the system folder with Debian's zam-plugins.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/test_support.h"
#include "vst3/plugin_scan.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using vst3::PluginInfo;

// Builds temporary folder trees of VST3-shaped bundles and compares what scanBundles and
// readModuleInfo return with literal expectations. The helpers make a bundle's folders and write
// its JSON, while this one reduces a scan result to names without reordering them, so an equality
// check covers order as well as content. The JSON cases pass a hand-made path and name to
// readModuleInfo, so they do not depend on the scan. The last test scans the real system folder
// and is skipped where ZamComp is absent.
std::vector<std::string> names(const std::vector<PluginInfo>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
}

// create_directories also makes missing parents and accepts folders that exist, so a path such as
// a/b/c/d/Deep4.vst3 takes one call. The path comes back so that a test can build and name the
// bundle in one statement.
fs::path bundle(const fs::path& at) {
    fs::create_directories(at / "Contents" / "x86_64-linux");
    return at;
}

// Opening the stream truncates, so a second call on the same bundle replaces the text. The
// temporary stream closes at the end of its statement, which puts the text in the file before a
// reader opens it.
void moduleInfo(const fs::path& b, const std::string& text) {
    fs::create_directories(b / "Contents" / "Resources");
    std::ofstream(b / "Contents" / "Resources" / "moduleinfo.json", std::ios::binary) << text;
}

TEST(PluginScan, DefaultFoldersAreTheUsersThenTheSystemsOnes) {
    {
        test::EnvVar home("HOME", "/home/ana");
        EXPECT_EQ(vst3::defaultSearchFolders(),
                  (std::vector<std::string>{"/home/ana/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"}));
    }
    // The inner scope has ended the first HOME setting by now. With HOME unset, the user's folder
    // drops out of the list instead of turning into "/.vst3".
    test::EnvVar none("HOME", nullptr);
    EXPECT_EQ(vst3::defaultSearchFolders(),
              (std::vector<std::string>{"/usr/lib/vst3", "/usr/local/lib/vst3"}));
}

TEST(PluginScan, NamesOrderDepthAndRepeatedFolders) {
    const fs::path root = test::makeTempDir("scan");
    bundle(root / "beta.vst3");
    bundle(root / "Alpha.vst3");
    bundle(root / "gamma.vst3");
    bundle(root / "Echo.VST3");
    // A plain file with the extension counts as a plug-in too, while notes.txt must stay out.
    std::ofstream(root / "Single.vst3") << "a single-file module";
    std::ofstream(root / "notes.txt") << "not a plug-in";
    bundle(root / "a" / "b" / "c" / "d" / "Deep4.vst3");        // depth 4: found
    bundle(root / "a" / "b" / "c" / "d" / "e" / "Deep5.vst3");  // depth 5: not visited
    bundle(root / "Outer.vst3" / "Contents" / "Inner.vst3");    // inside a bundle: not searched
    const std::vector<PluginInfo> found =
        vst3::scanBundles({root.string(), root.string(), (root / "missing").string(), ""});
    // The order ignores case: byte order would put "Deep4" and "Echo" before "beta". Passing the
    // root twice must still give one entry per bundle, and the missing folder and the empty string
    // add nothing.
    EXPECT_EQ(names(found),
              (std::vector<std::string>{"Alpha", "beta", "Deep4", "Echo", "gamma", "Outer", "Single"}));
    const auto echo =
        std::find_if(found.begin(), found.end(), [](const PluginInfo& p) { return p.name == "Echo"; });
    ASSERT_NE(echo, found.end());
    // The extension is matched and cut from the name whatever its case, but the path keeps the
    // spelling on disk because it is used to open the bundle.
    EXPECT_EQ(echo->path, (root / "Echo.VST3").string());
}

TEST(PluginScan, StopsAt2000BundlesUnsorted) {
    const fs::path root = test::makeTempDir("scan-many");
    // Empty folders are enough, since the scan lists by name and does not ask for Contents.
    for (int i = 0; i < 2100; ++i) fs::create_directories(root / ("p" + std::to_string(i) + ".vst3"));
    const std::vector<PluginInfo> found = vst3::scanBundles({root.string()});
    ASSERT_EQ(found.size(), vst3::kMaxScannedBundles);
    std::vector<std::string> n = names(found);
    std::vector<std::string> sorted = n;
    // The names differ only in their digits, so byte order equals the order that ignores case: p0,
    // p1, p10, p100.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(n, sorted) << "the list after the stop is in discovery order";
}

TEST(PluginScan, ModuleInformationIsReadLeniently) {
    const fs::path root = test::makeTempDir("modinfo");
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expect;  // "cid|name|vendor|version|subs|instrument"
    };
    // Two expectations worth tracing: the number 3 among the sub categories is dropped and
    // "Instrument" sets the final 1, and a class whose CID is 7 and whose Name is null is kept
    // with empty fields, giving five bars and a 0.
    const std::vector<Case> cases = {
        {"comas finales y comentarios",
         R"({ // made by hand
              "Classes": [
                {"CID": "AB", "Category": "Audio Module Class", "Name": "Eco", "Vendor": "V",
                 "Version": "1.0", "Sub Categories": ["Fx", "Delay",],},
                {"CID": "CD", "Category": "Component Controller Class", "Name": "Eco ctl"},
              ],
            })",
         {"AB|Eco|V|1.0|Fx|Delay|0"}},
        {"coma y corchete dentro de un texto",
         R"({"Classes": [{"CID": "X", "Category": "Audio Module Class", "Name": "a,]b\",}",
                          "Sub Categories": ["Instrument", 3, "Synth"]}]})",
         {"X|a,]b\",}|||Instrument|Synth|1"}},
        {"campos que no son textos",
         R"({"Classes": [{"CID": 7, "Category": "Audio Module Class", "Name": null}]})",
         {"|||||0"}},
        {"sin Classes", R"({"Name": "x"})", {}},
        {"Classes no es una lista", R"({"Classes": {}})", {}},
        {"no es JSON", "esto no es json", {}},
        {"un documento que no es un objeto", "[1, 2]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path b = bundle(root / (std::string(c.what) + ".vst3"));
        moduleInfo(b, c.text);
        std::vector<std::string> got;
        for (const auto& k : vst3::readModuleInfo({b.string(), c.what}))
            got.push_back(k.cid + "|" + k.name + "|" + k.vendor + "|" + k.version + "|" + k.subCategories +
                          "|" + (k.isInstrument ? "1" : "0"));
        EXPECT_EQ(got, c.expect);
    }
    // Missing, or larger than 4 MiB: no classes, the bundle still listed by the scan.
    const fs::path none = bundle(root / "Nada.vst3");
    EXPECT_TRUE(vst3::readModuleInfo({none.string(), "Nada"}).empty());
    const fs::path big = bundle(root / "Grande.vst3");
    // The padding is trailing blanks, which leave the JSON valid, so size alone explains the empty
    // result. Writing the same text again without the padding must then give its one class.
    std::string text = R"({"Classes": [{"CID": "AB", "Category": "Audio Module Class", "Name": "G"}]})";
    moduleInfo(big, text + std::string(5 * 1024 * 1024, ' '));
    EXPECT_TRUE(vst3::readModuleInfo({big.string(), "Grande"}).empty());
    moduleInfo(big, text);
    EXPECT_EQ(vst3::readModuleInfo({big.string(), "Grande"}).size(), 1u);
}

TEST(PluginScan, FindsTheZamPluginsOfTheSystemFolderByName) {
    if (!fs::exists("/usr/lib/vst3/ZamComp.vst3")) GTEST_SKIP() << "zam-plugins is not installed";
    const std::vector<std::string> n = names(vst3::scanBundles({"/usr/lib/vst3"}));
    for (const char* want : {"ZamComp", "ZamEQ2", "ZaMaximX2", "ZamDelay", "ZamVerb"})
        EXPECT_NE(std::find(n.begin(), n.end(), want), n.end()) << want;
    // The comparator takes copies because it lowers them in place, and the cast is needed because
    // tolower is undefined for negative char values.
    EXPECT_TRUE(std::is_sorted(n.begin(), n.end(), [](std::string a, std::string b) {
        for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
        return a < b;
    }));
}

}  // namespace
}  // namespace tavro
