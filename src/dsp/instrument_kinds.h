// The vocabulary of the built-in instruments (synth and sampler): kinds, one descriptor
// row per kind with its parameter table, and pure helpers for defaults, clamping, note
// names, display texts and ring-out times.
//
// The tables are constant data shared read-only by every thread. The lookups are
// lock-free and may run on the audio thread; midiNoteName and formatInstrumentParam
// build strings and are for the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dsp/fx_kinds.h"

namespace tavro {

enum class InstrumentKind : int32_t {
    Synth = 0,
    Sampler = 1,
};

struct InstrumentDesc {
    InstrumentKind kind;  // equal to its index in kInstrumentDescs
    const char* key;      // key in the project file
    const char* name;
    const char* description;
    int32_t paramCount;  // at most 16
    const ParamDesc* params;
};

// Parameter indices of each kind, in descriptor order; kCount is the table's row count
// (instrument_kinds.cpp checks it at compile time).
namespace instparam {
// clang-format off
namespace synth {
enum Index : int {
    kWave, kDetune, kOsc2, kCutoff, kReso, kEnvAmt, kFilterDecay, kAttack, kDecay,
    kSustain, kRelease, kGain, kVelocity, kCount
};
}
namespace sampler {
enum Index : int {
    kAttack, kDecay, kSustain, kRelease, kGain, kVelocity, kTune, kRoot, kOneShot, kCount
};
}
// clang-format on
}  // namespace instparam

constexpr int kInstrumentKindCount = 2;
extern const InstrumentDesc kInstrumentDescs[kInstrumentKindCount];
extern const char* const kSynthWaveNames[4];  // "Sierra", "Cuadrada", "Triangulo", "Seno"

// The row of the kind clamped into 0..1.
const InstrumentDesc& instrumentDesc(int kind);

// True and sets `out` for exactly "synth" or "sampler"; false otherwise, `out` untouched.
bool instrumentKindFromKey(std::string_view key, InstrumentKind& out);

// All 16 values 0, then the kind's defaults in index order (kind clamped into 0..1).
ParamValues instrumentDefaults(int kind);

// Ring-out seconds after the last note: kind 0 reads the synth's release, any other kind
// the sampler's; 2 x release / 1000 + 0.01 above 5 ms, else 0.02.
double instrumentTailSeconds(int kind, const ParamValues& values);

// The value made legal: 0 outside the table, default for non-finite, range-limited,
// rounded for choices, toggles and the units "nota" and "st".
float clampInstrumentParam(int kind, int index, float value);

// Note name with octave, sharps only: 60 gives "Do4"; the note is limited to 0..127.
std::string midiNoteName(int note);

// Display text of a value (decimal point); empty outside the kind's table.
std::string formatInstrumentParam(int kind, int index, float value);

}  // namespace tavro
