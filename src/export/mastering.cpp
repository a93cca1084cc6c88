// Automatic mastering engine: presets, mix analysis, offline effect rendering and the plan.
// Runs on the mastering job's thread; see mastering.h.
#include "export/mastering.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "audio/loudness.h"
#include "clipfx/restore_fft.h"
#include "dsp/denormals.h"
#include "dsp/fx_kinds.h"
#include "dsp/fx_processor.h"

namespace tavro {

namespace {

// Measures a mix, derives an EQ, an optional compressor and a limiter from the figures, and
// searches for the limiter gain that lands nearest the target loudness. buildMasterPlan drives it:
// analyzeMix supplies the spectral tilt and the loud-block level, processThroughEffects renders
// the effects before the limiter once, and each search run then sends that render through the
// limiter alone. Rendered audio is only measured and dropped; the plan carries effect settings,
// figures and Spanish notes. Cancellation and progress go through the caller's atomics, and either
// pointer may be null.
constexpr int kSpectrumSize = 4096;
constexpr int kBlockFrames = 2048;
constexpr double kBandCentres[9] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

void setProgress(std::atomic<double>* progress, double value) {
    if (progress != nullptr) progress->store(value, std::memory_order_release);
}

// Rounds half away from zero to 0.1.
double roundTenth(double v) { return std::round(v * 10.0) / 10.0; }

// Every "." between two digits becomes ",".
std::string commaDecimals(const char* text) {
    std::string out = text;
    // Starts at 1 and stops one short of the end so both neighbours exist. "-14.3 LUFS." becomes
    // "-14,3 LUFS.": the closing full stop has no digit after it and stays.
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        if (out[i] == '.' && std::isdigit(static_cast<unsigned char>(out[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(out[i + 1]))) {
            out[i] = ',';
        }
    }
    return out;
}

// Finds the level of the loud passages, which later sets the compressor threshold. It takes the
// mean power of separate 0.4 s blocks over all channels (19200 frames at 48 kHz) and picks the
// 90th percentile. The caller must have ruled out zero frames and zero channels, as both are
// divisors here.
void measureBlocks(const AudioBuffer& mix, MixAnalysis& a) {
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(mix.sampleRate * 0.4));
    const size_t channels = mix.channels.size();
    std::vector<double> levels;
    for (int64_t start = 0; start + block <= mix.frames; start += block) {
        double sum = 0.0;
        for (const auto& ch : mix.channels) {
            for (int64_t i = start; i < start + block; ++i) sum += double(ch[i]) * double(ch[i]);
        }
        const double ms = sum / (double(channels) * double(block));
        // Keeps log10 away from zero. Blocks at -60 dB or below are left out, so pauses do not
        // pull the percentile down.
        if (ms > 1e-12) {
            const double db = 10.0 * std::log10(ms);
            if (db > -60.0) levels.push_back(db);
        }
    }
    // Reached when the mix is shorter than one block or no block passes -60 dB: the mean of the
    // whole mix stands in, with a floor of -120 dB, so the list is never empty below.
    if (levels.empty()) {
        double sum = 0.0;
        for (const auto& ch : mix.channels) {
            for (int64_t i = 0; i < mix.frames; ++i) sum += double(ch[i]) * double(ch[i]);
        }
        const double ms = std::max(1e-12, sum / (double(channels) * double(mix.frames)));
        levels.push_back(10.0 * std::log10(ms));
    }
    std::sort(levels.begin(), levels.end());
    const size_t n = levels.size();
    // With 20 blocks the index is 18, the second loudest; with one block it is 0. The min keeps
    // the index inside the list.
    a.loudBlockDb = levels[std::min(static_cast<size_t>(0.9 * double(n)), n - 1)];
}

// Sums the power spectra of separate 4096-frame windows of the mono mix, groups them into nine
// octave bands and fits a straight line for the tilt. A mix shorter than one window returns early
// and spectrumFrames is left untouched.
void measureSpectrum(const AudioBuffer& mix, MixAnalysis& a) {
    if (mix.frames < kSpectrumSize) return;
    std::vector<float> window(kSpectrumSize);
    for (int j = 0; j < kSpectrumSize; ++j) {
        // Hann window: it fades both ends of the slice to limit leakage between bins, which would
        // otherwise blur the bands.
        window[j] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / kSpectrumSize));
    }
    const size_t channels = mix.channels.size();
    const float inv = 1.0f / float(channels);
    std::vector<float> mono(kSpectrumSize);
    std::vector<float> data(2 * kSpectrumSize);
    std::vector<double> power(kSpectrumSize / 2 + 1, 0.0);
    int counted = 0;
    for (int64_t start = 0; start + kSpectrumSize <= mix.frames; start += kSpectrumSize) {
        float ms = 0.0f;
        for (int j = 0; j < kSpectrumSize; ++j) {
            float s = 0.0f;
            for (const auto& ch : mix.channels) s += ch[start + j];
            mono[j] = s * inv;
            ms += mono[j] * mono[j];
        }
        ms /= float(kSpectrumSize);
        // Skips windows whose mean power is under -60 dB. Written as a negated >= so that a NaN is
        // skipped too, since it would spoil every later sum.
        if (!(ms >= 1e-6f)) continue;
        for (int j = 0; j < kSpectrumSize; ++j) {
            // The transform works on interleaved real and imaginary parts; the input is real, so
            // the odd slots are cleared, as they still hold the previous result.
            data[2 * j] = mono[j] * window[j];
            data[2 * j + 1] = 0.0f;
        }
        restore::fft(data.data(), kSpectrumSize, false);
        for (int k = 0; k <= kSpectrumSize / 2; ++k) {
            const double re = data[2 * k], im = data[2 * k + 1];
            power[k] += re * re + im * im;
        }
        ++counted;
    }
    a.spectrumFrames = counted;
    if (counted == 0) return;
    double bands[9];
    for (int b = 0; b < 9; ++b) {
        // Each band reaches half an octave to either side of its centre, so the 1000 Hz band runs
        // from about 707 to 1414 Hz. The upper edge is exclusive, and bin 0 (DC) is in no band.
        const double lo = kBandCentres[b] / std::numbers::sqrt2, hi = kBandCentres[b] * std::numbers::sqrt2;
        double sum = 0.0;
        for (int k = 1; k <= kSpectrumSize / 2; ++k) {
            const double f = double(k) * mix.sampleRate / kSpectrumSize;
            if (f >= lo && f < hi) sum += power[k];
        }
        bands[b] = 10.0 * std::log10(std::max(sum, 1e-20));
    }
    // Levels are made relative to the 1000 Hz band, so overall loudness and the number of windows
    // cancel out.
    for (int b = 0; b < 9; ++b) a.bandsDb[b] = bands[b] - bands[4];
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    // Least squares over 125 to 8000 Hz, with x in octaves from 1000 Hz (-3 to 3); the outermost
    // bands are left out. If each band is 3 dB below the previous one, sxy is -84 and sxx is 28,
    // giving 7 * -84 / (7 * 28) = -3 dB per octave.
    for (int b = 1; b <= 7; ++b) {
        const double x = b - 4, y = a.bandsDb[b];
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    a.tiltDbPerOctave = (7.0 * sxy - sx * sy) / (7.0 * sxx - sx * sx);
}

void setParam(Effect& fx, int index, double value) { fx.params[index] = static_cast<float>(value); }

// Starts from the effect's default parameters, so callers only set those that matter to them and
// the rest keep their defaults.
Effect builtinEffect(FxKind kind) {
    Effect fx;
    fx.type = kind;
    fx.enabled = true;
    fx.params = fxDefaults(static_cast<int>(kind));
    return fx;
}

}  // namespace

