// The project's life: new, create, open (media decoded by "Cargando" jobs), close, and
// saving (Ctrl+S, the top bar's save button, the first save of an untitled project, which
// creates its folder in the projects folder). UI thread; the decoding work on job threads.
#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "app/app.h"
#include "audio/audio_decoder.h"
#include "audio/peak_cache.h"
#include "clipfx/render_cache.h"
#include "export/wav_writer.h"
#include "foundation/file_dialogs.h"
#include "foundation/ids.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "model/model_ops.h"
#include "model/project_file.h"
#include "model/project_folder.h"

namespace tavro {

namespace fs = std::filesystem;

void App::checkAudioDevice() {
    const AudioStatus st = engine.status();
    if (!engine.isOpen() || st.sampleRate != project.sampleRate) openAudioDevice();
}

void App::resetProjectState() {
    // A take being recorded ends here; its file is closed and stays on disk, but it joins no
    // project (the one it was recorded for is going away).
    if (recording.active) {
        engine.setRecordArmed(false);
        if (recording.writer) {
            std::string ignored;
            recording.writer->close(ignored);
        }
        toast("Grabacion detenida al cerrar el proyecto; el archivo de la toma se conserva",
              toast_colour::kWarning, 8.0);
        recording = RecordingState{};
    }
    engine.stop();
    engine.seek(0);
    stopPreview();
    media.clear();
    history.clear();
    meterSlots.clear();
    fxInstances.clear();
    windows.fxEditor.effectId.clear();
    reductionMeters.clear();
    activeClipId.clear();
    selectedTrackId.clear();
    playlist.scrollSamples = 0.0;
    playlist.samplesPerPixel = 400.0;
    playlist.trackScroll = 0.0f;
    playStart = 0;
    meters.clear();
    dirty = false;
    tuneReset();
    restoreReset();
    // Steps planned for this project must not run against the next one, nor with its undo
    // group still raised (their edits would record nothing there).
    producerDropPlans();
    ++projectGeneration;
}

void App::closeProject() {
    resetProjectState();
    project = Project{};
    projectPath.clear();
    projectOpen = false;
    syncEngine();
}

void App::newUntitledProject() {
    resetProjectState();
    project = Project{};
    project.id = newId();
    project.createdAt = isoTimestamp();
    project.sampleRate = settings.sampleRate;
    projectPath.clear();
    projectOpen = true;
    checkAudioDevice();
    syncEngine();
}

void App::createProject(const std::string& name, const std::string& parent, int sampleRate, double bpm,
                        int beatsPerBar, int beatUnit) {
    std::string error;
    fs::path file;
    try {
        file = createProjectFolder(utf8ToPath(parent), name, error);
    } catch (const std::exception&) {
        error = "No se pudo crear la carpeta del proyecto: ruta no valida";
    }
    if (file.empty()) {
        toast(error, toast_colour::kError, 8.0);
        return;
    }
    resetProjectState();
    project = Project{};
    project.id = newId();
    project.name = limitedName(name);
    project.createdAt = isoTimestamp();
    project.sampleRate = sampleRate;
    project.bpm = bpm;
    project.timeSigNum = beatsPerBar;
    project.timeSigDen = beatUnit;
    projectPath = pathToUtf8(file);
    projectOpen = true;
    checkAudioDevice();
    syncEngine();
    if (!saveProjectFile(file, project, media, error, kProjectBackupsKept)) {
        toast("No se pudo guardar: " + error, toast_colour::kError, 8.0);
        return;
    }
    settings.addRecentProject(projectPath);
    std::string settingsError;
    settings.save(settingsError);
    toast("Proyecto creado en " + pathToUtf8(file.parent_path()), toast_colour::kSuccess, 5.0);
}

bool App::openProject(const std::string& path) {
    Project loaded;
    std::vector<MediaRef> refs;
    std::string error;
    bool ok = false;
    try {
        ok = loadProjectFile(utf8ToPath(path), loaded, refs, error);
    } catch (const std::exception&) {
        error = "ruta no valida";
    }
    if (!ok) {
        toast("No se pudo abrir el proyecto: " + error, toast_colour::kError, 10.0);
        return false;
    }
    resetProjectState();
    project = std::move(loaded);
    projectPath = path;
    projectOpen = true;
    checkAudioDevice();
    settings.addRecentProject(projectPath);
    std::string settingsError;
    settings.save(settingsError);

    // Renders made from a clip's audio can be made again, so they are never missing.
    std::set<std::string> generated;
    for (const Track& t : project.tracks)
        for (const Clip& c : t.clips) {
            if (!c.tune.source.empty() && !c.tune.tuned.empty()) generated.insert(c.tune.tuned);
            if (!c.restore.source.empty() && !c.restore.restored.empty())
                generated.insert(c.restore.restored);
        }

    int missing = 0;
    const int rate = project.sampleRate;
    for (const MediaRef& ref : refs) {
        auto item = std::make_shared<MediaItem>();
        item->id = ref.id;
        item->name = ref.name;
        item->path = ref.resolvedPath.empty() ? ref.absolutePath : ref.resolvedPath;
        item->generated = generated.count(ref.id) > 0;
        media[ref.id] = item;
        if (ref.resolvedPath.empty()) {
            item->missing = true;
            item->error = "Archivo no encontrado";
            if (!item->generated) ++missing;
            continue;
        }
        jobs.submit("Cargando " + ref.name, [this, item, rate](Job& job) -> JobManager::Completion {
            std::string decodeError;
            AudioProbe probe;
            std::shared_ptr<AudioBuffer> buffer;
            try {
                DecodeProgress progress;
                buffer = decodeAudioFile(utf8ToPath(item->path), rate, decodeError, &progress, &probe);
            } catch (const std::exception& e) {
                decodeError = e.what();
            }
            job.progress = 0.9;
            std::shared_ptr<PeakCache> peaks;
            if (buffer) peaks = std::make_shared<PeakCache>(buffer);
            return [this, item, buffer, peaks, probe, decodeError] {
                if (buffer) {
                    item->buffer = buffer;
                    item->peaks = peaks;
                    item->probe = probe;
                } else {
                    item->missing = true;
                    item->error = decodeError;
                    toast("No se pudo cargar " + item->name + ": " + decodeError, toast_colour::kError, 8.0);
                }
                syncEngine();
            };
        });
    }
    syncEngine();
    reportPluginProblems();
    if (missing > 0)
        toast(std::to_string(missing) + " archivo(s) de audio no encontrados. Los clips se conservan.",
              toast_colour::kWarning, 10.0);
    else
        toast("Proyecto abierto: " + project.name, toast_colour::kSuccess, 3.0);
    return true;
}

void App::openProjectDialog() {
    // Opening replaces the project: unsaved changes are never thrown away from here.
    if (projectOpen && dirty) {
        toast("Guarda el proyecto actual antes de abrir otro", toast_colour::kWarning, 6.0);
        return;
    }
    const FileDialogResult r = openProjectFileDialog();
    if (!r.native) {
        windows.myProjects.open = true;
        return;
    }
    if (r.accepted && !r.paths.empty()) openProject(r.paths.front());
}

void App::saveVanishedMedia(const fs::path& projectFolder) {
    // Audio the project uses whose file has gone from the disk while the project was open (the
    // project folder deleted, a file moved away) is still decoded here: it is written out
    // before the save, or the saved project would point at nothing.
    std::set<std::string> used = referencedMediaIds(project);
    for (const Track& t : project.tracks)
        if (!t.instrument.sample.empty()) used.insert(t.instrument.sample);
    int32_t written = 0;
    for (auto& [id, item] : media) {
        if (!item || !item->buffer || item->unsaved || item->generated || item->path.empty()) continue;
        if (used.count(id) == 0) continue;
        std::string error;
        try {
            const fs::path source = utf8ToPath(item->path);
            std::error_code ec;
            if (fs::status(source, ec).type() != fs::file_type::not_found) continue;
            const fs::path folder = projectFolder / "Audio" / "Originals";
            fs::create_directories(folder, ec);  // a failure shows in the write below
            fs::path name = source.stem();
            name += ".wav";
            const fs::path file = uniquePath(folder / name);
            WavOptions options;
            options.format = WavFormat::Float32;
            options.dither = false;
            if (writeWav(file, *item->buffer, options, error)) {
                item->path = pathToUtf8(file);
                ++written;
                continue;
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        toast("No se pudo escribir el audio de " + item->name + ", cuyo archivo ya no existe: " + error,
              toast_colour::kWarning, 8.0);
    }
    if (written > 0)
        toast(std::to_string(written) +
                  " archivo(s) de audio que ya no estaban en el disco escritos en Audio/Originals",
              toast_colour::kInfo, 5.0);
}

bool App::saveProject() {
    if (!projectOpen) return false;
    if (projectPath.empty()) return saveProjectAs(settings.projectsDir, project.name);

    const fs::path path = utf8ToPath(projectPath);
    saveVanishedMedia(path.parent_path());
    if (settings.copyMediaIntoProject) {
        std::string copyError;
        const int32_t copied = copyMediaIntoProject(media, path.parent_path(), copyError);
        if (!copyError.empty()) toast(copyError, toast_colour::kWarning, 8.0);
        if (copied > 0)
            toast(std::to_string(copied) + " archivo(s) copiados a Audio/Originals", toast_colour::kInfo,
                  4.0);
    }
    // Pending tuned and restored renders get their files; the live plug-ins' states join the
    // project, so the file holds the settings the user hears.
    tuneSaveRenders(pathToUtf8(path.parent_path()));
    syncPluginStates();

    std::string error;
    if (!saveProjectFile(path, project, media, error, kProjectBackupsKept)) {
        toast("ERROR al guardar: " + error + ". La version anterior sigue intacta.", toast_colour::kError,
              12.0);
        return false;
    }
    dirty = false;
    // The saved file is newer than any recovery copy of this run.
    removeAutosave();
    settings.addRecentProject(projectPath);
    std::string settingsError;
    settings.save(settingsError);
    toast("Guardado", toast_colour::kSuccess, 2.0);
    return true;
}

bool App::saveProjectAs(const std::string& folder, const std::string& name) {
    std::string error;
    fs::path file;
    try {
        // An empty folder would put the project under the working directory.
        if (folder.empty()) throw std::invalid_argument("empty");
        file = createProjectFolder(utf8ToPath(folder), name, error);
    } catch (const std::exception&) {
        error = "No se pudo crear la carpeta del proyecto: ruta no valida";
    }
    if (file.empty()) {
        toast(error, toast_colour::kError, 8.0);
        return false;
    }
    projectPath = pathToUtf8(file);
    return saveProject();
}

void App::chooseSaveAs() {
    if (!projectOpen) return;
    const FileDialogResult r = pickFolderDialog("Carpeta donde crear el proyecto", settings.projectsDir);
    if (r.accepted && !r.paths.empty() && !r.paths.front().empty()) {
        saveProjectAs(r.paths.front(), project.name);
        return;
    }
    if (r.native) return;  // shown, but nothing usable chosen
    windows.pathPrompt.title =
        "Guardar como: nombre del proyecto (se guarda en " + settings.projectsDir + ")";
    // The title as the proposal, cut on a character boundary to fit the field.
    size_t n = std::min(project.name.size(), sizeof windows.pathPrompt.input - 1);
    while (n > 0 && n < project.name.size() && (static_cast<unsigned char>(project.name[n]) & 0xC0) == 0x80)
        --n;
    project.name.copy(windows.pathPrompt.input, n);
    windows.pathPrompt.input[n] = '\0';
    windows.pathPrompt.callback = [this](const std::string& name) {
        if (name.empty()) return;
        checkpoint("Renombrar proyecto");
        project.name = limitedName(name);
        markModified();
        saveProjectAs(settings.projectsDir, name);
    };
    windows.pathPrompt.open = true;
}

void App::confirmNewProject() {
    if (projectOpen && dirty && !saveProject()) {
        toast("No se pudo guardar el proyecto actual; no se crea el nuevo", toast_colour::kError, 4.0);
        return;
    }
    const uint64_t generation = projectGeneration;
    const std::string folder = windows.newProject.folder;
    createProject(windows.newProject.name, folder, windows.newProject.rateIndex == 0 ? 44100 : 48000,
                  windows.newProject.tempo, windows.newProject.beatsPerBar, windows.newProject.beatUnit);
    // Only a project really made there makes the folder the projects folder.
    if (projectGeneration != generation) settings.projectsDir = folder;
}

void App::finishFirstRun() {
    settings.firstRunDone = true;
    std::string error;
    if (!settings.save(error)) toast(error, toast_colour::kError, 4.0);
    applyAudioSettings();
}

}  // namespace tavro
