// Voice Lab operations of the application object: the engine's paths and status, the
// Python search, the engine install, reading a voice model ("inspect"), voice conversion of
// the active clip and the A/B switch. The operations and completions run on the UI thread;
// the job bodies run on their job threads and touch only their copies, the shared progress
// record (under its mutex) and the atomic cancel flags.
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
#include <mutex>
#include <system_error>

namespace tavro {

namespace fs = std::filesystem;
using namespace toast_colour;

namespace {

// Guards runnerOverride, which processRunner reads from job threads while another thread may be
// replacing it.
std::mutex runnerMutex;
ProcessRunner runnerOverride;

}  // namespace

// Replaces the way processes are started for later calls of processRunner. An empty function
// brings back the default, runProcess.
void overrideProcessRunner(ProcessRunner runner) {
    std::lock_guard<std::mutex> lock(runnerMutex);
    runnerOverride = std::move(runner);
}

// Returns a copy, so the lock is released before any process starts. A job that already holds a
// runner keeps it when the override changes.
ProcessRunner processRunner() {
    {
        std::lock_guard<std::mutex> lock(runnerMutex);
        if (runnerOverride) return runnerOverride;
    }
    return [](const std::vector<std::string>& argv, const ProcessLineFn& onLine, const std::atomic<bool>* cancel,
              int32_t& exitCode, int32_t timeoutMs) {
        return runProcess(argv, onLine, cancel, exitCode, timeoutMs);
    };
}

namespace {

// What the window's "Es mi voz ..." box asks for; also the conversion's own refusal.
constexpr const char* kNeedsConsent = "Confirma que tienes permiso para usar esa voz";

// The folder the converted voice goes to.
fs::path conversionFolder(const App& app) {
    // An empty projectDir means that the project has no path yet or that its path could not be
    // converted. The voice then goes to "Conversiones" under the projects folder.
    const std::string dir = app.projectDir();
    if (!dir.empty()) return utf8ToPath(dir) / "Audio" / "Converted";
    const fs::path projects =
        app.settings.projectsDir.empty() ? defaultProjectsDir() : utf8ToPath(app.settings.projectsDir);
    return projects / "Conversiones";
}

// What a conversion job hands its completion.
struct ConvertOutcome {
    // The completion tests this first; the other fields are complete only when it is empty.
    std::string error;  // empty on success
    std::string outputPath;
    AudioProbe probe;
    std::shared_ptr<AudioBuffer> audio;
    nlohmann::json result;
};

}  // namespace

// Works out the paths once and keeps them. Every operation that copies voiceLab.paths into a job
// must call this beforehand, or the job would get unset paths.
void App::voiceEnsurePaths() {
    if (voiceLab.pathsReady) return;
    voiceLab.paths = voice::makePaths(voiceEngineDir(), utf8ToPath(baseDir));
    voiceLab.pathsReady = true;
}

// Reads the engine's status anew on each call. engineRead only tells voiceInspect that a first
// reading has been made.
void App::voiceRefreshEngine() {
    voiceEnsurePaths();
    voiceLab.engine = voice::readEngineStatus(voiceLab.paths);
    voiceLab.engineRead = true;
}

// The search runs on a job thread and fills its own record; voiceLab changes only in the
// completion. voiceStartInstall depends on the result, as it refuses to run until a Python was
// found.
void App::voiceCheckPython() {
    if (voiceLab.checkingPython) return;
    voiceLab.checkingPython = true;
    jobs.submit("Buscando Python", [this](Job& job) -> JobManager::Completion {
        auto found = std::make_shared<voice::PythonFound>();
        try {
            *found = voice::findSystemPython(processRunner());
        } catch (const std::exception& e) {
            // A throw becomes a "not found" result, so the completion is still returned and clears
            // checkingPython. Otherwise later searches would be refused.
            found->found = false;
            found->message = std::string("No se pudo buscar Python: ") + e.what();
        } catch (...) {
            found->found = false;
            found->message = "No se pudo buscar Python: error desconocido";
        }
        job.progress = 1.0f;
        return [this, found] {
            voiceLab.python = *found;
            voiceLab.pythonChecked = true;
            voiceLab.checkingPython = false;
        };
    });
}

void App::voiceStartInstall() {
    // Install and conversion exclude each other: both use the engine's folders and both replace
    // voiceLab.progress and voiceLab.cancel, so a second job would take the window's progress and
    // cancel button from the first.
    if (voiceLab.installing || voiceLab.converting || !voiceLab.python.found) return;
    voiceEnsurePaths();
    voiceLab.installing = true;
    voiceLab.installError.clear();
    // New objects for each run, so a cancel or a late progress report from an earlier job cannot
    // reach this one.
    voiceLab.progress = std::make_shared<VoiceProgress>();
    voiceLab.cancel = std::make_shared<std::atomic<bool>>(false);
    const voice::Paths paths = voiceLab.paths;
    const voice::PythonFound python = voiceLab.python;
    auto progress = voiceLab.progress;
    auto cancel = voiceLab.cancel;
    jobs.submit("Instalando el motor de voz", [this, paths, python, progress, cancel](Job& job) -> JobManager::Completion {
        std::string error;
        bool ok = false;
        const std::string thrown = runGuarded("Error inesperado al instalar", [&] {
            // Called by the installer as it advances. The shared record is written under its mutex
            // because the UI thread reads it. An empty title keeps the previous one, so a step can
            // update just its detail and fraction.
            auto report = [&job, progress, cancel](int step, const std::string& title, double fraction,
                                                    const std::string& detail) {
                {
                    std::lock_guard<std::mutex> lock(progress->mutex);
                    progress->step = step;
                    if (!title.empty()) progress->title = title;
                    progress->detail = detail;
                    progress->fraction = fraction;
                }
                job.progress = static_cast<float>(fraction);
                // There are two ways to cancel, the voice lab's own flag and the job's. A
                // cancelled job is passed on to the shared flag at each report, and installEngine
                // also receives the job's flag directly.
                if (job.cancel) cancel->store(true);
            };
            ok = voice::installEngine(paths, python, processRunner(), report, cancel.get(), error, &job.cancel);
        });
        // An exception overrides whatever ok and error held when it was thrown.
        if (!thrown.empty()) {
            ok = false;
            error = thrown;
        }
        job.progress = 1.0f;
        return [this, ok, error] {
            voiceLab.installing = false;
            // The status is read again after a failure too, since an interrupted install may have
            // changed what is on disk.
            voiceRefreshEngine();
            if (ok) {
                // A model that could not be read before the engine was there is read again.
                for (auto it = voiceLab.modelInfo.begin(); it != voiceLab.modelInfo.end();)
                    it = it->second.contains("error") ? voiceLab.modelInfo.erase(it) : std::next(it);
                toast("Motor de voz instalado. Elige un modelo y un clip para convertir.", kSuccess, 8.0);
            } else {
                // A cancelled install also leaves its text here; only the toast tells the two
                // cases apart, by comparing with kErrCancelled.
                voiceLab.installError = error;
                toast(error == voice::kErrCancelled ? "Instalacion cancelada" : "No se pudo instalar el motor de voz",
                      kWarning, 6.0);
            }
        };
    });
}

// Reads a model's details through the worker and caches them in modelInfo by path. A failure is
// cached as well, as an object with an "error" key, which voiceChooseModel and the install's
// completion look for to try again.
void App::voiceInspect(const std::string& modelPath) {
    if (modelPath.empty() || voiceLab.inspecting.count(modelPath) != 0) return;
    voiceEnsurePaths();
    if (!voiceLab.engineRead) voiceRefreshEngine();
    if (!voiceLab.engine.installed) return;
    // Blocks a second reading of the same path until the completion removes it; different models
    // can be read at the same time.
    voiceLab.inspecting.insert(modelPath);
    const voice::Paths paths = voiceLab.paths;
    jobs.submit("Leyendo modelo de voz", [this, paths, modelPath](Job& job) -> JobManager::Completion {
        auto info = std::make_shared<nlohmann::json>();
        const std::string thrown = runGuarded("No se pudo leer el modelo", [&] {
            nlohmann::json request = {{"base_dir", voice::pathText(paths.base)},
                                      {"model", modelPath},
                                      {"index", voice::findIndexFile(modelPath)}};
            voice::WorkerResult r =
                voice::runWorker(paths, processRunner(), "inspect", request, {}, &job.cancel, 300000);
            // A worker that reports success but returns something other than an object counts as a
            // failure with the generic message, so a stored entry is an object either way.
            if (r.ok && r.result.is_object()) {
                *info = r.result;
            } else {
                // A cancelled reading is no fault of the worker, so its output is not logged.
                if (!r.ok && !r.cancelled) logWorkerOutput("inspect", r.log);
                *info = {{"error", r.ok ? std::string(voice::kErrWorkerGeneric) : r.error}};
            }
        });
        if (!thrown.empty()) *info = {{"error", thrown}};
        job.progress = 1.0f;
        return [this, modelPath, info] {
            voiceLab.inspecting.erase(modelPath);
            voiceLab.modelInfo[modelPath] = *info;
        };
    });
}

// Sets the model and its index, then starts a reading only when no good one is cached. Choosing a
// model gives no permission; voiceStartConvert checks consented separately.
void App::voiceChooseModel(const std::string& modelPath) {
    voiceLab.modelPath = modelPath;
    std::string ext = pathToUtf8(utf8ToPath(modelPath).extension());
    // Lowercases ASCII letters only, so ".TAVROVOICE" matches the test below.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A .tavrovoice model is used without a separate index file; for other models the index is
    // looked up from the model's path.
    voiceLab.indexPath = ext == ".tavrovoice" ? std::string() : voice::findIndexFile(modelPath);
    auto it = voiceLab.modelInfo.find(modelPath);
    // A failed read (a time-out, an engine installed since) is tried again on a new choice.
    if (it != voiceLab.modelInfo.end() && it->second.contains("error")) {
        voiceLab.modelInfo.erase(it);
        it = voiceLab.modelInfo.end();
    }
    if (it == voiceLab.modelInfo.end()) voiceInspect(modelPath);
}

// Checks everything on the UI thread, copies what the job needs, and leaves conversion and
// decoding to the job. The completion then adds the voice as a new track. Each refusal comes
// before converting is set, so none of them can leave the lab marked as busy.
void App::voiceStartConvert() {
    voiceEnsurePaths();
    if (voiceLab.converting || voiceLab.installing) return;
    Track* track = nullptr;
    const Clip* clip = project.findClipAndTrack(activeClipId, &track);
    if (clip == nullptr || clip->midi) {
        toast("Selecciona en la Playlist el clip de voz que quieres convertir", kWarning, 6.0);
        return;
    }
    auto mit = media.find(clip->mediaId);
    if (mit == media.end() || !mit->second || !mit->second->buffer) {
        toast("El audio de ese clip no esta cargado", kWarning, 6.0);
        return;
    }
    if (voiceLab.modelPath.empty()) {
        toast("Elige un modelo de voz", kWarning, 5.0);
        return;
    }
    // No path converts a voice without its permission tick.
    if (voiceLab.consented.count(voiceLab.modelPath) == 0) {
        toast(kNeedsConsent, kWarning, 5.0);
        return;
    }
    const std::string voiceName = pathToUtf8(utf8ToPath(voiceLab.modelPath).stem());
    // A track "Vox" with the model file "choir.pth" gives "Vox (choir)".
    const std::string trackName = (track != nullptr ? track->name : std::string("Voz")) + " (" + voiceName + ")";
    const fs::path folder = conversionFolder(*this);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The return value of create_directories is not used, as it is false for a folder that already
    // exists. The error code and the directory test decide instead.
    if (ec || !fs::is_directory(folder)) {
        toast("No se pudo crear la carpeta " + pathToUtf8(folder) + ": " + ec.message(), kError, 10.0);
        return;
    }
    const fs::path outputPath = uniquePath(
        folder / utf8ToPath(sanitizeFileName(voice::convertedFileName(clip->name, voiceName, voiceLab.convert.transpose))));
    // The new id gives each run its own input file in the engine's temporary folder.
    const fs::path inputPath = voiceLab.paths.tmp / ("entrada_" + newId() + ".wav");

    voiceLab.lastError.clear();
    // No early return follows before the job is submitted; the completion clears the flag on every
    // path.
    voiceLab.converting = true;
    voiceLab.progress = std::make_shared<VoiceProgress>();
    voiceLab.cancel = std::make_shared<std::atomic<bool>>(false);

    // Sharing the buffer keeps the samples alive if the clip or the whole project goes away during
    // the conversion.
    std::shared_ptr<AudioBuffer> source = mit->second->buffer;
    const int64_t first = std::max<int64_t>(0, clip->offset);
    // Limits the clip to what the media holds: offset 1000 and length 5000 in a buffer of 4000
    // frames leave 3000. An offset past the end gives a negative count, which the job reports as
    // an empty clip.
    const int64_t frames = std::min<int64_t>(clip->length, source->frames - first);
    const int projectRate = project.sampleRate;
    const voice::Paths paths = voiceLab.paths;
    // A copy, so changes made in the window during the job affect only the next conversion.
    voice::ConvertSettings convertSettings = voiceLab.convert;
    convertSettings.model = voiceLab.modelPath;
    convertSettings.index = voiceLab.indexPath;
    auto progress = voiceLab.progress;
    auto cancel = voiceLab.cancel;
    const std::string clipId = clip->id;
    const uint64_t generation = projectGeneration;

    // The job captures copies and ids, not the clip or track pointers, which edits could
    // invalidate while it runs. The captured this is used only by the completion.
    jobs.submit("Convirtiendo voz", [=, this](Job& job) -> JobManager::Completion {
        auto out = std::make_shared<ConvertOutcome>();
        // Declared outside the guarded block, so the temporary input lasts through the worker's
        // run and goes when the job body ends, after success, failure or an exception.
        const RemoveOnExit removeInput(inputPath);
        // Returns nothing, so "return fail(...)" records the text and leaves the guarded block in
        // one statement.
        auto fail = [&](const std::string& text) { out->error = text; };
        const std::string thrown = runGuarded("Error inesperado en la conversion", [&] {
            if (frames <= 0) return fail("El clip esta vacio");
            // The input keeps the media's own rate; the worker answers at the project's.
            std::string error;
            if (!writeClipWav(*source, first, frames, static_cast<uint32_t>(projectRate), inputPath, error))
                return fail(error);
            const nlohmann::json request = voice::buildConvertRequest(paths, convertSettings, pathToUtf8(inputPath),
                                                                      pathToUtf8(outputPath), projectRate);
            const WorkerCall call{paths, processRunner(), "convert", progress, cancel, 0.97, false};
            nlohmann::json result;
            if (!runWorkerJob(job, call, request, result, error)) return fail(error);
            setProgressTitle(progress, "Cargando el resultado");
            std::string derr;
            // Decoded at the project's rate here on the job thread, so the UI does not wait for
            // the file.
            out->audio = decodeAudioFile(outputPath, projectRate, derr, nullptr, &out->probe);
            if (!out->audio) return fail("No se pudo leer el archivo convertido: " + derr);
            out->outputPath = pathToUtf8(outputPath);
            out->result = std::move(result);
        });
        if (!thrown.empty()) fail(thrown);
        job.progress = 1.0f;
        // Back on the UI thread, where the project may have changed since the start. Each check
        // below therefore looks at the present state, and the converted file stays on disk even
        // when it cannot be placed.
        return [this, out, clipId, trackName, generation] {
            voiceLab.converting = false;
            if (!out->error.empty()) {
                // A cancel is the user's choice, not an error, so lastError stays empty.
                const bool cancelled = out->error == voice::kErrCancelled;
                voiceLab.lastError = cancelled ? std::string() : out->error;
                if (cancelled)
                    toast("Conversion cancelada", kInfo, 8.0);
                else
                    toast("Conversion fallida: " + out->error, kError, 8.0);
                return;
            }
            // Another project was opened or this one was closed meanwhile, so the clip id no
            // longer refers to the project that started the job.
            if (generation != projectGeneration) {
                toast("El proyecto ya no es el mismo; la voz convertida esta en " + out->outputPath, kWarning, 12.0);
                return;
            }
            auto item = std::make_shared<MediaItem>();
            item->id = newId();
            item->path = out->outputPath;
            item->name = pathToUtf8(utf8ToPath(out->outputPath).filename());
            item->probe = out->probe;
            item->buffer = out->audio;
            item->peaks = std::make_shared<PeakCache>(out->audio);
            media[item->id] = item;

            Track* original = nullptr;
            const Clip* c = project.findClipAndTrack(clipId, &original);
            if (c == nullptr || original == nullptr || project.trackIndexOfClip(clipId) < 0) {
                toast("El clip original ya no existe; la voz convertida esta en " + out->outputPath, kWarning, 12.0);
                return;
            }
            // Copied now because adding a track can move the track array and leave original
            // dangling.
            const std::string originalId = original->id;
            // Comes before the track is added, so that one undo takes back the whole conversion.
            checkpoint("Convertir voz");
            const TrackClipIds ids = project.addConvertedTrack(clipId, *item, trackName, true);
            markModified();
            if (ids.trackId.empty()) {
                toast("No se pudo colocar la voz convertida; el archivo esta en " + out->outputPath, kWarning, 12.0);
                return;
            }
            // The A/B pair is kept by id, so voiceToggleAB can find both tracks after later edits
            // or notice that one is gone.
            voiceLab.abOriginalTrackId = originalId;
            voiceLab.abConvertedTrackId = ids.trackId;
            selectedTrackId = ids.trackId;
            activeClipId = ids.clipId;
            // Drops the earlier multiple selection, so the new clip alone is the active one.
            selectedClipIds.clear();
            char text[220];
            // Values that the worker left out print as 0.0 or "cpu". snprintf cuts the text to the
            // buffer if it is longer.
            std::snprintf(text, sizeof text,
                          "Voz convertida: %.1f s de audio en %.1f s (%s). La pista original queda en silencio: "
                          "usa A/B para comparar.",
                          resultNumber(out->result, "input_seconds", 0.0), resultNumber(out->result, "seconds", 0.0),
                          resultText(out->result, "device", "cpu").c_str());
            toast(text, kSuccess, 10.0);
            // The peak is linear, with 1.0 as full scale: 1.25 reads as about +1.9 dB. A missing
            // value counts as 0 and gives no warning, and the test also keeps log10 away from
            // zero.
            const double peak = resultNumber(out->result, "peak", 0.0);
            if (peak > 1.0)
                toast("La voz convertida pasa de 0 dBFS (pico " + formatDb(static_cast<float>(20.0 * std::log10(peak))) +
                          "): baja la ganancia del clip o el fader.",
                      kWarning, 10.0);
        };
    });
}

// Swaps which of the two tracks of the latest conversion is heard, as one undo step.
void App::voiceToggleAB() {
    Track* original = project.findTrack(voiceLab.abOriginalTrackId);
    Track* converted = project.findTrack(voiceLab.abConvertedTrackId);
    if (original == nullptr || converted == nullptr) {
        toast("Convierte primero un clip para comparar", kInfo, 4.0);
        return;
    }
    const std::string originalId = original->id, convertedId = converted->id;
    checkpoint("Comparar A/B");
    // The pointers are fetched again because the checkpoint may have invalidated them; the ids
    // were copied for this.
    original = project.findTrack(originalId);
    converted = project.findTrack(convertedId);
    // The original's mute alone decides, and the converted track gets the opposite, so exactly one
    // is unmuted afterwards. If both were sounding, the original is muted and the converted voice
    // stays.
    const bool m = original->mute;
    original->mute = !m;
    converted->mute = m;
    markModified();
    // Here m is the state before the switch: true means that the original was muted and is the one
    // heard now.
    toast(m ? "A/B: suena la voz ORIGINAL" : "A/B: suena la voz CONVERTIDA", kNotice, 3.0);
}

}  // namespace tavro
