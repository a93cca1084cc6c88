// The audio input seen from the application: opening it on demand, the per-frame push of
// monitoring and metronome, the input meter, recording takes into a track and measuring the
// round-trip latency that takes are shifted back by. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "audio/peak_cache.h"
#include "foundation/ids.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "imgui.h"
#include "model/project_folder.h"
#include "model/takes.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tavro {

namespace {

constexpr uint32_t kGreen = 0x3DDA92;
// The literal is split after \xBF because a hex escape takes in as many hex digits as follow:
// joined to "audio", the "a" would be read as part of the escape.
constexpr char kTimeoutMessage[] =
    "El dispositivo no proceso audio a tiempo (\xC2\xBF"
    "audio en pausa o sin permiso?).";

// drainRecording appends to the vector it is given, so scratch is cleared on each pass. Called
// before a take or a latency test starts, so that neither begins with samples left from earlier.
void dropRing(AudioEngine& engine) {
    std::vector<float> scratch;
    while (engine.drainRecording(scratch) > 0) scratch.clear();
}

}  // namespace

// When statusSource is set it replaces the engine here and in inputRunning, so both answers come
// from the same source.
AudioStatus App::audioStatus() const { return statusSource ? statusSource() : engine.status(); }

bool App::inputRunning() const { return statusSource ? statusSource().inputActive : engine.isInputActive(); }

bool App::ensureAudioInput() {
    // An input switched on here for one request and found not to run goes back off: left on,
    // every later reopening of the device (a new project, a device change) would warn again
    // about a microphone the user never asked for. One notice says why the request failed.
    const bool switchedOn = !settings.inputEnabled;
    if (switchedOn) {
        settings.inputEnabled = true;
        applyAudioSettings(false);
    }
    if (inputRunning()) return true;
    // Read before the input is switched back off, so that the notice carries the error of the
    // attempt just made.
    const AudioStatus st = audioStatus();
    if (switchedOn) {
        settings.inputEnabled = false;
        applyAudioSettings(false);
    }
    toast("No hay entrada de audio: " +
              (st.inputError.empty() ? std::string("revisa Audio y dispositivos") : st.inputError),
          toast_colour::kError, 8.0);
    return false;
}

void App::updateAudioInput() { updateAudioInput(ImGui::GetTime(), ImGui::GetIO().DeltaTime); }

// Runs once per frame with the caller's clock, which needs no UI context. The time is kept in
// inputClock for startLatencyTest, which falls back on it when no ImGui context exists.
void App::updateAudioInput(double now, double dt) {
    inputClock = now;
    watchAudioDevice();
    engine.setInputMonitor(settings.monitorInput && inputRunning(), settings.monitorGainDb);
    if (projectOpen) {
        const int num = std::max(project.timeSigNum, 1);
        const int den = std::max(project.timeSigDen, 1);
        // project.bpm counts quarter notes, while the metronome is given beats of the signature's
        // denominator. 6/8 at 120 becomes 120 * 8 / 4 = 240 beats a minute, six to the bar; in 4/4
        // the tempo passes unchanged.
        engine.setMetronome(settings.metronome, project.bpm * den / 4.0, num, settings.metronomeGainDb);
    } else {
        engine.setMetronome(false, 120.0, 4, settings.metronomeGainDb);
    }
    float peaks[2] = {0.0f, 0.0f};
    engine.takeInputPeaks(peaks[0], peaks[1]);
    for (int i = 0; i < 2; ++i) {
        // The floor of -120 dB is the level of a peak of 1e-6, and it keeps log10 away from zero.
        // A peak of 0.5 gives about -6 dB.
        const float level = peaks[i] > 1e-6f ? 20.0f * std::log10(peaks[i]) : -120.0f;
        // The bar rises at once and falls by 26 dB a second whatever the frame rate: with dt = 0.1
        // it drops 2.6 dB, unless the new level is higher.
        inputMeter.peakDb[i] = std::max(float(inputMeter.peakDb[i] - 26.0 * dt), level);
        // The hold mark moves up with a level that reaches it; once it is 1.5 s old it takes the
        // present level, even a lower one.
        if (level >= inputMeter.holdDb[i] || now - inputMeter.holdTime[i] > 1.5) {
            inputMeter.holdDb[i] = level;
            inputMeter.holdTime[i] = now;
        }
    }
    // captureStep and latencyStep drain the same ring, so a take and a test must not run together:
    // startRecording refuses during a test, and startLatencyTest returns during a take.
    if (recording.active) captureStep();
    if (latencyTest.running) latencyStep(now);
}

