// libFuzzer entry for reading zenity's output. The first byte picks the exit code, one or
// several files, and files to open or a name to save; the rest is the output, split into
// lines the way the process runner delivers them. Whatever zenity printed, an accepted
// result holds absolute paths, one unless several were asked for, and each path to open
// exists (those to save have an existing folder).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/platform_dialogs_linux.h"

namespace fs = std::filesystem;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "dialog_output_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    static const int32_t kCodes[] = {0, 0, 1, 255};
    const int32_t code = kCodes[sel & 3];
    const bool multiple = (sel & 4) != 0;
    using tavro::desktop::ZenityChoice;
    const ZenityChoice choice = (sel & 8) ? ZenityChoice::NewFile : ZenityChoice::Existing;
    const bool started = (sel & 16) == 0;

    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 1; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);

    const tavro::FileDialogResult r =
        tavro::desktop::parseZenityOutput(started, code, lines, multiple, choice);
    if (r.accepted != !r.paths.empty()) fail("accepted and paths disagree");
    if (r.accepted && (!r.native || code != 0 || !started)) fail("accepted without a finished dialog");
    if (!multiple && r.paths.size() > 1) fail("several paths for one file");
    for (const std::string& p : r.paths) {
        if (p.empty() || p[0] != '/') fail("a path that is not absolute");
        std::error_code ec;
        if (choice == ZenityChoice::Existing && !fs::exists(p, ec)) fail("a path that does not exist");
        if (choice == ZenityChoice::NewFile && !fs::is_directory(fs::path(p).parent_path(), ec))
            fail("a name to save outside an existing folder");
    }
    return 0;
}
