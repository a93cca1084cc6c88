// Cost of every built-in effect kind on 48 kHz stereo in 256-frame blocks with its default
// parameters. The "ns_per_frame" counter is the time one stereo frame takes; at 48 kHz a
// frame lasts 20833 ns, so the ratio is the share of one core an instance needs.
//  - BM_VsPlain/<effect>: the effect beside a plain loop of the same arithmetic written
//    here (eight biquads as a stereo pair, a library-tanh saturator, a compressor with the
//    library's log and exp per sample), timed in the same run: "ratio" = ours / plain.
//    BM_VsPlainTpLimiterDriven: the true-peak limiter limiting all the time beside a plain
//    4x BS.1770 true-peak meter over the same stereo noise.
//  - BM_FxEqLanes/wide/sections: the EQ with 1 to 8 sections on 128-bit lanes (wide 0) and
//    on 256-bit lanes (wide 1, where the CPU has AVX; otherwise the same 128-bit form).
//  - BM_Denormals/<kind>: the cost 10 s after the input turns silent against the cost on
//    noise, with flush-to-zero set as the renderer sets it: "silent_over_music" near 1.
//    BM_DenormalsUnflushed/<kind>: the same without flush-to-zero (EQ, reverb, delay).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "dsp/denormals.h"
#include "dsp/eq_fx.h"
#include "dsp/fx_processor.h"

namespace {

void runFx(benchmark::State& state, int kind, const tavro::ParamValues& params) {
    auto fx = tavro::createFx(kind, 48000);
    if (!fx) {
        state.SkipWithError("kind not built");
        return;
    }
    state.SetLabel(tavro::fxDesc(kind).key);
    constexpr int kBlock = 256;
    constexpr int kBlocks = 64;
    std::vector<float> srcL(kBlock * kBlocks), srcR(kBlock * kBlocks);
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.25f);
    for (size_t i = 0; i < srcL.size(); ++i) {
        srcL[i] = d(rng);
        srcR[i] = d(rng);
    }
    const double bpm = 120.0;
    std::vector<float> l(kBlock), r(kBlock);
    int block = 0;
    for (auto _ : state) {
        std::copy_n(srcL.begin() + block * kBlock, kBlock, l.begin());
        std::copy_n(srcR.begin() + block * kBlock, kBlock, r.begin());
        fx->process(l.data(), r.data(), kBlock, params, bpm);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        block = (block + 1) % kBlocks;
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Fx(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    runFx(state, kind, tavro::fxDefaults(kind));
}

tavro::ParamValues eqAllSections();

// The equaliser's defaults switch every section off; this is its cost with all eight on.
void BM_FxEqAllSections(benchmark::State& state) { runFx(state, 0, eqAllSections()); }

tavro::ParamValues eqSessionBands();

// The EQ of the render benchmark's session (high-pass and four bands: six sections) and all
// eight sections, on 128-bit lanes (arg 0) and on 256-bit lanes where the CPU has them (1).
void BM_FxEqLanes(benchmark::State& state) {
    const bool wide = tavro::fxWideLanes.load();
    tavro::fxWideLanes = wide && state.range(0) == 1;
    tavro::ParamValues p = state.range(1) == 8 ? eqAllSections() : eqSessionBands();
    if (state.range(1) == 1) {
        p = tavro::fxDefaults(0);
        p[tavro::fxparam::eq::kP1Gain] = 3.0f;
    }
    if (state.range(1) >= 2 && state.range(1) <= 4) {
        p = tavro::fxDefaults(0);
        p[tavro::fxparam::eq::kHpf] = 40.0f;
        if (state.range(1) >= 3) p[tavro::fxparam::eq::kP1Gain] = 3.0f;
        if (state.range(1) >= 4) p[tavro::fxparam::eq::kLsGain] = 3.0f;
    }
    runFx(state, 0, p);
    tavro::fxWideLanes = wide;
}

tavro::ParamValues eqSessionBands() {
    using namespace tavro::fxparam::eq;
    tavro::ParamValues p = tavro::fxDefaults(0);
    p[kHpf] = 40.0f;
    p[kLsGain] = 2.0f;
    p[kP1Gain] = -3.0f;
    p[kP2Gain] = 1.5f;
    p[kHsGain] = 2.5f;
    return p;
}

tavro::ParamValues eqAllSections() {
    using namespace tavro::fxparam::eq;
    tavro::ParamValues p = tavro::fxDefaults(0);
    p[kHpf] = 80.0f;
    p[kLsGain] = 3.0f;
    p[kP1Gain] = -4.0f;
    p[kP2Gain] = 2.0f;
    p[kP3Gain] = 3.0f;
    p[kHsGain] = 2.0f;
    p[kLpf] = 16000.0f;
    return p;
}

std::vector<float> noise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.25f);
    for (float& x : v) x = d(rng);
    return v;
}

