// One exported audio file and its report: render the range offline, normalise the peak when
// asked, measure the levels, write WAV, FLAC or MP3 through a ".part" sibling, then decode
// the written file again and compare it. Runs on the export job's thread; shares with the
// UI only the atomics of ExportProgress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/loudness.h"
#include "engine/render_graph.h"
#include "export/export_verify.h"
#include "export/mp3_writer.h"
#include "export/offline_render.h"
#include "export/wav_writer.h"

namespace tavro {

struct ExportSettings {
    std::filesystem::path path;
    WavOptions wav;  // sample format, dither, seed; WAV and FLAC
    bool flac = false;
    bool mp3 = false;  // wins over flac
    Mp3Options mp3Options;
    int64_t startFrame = 0;
    int64_t endFrame = 0;  // [startFrame, endFrame)
    bool normalize = false;
    float normalizeDb = -1.0f;  // peak target in dBFS
};

struct ExportResult {
    bool ok = false;  // rendered, written and read back (the comparison is in verification)
    std::string error;
    std::filesystem::path path;
    LoudnessReport stats;  // of the audio as written, after normalisation
    ExportVerification verification;
    double seconds = 0.0;  // whole call on a monotonic clock; 0 on failure
};

// Never throws for the failures it reports: "El rango de exportacion esta vacio",
// "Exportacion cancelada", "No se pudo renderizar", or the writer's message. On each of them
// the destination is neither created nor changed. progress may be null. Progress: up to 0.8
// while rendering, 0.85 before writing, 0.92 after, 1.0 at the end.
ExportResult runExport(const RenderGraph& graph, const ExportSettings& settings, ExportProgress* progress);

// Multiplies every sample so that the peak reaches `targetDb`; digital silence (peak at or
// below 1e-9) and a non-finite peak are left unchanged.
void normalizePeak(AudioBuffer& buffer, float targetDb);

}  // namespace tavro
