// The JSON reading kit: saturating conversions, typed member reads (absent gives the
// default, a wrong type throws the library's own type error) and the lenient string read.
#include "foundation/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavro {
namespace {

using json = nlohmann::json;
using namespace json_read;

// Feeds small in-memory JSON values to the reading helpers and compares numbers, defaults and
// error texts with fixed expectations. The number conversions come first, because the typed member
// reads give the same truncated and boolean results on top of them. Tables hold the cases, and
// SCOPED_TRACE puts the case name into a failure message. Errors are checked down to their exact
// text, both the library's English and the Spanish shown to the user.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
// A double beyond the float range is expected to become infinity, not the largest finite float,
// unlike the integer conversions, which stop at their limits.
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(JsonRead, NumbersSaturateInsteadOfOverflowing) {
    struct Case {
        const char* name;
        json value;
        int64_t i64;
        int32_t i32;
        float f32;
    } cases[] = {
        {"fraction", 1.9, 1, 1, 1.9f},
        {"negative fraction", -1.9, -1, -1, -1.9f},
        {"small integer", -5, -5, -5, -5.0f},
        {"above every range", 1e300, kI64Max, kI32Max, kInf},
        {"below every range", -1e300, kI64Min, kI32Min, -kInf},
        {"2^63 as a double", 9223372036854775808.0, kI64Max, kI32Max, 9223372036854775808.0f},
        {"largest unsigned", 18446744073709551615ull, kI64Max, kI32Max, 18446744073709551615.0f},
        {"beyond 32 bits", int64_t(1) << 40, int64_t(1) << 40, kI32Max, 1099511627776.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fractions are cut toward zero, so -1.9 gives -1 and not -2. 2^63 is one above kI64Max,
        // which a double cannot hold exactly, so a check against the rounded limit must count
        // equality as too large.
        EXPECT_EQ(numberToI64(c.value), c.i64);
        // 2^40 passes through the 64-bit conversion unchanged but stops at kI32Max here.
        EXPECT_EQ(numberToI32(c.value), c.i32);
        EXPECT_EQ(numberToF32(c.value), c.f32);
    }
    // Booleans count as 1 and 0 for the 32-bit and float conversions only.
    EXPECT_EQ(numberToI32(json(true)), 1);
    EXPECT_EQ(numberToF32(json(false)), 0.0f);
    // The 64-bit conversion refuses a boolean, so it cannot be swapped for the 32-bit one without
    // changing which files are accepted.
    EXPECT_THROW(numberToI64(json(true)), json::type_error);
    EXPECT_THROW(numberToF32(json("1")), json::type_error);
}

TEST(JsonRead, AbsentGivesTheDefaultAndAWrongTypeThrowsTheLibraryText) {
    // In the library's brace syntax {"x", "y"} becomes an array, while {{"k", 1}}, a list of pairs
    // starting with a string, becomes an object.
    const json o = {{"text", "a"},        {"flag", true},    {"number", 2.5},
                    {"list", {"x", "y"}}, {"null", nullptr}, {"object", {{"k", 1}}}};
    EXPECT_EQ(readText(o, "text", "d"), "a");
    EXPECT_EQ(readText(o, "missing", "d"), "d");
    EXPECT_TRUE(readFlag(o, "flag", false));
    // The member is present, so 2.5 is cut to 2 and the default 7 plays no part.
    EXPECT_EQ(readI32(o, "number", 7), 2);
    EXPECT_EQ(readI64(o, "missing", 7), 7);
    EXPECT_EQ(readF32(o, "number", 0.0f), 2.5f);
    EXPECT_EQ(readF64(o, "missing", -1.0), -1.0);
    EXPECT_EQ(readTextList(o, "list", {}), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(readI32(o, "flag", 0), 1);  // the 32-bit read takes a boolean
    EXPECT_EQ(readF32(o, "flag", 0.0f), 1.0f);
    EXPECT_NE(objectAt(o, "object"), nullptr);
    // A member of another type gives a null pointer here instead of a type error.
    EXPECT_EQ(objectAt(o, "list"), nullptr);
    EXPECT_TRUE(listAt(o, "missing").is_null());

    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and get the
        // document as their argument.
        void (*read)(const json&);
        const char* what;
    } cases[] = {
        {"text from a number", [](const json& d) { readText(d, "number", ""); },
         "[json.exception.type_error.302] type must be string, but is number"},
        {"flag from null", [](const json& d) { readFlag(d, "null", false); },
         "[json.exception.type_error.302] type must be boolean, but is null"},
        {"64-bit from a boolean", [](const json& d) { readI64(d, "flag", 0); },
         "[json.exception.type_error.302] type must be number, but is boolean"},
        {"double from text", [](const json& d) { readF64(d, "text", 0.0); },
         "[json.exception.type_error.302] type must be number, but is string"},
        {"list from an object", [](const json& d) { readTextList(d, "object", {}); },
         "[json.exception.type_error.302] type must be array, but is object"},
        {"object check", [](const json& d) { requireObject(d["list"]); },
         "[json.exception.type_error.302] type must be object, but is array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read(o);
            // Reached only when the read returned normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no type error";
        } catch (const json::type_error& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    // The elements are checked too: "a" is fine, but the 1 after it makes the whole read throw.
    EXPECT_THROW(readTextList(json{{"l", {"a", 1}}}, "l", {}), json::type_error);
}

TEST(JsonRead, JsonStringNeverThrows) {
    const json o = {{"a", "x"}, {"b", 1}};
    EXPECT_EQ(jsonString(o, "a"), "x");
    EXPECT_EQ(jsonString(o, "b"), "");
    EXPECT_EQ(jsonString(o, "c"), "");
    // The document itself may be an array or null; the lookup still gives an empty string.
    EXPECT_EQ(jsonString(json::array({1}), "a"), "");
    EXPECT_EQ(jsonString(json(nullptr), "a"), "");
}

// The user's text for the library's errors: Spanish, with the place of a parse error.
TEST(JsonRead, ErrorTextIsSpanish) {
    const auto parseText = [](const std::string& text) {
        try {
            const json parsed = json::parse(text);
            (void)parsed;
        } catch (const json::exception& e) {
            return jsonErrorText(e);
        }
        return std::string("parsed");
    };
    EXPECT_EQ(parseText(""), "el archivo no es JSON valido (linea 1, columna 1)");
    EXPECT_EQ(parseText("{\n  \"a\": 1,\n  x"), "el archivo no es JSON valido (linea 3, columna 3)");
    const auto typeText = [](const json& v) {
        try {
            (void)readText(json{{"k", v}}, "k", "");
        } catch (const json::exception& e) {
            return jsonErrorText(e);
        }
        return std::string("read");
    };
    EXPECT_EQ(typeText(5), "se esperaba un texto y hay un numero");
    // A member that is present but null counts as a wrong type, not as absent, so the default is
    // not used.
    EXPECT_EQ(typeText(nullptr), "se esperaba un texto y hay un valor nulo");
    EXPECT_EQ(typeText(json::array()), "se esperaba un texto y hay una lista");
}

}  // namespace
}  // namespace tavro
