// TUNE analysis of a clip region (job thread; mixToMono and notesFromAnalysis anywhere).
#include "clipfx/tune_analysis.h"

#include <algorithm>
#include <limits>

#include "dsp/pitch_notes.h"

namespace tavro::tune {

// Turns a buffer region into a pitch track, its notes and a key guess. analyzeRegion clears the
// caller's Analysis, mixes the region to mono and passes it through the pitch library, where each
// step reads the results of those before it. A stop request ends the work after the track step.
// resetTrack supplies the empty track for both a new Analysis and a reused one.
pitch::Track Analysis::resetTrack() {
    pitch::Track t;
    t.sampleRate = 48000;
    t.hop = 240;
    return t;
}

void Analysis::reset() {
    track = resetTrack();
    notes.clear();
    key = pitch::KeyGuess{};
}

std::vector<float> mixToMono(const AudioBuffer& buffer, int64_t start, int64_t length) {
    if (length <= 0) return {};
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    if (buffer.channels.empty()) return out;
    const int64_t frames = buffer.frames;
    // The sum start + length saturates instead of overflowing for absurd regions.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t end = length > kMax - std::max<int64_t>(start, 0) ? kMax : start + length;
    // Clamping both ends leaves an empty range for a region wholly outside the buffer. With start
    // -100, length 300 and 1000 frames, frames 0 to 199 land in out[100] to out[299].
    const int64_t from = std::clamp<int64_t>(start, 0, frames);
    const int64_t to = std::clamp<int64_t>(end, 0, frames);
    const float factor = 1.0f / static_cast<float>(buffer.channels.size());
    for (const std::vector<float>& channel : buffer.channels) {
        // A channel shorter than the buffer's frame count reads as silence past its end.
        const int64_t last = std::min<int64_t>(to, static_cast<int64_t>(channel.size()));
        for (int64_t i = from; i < last; ++i)
            out[static_cast<size_t>(i - start)] += channel[static_cast<size_t>(i)] * factor;
    }
    return out;
}

bool analyzeRegion(const AudioBuffer& buffer, int64_t start, int64_t length, Analysis& analysis,
                   const Progress& progress) {
    analysis.reset();
    if (length <= 0) return false;
    const std::vector<float> mono = mixToMono(buffer, start, length);

    // computeTrack returns a track and no status, so this flag records that the callback asked to
    // stop.
    bool cancelled = false;
    const pitch::ProgressFn relay = [&](float fraction) {
        if (!progress) return true;
        if (progress(fraction)) return true;
        cancelled = true;
        return false;
    };
    analysis.track = pitch::computeTrack(mono.data(), length, static_cast<int>(buffer.sampleRate), relay);
    if (cancelled) return false;
    analysis.notes = pitch::segmentNotes(analysis.track);
    analysis.key = pitch::detectKey(analysis.track, analysis.notes);
    return true;
}

std::vector<pitch::NoteSegment> notesFromAnalysis(const std::vector<pitch::NoteSegment>& notes) {
    std::vector<pitch::NoteSegment> out;
    out.reserve(notes.size());
    // Positional initialisation: the order must match the field order of NoteSegment.
    for (const pitch::NoteSegment& n : notes) out.push_back({n.startHop, n.endHop, n.pitch, n.target});
    return out;
}

}  // namespace tavro::tune
