// The clip render cache driven as the application drives it, with a real job manager and
// media pool: scheduler passes, job bodies and completions of TUNE renders, analyses,
// restoration renders and hum detection; eviction, generations, the render bound, the
// media ids a project refers to and the names renders are saved under.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "clipfx/render_cache.h"
#include "clipfx/tune_render.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/test_support.h"

using namespace tavro;
using tavro::test::kSanitizerAllocator;

namespace {

constexpr int kRate = 48000;

std::shared_ptr<AudioBuffer> voiceBuffer(double seconds, double hz) {
    auto b = std::make_shared<AudioBuffer>();
    b->allocate(2, static_cast<uint64_t>(seconds * kRate), kRate);
    double phase = 0.0;
    for (int64_t i = 0; i < b->frames; ++i) {
        double v = 0.0;
        for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
        const size_t at = static_cast<size_t>(i);
        b->channels[0][at] = b->channels[1][at] = static_cast<float>(0.2 * v);
        phase += 2.0 * std::numbers::pi * hz / kRate;
    }
    return b;
}

std::shared_ptr<MediaItem> sourceItem(const std::string& id, const std::string& name,
                                      std::shared_ptr<AudioBuffer> buffer) {
    auto m = std::make_shared<MediaItem>();
    m->id = id;
    m->name = name;
    m->buffer = std::move(buffer);
    return m;
}

Clip audioClip(const std::string& id, const std::string& media, int64_t start, int64_t length) {
    Clip c;
    c.id = id;
    c.mediaId = media;
    c.start = start;
    c.length = length;
    return c;
}

// A first tuning as the window applies it: inactive, named by its cache key, queued.
void tuneClip(Clip& c, TuneState& state, float target) {
    ClipTune t;
    t.source = c.mediaId;
    t.sourceOffset = c.offset;
    t.length = c.length;
    t.active = false;
    t.notes = {{5, 60, 57.0f, target}};
    t.tuned = tune::cacheKey(t);
    c.tune = t;
    state.activateWhenReady.insert(c.id);
}

// What the application's frame does: completions first, then the scheduler.
struct Harness {
    Project project;
    MediaPool media;
    TuneState tune;
    RestoreState restore;
    JobManager jobs;
    std::vector<Notice> notices;
    int syncs = 0;
    int tuneStarts = 0, restoreStarts = 0;

    Harness() { project.tracks.emplace_back().id = "t1"; }
    std::vector<Clip>& clips() { return project.tracks[0].clips; }

    bool frame() {
        jobs.waitAll();
        int slots = renderSlots() - static_cast<int>(tune.rendering.size() + restore.rendering.size());
        bool changed = restoreSchedulerPass(project, media, restore, slots, [this](RestoreRenderStart&& s) {
            ++restoreStarts;
            jobs.submit("Restaurando " + s.sourceName, [this, s = std::move(s)](Job& job) {
                auto out = std::make_shared<RenderOutcome>(runRestoreRender(s, job));
                return [this, s, out] {
                    note(finishRestoreRender(restore, media, project, s, std::move(*out)));
                };
            });
        });
        changed =
            tuneSchedulerPass(
                project, media, tune, slots,
                [this](TuneRenderStart&& s) {
                    ++tuneStarts;
                    jobs.submit("TAVRO TUNE: calculando " + s.sourceName, [this, s = std::move(s)](Job& job) {
                        auto out = std::make_shared<RenderOutcome>(runTuneRender(s, job));
                        return [this, s, out] {
                            note(finishTuneRender(tune, media, project, s, std::move(*out)));
                        };
                    });
                }) ||
            changed;
        return changed;
    }
    void note(const RenderFinish& f) {
        if (f.syncEngine) ++syncs;
        if (f.notice) notices.push_back(*f.notice);
    }
};

std::shared_ptr<AudioBuffer> tinyBuffer() {
    auto b = std::make_shared<AudioBuffer>();
    b->allocate(1, 10, kRate);
    return b;
}

}  // namespace

TEST(RenderCache, ReferencedMediaIds) {
    Project p;
    Track& t = p.tracks.emplace_back();
    t.clips.push_back(audioClip("a", "m1", 0, 10));
    Clip tuned = audioClip("b", "tune-1", 0, 10);
    tuned.tune.source = "m2";
    tuned.tune.tuned = "tune-1";
    t.clips.push_back(tuned);
    Clip restored = audioClip("c", "rest-1", 0, 10);
    restored.restore.source = "m3";
    restored.restore.restored = "rest-1";
    p.tracks.emplace_back().clips.push_back(restored);
    Clip midi;
    midi.id = "d";
    midi.midi = true;
    p.tracks[1].clips.push_back(midi);
    EXPECT_EQ(referencedMediaIds(p), (std::set<std::string>{"", "m1", "m2", "m3", "rest-1", "tune-1"}));
}