const std::vector<MasteringPreset>& masteringPresets() {
    static const std::vector<MasteringPreset> table = {
        {"streaming", "Streaming (Spotify, YouTube, Tidal)", -14.0,
         "Las plataformas bajan lo que pase de -14 LUFS: mas fuerte no suena mas alto alli."},
        {"apple", "Apple Music", -16.0, "Apple Music normaliza a -16 LUFS."},
        {"loud", "Fuerte (club, CD)", -9.0, "Mucho mas fuerte: el limitador trabaja mas y se pierde pegada."},
        {"podcast", "Voz y podcast", -16.0, "Nivel habitual para voz hablada."},
    };
    return table;
}

// Exact, case-sensitive match. The pointer goes into the static table and stays valid for the
// whole run; nullptr means an unknown id.
const MasteringPreset* findMasteringPreset(const std::string& id) {
    for (const auto& p : masteringPresets()) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

// The format must hold exactly one floating-point conversion. snprintf cuts the text at 159
// characters, so a longer note would lose its end.
std::string formatDecimalComma(const char* format, double value) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, value);
    return commaDecimals(buf);
}

std::string formatDecimalComma(const char* format, double first, double second) {
    char buf[200];
    std::snprintf(buf, sizeof buf, format, first, second);
    return commaDecimals(buf);
}

