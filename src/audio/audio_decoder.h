// Recognising, probing and decoding the audio files the user brings in (WAV, FLAC, MP3)
// through miniaudio's decoders. Free functions without shared state: they run on any
// thread (probing on the UI thread, decoding on job threads) and report every failure as
// a Spanish text plus an empty result, never by an exception.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/audio_buffer.h"
#include "miniaudio.h"

namespace tavro {

// Shared between a decoding job and whoever watches it: the decoder stores the fraction
// done and reads the cancel flag before every block of 8192 frames.
struct DecodeProgress {
    std::atomic<double> fraction{0.0};
    std::atomic<bool> cancel{false};
};

// Extension of the file name, lower case, without the leading dot; empty when there is none.
std::string audioFileExtension(const std::filesystem::path& path);
// True for "wav", "wave", "flac" and "mp3" (by name only; the file is not opened).
bool isSupportedAudioFile(const std::filesystem::path& path);

// Opens a miniaudio decoder on the file (by its UTF-8 path on this platform); returns
// miniaudio's result code, MA_SUCCESS (0) on success.
ma_result openDecoder(ma_decoder* decoder, const std::filesystem::path& path,
                      const ma_decoder_config* config);

// Header facts of a file without decoding it. Only regular files are opened (a FIFO or a
// device is refused at once), rates below 8000 Hz are refused as damaged, and the length
// is at most what the file's size can hold.
AudioProbe probeAudioFile(const std::filesystem::path& path);

// Decodes the whole file to planar float at `targetRate` (below 1: the file's own rate),
// mono files to one channel and everything else to two. The file is read at its own rate;
// another rate is then reached with the converter of audio/resampler.h, giving as many
// frames as ceil(frames * targetRate / fileRate) (the count clip lengths were stored with).
// A conversion reports the first half of the progress while reading and the second while
// converting, reading the cancel flag before every block in both. Returns null with `error` set on
// failure; on success `error` is left unchanged. `progress` and `probeOut` may be null.
std::shared_ptr<AudioBuffer> decodeAudioFile(const std::filesystem::path& path, int targetRate,
                                             std::string& error, DecodeProgress* progress = nullptr,
                                             AudioProbe* probeOut = nullptr);

// A WAV or FLAC file (whose decoders seek to an exact frame) read at its own rate in up to
// `threads` pieces side by side, each on a thread with a decoder of its own: every block of
// frames [at, at + count) goes to the sink with its piece's number (on that piece's thread,
// the blocks of one piece in order) as interleaved float samples of the `channels` a whole
// decode gives, cleaned as decodeAudioFile cleans them. Done: `probe` and `frames` are what a whole decode
// of the file reports. Unsuited: another format, a short file, or one that does not decode to
// the length its header gives (the sink may have seen part of it); decode it whole.
// Cancelled: the cancel flag of `progress` was seen.
enum class PiecesRead { Done, Unsuited, Cancelled };
using AudioPieceSink =
    std::function<void(int piece, int64_t at, const float* interleaved, int64_t count, int channels)>;
PiecesRead readAudioFileInPieces(const std::filesystem::path& path, int threads, const AudioPieceSink& sink,
                                 AudioProbe& probe, int64_t& frames, DecodeProgress* progress = nullptr);

// The same result as decodeAudioFile(path, 0, ...) (the file at its own rate), read with
// readAudioFileInPieces when it can be, else whole.
std::shared_ptr<AudioBuffer> decodeAudioFileInPieces(const std::filesystem::path& path, int threads,
                                                     std::string& error, DecodeProgress* progress = nullptr,
                                                     AudioProbe* probeOut = nullptr);

}  // namespace tavro
