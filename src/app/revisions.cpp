// Revisions: numbered copies of the project kept as project files in the project folder's
// "Revisions", their list, and bringing one back into the open project as one undo step.
// UI thread only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "app/app.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "model/project_file.h"
#include "model/project_folder.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The number after "REV" in a revision file name: its leading decimal digits, 0 without
// any; a digit string too long for an int saturates instead of wrapping.
int revisionNumber(const std::string& fileName) {
    if (fileName.size() <= 5 || fileName.compare(0, 3, "REV") != 0) return 0;
    constexpr int kMax = std::numeric_limits<int>::max();
    int n = 0;
    for (size_t i = 3; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
    }
    return n;
}

}  // namespace

std::vector<std::string> App::listRevisions() const {
    std::vector<std::string> out;
    if (projectPath.empty()) return out;
    std::error_code ec;
    const fs::path folder = utf8ToPath(projectPath).parent_path() / "Revisions";
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (p.extension().native() != ".tavro") continue;
        try {
            out.push_back(pathToUtf8(p));
        } catch (const std::exception&) {
            // A name that is not UTF-8 cannot be shown or restored; left out.
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string App::createRevision(const std::string& description, std::string& error) {
    if (projectPath.empty()) {
        error = "Guarda el proyecto antes de crear revisiones";
        return {};
    }
    int n = 1;
    for (const std::string& path : listRevisions()) {
        const int number = revisionNumber(utf8ToPath(path).filename().native());
        n = std::max(n, number == std::numeric_limits<int>::max() ? number : number + 1);
    }
    char label[32];
    std::snprintf(label, sizeof label, "REV%02d", n);
    std::string fileName = label;
    if (!description.empty()) fileName += " - " + sanitizeFileName(description);
    fileName += ".tavro";

    const fs::path projectFolder = utf8ToPath(projectPath).parent_path();
    const fs::path folder = projectFolder / "Revisions";
    std::error_code ec;
    fs::create_directories(folder, ec);
    syncPluginStates();  // the revision holds the plug-in settings the user hears
    std::string text;
    try {
        text = projectToJson(project, media, projectFolder);
    } catch (const std::exception& e) {
        error = std::string("No se pudo guardar el proyecto: ") + e.what();
        return {};
    }
    fs::path target;
    try {
        target = folder / utf8ToPath(fileName);
    } catch (const std::exception&) {
        error = "No se puede escribir en " + pathToUtf8(folder) + "/" + fileName;
        return {};
    }
    if (!writeFileAtomic(target, text, error)) return {};
    return label;
}

bool App::restoreRevision(const std::string& path, std::string& error) {
    fs::path file;
    try {
        file = utf8ToPath(path);
    } catch (const std::exception&) {
        error = "No se puede leer " + path;
        return false;
    }
    std::string text;
    if (!readFile(file, text, error)) return false;
    const fs::path projectFolder =
        projectPath.empty() ? file.parent_path() : utf8ToPath(projectPath).parent_path();
    Project restored;
    std::vector<MediaRef> refs;
    if (!projectFromJson(text, projectFolder, restored, refs, error)) return false;
    for (const MediaRef& ref : refs) {
        if (media.count(ref.id) == 0) {
            error = "La revision usa audio que ya no esta cargado (" + ref.name +
                    "). Abre la revision como proyecto.";
            return false;
        }
    }
    if (restored.sampleRate != project.sampleRate) {
        error = "La revision tiene otra frecuencia de muestreo";
        return false;
    }
    checkpoint("Restaurar revision");
    restored.id = project.id;
    project = std::move(restored);
    pruneSelection();
    dirty = true;
    syncEngine();
    return true;
}

}  // namespace tavro