std::string App::armedTrackId() const {
    for (const Track& t : project.tracks)
        if (t.armed) return t.id;
    return {};
}

// Returns the reason for a refusal, or an empty string when the change is allowed. The instrument
// rule applies to arming alone; a running take blocks disarming too, since its track was chosen at
// the start.
std::string App::armRefusal(const std::string& trackId, bool arm) const {
    if (arm) {
        const Track* t = project.findTrack(trackId);
        if (t && t->kind == TrackKind::Instrument)
            return "Las pistas de instrumento graban notas desde el piano roll (\"Grabar notas\")";
    }
    if (recording.active) return "No se puede cambiar la pista armada mientras se graba";
    return {};
}

void App::armTrack(const std::string& trackId, bool arm) {
    const std::string refusal = armRefusal(trackId, arm);
    if (!refusal.empty()) {
        toast(refusal, toast_colour::kWarning, recording.active ? 3.0 : 6.0);
        return;
    }
    // Arming one track disarms the others, which keeps a single armed track for armedTrackId to
    // find. With arm false the flags of all tracks are cleared, whichever id was passed.
    for (Track& t : project.tracks) t.armed = arm && t.id == trackId;
    // The result is not used: the track stays armed without a running input, and startRecording
    // checks the input again.
    if (arm && !settings.inputEnabled) ensureAudioInput();
}

bool App::recordToggleCommand(const std::string&, std::string& result) {
    const bool wasRecording = recording.active;
    toggleRecording();
    if (wasRecording) {
        result = "Grabacion detenida";
        return true;
    }
    // toggleRecording returns nothing, so success is read from the flag, which startRecording sets
    // before it returns.
    if (recording.active) {
        result = "Grabando";
        return true;
    }
    result = "No se pudo empezar a grabar";
    return false;
}

bool App::recordArmCommand(const std::string&, std::string& result) {
    if (!projectOpen) {
        result = "No hay ningun proyecto abierto";
        return false;
    }
    const Track* t = project.findTrack(selectedTrackId);
    if (!t) {
        result = "Selecciona una pista primero";
        return false;
    }
    // Asked before armTrack, which shows the same text as a toast but returns nothing; this copy
    // becomes the command's result.
    const std::string refusal = armRefusal(selectedTrackId, true);
    armTrack(selectedTrackId, true);
    if (!refusal.empty() || armedTrackId() != selectedTrackId) {
        result = refusal.empty() ? std::string("No se pudo armar la pista") : refusal;
        return false;
    }
    result = "Pista armada";
    return true;
}

bool App::recordMeasureLatencyCommand(const std::string&, std::string& result) {
    startLatencyTest();
    // True also when a test was already under way. The measurement itself arrives later, through
    // latencyStep.
    if (latencyTest.running) {
        result = "Midiendo (unos 3 s)...";
        return true;
    }
    result = "No se pudo medir: revisa la entrada";
    return false;
}

