// The browser's places and folder listing on real folders: what is listed and in which order,
// folders that cannot be read or opened, links, and the places under a temporary home.
#include "app/browser_listing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tavro {
namespace {

// Builds real folders, files and links in temporary directories, then compares what listFolder and
// browserPlaces return with the expected entries, order, sizes and error texts. touch creates the
// files, one byte long unless other bytes are given, and names reduces the entries to their names
// so that a whole order can be compared at once. Cases that depend on permissions or on having no
// home run through test::runAsUnprivileged, whose callback packs its findings into one string for
// the test to check.
void touch(const fs::path& p, const std::string& bytes = "x") { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names(const std::vector<BrowserEntry>& entries) {
    std::vector<std::string> out;
    for (const BrowserEntry& e : entries) out.push_back(e.name);
    return out;
}

TEST(BrowserListing, FoldersFirstThenAudioByLoweredNameHiddenAndOtherFilesLeftOut) {
    const fs::path dir = test::makeTempDir("listing");
    // Extensions match in either case, so Song.WAV is kept, while song.aiff is left out just as
    // notes.txt is.
    for (const char* f : {"b.wav", "A.flac", "notes.txt", "Song.WAV", "song.aiff", "c.mp3", "d.wave"}) touch(dir / f);
    // By raw bytes "Zeta" would come before "alfa" (0x5A against 0x61); the expected order holds
    // only when lowered names are compared.
    for (const char* d : {"Zeta", ".hidden", "$RECYCLE.BIN", "alfa"}) fs::create_directory(dir / d);
    touch(dir / ".oculto.wav");
    std::string error;
    const auto entries = listFolder(dir, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"alfa", "Zeta", "A.flac", "b.wav", "c.mp3", "d.wave", "Song.WAV"}));
    for (const BrowserEntry& e : entries) {
        EXPECT_EQ(e.path, (dir / e.name).string());
        EXPECT_EQ(e.isDir, e.name == "alfa" || e.name == "Zeta");
        // touch wrote the single byte "x" to each file, hence size 1; folders report 0.
        EXPECT_EQ(e.size, e.isDir ? 0u : 1u) << e.name;
    }
}

TEST(BrowserListing, NonAsciiBytesSortAfterLettersAndKeepTheirCase) {
    const fs::path dir = test::makeTempDir("listing-utf8");
    // "Ab.wav" and "ab.mp3" share the lowered start "ab."; their order is not asserted, only that
    // zz.wav and the accented name take the last two places.
    for (const char* f : {"\xC3\x89xito.wav", "zz.wav", "Ab.wav", "ab.mp3"}) touch(dir / f);
    std::string error;
    const auto got = names(listFolder(dir, error));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], "\xC3\x89xito.wav");  // 0xC3 is above every ASCII letter
    EXPECT_EQ(got[2], "zz.wav");
}

TEST(BrowserListing, EmptyMissingAndUnreadableFolders) {
    const fs::path root = test::makeTempDir("listing-errors");
    // Execute permission for group and others lets the unprivileged user pass through root, so
    // that the refusal below comes from the locked folder and not from its parent.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path plain = root / "sin-audio";
    fs::create_directory(plain);
    touch(plain / "readme.txt");
    std::string error;
    EXPECT_TRUE(listFolder(plain, error).empty());
    EXPECT_EQ(error, "");

    const auto missing = listFolder(root / "no-existe", error);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(error, "No se puede abrir la carpeta: No such file or directory");

    // Drops the previous message, so the next check can only see text written by the call on
    // archivo.wav.
    error.clear();
    touch(root / "archivo.wav");
    listFolder(root / "archivo.wav", error);
    EXPECT_EQ(error, "No se puede abrir la carpeta: Not a directory");

    // A folder the user may not read says so: checked as an unprivileged user, since the tests
    // run as root.
    const fs::path locked = root / "privada";
    fs::create_directory(locked);
    // With an audio file inside, a count of 0 in the report means the folder was refused, not that
    // it was empty.
    touch(locked / "voz.wav");
    fs::permissions(locked, fs::perms::owner_all);
    const std::string report = test::runAsUnprivileged([&] {
        std::string childError;
        const auto list = listFolder(locked, childError);
        return std::to_string(list.size()) + "|" + childError;
    });
    EXPECT_EQ(report, "0|No se puede leer esta carpeta (sin permiso)");
}

TEST(BrowserListing, LinksAreFollowedAndBrokenOnesLeftOut) {
    const fs::path dir = test::makeTempDir("listing-links");
    const fs::path target = test::makeTempDir("listing-target");
    touch(target / "real.wav", "abcd");
    fs::create_directory(target / "sub");
    fs::create_symlink(target / "real.wav", dir / "enlace.wav");
    fs::create_directory_symlink(target / "sub", dir / "carpeta");
    // Both links point at nothing, and the name decides: roto.wav has an audio extension and stays
    // listed, roto.txt does not and is dropped.
    fs::create_symlink(target / "nada", dir / "roto.txt");
    fs::create_symlink(target / "nada.wav", dir / "roto.wav");
    std::string error;
    const auto entries = listFolder(dir, error);
    // Stops the test on a mismatch, because the lines below index three entries.
    ASSERT_EQ(names(entries), (std::vector<std::string>{"carpeta", "enlace.wav", "roto.wav"}));
    EXPECT_TRUE(entries[0].isDir);
    // The four bytes of "abcd" in real.wav: the size is that of the link's target.
    EXPECT_EQ(entries[1].size, 4u);
    EXPECT_EQ(entries[2].size, UINT64_MAX);  // listed by its name, its size unknown
}

