// Instrument tracks and MIDI files on the application object: new synth and sampler tracks,
// empty MIDI clips, the sampler's sample, live notes through the instrument's event queue,
// and importing and exporting Standard MIDI Files. UI thread only; live notes reach the
// audio thread only through the instrument's lock-free queue of 256 events.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/piano_roll_state.h"
#include "dsp/instrument_kinds.h"
#include "foundation/file_dialogs.h"
#include "foundation/paths.h"
#include "foundation/user_folders.h"
#include "midi/midi_file.h"
#include "midi/midi_project.h"
#include "model/project_folder.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Yields an empty string when a conversion to or from a path throws, so a caller needs no handler
// of its own and must accept an empty name.
std::string fileStem(const std::string& path) {
    try {
        return pathToUtf8(utf8ToPath(path).stem());
    } catch (const std::exception&) {
        return {};
    }
}

// Where the chosen file goes: the audio import with the sampler track as its target, whose
// completion stores the decoded audio as the track's sample (one undo step "Importar ...").
void importSamplerFile(App& app, const std::string& trackId, const std::string& path) {
    app.importFiles({path}, trackId, 0);
}

}  // namespace

// Returns the new track's id, which the edit's callback hands out through a captured variable. The
// new track becomes the selection, and any active clip is dropped.
std::string App::createInstrumentTrack(int kind) {
    // The clamped value both picks the description and is cast to the enum, so an out-of-range
    // kind such as 7 becomes 1 and never reaches either use.
    const int k = std::clamp(kind, 0, 1);
    // The name is built before the track is added, hence the + 1: with three tracks in the project
    // the new one ends in 4.
    const std::string name =
        std::string(instrumentDesc(k).name) + " " + std::to_string(project.tracks.size() + 1);
    std::string id;
    edit("Crear pista de instrumento", [&](Project& p) {
        id = p.addInstrumentTrack(name, static_cast<InstrumentKind>(k))->id;
        return true;
    });
    selectedTrackId = id;
    activeClipId.clear();
    if (k == 1)
        toast("Sampler creado: arrastra un audio sobre su pista o usa \"Cargar muestra\" en el Inspector",
              toast_colour::kNotice, 7.0);
    return id;
}

// Adds an empty clip one bar long, starting at the bar line at or before the frame. The result is
// empty when the track is unknown, is not an instrument track or yields no clip, and in those
// cases neither the selection nor the piano roll changes.
std::string App::newMidiClip(const std::string& trackId, int64_t frame) {
    const Track* track = project.findTrack(trackId);
    if (!track || track->kind != TrackKind::Instrument) return {};
    const double bar = midiFrameGrid(project, 960).framesPerBar;
    // Rounds down to a whole bar, with negative frames taken as 0. At 96000 frames per bar, frame
    // 250000 lies 2.6 bars in, so the clip starts at 2 * 96000 = 192000.
    const int64_t start = int64_t(std::floor(double(std::max<int64_t>(0, frame)) / bar) * bar);
    std::string id;
    edit("Nuevo clip MIDI", [&](Project& p) {
        id = p.addMidiClip(trackId, start, std::llround(bar), "MIDI");
        return !id.empty();
    });
    if (id.empty()) return {};
    selectClip(id, false);
    openPianoRoll(id);
    return id;
}

// With a native dialog the import starts before this returns. Without one, the path prompt is
// opened and the import waits for its callback.
void App::loadSamplerSample(const std::string& trackId) {
    const FileDialogResult r = openAudioFileDialog("Muestra del Sampler", false);
    if (!r.native) {
        windows.pathPrompt.title = "Muestra del Sampler: escribe la ruta completa del audio";
        windows.pathPrompt.input[0] = '\0';  // a new question: not the path typed for the last one
        // The callback runs after this method has returned, so it captures the track id by value;
        // a captured reference would dangle.
        windows.pathPrompt.callback = [this, trackId](const std::string& path) {
            importSamplerFile(*this, trackId, path);
        };
        windows.pathPrompt.open = true;
        return;
    }
    if (r.accepted && !r.paths.empty()) importSamplerFile(*this, trackId, r.paths.front());
}

