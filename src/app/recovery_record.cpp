// Writing and reading the recovery record (any thread).
#include "app/recovery_record.h"

#include <exception>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "foundation/paths.h"

namespace tavro {

std::string recoveryRecordText(const std::string& projectFile, const std::string& time) {
    const nlohmann::json record = {{"projectFile", projectFile}, {"time", time}};
    return record.dump(2);
}

std::string recoveryRecordProjectFile(const std::string& text) {
    // The false argument turns parse exceptions off: damaged text yields a discarded value, which
    // is not an object, so the next check rejects it along with arrays and bare numbers.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return {};
    const auto it = j.find("projectFile");
    if (it == j.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool recoveryCopyOrigin(const std::string& copyText, std::string& projectFile, std::string& time) {
    const nlohmann::json j = nlohmann::json::parse(copyText, nullptr, false);
    if (!j.is_object()) return false;
    const auto file = j.find(kCopyProjectFileKey);
    if (file == j.end() || !file->is_string()) return false;
    projectFile = file->get<std::string>();
    const auto at = j.find(kCopyTimeKey);
    // The time is optional: absent or not a string, it becomes empty and the call still succeeds.
    // Both outputs are written only after the last failing return.
    time = at != j.end() && at->is_string() ? at->get<std::string>() : std::string();
    return true;
}

bool usableRecoveryTarget(const std::string& path) {
    try {
        const std::filesystem::path p = utf8ToPath(path);
        // The extension match is exact: "/a/song.tavro" passes, while "/a/song.TAVRO" and the
        // relative "song.tavro" do not.
        return p.is_absolute() && p.extension().native() == ".tavro" && p.filename() != ".tavro";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tavro
