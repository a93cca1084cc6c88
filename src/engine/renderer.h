// The graph renderer: turns a RenderGraph into stereo audio block by block. The live
// engine owns one RenderContext and calls it from the audio device thread; each offline
// render owns its own on its job thread. Rendering allocates nothing, takes no lock and
// never touches the project.
//
// A block is split over a RenderPool as one task list: every track chain is one task writing
// into buffers of its own; a bus sums its inputs and runs its chain as soon as the last of
// them is done; the tracks going straight to the master are summed in pieces of the frames;
// the rendering thread adds the buses and runs the master chain beside the next block's
// tasks. Every sum is taken in the graph's fixed order, so the output is the same bit for
// bit whatever the number of threads, the order tasks are claimed in and their timing. A
// plug-in, instrument or effect instance is only ever run by the task of the track (or bus)
// that holds it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/render_graph.h"
#include "engine/render_pool.h"

namespace tavro {

// Level meters written by a render and taken by the UI once per frame (each field
// exchanged with 0). The renderer is the only writer.
struct MeterBank {
    struct Slot {
        std::atomic<float> peakL{0.0f};
        std::atomic<float> peakR{0.0f};
    };
    std::array<Slot, kMeterSlots> slots;
    std::atomic<float> masterPeakL{0.0f};
    std::atomic<float> masterPeakR{0.0f};
    std::atomic<float> masterSumSqL{0.0f};
    std::atomic<float> masterSumSqR{0.0f};
    std::atomic<int32_t> masterFrames{0};
    std::atomic<int32_t> masterOvers{0};
};

// Constant-power pan law: left = cos((pan + 1) pi/4), right = sin((pan + 1) pi/4); exact 0
// on the far side of a hard pan.
void panGains(float pan, float& left, float& right);
// Balance law: the far side is lowered linearly, the near side stays at 1.
void balanceGains(float pan, float& left, float& right);

class RenderContext {
public:
    static constexpr int kMaxBlock = 2048;
    // What an offline render asks for per call: a call of several blocks lets the pool run
    // each block's master chain beside the next block's tracks (the blocks, and so the
    // samples, are the same whatever the call size).
    static constexpr int kOfflineCall = 16 * kMaxBlock;

    // The work (tracks x frames of a block) from which a block is spread over the pool; a
    // smaller one is rendered by the rendering thread alone, as waking the workers would
    // cost more than they give. Measured by bench/render_bench: at 128 frames the pool
    // gains from about 128 tracks on (BM_LivePool; 96 tracks still lose), and offline
    // 2048-frame blocks of 16 tracks already gain 1.5x (BM_RenderThreads).
    static constexpr int kDefaultParallelWork = 16384;

    // threads: the pool of this context's own, the calling thread included; 0 = every
    // hardware thread, 1 = the calling thread alone (no pool).
    explicit RenderContext(int threads = 0);
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;
    // Renders with `pool` (not owned; null: this context's own pool, if any). Only while no
    // render runs; the live engine attaches the pool it starts with the device.
    void attachPool(RenderPool* pool);
    // Threads a block may use now (1 without a pool).
    int threads() const { return pool_ ? pool_->threads() : 1; }
    // The pool blocks are spread over (null: none); for the benchmarks' profile.
    RenderPool* pool() const { return pool_; }
    // Blocks of less work (tracks x frames) than this are rendered without the pool.
    void setParallelThreshold(int trackFrames) { parallelWork_ = std::max(1, trackFrames); }
    // The live guard: when a phase waits more than `waitNs` for a worker that holds a task
    // (one the scheduler took its core from, on a machine busier than its cores), the next
    // `blocks` blocks are rendered by the rendering thread alone, so an overloaded machine
    // costs the device thread no more than rendering alone would. 0 = off (offline).
    void setStraggleGuard(int64_t waitNs, int blocks) {
        straggleNs_ = waitNs;
        straggleBlocks_ = blocks;
    }
    // Blocks still to be rendered alone after the guard last tripped.
    int soloBlocksLeft() const { return soloBlocks_; }
    // rate = max(8000, rate); the smoothing coefficient follows a 5 ms time constant.
    void setSampleRate(int rate);
    // New epoch: smoothers snap, track chains are primed again, and every effect and
    // instrument resets at its first use.
    void reset();
    // Track chains are primed again at their next block (the timeline jumped), without
    // resetting effects or smoothers.
    void reprime();
    // Renders `frames` frames of the timeline from `startFrame`, overwriting outL/outR, in
    // slices of at most 2048 frames. With `playing` false only tracks whose instrument is
    // busy are rendered.
    void render(const RenderGraph& graph, int64_t startFrame, int frames, float* outL, float* outR,
                MeterBank* meters, bool playing);

