// Voice-model training operations of the application object: listing, opening, creating and
// saving trainings, adding and removing their audio sources, and the dataset, training and
// export jobs with their completions, the merging of finished epochs and the pause at
// program exit. The operations and completions run on the UI thread; the job bodies and
// their event handlers run on their job threads and touch only their copies, the shared
// progress record (under its mutex) and the atomic flags. Every job body catches what it
// throws and hands back a failure completion, so a task never stays set.
#include "app/app.h"

#include "export/wav_writer.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "model/project_folder.h"
#include "training/training_text.h"
#include "voice/worker_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tavro {

namespace fs = std::filesystem;
using namespace toast_colour;

// The dataset, training and export jobs all get their process runner here, so a change reaches the
// three of them.
ProcessRunner trainRunner() { return processRunner(); }

namespace {

constexpr uint32_t kTrainViolet = 0xA88AFF;
// Checked before each entry of a folder walk against the sources gathered so far, from earlier
// paths too. Files named directly are added without this check.
constexpr size_t kMaxFolderSources = 2000;

fs::path modelsFolder() { return defaultProjectsDir() / "Modelos de voz"; }

int intOr(const nlohmann::json& obj, const char* key, int fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    // Reading as double takes integers and fractions alike. The clamp must come before the cast,
    // since converting a double outside the int range is undefined: 1e12 becomes 2000000000, and
    // 4.9 becomes 4.
    const double v = it->get<double>();
    return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}

// The last step as the record's "last_step".
nlohmann::json lastStepRecord(const TrainStep& s) {
    return {{"epoch", s.epoch}, {"step", s.step}, {"steps", s.steps}};
}

// What the add-sources job hands its completion.
struct SourcesOutcome {
    std::vector<nlohmann::json> entries;
    std::vector<std::string> errors;
    bool cancelled = false;
};

// The event handler of the dataset and export jobs: "progress" moves the bar, nothing
// else counts; a cancel request of the job system reaches the worker through `cancel`.
voice::WorkerEventFn progressHandler(Job& job, const std::shared_ptr<VoiceTrainProgress>& progress,
                                     const std::shared_ptr<std::atomic<bool>>& cancel) {
    // The job is held by reference, so the handler must not outlive the job body; the callers pass
    // it straight to runWorker inside that body. The shared pointers are copied, which keeps both
    // records alive if the UI drops its own.
    return [&job, progress, cancel](const voice::WorkerEvent& e) {
        if (e.event == "progress") {
            std::lock_guard<std::mutex> lock(progress->mutex);
            progress->stage = e.stage;
            progress->fraction = e.value;
            job.progress = e.value;
        }
        // This relay runs when an event arrives, whatever its kind. A silent worker does not
        // trigger it, which is why runWorker is also given the job's own flag.
        if (job.cancel) cancel->store(true);
    };
}

// A worker result standing for a job body that threw.
voice::WorkerResult thrownResult(const std::exception* e) {
    // A null pointer stands for something thrown that is not a std::exception, which leaves no
    // text to add. The completions then handle the result like an ordinary worker failure.
    voice::WorkerResult r;
    r.ok = false;
    r.error = e != nullptr ? std::string("error inesperado: ") + e->what() : std::string("error inesperado");
    return r;
}

void removeQuietly(const fs::path& path) {
    // The error_code form does not throw, and a file that is already gone is no error. Callers can
    // therefore clear checkpoints and flags without first testing that they exist.
    std::error_code ec;
    fs::remove(path, ec);
}

}  // namespace

void App::openVoiceTraining() {
    // Training is shown inside the project workspace, so an untitled project is made if none is
    // open. An open project is left as it is.
    if (!projectOpen) newUntitledProject();
    pendingWorkspace = "Voice Lab";
    windows.voiceLab.show = true;
    training.selectTab = true;
    toast("Voice Lab > Entrenar: crea un entrenamiento, anade tu voz y prepara el dataset", kTrainViolet, 8.0);
}

// --- Listing, opening, creating, saving.

