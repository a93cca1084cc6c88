// Effect descriptor tables and the pure helpers over them. All tables are constexpr
// data (constant-initialised, so they exist before any static constructor runs).
#include "dsp/fx_kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavro {

namespace {

// Describes the built-in effects as constant rows and answers questions about an effect from them.
// Two constexpr builders make the parameter rows, the effect rows point at those tables, and a
// separate row stands for VST3 plugins. Lookups go through fxDesc, which turns an unknown kind
// into an existing row, so the functions that fill defaults, limit values and format them need to
// check just the parameter index. Formatting tries a word first and falls back to a number format
// chosen by unit. Ring-out times for delay and reverb are worked out from the slot's values, and
// nothing here keeps state between calls.
constexpr ParamKind L = ParamKind::Linear;
// A row of this kind needs a minimum above zero, because the smoother in fx_processor.cpp raises
// target / current to a power. Parameters that may reach 0, such as the gate's hold time, are
// Linear for that reason.
constexpr ParamKind Log = ParamKind::Logarithmic;
constexpr ParamKind C = ParamKind::Choice;
constexpr ParamKind T = ParamKind::Toggle;

// A parameter without an off value.
constexpr ParamDesc P(const char* key, const char* label, const char* unit, float mn, float mx, float def,
                      ParamKind kind, const char* const* options = nullptr) {
    // The -1 is filler and means nothing unless hasOff is set; several dB ranges contain -1 as an
    // ordinary value.
    return ParamDesc{key, label, unit, mn, mx, def, kind, options, -1.0f, false};
}
// A parameter that reads "Apagado" at `off`.
constexpr ParamDesc PO(const char* key, const char* label, const char* unit, float mn, float mx, float def,
                       ParamKind kind, float off) {
    return ParamDesc{key, label, unit, mn, mx, def, kind, nullptr, off, true};
}

// clang-format off
constexpr ParamDesc kEqParams[] = {
    PO("hpf", "Corte de graves", "Hz", 20, 1000, 20, Log, 20),
    P("ls_freq", "Graves: frecuencia", "Hz", 30, 1000, 120, Log),
    P("ls_gain", "Graves: ganancia", "dB", -18, 18, 0, L),
    P("p1_freq", "Banda 1: frecuencia", "Hz", 40, 18000, 300, Log),
    P("p1_gain", "Banda 1: ganancia", "dB", -18, 18, 0, L),
    P("p1_q", "Banda 1: Q", "", 0.2f, 12, 1, Log),
    P("p2_freq", "Banda 2: frecuencia", "Hz", 40, 18000, 1500, Log),
    P("p2_gain", "Banda 2: ganancia", "dB", -18, 18, 0, L),
    P("p2_q", "Banda 2: Q", "", 0.2f, 12, 1, Log),
    P("p3_freq", "Banda 3: frecuencia", "Hz", 40, 18000, 5000, Log),
    P("p3_gain", "Banda 3: ganancia", "dB", -18, 18, 0, L),
    P("p3_q", "Banda 3: Q", "", 0.2f, 12, 1, Log),
    P("hs_freq", "Agudos: frecuencia", "Hz", 1000, 18000, 8000, Log),
    P("hs_gain", "Agudos: ganancia", "dB", -18, 18, 0, L),
    PO("lpf", "Corte de agudos", "Hz", 2000, 20000, 20000, Log, 20000),
    P("output", "Salida", "dB", -18, 18, 0, L),
};

constexpr ParamDesc kCompParams[] = {
    P("threshold", "Umbral", "dB", -60, 0, -18, L),
    P("ratio", "Ratio", ":1", 1, 20, 4, Log),
    P("attack", "Ataque", "ms", 0.1f, 100, 10, Log),
    P("release", "Liberacion", "ms", 10, 1000, 120, Log),
    P("knee", "Rodilla", "dB", 0, 18, 6, L),
    P("makeup", "Ganancia de salida", "dB", 0, 24, 0, L),
    P("mix", "Mezcla", "%", 0, 100, 100, L),
};

// The number of names must be the row's maxValue + 1. formatParamWord indexes up to maxValue
// without knowing the array's length, and no compile-time check covers this.
constexpr const char* kDeEssModes[] = {"Solo agudos", "Senal completa"};
constexpr ParamDesc kDeEssParams[] = {
    P("freq", "Frecuencia", "Hz", 2000, 12000, 6000, Log),
    P("threshold", "Umbral", "dB", -60, 0, -30, L),
    P("range", "Reduccion maxima", "dB", 0, 24, 8, L),
    P("mode", "Modo", "", 0, 1, 0, C, kDeEssModes),
    P("listen", "Escuchar sibilancia", "", 0, 1, 0, T),
};

constexpr ParamDesc kGateParams[] = {
    P("threshold", "Umbral", "dB", -80, 0, -45, L),
    P("range", "Atenuacion", "dB", 0, 80, 40, L),
    P("attack", "Ataque", "ms", 0.05f, 50, 1, Log),
    P("hold", "Mantener", "ms", 0, 500, 50, L),
    P("release", "Liberacion", "ms", 5, 2000, 150, Log),
    P("hysteresis", "Histeresis", "dB", 0, 12, 4, L),
};

// The two cut filters have their off value at the open end of the range, 20 Hz for the low cut and
// 20000 Hz for the high cut, so moving the control to its end switches the filter off.
constexpr ParamDesc kReverbParams[] = {
    P("size", "Tamano", "%", 0, 100, 55, L),
    P("damping", "Amortiguacion", "%", 0, 100, 45, L),
    P("predelay", "Pre-retardo", "ms", 0, 200, 15, L),
    P("width", "Anchura", "%", 0, 100, 100, L),
    PO("lowcut", "Corte de graves", "Hz", 20, 1000, 150, Log, 20),
    PO("highcut", "Corte de agudos", "Hz", 1000, 20000, 12000, Log, 20000),
    P("mix", "Mezcla", "%", 0, 100, 25, L),
};

constexpr const char* kDelaySyncNames[] = {"Libre", "1/32", "1/16", "1/8 tresillo", "1/8",
                                           "1/8 con puntillo", "1/4", "1/4 con puntillo", "1/2",
                                           "1 compas"};
// With the default sync of 6 (1/4) the tail estimate ignores "time", which counts only when sync
// is 0. Feedback stops at 95 %, so each echo is quieter than the one before and the tail stays
// finite.
constexpr ParamDesc kDelayParams[] = {
    P("time", "Tiempo", "ms", 1, 2000, 375, Log),
    P("sync", "Sincronia", "", 0, 9, 6, C, kDelaySyncNames),
    P("feedback", "Realimentacion", "%", 0, 95, 35, L),
    P("pingpong", "Ping-pong", "", 0, 1, 0, T),
    PO("lowcut", "Corte de graves", "Hz", 20, 2000, 200, Log, 20),
    PO("highcut", "Corte de agudos", "Hz", 1000, 20000, 6000, Log, 20000),
    P("mix", "Mezcla", "%", 0, 100, 25, L),
};

constexpr const char* kSatTypes[] = {"Suave", "Cinta", "Valvula", "Dura"};
constexpr ParamDesc kSatParams[] = {
    P("drive", "Saturacion", "dB", 0, 36, 6, L),
    P("type", "Tipo", "", 0, 3, 0, C, kSatTypes),
    P("output", "Salida", "dB", -24, 12, 0, L),
    P("mix", "Mezcla", "%", 0, 100, 100, L),
};

constexpr ParamDesc kLimParams[] = {
    P("gain", "Ganancia de entrada", "dB", 0, 24, 0, L),
    P("ceiling", "Techo (pico de muestra)", "dBFS", -12, 0, -1, L),
    P("release", "Liberacion", "ms", 1, 1000, 80, Log),
};

constexpr const char* kTuneKeys[] = {"Do", "Do#", "Re", "Re#", "Mi", "Fa",
                                     "Fa#", "Sol", "Sol#", "La", "La#", "Si"};
constexpr const char* kTuneScales[] = {"Cromatica", "Mayor", "Menor", "Menor armonica",
                                       "Pentatonica mayor", "Pentatonica menor"};
// The defaults of the choices are option indices: key 9 is "La" and scale 2 is "Menor".
constexpr ParamDesc kTuneParams[] = {
    P("key", "Tonalidad", "", 0, 11, 9, C, kTuneKeys),
    P("scale", "Escala", "", 0, 5, 2, C, kTuneScales),
    P("speed", "Velocidad de correccion", "ms", 0, 400, 10, L),
    P("amount", "Cantidad", "%", 0, 100, 100, L),
    P("mix", "Mezcla", "%", 0, 100, 100, L),
};

constexpr ParamDesc kTpLimParams[] = {
    P("gain", "Ganancia de entrada", "dB", -24, 24, 0, L),
    P("ceiling", "Techo true peak", "dBTP", -6, 0, -1, L),
    P("release", "Liberacion", "ms", 10, 1000, 150, Log),
};
// clang-format on

template <size_t N>
constexpr int32_t count(const ParamDesc (&)[N]) {
    // N is deduced from the array itself, so the row counts stored in kFxDescs follow the tables
    // when rows are added or removed.
    return static_cast<int32_t>(N);
}

// These checks compare counts, not order: swapping two rows still compiles but makes the fxparam
// indices read the wrong values. The EQ's 16 rows already fill ParamValues, so another row there
// needs a larger kMaxParams.
static_assert(count(kEqParams) == fxparam::eq::kCount);
static_assert(count(kCompParams) == fxparam::comp::kCount);
static_assert(count(kDeEssParams) == fxparam::deess::kCount);
static_assert(count(kGateParams) == fxparam::gate::kCount);
static_assert(count(kReverbParams) == fxparam::reverb::kCount);
static_assert(count(kDelayParams) == fxparam::delay::kCount);
static_assert(count(kSatParams) == fxparam::sat::kCount);
static_assert(count(kLimParams) == fxparam::limiter::kCount);
static_assert(count(kTuneParams) == fxparam::tune::kCount);
static_assert(count(kTpLimParams) == fxparam::tplimiter::kCount);

}  // namespace

