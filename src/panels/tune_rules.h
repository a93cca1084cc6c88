// The decisions of the TAVRO TUNE and Restore windows that need no window: the note area's
// geometry (time and pitch to screen and back, the hit test), the drag and arrow-key targets,
// the ruler's tick step and label, fitting and zooming the view, the notes a button acts on,
// note names with cents, the loop region as a noise profile, the render percentage, the
// restoration report line and whether an A/B press must wait for a first render.
// Pure functions; the windows call them on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clipfx/clip_states.h"
#include "clipfx/restore_render.h"
#include "dsp/pitch_track.h"
#include "model/project.h"

namespace tavro {

// Targets are kept within the MIDI range a voice can be shifted to.
inline constexpr float kTuneLowestTarget = 24.0f;
inline constexpr float kTuneHighestTarget = 108.0f;

// Where the note area lies on screen and what it shows: time in seconds from the start of the
// clip's region, pitch as a MIDI number.
struct TuneGeometry {
    float left = 0.0f, top = 0.0f, width = 50.0f, height = 50.0f;
    double viewStart = 0.0;
    double secondsPerPixel = 0.01;
    float topPitch = 72.0f;
    float pixelsPerSemitone = 14.0f;
    double hopSeconds = 0.005;

    float right() const { return left + width; }
    float bottom() const { return top + height; }
    float xOf(double t) const { return left + float((t - viewStart) / secondsPerPixel); }
    float yOf(float pitch) const { return top + (topPitch - pitch) * pixelsPerSemitone; }
    double timeAt(float x) const { return double(x - left) * secondsPerPixel + viewStart; }
    // A note's span in time: half a hop before its first hop to half a hop after its last.
    double noteStart(const pitch::NoteSegment& n) const { return (double(n.startHop) - 0.5) * hopSeconds; }
    double noteEnd(const pitch::NoteSegment& n) const { return (double(n.endHop) + 0.5) * hopSeconds; }
};

// Whether note `n` is drawn: its hops lie inside a track of `hopCount` hops and it is not
// wholly outside the note area.
bool tuneNoteDrawn(const TuneGeometry& g, const pitch::NoteSegment& n, int64_t hopCount);

// The note under the point (x, y): within the note's span in time, and within its block
// (target +- 0.42) or its detected band (detected +- 0.4); the last in list order wins among
// several; -1 for none. Only drawn notes count.
int tuneHitNote(const TuneGeometry& g, const std::vector<pitch::NoteSegment>& notes, int64_t hopCount,
                float x, float y);

// A dragged note's target: its target when the drag began moved by the pointer's travel
// (dy pixels down lowers it), to the nearest semitone unless `free` (Alt), within 24..108.
float tuneDragTarget(float startTarget, float dy, float pixelsPerSemitone, bool free);
// An arrow key's target: +-1 semitone, +-0.1 with `fine` (Alt), within 24..108.
float tuneNudgeTarget(float target, int direction, bool fine);

// The ruler's tick step in seconds: the first of 0.1, 0.25, 0.5, 1, 2, 5, 10 and 30 whose
// spacing on screen is at least 70 x scale pixels, else 60.
double tuneTickStep(double secondsPerPixel, float scale);
// "%.2f s" for steps below a second, else "%.0f s".
std::string tuneTickLabel(double seconds, double step);

// "Ver todo": the rows spanning the voiced hops of `track` (may be null) and the targets of
// `notes` with two semitones of room (at least twelve rows; MIDI 46..74 when there is
// nothing), the region's `duration` across the width. Fills the view fields of `g`.
void tuneFitView(TuneGeometry& g, const pitch::Track* track, const std::vector<pitch::NoteSegment>& notes,
                 double duration, float scale);
// Ctrl + wheel: zooms by 0.85^wheel about the screen x `pointerX`, at most duration / 100 (or
// 0.001) seconds per pixel and at least 0.0001; the time under the pointer stays put.
void tuneZoom(TuneGeometry& g, float wheel, float pointerX, double duration);
// After the gestures of a frame: the view start within 0 .. duration - the width shown, the top
// row within 30..110.
void tuneClampView(TuneGeometry& g, double duration);

// The notes a button acts on: the selected indices that exist in `edit`, ascending; every index
// when nothing is selected.
std::vector<int32_t> tuneChosenNotes(const TuneState& tune, const ClipTune& edit);

// "La4 +12 cents": the nearest semitone's name and the rest in whole cents.
std::string noteWithCents(float pitch);

// The part of the project's loop region over a clip's span on the timeline.
struct LoopOverlap {
    bool usable = false;  // loop start before its end, and an overlap of at least sr / 5 frames
    int64_t first = 0;    // first overlapping timeline frame
    int64_t length = 0;   // overlap in frames
};
LoopOverlap restoreLoopOverlap(int64_t loopStart, int64_t loopEnd, int64_t clipStart, int64_t clipLength,
                               int32_t sampleRate);

// A render's progress as the whole percent shown in "Calculando... %d %%" (truncated; 0..100).
int renderPercent(float progress);

// "Ultimo calculo: ..." for a restored clip's settings and its render's report.
std::string restoreReportLine(const ClipRestore& settings, const restore::Report& report, int32_t sampleRate);

// Whether the main button of the Restore window may be pressed: some stage on, and, for a
// restored clip, a cache name that differs from the clip's settings'.
bool restoreApplyEnabled(const Clip& clip, const ClipRestore& edit);

// The hum drop-down's item for a stored frequency (0, 50, 60; anything else shows the first),
// and the frequency of an item.
int restoreHumItem(int32_t humHz);
int32_t restoreHumHz(int item);

// An A/B press on a clip whose render `renderName` is not in the pool yet (its first render
// still running, or failed) must not point the clip at it: the press only flips the choice
// that the render switches in when it lands.
bool firstRenderPending(const MediaPool& media, const std::string& renderName);

}  // namespace tavro
