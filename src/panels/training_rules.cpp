// The training tab's decisions without a window (see training_rules.h). Record values of an
// unexpected type read as absent; nothing here throws on a malformed record.
#include "panels/training_rules.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "foundation/json_read.h"

namespace tavro {

using nlohmann::json;

namespace {

// The member `key` of `o` when `o` is an object holding it; else null.
const json* member(const json& o, const char* key) {
    // The result points into `o`, so it is valid only while `o` lives unchanged. A key that holds
    // a JSON null still gives a pointer, which is why the callers test the type as well.
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

// Accepts integers and floating-point values; a number written as a string, such as "12", gives
// the default.
double number(const json& o, const char* key, double def) {
    const json* v = member(o, key);
    return v != nullptr && v->is_number() ? v->get<double>() : def;
}

int integer(const json& o, const char* key, int def) {
    const json* v = member(o, key);
    return v != nullptr && v->is_number() ? json_read::numberToI32(*v) : def;
}

// Only a real JSON true counts: 1 and "true" both read as false.
bool isTrue(const json& o, const char* key) {
    const json* v = member(o, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Returns only a non-empty array, so the callers may use back() without a check of their own.
const json* history(const json& record) {
    const json* h = member(record, "history");
    return h != nullptr && h->is_array() && !h->empty() ? h : nullptr;
}

// The attribute lets GCC and Clang check the arguments against the format text. The buffer holds
// 511 characters and a terminator; vsnprintf cuts anything longer, so a very long name shortens
// the line but cannot overrun it.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

}  // namespace

// Reads the epoch stored in the last entry instead of counting entries: a history with epochs 5
// and 10 gives 10. Without a history, or without a number there, the result is 0.
int epochsDone(const json& record) {
    const json* h = history(record);
    return h == nullptr ? 0 : integer(h->back(), "epoch", 0);
}

// The minimum is inclusive: 60.0 seconds pass, 59.9 do not. datasetNotes uses the same limit for
// its red note, so the two have to change together.
bool datasetReady(const json& record) {
    const json* report = member(record, "report");
    return report != nullptr && report->is_object() && number(*report, "kept_seconds", 0.0) >= 60.0 &&
           !isTrue(record, "dataset_stale");
}

// The own voice is tested first and wins when both flags are set.
std::string consentText(const json& record) {
    const json* consent = member(record, "consent");
    if (consent == nullptr) return "sin declaracion";
    if (isTrue(*consent, "own_voice")) return "voz propia";
    if (isTrue(*consent, "authorized")) return "voz autorizada";
    return "sin declaracion";
}

// Only a string is taken over; a missing rate, or one stored as a number, reads as "40k".
std::string sampleRateText(const json& record) {
    const json* rate = member(record, "sample_rate");
    return rate != nullptr && rate->is_string() ? rate->get<std::string>() : std::string("40k");
}

std::string trainingFactsLine(const json& record) { return sampleRateText(record) + "  -  " + consentText(record); }

// ImGui builds the id from the part starting at "###", so the tab keeps its identity and stays
// selected when the visible text changes.
std::string trainingTabLabel(const std::string& task) {
    return task == "train" ? "Entrenar (en curso)###entrenar" : "Entrenar###entrenar";
}

std::string trainingsComboText(bool open, const std::string& displayName) {
    return "Entrenamiento: " + (open ? displayName : std::string("Ninguno"));
}

std::string trainingsComboEntry(const std::string& displayName, const std::string& status) {
    return displayName + "  -  " + status;
}

// A negative choice means that no kind of consent has been picked yet.
bool createEnabled(int consentChoice, bool consentConfirmed, const std::string& name) {
    return consentChoice >= 0 && consentConfirmed && !name.empty();
}

namespace {

// Without an entry the row still gets the file name as its label. A duration that is missing, zero
// or negative leaves the field at its initial value.
SourceRowFacts factsFrom(const json* entry, const std::string& fileName) {
    SourceRowFacts facts;
    facts.label = fileName;
    if (entry == nullptr) return facts;
    const json* label = member(*entry, "label");
    if (label != nullptr && label->is_string()) facts.label = label->get<std::string>();
    const double seconds = number(*entry, "seconds", 0.0);
    if (seconds > 0.0) facts.seconds = seconds;
    return facts;
}

// Returns the string inside the record without copying it, so the pointer lasts only as long as
// the record does.
const std::string* entryFile(const json& entry) {
    const json* file = member(entry, "file");
    return file != nullptr && file->is_string() ? &file->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Searches the list for one file; with duplicate entries the first one wins.
SourceRowFacts sourceRowFacts(const json& record, const std::string& fileName) {
    const json* sources = member(record, "sources");
    if (sources != nullptr && sources->is_array())
        for (const json& entry : *sources) {
            const std::string* file = entryFile(entry);
            if (file != nullptr && *file == fileName) return factsFrom(&entry, fileName);
        }
    return factsFrom(nullptr, fileName);
}

// Gives the same rows as calling sourceRowFacts for every name, in the order of the names, but
// walks the sources once. For 200 files and 200 entries that avoids up to 40,000 comparisons.
std::vector<SourceRowFacts> sourceRowsFacts(const json& record, const std::vector<std::string>& fileNames) {
    // The keys are views of strings inside the record, so the map must not outlive it. emplace
    // leaves an existing key alone, which keeps the first of several entries for a file, as in
    // sourceRowFacts.
    std::unordered_map<std::string_view, const json*> first;
    const json* sources = member(record, "sources");
    if (sources != nullptr && sources->is_array())
        for (const json& entry : *sources)
            if (const std::string* file = entryFile(entry)) first.emplace(*file, &entry);
    std::vector<SourceRowFacts> rows;
    rows.reserve(fileNames.size());
    for (const std::string& name : fileNames) {
        auto it = first.find(name);
        rows.push_back(factsFrom(it == first.end() ? nullptr : it->second, name));
    }
    return rows;
}

std::string sourcesTotalLine(size_t files, const std::string& totalText) {
    return format("%zu %s, %s en total (con silencios).", files, files == 1 ? "audio" : "audios", totalText.c_str());
}

// A hit needs the same path and the same size, so a file whose size has changed counts as unknown
// until it is stored again. On a miss `seconds` is left untouched.
bool SourceDurationCache::find(const std::string& path, std::uintmax_t size, double& seconds) const {
    auto it = entries_.find(path);
    if (it == entries_.end() || it->second.size != size) return false;
    seconds = it->second.seconds;
    return true;
}

void SourceDurationCache::store(const std::string& path, std::uintmax_t size, double seconds) {
    entries_[path] = Entry{size, seconds};
}

SourceDurationCache& sourceDurationCache() {
    static SourceDurationCache cache;
    return cache;
}

// 96000 frames at 48000 give 2.0. A rate below 1 returns -1 as the mark for an unknown duration
// and avoids a division by zero.
double probedSeconds(long long frames, int sampleRate) {
    return sampleRate < 1 ? -1.0 : static_cast<double>(frames) / sampleRate;
}

std::string datasetButtonLabel(const json& record) {
    const json* report = member(record, "report");
    return report != nullptr && report->is_object() ? "Volver a preparar el dataset" : "Preparar dataset";
}

// The checks follow the order in which the user has to act, so only the first obstacle is named.
// An enabled gate has an empty reason, and finishedLine relies on that.
ButtonGate datasetGate(bool engineUsable, bool hasSources, bool taskRunning) {
    if (!engineUsable) return {false, "Instala primero el motor de voz (arriba)"};
    if (!hasSources) return {false, "Anade audio primero"};
    if (taskRunning) return {false, "Espera a que termine la tarea en curso"};
    return {true, ""};
}

// The dataset is judged before the running task, so a stale or short one is named even while a
// task runs. The two last answers tell a report that does not qualify from one that does not exist
// yet.
ButtonGate trainStartGate(bool engineUsable, const json& record, bool taskRunning) {
    if (!engineUsable) return {false, "Instala primero el motor de voz"};
    if (datasetReady(record)) {
        if (taskRunning) return {false, "Espera a que termine la tarea en curso"};
        return {true, ""};
    }
    const json* report = member(record, "report");
    if (report != nullptr && report->is_object()) return {false, "El dataset no es valido o esta desactualizado"};
    return {false, "Prepara primero el dataset"};
}

std::string datasetSummaryLine(const json& report) {
    return format("Voz util: %s de %s  -  %d trozos (%d para entrenar, %d para validar)",
                  formatTrainDuration(number(report, "kept_seconds", 0.0)).c_str(),
                  formatTrainDuration(number(report, "input_seconds", 0.0)).c_str(), integer(report, "pieces", 0),
                  integer(report, "train_pieces", 0), integer(report, "val_pieces", 0));
}

std::vector<TrainNote> datasetNotes(const json& record) {
    std::vector<TrainNote> notes;
    const json* report = member(record, "report");
    if (report == nullptr || !report->is_object()) return notes;
    const double clipped = number(*report, "clipped_pieces", 0.0);
    if (clipped > 0.0)
        notes.push_back({kTrainAmber, format("%d", integer(*report, "clipped_pieces", 0)) +
                                          " trozos descartados por saturacion (" +
                                          formatTrainDuration(number(*report, "clipped_seconds", 0.0)) + ")."});
    if (number(*report, "silent_files", 0.0) > 0.0)
        notes.push_back(
            {kTrainAmber, format("%d", integer(*report, "silent_files", 0)) + " audios sin voz (solo silencio)."});
    const json* unreadable = member(*report, "unreadable");
    if (unreadable != nullptr && unreadable->is_array() && !unreadable->empty())
        notes.push_back({kTrainAmber, format("%zu", unreadable->size()) + " audios no se pudieron leer."});
    const double kept = number(*report, "kept_seconds", 0.0);
    // 45 seconds give the red note, 300 the amber one and 600 or more neither. A report without
    // the figure counts as 0 and so gets the red one.
    if (kept < 60.0)
        notes.push_back({kTrainRed, "Muy poca voz para entrenar (minimo 1 minuto). Anade mas audio."});
    else if (kept < 600.0)
        notes.push_back(
            {kTrainAmber, "Menos de 10 minutos: el modelo puede sonar inestable. Se recomiendan 10 a 30 minutos."});
    if (isTrue(record, "dataset_stale"))
        notes.push_back({kTrainAmber, "Has cambiado el audio: vuelve a preparar el dataset."});
    return notes;
}

// With 100 epochs done and 100 asked there is nothing left to do, so the number has to be raised
// first.
bool resumeEnabled(const ButtonGate& start, int done, int asked) { return start.enabled && done < asked; }

// Rounds up, since a last incomplete batch is a step too: 103 pieces in batches of 8 make 12 full
// ones and a rest of 7, so 13. Using quotient and remainder avoids the overflow that adding batch
// - 1 first could cause. A batch size below 1 counts as 1, which keeps the division valid.
int stepsPerEpoch(int trainPieces, int batchSize) {
    const int batch = std::max(1, batchSize);
    const int pieces = std::max(0, trainPieces);
    return pieces / batch + (pieces % batch != 0 ? 1 : 0);
}

std::string stepsPerEpochLine(const json& record, int batchSize) {
    const json* report = member(record, "report");
    if (report == nullptr || !report->is_object()) return {};
    return format("%d pasos por epoca. La primera vez se descargan los modelos preentrenados (unos 215 MB).",
                  stepsPerEpoch(integer(*report, "train_pieces", 0), batchSize));
}

// The slider cannot go below the epochs already trained, nor below 1.
int epochsSliderMin(int done) { return std::max(1, done); }

std::string saveEveryText(int saveEvery) {
    return saveEvery == 1 ? std::string("cada epoca") : format("cada %d epocas", saveEvery);
}

// The status has to be "paused" as well, so a last_step still held by the record is not shown
// under any other status.
std::string pausedLine(const json& record) {
    const json* last = member(record, "last_step");
    const json* status = member(record, "status");
    if (last == nullptr || !last->is_object() || status == nullptr || !status->is_string() ||
        status->get<std::string>() != "paused")
        return {};
    return format("En pausa en la epoca %d (paso %d de %d).", integer(*last, "epoch", 0), integer(*last, "step", 0),
                  integer(*last, "steps", 0));
}

// An empty reason means that the gate is open and only the number of epochs holds training back;
// otherwise the gate's own reason is shown.
std::string finishedLine(const ButtonGate& start) {
    return start.reason.empty() ? std::string("Terminado. Para seguir entrenando, sube el numero de epocas.")
                                : start.reason;
}

std::string trainDeviceText(const std::string& device) {
    if (device == "cuda") return "GPU";
    if (device.empty()) return "-";
    return device;
}

// Epochs count from 1, so the current one contributes only its steps. Epoch 3 of 10 at step 25 of
// 50 gives (2 x 50 + 25) / 500 = 0.25. The products are computed as doubles, so large counts do
// not overflow an int, and a zero total returns 0 instead of dividing.
float trainStepFraction(const TrainStep& step) {
    const double whole = static_cast<double>(step.epochs) * step.steps;
    if (whole <= 0.0) return 0.0f;
    const double done = static_cast<double>(step.epoch - 1) * step.steps + step.step;
    return static_cast<float>(std::clamp(done / whole, 0.0, 1.0));
}

std::string trainEpochTitle(const TrainStep& step) {
    return format("Epoca %d de %d", step.epoch, step.epochs).substr(0, 63);
}

std::string trainStepLine(const TrainStep& step) {
    return format("Paso %d de %d  -  %.2f s por paso  -  quedan unos %s", step.step, step.steps, step.secPerStep,
                  formatTrainDuration(trainRemainingSeconds(step)).c_str());
}

std::string trainLossesLine(const TrainStep& step, const std::string& device) {
    return format("Perdidas: mel %.2f  KL %.2f  rasgos %.2f  gen %.2f  disc %.2f  (%s)", step.lossMel, step.lossKl,
                  step.lossFm, step.lossGen, step.lossDisc, trainDeviceText(device).c_str());
}

std::string historyLine(const json& record) {
    const json* h = history(record);
    if (h == nullptr) return {};
    const json& last = h->back();
    std::string suffix;
    const json* val = member(last, "val_mel");
    // "%f" writes six decimals and the first six characters are kept, so the value is cut and not
    // rounded: 0.482963 shows as 0.4829 and 12.345678 as 12.345.
    if (val != nullptr && val->is_number()) suffix = "  -  validacion " + format("%f", val->get<double>()).substr(0, 6);
    return format("Epocas hechas: %d  -  ultima: mel %.2f%s", epochsDone(record), number(last, "loss_mel", 0.0),
                  suffix.c_str());
}

// An entry without the loss becomes 0, so there is one value per history entry and the positions
// match.
std::vector<float> historyMelValues(const json& record) {
    std::vector<float> values;
    const json* h = history(record);
    if (h == nullptr) return values;
    for (const json& entry : *h) values.push_back(static_cast<float>(number(entry, "loss_mel", 0.0)));
    return values;
}

// Entries without a validation value are skipped, so the list can be shorter than that of
// historyMelValues and its positions need not match: 10 entries with 2 validations give 2 values.
std::vector<float> historyValValues(const json& record) {
    std::vector<float> values;
    const json* h = history(record);
    if (h == nullptr) return values;
    for (const json& entry : *h) {
        const json* val = member(entry, "val_mel");
        if (val != nullptr && val->is_number()) values.push_back(static_cast<float>(val->get<double>()));
    }
    return values;
}

// An empty result means that nothing stands in the way of an export.
std::string exportHint(bool checkpoint, const std::string& task) {
    if (checkpoint && task == "train") return "Pausa el entrenamiento para exportar.";
    if (!checkpoint) return "Entrena al menos una epoca (o pausa) para tener algo que exportar.";
    return {};
}

std::vector<std::string> exportLines(const json& record) {
    std::vector<std::string> lines;
    const json* exports = member(record, "exports");
    if (exports == nullptr || !exports->is_array()) return lines;
    for (const json& entry : *exports) {
        if (!entry.is_object()) continue;
        const json* file = member(entry, "file");
        std::string name;
        if (file != nullptr && file->is_string()) {
            const std::string& full = file->get_ref<const std::string&>();
            // Both kinds of slash end a folder, so a path written on either platform is reduced to
            // its file name: "out/voz.pth" becomes "voz.pth". An entry without a file keeps its
            // line, with an empty name.
            const size_t slash = full.find_last_of("/\\");
            name = slash == std::string::npos ? full : full.substr(slash + 1);
        }
        lines.push_back(format("%s  (%d epocas)", name.c_str(), integer(entry, "epochs", 0)));
    }
    return lines;
}

}  // namespace tavro
