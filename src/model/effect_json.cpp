// Effect chains to and from JSON for the project file (UI thread).
#include "model/effect_json.h"

#include <cmath>
#include <limits>

#include "foundation/ids.h"

namespace tavro {

namespace {

constexpr size_t kMaxChain = 8;

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A JSON number as a float; doubles beyond the float range become infinite (which the
// parameter clamps then turn into the default) instead of an undefined conversion.
float numberToFloat(const nlohmann::json& v) {
    const double d = v.get<double>();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) |
                           (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        const int v = base64Value(c);
        if (v < 0) return std::nullopt;
        acc = ((acc << 6) | uint32_t(v)) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string jsonString(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

nlohmann::json effectsToJson(const std::vector<Effect>& chain) {
    nlohmann::json array = nlohmann::json::array();
    for (const Effect& fx : chain) {
        // A slot whose kind is no known effect is not written: looked up plainly it would
        // read as the clamped "tp_limiter" row and come back as a limiter it never was.
        const FxDesc* known = fxDescChecked(static_cast<int>(fx.type));
        if (!known) continue;
        const FxDesc& desc = *known;
        nlohmann::json params = nlohmann::json::object();
        for (int i = 0; i < desc.paramCount && i < kMaxParams; ++i) {
            const float v = fx.params[static_cast<size_t>(i)];
            params[desc.params[i].key] =
                static_cast<double>(std::isfinite(v) ? v : desc.params[i].defaultValue);
        }
        nlohmann::json obj = nlohmann::json::object();
        obj["id"] = fx.id;
        obj["type"] = desc.key;
        obj["enabled"] = fx.enabled;
        obj["params"] = std::move(params);
        if (fx.type == FxKind::Vst3) {
            obj["plugin"] = {
                {"format", "vst3"},
                {"path", fx.plugin.path},
                {"uid", fx.plugin.uid},
                {"name", fx.plugin.name},
                {"vendor", fx.plugin.vendor},
                {"state", base64Encode(fx.plugin.state)},
            };
        }
        array.push_back(std::move(obj));
    }
    return array;
}

std::vector<Effect> effectsFromJson(const nlohmann::json& value) {
    std::vector<Effect> chain;
    if (!value.is_array()) return chain;
    for (const nlohmann::json& el : value) {
        if (chain.size() >= kMaxChain) break;
        if (!el.is_object()) continue;

        FxKind kind{};
        if (!fxKindFromKey(el.value("type", std::string()), kind)) continue;

        Effect fx;
        fx.type = kind;
        fx.id = el.value("id", newId());
        if (fx.id.empty()) fx.id = newId();
        fx.enabled = el.value("enabled", true);

        const int k = static_cast<int>(kind);
        fx.params = fxDefaults(k);
        const FxDesc& desc = fxDesc(k);
        const auto params = el.find("params");
        if (params != el.end() && params->is_object() && desc.paramCount > 0) {
            for (int i = 0; i < desc.paramCount && i < kMaxParams; ++i) {
                const auto m = params->find(desc.params[i].key);
                if (m == params->end() || !m->is_number()) continue;
                fx.params[static_cast<size_t>(i)] = clampFxParam(k, i, numberToFloat(*m));
            }
        }

        if (kind == FxKind::Vst3) {
            const auto plugin = el.find("plugin");
            if (plugin == el.end() || !plugin->is_object()) continue;
            fx.plugin.path = jsonString(*plugin, "path");
            if (fx.plugin.path.empty()) continue;
            fx.plugin.uid = jsonString(*plugin, "uid");
            fx.plugin.name = jsonString(*plugin, "name");
            fx.plugin.vendor = jsonString(*plugin, "vendor");
            std::optional<std::string> state = base64Decode(jsonString(*plugin, "state"));
            if (!state) continue;
            fx.plugin.state = std::move(*state);
            if (fx.plugin.name.empty()) fx.plugin.name = "Plugin VST3";
        }
        chain.push_back(std::move(fx));
    }
    return chain;
}

}  // namespace tavro
