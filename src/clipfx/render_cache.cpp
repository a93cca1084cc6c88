// The clip render cache: passes and completions on the UI thread, job bodies on job threads.
#include "clipfx/render_cache.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "clipfx/hum_removal.h"
#include "clipfx/tune_render.h"
#include "foundation/text.h"
#include "model/project_folder.h"

namespace tavro {

namespace {

// Schedules clip renders for tuning and restoration and folds their results back into the project
// and the media pool. A scheduler pass derives a key from a clip's settings: audio already loaded
// under that key is adopted by the clip, otherwise a start record goes to the caller's callback
// when a slot is free. The job body turns the record into an outcome, and the finish function
// files the audio under the same key, where the next pass finds it. Keys in flight or failed are
// not started again, and a generation number ties completions to the state that launched them.
bool isTuned(const Clip& c) { return !c.tune.source.empty(); }

// Progress of a job body: into the shared float and the job, false once the job is cancelled.
auto progressInto(const SharedProgress& shared, Job& job) {
    // The shared float is captured by value, so it outlives its owner if need be, but the job is
    // captured by reference: the callback must not be used after the job is gone. Relaxed order is
    // enough because no other data is published through these values.
    return [shared, &job](float fraction) {
        if (shared) shared->store(fraction, std::memory_order_relaxed);
        job.progress.store(fraction, std::memory_order_relaxed);
        return !job.cancel.load(std::memory_order_relaxed);
    };
}

// Finds or creates the slot. An existing item object is reused, so whoever already holds its
// shared pointer sees the new contents too.
MediaItem& renderItem(MediaPool& media, const std::string& key) {
    std::shared_ptr<MediaItem>& slot = media[key];
    if (!slot) slot = std::make_shared<MediaItem>();
    slot->id = key;
    return *slot;
}

bool generatedUnsaved(const std::shared_ptr<MediaItem>& item) {
    return item && item->generated && item->unsaved;
}

// Whether a render of `key` may start now: a slot is free and it is neither in flight nor failed.
template <class State>
bool mayStart(const State& state, const std::string& key, int freeSlots) {
    // Both feature states carry the same `rendering` and `failed` sets, so one template serves
    // both. A failed key stays blocked while it is in the set; changed settings that give another
    // key can still render.
    return freeSlots > 0 && state.rendering.count(key) == 0 && state.failed.count(key) == 0;
}

// Whether the pool holds `id` as a file still being decoded (a saved render on its way in while
// the project opens): no buffer yet and not given up as missing. Rendering it again would only
// repeat work the file already holds.
bool stillLoading(const MediaPool& pool, const std::string& id) {
    const auto it = pool.find(id);
    return it != pool.end() && it->second && !it->second->buffer && !it->second->missing &&
           !it->second->path.empty();
}

// Completes the start record of a TUNE or restoration render from its source, books its key as in
// flight with a fresh progress, takes a slot and hands the record to `start`.
template <class Start, class State>
void startRender(Start s, const MediaItem& source, State& state, int& freeSlots,
                 const std::function<void(Start&&)>& start) {
    // The caller has already set the settings and the key; the rest is filled in here. The source
    // buffer is shared, so the job keeps the audio alive even if the item leaves the pool.
    s.sourceName = source.name;
    s.source = source.buffer;
    s.generation = state.generation;
    s.progress = std::make_shared<std::atomic<float>>(0.0f);
    // Booked before the hand-over, so a second clip with the same key later in the same pass is
    // turned away by mayStart. `s.key` must also be read before the record is moved into `start`.
    state.rendering.insert(s.key);
    state.progress[s.key] = s.progress;
    --freeSlots;
    start(std::move(s));
}

// A render job's body around `render(source, outcome)`: the buffer it returns and its peaks, none
// when it throws; whether the job was cancelled.
template <class Render>
RenderOutcome runRender(const std::shared_ptr<const AudioBuffer>& source, Job& job, Render render) {
    // A null source leaves the outcome empty and, unless the job was cancelled, settleRender then
    // books it as a failure.
    RenderOutcome out;
    try {
        if (source != nullptr) {
            out.buffer = render(*source, out);
            if (out.buffer) out.peaks = std::make_shared<PeakCache>(out.buffer);
        }
    } catch (...) {
        // Building the peaks can throw after the buffer is set. Dropping both means an exception
        // leaves no buffer without peaks, and settleRender sees a plain failure.
        out.buffer.reset();
        out.peaks.reset();
    }
    // Read last, so a render that finished just before the cancel request carries both a buffer
    // and the flag.
    out.cancelled = job.cancel.load();
    return out;
}

// The bookkeeping a render completion begins with. False when nothing more is to be done: the
// generation is another one (nothing applied), the render was cancelled, or it failed (its key is
// not tried again and `failure` becomes the red notice).
template <class State>
bool settleRender(State& state, int32_t generation, const std::string& key, const RenderOutcome& outcome,
                  const std::string& failure, RenderFinish& finish) {
    // A completion from another generation leaves the sets alone, since the same key may be in
    // flight again for the current one.
    if (generation != state.generation) return false;
    finish.applied = true;
    state.rendering.erase(key);
    state.progress.erase(key);
    // The buffer is tested before the cancel flag: a render that completed despite a late cancel
    // is still kept.
    if (outcome.buffer) return true;
    // A cancelled key is not added to `failed`, so a later pass may start it again.
    if (!outcome.cancelled) {
        state.failed.insert(key);
        finish.notice = Notice{failure, kNoticeRed, 8.0};
    }
    return false;
}

}  // namespace

// Source and render are both listed whichever of them the clip is playing, so the eviction in the
// finish functions cannot remove the one currently switched off.
std::set<std::string> referencedMediaIds(const Project& project) {
    std::set<std::string> ids;
    for (const Track& t : project.tracks) {
        for (const Clip& c : t.clips) {
            ids.insert(c.mediaId);
            if (!c.tune.source.empty()) {
                ids.insert(c.tune.source);
                ids.insert(c.tune.tuned);
            }
            if (!c.restore.source.empty()) {
                ids.insert(c.restore.source);
                ids.insert(c.restore.restored);
            }
        }
    }
    return ids;
}

// hardware_concurrency may return 0 when the count is unknown, hence the lower bound.
int renderSlots() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::string fileStem(std::string_view displayName) {
    // Only the last dot counts: "a.b.wav" gives "a.b". A name whose only dot is the first
    // character, such as ".wav", is returned whole instead of becoming empty.
    const size_t dot = displayName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(displayName);
    return std::string(displayName.substr(0, dot));
}

std::string savedRenderFileName(const std::string& displayName, const std::string& id) {
    const std::string wellFormed = utf16ToUtf8(utf8ToUtf16(fileStem(displayName)));
    // For an id such as "rest-0123" the tail is "0123". An id of five characters or fewer is used
    // whole, so it does not leave an empty tail.
    const std::string tail = id.size() > 5 ? id.substr(5) : id;
    return sanitizeFileName(wellFormed) + "_" + sanitizeFileName(tail) + ".wav";
}

bool isSavedRenderTemporaryName(std::string_view name) {
    constexpr std::string_view kTail = ".wav.part";
    constexpr size_t kDigits = 16;
    // The shortest match is 1 stem byte + "_" + 16 digits + 9 for the tail = 27. Checking the
    // length first keeps the unsigned subtractions below from wrapping and puts the underscore at
    // index 1 or later.
    if (name.size() < 2 + kDigits + kTail.size() || name.substr(name.size() - kTail.size()) != kTail) return false;
    const std::string_view digits = name.substr(name.size() - kTail.size() - kDigits, kDigits);
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && name[name.size() - kTail.size() - kDigits - 1] == '_';
}

// The pointer is borrowed from the pool and is good only while the pool keeps the item.
const MediaItem* loadedItem(const MediaPool& pool, const std::string& id) {
    const auto it = pool.find(id);
    if (it == pool.end() || !it->second || !it->second->buffer) return nullptr;
    return it->second.get();
}

void fillRenderItem(MediaItem& item, const std::string& displayName, std::shared_ptr<AudioBuffer> buffer,
                    std::shared_ptr<PeakCache> peaks) {
    item.name = displayName;
    item.probe = AudioProbe{};
    item.probe.ok = true;
    // The probe is filled from the buffer before the buffer is moved into the item, and the buffer
    // must not be null.
    item.probe.sampleRate = buffer->sampleRate;
    item.probe.channels = static_cast<uint32_t>(buffer->channels.size());
    item.probe.lengthFrames = static_cast<uint64_t>(buffer->frames);
    item.probe.extension = "wav";
    item.buffer = std::move(buffer);
    item.peaks = std::move(peaks);
    item.generated = true;
    item.unsaved = true;
    item.missing = false;
    item.error.clear();
}

// ---- TUNE analysis.

TuneAnalysisOutcome runTuneAnalysis(const TuneAnalysisStart& start, Job& job) {
    // The result object is created up front, so the outcome has one even when the source is null.
    TuneAnalysisOutcome out;
    out.analysis = std::make_shared<tune::Analysis>();
    try {
        out.complete =
            start.source != nullptr && tune::analyzeRegion(*start.source, start.offset, start.length,
                                                           *out.analysis, progressInto(start.progress, job));
    } catch (...) {
        // Discards whatever part of the result was written before the exception.
        out.analysis->reset();
        out.complete = false;
        out.failed = true;
    }
    // Stopped without a cancel request: the audio could not be analysed.
    if (!out.complete && !job.cancel.load(std::memory_order_relaxed)) out.failed = true;
    return out;
}

void finishTuneAnalysis(TuneState& tune, const std::string& projectKey, const TuneAnalysisStart& start,
                        TuneAnalysisOutcome&& outcome) {
    // A stale completion also leaves `analysing` set, because the flag may belong to a newer run.
    if (start.generation != tune.generation) return;
    tune.analysing = false;
    if (!outcome.analysis) outcome.analysis = std::make_shared<tune::Analysis>();
    tune::Analysis& a = *outcome.analysis;
    // The region is recorded for failed and cancelled runs as well, before the early returns
    // below.
    tune.analysedMediaId = start.mediaId;
    tune.analysedOffset = start.offset;
    tune.analysedLength = start.length;
    // Only the pitch track is moved out; the notes and the key of `a` are still needed further
    // down.
    tune.track = std::make_shared<const pitch::Track>(std::move(a.track));
    tune.analysedNotes = a.notes;
    tune.detectedKey = a.key;
    tune.fitRequested = true;
    tune.selection.clear();
    tune.analysisFailed = outcome.failed;
    // Failure and cancellation return before the proposal is built, so `tune.proposal` keeps its
    // previous value.
    if (outcome.failed) {
        tune.message = "No se pudo analizar este clip";
        return;
    }
    if (!outcome.complete) {
        tune.message = "Analisis cancelado";
        return;
    }
    ClipTune proposal;
    proposal.source = start.mediaId;
    proposal.sourceOffset = start.offset;
    proposal.length = start.length;
    int key = 0, scale = 0;
    if (pitch::parseKey(projectKey, key, scale)) {
        proposal.key = key;
        proposal.scale = scale;
    } else if (a.key.valid) {
        proposal.key = a.key.key;
        proposal.scale = a.key.scale;
    }
    proposal.notes = tune::notesFromAnalysis(a.notes);
    tune.proposal = std::move(proposal);
    if (a.notes.empty()) tune.message = "No se han encontrado notas con tono en este clip.";
}

// ---- TUNE renders.

bool tuneSchedulerPass(Project& project, const MediaPool& media, TuneState& tune, int& freeSlots,
                       const StartTuneRender& start) {
    bool changed = false;
    std::vector<std::string> switchOn;
    for (Track& t : project.tracks) {
        for (Clip& c : t.clips) {
            if (c.tune.source.empty()) continue;
            const std::string key = tune.keys.keyFor(c.id, c.tune);
            // An active clip is pointed at the new render at once. An inactive one only has the
            // key noted and goes on playing its current media.
            if (loadedItem(media, key) != nullptr) {
                if (c.tune.tuned != key) {
                    c.tune.tuned = key;
                    if (c.tune.active) c.mediaId = key;
                    changed = true;
                }
                // Erasing the id consumes the request, so the switch happens once. It waits until
                // the render is loaded.
                if (!c.tune.active && tune.activateWhenReady.erase(c.id) > 0) switchOn.push_back(c.id);
                continue;
            }
            if (!mayStart(tune, key, freeSlots) || stillLoading(media, key)) continue;
            const MediaItem* source = loadedItem(media, c.tune.source);
            if (source == nullptr) continue;  // still decoding or missing: a later frame tries again
            TuneRenderStart s;
            s.settings = c.tune;
            s.key = key;
            // Without a matching analysis the track stays null, and the render is called with a
            // null track.
            if (tune.analysisMatches(c.tune.source, c.tune.sourceOffset, c.tune.length)) s.track = tune.track;
            startRender(std::move(s), *source, tune, freeSlots, start);
        }
    }
    // Switching on changes only the clip itself, after the walk over the lists.
    for (const std::string& id : switchOn) changed = project.setClipTuneActive(id, true) || changed;
    return changed;
}

RenderOutcome runTuneRender(const TuneRenderStart& start, Job& job) {
    return runRender(start.source, job, [&](const AudioBuffer& source, RenderOutcome&) {
        return tune::renderTuned(source, start.settings, start.track.get(),
                                 progressInto(start.progress, job));
    });
}

RenderFinish finishTuneRender(TuneState& tune, MediaPool& media, const Project& project,
                              const TuneRenderStart& start, RenderOutcome&& outcome) {
    RenderFinish finish;
    const std::string& key = start.key;
    if (!settleRender(tune, start.generation, key, outcome,
                      "TAVRO TUNE: no se pudo calcular la afinacion de " + start.sourceName, finish))
        return finish;
    fillRenderItem(renderItem(media, key), fileStem(start.sourceName) + "_afinado.wav",
                   std::move(outcome.buffer), std::move(outcome.peaks));
    // Removing the key before appending it keeps the list free of duplicates and ordered from
    // oldest to newest, which the eviction below relies on.
    std::erase(tune.recentRenders, key);
    tune.recentRenders.push_back(key);

    const std::set<std::string> refs = referencedMediaIds(project);
    auto evictable = [&](const std::string& name) { return name != key && refs.count(name) == 0; };
    // Only entries that may go are counted. With nine in the list, one being the new key and one
    // referenced by a clip, seven are evictable, so the loop drops the oldest one and stops at
    // six.
    int64_t count = std::count_if(tune.recentRenders.begin(), tune.recentRenders.end(), evictable);
    for (auto it = tune.recentRenders.begin(); count > 6 && it != tune.recentRenders.end();) {
        if (!evictable(*it)) {
            ++it;
            continue;
        }
        // A render that has been saved leaves this list but stays in the pool.
        const auto item = media.find(*it);
        if (item != media.end() && generatedUnsaved(item->second)) media.erase(item);
        it = tune.recentRenders.erase(it);
        --count;
    }
    finish.syncEngine = true;
    return finish;
}

// ---- Restoration.

bool restoreSchedulerPass(Project& project, const MediaPool& media, RestoreState& restore, int& freeSlots,
                          const StartRestoreRender& start) {
    bool changed = false;
    std::vector<std::string> switchOn;
    for (Track& t : project.tracks) {
        for (Clip& c : t.clips) {
            if (c.restore.source.empty()) continue;
            std::string key = restore::cacheKey(c.restore);
            if (loadedItem(media, key) != nullptr) {
                // A tuned clip is left alone here: its `mediaId` may be the tuned render, which
                // this assignment would replace.
                if (c.restore.restored != key && !isTuned(c)) {
                    c.restore.restored = key;
                    if (c.restore.active) c.mediaId = key;
                    changed = true;
                }
                if (!c.restore.active && restore.activateWhenReady.erase(c.id) > 0) switchOn.push_back(c.id);
                continue;
            }
            if (!mayStart(restore, key, freeSlots) || stillLoading(media, key)) continue;
            const MediaItem* source = loadedItem(media, c.restore.source);
            if (source == nullptr) continue;
            RestoreRenderStart s;
            s.settings = c.restore;
            s.key = key;
            startRender(std::move(s), *source, restore, freeSlots, start);
        }
    }
    for (const std::string& id : switchOn) changed = project.setClipRestoreActive(id, true) || changed;
    return changed;
}

RenderOutcome runRestoreRender(const RestoreRenderStart& start, Job& job) {
    // The report is written straight into the outcome, so it travels to the completion along with
    // the buffer.
    return runRender(start.source, job, [&](const AudioBuffer& source, RenderOutcome& out) {
        return restore::renderRestored(source, start.settings, &out.report,
                                       progressInto(start.progress, job));
    });
}

RenderFinish finishRestoreRender(RestoreState& restore, MediaPool& media, const Project& project,
                                 const RestoreRenderStart& start, RenderOutcome&& outcome) {
    RenderFinish finish;
    const std::string& key = start.key;
    if (!settleRender(restore, start.generation, key, outcome,
                      "Restauracion: no se pudo calcular " + start.sourceName, finish))
        return finish;
    fillRenderItem(renderItem(media, key), fileStem(start.sourceName) + "_restaurado.wav",
                   std::move(outcome.buffer), std::move(outcome.peaks));
    restore.reports[key] = outcome.report;
    const std::set<std::string> refs = referencedMediaIds(project);
    // Unlike the tuning cache, no recent renders are held back. The new key is exempt by name
    // because no clip refers to it until the next pass adopts it.
    for (auto it = media.begin(); it != media.end();) {
        const bool evict = it->first.rfind("rest-", 0) == 0 && it->first != key &&
                           generatedUnsaved(it->second) && refs.count(it->first) == 0;
        // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
        it = evict ? media.erase(it) : std::next(it);
    }
    finish.syncEngine = true;
    return finish;
}

int32_t runHumDetect(const AudioBuffer& source) noexcept {
    try {
        return restore::detectHum(source);
    } catch (...) {
        // An exception becomes 0, which the completion reports in the same way as no hum found.
        return 0;
    }
}

std::optional<Notice> finishHumDetect(RestoreState& restore, int32_t generation, const std::string& clipId,
                                      int32_t hz) {
    if (generation != restore.generation) return std::nullopt;
    restore.detectingHum = false;
    // If another clip has been opened meanwhile, its working copy is not touched, but the toast
    // below still appears.
    if (restore.clipId == clipId) restore.edit.humHz = hz;
    if (hz != 0) return Notice{"Zumbido de red detectado: " + std::to_string(hz) + " Hz", kNoticeCyan, 6.0};
    return Notice{"No se oye zumbido de red en este clip", kNoticeGrey, 6.0};
}

}  // namespace tavro
