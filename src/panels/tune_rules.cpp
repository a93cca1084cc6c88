// The window-free decisions of the TAVRO TUNE and Restore windows (UI thread callers).
#include "panels/tune_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dsp/pitch_scale.h"

namespace tavro {

bool tuneNoteDrawn(const TuneGeometry& g, const pitch::NoteSegment& n, int64_t hopCount) {
    // endHop is the note's last hop, not one past it, so endHop == hopCount already lies outside
    // the track. Notes that no longer fit the track are neither drawn nor hit.
    if (n.startHop < 0 || int64_t(n.endHop) >= hopCount) return false;
    const float x0 = g.xOf(g.noteStart(n)), x1 = g.xOf(g.noteEnd(n));
    return x1 >= g.left && x0 <= g.right();
}

int tuneHitNote(const TuneGeometry& g, const std::vector<pitch::NoteSegment>& notes, int64_t hopCount,
                float x, float y) {
    int hit = -1;
    for (size_t i = 0; i < notes.size(); ++i) {
        const pitch::NoteSegment& n = notes[i];
        if (!tuneNoteDrawn(g, n, hopCount)) continue;
        if (x < g.xOf(g.noteStart(n)) || x > g.xOf(g.noteEnd(n))) continue;
        // Screen y grows downwards, so the higher pitch gives the smaller y and is the lower bound
        // of the range.
        const bool inBlock = y >= g.yOf(n.target + 0.42f) && y <= g.yOf(n.target - 0.42f);
        const bool inDetected = y >= g.yOf(n.pitch + 0.4f) && y <= g.yOf(n.pitch - 0.4f);
        if (inBlock || inDetected) hit = int(i);
    }
    return hit;
}

float tuneDragTarget(float startTarget, float dy, float pixelsPerSemitone, bool free) {
    // The floor on the divisor keeps a zero scale from dividing by zero. From 60, a drag of 21
    // pixels down at 14 pixels per semitone gives 58.5, which snaps to 59 unless free.
    float t = startTarget - dy / std::max(1e-6f, pixelsPerSemitone);
    if (!free) t = std::round(t);
    return std::clamp(t, kTuneLowestTarget, kTuneHighestTarget);
}

float tuneNudgeTarget(float target, int direction, bool fine) {
    const float step = fine ? 0.1f : 1.0f;
    // No snapping here: a target of 60.3 nudged up by a whole step becomes 61.3 and keeps its
    // offset.
    return std::clamp(target + step * float(direction), kTuneLowestTarget, kTuneHighestTarget);
}

double tuneTickStep(double secondsPerPixel, float scale) {
    static constexpr double kSteps[] = {0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 30.0};
    // The steps must stay ascending, since the first wide enough wins. At 0.01 seconds per pixel
    // and scale 1, 0.5 s spans 50 pixels and fails; 1 s spans 100 and is taken.
    for (double step : kSteps)
        if (step / secondsPerPixel >= 70.0 * double(scale)) return step;
    return 60.0;
}

std::string tuneTickLabel(double seconds, double step) {
    char text[32];
    std::snprintf(text, sizeof text, step < 1.0 ? "%.2f s" : "%.0f s", seconds);
    return text;
}

void tuneFitView(TuneGeometry& g, const pitch::Track* track, const std::vector<pitch::NoteSegment>& notes,
                 double duration, float scale) {
    // Inverted start values: if no pitch is counted, lowest stays above highest and the default
    // centre and span below are kept.
    float lowest = 1e9f, highest = -1e9f;
    if (track != nullptr) {
        for (float p : track->midi) {
            // Hops without a pitch hold 0 or less; counting them would pull the range down to the
            // bottom.
            if (p <= 0.0f) continue;
            lowest = std::min(lowest, p);
            highest = std::max(highest, p);
        }
    }
    for (const pitch::NoteSegment& n : notes) {
        lowest = std::min(lowest, n.target);
        highest = std::max(highest, n.target);
    }
    float centre = 60.0f, span = 28.0f;
    if (lowest <= highest) {
        centre = (lowest + highest) / 2.0f;
        span = std::max(12.0f, highest - lowest + 4.0f);
    }
    // Needs g.width and g.height already set. Pitches 55 to 65 give a span of 14; with height 280
    // and scale 1 that is 20 pixels per semitone and a top of 67. The limits can override the fit,
    // so a very wide range stays centred but is cut at both ends.
    g.pixelsPerSemitone = std::clamp(g.height / span, 6.0f * scale, 28.0f * scale);
    g.topPitch = centre + g.height / g.pixelsPerSemitone / 2.0f;
    g.secondsPerPixel = std::max(0.0001, duration / double(g.width));
    g.viewStart = 0.0;
}

void tuneZoom(TuneGeometry& g, float wheel, float pointerX, double duration) {
    // Must be read before secondsPerPixel changes, as it is the anchor for the new view start.
    const double under = g.timeAt(pointerX);
    g.secondsPerPixel = std::min(std::max(duration / 100.0, 0.001),
                                 std::max(0.0001, g.secondsPerPixel * std::pow(0.85, double(wheel))));
    // The result may fall outside the region until tuneClampView is run.
    g.viewStart = under - double(pointerX - g.left) * g.secondsPerPixel;
}

void tuneClampView(TuneGeometry& g, double duration) {
    // When the view is wider than the region, the floor of 0 keeps the clamp's bounds in order and
    // pins the start to 0.
    const double last = std::max(0.0, duration - double(g.width) * g.secondsPerPixel);
    g.viewStart = std::clamp(g.viewStart, 0.0, last);
    g.topPitch = std::clamp(g.topPitch, 30.0f, 110.0f);
}

std::vector<int32_t> tuneChosenNotes(const TuneState& tune, const ClipTune& edit) {
    std::vector<int32_t> out;
    const int32_t count = int32_t(edit.notes.size());
    for (int32_t i : tune.selection)  // a set: already ascending
        if (i >= 0 && i < count) out.push_back(i);
    // Tests the selection, not the result: if every selected index is out of range, the list stays
    // empty instead of growing to all notes.
    if (tune.selection.empty())
        for (int32_t i = 0; i < count; ++i) out.push_back(i);
    return out;
}

std::string noteWithCents(float pitch) {
    const float semitone = std::round(pitch);
    // The rest is signed: 69.12 gives +12 cents, while 69.5 rounds up to 70 and gives -50.
    const int cents = int(std::lround((double(pitch) - double(semitone)) * 100.0));
    char text[64];
    std::snprintf(text, sizeof text, "%s %+d cents", pitch::noteName(semitone).c_str(), cents);
    return text;
}

LoopOverlap restoreLoopOverlap(int64_t loopStart, int64_t loopEnd, int64_t clipStart, int64_t clipLength,
                               int32_t sampleRate) {
    LoopOverlap o;
    if (loopStart >= loopEnd) return o;
    const int64_t a = std::max(loopStart, clipStart);
    const int64_t b = std::min(loopEnd, clipStart + clipLength);
    if (b <= a) return o;
    o.first = a;
    o.length = b - a;
    // A fifth of a second: 9600 frames at 48000 Hz. A shorter overlap still reports its position
    // and length.
    o.usable = o.length >= int64_t(sampleRate / 5);
    return o;
}

int renderPercent(float progress) {
    // Written as a negation so that NaN also gives 0 and never reaches the integer cast.
    if (!(progress > 0.0f)) return 0;
    return std::min(100, int(progress * 100.0f));
}

std::string restoreReportLine(const ClipRestore& s, const restore::Report& r, int32_t sampleRate) {
    std::string line = "Ultimo calculo:";
    if (s.clicks) line += " " + std::to_string(r.clicks) + " clics reparados.";
    if (s.declip) {
        // Multiplied before dividing to keep the milliseconds: 480 samples at 48000 Hz give 10 ms.
        const int64_t ms = sampleRate > 0 ? r.clippedSamples * 1000 / sampleRate : 0;
        line += " " + std::to_string(r.clippedRuns) + " tramos recortados (" + std::to_string(ms) + " ms).";
    }
    if (s.noise) line += " Ruido reducido hasta " + std::to_string(int(s.noiseDb)) + " dB.";
    if (s.humHz > 0) line += " Zumbido de " + std::to_string(s.humHz) + " Hz.";
    return line;
}

bool restoreApplyEnabled(const Clip& clip, const ClipRestore& edit) {
    if (!edit.noise && !edit.clicks && edit.humHz <= 0 && !edit.declip) return false;
    if (clip.restore.source.empty()) return true;
    ClipRestore candidate = edit;
    // With the source made equal, only differing settings can change the key.
    candidate.source = clip.restore.source;
    return restore::cacheKey(candidate) != restore::cacheKey(clip.restore);
}

// An unlisted frequency such as 55 maps to item 0, which restoreHumHz reads back as 0.
int restoreHumItem(int32_t humHz) { return humHz == 50 ? 1 : humHz == 60 ? 2 : 0; }

int32_t restoreHumHz(int item) { return item == 1 ? 50 : item == 2 ? 60 : 0; }

bool firstRenderPending(const MediaPool& media, const std::string& renderName) {
    const auto it = media.find(renderName);
    // A pool entry holding null counts as pending, just like a missing one.
    return it == media.end() || it->second == nullptr;
}

}  // namespace tavro
