// The restoration render driven with the project's own restoration record: stage order
// against the stages run one by one, the progress scale, counts, cancellation in every
// stage, the identity with no stage on, and the cache names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "clipfx/declick.h"
#include "clipfx/hum_removal.h"
#include "clipfx/noise_reduction.h"
#include "clipfx/restore_render.h"
#include "model/project.h"
#include "restore_test_material.h"

using namespace tavro;

namespace {

// Compares restore::renderRestored with the same declipping, click, hum and noise calls made by
// hand, and demands identical bytes and equal counts. damagedTake makes the input, allStages the
// settings, and stageByStage the reference output with its totals. The progress test pins exact
// fractions; the cancellation test first records an uncancelled run and then uses positions in
// that record to stop inside a chosen stage, so it relies on the same input giving the same
// sequence of reports. The cache name test renders no audio and works on ClipRestore values alone.
constexpr int32_t kRate = 48000;

// Two channels of a chord with clicks, hum and hiss, clipped, different in each channel.
AudioBuffer damagedTake(int64_t frames, int channels = 2) {
    AudioBuffer b;
    b.allocate(channels, static_cast<uint64_t>(frames), kRate);
    for (int c = 0; c < channels; ++c) {
        // The seed depends on the channel, 100 for the first and 101 for the second, so the hiss
        // is repeatable yet differs between channels.
        const std::vector<float> hiss = test::whiteNoise(frames, 0.01, 100u + static_cast<uint32_t>(c));
        auto& x = b.channels[static_cast<size_t>(c)];
        for (int64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The peaks add up to 0.7 + 0.2 + 0.05 = 0.95, well above the 0.75 limit applied
            // below, so the loud crests are flattened. The main tone is 220 Hz in channel 0 and
            // 275 Hz in channel 1, which would expose a render that swapped channels.
            double v = 0.7 * std::sin(2.0 * std::numbers::pi * (220.0 + 55.0 * c) * t) +
                       0.2 * std::sin(2.0 * std::numbers::pi * 330.0 * t) +
                       0.05 * std::sin(2.0 * std::numbers::pi * 50.0 * t);
            x[static_cast<size_t>(i)] = static_cast<float>(v) + hiss[static_cast<size_t>(i)];
        }
        // One-sample clicks, at 3000, 12000, 21000 and so on in channel 0 and 700 frames later in
        // channel 1. A take of 3000 frames or fewer gets none.
        for (int64_t i = 3000 + 700 * c; i < frames; i += 9000) x[static_cast<size_t>(i)] += 0.6f;
        // Clipped last, as a recorder would.
        for (auto& v : x) v = std::clamp(v, -0.75f, 0.75f);
    }
    return b;
}

// The profile region is left at its defaults, which the first test below relies on as the
// automatic profile. Tests that want a region set profileStart and profileLength on the returned
// copy.
ClipRestore allStages() {
    ClipRestore s;
    s.source = "take";
    s.restored = "rest-0000000000000000";
    s.noise = true;
    s.noiseDb = 15.0f;
    s.noiseSensitivity = 1.5f;
    s.clicks = true;
    s.clickSensitivity = 1.2f;
    s.humHz = 50;
    s.humHarmonics = 6;
    s.declip = true;
    return s;
}

// The stages one by one, in the order the render runs them.
std::vector<std::vector<float>> stageByStage(const AudioBuffer& b, const ClipRestore& s,
                                             restore::Report& counts) {
    // The stages work on this copy, so the take stays unchanged and can be handed to
    // renderRestored afterwards.
    std::vector<std::vector<float>> out = b.channels;
    const int32_t rate = static_cast<int32_t>(b.sampleRate);
    for (auto& x : out) {
        // The order is part of the expected result: a later stage reads samples that an earlier
        // one has already changed, so swapping two blocks would break the byte comparison.
        if (s.declip) {
            const restore::DeclipResult r = restore::declip(x.data(), b.frames, rate, {});
            // Counts are summed over the channels, so the report describes the whole take and not
            // its last channel.
            counts.clippedRuns += r.runs;
            counts.clippedSamples += r.samples;
        }
        if (s.clicks) {
            restore::DeclickSettings d;
            d.sensitivity = s.clickSensitivity;
            counts.clicks += restore::declick(x.data(), b.frames, rate, d, {});
        }
        if (s.humHz > 0) {
            restore::HumSettings h;
            h.hz = s.humHz;
            h.harmonics = s.humHarmonics;
            // Input and output are the same pointer here: the hum stage runs in place.
            restore::removeHum(x.data(), x.data(), b.frames, rate, h);
        }
        if (s.noise) {
            // A region is used when it has a length and starts inside the take; a start equal to
            // the frame count already falls back to the automatic profile. Either way the profile
            // is measured on x as the earlier stages left it, not on the raw take. A region that
            // runs past the end is shortened to the frames that remain.
            const bool manual = s.profileLength > 0 && s.profileStart < b.frames;
            const std::vector<float> profile =
                manual
                    ? restore::noiseProfile(x.data() + s.profileStart,
                                            std::min(s.profileLength, b.frames - s.profileStart), rate, false)
                    : restore::noiseProfile(x.data(), b.frames, rate, true);
            // The noise stage gets separate input and output buffers, unlike the hum stage, hence
            // the copy.
            const std::vector<float> copy = x;
            restore::NoiseSettings n;
            n.reductionDb = s.noiseDb;
            n.sensitivity = s.noiseSensitivity;
            restore::reduceNoise(copy.data(), x.data(), b.frames, rate, profile, n, {});
        }
    }
    return out;
}

}  // namespace

