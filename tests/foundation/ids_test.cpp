// Ids: shape and per-thread generators.
#include "foundation/ids.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <thread>

namespace {

bool isIdShape(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

TEST(Ids, ShapeAndUniqueness) {
    std::set<std::string> seen;
    // Across many ids leading zero digits occur in both halves; the width must not shrink.
    bool leadingZeroSeen[2] = {false, false};
    for (int i = 0; i < 20000; ++i) {
        const std::string id = tavro::newId();
        ASSERT_TRUE(isIdShape(id)) << id;
        leadingZeroSeen[0] |= id[0] == '0';
        leadingZeroSeen[1] |= id[16] == '0';
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20000u);
    EXPECT_TRUE(leadingZeroSeen[0] && leadingZeroSeen[1]);
}

std::string expectedId(std::mt19937_64& reference) {
    const unsigned long long a = reference();
    const unsigned long long b = reference();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", b, a);
    return buf;
}

TEST(Ids, SecondDrawComesFirstAndOtherThreadsDoNotAdvanceThisOne) {
    tavro::detail::idGenerator().seed(12345);
    std::mt19937_64 reference(12345);
    EXPECT_EQ(tavro::newId(), expectedId(reference));
    std::thread other([] {
        for (int i = 0; i < 1000; ++i) tavro::newId();
    });
    other.join();
    EXPECT_EQ(tavro::newId(), expectedId(reference));
    EXPECT_EQ(tavro::newId(), expectedId(reference));
}

TEST(Ids, SmallDrawsKeepLeadingZeros) {
    // Search a seed whose first draw (printed last) is below 2^60, so its hex has a leading 0.
    for (unsigned seed = 1;; ++seed) {
        std::mt19937_64 probe(seed);
        if (probe() >> 60 != 0) continue;
        tavro::detail::idGenerator().seed(seed);
        const std::string id = tavro::newId();
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id[16], '0');
        break;
    }
}

TEST(Ids, ThreadsDoNotShareGenerators) {
    // A thread's sequence is fixed by its own seed: drawing ids on another thread in between
    // must not change what this thread gets next. We check that threads produce distinct
    // ids and that heavy use on other threads races with nothing (TSan builds see it).
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&perThread, t] {
            for (int i = 0; i < 2000; ++i) perThread[t].push_back(tavro::newId());
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& v : perThread)
        for (const auto& id : v) {
            EXPECT_TRUE(isIdShape(id));
            all.insert(id);
        }
    EXPECT_EQ(all.size(), 8000u);
}

TEST(Ids, SeedsDiffer) { EXPECT_NE(tavro::randomSeed(), tavro::randomSeed()); }

}  // namespace
