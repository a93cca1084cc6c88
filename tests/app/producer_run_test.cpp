// TAVRO PRODUCER on an App without a window or a sound device: the assistant log (order,
// colours, the 200-entry limit), request submission (the busy answer, a waiting plan replaced
// or dropped, discarding, confirmation off), and plan execution through the real command
// registry as one undo step: labels cut at a character, a failing step, read-only and history
// plans, a plan that waits for its export, a plan joining an open group, and a project closed
// in the middle of a plan.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "foundation/paths.h"
#include "foundation/text.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
namespace pc = producer_colour;

// Drives the assistant's plans on an App with no window and reads the results from its log,
// project and undo stack. A request enters through producerSubmit, which parses it into
// pendingPlan, or through hold, which puts the steps there directly. producerExecute then moves
// the held steps into runQueue and runs them under one undo group. When a step starts background
// work the queue stops, and a later runProducerPlan call takes it up again. The tests share the
// fixture's two tracks, and most of them compare log entries by position, so an extra or missing
// log line breaks them.
struct Producer : ::testing::Test {
    // Members are built in declaration order, so the configuration and the projects folder exist
    // before the App and are destroyed after it.
    test::FreshConfig config;
    fs::path projects = test::makeTempDir("projects");
    App app{nullptr, "", ""};
    std::string voz, beat;

    // The tracks and clips are written straight into app.project and not through app.edit, so each
    // test starts with an empty undo stack and can count its entries from zero.
    void SetUp() override {
        app.settings.projectsDir = pathToUtf8(projects);
        app.projectOpen = true;
        app.project.id = "p-producer";
        app.registerCommands();
        auto v = test::addMedia(app.media, "voz", {test::sine(24000, 220.0)});
        auto b = test::addMedia(app.media, "beat", {test::sine(24000, 330.0)});
        voz = app.project.addTrack("Voz", TrackRole::LeadVocal)->id;
        app.project.addMediaClip(voz, *v, 0);
        beat = app.project.addTrack("Beat", TrackRole::Instrumental)->id;
        app.project.addMediaClip(beat, *b, 0);
        // A level other than the default 0 dB lets a test tell "never touched" (-4) from "reset"
        // (0).
        app.project.findTrack(beat)->volumeDb = -4.0f;
    }
    // Runs before the fixture's members are destroyed, so no job is still working when the App
    // goes away.
    void TearDown() override { app.jobs.waitAll(); }

    // Holds a plan as a submission would, ready for "Ejecutar".
    void hold(const std::string& request, std::vector<PlanStep> steps) {
        // Starting from a fresh plan drops whatever an earlier submission left in it. Nothing is
        // logged here, so a log index taken around this call marks where the output of the run
        // begins.
        app.producer.pendingPlan = ProducerPlan{};
        app.producer.pendingPlan.steps = std::move(steps);
        app.producer.pendingRequest = request;
        // producerExecute runs the held steps only while this flag is set; having steps in
        // pendingPlan is not enough.
        app.producer.awaitingConfirmation = true;
    }
    // The log entries from index `from` on, as "colour|text" (requests "Tu|text").
    std::vector<std::string> logFrom(size_t from) const {
        // An entry's `lines` are left out of the result, so tests that care about them read the
        // entry itself.
        std::vector<std::string> out;
        for (size_t i = from; i < app.producer.log.size(); ++i) {
            const ProducerLogEntry& e = app.producer.log[i];
            // Six hex digits and the bar make a prefix of exactly 7 characters, as in "9CA5B8|",
            // which is why tests cut with substr(0, 7) and substr(7).
            char c[16];
            std::snprintf(c, sizeof c, "%06X", e.color);
            out.push_back(e.user ? "Tu|" + e.text : std::string(c) + "|" + e.text);
        }
        return out;
    }
    void exportSetup() {
        app.exportChoices.format = 0;
        std::snprintf(app.exportChoices.name, sizeof app.exportChoices.name, "Tema");
    }
};

// Written in the form logFrom returns; kClosing.substr(7) is the bare text, for comparing with an
// entry's `text`.
const std::string kClosing = "9CA5B8|Listo. \"Deshacer\" (Ctrl+Z) quita todo el plan de una vez.";

