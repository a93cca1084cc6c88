// Edit sequences over one project, with the model's invariants checked after every
// single operation: sorted clips, sorted distinct automation, at most 8 effects per
// chain, at most 8 sends per track and one per bus, at most 32 buses, no route to a
// missing bus, fresh ids.
#include <gtest/gtest.h>

#include <functional>

#include "model/takes.h"
#include "model/undo_history.h"
#include "model_test_util.h"

namespace tavro {
namespace {

using test::invariantsHold;
using test::makeMedia;

using Step = std::function<void(Project&)>;

// Runs named lists of edits, each list on a fresh base project, and checks the model's invariants
// after each edit. A snapshot is kept after every step, and undoing the list must then lead back
// through those snapshots to the start. Steps hold no ids of their own: they look up tracks and
// clips by position when they run, because earlier steps may have moved, split or removed them.
// That makes the order of steps within a list matter, while the lists do not affect one another.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// A small song: two audio tracks with clips, an instrument track with a MIDI clip and
// two buses with sends and an output.
Project baseProject() {
    Project p;
    const MediaItem voz = makeMedia("voz", 10000);
    Track* a = p.addTrack("Voz", TrackRole::LeadVocal);
    // Later calls use this copy of the id, not the pointer, so it does not matter where the track
    // lies once more tracks are added.
    const std::string va = a->id;
    p.addMediaClip(va, voz, 0);
    p.addMediaClip(va, voz, 20000);
    const std::string vb = p.addTrack("Coros", TrackRole::Harmonies)->id;
    p.addMediaClip(vb, voz, 5000);
    const std::string inst = p.addInstrumentTrack("Synth", InstrumentKind::Synth)->id;
    const std::string m = p.addMidiClip(inst, 0, 9600, "Patron");
    p.findClip(m)->addNote({0, 480, 60, 100});
    const std::string rev = p.addBus("Reverb");
    const std::string dly = p.addBus("Delay");
    p.setSend(va, rev, -12.0f, false);
    p.setSend(vb, dly, -6.0f, true);
    // The second track now sends to Delay and feeds Reverb, so deleting either bus touches one of
    // its routes.
    p.setTrackOutput(vb, rev);
    return p;
}

std::string clipAt(const Project& p, size_t track, size_t index) {
    // A position that does not exist gives an empty id instead of reading out of bounds. A step
    // may therefore run on a project that has fewer clips than expected, and the model gets an id
    // that matches nothing.
    if (track >= p.tracks.size() || index >= p.tracks[track].clips.size()) return {};
    return p.tracks[track].clips[index].id;
}

std::string trackId(const Project& p, size_t track) {
    return track < p.tracks.size() ? p.tracks[track].id : std::string();
}

const std::vector<Sequence>& sequences() {
    // Built once, on the first call. The steps capture nothing, so a run leaves nothing behind in
    // the list.
    static const std::vector<Sequence> all = {
        {"fill chains, sends and buses past their limits",
         {
             [](Project& p) {
                 // Twelve calls against a limit of 8 leave the chain full, and the next step then
                 // tries to add a vocal chain to it.
                 for (int i = 0; i < 12; ++i) addBuiltinEffect(p.tracks[0].inserts, FxKind::Eq);
             },
             [](Project& p) { addVocalChain(p.tracks[0].inserts); },
             [](Project& p) {
                 for (int i = 0; i < 12; ++i)
                     addPluginEffect(p.masterInserts, PluginRef{"/a.vst3", "u", "n", "v", ""});
             },
             [](Project& p) {
                 // With the two buses of the base project this asks for 42, ten over the limit of
                 // 32.
                 for (int i = 0; i < 40; ++i) p.addBus("");
             },
             [](Project& p) {
                 // Loops over a copy of the buses, so the loop does not depend on what setSend
                 // does to the project. There are far more buses than the 8 sends a track may
                 // have.
                 for (const Bus& b : std::vector<Bus>(p.buses)) p.setSend(trackId(p, 0), b.id, 0.0f, false);
             },
             [](Project& p) {
                 // Repeats the same buses with another level and flag: an existing send has to be
                 // changed, since a second one to the same bus would break the rule of one per
                 // bus.
                 for (const Bus& b : std::vector<Bus>(p.buses)) p.setSend(trackId(p, 0), b.id, -3.0f, true);
             },
             [](Project& p) {
                 addVocalChain(p.buses[0].inserts);
                 addVocalChain(p.buses[0].inserts);
                 addVocalChain(p.buses[0].inserts);
             },
             [](Project& p) { p.duplicateTrack(trackId(p, 0)); },
         }},
        {"delete buses that tracks feed and send to",
         {
             [](Project& p) { p.setSend(trackId(p, 2), p.buses[0].id, 0.0f, false); },
             [](Project& p) { p.setTrackOutput(trackId(p, 0), p.buses[1].id); },
             [](Project& p) { p.deleteBus(p.buses[0].id); },
             [](Project& p) { p.duplicateTrack(trackId(p, 0)); },
             [](Project& p) { p.deleteBus(p.buses[0].id); },
             [](Project& p) { p.setSend(trackId(p, 0), "nada", 0.0f, false); },
             [](Project& p) { p.setTrackOutput(trackId(p, 1), "nada"); },
             [](Project& p) {
                 // The two deletions above used up both buses of the base project, so one must be
                 // added before buses[0] can be read.
                 p.addBus("");
                 p.setTrackOutput(trackId(p, 1), p.buses[0].id);
             },
         }},
        {"automation written out of order and over itself",
         {
             [](Project& p) {
                 // 100 and 900 come twice and -20 lies before the start. The points must still end
                 // up sorted, with one for each frame.
                 for (int64_t f : {500, 100, 900, 100, -20, 0, 900}) p.tracks[0].setVolumePoint(f, -3.0f);
             },
             [](Project& p) { p.tracks[0].removeVolumePoint(1); },
             [](Project& p) { p.tracks[0].removeVolumePoint(99); },
             [](Project& p) { p.duplicateTrack(trackId(p, 0)); },
         }},
        {"clip edits across tracks",
         {
             [](Project& p) { p.splitClip(clipAt(p, 0, 0), 4000); },
             [](Project& p) { p.trimClipStart(clipAt(p, 0, 1), 100); },
             [](Project& p) { p.trimClipEnd(clipAt(p, 0, 0), 30000, 10000); },
             [](Project& p) {
                 // The split above gave the first track a third clip, which is the one at index 2.
                 // Moving back by 30000 takes the clip that began at 5000 well past zero, and one
                 // track down from the second is the instrument track.
                 p.moveClips({clipAt(p, 0, 2), clipAt(p, 1, 0)}, -30000, 1);
             },
             [](Project& p) {
                 // One track down from the third track leads past the end of the list, while the
                 // other clip has a valid target.
                 p.moveClips({clipAt(p, 0, 0), clipAt(p, 2, 0)}, 700, 1);
             },
             [](Project& p) { p.duplicateClip(clipAt(p, 1, 0)); },
             [](Project& p) {
                 p.pasteClips(p.copyClips({clipAt(p, 0, 0), clipAt(p, 1, 0), clipAt(p, 2, 0)}), 1, 100);
             },
             [](Project& p) {
                 p.pasteClips(p.copyClips({clipAt(p, 2, 0), clipAt(p, 0, 0)}), 4, 0);
             },
             [](Project& p) { p.moveTrack(trackId(p, 0), 10); },
             [](Project& p) { p.deleteClip(clipAt(p, 1, 0)); },
             [](Project& p) { p.deleteTrack(trackId(p, 2)); },
         }},
        {"takes over takes, placements and attachments",
         {
             [](Project& p) {
                 p.addTake(trackId(p, 0), makeMedia("r1", 50000),
                           takeSegments(0, 0, 40000, true, 5000, 15000, 1), "Voz");
             },
             [](Project& p) {
                 // Covers 10000 frames from 5000, the same stretch as the 5000 to 15000 given for
                 // the first take, so takes pile up there.
                 p.addTake(trackId(p, 0), makeMedia("r2", 50000), {{5000, 0, 10000}}, "Voz");
             },
             [](Project& p) { p.selectTake(clipAt(p, 0, 1)); },
             [](Project& p) { p.splitClip(clipAt(p, 0, 1), 9000); },
             [](Project& p) { p.addConvertedTrack(clipAt(p, 0, 0), makeMedia("conv", 3000), "IA", true); },
             [](Project& p) {
                 // Both items live only until this step ends; the call receives their addresses,
                 // not copies.
                 const MediaItem a = makeMedia("s1", 5000), b = makeMedia("s2", 9000);
                 p.addStemTracks(clipAt(p, 1, 0),
                                 {{&a, "Voces", TrackRole::LeadVocal}, {&b, "Bajo", TrackRole::Bass}}, true);
             },
             [](Project& p) {
                 ClipTune t;
                 t.sourceOffset = 0;
                 t.length = 100000;
                 p.applyClipTune(clipAt(p, 0, 0), "afinada", std::move(t));
             },
             [](Project& p) { p.setClipTuneActive(clipAt(p, 0, 0), false); },
             [](Project& p) {
                 // Checks for an empty chain before reading its first effect; the empty id then
                 // asks to move an effect that does not exist.
                 p.moveEffect(p.tracks[0].inserts.empty() ? "" : p.tracks[0].inserts[0].id, 3);
             },
         }},
    };
    return all;
}

TEST(ModelInvariants, HoldAfterEveryOperation) {
    for (const Sequence& seq : sequences()) {
        SCOPED_TRACE(seq.name);
        Project p = baseProject();
        // Stops here if the base project is already invalid, so that later failures can be put
        // down to a step.
        ASSERT_TRUE(invariantsHold(p)) << seq.name;
        UndoHistory history;
        std::vector<Project> states{p};
        for (size_t i = 0; i < seq.steps.size(); ++i) {
            // The push comes before the edit because undo has to return to the state the edit
            // found. A step that changes nothing still gets its own entry, which keeps one undo
            // for each step.
            history.push(p, seq.name);
            seq.steps[i](p);
            EXPECT_TRUE(invariantsHold(p)) << seq.name << ", step " << i;
            states.push_back(p);
        }
        // Undoing the whole sequence walks back through exactly the same states.
        for (size_t i = states.size() - 1; i > 0; --i) {
            // With 8 steps there are 9 states: the first undo must give states[7] and the eighth
            // states[0], the base project.
            ASSERT_TRUE(history.undo(p));
            EXPECT_EQ(p, states[i - 1]) << seq.name << ", undo to " << i - 1;
        }
        // As many undos as steps have been made, so the history must now be empty and say so.
        EXPECT_FALSE(history.undo(p));
    }
}

}  // namespace
}  // namespace tavro
