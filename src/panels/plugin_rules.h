// The plug-in menu's and the generic parameter editor's decisions, free of any window: the
// entry a scanned bundle gets (label, tooltip, nested or disabled), the list caps, the rescan
// tooltip, the widget a parameter's step count asks for, the combo's selected item and the
// parameter filter. Pure functions; any thread (the panels call them on the UI thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst3/plugin.h"
#include "vst3/plugin_scan.h"

namespace tavro {

constexpr int kPluginMenuMaxEntries = 400;
constexpr int kPluginParamMaxRows = 300;
constexpr size_t kPluginFilterBytes = 64;  // buffer size: at most 63 bytes of text

// One bundle of the "Plugin VST3" submenu.
struct PluginMenuEntry {
    bool nested = false;                   // two or more effect classes: a submenu of them
    bool enabled = true;                   // false for an instrument-only bundle
    std::string label;                     // shown as written, never read as format or id syntax
    std::string tooltip;
    std::string classId;                   // for a single item: the class to load ("" = first)
    std::vector<vst3::ClassInfo> effects;  // for a nested menu: one item per effect class
};

// The entry of `bundle` whose module information listed `classes` (null or empty: none).
PluginMenuEntry pluginMenuEntry(const vst3::PluginInfo& bundle, const std::vector<vst3::ClassInfo>* classes);

// "Busca archivos .vst3 sin cargarlos en:" and each folder on a line of its own.
std::string pluginRescanTooltip(const std::vector<std::string>& folders);

// The widget of a parameter, by its step count.
enum class PluginParamWidget { Toggle, Choice, Slider };
PluginParamWidget pluginParamWidget(int32_t stepCount);

// The combo item a normalised value selects: stepCount * value rounded, halves away from zero.
int pluginChoiceIndex(int32_t stepCount, double value);

// ASCII letters turned to lower case byte by byte; every other byte kept.
std::string lowerAscii(const std::string& text);

// A parameter gets a row when it is neither hidden nor the bypass, and its lower-cased title
// holds `lowerFilter` (an empty filter holds every title).
bool pluginParamListed(const vst3::ParamInfo& p, const std::string& lowerFilter);

// Shown in the list area when no row was drawn.
const char* pluginParamsEmptyText(bool pluginHasParams);

// The undo label of an edit in the generic editor.
std::string pluginEditLabel(const std::string& pluginName);

}  // namespace tavro