TEST(RenderCache, SavedFileNames) {
    struct Row {
        const char* name;
        std::string display, id, want;
    } rows[] = {
        {"tuned", "voz_afinado.wav", "tune-0123456789abcdef", "voz_afinado_0123456789abcdef.wav"},
        {"restored", "voz_restaurado.wav", "rest-fedcba9876543210", "voz_restaurado_fedcba9876543210.wav"},
        {"short id", "voz.wav", "abc", "voz_abc.wav"},
        {"unsafe characters", "a/b:c*_afinado.wav", "tune-00000000000000ff",
         "a_b_c__afinado_00000000000000ff.wav"},
        {"no extension", "toma", "tune-1", "toma_1.wav"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(savedRenderFileName(r.display, r.id), r.want);
    }
    // A display name that is not well-formed UTF-8 still gives a name that makes a path.
    const std::string bad = savedRenderFileName("voz\xff\xfe_afinado.wav", "tune-0123456789abcdef");
    EXPECT_TRUE(isValidUtf8(bad)) << bad;
    EXPECT_NO_THROW(utf8ToPath(bad));
    EXPECT_EQ(bad.substr(bad.size() - 21), "_0123456789abcdef.wav");
}

TEST(TuneState, CancelledOrEmptyAnalysisMatchesNothing) {
    TuneState s;
    EXPECT_FALSE(s.analysisMatches("m", 0, 100));
    s.analysedMediaId = "m";
    s.analysedLength = 48000;
    pitch::Track empty;
    empty.sampleRate = kRate;
    empty.hop = 240;
    s.track = std::make_shared<const pitch::Track>(empty);
    EXPECT_FALSE(s.analysisMatches("m", 0, 48000));
    pitch::Track full = empty;
    full.midi.assign(200, 0.0f);
    full.confidence = full.rms = full.midi;
    s.track = std::make_shared<const pitch::Track>(full);
    EXPECT_TRUE(s.analysisMatches("m", 0, 48000));
    EXPECT_FALSE(s.analysisMatches("m", 1, 48000));
    EXPECT_FALSE(s.analysisMatches("m", 0, 47999));
    EXPECT_FALSE(s.analysisMatches("M", 0, 48000));
    s.generation = 4;
    s.rendering.insert("x");
    s.reset();
    EXPECT_EQ(s.generation, 5);
    EXPECT_TRUE(s.rendering.empty());
    EXPECT_EQ(s.track, nullptr);
}

TEST(TuneAnalysisJob, CompletionFillsTheCacheAndTheProposal) {
    const auto buffer = voiceBuffer(1.0, 220.0);
    struct Row {
        const char* name;
        std::string projectKey;
        bool cancel;
        int64_t length;
        int wantKey, wantScale;
        std::string wantMessage;
    } rows[] = {
        {"declared key wins", "Re mayor", false, 48000, 2, 1, ""},
        {"unreadable key: estimate or A minor", "???", false, 48000, -1, -1, ""},
        {"cancelled", "", true, 48000, -1, -1, "Analisis cancelado"},
        {"too long to analyse", "", false, int64_t{1} << 60, -1, -1, "No se pudo analizar este clip"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The sanitizers end the process on an allocation this large instead of throwing.
        if (kSanitizerAllocator && r.length > (int64_t{1} << 40)) continue;
        TuneState state;
        state.analysing = true;
        TuneAnalysisStart start{
            buffer, "m1", 0, r.length, state.generation, std::make_shared<std::atomic<float>>(0.0f)};
        JobManager jobs;
        jobs.submit("TAVRO TUNE: analizando voz.wav", [&](Job& job) {
            if (r.cancel) job.cancel = true;
            auto out = std::make_shared<TuneAnalysisOutcome>(runTuneAnalysis(start, job));
            return [&, out] { finishTuneAnalysis(state, r.projectKey, start, std::move(*out)); };
        });
        jobs.waitAll();
        EXPECT_FALSE(state.analysing);
        EXPECT_EQ(state.message, r.wantMessage);
        ASSERT_NE(state.track, nullptr);
        if (!r.wantMessage.empty()) {
            EXPECT_FALSE(state.analysisMatches("m1", 0, r.length));
            // A failure stays recorded for its region only; a cancel is analysed again.
            EXPECT_EQ(state.analysisFailedFor("m1", 0, r.length), !r.cancel);
            EXPECT_FALSE(state.analysisFailedFor("m1", 0, 48000));
            EXPECT_TRUE(state.proposal.source.empty());
            continue;
        }
        EXPECT_EQ(state.track->midi.size(), 200u);
        EXPECT_TRUE(state.analysisMatches("m1", 0, 48000));
        EXPECT_EQ(state.analysedNotes.size(), 1u);
        EXPECT_EQ(state.proposal.source, "m1");
        EXPECT_EQ(state.proposal.length, 48000);
        ASSERT_EQ(state.proposal.notes.size(), 1u);
        EXPECT_EQ(state.proposal.notes[0].target, state.proposal.notes[0].pitch);
        EXPECT_GT(start.progress->load(), 0.99f);
        if (r.wantKey >= 0) {
            EXPECT_EQ(state.proposal.key, r.wantKey);
            EXPECT_EQ(state.proposal.scale, r.wantScale);
        } else {
            // One note gives no key estimate: A minor.
            EXPECT_EQ(state.proposal.key, state.detectedKey.valid ? state.detectedKey.key : 9);
            EXPECT_EQ(state.proposal.scale, state.detectedKey.valid ? state.detectedKey.scale : 2);
        }
    }
}

// Two clips of one recording at one region share a job and a render; the clips play their
// original until it lands, then switch without anything else to do.
TEST(TuneRenders, SharedRenderSwitchesClipsOn) {
    Harness h;
    h.media["m1"] = sourceItem("m1", "voz.wav", voiceBuffer(1.0, 220.0));
    h.clips().push_back(audioClip("c1", "m1", 0, 48000));
    h.clips().push_back(audioClip("c2", "m1", 96000, 48000));
    tuneClip(h.clips()[0], h.tune, 58.0f);
    tuneClip(h.clips()[1], h.tune, 58.0f);
    const std::string key = h.clips()[0].tune.tuned;

    EXPECT_FALSE(h.frame());  // starts the render
    EXPECT_EQ(h.tuneStarts, 1);
    EXPECT_EQ(h.tune.rendering, std::set<std::string>{key});
    EXPECT_EQ(h.clips()[0].mediaId, "m1");
    EXPECT_TRUE(h.frame());  // the render landed; both clips switch on
    EXPECT_EQ(h.syncs, 1);
    EXPECT_TRUE(h.tune.rendering.empty());
    EXPECT_TRUE(h.tune.progress.empty());
    for (const Clip& c : h.clips()) {
        EXPECT_TRUE(c.tune.active);
        EXPECT_EQ(c.mediaId, key);
    }
    const MediaItem& item = *h.media.at(key);
    EXPECT_EQ(item.name, "voz_afinado.wav");
    EXPECT_TRUE(item.generated && item.unsaved && !item.missing && item.probe.ok);
    EXPECT_EQ(item.buffer->frames, 48000);
    EXPECT_EQ(item.buffer->channels.size(), 2u);
    EXPECT_NE(item.peaks, nullptr);
    EXPECT_FALSE(h.frame());
    EXPECT_EQ(h.tuneStarts, 1);

    // Changing the key or the scale keeps the name: nothing starts.
    h.clips()[0].tune.key = 2;
    h.clips()[0].tune.scale = 1;
    EXPECT_FALSE(h.frame());
    EXPECT_EQ(h.tuneStarts, 1);

    // A moved note asks for a new render; the clip keeps the old one until it lands.
    h.clips()[0].tune.notes[0].target = 59.0f;
    EXPECT_FALSE(h.frame());
    EXPECT_EQ(h.tuneStarts, 2);
    EXPECT_EQ(h.clips()[0].mediaId, key);
    EXPECT_TRUE(h.frame());
    EXPECT_EQ(h.clips()[0].mediaId, tune::cacheKey(h.clips()[0].tune));
    EXPECT_EQ(h.clips()[0].tune.tuned, h.clips()[0].mediaId);
    EXPECT_TRUE(h.notices.empty());
}

TEST(TuneRenders, SourceNotLoadedWaits) {
    Harness h;
    h.media["m1"] = sourceItem("m1", "voz.wav", nullptr);
    h.clips().push_back(audioClip("c1", "m1", 0, 48000));
    tuneClip(h.clips()[0], h.tune, 58.0f);
    h.frame();
    h.frame();
    EXPECT_EQ(h.tuneStarts, 0);
    h.media["m1"]->buffer = voiceBuffer(1.0, 220.0);
    h.frame();
    EXPECT_EQ(h.tuneStarts, 1);
}

// A render that fails (here: a body that throws, a region too long to hold) is not retried
// and shows its red toast once; a cancelled one is neither failed nor ready.
TEST(TuneRenders, FailedAndCancelled) {
    if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer ends the process on the failing allocation";
    Harness h;
    h.media["m1"] = sourceItem("m1", "voz.wav", voiceBuffer(1.0, 220.0));
    h.clips().push_back(audioClip("c1", "m1", 0, 48000));
    tuneClip(h.clips()[0], h.tune, 58.0f);
    h.clips()[0].tune.length = int64_t{1} << 60;
    for (int i = 0; i < 4; ++i) h.frame();
    EXPECT_EQ(h.tuneStarts, 1);
    ASSERT_EQ(h.notices.size(), 1u);
    EXPECT_EQ(h.notices[0].text, "TAVRO TUNE: no se pudo calcular la afinacion de voz.wav");
    EXPECT_EQ(h.notices[0].color, kNoticeRed);
    EXPECT_EQ(h.notices[0].seconds, 8.0);
    EXPECT_EQ(h.tune.failed.size(), 1u);
    EXPECT_EQ(h.clips()[0].mediaId, "m1");

    TuneRenderStart s;
    s.key = "tune-0000000000000001";
    s.generation = h.tune.generation;
    h.tune.rendering.insert(s.key);
    RenderOutcome cancelled;
    cancelled.cancelled = true;
    const RenderFinish f = finishTuneRender(h.tune, h.media, h.project, s, std::move(cancelled));
    EXPECT_TRUE(f.applied);
    EXPECT_FALSE(f.notice.has_value());
    EXPECT_EQ(h.tune.failed.count(s.key), 0u);
    EXPECT_EQ(h.tune.rendering.count(s.key), 0u);
}

TEST(TuneRenders, CompletionAfterResetChangesNothing) {
    Harness h;
    h.media["m1"] = sourceItem("m1", "voz.wav", voiceBuffer(1.0, 220.0));
    h.clips().push_back(audioClip("c1", "m1", 0, 48000));
    tuneClip(h.clips()[0], h.tune, 58.0f);
    h.frame();
    ASSERT_EQ(h.tuneStarts, 1);
    h.tune.reset();
    const MediaPool before = h.media;
    h.jobs.waitAll();
    EXPECT_EQ(h.media, before);
    EXPECT_EQ(h.syncs, 0);
    EXPECT_TRUE(h.notices.empty());
    EXPECT_TRUE(h.tune.recentRenders.empty());
}

// Many clips asking at once: no more renders run than the machine has threads.
TEST(TuneRenders, StartsAtMostOnePerHardwareThread) {
    Harness h;
    h.media["m1"] = sourceItem("m1", "voz.wav", voiceBuffer(0.2, 220.0));
    const int clips = 2 * renderSlots() + 1;
    for (int i = 0; i < clips; ++i) {
        h.clips().push_back(audioClip("c" + std::to_string(i), "m1", 0, 9600));
        tuneClip(h.clips().back(), h.tune, 50.0f + 0.1f * static_cast<float>(i));
    }
    int frames = 0;
    while (h.tuneStarts < clips && frames < 10) {
        int slots = renderSlots();
        std::vector<std::string> started;
        tuneSchedulerPass(h.project, h.media, h.tune, slots, [&](TuneRenderStart&& s) {
            ++h.tuneStarts;
            started.push_back(s.key);
        });
        EXPECT_LE(static_cast<int>(started.size()), renderSlots());
        EXPECT_EQ(slots, renderSlots() - static_cast<int>(started.size()));
        for (const std::string& key : started) {  // they finish before the next frame
            h.tune.rendering.erase(key);
            h.media[key] = sourceItem(key, "r", tinyBuffer());
        }
        ++frames;
    }
    EXPECT_EQ(h.tuneStarts, clips);
    EXPECT_EQ(frames, 3);
}

// Eight unreferenced renders: the oldest unsaved one leaves; six stay besides the newest; a
// saved one leaves the list but stays in the pool; a referenced one is never removed.
TEST(TuneRenders, EvictionKeepsSixBesidesTheNewest) {
    Harness h;
    auto finish = [&](const std::string& key) {
        TuneRenderStart s;
        s.key = key;
        s.sourceName = "voz.wav";
        s.generation = h.tune.generation;
        RenderOutcome out;
        out.buffer = tinyBuffer();
        return finishTuneRender(h.tune, h.media, h.project, s, std::move(out));
    };
    for (int i = 1; i <= 7; ++i) finish("tune-" + std::to_string(i));
    EXPECT_EQ(h.tune.recentRenders.size(), 7u);
    EXPECT_TRUE(finish("tune-8").syncEngine);
    EXPECT_EQ(h.media.count("tune-1"), 0u);
    EXPECT_EQ(h.tune.recentRenders.front(), "tune-2");
    EXPECT_EQ(h.tune.recentRenders.size(), 7u);

    h.media.at("tune-2")->unsaved = false;  // written at a save
    Clip c = audioClip("c", "tune-3", 0, 10);
    c.tune.source = "m1";
    c.tune.tuned = "tune-3";
    h.clips().push_back(c);
    finish("tune-9");  // tune-3 is referenced now: six unreferenced besides the newest
    EXPECT_EQ(h.tune.recentRenders.front(), "tune-2");
    finish("tune-10");
    EXPECT_EQ(h.media.count("tune-2"), 1u);
    EXPECT_EQ(std::count(h.tune.recentRenders.begin(), h.tune.recentRenders.end(), "tune-2"), 0);
    finish("tune-11");
    finish("tune-12");
    EXPECT_EQ(h.media.count("tune-3"), 1u);  // referenced, however old
    EXPECT_EQ(h.tune.recentRenders.front(), "tune-3");
    EXPECT_EQ(h.media.count("tune-4"), 0u);
    EXPECT_EQ(h.media.count("tune-5"), 0u);
    EXPECT_EQ(h.media.count("tune-6"), 1u);
    EXPECT_EQ(h.tune.recentRenders.size(), 8u);  // tune-3, and tune-6 to tune-12
}

TEST(RestoreRenders, SharedRenderAndEviction) {
    Harness h;
    auto noisy = voiceBuffer(1.0, 220.0);
    h.media["m1"] = sourceItem("m1", "voz.wav", noisy);
    for (const char* id : {"c1", "c2"}) {
        h.clips().push_back(audioClip(id, "m1", 0, 48000));
        ClipRestore r;
        r.source = "m1";
        r.clicks = true;
        r.active = false;
        r.restored = restore::cacheKey(r);
        h.clips().back().restore = r;
        h.restore.activateWhenReady.insert(id);
    }
    const std::string key = h.clips()[0].restore.restored;
    // Leftovers of earlier settings: an unreferenced unsaved render goes, a saved one stays.
    h.media["rest-old"] = std::make_shared<MediaItem>();
    h.media["rest-old"]->generated = h.media["rest-old"]->unsaved = true;
    h.media["rest-kept"] = std::make_shared<MediaItem>();
    h.media["rest-kept"]->generated = true;

    h.frame();
    EXPECT_EQ(h.restoreStarts, 1);
    EXPECT_TRUE(h.frame());
    EXPECT_EQ(h.restoreStarts, 1);
    for (const Clip& c : h.clips()) {
        EXPECT_TRUE(c.restore.active);
        EXPECT_EQ(c.mediaId, key);
    }
    EXPECT_EQ(h.media.at(key)->name, "voz_restaurado.wav");
    EXPECT_EQ(h.restore.reports.count(key), 1u);
    EXPECT_EQ(h.media.count("rest-old"), 0u);
    EXPECT_EQ(h.media.count("rest-kept"), 1u);

    // A tuned clip keeps what it has even when a render of its settings is ready.
    h.clips()[1].restore.noise = true;
    h.clips()[1].tune.source = key;
    h.clips()[1].tune.tuned = "tune-x";
    h.frame();
    h.frame();
    EXPECT_EQ(h.clips()[1].restore.restored, key);
}

TEST(HumDetection, ToastAndOnlyTheSameClip) {
    auto hum = std::make_shared<AudioBuffer>();
    hum->allocate(1, 3 * kRate, kRate);
    for (int64_t i = 0; i < hum->frames; ++i)
        hum->channels[0][static_cast<size_t>(i)] =
            static_cast<float>(0.3 * std::sin(std::numbers::pi * 100.0 * static_cast<double>(i) / kRate));
    EXPECT_EQ(runHumDetect(*hum), 50);
    EXPECT_EQ(runHumDetect(AudioBuffer{}), 0);

    RestoreState s;
    s.clipId = "c1";
    s.detectingHum = true;
    auto n = finishHumDetect(s, s.generation, "c1", 50);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->text, "Zumbido de red detectado: 50 Hz");
    EXPECT_EQ(n->color, kNoticeCyan);
    EXPECT_EQ(s.edit.humHz, 50);
    EXPECT_FALSE(s.detectingHum);

    s.clipId = "c2";  // the window moved on: the toast, but the new clip is left alone
    n = finishHumDetect(s, s.generation, "c1", 0);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->text, "No se oye zumbido de red en este clip");
    EXPECT_EQ(n->color, kNoticeGrey);
    EXPECT_EQ(s.edit.humHz, 50);

    const int32_t old = s.generation;
    s.reset();
    EXPECT_FALSE(finishHumDetect(s, old, "", 60).has_value());
    EXPECT_EQ(s.edit.humHz, 0);
}