    // The live transport's loop [start, end), set by the engine before each piece it renders
    // (off by default; offline renders never loop). A track reads ahead of the block by its
    // path latency; while the block lies before the loop's end, what it reads beyond the end
    // is taken from the loop's start, so the audio reaching the output wraps exactly where
    // the timeline does.
    void setLoop(bool on, int64_t start, int64_t end) {
        loopOn_ = on && start < end;
        loopStart_ = start;
        loopEnd_ = end;
    }

    int sampleRate() const { return sampleRate_; }
    float coefficient() const { return coefficient_; }
    uint32_t epoch() const { return epoch_; }

private:
    struct alignas(64) SlotState {  // a cache line each: neighbouring tracks run on other threads
        float gains[4] = {0, 0, 0, 0};  // pan-law L/R, balance-law L/R, times the channel gain
        float polarity = 1.0f;
        float mute = 1.0f;
        float sends[kMaxGraphSends] = {};
        bool initialised = false;
        bool primed = false;
    };
    enum Lane { Mono = 0, StereoL, StereoR, Automation, TrackL, TrackR, AuxL, AuxR, LaneCount };
    // The scratch of one rendering thread: its lanes, and where renderClips writes inside
    // them (a piece of a wrapped read).
    struct alignas(64) Scratch {
        std::unique_ptr<float[]> lanes;
        int laneAt = 0;
        float* lane(Lane l) { return lanes.get() + size_t(l) * kMaxBlock; }
    };
    // Where a track's fader output and sends go: the bus and master buffers themselves
    // (one thread), or buffers of the track's own that the bus and master tasks sum.
    struct TrackSink {
        float* destL = nullptr;
        float* destR = nullptr;
        float* sendL[kMaxGraphSends] = {};
        float* sendR[kMaxGraphSends] = {};
    };
    // What a track task wrote into its own buffers during the current block.
    struct TrackOutput {
        bool fader = false;
        uint8_t sends = 0;  // bit k: send k
    };
    // The block being spread over the pool.
    struct Job {
        const RenderGraph* graph = nullptr;
        int64_t start = 0;
        int n = 0;
        int busCount = 0;
        float* outL = nullptr;
        float* outR = nullptr;
        MeterBank* meters = nullptr;
        bool playing = false;
        int trackCount = 0;
    };

    void renderBlock(const RenderGraph& g, int64_t start, int n, float* outL, float* outR, MeterBank* meters,
                     bool playing);
    void renderBlockParallel(const RenderGraph& g, int64_t start, int n, float* outL, float* outR,
                             MeterBank* meters, bool playing);
    // The task list of a block: the tracks in claim order (each thread's own first), the
    // buses no track feeds, then the pieces of the master's sum (direct tracks, then buses).
    static void blockTask(void* self, int task, int thread);
    void runTrack(int ti, int thread);
    // Called when track ti is done: the thread that completes a bus's last input runs that
    // bus at once, and the one that completes the master's releases its sum pieces.
    void trackFinished(int ti, int thread);
    // fed: tracks feed the bus and are all done; else it has no input this block.
    void runBus(int b, int thread, bool fed);
    // The master chain of the block rendered before (pendingMaster_), run on the rendering
    // thread while the workers start on the next block.
    static void masterHook(void* self);
    void sumBus(int b, int n);
    // Frames [from, from + n) of the tracks that go straight to the master, in track order
    // (run once the last of them is done), into the master.
    void sumMasterTracks(int from, int n);
    // The same frames of the buses added into the master in bus order (run once every bus
    // and every piece of the tracks' sum is done).
    void sumMasterBuses(int from, int n);
    // A bus or a piece of the tracks' sum is done: the last one releases the buses' pieces.
    void masterInputDone();
    // Most sources a sum reads: every track's fader and sends.
    static constexpr int kMaxSources = kMeterSlots * (1 + kMaxGraphSends);
    // The claim order of graph g's tracks: grouped by the first bus they feed (the costliest
    // track first within a group; the tracks going only to the master last), dealt out to
    // the pool's threads in runs of about equal cost.
    void groupTracks(const RenderGraph& g, int busCount);
    static constexpr int kMasterPieces = 8;
    // Pieces of at least 32 frames (16-frame aligned), at most kMasterPieces.
    static int masterPieces(int n) { return std::clamp((n + 31) / 32, 1, kMasterPieces); }
    // The bus's chain and fader; the faded bus is added into out (addOut) or left in the
    // bus buffer for the master sum.
    void finishBus(Scratch& w, const GraphBus& bus, int b, int n, double bpm, float* outL, float* outR,
                   MeterBank* meters, bool addOut);
    void finishMaster(Scratch& w, const RenderGraph& g, int n, float* outL, float* outR, MeterBank* meters);
    // False when the track wrote nothing this block.
    bool renderTrack(Scratch& w, const RenderGraph& g, const GraphTrack& t, int64_t start, int n,
                     const TrackSink& sink, MeterBank* meters, bool playing);
    void renderChain(Scratch& w, const std::vector<GraphInsert>& inserts, float* left, float* right, int n,
                     double bpm);
    void renderClips(Scratch& w, const GraphTrack& t, int64_t from, int n, bool& monoUsed, bool& stereoUsed);
    void primeTrack(Scratch& w, const GraphTrack& t, int64_t from, int64_t frames, double bpm);
    void mixTrack(Scratch& w, const GraphTrack& t, SlotState& s, int n, bool monoUsed, bool stereoUsed,
                  bool automation, const TrackSink& sink, MeterBank* meters, double bpm);
    void fillAutomation(Scratch& w, const std::vector<VolumePoint>& points, int64_t start, int n);
    // The clips and instrument of T for n frames read from `r` for a block at `start`:
    // in one piece, or in pieces that follow the loop's wrap.
    void readTrack(Scratch& w, const GraphTrack& t, int64_t start, int64_t r, int n, bool playing,
                   bool& monoUsed, bool& stereoUsed);
    void ensureScratch(int threads);

