// libFuzzer entry for the recovery record read at start-up. Any text gives a path or nothing
// without throwing; a path that was read survives the record writer (written and read again,
// the same path), and the save-target check holds only for absolute project file paths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/recovery_record.h"

namespace {

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "recovery_record_fuzz: %s: %s\n", what, detail.c_str());
    std::abort();
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = tavro::recoveryRecordProjectFile(text);
    const bool usable = tavro::usableRecoveryTarget(path);
    if (usable && (path.empty() || path[0] != '/' || !endsWith(path, ".tavro") || endsWith(path, "/.tavro")))
        fail("a path that is no project file passed the check", path);
    if (path.empty()) return 0;
    const std::string written = tavro::recoveryRecordText(path, "2026-12-31T20:00:00");
    const std::string back = tavro::recoveryRecordProjectFile(written);
    if (back != path) fail("the written record reads back another path", path);
    return 0;
}
