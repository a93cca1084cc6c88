// The state blob: its layout as captured from a fixture plug-in, every malformed form the
// parser refuses, applying to a running plug-in, and a NaN parameter value at capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vst3/plugin.h"
#include "vst3/plugin_state.h"
#include "vst3_test_util.h"

namespace tavro::vst3 {
namespace {

using test::fixtureBundle;

// Builds state blobs by hand to feed parseState, and captures real ones from fixture plug-ins to
// check their bytes and apply them back. A blob holds a four-byte magic, the version, the
// component length C and its bytes, the controller length K and its bytes, then a count N and N
// entries of 12 bytes. Lengths therefore sit at offsets 8 and 12 + C, and the count at 16 + C + K.
// Captured blobs are read at these offsets directly as well as through the parser, so a mistake
// shared by writer and parser would still show.
uint32_t u32At(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(b[at + size_t(i)])) << (8 * i);
    return v;
}

// Low byte first, whatever the host's order: 2 becomes the bytes 02 00 00 00. A small length can
// therefore be altered by changing its first byte alone.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// Copies the bits unchanged, so NaN and infinity reach the parser as they are.
std::string f64(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

// The lengths and the count come from the arguments, so the structure is consistent until a test
// damages it. "abc", "de" and two entries give 20 + 3 + 2 + 24 = 49 bytes. The magic needs at
// least four characters, as four are read.
std::string blob(const std::string& comp, const std::string& ctrl,
                 const std::vector<std::pair<uint32_t, double>>& e, uint32_t version = 2,
                 const char* magic = "TV3S") {
    std::string b = std::string(magic, 4) + u32(version) + u32(uint32_t(comp.size())) + comp +
                    u32(uint32_t(ctrl.size())) + ctrl + u32(uint32_t(e.size()));
    for (const auto& [id, v] : e) b += u32(id) + f64(v);
    return b;
}

TEST(StateBlob, ParserAcceptsWellFormedBlobsAndRefusesEveryBadForm) {
    std::string comp, ctrl;
    std::vector<StateEntry> entries;
    const std::string good = blob("abc", "de", {{7, 0.0}, {9, 1.0}});
    ASSERT_TRUE(parseState(good, comp, ctrl, &entries));
    EXPECT_EQ(comp, "abc");
    EXPECT_EQ(ctrl, "de");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].paramId, 9u);
    EXPECT_EQ(entries[1].value, 1.0);
    EXPECT_TRUE(parseState(blob("", "", {}), comp, ctrl, &entries));                // 20 bytes, N = 0
    // With no entry list to fill, an out-of-range value passes; the same 1.0000001 is refused
    // below, where a list is given.
    EXPECT_TRUE(parseState(blob("x", "", {{1, 1.0000001}}), comp, ctrl, nullptr));  // values not read

    struct Bad {
        const char* what;
        std::string bytes;
    };
    std::string longC = blob("abc", "", {});
    // Byte 8 is the low byte of C: 3 becomes 200 in a blob of 23 bytes.
    longC[8] = char(200);  // C runs past the end
    std::string longK = blob("abc", "de", {});
    // K starts at 12 + 3 = 15, so this turns 2 into 99.
    longK[15] = char(99);  // K runs past the end
    std::string moreN = blob("abc", "", {{1, 0.5}});
    // The one entry takes the last 12 bytes and N the four before it, so N begins 16 bytes from
    // the end.
    moreN[moreN.size() - 16] = 2;  // N says 2, one entry follows
    const std::vector<Bad> bad = {
        {"empty", ""},
        {"15 bytes", good.substr(0, 15)},
        {"16 bytes, N missing", std::string("TV3S") + u32(2) + u32(0) + u32(0)},
        {"wrong magic", blob("abc", "", {}, 2, "TV3X")},
        {"version 1", blob("abc", "", {}, 1)},
        {"version 3", blob("abc", "", {}, 3)},
        {"C past the end", longC},
        {"K past the end", longK},
        {"N larger than the entries", moreN},
        {"one byte appended", good + "x"},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"value above 1", blob("", "", {{1, 1.0000001}})},
        {"value below 0", blob("", "", {{1, -0.0000001}})},
        {"value NaN", blob("", "", {{1, std::nan("")}})},
        {"value infinite", blob("", "", {{1, INFINITY}})},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(parseState(b.bytes, comp, ctrl, &entries));
    }
}

