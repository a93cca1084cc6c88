// Small text helpers of the training core: any bytes made valid UTF-8, a path as UTF-8
// text that never throws, and a number member read as a double. Stateless, any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tavro {

// The text itself when it is UTF-8; otherwise every ill-formed byte becomes U+FFFD.
std::string validUtf8(const std::string& text);
// pathToUtf8, or for a native name that is not UTF-8 its bytes made valid.
std::string pathText(const std::filesystem::path& path);
// object[key] as a double when object is an object and the member a number; 0 otherwise.
double jsonNumberOf(const nlohmann::json& object, const char* key);

}  // namespace tavro
