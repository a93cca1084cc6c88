// Reading JSON documents written by this program or by hand (settings, project files,
// effect chains): the library's type-error text, number conversions that saturate instead
// of overflowing, and typed member reads where an absent key gives the default and a
// present value of the wrong type throws nlohmann::json::type_error.
// Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro {

// The string at `key` when `value` is an object holding a string there; else empty.
// Never throws.
std::string jsonString(const nlohmann::json& value, const char* key);

// A Spanish reason for a JSON library error, for the user: "el archivo no es JSON valido
// (linea L, columna C)" for a parse error, "se esperaba <tipo> y hay <tipo>" for a value of the
// wrong type, else "valor no valido". Never throws.
std::string jsonErrorText(const nlohmann::json::exception& e);

namespace json_read {

using nlohmann::json;

// Throws the library's own type error (302) "type must be <expected>, but is <type>".
[[noreturn]] void typeError(const json& v, const char* expected);

// Any JSON number as a 64-bit integer, the fraction cut toward zero; values beyond the
// range saturate. Anything else throws the library's type error.
std::int64_t numberToI64(const json& v);

// As numberToI64 limited to 32 bits; true and false give 1 and 0.
std::int32_t numberToI32(const json& v);

// A number as a float; values beyond the float range become infinite instead of an
// undefined conversion. True and false give 1 and 0.
float numberToF32(const json& v);

// The conversions of a stored double that numberToI64 and numberToF32 make.
std::int64_t doubleToI64(double d);
float doubleToF32(double d);

// Typed reads of an object's member: absent gives `def`; any other type (null included)
// throws the library's type error. The 32-bit and float reads also take true and false.
std::string readText(const json& o, const char* key, const std::string& def);
bool readFlag(const json& o, const char* key, bool def);
std::int32_t readI32(const json& o, const char* key, std::int32_t def);
std::int64_t readI64(const json& o, const char* key, std::int64_t def);
float readF32(const json& o, const char* key, float def);
double readF64(const json& o, const char* key, double def);
// An array of strings; a member that is not an array, or an element that is not a
// string, throws.
std::vector<std::string> readTextList(const json& o, const char* key, const std::vector<std::string>& def);

// Throws the type error "object" unless `v` is an object.
void requireObject(const json& v);

// The member at `key` when it is an object; else null.
const json* objectAt(const json& o, const char* key);

// The member at `key`, or a null value when absent (iterating null gives nothing; any
// other value iterates as the library does: array elements, object member values, or
// the value once).
const json& listAt(const json& o, const char* key);

}  // namespace json_read

}  // namespace tavro
