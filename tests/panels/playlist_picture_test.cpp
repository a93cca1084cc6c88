// A lane's clips painted into a texel strip without a window: body, title bar and rounded
// corners, the outline's blend, waveform columns against the column rule (with the red of a
// loud peak), the drawing order of overlapping clips and the quads that show the strip.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/peak_cache.h"
#include "panels/playlist_picture.h"

namespace tavro {
namespace {

constexpr uint32_t kBody = 0x203040, kTitle = 0x6080A0, kOutline = 0x102030, kWave = 0xC0D0E0;

struct Rgba {
    int r, g, b, a;
};
Rgba rgba(uint32_t t) { return {int(t & 0xFF), int((t >> 8) & 0xFF), int((t >> 16) & 0xFF), int(t >> 24)}; }
// Straight mix of two 0xRRGGBB colours, opaque.
Rgba mixed(uint32_t under, uint32_t top, double a) {
    auto ch = [&](int shift) {
        return int(std::lround(double((under >> shift) & 0xFF) * (1 - a) + double((top >> shift) & 0xFF) * a));
    };
    return {ch(16), ch(8), ch(0), 255};
}
void expectNear(Rgba got, Rgba want, int tol, const char* what) {
    EXPECT_NEAR(got.r, want.r, tol) << what;
    EXPECT_NEAR(got.g, want.g, tol) << what;
    EXPECT_NEAR(got.b, want.b, tol) << what;
    EXPECT_NEAR(got.a, want.a, tol) << what;
}

LanePictureStrip strip() {
    LanePictureStrip st;
    st.x0 = 100, st.y0 = 48, st.width = 300, st.height = 86;
    st.clipTop = 50, st.clipBottom = 130, st.titleBottom = 65;
    st.T = 100, st.R = 400, st.S = 0, st.Z = 100;
    return st;
}
LanePictureClip plain(float left, float right) {
    LanePictureClip c;
    c.left = left, c.right = right;
    c.body = kBody, c.title = kTitle, c.outline = kOutline, c.outlineAlpha = 0.8f, c.outlineThickness = 1;
    return c;
}

class Picture {
public:
    explicit Picture(const LanePictureStrip& st) : st_(st) {}
    void paint(const std::vector<LanePictureClip>& clips) { paintLanePicture(t_, st_, clips); }
    Rgba at(int x, int y) const { return rgba(t_[size_t(y - st_.y0) * size_t(st_.width) + size_t(x - st_.x0)]); }

private:
    LanePictureStrip st_;
    std::vector<uint32_t> t_;
};

TEST(PlaylistPicture, BodyTitleCornersAndOutline) {
    const LanePictureStrip st = strip();
    Picture p(st);
    p.paint({plain(110, 190)});
    expectNear(p.at(150, 100), mixed(kBody, kBody, 0), 0, "body");
    expectNear(p.at(150, 56), mixed(kTitle, kTitle, 0), 0, "title bar");
    // The outline runs through the clip's outermost texels at 0.8 over the body.
    expectNear(p.at(110, 100), mixed(kBody, kOutline, 0.8), 2, "left outline");
    expectNear(p.at(189, 100), mixed(kBody, kOutline, 0.8), 2, "right outline");
    // Rounded corners: the corner texel itself is cut off, its neighbour partly see-through;
    // outside the clip nothing.
    EXPECT_EQ(p.at(110, 50).a, 0);
    EXPECT_GT(p.at(111, 50).a, 0);
    EXPECT_LT(p.at(111, 50).a, 255);
    EXPECT_EQ(p.at(105, 100).a, 0);
    EXPECT_EQ(p.at(195, 100).a, 0);
    EXPECT_EQ(p.at(150, 132).a, 0);
}

TEST(PlaylistPicture, ALaterClipLiesOverAnEarlierOne) {
    const LanePictureStrip st = strip();
    Picture p(st);
    LanePictureClip a = plain(110, 190), b = plain(150, 250);
    b.body = 0x405060;
    p.paint({a, b});
    expectNear(p.at(170, 100), mixed(0x405060, 0x405060, 0), 0, "the later clip's body");
    expectNear(p.at(130, 100), mixed(kBody, kBody, 0), 0, "the earlier clip outside the overlap");
}

TEST(PlaylistPicture, WaveformColumnsFollowTheColumnRule) {
    auto buf = std::make_shared<AudioBuffer>();
    const int64_t n = 30000;
    buf->allocate(2, uint64_t(n), 48000);
    uint32_t seed = 3;
    for (auto& ch : buf->channels)
        for (int64_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            ch[size_t(i)] = 0.6f * float(int32_t(seed)) / 2.15e9f;
        }
    buf->channels[0][15000] = 0.95f;  // red with +1 dB of gain
    const PeakCache cache(buf);

    LanePictureStrip st = strip();
    LanePictureClip c = plain(110, 410);
    c.peaks = &cache;
    c.channels = 2;
    c.clip = WaveClip{1000, 0, n, 3000, 0, 1.0f};  // starts at x = 110 with Z = 100
    c.wave = kWave;
    Picture p(st);
    p.paint({c});

    const float rowH = (st.clipBottom - 1 - (st.titleBottom + 1)) / 2.0f, half = 0.47f * rowH;
    const double gain = std::pow(10.0, 1.0 / 20.0);
    int columns = 0, red = 0;
    for (int x = 112; x < 398; ++x) {  // clear of the outline at both ends
        const WaveColumnRange range = waveColumnRange(c.clip, x, st.T, st.S, st.Z);
        ASSERT_FALSE(range.skip);
        for (int ch = 0; ch < 2; ++ch) {
            const WaveColumn w = waveColumnOf(cache, ch, range, gain, half);
            const float cy = st.titleBottom + 1 + (float(ch) + 0.5f) * rowH;
            const int y0 = int(std::round(cy - w.top)), y1 = std::max(int(std::round(cy - w.bottom)), y0 + 1);
            const Rgba want = w.red ? mixed(kBody, 0xFF455D, 0.95) : mixed(kBody, kWave, 0.92);
            for (int y = y0; y < y1; ++y)
                if (y != int(std::floor(cy))) expectNear(p.at(x, y), want, 2, "a column texel");
            // Just outside the column: the body, or the centre line at 0.25.
            for (int y : {y0 - 1, y1})
                if (y != int(std::floor(cy)) && y > int(st.titleBottom) + 1 && y < int(st.clipBottom) - 1)
                    expectNear(p.at(x, y), mixed(kBody, kBody, 0), 0, "beside a column");
            ++columns;
            red += w.red;
        }
    }
    EXPECT_EQ(columns, 2 * 286);
    EXPECT_GT(red, 0);
    EXPECT_LT(red, 10);
}

TEST(PlaylistPicture, TouchingClipsShowAsOneQuad) {
    const LanePictureStrip st = strip();
    struct Case {
        std::vector<LanePictureClip> clips;
        size_t runs;
    };
    LanePictureClip withHandles = plain(300, 302);  // 2 pixels wide: its handles reach past it
    withHandles.handles = true;
    withHandles.fadeInHandleX = 304, withHandles.fadeOutHandleX = 298;
    const Case cases[] = {
        {{plain(110, 150), plain(150, 190), plain(190, 250)}, 1},
        {{plain(110, 150), plain(180, 190)}, 2},
        {{plain(190, 250), plain(110, 150), plain(150, 190)}, 1},  // drawing order is not x order
        {{plain(110, 150), withHandles}, 2},
        {{plain(80, 120)}, 1},  // cut at the strip's left edge
        {{plain(40, 90)}, 0},   // wholly left of the strip
    };
    for (const Case& c : cases) {
        const auto runs = lanePictureRuns(st, c.clips);
        ASSERT_EQ(runs.size(), c.runs);
        for (const auto& [a, b] : runs) {
            EXPECT_GE(a, 0);
            EXPECT_LE(b, st.width);
            EXPECT_LT(a, b);
        }
    }
    // The handles of the narrow clip widen its quad to cover them.
    const auto runs = lanePictureRuns(st, cases[3].clips);
    EXPECT_LE(runs[1].first, 298 - 4 - st.x0);
    EXPECT_GE(runs[1].second, 304 + 4 - st.x0);
}

}  // namespace
}  // namespace tavro
