// Graph renderer. Runs on the audio device thread (live engine) or on an offline render's
// job thread, one context per thread, with the track and bus tasks of a block on the
// workers of its pool. No allocation, no lock, no system call (the pool's wake-up aside).
#include "engine/renderer.h"

#include "dsp/denormals.h"
#include "dsp/fast_math.h"
#include "model/model_ops.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavro {

namespace {

inline float fadeCurve(double x) {
    if (x <= 0.0) return 0.0f;
    if (x >= 1.0) return 1.0f;
    return float(0.5 - 0.5 * std::cos(std::numbers::pi * x));
}

inline float xfadeCurve(double x) {
    if (x <= 0.0) return 0.0f;
    if (x >= 1.0) return 1.0f;
    return float(std::sin(x * std::numbers::pi * 0.5));
}

inline void raise(std::atomic<float>& field, float value) {
    if (value > field.load(std::memory_order_relaxed)) field.store(value, std::memory_order_relaxed);
}

// Largest magnitude in x[0..n), at least `peak`; a non-number is passed over, as
// std::max(peak, |x|) does. Four lanes at a time, or eight where the CPU has AVX (max is
// exact, so the grouping does not change the value).
inline float peakAbsNarrow(const float* x, int n, float peak) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 signMask = _mm_set1_ps(-0.0f);
    __m128 m = _mm_set1_ps(peak);
    for (; i + 4 <= n; i += 4) m = _mm_max_ps(_mm_andnot_ps(signMask, _mm_loadu_ps(x + i)), m);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

// True when every sample of both channels is finite: x - x is 0 for a finite x and not a
// number for an infinity or a non-number, so one sum over the block tells.
inline bool allFiniteNarrow(const float* left, const float* right, int n) {
    int i = 0;
    float rest = 0.0f;
#if defined(__SSE2__)
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        acc = _mm_add_ps(acc, _mm_add_ps(_mm_sub_ps(l, l), _mm_sub_ps(r, r)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    rest = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; i < n; ++i) rest += (left[i] - left[i]) + (right[i] - right[i]);
    return rest == 0.0f;
}

#if defined(__SSE2__)
__attribute__((target("avx"))) float peakAbsWide(const float* x, int n, float peak) {
    int i = 0;
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    __m256 m = _mm256_set1_ps(peak);
    for (; i + 8 <= n; i += 8) m = _mm256_max_ps(_mm256_andnot_ps(signMask, _mm256_loadu_ps(x + i)), m);
    const __m128 half = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, half);
    peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

__attribute__((target("avx"))) bool allFiniteWide(const float* left, const float* right, int n) {
    int i = 0;
    __m256 acc = _mm256_setzero_ps();
    for (; i + 8 <= n; i += 8) {
        const __m256 l = _mm256_loadu_ps(left + i);
        const __m256 r = _mm256_loadu_ps(right + i);
        acc = _mm256_add_ps(acc, _mm256_add_ps(_mm256_sub_ps(l, l), _mm256_sub_ps(r, r)));
    }
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, half);
    float rest = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i) rest += (left[i] - left[i]) + (right[i] - right[i]);
    return rest == 0.0f;
}
#endif

inline float peakAbs(const float* x, int n, float peak) {
#if defined(__SSE2__)
    if (fxWideLanes.load(std::memory_order_relaxed)) return peakAbsWide(x, n, peak);
#endif
    return peakAbsNarrow(x, n, peak);
}

inline bool allFinite(const float* left, const float* right, int n) {
#if defined(__SSE2__)
    if (fxWideLanes.load(std::memory_order_relaxed)) return allFiniteWide(left, right, n);
#endif
    return allFiniteNarrow(left, right, n);
}

// The steady-state loops of the renderer (settled gains, no automation, no fade), built for
// 256-bit lanes and for the baseline; plain products and sums, so the same bits. Their
// buffers never overlap (lanes, clip sources, buses and the output are distinct).

// d += src x gain over both channels (a clip read into the track's lanes).
TAVRO_VECTOR_CLONES void addScaled(float* dl, float* dr, const float* sl, const float* sr, int n,
                                   float gain) {
    for (int i = 0; i < n; ++i) {
        dl[i] += sl[i] * gain;
        dr[i] += sr[i] * gain;
    }
}

// d = 0 + src x gain over both channels (a clip read into cleared lanes, in one pass).
TAVRO_VECTOR_CLONES void setScaled(float* __restrict dl, float* __restrict dr, const float* __restrict sl,
                                   const float* __restrict sr, int n, float gain) {
    for (int i = 0; i < n; ++i) {
        dl[i] = 0.0f + sl[i] * gain;
        dr[i] = 0.0f + sr[i] * gain;
    }
}

// post = c x g per channel, and dest += post (a track's fader into its destination).
TAVRO_VECTOR_CLONES void faderInto(const float* __restrict cl, const float* __restrict cr, float gl, float gr,
                                   float* __restrict postL, float* __restrict postR, float* __restrict destL,
                                   float* __restrict destR, int n) {
    for (int i = 0; i < n; ++i) {
        const float l = cl[i] * gl;
        const float r = cr[i] * gr;
        postL[i] = l;
        postR[i] = r;
        destL[i] += l;
        destR[i] += r;
    }
}

// bus += g x src per channel (a settled post-fader send).
TAVRO_VECTOR_CLONES void sendInto(float* __restrict bl, float* __restrict br, const float* __restrict sl,
                                  const float* __restrict sr, int n, float g) {
    for (int i = 0; i < n; ++i) {
        bl[i] += g * sl[i];
        br[i] += g * sr[i];
    }
}

}  // namespace

void panGains(float pan, float& left, float& right) {
    const float p = std::clamp(pan, -1.0f, 1.0f);
    // cos((p + 1) pi/4) written as sin((1 - p) pi/4): the same law, but a hard pan gives an
    // exact 0 on the far side (the float cosine of pi/2 is -4.4e-8, an inverted leak) and
    // the two sides are mirror images bit for bit.
    left = std::sin((1.0f - p) * std::numbers::pi_v<float> / 4.0f);
    right = std::sin((p + 1.0f) * std::numbers::pi_v<float> / 4.0f);
}

void balanceGains(float pan, float& left, float& right) {
    const float p = std::clamp(pan, -1.0f, 1.0f);
    left = p <= 0.0f ? 1.0f : 1.0f - p;
    right = p >= 0.0f ? 1.0f : 1.0f + p;
}

