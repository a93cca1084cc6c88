// What the playlist window (playlist.cpp) tells others about its last frame: the canvas
// geometry, so tests and tools can place the pointer on a lane or a frame. UI thread only.
#pragma once

#include "panels/playlist_rules.h"

namespace tavro {

// The canvas of the last frame the playlist drew (all zero before one).
PlaylistGeometry playlistLastGeometry();

}  // namespace tavro
