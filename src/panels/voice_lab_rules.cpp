// The Voice Lab and stems windows' pure decisions. Any thread.
#include "panels/voice_lab_rules.h"

#include "foundation/paths.h"
#include "voice/voice_requests.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace tavro {

// Turns engine state, inspect results and file names into the Spanish lines and yes/no answers
// that the windows show. Each function works from its arguments and keeps nothing between calls;
// only the two that deal with model files, listVoiceModels and indexForModel, go beyond plain
// values. The functions that give a reason test their conditions in order and return at the first
// match, so moving a test changes which message the user sees. The JSON readers check a key's
// presence and type before reading it, so a malformed result gives a fallback instead of an
// exception.
std::string convertBlockReason(const ConvertGate& g) {
    if (!g.engineInstalled || g.engineOutdated) return "Instala primero el motor de conversion";
    if (g.installing) return "Esperando a la instalacion";
    if (!g.modelChosen) return "Elige un modelo de voz";
    if (g.modelError) return "El modelo elegido no se puede usar";
    if (!g.consented) return "Confirma que tienes permiso para usar esa voz";
    if (!g.clipActive) return "Selecciona un clip en la Playlist";
    return {};
}

std::string lowerExtension(const std::string& path) {
    // Going through a path object makes only the last dot of the file name count:
    // "C:/v1.2/Voz.PTH" gives ".pth", and a file called just ".pth" has no extension at all.
    std::string ext = pathToUtf8(utf8ToPath(path).extension());
    // Only the bytes A to Z change, so multi-byte UTF-8 characters stay intact and the locale
    // plays no part.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string modelInfoLine(const nlohmann::json& info) {
    std::string version = "?";
    long long khz = 0;
    bool f0 = false;
    if (info.is_object()) {
        if (info.contains("version") && info["version"].is_string()) version = info["version"].get<std::string>();
        // Reading as double accepts both 40000 and 40000.0. The integer division then drops the
        // remainder, so 44100 shows as 44 kHz; a missing rate shows as 0.
        if (info.contains("sample_rate") && info["sample_rate"].is_number())
            khz = static_cast<long long>(info["sample_rate"].get<double>()) / 1000;
        f0 = info.contains("f0") && info["f0"].is_boolean() && info["f0"].get<bool>();
    }
    return "RVC " + version + " - " + std::to_string(khz) + " kHz - " + (f0 ? "con entonacion" : "sin entonacion");
}

std::string modelCreatorLine(const nlohmann::json& info) {
    if (!info.is_object() || !info.contains("tavrovoice") || !info["tavrovoice"].is_object()) return {};
    const nlohmann::json& tv = info["tavrovoice"];
    std::string creator;
    if (tv.contains("creator") && tv["creator"].is_string()) creator = tv["creator"].get<std::string>();
    // A missing creator, one that is not a string and an empty one all end here.
    if (creator.empty()) creator = "(sin nombre)";
    long long epochs = 0;
    if (tv.contains("training") && tv["training"].is_object() && tv["training"].contains("epochs") &&
        tv["training"]["epochs"].is_number())
        epochs = static_cast<long long>(tv["training"]["epochs"].get<double>());
    // Only a literal true counts as a declaration; a missing key, a string or a number reads as
    // not declared.
    auto flag = [&](const char* key) {
        return tv.contains("consent") && tv["consent"].is_object() && tv["consent"].contains(key) &&
               tv["consent"][key].is_boolean() && tv["consent"][key].get<bool>();
    };
    // "own_voice" is tested first, so it wins when both flags are true.
    const char* consent = flag("own_voice")    ? "declarada como voz propia"
                          : flag("authorized") ? "declarada con autorizacion de su dueno"
                                               : "sin declaracion de permiso";
    return "Creado por " + creator + "  -  " + std::to_string(epochs) + " epocas  -  " + consent;
}