RenderContext::RenderContext(int threads)
    : buses_(new float[size_t(kMaxGraphBuses) * 2 * kMaxBlock + 16]()), slots_(new SlotState[kMeterSlots]()) {
    busBase_ = lineAligned(buses_.get());
    if (threads <= 0) threads = RenderPool::hardwareThreads();
    threads = std::clamp(threads, 1, RenderPool::kMaxThreads);
    if (threads > 1) ownPool_ = std::make_unique<RenderPool>(threads);
    pool_ = ownPool_.get();
    ensureScratch(threads);
}

RenderContext::~RenderContext() = default;

void RenderContext::attachPool(RenderPool* pool) {
    pool_ = pool ? pool : ownPool_.get();
    ensureScratch(threads());
}

void RenderContext::ensureScratch(int threads) {
    if (threads > 1 && !tracks_) {
        // Pages are only touched by the tracks a graph has.
        tracks_.reset(new float[size_t(kMeterSlots) * kTrackFloats + 16]);
        trackBase_ = lineAligned(tracks_.get());
        outputs_.reset(new TrackOutput[kMeterSlots]());
        feeds_.reset(new uint32_t[kMeterSlots]());
        busPending_.reset(new BusCounter[kMaxGraphBuses]);
        order_.reset(new uint16_t[kMeterSlots]());
    }
    if (threads <= scratchCount_) return;
    auto grown = std::make_unique<Scratch[]>(size_t(threads));
    for (int i = 0; i < threads; ++i) {
        if (i < scratchCount_)
            grown[size_t(i)].lanes = std::move(scratch_[size_t(i)].lanes);
        else
            grown[size_t(i)].lanes.reset(new float[size_t(LaneCount) * kMaxBlock]());
    }
    scratch_ = std::move(grown);
    scratchCount_ = threads;
}

void RenderContext::setSampleRate(int rate) {
    sampleRate_ = std::max(8000, rate);
    coefficient_ = float(1.0 - std::exp(-1.0 / (double(sampleRate_) * 0.005)));
}

void RenderContext::reset() {
    for (int i = 0; i < kMeterSlots; ++i) {
        slots_[size_t(i)].initialised = false;
        slots_[size_t(i)].primed = false;
    }
    masterInitialised_ = false;
    ++epoch_;
    if (epoch_ == 0) epoch_ = 1;
}

void RenderContext::reprime() {
    for (int i = 0; i < kMeterSlots; ++i) slots_[size_t(i)].primed = false;
}

void RenderContext::render(const RenderGraph& graph, int64_t startFrame, int frames, float* outL, float* outR,
                           MeterBank* meters, bool playing) {
    const ScopedFlushDenormals noDenormals;
    const int tracks = int(graph.tracks.size());
    const int64_t work = int64_t(tracks) * std::min(frames, kMaxBlock);
    bool parallel = pool_ && pool_->threads() > 1 && work >= parallelWork_ && tracks <= kMeterSlots;
    if (parallel && soloBlocks_ > 0) {
        --soloBlocks_;
        parallel = false;
    }
    if (parallel) pool_->hold(true);
    int done = 0;
    while (done < frames) {
        const int n = std::min(kMaxBlock, frames - done);
        if (parallel)
            renderBlockParallel(graph, startFrame + done, n, outL + done, outR + done, meters, playing);
        else
            renderBlock(graph, startFrame + done, n, outL + done, outR + done, meters, playing);
        done += n;
    }
    if (parallel) {
        masterHook(this);  // the last block's master chain
        pool_->hold(false);
    }
}

void RenderContext::renderBlock(const RenderGraph& g, int64_t start, int n, float* outL, float* outR,
                                MeterBank* meters, bool playing) {
    std::memset(outL, 0, sizeof(float) * size_t(n));
    std::memset(outR, 0, sizeof(float) * size_t(n));
    const int busCount = std::min<int>(kMaxGraphBuses, int(g.buses.size()));
    for (int b = 0; b < busCount; ++b) {
        std::memset(busLeft(b), 0, sizeof(float) * size_t(n));
        std::memset(busRight(b), 0, sizeof(float) * size_t(n));
    }
    Scratch& w = scratch_[0];
    for (const GraphTrack& t : g.tracks) {
        if (!playing && !(t.instrument && t.instrument->isBusy())) continue;
        TrackSink sink;
        sink.destL = outL;
        sink.destR = outR;
        if (t.outputBus >= 0 && t.outputBus < busCount) {
            sink.destL = busLeft(t.outputBus);
            sink.destR = busRight(t.outputBus);
        }
        const size_t sendCount = std::min(t.sends.size(), size_t(kMaxGraphSends));
        for (size_t k = 0; k < sendCount; ++k) {
            sink.sendL[k] = busLeft(t.sends[k].bus);
            sink.sendR[k] = busRight(t.sends[k].bus);
        }
        renderTrack(w, g, t, start, n, sink, meters, playing);
    }
    for (int b = 0; b < busCount; ++b) {
        const GraphBus& bus = g.buses[size_t(b)];
        if (bus.slot < 0 || bus.slot >= kMeterSlots) continue;
        finishBus(w, bus, b, n, g.bpm, outL, outR, meters, true);
    }
    finishMaster(w, g, n, outL, outR, meters);
}

