// Requests and answers of voice conversion and stem separation: the "convert" and
// "separate" request objects, the stems a separation returns, the index file of a voice
// model, the name of a converted voice's file and the track role of a stem. Pure functions
// (findIndexFile lists a folder); any thread.
#pragma once

#include "voice/engine_paths.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tavro::voice {

// Conversion settings the Voice Lab edits and copies into each conversion job.
struct ConvertSettings {
    std::string model;           // voice model file (".tavrovoice" or ".pth"), UTF-8
    std::string index;           // its ".index" file, empty for none
    double transpose = 0.0;      // semitones, -24..24
    double indexRate = 0.75;     // 0..1
    double protect = 0.33;       // 0..0.5 (0.5 switches it off)
    double rmsMix = 0.25;        // 0 follows the input take, 1 the model's output
    int speaker = 0;             // voice number inside a multi-speaker model
    bool indexEmbedded = false;  // the model package carries its own index
};

// One separated stem.
struct StemOutput {
    std::string stem;   // key, such as "vocals"
    std::string label;  // display label ("label" of the answer, else the key)
    std::string path;   // the stem file, UTF-8
    double peak = 0.0;  // peak the worker measured, 0 when not given
};

// The "convert" request: 13 keys, values limited to their ranges.
nlohmann::json buildConvertRequest(const Paths& paths, const ConvertSettings& settings,
                                   const std::string& inputPath, const std::string& outputPath,
                                   int outputSampleRate);

// The "separate" request: 6 keys; an empty base name sends "Pista".
nlohmann::json buildSeparateRequest(const Paths& paths, const std::string& inputPath,
                                    const std::string& outDir, const std::string& baseName, bool twoStems);

// Reads the "stems" of a separation answer into `out`; true when at least one stem was
// read. An element without a string "stem" ends the reading (false). An element whose
// "path" is missing, empty, not absolute or does not resolve inside `outDir` (links
// followed) is skipped: the program only ever imports files from the folder it gave.
bool parseStemOutputs(const nlohmann::json& result, const std::filesystem::path& outDir,
                      std::vector<StemOutput>& out);

// "vocals" -> "lead_vocal", "accompaniment" -> "instrumental", "drums", "bass"; else "other".
std::string roleForStem(const std::string& stem);

// "Toma 3.wav", "Ana", 2 -> "Toma 3 - Ana (+2).wav" (transpose rounded, halves away from zero).
std::string convertedFileName(const std::string& sourceName, const std::string& voiceName, double transpose);

// The ".index" file in the model's folder that belongs to the model: the first (by name)
// whose stem holds the model's stem as a whole word (letter case ignored; the neighbours
// are ends or characters other than ASCII letters and digits), else the only one there;
// empty when none fits or the folder cannot be listed.
std::string findIndexFile(const std::string& modelPath);

}  // namespace tavro::voice
