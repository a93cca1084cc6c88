// TUNE back-ends: the mono mix and region analysis with their edge cases, the correction curve
// and the render's edge cases and progress scale, the cache name's worked examples and what it
// hashes, and the accuracy of a tuned voice-like tone judged by aubiopitch (yin).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "clipfx/tune_analysis.h"
#include "clipfx/tune_render.h"
#include "support/test_support.h"

using namespace tavro;

namespace {

// Drives the tune functions with synthetic tones and small hand-made buffers, largely through
// tables of rows. The usual path is that analyzeRegion yields a pitch track and note segments,
// notesFromAnalysis turns the segments into ClipTune notes, the test moves their targets, and
// renderTuned makes the audio. renderTuned takes the track from the caller or, given null,
// analyses the region itself, and both ways must give the same samples. The last test judges the
// result from outside, by writing a WAV file and reading back the pitches that aubiopitch prints.
// The cache name tests need no audio.
constexpr int kRate = 48000;

// A harmonic voice-like tone: twelve harmonics falling 6 dB per octave, vibrato of `cents` at
// `vibratoHz`, 20 ms fades at both ends.
std::vector<float> harmonicVoice(double f0, double seconds, double vibratoHz, double cents) {
    const int64_t n = static_cast<int64_t>(seconds * kRate);
    std::vector<float> x(static_cast<size_t>(n));
    double phase = 0.0;
    // 48000 / 50 = 960 frames, which is 20 ms.
    const int64_t fade = kRate / 50;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double wobble = cents * std::sin(2.0 * std::numbers::pi * vibratoHz * t);
        // 1200 cents make an octave, so a wobble of 1200 would double the frequency.
        const double f = f0 * std::pow(2.0, wobble / 1200.0);
        double v = 0.0;
        for (int k = 1; k <= 12; ++k) v += std::sin(k * phase) / k;
        // The smallest of the three wins: full level, the rise from the start or the fall to the
        // end. Frame 0 and frame n - 1 are exactly 0, and frame 480 is at 480 / 960 = 0.5.
        const double env =
            std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(n - 1 - i) / fade});
        // The harmonic sum stays below about 1.86, so a factor of 0.25 keeps the peak under 0.47,
        // clear of full scale.
        x[static_cast<size_t>(i)] = static_cast<float>(0.25 * env * v);
        // The phase is accumulated because the frequency changes with the vibrato; computing it as
        // frequency times time would bend the pitch more and more as t grows.
        phase += 2.0 * std::numbers::pi * f / kRate;
        // Removing a full turn does not alter the sound, since k is a whole number and k * phase
        // shifts by whole turns. It keeps the phase small and thus precise.
        if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
    return x;
}

AudioBuffer bufferOf(const std::vector<std::vector<float>>& channels, uint32_t rate = kRate) {
    AudioBuffer b;
    b.sampleRate = rate;
    // The frame count comes from the first channel, so the others must have the same length. No
    // channels means 0 frames.
    b.frames = channels.empty() ? 0 : static_cast<int64_t>(channels[0].size());
    b.channels = channels;
    return b;
}

// 32-bit float WAV, interleaved.
void writeFloatWav(const std::string& path, const AudioBuffer& b) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t ch = static_cast<uint32_t>(b.channels.size());
    // Two channels of 96000 frames give 96000 * 2 * 4 = 768000 bytes. The size fields have 32
    // bits, which limits the file to under 4 GB.
    const uint32_t dataBytes = static_cast<uint32_t>(b.frames) * ch * 4;
    // The bytes go out in the machine's own order. WAV is little-endian, so this writer needs a
    // little-endian machine.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The size counts what follows this field: 4 for WAVE, 8 + 16 for the format chunk and 8 for
    // the data chunk header make 36, plus the samples.
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    // Format 3 is IEEE float; 1 would make readers take the samples for integers.
    u16(3);
    u16(static_cast<uint16_t>(ch));
    u32(b.sampleRate);
    // Bytes per second, followed by the bytes in one frame across the channels.
    u32(b.sampleRate * ch * 4);
    u16(static_cast<uint16_t>(ch * 4));
    u16(32);
    f.write("data", 4);
    u32(dataBytes);
    for (int64_t i = 0; i < b.frames; ++i)
        for (uint32_t c = 0; c < ch; ++c)
            f.write(reinterpret_cast<const char*>(&b.channels[c][static_cast<size_t>(i)]), 4);
}

