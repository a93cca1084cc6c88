// The playlist's state that the application object holds (App::playlist): the view's scroll
// and zoom, the automation lanes shown, the one pointer gesture of its canvas, kept from a left
// press to the release, and the track rename under way. The window's editing is in
// panels/playlist_edit.h. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/project.h"

namespace tavro {

enum class PlaylistDragMode : int {
    Idle = 0,
    MoveClips = 1,
    TrimStart = 2,
    TrimEnd = 3,
    FadeIn = 4,
    FadeOut = 5,
    Scrub = 6,
    LoopRegion = 7,
    ScrollBar = 8,
    Marquee = 9,
    VolumePoint = 10,
};

// The one gesture of the playlist; reset at every left press and release. The project as it
// was at the press is the application's gesture copy (App::gesturePress), not kept here.
struct PlaylistGesture {
    PlaylistDragMode mode = PlaylistDragMode::Idle;
    std::string clipId;             // the grabbed clip
    std::string automationTrackId;  // the track whose volume point is dragged
    Clip clip;                      // the grabbed clip at the press
    std::string clipTrackId;        // its track at the press
    float pressX = 0, pressY = 0;   // the pointer at the press
    bool changed = false;
    int64_t loopAnchor = 0;
    double scrollAtPress = 0;
    std::vector<std::string> moveIds;  // the clips a move carries
    int originTrackIndex = 0;
    bool collapseOnRelease = false;          // a click without a drag selects the clip alone (or seeks)
    double marqueeAnchor = 0;                // frame of the marquee's press
    float scrollAtPressY = 0;                // track scroll at the marquee's press
    std::vector<std::string> baseSelection;  // kept by an additive marquee
    int pointIndex = -1;                     // -2: a point is added at the first move
};

// The playlist of the whole run (App::playlist).
struct PlaylistViewState {
    double scrollSamples = 0.0;             // frame at the timeline's left edge
    double samplesPerPixel = 400.0;         // zoom: frames a pixel
    float trackScroll = 0.0f;               // pixels of lanes scrolled off above
    bool followPlayhead = true;             // the view follows the playhead while playing
    std::set<std::string> automationLanes;  // tracks whose volume automation is shown
    PlaylistGesture gesture;
    std::string renameTrackId;             // the track the rename popup names
    std::array<char, 128> renameBuffer{};  // its text as typed
};

}  // namespace tavro