// The notes come before the plan, so the log reads request, warning, steps. The plan already shows
// the limited target of +6 dB, and the warning tells why it is not the one asked for.
TEST_F(Producer, APlanOfTwoStepsAndOneNoteIsLoggedInOrderAndColour) {
    app.producerSubmit("sube la voz 30");
    ASSERT_EQ(app.producer.log.size(), 3u);
    const ProducerLogEntry& request = app.producer.log[0];
    EXPECT_TRUE(request.user);
    EXPECT_EQ(request.text, "sube la voz 30");
    EXPECT_EQ(request.color, 0u);
    EXPECT_TRUE(request.lines.empty());
    const ProducerLogEntry& notes = app.producer.log[1];
    EXPECT_EQ(notes.text, "Ojo:");
    EXPECT_EQ(notes.color, pc::kWarning);
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"'Voz' se queda en +6 dB (el maximo del fader)."}));
    const ProducerLogEntry& plan = app.producer.log[2];
    EXPECT_EQ(plan.text, "Este es el plan. Pulsa Ejecutar para hacerlo (todo se puede deshacer de una vez):");
    EXPECT_EQ(plan.color, pc::kPlan);
    EXPECT_EQ(plan.lines, (std::vector<std::string>{"1. Seleccionar la pista 'Voz'",
                                                    "2. Volumen de 'Voz': +24 dB -> +6 dB"}));
    EXPECT_TRUE(app.producer.awaitingConfirmation);
    EXPECT_EQ(app.producer.pendingRequest, "sube la voz 30");
    EXPECT_EQ(app.producer.pendingPlan.steps.size(), 2u);
    EXPECT_TRUE(app.windows.producer.scrollLogToBottom);
    EXPECT_TRUE(app.history.undoStack.empty());  // nothing runs before "Ejecutar"

    // A reply is grey; what cannot be done comes as "No puedo hacerlo:" with no plan held.
    const size_t from = app.producer.log.size();
    app.producerSubmit("hola");
    app.producerSubmit("blablabla");
    const auto tail = logFrom(from);
    // Two requests with one answer each make four entries. The rejected words are in the last
    // entry's `lines`, which logFrom does not show, hence the separate check.
    ASSERT_EQ(tail.size(), 4u);
    EXPECT_EQ(tail[0], "Tu|hola");
    EXPECT_EQ(tail[1].substr(0, 7), "9CA5B8|");
    EXPECT_EQ(tail[2], "Tu|blablabla");
    EXPECT_EQ(tail[3], "F5BB4B|No puedo hacerlo:");
    EXPECT_EQ(app.producer.log.back().lines, (std::vector<std::string>{"No entiendo \"blablabla\"."}));
    EXPECT_FALSE(app.producer.awaitingConfirmation);
    app.producerSubmit("");
    // An empty request leaves neither a request entry nor an answer, so the count stays at 3 + 4 =
    // 7.
    EXPECT_EQ(app.producer.log.size(), from + 4);
}

TEST_F(Producer, ASecondRequestReplacesTheWaitingPlanAndAStepLessOneDropsIt) {
    app.producerSubmit("sube la voz 2 dB");
    app.producerSubmit("baja el beat a -6");
    EXPECT_TRUE(app.producer.awaitingConfirmation);
    EXPECT_EQ(app.producer.pendingRequest, "baja el beat a -6");
    // The step carries the absolute target as text, and it is the last one because the step before
    // it selects the track.
    EXPECT_EQ(app.producer.pendingPlan.steps.back().argument, "-6");
    // A request answered without steps also clears the waiting plan, but silently: the "Plan
    // descartado." line belongs to producerDiscard alone.
    app.producerSubmit("hola");
    EXPECT_FALSE(app.producer.awaitingConfirmation);
    for (const ProducerLogEntry& e : app.producer.log) EXPECT_NE(e.text, "Plan descartado.");
    // The dropped plan cannot be started any more.
    app.producerExecute();
    EXPECT_TRUE(app.producer.runQueue.empty());
    EXPECT_FLOAT_EQ(app.project.findTrack(beat)->volumeDb, -4.0f);
}