// The block as one task list on the pool: the track chains into their own buffers, each
// bus run by the thread that finishes its last input, and the sum of the tracks that go
// straight to the master and then of the buses in pieces of the frames. Meanwhile this
// thread runs the master chain of the block before; this block's master chain is left for
// the next block (or the end of the render).
void RenderContext::renderBlockParallel(const RenderGraph& g, int64_t start, int n, float* outL, float* outR,
                                        MeterBank* meters, bool playing) {
    const int busCount = std::min<int>(kMaxGraphBuses, int(g.buses.size()));
    const int trackCount = int(g.tracks.size());
    // A graph is known by its address and serial (offline graphs all have serial 0, so a new
    // graph at a freed one's address keeps a grouping: still every track once, as long as
    // the counts match).
    if (orderGraph_ != &g || orderSerial_ != g.serial || orderCount_ != trackCount || orderBuses_ != busCount ||
        dealtThreads_ != pool_->threads())
        groupTracks(g, busCount);
    // What each track feeds, and so what each bus waits for, from this graph itself (the
    // claim order above is only a preference; these decide correctness).
    int inputs[kMaxGraphBuses] = {};
    int direct = 0;
    for (int ti = 0; ti < trackCount; ++ti) {
        const GraphTrack& t = g.tracks[size_t(ti)];
        uint32_t mask = 0;
        if (t.outputBus >= 0 && t.outputBus < busCount)
            mask |= 1u << t.outputBus;
        else
            ++direct;
        const size_t sendCount = std::min(t.sends.size(), size_t(kMaxGraphSends));
        for (size_t k = 0; k < sendCount; ++k)
            if (t.sends[k].bus >= 0 && t.sends[k].bus < busCount) mask |= 1u << t.sends[k].bus;
        feeds_[size_t(ti)] = mask;
        for (uint32_t m = mask; m; m &= m - 1) ++inputs[__builtin_ctz(m)];
    }
    idleBusCount_ = 0;
    for (int b = 0; b < busCount; ++b) {
        busPending_[size_t(b)].pending.store(inputs[b], std::memory_order_relaxed);
        if (inputs[b] == 0) idleBuses_[idleBusCount_++] = b;
    }
    job_.graph = &g;
    job_.start = start;
    job_.n = n;
    job_.busCount = busCount;
    job_.outL = outL;
    job_.outR = outR;
    job_.meters = meters;
    job_.playing = playing;
    job_.trackCount = trackCount;
    // The master sum in pieces of the frames, in two rounds: the tracks that go straight to
    // it, held until the last of them is done, then the buses, held until every bus and
    // every piece of the first round is done.
    const int pieces = masterPieces(n);
    int summed = 0;
    for (int b = 0; b < busCount; ++b)
        if (g.buses[size_t(b)].slot >= 0 && g.buses[size_t(b)].slot < kMeterSlots) summedBuses_[summed++] = b;
    summedBusCount_ = summed;
    directPending_.pending.store(direct, std::memory_order_relaxed);
    masterPending_.pending.store(summed + pieces, std::memory_order_relaxed);
    const int busPieces = summed ? pieces : 0;
    pool_->run(trackCount + idleBusCount_ + (direct ? 0 : pieces), &RenderContext::blockTask, this,
               pendingMaster_.graph ? &RenderContext::masterHook : nullptr, (direct ? pieces : 0) + busPieces,
               dealt_);
    if (straggleNs_ > 0 && pool_->lastWaitNs() > straggleNs_) soloBlocks_ = straggleBlocks_;
    pendingMaster_.graph = &g;
    pendingMaster_.outL = outL;
    pendingMaster_.outR = outR;
    pendingMaster_.n = n;
    pendingMaster_.meters = meters;
}

void RenderContext::masterHook(void* self) {
    auto* c = static_cast<RenderContext*>(self);
    PendingMaster& m = c->pendingMaster_;
    if (!m.graph) return;
    c->finishMaster(c->scratch_[0], *m.graph, m.n, m.outL, m.outR, m.meters);
    m.graph = nullptr;
}

void RenderContext::groupTracks(const RenderGraph& g, int busCount) {
    const int count = std::min<int>(int(g.tracks.size()), kMeterSlots);
    struct Key {
        int group;
        int cost;
        int index;
    };
    std::array<Key, kMeterSlots> keys;
    for (int ti = 0; ti < count; ++ti) {
        const GraphTrack& t = g.tracks[size_t(ti)];
        int group = busCount;
        if (t.outputBus >= 0 && t.outputBus < busCount) group = t.outputBus;
        for (const GraphSend& s : t.sends)
            if (s.bus >= 0 && s.bus < busCount) group = std::min(group, s.bus);
        const int cost = 1 + int(t.inserts.size()) * 2 + (t.instrument ? 3 : 0);
        keys[size_t(ti)] = Key{group, cost, ti};
    }
    std::sort(keys.begin(), keys.begin() + count, [](const Key& a, const Key& b) {
        if (a.group != b.group) return a.group < b.group;
        if (a.cost != b.cost) return a.cost > b.cost;
        return a.index < b.index;
    });
    for (int i = 0; i < count; ++i) order_[size_t(i)] = uint16_t(keys[size_t(i)].index);
    for (int i = count; i < int(g.tracks.size()); ++i) order_[size_t(i)] = uint16_t(i);
    // Each thread's own tracks: runs of the grouped order of about equal cost, so a bus's
    // inputs mostly come from one thread, and each track stays on its thread block after block.
    const int threads = pool_->threads();
    int total = 0;
    for (int i = 0; i < count; ++i) total += keys[size_t(i)].cost;
    dealt_[0] = 0;
    int at = 0;
    int64_t sum = 0;
    for (int t = 0; t < threads; ++t) {
        // A track goes to the thread whose share holds the middle of its cost.
        const int64_t limit = int64_t(total) * (t + 1);
        while (at < count && (sum * 2 + keys[size_t(at)].cost) * threads <= limit * 2) sum += keys[size_t(at++)].cost;
        dealt_[t + 1] = t + 1 == threads ? count : at;
    }
    dealtThreads_ = threads;
    orderGraph_ = &g;
    orderSerial_ = g.serial;
    orderCount_ = int(g.tracks.size());
    orderBuses_ = busCount;
}

void RenderContext::blockTask(void* self, int task, int thread) {
    auto* c = static_cast<RenderContext*>(self);
    const Job& j = c->job_;
    if (task < j.trackCount) {
        const int ti = c->order_[size_t(task)];
        c->runTrack(ti, thread);
        c->trackFinished(ti, thread);
        return;
    }
    task -= j.trackCount;
    if (task < c->idleBusCount_) {
        c->runBus(c->idleBuses_[task], thread, false);
        return;
    }
    // A piece of the frames: each frame's sum is its own, so pieces change no bits.
    int piece = task - c->idleBusCount_;
    const int pieces = masterPieces(j.n);
    const bool buses = piece >= pieces;
    if (buses) piece -= pieces;
    const int step = ((j.n + pieces - 1) / pieces + 15) & ~15;
    const int from = std::min(j.n, piece * step);
    const int frames = std::min(j.n, from + step) - from;
    if (buses) {
        c->sumMasterBuses(from, frames);
        return;
    }
    c->sumMasterTracks(from, frames);
    c->masterInputDone();
}

void RenderContext::masterInputDone() {
    // acq_rel: the thread that counts the last input sees every bus and first-round piece.
    if (masterPending_.pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && summedBusCount_ > 0)
        pool_->release(masterPieces(job_.n));
}

