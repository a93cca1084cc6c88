// Peak cache: level layout and exact min/max over any range against a direct scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "audio/peak_cache.h"

using namespace tavro;

namespace {

std::shared_ptr<AudioBuffer> randomBuffer(int channels, int64_t frames, uint32_t seed) {
    auto b = std::make_shared<AudioBuffer>();
    b->allocate(channels, static_cast<uint64_t>(frames), 48000);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (auto& ch : b->channels)
        for (float& s : ch) s = u(rng);
    // A few isolated extremes, so that ranges that just miss them would show it.
    for (auto& ch : b->channels)
        for (int k = 0; k < 20 && frames > 0; ++k)
            ch[static_cast<size_t>(rng() % frames)] = (k % 2 ? 1.5f : -1.5f) + k * 0.01f;
    return b;
}

void directScan(const AudioBuffer& b, int ch, int64_t from, int64_t to, float& mn, float& mx) {
    const auto& s = b.channels[static_cast<size_t>(ch)];
    mn = *std::min_element(s.begin() + from, s.begin() + to);
    mx = *std::max_element(s.begin() + from, s.begin() + to);
}

TEST(PeakCache, LevelLayout) {
    struct Case {
        int64_t frames;
        std::vector<std::pair<int64_t, size_t>> levels;  // frames per peak, peak count
    };
    const Case cases[] = {
        {100, {{32, 4}}},
        {2048, {{32, 64}}},
        {2080, {{32, 65}, {128, 17}}},
        {1, {{32, 1}}},
        {32 * 4096 + 1, {{32, 4097}, {128, 1025}, {512, 257}, {2048, 65}, {8192, 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        PeakCache cache(randomBuffer(2, c.frames, 7));
        ASSERT_EQ(cache.levels.size(), c.levels.size()) << c.frames;
        for (size_t l = 0; l < c.levels.size(); ++l) {
            EXPECT_EQ(cache.levels[l].framesPerPeak, c.levels[l].first) << c.frames << " level " << l;
            ASSERT_EQ(cache.levels[l].mins.size(), 2u);
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(cache.levels[l].mins[ch].size(), c.levels[l].second);
                EXPECT_EQ(cache.levels[l].maxs[ch].size(), c.levels[l].second);
            }
        }
    }
}

TEST(PeakCache, LastPeakCoversTheShortTail) {
    auto b = randomBuffer(1, 100, 3);
    b->channels[0][99] = 5.0f;
    b->channels[0][96] = -5.0f;
    PeakCache cache(b);
    EXPECT_EQ(cache.levels[0].maxs[0][3], 5.0f);
    EXPECT_EQ(cache.levels[0].mins[0][3], -5.0f);
}

TEST(PeakCache, EmptyAndNullBuffersHaveNoLevels) {
    PeakCache none(nullptr);
    EXPECT_TRUE(none.levels.empty());
    float mn = 1, mx = 1;
    none.minMax(0, 0, 10, mn, mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    auto empty = std::make_shared<AudioBuffer>();
    empty->allocate(2, 0, 44100);
    PeakCache e(empty);
    EXPECT_TRUE(e.levels.empty());
    mn = mx = 1;
    e.minMax(1, 0, 0, mn, mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
}

TEST(PeakCache, PointQueriesAndClamping) {
    auto b = randomBuffer(2, 1000, 11);
    PeakCache cache(b);
    float mn, mx;
    cache.minMax(0, 5, 5, mn, mx);
    EXPECT_EQ(mn, b->channels[0][5]);
    EXPECT_EQ(mx, b->channels[0][5]);
    cache.minMax(0, 1000, 1000, mn, mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    cache.minMax(0, 5000, 9000, mn, mx);  // entirely past the end
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
    // A channel beyond the last is the last channel; a negative one the first.
    float emn, emx;
    cache.minMax(7, 10, 20, mn, mx);
    directScan(*b, 1, 10, 20, emn, emx);
    EXPECT_EQ(mn, emn);
    EXPECT_EQ(mx, emx);
    cache.minMax(-3, 10, 700, mn, mx);
    directScan(*b, 0, 10, 700, emn, emx);
    EXPECT_EQ(mn, emn);
    EXPECT_EQ(mx, emx);
    // Ranges reaching outside are clamped to the buffer.
    cache.minMax(1, -50, 5000, mn, mx);
    directScan(*b, 1, 0, 1000, emn, emx);
    EXPECT_EQ(mn, emn);
    EXPECT_EQ(mx, emx);
    // from > to is an empty range.
    cache.minMax(0, 20, 10, mn, mx);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 0.0f);
}

// Any range, any length, both channels: the same as scanning the samples, whichever level
// the query starts from (short spans, single level, many levels, the short last peak).
TEST(PeakCache, MinMaxEqualsDirectScan) {
    for (const int64_t frames :
         {int64_t{100}, int64_t{2048}, int64_t{2080}, int64_t{123457}, int64_t{300007}}) {
        auto b = randomBuffer(2, frames, static_cast<uint32_t>(frames));
        PeakCache cache(b);
        std::mt19937_64 rng(42);
        int checked = 0;
        for (int i = 0; i < 2000; ++i) {
            int64_t from, to;
            switch (i % 4) {
                case 0:  // anywhere
                    from = static_cast<int64_t>(rng() % frames);
                    to = from + 1 + static_cast<int64_t>(rng() % (frames - from));
                    break;
                case 1:  // short spans around the level thresholds
                    from = static_cast<int64_t>(rng() % frames);
                    to = std::min(frames, from + 1 + static_cast<int64_t>(rng() % 600));
                    break;
                case 2:  // up to the end
                    from = static_cast<int64_t>(rng() % frames);
                    to = frames;
                    break;
                default: {  // aligned and almost aligned to peaks of some level
                    const int64_t fpp = int64_t{32} << (2 * (rng() % 5));
                    from = std::min(frames - 1, (static_cast<int64_t>(rng() % frames) / fpp) * fpp +
                                                    static_cast<int64_t>(rng() % 3) - 1);
                    from = std::max<int64_t>(0, from);
                    to = std::min(frames, from + fpp * (1 + static_cast<int64_t>(rng() % 9)) +
                                              static_cast<int64_t>(rng() % 3) - 1);
                    if (to <= from) to = from + 1;
                }
            }
            for (int ch = 0; ch < 2; ++ch) {
                float mn, mx, emn, emx;
                cache.minMax(ch, from, to, mn, mx);
                directScan(*b, ch, from, to, emn, emx);
                ASSERT_EQ(mn, emn) << frames << " [" << from << ", " << to << ") ch " << ch;
                ASSERT_EQ(mx, emx) << frames << " [" << from << ", " << to << ") ch " << ch;
                ++checked;
            }
        }
        EXPECT_EQ(checked, 4000);
    }
}

}  // namespace
