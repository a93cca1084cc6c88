// The worker requests of dataset, training and export, the step and epoch readers, the
// remaining time, the duration text and the status line. Pure; see training_requests.h.
#include "training/training_requests.h"

#include "training/training_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavro {

namespace {

// The text comes back as stored, without UTF-8 repair; buildExportRequest repairs the creator
// itself.
std::string textMember(const nlohmann::json& doc, const char* key, const std::string& fallback) {
    if (!doc.is_object()) return fallback;
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Tests the stored type, not the value: 12 passes, 12.0 is a float and fails.
bool isInteger(const nlohmann::json& raw, const char* key) {
    if (!raw.is_object()) return false;
    auto it = raw.find(key);
    return it != raw.end() && (it->is_number_integer() || it->is_number_unsigned());
}

// Call only after isInteger has accepted the key, since `at` throws on a missing one. Unsigned
// values are handled first because those beyond the int64_t range can't be read as signed. Results
// saturate: 5000000000 becomes 2147483647.
int intMember(const nlohmann::json& raw, const char* key) {
    const auto& v = raw.at(key);
    if (v.is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), INT32_MAX));
    const int64_t x = v.get<int64_t>();
    return static_cast<int>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

}  // namespace

nlohmann::json buildDatasetRequest(const voice::Paths& paths, const Training& training) {
    // An explicit array, so a training without sources sends [] and not null.
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& p : listTrainSources(training)) inputs.push_back(pathText(p));
    return {{"run_dir", pathText(training.folder)},
            {"inputs", inputs},
            {"sample_rate", textMember(training.doc, "sample_rate", "40k")},
            {"base_dir", pathText(paths.base)},
            {"device", "auto"}};
}

nlohmann::json buildTrainRequest(const voice::Paths& paths, const Training& training, const TrainParams& params) {
    // Out-of-range parameters are pulled to the nearest limit, not refused: 0 epochs become 1 and
    // 5000 become 2000.
    return {{"run_dir", pathText(training.folder)},
            {"base_dir", pathText(paths.base)},
            {"epochs", std::clamp(params.epochs, 1, 2000)},
            {"batch_size", std::clamp(params.batchSize, 1, 32)},
            {"save_every", std::clamp(params.saveEvery, 1, 100)},
            {"resume", params.resume},
            {"pause_file", pathText(trainPauseFlagPath(training))},
            {"seed", 1234},
            {"device", "auto"}};
}

nlohmann::json buildExportRequest(const Training& training, const std::filesystem::path& output,
                                  const std::string& appVersion) {
    nlohmann::json consent = nlohmann::json::object();
    // doc is const here, and operator[] on a const object requires the key to exist, hence the
    // contains test. Otherwise an empty object is sent.
    if (training.doc.is_object() && training.doc.contains("consent")) consent = training.doc["consent"];
    return {{"run_dir", pathText(training.folder)},
            {"name", voice::modelDisplayName(training)},
            {"creator", validUtf8(textMember(training.doc, "creator", ""))},
            {"consent", consent},
            {"app_version", appVersion},
            {"output", pathText(output)},
            {"export_dir", pathText(training.folder / "export")}};
}

// The type check matters to mergeEpochRecord, where a record without a numeric "epoch" counts as 0
// and displaces every entry from 0 up.
bool isEpochEvent(const voice::WorkerEvent& event) {
    return event.event == "epoch" && isInteger(event.raw, "epoch");
}

