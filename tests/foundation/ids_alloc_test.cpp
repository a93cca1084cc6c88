// newId allocates nothing beyond the returned text (it runs for every record created,
// copied or pasted).
#include "foundation/ids.h"

#include "support/alloc_guard.h"

#include <gtest/gtest.h>

namespace {

TEST(IdsAlloc, OnlyTheReturnedTextIsAllocated) {
    tavro::newId();  // the thread's generator is made and seeded on the first call
    for (int i = 0; i < 100; ++i) {
        tavro::test::AllocCounter counter;
        std::string id = tavro::newId();
        EXPECT_EQ(counter.allocations(), 1);
        EXPECT_EQ(counter.deallocations(), 0);
    }
}

}  // namespace
