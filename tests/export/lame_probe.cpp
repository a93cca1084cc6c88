// Runs the encoder library's one load attempt in a process of its own (the result is final
// per process) and prints what came of it, for the loader tests.
// Options: --cd DIR (change folder first), --folder DIR (setLameFolder), --no-system,
// --threads (two threads make the first call at once), --folder-after DIR (setLameFolder
// after the attempt).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "export/lame_library.h"

int main(int argc, char** argv) {
    bool threads = false;
    std::string after;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cd" && i + 1 < argc) {
            if (chdir(argv[++i]) != 0) return 3;
        } else if (a == "--folder" && i + 1 < argc) {
            tavro::setLameFolder(argv[++i]);
        } else if (a == "--no-system") {
            tavro::setLameSystemSearch(false);
        } else if (a == "--threads") {
            threads = true;
        } else if (a == "--folder-after" && i + 1 < argc) {
            after = argv[++i];
        } else {
            return 2;
        }
    }
    std::string error;
    bool ok = false;
    if (threads) {
        bool a = false, b = false;
        std::thread t1([&] { a = tavro::isMp3Available(); });
        std::thread t2([&] { b = tavro::isMp3Available(); });
        t1.join();
        t2.join();
        if (a != b) return 4;
    }
    ok = tavro::isMp3Available(&error);
    if (!after.empty()) {
        tavro::setLameFolder(after);
        std::lock_guard lock(tavro::lameMutex);
        std::printf("folder=%s\n", tavro::lameFolder.c_str());
    }
    std::printf("available=%d\nerror=%s\nversion=%s\nfile=%s\n", ok ? 1 : 0, error.c_str(),
                tavro::lameVersion().c_str(), tavro::lameLibraryFile().c_str());
    return 0;
}
