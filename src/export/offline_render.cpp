// Offline rendering of a graph range (see offline_render.h). Job thread.
#include "export/offline_render.h"

#include <algorithm>
#include <vector>

#include "engine/renderer.h"

namespace tavro {

namespace {

// The pre-roll thrown away, then [startFrame, endFrame) into out; false when stopped.
bool renderBlocksInto(int64_t preRollFrames, int64_t startFrame, int64_t endFrame, AudioBuffer& out,
                      const std::atomic<bool>* stop, const std::function<void(int64_t)>& rendered,
                      const RenderBlockFn& block, int blockFrames) {
    // At least one frame per block, since a size of 0 would keep both loops from advancing.
    const int kBlock = std::max(1, blockFrames);
    const int64_t total = endFrame - startFrame;

    // Pre-roll: the effects' latency compensation is played in and thrown away.
    std::vector<float> scratchL(size_t(std::min<int64_t>(kBlock, std::max<int64_t>(preRollFrames, 1))));
    std::vector<float> scratchR(scratchL.size());
    // May be negative when the range starts near frame 0. The blocks run up to startFrame without
    // a gap, so effect state carries into the range: 5000 frames in blocks of 2048 go as 2048,
    // 2048 and 904.
    int64_t position = startFrame - preRollFrames;
    for (int64_t p = preRollFrames; p > 0;) {
        const int n = int(std::min<int64_t>(p, int64_t(scratchL.size())));
        block(position, n, scratchL.data(), scratchR.data());
        p -= n;
        position += n;
    }

    float* left = out.channels[0].data();
    float* right = out.channels[1].data();
    for (int64_t done = 0; done < total;) {
        // A stop leaves out filled only up to the last reported frame.
        if (stop && stop->load(std::memory_order_acquire)) return false;
        const int n = int(std::min<int64_t>(kBlock, total - done));
        // Renders straight into the output arrays, which must therefore hold at least total
        // frames.
        block(startFrame + done, n, left + done, right + done);
        done += n;
        // Called after done has advanced, so the frames it announces are already written.
        if (rendered) rendered(done);
    }
    return true;
}

// The returned function holds references only, so the graph and the context must outlive it; both
// callers finish rendering before their context goes out of scope.
RenderBlockFn contextBlocks(const RenderGraph& graph, RenderContext& context) {
    return [&graph, &context](int64_t pos, int n, float* l, float* r) {
        context.render(graph, pos, n, l, r, nullptr, true);
    };
}

// Each render gets its own context, so no state passes from one render to the next.
std::unique_ptr<RenderContext> freshContext(const RenderGraph& graph, int threads = 0) {
    auto context = std::make_unique<RenderContext>(threads);
    context->setSampleRate(graph.sampleRate);
    context->reset();
    return context;
}

}  // namespace

std::shared_ptr<AudioBuffer> renderRangeBlocks(int sampleRate, int64_t preRollFrames, int64_t startFrame,
                                               int64_t endFrame, ExportProgress* progress,
                                               const RenderBlockFn& block, int blockFrames) {
    if (startFrame >= endFrame) return nullptr;
    const int64_t total = endFrame - startFrame;
    auto out = std::make_shared<AudioBuffer>();
    // A negative rate becomes 0 instead of wrapping to a huge unsigned value.
    out->allocate(2, uint64_t(total), uint32_t(std::max(sampleRate, 0)));
    // Stays empty without a progress object, which the block loop tests before calling it.
    std::function<void(int64_t)> rendered;
    if (progress)
        rendered = [progress, total](int64_t done) {
            // Scaled so that a finished render stands at 0.8: 48000 of 96000 frames report 0.4.
            // Pre-roll frames are not counted.
            progress->progress.store(double(done) * 0.8 / double(total), std::memory_order_release);
        };
    if (!renderBlocksInto(preRollFrames, startFrame, endFrame, *out, progress ? &progress->cancel : nullptr,
                          rendered, block, blockFrames))
        return nullptr;
    return out;
}

std::shared_ptr<AudioBuffer> renderRange(const RenderGraph& graph, int64_t startFrame, int64_t endFrame,
                                         ExportProgress* progress) {
    // Checked here as well, so that an empty range does not build a context.
    if (startFrame >= endFrame) return nullptr;
    auto context = freshContext(graph);
    return renderRangeBlocks(graph.sampleRate, graph.preRollFrames, startFrame, endFrame, progress,
                             contextBlocks(graph, *context), RenderContext::kOfflineCall);
}

bool renderRangeInto(const RenderGraph& graph, int64_t startFrame, int64_t endFrame, AudioBuffer& out,
                     const std::atomic<bool>* stop, const std::function<void(int64_t done)>& rendered,
                     int threads) {
    // An empty range counts as success, because false is reserved for a stopped render;
    // renderRange returns null for it instead.
    if (startFrame >= endFrame) return true;
    auto context = freshContext(graph, threads);
    return renderBlocksInto(graph.preRollFrames, startFrame, endFrame, out, stop, rendered,
                            contextBlocks(graph, *context), RenderContext::kOfflineCall);
}

}  // namespace tavro