TEST_F(Producer, DescartarLogsItAndNothingRuns) {
    app.producerSubmit("baja el beat a -6");
    app.producerDiscard();
    EXPECT_FALSE(app.producer.awaitingConfirmation);
    EXPECT_EQ(logFrom(app.producer.log.size() - 1), (std::vector<std::string>{"9CA5B8|Plan descartado."}));
    // The steps are still there, so it is the cleared awaitingConfirmation flag, not an empty
    // plan, that makes the producerExecute below do nothing.
    EXPECT_EQ(app.producer.pendingPlan.steps.size(), 2u);  // kept, never run
    app.producerExecute();
    EXPECT_FLOAT_EQ(app.project.findTrack(beat)->volumeDb, -4.0f);
    EXPECT_TRUE(app.history.undoStack.empty());
}

TEST_F(Producer, ConfirmationOffRunsTheStepsAtOnce) {
    // With this off, producerSubmit goes on to run the plan itself. The five entries are the
    // request, the plan under its shorter title, one line for each of the two steps and the
    // closing line.
    app.producer.confirmBeforeRun = false;
    app.producerSubmit("baja el beat a -6");
    const auto log = logFrom(0);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "Tu|baja el beat a -6");
    EXPECT_EQ(log[1], "A88AFF|Plan:");
    EXPECT_EQ(log[2].substr(0, 7), "3DDA92|");
    EXPECT_EQ(log[3].substr(0, 7), "3DDA92|");
    EXPECT_EQ(log[4], kClosing);
    EXPECT_FLOAT_EQ(app.project.findTrack(beat)->volumeDb, -6.0f);
    EXPECT_FALSE(app.producer.awaitingConfirmation);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoStack.back().label, "TAVRO PRODUCER: baja el beat a -6");
    // The depth has to return to 0 once the plan ends; a group left open would swallow the undo
    // entries of later edits.
    EXPECT_EQ(app.undoGroupDepth, 0);
    EXPECT_TRUE(app.dirty);
}

TEST_F(Producer, TheLogKeepsTheNewest200OfEitherKind) {
    for (int i = 0; i < 250; ++i) app.producerLog("entrada " + std::to_string(i), pc::kInfo, {"a", "b"});
    ASSERT_EQ(app.producer.log.size(), 200u);
    // 250 entries against a limit of 200 drop the oldest 50, numbers 0 to 49.
    EXPECT_EQ(app.producer.log.front().text, "entrada 50");
    EXPECT_EQ(app.producer.log.back().text, "entrada 249");
    // Requests count too, also when the only answer is the busy line.
    app.producer.runQueue.push_back(PlanStep{"track.mute", "", "Silenciar"});
    // The step put in runQueue by hand makes the App look busy, so each submission adds two
    // entries, the request and the busy answer. Of those 500 the newest 200 are 100 pairs, numbers
    // 150 to 249, so the front is "peticion 150" and index 198 holds the last request.
    for (int i = 0; i < 250; ++i) app.producerSubmit("peticion " + std::to_string(i));
    ASSERT_EQ(app.producer.log.size(), 200u);
    EXPECT_EQ(app.producer.log[198].text, "peticion 249");
    EXPECT_EQ(app.producer.log[199].text, "Espera a que termine el plan en marcha.");
    EXPECT_EQ(app.producer.log.front().text, "peticion 150");
    app.producer.runQueue.clear();
    for (int i = 0; i < 250; ++i) app.producerSubmit("");  // ignored
    EXPECT_EQ(app.producer.log.size(), 200u);
}

