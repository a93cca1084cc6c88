// The one offline renderer: a frame range of a render graph built for this job alone,
// rendered as fast as the thread allows into a new stereo buffer. Runs on a job thread;
// it shares with its owner only the atomics of ExportProgress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/audio_buffer.h"
#include "engine/render_graph.h"

namespace tavro {

// Progress (0..1; the render reports up to 0.8) and the owner's cancel request of a long
// background step.
struct ExportProgress {
    std::atomic<double> progress{0.0};
    std::atomic<bool> cancel{false};
};

// Renders [startFrame, endFrame) of the graph with a fresh render context: the graph's
// pre-roll first (thrown away), then the range straight into the result.
// Null when the range is empty or the render was cancelled. progress may be null.
std::shared_ptr<AudioBuffer> renderRange(const RenderGraph& graph, int64_t startFrame, int64_t endFrame,
                                         ExportProgress* progress);

// The block schedule of renderRange with the renderer passed in: block(position, frames,
// left, right) renders `frames` frames from `position` into the two arrays, in pieces of at
// most blockFrames. renderRange is this with a RenderContext asked for
// RenderContext::kOfflineCall frames at a time (the context cuts them into its own blocks,
// so the samples do not depend on it); tests drive it to see every block.
using RenderBlockFn = std::function<void(int64_t position, int frames, float* left, float* right)>;
std::shared_ptr<AudioBuffer> renderRangeBlocks(int sampleRate, int64_t preRollFrames, int64_t startFrame,
                                               int64_t endFrame, ExportProgress* progress,
                                               const RenderBlockFn& block, int blockFrames = 2048);

// The render of renderRange into a buffer the caller allocated (2 channels of at least
// endFrame - startFrame frames), for steps that read the buffer while it fills: after every
// block rendered(done) says that frames [0, done) are final. `stop` is read before every
// block (the pre-roll excepted); false when it stopped the render. Nothing is reported
// into any ExportProgress. threads: the render context's pool (0: every hardware thread),
// fewer when other steps run beside it; the samples do not depend on it.
bool renderRangeInto(const RenderGraph& graph, int64_t startFrame, int64_t endFrame, AudioBuffer& out,
                     const std::atomic<bool>* stop, const std::function<void(int64_t done)>& rendered,
                     int threads = 0);

}  // namespace tavro