bool indexIncompatible(const nlohmann::json& info) {
    // Needs an explicit false: a result that says nothing about compatibility is not reported as
    // incompatible.
    return info.is_object() && info.contains("index") && info["index"].is_object() &&
           info["index"].contains("compatible") && info["index"]["compatible"].is_boolean() &&
           !info["index"]["compatible"].get<bool>();
}

bool indexEmbedded(const nlohmann::json& info) {
    return info.is_object() && info.contains("index") && info["index"].is_object() &&
           info["index"].contains("embedded") && info["index"]["embedded"].is_boolean() &&
           info["index"]["embedded"].get<bool>();
}

int speakerCount(const nlohmann::json& info) {
    if (!info.is_object() || info.contains("error") || !info.contains("speakers") || !info["speakers"].is_number())
        return 0;
    const double n = info["speakers"].get<double>();
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. NaN fails the comparison and gives 0, 0.5 gives 0 and 2.7 gives 2.
    return n >= 1.0 && n < 1e6 ? static_cast<int>(n) : 0;
}

std::string transposeText(int semitones) {
    // Zero has its own text because "%+d" would print it as "+0".
    if (semitones == 0) return "0 semitonos";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+d semitonos", semitones);
    return buf;
}

std::string protectText(double value) {
    if (value >= 0.5) return "Apagado";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

std::string progressLine(const std::string& title, const std::string& defaultTitle, int step, bool installing) {
    const std::string text = title.empty() ? defaultTitle : title;
    // Step 2 while installing gives "Paso 2 de 4: " before the text; step 0, or any step outside
    // an installation, leaves the text bare.
    if (step > 0 && installing) return "Paso " + std::to_string(step) + " de 4: " + text;
    return text;
}

std::string deviceName(const std::string& device) {
    if (device == "cuda") return "GPU NVIDIA (CUDA)";
    if (device == "mps") return "GPU Apple";
    return "CPU";
}

std::string indexForModel(const std::string& modelPath) {
    if (lowerExtension(modelPath) == ".tavrovoice") return {};
    return voice::findIndexFile(modelPath);
}

bool listVoiceModels(const std::filesystem::path& folder, std::vector<std::filesystem::path>& models,
                     std::vector<std::filesystem::path>& indexes) {
    // Cleared before the folder is opened, so a false return leaves both lists empty rather than
    // holding an earlier folder's files.
    models.clear();
    indexes.clear();
    std::error_code ec;
    // The error_code overloads report a missing or unreadable folder through ec instead of
    // throwing.
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        // A failure partway ends the listing but keeps what was found, and the function still
        // returns true.
        if (ec) break;
        const std::filesystem::path& p = it->path();
        const std::string ext = lowerExtension(pathToUtf8(p));
        if (ext == ".pth" || ext == ".tavrovoice")
            models.push_back(p);
        else if (ext == ".index")
            indexes.push_back(p);
    }
    // Directory iteration has no defined order, so sorting keeps the rows steady from one listing
    // to the next.
    std::sort(models.begin(), models.end());
    std::sort(indexes.begin(), indexes.end());
    return true;
}

std::string missingBaseLine(const std::vector<std::string>& missing) {
    std::string line = "Faltan los modelos base: ";
    // The separator goes before every name but the first: "a" and "b" give "a, b".
    for (std::size_t i = 0; i < missing.size(); ++i) line += (i ? ", " : "") + missing[i];
    return line;
}

std::string stemsEngineLine(bool installed, bool outdated, bool installing) {
    // Tested first so that a running installation hides the missing and outdated messages it is
    // meant to resolve.
    if (installing) return "El motor de IA se esta instalando (Voice Lab).";
    if (installed && outdated) return "El motor de IA instalado es de otra version: actualizalo en Voice Lab (Reparar).";
    if (!installed) return "Hace falta el motor de IA local de Voice Lab (se instala una vez).";
    return {};
}

}  // namespace tavro
