// Work in pieces side by side: every piece runs once with the same count, what a piece writes
// before a meeting is seen by every piece after it, and a call made while another runs (from a
// piece or from another thread) runs whole on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "foundation/side_by_side.h"

namespace tavro {
namespace {

// Rounds of a running sum: in each round every piece adds its slot to what the pieces before it
// wrote in the round before, which it can only see if the meetings order the writes.
std::vector<long> sums(int wanted, int rounds, int& used) {
    std::vector<long> slots(size_t(wanted), 0), next(size_t(wanted), 0);
    std::atomic<int> count{-1};
    std::vector<int> runs(size_t(wanted), 0);
    sideBySide(wanted, [&](int k, int n, const std::function<void()>& meet) {
        count.store(n);
        ++runs[size_t(k)];
        for (int r = 0; r < rounds; ++r) {
            for (int j = k; j < wanted; j += n) next[size_t(j)] = (j > 0 ? slots[size_t(j - 1)] : 0) + j + 1;
            meet();
            for (int j = k; j < wanted; j += n) slots[size_t(j)] = next[size_t(j)];
            meet();
        }
    });
    used = count.load();
    for (int k = 0; k < used; ++k) EXPECT_EQ(runs[size_t(k)], 1) << k;
    for (int k = used; k < wanted; ++k) EXPECT_EQ(runs[size_t(k)], 0) << k;
    return slots;
}

TEST(SideBySide, EveryPieceRunsOnceAndSeesWhatOthersWroteBeforeAMeeting) {
    for (const int wanted : {1, 2, 3, 8}) {
        SCOPED_TRACE(wanted);
        int used = 0;
        const std::vector<long> got = sums(wanted, 40, used);
        EXPECT_GE(used, 1);
        EXPECT_LE(used, wanted);
        // After `rounds` >= wanted rounds, slot j holds 1 + 2 + ... + (j + 1).
        for (int j = 0; j < wanted; ++j) EXPECT_EQ(got[size_t(j)], long(j + 1) * (j + 2) / 2) << j;
    }
}

TEST(SideBySide, ACallFromInsideAPieceOrFromManyThreadsRunsWhole) {
    std::atomic<int> innerPieces{0}, innerCount{0};
    sideBySide(4, [&](int k, int, const std::function<void()>& meet) {
        if (k == 1)
            sideBySide(4, [&](int, int n, const std::function<void()>& innerMeet) {
                innerMeet();  // a meeting of one
                innerPieces.fetch_add(1);
                innerCount.store(n);
            });
        meet();
    });
    EXPECT_EQ(innerPieces.load(), 1);
    EXPECT_EQ(innerCount.load(), 1);

    std::vector<std::thread> callers;
    std::vector<long> totals(6, 0);
    for (int c = 0; c < 6; ++c)
        callers.emplace_back([&, c] {
            for (int r = 0; r < 30; ++r) {
                int used = 0;
                const std::vector<long> got = sums(5, 6, used);
                totals[size_t(c)] += std::accumulate(got.begin(), got.end(), 0L);
            }
        });
    for (std::thread& t : callers) t.join();
    for (long total : totals) EXPECT_EQ(total, 30L * (1 + 3 + 6 + 10 + 15));
}

TEST(SideBySide, PiecesHoldAtLeastTheirShare) {
    struct Case {
        size_t units, least;
        int wanted, pieces;
    };
    const Case cases[] = {{0, 10, 8, 1}, {9, 10, 8, 1}, {20, 10, 8, 2}, {1000, 10, 8, 8}, {1000, 0, 3, 3}, {50, 10, 0, 1}};
    for (const Case& c : cases) EXPECT_EQ(piecesFor(c.units, c.least, c.wanted), c.pieces) << c.units << " " << c.least;
}

}  // namespace
}  // namespace tavro
