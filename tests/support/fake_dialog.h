// Test helpers that change the process environment for one test: no display, and a stand-in
// "zenity" first on PATH that plays the user of the native file dialogs. Test threads only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace tavro::test {

// No X11 or Wayland display for the life of the object: no dialog program can show.
struct NoDisplay {
    EnvVar x{"DISPLAY", nullptr};
    EnvVar wayland{"WAYLAND_DISPLAY", nullptr};
};

// A "zenity" first on PATH running the given shell body (its arguments kept in "args", one
// per line), and a display for it to use.
struct FakeDialog {
    std::filesystem::path dir = makeTempDir("zenity");
    std::unique_ptr<EnvVar> path, display;
    explicit FakeDialog(const std::string& body) {
        const std::filesystem::path program = dir / "zenity";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / "args").string() << "\"\n"
                               << body << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const char* old = std::getenv("PATH");
        path = std::make_unique<EnvVar>("PATH", (dir.string() + ":" + (old ? old : "/usr/bin:/bin")).c_str());
        display = std::make_unique<EnvVar>("DISPLAY", ":77");
    }
    std::string args() const { return slurp(dir / "args"); }
};

}  // namespace tavro::test
