// The request parser's plans against the program's command registry: every command id a plan
// may hold is a registered command, and every step of the golden corpus, run in order through
// App::runCommand on an App set up like the row's snapshot, gets past its command's own
// argument check, except the values the assistant's rules leave to the command to refuse (a
// master volume above +6 dB, a pan beyond 100), which that check refuses with its range message.
// Commands still waiting for their feature are held to the arguments the registry declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "support/fake_dialog.h"
#include "support/producer_corpus.h"

namespace tavro {
namespace {

using test::EnvVar;

// The texts with which each command refuses its argument (the start of the text).
const std::map<std::string, std::vector<std::string>>& argumentRefusals() {
    static const std::map<std::string, std::vector<std::string>> kRefusals = {
        {"track.select", {"No hay ninguna pista '"}},
        {"track.set_volume", {"Indica un valor entre -120 y +6 dB"}},
        {"mixer.master_volume", {"Indica un valor entre -120 y +6 dB"}},
        {"track.set_pan", {"Indica un valor entre -100 (izquierda) y 100 (derecha)"}},
        {"track.rename", {"Escribe el nombre nuevo"}},
        {"track.send_reverb", {"Nivel del envio entre -60 y +6 dB"}},
        {"fx.add", {"Efecto desconocido. Usa: "}},
        {"project.set_tempo", {"Indica un tempo entre 20 y 999"}},
        {"transport.seek", {"Formato: 1:19 o 79.5"}},
        {"render.export", {"Formato desconocido: "}},
    };
    return kRefusals;
}

// The arguments a command that still refuses as not yet available declares it takes.
const std::map<std::string, std::set<std::string>>& declaredArguments() {
    static const std::map<std::string, std::set<std::string>> kDeclared = {
        {"render.export", {"", "wav16", "wav", "wav32", "flac16", "flac", "mp3", "mp3v0", "mp3192"}},
        {"master.auto", {"", "streaming", "apple", "loud", "podcast"}},
        {"producer.auto", {"", "none", "streaming", "apple", "loud", "podcast"}},
    };
    return kDeclared;
}

// Values the rules leave to the command, which refuses them: request -> step command.
const std::set<std::pair<std::string, std::string>>& leftToTheCommand() {
    static const std::set<std::pair<std::string, std::string>> kLeft = {
        {"sube el master a 10", "mixer.master_volume"},
        {"sube el master a 20", "mixer.master_volume"},
        {"panea el beat 150", "track.set_pan"},
    };
    return kLeft;
}

// An App holding the snapshot's project: its tracks with their ids, names, roles, levels,
// mute and solo, a decoded clip on each track that has clips, the selection, master and
// mastering.
void install(App& app, const ProducerContext& ctx, const std::string& projectsDir) {
    app.registerCommands();
    app.settings.projectsDir = projectsDir;
    app.projectOpen = ctx.projectOpen;
    if (!ctx.projectOpen) return;
    app.project.bpm = ctx.tempo;
    app.project.masterVolumeDb = ctx.masterVolumeDb;
    app.project.mastering.applied = ctx.masteringApplied;
    for (const ProducerTrackInfo& info : ctx.tracks) {
        Track* t = app.project.addTrack(info.name, info.role);
        t->id = info.id;
        t->volumeDb = info.volumeDb;
        t->mute = info.mute;
        t->solo = info.solo;
        if (info.hasClips) {
            auto item = test::addMedia(app.media, "m-" + info.id, {test::sine(4800, 440.0)});
            app.project.addMediaClip(t->id, *item, 0);
        }
    }
    app.selectedTrackId = ctx.selectedTrackId;
}

TEST(ProducerCommands, EveryCommandAPlanMayHoldIsRegistered) {
    test::FreshConfig config;
    App app{nullptr, "", ""};
    app.registerCommands();
    std::set<std::string> registered;
    for (const Command& c : app.commands) registered.insert(c.id);
    for (const std::string& id : test::planCommandIds()) EXPECT_TRUE(registered.count(id)) << id;
}

TEST(ProducerCommands, EveryCorpusStepPassesItsCommandsArgumentCheck) {
    test::FreshConfig config;
    // No dialog program can show (the dialogs take their fallbacks) and no sound server answers.
    test::NoDisplay noDisplay;
    const std::string nowhere = "unix:" + (config.root() / "no-server").string();
    EnvVar noPulse("PULSE_SERVER", nowhere.c_str());
    const std::string projectsDir = test::makeTempDir("producer-commands").string();
    int steps = 0, succeeded = 0, pending = 0, refusedAsTheRulesSay = 0;
    for (const test::Row& r : test::corpus()) {
        if (r.steps.empty()) continue;
        SCOPED_TRACE(r.snapshot + ": " + r.request);
        App app{nullptr, "", ""};
        install(app, test::snapshots().at(r.snapshot), projectsDir);
        for (const PlanStep& st : r.steps) {
            SCOPED_TRACE(st.command + " [" + st.argument + "]");
            ++steps;
            const auto command = std::find_if(app.commands.begin(), app.commands.end(),
                                              [&](const Command& c) { return c.id == st.command; });
            ASSERT_NE(command, app.commands.end()) << "not a registered command";
            if (command->argHint.empty()) {
                EXPECT_EQ(st.argument, "") << "the command takes no argument";
            }

            std::string result;
            succeeded +=
                app.runCommand(st.argument.empty() ? st.command : st.command + " " + st.argument, result);
            app.jobs.waitAll();
            if (result.find(" aun no esta disponible en esta version") != std::string::npos) {
                ++pending;
                const auto declared = declaredArguments().find(st.command);
                if (declared != declaredArguments().end())
                    EXPECT_TRUE(declared->second.count(st.argument))
                        << "not an argument the command declares";
                else
                    EXPECT_EQ(st.argument, "");
                continue;
            }
            bool refused = false;
            const auto refusals = argumentRefusals().find(st.command);
            if (refusals != argumentRefusals().end())
                for (const std::string& text : refusals->second)
                    refused = refused || result.rfind(text, 0) == 0;
            if (leftToTheCommand().count({r.request, st.command})) {
                EXPECT_TRUE(refused) << "left to the command, which refuses it; it answered: " << result;
                ++refusedAsTheRulesSay;
                break;  // the plan stops at the refused step
            }
            EXPECT_FALSE(refused) << "the command refused the argument: " << result;
        }
    }
    EXPECT_GT(steps, 300);
    EXPECT_GT(succeeded, 200) << "the snapshots' projects let the commands act";
    EXPECT_EQ(refusedAsTheRulesSay, int(leftToTheCommand().size()));
    std::printf("%d steps run: %d done, %d of commands not yet available\n", steps, succeeded, pending);
}

}  // namespace
}  // namespace tavro
