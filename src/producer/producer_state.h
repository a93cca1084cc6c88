// TAVRO PRODUCER's state in the application object: the assistant log, the plan waiting for
// confirmation, the steps of the running plan and its undo group, and the running auto-mix
// measurement (the window's own fields are the application's). Lives for the whole run and is
// never saved. UI thread; only the two values behind autoMixProgress and autoMixCancel are
// shared with the measurement job.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "producer/plan_step.h"

namespace tavro {

// Colours of the assistant log (0xRRGGBB).
namespace producer_colour {
constexpr uint32_t kDone = 0x3DDA92;
constexpr uint32_t kWarning = 0xF5BB4B;
constexpr uint32_t kError = 0xFF455D;
constexpr uint32_t kInfo = 0x9CA5B8;
constexpr uint32_t kPlan = 0xA88AFF;  // plans and the mark of the user's requests
constexpr uint32_t kTitle = 0xF28C38;
constexpr uint32_t kDefaultText = 0xF3F5FA;
}  // namespace producer_colour

// One entry of the assistant log.
struct ProducerLogEntry {
    bool user = false;               // a request typed by the user
    std::string text;
    std::vector<std::string> lines;  // shown indented under the text
    uint32_t color = 0;              // 0: the default text colour; requests carry 0
};

// The log keeps at most this many entries, the newest.
constexpr size_t kProducerLogLimit = 200;

struct ProducerState {
    std::vector<ProducerLogEntry> log;  // oldest first
    ProducerPlan pendingPlan;
    std::string pendingRequest;  // as typed; the undo label is made from it
    bool awaitingConfirmation = false;
    bool confirmBeforeRun = true;
    std::vector<PlanStep> runQueue;  // not empty while a plan runs
    bool groupOpen = false;          // the running plan raised the undo group counter
    bool autoMixRunning = false;
    std::shared_ptr<std::atomic<double>> autoMixProgress;
    std::shared_ptr<std::atomic<bool>> autoMixCancel;
};

// The undo label of a plan: "TAVRO PRODUCER: " and the request, at most 70 bytes; a longer one
// keeps the whole characters within 67 bytes and ends in "...".
std::string producerUndoLabel(const std::string& request);

// Read-only steps (views, transport, renders, analysis, saving, the metronome, MIDI export,
// imports, the A/B switch) and history steps (undo, redo) change nothing a plan must record.
bool isReadOnlyStep(const std::string& command);
bool isHistoryStep(const std::string& command);

// Drops the oldest entries until at most kProducerLogLimit remain.
void trimProducerLog(std::vector<ProducerLogEntry>& log);

}  // namespace tavro
