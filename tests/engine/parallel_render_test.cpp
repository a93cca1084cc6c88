// Null tests of the render worker pool: the 64-track mixing session of the benchmarks (EQ,
// compressor and saturation on every track, eight reverb and delay buses, sends pre and
// post fader, volume automation, MIDI synth tracks, a track through a zam VST3 compressor,
// a true-peak master) rendered with 1, 2, 3, 4, 8 and 15 threads must give the same bits,
// offline in uneven pieces with a seek, and in the live engine through loops, seeks and a
// graph swapped mid-play. Also: the workers allocate nothing, and the pool leaves no thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "../../bench/render_session.h"
#include "engine/audio_engine.h"
#include "engine/render_pool.h"
#include "engine/renderer.h"
#include "support/alloc_guard.h"
#include "support/zam.h"

namespace tavro {
namespace {

// The bench session, grown with what a real song has on top of it.
std::unique_ptr<Song> nullSession() {
    test::holdZamLibrariesOpen();
    auto s = makeSong(64, Variant::Full);
    Project& p = s->project;
    std::vector<std::string> buses;
    for (const Bus& b : p.buses) buses.push_back(b.id);
    for (int i = 0; i < 64; ++i) {
        Track& t = p.tracks[size_t(i)];
        t.pan = float(i % 9 - 4) / 4.0f;
        t.volumeDb = -float(i % 7);
        if (i % 5 == 0) {
            t.setVolumePoint(0, -6.0f);
            t.setVolumePoint(30000 + 97 * i, 0.0f);
            t.setVolumePoint(90000, -18.0f);
        }
        if (i % 11 == 3) t.polarityInvert = true;
        if (i == 17) t.mute = true;
        const std::string id = t.id;
        if (i % 13 == 7) p.setSend(id, buses[size_t((i + 3) % 8)], -6.0f, true);
        if (i % 16 == 9) p.setTrackOutput(id, buses[size_t(i % 8)]);
    }
    for (int m = 0; m < 4; ++m) {
        Track* it = p.addInstrumentTrack("Synth " + std::to_string(m), InstrumentKind::Synth);
        const std::string id = it->id;
        const std::string clipId = p.addMidiClip(id, 0, kRate * 8, "notas");
        Clip* c = p.findClip(clipId);
        for (int k = 0; k < 24; ++k)
            c->notes.push_back(ClipNote{int64_t(k) * 14000 + m * 1000, 9000, 48 + (k * 5 + m * 7) % 24, 90});
        p.setSend(id, buses[size_t(m * 2)], -9.0f, false);
        if (m == 3) p.setTrackOutput(id, buses[1]);
    }
    Track* v = p.addTrack("VST3", TrackRole::Other);
    const std::string vid = v->id;
    p.addMediaClip(vid, *s->pool["m3"], 0);
    PluginRef ref;
    ref.path = test::zamBundle("ZamComp");
    ref.name = "ZamComp";
    addPluginEffect(p.findTrack(vid)->inserts, ref);
    p.setSend(vid, buses[4], -3.0f, false);
    return s;
}

std::unique_ptr<RenderGraph> graphOf(const Song& s) {
    MeterSlotMap slots;
    return buildRenderGraph(s.project, s.pool, slots, nullptr, nullptr);
}

struct Stereo {
    std::vector<float> l, r;
};

// An offline render with `threads` threads: uneven pieces (one longer than a block, one of
// a few frames), then a jump in the timeline as a seek makes.
Stereo renderSession(int threads, MeterBank* meters = nullptr) {
    auto song = nullSession();
    auto graph = graphOf(*song);
    RenderContext ctx(threads);
    EXPECT_EQ(ctx.threads(), threads);
    ctx.setSampleRate(kRate);
    ctx.reset();
    const int pieces[] = {1000, 3000, 7, 2048, 4096 + 333, 128, 20000, 50000};
    Stereo out;
    int64_t pos = 0;
    for (int n : pieces) {
        const size_t at = out.l.size();
        out.l.resize(at + size_t(n));
        out.r.resize(at + size_t(n));
        ctx.render(*graph, pos, n, out.l.data() + at, out.r.data() + at, meters, true);
        pos += n;
    }
    ctx.reprime();
    const size_t at = out.l.size();
    out.l.resize(at + 60000);
    out.r.resize(at + 60000);
    ctx.render(*graph, 200000, 60000, out.l.data() + at, out.r.data() + at, meters, true);
    return out;
}

// Index of the first sample whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
    return -1;
}

TEST(ParallelRender, SessionIsBitIdenticalForEveryThreadCount) {
    const Stereo one = renderSession(1);
    double energy = 0.0;
    for (float x : one.l) energy += double(x) * x;
    ASSERT_GT(energy, 1.0);  // the session really sounds
    for (int threads : {2, 3, 4, 8, 15}) {
        const Stereo many = renderSession(threads);
        EXPECT_EQ(firstDifference(one.l, many.l), -1) << threads << " threads, left";
        EXPECT_EQ(firstDifference(one.r, many.r), -1) << threads << " threads, right";
    }
}

// One context rendering graph after graph, each built where the one before was freed (the
// same address and serial, as offline graphs have), with other buses each time.
TEST(ParallelRender, GraphsInTheSameStorageRenderAsOnOneThread) {
    auto full = makeSong(64, Variant::Full);
    auto mix = makeSong(64, Variant::MixOnly);
    auto render = [&](int threads) {
        RenderContext ctx(threads);
        ctx.setSampleRate(kRate);
        ctx.reset();
        std::optional<RenderGraph> slot;
        Stereo out;
        int64_t pos = 0;
        for (int round = 0; round < 4; ++round) {
            slot.reset();
            slot.emplace(std::move(*graphOf(round % 2 ? *mix : *full)));
            const size_t at = out.l.size();
            out.l.resize(at + 3 * 2048);
            out.r.resize(at + 3 * 2048);
            ctx.render(*slot, pos, 3 * 2048, out.l.data() + at, out.r.data() + at, nullptr, true);
            pos += 3 * 2048;
        }
        return out;
    };
    const Stereo one = render(1);
    for (int threads : {4, 15}) {
        const Stereo many = render(threads);
        EXPECT_EQ(firstDifference(one.l, many.l), -1) << threads;
        EXPECT_EQ(firstDifference(one.r, many.r), -1) << threads;
    }
}

// The master's sum in the shapes a session can take: every track through a bus (nothing
// straight to the master), a bus nothing feeds (its reverb tail alone), and no bus at all.
TEST(ParallelRender, EveryRoutingShapeRendersAsOnOneThread) {
    enum class Shape { AllThroughBuses, UnfedBus, NoBus };
    auto song = [](Shape shape) {
        auto s = makeSong(24, shape == Shape::NoBus ? Variant::MixOnly : Variant::Full);
        Project& p = s->project;
        std::vector<std::string> buses;
        for (const Bus& b : p.buses) buses.push_back(b.id);
        if (shape == Shape::AllThroughBuses)
            for (size_t i = 0; i < p.tracks.size(); ++i) p.setTrackOutput(p.tracks[i].id, buses[i % 3]);
        if (shape == Shape::UnfedBus) {
            const std::string lone = p.addBus("Sin entradas");
            addBuiltinEffect(p.findBus(lone)->inserts, FxKind::Reverb);
        }
        return s;
    };
    auto render = [](const Song& s, int threads) {
        auto graph = graphOf(s);
        RenderContext ctx(threads);
        ctx.setSampleRate(kRate);
        ctx.reset();
        Stereo out;
        out.l.resize(5 * 2048 + 77);
        out.r.resize(out.l.size());
        ctx.render(*graph, 0, 2 * 2048 + 77, out.l.data(), out.r.data(), nullptr, true);
        ctx.render(*graph, 9000, 3 * 2048, out.l.data() + 2 * 2048 + 77, out.r.data() + 2 * 2048 + 77, nullptr, true);
        return out;
    };
    for (Shape shape : {Shape::AllThroughBuses, Shape::UnfedBus, Shape::NoBus}) {
        auto s = song(shape);
        const Stereo one = render(*s, 1);
        double energy = 0.0;
        for (float x : one.l) energy += double(x) * x;
        ASSERT_GT(energy, 1.0) << int(shape);
        for (int threads : {2, 4, 15}) {
            const Stereo many = render(*s, threads);
            EXPECT_EQ(firstDifference(one.l, many.l), -1) << int(shape) << ", " << threads << " threads";
            EXPECT_EQ(firstDifference(one.r, many.r), -1) << int(shape) << ", " << threads << " threads";
        }
    }
}

TEST(ParallelRender, MetersMatchTheOneThreadRender) {
    MeterBank a, b;
    renderSession(1, &a);
    renderSession(8, &b);
    for (int i = 0; i < kMeterSlots; ++i) {
        EXPECT_EQ(a.slots[size_t(i)].peakL.load(), b.slots[size_t(i)].peakL.load()) << i;
        EXPECT_EQ(a.slots[size_t(i)].peakR.load(), b.slots[size_t(i)].peakR.load()) << i;
    }
    EXPECT_EQ(a.masterPeakL.load(), b.masterPeakL.load());
    EXPECT_EQ(a.masterSumSqR.load(), b.masterSumSqR.load());
    EXPECT_EQ(a.masterOvers.load(), b.masterOvers.load());
}

// The live engine driven period by period as the device thread does, through a loop, a
// seek, a stop and restart, and a graph swapped while playing (the second built with the
// engine's instance maps, as the program builds it after an edit).
std::vector<float> livePlay(int threads, int period, int64_t* allocations = nullptr) {
    auto song = nullSession();
    AudioEngine engine;
    engine.startRenderPool(threads);
    EXPECT_EQ(engine.render->threads(), threads);
    engine.render->setParallelThreshold(1);  // every period on the pool, however short
    MeterSlotMap slots;
    FxInstanceMap fx;
    InstrumentInstanceMap inst;
    engine.setGraph(buildRenderGraph(song->project, song->pool, slots, &fx, &inst));
    std::vector<float> all, out(size_t(period) * 2);
    auto run = [&](int periods) {
        for (int i = 0; i < periods; ++i) {
            std::fill(out.begin(), out.end(), 123.0f);
            if (allocations) {
                test::ProcessAllocCounter counter;
                engine.process(out.data(), nullptr, period);
                *allocations += counter.count();
            } else {
                engine.process(out.data(), nullptr, period);
            }
            all.insert(all.end(), out.begin(), out.end());
        }
    };
    engine.play();
    run(40);
    engine.setLoop(true, 12000, 30000);
    run(300);
    engine.seek(100000);
    run(60);
    engine.setLoop(false, 0, 0);
    song->project.tracks[5].volumeDb = -20.0f;
    song->project.tracks[40].inserts[0].enabled = false;
    // Bus 3 loses every input: its reverb goes on ringing out with nothing feeding it.
    const std::string bus3 = song->project.buses[3].id;
    for (Track& t : song->project.tracks) {
        song->project.removeSend(t.id, bus3);
        if (t.output == bus3) song->project.setTrackOutput(t.id, "");
    }
    engine.setGraph(buildRenderGraph(song->project, song->pool, slots, &fx, &inst));
    run(80);
    engine.stop();
    run(30);
    engine.play();
    run(40);
    engine.stopRenderPool();
    engine.collectGraphs();
    return all;
}

TEST(ParallelRender, LiveEngineIsBitIdenticalThroughLoopsSeeksAndGraphSwaps) {
    for (int period : {128, 256}) {
        const std::vector<float> one = livePlay(1, period);
        for (int threads : {2, 4, 15}) {
            const std::vector<float> many = livePlay(threads, period);
            EXPECT_EQ(firstDifference(one, many), -1) << threads << " threads, period " << period;
        }
    }
}

TEST(ParallelRender, LiveWorkersAllocateNothing) {
    int64_t allocations = 0;
    livePlay(15, 128, &allocations);
    EXPECT_EQ(allocations, 0);
}

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST(RenderPool, StartsAndStopsWithoutLeavingAThread) {
    // ThreadSanitizer starts a thread of its own when the process creates its first one; a
    // thread made and joined first keeps the sanitizer's out of the count.
    std::thread([] {}).join();
    const int before = threadCount();
    AudioEngine engine;
    for (int i = 0; i < 20; ++i) {
        engine.startRenderPool(15);
        EXPECT_EQ(threadCount(), before + 14) << i;
        engine.stopRenderPool();
        EXPECT_EQ(threadCount(), before) << i;
    }
}

TEST(RenderPool, RunsEveryTaskOnceAndTheCallerTakesPart) {
    struct Ctx {
        std::atomic<int> hits[1000];
        std::atomic<int> byCaller{0};
    };
    auto c = std::make_unique<Ctx>();
    RenderPool pool(8);
    for (int round = 0; round < 200; ++round) {
        const int count = 1 + (round * 37) % 1000;
        for (auto& h : c->hits) h.store(0);
        pool.run(
            count,
            [](void* p, int task, int thread) {
                auto* x = static_cast<Ctx*>(p);
                x->hits[task].fetch_add(1);
                if (thread == 0) x->byCaller.fetch_add(1);
            },
            c.get());
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(c->hits[i].load(), i < count ? 1 : 0) << round << " " << i;
    }
    EXPECT_GT(c->byCaller.load(), 0);
}

// The rendering thread's wait for a task held by a worker is measured, which is what the
// live guard reads: a worker's task that takes 3 ms shows as a wait of about that long.
// Held tasks: the last of the first tasks to finish releases them, and none starts before
// every first task is done; on one thread they run after the tasks that release them.
// Each thread's own tasks: all run once, and a thread's own are taken by the others while
// it is held up in its first one (its first own task waits for every other task).
TEST(RenderPool, OwnTasksRunOnceAndAreTakenOverFromABusyOwner) {
    struct Ctx {
        std::atomic<int> hits[400];
        std::atomic<int> done{0};
        std::atomic<bool> waitedOut{true};
    };
    auto c = std::make_unique<Ctx>();
    RenderPool pool(4);
    const int own[] = {0, 100, 200, 300, 350};  // thread t owns [own[t], own[t + 1]); the rest shared
    for (int round = 0; round < 50; ++round) {
        for (auto& h : c->hits) h.store(0);
        c->done.store(0);
        pool.run(
            400,
            [](void* p, int task, int) {
                auto* x = static_cast<Ctx*>(p);
                if (task == 0) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (x->done.load() < 399)
                        if (std::chrono::steady_clock::now() > until) {
                            x->waitedOut.store(false);
                            break;
                        }
                }
                x->hits[task].fetch_add(1);
                x->done.fetch_add(1);
            },
            c.get(), nullptr, 0, own);
        for (int i = 0; i < 400; ++i) ASSERT_EQ(c->hits[i].load(), 1) << round << " " << i;
        ASSERT_TRUE(c->waitedOut.load()) << "round " << round << ": the other threads left the owner's tasks";
    }
}

