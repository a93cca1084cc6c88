// Audio data shared by every audio feature: the planar float buffer, the probe of a
// file's header, and the timeline note an instrument receives from a render graph.
// A buffer is filled completely before it is shared and then only read, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

struct AudioBuffer {
    uint32_t sampleRate = 0;
    int64_t frames = 0;
    std::vector<std::vector<float>> channels;

    // Sets rate and length and replaces the channels with `channels` silent channels.
    void allocate(int channelCount, uint64_t frameCount, uint32_t rate);
    // Largest absolute sample of all channels; NaN samples do not count, infinities do.
    float peak() const;
    bool hasNonFinite() const;
};

// What is known of a file without decoding it.
struct AudioProbe {
    bool ok = false;
    std::string error;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint64_t lengthFrames = 0;
    std::string extension;
    // Set by a whole decode (decodeAudioFile): the frames at the file's rate that its header
    // declares (for an MP3, its Info frame; else what the decoder reports) and whether the
    // file ended before them (a cut download, a copy stopped half way).
    uint64_t declaredFrames = 0;
    bool incomplete = false;
};

// One timeline note of an instrument track inside a render graph (end exclusive).
// velocity = note velocity / 127 x clip gain; values above 1 occur and are limited by the
// instrument engine.
struct GraphNote {
    int64_t start = 0;
    int64_t end = 0;
    int32_t pitch = 0;
    float velocity = 0.0f;
};

struct PeakCache;  // waveform overview, see peak_cache.h

using AudioBufferPtr = std::shared_ptr<AudioBuffer>;

}  // namespace tavro