namespace {

// Opening by path: the list hands over folders as the file system names them, which need
// not be UTF-8.
void openTrainingAt(App& app, const fs::path& folder) {
    TrainingState& t = app.training;
    // While a task is set the open training must not change: the job's completion writes its
    // results into training.current and relies on finding there the training it started from.
    if (!t.task.empty()) return;
    // Loading goes into a local first, so a folder that fails to load leaves the training already
    // open untouched, together with its parameters and progress.
    Training loaded;
    std::string error;
    if (!Training::load(folder, loaded, error)) {
        app.toast("No se pudo abrir el entrenamiento: " + error, kError, 8.0);
        return;
    }
    t.current = std::move(loaded);
    t.open = true;
    t.lastError.clear();
    t.progress.reset();
    const nlohmann::json& doc = t.current.doc;
    const nlohmann::json none = nlohmann::json::object();
    // Falls back to an empty object when "params" is missing or of another type, so the three
    // reads below need no checks of their own and give 100, 4 and 5.
    const nlohmann::json& params = doc.contains("params") && doc["params"].is_object() ? doc["params"] : none;
    t.params.epochs = intOr(params, "epochs", 100);
    t.params.batchSize = intOr(params, "batch_size", 4);
    t.params.saveEvery = intOr(params, "save_every", 5);
}

}  // namespace

void App::voiceTrainList() {
    training.list = listTrainings(trainingsRoot(defaultProjectsDir()));
    training.listLoaded = true;
    // The first entry is opened just when nothing is open yet, so refreshing the list does not
    // switch away from the training in use.
    if (!training.open && !training.list.empty()) openTrainingAt(*this, training.list.front().folder);
}

void App::voiceTrainOpen(const std::string& folder) {
    fs::path path;
    // The conversion throws on text it cannot turn into a path. The message is held back while a
    // task runs, matching openTrainingAt, which then ignores the request silently.
    try {
        path = utf8ToPath(folder);
    } catch (const std::exception&) {
        if (training.task.empty()) toast("No se pudo abrir el entrenamiento: ruta no valida", kError, 8.0);
        return;
    }
    openTrainingAt(*this, path);
}

void App::voiceTrainCreate() {
    // Nothing is created until a choice of 0 (own voice) or 1 (authorised voice) has been made and
    // confirmed. This return is silent, so the consent record below cannot be written from an
    // unset choice such as -1.
    if ((windows.voiceTraining.consentChoice != 0 && windows.voiceTraining.consentChoice != 1) ||
        !windows.voiceTraining.consentConfirmed)
        return;
    const bool own = windows.voiceTraining.consentChoice == 0;
    // Exactly one of own_voice and authorized is true, and the statement matches it. The record
    // goes to Training::create, so it belongs to the training from its creation.
    const nlohmann::json consent = {{"own_voice", own},
                                    {"authorized", !own},
                                    {"statement", own ? kOwnVoiceStatement : kAuthorizedStatement},
                                    {"confirmed_at", isoTimestamp()}};
    static const char* const kRates[] = {"40k", "48k", "32k"};
    // The index is clamped before the lookup, so a stray value still lands in the table: 7 picks
    // "32k" and -1 picks "40k".
    const std::string rate = kRates[std::clamp(windows.voiceTraining.newRate, 0, 2)];
    // The name and creator are fixed character arrays read as C strings, so the last byte is
    // forced to zero before either is passed on.
    windows.voiceTraining.newName[sizeof windows.voiceTraining.newName - 1] = '\0';
    windows.voiceTraining.newCreator[sizeof windows.voiceTraining.newCreator - 1] = '\0';
    Training created;
    std::string error;
    if (!Training::create(trainingsRoot(defaultProjectsDir()), windows.voiceTraining.newName,
                          windows.voiceTraining.newCreator, rate, consent, created, error)) {
        toast("No se pudo crear el entrenamiento: " + error, kError, 8.0);
        return;
    }
    windows.voiceTraining.showCreate = false;
    windows.voiceTraining.consentConfirmed = false;
    // Consent is cleared after each successful creation, so the next training needs its own choice
    // and confirmation. A failed creation returns earlier and keeps the form as filled in.
    windows.voiceTraining.consentChoice = -1;
    // Marks the list as out of date, since it was read before this folder existed.
    training.listLoaded = false;
    // Goes through the normal opening path, so the state and the parameter defaults are set up
    // just as for a training picked from the list.
    openTrainingAt(*this, created.folder);
    toast("Entrenamiento creado. Anade el audio de la voz (clips del proyecto o archivos).", kSuccess, 7.0);
}

