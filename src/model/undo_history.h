// Whole-project undo and redo. A checkpoint is a complete copy of the project as it was
// before an edit, with the Spanish label of the action. Media items are outside the
// project, so checkpoints hold no audio. UI thread only, like the project itself.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "model/project.h"

namespace tavro {

struct UndoEntry {
    Project project;
    std::string label;
    size_t bytes = 0;  // about what the copy holds in memory (undoBytes)
};

// About how many bytes a copy of the project holds: the records and the texts and lists they own.
size_t undoBytes(const Project& p);

struct UndoHistory {
    std::deque<UndoEntry> undoStack;  // back = most recent checkpoint
    std::deque<UndoEntry> redoStack;  // back = most recently undone step
    uint64_t limit = 500;             // largest number of entries kept on undoStack
    // Largest memory the entries of undoStack hold together; beyond it the oldest go first (the
    // newest always stays), so a project of thousands of tracks keeps fewer steps, not gigabytes.
    size_t byteLimit = size_t(256) << 20;

    // Stores a copy of the project before an edit; drops the oldest entries beyond
    // `limit` entries or `byteLimit` bytes and forgets every redo step.
    void push(const Project& before, const std::string& label);
    // Puts the last checkpoint back into `live`, keeping the present state for redo.
    // False with nothing changed (outLabel untouched) when there is nothing to undo.
    bool undo(Project& live, std::string* outLabel = nullptr);
    bool redo(Project& live, std::string* outLabel = nullptr);
    void clear();
    // Label of the step undo (redo) would revert (re-apply), or an empty string.
    const std::string& undoLabel() const;
    const std::string& redoLabel() const;
    // A copy of the labels of the undo stack, oldest first.
    std::vector<std::string> undoLabels() const;
};

}  // namespace tavro