void RenderContext::runTrack(int ti, int thread) {
    const Job& j = job_;
    const GraphTrack& t = j.graph->tracks[size_t(ti)];
    TrackOutput& out = outputs_[size_t(ti)];
    out = TrackOutput{};
    if (!j.playing && !(t.instrument && t.instrument->isBusy())) return;
    if (t.slot < 0 || t.slot >= kMeterSlots) return;
    // Cleared, then added to as the bus buffers are on one thread. (Writing the output
    // straight in costs more: the lines were last read by the thread that summed them, and
    // a plain store must fetch them back, where the clearing's string stores take them
    // without reading them first.)
    const size_t bytes = sizeof(float) * size_t(j.n);
    TrackSink sink;
    sink.destL = trackBuffer(ti, 0);
    sink.destR = trackBuffer(ti, 1);
    std::memset(sink.destL, 0, bytes);
    std::memset(sink.destR, 0, bytes);
    const int sendCount = int(std::min(t.sends.size(), size_t(kMaxGraphSends)));
    for (int k = 0; k < sendCount; ++k) {
        sink.sendL[k] = trackBuffer(ti, 2 + 2 * k);
        sink.sendR[k] = trackBuffer(ti, 3 + 2 * k);
        std::memset(sink.sendL[k], 0, bytes);
        std::memset(sink.sendR[k], 0, bytes);
    }
    if (!renderTrack(scratch_[size_t(thread)], *j.graph, t, j.start, j.n, sink, j.meters, j.playing)) return;
    out.fader = true;
    out.sends = uint8_t((1u << sendCount) - 1u);
}

void RenderContext::trackFinished(int ti, int thread) {
    const GraphTrack& t = job_.graph->tracks[size_t(ti)];
    if (!(t.outputBus >= 0 && t.outputBus < job_.busCount) &&
        directPending_.pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
        pool_->release(masterPieces(job_.n));
    for (uint32_t m = feeds_[size_t(ti)]; m; m &= m - 1) {
        const int b = __builtin_ctz(m);
        // acq_rel: the last input's thread sees every other input's buffers.
        if (busPending_[size_t(b)].pending.fetch_sub(1, std::memory_order_acq_rel) == 1) runBus(b, thread, true);
    }
}

void RenderContext::runBus(int b, int thread, bool fed) {
    const Job& j = job_;
    const GraphBus& bus = j.graph->buses[size_t(b)];
    if (bus.slot < 0 || bus.slot >= kMeterSlots) return;
    if (fed) {
        sumBus(b, j.n);
    } else {  // no track feeds it (their outputs are not this block's yet): silence in
        std::memset(busLeft(b), 0, sizeof(float) * size_t(j.n));
        std::memset(busRight(b), 0, sizeof(float) * size_t(j.n));
    }
    finishBus(scratch_[size_t(thread)], bus, b, j.n, j.graph->bpm, nullptr, nullptr, j.meters, false);
    masterInputDone();
}

namespace {
// dest[i] = ((start + src[0][i]) + src[1][i]) + ... for every frame, start being dest[i] or,
// with `clear`, 0: each frame gets the additions of one source at a time in source order,
// so the bits are those of adding the sources in turn, but in one pass over dest and with
// up to eight sources read side by side.
void sumSources(float* dest, const float* const* src, int count, int n, bool clear) {
    if (count == 0) {
        if (clear) std::memset(dest, 0, sizeof(float) * size_t(n));
        return;
    }
    for (int k = 0; k < count; k += 8) {
        const int m = std::min(8, count - k);
        const float* const* s = src + k;
        const bool zero = clear && k == 0;
        int i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            __m128 a, b, c, d;
            if (zero) {
                a = b = c = d = _mm_setzero_ps();
            } else {
                a = _mm_loadu_ps(dest + i);
                b = _mm_loadu_ps(dest + i + 4);
                c = _mm_loadu_ps(dest + i + 8);
                d = _mm_loadu_ps(dest + i + 12);
            }
            for (int j = 0; j < m; ++j) {
                const float* p = s[j] + i;
                a = _mm_add_ps(a, _mm_loadu_ps(p));
                b = _mm_add_ps(b, _mm_loadu_ps(p + 4));
                c = _mm_add_ps(c, _mm_loadu_ps(p + 8));
                d = _mm_add_ps(d, _mm_loadu_ps(p + 12));
            }
            _mm_storeu_ps(dest + i, a);
            _mm_storeu_ps(dest + i + 4, b);
            _mm_storeu_ps(dest + i + 8, c);
            _mm_storeu_ps(dest + i + 12, d);
        }
#endif
        for (; i < n; ++i) {
            float o = zero ? 0.0f : dest[i];
            for (int j = 0; j < m; ++j) o += s[j][i];
            dest[i] = o;
        }
    }
}
}  // namespace

// A bus's inputs in the order the one-thread render adds them: track by track, its fader
// output first, then its sends in order. A track buffer holds 0 + what the track would have
// added, and a sum that starts at +0 and only adds is never -0, so each addition gives the
// same bits as adding straight into the bus.
void RenderContext::sumBus(int b, int n) {
    const RenderGraph& g = *job_.graph;
    const float* left[kMaxSources];
    const float* right[kMaxSources];
    int count = 0;
    const int tracks = int(g.tracks.size());
    for (int ti = 0; ti < tracks; ++ti) {
        // Only the tracks feeding this bus are done; the others may still be running.
        if (!((feeds_[size_t(ti)] >> b) & 1u)) continue;
        const TrackOutput& o = outputs_[size_t(ti)];
        if (!o.fader) continue;
        const GraphTrack& t = g.tracks[size_t(ti)];
        if (t.outputBus == b) {
            left[count] = trackBuffer(ti, 0);
            right[count++] = trackBuffer(ti, 1);
        }
        for (int k = 0; o.sends >> k; ++k)
            if ((o.sends >> k) & 1u && t.sends[size_t(k)].bus == b) {
                left[count] = trackBuffer(ti, 2 + 2 * k);
                right[count++] = trackBuffer(ti, 3 + 2 * k);
            }
    }
    sumSources(busLeft(b), left, count, n, true);
    sumSources(busRight(b), right, count, n, true);
}

void RenderContext::sumMasterTracks(int from, int n) {
    if (n <= 0) return;
    const RenderGraph& g = *job_.graph;
    const float* left[kMeterSlots];
    const float* right[kMeterSlots];
    int count = 0;
    const int tracks = int(g.tracks.size());
    for (int ti = 0; ti < tracks; ++ti) {
        const GraphTrack& t = g.tracks[size_t(ti)];
        if (t.outputBus >= 0 && t.outputBus < job_.busCount) continue;
        if (!outputs_[size_t(ti)].fader) continue;
        left[count] = trackBuffer(ti, 0) + from;
        right[count++] = trackBuffer(ti, 1) + from;
    }
    sumSources(job_.outL + from, left, count, n, true);
    sumSources(job_.outR + from, right, count, n, true);
}

