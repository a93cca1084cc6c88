// Whole FLAC files: checks the request, writes "<dest>.part" with a STREAMINFO block and
// frames of 4096 frames from our own encoder, completes the MD5 signature, rewrites the
// header in place and moves the file over the destination. Runs on the caller's thread (the
// export job's), which reads the source and writes the file; full blocks are encoded on
// `threads` threads (0 = every hardware thread), with the same bytes as one thread. Reports
// no progress and shares nothing. Every failure returns false with a
// Spanish message; the destination is only touched by the final move and no ".part" stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "export/part_file.h"
#include "export/wav_writer.h"

namespace tavro {

// Fills `frames` interleaved frames starting at frame `start` into block.
using FlacBlockSource = std::function<void(int64_t start, int frames, int32_t* block)>;

// The float buffer through a PcmQuantizer built from the options (16 or 24 bits; dither as
// asked, advancing frame by frame and channel by channel). Errors: "FLAC no admite coma
// flotante: elige 16 o 24 bits" and those of encodeFlacFile.
// With steps, the audio is read as steps->ready allows (see WriteSteps).
bool writeFlac(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
               std::string& err, int threads = 0, const WriteSteps* steps = nullptr);

// Samples that already are integers of the given width, interleaved. Errors: "Datos
// intercalados no validos" (no channels, a sample count that is not a multiple of the
// channels, or a value outside the width) and those of encodeFlacFile.
bool writeFlacInterleaved(const std::filesystem::path& path, const std::vector<int32_t>& samples,
                          int channels, uint32_t sampleRate, int bitsPerSample, std::string& err,
                          int threads = 0);

// The core of both. With sourceInAnyOrder the source may be called for blocks on several
// threads at once and out of order (it keeps no state from block to block); otherwise it
// is called on this thread, block after block. Errors, in the order checked: "Numero de canales no soportado", "FLAC solo
// se exporta a 16 o 24 bits", "Frecuencia de muestreo no valida para FLAC" (all before
// anything is created), "No se puede crear el archivo de destino", "Error al escribir el audio
// (disco lleno o sin permisos)", or the replaceFile message.
bool encodeFlacFile(const std::filesystem::path& path, int channels, uint32_t sampleRate, int bitsPerSample,
                    int64_t frames, const FlacBlockSource& source, std::string& err, int threads = 0,
                    bool sourceInAnyOrder = false, const WriteSteps* steps = nullptr);

}  // namespace tavro
