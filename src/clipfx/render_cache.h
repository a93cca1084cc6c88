// The clip render cache of TUNE and restoration, without the application object: which media
// the project refers to, the media item a finished render becomes, the per-frame scheduler
// passes, the job bodies and what their completions do to the feature blocks and the media
// pool. The application's operations are thin calls into these.
// Threads: the passes and the finish functions run on the UI thread; the run functions are
// job bodies and touch only what their start record holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "audio/audio_buffer.h"
#include "audio/peak_cache.h"
#include "clipfx/clip_states.h"
#include "clipfx/restore_render.h"
#include "clipfx/tune_analysis.h"
#include "foundation/jobs.h"
#include "model/project.h"

namespace tavro {

// A toast a completion asks for.
struct Notice {
    std::string text;
    uint32_t color = 0;  // 0xRRGGBB
    double seconds = 0.0;
};

inline constexpr uint32_t kNoticeAmber = 0xF5BB4B;
inline constexpr uint32_t kNoticeRed = 0xFF455D;
inline constexpr uint32_t kNoticeCyan = 0x34D7EF;
inline constexpr uint32_t kNoticeGrey = 0x9CA5B8;

// What a render completion did: `syncEngine` when a render entered the pool (republish the
// graph, the project is not modified), `notice` when a toast is due.
struct RenderFinish {
    bool applied = false;  // the generation matched
    bool syncEngine = false;
    std::optional<Notice> notice;
};

// Media ids of every clip, its TUNE source and render and its restoration source and render.
std::set<std::string> referencedMediaIds(const Project& project);

// Renders started at once at most: the machine's hardware threads (at least 1).
int renderSlots();

// The display name without its extension ("voz.wav" -> "voz").
std::string fileStem(std::string_view displayName);

// File name a pending render is saved under: the sanitised stem of its display name, "_", the
// id without its first five characters, ".wav". Bytes that are not well-formed UTF-8 become
// U+FFFD first, so the name always makes a path.
std::string savedRenderFileName(const std::string& displayName, const std::string& id);

// True for the name of the ".part" sibling through which a saved render's file is written:
// "<stem>_<16 lower-case hexadecimal digits>.wav.part" with a stem of at least one byte.
bool isSavedRenderTemporaryName(std::string_view name);

// The pool's item `id` when it has decoded audio, else null.
const MediaItem* loadedItem(const MediaPool& pool, const std::string& id);

// Makes `item` a finished render: display name, buffer and peaks, valid probe data,
// generated and unsaved, not missing, no error.
void fillRenderItem(MediaItem& item, const std::string& displayName, std::shared_ptr<AudioBuffer> buffer,
                    std::shared_ptr<PeakCache> peaks);

// ---- TUNE analysis.

struct TuneAnalysisStart {
    std::shared_ptr<const AudioBuffer> source;
    std::string mediaId;
    int64_t offset = 0;
    int64_t length = 0;
    int32_t generation = 0;
    SharedProgress progress;
};

struct TuneAnalysisOutcome {
    std::shared_ptr<tune::Analysis> analysis;
    bool complete = false;  // false: cancelled, or failed
    bool failed = false;    // the analysis threw or could not read its audio
};

// Job body of "TAVRO TUNE: analizando <name>". Never throws.
TuneAnalysisOutcome runTuneAnalysis(const TuneAnalysisStart& start, Job& job);

// The analysis completion: fills the analysis cache and the proposal (key and scale from the
// project's declared key, else the estimate, else A minor) and sets the notice. Nothing when
// the generation differs.
void finishTuneAnalysis(TuneState& tune, const std::string& projectKey, const TuneAnalysisStart& start,
                        TuneAnalysisOutcome&& outcome);

// ---- TUNE renders.

struct TuneRenderStart {
    ClipTune settings;
    std::string key;
    std::string sourceName;
    std::shared_ptr<const AudioBuffer> source;
    std::shared_ptr<const pitch::Track> track;  // the analysis cache's when it is this region
    int32_t generation = 0;
    SharedProgress progress;
};
using StartTuneRender = std::function<void(TuneRenderStart&&)>;

// One pass of the scheduler over every tuned clip: switches clips to finished renders and
// starts at most `freeSlots` renders (lowered by each start). True when the project changed
// (the caller marks it modified; no undo step).
bool tuneSchedulerPass(Project& project, const MediaPool& media, TuneState& tune, int& freeSlots,
                       const StartTuneRender& start);

struct RenderOutcome {
    std::shared_ptr<AudioBuffer> buffer;  // null: failed or cancelled
    std::shared_ptr<PeakCache> peaks;
    restore::Report report;  // restoration only
    bool cancelled = false;
};

// Job body of "TAVRO TUNE: calculando <name>". Never throws: a failure is an outcome
// without a buffer.
RenderOutcome runTuneRender(const TuneRenderStart& start, Job& job);

// The render completion: bookkeeping, the pool's item, the eviction of old unreferenced
// unsaved renders (six kept besides the newest) and the failure toast.
RenderFinish finishTuneRender(TuneState& tune, MediaPool& media, const Project& project,
                              const TuneRenderStart& start, RenderOutcome&& outcome);

// ---- Restoration renders and hum detection.

struct RestoreRenderStart {
    ClipRestore settings;
    std::string key;
    std::string sourceName;
    std::shared_ptr<const AudioBuffer> source;
    int32_t generation = 0;
    SharedProgress progress;
};
using StartRestoreRender = std::function<void(RestoreRenderStart&&)>;

bool restoreSchedulerPass(Project& project, const MediaPool& media, RestoreState& restore, int& freeSlots,
                          const StartRestoreRender& start);

// Job body of "Restaurando <name>". Never throws.
RenderOutcome runRestoreRender(const RestoreRenderStart& start, Job& job);

// The render completion; every other unreferenced unsaved "rest-" render leaves the pool.
RenderFinish finishRestoreRender(RestoreState& restore, MediaPool& media, const Project& project,
                                 const RestoreRenderStart& start, RenderOutcome&& outcome);

// Job body of "Detectando zumbido": 50, 60, or 0 (also when detection fails).
int32_t runHumDetect(const AudioBuffer& source) noexcept;

// The hum completion: sets the working copy's hum only for the same clip; the toast.
// Nothing (and no toast) when the generation differs.
std::optional<Notice> finishHumDetect(RestoreState& restore, int32_t generation, const std::string& clipId,
                                      int32_t hz);

}  // namespace tavro
