// Test helpers that change the process environment for one test: an environment variable
// set (or removed) for the life of an object, and a stand-in "zenity" first on PATH that
// plays the user of the native file dialogs. Test threads only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace tavro::test {

// Sets an environment variable (or removes it with null) and puts the old value back when
// the object goes.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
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
    std::string args() const {
        std::ifstream in(dir / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace tavro::test
