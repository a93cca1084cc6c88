// TAVRO PRODUCER on the application object: the assistant log, the submission of a request
// (logged, parsed against a snapshot of the project, shown as a plan that waits or starts),
// and the plan runner that hands the steps to the command runner one by one, waits while an
// export, a mastering or an auto-mix measurement runs, and keeps the whole plan one undo step.
// UI thread only.
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "producer/producer_plan.h"

namespace tavro {

namespace pc = producer_colour;

void App::producerLog(const std::string& text, uint32_t colour, std::vector<std::string> lines) {
    ProducerLogEntry entry;
    entry.user = false;
    entry.text = text;
    entry.lines = std::move(lines);
    entry.color = colour;
    producer.log.push_back(std::move(entry));
    trimProducerLog(producer.log);
    windows.producer.scrollLogToBottom = true;
}

void App::producerSubmit(const std::string& text) {
    if (text.empty()) return;
    ProducerState& st = producer;
    ProducerLogEntry request;
    request.user = true;
    request.text = text;
    st.log.push_back(std::move(request));
    // Requests are held to the same limit as the assistant's entries: a user who only ever
    // gets busy answers or sends many requests must not grow the log without bound.
    trimProducerLog(st.log);
    windows.producer.scrollLogToBottom = true;

    if (!st.runQueue.empty()) {
        producerLog("Espera a que termine el plan en marcha.", pc::kWarning, {});
        return;
    }

    ProducerPlan plan = parseProducerRequest(text, snapshotProducerContext(*this));
    if (!plan.reply.empty()) producerLog(plan.reply, pc::kInfo, {});
    if (!plan.notes.empty())
        producerLog(plan.steps.empty() ? "No puedo hacerlo:" : "Ojo:", pc::kWarning, plan.notes);
    if (plan.steps.empty()) {
        st.awaitingConfirmation = false;
        return;
    }
    std::vector<std::string> stepLines;
    for (size_t i = 0; i < plan.steps.size(); ++i)
        stepLines.push_back(std::to_string(i + 1) + ". " + plan.steps[i].label);
    st.pendingPlan = std::move(plan);
    st.pendingRequest = text;
    st.awaitingConfirmation = true;
    if (st.confirmBeforeRun) {
        producerLog("Este es el plan. Pulsa Ejecutar para hacerlo (todo se puede deshacer de una vez):", pc::kPlan,
                    std::move(stepLines));
    } else {
        producerLog("Plan:", pc::kPlan, std::move(stepLines));
        producerExecute();
    }
}

void App::producerDiscard() {
    producer.awaitingConfirmation = false;
    producerLog("Plan descartado.", pc::kInfo, {});
}

void App::producerExecute() {
    ProducerState& st = producer;
    if (!st.awaitingConfirmation) return;
    st.awaitingConfirmation = false;
    const std::vector<PlanStep>& steps = st.pendingPlan.steps;
    st.runQueue = steps;

    bool changes = projectOpen;
    bool anyWriting = false;
    for (const PlanStep& step : steps) {
        if (isHistoryStep(step.command)) changes = false;
        if (!isReadOnlyStep(step.command)) anyWriting = true;
    }
    changes = changes && anyWriting;
    // A plan that arrives while an earlier plan's group waits for a job joins that group.
    if (changes && !st.groupOpen) {
        checkpoint(producerUndoLabel(st.pendingRequest));
        ++undoGroupDepth;
        st.groupOpen = true;
    }
    runProducerPlan();
}

bool App::producerBusy() const { return producer.autoMixRunning || mastering.running || exporting; }

void App::runProducerPlan() {
    ProducerState& st = producer;
    if (st.runQueue.empty() && !st.groupOpen) return;
    while (!st.runQueue.empty()) {
        if (producerBusy()) return;
        const PlanStep step = st.runQueue.front();
        st.runQueue.erase(st.runQueue.begin());
        const std::string line = step.argument.empty() ? step.command : step.command + " " + step.argument;
        std::string message;
        if (runCommand(line, message)) {
            producerLog(message.empty() ? step.label : message, pc::kDone, {});
            continue;
        }
        producerLog("Paro en \"" + step.label + "\": " + message, pc::kError, {});
        if (!st.runQueue.empty()) {
            producerLog(std::to_string(st.runQueue.size()) + " paso(s) sin hacer.", pc::kWarning, {});
            st.runQueue.clear();
        }
        break;
    }
    if (producerBusy() || !st.groupOpen) return;
    if (undoGroupDepth > 0) --undoGroupDepth;
    st.groupOpen = false;
    markModified();
    producerLog("Listo. \"Deshacer\" (Ctrl+Z) quita todo el plan de una vez.", pc::kInfo, {});
}

void App::producerDropPlans() {
    ProducerState& st = producer;
    const size_t left = st.runQueue.size();
    st.runQueue.clear();
    st.awaitingConfirmation = false;
    st.pendingPlan = ProducerPlan{};
    st.pendingRequest.clear();
    if (st.groupOpen) {
        if (undoGroupDepth > 0) --undoGroupDepth;
        st.groupOpen = false;
    }
    if (left > 0) producerLog(std::to_string(left) + " paso(s) sin hacer.", pc::kWarning, {});
}

// The home screen's "Producir automaticamente": TAVRO PRODUCER's window, with the request made
// when a project is open.
void App::produceFromHome() {
    windows.producer.show = true;
    windows.producer.focusInput = true;
    if (projectOpen)
        producerSubmit("produce la cancion");
    else
        toast("Abre o crea un proyecto con audio y pide \"produce la cancion\" en TAVRO PRODUCER", 0xF28C38, 8.0);
}

}  // namespace tavro
