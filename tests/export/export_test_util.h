// Helpers of the writer tests: little-endian fields of written files, deterministic test
// material, the reference tools' views of a file (soxi, flac -d, metaflac, flac --analyze,
// md5sum), and the places where writing fails (a full disk, a read-only folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"

namespace tavro::test {

uint32_t le16(const std::string& bytes, size_t at);
uint32_t le32(const std::string& bytes, size_t at);

// Material whose samples do not depend on a maths library: a triangle wave of the given
// period and amplitude plus xorshift noise of the given amplitude, seeded per channel.
AudioBuffer makeTestBuffer(int channels, int64_t frames, uint32_t rate, double triangleAmp, int period,
                           double noiseAmp, uint32_t seed);

// soxi -<flag> of a file, trimmed (empty when soxi fails).
std::string soxi(const std::filesystem::path& file, const std::string& flag);

// "flac -d" of a FLAC file to raw little-endian signed PCM; false when flac fails.
bool flacDecodeRaw(const std::filesystem::path& flac, const std::filesystem::path& raw,
                   std::string* log = nullptr);

// md5sum's digest of a file, lower-case hex.
std::string md5sumOf(const std::filesystem::path& file);

// "metaflac --list" fields of the STREAMINFO block by name ("minimum blocksize", "total
// samples", "sample_rate", ...), values as printed up to the first space.
std::map<std::string, std::string> metaflacStreamInfo(const std::filesystem::path& flac);

// The lines of "flac --analyze" describing frames and subframes.
struct FlacAnalysis {
    bool ok = false;
    std::vector<std::map<std::string, std::string>>
        frames;  // frame=, bits=, blocksize=, channel_assignment= ...
    std::vector<std::map<std::string, std::string>>
        subframes;                             // type=, order=, residual_type=, partition_order= ...
    std::vector<std::vector<int>> parameters;  // Rice parameters per subframe
};
FlacAnalysis analyzeFlac(const std::filesystem::path& flac, const std::filesystem::path& scratchDir);

// A folder on a file system with room for only `bytes` bytes: a tmpfs of that size when the
// tests may mount one (running as root), else an ordinary folder where run() applies a file
// size limit of `bytes` to the code it runs in a child process. Unmounted on destruction.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& dir, uint64_t bytes);
    ~SmallDisk();
    const std::filesystem::path& dir() const { return dir_; }
    bool isTmpfs() const { return mounted_; }
    // Runs fn with the limit in force and returns its result and text; the child form
    // passes them back through a pipe.
    struct Outcome {
        bool ok = false;
        std::string text;
    };
    Outcome run(const std::function<Outcome()>& fn) const;

private:
    std::filesystem::path dir_;
    uint64_t bytes_ = 0;
    bool mounted_ = false;
};

// Makes a folder read-only for the writers: a read-only remount of a tmpfs holding what is
// already there when running as root (root ignores permission bits), else mode 0555.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::filesystem::path& dir);
    ~ReadOnlyFolder();
    // Call after filling the folder; from then on nothing can be created in it.
    void seal();
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
};

// Names of the directory entries that inotify saw created, written, closed or moved in a
// folder, in order ("create x.part", "moved_to x.wav" ...).
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& dir);
    ~FolderWatch();
    std::vector<std::string> events();

private:
    int fd_ = -1;
};

}  // namespace tavro::test
