// The piano roll's window state that the application object holds (App::windows.pianoRoll)
// and the live notes it sounds: the shown clip with its gesture record, and the preview and
// release of its notes. The window's decisions are in panels/piano_roll_rules.h.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/project.h"
#include "ui/dock.h"

namespace tavro {

class App;

// The one gesture of the piano roll.
struct PianoRollGesture {
    enum Kind : int32_t {
        Idle = 0,
        Move = 1,
        Resize = 2,
        Select = 3,
        Erase = 4,
        Velocity = 5,
        Keys = 6,
        Pan = 7
    };
    int32_t kind = Idle;
    std::vector<ClipNote> notesAtStart;
    int32_t anchor = -1;
    float startX = 0.0f, startY = 0.0f;
    int64_t startFrame = 0;
    int32_t startPitch = 0;
    bool moved = false;
    int32_t previewPitch = -1;
    std::vector<int32_t> savedSelection;
    double startViewStart = 0.0;
    float startScrollY = 0.0f;
};

// The piano roll of the whole run (App::windows.pianoRoll).
struct PianoRollState {
    std::string clipId;
    std::vector<int32_t> selection;  // indices into the clip's notes
    int32_t grid = 2;                // into pianoRollGrids, clamped when read
    int64_t noteLength = 0;          // length of the next drawn note; < 1: one step
    int32_t velocity = 100;          // 1..127
    double viewStart = 0.0;          // frame at the note area's left edge
    double framesPerPixel = 0.0;     // <= 0: fit the clip at the next frame
    float rowHeight = 14.0f;         // before scaling, used clamped to 6..40
    float scrollY = -1.0f;           // pixels from pitch 127's row; < 0: centre on the notes
    bool computerKeyboard = true;
    int32_t octave = 3;  // 0..8
    bool recordNotes = false;
    std::vector<ClipNote> clipboard;      // starts relative to the earliest
    std::map<int32_t, int64_t> heldNotes; // pitch -> playhead frame at its press, -1 stopped
    int32_t mouseNote = -1;               // sounded by a press on the keyboard strip
    bool focusRequest = false;
    bool show = false;
    // Keyboard focus of the window (it sets it; the workspace clears it while the window is
    // hidden): the shortcuts leave it its keys.
    bool focused = false;
    PianoRollGesture gesture;
    // The height borrowed from the dock neighbour above while the window is in front, and a
    // centring on the notes that waits for the taller note area.
    dock::Loan roomLoan;
    bool centreAgain = false;
};

// The shown clip and its track, or null when it names no MIDI clip of the open project.
Clip* pianoRollClip(App& app, Track** track = nullptr);
// The shown clip's track id, empty when none.
const std::string& pianoRollTrackId(App& app);

// Releases every sounding note of the piano roll (held keys, the strip's note, the preview)
// without recording.
void pianoRollReleaseAll(App& app);
void pianoRollPreviewKey(App& app, int32_t pitch);

}  // namespace tavro
