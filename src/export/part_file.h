// The "<dest>.part" sibling through which every finished audio file is written: opening it,
// finishing it (flush, sync to disk, close) and moving it over the destination, or removing
// it after a failure. Used by the WAV and FLAC writers on their caller's thread.
#pragma once

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavro {

// A writer run as one step of a longer job, beside the step that makes its audio and the
// one that reads its file back. Each hook may be empty.
struct WriteSteps {
    // Returns when the first `frames` frames of the audio are final; false when the job stops.
    // The writer then removes its part file and returns false with kWriteStopped.
    std::function<bool(int64_t frames)> ready;
    // The frames encoded so far, told as the file grows (on the writer's thread).
    std::function<void(int64_t frames)> wrote;
    // MP3: the part file's first `bytes` bytes are written and flushed, for a reader that
    // follows the writer (on the writer's thread). Only the first frame is written again,
    // once the stream is complete.
    std::function<void(uint64_t bytes)> flushed;
    // FLAC: receives, once the whole stream is written (before `complete`), where each of
    // its frames begins in bytes from the file's start (frame k holds the audio from
    // k * kFlacBlockFrames on).
    std::vector<uint64_t>* frameOffsets = nullptr;
    // WAV and FLAC: the part file holds the whole stream as it will stay, flushed but not
    // yet synced to disk and closed, for a read-back that starts meanwhile (on the writer's
    // thread, at most once). The write may still fail after it.
    std::function<void()> complete;
    // The finished part file is left in place for the caller to move (commitPartFile) or remove.
    bool leavePart = false;
};
inline constexpr const char* kWriteStopped = "Exportacion cancelada";

// The destination with ".part" appended to its last component, in the same folder.
std::filesystem::path partPathFor(const std::filesystem::path& destination);

// Creates or truncates the file for binary writing; null when it cannot be opened.
std::FILE* openPartFile(const std::filesystem::path& part);

// Flushes, syncs the data to disk and closes the stream. False when any earlier write on
// the stream failed or one of these steps fails; the stream is closed in every case.
// `flushed` (may be empty) is called once the flush succeeded, before the sync.
bool finishPartFile(std::FILE* file, const std::function<void()>& flushed = {});

// Moves a finished part over the destination (replacing an existing file). On false the
// part has been removed and err holds the replaceFile message.
bool commitPartFile(const std::filesystem::path& part, const std::filesystem::path& destination,
                    std::string& err);

}  // namespace tavro