// The scheduler's memo of cache names gives what cacheKey gives, whatever was changed.
TEST(TuneKeyMemo, FollowsEveryHashedByte) {
    TuneKeyMemo memo;
    ClipTune t;
    t.source = "m1";
    t.length = 48000;
    t.notes = {{1, 9, 57.2f, 57.0f}, {12, 40, 59.1f, 59.0f}};
    const std::vector<std::function<void(ClipTune&)>> changes = {
        [](ClipTune& s) { s.key = 3; },
        [](ClipTune& s) { s.notes[1].target = 60.0f; },
        [](ClipTune& s) { s.notes[0].target = -0.0f; },
        [](ClipTune& s) { s.notes[0].target = 0.0f; },
        [](ClipTune& s) {
            s.notes.push_back({50, 60, 61.0f, 61.0f});
        },
        [](ClipTune& s) { s.amount = 0.5f; },
        [](ClipTune& s) { s.source = "m2"; },
        [](ClipTune& s) { s.sourceOffset = 7; },
        [](ClipTune& s) { s.notes.clear(); },
    };
    EXPECT_EQ(memo.keyFor("c1", t), tune::cacheKey(t));
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        changes[i](t);
        EXPECT_EQ(memo.keyFor("c1", t), tune::cacheKey(t));
        EXPECT_EQ(memo.keyFor("c2", t), tune::cacheKey(t));
    }
}

