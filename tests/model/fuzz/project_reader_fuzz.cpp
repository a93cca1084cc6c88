// libFuzzer entry for the project file reader. Any input must either be refused with a
// message or be read; a project that was read must survive the writer: its document
// reads back, and reads back as the same project (the writer never makes a file that its
// reader refuses or changes, apart from what the file does not hold).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tavro::Project project;
    std::vector<tavro::MediaRef> media;
    std::string error;
    if (!tavro::projectFromJson(text, "/nonexistent-tavro-fuzz/Proyecto", project, media, error)) {
        if (error.empty()) {
            std::fprintf(stderr, "refused without a message\n");
            std::abort();
        }
        return 0;
    }
    // A take number is stored only together with its take group.
    for (tavro::Track& t : project.tracks)
        for (tavro::Clip& c : t.clips)
            if (c.takeGroup.empty()) c.takeNo = 0;
    const std::string written = tavro::projectToJson(project, {}, "/nonexistent-tavro-fuzz/Proyecto");
    tavro::Project again;
    std::vector<tavro::MediaRef> againMedia;
    if (!tavro::projectFromJson(written, "/nonexistent-tavro-fuzz/Proyecto", again, againMedia, error)) {
        std::fprintf(stderr, "written document refused: %s\n", error.c_str());
        std::abort();
    }
    if (!(again == project)) {
        std::fprintf(stderr, "written document reads back differently\n");
        std::abort();
    }
    return 0;
}