// Pitch in cents relative to `refHz`, per aubiopitch frame inside the middle 80 % of the file.
std::vector<double> aubioCents(const AudioBuffer& b, double refHz, const std::string& name) {
    const std::string path = (test::makeTempDir("tune_aubio") / (name + ".wav")).string();
    writeFloatWav(path, b);
    std::string out;
    EXPECT_EQ(test::runCommand({"aubiopitch", "-p", "yin", "-i", path}, &out), 0) << out;
    const double seconds = static_cast<double>(b.frames) / b.sampleRate;
    std::vector<double> cents;
    std::istringstream lines(out);
    double t = 0.0, hz = 0.0;
    // The output is pairs of time and frequency. Frames with 0 Hz carry no pitch and have no
    // logarithm, and the outer tenths are left out to stay clear of the fades. A pitch of 225.14
    // Hz against 220 Hz gives about 40 cents.
    while (lines >> t >> hz)
        if (t >= 0.1 * seconds && t <= 0.9 * seconds && hz > 0.0)
            cents.push_back(1200.0 * std::log2(hz / refHz));
    return cents;
}

double quantile(std::vector<double> v, double q) {
    // NaN makes the comparisons on the result false, so a run without pitches fails the test and
    // does not pass by chance.
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // Nearest rank: with 101 values, q = 0.9 picks index 90. q has to lie between 0 and 1.
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double rmsOf(const std::vector<float>& x) {
    double s = 0.0;
    for (float v : x) s += static_cast<double>(v) * v;
    // An empty vector gives 0 and no division by zero.
    return std::sqrt(s / std::max<size_t>(1, x.size()));
}

// The callback keeps a reference, so the vector must outlive it. It answers true each time and
// thus does not cancel.
tune::Progress recordInto(std::vector<float>& seen) {
    return [&seen](float f) {
        seen.push_back(f);
        return true;
    };
}

// Fields other than the source and the length keep the defaults of ClipTune, so a test states only
// what it varies.
ClipTune settingsFor(int64_t length) {
    ClipTune s;
    s.source = "voz";
    s.length = length;
    return s;
}

}  // namespace

