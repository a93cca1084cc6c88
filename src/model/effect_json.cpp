// Effect chains to and from JSON for the project file (UI thread).
#include "model/effect_json.h"

#include <cmath>

#include "foundation/ids.h"
#include "foundation/json_read.h"
#include "foundation/text.h"

namespace tavro {

namespace {

constexpr size_t kMaxChain = 8;

}  // namespace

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
                {"format", "vst3"},           {"path", fx.plugin.path},
                {"uid", fx.plugin.uid},       {"name", fx.plugin.name},
                {"vendor", fx.plugin.vendor}, {"state", fx.plugin.undecodedState ? *fx.plugin.undecodedState
                                                                  : base64Encode(fx.plugin.state)},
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
        if (!fxKindFromKey(json_read::readText(el, "type", ""), kind)) continue;

        Effect fx;
        fx.type = kind;
        fx.id = json_read::readText(el, "id", newId());
        if (fx.id.empty()) fx.id = newId();
        fx.enabled = json_read::readFlag(el, "enabled", true);

        const int k = static_cast<int>(kind);
        fx.params = fxDefaults(k);
        const FxDesc& desc = fxDesc(k);
        const auto params = el.find("params");
        if (params != el.end() && params->is_object() && desc.paramCount > 0) {
            for (int i = 0; i < desc.paramCount && i < kMaxParams; ++i) {
                const auto m = params->find(desc.params[i].key);
                if (m == params->end() || !m->is_number()) continue;
                fx.params[static_cast<size_t>(i)] = clampFxParam(k, i, json_read::numberToF32(*m));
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
            // A state that does not decode keeps its slot: the plug-in starts from its
            // defaults and the text goes back into the file as it came.
            const std::string text = jsonString(*plugin, "state");
            std::optional<std::string> state = base64Decode(text);
            if (state && !state->empty())
                fx.plugin.state = std::move(*state);
            else
                fx.plugin.undecodedState = text;
            if (fx.plugin.name.empty()) fx.plugin.name = "Plugin VST3";
        }
        chain.push_back(std::move(fx));
    }
    return chain;
}

}  // namespace tavro