    inline void smooth(float& current, float target) const {
        const float d = target - current;
        if (d < 1e-6f && d > -1e-6f)
            current = target;
        else
            current += d * coefficient_;
    }

    float* busLeft(int b) { return busBase_ + size_t(b) * 2 * kMaxBlock; }
    float* busRight(int b) { return busBase_ + (size_t(b) * 2 + 1) * kMaxBlock; }
    // Buffers start on a cache line, so no two threads' buffers share one.
    static float* lineAligned(float* p) {
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t(63));
    }
    // A track task's own buffers: fader L/R, then L/R of each send.
    static constexpr size_t kTrackFloats = size_t(2 + 2 * kMaxGraphSends) * kMaxBlock;
    float* trackBuffer(int track, int k) {
        return trackBase_ + size_t(track) * kTrackFloats + size_t(k) * kMaxBlock;
    }

    std::unique_ptr<Scratch[]> scratch_;
    int scratchCount_ = 0;
    std::unique_ptr<float[]> buses_;
    float* busBase_ = nullptr;
    std::unique_ptr<SlotState[]> slots_;
    std::unique_ptr<float[]> tracks_;  // kMeterSlots tracks' own buffers, made with the first pool
    float* trackBase_ = nullptr;
    std::unique_ptr<TrackOutput[]> outputs_;
    // Per block on the pool: the buses each track feeds (bit b: bus b) and the inputs each
    // bus still waits for.
    struct alignas(64) BusCounter {
        std::atomic<int32_t> pending{0};
    };
    std::unique_ptr<uint32_t[]> feeds_;
    std::unique_ptr<BusCounter[]> busPending_;
    BusCounter directPending_;  // tracks going to the master not done yet
    BusCounter masterPending_;  // buses and pieces of the tracks' sum not done yet
    int summedBuses_[kMaxGraphBuses] = {};  // the buses the master sums, in bus order
    int summedBusCount_ = 0;
    std::unique_ptr<uint16_t[]> order_;
    int dealt_[RenderPool::kMaxThreads + 1] = {};  // thread t's own tracks: order_[dealt_[t], [t + 1])
    int dealtThreads_ = 0;
    const RenderGraph* orderGraph_ = nullptr;
    int64_t orderSerial_ = -1;
    int orderCount_ = -1;
    int orderBuses_ = -1;
    int idleBuses_[kMaxGraphBuses] = {};
    int idleBusCount_ = 0;
    // A block whose master chain is still to run.
    struct PendingMaster {
        const RenderGraph* graph = nullptr;
        float* outL = nullptr;
        float* outR = nullptr;
        int n = 0;
        MeterBank* meters = nullptr;
    } pendingMaster_;
    std::unique_ptr<RenderPool> ownPool_;
    RenderPool* pool_ = nullptr;
    int parallelWork_ = kDefaultParallelWork;
    int64_t straggleNs_ = 0;
    int straggleBlocks_ = 0;
    int soloBlocks_ = 0;
    Job job_;
    float masterGain_ = 1.0f;
    bool masterInitialised_ = false;
    float coefficient_ = 0.004f;
    int sampleRate_ = 48000;
    uint32_t epoch_ = 1;
    bool loopOn_ = false;
    int64_t loopStart_ = 0, loopEnd_ = 0;
};

}  // namespace tavro