TEST(TuneMono, RegionsAndChannels) {
    // The channels mirror each other so that each frame averages to 2, as in (1 + 3) / 2. A 0 in a
    // result then marks a frame outside the buffer.
    const AudioBuffer stereo = bufferOf({{1, 2, 3, 4}, {3, 2, 1, 0}});
    const AudioBuffer opposite = bufferOf({{0.5f, -0.25f, 0.75f}, {-0.5f, 0.25f, -0.75f}});
    const AudioBuffer none = bufferOf({});
    // The region may lie partly or wholly outside the buffer and still gives exactly length
    // samples. From -2 with length 4, frames -2 and -1 are 0 and frames 0 and 1 follow. A zero or
    // negative length gives an empty result.
    struct Row {
        const char* name;
        const AudioBuffer* buffer;
        int64_t start, length;
        std::vector<float> want;
    } rows[] = {
        {"average of two channels", &stereo, 0, 4, {2, 2, 2, 2}},
        {"before frame 0", &stereo, -2, 4, {0, 0, 2, 2}},
        {"past the end", &stereo, 3, 3, {2, 0, 0}},
        {"wholly outside", &stereo, 10, 2, {0, 0}},
        {"x and -x", &opposite, 0, 3, {0, 0, 0}},
        {"no channels", &none, 0, 2, {0, 0}},
        {"length 0", &stereo, 0, 0, {}},
        {"negative length", &stereo, 1, -3, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(tune::mixToMono(*r.buffer, r.start, r.length), r.want);
    }
}

TEST(TuneAnalysis, EdgeCases) {
    const std::vector<float> tone = harmonicVoice(220.0, 0.5, 5.0, 0.0);
    const AudioBuffer mono = bufferOf({tone});
    const AudioBuffer none = bufferOf({});
    std::vector<float> minus(tone.size());
    // The sign-flipped channel cancels the tone in the mono mix, so the analysis has to report
    // silence although both channels are loud.
    std::transform(tone.begin(), tone.end(), minus.begin(), [](float v) { return -v; });
    const AudioBuffer opposite = bufferOf({tone, minus});
    struct Row {
        const char* name;
        const AudioBuffer* buffer;
        int64_t start, length;
        bool ok;
        // One hop per 240 frames, with a started hop counted: 1000 / 240 rounds up to 5, 4801 to
        // 21, 10000 to 42, and 24000 is exactly 100.
        int64_t hops;  // -1: not checked
        bool silent;   // every hop unvoiced, no notes, no key
    } rows[] = {
        {"length 0", &mono, 0, 0, false, 0, true},
        {"negative length", &mono, 0, -10, false, 0, true},
        {"no channels", &none, 0, 1000, true, 5, true},
        {"wholly outside", &mono, 100000, 4801, true, 21, true},
        {"wholly before frame 0", &mono, -20000, 10000, true, 42, true},
        {"x and -x", &opposite, 0, 24000, true, 100, true},
        {"the tone", &mono, 0, 24000, true, 100, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tune::Analysis a;
        a.notes.push_back({1, 2, 60, 60});  // left from before: the analysis resets it
        std::vector<float> seen;
        EXPECT_EQ(tune::analyzeRegion(*r.buffer, r.start, r.length, a, recordInto(seen)), r.ok);
        EXPECT_EQ(static_cast<int64_t>(a.track.midi.size()), r.hops);
        // The hop and the rate are set even when the region is refused, and a buffer without
        // channels keeps its own rate.
        EXPECT_EQ(a.track.hop, 240);
        EXPECT_EQ(a.track.sampleRate, 48000);
        if (!r.ok) {
            // A refused region is turned down before the first progress call.
            EXPECT_TRUE(seen.empty());
            EXPECT_TRUE(a.notes.empty());
            EXPECT_FALSE(a.key.valid);
            continue;
        }
        // Progress: hop index / count every 256 hops from 0, then 1.0.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 0.0f);
        EXPECT_EQ(seen.back(), 1.0f);
        if (r.silent) {
            const std::vector<float>& m = a.track.midi;
            EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](float v) { return v == 0.0f; }));
            EXPECT_TRUE(a.notes.empty());
            EXPECT_FALSE(a.key.valid);
        } else {
            // A steady tone must come out as one note and not be split into pieces.
            EXPECT_EQ(a.notes.size(), 1u);
        }
    }
}

TEST(TuneAnalysis, RegionStartingBeforeFrameZeroIsShifted) {
    const std::vector<float> tone = harmonicVoice(220.0, 1.0, 5.0, 0.0);
    const AudioBuffer mono = bufferOf({tone});
    tune::Analysis whole, shifted;
    ASSERT_TRUE(tune::analyzeRegion(mono, 0, 48000, whole, {}));
    // 4800 frames are exactly 20 hops of 240, so both runs place their hops on the same samples. A
    // shift that is not a multiple of the hop would make the pitches incomparable.
    ASSERT_TRUE(tune::analyzeRegion(mono, -4800, 48000 + 4800, shifted, {}));
    ASSERT_EQ(shifted.track.midi.size(), whole.track.midi.size() + 20);
    // The hops before frame 0 are exactly 0, the value that stands for unvoiced.
    for (size_t h = 0; h < 20; ++h) EXPECT_EQ(shifted.track.midi[h], 0.0f) << h;
    // Away from the edges the same samples give the same pitch, 20 hops later.
    for (size_t h = 10; h + 10 < whole.track.midi.size(); ++h)
        EXPECT_EQ(shifted.track.midi[h + 20], whole.track.midi[h]) << h;
}