bool App::voiceTrainSave() {
    std::string error;
    // Success is silent and failure raises a toast, so callers can ignore the result when they
    // have nothing to undo.
    if (training.current.save(error)) return true;
    toast("No se pudo guardar el entrenamiento: " + error, kError, 8.0);
    return false;
}

// --- Sources.

void App::voiceTrainAddClips(bool wholeTrack) {
    std::vector<const Clip*> taken;
    if (wholeTrack) {
        const Track* track = project.findTrack(selectedTrackId);
        if (track == nullptr) {
            toast("Selecciona una pista de voz en la Playlist", kWarning, 5.0);
            return;
        }
        // Muted clips are left out when a whole track is taken. A clip added on its own is taken
        // even if muted, because it was chosen directly.
        for (const Clip& c : track->clips)
            if (!c.muted) taken.push_back(&c);
    } else if (const Clip* c = project.findClipAndTrack(activeClipId)) {
        taken.push_back(c);
    }
    std::vector<TrainSource> sources;
    for (const Clip* c : taken) {
        auto it = media.find(c->mediaId);
        // Clips whose media is unknown or has no decoded buffer, or whose length is below one
        // frame, are passed over. If none is left, the toast below says so and no job starts.
        if (it == media.end() || !it->second || !it->second->buffer || c->length < 1) continue;
        TrainSource s;
        s.label = c->name.empty() ? std::string("clip") : c->name;
        // Shares the media buffer and records only a range in it; the samples are copied later on
        // the job thread.
        s.audio = it->second->buffer;
        s.offset = c->offset;
        s.length = c->length;
        // The copy keeps the media buffer's own rate: its frames were decoded at that rate,
        // whatever the project's is.
        s.rate = s.audio->sampleRate > 0 ? static_cast<int>(s.audio->sampleRate) : project.sampleRate;
        sources.push_back(std::move(s));
    }
    if (sources.empty()) {
        toast(wholeTrack ? "Esa pista no tiene clips con audio cargado" : "Selecciona un clip con audio en la Playlist",
              kWarning, 5.0);
        return;
    }
    startAddSources(*this, std::move(sources));
}

void App::voiceTrainAddPaths(const std::vector<std::string>& paths) {
    std::vector<TrainSource> sources;
    // The entry has a path and no audio, which is how the job tells a file to decode from a clip
    // to cut.
    auto take = [&](const fs::path& p) {
        TrainSource s;
        s.label = pathText(p.filename());
        s.path = p;
        sources.push_back(std::move(s));
    };
    for (const std::string& text : paths) {
        fs::path p;
        try {
            p = utf8ToPath(text);
        } catch (const std::exception&) {
            // One unreadable path is skipped so that the others in the same request still count.
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            // The error_code forms keep the walk from throwing. Folders without permission are
            // skipped, while another iteration error ends the walk and keeps the files found so
            // far.
            fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (sources.size() >= kMaxFolderSources) break;
                std::error_code fec;
                if (it->is_regular_file(fec) && !fec && isSupportedAudioFile(it->path())) take(it->path());
            }
        } else if (fs::is_regular_file(p, ec) && isSupportedAudioFile(p)) {
            take(p);
        }
    }
    if (sources.empty()) {
        toast("No se encontro audio compatible (WAV, FLAC, MP3, OGG...)", kWarning, 6.0);
        return;
    }
    // Directory order is unspecified, so sorting makes the same folder give the same order each
    // time. The sort covers the whole request, not each folder apart.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const TrainSource& a, const TrainSource& b) { return a.path < b.path; });
    startAddSources(*this, std::move(sources));
}

