// The MP3 file writer (see mp3_writer.h). Export job thread.
#include "export/mp3_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "export/lame_library.h"
#include "export/part_file.h"
#include "foundation/files.h"

namespace tavro {
namespace {

// Encodes a float buffer to an MP3 in a part file and then moves it over the destination. Samples
// go block by block through a limited scratch copy into LAME, and the returned bytes are appended
// to the file. After the encoder is flushed and the file closed, it is reopened to overwrite the
// placeholder frame with the final LAME tag. Optional step callbacks let the input be filled and
// the output be read while this runs. Scope guards release the encoder, the file and the part file
// on early returns.
constexpr int kBlockFrames = 8192;
constexpr int kOutBytes = 17440;  // 1.25 x 8192 + 7200, the encoder's worst case for one block
constexpr size_t kTagBytes = 4096;

float clampSample(float x) {
    // Tested first because std::clamp would hand a NaN back unchanged.
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}

// Closes the encoder on every way out.
struct EncoderHandle {
    void* gf = nullptr;
    ~EncoderHandle() {
        if (gf) lameApi.lame_close(gf);
    }
};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Removes the part file unless released (the move consumed it).
struct PartGuard {
    std::filesystem::path path;
    // Set only once the file has been opened, so a failed open deletes nothing.
    bool armed = false;
    ~PartGuard() {
        if (!armed) return;
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

}  // namespace

// Builds each code point from the lead byte's payload bits plus six bits per continuation byte.
// For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9, which fits one byte, while E2 82 AC gives
// 0x20AC and becomes "?".
std::string utf8ToLatin1(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        uint32_t value = lead;
        if (lead >= 0xF0) {
            len = 4;
            value = lead & 0x07u;
        } else if (lead >= 0xE0) {
            len = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            len = 2;
            value = lead & 0x1Fu;
        }
        // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
        for (size_t k = 1; k < len && i + k < n; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        out.push_back(value < 256 ? static_cast<char>(value) : '?');
        i += len;
    }
    return out;
}

bool writeMp3(const std::filesystem::path& path, const AudioBuffer& audio, const Mp3Options& options,
              std::string& error) {
    return writeMp3(path, audio, options, error, WriteSteps{});
}

bool writeMp3(const std::filesystem::path& path, const AudioBuffer& audio, const Mp3Options& options,
              std::string& error, const WriteSteps& writeSteps) {
    const WriteSteps* steps = &writeSteps;
    {
        // Held while loading and while copying the error text; the encoding itself runs unlocked.
        std::lock_guard lock(lameMutex);
        if (!loadLameLibrary()) {
            error = lameLoadError;
            return false;
        }
    }
    const LameApi& api = lameApi;
    if (audio.frames < 1 || audio.channels.empty()) {
        error = "No hay audio que codificar";
        return false;
    }
    EncoderHandle enc;
    enc.gf = api.lame_init();
    if (!enc.gf) {
        error = "No se pudo iniciar el codificador MP3";
        return false;
    }
    // Buffers with more than two channels are encoded from their first two.
    const int channels = audio.channels.size() == 1 ? 1 : 2;
    const int rate = int(audio.sampleRate);
    api.lame_set_in_samplerate(enc.gf, rate);
    api.lame_set_out_samplerate(enc.gf, mp3SampleRate(rate));
    api.lame_set_num_channels(enc.gf, channels);
    // LAME's mode 1 is joint stereo and 3 is mono.
    api.lame_set_mode(enc.gf, channels == 2 ? 1 : 3);
    api.lame_set_quality(enc.gf, 2);
    // Makes LAME reserve a frame at the start of the audio, which is filled in once the stream is
    // complete.
    api.lame_set_bWriteVbrTag(enc.gf, 1);
    if (options.vbr) {
        api.lame_set_VBR(enc.gf, 4);
        api.lame_set_VBR_quality(enc.gf, float(std::clamp(options.vbrQuality, 0, 9)));
    } else {
        api.lame_set_VBR(enc.gf, 0);
        api.lame_set_brate(enc.gf, options.bitrateKbps);
    }
    api.id3tag_init(enc.gf);
    api.id3tag_v2_only(enc.gf);
    if (!options.title.empty()) {
        const std::string latin = utf8ToLatin1(options.title);
        api.id3tag_set_title(enc.gf, latin.c_str());
    }
    api.id3tag_set_comment(enc.gf, "TAVRO STUDIO AI");
    // Applies the settings made above, so it has to follow them and come before the first encode
    // call.
    if (api.lame_init_params(enc.gf) < 0) {
        error = "Parametros de MP3 no validos";
        return false;
    }

    // Declared before the file handle so that it is destroyed after it: on an early return the
    // file is closed first and then removed.
    PartGuard part;
    part.path = path;
    part.path += ".part";
    const TemporaryInUse writing(part.path);
    FilePtr file(std::fopen(part.path.c_str(), "wb"));
    if (!file) {
        error = "No se pudo crear el archivo";
        return false;
    }
    part.armed = true;

    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    std::vector<unsigned char> out(kOutBytes);
    bool writeFailed = false;
    uint64_t streamBytes = 0;
    // With a reader following, every block's bytes go to the file at once.
    const auto tellFlushed = [&] {
        // Flushes before reporting, so a reader told of streamBytes can find that many bytes in
        // the file. After a failed write nothing more is reported.
        if (!steps || !steps->flushed || writeFailed) return;
        if (std::fflush(file.get()) != 0)
            writeFailed = true;
        else
            steps->flushed(streamBytes);
    };
    const float* src0 = audio.channels[0].data();
    const float* src1 = channels == 2 ? audio.channels[1].data() : nullptr;
    for (int64_t done = 0; done < audio.frames;) {
        const int n = int(std::min<int64_t>(kBlockFrames, audio.frames - done));
        // Asked before the samples are touched, as the buffer may still be filling. For 20000
        // frames the requests are 8192, 16384 and 20000.
        if (steps && steps->ready && !steps->ready(done + n)) {
            error = kWriteStopped;
            return false;
        }
        for (int i = 0; i < n; ++i) left[size_t(i)] = clampSample(src0[done + i]);
        if (src1)
            for (int i = 0; i < n; ++i) right[size_t(i)] = clampSample(src1[done + i]);
        // Mono input passes the left buffer twice, so both pointers are valid. A result of 0 is
        // normal: the encoder holds samples back until it has a full frame.
        const int bytes = api.lame_encode_buffer_ieee_float(
            enc.gf, left.data(), src1 ? right.data() : left.data(), n, out.data(), kOutBytes);
        if (bytes < 0) {
            error = "Error del codificador MP3 (" + std::to_string(bytes) + ")";
            return false;
        }
        if (bytes > 0 && std::fwrite(out.data(), 1, size_t(bytes), file.get()) != size_t(bytes))
            writeFailed = true;
        streamBytes += uint64_t(std::max(bytes, 0));
        done += n;
        if (steps && steps->wrote) steps->wrote(done);
        tellFlushed();
    }
    // Drains the samples the encoder still holds; without it the end of the audio would be lost.
    const int tail = api.lame_encode_flush(enc.gf, out.data(), kOutBytes);
    if (tail < 0) {
        error = "Error al terminar el MP3";
        return false;
    }
    if (tail > 0 && std::fwrite(out.data(), 1, size_t(tail), file.get()) != size_t(tail)) writeFailed = true;
    streamBytes += uint64_t(tail);
    tellFlushed();
    // release() prevents a second close by the deleter, and the result matters because buffered
    // bytes may only reach the disk here.
    if (std::fclose(file.release()) != 0) writeFailed = true;
    if (writeFailed) {
        error = "No se pudo escribir el archivo (disco lleno?)";
        return false;
    }

    std::vector<unsigned char> tag(kTagBytes);
    // Valid only after the flush, when the totals are known. A size of 0 means there is no tag,
    // and one above the buffer means it was not copied; both skip the rewrite.
    const size_t tagSize = api.lame_get_lametag_frame(enc.gf, tag.data(), kTagBytes);
    if (tagSize > 0 && tagSize <= kTagBytes) {
        FilePtr rw(std::fopen(part.path.c_str(), "r+b"));
        bool failed = !rw;
        if (rw) {
            unsigned char head[10];
            long start = 0;
            if (std::fread(head, 1, 10, rw.get()) == 10 && head[0] == 'I' && head[1] == 'D' &&
                head[2] == '3') {
                // ID3v2 sizes carry 7 bits per byte and leave out the 10-byte header. Bytes 00 00
                // 08 76 give 1024 + 118 = 1142, so the audio starts at 1152; a footer flag adds 10
                // more.
                const long size = (long(head[6] & 0x7F) << 21) | (long(head[7] & 0x7F) << 14) |
                                  (long(head[8] & 0x7F) << 7) | long(head[9] & 0x7F);
                start = size + 10 + ((head[5] & 0x10) ? 10 : 0);
            }
            // A short read sets the end-of-file flag. The seek that follows is also required by C
            // between reading and writing one stream.
            std::clearerr(rw.get());
            if (std::fseek(rw.get(), start, SEEK_SET) != 0 ||
                std::fwrite(tag.data(), 1, tagSize, rw.get()) != tagSize)
                failed = true;
            if (std::fclose(rw.release()) != 0) failed = true;
        }
        if (failed) {
            error = "No se pudo escribir la cabecera del MP3";
            return false;
        }
    }
    // Here the finished part file is the result: disarming the guard keeps it, and the destination
    // is not touched.
    if (steps && steps->leavePart) {
        part.armed = false;
        return true;
    }
    if (!replaceFile(part.path, path, error)) return false;
    // Disarmed only after the move succeeded; a failed move leaves the guard to delete the part
    // file.
    part.armed = false;
    return true;
}

}  // namespace tavro
