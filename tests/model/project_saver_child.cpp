// Test helper: saves the project file named on the command line with saveProjectFile,
// alternating the two saver projects (so every save first makes a backup), until killed.
#include <cstdio>
#include <string>

#include "model/project_folder.h"
#include "saver_projects.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const tavro::Project a = tavro::test::saverProject(false);
    const tavro::Project b = tavro::test::saverProject(true);
    std::string error;
    for (unsigned long i = 0;; ++i) {
        if (!tavro::saveProjectFile(argv[1], (i & 1) ? a : b, {}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
}
