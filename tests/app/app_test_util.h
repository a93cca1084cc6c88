// Shared pieces of the application-core tests: a configuration folder of its own for each
// test, and a small project with one decoded clip.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "engine/render_test_util.h"
#include "foundation/paths.h"
#include "support/test_support.h"

namespace tavro::test {

// Points XDG_CONFIG_HOME at a fresh folder for the life of the object, so every test starts
// with an empty configuration folder.
class FreshConfig {
public:
    FreshConfig() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        root_ = makeTempDir("config");
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~FreshConfig() { setenv("XDG_CONFIG_HOME", old_.c_str(), 1); }
    std::filesystem::path root() const { return root_; }

private:
    std::string old_;
    std::filesystem::path root_;
};

// A 24-bit WAV written by sox at `wav`: `seconds` of a sine at `hz` and `db` dBFS, in
// `channels` channels at `rate`. Whether sox wrote it.
inline bool soxSine(const std::filesystem::path& wav, double hz, double db, double seconds, int channels = 2,
                    int rate = 48000) {
    return runCommand({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "24",
                       wav.string(), "synth", std::to_string(seconds), "sine", std::to_string(hz), "gain",
                       std::to_string(db)}) == 0;
}

// A new project `name` (120 bpm, 4/4) in `projects`, made the projects folder of the headless
// `app`, whose audio device is then closed again: the stand-in device's thread would otherwise
// run the engine's callback beside the test. Whether the project is open.
inline bool newHeadlessProject(App& app, const std::filesystem::path& projects, const std::string& name,
                               int rate = 48000) {
    std::filesystem::create_directories(projects);
    app.settings.projectsDir = pathToUtf8(projects);
    app.createProject(name, pathToUtf8(projects), rate, 120.0, 4, 4);
    app.engine.closeDevice();
    return app.projectOpen;
}

// The file of an empty project `name` in `projects`, created and saved by a headless session
// whose configuration folder is `configDir`; empty when that failed.
inline std::string savedEmptyProject(const std::filesystem::path& projects, const std::string& name,
                                     const std::filesystem::path& configDir) {
    EnvVar config("XDG_CONFIG_HOME", configDir.c_str());
    App app(nullptr, "", "");
    std::string file;
    if (newHeadlessProject(app, projects, name) && app.saveProject()) file = app.projectPath;
    app.closeProject();
    return file;
}

// One audio track "Voz" holding a clip of one second of a 440 Hz sine, as the app's project.
inline std::string addVoiceTrack(App& app) {
    auto item = addMedia(app.media, "m1", {sine(48000, 440.0)});
    Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.project.addMediaClip(t->id, *item, 0);
    return t->id;
}

// A mono 16-bit PCM WAV file of `frames` frames at `rate` Hz whose sample i is sample(i).
template <class F>
std::filesystem::path writeMonoWav16(const std::filesystem::path& path, uint32_t frames, uint32_t rate,
                                     F sample) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + frames * 2);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(sample(i)));
    return path;
}

// An open duplex device as the engine reports it: "Altavoces" out and "Microfono" in at 48 kHz
// in periods of 256 frames, the input running.
inline AudioStatus duplexStatus() {
    AudioStatus status;
    status.open = true;
    status.device = "Altavoces";
    status.inputDevice = "Microfono";
    status.sampleRate = 48000;
    status.periodFrames = 256;
    status.inputActive = true;
    return status;
}

}  // namespace tavro::test
