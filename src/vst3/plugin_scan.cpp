// Scanning the VST3 folders and reading module information. See plugin_scan.h.
#include "vst3/plugin_scan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/files.h"
#include "foundation/paths.h"

namespace tavro::vst3 {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
std::string lowerBytes(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The text with every comma dropped that, outside a string, is followed (after white space)
// by a closing bracket; the module files of some SDK versions write such commas.
std::string withoutTrailingCommas(const std::string& text) {
    // Turns "[1, ]" into "[1 ]": only the comma goes, the white space stays. A comma inside a
    // string is never touched.
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ',') {
            size_t j = i + 1;
            while (j < text.size() &&
                   (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r'))
                ++j;
            if (j < text.size() && (text[j] == ']' || text[j] == '}')) continue;
        }
        out += c;
    }
    return out;
}

// Whether a walk entry is a directory: the cached type when it is known and not a link,
// otherwise the entry's status.
bool entryIsDirectory(const fs::directory_entry& e) {
    std::error_code ec;
    const fs::file_status cached = e.symlink_status(ec);
    if (!ec && cached.type() != fs::file_type::unknown && cached.type() != fs::file_type::symlink)
        return cached.type() == fs::file_type::directory;
    // Reached for links and unknown types. is_directory follows the link, so a link to a bundle
    // folder counts as a directory; an error gives false.
    return e.is_directory(ec);
}

}  // namespace

std::vector<std::string> defaultSearchFolders() {
    std::vector<std::string> folders;
    if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::string(home) + "/.vst3");
    folders.push_back("/usr/lib/vst3");
    folders.push_back("/usr/local/lib/vst3");
    return folders;
}

// Folders are walked in the given order and one that cannot be used is skipped, so a bad entry
// never costs the results of the others.
std::vector<PluginInfo> scanBundles(const std::vector<std::string>& folders) {
    std::vector<PluginInfo> found;
    for (const std::string& folder : folders) {
        fs::path root;
        try {
            root = utf8ToPath(folder);
        } catch (const std::exception&) {
            continue;
        }
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (const fs::recursive_directory_iterator end; it != end;) {
            // Depth 4 is the last level recorded. A plain folder there is still entered, but its
            // children at depth 5 are neither listed nor descended into.
            if (it.depth() > kMaxScanDepth) {
                it.disable_recursion_pending();
            } else {
                const fs::path& p = it->path();
                // The extension is compared in lower case, so "Synth.VST3" is found too.
                if (lowerBytes(p.extension().string()) == ".vst3") {
                    // A bundle is one plug-in: its inside is not searched.
                    if (entryIsDirectory(*it)) it.disable_recursion_pending();
                    PluginInfo info;
                    try {
                        info = {pathToUtf8(p), pathToUtf8(p.stem())};
                    } catch (const std::exception&) {
                        info.path.clear();  // a name that is no text is skipped
                    }
                    if (!info.path.empty()) {
                        found.push_back(std::move(info));
                        // Returns at once, before the sort and the removal of repeats below.
                        if (found.size() >= kMaxScannedBundles) return found;
                    }
                }
            }
            // The error_code form keeps the walk from throwing. An error ends this folder only,
            // and what was found in it so far is kept. The reference p is not used past this step,
            // which moves the iterator on.
            it.increment(ec);
            if (ec) break;
        }
    }
    // Stable, so bundles whose names differ only in case or not at all keep the order of their
    // search folders.
    std::stable_sort(found.begin(), found.end(), [](const PluginInfo& a, const PluginInfo& b) {
        return lowerBytes(a.name) < lowerBytes(b.name);
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const PluginInfo& a, const PluginInfo& b) { return a.path == b.path; }),
                found.end());
    return found;
}

std::string jsonString(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    // The type is checked before get, which throws on a value that is not a string.
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<ClassInfo> readModuleInfo(const PluginInfo& bundle) {
    std::vector<ClassInfo> classes;
    fs::path file;
    try {
        file = utf8ToPath(bundle.path) / "Contents" / "Resources" / "moduleinfo.json";
    } catch (const std::exception&) {
        return classes;
    }
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return classes;
    // The size is tested before reading, so an oversized file is never brought into memory. A file
    // of exactly 4194304 bytes is still accepted.
    const uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxModuleInfoBytes) return classes;
    std::string text, error;
    if (!readFile(file, text, error)) return classes;
    // The arguments mean no callback, no exceptions and comments allowed; a syntax error therefore
    // comes back as a discarded value, tested next.
    const nlohmann::json doc = nlohmann::json::parse(withoutTrailingCommas(text), nullptr, false, true);
    if (doc.is_discarded() || !doc.is_object()) return classes;
    const auto list = doc.find("Classes");
    if (list == doc.end() || !list->is_array()) return classes;
    for (const nlohmann::json& c : *list) {
        // jsonString gives empty text for a missing or non-string category, so such entries are
        // skipped like those of other categories.
        if (!c.is_object() || jsonString(c, "Category") != "Audio Module Class") continue;
        ClassInfo info;
        // Missing fields stay empty and the class is still listed, so callers must be ready for an
        // empty cid or name.
        info.cid = jsonString(c, "CID");
        info.name = jsonString(c, "Name");
        info.vendor = jsonString(c, "Vendor");
        info.version = jsonString(c, "Version");
        const auto subs = c.find("Sub Categories");
        if (subs != c.end() && subs->is_array()) {
            for (const nlohmann::json& s : *subs) {
                if (!s.is_string()) continue;
                // The separator goes in only once there is text before it: ["Fx", "Reverb"]
                // becomes "Fx|Reverb". Elements that are not strings are passed over.
                if (!info.subCategories.empty()) info.subCategories += '|';
                info.subCategories += s.get<std::string>();
            }
        }
        // A substring search over the joined text, so "Instrument|Synth" gives true whatever the
        // letter case, and a class without sub categories gives false.
        info.isInstrument = lowerBytes(info.subCategories).find("instrument") != std::string::npos;
        classes.push_back(std::move(info));
    }
    return classes;
}

}  // namespace tavro::vst3
