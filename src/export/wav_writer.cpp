// WAV writer and PCM quantiser (see wav_writer.h). Runs on the caller's thread.
#include "export/wav_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "export/part_file.h"
#include "foundation/files.h"
#include "export/target_clones.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavro {

namespace {

// Frames handled per pass of writeWav's loop, so also how often its hooks are called. A full
// stereo 24-bit block takes 8192 * 6 = 49152 bytes.
constexpr int64_t kBlockFrames = 8192;

// Appends the low 16 bits of v, low byte first, whatever the host's byte order; higher bits are
// dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}

// Copies exactly four characters, so tag must hold at least four; its terminating zero is not
// written.
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// quantize without dither for a run of samples, written so that it vectorises: the same
// steps (non-finite to 0, scale, floor(v + 0.5), limit) in the same double precision.
TAVRO_CLONES void quantizePlain(const float* in, int n, int stride, double scale, double lo, double hi,
                                int32_t* out) {
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        double v = (x - x == 0.0f) ? static_cast<double>(x) * scale : 0.0;  // NaN and infinities give NaN
        // Halves round upward: 2.5 becomes 3 and -2.5 becomes -2.
        v = std::floor(v + 0.5);
        // Limiting comes before the cast, because converting a double outside the int32_t range is
        // undefined. At 16 bits a sample of 1.0 scales to 32768 and is held at 32767.
        v = v > hi ? hi : v;
        v = v < lo ? lo : v;
        out[static_cast<size_t>(i) * static_cast<size_t>(stride)] = static_cast<int32_t>(v);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The plain steps for four samples: non-finite (x - x is not 0) to 0, scale, floor(v + 0.5),
// limit, in double precision.
__attribute__((target("avx2"))) inline __m128i quantize4Avx2(const float* in, __m256d scale, __m256d lo,
                                                             __m256d hi) {
    const __m128 x = _mm_loadu_ps(in);
    // All ones in each lane whose sample is finite. The AND below then turns NaN and infinities
    // into 0 before they are scaled.
    const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps());
    __m256d v = _mm256_mul_pd(_mm256_cvtps_pd(_mm_and_ps(x, finite)), scale);
    v = _mm256_floor_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)));
    v = _mm256_max_pd(_mm256_min_pd(v, hi), lo);
    return _mm256_cvttpd_epi32(v);
}

// The same steps for a stereo run, four frames at a time, with both channels written
// interleaved; returns how many frames it did (a multiple of four).
__attribute__((target("avx2"))) int quantizeStereoAvx2(const float* left, const float* right, int n,
                                                       double scale, double lo, double hi, int32_t* out) {
    const __m256d vscale = _mm256_set1_pd(scale), vlo = _mm256_set1_pd(lo), vhi = _mm256_set1_pd(hi);
    int i = 0;
    // Only whole groups of four are read, so up to three frames at the end are left to the caller.
    for (; i + 4 <= n; i += 4) {
        const __m128i l = quantize4Avx2(left + i, vscale, vlo, vhi);
        const __m128i r = quantize4Avx2(right + i, vscale, vlo, vhi);
        // The low unpack gives l0 r0 l1 r1 and the high one l2 r2 l3 r3, which is the file's frame
        // order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi32(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 4), _mm_unpackhi_epi32(l, r));
    }
    return i;
}

#endif

}  // namespace

void PcmQuantizer::quantizeFrames(const float* const* channelData, int channelCount, int64_t start, int n,
                                  int32_t* out) {
    // Without dither no sample depends on another, so each channel can be done as a separate run.
    // With dither, each sample advances the shared state, and the order becomes part of the
    // result.
    if (!dither) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (channelCount == 2 && useAvx2Kernels()) {
            const int done = quantizeStereoAvx2(channelData[0] + start, channelData[1] + start, n, scale,
                                                minValue, maxValue, out);
            // The plain loops below finish what the kernel left. With n = 10 it does 8 frames,
            // start moves by 8, out by 16 values, and 2 frames remain.
            start += done;
            n -= done;
            out += 2 * done;
        }
#endif
        for (int c = 0; c < channelCount; ++c)
            quantizePlain(channelData[c] + start, n, channelCount, scale, minValue, maxValue, out + c);
        return;
    }
    // Frames outside, channels inside: swapping the loops would give samples different dither
    // values and break the match with skipSamples.
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channelCount; ++c)
            out[i * channelCount + c] = quantize(channelData[c][start + i]);
}

