// The edit pattern on an App built without a window or a sound device: every edit is one
// undo step, marks the project modified and publishes a graph that the engine's callback
// (driven here by the test) acknowledges; undo and redo toast their labels; undo groups;
// the selection is pruned after undo.
#include <gtest/gtest.h>

#include <vector>

#include "app_test_util.h"

namespace tavro {
namespace {

using test::FreshConfig;

// Members are built in the order they are declared and destroyed in reverse, so config is in place
// before the App's constructor runs and outlives its destructor; keep it first. No audio thread
// runs here, so a graph is acknowledged only when a test calls callback().
struct AppFixture : ::testing::Test {
    FreshConfig config;
    App app{nullptr, "", ""};

    // One period of the audio thread, run by the test.
    void callback(int frames = 256) {
        // Two floats per frame, so the default 256 frames need 512. The null second argument means
        // the period has no input.
        std::vector<float> out(size_t(2 * frames));
        app.engine.process(out.data(), nullptr, frames);
    }
    // The result of findTrack is dereferenced unchecked, so id must name a track that is in the
    // project at that moment.
    float volumeOf(const std::string& id) { return app.project.findTrack(id)->volumeDb; }
};

TEST_F(AppFixture, AnEditIsOneUndoStepMarksModifiedAndPublishesAGraphTheCallbackAcknowledges) {
    const std::string id = test::addVoiceTrack(app);
    // The first sync and callback set a baseline: with one graph already acknowledged, the edit's
    // own graph can be told apart as serial first + 1.
    app.syncEngine();
    callback();
    const int64_t first = app.engine.published.ackSerial.load();
    ASSERT_GT(first, 0);

    // The lambda changes the project in place and its return value decides the outcome: true keeps
    // the change as a step, false refuses it.
    ASSERT_TRUE(app.edit("Volumen de pista", [&](Project& p) {
        p.findTrack(id)->volumeDb = -6.0f;
        return true;
    }));
    EXPECT_TRUE(app.dirty);
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(app.history.undoLabel(), "Volumen de pista");
    EXPECT_EQ(app.history.undoStack.back().project.findTrack(id)->volumeDb, 0.0f)
        << "the copy is from before";

    // The new graph carries the new gain and is the newest serial; the callback takes it.
    RenderGraph* published = app.engine.requests.graph.load();
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->serial, first + 1);
    ASSERT_EQ(published->tracks.size(), 1u);
    // The track's -6 dB becomes a linear factor: 10^(-6/20) = 0.501187.
    EXPECT_NEAR(published->tracks[0].gain, 0.501187f, 1e-5f);
    EXPECT_EQ(app.engine.published.ackSerial.load(), first) << "not acknowledged before the next callback";
    callback();
    EXPECT_EQ(app.engine.published.ackSerial.load(), first + 1);
    // Once the newer serial is acknowledged, collecting drops the graph it replaced. The engine's
    // list owns the graphs, and the raw pointer above stays valid because its graph is the one
    // kept.
    app.engine.collectGraphs();
    ASSERT_EQ(app.engine.graphs.size(), 1u);
    EXPECT_EQ(app.engine.graphs[0].get(), published);
}

TEST_F(AppFixture, ARefusedChangeAddsNoStepAndPublishesNothing) {
    test::addVoiceTrack(app);
    app.syncEngine();
    const RenderGraph* before = app.engine.requests.graph.load();
    EXPECT_FALSE(app.edit("Nada", [](Project&) { return false; }));
    EXPECT_TRUE(app.history.undoStack.empty());
    EXPECT_FALSE(app.dirty);
    EXPECT_EQ(app.engine.requests.graph.load(), before);
}

TEST_F(AppFixture, UndoAndRedoToastTheirLabelsInGreyForTwoSeconds) {
    const std::string id = test::addVoiceTrack(app);
    app.edit("Volumen de pista", [&](Project& p) {
        p.findTrack(id)->volumeDb = -6.0f;
        return true;
    });
    app.dirty = false;  // as after a save

    struct Row {
        const char* what;
        void (App::*step)();
        float volume;
        const char* text;
    };
    // The rows depend on their order: redo has something to restore only because the undo row ran
    // just before it on the same App.
    const Row rows[] = {
        {"undo", &App::undo, 0.0f, "Deshecho: Volumen de pista"},
        {"redo", &App::redo, -6.0f, "Rehecho: Volumen de pista"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Read before the step, nextSerial is the number the next graph will get, so finding it on
        // the requested graph shows that the step published exactly one.
        const int64_t serial = app.engine.nextSerial;
        app.dirty = false;
        (app.*r.step)();
        EXPECT_EQ(volumeOf(id), r.volume);
        EXPECT_TRUE(app.dirty) << "undo and redo always mark the project modified";
        EXPECT_EQ(app.engine.requests.graph.load()->serial, serial) << "the engine gets the restored project";
        ASSERT_FALSE(app.toasts.empty());
        EXPECT_EQ(app.toasts.back().text, r.text);
        EXPECT_EQ(app.toasts.back().colour, 0x9CA5B8u);
        EXPECT_DOUBLE_EQ(app.toasts.back().expiry, 2.0);  // UI time 0 without a UI context
        EXPECT_EQ(app.statusText, r.text);
    }
}

TEST_F(AppFixture, UndoAndRedoWithAnEmptyHistoryChangeNothingAndToastNothing) {
    test::addVoiceTrack(app);
    const Project before = app.project;
    // Nothing has called syncEngine in this test, so the requested graph is still null, and a step
    // that published by mistake would show up as a non-null pointer.
    for (void (App::*step)() : {&App::undo, &App::redo}) {
        (app.*step)();
        EXPECT_EQ(app.project, before);
        EXPECT_TRUE(app.toasts.empty());
        EXPECT_FALSE(app.dirty);
        EXPECT_EQ(app.engine.requests.graph.load(), nullptr);
    }
}

TEST_F(AppFixture, TenEditsInsideAnUndoGroupAddNoEntryAndOneUndoRemovesThemAll) {
    const std::string id = test::addVoiceTrack(app);
    const Project start = app.project;
    // This checkpoint has to come before the depth is raised: it records the single entry that the
    // whole group is undone to, while those made inside the group record nothing.
    app.checkpoint("TAVRO PRODUCER: sube la voz");
    ++app.undoGroupDepth;
    for (int i = 1; i <= 10; ++i) {
        app.checkpoint("Volumen de pista");  // a command's own checkpoint records nothing
        app.edit("Volumen de pista", [&](Project& p) {
            p.findTrack(id)->volumeDb = float(-i);
            return true;
        });
    }
    --app.undoGroupDepth;
    ASSERT_EQ(app.history.undoStack.size(), 1u);
    EXPECT_EQ(volumeOf(id), -10.0f);
    app.undo();
    EXPECT_EQ(app.project, start);
    EXPECT_EQ(app.toasts.back().text, "Deshecho: TAVRO PRODUCER: sube la voz");
}

TEST_F(AppFixture, UndoOfASplitPrunesTheRightHandClipFromTheSelectionKeepingTheOrder) {
    const std::string id = test::addVoiceTrack(app);
    auto other = test::addMedia(app.media, "m2", {test::sine(24000, 220.0)});
    // This clip starts at 96000, well clear of the cut at 24000, so the split and its undo leave
    // it alone.
    const std::string c = app.project.addMediaClip(id, *other, 96000);
    const std::string a = app.project.findTrack(id)->clips[0].id;
    std::string b;
    ASSERT_TRUE(app.edit("Cortar clip", [&](Project& p) {
        b = p.splitClip(a, 24000);
        // splitClip gives an empty id when it cannot cut, which refuses the edit and fails the
        // assertion.
        return !b.empty();
    }));
    app.selectedTrackId = id;
    app.activeClipId = b;
    // The order is deliberately not the timeline's: c lies last in time but is listed first, so
    // {c, a} after the undo shows that pruning removes b without sorting the rest.
    app.selectedClipIds = {c, b, a};

    app.undo();
    EXPECT_EQ(app.project.findClip(b), nullptr);
    EXPECT_EQ(app.activeClipId, "");
    EXPECT_EQ(app.selectedClipIds, (std::vector<std::string>{c, a}));
    EXPECT_EQ(app.selectedTrackId, id);

    // Redo brings the clip back but not the selection; undo of the track's creation prunes the track.
    app.redo();
    EXPECT_NE(app.project.findClip(b), nullptr);
    EXPECT_EQ(app.activeClipId, "");
    std::string added;
    app.edit("Nueva pista", [&](Project& p) {
        added = p.addTrack("Bajo", TrackRole::Bass)->id;
        return true;
    });
    app.selectedTrackId = added;
    app.undo();
    EXPECT_EQ(app.selectedTrackId, "");
}

TEST_F(AppFixture, ClearSelectionKeepsTheSelectedTrack) {
    // These ids name nothing in the project; clearing works on the selection fields alone and does
    // not look them up.
    app.selectedTrackId = "t";
    app.activeClipId = "c";
    app.selectedClipIds = {"c"};
    app.clearSelection();
    EXPECT_EQ(app.selectedTrackId, "t");
    EXPECT_TRUE(app.activeClipId.empty());
    EXPECT_TRUE(app.selectedClipIds.empty());
}

TEST_F(AppFixture, RequestQuitWaitsForTheUnsavedDialogOnlyWithAnOpenModifiedProject) {
    struct Row {
        bool open, dirty, quits;
    };
    for (const Row& r : {Row{true, true, false}, Row{false, true, true}, Row{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "open " << r.open << " dirty " << r.dirty);
        // Each row gets its own App, so a quit request or an opened dialog from one row cannot
        // carry over into the next.
        App a(nullptr, "", "");
        a.projectOpen = r.open;
        a.dirty = r.dirty;
        EXPECT_EQ(a.requestQuit(), r.quits);
        EXPECT_EQ(a.quitRequested, r.quits);
        EXPECT_EQ(a.windows.unsavedChanges.open, !r.quits);
    }
}

}  // namespace
}  // namespace tavro