TEST_F(Producer, AVolumePanAndMutePlanIsOneUndoStep) {
    // A full copy, so the comparison after the undo covers the whole project and not just the
    // three values the plan changes.
    const Project before = app.project;
    const std::string request = "sube la voz 2, panea el beat y silencia el beat";
    // The volume, pan and mute steps name no track: they act on the selected one, so each select
    // step must come before the steps meant for its track. The pan argument is in hundredths, so
    // "-30" becomes -0.30.
    hold(request, {{"track.select", voz, "Seleccionar la pista 'Voz'"},
                   {"track.set_volume", "2", "Volumen de 'Voz': +2 dB"},
                   {"track.select", beat, "Seleccionar la pista 'Beat'"},
                   {"track.set_pan", "-30", "Panorama de 'Beat': 30 I"},
                   {"track.mute", "", "Silenciar 'Beat'"}});
    app.producerExecute();
    EXPECT_FLOAT_EQ(app.project.findTrack(voz)->volumeDb, 2.0f);
    EXPECT_FLOAT_EQ(app.project.findTrack(beat)->pan, -0.30f);
    EXPECT_TRUE(app.project.findTrack(beat)->mute);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoStack.back().label, "TAVRO PRODUCER: " + request);
    EXPECT_EQ(app.undoGroupDepth, 0);
    EXPECT_FALSE(app.producer.groupOpen);
    EXPECT_EQ(app.producer.log.back().text, kClosing.substr(7));
    app.undo();
    EXPECT_EQ(app.project, before);
    // Edits after the plan record their own steps again.
    app.edit("Cambio", [](Project& p) {
        p.bpm = 100.0;
        return true;
    });
    // The undo emptied the stack, so this one entry is the new edit's own. With the group still
    // open the edit would have added none.
    EXPECT_EQ(app.history.undoStack.size(), 1u);
}

TEST_F(Producer, UndoLabelsAreCutAtACharacterWithin70Bytes) {
    // The prefix "TAVRO PRODUCER: " takes 16 bytes, so 54 more reach the limit of 70 exactly. With
    // 55 the text is cut to 51 to make room for the three dots: 16 + 51 + 3 = 70.
    const std::string fits(54, 'a'), over(55, 'b');
    EXPECT_EQ(producerUndoLabel(fits), "TAVRO PRODUCER: " + fits);
    EXPECT_EQ(producerUndoLabel(fits).size(), 70u);
    EXPECT_EQ(producerUndoLabel(over), "TAVRO PRODUCER: " + std::string(51, 'b') + "...");
    EXPECT_EQ(producerUndoLabel(over).size(), 70u);
    // Accents: byte 67 falls inside a two-byte character, which is left out whole.
    std::string accents(50, 'x');
    for (int i = 0; i < 5; ++i) accents += "\xC3\xA1";  // a with acute
    const std::string label = producerUndoLabel(accents);
    EXPECT_TRUE(isValidUtf8(label));
    EXPECT_EQ(label, "TAVRO PRODUCER: " + std::string(50, 'x') + "...");
    // The text has 60 bytes, too many for the 54 that fit. A cut after 51 would keep half of the
    // first accented letter, so only the 50 letters before it stay: 16 + 50 + 3 = 69.
    EXPECT_EQ(label.size(), 69u);
    // And through the App: the history entry carries the cut label.
    hold(over, {{"track.select", voz, "Voz"}, {"track.mute", "", "Silenciar"}});
    app.producerExecute();
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoStack.back().label, producerUndoLabel(over));
}

TEST_F(Producer, AFailingSecondStepStopsThePlanAndOneUndoRestores) {
    // These steps have no track.select, so the selection they act on is set here. It is set before
    // the copy is taken.
    app.selectedTrackId = voz;
    const Project before = app.project;
    hold("tres pasos", {{"track.set_volume", "2", "Volumen de 'Voz': +2 dB"},
                        {"track.set_volume", "50", "Volumen de 'Voz': +50 dB"},
                        {"track.mute", "", "Silenciar 'Voz'"}});
    const size_t from = app.producer.log.size();
    app.producerExecute();
    // A step that succeeds logs its command's message, while a failing one logs its label followed
    // by the command's message. The count covers only the steps after the failing one: of three,
    // the second fails and 1 is left. The closing line still comes, because the first step's
    // change remains and can be undone.
    EXPECT_EQ(logFrom(from), (std::vector<std::string>{
                                 "3DDA92|Volumen: +2.0 dB",
                                 "FF455D|Paro en \"Volumen de 'Voz': +50 dB\": Indica un valor entre -120 y +6 dB",
                                 "F5BB4B|1 paso(s) sin hacer.", kClosing}));
    EXPECT_FALSE(app.project.findTrack(voz)->mute);
    EXPECT_TRUE(app.producer.runQueue.empty());
    EXPECT_EQ(app.undoGroupDepth, 0);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    app.undo();
    EXPECT_EQ(app.project, before);
}

