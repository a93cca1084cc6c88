// The effects' latency the audio window and the recording alignment report: the longest path
// through the graph the callback plays. UI thread.
#include <algorithm>

#include "app/app.h"
#include "engine/render_graph.h"

namespace tavro {

int64_t App::effectsLatencyFrames() const {
    // The graph the callback plays (or takes next); the UI thread published it and retires
    // only older ones, so reading it here is safe.
    const RenderGraph* g = engine.requests.graph.load(std::memory_order_acquire);
    if (!g) return 0;
    int64_t most = 0;
    for (const GraphTrack& t : g->tracks) most = std::max(most, t.pathLatency);
    return most;
}

}  // namespace tavro
