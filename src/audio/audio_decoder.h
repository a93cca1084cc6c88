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
#include <vector>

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
// With `starts` (may be null), where the frames of a FLAC file begin as its writer knew
// them: each piece then starts decoding at the frame holding its first frame instead of
// seeking to it (the decoder reads the file's metadata, then the file from that frame on),
// with the same samples. A start that does not name its frame in the file is not used: that
// piece seeks as without them.
enum class PiecesRead { Done, Unsuited, Cancelled };
using AudioPieceSink =
    std::function<void(int piece, int64_t at, const float* interleaved, int64_t count, int channels)>;
// Frame k of a FLAC stream of fixed-size blocks holds the frames from k * blockFrames on and
// begins offsets[k] bytes into the file; offsets[0] is where the stream's metadata ends.
struct FlacFrameStarts {
    uint32_t blockFrames = 0;
    std::vector<uint64_t> offsets;
};
PiecesRead readAudioFileInPieces(const std::filesystem::path& path, int threads, const AudioPieceSink& sink,
                                 AudioProbe& probe, int64_t& frames, DecodeProgress* progress = nullptr,
                                 const FlacFrameStarts* starts = nullptr);

// Serves the bytes of a file another thread is still writing: up to `size` bytes at
// `offset` into `dst`, waiting until they are written; fewer only where the finished file
// ends; -1 when the reading is to stop.
using GrowingFileRead = std::function<int64_t(uint64_t offset, void* dst, size_t size)>;

// An MP3 file decoded while it is written, its bytes served by `read`. Done: `out` holds
// what decodeAudioFile(path, 0) gives of the finished file and `probe` its probe. The
// writer may rewrite the first frame once the stream is complete (the encoder's Info
// frame): Unsuited when the first bytes read differ from the finished file's in a way that
// could change the decode, or the whole decode would read the file otherwise (another
// rate or channel count, an ID3v1 tag, a stream shorter than its trims); decode it whole
// then. Cancelled: `read` stopped or the cancel flag of `progress` was seen. expectedFrames
// (may be 0) scales the progress and the reservation.
PiecesRead decodeMp3AsWritten(const std::filesystem::path& path, const GrowingFileRead& read,
                              std::shared_ptr<AudioBuffer>& out, AudioProbe& probe,
                              DecodeProgress* progress = nullptr, int64_t expectedFrames = 0);

// The same result as decodeAudioFile(path, 0, ...) (the file at its own rate), read with
// readAudioFileInPieces when it can be, else whole.
std::shared_ptr<AudioBuffer> decodeAudioFileInPieces(const std::filesystem::path& path, int threads,
                                                     std::string& error, DecodeProgress* progress = nullptr,
                                                     AudioProbe* probeOut = nullptr);

}  // namespace tavro