void RenderContext::sumMasterBuses(int from, int n) {
    if (n <= 0) return;
    const float* left[kMaxGraphBuses];
    const float* right[kMaxGraphBuses];
    for (int k = 0; k < summedBusCount_; ++k) {
        left[k] = busLeft(summedBuses_[k]) + from;
        right[k] = busRight(summedBuses_[k]) + from;
    }
    sumSources(job_.outL + from, left, summedBusCount_, n, false);
    sumSources(job_.outR + from, right, summedBusCount_, n, false);
}

void RenderContext::finishBus(Scratch& w, const GraphBus& bus, int b, int n, double bpm, float* outL,
                              float* outR, MeterBank* meters, bool addOut) {
    float* bl = busLeft(b);
    float* br = busRight(b);
    renderChain(w, bus.inserts, bl, br, n, bpm);
    float balL, balR;
    balanceGains(bus.pan, balL, balR);
    const float p = bus.audible ? bus.gain : 0.0f;
    SlotState& s = slots_[size_t(bus.slot)];
    if (!s.initialised) {
        s.gains[2] = balL * p;
        s.gains[3] = balR * p;
        s.initialised = true;
    }
    float peakL = 0.0f, peakR = 0.0f;
    if (s.gains[2] == balL * p && s.gains[3] == balR * p) {
        const float gl = s.gains[2], gr = s.gains[3];
        if (addOut) {
            for (int i = 0; i < n; ++i) {
                bl[i] *= gl;
                br[i] *= gr;
                outL[i] += bl[i];
                outR[i] += br[i];
            }
        } else {
            for (int i = 0; i < n; ++i) {
                bl[i] *= gl;
                br[i] *= gr;
            }
        }
        peakL = peakAbs(bl, n, 0.0f);
        peakR = peakAbs(br, n, 0.0f);
    } else {
        for (int i = 0; i < n; ++i) {
            smooth(s.gains[2], balL * p);
            smooth(s.gains[3], balR * p);
            const float l = bl[i] * s.gains[2];
            const float r = br[i] * s.gains[3];
            if (addOut) {
                outL[i] += l;
                outR[i] += r;
            } else {
                bl[i] = l;
                br[i] = r;
            }
            peakL = std::max(peakL, std::fabs(l));
            peakR = std::max(peakR, std::fabs(r));
        }
    }
    if (meters) {
        raise(meters->slots[size_t(bus.slot)].peakL, peakL);
        raise(meters->slots[size_t(bus.slot)].peakR, peakR);
    }
}

void RenderContext::finishMaster(Scratch& w, const RenderGraph& g, int n, float* outL, float* outR,
                                 MeterBank* meters) {
    renderChain(w, g.masterInserts, outL, outR, n, g.bpm);
    if (!masterInitialised_) {
        masterGain_ = g.masterGain;
        masterInitialised_ = true;
    }
    float peakL = 0.0f, peakR = 0.0f, sumL = 0.0f, sumR = 0.0f;
    int32_t overs = 0;
    bool masterDone = false, scaled = false;
    if (masterGain_ == g.masterGain) {
        // Settled master gain: scale, and when every sample is finite (the usual case)
        // take the statistics without the per-sample checks.
        const float gain = masterGain_;
        for (int i = 0; i < n; ++i) {
            outL[i] *= gain;
            outR[i] *= gain;
        }
        scaled = true;
        if (allFinite(outL, outR, n)) {
            peakL = peakAbs(outL, n, 0.0f);
            peakR = peakAbs(outR, n, 0.0f);
            for (int i = 0; i < n; ++i) {
                sumL += outL[i] * outL[i];
                sumR += outR[i] * outR[i];
                overs += int(std::fabs(outL[i]) > 1.0f) | int(std::fabs(outR[i]) > 1.0f);  // branch-free
            }
            masterDone = true;
        }
    }
    for (int i = 0; i < n && !masterDone; ++i) {
        smooth(masterGain_, g.masterGain);
        float l = scaled ? outL[i] : outL[i] * masterGain_;
        float r = scaled ? outR[i] : outR[i] * masterGain_;
        const bool okL = std::isfinite(l), okR = std::isfinite(r);
        if (!okL) l = 0.0f;
        if (!okR) r = 0.0f;
        outL[i] = l;
        outR[i] = r;
        if (okL) {
            peakL = std::max(peakL, std::fabs(l));
            sumL += l * l;
        }
        if (okR) {
            peakR = std::max(peakR, std::fabs(r));
            sumR += r * r;
        }
        if ((okL && std::fabs(l) > 1.0f) || (okR && std::fabs(r) > 1.0f)) ++overs;
    }
    if (meters) {
        raise(meters->masterPeakL, peakL);
        raise(meters->masterPeakR, peakR);
        meters->masterSumSqL.store(meters->masterSumSqL.load(std::memory_order_relaxed) + sumL,
                                   std::memory_order_relaxed);
        meters->masterSumSqR.store(meters->masterSumSqR.load(std::memory_order_relaxed) + sumR,
                                   std::memory_order_relaxed);
        meters->masterFrames.fetch_add(n, std::memory_order_relaxed);
        if (overs) meters->masterOvers.fetch_add(overs, std::memory_order_relaxed);
    }
}

