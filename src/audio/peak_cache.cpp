// Waveform overview: level 0 holds the min/max of every 32 frames, each further level
// groups 4 peaks of the previous one, until a level has at most 64 peaks.
#include "audio/peak_cache.h"

#include <algorithm>

namespace tavro {

namespace {
// Reduces every channel to nested lists of minima and maxima, then answers range queries from
// them. minMax clamps its arguments, picks a level coarse enough to be quick yet fine enough for
// the range, and hands over to rangeMinMax, which takes whole peaks there and calls itself on
// finer levels for the two ends. The peaks are a snapshot taken by the constructor, so the samples
// must be final before the cache is built.
constexpr int64_t kBaseFramesPerPeak = 32;
constexpr int64_t kGroup = 4;
constexpr size_t kMaxCoarsestPeaks = 64;
}  // namespace

PeakCache::PeakCache(std::shared_ptr<AudioBuffer> buf) : buffer(std::move(buf)) {
    // With nothing to draw, levels stays empty; minMax tests the same conditions before it touches
    // a level or a sample.
    if (!buffer || buffer->frames <= 0 || buffer->channels.empty()) return;
    const int64_t frames = buffer->frames;
    const size_t channelCount = buffer->channels.size();

    PeakLevel base;
    base.framesPerPeak = kBaseFramesPerPeak;
    // Rounds up so that a short last peak covers the remainder: 100 frames give 4 peaks, the last
    // one over frames 96 to 99.
    const size_t count = static_cast<size_t>((frames + kBaseFramesPerPeak - 1) / kBaseFramesPerPeak);
    base.mins.resize(channelCount);
    base.maxs.resize(channelCount);
    for (size_t c = 0; c < channelCount; ++c) {
        const float* s = buffer->channels[c].data();
        std::vector<float>& mins = base.mins[c];
        std::vector<float>& maxs = base.maxs[c];
        mins.resize(count);
        maxs.resize(count);
        for (size_t j = 0; j < count; ++j) {
            const int64_t begin = static_cast<int64_t>(j) * kBaseFramesPerPeak;
            const int64_t end = std::min(begin + kBaseFramesPerPeak, frames);
            float mn = s[begin], mx = s[begin];
            for (int64_t i = begin + 1; i < end; ++i) {
                mn = std::min(mn, s[i]);
                mx = std::max(mx, s[i]);
            }
            mins[j] = mn;
            maxs[j] = mx;
        }
    }
    levels.push_back(std::move(base));

    // Channel 0 stands for all of them, since every channel has the same number of peaks. 10000
    // frames give 313, then 79, then 20 peaks, where the loop stops.
    while (levels.back().mins[0].size() > kMaxCoarsestPeaks) {
        const PeakLevel& prev = levels.back();
        PeakLevel next;
        next.framesPerPeak = prev.framesPerPeak * kGroup;
        const size_t prevCount = prev.mins[0].size();
        const size_t nextCount = (prevCount + kGroup - 1) / kGroup;
        next.mins.resize(channelCount);
        next.maxs.resize(channelCount);
        for (size_t c = 0; c < channelCount; ++c) {
            next.mins[c].resize(nextCount);
            next.maxs[c].resize(nextCount);
            for (size_t j = 0; j < nextCount; ++j) {
                const size_t begin = j * kGroup;
                const size_t end = std::min(begin + kGroup, prevCount);
                float mn = prev.mins[c][begin], mx = prev.maxs[c][begin];
                for (size_t i = begin + 1; i < end; ++i) {
                    mn = std::min(mn, prev.mins[c][i]);
                    mx = std::max(mx, prev.maxs[c][i]);
                }
                next.mins[c][j] = mn;
                next.maxs[c][j] = mx;
            }
        }
        // prev refers into levels and may dangle after this push, so it must not be read past this
        // point.
        levels.push_back(std::move(next));
    }
}

// Exact min/max of [from, to) (from < to, both inside the buffer) using `level` for the
// peaks that lie wholly inside the range and finer levels (finally the samples) for the
// partial peaks at its two ends.
void PeakCache::rangeMinMax(int level, int channel, int64_t from, int64_t to, float& mn, float& mx) const {
    if (from >= to) return;
    // Level -1 stands for the samples themselves and ends the recursion.
    if (level < 0) {
        const float* s = buffer->channels[static_cast<size_t>(channel)].data();
        for (int64_t i = from; i < to; ++i) {
            mn = std::min(mn, s[i]);
            mx = std::max(mx, s[i]);
        }
        return;
    }
    const PeakLevel& L = levels[static_cast<size_t>(level)];
    const int64_t fpp = L.framesPerPeak;
    const int64_t count = static_cast<int64_t>(L.mins[static_cast<size_t>(channel)].size());
    // Rounded up, while the end is rounded down, so no peak reaches outside the range. At 32
    // frames per peak, [10, 100) of a longer buffer takes peaks 1 and 2 and leaves [10, 32) and
    // [96, 100) to the finer steps.
    const int64_t firstFull = (from + fpp - 1) / fpp;
    // The last peak may be short; it lies wholly inside when the range reaches the end.
    const int64_t lastFull = to >= buffer->frames ? count : std::min(to / fpp, count);
    if (firstFull >= lastFull) {
        rangeMinMax(level - 1, channel, from, to, mn, mx);
        return;
    }
    const std::vector<float>& mins = L.mins[static_cast<size_t>(channel)];
    const std::vector<float>& maxs = L.maxs[static_cast<size_t>(channel)];
    for (int64_t j = firstFull; j < lastFull; ++j) {
        mn = std::min(mn, mins[static_cast<size_t>(j)]);
        mx = std::max(mx, maxs[static_cast<size_t>(j)]);
    }
    rangeMinMax(level - 1, channel, from, std::min(firstFull * fpp, to), mn, mx);
    // When a short last peak was taken, lastFull * fpp can lie past `to`; the clamp then makes
    // this remainder empty.
    rangeMinMax(level - 1, channel, std::min(lastFull * fpp, to), to, mn, mx);
}

void PeakCache::minMax(int channel, int64_t from, int64_t to, float& min, float& max) const {
    min = max = 0.0f;
    if (!buffer || buffer->frames <= 0 || buffer->channels.empty()) return;
    const int64_t frames = buffer->frames;
    from = std::clamp<int64_t>(from, 0, frames);
    to = std::clamp<int64_t>(to, 0, frames);
    channel = std::clamp(channel, 0, static_cast<int>(buffer->channels.size()) - 1);

    if (from < to) {
        const int64_t span = to - from;
        int level = static_cast<int>(levels.size()) - 1;
        while (level >= 0 && levels[static_cast<size_t>(level)].framesPerPeak * 2 > span) --level;
        // Seeded with a real sample, not 0, so that a range lying wholly above or below zero keeps
        // its true bounds.
        float mn = buffer->channels[static_cast<size_t>(channel)][static_cast<size_t>(from)];
        float mx = mn;
        rangeMinMax(level, channel, from, to, mn, mx);
        min = mn;
        max = mx;
        return;
    }
    // A reversed range, or an empty one at the end of the buffer, keeps the zeros set at the top.
    if (from == to && from < frames) {
        min = max = buffer->channels[static_cast<size_t>(channel)][static_cast<size_t>(from)];
    }
}

}  // namespace tavro
