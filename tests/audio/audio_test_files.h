// Small helpers of the audio-data tests: writing WAV files byte by byte (for headers and
// sample values the external tools will not produce), reading raw sample dumps written
// by the reference tools, and synthesising material with sox.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"

namespace tavro::test {

// Whole file as bytes; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

// A WAV file with the given fmt fields and data bytes. With `extensible` the fmt chunk is
// WAVE_FORMAT_EXTENSIBLE (40 bytes) with the sub-format of `formatTag` (1 PCM, 3 float).
void writeWav(const std::filesystem::path& path, int formatTag, int bits, int channels, uint32_t rate,
              const std::string& data, bool extensible);
// Interleaved 32-bit float samples as a WAV file.
void writeFloatWav(const std::filesystem::path& path, int channels, uint32_t rate,
                   const std::vector<float>& interleaved, bool extensible = false);

// Rewrites a plain PCM or float WAV file with a WAVE_FORMAT_EXTENSIBLE fmt chunk (same
// samples). Returns false when the file has no readable fmt and data chunks.
bool rewriteAsExtensible(const std::filesystem::path& in, const std::filesystem::path& out);

// Raw little-endian dumps written by sox / flac.
std::vector<int32_t> readRawInt32(const std::filesystem::path& path);
std::vector<int32_t> readRawInt24(const std::filesystem::path& path);
std::vector<int16_t> readRawInt16(const std::filesystem::path& path);
std::vector<float> readRawFloat(const std::filesystem::path& path);

// sox's view of a file as interleaved floats ("sox in -t raw -e floating-point -b 32 -L").
std::vector<float> soxSamplesFloat(const std::filesystem::path& file,
                                   const std::filesystem::path& scratchDir);

// Interleaved samples of a buffer.
std::vector<float> interleave(const AudioBuffer& buffer);

// Music-like stereo material: chords of plucked and sawtooth tones over filtered noise with a
// moving level, made by sox. `seconds` long at `rate`, 16-bit WAV. Returns false when sox fails.
bool makeMusicWav(const std::filesystem::path& out, double seconds, uint32_t rate, int variant);

}  // namespace tavro::test