TEST(TuneAnalysis, CancelledAtTheFirstCall) {
    const AudioBuffer mono = bufferOf({harmonicVoice(220.0, 1.0, 5.0, 0.0)}, 44100);
    tune::Analysis a;
    int calls = 0;
    // The comma expression counts the call and then answers false, so the first report already
    // cancels.
    EXPECT_FALSE(tune::analyzeRegion(mono, 0, 44100, a, [&](float) { return ++calls, false; }));
    EXPECT_EQ(calls, 1);
    // Cancelling leaves the results empty, yet the rate and the hop are filled in, as the next
    // checks show.
    EXPECT_TRUE(a.track.midi.empty());
    EXPECT_EQ(a.track.sampleRate, 44100);
    // 5 ms at 44100 Hz is 220.5 frames, which rounds up to 221.
    EXPECT_EQ(a.track.hop, 221);
    EXPECT_TRUE(a.notes.empty());
    EXPECT_FALSE(a.key.valid);
}

TEST(TuneAnalysis, NotesToSettingsFieldByField) {
    // In the first note the pitch and the target differ, 57.4 against 57.0, so a conversion that
    // mixed them up would fail.
    const std::vector<pitch::NoteSegment> notes = {{3, 40, 57.4f, 57.0f}, {50, 90, 59.1f, 59.1f}};
    const std::vector<pitch::NoteSegment> out = tune::notesFromAnalysis(notes);
    ASSERT_EQ(out.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out[i].startHop, notes[i].startHop);
        EXPECT_EQ(out[i].endHop, notes[i].endHop);
        EXPECT_EQ(out[i].pitch, notes[i].pitch);
        EXPECT_EQ(out[i].target, notes[i].target);
    }
}

TEST(TuneCacheKey, WorkedExamples) {
    // The numeric settings are written out here so that a changed default in ClipTune cannot alter
    // the pinned names.
    ClipTune s;
    s.source = "abc";
    s.sourceOffset = 0;
    s.length = 48000;
    s.amount = 1.0f;
    s.flatten = 0.0f;
    s.transitionMs = 40.0f;
    EXPECT_EQ(tune::cacheKey(s), "tune-83750261f7cd8765");
    s.notes.push_back({10, 20, 60.25f, 60.0f});
    // Adding one note must give another name, and this value pins how a note enters the hash.
    EXPECT_EQ(tune::cacheKey(s), "tune-4cda457bbb1822c2");
}