TEST(BrowserListing, FilterLowersAsciiOnly) {
    // The caller lowers the filter once; browserNameMatches lowers the name itself, which is why
    // "WAVES" matches "wav".
    const std::string filter = lowerAsciiName("WAV");
    EXPECT_TRUE(browserNameMatches("voz.wav", filter));
    EXPECT_TRUE(browserNameMatches("WAVES", filter));
    EXPECT_FALSE(browserNameMatches("bajo.flac", filter));
    EXPECT_TRUE(browserNameMatches("x", ""));
    // The accented letters are C3 89 and C3 A9; lowering leaves both alone, so they differ in the
    // second byte although "XITO" and "xito" would agree.
    EXPECT_FALSE(browserNameMatches("\xC3\x89XITO", lowerAsciiName("\xC3\xA9xito")));
}

TEST(BrowserListing, OnlyAPresentDecodedMediaItemIsDraggable) {
    // The first argument says the file is missing, the second that it is decoded; the four checks
    // cover every combination.
    EXPECT_TRUE(browserMediaDraggable(false, true));
    EXPECT_FALSE(browserMediaDraggable(true, true)) << "a missing file";
    EXPECT_FALSE(browserMediaDraggable(false, false)) << "still decoding";
    EXPECT_FALSE(browserMediaDraggable(true, false));
}

TEST(BrowserPlaces, PersonalFoldersInOrderThenTheRootFromUserDirs) {
    const fs::path home = test::makeTempDir("places-home");
    for (const char* d : {"Musica", "Escritorio", "Descargas", "Docs"}) fs::create_directory(home / d);
    fs::create_directories(home / ".config");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // browserPlaces runs. It mixes $HOME paths with an absolute one to cover both forms.
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "XDG_MUSIC_DIR=\"$HOME/Musica\"\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
        << "XDG_DOWNLOAD_DIR=\"" << (home / "Descargas").string() << "\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
    test::EnvVar h("HOME", home.c_str());
    // A value inherited from the session could lead the lookup away from the .config folder
    // written above.
    test::EnvVar c("XDG_CONFIG_HOME", nullptr);
    const auto places = browserPlaces();
    // Home, four user folders and the root make six; the loop below indexes that many.
    ASSERT_GE(places.size(), 6u);
    const std::vector<std::pair<std::string, fs::path>> expected = {
        {"Carpeta personal", home},        {"Musica", home / "Musica"},   {"Escritorio", home / "Escritorio"},
        {"Descargas", home / "Descargas"}, {"Documentos", home / "Docs"}, {"Unidad /", "/"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(places[i].name, expected[i].first) << i;
        EXPECT_EQ(places[i].path, expected[i].second.string()) << i;
        EXPECT_TRUE(places[i].isDir);
    }
    // Further entries depend on the machine's drives, so only their prefix is checked; rfind with
    // position 0 is a starts-with test.
    for (size_t i = 6; i < places.size(); ++i) EXPECT_EQ(places[i].name.rfind("Unidad /", 0), 0u);
}

TEST(BrowserPlaces, DefaultNamesAndMissingFoldersLeftOut) {
    const fs::path home = test::makeTempDir("places-default");
    fs::create_directory(home / "Music");
    fs::create_directory(home / "Downloads");
    test::EnvVar h("HOME", home.c_str());
    test::EnvVar c("XDG_CONFIG_HOME", nullptr);
    const auto got = names(browserPlaces());
    ASSERT_GE(got.size(), 4u);
    // No user-dirs.dirs exists here, so Music and Downloads are found by their default names and
    // shown as "Musica" and "Descargas"; the absent desktop and documents folders leave no gap.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              (std::vector<std::string>{"Carpeta personal", "Musica", "Descargas", "Unidad /"}));
}

TEST(BrowserPlaces, WithoutAHomeFolderNoPersonalPlaceEvenWhenTheCurrentFolderHasThem) {
    const fs::path cwd = test::makeTempDir("places-cwd");
    // If an empty home were joined with these names, the relative paths would resolve here and
    // wrongly appear as personal places.
    for (const char* d : {"Music", "Desktop", "Downloads", "Documents"}) fs::create_directory(cwd / d);
    // The unprivileged user must be able to enter and see these folders, or their absence from the
    // report would prove nothing.
    fs::permissions(cwd, fs::perms::all);
    const fs::path old = fs::current_path();
    fs::current_path(cwd);  // the child starts there
    // The unprivileged user's password entry names a home that does not exist; with HOME unset
    // that is a user without a home folder.
    const std::string report = test::runAsUnprivileged([&] {
        unsetenv("HOME");
        unsetenv("XDG_CONFIG_HOME");
        std::string out;
        for (const BrowserEntry& p : browserPlaces()) out += p.name + "=" + p.path + ";";
        return out;
    });
    // The current folder belongs to the whole process, so it is put back before the checks and
    // later tests.
    fs::current_path(old);
    EXPECT_EQ(report.find("Carpeta personal"), std::string::npos) << report;
    EXPECT_EQ(report.find("Musica"), std::string::npos) << report;
    EXPECT_EQ(report.find("Documentos"), std::string::npos) << report;
    // The root must be the very first place, with nothing listed before it.
    EXPECT_EQ(report.rfind("Unidad /=/;", 0), 0u) << report;
}

}  // namespace
}  // namespace tavro