// False means that the track has no instrument instance even after a sync; otherwise the result is
// that of the queue push.
bool App::liveNoteOn(const std::string& trackId, int note, float velocity) {
    InstrumentProcessor* instrument = findInstrumentInstance(instrumentInstances, trackId);
    if (!instrument) {
        // The instance may not exist yet, so the engine is synced once and the lookup repeated
        // before giving up.
        syncEngine();
        instrument = findInstrumentInstance(instrumentInstances, trackId);
    }
    if (!instrument) return false;
    // The result lies in 0.01..1. The comparison is false for zero, negative values and NaN alike,
    // so all of them become 0.01, whereas std::clamp would pass a NaN through.
    const float v = velocity > 0.01f ? std::min(velocity, 1.0f) : 0.01f;
    return instrument->pushLiveNote(true, std::clamp(note, 0, 127), v);
}

bool App::liveNoteOff(const std::string& trackId, int note) {
    InstrumentProcessor* instrument = findInstrumentInstance(instrumentInstances, trackId);
    if (!instrument) {
        syncEngine();
        instrument = findInstrumentInstance(instrumentInstances, trackId);
    }
    if (!instrument) return false;
    // The note is clamped exactly as in liveNoteOn, so an out-of-range note is released at the
    // pitch it was started with: 130 is 127 in both.
    return instrument->pushLiveNote(false, std::clamp(note, 0, 127), 0.01f);
}

// Everything that can refuse the file by its content is checked before the edit begins, so an
// unreadable, empty or oversized file leaves the project untouched.
void App::importMidi(const std::string& path) {
    MidiFile file;
    std::string error;
    if (!readMidiFile(path, file, error)) {
        toast("No se pudo importar el MIDI: " + error, toast_colour::kError, 8.0);
        return;
    }
    const size_t noteCount = countMidiNotes(file);
    if (file.tracks.empty() || noteCount == 0) {
        toast("El archivo MIDI no tiene notas", toast_colour::kWarning, 6.0);
        return;
    }
    if (const size_t tracks = midiImportTrackCount(file); tracks > kMaxMidiImportTracks) {
        toast("No se pudo importar el MIDI: el archivo daria " + std::to_string(tracks) +
                  " pistas y se admiten como mucho " + std::to_string(kMaxMidiImportTracks),
              toast_colour::kError, 8.0);
        return;
    }

    // These are filled inside the edit's callback and read after it, for the choice of clip to
    // open and the closing message.
    bool keptTempo = false;
    std::vector<std::string> created;
    MidiImportCuts cuts;
    edit("Importar MIDI", [&](Project& p) {
        // Kept because the branch for an empty project overwrites tempo and time signature before
        // it is known whether any note can be placed.
        const double bpm = p.bpm;
        const int32_t num = p.timeSigNum, den = p.timeSigDen;
        int64_t insertion = 0;
        // A project with content keeps its tempo and receives the notes at the bar line at or
        // before the playhead. An empty one takes the file's tempo and time signature, with the
        // notes at frame 0.
        if (p.endFrame() > 0) {
            keptTempo = true;
            const double bar = midiFrameGrid(p, 960).framesPerBar;
            const int64_t playhead = std::max<int64_t>(0, engine.published.playhead.load());
            insertion = int64_t(std::floor(double(playhead) / bar) * bar);
        } else {
            // Only the file's first tempo counts, held to 20..999, so 1200 becomes 999; a file
            // without one gets 120. This has to precede the import call, which works on the same
            // project.
            p.bpm = file.tempos.empty() ? 120.0 : std::clamp(file.tempos.front().bpm, 20.0, 999.0);
            p.timeSigNum = file.timeSigNum;
            p.timeSigDen = file.timeSigDen;
        }
        created = importMidiIntoProject(file, p, insertion, fileStem(path), &cuts);
        if (created.empty()) {  // every note lay past the timeline's end: nothing changes
            p.bpm = bpm;
            p.timeSigNum = num, p.timeSigDen = den;
            return false;
        }
        return true;
    });
    // This return also guards the created.front() calls below, which need at least one track.
    if (created.empty()) {
        toast("El archivo MIDI no tiene notas dentro de la linea de tiempo" + midiImportCutsText(cuts),
              toast_colour::kWarning, 8.0);
        return;
    }

    const Track* first = project.findTrack(created.front());
    if (first && !first->clips.empty()) {
        selectClip(first->clips.front().id, false);
        openPianoRoll(first->clips.front().id);
    } else {
        selectedTrackId = created.front();
    }
    char text[160];
    // Only counts and fixed text go through the 160-byte buffer. The cuts text, whose length is
    // not known here, is appended to a std::string instead.
    std::snprintf(text, sizeof text, "MIDI importado: %zu notas en %zu pistas%s", noteCount, created.size(),
                  keptTempo ? " (al tempo del proyecto)" : "");
    std::string message = text + midiImportCutsText(cuts);
    if (file.tempos.size() > 1) message += ". El archivo cambia de tempo: se usa uno solo";
    const bool cut = cuts.dropped > 0 || cuts.shortened > 0;
    toast(message, cut ? toast_colour::kWarning : toast_colour::kSuccess, 8.0);
}

