// The 16-voice instrument engine. render() and everything it calls run on the audio thread
// (or an offline render's thread): fixed voice pool, fixed event ring, no allocation, no
// lock. pushLiveNote is the UI thread's side of the single-producer ring.
#include "dsp/instrument_engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/instrument_kinds.h"

namespace tavro {

namespace {

namespace synthp = instparam::synth;
namespace samplerp = instparam::sampler;

// Where each kind keeps its envelope's parameters.
struct EnvelopeParams {
    // These are indices into ParamValues, not values. The two instruments order their tables
    // differently (attack is index 7 in the synth, 0 in the sampler), so shared envelope code must
    // go through this struct.
    int attack, decay, sustain, release, velocity;
};
constexpr EnvelopeParams kSynthEnvelope{synthp::kAttack, synthp::kDecay, synthp::kSustain, synthp::kRelease,
                                        synthp::kVelocity};
constexpr EnvelopeParams kSamplerEnvelope{samplerp::kAttack, samplerp::kDecay, samplerp::kSustain,
                                          samplerp::kRelease, samplerp::kVelocity};

// Polynomial band-limited step.
inline double blep(double x, double dt) {
    // x is a phase in 0..1 and dt its step per sample. Just after the wrap the correction climbs
    // from -1 to 0; just before it, from 0 to 1. Subtracted from a falling jump, it makes both
    // sides meet at 0. The two zones stay apart because synthConsts keeps dt at 0.45 or less.
    if (x < dt) {
        const double u = x / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (x > 1.0 - dt) {
        const double u = (x - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

// One sample of a waveform at phase p, within -1..1 apart from the edge corrections. Waves with a
// jump get a blep at each jump; the triangle and sine have none and need no correction.
inline double oscillator(int wave, double p, double dt) {
    switch (wave) {
        case 1: {
            // q is the phase measured from the falling edge at p = 0.5, so the same blep smooths
            // that edge with the opposite sign: p = 0.5 gives q = 0.
            double q = p + 0.5;
            if (q >= 1.0) q -= 1.0;
            return (p < 0.5 ? 1.0 : -1.0) + blep(p, dt) - blep(q, dt);
        }
        case 2: return 4.0 * std::fabs(p - 0.5) - 1.0;
        case 3: return std::sin(2.0 * std::numbers::pi * p);
        default: return 2.0 * p - 1.0 - blep(p, dt);
    }
}

// Per-sample envelope steps, computed once per renderVoices call: a linear attack increment,
// multipliers for decay and release, and the sustain level as 0..1.
struct Envelope {
    float attackInc;
    float decay, release;
    float sustain;
};

}  // namespace

void InstrumentProcessor::init(int k, int rate) {
    resetEpoch = 0;
    kind = k;
    sampleRate = std::max(rate, 8000);
    for (Voice& v : voices) {
        v = Voice{};
        v.note = 60;
    }
    voiceCounter = 0;
    // No block starts at this value, so the first playing block counts as a jump and picks up
    // notes already under way.
    lastEnd = INT64_MIN;
    for (auto& e : events) e.store(0, std::memory_order_relaxed);
    writeIndex.store(0, std::memory_order_relaxed);
    readIndex.store(0, std::memory_order_relaxed);
    activeCount.store(0, std::memory_order_relaxed);
}

bool InstrumentProcessor::pushLiveNote(bool on, int note, float velocity) {
    const uint32_t r = readIndex.load(std::memory_order_acquire);
    const uint32_t w = writeIndex.load(std::memory_order_relaxed);
    // The indices run freely and wrap at 2^32; unsigned subtraction still gives the number
    // pending, and since 256 divides 2^32 the slot order survives the wrap.
    if (w - r > static_cast<uint32_t>(kEventRingSize - 1)) return false;
    const float scaled = 127.0f * velocity;
    const int vel = scaled >= 1.0f ? std::min(127, static_cast<int>(std::lround(scaled))) : 1;  // NaN gives 1
    const uint32_t n = static_cast<uint32_t>(std::clamp(note, 0, 127));
    // Bit 31 is note on, bits 8..14 the note, bits 0..6 the velocity: note 60 on at full velocity
    // packs to 0x80003C7F. render unpacks the same layout.
    const uint32_t event = (on ? 0x80000000u : 0u) | (n << 8) | static_cast<uint32_t>(vel);
    events[w % kEventRingSize].store(event, std::memory_order_relaxed);
    // The release store publishes the slot written above; render's acquire load of writeIndex
    // therefore sees the complete event. The slot must be stored first.
    writeIndex.store(w + 1, std::memory_order_release);
    return true;
}

bool InstrumentProcessor::isBusy() const {
    // activeCount is refreshed only at the end of render, so events that have not been drained yet
    // are detected through the ring indices instead.
    return activeCount.load(std::memory_order_relaxed) > 0 ||
           writeIndex.load(std::memory_order_acquire) != readIndex.load(std::memory_order_relaxed);
}

void InstrumentProcessor::reset() {
    for (Voice& v : voices)
        if (!v.live) v.active = false;
    // Forces the next playing block down the jump path, which restarts notes spanning its
    // position.
    lastEnd = INT64_MIN;
}

double InstrumentProcessor::decayCoef(float ms) const {
    // The coefficient multiplies a level once per sample and brings it to about 1% (e^-4.6) after
    // ms milliseconds. Times of 0.1 ms or less, and NaN, use 0.1 ms, which keeps the division away
    // from zero.
    const double t = ms > 0.1f ? static_cast<double>(ms) * 0.001 * sampleRate : 0.0001 * sampleRate;
    return std::exp(-4.6 / t);
}

void InstrumentProcessor::noteOn(int note, float velocity, bool live, int64_t endFrame, int64_t elapsed,
                                 const ParamValues& p) {
    // Voice choice: the first free one, else the quietest that is already releasing, else the
    // oldest. A new note is therefore never dropped.
    int chosen = -1;
    for (int i = 0; i < kVoiceCount && chosen < 0; ++i)
        if (!voices[i].active) chosen = i;
    const bool wasFree = chosen >= 0;
    if (chosen < 0) {
        for (int i = 0; i < kVoiceCount; ++i)
            if (voices[i].releasing && (chosen < 0 || voices[i].level < voices[chosen].level)) chosen = i;
    }
    if (chosen < 0) {
        chosen = 0;
        for (int i = 1; i < kVoiceCount; ++i)
            if (voices[i].startOrder < voices[chosen].startOrder) chosen = i;
    }
    Voice& v = voices[chosen];
    // A stolen voice keeps its level, oscillator phases and filter memory, so a synth note carries
    // on from the sounding waveform instead of jumping to silence. Only a free voice starts from
    // zero.
    if (wasFree) {
        v.level = 0.0f;
        v.phase1 = v.phase2 = 0.0;
        v.svf1 = v.svf2 = 0.0f;
    }
    v.active = true;
    v.live = live;
    v.releasing = false;
    v.note = std::clamp(note, 0, 127);
    v.velocity = std::isnan(velocity) ? 0.0f : std::clamp(velocity, 0.0f, 1.0f);
    v.endFrame = endFrame;
    v.startOrder = ++voiceCounter;
    v.samplePos = 0.0;
    v.stage = 0;
    v.filterEnv = 1.0f;

    // The note began before this block, so its state is set in closed form to what per-sample
    // rendering would have reached by now. This replaces the level kept from a stolen voice.
    if (elapsed > 0) {
        const bool synth = kind == 0;
        const EnvelopeParams& ep = synth ? kSynthEnvelope : kSamplerEnvelope;
        const float attack = p[ep.attack];
        const float decay = p[ep.decay];
        const double s = p[ep.sustain] / 100.0;
        const double A = static_cast<double>(attack) * 0.001 * sampleRate;
        const double e = static_cast<double>(elapsed);
        // With a 5 ms attack at 48000 Hz, A is 240 frames; 120 elapsed frames give level 0.5. From
        // frame A on, the level decays from 1 toward sustain.
        if (e < A) {
            v.level = static_cast<float>(e / A);
            v.stage = 0;
        } else {
            v.stage = 1;
            v.level = static_cast<float>(s + (1.0 - s) * std::pow(decayCoef(decay), e - A));
        }
        if (synth) {
            v.filterEnv = static_cast<float>(std::pow(decayCoef(p[synthp::kFilterDecay]), e));
        } else {
            // Source frames per output frame: 12 semitones above the root gives 2, so 1000 elapsed
            // frames start at source frame 2000. A position past the end is handled by
            // renderVoices, which frees the voice.
            const double ratio = std::exp2((v.note - p[samplerp::kRoot] + p[samplerp::kTune]) / 12.0);
            v.samplePos = e * ratio;
        }
    }
}

InstrumentProcessor::SynthConsts InstrumentProcessor::synthConsts(const Voice& v,
                                                                  const ParamValues& p) const {
    SynthConsts c;
    c.wave = static_cast<int>(p[synthp::kWave]);
    if (c.wave > 3) c.wave = 3;
    if (c.wave < 0) c.wave = 0;
    const double f = 440.0 * std::exp2((v.note - 69) / 12.0);
    // The 0.45 cap lets a single subtraction wrap the phase. It matters at low rates: note 127 is
    // about 12544 Hz, which at 8000 Hz would step 1.57 cycles per sample.
    c.dt1 = std::min(f / sampleRate, 0.45);
    c.dt2 = std::min(f * std::exp2(p[synthp::kDetune] / 1200.0) / sampleRate, 0.45);
    c.osc2 = p[synthp::kOsc2] / 100.0f;
    c.cutoff = p[synthp::kCutoff];
    c.envAmt = p[synthp::kEnvAmt];
    c.reso = p[synthp::kReso];
    return c;
}

// Recomputes the constants on each call; renderVoices computes them once per voice and calls the
// other overload directly.
float InstrumentProcessor::synthSample(Voice& v, const ParamValues& p) {
    return synthSample(v, synthConsts(v, p));
}

float InstrumentProcessor::synthSample(Voice& v, const SynthConsts& c) {
    const double o1 = oscillator(c.wave, v.phase1, c.dt1);
    const double o2 = oscillator(c.wave, v.phase2, c.dt2);
    // Raising the second oscillator lowers the first: osc2 = 0.5 mixes 0.75 of the first with 0.5
    // of the second.
    const float m = static_cast<float>(o1 * (1.0 - c.osc2 / 2.0) + o2 * c.osc2);
    v.phase1 += c.dt1;
    if (v.phase1 >= 1.0) v.phase1 -= 1.0;
    v.phase2 += c.dt2;
    if (v.phase2 >= 1.0) v.phase2 -= 1.0;

    // The filter envelope opens the cutoff by up to 4 octaves: amount 40 with the envelope at 1
    // multiplies it by 2^1.6, taking 2400 Hz to about 7275 Hz.
    double fc = c.cutoff * std::exp2(4.0 * c.envAmt / 100.0 * v.filterEnv);
    // The upper limit stays below half the sample rate, where the tangent below would blow up.
    fc = std::min(std::max(fc, 20.0), 0.45 * sampleRate);
    const double g = std::tan(std::numbers::pi * fc / sampleRate);
    // Damping falls from 2 at no resonance to 0.04 at 100%. It stays above zero, so the filter
    // rings but its oscillation still dies away.
    const double k = 2.0 - 1.96 * c.reso / 100.0;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    const double d = m - v.svf2;
    const double band = a1 * v.svf1 + a2 * d;
    const double low = v.svf2 + a2 * v.svf1 + a3 * d;
    // svf1 and svf2 are the integrator memories of a trapezoidal state-variable filter. Both
    // updates need band and low computed from the old memories, so they come last.
    v.svf1 = static_cast<float>(2.0 * band - v.svf1);
    v.svf2 = static_cast<float>(2.0 * low - v.svf2);
    return static_cast<float>(low);
}

void InstrumentProcessor::renderVoices(int64_t a, int from, int to, bool playing, const ParamValues& p,
                                       const SampleView& sample, float* left, float* right) {
    // Adds frames from..to-1 of the block starting at timeline frame a. render calls it between
    // note starts, so no note begins inside the range.
    if (to <= from) return;
    const bool synth = kind == 0;
    const EnvelopeParams& ep = synth ? kSynthEnvelope : kSamplerEnvelope;
    const float attackMs = p[ep.attack];
    const double attackFrames = static_cast<double>(attackMs) * 0.001 * sampleRate;
    Envelope env;
    // An attack of one frame or less reaches full level on the first sample.
    env.attackInc = attackFrames > 1.0 ? static_cast<float>(1.0 / attackFrames) : 1.0f;
    env.decay = static_cast<float>(decayCoef(p[ep.decay]));
    env.release = static_cast<float>(decayCoef(p[ep.release]));
    env.sustain = p[ep.sustain] / 100.0f;
    const float vs = p[ep.velocity] / 100.0f;
    const float outGain = synth ? 0.35f * static_cast<float>(std::pow(10.0, p[synthp::kGain] / 20.0))
                                : static_cast<float>(std::pow(10.0, p[samplerp::kGain] / 20.0));
    const float filterCoef = synth ? static_cast<float>(decayCoef(p[synthp::kFilterDecay])) : 0.0f;
    const bool oneShot = !synth && p[samplerp::kOneShot] >= 0.5f;
    const int64_t N = sample.frames;
    const float* srcL = sample.left;
    const float* srcR = (sample.channels > 1 && sample.right != nullptr) ? sample.right : sample.left;

    for (Voice& v : voices) {
        if (!v.active) continue;
        // Velocity acts squared, blended by sensitivity: at 70%, velocity 0.5 gives 0.7 * 0.25 +
        // 0.3 = 0.475, and at 0% the factor is 1.
        const float velFactor = vs * v.velocity * v.velocity + (1.0f - vs);
        const float amp = velFactor * outGain;
        SynthConsts sc{};
        double step = 0.0;
        if (synth)
            sc = synthConsts(v, p);
        else
            step = std::exp2((v.note - p[samplerp::kRoot] + p[samplerp::kTune]) / 12.0);

        for (int i = from; i < to; ++i) {
            const int64_t frame = a + i;
            // Timeline voices enter release here, on the exact frame their note ends or when the
            // transport is stopped. Live voices are released by render's event drain, and
            // one-shots play on regardless.
            if (!v.live && !v.releasing && !(oneShot) && (!playing || v.endFrame <= frame)) {
                v.releasing = true;
                v.stage = 2;
            }
            // A live one-shot ignores its note off: the drain set stage 2, and this returns it to
            // decay and sustain. The releasing flag stays set, so noteOn may still steal the voice
            // early.
            if (oneShot && v.live && v.releasing) v.stage = 1;

            if (v.stage == 0) {
                v.level += env.attackInc;
                if (v.level >= 1.0f) {
                    v.level = 1.0f;
                    v.stage = 1;
                }
            } else if (v.stage == 1) {
                // Approaches sustain exponentially and never frees the voice, even at sustain 0;
                // that takes a release or, for the sampler, the end of the audio.
                v.level = (v.level - env.sustain) * env.decay + env.sustain;
            } else {
                v.level *= env.release;
                // -80 dB counts as silence. From full level this takes about twice the release
                // time, the figure instrumentTailSeconds is built on.
                if (v.level < 0.0001f) {
                    v.active = false;
                    break;
                }
            }

            if (synth) {
                v.filterEnv *= filterCoef;
                const float y = synthSample(v, sc) * v.level * amp;
                left[i] += y;
                right[i] += y;
            } else {
                if (N <= 1 || srcL == nullptr) {
                    v.active = false;
                    break;
                }
                const int64_t idx = static_cast<int64_t>(v.samplePos);
                // Interpolation needs a frame after idx, so the voice ends upon reaching the last
                // frame.
                if (idx >= N - 1) {
                    v.active = false;
                    break;
                }
                const float t = static_cast<float>(v.samplePos - static_cast<double>(idx));
                // Neighbours beyond either end repeat the edge frame, keeping the four reads
                // inside the buffer.
                const int64_t i0 = std::max<int64_t>(idx - 1, 0);
                const int64_t i2 = std::min(idx + 1, N - 1);
                const int64_t i3 = std::min(idx + 2, N - 1);
                // Four-point Catmull-Rom curve through y1 (t = 0) and y2 (t = 1). At whole
                // positions it returns the source frame unchanged.
                auto cubic = [&](const float* x) {
                    const float y0 = x[i0], y1 = x[idx], y2 = x[i2], y3 = x[i3];
                    return ((((y1 - y2) * 1.5f + (y3 - y0) * 0.5f) * t +
                             (y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)) *
                                t +
                            (y2 - y0) * 0.5f) *
                               t +
                           y1;
                };
                const float l = cubic(srcL);
                const float r = srcR == srcL ? l : cubic(srcR);
                const float g = v.level * amp;
                left[i] += l * g;
                right[i] += r * g;
                v.samplePos += step;
            }
        }
    }
}

void InstrumentProcessor::render(const GraphNote* notes, int noteCount, int64_t a, int n, bool playing,
                                 const ParamValues& p, const SampleView& sample, float* left, float* right) {
    // Drain the live ring (consumer side).
    const uint32_t w = writeIndex.load(std::memory_order_acquire);
    // Live events take effect at the first frame of the block. w was read once, so events pushed
    // during the loop wait for the next block.
    for (uint32_t r = readIndex.load(std::memory_order_relaxed); r != w; ++r) {
        const uint32_t e = events[r % kEventRingSize].load(std::memory_order_relaxed);
        const int note = static_cast<int>((e >> 8) & 0x7F);
        if (e & 0x80000000u) {
            noteOn(note, static_cast<float>(e & 0x7F) / 127.0f, true, INT64_MAX, 0, p);
        } else {
            // Releases every held live voice of this note; timeline voices at the same pitch are
            // untouched.
            for (Voice& v : voices)
                if (v.active && v.live && !v.releasing && v.note == note) {
                    v.releasing = true;
                    v.stage = 2;
                }
        }
    }
    // Stored only after the slots are read, because it hands them back to pushLiveNote for reuse.
    readIndex.store(w, std::memory_order_release);

    if (notes == nullptr) noteCount = 0;
    if (!playing) {
        lastEnd = INT64_MIN;
        if (n > 0) renderVoices(a, 0, n, false, p, sample, left, right);
    } else {
        if (a != lastEnd) {
            // A jump (start, seek, loop, reset): timeline voices fade, notes that span the new
            // position start with their envelopes advanced.
            for (Voice& v : voices)
                if (v.active && !v.live && !v.releasing) {
                    v.releasing = true;
                    v.stage = 2;
                }
            int started = 0;
            // Relies on the notes being sorted by start. Notes starting exactly at a are left to
            // the loop below, so none starts twice. At most 16 are started, or they would steal
            // each other's voices.
            for (int i = 0; i < noteCount && notes[i].start < a && started < kVoiceCount; ++i) {
                if (notes[i].end > a) {
                    noteOn(notes[i].pitch, notes[i].velocity, false, notes[i].end, a - notes[i].start, p);
                    ++started;
                }
            }
        }
        const GraphNote* first = std::lower_bound(notes, notes + noteCount, a,
                                                  [](const GraphNote& g, int64_t t) { return g.start < t; });
        int offset = 0;
        const int64_t blockEnd = a + std::max(n, 0);
        // Voices are rendered up to each note's offset before it starts. In a 512-frame block with
        // notes at 0, 100 and 100, the ranges are 0..100 and 100..512, with both later notes
        // started between them.
        for (const GraphNote* g = first; g < notes + noteCount && g->start < blockEnd; ++g) {
            const int o = static_cast<int>(g->start - a);
            if (o > offset) {
                renderVoices(a, offset, o, true, p, sample, left, right);
                offset = o;
            }
            noteOn(g->pitch, g->velocity, false, g->end, 0, p);
        }
        if (offset < n) renderVoices(a, offset, n, true, p, sample, left, right);
        // A following block that starts here is continuous; any other start is treated as a jump.
        lastEnd = a + n;
    }

    int active = 0;
    for (const Voice& v : voices) active += v.active ? 1 : 0;
    activeCount.store(active, std::memory_order_relaxed);
}

}  // namespace tavro
