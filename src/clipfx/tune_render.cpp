// The tuned render (job thread) and its correction curve and cache name (any thread).
#include "clipfx/tune_render.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

#include "dsp/pitch_notes.h"
#include "dsp/pitch_shifter.h"

namespace tavro::tune {

namespace {

// Renders a clip region with its pitch corrected and names the render by a hash. renderTuned takes
// the given pitch track or has analyzeRegion make one, turns it into a per-hop curve through
// targetCurve, copies the region out of the source and hands all channels to the pitch shifter in
// one call. Progress is split between analysis and shifting only when the analysis runs here.
// cacheKey writes the settings into Fnv1a in a fixed order and width, which the names depend on.
struct Fnv1a {
    uint64_t h = 0xCBF29CE484222325ull;
    void byte(uint8_t b) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    void bytes(const std::string& s) {
        for (char c : s) byte(static_cast<uint8_t>(c));
    }
    // Shifting takes the low `count` bytes, lowest first, whatever the byte order of the machine.
    void le(uint64_t v, int count) {
        for (int i = 0; i < count; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i64(int64_t v) { le(static_cast<uint64_t>(v), 8); }
    void i32(int32_t v) { le(static_cast<uint32_t>(v), 4); }
    void f32(float v) { le(std::bit_cast<uint32_t>(v), 4); }
};

}  // namespace

std::vector<pitch::NoteSegment> toSegments(const std::vector<pitch::NoteSegment>& notes) {
    return notesFromAnalysis(notes);
}

std::vector<float> targetCurve(const pitch::Track& track, const ClipTune& settings) {
    const int64_t hops = static_cast<int64_t>(track.midi.size());
    std::vector<pitch::NoteSegment> kept;
    // endHop is a valid hop index, so a note may start and end on the same hop. With 100 hops a
    // note 90..99 stays, while 90..100 is dropped whole, not trimmed.
    for (const pitch::NoteSegment& n : toSegments(settings.notes))
        if (n.startHop >= 0 && n.endHop < hops && n.startHop <= n.endHop) kept.push_back(n);
    pitch::CorrectionSettings correction;
    correction.amount = settings.amount;
    correction.flatten = settings.flatten;
    correction.transitionMs = settings.transitionMs;
    return pitch::correctionCurve(track, kept, correction);
}

std::shared_ptr<AudioBuffer> renderTuned(const AudioBuffer& buffer, const ClipTune& settings,
                                         const pitch::Track* track, const Progress& progress) {
    const int64_t L = settings.length;
    const int C = static_cast<int>(buffer.channels.size());
    if (L < 1 || C < 1) return nullptr;

    // Declared at this level because `track` may point into it until the shift is done.
    Analysis local;
    float x = 0.0f;
    if (track == nullptr) {
        const Progress relay = [&](float fraction) { return !progress || progress(0.3f * fraction); };
        if (!analyzeRegion(buffer, settings.sourceOffset, L, local, relay)) return nullptr;
        track = &local.track;
        x = 0.3f;
    }
    const std::vector<float> curve = targetCurve(*track, settings);

    // The region of every channel, silence outside the buffer.
    const int64_t off = settings.sourceOffset;
    std::vector<std::vector<float>> in(static_cast<size_t>(C));
    for (int c = 0; c < C; ++c) {
        const std::vector<float>& src = buffer.channels[static_cast<size_t>(c)];
        const int64_t frames = std::min<int64_t>(buffer.frames, static_cast<int64_t>(src.size()));
        in[static_cast<size_t>(c)].assign(static_cast<size_t>(L), 0.0f);
        const int64_t from = std::clamp<int64_t>(off, 0, frames);
        // Comparing with frames - L avoids an overflow of off + L for a huge offset, and the max
        // keeps the range empty when the region ends before frame 0. With off -50, L 200 and 1000
        // frames, frames 0 to 149 go to dst[50] to dst[199].
        const int64_t to = off > frames - L ? frames : std::max<int64_t>(off + L, from);
        std::vector<float>& dst = in[static_cast<size_t>(c)];
        for (int64_t f = from; f < to; ++f) dst[static_cast<size_t>(f - off)] = src[static_cast<size_t>(f)];
    }

    auto result = std::make_shared<AudioBuffer>();
    result->allocate(C, static_cast<uint64_t>(L), buffer.sampleRate);
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    for (int c = 0; c < C; ++c) {
        // These pointers stay valid because neither `in` nor the result is resized after this.
        inPtrs.push_back(in[static_cast<size_t>(c)].data());
        outPtrs.push_back(result->channels[static_cast<size_t>(c)].data());
    }
    const pitch::ProgressFn relay = [&](float fraction) {
        // x is the share already spent on analysis: halfway through the shift reports 0.65 after
        // an analysis here, or 0.5 with a given track.
        return !progress || progress((1.0f - x) * fraction + x);
    };
    if (!pitch::shiftChannel(inPtrs.data(), C, L, static_cast<int>(buffer.sampleRate), *track, curve,
                             outPtrs.data(), relay))
        return nullptr;
    return result;
}

std::string cacheKey(const ClipTune& settings) {
    Fnv1a h;
    h.bytes(settings.source);
    h.i64(settings.sourceOffset);
    h.i64(settings.length);
    h.f32(settings.amount);
    h.f32(settings.flatten);
    h.f32(settings.transitionMs);
    // Each note adds 16 bytes in list order, so the same notes in another order give a different
    // byte sequence.
    for (const pitch::NoteSegment& n : settings.notes) {
        h.i32(n.startHop);
        h.i32(n.endHop);
        h.f32(n.pitch);
        h.f32(n.target);
    }
    char text[32];
    std::snprintf(text, sizeof text, "tune-%016llx", static_cast<unsigned long long>(h.h));
    return text;
}

}  // namespace tavro::tune