// clang-format off
constexpr FxDesc kFxDescs[kBuiltinFxCount] = {
    {FxKind::Eq, "eq", "EQ parametrico", "EQ",
     "Filtros de graves y agudos, dos estanterias y tres bandas", count(kEqParams), kEqParams,
     false},
    {FxKind::Compressor, "compressor", "Compresor", "Comp", "Controla el rango dinamico",
     count(kCompParams), kCompParams, true},
    {FxKind::DeEsser, "deesser", "De-esser", "De-ess", "Suaviza las eses y sibilancias",
     count(kDeEssParams), kDeEssParams, true},
    {FxKind::Gate, "gate", "Puerta de ruido", "Puerta", "Atenua el ruido entre frases",
     count(kGateParams), kGateParams, true},
    {FxKind::Reverb, "reverb", "Reverb", "Reverb",
     "Sala artificial (red de filtros peine y pasatodo)", count(kReverbParams), kReverbParams,
     false},
    {FxKind::Delay, "delay", "Delay", "Delay", "Ecos estereo, libres o sincronizados al tempo",
     count(kDelayParams), kDelayParams, false},
    {FxKind::Saturation, "saturation", "Saturacion", "Satur", "Distorsion armonica suave a dura",
     count(kSatParams), kSatParams, false},
    {FxKind::Limiter, "limiter", "Limitador", "Limit", "Techo de pico de muestra sin latencia",
     count(kLimParams), kLimParams, true},
    {FxKind::Tune, "tune", "Afinacion automatica", "Tune",
     "Lleva la voz a la nota mas cercana de la escala", count(kTuneParams), kTuneParams, false},
    {FxKind::TpLimiter, "tp_limiter", "Limitador true peak", "TP Lim",
     "Techo true peak (sobremuestreo 4x) con 2 ms de anticipacion, para mastering",
     count(kTpLimParams), kTpLimParams, true},
};
// clang-format on

