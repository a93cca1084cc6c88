// The plug-in menu of the effect chains and the generic parameter editor of the effect editor.
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace tavro {

// The "Plugin VST3" submenu for `chain` (a chain of the open project, compared by identity).
// Called every frame while the add-effect popup is open.
void drawPluginMenu(App& app, std::vector<Effect>& chain);

// The generic editor of a plug-in slot, drawn into the current window.
void drawPluginParams(App& app, Effect& slot);

// A menu row whose label is outside input (a bundle or class name): drawn as written, with no
// "%", "##" or line break read as format or id syntax. `id` must be unique in the menu.
bool pluginMenuRow(const char* id, const std::string& label, bool enabled);

}  // namespace tavro
