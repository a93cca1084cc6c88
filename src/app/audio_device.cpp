// Opening the audio device from the user's settings (with the toasts that tell the outcome),
// reopening it after the audio settings changed, keeping the transport, and reopening it when
// its callback stops running (the device went away). UI thread only.
#include "app/app.h"

namespace tavro {

void App::openAudioDevice(bool sayInputTrouble) {
    AudioDeviceConfig config;
    config.outputDevice = settings.outputDevice;
    config.inputEnabled = settings.inputEnabled;
    config.inputDevice = settings.inputDevice;
    config.bufferFrames = settings.bufferFrames;
    config.sampleRate = projectOpen ? project.sampleRate : settings.sampleRate;

    std::string error;
    if (!engine.open(config, error)) {
        toast("Audio: " + error, toast_colour::kError, 10.0);
        return;
    }
    const AudioStatus status = engine.status();
    if (status.silent) {
        toast("No hay dispositivo de salida: el motor funciona en modo silencioso (sin hardware).",
              toast_colour::kWarning, 10.0);
    } else if (!settings.outputDevice.empty() && status.device != settings.outputDevice) {
        toast("El dispositivo elegido no esta disponible; se usa: " + status.device, toast_colour::kWarning,
              10.0);
    }
    if (sayInputTrouble && settings.inputEnabled && !status.inputActive) {
        toast("Entrada de audio: " +
                  (status.inputError.empty() ? std::string("no disponible") : status.inputError),
              toast_colour::kWarning, 10.0);
    }
    if (projectOpen) syncEngine();
}

void App::applyAudioSettings(bool sayInputTrouble) {
    if (recording.active) {
        engine.stop();
        finishTake();
    }
    if (latencyTest.running) {
        engine.playTestSignal(nullptr, 0);
        latencyTest.running = false;
    }
    const bool wasPlaying = engine.published.playing.load();
    const int64_t at = engine.published.playhead.load();
    engine.stop();
    openAudioDevice(sayInputTrouble);
    engine.seek(at);
    if (wasPlaying) engine.play();
    std::string error;
    settings.save(error);
}

void App::watchAudioDevice() {
    const auto now = std::chrono::steady_clock::now();
    const int64_t count = engine.published.callbacks.load(std::memory_order_relaxed);
    if (!engine.isOpen() || count != deviceWatch.callbacks) {
        deviceWatch.callbacks = count;
        deviceWatch.since = now;
        deviceWatch.frames = 0;
        return;
    }
    // Several frames as well as the time: a clock that jumps (a suspended machine waking up)
    // between two frames is not a silent device.
    if (++deviceWatch.frames < 10 || now - deviceWatch.since < kDeviceSilenceLimit) return;
    toast("El dispositivo de audio dejo de responder; se abre de nuevo", toast_colour::kError, 10.0);
    applyAudioSettings();
    deviceWatch.callbacks = engine.published.callbacks.load(std::memory_order_relaxed);
    deviceWatch.since = std::chrono::steady_clock::now();
    deviceWatch.frames = 0;
}

}  // namespace tavro
