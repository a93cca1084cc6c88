// Effect and instrument vocabularies: descriptor rows, lookups (including the checked
// lookup for damaged kinds), defaults, clamping, display texts and ring-out times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dsp/fx_kinds.h"
#include "dsp/instrument_kinds.h"

using namespace tavro;

namespace {
// Fed to the clamps and the instrument tail, where a non-number must still give a defined, finite
// answer.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

// Each row is checked in both directions: the number must lead to the descriptor, and the
// descriptor's key must lead back to the number. The texts are compared by content, so a changed
// letter in a key or a name fails here.
TEST(FxKinds, DescriptorRows) {
    struct Row {
        int kind;
        const char* key;
        const char* name;
        const char* shortName;
        int params;
        bool meter;
    } rows[] = {
        {0, "eq", "EQ parametrico", "EQ", 16, false},
        {1, "compressor", "Compresor", "Comp", 7, true},
        {2, "deesser", "De-esser", "De-ess", 5, true},
        {3, "gate", "Puerta de ruido", "Puerta", 6, true},
        {4, "reverb", "Reverb", "Reverb", 7, false},
        {5, "delay", "Delay", "Delay", 7, false},
        {6, "saturation", "Saturacion", "Satur", 4, false},
        {7, "limiter", "Limitador", "Limit", 3, true},
        {8, "tune", "Afinacion automatica", "Tune", 5, false},
        {9, "tp_limiter", "Limitador true peak", "TP Lim", 3, true},
        {64, "vst3", "Plugin VST3", "VST3", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        const FxDesc& d = fxDesc(r.kind);
        EXPECT_EQ(static_cast<int>(d.kind), r.kind);
        EXPECT_STREQ(d.key, r.key);
        EXPECT_STREQ(d.name, r.name);
        EXPECT_STREQ(d.shortName, r.shortName);
        EXPECT_EQ(d.paramCount, r.params) << r.key;
        EXPECT_EQ(d.hasReductionMeter, r.meter) << r.key;
        // Starts at the zero value, so for every row but kind 0 the comparison below also proves
        // that the lookup wrote its result. The assertion comes first because k means nothing
        // after a failed lookup.
        FxKind k{};
        ASSERT_TRUE(fxKindFromKey(r.key, k));
        EXPECT_EQ(static_cast<int>(k), r.kind);
    }
    EXPECT_STREQ(fxDesc(9).description,
                 "Techo true peak (sobremuestreo 4x) con 2 ms de anticipacion, para mastering");
    EXPECT_STREQ(fxDesc(4).description, "Sala artificial (red de filtros peine y pasatodo)");
    // A null table goes with the parameter count of 0 in the row above: loops bounded by
    // paramCount never touch the pointer, but code that indexes params directly must check first.
    EXPECT_EQ(fxDesc(64).params, nullptr);
}

// Every parameter's key, unit, range, default, kind and off value, in table order.
TEST(FxKinds, ParameterTables) {
    // One expected parameter. The off value is compared even when hasOff is false, so a parameter
    // without an off position has to carry exactly -1.
    struct P {
        const char* key;
        const char* unit;
        float mn, mx, def;
        ParamKind kind;
        bool hasOff;
        float off;
    };
    using K = ParamKind;
    // The position in this table is the index used by ParamValues, the clamp and the formatter, so
    // a reordering changes the meaning of stored values. The two cuts are off at opposite ends,
    // hpf at its minimum of 20 and lpf at its maximum of 20000, and both default to off.
    const P eq[] = {{"hpf", "Hz", 20, 1000, 20, K::Logarithmic, true, 20},
                    {"ls_freq", "Hz", 30, 1000, 120, K::Logarithmic, false, -1},
                    {"ls_gain", "dB", -18, 18, 0, K::Linear, false, -1},
                    {"p1_freq", "Hz", 40, 18000, 300, K::Logarithmic, false, -1},
                    {"p1_gain", "dB", -18, 18, 0, K::Linear, false, -1},
                    {"p1_q", "", 0.2f, 12, 1, K::Logarithmic, false, -1},
                    {"p2_freq", "Hz", 40, 18000, 1500, K::Logarithmic, false, -1},
                    {"p2_gain", "dB", -18, 18, 0, K::Linear, false, -1},
                    {"p2_q", "", 0.2f, 12, 1, K::Logarithmic, false, -1},
                    {"p3_freq", "Hz", 40, 18000, 5000, K::Logarithmic, false, -1},
                    {"p3_gain", "dB", -18, 18, 0, K::Linear, false, -1},
                    {"p3_q", "", 0.2f, 12, 1, K::Logarithmic, false, -1},
                    {"hs_freq", "Hz", 1000, 18000, 8000, K::Logarithmic, false, -1},
                    {"hs_gain", "dB", -18, 18, 0, K::Linear, false, -1},
                    {"lpf", "Hz", 2000, 20000, 20000, K::Logarithmic, true, 20000},
                    {"output", "dB", -18, 18, 0, K::Linear, false, -1}};
    const P delay[] = {{"time", "ms", 1, 2000, 375, K::Logarithmic, false, -1},
                       {"sync", "", 0, 9, 6, K::Choice, false, -1},
                       {"feedback", "%", 0, 95, 35, K::Linear, false, -1},
                       {"pingpong", "", 0, 1, 0, K::Toggle, false, -1},
                       {"lowcut", "Hz", 20, 2000, 200, K::Logarithmic, true, 20},
                       {"highcut", "Hz", 1000, 20000, 6000, K::Logarithmic, true, 20000},
                       {"mix", "%", 0, 100, 25, K::Linear, false, -1}};
    // Close to the sample-peak limiter below but not interchangeable with it: here the gain may go
    // down to -24 dB, while there it starts at 0, and the ceiling, its unit and the release range
    // differ too.
    const P tp[] = {{"gain", "dB", -24, 24, 0, K::Linear, false, -1},
                    {"ceiling", "dBTP", -6, 0, -1, K::Linear, false, -1},
                    {"release", "ms", 10, 1000, 150, K::Logarithmic, false, -1}};
    const P lim[] = {{"gain", "dB", 0, 24, 0, K::Linear, false, -1},
                     {"ceiling", "dBFS", -12, 0, -1, K::Linear, false, -1},
                     {"release", "ms", 1, 1000, 80, K::Logarithmic, false, -1}};
    // The count is asserted before the loop, so a shorter table is never read past its end. A
    // fatal failure leaves only this lambda, and the remaining tables are still checked.
    auto check = [](int kind, const P* want, int n) {
        const FxDesc& d = fxDesc(kind);
        ASSERT_EQ(d.paramCount, n);
        for (int i = 0; i < n; ++i) {
            const ParamDesc& p = d.params[i];
            SCOPED_TRACE(std::string(d.key) + "." + want[i].key);
            EXPECT_STREQ(p.key, want[i].key);
            EXPECT_STREQ(p.unit, want[i].unit);
            // Exact float comparison works because nothing is computed: both sides are stored
            // constants, such as 0.2f for the lowest q.
            EXPECT_EQ(p.minValue, want[i].mn);
            EXPECT_EQ(p.maxValue, want[i].mx);
            EXPECT_EQ(p.defaultValue, want[i].def);
            EXPECT_EQ(p.kind, want[i].kind);
            EXPECT_EQ(p.hasOff, want[i].hasOff);
            EXPECT_EQ(p.offValue, want[i].off);
        }
    };
    check(0, eq, 16);
    check(5, delay, 7);
    check(9, tp, 3);
    check(7, lim, 3);

    // Labels and option names, byte for byte.
    EXPECT_STREQ(fxDesc(0).params[fxparam::eq::kHpf].label, "Corte de graves");
    EXPECT_STREQ(fxDesc(0).params[fxparam::eq::kOutput].label, "Salida");
    EXPECT_STREQ(fxDesc(1).params[fxparam::comp::kMakeup].label, "Ganancia de salida");
    EXPECT_STREQ(fxDesc(2).params[fxparam::deess::kMode].options[1], "Senal completa");
    EXPECT_STREQ(fxDesc(2).params[fxparam::deess::kListen].label, "Escuchar sibilancia");
    EXPECT_STREQ(fxDesc(3).params[fxparam::gate::kHysteresis].label, "Histeresis");
    EXPECT_STREQ(fxDesc(4).params[fxparam::reverb::kSize].label, "Tamano");
    // The option's position is the parameter's value, and delaySyncBeats must use the same order:
    // option 5, the dotted eighth, is 0.5 * 1.5 = 0.75 beats, and option 9, one bar, is 4 beats.
    EXPECT_STREQ(fxDesc(5).params[fxparam::delay::kSync].options[5], "1/8 con puntillo");
    EXPECT_STREQ(fxDesc(5).params[fxparam::delay::kSync].options[9], "1 compas");
    EXPECT_STREQ(fxDesc(6).params[fxparam::sat::kType].options[2], "Valvula");
    EXPECT_STREQ(fxDesc(7).params[fxparam::limiter::kCeiling].label, "Techo (pico de muestra)");
    // Keys count semitones from Do, so Sol# is 8 and the default of 9 is La.
    EXPECT_STREQ(fxDesc(8).params[fxparam::tune::kKey].options[8], "Sol#");
    EXPECT_STREQ(fxDesc(8).params[fxparam::tune::kScale].options[5], "Pentatonica menor");
    EXPECT_STREQ(fxDesc(8).params[fxparam::tune::kSpeed].label, "Velocidad de correccion");
    EXPECT_STREQ(fxDesc(9).params[fxparam::tplimiter::kCeiling].label, "Techo true peak");
    for (const FxDesc& d : kFxDescs)
        for (int i = 0; i < d.paramCount; ++i) {
            const ParamDesc& p = d.params[i];
            // Checked as an equivalence: a choice without option names fails, and so does any
            // other kind that carries some. Toggles therefore have no list, and their Si and No
            // come from the formatter.
            EXPECT_EQ(p.options != nullptr, p.kind == ParamKind::Choice) << d.key << "." << p.key;
            EXPECT_LE(p.minValue, p.defaultValue);
            EXPECT_GE(p.maxValue, p.defaultValue);
        }
}

TEST(FxKinds, LookupsAndUnknownKinds) {
    // The plain lookup returns a reference and so needs some row for any number: 12 lands on the
    // last built-in effect and -3 on the first. Callers that must notice a bad kind need the flag
    // or fxDescChecked.
    EXPECT_STREQ(fxDesc(12).key, "tp_limiter");
    EXPECT_STREQ(fxDesc(-3).key, "eq");
    // Preset to a kind that none of the failing keys resembles, so the check after them shows that
    // a failed lookup leaves the output untouched.
    FxKind k = FxKind::Gate;
    EXPECT_FALSE(fxKindFromKey("EQ", k));
    EXPECT_FALSE(fxKindFromKey("", k));
    EXPECT_FALSE(fxKindFromKey("eq ", k));
    EXPECT_EQ(k, FxKind::Gate);
    ASSERT_TRUE(fxKindFromKey("tp_limiter", k));
    EXPECT_EQ(k, FxKind::TpLimiter);

    // A damaged kind is reported as unknown instead of posing as a real effect.
    for (int bad : {10, 12, 63, 65, -1, -3, 1000}) {
        // Starts at the opposite of the expected answer, so a lookup that never writes the flag
        // fails. The loop over good kinds does the same with false.
        bool known = true;
        fxDesc(bad, &known);
        EXPECT_FALSE(known) << bad;
        EXPECT_FALSE(isKnownFxKind(bad)) << bad;
        EXPECT_EQ(fxDescChecked(bad), nullptr) << bad;
    }
    for (int good : {0, 4, 9, 64}) {
        SCOPED_TRACE(testing::Message() << "kind " << good);
        bool known = false;
        const FxDesc& d = fxDesc(good, &known);
        EXPECT_TRUE(known);
        // Compares addresses: both lookups must hand out the same row, not an equal copy.
        EXPECT_EQ(fxDescChecked(good), &d);
    }
}

TEST(FxKinds, DefaultsAndClamp) {
    const ParamValues tune = fxDefaults(8);
    // Only five values are given and the language fills the rest with zero, so the loop also
    // proves that the slots past the last parameter are 0.
    const float want[16] = {9, 2, 10, 100, 100};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(tune[i], want[i]) << i;
    const ParamValues vst = fxDefaults(64);
    for (float v : vst) EXPECT_EQ(v, 0.0f);
    // Kind -1 falls back to the equaliser, whose slot 14 is lpf with its default of 20000.
    EXPECT_EQ(fxDefaults(-1)[14], 20000.0f);

    EXPECT_EQ(clampFxParam(0, 0, kNaN), 20.0f);
    EXPECT_EQ(clampFxParam(5, 1, 3.6f), 4.0f);
    // Choices go to the nearest whole number with halves upward: 2.5 becomes 3, where rounding to
    // even would give 2.
    EXPECT_EQ(clampFxParam(5, 1, 2.5f), 3.0f);
    // The delay has seven parameters, so index 7 is the first one past the end. An index without a
    // parameter gives 0 instead of reading beyond the table.
    EXPECT_EQ(clampFxParam(5, 7, 1.0f), 0.0f);
    EXPECT_EQ(clampFxParam(64, 0, 1.0f), 0.0f);
    EXPECT_EQ(clampFxParam(1, -1, 1.0f), 0.0f);
    EXPECT_EQ(clampFxParam(1, 1, 50.0f), 20.0f);
    EXPECT_EQ(clampFxParam(1, 1, -kInf), 4.0f);
    EXPECT_EQ(clampFxParam(2, 4, 0.5f), 1.0f);
    // A continuous parameter inside its range passes through without being rounded to a step.
    EXPECT_FLOAT_EQ(clampFxParam(0, 5, 0.33f), 0.33f);
}

TEST(FxKinds, FormatTexts) {
    // The values go in raw, so the formatter must limit and round by itself: sync 12 shows the
    // last option, -4 the first, and 2.5 becomes option 3. Off is matched with a small tolerance,
    // as 20.0005 still reads Apagado while 19999 does not. Decimals shrink as numbers grow: 0,50
    // ms, 12,3 ms, 120 ms.
    struct Case {
        int kind, index;
        float value;
        const char* text;
    } cases[] = {
        {0, 0, 20.0005f, "Apagado"},
        {0, 14, 20000.0f, "Apagado"},
        {0, 14, 19999.0f, "20,0 kHz"},
        {0, 3, 300.0f, "300 Hz"},
        {0, 6, 1500.0f, "1,50 kHz"},
        {0, 12, 12000.0f, "12,0 kHz"},
        {0, 5, 1.0f, "1,00"},
        {0, 2, -18.0f, "-18,0 dB"},
        {5, 1, 12.0f, "1 compas"},
        {5, 1, -4.0f, "Libre"},
        {5, 1, 2.5f, "1/8 tresillo"},
        {2, 4, 0.5f, "Si"},
        {2, 4, 0.49f, "No"},
        {1, 2, 0.5f, "0,50 ms"},
        {1, 2, 12.34f, "12,3 ms"},
        {1, 3, 120.0f, "120 ms"},
        {1, 1, 4.0f, "4,0:1"},
        {7, 1, -1.0f, "-1,0 dBFS"},
        {9, 1, -1.0f, "-1,0 dBTP"},
        {4, 0, 55.0f, "55 %"},
        {4, 4, 150.0f, "150 Hz"},
        {8, 0, 9.0f, "La"},
        {64, 0, 1.0f, ""},
        {1, 7, 1.0f, ""},
        {1, -1, 1.0f, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatFxParam(c.kind, c.index, c.value), c.text)
            << c.kind << "/" << c.index << "/" << c.value;
    }
    EXPECT_EQ(formatFxNumber("%.3f", 1.5), "1,500");
    // The full text would have 72 characters, a digit, the separator and 70 zeros. Keeping 63
    // leaves 61 zeros, and the comma must still replace the point in the shortened text.
    EXPECT_EQ(formatFxNumber("%.70f", 1.0), "1," + std::string(61, '0'));  // cut to 63
}

TEST(FxKinds, SyncAndTails) {
    const double beats[] = {0, 0.125, 0.25, 1.0 / 3.0, 0.5, 0.75, 1, 1.5, 2, 4};
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(delaySyncBeats(i), beats[i]);
    // An index outside the table gives 0 beats, the same as free time. It is not limited to the
    // nearest option, unlike in the clamp and the formatter.
    EXPECT_EQ(delaySyncBeats(10), 0.0);
    EXPECT_EQ(delaySyncBeats(-1), 0.0);

    // The same values are changed step by step below, so each expectation depends on the
    // assignments before it. Slot 0 is time, 1 sync and 2 feedback. With the default sync of one
    // beat an echo takes 0.5 s at 120 bpm, so 4 s is eight echo times.
    ParamValues d = fxDefaults(5);
    EXPECT_DOUBLE_EQ(fxTailSeconds(5, d, 120.0), 4.0);
    EXPECT_DOUBLE_EQ(fxTailSeconds(5, d, 0.0), 4.0);  // tempo 0 counts as 120
    d[2] = 0.0f;
    EXPECT_DOUBLE_EQ(fxTailSeconds(5, d, 120.0), 1.0);  // feedback 0: two echo times
    d[1] = 9.0f;
    EXPECT_DOUBLE_EQ(fxTailSeconds(5, d, 60.0), 8.0);  // one bar at 60 bpm is 4 s
    // With sync at 0 the echo time comes from the time parameter, here 2 s. At 95 % feedback it
    // takes about 45 repeats, or 90 s, to fall to a tenth, so the result shows the upper limit of
    // 30 s.
    d[1] = 0.0f;
    d[0] = 2000.0f;
    d[2] = 95.0f;
    EXPECT_DOUBLE_EQ(fxTailSeconds(5, d, 120.0), 30.0);

    const ParamValues r = fxDefaults(4);
    // The loop gain for a size of 55 %, 0.854. Dividing -3 by its base-10 logarithm gives the
    // passes needed to fall by 60 dB, about 43.8; at 0.0367 s each that is 1.605 s, and the added
    // 0.065 s makes 1.67.
    const double g = 0.7 + 0.28 * 0.55;
    EXPECT_NEAR(fxTailSeconds(4, r, 120.0), -3.0 / std::log10(g) * 0.03666666666666667 + 0.065, 1e-6);
    EXPECT_NEAR(fxTailSeconds(4, r, 120.0), 1.67, 0.01);
    // A plugin has no parameters here to work from, so it gets a flat 2 s whatever values are
    // passed.
    EXPECT_EQ(fxTailSeconds(64, r, 120.0), 2.0);
    EXPECT_EQ(fxTailSeconds(0, fxDefaults(0), 120.0), 0.0);
}

TEST(InstrumentKinds, RowsAndDefaults) {
    EXPECT_STREQ(instrumentDesc(-5).key, "synth");
    EXPECT_STREQ(instrumentDesc(7).key, "sampler");
    EXPECT_STREQ(instrumentDesc(0).name, "TAVRO Synth");
    EXPECT_STREQ(instrumentDesc(1).description,
                 "Toca un audio a distintas alturas desde una nota raiz, con envolvente");
    EXPECT_EQ(instrumentDesc(0).paramCount, 13);
    EXPECT_EQ(instrumentDesc(1).paramCount, 9);
    EXPECT_STREQ(instrumentDesc(1).params[instparam::sampler::kOneShot].label,
                 "Sonar entera (ignora soltar)");
    EXPECT_STREQ(instrumentDesc(0).params[instparam::synth::kVelocity].label, "Sensibilidad a la velocidad");
    for (const InstrumentDesc& d : kInstrumentDescs)
        for (int i = 0; i < d.paramCount; ++i) EXPECT_FALSE(d.params[i].hasOff);

    // Set to the kind that the successful lookup below does not return, so one variable shows both
    // that failures leave it alone and that success writes it.
    InstrumentKind k = InstrumentKind::Sampler;
    for (const char* bad : {"Synth", "synth ", ""}) EXPECT_FALSE(instrumentKindFromKey(bad, k));
    EXPECT_EQ(k, InstrumentKind::Sampler);
    ASSERT_TRUE(instrumentKindFromKey("synth", k));
    EXPECT_EQ(k, InstrumentKind::Synth);

    // Nine values for the sampler and thirteen for the synth; the zeros after them cover the
    // unused slots.
    const float sampler[16] = {2, 500, 100, 150, 0, 60, 0, 60, 0};
    const float synth[16] = {0, 7, 50, 2400, 20, 40, 400, 5, 300, 70, 250, -6, 70};
    const ParamValues s1 = instrumentDefaults(1), s0 = instrumentDefaults(0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s1[i], sampler[i]) << i;
        EXPECT_EQ(s0[i], synth[i]) << i;
    }
}

TEST(InstrumentKinds, ClampFormatTail) {
    EXPECT_EQ(clampInstrumentParam(1, 7, 60.5f), 61.0f);
    EXPECT_EQ(clampInstrumentParam(1, 7, 200.0f), 127.0f);
    EXPECT_FLOAT_EQ(clampInstrumentParam(0, 1, 7.4f), 7.4f);
    EXPECT_EQ(clampInstrumentParam(0, 0, 2.5f), 3.0f);
    EXPECT_EQ(clampInstrumentParam(0, 13, 5.0f), 0.0f);
    // A NaN becomes the parameter's default of 2400, not one of its ends.
    EXPECT_EQ(clampInstrumentParam(0, 3, kNaN), 2400.0f);
    EXPECT_EQ(clampInstrumentParam(1, 6, 2.5f), 3.0f);

    // Instrument texts keep the decimal point, 2.40 kHz, where the effects write a comma, so the
    // two formatters cannot be swapped. Choices outside the list show its nearest end, and index
    // 13, one past the synth's last parameter, gives an empty text.
    struct Case {
        int kind, index;
        float value;
        const char* text;
    } cases[] = {
        {0, 3, 2400, "2.40 kHz"}, {0, 3, 999, "999 Hz"}, {0, 7, 5, "5.0 ms"},  {0, 7, 300, "300 ms"},
        {1, 6, 0, "+0 st"},       {1, 6, 12, "+12 st"},  {0, 1, 7, "7 cent."}, {0, 11, -6, "-6.0 dB"},
        {0, 9, 70, "70 %"},       {0, 0, 3, "Seno"},     {0, 0, 7, "Seno"},    {0, 0, -2, "Sierra"},
        {1, 8, 0.5f, "Si"},       {1, 7, 60, "Do4"},     {1, 7, 61, "Do#4"},   {0, 13, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatInstrumentParam(c.kind, c.index, c.value), c.text) << c.kind << "/" << c.index;

    // Notes are held to 0 .. 127 before naming. The octave is the note divided by 12, minus 1: 200
    // becomes 127, which is 10 octaves and 7 semitones, hence Sol9, and 60 is Do4.
    EXPECT_EQ(midiNoteName(-3), "Do-1");
    EXPECT_EQ(midiNoteName(11), "Si-1");
    EXPECT_EQ(midiNoteName(12), "Do0");
    EXPECT_EQ(midiNoteName(200), "Sol9");

    ParamValues v = instrumentDefaults(0);
    // The tail is twice the release plus 10 ms: 250 ms gives 0.51 s, and the sampler's 150 ms
    // gives 0.31 s.
    EXPECT_DOUBLE_EQ(instrumentTailSeconds(0, v), 0.51);
    EXPECT_DOUBLE_EQ(instrumentTailSeconds(1, instrumentDefaults(1)), 0.31);
    v[instparam::synth::kRelease] = 5.0f;
    EXPECT_DOUBLE_EQ(instrumentTailSeconds(0, v), 0.02);
    // The fraction must survive: 2 * 5.5 + 10 is 21 ms, while a release rounded to whole
    // milliseconds would miss it.
    v[instparam::synth::kRelease] = 5.5f;
    EXPECT_DOUBLE_EQ(instrumentTailSeconds(0, v), 0.021);
    v[instparam::synth::kRelease] = kNaN;
    // Unlike in the clamp, a NaN does not stand for the default here, which would give 0.51 s. The
    // result equals that of a 5 ms release.
    EXPECT_DOUBLE_EQ(instrumentTailSeconds(0, v), 0.02);
}
