// The JSON reading kit: conversions and typed member reads (any thread).
#include "foundation/json_read.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace tavro {

// A wrong type counts the same as an absent key here, unlike readText, which throws on it.
std::string jsonString(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

namespace {

// The library's name of a JSON type in Spanish.
std::string typeName(const std::string& t) {
    static const std::pair<const char*, const char*> names[] = {
        {"string", "un texto"},   {"number", "un numero"}, {"boolean", "verdadero o falso"},
        {"object", "un objeto"},  {"array", "una lista"},  {"null", "un valor nulo"},
        {"binary", "datos binarios"}};
    for (const auto& [en, es] : names)
        if (t == en) return es;
    // Reached for a name outside the table, so a message can still be built from it.
    return "otro tipo";
}

// The number after `label` in `text` ("line 3" gives 3); -1 when absent.
long numberAfter(const std::string& text, const char* label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    size_t i = at + std::char_traits<char>::length(label);
    long n = -1;
    // The bound is tested before each digit is taken, so n ends at nine digits at most and fits
    // even a 32-bit long. With no digit after the label n stays -1, the same answer as a missing
    // label.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000000) {
        n = (n < 0 ? 0 : n * 10) + (text[i] - '0');
        ++i;
    }
    return n;
}

}  // namespace

std::string jsonErrorText(const nlohmann::json::exception& e) {
    try {
        const std::string what = e.what();
        if (dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
            const long line = numberAfter(what, "at line "), column = numberAfter(what, ", column ");
            if (line >= 0 && column >= 0)
                return "el archivo no es JSON valido (linea " + std::to_string(line) + ", columna " +
                       std::to_string(column) + ")";
            return "el archivo no es JSON valido";
        }
        if (dynamic_cast<const nlohmann::json::type_error*>(&e)) {
            // "type must be <expected>, but is <found>"
            const std::string must = "type must be ", but = ", but is ";
            const size_t a = what.find(must), b = what.find(but);
            if (a != std::string::npos && b != std::string::npos && b > a)
                return "se esperaba " + typeName(what.substr(a + must.size(), b - a - must.size())) + " y hay " +
                       typeName(what.substr(b + but.size())) + "";
            return "un valor tiene un tipo inesperado";
        }
        return "valor no valido";
    } catch (...) {
        // Building the strings can itself throw; this keeps the promise that an error handler may
        // call the function without a second exception.
        return "valor no valido";
    }
}

namespace json_read {

void typeError(const json& v, const char* expected) {
    // jsonErrorText searches for this exact wording, and typeName translates `expected`, so pass
    // the library's own type names ("string", "number", "array").
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + v.type_name(),
                                   &v);
}

std::int64_t numberToI64(const json& v) {
    if (v.is_number_unsigned()) {
        // Unsigned values are taken first: one above the signed maximum, such as 2^63, would turn
        // negative if read directly as int64.
        const std::uint64_t u = v.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return doubleToI64(v.get<double>());  // throws for anything but a number
}

std::int64_t doubleToI64(double d) {
    // As a double this constant rounds to 2^63, one past the largest int64. With >= that value
    // saturates, and the next double below it still fits the cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);  // toward zero
}

std::int32_t numberToI32(const json& v) {
    // Booleans are answered before numberToI64, which throws on them.
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    const std::int64_t i = numberToI64(v);
    // Two steps of saturation: 3000000000 fits 64 bits and is clamped to 2147483647, while 1e300
    // is first cut to the int64 maximum and then to the same value.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

float numberToF32(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
    return doubleToF32(v.get<double>());
}

float doubleToF32(double d) {
    // The test is against the largest finite float, so 1e39 becomes infinity. NaN fails both
    // comparisons and passes through the cast.
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

std::string readText(const json& o, const char* key, const std::string& def) {
    // The library's find returns end() on anything but an object, so a non-object `o` yields the
    // default in all these reads; call requireObject first where that must be an error.
    const auto it = o.find(key);
    if (it == o.end()) return def;
    if (!it->is_string()) typeError(*it, "string");
    return it->get<std::string>();
}

bool readFlag(const json& o, const char* key, bool def) {
    const auto it = o.find(key);
    if (it == o.end()) return def;
    if (!it->is_boolean()) typeError(*it, "boolean");
    return it->get<bool>();
}

std::int32_t readI32(const json& o, const char* key, std::int32_t def) {
    const auto it = o.find(key);
    if (it == o.end()) return def;
    if (!it->is_number() && !it->is_boolean()) typeError(*it, "number");
    return numberToI32(*it);
}

std::int64_t readI64(const json& o, const char* key, std::int64_t def) {
    const auto it = o.find(key);
    if (it == o.end()) return def;
    // Booleans are refused here, although readI32 accepts them.
    if (!it->is_number()) typeError(*it, "number");
    return numberToI64(*it);
}

float readF32(const json& o, const char* key, float def) {
    const auto it = o.find(key);
    if (it == o.end()) return def;
    if (!it->is_number() && !it->is_boolean()) typeError(*it, "number");
    return numberToF32(*it);
}

double readF64(const json& o, const char* key, double def) {
    const auto it = o.find(key);
    if (it == o.end()) return def;
    if (!it->is_number()) typeError(*it, "number");
    // Integers are converted too; beyond 2^53 they may be rounded to the nearest double.
    return it->get<double>();
}

std::vector<std::string> readTextList(const json& o, const char* key, const std::vector<std::string>& def) {
    const auto it = o.find(key);
    if (it == o.end()) return def;
    if (!it->is_array()) typeError(*it, "array");
    // An empty array gives an empty list, not `def`. The library's conversion throws on the first
    // element that is not a string.
    return it->get<std::vector<std::string>>();
}

void requireObject(const json& v) {
    if (!v.is_object()) typeError(v, "object");
}

const json* objectAt(const json& o, const char* key) {
    const auto it = o.find(key);
    // The pointer leads into `o` and is valid only while that member stays in place.
    return (it != o.end() && it->is_object()) ? &*it : nullptr;
}

const json& listAt(const json& o, const char* key) {
    // Shared by all calls, so the reference returned for an absent key never dangles; otherwise it
    // refers into `o` and must not outlive it.
    static const json kNull;
    const auto it = o.find(key);
    return it == o.end() ? kNull : *it;
}

}  // namespace json_read

}  // namespace tavro
