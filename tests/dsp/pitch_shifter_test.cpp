// PSOLA pitch shifter: latency, pass-through without marks or at ratio 1, period change,
// mark sanitising, the offline shift along a curve (aligned output, progress, channels),
// no allocation while streaming, and the shifted pitch judged by aubiopitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "dsp/pitch_shifter.h"
#include "pitch_test_signals.h"
#include "support/alloc_guard.h"
#include "support/test_support.h"

using namespace tavro::pitch;

namespace {

// Streams mono `in` through the shifter in uneven blocks, pushing a mark every hop
// (period and ratio from the callbacks) ahead of the audio.
template <class PeriodFn, class RatioFn>
std::vector<float> stream(Shifter& sh, const std::vector<float>& in, PeriodFn period, RatioFn ratio,
                          bool marks) {
    // The -99 fill lies far outside the range of the test signals, so a sample that process()
    // leaves unwritten shows up in the comparisons made by the callers.
    std::vector<float> out(in.size(), -99.0f);
    // The sizes run from one frame to several hops (240 frames at 48 kHz), so block edges fall at
    // changing places relative to the marks.
    const int sizes[] = {1, 37, 256, 300, 5, 1000};
    int64_t pos = 0, nextMark = 0;
    size_t s = 0;
    while (pos < static_cast<int64_t>(in.size())) {
        const int n = static_cast<int>(std::min<int64_t>(sizes[s++ % std::size(sizes)], in.size() - pos));
        // Marks must run ahead of the audio. When the loop ends, the newest mark lies past the end
        // of the coming block: with hop 240 and a first block of 1 frame the limit is 241, so
        // marks 0 and 240 are pushed before process() sees the frame.
        while (marks && nextMark <= pos + n + sh.hop) {
            sh.pushMark(nextMark, period(nextMark), ratio(nextMark));
            nextMark += sh.hop;
        }
        const float* ip[1] = {in.data() + pos};
        float* op[1] = {out.data() + pos};
        sh.process(ip, op, n);
        pos += n;
    }
    return out;
}

std::vector<float> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

}  // namespace

// The expected latencies fit 2 x maxPeriod + hop + 32, at 48000 Hz 2 x 739 + 240 + 32 = 1750.
// Rates of 8000 and 4000 Hz give the same 320, so the latency stops shrinking below 8000 Hz.
TEST(PitchShifter, LatencyAndSizes) {
    EXPECT_EQ(shifterLatency(48000), 1750);
    EXPECT_EQ(shifterLatency(44100), 1611);
    EXPECT_EQ(shifterLatency(8000), 320);
    EXPECT_EQ(shifterLatency(4000), 320);
    struct Row {
        int rate, hop, maxPeriod, latency, ring, defaultPeriod;
    } rows[] = {{44100, 221, 679, 1611, 8192, 176},
                {48000, 240, 739, 1750, 8192, 192},
                {96000, 480, 1477, 3466, 16384, 384}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "rate " << r.rate);
        Shifter sh;
        // Asking for 5 channels must give 2, and asking for 0 further down must give 1: init()
        // clamps the count instead of failing.
        sh.init(r.rate, 5);
        EXPECT_EQ(sh.channels, 2);
        EXPECT_EQ(sh.hop, r.hop);
        EXPECT_EQ(sh.maxPeriod, r.maxPeriod);
        EXPECT_EQ(sh.latency, r.latency);
        // The ring length is a power of two and mask is one less, so a position can be wrapped
        // with a bitwise and.
        EXPECT_EQ(sh.mask + 1, r.ring);
        EXPECT_EQ(sh.defaultPeriod, r.defaultPeriod);
    }
    Shifter mono;
    mono.init(48000, 0);
    EXPECT_EQ(mono.channels, 1);
}

TEST(PitchShifter, WithoutMarksInputPassesDelayed) {
    Shifter sh;
    sh.init(48000, 1);
    const std::vector<float> in = noise(20000, 3);
    // With marks off the two callbacks are not called, so their values do not matter here.
    const std::vector<float> out = stream(
        sh, in, [](int64_t) { return 0.0f; }, [](int64_t) { return 1.0f; }, false);
    for (int i = 0; i < sh.latency; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // The delay must be exact to the sample, while the values may differ by a rounding-sized
    // error.
    for (size_t i = sh.latency; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i - sh.latency], 2e-6) << i;
}

TEST(PitchShifter, RatioOneWithSteadyPeriodIsTransparent) {
    Shifter sh;
    sh.init(48000, 1);
    // About 218.18 samples, deliberately left fractional: a shifter that rounded the period would
    // have to stay transparent all the same.
    const float period = 48000.0f / 220.0f;
    const std::vector<float> in = tavro::test::makeSine(220.0, 0.5, 48000);
    const std::vector<float> out = stream(
        sh, in, [&](int64_t) { return period; }, [](int64_t) { return 1.0f; }, true);
    for (size_t i = sh.latency; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i - sh.latency], 1e-5) << i;

    // After reset the stream starts over: silent latency, then the input again.
    sh.reset();
    // stream() counts positions from 0 again on the same Shifter, so its new marks and audio only
    // line up if reset() clears both counters.
    EXPECT_EQ(sh.written, 0);
    EXPECT_EQ(sh.markCount, 0);
    const std::vector<float> again = stream(
        sh, in, [&](int64_t) { return period; }, [](int64_t) { return 1.0f; }, true);
    // Exact zeros show that no audio from the first run is left over in the ring.
    for (int i = 0; i < sh.latency; ++i) ASSERT_EQ(again[i], 0.0f);
    for (size_t i = sh.latency; i < in.size(); ++i) ASSERT_NEAR(again[i], in[i - sh.latency], 1e-5) << i;
}

