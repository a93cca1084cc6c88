// The instrument engine: voice choice and stealing, the live-note ring, notes started
// mid-way, frame-exact starts, transport stop and reset, envelope timing, sampler reading,
// pitch of every synth wave and of the sampler (from the output's spectrum), and
// allocation-free rendering with 16 voices.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/instrument_engine.h"
#include "dsp/instrument_kinds.h"
#include "pitch_test_signals.h"
#include "support/alloc_guard.h"

using namespace tavro;

namespace {

// 48000 Hz gives 48 frames per millisecond. Expected values below depend on it, some as literals:
// a 1 ms attack is tested as 48 steps of 1/48, so changing the rate means reworking those numbers.
constexpr int kRate = 48000;

struct Out {
    std::vector<float> l, r;
};

// Renders [start, start + frames) in blocks of `block`.
Out renderRange(InstrumentProcessor& ip, const std::vector<GraphNote>& notes, int64_t start, int64_t frames,
                bool playing, const ParamValues& p, const SampleView& s = {}, int block = 256) {
    Out o;
    // Both channels get their full length before the loop, because render receives raw pointers
    // into them.
    o.l.assign(static_cast<size_t>(frames), 0.0f);
    o.r.assign(static_cast<size_t>(frames), 0.0f);
    // The last block is cut to what is left: 400 frames in blocks of 256 become 256 and 144. State
    // stays in `ip`, so a test continues the same timeline by passing the end of one range as the
    // start of the next.
    for (int64_t pos = 0; pos < frames; pos += block) {
        const int n = static_cast<int>(std::min<int64_t>(block, frames - pos));
        ip.render(notes.data(), static_cast<int>(notes.size()), start + pos, n, playing, p, s,
                  o.l.data() + pos, o.r.data() + pos);
    }
    return o;
}

// Sustain at 100 leaves nothing to decay to after the attack, so held voices stay at full level
// and tests can compare ages, levels and pitch without the decay interfering.
ParamValues synthParams() {
    ParamValues p = instrumentDefaults(0);
    p[instparam::synth::kSustain] = 100.0f;
    return p;
}

int activeVoices(const InstrumentProcessor& ip) {
    int n = 0;
    for (const auto& v : ip.voices) n += v.active ? 1 : 0;
    return n;
}

// Gives the lowest matching slot, or -1. The check on `active` matters because idle voices carry a
// note number too: after init it is 60.
int voiceWithNote(const InstrumentProcessor& ip, int note) {
    for (int i = 0; i < InstrumentProcessor::kVoiceCount; ++i)
        if (ip.voices[i].active && ip.voices[i].note == note) return i;
    return -1;
}

}  // namespace

TEST(InstrumentEngine, InitState) {
    InstrumentProcessor ip;
    // The request for 4000 Hz is below the accepted range and is expected to come back as 8000.
    ip.init(1, 4000);
    EXPECT_EQ(ip.sampleRate, 8000);
    EXPECT_EQ(ip.kind, 1);
    // INT64_MIN stands for "no block played yet". reset() is expected to bring the same value
    // back, which makes the next playing block count as a jump.
    EXPECT_EQ(ip.lastEnd, INT64_MIN);
    for (const auto& v : ip.voices) {
        EXPECT_FALSE(v.active);
        EXPECT_EQ(v.note, 60);
    }
    EXPECT_FALSE(ip.isBusy());
}

TEST(InstrumentEngine, SeventeenthNoteStealsTheOldest) {
    InstrumentProcessor ip;
    ip.init(0, kRate);
    const ParamValues p = synthParams();
    std::vector<GraphNote> notes;
    // The starts run from frame 0 to 150, in the order of the notes, so note 40 + k lands in slot
    // k. The slot numbers checked below rest on that.
    for (int k = 0; k < 16; ++k) notes.push_back({k * 10, 100000, 40 + k, 0.8f});
    // Frame 500 lies outside the first range, [0, 400), so the first render ends with exactly 16
    // voices. The second range, [400, 600), reaches this note 100 frames in.
    notes.push_back({500, 100000, 90, 0.8f});
    renderRange(ip, notes, 0, 400, true, p);
    EXPECT_EQ(activeVoices(ip), 16);
    EXPECT_EQ(voiceWithNote(ip, 40), 0);
    renderRange(ip, notes, 400, 200, true, p);
    EXPECT_EQ(voiceWithNote(ip, 40), -1);  // the oldest gave way
    EXPECT_EQ(voiceWithNote(ip, 90), 0);
    EXPECT_EQ(voiceWithNote(ip, 41), 1);
}

