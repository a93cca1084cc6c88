// Probing and decoding of imported audio files with miniaudio. Runs on job threads
// (decoding) and the UI thread (probing); every call opens its own decoder.
#include "audio/audio_decoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/resampler.h"
#include "foundation/files.h"
#include "foundation/paths.h"

namespace tavro {

namespace {

constexpr ma_uint64 kBlockFrames = 8192;
// The lowest sample rate accepted in a file, the same floor as a project's rate.
constexpr ma_uint32 kMinFileSampleRate = 8000;

// Closes an opened decoder on every way out of a scope.
struct DecoderGuard {
    ma_decoder* decoder = nullptr;
    void close() {
        if (decoder) ma_decoder_uninit(decoder);
        decoder = nullptr;
    }
    ~DecoderGuard() { close(); }
};

// Opens a regular file for reading with stdio; null for anything else. A FIFO, a device or
// a socket in place of a media file is refused at once instead of blocking the open or
// feeding the decoder without end (/dev/zero, /dev/urandom).
std::FILE* openRegular(const std::filesystem::path& path) {
    int fd = -1;
    if (!openRegularFile(path, fd)) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

// File access for the decoders: stdio on regular files only, with a limit on the number of
// seeks per opened file. A damaged WAV chunk size can make the WAV reader seek backwards
// into the chunks it has already read and go round in that loop for ever; legal files need
// a handful of seeks, so after kMaxSeeks every further seek fails and the decoder gives up.
// Stateless apart from the per-file state, so one instance serves every thread.
constexpr uint64_t kMaxSeeks = 10000;

struct GuardedFile {
    std::FILE* file = nullptr;
    uint64_t seeks = 0;
    // Where the audio data ends: an MP3 file's ID3v1 tag (the last 128 bytes, "TAG...") is
    // kept from the MP3 decoder, which would take it for a damaged frame and drop the last
    // real frame with it (or refuse a short file). -1: the whole file.
    int64_t end = -1;
};

// The length of an MP3 file without its ID3v1 tag, -1 when it has none.
int64_t lengthWithoutId3v1(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 128) return -1;
    unsigned char tag[3] = {};
    const bool read = ::fseeko(f, st.st_size - 128, SEEK_SET) == 0 && std::fread(tag, 1, 3, f) == 3;
    ::fseeko(f, 0, SEEK_SET);
    return read && std::memcmp(tag, "TAG", 3) == 0 ? int64_t(st.st_size) - 128 : -1;
}

struct GuardedVfs {
    ma_vfs_callbacks cb{};  // first member: miniaudio reads the callbacks through the pointer

