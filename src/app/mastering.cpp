// Automatic mastering of the open project: the start with its refusals and the snapshot that
// is analysed (no earlier mastering, master fader at 0 dB), the job that renders the song and
// builds the plan, the completion that applies the plan to the master chain as one undo step,
// removal and the A/B bypass. Everything here runs on the UI thread except the job body, which
// touches only its own graph, the shared media buffers and the two atomics of the mastering
// block.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "app/app.h"
#include "export/offline_render.h"
#include "foundation/ids.h"

namespace tavro {

namespace {

constexpr const char* kChainFull =
    "El master ya tiene demasiados efectos (el mastering necesita 3 huecos de 8)";
constexpr size_t kMasterChainMax = 8;

bool isMasteringEffect(const ProjectMastering& m, const std::string& id) {
    return std::find(m.fxIds.begin(), m.fxIds.end(), id) != m.fxIds.end();
}

// Effects of the master chain that are the user's own (not recorded as mastering).
size_t ownMasterEffects(const Project& p) {
    return size_t(std::count_if(p.masterInserts.begin(), p.masterInserts.end(),
                                [&](const Effect& e) { return !isMasteringEffect(p.mastering, e.id); }));
}

void removeMasteringEffects(Project& p) {
    const ProjectMastering& m = p.mastering;
    std::erase_if(p.masterInserts, [&](const Effect& e) { return isMasteringEffect(m, e.id); });
}

// The job body: renders the whole song, then builds the plan. Null when the render was cancelled
// or produced nothing. The mirror turns the job's cancel into the mastering cancel, the mastering
// cancel into the render's, and shows render and plan as one progress (0.3 and 0.7 of it).
std::shared_ptr<MasterPlan> renderAndPlan(const RenderGraph& graph, int64_t endFrame,
                                          const MasteringOptions& options, double bpm,
                                          std::atomic<double>& planProgress, std::atomic<bool>& cancel,
                                          Job& job) {
    ExportProgress render;
    ProgressMirror mirror([&] {
        if (job.cancel.load(std::memory_order_acquire)) cancel.store(true, std::memory_order_release);
        if (cancel.load(std::memory_order_acquire)) render.cancel.store(true, std::memory_order_release);
        job.progress.store(render.progress.load() * 0.3 / 0.8 + planProgress.load() * 0.7,
                           std::memory_order_release);
    });
    std::shared_ptr<AudioBuffer> mix = renderRange(graph, 0, endFrame, &render);
    std::shared_ptr<MasterPlan> plan;
    if (mix && !cancel.load(std::memory_order_acquire)) {
        plan = std::make_shared<MasterPlan>(buildMasterPlan(*mix, options, bpm, &cancel, &planProgress));
    }
    mirror.stop();
    return plan;
}

// What a run hands back to the UI thread.
struct MasteringOutcome {
    std::shared_ptr<MasterPlan> plan;  // null: cancelled during the render, or nothing rendered
    std::string failure;               // set when the job ended by an exception
    MasteringOptions options;
    std::string presetId;
    std::string projectId;
};

void finishMastering(App& app, const MasteringOutcome& run) {
    MasteringState& st = app.mastering;
    st.running = false;
    if (!run.failure.empty()) {
        st.message = run.failure;
        app.toast("Mastering: " + run.failure, toast_colour::kWarning, 6.0);
        return;
    }
    if (!app.projectOpen || app.project.id != run.projectId) return;
    if (!run.plan) {
        st.message = "Cancelado";
        return;
    }
    const MasterPlan& plan = *run.plan;
    if (!plan.ok) {
        st.message = plan.error;
        app.toast("Mastering: " + plan.error, toast_colour::kWarning, 6.0);
        return;
    }
    // All or nothing: the limiter, which carries the gain, comes last, so a partly applied
    // plan would report a loudness the chain does not give.
    if (ownMasterEffects(app.project) + plan.effects.size() > kMasterChainMax) {
        st.message = kChainFull;
        app.toast(std::string("Mastering: ") + kChainFull, toast_colour::kWarning, 6.0);
        return;
    }
    app.edit("Masterizar", [&](Project& p) {
        removeMasteringEffects(p);
        ProjectMastering m;
        m.applied = true;
        m.preset = run.presetId;
        m.targetLufs = run.options.targetLufs;
        m.ceilingDb = run.options.ceilingDb;
        m.tonal = run.options.tonal;
        m.glue = run.options.glue;
        m.lufsBefore = plan.before.lufs;
        m.lufsAfter = plan.lufsAfter;
        m.tpBefore = plan.before.truePeakDb;
        m.tpAfter = plan.truePeakAfter;
        m.maxGrDb = plan.maxGrDb;
        m.notes = plan.notes;
        for (const Effect& planned : plan.effects) {
            Effect fx = planned;
            fx.id = newId();
            m.fxIds.push_back(fx.id);
            p.masterInserts.push_back(std::move(fx));
        }
        p.mastering = std::move(m);
        p.masterVolumeDb = 0.0f;
        return true;
    });
    char text[160];
    std::snprintf(text, sizeof text, "Masterizado: %.1f LUFS, %.1f dBTP", plan.lufsAfter, plan.truePeakAfter);
    app.toast(text, toast_colour::kSuccess, 6.0);
}

}  // namespace

bool App::masteringStart(const std::string& target, std::string& error) {
    if (!projectOpen) {
        error = "No hay ningun proyecto abierto";
        return false;
    }
    if (mastering.running) {
        error = "Ya se esta masterizando";
        return false;
    }
    if (project.endFrame() < 1) {
        error = "El proyecto no tiene audio";
        return false;
    }
    const MasteringPreset* preset = findMasteringPreset(target);
    if (!preset) {
        error = "Objetivo desconocido: " + target;
        return false;
    }
    if (ownMasterEffects(project) > kMasterChainMax - 3) {
        error = kChainFull;
        return false;
    }
    // The snapshot's fresh plug-ins start from the slots' blobs: they get the live states.
    syncPluginStates();

    // The mix is analysed without the earlier mastering and without the master fader.
    Project snapshot = project;
    removeMasteringEffects(snapshot);
    snapshot.mastering = ProjectMastering{};
    snapshot.masterVolumeDb = 0.0f;
    MeterSlotMap slots;
    std::shared_ptr<RenderGraph> graph = buildRenderGraph(snapshot, media, slots, nullptr, nullptr);
    const int64_t endFrame = snapshot.endFrame() + graph->tailFrames;

    MasteringOutcome run;
    run.options.targetLufs = preset->targetLufs;
    run.options.ceilingDb = mastering.ceilingDb;
    run.options.tonal = mastering.tonal;
    run.options.glue = mastering.glue;
    run.presetId = preset->id;
    run.projectId = project.id;
    const double bpm = project.bpm;

    mastering.running = true;
    mastering.message.clear();
    mastering.progress = std::make_shared<std::atomic<double>>(0.0);
    mastering.cancel = std::make_shared<std::atomic<bool>>(false);
    auto progress = mastering.progress;
    auto cancel = mastering.cancel;
    jobs.submit("Masterizando", [this, graph, endFrame, run, bpm, progress, cancel](Job& job) mutable {
        // The job system keeps no completion for a work that throws, which would leave
        // `running` set for good; so every exception becomes a reported failure here.
        try {
            run.plan = renderAndPlan(*graph, endFrame, run.options, bpm, *progress, *cancel, job);
        } catch (const std::bad_alloc&) {
            run.failure = "No se pudo masterizar: no hay memoria suficiente para la cancion entera";
        } catch (const std::exception& e) {
            run.failure = std::string("No se pudo masterizar: ") + e.what();
        } catch (...) {
            run.failure = "No se pudo masterizar: error interno";
        }
        // The graph (and the plug-ins in it) is released by the completion, on the UI thread.
        return JobManager::Completion([this, run = std::move(run), graph = std::move(graph)]() mutable {
            graph.reset();
            finishMastering(*this, run);
        });
    });
    return true;
}

void App::removeMastering() {
    if (!project.mastering.applied) return;
    edit("Quitar mastering", [](Project& p) {
        removeMasteringEffects(p);
        p.mastering = ProjectMastering{};
        return true;
    });
    toast("Mastering quitado", toast_colour::kInfo, 4.0);
}

void App::setMasteringBypass(bool bypass) {
    if (!project.mastering.applied) return;
    for (Effect& e : project.masterInserts) {
        if (isMasteringEffect(project.mastering, e.id)) e.enabled = !bypass;
    }
    markModified();
}

bool App::isMasteringBypassed() const {
    if (!project.mastering.applied) return false;
    for (const Effect& e : project.masterInserts) {
        if (e.enabled && isMasteringEffect(project.mastering, e.id)) return false;
    }
    return true;
}

}  // namespace tavro
