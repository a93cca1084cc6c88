// The user's preferences and the settings file "settings.json" in appDataDir().
// UI thread only: the application object holds the one instance; the record has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

struct Settings {
    std::string language = "es";
    std::string outputDevice;  // empty: the system's default device
    std::int32_t sampleRate = 48000;
    std::int32_t bufferFrames = 256;
    bool inputEnabled = false;
    std::string inputDevice;     // empty: the system's default
    std::int32_t inputMode = 1;  // 0 stereo, 1 mono input 1, 2 mono input 2
    bool monitorInput = false;
    float monitorGainDb = 0.0f;
    bool metronome = false;
    float metronomeGainDb = -6.0f;
    std::int32_t countInBars = 1;       // 0, 1 or 2
    std::int64_t measuredLatency = -1;  // round-trip frames; -1: not measured
    std::string measuredLatencyKey;     // device configuration of that measurement
    bool compensateLatency = true;
    float uiScale = 1.0f;
    std::vector<std::string> recentProjects;  // UTF-8 paths, most recent first
    std::string lastBrowseDir;
    std::vector<std::string> libraryFolders;
    std::vector<std::string> vst3Folders;
    std::string projectsDir;  // start-up fills an empty value
    bool firstRunDone = false;
    bool copyMediaIntoProject = true;
    std::int32_t autosaveMinutes = 1;  // 0: autosave off
    bool allowExternalAi = false;

    // Reads "settings.json". True when the file does not exist or was read whole. A damaged
    // file gives false and "Preferencias danadas, se usan valores por defecto: <reason>";
    // a key of the wrong type keeps its current value while the other keys are still read.
    bool load(std::string& error);

    // Writes the whole record atomically (26 keys in byte order, "telemetry" false).
    // On failure the previous file stays intact.
    bool save(std::string& error) const;

    // Puts the path at the front of recentProjects (exact-byte duplicates removed, at most 12).
    void addRecentProject(const std::string& path);

    bool operator==(const Settings&) const = default;
};

}  // namespace tavro