// Sets recording.active once the input runs, a track is chosen and the file is open. A false
// return can still leave behind a new project, a new track or a changed arm flag, as those steps
// come before the file is opened.
bool App::startRecording() {
    if (latencyTest.running) {
        toast("Espera a que termine la medicion de latencia", toast_colour::kWarning, 3.0);
        return false;
    }
    // With no project open the take goes into a new untitled one.
    if (!projectOpen) newUntitledProject();
    // Comes before the choice of track, so that a missing input does not add an empty one to the
    // project.
    if (!ensureAudioInput()) return false;
    // The target is the armed track, else the selected one unless it is an instrument track, else
    // a new track with its own undo step.
    std::string trackId = armedTrackId();
    if (trackId.empty()) {
        const Track* sel = project.findTrack(selectedTrackId);
        if (sel && sel->kind != TrackKind::Instrument) trackId = sel->id;
    }
    if (trackId.empty()) {
        checkpoint("Nueva pista de grabacion");
        trackId = project.addTrack("Grabacion", TrackRole::LeadVocal)->id;
        markModified();
    }
    for (Track& t : project.tracks) t.armed = t.id == trackId;
    // This pointer is used down to the closing toast, so nothing in between may add or remove
    // tracks.
    const Track* track = project.findTrack(trackId);
    if (!track) return false;

    namespace fs = std::filesystem;
    const std::string dir = projectDir();
    fs::path folder;
    if (!dir.empty()) {
        folder = utf8ToPath(dir) / "Audio" / "Recordings";
    } else {
        folder = (settings.projectsDir.empty() ? defaultProjectsDir() : utf8ToPath(settings.projectsDir)) /
                 "Grabaciones";
    }
    std::error_code ec;
    // A failure here is not reported on its own; it shows when the writer cannot open the file.
    fs::create_directories(folder, ec);
    const std::string base = track->name.empty() ? std::string("Toma") : sanitizeFileName(track->name);
    fs::path path = folder / utf8ToPath(base + "_" + fileTimestamp() + ".wav");
    // Two takes on one track within the same second would share a name; the second gets "_2", the
    // next "_3". If exists fails it returns false and the loop ends.
    for (int n = 2; fs::exists(path, ec); ++n)
        path = folder / utf8ToPath(base + "_" + fileTimestamp() + "_" + std::to_string(n) + ".wav");

    recording = RecordingState{};
    recording.inputMode = settings.inputMode;
    // Input mode 0 keeps both sides of the stereo input; the other modes keep one, chosen in
    // appendDrained.
    recording.channels = settings.inputMode == 0 ? 2 : 1;
    recording.trackId = trackId;
    recording.trackName = track->name;
    recording.writer = std::make_unique<TakeWriter>();
    std::string error;
    if (!recording.writer->open(path, recording.channels, project.sampleRate, error)) {
        toast(error + ": " + pathToUtf8(path), toast_colour::kError, 10.0);
        recording = RecordingState{};
        return false;
    }
    // Fixed at the start of the take, along with latencyMatched, which the call fills in by
    // reference.
    recording.latencyFrames = compensationFrames(recording.latencyMatched);
    // The ring is emptied before arming. The other way round, the first samples of the take could
    // be thrown away and the rest would no longer line up with firstRecordedFrame.
    dropRing(engine);
    engine.setRecordArmed(true);
    recording.active = true;
    // The loop is copied so that moving it during the take does not change how finishTake cuts the
    // passes.
    recording.loopTakes = project.loopEnabled && project.loopStart < project.loopEnd;
    recording.loopStart = project.loopStart;
    recording.loopEnd = project.loopEnd;
    // If playback is already requested the take joins it where it is, with no count-in and with
    // playStart unchanged.
    if (engine.requests.play.load() == 0) {
        playStart = engine.published.playhead.load();
        int64_t countIn = 0;
        if (settings.countInBars >= 1) {
            const double t = project.bpm > 0.0 ? project.bpm : 120.0;
            const double den = project.timeSigDen > 0 ? project.timeSigDen : 4;
            // Frames in the count-in: beats per bar, times frames per quarter note, times the
            // beat's share of a quarter, times bars. One bar of 4/4 at 120 and 48000 Hz is 4 *
            // 24000 * 1 = 96000 frames, or 2 s; one bar of 6/8 is 6 * 24000 * 0.5 = 72000.
            countIn = std::llround(project.timeSigNum * (project.sampleRate * 60.0 / t) * (4.0 / den) *
                                   settings.countInBars);
        }
        engine.playWithCountIn(countIn);
    }
    const bool plain = settings.countInBars < 1 || engine.published.playing.load();
    toast((plain ? "Grabando en " : "Cuenta previa... luego graba en ") + track->name, toast_colour::kError,
          3.0);
    return true;
}

