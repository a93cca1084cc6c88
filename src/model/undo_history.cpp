// Undo history: entries only travel between the two stacks after a push, so the undo
// stack never grows beyond what push allowed. UI thread only.
#include "model/undo_history.h"

#include <utility>

namespace tavro {

namespace {

// Label of a missing step; built on first use, so it exists before any history reads it.
const std::string& emptyLabel() {
    static const std::string empty;
    return empty;
}

// Moves the back entry of `from` into `live`, leaving a copy of the present state with
// the same label at the back of `to`.
bool swapStep(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to, Project& live, std::string* outLabel) {
    if (from.empty()) return false;
    UndoEntry entry = std::move(from.back());
    from.pop_back();
    if (outLabel != nullptr) *outLabel = entry.label;
    to.push_back(UndoEntry{live, entry.label});
    live = std::move(entry.project);
    return true;
}

}  // namespace

void UndoHistory::push(const Project& before, const std::string& label) {
    undoStack.push_back(UndoEntry{before, label});
    while (static_cast<uint64_t>(undoStack.size()) > limit) undoStack.pop_front();
    redoStack.clear();
}

std::vector<std::string> UndoHistory::undoLabels() const {
    std::vector<std::string> labels;
    labels.reserve(undoStack.size());
    for (const UndoEntry& e : undoStack) labels.push_back(e.label);
    return labels;
}

bool UndoHistory::undo(Project& live, std::string* outLabel) {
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
    return undoStack.empty() ? emptyLabel() : undoStack.back().label;
}

const std::string& UndoHistory::redoLabel() const {
    return redoStack.empty() ? emptyLabel() : redoStack.back().label;
}

}  // namespace tavro
