// Run-time library loading on Linux through dlopen, with the bare-name search done here so
// that an empty or relative LD_LIBRARY_PATH entry can never make the loader look in the
// current folder. Any thread.
#include "foundation/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <glob.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace tavro {
namespace {

void addFolder(std::vector<std::string>& out, std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The empty test comes first because front() needs at least one character. Stripping has
    // already turned "/opt/lib//" into "/opt/lib", while a lone "/" stays whole.
    if (folder.empty() || folder.front() != '/') return;
    // The first occurrence of a folder keeps its place, so callers set the search priority by the
    // order in which they add folders.
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Without this exit a blank line would pass npos to substr, which throws. For "  /opt/lib\r",
    // b is 2 and e is 9, so 8 characters from index 2 remain.
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// One ld.so.conf file: folder lines and "include <glob>" lines; depth-limited against loops.
void readLdConf(const std::string& file, std::vector<std::string>& out, int depth) {
    // The top file is depth 0, so files down to depth 4 are read and a file that includes itself
    // stops at depth 5.
    if (depth > 4) return;
    // A file that cannot be opened makes the first getline fail, so it adds no folders and raises
    // no error.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        // The size test guards line[7], and the blank required there keeps a longer word such as
        // "includes" from matching. A bare "include" falls through to addFolder, which drops it
        // for lacking a leading slash.
        if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::string pattern = trim(line.substr(8));
            if (pattern.empty() || pattern.front() != '/') continue;
            glob_t g{};
            // With flags 0 glob returns the matches sorted by name, so the included files add
            // their folders in a stable order.
            if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
                for (size_t i = 0; i < g.gl_pathc; ++i) readLdConf(g.gl_pathv[i], out, depth + 1);
            }
            // This runs after a failed glob too, which can leave partial results; g starts zeroed
            // so that there is always a valid record to free.
            globfree(&g);
            continue;
        }
        addFolder(out, line);
    }
}

}  // namespace

// Builds the list in search order: the environment first, then the loader configuration, then the
// built-in folders. Folders that do not exist may be in it, so callers must test each candidate.
std::vector<std::string> systemLibraryFolders() {
    std::vector<std::string> out;
    if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
        std::string list = env;
        size_t pos = 0;
        // With "/a:/b" the entries start at 0 and 3, then pos becomes 6, past the size of 5, and
        // the loop ends. An empty variable gives one empty entry, which addFolder discards.
        while (pos <= list.size()) {
            size_t end = list.find_first_of(":;", pos);
            if (end == std::string::npos) end = list.size();
            addFolder(out, list.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    readLdConf("/etc/ld.so.conf", out, 0);
#if defined(__x86_64__)
    addFolder(out, "/lib/x86_64-linux-gnu");
    addFolder(out, "/usr/lib/x86_64-linux-gnu");
#elif defined(__aarch64__)
    addFolder(out, "/lib/aarch64-linux-gnu");
    addFolder(out, "/usr/lib/aarch64-linux-gnu");
#endif
    addFolder(out, "/lib");
    addFolder(out, "/usr/lib");
    return out;
}

// A hit is an absolute path, because addFolder admits only folders with a leading slash, and so
// meets the condition loadLibraryFile sets. The folder list is rebuilt on each call, so
// environment and configuration changes take effect.
std::string findSystemLibrary(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    for (const auto& folder : systemLibraryFolders()) {
        std::error_code ec;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // The error_code form turns an unreadable folder into a miss instead of an exception, and
        // the search goes on. Symbolic links are followed, so a link to a regular file counts.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return {};
}

void* loadLibraryFile(const std::string& path, std::string& error) {
    // dlopen searches by its own rules when a name has no slash, so such names are refused before
    // they reach it.
    if (path.empty() || path.front() != '/') {
        error = "Ruta de biblioteca no absoluta: " + path;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlerror clears its message once read, so it is called a single time and the pointer
        // kept.
        const char* why = dlerror();
        error = why ? why : "dlopen";
    }
    return lib;
}

void* librarySymbol(void* library, const char* name) {
    // On glibc a null handle equals RTLD_DEFAULT, and dlsym would then search the whole process
    // instead of one library.
    if (!library) return nullptr;
    return dlsym(library, name);
}

std::string libraryFileOf(const void* symbol) {
    Dl_info info{};
    if (!symbol || dladdr(symbol, &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    // Resolves symbolic links to the real file; when that fails, the name the loader recorded is
    // returned as it is.
    auto real = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : real.string();
}

int keepGlDriversLoaded() {
    std::vector<std::string> drivers;
    // The walk only collects names, and dlopen runs after it has ended. The callback returns 0
    // because any other value would stop the walk early.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            const std::string suffix = "_dri.so";
            // The size test keeps the subtraction in the suffix comparison from wrapping below
            // zero. A path such as "/usr/lib/dri/x_dri.so" passes both tests.
            if (name.find("/dri/") != std::string::npos && name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &drivers);
    int kept = 0;
    // RTLD_NOLOAD only finds a module already loaded; RTLD_NODELETE then keeps it. The
    // reference taken here is never given back.
    for (const std::string& d : drivers) kept += dlopen(d.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) ? 1 : 0;
    return kept;
}

}  // namespace tavro
