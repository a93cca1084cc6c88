// One playlist lane's clips painted on the CPU into a strip of texels (one texel a screen
// pixel): rounded body and title bar with their anti-aliased edges, the waveform rows, fade
// lines, fade handles and the outline, each clip laid over the ones before it in drawing order.
// The playlist shows the strip as a few textured quads instead of a hundred triangles and a
// texture switch per clip, which is what a software renderer pays for. The label text is not
// painted here (the window draws it). Pure: no window, no OpenGL; the UI thread calls it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "panels/playlist_rules.h"

namespace tavro {

struct PeakCache;

// Where the strip sits on screen and the view it was painted for. Texel (i, j) is the screen
// pixel (x0 + i, y0 + j).
struct LanePictureStrip {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    float clipTop = 0, clipBottom = 0, titleBottom = 0;
    float s = 1;
    double T = 0, R = 0, S = 0, Z = 1;
    bool operator==(const LanePictureStrip&) const = default;
};

// One clip as the strip paints it. Colours are 0xRRGGBB.
struct LanePictureClip {
    float left = 0, right = 0;  // screen x of the clip's box (right at least left + 2)
    uint32_t body = 0, title = 0;
    uint32_t outline = 0;
    float outlineAlpha = 1, outlineThickness = 1;
    bool handles = false;  // the two fade handles (audio clips)
    float fadeInHandleX = 0, fadeOutHandleX = 0;
    bool fadeInLine = false, fadeOutLine = false;
    float fadeInEndX = 0, fadeOutStartX = 0;
    // The waveform, when the media is ready; peaks null draws none.
    const PeakCache* peaks = nullptr;
    int channels = 0;
    WaveClip clip;
    uint32_t wave = 0;
    bool operator==(const LanePictureClip&) const = default;
};

// A strip fits when it is not wider than a texture may be and not absurdly tall.
bool lanePictureFits(const LanePictureStrip& strip);

// The strip's texels (ImGui's packed RGBA, straight alpha, transparent where no clip is),
// width x height, row after row.
void paintLanePicture(std::vector<uint32_t>& texels, const LanePictureStrip& strip,
                      const std::vector<LanePictureClip>& clips);

// The texel columns [first, last) the clips paint, overlapping and touching ones merged: the
// quads that show the strip.
std::vector<std::pair<int, int>> lanePictureRuns(const LanePictureStrip& strip,
                                                 const std::vector<LanePictureClip>& clips);

}  // namespace tavro
