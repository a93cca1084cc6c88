// The export launch: the export dialog's choices become one background job that renders,
// writes and verifies each output file in turn; its completion keeps the results and says
// how it went. startExport and the completion run on the UI thread, the job body on the
// job's thread (it touches only the plan it owns and the shared ExportProgress).
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/app.h"
#include "export/lame_library.h"
#include "foundation/files.h"
#include "foundation/paths.h"

namespace tavro {

namespace fs = std::filesystem;

fs::path App::exportFolderPath() const {
    const std::string dir = projectDir();
    return exportFolder(dir.empty() ? fs::path() : utf8ToPath(dir), utf8ToPath(settings.projectsDir));
}

std::vector<fs::path> App::exportFilesToReplace() const {
    std::vector<fs::path> existing;
    for (const fs::path& path : exportPaths(project, exportChoices, exportFolderPath())) {
        std::error_code ec;
        if (fs::exists(path, ec)) existing.push_back(path);
    }
    return existing;
}

void App::startExport() {
    if (exporting) return;
    // Started while a clip's audio is still being decoded (just after a project opens), the
    // run would write silence in its place and call the file verified: it waits for the audio.
    for (const Track& track : project.tracks)
        for (const Clip& clip : track.clips) {
            if (clip.mediaId.empty()) continue;
            const auto it = media.find(clip.mediaId);
            if (it != media.end() && it->second && !it->second->buffer && !it->second->missing) {
                toast("Espera a que termine de cargar el audio del proyecto", toast_colour::kWarning, 4.0);
                return;
            }
        }
    // The offline graphs load fresh plug-ins from the slots' blobs: they get the live states.
    syncPluginStates();

    auto plan = std::make_shared<ExportPlan>();
    std::string error;
    const fs::path folder = exportFolderPath();
    if (!planExport(project, media, meterSlots, exportChoices, activeClipId, folder, *plan, error)) {
        toast(error, toast_colour::kWarning, 6.0);
        return;
    }
    if (isMp3Format(exportChoices.format) && !isMp3Available(&error)) {
        toast(error, toast_colour::kError, 8.0);
        return;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows per file, from the writer
    // Parts of exports that a run cut short; none of this run's is open yet.
    removeStaleTemporaries(folder, isExportTemporaryName);

    exporting = true;
    exportResults.clear();
    exportProgress = std::make_shared<ExportProgress>();
    auto progress = exportProgress;
    jobs.submit("Exportando", [this, plan, progress](Job& job) mutable -> JobManager::Completion {
        auto results = std::make_shared<std::vector<ExportResult>>(
            runExportPlan(*plan, *progress, &job.progress, &job.cancel));
        // The plan's graphs (and the plug-ins in them) are released by the completion, on the
        // UI thread.
        return [this, results, plan = std::move(plan)]() mutable {
            plan.reset();
            exporting = false;
            exportResults = std::move(*results);
            if (exportRunVerified(exportResults))
                toast("Exportacion terminada y verificada", toast_colour::kSuccess, 5.0);
            else
                toast("La exportacion tuvo problemas: revisa el informe", toast_colour::kError, 8.0);
        };
    });
}

}  // namespace tavro
