// Hosted VST3 effects: ns per 48 kHz stereo frame in 256-frame blocks.
//  - ZamComp (Debian's zam-plugins) hosted in PluginFx against the built-in compressor on
//    the same input in the same run: counter ratio = ZamComp hosted / built-in;
//  - the host's own cost, measured with a pass-through fixture plug-in (it only copies
//    its input), against the built-in compressor: counter ratio = host / built-in
//    (goal: at most 0.1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dsp/fx_processor.h"
#include "vst3/plugin_folders.h"
#include "vst3/plugin_fx.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 256;
constexpr int kBlocks = 64;

struct Input {
    std::vector<float> l, r;
    Input() : l(kBlock * kBlocks), r(kBlock * kBlocks) {
        std::mt19937 rng(1);
        std::normal_distribution<float> d(0.0f, 0.25f);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = d(rng);
            r[i] = d(rng);
        }
    }
};

// Seconds to run all blocks of the input through the effect.
double runBlocks(tavro::FxProcessor& fx, const Input& in, const tavro::ParamValues& params) {
    std::vector<float> l(kBlock), r(kBlock);
    const auto t0 = Clock::now();
    for (int b = 0; b < kBlocks; ++b) {
        std::copy_n(in.l.begin() + b * kBlock, kBlock, l.begin());
        std::copy_n(in.r.begin() + b * kBlock, kBlock, r.begin());
        fx.process(l.data(), r.data(), kBlock, params, 120.0);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void compare(benchmark::State& state, const std::string& bundle, const char* label) {
    if (!std::filesystem::exists(bundle)) {
        state.SkipWithError(("missing " + bundle).c_str());
        return;
    }
    tavro::PluginRef ref;
    ref.path = bundle;
    tavro::PluginFx hosted(ref, 48000);
    if (!hosted.plugin) {
        state.SkipWithError(hosted.loadError.c_str());
        return;
    }
    auto builtin = tavro::createFx(int(tavro::FxKind::Compressor), 48000);
    const tavro::ParamValues compParams = tavro::fxDefaults(int(tavro::FxKind::Compressor));
    const tavro::ParamValues none{};
    const Input in;
    runBlocks(hosted, in, none);  // warm up both
    runBlocks(*builtin, in, compParams);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += runBlocks(hosted, in, none);
        theirs += runBlocks(*builtin, in, compParams);
    }
    const double frames = double(state.iterations()) * kBlock * kBlocks;
    state.counters[label] = ours / frames * 1e9;
    state.counters["builtin_comp_ns_per_frame"] = theirs / frames * 1e9;
    state.counters["ratio"] = ours / theirs;
}

void BM_ZamCompHostedVsBuiltinCompressor(benchmark::State& state) {
    compare(state, "/usr/lib/vst3/ZamComp.vst3", "zamcomp_ns_per_frame");
}
BENCHMARK(BM_ZamCompHostedVsBuiltinCompressor)->UseRealTime()->MinTime(1.0);

void BM_HostOverheadVsBuiltinCompressor(benchmark::State& state) {
    // The fixture's folder is one of the plug-in folders here, as the user's own would be.
    auto folders = tavro::vst3::pluginFolders();
    folders.push_back(TAVRO_VST3_FIXTURES);
    tavro::vst3::setPluginFolders(std::move(folders));
    compare(state, std::string(TAVRO_VST3_FIXTURES) + "/TavroPass.vst3", "host_ns_per_frame");
}
BENCHMARK(BM_HostOverheadVsBuiltinCompressor)->UseRealTime()->MinTime(1.0);

}  // namespace
