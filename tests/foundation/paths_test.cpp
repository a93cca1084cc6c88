// UTF-8 <-> path conversion, free names and relative paths.
#include "foundation/paths.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Checks path handling against real folders made by makeTempDir, since free names and resolved
// links depend on what is on disk. This helper creates a one-byte file so that a name becomes
// taken. The free-name tests build on their own earlier steps, so the order of creating and asking
// matters.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(Paths, WellFormedTextRoundTrips) {
    const std::string texts[] = {"", "Voz.wav", "Canci\xC3\xB3n/Mezcla \xF0\x9F\x8E\xB5.wav",
                                 "C:\\Proyectos\\a.tavro"};
    for (const auto& t : texts) EXPECT_EQ(tavro::pathToUtf8(tavro::utf8ToPath(t)), t);
}

TEST(Paths, IllFormedUtf8RaisesFileSystemError) {
    // In order: a stray continuation byte, a sequence cut short, a surrogate, an overlong slash
    // and a code point above U+10FFFF. The first literal is split because "\x80b" would be read as
    // one longer hex escape.
    const std::string bad[] = {
        "a\x80"
        "b",
        "abc\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF5\x80\x80\x80"};
    for (const auto& t : bad) {
        try {
            tavro::utf8ToPath(t);
            ADD_FAILURE() << "no error for " << t.size() << " bytes";
        } catch (const fs::filesystem_error& e) {
            // Comparing two error codes also compares their categories, so the error must carry
            // the generic one.
            EXPECT_EQ(e.code(), std::make_error_code(std::errc::illegal_byte_sequence));
        }
    }
    EXPECT_THROW(tavro::pathToUtf8(fs::path(std::string("x\xFFy"))), fs::filesystem_error);
}

TEST(Paths, UniquePathNumbersTakenNames) {
    const fs::path dir = tavro::test::makeTempDir("unique");
    // A free name comes back unchanged; numbering starts at 2 once it is taken.
    EXPECT_EQ(tavro::uniquePath(dir / "Voz.wav"), dir / "Voz.wav");
    touch(dir / "Voz.wav");
    EXPECT_EQ(tavro::uniquePath(dir / "Voz.wav"), dir / "Voz (2).wav");
    touch(dir / "Voz (2).wav");
    EXPECT_EQ(tavro::uniquePath(dir / "Voz.wav"), dir / "Voz (3).wav");

    fs::create_directory(dir / "Mezcla");  // a folder counts as taken
    EXPECT_EQ(tavro::uniquePath(dir / "Mezcla"), dir / "Mezcla (2)");
    touch(dir / "a.b.wav");
    // Just the last extension is split off, so the number goes after "a.b".
    EXPECT_EQ(tavro::uniquePath(dir / "a.b.wav"), dir / "a.b (2).wav");
    touch(dir / ".config");  // its only dot begins the name: no extension
    EXPECT_EQ(tavro::uniquePath(dir / ".config"), dir / ".config (2)");
    // A check that follows links would call this name free.
    fs::create_symlink(dir / "nowhere", dir / "link.wav");  // a dangling link is an entry too
    EXPECT_EQ(tavro::uniquePath(dir / "link.wav"), dir / "link (2).wav");
}

TEST(Paths, UniquePathGivesBackThePathWhenEveryNumberIsTaken) {
    const fs::path dir = tavro::test::makeTempDir("unique-full");
    fs::create_directory(dir / "T");
    // Dangling links are the cheapest entries to make by the hundred thousand.
    for (int n = 2; n <= 99999; ++n) fs::create_symlink("x", dir / ("T (" + std::to_string(n) + ")"));
    // With 2 to 99999 used up the taken path itself comes back, so a result is not proof of a free
    // name.
    EXPECT_EQ(tavro::uniquePath(dir / "T"), dir / "T");
    fs::remove(dir / "T (99999)");
    // Freeing the highest number shows that 99999 itself is still tried.
    EXPECT_EQ(tavro::uniquePath(dir / "T"), dir / "T (99999)");
}

TEST(Paths, RelativePathTable) {
    const fs::path root = tavro::test::makeTempDir("relative");
    const fs::path project = root / "P";
    fs::create_directories(project / "Audio");
    fs::create_directories(root / "Samples");
    fs::create_directory_symlink(project, root / "Link");
    struct Case {
        fs::path path, base;
        std::string rel;
    };
    const Case cases[] = {
        {project / "Audio" / "x.wav", project, "Audio/x.wav"},
        {root / "Samples" / "kick.wav", project, "../Samples/kick.wav"},
        {project, project, "."},
        {project / "Audio" / ".." / "Audio" / "y.wav", project, "Audio/y.wav"},
        {root / "Link" / "Audio" / "z.wav", project, "Audio/z.wav"},  // link resolved
        {project / "Nuevo" / "a.wav", project, "Nuevo/a.wav"},        // need not exist
    };
    for (const auto& c : cases) EXPECT_EQ(tavro::relativePath(c.path, c.base), c.rel) << c.path;
}

}  // namespace