void App::importMidiDialog() {
    if (!projectOpen) return;
    const FileDialogResult r = openMidiFileDialog();
    if (!r.native) {
        windows.pathPrompt.title = "Importar MIDI: escribe la ruta completa del archivo .mid";
        windows.pathPrompt.input[0] = '\0';  // a new question: not the path typed for the last one
        windows.pathPrompt.callback = [this](const std::string& path) { importMidi(path); };
        windows.pathPrompt.open = true;
        return;
    }
    if (r.accepted && !r.paths.empty()) importMidi(r.paths.front());
}

// The clip takes precedence, then the track, then the whole project. An id that is empty or no
// longer found falls through to the next choice, and the same choice supplies the proposed file
// name.
void App::exportMidi(const std::string& clipId, const std::string& trackId) {
    MidiFile file;
    std::string baseName;
    if (const Clip* clip = clipId.empty() ? nullptr : project.findClip(clipId)) {
        file = midiFileFromClip(project, clipId);
        baseName = clip->name;
    } else if (const Track* track = trackId.empty() ? nullptr : project.findTrack(trackId)) {
        file = midiFileFromTracks(project, {trackId});
        baseName = track->name;
    } else {
        file = midiFileFromTracks(project, {});
        baseName = project.name;
    }
    const size_t noteCount = countMidiNotes(file);
    // Checked before the dialog, so nobody is asked for a destination when there is nothing to
    // write.
    if (noteCount == 0) {
        toast("No hay notas que exportar", toast_colour::kWarning, 5.0);
        return;
    }
    const std::string proposed = sanitizeFileName(baseName) + ".mid";

    std::string destination;
    const FileDialogResult r = saveFileDialog("Exportar MIDI", proposed, "Archivo MIDI", "mid");
    if (r.native) {
        if (!r.accepted || r.paths.empty()) return;
        destination = r.paths.front();
    } else {
        // Without a dialog nobody was asked about replacing a file, so an existing file of
        // that name stays and the export takes the first free name beside it.
        std::string folder = projectDir();
        // The project's own folder comes first, then the one in the settings, then the default.
        if (folder.empty()) folder = settings.projectsDir;
        if (folder.empty()) folder = pathToUtf8(defaultProjectsDir() / "Proyectos");
        try {
            destination = pathToUtf8(uniquePath(utf8ToPath(folder) / utf8ToPath(proposed)));
        } catch (const std::exception&) {
            toast("No se pudo crear el archivo MIDI", toast_colour::kError, 6.0);
            return;
        }
    }

    try {
        // The error_code overload reports file system failures without throwing, while the path
        // conversion can still throw, hence the surrounding try.
        std::error_code ec;
        fs::create_directories(utf8ToPath(destination).parent_path(), ec);
    } catch (const std::exception&) {
        // An unusable path is reported by the writer below.
    }
    std::string error;
    if (!writeMidiFile(destination, file, error)) {
        toast(error, toast_colour::kError, 6.0);
        return;
    }
    toast("MIDI exportado (" + std::to_string(noteCount) + " notas): " + destination, toast_colour::kSuccess,
          8.0);
}