TEST_F(Producer, ALastStepFailureHasNoStepsLeftLine) {
    app.selectedTrackId = voz;
    // 99 is above the +6 dB limit, so the last step fails with nothing behind it. The log then has
    // three entries, without a "0 paso(s)" line.
    hold("dos pasos", {{"track.set_volume", "1", "Uno"}, {"track.set_volume", "99", "Dos"}});
    const size_t from = app.producer.log.size();
    app.producerExecute();
    const auto log = logFrom(from);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].substr(0, 7), "FF455D|");
    EXPECT_EQ(log[2], kClosing);
}

TEST_F(Producer, AnUnknownCommandAndAnEmptyMessage) {
    hold("raro", {{"no.such", "x", "Algo raro"}});
    app.producerExecute();
    // One more entry follows the failure, so the stop message is the last but one. It joins the
    // step's label with the error for the missing command.
    EXPECT_EQ(app.producer.log[app.producer.log.size() - 2].text,
              "Paro en \"Algo raro\": Comando desconocido: no.such");
    // A step whose command succeeds without a message logs its label.
    app.commands.push_back(Command{"test.quiet", "Nada", "", [](const std::string&, std::string& r) {
                                       r.clear();
                                       return true;
                                   }});
    // The command added just above is found by its id when the step runs, so a plan can use
    // commands registered after registerCommands.
    hold("callado", {{"test.quiet", "", "Paso callado"}});
    app.producerExecute();
    EXPECT_EQ(app.producer.log[app.producer.log.size() - 2].text, "Paso callado");
    EXPECT_EQ(app.producer.log[app.producer.log.size() - 2].color, pc::kDone);
}

TEST_F(Producer, ReadOnlyAndHistoryPlansTakeNoCheckpoint) {
    hold("ensename el master", {{"view.master", "", "Mostrar"}, {"transport.play", "", "Reproducir"}});
    // Neither step changes the project, so there is no checkpoint, no dirty mark and no closing
    // line offering an undo that would have nothing to take back.
    const size_t from = app.producer.log.size();
    app.producerExecute();
    EXPECT_TRUE(app.windows.mastering.show);
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_EQ(app.undoGroupDepth, 0);
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(logFrom(from).size(), 2u);  // two green lines, no closing line
    // Ends the playback started by transport.play before the edits below.
    app.stop();

    app.edit("Primero", [](Project& p) {
        p.bpm = 90.0;
        return true;
    });
    app.edit("Segundo", [](Project& p) {
        p.bpm = 100.0;
        return true;
    });
    // The history step must run without a checkpoint of its own, or the undo would take back that
    // checkpoint and leave the tempo at 100. As it is, two entries become one, "Primero", and the
    // tempo returns to 90.
    hold("deshaz", {{"history.undo", "", "Deshacer el ultimo cambio"}});
    app.producerExecute();
    EXPECT_DOUBLE_EQ(app.project.bpm, 90.0);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoStack.back().label, "Primero");
    EXPECT_NE(app.producer.log.back().text, kClosing.substr(7));

    // Names must match fully: "audio.analyz" is one letter short and "view" alone is not a view
    // command. The project commands are told apart one by one, since saving changes nothing in the
    // project while setting the tempo does. A name that is not recognised counts as changing the
    // project.
    EXPECT_TRUE(isReadOnlyStep("audio.analyze"));
    EXPECT_FALSE(isReadOnlyStep("audio.analyz"));
    EXPECT_FALSE(isReadOnlyStep("view"));
    EXPECT_TRUE(isReadOnlyStep("project.save"));
    EXPECT_FALSE(isReadOnlyStep("project.set_tempo"));
    EXPECT_TRUE(isHistoryStep("history.redo"));
}

