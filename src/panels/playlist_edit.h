// The playlist's editing without a window: the input record the window fills once a frame from
// the UI library, the hit boxes its lanes leave when drawn, and the functions that edit from
// them: the view's scroll and zoom (before the lanes are laid out) and every pointer gesture on
// the canvas (select, marquee, clip move across tracks, trim, fades, scrub, loop region, volume
// points, scroll bar), the opening of the context menus, the drops, and the edits the menus and
// the track headers make. Every change goes through App::edit, a drag through its gesture form
// (one undo step at the first real change). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/playlist_view_state.h"
#include "panels/playlist_rules.h"

namespace tavro {

class App;

// What the playlist reads of the pointer and keyboard in one frame.
struct PlaylistInput {
    float mx = -1e9f, my = -1e9f;
    bool hovered = false;                                  // the canvas is hovered
    bool pressed[2] = {}, down[2] = {}, released[2] = {};  // left, right
    bool doubleClicked = false;                            // left, this frame
    float wheel = 0.0f, wheelH = 0.0f;
    bool ctrl = false, shift = false;
    bool playing = false;
    int64_t playhead = 0;
    double time = 0.0;  // the UI time, stamped on the drop position for files from the system
    // A file dragged from the browser and released over the canvas this frame.
    bool fileDropped = false;
    std::string droppedPath;
};

// One track's lane, top to bottom on screen.
struct PlaylistLane {
    float top = 0, bottom = 0;
};
// One drawn clip's box.
struct PlaylistClipBox {
    std::string clipId, trackId;
    float left = 0, right = 0, top = 0, bottom = 0;
};
// One shown volume automation lane's value span.
struct PlaylistAutomationSpan {
    std::string trackId;
    float top = 0, bottom = 0;
};
// What the lanes left in one frame for the pointer.
struct PlaylistHits {
    std::vector<PlaylistLane> lanes;     // one a track
    std::vector<PlaylistClipBox> clips;  // in drawing order: the last drawn is on top
    std::vector<PlaylistAutomationSpan> spans;
};

enum class PlaylistCursor { Arrow, ResizeEW, ResizeAll, Hand };
enum class PlaylistMenu { NoMenu, Clip, Track, Automation };

// What one frame of editing asks the window to show.
struct PlaylistEditResult {
    PlaylistCursor cursor = PlaylistCursor::Arrow;  // Arrow: the cursor is left alone
    std::vector<std::string> tooltips;
    PlaylistMenu menu = PlaylistMenu::NoMenu;  // the context menu to open
    bool openRename = false;
    bool marquee = false;  // the marquee rectangle to draw
    float marqueeX0 = 0, marqueeY0 = 0, marqueeX1 = 0, marqueeY1 = 0;
};

// Every track's lane at the view's track scroll, and the lane under a y (-1: none).
std::vector<PlaylistLane> playlistLanes(const App& app, const PlaylistGeometry& g);
int playlistLaneAt(const std::vector<PlaylistLane>& lanes, const PlaylistGeometry& g, float y);

// The view's input before the lanes are laid out: follow mode, the wheel (Ctrl: zoom about the
// pointer, Shift: across, else the tracks), the touch pinch and the scroll limits.
void playlistScrollZoom(App& app, const PlaylistInput& in, const PlaylistGeometry& g);

// One frame of pointer editing on the lanes `hits` holds: hover, the left press, the held drag,
// the release, the right click's menu, the drop position and a dropped file. `out` (may be null)
// receives what the window is to show.
void playlistEdit(App& app, const PlaylistInput& in, const PlaylistGeometry& g, const PlaylistHits& hits,
                  PlaylistEditResult* out);

// The edits of the track headers and the context menus, one undo step each.
bool playlistToggleTrackMute(App& app, const std::string& trackId);
bool playlistToggleTrackSolo(App& app, const std::string& trackId);
bool playlistMoveTrack(App& app, const std::string& trackId, int by);  // "Subir" -1, "Bajar" +1
bool playlistSetTrackRole(App& app, const std::string& trackId, TrackRole role);
bool playlistClearAutomation(App& app, const std::string& trackId);
bool playlistRemoveVolumePoint(App& app, const std::string& trackId, int index);
// The rename popup: its text starts as the track's name (cut to the buffer); the name is stored
// only whole, never empty nor a cut character.
void playlistStartRename(App& app, const std::string& trackId);
bool playlistRenameTrack(App& app);

}  // namespace tavro
