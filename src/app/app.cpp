// The application object's life: construction, start-up, the frame's tick (run before the
// panels' drawing pass), shutdown, the quit request, font rebuilds between frames and the
// layout text. UI thread only.
#include "app/app.h"
#include "app/recovery_record.h"

#include <SDL.h>

#include <filesystem>
#include <system_error>

#include "export/lame_library.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/user_folders.h"
#include "imgui.h"
#include "nlohmann/json.hpp"
#include "ui/theme.h"
#include "vst3/plugin_fx.h"

namespace tavro {

namespace fs = std::filesystem;

App::App(SDL_Window* w, std::string assets, std::string base)
    : window(w), assetsDir(std::move(assets)), baseDir(std::move(base)) {
    // Plug-in slots of every render graph (live and offline) are hosted by PluginFx.
    installPluginFxHooks();
    // The MP3 encoder is looked for beside the program before the system's folders.
    setLameFolder(baseDir);
    // Key presses are read from the UI library's queue from the next frame on (when there is
    // a UI context already; else the first frame's shortcuts start reading).
    keyPresses.attach();
}

// Jobs end before the members their completions touch are destroyed (the job manager is
// declared before them, so it would otherwise run those completions last).
App::~App() {
    importWaiting.clear();  // no further decode starts from the completions run below
    jobs.cancelAll();
    jobs.waitAll();
}

float App::uiScaleFactor() const { return dpiScale * settings.uiScale; }

void App::startup() {
    // 1. Reference times of the autosave timer and of this session.
    lastAutosave = std::chrono::steady_clock::now();
    sessionStart = lastAutosave;

    // 2. Settings: a damaged file keeps the defaults and says so.
    std::string error;
    if (!settings.load(error)) toast(error, toast_colour::kWarning, 4.0);
    usePluginFolders();

    // 3. Projects folder.
    if (settings.projectsDir.empty()) settings.projectsDir = pathToUtf8(defaultProjectsDir() / "Proyectos");

    // 4. Configuration sub-folders; errors are ignored.
    const fs::path config = appDataDir();
    std::error_code ec;
    fs::create_directories(config / "Recovery", ec);
    fs::create_directories(config / "workspaces", ec);
    // What writes of the previous run cut short left there: the settings, the session lock and
    // the layout (those of the recovery copy and its record go with the crash check below).
    removeStaleTemporaries(config, temporariesOf({"settings.json", "session.lock", "layout.ini"}));

    // 5. Layout file. The UI library's own writer is left off (it writes in place); the text is
    // read here and written by saveLayout.
    const fs::path layout = config / "layout.ini";
    layoutIniPath = pathToUtf8(layout);
    needDockLayout = !fs::exists(layout, ec);
    if (ImGui::GetCurrentContext()) {
        ImGui::GetIO().IniFilename = nullptr;
        std::string text;
        if (!needDockLayout && readFile(layout, text, error))
            ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
    }

    // 6. Fonts and style.
    if (ImGui::GetCurrentContext()) rebuildFonts();

    // 7. Crash check: a lock left by the previous run together with an autosave.
    const fs::path lock = config / "session.lock";
    checkRecovery();

    // 8. Session lock, removed again by shutdown.
    writeFileAtomic(lock, isoTimestamp(), error);

    // 9. The browser's first folder: the last one browsed while it still exists, else the
    // first place, else none.
    openBrowserFolder(browserStartFolder(settings.lastBrowseDir));

    // 10-11. Audio engine and device.
    std::string audioError;
    if (!engine.ensureContext(audioError)) toast(audioError, toast_colour::kError, 8.0);
    openAudioDevice();
    registerCommands();

    // 13. First-run dialog.
    windows.firstRun.open = !settings.firstRunDone;
}

void App::tick() {
    // 0. Where this frame began, for the toasts raised later in it (see toastClock).
    uiFrameMark_ = ImGui::GetFrameCount();
    uiFrameStart_ = std::chrono::steady_clock::now();
    // 1. Completions of finished jobs (those left over when many end at once run in the next
    // frames), then the clip render schedulers and the assistant's steps (they run every frame
    // while a project is open, whether or not its window is shown).
    jobs.poll(kFrameJobBudget);
    if (importSyncDue) {
        importSyncDue = false;
        syncEngine();
    }
    restoreEnsureRendered();
    tuneEnsureRendered();
    if (projectOpen) runProducerPlan();
    // 2. Graphs and preview buffers the audio thread no longer uses.
    engine.collectGraphs();
    collectPreviewBuffers();
    // 3. Meters.
    updateMeters();
    // 4. Audio input: monitoring, metronome, input meter, the take and the latency test.
    updateAudioInput();

    // 6. The recovery copy of a modified project, once the interval has passed.
    autosaveTick();

    // 7. The global shortcuts, before any window is drawn.
    handleShortcuts();

    // 8. Window title, handed over only when it changed.
    const std::string title = windowTitle(projectOpen, dirty, project.name);
    if (title != lastTitle_) {
        lastTitle_ = title;
        if (window) SDL_SetWindowTitle(window, title.c_str());
    }
}

std::string windowTitle(bool projectOpen, bool dirty, const std::string& name) {
    const std::string brand = "TAVRO STUDIO AI";
    if (!projectOpen) return brand;
    const std::string prefix = dirty ? "* " : "", suffix = " - " + brand;
    return prefix + cutUtf8(name, kMaxWindowTitleBytes - prefix.size() - suffix.size()) + suffix;
}

void App::shutdown() {
    // 1. A running voice training is asked to pause and recorded "paused" first.
    voiceTrainPauseOnExit();
    // 2. Every job stops, its thread is joined and its completion runs; files waiting to be
    // imported are not started.
    importWaiting.clear();
    jobs.cancelAll();
    jobs.waitAll();
    // 3. Preview off, device closed.
    engine.startPreview(nullptr);
    engine.closeDevice();
    // 4. Layout, 5. settings; their errors are not shown.
    saveLayout();
    std::string error;
    settings.save(error);
    // 6. Session lock, then the autosave.
    const fs::path config = appDataDir();
    std::error_code ec;
    fs::remove(config / "session.lock", ec);
    fs::remove(config / "Recovery" / "autosave.tavro", ec);
    fs::remove(config / "Recovery" / "recovery.json", ec);
}

bool App::requestQuit() {
    if (dirty && projectOpen) {
        windows.unsavedChanges.open = true;
        return false;
    }
    quitRequested = true;
    return true;
}

void App::rebuildFonts() {
    const float scale = uiScaleFactor();
    loadFonts(assetsDir, scale * fontOversample);
    ImGui::GetIO().FontGlobalScale = 1.0f / fontOversample;
    applyStyle(scale);
    fontsDirty = false;
}

void App::applyPendingLayout() {
    if (pendingLayoutIni.empty()) return;
    ImGui::LoadIniSettingsFromMemory(pendingLayoutIni.data(), pendingLayoutIni.size());
    pendingLayoutIni.clear();
}

void App::saveLayout() {
    if (layoutIniPath.empty() || !ImGui::GetCurrentContext()) return;
    size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    std::string error;
    try {
        writeFileAtomic(utf8ToPath(layoutIniPath), std::string_view(text, size), error);
    } catch (const std::exception&) {}
}

}  // namespace tavro
