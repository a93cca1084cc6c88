// Loading and saving the settings file. Runs on the UI thread.
#include "foundation/settings.h"

#include "foundation/files.h"
#include "foundation/json_read.h"
#include "foundation/user_folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace tavro {

using namespace json_read;

namespace {

constexpr const char* kDamaged = "Preferencias danadas, se usan valores por defecto: ";

// Reads one key at a time. A value of the wrong type keeps the field's value, and its
// message (the first one) is kept for the caller, so one bad key never costs the keys
// after it. A missing key leaves the field as it is (the reads give the field back).
class Reader {
public:
    // Only JSON exceptions are absorbed; any other exception leaves load. The read assigns its
    // field last, so a throw leaves the old value in place.
    template <typename Read>
    void key(Read&& read) {
        try {
            read();
        } catch (const json::exception& e) {
            std::fprintf(stderr, "[preferencias] %s\n", e.what());
            if (firstError.empty()) firstError = jsonErrorText(e);
        }
    }

    std::string firstError;
};

// Clamping happens in 64 bits before narrowing, so 5000000000 with an upper limit of 4096 becomes
// 4096 instead of a wrapped number.
std::int32_t clampInt(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

float clampFloat(double v, float lo, float hi) { return static_cast<float>(std::clamp<double>(v, lo, hi)); }

fs::path settingsFile() { return appDataDir() / "settings.json"; }

}  // namespace

// Fields already in the record serve as the fallback for what the file lacks, so loading into a
// fresh object yields the defaults, while loading into a used one keeps its values.
bool Settings::load(std::string& error) {
    const fs::path file = settingsFile();
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    // A first start has no settings file; that counts as success and leaves the record untouched.
    if (!fs::status_known(st) || st.type() == fs::file_type::not_found) return true;

    std::string text;
    if (!readFile(file, text, error)) return false;

    json doc;
    try {
        doc = json::parse(text);
        // The shape check shares the try with the parse, so a JSON exception from either gives the
        // same message and returns before a field has changed.
        requireObject(doc);
    } catch (const json::exception& e) {
        std::fprintf(stderr, "[preferencias] %s\n", e.what());
        error = std::string(kDamaged) + jsonErrorText(e);
        return false;
    }

    Reader r;
    // These helpers pass the field as its own fallback and run each read through r.key, which
    // confines a bad value to its key. A new setting needs one line here and a matching one in
    // save.
    const auto text_ = [&](const char* name, std::string& field) {
        r.key([&] { field = readText(doc, name, field); });
    };
    const auto flag = [&](const char* name, bool& field) {
        r.key([&] { field = readFlag(doc, name, field); });
    };
    const auto list = [&](const char* name, std::vector<std::string>& field) {
        r.key([&] { field = readTextList(doc, name, field); });
    };
    const auto integer = [&](const char* name, std::int32_t& field, std::int32_t lo, std::int32_t hi) {
        r.key([&] { field = clampInt(readI64(doc, name, field), lo, hi); });
    };
    const auto real = [&](const char* name, float& field, float lo, float hi) {
        r.key([&] { field = clampFloat(readF64(doc, name, field), lo, hi); });
    };

    text_("language", language);
    text_("outputDevice", outputDevice);
    r.key([&] {
        const std::int64_t rate = readI64(doc, "sampleRate", sampleRate);
        // Rates are matched, not clamped: 50000 gives 48000, and so does 192000. The comparison is
        // done on the 64-bit value, before the cast.
        sampleRate = (rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000)
                         ? static_cast<std::int32_t>(rate)
                         : 48000;
    });
    // A number out of range is pulled to the nearest limit without an error: 16 becomes 32 and
    // 9000 becomes 4096.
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
    r.key([&] {
        const std::int64_t frames = readI64(doc, "measuredLatency", measuredLatency);
        // Any negative value folds into -1, the mark for no measurement, so -7 gives -1. Large
        // values stop at 192000 frames.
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

    // This comes after the last key, so a false return here still leaves the readable values
    // applied, unlike the earlier returns, which change nothing.
    if (!r.firstError.empty()) {
        error = std::string(kDamaged) + r.firstError;
        return false;
    }
    return true;
}

bool Settings::save(std::string& error) const {
    const fs::path folder = appDataDir();
    std::error_code ec;
    // The outcome in ec is not examined; the return value of save comes from writeFileAtomic
    // below.
    fs::create_directories(folder, ec);

    // json::object keeps its keys sorted, so the order of the assignments below does not affect
    // the file. A name here must match the one load reads, or the value is lost at the next start.
    json doc = json::object();
    doc["language"] = language;
    doc["outputDevice"] = outputDevice;
    doc["sampleRate"] = sampleRate;
    doc["bufferFrames"] = bufferFrames;
    doc["inputEnabled"] = inputEnabled;
    doc["inputDevice"] = inputDevice;
    doc["inputMode"] = inputMode;
    doc["monitorInput"] = monitorInput;
    // Widening a float to double is exact, so the value written narrows back to the same float
    // when loaded.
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
    // A constant with no field behind it; load does not read this key, so editing it in the file
    // has no effect and the next save writes false again.
    doc["telemetry"] = false;

    std::string text;
    try {
        // Indents by two spaces and writes non-ASCII text as plain UTF-8 rather than escapes. The
        // strict handler throws on invalid bytes instead of replacing them. The whole text is
        // built before the disk is touched.
        text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        // A text that is not UTF-8 (such as a device name) cannot be written as JSON;
        // the previous file stays as it was.
        error = std::string("No se pudieron guardar las preferencias: ") + e.what();
        return false;
    }
    // Cleaning up before the write means it cannot meet the temporary file of this save.
    removeStaleTemporaries(folder, temporariesOf({"settings.json"}));
    return writeFileAtomic(folder / "settings.json", text, error);
}

void Settings::addRecentProject(const std::string& path) {
    // Removing the path before inserting it moves a known project to the front instead of listing
    // it twice. The match is on exact text, so two spellings of one folder stay separate entries.
    recentProjects.erase(std::remove(recentProjects.begin(), recentProjects.end(), path),
                         recentProjects.end());
    recentProjects.insert(recentProjects.begin(), path);
    // A new path on a full list makes 13 entries, and the resize drops the last, the least
    // recently used. Re-adding a listed path leaves the count unchanged.
    if (recentProjects.size() > 12) recentProjects.resize(12);
}

}  // namespace tavro
