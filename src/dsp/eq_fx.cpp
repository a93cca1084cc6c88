// The equaliser effect (kind 0): the coefficient design shared with the editor's curve and
// the processor that runs the eight sections. Processing runs on the audio thread (or an
// offline render job) and allocates nothing.
#include "dsp/eq_fx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/fx_builtin.h"
#include "dsp/fx_common.h"

namespace tavro {

namespace {

void setCoefs(EqSection& s, const fxdsp::BiquadCoefs& c) {
    s.b0 = c.b0;
    s.b1 = c.b1;
    s.b2 = c.b2;
    s.a1 = c.a1;
    s.a2 = c.a2;
}

}  // namespace

void designEq(EqCoeffs& eq, const float* v, double fs) {
    using namespace fxparam::eq;
    using namespace fxdsp;
    const double hpf = v[kHpf], lpf = v[kLpf];
    eq.enabled[0] = eq.enabled[1] = hpf > 20.5;
    eq.enabled[2] = std::fabs(v[kLsGain]) > 0.01f;
    eq.enabled[3] = std::fabs(v[kP1Gain]) > 0.01f;
    eq.enabled[4] = std::fabs(v[kP2Gain]) > 0.01f;
    eq.enabled[5] = std::fabs(v[kP3Gain]) > 0.01f;
    eq.enabled[6] = std::fabs(v[kHsGain]) > 0.01f;
    eq.enabled[7] = lpf < 19999.0;
    if (eq.enabled[0]) {
        setCoefs(eq.sections[0], designHighPass(hpf, fs, 1.0823922));
        setCoefs(eq.sections[1], designHighPass(hpf, fs, 2.61312593));
    }
    if (eq.enabled[2]) setCoefs(eq.sections[2], designLowShelf(v[kLsFreq], fs, v[kLsGain]));
    if (eq.enabled[3]) setCoefs(eq.sections[3], designPeak(v[kP1Freq], fs, v[kP1Gain], v[kP1Q]));
    if (eq.enabled[4]) setCoefs(eq.sections[4], designPeak(v[kP2Freq], fs, v[kP2Gain], v[kP2Q]));
    if (eq.enabled[5]) setCoefs(eq.sections[5], designPeak(v[kP3Freq], fs, v[kP3Gain], v[kP3Q]));
    if (eq.enabled[6]) setCoefs(eq.sections[6], designHighShelf(v[kHsFreq], fs, v[kHsGain]));
    if (eq.enabled[7]) setCoefs(eq.sections[7], designLowPass(lpf, fs, 1.41421356));
    eq.gain = fxdsp::dbToLin(v[kOutput]);
}

double EqCoeffs::responseDb(double f, double fs) const {
    double db = 20.0 * std::log10(std::max(static_cast<double>(gain), 1e-9));
    const double w = 2.0 * std::numbers::pi * f / fs;
    const double c1 = std::cos(w), c2 = std::cos(2.0 * w), s1 = std::sin(w), s2 = std::sin(2.0 * w);
    for (int i = 0; i < kSections; ++i) {
        if (!enabled[i]) continue;
        const EqSection& s = sections[i];
        const double nr = s.b0 + s.b1 * c1 + s.b2 * c2, ni = s.b1 * s1 + s.b2 * s2;
        const double dr = 1.0 + s.a1 * c1 + s.a2 * c2, di = s.a1 * s1 + s.a2 * s2;
        const double n = nr * nr + ni * ni, d = dr * dr + di * di;
        db += 10.0 * std::log10(std::max(n, 1e-30) / std::max(d, 1e-30));
    }
    return db;
}

namespace {

class EqFx final : public FxProcessor {
public:
    explicit EqFx(int rate) : FxProcessor(FxKind::Eq, rate) { resetState(); }

protected:
    void resetState() override {
        for (EqSection& s : bank_.sections) {
            s.z1[0] = s.z1[1] = 0.0;
            s.z2[0] = s.z2[1] = 0.0;
        }
    }

    void applyParams(const float* values, const double&) override {
        EqCoeffs next = bank_;
        designEq(next, values, fs);
        for (int i = 0; i < EqCoeffs::kSections; ++i) {
            EqSection& s = next.sections[i];
            if (!next.enabled[i]) {
                s.b0 = 1.0;
                s.b1 = s.b2 = s.a1 = s.a2 = 0.0;
            } else if (!bank_.enabled[i]) {
                // A section switching on starts from silence; one that stays on keeps its
                // state while its coefficients glide, so changes never click.
                s.z1[0] = s.z1[1] = 0.0;
                s.z2[0] = s.z2[1] = 0.0;
            }
        }
        bank_ = next;
    }

    void processBlock(float* left, float* right, int frames) override {
        float* ch[2] = {left, right};
        for (int i = 0; i < EqCoeffs::kSections; ++i) {
            if (!bank_.enabled[i]) continue;
            EqSection& s = bank_.sections[i];
            for (int n = 0; n < frames; ++n) {
                for (int c = 0; c < 2; ++c) {
                    const double x = ch[c][n];
                    const double y = s.b0 * x + s.z1[c];
                    s.z1[c] = s.b1 * x - s.a1 * y + s.z2[c];
                    s.z2[c] = s.b2 * x - s.a2 * y;
                    ch[c][n] = static_cast<float>(y);
                }
            }
        }
        if (bank_.gain != 1.0f) {
            const float g = bank_.gain;
            for (int n = 0; n < frames; ++n) {
                left[n] *= g;
                right[n] *= g;
            }
        }
    }

private:
    EqCoeffs bank_;
};

}  // namespace

std::shared_ptr<FxProcessor> fxbuiltin::makeEqFx(int rate) { return std::make_shared<EqFx>(rate); }

}  // namespace tavro
