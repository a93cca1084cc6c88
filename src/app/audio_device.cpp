// Opening the audio device from the user's settings (with the toasts that tell the outcome)
// and reopening it after the audio settings changed, keeping the transport. UI thread only.
#include "app/app.h"

namespace tavro {

void App::openAudioDevice() {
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
    if (settings.inputEnabled && !status.inputActive) {
        toast("Entrada de audio: " +
                  (status.inputError.empty() ? std::string("no disponible") : status.inputError),
              toast_colour::kWarning, 10.0);
    }
    if (projectOpen) syncEngine();
}

void App::applyAudioSettings() {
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
    openAudioDevice();
    engine.seek(at);
    if (wasPlaying) engine.play();
    std::string error;
    settings.save(error);
}

}  // namespace tavro
