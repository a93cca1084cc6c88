// Read-back verification of a written export: the file is decoded again with the program's
// own decoder and compared with the buffer that was written. WAV and FLAC files are compared
// sample by sample with the buffer re-quantised exactly as the writer did; MP3 files by
// duration and level. Runs on the export job's thread; a long WAV or FLAC file is read and
// compared in pieces on helper threads of the call. Reads the file and the buffer only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "audio/audio_buffer.h"
#include "audio/audio_decoder.h"
#include "export/wav_writer.h"

namespace tavro {

struct ExportVerification {
    bool readable = false;       // the file could be decoded again
    bool framesMatch = false;    // WAV/FLAC: equal frame counts; MP3: durations within one MP3 frame
    bool channelsMatch = false;  // the file's channel count equals the buffer's
    bool rateMatch = false;      // the file's sample rate is the expected one
    bool audible = false;        // the rendered and the decoded peak both lie above -120 dBFS
    bool peakMatch = false;      // WAV/FLAC: peaks within the format's tolerance; MP3: within 1.5 dB
    bool samplesMatch = false;   // WAV/FLAC: every sample within the tolerance; MP3: not compared (true)
    int64_t expectedFrames = 0;
    int64_t actualFrames = 0;
    double expectedPeakDb = -200.0;  // limited to 0 dBFS; -200 at or below 1e-10
    double actualPeakDb = -200.0;
    std::string message;  // the phrases of the failed checks, each ending in ". "

    // What the export counts as verified: every check above, audibility included.
    bool passed() const {
        return readable && framesMatch && channelsMatch && rateMatch && peakMatch && samplesMatch && audible;
    }
};

// A written WAV or FLAC file against the buffer written with `options` (a FLAC file passes
// the options of its samples, Pcm16 or Pcm24, with the dither flag and seed it was written
// with).
// `decoding` (may be null) receives the decoder's progress and passes it a cancel request;
// a cancelled decode reads as an unreadable file. `flacStarts` (may be null): where the
// frames of a FLAC file begin, as its writer told them (see readAudioFileInPieces); the
// figures are the same with them or without.
ExportVerification verifyExport(const std::filesystem::path& path, const AudioBuffer& source,
                                const WavOptions& options, DecodeProgress* decoding = nullptr,
                                const FlacFrameStarts* flacStarts = nullptr);

// A written MP3 file against the buffer that was encoded.
ExportVerification verifyMp3Export(const std::filesystem::path& path, const AudioBuffer& source,
                                   DecodeProgress* decoding = nullptr);
// The same from the file's decode already made (decodeMp3AsWritten, at the file's rate) and
// its probe; a decode at another rate than the encoder's output is made again.
ExportVerification verifyMp3Export(const std::filesystem::path& path, const AudioBuffer& source,
                                   const AudioBuffer& decoded, const AudioProbe& probe);

}  // namespace tavro