TEST_F(Producer, AnExportStepHoldsTheNextStepUntilItsCompletion) {
    exportSetup();
    hold("exporta y silencia el beat",
         {{"render.run", "", "Exportar"}, {"track.select", beat, "Beat"}, {"track.mute", "", "Silenciar 'Beat'"}});
    app.producerExecute();
    ASSERT_TRUE(app.exporting);
    // producerExecute returns while the export runs: the export step has left the queue, and the
    // two steps after it wait with the undo group still open.
    EXPECT_EQ(app.producer.runQueue.size(), 2u);
    EXPECT_TRUE(app.producer.groupOpen);
    EXPECT_EQ(app.undoGroupDepth, 1);
    // While a plan runs a new request only gets the busy answer.
    app.producerSubmit("sube la voz 2 dB");
    EXPECT_EQ(app.producer.log.back().text, "Espera a que termine el plan en marcha.");
    EXPECT_EQ(app.producer.log.back().color, pc::kWarning);
    EXPECT_FALSE(app.producer.awaitingConfirmation);
    // Calling it during the export must do nothing, so the mute step cannot overtake the export.
    app.runProducerPlan();
    EXPECT_FALSE(app.project.findTrack(beat)->mute);
    app.jobs.waitAll();  // the export's completion clears the busy flag
    ASSERT_FALSE(app.exporting);
    ASSERT_FALSE(app.exportResults.empty());
    EXPECT_TRUE(app.exportResults[0].ok) << app.exportResults[0].error;
    EXPECT_TRUE(fs::exists(app.exportResults[0].path));
    // The end of the export only lifts the block; it takes this call to run the remaining steps
    // and close the group.
    app.runProducerPlan();
    EXPECT_TRUE(app.project.findTrack(beat)->mute);
    EXPECT_TRUE(app.producer.runQueue.empty());
    EXPECT_FALSE(app.producer.groupOpen);
    EXPECT_EQ(app.undoGroupDepth, 0);
    EXPECT_EQ(app.producer.log.back().text, kClosing.substr(7));
    // The checkpoint taken before the export covers the steps run after it too, so the plan stays
    // one entry although it ran in two parts.
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    // The same request after the plan is parsed normally.
    app.producerSubmit("sube la voz 2 dB");
    EXPECT_TRUE(app.producer.awaitingConfirmation);
    app.undo();
    EXPECT_FALSE(app.project.findTrack(beat)->mute);
}

TEST_F(Producer, APlanJoiningAnOpenGroupTakesNoSecondCheckpoint) {
    const Project before = app.project;
    // A last step that starts a measurement, as "producer.auto" does.
    app.commands.push_back(Command{"test.measure", "Medir", "", [this](const std::string&, std::string& r) {
                                       // The flag is raised by hand and no job will lower it, so
                                       // the test itself decides when the measurement ends.
                                       app.producer.autoMixRunning = true;
                                       r = "Midiendo cada pista para la mezcla automatica...";
                                       return true;
                                   }});
    hold("primero", {{"track.select", voz, "Voz"}, {"track.set_volume", "-3", "Volumen"}, {"test.measure", "", "Medir"}});
    app.producerExecute();
    // An empty queue does not close the group on its own: the measurement may still change the
    // project, and those changes belong to the same undo step.
    EXPECT_TRUE(app.producer.runQueue.empty());
    EXPECT_TRUE(app.producer.groupOpen);  // waits for the measurement
    app.runProducerPlan();
    EXPECT_TRUE(app.producer.groupOpen);
    // Queue empty: a new request is accepted, and its plan joins the open group.
    app.producerSubmit("baja el beat a -10");
    ASSERT_TRUE(app.producer.awaitingConfirmation);
    app.producerExecute();
    // Joining leaves the depth at 1 and adds no history entry. A second level would need a second
    // closing, and the group would stay open after the plan.
    EXPECT_EQ(app.undoGroupDepth, 1);
    EXPECT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.producer.runQueue.size(), 2u);  // its steps wait for the measurement too
    EXPECT_FLOAT_EQ(app.project.findTrack(beat)->volumeDb, -4.0f);
    // Lowering the flag lets the next call run the two queued steps, which brings the beat from -4
    // to -10 dB, and then close the group.
    app.producer.autoMixRunning = false;
    app.runProducerPlan();
    EXPECT_FLOAT_EQ(app.project.findTrack(beat)->volumeDb, -10.0f);
    EXPECT_EQ(app.undoGroupDepth, 0);
    EXPECT_FALSE(app.producer.groupOpen);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    // The entry keeps the label of the plan that opened the group, although it now holds the
    // changes of both.
    EXPECT_EQ(app.history.undoStack.back().label, "TAVRO PRODUCER: primero");
    app.edit("Despues", [](Project& p) {
        p.bpm = 133.0;
        return true;
    });
    EXPECT_EQ(app.history.undoStack.size(), 2u);
    // The first undo takes back the tempo edit, the second both plans together.
    app.undo();
    app.undo();
    EXPECT_EQ(app.project, before);
}

