// Small text helpers of the training core (any thread).
#include "training/training_text.h"

#include "foundation/paths.h"
#include "foundation/text.h"

namespace tavro {

std::string validUtf8(const std::string& text) {
    if (isValidUtf8(text)) return text;
    // The JSON writer's replacement mode turns each ill-formed byte into U+FFFD.
    const std::string quoted =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

std::string pathText(const std::filesystem::path& path) {
    try {
        return pathToUtf8(path);
    } catch (...) {
        return validUtf8(path.string());
    }
}

double jsonNumberOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return 0.0;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace tavro
