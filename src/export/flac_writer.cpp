// FLAC file writer (see flac_writer.h). Runs on the caller's thread.
#include "export/flac_writer.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "export/flac_encoder.h"
#include "export/part_file.h"

namespace tavro {

bool encodeFlacFile(const std::filesystem::path& path, int channels, uint32_t sampleRate, int bitsPerSample,
                    int64_t frames, const FlacBlockSource& source, std::string& err) {
    if (channels != 1 && channels != 2) {
        err = "Numero de canales no soportado";
        return false;
    }
    if (bitsPerSample != 16 && bitsPerSample != 24) {
        err = "FLAC solo se exporta a 16 o 24 bits";
        return false;
    }
    if (sampleRate == 0 || sampleRate > 655350) {
        err = "Frecuencia de muestreo no valida para FLAC";
        return false;
    }
    const std::filesystem::path part = partPathFor(path);
    std::FILE* file = openPartFile(part);
    if (!file) {
        err = "No se puede crear el archivo de destino";
        return false;
    }
    bool ok = true;
    try {
        // Writes are not checked one by one: the stream's error flag is read once at the end.
        auto encoder = std::make_unique<FlacEncoder>(file, channels, sampleRate, bitsPerSample);
        encoder->writeStreamHeader();
        std::vector<int32_t> block(static_cast<size_t>(channels) * kFlacBlockFrames, 0);
        for (int64_t start = 0; start < frames; start += kFlacBlockFrames) {
            const int n = static_cast<int>(std::min<int64_t>(kFlacBlockFrames, frames - start));
            source(start, n, block.data());
            encoder->encodeBlock(block.data(), n);
        }
        encoder->finishSignature();
        const off_t end = ftello(file);
        if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) ok = false;
        if (ok) {
            encoder->writeStreamHeader();
            if (fseeko(file, end, SEEK_SET) != 0) ok = false;
        }
    } catch (...) {
        // Out of memory for the buffers: the file is incomplete, handled like a failed write.
        ok = false;
    }
    if (!finishPartFile(file)) ok = false;
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        err = "Error al escribir el audio (disco lleno o sin permisos)";
        return false;
    }
    return commitPartFile(part, path, err);
}

bool writeFlac(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
               std::string& err) {
    if (options.format == WavFormat::Float32) {
        err = "FLAC no admite coma flotante: elige 16 o 24 bits";
        return false;
    }
    PcmQuantizer quantizer(options.format, options.dither, options.seed);
    const int channels = static_cast<int>(audio.channels.size());
    const int bits = options.format == WavFormat::Pcm24 ? 24 : 16;
    const float* channelData[2] = {channels > 0 ? audio.channels[0].data() : nullptr,
                                   channels > 1 ? audio.channels[1].data() : nullptr};
    const FlacBlockSource source = [&](int64_t start, int n, int32_t* block) {
        quantizer.quantizeFrames(channelData, channels, start, n, block);
    };
    return encodeFlacFile(path, channels, audio.sampleRate, bits, std::max<int64_t>(audio.frames, 0), source,
                          err);
}

bool writeFlacInterleaved(const std::filesystem::path& path, const std::vector<int32_t>& samples,
                          int channels, uint32_t sampleRate, int bitsPerSample, std::string& err) {
    if (channels <= 0 || samples.size() % static_cast<size_t>(channels) != 0) {
        err = "Datos intercalados no validos";
        return false;
    }
    // A value outside the stream's width would be cut to its low bits and come back changed.
    if (bitsPerSample == 16 || bitsPerSample == 24) {
        const int32_t hi = (1 << (bitsPerSample - 1)) - 1, lo = -hi - 1;
        for (int32_t v : samples) {
            if (v < lo || v > hi) {
                err = "Datos intercalados no validos";
                return false;
            }
        }
    }
    const int64_t frames = static_cast<int64_t>(samples.size() / static_cast<size_t>(channels));
    const FlacBlockSource source = [&](int64_t start, int n, int32_t* block) {
        std::copy_n(samples.data() + start * channels, static_cast<size_t>(n) * static_cast<size_t>(channels),
                    block);
    };
    return encodeFlacFile(path, channels, sampleRate, bitsPerSample, frames, source, err);
}

}  // namespace tavro
