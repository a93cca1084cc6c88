// Stem separation of one clip: opening the stems window on a clip, starting the separation
// job ("separate" of the AI worker) and placing every stem on a new track below the clip's
// track as one undo step. stemsOpen, stemsStart and the completions run on the UI thread;
// the job body and its event handler on the job's thread, touching only their copies, the
// shared progress record (under its mutex) and the atomic flags.
#include "app/app.h"
#include "app/worker_job.h"

#include "audio/peak_cache.h"
#include "foundation/ids.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "model/project_folder.h"
#include "ui/widgets.h"
#include "voice/worker_protocol.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tavro {

namespace fs = std::filesystem;
using namespace toast_colour;

ProcessRunner stemsRunner() { return processRunner(); }

namespace {

// One separated stem on its way from the job body, which decodes it, to the completion, which
// places it. The peak is linear: 1.0 is 0 dBFS. A stem enters the outcome only with its audio
// decoded.
struct StemResult {
    std::string stem;
    std::string label;
    std::string path;
    double peak = 0.0;
    AudioProbe probe;
    std::shared_ptr<AudioBuffer> audio;
};

// Filled by the job body and read by the completion through one shared pointer. A failure empties
// the stems, so a partial set never reaches the project.
struct SeparateOutcome {
    std::string error;  // empty on success
    std::vector<StemResult> stems;
    std::string device;
};

// The clip name's file stem: everything before its last dot, unless that dot is the first
// character or there is none.
std::string nameStem(const std::string& name) {
    // Only the part after the last slash counts: "tomas/voz.wav" gives "voz" and ".wav" stays
    // whole. A name ending in a slash gives an empty result, which stemsStart replaces with the
    // track's name.
    const size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

}  // namespace

// Only a MIDI clip is refused here. An id that matches no clip still opens the window and is
// reported by stemsStart; an empty id keeps the clip chosen before.
void App::stemsOpen(const std::string& clipId) {
    const Clip* clip = project.findClipAndTrack(clipId);
    if (clip != nullptr && clip->midi) {
        toast("Separar pistas es para audio; este es un clip MIDI", kWarning, 5.0);
        return;
    }
    windows.stems.show = true;
    if (!clipId.empty()) stems.clipId = clipId;
}

// Every check that can refuse the start comes before the running flag is set, so an early return
// leaves the run state untouched. Once it is set, the job's completion clears it again, whatever
// the outcome.
void App::stemsStart() {
    if (stems.running) return;
    voiceEnsurePaths();
    voiceRefreshEngine();
    if (!voiceLab.engine.installed || voiceLab.engine.outdated || voiceLab.installing) {
        toast("Hace falta el motor de IA de Voice Lab (instalalo o actualizalo desde Voice Lab)", kWarning, 8.0);
        windows.voiceLab.show = true;
        return;
    }
    Track* track = nullptr;
    const Clip* clip = project.findClipAndTrack(stems.clipId, &track);
    if (clip == nullptr) {
        toast("Elige en la Playlist el clip que quieres separar", kWarning, 6.0);
        return;
    }
    auto mit = media.find(clip->mediaId);
    if (mit == media.end() || !mit->second || !mit->second->buffer) {
        toast("El audio de ese clip no esta cargado", kWarning, 6.0);
        return;
    }
    const std::string fallback = track != nullptr ? track->name : std::string("Pista");
    fs::path folder;
    const std::string dir = projectDir();
    // A project with a folder keeps its stems inside it; otherwise they go under the configured
    // projects folder, or the default one when none is set.
    if (!dir.empty())
        folder = utf8ToPath(dir) / "Audio" / "Stems";
    else
        folder = (settings.projectsDir.empty() ? defaultProjectsDir() : utf8ToPath(settings.projectsDir)) /
                 "Pistas separadas";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        toast("No se pudo crear la carpeta " + pathToUtf8(folder) + ": " + ec.message(), kError, 10.0);
        return;
    }
    std::string base = nameStem(clip->name);
    if (base.empty()) base = fallback;
    base = sanitizeFileName(base);
    // The new id keeps input files of different runs apart, even for the same clip.
    const fs::path inputPath = voiceLab.paths.tmp / ("separar_" + newId() + ".wav");

    stems.running = true;
    stems.lastError.clear();
    stems.runningClipId = clip->id;
    // Fresh progress and cancel objects for each run: the job holds its own pointers to them, so a
    // cancel flag left set by an earlier run cannot stop this one.
    stems.progress = std::make_shared<VoiceProgress>();
    stems.cancel = std::make_shared<std::atomic<bool>>(false);

    // Shared ownership keeps the samples alive if the media item goes away while the job runs.
    std::shared_ptr<AudioBuffer> source = mit->second->buffer;
    // Limits the clip to the frames that exist. With 1000 frames, offset 900 and length 300, it
    // takes 100 frames; an offset of 1200 becomes 1000, leaving length 0, which the job reports as
    // an empty clip.
    const int64_t offset = std::clamp<int64_t>(clip->offset, 0, source->frames);
    const int64_t length = std::min<int64_t>(clip->length, source->frames - offset);
    const int projectRate = project.sampleRate;
    const voice::Paths paths = voiceLab.paths;
    auto progress = stems.progress;
    auto cancel = stems.cancel;
    const std::string clipId = clip->id;
    const std::string outDir = pathToUtf8(folder);
    const bool twoStems = stems.twoStems;
    const uint64_t generation = projectGeneration;

