// The playlist's window-free arithmetic (see playlist_rules.h). UI thread, no state.
#include "panels/playlist_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/peak_cache.h"
#include "ui/widgets.h"

namespace tavro {

PlaylistGeometry playlistGeometry(float originX, float originY, float availW, float availH, float s) {
    PlaylistGeometry g;
    g.originX = originX;
    g.originY = originY;
    g.availW = availW;
    g.availH = availH;
    g.s = s;
    g.tracksTop = originY + 30.0f * s;
    g.lanesBottom = originY + availH - 12.0f * s;
    // The header takes 30% of the width, held between 120 and 210 scaled pixels: at s = 1, a width
    // of 500 gives 150 and leaves W = 350.
    g.headerWidth = std::min(std::max(0.3f * availW, 120.0f * s), 210.0f * s);
    g.T = originX + g.headerWidth;
    g.R = originX + availW;
    g.W = g.R - g.T;
    return g;
}

double zoomOutStep(double Z, double rate) { return std::min(1.5 * Z, playlistMaxZoom(rate)); }
double zoomInStep(double Z) { return std::max(Z / 1.5, kPlaylistMinZoom); }

double fitZoom(double windowWidth, float s, double rate, int64_t projectEnd) {
    double w = windowWidth - 230.0 * double(s);
    // The negated test also sends a NaN width to the 200 pixel floor, so the division below never
    // meets zero or a negative width.
    if (!(w > 200.0)) w = 200.0;
    // Shows at least ten seconds plus a 5% margin, at no less than one frame per pixel. With w =
    // 1000, rate 48000 and projectEnd 4800000 the zoom is 4800 * 1.05 = 5040.
    return std::max(1.0, std::max(10.0 * rate, double(projectEnd)) / w * 1.05);
}

// Keeps the frame under the mouse in place by solving S + a * Z = S' + a * n. With S = 0, Z = 100,
// a = 200 and one notch up, n is 80 and S' is 4000, so the mouse stays on frame 20000. The zoom is
// clamped first, so S does not move at a limit. The returned scroll is not clamped and can be
// negative.
ScrollZoom wheelZoom(double S, double Z, float wheel, float mouseX, float T, double rate) {
    const double f = std::pow(0.8, double(wheel));
    const double n = std::min(std::max(Z * f, kPlaylistMinZoom), playlistMaxZoom(rate));
    const double a = double(std::max(T, mouseX) - T);
    return {S + a * Z - a * n, n};
}

ScrollZoom pinchZoomAt(double S, double Z, float factor, float focusX, float T, double rate) {
    const double n = std::min(std::max(Z / double(factor), kPlaylistMinZoom), playlistMaxZoom(rate));
    return {S + double(focusX - T) * (Z - n), n};
}

// Turns the page instead of scrolling smoothly: S stays put until the playhead passes 92% of the
// width or falls left of T, then the playhead lands 8% in. Near frame 0 the result can be
// negative.
double followScroll(double S, double Z, float T, float W, int64_t playhead) {
    const double x = playlistX(double(playhead), T, S, Z);
    if (x > double(T) + 0.92 * double(W) || x < double(T)) return double(playhead) - 0.08 * double(W) * Z;
    return S;
}

PlaylistGrid playlistGrid(double rate, double bpm, int numerator, int denominator, double Z, float s) {
    PlaylistGrid g;
    const double tempo = bpm > 0.0 ? bpm : 120.0;
    const int den = std::max(denominator, 1);
    const int num = std::max(numerator, 1);
    g.quarter = rate * 60.0 / tempo;
    g.beat = g.quarter * 4.0 / double(den);
    g.bar = g.quarter * double(num) * 4.0 / double(den);
    const double barW = g.bar / Z;
    g.barStep = 1;
    // Doubles the step until numbered bars stand at least 64 scaled pixels apart: bars 16 pixels
    // wide at s = 1 give a step of 4. The 2^40 cap ends the loop when a bar is almost no pixels
    // wide.
    if (barW < 64.0 * s) {
        g.barStep = 2;
        while (double(g.barStep) * barW < 64.0 * s && g.barStep < (int64_t(1) << 40)) g.barStep *= 2;
    }
    return g;
}

double scrollTotal(double rate, double S, double Z, float W, int64_t projectEnd) {
    const double viewEnd = Z * double(W) + S;
    // Counting the view's end keeps the total ahead of the view even when it is scrolled far past
    // the project.
    return 5.0 * rate + std::max(viewEnd, 1.15 * double(projectEnd));
}

ThumbSpan scrollThumb(double S, double Z, float T, float W, float s, double total) {
    const double viewEnd = Z * double(W) + S;
    ThumbSpan t;
    t.x0 = float(double(T) + double(W) * S / total);
    t.x1 = std::max(t.x0 + 20.0f * s, float(double(T) + double(W) * std::min(1.0, viewEnd / total)));
    return t;
}

WaveColumnRange waveColumnRange(const WaveClip& clip, int px, double T, double S, double Z) {
    WaveColumnRange r;
    const double f0 = (double(px) - T) * Z + S;
    // From here a and e are the column's first and end frames relative to the clip's start; a
    // column wholly outside the clip returns early.
    const int64_t e = int64_t(std::ceil(f0 + Z)) - clip.start;
    if (e <= 0) return r;
    const int64_t a = int64_t(std::floor(f0)) - clip.start;
    if (a >= clip.length) return r;
    r.skip = false;
    // Moves the range into the source media. With start 1000, offset 500, length 10000 and Z =
    // 100, a column at frame 2000 has a = 1000 and e = 1100, and reads 1500 to 1600.
    r.from = a < 1 ? clip.offset : clip.offset + a;
    r.to = clip.offset + std::min(clip.length, a < 1 ? e : std::max(a + 1, e));
    // The fades are sampled once per column, at its middle frame clamped into the clip.
    int64_t m = a + e < -1 ? 0 : std::min((a + e) / 2, clip.length - 1);
    m = std::max<int64_t>(m, 0);
    double env = 1.0;
    // A raised cosine, 0 at the clip's first frame and 0.5 halfway. Since m is at least 0, passing
    // this test means fadeIn is not zero. Where both fades overlap, their factors multiply.
    if (m < clip.fadeIn) env = 0.5 - 0.5 * std::cos(M_PI * double(m) / double(clip.fadeIn));
    if (clip.fadeOut > 0 && clip.length - m <= clip.fadeOut)
        env *= 0.5 - 0.5 * std::cos(M_PI * double(clip.length - m) / double(clip.fadeOut));
    r.envelope = env * std::pow(10.0, double(clip.gainDb) / 20.0);
    return r;
}

WaveColumn waveColumnOf(const PeakCache& peaks, int channel, const WaveColumnRange& r, double gain, float half) {
    WaveColumn c;
    if (r.skip) return c;
    float lo = 0, hi = 0;
    peaks.minMax(channel, r.from, r.to, lo, hi);
    c.skip = false;
    // The envelope already holds the clip's gain, so the gain argument must not be applied to the
    // height again. Clamping keeps the column inside its row.
    c.top = float(std::clamp(double(hi) * r.envelope, -1.0, 1.0)) * half;
    c.bottom = float(std::clamp(double(lo) * r.envelope, -1.0, 1.0)) * half;
    // Red is judged on the unfaded peak times the gain, so a loud peak inside a fade is still
    // marked.
    c.red = double(std::max(std::fabs(hi), std::fabs(lo))) * gain >= 0.999;
    return c;
}

// Works out range and gain on each call; a caller drawing several channels saves work by sharing
// one waveColumnRange among waveColumnOf calls, as the strip painter does.
WaveColumn waveColumn(const PeakCache& peaks, int channel, const WaveClip& clip, int px, double T, double S,
                      double Z, float half) {
    return waveColumnOf(peaks, channel, waveColumnRange(clip, px, T, S, Z), std::pow(10.0, double(clip.gainDb) / 20.0),
                        half);
}

float automationLevel(float dB) {
    if (dB <= -60.0f) return 0.0f;
    // Maps -60 to +6 dB linearly onto 0 to 1, so 0 dB sits at 60 / 66, about 0.91 of the height.
    return std::min(1.0f, (dB + 60.0f) / 66.0f);
}

float automationY(float dB, float top, float bottom) { return bottom - (bottom - top) * automationLevel(dB); }

float automationValueAt(float y, float top, float bottom) {
    const float v = (bottom - y) / (bottom - top);
    // The lowest thousandth snaps to -60, which automationValueText shows as silence; a NaN from a
    // lane of no height lands here too.
    if (!(v > 0.001f)) return -60.0f;
    if (v > 1.0f) return 6.0f;
    return v * 66.0f - 60.0f;
}

// Keeps a point strictly between its neighbours: with those at 100 and 200 it may sit from 101 to
// 199. An index equal to the size means a point after the last one; a negative index is only held
// at 0 or above.
int64_t clampPointFrame(const std::vector<VolumePoint>& points, int index, int64_t frame) {
    if (index > 0 && size_t(index) <= points.size()) frame = std::max(frame, points[size_t(index) - 1].frame + 1);
    if (index >= 0 && size_t(index) + 1 < points.size()) frame = std::min(frame, points[size_t(index) + 1].frame - 1);
    return std::max<int64_t>(frame, 0);
}

std::string automationValueText(float dB) {
    if (dB <= -60.0f) return "Silencio";
    return formatDb(dB) + " dB";
}

// With no fade the handle moves 4 * s inward, half its drawn width, so its box starts at the
// clip's edge.
float fadeInHandleX(const Clip& c, double T, double S, double Z, float s) {
    return float(playlistX(double(c.start + c.fadeIn), T, S, Z)) + (c.fadeIn == 0 ? 4.0f * s : 0.0f);
}
float fadeOutHandleX(const Clip& c, double T, double S, double Z, float s) {
    return float(playlistX(double(c.start + c.length - c.fadeOut), T, S, Z)) - (c.fadeOut == 0 ? 4.0f * s : 0.0f);
}

std::string clipMenuTitle(size_t selectedCount, const std::string& clipName) {
    if (selectedCount > 1) return std::to_string(selectedCount) + " clips seleccionados";
    return clipName;
}

// Thins the curve to the first and last point of each pixel column, plus one neighbour on either
// side so the line runs on past the view. The points must be sorted by frame, because each column
// is found by binary search.
std::vector<size_t> automationPointsInView(const std::vector<VolumePoint>& points, double T, double S, double Z,
                                           float fromX, float toX) {
    std::vector<size_t> out;
    if (points.empty() || !(toX >= fromX) || !(Z > 0.0)) return out;
    // The first point whose x is at or past `x`.
    const auto firstFrom = [&](double x, size_t from) {
        const double frame = playlistFrameAt(x, T, S, Z);
        return size_t(std::partition_point(points.begin() + long(from), points.end(),
                                           [&](const VolumePoint& p) { return double(p.frame) < frame; }) -
                      points.begin());
    };
    size_t at = firstFrom(double(fromX), 0);
    if (at > 0) out.push_back(at - 1);
    const double x0 = std::floor(double(fromX));
    for (double x = x0; at < points.size() && x <= double(toX); x += 1.0) {
        // Column [x, x + 1), within the span.
        const size_t next = firstFrom(std::min(x + 1.0, std::nextafter(double(toX), INFINITY)), at);
        if (next > at) {
            out.push_back(at);
            if (next - 1 > at) out.push_back(next - 1);
        }
        at = next;
    }
    if (at < points.size()) out.push_back(at);
    return out;
}

std::vector<size_t> automationHandlesInView(const std::vector<VolumePoint>& points, double T, double S, double Z,
                                            float fromX, float toX, float gap) {
    std::vector<size_t> out;
    double last = -INFINITY;
    for (size_t k : automationPointsInView(points, T, S, Z, fromX, toX)) {
        const double x = playlistX(double(points[k].frame), T, S, Z);
        // Drops the outside neighbours, then any handle too close to the last one kept: with a gap
        // of 8, handles at 10, 15 and 19 leave 10 and 19.
        if (x < double(fromX) || x > double(toX) || x - last < double(gap)) continue;
        out.push_back(k);
        last = x;
    }
    return out;
}

std::vector<size_t> playlistMarkersInView(const std::vector<Marker>& markers, double T, double S, double Z,
                                          float fromX, float toX) {
    std::vector<size_t> out;
    if (!(toX >= fromX) || !(Z > 0.0)) return out;
    const double x0 = std::floor(double(fromX));
    // The extra column takes a marker exactly on a whole toX: from 10.5 to 20 there are 11
    // columns, and x = 20 uses index 10.
    const size_t columns = size_t(std::ceil(double(toX)) - x0) + 1;
    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> column(columns, kNone);
    for (size_t i = 0; i < markers.size(); ++i) {
        const double x = playlistX(double(markers[i].position), T, S, Z);
        if (!(x >= double(fromX) && x <= double(toX))) continue;
        // Markers need no order; when several share a column the last in the list wins, and the
        // result runs left to right.
        column[size_t(std::floor(x) - x0)] = i;
    }
    for (size_t c : column)
        if (c != kNone) out.push_back(c);
    return out;
}

}  // namespace tavro
