// A walk of the real program on a project that a headless App of the test's made and saved
// first in home/"Proyectos"; the mixer's strips are found by their colour bands and the
// project's exports listed. Test threads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_util.h"
#include "support/program_walk.h"

namespace tavro::test {

struct ProjectWalk : ProgramWalk {
    FreshConfig config;  // the headless App's configuration folder
    std::filesystem::path projects;
    std::string file;  // the saved project

    void SetUp() override {
        ProgramWalk::SetUp();
        projects = home / "Proyectos";
    }
    // Saves and closes the headless App's project; its file is kept in `file`.
    bool keep(App& app) {
        if (!app.saveProject()) return false;
        file = app.projectPath;
        app.closeProject();
        return true;
    }
    // The top-left corner of a mixer strip: its colour band, a run of 60 to 90 pixels.
    bool strip(uint32_t colour, int& x, int& y) {
        if (!findRun(grab(), colour, 60, 90, 0, x, y)) return false;
        x -= 1;  // the band's rounded top corner
        return true;
    }
    std::vector<std::filesystem::path> exports() const {
        return wavsIn(std::filesystem::path(file).parent_path() / "Exports");
    }
};

}  // namespace tavro::test