    // The locals are captured by copy, so the body needs neither the clip nor the project, which
    // may change meanwhile. The application pointer is there for the completion.
    jobs.submit("Separando pistas", [=, this](Job& job) -> JobManager::Completion {
        auto out = std::make_shared<SeparateOutcome>();
        // Lives until the job body returns, so it outlasts the worker call that reads this path.
        const RemoveOnExit removeInput(inputPath);
        // Returns nothing, so "return fail(...)" both records the error and leaves the guarded
        // block. Stems already decoded are dropped.
        auto fail = [&](const std::string& text) {
            out->stems.clear();
            out->error = text;
        };
        const std::string thrown = runGuarded("Error inesperado en la separacion", [&] {
            if (length < 1) return fail("El clip esta vacio");
            // The input keeps the media's own rate; the stems are decoded at the project's.
            std::string error;
            if (!writeClipWav(*source, offset, length, static_cast<uint32_t>(projectRate), inputPath, error))
                return fail(error);
            const nlohmann::json request =
                voice::buildSeparateRequest(paths, pathToUtf8(inputPath), outDir, base, twoStems);
            const WorkerCall call{paths, stemsRunner(), "separate", progress, cancel, 0.95, true};
            nlohmann::json result;
            if (!runWorkerJob(job, call, request, result, error)) return fail(error);
            std::vector<voice::StemOutput> found;
            if (!voice::parseStemOutputs(result, utf8ToPath(outDir), found) || found.empty())
                return fail("El motor no devolvio las pistas separadas");
            setProgressTitle(progress, "Cargando las pistas");
            // Decoding here keeps that work off the UI thread. One unreadable stem fails the whole
            // separation.
            for (const voice::StemOutput& s : found) {
                StemResult sr{s.stem, s.label, s.path, s.peak, {}, nullptr};
                std::string derr;
                sr.audio = decodeAudioFile(utf8ToPath(s.path), projectRate, derr, nullptr, &sr.probe);
                if (!sr.audio) return fail("No se pudo leer " + s.path + ": " + derr);
                out->stems.push_back(std::move(sr));
            }
            out->device = resultText(result, "device", "cpu");
        });
        // An exception ends up as an ordinary error, so the completion has a single failure path.
        if (!thrown.empty()) fail(thrown);
        job.progress = 1.0;
        return [this, out, clipId, outDir, generation] {
            // Cleared before any of the early returns below, so a new separation can start after a
            // failure or a cancellation too.
            stems.running = false;
            if (!out->error.empty()) {
                // Cancellation arrives as a particular error text. It is told apart here so that
                // the window does not keep it as the last error.
                if (out->error == voice::kErrCancelled) {
                    stems.lastError.clear();
                    toast("Separacion cancelada", kInfo, 8.0);
                } else {
                    stems.lastError = out->error;
                    toast("Separacion fallida: " + out->error, kError, 8.0);
                }
                return;
            }
            // Another project may have been opened during the job. Its media and tracks stay
            // untouched, and the message says where the stem files are.
            if (generation != projectGeneration) {
                toast("El proyecto ya no es el mismo; las pistas separadas estan en " + outDir, kWarning, 12.0);
                return;
            }
            std::vector<std::shared_ptr<MediaItem>> items;
            double largest = 0.0;
            // Builds the items in the order of the stems; the placements below pair both lists by
            // index.
            for (const StemResult& s : out->stems) {
                auto item = std::make_shared<MediaItem>();
                item->id = newId();
                item->path = s.path;
                item->name = pathToUtf8(utf8ToPath(s.path).filename());
                item->probe = s.probe;
                item->buffer = s.audio;
                item->peaks = std::make_shared<PeakCache>(s.audio);
                media[item->id] = item;
                items.push_back(item);
                largest = std::max(largest, s.peak);
            }
            // Looked up again by id because the clip may have been deleted or moved to another
            // track since the start; the pointers found then cannot be reused.
            Track* owner = nullptr;
            const Clip* target = project.findClipAndTrack(clipId, &owner);
            if (target == nullptr || owner == nullptr || project.trackIndexOfClip(clipId) < 0) {
                toast("El clip original ya no existe; las pistas separadas estan en " + outDir, kWarning, 12.0);
                return;
            }
            std::vector<StemPlacement> placements;
            // Placements hold raw item pointers, which stay valid because the items list and the
            // media map own the items.
            for (size_t i = 0; i < out->stems.size(); ++i)
                placements.push_back(StemPlacement{items[i].get(), owner->name + " - " + out->stems[i].label,
                                                   roleFromKey(voice::roleForStem(out->stems[i].stem))});
            // Must come before the tracks are added, so that undo returns to the project without
            // them.
            checkpoint("Separar pistas");
            const std::vector<TrackClipIds> ids = project.addStemTracks(clipId, placements, true);
            markModified();
            if (ids.empty()) {
                toast("No se pudieron colocar las pistas; estan en " + outDir, kWarning, 12.0);
                return;
            }
            // The first stem becomes the current track and clip, and the previous multiple
            // selection is dropped.
            selectedTrackId = ids.front().trackId;
            activeClipId = ids.front().clipId;
            selectedClipIds.clear();
            const std::string device = out->device == "cuda" ? std::string("GPU") : out->device;
            char text[200];
            // The size limit cuts an overlong device name short instead of overrunning the buffer.
            std::snprintf(text, sizeof text, "%d pistas separadas (%s). El clip original queda en silencio.",
                          static_cast<int>(ids.size()), device.c_str());
            toast(text, kSuccess, 10.0);
            // Uses the loudest stem: a peak of 1.25 is 20 * log10(1.25), about +1.9 dB. At exactly
            // 1.0 there is no warning.
            if (largest > 1.0)
                toast("Alguna pista separada pasa de 0 dBFS (pico " +
                          formatDb(static_cast<float>(20.0 * std::log10(largest))) +
                          "): baja la ganancia del clip o el fader.",
                      kWarning, 10.0);
        };
    });
}

}  // namespace tavro
