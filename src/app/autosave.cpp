// The recovery copy of a modified project, written at a fixed interval into the
// configuration folder's "Recovery" with the project file it belongs to inside it; its removal
// after a save; the start-up check of a copy left by a run that did not end (whose project,
// and whether the project file is newer); and "Recuperar" of that offer.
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

namespace {

// What writes of the copy and its record cut short left in "Recovery": their ".tmp" siblings,
// nothing else.
void removeRecoveryTemporaries(const fs::path& recovery) {
    removeStaleTemporaries(recovery, temporariesOf({"autosave.tavro", "recovery.json"}));
}

}  // namespace

void App::autosaveTick() {
    if (!projectOpen || !dirty || settings.autosaveMinutes <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    const auto interval = std::chrono::nanoseconds(int64_t(settings.autosaveMinutes) * 60'000'000'000LL);
    if (now - lastAutosave < interval) return;
    lastAutosave = now;

    // The recovery copy holds the plug-in settings the user hears, as a save does.
    syncPluginStates();
    const fs::path recovery = appDataDir() / "Recovery";
    const std::string time = isoTimestamp();
    std::string error, text;
    try {
        const fs::path base = projectPath.empty() ? recovery : utf8ToPath(projectPath).parent_path();
        // The copy names its own project file: written in the same atomic step, the two can
        // never disagree, however the run ends.
        text = projectToJson(project, media, base, {{kCopyProjectFileKey, projectPath}, {kCopyTimeKey, time}});
    } catch (const std::exception&) {
        error = "no se pudo preparar la copia del proyecto";
    }
    // The folder is made at start-up; made again should it have been removed since.
    std::error_code ec;
    fs::create_directories(recovery, ec);
    removeRecoveryTemporaries(recovery);
    if (text.empty() || !writeFileAtomic(recovery / "autosave.tavro", text, error)) {
        // Said once and kept in the status bar until a copy is written again; retried after
        // the next interval.
        const bool first = autosaveError.empty();
        autosaveError = "No se pudo escribir el autoguardado de recuperacion: " + error;
        if (first) toast(autosaveError, toast_colour::kWarning, 10.0);
        return;
    }
    autosaveError.clear();
    // The record is read only for a copy without its own origin (written by an older version).
    writeFileAtomic(recovery / "recovery.json", recoveryRecordText(projectPath, time), error);
    statusText = "Autoguardado de recuperacion " + isoTimestamp().substr(11);
}

void App::removeAutosave() {
    // The copy offered at start-up waits for the user's choice; only this run's own copy goes.
    if (!recoveryAutosavePath.empty()) return;
    const fs::path recovery = appDataDir() / "Recovery";
    std::error_code ec;
    fs::remove(recovery / "autosave.tavro", ec);
    fs::remove(recovery / "recovery.json", ec);
}

void App::checkRecovery() {
    const fs::path config = appDataDir();
    const fs::path lock = config / "session.lock";
    const fs::path autosave = config / "Recovery" / "autosave.tavro";
    removeRecoveryTemporaries(config / "Recovery");
    recoveryAutosavePath.clear();
    recoveryProjectFile.clear();
    recoveryStale = false;
    std::error_code ec;
    if (!fs::exists(lock, ec) || !fs::exists(autosave, ec)) return;
    recoveryAutosavePath = pathToUtf8(autosave);
    std::string text, error, time;
    // The copy's own origin first; the separate record only for a copy written without one.
    if (!readFile(autosave, text, error) || !recoveryCopyOrigin(text, recoveryProjectFile, time)) {
        recoveryProjectFile.clear();
        if (readFile(config / "Recovery" / "recovery.json", text, error))
            recoveryProjectFile = recoveryRecordProjectFile(text);
    }
    // A project file written after the copy (a save whose removal of the copy was cut short, or
    // another program's) holds newer work than the copy. Both times come from the file system,
    // so a clock changed between the runs does not matter.
    if (!recoveryProjectFile.empty()) {
        try {
            const fs::path file = utf8ToPath(recoveryProjectFile);
            const auto fileTime = fs::last_write_time(file, ec);
            if (!ec) {
                const auto copyTime = fs::last_write_time(autosave, ec);
                recoveryStale = !ec && fileTime > copyTime;
            }
        } catch (const std::exception&) {
            recoveryStale = false;
        }
    }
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

void App::discardRecovery(const std::string& stamp) {
    if (recoveryAutosavePath.empty()) return;
    std::error_code ec;
    try {
        const fs::path dest = appDataDir() / "Recovery" / discardedAutosaveName(stamp);
        fs::rename(utf8ToPath(recoveryAutosavePath), dest, ec);
    } catch (const fs::filesystem_error&) {
        // A failed rename leaves the autosave where it was; the offer still ends.
    }
    recoveryAutosavePath.clear();
}

}  // namespace tavro
