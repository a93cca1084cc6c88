// The plug-in state blob kept in a plug-in slot of the project: "TV3S", version 2, the
// component's state, a separate controller's state and the normalised value of every
// writable parameter (all integers unsigned 32-bit little-endian):
//   "TV3S" | 2 | C | component bytes | K | controller bytes | N | N x {id u32, value f64}
// exactly 20 + C + K + 12 N bytes. UI thread only (also for an offline render's fresh
// instances, whose graph is built on the UI thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro::vst3 {

class Plugin;

struct StateEntry {
    uint32_t paramId = 0;
    double value = 0.0;
};

// Captures the plug-in's state, after handing the processor the parameter changes still
// queued for it (Plugin::flushParams). False (blob untouched) when the component's getState
// fails.
bool captureState(Plugin& plugin, std::string& blob);
// The blob of these parts (state_blob.cpp, like parseState, needs no plug-in and runs on any
// thread). Each part must be shorter than 4 GiB, as the streams' limit keeps them.
std::string writeState(const std::string& componentState, const std::string& controllerState,
                       const std::vector<StateEntry>& entries);
// Parses a blob; any malformed form (short, wrong magic or version, lengths past the end,
// extra bytes, values outside 0..1 or NaN) gives false. `entries` may be null.
bool parseState(const std::string& blob, std::string& componentState, std::string& controllerState,
                std::vector<StateEntry>* entries);
// Applies a blob: component, then controller, then the values of the writable parameters the
// controller lists (other ids are skipped), then queues every writable parameter for the
// processor. False for a blob that does not parse (plug-in not touched) or a component that
// refuses its state (controller not touched).
bool applyState(Plugin& plugin, const std::string& blob);

}  // namespace tavro::vst3
