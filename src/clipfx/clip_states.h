// The TUNE and restoration blocks of the application object (its members `tune` and
// `restore`): the window's target clip and working copy, the analysis cache, and the
// bookkeeping of the renders in flight, failed, waiting to switch clips on and finished.
// Everything here belongs to the UI thread; jobs share only the atomic progress floats.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clipfx/restore_render.h"
#include "dsp/pitch_scale.h"
#include "dsp/pitch_track.h"
#include "model/project.h"

namespace tavro {

// Progress 0..1 written by one job and read by the windows every frame without a lock.
using SharedProgress = std::shared_ptr<std::atomic<float>>;

// The cache names of the tuned clips seen last, by clip id, so the per-frame scheduler hashes
// a clip's settings again only after they changed. Equal bytes of every hashed field give
// the same name, so the check compares bytes.
class TuneKeyMemo {
public:
    const std::string& keyFor(const std::string& clipId, const ClipTune& settings);
    void clear() { entries_.clear(); }

private:
    struct Entry {
        ClipTune hashed;  // the fields the name is made of
        std::string key;
    };
    std::map<std::string, Entry, std::less<>> entries_;
};

struct TuneState {
    int32_t generation = 0;  // raised by every reset; a completion of another one does nothing
    std::string clipId;      // the clip the window works on

    // The one region analysed last.
    std::string analysedMediaId;
    int64_t analysedOffset = 0;
    int64_t analysedLength = 0;
    std::shared_ptr<const pitch::Track> track;  // null while nothing was analysed
    std::vector<pitch::NoteSegment> analysedNotes;
    pitch::KeyGuess detectedKey;

    bool analysing = false;
    // The last analysis of the analysed region failed (it threw, or could not read the audio).
    // The window then shows the message instead of starting the same analysis every frame.
    bool analysisFailed = false;
    SharedProgress analysisProgress;
    std::string message;  // amber notice under the window's controls
    ClipTune proposal;    // what the last analysis proposes for a clip not tuned yet
    ClipTune edit;        // the window's working copy
    bool editHeld = false;
    std::set<int32_t> selection;

    // View of the note area.
    double viewStart = 0.0;
    double secondsPerPixel = 0.01;
    float topPitch = 72.0f;
    float pixelsPerSemitone = 14.0f;
    bool fitRequested = true;

    // Note drag.
    bool dragging = false;
    float dragStartY = 0.0f;
    std::vector<float> dragStartTargets;

    // Corrected-curve cache of the window.
    std::string curveKey;
    std::vector<float> curve;

    // Renders, by cache name (activateWhenReady: clip ids).
    std::set<std::string> rendering;
    std::set<std::string> failed;
    std::set<std::string> activateWhenReady;
    std::deque<std::string> recentRenders;  // finished renders, the newest at the back
    std::map<std::string, SharedProgress> progress;
    TuneKeyMemo keys;

    // True when the cache holds a finished analysis of exactly this region. A cancelled
    // analysis leaves a track without hops, which matches nothing, so the region is
    // analysed again.
    bool analysisMatches(const std::string& mediaId, int64_t offset, int64_t length) const;
    // True when the last analysis was of exactly this region and failed.
    bool analysisFailedFor(const std::string& mediaId, int64_t offset, int64_t length) const;
    // Forgets everything of the closed project; the generation goes up by one.
    void reset();
};

struct RestoreState {
    int32_t generation = 0;
    std::string clipId;
    ClipRestore edit;
    bool detectingHum = false;
    std::set<std::string> rendering;
    std::set<std::string> failed;
    std::set<std::string> activateWhenReady;  // clip ids
    std::map<std::string, SharedProgress> progress;
    std::map<std::string, restore::Report> reports;

    void reset();
};

}  // namespace tavro
