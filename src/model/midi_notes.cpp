// MIDI note operations of a clip: adding, hit testing, selecting, moving, resizing,
// velocity, quantising and deleting notes, and the clip's notes placed on the
// timeline. Notes live on the clip's source axis, so trimming, splitting and moving the
// clip never rewrite them. UI thread (or any copy of a project).
#include <algorithm>
#include <cmath>
#include <vector>

#include "model/project.h"

namespace tavro {

namespace {

// The shortest length, in frames, that addNote, resizeNotes and the end rounding of quantizeNotes
// leave on a note.
constexpr int64_t kMinNoteLength = 16;

// Halves away from zero, as every rounded value of the model.
int64_t roundAway(double v) { return static_cast<int64_t>(std::llround(v)); }

}  // namespace

// The limits are applied to the by-value copy before it is stored, so a caller's out-of-range note
// is corrected, not refused. The note is appended, not sorted in by time; the returned index is
// its place in the vector and holds until deleteNotes removes a note before it.
int32_t Clip::addNote(ClipNote note) {
    note.start = std::max<int64_t>(note.start, 0);
    note.length = std::max(note.length, kMinNoteLength);
    note.pitch = std::clamp(note.pitch, 0, 127);
    note.velocity = std::clamp(note.velocity, 1, 127);
    notes.push_back(note);
    return static_cast<int32_t>(notes.size() - 1);
}

// The position is on the source axis, not the timeline. The end is exclusive: a note at 100 with
// length 50 is hit from 100 to 149.
int32_t Clip::noteAt(int64_t position, int32_t pitch) const {
    // From the last to the first: the note drawn on top wins.
    for (size_t i = notes.size(); i-- > 0;) {
        const ClipNote& n = notes[i];
        if (n.pitch == pitch && n.start <= position && position < n.start + n.length) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

std::vector<int32_t> Clip::allNoteIndices() const {
    std::vector<int32_t> out(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) out[i] = static_cast<int32_t>(i);
    return out;
}

// Keeps first occurrences in the order given and drops the rest: with four notes, {3, 3, -1, 0}
// gives {3, 0}. The editing methods rely on this, since a repeated index would make moveNotes
// shift a note twice and deleteNotes erase a neighbour.
std::vector<int32_t> Clip::validNoteIndices(const std::vector<int32_t>& indices) const {
    std::vector<int32_t> out;
    std::vector<bool> seen(notes.size(), false);
    for (int32_t i : indices) {
        if (i < 0 || static_cast<size_t>(i) >= notes.size() || seen[static_cast<size_t>(i)]) {
            continue;
        }
        seen[static_cast<size_t>(i)] = true;
        out.push_back(i);
    }
    return out;
}

// The two corners may come in any order. Both pitches are inclusive, but in time a note must
// really overlap: one that ends exactly at lo or begins exactly at hi is left out.
std::vector<int32_t> Clip::notesInRect(int64_t positionA, int64_t positionB, int32_t pitchA,
                                       int32_t pitchB) const {
    const int64_t lo = std::min(positionA, positionB);
    const int64_t hi = std::max(positionA, positionB);
    const int32_t pLo = std::min(pitchA, pitchB);
    const int32_t pHi = std::max(pitchA, pitchB);
    std::vector<int32_t> out;
    for (size_t i = 0; i < notes.size(); ++i) {
        const ClipNote& n = notes[i];
        if (n.pitch >= pLo && n.pitch <= pHi && n.start < hi && n.start + n.length > lo) {
            out.push_back(static_cast<int32_t>(i));
        }
    }
    return out;
}

// Turns source positions into timeline positions and cuts note ends at the clip's end. With start
// 1000, offset 200 and length 500, a note at 300 of length 600 plays from 1100 to 1500, while a
// note at 150 would fall on 950 and is left out.
std::vector<PlaybackNote> Clip::playbackNotes() const {
    std::vector<PlaybackNote> out;
    const int64_t windowEnd = start + length;
    for (const ClipNote& n : notes) {
        const int64_t at = start + n.start - offset;
        // A note that begins before the window is dropped, not shortened.
        if (n.length <= 0 || at < start || at >= windowEnd) continue;
        out.push_back(PlaybackNote{at, std::min(at + n.length, windowEnd), n.pitch, n.velocity});
    }
    std::stable_sort(out.begin(), out.end(), [](const PlaybackNote& a, const PlaybackNote& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.pitch < b.pitch;
    });
    return out;
}

// The length is measured from the offset: with offset 100, a note at 300 of length 200 needs 400
// frames. The clip can shrink as well as grow, but never below 1 frame.
void Clip::fitLengthToNotes(int64_t minimumLength) {
    int64_t fitted = minimumLength > 0 ? minimumLength : 1;
    for (const ClipNote& n : notes) fitted = std::max(fitted, n.start + n.length - offset);
    length = fitted;
}

bool Clip::moveNotes(const std::vector<int32_t>& indices, int64_t positionDelta, int32_t pitchDelta) {
    const std::vector<int32_t> sel = validNoteIndices(indices);
    if (sel.empty()) return false;
    int64_t minStart = notes[static_cast<size_t>(sel[0])].start;
    int32_t lowPitch = notes[static_cast<size_t>(sel[0])].pitch;
    int32_t highPitch = lowPitch;
    for (int32_t i : sel) {
        const ClipNote& n = notes[static_cast<size_t>(i)];
        minStart = std::min(minStart, n.start);
        lowPitch = std::min(lowPitch, n.pitch);
        highPitch = std::max(highPitch, n.pitch);
    }
    // The selection moves as one: when a note would leave the range, all move less.
    const int64_t dPos = std::max(positionDelta, -minStart);
    // With pitches 60 and 120, a delta of 10 is cut to 7, so the interval between the notes
    // survives. The bounds rely on stored pitches lying in 0 to 127.
    const int32_t dPitch = std::min(std::max(pitchDelta, -lowPitch), 127 - highPitch);
    if (dPos == 0 && dPitch == 0) return false;
    for (int32_t i : sel) {
        ClipNote& n = notes[static_cast<size_t>(i)];
        n.start += dPos;
        n.pitch += dPitch;
    }
    return true;
}

// Unlike moveNotes, each note meets its limit alone: lengths 100 and 30 with a delta of -50 become
// 50 and 16.
bool Clip::resizeNotes(const std::vector<int32_t>& indices, int64_t lengthDelta) {
    bool changed = false;
    for (int32_t i : validNoteIndices(indices)) {
        ClipNote& n = notes[static_cast<size_t>(i)];
        const int64_t len = std::max(kMinNoteLength, n.length + lengthDelta);
        changed = changed || len != n.length;
        n.length = len;
    }
    return changed;
}

bool Clip::setNotesVelocity(const std::vector<int32_t>& indices, int32_t velocity) {
    // Clamped before the comparison, so asking for 200 on a note already at 127 reports no change.
    velocity = std::clamp(velocity, 1, 127);
    bool changed = false;
    for (int32_t i : validNoteIndices(indices)) {
        ClipNote& n = notes[static_cast<size_t>(i)];
        changed = changed || n.velocity != velocity;
        n.velocity = velocity;
    }
    return changed;
}

// Returns how many notes changed. Strength scales the distance to the nearest line: with origin 0,
// grid 100 and strength 0.5, a note at 130 moves by -15 to 115.
int32_t Clip::quantizeNotes(const std::vector<int32_t>& indices, int64_t grid, float strength,
                            bool quantizeEnds) {
    if (grid <= 0) return 0;
    strength = std::clamp(strength, 0.0f, 1.0f);
    const double g = static_cast<double>(grid);
    const double k = static_cast<double>(strength);
    // The grid is aligned to timeline frame 0, not to the clip's start.
    const int64_t origin = start - offset;
    int32_t changed = 0;
    for (int32_t i : validNoteIndices(indices)) {
        ClipNote& n = notes[static_cast<size_t>(i)];
        const int64_t a = origin + n.start;
        const double line = std::floor(static_cast<double>(a) / g + 0.5);
        const int64_t shift = roundAway((line * g - static_cast<double>(a)) * k);
        const int64_t newStart = std::max<int64_t>(0, n.start + shift);
        int64_t newLength = n.length;
        if (quantizeEnds) {
            const int64_t e = a + n.length;
            const double endLine = std::floor(static_cast<double>(e) / g + 0.5);
            const int64_t endShift = roundAway((endLine * g - static_cast<double>(e)) * k);
            // The end is rounded from its old position and the length is then taken from the new
            // start. At full strength on a grid of 100 with origin 0, a note at 130 of length 90
            // becomes 100 to 200. One at 110 of length 20 has both edges on 100, is first raised
            // to 16 and then, being under 50, set to 100.
            newLength = std::max(kMinNoteLength, (e + endShift) - (origin + newStart));
            // A note that would collapse to a sliver becomes one grid long.
            if (newLength < grid / 2 && strength == 1.0f) newLength = grid;
        }
        if (newStart != n.start || newLength != n.length) ++changed;
        n.start = newStart;
        n.length = newLength;
    }
    return changed;
}

int32_t Clip::deleteNotes(const std::vector<int32_t>& indices) {
    std::vector<int32_t> sel = validNoteIndices(indices);
    // Highest index first, because an erase shifts the notes behind it. Erasing 1 before 3 would
    // put the old note 4 in slot 3 and delete the wrong one.
    std::sort(sel.begin(), sel.end(), [](int32_t a, int32_t b) { return a > b; });
    for (int32_t i : sel) notes.erase(notes.begin() + i);
    return static_cast<int32_t>(sel.size());
}

}  // namespace tavro