TEST(RenderRestored, RunsTheStagesInOrderOnEveryChannel) {
    // 96037 frames is an odd length, so a stage that works in even-sized blocks meets an
    // incomplete last one.
    const AudioBuffer take = damagedTake(2 * kRate + 37);
    ClipRestore manual = allStages();
    manual.profileStart = kRate / 2;
    manual.profileLength = kRate / 4;
    ClipRestore pastTheEnd = allStages();
    // The first index outside the take, which is the exact boundary of the start test in
    // stageByStage.
    pastTheEnd.profileStart = take.frames;
    pastTheEnd.profileLength = 5000;
    ClipRestore humOnly;
    humOnly.humHz = 60;
    ClipRestore clicksAndNoise;
    clicksAndNoise.clicks = true;
    clicksAndNoise.noise = true;
    const std::vector<std::pair<const char*, ClipRestore>> cases = {
        {"every stage, automatic profile", allStages()},
        {"every stage, profile region", manual},
        {"profile region past the end: automatic", pastTheEnd},
        {"hum only", humOnly},
        {"clicks and noise", clicksAndNoise},
    };
    for (const auto& [name, settings] : cases) {
        SCOPED_TRACE(name);
        restore::Report expectedCounts;
        const auto expected = stageByStage(take, settings, expectedCounts);
        restore::Report report;
        // A stale value, to show that the render overwrites the caller's report and does not add
        // to it.
        report.clicks = -5;
        const auto result = restore::renderRestored(take, settings, &report, {});
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->sampleRate, take.sampleRate);
        EXPECT_EQ(result->frames, take.frames);
        ASSERT_EQ(result->channels.size(), take.channels.size());
        for (size_t c = 0; c < expected.size(); ++c) {
            // The size must match before memcmp, which would otherwise read beyond the shorter
            // buffer. Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count
            // as different.
            ASSERT_EQ(result->channels[c].size(), static_cast<size_t>(take.frames));
            EXPECT_EQ(std::memcmp(result->channels[c].data(), expected[c].data(),
                                  expected[c].size() * sizeof(float)),
                      0)
                << "channel " << c;
        }
        EXPECT_EQ(report.clicks, expectedCounts.clicks);
        EXPECT_EQ(report.clippedRuns, expectedCounts.clippedRuns);
        EXPECT_EQ(report.clippedSamples, expectedCounts.clippedSamples);
    }
    // The counts are real: the take has clipped runs and clicks (some clicks fall on clipped
    // peaks and are lost there).
    restore::Report report;
    ASSERT_NE(restore::renderRestored(take, allStages(), &report, {}), nullptr);
    EXPECT_GT(report.clippedRuns, 0);
    // More samples than runs means that at least one run is longer than a single sample.
    EXPECT_GT(report.clippedSamples, report.clippedRuns);
    EXPECT_GT(report.clicks, 0);
}

