// The streaming writer of one recording take: a 32-bit float WAV file that grows while the
// recording flow drains captured input into it. The header is rewritten after every second
// of audio, so at any moment the file on disk is a valid WAV whose sizes trail the audio by
// less than one second, and a take survives a crash of the program. Used on the UI thread
// only; holds no lock and the audio thread never touches it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "export/wav_writer.h"

namespace tavro {

class TakeWriter {
public:
    // dataByteLimit is the largest data chunk a take may grow to; the WAV format's own limit
    // unless a test asks for a smaller one.
    explicit TakeWriter(uint64_t dataByteLimit = kWavMaxDataBytes);
    ~TakeWriter();
    TakeWriter(const TakeWriter&) = delete;
    TakeWriter& operator=(const TakeWriter&) = delete;

    // Closes an open take (its message is dropped), then creates or truncates the file and
    // writes the header of an empty take. Errors: "No se pudo crear el archivo de la toma"
    // (no take open afterwards), "No se pudo escribir la cabecera de la toma" (the file stays
    // open until close).
    bool open(const std::filesystem::path& path, int channels, int sampleRate, std::string& err);

    // Appends frameCount interleaved frames. False when no take is open, after an earlier
    // failure, on a short write (the take then accepts nothing more) and when the take
    // reaches the WAV size limit (only the whole frames that fit are kept). 0 frames on an
    // open take: true.
    bool write(const float* samples, int64_t frameCount);

    // Finishes the take: the header is rewritten with the final figures and the file closed.
    // The file stays on disk in every case. Errors: "Error de escritura en la toma (disco
    // lleno o sin permiso)", "La toma supera el limite de 4 GB del formato WAV".
    bool close(std::string& err);

    bool isOpen() const { return file_ != nullptr; }
    int64_t frames() const { return frames_; }
    const std::filesystem::path& path() const { return path_; }

private:
    bool writeHeader();

    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    int channels_ = 0;
    int sampleRate_ = 0;
    int64_t frames_ = 0;
    int64_t framesSinceHeader_ = 0;
    bool failed_ = false;        // a sample write came up short
    bool limitReached_ = false;  // the data chunk is full
    uint64_t dataByteLimit_ = kWavMaxDataBytes;
};

}  // namespace tavro
