// Multi-level min/max overview of one audio buffer, for drawing waveforms at any zoom.
// Built once on the job thread that produced or decoded the audio, then only queried
// (from the UI thread) while others may read the same buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_buffer.h"

namespace tavro {

struct PeakLevel {
    int64_t framesPerPeak = 0;
    std::vector<std::vector<float>> mins;  // one list per channel
    std::vector<std::vector<float>> maxs;
};

struct PeakCache {
    std::shared_ptr<AudioBuffer> buffer;
    std::vector<PeakLevel> levels;  // finest first: 32 frames per peak, then x4 each

    explicit PeakCache(std::shared_ptr<AudioBuffer> buf);

    // Smallest and largest sample of `channel` over the frames [from, to); a range that
    // is empty gives the sample at `from` twice (0, 0 at or past the end).
    void minMax(int channel, int64_t from, int64_t to, float& min, float& max) const;

private:
    void rangeMinMax(int level, int channel, int64_t from, int64_t to, float& mn, float& mx) const;
};

}  // namespace tavro
