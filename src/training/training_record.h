// The training folder and its record "entrenamiento.json": where trainings live, creating,
// loading, saving and listing them, and the small path helpers of the training subsystem.
// create, load, save and listTrainings run on the UI thread; listTrainSources and
// trainSourceFileName also on job threads (they only read the file system). Nothing here
// throws, whatever bytes a name or a record holds.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tavro {

// A training folder with its parsed record; `doc` is a JSON object once created or loaded.
struct Training {
    std::filesystem::path folder;
    nlohmann::json doc;

    // Creates a training folder under `root` (made unique) with "fuentes", "checkpoints" and
    // "export" and writes its first record. False with a Spanish `error` on failure.
    static bool create(const std::filesystem::path& root, const std::string& name, const std::string& creator,
                       const std::string& sampleRate, const nlohmann::json& consent, Training& out,
                       std::string& error);
    // Reads folder / "entrenamiento.json"; `out` is untouched on failure.
    static bool load(const std::filesystem::path& folder, Training& out, std::string& error);
    // Writes `doc` atomically; the previous record stays intact on failure.
    bool save(std::string& error) const;
};

// The record as written: one-space indent, keys in byte order, UTF-8 as it is (bytes that
// are not UTF-8 become U+FFFD), no final line break.
std::string dumpTrainingRecord(const nlohmann::json& doc);

inline constexpr const char* kTrainRecordFile = "entrenamiento.json";
// Longest stored name and longest copied-source stem, in bytes of UTF-8.
inline constexpr size_t kTrainNameBytes = 80;
inline constexpr size_t kTrainStemBytes = 60;

// base / "Entrenamientos de voz".
std::filesystem::path trainingsRoot(const std::filesystem::path& base);
// folder / "fuentes".
std::filesystem::path trainSourcesDir(const Training& training);
// folder / "checkpoints" / "pausa.flag".
std::filesystem::path trainPauseFlagPath(const Training& training);
// folder / "checkpoints" / "latest.pt".
std::filesystem::path trainCheckpointPath(const Training& training);
// latest.pt exists as a regular file; any error counts as false.
bool trainCanResume(const Training& training);
// The ".wav" files (extension compared case-blind) of the sources folder, sorted by path.
std::vector<std::filesystem::path> listTrainSources(const Training& training);
// The next copy's target: "%03zu_" + the sanitised label stem (at most 60 bytes) + ".wav",
// made unique in the sources folder.
std::filesystem::path trainSourceFileName(const Training& training, const std::string& label);
// Every loadable training under root, the last-written record first.
std::vector<Training> listTrainings(const std::filesystem::path& root);

// Merges one epoch record into doc["history"]: entries whose "epoch" is that epoch or more
// go (a missing or non-numeric "epoch" counts as 0), then the record is appended. A
// "history" that is not an array is replaced by an empty one first.
void mergeEpochRecord(nlohmann::json& doc, const nlohmann::json& epochRecord);

namespace voice {
// The training's display name: the record's "name" when it is a string, else the folder's
// last component.
std::string modelDisplayName(const Training& training);
}  // namespace voice

}  // namespace tavro
