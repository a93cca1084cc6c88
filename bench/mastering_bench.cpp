// Automatic mastering speed on a 3-minute stereo 48 kHz mix (render excluded), on one thread:
//  - BM_MasteringPlan: buildMasterPlan (analysis, EQ and glue pass, the limiter's gain search,
//    the final measurement) beside one libebur128 integrated-loudness pass over the same buffer,
//    both timed in every iteration. Counters: "plan_s_per_min" (seconds per minute of song; the
//    window promises "unos segundos por minuto", goal <= 3), "ebur128_s" (the reference pass),
//    "plan_over_ebur128" (ratio of the two times) and "runs" (limiter runs of the search).
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "export/mastering.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 180.0;
constexpr uint32_t kRate = 48000;

// Music-like material: a plucked bass and chord every half second (decaying partials), pink-ish
// noise pumping at 4 Hz, and a slow pad; left and right differ.
tavro::AudioBuffer makeMix() {
    tavro::AudioBuffer b;
    const int64_t n = int64_t(kSeconds * kRate);
    b.allocate(2, uint64_t(n), kRate);
    uint32_t x = 22222;
    double p0 = 0, p1 = 0, p2 = 0;
    const double tau = 2.0 * std::numbers::pi;
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double beat = std::fmod(t, 0.5);
        const double env = std::exp(-beat * 8.0);
        const int bar = int(t / 2.0) % 4;
        const double root = 55.0 * std::pow(2.0, (bar == 1 ? 5 : bar == 2 ? 7 : bar == 3 ? 3 : 0) / 12.0);
        double pluck = 0;
        for (int h = 1; h <= 6; ++h) pluck += std::sin(tau * root * h * t) / h * std::exp(-beat * 3.0 * h);
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const double white = double(x) / 4294967296.0 * 2.0 - 1.0;
        p0 = 0.997 * p0 + 0.029 * white;  // a crude pink: three leaky integrators
        p1 = 0.985 * p1 + 0.032 * white;
        p2 = 0.950 * p2 + 0.048 * white;
        const double noise = (p0 + p1 + p2 + 0.1 * white) * (0.5 + 0.5 * std::sin(tau * 4.0 * t));
        const double pad = 0.3 * std::sin(tau * root * 4 * t) * (0.6 + 0.4 * std::sin(tau * 0.25 * t));
        b.channels[0][size_t(i)] = float(0.25 * env * pluck + 0.3 * noise + 0.2 * pad);
        b.channels[1][size_t(i)] = float(0.22 * env * pluck + 0.3 * noise * 0.9 + 0.25 * pad);
    }
    return b;
}

double ebur128Pass(const tavro::AudioBuffer& b) {
    std::vector<float> inter(size_t(b.frames) * 2);
    for (int64_t i = 0; i < b.frames; ++i) {
        inter[size_t(i) * 2] = b.channels[0][size_t(i)];
        inter[size_t(i) * 2 + 1] = b.channels[1][size_t(i)];
    }
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
    ebur128_add_frames_float(st, inter.data(), size_t(b.frames));
    double lufs = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

void BM_MasteringPlan(benchmark::State& state) {
    static const tavro::AudioBuffer mix = makeMix();
    tavro::MasteringOptions options;  // streaming target, -1 dBTP, tonal and glue on
    double planTotal = 0, refTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        tavro::MasterPlan plan = tavro::buildMasterPlan(mix, options, 120.0);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(ebur128Pass(mix));
        const auto t2 = Clock::now();
        if (!plan.ok) state.SkipWithError(plan.error.c_str());
        runs = plan.searchRuns;
        const double planS = std::chrono::duration<double>(t1 - t0).count();
        planTotal += planS;
        refTotal += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(planS);
    }
    const double it = double(state.iterations());
    state.counters["plan_s_per_min"] = planTotal / it / (kSeconds / 60.0);
    state.counters["ebur128_s"] = refTotal / it;
    state.counters["plan_over_ebur128"] = planTotal / refTotal;
    state.counters["runs"] = runs;
}
BENCHMARK(BM_MasteringPlan)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