void App::toggleRecording() {
    if (recording.active)
        stop();
    else
        startRecording();
}

namespace {

// Appends what was drained (interleaved stereo) to the take and the file.
void appendDrained(App& app, RecordingState& r, const float* in, size_t floats) {
    const int64_t n = int64_t(floats / 2);
    if (n <= 0) return;
    // Marks where the new samples begin, so that the file receives just those. An index is kept
    // because the insertions may move the vector's storage.
    const size_t before = r.samples.size();
    if (r.channels == 2) {
        r.samples.insert(r.samples.end(), in, in + 2 * n);
    } else {
        // Mode 2 takes the right side; the other mono modes take the left.
        const int side = r.inputMode == 2 ? 1 : 0;
        for (int64_t i = 0; i < n; ++i) r.samples.push_back(in[2 * i + side]);
    }
    // After the first failed write the file gets nothing more, and the notice appears once per
    // take. The samples were stored first, so the clip made by finishTake is still complete.
    if (r.writer && !r.writeFailed && !r.writer->write(r.samples.data() + before, n)) {
        r.writeFailed = true;
        app.toast(
            "No se puede escribir la toma en el disco (lleno o sin permiso). La grabacion sigue en memoria.",
            toast_colour::kError, 12.0);
    }
}

}  // namespace

void App::captureStep() {
    recording.drainBuffer.clear();
    const size_t got = engine.drainRecording(recording.drainBuffer);
    if (got >= 2) appendDrained(*this, recording, recording.drainBuffer.data(), got);
    // Both must be off. The request alone drops before the audio thread has acted on it, and the
    // published flag can still be off just after a start; testing one would cut the take short.
    if (engine.requests.play.load() == 0 && !engine.published.playing.load()) finishTake();
}

