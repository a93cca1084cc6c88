// The playlist's arithmetic without a window: the frame <-> x mapping, zoom limits and fitting,
// the zoom around the pointer, follow mode, the grid, the waveform columns against a direct
// scan of the samples, the automation scale, the point clamp and the clip move that puts back
// only the moved clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/peak_cache.h"
#include "panels/playlist_rules.h"

namespace tavro {
namespace {

TEST(PlaylistRules, FrameAndXRoundTrip) {
    const double T = 210, S = 123456.0;
    for (double Z : {0.05, 1.0, 400.0, 192000.0}) {
        for (double p : {0.0, 123456.0, 999999.0, 48000.0 * 600}) {
            const double x = playlistX(p, T, S, Z);
            EXPECT_NEAR(playlistFrameAt(x, T, S, Z), p, 1e-6 * std::max(1.0, p)) << "Z=" << Z << " p=" << p;
        }
    }
    EXPECT_DOUBLE_EQ(playlistX(S, T, S, 400), T);  // the scroll position sits at the timeline's left
}

TEST(PlaylistRules, OnlyMarkersInViewAreDrawnOneAPixelColumn) {
    const double T = 200, S = 48000, Z = 400;  // x 200 is frame 48000, one pixel 400 frames
    std::vector<Marker> markers = {
        {"a", "Antes", 0},             // x 80: left of the range
        {"b", "Verso", 48000 + 4000},  // x 210
        {"c", "Coro", 48000 + 400},    // x 201, listed after b
        {"d", "Puente", 48000 + 4100}, // x 210.25: the same column as b, drawn over it
        {"e", "Final", 48000 + 400000},// x 1200: right of the range
    };
    EXPECT_EQ(playlistMarkersInView(markers, T, S, Z, 100.0f, 1000.0f), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(playlistMarkersInView(markers, T, S, Z, 0.0f, 1300.0f), (std::vector<size_t>{0, 2, 3, 4}));
    // 20,000 markers one frame apart fall in a few columns.
    std::vector<Marker> dense(20000);
    for (size_t i = 0; i < dense.size(); ++i) dense[i].position = 48000 + int64_t(i);
    const std::vector<size_t> shown = playlistMarkersInView(dense, T, S, Z, 200.0f, 1000.0f);
    EXPECT_EQ(shown.size(), 50u);  // 20,000 frames at 400 frames a column: x 200 to 249.998
    EXPECT_EQ(shown.back(), 19999u);
    EXPECT_TRUE(playlistMarkersInView(markers, T, S, Z, 10.0f, 5.0f).empty());
}

TEST(PlaylistRules, ZoomStopsAtItsLimits) {
    const double rate = 48000;
    double Z = 400;
    for (int i = 0; i < 100; ++i) Z = zoomOutStep(Z, rate);
    EXPECT_DOUBLE_EQ(Z, 4 * rate);
    for (int i = 0; i < 100; ++i) Z = zoomInStep(Z);
    EXPECT_DOUBLE_EQ(Z, 0.05);
    // The wheel and the pinch stop at the same limits.
    EXPECT_DOUBLE_EQ(wheelZoom(0, 400, -200, 500, 200, rate).Z, 4 * rate);
    EXPECT_DOUBLE_EQ(wheelZoom(0, 400, 200, 500, 200, rate).Z, 0.05);
    EXPECT_DOUBLE_EQ(pinchZoomAt(0, 400, 1e6f, 500, 200, rate).Z, 0.05);
    EXPECT_DOUBLE_EQ(pinchZoomAt(0, 400, 1e-6f, 500, 200, rate).Z, 4 * rate);
}

TEST(PlaylistRules, FitShowsAtLeastTenSecondsAtOneFramePerPixelOrMore) {
    struct Case {
        double width;
        double rate;
        int64_t end;
    };
    for (const Case c : {Case{1600, 48000, 0}, Case{300, 44100, 0}, Case{100000, 8000, 0}, Case{1200, 48000, 48000 * 300}}) {
        const double Z = fitZoom(c.width, 1.0f, c.rate, c.end);
        double w = c.width - 230;
        if (w <= 200) w = 200;
        EXPECT_GE(Z, 1.0) << c.width;
        EXPECT_GE(Z * w, 10.0 * c.rate) << "ten seconds fit, width " << c.width;
        EXPECT_GE(Z * w, double(c.end)) << "the song fits, width " << c.width;
    }
}

TEST(PlaylistRules, CtrlWheelKeepsTheFrameUnderThePointer) {
    const float T = 180;
    for (float wheel : {1.0f, -1.0f, 3.0f, -2.5f}) {
        for (float mx : {180.0f, 400.0f, 1234.0f}) {
            const double S = 96000, Z = 400;
            const double before = playlistFrameAt(mx, T, S, Z);
            const ScrollZoom n = wheelZoom(S, Z, wheel, mx, T, 48000);
            EXPECT_NEAR(playlistFrameAt(mx, T, n.S, n.Z), before, 1e-6) << wheel << " at " << mx;
            EXPECT_NE(n.Z, Z);
        }
    }
    // The pinch keeps its focus the same way.
    const ScrollZoom p = pinchZoomAt(1000, 100, 2.0f, 700, 200, 48000);
    EXPECT_NEAR(playlistFrameAt(700, 200, p.S, p.Z), playlistFrameAt(700, 200, 1000, 100), 1e-6);
}

TEST(PlaylistRules, FollowBringsAJumpedPlayheadBackToEightPercent) {
    const float T = 200, W = 1000;
    const double Z = 400;
    // Looping back to the loop start, left of the view.
    const double S = 48000 * 60;
    const int64_t loopStart = 48000 * 10;
    const double n = followScroll(S, Z, T, W, loopStart);
    EXPECT_NEAR(playlistX(double(loopStart), T, n, Z), T + 0.08 * W, 1e-6);
    // Past 92 % of the width on the right.
    const int64_t right = int64_t(S + 0.95 * W * Z);
    EXPECT_NEAR(playlistX(double(right), T, followScroll(S, Z, T, W, right), Z), T + 0.08 * W, 1e-6);
    // Inside the view nothing moves.
    EXPECT_DOUBLE_EQ(followScroll(S, Z, T, W, int64_t(S + 0.5 * W * Z)), S);
}

TEST(PlaylistRules, TempoZeroDrawsTheGridAt120Bpm) {
    const PlaylistGrid zero = playlistGrid(48000, 0.0, 4, 4, 400, 1.0f);
    const PlaylistGrid at120 = playlistGrid(48000, 120.0, 4, 4, 400, 1.0f);
    EXPECT_DOUBLE_EQ(zero.bar, at120.bar);
    EXPECT_DOUBLE_EQ(zero.bar, 96000.0);
    EXPECT_DOUBLE_EQ(zero.beat, 24000.0);
    // 6/8: a bar of three quarters, a beat of an eighth.
    const PlaylistGrid sixEight = playlistGrid(48000, 120.0, 6, 8, 400, 1.0f);
    EXPECT_DOUBLE_EQ(sixEight.bar, 72000.0);
    EXPECT_DOUBLE_EQ(sixEight.beat, 12000.0);
}

TEST(PlaylistRules, BarStepKeepsNumbersSixtyFourPixelsApart) {
    for (double Z : {10.0, 400.0, 3000.0, 40000.0, 192000.0}) {
        const PlaylistGrid g = playlistGrid(48000, 120, 4, 4, Z, 1.0f);
        const double barW = g.bar / Z;
        EXPECT_GE(double(g.barStep) * barW, 64.0) << Z;
        if (g.barStep > 1) {
            EXPECT_LT(double(g.barStep / 2) * barW, 64.0) << "smallest power of two, Z " << Z;
        }
    }
    EXPECT_EQ(playlistGrid(48000, 120, 4, 4, 10.0, 1.0f).barStep, 1);
}

TEST(PlaylistRules, ScrollTotalOfAnEmptyProjectIsFiveSecondsPastTheView) {
    const double total = scrollTotal(48000, 0, 400, 1000, 0);
    EXPECT_DOUBLE_EQ(total, 5 * 48000 + 400 * 1000);
    const ThumbSpan t = scrollThumb(0, 400, 200, 1000, 1.0f, total);
    EXPECT_FLOAT_EQ(t.x0, 200);
    EXPECT_GE(t.x1, t.x0 + 20);
}

// The columns against a direct scan of the samples: the same range the column covers, the
// envelope at its middle, the red flag from the peak times the gain.
TEST(PlaylistRules, WaveColumnsEqualADirectScan) {
    auto buf = std::make_shared<AudioBuffer>();
    const int64_t n = 48000 * 3;
    buf->allocate(2, uint64_t(n), 48000);
    uint32_t seed = 7;
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double env = 0.2 + 0.7 * double(i) / double(n);
            buf->channels[size_t(ch)][size_t(i)] = float(env * (double(seed >> 8) / double(1 << 24) * 2 - 1));
        }
    // One sample near the end reaches 0.9 (0.999 only with +1 dB of gain).
    buf->channels[0][size_t(n - 1000)] = 0.9f;
    const PeakCache cache(buf);

    struct Case {
        WaveClip clip;
        double Z;
    };
    const Case cases[] = {
        {WaveClip{48000, 0, n, 0, 0, 0.0f}, 400.0},
        {WaveClip{1000, 24000, n - 24000, 12000, 20000, -6.0f}, 120.0},
        {WaveClip{0, 0, n, 0, 30000, 1.0f}, 37.5},  // the loud sample lies inside the fade-out
        {WaveClip{500, 100, 5000, 0, 0, 0.0f}, 0.5},
    };
    const double T = 200, S = 0;
    for (const Case& c : cases) {
        const double g = std::pow(10.0, c.clip.gainDb / 20.0);
        int checked = 0, red = 0;
        const int lastPx = 200 + int(double(c.clip.start + c.clip.length) / c.Z) + 3;
        for (int px = 199; px < lastPx; ++px) {
            for (int ch = 0; ch < 2; ++ch) {
                const WaveColumn col = waveColumn(cache, ch, c.clip, px, T, S, c.Z, 50.0f);
                const WaveColumnRange r = waveColumnRange(c.clip, px, T, S, c.Z);
                ASSERT_EQ(col.skip, r.skip);
                if (col.skip) continue;
                float lo = 0, hi = 0;
                const auto& x = buf->channels[size_t(ch)];
                if (r.to > r.from) {
                    lo = *std::min_element(x.begin() + r.from, x.begin() + r.to);
                    hi = *std::max_element(x.begin() + r.from, x.begin() + r.to);
                } else {
                    lo = hi = x[size_t(r.from)];
                }
                EXPECT_NEAR(col.top, std::clamp(hi * r.envelope, -1.0, 1.0) * 50.0, 1e-3) << px;
                EXPECT_NEAR(col.bottom, std::clamp(lo * r.envelope, -1.0, 1.0) * 50.0, 1e-3) << px;
                EXPECT_EQ(col.red, std::max(std::fabs(hi), std::fabs(lo)) * g >= 0.999) << px;
                red += col.red;
                ++checked;
            }
        }
        EXPECT_GT(checked, 10);
        if (c.clip.gainDb >= 1.0f) {
            EXPECT_GE(red, 1) << "the loud sample turns its column red inside the fade";
        }
        if (c.clip.gainDb <= 0.0f) {
            EXPECT_EQ(red, 0);
        }
    }
}

TEST(PlaylistRules, WaveColumnEnvelopeFollowsTheFades) {
    const WaveClip clip{0, 0, 48000, 4800, 4800, 0.0f};
    // At the clip's first column the fade-in is closed; in the middle it is open.
    EXPECT_NEAR(waveColumnRange(clip, 0, 0, 0, 1).envelope, 0.0, 1e-6);
    EXPECT_NEAR(waveColumnRange(clip, 24000, 0, 0, 1).envelope, 1.0, 1e-9);
    EXPECT_NEAR(waveColumnRange(clip, 2400, 0, 0, 1).envelope, 0.5, 1e-3);
    EXPECT_NEAR(waveColumnRange(clip, 48000 - 2400, 0, 0, 1).envelope, 0.5, 1e-3);
    EXPECT_TRUE(waveColumnRange(clip, 48000, 0, 0, 1).skip);
    EXPECT_TRUE(waveColumnRange(WaveClip{100, 0, 10, 0, 0, 0}, 50, 0, 0, 1).skip);
}

TEST(PlaylistRules, AutomationValueAndHeight) {
    const float top = 100, bottom = 166;  // h = 66
    EXPECT_FLOAT_EQ(automationY(0.0f, top, bottom), bottom - 66.0f * 60.0f / 66.0f);
    EXPECT_FLOAT_EQ(automationY(-60.0f, top, bottom), bottom);
    EXPECT_FLOAT_EQ(automationY(-90.0f, top, bottom), bottom);
    EXPECT_FLOAT_EQ(automationY(6.0f, top, bottom), top);
    EXPECT_FLOAT_EQ(automationY(12.0f, top, bottom), top);
    // The bottom 0.1 % of the height already counts as silence; outside the span it clamps.
    EXPECT_FLOAT_EQ(automationValueAt(bottom - 0.0009f * 66.0f, top, bottom), -60.0f);
    EXPECT_GT(automationValueAt(bottom - 0.002f * 66.0f, top, bottom), -60.0f);
    EXPECT_FLOAT_EQ(automationValueAt(bottom + 30, top, bottom), -60.0f);
    EXPECT_FLOAT_EQ(automationValueAt(top - 30, top, bottom), 6.0f);
    for (float dB : {-48.0f, -12.0f, -3.0f, 0.0f, 2.5f, 6.0f})
        EXPECT_NEAR(automationValueAt(automationY(dB, top, bottom), top, bottom), dB, 1e-4) << dB;
    EXPECT_EQ(automationValueText(-60.0f), "Silencio");
    EXPECT_EQ(automationValueText(-6.0f), "-6.0 dB");
}

// The points a lane draws: beside a direct scan over every point, for views before, across and
// past dense and sparse runs of points; 400,000 points in 100 columns give at most two a column.
TEST(PlaylistRules, AutomationPointsInViewAreTheEdgesAndEachColumnsFirstAndLast) {
    std::vector<VolumePoint> points;
    for (int64_t f = 0; f < 20000; f += (f < 5000 ? 7 : 450)) points.push_back({f, float(f % 60) - 50.0f});
    const double Z = 100.0;  // frames a pixel; x = frame / 100 from T = 0, S = 0
    const auto direct = [&](float fromX, float toX) {
        std::vector<size_t> out;
        size_t firstIn = points.size();
        for (size_t i = 0; i < points.size(); ++i) {
            const double x = double(points[i].frame) / Z;
            if (x < fromX) continue;
            if (firstIn == points.size()) {
                firstIn = i;
                if (i > 0) out.push_back(i - 1);
            }
            if (x > toX) {
                out.push_back(i);
                break;
            }
            const bool first = i == firstIn || std::floor(double(points[i - 1].frame) / Z) != std::floor(x);
            const bool last = i + 1 == points.size() || std::floor(double(points[i + 1].frame) / Z) != std::floor(x) ||
                              double(points[i + 1].frame) / Z > toX;
            if (first || last) out.push_back(i);
        }
        if (firstIn == points.size()) out.push_back(points.size() - 1);
        return out;
    };
    for (const auto& [fromX, toX] : std::vector<std::pair<float, float>>{
             {0, 30}, {10, 80}, {-20, 5}, {45, 49}, {49, 120}, {100, 180}, {150, 400}, {300, 900}, {3, 3}}) {
        SCOPED_TRACE(std::to_string(fromX) + " .. " + std::to_string(toX));
        EXPECT_EQ(automationPointsInView(points, 0.0, 0.0, Z, fromX, toX), direct(fromX, toX));
    }
    EXPECT_TRUE(automationPointsInView({}, 0.0, 0.0, Z, 0, 100).empty());

    std::vector<VolumePoint> many;
    for (int64_t f = 0; f < 400000; ++f) many.push_back({f * 3, -6.0f});
    const std::vector<size_t> shown = automationPointsInView(many, 0.0, 0.0, 12000.0, 0, 99);
    EXPECT_LE(shown.size(), 2u * 100u + 1u);
    EXPECT_EQ(shown.front(), 0u);
    // The last one is the first point past the view, the one before it the last inside.
    EXPECT_GT(double(many[shown.back()].frame) / 12000.0, 99.0);
    EXPECT_LE(double(many[shown[shown.size() - 2]].frame) / 12000.0, 99.0);
    EXPECT_EQ(shown[shown.size() - 2] + 1, shown.back());
}

// Handles are drawn where they stand clear of each other: every point once the zoom parts them,
// a handle's width apart at most when they crowd, and never more than the width holds.
TEST(PlaylistRules, AutomationHandlesAreDrawnWhereTheZoomTellsThePointsApart) {
    std::vector<VolumePoint> many;
    for (int64_t f = 0; f < 400000; ++f) many.push_back({f * 100, -6.0f});
    struct Case {
        double Z;        // frames a pixel
        size_t shown;    // handles in [0, 1000] px
    };
    // 100 frames apart: at 10 frames a pixel 10 px apart, every point; at 50 frames a pixel 2 px
    // apart, every fifth (10 px, the first past a 9 px gap); at 12000 frames a pixel one each
    // 9 px.
    const Case cases[] = {{10.0, 101}, {50.0, 101}, {12000.0, 112}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Z);
        const std::vector<size_t> handles = automationHandlesInView(many, 0.0, 0.0, c.Z, 0, 1000, 9.0f);
        EXPECT_EQ(handles.size(), c.shown);
        for (size_t i = 1; i < handles.size(); ++i) {
            EXPECT_GT(handles[i], handles[i - 1]);
            EXPECT_GE(double(many[handles[i]].frame - many[handles[i - 1]].frame) / c.Z, 9.0);
        }
        for (size_t k : handles) EXPECT_LE(double(many[k].frame) / c.Z, 1000.0);
    }
    EXPECT_TRUE(automationHandlesInView({}, 0.0, 0.0, 10.0, 0, 100, 9.0f).empty());
}

TEST(PlaylistRules, APointStopsOneFrameFromItsNeighbours) {
    const std::vector<VolumePoint> pts = {{1000, 0}, {2000, -6}, {3000, 3}};
    EXPECT_EQ(clampPointFrame(pts, 1, 500), 1001);
    EXPECT_EQ(clampPointFrame(pts, 1, 5000), 2999);
    EXPECT_EQ(clampPointFrame(pts, 1, 2500), 2500);
    EXPECT_EQ(clampPointFrame(pts, 0, -50), 0);
    EXPECT_EQ(clampPointFrame(pts, 0, 2500), 1999);
    EXPECT_EQ(clampPointFrame(pts, 2, 100), 2001);
}

TEST(PlaylistRules, GestureMovesBeyondTwoPixelsAcrossOrThreeDown) {
    EXPECT_FALSE(gestureMoved(2, 3, false));
    EXPECT_FALSE(gestureMoved(-2, -3, false));
    EXPECT_TRUE(gestureMoved(2.5f, 0, false));
    EXPECT_TRUE(gestureMoved(0, 3.5f, false));
    EXPECT_TRUE(gestureMoved(0, 0, true));
}

TEST(PlaylistRules, ClipMenuTitleCountsASelectionOfMore) {
    EXPECT_EQ(clipMenuTitle(3, "Voz"), "3 clips seleccionados");
    EXPECT_EQ(clipMenuTitle(1, "Voz"), "Voz");
    EXPECT_EQ(clipMenuTitle(0, "Voz"), "Voz");
}

}  // namespace
}  // namespace tavro