bool RenderContext::renderTrack(Scratch& w, const RenderGraph& g, const GraphTrack& t, int64_t start, int n,
                                const TrackSink& sink, MeterBank* meters, bool playing) {
    if (t.slot < 0 || t.slot >= kMeterSlots) return false;
    float* destL = sink.destL;
    float* destR = sink.destR;
    const bool direct = t.inserts.empty() && t.sends.empty();
    float g0;
    if (direct)
        g0 = t.audible ? (t.invertPolarity ? -t.gain : t.gain) : 0.0f;
    else
        g0 = t.audible ? t.gain : 0.0f;
    float panL, panR, balL, balR;
    panGains(t.pan, panL, panR);
    balanceGains(t.pan, balL, balR);
    const float targets[4] = {panL * g0, panR * g0, balL * g0, balR * g0};
    const size_t sendCount = std::min(t.sends.size(), size_t(kMaxGraphSends));

    SlotState& s = slots_[size_t(t.slot)];
    if (!s.initialised) {
        for (int k = 0; k < 4; ++k) s.gains[k] = targets[k];
        s.polarity = t.invertPolarity ? -1.0f : 1.0f;
        s.mute = t.audible ? 1.0f : 0.0f;
        for (size_t k = 0; k < sendCount; ++k) s.sends[k] = t.sends[k].gain;
        s.initialised = true;
    }
    const int64_t r = start + t.pathLatency;
    if (!s.primed) {
        s.primed = true;
        if (t.chainLatency > 0 && !t.inserts.empty())
            primeTrack(w, t, r - t.chainLatency, t.chainLatency, g.bpm);
    }

    bool monoUsed = false, stereoUsed = false;
    readTrack(w, t, start, r, n, playing, monoUsed, stereoUsed);
    if (!monoUsed && !stereoUsed && !t.instrument) {
        if (t.inserts.empty()) {
            for (int k = 0; k < 4; ++k) s.gains[k] = targets[k];
            s.polarity = t.invertPolarity ? -1.0f : 1.0f;
            s.mute = t.audible ? 1.0f : 0.0f;
            for (size_t k = 0; k < sendCount; ++k) s.sends[k] = t.sends[k].gain;
            return false;
        }
        // A track with inserts goes on through its chain on silence, so tails keep ringing.
    }
    const bool automation = t.volumePoints && !t.volumePoints->empty();
    if (automation) fillAutomation(w, *t.volumePoints, start, n);

    if (!direct) {
        mixTrack(w, t, s, n, monoUsed, stereoUsed, automation, sink, meters, g.bpm);
        return true;
    }
    const float* mono = w.lane(Mono);
    const float* sl = w.lane(StereoL);
    const float* sr = w.lane(StereoR);
    const float* au = w.lane(Automation);
    float peakL = 0.0f, peakR = 0.0f;
    const bool settled = s.gains[0] == targets[0] && s.gains[1] == targets[1] && s.gains[2] == targets[2] &&
                         s.gains[3] == targets[3];
    if (settled && !automation && !(monoUsed && stereoUsed)) {
        // Steady state with one kind of source: a plain loop into the lanes' own scratch.
        float* tl = w.lane(TrackL);
        float* tr = w.lane(TrackR);
        if (monoUsed) {
            const float gl = s.gains[0], gr = s.gains[1];
            for (int i = 0; i < n; ++i) {
                tl[i] = 0.0f + mono[i] * gl;
                tr[i] = 0.0f + mono[i] * gr;
            }
        } else {
            const float gl = s.gains[2], gr = s.gains[3];
            for (int i = 0; i < n; ++i) {
                tl[i] = 0.0f + sl[i] * gl;
                tr[i] = 0.0f + sr[i] * gr;
            }
        }
        for (int i = 0; i < n; ++i) {
            destL[i] += tl[i];
            destR[i] += tr[i];
        }
        if (meters) {
            raise(meters->slots[size_t(t.slot)].peakL, peakAbs(tl, n, 0.0f));
            raise(meters->slots[size_t(t.slot)].peakR, peakAbs(tr, n, 0.0f));
        }
        return true;
    }
    for (int i = 0; i < n; ++i) {
        if (!settled)
            for (int k = 0; k < 4; ++k) smooth(s.gains[k], targets[k]);
        float l = 0.0f, rr = 0.0f;
        if (monoUsed) {
            l += mono[i] * s.gains[0];
            rr += mono[i] * s.gains[1];
        }
        if (stereoUsed) {
            l += sl[i] * s.gains[2];
            rr += sr[i] * s.gains[3];
        }
        if (automation) {
            l *= au[i];
            rr *= au[i];
        }
        destL[i] += l;
        destR[i] += rr;
        peakL = std::max(peakL, std::fabs(l));
        peakR = std::max(peakR, std::fabs(rr));
    }
    if (meters) {
        raise(meters->slots[size_t(t.slot)].peakL, peakL);
        raise(meters->slots[size_t(t.slot)].peakR, peakR);
    }
    return true;
}

void RenderContext::readTrack(Scratch& w, const GraphTrack& t, int64_t start, int64_t r, int n, bool playing,
                              bool& monoUsed, bool& stereoUsed) {
    if (t.instrument && t.instrument->resetEpoch != int32_t(epoch_)) {
        t.instrument->reset();
        t.instrument->resetEpoch = int32_t(epoch_);
    }
    const bool wraps = loopOn_ && start < loopEnd_ && r + n > loopEnd_;
    if (!wraps) {
        if (playing) renderClips(w, t, r, n, monoUsed, stereoUsed);
        if (t.instrument) {
            std::memset(w.lane(StereoL), 0, sizeof(float) * size_t(n));
            std::memset(w.lane(StereoR), 0, sizeof(float) * size_t(n));
            stereoUsed = true;
            t.instrument->render(t.notes.data(), int(t.notes.size()), r, n, playing, t.instrumentParams,
                                 t.sample, w.lane(StereoL), w.lane(StereoR));
        }
        return;
    }
    // The read runs past the loop's end: piece by piece, each wrapped to the loop's start.
    // The lanes are cleared whole first, so a piece without clips leaves silence.
    std::memset(w.lane(Mono), 0, sizeof(float) * size_t(n));
    std::memset(w.lane(StereoL), 0, sizeof(float) * size_t(n));
    std::memset(w.lane(StereoR), 0, sizeof(float) * size_t(n));
    const int64_t length = loopEnd_ - loopStart_;
    int64_t pos = r < loopEnd_ ? r : loopStart_ + (r - loopEnd_) % length;
    for (int at = 0; at < n;) {
        const int count = int(std::min<int64_t>(n - at, pos < loopEnd_ ? loopEnd_ - pos : n - at));
        if (playing) {
            bool mono = false, stereo = false;
            w.laneAt = at;
            renderClips(w, t, pos, count, mono, stereo);
            w.laneAt = 0;
            monoUsed = monoUsed || mono;
            stereoUsed = stereoUsed || stereo;
        }
        if (t.instrument)
            t.instrument->render(t.notes.data(), int(t.notes.size()), pos, count, playing, t.instrumentParams,
                                 t.sample, w.lane(StereoL) + at, w.lane(StereoR) + at);
        at += count;
        pos += count;
        if (pos >= loopEnd_) pos = loopStart_;
    }
    if (t.instrument) stereoUsed = true;
}

