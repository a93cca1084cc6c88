// The plug-in folders and the real-path test of a library against them. See plugin_folders.h.
#include "vst3/plugin_folders.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/paths.h"
#include "vst3/plugin_scan.h"

namespace tavro::vst3 {

namespace fs = std::filesystem;

namespace {

std::mutex& foldersMutex() {
    static std::mutex m;
    return m;
}

// Unset until the program names its folders.
std::optional<std::vector<std::string>>& folderList() {
    static std::optional<std::vector<std::string>> list;
    return list;
}

// The real path of `text`, empty when it does not exist or cannot be resolved.
std::string realPath(const std::string& text) {
    try {
        std::error_code ec;
        const fs::path real = fs::canonical(utf8ToPath(text), ec);
        return ec ? std::string() : pathToUtf8(real);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

void setPluginFolders(std::vector<std::string> folders) {
    std::lock_guard lock(foldersMutex());
    folderList() = std::move(folders);
}

std::vector<std::string> pluginFolders() {
    std::lock_guard lock(foldersMutex());
    return folderList() ? *folderList() : defaultSearchFolders();
}

bool inPluginFolders(const std::string& file) {
    const std::string real = realPath(file);
    if (real.empty()) return false;
    for (const std::string& folder : pluginFolders()) {
        std::string root = realPath(folder);
        if (root.empty()) continue;
        if (root.back() != '/') root += '/';
        if (real.size() > root.size() && real.compare(0, root.size(), root) == 0) return true;
    }
    return false;
}

std::string pluginFolderFor(const std::string& bundlePath) {
    const std::string real = realPath(bundlePath);
    if (real.empty()) return {};
    try {
        return pathToUtf8(utf8ToPath(real).parent_path());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace tavro::vst3