namespace {

// A linear map of 32-bit states over GF(2), by the images of the 32 single bits.
struct BitMatrix {
    // column[i] is the image of the state that has only bit i set.
    uint32_t column[32];
    uint32_t apply(uint32_t s) const {
        // The map is linear, so the image of s is the XOR of the images of its set bits.
        uint32_t r = 0;
        for (int i = 0; i < 32; ++i)
            if (s & (1u << i)) r ^= column[i];
        return r;
    }
    BitMatrix after(const BitMatrix& first) const {  // this applied to the result of first
        BitMatrix m;
        for (int i = 0; i < 32; ++i) m.column[i] = apply(first.column[i]);
        return m;
    }
};

}  // namespace

// Binary exponentiation: the loop count grows with the number of bits in steps, not with steps
// itself. For steps = 5 (binary 101) it applies the 1-step map, squares twice, then applies the
// 4-step map. Zero steps return s unchanged.
uint32_t PcmQuantizer::skip(uint32_t s, uint64_t steps) {
    BitMatrix power;  // the map of 2^k steps
    // step() uses only shifts and XORs, so its images of the 32 single bits describe it
    // completely.
    for (int i = 0; i < 32; ++i) power.column[i] = step(1u << i);
    while (steps > 0) {
        if (steps & 1) s = power.apply(s);
        steps >>= 1;
        if (steps > 0) power = power.after(power);
    }
    return s;
}

const char* wavFormatName(WavFormat format) {
    switch (format) {
        case WavFormat::Pcm16: return "WAV PCM 16 bits";
        case WavFormat::Pcm24: return "WAV PCM 24 bits";
        case WavFormat::Float32: return "WAV 32 bits flotante";
    }
    // Reached only by a value outside the enum, which is named as 24-bit, in line with the 3 bytes
    // that wavBytesPerSample returns for it.
    return "WAV PCM 24 bits";
}

int wavBytesPerSample(WavFormat format) {
    switch (format) {
        case WavFormat::Pcm16: return 2;
        case WavFormat::Pcm24: return 3;
        case WavFormat::Float32: return 4;
    }
    return 3;
}

// A zero state would stay zero under xorshift, so seed 0 is replaced by 1. Pcm24 keeps the scale
// and limits set in the class; only Pcm16 needs others.
PcmQuantizer::PcmQuantizer(WavFormat format, bool withDither, uint32_t seed)
    : state(seed == 0 ? 1u : seed), dither(withDither && format != WavFormat::Float32) {
    if (format == WavFormat::Pcm16) {
        scale = 32768.0;
        maxValue = 32767.0;
        minValue = -32768.0;
    }
}