TEST(RenderPool, HeldTasksStartOnlyWhenReleased) {
    struct Ctx {
        RenderPool* pool = nullptr;
        int first = 0;
        std::atomic<int> left{0};
        std::atomic<int> hits[300];
        std::atomic<int> early{0};
    };
    for (int threads : {1, 2, 8, 15}) {
        RenderPool pool(threads);
        auto c = std::make_unique<Ctx>();
        c->pool = &pool;
        for (int round = 0; round < 100; ++round) {
            c->first = 1 + (round * 13) % 200;
            const int held = 1 + round % 9;
            c->left.store(c->first);
            for (auto& h : c->hits) h.store(0);
            pool.run(
                c->first,
                [](void* p, int task, int) {
                    auto* x = static_cast<Ctx*>(p);
                    x->hits[task].fetch_add(1);
                    if (task >= x->first) {
                        if (x->left.load() != 0) x->early.fetch_add(1);
                        return;
                    }
                    if (x->left.fetch_sub(1) == 1) x->pool->release(300);
                },
                c.get(), nullptr, held);
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ(c->hits[i].load(), i < c->first + held ? 1 : 0) << threads << " " << round << " " << i;
        }
        EXPECT_EQ(c->early.load(), 0) << threads;
    }
}

TEST(RenderPool, MeasuresTheWaitForATaskAWorkerHolds) {
    RenderPool pool(4);
    pool.run(8, [](void*, int, int) {}, nullptr);
    EXPECT_LT(pool.lastWaitNs(), 2000000);
    std::atomic<bool> slowTaken{false};
    // Task 0 sleeps when a worker takes it; when the rendering thread does, the round is tried again.
    for (int round = 0; round < 20 && !slowTaken.load(); ++round) {
        struct Ctx {
            std::atomic<bool>* slow;
        } c{&slowTaken};
        pool.run(
            8,
            [](void* p, int task, int thread) {
                if (task == 0 && thread != 0) {
                    static_cast<Ctx*>(p)->slow->store(true);
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
                }
            },
            &c);
        if (slowTaken.load()) {
            EXPECT_GT(pool.lastWaitNs(), 1000000);
        }
    }
}

}  // namespace
}  // namespace tavro
