// Painting a lane's clips into a texel strip. The edges follow what the UI library's
// anti-aliased shapes give: a filled shape covers a texel by 0.5 minus its distance outside the
// edge, a stroke of thickness t by t / 2 + 0.5 minus its distance from the path. UI thread.
#include "panels/playlist_picture.h"

#include <algorithm>
#include <cmath>

#include "audio/peak_cache.h"

namespace tavro {
namespace {

constexpr uint32_t kWhite = 0xF3F5FA;
constexpr uint32_t kRed = 0xFF455D;

inline uint32_t packed(uint32_t rgb, uint32_t a8) {
    return ((rgb >> 16) & 0xFFu) | (((rgb >> 8) & 0xFFu) << 8) | ((rgb & 0xFFu) << 16) | (a8 << 24);
}

// Straight-alpha "over" of a colour (0xRRGGBB, alpha a) onto a texel.
inline void over(uint32_t& dst, uint32_t rgb, float a) {
    if (a <= 0.0f) return;
    if (a >= 1.0f) {
        dst = packed(rgb, 255);
        return;
    }
    const uint32_t da8 = dst >> 24;
    if (da8 == 0) {
        dst = packed(rgb, uint32_t(a * 255.0f + 0.5f));
        return;
    }
    const float da = float(da8) / 255.0f;
    const float oa = a + da * (1.0f - a);
    const float kd = da * (1.0f - a) / oa, ks = a / oa;
    auto channel = [&](int shiftDst, int shiftSrc) {
        const float d = float((dst >> shiftDst) & 0xFFu), sc = float((rgb >> shiftSrc) & 0xFFu);
        return uint32_t(sc * ks + d * kd + 0.5f) & 0xFFu;
    };
    const uint32_t r = channel(0, 16), g = channel(8, 8), b = channel(16, 0);
    dst = r | (g << 8) | (b << 16) | (uint32_t(oa * 255.0f + 0.5f) << 24);
}

inline uint32_t mixRgb(uint32_t a, uint32_t b, float t) {
    auto ch = [&](int shift) {
        const float x = float((a >> shift) & 0xFFu), y = float((b >> shift) & 0xFFu);
        return uint32_t(x + (y - x) * t + 0.5f) & 0xFFu;
    };
    return (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

// A rounded box as the UI library clamps its corner radius (at most half the shorter side
// minus one; under half a pixel the box is square).
struct Box {
    float x0, y0, x1, y1, r;
};
Box roundedBox(float x0, float y0, float x1, float y1, float r) {
    r = std::min(r, std::fabs(x1 - x0) * 0.5f - 1.0f);
    r = std::min(r, std::fabs(y1 - y0) * 0.5f - 1.0f);
    return {x0, y0, x1, y1, r < 0.5f ? 0.0f : r};
}

// Signed distance of a point from the box's edge, negative inside.
inline float boxDistance(const Box& b, float px, float py) {
    const float cx = 0.5f * (b.x0 + b.x1), cy = 0.5f * (b.y0 + b.y1);
    const float qx = std::fabs(px - cx) - 0.5f * (b.x1 - b.x0) + b.r;
    const float qy = std::fabs(py - cy) - 0.5f * (b.y1 - b.y0) + b.r;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - b.r;
}

// How much of the texel whose centre is (px, py) a filled box covers: anti-aliased when
// rounded, by the centre when square (the library draws square boxes without a fringe).
inline float fillCoverage(const Box& b, float px, float py) {
    if (b.r <= 0.0f) return (px >= b.x0 && px < b.x1 && py >= b.y0 && py < b.y1) ? 1.0f : 0.0f;
    return std::clamp(0.5f - boxDistance(b, px, py), 0.0f, 1.0f);
}

float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

class Painter {
public:
    Painter(std::vector<uint32_t>& texels, const LanePictureStrip& strip) : px_(texels), st_(strip) {}

    void clip(const LanePictureClip& c) {
        const float s = st_.s;
        const float top = st_.clipTop, bottom = st_.clipBottom, titleBottom = st_.titleBottom;
        const Box body = roundedBox(c.left, top, c.right, bottom, 3.0f * s);
        const int i0 = col(std::floor(c.left) - 1.0f), i1 = col(std::ceil(c.right) + 1.0f);

        // Body and title bar, the title bar blended into the body along its bottom edge.
        for (int j = 0; j < st_.height; ++j) {
            const float yc = float(st_.y0 + j) + 0.5f;
            if (yc < top - 1.0f || yc > bottom + 1.0f) continue;
            const float titleShare = std::clamp(titleBottom - yc + 0.5f, 0.0f, 1.0f);
            const uint32_t rgb = titleShare >= 1.0f   ? c.title
                                 : titleShare <= 0.0f ? c.body
                                                      : mixRgb(c.body, c.title, titleShare);
            const uint32_t solid = packed(rgb, 255);
            uint32_t* row = &px_[size_t(j) * size_t(st_.width)];
            // Rows clear of the rounded corners are solid between their two edge texels.
            const bool straight = yc - top >= body.r + 1.0f && bottom - yc >= body.r + 1.0f;
            // Solid texels: centres at least half a texel inside both edges.
            int a = i1, b = i1;
            if (straight) {
                a = std::clamp(int(std::ceil(c.left)) - st_.x0, i0, i1);
                b = std::clamp(int(std::floor(c.right)) - st_.x0, a, i1);
                std::fill(row + a, row + b, solid);
            }
            for (int i = i0; i < a; ++i) over(row[i], rgb, fillCoverage(body, float(st_.x0 + i) + 0.5f, yc));
            for (int i = b; i < i1; ++i) over(row[i], rgb, fillCoverage(body, float(st_.x0 + i) + 0.5f, yc));
        }

        // The waveform rows: a centre line, then one column a pixel.
        if (c.peaks && c.channels > 0) {
            const int n = c.channels;
            const float rowH = (bottom - 1.0f - (titleBottom + 1.0f)) / float(n);
            const float half = 0.47f * rowH;
            const double gain = std::pow(10.0, double(c.clip.gainDb) / 20.0);
            const int px0 = int(std::max(st_.T, double(std::floor(c.left))));
            const int px1 = int(std::min(st_.R, double(std::ceil(c.right))));
            for (int ch = 0; ch < n; ++ch) {
                const float cy = titleBottom + 1.0f + (float(ch) + 0.5f) * rowH;
                const int line = int(std::floor(cy)) - st_.y0;
                if (line < 0 || line >= st_.height) continue;
                uint32_t* row = &px_[size_t(line) * size_t(st_.width)];
                for (int x = px0; x < px1; ++x)
                    if (const int i = x - st_.x0; i >= 0 && i < st_.width) over(row[i], c.wave, 0.25f);
            }
            // Texels still showing the plain body take a colour worked out once.
            const uint32_t bodyTexel = packed(c.body, 255);
            uint32_t waveOnBody = bodyTexel, redOnBody = bodyTexel;
            over(waveOnBody, c.wave, 0.92f);
            over(redOnBody, kRed, 0.95f);
            for (int x = px0; x < px1; ++x) {
                const int i = x - st_.x0;
                if (i < 0 || i >= st_.width) continue;
                const WaveColumnRange range = waveColumnRange(c.clip, x, st_.T, st_.S, st_.Z);
                if (range.skip) continue;
                for (int ch = 0; ch < n; ++ch) {
                    const WaveColumn w = waveColumnOf(*c.peaks, ch, range, gain, half);
                    const float cy = titleBottom + 1.0f + (float(ch) + 0.5f) * rowH;
                    const int y0 = int(std::round(cy - w.top)) - st_.y0;
                    const int y1 = std::max(int(std::round(cy - w.bottom)) - st_.y0, y0 + 1);
                    const uint32_t rgb = w.red ? kRed : c.wave;
                    const float alpha = w.red ? 0.95f : 0.92f;
                    const uint32_t fast = w.red ? redOnBody : waveOnBody;
                    for (int y = std::max(0, y0); y < std::min(st_.height, y1); ++y) {
                        uint32_t& t = px_[size_t(y) * size_t(st_.width) + size_t(i)];
                        if (t == bodyTexel)
                            t = fast;
                        else
                            over(t, rgb, alpha);
                    }
                }
            }
        }

        // Fade lines, kept inside the clip and the view.
        const float lx0 = std::max(float(st_.T), c.left), lx1 = std::min(float(st_.R), c.right);
        if (c.fadeInLine) line(c.left, bottom, c.fadeInEndX, titleBottom, 1.2f, kWhite, 0.7f, lx0, lx1);
        if (c.fadeOutLine) line(c.fadeOutStartX, titleBottom, c.right, bottom, 1.2f, kWhite, 0.7f, lx0, lx1);

        // Fade handles.
        if (c.handles)
            for (float hx : {c.fadeInHandleX, c.fadeOutHandleX}) {
                const Box h = roundedBox(hx - 4.0f * s, top + 2.0f * s, hx + 4.0f * s, top + 10.0f * s, 1.0f);
                fill(h, kWhite, 0.8f);
            }

        // Outline: a stroke along the box inset by half a texel.
        const Box path = roundedBox(c.left + 0.5f, top + 0.5f, c.right - 0.5f, bottom - 0.5f, 3.0f * s);
        const float t = c.outlineThickness;
        const float reach = 0.5f * t + 0.5f;
        for (int j = 0; j < st_.height; ++j) {
            const float yc = float(st_.y0 + j) + 0.5f;
            if (yc < path.y0 - reach - 1.0f || yc > path.y1 + reach + 1.0f) continue;
            uint32_t* row = &px_[size_t(j) * size_t(st_.width)];
            const bool straight = yc - path.y0 > path.r + reach + 1.0f && path.y1 - yc > path.r + reach + 1.0f;
            auto stroke = [&](int i) {
                const float xc = float(st_.x0 + i) + 0.5f;
                const float cov = std::clamp(reach - std::fabs(boxDistance(path, xc, yc)), 0.0f, 1.0f);
                over(row[i], c.outline, c.outlineAlpha * cov);
            };
            const int e0 = col(std::floor(path.x0 - reach) - 1.0f), e1 = col(std::ceil(path.x1 + reach) + 1.0f);
            if (!straight) {
                for (int i = e0; i < e1; ++i) stroke(i);
                continue;
            }
            const int l1 = std::min(e1, col(std::ceil(path.x0 + reach) + 1.0f));
            const int r0 = std::max(l1, col(std::floor(path.x1 - reach) - 1.0f));
            for (int i = e0; i < l1; ++i) stroke(i);
            for (int i = r0; i < e1; ++i) stroke(i);
        }
    }

private:
    // The texel column of a screen x, clamped to the strip.
    int col(float x) const { return std::clamp(int(x) - st_.x0, 0, st_.width); }

    void fill(const Box& b, uint32_t rgb, float alpha) {
        const int i0 = col(std::floor(b.x0) - 1.0f), i1 = col(std::ceil(b.x1) + 1.0f);
        const int j0 = std::clamp(int(std::floor(b.y0)) - 1 - st_.y0, 0, st_.height);
        const int j1 = std::clamp(int(std::ceil(b.y1)) + 1 - st_.y0, 0, st_.height);
        for (int j = j0; j < j1; ++j)
            for (int i = i0; i < i1; ++i)
                over(px_[size_t(j) * size_t(st_.width) + size_t(i)], rgb, alpha * fillCoverage(b, float(st_.x0 + i) + 0.5f,
                                                                                      float(st_.y0 + j) + 0.5f));
    }

    // A line as the library draws it: through the given points moved by half a pixel.
    void line(float ax, float ay, float bx, float by, float thickness, uint32_t rgb, float alpha, float clipX0,
              float clipX1) {
        ax += 0.5f, ay += 0.5f, bx += 0.5f, by += 0.5f;
        const float reach = 0.5f * thickness + 0.5f;
        const int i0 = col(std::floor(std::min(ax, bx) - reach) - 1.0f);
        const int i1 = col(std::ceil(std::max(ax, bx) + reach) + 1.0f);
        const int j0 = std::clamp(int(std::floor(std::min(ay, by) - reach)) - 1 - st_.y0, 0, st_.height);
        const int j1 = std::clamp(int(std::ceil(std::max(ay, by) + reach)) + 1 - st_.y0, 0, st_.height);
        for (int j = j0; j < j1; ++j) {
            const float yc = float(st_.y0 + j) + 0.5f;
            if (yc < st_.clipTop || yc > st_.clipBottom) continue;
            for (int i = i0; i < i1; ++i) {
                const float xc = float(st_.x0 + i) + 0.5f;
                if (xc < clipX0 || xc > clipX1) continue;
                const float cov = std::clamp(reach - segmentDistance(xc, yc, ax, ay, bx, by), 0.0f, 1.0f);
                over(px_[size_t(j) * size_t(st_.width) + size_t(i)], rgb, alpha * cov);
            }
        }
    }

    std::vector<uint32_t>& px_;
    const LanePictureStrip& st_;
};

// The screen x range a clip paints: its box, its handles and the outline's outer half.
std::pair<float, float> clipExtent(const LanePictureClip& c, float s) {
    float a = c.left, b = c.right;
    if (c.handles)
        for (float hx : {c.fadeInHandleX, c.fadeOutHandleX}) a = std::min(a, hx - 4.0f * s), b = std::max(b, hx + 4.0f * s);
    return {a - 2.0f, b + 2.0f};
}

}  // namespace

bool lanePictureFits(const LanePictureStrip& strip) {
    return strip.width > 0 && strip.width <= 8192 && strip.height > 0 && strip.height <= 2048;
}

void paintLanePicture(std::vector<uint32_t>& texels, const LanePictureStrip& strip,
                      const std::vector<LanePictureClip>& clips) {
    texels.assign(size_t(std::max(0, strip.width)) * size_t(std::max(0, strip.height)), 0u);
    if (!lanePictureFits(strip)) return;
    Painter p(texels, strip);
    for (const LanePictureClip& c : clips) p.clip(c);
}

std::vector<std::pair<int, int>> lanePictureRuns(const LanePictureStrip& strip,
                                                 const std::vector<LanePictureClip>& clips) {
    std::vector<std::pair<int, int>> spans;
    for (const LanePictureClip& c : clips) {
        const auto [a, b] = clipExtent(c, strip.s);
        const int i0 = std::clamp(int(std::floor(a)) - strip.x0, 0, strip.width);
        const int i1 = std::clamp(int(std::ceil(b)) - strip.x0, 0, strip.width);
        if (i1 > i0) spans.push_back({i0, i1});
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> runs;
    for (const auto& sp : spans) {
        if (!runs.empty() && sp.first <= runs.back().second)
            runs.back().second = std::max(runs.back().second, sp.second);
        else
            runs.push_back(sp);
    }
    return runs;
}

}  // namespace tavro
