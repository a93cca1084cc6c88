// Import of audio files as media and clips (each file decoded in an "Importando" job of its
// own, a few at a time in the order of the paths), the "Importar audio" dialog, and the paths of
// a drop or of the command line sorted by kind. UI thread; the decoding and peak cache on the
// job threads.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "audio/audio_decoder.h"
#include "audio/peak_cache.h"
#include "foundation/file_dialogs.h"
#include "foundation/ids.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "imgui.h"

namespace tavro {

namespace fs = std::filesystem;

TrackRole roleForFileName(const std::string& fileName) {
    std::string lower = fileName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    struct Rule {
        std::vector<const char*> words;
        TrackRole role;
    };
    static const std::vector<Rule> rules = {
        {{"adlib"}, TrackRole::Adlibs},
        {{"doble", "double"}, TrackRole::Doubles},
        {{"armon", "harmon", "coro"}, TrackRole::Harmonies},
        {{"voz", "vocal", "vox", "acapella"}, TrackRole::LeadVocal},
        {{"drum", "bateria", "kick"}, TrackRole::Drums},
        {{"bass", "bajo", "808"}, TrackRole::Bass},
        {{"inst", "beat", "base"}, TrackRole::Instrumental},
        {{"pista"}, TrackRole::Instrumental},
    };
    for (const Rule& r : rules)
        for (const char* w : r.words)
            if (lower.find(w) != std::string::npos) return r.role;
    return TrackRole::Other;
}

namespace {

// Shared by the files of one request: where their new tracks go, in the order of the paths.
struct ImportBatch {
    int32_t tracksAtStart = 0;
    std::vector<bool> placed;
};

std::string fileNameOf(const std::string& path) {
    try {
        return pathToUtf8(utf8ToPath(path).filename());
    } catch (const std::exception&) {
        return path;
    }
}

// Places one decoded file: the sampler's sample, or a clip on the target or a new track.
void placeImport(App& app, const std::shared_ptr<MediaItem>& m, const std::string& fileName,
                 std::string trackId, int64_t position, const std::shared_ptr<ImportBatch>& batch,
                 size_t index) {
    app.media[m->id] = m;
    app.checkpoint("Importar " + fileName);
    Project& p = app.project;
    if (Track* target = trackId.empty() ? nullptr : p.findTrack(trackId);
        target && target->kind == TrackKind::Instrument) {
        if (target->instrument.type == InstrumentKind::Sampler) {
            target->instrument.sample = m->id;
            app.selectedTrackId = target->id;
            app.activeClipId.clear();
            app.importModified();
            app.toast("Muestra del Sampler: " + fileName, toast_colour::kSuccess, 4.0);
            return;
        }
        trackId.clear();
    }
    if (trackId.empty() || !p.findTrack(trackId)) {
        std::string stem;
        try {
            stem = pathToUtf8(utf8ToPath(m->path).stem());
        } catch (const std::exception&) {
            stem = fileName;
        }
        Track* t = p.addTrack(stem, roleForFileName(fileName));
        trackId = t->id;
        int32_t k = batch->tracksAtStart;
        for (size_t i = 0; i < index && i < batch->placed.size(); ++i) k += batch->placed[i] ? 1 : 0;
        k = std::min(k, int32_t(p.tracks.size()) - 1);
        p.moveTrack(trackId, k);
    }
    if (index < batch->placed.size()) batch->placed[index] = true;
    const std::string clipId = p.addMediaClip(trackId, *m, position);
    app.selectedTrackId = trackId;
    app.activeClipId = clipId;
    app.importModified();
    const AudioBuffer& b = *m->buffer;
    const double seconds = b.sampleRate > 0 ? double(b.frames) / double(b.sampleRate) : 0.0;
    if (m->probe.incomplete && m->probe.sampleRate > 0) {
        // The file ends before the length its header declares: what is there is placed, and
        // the user learns how much is missing.
        const double declared = double(m->probe.declaredFrames) / double(m->probe.sampleRate);
        app.toast("Archivo incompleto: se importaron " + formatTime(seconds) + " de " + formatTime(declared) +
                      " (" + fileName + ")",
                  toast_colour::kWarning, 8.0);
        return;
    }
    app.toast("Importado: " + fileName + " (" + formatTime(seconds) + ")", toast_colour::kSuccess, 3.0);
}

// One file of an import request, as its decode job captures it.
struct ImportFile {
    std::string path;
    fs::path native;
    std::string fileName;
    int rate = 0;  // the project's rate at the request: the decode's target
    std::string trackId;
    int64_t position = 0;
    std::shared_ptr<ImportBatch> batch;
    size_t index = 0;
    uint64_t generation = 0;
};

// The job body: decodes the file and builds its peak cache; the completion places it, or says
// why it could not be imported. Either way the completion lets the next waiting file start.
JobManager::Completion decodeImport(App& app, const ImportFile& f, Job& job) {
    const auto failed = [&app, name = f.fileName](const std::string& error) -> JobManager::Completion {
        return [&app, name, error] {
            app.importJobEnded();
            app.toast("No se pudo importar " + name + ": " + error, toast_colour::kError, 8.0);
        };
    };
    try {
        DecodeProgress progress;
        std::string error;
        AudioProbe probe;
        std::shared_ptr<AudioBuffer> buffer;
        {
            ProgressMirror mirror([&job, &progress] {
                job.progress = 0.9 * progress.fraction.load();
                if (job.cancel.load()) progress.cancel = true;
            });
            try {
                buffer = decodeAudioFile(f.native, f.rate, error, &progress, &probe);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (buffer && job.cancel.load()) {
                buffer.reset();
                error = "Cancelado";
            }
        }
        if (!buffer) return failed(error.empty() ? "Cancelado" : error);
        auto m = std::make_shared<MediaItem>();
        m->id = newId();
        m->path = f.path;
        m->name = f.fileName;
        m->probe = probe;
        m->buffer = buffer;
        m->peaks = std::make_shared<PeakCache>(buffer);
        return [&app, m, f] {
            app.importJobEnded();
            // Started for a project that has been replaced since: it belongs to none.
            if (f.generation != app.projectGeneration) return;
            placeImport(app, m, f.fileName, f.trackId, f.position, f.batch, f.index);
        };
    } catch (const std::exception& e) {
        // Out of memory, say: this file fails alone, and the next one starts.
        return failed(e.what());
    }
}

}  // namespace

void App::importFiles(const std::vector<std::string>& paths, const std::string& trackId, int64_t position) {
    if (!projectOpen) newUntitledProject();
    auto batch = std::make_shared<ImportBatch>();
    batch->tracksAtStart = int32_t(project.tracks.size());
    batch->placed.assign(paths.size(), false);
    const uint64_t generation = projectGeneration;
    const int rate = project.sampleRate;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::string fileName = fileNameOf(path);
        fs::path native;
        try {
            native = utf8ToPath(path);
        } catch (const std::exception&) {
            toast("El nombre del archivo no es UTF-8 valido", toast_colour::kWarning, 6.0);
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(native, ec)) {
            toast("Para importar una carpeta, abrela en el Navegador y arrastra los archivos",
                  toast_colour::kInfo, 4.0);
            continue;
        }
        if (!isSupportedAudioFile(native)) {
            toast("Formato no compatible: " + fileName + " (WAV, FLAC o MP3)", toast_colour::kWarning, 6.0);
            continue;
        }
        const auto known = std::find_if(media.begin(), media.end(), [&](const auto& e) {
            return e.second && e.second->path == path && e.second->buffer;
        });
        if (known != media.end()) {
            placeImport(*this, known->second, fileName, trackId, position, batch, i);
            continue;
        }
        ImportFile file{path, native, fileName, rate, trackId, position, batch, i, generation};
        importWaiting.push_back([this, file] {
            // A file of a request for a project that has been replaced since starts no decode.
            if (file.generation != projectGeneration) return false;
            jobs.submit("Importando " + file.fileName,
                        [this, file](Job& job) { return decodeImport(*this, file, job); });
            return true;
        });
    }
    startImportJobs();
}

void App::startImportJobs() {
    while (importJobsRunning < kImportJobsAtOnce && !importWaiting.empty()) {
        const std::function<bool()> start = std::move(importWaiting.front());
        importWaiting.pop_front();
        if (start()) ++importJobsRunning;
    }
}

void App::importJobEnded() {
    importJobsRunning = std::max(0, importJobsRunning - 1);
    startImportJobs();
    if (importSyncDue && importJobsRunning == 0) {
        importSyncDue = false;
        syncEngine();
    }
}

void App::importModified() {
    dirty = true;
    // While more files are on their way the engine follows once per frame (frame()), not once
    // per file: each sync builds the graph of every track.
    if (importJobsRunning > 0 || !importWaiting.empty()) {
        importSyncDue = true;
        return;
    }
    importSyncDue = false;
    syncEngine();
}

void App::requestImportDialog(const std::string& trackId) {
    importTargetTrackId = trackId;
    const FileDialogResult r = openAudioFileDialog("Importar audio", true);
    if (!r.native) {
        windows.pathPrompt.title = "Importar audio: escribe la ruta completa del archivo";
        windows.pathPrompt.input[0] = '\0';  // a new question: not the path typed for the last one
        windows.pathPrompt.callback = [this, trackId](const std::string& path) {
            importFiles({path}, trackId, engine.published.playhead.load());
            importTargetTrackId.clear();
        };
        windows.pathPrompt.open = true;
        return;
    }
    if (r.accepted && !r.paths.empty())
        importFiles(r.paths, importTargetTrackId, snapPosition(engine.published.playhead.load()));
    importTargetTrackId.clear();
}

void App::openPaths(const std::vector<std::string>& paths) {
    openPaths(paths, ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0);
}

void App::openPaths(const std::vector<std::string>& paths, double now) {
    std::vector<std::string> audio;
    for (const std::string& path : paths) {
        // A name the program cannot carry as text (the window system and the command line hand
        // over bytes) is refused here, before anything, so no project appears for it.
        if (!isValidUtf8(path)) {
            toast("El nombre del archivo no es UTF-8 valido", toast_colour::kWarning, 6.0);
            continue;
        }
        std::string ext;
        try {
            ext = pathToUtf8(utf8ToPath(path).extension());
        } catch (const std::exception&) {
            ext.clear();
        }
        std::string lower = ext;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower == ".lrc" || lower == ".txt") {
            if (projectOpen)
                lyricsImportFile(path);
            else
                toast("Abre un proyecto antes de importar una letra", toast_colour::kWarning, 6.0);
            continue;
        }
        if (lower == ".mid" || lower == ".midi") {
            if (projectOpen)
                importMidi(path);
            else
                toast("Abre un proyecto antes de importar un archivo MIDI", toast_colour::kWarning, 6.0);
            continue;
        }
        if (ext == ".tavro") {
            if (projectOpen && dirty)
                toast("Guarda el proyecto actual antes de abrir otro", toast_colour::kWarning, 6.0);
            else
                openProject(path);
            return;
        }
        audio.push_back(path);
    }
    if (audio.empty()) return;
    if (audio.size() == 1 && projectOpen && dropTargetPos >= 0 && now - dropTargetTime < 0.5) {
        importFiles(audio, dropTargetTrack, dropTargetPos);
        return;
    }
    importFiles(audio, "", snapPosition(engine.published.playhead.load()));
}

}  // namespace tavro
