// libFuzzer entry for the "user-dirs.dirs" reader behind the documents folder. The input is
// that file in a scratch configuration folder; whatever it holds, the documents folder must
// come back as an absolute path (from the file, or ~/Documents).
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/user_folders.h"

namespace fs = std::filesystem;

namespace {

// A fresh private folder of this process (mkdtemp), removed at exit. The removal is registered
// once the folder's path is complete, so it runs before that path is destroyed.
const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string name = (fs::temp_directory_path() / "tavro-user-dirs-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        const fs::path d = name;
        fs::create_directories(d / "config");
        ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
        ::setenv("HOME", (d / "home").c_str(), 1);
        return d;
    }();
    static const bool cleanup = (std::atexit([] {
                                     std::error_code ec;
                                     fs::remove_all(scratch(), ec);
                                 }),
                                 true);
    (void)cleanup;
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path file = scratch() / "config" / "user-dirs.dirs";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const fs::path docs = tavro::knownFolder(tavro::KnownFolder::Documents);
    if (docs.empty() || !docs.is_absolute()) {
        std::fprintf(stderr, "user_dirs_fuzz: documents folder \"%s\" is not absolute\n", docs.c_str());
        std::abort();
    }
    const fs::path projects = tavro::defaultProjectsDir();
    if (projects.filename() != "TAVRO STUDIO AI") {
        std::fprintf(stderr, "user_dirs_fuzz: projects folder \"%s\"\n", projects.c_str());
        std::abort();
    }
    return 0;
}