TEST(PitchShifter, RatioTwoHalvesThePeriod) {
    Shifter sh;
    sh.init(48000, 1);
    const float period = 48000.0f / 220.0f;
    const std::vector<float> in = tavro::test::makeSine(220.0, 1.0, 48000);
    const std::vector<float> out = stream(
        sh, in, [&](int64_t) { return period; }, [](int64_t) { return 2.0f; }, true);
    ASSERT_EQ(out.size(), in.size());
    // Skipping 4000 samples passes the 1750 of latency and the start of the shifted tone; the
    // 32768 analysed samples end at 36768, inside the 48000 available.
    const double f = tavro::test::peakFrequency(out.data() + 4000, 32768, 48000);
    EXPECT_NEAR(f, 440.0, 2.0);
}

TEST(PitchShifter, MarksAreSanitised) {
    Shifter sh;
    sh.init(48000, 1);
    // Finite ratios are clamped to 0.5..2, so 3.0 becomes 2.0 and 0.1 becomes 0.5.
    sh.pushMark(0, 100.0f, 3.0f);
    sh.pushMark(10, 100.0f, 0.1f);
    sh.pushMark(20, std::nanf(""), 1.0f);
    sh.pushMark(30, -5.0f, std::nanf(""));
    // A ratio that is not finite becomes the neutral 1, not the nearest limit: -INFINITY must not
    // end up as 0.5. Periods that are NaN, infinite or negative become 0.
    sh.pushMark(40, INFINITY, -INFINITY);
    // A bad mark is repaired and kept, not dropped, so all five pushes count.
    EXPECT_EQ(sh.markCount, 5);
    EXPECT_EQ(sh.marks[0].ratio, 2.0f);
    EXPECT_EQ(sh.marks[1].ratio, 0.5f);
    EXPECT_EQ(sh.marks[2].period, 0.0f);
    EXPECT_EQ(sh.marks[3].period, 0.0f);
    EXPECT_EQ(sh.marks[3].ratio, 1.0f);
    EXPECT_EQ(sh.marks[4].period, 0.0f);
    EXPECT_EQ(sh.marks[4].ratio, 1.0f);
}

TEST(PitchShifter, ProcessAllocatesNothing) {
    Shifter sh;
    sh.init(48000, 2);
    const tavro::test::Voice v = tavro::test::makeVowel(200.0, 0.5, 48000);
    std::vector<float> l = v.samples, r = v.samples;
    // The counter starts after init() and after the buffers are built, so it covers pushMark(),
    // process() and reset() but not the setup, which may allocate.
    tavro::test::AllocCounter counter;
    int64_t pos = 0, mark = 0;
    while (pos < static_cast<int64_t>(l.size())) {
        const int n = static_cast<int>(std::min<int64_t>(480, l.size() - pos));
        while (mark <= pos + n + sh.hop) {
            sh.pushMark(mark, 240.0f, 1.25f);
            mark += sh.hop;
        }
        float* io[2] = {l.data() + pos, r.data() + pos};
        // The same pointers serve as input and output, so this also runs the shifter in place.
        sh.process(io, io, n);
        pos += n;
    }
    sh.reset();
    EXPECT_EQ(counter.count(), 0);
}

TEST(PitchShifter, ZeroCurveKeepsAlignment) {
    const int rate = 48000;
    const std::vector<float> in = tavro::test::makeSine(220.0, 1.0, rate);
    const Track track = computeTrack(in.data(), static_cast<int64_t>(in.size()), rate, {});
    const std::vector<float> curve(track.midi.size(), 0.0f);
    std::vector<float> out(in.size(), 0.0f);
    const float* ip[1] = {in.data()};
    float* op[1] = {out.data()};
    // Unlike the streaming calls above, shiftChannel() must return output lined up with its input,
    // so the comparison below uses the same index on both sides. The empty callback means no
    // progress reports.
    ASSERT_TRUE(shiftChannel(ip, 1, static_cast<int64_t>(in.size()), rate, track, curve, op, {}));
    // The 2000 samples left out at each end exceed the 1750 of latency. Writing the bound as i +
    // 2000 avoids an unsigned subtraction that would wrap on a short signal.
    for (size_t i = 2000; i + 2000 < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-4) << i;
}