void RenderContext::mixTrack(Scratch& w, const GraphTrack& t, SlotState& s, int n, bool monoUsed, bool stereoUsed,
                             bool automation, const TrackSink& sink, MeterBank* meters, double bpm) {
    float* destL = sink.destL;
    float* destR = sink.destR;
    float* mono = w.lane(Mono);
    const float* sl = w.lane(StereoL);
    const float* sr = w.lane(StereoR);
    const float* au = w.lane(Automation);
    float* cl = w.lane(TrackL);
    float* cr = w.lane(TrackR);
    float* postL = w.lane(AuxL);
    float* postR = w.lane(AuxR);

    if (stereoUsed && !monoUsed && !t.instrument) {
        // Clips alone: their lanes already hold 0 + the clip sums (never a negative zero),
        // exactly what the copy below would give, so the chain runs on them in place.
        cl = w.lane(StereoL);
        cr = w.lane(StereoR);
    } else if (monoUsed && stereoUsed) {
        for (int i = 0; i < n; ++i) {
            cl[i] = mono[i] + sl[i];
            cr[i] = mono[i] + sr[i];
        }
    } else if (monoUsed) {
        for (int i = 0; i < n; ++i) cl[i] = cr[i] = mono[i] + 0.0f;
    } else if (stereoUsed) {
        for (int i = 0; i < n; ++i) {
            cl[i] = 0.0f + sl[i];
            cr[i] = 0.0f + sr[i];
        }
    } else {
        std::memset(cl, 0, sizeof(float) * size_t(n));
        std::memset(cr, 0, sizeof(float) * size_t(n));
    }
    const float polarityTarget = t.invertPolarity ? -1.0f : 1.0f;
    if (!(s.polarity == 1.0f && polarityTarget == 1.0f)) {
        for (int i = 0; i < n; ++i) {
            smooth(s.polarity, polarityTarget);
            cl[i] *= s.polarity;
            cr[i] *= s.polarity;
        }
    }
    renderChain(w, t.inserts, cl, cr, n, bpm);

    const float h = t.audible ? t.gain : 0.0f;
    float panL, panR, balL, balR;
    panGains(t.pan, panL, panR);
    balanceGains(t.pan, balL, balR);
    const float targets[4] = {panL * h, panR * h, balL * h, balR * h};
    const float muteTarget = t.audible ? 1.0f : 0.0f;
    float peakL = 0.0f, peakR = 0.0f;
    // Once every smoother is at its target the per-frame steps are skipped (same result).
    const bool settled = s.gains[0] == targets[0] && s.gains[1] == targets[1] && s.gains[2] == targets[2] &&
                         s.gains[3] == targets[3] && s.mute == muteTarget;
    const int gi = t.monoSource ? 0 : 2;  // pan law for a mono source, balance law otherwise
    // Steady state (gains settled, no automation): plain loops, the mute gain a constant.
    const bool steady = settled && !automation;
    if (steady) {
        faderInto(cl, cr, s.gains[gi], s.gains[gi + 1], postL, postR, destL, destR, n);
        peakL = peakAbs(postL, n, 0.0f);
        peakR = peakAbs(postR, n, 0.0f);
    } else {
        for (int i = 0; i < n; ++i) {
            if (!settled) {
                for (int k = 0; k < 4; ++k) smooth(s.gains[k], targets[k]);
                smooth(s.mute, muteTarget);
            }
            mono[i] = s.mute;  // the mute gain of each frame, for pre-fader sends
            float l = cl[i] * s.gains[gi];
            float r = cr[i] * s.gains[gi + 1];
            if (automation) {
                l *= au[i];
                r *= au[i];
            }
            postL[i] = l;
            postR[i] = r;
            destL[i] += l;
            destR[i] += r;
            peakL = std::max(peakL, std::fabs(l));
            peakR = std::max(peakR, std::fabs(r));
        }
    }
    if (meters) {
        raise(meters->slots[size_t(t.slot)].peakL, peakL);
        raise(meters->slots[size_t(t.slot)].peakR, peakR);
    }
    const size_t sendCount = std::min(t.sends.size(), size_t(kMaxGraphSends));
    for (size_t k = 0; k < sendCount; ++k) {
        const GraphSend& send = t.sends[k];
        float* bl = sink.sendL[k];
        float* br = sink.sendR[k];
        float& g = s.sends[k];
        if (g == send.gain) {  // settled send: the same products without the smoother
            const float gs = g;
            if (!send.preFader) {
                sendInto(bl, br, postL, postR, n, gs);
            } else if (steady) {
                const float mute = s.mute;
                for (int i = 0; i < n; ++i) {
                    bl[i] += gs * cl[i] * mute;
                    br[i] += gs * cr[i] * mute;
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    bl[i] += gs * cl[i] * mono[i];
                    br[i] += gs * cr[i] * mono[i];
                }
            }
            continue;
        }
        if (send.preFader) {
            const float mute = s.mute;
            for (int i = 0; i < n; ++i) {
                smooth(g, send.gain);
                bl[i] += g * cl[i] * (steady ? mute : mono[i]);
                br[i] += g * cr[i] * (steady ? mute : mono[i]);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                smooth(g, send.gain);
                bl[i] += g * postL[i];
                br[i] += g * postR[i];
            }
        }
    }
}

void RenderContext::renderChain(Scratch& w, const std::vector<GraphInsert>& inserts, float* left, float* right, int n,
                                double bpm) {
    if (inserts.empty()) return;
    const float step = float(1.0 / (0.01 * double(sampleRate_)));
    float* dryL = w.lane(AuxL);
    float* dryR = w.lane(AuxR);
    for (const GraphInsert& ins : inserts) {
        FxProcessor* p = ins.processor;
        const float target = ins.enabled ? 1.0f : 0.0f;
        if (p->resetEpoch != int32_t(epoch_)) {
            p->reset();
            p->wet = target;
            p->resetEpoch = int32_t(epoch_);
        }
        if (p->latencySamples() < 1) {
            if (p->wet <= 0.0f && target == 0.0f) continue;  // fully bypassed: not run at all
            if (p->wet >= 1.0f && target == 1.0f) {
                p->process(left, right, n, ins.params, bpm);
                continue;
            }
            if (p->wet <= 0.0f) p->reset();  // coming back from bypass starts clean
            std::memcpy(dryL, left, sizeof(float) * size_t(n));
            std::memcpy(dryR, right, sizeof(float) * size_t(n));
            p->process(left, right, n, ins.params, bpm);
        } else {
            const bool fullyWet = target == 1.0f && p->wet >= 1.0f;
            if (!fullyWet) {
                std::memcpy(dryL, left, sizeof(float) * size_t(n));
                std::memcpy(dryR, right, sizeof(float) * size_t(n));
            }
            p->process(left, right, n, ins.params, bpm);
            if (fullyWet) continue;
            p->readDelayedDry(dryL, dryR, n);
        }
        float wet = p->wet;
        for (int i = 0; i < n; ++i) {
            if (wet < target)
                wet = std::min(target, wet + step);
            else if (wet > target)
                wet = std::max(target, wet - step);
            left[i] = dryL[i] + (left[i] - dryL[i]) * wet;
            right[i] = dryR[i] + (right[i] - dryR[i]) * wet;
        }
        p->wet = std::clamp(wet, 0.0f, 1.0f);
    }
    if (!allFinite(left, right, n)) {
        for (const GraphInsert& ins : inserts) ins.processor->reset();
        std::memset(left, 0, sizeof(float) * size_t(n));
        std::memset(right, 0, sizeof(float) * size_t(n));
    }
}

