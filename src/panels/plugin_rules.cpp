// The plug-in menu's and the generic parameter editor's window-free decisions. Any thread.
#include "panels/plugin_rules.h"

#include <cmath>

namespace tavro {

PluginMenuEntry pluginMenuEntry(const vst3::PluginInfo& bundle, const std::vector<vst3::ClassInfo>* classes) {
    PluginMenuEntry e;
    // A null list and an empty one both count as unread: the bundle keeps a plain row under its
    // own name, with no class id set.
    const bool listed = classes && !classes->empty();
    if (listed)
        for (const vst3::ClassInfo& c : *classes)
            if (!c.isInstrument) e.effects.push_back(c);
    const bool instrumentOnly = listed && e.effects.empty();
    // Instruments are already dropped here, so a bundle of two effects and one instrument nests
    // two rows, while one effect and one instrument give a single row.
    if (e.effects.size() >= 2) {
        e.nested = true;
        e.label = bundle.name;
        e.tooltip = bundle.path;
        return e;
    }
    if (e.effects.size() == 1) {
        e.label = e.effects[0].name;
        e.classId = e.effects[0].cid;
        e.tooltip = e.effects[0].vendor.empty() ? bundle.path : e.effects[0].vendor + "\n" + bundle.path;
        // Cleared only after the label, class id and vendor were copied out of its first element.
        e.effects.clear();
        return e;
    }
    e.label = bundle.name;
    if (instrumentOnly) {
        e.label += " (instrumento)";
        e.enabled = false;
        e.tooltip = "Los instrumentos VST3 aun no se pueden alojar (PENDIENTE).";
    } else {
        e.tooltip = bundle.path;
    }
    return e;
}

std::string pluginRescanTooltip(const std::vector<std::string>& folders) {
    std::string t = "Busca archivos .vst3 sin cargarlos en:";
    for (const std::string& f : folders) t += "\n" + f;
    return t;
}

PluginParamWidget pluginParamWidget(int32_t stepCount) {
    if (stepCount == 1) return PluginParamWidget::Toggle;
    // The combo lists stepCount + 1 items, so 64 gives 65 rows; 0, negative counts and 65 upwards
    // become a slider.
    if (stepCount >= 2 && stepCount <= 64) return PluginParamWidget::Choice;
    return PluginParamWidget::Slider;
}

int pluginChoiceIndex(int32_t stepCount, double value) {
    // With 4 steps, 0.6 gives 2.4 and so index 2, while 0.625 gives 2.5 and so index 3.
    const double v = std::round(double(stepCount) * value);  // std::round: halves away from zero
    if (v < 0) return 0;
    if (v > stepCount) return stepCount;
    return int(v);
}

std::string lowerAscii(const std::string& text) {
    std::string out = text;
    // Only A to Z change; the bytes of accented UTF-8 letters stay as they are, so those match
    // only in the same case.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool pluginParamListed(const vst3::ParamInfo& p, const std::string& lowerFilter) {
    if (p.hidden || p.bypass) return false;
    // The filter must arrive already lowered, since only the title is lowered here.
    return lowerFilter.empty() || lowerAscii(p.title).find(lowerFilter) != std::string::npos;
}

const char* pluginParamsEmptyText(bool pluginHasParams) {
    return pluginHasParams ? "Ningun parametro coincide." : "El plugin no publica parametros.";
}

std::string pluginEditLabel(const std::string& pluginName) { return "Plugin: " + pluginName; }

}  // namespace tavro
