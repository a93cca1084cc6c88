// Clip restoration on the application object: pointing the Restore window at a clip, applying
// its settings as one undo step, the per-frame render scheduler with its jobs, the hum
// detection the window starts, and the reset of a closed project. UI thread; the job bodies
// touch only their start records (render_cache.h).
#include <memory>
#include <utility>

#include "app/app.h"
#include "clipfx/render_cache.h"
#include "clipfx/restore_render.h"

namespace tavro {

void App::restoreOpen(const std::string& clipId, bool notify) {
    const Clip* clip = project.findClipAndTrack(clipId);
    if (clip == nullptr) return;
    if (clip->midi) {
        if (notify) toast("La restauracion es para audio; este es un clip MIDI", toast_colour::kWarning, 5.0);
        return;
    }
    if (notify) windows.restore.show = true;
    if (clipId == restore.clipId) return;
    restore.clipId = clipId;
    if (!clip->restore.source.empty()) {
        restore.edit = clip->restore;
    } else {
        restore.edit = ClipRestore{};
        restore.edit.noise = true;  // a first restoration proposes noise and click repair
        restore.edit.clicks = true;
    }
}

void App::restoreApply() {
    const Clip* clip = project.findClip(restore.clipId);
    if (clip == nullptr || !clip->tune.source.empty()) return;
    const ClipRestore& e = restore.edit;
    if (!e.noise && !e.clicks && e.humHz <= 0 && !e.declip) return;
    const std::string clipId = restore.clipId;
    ClipRestore record = restore.edit;

    if (!clip->restore.source.empty()) {
        record.source = clip->restore.source;
        record.restored = clip->restore.restored;
        record.active = clip->restore.active;
        const bool waiting = !record.active;
        // The clip keeps playing the previous render or its source until the new one is ready.
        const bool applied = edit("Ajustes de restauracion", [&](Project& p) {
            Clip* c = p.findClip(clipId);
            if (c == nullptr) return false;
            c->restore = std::move(record);
            return true;
        });
        if (applied && waiting) restore.activateWhenReady.insert(clipId);
        return;
    }

    record.source = clip->mediaId;
    record.active = false;
    record.restored = restore::cacheKey(record);
    const bool applied =
        edit("Restaurar clip", [&](Project& p) { return p.applyClipRestore(clipId, std::move(record)); });
    if (applied) restore.activateWhenReady.insert(clipId);
}

void App::restoreEnsureRendered() {
    if (!projectOpen) return;
    // A pass over the same inputs as the last one would find nothing to do (see tune.cpp).
    const ClipSchedulerInputs inputs = clipSchedulerInputs();
    if (restoreSchedulerSeen_ == inputs) return;
    restoreSchedulerSeen_ = inputs;
    int slots = renderSlots() - static_cast<int>(tune.rendering.size() + restore.rendering.size());
    const bool changed = restoreSchedulerPass(project, media, restore, slots, [this](RestoreRenderStart&& s) {
        const std::string name = "Restaurando " + s.sourceName;
        auto start = std::make_shared<const RestoreRenderStart>(std::move(s));
        jobs.submit(name, [this, start](Job& job) -> JobManager::Completion {
            auto outcome = std::make_shared<RenderOutcome>(runRestoreRender(*start, job));
            return [this, start, outcome] {
                const RenderFinish f =
                    finishRestoreRender(restore, media, project, *start, std::move(*outcome));
                if (f.notice) toast(f.notice->text, f.notice->color, f.notice->seconds);
                if (f.syncEngine) syncEngine();
            };
        });
    });
    if (changed) markModified();
}

void App::restoreReset() { restore.reset(); }

void App::restoreDetectHum() {
    if (restore.detectingHum) return;
    const Clip* clip = project.findClip(restore.clipId);
    if (clip == nullptr) return;
    const std::string& sourceId = clip->restore.source.empty() ? clip->mediaId : clip->restore.source;
    const MediaItem* item = loadedItem(media, sourceId);
    if (item == nullptr) return;
    restore.detectingHum = true;
    std::shared_ptr<const AudioBuffer> buffer = item->buffer;
    const int32_t generation = restore.generation;
    const std::string clipId = restore.clipId;
    jobs.submit("Detectando zumbido", [this, buffer, generation, clipId](Job&) -> JobManager::Completion {
        const int32_t hz = runHumDetect(*buffer);
        return [this, generation, clipId, hz] {
            if (auto notice = finishHumDetect(restore, generation, clipId, hz))
                toast(notice->text, notice->color, notice->seconds);
        };
    });
}

}  // namespace tavro