TEST(TuneCacheKey, HashesWhatChangesTheAudioOnly) {
    ClipTune base;
    base.source = "media-1";
    base.sourceOffset = 480;
    base.length = 96000;
    base.notes = {{10, 20, 60.25f, 60.0f}, {30, 44, 62.1f, 62.0f}};
    const std::string name = tune::cacheKey(base);
    EXPECT_EQ(name.size(), 21u);
    EXPECT_EQ(name.rfind("tune-", 0), 0u);
    // The sixteen characters after the prefix must be lowercase hexadecimal digits.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), std::string::npos);
    // Settings that do not reach the audio keep the name: active, key, scale and the name of the
    // tuned result. The offset row changes only the top byte of the 64-bit value, so a hash over
    // fewer bytes would miss it. The detected pitch moves from 60.25 to 60.26, which shows that it
    // is not rounded coarsely first.
    struct Row {
        const char* name;
        std::function<void(ClipTune&)> change;
        bool sameName;
    } rows[] = {
        {"active", [](ClipTune& s) { s.active = false; }, true},
        {"key", [](ClipTune& s) { s.key = 2; }, true},
        {"scale", [](ClipTune& s) { s.scale = 1; }, true},
        {"tuned", [](ClipTune& s) { s.tuned = "tune-0000000000000000"; }, true},
        {"source", [](ClipTune& s) { s.source = "media-2"; }, false},
        {"source longer", [](ClipTune& s) { s.source += "x"; }, false},
        {"offset high byte", [](ClipTune& s) { s.sourceOffset += int64_t{1} << 56; }, false},
        {"length", [](ClipTune& s) { s.length += 1; }, false},
        {"amount", [](ClipTune& s) { s.amount = 0.5f; }, false},
        {"flatten", [](ClipTune& s) { s.flatten = 0.25f; }, false},
        {"transition", [](ClipTune& s) { s.transitionMs = 41.0f; }, false},
        {"first hop", [](ClipTune& s) { s.notes[1].startHop = 31; }, false},
        {"last hop", [](ClipTune& s) { s.notes[0].endHop = 21; }, false},
        {"detected", [](ClipTune& s) { s.notes[0].pitch = 60.26f; }, false},
        {"target", [](ClipTune& s) { s.notes[1].target = 61.0f; }, false},
        {"note removed", [](ClipTune& s) { s.notes.pop_back(); }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row edits a fresh copy, so changes do not pile up from row to row.
        ClipTune s = base;
        r.change(s);
        EXPECT_EQ(tune::cacheKey(s) == name, r.sameName);
    }
    // The same settings give the same name again after the loop.
    EXPECT_EQ(tune::cacheKey(base), name);
}

TEST(TuneCurve, NotesOutsideTheTrackAreLeftOut) {
    const AudioBuffer mono = bufferOf({harmonicVoice(220.0, 1.0, 5.0, 0.0)});
    tune::Analysis a;
    ASSERT_TRUE(tune::analyzeRegion(mono, 0, 48000, a, {}));
    // One second at 240 frames per hop gives 200 hops, with valid indices 0 to 199.
    const int32_t hops = static_cast<int32_t>(a.track.midi.size());
    ClipTune kept = settingsFor(48000);
    kept.notes = {{20, 150, 57.0f, 58.0f}};
    ClipTune withOutside = kept;
    // Three notes join the valid one: one starts at -1, one ends at the hop count, one past the
    // last index, and one has its end before its start. They must be dropped whole; trimming them
    // to the track would change the curve.
    withOutside.notes = {
        {-1, 10, 57.0f, 55.0f}, {20, 150, 57.0f, 58.0f}, {160, hops, 57.0f, 59.0f}, {180, 170, 57.0f, 56.0f}};
    const std::vector<float> want = tune::targetCurve(a.track, kept);
    ASSERT_EQ(static_cast<int32_t>(want.size()), hops);
    // The note asks for 58 - 57 = 1 semitone. A peak above 0.5 shows that it takes effect, so the
    // equality below does not compare two flat curves.
    EXPECT_GT(*std::max_element(want.begin(), want.end()), 0.5f);
    EXPECT_EQ(tune::targetCurve(a.track, withOutside), want);
    // Without notes the curve still has to be flat at zero.
    ClipTune empty = settingsFor(48000);
    const std::vector<float> zeros = tune::targetCurve(a.track, empty);
    EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float c) { return c == 0.0f; }));
}

