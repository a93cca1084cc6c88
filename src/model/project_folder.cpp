// Project folder, saving with rotating backups and copying media in (UI thread).
#include "model/project_folder.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "model/project_file.h"

namespace tavro {

namespace fs = std::filesystem;

std::string sanitizeFileName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool bad = c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
                         c == '|' || c == '?' || c == '*';
        out += bad ? '_' : ch;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) out = "Proyecto";
    return out;
}

int32_t parseHexColor(std::string_view text, int32_t defaultColor) {
    if (text.size() != 7 || text[0] != '#') return defaultColor;
    const std::string digits(text.substr(1));
    char* end = nullptr;
    const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
    if (end == digits.c_str()) return defaultColor;
    return static_cast<int32_t>(v);
}

fs::path createProjectFolder(const fs::path& parent, const std::string& projectName, std::string& error) {
    try {
        const fs::path folder = uniquePath(parent / utf8ToPath(sanitizeFileName(projectName)));
        for (const char* sub : kProjectSubfolders) {
            std::error_code ec;
            fs::create_directories(folder / sub, ec);
            if (ec) {
                error = "No se pudo crear la carpeta del proyecto: " + ec.message();
                return {};
            }
        }
        fs::path file = folder.filename();
        file += ".tavro";
        return folder / file;
    } catch (const std::exception& e) {
        // A name that is not well-formed UTF-8 cannot become a path.
        error = std::string("No se pudo crear la carpeta del proyecto: ") + e.what();
        return {};
    }
}

namespace {

bool climbsOut(const std::string& relative) { return relative == ".." || relative.rfind("../", 0) == 0; }

}  // namespace

int32_t copyMediaIntoProject(MediaPool& media, const fs::path& projectFolder, std::string& error) {
    const fs::path target = projectFolder / "Audio" / "Originals";
    std::error_code ec;
    fs::create_directories(target, ec);
    fs::path canonical = fs::weakly_canonical(projectFolder, ec);
    if (ec) canonical = projectFolder;

    int32_t copied = 0;
    for (auto& [id, item] : media) {
        if (!item || item->missing || item->unsaved || item->path.empty()) continue;
        // Only audio that really decoded: a project file from elsewhere may name any
        // readable file, and that must not end up inside the project folder.
        if (!item->buffer) continue;
        try {
            const fs::path source = utf8ToPath(item->path);
            const std::string relative = relativePath(source, canonical);
            if (!relative.empty() && !climbsOut(relative)) continue;
            const fs::path dest = uniquePath(target / source.filename());
            std::error_code copyError;
            fs::copy_file(source, dest, fs::copy_options::none, copyError);
            if (copyError) {
                error = "No se pudo copiar " + item->name + ": " + copyError.message();
                continue;
            }
            item->path = pathToUtf8(dest);
            ++copied;
        } catch (const std::exception& e) {
            error = "No se pudo copiar " + item->name + ": " + e.what();
        }
    }
    return copied;
}

namespace {

// True for the names this project's backups get: "<stem>_YYYY-MM-DD_HH-MM-SS<suffix>" and,
// for a second backup within the same second, "<stem>_YYYY-MM-DD_HH-MM-SS (N)<suffix>".
bool isOwnBackupName(std::string_view name, std::string_view stem, std::string_view suffix) {
    constexpr std::string_view kTimeShape = "dddd-dd-dd_dd-dd-dd";
    if (name.size() < stem.size() + 1 + kTimeShape.size() + suffix.size()) return false;
    if (name.substr(0, stem.size()) != stem || name[stem.size()] != '_') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    std::string_view rest = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - suffix.size());
    for (size_t i = 0; i < kTimeShape.size(); ++i) {
        const bool digit = rest[i] >= '0' && rest[i] <= '9';
        if (kTimeShape[i] == 'd' ? !digit : rest[i] != kTimeShape[i]) return false;
    }
    rest.remove_prefix(kTimeShape.size());
    if (rest.empty()) return true;
    if (rest.size() < 4 || rest.substr(0, 2) != " (" || rest.back() != ')') return false;
    const std::string_view number = rest.substr(2, rest.size() - 3);
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies the project file as it is into "Backups" and trims that folder to `keep` of this
// project's backups. The copy goes through the same temporary + sync + rename as a save,
// so a backup is either whole or absent; a failed copy is not a backup and trims nothing.
// Only names of this project's backup pattern are ever deleted, and only in a real folder:
// a "Backups" that is a link is written to but never trimmed.
void makeBackup(const fs::path& path, int32_t keep) {
    std::error_code ec;
    const fs::path folder = path.parent_path() / "Backups";
    fs::create_directories(folder, ec);

    std::string bytes, error;
    if (!readFile(path, bytes, error)) return;
    const std::string stem = path.stem().native();
    const fs::file_status folderStatus = fs::symlink_status(folder, ec);
    const bool realFolder = !ec && fs::is_directory(folderStatus);
    // Copies cut short by an interrupted save; never backups themselves.
    if (realFolder)
        removeStaleTemporaries(folder, [&](std::string_view entryName) {
            return isOwnBackupName(entryName, stem, ".tavro.tmp");
        });
    fs::path name = path.stem();
    name += "_" + fileTimestamp() + ".tavro";
    const fs::path backup = uniquePath(folder / name);
    if (!writeFileAtomic(backup, bytes, error) || !realFolder) return;

    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_entry& e : it) {
        const std::string entryName = e.path().filename().native();
        std::error_code typeError;
        if (!e.is_regular_file(typeError) || e.is_symlink(typeError)) continue;
        if (!isOwnBackupName(entryName, stem, ".tavro")) continue;
        std::error_code timeError;
        const fs::file_time_type t = fs::last_write_time(e.path(), timeError);
        entries.push_back({e.path(), timeError ? fs::file_time_type::min() : t});
    }
    // Oldest first. The order is by whole seconds; within one second the finer time
    // decides, which still keeps the newest files.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const auto sa = std::chrono::floor<std::chrono::seconds>(a.time);
        const auto sb = std::chrono::floor<std::chrono::seconds>(b.time);
        if (sa != sb) return sa < sb;
        return a.time < b.time;
    });
    const size_t limit = static_cast<size_t>(std::max(0, keep));
    size_t first = 0;
    while (entries.size() - first > limit) {
        std::error_code removeError;
        fs::remove(entries[first].path, removeError);
        ++first;
    }
}

}  // namespace

bool saveProjectFile(const fs::path& path, const Project& project, const MediaPool& media, std::string& error,
                     int32_t keep) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st)) makeBackup(path, keep);

    std::string text;
    try {
        text = projectToJson(project, media, path.parent_path());
    } catch (const std::exception& e) {
        error = std::string("No se pudo guardar el proyecto: ") + e.what();
        return false;
    }
    // The temporary of a save of this file that was cut short.
    removeStaleTemporaries(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                           temporariesOf({path.filename().native()}));
    return writeFileAtomic(path, text, error);
}

}  // namespace tavro