// Nanoseconds per stereo frame of `body` over `blocks` 256-frame blocks of noise.
double timePerFrame(const std::function<void(float*, float*, int)>& body, int blocks) {
    constexpr int kBlock = 256;
    const std::vector<float> srcL = noise(kBlock * 64, 5), srcR = noise(kBlock * 64, 6);
    std::vector<float> l(kBlock), r(kBlock);
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b) {
        std::copy_n(srcL.begin() + (b % 64) * kBlock, kBlock, l.begin());
        std::copy_n(srcR.begin() + (b % 64) * kBlock, kBlock, r.begin());
        body(l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
           (double(blocks) * kBlock);
}

// Plain references: the same arithmetic written the straightforward way.
struct PlainEq {
    tavro::EqCoeffs bank;
    explicit PlainEq(const tavro::ParamValues& p) { tavro::designEq(bank, p.data(), 48000.0); }
    void operator()(float* left, float* right, int n) {
        float* ch[2] = {left, right};
        for (auto& s : bank.sections) {
            for (int c = 0; c < 2; ++c) {
                for (int i = 0; i < n; ++i) {
                    const double x = ch[c][i];
                    const double y = s.b0 * x + s.z1[c];
                    s.z1[c] = s.b1 * x - s.a1 * y + s.z2[c];
                    s.z2[c] = s.b2 * x - s.a2 * y;
                    ch[c][i] = float(y);
                }
            }
        }
    }
};

struct PlainSaturator {
    float drive = 1.0f;
    void operator()(float* left, float* right, int n) {
        for (float* x : {left, right})
            for (int i = 0; i < n; ++i) x[i] = std::tanh(x[i] * drive);
    }
};

struct PlainCompressor {
    float env = 0.0f, gainDb = 0.0f;
    const float decay = float(std::exp(-1.0 / (0.005 * 48000.0)));
    const float attack = float(std::exp(-1.0 / (0.010 * 48000.0)));
    const float release = float(std::exp(-1.0 / (0.120 * 48000.0)));
    void operator()(float* left, float* right, int n) {
        const float threshold = -18.0f, slope = 1.0f / 4.0f - 1.0f, knee = 6.0f;
        for (int i = 0; i < n; ++i) {
            env = std::max(env * decay, std::max(std::fabs(left[i]), std::fabs(right[i])));
            const float over = 20.0f * std::log10(std::max(env, 1e-12f)) - threshold;
            float target;
            if (knee >= 2.0f * std::fabs(over)) {
                const float t = over + knee / 2.0f;
                target = slope * t * t / (2.0f * knee);
            } else {
                target = over > 0.0f ? slope * over : 0.0f;
            }
            const float k = target < gainDb ? attack : release;
            gainDb = target * (1.0f - k) + gainDb * k;
            const float g = std::exp(0.115129255f * gainDb);
            left[i] *= g;
            right[i] *= g;
        }
    }
};

// A BS.1770 Annex 2 true-peak meter (4x, the 48-tap filter as four phases of 12 taps) over
// both channels, written plainly: the reference beside the true-peak limiter.
struct PlainTruePeakMeter {
    static constexpr float kPhase[2][12] = {
        {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
         0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
         0.0148925781250f, -0.0083007812500f},
        {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
         0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
         0.0330810546875f, -0.0189208984375f}};
    float hist[2][12] = {};
    float peak = 0.0f;
    void operator()(float* left, float* right, int n) {
        float* ch[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            float* h = hist[c];
            for (int i = 0; i < n; ++i) {
                for (int m = 11; m > 0; --m) h[m] = h[m - 1];
                h[0] = ch[c][i];
                for (int p = 0; p < 4; ++p) {
                    float y = 0.0f;
                    for (int m = 0; m < 12; ++m) y += (p < 2 ? kPhase[p][m] : kPhase[3 - p][11 - m]) * h[m];
                    peak = std::max(peak, std::fabs(y));
                }
            }
        }
        benchmark::DoNotOptimize(peak);
    }
};

void vsPlain(benchmark::State& state, int kind, const tavro::ParamValues& params,
             std::function<void(float*, float*, int)> plain) {
    auto fx = tavro::createFx(kind, 48000);
    double ours = 0.0, ref = 0.0;
    for (auto _ : state) {
        ours = timePerFrame([&](float* l, float* r, int n) { fx->process(l, r, n, params, 120.0); }, 4000);
        ref = timePerFrame(plain, 4000);
    }
    state.counters["ours_ns"] = ours;
    state.counters["plain_ns"] = ref;
    state.counters["ratio"] = ref > 0.0 ? ours / ref : 0.0;
}

void BM_VsPlainEq8Sections(benchmark::State& state) {
    PlainEq plain(eqAllSections());
    vsPlain(state, 0, eqAllSections(), std::ref(plain));
}
void BM_VsPlainSaturation(benchmark::State& state) {
    vsPlain(state, 6, tavro::fxDefaults(6), PlainSaturator{});
}
void BM_VsPlainCompressor(benchmark::State& state) {
    vsPlain(state, 1, tavro::fxDefaults(1), PlainCompressor{});
}

// The true-peak limiter as mastering drives it (+6 dB into a -1 dBTP ceiling, so it
// limits all the time) beside a plain 4x BS.1770 meter pass over the same noise.
void BM_VsPlainTpLimiterDriven(benchmark::State& state) {
    tavro::ParamValues p = tavro::fxDefaults(9);
    p[tavro::fxparam::tplimiter::kGain] = 6.0f;
    p[tavro::fxparam::tplimiter::kCeiling] = -1.0f;
    vsPlain(state, 9, p, PlainTruePeakMeter{});
}

// Cost on noise, then on silence after 10 s of it, with the renderer's flush-to-zero (or,
// for BM_DenormalsUnflushed, without it: what a thread that forgets the guard pays).
void denormalsCase(benchmark::State& state, bool flush) {
    const int kind = int(state.range(0));
    tavro::ParamValues params = kind == 0 ? eqAllSections() : tavro::fxDefaults(kind);
    if (kind == 4) params[size_t(tavro::fxparam::reverb::kMix)] = 50.0f;
    if (kind == 5) params[size_t(tavro::fxparam::delay::kMix)] = 50.0f;
    state.SetLabel(tavro::fxDesc(kind).key);
    std::optional<tavro::ScopedFlushDenormals> guard;
    if (flush) guard.emplace();
    double music = 0.0, silent = 0.0;
    for (auto _ : state) {
        auto fx = tavro::createFx(kind, 48000);
        auto run = [&](float* l, float* r, int n) { fx->process(l, r, n, params, 120.0); };
        music = timePerFrame(run, 2000);
        constexpr int kBlock = 256;
        std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
        for (int b = 0; b < 48000 * 10 / kBlock; ++b) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            fx->process(l.data(), r.data(), kBlock, params, 120.0);
        }
        // Timed like the music: each block copied in from a source (here a silent one).
        const std::vector<float> quiet(kBlock, 0.0f);
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < 2000; ++b) {
            std::copy_n(quiet.begin(), kBlock, l.begin());
            std::copy_n(quiet.begin(), kBlock, r.begin());
            fx->process(l.data(), r.data(), kBlock, params, 120.0);
            benchmark::DoNotOptimize(l.data());
        }
        silent = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                 (2000.0 * kBlock);
    }
    state.counters["music_ns"] = music;
    state.counters["silent_ns"] = silent;
    state.counters["silent_over_music"] = music > 0.0 ? silent / music : 0.0;
}

void BM_Denormals(benchmark::State& state) { denormalsCase(state, true); }
void BM_DenormalsUnflushed(benchmark::State& state) { denormalsCase(state, false); }

}  // namespace

BENCHMARK(BM_Fx)->DenseRange(0, 9)->ArgName("kind");
BENCHMARK(BM_FxEqAllSections);
BENCHMARK(BM_FxEqLanes)->ArgsProduct({{0, 1}, {1, 2, 3, 4, 6, 8}})->ArgNames({"wide", "sections"});
BENCHMARK(BM_VsPlainEq8Sections)->Iterations(3);
BENCHMARK(BM_VsPlainSaturation)->Iterations(3);
BENCHMARK(BM_VsPlainCompressor)->Iterations(3);
BENCHMARK(BM_VsPlainTpLimiterDriven)->Iterations(3);
BENCHMARK(BM_Denormals)->DenseRange(0, 9)->ArgName("kind")->Iterations(1);
BENCHMARK(BM_DenormalsUnflushed)->Arg(0)->Arg(4)->Arg(5)->ArgName("kind")->Iterations(1);