TEST(TuneRender, ShapesOfTheResult) {
    const std::vector<float> tone = harmonicVoice(220.0, 0.5, 5.0, 0.0);
    const AudioBuffer mono = bufferOf({tone});
    const AudioBuffer stereo = bufferOf({tone, tone}, 44100);
    const AudioBuffer none = bufferOf({});
    // The result's length comes from the settings and not from the source: from offset 12000 a
    // length of 30000 runs 18000 frames past the 24000 available. Regions wholly outside the
    // source give silence, whereas an empty region or a source without channels gives null.
    struct Row {
        const char* name;
        const AudioBuffer* buffer;
        int64_t offset, length;
        bool made;
        bool silent;
    } rows[] = {
        {"length 0", &mono, 0, 0, false, true},
        {"no channels", &none, 0, 100, false, true},
        {"length 1", &mono, 5000, 1, true, false},
        {"stereo longer than the source", &stereo, 12000, 30000, true, false},
        {"offset beyond the end", &mono, 30000, 9600, true, true},
        {"before frame 0", &mono, -9600, 9600, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ClipTune s = settingsFor(r.length);
        s.sourceOffset = r.offset;
        // A note that asks for one semitone up, so that the edge cases are met with a correction
        // requested.
        s.notes = {{0, 10, 57.0f, 58.0f}};
        std::vector<float> seen;
        const std::shared_ptr<AudioBuffer> out = tune::renderTuned(*r.buffer, s, nullptr, recordInto(seen));
        ASSERT_EQ(out != nullptr, r.made);
        if (!r.made) {
            // When nothing is rendered, no progress is reported either.
            EXPECT_TRUE(seen.empty());
            continue;
        }
        EXPECT_EQ(out->frames, r.length);
        EXPECT_EQ(out->sampleRate, r.buffer->sampleRate);
        ASSERT_EQ(out->channels.size(), r.buffer->channels.size());
        for (const std::vector<float>& ch : out->channels)
            EXPECT_EQ(static_cast<int64_t>(ch.size()), r.length);
        if (r.silent) {
            for (const std::vector<float>& ch : out->channels)
                EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) { return v == 0.0f; }));
        }
        // A single frame must come out as an exact copy of source frame 5000, in spite of the
        // note.
        if (r.length == 1) {
            EXPECT_EQ(out->channels[0][0], tone[5000]);
        }
    }
}

TEST(TuneRender, ProgressScaleAndCancellation) {
    // 4 s make 800 hops. The analysis reports every 256 hops, so it gives several values before it
    // ends and the scale can be checked inside its share.
    const AudioBuffer mono = bufferOf({harmonicVoice(220.0, 4.0, 5.0, 10.0)});
    ClipTune s = settingsFor(mono.frames);
    tune::Analysis a;
    ASSERT_TRUE(tune::analyzeRegion(mono, 0, mono.frames, a, {}));
    s.notes = tune::notesFromAnalysis(a.notes);
    // MIDI 57 is 220 Hz, the centre of the tone, so the render only has small corrections to make.
    for (auto& n : s.notes) n.target = 57.0f;

    // Without a track the analysis reports 0..0.3, the shift 0.3..1.
    std::vector<float> seen;
    ASSERT_NE(tune::renderTuned(mono, s, nullptr, recordInto(seen)), nullptr);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), 0.0f);
    EXPECT_EQ(seen.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // The analysis ends with 1.0, which the render scales to exactly 0.3; that value marks where
    // the shift takes over.
    const size_t analysisEnd = static_cast<size_t>(std::find(seen.begin(), seen.end(), 0.3f) - seen.begin());
    ASSERT_LT(analysisEnd, seen.size());
    for (size_t i = 0; i < analysisEnd; ++i) EXPECT_LE(seen[i], 0.3f);
    EXPECT_GT(seen.size() - analysisEnd, 2u);  // the shifter reported beyond 0.3 too

    // With a track the shift alone fills 0..1, and the result is the same audio.
    std::vector<float> given;
    const auto withTrack = tune::renderTuned(mono, s, &a.track, recordInto(given));
    ASSERT_NE(withTrack, nullptr);
    // A first report below 0.3 shows that the shift now starts at the bottom of the scale.
    EXPECT_LT(given.front(), 0.3f);
    EXPECT_EQ(given.back(), 1.0f);
    // The render analyses the same region with the same code when it gets no track, so the samples
    // must be identical and not merely close.
    EXPECT_EQ(withTrack->channels, tune::renderTuned(mono, s, nullptr, {})->channels);

    // A callback answering false stops it in either part.
    for (float stopAt : {0.0f, 0.2f, 0.5f}) {
        SCOPED_TRACE(stopAt);
        EXPECT_EQ(tune::renderTuned(mono, s, nullptr, [&](float f) { return f < stopAt; }), nullptr);
    }
}

