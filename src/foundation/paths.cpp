// UTF-8 text <-> paths, free names and relative paths. Runs on any thread; no state.
// On this platform a path's native form is a byte string, which we keep as UTF-8.
#include "foundation/paths.h"

#include "foundation/text.h"

#include <system_error>

namespace fs = std::filesystem;

namespace tavro {

namespace {

[[noreturn]] void throwIllegalBytes(std::string_view text) {
    throw fs::filesystem_error("Cannot convert character sequence", fs::path(std::string(text)),
                               std::make_error_code(std::errc::illegal_byte_sequence));
}

bool taken(const fs::path& p) {
    std::error_code ec;
    // The link itself is an entry: a dangling symbolic link counts as taken too.
    const fs::file_status st = fs::symlink_status(p, ec);
    return fs::status_known(st) && st.type() != fs::file_type::not_found;
}

}  // namespace

fs::path utf8ToPath(std::string_view utf8) {
    if (!isValidUtf8(utf8)) throwIllegalBytes(utf8);
    return fs::path(std::string(utf8));
}

std::string pathToUtf8(const fs::path& path) {
    const std::string& native = path.native();
    if (!isValidUtf8(native)) throwIllegalBytes(native);
    return native;
}

fs::path uniquePath(const fs::path& path) {
    if (!taken(path)) return path;
    const std::string stem = path.stem().native();
    const std::string ext = path.extension().native();
    const fs::path parent = path.parent_path();
    for (int n = 2; n <= 99999; ++n) {
        fs::path candidate = parent / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!taken(candidate)) return candidate;
    }
    return path;
}

std::string relativePath(const fs::path& path, const fs::path& base) {
    std::error_code ec;
    const fs::path rel = fs::relative(path, base, ec);
    if (ec || rel.empty()) return {};
    return rel.generic_string();
}

}  // namespace tavro
