// The Voice Lab and stem-separation blocks of the application object: the engine's paths
// and status, the Python search, the running install or conversion with the progress it
// shares with the windows, the chosen model and what the worker read from each model, the
// permission ticks, the conversion settings and the last A/B pair; and the state of the
// stems window and its separation job. Plain fields belong to the UI thread; a
// VoiceProgress record is shared with one job and guarded by its own mutex.
#pragma once

#include "voice/engine_install.h"
#include "voice/engine_paths.h"
#include "voice/voice_requests.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tavro {

// Progress of one install, conversion or separation, written by its job and copied by a
// window once per frame, both under `mutex`.
struct VoiceProgress {
    std::mutex mutex;
    int step = 0;  // install step 1..4; 0 when none was reported
    std::string title;
    std::string detail;
    double fraction = 0.0;
};

// A copy of a progress record taken under its mutex.
struct VoiceProgressView {
    int step = 0;
    std::string title;
    std::string detail;
    double fraction = 0.0;
};
VoiceProgressView copyProgress(const std::shared_ptr<VoiceProgress>& progress);

struct VoiceLabState {
    voice::Paths paths;
    bool pathsReady = false;
    voice::EngineStatus engine;
    bool engineRead = false;
    bool pythonChecked = false;
    bool checkingPython = false;
    voice::PythonFound python;
    bool installing = false;
    bool converting = false;
    std::shared_ptr<VoiceProgress> progress;
    std::shared_ptr<std::atomic<bool>> cancel;
    bool openInstallModal = false;
    bool openUninstallModal = false;
    std::string installError;
    std::string modelPath;
    std::string indexPath;
    std::map<std::string, nlohmann::json> modelInfo;
    std::set<std::string> inspecting;
    std::set<std::string> consented;
    voice::ConvertSettings convert;
    std::string lastError;
    std::string abOriginalTrackId;
    std::string abConvertedTrackId;
};

struct StemsState {
    std::string clipId;
    std::string runningClipId;
    std::string lastError;
    bool twoStems = false;
    bool running = false;
    std::shared_ptr<VoiceProgress> progress;
    std::shared_ptr<std::atomic<bool>> cancel;
};

}  // namespace tavro
