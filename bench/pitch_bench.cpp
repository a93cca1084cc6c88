// Speed of the pitch library, the tune effect and the instrument engine.
//  - computeTrack over 60 s of a 48 kHz mono voice: "x_realtime" is audio seconds analysed
//    per second of CPU (higher is better).
//  - the tune effect per stereo frame and the instrument engine with 16 voices per frame:
//    "ns_per_frame" (shown with an "s" suffix by the library) and "x_realtime" at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/fx_processor.h"
#include "dsp/instrument_engine.h"
#include "dsp/instrument_kinds.h"
#include "dsp/pitch_track.h"

namespace {

constexpr int kRate = 48000;

// A voiced signal with vibrato and a rich spectrum, like a sung vowel.
std::vector<float> voice(double seconds, double f0) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate));
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = f0 * std::pow(2.0, 0.3 / 12.0 * std::sin(2.0 * std::numbers::pi * 5.5 * t));
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
        s[i] = static_cast<float>(0.25 * v);
        phase += 2.0 * std::numbers::pi * f / kRate;
        if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
    }
    return s;
}

void setFrameCounters(benchmark::State& state, double framesPerIteration) {
    const double frames = framesPerIteration * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void BM_ComputeTrack60s(benchmark::State& state) {
    const std::vector<float> s = voice(60.0, 220.0);
    for (auto _ : state) {
        tavro::pitch::Track t =
            tavro::pitch::computeTrack(s.data(), static_cast<int64_t>(s.size()), kRate, {});
        benchmark::DoNotOptimize(t.midi.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComputeTrack60s)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TuneFxStereo(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const std::shared_ptr<tavro::FxProcessor> fx = tavro::createFx(8, kRate);
    const std::vector<float> src = voice(2.0, 233.0);
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    tavro::ParamValues p{};
    namespace tp = tavro::fxparam::tune;
    p[tp::kKey] = 0;       // Do
    p[tp::kScale] = 1;     // major
    p[tp::kSpeed] = 10;    // ms
    p[tp::kAmount] = 100;  // %
    p[tp::kMix] = 100;     // %
    const double bpm = 120.0;
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + static_cast<size_t>(block) > src.size()) pos = 0;
        std::copy(src.begin() + static_cast<std::ptrdiff_t>(pos),
                  src.begin() + static_cast<std::ptrdiff_t>(pos) + block, l.begin());
        std::copy(l.begin(), l.end(), r.begin());
        fx->process(l.data(), r.data(), block, p, bpm);
        benchmark::DoNotOptimize(l.data());
        pos += static_cast<size_t>(block);
    }
    setFrameCounters(state, block);
}
BENCHMARK(BM_TuneFxStereo)->Arg(256)->Arg(64);

void BM_Instrument16Voices(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const int block = 256;
    tavro::InstrumentProcessor ip;
    ip.init(kind, kRate);
    tavro::ParamValues p = tavro::instrumentDefaults(kind);
    if (kind == 0) p[tavro::instparam::synth::kSustain] = 100.0f;  // all voices keep sounding
    const std::vector<float> sample = voice(30.0, 261.6);
    const tavro::SampleView view{sample.data(), sample.data(), 2, static_cast<int64_t>(sample.size())};
    std::vector<tavro::GraphNote> notes;
    for (int k = 0; k < 16; ++k) notes.push_back({k, INT64_MAX / 2, 40 + 3 * k, 0.8f});
    std::vector<float> l(block), r(block);
    int64_t pos = 0;
    for (auto _ : state) {
        if (kind == 1 && pos > 5 * kRate) pos = 0;  // restart before the highest note reaches the end
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        ip.render(notes.data(), static_cast<int>(notes.size()), pos, block, true, p, view, l.data(),
                  r.data());
        benchmark::DoNotOptimize(l.data());
        pos += block;
    }
    if (ip.activeCount.load() != 16) state.SkipWithError("not all 16 voices sounded");
    setFrameCounters(state, block);
}
BENCHMARK(BM_Instrument16Voices)->Arg(0)->Arg(1)->ArgName("kind");

}  // namespace
