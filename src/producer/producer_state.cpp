// The plan rules that need no application object: the undo label, the step kinds and the log
// limit. Pure functions; UI thread.
#include "producer/producer_state.h"

#include <string_view>

#include "foundation/text.h"

namespace tavro {

namespace {
bool beginsWith(const std::string& id, std::string_view prefix) {
    return id.size() >= prefix.size() && std::string_view(id).substr(0, prefix.size()) == prefix;
}
}  // namespace

std::string producerUndoLabel(const std::string& request) {
    std::string label = "TAVRO PRODUCER: " + request;
    if (label.size() <= 70) return label;
    return cutUtf8(label, 67) + "...";
}

bool isReadOnlyStep(const std::string& command) {
    static constexpr std::string_view kPrefixes[] = {
        "view.",       "transport.",       "render.",     "audio.analyze", "project.save",
        "record.metronome", "midi.export", "clip.import", "midi.import",   "voice.ab"};
    for (std::string_view p : kPrefixes)
        if (beginsWith(command, p)) return true;
    return false;
}

bool isHistoryStep(const std::string& command) { return beginsWith(command, "history."); }

void trimProducerLog(std::vector<ProducerLogEntry>& log) {
    if (log.size() > kProducerLogLimit)
        log.erase(log.begin(), log.begin() + std::ptrdiff_t(log.size() - kProducerLogLimit));
}

}  // namespace tavro
