// Cost of every built-in effect kind on 48 kHz stereo in 256-frame blocks with its default
// parameters. The "ns_per_frame" counter is the time one stereo frame takes; at 48 kHz a
// frame lasts 20833 ns, so the ratio is the share of one core an instance needs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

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
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Fx(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    runFx(state, kind, tavro::fxDefaults(kind));
}

// The equaliser's defaults switch every section off; this is its cost with all eight on.
void BM_FxEqAllSections(benchmark::State& state) {
    tavro::ParamValues p = tavro::fxDefaults(0);
    p[tavro::fxparam::eq::kHpf] = 80.0f;
    p[tavro::fxparam::eq::kLsGain] = 3.0f;
    p[tavro::fxparam::eq::kP1Gain] = -4.0f;
    p[tavro::fxparam::eq::kP2Gain] = 2.0f;
    p[tavro::fxparam::eq::kP3Gain] = 3.0f;
    p[tavro::fxparam::eq::kHsGain] = 2.0f;
    p[tavro::fxparam::eq::kLpf] = 16000.0f;
    runFx(state, 0, p);
}

}  // namespace

BENCHMARK(BM_Fx)->DenseRange(0, 9)->ArgName("kind");
BENCHMARK(BM_FxEqAllSections);