TEST(RenderRestored, ProgressScale) {
    struct Case {
        const char* name;
        int channels;
        ClipRestore settings;
    };
    ClipRestore declipOnly;
    declipOnly.declip = true;
    ClipRestore humOnly;
    humOnly.humHz = 50;
    const AudioBuffer mono = damagedTake(3 * kRate, 1);
    const AudioBuffer stereo = damagedTake(3 * kRate, 2);

    // Mono declipping only: the stage's own reports pass straight through, then 1.0.
    std::vector<float> direct;
    // Declipping changes its buffer, so it gets a copy and the mono take stays fit for the render
    // below.
    std::vector<float> copy = mono.channels[0];
    restore::declip(copy.data(), mono.frames, kRate, test::recordInto(direct));
    // Without this, a stage that reported nothing would reduce the comparison to the closing 1.0
    // on both sides.
    ASSERT_FALSE(direct.empty());
    direct.push_back(1.0f);
    std::vector<float> seen;
    ASSERT_NE(restore::renderRestored(mono, declipOnly, nullptr, test::recordInto(seen)), nullptr);
    EXPECT_EQ(seen, direct);

    // Stereo hum only: one report per channel, then 1.0.
    seen.clear();
    ASSERT_NE(restore::renderRestored(stereo, humOnly, nullptr, test::recordInto(seen)), nullptr);
    // The second channel ends at 1.0 and the closing report repeats it, so 1.0 appears twice. Both
    // fractions are exact in binary, which permits plain equality.
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f, 1.0f}));

    // Stereo, every stage: total weight 14, the hum reports 4/14 and 11/14, channel two starts at 7/14.
    seen.clear();
    ASSERT_NE(restore::renderRestored(stereo, allStages(), nullptr, test::recordInto(seen)), nullptr);
    // Equal neighbours are allowed, as when a channel's last report and the closing one are both
    // 1.0.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // A channel weighs 7. Declipping ends at 1, hum at 4 and noise at 7, so the second channel's
    // hum ends at 7 + 4 = 11. The lookups are exact and need the render to reach the same rounded
    // quotients.
    EXPECT_NE(std::find(seen.begin(), seen.end(), 4.0f / 14.0f), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 11.0f / 14.0f), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 7.0f / 14.0f), seen.end());
    EXPECT_EQ(seen.back(), 1.0f);
    // The first report has to fall within the declipping share of the first channel.
    EXPECT_LE(seen.front(), 1.0f / 14.0f);
}

TEST(RenderRestored, CancelInAnyStageGivesNullAndLeavesTheReport) {
    const AudioBuffer stereo = damagedTake(3 * kRate, 2);
    std::vector<float> trace;
    ASSERT_NE(restore::renderRestored(stereo, allStages(), nullptr, test::recordInto(trace)), nullptr);
    // Index of the first report of each stage in an uncancelled run.
    const auto firstAbove = [&](float from) {
        // Strictly above, because a report equal to the boundary still belongs to the stage that
        // ends there. If nothing is found the result is trace.size(), which the range check in the
        // loop rejects.
        return static_cast<size_t>(
            std::find_if(trace.begin(), trace.end(), [&](float f) { return f > from; }) - trace.begin());
    };
    const size_t hum =
        static_cast<size_t>(std::find(trace.begin(), trace.end(), 4.0f / 14.0f) - trace.begin());
    const std::vector<std::pair<const char*, size_t>> cases = {
        {"declipping", 0},
        {"clicks", firstAbove(1.0f / 14.0f)},
        {"hum", hum},
        {"noise", hum + 1},
        {"noise of the second channel", firstAbove(11.0f / 14.0f)},
        {"the last stage report", trace.size() - 2},
    };
    for (const auto& [name, at] : cases) {
        SCOPED_TRACE(name);
        // The position must come before the closing 1.0, so that the cancellation falls inside a
        // stage.
        ASSERT_LT(at, trace.size() - 1);
        size_t calls = 0;
        // Three distinct values, so that a cleared, partly written or swapped field would show
        // after the cancellation.
        restore::Report report{7, 8, 9};
        const auto stopAfter = at;  // clang 14 cannot capture a structured binding in a lambda
        const auto result =
            restore::renderRestored(stereo, allStages(), &report, [&](float) { return calls++ < stopAfter; });
        EXPECT_EQ(result, nullptr);
        // The refused call is the last one: the render may not report again after false.
        EXPECT_EQ(calls, at + 1);
        EXPECT_EQ(report.clicks, 7);
        EXPECT_EQ(report.clippedRuns, 8);
        EXPECT_EQ(report.clippedSamples, 9);
    }
}

