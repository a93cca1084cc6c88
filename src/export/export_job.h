// One exported audio file and its report: render the range offline, normalise the peak when
// asked, measure the levels, write WAV, FLAC or MP3 through a ".part" sibling, decode the
// written file again and compare it, then move it over the destination. The steps run side
// by side: the render on the export job's thread (over its pool), the writer and the level
// measurement on threads of their own reading the render's blocks as they come (with peak
// normalisation, once the whole render is done), and the read-back after the writer on its
// thread (an MP3's decoded beside the encoder as the file grows, a WAV or FLAC file's from
// the moment its stream is complete, while it is synced to disk). Shares with the UI only
// the atomics of ExportProgress.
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
// the destination is neither created nor changed and no ".part" is left. progress may be
// null. Progress: the render and the encoder each bring up to 0.46 by their frames, 0.92
// once the file is written, the read-back up to 1.0; a failed write leaves 0.85. A cancel is
// seen in every step: the render, the write and the read-back.
ExportResult runExport(const RenderGraph& graph, const ExportSettings& settings, ExportProgress* progress);

// Multiplies every sample so that the peak reaches `targetDb`; digital silence (peak at or
// below 1e-9) and a non-finite peak are left unchanged.
void normalizePeak(AudioBuffer& buffer, float targetDb);

}  // namespace tavro
