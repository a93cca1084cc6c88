// The scan among hostile folder contents: a module information file that is a FIFO or a
// folder, a link loop, a folder the user may not read, a name that is no UTF-8. Each case
// runs the scan in a child process with an alarm, as an unprivileged user when the test runs
// as root (so permissions hold), and the bundle beside the hostile entry must be listed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "vst3/plugin_scan.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// A folder every user may read, outside the test's private temporary folder.
struct OpenFolder {
    fs::path path;
    OpenFolder() {
        char pattern[] = "/tmp/tavro-scan-XXXXXX";
        path = mkdtemp(pattern);
        chmod(path.c_str(), 0755);
    }
    ~OpenFolder() {
        std::error_code ec;
        fs::permissions(path, fs::perms::all, ec);
        for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// The scan and the module reading of `root` in a child (unprivileged when we are root), given
// 20 s: the exit status is 0 when "Bueno" was listed and every bundle's module information read.
int scanInChild(const fs::path& root) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const auto bundles = vst3::scanBundles({root.string()});
        bool good = false;
        for (const auto& b : bundles) {
            vst3::readModuleInfo(b);
            good |= b.name == "Bueno";
        }
        _exit(good ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST(PluginScanHostile, EveryCaseListsTheBundleBesideIt) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"moduleinfo.json is a FIFO",
         [](const fs::path& r) {
             fs::create_directories(r / "Fifo.vst3" / "Contents" / "Resources");
             mkfifo((r / "Fifo.vst3" / "Contents" / "Resources" / "moduleinfo.json").c_str(), 0644);
         }},
        {"moduleinfo.json is a folder",
         [](const fs::path& r) { fs::create_directories(r / "Carpeta.vst3" / "Contents" / "Resources" / "moduleinfo.json"); }},
        {"a link loop",
         [](const fs::path& r) {
             fs::create_directories(r / "a");
             fs::create_directory_symlink(r / "a", r / "a" / "bucle");
             fs::create_directory_symlink(r, r / "a" / "raiz");
         }},
        {"a folder nobody may read",
         [](const fs::path& r) {
             fs::create_directories(r / "cerrada" / "Oculto.vst3");
             chmod((r / "cerrada").c_str(), 0);
         }},
        {"a name that is no UTF-8", [](const fs::path& r) { fs::create_directories(r / "Mal\xff\xfe.vst3"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFolder root;
        fs::create_directories(root.path / "Bueno.vst3" / "Contents");
        c.make(root.path);
        EXPECT_EQ(scanInChild(root.path), 0) << "0 listed, 1 missing, 114 hung (alarm)";
    }
}

}  // namespace
}  // namespace tavro
