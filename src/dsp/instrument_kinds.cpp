// Instrument descriptor tables and the pure helpers over them (constexpr data).
#include "dsp/instrument_kinds.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavro {

// The array gets external linkage from the extern declaration in the header; without that,
// constexpr would make it local to this file.
constexpr const char* const kSynthWaveNames[4] = {"Sierra", "Cuadrada", "Triangulo", "Seno"};

namespace {

// Short aliases that keep each parameter row of the tables below on one line.
constexpr ParamKind L = ParamKind::Linear;
constexpr ParamKind Log = ParamKind::Logarithmic;
constexpr ParamKind C = ParamKind::Choice;
constexpr ParamKind T = ParamKind::Toggle;

// Instrument parameters have no off value.
constexpr ParamDesc P(const char* key, const char* label, const char* unit, float mn, float mx, float def,
                      ParamKind kind, const char* const* options = nullptr) {
    return ParamDesc{key, label, unit, mn, mx, def, kind, options, -1.0f, false};
}

// clang-format off
constexpr ParamDesc kSynthParams[] = {
    P("wave", "Forma de onda", "", 0, 3, 0, C, kSynthWaveNames),
    P("detune", "Osc 2: desafinacion", "ct", 0, 50, 7, L),
    P("osc2", "Osc 2: nivel", "%", 0, 100, 50, L),
    P("cutoff", "Filtro: corte", "Hz", 40, 18000, 2400, Log),
    P("reso", "Filtro: resonancia", "%", 0, 100, 20, L),
    P("env_amt", "Filtro: envolvente", "%", 0, 100, 40, L),
    P("f_decay", "Filtro: decaimiento", "ms", 5, 5000, 400, Log),
    P("attack", "Ataque", "ms", 1, 5000, 5, Log),
    P("decay", "Decaimiento", "ms", 5, 5000, 300, Log),
    P("sustain", "Sostenido", "%", 0, 100, 70, L),
    P("release", "Liberacion", "ms", 5, 10000, 250, Log),
    P("gain", "Volumen", "dB", -24, 6, -6, L),
    P("velocity", "Sensibilidad a la velocidad", "%", 0, 100, 70, L),
};

// Rows must follow the order of instparam::sampler, because the engine reads values by those
// indices. The synth table depends on instparam::synth in the same way.
constexpr ParamDesc kSamplerParams[] = {
    P("attack", "Ataque", "ms", 1, 5000, 2, Log),
    P("decay", "Decaimiento", "ms", 5, 5000, 500, Log),
    P("sustain", "Sostenido", "%", 0, 100, 100, L),
    P("release", "Liberacion", "ms", 5, 10000, 150, Log),
    P("gain", "Volumen", "dB", -24, 12, 0, L),
    P("velocity", "Sensibilidad a la velocidad", "%", 0, 100, 60, L),
    P("tune", "Afinacion", "st", -24, 24, 0, L),
    P("root", "Nota raiz", "nota", 0, 127, 60, L),
    P("one_shot", "Sonar entera (ignora soltar)", "", 0, 1, 0, T),
};
// clang-format on

static_assert(std::size(kSynthParams) == instparam::synth::kCount);
// These checks compare counts only. Two swapped rows would still compile, and the engine would
// then read one parameter's value as the other's.
static_assert(std::size(kSamplerParams) == instparam::sampler::kCount);

// clang-format off
constexpr const char* kPitchClassNames[12] = {"Do",   "Do#", "Re", "Re#", "Mi",  "Fa",
                                              "Fa#",  "Sol", "Sol#", "La", "La#", "Si"};
// clang-format on

// Instruments show numbers with a decimal point.
std::string printNumber(const char* format, double value) { return formatParamNumber(format, value, '.'); }

// Rounds halves away from zero and limits to lo..hi without overflowing the cast.
int roundedIndex(float value, int lo, int hi) {
    float r = std::round(value);
    // Written as a negated comparison so that NaN also returns lo. Both limits are tested on the
    // float, before the cast, since casting an out-of-range float to int is undefined.
    if (!(r >= static_cast<float>(lo))) return lo;
    if (r > static_cast<float>(hi)) return hi;
    return static_cast<int>(r);
}

}  // namespace