TEST(InstrumentEngine, SeventeenthNoteStealsTheQuietestReleasing) {
    InstrumentProcessor ip;
    ip.init(0, kRate);
    ParamValues p = synthParams();
    p[instparam::synth::kRelease] = 2000.0f;  // long release, so released voices keep sounding
    for (int k = 0; k < 16; ++k) ASSERT_TRUE(ip.pushLiveNote(true, 40 + k, 0.8f));
    std::vector<GraphNote> none;
    // 100 ms is far longer than the default 5 ms attack, so the voices have reached full level
    // before the first one is released.
    renderRange(ip, none, 0, 4800, false, p);
    ASSERT_TRUE(ip.pushLiveNote(false, 45, 0.0f));  // released first: quieter by the next note
    // With the decay factor used in EnvelopeTiming, a 2000 ms release falls to exp(-4.6 * 9600 /
    // 96000), about 0.63, in these frames. After 2400 more, note 45 is near 0.56 and note 47,
    // released later, near 0.89.
    renderRange(ip, none, 4800, 9600, false, p);
    ASSERT_TRUE(ip.pushLiveNote(false, 47, 0.0f));
    renderRange(ip, none, 14400, 2400, false, p);
    const int v45 = voiceWithNote(ip, 45), v47 = voiceWithNote(ip, 47);
    ASSERT_GE(v45, 0);
    ASSERT_GE(v47, 0);
    EXPECT_LT(ip.voices[v45].level, ip.voices[v47].level);
    // All 16 voices are still active here, 14 of them held. Choosing by age alone would take a
    // held note that was pushed earlier, such as 40, so the result shows that releasing voices go
    // first and the quietest of them is taken.
    ASSERT_TRUE(ip.pushLiveNote(true, 100, 0.8f));
    renderRange(ip, none, 16800, 64, false, p);
    EXPECT_EQ(voiceWithNote(ip, 100), v45);
    EXPECT_EQ(voiceWithNote(ip, 47), v47);
    EXPECT_EQ(ip.voices[v45].level > 0.0f, true);  // the stolen voice continues from its level
}

TEST(InstrumentEngine, LiveRingLimitsAndClamps) {
    InstrumentProcessor ip;
    ip.init(0, kRate);
    // No render runs in this loop, so nothing is read from the ring and the 256 events fill it
    // completely.
    for (int k = 0; k < 256; ++k) ASSERT_TRUE(ip.pushLiveNote(k % 2 == 0, 60, 0.5f)) << k;
    // The index and the first slot are saved to show that a refused push changes neither: the
    // oldest unread event must not be overwritten by the newest.
    const uint32_t before = ip.writeIndex.load();
    const uint32_t slot0 = ip.events[0].load();
    EXPECT_FALSE(ip.pushLiveNote(true, 61, 1.0f));
    EXPECT_EQ(ip.writeIndex.load(), before);
    EXPECT_EQ(ip.events[0].load(), slot0);
    // No voice sounds yet; the events still waiting in the ring are enough to make the processor
    // busy.
    EXPECT_TRUE(ip.isBusy());
    // Layout of an event: bit 31 is set for note-on, the note starts at bit 8 and the velocity
    // sits in the low bits. Velocity 0.5 is 63.5 on the 127 scale and is stored as 64, giving
    // 0x80003C40.
    EXPECT_EQ(slot0, 0x80000000u | (60u << 8) | 64u);

    InstrumentProcessor q;
    q.init(0, kRate);
    // Both values are out of range. Note 200 becomes 127, and velocity 0 is raised to 1/127, so a
    // note-on with zero velocity still starts a voice instead of acting as a note-off.
    ASSERT_TRUE(q.pushLiveNote(true, 200, 0.0f));
    std::vector<GraphNote> none;
    renderRange(q, none, 0, 32, false, synthParams());
    EXPECT_EQ(q.readIndex.load(), 1u);
    const int v = voiceWithNote(q, 127);
    ASSERT_GE(v, 0);
    EXPECT_FLOAT_EQ(q.voices[v].velocity, 1.0f / 127.0f);
    EXPECT_TRUE(q.voices[v].live);
    // A live note has no end on the timeline; the largest frame number keeps it held until a
    // note-off arrives.
    EXPECT_EQ(q.voices[v].endFrame, INT64_MAX);
    EXPECT_TRUE(q.isBusy());
    EXPECT_TRUE(q.pushLiveNote(true, 60, 0.5f));  // the ring drained: room again
}

