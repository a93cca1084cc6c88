// The playlist's arithmetic without a window: canvas geometry, the frame <-> x mapping, zoom
// steps and fitting, follow mode, the bar grid, the scroll bar, one waveform column, the volume
// automation's value <-> height, the point and loop drags. Pure functions; the playlist calls
// them on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/project.h"

namespace tavro {

struct PeakCache;

// Zoom limits in frames per pixel.
constexpr double kPlaylistMinZoom = 0.05;
inline double playlistMaxZoom(double rate) { return 4.0 * rate; }

// The canvas split into ruler, header column, lanes and scroll bar (screen pixels).
struct PlaylistGeometry {
    float originX = 0, originY = 0;  // canvas top-left
    float availW = 0, availH = 0;
    float s = 1;            // UI scale
    float tracksTop = 0;    // below the 30 s ruler
    float lanesBottom = 0;  // above the 12 s scroll bar
    float headerWidth = 0;
    float T = 0, R = 0, W = 0;  // timeline left, canvas right, timeline width
};
PlaylistGeometry playlistGeometry(float originX, float originY, float availW, float availH, float s);

// x of a frame and the (fractional) frame under an x, for scroll S and zoom Z.
inline double playlistX(double frame, double T, double S, double Z) { return T + (frame - S) / Z; }
inline double playlistFrameAt(double x, double T, double S, double Z) { return (x - T) * Z + S; }

// "-" and "+" of the toolbar.
double zoomOutStep(double Z, double rate);
double zoomInStep(double Z);
// "Ajustar": the zoom that shows max(10 s, the project's end) in a window `windowWidth` wide.
double fitZoom(double windowWidth, float s, double rate, int64_t projectEnd);

// A zoom around a screen x (Ctrl + wheel, pinch): the frame under `x` stays under it.
struct ScrollZoom {
    double S = 0, Z = 0;
};
ScrollZoom wheelZoom(double S, double Z, float wheel, float mouseX, float T, double rate);
ScrollZoom pinchZoomAt(double S, double Z, float factor, float focusX, float T, double rate);

// Follow mode: the new scroll when the playhead left the view (x > T + 0.92 W or x < T), so it
// reappears at 8 % of the width; S unchanged otherwise.
double followScroll(double S, double Z, float T, float W, int64_t playhead);

// The bar grid at a tempo (<= 0 counts as 120) and a signature; widths in frames.
struct PlaylistGrid {
    double quarter = 0, beat = 0, bar = 0;
    int64_t barStep = 1;  // draw every k-th bar line strongly and number it
};
PlaylistGrid playlistGrid(double rate, double bpm, int numerator, int denominator, double Z, float s);

// The scroll bar's total length in frames and its thumb's x span.
double scrollTotal(double rate, double S, double Z, float W, int64_t projectEnd);
struct ThumbSpan {
    float x0 = 0, x1 = 0;
};
ThumbSpan scrollThumb(double S, double Z, float T, float W, float s, double total);

// One clip's fields the waveform needs.
struct WaveClip {
    int64_t start = 0, offset = 0, length = 0, fadeIn = 0, fadeOut = 0;
    float gainDb = 0;
    bool operator==(const WaveClip&) const = default;
};
// Where one pixel column of a clip reads the media: [from, to) and the fade envelope (times
// the gain) at the column's middle frame; skip when the column lies outside the clip.
struct WaveColumnRange {
    bool skip = true;
    int64_t from = 0, to = 0;
    double envelope = 1.0;
};
WaveColumnRange waveColumnRange(const WaveClip& clip, int px, double T, double S, double Z);
// One drawn column of one channel: offsets above (top) and below (bottom) the row's centre in
// pixels (top positive upwards), and whether the peak times the gain reaches 0.999.
struct WaveColumn {
    bool skip = true;
    float top = 0, bottom = 0;
    bool red = false;
};
WaveColumn waveColumn(const PeakCache& peaks, int channel, const WaveClip& clip, int px, double T, double S,
                      double Z, float half);
// The same for a range already found (gain as a linear factor), so a column's range is worked
// out once for all its channels.
WaveColumn waveColumnOf(const PeakCache& peaks, int channel, const WaveColumnRange& range, double gain, float half);

// Volume automation: the lane's level (0 at or below -60 dB, else min(1, (dB + 60) / 66)), the
// y of a value and the value at a y between the span's top and bottom.
float automationLevel(float dB);
float automationY(float dB, float top, float bottom);
float automationValueAt(float y, float top, float bottom);
// A dragged point's frame kept one frame after the previous point and one before the next.
int64_t clampPointFrame(const std::vector<VolumePoint>& points, int index, int64_t frame);
// The text of a value: "Silencio" at or below -60 dB, else the dB figure and " dB".
std::string automationValueText(float dB);

// The volume points a lane draws from x = fromX to x = toX (scroll S, zoom Z), in order: the last
// one left of that span and the first one right of it (the line runs in from them), and inside it
// the first and the last point of every pixel column that holds any. The points are in frame
// order, so each column is found by halving: the work grows with the width, never with the points.
std::vector<size_t> automationPointsInView(const std::vector<VolumePoint>& points, double T, double S, double Z,
                                           float fromX, float toX);

// Of the points a lane draws from fromX to toX, those whose handle is drawn: a point's handle
// only where it stands at least `gap` pixels right of the last handle drawn, so points closer
// together than a handle show as the line alone until the zoom tells them apart (and a lane of
// many points draws as many handles as its width holds, not one for each point).
std::vector<size_t> automationHandlesInView(const std::vector<VolumePoint>& points, double T, double S, double Z,
                                            float fromX, float toX, float gap);

// The markers the ruler draws from x = fromX to x = toX (scroll S, zoom Z): for every pixel column
// that holds one, the last marker of the list there (the one drawn on top), left to right. Markers
// packed closer than a pixel show as one; the work grows with the markers, the drawing only
// with the width.
std::vector<size_t> playlistMarkersInView(const std::vector<Marker>& markers, double T, double S, double Z,
                                          float fromX, float toX);

// The first line of the clip menu: "3 clips seleccionados" for a selection of more than one,
// else the clip's name.
std::string clipMenuTitle(size_t selectedCount, const std::string& clipName);

// x of a clip's fade handles (scale s): at the fade's end and start, 4 px inside the clip while
// the fade is 0.
float fadeInHandleX(const Clip& c, double T, double S, double Z, float s);
float fadeOutHandleX(const Clip& c, double T, double S, double Z, float s);

// Whether a held button has moved enough to count as a drag (2 px across, 3 px down, or a
// change already made).
inline bool gestureMoved(float dx, float dy, bool changed) {
    return changed || dx > 2.0f || dx < -2.0f || dy > 3.0f || dy < -3.0f;
}

}  // namespace tavro
