// Host objects handed to plug-ins: interface query and counting, the memory stream's
// bounds, attribute lists, messages, the host application, the component handler, the
// parameter ring (also between two threads) and the text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "vst3/host_objects.h"
#include "vst3/param_changes.h"

namespace tavro::vst3 {
namespace {

using namespace Steinberg;

TEST(HostObjects, QueryInterfaceAnswersFUnknownAndItsOwnInterfaceOnly) {
    auto* s = new MemoryStream();
    EXPECT_EQ(s->queryInterface(IBStream::iid, nullptr), kInvalidArgument);
    // The pointer starts as a non-null mark so that the refused query can be seen to clear it.
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(s->queryInterface(ISizeableStream::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(s->queryInterface(FUnknown::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IBStream*>(s));
    // A new object starts with one reference and each successful query adds one; the refused query
    // added none. The second query makes three and addRef four, which is why four releases follow.
    EXPECT_EQ(s->refCount(), 2);
    EXPECT_EQ(s->queryInterface(IBStream::iid, &obj), kResultOk);
    EXPECT_EQ(s->addRef(), 4u);
    EXPECT_EQ(s->release(), 3u);
    EXPECT_EQ(s->release(), 2u);
    EXPECT_EQ(s->release(), 1u);
    EXPECT_EQ(s->release(), 0u);  // freed (AddressSanitizer would see a leak otherwise)
}

TEST(MemoryStream, ReadAndWriteBounds) {
    auto* s = new MemoryStream(std::string("abcd"));
    char buf[16] = {};
    int32 n = -1;
    EXPECT_EQ(s->read(buf, 10, &n), kResultOk);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    int64 pos = -1;
    EXPECT_EQ(s->read(buf, 3, &n), kResultOk);  // at the end: nothing, position unchanged
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s->tell(&pos), kResultOk);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(s->tell(nullptr), kInvalidArgument);
    // A read refuses a null buffer even for zero bytes, whereas an empty write accepts one. Only a
    // write with bytes to copy needs the pointer.
    EXPECT_EQ(s->read(nullptr, 0, &n), kInvalidArgument);
    EXPECT_EQ(s->read(buf, -1, &n), kInvalidArgument);
    EXPECT_EQ(s->write(nullptr, 0, &n), kResultOk);
    EXPECT_EQ(s->data(), "abcd");
    EXPECT_EQ(s->write(nullptr, 1, &n), kInvalidArgument);

    // A target before the start is refused and the position stays at 4, as the tell after it
    // shows.
    EXPECT_EQ(s->seek(-1, IBStream::kIBSeekSet, &pos), kInvalidArgument);
    EXPECT_EQ(s->tell(&pos), kResultOk);
    EXPECT_EQ(pos, 4);
    // Seeking past the end is allowed: 4 + 8 = 12 while the stream still holds four bytes. The
    // length changes only with the write, which fills places 4 to 11 with zeros and puts "xy" at
    // 12 and 13, making 14 bytes.
    EXPECT_EQ(s->seek(8, IBStream::kIBSeekEnd, &pos), kResultOk);
    EXPECT_EQ(pos, 12);
    char two[2] = {'x', 'y'};
    EXPECT_EQ(s->write(two, 2, &n), kResultOk);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(s->data().size(), 14u);
    EXPECT_EQ(s->data(), std::string("abcd") + std::string(8, '\0') + "xy");
    // The write left the position at 14, so three back is 11.
    EXPECT_EQ(s->seek(-3, IBStream::kIBSeekCur, &pos), kResultOk);
    EXPECT_EQ(pos, 11);
    // From a length of 14 the target is 15, not 12 as it would be from the current position.
    EXPECT_EQ(s->seek(1, 77, &pos), kResultOk);  // unknown mode counts from the end
    EXPECT_EQ(pos, 15);
    s->rewind();
    EXPECT_EQ(s->tell(&pos), kResultOk);
    EXPECT_EQ(pos, 0);
    s->release();
}

TEST(MemoryStream, TheLimitHoldsForLengthAndForWritesFarPastTheEnd) {
    // Ten bytes below the limit, the stream shows how a write is judged: the present length plus
    // the bytes to write must not exceed the limit. Eleven bytes are refused even at position 0,
    // where they would end at byte 11, and ten pass although they only overwrite and leave the
    // length as it was.
    auto* s = new MemoryStream(std::string(size_t(MemoryStream::kMaxBytes - 10), 'a'));
    std::vector<char> bytes(11, 'b');
    int32 n = -1;
    EXPECT_EQ(s->write(bytes.data(), 11, &n), kOutOfMemory);  // at position 0, by the length
    EXPECT_EQ(s->data().size(), size_t(MemoryStream::kMaxBytes - 10));
    EXPECT_EQ(s->write(bytes.data(), 10, &n), kResultOk);
    EXPECT_EQ(s->data().size(), size_t(MemoryStream::kMaxBytes - 10));  // overwrote the start
    s->release();

    // An empty stream, a seek far past the limit: the write would end beyond 256 MiB.
    auto* t = new MemoryStream();
    int64 pos = 0;
    // The seek to 4 GiB succeeds because a position alone takes no memory. The write is what has
    // to be refused, before the gap is filled with zeros.
    ASSERT_EQ(t->seek(int64(4) << 30, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(t->write(bytes.data(), 1, &n), kOutOfMemory);
    EXPECT_TRUE(t->data().empty());
    // From the last place below the limit a single byte would fit; two end one past it, and
    // nothing of them may be stored.
    ASSERT_EQ(t->seek(MemoryStream::kMaxBytes - 1, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(t->write(bytes.data(), 2, &n), kOutOfMemory);
    EXPECT_TRUE(t->data().empty());
    t->release();
}

// Inputs the stream fuzzer found (kept as seeds in fuzz/regressions): seeks whose target
// lies beyond the 64-bit range are refused and leave the position, and a write at a position
// near that range is refused by the limit without overflowing.
TEST(MemoryStream, SeeksAndWritesAtTheEdgeOfThe64BitRange) {
    constexpr int64 kMax = std::numeric_limits<int64>::max();
    struct Row {
        const char* name;
        int64 first;  // seek set
        int64 offset;
        int32 mode;
        bool accepted;
        // Used only for accepted rows; a refused one is compared with `first` instead.
        int64 target;
    };
    // The sums lie right at the edge: 2^62 + 2^62 is 2^63, one more than the largest position,
    // while (max - 5) + 5 is the largest itself and still accepted. From the end the base is the
    // length 4, so adding the largest offset overflows and -4 lands on 0. The last row does not
    // overflow; its target is simply negative.
    const std::vector<Row> rows = {
        {"from the current position twice 2^62", int64(1) << 62, int64(1) << 62, IBStream::kIBSeekCur, false,
         0},
        {"from the current position to the last position", kMax - 5, 5, IBStream::kIBSeekCur, true, kMax},
        {"from the current position one past the last", kMax - 5, 6, IBStream::kIBSeekCur, false, 0},
        {"from the end by the largest offset", 0, kMax, IBStream::kIBSeekEnd, false, 0},
        {"from the end back to the start", 0, -4, IBStream::kIBSeekEnd, true, 0},
        {"from the current position by the smallest offset", 10, std::numeric_limits<int64>::min(),
         IBStream::kIBSeekCur, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* s = new MemoryStream(std::string("abcd"));
        int64 pos = -1;
        ASSERT_EQ(s->seek(r.first, IBStream::kIBSeekSet, &pos), kResultOk);
        const tresult result = s->seek(r.offset, r.mode, &pos);
        EXPECT_EQ(result == kResultOk, r.accepted);
        int64 at = -1;
        ASSERT_EQ(s->tell(&at), kResultOk);
        EXPECT_EQ(at, r.accepted ? r.target : r.first);
        char byte = 'x';
        int32 n = -1;
        // The write goes wherever the seek left the position, so it passes at 0 and 10 and is
        // refused near 2^63. The comparison is written with the limit minus one because at + 1
        // would overflow when `at` is the largest value.
        EXPECT_EQ(s->write(&byte, 1, &n), at <= MemoryStream::kMaxBytes - 1 ? kResultOk : kOutOfMemory);
        s->release();
    }
}

TEST(AttributeList, EachKindHasItsOwnMap) {
    auto* a = new AttributeList();
    EXPECT_EQ(a->setInt(nullptr, 1), kInvalidArgument);
    EXPECT_EQ(a->setInt("x", 42), kResultOk);
    double f = 0;
    int64 i = 0;
    // The key "x" exists only as an integer so far, so asking for a float fails instead of
    // converting 42.
    EXPECT_EQ(a->getFloat("x", f), kResultFalse);
    EXPECT_EQ(a->getInt("x", i), kResultOk);
    EXPECT_EQ(i, 42);
    // A null key is an invalid argument when setting but a plain "not found" when getting.
    EXPECT_EQ(a->getInt(nullptr, i), kResultFalse);
    EXPECT_EQ(a->setFloat("x", 2.5), kResultOk);
    EXPECT_EQ(a->getFloat("x", f), kResultOk);
    EXPECT_EQ(f, 2.5);

    const Vst::TChar text[] = {'h', 'o', 'l', 'a', 0};
    EXPECT_EQ(a->setString("s", nullptr), kInvalidArgument);
    EXPECT_EQ(a->setString("s", text), kResultOk);
    Vst::TChar out[8];
    // The size counts bytes, not units: four bytes are two 16-bit units, so the text is cut to 'h'
    // and its zero.
    EXPECT_EQ(a->getString("s", out, 4), kResultOk);  // one unit and a zero
    EXPECT_EQ(out[0], 'h');
    EXPECT_EQ(out[1], 0);
    // One byte cannot hold even the terminating unit, so nothing can be delivered.
    EXPECT_EQ(a->getString("s", out, 1), kResultFalse);
    EXPECT_EQ(a->getString("s", out, sizeof(out)), kResultOk);
    EXPECT_EQ(string128ToUtf8(out), "hola");

    const void* data = nullptr;
    uint32 size = 99;
    EXPECT_EQ(a->setBinary("b", nullptr, 3), kInvalidArgument);
    // A null pointer is accepted with size 0. The entry then exists, so the next get succeeds and
    // overwrites the 99 in `size` with 0.
    EXPECT_EQ(a->setBinary("b", nullptr, 0), kResultOk);
    EXPECT_EQ(a->getBinary("b", data, size), kResultOk);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(a->setBinary("b", "xyz", 3), kResultOk);
    // The list hands out a pointer and not a copy into the caller's buffer, so the bytes are read
    // before the list is released.
    EXPECT_EQ(a->getBinary("b", data, size), kResultOk);
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), "xyz");
    EXPECT_EQ(a->getBinary("none", data, size), kResultFalse);
    a->release();
}

TEST(HostApplication, NameAndCreatedObjects) {
    auto* h = new HostApplication();
    Vst::String128 name;
    EXPECT_EQ(h->getName(name), kResultOk);
    EXPECT_EQ(string128ToUtf8(name), "TAVRO STUDIO AI");
    // The name has 15 units, so index 15 must hold the terminator.
    EXPECT_EQ(name[15], 0);

    TUID msg, attr;
    std::memcpy(msg, Vst::IMessage::iid.toTUID(), sizeof(TUID));
    std::memcpy(attr, Vst::IAttributeList::iid.toTUID(), sizeof(TUID));
    void* obj = reinterpret_cast<void*>(0x1);
    // The class id and the interface id have to name the same kind. A mixed pair gives no object
    // and clears the pointer, which was a non-null mark.
    EXPECT_EQ(h->createInstance(msg, attr, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(h->createInstance(msg, msg, nullptr), kInvalidArgument);
    ASSERT_EQ(h->createInstance(msg, msg, &obj), kResultOk);
    auto* m = static_cast<Vst::IMessage*>(obj);
    EXPECT_STREQ(m->getMessageID(), "");
    m->setMessageID("ping");
    EXPECT_STREQ(m->getMessageID(), "ping");
    // A null id reads back as an empty text, not as a null pointer, so callers can compare it
    // without a check.
    m->setMessageID(nullptr);
    EXPECT_STREQ(m->getMessageID(), "");
    ASSERT_NE(m->getAttributes(), nullptr);
    EXPECT_EQ(m->getAttributes()->setInt("n", 3), kResultOk);
    // The caller holds the single reference from createInstance. getAttributes handed out the list
    // without a release being due for it, so this one call brings the count to zero.
    EXPECT_EQ(m->release(), 0u);  // releases its list too
    ASSERT_EQ(h->createInstance(attr, attr, &obj), kResultOk);
    EXPECT_EQ(static_cast<Vst::IAttributeList*>(obj)->release(), 0u);
    h->release();
}

TEST(ComponentHandler, EditsGoToTheRingAndRestartIsTakenOnce) {
    ParamRing ring;
    auto* handler = new ComponentHandler(&ring);
    // 1.5 lies outside the normal 0..1 range and must come out of the ring unchanged.
    EXPECT_EQ(handler->performEdit(7, 1.5), kResultOk);  // not clamped
    EXPECT_EQ(ring.pending(), 1u);
    EXPECT_FALSE(handler->takeRestart());
    // Even a restart with no flags is remembered. Taking it clears the mark, so the second take
    // finds nothing.
    EXPECT_EQ(handler->restartComponent(0), kResultOk);
    EXPECT_TRUE(handler->takeRestart());
    EXPECT_FALSE(handler->takeRestart());
    ParamChanges in, out;
    ring.drainInto(in, out);
    ASSERT_EQ(in.getParameterCount(), 1);
    int32 offset = -1;
    Vst::ParamValue v = 0;
    ASSERT_EQ(in.getParameterData(0)->getPoint(0, offset, v), kResultOk);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(v, 1.5);
    handler->release();

    auto* detached = new ComponentHandler(nullptr);
    EXPECT_EQ(detached->performEdit(1, 0.5), kResultOk);  // dropped, still success
    detached->release();
}

TEST(ParamRing, FullAt8192AndCountersWrap) {
    // The second start lies 4096 below 2^32, so the counters wrap halfway through the 8192 pushes.
    // The pending count and the full check must hold across the wrap.
    for (uint32_t start : {0u, 0xFFFFF000u}) {
        SCOPED_TRACE(start);
        auto ring = std::make_unique<ParamRing>();
        ring->resetCountersForTest(start);
        auto handler = new ComponentHandler(ring.get());
        for (uint32_t i = 0; i < ParamRing::kCapacity; ++i) ASSERT_TRUE(ring->push(i % 100, 0.5));
        EXPECT_FALSE(ring->push(1, 0.5));
        // An edit on a full ring is dropped: the pending count stays at the capacity and no older
        // entry is overwritten.
        handler->performEdit(1, 0.5);
        EXPECT_EQ(ring->pending(), ParamRing::kCapacity);
        ParamChanges in, out;
        ring->drainInto(in, out);  // 100 distinct ids: everything taken
        EXPECT_EQ(ring->pending(), 0u);
        EXPECT_EQ(in.getParameterCount(), 100);
        // After the drain there is room again, with the counters now past the wrap in the second
        // pass.
        EXPECT_TRUE(ring->push(5, 0.25));
        handler->release();
    }
}

// A UI thread pushing while a render thread drains: every entry arrives once, in order.
// Run under ThreadSanitizer (TAVRO_TSAN) to show the ring is race-free.
TEST(ParamRing, ProducerAndConsumerThreadsAgree) {
    auto ring = std::make_unique<ParamRing>();
    auto in = std::make_unique<ParamChanges>();
    auto out = std::make_unique<ParamChanges>();
    constexpr int kTotal = 200000;
    std::thread producer([&] {
        int sent = 0;
        while (sent < kTotal) {
            // `sent` advances only when the push succeeded, so a full ring makes the producer try
            // the same value again and none is skipped. The value modulo 7 is its id, which lets
            // the consumer check that the two belong together.
            if (ring->push(uint32_t(sent % 7), double(sent))) ++sent;
        }
    });
    double last[7];
    // Starting at -1 lets the first value of id 0, which is 0, count as growth.
    for (double& v : last) v = -1.0;
    int seenTotal = 0;
    while (seenTotal < kTotal) {
        // The same lists are used for each pass and not cleared here. If points of an earlier pass
        // stayed in them, the check for strict growth would fail.
        ring->drainInto(*in, *out);
        for (int32 q = 0; q < in->getParameterCount(); ++q) {
            auto* queue = in->getParameterData(q);
            int32 off = 0;
            Vst::ParamValue v = 0;
            // However many edits of one id a drain takes, its queue ends with a single point.
            // Values in between may therefore go unseen, and the loop can ask only for growth, not
            // for each number.
            ASSERT_EQ(queue->getPointCount(), 1);
            queue->getPoint(0, off, v);
            const uint32_t id = queue->getParameterId();
            ASSERT_LT(id, 7u);
            ASSERT_GT(v, last[id]);  // values of one id only grow
            ASSERT_EQ(int(v) % 7, int(id));
            last[id] = v;
        }
        // Values leave in the order they were pushed, so the highest one seen plus one is the
        // number taken so far. The loop ends once 199999 has arrived.
        int maxSeen = -1;
        for (double v : last) maxSeen = std::max(maxSeen, int(v));
        seenTotal = maxSeen + 1;
    }
    producer.join();
    // Each id must end on the last number that belongs to it. 199999 leaves 2 when divided by 7,
    // so id 2 ends on 199999 itself, and id 3 on 199999 - 199996 % 7 = 199993.
    for (int id = 0; id < 7; ++id) EXPECT_EQ(int(last[id]), kTotal - 1 - (kTotal - 1 - id) % 7) << id;
}

TEST(Text, String128ToUtf8) {
    struct Case {
        std::vector<char16_t> units;
        std::string utf8;
    };
    // The pair D83C DFB5 joins into U+1F3B5 and takes four bytes. A surrogate without its partner
    // is neither dropped nor replaced but written as three bytes of its own, D83C as ED A0 BC.
    const std::vector<Case> cases = {
        {{'a', 0x00E9, 0x20AC, 0}, "a\xC3\xA9\xE2\x82\xAC"},
        {{0xD83C, 0xDFB5, 0}, "\xF0\x9F\x8E\xB5"},  // paired surrogates
        {{'x', 0xD83C, 0}, "x\xED\xA0\xBC"},        // unpaired high at the end
        {{0xDFB5, 'y', 0}, "\xED\xBE\xB5y"},        // lone low surrogate
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(string128ToUtf8(reinterpret_cast<const Vst::TChar*>(cases[i].units.data())), cases[i].utf8);
    }
    std::vector<Vst::TChar> full(130, 'z');  // no terminator within 128 units
    EXPECT_EQ(string128ToUtf8(full.data()), std::string(128, 'z'));
    // Its partner sits at index 128, outside the 128 units that may be read. Joining the two would
    // mean reading past the end of a real String128.
    full[127] = 0xD83C;  // a high surrogate in the 128th place stays on its own
    full[128] = 0xDFB5;
    EXPECT_EQ(string128ToUtf8(full.data()), std::string(127, 'z') + "\xED\xA0\xBC");
}

TEST(Text, FuidToHexInBothOrders) {
    unsigned char id[16];
    for (int i = 0; i < 16; ++i) id[i] = static_cast<unsigned char>(i * 17 + 1);  // 01 12 23 ... EF 00
    EXPECT_EQ(fuidToHex(id, kPlainOrder), "0112233445566778899AABBCCDDEEF00");
    // In this order the first four bytes and the next two pairs are reversed: 01 12 23 34 becomes
    // 34231201, 45 56 becomes 5645 and 67 78 becomes 7867. The last eight bytes keep their places.
    EXPECT_EQ(fuidToHex(id, kGuidOrder), "3423120156457867899AABBCCDDEEF00");
}

}  // namespace
}  // namespace tavro::vst3