void startAddSources(App& app, std::vector<TrainSource> sources) {
    TrainingState& t = app.training;
    // One task at a time: the name set below blocks further starts until the completion clears it.
    // A refused request is dropped without a message.
    if (sources.empty() || !t.task.empty() || !t.open) return;
    t.task = "sources";
    t.lastError.clear();
    t.progress = std::make_shared<VoiceTrainProgress>();
    auto progress = t.progress;
    // The job works on this copy because the UI may go on editing training.current. New entries
    // travel back in the outcome and are merged on the UI thread.
    const Training copy = t.current;
    auto list = std::make_shared<std::vector<TrainSource>>(std::move(sources));
    App* appPtr = &app;

    // The body leaves the application pointer alone and passes it to the completion, so the
    // application object must outlive the queued job and its completion.
    app.jobs.submit("Anadiendo audio al entrenamiento", [appPtr, progress, copy, list](Job& job) -> JobManager::Completion {
        auto out = std::make_shared<SourcesOutcome>();
        try {
            std::error_code ec;
            fs::create_directories(trainSourcesDir(copy), ec);
            const size_t n = list->size();
            for (size_t i = 0; i < n && !job.cancel; ++i) {
                const TrainSource& src = (*list)[i];
                // Progress counts the sources already handled: with four they start at 0, 0.25,
                // 0.5 and 0.75, and 1.0 is set after the loop.
                const double f = static_cast<double>(i) / static_cast<double>(n);
                {
                    // The lock covers just these two fields. Decoding and writing happen outside
                    // it, so the UI is not kept waiting for a long file.
                    std::lock_guard<std::mutex> lock(progress->mutex);
                    progress->stage = "Copiando " + src.label;
                    progress->fraction = f;
                }
                job.progress = f;
                std::shared_ptr<AudioBuffer> buffer;
                const bool fromClip = src.audio != nullptr;
                if (!fromClip) {
                    std::string derr;
                    buffer = decodeAudioFile(src.path, 0, derr);
                    if (!buffer) {
                        out->errors.push_back(src.label + ": " + derr);
                        continue;
                    }
                } else {
                    // The clip's range is cut to what the buffer holds: with 48000 frames, an
                    // offset of 40000 and a length of 20000, 8000 frames are copied.
                    const int64_t available = src.audio->frames - src.offset;
                    const int64_t frames = std::min(src.length, available);
                    // An empty range or a negative offset is skipped without an error entry;
                    // copying from it would read outside the channel data.
                    if (frames <= 0 || src.offset < 0) continue;
                    buffer = std::make_shared<AudioBuffer>();
                    buffer->allocate(static_cast<int>(src.audio->channels.size()), static_cast<uint64_t>(frames),
                                     static_cast<uint32_t>(std::max(1, src.rate)));
                    for (size_t c = 0; c < src.audio->channels.size(); ++c)
                        std::copy_n(src.audio->channels[c].begin() + src.offset, frames, buffer->channels[c].begin());
                }
                const fs::path target = trainSourceFileName(copy, src.label);
                WavOptions options;
                options.format = WavFormat::Float32;
                options.dither = true;
                options.seed = kDefaultDitherSeed;
                std::string werr;
                // A failed write is noted and the loop moves on, so one bad file does not cost the
                // rest. The entry below is added after the file is written, so the record names no
                // failed copy.
                if (!writeWav(target, *buffer, options, werr)) {
                    out->errors.push_back(src.label + ": " + werr);
                    continue;
                }
                // Seconds come from the buffer's own rate: 96000 frames at 48000 give 2.0. The
                // divisor is at least 1, so a rate of 0 does not divide by zero.
                out->entries.push_back({{"file", pathText(target.filename())},
                                        {"label", validUtf8(src.label)},
                                        {"from", fromClip ? "clip" : "file"},
                                        {"seconds", static_cast<double>(buffer->frames) /
                                                        std::max<double>(1.0, buffer->sampleRate)}});
            }
        } catch (const std::exception& e) {
            out->errors.push_back(std::string("error inesperado: ") + e.what());
        } catch (...) {
            out->errors.push_back("error inesperado");
        }
        out->cancelled = job.cancel;
        job.progress = 1.0;
        return [appPtr, out] {
            App& a = *appPtr;
            TrainingState& st = a.training;
            // The task is cleared before the early return, so a training closed meanwhile does not
            // block the next job.
            st.task.clear();
            st.progress.reset();
            if (!st.open) return;
            nlohmann::json& doc = st.current.doc;
            if (!doc["sources"].is_array()) doc["sources"] = nlohmann::json::array();
            // Entries are recorded even after a cancel or an error, because their files already
            // lie in the sources folder.
            for (const auto& e : out->entries) doc["sources"].push_back(e);
            // A report describes the sources it was made from, so new audio makes it stale.
            // Without a report there is nothing to mark.
            if (!out->entries.empty() && doc.contains("report") && doc["report"].is_object())
                doc["dataset_stale"] = true;
            a.voiceTrainSave();
            if (!out->errors.empty()) {
                st.lastError = "No se pudieron anadir " + std::to_string(out->errors.size()) + " archivos. " +
                               out->errors.front();
                a.toast(st.lastError, kWarning, 10.0);
                return;
            }
            if (out->cancelled) return;
            const size_t n = out->entries.size();
            a.toast(n == 1 ? std::string("1 audio anadido al entrenamiento")
                           : std::to_string(n) + " audios anadidos al entrenamiento",
                    kSuccess, 5.0);
        };
    });
}

