// The export of one file (see export_job.h). Export job thread.
#include "export/export_job.h"

#include <chrono>
#include <cmath>
#include <exception>

#include "export/flac_writer.h"

namespace tavro {

void normalizePeak(AudioBuffer& buffer, float targetDb) {
    const float peak = buffer.peak();
    if (!(peak > 1e-9f) || !std::isfinite(peak)) return;
    const float gain = std::pow(10.0f, targetDb / 20.0f) / peak;
    for (auto& ch : buffer.channels)
        for (float& x : ch) x *= gain;
}

ExportResult runExport(const RenderGraph& graph, const ExportSettings& settings, ExportProgress* progress) {
    ExportResult result;
    result.path = settings.path;
    const auto started = std::chrono::steady_clock::now();
    auto setProgress = [&](double v) {
        if (progress) progress->progress.store(v, std::memory_order_release);
    };
    try {
        if (settings.endFrame <= settings.startFrame) {
            result.error = "El rango de exportacion esta vacio";
            return result;
        }
        auto buffer = renderRange(graph, settings.startFrame, settings.endFrame, progress);
        if (!buffer) {
            const bool cancelled = progress && progress->cancel.load(std::memory_order_acquire);
            result.error = cancelled ? "Exportacion cancelada" : "No se pudo renderizar";
            return result;
        }
        if (settings.normalize) normalizePeak(*buffer, settings.normalizeDb);
        result.stats = measureLoudness(*buffer);
        setProgress(0.85);

        bool written = false;
        if (settings.mp3)
            written = writeMp3(settings.path, *buffer, settings.mp3Options, result.error);
        else if (settings.flac)
            written = writeFlac(settings.path, *buffer, settings.wav, result.error);
        else
            written = writeWav(settings.path, *buffer, settings.wav, result.error);
        if (!written) return result;
        setProgress(0.92);

        result.verification = settings.mp3 ? verifyMp3Export(settings.path, *buffer)
                                           : verifyExport(settings.path, *buffer, settings.wav);
        setProgress(1.0);
        result.ok = true;
        result.error.clear();
        result.seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count()) /
                         1e9;
    } catch (const std::exception& e) {
        // Out of memory for a very long range, mostly.
        result = ExportResult{};
        result.path = settings.path;
        result.error = std::string("No se pudo renderizar: ") + e.what();
    }
    return result;
}

}  // namespace tavro