// The piano roll's shown clip and its live notes.

Clip* pianoRollClip(App& app, Track** trackOut) {
    // The track is written only when a MIDI clip is found, so callers should initialise their
    // pointer. Both pointers lead into the project's own containers and must not be kept across an
    // edit that adds or removes tracks or clips.
    if (!app.projectOpen || app.windows.pianoRoll.clipId.empty()) return nullptr;
    for (Track& t : app.project.tracks)
        for (Clip& c : t.clips)
            if (c.id == app.windows.pianoRoll.clipId) {
                if (!c.midi) return nullptr;
                if (trackOut) *trackOut = &t;
                return &c;
            }
    return nullptr;
}

const std::string& pianoRollTrackId(App& app) {
    // The function returns a reference, so the empty result needs an object that outlives the
    // call.
    static const std::string none;
    Track* t = nullptr;
    if (!pianoRollClip(app, &t) || !t) return none;
    return t->id;
}

// Holds at most one preview note. Going from 60 to 64 releases 60 and then starts 64; a negative
// pitch only releases.
void pianoRollPreviewKey(App& app, int32_t pitch) {
    PianoRollGesture& ge = app.windows.pianoRoll.gesture;
    // Repeated calls with an unchanged pitch do nothing, so a held key is not struck again.
    if (pitch == ge.previewPitch) return;
    const std::string trackId = pianoRollTrackId(app);
    if (ge.previewPitch >= 0 && !trackId.empty()) app.liveNoteOff(trackId, ge.previewPitch);
    ge.previewPitch = pitch;
    const float velocity = float(std::clamp(app.windows.pianoRoll.velocity, 1, 127)) / 127.0f;
    if (pitch >= 0 && !trackId.empty()) app.liveNoteOn(trackId, pitch, velocity);
}

// The track is found through the shown clip, so this must run while clipId still names the clip
// whose notes are sounding. The records are cleared even when no track is found.
void pianoRollReleaseAll(App& app) {
    PianoRollState& s = app.windows.pianoRoll;
    const std::string trackId = pianoRollTrackId(app);
    for (const auto& [pitch, start] : s.heldNotes)
        if (!trackId.empty()) app.liveNoteOff(trackId, pitch);
    s.heldNotes.clear();
    if (s.mouseNote >= 0 && !trackId.empty()) app.liveNoteOff(trackId, s.mouseNote);
    s.mouseNote = -1;
    pianoRollPreviewKey(app, -1);
}

void App::openPianoRoll(const std::string& clipId) {
    if (!projectOpen || clipId.empty()) return;
    const Clip* clip = project.findClip(clipId);
    if (!clip || !clip->midi) return;
    PianoRollState& s = windows.pianoRoll;
    s.show = true;
    s.focusRequest = true;
    if (s.clipId != clipId) {
        // Must come before clipId changes: afterwards the note-offs would go to the new clip's
        // track and the old notes would keep sounding.
        pianoRollReleaseAll(*this);
        s.clipId = clipId;
        // The selection holds note indices, which mean nothing in another clip. Reopening the same
        // clip skips this block and keeps selection, zoom and scroll.
        s.selection.clear();
        s.framesPerPixel = 0.0;
        s.scrollY = -1.0f;
    }
}

}  // namespace tavro