constexpr FxDesc kVst3FxDesc = {FxKind::Vst3, "vst3", "Plugin VST3", "VST3", "Efecto de otro fabricante", 0,
                                nullptr,      false};

bool isKnownFxKind(int kind) {
    return (kind >= 0 && kind < kBuiltinFxCount) || kind == static_cast<int>(FxKind::Vst3);
}

const FxDesc& fxDesc(int kind, bool* known) {
    if (known) *known = isKnownFxKind(kind);
    // Tested before the clamp below, which would otherwise turn 64 into row 9.
    if (kind == static_cast<int>(FxKind::Vst3)) return kVst3FxDesc;
    return kFxDescs[std::clamp(kind, 0, kBuiltinFxCount - 1)];
}

const FxDesc* fxDescChecked(int kind) {
    // The test must come first because fxDesc gives a row for any number. The returned pointer
    // refers to constant data and stays valid for the whole run.
    if (!isKnownFxKind(kind)) return nullptr;
    return &fxDesc(kind);
}

bool fxKindFromKey(std::string_view key, FxKind& out) {
    if (key.empty()) return false;
    // The VST3 row is not part of kFxDescs, so the loop below would not find it.
    if (key == kVst3FxDesc.key) {
        out = FxKind::Vst3;
        return true;
    }
    for (const FxDesc& d : kFxDescs) {
        if (key == d.key) {
            out = d.kind;
            return true;
        }
    }
    return false;
}