// The judge: aubiopitch (yin) on the rendered files.
TEST(TuneRender, AccuracyJudgedByAubio) {
    if (!test::haveTool("aubiopitch")) GTEST_SKIP() << "aubiopitch missing";
    // 40 cents above 220 Hz, about 225.14 Hz. With MIDI 57 at 220 Hz, the note should be detected
    // near 57.40.
    const double inputHz = 220.0 * std::pow(2.0, 40.0 / 1200.0);
    const std::vector<float> voice = harmonicVoice(inputHz, 2.0, 5.0, 20.0);
    // Two equal channels, so that the mono mix used for the analysis is the voice itself.
    const AudioBuffer input = bufferOf({voice, voice});

    tune::Analysis a;
    ASSERT_TRUE(tune::analyzeRegion(input, 0, input.frames, a, {}));
    ASSERT_EQ(a.notes.size(), 1u);
    EXPECT_NEAR(a.notes[0].pitch, 57.40f, 0.05f);

    const std::vector<double> before = aubioCents(input, 220.0, "input");
    // Enough frames for the quantiles below to mean something.
    ASSERT_GT(before.size(), 100u);
    // The judge is tested on the input first: it has to find the 40 cents and the vibrato, or its
    // verdict on the output would be worth nothing.
    const double inputMedian = quantile(before, 0.5);
    // Half the distance between the 10 and 90 percent points. For a sine vibrato of 20 cents this
    // is about 0.95 * 20 = 19, hence the lower limit of 15.
    const double inputSpread = (quantile(before, 0.9) - quantile(before, 0.1)) / 2.0;
    EXPECT_NEAR(inputMedian, 40.0, 3.0);
    EXPECT_GT(inputSpread, 15.0);

    // Cents are measured from 220 Hz, which is also the target 57. Full correction lands on 0 and,
    // with flatten at 1, removes the vibrato; half of 40 leaves 20. Without notes or with amount 0
    // the pitch stays at the input's median, even though flatten is 1.
    struct Row {
        const char* name;
        bool notes;
        float amount, flatten;
        double wantCents, tolerance;
        double maxSpread;  // < 0: not checked
    } rows[] = {
        {"full correction", true, 1.0f, 1.0f, 0.0, 5.0, 5.0},
        {"half amount", true, 0.5f, 0.0f, 20.0, 5.0, -1.0},
        {"no notes", false, 1.0f, 1.0f, inputMedian, 2.0, -1.0},
        {"amount 0", true, 0.0f, 1.0f, inputMedian, 2.0, -1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ClipTune s = settingsFor(input.frames);
        s.amount = r.amount;
        s.flatten = r.flatten;
        if (r.notes) {
            s.notes = tune::notesFromAnalysis(a.notes);
            // The detected pitch near 57.4 stays as it is; moving the target alone asks for the 40
            // cent correction.
            s.notes[0].target = 57.0f;
        }
        // The track from above is reused, so the rows differ in their settings alone.
        const std::shared_ptr<AudioBuffer> out = tune::renderTuned(input, s, &a.track, {});
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->frames, input.frames);
        EXPECT_EQ(out->channels.size(), input.channels.size());
        // The correction may change the level by less than 1 dB, roughly a factor between 0.89 and
        // 1.12.
        const double levelDb = 20.0 * std::log10(rmsOf(out->channels[0]) / rmsOf(voice));
        EXPECT_LT(std::fabs(levelDb), 1.0);
        const std::vector<double> cents = aubioCents(*out, 220.0, "out");
        ASSERT_GT(cents.size(), 100u);
        const double med = quantile(cents, 0.5);
        const double spread = (quantile(cents, 0.9) - quantile(cents, 0.1)) / 2.0;
        std::printf("%s: median %+.2f cents, spread %.2f cents, level %+.2f dB\n", r.name, med, spread,
                    levelDb);
        EXPECT_NEAR(med, r.wantCents, r.tolerance);
        // Rows with a negative limit skip the spread check.
        if (r.maxSpread > 0.0) {
            EXPECT_LT(spread, r.maxSpread);
        }
    }
}
