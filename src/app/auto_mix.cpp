// The automatic mix around its preparation: the start with its refusals, one measuring graph per
// track built here on the UI thread, the job that renders each track alone and measures its
// loudness on its own thread (a progress mirror beside each render), and the completion that
// applies the gain staging and the prepared mix as one undo step and hands over to mastering.
// The job shares only the progress value, the cancel flag and the measurement map (read after
// the join); the measuring graphs go back to the UI thread with the completion, so the
// plug-ins in them are torn down there.
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/auto_mix_probe.h"
#include "audio/loudness.h"
#include "engine/render_graph.h"
#include "export/mastering.h"
#include "export/offline_render.h"
#include "producer/auto_mix.h"
#include "producer/producer_state.h"

namespace tavro {

std::function<void(size_t index)> autoMixRenderStarts;

namespace {

namespace pc = producer_colour;

struct MeasureItem {
    std::string trackId;
    std::shared_ptr<RenderGraph> graph;
    int64_t endFrame = 0;
};

using Measurements = std::map<std::string, double>;

struct AutoMixRun {
    std::shared_ptr<AutoMixPrep> prep;
    std::shared_ptr<std::vector<MeasureItem>> items;
    std::shared_ptr<Measurements> lufs = std::make_shared<Measurements>();
    std::shared_ptr<std::atomic<double>> progress;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::string target;
    std::string projectId;
    uint64_t generation = 0;
};

// Job thread: every item rendered alone, in order, until a cancel.
void measureAll(AutoMixRun& run, Job& job) {
    const std::vector<MeasureItem>& items = *run.items;
    const size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
        if (job.cancel.load(std::memory_order_acquire)) run.cancel->store(true, std::memory_order_release);
        if (run.cancel->load(std::memory_order_acquire)) break;
        // The bar stands at this track's start before the render (and its mirror) begin, so
        // it never skips i/n however fast the first chunks go.
        const double start = double(i) / double(n);
        run.progress->store(start, std::memory_order_release);
        job.progress.store(start, std::memory_order_release);
        if (autoMixRenderStarts) autoMixRenderStarts(i);
        ExportProgress render;
        ProgressMirror mirror([&] {
            if (job.cancel.load(std::memory_order_acquire) || run.cancel->load(std::memory_order_acquire))
                render.cancel.store(true, std::memory_order_release);
            const double p = (double(i) + render.progress.load(std::memory_order_acquire)) / double(n);
            run.progress->store(p, std::memory_order_release);
            job.progress.store(p, std::memory_order_release);
        });
        std::shared_ptr<AudioBuffer> buffer = renderRange(*items[i].graph, 0, items[i].endFrame, &render);
        mirror.stop();
        if (buffer) (*run.lufs)[items[i].trackId] = measureLoudness(*buffer).lufs;
    }
}

void finishAutoMix(App& app, AutoMixRun& run) {
    ProducerState& st = app.producer;
    st.autoMixRunning = false;
    // The measuring graphs (and the fresh plug-ins in them) are released here, on the UI thread.
    run.items.reset();
    const bool same = app.projectOpen && app.project.id == run.projectId &&
                      app.projectGeneration == run.generation;
    if (!same || run.cancel->load(std::memory_order_acquire)) {
        app.producerLog("Mezcla automatica cancelada.", pc::kWarning, {});
        st.runQueue.clear();
        return;
    }
    AutoMixPrep& prep = *run.prep;
    prep.stageGains(*run.lufs);
    app.checkpoint("Mezcla automatica");
    applyAutoMix(app.project, prep);
    app.markModified();
    app.producerLog("Mezcla automatica hecha:", pc::kDone, prep.report);
    if (run.target == "none") return;
    std::string error;
    if (app.masteringStart(run.target, error)) {
        app.producerLog("Masterizando... el resultado aparece tambien en la ventana Mastering.", pc::kInfo, {});
        app.windows.mastering.show = true;
    } else {
        app.producerLog("Mastering: " + error, pc::kError, {});
    }
}

}  // namespace

bool App::producerAutoStart(const std::string& target, std::string& error) {
    if (!projectOpen) {
        error = "No hay ningun proyecto abierto";
        return false;
    }
    if (producer.autoMixRunning) {
        error = "Ya se esta mezclando";
        return false;
    }
    if (target != "none" && !findMasteringPreset(target)) {
        error = "Objetivo de mastering desconocido: " + target;
        return false;
    }
    // The measuring copies' fresh plug-ins start from the slots' blobs: they get the live states.
    syncPluginStates();
    auto prep = std::make_shared<AutoMixPrep>(buildAutoMixPrep(project));
    if (!prep->ok) {
        error = prep->error;
        return false;
    }
    auto items = std::make_shared<std::vector<MeasureItem>>();
    for (const std::string& id : prep->measureTrackIds) {
        const Project copy = makeMeasuringCopy(prep->project, id);
        MeterSlotMap slots;
        MeasureItem item;
        item.trackId = id;
        item.graph = buildRenderGraph(copy, media, slots, nullptr, nullptr);
        item.endFrame = copy.endFrame() + item.graph->tailFrames;
        items->push_back(std::move(item));
    }

    producer.autoMixRunning = true;
    producer.autoMixProgress = std::make_shared<std::atomic<double>>(0.0);
    producer.autoMixCancel = std::make_shared<std::atomic<bool>>(false);
    AutoMixRun run;
    run.prep = std::move(prep);
    run.items = std::move(items);
    run.progress = producer.autoMixProgress;
    run.cancel = producer.autoMixCancel;
    run.target = target;
    run.projectId = project.id;
    run.generation = projectGeneration;
    jobs.submit("Mezclando", [this, run = std::move(run)](Job& job) mutable {
        // A throwing body would leave no completion and the mix marked running for good.
        try {
            measureAll(run, job);
        } catch (...) {
            run.cancel->store(true, std::memory_order_release);
        }
        return JobManager::Completion([this, run = std::move(run)]() mutable { finishAutoMix(*this, run); });
    });
    return true;
}

}  // namespace tavro
