// Parameter queues and change sets handed to process calls, the empty event lists, and
// the ring's drain into one chunk's changes.
#include <gtest/gtest.h>

#include <memory>

#include "vst3/host_objects.h"
#include "vst3/param_changes.h"

namespace tavro::vst3 {
namespace {

using namespace Steinberg;

// addPoint reports through its last argument the slot where the point landed. Offset 10 takes slot
// 0, then offset 5 goes in front of it and pushes it to slot 1. The second 10 finds its own offset
// there and replaces 0.1 with 0.3, so the count stays at 2.
TEST(ParamQueue, PointsStaySortedAndTheThirtySecondIsOverwritten) {
    ParamQueue q;
    int32 index = -1;
    q.addPoint(10, 0.1, index);
    EXPECT_EQ(index, 0);
    q.addPoint(5, 0.2, index);
    EXPECT_EQ(index, 0);
    q.addPoint(10, 0.3, index);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(q.getPointCount(), 2);
    int32 off = 0;
    Vst::ParamValue v = 0;
    q.getPoint(0, off, v);
    EXPECT_EQ(off, 5);
    EXPECT_EQ(v, 0.2);
    q.getPoint(1, off, v);
    EXPECT_EQ(off, 10);
    EXPECT_EQ(v, 0.3);

    ParamQueue full;
    for (int i = 0; i < 32; ++i) full.addPoint(i, 0.0, index);
    // Offsets 0 to 31 have filled all 32 slots, so the point at 100 hands its value to slot 31,
    // which keeps offset 31.
    full.addPoint(100, 0.7, index);
    EXPECT_EQ(index, 31);
    EXPECT_EQ(full.getPointCount(), 32);
    full.getPoint(31, off, v);
    EXPECT_EQ(off, 31);
    EXPECT_EQ(v, 0.7);
    EXPECT_EQ(full.getPoint(32, off, v), kResultFalse);
    EXPECT_EQ(full.getPoint(-1, off, v), kResultFalse);
}

TEST(ParamChanges, AddFindAndTheQueueLimit) {
    auto c = std::make_unique<ParamChanges>();
    EXPECT_EQ(c->getParameterData(-1), nullptr);
    EXPECT_EQ(c->getParameterData(0), nullptr);
    int32 index = -1;
    for (uint32_t id = 0; id < 256; ++id) ASSERT_NE(c->addParameterData(id + 1000, index), nullptr);
    EXPECT_EQ(index, 255);
    // Id 1003 was the fourth added, so its existing queue at index 3 comes back even though all
    // 256 are taken.
    EXPECT_NE(c->addParameterData(1003, index), nullptr);
    EXPECT_EQ(index, 3);
    // The sentinel shows that a refused add leaves the caller's index unwritten.
    index = -7;
    EXPECT_EQ(c->addParameterData(5, index), nullptr);
    EXPECT_EQ(index, -7);
    void* obj = nullptr;
    EXPECT_EQ(c->queryInterface(Vst::IParameterChanges::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<Vst::IParameterChanges*>(c.get()));
    EXPECT_EQ(c->queryInterface(Vst::IEventList::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Both calls report 1: the unique_ptr decides the lifetime, not the reference count.
    EXPECT_EQ(c->addRef(), 1u);
    EXPECT_EQ(c->release(), 1u);
}

TEST(EmptyEvents, HoldsNothingAndRefusesEverything) {
    EmptyEvents e;
    Vst::Event ev{};
    EXPECT_EQ(e.getEventCount(), 0);
    EXPECT_EQ(e.getEvent(0, ev), kResultFalse);
    EXPECT_EQ(e.addEvent(ev), kResultFalse);
    EXPECT_EQ(e.getEventCount(), 0);
}

struct Drain {
    std::unique_ptr<ParamRing> ring = std::make_unique<ParamRing>();
    std::unique_ptr<ParamChanges> in = std::make_unique<ParamChanges>();
    std::unique_ptr<ParamChanges> out = std::make_unique<ParamChanges>();
    int32 run() {
        // A drain clears both change sets before filling the input one, so the count returned
        // belongs to this chunk alone.
        ring->drainInto(*in, *out);
        return in->getParameterCount();
    }
};

TEST(ParamRingDrain, LastValueWinsAndThreeHundredIdsTakeTwoChunks) {
    Drain d;
    EXPECT_EQ(d.run(), 0);
    d.ring->push(7, 0.2);
    d.ring->push(7, 0.5);
    d.ring->push(7, 0.9);
    ASSERT_EQ(d.run(), 1);
    ASSERT_EQ(d.in->getParameterData(0)->getPointCount(), 1);
    int32 off = -1;
    Vst::ParamValue v = 0;
    d.in->getParameterData(0)->getPoint(0, off, v);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(v, 0.9);
    EXPECT_EQ(d.run(), 0);

    for (uint32_t id = 0; id < 300; ++id) d.ring->push(id, 0.5);
    d.out->addParameterData(1, off);  // stale output changes are cleared too
    EXPECT_EQ(d.run(), 256);
    EXPECT_EQ(d.out->getParameterCount(), 0);
    EXPECT_EQ(d.in->getParameterData(0)->getParameterId(), 0u);
    EXPECT_EQ(d.in->getParameterData(255)->getParameterId(), 255u);
    // The 44 ids that found no queue stayed in the ring in push order, so this chunk starts at id
    // 256.
    EXPECT_EQ(d.run(), 44);
    EXPECT_EQ(d.in->getParameterData(0)->getParameterId(), 256u);
    EXPECT_EQ(d.run(), 0);
}

TEST(ParamRingDrain, TheEntry8193IsDropped) {
    Drain d;
    for (uint32_t i = 0; i < 8192; ++i) ASSERT_TRUE(d.ring->push(i % 50, double(i) / 8192.0));
    EXPECT_FALSE(d.ring->push(3, 1.0));  // the 8193rd pending entry
    ASSERT_EQ(d.run(), 50);
    for (int32 q = 0; q < 50; ++q) {
        int32 off = 0;
        Vst::ParamValue v = 0;
        d.in->getParameterData(q)->getPoint(0, off, v);
        const uint32_t id = d.in->getParameterData(q)->getParameterId();
        // The expression finds the largest i up to 8191 with i % 50 == id. For id 3, (8191 - 3) %
        // 50 is 38 and 8191 - 38 gives 8153, so the refused 1.0 must not show up in place of 8153
        // / 8192.
        EXPECT_EQ(v, double(8191 - (8191 - id) % 50) / 8192.0) << id;  // the last pushed, not 1.0
    }
}

}  // namespace
}  // namespace tavro::vst3