MixAnalysis analyzeMix(const AudioBuffer& mix) {
    MixAnalysis a;
    if (mix.frames <= 0 || mix.channels.empty()) return a;
    const LoudnessReport r = measureLoudness(mix);
    a.lufs = r.lufs;
    a.truePeakDb = r.truePeakDb;
    a.samplePeakDb = r.samplePeakDb;
    // The peaks are already stored here, so a mix that is too quiet still reports them, but its
    // block and spectrum figures are not measured.
    if (r.silent || r.lufs < -70.0) return a;
    a.silent = false;
    measureBlocks(mix, a);
    measureSpectrum(mix, a);
    return a;
}

// Renders the input offline through the effects in order, into a new stereo buffer as long as the
// input and aligned with it. It returns nullptr only when cancelled, and then *maxReductionDb is
// not written.
std::shared_ptr<AudioBuffer> processThroughEffects(const AudioBuffer& input,
                                                   const std::vector<Effect>& effects, double bpm,
                                                   float* maxReductionDb, const std::atomic<bool>* cancel) {
    // The effects run here outside the renderer: flush subnormals as it does, or the tails
    // after the song's end decay into them (slow, and written to the file).
    const ScopedFlushDenormals noDenormals;
    auto out = std::make_shared<AudioBuffer>();
    out->allocate(2, static_cast<uint64_t>(std::max<int64_t>(0, input.frames)), input.sampleRate);
    const int rate = static_cast<int>(input.sampleRate);

    struct Stage {
        std::shared_ptr<FxProcessor> fx;
        // Points into the caller's effects vector, which outlives the chain.
        const ParamValues* params;
    };
    std::vector<Stage> chain;
    int64_t latency = 0;
    for (const auto& e : effects) {
        auto fx = createFx(static_cast<int>(e.type), rate);
        // A kind that createFx cannot build is passed over, adding neither processing nor latency.
        if (!fx) continue;
        fx->reset();
        latency += fx->latencySamples();
        chain.push_back({std::move(fx), &e.params});
    }

    const float* inL = input.channels.empty() ? nullptr : input.channels[0].data();
    // A mono input feeds both sides.
    const float* inR = input.channels.size() > 1 ? input.channels[1].data() : inL;
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    float deepest = 0.0f;
    // Runs on past the input by the chain's total latency, feeding zeros, so that the delayed end
    // of the song still comes out.
    const int64_t total = input.frames + latency;
    for (int64_t pos = 0; pos < total; pos += kBlockFrames) {
        if (cancelled(cancel)) return nullptr;
        const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, total - pos));
        for (int i = 0; i < n; ++i) {
            const int64_t p = pos + i;
            const bool inside = inL != nullptr && p < input.frames;
            left[i] = inside ? inL[p] : 0.0f;
            right[i] = inside ? inR[p] : 0.0f;
        }
        for (auto& stage : chain) stage.fx->process(left.data(), right.data(), n, *stage.params, bpm);
        // Only the last effect's reduction is read, so a limiter must stand last for the figure to
        // be its own. Reductions are negative, hence min; 0 means none.
        if (!chain.empty()) deepest = std::min(deepest, chain.back().fx->takeReductionDb());
        for (int i = 0; i < n; ++i) {
            // Drops the first latency frames: with 100 frames of latency, processed frame 100
            // becomes output frame 0.
            const int64_t o = pos + i - latency;
            if (o < 0 || o >= out->frames) continue;
            out->channels[0][o] = left[i];
            out->channels[1][o] = right[i];
        }
    }
    if (maxReductionDb != nullptr) *maxReductionDb = deepest;
    return out;
}