    static GuardedVfs& instance() {
        static GuardedVfs vfs;
        return vfs;
    }

private:
    GuardedVfs() {
        cb.onOpen = [](ma_vfs*, const char* path, ma_uint32 mode, ma_vfs_file* out) -> ma_result {
            if (!out || !path) return MA_INVALID_ARGS;
            *out = nullptr;
            if ((mode & MA_OPEN_MODE_WRITE) != 0) return MA_ACCESS_DENIED;
            auto* file = new (std::nothrow) GuardedFile;
            if (!file) return MA_OUT_OF_MEMORY;
            file->file = openRegular(path);
            if (!file->file) {
                delete file;
                return MA_DOES_NOT_EXIST;
            }
            if (audioFileExtension(path) == "mp3") file->end = lengthWithoutId3v1(file->file);
            *out = file;
            return MA_SUCCESS;
        };
        cb.onOpenW = [](ma_vfs*, const wchar_t*, ma_uint32, ma_vfs_file*) -> ma_result {
            return MA_NOT_IMPLEMENTED;
        };
        cb.onClose = [](ma_vfs*, ma_vfs_file f) -> ma_result {
            auto* file = static_cast<GuardedFile*>(f);
            const int r = std::fclose(file->file);
            delete file;
            return r == 0 ? MA_SUCCESS : MA_IO_ERROR;
        };
        cb.onRead = [](ma_vfs*, ma_vfs_file f, void* dst, size_t bytes, size_t* got) -> ma_result {
            auto* guarded = static_cast<GuardedFile*>(f);
            std::FILE* file = guarded->file;
            size_t want = bytes;
            if (guarded->end >= 0) {
                const int64_t at = int64_t(::ftello(file));
                const int64_t left = at >= 0 && at < guarded->end ? guarded->end - at : 0;
                if (uint64_t(left) < want) want = size_t(left);
                if (want == 0 && bytes > 0) {
                    if (got) *got = 0;
                    return MA_AT_END;
                }
            }
            const size_t n = std::fread(dst, 1, want, file);
            if (got) *got = n;
            if (n == bytes) return MA_SUCCESS;
            if (n == 0 && (std::feof(file) || want == 0)) return MA_AT_END;
            return std::ferror(file) ? MA_IO_ERROR : MA_SUCCESS;
        };
        cb.onWrite = [](ma_vfs*, ma_vfs_file, const void*, size_t, size_t*) -> ma_result {
            return MA_ACCESS_DENIED;
        };
        cb.onSeek = [](ma_vfs*, ma_vfs_file f, ma_int64 offset, ma_seek_origin origin) -> ma_result {
            auto* file = static_cast<GuardedFile*>(f);
            if (++file->seeks > kMaxSeeks) return MA_ERROR;
            if (origin == ma_seek_origin_end && file->end >= 0) {
                // Measured from where the audio data ends.
                int64_t target = 0;
                if (__builtin_add_overflow(file->end, offset, &target) || target < 0) return MA_ERROR;
                return ::fseeko(file->file, static_cast<off_t>(target), SEEK_SET) == 0 ? MA_SUCCESS
                                                                                       : MA_ERROR;
            }
            const int whence = origin == ma_seek_origin_start ? SEEK_SET
                               : origin == ma_seek_origin_end ? SEEK_END
                                                              : SEEK_CUR;
            return ::fseeko(file->file, static_cast<off_t>(offset), whence) == 0 ? MA_SUCCESS : MA_ERROR;
        };
        cb.onTell = [](ma_vfs*, ma_vfs_file f, ma_int64* cursor) -> ma_result {
            if (!cursor) return MA_INVALID_ARGS;
            *cursor = static_cast<ma_int64>(::ftello(static_cast<GuardedFile*>(f)->file));
            return MA_SUCCESS;
        };
        cb.onInfo = [](ma_vfs*, ma_vfs_file f, ma_file_info* info) -> ma_result {
            if (!info) return MA_INVALID_ARGS;
            struct stat st {};
            auto* file = static_cast<GuardedFile*>(f);
            if (::fstat(::fileno(file->file), &st) != 0) return MA_IO_ERROR;
            info->sizeInBytes = static_cast<ma_uint64>(file->end >= 0 ? file->end : st.st_size);
            return MA_SUCCESS;
        };
    }
};

// Delay of the bundled MP3 decoder, in samples at the stream's rate: a sample the encoder
// was given comes out of the decoder this much later (the Layer III synthesis filter bank
// and IMDCT overlap). Measured with clicks encoded by LAME (tests/audio).
constexpr uint32_t kMp3DecoderDelay = 529;

// CRC-16 with the polynomial 0x8005 (bit-reversed form 0xA001), starting at 0: the check
// a LAME tag carries over the bytes of its frame in front of it.
uint16_t crc16Lame(const unsigned char* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

// What the first MP3 frame says about the samples in front of and behind the music, in
// samples at the stream's rate.
struct Mp3Trim {
    // Samples of the Xing/Info frame: it holds the stream's length and encoder data, not
    // audio, but the bundled MP3 decoder plays it as a frame of silence.
    uint32_t infoFrame = 0;
    // From a valid LAME tag in that frame: the encoder's delay plus the decoder's, dropped
    // after the Info frame, and the encoder's end padding less the decoder's delay.
    uint32_t lead = 0;
    uint32_t tail = 0;
    // The frames of audio after the Info frame as its Xing field counts them (0: not given),
    // and the samples each holds.
    uint32_t xingFrames = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t front() const { return infoFrame + lead; }
};

// The length of the ID3v2 tag whose first 10 bytes are at h (footer included), 0 when h
// starts none.
size_t id3v2Length(const unsigned char* h) {
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
    const size_t size = (size_t(h[6] & 0x7F) << 21) | (size_t(h[7] & 0x7F) << 14) | (size_t(h[8] & 0x7F) << 7) |
                        size_t(h[9] & 0x7F);
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

// The length in bytes of the Layer III frame whose header is at f (its version not the
// reserved one); 0 for a reserved rate or a free or bad bitrate.
size_t layer3FrameBytes(const unsigned char* f) {
    static constexpr int kRates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static constexpr int kKbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int kKbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int version = (f[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int rateIndex = (f[2] >> 2) & 3;
    const int bitrateIndex = f[2] >> 4;
    if (version == 1 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) return 0;
    const int kbps = version == 3 ? kKbps1[bitrateIndex] : kKbps2[bitrateIndex];
    return static_cast<size_t>((version == 3 ? 144000 : 72000) * kbps / kRates[version][rateIndex] +
                               ((f[2] >> 1) & 1));
}

// Reads the first frame of an MP3 file (after an optional ID3v2 tag). A file that does not
// start with a Xing/Info frame gets nothing trimmed; one whose Info frame has no LAME
// extension, or one whose CRC does not match, keeps its encoder delay and padding.
Mp3Trim mp3Trim(const std::filesystem::path& path) {
    Mp3Trim trim;
    std::FILE* f = openRegular(path);
    if (!f) return trim;
    unsigned char h[10];
    const long at = std::fread(h, 1, 10, f) == 10 ? long(id3v2Length(h)) : 0;
    unsigned char fr[512] = {};
    size_t got = 0;
    if (std::fseek(f, at, SEEK_SET) == 0) got = std::fread(fr, 1, sizeof fr, f);
    std::fclose(f);
    if (got < 64 || fr[0] != 0xFF || (fr[1] & 0xE0) != 0xE0) return trim;
    const int version = (fr[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (fr[1] >> 1) & 3;    // 1 Layer III
    if (version == 1 || layer != 1) return trim;
    const bool crc = (fr[1] & 1) == 0;
    const bool mono = ((fr[3] >> 6) & 3) == 3;
    const int side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    // LAME writes the tag right after the side information even in a frame whose header
    // announces a CRC (as other readers expect it); a tag behind the two CRC bytes is also taken.
    const auto isTag = [&fr](size_t offset) {
        return std::memcmp(fr + offset, "Xing", 4) == 0 || std::memcmp(fr + offset, "Info", 4) == 0;
    };
    size_t tag = 4 + static_cast<size_t>(side);
    if (!isTag(tag) && crc) tag += 2;
    if (!isTag(tag)) return trim;
    trim.infoFrame = version == 3 ? 1152 : 576;

    // The frame's own length: the LAME extension must lie inside it.
    const size_t ownBytes = layer3FrameBytes(fr);
    if (ownBytes == 0) return trim;
    const size_t frameBytes = std::min(got, ownBytes);

    // Xing fields: flags, then frame count, byte count, seek table and quality as flagged.
    const uint32_t flags = (uint32_t(fr[tag + 4]) << 24) | (uint32_t(fr[tag + 5]) << 16) |
                           (uint32_t(fr[tag + 6]) << 8) | uint32_t(fr[tag + 7]);
    size_t lame = tag + 8;
    if (flags & 1) {
        trim.xingFrames = (uint32_t(fr[tag + 8]) << 24) | (uint32_t(fr[tag + 9]) << 16) |
                          (uint32_t(fr[tag + 10]) << 8) | uint32_t(fr[tag + 11]);
        trim.samplesPerFrame = trim.infoFrame;
        lame += 4;
    }
    if (flags & 2) lame += 4;
    if (flags & 4) lame += 100;
    if (flags & 8) lame += 4;
    // The LAME extension: 9 bytes of encoder name, revision, low pass, peak (4), two replay
    // gains (2 each), encoding flags, bitrate, then 12 bits of delay and 12 of padding at
    // 21; misc, gain, preset (2), music length (4), music CRC (2) and at 34 the CRC of the
    // frame's bytes in front of it.
    if (lame + 36 > frameBytes) return trim;
    const uint16_t stored = static_cast<uint16_t>((fr[lame + 34] << 8) | fr[lame + 35]);
    if (crc16Lame(fr, lame + 34) != stored) return trim;
    const unsigned char* d = fr + lame + 21;
    const uint32_t delay = (uint32_t(d[0]) << 4) | (uint32_t(d[1]) >> 4);
    const uint32_t padding = ((uint32_t(d[1]) & 0x0F) << 8) | uint32_t(d[2]);
    trim.lead = delay + kMp3DecoderDelay;
    trim.tail = padding > kMp3DecoderDelay ? padding - kMp3DecoderDelay : 0;
    return trim;
}

// True for a WAV file (RIFF, RF64 or Wave64) in Microsoft ADPCM whose block headers name a
// predictor outside the codec's table of 7, or whose blocks are shorter than their header.
// The bundled WAV decoder reads past its coefficient tables on such damaged blocks instead
// of stopping, so these files are refused before decoding.
bool damagedMsAdpcmWav(const std::filesystem::path& path) {
    std::FILE* f = openRegular(path);
    if (!f) return false;
    const auto le = [](const unsigned char* p, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    };
    bool damaged = false;
    unsigned char head[40];
    const size_t got = std::fread(head, 1, sizeof head, f);
    const bool riff = got >= 12 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) &&
                      std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool w64 = got >= 40 && std::memcmp(head, "riff", 4) == 0 && std::memcmp(head + 24, "wave", 4) == 0;
    if (riff || w64) {
        long at = riff ? 12 : 40;
        uint32_t tag = 0, channels = 0, blockAlign = 0;
        long dataStart = -1;
        uint64_t dataSize = 0, factFrames = 0;
        for (int guard = 0; guard < 4096; ++guard) {
            unsigned char ch[24];
            const int headerSize = riff ? 8 : 24;
            if (std::fseek(f, at, SEEK_SET) != 0 ||
                std::fread(ch, 1, static_cast<size_t>(headerSize), f) != static_cast<size_t>(headerSize))
                break;
            uint64_t size = riff ? le(ch + 4, 4) : le(ch + 16, 8);
            if (!riff) size = size >= 24 ? size - 24 : 0;
            const long body = at + headerSize;
            if (std::memcmp(ch, "fmt ", 4) == 0) {
                unsigned char fmt[40] = {};
                const size_t n = std::fread(fmt, 1, sizeof fmt, f);
                if (n >= 16) {
                    tag = static_cast<uint32_t>(le(fmt, 2));
                    channels = static_cast<uint32_t>(le(fmt + 2, 2));
                    blockAlign = static_cast<uint32_t>(le(fmt + 12, 2));
                    if (tag == 0xFFFE && n >= 26) tag = static_cast<uint32_t>(le(fmt + 24, 2));
                }
            } else if (std::memcmp(ch, "fact", 4) == 0 && size >= 4) {
                unsigned char fact[4];
                if (std::fread(fact, 1, 4, f) == 4) factFrames = le(fact, 4);
            } else if (std::memcmp(ch, "data", 4) == 0) {
                dataStart = body;
                dataSize = size;
                break;
            }
            const uint64_t step = riff ? size + (size & 1) : ((size + 24 + 7) & ~uint64_t{7}) - 24;
            if (step > 0x7FFFFFFF || body + static_cast<long>(step) <= at) break;
            at = body + static_cast<long>(step);
        }
        if (tag == 2 && dataStart >= 0) {
            const uint32_t headerBytes = channels == 1 ? 7 : 14;
            const uint32_t predictors = channels == 1 ? 1 : 2;
            // A last block shorter than its header also counts: the decoder's frame count
            // for it wraps around and it then reads blocks past the end of the data.
            const uint64_t lastBlock = blockAlign > 0 ? dataSize % blockAlign : 0;
            if (blockAlign < headerBytes || (lastBlock != 0 && lastBlock < headerBytes)) {
                damaged = true;
            } else {
                // The decoder reads whole blocks until it has the frame count of the "fact"
                // chunk, past the end of a data chunk that claims less, so every block header
                // it will read is checked (up to the end of the file).
                const uint64_t framesPerBlock = (uint64_t(blockAlign) - headerBytes) * 2 / predictors + 2;
                const uint64_t factBytes = (factFrames + framesPerBlock - 1) / framesPerBlock * blockAlign;
                const uint64_t scan = std::max(dataSize, factBytes);
                for (uint64_t off = 0; off < scan; off += blockAlign) {
                    unsigned char pred[2];
                    if (std::fseek(f, dataStart + static_cast<long>(off), SEEK_SET) != 0 ||
                        std::fread(pred, 1, predictors, f) != predictors)
                        break;
                    if (pred[0] >= 7 || (predictors == 2 && pred[1] >= 7)) {
                        damaged = true;
                        break;
                    }
                }
            }
        }
    }
    std::fclose(f);
    return damaged;
}

// The most frames a file of this kind can hold per byte, from its first bytes: WAV codecs
// store at least 4 bits a frame (2 frames a byte, ADPCM mono); an MP3 frame of 576 samples
// takes at least 24 bytes; a FLAC frame of 65536 samples at least 12. Used to limit the
// length a damaged header claims to what the file's size allows.
uint64_t maxFramesPerByte(const std::filesystem::path& path) {
    constexpr uint64_t kWav = 2, kMp3 = 48, kFlac = 5462;
    std::FILE* f = openRegular(path);
    if (!f) return kFlac;
    unsigned char h[12] = {};
    const size_t got = std::fread(h, 1, sizeof h, f);
    uint64_t result = kFlac;
    if (got >= 4 && (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0 ||
                     std::memcmp(h, "riff", 4) == 0)) {
        result = kWav;
    } else {
        const long at = got >= 10 ? long(id3v2Length(h)) : 0;
        unsigned char m[4] = {};
        const bool read = std::fseek(f, at, SEEK_SET) == 0 && std::fread(m, 1, 4, f) == 4;
        if (read && m[0] == 0xFF && (m[1] & 0xE0) == 0xE0) result = kMp3;
    }
    std::fclose(f);
    return result;
}

// Frames the decoder at the project's rate used to give for `inFrames` frames at the file's
// rate: miniaudio's linear converter loads one input frame before its first output and then
// makes output k once input frame floor(k * in / out) is loaded, so k runs while
// k * in < inFrames * out. Clip lengths stored in projects are counted this way.
uint64_t convertedLength(uint64_t inFrames, uint32_t inRate, uint32_t outRate) {
    const unsigned __int128 num = static_cast<unsigned __int128>(inFrames) * outRate;
    return static_cast<uint64_t>((num + inRate - 1) / inRate);
}

// The frame a miniaudio decoder at `outRate` seeks the file to (at `fileRate`) when asked
// for output frame `frame`: the library's own length estimate with the rates swapped, kept
// here as it computes it (its integer steps included) since MP3 clips measured from there.
uint64_t seekFrameOfDecoderAt(uint64_t frame, uint32_t fileRate, uint32_t outRate) {
    if (frame == 0 || fileRate == outRate) return frame;
    uint64_t out = frame * fileRate / outRate;
    const uint64_t fromFrac = out * (outRate / fileRate) / fileRate;
    const uint64_t needed = out * (outRate % fileRate) + fromFrac;
    if (needed <= frame) out += 1;
    return out;
}

// Converts the channels read at the file's rate to `outRate` into `buffer`, one channel at a
// time, each file-rate channel released once converted. `frames` frames were read; the
// decoder at the project's rate started `lead` frames earlier (negative: later), which
// counts for the length only. `tailOut` output frames of encoder padding are cut as they
// were before. Reads the cancel flag before every block of kBlockFrames output frames.
bool convertRate(std::vector<std::vector<float>>& fileChannels, uint64_t frames, int64_t lead,
                 uint32_t fileRate, uint32_t outRate, uint64_t tailOut, AudioBuffer& buffer,
                 DecodeProgress* progress, double doneShare, std::string& error) {
    const int64_t counted = static_cast<int64_t>(frames) + lead;
    uint64_t outFrames = counted > 0 ? convertedLength(static_cast<uint64_t>(counted), fileRate, outRate) : 0;
    // A stream shorter than its padding is damaged: it is kept whole.
    if (tailOut > 0 && outFrames > tailOut) outFrames -= tailOut;

    const Resampler resampler(fileRate, outRate);
    const size_t channels = fileChannels.size();
    const uint64_t total = outFrames * channels;
    uint64_t done = 0;
    for (size_t c = 0; c < channels; ++c) {
        std::vector<float>& out = buffer.channels[c];
        out.assign(static_cast<size_t>(outFrames), 0.0f);
        const std::vector<float>& in = fileChannels[c];
        for (uint64_t at = 0; at < outFrames; at += kBlockFrames) {
            if (progress && progress->cancel.load()) {
                error = "Cancelado";
                return false;
            }
            const uint64_t n = std::min<uint64_t>(kBlockFrames, outFrames - at);
            resampler.process(in.data(), static_cast<int64_t>(in.size()), static_cast<int64_t>(at),
                              static_cast<int64_t>(n), out.data() + at);
            done += n;
            if (progress)
                progress->fraction.store(doneShare + (1.0 - doneShare) * static_cast<double>(done) /
                                                         static_cast<double>(total));
        }
        std::vector<float>().swap(fileChannels[c]);
        for (float& s : out)
            if (std::isnan(s) || s > 1000000.0f || s < -1000000.0f) s = 0.0f;
    }
    return true;
}

}  // namespace

std::string audioFileExtension(const std::filesystem::path& path) {
    std::string ext;
    try {
        ext = pathToUtf8(path.filename().extension());
    } catch (const std::exception&) {
        // A name that is not valid text has no usable extension (and is not supported).
        return {};
    }
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

bool isSupportedAudioFile(const std::filesystem::path& path) {
    const std::string ext = audioFileExtension(path);
    return ext == "wav" || ext == "wave" || ext == "flac" || ext == "mp3";
}

ma_result openDecoder(ma_decoder* decoder, const std::filesystem::path& path,
                      const ma_decoder_config* config) {
    std::string utf8;
    try {
        utf8 = pathToUtf8(path);
    } catch (const std::exception&) {
        // A name on disk that is not UTF-8: its native bytes still name the file here.
        utf8 = path.native();
    }
    // Through miniaudio's file abstraction rather than ma_decoder_init_file: in this
    // miniaudio version the latter frees a stack address when a decoder opens but its
    // format converter cannot be set up (a damaged header claiming 257 channels), while
    // the file-abstraction path cleans up correctly. Same decoders, same UTF-8 path; the
    // file access is the seek-limited one above.
    return ma_decoder_init_vfs(&GuardedVfs::instance(), utf8.c_str(), config, decoder);
}

AudioProbe probeAudioFile(const std::filesystem::path& path) {
    AudioProbe probe;
    probe.extension = audioFileExtension(path);

    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found || st.type() == std::filesystem::file_type::none) {
        probe.error = "El archivo no existe";
        return probe;
    }
    // A file that is there but may not be read is not a damaged one: say which it is.
    if (st.type() == std::filesystem::file_type::regular && ::access(path.c_str(), R_OK) != 0 &&
        errno == EACCES) {
        probe.error = "No se puede leer el archivo (sin permiso)";
        return probe;
    }

    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
    ma_decoder decoder;
    if (damagedMsAdpcmWav(path) || openDecoder(&decoder, path, &config) != MA_SUCCESS) {
        probe.error = "Formato no reconocido o archivo danado";
        return probe;
    }
    ma_format format = ma_format_unknown;
    ma_uint32 channels = 0;
    ma_uint32 sampleRate = 0;
    if (ma_decoder_get_data_format(&decoder, &format, &channels, &sampleRate, nullptr, 0) != MA_SUCCESS) {
        channels = 0;
        sampleRate = 0;
    }
    ma_uint64 length = 0;
    if (ma_decoder_get_length_in_pcm_frames(&decoder, &length) != MA_SUCCESS) length = 0;
    ma_decoder_uninit(&decoder);

    // Below the lowest rate a project runs at, a header is damaged rather than meant: at
    // 1 Hz resampling a few kilobytes to 48 kHz would make hundreds of megabytes.
    if (sampleRate != 0 && sampleRate < kMinFileSampleRate) {
        probe.error = "Formato no reconocido o archivo danado";
        return probe;
    }
    std::error_code sizeError;
    const std::uintmax_t bytes = std::filesystem::file_size(path, sizeError);
    if (!sizeError) {
        const uint64_t perByte = maxFramesPerByte(path);
        const uint64_t plausible = bytes > UINT64_MAX / perByte ? UINT64_MAX : bytes * perByte;
        length = std::min<uint64_t>(length, plausible);
    }
    // The length the decoder will deliver: without an MP3 Info frame, nor the encoder's
    // delay and padding its LAME tag names.
    const Mp3Trim trim = mp3Trim(path);
    const uint64_t trimmed = uint64_t{trim.front()} + trim.tail;
    if (trim.front() > 0) length = length > trimmed ? length - trimmed : 0;

    probe.sampleRate = sampleRate;
    probe.channels = channels;
    probe.lengthFrames = length;
    if (sampleRate != 0 && channels != 0)
        probe.ok = true;
    else
        probe.error = "Cabecera de audio no valida";
    return probe;
}

std::shared_ptr<AudioBuffer> decodeAudioFile(const std::filesystem::path& path, int targetRate,
                                             std::string& error, DecodeProgress* progress,
                                             AudioProbe* probeOut) {
    const AudioProbe probe = probeAudioFile(path);
    if (probeOut) *probeOut = probe;
    if (!probe.ok) {
        error = probe.error;
        return nullptr;
    }

    const ma_uint32 fileRate = probe.sampleRate;
    const ma_uint32 outRate = targetRate >= 1 ? static_cast<ma_uint32>(targetRate) : fileRate;
    const ma_uint32 outChannels = probe.channels == 1 ? 1 : 2;
    const bool convert = outRate != fileRate;

    // Read at the file's own rate; miniaudio only mixes more than two channels down to two.
    // Another project rate is reached afterwards with our own converter.
    ma_decoder_config config = ma_decoder_config_init(ma_format_f32, outChannels, fileRate);

    ma_decoder decoder;
    if (openDecoder(&decoder, path, &config) != MA_SUCCESS) {
        error = "No se pudo abrir el decodificador";
        return nullptr;
    }
    DecoderGuard guard{&decoder};

    try {
        ma_uint64 length = 0;
        if (ma_decoder_get_length_in_pcm_frames(&decoder, &length) != MA_SUCCESS) length = 0;

        // Start behind an MP3 Info frame, which is header data and not audio, and behind the
        // encoder's and decoder's delay when a LAME tag names it; the end padding is cut
        // once the stream is decoded.
        const Mp3Trim trim = mp3Trim(path);
        // What the file should give at its own rate from its first frame: the header's length;
        // for an MP3 (whose decoder measures what is there) the Info frame's count of frames
        // plus the Info frame itself.
        ma_uint64 declaredTotal = length;
        if (trim.xingFrames > 0) declaredTotal = (ma_uint64(trim.xingFrames) + 1) * trim.samplesPerFrame;
        const auto toOut = [&](uint32_t samples) {
            return static_cast<ma_uint64>(
                std::llround(static_cast<double>(samples) * outRate / static_cast<double>(fileRate)));
        };
        ma_uint64 tailOut = 0;
        // Frames at the file's rate in front of the first one read; the length of a converted
        // decode counts from the frame the decoder at the project's rate used to start at,
        // so a stored clip keeps its length (see convertedLength below).
        ma_uint64 skipped = 0;
        ma_uint64 lengthOrigin = 0;
        if (trim.front() > 0) {
            if (ma_decoder_seek_to_pcm_frame(&decoder, trim.front()) == MA_SUCCESS) {
                skipped = trim.front();
                lengthOrigin =
                    convert ? seekFrameOfDecoderAt(toOut(trim.front()), fileRate, outRate) : skipped;
                length = length > skipped ? length - skipped : 0;
                tailOut = toOut(trim.tail);
                length = length > trim.tail ? length - trim.tail : 0;
            } else {
                ma_decoder_seek_to_pcm_frame(&decoder, 0);
            }
        }

        // A converted decode has two halves of the progress: reading, then converting.
        const double readShare = convert ? 0.5 : 1.0;

        auto buffer = std::make_shared<AudioBuffer>();
        buffer->sampleRate = outRate;
        buffer->frames = 0;
        buffer->channels.resize(outChannels);
        // The frames at the file's rate: the result itself when no conversion is needed.
        std::vector<std::vector<float>> fileChannels;
        std::vector<std::vector<float>>& read = convert ? fileChannels : buffer->channels;
        read.resize(outChannels);
        if (length > 0) {
            // The reported length comes from the file's header. A damaged header can claim
            // far more frames than the file could hold, so the up-front reservation is
            // limited by what the file's size allows; a file that really decodes to more
            // simply grows its channels.
            std::error_code ec;
            const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
            const double plausible = ec ? 0.0 : static_cast<double>(bytes);
            const double reserve = std::min(static_cast<double>(length), plausible) + 16.0;
            for (auto& ch : read) ch.reserve(static_cast<size_t>(reserve));
        }

        std::vector<float> scratch(static_cast<size_t>(kBlockFrames) * outChannels);
        ma_uint64 decoded = 0;
        const auto reportFraction = [&] {
            if (progress && length > 0)
                progress->fraction.store(
                    readShare * std::min(1.0, static_cast<double>(decoded) / static_cast<double>(length)));
        };
        for (;;) {
            if (progress && progress->cancel.load()) {
                error = "Cancelado";
                return nullptr;
            }
            ma_uint64 got = 0;
            const ma_result result = ma_decoder_read_pcm_frames(&decoder, scratch.data(), kBlockFrames, &got);
            if (got == 0) {
                reportFraction();
                break;
            }
            const size_t start = static_cast<size_t>(decoded);
            for (ma_uint32 c = 0; c < outChannels; ++c) {
                std::vector<float>& ch = read[c];
                ch.resize(start + static_cast<size_t>(got));
                float* dst = ch.data() + start;
                const float* src = scratch.data() + c;
                for (ma_uint64 i = 0; i < got; ++i) dst[i] = src[i * outChannels];
            }
            decoded += got;
            reportFraction();
            if (result != MA_SUCCESS) break;
        }
        guard.close();
        // The frames read against those declared, both from the first frame read on. An MP3's
        // last frame may not decode whole: two frames of slack.
        {
            const ma_uint64 expected = declaredTotal > skipped ? declaredTotal - skipped : 0;
            const ma_uint64 slack = trim.xingFrames > 0 ? 2 * ma_uint64(trim.samplesPerFrame) : 0;
            const ma_uint64 tailFrames = skipped > 0 ? trim.tail : 0;
            if (probeOut) {
                probeOut->declaredFrames = expected > tailFrames ? expected - tailFrames : 0;
                probeOut->incomplete = decoded > 0 && decoded + slack < expected;
            }
        }
        for (auto& ch : read)
            for (float& s : ch)
                if (std::isnan(s) || s > 1000000.0f || s < -1000000.0f) s = 0.0f;

        if (convert) {
            if (!convertRate(fileChannels, decoded,
                             static_cast<int64_t>(skipped) - static_cast<int64_t>(lengthOrigin), fileRate,
                             outRate, tailOut, *buffer, progress, readShare, error))
                return nullptr;
            decoded = static_cast<ma_uint64>(buffer->channels[0].size());
        } else if (tailOut > 0 && decoded > tailOut) {
            // A stream shorter than its padding is damaged: it is kept whole.
            decoded -= tailOut;
            for (auto& ch : buffer->channels) ch.resize(static_cast<size_t>(decoded));
        }
        if (decoded == 0) {
            error = "El archivo no contiene audio decodificable";
            return nullptr;
        }
        buffer->frames = static_cast<int64_t>(decoded);
        if (progress) progress->fraction.store(1.0);
        return buffer;
    } catch (const std::bad_alloc&) {
        error = "Memoria insuficiente para decodificar el archivo";
        return nullptr;
    }
}

namespace {

// WAV and FLAC files by their first bytes: their decoders seek to an exact frame.
bool seeksExactly(const std::filesystem::path& path) {
    std::FILE* f = openRegular(path);
    if (!f) return false;
    char head[4] = {};
    const size_t got = std::fread(head, 1, 4, f);
    std::fclose(f);
    return got == 4 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                        std::memcmp(head, "fLaC", 4) == 0);
}

enum class PieceRead { Done, Failed, Cancelled };

// A FLAC file as its decoder is shown it from one of its frames on: the stream's metadata
// (the file's first header->size() bytes), then the file from byte `frameAt` to its end.
struct FlacFromFrame {
    int fd = -1;
    const std::vector<unsigned char>* header = nullptr;
    uint64_t frameAt = 0;
    uint64_t fileSize = 0;
    uint64_t at = 0;  // in the stream shown
    ~FlacFromFrame() {
        if (fd >= 0) ::close(fd);
    }
    uint64_t size() const { return header->size() + (fileSize - frameAt); }
};

ma_result fromFrameRead(ma_decoder* decoder, void* dst, size_t bytes, size_t* got) {
    auto* s = static_cast<FlacFromFrame*>(decoder->pUserData);
    auto* out = static_cast<unsigned char*>(dst);
    const uint64_t headerSize = s->header->size();
    size_t done = 0;
    if (s->at < headerSize) {
        done = size_t(std::min<uint64_t>(bytes, headerSize - s->at));
        std::memcpy(out, s->header->data() + s->at, done);
        s->at += done;
    }
    while (done < bytes) {
        const ssize_t n = ::pread(s->fd, out + done, bytes - done, off_t(s->at - headerSize + s->frameAt));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
        s->at += uint64_t(n);
    }
    if (got) *got = done;
    return done == 0 && bytes > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result fromFrameSeek(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
    auto* s = static_cast<FlacFromFrame*>(decoder->pUserData);
    int64_t target = offset;
    if (origin == ma_seek_origin_current) target += int64_t(s->at);
    else if (origin == ma_seek_origin_end) target += int64_t(s->size());
    if (target < 0 || uint64_t(target) > s->size()) return MA_ERROR;
    s->at = uint64_t(target);
    return MA_SUCCESS;
}

// Whether the bytes b[0, n) begin the frame numbered `number` of a FLAC stream of
// fixed-size blocks: the sync code and the frame number that follows the header's first
// four bytes (coded as UTF-8 codes a character, in up to seven bytes).
bool flacFrameNumbered(const unsigned char* b, size_t n, uint64_t number) {
    if (n < 5 || b[0] != 0xFF || b[1] != 0xF8) return false;
    const unsigned first = b[4];
    int more = 0;
    uint64_t value = first;
    if (first >= 0x80) {
        while (more < 7 && (first & (0x40u >> more))) ++more;
        if (more == 0 || more > 6) return false;
        value = first & (0x3Fu >> more);
    }
    if (size_t(5 + more) > n) return false;
    for (int i = 0; i < more; ++i) {
        if ((b[5 + i] & 0xC0) != 0x80) return false;
        value = (value << 6) | (b[5 + i] & 0x3F);
    }
    return value == number;
}

// A decoder over the FLAC file from the frame holding frame `from` on, read up to `from`;
// false when the starts do not name that frame in the file or the decoder cannot open it.
bool openFromFrame(ma_decoder& decoder, FlacFromFrame& source, const std::filesystem::path& path,
                   const ma_decoder_config& config, const FlacFrameStarts& starts,
                   const std::vector<unsigned char>& header, ma_uint64 from, std::vector<float>& scratch) {
    const uint64_t k = from / starts.blockFrames;
    if (k >= starts.offsets.size()) return false;
    source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0) return false;
    struct stat st{};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    source.header = &header;
    source.frameAt = starts.offsets[k];
    source.fileSize = uint64_t(st.st_size);
    if (source.frameAt < header.size() || source.frameAt >= source.fileSize) return false;
    unsigned char head[16];
    const ssize_t got = ::pread(source.fd, head, sizeof head, off_t(source.frameAt));
    if (got <= 0 || !flacFrameNumbered(head, size_t(got), k)) return false;
    ma_decoder_config flac = config;
    flac.encodingFormat = ma_encoding_format_flac;
    if (ma_decoder_init(&fromFrameRead, &fromFrameSeek, &source, &flac, &decoder) != MA_SUCCESS) return false;
    // The frames of that frame in front of the piece.
    for (ma_uint64 skip = from - k * starts.blockFrames; skip > 0;) {
        ma_uint64 read = 0;
        ma_decoder_read_pcm_frames(&decoder, scratch.data(), std::min(skip, kBlockFrames), &read);
        if (read == 0) {
            ma_decoder_uninit(&decoder);
            return false;
        }
        skip -= read;
    }
    return true;
}

// Frames [from, to) of the file through a decoder opened with `config`, block by block to
// `sink`; the last piece must end exactly where the file does. With `starts` (and the
// file's metadata bytes in `header`) the decoder starts at the frame holding `from`.
PieceRead readPiece(const std::filesystem::path& path, const ma_decoder_config& config, int piece,
                    ma_uint64 from, ma_uint64 to, bool last, const AudioPieceSink& sink,
                    std::atomic<ma_uint64>& done, ma_uint64 length, DecodeProgress* progress,
                    const FlacFrameStarts* starts, const std::vector<unsigned char>& header) {
    const ma_uint32 channels = config.channels;
    std::vector<float> scratch(static_cast<size_t>(kBlockFrames) * channels);
    ma_decoder decoder;
    FlacFromFrame source;
    if (!(from > 0 && starts && !header.empty() &&
          openFromFrame(decoder, source, path, config, *starts, header, from, scratch))) {
        if (openDecoder(&decoder, path, &config) != MA_SUCCESS) return PieceRead::Failed;
        if (from > 0 && ma_decoder_seek_to_pcm_frame(&decoder, from) != MA_SUCCESS) {
            ma_decoder_uninit(&decoder);
            return PieceRead::Failed;
        }
    }
    DecoderGuard guard{&decoder};
    for (ma_uint64 at = from; at < to;) {
        if (progress && progress->cancel.load()) return PieceRead::Cancelled;
        ma_uint64 got = 0;
        ma_decoder_read_pcm_frames(&decoder, scratch.data(), std::min(kBlockFrames, to - at), &got);
        if (got == 0) return PieceRead::Failed;
        for (size_t i = 0; i < static_cast<size_t>(got) * channels; ++i) {
            float& s = scratch[i];
            if (std::isnan(s) || s > 1000000.0f || s < -1000000.0f) s = 0.0f;
        }
        sink(piece, static_cast<int64_t>(at), scratch.data(), static_cast<int64_t>(got), int(channels));
        at += got;
        const ma_uint64 total = done.fetch_add(got) + got;
        if (progress) progress->fraction.store(std::min(1.0, double(total) / double(length)));
    }
    if (last) {
        ma_uint64 more = 0;
        ma_decoder_read_pcm_frames(&decoder, scratch.data(), 1, &more);
        if (more != 0) return PieceRead::Failed;
    }
    return PieceRead::Done;
}

}  // namespace

PiecesRead readAudioFileInPieces(const std::filesystem::path& path, int threads, const AudioPieceSink& sink,
                                 AudioProbe& probe, int64_t& frames, DecodeProgress* progress,
                                 const FlacFrameStarts* starts) {
    constexpr ma_uint64 kMinPieceFrames = ma_uint64(1) << 17;
    if (threads < 2 || !seeksExactly(path)) return PiecesRead::Unsuited;
    probe = probeAudioFile(path);
    if (!probe.ok || probe.lengthFrames < 2 * kMinPieceFrames) return PiecesRead::Unsuited;
    const ma_uint32 outChannels = probe.channels == 1 ? 1 : 2;
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, outChannels, probe.sampleRate);
    // The length the decoder itself reports, as a whole decode reads it.
    ma_uint64 length = 0;
    {
        ma_decoder decoder;
        if (openDecoder(&decoder, path, &config) != MA_SUCCESS) return PiecesRead::Unsuited;
        DecoderGuard guard{&decoder};
        if (ma_decoder_get_length_in_pcm_frames(&decoder, &length) != MA_SUCCESS) length = 0;
    }
    if (length != probe.lengthFrames) return PiecesRead::Unsuited;
    // The FLAC metadata the pieces that start at a frame are shown first: as many bytes as
    // stand in front of the first frame, when the starts cover the whole stream.
    std::vector<unsigned char> header;
    if (starts && starts->blockFrames > 0 && !starts->offsets.empty() && starts->offsets[0] <= (uint64_t(1) << 20) &&
        starts->offsets.size() == (length + starts->blockFrames - 1) / starts->blockFrames) {
        header.resize(size_t(starts->offsets[0]));
        std::FILE* f = openRegular(path);
        const bool read = f && std::fread(header.data(), 1, header.size(), f) == header.size() &&
                          header.size() >= 4 && std::memcmp(header.data(), "fLaC", 4) == 0;
        if (f) std::fclose(f);
        if (!read) header.clear();
    }
    const int pieces = int(std::clamp<ma_uint64>(length / kMinPieceFrames, 1, ma_uint64(threads)));
    const auto bound = [&](int k) { return length * ma_uint64(k) / ma_uint64(pieces); };
    std::atomic<ma_uint64> done{0};
    std::vector<PieceRead> outcome(size_t(pieces), PieceRead::Failed);
    const auto read = [&](int k) {
        try {
            outcome[size_t(k)] =
                readPiece(path, config, k, bound(k), bound(k + 1), k + 1 == pieces, sink, done, length, progress,
                          starts, header);
        } catch (const std::bad_alloc&) {
            outcome[size_t(k)] = PieceRead::Failed;
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int k = 1; k < pieces; ++k) helpers.emplace_back(read, k);
    } catch (const std::system_error&) {
        // Fewer threads than asked: this one reads the rest.
    }
    for (int k = int(helpers.size()) + 1; k < pieces; ++k) read(k);
    read(0);
    for (auto& t : helpers) t.join();
    for (const PieceRead o : outcome)
        if (o == PieceRead::Cancelled) return PiecesRead::Cancelled;
    for (const PieceRead o : outcome)
        if (o != PieceRead::Done) return PiecesRead::Unsuited;
    probe.declaredFrames = length;
    probe.incomplete = false;
    frames = static_cast<int64_t>(length);
    if (progress) progress->fraction.store(1.0);
    return PiecesRead::Done;
}

namespace {

// The bytes of an MP3 file's start kept as the decoder read them, for the comparison with
// the finished file.
constexpr size_t kMp3HeadBytes = 8192;

struct GrowingSource {
    const GrowingFileRead* read = nullptr;
    uint64_t at = 0;
    bool stopped = false;
    std::vector<unsigned char> head = std::vector<unsigned char>(kMp3HeadBytes, 0);
    size_t headEnd = 0;  // head[0, headEnd) was read
};

ma_result growingRead(ma_decoder* decoder, void* dst, size_t bytes, size_t* got) {
    auto* source = static_cast<GrowingSource*>(decoder->pUserData);
    if (got) *got = 0;
    const int64_t n = (*source->read)(source->at, dst, bytes);
    if (n < 0) {
        source->stopped = true;
        return MA_ERROR;
    }
    if (source->at < kMp3HeadBytes) {
        const size_t end = size_t(std::min<uint64_t>(kMp3HeadBytes, source->at + uint64_t(n)));
        std::memcpy(source->head.data() + source->at, dst, end - size_t(source->at));
        source->headEnd = std::max(source->headEnd, end);
    }
    source->at += uint64_t(n);
    if (got) *got = size_t(n);
    return n == 0 && bytes > 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result growingSeek(ma_decoder* decoder, ma_int64 offset, ma_seek_origin origin) {
    auto* source = static_cast<GrowingSource*>(decoder->pUserData);
    int64_t target = offset;
    if (origin == ma_seek_origin_current) target += int64_t(source->at);
    else if (origin != ma_seek_origin_start) return MA_NOT_IMPLEMENTED;  // the end is not known yet
    if (target < 0) return MA_ERROR;
    source->at = uint64_t(target);
    return MA_SUCCESS;
}

// Where the side information of the Layer III frame at f starts and how long it is, and the
// frame's length in bytes; false for anything else.
bool layer3Frame(const unsigned char* f, size_t size, size_t& side, size_t& sideBytes, size_t& frameBytes) {
    if (size < 4 || f[0] != 0xFF || (f[1] & 0xE0) != 0xE0) return false;
    const int version = (f[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    if (version == 1 || ((f[1] >> 1) & 3) != 1) return false;
    frameBytes = layer3FrameBytes(f);
    if (frameBytes == 0) return false;
    const bool mono = ((f[3] >> 6) & 3) == 3;
    side = 4 + ((f[1] & 1) == 0 ? 2 : 0);
    sideBytes = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return true;
}

// Whether the decode of the first bytes read (`read`) equals that of the finished file's
// (`final`), both `size` long: the same bytes, or a first frame without audio in both (its
// side information all zero: every granule silent), told apart only where silence decodes
// alike (the stereo mode's extension, the check word, the main data), with a second frame
// that takes no bytes from it (its main data begins in itself).
bool mp3HeadsDecodeAlike(const unsigned char* read, const unsigned char* final, size_t size) {
    if (std::memcmp(read, final, size) == 0) return true;
    const size_t at = size >= 10 ? id3v2Length(final) : 0;
    size_t side = 0, sideBytes = 0, frameBytes = 0;
    if (at >= size || !layer3Frame(final + at, size - at, side, sideBytes, frameBytes)) return false;
    const size_t next = at + frameBytes;
    if (next + 8 > size || std::memcmp(read, final, at + 3) != 0 || ((read[at + 3] ^ final[at + 3]) & ~0x30) != 0 ||
        std::memcmp(read + next, final + next, size - next) != 0)
        return false;
    for (size_t i = at + side; i < at + side + sideBytes; ++i)
        if (read[i] != 0 || final[i] != 0) return false;
    size_t side2 = 0, sideBytes2 = 0, frameBytes2 = 0;
    if (!layer3Frame(final + next, size - next, side2, sideBytes2, frameBytes2) || next + side2 + 2 > size) return false;
    // main_data_begin: the first 9 bits of the side information (8 outside MPEG-1).
    const bool mpeg1 = ((final[next + 1] >> 3) & 3) == 3;
    const unsigned begin = mpeg1 ? (unsigned(final[next + side2]) << 1) | (final[next + side2 + 1] >> 7)
                                 : unsigned(final[next + side2]);
    return begin == 0;
}

}  // namespace

PiecesRead decodeMp3AsWritten(const std::filesystem::path& path, const GrowingFileRead& read,
                              std::shared_ptr<AudioBuffer>& out, AudioProbe& probe, DecodeProgress* progress,
                              int64_t expectedFrames) {
    out.reset();
    try {
        GrowingSource source;
        source.read = &read;
        ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 0, 0);
        config.encodingFormat = ma_encoding_format_mp3;
        ma_decoder decoder;
        if (ma_decoder_init(&growingRead, &growingSeek, &source, &config, &decoder) != MA_SUCCESS)
            return source.stopped ? PiecesRead::Cancelled : PiecesRead::Unsuited;
        DecoderGuard guard{&decoder};
        const ma_uint32 channels = decoder.outputChannels;
        if (channels != 1 && channels != 2) return PiecesRead::Unsuited;
        std::vector<std::vector<float>> decoded(channels);
        for (auto& ch : decoded) ch.reserve(size_t(std::max<int64_t>(expectedFrames, 0)) + 16384);
        std::vector<float> scratch(size_t(kBlockFrames) * channels);
        for (;;) {
            if (progress && progress->cancel.load()) return PiecesRead::Cancelled;
            ma_uint64 got = 0;
            const ma_result result = ma_decoder_read_pcm_frames(&decoder, scratch.data(), kBlockFrames, &got);
            if (source.stopped) return PiecesRead::Cancelled;
            if (got == 0) break;
            const size_t start = decoded[0].size();
            for (ma_uint32 c = 0; c < channels; ++c) {
                std::vector<float>& ch = decoded[c];
                ch.resize(start + size_t(got));
                float* dst = ch.data() + start;
                const float* src = scratch.data() + c;
                for (ma_uint64 i = 0; i < got; ++i) {
                    const float x = src[i * channels];
                    dst[i] = std::isnan(x) || x > 1000000.0f || x < -1000000.0f ? 0.0f : x;
                }
            }
            if (progress && expectedFrames > 0)
                progress->fraction.store(std::min(0.99, double(start + size_t(got)) / double(expectedFrames)));
            if (result != MA_SUCCESS) break;
        }
        const ma_uint32 rate = decoder.outputSampleRate;
        guard.close();

        // The finished file, as the whole decode would open it.
        probe = probeAudioFile(path);
        if (!probe.ok || probe.sampleRate != rate || (probe.channels == 1 ? 1u : 2u) != channels)
            return PiecesRead::Unsuited;
        std::FILE* f = openRegular(path);
        if (!f) return PiecesRead::Unsuited;
        std::vector<unsigned char> head(source.headEnd);
        const bool headRead = std::fread(head.data(), 1, head.size(), f) == head.size();
        const bool id3v1 = lengthWithoutId3v1(f) >= 0;
        std::fclose(f);
        if (!headRead || id3v1 || !mp3HeadsDecodeAlike(source.head.data(), head.data(), head.size()))
            return PiecesRead::Unsuited;
        // decodeAudioFile's trims: the Info frame and the delays in front, the padding behind.
        const Mp3Trim trim = mp3Trim(path);
        const size_t total = decoded[0].size();
        const size_t front = trim.front();
        if (total <= front + trim.tail) return PiecesRead::Unsuited;
        const size_t tail = front > 0 ? trim.tail : 0;
        auto buffer = std::make_shared<AudioBuffer>();
        buffer->sampleRate = rate;
        buffer->frames = int64_t(total - front - tail);
        for (auto& ch : decoded) {
            ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(front));
            ch.resize(size_t(buffer->frames));
        }
        buffer->channels = std::move(decoded);
        if (progress) progress->fraction.store(1.0);
        out = std::move(buffer);
        return PiecesRead::Done;
    } catch (const std::bad_alloc&) {
        return PiecesRead::Unsuited;
    }
}

std::shared_ptr<AudioBuffer> decodeAudioFileInPieces(const std::filesystem::path& path, int threads,
                                                     std::string& error, DecodeProgress* progress,
                                                     AudioProbe* probeOut) {
    try {
        auto buffer = std::make_shared<AudioBuffer>();
        const auto store = [&](int, int64_t at, const float* interleaved, int64_t count, int stride) {
            const size_t channels = std::min(buffer->channels.size(), size_t(stride));
            for (size_t c = 0; c < channels; ++c) {
                float* dst = buffer->channels[c].data() + at;
                for (int64_t i = 0; i < count; ++i) dst[i] = interleaved[size_t(i) * size_t(stride) + c];
            }
        };
        // The buffer is sized before the pieces are read: the probe is taken twice.
        AudioProbe probe = probeAudioFile(path);
        if (threads >= 2 && probe.ok) {
            buffer->sampleRate = probe.sampleRate;
            buffer->channels.resize(probe.channels == 1 ? 1 : 2);
            for (auto& ch : buffer->channels) ch.resize(static_cast<size_t>(probe.lengthFrames));
            int64_t frames = 0;
            switch (readAudioFileInPieces(path, threads, store, probe, frames, progress)) {
                case PiecesRead::Done:
                    if (static_cast<uint64_t>(frames) == buffer->channels[0].size()) {
                        buffer->frames = frames;
                        if (probeOut) *probeOut = probe;
                        return buffer;
                    }
                    break;
                case PiecesRead::Cancelled: error = "Cancelado"; return nullptr;
                case PiecesRead::Unsuited: break;
            }
        }
    } catch (const std::bad_alloc&) {
        error = "Memoria insuficiente para decodificar el archivo";
        return nullptr;
    }
    return decodeAudioFile(path, 0, error, progress, probeOut);
}

}  // namespace tavro
