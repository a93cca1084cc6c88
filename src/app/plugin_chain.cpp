// Plug-ins into effect chains: the scan of the VST3 folders kept by the application object, the
// chain keys that name a chain for work finishing after a menu has closed, adding a plug-in
// slot with the instance already loaded, and the user's own plug-in folders. UI thread; the
// scan runs in a job ("Buscando plugins VST3"), a load blocks the frame while it runs.
#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "model/model_ops.h"
#include "vst3/plugin_folders.h"
#include "vst3/plugin_fx.h"
#include "vst3/plugin_state.h"

namespace tavro {

std::vector<std::string> App::pluginSearchFolders() const {
    std::vector<std::string> folders = vst3::defaultSearchFolders();
    folders.insert(folders.end(), settings.vst3Folders.begin(), settings.vst3Folders.end());
    return folders;
}

void App::usePluginFolders() { vst3::setPluginFolders(pluginSearchFolders()); }

void App::scanPlugins() {
    if (pluginScanRunning) {
        // The folders may have changed since that scan began: one more follows it.
        pluginScanAgain = true;
        return;
    }
    const std::vector<std::string> folders = pluginSearchFolders();
    // The loader takes the folders at once; only the listing waits for the job.
    vst3::setPluginFolders(folders);
    pluginScanRunning = true;
    jobs.submit("Buscando plugins VST3", [this, folders](Job&) -> JobManager::Completion {
        std::vector<vst3::PluginInfo> bundles;
        std::map<std::string, std::vector<vst3::ClassInfo>> classes;
        try {
            bundles = vst3::scanBundles(folders);
            // The menu shows the first bundles only; the others' files are read when asked for.
            for (size_t i = 0; i < bundles.size() && i < kPluginClassesReadAtScan; ++i)
                classes[bundles[i].path] = vst3::readModuleInfo(bundles[i]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[plugins] la busqueda fallo: %s\n", e.what());
        }
        return [this, bundles = std::move(bundles), classes = std::move(classes)]() mutable {
            pluginBundles = std::move(bundles);
            pluginClasses = std::move(classes);
            pluginsScanned = true;
            pluginScanRunning = false;
            if (pluginScanAgain) {
                pluginScanAgain = false;
                scanPlugins();
                return;
            }
            if (pluginScanToast) {
                pluginScanToast = false;
                toast(std::to_string(pluginBundles.size()) + " plugin(s) VST3 encontrados", toast_colour::kInfo,
                      4.0);
            }
        };
    });
}

const std::vector<vst3::ClassInfo>* App::pluginClassesOf(const std::string& bundlePath) {
    if (const auto it = pluginClasses.find(bundlePath); it != pluginClasses.end()) return &it->second;
    const auto b = std::find_if(pluginBundles.begin(), pluginBundles.end(),
                                [&](const vst3::PluginInfo& p) { return p.path == bundlePath; });
    if (b == pluginBundles.end()) return nullptr;
    return &(pluginClasses[bundlePath] = vst3::readModuleInfo(*b));
}

std::vector<Effect>* App::chainByKey(const std::string& key) {
    if (key.size() <= 1) return key == "m" ? &project.masterInserts : nullptr;
    if (key.rfind("t:", 0) == 0) {
        Track* t = project.findTrack(key.substr(2));
        return t ? &t->inserts : nullptr;
    }
    if (key.rfind("b:", 0) == 0) {
        Bus* b = project.findBus(key.substr(2));
        return b ? &b->inserts : nullptr;
    }
    return nullptr;
}

bool App::addPluginToChain(const std::string& key, const std::string& bundlePath,
                           const std::string& classId) {
    std::vector<Effect>* chain = chainByKey(key);
    if (!chain) return false;
    if (chain->size() >= kMaxChainEffects) {
        toast("La cadena de efectos esta llena", toast_colour::kWarning, 5.0);
        return false;
    }
    std::string error;
    usePluginFolders();
    std::unique_ptr<vst3::Plugin> plugin =
        vst3::Plugin::load(bundlePath, classId, project.sampleRate, PluginFx::kMaxBlock, error);
    if (!plugin) {
        if (error.rfind(vst3::kOutsidePluginFolders, 0) == 0)
            error += ". Si confias en el, anade su carpeta con \"Anadir carpeta de plugins...\".";
        toast("No se pudo cargar el plugin: " + error, toast_colour::kError, 10.0);
        return false;
    }
    PluginRef ref;
    ref.path = bundlePath;
    ref.uid = plugin->info().cid;
    ref.name = plugin->info().name.empty() ? "Plugin VST3" : plugin->info().name;
    ref.vendor = plugin->info().vendor;
    if (!vst3::captureState(*plugin, ref.state)) ref.state.clear();

    checkpoint("Anadir " + ref.name);
    chain = chainByKey(key);
    const std::string id = chain ? addPluginEffect(*chain, ref) : std::string();
    if (id.empty()) {
        markModified();
        return false;
    }
    // The engine sync below finds this instance under the slot's id and keeps it: the bundle
    // is loaded once.
    fxInstances[id] = std::make_shared<PluginFx>(std::move(plugin), ref, project.sampleRate);
    windows.fxEditor.effectId = id;
    windows.fxEditor.show = windows.fxEditor.focus = true;
    markModified();
    toast("Plugin anadido: " + ref.name, toast_colour::kInfo, 3.0);
    return true;
}

void App::addPluginFolder(const std::string& folder) {
    if (folder.empty()) return;
    if (std::find(settings.vst3Folders.begin(), settings.vst3Folders.end(), folder) ==
        settings.vst3Folders.end())
        settings.vst3Folders.push_back(folder);
    // A failed save still leaves the folder in this run's scans, but it would be gone at the
    // next start: the producer is told.
    std::string error;
    if (!settings.save(error))
        toast("No se pudieron guardar los ajustes: " + error, toast_colour::kError, 10.0);
    // The count is toasted when the scan's job has ended.
    pluginScanToast = true;
    scanPlugins();
    // The slots refused for lying outside the folders get fresh instances: those the folder
    // now holds load.
    bool refused = false;
    for (auto it = fxInstances.begin(); it != fxInstances.end();) {
        const PluginFx* fx = asPluginFx(it->second.get());
        if (fx && !fx->plugin && !fx->blockedFolder.empty()) {
            it = fxInstances.erase(it);
            refused = true;
        } else {
            ++it;
        }
    }
    if (refused) syncEngine();
}

}  // namespace tavro
