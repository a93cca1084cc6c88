// The training tab's decisions without a window: what its record values read as (a value of
// another JSON type than expected counts as absent), which buttons are enabled and why, the
// texts of the form, sources, dataset report, training progress, history and exports, the
// plots' values, and the cache of source durations. Pure functions; the duration cache is
// the only state and is used on the UI thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "training/training_requests.h"

namespace tavro {

// ---- reading the record ----

// The "epoch" of the last "history" entry; 0 when the history is missing or empty or the
// entry has no number "epoch".
int epochsDone(const nlohmann::json& record);
// "report" is an object, its "kept_seconds" is at least 60 and "dataset_stale" is not true.
bool datasetReady(const nlohmann::json& record);
// "voz propia", "voz autorizada" or "sin declaracion" from the record's "consent".
std::string consentText(const nlohmann::json& record);
// The record's "sample_rate" text, "40k" when absent.
std::string sampleRateText(const nlohmann::json& record);
// "<rate>  -  <consent>", the line beside "Abrir carpeta del entrenamiento".
std::string trainingFactsLine(const nlohmann::json& record);

// ---- top of the tab ----

// The Voice Lab tab's label: "Entrenar (en curso)###entrenar" while `task` is "train".
std::string trainingTabLabel(const std::string& task);
// The trainings combo's closed text: "Entrenamiento: " and the open training's name, or
// "Ninguno".
std::string trainingsComboText(bool open, const std::string& displayName);
// One entry of the combo's list: "<name>  -  <status>".
std::string trainingsComboEntry(const std::string& displayName, const std::string& status);
// "Crear" is enabled with a consent choice (0 or 1), its confirmation and a name.
bool createEnabled(int consentChoice, bool consentConfirmed, const std::string& name);

// ---- section 1: sources ----

// Label and duration of a source row from the first "sources" entry whose "file" is
// `fileName`: its "label" (else the file name) and its "seconds" when above 0 (else -1).
struct SourceRowFacts {
    std::string label;
    double seconds = -1.0;
};
SourceRowFacts sourceRowFacts(const nlohmann::json& record, const std::string& fileName);
// The same for every file name at once, the record's entries indexed once (the table can hold
// hundreds of rows and is drawn every frame).
std::vector<SourceRowFacts> sourceRowsFacts(const nlohmann::json& record, const std::vector<std::string>& fileNames);

// "N audio(s), <total> en total (con silencios)." with the total already formatted.
std::string sourcesTotalLine(size_t files, const std::string& totalText);

// Durations of source files by UTF-8 path, valid while the file keeps the cached size.
// One process-wide instance serves the tab; it is never cleared.
class SourceDurationCache {
public:
    // True and `seconds` set when `path` is cached with this size.
    bool find(const std::string& path, std::uintmax_t size, double& seconds) const;
    void store(const std::string& path, std::uintmax_t size, double seconds);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uintmax_t size = 0;
        double seconds = -1.0;
    };
    std::map<std::string, Entry> entries_;
};
SourceDurationCache& sourceDurationCache();

// The duration a probe gives: frames / rate, -1 when the rate is below 1.
double probedSeconds(long long frames, int sampleRate);

// ---- section 2: dataset ----

// A button's state: enabled, or disabled with the reason shown beside it. An enabled button
// may still carry a reason (none here do).
struct ButtonGate {
    bool enabled = false;
    std::string reason;
};
// "Volver a preparar el dataset" when "report" is an object, else "Preparar dataset".
std::string datasetButtonLabel(const nlohmann::json& record);
ButtonGate datasetGate(bool engineUsable, bool hasSources, bool taskRunning);

// A coloured note of the tab (0xRRGGBB).
struct TrainNote {
    uint32_t colour = 0;
    std::string text;
};
constexpr uint32_t kTrainAmber = 0xF5BB4B, kTrainRed = 0xFF455D;

// "Voz util: %s de %s  -  %d trozos (%d para entrenar, %d para validar)" from a report.
std::string datasetSummaryLine(const nlohmann::json& report);
// The report's notes in order: clipped pieces, silent files, unreadable files (amber), too
// little voice (red) or less than ten minutes (amber), a stale dataset (amber). None without
// a report object.
std::vector<TrainNote> datasetNotes(const nlohmann::json& record);

// ---- section 3: training ----

// The start buttons' gate from the engine, the dataset and the running task.
ButtonGate trainStartGate(bool engineUsable, const nlohmann::json& record, bool taskRunning);
// "Reanudar" is enabled when the start gate is and the epochs asked for are not yet done.
bool resumeEnabled(const ButtonGate& start, int epochsDone, int epochsAsked);
// Steps per epoch: train pieces / batch size, a remainder counting as one more step.
int stepsPerEpoch(int trainPieces, int batchSize);
// "%d pasos por epoca. La primera vez ...", empty when "report" is not an object.
std::string stepsPerEpochLine(const nlohmann::json& record, int batchSize);
// The lowest value of the epochs slider: the larger of 1 and the epochs done.
int epochsSliderMin(int epochsDone);
// The save-interval slider's text: "cada epoca" or "cada %d epocas".
std::string saveEveryText(int saveEvery);
// "En pausa en la epoca %d (paso %d de %d)." when "last_step" is an object and "status" is
// "paused"; else empty.
std::string pausedLine(const nlohmann::json& record);
// The line under the start buttons once the epochs asked for are done: the gate's reason when
// there is one, else "Terminado. Para seguir entrenando, sube el numero de epocas.".
std::string finishedLine(const ButtonGate& start);
// "GPU" for "cuda", "-" for nothing, else the device text as given.
std::string trainDeviceText(const std::string& device);
// The live step report's bar: ((epoch - 1) x steps + step) / (epochs x steps), 0 when
// epochs x steps is not above 0, kept within 0..1; its text "Epoca %d de %d".
float trainStepFraction(const TrainStep& step);
std::string trainEpochTitle(const TrainStep& step);
// "Paso %d de %d  -  %.2f s por paso  -  quedan unos %s".
std::string trainStepLine(const TrainStep& step);
// "Perdidas: mel %.2f  KL %.2f  rasgos %.2f  gen %.2f  disc %.2f  (%s)".
std::string trainLossesLine(const TrainStep& step, const std::string& device);

// ---- history ----

// "Epocas hechas: %d  -  ultima: mel %.2f" and, when the last entry has a number "val_mel",
// "  -  validacion " with that number as "%f" cut to 6 characters; empty without history.
std::string historyLine(const nlohmann::json& record);
// Every history entry's "loss_mel" (0 when absent), and the "val_mel" numbers of the entries
// that have one.
std::vector<float> historyMelValues(const nlohmann::json& record);
std::vector<float> historyValValues(const nlohmann::json& record);

// ---- section 4: export ----

// The hint beside "Exportar modelo": while training with a checkpoint, without a checkpoint,
// or empty.
std::string exportHint(bool checkpoint, const std::string& task);
// "<file name>  (%d epocas)" per "exports" entry.
std::vector<std::string> exportLines(const nlohmann::json& record);

}  // namespace tavro
