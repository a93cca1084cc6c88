// MP3 files through the run-time loaded LAME library: constant or variable bit rate, mono
// or joint stereo, an ID3v2 tag (title, fixed comment) and the LAME tag frame written back
// over its placeholder so players know the exact length. Runs on the export job's thread;
// the library lock is held only for the availability check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/audio_buffer.h"

namespace tavro {

struct Mp3Options {
    int32_t bitrateKbps = 320;  // constant bit rate; used only when vbr is false
    bool vbr = false;
    int32_t vbrQuality = 0;  // 0 (best) .. 9; clamped
    std::string title;       // UTF-8; empty: no title frame
};

// Writes the whole buffer (its first two channels) to path through "<path>.part", moved
// over path when complete. False with a Spanish message in error; the part file is removed
// and the destination left untouched on every failure. NaN and infinite samples are
// encoded as 0, others limited to -1..+1.
bool writeMp3(const std::filesystem::path& path, const AudioBuffer& audio, const Mp3Options& options,
              std::string& error);
// The same as one step of a longer job: the audio is read as steps.ready allows (see WriteSteps).
struct WriteSteps;
bool writeMp3(const std::filesystem::path& path, const AudioBuffer& audio, const Mp3Options& options,
              std::string& error, const WriteSteps& steps);

// UTF-8 to ISO-8859-1, one byte per character; characters above U+00FF become "?".
std::string utf8ToLatin1(const std::string& text);

}  // namespace tavro
