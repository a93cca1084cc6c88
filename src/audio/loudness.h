// Level measurement of finished audio: sample peak, true peak by 4x oversampling, RMS and
// integrated loudness after ITU-R BS.1770 (K-weighting, absolute and relative gating).
// Pure computations; they run on job threads or the UI thread. -200 means not measured.
#pragma once

#include "audio/audio_buffer.h"
#include "audio/true_peak_taps.h"

namespace tavro {

struct LoudnessReport {
    double samplePeakDb = -200.0;
    double truePeakDb = -200.0;
    double rmsDb = -200.0;
    double lufs = -200.0;
    bool hasNonFinite = false;
    bool silent = true;
};

LoudnessReport measureLoudness(const AudioBuffer& buffer);
// Integrated loudness in LUFS with every channel weighted 1; -200 when not measurable.
double integratedLoudness(const AudioBuffer& buffer);
// Largest of the samples and of their interpolated values at +0.25, +0.5 and +0.75, in dBTP.
double truePeak(const AudioBuffer& buffer);

}  // namespace tavro
