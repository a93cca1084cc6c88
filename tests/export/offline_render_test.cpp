// The offline render: the block schedule, progress and cancellation seen through a
// recording renderer, and a real graph rendered equal to one direct render of the range.
#include <gtest/gtest.h>

#include <vector>

#include "../engine/render_test_util.h"
#include "export/offline_render.h"

using namespace tavro;

namespace {

struct Call {
    int64_t position;
    int frames;
    bool intoResult;  // written into the result rather than the scratch arrays
    double progressSeen;
};

struct Recorder {
    std::vector<Call> calls;
    ExportProgress* progress = nullptr;
    const AudioBuffer* result = nullptr;
    RenderBlockFn fn() {
        return [this](int64_t pos, int n, float* l, float* r) {
            calls.push_back({pos, n, false, progress ? progress->progress.load() : -1.0});
            for (int i = 0; i < n; ++i) {
                l[i] = float(pos + i);
                r[i] = -float(pos + i);
            }
        };
    }
};

TEST(OfflineRender, BlocksAndProgress) {
    ExportProgress progress;
    Recorder rec;
    rec.progress = &progress;
    auto out = renderRangeBlocks(48000, 0, 1000, 6000, &progress, rec.fn());
    ASSERT_TRUE(out);
    ASSERT_EQ(rec.calls.size(), 3u);
    const int sizes[] = {2048, 2048, 904};
    const double seen[] = {0.0, 0.32768, 0.65536};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.calls[size_t(i)].frames, sizes[i]);
        EXPECT_DOUBLE_EQ(rec.calls[size_t(i)].progressSeen, seen[i]);
    }
    EXPECT_EQ(rec.calls[0].position, 1000);
    EXPECT_EQ(rec.calls[1].position, 3048);
    EXPECT_EQ(rec.calls[2].position, 5096);
    EXPECT_DOUBLE_EQ(progress.progress.load(), 0.8);
    ASSERT_EQ(out->channels.size(), 2u);
    EXPECT_EQ(out->frames, 5000);
    EXPECT_EQ(out->sampleRate, 48000u);
    for (int64_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(out->channels[0][size_t(i)], float(1000 + i)) << i;
        ASSERT_EQ(out->channels[1][size_t(i)], -float(1000 + i)) << i;
    }
}

TEST(OfflineRender, PreRollIsRenderedAndThrownAway) {
    struct Case {
        int64_t preRoll;
        std::vector<std::pair<int64_t, int>> calls;
    } cases[] = {
        {3000, {{-3000 + 500, 2048}, {-952 + 500, 952}, {500, 2048}, {2548, 452}}},
        {0, {{500, 2048}, {2548, 452}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preRoll);
        Recorder rec;
        auto out = renderRangeBlocks(44100, c.preRoll, 500, 3000, nullptr, rec.fn());
        ASSERT_TRUE(out);
        ASSERT_EQ(rec.calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(rec.calls[i].position, c.calls[i].first) << i;
            EXPECT_EQ(rec.calls[i].frames, c.calls[i].second) << i;
        }
        EXPECT_EQ(out->channels[0][0], 500.0f);  // the first frame of the result is startFrame
    }
}

// Larger pieces (what renderRange asks of its context): the pre-roll in one piece when it
// fits, the range in pieces of blockFrames, the last one short.
TEST(OfflineRender, PiecesOfTheAskedSize) {
    Recorder rec;
    auto out = renderRangeBlocks(48000, 3000, 0, 20000, nullptr, rec.fn(), 8192);
    ASSERT_TRUE(out);
    const std::pair<int64_t, int> expected[] = {{-3000, 3000}, {0, 8192}, {8192, 8192}, {16384, 3616}};
    ASSERT_EQ(rec.calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.calls[i].position, expected[i].first) << i;
        EXPECT_EQ(rec.calls[i].frames, expected[i].second) << i;
    }
    for (int64_t i = 0; i < 20000; i += 997) ASSERT_EQ(out->channels[0][size_t(i)], float(i)) << i;
}

TEST(OfflineRender, CancelBeforeTheCallAndEmptyRanges) {
    {
        ExportProgress progress;
        progress.cancel = true;
        progress.progress = 0.25;
        Recorder rec;
        EXPECT_EQ(renderRangeBlocks(48000, 3000, 0, 5000, &progress, rec.fn()), nullptr);
        ASSERT_EQ(rec.calls.size(), 2u);  // the pre-roll only
        EXPECT_EQ(rec.calls[0].position, -3000);
        EXPECT_DOUBLE_EQ(progress.progress.load(), 0.25);
    }
    for (auto [a, b] : {std::pair<int64_t, int64_t>{100, 100}, {200, 100}}) {
        SCOPED_TRACE(a);
        ExportProgress progress;
        progress.progress = 0.5;
        Recorder rec;
        EXPECT_EQ(renderRangeBlocks(48000, 0, a, b, &progress, rec.fn()), nullptr);
        EXPECT_TRUE(rec.calls.empty());
        EXPECT_DOUBLE_EQ(progress.progress.load(), 0.5);
        MediaPool pool;
        Project p;
        auto g = test::build(p, pool);
        EXPECT_EQ(renderRange(*g, a, b, &progress), nullptr);
        EXPECT_DOUBLE_EQ(progress.progress.load(), 0.5);
    }
}

// A real project: the offline render equals a direct render of the same range with a fresh
// context, with or without a progress record.
TEST(OfflineRender, RealGraphMatchesADirectRender) {
    MediaPool pool;
    Project p;
    auto media = test::addMedia(pool, "m", {test::sine(20000, 330.0), test::noise(20000, 7)});
    Track* t = p.addTrack("Voz", TrackRole::LeadVocal);
    p.addMediaClip(t->id, *media, 1200);
    auto g = test::build(p, pool);
    const test::Rendered direct = test::renderOffline(*g, 700, 15000);
    ExportProgress progress;
    for (ExportProgress* pr : {&progress, static_cast<ExportProgress*>(nullptr)}) {
        auto g2 = test::build(p, pool);
        auto out = renderRange(*g2, 700, 15700, pr);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->frames, 15000);
        EXPECT_EQ(out->channels[0], direct.left);
        EXPECT_EQ(out->channels[1], direct.right);
    }
}

}  // namespace
