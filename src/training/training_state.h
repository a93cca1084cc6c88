// The training block of the application object (App::training): the trainings listed, the
// open one, the running task with the progress it shares with its job, the parameters the tab
// edits and the confirmations it asks for (the creation form is the application's). Plain
// fields belong to the UI thread; a VoiceTrainProgress is shared with one job and guarded by its
// own mutex; `cancel` and `running` are atomics shared with the job and the worker layer.
#pragma once

#include "audio/audio_buffer.h"
#include "training/training_record.h"
#include "training/training_requests.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavro {

// What a running training task and the tab share; every field under `mutex`.
struct VoiceTrainProgress {
    std::mutex mutex;
    std::string stage;
    std::string device;
    double fraction = 0.0;
    TrainStep step;
    bool hasStep = false;
    std::vector<float> stepMel;               // at most kTrainStepMelMax values
    std::vector<nlohmann::json> epochQueue;   // epoch records waiting for voiceTrainRefresh
};

// The step-loss plot keeps at most this many values; one more drops the oldest 100.
inline constexpr size_t kTrainStepMelMax = 400;
inline constexpr size_t kTrainStepMelDrop = 100;

// Appends a step's mel loss to the list with the drop rule above.
void pushStepMel(std::vector<float>& values, float mel);

// One audio source to add: a file (path) or a clip of the project (audio, offset, length).
struct TrainSource {
    std::string label;
    std::filesystem::path path;
    std::shared_ptr<AudioBuffer> audio;
    int64_t offset = 0;
    int64_t length = 0;
    int rate = 0;  // the rate the clip's copy is written at; 0 for a file
};

struct TrainingState {
    bool listLoaded = false;
    std::vector<Training> list;
    Training current;
    bool open = false;
    bool selectTab = false;  // one-shot: Voice Lab selects its training tab next frame
    std::string task;        // "", "sources", "dataset", "train" or "export"
    std::shared_ptr<VoiceTrainProgress> progress;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> running;
    bool pausing = false;
    TrainParams params;
    std::string lastError;
    bool confirmRedoDataset = false;
    bool confirmStop = false;
    // The pause at program exit waits this many checks of `running`, 100 ms apart (about
    // 120 s); tests shorten it.
    int exitPauseChecks = 1200;
};

// The consent statements of the creation form.
inline constexpr const char* kOwnVoiceStatement = "Declaro que la voz del dataset es la mia.";
inline constexpr const char* kAuthorizedStatement =
    "Declaro que tengo autorizacion expresa de la persona duena de la voz.";

}  // namespace tavro
