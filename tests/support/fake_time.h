// libfaketime for a child process: the library a test preloads into the program to move its
// clocks by the offset written in FAKETIME_TIMESTAMP_FILE (the crash and recovery walks).
#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// The multi-threaded libfaketime of this machine; empty when it is not installed.
inline std::string fakeTimeLibrary() {
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime", "/usr/lib/faketime"}) {
        const std::filesystem::path p = std::filesystem::path(dir) / "libfaketimeMT.so.1";
        if (std::filesystem::exists(p)) return p.string();
    }
    return {};
}

}  // namespace tavro::test
