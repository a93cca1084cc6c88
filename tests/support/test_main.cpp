// GoogleTest main of every test binary. Before any test runs, the process gets a
// temporary HOME with its own XDG folders, so no test reads or writes the real user's
// configuration, data or documents. The folder is removed at exit.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// GCC 12's AddressSanitizer runtime guesses the size of a library's dynamic TLS block from
// a header that glibc stopped writing: a block that lands 16 bytes past a page boundary (one
// of LLVM's, which Mesa's software renderer loads) is read as a range of terabytes, and the
// leak checker crashes scanning it at exit ("Tracer caught signal 11"). With the guess off,
// those blocks are still scanned as the heap allocations they are.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace tavro::test {
void setTempRoot(const std::filesystem::path& root);
}

namespace {

struct TempRoot {
    std::filesystem::path root;
    TempRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        if (!made) {
            perror("mkdtemp");
            std::abort();
        }
        root = made;
        const auto home = root / "home";
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / ".local" / "share");
        std::filesystem::create_directories(home / ".cache");
        std::filesystem::create_directories(home / "Documents");
        std::filesystem::create_directories(root / "tmp");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
        // The leak checker stops every thread at exit; the software renderer's worker threads
        // still winding down then make the checker itself crash. Mesa renders on the calling
        // thread with this set.
        setenv("LP_NUM_THREADS", "0", 0);
#endif
        tavro::test::setTempRoot(root);
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    static TempRoot temp;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
