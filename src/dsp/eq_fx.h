// The equaliser's coefficient bank and design (effect kind 0): a fourth-order high-pass
// (two sections), a low shelf, three peaking bands, a high shelf and a low-pass, then an
// output gain. The effect editor draws responseDb of the same design the processor runs,
// so the curve shows exactly what is heard. Design and response are pure (any thread).
#pragma once

namespace tavro {

struct EqSection {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // normalised, a0 = 1
    double z1[2] = {0.0, 0.0};                                // state, left and right
    double z2[2] = {0.0, 0.0};
};

struct EqCoeffs {
    static constexpr int kSections = 8;
    EqSection sections[kSections];
    bool enabled[kSections] = {false, false, false, false, false, false, false, false};
    float gain = 1.0f;  // linear output gain

    // Magnitude response in dB of the enabled sections and the output gain.
    double responseDb(double freqHz, double sampleRate) const;
};

// Computes `enabled`, the coefficients of every enabled section and `gain` from the 16
// equaliser values (descriptor order); leaves states and disabled sections untouched.
void designEq(EqCoeffs& coeffs, const float* values, double sampleRate);

}  // namespace tavro
