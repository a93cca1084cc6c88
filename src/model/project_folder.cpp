// Project folder, saving with rotating backups and copying media in (UI thread).
#include "model/project_folder.h"

#include <algorithm>
#include <cstdlib>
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

bool climbsOut(const std::string& relative) {
    return relative == ".." || relative.rfind("../", 0) == 0;
}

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

void makeBackup(const fs::path& path, int32_t keep) {
    std::error_code ec;
    const fs::path folder = path.parent_path() / "Backups";
    fs::create_directories(folder, ec);

    fs::path name = path.stem();
    name += "_" + fileTimestamp() + ".tavro";
    const fs::path backup = uniquePath(folder / name);
    fs::copy_file(path, backup, fs::copy_options::none, ec);

    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_entry& e : it) {
        if (e.path().extension() != ".tavro") continue;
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
    return writeFileAtomic(path, text, error);
}

}  // namespace tavro