// A project opening decodes its saved renders beside their sources. When a source comes in
// first, the schedulers wait for the render's own file rather than computing it again; only a
// render whose file is missing is computed.
TEST(RenderCache, SavedRendersStillDecodingAreWaitedFor) {
    for (const bool fileMissing : {false, true}) {
        SCOPED_TRACE(fileMissing ? "render file missing" : "render file decoding");
        Harness h;
        h.media["m1"] = sourceItem("m1", "voz.wav", voiceBuffer(1.0, 220.0));
        h.clips().push_back(audioClip("c1", "m1", 0, 48000));
        h.clips().push_back(audioClip("c2", "m1", 0, 48000));
        ClipRestore r;
        r.source = "m1";
        r.clicks = true;
        r.restored = restore::cacheKey(r);
        h.clips()[1].restore = r;
        tuneClip(h.clips()[0], h.tune, 58.0f);
        const std::string tuneKey = h.tune.keys.keyFor("c1", h.clips()[0].tune);
        for (const std::string& key : {tuneKey, r.restored}) {
            auto saved = std::make_shared<MediaItem>();
            saved->id = key;
            saved->path = "/proyecto/Audio/Edited/" + key + ".wav";
            saved->generated = true;
            saved->missing = fileMissing;
            h.media[key] = saved;
        }
        h.frame();
        h.frame();
        h.jobs.waitAll();
        EXPECT_EQ(h.tuneStarts, fileMissing ? 1 : 0);
        EXPECT_EQ(h.restoreStarts, fileMissing ? 1 : 0);
        if (fileMissing) continue;
        // The files arrive: the clips take them, still with nothing computed.
        for (const std::string& key : {tuneKey, r.restored}) h.media[key]->buffer = voiceBuffer(1.0, 220.0);
        h.frame();
        EXPECT_EQ(h.tuneStarts, 0);
        EXPECT_EQ(h.restoreStarts, 0);
        EXPECT_EQ(h.clips()[0].tune.tuned, tuneKey);
        EXPECT_EQ(h.clips()[1].restore.restored, r.restored);
    }
}
