// Shared pieces of the application-core tests: a configuration folder of its own for each
// test, and a small project with one decoded clip.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "engine/render_test_util.h"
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

// One audio track "Voz" holding a clip of one second of a 440 Hz sine, as the app's project.
inline std::string addVoiceTrack(App& app) {
    auto item = addMedia(app.media, "m1", {sine(48000, 440.0)});
    Track* t = app.project.addTrack("Voz", TrackRole::LeadVocal);
    app.project.addMediaClip(t->id, *item, 0);
    return t->id;
}

}  // namespace tavro::test