TEST(RenderRestored, NoStageIsAnExactCopyAndEmptyIsNull) {
    const AudioBuffer take = damagedTake(kRate + 5);
    ClipRestore none;
    none.source = "take";
    // Harmonics without a hum frequency do not switch the hum stage on.
    none.humHarmonics = 20;
    std::vector<float> seen;
    restore::Report report{3, 3, 3};
    const auto copy = restore::renderRestored(take, none, &report, test::recordInto(seen));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->channels, take.channels);
    EXPECT_EQ(copy->frames, take.frames);
    // A finished run with no stage on writes zeros over the 3s, whereas a cancelled run leaves the
    // report as it was.
    EXPECT_EQ(report.clicks, 0);
    EXPECT_EQ(report.clippedRuns, 0);
    EXPECT_EQ(report.clippedSamples, 0);
    EXPECT_EQ(seen, std::vector<float>{1.0f});

    AudioBuffer noFrames;
    noFrames.allocate(2, 0, kRate);
    // Two kinds of empty: no channels at all, and two channels that hold no frames.
    const std::vector<AudioBuffer> empties = {AudioBuffer{}, noFrames};
    for (const AudioBuffer& e : empties) {
        seen.clear();
        // Null comes back without a single progress call, although the settings ask for every
        // stage.
        EXPECT_EQ(restore::renderRestored(e, allStages(), &report, test::recordInto(seen)), nullptr);
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(report.clicks, 0);
    }
}

TEST(RestoreCacheKey, NamesFromTheSettingsThatChangeTheAudio) {
    ClipRestore noise;
    noise.source = "abc";
    noise.noise = true;
    noise.noiseDb = 12.0f;
    noise.noiseSensitivity = 1.0f;
    // A pinned name: altering which fields are hashed, their order or their encoding changes it,
    // and names stored earlier would no longer match.
    EXPECT_EQ(restore::cacheKey(noise), "rest-dffc9a20ff881080");
    ClipRestore repair;
    repair.source = "abc";
    repair.clicks = true;
    repair.clickSensitivity = 1.0f;
    repair.declip = true;
    repair.humHz = 50;
    repair.humHarmonics = 8;
    EXPECT_EQ(restore::cacheKey(repair), "rest-ba797d52885fff7e");
    // Passing the record through restoreSettingsOf must keep every field that counts for this
    // name.
    EXPECT_EQ(restore::cacheKey(restore::restoreSettingsOf(repair)), "rest-ba797d52885fff7e");

    struct Change {
        const char* name;
        void (*apply)(ClipRestore&);
        bool changesName;
    };
    // The edits are applied to repair, whose noise stage is off; that is why noiseDb and the
    // profile region leave the name alone there.
    const std::vector<Change> changes = {
        {"active", [](ClipRestore& s) { s.active = false; }, false},
        {"restored", [](ClipRestore& s) { s.restored = "rest-0123456789abcdef"; }, false},
        {"noiseDb of the disabled noise stage", [](ClipRestore& s) { s.noiseDb = 30.0f; }, false},
        {"profile of the disabled noise stage",
         [](ClipRestore& s) {
             s.profileStart = 100;
             s.profileLength = 9;
         },
         false},
        {"humHarmonics", [](ClipRestore& s) { s.humHarmonics = 9; }, true},
        {"humHz", [](ClipRestore& s) { s.humHz = 60; }, true},
        {"clickSensitivity", [](ClipRestore& s) { s.clickSensitivity = 2.0f; }, true},
        {"declip", [](ClipRestore& s) { s.declip = false; }, true},
        {"source", [](ClipRestore& s) { s.source = "abd"; }, true},
        {"noise switched on", [](ClipRestore& s) { s.noise = true; }, true},
    };
    const std::string base = restore::cacheKey(repair);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        ClipRestore s = repair;
        c.apply(s);
        const std::string name = restore::cacheKey(s);
        // Five characters of prefix plus sixteen digits make 21.
        ASSERT_EQ(name.size(), 21u);
        // rfind from position 0 can match at the start alone, so this is a prefix test.
        EXPECT_EQ(name.rfind("rest-", 0), 0u);
        EXPECT_EQ(name != base, c.changesName);
    }
    // Clicks off: its sensitivity no longer counts; humHz 0 with 20 harmonics equals 0 with 8.
    ClipRestore a = noise, b = noise;
    b.clickSensitivity = 3.0f;
    b.humHarmonics = 20;
    EXPECT_EQ(restore::cacheKey(a), restore::cacheKey(b));
    b.noiseSensitivity = 1.5f;
    EXPECT_NE(restore::cacheKey(a), restore::cacheKey(b));
}