TEST(PitchShifter, ShiftChannelProgressAndChannels) {
    const int rate = 48000;
    const std::vector<float> in = tavro::test::makeSine(300.0, 2.0, rate);
    const Track track = computeTrack(in.data(), static_cast<int64_t>(in.size()), rate, {});
    const std::vector<float> curve(track.midi.size(), 2.0f);
    const int64_t len = static_cast<int64_t>(in.size());

    // The third output is filled with 7 as a sentinel: shiftChannel() is given three channels but
    // must process only two and leave this one untouched.
    std::vector<float> o0(in.size()), o1(in.size()), o2(in.size(), 7.0f);
    const float* ip[3] = {in.data(), in.data(), in.data()};
    float* op[3] = {o0.data(), o1.data(), o2.data()};
    std::vector<float> reports;
    ASSERT_TRUE(shiftChannel(ip, 3, len, rate, track, curve, op, [&](float f) {
        reports.push_back(f);
        return true;
    }));
    EXPECT_TRUE(std::all_of(o2.begin(), o2.end(), [](float v) { return v == 7.0f; }));
    EXPECT_EQ(o0, o1);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.back(), 1.0f);
    const float total = static_cast<float>(len + shifterLatency(rate));
    // Progress counts the latency as work too: 96000 + 1750 = 97750 samples in total, so the first
    // report is 48128 / 97750, about 0.492.
    EXPECT_NEAR(reports.front(), 48128.0f / total, 1e-6);  // first block end at or past 48000
    const double f = tavro::test::peakFrequency(o0.data() + 20000, 32768, rate);
    // A curve value of 2 semitones is 200 cents, which moves 300 Hz to about 336.7 Hz.
    EXPECT_NEAR(tavro::test::centsBetween(f, 300.0), 200.0, 5.0);

    int calls = 0;
    EXPECT_FALSE(shiftChannel(ip, 1, len, rate, track, curve, op, [&](float) {
        ++calls;
        return false;
    }));
    // A callback returning false stops the work at once: no second report follows, not even the
    // closing 1.0.
    EXPECT_EQ(calls, 1);
}

namespace {

// Median MIDI pitch of a WAV file as aubiopitch reads it (voiced frames of the middle part).
double aubioMedianMidi(const std::string& wav) {
    std::string out;
    const int rc =
        tavro::test::runCommand({"aubiopitch", "-i", wav, "-p", "yin", "-u", "midi", "-l", "0.2"}, &out);
    EXPECT_EQ(rc, 0) << out;
    std::istringstream lines(out);
    std::vector<double> values;
    double t, m;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream ls(line);
        // Lines that do not start with two numbers, such as messages from the tool, are skipped.
        if (!(ls >> t >> m)) continue;
        if (t > 0.2 && t < 1.3 && m > 0.0) values.push_back(m);
    }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the check for an empty list below is therefore still needed.
    EXPECT_GT(values.size(), 100u);
    if (values.empty()) return 0.0;
    // Only the middle element has to be in its sorted place, so a full sort is not needed. For an
    // even count this picks the upper of the two middle values.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

TEST(PitchShifter, AubiopitchJudgesTheShift) {
    if (!tavro::test::haveTool("aubiopitch")) GTEST_SKIP() << "aubiopitch (aubio-tools) not installed";
    const int rate = 48000;
    const auto dir = tavro::test::makeTempDir("shift");
    const double f0 = 196.0;
    // 196 Hz comes to about MIDI 55.0, so the shifts below aim at 58.0 and 50.0.
    const double sourceMidi = 69.0 + 12.0 * std::log2(f0 / 440.0);
    const tavro::test::Voice v = tavro::test::makeVowel(f0, 1.5, rate, 15.0, 11);
    const int64_t len = static_cast<int64_t>(v.samples.size());
    const Track track = computeTrack(v.samples.data(), len, rate, {});

    const std::string source = (dir / "source.wav").string();
    ASSERT_TRUE(tavro::test::writeWav16(source, {v.samples.data()}, len, rate));
    const double measuredSource = aubioMedianMidi(source);
    // Checking the unshifted voice first separates a misreading by the judge from an error of the
    // shifter.
    EXPECT_NEAR(measuredSource, sourceMidi, 0.15);

    for (float shift : {3.0f, -5.0f}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        const std::vector<float> curve(track.midi.size(), shift);
        std::vector<float> out(v.samples.size());
        const float* ip[1] = {v.samples.data()};
        float* op[1] = {out.data()};
        ASSERT_TRUE(shiftChannel(ip, 1, len, rate, track, curve, op, {}));
        const std::string path =
            (dir / ("shift" + std::to_string(static_cast<int>(shift)) + ".wav")).string();
        ASSERT_TRUE(tavro::test::writeWav16(path, {out.data()}, len, rate));
        const double measured = aubioMedianMidi(path);
        std::printf("aubiopitch: source %.3f (true %.3f), shift %+.0f: %.3f (target %.3f)\n", measuredSource,
                    sourceMidi, shift, measured, sourceMidi + shift);
        // MIDI units times 100 are cents, so the shifted pitch may be off by at most 15 cents.
        EXPECT_NEAR((measured - (sourceMidi + shift)) * 100.0, 0.0, 15.0) << "shift " << shift;
    }
}