ParamValues paramDefaults(const ParamDesc* params, int count) {
    ParamValues v{};
    // Bounded by the block size as well as by count, so a longer table cannot write past the
    // array. With count 0, as in the VST3 row, params may be null because it is not read.
    for (int i = 0; i < count && i < kMaxParams; ++i) v[size_t(i)] = params[i].defaultValue;
    return v;
}

ParamValues fxDefaults(int kind) {
    const FxDesc& d = fxDesc(kind);
    return paramDefaults(d.params, d.paramCount);
}

float clampParam(const ParamDesc& p, float value) {
    // Must precede the limits: a NaN passes through max and min unchanged, and an infinity would
    // end at a range limit instead of the default.
    if (!std::isfinite(value)) value = p.defaultValue;
    value = std::min(std::max(value, p.minValue), p.maxValue);
    // Rounding after limiting stays in range because choice and toggle limits are whole numbers.
    // Halves go away from zero, so a toggle at 0.5 becomes 1.
    if (p.kind == ParamKind::Choice || p.kind == ParamKind::Toggle) value = std::round(value);
    return value;
}

float clampFxParam(int kind, int index, float value) {
    if (kind == static_cast<int>(FxKind::Vst3)) return 0.0f;
    const FxDesc& d = fxDesc(kind);
    if (index < 0 || index >= d.paramCount) return 0.0f;
    return clampParam(d.params[index], value);
}

// One beat is a quarter note. A triplet eighth is a third of a beat, a dotted note is one and a
// half times the plain one (0.5 becomes 0.75), and a bar counts as four beats. The cases must keep
// the order of kDelaySyncNames.
double delaySyncBeats(int choice) {
    switch (choice) {
        case 1: return 0.125;
        case 2: return 0.25;
        case 3: return 1.0 / 3.0;
        case 4: return 0.5;
        case 5: return 0.75;
        case 6: return 1.0;
        case 7: return 1.5;
        case 8: return 2.0;
        case 9: return 4.0;
        default: return 0.0;
    }
}

