// Effect chains in the project file: every chain (a track's or bus's inserts, the master
// chain) is a JSON array of effect objects. The writer stores each parameter under its
// descriptor key; the reader is tolerant (unknown kinds and broken plug-in slots are
// dropped, values clamped through the descriptor tables, at most 8 slots) except for
// JSON type errors of "type", "id" and "enabled", which it lets through so the project
// reader refuses the file. UI thread (inside the project file writer and reader).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/json_read.h"  // jsonString
#include "foundation/text.h"       // base64Encode, base64Decode
#include "model/project.h"

namespace tavro {

// One effect object per slot, in chain order; an empty chain gives an empty array.
// A non-finite parameter value is written as the parameter's default, so the file
// always reads back.
nlohmann::json effectsToJson(const std::vector<Effect>& chain);

// The chain read back: not an array gives an empty chain; slots beyond 8 are ignored.
// Throws nlohmann::json::type_error for a present "type" or "id" that is not a string
// or an "enabled" that is not a boolean.
std::vector<Effect> effectsFromJson(const nlohmann::json& value);

}  // namespace tavro