void RenderContext::renderClips(Scratch& w, const GraphTrack& t, int64_t from, int n, bool& monoUsed, bool& stereoUsed) {
    const int64_t to = from + n;
    float* mono = w.lane(Mono) + w.laneAt;
    float* sl = w.lane(StereoL) + w.laneAt;
    float* sr = w.lane(StereoR) + w.laneAt;
    for (const GraphClip& c : t.clips) {
        if (c.start >= to) break;
        const int64_t end = c.start + c.length;
        if (end <= from) continue;
        if (c.channelCount == 1) {
            if (!monoUsed) {
                std::memset(mono, 0, sizeof(float) * size_t(n));
                monoUsed = true;
            }
        }
        // The first stereo clip of the block clears the stereo lanes; a plain one writes
        // 0 + its samples straight in (the sum the clearing and adding would give).
        const bool clearStereo = c.channelCount != 1 && !stereoUsed;
        if (clearStereo) stereoUsed = true;
        // Timeline frames whose source frame j = offset + (tf - start) lies in the buffer.
        const int64_t a = std::max({from, c.start, c.start - c.offset});
        const int64_t b = std::min({to, end, c.start - c.offset + c.bufferFrames});
        const bool shaped = c.fadeIn > 0 || c.fadeOut > 0 || c.crossfadeIn > 0 || c.crossfadeOut > 0;
        if (clearStereo && (a >= b || shaped)) {
            std::memset(sl, 0, sizeof(float) * size_t(n));
            std::memset(sr, 0, sizeof(float) * size_t(n));
        }
        if (a >= b) continue;
        const int count = int(b - a);
        float* dm = mono + (a - from);
        float* dl = sl + (a - from);
        float* dr = sr + (a - from);
        const int64_t j0 = c.offset + (a - c.start);
        if (!shaped && clearStereo) {
            const size_t before = size_t(a - from), after = size_t(to - b);
            std::memset(sl, 0, sizeof(float) * before);
            std::memset(sr, 0, sizeof(float) * before);
            std::memset(dl + count, 0, sizeof(float) * after);
            std::memset(dr + count, 0, sizeof(float) * after);
            setScaled(dl, dr, c.left + j0, c.right + j0, count, c.gain);
            continue;
        }
        if (!shaped) {
            const float gain = c.gain;
            if (c.channelCount == 1) {
                const float* src = c.left + j0;
                for (int i = 0; i < count; ++i) dm[i] += src[i] * gain;
            } else {
                addScaled(dl, dr, c.left + j0, c.right + j0, count, gain);
            }
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const int64_t tf = a + i;
            const int64_t j = j0 + i;
            float gain = c.gain;
            const int64_t p = tf - c.start;
            const int64_t q = c.start + c.length - tf;
            if (p < c.fadeIn) gain *= fadeCurve(double(p) / double(c.fadeIn));
            if (q <= c.fadeOut) gain *= fadeCurve(double(q) / double(c.fadeOut));
            if (p < c.crossfadeIn) gain *= xfadeCurve((double(p) + 0.5) / double(c.crossfadeIn));
            if (q <= c.crossfadeOut) gain *= xfadeCurve((double(q) - 0.5) / double(c.crossfadeOut));
            if (c.channelCount == 1) {
                dm[i] += c.left[j] * gain;
            } else {
                dl[i] += c.left[j] * gain;
                dr[i] += c.right[j] * gain;
            }
        }
    }
}

void RenderContext::primeTrack(Scratch& w, const GraphTrack& t, int64_t from, int64_t frames, double bpm) {
    const float sign = t.invertPolarity ? -1.0f : 1.0f;
    float* cl = w.lane(TrackL);
    float* cr = w.lane(TrackR);
    const float* mono = w.lane(Mono);
    const float* sl = w.lane(StereoL);
    const float* sr = w.lane(StereoR);
    int64_t done = 0;
    while (done < frames) {
        const int n = int(std::min<int64_t>(kMaxBlock, frames - done));
        bool monoUsed = false, stereoUsed = false;
        renderClips(w, t, from + done, n, monoUsed, stereoUsed);
        for (int i = 0; i < n; ++i) {
            const float m = monoUsed ? mono[i] : 0.0f;
            cl[i] = (m + (stereoUsed ? sl[i] : 0.0f)) * sign;
            cr[i] = (m + (stereoUsed ? sr[i] : 0.0f)) * sign;
        }
        renderChain(w, t.inserts, cl, cr, n, bpm);
        done += n;
    }
}

void RenderContext::fillAutomation(Scratch& w, const std::vector<VolumePoint>& points, int64_t start, int n) {
    float* au = w.lane(Automation);
    const size_t count = points.size();
    // First point after `start`; the segment is [k-1, k].
    size_t k = size_t(std::upper_bound(points.begin(), points.end(), start,
                                       [](int64_t f, const VolumePoint& p) { return f < p.frame; }) -
                      points.begin());
    for (int i = 0; i < n; ++i) {
        const int64_t t = start + i;
        while (k < count && points[k].frame <= t) ++k;
        float db;
        if (k == 0)
            db = points.front().db;
        else if (k >= count)
            db = points.back().db;
        else {
            const VolumePoint& a = points[k - 1];
            const VolumePoint& b = points[k];
            const double span = double(b.frame - a.frame);
            const double x = span > 0 ? double(t - a.frame) / span : 0.0;
            db = float(double(a.db) + (double(b.db) - double(a.db)) * x);
        }
        au[i] = automationGain(db);
    }
}

}  // namespace tavro
