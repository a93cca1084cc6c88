// The "Plugin VST3" submenu of the add-effect popup: the scanned bundles (nested when a bundle
// holds several effects), loading a bundle from a typed path, adding a plug-in folder and
// scanning again. The first opening in a run scans the folders (in a job, the menu saying that
// it is searching meanwhile). UI thread only; a load blocks the frame.
#include <algorithm>

#include "foundation/file_dialogs.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "panels/plugin_panels.h"
#include "panels/plugin_rules.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_scan.h"

namespace tavro {

namespace {

// The key naming `chain`: the first track owning this very vector, else the first bus, else
// the master.
std::string chainKeyOf(App& app, const std::vector<Effect>& chain) {
    for (const Track& t : app.project.tracks)
        if (&t.inserts == &chain) return "t:" + t.id;
    for (const Bus& b : app.project.buses)
        if (&b.inserts == &chain) return "b:" + b.id;
    return "m";
}

// The row's text drawn by hand over an unlabelled selectable of its size.
void drawRowText(const ImVec2& at, const std::string& label, bool enabled) {
    const ImU32 col = ImGui::GetColorU32(enabled ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    const char* b = label.data();
    ImGui::GetWindowDrawList()->AddText(at, col, b, b + label.size());
    ImGui::LogRenderedText(&at, b, b + label.size());
}

// The distinct folders of the project's slots whose plug-in was refused for lying outside the
// plug-in folders, in chain order.
std::vector<std::string> refusedPluginFolders(App& app) {
    std::vector<std::string> folders;
    auto visit = [&](const std::vector<Effect>& chain) {
        for (const Effect& e : chain) {
            const PluginFx* fx = asPluginFx(findFxInstance(app.fxInstances, e.id));
            if (!fx || fx->plugin || fx->blockedFolder.empty()) continue;
            if (std::find(folders.begin(), folders.end(), fx->blockedFolder) == folders.end())
                folders.push_back(fx->blockedFolder);
        }
    };
    for (const Track& t : app.project.tracks) visit(t.inserts);
    for (const Bus& b : app.project.buses) visit(b.inserts);
    visit(app.project.masterInserts);
    return folders;
}

}  // namespace

bool pluginMenuRow(const char* id, const std::string& label, bool enabled) {
    const char* b = label.data();
    const ImVec2 size = ImGui::CalcTextSize(b, b + label.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::BeginDisabled(!enabled);
    const bool chosen = ImGui::Selectable(id, false, 0, ImVec2(size.x, size.y));
    ImGui::EndDisabled();
    drawRowText(at, label, enabled);
    return chosen && enabled;
}

// The scan reads the module information of the rows the menu shows.
static_assert(App::kPluginClassesReadAtScan == size_t(kPluginMenuMaxEntries));

void drawPluginMenu(App& app, std::vector<Effect>& chain) {
    if (!ImGui::BeginMenu("Plugin VST3")) return;
    if (!app.pluginsScanned && !app.pluginScanRunning) app.scanPlugins();
    const std::string key = chainKeyOf(app, chain);

    ImGui::TextDisabled("Cargar un plugin ejecuta su codigo dentro de TAVRO.");
    ImGui::TextDisabled("Usa solo plugins de fuentes de confianza.");
    ImGui::Separator();
    // The folders of the project's plug-ins that were refused for lying outside the plug-in
    // folders, first: the producer may trust them, which loads those plug-ins.
    std::string trusted;
    const std::vector<std::string> refused = refusedPluginFolders(app);
    for (const std::string& folder : refused) {
        if (ImGui::MenuItem(("Anadir la carpeta de plugins del proyecto: " + folder).c_str())) trusted = folder;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "El proyecto usa plugins de esta carpeta, que no esta entre las carpetas de "
                                    "plugins. Anadela solo si confias en su origen: su codigo se ejecutara.");
    }
    if (!refused.empty()) ImGui::Separator();
    if (app.pluginScanRunning)
        ImGui::TextDisabled("Buscando plugins VST3...");
    else if (app.pluginBundles.empty())
        ImGui::TextDisabled("No hay plugins VST3 en las carpetas conocidas.");

    // The chosen plug-in is loaded after the list, so that the scan results stay untouched
    // while they are drawn.
    std::string chosenPath, chosenClass;
    bool chosen = false;
    const int n = int(app.pluginBundles.size());
    for (int i = 0; i < n; ++i) {
        if (i == kPluginMenuMaxEntries) {
            ImGui::TextDisabled("(hay mas: usa \"Cargar desde una ruta\")");
            break;
        }
        const vst3::PluginInfo& bundle = app.pluginBundles[i];
        const PluginMenuEntry entry = pluginMenuEntry(bundle, app.pluginClassesOf(bundle.path));
        ImGui::PushID(bundle.path.data(), bundle.path.data() + bundle.path.size());
        if (entry.nested) {
            // The menu's own label is spaces as wide as the name; the name is drawn over them.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float w = ImGui::CalcTextSize(entry.label.data(), entry.label.data() + entry.label.size()).x;
            const int spaces = std::max(1, int(w / std::max(1.0f, ImGui::CalcTextSize(" ").x)) + 1);
            const std::string blank = std::string(size_t(spaces), ' ') + "###bundle";
            const bool open = ImGui::BeginMenu(blank.c_str());
            drawRowText(at, entry.label, true);
            const bool hovered = ImGui::IsItemHovered();
            if (open) {
                for (size_t c = 0; c < entry.effects.size(); ++c) {
                    ImGui::PushID(int(c));
                    if (pluginMenuRow("##class", entry.effects[c].name, true)) {
                        chosen = true;
                        chosenPath = bundle.path;
                        chosenClass = entry.effects[c].cid;
                    }
                    ImGui::PopID();
                }
                ImGui::EndMenu();
            }
            if (hovered) ImGui::SetTooltip("%s", entry.tooltip.c_str());
        } else {
            if (pluginMenuRow("##item", entry.label, entry.enabled)) {
                chosen = true;
                chosenPath = bundle.path;
                chosenClass = entry.classId;
            }
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", entry.tooltip.c_str());
        }
        ImGui::PopID();
    }

    ImGui::Separator();
    if (ImGui::MenuItem("Cargar desde una ruta...")) {
        app.windows.pathPrompt.title = "Plugin VST3: escribe la ruta completa del paquete .vst3";
        app.windows.pathPrompt.callback = [&app, key](const std::string& text) {
            app.addPluginToChain(key, text, "");
        };
        app.windows.pathPrompt.open = true;
    }
    if (ImGui::MenuItem("Anadir carpeta de plugins...")) {
        const FileDialogResult r = pickFolderDialog("Carpeta de plugins VST3", "");
        if (r.native) {
            if (r.accepted && !r.paths.empty()) app.addPluginFolder(r.paths.front());
        } else {
            app.windows.pathPrompt.title = "Carpeta de plugins VST3: escribe su ruta completa";
            app.windows.pathPrompt.callback = [&app](const std::string& text) { app.addPluginFolder(text); };
            app.windows.pathPrompt.open = true;
        }
    }
    if (ImGui::MenuItem("Volver a buscar plugins")) app.scanPlugins();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", pluginRescanTooltip(app.pluginSearchFolders()).c_str());
    ImGui::EndMenu();
    if (!trusted.empty()) app.addPluginFolder(trusted);
    if (chosen) app.addPluginToChain(key, chosenPath, chosenClass);
}

}  // namespace tavro