std::vector<uint8_t> buildWavHeader(WavFormat format, int channels, uint32_t sampleRate, uint32_t dataBytes,
                                    uint32_t factFrames) {
    const bool isFloat = format == WavFormat::Float32;
    const uint32_t bytes = static_cast<uint32_t>(wavBytesPerSample(format));
    const uint32_t ch = static_cast<uint32_t>(channels);
    std::vector<uint8_t> h;
    h.reserve(58);
    putTag(h, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, or 58 - 8 = 50. With dataBytes
    // at kWavMaxDataBytes the float sum is 4294967281, which still fits in 32 bits.
    put32(h, (isFloat ? 50u : 36u) + dataBytes);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    // The float chunk is two bytes longer because it carries the extension size field.
    put32(h, isFloat ? 18u : 16u);
    put16(h, isFloat ? 3u : 1u);
    put16(h, ch);
    put32(h, sampleRate);
    put32(h, sampleRate * ch * bytes);
    put16(h, ch * bytes);
    put16(h, bytes * 8);
    if (isFloat) {
        put16(h, 0);  // extension size
        putTag(h, "fact");
        put32(h, 4);
        put32(h, factFrames);
    }
    putTag(h, "data");
    put32(h, dataBytes);
    return h;
}

bool writeWav(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
              std::string& err) {
    return writeWav(path, audio, options, err, WriteSteps{});
}

bool writeWav(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
              std::string& err, const WriteSteps& writeSteps) {
    const WriteSteps* steps = &writeSteps;
    const int channels = static_cast<int>(audio.channels.size());
    // Also rejects a buffer without channels, which the access to channels[0] below relies on.
    if (channels != 1 && channels != 2) {
        err = "Numero de canales no soportado";
        return false;
    }
    const int bytesPerSample = wavBytesPerSample(options.format);
    // A negative count is treated as empty, giving a file that holds only the header.
    const int64_t frames = audio.frames > 0 ? audio.frames : 0;
    // Computed in 64 bits so that the limit check sees the true size. Passing it also makes both
    // 32-bit casts below lossless, as a frame takes at least two bytes.
    const uint64_t dataBytes = static_cast<uint64_t>(bytesPerSample) * static_cast<uint64_t>(channels) *
                               static_cast<uint64_t>(frames);
    if (dataBytes > kWavMaxDataBytes) {
        err = "El archivo supera el limite de 4 GB del formato WAV";
        return false;
    }
    const std::vector<uint8_t> header =
        buildWavHeader(options.format, channels, audio.sampleRate, static_cast<uint32_t>(dataBytes),
                       static_cast<uint32_t>(frames));

    const std::filesystem::path part = partPathFor(path);
    // Stays in scope until the function returns, so it spans the writing and the final move or
    // removal.
    const TemporaryInUse writing(part);
    std::FILE* file = openPartFile(part);
    if (!file) {
        err = "No se puede crear el archivo de destino";
        return false;
    }
    // Writes are not checked one by one: the stream's error flag is read once at the end.
    std::fwrite(header.data(), 1, header.size(), file);

    bool filled = true;
    bool stopped = false;
    try {
        // Created once, outside the loop, so the dither sequence runs on across block borders and
        // the result does not depend on kBlockFrames.
        PcmQuantizer quantizer(options.format, options.dither, options.seed);
        const size_t frameBytes = static_cast<size_t>(channels * bytesPerSample);
        std::vector<uint8_t> staging(frameBytes * kBlockFrames);
        const float* ch0 = audio.channels[0].data();
        const float* ch1 = channels == 2 ? audio.channels[1].data() : nullptr;
        for (int64_t start = 0; start < frames; start += kBlockFrames) {
            // The last block may be short: 20000 frames go out as 8192, 8192 and 3616.
            const int64_t n = std::min(kBlockFrames, frames - start);
            // Must come before any sample of the block is read, since the audio up to start + n
            // may not be final until ready returns true.
            if (steps && steps->ready && !steps->ready(start + n)) {
                stopped = true;
                break;
            }
            uint8_t* out = staging.data();
            for (int64_t i = start; i < start + n; ++i) {
                for (int c = 0; c < channels; ++c) {
                    const float x = (c == 0 ? ch0 : ch1)[i];
                    switch (options.format) {
                        case WavFormat::Pcm16: {
                            // Unsigned, so the shifts just pick bytes of the two's complement
                            // value: -2 is stored as FE FF.
                            const uint32_t v = static_cast<uint32_t>(quantizer.quantize(x));
                            out[0] = static_cast<uint8_t>(v);
                            out[1] = static_cast<uint8_t>(v >> 8);
                            out += 2;
                            break;
                        }
                        case WavFormat::Pcm24: {
                            const uint32_t v = static_cast<uint32_t>(quantizer.quantize(x));
                            out[0] = static_cast<uint8_t>(v);
                            out[1] = static_cast<uint8_t>(v >> 8);
                            out[2] = static_cast<uint8_t>(v >> 16);
                            out += 3;
                            break;
                        }
                        case WavFormat::Float32: {
                            // Finite values beyond 1.0 are kept as they are; only the integer
                            // formats limit them.
                            const float f = std::isfinite(x) ? x : 0.0f;
                            std::memcpy(out, &f, 4);  // little-endian host
                            out += 4;
                            break;
                        }
                    }
                }
            }
            std::fwrite(staging.data(), 1, static_cast<size_t>(out - staging.data()), file);
            if (steps && steps->wrote) steps->wrote(start + n);
        }
    } catch (...) {
        // Exceptions from the ready and wrote hooks end here too, and are reported with the same
        // write error.
        filled = false;  // no memory for the staging buffer: handled like a failed write
    }
    if (stopped) {
        // A cancelled file is about to be deleted, so it is closed without the sync that
        // finishPartFile would do.
        std::fclose(file);
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        err = kWriteStopped;
        return false;
    }
    // An unfilled file is not complete: no read-back starts on it.
    if (!finishPartFile(file, filled ? steps->complete : std::function<void()>{}) || !filled) {
        // finishPartFile stands first in the condition, so the stream is closed even when filled
        // is false.
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        err = "Error al escribir el audio (disco lleno o sin permisos)";
        return false;
    }
    // From here the caller owns the part file, and the destination has not been touched.
    if (steps && steps->leavePart) return true;
    return commitPartFile(part, path, err);
}

}  // namespace tavro