void App::voiceTrainRemoveSource(const std::string& path) {
    if (!training.task.empty() || !training.open) return;
    fs::path p;
    try {
        p = utf8ToPath(path);
    } catch (const std::exception&) {
        return;
    }
    // Removal is limited to files directly in this training's sources folder. The comparison is on
    // the path as written, without resolving it: a path ending in "sources/../a.wav" has the
    // parent "sources/.." and is refused.
    if (p.parent_path() != trainSourcesDir(training.current)) return;
    std::error_code ec;
    // remove returns false with no error code when the file does not exist, so both results are
    // tested. The file goes first: if that fails, the record still lists it.
    if (!fs::remove(p, ec) || ec) {
        toast("No se pudo quitar: " + (ec ? ec.message() : std::string("el archivo no existe")), kError, 6.0);
        return;
    }
    nlohmann::json& doc = training.current.doc;
    const std::string name = pathText(p.filename());
    if (doc.contains("sources") && doc["sources"].is_array()) {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& e : doc["sources"]) {
            const std::string file = e.is_object() && e.contains("file") && e["file"].is_string()
                                         ? e["file"].get<std::string>()
                                         : std::string();
            // Entries without a text "file" yield an empty name here and are therefore kept,
            // unlike the entry of the removed file.
            if (file != name) kept.push_back(e);
        }
        doc["sources"] = std::move(kept);
    }
    if (doc.contains("report") && doc["report"].is_object()) doc["dataset_stale"] = true;
    voiceTrainSave();
}

// --- Dataset.

void App::voiceTrainDataset() {
    voiceEnsurePaths();
    // A running task, installation or conversion, or no open training, ends the request silently.
    // The missing audio below gets a message, since the user can act on it.
    if (!training.task.empty() || !training.open || voiceLab.installing || voiceLab.converting) return;
    if (listTrainSources(training.current).empty()) {
        toast("Anade primero audio de la voz", kWarning, 5.0);
        return;
    }
    training.task = "dataset";
    training.lastError.clear();
    training.progress = std::make_shared<VoiceTrainProgress>();
    training.cancel = std::make_shared<std::atomic<bool>>(false);
    auto progress = training.progress;
    auto cancel = training.cancel;
    // Paths and training are copied before the job starts, so the body does not read application
    // state from its own thread.
    const voice::Paths paths = voiceLab.paths;
    const Training copy = training.current;

    jobs.submit("Preparando el dataset de voz", [this, progress, cancel, paths, copy](Job& job) -> JobManager::Completion {
        auto result = std::make_shared<voice::WorkerResult>();
        try {
            // The request is built inside the try, so an exception from it also becomes a failed
            // result and the completion still clears the task.
            const nlohmann::json request = buildDatasetRequest(paths, copy);
            *result = voice::runWorker(paths, trainRunner(), "dataset", request, progressHandler(job, progress, cancel),
                                       cancel.get(), 0, &job.cancel);
        } catch (const std::exception& e) {
            *result = thrownResult(&e);
        } catch (...) {
            *result = thrownResult(nullptr);
        }
        job.progress = 1.0;
        return [this, result] {
            TrainingState& t = training;
            t.task.clear();
            t.progress.reset();
            if (!t.open) return;
            const voice::WorkerResult& r = *result;
            // A failed or cancelled preparation returns before the document is touched, so the
            // earlier report, history and checkpoint remain. A cancel leaves lastError empty
            // because it is not an error to display.
            if (!r.ok) {
                t.lastError = r.cancelled ? std::string() : r.error;
                if (r.cancelled)
                    toast("Preparacion cancelada", kInfo, 8.0);
                else
                    toast("No se pudo preparar el dataset: " + r.error, kError, 8.0);
                return;
            }
            nlohmann::json& doc = t.current.doc;
            doc["report"] = r.result.is_object() ? r.result : nlohmann::json::object();
            doc["dataset_stale"] = false;
            // The epoch history described training on the previous dataset, so it starts again
            // together with the new report.
            doc["history"] = nlohmann::json::array();
            doc["status"] = "dataset";
            // The old checkpoint belongs to the old dataset: "Reanudar" must not continue it.
            removeQuietly(trainCheckpointPath(t.current));
            voiceTrainSave();
            const double kept = jsonNumber(doc["report"], "kept_seconds");
            // Ten minutes of usable voice is the mark for the success colour: 600 seconds shows
            // it, 599 shows the warning colour. The dataset is accepted in both cases.
            toast("Dataset listo: " + formatTrainDuration(kept) + " de voz util.", kept >= 600.0 ? kSuccess : kWarning,
                  8.0);
        };
    });
}

