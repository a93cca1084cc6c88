// The browser's folder change and its first folder at start-up. UI thread.
#include <system_error>

#include "app/app.h"
#include "foundation/paths.h"

namespace tavro {

void App::openBrowserFolder(const std::string& folder) {
    browserError.clear();
    browserEntries.clear();
    if (!folder.empty()) {
        try {
            browserEntries = listFolder(utf8ToPath(folder), browserError);
        } catch (const std::exception&) {
            browserError = "No se puede abrir la carpeta: el nombre no es UTF-8 valido";
        }
    }
    browserFolder = folder;
    settings.lastBrowseDir = folder;
}

std::string App::browserStartFolder(const std::string& lastBrowseDir) {
    if (!lastBrowseDir.empty()) {
        try {
            std::error_code ec;
            if (std::filesystem::is_directory(utf8ToPath(lastBrowseDir), ec) && !ec) return lastBrowseDir;
        } catch (const std::exception&) {}
    }
    const std::vector<BrowserEntry> places = browserPlaces();
    return places.empty() ? std::string() : places.front().path;
}

}  // namespace tavro