double fxTailSeconds(int kind, const ParamValues& values, double bpm) {
    if (kind == static_cast<int>(FxKind::Delay)) {
        using namespace fxparam::delay;
        const double sync = std::round(values[kSync]);
        double time = 0.0;
        if (!(sync >= 1.0)) {
            time = values[kTime] / 1000.0;
        } else {
            const double tempo = bpm > 0.0 ? bpm : 120.0;
            // Choices past the last are caught while still floating point, so a huge value does
            // not reach the cast. A quarter note at 120 bpm gives 1.0 * 60 / 120 = 0.5 s.
            time = sync > 9.0 ? 0.0 : delaySyncBeats(static_cast<int>(sync)) * 60.0 / tempo;
        }
        double f = values[kFeedback] / 100.0;
        double repeats = 2.0;
        if (!(f < 0.0 || f <= 0.001)) {
            f = std::min(f, 0.95);
            // Counts the echoes until the level falls to a thousandth (-60 dB), plus one. At 35 %
            // feedback, 3 / 0.456 = 6.58 rounds up to 7 and gives 8 repeats, or 4 s at 0.5 s each.
            // At 0.1 % the formula gives 2, matching the fixed value used below that point.
            repeats = std::ceil(-3.0 / std::log10(f)) + 1.0;
        }
        return std::min(repeats * time, 30.0);
    }
    if (kind == static_cast<int>(FxKind::Reverb)) {
        using namespace fxparam::reverb;
        const double size = values[kSize];
        double g = 0.7 + 0.28 * size / 100.0;
        if (size < 0.0) g = 0.7;
        if (size > 100.0) g = 0.98;
        // The same fall to a thousandth, for a loop of about 36.7 ms with gain g, plus the
        // pre-delay and a 50 ms margin. Size 55 gives g = 0.854 and about 1.60 s; with 15 ms of
        // pre-delay the tail is about 1.67 s.
        const double tail = (-3.0 / std::log10(g)) * 0.03666666666666667 + values[kPredelay] / 1000.0 + 0.05;
        return std::min(tail, 30.0);
    }
    if (kind == static_cast<int>(FxKind::Vst3)) return 2.0;
    return 0.0;
}

std::string formatParamNumber(const char* format, double value, char decimal) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, format, value);
    if (n < 0) return std::string();
    // snprintf returns the length the full text would have had, which can exceed the buffer, so it
    // is cut to the 63 characters actually stored.
    std::string s(buf, static_cast<size_t>(std::min(n, 63)));
    if (decimal != '.') std::replace(s.begin(), s.end(), '.', decimal);
    return s;
}

std::string formatFxNumber(const char* format, double value) { return formatParamNumber(format, value, ','); }

std::string formatParamWord(const ParamDesc& p, float value) {
    // hasOff must be tested too: a limiter ceiling of -1 dBFS equals the filler offValue and would
    // otherwise read "Apagado".
    if (p.hasOff && std::fabs(value - p.offValue) < 0.001f) return "Apagado";
    if (p.kind == ParamKind::Choice) {
        const int last = static_cast<int>(p.maxValue);
        // Clamp in floating point first so a huge or NaN value cannot overflow the cast.
        float r = std::round(value);
        // Written as a negated test so that NaN, which fails every ordered comparison, becomes
        // option 0 along with negative values.
        if (!(r >= 0.0f)) r = 0.0f;
        const int idx = r > static_cast<float>(last) ? last : static_cast<int>(r);
        if (p.options) return p.options[idx];
        return std::to_string(idx);
    }
    if (p.kind == ParamKind::Toggle) return value >= 0.5f ? "Si" : "No";
    return std::string();
}

std::string formatFxParam(int kind, int index, float value) {
    if (kind == static_cast<int>(FxKind::Vst3)) return std::string();
    const FxDesc& d = fxDesc(kind);
    if (index < 0 || index >= d.paramCount) return std::string();
    const ParamDesc& p = d.params[index];
    // An empty word means a plain number, so the unit formats below see neither choices, toggles
    // nor values at their off point.
    if (std::string word = formatParamWord(p, value); !word.empty()) return word;
    const std::string_view unit = p.unit;
    const double v = value;
    if (unit == "Hz") {
        // The branch looks at the unrounded value, so 999.7 prints as "1000 Hz" while 1500 prints
        // as "1,50 kHz" and 12000 as "12,0 kHz".
        if (v < 1000.0) return formatFxNumber("%.0f Hz", v);
        if (v < 10000.0) return formatFxNumber("%.2f kHz", v / 1000.0);
        return formatFxNumber("%.1f kHz", v / 1000.0);
    }
    if (unit == "ms") {
        if (v < 10.0) return formatFxNumber("%.2f ms", v);
        if (v < 100.0) return formatFxNumber("%.1f ms", v);
        return formatFxNumber("%.0f ms", v);
    }
    if (unit == ":1") return formatFxNumber("%.1f:1", v);
    if (unit == "dB" || unit == "dBFS" || unit == "dBTP") {
        return formatFxNumber("%.1f ", v) + std::string(unit);
    }
    if (unit == "%") return formatFxNumber("%.0f %%", v);
    return formatFxNumber("%.2f", v);
}

}  // namespace tavro
