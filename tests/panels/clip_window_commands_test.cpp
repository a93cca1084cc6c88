// The ways into TAVRO TUNE and Restore on an App without a window: "view.tune" and
// "view.restore" show their windows and point them at the active clip with notification, a
// MIDI clip is refused with the windows' toast, and without an active clip only the window shows.
#include <gtest/gtest.h>

#include "app/app_test_util.h"

namespace tavro {
namespace {

// Runs the two view commands by name on an App built without a window and checks the state they
// leave behind. SetUp registers the commands and gives the first track a MIDI clip beside its
// audio clip, so one App serves every row of the table. run checks whether the command was
// accepted and returns its result text.
struct ClipWindowCommands : ::testing::Test {
    // Declared before app, so it is constructed first and destroyed last.
    test::FreshConfig config;
    App app{nullptr, "", ""};
    std::string audioClip;

    void SetUp() override {
        app.registerCommands();
        app.projectOpen = true;
        test::addVoiceTrack(app);
        // Copies the id before the push_back below, which may move the clips in memory.
        audioClip = app.project.tracks[0].clips[0].id;
        Clip midi;
        midi.id = "midi1";
        midi.midi = true;
        midi.length = 48000;
        app.project.tracks[0].clips.push_back(midi);
    }
    std::string run(const std::string& line, bool expected = true) {
        std::string result;
        EXPECT_EQ(app.runCommand(line, result), expected) << line;
        return result;
    }
};

TEST_F(ClipWindowCommands, ViewTuneAndViewRestore) {
    // A refused MIDI clip still gives a successful command with the window's title as result; only
    // the toast and the empty clip id tell it apart.
    struct Row {
        const char* name;
        std::string active;
        std::string command;
        std::string result;
        std::string tuneClip, restoreClip;
        std::vector<std::string> toasts;
    } rows[] = {
        {"no active clip: only the window", "", "view.tune", "TAVRO TUNE", "", "", {}},
        {"no active clip: only the window", "", "view.restore", "Restaurar audio", "", "", {}},
        {"an audio clip", audioClip, "view.tune", "TAVRO TUNE", audioClip, "", {}},
        {"an audio clip", audioClip, "view.restore", "Restaurar audio", "", audioClip, {}},
        {"a MIDI clip",
         "midi1",
         "view.tune",
         "TAVRO TUNE",
         "",
         "",
         {"TAVRO TUNE afina audio; las notas MIDI se editan en el piano roll"}},
        {"a MIDI clip",
         "midi1",
         "view.restore",
         "Restaurar audio",
         "",
         "",
         {"La restauracion es para audio; este es un clip MIDI"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + r.command);
        // The rows share one App, so whatever the previous row left must be cleared, or an already
        // shown window would pass the check.
        app.windows.tune.show = app.windows.restore.show = false;
        app.tune.clipId.clear();
        app.restore.clipId.clear();
        app.toasts.clear();
        app.activeClipId = r.active;
        EXPECT_EQ(run(r.command), r.result);
        EXPECT_EQ(r.command == "view.tune" ? app.windows.tune.show : app.windows.restore.show, true);
        // Both ids are compared in each row, which also shows that one command leaves the other
        // window's clip alone.
        EXPECT_EQ(app.tune.clipId, r.tuneClip);
        EXPECT_EQ(app.restore.clipId, r.restoreClip);
        std::vector<std::string> toasts;
        for (const Toast& t : app.toasts) toasts.push_back(t.text);
        EXPECT_EQ(toasts, r.toasts);
    }
}

}  // namespace
}  // namespace tavro