void App::finishTake() {
    // Disarming comes first, so that the drain below empties the ring instead of chasing new
    // input.
    engine.setRecordArmed(false);
    // What the ring still holds arrived after the last capture step: it belongs to the take.
    for (;;) {
        recording.drainBuffer.clear();
        const size_t got = engine.drainRecording(recording.drainBuffer);
        if (got < 2) break;
        appendDrained(*this, recording, recording.drainBuffer.data(), got);
    }
    recording.active = false;
    // The stop's return to where playback started was refused while the take was armed.
    if (engine.requests.play.load() == 0 && !engine.published.playing.load()) engine.seek(playStart);
    const int64_t first = engine.published.firstRecordedFrame.load();
    const int64_t dropped = engine.published.droppedFrames.load();
    std::string path;
    if (recording.writer) {
        path = pathToUtf8(recording.writer->path());
        std::string error;
        if (!recording.writer->close(error)) toast(error, toast_colour::kError, 12.0);
    }
    const int channels = std::max(recording.channels, 1);
    const int64_t frames = int64_t(recording.samples.size()) / channels;
    // A negative first frame means that no recorded position was published, so the samples could
    // not be placed on the timeline.
    if (frames == 0 || first < 0) {
        std::error_code ec;
        // A file of at most 64 bytes is deleted; a larger one stays on disk. If the size cannot be
        // read, file_size returns the largest value and the test fails, so nothing is removed.
        if (!path.empty() && std::filesystem::file_size(utf8ToPath(path), ec) <= 64 && !ec)
            std::filesystem::remove(utf8ToPath(path), ec);
        toast("No se grabo nada (se detuvo antes de empezar)", toast_colour::kInfo, 4.0);
        recording = RecordingState{};
        return;
    }
    const int rate = project.sampleRate;
    auto buffer = std::make_shared<AudioBuffer>();
    buffer->allocate(channels, uint64_t(frames), uint32_t(rate));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buffer->channels[size_t(c)][size_t(i)] = recording.samples[size_t(i * channels + c)];
    // Swapping with an empty vector frees the memory at once, where clear would keep the capacity;
    // the audio now lives in buffer.
    std::vector<float>().swap(recording.samples);

    // When looping, the last argument is a fifth of a second, 9600 frames at 48000 Hz. If no
    // segment results, the call is repeated with 1, so a very short loop take can still become a
    // clip.
    auto segs = takeSegments(first, recording.latencyFrames, frames, recording.loopTakes, recording.loopStart,
                             recording.loopEnd, recording.loopTakes ? rate / 5 : 1);
    if (segs.empty())
        segs = takeSegments(first, recording.latencyFrames, frames, recording.loopTakes, recording.loopStart,
                            recording.loopEnd, 1);

    auto item = std::make_shared<MediaItem>();
    item->id = newId();
    item->path = path;
    item->name = pathToUtf8(utf8ToPath(path).filename());
    item->probe.ok = true;
    item->probe.sampleRate = uint32_t(rate);
    item->probe.channels = uint32_t(channels);
    item->probe.lengthFrames = uint64_t(frames);
    item->probe.extension = "wav";
    item->buffer = buffer;
    item->peaks = std::make_shared<PeakCache>(buffer);
    // Registered before clips refer to it, and kept even when no clip is made. The item already
    // has its buffer and peaks, so no decoding job is needed.
    media[item->id] = item;

    // The track is looked up again by id because it may have been removed during the take.
    if (!segs.empty() && project.findTrack(recording.trackId)) {
        checkpoint("Grabar toma");
        const auto ids = project.addTake(recording.trackId, *item, segs, recording.trackName);
        for (const std::string& id : ids) {
            const Clip* c = project.findClip(id);
            // With several passes of a loop, the last unmuted clip ends up active.
            if (c && !c->muted) activeClipId = id;
        }
        selectedTrackId = recording.trackId;
        selectedClipIds.clear();
        markModified();
        std::string m = "Toma grabada: " + formatTime(double(frames) / rate);
        if (ids.size() > 1) m += " - " + std::to_string(ids.size()) + " tomas (una por vuelta del loop)";
        // Three outcomes: compensated, measured but switched off in the settings, or no
        // measurement for the present device setup. A shift of 480 frames at 48000 Hz is shown as
        // 10.0 ms.
        if (recording.latencyMatched && settings.compensateLatency) {
            char buf[96];
            std::snprintf(buf, sizeof buf, ". Latencia compensada: %.1f ms (medida)",
                          recording.latencyFrames * 1000.0 / rate);
            toast(m + buf, kGreen, 6.0);
        } else if (recording.latencyMatched) {
            toast(m + ". Compensacion de latencia desactivada.", toast_colour::kWarning, 8.0);
        } else {
            toast(m + ". Sin compensar latencia: midela en Audio y dispositivos para que la toma quede en su "
                      "sitio.",
                  toast_colour::kWarning, 10.0);
        }
        if (dropped > 0)
            toast("Se perdieron " + std::to_string(dropped) +
                      " muestras de entrada (el sistema iba muy cargado)",
                  toast_colour::kError, 12.0);
    } else {
        toast("Toma guardada en " + item->path + ", pero era demasiado corta para crear un clip",
              toast_colour::kWarning, 10.0);
    }
    recording = RecordingState{};
}

// A measurement holds for one combination of output, input, sample rate and period size. A change
// in one of them alters the key, and compensationFrames stops using the stored value.
std::string App::latencyConfigKey() const {
    const AudioStatus st = audioStatus();
    return st.device + "|" + st.inputDevice + "|" + std::to_string(st.sampleRate) + "|" +
           std::to_string(st.periodFrames);
}

// matched tells whether a measurement fits the present setup, even with compensation switched off;
// the frames returned are then 0. A negative stored latency counts as not measured.
int64_t App::compensationFrames(bool& matched) const {
    matched = settings.measuredLatency >= 0 && settings.measuredLatencyKey == latencyConfigKey();
    return settings.compensateLatency && matched ? settings.measuredLatency : 0;
}