// --- Training.

void App::voiceTrainStart(bool resume) {
    voiceEnsurePaths();
    if (!training.task.empty() || !training.open || voiceLab.installing || voiceLab.converting) return;
    nlohmann::json& doc = training.current.doc;
    // The report is the sign that a dataset was prepared, so its absence stops the start before
    // anything is deleted or saved.
    if (!doc.contains("report") || !doc["report"].is_object()) {
        toast("Prepara primero el dataset", kWarning, 5.0);
        return;
    }
    // A fresh start drops the checkpoint and the history together. Resuming keeps both, so new
    // epochs join the earlier ones.
    if (!resume) {
        removeQuietly(trainCheckpointPath(training.current));
        doc["history"] = nlohmann::json::array();
    }
    // A pause flag left by an earlier run would ask the new one to pause, so it is removed before
    // the worker starts.
    removeQuietly(trainPauseFlagPath(training.current));
    doc["params"] = {{"epochs", training.params.epochs},
                     {"batch_size", training.params.batchSize},
                     {"save_every", training.params.saveEvery}};
    // The parameters and the status reach the disk before the job is queued, so the folder shows a
    // run in progress if the program ends abruptly.
    doc["status"] = "training";
    voiceTrainSave();

    training.task = "train";
    training.pausing = false;
    training.lastError.clear();
    training.progress = std::make_shared<VoiceTrainProgress>();
    training.cancel = std::make_shared<std::atomic<bool>>(false);
    // Starts as true, before the job has begun, so a program exit while it is still queued also
    // takes the pause path.
    training.running = std::make_shared<std::atomic<bool>>(true);
    TrainParams params = training.params;
    // resume is set on a local copy, so the parameters kept in the training state do not carry it
    // into a later start.
    params.resume = resume;
    const nlohmann::json request = buildTrainRequest(voiceLab.paths, training.current, params);
    auto progress = training.progress;
    auto cancel = training.cancel;
    auto running = training.running;
    const voice::Paths paths = voiceLab.paths;

    jobs.submit("Entrenando voz", [this, progress, cancel, running, paths, request](Job& job) -> JobManager::Completion {
        auto result = std::make_shared<voice::WorkerResult>();
        auto last = std::make_shared<TrainStep>();
        auto hasStep = std::make_shared<bool>(false);
        try {
            auto onEvent = [&job, progress, cancel](const voice::WorkerEvent& e) {
                // Held for the whole event because the UI reads the same record. The handler does
                // no disk work, so the wait stays short.
                std::lock_guard<std::mutex> lock(progress->mutex);
                TrainStep step;
                if (e.event == "progress") {
                    progress->stage = e.stage;
                    progress->fraction = e.value;
                    if (e.raw.is_object() && e.raw.contains("device") && e.raw["device"].is_string())
                        progress->device = e.raw["device"].get<std::string>();
                } else if (readTrainStep(e, step)) {
                    progress->step = step;
                    progress->hasStep = true;
                    // An empty stage hands the display over from the preparation text to the step
                    // figures.
                    progress->stage.clear();
                    pushStepMel(progress->stepMel, static_cast<float>(step.lossMel));
                    // Epochs count from 1. In epoch 3 of 10, at step 25 of 50, this gives (2 * 50
                    // + 25) / 500 = 0.25. A zero total gives 0 rather than a division by zero.
                    const double total = static_cast<double>(step.epochs) * step.steps;
                    job.progress = total > 0 ? ((step.epoch - 1.0) * step.steps + step.step) / total : 0.0;
                } else if (isEpochEvent(e)) {
                    // Finished epochs are queued instead of written to the document, which belongs
                    // to the UI thread; voiceTrainRefresh collects them there. "event" is the
                    // message tag and not part of the record.
                    nlohmann::json record = e.raw;
                    record.erase("event");
                    progress->epochQueue.push_back(std::move(record));
                }
                if (job.cancel) cancel->store(true);
            };
            *result = voice::runWorker(paths, trainRunner(), "train", request, onEvent, cancel.get(), 0, &job.cancel);
        } catch (const std::exception& e) {
            *result = thrownResult(&e);
        } catch (...) {
            *result = thrownResult(nullptr);
        }
        // Set after the worker has returned or thrown, so voiceTrainPauseOnExit can stop waiting.
        // The completion cannot serve for that, as it needs the UI thread that is doing the
        // waiting.
        running->store(false);
        job.progress = 1.0;
        {
            // The last step is copied out under the lock, so the completion need not read the
            // shared record for it.
            std::lock_guard<std::mutex> lock(progress->mutex);
            *last = progress->step;
            *hasStep = progress->hasStep;
        }
        return [this, result, last, hasStep] {
            TrainingState& t = training;
            // Merges the epochs still queued before the final status is saved; otherwise the last
            // ones would be absent from the document. Progress is not reset here, unlike in the
            // other jobs, and stays until another training opens or a job replaces it.
            voiceTrainRefresh();
            if (t.open && *hasStep) t.current.doc["last_step"] = lastStepRecord(*last);
            t.task.clear();
            t.pausing = false;
            if (!t.open) return;
            const voice::WorkerResult& r = *result;
            std::string status;
            if (r.ok) {
                // A paused run also ends with ok set, so the worker's own "status" tells a pause
                // from completion. A missing or non-text status counts as trained.
                const bool paused = r.result.is_object() && r.result.contains("status") &&
                                    r.result["status"].is_string() && r.result["status"] == "paused";
                status = paused ? "paused" : "trained";
                toast(paused ? "Entrenamiento en pausa. Puedes reanudarlo cuando quieras."
                             : "Entrenamiento terminado. Exporta el modelo para usarlo.",
                      kSuccess, 8.0);
            } else {
                // Cancelled and failed runs share the status "stopped"; the difference lies in
                // lastError, which stays empty after a cancel.
                status = "stopped";
                t.lastError = r.cancelled ? std::string() : r.error;
                if (r.cancelled)
                    toast("Entrenamiento detenido. Se conserva el ultimo punto de control.", kInfo, 10.0);
                else
                    toast("El entrenamiento fallo: " + r.error, kError, 10.0);
            }
            t.current.doc["status"] = status;
            voiceTrainSave();
            // The flag has served once the run is over, whether it ended by pausing or not.
            removeQuietly(trainPauseFlagPath(t.current));
        };
    });
}

