// Undo history: entries only travel between the two stacks after a push, so the undo
// stack never grows beyond what push allowed. UI thread only.
#include "model/undo_history.h"

#include <utility>

namespace tavro {

namespace {

// Label of a missing step; built on first use, so it exists before any history reads it.
const std::string& emptyLabel() {
    // The label getters hand out references, so the "no step" result needs an object that outlives
    // the call; returning a local string would dangle.
    static const std::string empty;
    return empty;
}

// Moves the back entry of `from` into `live`, leaving a copy of the present state with
// the same label at the back of `to`.
bool swapStep(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to, Project& live, std::string* outLabel) {
    if (from.empty()) return false;
    // Moved out before pop_back, which destroys the entry it removes.
    UndoEntry entry = std::move(from.back());
    from.pop_back();
    if (outLabel != nullptr) *outLabel = entry.label;
    // The present state is saved before the next line overwrites it. With A and B on the undo
    // stack and C live, undo leaves A there, puts C on the redo stack under B's label, and makes B
    // live; redo then swaps them back.
    to.push_back(UndoEntry{live, entry.label, undoBytes(live)});
    live = std::move(entry.project);
    return true;
}

}  // namespace

size_t undoBytes(const Project& p) {
    // A capacity of up to 15 counts as 0, taken as text stored inside the string object, which
    // sizeof already covers. A capacity of 31 adds 32, for the terminator.
    const auto text = [](const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; };
    const auto chain = [&](const std::vector<Effect>& effects) {
        // Lists count by capacity rather than size, because reserved but unused slots take memory
        // too. The loop then adds only the text each element owns outside its record.
        size_t n = effects.capacity() * sizeof(Effect);
        for (const Effect& e : effects)
            n += text(e.id) + text(e.plugin.path) + text(e.plugin.uid) + text(e.plugin.name) +
                 text(e.plugin.vendor) + text(e.plugin.state);
        return n;
    };
    size_t n = sizeof(Project) + text(p.id) + text(p.name) + text(p.createdAt) + text(p.key);
    n += p.tracks.capacity() * sizeof(Track);
    for (const Track& t : p.tracks) {
        n += text(t.id) + text(t.name) + text(t.output) + text(t.instrument.sample) + chain(t.inserts);
        n += t.volumeAutomation.capacity() * sizeof(VolumePoint) + t.sends.capacity() * sizeof(Send);
        for (const Send& s : t.sends) n += text(s.bus);
        n += t.clips.capacity() * sizeof(Clip);
        for (const Clip& c : t.clips) {
            n += text(c.id) + text(c.mediaId) + text(c.name) + text(c.takeGroup);
            n += text(c.tune.source) + text(c.tune.tuned) + text(c.restore.source) + text(c.restore.restored);
            n += c.notes.capacity() * sizeof(ClipNote) + c.tune.notes.capacity() * sizeof(pitch::NoteSegment);
        }
    }
    n += p.buses.capacity() * sizeof(Bus);
    for (const Bus& b : p.buses) n += text(b.id) + text(b.name) + chain(b.inserts);
    n += chain(p.masterInserts);
    n += p.markers.capacity() * sizeof(Marker);
    for (const Marker& m : p.markers) n += text(m.id) + text(m.name);
    n += p.lyrics.capacity() * sizeof(LyricLine);
    for (const LyricLine& l : p.lyrics) n += text(l.text);
    for (const std::string& s : p.mastering.fxIds) n += sizeof(std::string) + text(s);
    for (const std::string& s : p.mastering.notes) n += sizeof(std::string) + text(s);
    return n;
}

void UndoHistory::push(const Project& before, const std::string& label) {
    undoStack.push_back(UndoEntry{before, label, undoBytes(before)});
    while (static_cast<uint64_t>(undoStack.size()) > limit) undoStack.pop_front();
    // Summed afresh on each push, because undo and redo also move entries on and off this stack.
    // With a byteLimit of 256 MB and three entries of 100 MB, 300 is over, so the oldest goes and
    // 200 stays.
    size_t held = 0;
    for (const UndoEntry& e : undoStack) held += e.bytes;
    while (undoStack.size() > 1 && held > byteLimit) {
        held -= undoStack.front().bytes;
        undoStack.pop_front();
    }
    // The redo steps lead on from a state that the new edit replaces, so they no longer follow
    // from the live project.
    redoStack.clear();
}

std::vector<std::string> UndoHistory::undoLabels() const {
    std::vector<std::string> labels;
    labels.reserve(undoStack.size());
    for (const UndoEntry& e : undoStack) labels.push_back(e.label);
    return labels;
}

bool UndoHistory::undo(Project& live, std::string* outLabel) {
    // Undo and redo are one swap with the stacks exchanged, so a step keeps its label however
    // often it goes back and forth.
    return swapStep(undoStack, redoStack, live, outLabel);
}

bool UndoHistory::redo(Project& live, std::string* outLabel) {
    return swapStep(redoStack, undoStack, live, outLabel);
}

void UndoHistory::clear() {
    undoStack.clear();
    redoStack.clear();
}

const std::string& UndoHistory::undoLabel() const {
    // The reference points into the stack entry, so copy the label before a push, undo, redo or
    // clear.
    return undoStack.empty() ? emptyLabel() : undoStack.back().label;
}

const std::string& UndoHistory::redoLabel() const {
    return redoStack.empty() ? emptyLabel() : redoStack.back().label;
}

}  // namespace tavro
