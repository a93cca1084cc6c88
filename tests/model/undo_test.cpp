// Whole-project undo history, and media items staying shared (never copied) by project
// copies and undo steps.
#include <gtest/gtest.h>

#include "model/undo_history.h"
#include "model_test_util.h"

namespace tavro {
namespace {

using test::makeClip;

// Checks that the undo history keeps labelled copies of the whole project and gives them back
// exactly, and that such copies hold no audio. A push records the state before an edit, so the
// cases push first and edit afterwards; undo then puts the stored copy into the live project and
// moves the edited state to the redo stack. Other cases bound the stack by steps and by bytes. The
// last one counts the owners of a large buffer. The sample project has a clip, a volume point,
// inserts, a bus and a marker, so comparing it reaches nested data.
Project sampleProject() {
    Project p;
    p.name = "Cancion";
    Track* t = p.addTrack("Voz", TrackRole::LeadVocal);
    t->clips.push_back(makeClip("c1", 0, 1000));
    t->setVolumePoint(10, -3.0f);
    addVocalChain(t->inserts);
    p.addBus("");
    p.markers.push_back(Marker{"m", "Intro", 0});
    return p;
}

TEST(UndoHistory, UndoRestoresExactlyAndRedoBringsTheEditBack) {
    UndoHistory h;
    Project live = sampleProject();
    const Project before = live;
    // This must come before the edits, since the history stores the project as it is at the call.
    h.push(live, "Mover pista");
    EXPECT_EQ(h.undoLabel(), "Mover pista");
    EXPECT_EQ(h.redoLabel(), "");

    live.addTrack("Bajo", TrackRole::Bass);
    live.trimClipStart("c1", 300);
    live.tracks[0].inserts[2].params[fxparam::comp::kThreshold] = -30.0f;
    const Project edited = live;
    // If the edits had changed nothing, the comparisons after undo and redo would prove nothing.
    ASSERT_NE(edited, before);

    // Starts with other text so that the check below shows undo really wrote the label.
    std::string label = "sin tocar";
    ASSERT_TRUE(h.undo(live, &label));
    EXPECT_EQ(label, "Mover pista");
    EXPECT_EQ(live, before);
    EXPECT_EQ(h.undoLabel(), "");
    EXPECT_EQ(h.redoLabel(), "Mover pista");

    label.clear();
    ASSERT_TRUE(h.redo(live, &label));
    EXPECT_EQ(label, "Mover pista");
    EXPECT_EQ(live, edited);
    EXPECT_EQ(h.undoLabel(), "Mover pista");
    EXPECT_EQ(h.redoLabel(), "");

    ASSERT_TRUE(h.undo(live));  // no out label
    EXPECT_EQ(live, before);
    ASSERT_TRUE(h.redo(live));
    EXPECT_EQ(live, edited);
}

TEST(UndoHistory, LabelsTravelWithTheirSteps) {
    UndoHistory h;
    Project live;
    // A label names the edit that follows its push, so undoing "Eliminar pista" brings the track
    // back.
    h.push(live, "Crear pista");
    live.addTrack("A", TrackRole::Other);
    h.push(live, "Eliminar pista");
    live.tracks.clear();
    EXPECT_EQ(h.undoLabel(), "Eliminar pista");
    ASSERT_TRUE(h.undo(live));
    EXPECT_EQ(live.tracks.size(), 1u);
    EXPECT_EQ(h.undoLabel(), "Crear pista");
    EXPECT_EQ(h.redoLabel(), "Eliminar pista");
    ASSERT_TRUE(h.undo(live));
    EXPECT_TRUE(live.tracks.empty());
    // The step undone last is redone first: "Eliminar pista" was undone before "Crear pista" and
    // now waits beneath it.
    EXPECT_EQ(h.redoLabel(), "Crear pista");
    ASSERT_TRUE(h.redo(live));
    EXPECT_EQ(h.undoLabel(), "Crear pista");
    EXPECT_EQ(h.redoLabel(), "Eliminar pista");
    EXPECT_EQ(live.tracks.size(), 1u);
}

TEST(UndoHistory, UndoLabelsAreTheUndoStackOldestFirstWithoutRedoSteps) {
    UndoHistory h;
    // Four pushes against a limit of three drop "Uno", the oldest.
    h.limit = 3;
    Project live;
    EXPECT_TRUE(h.undoLabels().empty());
    for (const char* label : {"Uno", "Dos", "Tres", "Cuatro"}) h.push(live, label);
    EXPECT_EQ(h.undoLabels(), (std::vector<std::string>{"Dos", "Tres", "Cuatro"}));
    ASSERT_TRUE(h.undo(live));
    EXPECT_EQ(h.undoLabels(), (std::vector<std::string>{"Dos", "Tres"})) << "the undone step is not listed";
    // Ends because undo returns false once the stack is empty.
    while (h.undo(live)) {}
    EXPECT_TRUE(h.undoLabels().empty());
}

TEST(UndoHistory, EmptyHistoryChangesNothing) {
    UndoHistory h;
    Project live = sampleProject();
    const Project before = live;
    // A failed undo or redo must leave the caller's label as it was, so it starts with text that
    // can be recognised.
    std::string label = "intacto";
    EXPECT_FALSE(h.undo(live, &label));
    EXPECT_FALSE(h.redo(live, &label));
    EXPECT_FALSE(h.undo(live));
    EXPECT_EQ(label, "intacto");
    EXPECT_EQ(live, before);
    EXPECT_EQ(h.undoLabel(), "");
    EXPECT_EQ(h.redoLabel(), "");
}

TEST(UndoHistory, LimitDropsTheOldest) {
    UndoHistory h;
    h.limit = 500;
    Project live;
    // One push more than the limit: the tempos run from 60 to 560, and dropping the first step
    // leaves 61 at the front.
    for (int i = 0; i < 501; ++i) {
        live.bpm = 60.0 + i;
        h.push(live, "Paso " + std::to_string(i));
    }
    ASSERT_EQ(h.undoStack.size(), 500u);
    EXPECT_EQ(h.undoStack.front().label, "Paso 1");  // "Paso 0" is gone
    EXPECT_EQ(h.undoStack.front().project.bpm, 61.0);
    EXPECT_EQ(h.undoLabel(), "Paso 500");

    // A step limit of 0 keeps nothing, not even the newest step, unlike the byte limit tested
    // below.
    UndoHistory none;
    none.limit = 0;
    none.push(live, "x");
    EXPECT_TRUE(none.undoStack.empty());
    EXPECT_FALSE(none.undo(live));
}

// Beyond byteLimit the oldest steps go (the newest always stays); a project of 2000 tracks is
// counted at a few hundred bytes a track at least.
TEST(UndoHistory, AByteLimitDropsTheOldestAndKeepsTheNewest) {
    Project big = sampleProject();
    // One long lyric outweighs the rest of the project, which puts the size of a copy between
    // 300000 and 400000 bytes.
    big.lyrics.push_back(LyricLine{0, std::string(300000, 'x')});
    const size_t one = undoBytes(big);
    EXPECT_GE(one, 300000u);
    EXPECT_LT(one, 400000u);
    UndoHistory h;
    // Room for three and a half copies: three steps fit and a fourth does not, and the spare half
    // keeps small extras from changing the count.
    h.byteLimit = 3 * one + one / 2;
    for (int i = 0; i < 10; ++i) h.push(big, "Paso " + std::to_string(i));
    EXPECT_EQ(h.undoLabels(), (std::vector<std::string>{"Paso 7", "Paso 8", "Paso 9"}));
    // No copy fits in one byte, yet the next push keeps its own step and drops the three older
    // ones.
    h.byteLimit = 1;
    h.push(big, "Ultimo");
    EXPECT_EQ(h.undoLabels(), (std::vector<std::string>{"Ultimo"}));
    // Undo and redo keep the sizes with the copies they move.
    Project live = big;
    // Measured before the undo, which overwrites the live project; the redo step must carry the
    // size of this state.
    const size_t liveBytes = undoBytes(live);
    ASSERT_TRUE(h.undo(live));
    ASSERT_EQ(h.redoStack.size(), 1u);
    EXPECT_EQ(h.redoStack.back().bytes, liveBytes);

    Project wide;
    // The clip is added through the returned pointer at once, since adding another track may move
    // the tracks in memory.
    for (int i = 0; i < 2000; ++i) wide.addTrack("toma " + std::to_string(i), TrackRole::Other)->clips.push_back(
        test::makeClip("c" + std::to_string(i), 0, 1000));
    EXPECT_GE(undoBytes(wide), 2000 * (sizeof(Track) + sizeof(Clip)));
}

TEST(UndoHistory, PushAfterUndoClearsRedo) {
    UndoHistory h;
    Project live;
    h.push(live, "A");
    live.bpm = 90;
    ASSERT_TRUE(h.undo(live));
    EXPECT_EQ(h.redoStack.size(), 1u);
    // A new push after an undo discards the undone edit, because its redo state no longer follows
    // from the live project.
    h.push(live, "B");
    EXPECT_TRUE(h.redoStack.empty());
    EXPECT_FALSE(h.redo(live));
    EXPECT_EQ(h.redoLabel(), "");
    EXPECT_EQ(h.undoLabel(), "B");
}

TEST(UndoHistory, ClearKeepsTheLimit) {
    UndoHistory h;
    h.limit = 7;
    Project live;
    h.push(live, "A");
    h.push(live, "B");
    // Leaves one step on each stack, so that clearing has both an undo and a redo step to remove.
    h.undo(live);
    h.clear();
    EXPECT_TRUE(h.undoStack.empty());
    EXPECT_TRUE(h.redoStack.empty());
    EXPECT_EQ(h.limit, 7u);
}

// Ten minutes of stereo at 48 kHz: every copy of a project and every undo step must
// leave this buffer with its single owner, the pool.
TEST(MediaSharing, ProjectCopiesAndUndoHoldNoAudio) {
    // 28,800,000 frames in two channels of 4-byte floats come to about 230 MB, so a copy per undo
    // step would be very costly.
    const int64_t frames = 48000LL * 600;
    auto item = std::make_shared<MediaItem>();
    item->id = "larga";
    item->name = "Toma larga";
    item->buffer = std::make_shared<AudioBuffer>();
    item->buffer->sampleRate = 48000;
    item->buffer->frames = frames;
    item->buffer->channels.assign(2, std::vector<float>(static_cast<size_t>(frames), 0.0f));
    MediaPool pool;
    pool[item->id] = item;
    // A weak pointer watches the owner count without adding to it, so a count of 1 means the media
    // item alone owns the buffer.
    const std::weak_ptr<AudioBuffer> buffer = item->buffer;
    // Counts the local pointer and the pool's entry. It is noted before any clip is made and must
    // be the same at the end.
    const long itemUses = item.use_count();
    ASSERT_EQ(buffer.use_count(), 1);

    Project live;
    const std::string track = live.addTrack("Voz", TrackRole::LeadVocal)->id;
    // Three ways of making clips from the item are tried: a plain media clip, a converted track
    // and a take. Each must refer to the media by id and not hold on to its buffer.
    ASSERT_FALSE(live.addMediaClip(track, *item, 0).empty());
    ASSERT_FALSE(live.addConvertedTrack(live.tracks[0].clips[0].id, *item, "Copia", false).trackId.empty());
    const std::vector<TakeSegment> segs = {{0, 0, frames}};
    ASSERT_EQ(live.addTake(track, *item, segs, "Voz").size(), 1u);
    EXPECT_EQ(live.findClip(live.tracks[0].clips.back().id)->mediaId, "larga");

    Project copy = live;
    UndoHistory h;
    for (int i = 0; i < 20; ++i) {
        h.push(live, "Editar");
        live.tracks[0].clips[0].gainDb = static_cast<float>(i);
    }
    ASSERT_TRUE(h.undo(live));
    ASSERT_TRUE(h.undo(live));
    ASSERT_TRUE(h.redo(live));

    EXPECT_EQ(buffer.use_count(), 1);  // still only the pool's item holds it
    EXPECT_EQ(item.use_count(), itemUses);
    EXPECT_EQ(pool.at("larga")->buffer.get(), buffer.lock().get());
    EXPECT_EQ(copy.tracks[0].clips[0].mediaId, "larga");

    // The audio lives as long as the pool does, independent of the history.
    h.clear();
    EXPECT_EQ(buffer.use_count(), 1);
    pool.clear();
    // The local pointer owns the item as well, so clearing the pool alone would not free the
    // audio. The live project and its copy still exist at this point, which shows that neither
    // owns it.
    item.reset();
    EXPECT_TRUE(buffer.expired());
}

}  // namespace
}  // namespace tavro
