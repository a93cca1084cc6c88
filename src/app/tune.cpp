// TAVRO TUNE on the application object: pointing the window at a clip, the analysis job and
// its completion, applying the window's working copy as one undo step, the per-frame render
// scheduler with its jobs, writing pending renders at a save, and the reset of a closed
// project. UI thread; the job bodies touch only their start records (render_cache.h).
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "clipfx/render_cache.h"
#include "clipfx/tune_render.h"
#include "export/wav_writer.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "imgui.h"

namespace tavro {

using tune::Region;
using tune::regionOf;

// With notify false the target changes silently: there are no toasts, and the window is neither
// shown nor focused. A missing clip, a MIDI clip or one whose audio is not loaded leaves the
// previous target in place.
void App::tuneOpen(const std::string& clipId, bool notify) {
    const Clip* clip = project.findClipAndTrack(clipId);
    if (clip == nullptr) return;
    if (clip->midi) {
        if (notify) {
            toast("TAVRO TUNE afina audio; las notas MIDI se editan en el piano roll", toast_colour::kWarning,
                  5.0);
        }
        return;
    }
    if (loadedItem(media, regionOf(*clip).mediaId) == nullptr) {
        if (notify) toast("El audio de este clip aun no esta disponible", toast_colour::kWarning, 5.0);
        return;
    }
    // Only a change of clip resets the editing state. Opening the same clip again keeps its note
    // selection and its analysisFailed flag.
    if (clipId != tune.clipId) {
        tune.clipId = clipId;
        tune.selection.clear();
        tune.fitRequested = true;
        tune.dragging = false;
        tune.editHeld = false;
        tune.analysisFailed = false;  // another clip may analyse again
    }
    if (notify) {
        windows.tune.show = true;
        // SetWindowFocus needs a current ImGui context; without one the window is only marked to
        // be shown.
        if (ImGui::GetCurrentContext() != nullptr) ImGui::SetWindowFocus("TAVRO TUNE###tune");
    }
}

void App::tuneAnalyze() {
    if (tune.analysing) return;  // one analysis at a time
    const Clip* clip = project.findClip(tune.clipId);
    if (clip == nullptr) return;
    const Region region = regionOf(*clip);
    const MediaItem* item = loadedItem(media, region.mediaId);
    if (item == nullptr || region.length <= 0) return;

    // Raised only after every early return above, so a failed precondition cannot leave it set and
    // block later analyses.
    tune.analysing = true;
    tune.analysisFailed = false;
    tune.message.clear();
    // Each run gets its own counter. The start record shares it, so it outlives the job even if
    // tune lets go of its pointer.
    tune.analysisProgress = std::make_shared<std::atomic<float>>(0.0f);
    // The region and generation are frozen here. The completion hands them to finishTuneAnalysis
    // together with the tune state and project key of that later moment.
    auto start = std::make_shared<const TuneAnalysisStart>(TuneAnalysisStart{
        item->buffer, region.mediaId, region.offset, region.length, tune.generation, tune.analysisProgress});
    jobs.submit("TAVRO TUNE: analizando " + item->name, [this, start](Job& job) -> JobManager::Completion {
        auto outcome = std::make_shared<TuneAnalysisOutcome>(runTuneAnalysis(*start, job));
        return [this, start, outcome] { finishTuneAnalysis(tune, project.key, *start, std::move(*outcome)); };
    });
}

// Two cases: a clip that already has a tune takes over only the editable settings, while a first
// tune stores the whole working copy, tied to the analysed region and inactive until its render
// exists.
void App::tuneApply(const ClipTune& working, const std::string& undoLabel) {
    const Clip* clip = project.findClip(tune.clipId);
    if (clip == nullptr) return;
    const std::string clipId = tune.clipId;

    if (!clip->tune.source.empty()) {
        // The clip keeps playing what it plays until the scheduler has the new render.
        edit(undoLabel, [&](Project& p) {
            Clip* c = p.findClip(clipId);
            if (c == nullptr) return false;
            ClipTune& t = c->tune;
            // Only the musical settings are copied. The source, its offset and length, the active
            // flag and the tuned key stay the clip's own, so the working copy cannot point the
            // tune at other audio.
            t.key = working.key;
            t.scale = working.scale;
            t.amount = working.amount;
            t.flatten = working.flatten;
            t.transitionMs = working.transitionMs;
            t.notes = working.notes;
            return true;
        });
        return;
    }

    // A first tune is valid only for the exact media, offset and length that were analysed. If the
    // clip was trimmed or moved within its media since, nothing changes and no undo step is made.
    if (!tune.analysisMatches(clip->mediaId, clip->offset, clip->length)) return;
    ClipTune first = working;
    first.source = clip->mediaId;
    first.sourceOffset = tune.analysedOffset;
    first.length = tune.analysedLength;
    first.active = false;
    // Computed last, so the key is made from the record with its final source, offset and length.
    first.tuned = tune::cacheKey(first);
    // The lambda moves out of first, so it can run only once and first must not be read after the
    // edit.
    const bool applied = edit(undoLabel, [&](Project& p) {
        Clip* c = p.findClip(clipId);
        if (c == nullptr) return false;
        c->tune = std::move(first);  // still playing its original audio
        return true;
    });
    if (applied) tune.activateWhenReady.insert(clipId);
}

void App::tuneReset() { tune.reset(); }

// Gathers a cheap fingerprint of counts, serials and one address instead of comparing contents.
// Anything new that the scheduler pass comes to depend on has to show up here, or
// tuneEnsureRendered will skip passes it needs.
App::ClipSchedulerInputs App::clipSchedulerInputs() const {
    ClipSchedulerInputs in;
    in.graphSerial = engine.nextSerial;
    in.jobsCollected = jobs.collected();
    // Kept as an identity only: a replaced or reallocated track array usually shows as a new
    // address even when the counts are equal.
    in.tracks = project.tracks.data();
    in.trackCount = project.tracks.size();
    for (const Track& t : project.tracks) in.clipCount += t.clips.size();
    in.mediaCount = media.size();
    in.tuneRendering = tune.rendering.size();
    in.tuneFailed = tune.failed.size();
    in.tuneWaiting = tune.activateWhenReady.size();
    in.restoreRendering = restore.rendering.size();
    in.restoreFailed = restore.failed.size();
    in.restoreWaiting = restore.activateWhenReady.size();
    in.tuneGeneration = tune.generation;
    in.restoreGeneration = restore.generation;
    in.slots = renderSlots();
    return in;
}

void App::tuneEnsureRendered() {
    if (!projectOpen) return;
    // A pass over the same inputs as the last one would find nothing to do.
    const ClipSchedulerInputs inputs = clipSchedulerInputs();
    if (tuneSchedulerSeen_ == inputs) return;
    // Stored before the pass runs. If the pass itself changes an input, for example by adding to
    // tune.rendering, the next call sees a difference and runs again, until a pass leaves the
    // inputs alone.
    tuneSchedulerSeen_ = inputs;
    // Tune and restore renders share one budget: with 4 slots, 1 tune render and 2 restore renders
    // running, 1 slot is left.
    int slots = renderSlots() - static_cast<int>(tune.rendering.size() + restore.rendering.size());
    const bool changed = tuneSchedulerPass(project, media, tune, slots, [this](TuneRenderStart&& s) {
        // The name must be built before the next line moves s away.
        const std::string name = "TAVRO TUNE: calculando " + s.sourceName;
        auto start = std::make_shared<const TuneRenderStart>(std::move(s));
        jobs.submit(name, [this, start](Job& job) -> JobManager::Completion {
            auto outcome = std::make_shared<RenderOutcome>(runTuneRender(*start, job));
            return [this, start, outcome] {
                const RenderFinish f = finishTuneRender(tune, media, project, *start, std::move(*outcome));
                if (f.notice) toast(f.notice->text, f.notice->color, f.notice->seconds);
                if (f.syncEngine) syncEngine();
            };
        });
    });
    // Marks the project as modified without a checkpoint, so the scheduler's own work adds no undo
    // step here.
    if (changed) markModified();
}

void App::tuneSaveRenders(const std::string& projectFolder) {
    namespace fs = std::filesystem;
    const std::set<std::string> refs = referencedMediaIds(project);
    bool folderMade = false;
    fs::path folder;
    for (auto& [id, item] : media) {
        // Renders that the project no longer refers to are not written; they stay in memory, still
        // flagged as unsaved.
        if (!item || !item->generated || !item->unsaved || !item->buffer || refs.count(id) == 0) continue;
        std::string error;
        bool written = false;
        try {
            // The folder is made at the first render that needs it, so a save with nothing pending
            // creates no folder. The clean-up of temporaries likewise runs once per save.
            if (!folderMade) {
                folder = utf8ToPath(projectFolder) / "Audio" / "Edited";
                std::error_code ec;
                fs::create_directories(folder, ec);  // a failure shows in the write below
                folderMade = true;
                // Parts of render files whose save was cut short.
                removeStaleTemporaries(folder, isSavedRenderTemporaryName);
            }
            const fs::path file = folder / utf8ToPath(savedRenderFileName(item->name, id));
            WavOptions options;
            options.format = WavFormat::Float32;
            options.dither = false;
            options.seed = 0x5EED;
            written = writeWav(file, *item->buffer, options, error);
            if (written) item->path = pathToUtf8(file);
        } catch (const std::exception& e) {
            // Also covers a throw from the path conversion after a good write: the item then stays
            // unsaved.
            written = false;
            error = e.what();
        }
        // On failure the flag stays set, so a later save tries this render again, and the loop
        // goes on with the others.
        if (written) {
            item->unsaved = false;
        } else {
            toast("No se pudo escribir el audio afinado: " + error + ". Se volvera a calcular al abrir.",
                  toast_colour::kWarning, 8.0);
        }
    }
}

}  // namespace tavro
