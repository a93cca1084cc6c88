// Loading and saving the settings file. Runs on the UI thread.
#include "foundation/settings.h"

#include "foundation/files.h"
#include "foundation/user_folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavro {

namespace {

constexpr const char* kDamaged = "Preferencias danadas, se usan valores por defecto: ";

[[noreturn]] void typeError(const json& v, const char* expected) {
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + v.type_name(),
                                   &v);
}

// A JSON number of any kind as a whole number, the fraction cut toward zero. Values
// beyond the 64-bit range saturate instead of wrapping around.
std::int64_t integerOf(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                           : std::int64_t(u);
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    typeError(v, "number");
}

double numberOf(const json& v) {
    if (!v.is_number()) typeError(v, "number");
    return v.get<double>();
}

// Reads one key: a missing key leaves the field as it is. A value of the wrong type keeps
// the field's value too, and its message (the first one) is kept for the caller, so one bad
// key never costs the keys after it.
class Reader {
public:
    Reader(const json& doc) : doc(doc) {}

    template <typename Read>
    void key(const char* name, Read&& read) {
        const auto it = doc.find(name);
        if (it == doc.end()) {
            read(nullptr);
            return;
        }
        try {
            read(&*it);
        } catch (const json::exception& e) {
            if (firstError.empty()) firstError = e.what();
        }
    }

    std::string firstError;

private:
    const json& doc;
};

std::int32_t clampInt(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

float clampFloat(double v, float lo, float hi) { return static_cast<float>(std::clamp<double>(v, lo, hi)); }

fs::path settingsFile() { return appDataDir() / "settings.json"; }

}  // namespace

bool Settings::load(std::string& error) {
    const fs::path file = settingsFile();
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (!fs::status_known(st) || st.type() == fs::file_type::not_found) return true;

    std::string text;
    if (!readFile(file, text, error)) return false;

    json doc;
    try {
        doc = json::parse(text);
        if (!doc.is_object()) typeError(doc, "object");
    } catch (const json::exception& e) {
        error = std::string(kDamaged) + e.what();
        return false;
    }

    Reader r(doc);
    const auto text_ = [&](const char* name, std::string& field) {
        r.key(name, [&](const json* v) {
            if (v) field = v->get<std::string>();
        });
    };
    const auto flag = [&](const char* name, bool& field) {
        r.key(name, [&](const json* v) {
            if (!v) return;
            if (!v->is_boolean()) typeError(*v, "boolean");
            field = v->get<bool>();
        });
    };
    const auto list = [&](const char* name, std::vector<std::string>& field) {
        r.key(name, [&](const json* v) {
            if (!v) return;
            if (!v->is_array()) typeError(*v, "array");
            field = v->get<std::vector<std::string>>();
        });
    };
    const auto integer = [&](const char* name, std::int32_t& field, std::int32_t lo, std::int32_t hi) {
        r.key(name, [&](const json* v) { field = clampInt(v ? integerOf(*v) : field, lo, hi); });
    };
    const auto real = [&](const char* name, float& field, float lo, float hi) {
        r.key(name, [&](const json* v) { field = clampFloat(v ? numberOf(*v) : field, lo, hi); });
    };

    text_("language", language);
    text_("outputDevice", outputDevice);
    r.key("sampleRate", [&](const json* v) {
        const std::int64_t rate = v ? integerOf(*v) : sampleRate;
        sampleRate = (rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000)
                         ? static_cast<std::int32_t>(rate)
                         : 48000;
    });
    integer("bufferFrames", bufferFrames, 32, 4096);
    real("uiScale", uiScale, 0.75f, 2.5f);
    flag("inputEnabled", inputEnabled);
    text_("inputDevice", inputDevice);
    integer("inputMode", inputMode, 0, 2);
    flag("monitorInput", monitorInput);
    real("monitorGainDb", monitorGainDb, -60.0f, 12.0f);
    flag("metronome", metronome);
    real("metronomeGainDb", metronomeGainDb, -40.0f, 6.0f);
    integer("countInBars", countInBars, 0, 2);
    r.key("measuredLatency", [&](const json* v) {
        const std::int64_t frames = v ? integerOf(*v) : measuredLatency;
        measuredLatency = frames < 0 ? -1 : std::min<std::int64_t>(frames, 192000);
    });
    text_("measuredLatencyKey", measuredLatencyKey);
    flag("compensateLatency", compensateLatency);
    list("recentProjects", recentProjects);
    text_("lastBrowseDir", lastBrowseDir);
    list("libraryFolders", libraryFolders);
    list("vst3Folders", vst3Folders);
    text_("projectsDir", projectsDir);
    flag("firstRunDone", firstRunDone);
    flag("copyMediaIntoProject", copyMediaIntoProject);
    integer("autosaveMinutes", autosaveMinutes, 0, 120);
    flag("allowExternalAi", allowExternalAi);

    if (!r.firstError.empty()) {
        error = std::string(kDamaged) + r.firstError;
        return false;
    }
    return true;
}

bool Settings::save(std::string& error) const {
    const fs::path folder = appDataDir();
    std::error_code ec;
    fs::create_directories(folder, ec);

    json doc = json::object();
    doc["language"] = language;
    doc["outputDevice"] = outputDevice;
    doc["sampleRate"] = sampleRate;
    doc["bufferFrames"] = bufferFrames;
    doc["inputEnabled"] = inputEnabled;
    doc["inputDevice"] = inputDevice;
    doc["inputMode"] = inputMode;
    doc["monitorInput"] = monitorInput;
    doc["monitorGainDb"] = static_cast<double>(monitorGainDb);
    doc["metronome"] = metronome;
    doc["metronomeGainDb"] = static_cast<double>(metronomeGainDb);
    doc["countInBars"] = countInBars;
    doc["measuredLatency"] = measuredLatency;
    doc["measuredLatencyKey"] = measuredLatencyKey;
    doc["compensateLatency"] = compensateLatency;
    doc["uiScale"] = static_cast<double>(uiScale);
    doc["recentProjects"] = recentProjects;
    doc["lastBrowseDir"] = lastBrowseDir;
    doc["libraryFolders"] = libraryFolders;
    doc["vst3Folders"] = vst3Folders;
    doc["projectsDir"] = projectsDir;
    doc["firstRunDone"] = firstRunDone;
    doc["copyMediaIntoProject"] = copyMediaIntoProject;
    doc["autosaveMinutes"] = autosaveMinutes;
    doc["allowExternalAi"] = allowExternalAi;
    doc["telemetry"] = false;

    std::string text;
    try {
        text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        // A text that is not UTF-8 (such as a device name) cannot be written as JSON;
        // the previous file stays as it was.
        error = std::string("No se pudieron guardar las preferencias: ") + e.what();
        return false;
    }
    return writeFileAtomic(folder / "settings.json", text, error);
}

void Settings::addRecentProject(const std::string& path) {
    recentProjects.erase(std::remove(recentProjects.begin(), recentProjects.end(), path), recentProjects.end());
    recentProjects.insert(recentProjects.begin(), path);
    if (recentProjects.size() > 12) recentProjects.resize(12);
}

}  // namespace tavro
