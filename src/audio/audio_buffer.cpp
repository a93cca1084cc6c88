// Planar float audio buffer helpers.
#include "audio/audio_buffer.h"

#include <cmath>

namespace tavro {

void AudioBuffer::allocate(int channelCount, uint64_t frameCount, uint32_t rate) {
    sampleRate = rate;
    frames = static_cast<int64_t>(frameCount);
    // Each channel cleared where it lies (not one cleared and copied into the others): a song's
    // tens of megabytes are touched once.
    channels.clear();
    channels.resize(channelCount > 0 ? static_cast<size_t>(channelCount) : 0);
    for (std::vector<float>& ch : channels) ch.resize(static_cast<size_t>(frameCount), 0.0f);
}

float AudioBuffer::peak() const {
    float p = 0.0f;
    for (const auto& ch : channels)
        for (float s : ch) {
            float a = std::fabs(s);
            if (a > p) p = a;  // NaN compares false and is skipped
        }
    return p;
}

bool AudioBuffer::hasNonFinite() const {
    for (const auto& ch : channels)
        for (float s : ch)
            if (!std::isfinite(s)) return true;
    return false;
}

}  // namespace tavro