TEST_F(Producer, ClosingMidPlanLeavesTheNextProjectUndoable) {
    exportSetup();
    hold("exporta y silencia", {{"render.run", "", "Exportar"}, {"track.mute", "", "Silenciar"}});
    app.producerExecute();
    ASSERT_TRUE(app.exporting);
    app.producerSubmit("baja el beat a -6");  // busy: not held
    // Closing must empty the queue and bring the group depth back to 0, or edits in the next
    // project would join a group that no longer has a plan and record no undo step. The export had
    // already left the queue, so only the mute counts as not done.
    app.closeProject();
    EXPECT_TRUE(app.producer.runQueue.empty());
    EXPECT_FALSE(app.producer.groupOpen);
    EXPECT_EQ(app.undoGroupDepth, 0);
    EXPECT_EQ(app.producer.log.back().text, "1 paso(s) sin hacer.");
    EXPECT_EQ(app.producer.log.back().color, pc::kWarning);
    // The export ends after its project was closed, and its completion must not bring the old plan
    // back.
    app.jobs.waitAll();

    app.newUntitledProject();
    app.createTrack(TrackRole::Instrumental, "Nueva");
    // With the queue emptied this must not mute the new track, which a leftover "track.mute" step
    // could do. The single history entry below is the one made by createTrack.
    app.runProducerPlan();
    EXPECT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_FALSE(app.project.tracks.at(0).mute);
    app.undo();
    EXPECT_TRUE(app.project.tracks.empty());
}

TEST_F(Producer, AWaitingPlanDoesNotOutliveItsProject) {
    app.producerSubmit("baja el beat a -6");
    ASSERT_TRUE(app.producer.awaitingConfirmation);
    app.closeProject();
    app.newUntitledProject();
    // The new track has the same name and role as the one the plan was made for, so a plan that
    // survived the closing would have a likely target. Adding it directly to the project keeps the
    // history empty for the check below.
    app.project.addTrack("Beat", TrackRole::Instrumental);
    app.producerExecute();
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_FLOAT_EQ(app.project.tracks[0].volumeDb, 0.0f);
    // Unlike producerDiscard, which keeps the steps, closing the project removes them as well.
    EXPECT_TRUE(app.producer.pendingPlan.steps.empty());
}

TEST_F(Producer, ViewProducerAndTheHomeCard) {
    std::string r;
    ASSERT_TRUE(app.runCommand("view.producer", r));
    EXPECT_EQ(r, "TAVRO PRODUCER");
    EXPECT_TRUE(app.windows.producer.show);
    EXPECT_TRUE(app.windows.producer.focusInput);
    // With a project open the card asks for the production.
    app.producer = ProducerState{};
    app.produceFromHome();
    EXPECT_TRUE(app.windows.producer.show && app.windows.producer.focusInput);
    ASSERT_FALSE(app.producer.log.empty());
    // The card submits the request as if it had been typed, so it is the first entry of the log
    // that was reset above.
    EXPECT_EQ(app.producer.log[0].text, "produce la cancion");
    // Without one it says how.
    app.closeProject();
    app.producer = ProducerState{};
    app.produceFromHome();
    // The state was reset just before, so an empty log proves that no request was submitted; the
    // hint goes to a toast instead.
    EXPECT_TRUE(app.producer.log.empty());
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text,
              "Abre o crea un proyecto con audio y pide \"produce la cancion\" en TAVRO PRODUCER");
    EXPECT_EQ(app.toasts.back().colour, 0xF28C38u);
}

}  // namespace
}  // namespace tavro