void App::startLatencyTest() {
    // Without a UI context (a headless caller) the clock is the one the input update last saw.
    startLatencyTest(ImGui::GetCurrentContext() ? ImGui::GetTime() : inputClock);
}

void App::startLatencyTest(double now) {
    // ensureAudioInput stands last so that a refused start does not switch the input on.
    if (recording.active || latencyTest.running || !ensureAudioInput()) return;
    if (engine.requests.play.load() != 0) engine.stop();
    const AudioStatus st = audioStatus();
    const int32_t rate = st.sampleRate > 0 ? st.sampleRate : project.sampleRate;
    // The engine plays from a raw pointer into the signal's buffer. Keeping the former signal
    // through one more test leaves that memory valid should the audio thread still be reading it.
    latencyTest.previousSignal = latencyTest.signal;
    latencyTest.signal = std::make_shared<LatencyTestSignal>(rate, 5);
    latencyTest.captured.clear();
    dropRing(engine);
    // Taken at the start, so the result is stored under the setup the test began with, even if the
    // device changes meanwhile.
    latencyTest.key = latencyConfigKey();
    latencyTest.running = true;
    latencyTest.hasResult = false;
    latencyTest.startTime = now;
    engine.playTestSignal(&latencyTest.signal->buffer, latencyTest.signal->searchWindow + rate / 10);
}

void App::latencyStep(double now) {
    LatencyTestState& t = latencyTest;
    engine.drainRecording(t.captured);
    const double elapsed = now - t.startTime;
    // The engine's test signal pointer going back to null marks the end of playback. Until then,
    // and for 15 s at most, the frames only add to captured.
    if (engine.requests.testSignal.load() != nullptr && elapsed <= 15.0) return;
    if (elapsed > 15.0) {
        engine.playTestSignal(nullptr, 0);
        // Takes what remains out of the ring; the samples are discarded below without being
        // analysed.
        engine.drainRecording(t.captured);
        t.result = LatencyResult{};
        t.result.message = kTimeoutMessage;
    } else {
        while (engine.drainRecording(t.captured) > 0) {}
        t.result = analyzeLatency(*t.signal, louderChannel(t.captured));
    }
    t.running = false;
    t.hasResult = true;
    std::vector<float>().swap(t.captured);
    // A failed test leaves the stored latency and its key as they were, so an earlier measurement
    // keeps working.
    if (t.result.ok) {
        settings.measuredLatency = t.result.delayFrames;
        settings.measuredLatencyKey = t.key;
        std::string error;
        settings.save(error);
        char buf[96];
        std::snprintf(buf, sizeof buf, "Latencia medida: %.1f ms (%lld muestras)", t.result.delayMs,
                      static_cast<long long>(t.result.delayFrames));
        toast(buf, kGreen, 6.0);
    } else {
        toast("Medicion de latencia no valida: " + t.result.message, toast_colour::kWarning, 10.0);
    }
}

// The "Grabar mi voz" card: a new untitled project with one armed lead-vocal track "Voz"
// (the track is part of the fresh project, so it leaves it unmodified), and the audio window
// to check the input level once the input runs.
void App::startVoiceRecording() {
    // Must come first: it clears the undo history and the selection, which the following lines set
    // up again for the new track.
    newUntitledProject();
    checkpoint("Nueva pista de voz");
    const std::string id = project.addTrack("Voz", TrackRole::LeadVocal)->id;
    markModified();
    // Has to follow markModified, which would otherwise leave the new project marked as changed.
    dirty = false;
    selectedTrackId = id;
    armTrack(id, true);
    if (ensureAudioInput()) {
        windows.audioSettings.show = true;
        toast("Pista \"Voz\" armada. Comprueba el nivel de entrada y pulsa el boton rojo de grabar (Ctrl+R).",
              toast_colour::kSuccess, 8.0);
    }
}

}  // namespace tavro