TEST(StateBlob, CaptureOfASingleObjectPluginAndApplyBack) {
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroPass"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    p->setParam(100, 0.25);
    p->setParam(101, 0.75);
    // Old text in the string must be replaced, not appended to; the magic check at byte 0 below
    // would catch a leftover.
    std::string b = "anterior";
    ASSERT_TRUE(captureState(*p, b));
    // Component state: "TFX1", count 4, four doubles; K = 0; three writable parameters.
    const uint32_t c = u32At(b, 8);
    EXPECT_EQ(c, 8u + 4 * 8);
    EXPECT_EQ(u32At(b, 12 + c), 0u);
    const uint32_t n = u32At(b, 16 + c);
    EXPECT_EQ(n, 3u);
    // 20 + 40 + 36 = 96 bytes here.
    EXPECT_EQ(b.size(), 20 + c + 12 * n);
    EXPECT_EQ(b.substr(0, 4), "TV3S");
    EXPECT_EQ(u32At(b, 4), 2u);
    std::string comp, ctrl;
    std::vector<StateEntry> e;
    ASSERT_TRUE(parseState(b, comp, ctrl, &e));
    EXPECT_EQ(e[0].paramId, 100u);
    EXPECT_EQ(e[0].value, 0.25);
    EXPECT_EQ(e[1].value, 0.75);
    EXPECT_EQ(e[2].paramId, 102u);

    // Both values are moved away first, so getting 0.25 and 0.75 back can only come from the blob.
    p->setParam(100, 0.9);
    p->setParam(101, 0.1);
    ASSERT_TRUE(applyState(*p, b));
    EXPECT_EQ(p->getParam(100), 0.25);
    EXPECT_EQ(p->getParam(101), 0.75);

    // A component that refuses its state: false, the controller keeps its values.
    std::string refused = blob("nada", "", {{100, 0.0}});
    p->setParam(100, 0.6);
    // This blob is well formed, so the refusal comes from the component. Its entry would set
    // parameter 100 to 0, and the unchanged 0.6 shows that entries are not applied after a
    // refusal.
    EXPECT_FALSE(applyState(*p, refused));
    EXPECT_EQ(p->getParam(100), 0.6);
    // Here the parser refuses, because of the extra byte, before anything reaches the plug-in.
    EXPECT_FALSE(applyState(*p, b + "x"));
    EXPECT_EQ(p->getParam(100), 0.6);
}

TEST(StateBlob, PluginWithoutControllerSavesOnlyItsComponent) {
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroNoController"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    std::string b;
    ASSERT_TRUE(captureState(*p, b));
    const uint32_t c = u32At(b, 8);
    // Without a controller both K and N are written as 0 rather than left out, so the blob keeps
    // its fixed 20 bytes around the component's part and applies back.
    EXPECT_EQ(u32At(b, 12 + c), 0u);
    EXPECT_EQ(u32At(b, 16 + c), 0u);
    EXPECT_EQ(b.size(), 20 + c);
    EXPECT_TRUE(applyState(*p, b));
}

TEST(StateBlob, NonFiniteControllerValueIsSavedAsTheDefault) {
    std::string error;
    auto p = Plugin::load(fixtureBundle("TavroNanParam"), "", 48000, 2048, error);
    ASSERT_NE(p, nullptr) << error;
    p->setParam(100, 0.3);
    std::string b;
    ASSERT_TRUE(captureState(*p, b));
    std::string comp, ctrl;
    std::vector<StateEntry> e;
    // parseState refuses a blob holding a NaN, so one such value stored as it is would cost the
    // user the whole state. Storing the default keeps the other parameters, such as the 0.3 set
    // above.
    ASSERT_TRUE(parseState(b, comp, ctrl, &e));  // the whole blob still reads back
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].value, 0.3);
    EXPECT_EQ(e[1].paramId, 101u);
    EXPECT_EQ(e[1].value, 0.5);  // its default
}

}  // namespace
}  // namespace tavro::vst3
