// The export launch's headless part (see export_plan.h). planExport on the UI thread,
// runExportPlan on the export job's thread.
#include "export/export_plan.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "foundation/jobs.h"
#include "foundation/paths.h"
#include "model/project_folder.h"

namespace tavro {

// Works from the raw format number, apart from exportSettingsFor, so the two must agree on every
// value: an extension that differs from the flac and mp3 flags would name a file after the wrong
// encoder. Anything outside 3 to 7, such as -1 or 8, gives ".wav", which fits the WAV fallback
// there.
const char* exportExtension(int32_t format) {
    if (format == 3 || format == 4) return ".flac";
    if (isMp3Format(format)) return ".mp3";
    return ".wav";
}

std::filesystem::path exportFolder(const std::filesystem::path& projectDir,
                                   const std::filesystem::path& projectsFolder) {
    return (projectDir.empty() ? projectsFolder : projectDir) / "Exports";
}

bool isExportTemporaryName(std::string_view name) {
    constexpr std::string_view kPart = ".part";
    // The length test comes first so that the subtraction in substr cannot wrap below zero.
    // "Mix.wav.part" leaves "Mix.wav" and matches; ".wav.part" leaves a bare ".wav", which fails
    // the strict size test in the loop. Case counts: "Mix.WAV.part" does not match.
    if (name.size() <= kPart.size() || name.substr(name.size() - kPart.size()) != kPart) return false;
    const std::string_view file = name.substr(0, name.size() - kPart.size());
    for (std::string_view ext : {".wav", ".flac", ".mp3"})
        if (file.size() > ext.size() && file.substr(file.size() - ext.size()) == ext) return true;
    return false;
}

ExportSettings exportSettingsFor(const ExportChoices& choices, const std::string& title) {
    const int32_t format = choices.format >= 0 && choices.format < kExportFormatCount ? choices.format : 1;
    ExportSettings s;
    switch (format) {
        case 0:
        case 3: s.wav.format = WavFormat::Pcm16; break;
        case 2:
        case 5:
        case 6:
        case 7: s.wav.format = WavFormat::Float32; break;
        default: s.wav.format = WavFormat::Pcm24; break;
    }
    s.wav.dither = choices.dither;
    // A fixed seed makes the dither repeatable, which the read-back in export_verify.cpp needs: it
    // quantises the source again from the seed in the options and compares sample by sample.
    s.wav.seed = 24301;
    s.flac = format == 3 || format == 4;
    s.mp3 = isMp3Format(format);
    s.mp3Options.bitrateKbps = format == 7 ? 192 : 320;
    s.mp3Options.vbr = format == 6;
    s.mp3Options.vbrQuality = 0;
    s.mp3Options.title = title;
    s.normalize = choices.normalize;
    s.normalizeDb = choices.normalizePeakDb;
    return s;
}

namespace {

std::unique_ptr<RenderGraph> buildFresh(const Project& p, const MediaPool& media, MeterSlotMap& slots) {
    return buildRenderGraph(p, media, slots, nullptr, nullptr);
}

}  // namespace

std::vector<std::filesystem::path> exportPaths(const Project& project, const ExportChoices& choices,
                                               const std::filesystem::path& folder) {
    // strnlen stops at the array's size, so a name filling all 256 bytes without a NUL is not read
    // past its end.
    const std::string name(choices.name, strnlen(choices.name, sizeof choices.name));
    const std::string base = sanitizeFileName(name.empty() ? project.name : name);
    const char* ext = exportExtension(choices.format);
    std::vector<std::filesystem::path> paths;
    if (!choices.stems) {
        paths.push_back(folder / (base + ext));
        return paths;
    }
    std::set<std::string> taken;
    for (const Track& track : project.tracks) {
        if (track.clips.empty()) continue;
        const std::string stem = base + " - " + sanitizeFileName(track.name);
        std::string file = stem + ext;
        // The set holds names already made file-name-safe, so different track names that come out
        // the same are told apart too. With base "Song", two tracks "Bass" give "Song - Bass.wav"
        // and "Song - Bass (2).wav".
        for (int n = 2; taken.count(file); ++n) file = stem + " (" + std::to_string(n) + ")" + ext;
        taken.insert(file);
        paths.push_back(folder / file);
    }
    return paths;
}

std::string exportFileNames(const std::vector<std::filesystem::path>& paths) {
    std::string names;
    for (const std::filesystem::path& p : paths) {
        if (!names.empty()) names += ", ";
        names += pathToUtf8(p.filename());
    }
    return names;
}

bool planExport(const Project& project, const MediaPool& media, MeterSlotMap& slots,
                const ExportChoices& choices, const std::string& activeClipId,
                const std::filesystem::path& folder, ExportPlan& plan, std::string& error) {
    // Cleared before the range check, so a false return leaves an empty plan and not the previous
    // run's items.
    plan = ExportPlan{};
    int64_t start = 0, end = project.endFrame();
    bool withTail = choices.range == 0;
    if (choices.range == 1) {
        start = project.loopStart;
        end = project.loopEnd;
    } else if (choices.range == 2) {
        const Clip* clip = activeClipId.empty() ? nullptr : project.findClip(activeClipId);
        if (clip) {
            start = clip->start;
            end = clip->start + clip->length;
        }
    }
    if (start >= end) {
        error = "No hay nada que exportar en el rango elegido";
        return false;
    }
    const std::vector<std::filesystem::path> paths = exportPaths(project, choices, folder);
    if (!choices.stems) {
        ExportItem item;
        item.graph = buildFresh(project, media, slots);
        item.path = paths.front();
        plan.items.push_back(std::move(item));
    } else {
        size_t next = 0;
        for (const Track& track : project.tracks) {
            // This skip must stay the same as the one in exportPaths: paths[next++] pairs graph
            // and file by position alone, and a difference would put stems under other tracks'
            // names or run past the list.
            if (track.clips.empty()) continue;
            Project copy = project;
            for (Track& t : copy.tracks) {
                t.solo = false;
                // Also clears the mute of the stem's own track, so a track muted in the project
                // still gets its stem.
                t.mute = t.id != track.id;
            }
            MeterSlotMap own;
            ExportItem item;
            item.graph = buildFresh(copy, media, own);
            item.path = paths[next++];
            plan.items.push_back(std::move(item));
        }
    }
    if (withTail) {
        int64_t tail = 0;
        // Tails are known only once the graphs are built, and the longest goes to every file, so
        // all stems end together: an end of 480000 with tails 0, 24000 and 9600 becomes 504000 for
        // each.
        for (const auto& item : plan.items) tail = std::max(tail, item.graph ? item.graph->tailFrames : 0);
        end += tail;
    }
    plan.settings = exportSettingsFor(choices, project.name);
    plan.settings.startFrame = start;
    plan.settings.endFrame = end;
    return true;
}

std::vector<ExportResult> runExportPlan(const ExportPlan& plan, ExportProgress& shared,
                                        std::atomic<double>* jobProgress,
                                        const std::atomic<bool>* jobCancel) {
    std::vector<ExportResult> results;
    const double count = double(std::max<size_t>(plan.items.size(), 1));
    for (size_t i = 0; i < plan.items.size(); ++i) {
        if (jobCancel && jobCancel->load()) shared.cancel.store(true);
        ExportSettings settings = plan.settings;
        settings.path = plan.items[i].path;
        ExportProgress item;
        // The callback refers to `item`, so the mirror is declared after it and stopped before the
        // iteration ends. With four files, the second one half done reports (1 + 0.5) / 4 = 0.375.
        ProgressMirror mirror([&, i] {
            const double overall = (double(i) + item.progress.load()) / count;
            shared.progress.store(overall);
            if (jobProgress) jobProgress->store(overall);
            if (shared.cancel.load() || (jobCancel && jobCancel->load())) item.cancel.store(true);
        });
        ExportResult r = runExport(*plan.items[i].graph, settings, &item);
        mirror.stop();
        const bool ok = r.ok;
        // A failed result is kept as the last entry, so the caller can read its error. A file that
        // was written but fails its comparison still has ok set, so the run goes on and
        // exportRunVerified reports it.
        results.push_back(std::move(r));
        if (!ok) break;
    }
    return results;
}

bool exportRunVerified(const std::vector<ExportResult>& results) {
    // An empty list would otherwise pass the loop below and count as verified.
    if (results.empty()) return false;
    for (const auto& r : results)
        if (!r.ok || !r.verification.passed()) return false;
    return true;
}

}  // namespace tavro
