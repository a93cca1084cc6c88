// The Voice Lab and stems windows' decisions without a window: why "Convertir clip" is
// disabled, the model's information lines, the slider texts, the progress line, the device
// name, the index a chosen model brings and the models folder's listing. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tavro {

// What decides whether a conversion may start from the window.
struct ConvertGate {
    bool engineInstalled = false;
    bool engineOutdated = false;
    bool installing = false;
    bool modelChosen = false;
    bool modelError = false;  // the model's information holds "error"
    bool consented = false;
    bool clipActive = false;
};

// The first reason that disables "Convertir clip", or empty when it is enabled.
std::string convertBlockReason(const ConvertGate& gate);

// The extension of a path with its dot, ASCII letters lower-cased; empty when none.
std::string lowerExtension(const std::string& path);

// "RVC v2 - 48 kHz - con entonacion" from an inspect result.
std::string modelInfoLine(const nlohmann::json& info);
// "Creado por X  -  N epocas  -  <permiso>" when the result holds a "tavrovoice" object,
// else empty.
std::string modelCreatorLine(const nlohmann::json& info);
// True when "index" is an object whose "compatible" is false.
bool indexIncompatible(const nlohmann::json& info);
// True when "index" is an object whose "embedded" is true.
bool indexEmbedded(const nlohmann::json& info);
// The number of voices the model offers ("speakers"), 0 when absent or the entry is an error.
int speakerCount(const nlohmann::json& info);

// Slider texts.
std::string transposeText(int semitones);  // "+2 semitonos", "0 semitonos"
std::string protectText(double value);     // "0.33", "Apagado" at 0.5

// The progress line: the title (or the default) with "Paso N de 4: " while installing.
std::string progressLine(const std::string& title, const std::string& defaultTitle, int step, bool installing);

// "GPU NVIDIA (CUDA)", "GPU Apple" or "CPU".
std::string deviceName(const std::string& device);

// The index chosen with a model row: none for ".tavrovoice", findIndexFile otherwise.
std::string indexForModel(const std::string& modelPath);

// The models (".pth", ".tavrovoice") and index files (".index") of one folder, sorted by
// path; false when the folder cannot be listed.
bool listVoiceModels(const std::filesystem::path& folder, std::vector<std::filesystem::path>& models,
                     std::vector<std::filesystem::path>& indexes);

// The engine line of an installed engine whose base models are not all there:
// "Faltan los modelos base: " and their file names, comma-separated.
std::string missingBaseLine(const std::vector<std::string>& missing);

// Stems window: the amber engine line, empty when the engine is ready.
std::string stemsEngineLine(bool installed, bool outdated, bool installing);

}  // namespace tavro
