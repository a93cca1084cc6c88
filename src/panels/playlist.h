// What the playlist window (playlist.cpp, its lanes in playlist_lanes.cpp) tells others about
// its last frame: the canvas geometry, so tests and tools can place the pointer on a lane or a
// frame; and its one drawing switch. UI thread only.
#pragma once

#include <cstdint>

#include "panels/playlist_rules.h"

namespace tavro {

class App;

// The open project's end frame (Project::endFrame) as the views show it every frame, worked out
// again only when the project changed: a change moves the engine's graph serial on (or adds or
// removes tracks or clips), so a project of very many clips is not walked once a frame for it.
int64_t shownEndFrame(App& app);

// The canvas of the last frame the playlist drew (all zero before one).
PlaylistGeometry playlistLastGeometry();

// Whether a lane may be shown as one painted picture of its clips (on by default); off draws
// every clip by itself, as lanes with overlapping or MIDI clips always are. For comparing the
// two in tests and benchmarks.
void setPlaylistLanePictures(bool on);

}  // namespace tavro
