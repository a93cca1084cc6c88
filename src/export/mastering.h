// Automatic mastering, the headless engine: the four loudness targets, the analysis of a
// rendered mix (loudness, peaks, loud-block level, octave bands and spectral tilt), the offline
// rendering of a buffer through a list of effect records, and the plan builder that chooses a
// short chain for the end of the master (sub-bass cut with gentle shelves, optional glue
// compressor, true-peak limiter) together with the measurements and the Spanish report.
//
// Threads: everything here runs on the caller's thread (the mastering job's thread) and shares
// only the read-only preset table, the effect descriptor tables and the input buffer. The
// cancel flag is read and the progress written with atomic operations, so a window and a
// progress mirror may read the progress at any time.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "model/project.h"

namespace tavro {

// One loudness target; the ceiling of a run is the window's setting, not the preset's.
struct MasteringPreset {
    std::string id;     // key used by commands and stored in the project
    std::string label;  // Spanish label of the target list
    double targetLufs = -14.0;
    std::string message;  // explanatory line shown under the target
};

// The four targets, in list order ("streaming", "apple", "loud", "podcast"); built once on
// first use, read-only afterwards.
const std::vector<MasteringPreset>& masteringPresets();
// The preset whose id equals `id` exactly (case-sensitive), or null.
const MasteringPreset* findMasteringPreset(const std::string& id);

// What one run aims for.
struct MasteringOptions {
    double targetLufs = -14.0;
    double ceilingDb = -1.0;
    bool tonal = true;
    bool glue = true;
};

// The measurements of one mix. A fresh value is silent, with every level at -200.
struct MixAnalysis {
    bool silent = true;
    double lufs = -200.0;
    double truePeakDb = -200.0;
    double samplePeakDb = -200.0;
    double loudBlockDb = -200.0;  // 90th percentile of the 400 ms block levels
    double bandsDb[9] = {};       // 63 Hz .. 16 kHz octave bands, each minus the 1 kHz band
    double tiltDbPerOctave = 0.0;
    int spectrumFrames = 0;  // 4096-frame frames that passed the gate; 0 = no spectrum measured
};

// The result of one run.
struct MasterPlan {
    bool ok = false;
    std::string error;            // Spanish reason when not ok
    std::vector<Effect> effects;  // to append to the master chain, ids empty
    MixAnalysis before;
    double lufsAfter = -200.0;
    double truePeakAfter = -200.0;
    double samplePeakAfter = -200.0;
    double limiterGainDb = 0.0;
    double maxGrDb = 0.0;  // <= 0
    double bassDb = 0.0;
    double trebleDb = 0.0;
    double glueThresholdDb = 0.0;
    std::vector<std::string> notes;
    int searchRuns = 0;  // limiter runs the gain search made (1..8)
};

MixAnalysis analyzeMix(const AudioBuffer& mix);

// Renders the input through fresh processors of the records' built-in kinds (records without
// a built-in processor are skipped), compensating the chain's latency so the result lines up
// with the input and has its length. `maxReductionDb` receives the deepest gain reduction the
// last processor reported. Null when `cancel` was seen set before a block.
std::shared_ptr<AudioBuffer> processThroughEffects(const AudioBuffer& input,
                                                   const std::vector<Effect>& effects, double bpm,
                                                   float* maxReductionDb = nullptr,
                                                   const std::atomic<bool>* cancel = nullptr);

// Analyses the mix and builds the plan; `progress` rises from 0 to 1 (at most 0.94 before the
// final 1). Never throws for audio reasons: a silent mix or a cancel gives ok false and error.
MasterPlan buildMasterPlan(const AudioBuffer& mix, const MasteringOptions& options, double bpm,
                           const std::atomic<bool>* cancel = nullptr,
                           std::atomic<double>* progress = nullptr);

// The application's mastering block (App::mastering): the window's settings for the next run,
// and the running job's shared progress and cancel request. UI thread, except the two atomics,
// which the job's thread also reads (cancel) and writes (progress).
struct MasteringState {
    int presetIndex = 0;      // row of masteringPresets(); 0 = "streaming"
    float ceilingDb = -1.0f;  // true-peak ceiling, dBTP
    bool tonal = true;
    bool glue = true;
    bool running = false;  // set when a job is submitted, cleared by its completion
    std::string message;   // last outcome shown in the window ("Cancelado", a plan's error)
    std::shared_ptr<std::atomic<double>> progress;  // plan phase 0..1; new per start
    std::shared_ptr<std::atomic<bool>> cancel;      // new per start
};

// printf-style formatting into 160 (one value) or 200 (two values) characters, then every "."
// with a digit on both sides becomes ",": -14.0 is written -14,0, +1.3 stays signed as +1,3.
std::string formatDecimalComma(const char* format, double value);
std::string formatDecimalComma(const char* format, double first, double second);

}  // namespace tavro
