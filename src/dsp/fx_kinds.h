// The vocabulary of effects: kind numbers, the read-only descriptor of every built-in
// kind and of each of its parameters, the 16-value parameter block an effect slot
// stores, and the pure helpers that look kinds up, fill defaults, clamp, format values
// for display and estimate ring-out times.
//
// The tables are constant data, complete before main runs; every thread (UI, audio,
// render jobs) reads them without a lock. formatFxParam builds a std::string and is
// meant for the UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavro {

// The value is what effect slots and descriptor rows store. 10..63 name no kind.
enum class FxKind : int32_t {
    Eq = 0,
    Compressor = 1,
    DeEsser = 2,
    Gate = 3,
    Reverb = 4,
    Delay = 5,
    Saturation = 6,
    Limiter = 7,
    Tune = 8,
    TpLimiter = 9,
    Vst3 = 64,
};

// How a parameter moves (smoothing) and is shown.
enum class ParamKind : uint8_t {
    Linear = 0,       // one-pole linear glide
    Logarithmic = 1,  // multiplicative glide (frequencies, times, Q, ratio)
    Choice = 2,       // integer index into option names; jumps
    Toggle = 3,       // 0 or 1; jumps
};

struct ParamDesc {
    const char* key;    // key of the project file's "params" object
    const char* label;  // Spanish label of the editor
    const char* unit;   // "Hz", "dB", "ms", "%", ":1", "dBFS", "dBTP" or "" (instruments add more)
    float minValue;
    float maxValue;  // for a choice: the last option index
    float defaultValue;
    ParamKind kind;
    const char* const* options;  // maxValue + 1 names, or null
    float offValue;              // -1 when hasOff is false
    bool hasOff;                 // within 0.001 of offValue the function is off ("Apagado")
};

struct FxDesc {
    FxKind kind;
    const char* key;
    const char* name;
    const char* shortName;
    const char* description;
    int32_t paramCount;  // at most 16
    const ParamDesc* params;
    bool hasReductionMeter;
};

// The parameter values of one effect slot (or instrument track) in descriptor order;
// entries beyond paramCount are 0. Copied by value.
constexpr int kMaxParams = 16;
using ParamValues = std::array<float, kMaxParams>;

// Parameter indices of each built-in kind, in descriptor order: values[fxparam::eq::kP2Freq].
// kCount is the row count of the kind's table (fx_kinds.cpp checks it at compile time).
namespace fxparam {
// clang-format off
namespace eq {
enum Index : int {
    kHpf, kLsFreq, kLsGain, kP1Freq, kP1Gain, kP1Q, kP2Freq, kP2Gain, kP2Q,
    kP3Freq, kP3Gain, kP3Q, kHsFreq, kHsGain, kLpf, kOutput, kCount
};
}
namespace comp {
enum Index : int { kThreshold, kRatio, kAttack, kRelease, kKnee, kMakeup, kMix, kCount };
}
namespace deess {
enum Index : int { kFreq, kThreshold, kRange, kMode, kListen, kCount };
}
namespace gate {
enum Index : int { kThreshold, kRange, kAttack, kHold, kRelease, kHysteresis, kCount };
}
namespace reverb {
enum Index : int { kSize, kDamping, kPredelay, kWidth, kLowCut, kHighCut, kMix, kCount };
}
namespace delay {
enum Index : int { kTime, kSync, kFeedback, kPingPong, kLowCut, kHighCut, kMix, kCount };
}
namespace sat {
enum Index : int { kDrive, kType, kOutput, kMix, kCount };
}
namespace limiter {
enum Index : int { kGain, kCeiling, kRelease, kCount };
}
namespace tune {
enum Index : int { kKey, kScale, kSpeed, kAmount, kMix, kCount };
}
namespace tplimiter {
enum Index : int { kGain, kCeiling, kRelease, kCount };
}
// clang-format on
}  // namespace fxparam

constexpr int kBuiltinFxCount = 10;
extern const FxDesc kFxDescs[kBuiltinFxCount];  // indexed by kind 0..9
extern const FxDesc kVst3FxDesc;

// True for the kinds 0..9 and 64; false for every other value.
bool isKnownFxKind(int kind);

// The descriptor of a kind: 64 gives the vst3 row; any other value is clamped to 0..9
// (negative values give "eq", 10 and above "tp_limiter"). When `known` is given it is set
// to isKnownFxKind(kind), so a caller can tell a clamped stand-in row from a real kind.
const FxDesc& fxDesc(int kind, bool* known = nullptr);

// Checked lookup: the descriptor of a known kind (0..9, 64), null for any other value.
// Use it wherever a damaged kind must not be taken for a real effect.
const FxDesc* fxDescChecked(int kind);

// True and sets `out` for "vst3" or exactly one of the ten built-in keys (case-sensitive);
// false otherwise, `out` untouched.
bool fxKindFromKey(std::string_view key, FxKind& out);

// Every entry 0, then each parameter of the kind at its default. 64 gives all zeros;
// other kinds are clamped to 0..9 as in fxDesc.
ParamValues fxDefaults(int kind);
// The default values of a descriptor's parameters, in order; entries past `count` are 0.
ParamValues paramDefaults(const ParamDesc* params, int count);

// The value a parameter may hold: non-finite becomes the default; limited to the range;
// choices and toggles rounded.
float clampParam(const ParamDesc& param, float value);

// The value an effect slot may hold: 0 for kind 64 or an index outside the kind's table;
// non-finite becomes the default; limited to the range; choices and toggles rounded.
float clampFxParam(int kind, int index, float value);

// Note length in beats of a delay "sync" choice (1..9); 0 for "Libre" and out of range.
double delaySyncBeats(int choice);

// Seconds an effect keeps sounding after its input falls silent, at most 30.
double fxTailSeconds(int kind, const ParamValues& values, double bpm);

// printf-style formatting of one number into 64 bytes (cut to 63 characters), every "."
// then replaced by `decimal`.
std::string formatParamNumber(const char* format, double value, char decimal);

// formatParamNumber with the decimal comma effects show.
std::string formatFxNumber(const char* format, double value);

// The text of a value that reads as a word rather than a number: "Apagado" within 0.001
// of an off value, a choice's option name (or its index when it has none; rounded and
// limited to the options), "Si" or "No" for a toggle. Empty for a plain number.
std::string formatParamWord(const ParamDesc& param, float value);

// Spanish display text of a parameter value; empty for kind 64 or an index out of range.
std::string formatFxParam(int kind, int index, float value);

}  // namespace tavro
