// Helpers shared by the effect tests: running an effect over whole signals in blocks of
// varying sizes, and measuring a sine's amplitude by correlation.
#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/fx_processor.h"

namespace fxtest {

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
    size_t size() const { return l.size(); }
};

// Runs the whole signal through the effect in place, cycling through `blocks` sizes.
inline void run(tavro::FxProcessor& fx, Stereo& s, const tavro::ParamValues& p, double bpm = 120.0,
                std::vector<int> blocks = {256}) {
    size_t pos = 0, b = 0;
    while (pos < s.size()) {
        const int n = static_cast<int>(std::min<size_t>(blocks[b++ % blocks.size()], s.size() - pos));
        fx.process(s.l.data() + pos, s.r.data() + pos, n, p, bpm);
        pos += n;
    }
}

inline Stereo sine(double freq, double amp, double fs, size_t n, double phase = 0.0) {
    Stereo s(n);
    for (size_t i = 0; i < n; ++i) {
        s.l[i] = s.r[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / fs + phase));
    }
    return s;
}

// Amplitude of the component at `freq` in x[from, from + count) (exact for whole cycles).
inline double amplitudeAt(const std::vector<float>& x, size_t from, size_t count, double freq, double fs) {
    double sc = 0.0, cc = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(from + i) / fs;
        sc += x[from + i] * std::sin(w);
        cc += x[from + i] * std::cos(w);
    }
    return 2.0 / static_cast<double>(count) * std::sqrt(sc * sc + cc * cc);
}

inline double db(double x) { return 20.0 * std::log10(x); }

}  // namespace fxtest