bool readTrainStep(const voice::WorkerEvent& event, TrainStep& step) {
    if (event.event != "step") return false;
    // All five keys are checked before `step` is written, so a refused event keeps the previous
    // report and intMember cannot meet a missing key.
    for (const char* key : {"epoch", "epochs", "step", "steps", "global_step"})
        if (!isInteger(event.raw, key)) return false;
    // Clears the previous report before the new one is read.
    step = TrainStep{};
    step.epoch = intMember(event.raw, "epoch");
    step.epochs = intMember(event.raw, "epochs");
    step.step = intMember(event.raw, "step");
    step.steps = intMember(event.raw, "steps");
    step.globalStep = intMember(event.raw, "global_step");
    // The time and the losses are optional and read as 0 when absent. A zero time makes
    // trainRemainingSeconds answer -1.
    step.secPerStep = jsonNumber(event.raw, "sec_per_step");
    step.lossMel = jsonNumber(event.raw, "loss_mel");
    step.lossKl = jsonNumber(event.raw, "loss_kl");
    step.lossFm = jsonNumber(event.raw, "loss_fm");
    step.lossGen = jsonNumber(event.raw, "loss_gen");
    step.lossDisc = jsonNumber(event.raw, "loss_disc");
    // With a total of zero or less the result is false although `step` has already been filled.
    return step.epochs > 0 && step.steps > 0;
}

double jsonNumber(const nlohmann::json& object, const std::string& key) {
    return jsonNumberOf(object, key.c_str());
}

double trainRemainingSeconds(const TrainStep& step) {
    if (step.secPerStep <= 0 || step.steps <= 0 || step.epochs <= 0) return -1.0;
    // Whole epochs after this one plus the rest of this one. At epoch 3 of 10, step 20 of 50 and
    // 0.5 s per step: 7 * 50 + 30 = 380 steps, 190 s. Working in double avoids int overflow with
    // extreme counts.
    double left = (static_cast<double>(step.epochs) - step.epoch) * step.steps +
                  (static_cast<double>(step.steps) - step.step);
    // A step or epoch past its total would make the rest negative; it counts as finished.
    if (left < 0) left = 0;
    return step.secPerStep * left;
}

std::string formatTrainDuration(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, also gives "-".
    if (!(seconds >= 0)) return "-";
    // Rounding comes before the unit is chosen, so 59.6 gives "1 min 00 s" and not "60 s".
    const double r = std::round(seconds);
    const long n = r < 9.0e15 ? static_cast<long>(r) : static_cast<long>(9.0e15);
    char buf[64];
    // 125 gives "2 min 05 s". From one hour on, leftover seconds are cut: 7199 gives "1 h 59 min".
    if (n < 60)
        std::snprintf(buf, sizeof buf, "%ld s", n);
    else if (n < 600)
        std::snprintf(buf, sizeof buf, "%ld min %02ld s", n / 60, n % 60);
    else if (n < 3600)
        std::snprintf(buf, sizeof buf, "%ld min", (n + 30) / 60);
    else
        std::snprintf(buf, sizeof buf, "%ld h %02ld min", n / 3600, (n % 3600) / 60);
    return buf;
}

std::string trainStatusText(const Training& training) {
    const nlohmann::json& doc = training.doc;
    const std::string status = textMember(doc, "status", "new");
    // The number of history entries stands for the epoch reached: 12 entries with a target of 100
    // read "En pausa en la epoca 12 de 100".
    int history = 0;
    if (doc.is_object() && doc.contains("history") && doc["history"].is_array())
        history = static_cast<int>(doc["history"].size());
    int target = 0;
    // The clamp comes before the cast because converting a double outside the int range is
    // undefined.
    if (doc.is_object() && doc.contains("params"))
        target = static_cast<int>(std::clamp(jsonNumberOf(doc["params"], "epochs"), -2.0e9, 2.0e9));
    char buf[128];
    if (status == "trained") {
        std::snprintf(buf, sizeof buf, "Entrenado: %d epocas", history);
        return buf;
    }
    if (status == "stopped" || status == "paused") {
        std::snprintf(buf, sizeof buf, "%s en la epoca %d de %d", status == "stopped" ? "Detenido" : "En pausa",
                      history, target);
        return buf;
    }
    if (status == "dataset") return "Dataset listo";
    // "new" and any unknown status end here, where the sources folder is read from disk on each
    // call.
    return listTrainSources(training).empty() ? "Sin audio todavia" : "Audio anadido; falta preparar el dataset";
}

}  // namespace tavro
