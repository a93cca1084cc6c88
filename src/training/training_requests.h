// The worker requests of the training subsystem ("dataset", "train", "export"), the readers
// of the worker's "step" and "epoch" events, the remaining-time estimate, the duration text
// and the one-line status of a training. Pure functions without shared state: the dataset
// request is built on its job's thread, the event readers run in the train job's event
// handler, the rest on the UI thread.
#pragma once

#include "training/training_record.h"
#include "voice/engine_paths.h"
#include "voice/worker_protocol.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tavro {

// Training parameters chosen in the tab.
struct TrainParams {
    int epochs = 100;
    int batchSize = 4;
    int saveEvery = 5;
    bool resume = false;
};

// One step report of the worker; all zero when nothing was reported.
struct TrainStep {
    int epoch = 0;
    int epochs = 0;
    int step = 0;
    int steps = 0;
    int globalStep = 0;
    double secPerStep = 0.0;
    double lossMel = 0.0;
    double lossKl = 0.0;
    double lossFm = 0.0;
    double lossGen = 0.0;
    double lossDisc = 0.0;
};

// The program version handed to the export.
inline constexpr const char* kTrainAppVersion = "1.0.0";

nlohmann::json buildDatasetRequest(const voice::Paths& paths, const Training& training);
nlohmann::json buildTrainRequest(const voice::Paths& paths, const Training& training, const TrainParams& params);
nlohmann::json buildExportRequest(const Training& training, const std::filesystem::path& output,
                                  const std::string& appVersion);

// "epoch" event whose "epoch" is an integer.
bool isEpochEvent(const voice::WorkerEvent& event);
// A "step" event with integer "epoch", "epochs", "step", "steps" and "global_step" fills
// `step` (true when epochs and steps are positive); anything else leaves it untouched.
bool readTrainStep(const voice::WorkerEvent& event, TrainStep& step);
// A number member of an object as a double; 0 otherwise.
double jsonNumber(const nlohmann::json& object, const std::string& key);
// Seconds left of a run after `step`; -1 when unknown.
double trainRemainingSeconds(const TrainStep& step);
// "59 s", "9 min 59 s", "11 min", "1 h 59 min"; "-" for a negative input.
std::string formatTrainDuration(double seconds);
// The one-line status of a training from its record and its sources folder.
std::string trainStatusText(const Training& training);

}  // namespace tavro
