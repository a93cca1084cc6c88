// WAV files from float audio: the three sample formats shared by the WAV and FLAC writers,
// the float-to-integer quantiser with reproducible TPDF dither, the 44/58-byte header and
// writeWav, which writes through a "<dest>.part" sibling and moves it into place only when
// complete. Runs on the caller's thread (export, voice and training jobs, or the UI thread
// when tuned renders are saved); shares nothing between calls and takes no lock.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"

namespace tavro {

enum class WavFormat : int32_t {
    Pcm16 = 0,    // "WAV PCM 16 bits", format tag 1
    Pcm24 = 1,    // "WAV PCM 24 bits", format tag 1
    Float32 = 2,  // "WAV 32 bits flotante", format tag 3
};

// Display name of a format ("WAV PCM 16 bits", "WAV PCM 24 bits", "WAV 32 bits flotante").
const char* wavFormatName(WavFormat format);
// Bytes of one sample in the file: 2, 3 or 4.
int wavBytesPerSample(WavFormat format);

// The seed every caller passes, so that the same audio always gives the same file.
inline constexpr uint32_t kDefaultDitherSeed = 24301;
// The largest data chunk a WAV file can describe (the RIFF size must stay within 32 bits).
inline constexpr uint64_t kWavMaxDataBytes = 4294967231ull;  // 0xFFFFFFBF

struct WavOptions {
    WavFormat format = WavFormat::Pcm24;
    bool dither = true;  // only for Pcm16 and Pcm24; a float file is never dithered
    uint32_t seed = kDefaultDitherSeed;
};

// Float to 16- or 24-bit integer, with optional triangular dither from a xorshift32
// generator seeded once per file. One quantiser serves a whole file, in the file's sample
// order (frame by frame, channel 0 before channel 1).
struct PcmQuantizer {
    uint32_t state = 1;
    bool dither = false;
    double scale = 8388608.0;
    double maxValue = 8388607.0;
    double minValue = -8388608.0;

    PcmQuantizer(WavFormat format, bool withDither, uint32_t seed);

    // One sample to an integer in [minValue, maxValue]; NaN and infinities count as 0.
    // Advances the generator by two steps when dithering.
    int32_t quantize(float sample) {
        double v = std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
        v *= scale;
        if (dither) {
            const uint32_t r1 = step(state);
            const uint32_t r2 = step(r1);
            state = r2;
            const float u1 = static_cast<float>(r1) * 2.3283064365386963e-10f;  // 2^-32
            const float u2 = static_cast<float>(r2) * 2.3283064365386963e-10f;
            v += static_cast<double>(u1) - static_cast<double>(u2);
        }
        v = std::floor(v + 0.5);
        if (v > maxValue) v = maxValue;
        if (v < minValue) v = minValue;
        return static_cast<int32_t>(v);
    }

    // Quantises n frames from frame `start` of the channel arrays into out, interleaved, in
    // the file's order (the same as calling quantize sample by sample).
    void quantizeFrames(const float* const* channelData, int channelCount, int64_t start, int n,
                        int32_t* out);

    static uint32_t step(uint32_t s) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // The generator's state after `steps` steps from s, the same as calling step() that many
    // times (the generator is linear over bits, so its powers are taken by squaring).
    static uint32_t skip(uint32_t s, uint64_t steps);
    // The quantiser as it stands after `samples` samples of a file (dither or not).
    void skipSamples(uint64_t samples) {
        if (dither) state = skip(state, 2 * samples);
    }
};

// The header of a WAV file: 44 bytes for Pcm16/Pcm24, 58 bytes with a "fact" chunk for
// Float32. dataBytes and factFrames are written as given (the caller limits them).
std::vector<uint8_t> buildWavHeader(WavFormat format, int channels, uint32_t sampleRate, uint32_t dataBytes,
                                    uint32_t factFrames);

// Writes the whole mono or stereo buffer to `path` through "<path>.part". On false `err`
// holds the reason, the destination is untouched and no part file is left:
// "Numero de canales no soportado", "El archivo supera el limite de 4 GB del formato WAV"
// (both before anything touches the disk), "No se puede crear el archivo de destino",
// "Error al escribir el audio (disco lleno o sin permisos)", or the replaceFile message.
bool writeWav(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
              std::string& err);
// The same as one step of a longer job: the audio is read as steps.ready allows (see WriteSteps).
struct WriteSteps;
bool writeWav(const std::filesystem::path& path, const AudioBuffer& audio, const WavOptions& options,
              std::string& err, const WriteSteps& steps);

}  // namespace tavro
