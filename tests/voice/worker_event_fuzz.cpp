// libFuzzer entry: any worker output line either is refused, leaving the event untouched,
// or gives an event whose fields obey their rules and whose raw object holds the name.
#include "voice/worker_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    tavro::voice::WorkerEvent event;
    event.event = "sentinel";
    event.value = 0.5;
    const bool accepted = tavro::voice::parseWorkerEvent(line, event);
    if (!accepted) {
        if (event.event != "sentinel" || event.value != 0.5 || !event.raw.is_null()) std::abort();
        return 0;
    }
    if (line.empty() || line[0] != '{') std::abort();
    if (!(event.value >= 0.0 && event.value <= 1.0)) std::abort();
    if (!event.raw.is_object()) std::abort();
    const auto it = event.raw.find("event");
    if (it == event.raw.end() || !it->is_string() || it->get<std::string>() != event.event) std::abort();
    // The object must survive the request writer's dump, whatever bytes it holds.
    (void)tavro::voice::dumpRequest(event.raw);
    return 0;
}
