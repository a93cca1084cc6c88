// The playlist's lane painters (playlist_lanes.cpp), for playlist.cpp alone: the plan of one
// lane's shown clips, and one painter per lane kind (audio clips, as one lane picture or clip by
// clip; MIDI clips; the take being recorded; the crossfade marks; the volume automation). Each
// painter draws one track's lane of one frame into the window's draw list and edits nothing.
// The caches they keep between frames (waveform and lane textures, note pictures, lane indexes)
// drop what a frame did not draw at dropUnusedLaneCaches. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "panels/playlist_edit.h"
#include "panels/playlist_picture.h"

struct ImDrawList;

namespace tavro {

class App;

// One frame's view of the lanes: the draw list, the scale, the timeline's x span, the scroll S
// and zoom Z (frames per pixel), and the font size.
struct LaneView {
    ImDrawList* dl = nullptr;
    float s = 1.0f, T = 0.0f, R = 0.0f;
    double S = 0.0, Z = 1.0;
    float fontSize = 13.0f;
    float x(double frame) const { return float(playlistX(frame, T, S, Z)); }
};

// Where a lane's clips draw: the box's top and bottom and the title bar's bottom.
struct ClipRows {
    float top = 0, bottom = 0, titleBottom = 0;
};
ClipRows clipRowsOf(const PlaylistLane& lane, float s);

// One shown clip and its x span.
struct LaneClip {
    const Clip* clip = nullptr;
    float left = 0, right = 0;
};
// The clips of one lane in drawing order (muted takes first, so the clips that play are drawn
// over them), and whether the lane is shown as one picture: when its clips neither overlap (a
// label would show over its neighbour) nor hold MIDI notes, and lane pictures are on.
struct LanePlan {
    std::vector<LaneClip> drawn;
    bool picture = false;
    LanePictureStrip strip;
};
LanePlan planLane(const App& app, const Track& track, const PlaylistLane& lane, const LaneView& v);

// The index range of `track`'s clips that may show between frames `from` and `to`: all of them
// for a short or unsorted list; a list of very many clips is searched in an index kept until the
// project changes.
std::pair<size_t, size_t> laneCandidates(const App& app, const Track& track, double from, double to);

// An audio lane shown as one painted picture with the clips' texts over it; false when no
// texture can be had (the caller paints the clips one by one).
bool paintAudioLanePicture(const App& app, const LaneView& v, const Track& track, const PlaylistLane& lane,
                           const LanePlan& plan);
// One audio clip by itself: body, title, label, waveform (or why there is none), fades, the fade
// handles and the outline.
void paintAudioClip(const App& app, const LaneView& v, const Track& track, const LaneClip& d,
                    const ClipRows& rows);
// One MIDI clip: body, title, label, the notes that play (narrow ones merged in cells) and the
// outline.
void paintMidiClip(const App& app, const LaneView& v, const Track& track, const LaneClip& d,
                   const ClipRows& rows);
// The take being recorded into the track, from its first recorded frame to the playhead.
void paintRecordingOverlay(const App& app, const LaneView& v, const Track& track, const PlaylistLane& lane,
                           int64_t playhead);
// The automatic crossfades' marks between neighbours in start order.
void paintCrossfades(const App& app, const LaneView& v, const Track& track, const PlaylistLane& lane);
// The volume automation lane over the track's lane, its points inside `span`.
void paintAutomationLane(const LaneView& v, const Track& track, const PlaylistLane& lane,
                         const PlaylistAutomationSpan& span);

// At the frame's end: the cached textures, pictures and indexes of lanes and clips not drawn.
void dropUnusedLaneCaches();

}  // namespace tavro
