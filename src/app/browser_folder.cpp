// The browser's folder change and its first folder at start-up. UI thread.
#include <system_error>

#include "app/app.h"
#include "foundation/paths.h"

namespace tavro {

// Switches the browser to another folder. The old error and rows are cleared first, so a folder
// that fails to list shows an empty list with its message, and it is still remembered in the
// settings.
void App::openBrowserFolder(const std::string& folder) {
    windows.browser.error.clear();
    windows.browser.entries.clear();
    if (!folder.empty()) {
        try {
            windows.browser.entries = listFolder(utf8ToPath(folder), windows.browser.error);
        } catch (const std::exception&) {
            windows.browser.error = "No se puede abrir la carpeta: el nombre no es UTF-8 valido";
        }
    }
    windows.browser.folder = folder;
    settings.lastBrowseDir = folder;
}

// Falls back to the first place when the remembered folder is empty, gone or not convertible;
// without places the result is empty.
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
