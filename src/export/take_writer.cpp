// Streaming take writer (see take_writer.h). UI thread only.
#include "export/take_writer.h"

#include <algorithm>

namespace tavro {

namespace {
constexpr long kHeaderBytes = 58;
}

TakeWriter::TakeWriter(uint64_t dataByteLimit) : dataByteLimit_(std::min(dataByteLimit, kWavMaxDataBytes)) {}

TakeWriter::~TakeWriter() {
    std::string ignored;
    close(ignored);
}

bool TakeWriter::open(const std::filesystem::path& path, int channels, int sampleRate, std::string& err) {
    if (file_) {
        std::string ignored;
        close(ignored);
    }
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    if (!file) {
        err = "No se pudo crear el archivo de la toma";
        return false;
    }
    // Unbuffered: every sample write reaches the system at once, so a short write is seen
    // by the call that made it and nothing waits in a buffer when the program dies.
    std::setvbuf(file, nullptr, _IONBF, 0);
    file_ = file;
    path_ = path;
    failed_ = false;
    limitReached_ = false;
    frames_ = 0;
    framesSinceHeader_ = 0;
    channels_ = channels;
    sampleRate_ = sampleRate;
    if (!writeHeader()) {
        err = "No se pudo escribir la cabecera de la toma";
        return false;
    }
    return true;
}

bool TakeWriter::write(const float* samples, int64_t frameCount) {
    if (!file_ || failed_ || limitReached_) return false;
    if (frameCount <= 0) return frameCount == 0;

    // The header cannot describe a data chunk past the limit: keep only the frames that fit.
    const uint64_t frameBytes = static_cast<uint64_t>(channels_) * 4u;
    const int64_t maxFrames = frameBytes ? static_cast<int64_t>(dataByteLimit_ / frameBytes) : 0;
    int64_t keep = frameCount;
    if (frames_ + keep > maxFrames) {
        keep = maxFrames - frames_;
        limitReached_ = true;
    }
    if (keep > 0) {
        const size_t values = static_cast<size_t>(keep) * static_cast<size_t>(channels_);
        if (std::fwrite(samples, sizeof(float), values, file_) != values) {
            failed_ = true;
            return false;
        }
        frames_ += keep;
        framesSinceHeader_ += keep;
    }
    if (limitReached_) {
        writeHeader();  // the file's last whole frame is now described; close reports the limit
        return false;
    }
    if (framesSinceHeader_ >= sampleRate_) writeHeader();  // a failed rewrite is retried next time
    return true;
}

bool TakeWriter::close(std::string& err) {
    if (!file_) return true;
    bool ok = !failed_;
    if (ok) ok = writeHeader();
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (!ok) {
        err = "Error de escritura en la toma (disco lleno o sin permiso)";
        return false;
    }
    if (limitReached_) {
        err = "La toma supera el limite de 4 GB del formato WAV";
        return false;
    }
    return true;
}

bool TakeWriter::writeHeader() {
    if (!file_) return false;
    const uint64_t dataBytes = std::min<uint64_t>(
        static_cast<uint64_t>(channels_) * static_cast<uint64_t>(frames_) * 4u, kWavMaxDataBytes);
    const uint32_t factFrames =
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(frames_), 0xFFFFFFFFull));
    const std::vector<uint8_t> header =
        buildWavHeader(WavFormat::Float32, channels_, static_cast<uint32_t>(sampleRate_),
                       static_cast<uint32_t>(dataBytes), factFrames);
    const off_t end = ftello(file_);
    if (end < 0 || fseeko(file_, 0, SEEK_SET) != 0) return false;
    const bool written = std::fwrite(header.data(), 1, header.size(), file_) == header.size();
    if (end > kHeaderBytes && fseeko(file_, end, SEEK_SET) != 0) {
        // Samples written now would land inside the audio already on disk.
        failed_ = true;
        return false;
    }
    const bool flushed = std::fflush(file_) == 0;
    framesSinceHeader_ = 0;
    return written && flushed;
}

}  // namespace tavro
