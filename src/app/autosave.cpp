// The recovery copy of a modified project, written at a fixed interval into the
// configuration folder's "Recovery", and "Recuperar" of the recovery offer found at start-up.
// UI thread only; the writes are synchronous and atomic.
#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/recovery_record.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "model/project_file.h"

namespace tavro {

namespace fs = std::filesystem;

void App::autosaveTick() {
    if (!projectOpen || !dirty || settings.autosaveMinutes <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::nanoseconds(int64_t(settings.autosaveMinutes) * 60'000'000'000LL);
    if (now - lastAutosave < interval) return;
    lastAutosave = now;

    // The recovery copy holds the plug-in settings the user hears, as a save does.
    syncPluginStates();
    const fs::path recovery = appDataDir() / "Recovery";
    std::string error, text;
    try {
        const fs::path base = projectPath.empty() ? recovery : utf8ToPath(projectPath).parent_path();
        text = projectToJson(project, media, base);
    } catch (const std::exception&) {
        return;  // retried after the next interval
    }
    if (!writeFileAtomic(recovery / "autosave.tavro", text, error)) return;
    writeFileAtomic(recovery / "recovery.json", recoveryRecordText(projectPath, isoTimestamp()), error);
    statusText = "Autoguardado de recuperacion " + isoTimestamp().substr(11);
}

bool App::recoverAutosave() {
    if (recoveryAutosavePath.empty()) return false;
    const std::string autosave = recoveryAutosavePath;
    recoveryAutosavePath.clear();
    if (!openProject(autosave)) return false;
    // The record is outside input: only a project file path may become the save target.
    projectPath = usableRecoveryTarget(recoveryProjectFile) ? recoveryProjectFile : std::string();
    // The autosave is replaced at the next run: the recent list names the project file instead.
    auto& recent = settings.recentProjects;
    recent.erase(std::remove(recent.begin(), recent.end(), autosave), recent.end());
    if (!projectPath.empty()) settings.addRecentProject(projectPath);
    std::string settingsError;
    settings.save(settingsError);
    dirty = true;
    toast("Trabajo recuperado. Revisa y guarda (Ctrl+S).", toast_colour::kSuccess, 8.0);
    return true;
}

}  // namespace tavro