void App::voiceTrainRefresh() {
    if (!training.progress || !training.open) return;
    std::vector<nlohmann::json> taken;
    {
        std::lock_guard<std::mutex> lock(training.progress->mutex);
        // Swapping empties the queue in one short step. Merging and saving follow outside the
        // lock, so the worker's events do not wait for the disk.
        taken.swap(training.progress->epochQueue);
    }
    if (taken.empty()) return;
    for (const auto& e : taken) mergeEpochRecord(training.current.doc, e);
    // One save covers the whole batch, and an empty batch returned earlier, so frequent calls cost
    // no disk writes.
    voiceTrainSave();
}

void App::voiceTrainPause() {
    if (training.task != "train" || !training.open) return;
    std::string error;
    // The request to pause is a file, not a cancel. The run goes on until the worker ends it, and
    // pausing marks the time between; the completion clears it.
    if (writeFileAtomic(trainPauseFlagPath(training.current), "pausa", error))
        training.pausing = true;
    else
        toast("No se pudo pedir la pausa: " + error, kError, 6.0);
}

void App::voiceTrainPauseOnExit() {
    if (training.task != "train" || !training.running || !*training.running || !training.open) return;
    std::string ignored;
    // A failed write is ignored because the program is closing; the wait and the save below still
    // take place.
    writeFileAtomic(trainPauseFlagPath(training.current), "pausa", ignored);
    // Each check waits 100 ms, so 50 checks would mean at most about 5 seconds. The loop ends
    // early once the job body reports that the worker is finished.
    for (int i = 0; i < training.exitPauseChecks && *training.running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This thread was blocked in the wait, so the completion has not run and its work is done
    // here. The call must stay outside the lock below: it takes the same mutex, which is not
    // recursive.
    voiceTrainRefresh();
    if (training.progress) {
        std::lock_guard<std::mutex> lock(training.progress->mutex);
        if (training.progress->hasStep) training.current.doc["last_step"] = lastStepRecord(training.progress->step);
    }
    // Written whether the worker stopped in time or the checks ran out, so the training is offered
    // as paused the next time it is opened.
    training.current.doc["status"] = "paused";
    voiceTrainSave();
}

// --- Export.

void App::voiceTrainExport() {
    voiceEnsurePaths();
    if (!training.task.empty() || !training.open) return;
    // Export reads from the checkpoint, so the test used for resuming decides here as well.
    if (!trainCanResume(training.current)) {
        toast("Todavia no hay un punto de control que exportar", kWarning, 5.0);
        return;
    }
    const fs::path folder = modelsFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        toast("No se pudo crear " + pathText(folder) + ": " + ec.message(), kError, 8.0);
        return;
    }
    // The display name is turned into a valid file name, and uniquePath then picks a free one, so
    // an earlier export with the same name is not overwritten.
    const fs::path output =
        uniquePath(folder / fs::path(sanitizeFileName(voice::modelDisplayName(training.current)) + ".tavrovoice"));
    training.task = "export";
    training.lastError.clear();
    training.progress = std::make_shared<VoiceTrainProgress>();
    training.cancel = std::make_shared<std::atomic<bool>>(false);
    auto progress = training.progress;
    auto cancel = training.cancel;
    const voice::Paths paths = voiceLab.paths;
    // The request is built here on the UI thread from training.current; the job gets the finished
    // JSON and the output path.
    const nlohmann::json request = buildExportRequest(training.current, output, kTrainAppVersion);

    jobs.submit("Exportando modelo de voz", [this, progress, cancel, paths, request, output](Job& job) -> JobManager::Completion {
        auto result = std::make_shared<voice::WorkerResult>();
        try {
            *result = voice::runWorker(paths, trainRunner(), "export", request, progressHandler(job, progress, cancel),
                                       cancel.get(), 0, &job.cancel);
        } catch (const std::exception& e) {
            *result = thrownResult(&e);
        } catch (...) {
            *result = thrownResult(nullptr);
        }
        job.progress = 1.0;
        return [this, result, output] {
            TrainingState& t = training;
            t.task.clear();
            t.progress.reset();
            const voice::WorkerResult& r = *result;
            if (!r.ok) {
                // A failed export changes neither the training document nor the model chosen for
                // conversion.
                t.lastError = r.cancelled ? std::string() : r.error;
                if (r.cancelled)
                    toast("Exportacion cancelada", kInfo, 8.0);
                else
                    toast("No se pudo exportar: " + r.error, kError, 8.0);
                return;
            }
            const std::string outText = pathText(output);
            // The model file exists even if the training was closed meanwhile, so just the record
            // depends on this test; the model is selected either way.
            if (t.open) {
                nlohmann::json& doc = t.current.doc;
                if (!doc.contains("exports") || !doc["exports"].is_array()) doc["exports"] = nlohmann::json::array();
                // intOr gives 0 when the result has no epoch count or is not an object, so the
                // entry is complete in any case.
                doc["exports"].push_back(
                    {{"file", outText}, {"epochs", intOr(r.result, "epochs", 0)}, {"at", isoTimestamp()}});
                voiceTrainSave();
            }
            voiceLab.modelPath = outText;
            voiceLab.indexPath.clear();
            // Information held under this path could belong to an earlier file of the same name,
            // so it is dropped before the new model is inspected. The index path is cleared as it
            // went with the previous model.
            voiceLab.modelInfo.erase(outText);
            voiceInspect(outText);
            toast("Modelo exportado: " + pathText(output.filename()) + ". Ya esta elegido en Convertir.", kSuccess,
                  10.0);
        };
    });
}

}  // namespace tavro