// The steps depend on each other: the analysis sets EQ and threshold, those effects are rendered,
// and only then can the limiter gain be searched. On silence or cancellation the plan comes back
// with error set and without reaching ok = true.
MasterPlan buildMasterPlan(const AudioBuffer& mix, const MasteringOptions& options, double bpm,
                           const std::atomic<bool>* cancel, std::atomic<double>* progress) {
    MasterPlan plan;
    setProgress(progress, 0.02);

    plan.before = analyzeMix(mix);
    if (plan.before.silent) {
        plan.error = "La mezcla esta en silencio (o casi): no hay nada que masterizar.";
        return plan;
    }
    setProgress(progress, 0.15);

    // Gentle tonal correction against a reference tilt of -3 dB per octave. Without any
    // measured spectrum frame there is nothing to correct against: no shelves.
    const bool haveSpectrum = plan.before.spectrumFrames > 0;
    if (options.tonal && haveSpectrum) {
        // Positive when the mix is brighter than the reference, negative when it is darker. A
        // deviation of up to 1 dB per octave is accepted as it is.
        const double d = plan.before.tiltDbPerOctave + 3.0;
        if (std::fabs(d) > 1.0) {
            // Counts only the part beyond that margin, so the correction grows from zero without a
            // jump. A tilt of -5 gives d = -2 and c = 1.25, which rounds to +1.3 dB of treble and
            // -1.3 dB of bass. The branches below cap both shelves at 2 dB, reached once d passes
            // 2.6 either way.
            const double c = d > 1.0 ? -1.25 * (d - 1.0) : -1.25 * (d + 1.0);
            if (c < -2.0) {
                plan.bassDb = 2.0;
                plan.trebleDb = -2.0;
            } else if (c > 2.0) {
                plan.bassDb = -2.0;
                plan.trebleDb = 2.0;
            } else {
                plan.trebleDb = roundTenth(c);
                plan.bassDb = roundTenth(-c);
            }
        }
    }

    namespace eq = fxparam::eq;
    Effect eqFx = builtinEffect(FxKind::Eq);
    setParam(eqFx, eq::kHpf, 25.0);
    setParam(eqFx, eq::kLsFreq, 150.0);
    setParam(eqFx, eq::kLsGain, plan.bassDb);
    setParam(eqFx, eq::kHsFreq, 5000.0);
    setParam(eqFx, eq::kHsGain, plan.trebleDb);
    plan.effects.push_back(eqFx);

    if (options.glue) {
        namespace comp = fxparam::comp;
        // Sits 2 dB under the loud blocks, so mainly the loud passages are compressed: -14.3 gives
        // -16.3, rounded to -16. The level was measured before the EQ.
        plan.glueThresholdDb = std::clamp(std::round(plan.before.loudBlockDb - 2.0), -60.0, 0.0);
        Effect glue = builtinEffect(FxKind::Compressor);
        setParam(glue, comp::kThreshold, plan.glueThresholdDb);
        setParam(glue, comp::kRatio, 1.5);
        setParam(glue, comp::kAttack, 30.0);
        setParam(glue, comp::kRelease, 250.0);
        setParam(glue, comp::kKnee, 6.0);
        setParam(glue, comp::kMakeup, 0.0);
        setParam(glue, comp::kMix, 100.0);
        plan.effects.push_back(glue);
    }

    // The effects before the limiter are rendered once; the search runs the limiter alone.
    std::shared_ptr<AudioBuffer> firstPass = processThroughEffects(mix, plan.effects, bpm, nullptr, cancel);
    if (!firstPass) {
        plan.error = "Cancelado";
        return plan;
    }
    setProgress(progress, 0.3);
    const double l0 = integratedLoudness(*firstPass);

    namespace tp = fxparam::tplimiter;
    Effect limiter = builtinEffect(FxKind::TpLimiter);
    setParam(limiter, tp::kCeiling, std::clamp(options.ceilingDb, -6.0, 0.0));
    const double target = std::clamp(options.targetLufs, -30.0, -5.0);
    // First guess: if the limiter did nothing, the loudness would rise by exactly this gain. From
    // -20 LUFS to a target of -14 that is 6 dB.
    double x = std::clamp(target - l0, -24.0, 24.0);

    double bestErr = 1e9, bestGain = x, bestL = -200.0;
    float bestGr = 0.0f;
    std::shared_ptr<AudioBuffer> best;
    double prevX = 0.0, prevL = 0.0;
    std::vector<Effect> limiterOnly(1);
    // At most eight renders. The limiter makes loudness grow by less than the gain, so the gain is
    // corrected from what each run measures.
    for (int k = 1; k <= 8; ++k) {
        setParam(limiter, tp::kGain, x);
        limiterOnly[0] = limiter;
        float gr = 0.0f;
        std::shared_ptr<AudioBuffer> run = processThroughEffects(*firstPass, limiterOnly, bpm, &gr, cancel);
        if (!run) {
            plan.error = "Cancelado";
            return plan;
        }
        const double l = integratedLoudness(*run);
        plan.searchRuns = k;
        setProgress(progress, 0.3 + 0.08 * k);
        const double err = std::fabs(l - target);
        // The closest run is kept, not the last, since a later step may land further away. On a
        // tie the earlier one stays.
        if (err < bestErr) {
            bestErr = err;
            best = std::move(run);
            bestGain = x;
            bestL = l;
            bestGr = gr;
        }
        run.reset();
        if (err < 0.1) break;
        double next;
        if (k == 1) {
            // With only one point there is no slope yet, so the gain moves by the missing amount:
            // 6 dB that reached -14.6 for -14 becomes 6.6. If the clamp leaves it unchanged,
            // another run would give the same result.
            next = std::clamp(x + (target - l), -24.0, 24.0);
            if (next == x) break;
        } else {
            // Secant step through the last two runs. If 6.6 dB then reaches -14.3, the slope is
            // 0.3 / 0.6 = 0.5 and the next gain is 6.6 + 0.3 / 0.5 = 7.2. The divisor cannot be
            // zero, because both branches stop when the gain does not move.
            const double s = (l - prevL) / (x - prevX);
            // Where more gain barely changes the loudness, dividing by the slope would give a huge
            // step, so the plain difference is used.
            next = std::fabs(s) > 0.001 ? x + (target - l) / s : x + (target - l);
            next = std::clamp(next, -24.0, 24.0);
            if (std::fabs(next - x) < 0.001) break;
        }
        prevX = x;
        prevL = l;
        x = next;
    }

    // The limiter still holds the last gain tried, which need not be the best one. It is added
    // last, after the EQ and the compressor, as the search assumed.
    setParam(limiter, tp::kGain, bestGain);
    plan.effects.push_back(limiter);
    plan.lufsAfter = bestL;
    plan.limiterGainDb = bestGain;
    plan.maxGrDb = bestGr;
    const LoudnessReport after = measureLoudness(*best);
    plan.truePeakAfter = after.truePeakDb;
    plan.samplePeakAfter = after.samplePeakDb;
    best.reset();
    setProgress(progress, 1.0);

    // The notes are built after all the figures are final; their order here is the order in the
    // list.
    auto& notes = plan.notes;
    notes.push_back(formatDecimalComma("Sonoridad: %.1f LUFS antes, %.1f LUFS despues.", plan.before.lufs,
                                       plan.lufsAfter));
    notes.push_back(formatDecimalComma("True peak: %.1f dBTP antes, %.1f dBTP despues.",
                                       plan.before.truePeakDb, plan.truePeakAfter));
    notes.push_back("EQ: corte de subgraves por debajo de 25 Hz.");
    if (options.tonal) {
        if (!haveSpectrum) {
            notes.push_back("Mezcla demasiado corta o baja para medir el equilibrio tonal: sin correccion.");
        } else if (plan.bassDb != 0.0 || plan.trebleDb != 0.0) {
            notes.push_back(formatDecimalComma("Correccion tonal suave: graves %+.1f dB, agudos %+.1f dB",
                                               plan.bassDb, plan.trebleDb) +
                            formatDecimalComma(" (la mezcla tenia una pendiente de %.1f dB/octava).",
                                               plan.before.tiltDbPerOctave));
        } else {
            notes.push_back(formatDecimalComma(
                "Equilibrio tonal dentro de lo normal (pendiente %.1f dB/octava): sin correccion.",
                plan.before.tiltDbPerOctave));
        }
    }
    if (options.glue) {
        notes.push_back(
            formatDecimalComma("Compresor suave 1,5:1 con el umbral en %.0f dB.", plan.glueThresholdDb));
    }
    notes.push_back(formatDecimalComma("Limitador true peak: %+.1f dB de entrada, techo %.1f dBTP.",
                                       plan.limiterGainDb, options.ceilingDb));
    // maxGrDb is negative, so the sign is turned for the text: -7.5 is announced as 7,5 dB.
    if (plan.maxGrDb < -6.0) {
        notes.push_back(formatDecimalComma(
            "Aviso: el limitador llega a reducir %.1f dB. A este nivel la mezcla pierde pegada; prueba un "
            "objetivo menos fuerte.",
            -plan.maxGrDb));
    }
    // Wider than the 0.1 at which the search stops, so a small miss such as -14.3 for -14 raises
    // no warning. It compares with the clamped target, the one actually searched for.
    if (std::fabs(plan.lufsAfter - target) > 0.5) {
        notes.push_back(formatDecimalComma("Aviso: no se llega al objetivo (%.1f LUFS en vez de %.1f).",
                                           plan.lufsAfter, target));
    }
    if (plan.before.truePeakDb > 0.0) {
        notes.push_back("La mezcla original pasaba de 0 dBTP: en un WAV de 16/24 bits se recortaba.");
    }
    plan.ok = true;
    return plan;
}

}  // namespace tavro