TEST(InstrumentEngine, NoteStartedMidwaySoundsAtOnceAdvanced) {
    const ParamValues synth = instrumentDefaults(0);  // attack 5, decay 300, sustain 70
    struct Case {
        int64_t elapsed;
        int stage;
    } cases[] = {{120, 0}, {24000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "elapsed " << c.elapsed);
        InstrumentProcessor ip;
        ip.init(0, kRate);
        const std::vector<GraphNote> notes = {{0, 96000, 57, 1.0f}};
        // With zero frames the envelope does not advance any further, so the values checked below
        // are those at exactly `elapsed`.
        ip.render(notes.data(), 1, c.elapsed, 0, true, synth, {}, nullptr, nullptr);  // jump handling only
        const int v = voiceWithNote(ip, 57);
        ASSERT_GE(v, 0);
        EXPECT_EQ(ip.voices[v].stage, c.stage);
        // The attack lasts 240 frames and is linear. At 120 frames the level is 0.5. At 24000,
        // 23760 frames of decay have passed, which leaves 0.7 + 0.3 * exp(-7.59), about 0.70015.
        const double A = 5.0 * 0.001 * kRate;
        const double expected =
            c.stage == 0 ? c.elapsed / A
                         : 0.7 + 0.3 * std::pow(std::exp(-4.6 / (300.0 * 0.001 * kRate)), c.elapsed - A);
        EXPECT_NEAR(ip.voices[v].level, expected, 1e-5);
        // The filter envelope has no attack: it falls from 1 as soon as the note starts, so its
        // exponent is the whole elapsed time. At 120 frames that is about 0.972.
        EXPECT_NEAR(ip.voices[v].filterEnv, std::pow(std::exp(-4.6 / (400.0 * 0.001 * kRate)), c.elapsed),
                    1e-5);
    }
    // Rendering from the middle gives sound in the first frames.
    InstrumentProcessor ip;
    ip.init(0, kRate);
    const std::vector<GraphNote> notes = {{0, 96000, 57, 1.0f}};
    const Out o = renderRange(ip, notes, 24000, 64, true, synth);
    float energy = 0.0f;
    for (int i = 0; i < 16; ++i) energy += std::fabs(o.l[i]);
    EXPECT_GT(energy, 0.01f);

    // The sampler's read position is advanced by the elapsed frames times the pitch ratio.
    InstrumentProcessor s;
    s.init(1, kRate);
    ParamValues sp = instrumentDefaults(1);
    std::vector<float> dc(100000, 0.5f);
    const SampleView view{dc.data(), nullptr, 1, static_cast<int64_t>(dc.size())};
    const std::vector<GraphNote> up = {{1000, 50000, 72, 1.0f}};
    // 1000 frames have passed since the start at 1000, and note 72 lies an octave above the
    // default root of 60, so the read position is 2000.
    s.render(up.data(), 1, 2000, 0, true, sp, view, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(s.voices[0].samplePos, 1000.0 * 2.0);
}

TEST(InstrumentEngine, FrameExactStarts) {
    InstrumentProcessor ip;
    ip.init(1, kRate);
    ParamValues p = instrumentDefaults(1);
    p[instparam::sampler::kVelocity] = 0.0f;  // no velocity sensitivity
    // A constant source of 1.0 makes the output equal to the envelope, so single attack steps can
    // be read straight from the samples.
    std::vector<float> dc(48000, 1.0f);
    const SampleView view{dc.data(), nullptr, 1, static_cast<int64_t>(dc.size())};
    const std::vector<GraphNote> notes = {
        {256, 20000, 60, 1.0f}, {1000, 20000, 60, 1.0f}, {1000, 20000, 60, 1.0f}};
    const Out o = renderRange(ip, notes, 0, 1280, true, p, view, 256);
    // The attack is 2 ms, or 96 frames, so each step is 1/96. The first frame of a note already
    // carries one step rather than zero.
    const float inc = 1.0f / (2.0f * 0.001f * kRate);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(o.l[i], 0.0f) << i;
    // The note at exactly a block start is started at offset 0 of that block, not by a jump.
    EXPECT_FLOAT_EQ(o.l[256], inc);
    EXPECT_FLOAT_EQ(o.l[257], 2.0f * inc);
    EXPECT_FLOAT_EQ(o.r[256], inc);
    // Two notes at frame 1000 add their first attack step exactly there.
    EXPECT_NEAR(o.l[1000] - o.l[999], 2.0f * inc + (o.l[999] - o.l[998]), 1e-6);
    EXPECT_NEAR(o.l[999] - o.l[998], 0.0f, 1e-6);  // the first note holds its sustain
    // The two identical notes at frame 1000 are not merged; each takes a voice of its own.
    EXPECT_EQ(activeVoices(ip), 3);
}

TEST(InstrumentEngine, TransportStopAndReset) {
    ParamValues sp = instrumentDefaults(1);
    sp[instparam::sampler::kRelease] = 5.0f;  // release 5 ms
    std::vector<float> dc(20000, 0.5f);
    const SampleView view{dc.data(), nullptr, 1, static_cast<int64_t>(dc.size())};
    const std::vector<GraphNote> notes = {{0, 1000, 60, 1.0f}};

    // One-shot: the sample plays to its end although the note and the transport stopped.
    InstrumentProcessor shot;
    shot.init(1, kRate);
    ParamValues oneShot = sp;
    oneShot[instparam::sampler::kOneShot] = 1.0f;
    renderRange(shot, notes, 0, 512, true, oneShot, view);
    // This stops at frame 19512, short of the sample's last frame at 19999, so the voice must
    // still be active afterwards.
    const Out after = renderRange(shot, notes, 512, 19000, false, oneShot, view);
    EXPECT_GT(std::fabs(after.l[15000]), 0.4f);
    EXPECT_EQ(activeVoices(shot), 1);
    renderRange(shot, notes, 19512, 1000, false, oneShot, view);
    EXPECT_EQ(activeVoices(shot), 0);  // ended with the sample (position 19999 = frames - 1)
    EXPECT_FALSE(shot.isBusy());

    // Without one-shot the stop releases the voice; a live note keeps sounding.
    InstrumentProcessor normal;
    normal.init(1, kRate);
    // Note 64 reads about 1.26 times as fast as the root. After the 2512 frames rendered here it
    // is near position 3165 of 20000, so it cannot end by running out of sample.
    ASSERT_TRUE(normal.pushLiveNote(true, 64, 1.0f));
    renderRange(normal, notes, 0, 512, true, sp, view);
    EXPECT_EQ(activeVoices(normal), 2);
    // 2000 frames leave ample room for the 5 ms (240 frame) release to fade out.
    renderRange(normal, notes, 512, 2000, false, sp, view);
    EXPECT_EQ(activeVoices(normal), 1);
    EXPECT_GE(voiceWithNote(normal, 64), 0);

    // reset: timeline voices stop at once, the live one stays.
    InstrumentProcessor ip;
    ip.init(0, kRate);
    ASSERT_TRUE(ip.pushLiveNote(true, 70, 1.0f));
    const std::vector<GraphNote> held = {{0, 100000, 50, 1.0f}, {0, 100000, 55, 1.0f}};
    renderRange(ip, held, 0, 512, true, synthParams());
    EXPECT_EQ(activeVoices(ip), 3);
    // The count is checked with no render in between, so the timeline voices must stop inside
    // reset() itself and not through a release.
    ip.reset();
    EXPECT_EQ(activeVoices(ip), 1);
    EXPECT_GE(voiceWithNote(ip, 70), 0);
    EXPECT_EQ(ip.lastEnd, INT64_MIN);
    // The next playing block is a jump again: the held notes restart with advanced envelopes.
    renderRange(ip, held, 512, 256, true, synthParams());
    EXPECT_EQ(activeVoices(ip), 3);
}

TEST(InstrumentEngine, EnvelopeTiming) {
    InstrumentProcessor ip;
    ip.init(0, kRate);
    ParamValues p = synthParams();
    p[instparam::synth::kAttack] = 1.0f;   // attack 1 ms: 1/48 per frame
    p[instparam::synth::kRelease] = 5.0f;  // release 5 ms
    ASSERT_TRUE(ip.pushLiveNote(true, 60, 1.0f));
    std::vector<float> l(1), r(1);
    const std::vector<GraphNote> none;
    // The start frame can stay at 0 because the transport is stopped and only a live note sounds.
    // The loop ends at 47 because the 48th step completes the attack.
    for (int k = 1; k <= 47; ++k) {
        ip.render(none.data(), 0, 0, 1, false, p, {}, l.data(), r.data());
        ASSERT_NEAR(ip.voices[0].level, k / 48.0f, 1e-5) << k;
    }
    renderRange(ip, none, 0, 2000, false, p);
    EXPECT_EQ(ip.voices[0].level, 1.0f);  // sustain 100 holds the top
    ASSERT_TRUE(ip.pushLiveNote(false, 60, 0.0f));
    // The factor leaves exp(-4.6), about 1 %, after the nominal release time, so the voice is
    // still active then. It ends once the level drops below 1e-4, which takes 481 frames instead
    // of 240.
    const double c = std::exp(-4.6 / (5.0 * 0.001 * kRate));
    const int frames = static_cast<int>(std::ceil(std::log(1e-4) / std::log(c)));
    // The first of these frames also reads the note-off from the ring and already counts as a
    // release step. The voice must therefore be active after 480 frames and gone after 481.
    renderRange(ip, none, 0, frames - 1, false, p, {}, 1);
    EXPECT_TRUE(ip.voices[0].active);
    renderRange(ip, none, 0, 1, false, p, {}, 1);
    EXPECT_FALSE(ip.voices[0].active);

    // An attack shorter than a frame completes in one frame.
    InstrumentProcessor fast;
    fast.init(0, kRate);
    // 0.01 ms is 0.48 of a frame, so a plain step would be larger than 1. The level has to land on
    // exactly 1.0 without overshooting.
    p[instparam::synth::kAttack] = 0.01f;
    ASSERT_TRUE(fast.pushLiveNote(true, 60, 1.0f));
    fast.render(none.data(), 0, 0, 1, false, p, {}, l.data(), r.data());
    EXPECT_EQ(fast.voices[0].level, 1.0f);
}

TEST(InstrumentEngine, SamplerReadsFasterAnOctaveUp) {
    InstrumentProcessor ip;
    ip.init(1, kRate);
    const ParamValues p = instrumentDefaults(1);  // root 60
    // 1001 values put the last frame at index 1000, a position that steps of 2 hit exactly after
    // 500 frames.
    std::vector<float> ramp(1001);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
    const SampleView view{ramp.data(), nullptr, 1, static_cast<int64_t>(ramp.size())};
    const std::vector<GraphNote> notes = {{0, 100000, 72, 1.0f}};
    renderRange(ip, notes, 0, 100, true, p, view);
    EXPECT_DOUBLE_EQ(ip.voices[0].samplePos, 200.0);
    renderRange(ip, notes, 100, 399, true, p, view);
    EXPECT_TRUE(ip.voices[0].active);  // position 998: whole part below 1000
    renderRange(ip, notes, 499, 2, true, p, view);
    EXPECT_FALSE(ip.voices[0].active);  // whole part reached frames - 1

    InstrumentProcessor empty;
    empty.init(1, kRate);
    // An empty view holds no frames to read, so the note must not leave an active voice behind.
    renderRange(empty, notes, 0, 10, true, p, SampleView{});
    EXPECT_EQ(activeVoices(empty), 0);
}

TEST(InstrumentEngine, SynthWavesSoundAtTheNote) {
    const int waveNotes[] = {45, 57, 69, 76};
    for (int wave = 0; wave < 4; ++wave) {
        for (int note : waveNotes) {
            InstrumentProcessor ip;
            ip.init(0, kRate);
            ParamValues p = synthParams();
            p[instparam::synth::kWave] = static_cast<float>(wave);
            p[instparam::synth::kOsc2] = 0.0f;  // second oscillator off
            // The cutoff is set far above the tested notes (110 to 659 Hz) so that the filter does
            // not take away the fundamental.
            p[instparam::synth::kCutoff] = 18000.0f;
            const std::vector<GraphNote> notes = {{0, 2 * kRate, note, 1.0f}};
            // The first second is rendered but not measured, which lets the attack and the filter
            // envelope settle. The note is held for 96000 frames, longer than the 80768 rendered,
            // so no release enters the window.
            const Out o = renderRange(ip, notes, 0, kRate + 32768, true, p);
            // Bins of a 32768-frame window are about 1.46 Hz apart, while 2 cents at 110 Hz are
            // only 0.13 Hz. The tolerance therefore relies on peakFrequency resolving between
            // bins.
            const double f = tavro::test::peakFrequency(o.l.data() + kRate, 32768, kRate);
            const double expected = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            EXPECT_NEAR(tavro::test::centsBetween(f, expected), 0.0, 2.0)
                << "wave " << wave << " note " << note;
        }
    }
    // With the defaults (detuned second oscillator, filter envelope) the pitch holds too.
    InstrumentProcessor ip;
    ip.init(0, kRate);
    const std::vector<GraphNote> notes = {{0, 2 * kRate, 60, 1.0f}};
    const Out o = renderRange(ip, notes, 0, kRate + 32768, true, instrumentDefaults(0));
    EXPECT_NEAR(
        tavro::test::centsBetween(tavro::test::peakFrequency(o.l.data() + kRate, 32768, kRate), 261.6256),
        0.0, 10.0);  // the two oscillators lie 7 cents apart
}

TEST(InstrumentEngine, SamplerSoundsAtTheNote) {
    const std::vector<float> tone = tavro::test::makeSine(440.0, 3.0, kRate);
    std::vector<float> right(tone.size());
    // The right channel is the left one negated, so reading the left channel twice, or mixing the
    // two, would show in the check on o.r.
    for (size_t i = 0; i < tone.size(); ++i) right[i] = -tone[i];
    const SampleView view{tone.data(), right.data(), 2, static_cast<int64_t>(tone.size())};
    struct Case {
        int note;
        float root, tune;
    } cases[] = {{69, 69, 0}, {57, 69, 0}, {76, 69, 0}, {60, 60, 0}, {62, 69, 2}, {81, 69, -12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " root " << c.root << " tune " << c.tune);
        InstrumentProcessor ip;
        ip.init(1, kRate);
        ParamValues p = instrumentDefaults(1);
        p[instparam::sampler::kTune] = c.tune;
        p[instparam::sampler::kRoot] = c.root;
        const std::vector<GraphNote> notes = {{0, kRate, c.note, 1.0f}};
        const Out o = renderRange(ip, notes, 0, 40000, true, p, view);
        // The tuning adds to the distance from the root: note 62 with root 69 and tune 2 is 5
        // semitones down, about 329.6 Hz, while note 81 with tune -12 comes back to 440 Hz.
        const double expected = 440.0 * std::pow(2.0, (c.note - c.root + c.tune) / 12.0);
        const double f = tavro::test::peakFrequency(o.l.data() + 4000, 32768, kRate);
        EXPECT_NEAR(tavro::test::centsBetween(f, expected), 0.0, 2.0) << c.note << " root " << c.root;
        EXPECT_NEAR(o.r[10000], -o.l[10000], 1e-6);  // the second channel reads the right one
    }
}

TEST(InstrumentEngine, RenderAllocatesNothingWith16Voices) {
    std::vector<float> dc(200000, 0.25f);
    const SampleView view{dc.data(), dc.data(), 2, static_cast<int64_t>(dc.size())};
    for (int kind = 0; kind < 2; ++kind) {
        InstrumentProcessor ip;
        ip.init(kind, kRate);
        const ParamValues p = instrumentDefaults(kind);
        std::vector<GraphNote> notes;
        // These 20 notes and the live one compete for 16 voices, so voice stealing also runs while
        // allocations are counted.
        for (int k = 0; k < 20; ++k) notes.push_back({k * 100, 90000, 40 + k, 0.9f});
        std::vector<float> l(256), r(256);
        // The counter starts after the vectors and parameters are built. Anything added between
        // here and the check that allocates would be counted against the engine; std::fill reuses
        // the existing storage.
        tavro::test::AllocCounter counter;
        ip.pushLiveNote(true, 99, 1.0f);
        for (int64_t pos = 0; pos < 48000; pos += 256) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            ip.render(notes.data(), static_cast<int>(notes.size()), pos, 256, true, p, view, l.data(),
                      r.data());
        }
        ip.reset();
        EXPECT_EQ(counter.count(), 0) << kind;
        // Still 16 after reset(), although reset() stops timeline voices at once. This counter is
        // not a substitute for activeVoices(), which looks at the voices themselves.
        EXPECT_EQ(ip.activeCount.load(), 16) << kind;
    }
}
