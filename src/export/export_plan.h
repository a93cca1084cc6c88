// The export launch's headless part: the choices of the export dialog, turned into the files
// of one run (the mix, or one file per track for stems) with a render graph each and the
// writer settings; then the run itself on the export job's thread, file after file, with one
// progress over all files. The application object owns the choices and calls these from
// its startExport (UI thread) and from the job body it submits (job thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/instance_maps.h"
#include "engine/render_graph.h"
#include "export/export_job.h"
#include "model/project.h"

namespace tavro {

// What the export dialog edits (the member App::exportChoices).
struct ExportChoices {
    int32_t range = 0;   // 0 whole project, 1 loop, 2 active clip
    int32_t format = 1;  // index into kExportFormatNames
    bool dither = true;
    bool normalize = false;
    float normalizePeakDb = -1.0f;  // -12..0 in the dialog
    bool stems = false;
    char name[256] = {};  // base file name, UTF-8, NUL-terminated
};

inline constexpr int kExportFormatCount = 8;
inline constexpr std::array<const char*, kExportFormatCount> kExportFormatNames = {
    "WAV PCM 16 bits", "WAV PCM 24 bits",    "WAV 32 bits flotante",    "FLAC 16 bits",
    "FLAC 24 bits",    "MP3 320 kb/s (CBR)", "MP3 V0 (VBR, ~245 kb/s)", "MP3 192 kb/s (CBR)"};

inline bool isMp3Format(int32_t format) { return format >= 5 && format < kExportFormatCount; }
// ".wav", ".flac" or ".mp3".
const char* exportExtension(int32_t format);

// One output file of a run: its own render graph (fresh effect and instrument instances).
struct ExportItem {
    std::unique_ptr<RenderGraph> graph;
    std::filesystem::path path;
};

struct ExportPlan {
    std::vector<ExportItem> items;
    ExportSettings settings;  // the same for every item but the path
};

// Where exports go: <projectDir>/Exports for a saved project (projectDir not empty), else
// <projectsFolder>/Exports.
std::filesystem::path exportFolder(const std::filesystem::path& projectDir,
                                   const std::filesystem::path& projectsFolder);

// True for the name of the ".part" sibling an export writes in that folder: an export's file
// name ("<name>.wav", ".flac" or ".mp3", something before the extension) followed by ".part".
bool isExportTemporaryName(std::string_view name);

// The writer settings of a format: sample format, FLAC/MP3 flags, MP3 rate and mode, the
// title, the dither choice with the seed 24301, the normalisation choice.
ExportSettings exportSettingsFor(const ExportChoices& choices, const std::string& title);

// The files a run of `choices` writes, in the order it writes them: <base><ext>, or one
// "<base> - <track><ext>" per track that has clips (a name an earlier stem took gets " (2)",
// " (3)", ...). The base is the name choice, else the project title, made file-name-safe.
std::vector<std::filesystem::path> exportPaths(const Project& project, const ExportChoices& choices,
                                               const std::filesystem::path& folder);

// The file names of `paths`, joined by ", ".
std::string exportFileNames(const std::vector<std::filesystem::path>& paths);

// Range, names and one graph per file. The mix is built with `slots` (the application's
// meter-slot map); each stem is built from a copy of the project with every solo cleared and
// every other track muted, with a slot map of its own; tracks without clips get no file,
// and a stem whose file name an earlier one took gets " (2)", " (3)", ... Whole-project
// ranges grow by the longest tail of the graphs. False with the toast text when the range
// holds nothing. Does not create the folder.
bool planExport(const Project& project, const MediaPool& media, MeterSlotMap& slots,
                const ExportChoices& choices, const std::string& activeClipId,
                const std::filesystem::path& folder, ExportPlan& plan, std::string& error);

// Runs every item in order (job thread). Progress over all files, (index + progress of the
// file) / count, is mirrored every 30 ms into shared.progress and *jobProgress; shared.cancel
// (the dialog's Cancelar) stops the running file, and *jobCancel (shutdown) is passed on to
// it. Stops at the first result that is not ok; later files are not written.
std::vector<ExportResult> runExportPlan(const ExportPlan& plan, ExportProgress& shared,
                                        std::atomic<double>* jobProgress, const std::atomic<bool>* jobCancel);

// Whether a run counts as verified: at least one result, each ok and passing its
// read-back checks (audibility included: a silent file is not a verified export).
bool exportRunVerified(const std::vector<ExportResult>& results);

}  // namespace tavro
