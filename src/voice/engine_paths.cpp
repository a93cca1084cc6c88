// Engine folders, status file and uninstall. Any thread; reads files only (apart from the
// uninstall, which the UI thread runs on the user's request).
#include "voice/engine_paths.h"

#include "foundation/files.h"
#include "foundation/text.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tavro::voice {

namespace fs = std::filesystem;

// Only joins names and touches no disk. The worker script and requirements list sit beside the
// program, outside `root`, so deleting the engine folder leaves them in place.
Paths makePaths(const fs::path& root, const fs::path& programDir) {
    Paths p;
    p.root = root;
    p.env = root / "env";
    p.base = root / "base";
    p.tmp = root / "tmp";
    p.worker = programDir / "ai_worker" / "voice_worker.py";
    p.requirements = programDir / "ai_worker" / "requirements.txt";
    return p;
}

fs::path envPython(const Paths& paths) { return paths.env / "bin" / "python"; }

fs::path engineInfoPath(const Paths& paths) { return paths.root / "engine.json"; }

fs::path stemsDir(const Paths& paths) { return paths.root / "stems"; }

std::string readTextFile(const fs::path& path) {
    std::string text;
    std::string error;
    if (!readFile(path, text, error)) return {};
    return text;
}

std::string pathText(const fs::path& path) { return path.native(); }

namespace {

// Absent keys and values of another type both give an empty text, so a partly odd status file can
// still be shown.
std::string stringKey(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// A text as "engine.json" holds it once written and read back: bytes that are not UTF-8
// become U+FFFD (the writer's replacement), everything else unchanged.
std::string recordedForm(const std::string& text) {
    if (isValidUtf8(text)) return text;
    // Writing and parsing again applies the very replacement engineInfoText uses, so both forms
    // match byte for byte.
    const std::string dumped =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

}  // namespace

EngineStatus readEngineStatus(const Paths& paths) {
    EngineStatus status;
    std::error_code ec;
    // Any kind of entry counts; a dangling link is still an entry.
    if (!fs::exists(fs::symlink_status(envPython(paths), ec))) return status;

    const std::string text = readTextFile(engineInfoPath(paths));
    // With exceptions turned off, broken or empty text gives a discarded value, which fails the
    // object test below and reads as not installed.
    const nlohmann::json info = nlohmann::json::parse(text, nullptr, false);
    if (!info.is_object()) return status;
    status.installed = true;

    // Without this conversion, a list holding an invalid byte would differ from its own record and
    // the engine would look outdated after every installation.
    const std::string current = recordedForm(readTextFile(paths.requirements));
    const auto recorded = info.find("requirements");
    // A recorded value of another type than text counts as a different list.
    if (recorded != info.end()) {
        // The type test must come first, since get_ref throws on a value that is not text. A
        // record without the key leaves `outdated` false.
        status.outdated = !recorded->is_string() || recorded->get_ref<const std::string&>() != current;
    }
    status.torch = stringKey(info, "torch");
    status.device = stringKey(info, "device");
    status.python = stringKey(info, "python");
    for (const char* name : kBaseModelFiles) {
        std::error_code fe;
        // A directory of that name or a failed lookup also counts as missing. The engine still
        // reads as installed, so callers must look at this list as well.
        if (!fs::is_regular_file(paths.base / name, fe)) status.missingBase.emplace_back(name);
    }
    return status;
}

std::string engineInfoText(const std::string& device, const std::string& python, const std::string& torch,
                           const std::string& requirements, const std::string& installedAt) {
    nlohmann::json info = nlohmann::json::object();
    info["device"] = device;
    info["installed_at"] = installedAt;
    info["python"] = python;
    info["requirements"] = requirements;
    info["torch"] = torch;
    info["version"] = kEngineVersion;
    // The default error handler throws on invalid UTF-8; replacing the bytes avoids that.
    return info.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool stemsModelPresent(const Paths& paths) {
    std::error_code ec;
    const fs::path model = stemsDir(paths) / kStemsModelFile;
    const fs::file_status st = fs::status(model, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    const std::uintmax_t size = fs::file_size(model, ec);
    // Comparing the exact size rules out a partly downloaded model, though the content is not
    // examined.
    return !ec && size == kStemsModelBytes;
}

bool removeEngineFolder(const fs::path& folder, std::string& error) {
    // Only the last component is compared, with case. A path ending in a slash has an empty
    // filename and is refused.
    const std::string name = folder.filename().native();
    if (name != "VoiceEngine" && name != "voice-engine") {
        error = "Carpeta inesperada; no se borra nada.";
        return false;
    }
    std::error_code ec;
    // A missing folder is no error here. After a failure, part of the content may already be gone.
    fs::remove_all(folder, ec);
    if (ec) {
        error = "No se pudo borrar " + pathText(folder) + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace tavro::voice