// Row order must match the InstrumentKind values, because instrumentDesc indexes the array
// directly by kind.
constexpr InstrumentDesc kInstrumentDescs[kInstrumentKindCount] = {
    {InstrumentKind::Synth, "synth", "TAVRO Synth",
     "Sintetizador sustractivo: dos osciladores, filtro paso bajo resonante y envolventes",
     static_cast<int32_t>(std::size(kSynthParams)), kSynthParams},
    {InstrumentKind::Sampler, "sampler", "Sampler",
     "Toca un audio a distintas alturas desde una nota raiz, con envolvente",
     static_cast<int32_t>(std::size(kSamplerParams)), kSamplerParams},
};

const InstrumentDesc& instrumentDesc(int kind) {
    // Kind -1 gives the synth row and kind 5 the sampler row, so the returned reference is valid
    // for any int.
    return kInstrumentDescs[std::clamp(kind, 0, kInstrumentKindCount - 1)];
}

bool instrumentKindFromKey(std::string_view key, InstrumentKind& out) {
    for (const InstrumentDesc& d : kInstrumentDescs) {
        // Compares the text, not the pointers, and is case-sensitive: "Synth" does not match.
        if (key == d.key) {
            out = d.kind;
            return true;
        }
    }
    return false;
}

ParamValues instrumentDefaults(int kind) {
    const InstrumentDesc& d = instrumentDesc(kind);
    return paramDefaults(d.params, d.paramCount);
}

double instrumentTailSeconds(int kind, const ParamValues& values) {
    // The release sits at a different index in each table, so reading with the wrong kind would
    // pick up an unrelated parameter.
    const double release =
        kind == 0 ? values[instparam::synth::kRelease] : values[instparam::sampler::kRelease];
    // Twice the release because a voice is freed at -80 dB while the release time only reaches
    // about -40 dB. A release of 250 ms gives 0.51 s. NaN fails the comparison and gives 0.02.
    if (release > 5.0) return 2.0 * release / 1000.0 + 0.01;
    return 0.02;
}

float clampInstrumentParam(int kind, int index, float value) {
    const InstrumentDesc& d = instrumentDesc(kind);
    if (index < 0 || index >= d.paramCount) return 0.0f;
    const ParamDesc& p = d.params[index];
    value = clampParam(p, value);
    const std::string_view unit = p.unit;
    // Rounding after the clamp cannot leave the range, since the limits of these units are whole
    // numbers (0..127 and -24..24). A new row with fractional limits would break that.
    if (unit == "nota" || unit == "st") value = std::round(value);
    return value;
}

std::string midiNoteName(int note) {
    // The clamp also keeps the remainder below from going negative and indexing before the name
    // table.
    note = std::clamp(note, 0, 127);
    // Octaves start at -1: note 0 is "Do-1", 60 is "Do4" and 127 is "Sol9".
    return std::string(kPitchClassNames[note % 12]) + std::to_string(note / 12 - 1);
}

std::string formatInstrumentParam(int kind, int index, float value) {
    const InstrumentDesc& d = instrumentDesc(kind);
    if (index < 0 || index >= d.paramCount) return std::string();
    const ParamDesc& p = d.params[index];
    // A non-empty word takes precedence over the unit rules below, which handle plain numbers.
    if (std::string word = formatParamWord(p, value); !word.empty()) return word;
    const std::string_view unit = p.unit;
    const double v = value;
    // The value is rounded to the nearest note first, so 60.4 still shows "Do4".
    if (unit == "nota") return midiNoteName(roundedIndex(value, 0, 127));
    // The plus flag prints a sign for upward shifts too: 7 shows as "+7 st".
    if (unit == "st") return printNumber("%+.0f st", v);
    if (unit == "ct") return printNumber("%.0f cent.", v);
    if (unit == "Hz") {
        // Large frequencies switch to kilohertz with two decimals: 2400 shows as "2.40 kHz", 440
        // as "440 Hz".
        if (v >= 1000.0) return printNumber("%.2f kHz", v / 1000.0);
        return printNumber("%.0f Hz", v);
    }
    if (unit == "ms") {
        // Short times keep one decimal, where a fraction of a millisecond still matters: 5 shows
        // as "5.0 ms", 250 as "250 ms".
        if (v < 100.0) return printNumber("%.1f ms", v);
        return printNumber("%.0f ms", v);
    }
    if (unit == "dB") return printNumber("%.1f dB", v);
    if (unit == "%") return printNumber("%.0f %%", v);
    // Fallback for a unit without a rule above, including the empty one.
    return printNumber("%.2f", v);
}

}  // namespace tavro
